// One new loop (tbx::generate) for a random style and seed over the full
// version-3 demo library, with and without 10,000 extra indexed sounds of the
// user's. Goal: median <= 0.3 ms and p95 <= 1 ms over all 101 styles, and no
// growth with the catalog beyond the groups actually drawn from. The median and
// p95 of the individual loops are reported as counters (in ms).

#include <benchmark/benchmark.h>

#include <memory>
#include <ratio>
#include <string>
#include <utility>
#include <vector>

#include "bench_fixture.h"
#include "demo_folder.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

struct Library {
    tbxbench::DemoFolder folder{"tbx_bench_generate_", tbx::Rules::embedded()};
    std::shared_ptr<const tbx::Catalog> plain;
    std::shared_ptr<const tbx::Catalog> large;

    Library() {
        auto c = tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        plain = c;
        auto big = std::make_shared<tbx::Catalog>(*c);
        tbxbench::addIndexedSounds(*big, 10000);
        large = big;
    }
};

Library& library() {
    static Library l;
    return l;
}

void generateLoops(benchmark::State& state, const tbx::Catalog& catalog) {
    const tbx::Rules& rules = tbx::rulesFor(catalog);
    const std::vector<std::string>& styles = rules.style_order;
    std::vector<double> ms;
    uint64_t seed = 1;
    for (auto _ : state) {
        const std::string& id = styles[seed % styles.size()];
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = rules.style(id);
        ctx.catalog = &catalog;
        ms.push_back(tbxbench::timed<std::milli>([&] { return tbx::generate(ctx, seed * 2654435761u, 0); }));
        ++seed;
    }
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["median_ms"] = spread->median;
        state.counters["p95_ms"] = spread->p95;
        state.counters["sounds"] = double(catalog.samples().size());
    }
}

void BM_GenerateDemoLibrary(benchmark::State& state) { generateLoops(state, *library().plain); }
void BM_GenerateWith10kIndexedSounds(benchmark::State& state) { generateLoops(state, *library().large); }

BENCHMARK(BM_GenerateDemoLibrary)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_GenerateWith10kIndexedSounds)->Unit(benchmark::kMicrosecond)->Iterations(2020);

}  // namespace
