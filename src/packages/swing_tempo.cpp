// Swing of a new loop (wp6, p27's per-style override), the master effect's
// defaults, and the tempo modes: a small state machine over "bpm_auto",
// "bpm_lock", "bpm_host" and "bpm_local" that the controller drives.
#include "packages/swing_tempo.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "generator/gates.h"
#include "generator/rng.h"
#include "generator/tempo_kit.h"
#include "packages/tri.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Settles the swing and master effect values of a new loop, and moves loops between following the
// host, locked, automatic and manual tempo. wp6Finish must run before wp6HoldSwing, which compares
// each held ratio with the loop's final swing_ratio. The tempo functions share bpm and the mode
// flags; bpm_local keeps the tempo to return to while the host is followed. Host and manual tempos
// are kept within these two bounds.
constexpr double kMinBpm = 20.0;
constexpr double kMaxBpm = 400.0;

// A swing ratio from a [chance %, min %, max %] triple.
float drawSwing(const std::array<double, 3>& triple, uint64_t key) {
    // 0.5 is straight time. With {40, 54, 62}, u1 = 0.25 passes the chance (40 > 25), and a
    // triangular value of 0.5 gives 58, so 0.58; u1 = 0.5 fails and stays straight. Results under
    // 50 become straight and those over 75 are cut to 0.75.
    const double chance = triple[0], lo = triple[1], hi = triple[2];
    if (chance <= 0) return 0.5f;
    Rng rng = Rng::salted(key, 0x0DEB9E4E4B3355FCull);
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    if (chance <= u1 * 100.0) return 0.5f;
    const double v = lo + (hi - lo) * triangular(u2);
    if (v < 50.0) return 0.5f;
    return static_cast<float>(std::min(v, 75.0) / 100.0);
}

// A tempo the loop can hold; a value that is not a number falls to the
// lowest tempo rather than into the loop.
float clampBpm(double bpm) {
    // std::clamp would hand a NaN straight back, since every comparison with it is false.
    // Infinities need no such test and end at a bound.
    if (std::isnan(bpm)) return static_cast<float>(kMinBpm);
    return static_cast<float>(std::clamp(bpm, kMinBpm, kMaxBpm));
}

}  // namespace

float wp6DrawSwing(const Style& style, uint64_t key) { return drawSwing(style.wp6.swing, key); }

float p27DrawSwing(const Ctx& ctx, uint64_t key) {
    if (ctx.style == nullptr) return 0.5f;
    // The override replaces the whole wp6 triple, so one with chance 0 makes the style straight
    // even where wp6 would swing.
    if (ctx.style->p27.has_swing_override) return drawSwing(ctx.style->p27.swing_override, key);
    return wp6DrawSwing(*ctx.style, key);
}

void wp6Finish(const Ctx& ctx, Loop& loop, const Loop* prev) {
    const bool applies = loop.rules_version >= 7 && wp6On(ctx);
    // A set lock implies that prev exists, which is why the locked branch below reads prev without
    // a null test.
    loop.swing_lock = prev != nullptr && prev->swing_lock;
    loop.zorva_algo = 1;
    if (!applies) {
        // Without wp6 the previous loop's values carry over. With no previous loop, swing_ratio
        // stays as it came in.
        if (prev != nullptr) {
            loop.swing_ratio = prev->swing_ratio;
            loop.zorva_amount = prev->zorva_amount;
            loop.zorva_on = prev->zorva_on;
        } else {
            loop.zorva_amount = 0;
            loop.zorva_on = false;
        }
        return;
    }

    const uint64_t key = loop.key();
    if (loop.swing_lock) loop.swing_ratio = prev->swing_ratio;
    else if (loop.rules_version >= 8 && p27On(ctx)) loop.swing_ratio = p27DrawSwing(ctx, key);
    else loop.swing_ratio = wp6DrawSwing(*ctx.style, key);

    loop.zorva_amount = ctx.rules->wp6.zorva_new_pct;
    loop.zorva_on = true;
    // This needs only loaded p27 rules, while the swing choice above asks p27On. It overwrites the
    // wp6 amount set just before, so it has to come second.
    if (loop.rules_version >= 8 && ctx.rules->p27.loaded) {
        const P27Global& p = ctx.rules->p27;
        loop.zorva_algo = p.zorva_algo;
        loop.zorva_amount = p.zorva_new_pct;
        // A user who switched the effect off keeps it off; one who only
        // never turned it up gets the new default.
        loop.zorva_on = prev != nullptr ? (prev->zorva_on || prev->zorva_amount <= 0) : p.zorva_new_on;
    }
}

void wp6HoldSwing(Loop& loop, const Loop& prev) {
    for (Track& t : loop.tracks) {
        t.swing_held = 0.0f;
        if (!t.lock_midi) continue;
        const Track* p = prev.track(t.id);
        if (p == nullptr || !p->lock_midi) continue;
        // A ratio already held wins over the previous loop's own, so a track locked through
        // several loops keeps its first one. From 0.58 to a loop at 0.54 it holds 0.58, and still
        // does in a next loop at 0.50. Where the loop's ratio equals it, 0 is stored, meaning
        // nothing is held.
        const float held = p->swing_held >= 0.5f ? p->swing_held : prev.swing_ratio;
        t.swing_held = held == loop.swing_ratio ? 0.0f : held;
    }
}

int tempoMode(const Loop& loop) {
    // The flags can overlap, so order decides: host outranks lock, and lock outranks auto.
    if (loop.bpm_host) return 3;
    if (loop.bpm_lock) return 2;
    return loop.bpm_auto ? 0 : 1;
}

float hostTempoValue(double bpm) { return clampBpm(bpm); }

void tempoForNext(const Loop& src, Loop& dst, const Style& style, uint64_t seed, double hostBpm) {
    dst.bpm_host = src.bpm_host;
    dst.bpm_local = src.bpm_local;
    dst.bpm_lock = src.bpm_lock;
    dst.bpm_auto = src.bpm_auto;
    if (src.bpm_host) {
        // Without a usable host tempo the previous one stays. bpm_local was copied above, so
        // leaving host mode from the new loop can still restore it.
        dst.bpm = hostBpm > 0 ? clampBpm(hostBpm) : src.bpm;
        if (!src.bpm_lock) dst.bpm_auto = true;
    } else if (src.bpm_lock) {
        dst.bpm = src.bpm;
        dst.bpm_auto = false;
    } else {
        dst.bpm = autoTempo(style, seed);
        dst.bpm_auto = true;
    }
}

void tempoSetManual(Loop& loop, float bpm) {
    if (!std::isfinite(bpm)) return;
    // Rounds to tenths: 123.456 becomes 1235, then 123.5.
    const float tenths = std::round(bpm * 10.0f);
    loop.bpm = std::clamp(tenths / 10.0f, static_cast<float>(kMinBpm), static_cast<float>(kMaxBpm));
    loop.bpm_auto = false;
    if (loop.bpm_host) {
        loop.bpm_host = false;
        // The tempo just entered stands, so the one saved on entering host mode is dropped.
        loop.bpm_local = 0.0f;
    }
}

void tempoSetAuto(Loop& loop, bool on, const Style* style, uint64_t seed) {
    if (!on) {
        loop.bpm_auto = false;
        return;
    }
    loop.bpm_auto = true;
    loop.bpm_lock = false;
    // While the host is followed only the flags change, and the tempo stays the host's.
    if (style != nullptr && !loop.bpm_host) loop.bpm = autoTempo(*style, seed);
}

void tempoSetLock(Loop& loop, bool on) {
    loop.bpm_lock = on;
    // Lock and auto exclude each other here. Unlocking does not bring auto back, so the loop is
    // then manual unless it follows the host.
    if (on) loop.bpm_auto = false;
}

void tempoSetHost(Loop& loop, bool on, double hostBpm) {
    if (on) {
        // The negated test also turns away NaN. Returning when already following keeps bpm_local
        // from being overwritten with the host's tempo.
        if (!(hostBpm > 0) || loop.bpm_host) return;
        loop.bpm_local = loop.bpm;
        loop.bpm_host = true;
        loop.bpm = clampBpm(hostBpm);
        return;
    }
    if (!loop.bpm_host) return;
    // A saved tempo outside the range, such as the cleared 0, is ignored and the last host tempo
    // stays.
    if (loop.bpm_local >= kMinBpm && loop.bpm_local <= kMaxBpm) loop.bpm = loop.bpm_local;
    loop.bpm_host = false;
    loop.bpm_local = 0.0f;
}

bool tempoFollowHost(Loop& loop, double hostBpm) {
    if (!(hostBpm > 0) || !loop.bpm_host) return false;
    // Clamping comes before the comparison, so a host at 500 reports a change to 400 once and not
    // on each later call.
    const float bpm = clampBpm(hostBpm);
    if (bpm == loop.bpm) return false;
    loop.bpm = bpm;
    return true;
}

}  // namespace tbx
