#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/state_check.h"

namespace {

namespace fs = std::filesystem;

// Every blob the state fuzzer ever tripped over, and the hostile shapes kept
// beside them, must read within bounds and hold the reader's promises.
TEST(StateFuzzCases, EveryKeptCaseReadsSafely) {
    const fs::path dir = fs::path(TBX_FUZZ_CASES) / "state";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::ifstream in(f, std::ios::binary);
        ASSERT_TRUE(in);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(tbxfuzz::checkStateInput(bytes.data(), bytes.size()), "");
    }
}

}  // namespace
