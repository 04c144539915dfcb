#pragma once
// The eleven fill kinds, what each needs to play, and the user's fill per bar.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// How much a fill does; the rulebook's "subtle", "medium", "strong".
enum class FillSize : int32_t { Subtle, Medium, Strong };

// Where a fill stands: the end of the loop, or a place of the song form.
enum class FillSpot : int32_t { Loop, Phrase, IntroEnd, GrooveEnd, BreakEnd };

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

class Rng;

// The weight of each kind (index = kind) for a fill at `spot` of `loop`.
std::vector<double> fillOdds(const Loop& loop, const Style* style, FillSpot spot, int energy);
// Draws a kind; false, without a draw, when no kind has weight.
bool chooseFill(const Loop& loop, const Style* style, FillSpot spot, int energy, Rng& rng, Fill& out);
FillSize chooseFillSize(const Style* style, Rng& rng);
// Writes a fill into the bar that begins at `start`, sized by `intensity`
// (the loop's energy); the writer of the loop's rules version.
void applyFill(Loop& loop, Fill kind, int start, int intensity, Rng& rng);
// The fills of rules versions 1 and 2.
void applyFillLegacy(Loop& loop, Fill kind, int start, int intensity, Rng& rng);
// Stores the user's fill for a bar and drops the fill edits it replaces.
bool setBarFill(Loop& loop, int bar, const std::string& key, uint32_t seed);

}  // namespace tbx
