// Indexing the user's sample folders: a synthesised demo library stands in
// for a folder of sample packs. A first run analyses every file (one thread
// and every core); a run over unchanged files only walks and looks each file
// up in the index. Reading and writing an index of 20,000 entries (the most
// one run collects) bounds what the catalog loader and the indexer pay for
// the file itself. Goals: a fresh index at 100 files/s on one thread; an
// unchanged folder re-indexed at 20,000 files/s; an index of 20,000 entries
// read in under 100 ms and written (to the disk) in under 250 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo_folder.h"
#include "library/index_cache.h"
#include "library/indexing.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

struct IndexFolder {
    tbx::Rules rules = tbx::Rules::embedded().library3_rules ? tbx::Rules::embedded() : tbxdemo::fixtureRules(25);
    tbxbench::DemoFolder folder{"tbx_bench_index_", rules};
    fs::path cache = folder.root / "library-index.json";
};

IndexFolder& demo() {
    static IndexFolder d;
    return d;
}

std::size_t indexOnce(IndexFolder& d, int threads) {
    tbx::IndexReport report;
    const auto entries = tbx::indexLibraries({d.folder.summary.libraryDir, d.folder.summary.otherDir}, d.rules,
                                             nullptr, d.cache, tbx::IndexLimits{}, report, nullptr, nullptr, nullptr,
                                             threads);
    return entries.size();
}

void BM_IndexFresh(benchmark::State& state) {
    IndexFolder& d = demo();
    const int threads = state.range(0) == 0 ? int(std::thread::hardware_concurrency()) : int(state.range(0));
    std::size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(d.cache);
        state.ResumeTiming();
        files = indexOnce(d, threads);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * files));
    state.counters["files"] = double(files);
}
BENCHMARK(BM_IndexFresh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IndexUnchanged(benchmark::State& state) {
    IndexFolder& d = demo();
    indexOnce(d, 0);
    std::size_t files = 0;
    for (auto _ : state) files = indexOnce(d, 1);
    state.SetItemsProcessed(int64_t(state.iterations() * files));
    state.counters["files"] = double(files);
}
BENCHMARK(BM_IndexUnchanged)->Unit(benchmark::kMillisecond);

std::vector<tbx::IndexEntry> bigIndex() {
    std::vector<tbx::IndexEntry> entries(20000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        tbx::IndexEntry& e = entries[i];
        e.path = "/home/user/Music/Samples/Pack " + std::to_string(i / 200) + "/Drums/Kick " + std::to_string(i) + ".wav";
        e.size = 100000 + i;
        e.mtime = 1700000000 + int64_t(i);
        e.ok = i % 3 != 0;
        e.category = "KICK";
        e.group = "Kick_House_Classic";
        e.confidence = int32_t(i % 101);
        e.length_ms = 350.5f;
        e.left_out = i % 3 == 0 ? "Several hits (fill or loop)" : "";
    }
    return entries;
}

void BM_IndexCacheWrite(benchmark::State& state) {
    const auto entries = bigIndex();
    const fs::path file = demo().folder.root / "big-index.json";
    for (auto _ : state) benchmark::DoNotOptimize(tbx::writeIndexCache(file, entries));
    state.SetItemsProcessed(int64_t(state.iterations() * entries.size()));
    state.counters["bytes"] = double(fs::file_size(file));
}
BENCHMARK(BM_IndexCacheWrite)->Unit(benchmark::kMillisecond);

void BM_IndexCacheRead(benchmark::State& state) {
    const auto entries = bigIndex();
    const fs::path file = demo().folder.root / "big-index.json";
    tbx::writeIndexCache(file, entries);
    std::vector<tbx::IndexEntry> out;
    for (auto _ : state) {
        tbx::loadIndexCache(file, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * entries.size()));
}
BENCHMARK(BM_IndexCacheRead)->Unit(benchmark::kMillisecond);

}  // namespace
