#include "library/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "model/byte_order.h"
#include "model/dm.h"
#include "model/file_io.h"

namespace tbx {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

inline float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// One stored value at p, as a float at full scale +-1.
// Inlined into each layout's loop of readFrames, where the switch folds away.
[[gnu::always_inline]] inline float readValue(const uint8_t* p, int bytes, bool isFloat) {
    if (isFloat) {
        if (bytes == 4) {
            uint32_t u = le32(p);
            float f;
            std::memcpy(&f, &u, 4);
            return finiteOrZero(f);
        }
        const uint64_t u = le64(p);
        double d;
        std::memcpy(&d, &u, 8);
        return std::isfinite(d) ? finiteOrZero(float(d)) : 0.0f;
    }
    // An integer over a power of two: converted to float (exact up to 24
    // bits, rounded once to nearest beyond) and scaled exactly, it is the
    // quotient in double rounded once to float, with one conversion fewer.
    switch (bytes) {
        case 1: return float(int(p[0]) - 128) * 0x1p-7f;
        case 2: return float(int16_t(le16(p))) * 0x1p-15f;
        case 3: {
            int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            return float(v) * 0x1p-23f;
        }
        default: return float(int32_t(le32(p))) * 0x1p-31f;
    }
}

// The first two channels of every frame (the first alone when `right` is
// null), the layout fixed at compile time so that the loop is the reads alone.
template <int kBytes, bool kFloat>
void readFrames(const uint8_t* p, size_t frames, size_t frameBytes, float* left, float* right) {
    for (size_t f = 0; f < frames; ++f, p += frameBytes) {
        left[f] = readValue(p, kBytes, kFloat);
        if (right != nullptr) right[f] = readValue(p + kBytes, kBytes, kFloat);
    }
}

}  // namespace

bool readAudioFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& error) {
    FileRead r = readFileCapped(path, maxBytes);
    if (!r.ok()) {
        error = r.status.error == FileError::tooLarge ? "file over " + std::to_string(maxBytes / 1048576) + " MB"
                                                      : std::string("cannot open");
        return false;
    }
    bytes = std::move(r.bytes);
    return true;
}

bool decodeWav(const std::string& path, Sample& sample, std::string& error, std::size_t maxBytes) {
    std::string data;
    if (!readAudioFile(path, maxBytes, data, error)) return false;
    return decodeWavBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sample, error);
}

bool decodeWavBytes(const uint8_t* bytes, size_t length, Sample& sample, std::string& error) {
    if (bytes == nullptr || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    if (length < 20) {
        error = "no fmt chunk";
        return false;
    }

    bool haveFmt = false, haveData = false;
    uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    size_t dataBegin = 0, dataEnd = 0;

    // All offsets in 64 bits: a declared size near 4 GiB must not wrap around
    // and send the walk backwards or past the image.
    const uint64_t len = length;
    uint64_t pos = 12;
    while (pos + 8 <= len) {
        const uint8_t* h = bytes + pos;
        const uint64_t size = le32(h + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (size >= 16 && body + 16 <= len) {
                const uint8_t* b = bytes + body;
                tag = le16(b);
                channels = le16(b + 2);
                rate = le32(b + 4);
                bits = le16(b + 14);
                if (tag == 0xFFFE && size >= 40 && body + 26 <= len) tag = le16(b + 24);
                haveFmt = true;
            }
        } else if (std::memcmp(h, "data", 4) == 0) {
            dataBegin = size_t(body);
            dataEnd = size_t(std::min(body + size, len));
            haveData = true;
        }
        pos = body + size + (size & 1);
    }

    if (!haveFmt) {
        error = "no fmt chunk";
        return false;
    }
    if (!haveData) {
        error = "no data chunk";
        return false;
    }
    switch (tag) {
        case 0x674F: case 0x6750: case 0x6751: case 0x676F: case 0x6770: case 0x6771:
            error = "compressed Ogg Vorbis data inside .wav - re-save as PCM WAV";
            return false;
        case 0x0055:
            error = "MP3 data inside .wav - re-save as PCM WAV";
            return false;
        case 1:
        case 3:
            break;
        default:
            error = "unsupported WAV format " + std::to_string(tag) + " - re-save as PCM WAV";
            return false;
    }
    if (channels == 0 || rate == 0) {
        error = "bad format";
        return false;
    }
    const bool isFloat = tag == 3;
    const int bytesPer = int((bits + 7) / 8);
    const bool sizeOk = isFloat ? (bits > 0 && (bytesPer == 4 || bytesPer == 8)) : (bits >= 1 && bits <= 32);
    if (!sizeOk) {
        error = "unsupported sample size";
        return false;
    }
    // A rate above the int range cannot be stored in the sample; no real file has one.
    if (rate > 0x7FFFFFFFu) {
        error = "bad format";
        return false;
    }

    const size_t frameBytes = size_t(bytesPer) * channels;
    const size_t frames = (dataEnd - dataBegin) / frameBytes;
    std::vector<float> left(frames), right;
    const uint8_t* p = bytes + dataBegin;
    const bool stereo = channels >= 2;
    if (stereo) right.resize(frames);
    if (isFloat) {
        if (bytesPer == 4)
            readFrames<4, true>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr);
        else
            readFrames<8, true>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr);
    } else {
        switch (bytesPer) {
            case 1: readFrames<1, false>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr); break;
            case 2: readFrames<2, false>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr); break;
            case 3: readFrames<3, false>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr); break;
            default: readFrames<4, false>(p, frames, frameBytes, left.data(), stereo ? right.data() : nullptr); break;
        }
    }
    // A mono file fills both channels.
    if (!stereo) right = std::vector<float>(left);

    sample.left = std::move(left);
    sample.right = std::move(right);
    sample.rate = int32_t(rate);
    sample.channels = int32_t(channels);
    sample.bits = int32_t(bits);
    sample.isFloat = isFloat;
    sample.lengthMs = double(frames) * 1000.0 / double(rate);
    return true;
}

void analyse(Sample& s) {
    const size_t n = s.left.size();
    if (n == 0) {
        s.peak = 0;
        return;
    }
    const MonoMix mono(s);
    auto louder = [&](float peak, size_t k) {
        return std::max(peak, std::max(std::fabs(mono.L[k]), std::fabs(mono.R[k])));
    };
    // Levels of a sound with a rate below 1 cannot be placed in time.
    if (s.rate <= 0) {
        float peak = 0;
        for (size_t k = 0; k < n; ++k) peak = louder(peak, k);
        s.peak = peak;
        return;
    }
    const double rate = s.rate;

    // One pass gathers the peak, the loudest 30 ms window and the low share's
    // one-pole low-pass. Each has its own sum in its own order; run side by
    // side, the low-pass's serial steps no longer wait for the other two.
    // The first windows are shorter and divided by their true length; from
    // the first full one on, the divisor is W, and since a correctly rounded
    // division keeps the order of its numerators, the loudest of those is
    // the largest numerator divided once.
    const size_t W = std::max<size_t>(1, size_t(std::floor(0.03 * rate)));
    const double c = dm::exp(-942.477796076937 / rate);
    const double follow = 1 - c;
    float peak = 0;
    double sum = 0, best = 0, fullBest = 0;
    double y = 0, sy = 0, sx = 0;
    for (size_t j = 0; j < n; ++j) {
        peak = louder(peak, j);
        const double x = mono[j];
        const double square = x * x;
        sum += square;
        if (j >= W) sum -= double(mono[j - W]) * double(mono[j - W]);
        if (j + 1 < W) {
            const double cand = std::max(0.0, sum) / double(j + 1);
            if (cand > best) best = cand;
        } else {
            fullBest = std::max(fullBest, std::max(0.0, sum));
        }
        y = y + (x - y) * follow;
        sy += y * y;
        sx += square;
    }
    s.peak = peak;
    if (!(peak > 0)) return;
    if (n >= W) best = std::max(best, fullBest / double(W));
    // The root of a mean square never exceeds the largest value, but
    // rounding may lift it a hair past the float range at full scale.
    s.rms = float(std::min(std::sqrt(best), double(std::numeric_limits<float>::max())));

    const float onThr = 0.1f * peak;
    size_t onset = n;
    for (size_t k = 0; k < n; ++k)
        if (std::fabs(mono[k]) >= onThr) {
            onset = k;
            break;
        }
    s.onsetMs = double(onset) * 1000.0 / rate;

    const float tailThr = 0.001f * peak;
    s.tailMs = 0;
    for (size_t k = n; k-- > 0;)
        if (std::fabs(mono[k]) >= tailThr) {
            s.tailMs = double(k + 1) * 1000.0 / rate;
            break;
        }

    s.lowShare = sx == 0 ? 0.0f : float(sy / sx);

    {
        const size_t u = onset;
        const size_t e = std::min(u + size_t(std::floor(0.1 * rate)), n);
        size_t count = 0;
        for (size_t k = u + 1; k < e; ++k)
            if ((mono[k] >= 0) != (mono[k - 1] >= 0)) ++count;
        const double t = std::max(e > u ? double(e - u) / rate : 0.0, 0.001);
        s.zcr = float(dm::log10(1 + double(count) / t));
    }
}

}  // namespace tbx
