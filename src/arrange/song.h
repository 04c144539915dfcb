#pragma once
// Song mode: the arranged loop unfolded into a 52-bar track of five sections
// (intro, groove, break, build, drop), with parts muted per section, fills at
// phrase and section ends, crashes on the drop and at phrase starts, and the
// top parts drifting a little more every eight bars. A pure function of the
// arranged loop: every decision comes from a stream of the loop key.

#include <string>
#include <vector>

#include "model/loop.h"

namespace tbx {

struct SongSection {
    std::string name;
    int bars = 0;
};

// The form every song follows, in playing order.
std::vector<SongSection> songSections(const Loop& loop);

// The song built from an arranged loop (the output of `arrange`): its
// settings and parts, every part's notes spread over the sections, "bars" 52.
// A grid too fine for the song's step limit gives an unchanged copy.
Loop songFrom(const Loop& arranged);

}  // namespace tbx
