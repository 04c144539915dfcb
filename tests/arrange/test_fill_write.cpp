// The frame of every fill (bars that fit, the hit rule, the clean-up, the
// span) and the kinds snare roll, tom run, cymbal swell, kick drop and
// half-time bar, checked on hand-made loops by reading the notes they write.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "arrange/fill_ctx.h"
#include "arrange/fill_write.h"
#include "fill_fixture.h"
#include "packages/snare_roll.h"

namespace {

using namespace filltest;
namespace fw = tbx::fillw;

// One part of every role a fill writes on, each playing on every beat of both
// bars, listed in an order no kind relies on.
Loop everyPart(Grid g) {
    // Notes cover two bars by step count alone; a caller that changes `bars` afterwards keeps
    // these notes, so the part may end before the loop does or run past its end.
    Loop l = gridLoop(g);
    const int total = g.spb * 2;
    for (Role r : {Role::Crash, Role::Ride, Role::OpenHat, Role::ClosedHat, Role::Shaker, Role::PercHigh,
                   Role::PercMid, Role::PercLow, Role::Tom, Role::Rim, Role::Snap, Role::Clap, Role::Snare, Role::Kick})
        addPart(l, r, tbx::roleKey(r), every(0, total, g.beat));
    return l;
}

// The fill's bar must lie inside the loop; otherwise nothing at all happens,
// not even a draw, whatever the kind.
TEST(FillWrite, BarsOutsideTheLoopWriteNothingAndDrawNothing) {
    // `start` is the step where the fill's bar would begin; `bars` replaces the loop's own length
    // below, so that length is part of each case.
    struct Case {
        const char* name;
        int spb, beat, bars, start;
    };
    // A bar fits when its start is not negative and start plus bar length stays within the loop.
    // With 16 steps and 2 bars the loop has 32 steps, so a start of 17 needs 33. In the last row
    // the loop has 2 * 2 = 4 steps, but a bar counts as at least four, so a start of 2 would end
    // at 6.
    const Case cases[] = {
        {"one step past the last bar's start", 16, 4, 2, 17},
        {"the bar after the loop", 16, 4, 2, 32},
        {"a negative start", 16, 4, 2, -1},
        {"a 12-step bar shifted by one", 12, 3, 2, 13},
        {"a grid below four steps still writes four-step bars", 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < tbx::kFillCount; ++k) {
            SCOPED_TRACE(testing::Message() << c.name << " / " << tbx::fillKey(static_cast<Fill>(k)));
            Loop l = everyPart({c.spb, c.beat});
            l.bars = c.bars;
            // Unsorted and outside the loop: a clean-up would change both.
            l.tracks[0].notes = hits({9, 3, 400, -2});
            // The copy is taken after the notes are scrambled, so the comparison proves that the
            // scrambled order and the stray steps 400 and -2 survive.
            const Loop before = l;
            Rng rng(42);
            const Rng start = rng;
            tbx::applyFillV3(l, static_cast<Fill>(k), c.start, FillSize::Strong, rng, true);
            EXPECT_TRUE(sameParts(l, before));
            // Equal generator states mean that no number was drawn; a draw thrown away would shift
            // all later random choices of the same stream.
            EXPECT_EQ(rng.state, start.state);
        }
    }
}

// A kind that finds none of the parts it writes on leaves the loop as it was
// (no clean-up either) and takes no draw after its test.
TEST(FillWrite, KindsWithoutTheirPartsLeaveTheLoopAlone) {
    // A part to add before the fill: by default unmuted and without a group. The group string
    // matters for the hat roll row, where it is what tells an open shaker from another.
    struct Part {
        Role role;
        bool muted = false;
        std::string group = "";
    };
    // `draws` is the exact count of numbers the call may take from the stream, and `chosen` is
    // passed on as the last argument of the fill call.
    struct Case {
        const char* name;
        Fill kind;
        std::vector<Part> parts;
        int rulesVersion;
        bool chosen;
        uint64_t draws;
    };
    // Muted parts count as missing here. The swell row needs rules version 5 and an arranged fill,
    // since the same crash is used when the fill is chosen. In the hat roll row the first shaker
    // decides: being open it stops the fill, and the usable second shaker is not tried.
    const Case cases[] = {
        {"snare roll without snare, clap or rim", Fill::SnareRoll, {{Role::Kick}, {Role::Snare, true}, {Role::Snap}}, 8, true, 0},
        {"tom run without tom or low and mid perc", Fill::TomRun, {{Role::Kick}, {Role::PercHigh}, {Role::Tom, true}}, 8, true, 0},
        {"arranged swell with a crash alone", Fill::CymbalSwell, {{Role::Crash}, {Role::Kick}}, 5, false, 0},
        {"swell without cymbals", Fill::CymbalSwell, {{Role::Kick}}, 8, true, 0},
        {"kick drop with a muted kick", Fill::KickDrop, {{Role::Kick, true}, {Role::Snare}}, 8, true, 0},
        {"stutter without candidates or kick", Fill::Stutter, {{Role::OpenHat}, {Role::Ride}}, 8, true, 0},
        {"open-hat lift without open hat", Fill::OpenHatLift, {{Role::ClosedHat}, {Role::Shaker}}, 8, true, 0},
        {"clap flams on a snap alone", Fill::ClapFlam, {{Role::Snap}, {Role::Kick}}, 8, true, 0},
        {"clap run without clap, snare, rim or snap", Fill::ClapRun, {{Role::Kick}, {Role::Tom}}, 8, true, 0},
        {"perc run on a tom alone", Fill::PercRun, {{Role::Tom}, {Role::Kick}}, 8, true, 0},
        {"hat roll whose first shaker is open", Fill::HatRoll,
         {{Role::ClosedHat, true}, {Role::Shaker, false, "Shaker_Open_Loose"}, {Role::Shaker, false, "Shaker_Fast"}}, 8, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = gridLoop({16, 4}, c.rulesVersion);
        for (const Part& p : c.parts) {
            const size_t i = addPart(l, p.role, tbx::roleKey(p.role), every(0, 32, 4));
            l.tracks[i].mute = p.muted;
            l.tracks[i].group = p.group;
        }
        // An extra part that none of these kinds writes on acts as the witness: its notes are out
        // of order and partly outside the loop, so a clean-up that ran without a write would show
        // here.
        addPart(l, Role::TambOverlay, "x", hits({9, 3, 400, -2}));
        const Loop before = l;
        Rng rng(7);
        const Rng start = rng;
        tbx::applyFillV3(l, c.kind, 16, FillSize::Medium, rng, c.chosen);
        EXPECT_TRUE(sameParts(l, before));
        EXPECT_EQ(drawsTaken(start, rng), c.draws);
    }
}

// The lone kick is the case between writing and finding no part: the stutter gets as far as its 10
// percent chance, loses it and stops. Without a kick, as in the table above, it stops before that
// draw.
TEST(FillWrite, StutterOnALoneKickDrawsItsChanceEvenWhenNothingComesOfIt) {
    Loop l = gridLoop({16, 4});
    addPart(l, Role::Kick, "kick", hits({5, 1}));
    const Loop before = l;
    // The predicate gets its own copy of the generator, so the stream returned has not yet spent
    // the draw that was tested; the fill itself takes it.
    Rng rng = streamWhere([](Rng r) { return !r.chance(10); });
    const Rng start = rng;
    tbx::applyFillV3(l, Fill::Stutter, 16, FillSize::Medium, rng, false);
    EXPECT_TRUE(sameParts(l, before)) << "no write and no clean-up (the kick stays unsorted)";
    EXPECT_EQ(drawsTaken(start, rng), 1u);
}

// A fill hit joins an equal note (same step, same nudge) rather than doubling
// it, and only a plain un-nudged odd step swings.
TEST(FillWrite, HitRule) {
    // Builds a note with swing left off, so a case that expects swing has to set it itself, as
    // `odd` does below.
    auto at = [](int step, int vel, float nudge = 0.0f, int ratchet = 1, int pitch = 0) {
        Note n = tbx::plainHit(step, vel);
        n.nudge_ms = nudge;
        n.ratchet = ratchet;
        n.pitch = pitch;
        return n;
    };
    // Two notes share step 5 and differ in nudge, which shows that the step alone does not
    // identify a note. The first also carries a pitch of -3, to see whether a joining hit disturbs
    // it.
    const std::vector<Note> base = {at(5, 80, 0.0f, 1, -3), at(5, 60, 10.0f), at(6, 90)};
    struct Case {
        const char* name;
        int step, vel;
        double nudge;
        int ratchet, pitch;
        int changed;  // index of the note that changes, -1 for a new note at the end
        Note want;
    };
    Note odd = at(7, 70);
    odd.swing = true;
    // On a join the louder velocity and the higher ratchet win separately: velocity 50 with
    // ratchet 2 on the note of 80 gives 80 with ratchet 2. A pitch argument of 0 means leave the
    // pitch alone, so -3 stays, while -6 replaces it. New notes are clamped to velocities 1 to
    // 127.
    const Case cases[] = {
        {"louder raises", 5, 100, 0.0, 1, 0, 0, at(5, 100, 0.0f, 1, -3)},
        {"softer keeps the velocity, raises the ratchet", 5, 50, 0.0, 2, 0, 0, at(5, 80, 0.0f, 2, -3)},
        {"a pitch replaces", 5, 70, 0.0, 1, -6, 0, at(5, 80, 0.0f, 1, -6)},
        {"the nudged twin is matched by its nudge", 5, 70, 10.0, 1, 0, 1, at(5, 70, 10.0f)},
        {"another nudge is a new note", 5, 70, 5.0, 1, 0, -1, at(5, 70, 5.0f)},
        {"a plain odd step swings", 7, 70, 0.0, 1, 0, -1, odd},
        {"a ratcheted odd step does not", 7, 70, 0.0, 2, 0, -1, at(7, 70, 0.0f, 2)},
        {"a nudged odd step does not", 7, 70, -3.0, 1, 0, -1, at(7, 70, -3.0f)},
        {"an even step does not", 8, 70, 0.0, 1, 0, -1, at(8, 70)},
        {"nor a negative odd one", -1, 70, 0.0, 1, 0, -1, at(-1, 70)},
        {"velocity 0 becomes 1", 10, 0, 0.0, 1, 0, -1, at(10, 1)},
        {"velocity 300 becomes 127", 10, 300, 0.0, 1, -9, -1, at(10, 127, 0.0f, 1, -9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hit rule works on a bare track; the new note goes at the end, because sorting is
        // left to the clean-up after the whole fill.
        Track t;
        t.notes = base;
        fw::hitAt(t, c.step, c.vel, c.nudge, c.ratchet, c.pitch);
        std::vector<Note> want = base;
        if (c.changed >= 0)
            want[c.changed] = c.want;
        else
            want.push_back(c.want);
        EXPECT_TRUE(sameNotes(t.notes, want));
    }
}

// After a fill every part is sorted (stably), inside the loop and at most six
// hits per step of the loop long, the earliest kept.
TEST(FillWrite, CleanUpSortsTrimsAndCapsEveryPart) {
    // The snare gives the half-time fill something to write, which is what makes the clean-up run;
    // the percussion part is not written on and shows the clean-up alone.
    Loop l = gridLoop({16, 4});
    addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
    std::vector<Note> crowd;
    // Steps are stored from last to first with seven notes each, numbered 1 to 7 by velocity. The
    // velocity thus records the original order inside a step, which a sort that is not stable
    // would mix up.
    for (int s = 31; s >= 0; --s)
        for (int k = 1; k <= 7; ++k) crowd.push_back(tbx::plainHit(s, k));
    // One note lies before the loop and one after it. The first must go before the cap is applied,
    // or it would take one of the places kept for the earliest notes.
    crowd.push_back(tbx::plainHit(-1, 100));
    crowd.push_back(tbx::plainHit(32, 100));
    const size_t perc = addPart(l, Role::PercLow, "perc", crowd);
    Rng rng(3);
    tbx::applyFillV3(l, Fill::HalfTime, 16, FillSize::Medium, rng, false);
    const std::vector<Note>& n = l.tracks[perc].notes;
    // The cap counts the part as a whole and not step by step: 32 * 7 = 224 notes lie inside the
    // loop and 6 * 32 = 192 stay.
    ASSERT_EQ(n.size(), 6u * 32u);
    for (size_t i = 0; i < n.size(); ++i) {
        // All seven notes of an early step survive, hence the division by 7. The last index, 191,
        // gives step 27 and velocity 3, so step 27 keeps three notes and steps 28 to 31 end up
        // empty.
        EXPECT_EQ(n[i].step, static_cast<int>(i / 7)) << i;
        EXPECT_EQ(n[i].vel, static_cast<int>(i % 7) + 1) << "notes of one step keep their order";
    }
}

TEST(FillWrite, SpanCandidatesFollowTheSizeAndTheBeat) {
    struct Case {
        int spb, beat;
        FillSize size;
        std::set<int> spans;
    };
    // Subtle spans half a beat or one, medium one, one and a half or two beats, strong two, three
    // or four. Fractions round down: with a beat of 3, half a beat is 1 step and one and a half
    // beats are 4. With a beat of 8 in a 16-step bar the strong spans 16, 24 and 32 all become 16.
    const Case cases[] = {
        {16, 4, FillSize::Subtle, {2, 4}},    {16, 4, FillSize::Medium, {4, 6, 8}},    {16, 4, FillSize::Strong, {8, 12, 16}},
        {12, 3, FillSize::Subtle, {1, 3}},    {12, 3, FillSize::Medium, {3, 4, 6}},    {12, 3, FillSize::Strong, {6, 9, 12}},
        {24, 6, FillSize::Subtle, {3, 6}},    {24, 6, FillSize::Medium, {6, 9, 12}},   {24, 6, FillSize::Strong, {12, 18, 24}},
        {32, 8, FillSize::Subtle, {4, 8}},    {32, 8, FillSize::Medium, {8, 12, 16}},  {32, 8, FillSize::Strong, {16, 24, 32}},
        // Never longer than the bar.
        {16, 8, FillSize::Strong, {16}},      {4, 8, FillSize::Subtle, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spb << "/" << c.beat << " size " << static_cast<int>(c.size));
        Loop l = gridLoop({c.spb, c.beat});
        std::set<int> seen;
        // Many seeds are needed because the set is compared for equality below: each candidate has
        // to turn up at least once, and nothing else may.
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            Rng rng(seed);
            Rng copy = rng;
            // The context draws from the generator it is given here, so `rng` moves on with it
            // while `copy` stays at the start for the expected value.
            fw::FillCtx ctx(l, rng);
            // The context must be made before a span can be asked for. It takes no draw of its own
            // here, otherwise the states compared below would differ.
            ASSERT_TRUE(fw::makeCtx(ctx, 0, c.size, false));
            const int span = fw::fillSpan(ctx);
            // The expected span uses the same lower limits as the fills: a beat of at least 2
            // steps and a bar of at least 4.
            EXPECT_EQ(span, spanOf(copy, c.size, std::max(c.beat, 2), std::max(c.spb, 4)));
            EXPECT_EQ(rng.state, copy.state) << "one draw";
            seen.insert(span);
        }
        EXPECT_EQ(seen, c.spans);
    }
}

TEST(FillWrite, FourOnFloorReadsTheFirstKickOnEveryBeatOfTheFirstBar) {
    struct Case {
        const char* name;
        Grid grid;
        std::vector<std::vector<Note>> kicks;
        bool muted;
        bool want;
    };
    // Extra hits between the beats do no harm, and neither does muting, since the pattern is what
    // is read. A later kick cannot stand in for the first one. In the 32-step row the beats are 0,
    // 8, 16 and 24, so a hit on 25 leaves the last beat open.
    const Case cases[] = {
        {"every beat", {16, 4}, {hits({0, 4, 8, 12})}, false, true},
        {"every beat, muted", {16, 4}, {hits({0, 4, 8, 12})}, true, true},
        {"every step", {16, 4}, {every(0, 16, 1)}, false, true},
        {"the last beat missing", {16, 4}, {hits({0, 4, 8, 14})}, false, false},
        {"only the second kick plays the beats", {16, 4}, {hits({0, 6}), hits({0, 4, 8, 12})}, false, false},
        {"no kick", {16, 4}, {}, false, false},
        {"12 steps", {12, 3}, {hits({0, 3, 6, 9})}, false, true},
        {"24 steps", {24, 6}, {hits({0, 6, 12, 18})}, false, true},
        {"32 steps, one beat late", {32, 8}, {hits({0, 8, 16, 25})}, false, false},
        {"the beats only in the second bar", {16, 4}, {hits({16, 20, 24, 28})}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = gridLoop(c.grid);
        addPart(l, Role::Snare, "snare", hits({4, 12}));
        for (size_t i = 0; i < c.kicks.size(); ++i) {
            const size_t k = addPart(l, Role::Kick, "kick" + std::to_string(i), c.kicks[i]);
            l.tracks[k].mute = c.muted;
        }
        EXPECT_EQ(fw::fourOnFloor(l), c.want);
    }
}

// ---------------------------------------------------------------- snare roll

TEST(FillWrite, SnareRollGoesOnTheRollPartWhereThereIsOne) {
    // Names for the part expected to change; they are turned into track indices once the loop has
    // been built, since the index depends on the parts added.
    enum Target { Backbeat, RollPart, LastRollPart };
    struct Case {
        const char* name;
        int rulesVersion;
        std::string genre;
        bool rollMuted;
        bool twoRollParts;
        Target scattered;  // roll type 0
        Target full;       // roll type 1
    };
    // The roll type matters in the dense style alone: there type 0 stays on the backbeat and type
    // 1 moves to the roll part. In the other rows both types land on the same part.
    const Case cases[] = {
        {"the roll part takes the whole roll", 8, "", false, false, RollPart, RollPart},
        {"the last roll part is the one", 8, "", false, true, LastRollPart, LastRollPart},
        {"dense styles: scattered hits on the backbeat", 8, "phonk", false, false, Backbeat, RollPart},
        {"before rules version 8 there is no roll part", 7, "", false, false, Backbeat, Backbeat},
        {"a muted roll part is passed over", 8, "", true, false, Backbeat, Backbeat},
    };
    for (const Case& c : cases) {
        for (int type : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << " / type " << type);
            Loop l = gridLoop({16, 4}, c.rulesVersion, 2, c.genre);
            const size_t snare = addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
            // A snare under the roll part's name is still just a snare.
            addPart(l, Role::Snare, "snare_roll", {});
            const size_t roll = addPart(l, Role::SnareFill, "snare_roll", {});
            l.tracks[roll].mute = c.rollMuted;
            // With a single roll part the second index is the same as the first, so it is valid in
            // all cases.
            const size_t roll2 = c.twoRollParts ? addPart(l, Role::SnareFill, "snare_roll", {}) : roll;
            const Loop before = l;
            Rng unused(0);
            // This context is built just to learn whether the loop counts as loose, which the roll
            // plan depends on. It has a generator of its own, so the stream for the real fill is
            // not touched.
            fw::FillCtx ctx(l, unused);
            ASSERT_TRUE(fw::makeCtx(ctx, 16, FillSize::Medium, false));
            // The stream is searched for by planning the roll ahead with the same size, beat, bar
            // and looseness as the fill; any other argument could make the plan name a type the
            // fill does not play.
            Rng rng = streamWhere([&](Rng r) { return planRoll(r, FillSize::Medium, 4, 16, ctx.loose).type == type; });
            tbx::applyFillV3(l, Fill::SnareRoll, 16, FillSize::Medium, rng, false);
            const Target want = type == 0 ? c.scattered : c.full;
            const size_t target = want == Backbeat ? snare : want == RollPart ? roll : roll2;
            for (size_t i = 0; i < l.tracks.size(); ++i) {
                const bool changed = !sameNotes(l.tracks[i].notes, before.tracks[i].notes);
                // Exactly one part may change. The clean-up runs over the others too, but leaves
                // them equal because their notes are already in order and inside the loop.
                EXPECT_EQ(changed, i == target) << "part " << i;
            }
        }
    }
}

TEST(FillWrite, StrongLoopEndRollsStayMediumInHouseAndTechno) {
    struct Case {
        std::string genre;
        bool chosen;
        bool shrinks;
    };
    // The smaller size needs both conditions: one of the two genres and a fill that was arranged.
    // A chosen fill in the same genre keeps its strong size, and so do arranged fills elsewhere.
    const Case cases[] = {
        {"classic_house", false, true}, {"techno", false, true}, {"classic_house", true, false},
        {"trap", false, false},         {"", false, false},
    };
    // A full roll (every step of its span) whose strong span is the whole bar.
    const Rng stream = streamWhere([](Rng r) {
        // One stream serves all rows, so it has to give a full roll whether or not the genre is
        // loose. Both plans start from the same generator state, since planning works on a copy.
        const RollPlan p = planRoll(r, FillSize::Strong, 4, 16, false);
        return p.type == 1 && p.span == 16 && planRoll(r, FillSize::Strong, 4, 16, true).type == 1;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.genre << (c.chosen ? " chosen" : " arranged"));
        Loop l = gridLoop({16, 4}, 8, 2, c.genre);
        const size_t snare = addPart(l, Role::Snare, "snare", hits({4, 12}));
        Rng rng = stream;
        // Where the roll shrinks, the expected span comes from planning the same stream at medium
        // size. At four steps a beat that is 4, 6 or 8 steps, which cannot be mistaken for the
        // strong 16.
        const int span = c.shrinks ? planRoll(stream, FillSize::Medium, 4, 16, false).span : 16;
        tbx::applyFillV3(l, Fill::SnareRoll, 16, FillSize::Strong, rng, c.chosen);
        // The snare's own hits are on 4 and 12, so what lies in the second bar is the roll. As a
        // full roll hits each step, its note count equals its span and its first step is 32 minus
        // that span.
        const std::vector<Note> roll = inRange(l.tracks[snare], 16, 32);
        ASSERT_EQ(roll.size(), static_cast<size_t>(span));
        EXPECT_EQ(roll.front().step, 32 - span);
    }
}

// ---------------------------------------------------------------- tom run

int tierPitch(int tier) { return tier == 0 ? 0 : tier == 1 ? -3 : tier == 2 ? -6 : -9; }

TEST(FillWrite, TomRunDescendsOnEveryGrid) {
    // Weights of the eight run shapes, in percent. They must match the fill's own, because the
    // shape is predicted from the first draw rather than read from the result.
    const std::vector<double> shapes = {26, 27, 15, 18, 6, 3, 3, 2};
    // How many pitch levels each shape can use. Shape 0 has four and may go down to -9; shape 3
    // has one, stays at 0 and is therefore left out of the check that the run moves.
    const int tiers[8] = {4, 3, 2, 1, 3, 3, 2, 2};
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 80; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            // Rules version 3: the run is the generic one, not a contour.
            Loop l = gridLoop(g, 3);
            // The tom plays in the first bar only, so any tom note found in the second bar was
            // written by the run.
            const size_t tom = addPart(l, Role::Tom, "tom", every(0, g.spb, g.beat));
            addPart(l, Role::Kick, "kick", every(0, 2 * g.spb, g.beat));
            addPart(l, Role::Snare, "snare", hits({g.beat, 3 * g.beat}));
            Rng rng(seed);
            Rng copy = rng;
            // Only the shape is replayed on the copy; span and density stay unknown, which is why
            // the checks below are ranges and directions instead of exact notes.
            const int shape = copy.weighted(shapes);
            tbx::applyFillV3(l, Fill::TomRun, g.spb, FillSize::Strong, rng, false);
            const std::vector<Note> run = inRange(l.tracks[tom], g.spb, 2 * g.spb);
            ASSERT_FALSE(run.empty());
            EXPECT_TRUE(sameNotes(inRange(l.tracks[tom], 0, g.spb), every(0, g.spb, g.beat))) << "bar 1 untouched";
            for (size_t i = 0; i < run.size(); ++i) {
                EXPECT_GE(run[i].vel, 74);
                EXPECT_LE(run[i].vel, 111);
                EXPECT_LE(run[i].pitch, 0);
                // The limit is the lowest level of the shape: three levels give `tierPitch(2)`,
                // which is -6. A short run need not get that far.
                EXPECT_GE(run[i].pitch, tierPitch(tiers[shape] - 1));
                if (i == 0) continue;
                EXPECT_LT(run[i - 1].step, run[i].step);
                // Shape 4 falls to the low tom and settles back on the mid
                // one for its last quarter.
                if (shape == 4 && i >= (3 * run.size()) / 4) {
                    // With eight hits the last quarter begins at index 6. The step up from -6 to
                    // -3 there would break the falling rule below, so these notes are checked on
                    // their own and skipped.
                    EXPECT_EQ(run[i].pitch, -3);
                    continue;
                }
                if (shape == 5)
                    EXPECT_GE(run[i].pitch, run[i - 1].pitch) << "the one rising shape";
                else
                    EXPECT_LE(run[i].pitch, run[i - 1].pitch) << "high to low";
            }
            // Two hits and two levels are the least that can show a direction. Shape 4 passes as
            // well, as its end at -3 is still lower than its start at 0.
            if (run.size() >= 2 && tiers[shape] >= 2) {
                if (shape == 5)
                    EXPECT_GT(run.back().pitch, run.front().pitch);
                else
                    EXPECT_LT(run.back().pitch, run.front().pitch);
            }
        }
    }
}

TEST(FillWrite, TomContoursFromTheRulebook) {
    struct Contour {
        int pick;
        std::vector<int> pitches;
    };
    // `pick` is the index drawn from the weights below. The letters stand for levels: H is 0, M is
    // -3 and L is -6. The number of pitches is also the length of the contour in steps.
    const Contour contours[] = {
        {0, {0, 0, -3, -3, -6, -6}},  // HHMMLL
        {1, {0, -3, -6, -6}},         // HMLL
        {2, {0, 0, -3, -6, -6}},      // HHMLL
        {3, {-3, 0, -3, -6}},         // MHML
    };
    const std::vector<double> weights = {45, 30, 15, 10};
    for (const Grid g : kGrids) {
        for (const Contour& c : contours) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, contour " << c.pick);
            Loop l = gridLoop(g, 4);
            // The old hits have velocity 120, louder than anything a contour writes. Since a
            // joining hit keeps the louder velocity, an old note left in place would fail the
            // velocity limits below.
            const size_t tom = addPart(l, Role::Tom, "tom", every(0, 2 * g.spb, 1, 120));
            Rng rng = streamWhere([&](Rng r) { return r.weighted(weights) == c.pick; });
            tbx::applyFillV3(l, Fill::TomRun, 0, FillSize::Subtle, rng, false);
            const int n = static_cast<int>(c.pitches.size());
            // The contour ends on the bar's last step. Six notes in a 16-step bar therefore take
            // steps 10 to 15.
            const std::vector<Note> run = inRange(l.tracks[tom], g.spb - n, g.spb);
            ASSERT_EQ(run.size(), c.pitches.size()) << "the old hits under the contour are gone";
            for (int j = 0; j < n; ++j) {
                EXPECT_EQ(run[j].step, g.spb - n + j);
                EXPECT_EQ(run[j].pitch, c.pitches[j]);
                // Velocities climb evenly from 74 to 104: four notes give 74, 84, 94 and 104, five
                // give 74, 81, 89, 96 and 104 by integer division. The six-note contour has a
                // table of its own, and the second note of the five-note one drops to 52. Up to 4
                // is added on top.
                int base = (j * 30) / (n - 1) + 74;
                if (c.pick == 0) base = std::vector<int>{82, 72, 87, 76, 94, 104}[j];
                if (c.pick == 2 && j == 1) base = 52;
                EXPECT_GE(run[j].vel, base);
                EXPECT_LE(run[j].vel, base + 4);
            }
            // The old pattern had a hit on each step, so a full count before the contour shows
            // that nothing outside it was removed.
            EXPECT_EQ(inRange(l.tracks[tom], 0, g.spb - n).size(), static_cast<size_t>(g.spb - n));
        }
    }
}

TEST(FillWrite, TomContourOnALockedTomKeepsItsNotesAndTheirLowPitch) {
    Loop l = gridLoop({16, 4}, 8);
    // Steps 10 and 12 are the first and third step of the six-note contour, one under a high note
    // and one under a middle note, so both pitch rules are seen in one run.
    std::vector<Note> pattern = hits({10, 12});
    pattern[0].pitch = -9;
    pattern[1].pitch = -9;
    const size_t tom = addPart(l, Role::Tom, "tom", pattern);
    // The lock is what keeps the old notes: on a free tom the contour clears its steps first, here
    // its hits join what is there.
    l.tracks[tom].lock_midi = true;
    Rng rng = streamWhere([](Rng r) { return r.weighted({45, 30, 15, 10}) == 0; });
    tbx::applyFillV3(l, Fill::TomRun, 0, FillSize::Subtle, rng, false);
    const std::vector<Note> run = inRange(l.tracks[tom], 10, 16);
    // Two hits join the old notes and four are new, giving six; doubled notes would give eight.
    ASSERT_EQ(run.size(), 6u);
    EXPECT_EQ(run[0].pitch, -9) << "a high tier leaves the pitch of a note it joins";
    EXPECT_EQ(run[2].pitch, -3) << "a lower tier sets it";
    // The old note has velocity 100 and the contour writes at most 86 on its first step, so the
    // louder old velocity stays.
    EXPECT_GE(run[0].vel, 100);
}

TEST(FillWrite, TomRunOnPercussionKeepsItsPitchAndMaySplitOntoTheKick) {
    Loop l = gridLoop({16, 4}, 8);
    // An empty percussion part and a kick confined to the first bar leave the second bar free, so
    // all notes read there come from the run.
    const size_t perc = addPart(l, Role::PercLow, "perc", {});
    const size_t kick = addPart(l, Role::Kick, "kick", hits({0, 8}));
    // Shape 6 hands every odd-numbered hit to the kick.
    Rng rng = streamWhere([](Rng r) {
        // The predicate takes its draws in the same order as the fill: shape, span, density.
        // Taking them in another order would find a stream in which the fill does something else.
        if (r.weighted({26, 27, 15, 18, 6, 3, 3, 2}) != 6) return false;
        r.next();                   // span
        return r.next() % 3 == 0;  // every step of the span
    });
    tbx::applyFillV3(l, Fill::TomRun, 16, FillSize::Strong, rng, false);
    const std::vector<Note> onPerc = inRange(l.tracks[perc], 16, 32);
    const std::vector<Note> onKick = inRange(l.tracks[kick], 16, 32);
    ASSERT_FALSE(onKick.empty());
    // The strong spans are 8, 12 or 16 steps, all even, so handing over every second hit splits
    // them equally and the last step, 31, goes to the kick.
    EXPECT_EQ(onPerc.size(), onKick.size()) << "alternating, ending on the kick";
    EXPECT_EQ(onKick.back().step, 31);
    for (size_t i = 0; i < onPerc.size(); ++i) {
        EXPECT_EQ(onPerc[i].pitch, 0);
        EXPECT_EQ(onKick[i].step, onPerc[i].step + 1);
        // Hits handed to the kick are 6 softer, which moves the run's range from 74 to 111 down to
        // 68 to 105.
        EXPECT_LE(onKick[i].vel, 111 - 6);
        EXPECT_GE(onKick[i].vel, 74 - 6);
    }
}

// ---------------------------------------------------------------- cymbal swell

TEST(FillWrite, CymbalSwellRisesIntoTheNextDownbeat) {
    struct Case {
        std::string genre;
        int peak;  // from 40 up to about 40 + peak
        int lo, hi;
    };
    // The trap swell is flatter: it ends on 40 + 54 = 94 instead of 110, and its crash is drawn
    // from a lower range.
    const Case cases[] = {{"", 70, 112, 123}, {"classic_house", 70, 112, 123}, {"trap", 54, 96, 112}};
    for (const Case& c : cases) {
        for (const Grid g : kGrids) {
            for (uint64_t seed = 1; seed <= 30; ++seed) {
                SCOPED_TRACE(testing::Message() << "'" << c.genre << "' " << g.spb << " steps, seed " << seed);
                Loop l = gridLoop(g, 8, 2, c.genre);
                // The open hat plays each step at velocity 100 beforehand. A swell that merely
                // joined these notes could not start at 40, so the first velocity below also
                // proves that the old ones were cleared.
                const size_t oh = addPart(l, Role::OpenHat, "oh", every(0, 2 * g.spb, 1, 100));
                const size_t crash = addPart(l, Role::Crash, "crash", {});
                Rng rng(seed);
                Rng copy = rng;
                // The copy repeats the fill's draws in order: span, pattern, crash chance, crash
                // velocity. Leaving one out would shift all that follow.
                const int span = std::max(spanOf(copy, FillSize::Strong, g.beat, g.spb), g.beat);
                copy.next();  // pattern
                const bool crashHit = copy.chance(60);
                // Read even when no crash is due; that is harmless, because the copy is not used
                // again for this seed.
                const uint64_t z = copy.next();
                tbx::applyFillV3(l, Fill::CymbalSwell, 0, FillSize::Strong, rng, false);
                const std::vector<Note> swell = inRange(l.tracks[oh], g.spb - span, g.spb);
                ASSERT_FALSE(swell.empty());
                EXPECT_EQ(swell.front().step, g.spb - span);
                EXPECT_EQ(swell.front().vel, 40);
                EXPECT_EQ(swell.back().step, g.spb - 1);
                EXPECT_EQ(swell.back().vel, 40 + c.peak);
                for (size_t i = 1; i < swell.size(); ++i) EXPECT_GE(swell[i].vel, swell[i - 1].vel);
                EXPECT_EQ(inRange(l.tracks[oh], 0, g.spb - span).size(), static_cast<size_t>(g.spb - span));
                const std::vector<Note> down = l.tracks[crash].notes;
                if (crashHit) {
                    ASSERT_EQ(down.size(), 1u);
                    // The crash falls on the first step after the swell, which is in the loop
                    // because the fill sits in the first of two bars.
                    EXPECT_EQ(down[0].step, g.spb);
                    // The range includes both ends: 112 to 123 has 12 values, so a draw with
                    // remainder 0 gives 112 and one with remainder 11 gives 123.
                    EXPECT_EQ(down[0].vel, c.lo + static_cast<int>(z % (c.hi - c.lo + 1)));
                } else {
                    EXPECT_TRUE(down.empty());
                }
            }
        }
    }
}

TEST(FillWrite, CymbalSwellPartChoice) {
    enum Want { None, CrashPart, RidePart, OpenHatPart };
    struct Case {
        const char* name;
        int rulesVersion;
        bool chosen;
        std::vector<Role> parts;  // unmuted
        Want want;
        uint64_t draws;  // with the bar ending the loop: no crash chance
    };
    // Both the rules version and the source of the fill decide the part. On a crash or an open hat
    // two draws are taken, span and pattern; a ride takes the span alone.
    const Case cases[] = {
        {"arranged, rules 5: a crash alone is left to the crash phrases", 5, false, {Role::Crash}, None, 0},
        {"chosen, rules 5: it swells on the crash", 5, true, {Role::Crash}, CrashPart, 2},
        {"arranged, rules 4: the crash first", 4, false, {Role::OpenHat, Role::Crash}, CrashPart, 2},
        {"arranged, rules 8: ride before open hat, no pattern draw", 8, false, {Role::OpenHat, Role::Ride, Role::Crash}, RidePart, 1},
        {"arranged, rules 8: the open hat", 8, false, {Role::OpenHat, Role::Crash}, OpenHatPart, 2},
        {"chosen, rules 8: a ride when there is no crash", 8, true, {Role::OpenHat, Role::Ride}, RidePart, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = gridLoop({16, 4}, c.rulesVersion);
        // The parts start without notes, so a part that has any afterwards is the one the swell
        // was written on.
        for (Role r : c.parts) addPart(l, r, tbx::roleKey(r), {});
        const Loop before = l;
        Rng rng(11);
        const Rng start = rng;
        tbx::applyFillV3(l, Fill::CymbalSwell, 16, FillSize::Medium, rng, c.chosen);
        // `None` also ends up as the open hat here; that does no harm, as the comparison below
        // tests for `None` first.
        const Role wantRole = c.want == CrashPart ? Role::Crash : c.want == RidePart ? Role::Ride : Role::OpenHat;
        for (const Track& t : l.tracks) EXPECT_EQ(!t.notes.empty(), c.want != None && t.role == wantRole) << t.id;
        EXPECT_EQ(drawsTaken(start, rng), c.draws);
    }
}

// ---------------------------------------------------------------- kick drop

TEST(FillWrite, KickDropLeavesTheBarWithoutKick) {
    for (const Grid g : kGrids) {
        for (FillSize size : {FillSize::Strong, FillSize::Medium, FillSize::Subtle}) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, size " << static_cast<int>(size));
            Loop l = gridLoop(g, 8);
            // Kicks on every step but the second beat of bar 1: not four on
            // the floor, so the drop may be drawn.
            std::vector<Note> kicks;
            for (int s = 0; s < 2 * g.spb; ++s)
                if (s != g.beat) kicks.push_back(tbx::plainHit(s, 110));
            // The kicks hit nearly every step, so any step the drop failed to clear would show up.
            const size_t kick = addPart(l, Role::Kick, "kick", kicks);
            const size_t snare = addPart(l, Role::Snare, "snare", hits({g.beat, 3 * g.beat}));
            // The first draw picks one of three variants, and index 0 is the drop. The stream is
            // chosen so that each grid and size gets it.
            Rng rng = streamWhere([&](Rng r) { return r.weighted({34, 36, 30}) == 0; });
            Rng copy = rng;
            copy.weighted({34, 36, 30});
            // A drop lasts at least one beat: a subtle span of 2 steps on a four-step beat is
            // raised to 4.
            const int cut = std::max(spanOf(copy, size, g.beat, g.spb), g.beat);
            const bool backbeatHit = copy.chance(70);
            tbx::applyFillV3(l, Fill::KickDrop, g.spb, size, rng, false);
            EXPECT_TRUE(inRange(l.tracks[kick], 2 * g.spb - cut, 2 * g.spb).empty()) << "no kick in the drop";
            // All kicks before the cut remain, less the one left out on purpose: with 16 steps and
            // a cut of 4 that is 32 - 4 - 1 = 27.
            EXPECT_EQ(inRange(l.tracks[kick], 0, 2 * g.spb - cut).size(), static_cast<size_t>(2 * g.spb - cut - 1));
            if (size == FillSize::Strong && cut == g.spb) {
                EXPECT_TRUE(inRange(l.tracks[kick], g.spb, 2 * g.spb).empty()) << "the whole bar";
            }
            // The snare has nothing on the loop's last step beforehand, so a note there is the
            // added hit, which comes with a 70 percent chance.
            const std::vector<Note> last = inRange(l.tracks[snare], 2 * g.spb - 1, 2 * g.spb);
            EXPECT_EQ(last.size(), backbeatHit ? 1u : 0u);
            if (backbeatHit) {
                EXPECT_EQ(last[0].vel, 96);
            }
        }
    }
}

TEST(FillWrite, KickDropKeepsAFourOnTheFloorDriveUnlessChosen) {
    for (const Grid g : kGrids) {
        SCOPED_TRACE(testing::Message() << g.spb << " steps");
        int drops = 0;
        for (uint64_t seed = 1; seed <= 120; ++seed) {
            for (bool chosen : {false, true}) {
                Loop l = gridLoop(g, 8);
                const size_t kick = addPart(l, Role::Kick, "kick", every(0, 2 * g.spb, g.beat, 110));
                Rng rng(seed);
                tbx::applyFillV3(l, Fill::KickDrop, g.spb, FillSize::Strong, rng, chosen);
                const std::vector<Note> bar = inRange(l.tracks[kick], g.spb, 2 * g.spb);
                // A bar with fewer kicks than beats must have lost some: 16 steps with a beat of 4
                // hold four. The test goes by the count since other variants may add kicks.
                const bool dropped = bar.size() < static_cast<size_t>(g.spb / g.beat);
                if (!chosen) {
                    EXPECT_FALSE(dropped) << "seed " << seed;
                }
                // Arranged fills are already required not to drop, so in a passing run this counts
                // chosen fills alone.
                drops += dropped ? 1 : 0;
            }
        }
        EXPECT_GT(drops, 0) << "the user's kick drop drops";
    }
}

TEST(FillWrite, KickPickUpsFallBetweenTheBeats) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8);
            const size_t kick = addPart(l, Role::Kick, "kick", every(0, 2 * g.spb, g.beat, 110));
            Rng rng(seed);
            Rng copy = rng;
            // The drop has weight 0 here because the kick is four on the floor, so the fill
            // chooses between the two others. Index 1 is the pick-ups; seeds that give another
            // variant are passed over.
            if (copy.weighted({0, 36, 30}) != 1) continue;
            tbx::applyFillV3(l, Fill::KickDrop, g.spb, FillSize::Medium, rng, false);
            for (const Note& n : inRange(l.tracks[kick], g.spb, 2 * g.spb)) {
                // Velocity tells old from new: the pattern's kicks have 110, while pick-ups stay
                // between 70 and 94.
                if (n.vel == 110) continue;
                EXPECT_NE((n.step - g.spb) % g.beat, 0) << n.step;
                // Pick-ups keep to the last five steps of the bar, which in a 16-step second bar
                // means steps 27 to 31.
                EXPECT_GE(n.step, 2 * g.spb - 5);
                EXPECT_GE(n.vel, 70);
                EXPECT_LE(n.vel, 94);
            }
        }
    }
}

// ---------------------------------------------------------------- half time

TEST(FillWrite, HalfTimeBarHalvesTheBackbeatAndThinsTheHats) {
    for (const Grid g : kGrids) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, seed " << seed);
            Loop l = gridLoop(g, 8);
            const int beats = g.spb / g.beat;
            // The backbeat on beats 2 and 4 (and 6 in a six-beat bar) of both bars.
            std::vector<Note> back;
            for (int bar = 0; bar < 2; ++bar)
                for (int b = 1; b < beats; b += 2) back.push_back(tbx::plainHit(bar * g.spb + b * g.beat, 110));
            // All backbeats have velocity 110, well above the ghosts, so a velocity of 100 or more
            // is enough to recognise a full hit below.
            const size_t snare = addPart(l, Role::Snare, "snare", back);
            const size_t hat = addPart(l, Role::ClosedHat, "hat", every(0, 2 * g.spb, 1, 90));
            const size_t shaker = addPart(l, Role::Shaker, "shaker", every(0, 2 * g.spb, 1, 90));
            const size_t locked = addPart(l, Role::ClosedHat, "locked", every(0, 2 * g.spb, 1, 90));
            l.tracks[locked].lock_midi = true;
            const Loop before = l;
            Rng rng(seed);
            tbx::applyFillV3(l, Fill::HalfTime, g.spb, FillSize::Medium, rng, false);

            // The middle of the second bar: with 16 steps this is 16 + 8 = 24, the third beat. The
            // old backbeats on 20 and 28 have to be gone.
            const int mid = g.spb + g.spb / 2;
            int full = 0;
            for (const Note& n : inRange(l.tracks[snare], g.spb, 2 * g.spb)) {
                // The notes are sorted into three kinds: the full hit in the middle, a pick-up of
                // 70 on the last step, and ghosts of 56 to 69 one or two steps before the middle.
                // Anything else fails the ghost check.
                if (n.vel >= 100) {
                    ++full;
                    EXPECT_EQ(n.step, mid);
                } else if (n.step == 2 * g.spb - 1) {
                    EXPECT_EQ(n.vel, 70);
                } else {
                    EXPECT_TRUE(n.step == mid - 1 || n.step == mid - 2) << "a ghost just before the middle";
                    EXPECT_GE(n.vel, 56);
                    EXPECT_LE(n.vel, 69);
                }
            }
            EXPECT_EQ(full, 1) << "one backbeat in the middle of the bar";
            EXPECT_TRUE(sameNotes(inRange(l.tracks[snare], 0, g.spb), inRange(before.tracks[snare], 0, g.spb)));

            const std::vector<Note> hats = inRange(l.tracks[hat], g.spb, 2 * g.spb);
            const size_t kept = hats.size();
            EXPECT_TRUE(kept == static_cast<size_t>(g.spb / 2) || kept == static_cast<size_t>(g.spb / 4)) << kept;
            // The fill keeps every second or every fourth step, and the count tells which: 8 hats
            // of 16 mean a stride of 2, and 4 mean a stride of 4. Counting starts at the bar's
            // first step.
            const int stride = kept == static_cast<size_t>(g.spb / 2) ? 2 : 4;
            for (size_t i = 0; i < kept; ++i) EXPECT_EQ(hats[i].step, g.spb + static_cast<int>(i) * stride);
            // Hat and shaker began with equal notes, so equal results show that one stride is
            // shared by both and not drawn for each part.
            EXPECT_TRUE(sameNotes(inRange(l.tracks[shaker], g.spb, 2 * g.spb), hats)) << "shakers thin the same way";
            EXPECT_EQ(inRange(l.tracks[hat], 0, g.spb).size(), static_cast<size_t>(g.spb));
            EXPECT_TRUE(sameNotes(l.tracks[locked].notes, before.tracks[locked].notes));
        }
    }
}

TEST(FillWrite, HalfTimeWithoutBackbeatStillThinsTheHats) {
    Loop l = gridLoop({16, 4}, 8);
    const size_t hat = addPart(l, Role::ClosedHat, "hat", every(0, 32, 1));
    const size_t snare = addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
    l.tracks[snare].mute = true;
    Rng rng(5);
    const Rng start = rng;
    tbx::applyFillV3(l, Fill::HalfTime, 16, FillSize::Subtle, rng, false);
    // With no backbeat to move, a single draw remains; the draws for ghosts and pick-up must not
    // be taken.
    EXPECT_EQ(drawsTaken(start, rng), 1u);
    EXPECT_LT(inRange(l.tracks[hat], 16, 32).size(), 16u);
    EXPECT_EQ(l.tracks[snare].notes.size(), 4u) << "a muted snare is no backbeat";
}

}  // namespace

namespace {

// Whatever a file can hold, every fill leaves every part sorted, inside the
// loop, within six hits per step and with velocities a note can have.
TEST(FillWrite, OddLoopsStayWellFormed) {
    struct Shape {
        int spb, beat, bars;
    };
    // The shapes include bars that are not a whole number of beats, such as 18 steps are not for
    // 4, beats as long as or longer than the bar, and a single bar with no downbeat after it.
    const Shape shapes[] = {{4, 2, 1},  {6, 3, 2},  {12, 3, 4}, {16, 4, 4}, {18, 3, 2}, {20, 5, 2},
                            {24, 6, 4}, {32, 8, 4}, {16, 8, 1}, {4, 8, 2},  {32, 2, 4}, {5, 4, 3}};
    for (const Shape& sh : shapes) {
        const int total = sh.spb * sh.bars;
        for (int k = 0; k < tbx::kFillCount; ++k) {
            // Starts move by half a bar from one bar before the loop to its very end, so bars that
            // fit, bars that overlap an edge and bars fully outside all get a turn.
            for (int start = -sh.spb; start <= total; start += std::max(sh.spb / 2, 1)) {
                for (uint64_t seed = 1; seed <= 6; ++seed) {
                    SCOPED_TRACE(testing::Message() << sh.spb << "x" << sh.bars << " beat " << sh.beat << " / "
                                                    << tbx::fillKey(static_cast<Fill>(k)) << " at " << start << " seed " << seed);
                    Loop l = everyPart({sh.spb, sh.beat});
                    l.bars = sh.bars;
                    l.genre = seed % 2 == 0 ? "trap" : "classic_house";
                    // Very slow and very fast tempos stretch and shrink the length of a step in
                    // milliseconds, which any nudge worked out from the tempo depends on.
                    l.bpm = seed % 3 == 0 ? 20.0f : 400.0f;
                    addPart(l, Role::SnareFill, "snare_roll", {});
                    // Crowded, ratcheted, nudged and partly outside the loop.
                    for (Track& t : l.tracks) {
                        // The regular pattern is thrown away; what is wanted from the helper is
                        // one part of each role.
                        t.notes.clear();
                        // Steps run backwards from 130 to -3, which passes both ends of even the
                        // longest loop here, 32 * 4 = 128 steps. Even steps get the same note
                        // twice.
                        for (int s = 130; s >= -3; --s) {
                            Note n = tbx::plainHit(s, 127);
                            // Velocity 127 and ratchet 4 are already at the limits checked below,
                            // so a fill that adds to an existing note without clamping would go
                            // over.
                            n.ratchet = 4;
                            n.nudge_ms = s % 3 == 0 ? -50.0f : 0.0f;
                            t.notes.push_back(n);
                            if (s % 2 == 0) t.notes.push_back(n);
                        }
                    }
                    // One locked part makes the fills meet their lock handling on crowded notes as
                    // well; the clean-up has to cover it all the same.
                    l.tracks[1].lock_midi = true;
                    Rng rng(seed);
                    const FillSize size = static_cast<FillSize>(seed % 3);
                    tbx::applyFillV3(l, static_cast<Fill>(k), start, size, rng, seed % 2 == 1);
                    // The same rule of fit as in the fills, with the minimum bar of four steps.
                    const bool fits = start >= 0 && start + std::max(sh.spb, 4) <= total;
                    // A bar that does not fit leaves the crowded notes as they were, unsorted and
                    // partly outside, so the checks below cannot apply; the call just has to
                    // return.
                    if (!fits) continue;
                    for (const Track& t : l.tracks) {
                        // In the smallest loop, 4 steps long, the cap is 24 notes. Assertions that
                        // stop the test are used here, since one broken loop could otherwise
                        // report a failure for each of its notes.
                        ASSERT_LE(t.notes.size(), static_cast<size_t>(6 * total)) << t.id;
                        for (size_t i = 0; i < t.notes.size(); ++i) {
                            const Note& n = t.notes[i];
                            ASSERT_GE(n.step, 0);
                            ASSERT_LT(n.step, total);
                            ASSERT_GE(n.vel, 1);
                            ASSERT_LE(n.vel, 127);
                            ASSERT_LE(n.ratchet, 4);
                            if (i > 0) {
                                // Equal neighbours are allowed, because several notes may share a
                                // step.
                                ASSERT_LE(t.notes[i - 1].step, n.step);
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
