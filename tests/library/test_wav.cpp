/*
 * Checks the path from WAV bytes to measured sound. The first half builds file images in memory,
 * passes them to decodeWavBytes and compares the Sample it fills, or the reason it gives for
 * refusing; decodeWav is tried on real paths. The second half mostly skips the decoder: it fills a
 * Sample's channels directly, calls analyse, which writes its figures into that same Sample, and
 * compares them with values worked out by hand. One test joins both halves and goes on to features
 * and audioHash, always after analyse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "library/features.h"
#include "library/wav.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

using namespace tbxtest;

// One image and what it must decode to. channels and bits are the numbers the file declares, so
// six channels stay 6 and 12 bits stay 12, while left and right hold at most two channels, equal
// for mono.
struct DecodeCase {
    const char* name;
    Bytes bytes;
    int channels;
    int bits;
    bool isFloat;
    uint32_t rate;
    std::vector<float> left;
    std::vector<float> right;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The chunk cases fix how the file is walked: order is free, the last usable fmt and data win, and
// a declared size is cut to the bytes present. Only whole frames count: 7 bytes of 16-bit stereo,
// at 4 bytes a frame, give one frame.
TEST(Wav, DecodesEveryAcceptedEncoding) {
    // Integers are divided by half the range of the bytes that store them, not of the declared
    // bits. 16384 / 32768 is 0.5; 12-bit 0x4000 sits in two bytes and is 0.5 as well; 20-bit
    // 0xC00000 sits in three, is -4194304 when signed, and over 8388608 gives -0.5. The top value
    // therefore stays just under 1.
    const DecodeCase cases[] = {
        {"8-bit mono, unsigned around 128", wav(1, 1, 8000, 8, {0, 128, 255}), 1, 8, false, 8000,
         {-1.0f, 0.0f, 127.0f / 128}, {-1.0f, 0.0f, 127.0f / 128}},
        {"16-bit stereo", wav(1, 2, 44100, 16, pcmLE({-32768, 32767, 16384, -1}, 2)), 2, 16, false, 44100,
         {-1.0f, 0.5f}, {32767.0f / 32768, -1.0f / 32768}},
        {"24-bit extremes", wav(1, 2, 48000, 24, pcmLE({0x800000, 0x7FFFFF}, 3)), 2, 24, false, 48000,
         {-1.0f}, {float(8388607.0 / 8388608)}},
        {"32-bit integer", wav(1, 1, 96000, 32, pcmLE({INT32_MIN, 0x40000000}, 4)), 1, 32, false, 96000,
         {-1.0f, 0.5f}, {-1.0f, 0.5f}},
        {"12-bit is read as 16-bit values", wav(1, 1, 22050, 12, pcmLE({0x4000}, 2)), 1, 12, false, 22050,
         {0.5f}, {0.5f}},
        {"20-bit in three bytes", wav(1, 1, 22050, 20, pcmLE({0xC00000}, 3)), 1, 20, false, 22050, {-0.5f}, {-0.5f}},
        {"float32, non-finite values become 0",
         wav(3, 2, 44100, 32, floatsLE({0.25f, kNaN, kInf, -1.5f})), 2, 32, true, 44100, {0.25f, 0.0f},
         {0.0f, -1.5f}},
        {"float64 rounded to float, overflow becomes 0",
         wav(3, 1, 44100, 64, doublesLE({0.1, 1e300, -0.75})), 1, 64, true, 44100,
         {float(0.1), 0.0f, -0.75f}, {float(0.1), 0.0f, -0.75f}},
        {"extensible with PCM sub-format",
         riff({chunkLE("fmt ", fmtExtensible(1, 2, 44100, 24)), chunkLE("data", pcmLE({0x400000, 0xC00000}, 3))}),
         2, 24, false, 44100, {0.5f}, {-0.5f}},
        {"extensible with float sub-format",
         riff({chunkLE("fmt ", fmtExtensible(3, 1, 44100, 32)), chunkLE("data", floatsLE({0.125f}))}), 1, 32,
         true, 44100, {0.125f}, {0.125f}},
        {"six channels keep the first two",
         wav(1, 6, 44100, 16, pcmLE({16384, -16384, 1, 2, 3, 4, 8192, -8192, 5, 6, 7, 8}, 2)), 6, 16, false,
         44100, {0.5f, 0.25f}, {-0.5f, -0.25f}},
        {"odd-sized chunks before and between are skipped with their pad byte",
         riff({chunkLE("LIST", {'a', 'b', 'c'}), chunkLE("fmt ", fmtBody(1, 1, 44100, 16)),
               chunkLE("junk", {1}), chunkLE("data", pcmLE({16384}, 2))}),
         1, 16, false, 44100, {0.5f}, {0.5f}},
        {"data declared longer than the file: the bytes present",
         riff({chunkLE("fmt ", fmtBody(1, 1, 44100, 16)), chunkLE("data", pcmLE({16384, 8192}, 2), 1000)}), 1,
         16, false, 44100, {0.5f, 0.25f}, {0.5f, 0.25f}},
        {"data before fmt", riff({chunkLE("data", pcmLE({16384}, 2)), chunkLE("fmt ", fmtBody(1, 1, 8000, 16))}),
         1, 16, false, 8000, {0.5f}, {0.5f}},
        {"trailing bytes short of a frame are ignored",
         wav(1, 2, 44100, 16, cat({pcmLE({16384, 8192}, 2), Bytes{1, 2, 3}})), 2, 16, false, 44100, {0.5f},
         {0.25f}},
        {"3 bytes of 16-bit stereo: zero frames", wav(1, 2, 44100, 16, {1, 2, 3}), 2, 16, false, 44100, {}, {}},
        {"a later fmt and data replace earlier ones",
         riff({chunkLE("fmt ", fmtBody(1, 2, 8000, 8)), chunkLE("data", {0, 0, 0, 0}),
               chunkLE("fmt ", fmtBody(1, 1, 16000, 16)), chunkLE("data", pcmLE({-16384}, 2))}),
         1, 16, false, 16000, {-0.5f}, {-0.5f}},
        {"a fmt chunk under 16 bytes does not count",
         riff({chunkLE("fmt ", fmtBody(1, 1, 22050, 16)), chunkLE("fmt ", Bytes(14, 0)),
               chunkLE("data", pcmLE({16384}, 2))}),
         1, 16, false, 22050, {0.5f}, {0.5f}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        std::string error;
        ASSERT_TRUE(decodeWavBytes(c.bytes.data(), c.bytes.size(), s, error)) << error;
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.bits, c.bits);
        EXPECT_EQ(s.isFloat, c.isFloat);
        EXPECT_EQ(s.rate, int(c.rate));
        // Exact comparison. A NaN left in the samples would fail it, since NaN equals nothing, not
        // even itself.
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.right, c.right);
        EXPECT_DOUBLE_EQ(s.lengthMs, double(c.left.size()) * 1000.0 / c.rate);
    }
}

struct RefuseCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

// The reasons have an order: a file lacking both chunks reports the missing fmt, and a bad format
// is reported even though its data is empty. A change in the order of the checks changes these
// texts.
TEST(Wav, RefusesWithItsShortReasonAndLeavesTheSampleAlone) {
    const Bytes fmt16 = chunkLE("fmt ", fmtBody(1, 1, 44100, 16));
    // In the 4 GiB case this chunk follows an empty junk chunk of declared size 0xFFFFFFFF. Adding
    // the pad byte for an odd size in 32 bits would wrap the skip to 0 and land exactly here, so
    // the data would be found.
    const Bytes data = chunkLE("data", pcmLE({1, 2}, 2));
    Bytes riffOnly;
    text(riffOnly, "RIFF");
    le(riffOnly, 4, 4);
    text(riffOnly, "WAVE");
    Bytes wrongMagic = wav(1, 1, 44100, 16, pcmLE({1}, 2));
    // Byte 8 is the W of WAVE, after RIFF and the four size bytes.
    wrongMagic[8] = 'X';
    Bytes almostFmt = riffOnly;
    text(almostFmt, "fmt ");  // 16 bytes: not even a chunk header
    const RefuseCase cases[] = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"eleven bytes", Bytes(riffOnly.begin(), riffOnly.end() - 1), "not a RIFF/WAVE file"},
        {"AIFF magic", form("AIFF", {}), "not a RIFF/WAVE file"},
        {"RIFF but not WAVE", wrongMagic, "not a RIFF/WAVE file"},
        {"header only", riffOnly, "no fmt chunk"},
        {"under 20 bytes", almostFmt, "no fmt chunk"},
        {"data without fmt", riff({data}), "no fmt chunk"},
        {"fmt body cut by the end of the file", riff({chunkLE("fmt ", Bytes(10, 1), 16, false)}), "no fmt chunk"},
        {"fmt without data", riff({fmt16}), "no data chunk"},
        {"data hidden behind a chunk that claims 4 GiB",
         riff({fmt16, chunkLE("junk", {}, 0xFFFFFFFF), data}), "no data chunk"},
        {"Ogg Vorbis 0x674F", wav(0x674F, 2, 44100, 16, {}),
         "compressed Ogg Vorbis data inside .wav - re-save as PCM WAV"},
        {"Ogg Vorbis 0x6771", wav(0x6771, 2, 44100, 16, {}),
         "compressed Ogg Vorbis data inside .wav - re-save as PCM WAV"},
        {"MP3", wav(0x55, 2, 44100, 16, {}), "MP3 data inside .wav - re-save as PCM WAV"},
        {"ADPCM", wav(2, 2, 44100, 4, {}), "unsupported WAV format 2 - re-save as PCM WAV"},
        {"zero channels", wav(1, 0, 44100, 16, {}), "bad format"},
        {"zero rate", wav(1, 1, 0, 16, {}), "bad format"},
        {"rate beyond any sample's", wav(1, 1, 0x80000000u, 16, {}), "bad format"},
        {"33-bit integers", wav(1, 1, 44100, 33, {}), "unsupported sample size"},
        {"0-bit integers", wav(1, 1, 44100, 0, {}), "unsupported sample size"},
        {"16-bit float", wav(3, 1, 44100, 16, {}), "unsupported sample size"},
        {"48-bit float", wav(3, 1, 44100, 48, {}), "unsupported sample size"},
    };
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        // Marker values, so that a refusal which has already written part of its result shows up
        // below.
        s.left = {0.5f};
        s.right = {0.25f};
        s.rate = 1234;
        s.bits = 7;
        s.lengthMs = 42;
        std::string error;
        // The empty case passes a null pointer with size 0, so the size has to be checked before
        // any byte is read.
        EXPECT_FALSE(decodeWavBytes(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), s, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(s.left, std::vector<float>{0.5f});
        EXPECT_EQ(s.right, std::vector<float>{0.25f});
        EXPECT_EQ(s.rate, 1234);
        EXPECT_EQ(s.bits, 7);
        EXPECT_EQ(s.lengthMs, 42);
    }
}

TEST(Wav, ExtensibleCutBeforeItsSubFormatIsNamedByItsTag) {
    // The body declares 40 bytes but the file ends after 24 of them: the tag
    // stays 0xFFFE and the format is refused by number.
    const Bytes full = fmtExtensible(1, 2, 44100, 16);
    // fmt comes last so that the end of the file cuts it. The 24 bytes left are more than the 16 a
    // fmt chunk needs, so it counts, unlike the 10-byte one in the refusal table. 0xFFFE is 65534.
    Bytes image = riff({chunkLE("data", pcmLE({1, 2}, 2)), chunkLE("fmt ", Bytes(full.begin(), full.begin() + 24), 40, false)});
    Sample s;
    std::string error;
    EXPECT_FALSE(decodeWavBytes(image.data(), image.size(), s, error));
    EXPECT_EQ(error, "unsupported WAV format 65534 - re-save as PCM WAV");
}

TEST(Wav, DecodeWavReadsFilesAndSaysWhenItCannot) {
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    const std::string path = (dir / "one.wav").string();
    ASSERT_TRUE(writeFile(path, wav(1, 1, 8000, 16, pcmLE({16384, -16384}, 2))));

    Sample s;
    std::string error;
    ASSERT_TRUE(decodeWav(path, s, error)) << error;
    EXPECT_EQ(s.left, (std::vector<float>{0.5f, -0.5f}));

    // The directory is a case of its own: on Linux it can be opened for reading and only the read
    // fails, yet the reason must be the same.
    for (const std::string& bad : {(dir / "missing.wav").string(), dir.string()}) {
        SCOPED_TRACE(bad);
        // Otherwise the text from the previous round could satisfy the check.
        error.clear();
        EXPECT_FALSE(decodeWav(bad, s, error));
        EXPECT_EQ(error, "cannot open");
    }
}

// ---- level analysis ----

Sample silence(size_t n, int rate = 44100) {
    // The level figures keep their defaults; the tests plant single frames in the zeros.
    Sample s;
    s.rate = rate;
    s.left.assign(n, 0.0f);
    s.right.assign(n, 0.0f);
    return s;
}

TEST(Levels, SilenceAndEmptyLeaveEverythingButPeak) {
    for (size_t n : {size_t(0), size_t(5000)}) {
        Sample s = silence(n);
        // Nonzero markers, each different: with a peak of 0, analyse must stop after writing peak,
        // so a reused Sample keeps its earlier figures.
        s.peak = 9;
        s.rms = 3;
        s.onsetMs = 4;
        s.tailMs = 5;
        s.lowShare = 6;
        s.zcr = 7;
        analyse(s);
        EXPECT_EQ(s.peak, 0.0f);
        EXPECT_EQ(s.rms, 3.0f);
        EXPECT_EQ(s.onsetMs, 4.0);
        EXPECT_EQ(s.tailMs, 5.0);
        EXPECT_EQ(s.lowShare, 6.0f);
        EXPECT_EQ(s.zcr, 7.0f);
    }
}

// rms is that of the loudest window. One frame of 1.0 in 1323 gives sqrt(1 / 1323), about 0.0275;
// at frame 0 the window holds just that frame and gives 1.0.
TEST(Levels, SingleFrameGivesWindowedRmsOnsetAndTail) {
    struct Case {
        size_t at;
        double rms;
    };
    // 30 ms at 44.1 kHz is 1323 frames; at the very start the window is
    // divided by its true length.
    for (const Case c : {Case{2000, std::sqrt(1.0 / 1323)}, Case{0, 1.0}}) {
        SCOPED_TRACE(c.at);
        Sample s = silence(5000);
        s.left[c.at] = 1.0f;
        s.right[c.at] = 1.0f;
        analyse(s);
        EXPECT_EQ(s.peak, 1.0f);
        EXPECT_FLOAT_EQ(s.rms, float(c.rms));
        EXPECT_DOUBLE_EQ(s.onsetMs, double(c.at) * 1000 / 44100);
        // The tail is the end of the last audible frame, hence the + 1: frame 2000 starts at 45.35
        // ms and ends at 45.37 ms.
        EXPECT_DOUBLE_EQ(s.tailMs, double(c.at + 1) * 1000 / 44100);
    }
}

// Peak is taken per channel, onset and tail from the mean of the two. With a peak taken from the
// mean, 0.4, the tail threshold would be 0.0004, and frame 900 at 0.0005 would move the tail to
// 901.
TEST(Levels, PeakCoversBothChannelsAndThresholdsFollowIt) {
    Sample s = silence(1000);
    s.right[10] = -0.8f;  // mono 0.4: the loudest, so onset at 10
    s.left[500] = 0.1f;   // mono 0.05: above 0.1 % of 0.8, so the tail ends at 501
    s.left[900] = 0.001f; // mono 0.0005: below 0.0008
    analyse(s);
    EXPECT_EQ(s.peak, 0.8f);
    EXPECT_DOUBLE_EQ(s.onsetMs, 10 * 1000.0 / 44100);
    EXPECT_DOUBLE_EQ(s.tailMs, 501 * 1000.0 / 44100);
}

TEST(Levels, LowShareAndZeroCrossingsOfSines) {
    struct Case {
        double hz;
        float lowMin, lowMax;
        float zcr;  // log10(1 + 2 hz): two crossings per period
        // At 40 Hz, 100 ms holds 8 crossings. One missed reads as 70 a second, and log10(71) is
        // 1.85 against 1.91, still within 0.08.
        float zcrTolerance;  // 100 ms holds only a few periods of a low tone
    };
    for (const Case c : {Case{40, 0.8f, 1.0f, float(std::log10(1 + 80.0)), 0.08f},
                         Case{5000, 0.0f, 0.01f, float(std::log10(1 + 10000.0)), 0.01f}}) {
        SCOPED_TRACE(c.hz);
        Sample s = sine(c.hz, 44100, 0.5);
        analyse(s);
        EXPECT_NEAR(s.peak, 0.5f, 1e-3);
        // The margin is wide because a 30 ms window holds only 1.2 periods of 40 Hz.
        EXPECT_NEAR(s.rms, 0.5f / std::sqrt(2.0f), 0.05f);
        EXPECT_GE(s.lowShare, c.lowMin);
        EXPECT_LE(s.lowShare, c.lowMax);
        EXPECT_NEAR(s.zcr, c.zcr, c.zcrTolerance);
    }
}

// A float file may hold any finite value. One whose values lie near the top
// of the float range must give the figures of the same sound 2^127 times
// quieter: the same times, shares and features, the levels scaled back; not
// an infinite level and features that are not numbers.
TEST(Levels, FloatValuesNearTheTopOfTheRangeMeasureLikeAQuieterCopy) {
    std::vector<float> quiet = noise(2 * 400, 7, 1.9f);  // 50 ms of stereo frames at 8 kHz
    const float top = 0x1.fffffep0f;                     // times 2^127: the largest float
    // Frames 40 and 41 are neighbours of opposite sign, so in the loud copy their difference
    // overflows a float as well as each frame's sum.
    for (size_t frame : {3, 40, 41, 250}) {
        quiet[2 * frame] = frame % 2 ? -top : top;
        quiet[2 * frame + 1] = quiet[2 * frame];  // the two channels' sum overflows
    }
    std::vector<float> loud;
    // ldexp changes only the exponent, so no value is rounded and the results below can be
    // compared for equality.
    for (float v : quiet) loud.push_back(std::ldexp(v, 127));
    const std::vector<double> loudDoubles(loud.begin(), loud.end());
    const std::vector<double> quietDoubles(quiet.begin(), quiet.end());
    struct Case {
        int bits;
        Bytes loud, quiet;
    };
    for (const Case& c : {Case{32, floatsLE(loud), floatsLE(quiet)},
                          Case{64, doublesLE(loudDoubles), doublesLE(quietDoubles)}}) {
        SCOPED_TRACE(c.bits);
        const Bytes loudFile = wav(3, 2, 8000, c.bits, c.loud), quietFile = wav(3, 2, 8000, c.bits, c.quiet);
        Sample l, q;
        std::string error;
        ASSERT_TRUE(decodeWavBytes(loudFile.data(), loudFile.size(), l, error));
        ASSERT_TRUE(decodeWavBytes(quietFile.data(), quietFile.size(), q, error));
        analyse(l);
        analyse(q);
        EXPECT_EQ(l.peak, std::numeric_limits<float>::max());
        EXPECT_EQ(l.peak, std::ldexp(q.peak, 127));
        EXPECT_EQ(l.rms, std::ldexp(q.rms, 127));
        EXPECT_TRUE(std::isfinite(l.rms));
        EXPECT_EQ(l.onsetMs, q.onsetMs);
        EXPECT_EQ(l.tailMs, q.tailMs);
        EXPECT_EQ(l.lowShare, q.lowShare);
        EXPECT_EQ(l.zcr, q.zcr);
        const std::vector<float> lf = packFeatures(features(l)), qf = packFeatures(features(q));
        for (float v : lf) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(lf, qf);
        // The hash must agree too, so it cannot depend on the absolute level here.
        EXPECT_EQ(audioHash(l), audioHash(q));
    }
}

TEST(Levels, ShortOrEmptyRightChannelIsReadAsMono) {
    Sample stereo = sine(440, 44100, 0.2);
    // With the right channel at a tenth, a true stereo mean is 0.55 of the left; the mono
    // reference is 1.0 of it. Reading the short channel therefore shows in rms.
    for (float& v : stereo.right) v *= 0.1f;
    Sample mono = stereo;
    mono.right = mono.left;
    analyse(mono);
    for (size_t rightLength : {size_t(0), size_t(1), stereo.left.size() - 1}) {
        SCOPED_TRACE(rightLength);
        Sample s = stereo;
        s.right.resize(rightLength);
        s.right.shrink_to_fit();  // lets a sanitizer see any read past it
        analyse(s);
        EXPECT_EQ(s.peak, mono.peak);
        EXPECT_EQ(s.rms, mono.rms);
        EXPECT_EQ(s.onsetMs, mono.onsetMs);
        EXPECT_EQ(s.lowShare, mono.lowShare);
        EXPECT_EQ(s.zcr, mono.zcr);
    }
}

}  // namespace
}  // namespace tbx
