#pragma once
// Writing a fill (rules version 3 and up): the eleven kinds, their spans,
// rolls, stutters, lifts, flams and runs.

#include "arrange/fill.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx {

// Writes the fill into the bar of `loop` that begins at `start`. `chosen`:
// the user chose this fill (a bar fill), rather than the arrangement.
void applyFillV3(Loop& loop, Fill kind, int start, FillSize size, Rng& rng, bool chosen);

}  // namespace tbx
