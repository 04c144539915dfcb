// MIDI file reading and import run on the main thread when a file is dropped:
// their worst case (the reader's 20,000 note-ons) bounds how long the window
// can stall.

#include <benchmark/benchmark.h>

#include "../tests/model/midi_bytes.h"
#include "arrange/midi_import.h"
#include "model/midi_file.h"

namespace {

// 20,000 note-ons over four bars at 96 ticks a quarter: every 16th holds
// many hits of the five notes the loop plays, so every cell sorts and drops.
midibytes::Bytes densest() {
    midibytes::Track t;
    for (int i = 0; i < 20000; ++i) t.on(i % 3 == 0 ? 1 : 0, 60 + i % 5, 1 + i % 127);
    return midibytes::smf(96, {t.end()});
}

tbx::Loop fiveParts() {
    tbx::Loop loop;
    for (tbx::Role r : {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::Snare, tbx::Role::Rim, tbx::Role::Snap}) {
        tbx::Track t;
        t.id = tbx::roleKey(r);
        t.role = r;
        loop.tracks.push_back(t);
    }
    return loop;
}

void BM_ReadMidi20000Hits(benchmark::State& state) {
    const midibytes::Bytes bytes = densest();
    for (auto _ : state) {
        tbx::MidiFile f;
        benchmark::DoNotOptimize(tbx::readMidi(bytes, f, nullptr));
    }
}
BENCHMARK(BM_ReadMidi20000Hits);

void BM_ImportMidi20000Hits(benchmark::State& state) {
    tbx::MidiFile f;
    tbx::readMidi(densest(), f, nullptr);
    const tbx::Loop start = fiveParts();
    for (auto _ : state) {
        tbx::Loop loop = start;
        tbx::MidiImportResult r;
        benchmark::DoNotOptimize(tbx::importMidi(nullptr, loop, f, r, nullptr));
    }
}
BENCHMARK(BM_ImportMidi20000Hits);

}  // namespace
