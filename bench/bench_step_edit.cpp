// A click in the step grid edits the arranged loop: it arranges the loop to
// find what the cell comes from and, for a hit the arrangement might cover,
// arranges the edited loop again. Goal: a click (editArrangedStep with both
// arrangements) <= 1 ms, median over clicks on every part and step of the
// four-bar loops of all styles; also measured on loops with part B, a fill
// in every bar and every shaping pass on. Medians and the slowest click are
// reported as counters (in microseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ratio>
#include <utility>
#include <vector>

#include "arrange/step_edit.h"
#include "bench_fixture.h"
#include "model/loop.h"

namespace {

// The loops of every style at four bars; a loop with no parts offers no click.
std::vector<tbx::Loop> fourBarLoops(bool rich) {
    std::vector<tbx::Loop> loops =
        tbxbench::generatedLoops(rich ? tbxbench::LoopShape::Rich : tbxbench::LoopShape::FourBar);
    std::erase_if(loops, [](const tbx::Loop& loop) { return loop.tracks.empty(); });
    return loops;
}

// Hit clicks walking the parts and steps of every loop (each on a fresh copy,
// made outside the timing), so that pattern cells of both halves, part B
// cells and fill cells all come up.
void clickAll(benchmark::State& state, const std::vector<tbx::Loop>& loops) {
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const tbx::Loop& source = loops[i % loops.size()];
        const size_t round = i / loops.size();
        ++i;
        const tbx::Track& t = source.tracks[round % source.tracks.size()];
        const int length = std::max(tbx::arrangedLength(source), 1);
        const int step = static_cast<int>((round * 7 + i) % static_cast<size_t>(length));
        state.PauseTiming();
        tbx::Loop loop = source;
        state.ResumeTiming();
        us.push_back(tbxbench::timed<std::micro>([&] {
            return tbx::ops::editArrangedStep(loop, t.id, step, tbx::ops::StepTool::Hit, true, nullptr, nullptr);
        }));
    }
    if (const auto spread = tbxbench::spreadOf(std::move(us))) {
        state.counters["median_us"] = spread->median;
        state.counters["max_us"] = spread->max;
    }
}

void BM_StepClickFourBar(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = fourBarLoops(false);
    clickAll(state, loops);
}

void BM_StepClickRichWithPartB(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = fourBarLoops(true);
    clickAll(state, loops);
}

BENCHMARK(BM_StepClickFourBar)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_StepClickRichWithPartB)->Unit(benchmark::kMicrosecond)->Iterations(1010);

}  // namespace
