// Listening to a drop of 1,000 one-shots (the most one drop takes) from a
// synthesised demo library, on one thread and on eight, without a catalog
// and against the catalog of a second demo library (another seed, so the
// drop holds no duplicates and every untyped file goes to the vote). Goal:
// 1,000 files in at most 2 s on 8 cores. That the thread count changes no
// item is a unit test's business, not this file's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "demolib/demolib.h"
#include "library/import_analysis.h"
#include "model/file_io.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

struct Drop {
    fs::path root = tbx::tempFolder() / ("tbx_bench_import_" + std::to_string(::getpid()));
    std::vector<fs::path> files;
    std::shared_ptr<const tbx::Catalog> catalog;

    Drop() {
        fs::remove_all(root);
        const tbx::Rules& rules = tbx::Rules::embedded();
        tbxdemo::DemoSummary dropped, loaded;
        std::string error;
        tbxdemo::DemoOptions o;
        o.out = (root / "dropped").string();
        if (!tbxdemo::makeDemoLibrary(rules, o, dropped, error)) throw std::runtime_error(error);
        o.out = (root / "loaded").string();
        o.seed = 2;
        o.perGroup = 3;
        if (!tbxdemo::makeDemoLibrary(rules, o, loaded, error)) throw std::runtime_error(error);
        files = tbx::collectAudio({dropped.libraryDir}, 1000);
        catalog = tbx::Catalog::scan(loaded.libraryDir, rules, loaded.userDir);
    }
    ~Drop() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Drop& drop() {
    static Drop d;
    return d;
}

// range(0): threads; range(1): 1 with the second library's catalog.
void BM_AnalyseDrop(benchmark::State& state) {
    Drop& d = drop();
    const tbx::Catalog* catalog = state.range(1) ? d.catalog.get() : nullptr;
    const tbx::Rules& rules = catalog ? tbx::rulesFor(*catalog) : tbx::Rules::embedded();
    std::size_t usable = 0;
    for (auto _ : state) {
        const auto items = tbx::analyseFiles(d.files, rules, catalog, {}, int(state.range(0)));
        usable = 0;
        for (const tbx::ImportItem& i : items) usable += i.ok;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * d.files.size()));
    state.counters["files"] = double(d.files.size());
    state.counters["usable"] = double(usable);
}
BENCHMARK(BM_AnalyseDrop)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "catalog"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
