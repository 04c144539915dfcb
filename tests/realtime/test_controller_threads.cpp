// The controller's threads together: the main thread runs a script of
// builds, variations, edits, history steps, undo and redo and library reloads (the
// loader thread scanning and handing over catalogs, housekeeping adopting
// them) while an audio thread plays every snapshot published. Meant for the
// thread sanitizer (tools/check-threads); in any build it must end with
// catalogs adopted, loops built and every sample finite.
//
// TBX_STRESS_SECONDS sets the duration (default 20).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "stress_time.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "demolib/demolib.h"
#include "generator/rng.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"
#include "rules/rules.h"

namespace {

using namespace tbx;
using Clock = std::chrono::steady_clock;

TEST(Concurrency, ControllerScriptAndLibraryReloadsWhileBlocksRun) {
    const double seconds = tbxtest::stressSeconds(20.0);
    tbxtest::TempDir dir;
    const tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
    ASSERT_FALSE(sum.libraryDir.empty());

    ControllerSetup setup;
    setup.libraryPath = sum.libraryDir;
    setup.userSoundsPath = sum.userDir;
    setup.start = false;
    Tambrix t(setup);
    Rng seeds(11);
    t.seedSource = [&seeds] { return seeds.next(); };
    ASSERT_TRUE(t.OnReset(48000.0, 512));
    t.player.playing = true;
    t.LoadLibraryAsync(sum.libraryDir);

    HeadlessHost host(t, 48000.0);
    host.collect = false;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        static const int sizes[] = {512, 64, 128, 1, 256};
        for (int64_t b = 0; !stop.load(std::memory_order_relaxed); ++b) host.block(sizes[b % 5]);
    });

    static const char* const genres[] = {"tech_house", "deep_house", "techno", "afro_house", "garage"};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int builds = 0, adopted = 0;
    const Catalog* last = nullptr;
    for (int i = 1; Clock::now() < end; ++i) {
        t.Housekeeping();
        if (t.catalog.get() != last) {
            last = t.catalog.get();
            ++adopted;
        }
        if (t.hasLoop && !t.loop.tracks.empty()) {
            const std::string part = t.loop.tracks[static_cast<size_t>(i) % t.loop.tracks.size()].id;
            switch (i % 13) {
                case 0: t.Build(genres[(i / 13) % 5], 0.0f), ++builds; break;
                case 1: t.LoadVariation(static_cast<uint64_t>(i)); break;
                case 2: t.HistoryStep(-1); break;
                case 3: t.Undo(); break;
                case 4: t.Redo(); break;
                case 5: t.HistoryStep(1); break;
                case 6: t.ToggleStep(part, i % 16); break;
                case 7: t.SetGainPct(part, static_cast<float>(30 + i % 70), i % 3 == 0); break;
                case 8: t.StepSample(part, 1); break;
                case 9: t.ToggleMute(part); break;
                case 10: t.SetEnergy(i % 100, true); break;
                case 11: t.SetKey(i % 13 - 1); break;
                default: t.NewVariations(); break;
            }
        }
        // A reload now and then: the loader scans on its thread while blocks
        // play and housekeeping adopts its catalog.
        if (i % 40 == 0) t.LoadLibraryAsync(sum.libraryDir);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    while (t.loading.load() || t.loadReady.load() || t.loadWanted()) {
        t.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.Housekeeping();

    EXPECT_GE(adopted, 1);
    EXPECT_TRUE(t.hasLoop);
    EXPECT_GT(builds, 0);
    EXPECT_EQ(host.nonFinite(), 0);
}

}  // namespace
