#include "audio/ducking.h"

#include <algorithm>
#include <cmath>

#include "model/dm.h"
#include "packages/proc_gain.h"

namespace tbx {

namespace {

constexpr double kAttackSec = 0.004;  // linear fall into the duck
constexpr double kMaxDuck = 0.85;     // full depth leaves 15 % of the level
// The duck is back to 5 % of its depth 2.2 releases after the attack; the
// floor only matters to callers that pass a release far below a grid step.
constexpr double kReleaseSpan = 2.2;
constexpr double kMinSpanSec = 0.03;

}  // namespace

std::vector<double> kickTimesSec(const Loop& loop) {
    std::vector<double> out;
    for (const Track& t : loop.tracks) {
        if (t.role != Role::Kick || t.mute) continue;
        for (const Note& n : t.notes) out.push_back(noteTimeSec(loop, n));
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The gain e seconds after the last kick; duckAt and the envelope writer share
// it, so both give the same bits.
inline float gainAfter(double e, double span, double d) {
    double x = 0.0;
    if (e < kAttackSec) {
        x = e / kAttackSec;
    } else {
        x = dm::exp(-(e - kAttackSec) * 3.0 / span);
    }
    return static_cast<float>(1.0 - d * kMaxDuck * std::min(x, 1.0));
}

double spanOf(double release) {
    double span = kReleaseSpan * release;
    if (!(span >= kMinSpanSec)) span = kMinSpanSec;
    return span;
}

double depthOf(int depth) { return static_cast<double>(std::min(depth, 100)) / 100.0; }

}  // namespace

float duckAt(double t, const double* keys, size_t count, double loopLen, double secondsPerUnit, int depth,
             double release) {
    if (!(secondsPerUnit > 0.0) || !(loopLen > 0.0) || count == 0 || depth <= 0 || !std::isfinite(t)) return 1.0f;
    const double pos = wrapInto(t, loopLen);
    const double* up = std::upper_bound(keys, keys + count, pos);
    // Before the first kick of the cycle the last kick of the previous one
    // is still recovering.
    const double prev = up == keys ? keys[count - 1] - loopLen : *(up - 1);
    const double e = std::max(0.0, pos - prev) * secondsPerUnit;
    return gainAfter(e, spanOf(release), depthOf(depth));
}

PumpEnvelope::PumpEnvelope(const Loop& loop, int rate) {
    if (rate <= 0 || loop.sidechain <= 0) return;
    const double bpm = static_cast<double>(loop.bpm);
    const double loopLen =
        static_cast<double>(loop.bars) * static_cast<double>(loop.steps_per_bar) * 0.25 * 60.0 / bpm;
    if (!(loopLen > 0.0) || !std::isfinite(loopLen)) return;
    std::vector<double> keys = kickTimesSec(loop);
    for (double& k : keys) k = wrapInto(k, loopLen);
    std::erase_if(keys, [](double k) { return !std::isfinite(k); });
    if (keys.empty()) return;
    std::sort(keys.begin(), keys.end());
    keys_ = std::move(keys);
    rate_ = rate;
    loopLen_ = loopLen;
    span_ = spanOf(60.0 / bpm * 0.25);
    depth_ = depthOf(loop.sidechain);
    // Past this many seconds after a kick exp() is below 1e-17 and the gain
    // rounds to exactly 1.
    quiet_ = kAttackSec + 40.0 * span_ / 3.0;
}

void PumpEnvelope::fill(size_t first, size_t count, float* out) const {
    if (keys_.empty()) {
        std::fill_n(out, count, 1.0f);
        return;
    }
    const double* keys = keys_.data();
    const size_t n = keys_.size();
    const double L = loopLen_;
    size_t up = 0;
    double last = -1.0;
    for (size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(first + k) / rate_;
        // wrapInto(t, L) for 0 <= t < L: fmod(t, L) is t, and fmod(t + L, L)
        // is the exact difference (t + L) - L, or 0 when t + L rounded up
        // to 2L.
        double pos = 0.0;
        if (t >= 0.0 && t < L) {
            const double s = t + L;
            pos = s < 2.0 * L ? s - L : 0.0;
        } else {
            pos = wrapInto(t, L);
        }
        if (pos < last || k == 0)
            up = static_cast<size_t>(std::upper_bound(keys, keys + n, pos) - keys);
        else
            while (up < n && keys[up] <= pos) ++up;
        last = pos;
        const double prev = up == 0 ? keys[n - 1] - L : keys[up - 1];
        const double e = std::max(0.0, pos - prev) * 1.0;
        out[k] = e > quiet_ ? 1.0f : gainAfter(e, span_, depth_);
    }
}

std::vector<float> duckEnvelope(const Loop& loop, int rate, size_t frames) {
    std::vector<float> out(frames);
    PumpEnvelope(loop, rate).fill(0, frames, out.data());
    return out;
}

}  // namespace tbx
