// tbxtool sound: what it prints is what the library computes, and refusals
// carry the decoder's own reason.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "library/audio_file.h"
#include "library/features.h"
#include "library/wav.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using namespace tbxtest;

TEST(SoundTool, PrintsTheLibrarysAnalysis) {
    const fs::path dir = fs::temp_directory_path() / "tbx_test_sound_tool";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "tone a4.wav").string();
    Sample tone = sine(440, 44100, 0.5, 0.6f);
    for (float& v : tone.right) v *= 0.5f;
    ASSERT_TRUE(writeFile(path, wav24Bytes(tone)));

    const Shell first = tbxtool("sound " + quoted(path), false);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(tbxtool("sound " + quoted(path), false).out, first.out);  // stable run to run

    Sample s;
    std::string error;
    ASSERT_TRUE(decodeAudio(path, s, error));
    analyse(s);
    float values[kFeatureCount];
    featureValues(features(s), values);
    char line[128];
    for (int i : {0, 9, 12, 38}) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        std::snprintf(line, sizeof line, ": %08" PRIx32 " ", bits);
        EXPECT_NE(first.out.find(line), std::string::npos) << line;
    }
    std::snprintf(line, sizeof line, "audio_hash: %016" PRIx64 "\n", audioHash(s));
    for (const std::string& want : {std::string("rate: 44100\n"), std::string("channels: 2\n"), std::string("bits: 24\n"),
                                   std::string("frames: 22050\n"), std::string("note: A4\n"), std::string(line)})
        EXPECT_NE(first.out.find(want), std::string::npos) << want;
    size_t featureLines = 0;
    for (size_t at = 0; (at = first.out.find("\nfeature ", at)) != std::string::npos; ++at) ++featureLines;
    EXPECT_EQ(featureLines, size_t(kFeatureCount));
    fs::remove_all(dir);
}

TEST(SoundTool, RefusesWithTheDecodersReason) {
    const fs::path dir = fs::temp_directory_path() / "tbx_test_sound_tool_bad";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string mp3 = (dir / "in.wav").string();
    ASSERT_TRUE(writeFile(mp3, wav(0x55, 2, 44100, 16, {})));

    const Shell refused = tbxtool("sound " + quoted(mp3));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("MP3 data inside .wav - re-save as PCM WAV"), std::string::npos) << refused.out;
    EXPECT_EQ(tbxtool("sound " + quoted((dir / "x.ogg").string()), false).status, 1);
    EXPECT_EQ(tbxtool("sound", false).status, 2);
    EXPECT_EQ(tbxtool("sound a.wav b.wav", false).status, 2);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tbx
