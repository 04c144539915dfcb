#pragma once
// The loop reader with the rulebook made explicit, so that the migration of
// library-1 loops can be exercised with a rulebook of one's own.
// Loop::fromJson is this with the process-wide rulebook.

#include <string>

#include "model/loop.h"

namespace tbx {

struct Rules;

// As Loop::fromJson. `rules` answers the library-1 migration; null means
// Rules::embedded(), fetched only when a library-1 loop is read.
bool loopFromJson(const std::string& text, Loop& out, std::string* err, const Rules* rules);

}  // namespace tbx
