/*
 * Checks how the parts of a loop get their MIDI notes under two maps, picked by note_map. The
 * fixed map (0) works from role and track order alone, while the compact map (1) hands out notes
 * from 60 upward and remembers them in note_slots. Tests build a loop, edit its tracks and compare
 * the notes, slots and labels that result. Since noteAssign leaves the loop untouched, an edit
 * reaches the stored slots through syncNoteSlots, repackNotes or setNoteMap, and the order of
 * edits and syncs decides which notes come out.
 */
#include <gtest/gtest.h>

#include "model/notes.h"

using tbx::Loop;
using tbx::NoteSlot;
using tbx::Role;

namespace {

// Ids follow the position in the list, so {Kick, Clap} gives p0 and p1, and tests name those ids
// when they remove parts or write slots by hand. No slots are stored, so a compact loop starts
// fresh.
Loop withParts(std::initializer_list<Role> roles, int noteMap = 0) {
    Loop loop;
    loop.note_map = noteMap;
    int i = 0;
    for (Role r : roles) {
        tbx::Track t;
        t.id = "p" + std::to_string(i++);
        t.role = r;
        loop.tracks.push_back(t);
    }
    return loop;
}

// The part goes to the end, so trackNotes(loop).back() is its note. Pick an id not in use, because
// slots are tied to parts by id.
void addPart(Loop& loop, const std::string& id, Role role) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    loop.tracks.push_back(t);
}

// Leaves note_slots alone: the slot of a removed part outlives it, which the tests on reserved
// notes depend on.
void removePart(Loop& loop, const std::string& id) {
    std::erase_if(loop.tracks, [&](const tbx::Track& t) { return t.id == id; });
}

// Tier 0 stands for the part's own note; the other tiers are the extra notes of a tom.
NoteSlot slot(const std::string& id, Role role, int tier, int note) {
    NoteSlot s;
    s.id = id;
    s.role = role;
    s.tier = tier;
    s.note = note;
    return s;
}

// Keeps the slot order, so comparing with an ascending list also proves that the slots are sorted
// by note.
std::vector<int> slotNotes(const std::vector<NoteSlot>& slots) {
    std::vector<int> out;
    for (const NoteSlot& s : slots) out.push_back(s.note);
    return out;
}

TEST(NoteMap, RoleNotes) {
    EXPECT_EQ(tbx::roleNote(Role::Kick), 60);
    EXPECT_EQ(tbx::roleNote(Role::Tom), 73);
    EXPECT_EQ(tbx::roleNote(Role::TambOverlay), 76);
    EXPECT_EQ(tbx::roleNote(Role::ReverseClap), 80);
    EXPECT_EQ(tbx::roleNote(Role::ReverseHat), 81);
}

TEST(NoteMap, FixedMap) {
    // The first part of a role gets the role's note and repeats take 84, 85 and so on in track
    // order. The second kick therefore gets 84 and the second tom 85, while tomTrack names the
    // first tom, index 4.
    const Loop loop = withParts({Role::Kick, Role::Kick, Role::Clap, Role::ReverseHat, Role::Tom, Role::Tom,
                                 Role::ReverseClap});
    const tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_EQ(a.notes, (std::vector<int>{60, 84, 61, 81, 73, 85, 80}));
    EXPECT_EQ(a.tomTrack, 4);
    EXPECT_EQ(a.tomTierNotes, tbx::kTomTierNotes);
    EXPECT_TRUE(a.slots.empty());
    EXPECT_EQ(tbx::fixedTrackNotes(loop), a.notes);
    EXPECT_EQ(tbx::trackNotes(loop), a.notes);

    // 84..127 hold 44 further parts; the 45th gets none.
    Loop many = withParts({Role::Kick});
    // Together with the first kick at 60 this makes 46 parts. Index 1 gets 84, index 44 gets 84 +
    // 43 = 127, and index 45 has no note left.
    for (int i = 0; i < 45; ++i) addPart(many, "k" + std::to_string(i), Role::Kick);
    const std::vector<int> notes = tbx::fixedTrackNotes(many);
    EXPECT_EQ(notes[44], 127);
    EXPECT_EQ(notes[45], -1);
    EXPECT_EQ(tbx::noteAssign(many).hitNote(45, 0), -1);
}

TEST(NoteMap, EmptyLoop) {
    Loop loop;
    tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_TRUE(a.notes.empty());
    EXPECT_EQ(a.tomTrack, -1);
    EXPECT_EQ(a.tomTierNotes, tbx::kTomTierNotes);

    loop.note_map = 1;
    // Stored out of order and without any parts: both slots survive as reservations and come back
    // sorted, 61 before 70.
    loop.note_slots = {slot("a", Role::Kick, 0, 70), slot("b", Role::Clap, 0, 61)};
    a = tbx::noteAssign(loop);
    EXPECT_TRUE(a.notes.empty());
    EXPECT_EQ(a.tomTrack, -1);
    EXPECT_EQ(a.tomTierNotes, (std::array<int, 3>{-1, -1, -1}));
    EXPECT_EQ(slotNotes(a.slots), (std::vector<int>{61, 70}));
}

TEST(NoteMap, CompactFreshLoop) {
    // Notes run on in track order, but a tom takes four in a row: 62 for itself and 63 to 65 for
    // its tiers. That pushes the hat to 66 and makes seven slots for four parts.
    Loop loop = withParts({Role::Kick, Role::Clap, Role::Tom, Role::ClosedHat}, 1);
    const tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_EQ(a.notes, (std::vector<int>{60, 61, 62, 66}));
    EXPECT_EQ(a.tomTrack, 2);
    EXPECT_EQ(a.tomTierNotes, (std::array<int, 3>{63, 64, 65}));
    ASSERT_EQ(a.slots.size(), 7u);
    EXPECT_EQ(slotNotes(a.slots), (std::vector<int>{60, 61, 62, 63, 64, 65, 66}));
    EXPECT_EQ(a.slots[4].id, "p2");
    EXPECT_EQ(a.slots[4].role, Role::Tom);
    // Note 64 is entry 1 of tomTierNotes yet its slot has tier 3, so a tier number is not an index
    // into that array.
    EXPECT_EQ(a.slots[4].tier, 3);
    EXPECT_TRUE(loop.note_slots.empty());  // the assignment leaves the loop alone
}

// A part keeps its note across edits; a removed part's note waits for the
// next part of its role.
TEST(NoteMap, CompactSlotsPersist) {
    Loop loop = withParts({Role::Kick, Role::Clap, Role::Tom, Role::ClosedHat}, 1);
    tbx::syncNoteSlots(loop);
    ASSERT_EQ(loop.note_slots.size(), 7u);

    removePart(loop, "p1");  // the clap
    tbx::syncNoteSlots(loop);
    EXPECT_EQ(tbx::trackNotes(loop), (std::vector<int>{60, 62, 66}));
    EXPECT_EQ(loop.note_slots.size(), 7u);  // 61 stays reserved

    // A reserved note waits for its own role, so the snare skips the free 61 and takes 67, one
    // above the highest slot.
    addPart(loop, "snare", Role::Snare);
    tbx::syncNoteSlots(loop);
    EXPECT_EQ(tbx::trackNotes(loop).back(), 67);

    addPart(loop, "clap2", Role::Clap);
    tbx::syncNoteSlots(loop);
    EXPECT_EQ(tbx::trackNotes(loop), (std::vector<int>{60, 62, 66, 67, 61}));
    EXPECT_EQ(loop.note_slots[1].note, 61);
    EXPECT_EQ(loop.note_slots[1].id, "clap2");

    // Removing the tom frees its tiers with it; a new tom takes all four back.
    removePart(loop, "p2");
    addPart(loop, "tom2", Role::Tom);
    // No sync ran between removal and addition, so noteAssign itself has to see that p2 is gone
    // and pass its four slots to tom2.
    const tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_EQ(a.notes.back(), 62);
    EXPECT_EQ(a.tomTierNotes, (std::array<int, 3>{63, 64, 65}));
}

TEST(NoteMap, CompactStoredSlotsCleaned) {
    Loop loop = withParts({Role::Kick, Role::Snare, Role::Snare}, 1);
    // Four slots survive the cleaning: 70 owned by p1, and 64, 90 and 80 without an owner. Then p0
    // takes the free kick slot 64, and p2 takes 80, the lower of the two free snare slots.
    loop.note_slots = {
        slot("p0", Role::Kick, 0, 128),   // no MIDI note: dropped
        slot("p1", Role::Snare, 0, 70),
        slot("p2", Role::Snare, 0, 70),   // note taken: dropped
        slot("p1", Role::Snare, 0, 71),   // same id, role and tier: dropped
        slot("p2", Role::Kick, 0, 64),    // id matches, role does not: unowned
        slot("gone", Role::Snare, 0, 90), // unowned snare slots: the lowest is reused
        slot("old", Role::Snare, 0, 80),
    };
    const tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_EQ(a.notes, (std::vector<int>{64, 70, 80}));
    EXPECT_EQ(slotNotes(a.slots), (std::vector<int>{64, 70, 80, 90}));
    EXPECT_EQ(a.slots[0].id, "p0");  // the kick slot went to the kick part
    EXPECT_EQ(a.slots[2].id, "p2");
    EXPECT_EQ(a.slots[3].id, "gone");  // still reserved for a snare
}

TEST(NoteMap, CompactFullRange) {
    Loop loop = withParts({}, 1);
    // Notes 60 to 127 make 68 places for 69 kicks. The last part gets -1, no slot, no list entry
    // and no label, rather than sharing a note.
    for (int i = 0; i < 69; ++i) addPart(loop, "k" + std::to_string(i), Role::Kick);
    const tbx::NoteAssign a = tbx::noteAssign(loop);
    EXPECT_EQ(a.notes[67], 127);
    EXPECT_EQ(a.notes[68], -1);
    EXPECT_EQ(a.slots.size(), 68u);
    EXPECT_EQ(a.hitNote(68, 0), -1);
    EXPECT_EQ(tbx::noteList(loop).size(), 68u);
    for (const std::string& label : tbx::noteLabels(loop)) EXPECT_NE(label, "Kick 69");
}

TEST(NoteMap, HitNote) {
    Loop loop = withParts({Role::Kick, Role::Tom}, 1);
    tbx::NoteAssign a = tbx::noteAssign(loop);  // kick 60, tom 61, tiers 62..64
    // On the tom track, pitches of exactly -3, -6 and -9 select the tiers; another pitch, such as
    // -4, plays the tom's own note. Kicks ignore pitch, and track 2 lies past the end, hence -1.
    struct Case {
        size_t track;
        int pitch;
        int note;
    } cases[] = {
        {1, 0, 61}, {1, -4, 61}, {1, -3, 62}, {1, -6, 63}, {1, -9, 64}, {0, -3, 60}, {2, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(a.hitNote(c.track, c.pitch), c.note) << c.track << " " << c.pitch;
    // A tier without a note falls back to the tom's own note, so the hit still sounds at 61.
    a.tomTierNotes[1] = -1;
    EXPECT_EQ(a.hitNote(1, -6), 61);

    // The free function knows the fixed map's tiers, which hang on note 73. A tom on 85 is a
    // repeat and has none, so its pitch changes nothing.
    EXPECT_EQ(tbx::hitNote(73, Role::Tom, -3), 77);
    EXPECT_EQ(tbx::hitNote(73, Role::Tom, -9), 79);
    EXPECT_EQ(tbx::hitNote(73, Role::Tom, -4), 73);
    EXPECT_EQ(tbx::hitNote(85, Role::Tom, -6), 85);
    EXPECT_EQ(tbx::hitNote(62, Role::Snare, -3), 62);
}

TEST(NoteMap, NoteNames) {
    // The octave is note / 12 without an offset: 60 / 12 = 5 gives C5, and 127 = 10 * 12 + 7 gives
    // G10. Numbers outside 0 to 127 give a dash.
    const struct {
        int note;
        const char* name;
    } cases[] = {{60, "C5"}, {61, "C#5"}, {0, "C0"}, {127, "G10"}, {71, "B5"}, {128, "-"}, {-1, "-"}};
    for (const auto& c : cases) EXPECT_EQ(tbx::noteName(c.note), c.name) << c.note;
}

TEST(NoteMap, PartLabels) {
    // The number counts parts of the same role up to this one, so the kick in between does not
    // disturb the hats. An index past the end gives an empty label.
    const Loop loop = withParts({Role::ClosedHat, Role::Kick, Role::ClosedHat, Role::ClosedHat});
    EXPECT_EQ(tbx::partLabel(loop, 0), "Closed Hat");
    EXPECT_EQ(tbx::partLabel(loop, 1), "Kick");
    EXPECT_EQ(tbx::partLabel(loop, 2), "Closed Hat 2");
    EXPECT_EQ(tbx::partLabel(loop, 3), "Closed Hat 3");
    EXPECT_EQ(tbx::partLabel(loop, 4), "");
}

TEST(NoteMap, LabelsFixedMap) {
    const Loop loop = withParts({Role::Kick, Role::Kick, Role::ReverseClap});
    const std::vector<std::string> labels = tbx::noteLabels(loop);
    ASSERT_EQ(labels.size(), 128u);
    EXPECT_EQ(labels[60], "Kick");
    EXPECT_EQ(labels[84], "Kick 2");
    EXPECT_EQ(labels[61], "Clap");  // role labels fill the unused role notes
    EXPECT_EQ(labels[76], "Tamb Layer");
    EXPECT_EQ(labels[77], "Tom Mid");
    EXPECT_EQ(labels[79], "Tom Floor");
    EXPECT_EQ(labels[80], "Reverse Clap");
    EXPECT_EQ(labels[81], "");
    EXPECT_EQ(labels[82], "");
    EXPECT_EQ(labels[59], "");
    EXPECT_EQ(tbx::noteLabel(loop, 84), "Kick 2");
    EXPECT_EQ(tbx::noteLabel(loop, 128), "");
    EXPECT_EQ(tbx::noteLabel(loop, -1), "");
}

TEST(NoteMap, LabelsAndListCompactMap) {
    const Loop loop = withParts({Role::ClosedHat, Role::Tom, Role::Kick}, 1);
    // hat 60, tom 61, tiers 62..64, kick 65
    const std::vector<std::string> labels = tbx::noteLabels(loop);
    EXPECT_EQ(labels[60], "Closed Hat");
    EXPECT_EQ(labels[61], "Tom");
    EXPECT_EQ(labels[63], "Tom Low");
    EXPECT_EQ(labels[65], "Kick");
    EXPECT_EQ(labels[66], "");
    EXPECT_EQ(labels[70], "");  // no role labels in the compact map

    const std::vector<std::pair<int, std::string>> want = {
        {60, "Closed Hat"}, {61, "Tom"}, {62, "Tom Mid"}, {63, "Tom Low"}, {64, "Tom Floor"}, {65, "Kick"}};
    EXPECT_EQ(tbx::noteList(loop), want);
}

TEST(NoteMap, ListFixedMapSortedByNote) {
    // Order follows the note and not the track: the tom comes first in the loop but is listed
    // after kick and snare, and the second kick ends up last at 84.
    const Loop loop = withParts({Role::Tom, Role::Kick, Role::Kick, Role::Snare});
    const std::vector<std::pair<int, std::string>> want = {
        {60, "Kick"}, {62, "Snare"}, {73, "Tom"}, {77, "Tom Mid"}, {78, "Tom Low"}, {79, "Tom Floor"}, {84, "Kick 2"}};
    EXPECT_EQ(tbx::noteList(loop), want);
    // Without a tom part the tier notes are not listed.
    EXPECT_EQ(tbx::noteList(withParts({Role::Kick})).size(), 1u);
}

TEST(NoteMap, SwitchingMapsAndRepacking) {
    Loop loop = withParts({Role::Kick, Role::Clap, Role::Snare}, 1);
    tbx::syncNoteSlots(loop);
    removePart(loop, "p1");
    tbx::syncNoteSlots(loop);
    EXPECT_EQ(tbx::trackNotes(loop), (std::vector<int>{60, 62}));

    // Repacking gives up the reservation of 61 that the removed clap left, so the snare moves from
    // 62 down to 61.
    tbx::repackNotes(loop);
    EXPECT_EQ(tbx::trackNotes(loop), (std::vector<int>{60, 61}));
    EXPECT_EQ(slotNotes(loop.note_slots), (std::vector<int>{60, 61}));

    // A map number other than the known ones falls back to the fixed map, where the snare's role
    // note is 62 again.
    tbx::setNoteMap(loop, 2);
    EXPECT_EQ(loop.note_map, 0);
    EXPECT_TRUE(loop.note_slots.empty());
    EXPECT_EQ(tbx::trackNotes(loop), (std::vector<int>{60, 62}));

    // The fixed map leaves stored slots alone on repack, and sync drops them.
    loop.note_slots = {slot("p0", Role::Kick, 0, 90)};
    tbx::repackNotes(loop);
    EXPECT_EQ(loop.note_slots.size(), 1u);
    tbx::syncNoteSlots(loop);
    EXPECT_TRUE(loop.note_slots.empty());

    loop.note_slots = {slot("p0", Role::Kick, 0, 90)};
    // Turning the compact map on starts from nothing: the stored 90 is discarded, and the two
    // parts get 60 and 61.
    tbx::setNoteMap(loop, 1);
    EXPECT_EQ(loop.note_map, 1);
    EXPECT_EQ(slotNotes(loop.note_slots), (std::vector<int>{60, 61}));
}

}  // namespace
