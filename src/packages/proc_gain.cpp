#include "packages/proc_gain.h"

#include <algorithm>
#include <cmath>

#include "model/dm.h"
#include "packages/processing.h"

namespace tbx {

namespace {

constexpr double kPi = 3.141592653589793;
// The duck-length shape: the fall lasts at most 3 ms from 5 % of the depth to
// full depth; the pre-dip starts 2.5 ms before the next key and reaches 95 %.
constexpr double kFallSec = 0.003;
constexpr double kFallStart = 0.05;
constexpr double kDipSec = 0.0025;
constexpr double kDipDepth = 0.95;

float presetGain(double v, float depth) {
    const double d = static_cast<double>(std::min(depth, 1.0f));
    return static_cast<float>(1.0 - (1.0 - std::clamp(v, 0.0, 1.0)) * d);
}

// The duck-length gain t seconds after the key and tNext seconds before the
// next one; the dip into the next key keeps the recovered level from jumping
// straight to full depth.
float duckGainAt(double t, double tNext, double depth, double length, int curve) {
    const double d = duckCurve(curve, t, length);
    depth = std::clamp(depth, 0.0, 1.0);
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

double duckCurve(int ease, double t, double length) {
    if (!(t >= 0.0 && length > 0.0) || t >= length) return 1.0;
    const double a = std::min(0.1 * length, kFallSec);
    if (t < a) return kFallStart * (0.5 + 0.5 * dm::cos(kPi * t / a));
    double x = (t - a) / (length - a);
    if (ease == 0) x = 1.0 - (1.0 - x) * (1.0 - x);
    else if (ease == 2) x = x * x;
    x = std::clamp(x, 0.0, 1.0);
    return x * x * x * ((6.0 * x - 15.0) * x + 10.0);
}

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

float procGain(const double* keys, size_t count, double loopBeats, double posBeats, float depth, float release,
               int curve, double secondsPerBeat, int shape) {
    if (!std::isfinite(posBeats) || !(loopBeats > 0.0) || count == 0 || !(depth > 0.0f) || !(secondsPerBeat > 0.0))
        return 1.0f;
    double p = std::fmod(posBeats, loopBeats);
    if (p < 0.0) p += loopBeats;

    const double* up = std::upper_bound(keys, keys + count, p);
    double next = 0.0, prev = 0.0;
    if (up == keys + count) {
        next = keys[0] + loopBeats;
        prev = keys[count - 1];
    } else {
        next = *up;
        prev = up == keys ? keys[count - 1] - loopBeats : *(up - 1);
    }

    if (shape == 1) {
        const double len = static_cast<double>(procLengthBeats(release, 1));
        return duckGainAt((p - prev) * secondsPerBeat, (next - p) * secondsPerBeat, static_cast<double>(depth),
                          len * secondsPerBeat, curve);
    }
    const double w = static_cast<double>(procLengthBeats(release, 0));
    double v = procCurve(curve, (p - prev) / w);
    // Within the last millisecond the gain falls into the next key, so the key
    // itself never clicks from full level to full depth.
    const double m = 0.001 / secondsPerBeat;
    const double r = (next - p) / m;
    if (next - p < m && r < v) v = r;
    return presetGain(v, depth);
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
    return presetGain(procCurve(curve, beatsSinceKey / w), depth);
}

std::vector<float> procEnvelope(const Loop& loop, const Track& part, int rate, size_t frames) {
    std::vector<float> out(frames, 1.0f);
    if (rate <= 0 || !procActive(loop, part)) return out;
    const double bpm = static_cast<double>(loop.bpm);
    if (!(bpm > 0.0) || !std::isfinite(bpm)) return out;
    const float depth = procDepth(loop, part);
    const double length = loopBeats(loop);
    const std::vector<double> keys = procKeys(part.processing, kickBeatsOf(loop), length);
    if (keys.empty()) return out;
    const Proc& pr = part.processing;
    const double spb = 60.0 / bpm;
    for (size_t i = 0; i < frames; ++i) {
        const double pos = (static_cast<double>(i) / rate) * (bpm / 60.0);
        out[i] = procGain(keys.data(), keys.size(), length, pos, depth, pr.release, pr.curve, spb, pr.shape);
    }
    return out;
}

}  // namespace tbx
