// The offline renderer on one core at 48 kHz, reverb and master effect on.
// Goals: a 4-bar loop at 124 BPM with 12 parts renders its mix at >= 500x
// real time and mix plus stems at >= 200x; the 52-bar song of the same loop
// renders its mix at >= 500x. Each case also runs with the master effect off.
// Reported as counters: x_realtime (seconds of audio per second of work,
// from the median run) and audio_s.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "audio/render.h"
#include "bench_fixture.h"
#include "twelve_parts.h"
#include "demo_folder.h"
#include "library/catalog.h"

namespace {

constexpr int kRate = 48000;

struct Fixture {
    tbxbench::DemoFolder folder{"tbx_bench_render_", tbx::Rules::embedded()};
    std::shared_ptr<const tbx::Catalog> catalog;
    tbx::Loop loop;  // edited: 4 bars at 124 BPM, 12 parts, every part sending to the reverb

    Fixture() {
        catalog = tbx::Catalog::scan(folder.summary.libraryDir, tbx::Rules::embedded(), folder.summary.userDir);
        loop = tbxbench::twelvePartLoop(*catalog);
        for (tbx::Track& t : loop.tracks) t.reverb = 20.0f;
        loop.zorva_on = true;
        loop.zorva_amount = 50;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

tbx::Loop played(bool zorva, bool song) {
    tbx::Loop l = fixture().loop;
    l.zorva_on = zorva;
    l.song_mode = song;
    return tbx::playable(l);
}

void report(benchmark::State& state, const tbx::Loop& arranged, std::vector<double> ms) {
    const double audio = double(tbx::renderFrames(arranged, kRate)) / kRate;
    if (const auto spread = tbxbench::spreadOf(std::move(ms))) {
        state.counters["x_realtime"] = audio / (spread->median / 1000.0);
        state.counters["audio_s"] = audio;
        state.counters["parts"] = double(arranged.tracks.size());
    }
}

// The mix alone: what a drag of the whole loop and the song's export need.
void BM_RenderMix(benchmark::State& state) {
    const tbx::Loop arranged = played(state.range(0) != 0, state.range(1) != 0);
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(tbxbench::timed<std::milli>([&] {
            bool ok = tbx::renderStreamed(
                arranged, *fixture().catalog, kRate, tbx::RenderMode::Loop,
                [](const tbx::Stereo& mix, const tbx::Stereo*) { return mix.frames() > 0; }, nullptr, false, nullptr);
            return ok;
        }));
    report(state, arranged, std::move(ms));
}

// Mix and every stem, held at once (drag files).
void BM_RenderMixAndStems(benchmark::State& state) {
    const tbx::Loop arranged = played(state.range(0) != 0, false);
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(tbxbench::timed<std::milli>(
            [&] { return tbx::render(arranged, *fixture().catalog, kRate, tbx::RenderMode::Loop).stems.size(); }));
    report(state, arranged, std::move(ms));
}

// Mix and every stem the way an export takes them: each stem handed over
// and dropped before the next is rendered.
void BM_RenderMixAndStemsStreamed(benchmark::State& state) {
    const tbx::Loop arranged = played(state.range(0) != 0, false);
    struct Drop final : tbx::StemSink {
        size_t frames = 0;
        bool stem(const std::string&, const tbx::Stereo& audio) override {
            frames += audio.frames();
            return true;
        }
    };
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(tbxbench::timed<std::milli>([&] {
            Drop sink;
            tbx::renderStreamed(
                arranged, *fixture().catalog, kRate, tbx::RenderMode::Loop,
                [](const tbx::Stereo& mix, const tbx::Stereo*) { return mix.frames() > 0; }, &sink, false, nullptr);
            return sink.frames;
        }));
    report(state, arranged, std::move(ms));
}

// Args: master effect on, song.
BENCHMARK(BM_RenderMix)->Args({1, 0})->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RenderMixAndStems)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RenderMixAndStemsStreamed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RenderMix)->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
