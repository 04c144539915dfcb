#pragma once
// Variations: a whole new loop from a new seed that keeps what the user
// locked (the rhythm of rhythm-locked parts, the sound of sound-locked ones),
// a measure of how far two loops are apart as patterns, and a choice of
// candidate seeds whose variations differ enough.

#include <cstdint>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx::ops {

// The variation of `previous` for `seed`, at the previous loop's tempo. A pure
// function of its arguments.
Loop regenerateAllUnlocked(const Ctx& ctx, const Loop& previous, uint64_t seed);

// 0 (same steps and sounds in every part) to 1 (no part in common).
double patternDistance(const Loop& a, const Loop& b);

// Exactly `count` seeds (clamped to 0..16): first those whose variations are at
// least minDist from the current loop and from every seed accepted before,
// in the order of acceptance, then the most distant of the rest.
std::vector<uint64_t> distinctSeeds(const Ctx& ctx, const Loop& current, uint64_t base, int count, double minDist,
                                    int maxTries);

}  // namespace tbx::ops
