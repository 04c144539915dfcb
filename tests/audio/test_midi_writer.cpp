// The Standard MIDI File of a loop: exact bytes for a small loop, the timing
// rules read back by an independent reader (midicsv).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "audio/writers.h"
#include "model/file_io.h"
#include "model/loop.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tbx::Role;

tbx::Note hit(int step, int vel, float nudgeMs = 0.0f, bool swing = false, int pitch = 0) {
    tbx::Note n = tbx::plainHit(step, vel, swing);
    n.nudge_ms = nudgeMs;
    n.pitch = pitch;
    return n;
}

tbx::Track part(const char* id, Role role, const char* sample, std::vector<tbx::Note> notes) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    t.notes = std::move(notes);
    return t;
}

tbx::Loop loopAt(float bpm, int bars, int stepsPerBar = 16, int beatSteps = 4) {
    tbx::Loop l;
    l.bpm = bpm;
    l.bars = bars;
    l.steps_per_bar = stepsPerBar;
    l.beat_steps = beatSteps;
    return l;
}

TEST(MidiWriter, OneKickHitByteForByte) {
    tbx::Loop l = loopAt(125.0f, 1);
    l.tracks.push_back(part("k1", Role::Kick, "K", {hit(0, 100)}));
    const Bytes expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x02, 0x03, 0xC0,
        'M', 'T', 'r', 'k', 0, 0, 0, 20,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0x53, 0x00,              // 480000 us a quarter
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,        // 4/4
        0x9E, 0x00, 0xFF, 0x2F, 0x00,                          // end at 3840
        'M', 'T', 'r', 'k', 0, 0, 0, 25,
        0x00, 0xFF, 0x03, 0x08, 'K', 'i', 'c', 'k', ' ', '-', ' ', 'K',
        0x00, 0x99, 0x3C, 0x64,                                // C5 on channel 10
        0x78, 0x89, 0x3C, 0x00,                                // off 120 ticks later
        0x9D, 0x08, 0xFF, 0x2F, 0x00,                          // end at 3840
    };
    EXPECT_EQ(tbx::toMidi(l, nullptr), expected);
}

// The conductor track: the tempo and the meter the grid implies.
TEST(MidiWriter, TempoAndMeter) {
    struct Case {
        float bpm;
        int stepsPerBar, beatSteps;
        Bytes tempo;
        uint8_t numerator, power;
    };
    const Case cases[] = {
        {125.0f, 16, 4, {0x07, 0x53, 0x00}, 4, 2}, {120.0f, 12, 3, {0x07, 0xA1, 0x20}, 6, 3},
        {400.0f, 18, 3, {0x02, 0x49, 0xF0}, 9, 3}, {20.0f, 12, 4, {0x2D, 0xC6, 0xC0}, 3, 2},
        {93.0f, 14, 4, {0x09, 0xD8, 0x29}, 7, 3},  // 645161.29 rounds down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpm) + " bpm, " + std::to_string(c.stepsPerBar) + " steps");
        const Bytes b = tbx::toMidi(loopAt(c.bpm, 1, c.stepsPerBar, c.beatSteps), nullptr);
        ASSERT_GT(b.size(), 36u);
        EXPECT_EQ(Bytes(b.begin() + 26, b.begin() + 29), c.tempo);
        EXPECT_EQ(Bytes(b.begin() + 29, b.begin() + 37),
                  (Bytes{0x00, 0xFF, 0x58, 0x04, c.numerator, c.power, 0x18, 0x08}));
    }
}

// midicsv's listing of a file, one line per event, without the spaces.
std::vector<std::string> midicsv(const Bytes& file) {
    tbxtest::TempDir dir;
    const std::filesystem::path path = dir.path / "loop.mid";
    EXPECT_EQ(tbx::writeFileAtomic(path, std::string(file.begin(), file.end()), false), "");
    const tbxtest::Shell r = tbxtest::shell(tbxtest::quoted(MIDICSV_PATH) + " " + tbxtest::quoted(path.string()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\r') compact += c;
        lines.push_back(compact);
    }
    return lines;
}

TEST(MidiWriter, MidicsvReadsTheLoopsTiming) {
    // 125 BPM: a step is 0.12 s, 240 ticks; T = 2 bars x 16 steps x 240 = 7680.
    tbx::Loop l = loopAt(125.0f, 2);
    l.swing_ratio = 0.6f;
    l.tracks.push_back(part("k", Role::Kick, "K1",
                            {
                                hit(1, 90, -60.0f),  // at tick 120, where the next hit's off falls
                                hit(0, 100),
                                hit(31, 127),
                                hit(30, 80, 500.0f),  // nudged past the loop's end
                            }));
    tbx::Track empty = part("h", Role::ClosedHat, "H1", {});
    empty.mute = true;
    l.tracks.push_back(empty);
    l.tracks.push_back(part("r", Role::ReverseHat, "R1", {hit(3, 70, 0.0f, true)}));  // the grid: no swing
    l.tracks.push_back(part("h2", Role::ClosedHat, "H2", {hit(3, 60, 0.0f, true)}));  // swung to 0.384 s

    const std::vector<std::string> expected = {
        "0,0,Header,1,5,960",
        "1,0,Start_track",
        "1,0,Tempo,480000",
        "1,0,Time_signature,4,2,24,8",
        "1,7680,End_track",
        "2,0,Start_track",
        "2,0,Title_t,\"Kick-K1\"",
        "2,0,Note_on_c,9,60,100",
        "2,120,Note_off_c,9,60,0",
        "2,120,Note_on_c,9,60,90",
        "2,240,Note_off_c,9,60,0",
        "2,7440,Note_on_c,9,60,127",
        "2,7560,Note_off_c,9,60,0",
        "2,7679,Note_on_c,9,60,80",
        "2,7680,Note_off_c,9,60,0",
        "2,7680,End_track",
        "3,0,Start_track",
        "3,0,Title_t,\"ClosedHat-H1\"",
        "3,7680,End_track",
        "4,0,Start_track",
        "4,0,Title_t,\"ReverseHat-R1\"",
        "4,720,Note_on_c,9,81,70",
        "4,840,Note_off_c,9,81,0",
        "4,7680,End_track",
        "5,0,Start_track",
        "5,0,Title_t,\"ClosedHat-H2\"",
        "5,768,Note_on_c,9,84,60",
        "5,888,Note_off_c,9,84,0",
        "5,7680,End_track",
        "0,0,End_of_file",
    };
    EXPECT_EQ(midicsv(tbx::toMidi(l, nullptr)), expected);
}

// Note numbers: the edited loop's map for the parts it has, the written
// loop's own for parts only the arrangement added; tom tiers by pitch.
TEST(MidiWriter, NoteNumbers) {
    tbx::Loop source = loopAt(120.0f, 1);
    source.note_map = 1;  // compact: 60, 61 ... in part order
    source.tracks.push_back(part("h", Role::ClosedHat, "H", {}));
    source.tracks.push_back(part("k", Role::Kick, "K", {}));

    tbx::Loop arranged = loopAt(120.0f, 1);
    arranged.tracks.push_back(part("k", Role::Kick, "K", {hit(0, 100)}));
    arranged.tracks.push_back(part("x", Role::Ride, "R", {hit(0, 100)}));
    arranged.tracks.push_back(
        part("t", Role::Tom, "T", {hit(0, 100), hit(4, 100, 0, false, -3), hit(8, 100, 0, false, -9), hit(12, 100, 0, false, -4)}));

    const std::vector<std::string> lines = midicsv(tbx::toMidi(arranged, &source));
    std::vector<std::string> ons;
    for (const std::string& s : lines)
        if (s.find("Note_on_c") != std::string::npos) ons.push_back(s);
    EXPECT_EQ(ons, (std::vector<std::string>{
                       "2,0,Note_on_c,9,61,100",   // the source's kick
                       "3,0,Note_on_c,9,68,100",   // the arranged loop's own ride
                       "4,0,Note_on_c,9,73,100",   // tom
                       "4,960,Note_on_c,9,77,100", // tom mid
                       "4,1920,Note_on_c,9,79,100",// tom floor
                       "4,2880,Note_on_c,9,73,100",// no tier at -4
                   }));
    // Three parts, four tracks.
    const Bytes b = tbx::toMidi(arranged, &source);
    EXPECT_EQ(b[10], 0x00);
    EXPECT_EQ(b[11], 0x04);
}

}  // namespace
