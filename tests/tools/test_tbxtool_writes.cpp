// Every tbxtool command that writes files, on a disk that fills up part-way
// (a file-size limit stands in for it): it exits 1 with the cause, leaves no
// half-written file or folder, and keeps what was there before.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../library/scan_fixture.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::tree;
using tbxtest::quoted;
using tbxtest::TempDir;

// tbxtool with `args` where no file may grow past `kib` KiB; the signal a
// write past it would raise is ignored, so the write fails as on a full disk.
tbxtest::Shell underLimit(int kib, const std::string& args) {
    return tbxtest::shell("bash -c " + quoted("trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec " +
                                              quoted(TBXTOOL_PATH) + " " + args) +
                          " 2>&1");
}

TEST(TbxtoolWrites, AFullDiskFailsLoudlyAndKeepsWhatWasThere) {
    TempDir dir;
    const std::string big = std::string(TBX_TEST_DATA) + "/loops/full_part_b.json";
    const fs::path blob = dir.path / "state.bin";
    tbx::scantest::writeText(blob, "the blob the user saved before");

    const tbxtest::Shell pack = underLimit(4, "state pack " + quoted(big) + " " + quoted(blob.string()));
    EXPECT_EQ(pack.status, 1) << pack.out;
    EXPECT_NE(pack.out.find("File too large"), std::string::npos) << pack.out;
    EXPECT_EQ(tbxtest::fileText(blob), "the blob the user saved before");

    // A demo library whose larger sounds no longer fit: nothing of it stays,
    // so no scan can take a cut-off WAV for a short sound.
    const tbxtest::Shell demo = underLimit(64, "demo-library --version 2 --out " + quoted((dir.path / "demo").string()));
    EXPECT_EQ(demo.status, 1) << demo.out;
    EXPECT_NE(demo.out.find("File too large"), std::string::npos) << demo.out;

    // A library copy that fails part-way.
    const fs::path lib = dir.path / "lib";
    for (int i = 1; i <= 3; ++i)
        tbx::scantest::writeTone(lib / "Kick" / ("Kick_House_Classic_0" + std::to_string(i) + ".wav"), 100 * i, 400);
    const tbxtest::Shell dedup =
        underLimit(64, "dedup " + quoted(lib.string()) + " " + quoted((dir.path / "copy").string()));
    EXPECT_EQ(dedup.status, 1) << dedup.out;
    EXPECT_NE(dedup.out.find("cannot copy"), std::string::npos) << dedup.out;

    EXPECT_EQ(tree(dir.path), (std::vector<std::string>{"lib", "lib/Kick", "lib/Kick/Kick_House_Classic_01.wav",
                                                        "lib/Kick/Kick_House_Classic_02.wav",
                                                        "lib/Kick/Kick_House_Classic_03.wav", "state.bin"}));
}

}  // namespace
