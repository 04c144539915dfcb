// The loop tempo match listens to a dropped loop on a worker thread while the
// user waits for the status line. Goal: an 8-second loop at 44.1 kHz <= 50 ms
// on one core. The two-minute loop is the longest the match accepts; its
// time grows with the length (the comb of every tempo candidate runs over
// the whole onset curve).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/loop_match.h"
#include "demolib/loopmaker.h"
#include "library/sample.h"

namespace {

// A busy, swung, stereo house-tempo loop with a little room, repeated to
// `seconds`.
tbx::Sample loopOf(double seconds) {
    tbxdemo::LoopSpec spec;
    spec.bpm = 120.0;
    spec.bars = 4;  // 8 s
    spec.swing = 0.58;
    spec.pattern = tbxdemo::LoopPattern::busy;
    spec.reverb = 0.15;
    tbx::Sample s;
    tbxdemo::LoopTruth truth;
    std::vector<float> left, right;
    tbxdemo::renderLoop(spec, left, right, truth);
    s.rate = spec.rate;
    const size_t frames = static_cast<size_t>(seconds * spec.rate);
    for (size_t i = 0; i < frames; ++i) {
        s.left.push_back(left[i % left.size()]);
        s.right.push_back(right[i % right.size()]);
    }
    return s;
}

void BM_MatchLoop(benchmark::State& state) {
    const tbx::Sample s = loopOf(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        tbx::LoopMatch m = tbx::matchLoop(s, 115.0f, 130.0f, "groove_120bpm.wav");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MatchLoop)->Arg(8)->Arg(120)->Unit(benchmark::kMillisecond);

// The same without a style: the widest range folds nothing away.
void BM_MatchLoopWideRange(benchmark::State& state) {
    const tbx::Sample s = loopOf(8.0);
    for (auto _ : state) {
        tbx::LoopMatch m = tbx::matchLoop(s, 60.0f, 200.0f, "");
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MatchLoopWideRange)->Unit(benchmark::kMillisecond);

}  // namespace
