// The kit overlay's frames: the whole window repainted with the overlay on
// top, as the program draws every frame.
//
// - BM_KitOverlay/review: the result window of a 15-part kit with the genre
//   block of its genre buttons, scrolled to the middle of its list (the most
//   rows a window of 760 px shows with the block, one of them cut by the
//   list's edge), the mouse over a row's sound column.
// - BM_KitOverlay/working: the small working box while the loop is listened to.
// Goal for both: p95 at most 8 ms at zoom 1 (16 ms at zoom 2), so that the
// overlay never costs a frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench_fixture.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/test_driver.h"
#include "plugin/controller.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;

tbx::KitPart kitPart(const std::string& category, int first) {
    tbx::KitPart p;
    p.category = category;
    p.group = "Perc_Conga";
    p.confidence = 70 + first;
    p.steps = {first % 16, (first + 8) % 16};
    p.velocities = {100, 90};
    p.hitCount = 2 + first % 3;
    p.underCount = first % 2;
    p.sound.left.assign(4410, 0.1f);
    p.sound.right = p.sound.left;
    p.sound.lengthMs = 100.0 + 90.0 * first;
    if (first % 5 == 4) p.sameAs = "Kick_House_Punch";
    return p;
}

struct KitWindow : tbxbench::UiWindow {
    KitWindow(int stage, const TestDriver::Options& zoom)
        : UiWindow(iplug::kAPIAPP, tbxbench::inventoryCatalog(), zoom, [stage](tbx::Tambrix& core) {
              const char* categories[] = {"KICK", "CLAP", "CLOSED_HAT", "OPEN_HAT", "PERC"};
              core.pendingKit.ok = true;
              core.pendingKit.message = "124.0 BPM, 2 bars, straight, 38 hits, 15 sounds";
              for (int i = 0; i < 15; ++i) core.pendingKit.parts.push_back(kitPart(categories[i % 5], i));
              core.pendingKit.parts[6].leftOut = "Vocal";
              core.kitHint.ok = true;
              core.kitHint.confident = true;
              core.kitHint.families = {{"House", 70}, {"Techno", 22}, {"Breaks", 8}};
              core.kitHint.genres = {
                  {"techno", "Techno", 45}, {"tech_house", "Tech House", 30}, {"deep_house", "Deep House", 15}};
              core.kitFileName = "my break 124.wav";
              core.kitStage = stage;
          }) {
        if (root != nullptr) root->kitScroll = 110.f;
        driver.MoveTo(900.f, 400.f);
        driver.Render();
    }
};

void BM_KitOverlay(benchmark::State& state, int stage) {
    KitWindow w(stage, tbxbench::zoomed(state));
    if (w.root == nullptr) {
        state.SkipWithError("no interface was built");
        return;
    }
    // The review must be what is measured: its list and its regions.
    if (stage == 2 && w.root->hits.size() < 20) {
        state.SkipWithError("the kit's list is not shown");
        return;
    }
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK_CAPTURE(BM_KitOverlay, review, 2)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_KitOverlay, working, 1)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
