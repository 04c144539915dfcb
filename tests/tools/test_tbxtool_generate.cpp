// tbxtool generate, sweep, arrange and fill over a small demo library: what a
// developer compares between runs and builds.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "demo_fixture.h"
#include "model/file_io.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

using Demo = tbxtest::DemoLibrary;

TEST(TbxtoolGenerate, ALoopAsTheWriterWritesIt) {
    Demo demo;
    const std::string args = "generate --genre afro_house --seed 77 --library " + demo.library;
    const tbxtest::Shell a = tbxtest::tbxtool(args, false);
    ASSERT_EQ(a.status, 0);
    tbx::Loop loop;
    std::string why;
    ASSERT_TRUE(tbx::Loop::fromJson(a.out, loop, &why)) << why;
    // Parsing the output and writing it again must give the same bytes, so no field is lost or
    // reformatted on the way. The command adds the last newline.
    EXPECT_EQ(loop.toJson(2) + "\n", a.out);
    EXPECT_EQ(loop.genre, "afro_house");
    EXPECT_EQ(loop.seed, 77u);
    EXPECT_TRUE(loop.bpm_auto);
    EXPECT_FALSE(loop.tracks.empty());
    EXPECT_EQ(tbxtest::tbxtool(args, false).out, a.out);

    const tbxtest::Shell fixed = tbxtest::tbxtool(args + " --bpm 1000", false);
    ASSERT_TRUE(tbx::Loop::fromJson(fixed.out, loop, &why)) << why;
    // A tempo of 1000 is brought down to 400 instead of being refused, and asking for a tempo
    // turns bpm_auto off. 400 is exact as a float, so a plain comparison will do.
    EXPECT_EQ(loop.bpm, 400.0f);
    EXPECT_FALSE(loop.bpm_auto);

    const tbxtest::Shell unknown = tbxtest::tbxtool("generate --genre polka --seed 1 --library " + demo.library);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "tbxtool: unknown genre: polka\n");
    // A seed of -1 is a wrong command line and gives 2, while the well-formed but unknown genre
    // above gives 1.
    EXPECT_EQ(tbxtest::tbxtool("generate --genre techno --seed -1 --library " + demo.library).status, 2);
}

TEST(TbxtoolGenerate, ASweepIsTheSameTwiceAndWritesEveryLoop) {
    Demo demo;
    const fs::path out = demo.dir.path / "loops";
    // Three seeds from 10 on are 10, 11 and 12; with two styles that makes the 6 loops of the
    // summary and the file names checked below.
    const std::string args =
        "sweep --styles tech_house,turkish_9_8 --seeds 3 --first-seed 10 --library " + demo.library;
    const tbxtest::Shell a = tbxtest::tbxtool(args + " --out " + quoted(out.string()), false);
    ASSERT_EQ(a.status, 0) << a.out;
    // This run uses one thread and writes no files, so equal output shows that neither the number
    // of threads nor --out affects the text or its hash.
    const tbxtest::Shell b = tbxtest::tbxtool(args + " --threads 1", false);
    EXPECT_EQ(a.out, b.out);
    // The newline put in front lets a "broken:" on the very first line be found as well. The
    // summary's "broken: 0" does not match, since it comes after a space.
    EXPECT_EQ(("\n" + a.out).find("\nbroken:"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.rfind("tech_house ", 0), 0u) << a.out;
    EXPECT_NE(a.out.find("\nturkish_9_8 "), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("loops: 6, broken: 0\nsha256: "), std::string::npos) << a.out;
    for (const char* f : {"tech_house/10.json", "tech_house/12.json", "turkish_9_8/11.json"}) {
        SCOPED_TRACE(f);
        tbx::Loop loop;
        std::string text;
        ASSERT_TRUE(tbx::readFile(out / f, text, 1 << 20));
        EXPECT_TRUE(tbx::Loop::fromJson(text, loop, nullptr));
    }
    EXPECT_EQ(tbxtest::tbxtool("sweep --styles polka --library " + demo.library).status, 1);
}

// The loop JSON a command printed, without the cell lines that may follow it.
tbx::Loop loopOf(const std::string& out) {
    tbx::Loop loop;
    std::string why;
    // Without cell lines find gives npos and substr keeps the whole text. With them the cut falls
    // before the newline that ends the JSON.
    EXPECT_TRUE(tbx::Loop::fromJson(out.substr(0, out.find("\ncell ")), loop, &why)) << why;
    return loop;
}

std::vector<std::string> cellLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    // Only lines that begin with "cell " are kept, so the same word inside the JSON is not picked
    // up.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("cell ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(TbxtoolArrange, TheLoopAsPlayedIsWhatGenerateArrangedPrints) {
    Demo demo;
    const std::string gen = "generate --genre tech_house --seed 5 --library " + demo.library;
    const fs::path file = demo.dir.path / "loop.json";
    // The plain loop is saved, not the arranged one, so the two commands below start from the same
    // loop and must reach the same arrangement by different ways.
    tbx::scantest::writeText(file, tbxtest::tbxtool(gen, false).out);

    const tbxtest::Shell arranged = tbxtest::tbxtool("arrange " + quoted(file.string()), false);
    ASSERT_EQ(arranged.status, 0);
    EXPECT_EQ(arranged.out, tbxtest::tbxtool(gen + " --arranged", false).out);
    const tbx::Loop loop = loopOf(arranged.out);
    // The output is the JSON and nothing more: a cell line after it would make the two texts
    // differ.
    EXPECT_EQ(loop.toJson(2) + "\n", arranged.out);
    EXPECT_EQ(loop.bars34, 0);

    // A chosen fill on the last bar: every cell it lists lies in that bar.
    const tbxtest::Shell filled =
        tbxtest::tbxtool("fill " + quoted(file.string()) + " --bar 1 --kind tom_run --seed 3", false);
    ASSERT_EQ(filled.status, 0) << filled.out;
    const tbx::Loop withFill = loopOf(filled.out);
    // Exactly one fill is stored, with the kind and seed from the command line, so the printed
    // loop can be used to draw the same fill again.
    ASSERT_EQ(withFill.bar_fills.size(), 1u);
    EXPECT_EQ(withFill.bar_fills[0].type, "tom_run");
    EXPECT_EQ(withFill.bar_fills[0].seed, 3u);
    const std::vector<std::string> cells = cellLines(filled.out);
    ASSERT_FALSE(cells.empty()) << filled.out;
    // --bar counts from 0 while the cell lines count from 1, so bar 1 prints as bar 2. The step
    // alternatives cover exactly 16 to 31, the sixteen steps of that bar.
    const std::regex shape(
        R"(cell bar 2 step (1[6-9]|2[0-9]|3[01]) part \S+ (fill|accent|energy|detail)(,\w+)* hit [01] base [01] )"
        R"(prob \d+ ratchet [1-4])");
    for (const std::string& c : cells) EXPECT_TRUE(std::regex_match(c, shape)) << c;
    EXPECT_EQ(tbxtest::tbxtool("fill " + quoted(file.string()) + " --bar 1 --kind tom_run --seed 3", false).out,
              filled.out);
    // "none" takes the fill away again: no cells, and the plain arrangement.
    tbx::scantest::writeText(file, filled.out.substr(0, filled.out.find("\ncell ") + 1));
    // The + 1 in the cut above keeps the newline that ends the JSON. Without a cell line npos + 1
    // would wrap to 0 and leave an empty file, which the earlier check that cells is not empty
    // rules out.
    const tbxtest::Shell cleared = tbxtest::tbxtool("fill " + quoted(file.string()) + " --bar 1 --kind none");
    EXPECT_TRUE(cellLines(cleared.out).empty()) << cleared.out;
}

TEST(TbxtoolArrange, RefusesWhatItCannotDo) {
    Demo demo;
    const fs::path file = demo.dir.path / "loop.json";
    tbx::scantest::writeText(
        file, tbxtest::tbxtool("generate --genre deep_house --seed 9 --library " + demo.library, false).out);
    const std::string f = quoted(file.string());
    // Status 1 goes with a well-formed request that cannot be met: an unknown kind, a strong fill
    // outside the last bar, or a directory in place of a loop file. Status 2 goes with a wrong
    // command line: a bar above 3, an unknown size, a missing --bar or one file too many.
    const tbxtest::Refused cases[] = {
        {"fill " + f + " --bar 1 --kind polka", 1, "tbxtool: unknown fill kind: polka\n"},
        {"fill " + f + " --bar 0 --kind kick_drop --size strong", 1,
         "tbxtool: no take of bar 0 draws a strong fill (strong fills are drawn for the last bar only)\n"},
        {"fill " + f + " --bar 4 --kind tom_run", 2, ""},
        {"fill " + f + " --bar 1 --kind tom_run --size huge", 2, ""},
        {"fill " + f + " --kind tom_run", 2, ""},
        {"arrange " + f + " " + f, 2, ""},
        {"arrange " + quoted(demo.dir.path.string()), 1, ""},
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);
}

}  // namespace
