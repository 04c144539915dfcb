#pragma once
// The chain of rule packages wp2 -> wp3 -> wp5 -> wp6 -> p27: each is on for a
// style only when the one before it is, and the rules version a new loop is
// stamped with.

#include "generator/ctx.h"
#include "model/loop.h"
#include "rules/packages.h"
#include "rules/style.h"

namespace tbx {

bool wp2On(const Ctx& ctx);
bool wp3On(const Ctx& ctx);
bool wp5On(const Ctx& ctx);
bool wp6On(const Ctx& ctx);
bool p27On(const Ctx& ctx);
// wp2's version when it is loaded and the style has wp2 data, else 3.
int wp2RulesVersion(const Ctx& ctx);
// The version of the highest package that is on.
int rulesVersionFor(const Ctx& ctx);
// The wp2 global settings of the compiled-in rulebook (its library-3 variant
// when there is one), for code that has no context.
const Wp2Global& wp2Global();
// The loop's style in the compiled-in rulebook when its p27 flag is set.
const Style* p27Style(const Loop& loop);

}  // namespace tbx
