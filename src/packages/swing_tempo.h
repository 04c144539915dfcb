#pragma once
// Swing drawn by the wp6 and p27 packages, and the loop's tempo modes
// (automatic, manual, locked, host).

#include <cstdint>

#include "generator/ctx.h"
#include "model/loop.h"
#include "rules/style.h"

namespace tbx {

float wp6DrawSwing(const Style& style, uint64_t key);
float p27DrawSwing(const Ctx& ctx, uint64_t key);
void wp6Finish(const Ctx& ctx, Loop& loop, const Loop* prev);
void wp6HoldSwing(Loop& loop, const Loop& prev);

int tempoMode(const Loop& loop);
float hostTempoValue(double bpm);
void tempoForNext(const Loop& src, Loop& dst, const Style& style, uint64_t seed, double hostBpm);
void tempoSetManual(Loop& loop, float bpm);
void tempoSetAuto(Loop& loop, bool on, const Style* style, uint64_t seed);
void tempoSetLock(Loop& loop, bool on);
void tempoSetHost(Loop& loop, bool on, double hostBpm);
bool tempoFollowHost(Loop& loop, double hostBpm);

}  // namespace tbx
