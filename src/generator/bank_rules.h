#pragma once
// Which banks a style may use, and the tests that keep a sound within what its
// rhythm can carry (wp2): the generator's kit choice obeys them as it picks
// each sound, and the packages, bars 3-4 and the edits after it.

#include <string>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

// The seven banks whose sounds play a figure of their own (clave, cowbells,
// bells, glass, sweet mids, world kick). A fixed list, not the rulebook's.
bool specialRhythmBank(const std::string& bank);

bool wp2BankAllowed(const Ctx& ctx, const std::string& bank, double bpm, bool fourOnFloor);
// 0 not a shaker kind, 1 fast, 2 open.
int wp2ShakerMode(const std::string& bank);
bool wp2SpecialBank(const Ctx& ctx, const std::string& bank);
bool wp2SameRhythmKind(const std::string& bank, int mode, const std::string& other);
bool wp2OnKick(const Track& track);
bool wp2FourFloorKick(const Loop& loop);
bool wp2FitsRhythm(const Ctx& ctx, const Loop& loop, const Track& track, const std::string& bank);
bool wp2OpenCompatible(const Loop& loop, const std::vector<Note>& notes);
bool wp2NoRoll(const std::string& bank);
bool wp2NoRollTrack(const Track& track);

}  // namespace tbx
