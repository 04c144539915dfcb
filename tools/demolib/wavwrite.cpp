/*
 * Builds complete WAV, AIFF and AIFC files in memory from a Sound. Bytes are appended in file
 * order through small endian helpers, samples are interleaved by frame, and the outer size is
 * written last, when the length is known. The frame count comes from the left side, so a right
 * side that isn't empty must be at least as long.
 */
#include "demolib/wavwrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tbxdemo {

namespace {

// Writes the low n bytes, lowest first: 0x1234 in two bytes is 34 12. Negative samples arrive as
// two's complement, so cutting them to n bytes keeps their value; -1 in three bytes is FF FF FF.
void le(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void be(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void tag(std::vector<uint8_t>& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}

// Clamps, scales and rounds halves away from zero. At 16 bits 0.5 gives 16383.5 and so 16384,
// while -1 gives -32767, which keeps the scale symmetric.
int64_t quantise(float v, int bits) {
    const double full = double((int64_t(1) << (bits - 1)) - 1);
    const double x = std::clamp(double(v), -1.0, 1.0) * full;
    return std::lround(x);
}

uint32_t floatBits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

float at(const Sound& s, size_t frame, int channel) {
    return channel == 0 || s.right.empty() ? s.left[frame] : s.right[frame];
}

}  // namespace

std::vector<uint8_t> wavBytes(const Sound& s, int rate, const WavFormat& f) {
    const int channels = s.right.empty() ? 1 : 2;
    const int bytesPer = f.bits / 8;
    const uint64_t frames = s.left.size();
    const uint64_t dataSize = frames * uint64_t(channels * bytesPer);
    const uint16_t baseTag = f.isFloat ? 3 : 1;

    std::vector<uint8_t> b;
    b.reserve(size_t(dataSize) + 128);
    tag(b, "RIFF");
    le(b, 0, 4);  // patched below
    tag(b, "WAVE");
    tag(b, "fmt ");
    // The plain header is 16 bytes; float adds a two-byte extension size, and the extensible form
    // adds that size plus 22 bytes.
    const uint32_t fmtSize = f.extensible ? 40 : (f.isFloat ? 18 : 16);
    le(b, fmtSize, 4);
    le(b, f.extensible ? 0xFFFE : baseTag, 2);
    le(b, channels, 2);
    le(b, rate, 4);
    le(b, uint64_t(rate) * channels * bytesPer, 4);
    le(b, channels * bytesPer, 2);
    le(b, f.bits, 2);
    if (f.extensible) {
        le(b, 22, 2);                        // extension size
        le(b, f.bits, 2);                    // valid bits
        le(b, channels == 1 ? 0x4 : 0x3, 4); // speaker mask
        static const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The format tag forms the first two bytes of the 16-byte sub-format GUID, and the fixed
        // tail completes it.
        le(b, baseTag, 2);
        b.insert(b.end(), guidTail, guidTail + 14);
    } else if (f.isFloat) {
        le(b, 0, 2);
    }
    if (f.isFloat) {
        tag(b, "fact");
        le(b, 4, 4);
        le(b, frames * uint64_t(channels), 4);
    }
    if (f.infoChunk) {
        static const char info[] = "INFOISFT\x07\0\0\0demolib";  // 19 bytes: odd, padded
        tag(b, "LIST");
        // The chunk size leaves out the pad byte, which is there to start the next chunk at an
        // even offset.
        le(b, 19, 4);
        b.insert(b.end(), info, info + 19);
        b.push_back(0);
    }
    tag(b, "data");
    le(b, dataSize, 4);
    for (uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const float v = at(s, size_t(i), c);
            if (f.isFloat)
                le(b, floatBits(v), 4);
            else
                le(b, uint64_t(quantise(v, f.bits)), bytesPer);
        }
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return b;
}

std::vector<uint8_t> aiffBytes(const Sound& s, int rate, int bits, AiffKind kind) {
    const int channels = s.right.empty() ? 1 : 2;
    const bool isFloat = kind == AiffKind::aifcFloat;
    // The caller's bit depth counts only for plain AIFF; the two AIFC kinds fix their own.
    if (isFloat) bits = 32;
    if (kind == AiffKind::aifcSowt) bits = 16;
    const int bytesPer = bits / 8;
    const uint64_t frames = s.left.size();

    std::vector<uint8_t> b;
    tag(b, "FORM");
    be(b, 0, 4);
    tag(b, kind == AiffKind::aiff ? "AIFF" : "AIFC");
    if (kind != AiffKind::aiff) {
        tag(b, "FVER");
        be(b, 4, 4);
        be(b, 0xA2805140, 4);
    }
    tag(b, "COMM");
    const char* type = kind == AiffKind::aifcSowt ? "sowt" : "fl32";
    // Pascal strings: the first byte is the length. The literals are split because the 3 of
    // "32-bit" would otherwise be read as part of the hex escape.
    const char* typeName = kind == AiffKind::aifcSowt ? "\x0D" "little-endian" : "\x0C" "32-bit float";
    const size_t nameLen = kind == AiffKind::aiff ? 0 : size_t(uint8_t(typeName[0])) + 1;
    const size_t padded = nameLen + (nameLen % 2);
    be(b, kind == AiffKind::aiff ? 18 : 22 + padded, 4);
    be(b, channels, 2);
    be(b, frames, 4);
    be(b, bits, 2);
    // Sample rate as an 80-bit extended float with an explicit integer bit.
    int top = 31;
    while (top > 0 && ((uint32_t(rate) >> top) & 1) == 0) --top;
    // The exponent is biased by 16383 and the top set bit is shifted to bit 63. For 44100 the top
    // bit is 15, giving exponent 16398 and a shift of 48.
    be(b, 16383 + top, 2);
    be(b, uint64_t(uint32_t(rate)) << (63 - top), 8);
    if (kind != AiffKind::aiff) {
        tag(b, type);
        b.insert(b.end(), typeName, typeName + nameLen);
        if (padded != nameLen) b.push_back(0);
    }
    tag(b, "SSND");
    // The extra 8 bytes are the offset and block size fields, both zero.
    be(b, 8 + frames * uint64_t(channels * bytesPer), 4);
    be(b, 0, 4);
    be(b, 0, 4);
    for (uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const float v = at(s, size_t(i), c);
            if (isFloat)
                be(b, floatBits(v), 4);
            else if (kind == AiffKind::aifcSowt)
                le(b, uint64_t(quantise(v, 16)), 2);
            else
                be(b, uint64_t(quantise(v, bits)), bytesPer);
        }
    // Three-byte mono samples with an odd frame count need this pad. The FORM size counts it, the
    // SSND size doesn't.
    if (b.size() % 2) b.push_back(0);
    const uint32_t form = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(form >> (8 * (3 - i)));
    return b;
}

}  // namespace tbxdemo
