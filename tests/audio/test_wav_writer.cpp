// The stereo WAV writer: exact bytes for the values that matter, and every
// format read back by an independent reader (libsndfile).

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "audio/writers.h"
#include "library/audio_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

tbx::Stereo stereo(std::vector<float> left, std::vector<float> right) { return {std::move(left), std::move(right)}; }

// Skips the 44 bytes of RIFF, fmt and data headers. The file has to be at least that long, or the
// iterator range would run backwards.
Bytes dataOf(const Bytes& file) { return Bytes(file.begin() + 44, file.end()); }

TEST(WavWriter, HeaderOfEveryFormat) {
    const Bytes file = tbx::wavBytes(48000, stereo({1.0f, 1.5f}, {-1.0f, kNaN}), 24);
    const Bytes expected = {
        'R', 'I', 'F', 'F', 0x30, 0x00, 0x00, 0x00, 'W', 'A', 'V', 'E',  // 36 + 12 data bytes
        'f', 'm', 't', ' ', 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,
        0x80, 0xBB, 0x00, 0x00,  // 48000
        0x00, 0x65, 0x04, 0x00,  // 288000 bytes a second
        0x06, 0x00, 0x18, 0x00,  // 6 bytes a frame, 24 bits
        'd', 'a', 't', 'a', 0x0C, 0x00, 0x00, 0x00,
        0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80,  // 1.0, -1.0
        0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00,  // 1.5 as 1.0, NaN as silence
    };
    EXPECT_EQ(file, expected);

    struct Case {
        int bits, rate;
        uint16_t format, blockAlign;
        uint32_t byteRate;
    };
    // Format 1 is integer PCM and 3 is IEEE float. A frame takes two channels of bits / 8 bytes,
    // and the byte rate is the sample rate times that: 24 bits at 192000 give 6 x 192000 =
    // 1152000.
    for (const Case c : {Case{16, 8000, 1, 4, 32000}, Case{24, 192000, 1, 6, 1152000}, Case{32, 44100, 3, 8, 352800}}) {
        const Bytes b = tbx::wavBytes(c.rate, stereo({0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}), c.bits);
        auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
        // WAV fields are little-endian. The top byte is widened to uint32_t before its shift,
        // because a byte of 0x80 or more moved up by 24 as a signed int would land in the sign
        // bit.
        auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
        // The data bytes of three frames. The RIFF size at offset 4 leaves out the first 8 bytes
        // of the file, so at 24 bits D is 18, the file has 62 bytes and the field says 54.
        const uint32_t D = 3u * c.blockAlign;
        SCOPED_TRACE(c.bits);
        ASSERT_EQ(b.size(), 44u + D);
        EXPECT_EQ(u32(4), 36 + D);
        EXPECT_EQ(u16(20), c.format);
        EXPECT_EQ(u16(22), 2);
        EXPECT_EQ(u32(24), uint32_t(c.rate));
        EXPECT_EQ(u32(28), c.byteRate);
        EXPECT_EQ(u16(32), c.blockAlign);
        EXPECT_EQ(u16(34), c.bits);
        EXPECT_EQ(u32(40), D);
    }
}

TEST(WavWriter, SampleCoding) {
    struct Case {
        int bits;
        float in;
        Bytes out;
    };
    // Integers are scaled by the largest positive value, 8388607 or 32767, so -1.0 becomes
    // -8388607 (01 00 80) and not the lowest code. Halves round away from zero: 0.5 x 8388607 =
    // 4194303.5 becomes 4194304, stored as 00 00 40. Infinities clamp like other values beyond 1
    // and NaN becomes zero. The float format is clamped as well, so 1.5 is stored as 1.0.
    const Case cases[] = {
        {24, 1.0f, {0xFF, 0xFF, 0x7F}},  {24, -1.0f, {0x01, 0x00, 0x80}}, {24, 1.5f, {0xFF, 0xFF, 0x7F}},
        {24, -kInf, {0x01, 0x00, 0x80}}, {24, kNaN, {0x00, 0x00, 0x00}},   {24, 0.5f, {0x00, 0x00, 0x40}},
        {24, -0.5f, {0x00, 0x00, 0xC0}}, {24, 1e-38f, {0x00, 0x00, 0x00}},
        {16, 1.0f, {0xFF, 0x7F}},        {16, -1.0f, {0x01, 0x80}},        {16, kInf, {0xFF, 0x7F}},
        {16, kNaN, {0x00, 0x00}},        {16, 0.5f, {0x00, 0x40}},         {16, -3.0517578e-05f, {0xFF, 0xFF}},
        {32, 0.25f, {0x00, 0x00, 0x80, 0x3E}}, {32, 1.5f, {0x00, 0x00, 0x80, 0x3F}},
        {32, -kInf, {0x00, 0x00, 0x80, 0xBF}}, {32, kNaN, {0x00, 0x00, 0x00, 0x00}},
        {32, -kNaN, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.in));
        // The value on the left, silence on the right.
        Bytes expected = c.out;
        expected.resize(2 * c.out.size(), 0);
        EXPECT_EQ(dataOf(tbx::wavBytes(44100, stereo({c.in}, {0.0f}), c.bits)), expected);
    }
}

// A loud, noisy signal that also holds the values that must not reach a file.
tbx::Stereo hostile(size_t frames) {
    // The seed is fixed, so calls with the same size return the same signal, which lets one call's
    // output serve as the reference. At least 8 frames are needed for the indexes set at the end.
    tbx::Stereo s;
    uint32_t x = 12345;
    for (size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left.push_back(float(int32_t(x)) / 1.8e9f);  // about +-1.2
        s.right.push_back(float(i % 200) / 100.0f - 1.0f);
    }
    s.left[3] = kNaN;
    s.right[4] = kInf;
    s.left[5] = -kInf;
    s.right[6] = 1e30f;
    s.left[7] = 1e-40f;  // denormal
    return s;
}

// The value a file should hold, worked out apart from the writer. The NaN test has to come first:
// fmin and fmax return the other argument when one is NaN, so a NaN would come out as 1.0.
float clamped(float v) { return v != v ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, v)); }

TEST(WavWriter, LibsndfileReadsBackEveryFormat) {
    tbxtest::TempDir dir;
    const size_t frames = 20011;  // several write blocks and a ragged end
    const tbx::Stereo audio = hostile(frames);
    for (const int bits : {16, 24, 32}) {
        for (const int rate : {8000, 44100, 192000}) {
            SCOPED_TRACE(std::to_string(bits) + " bits at " + std::to_string(rate));
            const fs::path path = dir.path / ("t" + std::to_string(bits) + "_" + std::to_string(rate) + ".wav");
            std::string err;
            ASSERT_TRUE(tbx::writeWav(path, rate, audio, bits, &err)) << err;

            // The streamed file and the one made in memory are the same bytes.
            Bytes onDisk;
            ASSERT_TRUE(tbxtest::readBytes(path, onDisk));
            EXPECT_EQ(onDisk, tbx::wavBytes(rate, audio, bits));

            SF_INFO info{};
            SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.samplerate, rate);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.frames, sf_count_t(frames));
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
            const int subtype = bits == 32 ? SF_FORMAT_FLOAT : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, subtype);

            size_t wrong = 0;
            if (bits == 32) {
                std::vector<float> got(frames * 2);
                ASSERT_EQ(sf_readf_float(f, got.data(), sf_count_t(frames)), sf_count_t(frames));
                for (size_t i = 0; i < frames; ++i) {
                    ASSERT_TRUE(std::isfinite(got[2 * i]) && std::isfinite(got[2 * i + 1])) << i;
                    // Mismatches are counted and checked once per file, so a broken format gives
                    // one failure with a number instead of thousands. Float samples must match
                    // exactly, the denormal included.
                    wrong += got[2 * i] != clamped(audio.left[i]);
                    wrong += got[2 * i + 1] != clamped(audio.right[i]);
                }
            } else {
                // libsndfile hands PCM out as 32-bit ints, the file's value
                // in the top bits.
                const int shift = 32 - bits;
                // The same scale and rounding as in SampleCoding. At 24 bits the shift is 8: a
                // sample of 0.5 arrives as 4194304 x 256 and shifts back to 4194304, and negative
                // values keep their sign.
                const double full = bits == 24 ? 8388607.0 : 32767.0;
                std::vector<int> got(frames * 2);
                sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
                ASSERT_EQ(sf_readf_int(f, got.data(), sf_count_t(frames)), sf_count_t(frames));
                for (size_t i = 0; i < frames; ++i) {
                    wrong += (got[2 * i] >> shift) != std::lround(clamped(audio.left[i]) * full);
                    wrong += (got[2 * i + 1] >> shift) != std::lround(clamped(audio.right[i]) * full);
                }
            }
            EXPECT_EQ(wrong, 0u);
            sf_close(f);
        }
    }
}

TEST(WavWriter, ShortRightChannelIsWrittenAsMono) {
    // The right channel has one frame against two on the left, so it is dropped as a whole and the
    // left is written to both sides. Its 0.25 would be 00 20 and appears nowhere.
    const Bytes b = tbx::wavBytes(44100, stereo({0.5f, -0.5f}, {0.25f}), 16);
    EXPECT_EQ(dataOf(b), (Bytes{0x00, 0x40, 0x00, 0x40, 0x00, 0xC0, 0x00, 0xC0}));
}

TEST(WavWriter, FailuresAreReportedAndLeaveTheOldFile) {
    tbxtest::TempDir dir;
    const fs::path keep = dir.path / "keep.wav";
    {
        std::string err;
        ASSERT_TRUE(tbx::writeWav(keep, 44100, stereo({0.1f}, {0.1f}), 24, &err)) << err;
    }
    Bytes before;
    ASSERT_TRUE(tbxtest::readBytes(keep, before));

    struct Case {
        const char* name;
        fs::path path;
        int rate, bits;
        const char* cause;
    };
    // The last two rows aim at the existing file with settings the writer refuses, so the byte
    // comparison at the end shows that a refusal leaves its target alone.
    const Case cases[] = {
        {"missing folder", dir.path / "none" / "x.wav", 44100, 24, "No such file or directory"},
        {"a folder", dir.path, 44100, 24, ""},
        {"8 bits", keep, 44100, 8, "unsupported bit depth 8"},
        {"rate 0", keep, 0, 24, "unsupported sample rate 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_FALSE(tbx::writeWav(c.path, c.rate, stereo({0.9f, 0.9f}, {0.9f, 0.9f}), c.bits, &err));
        EXPECT_EQ(err.rfind("cannot write " + c.path.string(), 0), 0u) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    }
    Bytes after;
    ASSERT_TRUE(tbxtest::readBytes(keep, after));
    EXPECT_EQ(after, before);
    // Exactly one file may be left, so a temporary file from a failed attempt would show up here.
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{keep});
}

// A disk that fills while the file is written: the write fails with the
// cause, the old file stays and no temporary file is left.
TEST(WavWriter, AFullDiskKeepsTheOldFile) {
    tbxtest::TempDir dir;
    const fs::path path = dir.path / "mix.wav";
    std::string err;
    ASSERT_TRUE(tbx::writeWav(path, 44100, stereo({0.2f}, {0.2f}), 24, &err)) << err;
    Bytes before;
    ASSERT_TRUE(tbxtest::readBytes(path, before));

    // 40000 frames of 6 bytes are 240000 bytes against a limit of 100000, so the write has to fail
    // partway. The first file, 44 + 6 = 50 bytes, was written without a limit. The expected cause
    // is the system's message for a file that exceeds its size limit.
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(
        100000, [&](std::string& childErr) { return tbx::writeWav(path, 44100, hostile(40000), 24, &childErr); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot write " + path.string() + ": File too large");
    Bytes after;
    ASSERT_TRUE(tbxtest::readBytes(path, after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{path});
}

// The sample library's kit-sound writer is the same writer at 24 bits.
TEST(WavWriter, KitSoundWriterIsTheSameWriter) {
    // The rate and the two channels are filled in and frames is not, so the bytes must follow from
    // those alone. The hostile signal makes the two writers agree on clamping and NaN as well as
    // on layout.
    tbx::Sample s;
    s.rate = 22050;
    const tbx::Stereo audio = hostile(300);
    s.left = audio.left;
    s.right = audio.right;
    EXPECT_EQ(tbx::wav24Bytes(s), tbx::wavBytes(22050, audio, 24));
}

}  // namespace
