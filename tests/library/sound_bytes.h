#pragma once
// Byte-built WAV and AIFF images and synthetic sounds for the decoder and
// analysis tests: every header field is written by hand, so a test can break
// exactly the one it is about.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "library/sample.h"

#include "../common/shell.h"

namespace tbxtest {

using Bytes = std::vector<uint8_t>;

inline void le(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void text(Bytes& b, const char* s) {
    for (; *s; ++s) b.push_back(uint8_t(*s));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One RIFF chunk; `declared` overrides the size field (a lie about the body).
inline Bytes chunkLE(const char* id, const Bytes& body, int64_t declared = -1, bool pad = true) {
    Bytes b;
    text(b, id);
    le(b, declared >= 0 ? uint64_t(declared) : body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

inline Bytes fmtBody(int tag, int channels, uint32_t rate, int bits) {
    Bytes b;
    const int bytes = (bits + 7) / 8;
    le(b, uint16_t(tag), 2);
    le(b, uint16_t(channels), 2);
    le(b, rate, 4);
    le(b, uint64_t(rate) * channels * bytes, 4);
    le(b, uint16_t(channels * bytes), 2);
    le(b, uint16_t(bits), 2);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format's tag in the GUID's first bytes.
inline Bytes fmtExtensible(int subTag, int channels, uint32_t rate, int bits) {
    Bytes b = fmtBody(0xFFFE, channels, rate, bits);
    le(b, 22, 2);      // extension size
    le(b, bits, 2);    // valid bits
    le(b, 3, 4);       // channel mask
    le(b, uint16_t(subTag), 2);
    const uint8_t rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + 14);
    return b;
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body;
    text(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    text(out, "RIFF");
    le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Interleaved little-endian integers of `bytes` bytes each.
inline Bytes pcmLE(const std::vector<int64_t>& values, int bytes) {
    Bytes b;
    for (int64_t v : values) le(b, uint64_t(v), bytes);
    return b;
}
// IEEE floats or doubles, each written through `put` (le or be).
template <class F>
inline Bytes ieee(const std::vector<F>& values, void (*put)(Bytes&, uint64_t, int)) {
    using U = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
    static_assert(sizeof(U) == sizeof(F));
    Bytes b;
    for (F v : values) {
        U u;
        std::memcpy(&u, &v, sizeof u);
        put(b, u, int(sizeof u));
    }
    return b;
}
inline Bytes floatsLE(const std::vector<float>& values) { return ieee(values, le); }
inline Bytes doublesLE(const std::vector<double>& values) { return ieee(values, le); }

inline Bytes wav(int tag, int channels, uint32_t rate, int bits, const Bytes& data) {
    return riff({chunkLE("fmt ", fmtBody(tag, channels, rate, bits)), chunkLE("data", data)});
}

// ---- AIFF ----

inline Bytes chunkBE(const char* id, const Bytes& body, int64_t declared = -1) {
    Bytes b;
    text(b, id);
    be(b, declared >= 0 ? uint64_t(declared) : body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}

// 80-bit IEEE extended of a positive whole number (0 gives all zeros).
inline Bytes ext80(uint64_t whole) {
    Bytes b;
    if (whole == 0) {
        b.assign(10, 0);
        return b;
    }
    int exponent = 16383 + 63;
    uint64_t mantissa = whole;
    while (!(mantissa & (1ull << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    be(b, uint16_t(exponent), 2);
    be(b, mantissa, 8);
    return b;
}

inline Bytes comm(int channels, uint32_t frames, int bits, uint64_t rate, const char* compression = nullptr) {
    Bytes b;
    be(b, uint16_t(channels), 2);
    be(b, frames, 4);
    be(b, uint16_t(bits), 2);
    const Bytes r = ext80(rate);
    b.insert(b.end(), r.begin(), r.end());
    if (compression) {
        text(b, compression);
        b.push_back(0);  // empty compression name (a pascal string)
        b.push_back(0);
    }
    return b;
}

inline Bytes ssnd(const Bytes& data, uint32_t offset = 0) {
    Bytes b;
    be(b, offset, 4);
    be(b, 0, 4);
    b.insert(b.end(), offset, 0xEE);  // skipped bytes before the sound data
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes form(const char* type, std::initializer_list<Bytes> chunks) {
    Bytes body;
    text(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    text(out, "FORM");
    be(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes pcmBE(const std::vector<int64_t>& values, int bytes) {
    Bytes b;
    for (int64_t v : values) be(b, uint64_t(v), bytes);
    return b;
}
inline Bytes floatsBE(const std::vector<float>& values) { return ieee(values, be); }
inline Bytes doublesBE(const std::vector<double>& values) { return ieee(values, be); }

// ---- sounds ----

// A sine of `hz` at `amp`, `seconds` long, the same in both channels.
inline tbx::Sample sine(double hz, int rate, double seconds, float amp = 0.5f) {
    tbx::Sample s;
    s.rate = rate;
    const size_t n = size_t(seconds * rate);
    s.left.resize(n);
    for (size_t k = 0; k < n; ++k) s.left[k] = float(amp * std::sin(2 * M_PI * hz * double(k) / rate));
    s.right = s.left;
    return s;
}

// Uniform noise from a fixed generator, the same on every run.
inline std::vector<float> noise(size_t n, uint64_t seed, float amp) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        x = amp * float(double(seed >> 11) * 0x1p-53 * 2 - 1);
    }
    return v;
}

inline bool writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace tbxtest
