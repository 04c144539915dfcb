/*
 * Checks the three passes that work on crash hits: one places accents, one marks crashes that were
 * not there before, and one thins marked crashes to a budget. They communicate through two fields,
 * the part's phrase code and the mark on each note, where 1 is an accent and 2 a crash the budget
 * may remove. Each test builds a loop by hand, runs one pass on it in place and compares the notes
 * left over. The passes are tried separately, so the marks a pass expects are set by the test
 * itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_fixture.h"
#include "packages/crash.h"
#include "packages/snare_roll.h"
#include "rules/rules.h"

namespace {

using tbx::Note;
using tbx::Role;

// A crash hit with its mark.
struct Crash {
    int step;
    int mark = 0;
    int vel = 100;
};

// A phrase of -1 stands for a crash part without a code. Hits are stored in the order given, which
// lets cases start from unsorted notes.
tbx::Track crashPart(const std::string& id, int phrase, const std::vector<Crash>& hits) {
    tbx::Track t = pkgtest::track(id, Role::Crash);
    t.phrase = phrase;
    for (const Crash& c : hits) {
        Note n = pkgtest::note(c.step, c.vel);
        n.mark = static_cast<uint8_t>(c.mark);
        t.notes.push_back(n);
    }
    return t;
}

// Gives step and mark only, in the same form as the overload for expected hits, so both sides
// compare as text: step 32 with mark 1 becomes "32/m1 ". Velocity and the other fields need checks
// of their own.
std::string show(const std::vector<Note>& notes) {
    std::string s;
    for (const Note& n : notes) s += std::to_string(n.step) + "/m" + std::to_string(n.mark) + " ";
    return s;
}

std::string show(const std::vector<Crash>& hits) {
    std::string s;
    for (const Crash& c : hits) s += std::to_string(c.step) + "/m" + std::to_string(c.mark) + " ";
    return s;
}

tbx::Loop loopOfBars(int bars, int spb, std::vector<tbx::Track> tracks) {
    // Rules version 5 lies below the p27 data, so accents in these loops get the plain velocity of
    // 112. The bar count and grid from the fixture are replaced below.
    tbx::Loop l = pkgtest::loopOf(5, 1, std::move(tracks));
    l.bars = bars;
    l.steps_per_bar = spb;
    return l;
}

TEST(CrashAccents, PhraseCodeDecidesTheAccentSteps) {
    struct Case {
        const char* what;
        int bars, spb, code;
        std::vector<Crash> before;
        std::vector<Crash> after;
    };
    // Bit 1 asks for a crash at the start of each four-bar phrase, bit 2 for one halfway through
    // it, bit 4 for one in a loop shorter than four bars, and bits 2 and 4 work only together with
    // bit 8. With all but bit 4 set, eight bars of 16 steps give 0, 32, 64 and 96. Six bars stop
    // after 32, because the phrase starting at 64 is not complete.
    const Case cases[] = {
        {"two bars: the two-bar crash needs the whitelist bit", 2, 16, 4 | 8, {}, {{0, 1}}},
        {"two bars: the two-bar bit alone places nothing", 2, 16, 4, {}, {}},
        {"two bars: the four-bar bit places nothing", 2, 16, 1 | 8, {}, {}},
        {"one bar: never", 1, 16, 15, {}, {}},
        {"three bars count as a short loop", 3, 16, 4 | 8, {}, {{0, 1}}},
        {"four bars: the phrase start", 4, 16, 1, {}, {{0, 1}}},
        {"four bars: the second crash needs the whitelist bit", 4, 16, 1 | 2, {}, {{0, 1}}},
        {"four bars: both", 4, 16, 1 | 2 | 8, {}, {{0, 1}, {32, 1}}},
        {"four bars: the second crash alone", 4, 16, 2 | 8, {}, {{32, 1}}},
        {"four bars: the two-bar bit is for short loops", 4, 16, 4 | 8, {}, {}},
        {"a grid of 12", 4, 12, 1 | 2 | 8, {}, {{0, 1}, {24, 1}}},
        {"eight bars: every phrase", 8, 16, 1 | 2 | 8, {}, {{0, 1}, {32, 1}, {64, 1}, {96, 1}}},
        {"six bars: only the complete phrase", 6, 16, 1 | 2 | 8, {}, {{0, 1}, {32, 1}}},
        {"an accent step already played keeps its hit", 4, 16, 1 | 2 | 8, {{0, 0, 90}}, {{0, 0, 90}, {32, 1}}},
        {"accents join the hits in step order", 4, 16, 1 | 2 | 8, {{40}, {8}}, {{0, 1}, {8}, {32, 1}, {40}}},
        {"nothing added, still sorted", 2, 16, 1, {{20}, {4}}, {{4}, {20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Loop loop = loopOfBars(c.bars, c.spb, {crashPart("crash", c.code, c.before)});
        tbx::wp3PlaceAccents(loop);
        const std::vector<Note>& notes = loop.tracks[0].notes;
        EXPECT_EQ(show(notes), show(c.after));
        // The comparison above does not end the test when it fails, so the index is held within
        // both lists.
        for (size_t i = 0; i < notes.size() && i < c.after.size(); ++i) {
            EXPECT_EQ(notes[i].vel, c.after[i].mark == 1 ? 112 : c.after[i].vel);
            // Only placed accents must be neutral, with no swing, nudge, ratchet or pitch change.
            // Hits that were there before keep their own values.
            if (notes[i].mark != 1) continue;
            EXPECT_FALSE(notes[i].swing);
            EXPECT_EQ(notes[i].nudge_ms, 0.0f);
            EXPECT_EQ(notes[i].prob, 100);
            EXPECT_EQ(notes[i].ratchet, 1);
            EXPECT_EQ(notes[i].pitch, 0);
        }
    }
}

TEST(CrashAccents, OnlyTheFirstCodedCrashGetsAccents) {
    tbx::Track uncoded = crashPart("c0", -1, {});
    tbx::Track first = crashPart("c1", 1, {});
    // This code would also ask for step 32, so a pass that read it, or merged the codes, would
    // show more than the single accent expected on the first coded part.
    tbx::Track second = crashPart("c2", 1 | 2 | 8, {});
    tbx::Track hat = pkgtest::track("hat", Role::ClosedHat);
    // Gives the hat a code as well, to show that the role is checked and not just the phrase
    // field.
    hat.phrase = 1;
    tbx::Loop loop = loopOfBars(4, 16, {hat, uncoded, first, second});
    tbx::wp3PlaceAccents(loop);
    EXPECT_TRUE(loop.tracks[0].notes.empty());
    EXPECT_TRUE(loop.tracks[1].notes.empty());
    EXPECT_EQ(show(loop.tracks[2].notes), "0/m1 ");
    EXPECT_TRUE(loop.tracks[3].notes.empty());
}

TEST(CrashAccents, AccentVelocityComesFromTheStyleAtItsStep) {
    // A style of the compiled-in rulebook with p27 data, at rules version 8.
    const tbx::Rules& rules = tbx::Rules::embedded();
    // Uses the nested rulebook when there is one and the outer one otherwise.
    const tbx::Rules& r3 = rules.library3_rules ? *rules.library3_rules : rules;
    std::string genre;
    // Takes the first style whose accent range has some width; with equal ends, every step would
    // get the same velocity and the comparison would prove little.
    for (const auto& [id, s] : r3.styles)
        if (s.p27.present && s.p27.accent_min < s.p27.accent_max) {
            genre = id;
            break;
        }
    if (genre.empty()) GTEST_SKIP() << "no style with an accent range";
    tbx::Loop loop = loopOfBars(8, 16, {crashPart("crash", 1 | 2 | 8, {})});
    loop.genre = genre;
    loop.rules_version = 8;
    tbx::wp3PlaceAccents(loop);
    // Eight bars with this code hold four accents. Without the count, an empty list would pass the
    // loop below unnoticed.
    ASSERT_EQ(loop.tracks[0].notes.size(), 4u);
    for (const Note& n : loop.tracks[0].notes) EXPECT_EQ(n.vel, tbx::p27AccentVel(loop, n.step)) << n.step;
}

TEST(CrashAccents, NewCrashesAreThoseNotThereBefore) {
    // Steps 16 and 48 were there before and stay at 0, step 0 is new and gets mark 2, and the
    // accent on 32 keeps its mark 1. The nudged second hit on 16 counts as new because a match
    // needs more than the same step.
    tbx::Track crash = crashPart("crash", 1, {{0}, {16}, {16}, {32, 1}, {48}});
    crash.notes[2].nudge_ms = 4.0f;  // same step as before, other nudge
    tbx::Track snare = pkgtest::track("snare", Role::Snare, {4, 12});
    tbx::Track late = crashPart("late", -1, {{8}});
    tbx::Loop loop = loopOfBars(4, 16, {crash, snare, late});

    // Lists are matched to parts by position, and there are only two for three parts, so the last
    // part has nothing to be compared with.
    std::vector<std::vector<Note>> before(2);
    before[0] = crashPart("x", 1, {{48}, {16}, {32}}).notes;  // any order
    // With an empty list, both snare hits look new, so only the part's role keeps them unmarked.
    before[1] = {};
    tbx::wp3MarkNewCrash(before, loop, 2);
    EXPECT_EQ(show(loop.tracks[0].notes), "0/m2 16/m0 16/m2 32/m1 48/m0 ");
    for (const Note& n : loop.tracks[1].notes) EXPECT_EQ(n.mark, 0) << "only crash parts are marked";
    EXPECT_EQ(show(loop.tracks[2].notes), "8/m0 ") << "a part without a list before is not marked";
}

TEST(CrashAccents, BudgetThinsFillCrashes) {
    struct Case {
        const char* what;
        int bars;
        int code;  // of the crash part
        std::vector<Crash> hits;
        std::vector<Crash> kept;
    };
    // The budget is counted per window of four bars: one crash, or two when bit 8 is set. Hits
    // with mark 0 or 1 are never removed but use it up. In the step order case the plain hit on 8
    // takes one place and the fill crash on 0 the other, so 32 goes. With five bars the loop ends
    // at step 80, and hits at 80 and -16 lie outside it and stay.
    const Case cases[] = {
        {"four bars: one fill crash on bar 1 of the window", 4, 1,
         {{0, 2}, {16, 2}, {32, 2}, {4, 2}},
         {{0, 2}}},
        {"four bars, whitelist: bars 1 and 3", 4, 1 | 8,
         {{0, 2}, {0, 2}, {32, 2}, {48, 2}, {34, 2}},
         {{0, 2}, {32, 2}}},
        {"a pattern crash spends the budget", 4, 1,
         {{8, 0}, {0, 2}},
         {{8, 0}}},
        {"a fill crash on an accent's step goes, the accent counts", 4, 1 | 8,
         {{0, 1}, {0, 2}, {32, 2}},
         {{0, 1}, {32, 2}}},
        {"fill crashes are taken in step order", 4, 1 | 8,
         {{8, 0}, {32, 2}, {0, 2}},
         {{8, 0}, {0, 2}}},
        {"one bar: every fill crash goes", 1, 1 | 8,
         {{0, 0}, {0, 2}, {8, 2}},
         {{0, 0}}},
        {"two bars without whitelist: none", 2, 1,
         {{0, 2}},
         {}},
        {"two bars with whitelist: the first bar", 2, 1 | 8,
         {{0, 2}, {16, 2}},
         {{0, 2}}},
        {"three bars with whitelist: one window", 3, 8,
         {{0, 2}, {32, 2}},
         {{0, 2}}},
        {"eight bars: a window per four bars", 8, 1,
         {{0, 2}, {32, 2}, {64, 2}},
         {{0, 2}, {64, 2}}},
        {"five bars: the last window is one bar", 5, 1,
         {{64, 2}, {0, 2}, {80, 2}, {-16, 2}},
         {{64, 2}, {0, 2}, {80, 2}, {-16, 2}}},
        {"a loop without a coded crash has no whitelist", 4, -1,
         {{0, 2}, {32, 2}},
         {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Loop loop = loopOfBars(c.bars, 16, {crashPart("crash", c.code, c.hits)});
        tbx::wp3CrashBudget(loop);
        EXPECT_EQ(show(loop.tracks[0].notes), show(c.kept));
    }
}

TEST(CrashAccents, BudgetSpansCrashPartsAndReadsTheFirstCode) {
    // The second part's fill crash on step 0 ties with the first part's: the
    // first part's comes first. Only the first coded part's whitelist counts.
    tbx::Track none = crashPart("c0", -1, {{0, 2}});
    tbx::Track coded = crashPart("c1", 1 | 8, {{0, 2}, {32, 2}});
    tbx::Track ignored = crashPart("c2", 1, {{32, 2}});
    tbx::Track snare = pkgtest::track("snare", Role::Snare, {4});
    // Carries the removable mark on a part that isn't a crash, so only the role check protects it.
    snare.notes[0].mark = 2;
    // The budget of two is shared by all crash parts. The uncoded part's hit on 0 takes the first
    // place and the coded part's hit on 32 the second, so the coded part loses its 0 and the last
    // part its 32.
    tbx::Loop loop = loopOfBars(4, 16, {none, coded, snare, ignored});
    tbx::wp3CrashBudget(loop);
    EXPECT_EQ(show(loop.tracks[0].notes), "0/m2 ");
    EXPECT_EQ(show(loop.tracks[1].notes), "32/m2 ");
    EXPECT_EQ(show(loop.tracks[2].notes), "4/m2 ") << "other parts are not thinned";
    EXPECT_EQ(show(loop.tracks[3].notes), "");
}

}  // namespace
