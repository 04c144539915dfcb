/*
 * Renders a part's sample into a new stereo sound by running a copy of the catalog audio through a
 * fixed chain of steps: layer, pitch, decay, filters, drive, then a hard cut or, for the reverse
 * roles, the reversal. The working audio sits in one Buffers, whose channels are kept at equal
 * length because the steps index both by the left one's size. It travels with preMs, the lead-in
 * that layering, pitch and reversal may move. The thresholds that switch the steps on are repeated
 * in shaped(), so a change to one has to be made in both places.
 */
#include "audio/shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/reverse.h"
#include "model/dm.h"

namespace tbx {

namespace {

constexpr double kPi = dm::kPi;
// In semitones, as repitch divides by 12: a limit of 24 holds the read speed between 0.25 and 4.
constexpr float kMaxPitch = 24.0f;
constexpr float kMinDecayPct = 5.0f;
constexpr float kMaxDecayPct = 100.0f;
constexpr size_t kMinDecayFrames = 16;
// Has to stay at or below kMinDecayFrames: shortenDecay computes end - fade on unsigned values,
// and a fade longer than the end would wrap round.
constexpr size_t kMinDecayFade = 8;
constexpr double kMaxCutShare = 0.45;    // of the rate: filters stay below Nyquist
constexpr double kMinLowpassHz = 200.0;  // the loop never holds less
constexpr double kQ = 1.414;
constexpr size_t kMinCutFrames = 16;
constexpr double kCutFadeSec = 0.003;
// A lead-in beyond a minute is a broken record, not a sound: taken as none.
constexpr double kMaxLeadMs = 60000.0;

struct Buffers {
    std::vector<float> l;
    std::vector<float> r;
    size_t size() const { return l.size(); }
    void resize(size_t n) {
        l.resize(n, 0.0f);
        r.resize(n, 0.0f);
    }
};

// NaN fails both comparisons and so gives 0, just as a negative lead-in does.
double leadMs(float ms) {
    const double v = static_cast<double>(ms);
    return v >= 0.0 && v <= kMaxLeadMs ? v : 0.0;
}

// Linear interpolation at position p: frames floor(p) and floor(p) + 1 when
// both exist, floor(p) alone at the last frame, 0 beyond the end.
float readAt(const float* v, size_t n, double p) {
    const double f = std::floor(p);
    // Phrased so that NaN returns 0 too. The test has to precede the cast, since converting NaN or
    // a negative double such as -1 to size_t is undefined.
    if (!(f >= 0.0) || f >= static_cast<double>(n)) return 0.0f;
    const size_t i = static_cast<size_t>(f);
    if (i + 1 >= n) return v[i];
    const double a = v[i], b = v[i + 1];
    return static_cast<float>(a + (b - a) * (p - f));
}

double tanhDm(double y) {
    if (std::isnan(y)) return 0.0;
    const double a = std::fabs(y);
    double t = 0.0;
    // Beyond 20 the term e^-2a is under 5e-18, too small to change a double near 1, so the
    // quotient would round to 1 anyway.
    if (a > 20.0) t = 1.0;
    else if (a < 1e-5) t = a - a * a * a / 3.0;  // 1 - e^-2a loses every digit here
    else {
        const double e = dm::exp(-2.0 * a);
        t = (1.0 - e) / (1.0 + e);
    }
    return y < 0.0 ? -t : t;
}

float peakOf(const Buffers& b) {
    float p = 0.0f;
    for (size_t i = 0; i < b.size(); ++i) p = std::max(p, std::max(std::fabs(b.l[i]), std::fabs(b.r[i])));
    return p;
}

void addLayer(const Sample& main, const Sample& layer, float layerGainPct, Buffers& b, float& preMs) {
    const int rate = main.rate;
    const double mainPre = leadMs(main.preMs), layerPre = leadMs(layer.preMs);
    const double pre = std::max(mainPre, layerPre);
    // The sound with the shorter lead-in is pushed back so that both transients coincide. With 10
    // ms in the main sound and 30 ms in the layer at 48000 Hz, the main sound gets 960 silent
    // frames, the layer none, and preMs becomes 30.
    const size_t padMain = static_cast<size_t>(std::llround((pre - mainPre) / 1000.0 * rate));
    const size_t padLayer = static_cast<size_t>(std::llround((pre - layerPre) / 1000.0 * rate));
    preMs = static_cast<float>(pre);
    b.l.insert(b.l.begin(), padMain, 0.0f);
    b.r.insert(b.r.begin(), padMain, 0.0f);

    // Layer frames read per output frame, which resamples the layer to the main rate: 44100 Hz
    // into 48000 Hz gives 0.91875, so 44100 frames become about 48000.
    const double ratio = static_cast<double>(layer.rate) / rate;
    const size_t frames = layer.left.size();
    const size_t n = static_cast<size_t>(std::ceil(static_cast<double>(frames) / ratio));
    if (b.size() < padLayer + n) b.resize(padLayer + n);
    // The finished sound carries the main sound's gain, so the layer's own gain is divided by it
    // here. A layer gain of 0.5 against a main gain of 2 at 100 percent gives 0.25. The 1e-6 floor
    // prevents a division by zero.
    const double g = static_cast<double>(std::clamp(layerGainPct, 0.0f, 200.0f)) / 100.0 *
                     static_cast<double>(layer.gain) / std::max(static_cast<double>(main.gain), 1e-6);
    const float* ll = layer.left.data();
    const float* lr = rightOrLeft(layer);
    for (size_t i = 0; i < n; ++i) {
        const double p = static_cast<double>(i) * ratio;
        b.l[padLayer + i] += static_cast<float>(readAt(ll, frames, p) * g);
        b.r[padLayer + i] += static_cast<float>(readAt(lr, frames, p) * g);
    }
}

void repitch(float pitch, Buffers& b, float& preMs) {
    const float p = std::clamp(pitch, -kMaxPitch, kMaxPitch);
    if (!(std::fabs(p) > 0.01f)) return;
    // Pitch is changed by reading faster or slower, so length changes with it: +12 semitones gives
    // r = 2, half the frames and half the lead-in.
    const double r = dm::pow(2.0, static_cast<double>(p) / 12.0);
    const size_t len = b.size();
    const size_t n = std::max<size_t>(1, static_cast<size_t>(std::floor(static_cast<double>(len) / r)));
    Buffers out;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) * r;
        out.l[i] = readAt(b.l.data(), len, at);
        out.r[i] = readAt(b.r.data(), len, at);
    }
    b = std::move(out);
    preMs = static_cast<float>(static_cast<double>(preMs) / r);
}

void shortenDecay(float decayPct, Buffers& b) {
    const float d = std::clamp(decayPct, kMinDecayPct, kMaxDecayPct);
    if (!(d < 99.5f)) return;
    const size_t len = b.size();
    // At 50 percent of 48000 frames, end is 24000 and fade 8000: frames 16000 to 23999 fall along
    // a squared ramp from 1 towards 0.
    const size_t end = std::max(kMinDecayFrames, static_cast<size_t>(std::floor(d * static_cast<float>(len) / 100.0f)));
    const size_t fade = std::max(kMinDecayFade, end / 3);
    // The floor of 16 frames can put end past a very short buffer, hence the stop at len; such a
    // buffer is not lengthened afterwards.
    for (size_t i = end - fade; i < std::min(end, len); ++i) {
        const float q = static_cast<float>(end - i) / static_cast<float>(fade);
        b.l[i] *= q * q;
        b.r[i] *= q * q;
    }
    if (end < len) b.resize(end);
}

struct Biquad {
    float b0, b1, b2, a1, a2;
};

// The cookbook high- or low-pass with a0 normalised, Q 1/1.414.
Biquad cookbook(double fc, int rate, bool highPass) {
    const double w = 2.0 * kPi * fc / rate;
    const double cw = dm::cos(w);
    const double alpha = dm::sin(w) / kQ;
    const double b0 = highPass ? (1.0 + cw) / 2.0 / (1.0 + alpha) : (1.0 - cw) / 2.0 / (1.0 + alpha);
    // Both kinds have b2 equal to b0, and b1 is twice b0 with the sign flipped for the high-pass.
    // At a quarter of the rate cw is about 0 and alpha 0.707, so b0 is about 0.293 either way.
    const double b1 = highPass ? -(1.0 + cw) / (1.0 + alpha) : 2.0 * b0;
    return {static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b0),
            static_cast<float>(-2.0 * cw / (1.0 + alpha)), static_cast<float>((1.0 - alpha) / (1.0 + alpha))};
}

// Transposed direct form II from a zero state, in single precision.
void runBiquad(const Biquad& q, std::vector<float>& x) {
    float z1 = 0.0f, z2 = 0.0f;
    for (float& v : x) {
        const float in = v;
        const float y = q.b0 * in + z1;
        // z1 needs the previous z2, so these two updates cannot trade places.
        z1 = q.b1 * in - q.a1 * y + z2;
        z2 = q.b2 * in - q.a2 * y;
        v = y;
    }
}

void filter(const Track& part, int rate, Buffers& b) {
    const double top = kMaxCutShare * rate;
    if (part.highpass_hz > 21.0f) {
        const Biquad q = cookbook(std::min(static_cast<double>(part.highpass_hz), top), rate, true);
        runBiquad(q, b.l);
        runBiquad(q, b.r);
    }
    if (part.lowpass_hz < 19900.0f) {
        // The upper limit is applied last and wins: at a rate of 400 Hz it is 180, below the 200
        // Hz floor, and the corner must stay under Nyquist.
        const double fc = std::min(std::max(static_cast<double>(part.lowpass_hz), kMinLowpassHz), top);
        const Biquad q = cookbook(fc, rate, false);
        runBiquad(q, b.l);
        runBiquad(q, b.r);
    }
}

// Soft saturation that keeps the peak where it was and pushes the body up.
void driveSound(float drive, Buffers& b) {
    if (!(drive > 0.5f)) return;
    const float pk = peakOf(b);
    if (!(pk > 1e-6f)) return;
    const double k = drive > 100.0f ? 8.0 : 1.0 + 7.0 * static_cast<double>(drive) / 100.0;
    // A sample at the peak becomes tanh(k) times norm, which is the peak again. With drive 50 and
    // a peak of 0.8, k is 4.5 and a sample of 0.2 rises to about 0.65.
    const double norm = static_cast<double>(pk) / tanhDm(k);
    const double in = k / static_cast<double>(pk);
    for (size_t i = 0; i < b.size(); ++i) {
        b.l[i] = static_cast<float>(tanhDm(static_cast<double>(b.l[i]) * in) * norm);
        b.r[i] = static_cast<float>(tanhDm(static_cast<double>(b.r[i]) * in) * norm);
    }
}

void cutAt(float cutMs, int rate, Buffers& b) {
    const double at = static_cast<double>(cutMs) / 1000.0 * rate;
    const size_t len = b.size();
    // Compared as a double before any cast, so a huge or NaN cut length leaves the buffers as they
    // are.
    if (!(at < static_cast<double>(len))) return;
    const size_t end = std::max(kMinCutFrames, static_cast<size_t>(std::llround(at)));
    if (end >= len) return;
    // 100 ms at 48000 Hz ends at frame 4800 with a linear fade over the last 144. As end is at
    // least 16, half of it is at least 8 and the fade is never empty.
    const size_t fade = std::min(std::max<size_t>(8, static_cast<size_t>(std::llround(rate * kCutFadeSec))), end / 2);
    for (size_t i = end - fade; i < end; ++i) {
        const float q = static_cast<float>(end - i) / static_cast<float>(fade);
        b.l[i] *= q;
        b.r[i] *= q;
    }
    b.resize(end);
}

bool reverseRole(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat; }

}  // namespace

bool shaped(const Track& part) {
    return reverseRole(part.role) || part.cut_ms > 0.0f || std::fabs(part.pitch) > 0.01f || part.decay_pct < 99.5f ||
           part.lowpass_hz < 19900.0f || part.highpass_hz > 21.0f || part.drive > 0.5f ||
           (!part.layer.empty() && part.layer_gain > 0.5f);
}

std::string shapeKey(const Track& part) {
    char text[256];
    std::snprintf(text, sizeof text, "%s|%.2f|%.1f|%.0f|%.0f|%.1f|%s|%.1f", part.sample.c_str(),
                  static_cast<double>(part.pitch), static_cast<double>(part.decay_pct),
                  static_cast<double>(part.lowpass_hz), static_cast<double>(part.highpass_hz),
                  static_cast<double>(part.drive), part.layer.c_str(), static_cast<double>(part.layer_gain));
    std::string key = text;
    // Parts with neither a reverse role nor a cut leave these fields out, so a change to an unused
    // reverse setting does not alter their key.
    if (reverseRole(part.role) || part.cut_ms > 0.0f) {
        std::snprintf(text, sizeof text, "|rev%d|%.2f|%.2f|%.2f|%.2f", static_cast<int>(part.role),
                      static_cast<double>(part.rev_len_ms), static_cast<double>(part.rev_max_ms),
                      static_cast<double>(part.rev_tail_ms), static_cast<double>(part.cut_ms));
        key += text;
    }
    return key;
}

ShapedRef shapeSound(const Track& part, const Catalog& catalog) {
    const int32_t idx = catalog.byId(part.sample);
    if (idx < 0) return {};
    const SampleRef main = catalog.pcm(idx);
    if (!main) return {};
    auto out = std::make_shared<ShapedSound>();
    out->rate = main->rate;
    out->gain = main->gain;
    // A rate below 1 cannot be played or filtered: such a record holds no
    // usable audio.
    if (main->left.empty() || main->rate < 1) return out;

    const int rate = main->rate;
    Buffers b;
    b.l = main->left;
    const float* right = rightOrLeft(*main);
    // Gives the right channel exactly as many frames as the left, which the later steps rely on.
    b.r.assign(right, right + b.l.size());
    float preMs = static_cast<float>(leadMs(main->preMs));

    if (!part.layer.empty() && part.layer_gain > 0.5f) {
        const int32_t li = catalog.byId(part.layer);
        // A layer naming the main sample itself is skipped, as is one missing from the catalog.
        const SampleRef layer = li >= 0 && li != idx ? catalog.pcm(li) : SampleRef();
        if (layer && layer->rate >= 1) addLayer(*main, *layer, part.layer_gain, b, preMs);
    }
    repitch(part.pitch, b, preMs);
    shortenDecay(part.decay_pct, b);
    // Filtering after the pitch change keeps the corners at the frequencies set; done before +12
    // semitones, a 1000 Hz corner would end up at 2000 Hz. Drive follows because it scales by the
    // peak the filters leave.
    filter(part, rate, b);
    driveSound(part.drive, b);
    if (part.cut_ms > 0.0f && !reverseRole(part.role)) cutAt(part.cut_ms, rate, b);
    if (reverseRole(part.role)) makeReverse(part, rate, b.l, b.r, preMs);
    out->emptiedByShaping = b.l.empty();

    // A huge sample can overflow a filter or the layer sum; silence is the
    // only safe stand-in for what no speaker can play.
    for (size_t i = 0; i < b.size(); ++i) {
        if (!std::isfinite(b.l[i])) b.l[i] = 0.0f;
        if (!std::isfinite(b.r[i])) b.r[i] = 0.0f;
    }
    out->peak = peakOf(b);
    out->preMs = preMs;
    out->left = std::move(b.l);
    out->right = std::move(b.r);
    return out;
}

double preTransientSec(const Track& part, const Catalog& catalog, const ShapedSound* shapedSound) {
    // Layering, pitch and reversal can move the transient, so the shaped lead-in takes precedence
    // over the catalog's.
    if (shapedSound != nullptr) return static_cast<double>(shapedSound->preMs) / 1000.0;
    const int32_t idx = catalog.byId(part.sample);
    if (idx < 0) return 0.0;
    return static_cast<double>(catalog.samples()[static_cast<size_t>(idx)].preMs) / 1000.0;
}

}  // namespace tbx
