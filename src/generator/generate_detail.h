#pragma once
// What the two base generators (role-based and part-based) share.

#include <cstdint>
#include <map>
#include <string>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "model/loop.h"
#include "rules/style.h"

namespace tbx::detail {

// Salts of the random streams both generators draw from: a loop of either
// kind opens its main, clap-on-kick and rimshot-or-percussion streams alike.
inline constexpr uint64_t kMainSalt = 0x7FB43557B54149CEull;
inline constexpr uint64_t kClapOnKickSalt = 0x7F145D2D43976074ull;
inline constexpr uint64_t kRimshotPercSalt = 0x0276D1C51AA76626ull;

// A tempo above 0 clamped to 20..400; otherwise (0, negative, NaN) the
// style's automatic tempo.
float chooseTempo(const Style& style, uint64_t seed, float bpm);
// A new loop with every default, stamped with the context's rules version;
// `requested` is the caller's tempo (0 or less: automatic).
Loop newLoop(const Ctx& ctx, uint64_t seed, float bpm, float requested);
// The loop's swing from the main stream: one draw, a second when it swings.
void drawSwing(const Style& style, Rng& r, Loop& loop);
// Rulebook, style and catalog are all given. Callers check before generating;
// the generators answer a context without them with an empty loop and a
// warning rather than crash.
bool usable(const Ctx& ctx);
Loop unusable(const Ctx& ctx, uint64_t seed);
// The catalog holds a sample of `group`.
bool holds(const Ctx& ctx, const std::string& group);
bool usedByAnother(const Loop& loop, const std::string& sample);
// A table's weight, 0 when the key is absent.
double weightOf(const std::map<std::string, double>& table, const std::string& key);

}  // namespace tbx::detail
