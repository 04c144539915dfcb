#pragma once
// The loop document: one drum loop of 1 to 4 bars, its parts and their hits.
// A plain value: a copy shares nothing with its source.

#include <cstdint>
#include <string>
#include <vector>

#include "model/proc.h"
#include "model/roles.h"

namespace tbx {

inline constexpr int kBars = 2;
inline constexpr int kStepsPerBar = 16;

// Limits of the document (the JSON reader refuses or cuts beyond them).
inline constexpr int kMaxTracks = 64;
inline constexpr int kMaxNotes = 512;
inline constexpr int kMaxNoteSlots = 128;
inline constexpr int kMaxBarFills = 4;
inline constexpr int kMaxFillEdits = 512;
inline constexpr int kMaxSteps = 128;
inline constexpr int kGrooveSteps = 16;

struct Note {
    int32_t step = 0;
    int32_t vel = 100;
    bool swing = false;
    float nudge_ms = 0.0f;  // -50..50
    int32_t prob = 100;     // chance in percent
    int32_t ratchet = 1;    // 1..4
    int32_t pitch = 0;      // semitones; -3/-6/-9 select tom tiers
    // Stamped by the song form (1) and the arrangement (2) on hits they add;
    // never stored.
    uint8_t mark = 0;
};

// A plain hit: full chance, one stroke, no nudge, pitch or mark.
inline Note plainHit(int32_t step, int32_t vel, bool swing = false) {
    Note n;
    n.step = step;
    n.vel = vel;
    n.swing = swing;
    return n;
}

struct NoteSlot {
    std::string id;
    Role role = Role::Kick;
    int32_t tier = 0;   // 0, or 2..4 for the tom tiers
    int32_t note = 60;
};

struct BarFill {
    int32_t bar = 0;
    std::string type = "none";
    uint32_t seed = 0;
};

struct FillEdit {
    std::string track;
    int32_t step = 0;
    bool off = false;
    int32_t prob = 100;
    int32_t ratchet = 1;
};

struct Track {
    std::string id;
    Role role = Role::Kick;
    std::string category;
    std::string group;
    std::string sample;
    std::string rhythm;
    std::vector<Note> notes;
    float gain_pct = 100.0f;
    float pan = 0.0f;
    bool pan_user = false;
    bool lock_midi = false;
    bool lock_sample = false;
    bool mute = false;
    bool solo = false;
    int32_t midi_gen = 0;
    int32_t sample_gen = 0;
    float pitch = 0.0f;
    float decay_pct = 100.0f;
    float lowpass_hz = 20000.0f;
    float highpass_hz = 20.0f;
    float drive = 0.0f;
    float reverb = 0.0f;
    std::string layer;
    float layer_gain = 60.0f;
    int32_t length_steps = 0;
    float swing_pct = 0.0f;
    float swing_held = 0.0f;
    int32_t variation = 50;
    bool owns_b = false;
    std::vector<Note> notes_b;
    std::vector<Note> notes_a0;
    int32_t gen_b = 0;
    int32_t phrase = -1;
    Proc processing;
    std::string parent;
    float rev_beats = 0.0f;
    float rev_phase = 0.0f;
    float rev_fwd_ms = 0.0f;
    // Render values: set only on arranged copies, never stored.
    float rev_len_ms = 0.0f;
    float rev_max_ms = 0.0f;
    float rev_tail_ms = 0.0f;
    float cut_ms = 0.0f;
    bool pair_level = false;
};

struct Loop {
    int32_t version = 1;
    int32_t lib = 3;
    std::string rules_schema;
    std::string genre;
    uint64_t seed = 1;
    float bpm = 124.0f;
    int32_t bars = kBars;
    int32_t steps_per_bar = kStepsPerBar;
    int32_t beat_steps = 4;
    float swing_ratio = 0.5f;
    std::string backbeat_mode = "none";
    std::string fill = "none";
    float ref_gain = 0.0f;
    int32_t length_bars = 0;
    int32_t energy = 50;
    bool last_bar_fill = false;
    int32_t feel = 0;
    int32_t sidechain = 0;
    int32_t room = 35;
    bool song_mode = false;
    int32_t key_root = -1;
    int32_t own_share = -1;
    int32_t detail = 0;
    int32_t mutate = 0;
    int32_t rules_version = 1;
    bool hat_choke = true;
    bool hat_choke_user = false;
    bool bpm_auto = false;
    bool bpm_lock = false;
    bool bpm_host = false;
    float bpm_local = 0.0f;
    bool swing_lock = false;
    int32_t zorva_amount = 0;
    int32_t zorva_algo = 1;
    bool zorva_on = false;
    std::string kit;
    int32_t bars34 = 0;
    int32_t page_edits = 0;
    int32_t ml = 0;
    int32_t note_map = 0;
    std::vector<NoteSlot> note_slots;
    int32_t processing = 0;
    int32_t processing_scale = 100;
    std::vector<BarFill> bar_fills;
    std::vector<FillEdit> fill_edits;
    std::vector<float> groove_ms;
    std::vector<float> groove_vel;
    std::vector<Track> tracks;
    std::vector<std::string> warnings;

    // The generator key: FNV-1a-64 of the genre XOR the seed.
    uint64_t key() const;
    const Track* track(const std::string& id) const;
    Track* track(const std::string& id);
    bool hasRole(Role role) const;
    std::string fingerprint() const;
    std::string rhythmFingerprint() const;

    // The JSON form. indent < 0 compact; >= 0 one key per line. Never fails:
    // bytes that are not UTF-8 go out as U+FFFD, a non-finite float as the
    // value the reader would take in its place.
    std::string toJson(int indent) const;
    // All or nothing: on refusal `out` is unchanged and the reason goes to *err.
    // Defined with the library-1 migration it needs, in library/loop_read.cpp.
    static bool fromJson(const std::string& text, Loop& out, std::string* err);
};

// Stable by step, ascending.
void sortNotes(std::vector<Note>& notes);
// Already in that order.
bool inStepOrder(const std::vector<Note>& notes);
// `more` appended to the notes, then sortNotes: merged, without a sort, when
// both are in step order. `scratch` lends its room and takes the old list,
// unchanged.
void addSorted(std::vector<Note>& notes, const std::vector<Note>& more, std::vector<Note>& scratch);
// Clears the part's part B (see arrange/bars34.h): `owns_b`, `notes_b`,
// `notes_a0` and `gen_b`, which are set and cleared together.
void dropPartB(Track& track);

// Text fingerprint of the parts' rhythms (and sounds when withSample).
std::string fp(const Loop& loop, bool withSample);
// Time of a hit in seconds from the loop start, with swing and nudge.
double noteTimeSec(const Loop& loop, const Note& note);

// Standard FNV-1a-64 over a byte string.
uint64_t fnv1a64(const std::string& bytes);

}  // namespace tbx
