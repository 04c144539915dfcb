#pragma once
// Per-part processing (ducking) settings: the draw of a new loop's settings
// and the depth every consumer computes alike.

#include <cstdint>
#include <string>

#include "generator/ctx.h"
#include "model/loop.h"
#include "model/proc.h"

namespace tbx {

std::string procRoleKey(const Loop& loop, const Track& track, int shakerKind);
Proc wp5DrawProc(const Ctx& ctx, const Loop& loop, const Track& track, uint64_t seed);
Proc wp5DrawPairProc(const Ctx& ctx, const Loop& loop, const Track& track);
void wp5KeepMode(Loop& dst, const Loop& src);
bool procActive(const Loop& loop, const Track& track);
float procDepth(const Loop& loop, const Track& track);

}  // namespace tbx
