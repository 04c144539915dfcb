#include "audio/zorva.h"

#include <cmath>

#include "model/dm.h"

namespace tambrix {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFlush = 1e-20;

bool finite(float v) { return std::isfinite(v); }

float clampAmount(float amount) {
    if (!std::isfinite(amount)) return 0.0f;
    return amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
}

// tanh from tbx::dm so the curve is the same everywhere. Small arguments go
// through expm1 (Kahan's form from exp and log) to keep full relative
// accuracy near 0, where 1 - 2/(e^2x + 1) would cancel.
double tanhDet(double x) {
    if (std::isnan(x)) return x;
    const double ax = std::fabs(x);
    double r;
    if (ax > 22.0) {
        r = 1.0;
    } else if (ax >= 0.55) {
        r = 1.0 - 2.0 / (tbx::dm::exp(2.0 * ax) + 1.0);
    } else {
        const double t = 2.0 * ax;
        const double u = tbx::dm::exp(t);
        const double em1 = u == 1.0 ? t : (u - 1.0) * t / tbx::dm::log(u);
        r = em1 / (em1 + 2.0);
    }
    return std::copysign(r, x);
}

float sinF(float x) { return static_cast<float>(tbx::dm::sin(static_cast<double>(x))); }

// The smoothing and follower coefficients are single precision like every
// other per-sample value outside the filter sections.
float oneMinusExp(double ms, double fs) { return static_cast<float>(1.0 - tbx::dm::exp(-1000.0 / (ms * fs))); }
float decayExp(double ms, double fs) { return static_cast<float>(tbx::dm::exp(-1000.0 / (ms * fs))); }

}  // namespace

void ZorvaLimiter::prepare(double fs) {
    attack = oneMinusExp(3.0, fs);
    release = oneMinusExp(50.0, fs);
    gain = 1.0f;
}

float ZorvaLimiter::step(float peak) {
    float target = 1.0f;
    if (peak > kKnee)
        target = static_cast<float>(tbx::dm::pow(static_cast<double>(kKnee / peak), static_cast<double>(kExponent)));
    gain += (target - gain) * (gain <= target ? release : attack);
    return gain;
}

void ZorvaProcessor::Biquad::design(Kind kind, double f, double fs) {
    if (f > 0.499 * fs) f = 0.499 * fs;
    const double w = 2.0 * kPi * f / fs;
    const double cw = tbx::dm::cos(w);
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
            b0 = (1.0 - alpha) * k;
            b1 = -2.0 * cw * k;
            b2 = 1.0;
            break;
    }
    a1 = -2.0 * cw * k;
    a2 = (1.0 - alpha) * k;
    clear();
}

void ZorvaProcessor::Biquad::clear() {
    s1[0] = s1[1] = 0.0;
    s2[0] = s2[1] = 0.0;
}

float ZorvaProcessor::Biquad::tick(size_t channel, float x) {
    const double in = x;
    const double y = b0 * in + s1[channel];
    double n1 = b1 * in - a1 * y + s2[channel];
    double n2 = b2 * in - a2 * y;
    if (std::fabs(n1) < kFlush) n1 = 0.0;
    if (std::fabs(n2) < kFlush) n2 = 0.0;
    s1[channel] = n1;
    s2[channel] = n2;
    return static_cast<float>(y);
}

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
    if (!std::isfinite(fs)) fs = 44100.0;
    if (fs < kMinDesignRate) fs = kMinDesignRate;
    if (fs > kMaxDesignRate) fs = kMaxDesignRate;
    fs_ = fs;

    using K = Biquad::Kind;
    subBand_.design(30.0, 90.0, fs);
    midBand_.design(125.0, 1500.0, fs);
    highBand_.design(2500.0, 16000.0, fs);
    midShapeBand_.design(125.0, 1500.0, fs);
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
        satTable_[i] = static_cast<float>(0.33554618 * tanhDet((static_cast<double>(i) / 512.0) / 0.33554618));

    long delay = std::lround(fs * 0.00023);
    if (delay < 1) delay = 1;
    if (delay > 127) delay = 127;
    ringDelay_ = static_cast<int>(delay);

    fastDecay_ = decayExp(12.0, fs);
    slowDecay_ = decayExp(100.0, fs);
    step3ms_ = oneMinusExp(3.0, fs);
    limiter_.prepare(fs);
    step8ms_ = oneMinusExp(8.0, fs);

    reset(amount, on);
}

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
    for (size_t c = 0; c < channels; ++c) d[c] = dryChain_.tick(c, in[c]);

    // Transient followers: the decay measure is near 0 on an attack and grows
    // while a sound decays, which is when the punch band is let in.
    const float m = std::fmax(std::fabs(d[0]), std::fabs(d[1]));
    envFast_ = std::fmax(envFast_ * fastDecay_, m);
    envSlow_ = std::fmax(envSlow_ * slowDecay_, m);
    if (envFast_ < 1e-20f) envFast_ = 0.0f;
    if (envSlow_ < 1e-20f) envSlow_ = 0.0f;
    const float decayTarget = (envSlow_ - envFast_) / (envSlow_ + 1e-6f);
    decayMeasure_ += (decayTarget - decayMeasure_) * step3ms_;

    // 0 to +12 dB of drive into the mid saturation, with its makeup.
    const float drive = static_cast<float>(tbx::dm::exp(static_cast<double>(1.3815511f * a)));
    const float makeup = 1.4125375f * (1.0f + 0.96615f * a) / drive;

    float y[2] = {0.0f, 0.0f};
    float e[2] = {0.0f, 0.0f};
    for (size_t c = 0; c < channels; ++c) {
        const float x = in[c];

        const float sub = subBand_.tick(c, x);
        const float s = 2.7473564f * sub;
        const float as = std::fabs(s);
        const float t = static_cast<float>(tanhDet(static_cast<double>((1.0f + 0.06f * as / (as + 1.0f)) * s)));
        const float l1 = subChain_.tick(c, x) + 0.39810717f * t - sub;

        const float mid = midBand_.tick(c, l1);
        const float dm = drive * mid;
        float v = std::fabs(dm) * 512.0f;
        if (!(v < 2047.0f)) v = 2047.0f;  // also catches NaN, which the recovery then handles
        const float fi = std::floor(v);
        const size_t i = static_cast<size_t>(fi);
        float q = satTable_[i] + (satTable_[i + 1] - satTable_[i]) * (v - fi);
        if (dm < 0.0f) q = -q;
        const float l3 = lowChain_.tick(c, l1) - midChain_.tick(c, mid) + midShapeBand_.tick(c, q * makeup);

        // Sine exciter with first-order antiderivative smoothing against
        // aliasing: the mean of sin over the step from the last input to this.
        const float high = highBand_.tick(c, l3);
        const float h = 1.9952623f * high;
        const float m2 = (prevHigh_[c] + h) / 2.0f;
        const float dd = (h - prevHigh_[c]) / 2.0f;
        prevHigh_[c] = h;
        const float sinc = std::fabs(dd) >= 0.001f ? sinF(dd) / dd : 1.0f - dd * dd / 6.0f;
        e[c] = 0.63095737f * (sinF(m2) * sinc + h - m2);

        const float p = punch_.tick(c, d[c]);
        y[c] = highChain_.tick(c, l3) + e[c] - high + 2.7f * decayMeasure_ * p;
    }

    if (stereo) {
        // Widen only the excited highs: their mid against a short delay of it.
        const float em = (e[0] + e[1]) / 2.0f;
        const float r = ring_[static_cast<size_t>((ringPos_ - ringDelay_ + static_cast<int>(kRingSize)) %
                                                  static_cast<int>(kRingSize))];
        ring_[static_cast<size_t>(ringPos_)] = em;
        ringPos_ = (ringPos_ + 1) % static_cast<int>(kRingSize);
        const float k = a <= 0.3f ? a / 3.0f : (a - 0.3f) * 0.05f / 0.7f + 0.1f;
        const float w = (em - r) * k / 2.0f;
        y[0] += w;
        y[1] -= w;
    }

    for (size_t c = 0; c < channels; ++c) y[c] = output_.tick(c, y[c]);

    const float g = limiter_.step(std::fmax(std::fabs(y[0]), std::fabs(y[1])));

    Frame out;
    out.left = d[0] + a * (g * kWetGain * y[0] - d[0]);
    if (stereo) out.right = d[1] + a * (g * kWetGain * y[1] - d[1]);
    return out;
}

void ZorvaProcessor::process(float* left, float* right, size_t frames, float amount, bool on) {
    const float target = clampAmount(amount);
    const float targetMix = on && target > 0.0f ? 1.0f : 0.0f;
    const bool stereo = right != nullptr && right != left;

    for (size_t f = 0; f < frames; ++f) {
        amountNow_ += (target - amountNow_) * step8ms_;
        if (std::fabs(target - amountNow_) <= 1e-5f) amountNow_ = target;
        mixNow_ += (targetMix - mixNow_) * step8ms_;
        if (std::fabs(targetMix - mixNow_) <= 1e-5f) mixNow_ = targetMix;

        if (!finite(left[f])) left[f] = 0.0f;
        if (stereo && !finite(right[f])) right[f] = 0.0f;
        const float in0 = left[f];
        const float in1 = stereo ? right[f] : 0.0f;

        const Frame o = tick(in0, in1, stereo, amountNow_);
        if (finite(o.left) && (!stereo || finite(o.right))) {
            if (mixNow_ != 0.0f) {
                left[f] = in0 + (o.left - in0) * mixNow_;
                if (stereo) right[f] = in1 + (o.right - in1) * mixNow_;
            }
        } else {
            // Start afresh and fade back in; the frame keeps its input.
            clearState();
            mixNow_ = 0.0f;
            ++recoveryCount_;
        }
    }
}

}  // namespace tambrix

namespace tbx {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 768000.0;

double acceptedRate(double rate) { return rate >= kMinRate && rate <= kMaxRate ? rate : kDefaultRate; }

uint64_t quarterSecond(double rate) { return static_cast<uint64_t>(std::ceil(rate * 0.25)); }

}  // namespace

Zorva::Zorva() {
    processor_.prepare(kDefaultRate, 0.0f, false);
    tail_ = tailMax_;
}

void Zorva::setup(double rate) {
    rate_ = acceptedRate(rate);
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
    amount_ = !std::isfinite(percent) || percent < 0.0f ? 0.0 : static_cast<double>(std::fmin(percent, 100.0f)) / 100.0;
    if (amount_ == 0.0 && old > 0.0) tail_ = 0;
}

void Zorva::setAmountNow(float percent) {
    setAmount(percent);
    reset();
}

void Zorva::setOn(bool on) {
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
        tail_ = tail_ + frames < tailMax_ ? tail_ + frames : tailMax_;
    }
}

void Zorva::process(double* left, double* right, size_t frames) {
    const bool stereo = right != nullptr && right != left;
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
        for (size_t start = 0; start < frames; start += kPrimeChunk) {
            const size_t n = frames - start < kPrimeChunk ? frames - start : kPrimeChunk;
            for (size_t i = 0; i < n; ++i) l[i] = left[start + i];
            if (stereo)
                for (size_t i = 0; i < n; ++i) r[i] = right[start + i];
            proc.process(l, stereo ? r : nullptr, n, a, a > 0.0f);
        }
    }
    proc.process(left, stereo ? right : nullptr, frames, a, a > 0.0f);
}

}  // namespace tbx
