// The controller's own costs over the full version-3 demo library.
// - The variations strip's refresh after a build (six distinct seeds, up to 30
//   tries) with 10,000 indexed sounds of the user's in the catalog: goal p95
//   <= 40 ms over the styles.
// - Start to the first published loop (library load on the loader thread,
//   adoption, the first build, publishing): goal <= 300 ms when the library
//   was already scanned once, that is when the process-wide registry of
//   shared catalogs still holds it (another instance, a reopened plug-in);
//   the first start, which scans every file, is reported as first_ms.
// Times are reported as counters in ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <ratio>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"
#include "demo_folder.h"
#include "generator/rng.h"
#include "library/catalog.h"
#include "plugin/controller.h"
#include "rules/rules.h"

namespace {

tbxbench::DemoFolder& demo() {
    static tbxbench::DemoFolder d{"tbx_bench_controller_", tbx::Rules::embedded()};
    return d;
}

void BM_ControllerStripRefresh(benchmark::State& state) {
    auto c = tbx::Catalog::scan(demo().summary.libraryDir, tbx::Rules::embedded(), demo().summary.userDir);
    auto big = std::make_shared<tbx::Catalog>(*c);
    tbxbench::addIndexedSounds(*big, 10000);
    tbx::Tambrix t;
    tbx::Rng seeds(5);
    t.seedSource = [&seeds] { return seeds.next(); };
    t.SetCatalog(big);
    const std::vector<std::string>& styles = tbx::rulesFor(*big).style_order;
    std::vector<double> ms;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.Build(styles[i++ % styles.size()], 0.0f);
        state.ResumeTiming();
        ms.push_back(tbxbench::timed<std::milli>([&] {
            t.NewVariations();
            return t.candidateSeeds.size();
        }));
    }
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["median_ms"] = spread->median;
        state.counters["p95_ms"] = spread->p95;
        state.counters["sounds"] = double(big->samples().size());
    }
}
BENCHMARK(BM_ControllerStripRefresh)->Unit(benchmark::kMillisecond)->Iterations(202);

// From construction to the first snapshot with a loop.
double startToFirstLoop() {
    const auto start = std::chrono::steady_clock::now();
    tbx::ControllerSetup setup;
    setup.libraryPath = demo().summary.libraryDir;
    setup.userSoundsPath = demo().summary.userDir;
    tbx::Tambrix t(setup);
    while (!t.hasLoop) {
        t.Housekeeping();
        if (!t.hasLoop) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_ControllerStartToFirstLoop(benchmark::State& state) {
    const double first = startToFirstLoop();
    // An instance that keeps the scanned catalog alive in the registry.
    tbx::ControllerSetup setup;
    setup.libraryPath = demo().summary.libraryDir;
    setup.userSoundsPath = demo().summary.userDir;
    tbx::Tambrix keeper(setup);
    while (!keeper.hasLoop) {
        keeper.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> ms;
    for (auto _ : state) ms.push_back(startToFirstLoop());
    state.counters["first_ms"] = first;
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["median_ms"] = spread->median;
        state.counters["p95_ms"] = spread->p95;
    }
}
BENCHMARK(BM_ControllerStartToFirstLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
