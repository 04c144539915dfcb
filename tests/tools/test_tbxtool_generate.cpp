// tbxtool generate and sweep over a small demo library: what a developer
// compares between runs and builds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

struct Demo {
    tbxtest::TempDir dir;
    std::string library;
    Demo() {
        const tbxtest::Shell made =
            tbxtest::tbxtool("demo-library --version 3 --per-group 1 --out " + quoted((dir.path / "d").string()));
        EXPECT_EQ(made.status, 0) << made.out;
        library = quoted((dir.path / "d" / "Library").string());
    }
};

TEST(TbxtoolGenerate, ALoopAsTheWriterWritesIt) {
    Demo demo;
    const std::string args = "generate --genre afro_house --seed 77 --library " + demo.library;
    const tbxtest::Shell a = tbxtest::tbxtool(args, false);
    ASSERT_EQ(a.status, 0);
    tbx::Loop loop;
    std::string why;
    ASSERT_TRUE(tbx::Loop::fromJson(a.out, loop, &why)) << why;
    EXPECT_EQ(loop.toJson(2) + "\n", a.out);
    EXPECT_EQ(loop.genre, "afro_house");
    EXPECT_EQ(loop.seed, 77u);
    EXPECT_TRUE(loop.bpm_auto);
    EXPECT_FALSE(loop.tracks.empty());
    EXPECT_EQ(tbxtest::tbxtool(args, false).out, a.out);

    const tbxtest::Shell fixed = tbxtest::tbxtool(args + " --bpm 1000", false);
    ASSERT_TRUE(tbx::Loop::fromJson(fixed.out, loop, &why)) << why;
    EXPECT_EQ(loop.bpm, 400.0f);
    EXPECT_FALSE(loop.bpm_auto);

    const tbxtest::Shell unknown = tbxtest::tbxtool("generate --genre polka --seed 1 --library " + demo.library);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "tbxtool: unknown genre: polka\n");
    EXPECT_EQ(tbxtest::tbxtool("generate --genre techno --seed -1 --library " + demo.library).status, 2);
}

TEST(TbxtoolGenerate, ASweepIsTheSameTwiceAndWritesEveryLoop) {
    Demo demo;
    const fs::path out = demo.dir.path / "loops";
    const std::string args =
        "sweep --styles tech_house,turkish_9_8 --seeds 3 --first-seed 10 --library " + demo.library;
    const tbxtest::Shell a = tbxtest::tbxtool(args + " --out " + quoted(out.string()), false);
    ASSERT_EQ(a.status, 0) << a.out;
    const tbxtest::Shell b = tbxtest::tbxtool(args + " --threads 1", false);
    EXPECT_EQ(a.out, b.out);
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

}  // namespace
