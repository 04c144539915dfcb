#include "packages/proc_gain.h"

#include <algorithm>
#include <cmath>

#include "model/dm.h"
#include "packages/processing.h"

namespace tbx {

namespace {

constexpr double kPi = dm::kPi;
// The duck-length shape: the fall lasts at most 3 ms from 5 % of the depth to
// full depth; the pre-dip starts 2.5 ms before the next key and reaches 95 %.
constexpr double kFallSec = 0.003;
constexpr double kFallStart = 0.05;
constexpr double kDipSec = 0.0025;
constexpr double kDipDepth = 0.95;

// `depth` already held at or below 1.
float presetGain(double v, double depth) {
    return static_cast<float>(1.0 - (1.0 - std::clamp(v, 0.0, 1.0)) * depth);
}

// procCurve on the preset's points.
inline double curveOn(const CurvePoint* p, int n, double x) {
    if (!(x > 0.0)) return static_cast<double>(p[0].y);
    if (x >= 1.0) return 1.0;
    int i = 1;
    for (int k = 1; k < n; ++k)
        if (static_cast<double>(p[k].x) >= x) {
            i = k;
            break;
        }
    const double x0 = p[i - 1].x, y0 = p[i - 1].y, x1 = p[i].x, y1 = p[i].y;
    if (x1 > x0) return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    return y1;
}

double fallOf(double length) { return std::min(0.1 * length, kFallSec); }

// duckCurve with its fall `a` = fallOf(length) worked out already.
inline double duckCurveWith(int ease, double t, double length, double a) {
    if (!(t >= 0.0 && length > 0.0) || t >= length) return 1.0;
    if (t < a) return kFallStart * (0.5 + 0.5 * dm::cos(kPi * t / a));
    double x = (t - a) / (length - a);
    if (ease == 0) x = 1.0 - (1.0 - x) * (1.0 - x);
    else if (ease == 2) x = x * x;
    x = std::clamp(x, 0.0, 1.0);
    return x * x * x * ((6.0 * x - 15.0) * x + 10.0);
}

// The duck-length gain t seconds after the key and tNext seconds before the
// next one, for a depth already held in 0..1; the dip into the next key keeps
// the recovered level from jumping straight to full depth.
inline float duckGainAt(double t, double tNext, double depth, double length, double fall, int curve) {
    const double d = duckCurveWith(curve, t, length, fall);
    double g = 1.0 - (1.0 - d) * depth;
    if (tNext < kDipSec) {
        const double s = 1.0 - std::max(tNext, 0.0) / kDipSec;
        g += ((1.0 - kDipDepth * depth) - g) * s * s * (3.0 - 2.0 * s);
    }
    return static_cast<float>(std::clamp(g, 0.0, 1.0));
}

}  // namespace

float procLengthBeats(float release, int shape) {
    const float lo = shape == 1 ? kDuckMin : kReleaseMin;
    const float hi = shape == 1 ? kDuckMax : kReleaseMax;
    if (!(release >= lo)) return lo;
    return std::min(release, hi);
}

double procCurve(int kind, double x) {
    int n = 0;
    const CurvePoint* p = wp5CurvePoints(kind, n);
    return curveOn(p, n, x);
}

double duckCurve(int ease, double t, double length) { return duckCurveWith(ease, t, length, fallOf(length)); }

double hitBeat(const Loop& loop, const Note& n, double loopBeats) {
    double t = static_cast<double>(loop.bpm) * (static_cast<double>(n.nudge_ms) / 1000.0) / 60.0 +
               static_cast<double>(n.step) * 0.25;
    if (n.step >= 0 && n.step % 2 == 1 && n.swing) t += (2.0 * static_cast<double>(loop.swing_ratio) - 1.0) * 0.25;
    return wrapInto(t, loopBeats);
}

std::vector<double> kickBeatsOf(const Loop& loop) {
    std::vector<double> out;
    const double length = loopBeats(loop);
    if (!(length > 0.0)) return out;
    for (const Track& t : loop.tracks) {
        if (t.role != Role::Kick || t.mute) continue;
        for (const Note& n : t.notes) out.push_back(hitBeat(loop, n, length));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<double> procKeys(const Proc& proc, const std::vector<double>& kicks, double loopBeats) {
    std::vector<double> keys;
    if (!(loopBeats > 0.0)) return keys;
    const double phase = proc.shape == 1 ? 0.0 : std::clamp(static_cast<double>(proc.phase), -0.25, 0.25);
    if (proc.mode == 1) {
        keys.reserve(kicks.size());
        for (double k : kicks) keys.push_back(wrapInto(k + phase, loopBeats));
    } else {
        for (int k = 0; static_cast<double>(k) < loopBeats - 0.000000001; ++k)
            keys.push_back(wrapInto(static_cast<double>(k) + phase, loopBeats));
    }
    // A NaN phase would leave NaN keys that no bisection can place.
    std::erase_if(keys, [](double k) { return !std::isfinite(k); });
    std::sort(keys.begin(), keys.end());
    return keys;
}

namespace detail {

GainConsts gainConsts(float depth, double len, int curve, double secondsPerBeat, int shape) {
    GainConsts c;
    c.points = wp5CurvePoints(curve, c.pointCount);
    c.curve = curve;
    c.shape = shape;
    c.secondsPerBeat = secondsPerBeat;
    c.len = len;
    c.minBeats = 0.001 / secondsPerBeat;
    c.presetDepth = static_cast<double>(std::min(depth, 1.0f));
    c.lenSec = len * secondsPerBeat;
    c.fallSec = fallOf(c.lenSec);
    c.duckDepth = std::clamp(static_cast<double>(depth), 0.0, 1.0);
    return c;
}

}  // namespace detail

namespace {

// The gain at loop position p between the keys `prev` (at or before it, may
// lie before the loop start) and `next` (after it, may lie past the end).
// procGain, the cursor and the envelope writer share it, so a stretch
// written at once equals the frames asked one by one.
inline float gainBetween(double p, double prev, double next, const detail::GainConsts& c) {
    if (c.shape == 1)
        return duckGainAt((p - prev) * c.secondsPerBeat, (next - p) * c.secondsPerBeat, c.duckDepth, c.lenSec,
                          c.fallSec, c.curve);
    double v = curveOn(c.points, c.pointCount, (p - prev) / c.len);
    // Within the last millisecond the gain falls into the next key, so the key
    // itself never clicks from full level to full depth.
    if (next - p < c.minBeats) {
        const double r = (next - p) / c.minBeats;
        if (r < v) v = r;
    }
    return presetGain(v, c.presetDepth);
}

// The keys on either side of p (in [0, loopBeats)), given up, the index of
// the first key after it.
inline void around(const double* keys, size_t count, double loopBeats, size_t up, double& prev, double& next) {
    if (up == count) {
        next = keys[0] + loopBeats;
        prev = keys[count - 1];
    } else {
        next = keys[up];
        prev = up == 0 ? keys[count - 1] - loopBeats : keys[up - 1];
    }
}

bool gainIsOne(double loopBeats, size_t count, float depth, double secondsPerBeat) {
    return !(loopBeats > 0.0) || count == 0 || !(depth > 0.0f) || !(secondsPerBeat > 0.0);
}

// posBeats wrapped into the loop as procGain does it; fmod is exact and
// leaves a position inside [0, loopBeats) as it is, so that case skips it.
inline double wrapPos(double posBeats, double loopBeats) {
    if (posBeats >= 0.0 && posBeats < loopBeats) return posBeats;
    double p = std::fmod(posBeats, loopBeats);
    if (p < 0.0) p += loopBeats;
    return p;
}

}  // namespace

float procGain(const double* keys, size_t count, double loopBeats, double posBeats, float depth, float release,
               int curve, double secondsPerBeat, int shape) {
    if (!std::isfinite(posBeats) || gainIsOne(loopBeats, count, depth, secondsPerBeat)) return 1.0f;
    const double p = wrapPos(posBeats, loopBeats);
    const size_t up = static_cast<size_t>(std::upper_bound(keys, keys + count, p) - keys);
    double next = 0.0, prev = 0.0;
    around(keys, count, loopBeats, up, prev, next);
    return gainBetween(p, prev, next,
                       detail::gainConsts(depth, static_cast<double>(procLengthBeats(release, shape == 1 ? 1 : 0)),
                                          curve, secondsPerBeat, shape));
}

void ProcCursor::bind(const double* keys, size_t count, double loopBeats, float depth, float release, int curve,
                      double secondsPerBeat, int shape) noexcept {
    if (keys != keys_ || count != count_) up_ = 0;
    keys_ = keys;
    count_ = count;
    loopBeats_ = loopBeats;
    active_ = !gainIsOne(loopBeats, count, depth, secondsPerBeat);
    if (active_)
        c_ = detail::gainConsts(depth, static_cast<double>(procLengthBeats(release, shape == 1 ? 1 : 0)), curve,
                                secondsPerBeat, shape);
}

float ProcCursor::gainAt(double posBeats) noexcept {
    if (!active_ || !std::isfinite(posBeats)) return 1.0f;
    const double p = wrapPos(posBeats, loopBeats_);
    const double* keys = keys_;
    const size_t n = count_;
    // The remembered place still stands when no key before it lies past p;
    // a few keys are walked, then the rest of the keys are searched. The
    // index found is upper_bound's over all the keys either way.
    size_t up = up_;
    if (up > 0 && keys[up - 1] > p) {
        up = static_cast<size_t>(std::upper_bound(keys, keys + up - 1, p) - keys);
    } else {
        int steps = 0;
        while (up < n && keys[up] <= p && steps < 4) {
            ++up;
            ++steps;
        }
        if (steps == 4) up = static_cast<size_t>(std::upper_bound(keys + up, keys + n, p) - keys);
    }
    up_ = up;
    double next = 0.0, prev = 0.0;
    around(keys, n, loopBeats_, up, prev, next);
    return gainBetween(p, prev, next, c_);
}

float procGainSince(double beatsSinceKey, float depth, float release, int curve, int shape, double secondsPerBeat) {
    if (!(beatsSinceKey >= 0.0) || !(depth > 0.0f)) return 1.0f;
    if (shape == 1) {
        const double s = secondsPerBeat > 0.0 ? secondsPerBeat : 0.5;
        const double len = static_cast<double>(procLengthBeats(release, 1));
        const double d = duckCurve(curve, beatsSinceKey * s, len * s);
        const double g = 1.0 - static_cast<double>(std::min(depth, 1.0f)) * (1.0 - d);
        return static_cast<float>(std::clamp(g, 0.0, 1.0));
    }
    const double w = static_cast<double>(procLengthBeats(release, 0));
    return presetGain(procCurve(curve, beatsSinceKey / w), static_cast<double>(std::min(depth, 1.0f)));
}

ProcEnvelope::ProcEnvelope(const Loop& loop, const Track& part, int rate) {
    if (rate <= 0 || !procActive(loop, part)) return;
    const double bpm = static_cast<double>(loop.bpm);
    if (!(bpm > 0.0) || !std::isfinite(bpm)) return;
    depth_ = procDepth(loop, part);
    loopBeats_ = loopBeats(loop);
    keys_ = procKeys(part.processing, kickBeatsOf(loop), loopBeats_);
    const Proc& pr = part.processing;
    rate_ = rate;
    beatsPerSec_ = bpm / 60.0;
    secondsPerBeat_ = 60.0 / bpm;
    curve_ = pr.curve;
    shape_ = pr.shape;
    len_ = static_cast<double>(procLengthBeats(pr.release, pr.shape == 1 ? 1 : 0));
    // procGain's own conditions for a gain of 1 everywhere.
    active_ = !keys_.empty() && loopBeats_ > 0.0 && depth_ > 0.0f && secondsPerBeat_ > 0.0;
}

void ProcEnvelope::fill(size_t first, size_t count, float* out) const {
    if (!active_) {
        std::fill_n(out, count, 1.0f);
        return;
    }
    const double* keys = keys_.data();
    const size_t n = keys_.size();
    const double L = loopBeats_;
    // The position only grows with the frame until it wraps, so the key after
    // it is found once and then walked to; upper_bound again after a wrap.
    const detail::GainConsts c = detail::gainConsts(depth_, len_, curve_, secondsPerBeat_, shape_);
    size_t up = 0;
    double last = -1.0;
    for (size_t k = 0; k < count; ++k) {
        const double pos = (static_cast<double>(first + k) / rate_) * beatsPerSec_;
        if (!std::isfinite(pos)) {
            out[k] = 1.0f;
            continue;
        }
        const double p = wrapPos(pos, L);
        if (p < last || k == 0)
            up = static_cast<size_t>(std::upper_bound(keys, keys + n, p) - keys);
        else
            while (up < n && keys[up] <= p) ++up;
        last = p;
        double next = 0.0, prev = 0.0;
        around(keys, n, L, up, prev, next);
        out[k] = gainBetween(p, prev, next, c);
    }
}

std::vector<float> procEnvelope(const Loop& loop, const Track& part, int rate, size_t frames) {
    std::vector<float> out(frames);
    ProcEnvelope(loop, part, rate).fill(0, frames, out.data());
    return out;
}

}  // namespace tbx
