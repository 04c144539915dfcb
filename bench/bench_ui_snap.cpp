// The screenshot series' costs on the test driver, over the demo library:
// - BM_SnapshotFrame: a whole frame of the main screen that also takes the
//   series' picture (the canvas read back and written as a PNG into a
//   temporary folder), at zoom 1 and 2; `plain` is the same frame without
//   the picture, so the difference is the picture. Goal: a plain frame p95
//   at most 8 ms at zoom 1 as for any frame; a picture frame is one frame in
//   1.5 s of a run without a user, and should stay under 100 ms at zoom 1 so
//   that the window does not visibly stall.
// - BM_SavePng: tbxupd::savePng alone on a 1280 x 760 frame's pixels, in
//   both channel orders.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ratio>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "demo_folder.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/test_driver.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "ui/root.h"
#include "ui/snapshots.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;

tbx::CatalogRef demoCatalog() {
    static const tbxbench::DemoFolder demo{"tbx_bench_snap_", tbx::Rules::embedded()};
    static const tbx::CatalogRef catalog =
        tbx::Catalog::scan(demo.summary.libraryDir, tbx::Rules::embedded(), demo.summary.userDir);
    return catalog;
}

// A folder of the run's own in the temporary folder, removed afterwards.
struct Scratch {
    fs::path path = tbx::tempFolder() / ("tbx_bench_snap_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(path); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Window : tbxbench::UiWindow {
    explicit Window(const TestDriver::Options& zoom) : UiWindow(iplug::kAPIAPP, demoCatalog(), zoom) {}
};

void BM_SnapshotFrame(benchmark::State& state, bool picture) {
    Window w(tbxbench::zoomed(state));
    if (w.root == nullptr || w.core.loop.tracks.empty()) {
        state.SkipWithError("no interface or no loop was built");
        return;
    }
    Scratch scratch;
    const std::string path = (scratch.path / "01-main.png").string();
    IGraphics& g = w.driver.Graphics();
    g.Draw();
    std::vector<double> ms;
    for (auto _ : state) {
        ms.push_back(tbxbench::timed<std::milli>([&] {
            if (picture) w.root->shotPath = path;
            g.SetAllControlsDirty();
            g.Draw();
            return g.DrawCount();
        }));
    }
    if (picture && !fs::exists(path)) state.SkipWithError("no picture was written");
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK_CAPTURE(BM_SnapshotFrame, plain, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SnapshotFrame, picture, true)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SavePng(benchmark::State& state, bool bgra) {
    Window w(TestDriver::Options{});
    const Image frame = w.driver.Render();
    std::vector<uint8_t> pixels(static_cast<size_t>(frame.Width()) * frame.Height() * 4);
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
            const uint8_t* p = frame.Data() + static_cast<ptrdiff_t>(y) * frame.Stride() + x * 4;
            uint8_t* q = pixels.data() + (static_cast<size_t>(y) * frame.Width() + x) * 4;
            // B, G, R, A as the canvas holds them, or R, G, B, A.
            q[0] = bgra ? p[0] : p[2];
            q[1] = p[1];
            q[2] = bgra ? p[2] : p[0];
            q[3] = p[3];
        }
    Scratch scratch;
    const std::string path = (scratch.path / "shot.png").string();
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(tbxbench::timed<std::milli>(
            [&] { return tbxupd::savePng(path, frame.Width(), frame.Height(), pixels.data(), bgra); }));
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK_CAPTURE(BM_SavePng, bgra, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SavePng, rgba, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
