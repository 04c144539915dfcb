#include "arrange/fill.h"

#include <algorithm>
#include <initializer_list>

#include "rules/style.h"

namespace tbx {

namespace {

struct FillRow {
    const char* key;
    const char* label;
};

constexpr FillRow kFillRows[kFillCount] = {
    {"snare_roll", "Snare roll"},
    {"tom_run", "Tom run"},
    {"cymbal_swell", "Cymbal swell"},
    {"kick_drop", "Kick drop"},
    {"half_time", "Half-time bar"},
    {"stutter", "Stutter"},
    {"open_hat_lift", "Open-hat lift"},
    {"clap_flam", "Clap flams"},
    {"clap_run", "Clap run"},
    {"perc_run", "Perc run"},
    {"hat_roll", "Hat roll"},
};

constexpr const char* kNoBackbeat = "No clap, snare or rim in this loop";

bool validKind(Fill kind) {
    const int v = static_cast<int>(kind);
    return v >= 0 && v < kFillCount;
}

bool hasUnmuted(const Loop& loop, std::initializer_list<Role> roles) {
    for (const Track& t : loop.tracks) {
        if (t.mute) continue;
        for (Role r : roles)
            if (t.role == r) return true;
    }
    return false;
}

}  // namespace

const char* fillKey(Fill kind) { return validKind(kind) ? kFillRows[static_cast<int>(kind)].key : ""; }

const char* fillLabel(Fill kind) { return validKind(kind) ? kFillRows[static_cast<int>(kind)].label : ""; }

bool fillFromKey(const std::string& key, Fill& out) {
    for (int i = 0; i < kFillCount; ++i) {
        if (key == kFillRows[i].key) {
            out = static_cast<Fill>(i);
            return true;
        }
    }
    return false;
}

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

bool setBarFillOnly(Loop& loop, int bar, const std::string& key, uint32_t seed) {
    if (bar < 0 || bar > 3) return false;
    const bool none = key == "none";
    if (!key.empty() && !none) {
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
    const uint32_t stored = none ? 0u : seed;
    if (it == loop.bar_fills.end()) {
        loop.bar_fills.push_back(BarFill{bar, key, stored});
        std::stable_sort(loop.bar_fills.begin(), loop.bar_fills.end(),
                         [](const BarFill& a, const BarFill& b) { return a.bar < b.bar; });
        return true;
    }
    if (it->type == key && (it->seed == seed || none)) return false;
    it->type = key;
    it->seed = stored;
    return true;
}

namespace {

// Weights of snare_roll, tom_run, cymbal_swell, kick_drop, half_time, stutter,
// open_hat_lift and clap_flam for one genre family.
struct FamilyRow {
    const char* groups[4];
    double w[8];
};

constexpr FamilyRow kFamilyRows[] = {
    {{"Techno"}, {12, 14, 16, 22, 6, 14, 12, 4}},
    {{"Trance", "Hard Dance"}, {30, 8, 22, 16, 4, 10, 8, 2}},
    {{"Breaks & Bass"}, {22, 10, 8, 12, 18, 22, 4, 4}},
    {{"Hip-hop & Trap"}, {10, 8, 6, 26, 14, 22, 6, 8}},
    {{"Latin & Caribbean", "Africa", "Arabic & Turkish", "South Asia"}, {12, 30, 6, 14, 4, 6, 10, 18}},
    {{"Pop & Rock", "Disco & Funk", "Downtempo & Jazz"}, {26, 32, 14, 6, 8, 4, 6, 4}},
};
constexpr double kOtherFamily[8] = {24, 10, 12, 18, 4, 8, 16, 8};

}  // namespace

std::map<std::string, double> familyFillWeights(const Style* style) {
    const std::string group = style != nullptr ? style->group : "House";
    const double* w = kOtherFamily;
    for (const FamilyRow& row : kFamilyRows)
        for (const char* g : row.groups)
            if (g != nullptr && group == g) w = row.w;
    std::map<std::string, double> out;
    for (int k = 0; k < 8; ++k) out[kFillRows[k].key] = w[k];
    return out;
}

std::map<std::string, double> fillWeights(const Style* style) {
    if (style != nullptr && !style->fill_weights.empty()) return style->fill_weights;
    return familyFillWeights(style);
}

}  // namespace tbx
