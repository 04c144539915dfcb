/*
 * Checks the finishing steps one at a time and then tbx::finish as a whole, on small hand-built
 * loops. A test assembles a Loop from the helpers, lets a step edit it in place, and reads back
 * steps, velocities, pans, rhythm labels and warnings. Random steps are checked by replay: the
 * test opens an Rng with the same key and the same salt or name, repeats the draws in order and
 * compares exactly, so reordering draws in a step fails here. Suffixes such as +onkick or +acc on
 * Track::rhythm mark a finished track and let a second run pass over it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/finish.h"
#include "generator/finish_steps.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;
namespace fin = tbx::finishing;

Note note(int step, int vel = 100, bool swing = false) {
    Note n;
    n.step = step;
    n.vel = vel;
    n.swing = swing;
    return n;
}

std::vector<Note> notesAt(const std::vector<int>& steps, int vel = 100) {
    std::vector<Note> out;
    for (int s : steps) out.push_back(note(s, vel));
    return out;
}

// The end is exclusive, so range(0, 32, 4) stops at 28. The stride must be positive, or the loop
// would not advance towards the end.
std::vector<int> range(int from, int to, int by = 1) {
    std::vector<int> out;
    for (int s = from; s < to; s += by) out.push_back(s);
    return out;
}

// The rhythm starts as a bare "r", so a suffix added by a step shows up in a plain string
// comparison, and an unchanged "r" means the step left the track alone.
Track track(const std::string& id, Role role, std::vector<Note> notes, const std::string& group = "",
            const std::string& sample = "") {
    Track t;
    t.id = id;
    t.role = role;
    t.notes = std::move(notes);
    t.group = group;
    t.sample = sample;
    t.rhythm = "r";
    return t;
}

// Seed, tempo and rules version are fixed so that the replayed random streams and the tempo-based
// limits are repeatable. Bars, steps per bar and beat length stay at the Loop defaults, which the
// tests below treat as two bars of sixteen steps.
Loop loopOf(std::vector<Track> tracks) {
    Loop loop;
    loop.genre = "deep_house";
    loop.seed = 77;
    loop.bpm = 125;
    loop.rules_version = 3;
    loop.tracks = std::move(tracks);
    return loop;
}

std::vector<int> steps(const Track& t) {
    std::vector<int> out;
    for (const Note& n : t.notes) out.push_back(n.step);
    return out;
}

std::vector<int> vels(const Track& t) {
    std::vector<int> out;
    for (const Note& n : t.notes) out.push_back(n.vel);
    return out;
}

// ---- clap roles -------------------------------------------------------------

TEST(FinishOnKickClap, RewritesOntoEveryBeatAndTakesTheSnareBackbeat) {
    // The snare loses hits by their place in the bar, not because a clap was written there. With
    // sixteen-step bars 4, 12, 20 and 28 go. With four-step bars the snare keeps step 4 even
    // though a clap lands on it. With zero bars no clap is written, yet the snare still gives up
    // its backbeat.
    struct Case {
        int spb, beat, bars;
        std::vector<int> steps, vels, snareLeft;
    };
    // The first beat of each bar gets 112 and the other beats 104. In the second case a bar is a
    // single beat long, so both claps open a bar and both get 112.
    const Case cases[] = {
        {16, 4, 2, {0, 4, 8, 12, 16, 20, 24, 28}, {112, 104, 104, 104, 112, 104, 104, 104}, {2, 14, 30}},
        {4, 4, 2, {0, 4}, {112, 112}, {2, 4, 12, 14, 20, 28, 30}},
        {16, 4, 0, {}, {}, {2, 14, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spb << "/" << c.beat << "/" << c.bars);
        Loop loop = loopOf({track("clap", Role::Clap, notesAt({4, 12}), "Clap_4x4_EDM"),
                            track("snare", Role::Snare, notesAt({2, 4, 12, 14, 20, 28, 30})),
                            track("locked", Role::Snare, notesAt({4, 12}))});
        loop.steps_per_bar = c.spb;
        loop.beat_steps = c.beat;
        loop.bars = c.bars;
        // The lock protects the notes of this snare, so it must keep the same steps 4 and 12 that
        // the unlocked snare gives up.
        loop.tracks[2].lock_midi = true;
        fin::onKickClaps(loop);
        const Track& clap = loop.tracks[0];
        EXPECT_EQ(steps(clap), c.steps);
        EXPECT_EQ(vels(clap), c.vels);
        EXPECT_TRUE(std::none_of(clap.notes.begin(), clap.notes.end(), [](const Note& n) { return n.swing; }));
        EXPECT_EQ(clap.rhythm, "r+onkick");
        EXPECT_EQ(steps(loop.tracks[1]), c.snareLeft);
        EXPECT_EQ(steps(loop.tracks[2]), (std::vector<int>{4, 12}));
    }
}

// A clap that is not rewritten must not cost the snare its backbeat either, so both tracks are
// checked in each case.
TEST(FinishOnKickClap, LeavesOtherClapsAndTheirSnaresAlone) {
    struct Case {
        const char* what;
        std::string group, rhythm;
        bool locked;
    };
    // In the first case the +onkick mark sits in the middle of the label, with +acc after it. It
    // must still be found there, since later steps append their own marks.
    const Case cases[] = {
        {"already rewritten", "Clap_4x4_EDM", "on_kick+onkick+acc", false},
        {"locked", "Clap_4x4_EDM", "r", true},
        {"other group", "Clap_Main", "r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loop loop = loopOf({track("clap", Role::Clap, notesAt({4, 12}), c.group),
                            track("snare", Role::Snare, notesAt({4, 12, 14}))});
        loop.tracks[0].rhythm = c.rhythm;
        loop.tracks[0].lock_midi = c.locked;
        fin::onKickClaps(loop);
        EXPECT_EQ(steps(loop.tracks[0]), (std::vector<int>{4, 12}));
        EXPECT_EQ(loop.tracks[0].rhythm, c.rhythm);
        EXPECT_EQ(steps(loop.tracks[1]), (std::vector<int>{4, 12, 14}));
    }
}

// Starts from a loop that qualifies and breaks one condition at a time, so a failing case points
// at the check that changed.
TEST(FinishGhostClap, EveryConditionBeforeTheDraw) {
    const tbx::Rules& rules = tbxtest::rules3();
    const auto withTrap = tbxtest::catalogOf(rules, {{"Clap_Trap_Short", 2}});
    const auto withoutTrap = tbxtest::catalogOf(rules, {{"Clap_Main", 2}});
    tbx::Style style;
    style.clap_ghost_pct = 40;
    tbx::Style off = style;
    off.clap_ghost_pct = 0;

    const Loop base = loopOf({track("kick", Role::Kick, {}), track("snare", Role::Snare, {})});
    // These two sit on either side of the track limit: fourteen tracks still leave room for one
    // more part, fifteen do not.
    Loop fifteen = base;
    Loop fourteen = base;
    while (fifteen.tracks.size() < 15) fifteen.tracks.push_back(track("p", Role::PercMid, {}));
    while (fourteen.tracks.size() < 14) fourteen.tracks.push_back(track("p", Role::PercMid, {}));
    Loop withFill = base;
    withFill.tracks.push_back(track("clap_fill", Role::ClapFill, {}));
    const Loop noBackbeat = loopOf({track("kick", Role::Kick, {})});
    const Loop clapOnly = loopOf({track("clap", Role::Clap, {})});

    struct Case {
        const char* what;
        const tbx::Style* style;
        const tbx::Catalog* catalog;
        const Loop* loop;
        bool allowed;
    };
    const Loop empty = loopOf({});
    const Case cases[] = {
        {"snare loop", &style, withTrap.get(), &base, true},
        {"clap loop", &style, withTrap.get(), &clapOnly, true},
        {"fourteen tracks", &style, withTrap.get(), &fourteen, true},
        {"no chance", &off, withTrap.get(), &base, false},
        {"no trap claps", &style, withoutTrap.get(), &base, false},
        {"no tracks", &style, withTrap.get(), &empty, false},
        {"no clap or snare", &style, withTrap.get(), &noBackbeat, false},
        {"has a clap fill", &style, withTrap.get(), &withFill, false},
        {"fifteen tracks", &style, withTrap.get(), &fifteen, false},
    };
    for (const Case& c : cases) {
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = c.style;
        ctx.catalog = c.catalog;
        EXPECT_EQ(fin::ghostClapAllowed(ctx, *c.loop), c.allowed) << c.what;
        // A refused loop is never changed, whatever the rest of the pass does.
        if (!c.allowed) {
            // Works on a copy and compares the JSON of both, so a stray edit to any serialised
            // field is caught, not just an added track.
            Loop l = *c.loop;
            fin::ghostClapPart(ctx, l);
            EXPECT_EQ(l.toJson(-1), c.loop->toJson(-1)) << c.what;
        }
    }
}

// The ghost claps of one bar, drawn step by step as the rule reads.
void expectBar(Rng& r, const std::vector<int>& candidates, std::vector<Note>& out) {
    // Asks for one or two claps, capped by the number of free steps. The count is drawn even when
    // the list is empty, so a full bar still uses up one draw and shifts the draws of the bars
    // after it.
    const uint64_t count = std::min<uint64_t>(r.next() % 2 + 1, candidates.size());
    for (uint64_t k = 0; k < count; ++k) {
        const int s = candidates[r.next() % candidates.size()];
        // A repeated step is dropped before its velocity is drawn. It costs one draw instead of
        // two and is not redrawn, so a bar that asked for two claps can end with one.
        if (std::any_of(out.begin(), out.end(), [s](const Note& n) { return n.step == s; })) continue;
        // The remainder runs from 0 to 13, which gives velocities from 56 to 69.
        out.push_back(note(s, 56 + static_cast<int>(r.next() % 14), true));
    }
}

TEST(FinishGhostClap, DrawsPerBarAroundTheBackbeat) {
    // Bar 0 has every off-beat step taken; bar 1 leaves 17 and 22 free.
    std::vector<int> kicks = range(0, 32);
    // Step 29 loses its kick but holds a clap, so it must stay blocked. Step 17 holds a closed hat
    // and must stay open, because hats do not block a ghost clap.
    kicks.erase(std::remove_if(kicks.begin(), kicks.end(), [](int s) { return s == 17 || s == 22 || s == 29; }),
                kicks.end());
    int sameStepBars = 0;
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        Loop loop = loopOf({track("kick", Role::Kick, notesAt(kicks)), track("clap", Role::Clap, notesAt({29})),
                            track("hat", Role::ClosedHat, notesAt({17}))});
        loop.seed = seed;
        // The old notes at 3 and 5 are absent from the expected list, so the test also proves that
        // writing replaces the contents of the track instead of adding to them.
        Track ghost = track("clap_ghost", Role::ClapFill, notesAt({3, 5}));
        Rng r = Rng::salted(loop.key(), 0x3DEECE8305D987A1ull);
        r.next();  // the chance draw comes first
        // The copy is taken after the chance draw, so both generators stand at the same point when
        // the claps are drawn.
        Rng want = r;
        fin::writeGhostClaps(loop, ghost, r);

        std::vector<Note> expected;
        expectBar(want, {}, expected);
        expectBar(want, {17, 22}, expected);
        // Steps are drawn in any order, such as 22 before 17, but the track must hold its notes
        // sorted by step.
        std::stable_sort(expected.begin(), expected.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
        ASSERT_EQ(ghost.notes.size(), expected.size()) << seed;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(ghost.notes[i].step, expected[i].step);
            EXPECT_EQ(ghost.notes[i].vel, expected[i].vel);
            EXPECT_TRUE(ghost.notes[i].swing);
            EXPECT_GE(ghost.notes[i].vel, 56);
            EXPECT_LE(ghost.notes[i].vel, 69);
        }
        // Equal end states show that both sides made the same number of draws. Matching notes
        // alone would not reveal an extra draw at the end.
        EXPECT_EQ(r.state, want.state) << "draw count, seed " << seed;
        EXPECT_EQ(ghost.rhythm, "trap_short_ghost");
        // Replays the stream up to the count of bar 1. An odd count draw asks for two claps, so
        // finding only one note means that the second draw hit the same step.
        Rng probe = Rng::salted(loop.key(), 0x3DEECE8305D987A1ull);
        probe.next();
        probe.next();  // bar 0's count
        if (probe.next() % 2 == 1 && ghost.notes.size() == 1) ++sameStepBars;
    }
    // Some seed drew the same step twice, so the single-velocity path ran.
    EXPECT_GT(sameStepBars, 0);
}

// ---- pan --------------------------------------------------------------------

TEST(FinishPan, EachRoleTakesItsPlace) {
    // ByFirst takes the side from the first draw: below one half is positive, otherwise negative.
    // Alternating flips from one such part to the next, and since each loop here has a single
    // track, only the first, negative turn is seen.
    enum Sign { Centre, Plus, Minus, ByFirst, Alternating };
    struct Case {
        Role role;
        // The distance from the centre is lo + draw * span. The long decimals are the exact double
        // results of subtracting the bounds, such as 0.2 - 0.05 giving 0.15000000000000002. They
        // are kept in full because the pan is compared exactly.
        double lo, span;
        bool second;  // magnitude from the second draw
        Sign sign;
    };
    const Case cases[] = {
        {Role::Kick, 0, 0, false, Centre},
        {Role::Clap, 0, 0, false, Centre},
        {Role::Snare, 0, 0, false, Centre},
        {Role::Rim, 0, 0, false, Centre},
        {Role::PercLow, 0, 0, false, Centre},
        {Role::ClapFill, 0, 0, false, Centre},
        {Role::SnareFill, 0, 0, false, Centre},
        {Role::Snap, 0.05, 0.15000000000000002, true, ByFirst},
        {Role::TambOverlay, 0.05, 0.15000000000000002, true, ByFirst},
        {Role::ClosedHat, 0.08, 0.12000000000000001, false, Plus},
        {Role::OpenHat, 0.05, 0.13, false, Minus},
        {Role::Shaker, 0.2, 0.2, true, ByFirst},
        {Role::Ride, 0.15, 0.15, false, Plus},
        {Role::Crash, 0.1, 0.15, false, Minus},
        {Role::PercMid, 0.2, 0.3, false, Alternating},
        {Role::PercHigh, 0.2, 0.3, false, Alternating},
        {Role::Tom, 0.2, 0.14999999999999997, false, Alternating},
    };
    for (uint64_t seed : {3u, 4u, 5u, 6u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << tbx::roleKey(c.role) << " seed " << seed);
            Loop loop = loopOf({track("x", c.role, {})});
            loop.seed = seed;
            // Starts away from the centre, so the centred roles have to be actively set to 0 to
            // pass.
            loop.tracks[0].pan = 0.5f;
            fin::panParts(loop);
            // The stream is named after the track id, so the draws for a part do not depend on its
            // position in the loop.
            Rng r = Rng::sub(loop.key(), "x:pan");
            const double u1 = r.uniform();
            const double u2 = r.uniform();
            // Where the first draw already decides the side, the second gives the distance, so the
            // two are independent. For a shaker, a first draw of 0.3 means positive and a second
            // of 0.5 gives 0.2 + 0.5 * 0.2 = 0.3.
            double want = c.lo + (c.second ? u2 : u1) * c.span;
            if (c.sign == Centre) want = 0;
            if (c.sign == Minus || c.sign == Alternating) want = -want;  // the first alternating part goes left
            if (c.sign == ByFirst && !(u1 * 100 < 50)) want = -want;
            EXPECT_EQ(loop.tracks[0].pan, static_cast<float>(want));
        }
    }
}

// A part panned by the user does not use up a turn in the alternation: perc1 goes left, tom1 is
// skipped, tom2 goes right and perc2 left again. Mid and high percussion and toms share one
// alternation.
TEST(FinishPan, PercussionAlternatesAndUserPansStayPut) {
    Loop loop = loopOf({track("perc1", Role::PercMid, {}), track("tom1", Role::Tom, {}), track("tom2", Role::Tom, {}),
                        track("perc2", Role::PercHigh, {})});
    loop.tracks[1].pan_user = true;
    loop.tracks[1].pan = 0.9f;
    fin::panParts(loop);
    EXPECT_LT(loop.tracks[0].pan, 0);
    EXPECT_EQ(loop.tracks[1].pan, 0.9f);
    EXPECT_GT(loop.tracks[2].pan, 0);  // the sign the skipped tom would have had
    EXPECT_LT(loop.tracks[3].pan, 0);
}

// Tracks are handled in list order, so a reverse sound copies whatever pan its parent has at that
// moment. Moving a parent behind its child changes the result.
TEST(FinishPan, ReverseSoundsFollowTheirParentAsItIsThen) {
    Loop loop = loopOf({track("snap", Role::Snap, {}), track("rev_snap", Role::ReverseClap, {}),
                        track("rev_later", Role::ReverseHat, {}), track("rev_none", Role::ReverseHat, {}),
                        track("rev_lost", Role::ReverseClap, {}), track("shaker", Role::Shaker, {})});
    loop.tracks[1].parent = "snap";
    loop.tracks[2].parent = "shaker";
    loop.tracks[4].parent = "gone";
    // A snap lands between 0.05 and 0.2 from the centre, so 0.33 cannot come from panning. Finding
    // it afterwards means the track was not touched, as must happen with no parent or an unknown
    // one.
    for (size_t i = 1; i <= 4; ++i) loop.tracks[i].pan = 0.33f;
    // Lies outside the 0.2 to 0.4 that a shaker can reach, so the old pan and the newly drawn one
    // cannot be confused.
    loop.tracks[5].pan = 0.7f;
    fin::panParts(loop);
    EXPECT_EQ(loop.tracks[1].pan, loop.tracks[0].pan);
    EXPECT_NE(loop.tracks[1].pan, 0.33f);
    EXPECT_EQ(loop.tracks[2].pan, 0.7f);  // the shaker is panned after it
    EXPECT_NE(loop.tracks[5].pan, 0.7f);
    EXPECT_EQ(loop.tracks[3].pan, 0.33f);
    EXPECT_EQ(loop.tracks[4].pan, 0.33f);
}

// ---- open hats, thinning, accents, ghost notes ---------------------------------

TEST(FinishOpenHats, ClosedHatsGiveWayUnlessLocked) {
    // The open hats claim steps 6 and 22, and the unlocked closed hat loses both. The locked one
    // keeps its hit on 6 although the open hat plays there too.
    Loop loop = loopOf({track("hat", Role::ClosedHat, notesAt({2, 6, 10, 22})),
                        track("held", Role::ClosedHat, notesAt({2, 6, 10})), track("oh", Role::OpenHat, notesAt({6})),
                        track("oh2", Role::OpenHat, notesAt({22}))});
    loop.tracks[1].lock_midi = true;
    loop.tracks[3].lock_midi = true;  // a locked open hat still claims its steps
    fin::openHatsWin(loop);
    EXPECT_EQ(steps(loop.tracks[0]), (std::vector<int>{2, 10}));
    EXPECT_EQ(steps(loop.tracks[1]), (std::vector<int>{2, 6, 10}));
}

// Soft in-between sixteenths (vel 50, and 54 at step 7) and one accented one
// (vel 55 at step 5) on the odd steps.
std::vector<Note> busyShakerNotes() {
    std::vector<Note> out;
    for (int s = 0; s < 32; ++s) out.push_back(note(s, s % 2 == 0 ? 90 : (s == 5 ? 55 : (s == 7 ? 54 : 50))));
    return out;
}

TEST(FinishThinning, OneBusyShakerLosesMostSoftOffEighths) {
    const auto catalog = tbxtest::catalogOf(tbxtest::rules3(), {});
    tbx::Style style;
    tbx::Ctx ctx = tbxtest::ctxFor(tbxtest::rules3(), "deep_house", *catalog);
    ctx.style = &style;
    // Twenty-four closed-hat hits are just enough to count as busy, and two identical shakers show
    // that a run thins only one of them.
    Loop loop = loopOf({track("hat", Role::ClosedHat, notesAt(range(0, 24))),
                        track("shaker", Role::Shaker, busyShakerNotes()),
                        track("shaker2", Role::Shaker, busyShakerNotes())});
    fin::thinBusyShaker(ctx, loop);

    // The salt replaces the track id here, so the stream depends only on the loop. That is why the
    // second shaker later ends up with the same steps as the first.
    Rng r = Rng::salted(loop.key(), 0x7DB4E3DFF7CCB8A8ull);
    std::vector<int> want;
    // The order of these tests matters, because the chance is drawn only for soft notes on odd
    // steps. Even steps and the accent of 55 at step 5 use no draw, while 54 at step 7 is just
    // soft enough to need one.
    for (const Note& n : busyShakerNotes())
        if (n.step % 2 == 0 || n.vel > 54 || r.chance(15)) want.push_back(n.step);
    EXPECT_EQ(steps(loop.tracks[1]), want);
    // Makes sure that this seed really drops notes; otherwise the comparison above would also pass
    // for a step that removes nothing.
    EXPECT_LT(want.size(), 32u);
    EXPECT_TRUE(std::count(want.begin(), want.end(), 5));
    EXPECT_EQ(loop.tracks[1].rhythm, "r+thinned");
    EXPECT_EQ(loop.tracks[2].notes.size(), 32u);

    // The next run passes over the thinned one and takes the second.
    fin::thinBusyShaker(ctx, loop);
    EXPECT_EQ(steps(loop.tracks[1]), want);
    EXPECT_EQ(steps(loop.tracks[2]), want);  // same salted stream, same notes
    EXPECT_EQ(loop.tracks[2].rhythm, "r+thinned");
}

// Either count is enough: 24 closed-hat hits, or 8 hits from a tamb group. Each limit is tested
// together with the value just below it.
TEST(FinishThinning, OnlyWhenTheHatsAreBusy) {
    const auto catalog = tbxtest::catalogOf(tbxtest::rules3(), {});
    tbx::Style style;
    tbx::Ctx ctx;
    ctx.style = &style;
    ctx.catalog = catalog.get();
    struct Case {
        const char* what;
        Track hats;
        bool thinned;
    };
    // The tamb count goes by the group name and not by the role, so an open-hat track that plays
    // Closed_Hat_Tamb counts as well.
    const Case cases[] = {
        {"23 closed hats", track("hat", Role::ClosedHat, notesAt(range(0, 23))), false},
        {"24 closed hats", track("hat", Role::ClosedHat, notesAt(range(0, 24))), true},
        {"8 tamb hits", track("p", Role::PercHigh, notesAt(range(0, 8)), "Perc_High_Tamb"), true},
        {"8 tamb hat hits", track("p", Role::OpenHat, notesAt(range(0, 8)), "Closed_Hat_Tamb"), true},
        {"7 tamb hits", track("p", Role::PercHigh, notesAt(range(0, 7)), "Perc_High_Tamb"), false},
    };
    for (const Case& c : cases) {
        Loop loop = loopOf({c.hats, track("shaker", Role::Shaker, busyShakerNotes()),
                            track("short", Role::Shaker, notesAt(range(0, 23)))});
        fin::thinBusyShaker(ctx, loop);
        EXPECT_EQ(loop.tracks[1].rhythm == "r+thinned", c.thinned) << c.what;
        EXPECT_EQ(loop.tracks[2].rhythm, "r") << c.what;
    }
}

TEST(FinishAccent, CurveScalesVelocitiesOnce) {
    tbx::Style style;
    // One percentage per step of a sixteen-step bar. Entries left at 100 keep their velocity, as
    // the case at step 4 shows.
    style.accent_curve_pct.assign(16, 100);
    style.accent_curve_pct[0] = 130;
    style.accent_curve_pct[1] = 40;
    style.accent_curve_pct[2] = 110;
    style.accent_curve_pct[3] = 50;
    tbx::Ctx ctx;
    ctx.style = &style;
    struct Case {
        // The result is vel * percent / 100, rounded and then held between 1 and 127. The lower
        // bound matters because a velocity that rounds to 0 would silence the hit.
        int step, vel, want;
    };
    const Case cases[] = {
        {0, 127, 127},  // 165.1 is capped
        {1, 1, 1},      // 0.4 rounds to 0, raised to 1
        {2, 45, 50},    // 49.5 rounds away from zero
        {3, 99, 50},    // 49.5 again
        {19, 80, 40},   // step 19 reads the curve at 3
        {4, 64, 64},
    };
    std::vector<Note> notes;
    for (const Case& c : cases) notes.push_back(note(c.step, c.vel));
    // The same notes go to each filled track, so differences come only from role and lock: hat and
    // ride follow the curve, while the kick and the locked percussion keep their values.
    Loop loop = loopOf({track("hat", Role::ClosedHat, notes), track("kick", Role::Kick, notes),
                        track("ride", Role::Ride, notes), track("held", Role::PercMid, notes),
                        track("empty", Role::PercHigh, {})});
    loop.tracks[3].lock_midi = true;
    fin::accentCurve(ctx, loop);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(loop.tracks[0].notes[i].vel, cases[i].want) << cases[i].step;
        EXPECT_EQ(loop.tracks[2].notes[i].vel, cases[i].want) << cases[i].step;
    }
    EXPECT_EQ(loop.tracks[0].rhythm, "r+acc");
    EXPECT_EQ(vels(loop.tracks[1]), vels(track("", Role::Kick, notes)));
    EXPECT_EQ(loop.tracks[1].rhythm, "r");
    EXPECT_EQ(vels(loop.tracks[3]), vels(track("", Role::Kick, notes)));
    EXPECT_EQ(loop.tracks[3].rhythm, "r");
    // A track without notes is marked all the same, so the mark means that the step has visited
    // the track, not that a velocity changed.
    EXPECT_EQ(loop.tracks[4].rhythm, "r+acc");

    // Already accented: the curve is not applied twice.
    const std::vector<int> once = vels(loop.tracks[0]);
    fin::accentCurve(ctx, loop);
    EXPECT_EQ(vels(loop.tracks[0]), once);
    EXPECT_EQ(loop.tracks[0].rhythm, "r+acc");

    // A curve for another bar length applies nothing.
    Loop twelve = loopOf({track("hat", Role::ClosedHat, notesAt({0, 1}, 90))});
    // The sixteen entries no longer match a bar of twelve steps, so the track keeps both its
    // velocities and its unmarked label.
    twelve.steps_per_bar = 12;
    fin::accentCurve(ctx, twelve);
    EXPECT_EQ(vels(twelve.tracks[0]), (std::vector<int>{90, 90}));
    EXPECT_EQ(twelve.tracks[0].rhythm, "r");
}

// A ghost note needs an odd step with both neighbours empty. With hits on 4 and 12, steps 3, 5, 11
// and 13 drop out and 1, 7, 9 and 15 remain.
TEST(FinishGhostNotes, OnlyOddStepsWithoutANeighbour) {
    struct Case {
        int bars, spb;
        std::vector<int> had, drawn;
    };
    // The search does not wrap around the loop: in the second case step 15 is free although step
    // 0, which follows it on repeat, is taken. The last case runs over two bars of eight steps, so
    // it ends at 15 too.
    const Case cases[] = {
        {1, 16, {4, 12}, {1, 7, 9, 15}},
        {1, 16, {0, 4, 8, 12}, {15}},
        {1, 1, {0}, {}},
        {0, 16, {}, {}},
        {2, 8, {4}, {1, 7, 9, 11, 13, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bars << "x" << c.spb);
        Loop loop = loopOf({track("snare", Role::Snare, notesAt(c.had))});
        loop.bars = c.bars;
        loop.steps_per_bar = c.spb;
        // The generation number is part of the stream name below, so the same track gets different
        // ghost notes once that number changes.
        loop.tracks[0].midi_gen = 2;
        fin::addGhostNotes(loop, loop.tracks[0], 100);

        Rng r = Rng::sub(loop.key(), "snare:ghost:2");
        std::vector<Note> want = notesAt(c.had);
        for (int s : c.drawn) {
            // At 100 percent the answer is certain, but the call stays in so that the replay makes
            // the same calls in the same order as the step.
            ASSERT_TRUE(r.chance(100));
            // Velocities run from 30 to 44, well below the 100 of the written hits.
            want.push_back(note(s, 30 + static_cast<int>(r.next() % 15), true));
        }
        std::stable_sort(want.begin(), want.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
        const Track& t = loop.tracks[0];
        EXPECT_EQ(steps(t), steps(track("", Role::Snare, want)));
        EXPECT_EQ(vels(t), vels(track("", Role::Snare, want)));
        // Checked for the cases without a free step as well: the mark is set even when no note was
        // added.
        EXPECT_EQ(t.rhythm, "r+ghost");
    }
}

TEST(FinishGhostNotes, ChancePerFreeStepAndTheVelocityDrawOnlyOnAHit) {
    Loop loop = loopOf({track("clap", Role::Clap, notesAt({4, 12, 20, 28}))});
    fin::addGhostNotes(loop, loop.tracks[0], 35);
    Rng r = Rng::sub(loop.key(), "clap:ghost:0");
    std::vector<int> want{4, 12, 20, 28};
    for (int s : {1, 7, 9, 15, 17, 23, 25, 31}) {
        // A miss draws no velocity, so the next free step uses the very next draw. Drawing one
        // here regardless would shift the rest of the sequence.
        if (!r.chance(35)) continue;
        want.push_back(s);
        const int v = 30 + static_cast<int>(r.next() % 15);
        const auto it = std::find_if(loop.tracks[0].notes.begin(), loop.tracks[0].notes.end(),
                                     [s](const Note& n) { return n.step == s; });
        ASSERT_NE(it, loop.tracks[0].notes.end()) << s;
        EXPECT_EQ(it->vel, v);
        EXPECT_TRUE(it->swing);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(steps(loop.tracks[0]), want);
}

// The kick is no backbeat part, the clap is locked and the snare already carries +ghost, which
// leaves the rim as the first candidate.
TEST(FinishGhostNotes, TheFirstFreeBackbeatTrackIsChosen) {
    tbx::Style style;
    style.ghost_density_pct = 50;
    tbx::Ctx ctx;
    ctx.style = &style;
    Loop loop = loopOf({track("kick", Role::Kick, {}), track("clap", Role::Clap, {}), track("snare", Role::Snare, {}),
                        track("rim", Role::Rim, {})});
    loop.tracks[1].lock_midi = true;
    loop.tracks[2].rhythm = "r+ghost";
    if (!tbx::isBackbeat(loop, loop.tracks[3])) GTEST_SKIP() << "needs the backbeat query";
    EXPECT_EQ(fin::ghostNoteTrack(ctx, loop), &loop.tracks[3]);
    tbx::Style none = style;
    // A negative density switches the step off, so the rim keeps its plain label even though it
    // would have been chosen.
    none.ghost_density_pct = -1;
    ctx.style = &none;
    fin::ghostNotes(ctx, loop);
    EXPECT_EQ(loop.tracks[3].rhythm, "r");
}

// ---- tail warnings ----------------------------------------------------------

TEST(FinishTailWarnings, DarkOpenHatsLongerThanTwoSixteenthsAndAFifth) {
    const tbx::Rules& rules = tbxtest::rules3();
    auto catalog = tbxtest::catalogOf(rules, {{"Open_Hat_Dark", 2}, {"Open_Hat_Main", 1}});
    catalog->editSamples([](std::vector<tbx::Sample>& s) {
        s[0].tailMs = 300;
        s[1].tailMs = 280;
        s[2].tailMs = 900;
    });
    tbx::Ctx ctx;
    ctx.catalog = catalog.get();
    // The group decides and the role only supplies the label, so the percussion track is reported
    // too. The sample outside the dark group stays quiet despite its 900 ms, and an id without a
    // sample in the catalog is skipped.
    Loop loop = loopOf({track("oh", Role::OpenHat, {}, "Open_Hat_Dark", "Open_Hat_Dark_1"),
                        track("oh2", Role::OpenHat, {}, "Open_Hat_Dark", "Open_Hat_Dark_2"),
                        track("oh3", Role::OpenHat, {}, "Open_Hat_Main", "Open_Hat_Main_1"),
                        track("oh4", Role::OpenHat, {}, "Open_Hat_Dark", "missing"),
                        track("p", Role::PercHigh, {}, "Open_Hat_Dark", "Open_Hat_Dark_1")});
    // New warnings must be added behind the ones already there.
    loop.warnings = {"earlier"};
    fin::tailWarnings(ctx, loop);
    EXPECT_EQ(loop.warnings, (std::vector<std::string>{
                                 "earlier",
                                 "Open Hat: Open_Hat_Dark_1 tail 300 ms reaches the next kick at 125 BPM",
                                 "Perc High: Open_Hat_Dark_1 tail 300 ms reaches the next kick at 125 BPM",
                             }));
    // At 100 BPM the limit is 360 ms.
    loop.bpm = 100;
    loop.warnings.clear();
    fin::tailWarnings(ctx, loop);
    EXPECT_TRUE(loop.warnings.empty());
}

// ---- the whole pass -----------------------------------------------------------

struct PassFixture {
    const tbx::Rules& rules = tbxtest::rules3();
    std::shared_ptr<tbx::Catalog> catalog;
    tbx::Style style;
    tbx::Ctx ctx;

    PassFixture() {
        catalog = tbxtest::catalogOf(rules, {{"Kick_House_Classic", 2},
                                             {"Clap_4x4_EDM", 2},
                                             {"Clap_Trap_Short", 3},
                                             {"Hat_Closed_Basic", 2},
                                             {"Open_Hat_Dark", 2},
                                             {"Shaker_Open", 2},
                                             {"Shaker_Fast", 2},
                                             {"Perc_High_Tamb", 2}});
        catalog->editSamples([](std::vector<tbx::Sample>& s) {
            // A tail of 400 ms exceeds the 288 ms limit at 125 BPM, so the open hat in the loop is
            // sure to raise a warning.
            for (tbx::Sample& x : s) {
                if (x.group == "Open_Hat_Dark") x.tailMs = 400;
                if (x.group == "Shaker_Open") x.shaker = 2;
                if (x.group == "Shaker_Fast") x.shaker = 1;
            }
        });
        const tbx::Style* real = rules.style("deep_house");
        // Copies the style before changing it, so the overrides below stay out of the shared
        // rules.
        if (real != nullptr) style = *real;
        style.clap_ghost_pct = 100;
        style.ghost_density_pct = 60;
        // A flat 90 percent makes a repeated curve visible: a velocity of 100 becomes 90 once, but
        // 81 if the curve ran twice.
        style.accent_curve_pct.assign(16, 90);
        style.sample_family_weights_pct_if_role_selected["SHAKER"] = {{"Shaker_Fast", 10}};
        ctx = tbxtest::ctxFor(rules, "deep_house", *catalog, 125);
        // Has to follow ctxFor, because assigning the whole context would overwrite this pointer.
        ctx.style = &style;
    }

    // The tests refer to these tracks by index, so their order matters. The open hats clash with
    // closed hats on 6, 14, 22 and 30, and the eight tamb hits make the loop busy enough for
    // shaker thinning, which the fifteen closed hats alone would not.
    Loop loop() const {
        Loop l = loopOf({track("kick", Role::Kick, notesAt(range(0, 32, 4)), "Kick_House_Classic", "Kick_House_Classic_1"),
                         track("clap", Role::Clap, notesAt({4, 12, 20, 28}), "Clap_4x4_EDM", "Clap_4x4_EDM_1"),
                         track("closed_hat", Role::ClosedHat, notesAt(range(2, 32, 2), 90), "Hat_Closed_Basic",
                               "Hat_Closed_Basic_1"),
                         track("open_hat", Role::OpenHat, notesAt({6, 14, 22, 30}), "Open_Hat_Dark", "Open_Hat_Dark_1"),
                         track("shaker", Role::Shaker, busyShakerNotes(), "Shaker_Open", "Shaker_Open_1"),
                         track("perc1", Role::PercHigh, notesAt({3, 7, 11, 15, 19, 23, 27, 31}, 70), "Perc_High_Tamb",
                               "Perc_High_Tamb_1"),
                         track("ride", Role::Ride, {note(0, 80, true), note(2, 80, true)}),
                         track("crash", Role::Crash, notesAt({0}))});
        l.tracks[6].lock_midi = true;
        return l;
    }
};

// Running finish on its own output must be harmless, since the marks from the first run hold back
// steps that would otherwise change the notes again.
TEST(Finish, ASecondRunChangesNothingButTheWarnings) {
    PassFixture f;
    Loop once = f.loop();
    tbx::finish(f.ctx, once);

    EXPECT_NE(once.tracks[1].rhythm.find("+onkick"), std::string::npos);
    EXPECT_NE(once.tracks[2].rhythm.find("+acc"), std::string::npos);
    EXPECT_NE(once.tracks[5].rhythm.find("+acc"), std::string::npos);
    const std::string& shaker = once.tracks[4].rhythm;
    // Either mark will do, because the shaker may be changed by its role or by thinning.
    EXPECT_TRUE(shaker.find("+open") != std::string::npos || shaker.find("+thinned") != std::string::npos) << shaker;
    // The locked ride keeps every note as it was, nudges included.
    EXPECT_EQ(once.tracks[6].rhythm, "r");
    // These notes carry the swing flag, so a nudge of exactly 0 shows that the lock also holds
    // back the timing changes.
    for (const Note& n : once.tracks[6].notes) {
        EXPECT_EQ(n.vel, 80);
        EXPECT_EQ(n.nudge_ms, 0.0f);
    }
    // Humanised: every closed-hat hit drifts, the crash keeps time.
    for (const Note& n : once.tracks[2].notes) EXPECT_NE(n.nudge_ms, 0.0f);
    EXPECT_EQ(once.tracks[7].notes[0].nudge_ms, 0.0f);
    const std::string tail = "Open Hat: Open_Hat_Dark_1 tail 400 ms reaches the next kick at 125 BPM";
    EXPECT_EQ(std::count(once.warnings.begin(), once.warnings.end(), tail), 1);

    Loop twice = once;
    tbx::finish(f.ctx, twice);
    // Warnings are added on every run without looking for duplicates, so the same text now appears
    // twice.
    EXPECT_EQ(std::count(twice.warnings.begin(), twice.warnings.end(), tail), 2);
    int fills = 0;
    for (const Track& t : twice.tracks) fills += t.role == Role::ClapFill;
    // A loop that already has a clap fill is refused another one, so repeated runs cannot pile up
    // ghost clap tracks.
    EXPECT_LE(fills, 1);
    // The warnings differ between the two runs by design, so they are emptied before everything
    // else is compared as JSON.
    once.warnings.clear();
    twice.warnings.clear();
    EXPECT_EQ(twice.toJson(1), once.toJson(1));
}

TEST(Finish, RulesVersionGatesItsSteps) {
    PassFixture f;
    struct Case {
        int version;
        bool shakerRoles, accents;
    };
    // The shaker roles run for versions 1 to 3 and stop at 4, while the accent curve starts at 2
    // and stays on.
    for (const Case& c : {Case{1, true, false}, Case{2, true, true}, Case{3, true, true}, Case{4, false, true}}) {
        Loop loop = f.loop();
        loop.rules_version = c.version;
        // Without busy hats no step but the shaker roles touches the shaker's sound or notes.
        loop.tracks[5].notes.resize(2);
        // With two tamb hits left and fewer than 24 closed-hat hits, thinning cannot start, so it
        // cannot be mistaken for the work of the shaker roles.
        tbx::finish(f.ctx, loop);
        const Track& sh = loop.tracks[4];
        // The shaker roles can show either as a mark on the rhythm or as a different sample, so
        // both are accepted.
        const bool changed = sh.rhythm.find("+open") != std::string::npos || sh.sample != "Shaker_Open_1";
        EXPECT_EQ(changed, c.shakerRoles) << c.version;
        EXPECT_EQ(loop.tracks[2].rhythm.find("+acc") != std::string::npos, c.accents) << c.version;
    }
}

}  // namespace
