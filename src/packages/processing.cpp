// Per-part ducking settings (wp5, and p27's duck-length shape). The draws of a
// part come from its own stream, so redrawing one part never moves another.
#include "packages/processing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "library/catalog.h"
#include "packages/proc_gain.h"
#include "packages/tri.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Curve weights (tight, smooth, pump) by the shortest distance between keys.
struct CurveRow {
    double tight;
    double smooth;
    double pump;
};
constexpr CurveRow kShort{0.6, 0.3, 0.1};
constexpr CurveRow kMedium{0.25, 0.5, 0.25};
constexpr CurveRow kFree{0.1, 0.3, 0.6};

const CurveRow& rowFor(double gap) {
    if (gap < 0.75) return kShort;
    if (gap < 1.5) return kMedium;
    return kFree;
}

// Where a curve preset has fully recovered, as a fraction of the duck length.
double recoveredAt(int curve) {
    int n = 0;
    return static_cast<double>(wp5CurvePoints(curve, n)[3].x);
}

double toHundredths(double x) { return std::round(x * 100.0) / 100.0; }

// Shortest distance between consecutive kicks, the last one followed by the
// first of the next cycle.
double kickGap(const std::vector<double>& kicks, double length) {
    if (kicks.empty()) return 1.0;
    double gap = length;
    if (kicks.size() < 2) return gap;
    for (size_t i = 0; i < kicks.size(); ++i) {
        const double next = i + 1 < kicks.size() ? kicks[i + 1] : kicks[0] + length;
        const double d = next - kicks[i];
        if (d > 0.000001 && d < gap) gap = d;
    }
    return gap;
}

// Key times of a part keyed by `mode`, without phase.
std::vector<double> beatKeys(int mode, const Loop& loop, double length) {
    Proc keyed;
    keyed.mode = mode;
    return procKeys(keyed, kickBeatsOf(loop), length);
}

// The shortest time from a hit of the part back to the key before it, among
// hits more than a sixteenth of a beat behind their key.
double closestBehindKey(const Loop& loop, const Track& track, const std::vector<double>& keys, double length) {
    double best = 1000000000.0;
    bool any = false;
    if (keys.empty()) return best;
    for (const Note& n : track.notes) {
        const double t = hitBeat(loop, n, length);
        double key = keys.back() - length;
        for (double k : keys) {
            if (k <= t + 0.000000001) key = k;
            else break;
        }
        const double d = t - key;
        if (d > 0.0625 && (!any || d < best)) {
            best = d;
            any = true;
        }
    }
    return any ? best + 0.000000001 : best;
}

}  // namespace

std::string procRoleKey(const Loop& loop, const Track& track, int shakerKind) {
    switch (track.role) {
        case Role::Snare:
        case Role::Rim:
        case Role::Snap:
            return isBackbeat(loop, track) ? std::string() : std::string("non_backbeat_snare");
        case Role::ClosedHat: return "closed_hat";
        case Role::OpenHat: return "open_hat";
        case Role::Shaker: return shakerKind == 2 ? "shaker_open" : "shaker_fast";
        case Role::Ride: return "ride";
        case Role::Crash: return "crash";
        case Role::PercLow: return "perc_low";
        case Role::PercMid: return "perc_mid";
        case Role::PercHigh: return "perc_high";
        case Role::Tom: return "tom";
        default: return {};
    }
}

Proc wp5DrawProc(const Ctx& ctx, const Loop& loop, const Track& track, uint64_t seed) {
    if (!wp5On(ctx)) return track.processing;
    int shakerKind = 0;
    if (ctx.catalog != nullptr) {
        const int32_t i = ctx.catalog->byId(track.sample);
        if (i >= 0) shakerKind = ctx.catalog->samples()[static_cast<size_t>(i)].shaker;
    }
    const std::string key = procRoleKey(loop, track, shakerKind);
    const Wp5Style& w = ctx.style->wp5;
    if (w.mode == "off" || key.empty()) return Proc{};
    const auto entry = w.roles.find(key);
    if (entry == w.roles.end()) return Proc{};
    const Wp5Role& role = entry->second;

    Rng rng = Rng::sub(seed, track.id + ":wp5:proc");
    const double u1 = rng.uniform();
    const double amount = tri(rng, role.min, role.max);
    const double release = tri(rng, w.release[0], w.release[1]);
    const double u4 = rng.uniform();

    const double length = loopBeats(loop);
    const bool kickKeyed = w.mode == "kick" || (w.mode == "auto" && !wp2FourFloorKick(loop));
    const int mode = kickKeyed ? 1 : 0;
    const double gap = kickKeyed ? kickGap(kickBeatsOf(loop), length) : 1.0;

    const CurveRow& row = rowFor(gap);
    int curve = 2;
    if (u4 < row.tight) curve = 0;
    else if (u4 < row.tight + row.smooth) curve = 1;

    const double x = std::min(0.9 * gap, release);
    const bool p27 = loop.rules_version >= 8 && ctx.rules->p27.loaded && ctx.style->p27.present;
    const double duckMin = static_cast<double>(kDuckMin), duckMax = static_cast<double>(kDuckMax);
    double y = 0.0;
    int shape = 0;
    if (p27) {
        y = x < duckMin ? 0.17 : toHundredths(std::min(x, duckMax));
        y = std::max(std::min(y, duckMax), duckMin);
        shape = 1;
    } else {
        y = x < static_cast<double>(kReleaseMin) ? 0.1 : toHundredths(std::min(x, 1.0));
        // A curve that is still recovering when the part's next hit plays
        // would swallow the hit: fall back to a shorter curve.
        if (!track.notes.empty() && (curve == 1 || curve == 2)) {
            const double minGap = closestBehindKey(loop, track, beatKeys(mode, loop, length), length);
            if (recoveredAt(curve) * y > minGap) {
                if (curve == 2 && recoveredAt(1) * y <= minGap) curve = 1;
                else curve = 0;
            }
        }
    }

    Proc p;
    p.on = role.pct > u1 * 100.0;
    p.mode = mode;
    p.amount = static_cast<float>(std::round(amount));
    p.curve = curve;
    p.phase = 0.0f;
    p.release = static_cast<float>(y);
    p.lock = false;
    p.user = false;
    p.shape = shape;
    p.pair = false;
    return p;
}

Proc wp5DrawPairProc(const Ctx& ctx, const Loop& loop, const Track& track) {
    const Track* parent = track.parent.empty() ? nullptr : loop.track(track.parent);
    const bool hatParent = parent != nullptr && parent->role == Role::ClosedHat;

    Proc p;
    p.curve = 1;
    p.release = kDuckMin;
    if (hatParent) {
        const Proc drawn = wp5DrawProc(ctx, loop, *parent, loop.key());
        const bool hatEntry = ctx.style != nullptr && ctx.style->wp5.roles.count("closed_hat") != 0;
        if (drawn.shape == 1 && drawn.release > 0 && hatEntry) p = drawn;
    }

    const auto bounds = ctx.rules != nullptr ? ctx.rules->p27.fr_amount : P27Global{}.fr_amount;
    const int64_t lo = static_cast<int64_t>(std::round(bounds[0]));
    const int64_t hi = static_cast<int64_t>(std::round(bounds[1]));
    const uint64_t r = Rng::salted(loop.key(), 0xEB9EEA3C293903C0ull).next();
    const uint64_t span = static_cast<uint64_t>(std::max<int64_t>(hi - lo, 0)) + 1;
    p.on = true;
    p.amount = static_cast<float>(lo + static_cast<int64_t>(r % span));
    p.shape = 1;
    p.phase = 0.0f;
    p.lock = false;
    p.user = false;
    p.pair = hatParent && track.rev_fwd_ms > 0;
    return p;
}

void wp5KeepMode(Loop& dst, const Loop& src) {
    // A loop in global mode that never had a pump amount nor per-part rules
    // says nothing about the mode; keep the new loop's.
    if (src.processing == 1 || (src.processing == 0 && (src.sidechain >= 1 || src.rules_version >= 6)))
        dst.processing = src.processing;
    dst.processing_scale = src.processing_scale;
}

bool procActive(const Loop& loop, const Track& track) {
    return loop.processing == 1 && track.processing.on && track.role != Role::Kick && procDepth(loop, track) > 0;
}

float procDepth(const Loop& loop, const Track& track) {
    const float scale = static_cast<float>(std::clamp(loop.processing_scale, 0, 100));
    const float amount = track.processing.amount;
    // A damaged (not-a-number) amount counts as no processing.
    const float a = amount >= 0.0f ? std::min(amount, 100.0f) / 100.0f : 0.0f;
    return scale * a / 100.0f;
}

}  // namespace tbx
