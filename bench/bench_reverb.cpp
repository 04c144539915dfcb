// Cost of the reverb per stereo frame, the figure the real-time player's
// budget depends on (at 48 kHz one frame lasts 20.8 us), and of clearing its
// tail, which the player does on the audio thread when output falls silent.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/reverb.h"

namespace {

constexpr size_t kBlock = 4096;

// A send signal like the player's: noise bursts decaying over 2048 frames,
// then silence in the second half of the block, so both a busy and a dying
// tail are part of the cost (same values on every run).
std::vector<float> sendSignal(uint64_t seed) {
    std::vector<float> s(kBlock, 0.0f);
    uint64_t x = seed;
    for (size_t i = 0; i < kBlock / 2; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const float n = static_cast<float>(x >> 40) * 0x1p-23f - 1.0f;
        s[i] = 0.5f * n * (1.0f - static_cast<float>(i) / (kBlock / 2));
    }
    return s;
}

void reportPerFrame(benchmark::State& state, size_t frames) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    // Time per stereo frame (printed with an SI prefix: "52n" is 52 ns), the
    // counter the budget is read from.
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: rate, room.
void BM_ReverbProcess(benchmark::State& state) {
    tbx::Reverb rv;
    rv.setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<float> l = sendSignal(1), r = sendSignal(2);
    std::vector<float> outL(kBlock), outR(kBlock);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) rv.process(l[i], r[i], outL[i], outR[i]);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state, kBlock);
}
BENCHMARK(BM_ReverbProcess)->Args({48000, 35})->Args({48000, 100})->Args({44100, 35})->Args({192000, 35});

// The same signal through processBlock in one call per block, the way the
// offline renderer runs its two passes over the send buses.
// Args: rate, room.
void BM_ReverbProcessBlock(benchmark::State& state) {
    tbx::Reverb rv;
    rv.setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<float> l = sendSignal(1), r = sendSignal(2);
    std::vector<float> outL(kBlock), outR(kBlock);
    for (auto _ : state) {
        rv.processBlock(l.data(), r.data(), outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state, kBlock);
}
BENCHMARK(BM_ReverbProcessBlock)->Args({48000, 35})->Args({48000, 100})->Args({192000, 35});

// The renderer's form: the sends made mono once, then processMonoBlock, in
// blocks of 4096 frames. Args: rate, room, 1 to keep to the SSE2 step where
// AVX2 is present (the figure for machines without it; the bits are the same).
void BM_ReverbProcessMonoBlock(benchmark::State& state) {
    const bool narrow = state.range(2) != 0;
    if (narrow && !tbx::Reverb::wideStepAvailable()) {
        state.SkipWithError("no AVX2 here: the default run already is the SSE2 step");
        return;
    }
    tbx::Reverb::allowWideStep(!narrow);
    tbx::Reverb rv;
    rv.setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<float> l = sendSignal(1), r = sendSignal(2);
    std::vector<float> mono(kBlock), outL(kBlock), outR(kBlock);
    for (size_t i = 0; i < kBlock; ++i) mono[i] = tbx::Reverb::monoInput(l[i], r[i]);
    for (auto _ : state) {
        rv.processMonoBlock(mono.data(), outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    tbx::Reverb::allowWideStep(true);
    reportPerFrame(state, kBlock);
}
BENCHMARK(BM_ReverbProcessMonoBlock)
    ->Args({48000, 35, 0})
    ->Args({48000, 35, 1})
    ->Args({8000, 35, 0})
    ->Args({8000, 35, 1})
    ->Args({192000, 35, 0})
    ->Args({192000, 35, 1});

// Long silence after the tail has died: the 1e-15 flushes keep it at the
// cost of sound (no denormal slow-down).
void BM_ReverbProcessSilence(benchmark::State& state) {
    tbx::Reverb rv;
    rv.setup(48000, 100);
    float l = 0.0f, r = 0.0f;
    rv.process(1.0f, 1.0f, l, r);
    for (int i = 0; i < 48000 * 60; ++i) rv.process(0.0f, 0.0f, l, r);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) rv.process(0.0f, 0.0f, l, r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    reportPerFrame(state, kBlock);
}
BENCHMARK(BM_ReverbProcessSilence);

// Arg: rate.
void BM_ReverbClear(benchmark::State& state) {
    tbx::Reverb rv;
    rv.setup(static_cast<int>(state.range(0)), 35);
    for (auto _ : state) {
        rv.clear();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReverbClear)->Arg(48000)->Arg(192000);

}  // namespace
