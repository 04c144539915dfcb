#pragma once
// Replays the inputs kept from a fuzz target (tests/fuzz/cases/FOLDER)
// through the same check the target makes; the check returns "" or the
// promise the input broke.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files.h"

namespace tbxtest {

inline void replayFuzzCases(const char* folder, const std::function<std::string(const uint8_t*, size_t)>& check) {
    const std::filesystem::path dir = std::filesystem::path(TBX_FUZZ_CASES) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    const std::vector<std::filesystem::path> files = filesIn(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::filesystem::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(readBytes(f, bytes));
        EXPECT_EQ(check(bytes.data(), bytes.size()), "");
    }
}

}  // namespace tbxtest
