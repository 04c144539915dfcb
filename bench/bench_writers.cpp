// The export writes a mix and one stem per part on the main thread while the
// user waits: the WAV encoder's throughput decides most of that wait, the MIDI
// file is small beside it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "audio/export.h"
#include "audio/writers.h"
#include "model/file_io.h"
#include "bench_fixture.h"

namespace {

// Ten seconds of stereo at 48 kHz: a 4-bar loop at 96 BPM.
tbx::Stereo tenSeconds() {
    tbx::Stereo s;
    const size_t frames = 480000;
    s.left.resize(frames);
    s.right.resize(frames);
    uint32_t x = 1;
    for (size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left[i] = float(int32_t(x)) / 2.5e9f;
        s.right[i] = -s.left[i];
    }
    return s;
}

void BM_WavBytes(benchmark::State& state) {
    const tbx::Stereo audio = tenSeconds();
    const int bits = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tbx::wavBytes(48000, audio, bits));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(audio.frames()) * 2 * (bits / 8));
}
BENCHMARK(BM_WavBytes)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// The whole export folder of a loop with eight stems, to disk (each file
// flushed to disk before the folder is put in place).
void BM_ExportEightStems(benchmark::State& state) {
    const tbx::Stereo audio = tenSeconds();
    const tbx::Loop loop = tbxbench::fullestLoop();
    const std::filesystem::path dir =
        tbx::tempFolder() / ("tbx_bench_export_" + std::to_string(::getpid()));
    int n = 0;
    for (auto _ : state) {
        tbx::ExportWriter w;
        const std::filesystem::path out = dir / std::to_string(n++);
        bool ok = w.begin(out, 48000, 24) && w.mix(audio);
        for (int i = 0; ok && i < 8; ++i) ok = w.stem("part" + std::to_string(i), audio);
        ok = ok && w.finish(loop, nullptr);
        if (!ok) state.SkipWithError(w.error().c_str());
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportEightStems)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ToMidi(benchmark::State& state) {
    const tbx::Loop loop = tbxbench::fullestLoop();
    for (auto _ : state) benchmark::DoNotOptimize(tbx::toMidi(loop, &loop));
}
BENCHMARK(BM_ToMidi);

}  // namespace
