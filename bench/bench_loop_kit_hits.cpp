// Finding and classifying the hits of a dropped loop against the demo
// library's reference: the tempo match, the onset function, the grid fit and
// above all the decomposition of every hit into the library's templates (one
// per sound) plus those learned from the loop. Goal: an 8-second loop well
// under a second.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "analysis/loop_kit_detail.h"
#include "analysis/loop_kit_ref.h"
#include "analysis/loop_kit_signal.h"
#include "demo_folder.h"
#include "demolib/loopmaker.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

struct Fixture {
    std::shared_ptr<const tbx::LoopKitRef> ref;
    Fixture() {
        tbxbench::DemoFolder folder{"tbx_bench_loopkit_hits_", tbx::Rules::embedded()};
        const auto catalog =
            tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        ref = tbx::prepareLoopKit(*catalog);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

tbx::Sample loop(tbxdemo::LoopPattern pattern, double bpm, int bars, bool cyclic) {
    tbxdemo::LoopSpec spec;
    spec.pattern = pattern;
    spec.bpm = bpm;
    spec.bars = bars;
    spec.cyclic = cyclic;
    spec.tailSec = cyclic ? 0.0 : 0.4;
    tbxdemo::LoopTruth truth;
    tbx::Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    return s;
}

// range(0): tempo factor 1 or 2 (double tempo searches every swing).
void BM_ScanHits(benchmark::State& state) {
    const Fixture& f = fixture();
    // 4 bars at 120 BPM: 8 seconds of sixteenth hats, kicks and claps.
    const tbx::Sample s = loop(tbxdemo::LoopPattern::busy, 120.0, 4, true);
    size_t hits = 0;
    for (auto _ : state) {
        const tbx::loopkit::HitScan scan =
            tbx::loopkit::scanHits(s, *f.ref, "loop.wav", tbx::LoopKitLimits{}, int(state.range(0)));
        hits = scan.events.size();
        benchmark::DoNotOptimize(scan.kit.bpm);
    }
    state.counters["templates"] = double(f.ref->templates.size());
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_ScanHits)->Arg(1)->Arg(2)->ArgName("factor")->Unit(benchmark::kMillisecond)->Iterations(3);

// A non-cyclic loop: 13 periods and the swings near the measured one.
void BM_ScanHitsWithTail(benchmark::State& state) {
    const Fixture& f = fixture();
    const tbx::Sample s = loop(tbxdemo::LoopPattern::breakbeat, 97.0, 3, false);
    for (auto _ : state) {
        const tbx::loopkit::HitScan scan = tbx::loopkit::scanHits(s, *f.ref, "loop.wav", tbx::LoopKitLimits{}, 1);
        benchmark::DoNotOptimize(scan.kit.bpm);
    }
}
BENCHMARK(BM_ScanHitsWithTail)->Unit(benchmark::kMillisecond)->Iterations(3);

// The music test's steady partials over an 8-second loop (mono, 44.1 kHz):
// a small share of a scan.
void BM_TonalShare(benchmark::State& state) {
    const tbx::Sample s = loop(tbxdemo::LoopPattern::busy, 120.0, 4, true);
    const std::vector<float> mono = tbx::monoOf(s, s.left.size());
    double pitches = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tbx::tonalShare(mono, s.rate, &pitches));
}
BENCHMARK(BM_TonalShare)->Unit(benchmark::kMillisecond);

}  // namespace
