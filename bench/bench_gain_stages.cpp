// The per-block gain stages at their worst: every one of the 32 parts ducks
// to its own keys, the pump runs, the output switch fades and the gate
// follows a busy host. Goal: all of it within a quarter of a 64-frame block's
// budget at 48 kHz (about 33 us of the 133 us the whole block may take).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/gain_stages.h"
#include "audio/midi_in.h"
#include "audio/note_gate.h"
#include "audio/snapshot.h"
#include "packages/proc_gain.h"

namespace {

constexpr double kRate = 48000.0;

std::unique_ptr<tbx::Snapshot> busySnapshot() {
    auto s = std::make_unique<tbx::Snapshot>();
    s->loopBeats = 16.0;
    s->bpm = 124.0f;
    s->pumpPct = 60;
    for (double b = 0; b < 16.0; b += 1.0) s->kickBeats.push_back(b);
    s->anyProc = true;
    for (int i = 0; i < tbx::kProcSlots; ++i) {
        tbx::ProcSlot& p = s->procSlots[static_cast<size_t>(i)];
        p.active = true;
        for (double b = 0; b < 16.0; b += 0.5) p.keys.push_back(b);
        p.depth = 0.7f;
        p.release = 0.4f;
        p.curve = i % 4;
        p.shape = i % 2;
    }
    return s;
}

void BM_GainStagesBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto snap = busySnapshot();
    auto duck = std::make_unique<tbx::PartDucking>();
    tbx::Pump pump;
    tbx::OutputSwitch sw;
    tbx::VolumeRamp vol;
    duck->reset(4096);
    pump.reset(4096);
    sw.reset(4096, true, false);
    std::vector<float> left(static_cast<size_t>(n), 0.25f), right(static_cast<size_t>(n), 0.25f);
    const double bpf = 124.0 / 60.0 / kRate;
    double pos = 0.0;
    bool on = true;
    int blocks = 0;
    for (auto _ : state) {
        // Toggle the switch every 16 blocks so that its ramp is exercised.
        if (++blocks % 16 == 0) on = !on;
        sw.begin(false, on, n, n, kRate);
        vol.begin(on ? 0.0f : -6.0f, n);
        pump.run(snap.get(), true, tbx::BlockClock{pos, 0, bpf}, kRate, n);
        tbx::DuckBlock b;
        b.snap = snap.get();
        b.rate = kRate;
        b.n = b.m = n;
        b.clockRuns = true;
        b.clock = {pos, 0, bpf};
        duck->run(b);
        sw.apply(left.data(), right.data(), n);
        benchmark::DoNotOptimize(left.data());
        pos += n * bpf;
    }
}
BENCHMARK(BM_GainStagesBlock)->Arg(64)->Arg(128)->Arg(512);

// One part's ducking over a 64-frame block at 48 kHz, 120 BPM: procGain
// searching its keys for every frame against the cursor walking them.
// Arg: 0 procGain, 1 the cursor; the second arg is the shape.
void BM_PartGainPerFrame(benchmark::State& state) {
    const bool cursor = state.range(0) == 1;
    const int shape = static_cast<int>(state.range(1));
    std::vector<double> keys;
    for (double b = 0; b < 16.0; b += 0.5) keys.push_back(b);
    const double bpf = 2.0 / kRate;
    tbx::ProcCursor cur;
    double pos = 0.0;
    for (auto _ : state) {
        cur.bind(keys.data(), keys.size(), 16.0, 0.7f, 0.4f, 1, 0.5, shape);
        float sum = 0.0f;
        for (int j = 0; j < 64; ++j) {
            const double p = pos + j * bpf;
            sum += cursor ? cur.gainAt(p) : tbx::procGain(keys.data(), keys.size(), 16.0, p, 0.7f, 0.4f, 1, 0.5, shape);
        }
        benchmark::DoNotOptimize(sum);
        pos += 64 * bpf;
        if (pos >= 16.0) pos -= 16.0;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PartGainPerFrame)->ArgsProduct({{0, 1}, {0, 1}});

// A host that sends a full block of MIDI: 256 gate events, then the gate.
void BM_MidiAndGateBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto in = std::make_unique<tbx::MidiInput>();
    tbx::GateStage gate;
    gate.reset(4096);
    for (auto _ : state) {
        for (int i = 0; i < tbx::kMaxGateEvents; ++i) {
            const tbx::MidiMsg msg{(i * 37) % n, static_cast<uint8_t>(i % 2 == 0 ? 0x90 : 0x80),
                                   static_cast<uint8_t>(36 + i % 12), 100};
            in->processMidiMsg(msg, tbx::PlayMode::GateByDawNotes, nullptr);
        }
        in->runGate(gate, tbx::PlayMode::GateByDawNotes, false, n, kRate);
        benchmark::DoNotOptimize(gate.gainAt(n - 1));
    }
}
BENCHMARK(BM_MidiAndGateBlock)->Arg(64)->Arg(512);

}  // namespace
