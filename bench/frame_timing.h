#pragma once
// Whole frames of a graphics context on the test driver, timed one by one
// with every control dirty (the interface repaints everything each frame),
// at the zoom a benchmark's first argument gives.

#include <benchmark/benchmark.h>

#include <ratio>
#include <vector>

#include "bench_fixture.h"
#include "gfx/graphics.h"
#include "gfx/test_driver.h"

namespace tbxbench {

inline iplug::igraphics::TestDriver::Options zoomed(const benchmark::State& state) {
    iplug::igraphics::TestDriver::Options o;
    o.drawScale = static_cast<float>(state.range(0));
    return o;
}

// Reports the frames' spread in ms (reportMs).
inline void timeFrames(benchmark::State& state, iplug::igraphics::IGraphics& g) {
    g.Draw();  // fonts and glyphs cached as in a running window
    std::vector<double> ms;
    for (auto _ : state) {
        g.SetAllControlsDirty();
        ms.push_back(timed<std::milli>([&g] {
            g.Draw();
            return g.DrawCount();
        }));
    }
    reportMs(state, std::move(ms));
}

}  // namespace tbxbench
