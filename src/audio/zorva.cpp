/*
 * Enriches a sound in place: it saturates a sub and a mid band, excites the highs, lets in a low
 * punch band while the sound decays, limits the sum and blends it with the dry signal.
 * ZorvaProcessor holds the filters and the arithmetic and has to be prepared for a rate before it
 * processes. Zorva wraps it for continuous use with an amount, a switch and a tail counter, while
 * zorvaProcessBuffer runs a temporary processor over one buffer. Filter memory, followers, delay
 * ring and limiter gain carry over between blocks, so frames must arrive in playing order.
 */
#include "audio/zorva.h"

#include <cmath>

#include "audio/engine_rate.h"
#include "audio/zorva_kernels.h"
#include "model/dm.h"

namespace tambrix {

namespace {

constexpr double kPi = tbx::dm::kPi;
// Filter memory smaller than this is set to zero, so that a fading sound does not run down into
// denormal numbers, which many processors handle slowly.
constexpr double kFlush = 1e-20;

bool finite(float v) { return std::isfinite(v); }

float clampAmount(float amount) {
    // Infinity counts as 0 here, not as full amount, and so does NaN.
    if (!std::isfinite(amount)) return 0.0f;
    return amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
}

// The smoothing and follower coefficients are single precision like every
// other per-sample value outside the filter sections.
float oneMinusExp(double ms, double fs) { return static_cast<float>(1.0 - tbx::dm::exp(-1000.0 / (ms * fs))); }
// The factor a follower is multiplied by per sample, falling to 1/e after the given time: 12 ms at
// 48000 Hz is 576 samples, giving about 0.99827. oneMinusExp is the matching step of a glide
// towards a target.
float decayExp(double ms, double fs) { return static_cast<float>(tbx::dm::exp(-1000.0 / (ms * fs))); }

// The filter stages of a block, each one fused run (see zorva_kernels.h).
namespace zk = zorva_kernels;
// From the input: the dry chain and the punch band after it, the sub band
// and the sub chain. Outputs: dry, punch, sub, sub chain.
constexpr auto kFrontLayout =
    zk::join(zk::join(zk::then(zk::chain<8>(0, zk::kAllPass), zk::chain<2>(1, zk::kGeneral)), zk::chain<4>(2, zk::kGeneral)),
             zk::chain<2>(3, zk::kAllPass));
// From L1: the mid band and the mid chain after it, the low chain.
// Outputs: mid, mid chain, low chain.
constexpr auto kMidLayout =
    zk::join(zk::then(zk::chain<4>(0, zk::kGeneral), zk::chain<2>(1, zk::kAllPass)), zk::chain<4>(2, zk::kAllPass));
constexpr auto kShapeLayout = zk::chain<4>(0, zk::kGeneral);
// From L3: the high band and the high chain. Outputs: high, high chain.
constexpr auto kHighLayout = zk::join(zk::chain<4>(0, zk::kGeneral), zk::chain<2>(1, zk::kAllPass));
constexpr auto kOutputLayout = zk::chain<2>(0, zk::kGeneral);

// fmax for values that are not negative (so no signed zeros to tell apart),
// inline: std::fmax is a library call. A NaN argument loses, as in fmax.
inline float maxOf(float a, float b) {
    // A value that differs from itself is NaN, so the other argument is returned.
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}

}  // namespace

double zorva_kernels::tanhExact(double x) {
    if (std::isnan(x)) return x;
    const double ax = std::fabs(x);
    double r;
    // Past 22 the subtracted term is below 2e-19 and vanishes when rounded against 1.
    if (ax > 22.0) {
        r = 1.0;
    } else if (ax >= 0.55) {
        r = 1.0 - 2.0 / (tbx::dm::exp(2.0 * ax) + 1.0);
    } else {
        const double t = 2.0 * ax;
        const double u = tbx::dm::exp(t);
        // For small arguments e^t - 1 would lose its leading digits. Dividing by log(u) instead of
        // t cancels the rounding error already in u, and u == 1 is split off because it would give
        // 0/0. For x = 0.5, t is 1, em1 is 1.71828 and the result 0.46212.
        const double em1 = u == 1.0 ? t : (u - 1.0) * t / tbx::dm::log(u);
        r = em1 / (em1 + 2.0);
    }
    // Works on the magnitude and puts the sign back last, which also preserves a negative zero.
    return std::copysign(r, x);
}

float zorva_kernels::sinExact(float x) { return static_cast<float>(tbx::dm::sin(static_cast<double>(x))); }

void ZorvaLimiter::prepare(double fs) {
    attack = oneMinusExp(3.0, fs);
    release = oneMinusExp(50.0, fs);
    gain = 1.0f;
}

float ZorvaLimiter::step(float peak) {
    float target = 1.0f;
    // A peak at or under the knee leaves the target at 1, and so does NaN, since the comparison
    // fails.
    if (peak > kKnee)
        target = static_cast<float>(tbx::dm::pow(static_cast<double>(kKnee / peak), static_cast<double>(kExponent)));
    // A falling gain uses the 3 ms attack, a rising one the 50 ms release. The gain glides rather
    // than jumps, so the start of a sudden peak passes before it is fully turned down. The
    // coefficients are per sample: step has to run once per frame.
    gain += (target - gain) * (gain <= target ? release : attack);
    return gain;
}

void ZorvaProcessor::Biquad::design(Kind kind, double f, double fs) {
    // Keeps the corner below Nyquist, where the design would break down: at a rate of 40000 the
    // 22000 Hz output corner would become 19960.
    if (f > 0.499 * fs) f = 0.499 * fs;
    const double w = 2.0 * kPi * f / fs;
    const double cw = tbx::dm::cos(w);
    // The factor is 1/(2Q) for Q = 0.7071, the Butterworth response without a peak at the corner.
    const double alpha = tbx::dm::sin(w) * 0.7071067811865476;
    const double k = 1.0 / (1.0 + alpha);
    switch (kind) {
        case Kind::HighPass:
            b0 = (1.0 + cw) / 2.0 * k;
            b1 = -2.0 * b0;
            b2 = b0;
            break;
        case Kind::LowPass:
            b0 = (1.0 - cw) / 2.0 * k;
            b1 = 2.0 * b0;
            b2 = b0;
            break;
        case Kind::AllPass:
            // With b0 equal to a2, b1 equal to a1 and b2 equal to 1, the numerator mirrors the
            // denominator: the level stays the same at all frequencies and only the phase turns.
            b0 = (1.0 - alpha) * k;
            b1 = -2.0 * cw * k;
            b2 = 1.0;
            break;
    }
    a1 = -2.0 * cw * k;
    a2 = (1.0 - alpha) * k;
    // Memory left from other coefficients would sound as a click, so a new design starts from
    // silence.
    clear();
}

void ZorvaProcessor::Biquad::clear() {
    s1[0] = s1[1] = 0.0;
    s2[0] = s2[1] = 0.0;
}

float ZorvaProcessor::Biquad::tick(size_t channel, float x) {
    const double in = x;
    const double y = b0 * in + s1[channel];
    // Both new states are computed from the old ones before either is stored. The sums stay in
    // double precision, and only the returned sample is narrowed.
    double n1 = b1 * in - a1 * y + s2[channel];
    double n2 = b2 * in - a2 * y;
    if (std::fabs(n1) < kFlush) n1 = 0.0;
    if (std::fabs(n2) < kFlush) n2 = 0.0;
    s1[channel] = n1;
    s2[channel] = n2;
    return static_cast<float>(y);
}

// Each corner is filtered twice, which makes a fourth-order Linkwitz-Riley slope. The low and high
// halves of such a split add up to an all-pass at the same corner, which is why the all-pass
// chains elsewhere can stand in for the whole signal when a band is subtracted from it.
void ZorvaProcessor::CrossoverBand::design(double fLow, double fHigh, double fs) {
    sections[0].design(Biquad::Kind::HighPass, fLow, fs);
    sections[1].design(Biquad::Kind::LowPass, fHigh, fs);
    sections[2].design(Biquad::Kind::HighPass, fLow, fs);
    sections[3].design(Biquad::Kind::LowPass, fHigh, fs);
}

void ZorvaProcessor::CrossoverBand::clear() {
    for (Biquad& b : sections) b.clear();
}

float ZorvaProcessor::CrossoverBand::tick(size_t channel, float x) {
    for (Biquad& b : sections) x = b.tick(channel, x);
    return x;
}

void ZorvaProcessor::prepare(double rate, float amount, bool on) {
    double fs = rate;
    // The limits below cannot catch NaN, as its comparisons are false, so a rate that is not
    // finite is replaced first.
    if (!std::isfinite(fs)) fs = 44100.0;
    if (fs < kMinDesignRate) fs = kMinDesignRate;
    if (fs > kMaxDesignRate) fs = kMaxDesignRate;
    fs_ = fs;

    using K = Biquad::Kind;
    subBand_.design(30.0, 90.0, fs);
    midBand_.design(125.0, 1500.0, fs);
    highBand_.design(2500.0, 16000.0, fs);
    // The same corners as the mid band: the saturated mid is filtered a second time so that its
    // new harmonics stay within the band.
    midShapeBand_.design(125.0, 1500.0, fs);
    // These are the corners the processed path passes on its way: the sub pair, the mid pair twice
    // (once for the band, once for its second filtering) and the high pair. A changed band corner
    // has to be changed here and in the matching chains too, or dry and wet drift apart in phase.
    const double dryCorners[8] = {30.0, 90.0, 125.0, 1500.0, 125.0, 1500.0, 2500.0, 16000.0};
    for (size_t i = 0; i < 8; ++i) dryChain_.sections[i].design(K::AllPass, dryCorners[i], fs);
    subChain_.sections[0].design(K::AllPass, 30.0, fs);
    subChain_.sections[1].design(K::AllPass, 90.0, fs);
    const double lowCorners[4] = {125.0, 1500.0, 125.0, 1500.0};
    for (size_t i = 0; i < 4; ++i) lowChain_.sections[i].design(K::AllPass, lowCorners[i], fs);
    midChain_.sections[0].design(K::AllPass, 125.0, fs);
    midChain_.sections[1].design(K::AllPass, 1500.0, fs);
    highChain_.sections[0].design(K::AllPass, 2500.0, fs);
    highChain_.sections[1].design(K::AllPass, 16000.0, fs);
    punch_.sections[0].design(K::HighPass, 45.0, fs);
    punch_.sections[1].design(K::LowPass, 105.0, fs);
    output_.sections[0].design(K::HighPass, 30.0, fs);
    output_.sections[1].design(K::LowPass, 22000.0, fs);

    // Soft clip with slope 1 at 0 and ceiling 0.33554618, read by linear
    // interpolation in place of a tanh per sample.
    for (size_t i = 0; i < kSatTableSize; ++i)
        satTable_[i] = static_cast<float>(0.33554618 * zorva_kernels::tanhExact((static_cast<double>(i) / 512.0) / 0.33554618));

    // 0.23 ms is 11 frames at 48000 Hz. The delay stays at 1 or more because the ring is read
    // before the current frame is written.
    long delay = std::lround(fs * 0.00023);
    if (delay < 1) delay = 1;
    if (delay > 127) delay = 127;
    ringDelay_ = static_cast<int>(delay);

    fastDecay_ = decayExp(12.0, fs);
    slowDecay_ = decayExp(100.0, fs);
    step3ms_ = oneMinusExp(3.0, fs);
    limiter_.prepare(fs);
    step8ms_ = oneMinusExp(8.0, fs);

    // Comes last so that amount and mix start at their targets instead of gliding from earlier
    // values.
    reset(amount, on);
}

// Returns the audio memory to silence but leaves the coefficients, amountNow_ and mixNow_ alone;
// callers set those two afterwards.
void ZorvaProcessor::clearState() {
    subBand_.clear();
    midBand_.clear();
    highBand_.clear();
    midShapeBand_.clear();
    dryChain_.clear();
    subChain_.clear();
    lowChain_.clear();
    midChain_.clear();
    highChain_.clear();
    punch_.clear();
    output_.clear();
    envFast_ = envSlow_ = decayMeasure_ = 0.0f;
    prevHigh_[0] = prevHigh_[1] = 0.0f;
    ring_.fill(0.0f);
    ringPos_ = 0;
    limiter_.gain = 1.0f;
}

void ZorvaProcessor::reset(float amount, bool on) {
    clearState();
    amountNow_ = clampAmount(amount);
    mixNow_ = on && amountNow_ > 0.0f ? 1.0f : 0.0f;
}

ZorvaProcessor::Frame ZorvaProcessor::tick(float left, float right, bool stereo, float a) {
    const size_t channels = stereo ? 2 : 1;
    const float in[2] = {left, stereo ? right : 0.0f};

    // Dry reference: the input's magnitude with the processed path's phase,
    // so the blend below never comb-filters.
    float d[2] = {0.0f, 0.0f};
    // From here on the dry signal is d and not the input. It also feeds the followers and the
    // punch band.
    for (size_t c = 0; c < channels; ++c) d[c] = dryChain_.tick(c, in[c]);

    // Transient followers: the decay measure is near 0 on an attack and grows
    // while a sound decays, which is when the punch band is let in.
    const float m = std::fmax(std::fabs(d[0]), std::fabs(d[1]));
    envFast_ = std::fmax(envFast_ * fastDecay_, m);
    envSlow_ = std::fmax(envSlow_ * slowDecay_, m);
    if (envFast_ < 1e-20f) envFast_ = 0.0f;
    if (envSlow_ < 1e-20f) envSlow_ = 0.0f;
    // On an attack both followers equal the input and the measure aims at 0. If the sound then
    // stops, 48 ms later the fast one is at 0.018 and the slow one at 0.62 of the peak, which
    // gives about 0.97. The small constant avoids 0/0 in silence.
    const float decayTarget = (envSlow_ - envFast_) / (envSlow_ + 1e-6f);
    decayMeasure_ += (decayTarget - decayMeasure_) * step3ms_;

    // 0 to +12 dB of drive into the mid saturation, with its makeup.
    const float drive = static_cast<float>(tbx::dm::exp(static_cast<double>(1.3815511f * a)));
    // At full amount drive is about 3.98 and makeup 0.70; at 0 they are 1 and 1.41.
    const float makeup = 1.4125375f * (1.0f + 0.96615f * a) / drive;

    float y[2] = {0.0f, 0.0f};
    float e[2] = {0.0f, 0.0f};
    for (size_t c = 0; c < channels; ++c) {
        const float x = in[c];

        const float sub = subBand_.tick(c, x);
        const float s = 2.7473564f * sub;
        const float as = std::fabs(s);
        const float t = zorva_kernels::tanhFloat((1.0f + 0.06f * as / (as + 1.0f)) * s);
        // Takes the sub band out of the phase-shifted input and puts its saturated copy back. A
        // quiet sub returns at about 1.09 times its level, while a loud one is held near 0.398.
        const float l1 = subChain_.tick(c, x) + 0.39810717f * t - sub;

        const float mid = midBand_.tick(c, l1);
        const float dm = drive * mid;
        float v = std::fabs(dm) * 512.0f;
        if (!(v < 2047.0f)) v = 2047.0f;  // also catches NaN, which the recovery then handles
        const float fi = std::floor(v);
        const size_t i = static_cast<size_t>(fi);
        // Interpolates between neighbours: 0.3 gives v = 153.6, so the result lies 0.6 of the way
        // from entry 153 to 154. The cap at 2047 means entry 2048 is the last one read.
        float q = satTable_[i] + (satTable_[i + 1] - satTable_[i]) * (v - fi);
        if (dm < 0.0f) q = -q;
        // The mid band is swapped in the same manner. What goes round it passes the mid corners
        // twice as all-pass, and the part subtracted once more, so that the pieces line up in
        // phase and cancel.
        const float l3 = lowChain_.tick(c, l1) - midChain_.tick(c, mid) + midShapeBand_.tick(c, q * makeup);

        // Sine exciter with first-order antiderivative smoothing against
        // aliasing: the mean of sin over the step from the last input to this.
        const float high = highBand_.tick(c, l3);
        const float h = 1.9952623f * high;
        const float m2 = (prevHigh_[c] + h) / 2.0f;
        const float dd = (h - prevHigh_[c]) / 2.0f;
        prevHigh_[c] = h;
        // The mean of sin between two points is sin(middle) times sin(dd)/dd. Near 0 that quotient
        // becomes 0/0, so its series takes over; at 0.001 the first dropped term is around 1e-14,
        // far below single precision.
        const float sinc = std::fabs(dd) >= 0.001f ? zorva_kernels::sinFloat(dd) / dd : 1.0f - dd * dd / 6.0f;
        // The term h - m2 restores what averaging takes from the top: for small signals the
        // bracket comes to h itself.
        e[c] = 0.63095737f * (zorva_kernels::sinFloat(m2) * sinc + h - m2);

        const float p = punch_.tick(c, d[c]);
        y[c] = highChain_.tick(c, l3) + e[c] - high + 2.7f * decayMeasure_ * p;
    }

    if (stereo) {
        // Widen only the excited highs: their mid against a short delay of it.
        const float em = (e[0] + e[1]) / 2.0f;
        // The ring size is added before the remainder because the remainder of a negative int
        // would be negative.
        const float r = ring_[static_cast<size_t>((ringPos_ - ringDelay_ + static_cast<int>(kRingSize)) %
                                                  static_cast<int>(kRingSize))];
        ring_[static_cast<size_t>(ringPos_)] = em;
        ringPos_ = (ringPos_ + 1) % static_cast<int>(kRingSize);
        // The width grows quickly to 0.1 at an amount of 0.3, then slowly to 0.15 at 1, with no
        // step where the two lines meet.
        const float k = a <= 0.3f ? a / 3.0f : (a - 0.3f) * 0.05f / 0.7f + 0.1f;
        const float w = (em - r) * k / 2.0f;
        // Adding to one side what is taken from the other leaves the sum of both channels
        // unchanged at this point.
        y[0] += w;
        y[1] -= w;
    }

    for (size_t c = 0; c < channels; ++c) y[c] = output_.tick(c, y[c]);

    // One gain from the louder channel serves both, so limiting does not shift the stereo image.
    const float g = limiter_.step(std::fmax(std::fabs(y[0]), std::fabs(y[1])));

    Frame out;
    out.left = d[0] + a * (g * kWetGain * y[0] - d[0]);
    if (stereo) out.right = d[1] + a * (g * kWetGain * y[1] - d[1]);
    return out;
}

void ZorvaProcessor::process(float* left, float* right, size_t frames, float amount, bool on) {
    const float target = clampAmount(amount);
    const float targetMix = on && target > 0.0f ? 1.0f : 0.0f;
    // The same pointer for both channels counts as mono; otherwise one buffer would be processed
    // twice.
    const bool stereo = right != nullptr && right != left;

    size_t done = 0;
    while (done < frames) {
        const size_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        // processBlock may finish fewer frames than it was given, after a recovery, but at least
        // one, so the loop moves on and ends.
        done += processBlock(left + done, stereo ? right + done : nullptr, n, target, targetMix);
    }
}

// The same arithmetic as tick() followed by the blend, reordered stage by
// stage: each filter chain runs over the whole block (see zorva_kernels.h),
// and the parts that carry state from frame to frame (followers, exciter
// memory, width delay, limiter) run through the block in order between them.
size_t ZorvaProcessor::processBlock(float* left, float* right, size_t frames, float target, float targetMix) {
    const bool stereo = right != nullptr;
    const size_t channels = stereo ? 2 : 1;
    Block& b = block_;
    const size_t n = frames;

    // The smoothed amount and mix and the input checks depend on nothing the
    // effect computes.
    for (size_t i = 0; i < n; ++i) {
        amountNow_ += (target - amountNow_) * step8ms_;
        // A glide of this kind approaches its target without landing on it. Snapping makes the
        // exact tests further down work: mix against 0, and the amount against the one drive was
        // computed for.
        if (std::fabs(target - amountNow_) <= 1e-5f) amountNow_ = target;
        mixNow_ += (targetMix - mixNow_) * step8ms_;
        if (std::fabs(targetMix - mixNow_) <= 1e-5f) mixNow_ = targetMix;
        b.amount[i] = amountNow_;
        b.mix[i] = mixNow_;

        if (!finite(left[i])) left[i] = 0.0f;
        if (stereo && !finite(right[i])) right[i] = 0.0f;
        // left and right are overwritten frame by frame at the end, so the blend takes its input
        // from this copy.
        b.in[i] = {{left[i], stereo ? right[i] : 0.0f}};
    }

    {
        // The sections have to appear in the order kFrontLayout joins its chains: eight dry, two
        // punch, four sub, two sub chain. The outputs below follow the same numbering, and the
        // later blocks of this kind keep to their own layouts.
        Biquad* const q[] = {&dryChain_.sections[0], &dryChain_.sections[1], &dryChain_.sections[2],
                             &dryChain_.sections[3], &dryChain_.sections[4], &dryChain_.sections[5],
                             &dryChain_.sections[6], &dryChain_.sections[7], &punch_.sections[0],
                             &punch_.sections[1],    &subBand_.sections[0],  &subBand_.sections[1],
                             &subBand_.sections[2],  &subBand_.sections[3],  &subChain_.sections[0],
                             &subChain_.sections[1]};
        ZorvaPair* const outs[] = {b.dry, b.punch, b.sub, b.subAll};
        zk::runSections<kFrontLayout>(q, b.in, outs, n, stereo);
    }

    float envFast = envFast_, envSlow = envSlow_, decay = decayMeasure_;
    for (size_t i = 0; i < n; ++i) {
        const float m = maxOf(std::fabs(b.dry[i].v[0]), std::fabs(stereo ? b.dry[i].v[1] : 0.0f));
        envFast = maxOf(envFast * fastDecay_, m);
        envSlow = maxOf(envSlow * slowDecay_, m);
        if (envFast < 1e-20f) envFast = 0.0f;
        if (envSlow < 1e-20f) envSlow = 0.0f;
        const float decayTarget = (envSlow - envFast) / (envSlow + 1e-6f);
        decay += (decayTarget - decay) * step3ms_;
        b.decay[i] = decay;
    }
    // The loop works on local copies; without this store the next block would start from stale
    // followers.
    envFast_ = envFast, envSlow_ = envSlow, decayMeasure_ = decay;

    for (size_t i = 0; i < n; ++i) {
        ZorvaPair arg{{0.0f, 0.0f}}, t;
        for (size_t c = 0; c < channels; ++c) {
            const float s = 2.7473564f * b.sub[i].v[c];
            const float as = std::fabs(s);
            arg.v[c] = (1.0f + 0.06f * as / (as + 1.0f)) * s;
        }
        zk::store(t, zk::tanhPair(zk::load(arg)));
        // block_ is reused, so in mono the second lane is cleared rather than left with an earlier
        // block's values.
        b.l1[i].v[1] = 0.0f;
        for (size_t c = 0; c < channels; ++c) b.l1[i].v[c] = b.subAll[i].v[c] + 0.39810717f * t.v[c] - b.sub[i].v[c];
    }

    {
        Biquad* const q[] = {&midBand_.sections[0],  &midBand_.sections[1],  &midBand_.sections[2],
                             &midBand_.sections[3],  &midChain_.sections[0], &midChain_.sections[1],
                             &lowChain_.sections[0], &lowChain_.sections[1], &lowChain_.sections[2],
                             &lowChain_.sections[3]};
        ZorvaPair* const outs[] = {b.mid, b.midAll, b.low};
        zk::runSections<kMidLayout>(q, b.l1, outs, n, stereo);
    }

    // Drive and makeup only change with the amount.
    float driveFor = -1.0f, drive = 0.0f, makeup = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float a = b.amount[i];
        // Amounts lie in 0 to 1, so the starting value of -1 cannot match and the first frame
        // computes both. With a settled amount the exponential then runs once per block.
        if (a != driveFor) {
            driveFor = a;
            drive = static_cast<float>(tbx::dm::exp(static_cast<double>(1.3815511f * a)));
            makeup = 1.4125375f * (1.0f + 0.96615f * a) / drive;
        }
        b.shapeIn[i].v[1] = 0.0f;
        for (size_t c = 0; c < channels; ++c) {
            const float dm = drive * b.mid[i].v[c];
            float v = std::fabs(dm) * 512.0f;
            if (!(v < 2047.0f)) v = 2047.0f;
            const float fi = static_cast<float>(static_cast<int>(v));  // floor: v is in 0..2047
            const size_t k = static_cast<size_t>(fi);
            float q = satTable_[k] + (satTable_[k + 1] - satTable_[k]) * (v - fi);
            if (dm < 0.0f) q = -q;
            b.shapeIn[i].v[c] = q * makeup;
        }
    }

    {
        Biquad* const q[] = {&midShapeBand_.sections[0], &midShapeBand_.sections[1], &midShapeBand_.sections[2],
                             &midShapeBand_.sections[3]};
        ZorvaPair* const outs[] = {b.shaped};
        zk::runSections<kShapeLayout>(q, b.shapeIn, outs, n, stereo);
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 2; ++c) b.l3[i].v[c] = b.low[i].v[c] - b.midAll[i].v[c] + b.shaped[i].v[c];

    {
        Biquad* const q[] = {&highBand_.sections[0], &highBand_.sections[1],  &highBand_.sections[2],
                             &highBand_.sections[3], &highChain_.sections[0], &highChain_.sections[1]};
        ZorvaPair* const outs[] = {b.high, b.highAll};
        zk::runSections<kHighLayout>(q, b.l3, outs, n, stereo);
    }

    // The exciter's memory is its last input, so every frame's pair of sines
    // is known up front.
    ZorvaPair prev{{prevHigh_[0], stereo ? prevHigh_[1] : 0.0f}};
    for (size_t i = 0; i < n; ++i) {
        ZorvaPair h, m2, dd, sinM2, sinDd;
        for (size_t c = 0; c < 2; ++c) {
            h.v[c] = 1.9952623f * b.high[i].v[c];
            m2.v[c] = (prev.v[c] + h.v[c]) / 2.0f;
            dd.v[c] = (h.v[c] - prev.v[c]) / 2.0f;
        }
        // The next frame averages from this one's h, and the last h is stored after the loop, so a
        // block boundary makes no step in the exciter.
        prev = h;
        zk::store(sinM2, zk::sinPair(zk::load(m2)));
        zk::store(sinDd, zk::sinPair(zk::load(dd)));
        b.excited[i].v[1] = b.y[i].v[1] = 0.0f;
        for (size_t c = 0; c < channels; ++c) {
            const float d = dd.v[c];
            const float sinc = std::fabs(d) >= 0.001f ? sinDd.v[c] / d : 1.0f - d * d / 6.0f;
            const float e = 0.63095737f * (sinM2.v[c] * sinc + h.v[c] - m2.v[c]);
            b.excited[i].v[c] = e;
            b.y[i].v[c] = b.highAll[i].v[c] + e - b.high[i].v[c] + 2.7f * b.decay[i] * b.punch[i].v[c];
        }
    }
    prevHigh_[0] = prev.v[0];
    if (stereo) prevHigh_[1] = prev.v[1];

    if (stereo) {
        // Reading and writing the ring have to alternate frame by frame: with a delay of 11, frame
        // 11 reads what frame 0 of this same block wrote.
        for (size_t i = 0; i < n; ++i) {
            const float a = b.amount[i];
            const float em = (b.excited[i].v[0] + b.excited[i].v[1]) / 2.0f;
            const float r = ring_[static_cast<size_t>((ringPos_ - ringDelay_ + static_cast<int>(kRingSize)) %
                                                      static_cast<int>(kRingSize))];
            ring_[static_cast<size_t>(ringPos_)] = em;
            ringPos_ = (ringPos_ + 1) % static_cast<int>(kRingSize);
            const float k = a <= 0.3f ? a / 3.0f : (a - 0.3f) * 0.05f / 0.7f + 0.1f;
            const float w = (em - r) * k / 2.0f;
            b.y[i].v[0] += w;
            b.y[i].v[1] -= w;
        }
    }

    {
        Biquad* const q[] = {&output_.sections[0], &output_.sections[1]};
        ZorvaPair* const outs[] = {b.out};
        zk::runSections<kOutputLayout>(q, b.y, outs, n, stereo);
    }

    for (size_t i = 0; i < n; ++i) {
        const float y0 = b.out[i].v[0];
        const float y1 = stereo ? b.out[i].v[1] : 0.0f;
        const float g = limiter_.step(maxOf(std::fabs(y0), std::fabs(y1)));
        const float a = b.amount[i];
        const float d0 = b.dry[i].v[0];
        const float o0 = d0 + a * (g * kWetGain * y0 - d0);
        float o1 = 0.0f;
        if (stereo) {
            const float d1 = b.dry[i].v[1];
            o1 = d1 + a * (g * kWetGain * y1 - d1);
        }
        // Checked even while mix is 0, so a spoilt state is also cleared when the effect is
        // switched off.
        if (finite(o0) && (!stereo || finite(o1))) {
            const float mix = b.mix[i];
            // At a mix of 0 nothing is written and the input passes unchanged, without even the
            // dry chain's phase shift.
            if (mix != 0.0f) {
                const float in0 = b.in[i].v[0];
                left[i] = in0 + (o0 - in0) * mix;
                if (stereo) {
                    const float in1 = b.in[i].v[1];
                    right[i] = in1 + (o1 - in1) * mix;
                }
            }
        } else {
            // Start afresh and fade back in; the frame keeps its input. What
            // the block computed after this frame came from the spoilt state
            // and is dropped: the caller runs those frames again.
            clearState();
            // amountNow_ has already run on to the end of the block, so it is set back to this
            // frame's value; the frames run again then continue the glide from here.
            amountNow_ = a;
            mixNow_ = 0.0f;
            ++recoveryCount_;
            return i + 1;
        }
    }
    return n;
}

}  // namespace tambrix

namespace tbx {

namespace {

constexpr double kDefaultRate = 48000.0;

// An unsupported rate is replaced by 48000, not moved to the nearest limit. NaN fails the
// comparisons and ends up there too.
double acceptedRate(double rate) { return rate >= kMinEngineRate && rate <= kMaxEngineRate ? rate : kDefaultRate; }

uint64_t quarterSecond(double rate) { return static_cast<uint64_t>(std::ceil(rate * 0.25)); }

}  // namespace

Zorva::Zorva() {
    processor_.prepare(kDefaultRate, 0.0f, false);
    // tail_ counts the frames run since the effect became inactive and stops at tailMax_. Starting
    // at the maximum means a new object has no tail left to play.
    tail_ = tailMax_;
}

void Zorva::setup(double rate) {
    rate_ = acceptedRate(rate);
    // Set before tail_, which may take this value: a quarter of a second, or 12000 frames at 48000
    // Hz.
    tailMax_ = quarterSecond(rate_);
    processor_.prepare(rate_, static_cast<float>(amount_), active());
    tail_ = active() ? 0 : tailMax_;
}

void Zorva::reset() {
    processor_.reset(static_cast<float>(amount_), active());
    tail_ = active() ? 0 : tailMax_;
}

void Zorva::setAmount(float percent) {
    const double old = amount_;
    // Stored as a fraction: 30 becomes 0.3 and 250 is held to 1, while negative, infinite and NaN
    // values give 0.
    amount_ = !std::isfinite(percent) || percent < 0.0f ? 0.0 : static_cast<double>(std::fmin(percent, 100.0f)) / 100.0;
    // Turning the amount down to 0 starts the tail count afresh. The processor glides to the new
    // amount as it runs.
    if (amount_ == 0.0 && old > 0.0) tail_ = 0;
}

void Zorva::setAmountNow(float percent) {
    setAmount(percent);
    // The reset makes the amount take effect without a glide, at the price of clearing filters,
    // followers and delay.
    reset();
}

void Zorva::setOn(bool on) {
    // Without this return, repeating "off" would restart a tail that is already running.
    if (on == on_) return;
    on_ = on;
    if (!on) tail_ = 0;
}

void Zorva::runChunk(float* left, float* right, size_t frames) {
    if (active()) {
        processor_.process(left, right, frames, static_cast<float>(amount_), true);
        tail_ = 0;
    } else {
        // Still run, switched off, so the mix glides to dry instead of cutting.
        processor_.process(left, right, frames, static_cast<float>(amount_), false);
        // Counts what was just run and stops at the maximum.
        tail_ = tail_ + frames < tailMax_ ? tail_ + frames : tailMax_;
    }
}

void Zorva::process(double* left, double* right, size_t frames) {
    const bool stereo = right != nullptr && right != left;
    // Fixed stack buffers keep this call free of allocation for any frame count. The samples pass
    // through single precision even when the effect is off.
    float l[kChunkFrames];
    float r[kChunkFrames];
    for (size_t start = 0; start < frames; start += kChunkFrames) {
        const size_t n = frames - start < kChunkFrames ? frames - start : kChunkFrames;
        for (size_t i = 0; i < n; ++i) l[i] = static_cast<float>(left[start + i]);
        if (stereo)
            for (size_t i = 0; i < n; ++i) r[i] = static_cast<float>(right[start + i]);
        runChunk(l, stereo ? r : nullptr, n);
        for (size_t i = 0; i < n; ++i) left[start + i] = l[i];
        if (stereo)
            for (size_t i = 0; i < n; ++i) right[start + i] = r[i];
    }
}

void Zorva::process(float* left, float* right, size_t frames) {
    const bool stereo = right != nullptr && right != left;
    for (size_t start = 0; start < frames; start += kChunkFrames) {
        const size_t n = frames - start < kChunkFrames ? frames - start : kChunkFrames;
        runChunk(left + start, stereo ? right + start : nullptr, n);
    }
}

void zorvaProcessBuffer(float* left, float* right, size_t frames, double rate, float amountPercent, bool prime) {
    // Phrased so that NaN also leaves the buffer alone.
    if (frames == 0 || !(amountPercent > 0.0f)) return;
    // An infinite amount counts as 0: the mix would stay fully dry, so the
    // buffer is already the result.
    if (std::isinf(amountPercent)) return;
    const float a = std::fmin(amountPercent, 100.0f) / 100.0f;
    const bool stereo = right != nullptr && right != left;

    tambrix::ZorvaProcessor proc;
    proc.prepare(kDefaultRate, 0.0f, false);
    proc.prepare(acceptedRate(rate), a, a > 0.0f);

    if (prime) {
        // The priming pass only needs the state it leaves behind, so copies
        // are made a chunk at a time.
        constexpr size_t kPrimeChunk = 1024;
        float l[kPrimeChunk];
        float r[kPrimeChunk];
        // Runs the whole buffer once and discards the output, so that the real pass starts with
        // the filters, followers and limiter as the buffer's end leaves them. For a loop this
        // makes the start follow on from the end.
        for (size_t start = 0; start < frames; start += kPrimeChunk) {
            const size_t n = frames - start < kPrimeChunk ? frames - start : kPrimeChunk;
            for (size_t i = 0; i < n; ++i) l[i] = left[start + i];
            if (stereo)
                for (size_t i = 0; i < n; ++i) r[i] = right[start + i];
            proc.process(l, stereo ? r : nullptr, n, a, a > 0.0f);
        }
    }
    // No reset may come between the passes: it would throw away the state that priming built up.
    proc.process(left, stereo ? right : nullptr, frames, a, a > 0.0f);
}

}  // namespace tbx
