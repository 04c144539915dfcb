/*
 * Checks the wp2 rhythm generator by seeding its random stream, building the expected figure from
 * a second stream with the same seed, and comparing figure name, notes and final stream state.
 * Equal states show that both sides took the same number of draws, including those that leave no
 * trace in the notes. Wp2Fixture holds the rulebook, style, catalog and loop that one run needs,
 * and Replay collects the expected hits. A replay must therefore draw in exactly the generator's
 * order, because one draw too many or too few shifts everything after it. Where no exact replay is
 * made, the tests check limits or name sets over many seeds instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packages/wp2_rhythms.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbx {
namespace {

// A hand-made rulebook with wp2 loaded and one style that takes part in it;
// the track's sound "snd" has the tail the test sets.
struct Wp2Fixture {
    Rules rules;
    Style style;
    Catalog catalog;
    Loop loop;

    Wp2Fixture() {
        rules.wp2.loaded = true;
        rules.wp2.son_3_2 = {{0, 6, 12}, {4, 8}};
        rules.wp2.rumba_3_2 = {{0, 6, 14}, {4, 8}};
        style.id = "test";
        style.wp2.present = true;
        // A step then lasts 125 ms, which is what the tail lengths in the tests are measured
        // against.
        loop.bpm = 120;  // one beat of 4 steps is 500 ms
        setTail(100);
    }
    // The sample id has to be the one that track() names, so that the tail set here belongs to the
    // track under test. Tests call this again to replace the constructor's 100 ms.
    void setTail(double ms) {
        Sample s;
        s.id = "snd";
        s.tailMs = ms;
        catalog.setSamples({s});
    }
    // The constructor sets only the tempo, so a test calls this before run() to fix the bar count
    // and the step grid.
    void grid(int bars, int spb = 16, int beat = 4) {
        loop.bars = bars;
        loop.steps_per_bar = spb;
        loop.beat_steps = beat;
    }
    // The context points at this fixture's own members and must not outlive it. It is made afresh
    // for each run, so a fixture can be copied or changed between runs.
    Ctx ctx() const { return Ctx{&rules, &style, &catalog}; }
    static Track track(Role role, const std::string& group) {
        Track t;
        // Tests tie a style's part or its part_special entry to this track by using the same id
        // "t".
        t.id = "t";
        t.role = role;
        t.group = group;
        t.sample = "snd";
        return t;
    }
    // wp2Pattern on a stream seeded with `seed`; `state` receives the stream's
    // state afterwards.
    bool run(const Track& t, uint64_t seed, Rhythm& out, uint64_t& state) const {
        // Each call starts a new stream, so several runs on one fixture do not influence each
        // other.
        Rng rng(seed);
        const bool r = wp2Pattern(ctx(), loop, t, rng, out);
        // Copied on a refusal too, which lets a test show that declining took no draw.
        state = rng.state;
        return r;
    }
};

// The expected figure, built from a copy of the stream as the rules describe.
struct Replay {
    // Public because tests compare r.state with the state that run() hands back.
    Rng r;
    std::vector<Note> notes;

    explicit Replay(uint64_t seed) : r(seed) {}
    double u() { return r.uniform(); }
    uint64_t next() { return r.next(); }
    // Hits are stored in the order they are written, duplicates included; sorted() puts them in
    // order and removes doubles later.
    void hit(int step, double velocity, bool swing) {
        Note n;
        n.step = step;
        // The fraction is cut off, not rounded, and the result is held to 1..127: 92 + 18 * 0.5
        // gives 101, 109.8 gives 109, and 0 becomes 1.
        n.vel = velocity <= 1 ? 1 : velocity >= 127 ? 127 : static_cast<int>(velocity);
        n.swing = swing;
        notes.push_back(n);
    }
    // Bar i plays a (even i) or b (odd i), velocity base + 18u.
    void twoBars(int bars, const std::vector<int>& a, const std::vector<int>& b, double va, double vb) {
        // Bars are fixed at 16 steps here. Each hit takes one velocity draw in list order, so the
        // order inside a and b matters as much as their contents. With base 86 and a draw of 0.5
        // the velocity is 95.
        for (int i = 0; i < bars; ++i)
            for (int p : i % 2 == 0 ? a : b) hit(i * 16 + p, (i % 2 == 0 ? va : vb) + 18 * u(), p % 2 != 0);
    }
    // Works on a copy, so notes keeps its writing order. The stable sort leaves hits on one step
    // in the order they were written, and unique then keeps the first of them, so the earliest hit
    // on a step wins.
    std::vector<Note> sorted() const {
        std::vector<Note> s = notes;
        std::stable_sort(s.begin(), s.end(), [](const Note& x, const Note& y) { return x.step < y.step; });
        auto sameStep = [](const Note& x, const Note& y) { return x.step == y.step; };
        s.erase(std::unique(s.begin(), s.end(), sameStep), s.end());
        return s;
    }
};

std::vector<int> stepsOf(const std::vector<Note>& notes) {
    std::vector<int> s;
    for (const Note& n : notes) s.push_back(n.step);
    return s;
}

void expectNotes(const std::vector<Note>& got, const std::vector<Note>& want, const std::string& what) {
    // The steps are compared first and a mismatch leaves the helper, so the loop below can index
    // both lists without running past the shorter one.
    ASSERT_EQ(stepsOf(got), stepsOf(want)) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].vel, want[i].vel) << what << " step " << got[i].step;
        EXPECT_EQ(got[i].swing, want[i].swing) << what << " step " << got[i].step;
        // The remaining fields must hold these neutral values, as a figure decides only step,
        // velocity and swing.
        EXPECT_EQ(got[i].nudge_ms, 0.0f);
        EXPECT_EQ(got[i].prob, 100);
        EXPECT_EQ(got[i].ratchet, 1);
        EXPECT_EQ(got[i].pitch, 0);
        EXPECT_EQ(got[i].mark, 0);
    }
}

// Turns a list that counts steps from 1 into one that counts from 0: {7, 15} becomes {6, 14}. The
// list is taken by value, so the shared tables stay unchanged.
std::vector<int> minus1(std::vector<int> v) {
    for (int& x : v) --x;
    return v;
}

// ---------------------------------------------------------------- dispatch

TEST(Wp2Pattern, DeclinesWithoutDrawing) {
    struct Case {
        const char* what;
        std::function<void(Wp2Fixture&)> setup;
        Role role;
        const char* group;
    };
    auto partBased = [](Wp2Fixture& f, bool fixed) {
        f.style.engine = "patterns";
        Part p;
        // The same id as the track's, so the part is found by id. A later open shaker test uses
        // another id and gets a different outcome for a fixed part.
        p.id = "t";
        p.role = "shaker";
        p.fixed = fixed;
        p.patterns.push_back(PartPattern{"ob", 1, {{{2, 90}, {10, 90}}}});
        f.style.parts.push_back(p);
    };
    const Case cases[] = {
        {"no wp2 in the rulebook", [](Wp2Fixture& f) { f.rules.wp2.loaded = false; }, Role::Clap, "Clap_4x4_EDM"},
        {"style without wp2", [](Wp2Fixture& f) { f.style.wp2.present = false; }, Role::Clap, "Clap_4x4_EDM"},
        {"ordinary clap", {}, Role::Clap, "Clap_Main"},
        {"ordinary closed hat", {}, Role::ClosedHat, "Hat_Closed_Main"},
        {"heavy bank on an open hat", {}, Role::OpenHat, "Hat_Closed_Heavy"},
        {"ordinary shaker", {}, Role::Shaker, "Shaker_Main"},
        {"ordinary percussion", {}, Role::PercMid, "Perc_Conga"},
        {"world kick as the kick", {}, Role::Kick, "Kick_World_African"},
        {"special bank on a tom", {}, Role::Tom, "Perc_Glass"},
        {"fixed part keeps its open shaker rhythm", [&](Wp2Fixture& f) { partBased(f, true); }, Role::Shaker,
         "Shaker_Sandy_Open"},
        {"fixed part keeps its fast shaker rhythm", [&](Wp2Fixture& f) { partBased(f, true); }, Role::Shaker,
         "Shaker_Fast"},
        {"part-based fast shaker", [&](Wp2Fixture& f) { partBased(f, false); }, Role::Shaker, "Shaker_Fast"},
        {"part plays its own special bank",
         [](Wp2Fixture& f) {
             f.style.engine = "patterns";
             // The bank in the entry equals the track's own group, and this match is what makes
             // wp2 decline. The next test changes only the bank and gets a figure.
             f.style.wp2.part_special["t"] = PartSpecial{"clave", "Perc_High_Clave", 70};
         },
         Role::PercHigh, "Perc_High_Clave"},
    };
    for (const Case& c : cases) {
        Wp2Fixture f;
        f.grid(2);
        // Cases written with {} hold an empty function, which must not be called.
        if (c.setup) c.setup(f);
        Rhythm out;
        uint64_t state = 0;
        EXPECT_FALSE(f.run(Wp2Fixture::track(c.role, c.group), 77, out, state)) << c.what;
        EXPECT_EQ(state, 77u) << c.what;
    }
}

// An entry for the track's part is not enough to decline. Here it names Perc_Glass while the track
// plays Perc_High_Clave, so the figure is still written.
TEST(Wp2Pattern, SpecialBankOfAnotherPartStillPlaysItsFigure) {
    Wp2Fixture f;
    f.grid(2);
    f.style.engine = "patterns";
    f.style.wp2.part_special["t"] = PartSpecial{"clave", "Perc_Glass", 70};
    Rhythm out;
    uint64_t state = 0;
    EXPECT_TRUE(f.run(Wp2Fixture::track(Role::PercHigh, "Perc_High_Clave"), 5, out, state));
    EXPECT_FALSE(out.first.empty());
}

// The clap falls on each beat from step 0, on 4/4 grids as well as others, and nothing about it is
// random.
TEST(Wp2Pattern, OnKickClap) {
    struct Case {
        int bars, spb, beat;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {1, 16, 4, {0, 4, 8, 12}},
        {2, 12, 3, {0, 3, 6, 9, 12, 15, 18, 21}},
        {1, 16, 16, {0}},       // a beat as long as the bar: the downbeat only
        {1, 16, 1, {0, 2, 4, 6, 8, 10, 12, 14}},  // a beat of one step counts as two
    };
    for (const Case& c : cases) {
        Wp2Fixture f;
        f.grid(c.bars, c.spb, c.beat);
        Replay want(0);
        // A hit that opens a bar gets 112 and the others 104. With 12-step bars, step 12 is the
        // second bar's downbeat and gets 112, while step 3 gets 104.
        for (int s : c.steps) want.hit(s, s % c.spb == 0 ? 112 : 104, false);
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Clap, "Clap_4x4_EDM"), 9, out, state));
        EXPECT_EQ(out.first, "on_kick");
        expectNotes(out.second, want.notes, "on_kick");
        EXPECT_EQ(state, 9u) << "no draws";
    }

    // Even a fixed part's clap plays on the kick with this bank.
    Wp2Fixture f;
    f.grid(1);
    f.style.engine = "patterns";
    Part p;
    p.id = "t";
    p.role = "clap";
    // For the shakers above, a fixed part with the track's id makes wp2 decline. The on-kick clap
    // is decided without regard to that.
    p.fixed = true;
    f.style.parts.push_back(p);
    Rhythm out;
    uint64_t state = 0;
    EXPECT_TRUE(f.run(Wp2Fixture::track(Role::Clap, "Clap_4x4_EDM"), 9, out, state));
    EXPECT_EQ(out.first, "on_kick");
}

// ---------------------------------------------------------------- heavy hat

std::vector<Note> replayHeavy(Replay& r, int bars, int spb, int beat, int maxPer) {
    // One draw picks the hits per bar: 10% one, 35% two, 25% three, 30% four. A draw of 0.5 gives
    // 50 and so three hits. The cut to maxPer comes afterwards, so a limit of 2 turns each three
    // or four into two.
    const double u = r.u() * 100;
    int count = u < 10 ? 1 : u < 45 ? 2 : u < 70 ? 3 : 4;
    count = std::min(count, maxPer);
    std::vector<int> list;
    // The loop's start takes one draw: 75% off-beats, otherwise beats. On 16 steps with a beat of
    // 4 this gives 2, 6, 10, 14 or 0, 4, 8, 12; with a beat of 3 the half beat is 1, giving 1, 4,
    // 7, 10.
    for (int p = r.u() * 100 < 75 ? beat / 2 : 0; p < spb; p += beat) list.push_back(p);
    std::vector<int> idx;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) idx.push_back(i);
    // Shuffles from the end down and takes size - 1 draws, three for four positions, however few
    // of them are used. Stopping early would save draws and put the stream out of step.
    for (int i = static_cast<int>(list.size()); i >= 2; --i) std::swap(idx[i - 1], idx[r.next() % i]);
    std::vector<int> pos;
    for (int k = 0; k < std::min<int>(count, list.size()); ++k) pos.push_back(list[idx[k]]);
    // The pickup test reads the last position and the velocity test compares neighbours, so both
    // need ascending order.
    std::sort(pos.begin(), pos.end());
    // The order of the three conditions fixes the draws: a full bar takes none, while a bar with
    // room takes one even if the pickup is then refused. A pickup lands one step after the last
    // hit, for example on 15 after 14.
    if (static_cast<int>(pos.size()) < maxPer && r.u() * 100 < 10 && pos.back() + 1 < spb)
        pos.push_back(pos.back() + 1);
    for (int b = 0; b < bars; ++b) {
        std::vector<int> bar = pos;
        // Bars after the first lose one hit in 30% of cases, but only when they have at least two,
        // so no bar becomes empty. Which hit goes is a second draw, taken only when one is
        // dropped. Each bar starts again from pos, so losses do not add up.
        if (b > 0 && bar.size() >= 2 && r.u() * 100 < 30) bar.erase(bar.begin() + r.next() % bar.size());
        for (size_t i = 0; i < bar.size(); ++i) {
            // A hit right after its neighbour is softer, from 70 rather than from 92. This is
            // judged after the drop: with 14 and 15 in the bar and 14 removed, 15 counts as a
            // plain hit and gets the loud range.
            const bool follows = i > 0 && bar[i] == bar[i - 1] + 1;
            r.hit(b * spb + bar[i], follows ? 70 + 14 * r.u() : 92 + 18 * r.u(), bar[i] % 2 != 0);
        }
    }
    return r.sorted();
}

TEST(Wp2Pattern, HeavyAccentHatOnAKnownStream) {
    struct Grid {
        int bars, spb, beat, maxPer;
    };
    // The first two grids allow four hits with beats of 4 and 3 steps. The last has a limit of 2,
    // which reaches the cut count and, for bars already full, the path without a pickup draw.
    const Grid grids[] = {{2, 16, 4, 4}, {4, 12, 3, 4}, {2, 16, 4, 2}};
    for (const Grid& g : grids)
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            Wp2Fixture f;
            f.grid(g.bars, g.spb, g.beat);
            f.rules.wp2.closed_heavy_max_per_bar = g.maxPer;
            Replay want(seed);
            const std::vector<Note> expected = replayHeavy(want, g.bars, g.spb, g.beat, g.maxPer);
            Rhythm out;
            uint64_t state = 0;
            ASSERT_TRUE(f.run(Wp2Fixture::track(Role::ClosedHat, "Hat_Closed_Heavy"), seed, out, state));
            EXPECT_EQ(out.first, "heavy_accent");
            expectNotes(out.second, expected, "heavy_accent seed " + std::to_string(seed));
            // Catches a difference in draws even when the notes happen to agree, and stops at the
            // first seed that shows one.
            ASSERT_EQ(state, want.r.state) << "draw count, seed " << seed;
        }
}

TEST(Wp2Pattern, HeavyHatWithOneHitPerBarHasNoPickup) {
    Wp2Fixture f;
    f.grid(2);
    f.rules.wp2.closed_heavy_max_per_bar = 1;
    f.rules.wp2.closed_heavy_bank = "Hat_Own_Heavy";  // the context's rulebook names the bank
    for (uint64_t seed = 0; seed < 200; ++seed) {
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::ClosedHat, "Hat_Own_Heavy"), seed, out, state));
        // Must end the test on failure, since the next line reads both notes. A single hit is
        // never thinned out, so bar 2 repeats bar 1 exactly 16 steps later.
        ASSERT_EQ(out.second.size(), 2u) << seed;
        EXPECT_EQ(out.second[1].step, out.second[0].step + 16) << seed;
        // count, list, three shuffle draws, no pickup draw, one velocity per bar
        Rng r(seed);
        for (int i = 0; i < 7; ++i) r.next();
        EXPECT_EQ(state, r.state) << seed;
    }
}

// ---------------------------------------------------------------- fast shakers

TEST(Wp2Pattern, FastShakerFigures) {
    struct Case {
        const char* name;
        const char* group;
        int bars, spb, beat;
    };
    const Case cases[] = {
        {"alternating_16", "Shaker_Fast", 2, 16, 4},
        {"alternating_16", "Shaker_Sandy_Soft_Fast", 2, 16, 4},
        {"syncopated_16", "Shaker_Fast", 2, 16, 4},
        {"syncopated_16", "Shaker_Fast", 2, 12, 3},
        {"eighths", "Shaker_Shell_Soft_Fast", 2, 16, 4},
        {"short_fill", "Shaker_Fast", 2, 16, 4},
        {"short_fill", "Shaker_Fast", 1, 12, 6},
        {"mystery", "Shaker_Soft_Fast", 1, 16, 4},
    };
    for (const Case& c : cases)
        for (uint64_t seed = 0; seed < 20; ++seed) {
            Wp2Fixture f;
            f.grid(c.bars, c.spb, c.beat);
            f.rules.wp2.shaker_patterns["fast"] = {{c.name, 1}};
            const std::string what = std::string(c.name) + " " + c.group + " seed " + std::to_string(seed);
            // Group names containing "_Soft_" play at 85% of the velocity. "Shaker_Fast" has no
            // such part and stays at full level.
            const double soft = std::string(c.group).find("_Soft_") != std::string::npos ? 0.85 : 1.0;

            Replay want(seed);
            // The choice takes its draw even though there is just one rhythm to choose from.
            want.u();  // the rhythm's choice
            const std::string name = c.name;
            const int half = c.beat / 2;
            for (int b = 0; b < c.bars; ++b)
                for (int i = 0; i < c.spb; ++i) {
                    const int q = i % c.beat;
                    const bool even = i % 2 == 0;
                    int v = 0;
                    if (name == "alternating_16") {
                        v = static_cast<int>(even ? 78 + 14 * want.u() : 48 + 14 * want.u());
                    } else if (name == "syncopated_16") {
                        // Odd steps drop out in 30% of cases, except one that is the half beat. A
                        // dropped step has used its chance draw but takes no velocity draw, and
                        // even steps take no chance draw at all.
                        if (!even && q != half && want.u() * 100 < 30) continue;
                        const double u = want.u();
                        // The half beat is tested before even and odd, because with a beat of 3 it
                        // is step 1 and then step 4. Both get the accent of 90 to 100.
                        v = static_cast<int>(q == half ? 90 + 10 * u : even ? 64 + 14 * u : 46 + 14 * u);
                    } else if (name == "eighths" || name == "short_fill") {
                        // The fill opens up the odd steps in the last beat of the last bar: 28 to
                        // 31 in two bars of 16, or 6 to 11 in one bar of 12 with a beat of 6.
                        const bool fill = name == "short_fill" && b == c.bars - 1 && i >= c.spb - c.beat;
                        if (!even && !fill) continue;
                        const double u = want.u();
                        // The half beat keeps its accent inside the fill too. In the 16-step
                        // example step 30 uses 82 + 14u, while 28, 29 and 31 use 60 + 20u.
                        v = static_cast<int>(q == half ? 82 + 14 * u : fill ? 60 + 20 * u : 62 + 14 * u);
                    }
                    // The velocity is cut to a whole number before the soft factor and again in
                    // hit(). 81.9 becomes 81, then 68.85, then 68; scaling first would give 69.
                    want.hit(b * c.spb + i, v * soft, !even);
                }
            Rhythm out;
            uint64_t state = 0;
            ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, c.group), seed, out, state)) << what;
            EXPECT_EQ(out.first, "fast_" + name);
            expectNotes(out.second, want.notes, what);
            EXPECT_EQ(state, want.r.state) << what;
            for (const Note& n : out.second) {
                // The loudest alternating hit is 91, and 91 * 0.85 is 77.35, so 77 is the ceiling
                // for a soft shaker.
                if (soft < 1 && name == "alternating_16") {
                    EXPECT_LE(n.vel, 77) << what;
                }
                // An unknown rhythm name still plays each step. Its velocity stays 0 without a
                // draw and is raised to the lowest allowed value, 1.
                if (name == "mystery") {
                    EXPECT_EQ(n.vel, 1) << what;
                }
            }
        }
}

TEST(Wp2Pattern, FastShakerNamesAndFallbacks) {
    Wp2Fixture f;
    f.grid(1);
    Rhythm out;
    uint64_t state = 0;
    // Nothing positive to draw: eighths, and only the velocity draws.
    f.rules.wp2.shaker_patterns["fast"] = {{"alternating_16", 0}, {"syncopated_16", -1}};
    ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Fast"), 3, out, state));
    EXPECT_EQ(out.first, "fast_eighths");
    EXPECT_EQ(stepsOf(out.second), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14}));
    // One draw for each of the eight hits and none for the choice, since no weight is positive.
    Rng r(3);
    for (int i = 0; i < 8; ++i) r.next();
    EXPECT_EQ(state, r.state);

    // Without a "fast" entry the built-in weights choose among the four.
    f.rules.wp2.shaker_patterns.clear();
    std::set<std::string> names;
    // Enough seeds for each of the four names to turn up. Comparing whole sets also shows that no
    // fifth name does.
    for (uint64_t seed = 0; seed < 400; ++seed) {
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Fast"), seed, out, state));
        names.insert(out.first);
    }
    EXPECT_EQ(names, (std::set<std::string>{"fast_alternating_16", "fast_eighths", "fast_short_fill",
                                            "fast_syncopated_16"}));
}

// ---------------------------------------------------------------- open shakers

// What the clean-up promises: room for the tail, also round the loop end.
void expectOpenLimits(const Loop& loop, const std::vector<Note>& notes, int gap, int perBar, const std::string& what) {
    // Bars shorter than 4 steps are counted as 4 steps long, while the loop length below uses the
    // real bar length.
    const int spb = std::max(loop.steps_per_bar, 4);
    const int total = loop.steps_per_bar * loop.bars;
    std::map<int, int> count;
    for (size_t i = 0; i < notes.size(); ++i) {
        ++count[notes[i].step / spb];
        if (i > 0) {
            EXPECT_GE(notes[i].step - notes[i - 1].step, gap) << what;
        }
    }
    if (notes.size() > 1) {
        // The gap from the last note to the first one of the next pass. Notes on 0 and 15 of a
        // 16-step loop are only 1 apart this way round. A single note has no neighbour to keep
        // clear of.
        EXPECT_GE(total + notes.front().step - notes.back().step, gap) << what;
    }
    for (const auto& [bar, n] : count) EXPECT_LE(n, perBar) << what << " bar " << bar;
}

// The rhythm is left to the draw here, so the seeds check the limits rather than exact notes. The
// cases vary gap, hits per bar and tail, and include a 7-step bar that its beat of 2 does not
// divide.
TEST(Wp2Pattern, OpenShakerKeepsRoomForItsTail) {
    struct Case {
        int bars, spb, beat, gap, perBar;
        double tail;
    };
    const Case cases[] = {
        {2, 16, 4, 2, 6, 100}, {2, 16, 4, 2, 6, 900}, {1, 16, 4, 3, 2, 100}, {4, 12, 3, 2, 6, 100},
        {2, 12, 3, 4, 3, 900}, {2, 8, 2, 2, 6, 100},  {1, 7, 2, 2, 1, 100},
    };
    for (const Case& c : cases)
        for (uint64_t seed = 0; seed < 300; ++seed) {
            Wp2Fixture f;
            f.grid(c.bars, c.spb, c.beat);
            f.setTail(c.tail);
            f.rules.wp2.shaker_open_min_gap_steps = c.gap;
            f.rules.wp2.shaker_open_max_per_bar = c.perBar;
            Rhythm out;
            uint64_t state = 0;
            ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), seed, out, state));
            const std::string what = out.first + " seed " + std::to_string(seed) + " grid " + std::to_string(c.spb);
            // rfind from position 0 returns 0 only when the name begins with the prefix.
            EXPECT_EQ(out.first.rfind("open_", 0), 0u) << what;
            expectOpenLimits(f.loop, out.second, c.gap, c.perBar, what);
        }
}

// A seed whose stream, after the rhythm's choice, gives `wanted` as next() % mod.
uint64_t seedFor(uint64_t mod, uint64_t wanted) {
    // Ends at the first seed that fits, so wanted must be smaller than mod or the search never
    // stops.
    for (uint64_t seed = 0;; ++seed) {
        Rng r(seed);
        r.next();
        if (r.next() % mod == wanted) return seed;
    }
}

// A note on each third step from a drawn start, thinned so that the loop end leaves room. A long
// tail doubles the spacing to six steps.
TEST(Wp2Pattern, OpenShakerSpacedThreeStep) {
    struct Case {
        const char* what;
        int bars;
        double tail;
        uint64_t start;
        std::vector<int> steps;
    };
    // 562.5 ms is 4.5 steps of 125 ms. The limit must be exceeded: a tail of exactly that length
    // still gets each third step, and 600 ms gets each sixth.
    const Case cases[] = {
        // 14 stays: 16 + 2 - 14 is more than 2.
        {"short tail, start 2", 1, 100, 2, {2, 5, 8, 11, 14}},
        {"short tail, start 0", 1, 100, 0, {0, 3, 6, 9, 12}},  // 15 dropped round the loop end
        // Longer than 562.5 ms at 120 BPM: every sixth step, 30 dropped.
        {"long tail, start 0", 2, 600, 0, {0, 6, 12, 18, 24}},
        {"tail just at the limit", 2, 562.5, 1, {1, 4, 7, 10, 13, 16, 19, 22, 25, 28}},
    };
    for (const Case& c : cases) {
        Wp2Fixture f;
        f.grid(c.bars);
        f.setTail(c.tail);
        f.rules.wp2.shaker_patterns["open"] = {{"spaced_3step", 1}};
        // The seed is searched for so that the start draw, the second of the stream, gives the
        // case's first step.
        const uint64_t seed = seedFor(3, c.start);
        Replay want(seed);
        want.u();
        want.next();
        // Steps in the middle of a beat, such as 2, 6 and 14, are accented from 82 and the others
        // start at 58. Velocities are drawn for the kept steps only and in ascending order.
        for (int p : c.steps) want.hit(p, p % 4 == 2 ? 82 + 20 * want.u() : 58 + 20 * want.u(), p % 2 != 0);
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), seed, out, state));
        EXPECT_EQ(out.first, "open_spaced_3step");
        expectNotes(out.second, want.sorted(), c.what);
        // The dropped positions took no velocity draw.
        EXPECT_EQ(state, want.r.state) << c.what;
    }
}

TEST(Wp2Pattern, OpenShakerOffbeatsAndPhraseAccent) {
    struct Case {
        const char* name;
        int bars, spb, beat, gap;
    };
    const Case cases[] = {
        {"offbeat4", 2, 16, 4, 2},
        {"offbeat4", 1, 16, 4, 4},  // a gap round the loop end equal to the minimum stays
        {"offbeat2", 2, 16, 4, 2},
        {"offbeat4", 2, 12, 4, 2},  // three off-beats: the last is the third
        {"offbeat2", 1, 16, 2, 2},  // eight off-beats
    };
    for (const Case& c : cases)
        for (uint64_t seed = 0; seed < 50; ++seed) {
            Wp2Fixture f;
            f.grid(c.bars, c.spb, c.beat);
            f.rules.wp2.shaker_patterns["open"] = {{c.name, 1}};
            f.rules.wp2.shaker_open_min_gap_steps = c.gap;
            const bool two = std::string(c.name) == "offbeat2";
            std::vector<int> off;
            // The off-beats of one bar: 2, 6, 10, 14 for 16 steps with a beat of 4, only three for
            // 12 steps, and eight odd steps for a beat of 2.
            for (int p = c.beat / 2; p < c.spb; p += c.beat) off.push_back(p);
            const int n = static_cast<int>(off.size());
            Replay want(seed);
            want.u();
            // offbeat2 plays alternate off-beats, and one draw settles which half for the whole
            // loop. On the 16-step grid with a beat of 4, parity 0 gives 2 and 10, parity 1 gives
            // 6 and 14. offbeat4 takes no such draw.
            const uint64_t parity = two ? want.next() % 2 : 0;
            for (int b = 0; b < c.bars; ++b)
                for (int k = 0; k < n; ++k) {
                    if (two && static_cast<uint64_t>(k % 2) != parity) continue;
                    // The last off-beat of a bar starts at 92 instead of 80, both reaching towards
                    // 105. A draw of 0.5 gives 98 there and 92 elsewhere. The skip above comes
                    // first, so silent off-beats cost no draw.
                    const double lo = k == n - 1 ? 92 : 80;
                    want.hit(b * c.spb + off[k], lo + want.u() * (105 - lo), off[k] % 2 != 0);
                }
            Rhythm out;
            uint64_t state = 0;
            ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), seed, out, state));
            EXPECT_EQ(out.first, std::string("open_") + c.name);
            expectNotes(out.second, want.notes, std::string(c.name) + " seed " + std::to_string(seed));
            EXPECT_EQ(state, want.r.state);
        }

    // The style's own weight set, here the one-hit phrase accent on the last off-beat.
    for (uint64_t seed = 0; seed < 20; ++seed) {
        Wp2Fixture f;
        f.grid(2, 12, 3);
        // Both weight sets exist, each with a different single rhythm, so the name shows that the
        // style's set is used and not "open".
        f.style.wp2.shaker_open_patterns = "afro";
        f.rules.wp2.shaker_patterns["afro"] = {{"phrase_accent", 1}};
        f.rules.wp2.shaker_patterns["open"] = {{"offbeat4", 1}};
        Replay want(seed);
        want.u();
        // The accent sounds once in the two bars, on the last off-beat of the second, which is
        // step 22. The first bar stays silent and takes no draw.
        want.hit(10 + 12, 92 + 14 * want.u(), false);  // off-beats 1, 4, 7, 10
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), seed, out, state));
        EXPECT_EQ(out.first, "open_phrase_accent");
        expectNotes(out.second, want.notes, "phrase_accent");
        EXPECT_EQ(state, want.r.state);
    }
}

TEST(Wp2Pattern, OpenShakerSparseSyncopated) {
    for (uint64_t seed = 0; seed < 200; ++seed) {
        Wp2Fixture f;
        f.grid(2);
        f.rules.wp2.shaker_patterns["open"] = {{"sparse_syncopated", 1}};
        // The second half of each beat in a 16-step bar; beats and the steps right after them are
        // left out.
        const std::vector<int> cand{2, 3, 6, 7, 10, 11, 14, 15};
        Replay want(seed);
        want.u();
        for (int b = 0; b < 2; ++b) {
            // k is 0 to 2, and the loop below runs while size <= k, so a bar aims at one to three
            // hits.
            const uint64_t k = want.next() % 3;
            std::vector<int> chosen;
            // A refused position uses up a try and a draw, so the number of draws varies from bar
            // to bar. The limit of 24 keeps the search finite.
            for (int t = 0; t < 24 && chosen.size() <= k; ++t) {
                const int p = cand[want.next() % cand.size()];
                // Neighbours such as 2 and 3 exclude each other, while 3 and 6 may both play. Only
                // hits of the same bar are compared; across the bar line the closest pair is 15
                // and 18, already 3 apart.
                if (std::none_of(chosen.begin(), chosen.end(), [p](int q) { return std::abs(p - q) < 2; }))
                    chosen.push_back(p);
            }
            // Velocities follow the order in which positions were found, not step order, so
            // sorting has to wait until after these draws.
            for (int p : chosen) want.hit(b * 16 + p, p % 4 == 2 ? 78 + 24 * want.u() : 48 + 20 * want.u(), p % 2 != 0);
        }
        // The clean-up keeps a note only 2 steps after the last kept one.
        std::vector<Note> expected;
        for (const Note& n : want.sorted())
            if (expected.empty() || n.step - expected.back().step >= 2) expected.push_back(n);
        while (expected.size() > 1 && 32 + expected.front().step - expected.back().step < 2) expected.pop_back();
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), seed, out, state));
        EXPECT_EQ(out.first, "open_sparse_syncopated");
        expectNotes(out.second, expected, "sparse seed " + std::to_string(seed));
        EXPECT_EQ(state, want.r.state) << seed;
    }
}

TEST(Wp2Pattern, OpenShakerOfAPartBasedStylePrefersThePartsPatterns) {
    // Builds a two-bar loop whose style has one shaker part with the given bars of step and
    // velocity pairs. The part's id differs from the track's "t", which leaves the role as the
    // link between them.
    auto fixture = [](std::vector<std::vector<std::pair<int, int>>> bars, bool fixed = false) {
        Wp2Fixture f;
        f.grid(2);
        f.style.engine = "patterns";
        Part p;
        p.id = "shk";
        p.role = "shaker";
        p.fixed = fixed;
        p.patterns.push_back(PartPattern{"ob", 1, bars});
        f.style.parts.push_back(p);
        return f;
    };
    // Two bars of off-beats suit an open shaker: the part's pattern plays.
    {
        Wp2Fixture f = fixture({{{2, 90}, {6, 90}, {10, 90}, {14, 90}}, {{2, 90}, {10, 90}}});
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), 11, out, state));
        EXPECT_EQ(out.first, "ob");
        // The second bar of the pattern lands 16 steps later, so 2 and 10 become 18 and 26.
        EXPECT_EQ(stepsOf(out.second), (std::vector<int>{2, 6, 10, 14, 18, 26}));
    }
    // A fixed part found by its role, not its id, does not hold the rhythm;
    // the patterns are screened with the compiled-in limits, not the context's.
    {
        Wp2Fixture f = fixture({{{2, 90}, {6, 90}, {10, 90}, {14, 90}}}, true);
        // The pattern's hits are 4 steps apart, so a screen using this gap of 8 would turn it
        // down. It plays all the same.
        f.rules.wp2.shaker_open_min_gap_steps = 8;
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), 11, out, state));
        EXPECT_EQ(out.first, "ob");
        // A one-bar pattern is repeated to fill the loop: 2 to 14, then 18 to 30.
        EXPECT_EQ(stepsOf(out.second), (std::vector<int>{2, 6, 10, 14, 18, 22, 26, 30}));
    }
    // Eight hits a bar do not: the open-shaker figures take over.
    {
        Wp2Fixture f = fixture({{{0, 90}, {2, 90}, {4, 90}, {6, 90}, {8, 90}, {10, 90}, {12, 90}, {14, 90}}});
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::Shaker, "Shaker_Sandy_Open"), 11, out, state));
        // Only the prefix is checked, because which open figure takes over depends on the draw.
        EXPECT_EQ(out.first.rfind("open_", 0), 0u) << out.first;
    }
}

// ---------------------------------------------------------------- special figures

struct SpecialCase {
    const char* what;
    const char* group;
    int bars, spb, beat;
    double tail;
    // Runs after the grid and tail are set, so it may override them. An empty function means that
    // the fixture is used as it is.
    std::function<void(Wp2Fixture&)> setup;
    const char* name;  // the expected name, or empty to take the replay's
    // Builds the expected notes from the replay stream; returns the name.
    std::function<std::string(Replay&)> replay;
};

// Plays the case for seeds 0 up to seeds - 1, each with a fresh fixture and replay, so no state
// carries over from one seed to the next.
void runSpecial(const SpecialCase& c, uint64_t seeds) {
    for (uint64_t seed = 0; seed < seeds; ++seed) {
        Wp2Fixture f;
        f.grid(c.bars, c.spb, c.beat);
        f.setTail(c.tail);
        if (c.setup) c.setup(f);
        Replay want(seed);
        // Has to run before the comparisons, as it both fills the expected notes and moves the
        // replay stream to its final state.
        const std::string name = c.replay(want);
        Rhythm out;
        uint64_t state = 0;
        const std::string what = std::string(c.what) + " seed " + std::to_string(seed);
        // One role serves all banks, so here it is the group that selects the figure.
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercHigh, c.group), seed, out, state)) << what;
        // A case with a fixed name ignores the replay's return value. An empty name means that the
        // draws decide, and the replay reports which figure it took.
        EXPECT_EQ(out.first, *c.name ? std::string(c.name) : name) << what;
        expectNotes(out.second, want.sorted(), what);
        ASSERT_EQ(state, want.r.state) << "draw count of " << what;
    }
}

// These lists count from 1, as rand1based expects, so 7 stands for step 6. Their order matters
// too, because a draw selects by index.
const std::vector<std::vector<int>> kGlass{{7}, {7, 15}, {3, 11}, {6, 14}, {11, 15}, {4, 12, 15}};
const std::vector<std::vector<int>> kBell{{7}, {15}, {7, 15}, {11}, {3, 11}};

TEST(Wp2Special, FiguresOnAKnownStream) {
    // One draw selects a list, and its steps are then counted from 0.
    auto pick1 = [](Replay& r, const std::vector<std::vector<int>>& lists) {
        return minus1(lists[r.next() % lists.size()]);
    };
    const SpecialCase cases[] = {
        {"phonk bell", "Perc_Cowbell_Phonk", 3, 16, 4, 100, {}, "phonk_bell",
         [](Replay& r) {
             // Three bars play a, b, a: the third bar, index 2, returns to the first figure with
             // new velocities. Each of the 15 hits takes its own draw.
             r.twoBars(3, {0, 3, 6, 10, 12}, {0, 3, 6, 10, 13}, 86, 82);
             return "";
         }},
        {"glass", "Perc_Glass", 2, 16, 4, 100, {}, "glass_answer",
         [&](Replay& r) {
             const std::vector<int> a = pick1(r, kGlass);
             // Half the time the second bar repeats the first and takes no list draw. Otherwise a
             // new list is drawn, which may turn out to be the same one.
             const std::vector<int> b = r.u() * 100 >= 50 ? pick1(r, kGlass) : a;
             r.twoBars(2, a, b, 74, 70);
             return "";
         }},
        {"bell, short tail", "Perc_High_Bell", 2, 16, 4, 100, {}, "bell_accent",
         [&](Replay& r) {
             const std::vector<int> a = pick1(r, kBell);
             // Unlike glass, the bell draws the second bar's list each time, with no chance draw
             // before it.
             const std::vector<int> b = pick1(r, kBell);
             r.twoBars(2, a, b, 76, 72);
             return "";
         }},
        {"bell, tail longer than a beat", "Perc_High_Bell", 2, 16, 4, 501, {}, "bell_accent",
         [&](Replay& r) {
             const std::vector<int> a = pick1(r, kBell);
             const std::vector<int> b = pick1(r, kBell);
             // 501 ms is longer than the 500 ms beat, so each bar keeps just the first hit of its
             // list. The lists are drawn as before; only the dropped hits' velocity draws are
             // missing.
             r.twoBars(2, {a[0]}, {b[0]}, 76, 72);
             return "";
         }},
        {"clave, one bar", "Perc_High_Clave", 1, 16, 4, 100, {}, "",
         [](Replay& r) {
             // With one bar there is no draw for a son or rumba quote, so the first draw already
             // decides between tresillo and motif. The second step list is passed but never
             // played.
             if (r.u() * 100 >= 50) {
                 r.twoBars(1, {0, 6, 12}, {4, 8}, 82, 76);
                 return "tresillo_answer";
             }
             r.twoBars(1, {6, 12}, {4, 14}, 80, 78);
             return "clave_motif";
         }},
        {"clave, two bars", "Perc_High_Clave", 2, 16, 4, 100,
         [](Wp2Fixture& f) {
             f.rules.wp2.decorative_quote_pct = 50;
             f.rules.wp2.structural_son_pct = 50;
         },
         "",
         [](Replay& r) {
             // Three draws in a row: whether to quote, son or rumba, then the direction. A refused
             // quote skips the other two and goes on to the tresillo or motif draw.
             if (r.u() * 100 < 50) {
                 const bool son = r.u() * 100 < 50;
                 std::vector<int> a = son ? std::vector<int>{0, 6, 12} : std::vector<int>{0, 6, 14};
                 std::vector<int> b{4, 8};
                 std::string name = son ? "son" : "rumba";
                 if (r.u() * 100 < 50) {
                     name += "_3_2";
                 } else {
                     name += "_2_3";
                     // The 2-3 form swaps the bars. Rumba then starts with 4 and 8 and has 0, 6,
                     // 14 in the second bar, giving 4, 8, 16, 22, 30 over the loop.
                     std::swap(a, b);
                 }
                 r.twoBars(2, a, b, 84, 84);
                 return name;
             }
             if (r.u() * 100 >= 50) {
                 r.twoBars(2, {0, 6, 12}, {4, 8}, 82, 76);
                 return std::string("tresillo_answer");
             }
             r.twoBars(2, {6, 12}, {4, 14}, 80, 78);
             return std::string("clave_motif");
         }},
        {"son from the rulebook, steps outside the bar skipped without a draw", "Perc_High_Clave", 2, 16, 4, 100,
         [](Wp2Fixture& f) {
             f.rules.wp2.decorative_quote_pct = 100;
             f.rules.wp2.structural_son_pct = 100;
             // 16 and -1 lie outside a 16-step bar, which leaves {0, 12} and {8}.
             f.rules.wp2.son_3_2 = {{0, 16, 12}, {-1, 8}};
         },
         "",
         [](Replay& r) {
             // Both percentages are 100, so the outcome is certain, yet each still takes its draw
             // before the direction is drawn.
             r.u();
             r.u();
             const bool threeTwo = r.u() * 100 < 50;
             r.twoBars(2, threeTwo ? std::vector<int>{0, 12} : std::vector<int>{8},
                       threeTwo ? std::vector<int>{8} : std::vector<int>{0, 12}, 84, 84);
             return threeTwo ? "son_3_2" : "son_2_3";
         }},
        {"clave, ringing", "Perc_High_Clave", 2, 16, 4, 600,
         [](Wp2Fixture& f) { f.rules.wp2.decorative_quote_pct = 0; }, "",
         [](Replay& r) {
             r.u();  // the quote draw, false
             const bool tresillo = r.u() * 100 >= 50;
             if (tresillo)
                 r.twoBars(2, {0, 6, 12}, {4, 8}, 82, 76);
             else
                 r.twoBars(2, {6, 12}, {4, 14}, 80, 78);
             // The cut comes after all velocities are drawn, so the stream moves on as for the
             // full figure. Bar 1 is written first, which leaves 0 and 6 of the tresillo or 6 and
             // 12 of the motif.
             r.notes.resize(2);  // only the first two written remain
             return tresillo ? "tresillo_answer" : "clave_motif";
         }},
        {"disco cowbell", "Perc_Cowbell_Main", 2, 16, 4, 100, [](Wp2Fixture& f) { f.style.wp2.template_ = "disco"; },
         "cowbell_disco",
         [](Replay& r) {
             // The offset is cut towards zero before it is added: a draw of 0.1 gives -3.2 and so
             // -3, and 0.9 gives +3. Odd bars leave out step 6.
             const std::pair<int, int> even[] = {{2, 78}, {6, 55}, {10, 83}, {14, 58}};
             const std::pair<int, int> odd[] = {{2, 78}, {10, 83}, {14, 58}};
             for (auto [p, base] : even) r.hit(p, base + static_cast<int>(8 * r.u() - 4), false);
             for (auto [p, base] : odd) r.hit(16 + p, base + static_cast<int>(8 * r.u() - 4), false);
             return "";
         }},
        {"classic house cowbell", "Perc_Cowbell_Main", 1, 16, 4, 100,
         [](Wp2Fixture& f) { f.style.id = "classic_house"; }, "cowbell_disco",
         [](Replay& r) {
             // The style id alone selects the disco figure here, without a template. One bar uses
             // only the even-bar list.
             const std::pair<int, int> even[] = {{2, 78}, {6, 55}, {10, 83}, {14, 58}};
             for (auto [p, base] : even) r.hit(p, base + static_cast<int>(8 * r.u() - 4), false);
             return "";
         }},
        {"sparse cowbell", "Perc_Cowbell_Main", 2, 16, 4, 100, [](Wp2Fixture& f) { f.style.id = "electro"; },
         "cowbell_sparse",
         [](Replay& r) {
             // These lists already count from 0 and do not go through pick1.
             r.twoBars(2, {3, 9, 14}, {3, 9, 15}, 80, 78);
             return "";
         }},
        {"off-beat cowbell", "Perc_Cowbell_Main", 2, 16, 4, 100, {}, "cowbell_offbeat",
         [&](Replay& r) {
             const std::vector<int> a = pick1(r, {{3, 11}, {7, 15}, {3, 7, 11}, {3, 11, 15}});
             // The second bar repeats the first in 60% of cases. A new choice comes from three
             // lists, without {3, 7, 11}, so the index is taken modulo 3 and not 4.
             const std::vector<int> b = r.u() * 100 < 60 ? a : pick1(r, {{3, 11}, {7, 15}, {3, 11, 15}});
             r.twoBars(2, a, b, 80, 76);
             return "";
         }},
        {"sweet mids, three bars", "Perc_Mids_Sweet", 3, 16, 4, 100, {}, "ear_candy_mid_sweet",
         [](Replay& r) {
             // Works in windows of two bars. With three bars the second window has only one left,
             // so its range is 16 steps instead of 32.
             for (int w = 0; w < 3; w += 2) {
                 const uint64_t hits = r.next() % 3 + 1;
                 const int range = 16 * std::min(3 - w, 2);
                 std::vector<int> chosen;
                 // A try ends in a hit only off the beat and at least 3 steps from the hits
                 // already chosen. Each try costs one draw, and after 30 the window keeps what it
                 // has.
                 for (int t = 0; t < 30 && chosen.size() < hits; ++t) {
                     const int p = static_cast<int>(r.next() % range);
                     auto near = [p](int q) { return std::abs(q - p) <= 2; };
                     if (p % 4 != 0 && std::none_of(chosen.begin(), chosen.end(), near)) chosen.push_back(p);
                 }
                 for (int p : chosen) r.hit(w * 16 + p, 70 + 25 * r.u(), p % 2 != 0);
             }
             return "";
         }},
        {"sweet mids, long tail, 12-step bars", "Perc_Mids_Sweet", 2, 12, 3, 1001, {}, "ear_candy_mid_sweet",
         [](Replay& r) {
             r.next();  // drawn even though a long tail makes it one hit
             // Tries up to 30 positions across both bars and stops at the first one off the beat.
             // With a beat of 3, step 9 is refused and step 10 is taken.
             for (int t = 0; t < 30; ++t) {
                 const int p = static_cast<int>(r.next() % 24);
                 if (p % 3 == 0) continue;
                 r.hit(p, 70 + 25 * r.u(), p % 2 != 0);
                 break;
             }
             return "";
         }},
        {"accent off-beats, 12-step bars", "Perc_Glass", 2, 12, 3, 100, {}, "accent_offbeats",
         [](Replay& r) {
             const int off[] = {1, 4, 7, 10};
             for (int b = 0; b < 2; ++b) {
                 // A set, so a position drawn twice counts once: k + 1 is the most a bar can get.
                 // Velocities are drawn after all picks, in ascending step order and once for each
                 // distinct step.
                 std::set<int> picked;
                 const uint64_t k = r.next() % 3;
                 for (uint64_t i = 0; i <= k; ++i) picked.insert(off[r.next() % 4]);
                 for (int p : picked) r.hit(b * 12 + p, 76 + 22 * r.u(), p % 2 != 0);
             }
             return "";
         }},
        {"accent off-beats, bell", "Perc_High_Bell", 2, 8, 2, 100, {}, "accent_offbeats",
         [](Replay& r) {
             for (int b = 0; b < 2; ++b) {
                 std::set<int> picked;
                 const uint64_t k = r.next() % 2;
                 // Maps the draw to the off-beats 1, 3, 5 and 7 of an 8-step bar. They are all
                 // odd, so swing is always set. The bell takes one or two picks, where the glass
                 // case above takes up to three.
                 for (uint64_t i = 0; i <= k; ++i) picked.insert(static_cast<int>(1 + 2 * (r.next() % 4)));
                 for (int p : picked) r.hit(b * 8 + p, 76 + 22 * r.u(), true);
             }
             return "";
         }},
    };
    for (const SpecialCase& c : cases) runSpecial(c, 200);
}

// The figure has to look at the loop's other tracks and keep off the steps where a kick, low
// percussion or tom already plays.
TEST(Wp2Special, WorldLowPercussionAvoidsTheLowParts) {
    const int cand[] = {3, 6, 7, 10, 11, 14, 15};
    // Steps counted over the whole loop. The first bar has 6, 10 and 14 free and the second only
    // 27 and 31, so three hits cannot fit there and the search runs out of tries.
    const std::set<int> taken{3, 7, 11, 15, 19, 22, 23, 26, 30};
    const SpecialCase c{"world", "Kick_World_African", 2, 16, 4, 100,
                        [&](Wp2Fixture& f) {
                            const Role roles[] = {Role::Kick, Role::PercLow, Role::Tom, Role::Snare};
                            int i = 0;
                            for (int s : {3, 7, 11, 15, 19, 22, 23, 26, 30, 6}) {
                                // The index modulo 3 spreads the notes over kick, low percussion
                                // and tom. The snare is set separately for step 6, which stays
                                // available because taken does not list it.
                                Track t = Wp2Fixture::track(roles[i++ % 3], "x");
                                if (s == 6) t.role = Role::Snare;  // a snare does not block
                                Note n;
                                n.step = s;
                                t.notes.push_back(n);
                                f.loop.tracks.push_back(t);
                            }
                        },
                        "low_world_accents",
                        [&](Replay& r) {
                            for (int b = 0; b < 2; ++b) {
                                const uint64_t k = r.next() % 3;
                                std::set<int> chosen;
                                // A taken step and a repeat both use up a try without adding a
                                // hit, so a bar may end with fewer than k + 1 hits.
                                for (int t = 0; t < 20 && chosen.size() <= k; ++t) {
                                    const int s = b * 16 + cand[r.next() % 7];
                                    if (taken.count(s) == 0) chosen.insert(s);
                                }
                                for (int s : chosen) r.hit(s, 84 + 20 * r.u(), s % 2 != 0);
                            }
                            return "";
                        }};
    runSpecial(c, 300);

    // Every candidate of both bars taken: both bars stay empty after 20 tries each.
    Wp2Fixture f;
    f.grid(2);
    Track kick = Wp2Fixture::track(Role::Kick, "Kick_Main");
    for (int b = 0; b < 2; ++b)
        for (int p : cand) {
            Note n;
            n.step = b * 16 + p;
            kick.notes.push_back(n);
        }
    f.loop.tracks.push_back(kick);
    Rhythm out;
    uint64_t state = 0;
    // An empty figure still has its name, so wp2 answers with no notes.
    ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercLow, "Kick_World_African"), 42, out, state));
    EXPECT_EQ(out.first, "low_world_accents");
    EXPECT_TRUE(out.second.empty());
    Rng r(42);
    // Each bar takes one draw for the number of hits and 20 for the tries, and no velocity draws,
    // as nothing was chosen.
    for (int i = 0; i < 2 * 21; ++i) r.next();
    EXPECT_EQ(state, r.state);
}

TEST(Wp2Special, EdgesOfTheFigures) {
    // Glass only ever answers on these steps of a bar.
    const std::set<int> glassSteps{2, 3, 5, 6, 10, 11, 13, 14};
    // A one-bar clave never quotes son or rumba, even when it always would.
    for (uint64_t seed = 0; seed < 300; ++seed) {
        Wp2Fixture f;
        f.grid(4);
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercMid, "Perc_Glass"), seed, out, state));
        for (const Note& n : out.second) EXPECT_EQ(glassSteps.count(n.step % 16), 1u) << n.step;

        // The same fixture is reused with another grid. The quote setting stays on for the cowbell
        // run below, which does not depend on it.
        f.grid(1);
        f.rules.wp2.decorative_quote_pct = 100;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercHigh, "Perc_High_Clave"), seed, out, state));
        EXPECT_TRUE(out.first == "tresillo_answer" || out.first == "clave_motif") << out.first;

        // A disco cowbell's hit on step 2 lies within 3 of its base 78.
        f.grid(2);
        f.style.wp2.template_ = "disco";
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercMid, "Perc_Cowbell_Main"), seed, out, state));
        for (const Note& n : out.second)
            if (n.step % 16 == 2) {
                EXPECT_TRUE(n.vel >= 75 && n.vel <= 81) << n.vel;
            }
    }

    // A quoted clave with the son figure, 3-2 or 2-3, and a ringing one kept to two notes.
    Wp2Fixture f;
    f.grid(2);
    f.rules.wp2.decorative_quote_pct = 100;
    f.rules.wp2.structural_son_pct = 100;
    std::set<std::vector<int>> figures;
    for (uint64_t seed = 0; seed < 100; ++seed) {
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercHigh, "Perc_High_Clave"), seed, out, state));
        figures.insert(stepsOf(out.second));
        // Only the 3-2 form begins on step 0; the 2-3 form begins on step 4, so the first note
        // tells which name is due.
        EXPECT_EQ(out.first, out.second.front().step == 0 ? "son_3_2" : "son_2_3");
    }
    // In the 2-3 form the three-hit bar comes second, so 0, 6, 12 become 16, 22, 28.
    EXPECT_EQ(figures, (std::set<std::vector<int>>{{0, 6, 12, 20, 24}, {4, 8, 16, 22, 28}}));
    f.setTail(600);
    Rhythm out;
    uint64_t state = 0;
    ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercHigh, "Perc_High_Clave"), 1, out, state));
    EXPECT_EQ(out.second.size(), 2u);

    // A group without a figure: no name, no draws.
    Rng rng(8);
    const Ctx ctx = f.ctx();
    // Called directly rather than through wp2Pattern, to see the empty result itself and the
    // untouched stream.
    const Rhythm none = special(ctx, f.loop, Wp2Fixture::track(Role::PercMid, "Perc_Conga"), rng);
    EXPECT_TRUE(none.first.empty());
    EXPECT_TRUE(none.second.empty());
    EXPECT_EQ(rng.state, 8u);
}

TEST(Wp2Special, HitsPastTheLoopEndMoveToItsLastStep) {
    // Bars of 3 steps are drawn on a 4-step grid: bar 2's off-beats 5 and 7
    // both land on step 5, the last of the loop, and only the first stays.
    Wp2Fixture f;
    f.grid(2, 3, 2);
    for (uint64_t seed = 0; seed < 50; ++seed) {
        Rhythm out;
        uint64_t state = 0;
        ASSERT_TRUE(f.run(Wp2Fixture::track(Role::PercMid, "Perc_Cowbell_Main"), seed, out, state));
        EXPECT_EQ(out.first, "accent_offbeats");
        ASSERT_FALSE(out.second.empty());
        // Each bar gets at least one pick, and both possible picks of bar 2 end on step 5, so this
        // holds for each seed.
        EXPECT_EQ(out.second.back().step, 5);
        for (const Note& n : out.second) EXPECT_LE(n.step, 5);
    }
}

// ---------------------------------------------------------------- helpers

TEST(Wp2PickW, WeightedKeyInMapOrder) {
    // Seeds whose first uniform draw is below or above one half.
    uint64_t low = 0, high = 0;
    while (Rng(low).uniform() >= 0.25) ++low;
    while (Rng(high).uniform() < 0.75) ++high;
    struct Run {
        std::map<std::string, double> weights;
        uint64_t seed;
        const char* key;
        bool draws;
    };
    const Run runs[] = {
        {{{"a", 0}, {"b", -1}}, low, "", false},
        {{}, low, "", false},
        {{{"b", 1}, {"a", 1}}, low, "a", true},  // keys in byte order, not as written
        {{{"b", 1}, {"a", 1}}, high, "b", true},
        {{{"a", 0}, {"b", 5}}, low, "b", true},
        {{{"a", 5}, {"b", 0}}, high, "a", true},
        {{{"a", -2}, {"b", 1}, {"c", 1}}, low, "b", true},  // a negative weight adds nothing
    };
    for (const Run& r : runs) {
        Rng rng(r.seed);
        EXPECT_EQ(pickW(rng, r.weights), r.key);
        // A draw moves the state away from the seed, so comparing the two tells whether one was
        // taken. With no positive weight there must be none.
        EXPECT_EQ(rng.state != r.seed, r.draws) << r.key;
    }
}

// An empty set of lists gives an empty result without a draw. Otherwise one draw selects a list,
// and each step is reduced by one, so {1, 16} becomes {0, 15}.
TEST(Wp2Rand1Based, OneListCountedFromZero) {
    Rng rng(5);
    EXPECT_TRUE(rand1based(rng, {}).empty());
    EXPECT_EQ(rng.state, 5u);
    const std::vector<std::vector<int>> lists{{1, 16}, {3}, {4, 12}};
    for (uint64_t seed = 0; seed < 30; ++seed) {
        Rng a(seed), b(seed);
        EXPECT_EQ(rand1based(a, lists), minus1(lists[b.next() % 3]));
        EXPECT_EQ(a.state, b.state);
    }
}

// The name must match exactly: a shorter name, another case, a trailing underscore and the empty
// string are all refused.
TEST(Wp2SpecialRhythmBank, TheSevenBanks) {
    for (const char* bank : {"Perc_Mids_Sweet", "Perc_Glass", "Perc_High_Bell", "Perc_High_Clave", "Perc_Cowbell_Phonk",
                             "Perc_Cowbell_Main", "Kick_World_African"})
        EXPECT_TRUE(specialRhythmBank(bank)) << bank;
    for (const char* bank : {"Perc_Cowbell", "perc_glass", "Kick_World_Asian", "", "Perc_Glass_"})
        EXPECT_FALSE(specialRhythmBank(bank)) << bank;
}

}  // namespace
}  // namespace tbx
