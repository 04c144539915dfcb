// Per-frame ducking gains as the player computes them, and one shaped sound
// as the snapshot publisher and the renderer make it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/ducking.h"
#include "audio/shaping.h"
#include "library/catalog.h"
#include "packages/proc_gain.h"

namespace {

std::vector<double> sixteenthKeys(double loopBeats) {
    std::vector<double> k;
    for (double b = 0; b < loopBeats; b += 0.25) k.push_back(b);
    return k;
}

// One second of frames at 48 kHz and 124 BPM over a 16-beat loop.
void BM_DuckAtSecond(benchmark::State& state) {
    const std::vector<double> keys = sixteenthKeys(16);
    const double bpf = 124.0 / 60.0 / 48000.0;
    for (auto _ : state) {
        float sum = 0;
        for (int j = 0; j < 48000; ++j) sum += tbx::duckAt(j * bpf, keys.data(), keys.size(), 16, 60.0 / 124, 80, 0.12);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DuckAtSecond);

void BM_ProcGainSecond(benchmark::State& state) {
    const std::vector<double> keys = sixteenthKeys(16);
    const double bpf = 124.0 / 60.0 / 48000.0;
    const int shape = int(state.range(0));
    for (auto _ : state) {
        float sum = 0;
        for (int j = 0; j < 48000; ++j)
            sum += tbx::procGain(keys.data(), keys.size(), 16, j * bpf, 0.7f, 0.3f, 1, 60.0 / 124, shape);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ProcGainSecond)->Arg(0)->Arg(1);

// A one-second sound with every shaping step on.
void BM_ShapeSound(benchmark::State& state) {
    tbx::Sample s;
    s.id = "a";
    s.rate = 48000;
    s.left.resize(48000);
    for (size_t i = 0; i < s.left.size(); ++i) s.left[i] = float(std::sin(i * 0.05) * std::exp(-double(i) / 9000));
    s.right = s.left;
    tbx::Sample layer = s;
    layer.id = "b";
    layer.preMs = 4;
    auto cat = std::make_shared<tbx::Catalog>();
    cat->setSamples({s, layer});
    tbx::Track t;
    t.sample = "a";
    t.layer = "b";
    t.pitch = -3;
    t.decay_pct = 70;
    t.lowpass_hz = 6000;
    t.highpass_hz = 80;
    t.drive = 30;
    for (auto _ : state) benchmark::DoNotOptimize(tbx::shapeSound(t, *cat));
}
BENCHMARK(BM_ShapeSound)->Unit(benchmark::kMillisecond);

}  // namespace
