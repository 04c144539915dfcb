// Building the loop-kit reference of the demo library: the first loop dropped
// on a catalog waits for it. As loaded, every sound's audio was released after
// the scan and is read back from its file one sound at a time; with the audio
// held the same run shows what the analysis alone costs. No figure is set for
// it; the cost should follow the number of sounds, not their lengths.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "analysis/loop_kit_ref.h"
#include "demo_folder.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

struct Loaded {
    tbxbench::DemoFolder folder{"tbx_bench_loopkit_", tbx::Rules::embedded()};
    std::shared_ptr<const tbx::Catalog> lazy;
    std::shared_ptr<const tbx::Catalog> resident;

    Loaded() {
        lazy = tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        std::vector<tbx::Sample> held;
        held.reserve(lazy->samples().size());
        for (const tbx::Sample& s : lazy->samples()) {
            tbx::Sample copy = *lazy->pcm(s);
            copy.pcmDropped = false;
            held.push_back(std::move(copy));
        }
        auto c = std::make_shared<tbx::Catalog>();
        c->setSamples(std::move(held));
        resident = c;
    }
};

Loaded& loaded() {
    static Loaded l;
    return l;
}

// range(0): 0 as loaded (audio released), 1 with every sound's audio held.
void BM_PrepareLoopKit(benchmark::State& state) {
    Loaded& l = loaded();
    const tbx::Catalog& catalog = state.range(0) ? *l.resident : *l.lazy;
    std::shared_ptr<const tbx::LoopKitRef> ref;
    for (auto _ : state) {
        ref = tbx::prepareLoopKit(catalog);
        benchmark::DoNotOptimize(ref.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * catalog.samples().size()));
    state.counters["sounds"] = double(catalog.samples().size());
    state.counters["templates"] = double(ref->templates.size());
    state.counters["references"] = double(ref->recognisers[0]->refs.size());
}
BENCHMARK(BM_PrepareLoopKit)->Arg(0)->Arg(1)->ArgName("held")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
