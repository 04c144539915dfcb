#pragma once
// The parts of the pattern-based styles: which style part a track plays, one
// candidate rhythm from its patterns, the scored choice among six, and the fit
// score of a note list against a loop.

#include "generator/rhythm.h"
#include "rules/style.h"

namespace tbx {

// The style part whose id is the track's id, else the first whose role is the
// track's role key, else null.
const Part* partFor(const Style& style, const Track& track);
// Every bar of every pattern hits every beat step of the style's bar.
bool partFourFloor(const Style& style, const Part& part);
// The rhythm of a style part: six scored candidates, one of the best three.
Rhythm patternPart(const Ctx& ctx, const Loop& loop, const Part& part, Rng& rng);
// One candidate rhythm (pattern name, notes) of a style part.
Rhythm candidate(const Part& part, const Loop& loop, Rng& rng);
// 0..1: how well `notes` fit `track`'s place in `loop`. stepMs is one step in ms.
double scorePart(const Ctx& ctx, const Loop& loop, const Track& track, const std::vector<Note>& notes,
                 double stepMs);

}  // namespace tbx
