// The genre guess of one kit: the integer network alone (about 62,000 8-bit
// multiply-adds, nothing allocated) and the whole guess with its features,
// softmax and result lists. It runs once per dropped loop on the loop-to-kit
// worker; goal: well under a millisecond, so it never shows in the drop's time.

#include <benchmark/benchmark.h>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "analysis/loop_kit.h"
#include "analysis/tinynn.h"
#include "rules/rules.h"

namespace {

tbx::LoopKit busyKit() {
    tbx::LoopKit kit;
    kit.ok = true;
    kit.bpm = 128.0f;
    kit.swing = 0.55f;
    kit.bars = 4;
    for (int c = 0; c < 4; ++c) {
        tbx::KitPart part;
        part.hitClass = static_cast<tbx::HitClass>(c);
        for (int s = c; s < 64; s += 2 + c) {
            part.steps.push_back(s);
            part.velocities.push_back(60 + (s * 7) % 60);
        }
        kit.parts.push_back(part);
    }
    return kit;
}

void BM_GenreNetwork(benchmark::State& state) {
    using namespace tbx::ml;
    GenreGuesser g;
    genreFeatures(busyKit(), g.features.data());
    for (int i = 0; i < kGenreFeatures; ++i) g.input[size_t(i)] = quantiseInput(g.features[size_t(i)], set1::kGenreInScale);
    for (auto _ : state) {
        tinynn::mlp(set1::kGenreLayers, g.input.data(), g.logits.data(), g.hidden1.data(), g.hidden2.data());
        benchmark::DoNotOptimize(g.logits.data());
    }
}
BENCHMARK(BM_GenreNetwork);

void BM_GenreGuess(benchmark::State& state) {
    const tbx::LoopKit kit = busyKit();
    const tbx::Rules& rules = tbx::Rules::embedded();
    tbx::ml::WorkerScope worker;
    tbx::ml::GenreGuesser g;
    for (auto _ : state) {
        tbx::ml::GenreHint hint = g.guess(kit, rules);
        benchmark::DoNotOptimize(hint);
    }
}
BENCHMARK(BM_GenreGuess);

}  // namespace
