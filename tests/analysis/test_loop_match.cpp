// Listening to a dropped loop: the refusals, the tempo folded into the
// caller's range, the hint in the file name, the bars (also before a tail),
// the swing of the off-beat sixteenths, the density and the groove. Small
// loops are synthesised here where one sound shows the point; the loop
// maker's drum loops (kick, snare, hats, tails, reverb) where the mix matters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/loop_match.h"
#include "demolib/elsewhere.h"
#include "demolib/loopmaker.h"
#include "library/sample.h"

namespace tbx {
namespace {

constexpr int kRate = 44100;

Sample silence(double seconds, int rate = kRate) {
    Sample s;
    s.rate = rate;
    s.left.assign(size_t(seconds * rate + 0.5), 0.0f);
    s.right = s.left;
    return s;
}

// A short low thump: one clear onset and nothing after it.
void thump(Sample& s, double at, double gain = 0.8) {
    const size_t start = size_t(at * s.rate + 0.5);
    for (size_t i = 0; i < size_t(0.12 * s.rate) && start + i < s.left.size(); ++i) {
        const double t = double(i) / s.rate;
        const float v = float(gain * std::sin(2 * M_PI * 100.0 * t) * std::exp(-t / 0.02));
        s.left[start + i] += v;
        s.right[start + i] += v;
    }
}

// A noisy tick, as a closed hat.
void tick(Sample& s, double at, double gain, uint64_t seed) {
    const size_t start = size_t(at * s.rate + 0.5);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size_t(0.04 * s.rate) && start + i < s.left.size(); ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = double(x >> 11) * 0x1p-53 * 2 - 1;
        const float v = float(gain * noise * std::exp(-double(i) / s.rate / 0.008));
        s.left[start + i] += v;
        s.right[start + i] += v;
    }
}

// A kick on every beat, nothing else.
Sample kicks(double bpm, int beats) {
    const double beat = 60.0 / bpm;
    Sample s = silence(beat * beats);
    for (int b = 0; b < beats; ++b) thump(s, b * beat);
    return s;
}

Sample tone(double hz, double seconds) {
    Sample s = silence(seconds);
    for (size_t i = 0; i < s.left.size(); ++i)
        s.left[i] = s.right[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / kRate));
    return s;
}

Sample made(const tbxdemo::LoopSpec& spec) {
    Sample s;
    tbxdemo::LoopTruth truth;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    s.rate = spec.rate;
    return s;
}

tbxdemo::LoopSpec spec(tbxdemo::LoopPattern pattern, double bpm, int bars, double swing = 0.5) {
    tbxdemo::LoopSpec s;
    s.pattern = pattern;
    s.bpm = bpm;
    s.bars = bars;
    s.swing = swing;
    s.seed = 5;
    return s;
}

void expectUnmeasured(const LoopMatch& m) {
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.bpm, 0.0f);
    EXPECT_EQ(m.swing, 0.5f);
    EXPECT_EQ(m.density, 50);
    EXPECT_EQ(m.bars, 0);
    EXPECT_TRUE(m.grooveMs.empty());
    EXPECT_TRUE(m.grooveVel.empty());
}

const char* const kNoHits = "No clear hits found in this file";

TEST(LoopMatch, RefusesWhatCannotBeALoop) {
    struct Case {
        const char* what;
        std::function<Sample()> make;
        const char* text;
    };
    const Case cases[] = {
        {"0.9 s of kicks", [] { return kicks(133.33, 2); }, "Too short for a loop (under a second)"},
        {"121 s", [] { return kicks(120, 242); }, "Too long: drop a loop of up to two minutes"},
        {"no rate: 0.9 s at 44.1 kHz",
         [] {
             Sample s = kicks(133.33, 2);
             s.rate = 0;
             return s;
         },
         "Too short for a loop (under a second)"},
        {"two seconds of 200 samples", [] { return silence(2.0, 100); }, kNoHits},
        {"silence", [] { return silence(8.0); }, kNoHits},
        {"white noise",
         [] {
             Sample s = silence(8.0);
             uint64_t x = 7;
             for (float& v : s.left) {
                 x = x * 6364136223846793005ull + 1442695040888963407ull;
                 v = float((double(x >> 11) * 0x1p-53 * 2 - 1) * 0.3);
             }
             s.right = s.left;
             return s;
         },
         kNoHits},
        // A steady tone's envelope ripples from block to block; no hit in it.
        {"a 30 Hz tone", [] { return tone(30, 8.0); }, kNoHits},
        {"a 55 Hz tone", [] { return tone(55, 8.0); }, kNoHits},
        {"a 440 Hz tone", [] { return tone(440, 8.0); }, kNoHits},
        {"a 3 kHz tone", [] { return tone(3000, 8.0); }, kNoHits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopMatch m = matchLoop(c.make(), 60, 200, "");
        EXPECT_EQ(m.text, c.text);
        expectUnmeasured(m);
    }
}

TEST(LoopMatch, HitsOverASustainedToneAreHeard) {
    // The tone refusal is about hits, not about sound that goes on: a bass
    // note held under the kicks leaves the tempo as it was.
    Sample s = kicks(120, 16);
    const Sample bass = tone(55, 8.0);
    for (size_t i = 0; i < s.left.size(); ++i) {
        s.left[i] += 0.5f * bass.left[i];
        s.right[i] += 0.5f * bass.right[i];
    }
    const LoopMatch m = matchLoop(s, 118, 130, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.bpm, 120.0f);
    EXPECT_EQ(m.bars, 4);
}

TEST(LoopMatch, HatsOverAToneLouderThanThemAreHeard) {
    // A synth kick held through the beat buries the hats in the full
    // envelope (they lift it by a few percent), yet they strike clearly in
    // the treble: the loop is measured, not refused as a tone. The tone
    // alone is still refused (above).
    Sample s = tone(55, 8.0);
    for (int e = 0; e < 32; ++e) tick(s, e * 0.25, 0.12, uint64_t(e));
    const LoopMatch m = matchLoop(s, 100, 140, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.bpm, 120.0f);
    EXPECT_EQ(m.bars, 4);
}

TEST(LoopMatch, EightSecondsOfFourOnTheFloor) {
    const LoopMatch m = matchLoop(kicks(120, 16), 118, 130, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.bpm, 120.0f);
    EXPECT_EQ(m.bars, 4);
    EXPECT_EQ(m.swing, 0.5f);
    EXPECT_EQ(m.text, "120.0 BPM, 4 bars, straight, sparse");
    // Only the beats hold onsets: no timing to move, the beat the loudest.
    ASSERT_EQ(m.grooveMs.size(), 16u);
    ASSERT_EQ(m.grooveVel.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.grooveMs[i], 0.0f) << i;
        EXPECT_GE(m.grooveVel[i], 0.7f) << i;
        EXPECT_LE(m.grooveVel[i], 1.05f) << i;
        if (i % 4 == 0) {
            EXPECT_FLOAT_EQ(m.grooveVel[i], 1.05f) << i;
        }
    }
}

TEST(LoopMatch, TheTempoIsFoldedIntoTheRangeOrClampedThere) {
    // Sixteen kicks at 75 BPM: the 75 BPM reading wins wherever it lands.
    const Sample s = kicks(75, 16);
    struct Case {
        float lo, hi;
        float bpm;
    };
    const Case cases[] = {
        {60, 200, 75.0f},
        {110, 160, 150.0f},   // doubled into the range
        {110, 140, 110.0f},   // doubled to 150, halved back to 75, clamped
        {100, 140, 100.0f},
        {30, 70, 40.0f},      // the range starts at 40 at the lowest; 37.5 is clamped up
        {75.4f, 100, 75.0f},  // within half a BPM of the range: kept
        {76, 100, 76.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        const LoopMatch m = matchLoop(s, c.lo, c.hi, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_EQ(m.bpm, c.bpm);
        char head[32];
        std::snprintf(head, sizeof head, "%.1f BPM", double(c.bpm));
        EXPECT_EQ(m.text.rfind(head, 0), 0u) << m.text;
    }
}

TEST(LoopMatch, AReadingClampedToTheRangeGivesWayToItsThird) {
    // A kick every beat and hats in triplets of half notes (three to two
    // beats), as a trap's rolls: the comb's best reading is a third off the
    // beat (3/4 of the tempo), which folds out of a trap's range and would be
    // clamped to its edge. The beat, within the range, is the loop's tempo.
    // Where the beat is too faint to explain the loop, the clamp stands.
    const double bpm = 141.0, beat = 60.0 / bpm;
    struct Case {
        double kickGain;
        float bpm;
    };
    const Case cases[] = {
        {0.8, 141.0f},
        {0.02, 130.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kick gain " << c.kickGain);
        Sample s = silence(beat * 16);
        for (int b = 0; b < 16; ++b) thump(s, b * beat, c.kickGain);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 3; ++k) tick(s, (2 * r + 2.0 * k / 3.0) * beat, 0.5, uint64_t(3 * r + k));
        const LoopMatch m = matchLoop(s, 130, 150, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.01 * c.bpm);
    }
}

TEST(LoopMatch, AReadingFarOutOfTheRangeGivesWayToTheBestWithinIt) {
    // A kick on every beat and a loud hit every five sixteenths: the comb's
    // best reading is the hits' span, no third of the beat, whose octaves
    // all lie far out of the range. The beat, within the range, is the
    // loop's tempo. A loop played just past an edge is clamped to the edge
    // its reading passes, not to the one its fold falls below.
    const double bpm = 130.0, beat = 60.0 / bpm;
    Sample odd = silence(beat * 20);
    for (int b = 0; b < 20; ++b) thump(odd, b * beat, 0.4);
    for (int k = 0; k < 16; ++k) tick(odd, k * 1.25 * beat, 0.9, uint64_t(k));
    struct Case {
        const char* what;
        Sample sample;
        float lo, hi;
        float bpm;
    };
    const Case cases[] = {
        {"hits every five sixteenths at 130", odd, 126, 138, 130.0f},
        {"kicks at 127 under 118..126", kicks(127, 16), 118, 126, 126.0f},
        {"kicks at 153 under 140..150", kicks(153, 16), 140, 150, 150.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopMatch m = matchLoop(c.sample, c.lo, c.hi, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.01 * c.bpm);
    }
}

TEST(LoopMatch, AReadingStillOutOfTheRangeGivesWayToWholeBarsWithinIt) {
    // Faint kicks on the beat at 130 under a loud hit every seven
    // sixteenths: the comb's best reading is the hits' span, which folds far
    // out of the range and explains the loop much better than the beat. A
    // file of four bars at 130 is read at 130; one a beat longer holds no
    // whole bars within the range and keeps the clamp.
    const double bpm = 130.0, beat = 60.0 / bpm;
    auto figure = [&](int beats) {
        Sample s = silence(beat * beats);
        for (int b = 0; b < beats; ++b) thump(s, b * beat, 0.01);
        for (int k = 0; 7 * k < 4 * beats; ++k) tick(s, k * 1.75 * beat, 0.9, uint64_t(k));
        return s;
    };
    struct Case {
        int beats;
        float bpm;
    };
    const Case cases[] = {
        {16, 130.0f},
        {17, 126.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats");
        const LoopMatch m = matchLoop(figure(c.beats), 126, 138, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.01 * c.bpm);
    }
}

TEST(LoopMatch, ALoopThatRushesWithinItsBarsIsReadAtItsWholeBars) {
    // Two bars at 120, the kicks on time, the hats rushing: each bar's
    // eighths of hats come 4 % early, the next bar's one on time. The comb's
    // peak follows the hats to 125, at which the file holds no whole bars; a
    // loop that plays on to its end is cut to whole bars, so it is read at
    // 120, with or without a style's range.
    const double bpm = 120.0, beat = 60.0 / bpm, rushed = 0.96 * beat;
    Sample s = silence(8 * beat);
    for (int bar = 0; bar < 2; ++bar)
        for (int e = 0; e < 8; ++e) {
            if (e % 2 == 0) thump(s, bar * 4 * beat + e * beat / 2, 0.8);
            tick(s, bar * 4 * beat + e * rushed / 2, 0.25, uint64_t(8 * bar + e));
        }
    struct Case {
        const char* what;
        float lo, hi;
    };
    const Case cases[] = {
        {"a style's range", 100, 140},
        {"no style", 60, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopMatch m = matchLoop(s, c.lo, c.hi, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_EQ(m.bpm, 120.0f);
        EXPECT_EQ(m.bars, 2);
    }
}

TEST(LoopMatch, ATempoWrittenInTheNameTipsTheBalance) {
    // Over the wide range a kick on every beat at 120 reads as 60: half the
    // tempo explains every kick too. A name that says 120 settles it; one
    // that says 121 lifts only the candidates strictly within 1 BPM of it.
    const Sample s = kicks(120, 16);
    const LoopMatch plain = matchLoop(s, 60, 200, "");
    ASSERT_TRUE(plain.ok) << plain.text;
    EXPECT_EQ(plain.bpm, 60.0f);
    struct Case {
        const char* name;
        float bpm;
    };
    const Case cases[] = {
        {"kick loop.wav", 60.0f},
        {"kick_120bpm.wav", 120.0f},
        {"Kick 120 BPM.aif", 120.0f},
        {"kick_121_bpm.wav", 60.0f},
        {"kick_bpm.wav", 60.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopMatch m = matchLoop(s, 60, 200, c.name);
        EXPECT_EQ(m.bpm, c.bpm);
        if (c.bpm == plain.bpm) {
            EXPECT_EQ(m.text, plain.text);
            EXPECT_EQ(m.grooveMs, plain.grooveMs);
            EXPECT_EQ(m.grooveVel, plain.grooveVel);
        }
    }
}

TEST(LoopMatch, WithoutAStyleTheOctaveIsTheLoopsOwn) {
    // Over 60..200 two readings an octave apart both fit; each loop must
    // read at the tempo it was made at. Fast loops lose to half their tempo
    // when only the periodicity decides; slow ones with sixteenth hats,
    // straight or swung, must not be doubled (a 70 BPM hip-hop loop, kick
    // and snare on two and four, stays at 70). The half-time loop's truth is
    // the producer's tempo: kick on one and snare on three of 140.
    using P = tbxdemo::LoopPattern;
    struct Case {
        P pattern;
        double bpm;
        int bars;
        double swing;
    };
    const Case cases[] = {
        {P::fourFloor, 128, 4, 0.5},  {P::fourFloor, 64, 2, 0.5},  {P::busy, 70, 2, 0.5},
        {P::busy, 96, 2, 0.62},       {P::busy, 176, 4, 0.5},      {P::halfTime, 140, 2, 0.5},
        {P::halfTime, 84, 2, 0.58},   {P::breakbeat, 174, 4, 0.56}, {P::sparse, 150, 4, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " " << c.bpm << " swing " << c.swing);
        const LoopMatch m = matchLoop(made(spec(c.pattern, c.bpm, c.bars, c.swing)), 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.02 * c.bpm);
        EXPECT_EQ(m.bars, c.bars);
    }
}

TEST(LoopMatch, AOneBarLoopIsNotReadAsHalfABar) {
    // A kick on every beat at 120 reads as 60 over 60..200 (see the name
    // hint above), unless the file would then hold half a bar: four beats
    // are one bar at 120. Eight beats are a whole bar at 60 as well as two
    // at 120; their length settles nothing and the slower reading stays.
    struct Case {
        int beats;
        float bpm;
        int32_t bars;
    };
    const Case cases[] = {
        {4, 120.0f, 1},
        {8, 60.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats");
        const LoopMatch m = matchLoop(kicks(120, c.beats), 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_EQ(m.bpm, c.bpm);
        EXPECT_EQ(m.bars, c.bars);
    }
}

// A loop of a synthesised kit of its own, matched over 60..200.
struct OtherKitLoop {
    tbxdemo::LoopPattern pattern;
    double bpm;
    int bars;
    double swing;
    int kit;
    double tailSec = 0.0;  // a ring-out after the bars, the file no longer cyclic
};

// Each loop is read at its tempo (within 2 %) and bars.
void expectReadAtTheirTempo(const std::vector<OtherKitLoop>& cases) {
    for (const OtherKitLoop& c : cases) {
        SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " " << c.bpm << " synth-" << c.kit);
        tbxdemo::LoopSpec sp = spec(c.pattern, c.bpm, c.bars, c.swing);
        sp.cyclic = c.tailSec <= 0.0;
        sp.tailSec = c.tailSec;
        const tbxdemo::LoopSounds sounds = tbxdemo::kitSounds(tbxdemo::synthKit(c.kit), sp.rate, true, 9);
        Sample s;
        tbxdemo::LoopTruth truth;
        tbxdemo::renderLoop(sp, sounds, s.left, s.right, truth);
        s.rate = sp.rate;
        const LoopMatch m = matchLoop(s, 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.02 * c.bpm);
        EXPECT_EQ(m.bars, c.bars);
    }
}

TEST(LoopMatch, SlowSwungAndTwelveEightLoopsOfOtherKitsKeepTheirPulse) {
    // Sounds not ours: 808 kicks with long sine tails, noise snares, metallic
    // hats. Over 60..200 both octaves fit. A boom bap's or lo-fi's sixteenths
    // swung at the slow tempo are its feel, not a doubled tempo's eighths,
    // and a 12/8 shuffle or its hats on every triplet keep the dotted-quarter
    // pulse its truth is written in (four beats of three triplets a bar, the
    // snare on two and four): a producer calls it by that pulse.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::boomBap, 86, 2, 0.62, 1}, {P::boomBap, 92, 4, 0.58, 3}, {P::lofi, 74, 2, 0.66, 2},
        {P::lofi, 82, 2, 0.60, 4},    {P::shuffle, 64, 2, 0.5, 1},  {P::shuffle, 78, 2, 0.5, 2},
        {P::shuffle, 88, 4, 0.5, 3},
    });
}

TEST(LoopMatch, AOneBarLoopPlayedToItsEndIsReadInWholeBars) {
    // Sounds not ours, over 60..200, one bar each, cyclic. The comb favours
    // a reading the syncopation or the few hits suggest (114 read at 91.5,
    // 106 at 94), which fits no whole bar into a file whose hits go on to its
    // end; the bar's own tempo explains the loop well enough.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::funk, 114, 1, 0.5, 8},
        {P::boomBap, 106, 1, 0.5, 6},
        {P::trap, 114, 1, 0.5, 2},
        {P::sparse, 95, 1, 0.5, 4},
    });
}

TEST(LoopMatch, ABoomBapAboveNinetyIsNotDoubledPastDrumTempi) {
    // Sounds not ours, over 60..200. At 94 a boom bap's swung sixteenths and
    // ghost notes on these kits stray between the sixteenths of its eighths,
    // which is also how a loop at twice the tempo read at half looks; but
    // twice 94 is past the tempi drum loops are played at.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::boomBap, 94, 2, 0.6, 1},
        {P::boomBap, 94, 2, 0.6, 5},
        {P::boomBap, 94, 2, 0.6, 8},
    });
}

TEST(LoopMatch, FastLoopsOfOtherKitsReadAtTheirTempo) {
    // Sounds not ours again, over 60..200. Read at half its tempo a fast
    // loop's straight eighth hats are sixteenths, and a garage hat swung
    // near two thirds lands on a third of the slower eighth, which a 12/8
    // shuffle also strikes; neither may halve the loop. Rock's and house's
    // kick and snare land on the slower reading's half-beats.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::ukGarage, 130, 2, 0.64, 2}, {P::ukGarage, 134, 2, 0.5, 6}, {P::ukGarage, 130, 2, 0.5, 3},
        {P::rock, 124, 2, 0.5, 3},      {P::rock, 136, 1, 0.5, 4},     {P::house, 134, 1, 0.5, 2},
        {P::drumAndBass, 172, 2, 0.5, 3},
    });
}

TEST(LoopMatch, StraightSixteenthsBelowSeventyAreTheFasterEighths) {
    // Sounds not ours, over 60..200. Read at half, these rock loops' eighth
    // hats are straight sixteenths with nothing swung, and their kicks
    // outweigh the backbeat on the slower reading's half-beats: a loop below
    // 70 swings, shuffles or leaves out its sixteenths. Our own slow
    // four-on-the-floor with sixteenth hats keeps its 64 (see above): its
    // clap repeats at two beats, not at every beat as a halved backbeat does.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::rock, 130, 2, 0.5, 1},
        {P::rock, 134, 4, 0.5, 3},
        {P::rock, 130, 4, 0.5, 8},
    });
}

TEST(LoopMatch, AFastLoopWhoseFasterReadingExplainsItNearlyAsWellIsNotHalved) {
    // Sounds not ours, over 60..200. Read at half, these loops' hats look
    // swung or their sixteenths sparse, which a slow loop's feel would keep;
    // but the faster reading explains them nearly as well as the slower one.
    // A 12/8 shuffle at its pulse below 70 leaves every other beat of the
    // faster reading empty and keeps its pulse.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::trap, 134, 2, 0.5, 7},     {P::jazzRide, 128, 2, 0.5, 5}, {P::house, 134, 2, 0.5, 2},
        {P::rock, 122, 2, 0.5, 7},     {P::rock, 138, 2, 0.5, 1},     {P::shuffle, 62, 2, 0.5, 7},
        {P::shuffle, 66, 2, 0.5, 5},   {P::shuffle, 68, 4, 0.5, 3},
    });
}

TEST(LoopMatch, ADrumAndBassTailIsNotReadAsTwoAndAHalfBeats) {
    // Sounds not ours, over 60..200, each loop followed by its ring-out. A
    // two-step's second kick falls two and a half beats after the first, and
    // with no wrap-around to contradict it that span can win as the beat (170
    // read at 68); its eighths then fall between the slower reading's
    // sixteenths.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::drumAndBass, 170, 2, 0.5, 3, 0.7},
        {P::drumAndBass, 170, 2, 0.5, 3, 1.3},
        {P::drumAndBass, 170, 2, 0.5, 4, 1.3},
        {P::drumAndBass, 170, 2, 0.5, 2, 1.3},
    });
}

// A snare: a noise burst over a short 190 Hz body, louder in the middle
// than a hat and higher than a kick.
void snare(Sample& s, double at, double gain, uint64_t seed) {
    const size_t start = size_t(at * s.rate + 0.5);
    uint64_t x = seed * 0xD1B54A32D192ED03ull + 7;
    double low = 0.0;
    for (size_t i = 0; i < size_t(0.15 * s.rate) && start + i < s.left.size(); ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const double t = double(i) / s.rate;
        // Noise taken through a one-pole low pass: a snare's rattle, not a hat's hiss.
        low += 0.35 * ((double(x >> 11) * 0x1p-53 * 2 - 1) - low);
        const double body = 0.6 * std::sin(2 * M_PI * 190.0 * t) * std::exp(-t / 0.03);
        const float v = float(gain * (body + 1.2 * low * std::exp(-t / 0.05)));
        s.left[start + i] += v;
        s.right[start + i] += v;
    }
}

// A loop of sixteenth steps from the file's start: kicks, snares, hats.
struct Figure {
    double bpm;
    int bars;
    double swing;  // where the odd sixteenths fall within their eighth
    std::vector<int> kick, snare, hat;  // steps of a 16-step bar
    double tailSec = 0.0;               // silence after the bars
    double kickGain = 0.9;
};

Sample played(const Figure& f) {
    const double step = 60.0 / f.bpm / 4.0;
    Sample s = silence(step * 16 * f.bars + f.tailSec);
    auto at = [&](int bar, int st) {
        const double eighth = 2 * step;
        return (bar * 16 + st / 2 * 2) * step + (st % 2 == 1 ? f.swing * eighth : 0.0);
    };
    for (int b = 0; b < f.bars; ++b) {
        for (int st : f.kick) thump(s, at(b, st), f.kickGain);
        for (int st : f.snare) snare(s, at(b, st), 0.7, uint64_t(b * 16 + st));
        for (int st : f.hat) tick(s, at(b, st), st % 2 == 0 ? 0.25 : 0.15, uint64_t(b * 16 + st + 100));
    }
    return s;
}

// A figure played, named for the failure message.
struct PlayedFigure {
    const char* what;
    Figure figure;
};

// Over 60..200, each figure is read at its tempo (within 2 %) and bars.
void expectFiguresReadAsPlayed(const std::vector<PlayedFigure>& cases) {
    for (const PlayedFigure& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopMatch m = matchLoop(played(c.figure), 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.figure.bpm, 0.02 * c.figure.bpm);
        EXPECT_EQ(m.bars, c.figure.bars);
    }
}

TEST(LoopMatch, TheBackbeatTellsAFastLoopFromHalfItsTempo) {
    // Over 60..200 both octaves fit. Read at half its tempo a fast loop's
    // snare on two and four falls on the slower reading's half-beats,
    // between the kicks; a slow loop's snare on two and four falls on its
    // own beats. The same kick, snare and hats play both.
    const std::vector<int> eighths = {0, 2, 4, 6, 8, 10, 12, 14};
    expectFiguresReadAsPlayed({
        {"drum and bass two-step at 172", {172, 2, 0.5, {0, 10}, {4, 12}, eighths}},
        {"drum and bass two-step at 168, four bars", {168, 4, 0.5, {0, 10, 11}, {4, 12}, eighths}},
        {"rock at 126", {126, 2, 0.5, {0, 8, 10}, {4, 12}, eighths}},
        {"boom bap at 88", {88, 2, 0.6, {0, 7, 10}, {4, 12}, {0, 2, 3, 4, 6, 8, 10, 11, 12, 14}}},
        {"boom bap at 92, straight", {92, 2, 0.5, {0, 3, 10, 11}, {4, 12}, eighths}},
    });
}

TEST(LoopMatch, HalfBeatsThatOutweighTheStartAreTheFasterBeats) {
    // One bar and its ring-out, over 60..200: too short for the comb to
    // settle the octave. A loop starts on its one; when the slower
    // reading's half-beats counted from there strike far harder than its
    // beats (a soft kick on one and three, the snare on two and four), they
    // are the faster reading's beats. A slow loop's half-beats carry its hats.
    const std::vector<int> eighths = {0, 2, 4, 6, 8, 10, 12, 14};
    expectFiguresReadAsPlayed({
        {"a soft kick under the backbeat at 124", {124, 1, 0.5, {0, 8}, {4, 12}, {}, 1.2, 0.15}},
        {"a slow loop's hats between its kicks and snares at 88", {88, 1, 0.5, {0, 8}, {4, 12}, eighths, 1.2}},
    });
}

TEST(LoopMatch, AFaintClickBetweenTheSixteenthsDoesNotDoubleASlowLoop) {
    // A slow swung loop whose hats keep to the eighths, a kick on a swung
    // sixteenth, and a faint click a bar (a vinyl crackle) between the
    // sixteenths: the click is a stray, not the faster reading's sixteenths.
    // Over 60..200 both octaves fit.
    struct Case {
        double bpm;
        int bars;
        double clickAt;  // within its eighth
    };
    const Case cases[] = {
        {72, 2, 0.3}, {78, 1, 0.8}, {82, 2, 0.3}, {82, 4, 0.8}, {86, 4, 0.3}, {90, 2, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.bars << " bars, click " << c.clickAt);
        Figure f{c.bpm, c.bars, 0.62, {0, 7, 10}, {4, 12}, {0, 2, 4, 6, 8, 10, 12, 14}};
        Sample s = played(f);
        const double eighth = 30.0 / c.bpm;
        for (int bar = 0; bar < c.bars; ++bar) tick(s, (bar * 8 + 3 + c.clickAt) * eighth, 0.03, uint64_t(900 + bar));
        const LoopMatch m = matchLoop(s, 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.02 * c.bpm);
        EXPECT_EQ(m.bars, c.bars);
    }
}

TEST(LoopMatch, AJazzRideReadAtHalfItsTempoIsDoubled) {
    // Sounds not ours, over 60..200. Read at half its tempo a jazz ride's
    // skip notes land on two thirds of the slower eighth, like a boom bap's
    // swung sixteenths; but its hat foot on two and four, a sound between
    // the feathered kick and the ride, falls on the slower reading's
    // half-beats as a backbeat does.
    using P = tbxdemo::LoopPattern;
    expectReadAtTheirTempo({
        {P::jazzRide, 150, 2, 0.5, 5},
        {P::jazzRide, 166, 2, 0.5, 7},
    });
}

// A jazz ride of plain sounds: the ride on every beat, its skip note two
// thirds into two and four, the hat foot on two and four with it, a
// feathered kick on every beat.
Sample spangALang(double bpm, int bars) {
    const double beat = 60.0 / bpm;
    Sample s = silence(beat * 4 * bars);
    for (int b = 0; b < 4 * bars; ++b) {
        const double at = b * beat;
        thump(s, at, 0.2);
        tick(s, at, 0.25, uint64_t(b));
        if (b % 2 == 1) {
            tick(s, at, 0.12, uint64_t(500 + b));
            tick(s, at + beat * 2.0 / 3.0, 0.15, uint64_t(1000 + b));
        }
    }
    return s;
}

TEST(LoopMatch, AJazzRidesSkipNotesOnOneSideOfTheSlowBeatAreTheFasterTempo) {
    // Over 60..200. Read at half its tempo the ride fills every eighth and
    // its skip notes land two thirds into the eighths after the slower
    // beat's half-beats only: no slow loop's swung hats keep to one side.
    for (const double bpm : {128.0, 140.0, 160.0, 174.0}) {
        for (const int bars : {2, 4}) {
            SCOPED_TRACE(testing::Message() << bpm << " BPM, " << bars << " bars");
            const LoopMatch m = matchLoop(spangALang(bpm, bars), 60, 200, "");
            ASSERT_TRUE(m.ok) << m.text;
            EXPECT_NEAR(m.bpm, bpm, 0.02 * bpm);
            EXPECT_EQ(m.bars, bars);
        }
    }
    // Swung as hard, with a hit on every eighth, but its swung hats on both
    // sides of the beat: a slow loop, kept at its tempo.
    const std::vector<int> swungHats = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    expectFiguresReadAsPlayed({
        {"boom bap at 84 swung 0.67", {84, 2, 0.67, {0, 10}, {4, 12}, swungHats}},
        {"lo-fi at 74 swung 0.67", {74, 4, 0.67, {0, 7, 10}, {4, 12}, swungHats}},
    });
}

TEST(LoopMatch, AOneBarLoopPlayedAheadOfItsBarKeepsTheBarsTempo) {
    // One bar of kick, snare and eighth hats, each hit played early by a
    // share of its place in the bar (the rushing drummer's last eighth some
    // 50 ms ahead), the file still one whole bar long. Over 60..200 the hits
    // alone point to a beat a few percent faster; the file's length is the
    // bar's.
    struct Case {
        double bpm;
        double ahead;  // the share of its place each hit is played early
    };
    const Case cases[] = {{100, 0.02}, {124, 0.03}, {149, 0.025}, {132, 0.035}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.ahead << " ahead");
        const double beat = 60.0 / c.bpm;
        Sample s = silence(4 * beat);
        for (int e = 0; e < 8; ++e) {
            const double at = e * beat / 2.0 * (1.0 - c.ahead);
            tick(s, at, 0.2, uint64_t(e));
            if (e == 0 || e == 4) thump(s, at);
            if (e == 2 || e == 6) snare(s, at, 0.7, uint64_t(e));
        }
        const LoopMatch m = matchLoop(s, 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.06);
        EXPECT_EQ(m.bars, 1);
    }
}

// A 12/8 shuffle of plain sounds at its dotted-quarter pulse: a hat on
// every triplet eighth, the kick on one and three, the snare on two and
// four.
Sample twelveEight(double bpm, int bars, double tailSec = 0.0) {
    const double beat = 60.0 / bpm;
    Sample s = silence(beat * 4 * bars + tailSec);
    for (int b = 0; b < 4 * bars; ++b) {
        const double at = b * beat;
        for (int third = 0; third < 3; ++third) tick(s, at + beat * third / 3.0, third == 0 ? 0.25 : 0.15, uint64_t(3 * b + third));
        if (b % 2 == 0)
            thump(s, at);
        else
            snare(s, at, 0.7, uint64_t(b));
    }
    return s;
}

TEST(LoopMatch, AShuffleReadAtThreeQuartersOfItsPulseKeepsThePulse) {
    // Over 60..200. Read at three quarters of its pulse a shuffle's triplet
    // eighths are straight sixteenths and its backbeat strikes between the
    // slower beats, as a rock loop read at half does; doubled, it would read
    // at 3/2 of its pulse. At the pulse the comb explains it as well as at
    // the slower reading, and its hats fall on the beat's thirds.
    for (const double bpm : {80.0, 84.0, 90.0}) {
        for (const int bars : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << bpm << " BPM, " << bars << " bars");
            const LoopMatch m = matchLoop(twelveEight(bpm, bars), 60, 200, "");
            ASSERT_TRUE(m.ok) << m.text;
            EXPECT_NEAR(m.bpm, bpm, 0.02 * bpm);
            EXPECT_EQ(m.bars, bars);
        }
    }
}

TEST(LoopMatch, AFourBarShuffleWithItsRingOutIsNotReadAsSixBars) {
    // Over 60..200, four bars and a ring-out. The comb hears the triplet
    // eighths as straight sixteenths of a beat at 3/2 of the pulse, where
    // the file holds six whole bars; a loop is cut to one, two, four or
    // eight, and two thirds of that reading hold the loop's four.
    struct Case {
        double bpm;
        double tailSec;
    };
    for (const Case c : {Case{62, 1.0}, Case{66, 2.0}, Case{72, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, a ring-out of " << c.tailSec << " s");
        const LoopMatch m = matchLoop(twelveEight(c.bpm, 4, c.tailSec), 60, 200, "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.02 * c.bpm);
        EXPECT_EQ(m.bars, 4);
    }
}

TEST(LoopMatch, SwingOfTheOffBeatSixteenths) {
    using P = tbxdemo::LoopPattern;
    struct Case {
        P pattern;
        double bpm;
        double swing;
        const char* words;
    };
    const Case cases[] = {
        {P::fourFloor, 124, 0.6, "swing 60%"},
        {P::fourFloor, 96, 0.66, "swing 66%"},
        {P::fourFloor, 124, 0.5, "straight"},
        {P::busy, 124, 0.5, "straight"},
        {P::breakbeat, 124, 0.56, "swing 56%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " " << c.bpm << " swing " << c.swing);
        const Sample s = made(spec(c.pattern, c.bpm, 2, c.swing));
        const LoopMatch m = matchLoop(s, float(c.bpm - 10), float(c.bpm + 10), "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.05);
        EXPECT_FLOAT_EQ(m.swing, float(c.swing));
        EXPECT_NE(m.text.find(c.words), std::string::npos) << m.text;
    }
}

TEST(LoopMatch, SwungHatsAreHeardOverALongLowKick) {
    // House loops whose swung hats sit on the tail of a long low kick (and in
    // a room): block by block the kick's tail ripples as high as the quiet
    // hats rise, so the swing is read from the hats' own sound.
    struct Case {
        double bpm;
        double swing;
        double reverb;
        uint64_t seed;  // the kit: these seeds draw long kicks
    };
    const Case cases[] = {
        {124, 0.63, 0.28, 2},
        {132, 0.58, 0.0, 2},
        {140, 0.68, 0.28, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " swing " << c.swing << " seed " << c.seed);
        tbxdemo::LoopSpec s = spec(tbxdemo::LoopPattern::fourFloor, c.bpm, 4, c.swing);
        s.reverb = c.reverb;
        s.seed = c.seed;
        const LoopMatch m = matchLoop(made(s), float(c.bpm - 10), float(c.bpm + 10), "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.05);
        EXPECT_NEAR(m.swing, c.swing, 0.015);
    }
}

TEST(LoopMatch, DensityCountsHitsNotTheRippleOfAKicksTail) {
    // Onsets per beat: a kick on the one and three hats in two bars is
    // sparse, eighth hats around a kick and a snare medium, sixteenths busy,
    // whatever long kick the kit draws.
    using P = tbxdemo::LoopPattern;
    struct Case {
        P pattern;
        const char* word;
    };
    const Case cases[] = {{P::sparse, "sparse"}, {P::halfTime, "medium"}, {P::busy, "busy"}, {P::fourFloor, "busy"}};
    for (const Case& c : cases) {
        for (uint64_t seed : {2, 5}) {
            SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " seed " << seed);
            tbxdemo::LoopSpec s = spec(c.pattern, 128, 2);
            s.seed = seed;
            const LoopMatch m = matchLoop(made(s), 118, 138, "");
            ASSERT_TRUE(m.ok) << m.text;
            const std::string tail = std::string(", ") + c.word;
            EXPECT_EQ(m.text.substr(m.text.size() - tail.size()), tail) << m.text;
        }
    }
}

TEST(LoopMatch, ALoopWhoseOnlyKickIsOnTheOne) {
    // A one-bar loop: kick on the one, a hat on three and one after it. The
    // kick opens the file; heard going round, it is the loop's first onset.
    const Sample s = made(spec(tbxdemo::LoopPattern::sparse, 125.3, 1));
    const LoopMatch m = matchLoop(s, 115, 136, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_NEAR(m.bpm, 125.3, 0.02 * 125.3);
    EXPECT_EQ(m.bars, 1);
}

TEST(LoopMatch, BarsBeforeATailAndNoneWhenTheFilePlaysOn) {
    using P = tbxdemo::LoopPattern;
    struct Case {
        P pattern;
        double bpm;
        int bars;
        double tail;  // 0: cyclic
    };
    const Case cases[] = {
        {P::busy, 97.5, 4, 0.0},       {P::busy, 97.5, 4, 1.6},      {P::fourFloor, 128, 2, 0.4},
        {P::halfTime, 150, 1, 1.0},    {P::breakbeat, 84, 2, 1.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " " << c.bars << " bars, tail "
                                        << c.tail);
        tbxdemo::LoopSpec s = spec(c.pattern, c.bpm, c.bars);
        s.cyclic = c.tail == 0.0;
        s.tailSec = c.tail;
        s.reverb = 0.2;
        const LoopMatch m = matchLoop(made(s), float(c.bpm - 10), float(c.bpm + 10), "");
        ASSERT_TRUE(m.ok) << m.text;
        EXPECT_NEAR(m.bpm, c.bpm, 0.02 * c.bpm);
        EXPECT_EQ(m.bars, c.bars);
    }

    // Four bars and then the first half of the next: that half is no tail.
    Sample four = made(spec(P::busy, 97.5, 4));
    const size_t half = four.left.size() / 8;
    four.left.insert(four.left.end(), four.left.begin(), four.left.begin() + std::ptrdiff_t(half));
    four.right.insert(four.right.end(), four.right.begin(), four.right.begin() + std::ptrdiff_t(half));
    const LoopMatch m = matchLoop(four, 88, 108, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_NEAR(m.bpm, 97.5, 2);
    EXPECT_EQ(m.bars, 0);
}

TEST(LoopMatch, TheGrooveFollowsLaidBackOffBeats) {
    // 120 BPM, a kick on each beat, a tick on every sixteenth, the off-beat
    // eighths 10 ms late: too little to be swing, a groove of +10 ms there.
    Sample s = silence(8.0);
    for (int b = 0; b < 16; ++b) {
        thump(s, b * 0.5);
        for (int j = 0; j < 4; ++j) tick(s, b * 0.5 + j * 0.125 + (j == 2 ? 0.010 : 0.0), 0.25, uint64_t(b * 4 + j));
    }
    const LoopMatch m = matchLoop(s, 115, 125, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.bpm, 120.0f);
    EXPECT_EQ(m.swing, 0.5f);
    ASSERT_EQ(m.grooveMs.size(), 16u);
    ASSERT_EQ(m.grooveVel.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const float want = i % 4 == 2 ? 10.0f : 0.0f;
        EXPECT_NEAR(m.grooveMs[i], want, 3.0f);
        EXPECT_EQ(m.grooveMs[i], m.grooveMs[i % 4]);  // the same beat, four times over
        EXPECT_EQ(m.grooveVel[i], m.grooveVel[i % 4]);
        EXPECT_GE(m.grooveVel[i], 0.7f);
        EXPECT_LE(m.grooveVel[i], 1.05f);
    }
    EXPECT_EQ(m.grooveMs[0], 0.0f);
    EXPECT_FLOAT_EQ(m.grooveVel[0], 1.05f);  // the kicks
    EXPECT_LT(m.grooveVel[1], m.grooveVel[0]);
}

TEST(LoopMatch, NoGrooveWhenTheFileIsShorterThanABeat) {
    // At 40 BPM a beat lasts 1.5 s: a loop of 1.2 s has a tempo but no beat
    // to measure a groove over, and the caller keeps its own curves.
    Sample s = silence(1.2);
    thump(s, 0.0);
    thump(s, 0.6);
    const LoopMatch m = matchLoop(s, 40, 41, "");
    ASSERT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.bpm, 40.0f);
    EXPECT_TRUE(m.grooveMs.empty());
    EXPECT_TRUE(m.grooveVel.empty());
}

void expectSame(const LoopMatch& a, const LoopMatch& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.bpm, b.bpm);
    EXPECT_EQ(a.bars, b.bars);
    EXPECT_EQ(a.swing, b.swing);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.grooveMs, b.grooveMs);
    EXPECT_EQ(a.grooveVel, b.grooveVel);
}

TEST(LoopMatch, ChannelsAndSamplesThatAreNoNumbers) {
    const Sample stereo = made(spec(tbxdemo::LoopPattern::busy, 110, 2));
    ASSERT_TRUE(matchLoop(stereo, 100, 120, "").ok);

    // A right channel that stops half way: from there the left is heard alone.
    Sample shortRight = stereo;
    shortRight.right.resize(stereo.right.size() / 2);
    Sample spelled = stereo;
    for (size_t i = spelled.right.size() / 2; i < spelled.right.size(); ++i) spelled.right[i] = spelled.left[i];
    {
        SCOPED_TRACE("right channel cut short");
        expectSame(matchLoop(shortRight, 100, 120, ""), matchLoop(spelled, 100, 120, ""));
    }

    Sample mono = stereo;
    for (size_t i = 0; i < mono.left.size(); ++i) mono.left[i] = (stereo.left[i] + stereo.right[i]) * 0.5f;
    mono.right.clear();
    Sample monoBoth = mono;
    monoBoth.right = mono.left;
    {
        SCOPED_TRACE("no right channel");
        expectSame(matchLoop(mono, 100, 120, ""), matchLoop(monoBoth, 100, 120, ""));
    }

    // Values that are not numbers count as silence, not as a crash.
    Sample broken = stereo;
    Sample zeroed = stereo;
    for (size_t i = 1000; i < broken.left.size(); i += 7919) {
        broken.left[i] = std::numeric_limits<float>::quiet_NaN();
        broken.right[i] = std::numeric_limits<float>::infinity();
        zeroed.left[i] = 0.0f;
        zeroed.right[i] = 0.0f;
    }
    {
        SCOPED_TRACE("NaN and infinity");
        const LoopMatch b = matchLoop(broken, 100, 120, "");
        EXPECT_TRUE(b.ok) << b.text;
        expectSame(b, matchLoop(zeroed, 100, 120, ""));
    }
}

}  // namespace
}  // namespace tbx
