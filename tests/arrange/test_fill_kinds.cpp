// The later fill kinds, read back from the notes they write on hand-made
// loops: stutter, open-hat lift, clap flams, clap run, perc run, hat roll.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arrange/fill_write.h"
#include "fill_fixture.h"

namespace {

using namespace filltest;

// 60000 ms / 120 beats / 4 steps per beat = 125. The nudge checks hold only while gridLoop keeps
// that tempo.
constexpr float kStepMs = 125.0f;  // a sixteenth at 120 BPM

// ---------------------------------------------------------------- stutter

TEST(FillKinds, StutterRepeatsOneSoundIntoTheBarLine) {
    // The order is that of the writer's candidates, as the index drawn below refers to it. The
    // kick has to stay last, so that a count of 6 leaves it out.
    const Role roles[] = {Role::Clap, Role::Snare, Role::ClosedHat, Role::PercHigh, Role::PercMid, Role::Rim, Role::Kick};
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8);
            // Listed against the order of the candidates: the order of the
            // parts in the loop must not matter.
            for (int i = 6; i >= 0; --i) addPart(l, roles[i], tbx::roleKey(roles[i]), {});
            Rng rng(seed);
            // The copy replays the writer's draws one by one. Their order and number are part of
            // the contract: an added or moved draw changes the fill that a stored seed produces.
            Rng copy = rng;
            const int count = copy.chance(10) ? 7 : 6;
            const Role role = roles[copy.next() % count];
            // Gives 2 to 8 hits, capped at the steps of one bar.
            int len = std::min(static_cast<int>(copy.next() % 7) + 2, g.spb);
            bool split = false;
            if (role == Role::Kick)
                len = 3;
            else
                split = copy.chance(55);
            const bool fade = copy.chance(60);
            tbx::applyFillV3(l, Fill::Stutter, g.spb, FillSize::Medium, rng, false);
            EXPECT_EQ(rng.state, copy.state);
            for (const Track& t : l.tracks) {
                if (t.role != role) {
                    EXPECT_TRUE(t.notes.empty()) << t.id;
                    continue;
                }
                ASSERT_EQ(t.notes.size(), static_cast<size_t>(len));
                // Split hits come two to a step, so 5 hits need (5 + 1) / 2 = 3 steps and start at
                // 29 in a bar ending at 32. Unsplit they would start at 27.
                const int first = 2 * g.spb - (split ? (len + 1) / 2 : len);
                for (int i = 0; i < len; ++i) {
                    const Note& n = t.notes[i];
                    EXPECT_EQ(n.step, split ? first + i / 2 : first + i);
                    EXPECT_EQ(n.nudge_ms, split && i % 2 == 1 ? kStepMs / 2 : 0.0f);
                    // For 5 hits the fade gives 112, 100, 88, 76, 64 and the rise 64, 73, 83, 92,
                    // 102, with fractions cut off.
                    EXPECT_EQ(n.vel, fade ? 112 - (i * 60) / len : (i * 48) / len + 64);
                    if (i > 0) {
                        // The ramp has to stay strict despite the integer division. At 8 hits the
                        // smallest slope is 48 / 8 = 6 per hit, so two neighbours cannot become
                        // equal.
                        EXPECT_TRUE(fade ? n.vel < t.notes[i - 1].vel : n.vel > t.notes[i - 1].vel);
                    }
                }
            }
        }
    }
}

TEST(FillKinds, StutterSplitInHalfSteps) {
    Loop l = gridLoop({16, 4}, 8);
    const size_t clap = addPart(l, Role::Clap, "clap", {});
    // One draw comes before the length here, where the replay above, with a kick in the loop,
    // makes two. The search then asks for 5 hits and a successful split.
    Rng rng = streamWhere([](Rng r) {
        r.next();
        if (r.next() % 7 + 2 != 5) return false;
        return r.chance(55);
    });
    tbx::applyFillV3(l, Fill::Stutter, 0, FillSize::Subtle, rng, false);
    const std::vector<Note>& n = l.tracks[clap].notes;
    ASSERT_EQ(n.size(), 5u);
    // An odd count leaves the last step with a single hit. The fill starts at bar position 0, so
    // the run ends at step 16, not at the end of the loop.
    const int steps[] = {13, 13, 14, 14, 15};
    const float nudges[] = {0, kStepMs / 2, 0, kStepMs / 2, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(n[i].step, steps[i]);
        EXPECT_EQ(n[i].nudge_ms, nudges[i]);
        // A hit placed by its nudge must not be swung on top. Only hits right on a step may carry
        // the swing flag.
        EXPECT_FALSE(n[i].swing && n[i].nudge_ms != 0.0f);
    }
}

TEST(FillKinds, StutterOnTheKickIsThreeStraightHits) {
    Loop l = gridLoop({16, 4}, 8);
    const size_t kick = addPart(l, Role::Kick, "kick", hits({0, 8, 16, 24}));
    // The kick chance is the first draw, so this finds a stream on which the kick is allowed in.
    Rng rng = streamWhere([](Rng r) { return r.chance(10); });
    const Rng start = rng;
    tbx::applyFillV3(l, Fill::Stutter, 16, FillSize::Strong, rng, false);
    // Starts at 25 to leave out the kick's own hit on 24, which lies in the filled bar but before
    // the stutter.
    const std::vector<Note> n = inRange(l.tracks[kick], 25, 32);
    ASSERT_EQ(n.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n[i].step, 29 + i);
        EXPECT_EQ(n[i].nudge_ms, 0.0f);
    }
    EXPECT_EQ(drawsTaken(start, rng), 4u) << "kick chance, part, length, fade: no split draw";
}

// ---------------------------------------------------------------- open-hat lift

TEST(FillKinds, OpenHatLiftOpensTheHatsIntoTheNextBar) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8);
            const int total = 2 * g.spb;
            const size_t oh = addPart(l, Role::OpenHat, "oh", {});
            // A hit on each step turns clearing into simple counting: what is left before the
            // cleared stretch must equal its number of steps.
            const size_t ch = addPart(l, Role::ClosedHat, "ch", every(0, total, 1, 80));
            const size_t shaker = addPart(l, Role::Shaker, "shaker", every(0, total, 1, 80));
            const size_t locked = addPart(l, Role::ClosedHat, "locked", every(0, total, 1, 80));
            l.tracks[locked].lock_midi = true;
            const Loop before = l;
            Rng rng(seed);
            Rng copy = rng;
            // The span is drawn in every mode, although only mode 0 uses it. Leaving it out would
            // shift the mode draw.
            const int span = spanOf(copy, FillSize::Medium, g.beat, g.spb);
            const int mode = static_cast<int>(copy.next() & 3);
            tbx::applyFillV3(l, Fill::OpenHatLift, g.spb, FillSize::Medium, rng, false);

            int cleared = 0;
            std::vector<int> open;
            switch (mode) {
                case 0:
                    // At least one beat, even for a shorter span. With 4-step beats, a span of 8
                    // and the end at 32, steps 24 to 31 are cleared and the open hats fall on 26
                    // and 30.
                    cleared = std::max(span, g.beat);
                    for (int s = total - cleared + g.beat / 2; s < total; s += g.beat) open.push_back(s);
                    break;
                case 1:
                    // With the end at 32 and 4-step beats, the open hits fall on 28 and 30 and the
                    // closed ones on 29 and 31.
                    cleared = g.beat;
                    for (int s = total - g.beat; s < total; s += 2) open.push_back(s);
                    break;
                case 2:
                    cleared = g.beat / 2;
                    open.push_back(total - cleared);
                    break;
                default:
                    // The cleared stretch begins one step before the single open hit, so step 30
                    // falls silent ahead of the hit on 31.
                    cleared = 2;
                    open.push_back(total - 1);
                    break;
            }
            const std::vector<Note>& o = l.tracks[oh].notes;
            ASSERT_EQ(o.size(), open.size());
            for (size_t i = 0; i < o.size(); ++i) {
                EXPECT_EQ(o[i].step, open[i]);
                EXPECT_GE(o[i].vel, 90);
                EXPECT_LE(o[i].vel, 109);
            }
            // Mode 1 alternates open and closed over the last beat.
            const std::vector<Note> closed = inRange(l.tracks[ch], total - cleared, total);
            if (mode == 1) {
                ASSERT_EQ(closed.size(), static_cast<size_t>(g.beat / 2));
                for (const Note& n : closed) {
                    EXPECT_EQ((n.step - (total - g.beat)) % 2, 1);
                    // The pattern hits have velocity 80, so 72 proves that these were written by
                    // the fill and are not leftovers.
                    EXPECT_EQ(n.vel, 72);
                }
            } else {
                EXPECT_TRUE(closed.empty()) << "the closed hats make room";
            }
            EXPECT_EQ(inRange(l.tracks[ch], 0, total - cleared).size(), static_cast<size_t>(total - cleared));
            EXPECT_TRUE(sameNotes(l.tracks[shaker].notes, before.tracks[shaker].notes)) << "shakers are never cleared";
            EXPECT_TRUE(sameNotes(l.tracks[locked].notes, before.tracks[locked].notes));
        }
    }
}

TEST(FillKinds, OpenHatLiftAlternatesOnTheOpenHatAloneOrWithAShaker) {
    for (bool shaker : {false, true}) {
        SCOPED_TRACE(shaker ? "with a shaker" : "open hat alone");
        Loop l = gridLoop({16, 4}, 8);
        const size_t oh = addPart(l, Role::OpenHat, "oh", {});
        // Without a closed hat the in-between hits go to the shaker, and without a shaker to the
        // open hat itself, so both indices may name the same part.
        const size_t sh = shaker ? addPart(l, Role::Shaker, "shaker", {}) : oh;
        // The first draw belongs to the span. The second one gives the mode, and 1 is the
        // alternating one.
        Rng rng = streamWhere([](Rng r) {
            r.next();
            return (r.next() & 3) == 1;
        });
        tbx::applyFillV3(l, Fill::OpenHatLift, 16, FillSize::Subtle, rng, true);
        for (int s = 28; s < 32; ++s) {
            const bool even = (s - 28) % 2 == 0;
            const std::vector<Note> n = inRange(l.tracks[even ? oh : sh], s, s + 1);
            ASSERT_EQ(n.size(), 1u) << s;
            // With the last argument true the open hits are expected at exactly 98, whereas the
            // test above passes false and allows 90 to 109.
            EXPECT_EQ(n[0].vel, even ? 98 : 72);
        }
        EXPECT_EQ(l.tracks[oh].notes.size(), shaker ? 2u : 4u);
    }
}

// ---------------------------------------------------------------- clap flams

TEST(FillKinds, ClapFlamsPutGraceNotesBeforeEveryHit) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8);
            const size_t clap = addPart(l, Role::Clap, "clap", {});
            addPart(l, Role::Snare, "snare", hits({g.beat}));
            Rng rng(seed);
            tbx::applyFillV3(l, Fill::ClapFlam, g.spb, FillSize::Strong, rng, false);
            const std::vector<Note>& n = l.tracks[clap].notes;
            ASSERT_FALSE(n.empty());
            const int h = g.beat / 2;
            int mains = 0;
            for (const Note& m : n) {
                if (m.nudge_ms != 0.0f) continue;
                ++mains;
                EXPECT_GE(m.vel, 98);
                EXPECT_LE(m.vel, 115);
                EXPECT_EQ((m.step - g.spb) % h, 0) << "on the half beats";
                int graces = 0;
                for (const Note& x : n) {
                    if (x.step != m.step || x.nudge_ms >= 0.0f) continue;
                    ++graces;
                    // The bound is 99 ms, less than the 125 ms of a step, so a grace note does not
                    // reach back to the step before its main hit.
                    EXPECT_GE(x.nudge_ms, -1.8f * 55.0f);
                    EXPECT_LE(x.nudge_ms, -9.0f);
                    EXPECT_LT(x.vel, m.vel) << "grace notes are softer";
                }
                EXPECT_GE(graces, 1);
                EXPECT_LE(graces, 2);
            }
            EXPECT_GE(mains, 1);
            for (const Note& x : n)
                if (x.nudge_ms > 0.0f) {
                    EXPECT_EQ(x.nudge_ms, kStepMs / 2);
                    EXPECT_EQ(x.vel, 44);
                    EXPECT_LT(x.step, 2 * g.spb - 1) << "no after-hit on the bar's last step";
                }
        }
    }
}

TEST(FillKinds, ClapFlamsWithNoStepChosenFlamOnTheLastHalfBeat) {
    for (const Grid g : kGrids) {
        SCOPED_TRACE(testing::Message() << g.spb << " steps");
        Loop l = gridLoop(g, 8);
        const size_t rim = addPart(l, Role::Rim, "rim", {});
        const int h = g.beat / 2;
        // Searches for a stream on which every 70 percent chance fails. The predicate has to draw
        // as the writer does: the span first, then one uniform for each half-beat step.
        Rng rng = streamWhere([&](Rng r) {
            const int len = std::max(spanOf(r, FillSize::Subtle, g.beat, g.spb), g.beat);
            for (int s = 2 * g.spb - len; s < 2 * g.spb; ++s)
                if ((s - g.spb) % h == 0 && r.uniform() * 100.0 < 70.0) return false;
            return true;
        });
        tbx::applyFillV3(l, Fill::ClapFlam, g.spb, FillSize::Subtle, rng, false);
        const std::vector<Note>& n = l.tracks[rim].notes;
        ASSERT_FALSE(n.empty());
        // With 4-step beats and 16 steps per bar the fallback is step 30. Grace notes are stored
        // on that same step with a negative nudge, so they pass as well.
        for (const Note& x : n) EXPECT_EQ(x.step, 2 * g.spb - h);
    }
}

// ---------------------------------------------------------------- clap run

TEST(FillKinds, ClapRunModes) {
    for (const Grid g : kGrids) {
        for (int mode : {0, 1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, mode " << mode);
            Loop l = gridLoop(g, 8);
            const int end = 2 * g.spb;
            // The quiet hit on the last step tells old notes from new ones. A velocity of 50 there
            // means that the run left it alone, and a higher one that the run raised it.
            const size_t clap = addPart(l, Role::Clap, "clap", hits({end - 1}, 50));
            // Written by the predicate on each trial, so after the search it holds the span of the
            // stream that was accepted.
            int span = 0;
            Rng rng = streamWhere([&](Rng r) {
                span = spanOf(r, FillSize::Strong, g.beat, g.spb);
                // The weights have to repeat the writer's table, otherwise the stream found would
                // lead to another mode.
                return r.weighted({24, 22, 20, 18, 16}) == mode;
            });
            tbx::applyFillV3(l, Fill::ClapRun, g.spb, FillSize::Strong, rng, false);
            const int first = end - span;
            const std::vector<Note>& n = l.tracks[clap].notes;
            for (const Note& x : n) EXPECT_GE(x.step, first);
            switch (mode) {
                case 0:  // pairs: a beat and a softer step after it
                    for (const Note& x : n) {
                        const int off = (x.step - first) % g.beat;
                        // The old hit may survive untouched, since a run of pairs need not reach
                        // the last step.
                        if (x.step == end - 1 && x.vel == 50) continue;
                        EXPECT_TRUE(off == 0 ? x.vel == 104 : off == 1 && x.vel >= 72 && x.vel <= 87) << x.step;
                    }
                    break;
                case 1:  // pick-ups before the beats, ending loud on the last step
                    // On the 16-step grid these are steps 19, 23, 27 and 31, as far as the span
                    // reaches back.
                    for (const Note& x : n) EXPECT_EQ((x.step - g.spb) % g.beat, g.beat - 1) << x.step;
                    EXPECT_EQ(n.back().step, end - 1);
                    EXPECT_EQ(n.back().vel, 96) << "raised to at least 96";
                    break;
                case 2:  // off-beat steps of the last two beats
                    for (const Note& x : n) {
                        if (x.step == end - 1 && x.vel == 50) continue;
                        EXPECT_EQ((x.step - g.spb) % 2, 1);
                        // The run covers two beats at most, and less when the span is shorter.
                        EXPECT_GE(x.step, std::max(end - 2 * g.beat, first));
                    }
                    break;
                default:  // three hits: the span's start, a middle, the end
                    // Exactly three notes also means that the old hit on the last step was raised,
                    // not doubled by a second note.
                    ASSERT_EQ(n.size(), 3u);
                    EXPECT_EQ(n[0].step, first);
                    EXPECT_EQ(n[0].vel, 100);
                    EXPECT_TRUE(n[1].step == first + 2 || n[1].step == first + 3);
                    EXPECT_EQ(n[1].vel, 80);
                    EXPECT_EQ(n[2].step, end - 1);
                    EXPECT_GE(n[2].vel, 92);
                    break;
            }
        }
    }
}

TEST(FillKinds, ClapRunFallsBackToTheSnap) {
    Loop l = gridLoop({16, 4}, 8);
    addPart(l, Role::Clap, "clap", {});
    // The clap comes before the snap as a candidate, but a muted part cannot carry the run.
    l.tracks[0].mute = true;
    const size_t snap = addPart(l, Role::Snap, "snap", {});
    Rng rng(9);
    tbx::applyFillV3(l, Fill::ClapRun, 16, FillSize::Medium, rng, false);
    EXPECT_FALSE(l.tracks[snap].notes.empty());
    EXPECT_TRUE(l.tracks[0].notes.empty());
}

// ---------------------------------------------------------------- perc run

TEST(FillKinds, PercRunClimbsOrFallsAcrossThePercussion) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            for (int parts : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed << ", " << parts << " parts");
                Loop l = gridLoop(g, 8);
                // High before low in the loop: the run still goes by pitch.
                const Role roles[] = {Role::PercHigh, Role::PercMid, Role::PercLow};
                std::vector<size_t> byPitch(3);  // low, mid, high
                // Fills the ranks from the bottom. With two parts, i runs over 1 and 2 and places
                // the mid at rank 1 and the low at rank 0, so the entries below parts are valid
                // and the rest stay unused.
                for (int i = 3 - parts; i < 3; ++i) byPitch[2 - i] = addPart(l, roles[i], tbx::roleKey(roles[i]), {});
                Rng rng(seed);
                Rng copy = rng;
                // The result is not needed, but the draw is: the direction comes after it in the
                // stream.
                spanOf(copy, FillSize::Medium, g.beat, g.spb);
                const bool up = copy.chance(50);
                tbx::applyFillV3(l, Fill::PercRun, g.spb, FillSize::Medium, rng, false);
                // Every hit, in step order, with the pitch rank of its part.
                std::vector<std::pair<int, int>> run;
                for (int p = 0; p < parts; ++p)
                    for (const Note& n : l.tracks[byPitch[p]].notes) run.push_back({n.step, p});
                // The notes were gathered part by part. Sorting by step restores the order in
                // which they sound.
                std::sort(run.begin(), run.end());
                ASSERT_FALSE(run.empty());
                EXPECT_EQ(run.back().first, 2 * g.spb - 1) << "the last step always plays";
                for (size_t k = 0; k < run.size(); ++k) {
                    if (k > 0) {
                        EXPECT_LT(run[k - 1].first, run[k].first) << "one hit per step";
                    }
                    // Counts hits and not steps, so a gap in the run does not skip a part. Three
                    // parts going up give ranks 0, 1, 2, 0 and so on, and going down 2, 1, 0, 2.
                    const int idx = static_cast<int>(k % parts);
                    EXPECT_EQ(run[k].second, up ? idx : parts - 1 - idx);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- hat roll

TEST(FillKinds, HatRollRampsUpToTheBarLine) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8, 3);
            const size_t hat = addPart(l, Role::ClosedHat, "hat", {});
            const size_t oh = addPart(l, Role::OpenHat, "oh", {});
            Rng rng(seed);
            Rng copy = rng;
            const int span = spanOf(copy, FillSize::Strong, g.beat, g.spb);
            // Triplets weigh 0 in this family, so mode 2 does not come up. The modes left are the
            // plain roll, the roll with ratchets and the one ending on an open hat.
            const int mode = copy.weighted({30, 30, 0, 20});
            tbx::applyFillV3(l, Fill::HatRoll, g.spb, FillSize::Strong, rng, false);
            const int end = 2 * g.spb;
            const int len = std::max(std::max(g.beat / 2, 1), span);
            const int first = end - len;
            // Mode 3 stops two steps early to make room for its single open hat.
            const int last = mode == 3 ? end - 2 : end;
            const std::vector<Note>& n = l.tracks[hat].notes;
            ASSERT_EQ(n.size(), static_cast<size_t>(last - first));
            for (size_t i = 0; i < n.size(); ++i) {
                const int s = first + static_cast<int>(i);
                EXPECT_EQ(n[i].step, s);
                // Climbs from 50 to 110. A length of 8 gives 50, 58, 67, 75, 84, 92, 101, 110. The
                // inner max keeps a length of 1 from dividing by zero.
                EXPECT_EQ(n[i].vel, ((s - first) * 60) / std::max(len - 1, 1) + 50);
                // Only the last beat is doubled, and only in mode 1. A roll shorter than a beat
                // has ratchets throughout.
                EXPECT_EQ(n[i].ratchet, mode == 1 && s >= end - g.beat ? 2 : 1);
                EXPECT_EQ(n[i].nudge_ms, 0.0f) << "no triplets outside the loose families";
            }
            // In mode 3 the ramp is still scaled to the full length, so it breaks off before
            // reaching 110.
            if (mode != 3) {
                EXPECT_EQ(n.back().vel, 110);
            }
            EXPECT_EQ(l.tracks[oh].notes.size(), mode == 3 ? 1u : 0u);
        }
    }
}

TEST(FillKinds, HatRollTripletsInLooseFamilies) {
    // "trap" is of the family "Hip-hop & Trap". Three even hits over every two
    // steps; an odd span ends on the next downbeat, which stays only when it
    // lies inside the loop.
    for (const Grid g : kGrids) {
        for (FillSize size : {FillSize::Subtle, FillSize::Medium, FillSize::Strong}) {
            // Bar 0 has another bar after it to take a hit past its end, while bar 1 ends with the
            // loop.
            for (int bar : {0, 1}) {
                int span = 0;
                Rng rng = streamWhere([&](Rng r) {
                    span = spanOf(r, size, g.beat, g.spb);
                    return r.weighted({30, 30, 20, 20}) == 2;
                });
                SCOPED_TRACE(testing::Message() << g.spb << " steps, span " << span << ", bar " << bar);
                Loop l = gridLoop(g, 8, 2, "trap");
                const size_t shaker = addPart(l, Role::Shaker, "shaker", {});
                l.tracks[shaker].group = "Shaker_Fast";
                tbx::applyFillV3(l, Fill::HatRoll, bar * g.spb, size, rng, false);
                const int end = (bar + 1) * g.spb;
                const int len = std::max(std::max(g.beat / 2, 1), span);
                // A length of 5 rounds up to 3 groups, which is 9 hits over 6 steps, one step more
                // than the span. At the end of the loop the ninth has no place and 8 remain.
                const int groups = (len + 1) / 2;
                const int lost = len % 2 == 1 && end == 2 * g.spb ? 1 : 0;
                const std::vector<Note>& n = l.tracks[shaker].notes;
                ASSERT_EQ(n.size(), static_cast<size_t>(3 * groups - lost));
                EXPECT_EQ(n.back().step, len % 2 == 1 && lost == 0 ? end : end - 1);
                // The last group of a 5-step roll begins at offset 4 and gets 4 * 60 / 4 + 50 =
                // 110. For 4 steps it begins at offset 2 and gets 90.
                EXPECT_EQ(n.back().vel, (2 * (groups - 1) * 60) / std::max(len - 1, 1) + 50) << "each group at the ramp of its first step";
                int nudged = 0;
                for (const Note& x : n) nudged += x.nudge_ms != 0.0f ? 1 : 0;
                // The first hit of each group sits on its step and the other two fall between
                // steps. The hit lost at the end of the loop is one of those two.
                EXPECT_EQ(nudged, 2 * groups - lost);
            }
        }
    }
}

}  // namespace
