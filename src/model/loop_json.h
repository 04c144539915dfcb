#pragma once
// The loop reader without the rulebook. A library-1 loop names some sounds as
// library 1 did; it is read with its ids as stored and reported, so that the
// caller can migrate them with a rulebook (library/loop_read.h does, and
// Loop::fromJson is that with the process-wide rulebook).

#include <string>

#include "model/loop.h"

namespace tbx {

// As Loop::fromJson without the migration of a library-1 loop's sound ids.
// *lib1 (when given) is set on success: the text was a library-1 loop.
bool loopFromJsonAsStored(const std::string& text, Loop& out, std::string* err, bool* lib1);

}  // namespace tbx
