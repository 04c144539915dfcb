#pragma once
// The wp5 finishing pass: processing settings, reverse-clap parts and the
// forward/reverse hat pairs.

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

// `prev`: the previous loop of a variation, or null.
void wp5Finish(const Ctx& ctx, Loop& loop, const Loop* prev);

}  // namespace tbx
