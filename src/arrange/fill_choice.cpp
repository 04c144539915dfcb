// Choosing a fill: the odds of each kind for a loop and a place, the size, the
// writer of the loop's rules version, and the user's fill per bar. The odds
// and the draws decide which fill a saved loop plays: the order of the
// factors, the kinds' order and the exits without a draw must not move.

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/fill.h"
#include "arrange/fill_write.h"
#include "generator/bank_rules.h"
#include "generator/rng.h"
#include "rules/style.h"

namespace tbx {

namespace {

bool hasUnmutedRole(const Loop& loop, std::initializer_list<Role> roles) {
    for (const Track& t : loop.tracks)
        if (!t.mute && std::find(roles.begin(), roles.end(), t.role) != roles.end()) return true;
    return false;
}

// The track a roll of this kind would land on: the first track of the first
// role in the list that has any, muted or not (a muted snare still decides,
// so unmuting it later cannot bring a forbidden roll back).
const Track* rollTrack(const Loop& loop, std::initializer_list<Role> roles) {
    for (Role r : roles)
        for (const Track& t : loop.tracks)
            if (t.role == r) return &t;
    return nullptr;
}

// Rules versions 1 and 2 kept their own table; a style that only carries the
// newer weights (and no sizes) is the one case where those served old loops.
std::map<std::string, double> weightsFor(const Style* style, int version) {
    if (version >= 3) return fillWeights(style);
    if (style == nullptr) return familyFillWeights(nullptr);
    if (!style->fill_weights_legacy.empty()) return style->fill_weights_legacy;
    if (style->fill_weights.empty() || !style->fill_intensity.empty()) return familyFillWeights(style);
    return style->fill_weights;
}

double spotFactor(FillSpot spot, Fill kind) {
    switch (spot) {
        case FillSpot::Loop: return 1.0;
        case FillSpot::Phrase: return kind == Fill::HalfTime ? 0.6 : 1.0;
        case FillSpot::IntroEnd:
            if (kind == Fill::CymbalSwell || kind == Fill::OpenHatLift) return 2.0;
            return kind == Fill::HalfTime ? 0.0 : 1.0;
        case FillSpot::GrooveEnd:
            if (kind == Fill::HalfTime || kind == Fill::CymbalSwell || kind == Fill::KickDrop) return 2.5;
            return kind == Fill::Stutter ? 0.5 : 1.0;
        case FillSpot::BreakEnd:
            if (kind == Fill::SnareRoll || kind == Fill::CymbalSwell || kind == Fill::OpenHatLift) return 2.0;
            return kind == Fill::KickDrop || kind == Fill::HalfTime ? 0.0 : 1.0;
    }
    return 1.0;
}

}  // namespace

std::vector<double> fillOdds(const Loop& loop, const Style* style, FillSpot spot, int energy) {
    const int v = loop.rules_version;
    const std::map<std::string, double> weights = weightsFor(style, v);
    const double f = (std::clamp(energy, 0, 100) - 50) / 50.0;
    const double up = 1.0 + 0.6 * f;
    const double down = 1.0 - 0.5 * f;
    const bool ridesOrOpen = hasUnmutedRole(loop, {Role::Ride, Role::OpenHat});

    std::vector<double> odds(kFillCount, 0.0);
    for (int k = 0; k < kFillCount; ++k) {
        const Fill kind = static_cast<Fill>(k);
        const auto it = weights.find(fillKey(kind));
        double w = it != weights.end() ? it->second : 0.0;
        if (k >= static_cast<int>(Fill::ClapRun) && v <= 2) w = 0.0;
        if (!fillPlayable(loop, kind)) w = 0.0;
        if (v >= 4 && (kind == Fill::SnareRoll || kind == Fill::Stutter || kind == Fill::ClapRun)) {
            const Track* t = kind == Fill::ClapRun ? rollTrack(loop, {Role::Clap, Role::Snare, Role::Rim, Role::Snap})
                                                   : rollTrack(loop, {Role::Snare, Role::Clap, Role::Rim});
            if (t != nullptr && wp2NoRollTrack(*t)) w = 0.0;
        }
        // A crash alone would swell on the crash the phrase accents own.
        if (v >= 5 && kind == Fill::CymbalSwell && !ridesOrOpen) w = 0.0;
        switch (kind) {
            case Fill::SnareRoll:
            case Fill::TomRun:
            case Fill::Stutter:
            case Fill::ClapRun:
            case Fill::HatRoll: w *= up; break;
            case Fill::KickDrop:
            case Fill::HalfTime:
            case Fill::OpenHatLift: w *= down; break;
            default: break;
        }
        w *= spotFactor(spot, kind);
        odds[static_cast<size_t>(k)] = std::max(w, 0.0);
    }
    return odds;
}

bool chooseFill(const Loop& loop, const Style* style, FillSpot spot, int energy, Rng& rng, Fill& out) {
    const int k = rng.weighted(fillOdds(loop, style, spot, energy));
    if (k < 0) return false;
    out = static_cast<Fill>(k);
    return true;
}

FillSize chooseFillSize(const Style* style, Rng& rng) {
    double w[3] = {35.0, 55.0, 10.0};
    if (style != nullptr && !style->fill_intensity.empty()) {
        const char* keys[3] = {"subtle", "medium", "strong"};
        for (int i = 0; i < 3; ++i) {
            const auto it = style->fill_intensity.find(keys[i]);
            w[i] = it != style->fill_intensity.end() ? it->second : 0.0;
        }
    }
    double sum = 0.0;
    for (double x : w)
        if (x > 0.0) sum += x;
    if (!(sum > 0.0)) return FillSize::Subtle;
    double t = rng.uniform() * sum;
    if (w[0] > 0.0) {
        if (t < w[0]) return FillSize::Subtle;
        t -= w[0];
    }
    if (w[1] > 0.0) {
        if (t < w[1]) return FillSize::Medium;
        t -= w[1];
    }
    // What rounding leaves over goes to the largest size that can be drawn.
    if (w[2] > 0.0) return FillSize::Strong;
    return w[1] > 0.0 ? FillSize::Medium : FillSize::Subtle;
}

void applyFill(Loop& loop, Fill kind, int start, int intensity, Rng& rng) {
    if (loop.rules_version < 3) {
        applyFillLegacy(loop, kind, start, intensity, rng);
        return;
    }
    const FillSize size = intensity <= 34 ? FillSize::Subtle : intensity <= 69 ? FillSize::Medium : FillSize::Strong;
    applyFillV3(loop, kind, start, size, rng, false);
}

bool setBarFill(Loop& loop, int bar, const std::string& key, uint32_t seed) {
    // The edits belong to the hits of the bar's old fill; only cells that no
    // fill touches, before or after, keep theirs.
    const bool edits = !loop.fill_edits.empty();
    ArrangeInfo before;
    if (edits) arrange(loop, &before);
    const bool changed = setBarFillOnly(loop, bar, key, seed);
    if (!changed || !edits) return changed;
    ArrangeInfo after;
    arrange(loop, &after);

    const int spb = std::max(loop.steps_per_bar, 1);
    const auto replaced = [&](const FillEdit& e) {
        if (e.step / spb != bar) return false;
        const FillCell* b = before.find(e.track, e.step);
        const FillCell* a = after.find(e.track, e.step);
        const bool keep = b != nullptr && a != nullptr && (b->flags & kCellFill) == 0 && (a->flags & kCellFill) == 0;
        return !keep;
    };
    loop.fill_edits.erase(std::remove_if(loop.fill_edits.begin(), loop.fill_edits.end(), replaced),
                          loop.fill_edits.end());
    return true;
}

}  // namespace tbx
