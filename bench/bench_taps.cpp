// The tap panel resolves the whole take and makes its pattern again whenever a
// tap arrives, on the main thread. Goals: a full take (1024 taps, the most the
// controller keeps) <= 200 us; any list, however long (100,000 taps here), no
// slower than that, since only its newest entries are looked at; writing a
// pattern into a 4-bar loop of 32 steps <= 20 us.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/taps.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace {

// Taps on the three lanes, a sixteenth or more apart, over `count` taps, with
// the timing wobble of a hand.
std::vector<tbx::Tap> take(int count, bool hostPositions) {
    tbx::Rng r(2024);
    std::vector<tbx::Tap> taps;
    double beats = 0.0;
    for (int i = 0; i < count; ++i) {
        beats += 0.25 * static_cast<double>(1 + r.next() % 3);
        tbx::Tap t;
        t.lane = static_cast<int>(r.next() % 3);
        t.seconds = beats * 0.5 + (r.uniform() - 0.5) * 0.02;
        t.beats = hostPositions ? beats + (r.uniform() - 0.5) * 0.05 : std::nan("");
        taps.push_back(t);
    }
    return taps;
}

void BM_ResolveAndPattern(benchmark::State& state) {
    const std::vector<tbx::Tap> taps = take(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        const tbx::TapPattern p = tbx::tapPattern(tbx::resolveTaps(taps, 120.0, 16), 16);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_ResolveAndPattern)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_ApplyTaps(benchmark::State& state) {
    tbx::Loop loop;
    loop.genre = "bench";
    loop.bars = 4;
    loop.steps_per_bar = 32;
    for (tbx::Role role : {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::ClosedHat, tbx::Role::Shaker}) {
        tbx::Track t;
        t.id = tbx::roleKey(role);
        t.role = role;
        for (int s = 0; s < 128; s += 3) t.notes.push_back(tbx::plainHit(s, 90));
        loop.tracks.push_back(t);
    }
    tbx::TapPattern p;
    p.steps = 32;
    for (int lane = 0; lane < 3; ++lane) {
        for (int s = lane; s < 32; s += 2) p.share[lane][s] = 1.0f;
        p.lanes[lane] = true;
    }
    p.taps = 48;
    for (auto _ : state) {
        tbx::Loop copy = loop;
        benchmark::DoNotOptimize(tbx::applyTaps(copy, p, nullptr, nullptr));
    }
}
BENCHMARK(BM_ApplyTaps)->Unit(benchmark::kMicrosecond);

}  // namespace
