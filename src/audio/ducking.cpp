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

float duckAt(double t, const double* keys, size_t count, double loopLen, double secondsPerUnit, int depth,
             double release) {
    if (!(secondsPerUnit > 0.0) || !(loopLen > 0.0) || count == 0 || depth <= 0 || !std::isfinite(t)) return 1.0f;
    const double pos = wrapInto(t, loopLen);
    const double* up = std::upper_bound(keys, keys + count, pos);
    // Before the first kick of the cycle the last kick of the previous one
    // is still recovering.
    const double prev = up == keys ? keys[count - 1] - loopLen : *(up - 1);
    const double e = std::max(0.0, pos - prev) * secondsPerUnit;
    double x = 0.0;
    if (e < kAttackSec) {
        x = e / kAttackSec;
    } else {
        double span = kReleaseSpan * release;
        if (!(span >= kMinSpanSec)) span = kMinSpanSec;
        x = dm::exp(-(e - kAttackSec) * 3.0 / span);
    }
    const double d = static_cast<double>(std::min(depth, 100)) / 100.0;
    return static_cast<float>(1.0 - d * kMaxDuck * std::min(x, 1.0));
}

std::vector<float> duckEnvelope(const Loop& loop, int rate, size_t frames) {
    std::vector<float> out(frames, 1.0f);
    if (rate <= 0 || loop.sidechain <= 0) return out;
    const double bpm = static_cast<double>(loop.bpm);
    const double loopLen =
        static_cast<double>(loop.bars) * static_cast<double>(loop.steps_per_bar) * 0.25 * 60.0 / bpm;
    if (!(loopLen > 0.0) || !std::isfinite(loopLen)) return out;
    std::vector<double> keys = kickTimesSec(loop);
    if (keys.empty()) return out;
    for (double& k : keys) k = wrapInto(k, loopLen);
    std::erase_if(keys, [](double k) { return !std::isfinite(k); });
    if (keys.empty()) return out;
    std::sort(keys.begin(), keys.end());
    const double release = 60.0 / bpm * 0.25;
    for (size_t i = 0; i < frames; ++i)
        out[i] = duckAt(static_cast<double>(i) / rate, keys.data(), keys.size(), loopLen, 1.0, loop.sidechain, release);
    return out;
}

}  // namespace tbx
