// The loop's JSON form on the largest loop the reader takes (64 parts of 512
// hits, each with a part B), next to the JSON library's own parse and dump of
// the same text: reading and writing should cost at most twice those.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "model/loop.h"

namespace {

// Four benchmarks share one fixture: this function fills a loop by formula, so every run sees the
// same data, and its serialised text feeds both parsers and sets the byte count for all four
// rates. Loop and text are each built once, on first use, and kept for the whole process.
tbx::Loop maximalLoop() {
    tbx::Loop l;
    l.genre = "tech_house";
    l.seed = 0x123456789abcdefull;
    l.bpm = 126.0f;
    l.bars = 4;
    l.steps_per_bar = 32;
    l.length_bars = 4;
    l.bars34 = 1;
    l.processing = 1;
    l.processing_scale = 80;
    l.note_map = 1;
    l.zorva_amount = 40;
    l.zorva_on = true;
    // The two cycles differ in length (5 and 4), so a pair of values repeats only after 20 steps:
    // offsets run -3.0, -1.25, 0.5, 2.25, 4.0 and factors 0.8 to 1.1.
    for (int i = 0; i < tbx::kGrooveSteps; ++i) {
        l.groove_ms.push_back(static_cast<float>(i % 5) * 1.75f - 3.0f);
        l.groove_vel.push_back(0.8f + static_cast<float>(i % 4) * 0.1f);
    }
    for (int p = 0; p < tbx::kMaxTracks; ++p) {
        tbx::Track t;
        t.id = "part_" + std::to_string(p);
        t.role = static_cast<tbx::Role>(p % tbx::kRoleCount);
        t.category = "CATEGORY";
        t.group = "Group_Name_" + std::to_string(p);
        t.sample = t.group + "_" + std::to_string(p * 7);
        t.rhythm = "rhythm_name";
        t.gain_pct = 73.5f;
        t.pan = -0.3f;
        t.pitch = 1.25f;
        t.swing_pct = 56.0f;
        t.processing.on = true;
        t.processing.amount = 42.5f;
        t.processing.curve = 2;
        t.processing.release = 0.3f;
        for (int n = 0; n < tbx::kMaxNotes; ++n) {
            // The second value stays within 1 to 127: n = 0 gives 1, n = 1 gives 38, n = 4 gives
            // 148 % 127 + 1 = 22.
            tbx::Note h{n % 128, 1 + (n * 37) % 127};
            h.swing = (n & 1) != 0;
            h.nudge_ms = static_cast<float>(n % 9) - 4.5f;
            if (n % 3 == 0) h.prob = 80;
            if (n % 7 == 0) h.ratchet = 2;
            t.notes.push_back(h);
            // The hit already stored in notes is a copy, so only part B gets the folded step: n =
            // 100 is step 100 in notes and step 36 in notes_b.
            h.step = n % 64;
            t.notes_b.push_back(h);
        }
        t.notes_a0 = t.notes;
        t.owns_b = true;
        t.gen_b = 3;
        // Must come before the move below, which may leave t.id empty.
        if (p < 64) l.note_slots.push_back(tbx::NoteSlot{t.id, t.role, 0, 36 + p});
        l.tracks.push_back(std::move(t));
    }
    return l;
}

const tbx::Loop& loop() {
    static const tbx::Loop l = maximalLoop();
    return l;
}

// The host state's form: line breaks, no indentation.
const std::string& text() {
    // Uses the same indent argument as the timed write, so the text's size is also the size of
    // that output.
    static const std::string t = loop().toJson(0);
    return t;
}

void BM_LoopFromJson(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        // A fresh loop each time keeps one pass from reusing the storage of the last; building and
        // destroying it counts in the time.
        tbx::Loop l;
        std::string err;
        const bool ok = tbx::Loop::fromJson(t, l, &err);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError(err.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_LoopFromJson)->Unit(benchmark::kMillisecond);

void BM_JsonParseSameText(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        // ordered_json keeps keys in the order read instead of sorting them.
        auto j = nlohmann::ordered_json::parse(t);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
}
BENCHMARK(BM_JsonParseSameText)->Unit(benchmark::kMillisecond);

void BM_LoopToJson(benchmark::State& state) {
    const tbx::Loop& l = loop();
    for (auto _ : state) {
        std::string out = l.toJson(0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_LoopToJson)->Unit(benchmark::kMillisecond);

void BM_JsonDumpSameText(benchmark::State& state) {
    // Parsed before the timed loop, so only the dump is measured.
    const auto j = nlohmann::ordered_json::parse(text());
    for (auto _ : state) {
        std::string out = j.dump(0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_JsonDumpSameText)->Unit(benchmark::kMillisecond);

}  // namespace
