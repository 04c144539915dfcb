// The arrangement runs on every edit and publish, up to three times per step
// click. Goals: a generated 2-bar loop (median over all 101 styles) <= 50 us;
// a 4-bar loop with part B, a fill in every bar and every shaping pass on
// <= 200 us; the largest loop a file can hold (64 parts, 4 bars of 32 steps,
// every note with chance and ratchet) <= 2 ms. Medians are reported as
// counters (in microseconds).

#include <benchmark/benchmark.h>

#include <ratio>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "bench_fixture.h"
#include "model/loop.h"

namespace {

void arrangeAll(benchmark::State& state, const std::vector<tbx::Loop>& loops) {
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const tbx::Loop& loop = loops[i++ % loops.size()];
        tbx::ArrangeInfo info;
        us.push_back(tbxbench::timed<std::micro>([&] { return tbx::arrange(loop, &info); }));
    }
    if (const auto spread = tbxbench::spreadOf(std::move(us))) state.counters["median_us"] = spread->median;
}

void BM_ArrangeGenerated2Bar(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = tbxbench::generatedLoops(tbxbench::LoopShape::AsGenerated);
    arrangeAll(state, loops);
}

void BM_ArrangeRich4BarWithPartB(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = tbxbench::generatedLoops(tbxbench::LoopShape::Rich);
    arrangeAll(state, loops);
}

void BM_ArrangeLargestLoop(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = [] {
        tbx::Loop l = tbxbench::fullestLoop();
        l.length_bars = 4;
        l.detail = 50;
        l.feel = 30;
        // Every note with chance and ratchet.
        for (tbx::Track& t : l.tracks)
            for (tbx::Note& n : t.notes) {
                n.prob = 50 + (n.step % 50);
                n.ratchet = 4;
            }
        return std::vector<tbx::Loop>{l};
    }();
    arrangeAll(state, loops);
}

// What a hostile file can hold: 64 parts of 512 hits stacked on one step,
// with a two-step cycle and ratchet 4, tiled over 4 bars of 32 steps. Bounded
// at six hits a step, it must cost no more than the largest ordinary loop.
void BM_ArrangeStackedHits(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = [] {
        tbx::Loop l = tbxbench::fullestLoop();
        for (tbx::Track& t : l.tracks) {
            t.notes.assign(512, tbx::plainHit(1, 100, true));
            for (tbx::Note& n : t.notes) n.ratchet = 4;
            t.length_steps = 2;
        }
        return std::vector<tbx::Loop>{l};
    }();
    arrangeAll(state, loops);
}

BENCHMARK(BM_ArrangeGenerated2Bar)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_ArrangeRich4BarWithPartB)->Unit(benchmark::kMicrosecond)->Iterations(1010);
BENCHMARK(BM_ArrangeLargestLoop)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_ArrangeStackedHits)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
