#pragma once
// The rhythms that wp2 dictates for certain banks: open and fast shakers and
// the special figures of seven banks.

#include <map>
#include <string>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/rhythm.h"

namespace tbx {

// True when wp2 supplies the track's rhythm, which is then in `out`; on false
// `out` must be ignored. Draws from `rng` only on paths that build a rhythm.
bool wp2Pattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng, Rhythm& out);

// The weighted choice of the wp2 rhythms and layers: keys in map order, one
// uniform draw; the empty text without a draw when no weight is positive.
std::string pickW(Rng& rng, const std::map<std::string, double>& weights);

// The figure of the track's special bank; an empty name and no notes when the
// group has none.
Rhythm special(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng);

// One of `lists` (written counting from 1) chosen by next() modulo their
// count, counted from 0; empty, without a draw, when there are no lists.
std::vector<int> rand1based(Rng& rng, const std::vector<std::vector<int>>& lists);

}  // namespace tbx
