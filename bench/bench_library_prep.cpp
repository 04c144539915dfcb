// Library preparation costs: the folder stamp the catalog loader computes on
// every load (a walk with one size and time query per file, no file read),
// and the deduplicated copy (every WAV read for its audio key, duplicates
// read again to compare bytes, the kept files copied and hashed). A demo
// library of the fixture rulebook, scaled to about a thousand sounds, with
// every fourth file a duplicate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include "demo_folder.h"
#include "library/dedup.h"
#include "library/shared_catalogs.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

struct PrepFolder {
    tbxbench::DemoFolder demo{"tbx_bench_prep_", tbxdemo::fixtureRules(25)};
    const fs::path& root = demo.root;
    fs::path library = demo.summary.libraryDir;
    int files = 0;

    PrepFolder() {
        std::map<fs::path, std::vector<fs::path>> byFolder;
        for (const auto& e : fs::recursive_directory_iterator(library))
            if (e.is_regular_file()) {
                byFolder[e.path().parent_path()].push_back(e.path());
                ++files;
            }
        for (auto& [folder, list] : byFolder) {
            std::sort(list.begin(), list.end());
            for (size_t i = 3; i < list.size(); i += 4)
                fs::copy_file(list[i - 1], list[i], fs::copy_options::overwrite_existing);
        }
    }
};

PrepFolder& folder() {
    static PrepFolder f;
    return f;
}

void BM_FolderStamp(benchmark::State& state) {
    PrepFolder& f = folder();
    for (auto _ : state) benchmark::DoNotOptimize(tbx::folderStamp(f.library.string()));
    state.counters["files"] = f.files;
    state.counters["files/s"] = benchmark::Counter(double(f.files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FolderStamp)->Unit(benchmark::kMillisecond);

void BM_DedupCopy(benchmark::State& state) {
    PrepFolder& f = folder();
    int run = 0;
    tbx::DedupReport report;
    for (auto _ : state) {
        const fs::path copy = f.root / ("copy" + std::to_string(run++));
        if (!tbx::buildDedupLibrary(f.library, copy, report)) state.SkipWithError(report.problems.front().c_str());
        state.PauseTiming();
        fs::remove_all(copy);
        state.ResumeTiming();
    }
    state.counters["wav files"] = report.wavFiles;
    state.counters["links"] = report.linkCount;
    state.counters["MiB/s"] = benchmark::Counter(double(report.wavBytes) / 1048576.0,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DedupCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
