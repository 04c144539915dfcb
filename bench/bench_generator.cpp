// One new loop (tbx::generate) for a random style and seed over the full
// version-3 demo library, with and without 10,000 extra indexed sounds of the
// user's. Goal: median <= 0.3 ms and p95 <= 1 ms over all 101 styles, and no
// growth with the catalog beyond the groups actually drawn from. The median and
// p95 of the individual loops are reported as counters (in ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
        // Sounds indexed from the user's other folders: their own groups, no
        // genres set, no audio held.
        for (int i = 0; i < 10000; ++i) {
            tbx::Sample s;
            s.id = "idx:" + std::to_string(i);
            s.group = "Indexed_" + std::to_string(i % 40);
            s.category = i % 2 == 0 ? "PERC" : "KICK";
            s.user = true;
            s.indexed = true;
            s.pcmDropped = true;
            s.path = "/home/user/Samples/" + std::to_string(i % 40) + "/" + s.id + ".wav";
            big->addSample(std::move(s));
        }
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
        const auto t0 = std::chrono::steady_clock::now();
        tbx::Loop loop = tbx::generate(ctx, seed * 2654435761u, 0);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(loop);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ++seed;
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
        state.counters["sounds"] = double(catalog.samples().size());
    }
}

void BM_GenerateDemoLibrary(benchmark::State& state) { generateLoops(state, *library().plain); }
void BM_GenerateWith10kIndexedSounds(benchmark::State& state) { generateLoops(state, *library().large); }

BENCHMARK(BM_GenerateDemoLibrary)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_GenerateWith10kIndexedSounds)->Unit(benchmark::kMicrosecond)->Iterations(2020);

}  // namespace
