// tbxtool sound: what it prints is what the library computes, and refusals
// carry the decoder's own reason.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../common/temp_dir.h"
#include "library/audio_file.h"
#include "library/features.h"
#include "library/wav.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using namespace tbxtest;

// Expected figures come from running the same library calls on the same file. Only the format
// lines are fixed by the input: 0.5 s at 44100 gives 22050 frames.
TEST(SoundTool, PrintsTheLibrarysAnalysis) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    const std::string path = (dir / "tone a4.wav").string();
    Sample tone = sine(440, 44100, 0.5, 0.6f);
    for (float& v : tone.right) v *= 0.5f;
    ASSERT_TRUE(writeFile(path, wav24Bytes(tone)));

    const Shell first = tbxtool("sound " + quoted(path), false);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(tbxtool("sound " + quoted(path), false).out, first.out);  // stable run to run

    // Decoded from the file rather than taken from tone: the 24-bit file holds rounded values, and
    // one differing last bit would fail the comparisons below.
    Sample s;
    std::string error;
    ASSERT_TRUE(decodeAudio(path, s, error));
    analyse(s);
    float values[kFeatureCount];
    featureValues(features(s), values);
    char line[128];
    for (int i : {0, 9, 12, 38}) {
        // Compares the float's bit pattern, not a rounded decimal: 0.5f would be looked for as ":
        // 3f000000 ". The blanks on both sides keep the digits from matching inside a longer word.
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
    // The leading newline counts only words at the start of a line; ++at steps past the match just
    // found, or the search would return it forever.
    for (size_t at = 0; (at = first.out.find("\nfeature ", at)) != std::string::npos; ++at) ++featureLines;
    EXPECT_EQ(featureLines, size_t(kFeatureCount));
}

TEST(SoundTool, RefusesWithTheDecodersReason) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    const std::string mp3 = (dir / "in.wav").string();
    // Tag 0x55 with no sample data: the refusal has to come from the format tag alone.
    ASSERT_TRUE(writeFile(mp3, wav(0x55, 2, 44100, 16, {})));

    const Shell refused = tbxtool("sound " + quoted(mp3));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("MP3 data inside .wav - re-save as PCM WAV"), std::string::npos) << refused.out;
    // x.ogg was never written: a missing file exits with 1, like a refused one. A wrong number of
    // paths, none or two, exits with 2.
    EXPECT_EQ(tbxtool("sound " + quoted((dir / "x.ogg").string()), false).status, 1);
    EXPECT_EQ(tbxtool("sound", false).status, 2);
    EXPECT_EQ(tbxtool("sound a.wav b.wav", false).status, 2);
}

// Names on disk are the user's: printed raw, a line break or a terminal
// escape in one could forge a report line or recolour the terminal. They are
// shown escaped, each on its own line, a literal backslash doubled so that it
// reads apart from an escaped byte.
TEST(SoundTool, NamesFromDiskArePrintedEscapedOnOneLine) {
    const tbxtest::TempDir libTmp;
    const std::filesystem::path& lib = libTmp.path;
    const fs::path bank = lib / "Closed" / "Closed Hat Tamb";  // the folder names the bank
    fs::create_directories(bank);
    const std::string marker = R"({"library": 3, "product": "tambrix-library"})";
    ASSERT_TRUE(writeFile((lib / "library.json").string(), Bytes(marker.begin(), marker.end())));
    const Bytes tone = wav24Bytes(sine(3000, 44100, 0.1));
    // In these names each hex escape is followed by [ or _, because a hex digit there would be
    // swallowed into the escape. The tab matters as it also separates the columns of the dump.
    ASSERT_TRUE(writeFile((bank / "Evil\n\x1b[31mred\tx_1.wav").string(), tone));
    ASSERT_TRUE(writeFile((bank / "Lit\\x1B_2.wav").string(), tone));
    ASSERT_TRUE(writeFile((bank / "Bad\r\x7f_3.wav").string(), {'j', 'u', 'n', 'k'}));
    ASSERT_TRUE(writeFile((lib / "Odd\nname\x1b[2J.wav").string(), tone));

    struct Case {
        std::string args;
        int status;
        std::string line;  // a whole line of the output
    };
    const std::string scan = "scan " + quoted(lib.string()) + " --dump";
    const Case cases[] = {
        {scan, 0, "sound\tEvil\\x0A\\x1B[31mred\\x09x_1\tCLOSED_HAT\tClosed_Hat_Tamb\t"},
        {scan, 0, "sound\tLit\\\\x1B_2\tCLOSED_HAT\tClosed_Hat_Tamb\t"},
        {scan, 0, "  Odd\\x0Aname\\x1B[2J.wav\n"},
        {scan, 0, "  Bad\\x0D\\x7F_3.wav: not a RIFF/WAVE file\n"},
        {"sound " + quoted((bank / "Bad\r\x7f_3.wav").string()), 1,
         "tbxtool: " + (bank / "Bad\\x0D\\x7F_3.wav: not a RIFF/WAVE file\n").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Shell r = tbxtool(c.args);
        EXPECT_EQ(r.status, c.status);
        // The newline put before the output lets its first line match too. Wanted text ending in a
        // tab pins only the start of a line.
        EXPECT_NE(("\n" + r.out).find("\n" + c.line), std::string::npos) << r.out;
        // Tab and newline are left out because the report uses both itself.
        for (char raw : {'\x1b', '\r', '\x7f'}) EXPECT_EQ(r.out.find(raw), std::string::npos) << int(raw);
    }
}

}  // namespace
}  // namespace tbx
