#pragma once
// The wp2 check of an arranged loop: notes the arrangement added that the
// banks' rules do not allow are taken out again.

#include <map>
#include <string>
#include <vector>

#include "model/loop.h"

namespace tbx {

// Whether the check limits the part: an open shaker, a heavy closed hat,
// sweet mid percussion, or a clap, snare or rim that must not roll.
bool wp2Checks(const Track& track);
// `source`: the notes each part played before the arrangement added any, by
// id; only the parts wp2Checks names are looked up.
void wp2Validate(Loop& loop, const std::map<std::string, std::vector<Note>>& source, int period);

}  // namespace tbx
