// Replays the kept inputs of the MIDI fuzz target (tests/fuzz/cases/midi)
// through the same checks the target makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../common/files.h"
#include "../fuzz/midi_check.h"

namespace {

TEST(MidiFuzzCases, ReplayEveryKeptInput) {
    const std::filesystem::path dir = std::filesystem::path(TBX_FUZZ_CASES) / "midi";
    const std::vector<std::filesystem::path> files = tbxtest::filesIn(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& path : files) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tbxtest::readBytes(path, bytes)) << path.filename();
        EXPECT_EQ(tbxfuzz::checkMidiInput(bytes.data(), bytes.size()), "") << path.filename();
    }
}

}  // namespace
