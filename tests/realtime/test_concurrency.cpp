// The hand-over under load: an audio thread runs blocks without pause while
// the main thread publishes a new snapshot about every millisecond (edits,
// sound changes, catalog changes, transport and mode changes, auditions) and
// resets the engine now and then, and a host thread automates parameters and
// reads note names. Meant for the thread sanitizer (tools/check-threads);
// in any build it must end with sound played, every sample finite and the
// frame count consistent.
//
// TBX_STRESS_SECONDS sets the duration (default 20).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "stress_time.h"
#include "../plugin/play_kit.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

namespace {

using namespace tbx;
using tbxtest::kPlayRate;
using Clock = std::chrono::steady_clock;

// The main thread's edit number `i` of the loop: moves hits, changes levels,
// pans and reverb, swaps and shapes sounds, toggles song mode and ZORVA.
void edit(Loop& loop, int i) {
    Track& t = loop.tracks[size_t(i) % loop.tracks.size()];
    switch (i % 8) {
        case 0:
            if (!t.notes.empty()) t.notes[size_t(i) % t.notes.size()].step = (i / 8) % 16;
            break;
        case 1: t.gain_pct = float(40 + i % 60); break;
        case 2: t.pan = float(i % 21 - 10) / 10.0f; break;
        case 3: t.reverb = float(i % 80); break;
        case 4: {
            static const char* const sounds[] = {"kick", "snare", "hat", "tom", "clap", "ride", "missing"};
            t.sample = sounds[size_t(i / 8) % 7];
            break;
        }
        case 5: t.decay_pct = (i / 8) % 2 ? 55.0f : 100.0f; break;  // a shaped sound, then the plain one
        case 6: loop.song_mode = (i / 8) % 5 == 0; break;
        default:
            loop.zorva_on = (i / 8) % 2 == 0;
            loop.zorva_amount = i % 100;
            break;
    }
}

TEST(Concurrency, PublishingAndResetsWhileBlocksRun) {
    const double seconds = tbxtest::stressSeconds(20.0);
    const CatalogRef kits[] = {tbxtest::playKit(0), tbxtest::playKit(1)};

    Tambrix t;
    t.diagnostics.ring.on = true;
    t.SetCatalog(kits[0]);
    t.SetLoop(tbxtest::playLoop(true));
    ASSERT_TRUE(t.OnReset(kPlayRate, 512));
    t.PublishSnapshot();
    t.player.playing = true;

    HeadlessHost host(t, kPlayRate);
    host.collect = false;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};

    // The audio thread: blocks of changing sizes, the host's transport coming
    // and going, host notes and gate events among them. The host object is
    // this thread's alone.
    std::thread audio([&] {
        static const int sizes[] = {512, 64, 1, 128, 0, 8192, 63, 256};
        for (int64_t b = 0; !stop.load(std::memory_order_relaxed); ++b) {
            if (b % 997 == 0) host.running() ? host.stop() : host.start();
            if (b % 613 == 0) host.locate(double(b % 17) * 0.37);
            if (b % 101 == 0) host.queueMidi(host.frames() + b % 300, 0x90, uint8_t(36 + b % 12), 100);
            if (b % 103 == 0) host.queueMidi(host.frames() + b % 200, 0x80, uint8_t(36 + b % 12), 0);
            if (b % 4999 == 0) host.stall(0.6);
            host.block(sizes[b % 8]);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // A host's automation thread: parameters from the host, note names read.
    std::atomic<int64_t> namesRead{0};
    std::thread automation([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            t.SetParam(i % Tambrix::kNumParams, double(i % 120) - 10.0, ParamSource::Host, i % 700);
            char name[32];
            if (t.GetMidiNoteText(36 + i % 48, name)) namesRead.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // The main thread: a publish about every millisecond.
    Loop loop = t.loop;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int publishes = 0, resets = 0;
    for (int i = 1; Clock::now() < end; ++i) {
        edit(loop, i);
        t.SetLoop(loop);
        if (i % 97 == 0) t.SetCatalog(kits[(i / 97) % 2]);
        if (i % 53 == 0) t.player.playMode = static_cast<PlayMode>((i / 53) % 4);
        if (i % 41 == 0) t.player.playing = !t.player.playing.load();
        if (i % 61 == 0) {
            const Sample& s = kits[0]->samples()[size_t(i) % kits[0]->samples().size()];
            t.player.requestAudition(s.left.data(), s.right.data(), int(s.frames), s.rate, 0.25f);
        }
        t.PublishSnapshot();
        ++publishes;
        if (i % 251 == 0) {
            const bool ok = t.OnReset(i % 2 ? 44100.0 : 48000.0, i % 3 ? 512 : 8192);
            resets += ok;
        }
        if (i % 20 == 0) t.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    audio.join();
    automation.join();
    t.Housekeeping();

    EXPECT_GT(blocks.load(), 1000);
    EXPECT_GT(publishes, 100 * std::min(seconds, 1.0));
    EXPECT_GT(resets, 0);
    EXPECT_EQ(host.nonFinite(), 0);
    EXPECT_GT(host.peak(), 0.0f);
    EXPECT_LE(t.exchange.framesDone.load(), uint64_t(host.frames()));
    EXPECT_GT(t.exchange.framesDone.load(), 0u);
    EXPECT_EQ(t.exchange.resetPending.load(), 0);
    EXPECT_GT(namesRead.load(), 0);
    EXPECT_FALSE(t.resetOwed());
}

}  // namespace
