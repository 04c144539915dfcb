// Cost of the deterministic maths next to the platform's <cmath>, over a fixed
// set of typical arguments (the same on every run).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "model/dm.h"

namespace {

// Shared by all argument arrays, so binary can pair base and exponent by index, and a factor in
// the item counts below.
constexpr size_t kCount = 1024;

// Uniform in [lo, hi) from a fixed 64-bit LCG, so runs are comparable.
std::array<double, kCount> arguments(double lo, double hi, uint64_t seed) {
    std::array<double, kCount> out{};
    uint64_t s = seed;
    for (double& v : out) {
        // Unsigned overflow wraps modulo 2^64, which is the generator's modulus.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 53 bits, which a double holds exactly; the low bits of such a
        // generator repeat soonest. With s = 2^63, 2^52 * 2^-53 = 0.5, the middle of the range.
        v = lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1p-53;
    }
    return out;
}

// Filled before main, so outside the timing. The lower bound stays above zero to keep logarithms
// finite.
const auto kPositive = arguments(1e-3, 1e3, 1);  // log, log10, pow's base
const auto kExpArgs = arguments(-20.0, 20.0, 2);
// About 32 full turns, so reducing the angle is part of the measured cost.
const auto kAngles = arguments(-100.0, 100.0, 3);
// With bases up to 1000, powers stay within about 1e-12 to 1e12, far from overflow.
const auto kExponents = arguments(-4.0, 4.0, 4);

// F is a template argument, so its call is direct and can be inlined where its body is visible.
template <double (*F)(double)>
void unary(benchmark::State& state, const std::array<double, kCount>& xs) {
    for (auto _ : state) {
        double sum = 0.0;
        // Summing uses every result, so no call can be dropped; both sides of a comparison pay for
        // the addition.
        for (double x : xs) sum += F(x);
        benchmark::DoNotOptimize(sum);
    }
    // Items are single calls, while the reported time covers a pass of 1024.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCount));
}

template <double (*F)(double, double)>
void binary(benchmark::State& state) {
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < kCount; ++i) sum += F(kPositive[i], kExponents[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kCount));
}

// The std functions are overloaded; these wrappers fix the double version.
double stdLog(double x) { return std::log(x); }
double stdExp(double x) { return std::exp(x); }
double stdSin(double x) { return std::sin(x); }
double stdCos(double x) { return std::cos(x); }
double stdLog10(double x) { return std::log10(x); }
double stdPow(double x, double y) { return std::pow(x, y); }

void BM_DmLog(benchmark::State& s) { unary<&tbx::dm::log>(s, kPositive); }
void BM_StdLog(benchmark::State& s) { unary<&stdLog>(s, kPositive); }
void BM_DmExp(benchmark::State& s) { unary<&tbx::dm::exp>(s, kExpArgs); }
void BM_StdExp(benchmark::State& s) { unary<&stdExp>(s, kExpArgs); }
void BM_DmSin(benchmark::State& s) { unary<&tbx::dm::sin>(s, kAngles); }
void BM_StdSin(benchmark::State& s) { unary<&stdSin>(s, kAngles); }
void BM_DmCos(benchmark::State& s) { unary<&tbx::dm::cos>(s, kAngles); }
void BM_StdCos(benchmark::State& s) { unary<&stdCos>(s, kAngles); }
void BM_DmLog10(benchmark::State& s) { unary<&tbx::dm::log10>(s, kPositive); }
void BM_StdLog10(benchmark::State& s) { unary<&stdLog10>(s, kPositive); }
void BM_DmPow(benchmark::State& s) { binary<&tbx::dm::pow>(s); }
void BM_StdPow(benchmark::State& s) { binary<&stdPow>(s); }

}  // namespace

// Registered in pairs, so each function is reported next to its std counterpart.
BENCHMARK(BM_DmLog);
BENCHMARK(BM_StdLog);
BENCHMARK(BM_DmExp);
BENCHMARK(BM_StdExp);
BENCHMARK(BM_DmSin);
BENCHMARK(BM_StdSin);
BENCHMARK(BM_DmCos);
BENCHMARK(BM_StdCos);
BENCHMARK(BM_DmLog10);
BENCHMARK(BM_StdLog10);
BENCHMARK(BM_DmPow);
BENCHMARK(BM_StdPow);
