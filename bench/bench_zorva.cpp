// Cost of the master effect per stereo frame at 48 kHz on one core. The
// effect has one algorithm; the cases are the ways it is driven: the
// processor on float blocks, the real-time player's wrapper on double buses,
// mono, loud material that keeps the limiter's power function busy, the
// inactive glide to dry, and the renderer's one-shot call with priming.
//
// Counters: ns_per_frame (one frame of material, two channels unless mono)
// and x_realtime (seconds of 48 kHz material processed per second).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/zorva.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 48000;  // one second of material per iteration
constexpr size_t kBlock = 256;

struct Material {
    std::vector<float> l, r;
};

// A drum-like loop: kick, snare noise and hats, at the given peak-ish level.
Material drums(float gain) {
    Material m{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    uint32_t seed = 99;
    double phase = 0.0;
    for (size_t i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (seed >> 8) * (2.0 / 16777216.0) - 1.0;
        const double t = static_cast<double>(i) / kRate;
        const double tb = std::fmod(t, 0.25);
        if (tb * kRate < 1.0) phase = 0.0;
        phase += 2.0 * 3.141592653589793 * (50.0 + 100.0 * std::exp(-tb * 40.0)) / kRate;
        const double kick = std::sin(phase) * std::exp(-tb * 15.0);
        const double hat = 0.2 * noise * std::exp(-std::fmod(t, 0.125) * 80.0);
        m.l[i] = static_cast<float>(gain * (kick + hat));
        m.r[i] = static_cast<float>(gain * (kick - hat));
    }
    return m;
}

// Wall time of the whole timing loop (the per-iteration copy of the input is
// a few hundredths of a nanosecond per frame).
class FrameClock {
public:
    FrameClock() : start_(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state) const {
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
        const double frames = static_cast<double>(state.iterations()) * static_cast<double>(kFrames);
        if (frames <= 0.0) return;
        state.counters["ns_per_frame"] = ns / frames;
        state.counters["x_realtime"] = (frames / kRate) / (ns * 1e-9);
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// The processor in 256-frame blocks. Arg 0: stereo 1 / mono 0; arg 1: level
// in percent of full scale (400 keeps the limiter working).
void BM_ZorvaProcessor(benchmark::State& state) {
    const bool stereo = state.range(0) != 0;
    const Material src = drums(static_cast<float>(state.range(1)) / 100.0f);
    Material work = src;
    tambrix::ZorvaProcessor p;
    p.prepare(kRate, 1.0f, true);
    const FrameClock clock;
    for (auto _ : state) {
        work = src;
        for (size_t at = 0; at < kFrames; at += kBlock) {
            const size_t n = std::min(kBlock, kFrames - at);
            p.process(work.l.data() + at, stereo ? work.r.data() + at : nullptr, n, 1.0f, true);
        }
        benchmark::DoNotOptimize(work.l.data());
    }
    clock.report(state);
}
BENCHMARK(BM_ZorvaProcessor)->Args({1, 70})->Args({0, 70})->Args({1, 400})->Unit(benchmark::kMillisecond);

// The player's path: double buses in 512-frame blocks, chunked to floats.
// Arg: 1 active at amount 50, 0 on with amount 0 (gliding/holding dry).
void BM_ZorvaPlayer(benchmark::State& state) {
    const Material src = drums(0.7f);
    std::vector<double> l(src.l.begin(), src.l.end()), r(src.r.begin(), src.r.end());
    tbx::Zorva z;
    z.setOn(true);
    z.setAmount(state.range(0) != 0 ? 50.0f : 0.0f);
    z.setup(kRate);
    const FrameClock clock;
    for (auto _ : state) {
        for (size_t i = 0; i < kFrames; ++i) l[i] = src.l[i], r[i] = src.r[i];
        for (size_t at = 0; at < kFrames; at += 512) z.process(l.data() + at, r.data() + at, std::min<size_t>(512, kFrames - at));
        benchmark::DoNotOptimize(l.data());
    }
    clock.report(state);
}
BENCHMARK(BM_ZorvaPlayer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The renderer's call: a new processor per call, with or without priming
// (priming runs the material twice; the counter is per frame of material).
void BM_ZorvaOffline(benchmark::State& state) {
    const bool prime = state.range(0) != 0;
    const Material src = drums(0.7f);
    Material work = src;
    const FrameClock clock;
    for (auto _ : state) {
        work = src;
        tbx::zorvaProcessBuffer(work.l.data(), work.r.data(), kFrames, kRate, 60.0f, prime);
        benchmark::DoNotOptimize(work.l.data());
    }
    clock.report(state);
}
BENCHMARK(BM_ZorvaOffline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
