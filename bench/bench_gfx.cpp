// Cost of one whole 1280 x 760 frame of the window's test page, every control
// drawn (the interface repaints everything each frame), at zoom 1 and zoom 2,
// on the calling thread alone. Goals: p95 at most 8 ms at zoom 1, at most
// 16 ms at zoom 2. Counters in ms.
//
// The test page is light; BM_DenseFrame paints what a full main screen
// holds at most (a step grid of 16 rows of 64 rounded cells with outlines,
// and 150 runs of text in the five faces) to show what is left of the budget.

#include <benchmark/benchmark.h>

#include <memory>

#include "frame_timing.h"
#include "gfx/test_driver.h"
#include "plugin/controller.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;
using tbxbench::timeFrames;
using tbxbench::zoomed;

void BM_TestPageFrame(benchmark::State& state) {
    TestDriver driver(zoomed(state));
    tbx::Tambrix controller;
    tbx::TambrixUI::Build(controller, &driver.Graphics(), tbx::TambrixUI::Page::Test);
    timeFrames(state, driver.Graphics());
}
BENCHMARK(BM_TestPageFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct DenseFrame : IControl {
    explicit DenseFrame(const IRECT& r) : IControl(r) {}
    void Draw(IGraphics& g) override {
        using namespace tbxui;
        g.FillRect(kBg, GetRECT());
        for (int row = 0; row < 16; ++row)
            for (int step = 0; step < 64; ++step) {
                const IRECT cell(200.f + step * 15.f, 150.f + row * 28.f, 213.f + step * 15.f, 174.f + row * 28.f);
                g.FillRoundRect(step % 4 == 0 ? kStepBeat : kStep, cell, 3.f);
                if ((step + row) % 3 == 0) g.DrawRoundRect(kRed, cell.GetPadded(-0.5f), 3.f, nullptr, 1.5f);
            }
        const char* faces[] = {kFontDisplay, kFont400, kFont500, kFont600, kFontNum};
        for (int i = 0; i < 150; ++i) {
            const float x = 10.f + (i % 10) * 126.f, y = 10.f + (i / 10) * 48.f;
            g.DrawText(textStyle(faces[i % 5], 12.f + i % 4, kInk2), "Closed Hat 2  128.5", IRECT(x, y, x + 120.f, y + 20.f));
        }
    }
};

void BM_DenseFrame(benchmark::State& state) {
    TestDriver driver(zoomed(state));
    IGraphics& g = driver.Graphics();
    tbxui::loadFonts(g);
    g.AttachControl(std::make_unique<DenseFrame>(IRECT(0.f, 0.f, 1280.f, 760.f)));
    timeFrames(state, g);
}
BENCHMARK(BM_DenseFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
