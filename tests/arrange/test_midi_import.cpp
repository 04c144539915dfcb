#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model/midi_bytes.h"
#include "arrange/midi_import.h"
#include "generator/ctx.h"
#include "model/midi_file.h"
#include "model/notes.h"

using tbx::Loop;
using tbx::MidiFile;
using tbx::MidiImportResult;
using tbx::Note;
using tbx::Role;

namespace {

constexpr const char* kNoPart = "No note of the file plays a part of this loop. ";

struct Part {
    const char* id;
    Role role;
};

Loop loopOf(std::initializer_list<Part> parts, float bpm = 160.0f, float swing = 0.5f, int noteMap = 0) {
    Loop loop;
    loop.bpm = bpm;
    loop.swing_ratio = swing;
    loop.note_map = noteMap;
    for (const Part& p : parts) {
        tbx::Track t;
        t.id = p.id;
        t.role = p.role;
        loop.tracks.push_back(t);
    }
    return loop;
}

struct H {
    double steps;  // 16th notes from the file start
    int note;
    int vel = 100;
};

// A read file: hits given in 16ths, sorted as the reader sorts them; its
// length is the last hit unless given.
MidiFile fileOf(const std::vector<H>& hits, double lengthQuarters = -1.0) {
    MidiFile f;
    double last = 0.0;
    for (const H& h : hits) {
        f.hits.push_back({h.steps / 4.0, h.note, h.vel});
        last = std::max(last, h.steps / 4.0);
    }
    std::stable_sort(f.hits.begin(), f.hits.end(),
                     [](const tbx::MidiHit& a, const tbx::MidiHit& b) { return a.quarters < b.quarters; });
    f.lengthQuarters = lengthQuarters >= 0.0 ? lengthQuarters : last;
    return f;
}

std::vector<int> steps(const std::vector<Note>& notes) {
    std::vector<int> out;
    for (const Note& n : notes) out.push_back(n.step);
    return out;
}

struct Imported {
    bool ok = false;
    Loop loop;
    MidiImportResult result;
    std::string err;
};

Imported run(const Loop& start, const MidiFile& file, const tbx::Ctx* ctx = nullptr) {
    Imported r;
    r.loop = start;
    r.ok = tbx::importMidi(ctx, r.loop, file, r.result, &r.err);
    return r;
}

TEST(MidiImport, MeterRefused) {
    struct Case {
        int bars;
        int stepsPerBar;
    } cases[] = {{1, 16}, {3, 16}, {4, 16}, {2, 33}};
    for (const Case& c : cases) {
        Loop loop = loopOf({{"k", Role::Kick}});
        loop.bars = c.bars;
        loop.steps_per_bar = c.stepsPerBar;
        const Imported r = run(loop, fileOf({{0, 60}}));
        EXPECT_FALSE(r.ok) << c.bars << "x" << c.stepsPerBar;
        EXPECT_EQ(r.err, "This loop's meter can't take a MIDI file.");
        EXPECT_EQ(r.loop.toJson(-1), loop.toJson(-1));
    }
    // 32 steps a bar are still taken.
    Loop fine = loopOf({{"k", Role::Kick}});
    fine.steps_per_bar = 32;
    EXPECT_TRUE(run(fine, fileOf({{0, 60}})).ok);
}

// Fixed map: kick 60, snare 62, closed hat 65, tom 73 with its tiers on
// 77..79, a second kick on 84; the reverse hat's 81 and the unplayed clap's 61
// play nothing.
TEST(MidiImport, NotesRouteToPartsFixedMap) {
    const Loop loop = loopOf({{"k", Role::Kick}, {"s", Role::Snare}, {"h", Role::ClosedHat}, {"t", Role::Tom},
                              {"k2", Role::Kick}});
    const Imported r = run(loop, fileOf({{0, 60},
                                         {0, 61, 90},
                                         {1, 61, 90},
                                         {2, 65},
                                         {4, 62},
                                         {5, 81},
                                         {8, 73},
                                         {9, 77},
                                         {10, 78},
                                         {11, 79},
                                         {12, 84}}));
    ASSERT_TRUE(r.ok) << r.err;
    const struct {
        const char* id;
        std::vector<int> steps;  // the one-bar file is repeated in bar 2
        std::vector<int> pitch;
    } want[] = {
        {"k", {0, 16}, {0, 0}},
        {"s", {4, 20}, {0, 0}},
        {"h", {2, 18}, {0, 0}},
        {"t", {8, 9, 10, 11, 24, 25, 26, 27}, {0, -3, -6, -9, 0, -3, -6, -9}},
        {"k2", {12, 28}, {0, 0}},
    };
    for (const auto& w : want) {
        const tbx::Track* t = r.loop.track(w.id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(steps(t->notes), w.steps) << w.id;
        std::vector<int> pitch;
        for (const Note& n : t->notes) pitch.push_back(n.pitch);
        EXPECT_EQ(pitch, w.pitch) << w.id;
    }
    EXPECT_EQ(r.result.leftOutNotes, (std::vector<int>{61, 81}));
    EXPECT_EQ(r.result.leftOut, 3);
    EXPECT_EQ(r.result.hitsImported, 8);
    EXPECT_EQ(r.result.message(),
              "Imported 8 hits into Kick, Snare, Closed Hat, Tom and Kick 2 (2 bars, locked; fills off). "
              "Left out 3 on C#5, A6 (no part).");
}

TEST(MidiImport, NotesRouteToPartsCompactMap) {
    // Compact map: hat 60, tom 61 with tiers 62..64, kick 65.
    const Loop loop = loopOf({{"h", Role::ClosedHat}, {"t", Role::Tom}, {"k", Role::Kick}}, 160.0f, 0.5f, 1);
    const Imported r = run(loop, fileOf({{0, 65}, {2, 60}, {4, 61}, {5, 62}, {6, 64}, {8, 66}, {9, 77}}));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(steps(r.loop.track("k")->notes), (std::vector<int>{0, 16}));
    EXPECT_EQ(steps(r.loop.track("h")->notes), (std::vector<int>{2, 18}));
    const std::vector<Note>& tom = r.loop.track("t")->notes;
    ASSERT_EQ(steps(tom), (std::vector<int>{4, 5, 6, 20, 21, 22}));
    EXPECT_EQ(tom[1].pitch, -3);
    EXPECT_EQ(tom[2].pitch, -9);
    EXPECT_EQ(r.result.leftOutNotes, (std::vector<int>{66, 77}));
    // Every part's slot is stored in the loop.
    EXPECT_EQ(r.loop.note_slots.size(), 6u);
}

// Tier notes are a tom part's; without one they are notes like any other, and
// a part that cannot be added (no context, or nothing fits) leaves its hits out.
TEST(MidiImport, UnplayedNotesWithoutAPartAreLeftOut) {
    const Loop loop = loopOf({{"k", Role::Kick}});
    const tbx::Ctx ctx;
    for (const tbx::Ctx* c : {static_cast<const tbx::Ctx*>(nullptr), &ctx}) {
        const Imported r = run(loop, fileOf({{0, 60}, {4, 77}, {8, 62}, {12, 62}}, 8.0), c);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.loop.tracks.size(), 1u);
        EXPECT_TRUE(r.result.added.empty());
        EXPECT_EQ(r.result.leftOutNotes, (std::vector<int>{62, 77}));
        EXPECT_EQ(r.result.leftOut, 3);
        EXPECT_EQ(r.result.message(),
                  "Imported 1 hit into Kick (2 bars, locked; fills off). Left out 3 on D5, F6 (no part).");
    }
}

// Grid placement at 160 BPM: one step L = 93.75 ms, so L/2 stays inside the
// nudge range and the fine timing is kept whole.
TEST(MidiImport, Quantisation) {
    const double L = 60000.0 / 160.0 / 4.0;
    struct Case {
        const char* name;
        float swingRatio;
        Role role;
        double pos;
        int step;
        bool swing;
        double nudgeSteps;  // in steps of L
    } cases[] = {
        {"on a step", 0.5f, Role::Snare, 4.0, 4, false, 0.0},
        {"odd step straight: swing flag", 0.5f, Role::Snare, 3.0, 3, true, 0.0},
        {"odd step straight: never for a kick", 0.5f, Role::Kick, 3.0, 3, false, 0.0},
        {"half way: the earlier step", 0.5f, Role::Snare, 4.5, 4, false, 0.5},
        {"half way after an odd step", 0.5f, Role::Snare, 3.5, 3, true, 0.5},
        {"late: rounds up", 0.5f, Role::Snare, 6.9, 7, true, -0.1},
        {"early in the file", 0.5f, Role::Kick, 0.3, 0, false, 0.3},
        {"swung: nearer the swung place", 0.75f, Role::Snare, 5.4, 5, true, -0.1},
        {"swung tie: swung for a snare", 0.75f, Role::Snare, 5.25, 5, true, -0.25},
        {"swung tie: straight for a kick", 0.75f, Role::Kick, 5.25, 5, false, 0.25},
        {"swung place, kick", 0.75f, Role::Kick, 5.5, 5, true, 0.0},
        {"swung, even step", 0.75f, Role::Snare, 6.1, 6, false, 0.1},
        {"tie between swung and next step: the earlier", 0.75f, Role::Snare, 5.75, 5, true, 0.25},
        {"light swing tie, snare", 0.625f, Role::Snare, 3.125, 3, true, -0.125},
        {"light swing tie, kick", 0.625f, Role::Kick, 3.125, 3, false, 0.125},
    };
    for (const Case& c : cases) {
        const Loop loop = loopOf({{"p", c.role}}, 160.0f, c.swingRatio);
        const int note = tbx::roleNote(c.role);
        // A second hit a bar later keeps the file from being repeated.
        const Imported r = run(loop, fileOf({{c.pos, note}, {20.0, note}}));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.err;
        const std::vector<Note>& n = r.loop.tracks[0].notes;
        ASSERT_EQ(n.size(), 2u) << c.name;
        EXPECT_EQ(n[0].step, c.step) << c.name;
        EXPECT_EQ(n[0].swing, c.swing) << c.name;
        EXPECT_NEAR(n[0].nudge_ms, c.nudgeSteps * L, 1e-3) << c.name;
    }
}

// Fine timing is held in the range the loop document keeps (-50..50 ms): at
// 120 BPM half a step is 62.5 ms, at 20 BPM 375 ms. A wider value would be
// cut when the loop is saved and read back, moving the hit.
TEST(MidiImport, FineTimingStaysInTheNoteRange) {
    struct Case {
        float bpm;
        double pos;
        int step;
        float nudge;
    } cases[] = {
        {120.0f, 4.5, 4, 50.0f},  {120.0f, 4.45, 4, 50.0f}, {120.0f, 4.2, 4, 25.0f},
        {20.0f, 0.3, 0, 50.0f},   {20.0f, 0.05, 0, 37.5f},  {20.0f, 0.6, 1, -50.0f},
        {400.0f, 8.5, 8, 18.75f},
    };
    for (const Case& c : cases) {
        const Loop loop = loopOf({{"s", Role::Snare}}, c.bpm);
        const Imported r = run(loop, fileOf({{c.pos, 62}, {20.0, 62}}));
        ASSERT_TRUE(r.ok) << r.err;
        const Note& n = r.loop.tracks[0].notes[0];
        EXPECT_EQ(n.step, c.step) << c.bpm << " " << c.pos;
        EXPECT_NEAR(n.nudge_ms, c.nudge, 1e-3) << c.bpm << " " << c.pos;

        Loop back;
        std::string err;
        ASSERT_TRUE(Loop::fromJson(r.loop.toJson(-1), back, &err)) << err;
        EXPECT_EQ(back.tracks[0].notes[0].nudge_ms, n.nudge_ms) << c.bpm << " " << c.pos;
    }
}

struct CellCase {
    const char* name;
    std::vector<H> hits;  // all of note 62 (snare) unless the case says otherwise
    std::vector<int> steps;
    std::vector<int> ratchets;
    std::vector<int> vels;
    int imported;
    int ratchetCount;
    int flams;
    int doubled;
    float bpm = 160.0f;
};

// Ratchets, flams and doubled hits, without swing, at 160 BPM unless a case
// says otherwise.
TEST(MidiImport, RatchetsFlamsAndDoubledHits) {
    const CellCase cases[] = {
        {"ratchet of four", {{8, 62, 100}, {8.25, 62, 100}, {8.5, 62, 100}, {8.75, 62, 104}}, {8}, {4}, {100}, 4, 1, 0, 0},
        {"fourth hit too loud: no ratchet",
         {{8, 62, 100}, {8.25, 62, 100}, {8.5, 62, 100}, {8.75, 62, 105}},
         {8, 8, 9},
         {1, 1, 1},
         {100, 100, 105},
         3, 0, 1, 1},
        {"ratchet of three", {{8, 62, 100}, {8 + 1.0 / 3, 62, 90}, {8 + 2.0 / 3, 62, 104}}, {8}, {3}, {100}, 3, 1, 0, 0},
        {"ratchet of two", {{8, 62, 100}, {8.5, 62, 101}}, {8}, {2}, {100}, 2, 1, 0, 0},
        {"ratchet within the tolerance", {{8, 62, 100}, {8.509, 62, 101}}, {8}, {2}, {100}, 2, 1, 0, 0},
        // Half a step apart, the second louder by more than 4: both land on
        // step 8, the louder is the note and the first its grace hit.
        {"flam", {{8, 62, 90}, {8.5, 62, 100}}, {8, 8}, {1, 1}, {100, 90}, 2, 0, 1, 0},
        {"three at once: the loudest stays", {{8, 62, 90}, {8, 62, 100}, {8, 62, 80}}, {8}, {1}, {100}, 1, 0, 0, 2},
        // A tom tier hit is a different pitch: no ratchet, no flam, doubled.
        {"tiers do not ratchet", {{8, 73, 100}, {8.5, 77, 100}}, {8}, {1}, {100}, 1, 0, 0, 1},
        {"a dropped ratchet counts its hits",
         {{7.9, 62, 110}, {8, 62, 100}, {8.25, 62, 60}, {8.5, 62, 60}, {8.75, 62, 60}},
         {8},
         {1},
         {110},
         1, 1, 0, 4},
        // At 117.1875 BPM a step is 128 ms, so 1 ms is 1/128 of a step exactly.
        {"flam at exactly 1 ms apart", {{8, 62, 100}, {8 + 1.0 / 128, 62, 90}}, {8, 8}, {1, 1}, {100, 90}, 2, 0, 1, 0,
         117.1875f},
        {"just under 1 ms apart: doubled", {{8, 62, 100}, {8 + 127.0 / 128 / 128, 62, 90}}, {8}, {1}, {100}, 1, 0, 0, 1,
         117.1875f},
        // At 100 BPM 54 and 66 ms late are both held at the 50 ms a note
        // keeps, but in the file they are 12 ms apart: a flam.
        {"flam apart beyond the nudge range", {{8 + 54.0 / 150, 62, 100}, {8 + 66.0 / 150, 62, 90}}, {8, 8}, {1, 1},
         {100, 90}, 2, 0, 1, 0, 100.0f},
    };
    for (const CellCase& c : cases) {
        const Loop loop = loopOf({{"s", Role::Snare}, {"t", Role::Tom}}, c.bpm);
        std::vector<H> hits = c.hits;
        const bool tom = c.hits[0].note == 73;
        hits.push_back({30.0, tom ? 73 : 62, 1});  // keeps bar 2 its own
        const Imported r = run(loop, fileOf(hits));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.err;
        std::vector<Note> notes = r.loop.track(tom ? "t" : "s")->notes;
        ASSERT_FALSE(notes.empty()) << c.name;
        notes.pop_back();  // the hit at step 30
        std::vector<int> ratchets;
        std::vector<int> vels;
        for (const Note& n : notes) {
            ratchets.push_back(n.ratchet);
            vels.push_back(n.vel);
        }
        EXPECT_EQ(steps(notes), c.steps) << c.name;
        EXPECT_EQ(ratchets, c.ratchets) << c.name;
        EXPECT_EQ(vels, c.vels) << c.name;
        EXPECT_EQ(r.result.hitsImported, c.imported + 1) << c.name;
        EXPECT_EQ(r.result.ratchets, c.ratchetCount) << c.name;
        EXPECT_EQ(r.result.flams, c.flams) << c.name;
        EXPECT_EQ(r.result.doubled, c.doubled) << c.name;
    }
}

TEST(MidiImport, FlamGraceHitKeepsItsTiming) {
    const Imported r = run(loopOf({{"s", Role::Snare}}), fileOf({{8, 62, 90}, {8.5, 62, 100}, {30, 62}}));
    ASSERT_TRUE(r.ok) << r.err;
    const std::vector<Note>& n = r.loop.tracks[0].notes;
    ASSERT_EQ(n.size(), 3u);
    EXPECT_NEAR(n[0].nudge_ms, 46.875, 1e-3);
    EXPECT_EQ(n[1].nudge_ms, 0.0f);
    EXPECT_EQ(r.result.message(),
              "Imported 3 hits into Snare (2 bars, locked; fills off). 1 flam kept with its grace hit.");
}

// The file's length in bars: one bar is repeated, three become four bars with
// the rest in each part's bars 3-4.
TEST(MidiImport, LengthInBars) {
    struct Case {
        const char* name;
        int stepsPerBar;
        std::vector<H> hits;
        double lengthQuarters;
        int bars;
        std::vector<int> front;
        std::vector<int> back;
    } cases[] = {
        {"one bar repeats", 16, {{0, 60}, {4, 60}, {8, 60}, {12, 60}}, 4.0, 2, {0, 4, 8, 12, 16, 20, 24, 28}, {}},
        {"a hair past one bar still repeats", 16, {{0, 60}}, 4.0000001, 2, {0, 16}, {}},
        {"past one bar: two bars", 16, {{0, 60}}, 4.00001, 2, {0}, {}},
        {"two bars", 16, {{0, 60}, {16, 60}, {28, 60}}, 8.0, 2, {0, 16, 28}, {}},
        {"a hit in bar 3", 16, {{0, 60}, {32, 60}, {47, 60}}, 0.0, 4, {0}, {0, 15}},
        {"three bars long", 16, {{0, 60}}, 12.0, 4, {0}, {}},
        {"four bars", 16, {{0, 60}, {63, 60}}, 16.0, 4, {0}, {31}},
        // One step is one 16th of the file whatever the grid.
        {"12 steps a bar", 12, {{0, 60}, {14, 60}}, 0.0, 2, {0, 14}, {}},
        {"12 steps a bar, one bar", 12, {{0, 60}, {11, 60}}, 0.0, 2, {0, 11, 12, 23}, {}},
    };
    for (const Case& c : cases) {
        Loop loop = loopOf({{"k", Role::Kick}, {"s", Role::Snare}});
        loop.steps_per_bar = c.stepsPerBar;
        loop.tracks[1].notes = {Note{}, Note{}};
        loop.tracks[1].notes[1].step = 8;
        const Imported r = run(loop, fileOf(c.hits, c.lengthQuarters));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.err;
        EXPECT_EQ(r.result.bars, c.bars) << c.name;
        const tbx::Track& k = r.loop.tracks[0];
        EXPECT_EQ(steps(k.notes), c.front) << c.name;
        EXPECT_EQ(steps(k.notes_b), c.back) << c.name;
        EXPECT_EQ(k.owns_b, c.bars == 4) << c.name;
        EXPECT_EQ(r.loop.bars34, c.bars == 4 ? 1 : 0) << c.name;
        EXPECT_EQ(r.loop.length_bars, c.bars == 4 ? 4 : 0) << c.name;
        if (c.bars == 4) {
            EXPECT_EQ(steps(k.notes_a0), c.front) << c.name;
            EXPECT_EQ(k.gen_b, k.midi_gen) << c.name;
            // The part the file does not play keeps its rhythm and gets
            // bars 3-4 of its own that follow it.
            const tbx::Track& s = r.loop.tracks[1];
            EXPECT_EQ(steps(s.notes), (std::vector<int>{0, 8})) << c.name;
            EXPECT_TRUE(s.owns_b) << c.name;
            EXPECT_FALSE(s.lock_midi) << c.name;
        }
    }
}

TEST(MidiImport, ImportedPartsAreLockedAndFillsOff) {
    Loop loop = loopOf({{"k", Role::Kick}, {"s", Role::Snare}});
    tbx::Track& k = loop.tracks[0];
    k.notes = {Note{}};
    k.midi_gen = 3;
    k.rhythm = "four";
    k.length_steps = 8;
    k.swing_pct = 60.0f;
    k.phrase = 5;
    k.owns_b = true;
    k.notes_b = {Note{}};
    k.gen_b = 2;
    loop.tracks[1].notes = {Note{}};
    loop.tracks[1].rhythm = "back";
    loop.bar_fills = {{0, "snare_roll", 4}, {1, "tom_run", 9}};
    loop.fill_edits.push_back({"k", 3, true, 100, 1});
    loop.last_bar_fill = true;

    const Imported r = run(loop, fileOf({{2, 60, 77}, {6, 60, 1}, {20, 60, 127}}));
    ASSERT_TRUE(r.ok) << r.err;
    const tbx::Track& out = r.loop.tracks[0];
    EXPECT_EQ(steps(out.notes), (std::vector<int>{2, 6, 20}));
    std::vector<int> vels;
    for (const Note& n : out.notes) vels.push_back(n.vel);
    EXPECT_EQ(vels, (std::vector<int>{77, 1, 127}));
    EXPECT_EQ(out.midi_gen, 4);
    EXPECT_EQ(out.rhythm, "imported");
    EXPECT_TRUE(out.lock_midi);
    EXPECT_EQ(out.length_steps, 0);
    EXPECT_EQ(out.swing_pct, 0.0f);
    EXPECT_EQ(out.phrase, -1);
    EXPECT_FALSE(out.owns_b);
    EXPECT_TRUE(out.notes_b.empty());
    EXPECT_EQ(out.gen_b, 0);
    EXPECT_EQ(r.loop.tracks[1].rhythm, "back");
    EXPECT_EQ(r.loop.tracks[1].notes.size(), 1u);
    ASSERT_EQ(r.loop.bar_fills.size(), 1u);
    EXPECT_EQ(r.loop.bar_fills[0].bar, 1);
    EXPECT_EQ(r.loop.bar_fills[0].type, "none");
    EXPECT_EQ(r.loop.bar_fills[0].seed, 0u);
    EXPECT_TRUE(r.loop.fill_edits.empty());
    EXPECT_FALSE(r.loop.last_bar_fill);
    EXPECT_EQ(r.result.parts, (std::vector<std::string>{"Kick"}));

    // A loop already arranged to four bars takes its fill entry on bar 3.
    loop.length_bars = 4;
    const Imported four = run(loop, fileOf({{2, 60}, {20, 60}}));
    ASSERT_TRUE(four.ok);
    EXPECT_EQ(four.result.bars, 2);
    EXPECT_EQ(four.loop.bar_fills[0].bar, 3);
}

// Hits on or past the end of bar 4 are dropped before they are put on the
// grid, so file times up to 2^40 ticks are counted, never formed into steps.
TEST(MidiImport, HitsPastBar4) {
    const double far = std::ldexp(1.0, 40) * 4.0;  // 2^40 quarters, in 16ths
    const MidiFile f = fileOf({{0, 60},
                               {63.4, 60},   // nearest step 63: kept
                               {63.6, 60},   // nearest step 64: past bar 4
                               {64, 60},
                               {1e9, 60},
                               {far, 60},
                               {far, 60},
                               {far + 0.25, 60},
                               {far + 0.5, 60},
                               {far + 0.75, 60}});
    const Imported r = run(loopOf({{"k", Role::Kick}}), f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(steps(r.loop.tracks[0].notes), (std::vector<int>{0}));
    EXPECT_EQ(steps(r.loop.tracks[0].notes_b), (std::vector<int>{31}));
    EXPECT_EQ(r.result.pastBar4, 8);
    EXPECT_EQ(r.result.ratchets, 0);  // a ratchet past bar 4 is not one kept
    EXPECT_EQ(r.result.bars, 4);
    EXPECT_EQ(r.result.message(), "Imported 2 hits into Kick (4 bars, locked; fills off). 8 past bar 4 left out.");

    // With a narrower grid bar 4 ends sooner.
    Loop narrow = loopOf({{"k", Role::Kick}});
    narrow.steps_per_bar = 4;
    const Imported n = run(narrow, fileOf({{0, 60}, {15, 60}, {16, 60}}));
    ASSERT_TRUE(n.ok);
    EXPECT_EQ(n.result.pastBar4, 1);
    EXPECT_EQ(steps(n.loop.tracks[0].notes_b), (std::vector<int>{7}));
}

// The same, through the reader: a note at the reader's largest tick.
TEST(MidiImport, LargestFileTickThroughTheReader) {
    using namespace midibytes;
    Track t;
    t.on(0, 36, 100).on(0, 60, 100);
    uint64_t tick = 0;
    const uint64_t target = uint64_t{1} << 40;
    const uint32_t big = (1u << 28) - 1;
    while (target - tick > big) {
        t.meta(big, 0x01, {});
        tick += big;
    }
    t.on(uint32_t(target - tick), 60, 100).end();
    MidiFile f;
    std::string err;
    ASSERT_TRUE(tbx::readMidi(smf(1, {t}), f, &err)) << err;
    const Imported r = run(loopOf({{"k", Role::Kick}}), f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.result.pastBar4, 1);
    EXPECT_EQ(r.result.bars, 4);  // the file is that long
    EXPECT_EQ(r.result.leftOutNotes, (std::vector<int>{36}));
}

TEST(MidiImport, RefusedImportsLeaveTheLoop) {
    const Loop loop = loopOf({{"k", Role::Kick}, {"s", Role::Snare}});
    struct Case {
        const char* name;
        MidiFile file;
        std::string err;
    } cases[] = {
        {"no hits", fileOf({}, 8.0), "The MIDI file has no notes."},
        {"no note plays a part", fileOf({{0, 61}, {4, 61}, {8, 70}}),
         std::string(kNoPart) + "Imported 0 hits into  (0 bars, locked; fills off). Left out 3 on C#5, A#5 (no part)."},
        {"all past bar 4", fileOf({{0, 61}, {64, 60}, {100, 62}}),
         std::string(kNoPart) +
             "Imported 0 hits into  (0 bars, locked; fills off). Left out 1 on C#5 (no part). 2 past bar 4 left out."},
    };
    for (const Case& c : cases) {
        Loop target = loop;
        MidiImportResult result;
        result.hitsImported = 7;
        EXPECT_FALSE(tbx::importMidi(nullptr, target, c.file, result, nullptr)) << c.name;
        std::string err;
        EXPECT_FALSE(tbx::importMidi(nullptr, target, c.file, result, &err)) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(result.hitsImported, 0) << c.name;
        EXPECT_EQ(target.toJson(-1), loop.toJson(-1)) << c.name;
    }
}

TEST(MidiImport, SummarySentence) {
    auto res = [](int hits, std::vector<std::string> parts) {
        MidiImportResult r;
        r.hitsImported = hits;
        r.parts = std::move(parts);
        r.bars = 2;
        return r;
    };
    struct Case {
        MidiImportResult r;
        const char* want;
    };
    std::vector<Case> cases;
    cases.push_back({res(1, {"Kick"}), "Imported 1 hit into Kick (2 bars, locked; fills off)."});
    cases.push_back({res(2, {"Kick", "Clap"}), "Imported 2 hits into Kick and Clap (2 bars, locked; fills off)."});
    {
        MidiImportResult r = res(40, {"Kick", "Kick 2", "Clap", "Closed Hat"});
        r.bars = 4;
        r.added = {"Clap", "Closed Hat"};
        r.leftOut = 9;
        r.leftOutNotes = {30, 31, 40, 41};
        r.flams = 1;
        r.doubled = 1;
        r.pastBar4 = 1;
        r.ratchets = 3;  // not shown
        cases.push_back({r,
                         "Imported 40 hits into Kick, Kick 2, Clap and Closed Hat (4 bars, locked; fills off). "
                         "Added Clap, Closed Hat. Left out 9 on F#2, G2, E3, F3 (no part). "
                         "1 flam kept with its grace hit. 1 doubled hit inside a 16th: the louder hit kept. "
                         "1 past bar 4 left out."});
    }
    {
        MidiImportResult r = res(3, {"Tom"});
        r.added = {"Tom"};
        r.leftOut = 5;
        r.leftOutNotes = {0, 12, 24, 36, 127};
        r.flams = 2;
        r.doubled = 3;
        r.pastBar4 = 12;
        cases.push_back({r,
                         "Imported 3 hits into Tom (2 bars, locked; fills off). Added Tom. "
                         "Left out 5 on C0, C1, C2, C3... (no part). 2 flams kept with their grace hits. "
                         "3 doubled hits inside a 16th: the louder hit kept. 12 past bar 4 left out."});
    }
    for (const Case& c : cases) EXPECT_EQ(c.r.message(), c.want);
}

// Notes of the file that no part plays: at most four are named.
TEST(MidiImport, ManyLeftOutNotesAreCut) {
    const Imported r =
        run(loopOf({{"k", Role::Kick}}), fileOf({{0, 60}, {1, 30}, {2, 31}, {3, 32}, {4, 33}, {5, 34}, {6, 34}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result.message(),
              "Imported 1 hit into Kick (2 bars, locked; fills off). Left out 6 on F#2, G2, G#2, A2... (no part).");
}

// The whole road from bytes: tempo, division and running status do not
// matter to the import, only where the notes fall.
TEST(MidiImport, FromFileBytes) {
    using namespace midibytes;
    Track t;
    t.tempo(0, 500000).on(0, 60, 100).run(0, 62, 90).run(48, 60, 0).run(48, 65, 70).run(96, 62, 110).end(192);
    MidiFile f;
    std::string err;
    ASSERT_TRUE(tbx::readMidi(smf(96, {t}), f, &err)) << err;
    const Imported r = run(loopOf({{"k", Role::Kick}, {"s", Role::Snare}, {"h", Role::ClosedHat}}), f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(steps(r.loop.track("k")->notes), (std::vector<int>{0, 16}));
    EXPECT_EQ(steps(r.loop.track("s")->notes), (std::vector<int>{0, 8, 16, 24}));
    EXPECT_EQ(steps(r.loop.track("h")->notes), (std::vector<int>{4, 20}));
    EXPECT_EQ(r.result.message(), "Imported 4 hits into Kick, Snare and Closed Hat (2 bars, locked; fills off).");
}

}  // namespace
