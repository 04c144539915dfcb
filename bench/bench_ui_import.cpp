// Frames of the import overlay on the test driver, over the demo library.
//
// - BM_ImportReview: a frame of the review list with 1,000 items (every
//   tenth left out, so the section head and "Add as..." rows are drawn too),
//   the list scrolled into its middle. Goal: p95 at most 8 ms at zoom 1, as
//   for any overlay.
// - BM_ImportScroll: the same list while the wheel moves it one row per
//   frame, down to the end and back up: the wheel's event and the frame it
//   asks for. Goal: 60 frames a second, p95 at most 16.7 ms at zoom 1.
// - BM_ImportAnalysing: 1,000 dropped files (short hits of the user's, each
//   its own sound) listened to by the controller's worker while the window
//   draws a frame every 16 ms; every frame drawn meanwhile is timed, so the
//   worker's share of the machine shows in the frames. Goal: p95 at most
//   16 ms. `files_s` is how long the analysis took, for scale.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ratio>
#include <string>
#include <thread>
#include <vector>

#include "bench_fixture.h"
#include "demo_folder.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/test_driver.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/import_analysis.h"
#include "library/sample.h"
#include "model/file_io.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;
using State = tbx::Tambrix::ImportState;
constexpr size_t kItems = 1000;
constexpr float kRow = 34.f;

tbx::CatalogRef importDemoCatalog() {
    static const tbxbench::DemoFolder demo{"tbx_bench_ui_import_", tbx::Rules::embedded()};
    static const tbx::CatalogRef catalog =
        tbx::Catalog::scan(demo.summary.libraryDir, tbx::Rules::embedded(), demo.summary.userDir);
    return catalog;
}

// A controller with a first loop and its window on the test driver.
struct ImportWindow : tbxbench::UiWindow {
    explicit ImportWindow(const TestDriver::Options& zoom) : UiWindow(iplug::kAPIAPP, importDemoCatalog(), zoom) {}
};

// A review as the analysis leaves one: usable items of every category
// first, each tenth file left out after them.
std::vector<tbx::ImportItem> bigReview() {
    const tbx::Rules& rules = tbx::Rules::embedded();
    std::vector<const std::pair<const std::string, std::map<std::string, int>>*> categories;
    for (const auto& c : rules.inventory) categories.push_back(&c);
    std::vector<tbx::ImportItem> usable, left;
    for (size_t i = 0; i < kItems; ++i) {
        tbx::ImportItem it;
        it.name = "My sound number " + std::to_string(i + 1) + ".wav";
        it.path = "/drop/" + it.name;
        it.lengthMs = 120.0 + static_cast<double>(i % 7) * 210.0;
        if (i % 10 == 9) {
            it.problem = it.leftOut = "Several hits (fill or loop)";
            it.canOverride = true;
            left.push_back(std::move(it));
            continue;
        }
        const auto& [category, groups] = *categories[i % categories.size()];
        it.ok = it.checked = true;
        it.category = category;
        it.group = groups.begin()->first;
        it.confidence = 40 + static_cast<int>(i % 60);
        it.source = "name + sound";
        it.note = "C#3";
        it.genres = tbx::suggestGenres(rules, it.category, it.group, 200);
        usable.push_back(std::move(it));
    }
    usable.insert(usable.end(), left.begin(), left.end());
    return usable;
}

bool showReview(benchmark::State& state, ImportWindow& w) {
    if (w.root == nullptr) {
        state.SkipWithError("no interface was built");
        return false;
    }
    w.core.importReview = bigReview();
    w.core.importState = State::Review;
    w.driver.MoveTo(700.f, 400.f);  // over the list: one cell is hovered
    return true;
}

void BM_ImportReview(benchmark::State& state) {
    ImportWindow w(tbxbench::zoomed(state));
    if (!showReview(state, w)) return;
    w.root->importScroll = kRow * static_cast<float>(kItems / 2);
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK(BM_ImportReview)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ImportScroll(benchmark::State& state) {
    ImportWindow w(tbxbench::zoomed(state));
    if (!showReview(state, w)) return;
    IGraphics& g = w.driver.Graphics();
    g.Draw();
    float direction = -1.f;  // a negative step scrolls down
    std::vector<double> ms;
    for (auto _ : state) {
        const float before = w.root->importScroll;
        ms.push_back(tbxbench::timed<std::milli>([&] {
            w.driver.Wheel(700.f, 400.f, direction);
            g.SetAllControlsDirty();
            g.Draw();
            return g.DrawCount();
        }));
        // At either end the list turns round.
        if (w.root->importScroll == before) direction = -direction;
    }
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK(BM_ImportScroll)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 1,000 short hits with names that type them, each at a pitch of its own.
struct DropFolder {
    std::filesystem::path path;
    DropFolder() {
        path = tbx::tempFolder() / ("tbx_bench_ui_import_drop_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        const char* kinds[] = {"Kick", "Clap", "Snare", "Closed Hat", "Rim"};
        for (size_t i = 0; i < kItems; ++i) {
            tbx::Sample s;
            s.rate = 44100;
            s.left.assign(static_cast<size_t>(0.12 * s.rate), 0.f);
            const double hz = 80.0 + 7.0 * static_cast<double>(i);
            for (size_t k = 0; k < static_cast<size_t>(0.06 * s.rate); ++k)
                s.left[k] = static_cast<float>(0.7 * std::sin(2.0 * M_PI * hz * static_cast<double>(k) / s.rate) *
                                               std::exp(-static_cast<double>(k) / (0.01 * s.rate)));
            s.right = s.left;
            const std::vector<uint8_t> bytes = tbx::wav24Bytes(s);
            std::ofstream out(path / (std::string(kinds[i % 5]) + " " + std::to_string(1000 + i) + ".wav"),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~DropFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void BM_ImportAnalysing(benchmark::State& state) {
    static const DropFolder drop;
    ImportWindow w(tbxbench::zoomed(state));
    if (w.root == nullptr) {
        state.SkipWithError("no interface was built");
        return;
    }
    IGraphics& g = w.driver.Graphics();
    std::vector<double> ms;
    double seconds = 0.0;
    size_t items = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.driver.Drop({drop.path.string()}, 640.f, 380.f);
        // The window's frame rate: a frame every 16 ms while the worker runs.
        while (w.core.importBusy.load()) {
            const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(16);
            ms.push_back(tbxbench::timed<std::milli>([&g] {
                g.SetAllControlsDirty();
                g.Draw();
                return g.DrawCount();
            }));
            std::this_thread::sleep_until(due);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        w.core.ImportHousekeeping();
        items = w.core.importReview.size();
        w.core.CancelImport();
    }
    if (items != kItems) {
        state.SkipWithError("the drop did not give 1,000 items");
        return;
    }
    state.counters["files_s"] = seconds / static_cast<double>(state.iterations());
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK(BM_ImportAnalysing)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
