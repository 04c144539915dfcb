// What the library scan spends on one typical one-shot: a 0.5 s stereo
// 44.1 kHz 24-bit WAV decoded, levelled, described by its 39 features,
// fingerprinted and its active length measured (the audio store does that
// last step before it releases the audio). The scan needs at least 400 of these a second on one core;
// the per-stage benchmarks show where the time goes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "library/active_region.h"
#include "library/audio_file.h"
#include "library/features.h"
#include "library/wav.h"
#include "model/dm.h"

namespace {

// A kick-like hit: a falling sine with a noisy click, slightly different per
// channel, after 5 ms of silence (fixed generator, same bytes every run).
std::vector<uint8_t> oneShot(double seconds, int rate) {
    tbx::Sample s;
    s.rate = rate;
    const size_t n = size_t(seconds * rate);
    s.left.resize(n);
    s.right.resize(n);
    uint64_t seed = 12345;
    double phase = 0;
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / rate;
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = double(int64_t(seed >> 11) - (int64_t(1) << 52)) * 0x1p-52;
        if (t < 0.005) continue;
        const double u = t - 0.005;
        phase += 2 * 3.14159265358979 * (50 + 150 * tbx::dm::exp(-u * 30)) / rate;
        const double body = tbx::dm::sin(phase) * tbx::dm::exp(-u * 8);
        const double click = noise * tbx::dm::exp(-u * 200) * 0.3;
        s.left[k] = float(0.8 * body + click);
        s.right[k] = float(0.78 * body - click);
    }
    return tbx::wav24Bytes(s);
}

const std::vector<uint8_t>& typical() {
    static const std::vector<uint8_t> bytes = oneShot(0.5, 44100);
    return bytes;
}

tbx::Sample decoded() {
    tbx::Sample s;
    std::string error;
    tbx::decodeWavBytes(typical().data(), typical().size(), s, error);
    tbx::analyse(s);
    return s;
}

// The whole per-sound cost of the scan; items/s is sounds per second. The
// catalog keeps each sound's record (here its packed features) while the
// audio is released, as the scan does; `keep` 0 frees everything each time,
// the worst case for an allocator that hands freed memory back to the system.
void BM_ScanOneShot(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = typical();
    const bool keep = state.range(0) != 0;
    std::vector<std::vector<float>> kept;
    for (auto _ : state) {
        tbx::Sample s;
        std::string error;
        tbx::decodeWavBytes(bytes.data(), bytes.size(), s, error);
        tbx::analyse(s);
        s.features = tbx::packFeatures(tbx::features(s));
        s.audioHash = tbx::audioHash(s);
        s.activeLengthMs = tbx::activeLengthMs(s.left.data(), tbx::rightOrLeft(s), s.left.size(), s.rate);
        benchmark::DoNotOptimize(s.audioHash);
        benchmark::DoNotOptimize(s.activeLengthMs);
        if (keep) {
            if (kept.size() == 100000) kept.clear();  // a large library, then the next
            kept.push_back(std::move(s.features));
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanOneShot)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = typical();
    for (auto _ : state) {
        tbx::Sample s;
        std::string error;
        benchmark::DoNotOptimize(tbx::decodeWavBytes(bytes.data(), bytes.size(), s, error));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_Levels(benchmark::State& state) {
    const tbx::Sample base = decoded();
    tbx::Sample s = base;
    for (auto _ : state) {
        tbx::analyse(s);
        benchmark::DoNotOptimize(s.rms);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Levels)->Unit(benchmark::kMicrosecond);

// The argument limits the filter step: 2 AVX-512, 1 AVX2, 0 the base step
// (SSE2); the label names the step taken on this processor.
void BM_Features(benchmark::State& state) {
    const tbx::Sample s = decoded();
    const auto limit = tbx::FilterStep(state.range(0));
    tbx::limitFilterStep(limit);
    for (auto _ : state) benchmark::DoNotOptimize(tbx::features(s));
    tbx::limitFilterStep(tbx::FilterStep::avx512);
    static const char* const kNames[] = {"base", "avx2", "avx512"};
    state.SetLabel(kNames[int(std::min(limit, tbx::widestFilterStep()))]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Features)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_AudioHash(benchmark::State& state) {
    const tbx::Sample s = decoded();
    for (auto _ : state) benchmark::DoNotOptimize(tbx::audioHash(s));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioHash)->Unit(benchmark::kMicrosecond);

void BM_ActiveLength(benchmark::State& state) {
    const tbx::Sample s = decoded();
    for (auto _ : state)
        benchmark::DoNotOptimize(tbx::activeLengthMs(s.left.data(), tbx::rightOrLeft(s), s.left.size(), s.rate));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActiveLength)->Unit(benchmark::kMicrosecond);

// Not part of the scan: the key re-tuning of tonal parts asks for it.
void BM_Pitch(benchmark::State& state) {
    const tbx::Sample s = decoded();
    for (auto _ : state) benchmark::DoNotOptimize(tbx::estimatePitch(s));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Pitch)->Unit(benchmark::kMicrosecond);

}  // namespace
