#pragma once
// The eleven fill kinds and their names: the key a loop stores for a bar's
// fill and a rulebook weighs, and the label the interface shows.

#include <cstdint>
#include <string>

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

}  // namespace tbx
