#pragma once
// The note-shaping passes of one arrangement pass: energy, feel, groove,
// detail and per-part swing. Each changes the arranged loop R in place.
//
// Their draws decide what a saved loop sounds like. From rules version 5 a
// pass draws each hit's decisions from a stream of its own, keyed by the
// hit's step and nudge (and each step's from a stream keyed by the step), so
// moving one hit leaves the others' decisions alone; older loops draw from
// one stream per part and pass, in note order.

#include <cstdint>
#include <vector>

#include "model/loop.h"

namespace tbx {

// Fewer or more hits and softer or harder velocities for energy != 50.
// `before`, when given, receives every part's notes as they were before the
// pass, in part order: the lists the pass replaces are handed over, not
// copied.
void energyPass(const Loop& loop, Loop& arranged, std::vector<std::vector<Note>>* before = nullptr);
// Looser timing and velocity for feel > 0.
void feelPass(const Loop& loop, Loop& arranged);
// The 16-step timing and velocity template.
void groovePass(const Loop& loop, Loop& arranged);
// Hi-hat rolls, flams before the backbeat and ghost notes for detail > 0.
// `before` as for the energy.
void detailPass(const Loop& loop, Loop& arranged, std::vector<std::vector<Note>>* before = nullptr);
// Each part's own or held swing against the loop's.
void swingPass(const Loop& loop, Loop& arranged);

// The key a hit's own stream is derived with (XORed into the loop key): its
// step and the bits of its nudge as stored.
uint64_t noteKey(const Note& n);
// The key of a step's own stream.
uint64_t stepKey(int64_t step);

}  // namespace tbx
