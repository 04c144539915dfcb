// Replays the kept inputs of the MIDI fuzz target (tests/fuzz/cases/midi)
// through the same checks the target makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../fuzz/midi_check.h"

namespace {

TEST(MidiFuzzCases, ReplayEveryKeptInput) {
    const std::filesystem::path dir = std::filesystem::path(TBX_FUZZ_CASES) / "midi";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(tbxfuzz::checkMidiInput(bytes.data(), bytes.size()), "") << path.filename();
    }
}

}  // namespace
