// Every tbxtool command given a path that is no regular file (a folder, a
// named pipe nobody writes to, a link to /dev/zero), wherever it takes one:
// it refuses or carries on, and never aborts or hangs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../library/scan_fixture.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;
using tbxtest::TempDir;

struct ToolRun {
    int status;
    std::string out;
};

// `args` with every "@" replaced by `path`; a command still running after
// 20 s is killed (status 137); one that aborts ends with 134.
ToolRun run(const std::string& args, const std::string& path) {
    std::string words;
    for (char c : args) words += c == '@' ? quoted(path) : std::string(1, c);
    const tbxtest::Shell r =
        tbxtest::shell("timeout -s KILL 20 " + quoted(TBXTOOL_PATH) + " " + words + " </dev/null 2>&1");
    return {r.status, r.out};
}

TEST(TbxtoolPaths, NoCommandAbortsOrHangsOnAPathThatIsNoFile) {
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    tbx::scantest::writeTone(lib / "Kick" / "Kick_House_Classic_01.wav", 60);
    const std::string loop = std::string(TBX_TEST_DATA) + "/loops/minimal.json";
    const std::string midi = std::string(TBX_TEST_DATA) + "/midi/one_bar.mid";

    fs::create_directories(dir.path / "folder");
    tbx::scantest::writeText(dir.path / "folder" / "x.txt", "x");  // not empty: no command may take it over
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path / "zero");
    const std::string hostile[] = {(dir.path / "folder").string(), (dir.path / "pipe").string(),
                                   (dir.path / "zero").string()};

    const std::string L = quoted(lib.string()), LOOP = quoted(loop), MIDI = quoted(midi);
    const std::string OUT = quoted((dir.path / "out").string());
    // Commands that read or write a file at "@": a folder, pipe or device
    // there is refused (exit 1) with a message.
    const std::vector<std::string> fileArgs = {
        "loop check @",
        "state pack @ " + OUT,
        "state pack " + LOOP + " @",
        "state unpack @",
        "midi read @",
        "midi import @ " + LOOP,
        "midi import " + MIDI + " @",
        "notes @",
        "rules check @",
        "rules lint @",
        "rules style tech_house --file @",
        "sound @",
        "sha256 @",
        "sha512 @",
        "adapt @ " + L,
        "demo-library --version 2 --out @",
    };
    // Commands that take a folder at "@": a folder is taken (exit 0), the
    // rest refused or passed over.
    const std::vector<std::string> folderArgs = {
        "scan @",        "scan " + L + " --user @", "stamp @",         "adapt " + LOOP + " @",
        "adapt " + LOOP + " " + L + " --user @",   "compare @ " + L, "compare " + L + " @",
        "dedup @ " + OUT,
        "dedup " + L + " @",
    };
    for (const std::string& path : hostile) {
        for (const std::string& args : fileArgs) {
            SCOPED_TRACE(args + " with " + path);
            const ToolRun r = run(args, path);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("tbxtool: "), std::string::npos) << r.out;
        }
        for (const std::string& args : folderArgs) {
            SCOPED_TRACE(args + " with " + path);
            const ToolRun r = run(args, path);
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.out;
            fs::remove_all(dir.path / "out");
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir.path / "pipe"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "zero"));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// A folder named on the command line to be read is refused when it is not
// there or is a file, with one line naming it, as a missing file is; folders
// a command makes, and "--user ''" (no user folder), are taken.
TEST(TbxtoolPaths, AFolderNamedThatIsNotThereIsRefused) {
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    const fs::path tone = lib / "Kick" / "Kick_House_Classic_01.wav";
    tbx::scantest::writeTone(tone, 60);
    tbx::scantest::writeText(dir.path / "taps.csv", "0,36\n1,36\n");
    tbx::scantest::writeText(dir.path / "edit.txt", "link\n");
    tbx::scantest::writeText(dir.path / "ctl.txt", "");
    tbx::scantest::writeText(dir.path / "a file", "x");
    const std::string L = quoted(lib.string()), WAV = quoted(tone.string()),
                      LOOP = quoted(std::string(TBX_TEST_DATA) + "/loops/minimal.json"),
                      TAPS = quoted((dir.path / "taps.csv").string()), OUT = quoted((dir.path / "out").string());
    const std::string lines[] = {
        "scan @",
        "scan " + L + " --user @",
        "index @ --cache " + OUT,
        "index " + L + " --cache " + OUT + " --library @",
        "import " + WAV + " --library @",
        "import " + WAV + " --library " + L + " --user @",
        "generate --genre tech_house --seed 1 --library @",
        "generate --genre tech_house --seed 1 --library " + L + " --user @",
        "sweep --styles tech_house --seeds 1 --library @",
        "sweep --styles tech_house --seeds 1 --library " + L + " --user @",
        "vary " + LOOP + " --seed 2 --library @",
        "seeds " + LOOP + " --base 2 --library " + L + " --user @",
        "taps " + LOOP + " " + TAPS + " --build tech_house --library @",
        "render " + LOOP + " " + OUT + " --library " + L + " --user @",
        "export " + LOOP + " " + OUT + " --library @",
        "play " + LOOP + " " + OUT + " --library @",
        "ctl --library @ --script " + quoted((dir.path / "ctl.txt").string()),
        "ctl --library " + L + " --user @ --script " + quoted((dir.path / "ctl.txt").string()),
        "adapt " + LOOP + " @",
        "adapt " + LOOP + " " + L + " --user @",
        "dedup @ " + OUT,
        "compare " + L + " @",
        "stamp @",
        "loopkit " + WAV + " --library @",
        "loopkit-report @ --library " + L,
        "genre " + WAV + " --library " + L + " --user @",
        // No line of this script reads the library, which must be there all the same.
        "edit " + LOOP + " " + quoted((dir.path / "edit.txt").string()) + " --library @",
        "match-report @",
        "rules audit --styles tech_house --seeds 1 --library @",
        "update install --server localhost:1 --tmp @",
    };
    for (const std::string& notThere : {(dir.path / "missing").string(), (dir.path / "a file").string()}) {
        for (const std::string& line : lines) {
            SCOPED_TRACE(line + " with " + notThere);
            const ToolRun r = run(line, notThere);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "tbxtool: not a folder: " + notThere + "\n");
        }
    }
    EXPECT_FALSE(fs::exists(dir.path / "out"));

    const std::string made = (dir.path / "made").string();
    const std::string taken[] = {
        "scan " + L + " --user ''",
        "generate --genre tech_house --seed 1 --library " + L + " --user ''",
        "sweep --styles tech_house --seeds 1 --library " + L + " --user '' --out @",
        "export " + LOOP + " @ --library " + L,
        "render " + LOOP + " " + OUT + " --library " + L + " --stems @",
        "import " + WAV + " --commit @",
        "demo-library --version 3 --per-group 1 --out @",
        "loops --count 1 --out @",
    };
    for (const std::string& line : taken) {
        SCOPED_TRACE(line);
        fs::remove_all(made);
        const ToolRun r = run(line, made);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(line.find('@') == std::string::npos || fs::is_directory(made));
    }
}

// A library's own "library.json" that is no file only fails to count as its
// marker: the library is scanned by its folders as if it had none.
TEST(TbxtoolPaths, AMarkerThatIsNoFileIsPassedOver) {
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    tbx::scantest::writeTone(lib / "Kick" / "Kick House Classic" / "Kick_House_Classic_01.wav", 60);
    const std::string loop = std::string(TBX_TEST_DATA) + "/loops/minimal.json";
    const std::vector<std::function<void(const fs::path&)>> markers = {
        [](const fs::path& m) { fs::create_directories(m / "inside"); },
        [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
        [](const fs::path& m) { fs::create_symlink("/dev/zero", m); },
    };
    for (const auto& make : markers) {
        fs::remove_all(lib / "library.json");
        make(lib / "library.json");
        const std::string L = quoted(lib.string());
        const ToolRun scan = run("scan " + L, "");
        EXPECT_EQ(scan.status, 0) << scan.out;
        EXPECT_NE(scan.out.find("library version: 2"), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find("sounds: 1\n"), std::string::npos) << scan.out;
        const ToolRun compare = run("compare " + L + " " + L, "");
        EXPECT_NE(compare.out.find("master: scan problems"), std::string::npos) << compare.out;
        EXPECT_EQ(run("adapt " + quoted(loop) + " " + L, "").status, 0);
        EXPECT_EQ(run("stamp " + L, "").status, 0);
    }
}

}  // namespace
