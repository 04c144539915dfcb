#pragma once
// The finishing pass of a new loop: clap and shaker roles, the ghost-clap
// part, pan, hat clashes, shaker thinning, the accent curve, ghost notes,
// humanising and the open-hat tail warnings. Safe to run twice.

#include <string>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

void finish(const Ctx& ctx, Loop& loop);
// Steps of the pass, callable on their own.
void clapRoles(const Ctx& ctx, Loop& loop);
void shakerRoles(const Ctx& ctx, Loop& loop);
// Small timing offsets for the un-nudged notes of the parts named `trackId`
// (every part when empty); notes that already have a nudge keep it.
void humanize(Loop& loop, const std::string& trackId);

}  // namespace tbx
