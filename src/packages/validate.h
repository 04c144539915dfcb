#pragma once
// The wp2 check of an arranged loop: notes the arrangement added that the
// banks' rules do not allow are taken out again.

#include <map>
#include <string>
#include <vector>

#include "model/loop.h"

namespace tbx {

// `source`: each track's notes before the arrangement added any, by id.
void wp2Validate(Loop& loop, const std::map<std::string, std::vector<Note>>& source, int period);

}  // namespace tbx
