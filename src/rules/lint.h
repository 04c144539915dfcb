#pragma once
// The rulebook lint: what a rulebook must hold beyond what the reader refuses.
// The reader accepts data the program cannot use well (a bank the library
// lacks, a part left without patterns by a package, a velocity of 0, a
// renamed bank the code tests by name), and the book is edited by several
// people; the lint names every such problem so that CI can refuse it.

#include <string>
#include <string_view>
#include <vector>

namespace tbx {

// Checks a rulebook text and returns one line per problem, in a fixed order
// (empty when the rulebook is clean). Each line begins with its kind:
//   "reader: "   the reader refuses the text (then nothing else is checked)
//   "bank: "     a bank named by a style, part, package or library-3 table is
//                missing from the inventory of its library version, or is
//                listed under another category
//   "pattern: "  a part without patterns, a step outside the bar, a velocity
//                outside 1..127 (steps counted from 1, as the text writes them)
//   "literal: "  a name the code tests literally is missing
//   "genre: "    the styles differ from the genre model's list (ids, order,
//                groups)
//   "telling: "  a count the compiled-in rulebook must reproduce differs
// Never throws (beyond allocation failure).
std::vector<std::string> lintRules(const std::string& text);

// The list of names the code tests literally (tools/rulebook/literal_names.txt,
// compiled in at build time).
std::string_view literalNamesText();

}  // namespace tbx
