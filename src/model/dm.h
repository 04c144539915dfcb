#pragma once
// Deterministic mathematics: logarithms, exponential, sine, cosine and power
// that give the same bits on every machine, whatever the platform's maths
// library does. Anything that is stored, compared or feeds generation uses
// these instead of <cmath>.
//
// The algorithms are fdlibm 5.3's (e_log, e_exp, e_rem_pio2's medium-size
// reduction, k_sin, k_cos, e_log10) with fdlibm's coefficients, evaluated
// operation by operation in plain IEEE double arithmetic (the build forbids
// fused multiply-add and reassociation). Where they differ from fdlibm:
//   - log of anything with the sign bit set other than -0 (negatives, -inf,
//     negative NaNs) gives the default quiet NaN 0x7FF8000000000000;
//   - exp of a NaN returns that very NaN;
//   - sin and cos use the medium-size reduction for every finite argument
//     (accuracy degrades above 2^19*pi/2, deterministically; the quadrant
//     count saturates at 2147483647, so from about 3.37e9 on the results are
//     no sines at all and may be huge, infinite or NaN); NaN/inf arguments and
//     every NaN result give the default quiet NaN;
//   - the sine kernel always uses its two-part form, so sin(x) for
//     |x| <= pi/4 may differ from fdlibm in the last bit;
//   - pow is exp(log(x) * y) behind a small table of special cases.
// None of them sets errno or raises anything; all are pure and thread-safe.

namespace tbx::dm {

// Pi as the nearest double.
inline constexpr double kPi = 3.141592653589793;
// Pi to fourteen decimals, a few ulps short: the sound features' cosine
// transform and the reversed sounds' fades were made with it, and stored
// analyses and reversed sounds change with its last bits.
inline constexpr double kPiShort = 3.14159265358979;

double log(double x);
double exp(double x);
double sin(double x);
double cos(double x);
// Not correctly rounded: the error of log(x) is multiplied by y.
double pow(double x, double y);
double log10(double v);

}  // namespace tbx::dm
