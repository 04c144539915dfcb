/*
 * Checks the gain curve that lowers a sound after a kick, first as a single value from duckAt,
 * then as a whole envelope from duckEnvelope. Kick times come either from small hand-made arrays
 * or from pumpLoop() by way of kickTimesSec, and the envelope is compared with duckAt at the same
 * times. The curve treats the loop as a cycle, so a kick near the end still acts at the start of
 * the next round. Missing kicks or unusable numbers must give a gain of 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/ducking.h"
#include "model/loop.h"

namespace tbx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DuckAt, AttackThenExponentialRecovery) {
    // Kicks at 0 and 1 s of a 2 s loop; release 0.12 s (a step at 125 BPM).
    const double keys[] = {0.0, 1.0};
    const double rel = 0.12;
    struct Case {
        const char* name;
        double t;
        int depth;
        double want;
    };
    // At depth 100 the gain falls by 0.85 within 4 ms, which leaves 0.15; at depth 60 it falls by
    // 0.6 * 0.85 = 0.51 to 0.49. It then recovers as exp(-3 * s / (2.2 * release)), with s counted
    // from the bottom. For a release of 0.12 s the divisor is 0.264 s, and after that time
    // exp(-3), about 5 %, of the dip is left.
    const Case cases[] = {
        {"on the kick", 1.0, 100, 1.0},
        {"half way down the attack", 1.002, 100, 1 - 0.5 * 0.85},
        {"bottom at 100 %", 1.004, 100, 0.15},
        {"bottom at 60 %", 0.004, 60, 1 - 0.6 * 0.85},
        {"150 % ducks like 100 %", 0.004, 150, 0.15},
        {"5 % of the depth 2.2 releases on", 0.004 + 2.2 * rel, 100, 1 - 0.85 * std::exp(-3.0)},
        {"a second after the last kick", 1.9, 100, 1 - 0.85 * std::exp(-(0.9 - 0.004) * 3 / 0.264)},
        {"depth 0 is off", 0.004, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(duckAt(c.t, keys, 2, 2.0, 1.0, c.depth, rel), c.want, 1e-6);
    }
}

TEST(DuckAt, PreviousCycleAndDoubledKicks) {
    const double one[] = {0.5};
    // Two kicks at the same moment must not duck twice as deep. The times below lie before the
    // kick, on it, in the attack and in the recovery.
    const double twice[] = {0.5, 0.5};
    for (double t : {0.0, 0.3, 0.5, 0.502, 0.6, 1.9})
        EXPECT_EQ(duckAt(t, one, 1, 2.0, 1.0, 80, 0.1), duckAt(t, twice, 2, 2.0, 1.0, 80, 0.1)) << t;
    // 0.2 s into the loop the kick at 1.5 s of the previous cycle is 0.7 s
    // ago: the same gain as 0.7 s after the kick in this cycle.
    const double late[] = {1.5};
    EXPECT_NEAR(duckAt(0.2, late, 1, 2.0, 1.0, 80, 0.5), duckAt(2.2, late, 1, 2.0, 1.0, 80, 0.5), 1e-7);
    // Makes sure there is a dip to compare, since the checks around it would also pass if both
    // sides were 1. At 0.7 s the gain is about 0.898.
    EXPECT_LT(duckAt(0.2, late, 1, 2.0, 1.0, 80, 0.5), 0.9f);
    EXPECT_NEAR(duckAt(0.2, late, 1, 2.0, 1.0, 80, 0.5), duckAt(1.2, one, 1, 2.0, 1.0, 80, 0.5), 1e-7);
}

TEST(DuckAt, BeatsAndSecondsGiveTheSameCurve) {
    // 120 BPM: keys in beats with 0.5 s per beat.
    const double sec[] = {0.0, 0.75};
    // The argument after the loop length is the number of seconds per unit of time. The release
    // stays in seconds in both calls, so it is 0.125 on either side.
    const double beats[] = {0.0, 1.5};
    for (double t = 0; t < 2.0; t += 0.0137)
        EXPECT_NEAR(duckAt(t, sec, 2, 2.0, 1.0, 70, 0.125), duckAt(t * 2, beats, 2, 4.0, 0.5, 70, 0.125), 1e-6) << t;
}

TEST(DuckAt, UnityOrFiniteOnDegenerateInput) {
    const double keys[] = {0.0, 1.0};
    EXPECT_EQ(duckAt(0.01, keys, 0, 2.0, 1.0, 100, 0.1), 1.0f);
    EXPECT_EQ(duckAt(0.01, keys, 2, 0.0, 1.0, 100, 0.1), 1.0f);
    EXPECT_EQ(duckAt(0.01, keys, 2, 2.0, 0.0, 100, 0.1), 1.0f);
    EXPECT_EQ(duckAt(0.01, keys, 2, 2.0, 1.0, -5, 0.1), 1.0f);
    EXPECT_EQ(duckAt(kNaN, keys, 2, 2.0, 1.0, 100, 0.1), 1.0f);
    EXPECT_EQ(duckAt(0.01, keys, 2, kNaN, 1.0, 100, 0.1), 1.0f);
    for (double rel : {0.0, -1.0, kNaN, 1e300, 1e-300}) {
        const float g = duckAt(0.05, keys, 2, 2.0, 1.0, 100, rel);
        // Comparisons with NaN are false, so this range check also fails if the gain is not a
        // number.
        EXPECT_TRUE(g >= 0.15f && g <= 1.0f) << rel;
    }
    // A release far below a step takes the 0.03 s floor.
    EXPECT_EQ(duckAt(0.05, keys, 2, 2.0, 1.0, 100, 0.001), duckAt(0.05, keys, 2, 2.0, 1.0, 100, 0.03 / 2.2));
}

// Eight kicks on steps 0 to 28 plus one on step 30, nudged by 30 ms. The last of the eight is at
// 28 * 0.12 = 3.36 s and the nudged one at 3.6 + 0.03 = 3.63 s, still inside the loop.
Loop pumpLoop() {
    Loop l;
    l.bpm = 125;  // a step is 0.12 s, the loop 3.84 s
    l.bars = 2;
    l.steps_per_bar = 16;
    l.sidechain = 100;
    Track kick;
    kick.id = "kick";
    kick.role = Role::Kick;
    for (int s = 0; s < 32; s += 4) kick.notes.push_back(plainHit(s, 100));
    l.tracks.push_back(kick);
    Track late = kick;  // a second kick part, nudged: it sorts among the first
    late.id = "kick2";
    late.notes = {plainHit(30, 100)};
    late.notes[0].nudge_ms = 30;
    l.tracks.push_back(late);
    return l;
}

TEST(KickTimes, SortedAcrossPartsWithoutMutedOnes) {
    Loop l = pumpLoop();
    const std::vector<double> t = kickTimesSec(l);
    ASSERT_EQ(t.size(), 9u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_NEAR(t.back(), 30 * 0.12 + 0.03, 1e-9);
    l.tracks[1].mute = true;
    EXPECT_EQ(kickTimesSec(l).size(), 8u);
    l.tracks[1].solo = true;  // solo is not considered
    l.tracks[0].solo = false;
    // If solo counted, the eight kicks of the part without it would drop out here.
    EXPECT_EQ(kickTimesSec(l).size(), 8u);
}

TEST(DuckEnvelope, MatchesTheCurveAtEveryRate) {
    const Loop l = pumpLoop();
    const std::vector<double> keys = kickTimesSec(l);
    for (int rate : {8000, 44100, 192000}) {
        SCOPED_TRACE(rate);
        const size_t frames = size_t(std::llround(3.84 * rate));
        const std::vector<float> env = duckEnvelope(l, rate, frames);
        ASSERT_EQ(env.size(), frames);
        float lo = 1;
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(env[i] >= 0.15f && env[i] <= 1.0f) << i;
            lo = std::min(lo, env[i]);
        }
        // The bottom 4 ms after a kick need not fall on a frame: at 44100 Hz it is at frame 176.4.
        // The lowest value may therefore lie slightly above 0.15.
        EXPECT_NEAR(lo, 0.15f, 1e-3);
        // A kick sits at time 0, and its attack starts from full gain.
        EXPECT_EQ(env[0], 1.0f);
        // The stride shares no factor with the kick spacing, so the samples land at varying places
        // on the curve. Equality is exact, which ties the envelope to the same arithmetic as
        // duckAt; the release is one step, 0.12 s.
        for (size_t i = 1; i < frames; i += 1013)
            ASSERT_EQ(env[i], duckAt(double(i) / rate, keys.data(), keys.size(), 3.84, 1.0, 100, 0.12)) << i;
    }
}

TEST(DuckEnvelope, UnityWhenThePumpIsOff) {
    struct Case {
        const char* name;
        void (*change)(Loop&);
        int rate;
    };
    const Case cases[] = {
        {"sidechain 0", [](Loop& l) { l.sidechain = 0; }, 48000},
        {"every kick muted", [](Loop& l) { l.tracks[0].mute = l.tracks[1].mute = true; }, 48000},
        {"no kick part", [](Loop& l) { l.tracks.clear(); }, 48000},
        {"no rate", [](Loop&) {}, 0},
        {"no bars", [](Loop& l) { l.bars = 0; }, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = pumpLoop();
        c.change(l);
        // The envelope keeps the requested length even without a rate or bars. At 48 kHz, 4000
        // frames reach past the bottom of the kick at 0, which would be frame 192, so a pump left
        // running would show.
        const std::vector<float> env = duckEnvelope(l, c.rate, 4000);
        ASSERT_EQ(env.size(), 4000u);
        for (float g : env) ASSERT_EQ(g, 1.0f);
    }
}

}  // namespace
}  // namespace tbx
