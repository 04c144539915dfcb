// Library scan throughput: a synthesised demo library (version 3 layout of the
// compiled-in rulebook) is written once into a temporary folder, then
// scanned with one thread and with every core. Reports sounds per second, the
// library's size and the process's peak resident memory, which stays far
// below the library size because each sound's audio is released right after
// its analysis. Goals: 400 sounds/s on one thread, 1,500/s on 8 cores.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include "demo_folder.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

struct ScanFolder {
    // The compiled-in rulebook's library 3 when it has one, else the
    // fixture rulebook scaled to about a thousand sounds.
    tbx::Rules rules = tbx::Rules::embedded().library3_rules ? tbx::Rules::embedded() : tbxdemo::fixtureRules(25);
    tbxbench::DemoFolder folder{"tbx_bench_scan_", rules};
    const tbxdemo::DemoSummary& summary = folder.summary;
    double libraryMiB = 0;

    ScanFolder() {
        uintmax_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(summary.libraryDir))
            if (e.is_regular_file()) bytes += e.file_size();
        libraryMiB = double(bytes) / (1024.0 * 1024.0);
    }
};

ScanFolder& demo() {
    static ScanFolder d;
    return d;
}

double peakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Scan(benchmark::State& state) {
    ScanFolder& d = demo();
    const double before = peakRssMiB();
    size_t sounds = 0;
    for (auto _ : state) {
        auto c = tbx::Catalog::scan(d.summary.libraryDir, d.rules, d.summary.userDir, int(state.range(0)));
        sounds = c->samples().size();
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * sounds));
    state.counters["sounds"] = double(sounds);
    state.counters["library_MiB"] = d.libraryMiB;
    state.counters["peak_rss_MiB"] = peakRssMiB();
    state.counters["rss_growth_MiB"] = peakRssMiB() - before;
}

BENCHMARK(BM_Scan)
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
