#pragma once
// Crash phrases (wp3): which bars of a four-bar phrase a crash marks, the
// live-kit hat choke, and the accents and crash budget of the arrangement.

#include <cstdint>
#include <string>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

// The phrase code of one crash part; `seed` is the loop key.
int wp3DrawPhrase(const Ctx& ctx, uint64_t seed, const std::string& name);
bool wp3LiveKit(const Ctx& ctx);
// Percent chance that a loop of the style has a crash at all.
double wp3CrashPresence(const Ctx& ctx);

// The arrangement's side: the phrase accents of the crash parts, the mark of
// crash notes a step added, and the budget that thins fill crashes.
void wp3PlaceAccents(Loop& loop);
void wp3MarkNewCrash(const std::vector<std::vector<Note>>& before, Loop& loop, uint8_t mark);
void wp3CrashBudget(Loop& loop);

}  // namespace tbx
