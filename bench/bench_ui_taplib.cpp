// Frames of the tap overlay and of the libraries overlay on the test driver.
//
// - BM_TapOverlay: the overlay over a tech-house loop, two bars tapped on all
//   three lanes, one pad lit, the mouse on a pad (its tooltip drawn). Goal:
//   p95 at most 8 ms at zoom 1, as for any overlay.
// - BM_LibrariesOverlay: the overlay with ten chosen folders (eight shown)
//   and five suggestions, the mouse on the use switch. Goal: p95 at most
//   8 ms at zoom 1.
// - BM_LibrariesIndexing: frames of the overlay while the indexer works
//   through a folder of 10,000 short WAV files on its own thread (the index
//   file removed before each run, so that every run analyses them all);
//   the frames show its progress row. Goal: p95 at most 16 ms at zoom 1, so
//   that indexing never stalls the window. `runs` counts the indexer's runs
//   started; `frames_per_run` the frames drawn during one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ratio>
#include <string>
#include <system_error>
#include <vector>

#include "bench_fixture.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/test_driver.h"
#include "library/wav_write.h"
#include "model/file_io.h"
#include "plugin/controller.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;
namespace fs = std::filesystem;

// A controller over the inventory's sounds with a tech-house loop, and its
// window on the test driver.
struct Window : tbxbench::UiWindow {
    explicit Window(const TestDriver::Options& zoom)
        : UiWindow(iplug::kAPIAPP, tbxbench::inventoryCatalog(), zoom) {}
    ~Window() {
        core.indexCancel.store(true);
        if (core.indexThread.joinable()) core.indexThread.join();
    }
    // The mouse comes to rest at (x, y) over the regions of a frame drawn first.
    void rest(float x, float y) {
        driver.Render();
        driver.MoveTo(x, y);
        driver.Render();
    }
};

bool ready(benchmark::State& state, const Window& w) {
    if (w.root == nullptr || w.core.loop.tracks.empty()) {
        state.SkipWithError("no interface or no loop was built");
        return false;
    }
    return true;
}

void BM_TapOverlay(benchmark::State& state) {
    Window w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    t.OpenTap();
    const double beat = 60.0 / static_cast<double>(t.loop.bpm);
    for (int b = 0; b < 8; ++b) {
        t.TapNow(0, 1000.0 + beat * b);
        if (b % 2 == 1) t.TapNow(1, 1000.0 + beat * b + 0.001);
        t.TapNow(2, 1000.0 + beat * (b + 0.5));
    }
    t.lastTapAt[0] = 1.0e12;  // lit for the whole run
    w.rest(640.f, 272.f);     // on the clap pad
    if (t.tapPattern.taps < 1 || w.root->hits.size() < 7) {
        state.SkipWithError("the taps made no pattern, or the overlay's buttons are missing");
        return;
    }
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK(BM_TapOverlay)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibrariesOverlay(benchmark::State& state) {
    Window w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    for (int i = 0; i < 10; ++i)
        w.core.libraryFolders.push_back("/home/producer/Music/Samples/Sample pack number " + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        w.root->librarySuggestions.push_back("/home/producer/Documents/Found folder " + std::to_string(i));
    w.core.indexText = "1,204 sounds ready, 96 unsure, 310 loops";
    w.root->librariesOpen = true;
    w.rest(489.f, 633.f);  // on the use switch of the 600-high box
    if (w.root->hits.size() != 17) {
        state.SkipWithError(("the overlay shows " + std::to_string(w.root->hits.size()) +
                             " regions, not those of 8 folders and 5 suggestions").c_str());
        return;
    }
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK(BM_LibrariesOverlay)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 10,000 short hits in 50 folders, written once for the run.
struct ManyHits {
    fs::path root;
    std::string error;  // why the files could not be written
    ManyHits() {
        root = tbx::tempFolder() / ("tbx_bench_taplib_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        std::vector<float> pcm(2400);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 300.0) *
                                        std::sin(0.07 * static_cast<double>(i)));
        const fs::path first = root / "first.wav";
        error = tbx::writeWavFile(first, 48000, pcm.data(), pcm.data(), pcm.size(), 16, false);
        if (!error.empty()) return;
        for (int i = 0; i < 10000; ++i) {
            const fs::path folder = root / "pack" / ("Folder " + std::to_string(i / 200));
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (!fs::copy_file(first, folder / ("Kick " + std::to_string(i) + ".wav"), ec)) {
                error = ec.message();
                return;
            }
        }
    }
    ~ManyHits() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_LibrariesIndexing(benchmark::State& state) {
    static const ManyHits hits;
    Window w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    if (!hits.error.empty()) {
        state.SkipWithError(("no sounds to index: " + hits.error).c_str());
        return;
    }
    tbx::Tambrix& t = w.core;
    t.libraryFolders = {(hits.root / "pack").string()};
    t.indexCachePath = (hits.root / "index.json").string();
    w.root->librariesOpen = true;
    IGraphics& g = w.driver.Graphics();
    int runs = 0;
    auto start = [&] {
        if (t.indexThread.joinable()) t.indexThread.join();
        std::error_code ec;
        fs::remove(t.indexCachePath, ec);
        t.StartIndexing();
        ++runs;
    };
    start();
    g.Draw();
    std::vector<double> ms;
    size_t counted = 0;
    for (auto _ : state) {
        counted = std::max(counted, t.indexTotal.load());
        if (!t.indexBusy.load()) {
            state.PauseTiming();
            start();
            state.ResumeTiming();
        }
        g.SetAllControlsDirty();
        ms.push_back(tbxbench::timed<std::milli>([&g] {
            g.Draw();
            return g.DrawCount();
        }));
    }
    // The largest file count the frames saw: 10,000 once the walk is done.
    state.counters["files_counted"] = static_cast<double>(counted);
    state.counters["runs"] = runs;
    state.counters["frames_per_run"] = static_cast<double>(ms.size()) / runs;
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK(BM_LibrariesIndexing)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
