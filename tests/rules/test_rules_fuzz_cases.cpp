#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../common/files.h"
#include "../fuzz/rules_check.h"

namespace {

namespace fs = std::filesystem;

// Every rulebook the fuzzer tripped over must be read or refused whole, the
// same way twice, without an exception leaving the reader.
TEST(RulesFuzzCases, EveryKeptCaseIsReadOrRefusedWhole) {
    const fs::path dir = fs::path(TBX_FUZZ_CASES) / "rules";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    const std::vector<fs::path> files = tbxtest::filesIn(dir);
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(tbxtest::readBytes(f, bytes));
        EXPECT_EQ(tbxfuzz::checkRulesInput(bytes.data(), bytes.size()), "");
    }
}

}  // namespace
