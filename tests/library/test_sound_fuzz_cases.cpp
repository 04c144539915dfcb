// Replays the inputs kept from fuzzing the WAV and AIFF decoders (crashers
// and hostile images) through the same checks as the fuzz targets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/sound_check.h"

namespace {

namespace fs = std::filesystem;

void replay(const char* folder, bool aiff) {
    const fs::path dir = fs::path(TBX_FUZZ_CASES) / folder;
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(tbxfuzz::checkSoundInput(bytes.data(), bytes.size(), aiff), "");
        EXPECT_EQ(tbxfuzz::checkSoundInput(bytes.data(), bytes.size(), !aiff), "");
    }
}

TEST(SoundFuzzCases, Wav) { replay("wav", false); }
TEST(SoundFuzzCases, Aiff) { replay("aiff", true); }

}  // namespace
