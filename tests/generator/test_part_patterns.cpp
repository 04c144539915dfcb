/*
 * Checks how a style's written patterns become a part's notes: finding the part for a track,
 * testing a kick for four-on-the-floor, making one candidate, scoring it and choosing among
 * several. The candidate and choice tests rebuild the result by hand from a second generator with
 * the same seed, then compare both the notes and the final generator state. The number and order
 * of draws are therefore part of what is tested, and an added, dropped or moved draw fails even
 * where the notes happen to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "rhythm_test_util.h"
#include "rules/rules.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Part;
using tbx::PartPattern;
using tbx::Rng;
using tbx::Role;
using tbx::Track;
using tbxtest::advanced;
using tbxtest::note;
using tbxtest::rows;
using tbxtest::stepsOf;
using tbxtest::track;

using Bar = std::vector<std::pair<int, int>>;

// A bar is a list of (step, velocity) pairs with steps counted from the start of that bar, so step
// 8 of the second bar in a 16-step grid lands on loop step 24.
PartPattern pattern(const std::string& name, std::vector<Bar> bars, double w = 1) {
    PartPattern p;
    p.name = name;
    p.w = w;
    p.bars = std::move(bars);
    return p;
}

// Leaves fixed and vary at their defaults; tests that depend on them set them afterwards.
Part part(const std::string& id, const std::string& role, std::vector<PartPattern> patterns) {
    Part p;
    p.id = id;
    p.role = role;
    p.patterns = std::move(patterns);
    return p;
}

TEST(PartFor, IdBeforeRoleThenNothing) {
    tbx::Style style;
    style.parts = {part("hat", "closed_hat", {}), part("perc1", "perc_high", {}), part("shaker", "perc_high", {})};
    struct Case {
        Track t;
        int expected;  // index into style.parts, -1 none
    };
    const Case cases[] = {
        {track("shaker", Role::Kick), 2},      // the id wins over a role that differs
        {track("perc7", Role::PercHigh), 1},   // the first part of the role
        {track("x", Role::ClosedHat), 0},
        {track("x", Role::Kick), -1},
    };
    for (const Case& c : cases) {
        const Part* p = tbx::partFor(style, c.t);
        // Compares addresses, so partFor must return a pointer into style.parts and not to a copy.
        // This also tells apart the two parts that share the role perc_high.
        EXPECT_EQ(p, c.expected < 0 ? nullptr : &style.parts[static_cast<size_t>(c.expected)]) << c.t.id;
    }
    EXPECT_EQ(tbx::partFor(tbx::Style{}, track("kick", Role::Kick)), nullptr);
}

TEST(PartFourFloor, EveryBarOfEveryPatternHitsEveryBeat) {
    struct Case {
        std::vector<PartPattern> patterns;
        int steps, beat;
        bool expected;
    };
    const Bar four{{0, 100}, {4, 100}, {8, 100}, {12, 100}};
    const Bar three{{0, 100}, {4, 100}, {12, 100}};
    // A part without patterns fails, while a grid of 0 steps passes because there is no beat to
    // miss. Hits between the beats do no harm, but a single bar without one of its beats fails the
    // whole part, as bar three does by lacking step 8.
    const Case cases[] = {
        {{}, 16, 4, false},
        {{pattern("a", {four})}, 16, 4, true},
        {{pattern("a", {four, {{0, 90}, {2, 90}, {4, 90}, {8, 90}, {12, 90}}})}, 16, 4, true},
        {{pattern("a", {four}), pattern("b", {four, three})}, 16, 4, false},
        {{pattern("a", {four, {}})}, 16, 4, false},        // an empty bar fails
        {{pattern("a", {{{0, 90}, {6, 90}}})}, 12, 6, true},
        {{pattern("a", {four})}, 16, 0, false},            // beat below 1 counts as every step
        {{pattern("a", {{{0, 90}}})}, 0, 4, true},         // no beat steps in an empty bar grid
    };
    for (const Case& c : cases) {
        tbx::Style style;
        style.steps_per_bar = c.steps;
        style.beat_steps = c.beat;
        EXPECT_EQ(tbx::partFourFloor(style, part("kick", "kick", c.patterns)), c.expected)
            << c.patterns.size() << " " << c.steps << " " << c.beat;
    }
}

Loop loopOf(int bars, int steps = 16, int beat = 4) {
    Loop loop;
    loop.genre = "test_patterns";
    loop.bars = bars;
    loop.steps_per_bar = steps;
    loop.beat_steps = beat;
    loop.bpm = 120;
    return loop;
}

TEST(Candidate, VariesOnlyTheLastBarOfARepeatedOneBarPattern) {
    const Bar a{{0, 100}, {3, 90}};
    const Bar b{{8, 80}};
    struct Case {
        std::vector<PartPattern> patterns;
        bool fixed;
        double vary;
        int bars;
        // Written as pattern choice + variation gate + one velocity per note. For example 1 + 1 +
        // 4 is a weighted pick, a gate that says no, and two hits in each of two bars.
        int draws;
        std::vector<int> steps;  // when the bars are not varied
    };
    const Case cases[] = {
        // Two-bar pattern: no variation draw, even at vary 100.
        {{pattern("ab", {a, b})}, false, 100, 2, 1 + 3, {0, 3, 24}},
        // One-bar pattern at vary 0: the gate draw alone.
        {{pattern("a", {a})}, false, 0, 2, 1 + 1 + 4, {0, 3, 16, 19}},
        // Fixed: no gate draw.
        {{pattern("a", {a})}, true, 100, 2, 1 + 4, {0, 3, 16, 19}},
        // A one-bar loop has no last bar to vary.
        {{pattern("a", {a})}, false, 100, 1, 1 + 2, {0, 3}},
        // No positive weight: pattern 0 without a draw.
        {{pattern("a", {a}, 0), pattern("b", {b}, -1)}, true, 0, 2, 4, {0, 3, 16, 19}},
        // Two-bar pattern in a four-bar loop alternates.
        {{pattern("ab", {a, b})}, false, 100, 4, 1 + 6, {0, 3, 24, 32, 35, 56}},
    };
    for (const Case& c : cases) {
        Part p = part("perc1", "perc_mid", c.patterns);
        p.fixed = c.fixed;
        p.vary = c.vary;
        Rng r(11);
        const auto [name, notes] = tbx::candidate(p, loopOf(c.bars), r);
        EXPECT_EQ(name, c.patterns[0].name);
        EXPECT_EQ(stepsOf(notes), c.steps);
        // Equal states prove that exactly this many draws were used, so a gate that is drawn but
        // has no effect is still noticed.
        EXPECT_EQ(r.state, advanced(Rng(11), c.draws).state) << c.patterns[0].name << " " << c.bars;
        if (c.fixed) {
            // A fixed part's velocities stay within 2 of the written ones: 100 on the first step
            // of a bar and 90 on step 3.
            for (const Note& n : notes) EXPECT_LE(std::abs(n.vel - (n.step % 16 == 0 ? 100 : 90)), 2);
        }
    }
}

TEST(Candidate, AOneBarPatternInAFourBarLoopVariesOnlyBarFour) {
    Part p = part("perc1", "perc_mid", {pattern("a", {{{0, 100}, {3, 90}, {6, 80}, {10, 70}}})});
    p.vary = 100;
    const Loop loop = loopOf(4);
    int varied = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        Rng r(seed);
        const auto [name, notes] = tbx::candidate(p, loop, r);
        std::vector<int> first, last;
        for (const Note& n : notes) (n.step < 48 ? first : last).push_back(n.step);
        // Bars one to three cover steps 0 to 47 and must repeat the pattern exactly.
        EXPECT_EQ(first, (std::vector<int>{0, 3, 6, 10, 16, 19, 22, 26, 32, 35, 38, 42}));
        if (last != std::vector<int>{48, 51, 54, 58}) ++varied;
    }
    // Only some change is required over the 30 seeds, because a chosen variation can leave the bar
    // as it was, for instance when the shifted hit would land on a beat.
    EXPECT_GT(varied, 0);
}

// The candidate worked through from the description, for a single one-bar pattern.
std::vector<Note> workedCandidate(const Part& p, const Loop& loop, Rng& c) {
    // The pick costs a draw even with a single pattern, so it has to be taken here to keep both
    // streams in step.
    c.weighted({p.patterns[0].w});
    std::vector<Bar> bars(static_cast<size_t>(loop.bars), p.patterns[0].bars[0]);
    const int S = loop.steps_per_bar, B = loop.beat_steps;
    if (c.uniform() * 100 < p.vary) {
        Bar& L = bars.back();
        const auto has = [&](int s) { return std::any_of(L.begin(), L.end(), [s](const auto& h) { return h.first == s; }); };
        // Indices of the hits that are not on a beat. Removing and shifting choose only from
        // these, so the hits on the beats survive every variation.
        std::vector<size_t> off;
        for (size_t i = 0; i < L.size(); ++i)
            if (L[i].first % B != 0) off.push_back(i);
        const double v = c.uniform();
        // Adds a quiet hit of velocity 40 to 57. Each of up to six tries costs one draw, and a try
        // that meets a beat or a taken step is lost; the velocity is drawn only once a free step
        // is found.
        if (v < 0.45) {
            for (int t = 0; t < 6; ++t) {
                const int s = static_cast<int>(c.next() % static_cast<uint64_t>(S));
                if (s % B == 0 || has(s)) continue;
                L.emplace_back(s, static_cast<int>(c.next() % 18) + 40);
                break;
            }
        } else if (v < 0.75) {
            // Needs two off-beat hits, so at least one is left after the removal. With fewer, no
            // index is drawn.
            if (off.size() >= 2) L.erase(L.begin() + static_cast<long>(off[c.next() % off.size()]));
        } else if (!off.empty()) {
            const size_t k = off[c.next() % off.size()];
            // The hit is drawn first and the direction second, and both draws are spent even if
            // the move is refused. With beats every 4 steps, a hit on step 3 can go to 2 but not
            // to 4.
            const int s = L[k].first + (c.uniform() * 100 < 50 ? 1 : -1);
            if (s >= 0 && s < S && s % B != 0 && !has(s)) L[k].first = s;
        }
        // Sorting comes before the velocities are drawn and so decides which hit gets which draw.
        // For a bar written as 15, 0 the untouched first bar draws for step 15 first, while the
        // last bar draws for step 0 first.
        std::sort(L.begin(), L.end());
    }
    std::vector<Note> notes;
    for (size_t b = 0; b < bars.size(); ++b)
        for (const auto& [s, v] : bars[b])
            notes.push_back(note(s + static_cast<int>(b) * S, tbx::vel(v, c, 5), p.swing && s % 2 == 1));
    tbx::sortDedup(notes);
    return notes;
}

TEST(Candidate, BarVariationFollowsTheWorkedDrawOrder) {
    struct Case {
        Bar bar;
        int steps, beat;
    };
    // In the 6-step bar 0 and 3 are beats and 1, 2, 4 and 5 are taken, so an add uses up all six
    // tries and a shift is always refused; only a removal changes it. In the last bar the lone
    // off-beat hit cannot be removed, and step 15 can move to 14 but not past the end.
    const Case cases[] = {
        {{{0, 100}, {3, 90}, {6, 80}, {10, 70}}, 16, 4},
        {{{0, 100}, {1, 90}, {2, 80}, {4, 70}, {5, 70}}, 6, 3},  // few free steps: adds often fail
        {{{15, 100}, {0, 90}}, 16, 4},                            // one off-beat hit; edge of the bar
    };
    for (const Case& k : cases) {
        Part p = part("perc1", "perc_mid", {pattern("a", {k.bar})});
        p.vary = 100;
        const Loop loop = loopOf(2, k.steps, k.beat);
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            Rng r(seed);
            Rng c(seed);
            const auto [name, notes] = tbx::candidate(p, loop, r);
            EXPECT_EQ(rows(notes), rows(workedCandidate(p, loop, c))) << "seed " << seed;
            EXPECT_EQ(r.state, c.state);
        }
    }
}

TEST(PatternPart, ScoresSixCandidatesAndDrawsARank) {
    Part p = part("perc1", "perc_mid",
                  {pattern("a", {{{2, 90}, {6, 90}}}), pattern("b", {{{4, 100}, {12, 100}}}, 2),
                   pattern("c", {{{3, 80}}, {{11, 80}}})});
    Loop loop = loopOf(2);
    Track kick = track("kick", Role::Kick);
    for (int s = 0; s < 32; s += 4) kick.notes.push_back(note(s, 120));
    loop.tracks = {kick};
    tbx::Catalog catalog;
    tbx::Ctx ctx;
    ctx.catalog = &catalog;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Rng r(seed);
        Rng c(seed);
        const tbx::Rhythm got = tbx::patternPart(ctx, loop, p, r);

        // Carries just an id and a role, so no group, rhythm name or sample plays a part in the
        // expected score.
        Track scoring;
        scoring.id = "perc1";
        scoring.role = Role::PercMid;
        struct Cand {
            double score;
            tbx::Rhythm rhythm;
        };
        std::vector<Cand> cands;
        for (int k = 0; k < 6; ++k) {
            tbx::Rhythm cand = tbx::candidate(p, loop, c);
            // The step length is a quarter of a beat: 60000 / 120 * 0.25 = 125 ms.
            const double s = tbx::scorePart(ctx, loop, scoring, cand.second, 60000.0 / 120 * 0.25);
            // The small random bonus is drawn right after its own candidate, not after all six,
            // and can reorder candidates whose scores lie less than 0.05 apart.
            cands.push_back({s + c.uniform() * 0.05, cand});
        }
        std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
        const double x = c.uniform() * 6;
        // Ranks one to three are drawn with weights 3, 2 and 1. A draw of 0.7 gives x = 4.2, and
        // 4.2 - 3 = 1.2 is below 2, so the second best wins.
        const size_t rank = x < 3 ? 0 : (x - 3 < 2 ? 1 : 2);
        EXPECT_EQ(got.first, cands[rank].rhythm.first);
        EXPECT_EQ(rows(got.second), rows(cands[rank].rhythm.second));
        EXPECT_EQ(r.state, c.state);
    }
}

// With one candidate there is nothing to compare, so neither a score bonus nor a rank is drawn and
// the stream ends where a single call of candidate leaves it.
TEST(PatternPart, FixedOrSinglePatternIsOneCandidate) {
    Part fixedPart = part("perc1", "perc_mid", {pattern("a", {{{2, 90}}}), pattern("b", {{{4, 90}}})});
    fixedPart.fixed = true;
    const Part single = part("perc1", "perc_mid", {pattern("a", {{{2, 90}, {9, 70}}})});
    tbx::Ctx ctx;
    for (const Part& p : {fixedPart, single}) {
        Rng r(5);
        Rng c(5);
        const tbx::Rhythm got = tbx::patternPart(ctx, loopOf(2), p, r);
        const tbx::Rhythm expected = tbx::candidate(p, loopOf(2), c);
        EXPECT_EQ(got.first, expected.first);
        EXPECT_EQ(rows(got.second), rows(expected.second));
        EXPECT_EQ(r.state, c.state);
    }
}

// A part whose pattern list came out empty (a filtered copy) plays nothing and
// leaves the stream alone.
TEST(PatternPart, APartWithoutPatternsPlaysNothingWithoutADraw) {
    Part empty = part("perc1", "perc_mid", {});
    tbx::Ctx ctx;
    for (bool fixed : {false, true}) {
        empty.fixed = fixed;
        Rng r2(9);
        const auto [name, notes] = tbx::patternPart(ctx, loopOf(2), empty, r2);
        EXPECT_EQ(name, "none");
        EXPECT_TRUE(notes.empty());
        // Rng(9) starts with 9 as its state, so finding 9 again means that nothing was drawn.
        EXPECT_EQ(r2.state, 9u);
        Rng r3(9);
        EXPECT_TRUE(tbx::candidate(empty, loopOf(2), r3).second.empty());
        EXPECT_EQ(r3.state, 9u);
    }

    // Through the rhythm maker of a pattern-based style.
    tbx::Rules rules;
    tbx::Style style;
    style.engine = "patterns";
    // The copy is still fixed from the last pass of the loop above. It is found for the track
    // below by its id.
    style.parts = {empty};
    tbx::Catalog catalog;
    tbx::Ctx ctx2;
    ctx2.rules = &rules;
    ctx2.style = &style;
    ctx2.catalog = &catalog;
    Rng r(9);
    const auto [name, notes] = tbx::makePattern(ctx2, loopOf(2), track("perc1", Role::PercMid), r);
    EXPECT_EQ(name, "none");
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(r.state, 9u);
}

std::vector<Note> at(std::initializer_list<int> steps) {
    std::vector<Note> out;
    for (int s : steps) out.push_back(note(s, 100));
    return out;
}

// Each expected value is crowd * 0.25 + fit * 0.4 + density * 0.2 + tail * 0.15. The fits agree
// with 0.2 * off-beat share + 0.3 * free share + 0.5 * (1 - clash share): in "other band" that is
// 0.1 + 0.15 + 0.5 = 0.75, and in "clash" 0.1 + 0.15 + 0.25 = 0.5.
TEST(ScorePart, TermsOnSmallLoops) {
    tbx::Catalog catalog;
    tbx::Sample shortTail, longTail;
    shortTail.id = "short";
    shortTail.tailMs = 250;
    longTail.id = "long";
    longTail.tailMs = 1000;
    catalog.setSamples({shortTail, longTail});
    tbx::Ctx ctx;
    ctx.catalog = &catalog;

    Track kick8 = track("kick", Role::Kick);
    kick8.notes = at({0, 4, 8, 12, 16, 20, 24, 28});
    Track hat = track("hat", Role::ClosedHat);
    hat.notes = at({4, 20});
    Track twin = track("perc2", Role::PercHigh);
    twin.notes = at({2, 6, 18, 22, 40});  // 40 lies outside two bars
    Track self = track("perc1", Role::PercLow);
    self.notes = at({2, 6, 18, 22});  // the track's own part is never compared
    Track snareAll = track("snare", Role::Snare);
    snareAll.notes = at({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
    Track snareEvery = track("snare", Role::Snare);
    // 32 snare hits and 4 claps are 18 over the cap of 18, which already brings the crowd term to
    // 0. The rim added in "over full" must not push it below.
    for (int s = 0; s < 32; ++s) snareEvery.notes.push_back(note(s, 90));
    Track rim = track("rim", Role::Rim);
    rim.notes = at({1, 3, 5, 7, 9, 11, 13, 15});

    const auto withGroup = [](Track t, const std::string& group, const std::string& rhythm, const std::string& sample) {
        t.group = group;
        t.rhythm = rhythm;
        t.sample = sample;
        return t;
    };
    struct Case {
        const char* what;
        std::vector<Track> others;
        Track t;
        std::vector<Note> notes;
        double expected;
    };
    const Track kick = track("kick2", Role::Kick);
    const Track low = track("perc1", Role::PercLow);
    const Track high = track("perc1", Role::PercHigh);
    const Track clap = track("clap", Role::Clap);
    // A tail that does not fit scores the share that does, 150 / 250 = 0.6, but no less than 0.2:
    // 150 / 1000 would be 0.15, yet the expected 0.03 is 0.2 * 0.15. A hit count outside the
    // part's range lowers density instead, to 0.4 below it (0.08) and to 0.2 for the third ear
    // candy hit (0.04).
    const Case cases[] = {
        {"no notes", {kick8}, low, {}, 0.0},
        // fit 0.3 + 0.5, crowd 0.25, density 1, tail 0.15
        {"alone", {self}, withGroup(low, "", "", ""), at({0, 4, 8, 12}), 0.25 + 0.8 * 0.4 + 0.2 + 0.15},
        // off 2/4, free 2/4, clash 2/4 in the low band
        {"clash", {kick8}, low, at({2, 4, 18, 20}), 0.25 + 0.5 * 0.4 + 0.2 + 0.15},
        // the hat is another band: taken steps, but no clash
        {"other band", {hat}, low, at({2, 4, 18, 20}), 0.25 + 0.75 * 0.4 + 0.2 + 0.15},
        // same in-range steps as another part: a fifth of the fit
        {"duplicate", {twin, self}, low, at({2, 6, 18, 22}), 0.25 + 0.7 * 0.2 * 0.4 + 0.2 + 0.15},
        // 16 + 4 - 18 = 2 hits over the mid band's cap
        {"crowded", {snareAll}, clap, at({4, 12, 20, 28}), (1 - 2.0 / 18) * 0.25 + 0.0 + 0.2 + 0.15},
        {"over full", {snareEvery, rim}, clap, at({4, 12, 20, 28}), 0.0 + 0.0 + 0.2 + 0.15},
        {"ear candy", {}, withGroup(high, "Perc_Bell", "bell:ear_candy", ""), at({10, 26}), 0.25 + 0.4 + 0.2 + 0.15},
        {"ear candy, 3", {}, withGroup(high, "Perc_Bell", "bell:ear_candy", ""), at({10, 14, 26}), 0.25 + 0.4 + 0.04 + 0.15},
        {"sweet group", {}, withGroup(high, "Perc_Mids_Sweet", "bell", ""), at({10, 26}), 0.25 + 0.4 + 0.2 + 0.15},
        {"below range", {}, withGroup(high, "Perc_Bell", "bell", ""), at({10, 26}), 0.25 + 0.4 + 0.08 + 0.15},
        // stepMs 100: gap 1 leaves 150 ms for a 250 ms tail
        {"tail cut", {}, withGroup(kick, "", "", "short"), at({0, 1}), 0.25 + 0.9 * 0.4 + 0.2 + 0.6 * 0.15},
        {"tail fits", {}, withGroup(kick, "", "", "short"), at({0, 2}), 0.25 + 0.9 * 0.4 + 0.2 + 0.15},
        {"tail far too long", {}, withGroup(kick, "", "", "long"), at({0, 1}), 0.25 + 0.9 * 0.4 + 0.2 + 0.03},
        // one hit in two bars is below the kick's range; the gap is the whole loop
        {"one hit", {}, withGroup(kick, "", "", "long"), at({3}), 0.25 + 1.0 * 0.4 + 0.08 + 0.15},
        {"unknown sound", {}, withGroup(kick, "", "", "nope"), at({0, 1}), 0.25 + 0.9 * 0.4 + 0.2 + 0.15},
        {"repeated step: gap 1", {}, withGroup(kick, "", "", "short"), at({5, 5}), 0.25 + 1.0 * 0.4 + 0.2 + 0.6 * 0.15},
    };
    for (const Case& c : cases) {
        Loop loop = loopOf(2);
        loop.tracks = c.others;
        // The step length is passed in as 100 ms and does not follow from the loop's tempo, which
        // would give 125. The tolerance only absorbs rounding in the sums.
        EXPECT_NEAR(tbx::scorePart(ctx, loop, c.t, c.notes, 100.0), c.expected, 1e-12) << c.what;
    }
}

}  // namespace
