#pragma once
// Edit operations on a loop.

#include <string>

#include "generator/ctx.h"
#include "model/loop.h"
#include "model/roles.h"

namespace tbx::ops {

// Appends one new part of `role` (sound, group and rhythm chosen from the
// rulebook and the catalog) and writes its id to *id when id is not null.
// False, changing nothing, when no sound fits the role.
bool addTrack(const Ctx& ctx, Loop& loop, Role role, std::string* id);

}  // namespace tbx::ops
