// Whole frames with the host help page, a step of the guided tour or the
// update notice over the main screen, on the in-process test driver, every
// control dirty. The figures are the frames' spread in ms.
//
// - BM_HelpFrame/help: the help page, whose paragraphs are wrapped (measured
//   word by word) in every frame.
// - BM_HelpFrame/tour: the tour's step 7 (the first part row), whose anchors
//   are made from the layout in every frame.
// - BM_HelpFrame/notice: the update notice offering a version with notes
//   longer than its line, shortened in every frame.
// Goal for each: p95 at most 8 ms at zoom 1.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/common/gen_fixture.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/test_driver.h"
#include "plugin/controller.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;

enum class Shown { Help, Tour, Notice };

// A plug-in's window over a loop of a fixed seed, no preferences, no server.
struct Window : tbxbench::UiWindow {
    explicit Window(const TestDriver::Options& zoom)
        : UiWindow(iplug::kAPIVST3, tbxtest::fullCatalog(tbxtest::rules3()), zoom) {}
};

void BM_HelpFrame(benchmark::State& state, Shown shown) {
    Window w(tbxbench::zoomed(state));
    if (w.root == nullptr || w.core.loop.tracks.empty()) {
        state.SkipWithError("no interface or no loop was built");
        return;
    }
    switch (shown) {
        case Shown::Help: w.root->dawHelpOpen = true; break;
        case Shown::Tour: w.root->tourStep = 7; break;
        case Shown::Notice:
            w.root->productPage = "https://get.tambrix.test/";
            w.core.SetUpdateResult("0.9.12",
                                   "Tighter swing, a new tape genre and faster loading of large sample folders.");
            break;
    }
    w.driver.Render();
    const size_t regions = shown == Shown::Help ? 1u : shown == Shown::Tour ? 2u : 4u;
    if (w.root->hits.size() != regions) {
        state.SkipWithError("the overlay is not shown");
        return;
    }
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK_CAPTURE(BM_HelpFrame, help, Shown::Help)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_HelpFrame, tour, Shown::Tour)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_HelpFrame, notice, Shown::Notice)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
