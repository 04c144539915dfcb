// The song is unfolded from the arranged loop on every publish in song mode.
// Goal: a generated 4-bar loop of any style (median over all 101 styles, with
// drift on) <= 5 ms. The densest arranged loop a file can give (64 parts, 4
// bars of 32 steps, a hit on every step) is reported beside it. Medians are
// reported as counters (in microseconds).

#include <benchmark/benchmark.h>

#include <ratio>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/song.h"
#include "bench_fixture.h"
#include "model/loop.h"

namespace {

// The arranged 4-bar loops of every style, in song mode with drift on.
std::vector<tbx::Loop> arrangedLoops() {
    std::vector<tbx::Loop> loops = tbxbench::generatedLoops(tbxbench::LoopShape::FourBar);
    for (tbx::Loop& loop : loops) {
        loop.song_mode = true;
        loop.mutate = 60;
        loop = tbx::arrange(loop, nullptr);
    }
    return loops;
}

void unfoldAll(benchmark::State& state, const std::vector<tbx::Loop>& loops) {
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const tbx::Loop& loop = loops[i++ % loops.size()];
        us.push_back(tbxbench::timed<std::micro>([&] { return tbx::songFrom(loop); }));
    }
    if (const auto spread = tbxbench::spreadOf(std::move(us))) state.counters["median_us"] = spread->median;
}

void BM_SongGenerated4Bar(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = arrangedLoops();
    unfoldAll(state, loops);
}

void BM_SongDensest4Bar(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = [] {
        tbx::Loop l = tbxbench::fullestLoop();
        l.beat_steps = 8;
        l.mutate = 100;
        l.song_mode = true;
        for (tbx::Track& t : l.tracks) t.variation = 100;
        return std::vector<tbx::Loop>{tbx::arrange(l, nullptr)};
    }();
    unfoldAll(state, loops);
}

BENCHMARK(BM_SongGenerated4Bar)->Unit(benchmark::kMicrosecond)->Iterations(1010);
BENCHMARK(BM_SongDensest4Bar)->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace
