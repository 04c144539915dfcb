/*
 * Turns fill kinds into texts and back through one table, in which the row number is the numeric
 * value of the kind.
 */
#include "model/fill_names.h"

namespace tbx {

namespace {

struct FillRow {
    const char* key;
    const char* label;
};

// Rows must keep the order of the enumerators: fillFromKey casts the row number to a Fill, so
// "kick_drop" in row 3 gives KickDrop.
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

// Guards the table index, since a cast can put any int32_t into a Fill.
bool validKind(Fill kind) {
    const int v = static_cast<int>(kind);
    return v >= 0 && v < kFillCount;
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

}  // namespace tbx
