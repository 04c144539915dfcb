#include "analysis/loop_kit_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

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

std::vector<double> topBandLevels(const Frames& frames) {
    const size_t count = size_t(frames.count);
    std::vector<double> top(count, 0.0);
    for (size_t b = 13; b < 16; ++b)
        for (size_t j = 0; j < count; ++j) top[j] += double(frames.energy[b * count + j]);
    return top;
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

namespace {

// exp(-2 pi i k / n) for k < n / 2, from tbx::dm so that every platform
// gives the same spectrum.
std::vector<std::complex<double>> twiddles(size_t n) {
    std::vector<std::complex<double>> w(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double a = -6.283185307179586 * double(k) / double(n);
        w[k] = {dm::cos(a), dm::sin(a)};
    }
    return w;
}

// In-place radix-2 FFT; `x.size()` is a power of two and `w` its twiddles.
void fft(std::vector<std::complex<double>>& x, const std::vector<std::complex<double>>& w) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t stride = n / len;
        for (size_t k = 0; k < len / 2; ++k) {
            const std::complex<double> t = w[k * stride];
            for (size_t i = k; i < n; i += len) {
                const std::complex<double> u = x[i], v = x[i + len / 2] * t;
                x[i] = u + v;
                x[i + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

double tonalShare(const std::vector<float>& mono, double rate, double* pitches) {
    if (pitches) *pitches = 0;
    size_t n = 256;
    while (double(n) < 2048.0 * rate / 44100.0 * 0.75) n <<= 1;
    const size_t hop = n / 2;
    if (mono.size() < n + 2 * hop) return 0.0;
    const int lo = std::max(2, int(100.0 * double(n) / rate)), hi = int(2500.0 * double(n) / rate);
    const int reach = 6;
    if (hi + reach + 1 >= int(n / 2)) return 0.0;
    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * dm::cos(6.283185307179586 * double(i) / double(n));
    const size_t frames = (mono.size() - n) / hop + 1;
    const size_t width = size_t(hi + reach + 2);
    std::vector<double> power(frames * width);
    std::vector<char> peak(frames * width, 0);
    std::vector<std::complex<double>> x(n);
    const std::vector<std::complex<double>> w = twiddles(n);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < n; ++i) x[i] = {double(mono[f * hop + i]) * window[i], 0.0};
        fft(x, w);
        double* p = &power[f * width];
        for (size_t k = 0; k < width; ++k) p[k] = std::norm(x[k]);
        // A peak stands well clear of its neighbourhood: a partial's main
        // lobe holds most of the thirteen bins around it, noise's largest
        // bin a small part.
        for (int k = lo; k <= hi; ++k) {
            if (!(p[k] > p[k - 1] && p[k] >= p[k + 1] && p[k] > p[k - 2] && p[k] >= p[k + 2])) continue;
            double around = 0;
            for (int j = k - reach; j <= k + reach; ++j) around += p[j];
            peak[f * width + size_t(k)] = p[k] >= 0.35 * around;
        }
    }
    auto near = [&](size_t f, int k) {
        const char* q = &peak[f * width];
        return q[k - 1] || q[k] || q[k + 1];
    };
    double steady = 0, total = 0;
    std::vector<double> byBin(width, 0.0);
    for (size_t f = 0; f < frames; ++f) {
        const double* p = &power[f * width];
        for (int k = lo; k <= hi; ++k) total += p[k];
        if (f == 0 || f + 1 == frames) continue;
        for (int k = lo; k <= hi; ++k)
            if (peak[f * width + size_t(k)] && near(f - 1, k) && near(f + 1, k)) {
                steady += p[k - 1] + p[k] + p[k + 1];
                byBin[size_t(k)] += p[k - 1] + p[k] + p[k + 1];
            }
    }
    // The number of bins the steady energy would fill if each held an
    // equal share: 1 for one ringing pitch, more for chords and melodies.
    if (pitches) {
        double sq = 0;
        for (double v : byBin) sq += v * v;
        *pitches = sq > 0 ? steady * steady / sq : 0.0;
    }
    return total > 1e-12 ? steady / total : 0.0;
}

}  // namespace tbx
