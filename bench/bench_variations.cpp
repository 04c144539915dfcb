// Variations over the full version-3 demo library plus 10,000 indexed sounds
// of the user's. Goals: one variation (tbx::ops::regenerateAllUnlocked) median
// <= 0.5 ms; the variations strip's seeds (distinctSeeds with count 6,
// minimum distance 0.35 and 30 tries) p95 <= 40 ms over all 101 styles. The
// median and p95 of the individual calls are reported as counters (in ms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <ratio>
#include <string>
#include <utility>
#include <vector>

#include "arrange/variations.h"
#include "bench_fixture.h"
#include "demo_folder.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

struct Library {
    tbxbench::DemoFolder folder{"tbx_bench_variations_", tbx::Rules::embedded()};
    std::shared_ptr<const tbx::Catalog> catalog;
    // One loop per style, its kick rhythm-locked and its second part
    // sound-locked, as a user who liked a groove asks for variations of it.
    std::vector<tbx::Loop> loops;
    std::vector<tbx::Ctx> contexts;

    Library() {
        auto c = tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        auto big = std::make_shared<tbx::Catalog>(*c);
        tbxbench::addIndexedSounds(*big, 10000);
        catalog = big;
        const tbx::Rules& rules = tbx::rulesFor(*catalog);
        for (const std::string& id : rules.style_order) {
            tbx::Ctx ctx;
            ctx.rules = &rules;
            ctx.style = rules.style(id);
            ctx.catalog = catalog.get();
            tbx::Loop loop = tbx::generate(ctx, 1000 + contexts.size(), 0);
            if (!loop.tracks.empty()) loop.tracks[0].lock_midi = true;
            if (loop.tracks.size() > 1) loop.tracks[1].lock_sample = true;
            contexts.push_back(ctx);
            loops.push_back(std::move(loop));
        }
    }
};

Library& library() {
    static Library l;
    return l;
}

// Times `call` on each style's loop in turn, with the iteration's number.
template <class Call>
void timeEachLoop(benchmark::State& state, Call call) {
    Library& lib = library();
    std::vector<double> ms;
    uint64_t i = 0;
    for (auto _ : state) {
        const size_t k = i % lib.loops.size();
        ms.push_back(tbxbench::timed<std::milli>([&] { return call(lib.contexts[k], lib.loops[k], i); }));
        ++i;
    }
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["median_ms"] = spread->median;
        state.counters["p95_ms"] = spread->p95;
        state.counters["sounds"] = double(lib.catalog->samples().size());
    }
}

void BM_RegenerateAllUnlocked(benchmark::State& state) {
    timeEachLoop(state, [](const tbx::Ctx& ctx, const tbx::Loop& loop, uint64_t i) {
        return tbx::ops::regenerateAllUnlocked(ctx, loop, i * 2654435761u + 7);
    });
}

void BM_DistinctSeeds(benchmark::State& state) {
    timeEachLoop(state, [](const tbx::Ctx& ctx, const tbx::Loop& loop, uint64_t i) {
        return tbx::ops::distinctSeeds(ctx, loop, i * 40503u + 1, 6, 0.35, 30);
    });
}

BENCHMARK(BM_RegenerateAllUnlocked)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_DistinctSeeds)->Unit(benchmark::kMillisecond)->Iterations(303);

}  // namespace
