#pragma once
// What each fill kind needs to play, the user's fill per bar, and the choice
// and writing of fills.

#include <cstdint>
#include <string>
#include <vector>

#include "model/fill_names.h"
#include "model/loop.h"
#include "rules/fill_weights.h"

namespace tbx {

// How much a fill does; the rulebook's "subtle", "medium", "strong".
enum class FillSize : int32_t { Subtle, Medium, Strong };

// Where a fill stands: the end of the loop, or a place of the song form.
enum class FillSpot : int32_t { Loop, Phrase, IntroEnd, GrooveEnd, BreakEnd };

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
