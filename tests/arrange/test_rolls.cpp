// The roll figures: which type and shape a stream gives, what each type
// writes, and that a snare roll is heard rising.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arrange/fill_ctx.h"
#include "arrange/fill_write.h"
#include "fill_fixture.h"

namespace {

using namespace filltest;
namespace fw = tbx::fillw;

// Default velocity range for roll(). The snare roll test calls applyFillV3 without passing a range
// and still expects these figures, so changing them here alone breaks that test.
constexpr int kLo = 56;
constexpr int kHi = 116;

// A two-bar loop with an empty snare (and an empty second part) to roll on.
struct RollLoop {
    Loop loop;
    // Parts are held as indices into loop.tracks, so the first one does not depend on where the
    // tracks lie in memory once the second addPart has run.
    size_t snare;
    size_t second;
    // The tests roll into the bar that starts at step g.spb, so two bars are the least that works:
    // with 16 steps per bar the roll ends just before step 32.
    explicit RollLoop(Grid g, int bars = 2) : loop(gridLoop(g, 8, bars)) {
        snare = addPart(loop, Role::Snare, "snare", {});
        second = addPart(loop, Role::SnareFill, "fill", {});
    }
    Track& track(size_t i) { return loop.tracks[i]; }
};

// Rolls into the bar at `start` from `rng`.
void roll(RollLoop& rl, Rng& rng, int start, FillSize size, bool loose, bool withSecond, int lo = kLo, int hi = kHi) {
    fw::FillCtx c(rl.loop, rng);
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // with nothing rolled, and its own checks fail as well.
    ASSERT_TRUE(fw::makeCtx(c, start, size, false));
    fw::rollOn(c, rl.track(rl.snare), lo, hi, loose, withSecond ? &rl.track(rl.second) : nullptr);
}

// Finds a stream whose plan has the wanted type; span 0 and shape -1 mean any, since 0 is a real
// shape. As the tests use them, the types are 0 scattered hits, 1 full roll, 2 doubling roll, 3
// burst, 4 triplets and 5 gapped roll.
Rng streamFor(FillSize size, Grid g, bool loose, int type, int span = 0, int shape = -1) {
    // The predicate plans on its own copy of the generator, so a roll started from the stream
    // found makes the same draws again and comes to the same plan.
    return streamWhere([=](Rng r) {
        const RollPlan p = planRoll(r, size, g.beat, g.spb, loose);
        return p.type == type && (span == 0 || p.span == span) && (shape < 0 || p.shape == shape);
    });
}

// Strokes a note plays: its ratchet.
int strokes(const std::vector<Note>& notes) {
    int n = 0;
    for (const Note& x : notes) n += x.ratchet;
    return n;
}

TEST(Rolls, DrawOrderIsSpanTypeShapeThenTheTypesOwn) {
    for (const Grid g : kGrids) {
        for (FillSize size : {FillSize::Subtle, FillSize::Medium, FillSize::Strong}) {
            for (bool loose : {false, true}) {
                for (uint64_t seed = 1; seed <= 60; ++seed) {
                    SCOPED_TRACE(testing::Message() << g.spb << " steps, size " << static_cast<int>(size) << ", seed " << seed);
                    RollLoop rl(g);
                    Rng rng(seed);
                    const Rng start = rng;
                    // Planning must leave rng where it was: the count below runs from start and
                    // has room for one set of plan draws, the one rollOn makes itself.
                    const RollPlan p = planRoll(rng, size, g.beat, g.spb, loose);
                    roll(rl, rng, g.spb, size, loose, true);
                    uint64_t own = 0;
                    // Shuffling n steps takes n - 1 draws and a single step takes none. A span of
                    // 8 gives 1 + 7 = 8 own draws, 11 in all.
                    if (p.type == 0) own = 1 + (p.span >= 2 ? p.span - 1 : 0);  // k, then the shuffle
                    if (p.type == 3 || p.type == 5) own = 1;                    // ratchet, gap
                    // The three shared draws are span, type and shape, and they are taken even by
                    // types that make no use of the shape. Later tests skip exactly three draws to
                    // reach a type's own, so a change here breaks them too.
                    EXPECT_EQ(drawsTaken(start, rng), 3 + own);
                }
            }
        }
    }
}

// A subtle roll favours scattered hits: the same draw that gives a full roll
// at medium size gives scattered hits when subtle (weights 32.4 of 89.2
// against 18 of 88).
TEST(Rolls, SubtleRollsFavourScatteredHits) {
    const Grid g{16, 4};
    const Rng stream = streamWhere([](Rng r) {
        // Skips the span draw, so that u is the draw that picks the type.
        r.next();
        const double u = r.uniform();
        // Scattered hits come first in the weights: they end at 18 / 88 = 0.205 for medium and at
        // 32.4 / 89.2 = 0.363 for subtle. A draw between 0.21 and 0.36 is therefore past the first
        // bound and inside the second.
        return u > 0.21 && u < 0.36;
    });
    struct Case {
        FillSize size;
        bool scattered;
    };
    for (const Case c : {Case{FillSize::Subtle, true}, Case{FillSize::Medium, false}}) {
        RollLoop rl(g);
        // Each case starts from a copy of the same stream, which leaves the size as the one
        // difference between them.
        Rng rng = stream;
        roll(rl, rng, g.spb, c.size, false, true);
        EXPECT_EQ(!rl.track(rl.snare).notes.empty(), c.scattered) << "scattered hits stay on the main part";
        EXPECT_EQ(!rl.track(rl.second).notes.empty(), !c.scattered);
    }
}

TEST(Rolls, EveryTypeButScatteredHitsGoesOnTheSecondPart) {
    for (int type = 0; type < 6; ++type) {
        for (bool withSecond : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (withSecond ? " with" : " without") << " a second part");
            const Grid g{16, 4};
            RollLoop rl(g);
            // Type 4 is asked for only with loose set, here and in the triplet test; the other
            // types are also drawn with loose off elsewhere.
            Rng rng = streamFor(FillSize::Strong, g, true, type);
            roll(rl, rng, g.spb, FillSize::Strong, true, withSecond);
            // Just one of the two parts may end up with notes. Without a second part passed in,
            // the snare takes every type, though the loop still has the other part.
            const bool onSecond = withSecond && type != 0;
            EXPECT_EQ(rl.track(rl.snare).notes.empty(), onSecond);
            EXPECT_EQ(rl.track(rl.second).notes.empty(), !onSecond);
        }
    }
}

// A snare roll is heard rising: the doubling roll goes from eighths to
// sixteenths to double time, and every hit is at least as loud as the one
// before; the full rising roll climbs from lo to hi.
TEST(Rolls, SnareRollRisesInDensityAndVelocity) {
    for (const Grid g : kGrids) {
        SCOPED_TRACE(testing::Message() << g.spb << " steps");
        {
            Loop l = gridLoop(g, 8);
            const size_t snare = addPart(l, Role::Snare, "snare", {});
            // The whole bar, so the roll has all three densities.
            Rng rng = streamFor(FillSize::Strong, g, false, 2, g.spb);
            // This goes through the whole fill rather than rollOn. The stream was chosen for the
            // roll's plan, so the fill must not draw from it before the roll does.
            tbx::applyFillV3(l, Fill::SnareRoll, g.spb, FillSize::Strong, rng, true);
            const Track& t = l.tracks[snare];
            const int end = 2 * g.spb;
            // The ranges leave out their end step. With 16 steps per bar and 4 per beat they are
            // 16 to 23, 24 to 27 and 28 to 31, holding 4 notes, 4 strokes and 8 strokes.
            const std::vector<Note> eighths = inRange(t, g.spb, end - 2 * g.beat);
            const std::vector<Note> sixteenths = inRange(t, end - 2 * g.beat, end - g.beat);
            const std::vector<Note> doubled = inRange(t, end - g.beat, end);
            const int eighthSteps = g.spb - 2 * g.beat;
            EXPECT_EQ(eighths.size(), static_cast<size_t>((eighthSteps + 1) / 2));
            EXPECT_EQ(strokes(sixteenths), g.beat);
            EXPECT_EQ(strokes(doubled), 2 * g.beat);
            for (const Note& n : doubled) EXPECT_EQ(n.ratchet, 2);
            // The part began empty, so its notes are the roll alone and can be compared from first
            // to last.
            for (size_t i = 1; i < t.notes.size(); ++i) EXPECT_GE(t.notes[i].vel, t.notes[i - 1].vel);
            // The doubling roll starts 6 below the range, at 50, while the full roll below starts
            // at kLo itself.
            EXPECT_EQ(t.notes.front().vel, kLo - 6);
            EXPECT_EQ(t.notes.back().vel, kHi);
        }
        for (FillSize size : {FillSize::Medium, FillSize::Strong}) {
            Loop l = gridLoop(g, 8);
            // The part already has backbeats at velocity 40. One left inside the span, such as
            // step 28 of 32, would make a note too many, so the count below also shows that the
            // roll clears its span.
            const size_t snare = addPart(l, Role::Snare, "snare", hits({g.beat, 3 * g.beat, g.spb + g.beat, g.spb + 3 * g.beat}, 40));
            Rng rng = streamFor(size, g, false, 1, 0, 0);
            // streamFor left the span open, so it is read back from the plan; this does not
            // advance rng.
            const int span = planRoll(rng, size, g.beat, g.spb, false).span;
            tbx::applyFillV3(l, Fill::SnareRoll, g.spb, size, rng, true);
            const std::vector<Note> r = inRange(l.tracks[snare], 2 * g.spb - span, 2 * g.spb);
            ASSERT_EQ(r.size(), static_cast<size_t>(span)) << "a hit on every step of the span";
            EXPECT_EQ(r.front().vel, kLo);
            EXPECT_EQ(r.back().vel, kHi);
            for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i].vel, r[i - 1].vel);
        }
    }
}

TEST(Rolls, ShapesOfAFullRoll) {
    const Grid g{16, 4};
    struct Case {
        int shape;
        std::vector<int> vels;  // over a span of 8 steps, 56..116
    };
    // t = i / 7 along the span; R = 60.
    const Case cases[] = {
        {0, {56, 64, 73, 81, 90, 98, 107, 116}},     // rising: lo + t R
        {1, {116, 110, 104, 98, 92, 86, 80, 74}},    // falling: hi - 0.7 t R
        {2, {116, 76, 76, 76, 116, 76, 76, 76}},     // hi on the beats, lo + R / 3 between
        {3, {86, 59, 94, 65, 103, 71, 111, 77}},     // alternating
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape);
        RollLoop rl(g);
        Rng rng = streamFor(FillSize::Medium, g, false, 1, 8, c.shape);
        roll(rl, rng, g.spb, FillSize::Medium, false, false);
        const std::vector<Note>& n = rl.track(rl.snare).notes;
        ASSERT_EQ(n.size(), 8u);
        for (size_t i = 0; i < 8; ++i) {
            // The span ends with the second bar, so it starts at 32 - 8 = 24.
            EXPECT_EQ(n[i].step, 24 + static_cast<int>(i));
            EXPECT_EQ(n[i].vel, c.vels[i]) << i;
        }
    }
}

TEST(Rolls, ScatteredHitsRiseFromBelowTheRoll) {
    for (const Grid g : kGrids) {
        for (uint64_t from = 1; from < 4000; from += 400) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, from seed " << from);
            RollLoop rl(g);
            Rng rng = streamWhere([&](Rng r) { return planRoll(r, FillSize::Subtle, g.beat, g.spb, false).type == 0; }, from);
            const RollPlan p = planRoll(rng, FillSize::Subtle, g.beat, g.spb, false);
            Rng copy = rng;
            // Steps over span, type and shape; the next draw is the number of hits, from 2 to 4.
            for (int i = 0; i < 3; ++i) copy.next();
            const int k = static_cast<int>(copy.next() % 3) + 2;
            roll(rl, rng, g.spb, FillSize::Subtle, false, true);
            const std::vector<Note>& n = rl.track(rl.snare).notes;
            // Hits take distinct steps, so a short span caps their number, down to one for a span
            // of 1.
            const int count = std::min(k, p.span);
            ASSERT_EQ(n.size(), static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                EXPECT_GE(n[i].step, 2 * g.spb - p.span);
                if (i > 0) {
                    EXPECT_GT(n[i].step, n[i - 1].step) << "distinct steps, in order";
                }
                // Velocities run evenly from 44 to 80: three hits give 44, 62 and 80. The max
                // keeps a lone hit from dividing by zero and leaves it at 44.
                EXPECT_EQ(n[i].vel, static_cast<int>(i * (60 * 0.6) / std::max(count - 1, 1)) + kLo - 12);
            }
        }
    }
}

TEST(Rolls, ScatteredHitsOverTwoStepsTakeBoth) {
    const Grid g{16, 4};
    RollLoop rl(g);
    // At least two hits are drawn and the span holds only two steps, so both are taken whatever
    // the count or the shuffle gives.
    Rng rng = streamFor(FillSize::Subtle, g, false, 0, 2);
    roll(rl, rng, g.spb, FillSize::Subtle, false, false);
    const std::vector<Note>& n = rl.track(rl.snare).notes;
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].step, 30);
    EXPECT_EQ(n[1].step, 31);
    EXPECT_EQ(n[0].vel, 44);
    EXPECT_EQ(n[1].vel, 80);
}

TEST(Rolls, DoublingRollOverOneBeatIsAllDoubleTime) {
    const Grid g{16, 4};
    RollLoop rl(g);
    // The last beat of a doubling roll is its double-time part, so a span of 4 leaves no steps for
    // eighths or sixteenths.
    Rng rng = streamFor(FillSize::Medium, g, false, 2, 4);
    roll(rl, rng, g.spb, FillSize::Medium, false, false);
    const std::vector<Note>& n = rl.track(rl.snare).notes;
    ASSERT_EQ(n.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(n[i].step, 28 + static_cast<int>(i));
        EXPECT_EQ(n[i].ratchet, 2);
        EXPECT_FALSE(n[i].swing) << "a ratcheted hit does not swing";
    }
}

TEST(Rolls, BurstAtTheEnd) {
    struct Case {
        Grid grid;
        int span;
        std::vector<int> steps;  // offsets from the bar's start
        std::vector<int> vels;
        bool single;  // the lone hit at the span's start
    };
    // The burst is half a beat long, rounded down, and climbs from lo + 10 to hi: four hits give
    // 66, 82, 99 and 116, and a single hit takes 116. The lone hit needs a span longer than the
    // burst, so the span of 1 has none.
    const Case cases[] = {
        {{16, 4}, 8, {14, 15}, {66, 116}, true},
        {{24, 6}, 12, {21, 22, 23}, {66, 91, 116}, true},
        {{32, 8}, 8, {28, 29, 30, 31}, {66, 82, 99, 116}, true},
        // Three steps per beat: a single burst hit, ratcheted.
        {{12, 3}, 3, {11}, {116}, true},
        {{12, 3}, 1, {11}, {116}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grid.spb << " steps, span " << c.span);
        for (FillSize size : {FillSize::Subtle, FillSize::Medium, FillSize::Strong}) {
            const std::vector<int> spans = spanCandidates(size, c.grid.beat, c.grid.spb);
            // A span this size cannot draw is skipped, as no stream would ever match it.
            if (std::find(spans.begin(), spans.end(), c.span) == spans.end()) continue;
            RollLoop rl(c.grid);
            Rng rng = streamFor(size, c.grid, false, 3, c.span);
            Rng copy = rng;
            for (int i = 0; i < 3; ++i) copy.next();
            // The burst's own draw comes fourth, and its one ratchet applies to every hit of the
            // burst.
            const int ratchet = copy.uniform() * 100.0 < 70.0 ? 2 : 3;
            roll(rl, rng, c.grid.spb, size, false, false);
            const std::vector<Note>& n = rl.track(rl.snare).notes;
            const size_t single = c.single ? 1 : 0;
            ASSERT_EQ(n.size(), c.steps.size() + single);
            for (size_t j = 0; j < c.steps.size(); ++j) {
                EXPECT_EQ(n[j].step, c.grid.spb + c.steps[j]);
                EXPECT_EQ(n[j].vel, c.vels[j]);
                EXPECT_EQ(n[j].ratchet, ratchet);
            }
            if (c.single) {
                // Notes stand here in the order written, not by step: the lone hit comes last in
                // the list though it sounds first. For 16 steps and a span of 8 the steps are 30,
                // 31, 24.
                EXPECT_EQ(n.back().step, 2 * c.grid.spb - c.span);
                EXPECT_EQ(n.back().vel, kLo);
                EXPECT_EQ(n.back().ratchet, 1);
            }
        }
    }
}

// Three even hits over every two steps; an odd span reaches into the next
// bar's downbeat and still keeps within the roll's velocities.
TEST(Rolls, TripletsOverTwoStepsStayWithinTheRollsVelocities) {
    for (const Grid g : kGrids) {
        for (FillSize size : {FillSize::Subtle, FillSize::Medium, FillSize::Strong}) {
            for (int span : spanCandidates(size, g.beat, g.spb)) {
                for (int shape = 0; shape < 4; ++shape) {
                    SCOPED_TRACE(testing::Message() << g.spb << " steps, span " << span << ", shape " << shape);
                    // Three bars, because an odd span puts its last hit on step 2 * spb, which has
                    // to lie inside the loop.
                    RollLoop rl(g, 3);
                    Rng rng = streamFor(size, g, true, 4, span, shape);
                    roll(rl, rng, g.spb, size, true, false);
                    const std::vector<Note>& n = rl.track(rl.snare).notes;
                    // Rounded up, so an odd span gets a whole last group: a span of 3 gives 2
                    // groups and 6 hits.
                    const int groups = (span + 1) / 2;
                    ASSERT_EQ(n.size(), static_cast<size_t>(3 * groups));
                    const int first = 2 * g.spb - span;
                    // With a step of 125 ms, two steps last 250 ms and the hits fall at 0, 83.3
                    // and 125 + 41.7 = 166.7 ms. The sums are done in double and then narrowed,
                    // because the checks compare exactly.
                    const float third = static_cast<float>(125.0 / 3.0);
                    const float twoThirds = static_cast<float>(125.0 * 2.0 / 3.0);
                    for (int k = 0; k < groups; ++k) {
                        const int s = first + 2 * k;
                        EXPECT_EQ(n[3 * k].step, s);
                        EXPECT_EQ(n[3 * k].nudge_ms, 0.0f);
                        EXPECT_EQ(n[3 * k + 1].step, s);
                        EXPECT_EQ(n[3 * k + 1].nudge_ms, twoThirds);
                        EXPECT_EQ(n[3 * k + 2].step, s + 1);
                        EXPECT_EQ(n[3 * k + 2].nudge_ms, third);
                    }
                    if (span % 2 == 1) {
                        EXPECT_EQ(n.back().step, 2 * g.spb) << "the next downbeat";
                    }
                    for (const Note& x : n) {
                        EXPECT_GE(x.vel, kLo);
                        EXPECT_LE(x.vel, kHi);
                    }
                    // Shape 2 rises here from kLo to kHi, unlike in a full roll, where it starts
                    // at kHi. Shapes 1 and 3 are held only to the range.
                    if (shape == 0 || shape == 2) {
                        EXPECT_EQ(n.front().vel, span == 1 ? kHi : kLo);
                        EXPECT_EQ(n.back().vel, kHi);
                    }
                }
            }
        }
    }
}

TEST(Rolls, GappedRollLeavesTheLastStepsSilent) {
    struct Case {
        const char* name;
        Grid grid;
        FillSize size;
        int span;
        bool locked;
    };
    const Case cases[] = {
        {"a long roll", {16, 4}, FillSize::Strong, 16, false},
        {"24 steps", {24, 6}, FillSize::Medium, 9, false},
        {"a span no longer than the gap writes nothing but still clears", {12, 3}, FillSize::Subtle, 1, false},
        {"a locked part keeps its notes", {32, 8}, FillSize::Subtle, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int total = 2 * c.grid.spb;
        RollLoop rl(c.grid);
        // Notes on the last two steps cover the longest gap, so silence there has to come from
        // clearing and not from a part that was empty anyway.
        rl.track(rl.snare).notes = hits({total - 2, total - 1}, 127);
        rl.track(rl.snare).lock_midi = c.locked;
        Rng rng = streamFor(c.size, c.grid, false, 5, c.span);
        Rng copy = rng;
        for (int i = 0; i < 3; ++i) copy.next();
        // The gap is this type's own draw, the fourth, and is 1 or 2 steps long.
        const int gap = static_cast<int>(copy.next() & 1) + 1;
        roll(rl, rng, c.grid.spb, c.size, false, false);
        const Track& t = rl.track(rl.snare);
        if (c.locked) {
            EXPECT_EQ(inRange(t, total - gap, total).size(), static_cast<size_t>(gap));
        } else {
            EXPECT_TRUE(inRange(t, total - gap, total).empty()) << "silent before the downbeat";
        }
        const std::vector<Note> written = inRange(t, total - c.span, total - gap);
        // A span of 16 with a gap of 2 writes 14 hits, on steps 16 to 29. The count holds for the
        // locked part too: it keeps its old notes but still receives the roll.
        EXPECT_EQ(written.size(), gap < c.span ? static_cast<size_t>(c.span - gap) : 0u);
    }
}

}  // namespace
