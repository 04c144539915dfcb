#pragma once
// The MIDI note of every part of a loop, in one of two note maps:
//  - the fixed map (note_map != 1): a note per role from 60, tom tiers on
//    77..79, the reverse roles on 80/81, further parts of a role from 84;
//  - the compact map (note_map == 1): parts numbered from 60 in track order,
//    kept stable across edits by the loop's persistent note slots.
// Everything here is a pure function of the loop except syncNoteSlots,
// repackNotes and setNoteMap, which rewrite the loop's slots.

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "model/loop.h"
#include "model/roles.h"

namespace tbx {

// Fixed-map notes of the tom tiers, the pitch offsets that select them and
// their labels, in tier order (tier 2 "Tom Mid", tier 3 "Tom Low", tier 4 "Tom Floor").
inline constexpr std::array<int, 3> kTomTierNotes = {77, 78, 79};
inline constexpr std::array<int, 3> kTomTierPitch = {-3, -6, -9};
inline constexpr std::array<const char*, 3> kTomTierLabels = {"Tom Mid", "Tom Low", "Tom Floor"};

struct NoteAssign {
    std::vector<int> notes;                     // per track; -1 = no note
    int tomTrack = -1;                          // the tom part owning the tier notes
    std::array<int, 3> tomTierNotes = {-1, -1, -1};
    std::vector<NoteSlot> slots;                // compact map only, sorted by note

    // The note one hit of `track` plays: a tom tier's note for the tom part's
    // hits pitched -3/-6/-9 (when that tier has a note), else the part's note.
    int hitNote(size_t track, int pitch) const;
};

// Fixed-map note of a role.
int roleNote(Role role);
std::vector<int> fixedTrackNotes(const Loop& loop);
NoteAssign noteAssign(const Loop& loop);
// The fixed map's tier rule alone: tom on 73 pitched -3/-6/-9 plays 77/78/79.
int hitNote(int note, Role role, int pitch);
std::vector<int> trackNotes(const Loop& loop);

// A slot is owned while some part has both its id and its role.
bool slotOwned(const Loop& loop, const NoteSlot& slot);
void syncNoteSlots(Loop& loop);
// Compact map only: forget the slots and number the parts afresh from 60.
void repackNotes(Loop& loop);
// 1 selects the compact map, anything else the fixed map; slots are reset.
void setNoteMap(Loop& loop, int mode);

// "C5" for 60; "-" outside 0..127.
std::string noteName(int note);
// Role label, with " n" for the n-th part (n >= 2) of that role.
std::string partLabel(const Loop& loop, size_t track);
// 128 labels, one per MIDI note.
std::vector<std::string> noteLabels(const Loop& loop);
std::string noteLabel(const Loop& loop, int note);
// (note, label) of every note in use, sorted stably by note.
std::vector<std::pair<int, std::string>> noteList(const Loop& loop);

}  // namespace tbx
