#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../common/files.h"
#include "../fuzz/state_check.h"

namespace {

namespace fs = std::filesystem;

// Every blob the state fuzzer ever tripped over, and the hostile shapes kept
// beside them, must read within bounds and hold the reader's promises.
TEST(StateFuzzCases, EveryKeptCaseReadsSafely) {
    const fs::path dir = fs::path(TBX_FUZZ_CASES) / "state";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    const std::vector<fs::path> files = tbxtest::filesIn(dir);
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tbxtest::readBytes(f, bytes));
        EXPECT_EQ(tbxfuzz::checkStateInput(bytes.data(), bytes.size()), "");
    }
}

}  // namespace
