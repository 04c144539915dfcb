// tbxtool genre: the refusals of a command line and of a file that cannot be
// sliced, and a made loop's guess printed whole and the same way twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "demo_fixture.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

TEST(TbxtoolGenre, RefusesBadLinesAndFilesWithTheKitsSentence) {
    const tbxtest::DemoLibrary demo;
    const tbxtest::TempDir dir;
    const std::string mp3 = (dir.path / "loop.mp3").string();
    // The file exists and holds a few bytes, so its row expects the sentence about the kind of
    // file. The missing none.wav is what covers a file that cannot be opened.
    std::ofstream(mp3) << "ID3";
    const std::string lib = " --library " + demo.library;
    // Each row is a command line, the exit status and the expected sentence. Status 2 stands for a
    // malformed line, 1 for a file or library that cannot be used.
    const tbxtest::Refused cases[] = {
        {"genre", 2, ""},
        {"genre a.wav b.wav" + lib, 2, ""},
        {"genre a.wav --library", 2, ""},
        {"genre " + quoted(mp3) + lib, 1, "tbxtool: Loop to kit reads WAV and AIFF files\n"},
        {"genre " + quoted((dir.path / "none.wav").string()) + lib, 1, "tbxtool: Could not read that file\n"},
        {"genre a.wav --library " + quoted((dir.path / "no library").string()), 1, ""},
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);
}

TEST(TbxtoolGenre, AMadeLoopGetsThreeGenresAndItsFamiliesTheSameWayTwice) {
    const tbxtest::DemoLibrary demo;
    const tbxtest::TempDir dir;
    const std::string loops = (dir.path / "loops").string();
    ASSERT_EQ(tbxtest::tbxtool("loops --count 1 --out " + quoted(loops)).status, 0);
    const std::string line = "genre " + quoted((fs::path(loops) / "loop_000.wav").string()) + " --library " +
                             demo.library + " --user ''";

    const tbxtest::Shell first = tbxtest::tbxtool(line, false);
    ASSERT_EQ(first.status, 0) << first.out;
    // The whole text is compared, so a changed digit or reordered line between two runs fails
    // here.
    EXPECT_EQ(tbxtest::tbxtool(line, false).out, first.out);

    // The kit's tempo, bars, swing and parts, three genres best first, the
    // confidence, then one to three families best first.
    const std::regex shape(
        "bpm: [0-9]+\\.[0-9]\nbars: [1-8]\nswing: 0\\.[5-7][0-9]\nparts: [1-9][0-9]*\n"
        "(genre: [a-z0-9_]+ [^\n]+ [0-9]+%\n){3}confident: (yes|no)\n(family: [^\n]+ [0-9]+%\n){1,3}");
    // regex_match must consume the whole output, so an extra line or a fourth genre fails as
    // surely as a missing one.
    EXPECT_TRUE(std::regex_match(first.out, shape)) << first.out;

    std::vector<int> genres, families;
    std::istringstream lines(first.out);
    // The greedy start runs to the last space, so digits inside a name are passed over and only
    // the closing share is captured. Lines without a final percent, such as bpm or confident, do
    // not match.
    const std::regex pct(".* ([0-9]+)%");
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, pct)) continue;
        (text.rfind("genre: ", 0) == 0 ? genres : families).push_back(std::stoi(m[1]));
    }
    int genreSum = 0;
    for (size_t k = 0; k < genres.size(); ++k) {
        EXPECT_GE(genres[k], 1);
        if (k > 0) {
            EXPECT_LE(genres[k], genres[k - 1]) << "best first";
        }
        genreSum += genres[k];
    }
    // Rounding lifts each share by at most half a point: 33.5, 33.5 and 33 make 100 but print as
    // 34, 34 and 33, which is 101.
    EXPECT_LE(genreSum, 102) << "three shares of one distribution, each rounded";
    // Starting at 1 exempts the first family from the 5% floor and gives each later one a
    // neighbour to compare with.
    for (size_t k = 1; k < families.size(); ++k) {
        EXPECT_LE(families[k], families[k - 1]) << "best first";
        EXPECT_GE(families[k], 5) << "a second or third family is shown from 5% on";
    }
}

}  // namespace
