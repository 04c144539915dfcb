#pragma once
// What every generated loop must satisfy, whatever the style, seed and
// library: the checks of the developer tool's sweep and of the tests. They
// stand with the arrangement because they check it too.

#include <string>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

// One line per broken rule; empty when the loop is sound. `ctx` is the
// context the loop was generated with.
std::vector<std::string> loopProblems(const Ctx& ctx, const Loop& loop);

// What every arranged loop must satisfy: no part B, linked bars 3-4, notes
// sorted and inside the arranged length, at most six notes a step per part,
// and the same arrangement again from the same loop. `arranged` is
// arrange(loop).
std::vector<std::string> arrangedProblems(const Loop& loop, const Loop& arranged);

// The style's rulebook makes a backbeat part certain in every loop (given a
// library that holds its sounds).
bool backbeatCertain(const Ctx& ctx);

}  // namespace tbx
