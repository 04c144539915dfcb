#pragma once
// The p27 package: the snare-roll part of a new loop and the crash velocities
// of a style.

#include <cstddef>
#include <string>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

struct Rules;

void p27Finish(const Ctx& ctx, Loop& loop, const Loop* prev);
void p27SnareRoll(const Ctx& ctx, Loop& loop);
bool p27RollPart(const Loop& loop, const Track& track);
double p27RollLimitMs(const Rules& rules, const Loop& loop);
bool p27RollDenseOnly(const Loop& loop);
bool p27HiddenPart(const Loop& loop, const Loop& shown, std::size_t row);
bool p27RollNewSound(const Ctx& ctx, Loop& loop, const std::string& id);
double p27CrashP4(const Ctx& ctx, double p4);
bool p27CrashVelRange(const Loop& loop, bool drop, int& lo, int& hi);
int p27DropCrashVel(const Loop& loop, int step);
int p27AccentVel(const Loop& loop, int step);

}  // namespace tbx
