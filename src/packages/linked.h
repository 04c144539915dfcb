#pragma once
// Parts linked to another part (reverse clap and hat pairs, wp5): they follow
// their source's sound, rhythm, removal and arrangement.

#include <string>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"

namespace tbx {

void wp5FollowParent(const Ctx& ctx, Loop& loop, const std::string& id, const std::string& oldSample);
bool wp5Rerhythm(const Ctx& ctx, Loop& loop, const std::string& id);
void wp5RemoveLinked(Loop& loop, const std::string& id);
// The bars 3-4 mask of a reverse part applied to its repeated notes.
void wp5SecondHalf(const Loop& loop, const Track& track, std::vector<Note>& notes);
// Lines linked parts up with their sources in an arranged loop and sets the
// render values (rev_len_ms, rev_max_ms, rev_tail_ms, cut_ms).
void wp5Arrange(Loop& arranged, const Loop& source);
void wp5Relink(Loop& loop);

}  // namespace tbx
