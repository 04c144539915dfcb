// tbxtool loopkit and loopkit-report: the refusals of a command line and of a
// file, a kit cut from a made loop printed the same way twice, its groove
// written into a loop file and its sounds into a user folder.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "demo_fixture.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

TEST(TbxtoolLoopKit, RefusesBadLinesAndFilesWithTheProgramsSentence) {
    const tbxtest::DemoLibrary demo;
    const tbxtest::TempDir dir;
    const std::string mp3 = (dir.path / "loop.mp3").string();
    std::ofstream(mp3) << "ID3";
    const std::string lib = " --library " + demo.library;
    const tbxtest::Refused cases[] = {
        {"loopkit", 2, ""},
        {"loopkit a.wav b.wav" + lib, 2, ""},
        {"loopkit a.wav --out x.json" + lib, 2, ""},  // --out only with --apply
        {"loopkit a.wav --add" + lib, 2, ""},
        {"loopkit-report" + lib, 2, ""},
        {"loopkit " + quoted(mp3) + lib, 1, "tbxtool: Loop to kit reads WAV and AIFF files\n"},
        {"loopkit " + quoted((dir.path / "none.wav").string()) + lib, 1, "tbxtool: Could not read that file\n"},
        {"loopkit-report " + quoted(dir.str()) + lib, 1, ""},  // no made loops there
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);
}

TEST(TbxtoolLoopKit, CutsAMadeLoopStablyAndAppliesAndAddsIt) {
    const tbxtest::DemoLibrary demo;
    const tbxtest::TempDir dir;
    const std::string loops = (dir.path / "loops").string();
    ASSERT_EQ(tbxtest::tbxtool("loops --count 1 --out " + quoted(loops)).status, 0);
    const std::string wav = quoted((fs::path(loops) / "loop_000.wav").string());
    const std::string lib = " --library " + demo.library + " --user ''";

    const tbxtest::Shell first = tbxtest::tbxtool(("loopkit " + wav + " --events" + lib));
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.rfind("kit: ", 0), 0u) << first.out;
    EXPECT_NE(first.out.find("\npart 0\t"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\nhit\t"), std::string::npos) << first.out;
    EXPECT_EQ(tbxtest::tbxtool("loopkit " + wav + " --events" + lib).out, first.out);

    // The groove goes into a copy of a generated loop; the original stays.
    const tbx::Loop loop = demo.generate("deep_house", 1);
    const fs::path loopFile = dir.path / "loop.json";
    const fs::path outFile = dir.path / "grooved.json";
    std::ofstream(loopFile) << loop.toJson(2);
    const fs::path user = dir.path / "user";
    const tbxtest::Shell applied = tbxtest::tbxtool("loopkit " + wav + " --apply " + quoted(loopFile.string()) + " --out " +
                                           quoted(outFile.string()) + " --add " + quoted(user.string()) + lib);
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("\nGroove written into "), std::string::npos) << applied.out;
    EXPECT_NE(applied.out.find(" added\n"), std::string::npos) << applied.out;
    EXPECT_EQ(tbxtest::fileText(loopFile), loop.toJson(2));
    tbx::Loop grooved;
    std::string why;
    ASSERT_TRUE(tbx::Loop::fromJson(tbxtest::fileText(outFile), grooved, &why)) << why;
    bool written = false;
    for (const tbx::Track& t : grooved.tracks) written = written || t.rhythm == "loop";
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::exists(user / "imported.json"));

    const tbxtest::Shell report = tbxtest::tbxtool("loopkit-report " + quoted(loops) + lib);
    EXPECT_EQ(report.status, 0) << report.out;
    EXPECT_NE(report.out.find("\ntwo runs byte-identical: yes\n"), std::string::npos) << report.out;

    // The misses per class add up to the truth hits not found, and the
    // mix-up table holds every found hit once (the made loop's grid is found).
    long onStep = 0, truthHits = 0, found = 0, missed[4] = {}, tabled = 0;
    ASSERT_EQ(std::sscanf(report.out.c_str() + report.out.find("truth hits found on their step:"),
                          "truth hits found on their step: %*f%% (%ld of %ld)", &onStep, &truthHits),
              2)
        << report.out;
    ASSERT_EQ(std::sscanf(report.out.c_str() + report.out.find("found hits of the right class:"),
                          "found hits of the right class: %*f%% (%*[0-9] of %ld)", &found),
              1);
    ASSERT_EQ(std::sscanf(report.out.c_str() + report.out.find("truth hits missed"),
                          "truth hits missed on loops of the right grid: Kick %ld, Backbeat %ld, Hats %ld, "
                          "Percussion %ld",
                          &missed[0], &missed[1], &missed[2], &missed[3]),
              4);
    EXPECT_EQ(missed[0] + missed[1] + missed[2] + missed[3], truthHits - onStep);
    // The made loop's grid is found, so its onsets weigh the same over every
    // loop as over the loops of the right grid.
    double everyLoop = -1, rightGrid = -2;
    ASSERT_EQ(std::sscanf(report.out.c_str() + report.out.find("onsets over every loop"),
                          "onsets over every loop, a refused or off-grid loop finding none of its truth hits: F %lf", &everyLoop),
              1)
        << report.out;
    ASSERT_EQ(std::sscanf(report.out.c_str() + report.out.find("\nall "), "\nall %*d loops tempo %*f%% grid %*f%% onset F %lf",
                          &rightGrid),
              1)
        << report.out;
    EXPECT_EQ(everyLoop, rightGrid);
    for (size_t at = report.out.find("\nfound "); at != std::string::npos; at = report.out.find("\nfound ", at + 1)) {
        const std::string line = report.out.substr(at + 1, report.out.find('\n', at + 1) - at - 1);
        if (line.find(" over truth:") == std::string::npos) continue;
        for (size_t c = line.find(':'); (c = line.find(' ', c + 1)) != std::string::npos;)
            if (c + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[c + 1])))
                tabled += std::atol(line.c_str() + c + 1);
    }
    EXPECT_EQ(tabled, found) << report.out;

    // Each truth snare or clap step is found as exactly one thing.
    const size_t foundAs = report.out.find("truth snare and clap steps found as");
    ASSERT_NE(foundAs, std::string::npos) << report.out;
    const size_t all = report.out.find("\nall ", foundAs);
    ASSERT_NE(all, std::string::npos) << report.out;
    long backbeatSteps = 0;
    double shares[5] = {};
    ASSERT_EQ(std::sscanf(report.out.c_str() + all + 1, "all %ld %lf%% %lf%% %lf%% %lf%% %lf%%", &backbeatSteps,
                          &shares[0], &shares[1], &shares[2], &shares[3], &shares[4]),
              6)
        << report.out;
    if (backbeatSteps > 0) {
        EXPECT_NEAR(shares[0] + shares[1] + shares[2] + shares[3] + shares[4], 100.0, 0.3);
    }
    // The misses leave every other line as it was: each loop's misses
    // follow its own line, and the causes come last, one line per class
    // whose count is the sum of its causes.
    const tbxtest::Shell once = tbxtest::tbxtool("loopkit-report " + quoted(loops) + " --once" + lib);
    const tbxtest::Shell misses = tbxtest::tbxtool("loopkit-report " + quoted(loops) + " --once --misses" + lib);
    ASSERT_EQ(misses.status, 0) << misses.out;
    const size_t causes = misses.out.find("missed truth hits by cause");
    ASSERT_NE(causes, std::string::npos) << misses.out;
    std::string rest;
    for (size_t at = 0; at < causes;) {
        const size_t end = misses.out.find('\n', at) + 1;
        if (misses.out.compare(at, 9, "  missed ") != 0) rest += misses.out.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(rest, once.out);
    int classLines = 0;
    for (size_t at = misses.out.find('\n', causes) + 1; at < misses.out.size(); at = misses.out.find('\n', at) + 1) {
        const std::string line = misses.out.substr(at, misses.out.find('\n', at) - at);
        long total = 0, sum = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find_last_of(' ', line.find(':')), " %ld:", &total), 1) << line;
        for (size_t c = line.find(':'); (c = line.find(';', c + 1)) != std::string::npos;)
            sum += std::atol(line.c_str() + line.find_last_of(' ', c) + 1);
        EXPECT_EQ(sum, total) << line;
        ++classLines;
    }
    EXPECT_EQ(classLines, 5) << misses.out;

    // A truth file that is not what the loop maker writes stops the report.
    std::ofstream(fs::path(loops) / "loop_000.json") << "{\"spec\": {}, \"hits\": []}";
    const tbxtest::Shell broken = tbxtest::tbxtool("loopkit-report " + quoted(loops) + lib);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("loop_000.json: not a loop's truth"), std::string::npos) << broken.out;
}

}  // namespace
