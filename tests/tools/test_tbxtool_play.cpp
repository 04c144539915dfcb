// tbxtool play: the real-time path's audio and MIDI written out, host MIDI
// read in at its frames, and the command lines and MIDI files it refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "demo_fixture.h"
#include "library/audio_file.h"
#include "model/loop.h"
#include "model/notes.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

std::vector<std::vector<long long>> csvRows(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::vector<long long>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<long long> row;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, ',');) row.push_back(std::stoll(c));
        rows.push_back(row);
    }
    return rows;
}

// Host notes in play mode "notes": the sound of the note starts at the frame
// the MIDI file gives it, nothing plays before it, and no loop notes go out.
// The loop's own transport in mode "loop" sends its notes, which the summary
// counts.
TEST(TbxtoolPlay, WritesWhatThePlayerMadeAndTakesMidiIn) {
    const tbxtest::DemoLibrary demo;
    const tbx::Loop loop = demo.generate("funk", 3);
    const fs::path file = demo.dir.path / "loop.json";
    tbx::scantest::writeText(file, loop.toJson(2));
    const int kick = tbx::noteAssign(loop).notes[0];
    ASSERT_GE(kick, 0);
    const fs::path in = demo.dir.path / "in.csv";
    tbx::scantest::writeText(in, "# frame,status,data1,data2\n3000," + std::to_string(0x90) + "," +
                                     std::to_string(kick) + ",127\r\n\n3100,128," + std::to_string(kick) + ",0\n");
    const std::string opts = " --library " + demo.library + " --user '' --rate 22050 --seconds 1 --block 100";

    const fs::path wav = demo.dir.path / "notes.wav";
    const fs::path out = demo.dir.path / "notes.csv";
    const tbxtest::Shell r = tbxtest::tbxtool("play " + quoted(file.string()) + " " + quoted(wav.string()) + opts +
                                              " --mode notes --midi-in " + quoted(in.string()) + " --midi-out " +
                                              quoted(out.string()));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("frames 22050 blocks 221 notes out 0 peak ", 0), 0u) << r.out;
    tbx::Sample audio;
    std::string err;
    ASSERT_TRUE(tbx::decodeAudio(wav.string(), audio, err)) << err;
    ASSERT_EQ(audio.left.size(), 22050u);
    int64_t first = -1;
    for (size_t i = 0; i < audio.left.size() && first < 0; ++i)
        if (audio.left[i] != 0.0f || audio.right[i] != 0.0f) first = int64_t(i);
    EXPECT_EQ(first, 3000);
    EXPECT_TRUE(csvRows(out).empty());

    const fs::path loopOut = demo.dir.path / "loop.csv";
    const tbxtest::Shell p = tbxtest::tbxtool("play " + quoted(file.string()) + " " +
                                              quoted((demo.dir.path / "loop.wav").string()) + opts +
                                              " --host-tempo 110 --midi-out " + quoted(loopOut.string()));
    ASSERT_EQ(p.status, 0) << p.out;
    int ons = 0;
    for (const auto& row : csvRows(loopOut)) {
        ASSERT_EQ(row.size(), 4u);
        EXPECT_LT(row[0], 22050 + 1400);  // a note-off may follow 60 ms after the last frame's block
        ons += row[1] == 0x90 && row[3] > 0;
    }
    EXPECT_GT(ons, 0);
    EXPECT_NE(p.out.find(" notes out " + std::to_string(ons) + " peak "), std::string::npos) << p.out;
}

TEST(TbxtoolPlay, RefusesBadCommandLinesAndMidiFiles) {
    const tbxtest::TempDir dir;
    const fs::path bad = dir.path / "bad.csv";
    tbx::scantest::writeText(bad, "0,144,36,100\n10,144,36\n");
    const std::string badArg = quoted(bad.string());
    const tbxtest::Refused cases[] = {
        {"play", 2, ""},
        {"play loop.json", 2, ""},
        {"play loop.json out.wav --block 0", 2, ""},
        {"play loop.json out.wav --seconds -1", 2, ""},
        {"play loop.json out.wav --host-tempo 5", 2, ""},
        {"play loop.json out.wav --mode sideways", 2, ""},
        {"play /nonexistent/loop.json out.wav", 1, ""},
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);

    // A MIDI file with a bad line names the line, before any library is read.
    const fs::path loop = dir.path / "loop.json";
    tbx::scantest::writeText(loop, tbx::Loop().toJson(0));
    const tbxtest::Shell r = tbxtest::tbxtool("play " + quoted(loop.string()) + " " +
                                              quoted((dir.path / "o.wav").string()) + " --midi-in " + badArg);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(bad.string() + ":2: expected frame,status,data1,data2"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "o.wav"));
}

}  // namespace
