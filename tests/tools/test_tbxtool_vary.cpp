// tbxtool vary and seeds over a small demo library: what they print is what
// the engine makes of the same loop and catalog.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "arrange/variations.h"
#include "demo_fixture.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

// A demo library, an empty folder of own sounds (so the user's real folder
// never plays a part), and a loop of `genre` with its first part locked.
struct Demo : tbxtest::DemoLibrary {
    fs::path user, loopFile;
    std::string folders;
    tbx::Loop loop;

    // The folder of own sounds is made before generate() is given it, and `folders` hands the
    // commands that same folder and library, so the program and this process work from the same
    // sounds.
    explicit Demo(const std::string& genre) {
        user = dir.path / "mine";
        fs::create_directories(user);
        folders = " --library " + library + " --user " + quoted(user.string());
        loop = generate(genre, 17, user);
        // The lock is set before the loop is written out, so the command reads it from the file as
        // well; PrintsTheVariationOfTheLoop relies on it.
        if (!loop.tracks.empty()) loop.tracks.front().lock_midi = true;
        loopFile = dir.path / "loop.json";
        tbx::scantest::writeText(loopFile, loop.toJson(2));
    }

    // The same catalog and context in this process.
    std::shared_ptr<tbx::Catalog> catalog() const {
        return tbx::Catalog::scan(libraryDir.string(), tbx::Rules::embedded(), user.string(), 1);
    }
    // The context only points at the catalog and its rules, so the caller keeps the shared_ptr
    // from catalog() alive for as long as the context is used.
    tbx::Ctx ctx(const tbx::Catalog& catalog) const {
        const tbx::Rules& rules = tbx::rulesFor(catalog);
        tbx::Ctx c;
        c.rules = &rules;
        c.style = rules.style(loop.genre);
        c.catalog = &catalog;
        c.own_share = loop.own_share;
        return c;
    }
};

TEST(TbxtoolVary, PrintsTheVariationOfTheLoop) {
    Demo demo("afro_house");
    const std::string args = "vary " + quoted(demo.loopFile.string()) + " --seed 9001" + demo.folders;
    const tbxtest::Shell a = tbxtest::tbxtool(args, false);
    ASSERT_EQ(a.status, 0);
    // The same seed on the same file must print the same bytes on a second run.
    EXPECT_EQ(tbxtest::tbxtool(args, false).out, a.out);

    const auto catalog = demo.catalog();
    const tbx::Ctx ctx = demo.ctx(*catalog);
    const tbx::Loop expected = tbx::ops::regenerateAllUnlocked(ctx, demo.loop, 9001);
    // The whole text is compared, so a difference in any printed field or in the indent fails
    // here; the final newline is the command's own.
    EXPECT_EQ(a.out, expected.toJson(2) + "\n");
    ASSERT_FALSE(expected.tracks.empty());
    // This is the part the fixture locked, so the variation must leave its number of notes alone.
    EXPECT_EQ(expected.track(demo.loop.tracks.front().id)->notes.size(), demo.loop.tracks.front().notes.size());
}

TEST(TbxtoolSeeds, OneSeedPerLineWithItsDistance) {
    Demo demo("techno");
    const std::string file = quoted(demo.loopFile.string());
    const tbxtest::Shell out = tbxtest::tbxtool("seeds " + file + " --base 42" + demo.folders, false);
    ASSERT_EQ(out.status, 0);

    const auto catalog = demo.catalog();
    const tbx::Ctx ctx = demo.ctx(*catalog);
    std::string expected;
    // With only --base given, the command must act as if asked for 6 seeds, a distance of 0.35 and
    // 30 tries.
    for (const uint64_t seed : tbx::ops::distinctSeeds(ctx, demo.loop, 42, 6, 0.35, 30)) {
        // The longest line fits: 20 digits of a uint64_t, a space, a distance such as 0.3512, the
        // newline and the closing zero make 29 bytes.
        char line[64];
        std::snprintf(line, sizeof line, "%" PRIu64 " %.4f\n", seed,
                      tbx::ops::patternDistance(tbx::ops::regenerateAllUnlocked(ctx, demo.loop, seed), demo.loop));
        expected += line;
    }
    EXPECT_EQ(out.out, expected);

    // Every option in play: with no distance reachable, the most distant
    // candidates first.
    const tbxtest::Shell far =
        tbxtest::tbxtool("seeds " + file + " --base 42 --count 3 --min 2 --tries 5" + demo.folders, false);
    ASSERT_EQ(far.status, 0);
    std::istringstream lines(far.out);
    std::vector<double> distances;
    // A printed distance starts with 0 or 1, so it stays below 2 and the --min 2 above is out of
    // reach for every candidate.
    const std::regex shape(R"((\d+) ([01]\.\d{4}))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        distances.push_back(std::stod(m[2]));
    }
    // Three lines still come out of the five tries, although none of them meets the minimum.
    ASSERT_EQ(distances.size(), 3u);
    EXPECT_GE(distances[0], distances[1]);
    EXPECT_GE(distances[1], distances[2]);
    EXPECT_EQ(tbxtest::tbxtool("seeds " + file + " --base 42 --count 0" + demo.folders, false).out, "");
}

TEST(TbxtoolVary, RefusesWhatItCannotDo) {
    Demo demo("deep_house");
    const std::string f = quoted(demo.loopFile.string());
    // Only the genre differs from a loop the commands accept, so nothing else can be the cause of
    // the refusal.
    tbx::Loop polka = demo.loop;
    polka.genre = "polka";
    const fs::path polkaFile = demo.dir.path / "polka.json";
    tbx::scantest::writeText(polkaFile, polka.toJson(2));
    // Status 1 is for arguments that are well formed but name something unusable: an unknown
    // genre, a library that does not exist, a folder in place of a loop file. Status 2 is for the
    // command line itself: a missing --seed or --base, a negative number, a word for a number, a
    // count of 17, two files or none.
    const tbxtest::Refused cases[] = {
        {"vary " + quoted(polkaFile.string()) + " --seed 1" + demo.folders, 1, "tbxtool: unknown genre: polka\n"},
        {"seeds " + quoted(polkaFile.string()) + " --base 1" + demo.folders, 1, "tbxtool: unknown genre: polka\n"},
        {"vary " + f + " --seed 1 --library " + quoted((demo.dir.path / "nowhere").string()), 1, ""},
        {"vary " + quoted(demo.dir.path.string()) + " --seed 1" + demo.folders, 1, ""},
        {"vary " + f + demo.folders, 2, ""},
        {"vary " + f + " --seed -4" + demo.folders, 2, ""},
        {"vary " + f + " " + f + " --seed 4" + demo.folders, 2, ""},
        {"vary --seed 4" + demo.folders, 2, ""},
        {"seeds " + f + demo.folders, 2, ""},
        {"seeds " + f + " --base 1 --count 17" + demo.folders, 2, ""},
        {"seeds " + f + " --base 1 --min wide" + demo.folders, 2, ""},
        {"seeds " + f + " --base 1 --tries -1" + demo.folders, 2, ""},
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);
}

}  // namespace
