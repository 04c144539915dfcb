// tbxtool's MIDI and note-map commands on the fixtures in tests/data/midi.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "../common/files.h"
#include "../common/shell.h"
#include "midi_bytes.h"
#include "model/loop.h"

namespace {

const std::string kData = std::string(TBX_TEST_DATA) + "/midi/";

// The arguments go to the shell as they are, so callers put their own quotes around paths. Passing
// false leaves the error stream out of the result; the last check of the refusals test omits it to
// see the message.
tbxtest::Shell tool(const std::string& args) { return tbxtest::tbxtool(args, false); }

using tbxtest::fileText;

// one_bar.mid is exactly this file: kick on the quarters, snare on 2 and 4,
// closed hats on the off-beats (the last one softer) and a crash (49) that the
// fixture loop has no part for, at 125 BPM in 4/4, format 0.
TEST(TbxtoolMidi, FixtureIsTheFileDescribed) {
    using namespace midibytes;
    Track t;
    // The tempo is in microseconds per quarter: 60,000,000 / 480,000 = 125 BPM. The time
    // signature's lower number is given as a power of two, so 4 and 2 mean 4/4.
    t.tempo(0, 480000).timeSig(0, 4, 2);
    // The first argument is the distance in ticks from the previous event, with 96 ticks to a
    // quarter. Kick, snare and crash share a tick through a distance of 0, and the hat follows 48
    // ticks later. The hats thus fall on 48, 144, 240 and 336, and the end on 384, which is four
    // quarters.
    for (int q = 0; q < 4; ++q) {
        t.on(q == 0 ? 0 : 48, 60, 110);
        if (q % 2 == 1) t.on(0, 62, 100);
        if (q == 0) t.on(0, 49, 90);
        t.on(48, 65, q == 3 ? 70 : 80);
    }
    t.end(48);
    const Bytes b = smf(96, {t}, 0);
    EXPECT_EQ(fileText(kData + "one_bar.mid"), std::string(b.begin(), b.end()));
}

TEST(TbxtoolMidi, Read) {
    const tbxtest::Shell r = tool("midi read '" + kData + "one_bar.mid'");
    EXPECT_EQ(r.status, 0);
    // Each hit line gives time in quarters, note and velocity. Hits at the same time keep their
    // file order, so 60 stands before 49 at time 0. The total is 4 kicks, 2 snares, 4 hats and 1
    // crash.
    EXPECT_EQ(r.out,
              "length 4 quarters\n"
              "tempo 125 bpm\n"
              "time signature 4/4\n"
              "hits 11\n"
              "0 60 110\n"
              "0 49 90\n"
              "0.5 65 80\n"
              "1 60 110\n"
              "1 62 100\n"
              "1.5 65 80\n"
              "2 60 110\n"
              "2.5 65 80\n"
              "3 60 110\n"
              "3 62 100\n"
              "3.5 65 70\n");
}

// Status 2 is for a command line with missing or unknown words, status 1 for a file that is absent
// or of the wrong kind. The second import fails on its loop argument, where it is given a MIDI
// file.
TEST(TbxtoolMidi, Refusals) {
    struct Case {
        std::string args;
        int rc;
    } cases[] = {
        {"midi read '" + kData + "cut_short.mid'", 1},
        {"midi read '" + kData + "loop.json'", 1},
        {"midi read '" + kData + "no_such.mid'", 1},
        {"midi import '" + kData + "cut_short.mid' '" + kData + "loop.json'", 1},
        {"midi import '" + kData + "one_bar.mid' '" + kData + "one_bar.mid'", 1},
        {"midi read", 2},
        {"midi write x.mid", 2},
        {"midi import '" + kData + "one_bar.mid'", 2},
        {"notes", 2},
        {"notes '" + kData + "one_bar.mid'", 1},
    };
    for (const Case& c : cases) {
        const tbxtest::Shell r = tool(c.args);
        EXPECT_EQ(r.status, c.rc) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // The refusal is the reader's own sentence.
    EXPECT_EQ(tbxtest::tbxtool("midi read '" + kData + "cut_short.mid'").out, "tbxtool: The MIDI file is cut short.\n");
}

TEST(TbxtoolMidi, Import) {
    const tbxtest::Shell r = tool("midi import '" + kData + "one_bar.mid' '" + kData + "loop.json'");
    ASSERT_EQ(r.status, 0);
    // The output is one summary line followed by the changed loop as JSON, so the first newline
    // separates the two.
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(r.out.substr(0, nl),
              "Imported 10 hits into Kick, Snare and Closed Hat (2 bars, locked; fills off). "
              "Left out 1 on C#4 (no part).");
    tbx::Loop loop;
    std::string err;
    ASSERT_TRUE(tbx::Loop::fromJson(r.out.substr(nl + 1), loop, &err)) << err;
    ASSERT_EQ(loop.tracks.size(), 5u);
    // The id must belong to a part of the loop, because the search result is dereferenced without
    // a check.
    auto steps = [&](const char* id) {
        std::vector<int> s;
        for (const tbx::Note& n : loop.track(id)->notes) s.push_back(n.step);
        return s;
    };
    // Four steps make a quarter, so the kicks land on 0, 4, 8 and 12. The single MIDI bar then
    // repeats 16 steps later to fill the two-bar loop.
    EXPECT_EQ(steps("kick"), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
    EXPECT_EQ(steps("snare"), (std::vector<int>{4, 12, 20, 28}));
    EXPECT_EQ(steps("hat"), (std::vector<int>{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(steps("tom"), (std::vector<int>{0}));  // not played: unchanged
    EXPECT_TRUE(loop.track("kick")->lock_midi);
    // The fourth hat, at 3.5 quarters or step 14, is the softer one, so this shows that velocities
    // come over from the file.
    EXPECT_EQ(loop.track("hat")->notes[3].vel, 70);
}

TEST(TbxtoolMidi, Notes) {
    // The fixed map leaves gaps between parts, while the compact one counts up from 60 without
    // any. There the tom and its three tiers take 63 to 66, which moves the second kick to 67.
    // Names follow the convention that note 60 is C5.
    const struct {
        const char* file;
        const char* want;
    } cases[] = {
        {"loop.json",
         "map fixed\n"
         "\"kick\" 60 C5 Kick\n"
         "\"snare\" 62 D5 Snare\n"
         "\"hat\" 65 F5 Closed Hat\n"
         "\"tom\" 73 C#6 Tom\n"
         "\"tom\" tier 77 F6 Tom Mid\n"
         "\"tom\" tier 78 F#6 Tom Low\n"
         "\"tom\" tier 79 G6 Tom Floor\n"
         "\"kick2\" 84 C7 Kick 2\n"},
        {"loop_compact.json",
         "map compact\n"
         "\"kick\" 60 C5 Kick\n"
         "\"snare\" 61 C#5 Snare\n"
         "\"hat\" 62 D5 Closed Hat\n"
         "\"tom\" 63 D#5 Tom\n"
         "\"tom\" tier 64 E5 Tom Mid\n"
         "\"tom\" tier 65 F5 Tom Low\n"
         "\"tom\" tier 66 F#5 Tom Floor\n"
         "\"kick2\" 67 G5 Kick 2\n"},
    };
    for (const auto& c : cases) {
        const tbxtest::Shell r = tool(std::string("notes '") + kData + c.file + "'");
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.out, c.want) << c.file;
    }
}

}  // namespace
