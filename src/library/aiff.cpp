/*
 * Turns an AIFF or AIFC image into left and right float samples. The decoder first walks all
 * chunks, noting the format and where the sound lies, and judges them only afterwards, so the
 * chunks may come in any order. The compression tag then selects a Form, and readValue converts
 * each stored value according to it.
 */
#include "library/aiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "library/wav.h"
#include "model/byte_order.h"

namespace tbx {

namespace {

using bytes::be16;
using bytes::be32;

// 80-bit IEEE extended: sign, 15-bit exponent, 64-bit mantissa with explicit integer bit.
double extended80(const uint8_t* p) {
    const bool negative = (p[0] & 0x80) != 0;
    const int exponent = (p[0] & 0x7F) << 8 | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
    if (exponent == 0 && mantissa == 0) return 0.0;
    // 16446 is the exponent bias 16383 plus the 63 fraction bits of the mantissa. For 44100 the
    // exponent is 16398 and the mantissa 44100 * 2^48, so the scale is 2^-48. An all-ones exponent
    // yields infinity or zero, and the caller's rate check refuses both.
    const double v = std::ldexp(double(mantissa), exponent - 16446);
    return negative ? -v : v;
}

enum class Form { IntBig, IntLittle, Float32, Float64 };

float readValue(const uint8_t* p, int bytes, Form form) {
    uint8_t b[8];
    // Reversing the bytes lets little-endian integers share the big-endian path below. The buffer
    // is needed because the input is read-only.
    if (form == Form::IntLittle) {
        for (int i = 0; i < bytes; ++i) b[i] = p[bytes - 1 - i];
        p = b;
    }
    switch (form) {
        case Form::Float32: {
            const uint32_t u = be32(p);
            float f;
            std::memcpy(&f, &u, 4);
            return std::isfinite(f) ? f : 0.0f;
        }
        case Form::Float64: {
            const uint64_t u = uint64_t(be32(p)) << 32 | be32(p + 4);
            double d;
            std::memcpy(&d, &u, 8);
            const float f = float(d);
            // A finite double too large for a float becomes infinite in the conversion, so the
            // test is made on the float; such values turn into silence.
            return std::isfinite(f) ? f : 0.0f;
        }
        default: {
            uint32_t v = 0;
            for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
            // Moving the value to the top puts its sign bit at bit 31, whatever the width: 16-bit
            // 0x8000 becomes -1.0 and 0x4000 becomes 0.5. It needs 1 to 4 bytes, or the shift
            // would be out of range.
            const int32_t s = int32_t(v << (32 - 8 * bytes));
            return float(double(s) * (1.0 / 2147483648.0));
        }
    }
}

}  // namespace

bool decodeAiff(const std::string& path, Sample& sample, std::string& error, std::size_t maxBytes) {
    std::string data;
    if (!readAudioFile(path, maxBytes, data, error)) return false;
    return decodeAiffBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sample, error);
}

bool decodeAiffBytes(const uint8_t* data, size_t size, Sample& sample, std::string& error) {
    if (data == nullptr || size < 12 || std::memcmp(data, "FORM", 4) != 0 ||
        (std::memcmp(data + 8, "AIFF", 4) != 0 && std::memcmp(data + 8, "AIFC", 4) != 0)) {
        error = "not an AIFF file";
        return false;
    }
    if (size < 20) {
        error = "bad AIFF format";
        return false;
    }
    const bool aifc = std::memcmp(data + 8, "AIFC", 4) == 0;

    uint32_t channels = 0, frameCount = 0, sampleBits = 0;
    double rate = 0;
    std::string compression = "NONE";
    bool haveData = false;
    size_t soundBegin = 0, soundEnd = 0;

    // 64-bit offsets: a size or sound offset near 4 GiB must not wrap.
    const uint64_t len = size;
    uint64_t pos = 12;
    while (pos + 8 <= len) {
        const uint8_t* h = data + pos;
        const uint64_t s = be32(h + 4);
        const uint64_t body = pos + 8;
        // A chunk that claims more than the image holds is cut at its end, so a truncated file
        // still yields the frames it has.
        const uint64_t e = std::min(body + s, len);
        if (std::memcmp(h, "COMM", 4) == 0) {
            if (s >= 18 && body + 18 <= len) {
                const uint8_t* b = data + body;
                channels = be16(b);
                frameCount = be32(b + 2);
                sampleBits = be16(b + 6);
                rate = extended80(b + 8);
                // Plain AIFF has no compression field, so the tag keeps its initial "NONE" there.
                if (aifc && s >= 22 && body + 22 <= len)
                    compression.assign(reinterpret_cast<const char*>(b + 18), 4);
            }
        } else if (std::memcmp(h, "SSND", 4) == 0) {
            if (s >= 8 && body + 8 <= len) {
                // The 16 bytes are the chunk header and the offset and block size fields; the
                // stored offset counts from behind them. A start equal to the end is accepted and
                // gives a sound of zero frames.
                const uint64_t start = pos + 16 + be32(h + 8);
                if (start <= e) {
                    soundBegin = size_t(start);
                    soundEnd = size_t(e);
                    haveData = true;
                }
            }
        }
        // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes. The header
        // alone moves pos on, so the walk ends even with empty chunks.
        pos = body + s + (s & 1);
    }

    if (channels == 0 || !(rate >= 1000 && rate <= 768000)) {
        error = "bad AIFF format";
        return false;
    }
    if (!haveData) {
        error = "no sound data";
        return false;
    }

    Form form;
    int bytes;
    int32_t bitsOut = int32_t(sampleBits);
    if (compression == "fl32" || compression == "FL32") {
        form = Form::Float32;
        bytes = 4;
        bitsOut = 32;
    } else if (compression == "fl64" || compression == "FL64") {
        form = Form::Float64;
        bytes = 8;
        bitsOut = 64;
    } else if (compression == "NONE" || compression == "sowt") {
        if (sampleBits < 1 || sampleBits > 32) {
            error = "unsupported sample size";
            return false;
        }
        form = compression == "sowt" ? Form::IntLittle : Form::IntBig;
        // Sizes round up to whole bytes, so 12 bits take two. AIFF stores such samples
        // left-justified, which is why readValue scales by the byte width.
        bytes = int((sampleBits + 7) / 8);
    } else {
        error = "compressed AIFF (" + compression + ") - re-save as PCM";
        return false;
    }

    const size_t frameBytes = size_t(bytes) * channels;
    // An incomplete last frame is dropped, and the smaller of the stored and the declared count
    // wins: 1000 bytes of 16-bit stereo hold 250 frames, but a declared 200 gives 200.
    size_t frames = (soundEnd - soundBegin) / frameBytes;
    if (frames > frameCount) frames = frameCount;
    std::vector<float> left(frames), right(frames);
    const uint8_t* p = data + soundBegin;
    for (size_t f = 0; f < frames; ++f, p += frameBytes) {
        left[f] = readValue(p, bytes, form);
        // Mono is copied to the right side; channels after the second are stepped over by
        // frameBytes.
        right[f] = channels >= 2 ? readValue(p + bytes, bytes, form) : left[f];
    }

    // The sample is first touched here, after the last check that can fail.
    sample.left = std::move(left);
    sample.right = std::move(right);
    sample.rate = int32_t(std::lround(rate));
    sample.channels = int32_t(channels);
    sample.bits = bitsOut;
    sample.isFloat = form == Form::Float32 || form == Form::Float64;
    sample.lengthMs = double(frames) * 1000.0 / rate;
    return true;
}

}  // namespace tbx
