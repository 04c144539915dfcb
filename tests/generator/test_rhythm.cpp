/*
 * Tests the rhythm makers role by role, together with the helpers they share for velocities,
 * sorting, bar repeats and bar-2 variation. Most tests take a stream, copy it, let makePattern use
 * the original and rebuild the expected notes from the copy; equal final states then prove that
 * the number and order of draws agree. The RoleRhythms fixture starts with empty rule and style
 * tables, so a test sees just the entries it sets. The last test instead runs the full rulebook
 * and checks only bounds that hold for any outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "rhythm_test_util.h"
#include "rules/rules.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Rng;
using tbx::Role;
using tbx::Track;
using tbxtest::advanced;
using tbxtest::note;
using tbxtest::rows;
using tbxtest::stepsOf;
using tbxtest::track;
using tbxtest::withFirstUniform;

// A house-engine style of our own, so each test sets exactly the tables it reads.
struct RoleRhythms : ::testing::Test {
    tbx::Rules rules;
    tbx::Style style;
    tbx::Catalog catalog;
    Loop loop;

    RoleRhythms() {
        style.id = "test_house";
        loop.genre = style.id;
        loop.seed = 7;
        loop.rules_version = 3;
    }
    tbx::Ctx ctx() const {
        tbx::Ctx c;
        c.rules = &rules;
        c.style = &style;
        c.catalog = &catalog;
        c.bpm = loop.bpm;
        return c;
    }
    // Each call starts the stream afresh from the loop key, so two calls with the same id and an
    // unchanged loop give equal streams. Set loop.seed before calling it.
    Rng stream(const std::string& id) const { return Rng::sub(loop.key(), id + ":midi:0"); }
};

TEST(Vel, RoundsHalvesAwayFromZeroAndClamps) {
    struct Case {
        double centre, spread, u;
        int expected;
    };
    // The value before rounding is x = centre - spread + u * 2 * spread. For {10, 4, 0.0625} that
    // is 6 + 0.5 = 6.5, which rounds to 7. The clamp to 1..127 holds for every row, so a centre of
    // -20 still gives an audible 1.
    const Case cases[] = {
        {10.5, 4, 0.5, 11},      // x = 10.5
        {12.5, 4, 0.5, 13},      // x = 12.5: not the even 12
        {10, 4, 0.0625, 7},      // x = 6.5
        {10, 4, 0.9375, 14},     // x = 13.5
        {10, 4, 0.0, 6},         // the low end of the spread
        {100, 6, 0.25, 97},      // x = 97
        {200, 3, 0.5, 127},
        {126, 4, 0.9375, 127},   // x = 129.5
        {-20, 3, 0.5, 1},
        {1, 4, 0.0, 1},          // x = -3
        {0.6, 0, 0.5, 1},
    };
    for (const Case& c : cases) {
        Rng r = withFirstUniform(c.u);
        // Checked on a copy so that r keeps its first draw. The exact comparison works because
        // each u in the table is a binary fraction.
        ASSERT_EQ(Rng(r).uniform(), c.u);
        const Rng start = r;
        EXPECT_EQ(tbx::vel(c.centre, r, c.spread), c.expected) << c.centre << " " << c.spread << " " << c.u;
        // The draw is taken even where it cannot matter, as with spread 0 or a clamped result, so
        // the stream position does not depend on the centre.
        EXPECT_EQ(r.state, advanced(start, 1).state) << "one draw";
    }
}

TEST(SortDedup, StableByStepKeepsTheFirstOfEachStep) {
    struct Case {
        std::vector<Note> in;
        std::vector<Note> out;
    };
    // The velocities number the notes by input order. In the second case steps 8 and 0 both occur
    // twice, and 2 and 1 survive because they came first; an unstable sort could keep 4 or 3
    // instead.
    const Case cases[] = {
        {{}, {}},
        {{note(8, 1), note(0, 2), note(8, 3), note(0, 4)}, {note(0, 2), note(8, 1)}},
        {{note(3, 1), note(3, 2, true), note(3, 3)}, {note(3, 1)}},
        {{note(31, 5), note(2, 6), note(17, 7)}, {note(2, 6), note(17, 7), note(31, 5)}},
    };
    for (const Case& c : cases) {
        std::vector<Note> notes = c.in;
        tbx::sortDedup(notes);
        EXPECT_EQ(rows(notes), rows(c.out));
    }
}

TEST(BothBars, RepeatsTheListInBarTwoAndSwingsOddStepsOnlyWhenAsked) {
    // The hits are deliberately unsorted: the result keeps their order within each bar and puts
    // bar 2 after bar 1, so callers that need sorted notes must sort them.
    const tbx::HitList hits{{4, 60}, {1, 50}};
    EXPECT_EQ(rows(tbx::bothBars(hits, true)),
              rows({note(4, 60), note(1, 50, true), note(20, 60), note(17, 50, true)}));
    EXPECT_EQ(rows(tbx::bothBars(hits, false)), rows({note(4, 60), note(1, 50), note(20, 60), note(17, 50)}));
}

// Seeds whose first two uniforms pass `first` and `second`.
Rng findStream(bool (*first)(double), bool (*second)(double)) {
    // Both uniforms are drawn before either is tested, so the predicates cannot change the count.
    // The returned stream is fresh, and the caller meets the two values again. The search runs
    // until a seed fits.
    for (uint64_t seed = 1;; ++seed) {
        Rng r(seed);
        const double a = r.uniform();
        const double b = r.uniform();
        if (first(a) && second(b)) return Rng(seed);
    }
}

TEST(VaryBar2, GateIsStrictAndTakesOneDraw) {
    const std::vector<Note> before{note(0, 80), note(17, 40), note(18, 40), note(19, 40)};
    std::vector<Note> notes = before;
    Rng r = withFirstUniform(0.25);
    // 0.25 * 100 is exactly 25, and 25 is not below 25, so the gate stays shut and nothing but its
    // own draw is used.
    const Rng start = r;
    tbx::varyBar2(notes, r, 25, {1, 3}, 40);
    EXPECT_EQ(rows(notes), rows(before));
    EXPECT_EQ(r.state, advanced(start, 1).state);

    Rng passes = withFirstUniform(0.25);
    // The same uniform now lies just under the limit. What happens to the notes is left open here;
    // only the further draws are checked.
    tbx::varyBar2(notes, passes, 25.0001, {1, 3}, 40);
    EXPECT_NE(passes.state, advanced(start, 1).state) << "past the gate it draws again";
}

TEST(VaryBar2, AddsAnUnvariedHitOrLeavesAnOccupiedStep) {
    const Rng add = findStream([](double) { return true; }, [](double u) { return u * 100 < 55; });
    // One step to choose from: bar 2's step 17, odd, so swung.
    std::vector<Note> notes{note(0, 80)};
    Rng r = add;
    // At 100 percent any uniform passes the gate. The three draws are the gate, the choice between
    // add and remove, and the index into the list of steps.
    tbx::varyBar2(notes, r, 100, {1}, 40);
    EXPECT_EQ(rows(notes), rows({note(0, 80), note(17, 40, true)}));
    EXPECT_EQ(r.state, advanced(add, 3).state);

    std::vector<Note> occupied{note(17, 90)};
    // The stream is reset because the call before used it up. The target step is found to be taken
    // only after the index draw, so the count remains three and the old velocity 90 stays.
    r = add;
    tbx::varyBar2(occupied, r, 100, {1}, 40);
    EXPECT_EQ(rows(occupied), rows({note(17, 90)}));
    EXPECT_EQ(r.state, advanced(add, 3).state);

    // No steps to add: nothing, and no index draw.
    r = add;
    tbx::varyBar2(notes, r, 100, {}, 40);
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(r.state, advanced(add, 2).state);
}

TEST(VaryBar2, RemovesOnlyWithThreeOffBeatHitsInBarTwo) {
    // The second uniform at 55 or above selects removal, the counterpart of the add streams used
    // in the test before.
    const Rng remove = findStream([](double) { return true; }, [](double u) { return u * 100 >= 55; });
    // Steps 16 and 20 are on the beat, 5 is in bar 1: two candidates only.
    std::vector<Note> two{note(5, 1), note(16, 2), note(17, 3), note(20, 4), note(22, 5)};
    Rng r = remove;
    tbx::varyBar2(two, r, 100, {1}, 40);
    EXPECT_EQ(two.size(), 5u);
    EXPECT_EQ(r.state, advanced(remove, 2).state) << "no index draw below three";

    std::vector<Note> three{note(5, 1), note(17, 3), note(20, 4), note(22, 5), note(31, 6)};
    // Skips the gate and the add-or-remove choice, so the next draw is the index of the note to
    // remove.
    Rng c = advanced(remove, 2);
    // These are positions in the vector, not steps: 1, 3 and 4 hold steps 17, 22 and 31. Step 5
    // lies in bar 1 and step 20 on a beat. A remainder of 1 therefore removes step 22.
    const std::array<int, 3> candidates{1, 3, 4};
    const int gone = candidates[c.next() % 3];
    std::vector<Note> expected = three;
    expected.erase(expected.begin() + gone);
    r = remove;
    tbx::varyBar2(three, r, 100, {1}, 40);
    EXPECT_EQ(rows(three), rows(expected));
    EXPECT_EQ(r.state, c.state);
}

TEST(Backbeat, SnapCarriesItOnlyAsTheLoneSnapOfARimOrSnapLoop) {
    struct Case {
        Role role;
        std::string id;
        std::string mode;
        bool rimInLoop;
        bool expected;
    };
    // Clap, snare and rim qualify by role alone. A snap needs three things at once: the id snap,
    // the mode rim_or_snap and no rim in the loop; the rows for snap break one of these at a time.
    const Case cases[] = {
        {Role::Clap, "clap", "none", false, true},
        {Role::Snare, "x", "none", false, true},
        {Role::Rim, "rim", "none", true, true},
        {Role::Snap, "snap", "rim_or_snap", false, true},
        {Role::Snap, "snap", "rim_or_snap", true, false},
        {Role::Snap, "snap2", "rim_or_snap", false, false},
        {Role::Snap, "snap", "rim", false, false},
        {Role::Snap, "snap", "none", false, false},
        {Role::ClosedHat, "closed_hat", "rim_or_snap", false, false},
        {Role::ClapFill, "clap_fill", "none", false, false},
    };
    for (const Case& c : cases) {
        Loop loop;
        loop.backbeat_mode = c.mode;
        if (c.rimInLoop) loop.tracks.push_back(track("rim", Role::Rim));
        EXPECT_EQ(tbx::isBackbeat(loop, track(c.id, c.role)), c.expected) << c.id << " " << c.mode;
    }
}

TEST(Backbeat, MainIsTheFirstClapThenSnareThenRimThenSnap) {
    struct Case {
        std::vector<Track> tracks;
        std::string mode;
        int expected;  // index into tracks, -1 none
    };
    // Role rank comes before track order: in the second row the snare stands first, yet the clap
    // at index 2 wins, and of two claps the earlier one. A snap that is no backbeat is passed
    // over, so snap2 does not hide the snap behind it.
    const Case cases[] = {
        {{}, "none", -1},
        {{track("kick", Role::Kick), track("snare", Role::Snare), track("clap", Role::Clap), track("clap2", Role::Clap)}, "none", 2},
        {{track("rim", Role::Rim), track("snare", Role::Snare), track("snare2", Role::Snare)}, "none", 1},
        {{track("snap", Role::Snap), track("rim", Role::Rim)}, "rim_or_snap", 1},
        {{track("snap2", Role::Snap), track("snap", Role::Snap)}, "rim_or_snap", 1},
        {{track("snap", Role::Snap)}, "none", -1},
    };
    for (const Case& c : cases) {
        Loop loop;
        loop.backbeat_mode = c.mode;
        loop.tracks = c.tracks;
        const Track* main = tbx::mainBackbeat(loop);
        if (c.expected < 0) {
            EXPECT_EQ(main, nullptr);
        } else {
            // Compares addresses, since the result points into loop.tracks. Such a pointer does
            // not survive an insertion that makes the vector reallocate.
            EXPECT_EQ(main, &loop.tracks[static_cast<size_t>(c.expected)]);
        }
    }
}

TEST_F(RoleRhythms, CrashUnderWp3PlaysPhraseAccentsWithoutADraw) {
    const tbx::Rules& r3 = tbxtest::rules3();
    auto cat = tbxtest::catalogOf(r3, {});
    // A style with the wp2 package on: the crash is settled before wp2 is asked.
    const tbx::Style* wp2Style = nullptr;
    // Any style with both packages will do; the loop keeps the last one it meets. If the rulebook
    // had none, the assertion below would end the test.
    for (const auto& [id, s] : r3.styles)
        if (s.wp2.present && s.wp3.present) wp2Style = &s;
    ASSERT_NE(wp2Style, nullptr);
    tbx::Ctx c = tbxtest::ctxFor(r3, wp2Style->id, *cat, 124);
    loop.rules_version = 5;
    Rng r = stream("crash");
    const Rng start = r;
    const auto [name, notes] = tbx::makePattern(c, loop, track("crash", Role::Crash), r);
    EXPECT_EQ(name, "phrase_accent");
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(r.state, start.state);

    // The second half changes both the version and the context: ctx() supplies the fixture's own
    // style. The crash then plays a single hit on step 0, with one velocity draw around 100.
    loop.rules_version = 4;
    Rng old = stream("crash");
    Rng copy = old;
    const auto [oldName, oldNotes] = tbx::makePattern(ctx(), loop, track("crash", Role::Crash), old);
    EXPECT_EQ(oldName, "downbeat_accent");
    EXPECT_EQ(rows(oldNotes), rows({note(0, tbx::vel(100, copy, 6))}));
    EXPECT_EQ(old.state, copy.state);
}

TEST_F(RoleRhythms, ReverseRolesKeepTheirRhythmAndTakeNoDraw) {
    for (Role role : {Role::ReverseClap, Role::ReverseHat}) {
        // The track arrives with a rhythm name and notes already set. For these two roles
        // makePattern hands both back, so the notes have to be in place before it is called.
        Track t = track("rev", role);
        t.rhythm = "rev_mask+pair";
        t.notes = {note(3, 77, true, 2.5f), note(19, 60)};
        Rng r = stream("rev");
        const Rng start = r;
        const auto [name, notes] = tbx::makePattern(ctx(), loop, t, r);
        EXPECT_EQ(name, t.rhythm);
        EXPECT_EQ(rows(notes), rows(t.notes));
        EXPECT_EQ(r.state, start.state);
    }
}

TEST_F(RoleRhythms, KickEndKickDrawsAfterTheEightBeats) {
    style.last_bar_extra_kick_fill_pct_per_loop = 100;
    const std::array<int, 4> endSteps{30, 31, 27, 26};
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        loop.seed = seed;
        Rng r = stream("kick");
        Rng c = r;
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("kick", Role::Kick), r);
        std::vector<Note> expected;
        // Bar starts, steps 0 and 16, are centred on 124 and the other beats on 118. The eight
        // velocities are drawn in step order, ahead of anything that concerns the fill.
        for (int s = 0; s < 32; s += 4) expected.push_back(note(s, tbx::vel(s % 16 == 0 ? 124 : 118, c, 3)));
        // Does two jobs: it confirms the chance and consumes its draw on the copy. Without the
        // call the copy would lag one draw behind.
        ASSERT_TRUE(c.chance(100));
        // The result indexes endSteps, so step 30 has 4 parts in 10 and step 26 has 1. Changing
        // the order of either list changes the odds.
        const int i = c.weighted({4, 3, 2, 1});
        expected.push_back(note(endSteps[static_cast<size_t>(i)], tbx::vel(84, c, 10)));
        tbx::sortDedup(expected);
        EXPECT_EQ(name, "four_on_floor+end_kick");
        EXPECT_EQ(rows(notes), rows(expected));
        EXPECT_EQ(r.state, c.state);
    }
    // chance(0) still takes its draw.
    style.last_bar_extra_kick_fill_pct_per_loop = 0;
    Rng r = stream("kick");
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("kick", Role::Kick), r);
    EXPECT_EQ(name, "four_on_floor");
    EXPECT_EQ(stepsOf(notes), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
    // Nine draws: eight velocities and the chance that fails.
    EXPECT_EQ(r.state, advanced(stream("kick"), 9).state);
}

// The backbeat as the rhythm makers write it, drawn from a copy of the stream.
std::vector<Note> expectedBackbeat(Rng& c, bool fill) {
    std::vector<Note> out;
    const std::array<int, 4> steps{4, 12, 20, 28};
    const std::array<int, 4> centres{112, 116, 112, 116};
    for (size_t i = 0; i < 4; ++i) out.push_back(note(steps[i], tbx::vel(centres[i], c, 4)));
    if (fill) {
        // The lowest bit gives one or two fill hits. Both may pick the same step, and sortDedup
        // then keeps the one drawn first.
        const int n = static_cast<int>(c.next() & 1) + 1;
        const std::array<int, 4> cands{27, 29, 30, 31};
        for (int k = 0; k < n; ++k) {
            // The velocity has its own statement because the order in which function arguments are
            // evaluated is not fixed in C++. It must be drawn before the step.
            const int v = tbx::vel(68, c, 12);
            out.push_back(note(cands[c.next() & 3], v, true));
        }
    }
    // The ghost is drawn last and for every backbeat, with or without a fill. If it lands on 27
    // where a fill hit already stands, the fill hit stays, as it was added earlier.
    if (c.uniform() * 100 < 18) {
        const int v = tbx::vel(42, c, 8);
        out.push_back(note((c.next() & 1) == 0 ? 27 : 25, v, true));
    }
    tbx::sortDedup(out);
    return out;
}

TEST_F(RoleRhythms, OnlyTheMainBackbeatGetsTheFillAndEveryBackbeatMayGhost) {
    loop.fill = "regular";
    loop.tracks = {track("kick", Role::Kick), track("clap", Role::Clap)};
    int ghosts = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        loop.seed = seed;
        // The snare is not in loop.tracks. Its role still makes it a backbeat, but the main one is
        // the clap, so only the clap gets the fill.
        for (const Track& t : {track("clap", Role::Clap), track("snare", Role::Snare)}) {
            const bool main = t.id == "clap";
            Rng r = stream(t.id);
            Rng c = r;
            const auto [name, notes] = tbx::makePattern(ctx(), loop, t, r);
            EXPECT_EQ(name, main ? "backbeat_2_4+fill" : "backbeat_2_4");
            EXPECT_EQ(rows(notes), rows(expectedBackbeat(c, main))) << t.id << " seed " << seed;
            EXPECT_EQ(r.state, c.state);
            const std::vector<int> steps = stepsOf(notes);
            // Step 25 can come only from a ghost, because the fill picks from 27, 29, 30 and 31.
            // Step 27 would be ambiguous and is not counted.
            if (std::count(steps.begin(), steps.end(), 25) > 0) ++ghosts;
        }
    }
    EXPECT_GT(ghosts, 0);

    // Without a regular fill no backbeat has one.
    loop.fill = "none";
    Rng r = stream("clap");
    Rng c = r;
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("clap", Role::Clap), r);
    EXPECT_EQ(name, "backbeat_2_4");
    EXPECT_EQ(rows(notes), rows(expectedBackbeat(c, false)));
}

TEST_F(RoleRhythms, SnapGhostWithTheSingleStepOptionPlaysOnlyStep31) {
    // A stream that skips the layer (u >= 0.5) and picks the option {15}.
    for (uint64_t seed = 1;; ++seed) {
        loop.seed = seed;
        Rng c = stream("snap2");
        // The second draw happens only if the first one skips the layer. On the seed that passes,
        // c therefore stands two draws in, exactly where the velocity of the ghost is drawn next.
        if (c.uniform() * 100 < 50 || c.next() % 3 != 1) continue;
        Rng r = stream("snap2");
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("snap2", Role::Snap), r);
        EXPECT_EQ(name, "snap_ghost");
        EXPECT_EQ(rows(notes), rows({note(31, tbx::vel(58, c, 10), true)}));
        EXPECT_EQ(r.state, c.state);
        break;
    }
}

TEST_F(RoleRhythms, SnapLayerNudgesWithoutVaryingVelocities) {
    for (uint64_t seed = 1;; ++seed) {
        loop.seed = seed;
        Rng c = stream("snap2");
        if (!(c.uniform() * 100 < 50)) continue;
        std::vector<Note> expected{note(4, 70), note(12, 74), note(20, 70), note(28, 74)};
        // After the gate, the only draws are these four nudges of 0 to 6 ms, in step order. The
        // velocities stay at 70 and 74.
        for (Note& n : expected) n.nudge_ms = static_cast<float>(c.uniform() * 6);
        Rng r = stream("snap2");
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("snap2", Role::Snap), r);
        EXPECT_EQ(name, "snap_layer");
        EXPECT_EQ(rows(notes), rows(expected));
        EXPECT_EQ(r.state, c.state);
        break;
    }
}

TEST_F(RoleRhythms, ClosedHatWithoutAWeightEntryTakesNoNameDraw) {
    Rng r = stream("closed_hat");
    Rng c = r;
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("closed_hat", Role::ClosedHat), r);
    EXPECT_EQ(name, "eighth_all");
    std::vector<Note> bar1;
    // Off-beat eighths are louder, 94 against 66 on the quarters. The copy has skipped nothing, so
    // a name draw in the maker would shift all eight velocities. Bar 2 is left out of the
    // comparison.
    for (int s = 0; s < 16; s += 2) bar1.push_back(note(s, tbx::vel(s % 4 == 0 ? 66 : 94, c, 6)));
    ASSERT_GE(notes.size(), 8u);
    std::vector<Note> got(notes.begin(), notes.begin() + 8);
    EXPECT_EQ(rows(got), rows(bar1));
}

TEST_F(RoleRhythms, OpenHatPickupVariesTheAddedHitTwice) {
    style.midi_rhythm_family_weights_pct_if_role_present["open_hat"] = {{"offbeat_pickup", 1}};
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        loop.seed = seed;
        Rng r = stream("open_hat");
        Rng c = r;
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("open_hat", Role::OpenHat), r);
        c.uniform();  // the family draw
        std::vector<Note> expected = tbx::bothBars({{2, 96}, {6, 98}, {10, 96}, {14, 100}}, false);
        // This hit is drawn from 72 to 88 and then joins the pass over all nine notes, so it can
        // end between 67 and 93. Adding it after that pass would take one draw fewer.
        expected.push_back(note(31, tbx::vel(80, c, 8), true));
        for (Note& n : expected) n.vel = tbx::vel(n.vel, c, 5);
        EXPECT_EQ(name, "offbeat_pickup");
        EXPECT_EQ(rows(notes), rows(expected));
        EXPECT_EQ(r.state, c.state);
    }
}

TEST_F(RoleRhythms, ShakerLevelFactorForSoftGroups) {
    struct Case {
        std::string group;
        double factor;
    };
    // The factor applies to names that end in _Soft, with that exact case and underscore;
    // elsewhere in the name it has no effect. The accent 72 is then centred on 72 * 0.85 = 61.2.
    const Case cases[] = {
        {"Shaker_Soft", 0.85}, {"X_Soft", 0.85}, {"_Soft", 0.85},
        {"Shaker_soft", 1.0},  {"Soft", 1.0},    {"Shaker_Soft_Loop", 1.0},
    };
    const std::array<int, 4> acc{72, 34, 60, 46};
    for (const Case& k : cases) {
        Rng r = stream("shaker");
        Rng c = r;
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("shaker", Role::Shaker, k.group), r);
        EXPECT_EQ(name, "shuffled_sixteenth");
        std::vector<Note> bar1;
        for (int s = 0; s < 16; ++s) bar1.push_back(note(s, tbx::vel(acc[s % 4] * k.factor, c, 6), s % 2 == 1));
        ASSERT_GE(notes.size(), 16u);
        EXPECT_EQ(rows({notes.begin(), notes.begin() + 16}), rows(bar1)) << k.group;
    }
}

TEST_F(RoleRhythms, ShakerRulebookFamilyHitsAtTheLevel) {
    rules.percussion_rhythm_families["shaker_8th"] = {{0, 6}, {90, 50}, "high"};
    style.midi_rhythm_family_weights_pct_if_role_present["shaker"] = {{"straight_eighth", 1}};
    Rng r = stream("shaker");
    Rng c = r;
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("shaker", Role::Shaker, "Shaker_Soft"), r);
    c.uniform();
    // The two velocities are drawn in step order after the family draw, each around the rulebook
    // value times 0.85: 76.5 and 42.5.
    const int v0 = tbx::vel(90 * 0.85, c, 5);
    const int v6 = tbx::vel(50 * 0.85, c, 5);
    EXPECT_EQ(name, "straight_eighth");
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(rows({notes.begin(), notes.begin() + 2}), rows({note(0, v0), note(6, v6)}));

    // Without the rulebook entry the name is still chosen, but the family brings no hits of its
    // own.
    rules.percussion_rhythm_families.clear();
    Rng empty = stream("shaker");
    const auto [noName, none] = tbx::makePattern(ctx(), loop, track("shaker", Role::Shaker), empty);
    EXPECT_EQ(noName, "straight_eighth");
    for (const Note& n : none) EXPECT_GE(n.step, 16) << "only a bar-2 variation can add a hit";
}

TEST_F(RoleRhythms, RideNeverVariesBarTwo) {
    for (const std::string group : {"Ride_Smooth", "Ride_Bright"}) {
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            loop.seed = seed;
            Rng r = stream("ride");
            Rng c = r;
            const auto [name, notes] = tbx::makePattern(ctx(), loop, track("ride", Role::Ride, group), r);
            // The copy must use the same weights as the maker, which depend on the group:
            // Ride_Smooth rarely plays offbeats, Ride_Bright half of the time.
            const int i = c.weighted(group == "Ride_Smooth" ? std::vector<double>{40, 40, 20}
                                                            : std::vector<double>{15, 35, 50});
            EXPECT_EQ(name, (std::array<const char*, 3>{"quarters", "eighths", "offbeats"}[static_cast<size_t>(i)]));
            ASSERT_EQ(notes.size() % 2, 0u);
            const size_t half = notes.size() / 2;
            for (size_t k = 0; k < half; ++k) {
                EXPECT_EQ(notes[k + half].step, notes[k].step + 16);
                EXPECT_EQ(notes[k + half].vel, notes[k].vel);
            }
            // Bar 2 copies the velocities of bar 1, so it costs nothing: with eight hits per bar
            // there are eight draws after the choice, not sixteen.
            EXPECT_EQ(r.state, advanced(c, static_cast<int>(half)).state) << "one draw per bar-1 hit";
        }
    }
}

TEST_F(RoleRhythms, SnareFillTakesDistinctStepsFromItsPool) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        loop.seed = seed;
        Rng r = stream("snare_fill");
        Rng c = r;
        const auto [name, notes] = tbx::makePattern(ctx(), loop, track("snare_fill", Role::SnareFill), r);
        std::vector<int> pool{29, 30, 31};
        std::vector<Note> expected;
        const int k = static_cast<int>(c.next() % 3) + 1;
        for (int j = 0; j < k; ++j) {
            // The chosen step leaves the pool, so steps cannot repeat: with index 1 first, 30 goes
            // and {29, 31} remains. At most three hits are drawn from three steps, so the divisor
            // does not reach 0.
            const size_t i = c.next() % pool.size();
            expected.push_back(note(pool[i], tbx::vel(92, c, 12), true));
            pool.erase(pool.begin() + static_cast<long>(i));
        }
        tbx::sortDedup(expected);
        EXPECT_EQ(name, "end_phrase_snare_trap");
        EXPECT_EQ(rows(notes), rows(expected));
        EXPECT_EQ(r.state, c.state);
    }
}

TEST_F(RoleRhythms, TambLayerFollowsTheFirstClapOnly) {
    Track clap = track("clap", Role::Clap);
    clap.notes = {note(4, 100), note(8, 100), note(13, 100), note(20, 100)};
    Track clap2 = track("clap2", Role::Clap);
    clap2.notes = {note(12, 100), note(28, 100)};
    struct Case {
        std::vector<Track> tracks;
        std::vector<int> source;
    };
    // In the first row the hits on 4 and 20 are followed, while 8 and 13 are ignored and clap2
    // adds nothing. Without a clap, or with an empty first clap, the layer uses 4, 12, 20 and 28,
    // even if a second clap has notes.
    const Case cases[] = {
        {{track("kick", Role::Kick), clap, clap2}, {4, 20}},
        {{track("kick", Role::Kick)}, {4, 12, 20, 28}},
        {{track("clap", Role::Clap), clap2}, {4, 12, 20, 28}},  // the first clap has no notes
    };
    for (const Case& k : cases) {
        loop.tracks = k.tracks;
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            loop.seed = seed;
            Rng r = stream("tamb_layer");
            Rng c = r;
            const auto [name, notes] = tbx::makePattern(ctx(), loop, track("tamb_layer", Role::TambOverlay), r);
            // One draw decides for the whole of bar 1. A skipped hit takes neither a velocity nor
            // a nudge draw, so the stream is shorter in that case.
            const bool skip = c.chance(35);
            std::vector<Note> expected;
            for (int s : k.source) {
                if (skip && s < 16) continue;
                Note n = note(s, tbx::vel(100, c, 8));
                n.nudge_ms = static_cast<float>(c.uniform() * 10);
                expected.push_back(n);
            }
            EXPECT_EQ(name, "clap_layer");
            EXPECT_EQ(rows(notes), rows(expected));
            EXPECT_EQ(r.state, c.state);
        }
    }
}

TEST_F(RoleRhythms, PatternStylesPlayTheirPartAndFallBackToTheRole) {
    style.engine = "patterns";
    tbx::Part part;
    part.id = "perc1";
    part.role = "perc_mid";
    part.fixed = true;
    tbx::PartPattern p;
    p.name = "clave";
    // One bar is given and the loop has two, so the pattern repeats: 3 and 10 come back as 19 and
    // 26.
    p.bars = {{{3, 90}, {10, 80}}};
    part.patterns = {p};
    style.parts = {part};

    Rng r = stream("perc1");
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("perc1", Role::PercMid), r);
    EXPECT_EQ(name, "clave");
    EXPECT_EQ(stepsOf(notes), (std::vector<int>{3, 10, 19, 26}));

    // The style lists no part for the kick, so the role's own rhythm is used although the engine
    // is patterns.
    Rng k = stream("kick");
    EXPECT_EQ(tbx::makePattern(ctx(), loop, track("kick", Role::Kick), k).first, "four_on_floor");
}

// Every role of every rulebook style: notes inside the loop, velocities 1..127.
TEST(RoleRhythmsRulebook, EveryRoleOfEveryStyleStaysInsideTheLoop) {
    const tbx::Rules& r3 = tbxtest::rules3();
    auto cat = tbxtest::fullCatalog(r3, 1);
    for (const auto& [id, style] : r3.styles) {
        tbx::Ctx c = tbxtest::ctxFor(r3, id, *cat, 124);
        Loop loop;
        loop.genre = id;
        loop.steps_per_bar = style.engine == "patterns" ? style.steps_per_bar : 16;
        loop.beat_steps = style.engine == "patterns" ? style.beat_steps : 4;
        // The limit covers two bars but does not fall below 32 steps, because a role that falls
        // back to its own rhythm writes bars of 16. With 20 steps per bar it is 40.
        const int limit = 2 * std::max(16, loop.steps_per_bar);
        for (int role = 0; role < tbx::kRoleCount; ++role) {
            const Role rl = static_cast<Role>(role);
            if (rl == Role::ReverseClap || rl == Role::ReverseHat) continue;  // they keep what they have
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                loop.seed = seed;
                // The role key serves as track id and as stream name, and the loop holds no other
                // tracks, so roles that follow a clap are tested on their fallback.
                Rng r = Rng::sub(loop.key(), std::string(tbx::roleKey(rl)) + ":midi:0");
                const auto [name, notes] = tbx::makePattern(c, loop, track(tbx::roleKey(rl), rl), r);
                EXPECT_FALSE(name.empty()) << id << " " << tbx::roleKey(rl);
                for (const Note& n : notes) {
                    EXPECT_GE(n.step, 0) << id << " " << name;
                    EXPECT_LT(n.step, limit) << id << " " << name;
                    EXPECT_GE(n.vel, 1);
                    EXPECT_LE(n.vel, 127);
                }
            }
        }
    }
}

}  // namespace
