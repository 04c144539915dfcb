// Publishing the play snapshot of a generated 4-bar, 12-part loop at 124 BPM
// over the demo library: arrangement, note assignment, every hit resolved
// and the hand-over. Goal: a publish with warm sound caches (every mix,
// pattern or tempo edit) takes <= 0.5 ms median. Also reported: the first
// publish against a catalog, which shapes every shaped part anew, and the
// 52-bar song. Counters: median_ms, p95_ms, events, shaped (parts).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/publish.h"
#include "audio/shaping.h"
#include "audio/snapshot.h"
#include "bench_fixture.h"
#include "twelve_parts.h"
#include "demo_folder.h"
#include "library/catalog.h"

namespace {

constexpr double kRate = 48000.0;

struct Fixture {
    tbxbench::DemoFolder folder{"tbx_bench_publish_", tbx::Rules::embedded()};
    std::shared_ptr<const tbx::Catalog> catalog;
    tbx::Loop loop;  // edited: 4 bars at 124 BPM, 12 parts

    Fixture() {
        catalog = tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        loop = tbxbench::twelvePartLoop(*catalog);
        // Two reshaped parts, so the shaped-sound cache has work to save.
        if (loop.tracks.size() > 3) {
            loop.tracks[2].decay_pct = 60.0f;
            loop.tracks[3].lowpass_hz = 8000.0f;
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, const tbx::SnapshotPublisher& pub, const tbx::Loop& played,
            std::vector<double> ms) {
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["median_ms"] = spread->median;
        state.counters["p95_ms"] = spread->p95;
    }
    if (pub.current() != nullptr) state.counters["events"] = double(pub.current()->events.size());
    int shapedParts = 0;
    for (const tbx::Track& t : played.tracks) shapedParts += tbx::shaped(t) ? 1 : 0;
    state.counters["shaped"] = shapedParts;
    state.counters["parts"] = double(played.tracks.size());
}

// Arg: song mode. The caches are warm after the first publish, as they are
// for every edit but a catalog change.
void BM_PublishWarm(benchmark::State& state) {
    tbx::SnapshotExchange exchange;
    tbx::SnapshotPublisher pub(exchange);
    tbx::PlayedLoops out;
    tbx::Loop loop = fixture().loop;
    loop.song_mode = state.range(0) != 0;
    pub.publish(&loop, fixture().catalog, kRate, 0.0, out);
    std::vector<double> ms;
    double now = 1.0;
    for (auto _ : state)
        ms.push_back(tbxbench::timed<std::milli>(
            [&] { return pub.publish(&loop, fixture().catalog, kRate, now += 1.0, out).size(); }));
    report(state, pub, out.played, std::move(ms));
}

// The first publish with empty caches: every shaped part is rendered.
void BM_PublishCold(benchmark::State& state) {
    tbx::SnapshotExchange exchange;
    tbx::Loop loop = fixture().loop;
    tbx::PlayedLoops out;
    std::vector<double> ms;
    std::unique_ptr<tbx::SnapshotPublisher> last;
    for (auto _ : state) {
        auto pub = std::make_unique<tbx::SnapshotPublisher>(exchange);
        ms.push_back(tbxbench::timed<std::milli>(
            [&] { return pub->publish(&loop, fixture().catalog, kRate, 1.0, out).size(); }));
        last = std::move(pub);
    }
    report(state, *last, out.played, std::move(ms));
}

BENCHMARK(BM_PublishWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_PublishCold)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
