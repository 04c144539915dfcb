#pragma once
// The eleven fill kinds, what each needs to play, and the user's fill per bar.

#include <cstdint>
#include <map>
#include <string>

#include "model/loop.h"

namespace tbx {

enum class Fill : int32_t {
    SnareRoll,
    TomRun,
    CymbalSwell,
    KickDrop,
    HalfTime,
    Stutter,
    OpenHatLift,
    ClapFlam,
    ClapRun,
    PercRun,
    HatRoll,
};

inline constexpr int kFillCount = 11;

// Key and label of a kind; defined for the eleven kinds only (anything else
// gives the empty text).
const char* fillKey(Fill kind);
const char* fillLabel(Fill kind);

// Exact byte match on the eleven keys; "none" and "" are not kinds.
// `out` is untouched on false.
bool fillFromKey(const std::string& key, Fill& out);

// Whether the loop has the unmuted parts the kind needs; false outside 0..10.
bool fillPlayable(const Loop& loop, Fill kind);
// Empty when the kind plays, else the sentence the interface shows.
std::string fillMissing(const Loop& loop, Fill kind);

// The user's record for a bar, or null when the bar is left to the automatic
// choice.
const BarFill* barFill(const Loop& loop, int bar);

// Stores the user's fill for a bar (0..3): a fill key, "none" for an explicit
// no-fill, or "" to hand the bar back to the automatic choice. True when the
// loop changed. Leaves the fill edits alone.
bool setBarFillOnly(Loop& loop, int bar, const std::string& key, uint32_t seed);

struct Style;

// Fill key -> weight for rules version 3 and up: the style's own weights when
// it has any, else those of its genre family.
std::map<std::string, double> fillWeights(const Style* style);
// The weights of the style's genre family ("House" for a missing style); they
// name the first eight kinds only.
std::map<std::string, double> familyFillWeights(const Style* style);

}  // namespace tbx
