/*
 * Runs the command line tool as a separate process and checks its exit status and standard output
 * for packing a loop into a binary state and unpacking it again. Each test writes its input files
 * into a temporary folder, hands their paths to the tool and reads back what it printed or left on
 * disk. The success test must pack before it unpacks, because the second command reads the file
 * made by the first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "model/file_io.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code = -1;
    std::string out;
};

// stdout only; every argument quoted, so it passes byte for byte.
ToolRun tbxtool(const std::vector<std::string>& args) {
    std::string words;
    // Quoting also keeps an empty argument as a word of its own, which the case with an empty
    // volume relies on.
    for (const std::string& a : args) words += " " + tbxtest::quoted(a);
    const tbxtest::Shell r = tbxtest::tbxtool(words, false);
    return {r.status, r.out};
}

// The folder is made before and removed after each test, so no files carry over. The process id in
// its name keeps test processes that run at the same time apart.
class StateTool : public testing::Test {
protected:
    void SetUp() override {
        dir = tbx::tempFolder() / ("tbx-state-tool-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tool opens it. Binary mode stops newline translation from changing
        // the bytes.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    fs::path dir;
};

const char* const kLoop =
    R"({"version":1,"genre":"tech_house","seed":"42","bpm":126,"tracks":[)"
    R"({"id":"kick","role":"kick","sample":"Kick_01","notes":[{"step":0,"vel":110},{"step":8,"vel":100}]},)"
    R"({"id":"clap","role":"clap","sample":"Clap_07","notes":[{"step":4,"vel":100}]}]})";

TEST_F(StateTool, PackThenUnpackShowsEveryFieldAndTheLoop) {
    const std::string loopPath = write("loop.json", kLoop);
    const std::string bin = (dir / "state.bin").string();
    const std::string library = "/music/My \x1b" "Lib";  // a terminal escape must not reach the terminal
    const ToolRun packed = tbxtool(
        {"state", "pack", loopPath, bin, "--mode", "3", "--volume", "-3.5", "--output", "0", "--library", library});
    ASSERT_EQ(packed.code, 0) << packed.out;

    tbx::Loop loop;
    ASSERT_TRUE(tbx::Loop::fromJson(kLoop, loop, nullptr));
    // The state holds the loop as the model writes it, not the text of the input file, so the
    // expected length is taken from a parsed and rewritten copy.
    const std::string json = loop.toJson(0);
    // 48 fixed bytes plus the two texts. The library path is 14 bytes, its escape character
    // counting as one, which gives 62 plus the JSON length; the printed form of that character is
    // four characters long.
    const size_t size = 48 + library.size() + json.size();
    EXPECT_EQ(fs::file_size(bin), size);

    const ToolRun r = tbxtool({"state", "unpack", bin});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string head = "read: " + std::to_string(size) + " of " + std::to_string(size) +
                             " bytes\n"
                             "version: 3\n"
                             "volume: -3.5\n"
                             "output: 0\n"
                             "loop_read: 1\n"
                             "library: /music/My \\x1BLib\n"
                             "play_mode: 3 (Gate by DAW notes)\n"
                             "older_project: 0\n"
                             "extension: 1\n"
                             "legacy_defaults: 0\n"
                             "loop_bytes: " +
                             std::to_string(json.size()) +
                             "\n"
                             "loop_check: ok\n"
                             "loop:\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    // What follows the header is parsed rather than compared as text, so only the loop's content
    // is pinned here, not the layout of the printed JSON.
    const std::string shownJson = r.out.substr(head.size());
    tbx::Loop back;
    std::string err;
    ASSERT_TRUE(tbx::Loop::fromJson(shownJson, back, &err)) << err;
    EXPECT_EQ(back.fingerprint(), "Clap:Clap_07:4.|Kick:Kick_01:0.8.|");
    EXPECT_EQ(back.bpm, 126.0f);

    EXPECT_EQ(tbxtool({"state", "unpack", bin}).out, r.out) << "same text every run";
}

TEST_F(StateTool, RefusalsAndUsage) {
    const std::string loopPath = write("loop.json", kLoop);
    const std::string bad = write("bad.json", R"({"genre":"x"})");
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end. Eleven bytes are fewer than the 48 fixed ones, so the state is cut off.
    const std::string cut = write("cut.bin", std::string("\0\0\0\0\0\0\0\0\3\0\0", 11));
    const std::string out = (dir / "o.bin").string();
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Status 2 stands for a command line that can't be used: a missing or unknown word, or an
    // option value out of range or not a number. Status 1 stands for a proper command whose input
    // file is absent or refused.
    const Case cases[] = {
        {{"state"}, 2},
        {{"state", "frob"}, 2},
        {{"state", "pack", loopPath}, 2},
        {{"state", "pack", loopPath, out, "--output", "2"}, 2},
        {{"state", "pack", loopPath, out, "--mode", "x"}, 2},
        {{"state", "pack", loopPath, out, "--volume", ""}, 2},
        {{"state", "pack", bad, out}, 1},
        {{"state", "pack", (dir / "missing.json").string(), out}, 1},
        {{"state", "unpack", cut}, 1},
        {{"state", "unpack", (dir / "missing.bin").string()}, 1},
        {{"state", "unpack"}, 2},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ToolRun r = tbxtool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "") << "nothing on stdout when refusing";
    }
    // The pack cases that name an output all use this one path, so a single check after the loop
    // covers them.
    EXPECT_FALSE(fs::exists(out)) << "no blob written for a refused loop";
}

}  // namespace
