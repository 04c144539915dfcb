// Tap input: opening, clearing and closing a take, keyboard taps placed on
// the audio clock, host notes taken from the player's ring by housekeeping,
// the take's grid and tempo, its cap, the lane flashes, and building or
// applying the tapped rhythm with the sentences the panel shows.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arrange/taps.h"
#include "ctl_rig.h"

namespace {

using namespace tbx;
using tbxtest::CtlRig;

// Two bars at 120 BPM (2 s a bar) from `start`: the kick on every beat, the
// hats between them.
void fourOnTheFloor(Tambrix& t, double start = 100.0) {
    for (int beat = 0; beat < 8; ++beat) {
        t.TapNow(0, start + beat * 0.5);
        t.TapNow(2, start + beat * 0.5 + 0.25);
    }
}

// A hand-made loop of a kick and a clap on the 16-step grid, at 120 BPM.
Loop kickAndClap(const Loop& from) {
    Loop l = from;
    l.bpm = 120.0f;
    l.bars = 2;
    l.steps_per_bar = 16;
    l.tracks.clear();
    Track kick;
    kick.id = "kick";
    kick.role = Role::Kick;
    kick.notes = {plainHit(0, 100), plainHit(16, 100)};
    Track clap;
    clap.id = "clap";
    clap.role = Role::Clap;
    clap.notes = {plainHit(4, 100), plainHit(20, 100)};
    l.tracks = {kick, clap};
    return l;
}

TEST(CtlTaps, TapsCountOnlyOnTheThreeLanesWhileTheTakeIsOpen) {
    CtlRig r;
    r.t.TapNow(0, 10.0);  // closed
    EXPECT_TRUE(r.t.taps.empty());
    r.t.OpenTap();
    EXPECT_TRUE(r.t.tapListening.load());
    EXPECT_TRUE(r.t.player.tapListening().load());
    for (int lane : {3, -1, 1000}) r.t.TapNow(lane, 10.0);
    EXPECT_TRUE(r.t.taps.empty());
    EXPECT_EQ(r.t.tapPattern, TapPattern{});
    r.t.TapNow(1, 10.0);
    ASSERT_EQ(r.t.taps.size(), 1u);
    EXPECT_EQ(r.t.tapPattern.taps, 1);
    EXPECT_TRUE(r.t.tapPattern.lanes[1]);
    r.t.CloseTap();
    EXPECT_FALSE(r.t.tapListening.load());
    EXPECT_TRUE(r.t.taps.empty());
    EXPECT_EQ(r.t.tapPattern, TapPattern{});
    r.t.TapNow(1, 11.0);
    EXPECT_TRUE(r.t.taps.empty());
}

// Without a clock the take's grid is the loop's (16 without one) and its
// tempo the loop's (120 without one); a host tempo wins in a plug-in only.
TEST(CtlTaps, AKeyboardTakeTakesItsGridAndTempoFromTheLoopOrTheHost) {
    struct Case {
        const char* name;
        bool loop;
        double host;  // 0: none
        bool standalone;
        int steps;
        double bpm;
    };
    const Case cases[] = {
        {"no loop", false, 0.0, false, 16, 120.0},
        {"a 7/8 loop", true, 0.0, false, 14, 97.0},
        {"a host tempo", true, 133.0, false, 14, 133.0},
        {"a host tempo out of range", true, 500.0, false, 14, 97.0},
        {"the standalone application", true, 133.0, true, 14, 97.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r(c.loop);
        if (c.loop) {
            r.t.loop.steps_per_bar = 14;
            r.t.loop.bpm = 97.0f;
        }
        if (c.host > 0.0) tbxtest::hostReports(r.t, c.host, c.standalone);
        r.t.OpenTap();
        r.t.TapNow(0, 50.0);
        ASSERT_EQ(r.t.taps.size(), 1u);
        EXPECT_TRUE(std::isnan(r.t.taps[0].beats));
        EXPECT_EQ(r.t.taps[0].seconds, 50.0);
        EXPECT_FALSE(r.t.tapsClocked);
        EXPECT_EQ(r.t.tapSteps, c.steps);
        EXPECT_EQ(r.t.tapBpm, c.bpm);
        // Fixed for the whole take, and kept through a reset until the next
        // take's first tap.
        if (c.loop) r.t.loop.bpm = 150.0f;
        r.t.TapNow(0, 50.5);
        r.t.ClearTaps();
        EXPECT_EQ(r.t.tapSteps, c.steps);
        EXPECT_EQ(r.t.tapBpm, c.bpm);
    }
}

// The host plays from beat 8 at 120 BPM in 7/8; one block at steady second
// 1000 sets the audio clock. A keyboard tap gets a beat only near that block.
TEST(CtlTaps, AKeyboardTapIsPlacedOnTheAudioClockWhileItIsFresh) {
    struct Case {
        double at;
        double beats;  // NaN: none
    };
    const Case cases[] = {
        {1000.2, 8.4}, {1000.0, 8.0}, {999.95, 7.9}, {1000.6, NAN}, {999.85, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        CtlRig r;
        r.t.OnReset(48000.0, 512);
        HeadlessHost host(r.t, 48000.0);
        host.sigNum = 7;
        host.sigDen = 8;
        host.setTempo(120.0);
        host.locate(8.0);
        host.start();
        host.block(256);
        r.t.OpenTap();
        r.t.TapNow(2, c.at);
        ASSERT_EQ(r.t.taps.size(), 1u);
        if (std::isnan(c.beats)) {
            EXPECT_TRUE(std::isnan(r.t.taps[0].beats));
            EXPECT_FALSE(r.t.tapsClocked);
            EXPECT_EQ(r.t.tapSteps, r.t.loop.steps_per_bar);
        } else {
            EXPECT_NEAR(r.t.taps[0].beats, c.beats, 1e-9);
            EXPECT_TRUE(r.t.tapsClocked);
            EXPECT_EQ(r.t.tapSteps, 14);  // the host's bar
        }
        EXPECT_EQ(r.t.tapBpm, 120.0);
    }
}

// Host notes become taps on the audio thread; housekeeping takes them into
// the take while it is open. A reset drops those not yet taken.
TEST(CtlTaps, HostNotesReachTheTakeThroughHousekeeping) {
    CtlRig r;
    r.t.OnReset(48000.0, 512);
    HeadlessHost host(r.t, 48000.0);
    host.setTempo(120.0);
    host.start();
    r.t.OpenTap();
    // Four kicks a beat apart (24000 frames at 120 BPM), a snare, a hat.
    for (int beat = 0; beat < 4; ++beat) host.queueMidi(beat * 24000, 0x90, 36, 100);
    host.queueMidi(24000, 0x90, 38, 100);
    host.queueMidi(36000, 0x90, 42, 100);
    host.run(4 * 24000, 512);
    EXPECT_TRUE(r.t.taps.empty());  // not before housekeeping
    r.t.Housekeeping();
    ASSERT_EQ(r.t.taps.size(), 6u);
    EXPECT_TRUE(r.t.tapsClocked);
    EXPECT_EQ(r.t.tapPattern.taps, 6);
    EXPECT_TRUE(r.t.tapPattern.lanes[0] && r.t.tapPattern.lanes[1] && r.t.tapPattern.lanes[2]);
    EXPECT_NEAR(r.t.taps[0].beats, 0.0, 1e-9);
    for (int i : {0, 4, 8, 12}) EXPECT_EQ(r.t.tapPattern.share[0][i], 1.0f) << i;

    // Notes timed while the take is reset are dropped with it.
    host.queueMidi(host.frames(), 0x90, 36, 100);
    host.block(512);
    r.t.ClearTaps();
    r.t.Housekeeping();
    EXPECT_TRUE(r.t.taps.empty());

    // While closed, housekeeping takes nothing.
    r.t.CloseTap();
    r.t.AddTap(Tap{0, 1.0, 5.0});
    r.t.Housekeeping();
    EXPECT_EQ(r.t.tapPattern.taps, 0);
}

TEST(CtlTaps, ATakeKeepsItsLatestTapsPastTheCap) {
    CtlRig r;
    r.t.OpenTap();
    for (int i = 0; i < 1025; ++i) r.t.AddTap(Tap{i % 3, NAN, static_cast<double>(i)});
    ASSERT_EQ(r.t.taps.size(), 513u);
    EXPECT_EQ(r.t.taps.front().seconds, 512.0);
    EXPECT_EQ(r.t.taps.back().seconds, 1024.0);
}

TEST(CtlTaps, FlashTellsHowLongAgoEachLaneWasTapped) {
    CtlRig r;
    r.t.OpenTap();
    EXPECT_GE(r.t.TapFlash(0, 20.0), 1.0e9);
    r.t.TapNow(0, 20.0);
    EXPECT_EQ(r.t.TapFlash(0, 20.25), 0.25);
    EXPECT_GE(r.t.TapFlash(1, 20.25), 1.0e9);
    EXPECT_EQ(r.t.TapFlash(3, 20.25), 1.0e9);
    EXPECT_EQ(r.t.TapFlash(-1, 20.25), 1.0e9);
    r.t.ClearTaps();
    EXPECT_GE(r.t.TapFlash(0, 20.25), 1.0e9);
}

TEST(CtlTaps, GenreNameIsTheStyleOfTheLoopOrTechHouse) {
    CtlRig none(false);
    EXPECT_EQ(none.t.TapGenreName(), "Tech House");
    CtlRig r;
    r.t.loop.genre = "no_such_style";
    EXPECT_EQ(r.t.TapGenreName(), "");
}

TEST(CtlTaps, BuildingNeedsTaps) {
    CtlRig r;
    r.t.OpenTap();
    const std::string before = r.json();
    const size_t undo = r.t.undoList.size(), history = r.t.history.size();
    r.t.BuildFromTaps();
    EXPECT_EQ(r.t.status, "Tap a few hits first.");
    EXPECT_EQ(r.json(), before);
    EXPECT_EQ(r.t.undoList.size(), undo);
    EXPECT_EQ(r.t.history.size(), history);
}

TEST(CtlTaps, BuildingWithoutALoopMakesTheFirstOneAroundTheTaps) {
    CtlRig r(false);
    r.t.OpenTap();
    fourOnTheFloor(r.t);
    r.t.BuildFromTaps();
    ASSERT_TRUE(r.t.hasLoop);
    EXPECT_EQ(r.t.loop.genre, "tech_house");
    EXPECT_EQ(r.t.status.rfind("Tech House built around your taps. Build again for another take", 0), 0u)
        << r.t.status;
    EXPECT_TRUE(r.t.undoList.empty());
    EXPECT_EQ(r.t.history.size(), 1u);
    EXPECT_EQ(r.t.historyCursor, 0);
    EXPECT_EQ(r.t.loop.bpm, 120.0f);
    EXPECT_FALSE(r.t.loop.bpm_auto);
    EXPECT_EQ(r.t.candidateSeeds.size(), 6u);
    // The kick plays the tapped beats.
    const Track* kick = nullptr;
    for (const Track& t : r.t.loop.tracks)
        if (t.role == Role::Kick) kick = &t;
    ASSERT_NE(kick, nullptr);
    EXPECT_TRUE(kick->lock_midi);
    std::vector<int> steps;
    for (const Note& n : kick->notes) steps.push_back(n.step);
    EXPECT_EQ(steps, (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
}

// Over a loop: one undo entry, one more history entry whose previous state
// is kept, the loop's tempo modes and arrangement carried over (also when a
// loop without parts gives way to a new one), and the take stays.
TEST(CtlTaps, BuildingOverALoopKeepsItsTempoModesAndHistory) {
    struct Case {
        const char* name;
        bool parts;   // the loop has parts to vary
        double host;  // the host's tempo, followed; 0: the loop's own 97 BPM
    };
    const Case cases[] = {
        {"a loop with parts", true, 0.0},
        {"a loop without parts", false, 0.0},
        {"following the host", false, 126.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        const bool host = c.host > 0.0;
        const double bpm = host ? c.host : 97.0;
        if (host) tbxtest::hostReports(r.t, c.host);
        if (!c.parts) r.t.loop.tracks.clear();
        r.t.loop.bpm = static_cast<float>(bpm);
        r.t.loop.bpm_host = host;
        r.t.loop.bpm_local = host ? 110.0f : 0.0f;
        r.t.loop.bpm_lock = true;
        r.t.loop.swing_lock = true;
        r.t.loop.room = 61;  // an arrangement setting
        const std::string before = r.json();
        const size_t history = r.t.history.size();
        r.t.OpenTap();
        for (int beat = 0; beat < 8; ++beat) r.t.TapNow(0, 100.0 + beat * 60.0 / bpm);
        EXPECT_EQ(r.t.tapBpm, bpm);
        r.t.BuildFromTaps();
        ASSERT_EQ(r.t.undoList.size(), 1u) << r.t.status;
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
        EXPECT_EQ(r.t.history.size(), history + 1);
        EXPECT_EQ(r.t.history[history - 1].toJson(0), before);
        EXPECT_EQ(r.t.historyCursor, static_cast<int>(history));
        EXPECT_EQ(r.t.loop.bpm, static_cast<float>(bpm));
        EXPECT_EQ(r.t.loop.bpm_host, host);
        EXPECT_EQ(r.t.loop.bpm_local, host ? 110.0f : 0.0f);
        EXPECT_TRUE(r.t.loop.bpm_lock);
        EXPECT_TRUE(r.t.loop.swing_lock);
        EXPECT_EQ(r.t.loop.room, 61);
        EXPECT_FALSE(r.t.loop.tracks.empty());
        EXPECT_EQ(r.t.taps.size(), 8u);
    }
}

// A take on a grid the style cannot take is refused with the engine's
// sentence, changing nothing.
TEST(CtlTaps, BuildingRefusesATakeOnAnotherGrid) {
    CtlRig r;
    r.t.loop.steps_per_bar = 12;
    r.t.OpenTap();
    r.t.TapNow(0, 200.0);
    const std::string before = r.json();
    r.t.BuildFromTaps();
    EXPECT_EQ(r.t.status.rfind("Your taps are in bars of 12 16ths", 0), 0u) << r.t.status;
    EXPECT_EQ(r.json(), before);
    EXPECT_TRUE(r.t.undoList.empty());
}

TEST(CtlTaps, ApplyingWritesTheTappedLanesOrSaysWhyNot) {
    struct Case {
        const char* name;
        bool loop;
        // Taps as (lane, seconds) at 120 BPM: 2 s a bar, 0.125 s a step.
        std::vector<std::pair<int, double>> taps;
        const char* says;
        bool writes;
    };
    const Case cases[] = {
        {"no taps", true, {}, "Tap a few hits first.", false},
        {"no loop", false, {{0, 0.0}}, "Tap a few hits first.", false},
        {"kick and hats, no hat part", true, {{0, 0.0}, {0, 1.0}, {2, 0.25}, {0, 2.0}, {0, 3.0}, {2, 2.25}},
         "Your taps are on Kick (locked, so new variations keep them). No part for Hats", true},
        {"kick and clap", true, {{0, 0.0}, {1, 0.5}, {0, 2.0}, {1, 2.5}},
         "Your taps are on Kick, Clap (locked, so new variations keep them)", true},
        {"each hit in a third of the bars", true, {{0, 0.0}, {0, 2.5}, {0, 5.0}},
         "Tap each hit in at least half of the bars.", false},
        {"only a lane without a part", true, {{2, 0.25}, {2, 2.25}}, "No part for Hats.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r(c.loop);
        if (c.loop) {
            r.t.SetLoop(kickAndClap(r.t.loop));
            // An undone edit: a failure must keep the redo entry too.
            r.t.SetBpm(121.0f);
            r.t.Undo();
        }
        r.t.OpenTap();
        for (const auto& [lane, s] : c.taps) r.t.TapNow(lane, 100.0 + s);
        const std::string before = c.loop ? r.json() : "";
        const std::vector<Loop> undo = r.t.undoList, redo = r.t.redoList;
        r.t.ApplyTapsToLoop();
        EXPECT_EQ(r.t.status, c.says);
        if (!c.writes) {
            EXPECT_EQ(r.t.hasLoop, c.loop);
            if (c.loop) {
                EXPECT_EQ(r.json(), before);
            }
            ASSERT_EQ(r.t.undoList.size(), undo.size());
            for (size_t i = 0; i < undo.size(); ++i) EXPECT_EQ(r.t.undoList[i].toJson(0), undo[i].toJson(0));
            ASSERT_EQ(r.t.redoList.size(), redo.size());
            for (size_t i = 0; i < redo.size(); ++i) EXPECT_EQ(r.t.redoList[i].toJson(0), redo[i].toJson(0));
            continue;
        }
        ASSERT_EQ(r.t.undoList.size(), undo.size() + 1);
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
        EXPECT_TRUE(r.t.redoList.empty());
        EXPECT_TRUE(r.t.loop.track("kick")->lock_midi);
        std::vector<int> steps;
        for (const Note& n : r.t.loop.track("kick")->notes) steps.push_back(n.step);
        const std::vector<int> want = c.taps.size() == 6 ? std::vector<int>{0, 8, 16, 24} : std::vector<int>{0, 16};
        EXPECT_EQ(steps, want);
        // The take stays for another go.
        EXPECT_EQ(r.t.taps.size(), c.taps.size());
    }
}

}  // namespace
