/*
 * Encodes two float channels as a stereo WAV, either into one block of memory or piece by piece
 * into a file. Both routes share the header and sample encoders, so the same valid arguments give
 * the same bytes. The header comes first and already states the final sizes, so the frame count
 * must be known before any sample is written. The file route checks depth, rate and length before
 * it opens its output; the memory route leaves that to the caller.
 */
#include "library/wav_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/file_io.h"

namespace tbx {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// Frames encoded per write: the file goes out in pieces of at most 64 KB, so
// writing a long stem needs no second copy of it in memory.
constexpr std::size_t kWriteFrames = 8192;

int bytesPerSample(int bits) { return bits / 8; }

// Clamped to [-1, 1]; NaN, which has no place on that line, becomes silence.
inline float clampSample(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    // NaN fails both comparisons above and is the one value unequal to itself.
    if (v != v) return 0.0f;
    return v;
}

// Nearest integer, ties to even (the default rounding mode's), in double so
// that the product is exact before it is rounded.
inline int32_t scaled(float v, double fullScale) {
    // At 16 bits, 0.5 * 32767 = 16383.5 goes to the even 16384. The scale is symmetric, so -1.0
    // gives -32767 and -32768 is never produced.
    return int32_t(std::nearbyint(double(clampSample(v)) * fullScale));
}

// Writes one sample low byte first by shifting, whatever the host's byte order, and returns the
// position after it. Going through uint32_t keeps the two's complement bits of negative values.
inline uint8_t* putSample(uint8_t* p, float v, int bits) {
    if (bits == 32) {
        const float c = clampSample(v);
        uint32_t u;
        std::memcpy(&u, &c, 4);
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(u >> (8 * i));
    } else if (bits == 24) {
        const uint32_t u = uint32_t(scaled(v, 8388607.0));
        *p++ = uint8_t(u);
        *p++ = uint8_t(u >> 8);
        *p++ = uint8_t(u >> 16);
    } else {
        const uint32_t u = uint32_t(scaled(v, 32767.0));
        *p++ = uint8_t(u);
        *p++ = uint8_t(u >> 8);
    }
    return p;
}

void header(uint8_t* b, int rate, std::size_t frames, int bits) {
    const uint32_t B = uint32_t(bytesPerSample(bits));
    // The product is formed in 64 bits and then cut to 32, so the sizes are true only up to
    // wavMaxFrames(bits).
    const uint32_t D = uint32_t(uint64_t(frames) * 2 * B);
    auto p16 = [&](std::size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto p32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(b, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36. A frame has
    // an even number of bytes, so the data chunk needs no pad byte.
    p32(4, 36 + D);
    std::memcpy(b + 8, "WAVE", 4);
    std::memcpy(b + 12, "fmt ", 4);
    p32(16, 16);
    // Format tag 3 means IEEE float, 1 means integer PCM.
    p16(20, bits == 32 ? 3 : 1);
    p16(22, 2);
    p32(24, uint32_t(rate));
    p32(28, uint32_t(rate) * B * 2);
    p16(32, B * 2);
    p16(34, uint32_t(bits));
    std::memcpy(b + 36, "data", 4);
    p32(40, D);
}

// Frames [from, to) as interleaved samples into `p`.
uint8_t* encode(uint8_t* p, const float* left, const float* right, std::size_t from, std::size_t to, int bits) {
    for (std::size_t f = from; f < to; ++f) {
        p = putSample(p, left[f], bits);
        p = putSample(p, right[f], bits);
    }
    return p;
}

}  // namespace

bool wavBitsSupported(int bits) { return bits == 16 || bits == 24 || bits == 32; }

uint64_t wavMaxFrames(int bits) {
    if (!wavBitsSupported(bits)) return 0;
    // Leaves room for the 36 header bytes counted in the RIFF size. At 16 bits that is 4294967259
    // / 4, rounded down to 1073741814 frames.
    return (uint64_t(0xFFFFFFFFu) - 36) / (2 * uint64_t(bytesPerSample(bits)));
}

std::vector<uint8_t> wavBytes(int rate, const float* left, const float* right, std::size_t frames, int bits) {
    const std::size_t frameBytes = 2 * std::size_t(bytesPerSample(bits));
    // Three frames at 24 bits take 44 + 3 * 6 = 62 bytes.
    std::vector<uint8_t> b(kHeaderBytes + frames * frameBytes);
    header(b.data(), rate, frames, bits);
    encode(b.data() + kHeaderBytes, left, right, 0, frames, bits);
    return b;
}

std::string writeWavFile(const std::filesystem::path& path, int rate, const float* left, const float* right,
                         std::size_t frames, int bits, bool durable) {
    if (!wavBitsSupported(bits)) return "unsupported bit depth " + std::to_string(bits);
    // The header stores bytes per second in 32 bits, so the rate limit depends on the depth: at 16
    // bits, rate * 4 must fit.
    if (rate <= 0 || uint64_t(rate) * 2 * uint64_t(bytesPerSample(bits)) > 0xFFFFFFFFu)
        return "unsupported sample rate " + std::to_string(rate);
    if (uint64_t(frames) > wavMaxFrames(bits)) return "too long for a WAV file";

    AtomicFile out;
    if (!out.open(path)) return out.error();
    uint8_t head[kHeaderBytes];
    header(head, rate, frames, bits);
    if (!out.write(head, sizeof head)) return out.error();
    const std::size_t frameBytes = 2 * std::size_t(bytesPerSample(bits));
    // Sized for the largest piece and reused for each one; with no frames it stays empty and the
    // file is the header alone.
    std::vector<uint8_t> buf(std::min(frames, kWriteFrames) * frameBytes);
    for (std::size_t from = 0; from < frames; from += kWriteFrames) {
        const std::size_t to = std::min(frames, from + kWriteFrames);
        encode(buf.data(), left, right, from, to, bits);
        // The last piece may be shorter than the buffer, so its own length is written: 20000
        // frames go out as 8192, 8192 and 3616.
        if (!out.write(buf.data(), (to - from) * frameBytes)) return out.error();
    }
    // The old file gives way here, so each error return above comes before anything at the path is
    // replaced.
    if (!out.commit(durable)) return out.error();
    return {};
}

}  // namespace tbx
