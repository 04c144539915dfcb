/*
 * Decides whether a loop has the parts a fill kind needs, words the reason when it does not, and
 * keeps the user's fill records per bar. fillMissing relies on fillPlayable, so its sentences have
 * to follow the same role lists. setBarFillOnly keeps bar_fills at one record per bar, in bar
 * order, which barFill reads back.
 */
#include "arrange/fill.h"

#include <algorithm>
#include <initializer_list>

namespace tbx {

namespace {

constexpr const char* kNoBackbeat = "No clap, snare or rim in this loop";

// One unmuted track with any of the roles is enough; kinds that need two parts call this twice.
bool hasUnmuted(const Loop& loop, std::initializer_list<Role> roles) {
    for (const Track& t : loop.tracks) {
        if (t.mute) continue;
        for (Role r : roles)
            if (t.role == r) return true;
    }
    return false;
}

}  // namespace

// The test is about parts only; whether the odds or the rules version allow the kind is settled in
// fillOdds.
bool fillPlayable(const Loop& loop, Fill kind) {
    switch (kind) {
        case Fill::SnareRoll:
        case Fill::HalfTime:
        case Fill::Stutter:
        case Fill::ClapFlam:
            return hasUnmuted(loop, {Role::Snare, Role::Clap, Role::Rim});
        case Fill::TomRun:
            return hasUnmuted(loop, {Role::Tom, Role::PercLow, Role::PercMid});
        case Fill::CymbalSwell:
            return hasUnmuted(loop, {Role::Crash, Role::Ride, Role::OpenHat});
        case Fill::KickDrop:
            return hasUnmuted(loop, {Role::Kick});
        case Fill::OpenHatLift:
            // Both calls must pass: a single list would accept an open hat alone.
            return hasUnmuted(loop, {Role::OpenHat}) && hasUnmuted(loop, {Role::ClosedHat, Role::Shaker});
        case Fill::ClapRun:
            return hasUnmuted(loop, {Role::Clap, Role::Snare, Role::Rim, Role::Snap});
        case Fill::PercRun:
            return hasUnmuted(loop, {Role::PercLow, Role::PercMid, Role::PercHigh});
        case Fill::HatRoll:
            return hasUnmuted(loop, {Role::ClosedHat, Role::Shaker});
    }
    return false;
}

// The default sentence serves the snare and clap kinds, ClapRun among them, although that kind
// also accepts a snap.
std::string fillMissing(const Loop& loop, Fill kind) {
    if (fillPlayable(loop, kind)) return {};
    switch (kind) {
        case Fill::TomRun: return "No toms or low percussion in this loop";
        case Fill::CymbalSwell: return "No crash, ride or open hat in this loop";
        case Fill::KickDrop: return "No kick in this loop";
        case Fill::OpenHatLift: return "Needs an open hat and a closed hat or shaker";
        case Fill::PercRun: return "No percussion in this loop";
        case Fill::HatRoll: return "No closed hat or shaker in this loop";
        default: return kNoBackbeat;
    }
}

const BarFill* barFill(const Loop& loop, int bar) {
    for (const BarFill& f : loop.bar_fills)
        if (f.bar == bar) return &f;
    return nullptr;
}

// Bad bars and unknown keys are turned away before anything changes.
bool setBarFillOnly(Loop& loop, int bar, const std::string& key, uint32_t seed) {
    if (bar < 0 || bar > 3) return false;
    const bool none = key == "none";
    if (!key.empty() && !none) {
        // Parsed only to check the key; the record stores the text.
        Fill kind;
        if (!fillFromKey(key, kind)) return false;
    }
    auto it = std::find_if(loop.bar_fills.begin(), loop.bar_fills.end(),
                           [bar](const BarFill& f) { return f.bar == bar; });
    if (key.empty()) {
        if (it == loop.bar_fills.end()) return false;
        loop.bar_fills.erase(it);
        return true;
    }
    // An explicit no-fill has nothing to draw, so its seed is stored as 0.
    const uint32_t stored = none ? 0u : seed;
    if (it == loop.bar_fills.end()) {
        loop.bar_fills.push_back(BarFill{bar, key, stored});
        std::stable_sort(loop.bar_fills.begin(), loop.bar_fills.end(),
                         [](const BarFill& a, const BarFill& b) { return a.bar < b.bar; });
        return true;
    }
    // For "none" the seed passed in is ignored: setting it again with seed 7 reports no change.
    if (it->type == key && (it->seed == seed || none)) return false;
    it->type = key;
    it->seed = stored;
    return true;
}

}  // namespace tbx
