// Energy, feel, groove, detail and per-part swing: which hits each pass
// drops, adds and moves, checked against copies of the streams it must draw
// from in both stream regimes (one stream per part below rules version 5, a
// stream per hit and per step from 5 on), and the values it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/shaping.h"
#include "fill_fixture.h"

namespace {

using namespace filltest;

constexpr int kOldStreams = 4;  // one stream per part and pass
constexpr int kHitStreams = 5;  // a stream per hit and per step

// Two bars of sixteenths at 120 BPM (125 ms a step).
Loop shapeLoop(int rulesVersion, uint64_t seed) {
    // Sixteen steps a bar, four a beat, two bars: 32 steps in all. The tests below that walk the
    // odd steps up to 32 rely on this length.
    Loop l = gridLoop({16, 4}, rulesVersion, 2, "house");
    l.seed = seed;
    return l;
}

// The streams a pass of a part must draw from, derived here from the names
// and keys the saved loops depend on.
struct Draws {
    // Members are initialised in the order they are declared, so key and name must stay above
    // stepName and track, which are built from them.
    uint64_t key;
    std::string name;
    std::string stepName;
    bool perHit;
    Rng track;
    // Holds the latest stream handed out. note() and step() overwrite it and return a reference to
    // it, so finish drawing for one hit or step before asking for the next.
    Rng hit;
    // For a part "perc" of generation 3 the energy pass gives the name "perc:arr:energy:3" and the
    // step name "perc:arr:energy:3:add".
    Draws(const Loop& l, const Track& t, const std::string& pass, const std::string& stepSuffix)
        : key(l.key()),
          name(t.id + pass + std::to_string(t.midi_gen)),
          stepName(name + stepSuffix),
          perHit(l.rules_version >= 5),
          track(Rng::sub(key, name)) {}
    // Below version 5 this is the part's running stream, so the order of calls and the number of
    // draws from each matter. From 5 on each call starts the hit's stream afresh: asking twice for
    // one hit repeats its numbers, and two hits with the same step and nudge draw alike.
    Rng& note(const Note& n) {
        if (!perHit) return track;
        hit = Rng::sub(key ^ tbx::noteKey(n), name);
        return hit;
    }
    // Follows the same two regimes as note(). On the shared stream the step draws carry on where
    // the hit draws stopped, so the hits must be drawn for first; from version 5 on the suffixed
    // name keeps step streams apart from hit streams.
    Rng& step(int s) {
        if (!perHit) return track;
        hit = Rng::sub(key ^ tbx::stepKey(s), stepName);
        return hit;
    }
};

std::vector<int> stepsOf(const std::vector<Note>& notes) {
    std::vector<int> s;
    for (const Note& n : notes) s.push_back(n.step);
    return s;
}

// Equal steps count as sorted, since a hit and its extras share a step.
bool sortedByStep(const std::vector<Note>& notes) {
    return std::is_sorted(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
}

TEST(ShapingKeys, HitAndStepKeysArePinned) {
    // Values of the key formulas worked out independently; every saved loop
    // of rules version 5 and up depends on them.
    Note n = tbx::plainHit(5, 100);
    // The nudges used here, 1.5, 0 and -3.25, are exact in binary, so the pinned keys do not hang
    // on how a literal is rounded.
    n.nudge_ms = 1.5f;
    EXPECT_EQ(tbx::noteKey(n), 0x73294EE7B82FA957ull);
    n.nudge_ms = 0.0f;
    EXPECT_EQ(tbx::noteKey(n), 0x8790920EE4F3130Dull);
    n.step = 12;
    n.nudge_ms = -3.25f;
    EXPECT_EQ(tbx::noteKey(n), 0x3EB982559C131241ull);
    n.vel = 7;  // only the step and the nudge count
    n.swing = true;
    EXPECT_EQ(tbx::noteKey(n), 0x3EB982559C131241ull);
    EXPECT_EQ(tbx::stepKey(7), 0x63CB883918A4E0E9ull);
    EXPECT_EQ(tbx::stepKey(0), 0xE220A8397B1DCDAFull);
}

// ------------------------------------------------------------------ energy

TEST(Energy, VelocityScalesAndRoundsHalvesAway) {
    struct Case {
        int energy, vel, want;
    };
    // With f = (energy - 50) / 50 the wanted values fit a scale of 1 + 0.18 f below 50 and 1 + 0.1
    // f above. Energy 0 gives 0.82, 75 gives 1.05 and 100 gives 1.1, so 120 becomes 132 and is cut
    // to 127, while energy 300 counts as 100.
    const Case cases[] = {
        {51, 127, 127}, {51, 100, 100},               // 0.2 % is below half a step
        {0, 100, 82},   {0, 25, 21},    {0, 2, 2},    // 20.5 rounds up
        {0, 1, 1},      {-20, 100, 82},               // clamped to 0 first
        {75, 10, 11},   {75, 30, 32},                 // 10.5 and 31.5 round away
        {100, 5, 6},    {100, 120, 127}, {300, 100, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "energy " << c.energy << ", velocity " << c.vel);
        for (int v : {kOldStreams, kHitStreams}) {
            Loop l = shapeLoop(v, 3);
            l.energy = c.energy;
            // A snap is neither left alone nor thinned: only its velocity moves.
            addPart(l, Role::Snap, "snap", hits({1, 4, 7}, c.vel));
            // The pass reads l, which it takes as const, and changes r. Starting r as a copy
            // leaves l with the notes from before the pass for comparison.
            Loop r = l;
            tbx::energyPass(l, r);
            ASSERT_EQ(stepsOf(r.tracks[0].notes), (std::vector<int>{1, 4, 7}));
            for (const Note& n : r.tracks[0].notes) EXPECT_EQ(n.vel, c.want);
        }
    }
}

TEST(Energy, LeavesExcludedAndLockedPartsAlone) {
    const Role excludedRoles[] = {Role::Kick,  Role::Clap,        Role::Snare,      Role::Rim,
                                  Role::Crash, Role::TambOverlay, Role::ReverseClap, Role::ReverseHat};
    // One value on each side of 50, to reach both thinning and adding. A velocity of 90 would turn
    // into 74 at energy 0 and 99 at 100, so a part that was touched shows up even if it keeps all
    // its hits.
    for (int energy : {0, 100}) {
        Loop l = shapeLoop(kHitStreams, 11);
        l.energy = energy;
        for (Role role : excludedRoles) addPart(l, role, tbx::roleKey(role), hits({0, 1, 2, 3, 6, 9}, 90));
        const size_t locked = addPart(l, Role::ClosedHat, "locked", hits({0, 2, 6}, 90));
        l.tracks[locked].lock_midi = true;
        Loop r = l;
        tbx::energyPass(l, r);
        EXPECT_TRUE(sameParts(l, r)) << "energy " << energy;
    }
}

// Thinning below 50: one draw per hit, on or off the beat, hat-like or not;
// an off-beat hat-like hit goes when its draw is below -0.6 f.
TEST(Energy, ThinsOffBeatHatHitsWithOneDrawPerHit) {
    // Mixes hits on the beat, on other even steps and on odd steps over both bars. The hits on the
    // beat survive, so the part cannot empty and set off the rule that then keeps every hit.
    const std::vector<Note> pattern = hits({0, 1, 2, 3, 4, 6, 8, 9, 10, 12, 14, 15, 16, 18, 20, 22, 24, 27, 28, 30});
    int dropped = 0, keptOffBeat = 0;
    for (int v : {kOldStreams, kHitStreams}) {
        for (int energy : {0, 20, 49}) {
            for (uint64_t seed = 1; seed <= 25; ++seed) {
                SCOPED_TRACE(testing::Message() << "rules " << v << ", energy " << energy << ", seed " << seed);
                Loop l = shapeLoop(v, seed);
                l.energy = energy;
                // The snap draws too (one per hit) but is never thinned; with one
                // stream per part it must not shift the hat's draws.
                addPart(l, Role::Snap, "snap", hits({0, 1, 2}));
                const size_t hat = addPart(l, Role::PercMid, "perc", pattern);
                // The generation is part of the stream name, so a pass that ignored it would draw
                // other numbers here.
                l.tracks[hat].midi_gen = 3;
                Loop r = l;
                tbx::energyPass(l, r);

                const double f = (std::clamp(energy, 0, 100) - 50) / 50.0;
                Draws d(l, l.tracks[hat], ":arr:energy:", ":add");
                std::vector<int> want;
                for (const Note& n : pattern) {
                    // Drawn before looking at the step: on the shared stream a hit on the beat
                    // uses up a number too, and skipping it would shift the decision for each
                    // later hit.
                    const double u = d.note(n).uniform();
                    // f is negative below 50, which makes the threshold positive: 0.6 at energy 0,
                    // 0.36 at 20 and 0.012 at 49.
                    if (n.step % 4 != 0 && u < -0.6 * f) {
                        ++dropped;
                        continue;
                    }
                    if (n.step % 4 != 0) ++keptOffBeat;
                    want.push_back(n.step);
                }
                ASSERT_FALSE(want.empty());
                EXPECT_EQ(stepsOf(r.tracks[hat].notes), want);
                EXPECT_EQ(r.tracks[0].notes.size(), 3u);
            }
        }
    }
    // Both outcomes must turn up often over all the seeds, or the comparison above could pass
    // without having tested one of them.
    EXPECT_GT(dropped, 50);
    EXPECT_GT(keptOffBeat, 50);
}

TEST(Energy, APartThatWouldLoseEveryHitKeepsThemUnchanged) {
    for (int v : {kOldStreams, kHitStreams}) {
        SCOPED_TRACE(testing::Message() << "rules " << v);
        // A seed under which both off-beat hits of the shaker are dropped.
        const std::vector<Note> pattern = hits({3, 6}, 100);
        // The search leaves the energy unset and the pass runs at 0, so the seed it finds is good
        // only because the loop's key stays the same.
        uint64_t seed = 1;
        for (; seed < 1000; ++seed) {
            Loop l = shapeLoop(v, seed);
            const size_t s = addPart(l, Role::Shaker, "shaker", pattern);
            Draws d(l, l.tracks[s], ":arr:energy:", ":add");
            // 0.6 is the threshold at energy 0. On the shared stream the second hit takes the
            // second number, so the two draws must be made in pattern order.
            if (d.note(pattern[0]).uniform() < 0.6 && d.note(pattern[1]).uniform() < 0.6) break;
        }
        // Fails here if the search ran out, rather than going on with a seed that does not drop
        // both hits.
        ASSERT_LT(seed, 1000u);
        Loop l = shapeLoop(v, seed);
        l.energy = 0;
        addPart(l, Role::Shaker, "shaker", pattern);
        Loop r = l;
        tbx::energyPass(l, r);
        EXPECT_TRUE(sameNotes(r.tracks[0].notes, pattern));
        // On the shared stream a hit put in front takes the first number and pushes the other two
        // along, so the seed says nothing about them any more.
        if (v < 5) continue;
        // With a hit on the beat the same hits draw the same and go; the
        // part keeps that hit, softer.
        l.tracks[0].notes.insert(l.tracks[0].notes.begin(), tbx::plainHit(0, 100));
        // r was changed by the first run and must be copied again, now with the hit on the beat.
        // Of the three hits that one is left, at 100 x 0.82 = 82.
        r = l;
        tbx::energyPass(l, r);
        ASSERT_EQ(r.tracks[0].notes.size(), 1u);
        EXPECT_EQ(r.tracks[0].notes[0].step, 0);
        EXPECT_EQ(r.tracks[0].notes[0].vel, 82);
    }
}

// Above 50 closed hats and shakers gain hits on free odd steps: one draw per
// odd step whether free or not, then one more for the velocity of a new hit.
// Below rules version 5 the part's stream runs on from its hits.
TEST(Energy, ClosedHatsAndShakersGainHitsOnFreeOddSteps) {
    // Steps 3, 11 and 19 are odd and already taken, so they must draw without gaining a hit. The
    // shaker below starts empty, which leaves all 16 odd steps free.
    const std::vector<Note> pattern = hits({0, 2, 3, 4, 8, 11, 12, 16, 19, 20, 24, 28}, 90);
    int added = 0;
    for (int v : {kOldStreams, kHitStreams}) {
        for (int energy : {51, 70, 100}) {
            for (uint64_t seed = 1; seed <= 40; ++seed) {
                SCOPED_TRACE(testing::Message() << "rules " << v << ", energy " << energy << ", seed " << seed);
                Loop l = shapeLoop(v, seed);
                l.energy = energy;
                const size_t hat = addPart(l, Role::ClosedHat, "hat", pattern);
                const size_t shaker = addPart(l, Role::Shaker, "shaker", {});
                // An open hat gains no hits, though its odd steps are all free.
                const size_t open = addPart(l, Role::OpenHat, "open", hits({2}));
                Loop r = l;
                tbx::energyPass(l, r);

                const double f = (energy - 50) / 50.0;
                for (size_t i : {hat, shaker}) {
                    Draws d(l, l.tracks[i], ":arr:energy:", ":add");
                    std::vector<Note> want;
                    for (const Note& n : l.tracks[i].notes) {
                        // The number is thrown away, since nothing is thinned above 50, but it
                        // must be drawn: on the shared stream the step draws below start after one
                        // number per hit.
                        d.note(n).uniform();
                        Note m = n;
                        // No clamp is needed, as 90 x 1.1 = 99 is the highest value reached here.
                        m.vel = static_cast<int>(std::round(n.vel * (1.0 + 0.1 * f)));
                        want.push_back(m);
                    }
                    for (int s = 1; s < 32; s += 2) {
                        // Kept as a reference so that the velocity of a new hit comes from the
                        // same stream, one number on. A second call to step() would restart that
                        // stream from version 5 on and repeat the first number.
                        Rng& rs = d.step(s);
                        const double u = rs.uniform();
                        const bool taken = std::any_of(want.begin(), want.end(), [s](const Note& n) { return n.step == s; });
                        // The threshold is 0.007 at energy 51, 0.14 at 70 and 0.35 at 100. A step
                        // that fails here takes no second number, which matters to the steps after
                        // it on the shared stream.
                        if (taken || !(u < 0.35 * f)) continue;
                        // New hits get a velocity from 48 to 61, which is not scaled by the energy
                        // as the old ones are.
                        want.push_back(tbx::plainHit(s, 48 + static_cast<int>(rs.next() % 14), true));
                        ++added;
                    }
                    // New hits were appended behind the old ones and have to be sorted into place.
                    // A stable sort keeps hits that share a step in their order.
                    std::stable_sort(want.begin(), want.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
                    EXPECT_TRUE(sameNotes(r.tracks[i].notes, want)) << l.tracks[i].id;
                }
                EXPECT_EQ(stepsOf(r.tracks[open].notes), (std::vector<int>{2}));
            }
        }
    }
    EXPECT_GT(added, 100);
}

TEST(Energy, OnlyHitStreamsKeepTheOtherHitsDecisionsWhenOneMoves) {
    // Moving the first hat hit past the second reorders the part: with one
    // stream per part the later hits then draw other numbers.
    // (The hit on the beat is always kept, so the part never empties.)
    const std::vector<Note> before = hits({0, 1, 5, 9, 13, 17, 21, 25, 29});
    std::vector<Note> after = before;
    // The part now runs 0, 5, 7, 9 and so on. Step 5 moves from third to second place, so on a
    // shared stream it takes the second number instead of the third, while step 9 is still fourth.
    after[1].step = 7;
    std::stable_sort(after.begin(), after.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
    // Leaves out steps 1 and 7, the two places of the moved hit, whose own fate may change in
    // either regime. At energy 10 no hits are added, so what remains is which of the other hits
    // survived.
    const auto fates = [](const Loop& r) {
        std::vector<int> kept;
        for (const Note& n : r.tracks[0].notes)
            if (n.step != 1 && n.step != 7) kept.push_back(n.step);
        return kept;
    };
    for (int v : {kOldStreams, kHitStreams}) {
        int differ = 0;
        for (uint64_t seed = 1; seed <= 30; ++seed) {
            Loop a = shapeLoop(v, seed);
            a.energy = 10;
            addPart(a, Role::ClosedHat, "hat", before);
            Loop b = a;
            b.tracks[0].notes = after;
            Loop ra = a, rb = b;
            tbx::energyPass(a, ra);
            tbx::energyPass(b, rb);
            if (fates(ra) != fates(rb)) ++differ;
        }
        // With a stream per hit not one seed may change the other hits. With a shared stream at
        // least one must, which shows that the setup can tell the two regimes apart.
        if (v >= 5)
            EXPECT_EQ(differ, 0);
        else
            EXPECT_GT(differ, 0);
    }
}

// ------------------------------------------------------------------ feel

TEST(Feel, TwoDrawsPerHitMoveTimingAndVelocityWithinClamps) {
    std::vector<Note> pattern = hits({0, 2, 3, 6, 8, 10, 13, 16, 22, 30}, 100);
    // This nudge and the next lie just inside the 25 ms limit, so an offset of up to 9 ms can push
    // them past it on either side. The velocities 127 and 1 below do the same for the velocity
    // limits.
    pattern[1].nudge_ms = 24.0f;
    pattern[2].nudge_ms = -24.5f;
    pattern[3].nudge_ms = 40.0f;  // a ratchet's late stroke: keeps its place, takes the offset
    pattern[4].vel = 127;
    pattern[5].vel = 1;
    pattern[6].nudge_ms = 3.5f;
    int clampedNudge = 0, clampedVel = 0;
    for (int v : {kOldStreams, kHitStreams}) {
        // At feel 1 the offset is at most 0.09 ms and the velocity change rounds away; 250 must
        // act like 100.
        for (int feel : {1, 40, 100, 250}) {
            for (uint64_t seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE(testing::Message() << "rules " << v << ", feel " << feel << ", seed " << seed);
                Loop l = shapeLoop(v, seed);
                l.feel = feel;
                addPart(l, Role::Ride, "ride", pattern);
                l.tracks[0].midi_gen = 2;
                Loop r = l;
                tbx::feelPass(l, r);

                const double ff = std::min(feel, 100) / 100.0;
                Draws d(l, l.tracks[0], ":arr:feel:", "");
                ASSERT_EQ(r.tracks[0].notes.size(), pattern.size());
                for (size_t i = 0; i < pattern.size(); ++i) {
                    const Note& n = pattern[i];
                    Rng& s = d.note(n);
                    // The first number moves the timing and the second the velocity. Each is
                    // spread from 0..1 to -1..1, so full feel shifts a hit by up to 9 ms and 14
                    // velocity steps either way.
                    const double a = 2.0 * s.uniform() - 1.0;
                    const double b = 2.0 * s.uniform() - 1.0;
                    const double nudge = n.nudge_ms + 9.0 * a * ff;
                    const double vel = std::round(n.vel + 14.0 * b * ff);
                    // Judged by the nudge before the offset. A hit at 24 ms pushed to 33 is cut
                    // back to 25, but one at 40 ms may end at 49, because clamping it would pull
                    // the late stroke out of its place.
                    const bool held = std::fabs(n.nudge_ms) <= 25.0f;
                    if (held && std::fabs(nudge) > 25.0) ++clampedNudge;
                    if (vel < 1.0 || vel > 127.0) ++clampedVel;
                    const Note& got = r.tracks[0].notes[i];
                    EXPECT_EQ(got.step, n.step);
                    // Compared for exact equality, so the order of operations counts: the sum is
                    // made in double, narrowed to float once, and clamped after that.
                    EXPECT_EQ(got.nudge_ms, held ? std::clamp(static_cast<float>(nudge), -25.0f, 25.0f)
                                                 : static_cast<float>(nudge))
                        << i;
                    EXPECT_EQ(got.vel, static_cast<int>(std::clamp(vel, 1.0, 127.0))) << i;
                    // The small allowance covers float rounding. The clamp cannot add to the
                    // distance, since it applies to hits that start within the limit.
                    EXPECT_LE(std::fabs(got.nudge_ms - n.nudge_ms), 9.0f + 1e-4f);
                }
            }
        }
    }
    EXPECT_GT(clampedNudge, 20);
    EXPECT_GT(clampedVel, 20);
}

TEST(Feel, ZeroFeelExcludedRolesAndLockedPartsStayPut) {
    for (int feel : {0, -5, 100}) {
        Loop l = shapeLoop(kHitStreams, 9);
        l.feel = feel;
        const size_t hat = addPart(l, Role::ClosedHat, "hat", hits({0, 2, 4}));
        // Beyond the 25 ms limit on purpose: with feel at 0 or below the pass must not even clamp
        // it.
        l.tracks[hat].notes[0].nudge_ms = 40.0f;
        addPart(l, Role::Kick, "kick", hits({0, 8}));
        addPart(l, Role::Snare, "snare", hits({4, 12}));
        addPart(l, Role::ReverseHat, "rh", hits({3}));
        const size_t locked = addPart(l, Role::Shaker, "locked", hits({1, 3}));
        l.tracks[locked].lock_midi = true;
        Loop r = l;
        tbx::feelPass(l, r);
        // Starts at 1 because part 0 is the free hat, which is checked on its own below and must
        // change at feel 100.
        for (size_t i = 1; i < l.tracks.size(); ++i) EXPECT_TRUE(sameNotes(l.tracks[i].notes, r.tracks[i].notes)) << i;
        EXPECT_EQ(sameNotes(l.tracks[hat].notes, r.tracks[hat].notes), feel <= 0) << feel;
    }
}

// ------------------------------------------------------------------ groove

std::vector<float> grooveMs() {
    // The slots run from -4.5 to 10.5 ms, all different and none zero, so a hit that reads the
    // wrong slot, or a kick on the beat that is moved, shows up.
    std::vector<float> g(16);
    for (int i = 0; i < 16; ++i) g[static_cast<size_t>(i)] = static_cast<float>(i) - 4.5f;
    return g;
}

TEST(Groove, AddsTheTemplateButNeverMovesTheKicksBeats) {
    Loop l = shapeLoop(kOldStreams, 1);
    l.groove_ms = grooveMs();
    l.groove_vel.assign(16, 1.0f);
    l.groove_vel[1] = 1.25f;   // 10 x 1.25 = 12.5 rounds to 13
    l.groove_vel[2] = 1.5f;    // clamped to 127
    l.groove_vel[3] = 0.1f;    // 4 x 0.1 is 0.4: at least 1
    l.groove_ms[5] = 30.0f;    // 35 + 30 clamps to 40
    l.groove_ms[6] = -50.0f;
    // Steps 1 to 6 each meet one of the special slots set above; 17 and 18 lie in the second bar
    // and must wrap round to slots 1 and 2.
    std::vector<Note> hat = hits({1, 2, 3, 5, 6, 17, 18}, 10);
    hat[1].vel = 100;
    hat[2].vel = 4;
    hat[3].nudge_ms = 35.0f;
    hat[6].vel = 120;
    addPart(l, Role::ClosedHat, "hat", hat);
    addPart(l, Role::Kick, "kick", hits({0, 2, 4, 8, 14, 16, 20}, 100));
    Loop r = l;
    tbx::groovePass(l, r);

    const std::vector<Note>& h = r.tracks[0].notes;
    ASSERT_EQ(h.size(), 7u);
    EXPECT_EQ(h[0].vel, 13);
    EXPECT_EQ(h[0].nudge_ms, -3.5f);
    EXPECT_EQ(h[1].vel, 127);
    EXPECT_EQ(h[2].vel, 1);
    EXPECT_EQ(h[3].nudge_ms, 40.0f);
    EXPECT_EQ(h[4].nudge_ms, -40.0f);
    EXPECT_EQ(h[5].vel, 13);  // step 17 plays slot 1 of the second bar
    EXPECT_EQ(h[5].nudge_ms, -3.5f);
    EXPECT_EQ(h[6].vel, 127);

    const std::vector<Note>& k = r.tracks[1].notes;
    for (const Note& n : k) {
        if (n.step % 4 == 0) {
            EXPECT_EQ(n.nudge_ms, 0.0f) << n.step;
            EXPECT_EQ(n.vel, 100) << n.step;
        } else {
            // Off the beat the kick follows the template like other parts: -2.5 ms on step 2 and
            // 9.5 ms on step 14.
            EXPECT_EQ(n.nudge_ms, l.groove_ms[static_cast<size_t>(n.step % 16)]) << n.step;
        }
    }
}

TEST(Groove, IgnoredUnlessSixteenValuesOfEachOnASixteenStepGrid) {
    struct Case {
        size_t ms, vel;
        int spb;
        bool locked, applies;
    };
    // The first row meets every condition and must apply. The others break the size of a list, the
    // grid or the lock, and each of these must be enough to leave the part as it was.
    const Case cases[] = {
        {16, 16, 16, false, true}, {15, 16, 16, false, false}, {16, 17, 16, false, false},
        {0, 0, 16, false, false},  {16, 16, 12, false, false}, {16, 16, 32, false, false},
        {16, 16, 16, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms values, " << c.vel << " velocities, " << c.spb << " steps");
        Loop l = shapeLoop(kHitStreams, 1);
        l.steps_per_bar = c.spb;
        // 7 ms and half velocity alter any hit they reach, so an unchanged part means that the
        // template was not used.
        l.groove_ms.assign(c.ms, 7.0f);
        l.groove_vel.assign(c.vel, 0.5f);
        const size_t t = addPart(l, Role::Shaker, "shaker", hits({1, 3, 6, 23}, 100));
        l.tracks[t].lock_midi = c.locked;
        Loop r = l;
        tbx::groovePass(l, r);
        EXPECT_EQ(!sameParts(l, r), c.applies);
    }
}

// ------------------------------------------------------------------ detail

struct DetailCount {
    int roll2 = 0, roll3 = 0, flams = 0, ghosts = 0;
};

// The extras of one part, worked out from copies of its streams.
std::vector<Note> detailExtras(const Loop& l, const Track& t, double stepMs, bool ghostsHere, DetailCount& count) {
    // Detail above 100 counts as 100, so 180 gives the same thresholds as full detail.
    const double d = std::min(l.detail, 100) / 100.0;
    Draws dr(l, t, ":arr:detail:", ":ghost");
    std::vector<Note> extras;
    const bool hats = t.role == Role::ClosedHat || t.role == Role::Shaker;
    const bool backbeat = t.role == Role::Clap || t.role == Role::Snare || t.role == Role::Rim;
    for (const Note& n : t.notes) {
        // Every hit draws, whatever its role and step, which keeps the later hits and the ghost
        // steps at the right place on the shared stream.
        const double u = dr.note(n).uniform();
        if (hats && n.step % 2 == 1 && u < 0.3 * d) {
            // One number decides both whether there is a roll and how long it is. At full detail a
            // draw below 0.1 gives three strokes, one from 0.1 up to 0.3 gives two.
            const int k = u < 0.1 * d ? 3 : 2;
            (k == 3 ? count.roll3 : count.roll2)++;
            // The hit itself is stroke 0 and stays as it is, so only the later strokes are made.
            // From velocity 100, three strokes play 100, 60 and 40, spaced a third of a step
            // apart.
            for (int j = 1; j < k; ++j) {
                Note x = n;
                // 2 hits: 1/2; 3 hits: 3/5 then 2/5 of the velocity.
                x.vel = std::max(1, k == 2 ? n.vel / 2 : n.vel * (k + 1 - j) / 5);
                x.nudge_ms = static_cast<float>(n.nudge_ms + j * stepMs / k);
                extras.push_back(x);
            }
        } else if (backbeat && n.step % 4 == 0 && u < 0.4 * d) {
            ++count.flams;
            // The flam is a copy on the same step with an earlier nudge, so it sounds before its
            // hit. A hit at -30 ms would put it at -48, which is cut to -40.
            Note x = n;
            x.nudge_ms = std::clamp(n.nudge_ms - 18.0f, -40.0f, 40.0f);
            // Integer arithmetic: 100 gives 55, and 1 gives 0, which is raised to 1.
            x.vel = std::max(1, 11 * n.vel / 20);
            extras.push_back(x);
        }
    }
    if (ghostsHere) {
        for (int s = 1; s < 32; s += 2) {
            Rng& r = dr.step(s);
            const double u = r.uniform();
            const bool taken = std::any_of(t.notes.begin(), t.notes.end(), [s](const Note& n) { return n.step == s; });
            // The step has drawn by now, taken or not. The velocity number is drawn only for a
            // ghost that is really placed, from 34 to 45.
            if (!(u < 0.12 * d) || taken) continue;
            ++count.ghosts;
            extras.push_back(tbx::plainHit(s, 34 + static_cast<int>(r.next() % 12), true));
        }
    }
    // Returned unsorted, rolls or flams in hit order and then ghosts. The caller appends them to
    // the part's notes and sorts by step.
    return extras;
}

TEST(Detail, RollsFlamsAndGhostsComeFromTheirStreams) {
    std::vector<Note> hat = hits({0, 1, 3, 5, 6, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}, 100);
    hat[2].nudge_ms = 5.0f;
    hat[3].vel = 3;  // 3/5 and 2/5 of 3 are 1 and at least 1
    // Step 7 is off the beat, so it gets no flam, and it is odd, so it also blocks a ghost there.
    std::vector<Note> snare = hits({4, 7, 12, 20, 28}, 100);
    snare[0].nudge_ms = -30.0f;  // its flam clamps at -40
    snare[2].vel = 1;
    DetailCount count;
    for (int v : {kOldStreams, kHitStreams}) {
        for (int detail : {35, 100, 180}) {
            for (bool withSnare : {true, false}) {
                for (uint64_t seed = 1; seed <= 15; ++seed) {
                    SCOPED_TRACE(testing::Message() << "rules " << v << ", detail " << detail << ", seed " << seed
                                                    << (withSnare ? "" : ", no snare"));
                    Loop l = shapeLoop(v, seed);
                    l.detail = detail;
                    addPart(l, Role::ClosedHat, "hat", hat);
                    addPart(l, Role::Shaker, "shaker", hits({3, 11, 19}, 80));
                    // Has hits on odd steps but is neither a closed hat nor a shaker, so it must
                    // come out without rolls.
                    addPart(l, Role::OpenHat, "open", hits({3, 11}, 80));
                    addPart(l, Role::Clap, "clap", hits({4, 12, 20, 28}, 90));
                    addPart(l, Role::Rim, "rim", hits({0, 8, 10}, 70));
                    addPart(l, Role::Kick, "kick", hits({0, 8, 16, 24}, 100));
                    if (withSnare) {
                        addPart(l, Role::Snare, "snare", snare);
                        l.tracks.back().mute = true;  // a muted snare still takes the ghosts
                    }
                    Loop r = l;
                    tbx::detailPass(l, r);

                    ASSERT_EQ(r.tracks.size(), l.tracks.size());
                    for (size_t i = 0; i < l.tracks.size(); ++i) {
                        const Track& t = l.tracks[i];
                        // Ghosts go to the snare, and to the clap only when the loop has no snare.
                        const bool ghostsHere = t.role == Role::Snare || (t.role == Role::Clap && !withSnare);
                        std::vector<Note> want = t.notes;
                        const std::vector<Note> extras = detailExtras(l, t, 125.0, ghostsHere, count);
                        want.insert(want.end(), extras.begin(), extras.end());
                        // Stable, so within a step the original hit stays ahead of its extras,
                        // even ahead of a flam that sounds earlier.
                        std::stable_sort(want.begin(), want.end(),
                                         [](const Note& a, const Note& b) { return a.step < b.step; });
                        EXPECT_TRUE(sameNotes(r.tracks[i].notes, want)) << t.id;
                    }
                }
            }
        }
    }
    // Each figure must have come up often over all the runs, or the comparison could hold without
    // having tested it.
    EXPECT_GT(count.roll2, 20);
    EXPECT_GT(count.roll3, 20);
    EXPECT_GT(count.flams, 20);
    EXPECT_GT(count.ghosts, 20);
}

TEST(Detail, FigureValues) {
    // Full detail on one note each, with seeds whose draws make the figure.
    struct Case {
        Role role;
        int step;
        float nudge;
        int vel;
        double uBelow;  // the note's draw must fall below this
        double uFrom;   // ... and at or above this
        std::vector<int> vels;
        std::vector<float> nudges;
    };
    // The lower bound of 0.1 in the first row rules out three strokes. The rim's flam lands at 30
    // - 18 = 12 ms, and the clap's meets both limits: velocity 0 raised to 1 and -48 ms cut to
    // -40.
    const Case cases[] = {
        {Role::ClosedHat, 5, 0.0f, 100, 0.3, 0.1, {50}, {62.5f}},
        {Role::Shaker, 5, 10.0f, 100, 0.1, 0.0, {60, 40}, {10.0f + 125.0f / 3.0f, 10.0f + 250.0f / 3.0f}},
        {Role::Snare, 4, 0.0f, 100, 0.4, 0.0, {55}, {-18.0f}},
        {Role::Rim, 8, 30.0f, 100, 0.4, 0.0, {55}, {12.0f}},
        {Role::Clap, 0, -30.0f, 1, 0.4, 0.0, {1}, {-40.0f}},
    };
    for (const Case& c : cases) {
        for (int v : {kOldStreams, kHitStreams}) {
            SCOPED_TRACE(testing::Message() << tbx::roleKey(c.role) << ", rules " << v);
            Note n = tbx::plainHit(c.step, c.vel);
            n.nudge_ms = c.nudge;
            uint64_t seed = 1;
            for (; seed < 2000; ++seed) {
                Loop l = shapeLoop(v, seed);
                // A bare track is enough to find the seed, because only its id and generation
                // enter the stream names. The id must be the same as that of the part added below.
                Track t;
                t.id = "x";
                Draws d(l, t, ":arr:detail:", ":ghost");
                // The part will hold this one note, so its draw is the first of the stream in both
                // regimes.
                const double u = d.note(n).uniform();
                if (u < c.uBelow && u >= c.uFrom) break;
            }
            ASSERT_LT(seed, 2000u);
            Loop l = shapeLoop(v, seed);
            l.detail = 100;
            addPart(l, Role::Kick, "kick", {});  // no ghosts: the clap has a snare beside it
            // Together with the empty kick this puts the part under test at index 2, where its
            // notes are read back.
            addPart(l, Role::Snare, "other", {});
            addPart(l, c.role, "x", {n});
            Loop r = l;
            tbx::detailPass(l, r);
            std::vector<Note> got;
            // Filters by step to leave out ghosts: the backbeat roles are tested on even steps,
            // and ghosts fall on odd ones.
            for (const Note& x : r.tracks[2].notes)
                if (x.step == c.step) got.push_back(x);
            ASSERT_EQ(got.size(), c.vels.size() + 1);
            EXPECT_TRUE(sameNote(got[0], n));
            for (size_t j = 0; j < c.vels.size(); ++j) {
                EXPECT_EQ(got[j + 1].vel, c.vels[j]);
                EXPECT_FLOAT_EQ(got[j + 1].nudge_ms, c.nudges[j]);
                EXPECT_EQ(got[j + 1].swing, n.swing);
            }
        }
    }
}

TEST(Detail, LockedPartsAndNoDetailStayPut) {
    // At 0 and -3 nothing may change at all. At 100 the locked snare, with a hit on four beats
    // that could take a flam, must still stay as it was.
    for (int detail : {0, -3, 100}) {
        Loop l = shapeLoop(kOldStreams, 5);
        l.detail = detail;
        const size_t snare = addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
        l.tracks[snare].lock_midi = true;
        addPart(l, Role::ClosedHat, "hat", hits({1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}));
        Loop r = l;
        tbx::detailPass(l, r);
        EXPECT_TRUE(sameNotes(l.tracks[snare].notes, r.tracks[snare].notes));
        if (detail <= 0) {
            EXPECT_TRUE(sameParts(l, r));
        }
        EXPECT_TRUE(sortedByStep(r.tracks[1].notes));
    }
}

// ------------------------------------------------------------------ swing

TEST(Swing, PerPartSwingAgainstTheLoops) {
    struct Case {
        const char* what;
        float ratio, pct, held;
        float nudge;
        bool flag;
        float wantOdd;  // the odd-step hit's nudge after the pass
    };
    // An own swing p moves an unflagged odd hit by (2p - 1) x 125 ms, but a flagged one only by
    // the difference from the loop's ratio, then clamps to 60 ms. So 60 % gives 25 ms in a
    // straight loop and about 0 for a flagged hit in a 0.6 loop. A held ratio moves flagged hits
    // alone, without that clamp. An own value below 50 does not count, which lets the held 0.7
    // give 50 ms.
    const Case cases[] = {
        {"own 75, flagged", 0.5f, 75, 0, 0, true, 60},  // 62.5 clamps
        {"own 75, unflagged", 0.5f, 75, 0, 0, false, 60},
        {"own 90 plays 75", 0.5f, 90, 0, 0, true, 60},
        {"own 60", 0.5f, 60, 0, 0, true, 25},
        {"own 60 in a swung loop, flagged", 0.6f, 60, 0, 0, true, static_cast<float>((1.2 - 2.0 * 0.6f) * 125.0)},
        {"own 60 in a swung loop, unflagged", 0.6f, 60, 0, 0, false,
         static_cast<float>((1.2 - 2.0 * 0.6f) * 125.0 + (2.0 * 0.6f - 1.0) * 125.0)},
        {"own 50 in a swung loop, unflagged", 0.7f, 50, 0, 20, false, 20.0f},
        {"own 75, late hit clamps", 0.7f, 75, 0, 55, false, 60},
        {"own 50, early hit clamps", 0.8f, 50, 0, -20, true, -60},  // -20 - 75
        {"held 0.6", 0.5f, 0, 0.6f, 0, true, static_cast<float>((2.0 * 0.6f - 1.0) * 125.0)},
        {"held 0.6, unflagged", 0.5f, 0, 0.6f, 0, false, 0},
        {"held 0.9 plays 0.75, no clamp", 0.5f, 0, 0.9f, 10, true, 72.5f},
        {"held below 0.5", 0.5f, 0, 0.45f, 3, true, 3},
        {"held equals the loop's", 0.62f, 0, 0.62f, 3, true, 3},
        {"held, own below 50", 0.5f, 49.9f, 0.7f, 0, true, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wanted value is the same both times: a lock on the notes does not keep a part from
        // being swung.
        for (bool locked : {false, true}) {
            Loop l = shapeLoop(kHitStreams, 1);
            l.swing_ratio = c.ratio;
            std::vector<Note> notes = hits({2, 3, 9}, 100);
            for (Note& n : notes) {
                n.nudge_ms = c.nudge;
                n.swing = c.flag;
            }
            const size_t t = addPart(l, Role::ClosedHat, "hat", notes);
            l.tracks[t].swing_pct = c.pct;
            l.tracks[t].swing_held = c.held;
            l.tracks[t].lock_midi = locked;
            Loop r = l;
            tbx::swingPass(l, r);
            const std::vector<Note>& got = r.tracks[t].notes;
            EXPECT_EQ(got[0].nudge_ms, c.nudge);  // even steps never move
            // This comparison allows a few units in the last place, which near zero is next to
            // nothing. That is why the table works with 0.6f: the float's remainder leaves about
            // -0.000006 ms, and a plain 0 would fail.
            EXPECT_FLOAT_EQ(got[1].nudge_ms, c.wantOdd);
            EXPECT_FLOAT_EQ(got[2].nudge_ms, c.wantOdd);
        }
    }
}

// ------------------------------------------------------------------ all passes

// Asked for the notes before it, a pass hands over what a copy taken before
// it holds (the lists it replaced, copies of those it left alone), and
// arranges as it does when not asked.
TEST(Shaping, TheNotesBeforeAPassAreACopyOfThem) {
    using Pass = void (*)(const Loop&, Loop&, std::vector<std::vector<Note>>*);
    const struct {
        const char* name;
        Pass pass;
        int energy, detail;
    } rows[] = {
        {"energy thins", &tbx::energyPass, 10, 0},
        {"energy adds", &tbx::energyPass, 95, 0},
        {"detail", &tbx::detailPass, 50, 100},
        {"no detail", &tbx::detailPass, 50, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Loop l = shapeLoop(kHitStreams, 21);
        l.energy = row.energy;
        l.detail = row.detail;
        addPart(l, Role::Kick, "kick", hits({0, 4, 8, 12, 16, 20, 24, 28}));
        addPart(l, Role::ClosedHat, "hat", every(0, 32, 1, 90));
        addPart(l, Role::Snare, "snare", hits({12, 4, 28, 20}));  // out of step order, as a file may hold it
        addPart(l, Role::Shaker, "shaker", hits({1, 5, 9}));
        l.tracks.back().lock_midi = true;
        Loop asked = l, alone = l;
        // Nine lists for four parts, so the pass must also cut the vector down to size and not
        // merely overwrite its front.
        std::vector<std::vector<Note>> before(9, hits({3}));  // lists from an earlier pass, to be replaced
        row.pass(l, asked, &before);
        // A default argument does not carry over to a call through a function pointer, so the null
        // is written out.
        row.pass(l, alone, nullptr);
        // Must hold before the loop below, which indexes the lists by part.
        ASSERT_EQ(before.size(), l.tracks.size());
        for (size_t i = 0; i < l.tracks.size(); ++i) {
            EXPECT_TRUE(sameNotes(before[i], l.tracks[i].notes)) << l.tracks[i].id;
            EXPECT_TRUE(sameNotes(asked.tracks[i].notes, alone.tracks[i].notes)) << l.tracks[i].id;
        }
    }
}

TEST(Shaping, OddLoopsArrangeWellFormed) {
    for (const Grid g : {Grid{12, 3}, Grid{18, 6}, Grid{20, 5}, Grid{24, 6}, Grid{32, 8}, Grid{16, 4}}) {
        for (int v : {kOldStreams, kHitStreams, 8}) {
            SCOPED_TRACE(testing::Message() << g.spb << " steps, rules " << v);
            Loop l = gridLoop(g, v, 4, "house");
            l.length_bars = 4;
            l.energy = 90;
            l.feel = 100;
            l.detail = 100;
            l.groove_ms = grooveMs();
            // Pushes 127 to about 178 where the template applies, which is on the 16-step grid
            // alone, so the upper velocity limit is put to work there.
            l.groove_vel.assign(16, 1.4f);
            const int total = g.spb * 4;
            const Role roles[] = {Role::Kick, Role::Snare, Role::Clap, Role::ClosedHat, Role::Shaker, Role::Rim};
            for (Role role : roles) {
                std::vector<Note> notes;
                for (int s = 0; s < total; ++s) {
                    // Every step is filled at full velocity with a ratchet, so hits meet as many
                    // of the passes' limits and sorting steps as one part can offer.
                    Note n = tbx::plainHit(s, 127, s % 2 == 1);
                    n.ratchet = 4;
                    notes.push_back(n);
                }
                notes.push_back(tbx::plainHit(total + 3, 100, true));  // beyond the loop
                const size_t t = addPart(l, role, tbx::roleKey(role), notes);
                l.tracks[t].swing_pct = 75;
            }
            // Index 4 is the shaker, by the order of the roles above. Its own swing is cleared on
            // the next line because an own value would take the place of the held one.
            l.tracks[4].swing_held = 0.7f;
            l.tracks[4].swing_pct = 0;
            for (int energy : {0, 90}) {
                l.energy = energy;
                // Runs the whole arrangement rather than one pass. No exact notes are expected,
                // only what must hold for any loop: step order, velocities in range and finite
                // nudges.
                const Loop r = tbx::arrange(l, nullptr);
                for (const Track& t : r.tracks) {
                    EXPECT_TRUE(sortedByStep(t.notes)) << t.id;
                    for (const Note& n : t.notes) {
                        // A MIDI note-on with velocity 0 means note-off, so a hit that fell to 0
                        // would vanish rather than play softly.
                        ASSERT_GE(n.vel, 1);
                        ASSERT_LE(n.vel, 127);
                        ASSERT_TRUE(std::isfinite(n.nudge_ms));
                    }
                }
            }
        }
    }
}

}  // namespace
