#include "model/dm.h"

#include <bit>
#include <cstdint>

// Every expression below keeps fdlibm's order of operations on purpose: the
// point of this file is that the bits match across compilers and machines, so
// do not "simplify" an expression, merge constants or swap operands of a
// subtraction. The build has -ffp-contract=off, which keeps a*b+c from being
// fused.

namespace tbx::dm {

namespace {

inline uint32_t highWord(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32); }
inline uint32_t lowWord(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x)); }
inline double withHighWord(double x, uint32_t hi) {
    return std::bit_cast<double>((static_cast<uint64_t>(hi) << 32) | lowWord(x));
}
inline double fromWords(uint32_t hi, uint32_t lo) {
    return std::bit_cast<double>((static_cast<uint64_t>(hi) << 32) | lo);
}

// A fixed NaN pattern rather than 0.0/0.0, whose sign differs between x86
// (0xFFF8...) and other machines.
constexpr double kDefaultNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
constexpr double kInf = std::bit_cast<double>(uint64_t{0x7FF0000000000000});

constexpr double kTwo54 = 1.80143985094819840000e+16;  // 0x43500000 00000000

// ---- log -------------------------------------------------------------------

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 0x3FE62E42 FEE00000
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // 0x3DEA39EF 35793C76
constexpr double kLg1 = 6.666666666666735130e-01;      // 0x3FE55555 55555593
constexpr double kLg2 = 3.999999999940941908e-01;      // 0x3FD99999 9997FA04
constexpr double kLg3 = 2.857142874366239149e-01;      // 0x3FD24924 94229359
constexpr double kLg4 = 2.222219843214978396e-01;      // 0x3FCC71C5 1D8E78AF
constexpr double kLg5 = 1.818357216161805012e-01;      // 0x3FC74664 96CB03DE
constexpr double kLg6 = 1.531383769920937332e-01;      // 0x3FC39A09 D078C69F
constexpr double kLg7 = 1.479819860511658591e-01;      // 0x3FC2F112 DF3E5244

// ---- exp -------------------------------------------------------------------

constexpr double kHalF[2] = {0.5, -0.5};
constexpr double kTwoM1000 = 9.33263618503218878990e-302;    // 2^-1000
constexpr double kOThreshold = 7.09782712893383973096e+02;   // 0x40862E42 FEFA39EF
constexpr double kUThreshold = -7.45133219101941108420e+02;  // 0xC0874910 D52D3051
constexpr double kLn2HI[2] = {6.93147180369123816490e-01, -6.93147180369123816490e-01};
constexpr double kLn2LO[2] = {1.90821492927058770002e-10, -1.90821492927058770002e-10};
constexpr double kInvLn2 = 1.44269504088896338700e+00;  // 0x3FF71547 652B82FE
constexpr double kP1 = 1.66666666666666019037e-01;      // 0x3FC55555 5555553E
constexpr double kP2 = -2.77777777770155933842e-03;     // 0xBF66C16C 16BEBD93
constexpr double kP3 = 6.61375632143793436117e-05;      // 0x3F11566A AF25DE2C
constexpr double kP4 = -1.65339022054652515390e-06;     // 0xBEBBBD41 C5D26BF1
constexpr double kP5 = 4.13813679705723846039e-08;      // 0x3E663769 72BEA4D0

// ---- sin / cos -------------------------------------------------------------

constexpr double kS1 = -1.66666666666666324348e-01;  // 0xBFC55555 55555549
constexpr double kS2 = 8.33333333332248946124e-03;   // 0x3F811111 1110F8A6
constexpr double kS3 = -1.98412698298579493134e-04;  // 0xBF2A01A0 19C161D5
constexpr double kS4 = 2.75573137070700676789e-06;   // 0x3EC71DE3 57B1FE7D
constexpr double kS5 = -2.50507602534068634195e-08;  // 0xBE5AE5E6 8A2B9CEB
constexpr double kS6 = 1.58969099521155010221e-10;   // 0x3DE5D93A 5ACFD57C

constexpr double kC1 = 4.16666666666666019037e-02;   // 0x3FA55555 5555554C
constexpr double kC2 = -1.38888888888741095749e-03;  // 0xBF56C16C 16C15177
constexpr double kC3 = 2.48015872894767294178e-05;   // 0x3EFA01A0 19CB1590
constexpr double kC4 = -2.75573143513906633035e-07;  // 0xBE927E4F 809C52AD
constexpr double kC5 = 2.08757232129817482790e-09;   // 0x3E21EE9E BDB4B1C4
constexpr double kC6 = -1.13596475577881948265e-11;  // 0xBDA8FAE9 BE8838D4

constexpr double kInvPio2 = 6.36619772367581382433e-01;  // 0x3FE45F30 6DC9C883
constexpr double kPio2_1 = 1.57079632673412561417e+00;   // 0x3FF921FB 54400000
constexpr double kPio2_1t = 6.07710050650619224932e-11;  // 0x3DD0B461 1A626331
constexpr double kPio2_2 = 6.07710050630396597660e-11;   // 0x3DD0B461 1A600000
constexpr double kPio2_2t = 2.02226624879595063154e-21;  // 0x3BA3198A 2E037073
constexpr double kPio2_3 = 2.02226624871116645580e-21;   // 0x3BA3198A 2E000000
constexpr double kPio2_3t = 8.47842766036889956997e-32;  // 0x397B839A 252049C1

// High words of n*pi/2 for n = 1..32: an argument whose high word differs
// cannot cancel enough in the first step to need a second one.
constexpr uint32_t kNPio2Hw[32] = {
    0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
    0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
    0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
    0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
};

// k_sin, always in the two-part form (fdlibm's sin uses a one-part form for
// unreduced arguments; one form for all keeps a single code path).
double kernelSin(double x, double y) {
    const uint32_t ix = highWord(x) & 0x7fffffffu;
    if (ix < 0x3e400000u) return x;  // |x| < 2^-27
    const double z = x * x;
    const double v = z * x;
    const double r = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
    return x - ((z * (0.5 * y - v * r) - y) - v * kS1);
}

double kernelCos(double x, double y) {
    const uint32_t ix = highWord(x) & 0x7fffffffu;
    if (ix < 0x3e400000u) return 1.0;  // |x| < 2^-27
    const double z = x * x;
    const double r = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
    if (ix < 0x3FD33333u) return 1.0 - (0.5 * z - (z * r - x * y));  // |x| < 0.3
    // Split 1 - z/2 as (1 - qx) - (z/2 - qx) so the larger part is exact.
    const double qx = ix > 0x3fe90000u ? 0.28125 : fromWords(ix - 0x00200000u, 0);
    const double hz = 0.5 * z - qx;
    const double a = 1.0 - qx;
    return a - (hz - (z * r - x * y));
}

// x = n*pi/2 + (y0 + y1) for finite |x| > pi/4, fdlibm's medium-size
// reduction. It is used for all sizes, so above 2^19*pi/2 the tail is no
// longer accurate; n saturates instead of overflowing. From about 3.37e9 on n
// stays 2147483647, y0 grows with x and sin/cos give whatever the kernels'
// polynomials make of it (not even within [-1, 1]) -- still a fixed function
// of the argument, which is what matters here; callers pass small angles.
int reducePio2(double x, double& y0, double& y1) {
    const uint32_t hx = highWord(x);
    const uint32_t ix = hx & 0x7fffffffu;
    const double t = fromWords(ix, lowWord(x));
    const double scaled = t * kInvPio2 + 0.5;
    const int n = scaled >= 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
    const double fn = static_cast<double>(n);
    double r = t - fn * kPio2_1;
    double w = fn * kPio2_1t;  // first round good to 85 bits
    if (n < 32 && ix != kNPio2Hw[n - 1]) {
        y0 = r - w;
    } else {
        const int j = static_cast<int>(ix >> 20);
        y0 = r - w;
        int i = j - static_cast<int>((highWord(y0) >> 20) & 0x7ff);
        if (i > 16) {  // second round, good to 118 bits
            double u = r;
            w = fn * kPio2_2;
            r = u - w;
            w = fn * kPio2_2t - ((u - r) - w);
            y0 = r - w;
            i = j - static_cast<int>((highWord(y0) >> 20) & 0x7ff);
            if (i > 49) {  // third round, 151 bits
                u = r;
                w = fn * kPio2_3;
                r = u - w;
                w = fn * kPio2_3t - ((u - r) - w);
                y0 = r - w;
            }
        }
    }
    y1 = (r - y0) - w;
    if (hx >> 31) {
        y0 = -y0;
        y1 = -y1;
        return -n;
    }
    return n;
}

// Past the point where the quadrant count saturates, the reduced argument is
// far outside the kernels' range and their polynomials can reach inf - inf.
// The sign of that NaN is the processor's choice (set on x86, clear on ARM), so
// any NaN result leaves as the fixed pattern to keep the bits machine-free.
double settled(double r) { return r != r ? kDefaultNaN : r; }

}  // namespace

double log(double x) {
    int32_t hx = static_cast<int32_t>(highWord(x));
    const uint32_t lx = lowWord(x);
    int k = 0;
    if (hx < 0x00100000) {  // x < 2^-1022, including every x with the sign bit
        if (((static_cast<uint32_t>(hx) & 0x7fffffffu) | lx) == 0) return -kInf;
        if (hx < 0) return kDefaultNaN;
        k -= 54;
        x *= kTwo54;  // subnormal: scale up
        hx = static_cast<int32_t>(highWord(x));
    }
    if (hx >= 0x7ff00000) return x + x;
    k += (hx >> 20) - 1023;
    hx &= 0x000fffff;
    const int32_t i = (hx + 0x95f64) & 0x100000;
    x = withHighWord(x, static_cast<uint32_t>(hx | (i ^ 0x3ff00000)));  // x or x/2 into [sqrt(2)/2, sqrt(2))
    k += (i >> 20);
    const double f = x - 1.0;
    if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
        if (f == 0.0) {
            if (k == 0) return 0.0;
            const double dk = static_cast<double>(k);
            return dk * kLn2Hi + dk * kLn2Lo;
        }
        const double R = f * f * (0.5 - 0.33333333333333333 * f);
        if (k == 0) return f - R;
        const double dk = static_cast<double>(k);
        return dk * kLn2Hi - ((R - dk * kLn2Lo) - f);
    }
    const double s = f / (2.0 + f);
    const double dk = static_cast<double>(k);
    const double z = s * s;
    int32_t ii = hx - 0x6147a;
    const double w = z * z;
    const int32_t j = 0x6b851 - hx;
    const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    ii |= j;
    const double R = t2 + t1;
    if (ii > 0) {
        const double hfsq = 0.5 * f * f;
        if (k == 0) return f - (hfsq - s * (hfsq + R));
        return dk * kLn2Hi - ((hfsq - (s * (hfsq + R) + dk * kLn2Lo)) - f);
    }
    if (k == 0) return f - s * (f - R);
    return dk * kLn2Hi - ((s * (f - R) - dk * kLn2Lo) - f);
}

double exp(double x) {
    uint32_t hx = highWord(x);
    const int xsb = static_cast<int>(hx >> 31);
    hx &= 0x7fffffffu;

    if (hx >= 0x40862E42u) {  // |x| >= 709.78...
        if (hx >= 0x7ff00000u) {
            if (((hx & 0xfffffu) | lowWord(x)) != 0) return x;  // NaN: the argument itself
            return xsb == 0 ? x : 0.0;
        }
        if (x > kOThreshold) return kInf;
        if (x < kUThreshold) return 0.0;
    }

    double hi = 0.0;
    double lo = 0.0;
    int k = 0;
    if (hx > 0x3fd62e42u) {      // |x| > 0.5 ln2
        if (hx < 0x3FF0A2B2u) {  // and |x| < 1.5 ln2
            hi = x - kLn2HI[xsb];
            lo = kLn2LO[xsb];
            k = 1 - xsb - xsb;
        } else {
            k = static_cast<int>(kInvLn2 * x + kHalF[xsb]);
            const double t = static_cast<double>(k);
            hi = x - t * kLn2HI[0];  // exact
            lo = t * kLn2LO[0];
        }
        x = hi - lo;
    } else if (hx < 0x3e300000u) {  // |x| < 2^-28
        return 1.0 + x;
    }

    const double t = x * x;
    const double c = x - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
    if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
    const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    if (k >= -1021) return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k) << 20));
    // Result is subnormal: scale in two steps so the exponent field never wraps.
    return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k + 1000) << 20)) * kTwoM1000;
}

double sin(double x) {
    const uint32_t ix = highWord(x) & 0x7fffffffu;
    if (ix <= 0x3fe921fbu) return kernelSin(x, 0.0);  // |x| ~<= pi/4
    if (ix >= 0x7ff00000u) return kDefaultNaN;
    double y0 = 0.0;
    double y1 = 0.0;
    switch (reducePio2(x, y0, y1) & 3) {
        case 0: return settled(kernelSin(y0, y1));
        case 1: return settled(kernelCos(y0, y1));
        case 2: return settled(-kernelSin(y0, y1));
        default: return settled(-kernelCos(y0, y1));
    }
}

double cos(double x) {
    const uint32_t ix = highWord(x) & 0x7fffffffu;
    if (ix <= 0x3fe921fbu) return kernelCos(x, 0.0);
    if (ix >= 0x7ff00000u) return kDefaultNaN;
    double y0 = 0.0;
    double y1 = 0.0;
    switch (reducePio2(x, y0, y1) & 3) {
        case 0: return settled(kernelCos(y0, y1));
        case 1: return settled(-kernelSin(y0, y1));
        case 2: return settled(-kernelCos(y0, y1));
        default: return settled(kernelSin(y0, y1));
    }
}

double pow(double x, double y) {
    // The order of these tests is part of the contract (e.g. pow(NaN, 0) is 1,
    // pow(-2, 2) is 4 but pow(-2, 3) is NaN).
    if (y == 0.0) return 1.0;
    if (x != x || y != y) return kDefaultNaN;
    if (y == 1.0) return x;
    if (y == 2.0) return x * x;
    if (x < 0.0) return kDefaultNaN;
    if (x == 0.0) return y > 0.0 ? 0.0 : kInf;
    if (x == 1.0) return 1.0;
    return exp(log(x) * y);
}

double log10(double v) {
    constexpr double kIvLn10 = 4.34294481903251816668e-01;    // 0x3FDBCB7B 1526E50E
    constexpr double kLog10_2Hi = 3.01029995663611771306e-01;  // 0x3FD34413 509F6000
    constexpr double kLog10_2Lo = 3.69423907715893078616e-13;  // 0x3D59FEF3 11F12B36
    int32_t hx = static_cast<int32_t>(highWord(v));
    const uint32_t lx = lowWord(v);
    int k = 0;
    if (hx < 0x00100000) {
        if (((static_cast<uint32_t>(hx) & 0x7fffffffu) | lx) == 0) return -kInf;
        if (hx < 0) return v != v ? v + v : kDefaultNaN;
        k -= 54;
        v *= kTwo54;
        hx = static_cast<int32_t>(highWord(v));
    }
    if (hx >= 0x7ff00000) return v + v;
    k += (hx >> 20) - 1023;
    // Mantissa into [1, 2) for v >= 1 and [0.5, 1) below, so log(m) and the
    // exponent term never cancel.
    const int32_t i = static_cast<int32_t>((static_cast<uint32_t>(k) & 0x80000000u) >> 31);
    hx = (hx & 0x000fffff) | ((0x3ff - i) << 20);
    const double e = static_cast<double>(k + i);
    const double m = withHighWord(v, static_cast<uint32_t>(hx));
    const double z = e * kLog10_2Lo + kIvLn10 * log(m);
    return z + e * kLog10_2Hi;
}

}  // namespace tbx::dm
