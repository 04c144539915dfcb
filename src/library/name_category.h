#pragma once
// What a file name alone says about a sound that does not follow the
// library's naming contract: its category (and a rulebook group to offer),
// its musical key and its tempo. Pure functions of the name and the
// read-only rulebook.

#include <string>

namespace tbx {

struct Rules;

// Category id ("KICK" ... "PERC") named by `name`, or empty. `group` is
// emptied first and receives a group that `rules` lists, when the name
// suggests one.
std::string categoryFromName(const std::string& name, std::string& group, const Rules& rules);

// "F#m", "Bb", "A" ... or empty.
std::string keyFromName(const std::string& name);

// A whole tempo from 50 to 220 next to a "bpm" token, else 0.
float bpmFromName(const std::string& name);

// The label shown for a category id; any other text unchanged.
std::string categoryLabel(const std::string& id);

}  // namespace tbx
