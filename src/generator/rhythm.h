#pragma once
// The rhythm of one part: the rhythm makers of the role-based styles, the
// percussion rhythms, and the small operations every rhythm uses.

#include <string>
#include <utility>
#include <vector>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx {

// What every rhythm maker returns: the rhythm name (stored as the part's
// "rhythm") and the notes (its "notes").
using Rhythm = std::pair<std::string, std::vector<Note>>;

// One hit of a one-bar hit list or bar pattern: (step within the bar, velocity).
using Hit = std::pair<int, int>;
using HitList = std::vector<Hit>;

// The rhythm of `track` (role, id, group; for the reverse roles also its
// current rhythm and notes) in `loop`, which is read, never changed. Every
// draw comes from `rng`, in the documented order.
Rhythm makePattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng);

// One velocity draw: centre +- spread, rounded half away from zero, 1..127.
int vel(double centre, Rng& rng, double spread);
// A one-bar hit list as two bars of 16 steps; swing flag on odd steps when
// `swingOdd`. No draws.
std::vector<Note> bothBars(const HitList& hits, bool swingOdd);
// The variation of bar 2 (steps 16..31).
void varyBar2(std::vector<Note>& notes, Rng& rng, double pct, const std::vector<int>& steps, int velocity);
// Stable sort by step; of several notes on one step only the first stays.
void sortDedup(std::vector<Note>& notes);

// Whether the part carries the loop's backbeat.
bool isBackbeat(const Loop& loop, const Track& track);
// The loop's main backbeat part, or null.
const Track* mainBackbeat(const Loop& loop);

// Hits per bar a part of this role and group should play: (lo, hi).
std::pair<int, int> hitRange(const Track& track);

// The percussion rhythm of a perc_low, perc_mid, perc_high or tom part.
Rhythm percPattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng);
// A varied copy of a bar pattern (steps 0..15).
HitList mutate(const HitList& pattern, Rng& rng, Role role, int lo, int hi);

}  // namespace tbx
