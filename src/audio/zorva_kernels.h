#pragma once
// Block kernels of the master effect ZORVA: both channels of a second-order
// section ticked at once, and chains of sections run over a block of frames
// with their sections skewed in time, so that the sections of a chain are
// independent within one step and the work is bound by throughput instead of
// by the latency of one section feeding the next.
//
// Every operation is the one the per-frame code does, in the same order
// (transposed direct form II in double, each section's result rounded to
// float, states below 1e-20 stored as +0), so a block gives the same bits as
// ticking frame by frame. With SSE2 the two channels share one register;
// without it (or with TBX_ZORVA_PLAIN defined) plain doubles do the same.
//
// Internal to zorva.cpp.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && !defined(TBX_ZORVA_PLAIN)
#include <emmintrin.h>
#define TBX_ZORVA_SSE2 1
#endif

namespace tambrix::zorva_kernels {

constexpr double kFlush = 1e-20;

#if TBX_ZORVA_SSE2

struct D2 {
    __m128d v;
};
inline D2 splat(double a) { return {_mm_set1_pd(a)}; }
inline D2 operator+(D2 a, D2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline D2 operator-(D2 a, D2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return {_mm_mul_pd(a.v, b.v)}; }
// +0 where |x| < 1e-20 (NaN is kept: the comparison is false for it).
inline D2 flush(D2 x) {
    const __m128d mag = _mm_andnot_pd(_mm_set1_pd(-0.0), x.v);
    return {_mm_andnot_pd(_mm_cmplt_pd(mag, _mm_set1_pd(kFlush)), x.v)};
}
// Round to single precision and back: the value a float would hold.
inline D2 toFloatPrecision(D2 x) { return {_mm_cvtps_pd(_mm_cvtpd_ps(x.v))}; }
// Pairs are any struct whose member v is float[2].
// The 64-bit integer loads and stores may alias the floats (the double ones
// may not).
template <class Pair>
inline D2 load(const Pair& p) {
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.v))))};
}
template <class Pair>
inline void store(Pair& p, D2 x) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p.v), _mm_castps_si128(_mm_cvtpd_ps(x.v)));
}
inline D2 operator/(D2 a, D2 b) { return {_mm_div_pd(a.v, b.v)}; }
inline D2 absOf(D2 x) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)}; }
// x with the sign bit of s added (x must have none).
inline D2 withSignOf(D2 x, D2 s) { return {_mm_or_pd(x.v, _mm_and_pd(_mm_set1_pd(-0.0), s.v))}; }
// Both lanes below the limit (false for NaN).
inline bool bothBelow(D2 x, double limit) { return _mm_movemask_pd(_mm_cmplt_pd(x.v, _mm_set1_pd(limit))) == 3; }
inline double lane(D2 x, int i) { return i == 0 ? _mm_cvtsd_f64(x.v) : _mm_cvtsd_f64(_mm_unpackhi_pd(x.v, x.v)); }
inline D2 lanes(double a, double b) { return {_mm_set_pd(b, a)}; }
// For b = y + 1.5 * 2^52 (|y| < 2^51, so b holds round(y) in its last bits):
// 2^round(y), for round(y) within -1022..1023.
inline D2 pow2FromRounded(D2 b, D2 magic) {
    const __m128i k = _mm_sub_epi64(_mm_castpd_si128(b.v), _mm_castpd_si128(magic.v));
    return {_mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(k, _mm_set1_epi64x(1023)), 52))};
}
// Lanes where bit `bit` of round(y) is set, as an all-ones mask; then
// choosing between two values, and flipping signs, by such masks.
inline D2 bitMask(D2 b, D2 magic, int bit) {
    const __m128i k = _mm_sub_epi64(_mm_castpd_si128(b.v), _mm_castpd_si128(magic.v));
    const __m128i one = _mm_and_si128(_mm_srli_epi64(k, bit), _mm_set1_epi64x(1));
    return {_mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), one))};
}
inline D2 choose(D2 mask, D2 ifSet, D2 ifClear) {
    return {_mm_or_pd(_mm_and_pd(mask.v, ifSet.v), _mm_andnot_pd(mask.v, ifClear.v))};
}
inline D2 negateWhere(D2 mask, D2 x) { return {_mm_xor_pd(x.v, _mm_and_pd(mask.v, _mm_set1_pd(-0.0)))}; }

// One state pair per channel; in mono the right lane is a scratch zero that
// is never written back.
inline D2 loadState(const double* s, bool stereo) {
    return {stereo ? _mm_loadu_pd(s) : _mm_set_pd(0.0, s[0])};
}
inline void storeState(double* s, D2 x, bool stereo) {
    if (stereo) _mm_storeu_pd(s, x.v);
    else _mm_storel_pd(s, x.v);
}

#else

struct D2 {
    double a, b;
};
inline D2 splat(double x) { return {x, x}; }
inline D2 operator+(D2 x, D2 y) { return {x.a + y.a, x.b + y.b}; }
inline D2 operator-(D2 x, D2 y) { return {x.a - y.a, x.b - y.b}; }
inline D2 operator*(D2 x, D2 y) { return {x.a * y.a, x.b * y.b}; }
inline double flush1(double x) { return std::fabs(x) < kFlush ? 0.0 : x; }
inline D2 flush(D2 x) { return {flush1(x.a), flush1(x.b)}; }
// Through volatile floats: GCC 12's vectoriser otherwise drops the round
// trip to float in the chains (the bits then differ from the SSE2 path).
inline D2 toFloatPrecision(D2 x) {
    const volatile float a = static_cast<float>(x.a);
    const volatile float b = static_cast<float>(x.b);
    return {a, b};
}
template <class Pair>
inline D2 load(const Pair& p) { return {p.v[0], p.v[1]}; }
template <class Pair>
inline void store(Pair& p, D2 x) {
    p.v[0] = static_cast<float>(x.a);
    p.v[1] = static_cast<float>(x.b);
}
inline D2 operator/(D2 x, D2 y) { return {x.a / y.a, x.b / y.b}; }
inline uint64_t bitsOf(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double fromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline D2 absOf(D2 x) { return {std::fabs(x.a), std::fabs(x.b)}; }
inline D2 withSignOf(D2 x, D2 s) {
    const uint64_t sign = uint64_t{1} << 63;
    return {fromBits(bitsOf(x.a) | (bitsOf(s.a) & sign)), fromBits(bitsOf(x.b) | (bitsOf(s.b) & sign))};
}
inline bool bothBelow(D2 x, double limit) { return x.a < limit && x.b < limit; }
inline double lane(D2 x, int i) { return i == 0 ? x.a : x.b; }
inline D2 lanes(double a, double b) { return {a, b}; }
inline D2 pow2FromRounded(D2 b, D2 magic) {
    auto one = [](double v, double m) { return fromBits((bitsOf(v) - bitsOf(m) + 1023) << 52); };
    return {one(b.a, magic.a), one(b.b, magic.b)};
}
inline D2 bitMask(D2 b, D2 magic, int bit) {
    auto one = [bit](double v, double m) { return fromBits(uint64_t{0} - (((bitsOf(v) - bitsOf(m)) >> bit) & 1)); };
    return {one(b.a, magic.a), one(b.b, magic.b)};
}
inline D2 choose(D2 mask, D2 ifSet, D2 ifClear) {
    return {bitsOf(mask.a) ? ifSet.a : ifClear.a, bitsOf(mask.b) ? ifSet.b : ifClear.b};
}
inline D2 negateWhere(D2 mask, D2 x) { return {bitsOf(mask.a) ? -x.a : x.a, bitsOf(mask.b) ? -x.b : x.b}; }

inline D2 loadState(const double* s, bool stereo) { return {s[0], stereo ? s[1] : 0.0}; }
inline void storeState(double* s, D2 x, bool stereo) {
    s[0] = x.a;
    if (stereo) s[1] = x.b;
}

#endif

// A section's coefficients and its two channels' state, held in registers
// (or stack slots) for the length of a block.
struct Section {
    D2 b0, b1, b2, a1, a2;
    D2 s1, s2;

    template <class Biquad>
    void load(const Biquad& q, bool stereo) {
        b0 = splat(q.b0), b1 = splat(q.b1), b2 = splat(q.b2), a1 = splat(q.a1), a2 = splat(q.a2);
        s1 = loadState(q.s1, stereo);
        s2 = loadState(q.s2, stereo);
    }
    template <class Biquad>
    void save(Biquad& q, bool stereo) const {
        storeState(q.s1, s1, stereo);
        storeState(q.s2, s2, stereo);
    }
    // One sample of both channels; x holds float values. Returns y unrounded.
    D2 tick(D2 x) {
        const D2 y = b0 * x + s1;
        const D2 n1 = b1 * x - a1 * y + s2;
        const D2 n2 = b2 * x - a2 * y;
        s1 = flush(n1);
        s2 = flush(n2);
        return y;
    }
    // The same for an all-pass, whose b2 is exactly 1: b2 * x is x.
    D2 tickAllPass(D2 x) {
        const D2 y = b0 * x + s1;
        const D2 n1 = b1 * x - a1 * y + s2;
        const D2 n2 = x - a2 * y;
        s1 = flush(n1);
        s2 = flush(n2);
        return y;
    }
};

// Which arithmetic a section's design allows (see Section).
enum class Form { General, AllPass };

// Where a section of a fused run sits: `lag` is its place in its own chain
// (it works on frame i - lag at step i), `fromInput` says it reads the run's
// input (otherwise the section before it feeds it), `out` is the index of the
// output it stores its result to (-1: none) and `feeds` says the section
// after it takes its result.
struct Link {
    size_t lag;
    bool fromInput;
    int out;
    bool feeds;
    Form form;
};

// Runs sections q[0..K) laid out by `links` over n frames of `in`. Chains
// that share an input, and a chain fed by another one, go through one loop
// so that every step has many independent sections to work on; step i has
// each section j work on frame i - lag(j), and the first and last steps,
// where some frames are out of range, are the only partial ones.
template <const auto& links, class Biquad, class Pair>
void runSections(Biquad* const* q, const Pair* in, Pair* const* outs, size_t n, bool stereo) {
    constexpr size_t K = links.size();
    constexpr size_t maxLag = [] {
        size_t m = 0;
        for (const Link& l : links) m = l.lag > m ? l.lag : m;
        return m;
    }();
    Section s[K];
    for (size_t j = 0; j < K; ++j) s[j].load(*q[j], stereo);
    D2 pipe[K];  // pipe[j]: the input waiting for section j, when fed
    for (D2& p : pipe) p = splat(0.0);

    // Sections are visited last to first so that each takes its input from
    // the step before, before the section feeding it overwrites it.
    auto step = [&]<bool Guarded>(std::integral_constant<bool, Guarded>, size_t i) {
        [&]<size_t... R>(std::index_sequence<R...>) {
            (
                [&] {
                    constexpr size_t j = K - 1 - R;
                    constexpr Link l = links[j];
                    if constexpr (Guarded) {
                        if (i < l.lag || i - l.lag >= n) return;
                    }
                    const size_t f = i - l.lag;
                    D2 x;
                    if constexpr (l.fromInput) x = load(in[f]);
                    else x = pipe[j];
                    D2 y;
                    if constexpr (l.form == Form::AllPass) y = s[j].tickAllPass(x);
                    else y = s[j].tick(x);
                    if constexpr (l.out >= 0) store(outs[l.out][f], y);
                    if constexpr (l.feeds) pipe[j + 1] = toFloatPrecision(y);
                }(),
                ...);
        }(std::make_index_sequence<K>{});
    };

    const size_t steps = n + maxLag;
    size_t i = 0;
    if (n >= maxLag) {
        for (; i < maxLag; ++i) step(std::true_type{}, i);
        for (; i < n; ++i) step(std::false_type{}, i);
    }
    for (; i < steps; ++i) step(std::true_type{}, i);

    for (size_t j = 0; j < K; ++j) s[j].save(*q[j], stereo);
}

// Layouts: `chain<K>(out, forms)` is K sections in series storing the last
// result; section j has the form forms[j % forms.size()].
template <size_t K, size_t F>
constexpr std::array<Link, K> chain(int out, const std::array<Form, F>& forms) {
    std::array<Link, K> a{};
    for (size_t j = 0; j < K; ++j) a[j] = {j, j == 0, j == K - 1 ? out : -1, j + 1 < K, forms[j % F]};
    return a;
}
constexpr std::array<Form, 1> kAllPass{Form::AllPass};
constexpr std::array<Form, 1> kGeneral{Form::General};
// Several layouts side by side in one run.
template <size_t A, size_t B>
constexpr std::array<Link, A + B> join(const std::array<Link, A>& a, const std::array<Link, B>& b) {
    std::array<Link, A + B> r{};
    for (size_t j = 0; j < A; ++j) r[j] = a[j];
    for (size_t j = 0; j < B; ++j) r[A + j] = b[j];
    return r;
}
// Chain `b` fed by the last section of `a` (which still stores its result).
template <size_t A, size_t B>
constexpr std::array<Link, A + B> then(const std::array<Link, A>& a, const std::array<Link, B>& b) {
    std::array<Link, A + B> r = join(a, b);
    r[A - 1].feeds = true;
    for (size_t j = 0; j < B; ++j) r[A + j].lag += a[A - 1].lag + 1;
    r[A].fromInput = false;
    return r;
}

// --- tanh and sine for the per-sample path ---------------------------------
//
// The sub band's tanh and the exciter's sines are rounded to float where they
// are used, so they need not be accurate to the last bit of a double: these
// kernels are accurate to a few parts in 1e16 and, after rounding to float,
// give the float that the double-accurate functions give, or one next to it
// in a very few cases. They are plain IEEE double arithmetic (polynomials,
// Cody-Waite reduction, exponent bits), the same bits everywhere; arguments
// outside their ranges go to the exact functions below.

// The exact tanh (from tbx::dm): the satTable and the fallback use it.
// Small arguments go through expm1 (Kahan's form from exp and log) to keep
// full relative accuracy near 0, where 1 - 2/(e^2x + 1) would cancel.
double tanhExact(double x);
// The exact sine of a float, rounded to float (from tbx::dm).
float sinExact(float x);

constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
constexpr double kTanhFastLimit = 22.0;             // |x| at and beyond: the exact function (1)
constexpr double kSinFastLimit = 512.0;             // |x| at and beyond: the exact function

// tanh |x| = e / (e + 2) with e = expm1(2|x|) = 2^k (expm1(r) + 1) - 1,
// 2|x| = k ln 2 + r, |r| <= ln 2 / 2; expm1(r) by its Taylor series to r^12.
inline D2 tanhInRange(D2 x) {
    const D2 magic = splat(kRoundMagic);
    const D2 ax = absOf(x);
    const D2 t = ax + ax;
    const D2 b = t * splat(1.4426950408889634) + magic;
    const D2 k = b - magic;
    const D2 r = (t - k * splat(6.93147180369123816490e-01)) - k * splat(1.90821492927058770002e-10);
    // expm1(r) = r + r^2 (c2 + c3 r + ... + c12 r^10), the sum in pairs
    // (Estrin) so that its terms do not wait for one another.
    const D2 r2 = r * r;
    const D2 r4 = r2 * r2;
    const D2 r8 = r4 * r4;
    const D2 p01 = splat(1.0 / 2.0) + r * splat(1.0 / 6.0);
    const D2 p23 = splat(1.0 / 24.0) + r * splat(1.0 / 120.0);
    const D2 p45 = splat(1.0 / 720.0) + r * splat(1.0 / 5040.0);
    const D2 p67 = splat(1.0 / 40320.0) + r * splat(1.0 / 362880.0);
    const D2 p89 = splat(1.0 / 3628800.0) + r * splat(1.0 / 39916800.0);
    const D2 q = (p01 + r2 * p23) + r4 * (p45 + r2 * p67) + r8 * (p89 + r2 * splat(1.0 / 479001600.0));
    const D2 em1r = r + r2 * q;
    const D2 s = pow2FromRounded(b, magic);
    const D2 e = s * em1r + (s - splat(1.0));
    return withSignOf(e / (e + splat(2.0)), x);
}

// sin r for 0 <= r <= pi/4 (z = r^2): r + r z (s1 + s2 z + ... + s7 z^6),
// the sum in pairs. Callers add the sign, so that sin -0 is -0.
inline D2 sinPoly(D2 r, D2 z) {
    const D2 z2 = z * z;
    const D2 z4 = z2 * z2;
    const D2 s01 = splat(-1.0 / 6.0) + z * splat(1.0 / 120.0);
    const D2 s23 = splat(-1.0 / 5040.0) + z * splat(1.0 / 362880.0);
    const D2 s45 = splat(-1.0 / 39916800.0) + z * splat(1.0 / 6227020800.0);
    const D2 q = (s01 + z2 * s23) + z4 * (s45 + z2 * splat(-1.0 / 1307674368000.0));
    return r + (r * z) * q;
}

// sin x = +/-sin r or +/-cos r with x = n pi/2 + r, |r| <= pi/4 (pi/2 in
// two parts, the first with 33 bits so n times it is exact); Taylor series
// to r^15 and r^16.
inline D2 sinInRange(D2 x) {
    const D2 magic = splat(kRoundMagic);
    const D2 b = x * splat(6.36619772367581382433e-01) + magic;
    const D2 n = b - magic;
    const D2 r = (x - n * splat(1.57079632673412561417e+00)) - n * splat(6.07710050650619224932e-11);
    const D2 z = r * r;
    const D2 sinR = withSignOf(sinPoly(absOf(r), z), r);
    const D2 z2 = z * z;
    const D2 z4 = z2 * z2;
    const D2 c01 = splat(-0.5) + z * splat(1.0 / 24.0);
    const D2 c23 = splat(-1.0 / 720.0) + z * splat(1.0 / 40320.0);
    const D2 c45 = splat(-1.0 / 3628800.0) + z * splat(1.0 / 479001600.0);
    const D2 c67 = splat(-1.0 / 87178291200.0) + z * splat(1.0 / 20922789888000.0);
    const D2 cosR = splat(1.0) + z * ((c01 + z2 * c23) + z4 * (c45 + z2 * c67));
    return negateWhere(bitMask(b, magic, 1), choose(bitMask(b, magic, 0), cosR, sinR));
}

// tanh of two float arguments (as doubles); lanes out of range go exact.
inline D2 tanhPair(D2 x) {
    if (bothBelow(absOf(x), kTanhFastLimit)) return tanhInRange(x);
    double out[2];
    for (int i = 0; i < 2; ++i) {
        const double v = lane(x, i);
        out[i] = std::fabs(v) < kTanhFastLimit ? lane(tanhInRange(splat(v)), 0) : tanhExact(v);
    }
    return lanes(out[0], out[1]);
}

// sin of two float arguments (as doubles); lanes out of range go exact.
inline D2 sinPair(D2 x) {
    const D2 ax = absOf(x);
    // Within pi/4 the reduction is the identity (n = 0, r = x): the same bits
    // as sinInRange without its work.
    if (bothBelow(ax, 0.78539816339744828)) return withSignOf(sinPoly(ax, x * x), x);
    if (bothBelow(ax, kSinFastLimit)) return sinInRange(x);
    double out[2];
    for (int i = 0; i < 2; ++i) {
        const double v = lane(x, i);
        out[i] = std::fabs(v) < kSinFastLimit ? lane(sinInRange(splat(v)), 0)
                                              : static_cast<double>(sinExact(static_cast<float>(v)));
    }
    return lanes(out[0], out[1]);
}

// One float through the kernels, rounded to float: for tests and tools.
inline float tanhFloat(float x) {
    return static_cast<float>(lane(tanhPair(splat(static_cast<double>(x))), 0));
}
inline float sinFloat(float x) { return static_cast<float>(lane(sinPair(splat(static_cast<double>(x))), 0)); }

}  // namespace tambrix::zorva_kernels
