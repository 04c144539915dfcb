#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "arrange/taps.h"
#include "arrange/variations.h"
#include "arrange_fixture.h"
#include "generator/generate.h"
#include "generator/rng.h"
#include "model/loop.h"
#include "rules/style.h"

namespace tbx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Tap tap(int lane, double beats, double seconds) {
    Tap t;
    t.lane = lane;
    t.beats = beats;
    t.seconds = seconds;
    return t;
}

// Taps at host positions, one second apart in the order given.
std::vector<Tap> onHost(int lane, const std::vector<double>& beats) {
    std::vector<Tap> out;
    for (double b : beats) out.push_back(tap(lane, b, static_cast<double>(out.size())));
    return out;
}

using arrangetest::part;
using arrangetest::stepsOf;

// Bar positions of a lane whose share is at least `min`.
std::vector<int> positions(const TapPattern& p, int lane, float min = 0.5f) {
    std::vector<int> out;
    for (int s = 0; s < p.steps; ++s)
        if (p.share[lane][s] >= min) out.push_back(s);
    return out;
}

Loop gridLoop(int spb, int beatSteps, int bars = 2) {
    Loop l;
    l.genre = "no_such_style";
    l.seed = 7;
    l.bpm = 120;
    l.bars = bars;
    l.steps_per_bar = spb;
    l.beat_steps = beatSteps;
    return l;
}

// A pattern that taps `steps` of the bar on one lane in every bar.
TapPattern every(int spb, int lane, const std::vector<int>& steps) {
    TapPattern p;
    p.steps = spb;
    for (int s : steps) p.share[lane][s] = 1.0f;
    p.lanes[lane] = true;
    p.taps = static_cast<int>(steps.size());
    return p;
}

TEST(Taps, LanesOfNotesAndRoles) {
    const struct {
        int note, lane;
    } notes[] = {{-1, -1}, {0, 0}, {36, 0}, {37, 1}, {41, 1}, {42, 2}, {127, 2}, {128, -1}};
    for (const auto& n : notes) EXPECT_EQ(tapLaneForNote(n.note), n.lane) << n.note;

    EXPECT_STREQ(tapLaneLabel(0), "Kick");
    EXPECT_STREQ(tapLaneLabel(1), "Clap / snare");
    EXPECT_STREQ(tapLaneLabel(2), "Hats");
    EXPECT_STREQ(tapLaneLabel(-1), "");
    EXPECT_STREQ(tapLaneLabel(3), "");

    const int lanes[kRoleCount] = {0, 1, 1, 1, 1, 2, 2, 2, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int r = 0; r < kRoleCount; ++r) EXPECT_EQ(tapLaneOf(static_cast<Role>(r)), lanes[r]) << kRoles[r].key;

    // Percussion stands in only for a lane no part of its own reaches.
    Loop l = gridLoop(16, 4);
    l.tracks = {part("pl", Role::PercLow, {}), part("pm", Role::PercMid, {}), part("ph", Role::PercHigh, {}),
                part("clap", Role::Clap, {}), part("crash", Role::Crash, {}), part("pl2", Role::PercLow, {})};
    EXPECT_EQ(tapLanes(l), (std::vector<int>{0, -1, 2, 1, -1, 0}));
}

TEST(Taps, ResolveDropsWhatCannotBePlaced) {
    const std::vector<Tap> clock = {tap(0, kNaN, 5.0), tap(0, kNaN, 5.5)};
    EXPECT_TRUE(resolveTaps(clock, 10, 16).empty());
    EXPECT_TRUE(resolveTaps(clock, 401, 16).empty());
    EXPECT_TRUE(resolveTaps(clock, kNaN, 16).empty());
    EXPECT_EQ(resolveTaps(clock, 20, 16).size(), 2u);
    EXPECT_TRUE(resolveTaps(clock, 120, 1).empty());
    EXPECT_TRUE(resolveTaps(clock, 120, 33).empty());
    EXPECT_TRUE(resolveTaps({}, 120, 16).empty());

    // Lanes, clock times and positions out of range are passed over; what is
    // left is placed as if they had never been there.
    const std::vector<Tap> garbage = {tap(3, 1.0, 1.0),   tap(-1, 1.0, 1.0), tap(0, 1.0, kNaN),
                                      tap(0, 1.0, kInf),  tap(0, 1.0, 1e9),  tap(0, kInf, 1.0),
                                      tap(0, -1e7, 1.0), tap(0, 1e7, 2.0)};
    EXPECT_TRUE(resolveTaps(garbage, 120, 16).empty());
    std::vector<Tap> mixed = garbage;
    mixed.push_back(tap(2, 6.25, 3.0));
    const std::vector<Tap> r = resolveTaps(mixed, 120, 16);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].lane, 2);
    EXPECT_EQ(r[0].beats, 2.25);
}

TEST(Taps, ResolveKeepsTheLastEightBarsInTimeOrder) {
    // Downbeats of twelve bars from host beat 100: the last tap is at 144, so
    // everything from 112 on stays, and 112 becomes the first bar.
    std::vector<double> beats;
    for (int k = 0; k < 12; ++k) beats.push_back(100.0 + 4.0 * k);
    const std::vector<Tap> r = resolveTaps(onHost(0, beats), 120, 16);
    ASSERT_EQ(r.size(), 9u);
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].beats, 4.0 * static_cast<double>(i));

    // Without host positions the clock places the taps at the tempo, counted
    // from the earliest tap whatever the order they arrive in.
    const std::vector<Tap> clock = {tap(2, kNaN, 11.0), tap(0, kNaN, 10.0), tap(1, kNaN, 10.25)};
    const std::vector<Tap> c = resolveTaps(clock, 120, 16);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].lane, 0);
    EXPECT_EQ(c[1].beats, 0.5);
    EXPECT_EQ(c[2].beats, 2.0);

    // With host positions, taps without one are dropped and the rest sorted by
    // position (a host that looped back).
    const std::vector<Tap> host = {tap(0, 9.0, 1.0), tap(1, kNaN, 2.0), tap(2, 8.5, 3.0)};
    const std::vector<Tap> h = resolveTaps(host, 120, 16);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].lane, 2);
    EXPECT_EQ(h[0].beats, 0.5);
    EXPECT_EQ(h[1].beats, 1.0);

    // At most the latest 512.
    std::vector<double> dense;
    for (int k = 0; k < 600; ++k) dense.push_back(0.05 * k);
    const std::vector<Tap> d = resolveTaps(onHost(2, dense), 120, 16);
    ASSERT_EQ(d.size(), 512u);
    EXPECT_EQ(d.back().seconds, 599.0);
    EXPECT_EQ(d.front().seconds, 88.0);
}

// A step lasts a quarter of a beat for the player, the renderer, the MIDI
// writer and the host clock, on every grid: a rhythm tapped in time with
// what plays lands on the steps that play there, and plays back where it was
// tapped. Counting beats in "beat_steps" steps instead would shrink a 9/8 bar
// of 18 steps from 4.5 to 9 beats and put every tap on the wrong step.
TEST(Taps, TapsLandWhereTheStepsPlayOnEveryGrid) {
    const struct {
        int spb, beatSteps;
        std::vector<int> steps;  // tapped in both bars
    } grids[] = {
        {16, 4, {0, 4, 10, 15}}, {12, 3, {0, 3, 7, 11}},  {12, 4, {0, 4, 9, 11}},
        {18, 2, {0, 2, 9, 17}},  {20, 2, {0, 2, 13, 19}}, {24, 6, {0, 6, 17, 23}},
    };
    for (const auto& g : grids) {
        for (const bool host : {false, true}) {
            SCOPED_TRACE(std::to_string(g.spb) + "/" + std::to_string(g.beatSteps) + (host ? " host" : " clock"));
            Loop loop = gridLoop(g.spb, g.beatSteps);
            loop.bpm = 97;
            loop.tracks = {part("kick", Role::Kick, {})};
            const double barBeats = g.spb * 0.25;
            std::vector<Tap> taps;
            std::vector<double> at;  // seconds from the first tap, by step
            for (int bar = 0; bar < 2; ++bar)
                for (int s : g.steps) {
                    const int step = bar * g.spb + s;
                    const double sec = noteTimeSec(loop, plainHit(step, 100));
                    at.push_back(sec);
                    // Host: three bars into the song; clock: 40 s into the session.
                    taps.push_back(tap(0, host ? 3 * barBeats + step * 0.25 : kNaN, 40.0 + sec));
                }
            const TapPattern p = tapPattern(resolveTaps(taps, loop.bpm, g.spb), g.spb);
            EXPECT_EQ(p.steps, g.spb);
            EXPECT_EQ(positions(p, 0, 1.0f), g.steps);
            EXPECT_EQ(positions(p, 0, 0.01f), g.steps);

            ASSERT_EQ(applyTaps(loop, p, nullptr, nullptr), std::vector<std::string>{"kick"});
            const std::vector<Note>& written = loop.tracks[0].notes;
            ASSERT_EQ(written.size(), at.size());
            for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(noteTimeSec(loop, written[i]), at[i], 1e-9) << i;
        }
    }
}

// Half a step before a bar line still counts to that bar: 0.1 beat early is
// step 0 of the following bar, 0.2 early the last step of the earlier one,
// for the first tap (which places the bars) and for any later tap.
TEST(Taps, ATapJustBeforeABarLine) {
    for (const int spb : {16, 12, 18, 20, 24}) {
        SCOPED_TRACE(spb);
        const double bar = spb * 0.25;
        const std::vector<Tap> early = resolveTaps(onHost(0, {2 * bar - 0.1}), 120, spb);
        ASSERT_EQ(early.size(), 1u);
        EXPECT_NEAR(early[0].beats, -0.1, 1e-9);
        EXPECT_EQ(positions(tapPattern(early, spb), 0), std::vector<int>{0});
        const std::vector<Tap> late = resolveTaps(onHost(0, {2 * bar - 0.2}), 120, spb);
        ASSERT_EQ(late.size(), 1u);
        EXPECT_NEAR(late[0].beats, bar - 0.2, 1e-9);
        EXPECT_EQ(positions(tapPattern(late, spb), 0), std::vector<int>{spb - 1});

        const std::vector<Tap> r = resolveTaps(onHost(1, {2 * bar, 4 * bar - 0.1, 5 * bar - 0.2}), 120, spb);
        const TapPattern later = tapPattern(r, spb);
        EXPECT_EQ(positions(later, 1, 0.01f), (std::vector<int>{0, spb - 1}));
        EXPECT_FLOAT_EQ(later.share[1][0], 2.0f / 3.0f);  // bars 0 and 2 of three
    }
}

TEST(Taps, SharesCountTappedBarsOverTheLanesSpan) {
    const struct {
        const char* name;
        std::vector<double> kicks;  // host beats
        float share0;
        std::vector<int> written;   // kick steps applyTaps writes into a 4-bar loop
    } rows[] = {
        {"bars 0, 1 and 3", {0, 4, 12}, 0.75f, {0, 16, 32, 48}},
        {"bars 0 and 3", {0, 12}, 0.5f, {0, 16, 32, 48}},
        {"bar 0 of three, another step in bars 1 and 2", {0, 5, 9}, 1.0f / 3.0f, {4, 20, 36, 52}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const TapPattern p = tapPattern(resolveTaps(onHost(0, r.kicks), 120, 16), 16);
        EXPECT_EQ(p.share[0][0], r.share0);
        EXPECT_EQ(p.taps, static_cast<int>(r.kicks.size()));
        Loop loop = gridLoop(16, 4, 4);
        loop.tracks = {part("kick", Role::Kick, {})};
        applyTaps(loop, p, nullptr, nullptr);
        EXPECT_EQ(stepsOf(loop.tracks[0].notes), r.written);
    }

    // The same sixteenth twice in a bar: two taps, one bar.
    const TapPattern twice = tapPattern(onHost(2, {0.0, 0.05, 5.0}), 16);
    EXPECT_EQ(twice.taps, 3);
    EXPECT_EQ(twice.share[2][0], 0.5f);
    EXPECT_EQ(twice.share[2][4], 0.5f);
    EXPECT_TRUE(twice.lanes[2]);
    EXPECT_FALSE(twice.lanes[0]);

    // Positions below zero fall in bars below zero.
    const TapPattern before = tapPattern(onHost(0, {-0.3, 0.0}), 16);
    EXPECT_EQ(before.share[0][15], 0.5f);
    EXPECT_EQ(before.share[0][0], 0.5f);

    // Patterns compare by value; a grid out of range gives an empty one.
    EXPECT_EQ(tapPattern(onHost(0, {0.0, 4.0, 12.0}), 16), tapPattern(onHost(0, {4.0, 0.0, 12.0}), 16));
    EXPECT_NE(twice, before);
    const TapPattern none = tapPattern(onHost(0, {0.0}), 40);
    EXPECT_EQ(none.steps, 32);
    EXPECT_EQ(none.taps, 0);
    EXPECT_EQ(tapPattern(onHost(0, {0.0}), 1).steps, 2);
}

TEST(Taps, ApplyWritesTheMatchingPartsAndLocksThem) {
    Loop loop = gridLoop(16, 4);
    loop.tracks = {
        part("kick", Role::Kick, {0, 8}, 120),   part("snare", Role::Snare, {4}), part("clap", Role::Clap, {12}),
        part("ohat", Role::OpenHat, {2}),        part("hat", Role::ClosedHat, {3}, 50),
    };
    Track& hat = loop.tracks[4];
    hat.lock_midi = true;
    hat.midi_gen = 3;
    hat.length_steps = 5;
    hat.swing_pct = 60;
    hat.owns_b = true;
    hat.notes_b = {plainHit(1, 90)};
    hat.notes_a0 = hat.notes;
    hat.gen_b = 3;
    hat.rhythm = "hats_8th";

    TapPattern p;
    p.steps = 16;
    p.share[0][0] = 1.0f;
    p.share[0][5] = 0.5f;
    p.share[0][9] = 0.49f;
    p.share[1][4] = 1.0f;
    p.share[2][3] = 1.0f;
    p.share[2][10] = 0.75f;
    p.lanes[0] = p.lanes[1] = p.lanes[2] = true;
    p.taps = 9;

    std::string missing, error;
    const Loop before = loop;
    EXPECT_EQ(applyTaps(loop, p, &missing, &error), (std::vector<std::string>{"kick", "clap", "hat"}));
    EXPECT_EQ(missing, "");
    EXPECT_EQ(error, "");

    // The velocity a part played on a step stays; new hits take the lane's.
    const Track& kick = loop.tracks[0];
    EXPECT_EQ(stepsOf(kick.notes), (std::vector<int>{0, 5, 16, 21}));
    const int kickVel[] = {120, 110, 110, 110};
    for (size_t i = 0; i < kick.notes.size(); ++i) {
        EXPECT_EQ(kick.notes[i].vel, kickVel[i]);
        EXPECT_FALSE(kick.notes[i].swing);
        EXPECT_EQ(kick.notes[i].nudge_ms, 0.0f);
    }
    // The main backbeat (a clap before a snare) takes lane 1; the closed hat
    // comes before an open hat.
    EXPECT_EQ(stepsOf(loop.tracks[2].notes), (std::vector<int>{4, 20}));
    EXPECT_EQ(loop.tracks[2].notes[0].vel, 104);
    EXPECT_EQ(stepsOf(loop.tracks[1].notes), stepsOf(before.tracks[1].notes));
    EXPECT_EQ(stepsOf(loop.tracks[3].notes), stepsOf(before.tracks[3].notes));

    const Track& h = loop.tracks[4];
    EXPECT_EQ(stepsOf(h.notes), (std::vector<int>{3, 10, 19, 26}));
    const int hatVel[] = {50, 92, 76, 92};
    Rng human = Rng::sub(loop.key(), "hat:human:3");
    for (size_t i = 0; i < h.notes.size(); ++i) {
        EXPECT_EQ(h.notes[i].vel, hatVel[i]) << i;
        EXPECT_EQ(h.notes[i].swing, h.notes[i].step % 2 == 1) << i;
        EXPECT_EQ(h.notes[i].nudge_ms, static_cast<float>(human.uniform() * 8.0 - 4.0)) << i;
        EXPECT_EQ(h.notes[i].prob, 100);
        EXPECT_EQ(h.notes[i].ratchet, 1);
    }
    EXPECT_EQ(h.rhythm, "tap");
    EXPECT_TRUE(h.lock_midi);
    EXPECT_EQ(h.length_steps, 0);
    EXPECT_EQ(h.swing_pct, 0.0f);
    EXPECT_FALSE(h.owns_b);
    EXPECT_TRUE(h.notes_b.empty());
    EXPECT_TRUE(h.notes_a0.empty());
    EXPECT_EQ(h.gen_b, 0);
    EXPECT_TRUE(loop.tracks[0].lock_midi);
    EXPECT_TRUE(loop.tracks[2].lock_midi);
    EXPECT_FALSE(loop.tracks[1].lock_midi);
}

TEST(Taps, ApplyPicksAPartPerLaneOrNamesTheLanesWithout) {
    const struct {
        const char* name;
        std::vector<Track> tracks;
        std::vector<std::string> ids;
        const char* missing;
    } rows[] = {
        {"perc low takes the kick lane", {part("p", Role::PercLow, {}), part("q", Role::PercLow, {})}, {"p"},
         "Clap / snare, Hats"},
        {"not beside a kick", {part("p", Role::PercLow, {}), part("k", Role::Kick, {})}, {"k"}, "Clap / snare, Hats"},
        {"rim before snap, shaker before ride",
         {part("snap", Role::Snap, {}), part("rim", Role::Rim, {}), part("ride", Role::Ride, {}),
          part("sh", Role::Shaker, {})},
         {"rim", "sh"},
         "Kick"},
        {"the snap that plays the backbeat before another snap",
         {part("snap2", Role::Snap, {}), part("snap", Role::Snap, {})},
         {"snap"},
         "Kick, Hats"},
        {"perc mid and high", {part("m", Role::PercMid, {}), part("h", Role::PercHigh, {})}, {"m", "h"}, "Kick"},
        {"no part at all", {part("crash", Role::Crash, {}), part("tom", Role::Tom, {})}, {}, "Kick, Clap / snare, Hats"},
    };
    TapPattern p;
    p.steps = 16;
    for (int lane = 0; lane < 3; ++lane) {
        p.share[lane][lane * 4] = 1.0f;
        p.lanes[lane] = true;
    }
    p.taps = 6;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Loop loop = gridLoop(16, 4);
        loop.backbeat_mode = "rim_or_snap";
        loop.tracks = r.tracks;
        std::string missing = "", error;
        EXPECT_EQ(applyTaps(loop, p, &missing, &error), r.ids);
        EXPECT_EQ(missing, r.missing);
        EXPECT_EQ(error, "");
        Loop again = loop;
        again.tracks = r.tracks;
        EXPECT_EQ(applyTaps(again, p, nullptr, nullptr), r.ids);
    }
}

TEST(Taps, ARefusedApplyLeavesTheLoopAsItWas) {
    Loop loop = gridLoop(12, 3);
    loop.tracks = {part("kick", Role::Kick, {0, 6}), part("hat", Role::ClosedHat, {1, 2})};
    const std::string before = loop.toJson(-1);

    const TapPattern sixteen = every(16, 0, {0, 4});
    std::string missing, error;
    EXPECT_TRUE(applyTaps(loop, sixteen, &missing, &error).empty());
    EXPECT_EQ(error, "Your taps are in bars of 16 16ths, the loop in bars of 12.");
    EXPECT_EQ(loop.toJson(-1), before);

    // Nothing reaches half the bars: no part is written or reported.
    TapPattern thin = every(12, 0, {});
    thin.share[0][3] = 0.4f;
    thin.taps = 1;
    error.clear();
    EXPECT_TRUE(applyTaps(loop, thin, &missing, &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_EQ(loop.toJson(-1), before);

    // Patterns no tap could make: a grid out of range, shares that are no number.
    TapPattern odd = every(12, 2, {0});
    odd.share[2][1] = static_cast<float>(kNaN);
    odd.share[2][0] = static_cast<float>(kNaN);
    EXPECT_TRUE(applyTaps(loop, odd, nullptr, nullptr).empty());
    Loop wide = gridLoop(64, 4);
    wide.tracks = loop.tracks;
    const std::string wideBefore = wide.toJson(-1);
    TapPattern p64 = every(16, 0, {0});
    p64.steps = 64;
    EXPECT_TRUE(applyTaps(wide, p64, nullptr, nullptr).empty());
    EXPECT_EQ(wide.toJson(-1), wideBefore);
    EXPECT_EQ(loop.toJson(-1), before);
}

TEST(Taps, ALoopsOwnRhythmInTapForm) {
    Loop loop = gridLoop(16, 4);
    loop.tracks = {
        part("kick", Role::Kick, {0, 16, 4, 40, -1}),
        part("hat", Role::ClosedHat, {0, 1, 5}),  // own cycle of 3 steps: 5 is past it
        part("clap", Role::Clap, {4, 12}),
        part("pm", Role::PercMid, {7}),           // the clap reaches lane 1
    };
    loop.tracks[1].length_steps = 3;
    loop.tracks[2].mute = true;
    const TapPattern p = loopPattern(loop);
    EXPECT_EQ(p.steps, 16);
    EXPECT_EQ(p.share[0][0], 1.0f);
    EXPECT_EQ(p.share[0][4], 0.5f);
    EXPECT_FALSE(p.lanes[1]);
    // 0, 3, 6, ... 30 and 1, 4, ... 31 over 32 steps.
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(p.share[2][s], ((s % 3 != 2) + ((s + 16) % 3 != 2)) / 2.0f) << s;
    EXPECT_EQ(p.taps, 3 + 22);

    // The written taps read back as the pattern that wrote them.
    Loop blank = gridLoop(18, 2);
    blank.tracks = {part("kick", Role::Kick, {}), part("hat", Role::ClosedHat, {})};
    TapPattern tapped = every(18, 0, {0, 9});
    tapped.share[2][5] = 1.0f;
    tapped.lanes[2] = true;
    applyTaps(blank, tapped, nullptr, nullptr);
    const TapPattern back = loopPattern(blank);
    EXPECT_EQ(positions(back, 0, 1.0f), (std::vector<int>{0, 9}));
    EXPECT_EQ(positions(back, 2, 1.0f), std::vector<int>{5});
    EXPECT_EQ(back.taps, 6);

    Loop none = gridLoop(16, 4);
    none.bars = 0;
    none.tracks = loop.tracks;
    EXPECT_EQ(loopPattern(none).taps, 0);
}

// A long stream of taps costs a bounded amount of work: only the newest
// kMaxTapInput entries are looked at, and a take keeps at most 512 of them.
TEST(Taps, AHundredThousandTapsOfAnything) {
    std::vector<Tap> taps;
    Rng r(12345);
    const double odd[] = {kNaN, kInf, -kInf, -1.0, -1e12, 1e12, 0.0, 3.5};
    for (int i = 0; i < 100000; ++i) {
        const int lane = static_cast<int>(r.next() % 7) - 2;
        taps.push_back(tap(lane, odd[r.next() % 8], odd[r.next() % 8]));
    }
    for (const double bpm : {120.0, kNaN}) {
        const std::vector<Tap> res = resolveTaps(taps, bpm, 16);
        EXPECT_LE(res.size(), 512u);
        for (const Tap& t : res) {
            EXPECT_TRUE(t.lane >= 0 && t.lane <= 2);
            EXPECT_TRUE(std::isfinite(t.beats));
            EXPECT_GE(t.beats, -0.125);
        }
        EXPECT_LE(tapPattern(res, 16).taps, 512);
    }
    const TapPattern raw = tapPattern(taps, 16);
    EXPECT_LE(raw.taps, kMaxTapInput);

    // Entries older than the newest kMaxTapInput do not count, even where
    // their host positions would place them last.
    std::vector<Tap> flood;
    for (int i = 0; i < 100000; ++i)
        flood.push_back(i < 100000 - kMaxTapInput ? tap(0, 30000.0 + 0.25 * i, i) : tap(2, 0.25 * i, i));
    const std::vector<Tap> kept = resolveTaps(flood, 120, 16);
    EXPECT_EQ(kept.size(), 129u);  // eight bars of sixteenths, and the tap exactly eight bars back
    for (const Tap& t : kept) EXPECT_EQ(t.lane, 2);
    const TapPattern fp = tapPattern(flood, 16);
    EXPECT_FALSE(fp.lanes[0]);
    EXPECT_EQ(fp.taps, kMaxTapInput);
}

class BuildFromTaps : public ::testing::Test {
protected:
    std::shared_ptr<Catalog> catalog = tbxtest::fullCatalog(tbxtest::rules3(), 2);
    Ctx ctx = tbxtest::ctxFor(tbxtest::rules3(), "tech_house", *catalog);
};

TEST_F(BuildFromTaps, RefusalsComeFirst) {
    TapPattern empty;
    Ctx none;
    const TapBuild a = buildFromTaps(none, nullptr, empty, 1, 120);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Tap a few hits first.");
    const Loop current = generate(ctx, 3, 0);
    EXPECT_EQ(buildFromTaps(ctx, &current, empty, 1, 0).error, "Tap a few hits first.");

    // A style on another grid names its own bar length.
    const Style* other = nullptr;
    for (const std::string& id : tbxtest::rules3().style_order)
        if (tbxtest::rules3().style(id)->steps_per_bar != 16) other = tbxtest::rules3().style(id);
    ASSERT_NE(other, nullptr);
    Ctx otherCtx = ctx;
    otherCtx.style = other;
    const TapBuild b = buildFromTaps(otherCtx, &current, every(16, 0, {0}), 1, 0);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error, "Your taps are in bars of 16 16ths, " + other->name + " in bars of " +
                           std::to_string(other->steps_per_bar) + ".");

    TapPattern thin = every(16, 0, {});
    thin.share[0][0] = 0.25f;
    thin.taps = 1;
    const TapBuild c = buildFromTaps(ctx, &current, thin, 1, 0);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "Tap each hit in at least half of the bars.");
    EXPECT_TRUE(c.tracks.empty());
}

TEST_F(BuildFromTaps, ANewLoopAroundTheTaps) {
    TapPattern p = every(16, 0, {0, 7, 10});
    p.share[2][2] = 1.0f;
    p.lanes[2] = true;
    const TapBuild b = buildFromTaps(ctx, nullptr, p, 41, 0);
    ASSERT_TRUE(b.ok) << b.error;

    Loop expected = generate(ctx, 41, 0);
    std::string missing;
    const std::vector<std::string> ids = applyTaps(expected, p, &missing, nullptr);
    for (const std::string& id : ids) expected.track(id)->length_steps = 0;
    EXPECT_EQ(b.tracks, ids);
    EXPECT_EQ(b.missing, missing);
    EXPECT_EQ(b.loop.toJson(-1), expected.toJson(-1));
    ASSERT_NE(b.loop.track(ids[0]), nullptr);
    EXPECT_EQ(stepsOf(b.loop.track(ids[0])->notes), (std::vector<int>{0, 7, 10, 16, 23, 26}));

    // A current loop of another style is no base to keep.
    Loop elsewhere = generate(tbxtest::ctxFor(tbxtest::rules3(), "afro_house", *catalog), 5, 0);
    EXPECT_EQ(buildFromTaps(ctx, &elsewhere, p, 41, 0).loop.toJson(-1), b.loop.toJson(-1));
}

TEST_F(BuildFromTaps, AVariationOfTheCurrentLoopKeepsItsLocks) {
    Loop current = generate(ctx, 9, 0);
    ASSERT_GE(current.tracks.size(), 2u);
    Track& keptSound = current.tracks.back();
    keptSound.lock_sample = true;
    const std::string keptId = keptSound.id, keptSample = keptSound.sample;
    const TapPattern p = every(16, 0, {0, 3, 8, 11});

    for (const float bpm : {0.0f, 131.0f}) {
        SCOPED_TRACE(bpm);
        const TapBuild b = buildFromTaps(ctx, &current, p, 77, bpm);
        ASSERT_TRUE(b.ok) << b.error;
        Loop tapped = current;
        const std::vector<std::string> ids = applyTaps(tapped, p, nullptr, nullptr);
        Loop expected = ops::regenerateAllUnlocked(ctx, tapped, 77);
        expected.bpm = bpm > 0 ? bpm : current.bpm;
        for (const std::string& id : ids) expected.track(id)->length_steps = 0;
        EXPECT_EQ(b.tracks, ids);
        EXPECT_EQ(b.loop.toJson(-1), expected.toJson(-1));

        const Track* kick = b.loop.track(ids[0]);
        ASSERT_NE(kick, nullptr);
        EXPECT_EQ(stepsOf(kick->notes), (std::vector<int>{0, 3, 8, 11, 16, 19, 24, 27}));
        EXPECT_TRUE(kick->lock_midi);
        EXPECT_EQ(kick->rhythm, "tap");
        ASSERT_NE(b.loop.track(keptId), nullptr);
        EXPECT_EQ(b.loop.track(keptId)->sample, keptSample);
        EXPECT_EQ(b.loop.bpm, bpm > 0 ? bpm : current.bpm);
        EXPECT_EQ(b.loop.seed, 77u);
    }
}

}  // namespace
}  // namespace tbx
