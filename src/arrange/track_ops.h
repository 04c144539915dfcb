#pragma once
// Edits of one part of the current loop, in place: a new rhythm, another
// sound, removing a part and adding one. Every draw comes from a stream named
// after the part and its edit counter, so one loop, one part and one edit
// count always give the same result. A call that returns false leaves the
// loop as it was, except where noted (a failed rhythm redraw keeps its raised
// "midi_gen", so the next request draws from new streams).
//
// Messages go to *error only when error is not null.

#include <string>

#include "generator/ctx.h"
#include "model/loop.h"
#include "model/roles.h"

namespace tbx::ops {

// The first track with the id; null after writing "no track '<id>'".
Track* find(Loop& loop, const std::string& id, std::string* error);

// A new rhythm for the part (bars 1-4); refused for a rhythm-locked part, the
// snare-roll part, a phrase crash, and when sixteen draws repeat the old
// rhythm.
bool regenerateMidi(const Ctx& ctx, Loop& loop, const std::string& id, std::string* error);
// A new rhythm for bars 1-2 alone (bars34 false) or bars 3-4 alone (true);
// the same as regenerateMidi when the loop cannot hold a part B, its bars 3-4
// are linked, or the part has its own length.
bool regenerateMidiOn(const Ctx& ctx, Loop& loop, const std::string& id, bool bars34, std::string* error);

// Another sound for the part, drawn like the generator draws one; the rhythm
// stays.
bool replaceSample(const Ctx& ctx, Loop& loop, const std::string& id, std::string* error);
// The given catalog sound for the part, whatever its sound lock.
bool setSample(const Ctx& ctx, Loop& loop, const std::string& id, const std::string& sampleId, std::string* error);

// Erases the part and the reverse parts linked to it; the kick stays.
bool removeTrack(Loop& loop, const std::string& id, std::string* error);

// Appends one new part of `role` (sound, gain and rhythm drawn against the
// loop) and writes its id to *id when id is not null. False, changing
// nothing, when no sound fits the role, when the loop already holds the
// largest number of parts a loop file keeps, or when no id is left for the
// role; the last two write their reason to *error when error is not null
// (no sound writes nothing).
bool addTrack(const Ctx& ctx, Loop& loop, Role role, std::string* id, std::string* error = nullptr);

}  // namespace tbx::ops
