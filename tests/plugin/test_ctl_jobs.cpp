// The ctl words of the sound import and loop to kit end to end: a script
// imports two hits, slices a loop, listens to it and uses the kit; two runs
// on fresh "My Sounds" folders print the same, and bad arguments stop the
// script with the usage.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "jobs_fixture.h"

namespace {

namespace fs = std::filesystem;

void writeScript(const fs::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

TEST(CtlJobs, ImportAndLoopToKitScriptsRepeat) {
    tbxtest::TempDir dir;
    const std::string kick = tbxtest::writeSound(dir.path / "drop" / "Kick 1.wav", tbxtest::hit(100));
    const std::string clap = tbxtest::writeSound(dir.path / "drop" / "Clap 1.wav", tbxtest::hit(1500));
    const tbx::Sample beat = tbxtest::drumLoop(124.0, 2);
    const std::string groove = tbxtest::writeSound(dir.path / "drop" / "groove.wav", beat);
    const fs::path script = dir.path / "jobs.txt";
    writeScript(script, "import \"" + kick + "\" \"" + clap + "\"\nloopkit \"" + groove +
                            "\"\naudition kit -1\naudition kit 0\napplykit both\n");

    // Refusals go to stderr, which only the bad scripts keep.
    auto run = [&](const std::string& user, bool withStderr = false) {
        fs::create_directories(user);
        return tbxtest::tbxtool("ctl --library " + tbxtest::quoted(tbxtest::jobLibrary().sum.libraryDir) +
                                    " --user " + tbxtest::quoted(user) + " --script " + tbxtest::quoted(script.string()),
                                withStderr);
    };
    const tbxtest::Shell a = run((dir.path / "user-a").string());
    const tbxtest::Shell b = run((dir.path / "user-b").string());
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out, b.out);
    const std::string heard = "  audition: kit -1, id \"loop\", " + std::to_string(beat.left.size()) + " frames\n";
    for (const std::string& want : {std::string("  review 0: add | CLAP | "), std::string("  review 1: add | KICK | "),
                                    std::string("  import: 2 sounds added. They are in Documents / TAMBRIX / My Sounds.\n"),
                                    heard, std::string("  applykit: groove applied")}) {
        EXPECT_NE(a.out.find(want), std::string::npos) << want << "\n" << a.out;
    }

    for (const char* bad : {"applykit sideways\n", "audition kit first\n", "loopkit\n", "import\n"}) {
        SCOPED_TRACE(bad);
        writeScript(script, bad);
        const tbxtest::Shell r = run((dir.path / "user-c").string(), true);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("line 1: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
    }
}

}  // namespace
