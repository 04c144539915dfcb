// Cost of one audio block of the real-time player at 48 kHz under the worst
// load it is built for: all 96 voices sounding (pitched, so every read
// interpolates), each sending to the reverb and following the global pump,
// all 32 part indexes with their own ducking (so every part's gain is worked
// out for every frame), ZORVA on at full amount, and a busy loop of 544
// events to schedule, among them 96 hits on beat 0 that take over every
// voice at once in the block that plays them.
//
// Each block is timed on its own. Counters: median_us, p999_us (99.9th
// percentile) and max_us of the block time, and budget_pct, the p99.9 block time as a
// share of the block's duration. The goal for 64-frame blocks is a p99.9 of
// at most 133 us (10 % of the block's 1333 us).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/player.h"

namespace {

constexpr double kRate = 48000.0;

struct Sounds {
    std::vector<std::vector<float>> channels;  // left, right per sound
};

// Four ten-second noise sounds: long enough that no voice runs out, so the
// voice table stays full.
const Sounds& sounds() {
    static const Sounds s = [] {
        Sounds out;
        uint32_t seed = 7;
        for (int k = 0; k < 8; ++k) {
            std::vector<float> ch(static_cast<size_t>(kRate * 10));
            for (float& x : ch) {
                seed = seed * 1664525u + 1013904223u;
                x = static_cast<float>((seed >> 8) * (2.0 / 16777216.0) - 1.0) * 0.05f;
            }
            out.channels.push_back(std::move(ch));
        }
        return out;
    }();
    return s;
}

std::unique_ptr<tbx::Snapshot> busyLoop() {
    auto snap = std::make_unique<tbx::Snapshot>();
    snap->bpm = 120.0f;
    snap->loopBeats = 16.0;  // four bars
    snap->zorvaOn = true;
    const Sounds& s = sounds();
    auto event = [&](double beat, int k) {
        tbx::PlayEvent e;
        e.beat = beat;
        e.preSec = 0.002f;
        e.offsetSec = -0.002f;
        e.left = s.channels[static_cast<size_t>(2 * (k % 4))].data();
        e.right = s.channels[static_cast<size_t>(2 * (k % 4) + 1)].data();
        e.frames = static_cast<int32_t>(s.channels[0].size());
        e.rate = kRate * (0.8 + 0.01 * (k % 20));
        e.gainL = e.gainR = 0.2f;
        e.track = k % 40;
        e.reverb = 0.3f;
        e.ducked = true;
        e.choke = static_cast<uint8_t>(k % 7 == 0 ? 1 : (k % 7 == 1 ? 2 : 0));
        e.outNote = static_cast<uint8_t>(36 + k % 40);
        e.outVel = 100;
        return e;
    };
    // A kick on every beat drives the pump; every part index ducks to keys of
    // its own, half of them with the duck-length shape, some on every beat,
    // some on the off-beats.
    snap->pumpPct = 60;
    for (int b = 0; b < 16; ++b) snap->kickBeats.push_back(b);
    snap->anyProc = true;
    for (int i = 0; i < tbx::kProcSlots; ++i) {
        tbx::ProcSlot& p = snap->procSlots[static_cast<size_t>(i)];
        p.active = true;
        for (int b = 0; b < 16; ++b) p.keys.push_back(b + (i % 3 == 2 ? 0.5 : 0.0));
        p.depth = 0.5f + 0.01f * static_cast<float>(i);
        p.release = 0.3f + 0.01f * static_cast<float>(i);
        p.curve = i % 4;
        p.keyMode = i % 2;
        p.shape = i % 2;
    }
    for (int k = 0; k < 96; ++k) snap->events.push_back(event(0.0, k));
    for (int k = 0; k < 448; ++k) snap->events.push_back(event(0.25 + k * (15.5 / 448.0), k));
    std::stable_sort(snap->events.begin(), snap->events.end(),
                     [](const tbx::PlayEvent& a, const tbx::PlayEvent& b) { return a.beat < b.beat; });
    tbx::markEventSpan(*snap);
    return snap;
}

// Arg: block size in frames. Plays the loop on the host's transport, block
// after block, each timed on its own; the host's clock moves with the blocks
// so no stall is seen.
void BM_PlayerBlock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::unique_ptr<tbx::Snapshot> snap = busyLoop();
    tbx::SnapshotExchange ex;
    auto player = std::make_unique<tbx::Player>(ex);
    player->zorvaAmount = 100.0;
    player->reset(kRate, n);
    ex.now.store(snap.get());

    tbx::HostBlock host;
    host.running = true;
    host.tempo = 120.0;
    host.ppq = 15.9;  // just before the loop's start, so the first blocks fill every voice
    host.now = 1000.0;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    auto step = [&] {
        player->processBlock(l.data(), r.data(), n, host);
        host.ppq += n * 2.0 / kRate;
        host.now += n / kRate;
    };
    // Warm up until every voice sounds.
    for (int i = 0; i < 200; ++i) step();

    std::vector<double> us;
    us.reserve(1 << 20);
    int voices = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(l.data());
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    for (const tbx::Voice& v : player->voices()) voices += v.active ? 1 : 0;
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    const size_t count = us.size();
    const double p999 = us[std::min(count - 1, count * 999 / 1000)];
    state.counters["median_us"] = us[count / 2];
    state.counters["p999_us"] = p999;
    state.counters["max_us"] = us.back();
    state.counters["budget_pct"] = 100.0 * p999 / (n / kRate * 1e6);
    state.counters["voices"] = voices;
}
BENCHMARK(BM_PlayerBlock)->Arg(64)->Arg(128)->Arg(512)->Iterations(60000)->Unit(benchmark::kMicrosecond);

}  // namespace
