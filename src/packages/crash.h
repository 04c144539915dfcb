#pragma once
// Crash phrases (wp3): which bars of a four-bar phrase a crash marks, and the
// live-kit hat choke. The arrangement's accent placing and crash budget join
// this header with the arrangement.

#include <cstdint>
#include <string>

#include "generator/ctx.h"

namespace tbx {

// The phrase code of one crash part; `seed` is the loop key.
int wp3DrawPhrase(const Ctx& ctx, uint64_t seed, const std::string& name);
bool wp3LiveKit(const Ctx& ctx);
// Percent chance that a loop of the style has a crash at all.
double wp3CrashPresence(const Ctx& ctx);

}  // namespace tbx
