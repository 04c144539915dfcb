#include "analysis/loop_kit_signal.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "library/wav.h"
#include "model/dm.h"

namespace tbx {

const std::vector<std::string>& classCats(HitClass hitClass) {
    // Never destroyed: a worker still slicing while the process winds down
    // may read them after static destructors ran.
    static const auto* const lists = new std::array<std::vector<std::string>, 4>{{
        {"KICK"},
        {"CLAP", "SNARE", "SNAP"},
        {"CLOSED_HAT", "OPEN_HAT", "SHAKER", "RIDE", "CRASH"},
        {"PERC", "TOM"},
    }};
    const int32_t i = static_cast<int32_t>(hitClass);
    return (*lists)[i >= 0 && i <= 2 ? size_t(i) : 3];
}

std::vector<float> monoOf(const Sample& sample, size_t maxFrames) {
    const size_t n = std::min(maxFrames, sample.left.size());
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double l = sample.left[i];
        const double r = sample.right.size() > i ? double(sample.right[i]) : l;
        const double m = (l + r) * 0.5;
        out[i] = std::isfinite(m) ? float(std::clamp(m, -4.0, 4.0)) : 0.0f;
    }
    return out;
}

Frames bandFrames(const std::vector<float>& mono, double rate) {
    Frames f;
    const size_t n = mono.size();
    const double frameCount = std::floor(double(n) * 1000.0 / rate);
    // A rate of 0 or less, or a signal shorter than one frame, has no frames.
    if (!(frameCount >= 1)) return f;
    f.count = int(std::min(frameCount, 2147483647.0));
    const size_t count = size_t(f.count);
    f.energy.assign(16 * count, 0.0f);

    // Where each frame ends, shared by the 16 bands.
    std::vector<size_t> ends(count);
    for (size_t j = 0; j < count; ++j)
        ends[j] = std::min(n, size_t(std::floor(double(j + 1) * rate / 1000.0)));

    for (int b = 0; b < 16; ++b) {
        const double g = (b + 0.5) * 0.0625;
        const double centre = 40.0 * dm::exp(g * 5.991464547107982);
        // Bands above the signal's range are pulled just below Nyquist.
        const double w = std::min(0.45 * rate, centre) * 6.28318530717958 / rate;
        const double alpha = dm::sin(w) * 0.25;
        const double a0 = 1 + alpha;
        const double b0 = alpha / a0;
        const double a1 = 2 * dm::cos(w) / a0;
        const double a2 = (1 - alpha) / a0;
        double s1 = 0, s2 = 0;
        float* row = f.energy.data() + size_t(b) * count;
        size_t k = 0;
        for (size_t j = 0; j < count; ++j) {
            double sum = 0;
            const size_t begin = k;
            for (; k < ends[j]; ++k) {
                const double x = mono[k];
                const double y = b0 * x + s1;
                s1 = a1 * y + s2;
                s2 = -b0 * x - a2 * y;
                sum += y * y;
            }
            const size_t m = k - begin;
            row[j] = float(sum / double(m == 0 ? 1 : m));
        }
    }
    return f;
}

void onsetVector(const Frames& frames, int at, bool wrap, std::array<float, 32>& out, bool noTail,
                 std::array<bool, 32>* passed, double* share, double minRatio, double subtract, int skipBands) {
    const int count = frames.count;
    // The energy list may be shorter than 16 x count only for a hand-made
    // picture; a missing frame reads as silence.
    auto frame = [&](int b, long long j) -> double {
        const size_t k = size_t(b) * size_t(count) + size_t(j);
        return k < frames.energy.size() ? double(frames.energy[k]) : 0.0;
    };
    // Attack and tail sums: a cycle wraps every index once round; a plain
    // signal counts frames outside it as 0.
    auto sumFrom = [&](int b, long long first, int len) {
        double sum = 0;
        for (long long j = first; j < first + len; ++j) {
            long long idx = j;
            if (wrap && count > 0) {
                idx = j % count;
                if (idx < 0) continue;
            }
            if (idx < 0 || idx >= count) continue;
            sum += frame(b, idx);
        }
        return sum;
    };

    double value[32], threshold[32];
    for (int b = 0; b < 16; ++b) {
        double preSum = 0;
        int preN = 0;
        for (long long j = (long long)at - 30; j <= (long long)at - 3; ++j) {
            long long idx = j;
            if (wrap && idx < 0) idx += count;
            if (idx < 0 || idx >= count) continue;
            preSum += frame(b, idx);
            ++preN;
        }
        const double pre = preN > 0 ? preSum / preN : 0.0;
        value[b] = sumFrom(b, at, 15);
        threshold[b] = 15 * pre;
        value[16 + b] = noTail ? 0.0 : sumFrom(b, (long long)at + 15, 30);
        threshold[16 + b] = noTail ? 0.0 : 30 * pre;
    }

    double top = 0;
    for (double v : value) top = std::max(top, v);
    const double floorLevel = 0.01 * top;

    double measured = 0, kept = 0;
    for (int j = 0; j < 32; ++j) {
        measured += value[j];
        const bool forced = (j % 16) < skipBands || (j >= 16 && noTail);
        const bool clears = !forced && (value[j] >= minRatio * threshold[j] || threshold[j] <= floorLevel);
        out[size_t(j)] = clears ? float(std::max(value[j] - subtract * threshold[j], 0.0)) : 0.0f;
        kept += out[size_t(j)];
        if (passed) (*passed)[size_t(j)] = clears;
    }
    if (share) *share = measured > 0 ? kept / measured : 0.0;
}

Sample cut(const Sample& sample, size_t begin, size_t end) {
    Sample s;
    s.rate = sample.rate;
    s.channels = 2;
    s.bits = 24;
    s.gain = 1.0f;
    s.preMs = 0;
    s.activeLengthMs = -1.0;
    end = std::min(end, sample.left.size());
    if (begin >= end) return s;

    s.left.assign(sample.left.begin() + std::ptrdiff_t(begin), sample.left.begin() + std::ptrdiff_t(end));
    if (sample.right.size() >= end)
        s.right.assign(sample.right.begin() + std::ptrdiff_t(begin), sample.right.begin() + std::ptrdiff_t(end));
    else
        s.right = s.left;
    for (std::vector<float>* ch : {&s.left, &s.right})
        for (float& v : *ch) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;

    const size_t n = s.left.size();
    const double rate = s.rate;
    // Fade-in below a millisecond keeps the attack; the longer fade-out
    // ends the cut at 0 however loud the sound still rings there.
    const size_t fi = std::min(n / 4, size_t(std::max(0.0, std::floor(0.0007 * rate))));
    const size_t fo = std::min(n / 3, size_t(std::max(0.0, std::floor(0.006 * rate))));
    for (size_t k = 0; k < fi; ++k) {
        const float g = float(k) / float(fi);
        s.left[k] *= g;
        s.right[k] *= g;
    }
    for (size_t k = 0; k < fo; ++k) {
        const float g = float(k) / float(fo);
        s.left[n - 1 - k] *= g;
        s.right[n - 1 - k] *= g;
    }
    s.lengthMs = rate > 0 ? double(n) * 1000.0 / rate : 0.0;
    analyse(s);
    return s;
}

}  // namespace tbx
