#pragma once
// Reading a loop with the library-1 migration: a loop saved for library 1
// names sounds that the rulebook's legacy list has renamed since. Loop::fromJson
// (declared with the loop, model/loop.h) is this with the process-wide
// rulebook; it is defined here, above the rulebook the migration needs.

#include <string>

#include "model/loop.h"

namespace tbx {

struct Rules;

// As Loop::fromJson. `rules` answers the library-1 migration; null means
// Rules::embedded(), fetched only when a library-1 loop is read.
bool loopFromJson(const std::string& text, Loop& out, std::string* err, const Rules* rules);

}  // namespace tbx
