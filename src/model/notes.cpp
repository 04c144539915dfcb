/*
 * Works out which MIDI note each part of a loop plays, and the labels for those notes. noteAssign
 * picks one of two builders by note_map: the fixed one goes by role and track order alone, the
 * compact one starts from the loop's stored slots and numbers what they do not cover. The compact
 * builder only returns its updated slots; syncNoteSlots stores them in the loop, and without that
 * step later edits cannot keep the new numbers stable. Labels and lists are built from the same
 * assignment, so they follow the notes in use.
 */
#include "model/notes.h"

#include <algorithm>

namespace tbx {

namespace {

constexpr int kFirstExtraNote = 84;   // fixed map: further parts of a present role
constexpr int kCompactFirst = 60;     // compact map: numbering starts at C5
constexpr int kNoteCount = 128;

bool validNote(int note) { return note >= 0 && note < kNoteCount; }

// Index 0..2 of a tom tier pitch, or -1.
int tierOfPitch(int pitch) {
    for (int k = 0; k < 3; ++k)
        if (kTomTierPitch[k] == pitch) return k;
    return -1;
}

int firstTrackOfRole(const Loop& loop, Role role) {
    for (size_t i = 0; i < loop.tracks.size(); ++i)
        if (loop.tracks[i].role == role) return static_cast<int>(i);
    return -1;
}

NoteAssign fixedAssign(const Loop& loop) {
    NoteAssign a;
    a.notes = fixedTrackNotes(loop);
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        // Only the first tom holds the role's own note; further toms are numbered from 84 and get
        // no tiers.
        if (loop.tracks[i].role == Role::Tom && a.notes[i] == roleNote(Role::Tom)) {
            a.tomTrack = static_cast<int>(i);
            break;
        }
    }
    a.tomTierNotes = kTomTierNotes;
    return a;
}

// Each part tries its own slot, then one left by a removed part of the same role, then the lowest
// free note. With kick 60, clap 61 and hat 62, replacing the clap by a snare gives the snare 63,
// because 61 stays reserved; a clap added later gets 61 back.
NoteAssign compactAssign(const Loop& loop) {
    NoteAssign a;
    const size_t n = loop.tracks.size();
    a.notes.assign(n, -1);
    a.tomTrack = firstTrackOfRole(loop, Role::Tom);

    // Stored slots, cleaned of bad notes and duplicates.
    std::vector<NoteSlot> slots;
    // Marks the notes of all kept slots, matched or not, so that fresh cannot hand out a reserved
    // one.
    std::array<bool, kNoteCount> used{};
    for (const NoteSlot& s : loop.note_slots) {
        if (!validNote(s.note) || used[static_cast<size_t>(s.note)]) continue;
        const bool twin = std::any_of(slots.begin(), slots.end(), [&](const NoteSlot& k) {
            return k.id == s.id && k.role == s.role && k.tier == s.tier;
        });
        // The earlier slot stands. The dropped one has not marked its note yet, so that note stays
        // free.
        if (twin) continue;
        used[static_cast<size_t>(s.note)] = true;
        slots.push_back(s);
    }
    // Runs parallel to slots by index, so whoever appends to one must append to the other. It also
    // keeps one slot from serving two parts with the same id and role.
    std::vector<bool> matched(slots.size(), false);

    auto matchOwn = [&](const std::string& id, Role role, int tier) -> int {
        for (size_t j = 0; j < slots.size(); ++j) {
            if (matched[j]) continue;
            if (slots[j].id == id && slots[j].role == role && slots[j].tier == tier) {
                matched[j] = true;
                return slots[j].note;
            }
        }
        return -1;
    };
    // A removed part's slot stays reserved for the next part of its role.
    auto reuse = [&](const std::string& id, Role role, int tier) -> int {
        int best = -1;
        for (size_t j = 0; j < slots.size(); ++j) {
            if (matched[j] || slots[j].role != role || slots[j].tier != tier) continue;
            // A slot whose part still exists is left alone even when unmatched, such as the tier
            // slots of a tom that is no longer the first tom.
            if (slotOwned(loop, slots[j])) continue;
            if (best < 0 || slots[j].note < slots[static_cast<size_t>(best)].note) best = static_cast<int>(j);
        }
        if (best < 0) return -1;
        NoteSlot& s = slots[static_cast<size_t>(best)];
        matched[static_cast<size_t>(best)] = true;
        // The slot takes the new part's id, so once stored it is found by matchOwn next time.
        s.id = id;
        return s.note;
    };
    auto fresh = [&](const std::string& id, Role role, int tier) -> int {
        for (int note = kCompactFirst; note < kNoteCount; ++note) {
            if (used[static_cast<size_t>(note)]) continue;
            used[static_cast<size_t>(note)] = true;
            NoteSlot s;
            s.id = id;
            s.role = role;
            s.tier = tier;
            s.note = note;
            slots.push_back(std::move(s));
            matched.push_back(true);
            return note;
        }
        // Every note from 60 to 127 is taken; the part stays without a note.
        return -1;
    };

    const Track* tom = a.tomTrack >= 0 ? &loop.tracks[static_cast<size_t>(a.tomTrack)] : nullptr;

    // Tier 0 is a part's own note; tiers 2 to 4 are the extra notes of the first tom.
    for (size_t i = 0; i < n; ++i) a.notes[i] = matchOwn(loop.tracks[i].id, loop.tracks[i].role, 0);
    if (tom)
        for (int k = 0; k < 3; ++k) a.tomTierNotes[k] = matchOwn(tom->id, Role::Tom, k + 2);

    for (size_t i = 0; i < n; ++i)
        if (a.notes[i] < 0) a.notes[i] = reuse(loop.tracks[i].id, loop.tracks[i].role, 0);
    if (tom)
        for (int k = 0; k < 3; ++k)
            if (a.tomTierNotes[k] < 0) a.tomTierNotes[k] = reuse(tom->id, Role::Tom, k + 2);

    // The tiers are numbered right after their tom: a new loop of kick, tom and clap gets 60, 61
    // with tiers 62 to 64, then 65.
    for (size_t i = 0; i < n; ++i) {
        if (a.notes[i] < 0) a.notes[i] = fresh(loop.tracks[i].id, loop.tracks[i].role, 0);
        if (static_cast<int>(i) == a.tomTrack)
            for (int k = 0; k < 3; ++k)
                if (a.tomTierNotes[k] < 0) a.tomTierNotes[k] = fresh(tom->id, Role::Tom, k + 2);
    }

    // Sorting has to wait until here, because matched refers to slots by position.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const NoteSlot& x, const NoteSlot& y) { return x.note < y.note; });
    a.slots = std::move(slots);
    return a;
}

}  // namespace

int NoteAssign::hitNote(size_t track, int pitch) const {
    if (track >= notes.size()) return -1;
    // A tier without a note falls through to the part's own note, so the hit still plays.
    if (pitch != 0 && tomTrack >= 0 && track == static_cast<size_t>(tomTrack)) {
        const int k = tierOfPitch(pitch);
        if (k >= 0 && tomTierNotes[static_cast<size_t>(k)] >= 0) return tomTierNotes[static_cast<size_t>(k)];
    }
    return notes[track];
}

// The tier is not compared, so a tom owns its tier slots along with its main one.
bool slotOwned(const Loop& loop, const NoteSlot& slot) {
    return std::any_of(loop.tracks.begin(), loop.tracks.end(),
                       [&](const Track& t) { return t.id == slot.id && t.role == slot.role; });
}

int roleNote(Role role) {
    // Counted by index the two reverse roles would land on 77 and 78, which the tom tiers use.
    if (role == Role::ReverseClap) return 80;
    if (role == Role::ReverseHat) return 81;
    return 60 + roleIndex(role);
}

std::vector<int> fixedTrackNotes(const Loop& loop) {
    std::vector<int> notes;
    notes.reserve(loop.tracks.size());
    std::array<bool, kRoleCount> seen{};
    int next = kFirstExtraNote;
    for (const Track& t : loop.tracks) {
        const int r = roleIndex(t.role);
        const bool inTable = r >= 0 && r < kRoleCount;
        // The first part of a role gets the role's note, later ones the next extra note: three
        // claps get 61, 84 and 85.
        if (inTable && !seen[static_cast<size_t>(r)]) {
            seen[static_cast<size_t>(r)] = true;
            notes.push_back(roleNote(t.role));
        } else if (next < kNoteCount) {
            notes.push_back(next++);
        } else {
            // The entry is kept even without a note, so that the result still lines up with the
            // tracks.
            notes.push_back(-1);
        }
    }
    return notes;
}

NoteAssign noteAssign(const Loop& loop) {
    return loop.note_map == 1 ? compactAssign(loop) : fixedAssign(loop);
}

int hitNote(int note, Role role, int pitch) {
    // The note is tested as well as the role, so a further tom on 84 or above keeps its note at
    // any pitch.
    if (role == Role::Tom && note == roleNote(Role::Tom)) {
        const int k = tierOfPitch(pitch);
        if (k >= 0) return kTomTierNotes[static_cast<size_t>(k)];
    }
    return note;
}

std::vector<int> trackNotes(const Loop& loop) { return noteAssign(loop).notes; }

void syncNoteSlots(Loop& loop) {
    if (loop.note_map == 1)
        loop.note_slots = noteAssign(loop).slots;
    else
        loop.note_slots.clear();
}

void repackNotes(Loop& loop) {
    if (loop.note_map != 1) return;
    // With no slots to match, noteAssign has to number all parts from 60 again.
    loop.note_slots.clear();
    syncNoteSlots(loop);
}

void setNoteMap(Loop& loop, int mode) {
    loop.note_map = mode == 1 ? 1 : 0;
    loop.note_slots.clear();
    syncNoteSlots(loop);
}

std::string noteName(int note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (!validNote(note)) return "-";
    // Octaves count from 0 at note 0, so 61 is "C#5".
    return std::string(kNames[note % 12]) + std::to_string(note / 12);
}

std::string partLabel(const Loop& loop, size_t track) {
    if (track >= loop.tracks.size()) return {};
    const Role role = loop.tracks[track].role;
    int nth = 0;
    // The part itself is counted, so the second clap reads "Clap 2" and the first just "Clap".
    for (size_t i = 0; i <= track; ++i)
        if (loop.tracks[i].role == role) ++nth;
    std::string label = roleLabel(role);
    if (nth >= 2) label += " " + std::to_string(nth);
    return label;
}

std::vector<std::string> noteLabels(const Loop& loop) {
    std::vector<std::string> labels(kNoteCount);
    const NoteAssign a = noteAssign(loop);
    if (a.tomTrack >= 0)
        for (size_t k = 0; k < 3; ++k)
            if (validNote(a.tomTierNotes[k])) labels[static_cast<size_t>(a.tomTierNotes[k])] = kTomTierLabels[k];
    // Last to first, so that where two parts share a note the earlier one stands.
    for (size_t i = a.notes.size(); i-- > 0;)
        if (validNote(a.notes[i])) labels[static_cast<size_t>(a.notes[i])] = partLabel(loop, i);
    if (loop.note_map != 1) {
        // In the fixed map, notes 60 to 76 belong to roles even when the loop has no such part, so
        // gaps get the plain role label. Labels already set by parts are kept.
        for (int note = 60; note <= 76; ++note)
            if (labels[static_cast<size_t>(note)].empty())
                labels[static_cast<size_t>(note)] = roleLabel(static_cast<Role>(note - 60));
        for (size_t k = 0; k < 3; ++k) {
            std::string& l = labels[static_cast<size_t>(kTomTierNotes[k])];
            if (l.empty()) l = kTomTierLabels[k];
        }
    }
    return labels;
}

std::string noteLabel(const Loop& loop, int note) {
    if (!validNote(note)) return {};
    return noteLabels(loop)[static_cast<size_t>(note)];
}

std::vector<std::pair<int, std::string>> noteList(const Loop& loop) {
    const NoteAssign a = noteAssign(loop);
    std::vector<std::pair<int, std::string>> list;
    for (size_t i = 0; i < a.notes.size(); ++i)
        if (a.notes[i] >= 0) list.emplace_back(a.notes[i], partLabel(loop, i));
    if (a.tomTrack >= 0)
        for (size_t k = 0; k < 3; ++k)
            if (a.tomTierNotes[k] >= 0) list.emplace_back(a.tomTierNotes[k], kTomTierLabels[k]);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return list;
}

}  // namespace tbx
