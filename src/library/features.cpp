#include "library/features.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "model/dm.h"
#include "model/fnv.h"

namespace tbx {

namespace {

// The body's nine band-pass sections and the timbre's sixteen: biquads with
// constant 0 dB peak gain, in double precision, all fed the mono mix from the
// onset. Each is a lone section, operation for operation (b1 is 0, so
// b1 x - a1 y + z2 is z2 - a1 y up to the sign of a zero, which no energy can
// see); they are laid out as lanes so that several run side by side in one
// vector register, each lane doing exactly the IEEE operations of its own
// section in its own order. Lanes 0-8 are the body's, 12-27 the timbre's;
// the unused lanes have zero coefficients and stay silent.
constexpr int kBodyBands = 9;
constexpr int kTimbreBands = 16;
constexpr int kTimbreLane = 12;
constexpr int kBankLanes = kTimbreLane + kTimbreBands;

struct Bank {
    alignas(32) double b0[kBankLanes] = {};
    alignas(32) double b2[kBankLanes] = {};
    alignas(32) double a1[kBankLanes] = {};
    alignas(32) double a2[kBankLanes] = {};
    alignas(32) double z1[kBankLanes] = {};
    alignas(32) double z2[kBankLanes] = {};
    alignas(32) double energy[kBankLanes] = {};  // sum of the squared outputs

    void set(int lane, double f, double divisor, double rate) {
        const double w = 6.28318530717958 * std::min(f, 0.45 * rate) / rate;
        const double alpha = dm::sin(w) / divisor;
        b0[lane] = alpha / (1 + alpha);
        b2[lane] = -alpha / (1 + alpha);
        a1[lane] = -2 * dm::cos(w) / (1 + alpha);
        a2[lane] = (1 - alpha) / (1 + alpha);
    }
};

// Two and four doubles (GCC's vector extension): SSE2 registers everywhere on
// x86-64, 256-bit AVX registers where the processor has them. They read the
// bank's arrays in place (may_alias), which are aligned for both.
typedef double Double2 __attribute__((vector_size(16), may_alias));
typedef double Double4 __attribute__((vector_size(32), may_alias));

// Runs `count` frames of x through the G vectors of sections from `lane` on.
// Their state stays in registers across the frames: G is chosen so that the
// G recurrences, each waiting on its own multiply and adds, overlap.
template <class V, int G>
[[gnu::always_inline]] inline void runSections(Bank& bank, int lane, const double* x, size_t count) {
    constexpr int kWidth = int(sizeof(V) / sizeof(double));
    V b0[G], b2[G], a1[G], a2[G], z1[G], z2[G], energy[G];
    for (int j = 0; j < G; ++j) {
        const int at = lane + j * kWidth;
        b0[j] = *reinterpret_cast<const V*>(bank.b0 + at);
        b2[j] = *reinterpret_cast<const V*>(bank.b2 + at);
        a1[j] = *reinterpret_cast<const V*>(bank.a1 + at);
        a2[j] = *reinterpret_cast<const V*>(bank.a2 + at);
        z1[j] = *reinterpret_cast<const V*>(bank.z1 + at);
        z2[j] = *reinterpret_cast<const V*>(bank.z2 + at);
        energy[j] = *reinterpret_cast<const V*>(bank.energy + at);
    }
    for (size_t k = 0; k < count; ++k) {
        const double v = x[k];
#pragma GCC unroll 8
        for (int j = 0; j < G; ++j) {
            const V y = b0[j] * v + z1[j];
            z1[j] = z2[j] - a1[j] * y;
            z2[j] = b2[j] * v - a2[j] * y;
            energy[j] += y * y;
        }
    }
    for (int j = 0; j < G; ++j) {
        const int at = lane + j * kWidth;
        *reinterpret_cast<V*>(bank.z1 + at) = z1[j];
        *reinterpret_cast<V*>(bank.z2 + at) = z2[j];
        *reinterpret_cast<V*>(bank.energy + at) = energy[j];
    }
}

// Runs frames through every section of the bank.
void runBank(Bank& bank, const double* x, size_t count) {
    runSections<Double2, 5>(bank, 0, x, count);
    runSections<Double2, 4>(bank, kTimbreLane, x, count);
    runSections<Double2, 4>(bank, kTimbreLane + 8, x, count);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TBX_FEATURES_WIDE 1
// The same sections four at a time. Contraction is off for the whole build,
// so no multiply and add fuse, whatever the target offers: every lane rounds
// as above. AVX2's sixteen registers hold the state of four vectors, so the
// bank takes two runs over the block; AVX-512's thirty-two hold all seven.
__attribute__((target("avx2"))) void runBankAvx2(Bank& bank, const double* x, size_t count) {
    runSections<Double4, 3>(bank, 0, x, count);
    runSections<Double4, 4>(bank, kTimbreLane, x, count);
}

__attribute__((target("avx2,avx512f,avx512vl"))) void runBankAvx512(Bank& bank, const double* x, size_t count) {
    runSections<Double4, 7>(bank, 0, x, count);
}

const FilterStep kWidest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return FilterStep::avx512;
    return __builtin_cpu_supports("avx2") ? FilterStep::avx2 : FilterStep::base;
}();
#else
const FilterStep kWidest = FilterStep::base;
#endif
std::atomic<FilterStep> gLimit{FilterStep::avx512};

void runBankWidest(Bank& bank, const double* x, size_t count) {
    const FilterStep step = std::min(kWidest, gLimit.load(std::memory_order_relaxed));
#if defined(TBX_FEATURES_WIDE)
    if (step == FilterStep::avx512) return runBankAvx512(bank, x, count);
    if (step == FilterStep::avx2) return runBankAvx2(bank, x, count);
#endif
    runBank(bank, x, count);
}

// A time in ms as a frame index, truncated toward zero and kept within [0, n].
size_t frameAt(double ms, double rate, size_t n) {
    const double v = ms * rate / 1000;
    if (!(v > 0)) return 0;  // negative or NaN
    if (v >= double(n)) return n;
    return size_t(v);
}

// truncate(seconds * rate) as a frame count; callers clamp the sums they form.
size_t framesFor(double seconds, double rate) {
    const double v = seconds * rate;
    if (!(v > 0)) return 0;
    if (v >= 1e18) return size_t(1e18);
    return size_t(v);
}

float lg(double v) { return float(dm::log10(v)); }

// std::lround without the library call: the part after the point of a
// double under 2^52 is exact, so comparing it with one half rounds halves
// away from zero as lround does. Anything else (huge, infinite, NaN) is left
// to lround itself.
inline long roundHalfAway(double v) {
    if (!(std::fabs(v) < 0x1p52)) return std::lround(v);
    long whole = long(v);
    const double part = v - double(whole);
    if (part >= 0.5) ++whole;
    if (part <= -0.5) --whole;
    return whole;
}

}  // namespace

FilterStep widestFilterStep() { return kWidest; }
void limitFilterStep(FilterStep widest) { gLimit.store(widest, std::memory_order_relaxed); }

void featureValues(const Features& f, float out[kFeatureCount]) {
    std::memcpy(out, f.band, sizeof f.band);
    out[9] = f.zcr;
    out[10] = f.lengthLog;
    out[11] = f.peakTime;
    out[12] = f.decay;
    std::memcpy(out + 13, f.timbre, sizeof f.timbre);
}

Features unpackFeatures(const float v[kFeatureCount]) {
    Features f;
    std::memcpy(f.band, v, sizeof f.band);
    f.zcr = v[9];
    f.lengthLog = v[10];
    f.peakTime = v[11];
    f.decay = v[12];
    std::memcpy(f.timbre, v + 13, sizeof f.timbre);
    return f;
}

std::vector<float> packFeatures(const Features& f) {
    std::vector<float> v(kFeatureCount);
    featureValues(f, v.data());
    return v;
}

Features features(const Sample& s) {
    if (s.left.empty())
        return s.features.size() == size_t(kFeatureCount) ? unpackFeatures(s.features.data()) : Features{};
    Features F;
    if (s.rate <= 0) return F;

    const MonoMix x(s);
    const size_t n = x.n;
    const double rate = s.rate;
    const size_t k1 = frameAt(s.onsetMs, rate, n);
    const size_t kEnd = std::min(k1 + framesFor(0.5, rate), n);
    if (kEnd <= k1) return F;

    // One run over 500 ms from the onset feeds both banks: the body's energy
    // per band, total energy and zero crossings over all of it, the timbre's
    // sixteen bands per segment (0-25 ms, 25-120 ms, 120-500 ms); and the
    // envelope of 10 ms frames over 600 ms, finished after it. The mono mix
    // goes through a block at a time, formed once per frame.
    static const double kBody[kBodyBands] = {60, 120, 250, 500, 1000, 2000, 4000, 8000, 12000};
    Bank bank;
    for (int b = 0; b < kBodyBands; ++b) bank.set(b, kBody[b], 2.4, rate);
    for (int i = 0; i < kTimbreBands; ++i)
        bank.set(kTimbreLane + i, 40 * dm::exp(5.9914645471079817 * (i + 0.5) / 16), 4, rate);
    static const double kT[4] = {0, 0.025, 0.12, 0.5};
    double T = 0;
    size_t crossings = 0;
    float prev = 0;
    // The envelope: each whole 10 ms frame's sum of squares, then its root
    // mean square. The loop holds no call, so that the sums stay in registers.
    const size_t L = std::max<size_t>(1, framesFor(0.01, rate));
    const size_t kW = std::min(k1 + framesFor(0.6, rate), n);
    std::vector<double> r((kW - k1) / L);
    size_t frame = 0, filled = 0;
    double frameSum = 0;
    auto envelope = [&](double square) {
        frameSum += square;
        if (++filled == L) {
            r[frame++] = frameSum;
            frameSum = 0;
            filled = 0;
        }
    };
    double S[3][kTimbreBands] = {};
    constexpr size_t kBlock = 512;
    double block[kBlock];
    for (int seg = 0; seg < 3; ++seg) {
        // The segments follow each other without a gap, the last ending at
        // kEnd: the body sees every frame once, in order.
        const size_t a = std::min(k1 + framesFor(kT[seg], rate), n);
        const size_t b = std::min(k1 + framesFor(kT[seg + 1], rate), n);
        std::fill(bank.energy + kTimbreLane, bank.energy + kBankLanes, 0.0);
        for (size_t start = a; start < b; start += kBlock) {
            const size_t count = std::min(kBlock, b - start);
            for (size_t k = 0; k < count; ++k) {
                const float v = x[start + k];
                block[k] = v;
                const double square = double(v) * double(v);
                T += square;
                envelope(square);
                if ((prev >= 0) != (v >= 0)) ++crossings;
                prev = v;
            }
            runBankWidest(bank, block, count);
        }
        const double count = double(std::max<size_t>(b > a ? b - a : 0, 1));
        for (int i = 0; i < kTimbreBands; ++i) S[seg][i] = bank.energy[kTimbreLane + i] / count;
    }
    const double* E = bank.energy;
    if (!(T > 0)) return F;

    double sumE = 0;
    for (int b = 0; b < kBodyBands; ++b) sumE += E[b];
    for (int b = 0; b < 9; ++b) F.band[b] = lg(E[b] / std::max(sumE, 1e-12) + 0.0001);
    F.zcr = lg(double(crossings) / std::max(double(kEnd - k1) / rate, 0.001) + 1);
    // The times are the caller's: a ring that is not a finite number (a
    // sample filled by hand) counts as the shortest.
    const double ring = s.tailMs - s.onsetMs;
    F.lengthLog = lg(std::isfinite(ring) ? std::max(ring, 5.0) : 5.0);

    // The envelope's last 100 ms, then its loudest frame and the level 100 ms
    // after it.
    {
        for (size_t k = kEnd; k < kW; ++k) envelope(double(x[k]) * double(x[k]));
        for (double& level : r) level = std::sqrt(level / double(L));
        size_t p = 0;
        double best = 0;
        for (size_t j = 0; j < r.size(); ++j)
            if (r[j] > best) {
                best = r[j];
                p = j;
            }
        F.peakTime = float(double(p) / 10);
        if (r.empty() || !(best > 0)) {
            F.decay = -4;
        } else {
            const double after = p + 10 < r.size() ? r[p + 10] : 0.0;
            F.decay = lg(after / best + 0.0001);
        }
    }

    // Timbre: the sixteen bands' three segments, as cepstra. The cosines
    // are the same for every sound: worked out once.
    struct Cosines {
        double at[8][16];
    };
    static const Cosines kCosine = [] {
        Cosines t;
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 16; ++i) t.at[c][i] = dm::cos(c * dm::kPiShort * (i + 0.5) * 0.0625);
        return t;
    }();
    {
        double G = 0;
        for (int seg = 0; seg < 3; ++seg)
            for (int i = 0; i < 16; ++i) G += S[seg][i];
        if (G > 0 && std::isfinite(G)) {
            double Lv[3];
            for (int seg = 0; seg < 3; ++seg) {
                double Fi[16];
                double total = 0;
                for (int i = 0; i < 16; ++i) {
                    Fi[i] = dm::log10(S[seg][i] / G + 0.000001);
                    total += S[seg][i];
                }
                for (int c = 0; c < 8; ++c) {
                    double sum = 0;
                    for (int i = 0; i < 16; ++i) sum += Fi[i] * kCosine.at[c][i];
                    F.timbre[8 * seg + c] = float(sum / 16);
                }
                Lv[seg] = dm::log10(total / G + 1e-9);
            }
            F.timbre[24] = float(Lv[1] - Lv[0]);
            F.timbre[25] = float(Lv[2] - Lv[0]);
        }
    }
    return F;
}

float estimatePitch(const Sample& s) {
    if (s.left.empty() || s.rate < 8000) return 0;
    const MonoMix x(s);
    const size_t n = x.n;
    const double rate = s.rate;
    const size_t d = std::max(1, s.rate / 11025);
    const double r = rate / double(d);

    const size_t k0 = frameAt(s.onsetMs, rate, n);
    const size_t start = k0 + framesFor(0.04, rate);
    const size_t end = std::min(k0 + framesFor(0.28, rate), n);
    if (!(end > start && end - start > framesFor(0.06, rate))) return 0;

    const size_t m = (end - start) / d;
    // The block sums and the mean's removal run in float and would overflow on
    // a float file whose values lie near the top of the range: such a window is
    // brought down by a power of two first, which changes no correlation.
    // Ordinary audio is left exactly as it is (a factor of 1).
    float scale = 1.0f;
    for (size_t k = start; k < start + m * d; ++k)
        if (std::fabs(x[k]) > 0x1p100f) {
            scale = 0x1p-40f;
            break;
        }
    std::vector<float> v(m);
    for (size_t j = 0; j < m; ++j) {
        float sum = 0;
        for (size_t k = start + j * d; k < start + (j + 1) * d; ++k) sum += x[k] * scale;
        v[j] = sum / float(d);
    }
    double total = 0;
    for (float a : v) total += a;
    const float mean = m ? float(total / double(m)) : 0.0f;
    double energy = 0;
    for (float& a : v) {
        a -= mean;
        energy += double(a) * double(a);
    }

    const size_t lo = std::max<size_t>(size_t(r / 900), 2);
    const size_t hi = std::min<size_t>(size_t(r / 30), m / 2);
    if (!(lo < hi) || m == 0 || !(energy > 1e-9)) return 0;

    std::vector<double> R(hi + 1, 0.0);
    double Rmax = 0;
    for (size_t j = lo; j <= hi; ++j) {
        if (j >= m) continue;
        double cross = 0, e1 = 0, e2 = 0;
        for (size_t k = 0; k + j < m; ++k) {
            const double a = v[k], b = v[k + j];
            cross += a * b;
            e1 += a * a;
            e2 += b * b;
        }
        if (e1 > 0 && e2 > 0) R[j] = cross / std::sqrt(e1 * e2);
        Rmax = std::max(Rmax, R[j]);
    }
    if (Rmax < 0.6) return 0;

    for (size_t L = lo + 1; L + 1 <= hi; ++L) {
        if (R[L] >= 0.9 * Rmax && R[L] >= R[L - 1] && R[L] >= R[L + 1]) {
            const double den = R[L - 1] - 2 * R[L] + R[L + 1];
            double P = std::fabs(den) > 1e-12 ? (R[L - 1] - R[L + 1]) * 0.5 / den : 0.0;
            P = std::clamp(P, -0.5, 0.5);
            return float(r / (double(L) + P));
        }
    }
    return 0;
}

std::string noteName(double hz) {
    if (!(hz > 0)) return {};
    const double l = dm::log(hz / 440);
    const double log2v = l * 1.9259629911266175e-08 + l * 1.4426950216293335;
    const double v = 12 * log2v + 69;
    if (!(v > -0.5 && v < 127.5)) return {};  // outside 0..127 after rounding, or not a number
    const long note = std::lround(v);
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

uint64_t audioHash(const Sample& s) {
    if (s.pcmDropped && s.left.empty()) return s.audioHash;
    if (s.left.empty() || s.rate <= 0) return 0;
    const MonoMix x(s);
    const size_t n = x.n;

    // The largest magnitude, NaNs passed over: four running maxima side by
    // side (vector lanes, each comparing and choosing as std::max does),
    // then the largest of them. The values are all +0 or more, so the
    // largest is the same whichever order they are met in.
    typedef int32_t Bits __attribute__((vector_size(16)));
    MonoMix::Four lanes = {0, 0, 0, 0};
    size_t at = 0;
    for (; at + 4 <= n; at += 4) {
        Bits bits;
        const MonoMix::Four m = x.four(at);
        std::memcpy(&bits, &m, sizeof bits);
        bits &= 0x7fffffff;
        MonoMix::Four magnitude;
        std::memcpy(&magnitude, &bits, sizeof magnitude);
        lanes = lanes < magnitude ? magnitude : lanes;
    }
    float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; at < n; ++at) peak = std::max(peak, std::fabs(x[at]));
    if (!(peak > 0)) return 0;

    const float thr = 0.001f * peak;
    size_t j = n;
    for (size_t k = 0; k < n; ++k)
        if (std::fabs(x[k]) >= thr) {
            j = k;
            break;
        }

    uint64_t h = kAudioHashStart;
    if (j < n) {
        double t = double(j);
        const double step = double(s.rate) / 11025;
        const double tEnd = 2 * double(s.rate) + double(j);
        do {
            const long q = roundHalfAway(double(x[size_t(t)] / peak) * 31);
            h = (h ^ uint64_t(uint8_t(q))) * kFnvPrime;
            t += step;
        } while (t < double(n) && t < tEnd);
    }
    return h;
}

}  // namespace tbx
