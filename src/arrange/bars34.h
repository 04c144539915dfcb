#pragma once
// Bars 3-4 of a four-bar loop: either they follow bars 1-2 (the pattern
// repeated, with a small variation in its last repetition) or, in an unlinked
// loop, each part plays a part B of its own. A part's part B is `owns_b`
// together with `notes_b`, `notes_a0` (its pattern when part B was made) and
// `gen_b` (its `midi_gen` then); the four are set and cleared together
// (dropPartB, beside the part in model/loop.h, clears them).

#include <string>
#include <vector>

#include "model/loop.h"

namespace tbx {

// First step of bar 3 when the loop can hold a part B (four bars long, a
// pattern of 1 or 2 bars, at most 32 steps per bar), else 0.
int bars34Half(const Loop& loop);
// Bars 3-4 follow bars 1-2 ("bars34" is not 1).
bool bars34Linked(const Loop& loop);
// A part with its own cycle length shorter than four bars: it never holds a
// part B.
bool ownCycle(const Loop& loop, const Track& track);
bool partOwnsB(const Loop& loop, const Track& track);

// The pattern repeated `reps` times, the last repetition varied for hats,
// shakers, rides, percussion and toms whose rhythm is not locked, and (rules
// version 6 and up) the second half of a reverse clap or hat thinned by its
// phrase code; sorted by step.
std::vector<Note> repeated(const Loop& loop, const Track& track, int reps);
// What the part plays in bars 3-4 when they follow bars 1-2, rebased to step
// 0; empty when the loop cannot hold a part B.
std::vector<Note> followedBars34(const Loop& loop, const Track& track);

// Gives every part a part B equal to what it played in bars 3-4 and sets
// "bars34" to 1; false, changing nothing, on a loop that cannot hold one or is
// already unlinked.
bool unlinkBars34(Loop& loop);
// Gives one part of an unlinked loop back its own part B.
bool freezePartB(Loop& loop, const std::string& id);
// Bars 3-4 follow bars 1-2 again: drops every part B and the fill edits of
// bars 3-4. True when anything changed.
bool linkBars34(Loop& loop);
// Makes every part's part B a plain copy of bars 1-2. True when anything
// changed.
bool copyBars12To34(Loop& loop);

// What an edit of an arranged step changes: a step of the part B or a step
// of the pattern.
struct StepTarget {
    bool partB = false;
    int step = 0;
};
StepTarget stepTarget(const Loop& loop, const Track& track, int step, bool force);

// The stored note that the arranged step plays, or null.
const Note* sourceNote(const Loop& loop, const std::string& id, int step);
Note* sourceNote(Loop& loop, const std::string& id, int step);

// A copy of every part's pattern, in part order, into `into`, whose lists
// keep their room for the next copy.
void snapNotes(const Loop& loop, std::vector<std::vector<Note>>& into);
// The step wrapped into the pattern; negative steps wrap to its end.
int patternStep(const Loop& loop, int step);
// The arranged loop's length in steps (the pattern repeated over
// "length_bars" when it fits).
int arrangedLength(const Loop& loop);
// The step of the track's stored notes that arranged step `step` plays: the
// step within its own cycle for a part with one, else the pattern step.
int storedStep(const Loop& loop, const Track& track, int step);

}  // namespace tbx
