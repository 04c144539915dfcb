#pragma once
// The automatic tempo of a style and the kit coherence pass of a new loop.

#include <cstdint>

#include "generator/ctx.h"
#include "model/loop.h"
#include "rules/style.h"

namespace tbx {

// A whole-number tempo in [20, 400] drawn around the style's centre.
float autoTempo(const Style& style, uint64_t seed);
// How well the loop's sounds hang together; higher is better, 0 without parts.
float kitScore(const Ctx& ctx, const Loop& loop);
// May swap parts' samples for others of their group; changes nothing else.
void kitCoherence(const Ctx& ctx, Loop& loop);

}  // namespace tbx
