/*
 * Checks the sound-file readers and the 24-bit WAV writer against byte images built in memory, so
 * the expected result follows from numbers in the test itself. AIFF images go straight to
 * decodeAiffBytes, with the accepted forms and the refusals kept as tables. The tests after them
 * work one level up, where decodeAudio picks a decoder by file extension and decodeAudioBytes by
 * the leading bytes, and where collectAudio lists files in real temporary folders. The last group
 * pins down the writer's exact bytes, then sends them through a file and back through decodeWav.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "library/aiff.h"
#include "library/audio_file.h"
#include "library/wav.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

using namespace tbxtest;
namespace fs = std::filesystem;

// One accepted image with what the decoder must report for it. A mono image is expected to fill
// both channels, so left and right are equal in the mono rows.
struct AiffCase {
    const char* name;
    Bytes bytes;
    int channels;
    int bits;
    bool isFloat;
    int rate;
    std::vector<float> left;
    std::vector<float> right;
};

TEST(Aiff, DecodesEveryAcceptedForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The largest 24-bit sample, 0x7FFFFF = 8388607, moved up 8 bits to 32-bit scale and divided
    // by 2^31. That is 8388607 / 8388608, just below 1 and exact in a float; the negative end,
    // 0x800000, reaches -1.0.
    const float just = float(8388607.0 * 256 / 2147483648.0);
    // Samples are interleaved: {16384, -16384, -32768, 1} in 16-bit stereo gives left 16384/32768
    // = 0.5 and -1.0, right -0.5 and 1/32768. The fl64 row holds 1e300, which is beyond float's
    // range and must come out as 0. In the row with a short SSND, 6 bytes of 16-bit stereo hold
    // one whole 4-byte frame, and the 2 bytes left over are dropped although COMM announces 100
    // frames.
    const AiffCase cases[] = {
        {"16-bit stereo AIFF", form("AIFF", {chunkBE("COMM", comm(2, 2, 16, 44100)),
                                             chunkBE("SSND", ssnd(pcmBE({16384, -16384, -32768, 1}, 2)))}),
         2, 16, false, 44100, {0.5f, -1.0f}, {-0.5f, float(1.0 / 32768)}},
        {"24-bit extremes", form("AIFF", {chunkBE("COMM", comm(1, 2, 24, 48000)),
                                          chunkBE("SSND", ssnd(pcmBE({0x7FFFFF, 0x800000}, 3)))}),
         1, 24, false, 48000, {just, -1.0f}, {just, -1.0f}},
        {"8-bit signed", form("AIFF", {chunkBE("COMM", comm(1, 2, 8, 8000)), chunkBE("SSND", ssnd({0x40, 0x80}))}),
         1, 8, false, 8000, {0.5f, -1.0f}, {0.5f, -1.0f}},
        {"AIFC NONE with an offset before the data",
         form("AIFC", {chunkBE("COMM", comm(1, 1, 16, 22050, "NONE")), chunkBE("SSND", ssnd(pcmBE({8192}, 2), 3))}),
         1, 16, false, 22050, {0.25f}, {0.25f}},
        {"sowt: each sample's bytes reversed",
         form("AIFC", {chunkBE("COMM", comm(2, 1, 24, 44100, "sowt")),
                       chunkBE("SSND", ssnd(pcmLE({0x7FFFFF, 0x800000}, 3)))}),
         2, 24, false, 44100, {just}, {-1.0f}},
        {"fl32, NaN becomes 0",
         form("AIFC", {chunkBE("COMM", comm(2, 2, 32, 44100, "fl32")),
                       chunkBE("SSND", ssnd(floatsBE({0.25f, nan, -2.0f, 0.5f})))}),
         2, 32, true, 44100, {0.25f, -2.0f}, {0.0f, 0.5f}},
        {"FL32 upper case", form("AIFC", {chunkBE("COMM", comm(1, 1, 32, 44100, "FL32")),
                                          chunkBE("SSND", ssnd(floatsBE({0.75f})))}),
         1, 32, true, 44100, {0.75f}, {0.75f}},
        {"fl64 reports 64 bits whatever COMM says",
         form("AIFC", {chunkBE("COMM", comm(1, 2, 16, 96000, "fl64")), chunkBE("SSND", ssnd(doublesBE({0.1, 1e300})))}),
         1, 64, true, 96000, {float(0.1), 0.0f}, {float(0.1), 0.0f}},
        {"odd chunk before SSND skipped with its pad",
         form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 44100)), chunkBE("ANNO", {'x', 'y', 'z'}),
                       chunkBE("SSND", ssnd(pcmBE({-8192}, 2)))}),
         1, 16, false, 44100, {-0.25f}, {-0.25f}},
        {"SSND shorter than COMM's frame count: the complete frames",
         form("AIFF", {chunkBE("COMM", comm(2, 100, 16, 44100)), chunkBE("SSND", ssnd(pcmBE({16384, 16384, 1}, 2)))}),
         2, 16, false, 44100, {0.5f}, {0.5f}},
        {"COMM's frame count limits the data",
         form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 44100)), chunkBE("SSND", ssnd(pcmBE({16384, 16384}, 2)))}), 1,
         16, false, 44100, {0.5f}, {0.5f}},
        {"empty SSND: zero frames", form("AIFF", {chunkBE("COMM", comm(1, 0, 16, 44100)), chunkBE("SSND", ssnd({}))}),
         1, 16, false, 44100, {}, {}},
        {"SSND before COMM", form("AIFF", {chunkBE("SSND", ssnd(pcmBE({16384}, 2))), chunkBE("COMM", comm(1, 1, 16, 11025))}),
         1, 16, false, 11025, {0.5f}, {0.5f}},
    };
    for (const AiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        std::string error;
        // ASSERT ends the whole test at the first image that does not decode, because the fields
        // compared below would then mean nothing. The trace names the row.
        ASSERT_TRUE(decodeAiffBytes(c.bytes.data(), c.bytes.size(), s, error)) << error;
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.bits, c.bits);
        EXPECT_EQ(s.isFloat, c.isFloat);
        EXPECT_EQ(s.rate, c.rate);
        // The comparison is exact. A NaN left in the data would fail here, since NaN is not equal
        // even to itself.
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.right, c.right);
        EXPECT_DOUBLE_EQ(s.lengthMs, double(c.left.size()) * 1000.0 / c.rate);
    }
}

// Both images carry the same four values and the same COMM fields apart from the compression type,
// with the sample bytes in opposite order. The negative values make sure the sign is taken from
// the right byte in both orders.
TEST(Aiff, SowtMatchesNoneWithReversedBytes) {
    const std::vector<int64_t> values = {0x123456, -0x65432, 0x7FFF00, -1};
    Sample big, little;
    std::string error;
    const Bytes a = form("AIFC", {chunkBE("COMM", comm(2, 2, 24, 44100, "NONE")), chunkBE("SSND", ssnd(pcmBE(values, 3)))});
    const Bytes b = form("AIFC", {chunkBE("COMM", comm(2, 2, 24, 44100, "sowt")), chunkBE("SSND", ssnd(pcmLE(values, 3)))});
    ASSERT_TRUE(decodeAiffBytes(a.data(), a.size(), big, error));
    ASSERT_TRUE(decodeAiffBytes(b.data(), b.size(), little, error));
    EXPECT_EQ(big.left, little.left);
    EXPECT_EQ(big.right, little.right);
}

TEST(Aiff, FractionalRateRoundsButLengthUsesIt) {
    // 44100.5 Hz: mantissa of 88201 x 2^-1.
    Bytes c;
    // The COMM fields in their order: one channel, one frame, 16 bits, then the rate as an 80-bit
    // extended number.
    be(c, 1, 2);
    be(c, 1, 4);
    be(c, 16, 2);
    // The exponent of an 80-bit extended number is stored with 16383 added, and its 64-bit
    // mantissa has an explicit leading bit. 88201 needs 17 bits, so a shift of 47 puts its top bit
    // at bit 63. The value is 88201 * 2^47 * 2^(15 - 63) = 44100.5.
    be(c, 16383 + 15, 2);
    be(c, uint64_t(88201) << 47, 8);
    const Bytes image = form("AIFF", {chunkBE("COMM", c), chunkBE("SSND", ssnd(pcmBE({0}, 2)))});
    Sample s;
    std::string error;
    ASSERT_TRUE(decodeAiffBytes(image.data(), image.size(), s, error)) << error;
    // The reported rate is rounded up to a whole number, but the length of the one frame must come
    // from 44100.5. Using 44101 would be off by about one part in 88,000, which the next check
    // notices.
    EXPECT_EQ(s.rate, 44101);
    EXPECT_DOUBLE_EQ(s.lengthMs, 1000.0 / 44100.5);
}

struct RefuseCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

// The reason tells how far decoding got: no FORM of a known type, a COMM that is absent or out of
// range, sound data that cannot be reached, or a sample format that is not taken. The texts are
// compared whole, so rewording one in the decoder means changing it here too.
TEST(Aiff, RefusesWithItsShortReasonAndLeavesTheSampleAlone) {
    const Bytes comm16 = chunkBE("COMM", comm(1, 1, 16, 44100));
    const Bytes data = chunkBE("SSND", ssnd(pcmBE({1}, 2)));
    // Twelve bytes make a complete form header with no chunk after it. Cut to 11, the type is not
    // whole and the image does not count as AIFF; at 12 it does, and it fails for want of a COMM
    // chunk.
    Bytes bare;
    text(bare, "FORM");
    be(bare, 4, 4);
    text(bare, "AIFF");
    Bytes ssndFarOffset = chunkBE("SSND", ssnd(pcmBE({1}, 2)));
    // The chunk's id and size take 8 bytes and the big-endian offset the next 4, so byte 11 is the
    // offset's low byte. The chunk body is 4 + 4 + 2 = 10 bytes long.
    ssndFarOffset[11] = 0x40;  // offset 64, beyond the chunk
    const RefuseCase cases[] = {
        {"empty", {}, "not an AIFF file"},
        {"RIFF", wav(1, 1, 44100, 16, pcmLE({1}, 2)), "not an AIFF file"},
        {"FORM of another type", form("WAVE", {comm16, data}), "not an AIFF file"},
        {"form type cut", Bytes(bare.begin(), bare.end() - 1), "not an AIFF file"},
        {"12 bytes", bare, "bad AIFF format"},
        {"no COMM", form("AIFF", {data}), "bad AIFF format"},
        {"COMM under 18 bytes", form("AIFF", {chunkBE("COMM", Bytes(16, 1)), data}), "bad AIFF format"},
        {"zero channels", form("AIFF", {chunkBE("COMM", comm(0, 1, 16, 44100)), data}), "bad AIFF format"},
        {"800 Hz", form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 800)), data}), "bad AIFF format"},
        {"1,000,000 Hz", form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 1000000)), data}), "bad AIFF format"},
        {"zero rate", form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 0)), data}), "bad AIFF format"},
        {"COMM without SSND", form("AIFF", {comm16}), "no sound data"},
        {"SSND offset past its chunk", form("AIFF", {comm16, ssndFarOffset}), "no sound data"},
        {"SSND behind a chunk that claims 4 GiB", form("AIFF", {comm16, chunkBE("JUNK", {}, 0xFFFFFFFF), data}),
         "no sound data"},
        {"ima4", form("AIFC", {chunkBE("COMM", comm(1, 1, 16, 44100, "ima4")), data}),
         "compressed AIFF (ima4) - re-save as PCM"},
        {"twos", form("AIFC", {chunkBE("COMM", comm(1, 1, 16, 44100, "twos")), data}),
         "compressed AIFF (twos) - re-save as PCM"},
        {"0-bit samples", form("AIFF", {chunkBE("COMM", comm(1, 1, 0, 44100)), data}), "unsupported sample size"},
        {"33-bit samples", form("AIFF", {chunkBE("COMM", comm(1, 1, 33, 44100)), data}), "unsupported sample size"},
    };
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        // Marks set before the call. Both must survive the refusal, so a decoder that fills the
        // sample before it has finished checking would fail here.
        s.left = {0.5f};
        s.rate = 1234;
        std::string error;
        // data() of an empty vector may or may not be null, so the empty row passes nullptr
        // outright, with length 0.
        EXPECT_FALSE(decodeAiffBytes(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), s, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(s.left, std::vector<float>{0.5f});
        EXPECT_EQ(s.rate, 1234);
    }
}

TEST(Aiff, CompressionTypeIsReadOnlyInAifc) {
    // A plain AIFF whose COMM happens to carry "ima4" is still PCM.
    const Bytes image = form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 44100, "ima4")), chunkBE("SSND", ssnd(pcmBE({16384}, 2)))});
    Sample s;
    std::string error;
    // Inside AIFC the same type code is refused as compressed, as the table above shows. Here it
    // must be ignored, and 16384 / 32768 gives 0.5.
    ASSERT_TRUE(decodeAiffBytes(image.data(), image.size(), s, error)) << error;
    EXPECT_EQ(s.left, std::vector<float>{0.5f});
}

// ---- choosing the decoder ----

TEST(AudioFile, ExtensionAsTheFileSystemReportsIt) {
    // The extension runs from the last dot of the last path component and is put in lower case. A
    // leading dot makes a hidden name, not an extension; a dot in a folder's name does not count;
    // a trailing dot is returned as an extension of its own.
    const std::pair<const char*, const char*> cases[] = {
        {"Loop.AIFF", ".aiff"}, {"a/b.c/kick.WaV", ".wav"}, {"name", ""}, {".hidden", ""},
        {"dir.d/name", ""},     {"x.tar.gz", ".gz"},        {"trail.", "."},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(ext(path), want) << path;
}

TEST(AudioFile, DecodeAudioChoosesByExtensionAndBytesByMagic) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    const Bytes aiff = form("AIFF", {chunkBE("COMM", comm(1, 1, 16, 44100)), chunkBE("SSND", ssnd(pcmBE({16384}, 2)))});
    const Bytes riffImage = wav(1, 1, 44100, 16, pcmLE({-16384}, 2));
    ASSERT_TRUE(writeFile((dir / "Loop.AIFF").string(), aiff));
    ASSERT_TRUE(writeFile((dir / "kick.WAVE").string(), riffImage));
    // RIFF bytes under an AIFF name: the extension picks the AIFF decoder, which refuses them, and
    // the content gets no second try.
    ASSERT_TRUE(writeFile((dir / "wav-in-disguise.aif").string(), riffImage));

    struct Case {
        std::string path;
        bool ok;
        const char* error;
        float first;
    };
    const Case cases[] = {
        {(dir / "Loop.AIFF").string(), true, "", 0.5f},
        {(dir / "kick.WAVE").string(), true, "", -0.5f},
        {(dir / "wav-in-disguise.aif").string(), false, "not an AIFF file", 0},
        {(dir / "beat.mp3").string(), false, "not a WAV or AIFF file", 0},  // not even opened
        {(dir / "absent.wav").string(), false, "cannot open", 0},
        {(dir / "absent.aifc").string(), false, "cannot open", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sample s;
        std::string error;
        EXPECT_EQ(decodeAudio(c.path, s, error), c.ok);
        EXPECT_EQ(error, c.error);
        // The first sample also tells which file was read, as the AIFF starts with 0.5 and the WAV
        // with -0.5.
        if (c.ok) {
            EXPECT_EQ(s.left.at(0), c.first);
        }
    }

    // With no name to go by, the leading bytes decide. Eleven bytes of the RIFF image are too few,
    // while the first 12 of the AIFF are enough to choose its decoder, whose own reason then comes
    // through.
    const std::pair<Bytes, const char*> bytes[] = {
        {aiff, ""}, {riffImage, ""}, {Bytes(riffImage.begin(), riffImage.begin() + 11), "not a WAV or AIFF file"},
        {Bytes{'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0}, "not a WAV or AIFF file"},
        {Bytes(aiff.begin(), aiff.begin() + 12), "bad AIFF format"},
    };
    for (const auto& [image, reason] : bytes) {
        Sample s;
        std::string error;
        // An empty reason marks the rows that must succeed.
        EXPECT_EQ(decodeAudioBytes(image.data(), image.size(), s, error), *reason == '\0');
        EXPECT_EQ(error, reason);
    }
}

TEST(AudioFile, CollectAudioFindsEachFileOnceSortedAndStopsAtTheLimit) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    fs::create_directories(dir / "sub" / "deeper");
    fs::create_directories(dir / "elsewhere");
    // One byte of content is enough to be listed, so collecting goes by name and kind of file. The
    // two names that start with a dot and notes.txt must stay out.
    for (const char* name : {"b.wav", "A.AIFF", ".DS_Store", "._kick.wav", "notes.txt", "sub/c.aifc",
                             "sub/deeper/d.Wave", "sub/e.aif", "elsewhere/f.wav"})
        ASSERT_TRUE(writeFile((dir / name).string(), {1}));
    // The link to a folder is not entered, so f.wav does not turn up through it. The link to a
    // file is listed under its own name, g.wav.
    fs::create_directory_symlink(dir / "elsewhere", dir / "sub" / "link-to-folder");
    fs::create_symlink(dir / "elsewhere" / "f.wav", dir / "sub" / "g.wav");
    // A folder with a sound's extension must not be taken for a sound.
    fs::create_directory(dir / "sub" / "folder.wav");

    // One folder is given twice, and a text file and a missing path are mixed in; none of these
    // may add an entry. In the sorted result A.AIFF comes before b.wav because capitals sort
    // first.
    const std::vector<fs::path> all = collectAudio({dir / "sub", dir / "b.wav", dir / "sub", dir / "A.AIFF",
                                                    dir / "notes.txt", dir / "nothing-here"},
                                                   100);
    const std::vector<fs::path> want = {dir / "A.AIFF", dir / "b.wav", dir / "sub" / "c.aifc",
                                        dir / "sub" / "deeper" / "d.Wave", dir / "sub" / "e.aif",
                                        dir / "sub" / "g.wav"};
    EXPECT_EQ(all, want);

    // A file given beside its folder, spelled the same, comes once.
    EXPECT_EQ(collectAudio({dir / "sub" / "e.aif", dir / "sub"}, 100).size(), 4u);
    // The folder holds seven sounds, so it is the limit that cuts the list to two.
    const std::vector<fs::path> two = collectAudio({dir}, 2);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_TRUE(collectAudio({dir}, 0).empty());
    EXPECT_TRUE(collectAudio({}, 10).empty());
}

// ---- 24-bit writer ----

int32_t read24(const Bytes& b, size_t at) {
    // The three bytes go into the top of a 32-bit word, and the shift back down copies the sign
    // bit. Bytes 01 00 80 become 0x80000100, then 0xFF800001, which is -8388607.
    return int32_t(uint32_t(b[at]) << 8 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 24) >> 8;
}

TEST(Wav24, HeaderAndClampedRoundedValues) {
    Sample s;
    s.rate = 48000;
    s.left = {1.5f, -1.5f, 0.5f, 0.0f, -1.0f};
    s.right = {-0.25f, 1.0f, float(2.0 / 8388607), -0.0f, 0.75f};
    const std::vector<uint8_t> b = wav24Bytes(s);
    ASSERT_EQ(b.size(), 44u + 5 * 6);
    // Five frames of 2 * 3 = 6 bytes give 30 data bytes, a RIFF size of 36 + 30 and a byte rate of
    // 48000 * 6.
    const Bytes head = cat({{'R', 'I', 'F', 'F'}, pcmLE({36 + 30}, 4), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
                            pcmLE({16}, 4), pcmLE({1, 2}, 2), pcmLE({48000, 48000 * 6}, 4), pcmLE({6, 24}, 2),
                            {'d', 'a', 't', 'a'}, pcmLE({30}, 4)});
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 44), head);
    // Left and right alternate. Values are clamped to -1..1, multiplied by 8388607 and rounded:
    // 1.5 gives 8388607, -0.25 gives -2097151.75 and so -2097152, and 0.75 gives 6291455.25 and so
    // 6291455. The scale is symmetric, so -1 becomes -8388607 and -8388608 is not used.
    const int32_t want[10] = {8388607, -2097152, -8388607, 8388607, 4194304, 2, 0, 0, -8388607, 6291455};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read24(b, 44 + 3 * size_t(i)), want[i]) << i;
}

TEST(Wav24, RoundTripThroughTheFileAndTheDecoder) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    Sample s = sine(997, 44100, 0.05, 0.9f);
    // The right channel is made different from the left, so swapped or doubled channels would show
    // after the round trip.
    for (size_t k = 0; k < s.right.size(); ++k) s.right[k] = -0.5f * s.left[k];
    const std::string path = (dir / "out.wav").string();
    // An older file already stands at the path; appending to it would leave the size below 1000
    // bytes too large.
    ASSERT_TRUE(writeFile(path, Bytes(1000, 9)));
    std::string error;
    ASSERT_TRUE(writeWav24(path, s, error)) << error;
    EXPECT_EQ(fs::file_size(path), 44 + s.left.size() * 6);  // replaced, not appended to

    Sample back;
    ASSERT_TRUE(decodeWav(path, back, error)) << error;
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.bits, 24);
    ASSERT_EQ(back.left.size(), s.left.size());
    for (size_t k = 0; k < s.left.size(); ++k) {
        // Rounding to whole 24-bit steps alone can move a sample by half a step, so the bound is
        // two steps rather than equality.
        ASSERT_NEAR(back.left[k], s.left[k], 2.0 / 8388607);
        ASSERT_NEAR(back.right[k], s.right[k], 2.0 / 8388607);
    }

    Sample empty;
    // A sample without frames is still a valid file, the 44-byte header. The path held the longer
    // file until now, so this size also shows that the old content is cut off.
    ASSERT_TRUE(writeWav24(path, empty, error));
    EXPECT_EQ(fs::file_size(path), 44u);
    ASSERT_TRUE(decodeWav(path, back, error));
    EXPECT_TRUE(back.left.empty());

    error.clear();
    EXPECT_FALSE(writeWav24((dir / "no-such-folder" / "x.wav").string(), s, error));
    EXPECT_EQ(error, "cannot write");
}

TEST(Wav24, ShortOrEmptyRightChannelIsWrittenAsMono) {
    Sample s;
    s.left = {0.5f, -0.25f, 0.125f};
    for (size_t rightLength : {0, 1, 2}) {
        SCOPED_TRACE(rightLength);
        s.right.assign(rightLength, 0.75f);
        // Drops spare capacity, so that a read past the short right channel leaves its storage
        // instead of landing on leftover room.
        s.right.shrink_to_fit();
        const std::vector<uint8_t> b = wav24Bytes(s);
        ASSERT_EQ(b.size(), 44u + 3 * 6);
        // The right sample, 3 bytes into the 6-byte frame, must equal the left one. A short right
        // channel is dropped as a whole: its 0.75 must not appear even in the frames it does
        // cover.
        for (size_t f = 0; f < 3; ++f) EXPECT_EQ(read24(b, 44 + 6 * f + 3), read24(b, 44 + 6 * f));
    }
    // A longer right channel is cut to the left's length.
    s.right = {0.75f, 0.75f, 0.75f, 0.75f};
    EXPECT_EQ(wav24Bytes(s).size(), 44u + 3 * 6);
}

}  // namespace
}  // namespace tbx
