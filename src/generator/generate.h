#pragma once
// A brand-new loop for a style, a seed and a tempo (0 or less: automatic).

#include <cstdint>
#include <string>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

// The base generator, then the finishing passes of the rule packages.
Loop generate(const Ctx& ctx, uint64_t seed, float bpm);
// The base generator alone: the role-based engine, or the part-based one for
// styles whose engine is "patterns".
Loop generateBase(const Ctx& ctx, uint64_t seed, float bpm);
// The part-based generator.
Loop generatePatterns(const Ctx& ctx, uint64_t seed, float bpm);
// One part of a role-based loop (sound, gain, rhythm) against the loop built
// so far; false, leaving `out` untouched, when no sound is found.
bool newTrack(const Ctx& ctx, const Loop& loop, const std::string& id, Role role, bool& midSweetUsed, Track& out,
              const std::string& preferredGroup);

}  // namespace tbx
