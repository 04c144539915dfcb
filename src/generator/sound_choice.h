#pragma once
// The sound of a part: its sample group (bank) and category, and one sample.

#include <string>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "model/roles.h"
#include "rules/style.h"

namespace tbx {

// Group and category for a role. True with both set; false leaves them as
// they were. `avoidMidSweet` keeps "Perc_Mids_Sweet" out of the slot lists;
// `filter` (may be empty) is the caller's extra test on a group.
bool chooseGroup(const Ctx& ctx, Rng& rng, Role role, bool avoidMidSweet, std::string& category, std::string& group,
                 const KeyFilter& filter);
// The same for a part of a part-based style; on true `category` is the part's.
bool choosePartGroup(const Ctx& ctx, Rng& rng, const Part& part, std::string& category, std::string& group,
                     const KeyFilter& filter);
// A sample of `group` (or an own sound that may replace it) other than
// `current`; `current` itself when nothing else is eligible.
std::string pickSample(const Ctx& ctx, Rng& rng, const std::string& group, const std::string& current);

}  // namespace tbx
