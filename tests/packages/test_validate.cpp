/*
 * Runs wp2Validate over small note lists and compares what is left with the expected hits. The
 * validator gets a loop with the arranged notes, the source rhythm of each part under the part's
 * id, and a period. Hits found in the rhythm are kept, while added ones must fit the limits of the
 * part's bank or the no-roll rule. Notes are written as Hit values, turned into notes for the
 * call, and turned back into text for the comparison.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "package_fixture.h"
#include "packages/validate.h"

namespace {

using tbx::Note;
using tbx::Role;

// One hit: step, velocity, ratchet, nudge.
struct Hit {
    int step;
    // The defaults let {4} stand for a plain hit on step 4 with velocity 100, a single stroke and
    // no nudge.
    int vel = 100;
    int ratchet = 1;
    float nudge = 0.0f;
};

std::vector<Note> notesOf(const std::vector<Hit>& hits) {
    std::vector<Note> out;
    for (const Hit& h : hits) {
        Note n = pkgtest::note(h.step, h.vel);
        n.ratchet = h.ratchet;
        n.nudge_ms = h.nudge;
        out.push_back(n);
    }
    return out;
}

std::vector<Hit> hitsOf(const std::vector<Note>& notes) {
    std::vector<Hit> out;
    for (const Note& n : notes) out.push_back({n.step, n.vel, n.ratchet, n.nudge_ms});
    return out;
}

// Comparing text makes a failed case readable. A nudge is written just when it isn't zero, so {4,
// 100} gives "4/v100/r1 " with a trailing space.
std::string show(const std::vector<Hit>& hits) {
    std::string s;
    for (const Hit& h : hits)
        s += std::to_string(h.step) + "/v" + std::to_string(h.vel) + "/r" + std::to_string(h.ratchet) +
             (h.nudge != 0 ? "/n" + std::to_string(h.nudge) : "") + " ";
    return s;
}

// The table below is written against the compiled-in bank rules.
class Validate : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running. Changed bank rules are therefore
    // reported here as a wrong limit, not as many puzzling differences in the table.
    void SetUp() override {
        const tbx::Wp2Global& g = tbx::wp2Global();
        ASSERT_TRUE(g.loaded);
        ASSERT_EQ(g.closed_heavy_bank, "Hat_Closed_Heavy");
        ASSERT_EQ(g.closed_heavy_max_per_bar, 4);
        ASSERT_EQ(g.mid_sweet_max_per_2_bars, 3);
        ASSERT_EQ(g.shaker_open_min_gap_steps, 2);
        ASSERT_TRUE(tbx::wp2NoRoll("Snare_Heavy"));
        ASSERT_FALSE(tbx::wp2NoRoll("Snare_Tight"));
        ASSERT_EQ(tbx::wp2ShakerMode("Shaker_Open"), 2);
    }
};

TEST_F(Validate, KeepsTheRhythmAndFiltersWhatWasAdded) {
    struct Case {
        const char* what;
        Role role;
        std::string group;
        std::string rhythm;
        int bars;  // of 16 steps
        // No value means the part has no entry in the source map, so its hits all compete by
        // loudness. That differs from an empty rhythm, where an entry exists but holds no hits.
        std::optional<std::vector<Hit>> source;
        std::vector<Hit> arranged;
        int period;
        std::vector<Hit> kept;
    };
    // In the first case bar one has its own hits on 0, 6 and 12, which leaves one place of four;
    // of the added velocities 80, 120 and 100, the 120 on step 10 takes it. Once 14 is dropped
    // from the no-roll snare, 15 has no neighbour and stays. Two bars are 32 steps, so step 31 is
    // one step from 0. With a period of 16, step 62 maps to 14 and the rhythm's -4 to 12. A
    // ratchet of 4 falls to 2, the higher of the rhythm's two on that step.
    const Case cases[] = {
        {"heavy hat: three of its own per bar, one added per bar, the loudest",
         Role::ClosedHat, "Hat_Closed_Heavy", "x", 2,
         std::vector<Hit>{{0}, {6}, {12}, {16}, {22}, {28}},
         {{0}, {2, 80}, {6}, {10, 120}, {12}, {14, 100}, {16}, {18, 90}, {20, 110}, {22}, {28}},
         0,
         {{0}, {6}, {10, 120}, {12}, {16}, {20, 110}, {22}, {28}}},
        {"heavy hat without a source: the four loudest of each bar",
         Role::ClosedHat, "Hat_Closed_Heavy", "x", 1, std::nullopt,
         {{0, 60}, {2, 90}, {4, 70}, {6, 100}, {8, 95}, {10, 65}},
         0,
         {{2, 90}, {4, 70}, {6, 100}, {8, 95}}},
        {"heavy hat: equal velocities keep the earlier hit",
         Role::ClosedHat, "Hat_Closed_Heavy", "x", 1, std::vector<Hit>{{0}, {4}, {8}},
         {{0}, {4}, {8}, {10}, {14}},
         0,
         {{0}, {4}, {8}, {10}}},
        {"sweet mids: three per two bars",
         Role::PercMid, "Perc_Mids_Sweet", "x", 2, std::vector<Hit>{{0}},
         {{0}, {4, 100}, {8, 90}, {20, 110}, {24, 80}},
         0,
         {{0}, {4, 100}, {20, 110}}},
        {"no-roll snare: 12 is played already and 14 would make a run 12-13-14",
         Role::Snare, "Snare_Heavy", "x", 1, std::vector<Hit>{{4}, {12}},
         {{4}, {12}, {12, 127}, {13}, {14}, {15}},
         0,
         {{4}, {12}, {13}, {15}}},
        {"no-roll by the rhythm's suffix",
         Role::Clap, "Clap_Tight", "backbeat+noroll", 1, std::vector<Hit>{{4}, {12}},
         {{4}, {5}, {6}, {12}},
         0,
         {{4}, {5}, {12}}},
        {"no-roll neighbours wrap round the loop end",
         Role::Rim, "Snare_Heavy", "x", 2, std::vector<Hit>{{0}, {1}},
         {{0}, {1}, {30}, {31}},
         0,
         {{0}, {1}, {30}}},
        {"a snare that may roll is left alone",
         Role::Snare, "Snare_Tight", "x", 1, std::vector<Hit>{{4}},
         {{4}, {4, 90, 3}, {12}, {13}, {14}, {15}},
         0,
         {{4}, {4, 90, 3}, {12}, {13}, {14}, {15}}},
        {"a no-roll bank on a part that is not a backbeat is left alone",
         Role::Kick, "Snare_Heavy", "x", 1, std::vector<Hit>{{0}},
         {{0}, {1}, {2}, {3}},
         0,
         {{0}, {1}, {2}, {3}}},
        {"the bank rule wins over the no-roll rule",
         Role::Clap, "Hat_Closed_Heavy", "x+noroll", 1, std::vector<Hit>{{12}},
         {{12}, {13, 90}, {14, 80}},
         0,
         {{12}, {13, 90}, {14, 80}}},
        {"open shaker: a hit one step after the loop end is too close",
         Role::Shaker, "Shaker_Open", "x", 2, std::vector<Hit>{{8}, {31}},
         {{0}, {8}, {12}, {31}},
         0,
         {{8}, {12}, {31}}},
        {"open shaker: added hits also keep their gap to each other",
         Role::Shaker, "Shaker_Open", "x", 1, std::vector<Hit>{{0}},
         {{0}, {4}, {5}, {6}, {1}},
         0,
         {{0}, {4}, {6}}},
        {"an open-shaker bank on another role is left alone",
         Role::PercHigh, "Shaker_Open", "x", 1, std::vector<Hit>{{0}},
         {{0}, {1}},
         0,
         {{0}, {1}}},
        {"a ratchet keeps at most the rhythm's, an added hit none",
         Role::ClosedHat, "Hat_Closed_Heavy", "x", 1, std::vector<Hit>{{0, 100, 2}, {0, 100, 1}, {4}},
         {{0, 100, 4}, {4, 100, 3}, {8, 100, 3}},
         0,
         {{0, 100, 2}, {4}, {8}}},
        {"a second hit on a played step is added, and goes",
         Role::ClosedHat, "Hat_Closed_Heavy", "x", 1, std::vector<Hit>{{4}},
         {{4, 100, 1, 30.0f}, {4, 100, 1, -10.0f}},
         0,
         {{4, 100, 1, -10.0f}}},
        {"the period maps a song's bars onto the rhythm they repeat",
         Role::Snare, "Snare_Heavy", "x", 4, std::vector<Hit>{{-4}, {12}, {13}, {14}},
         {{12}, {13}, {14}, {28}, {29}, {30}, {44}, {45}, {46}, {60}, {61}, {62}},
         16,
         {{12}, {13}, {14}, {28}, {29}, {30}, {44}, {45}, {46}, {60}, {61}, {62}}},
        {"without the period the later bars are added hits",
         Role::Snare, "Snare_Heavy", "x", 4, std::vector<Hit>{{12}, {13}, {14}},
         {{12}, {13}, {14}, {28}, {29}, {30}, {44}, {45}, {46}, {60}, {61}, {62}},
         0,
         {{12}, {13}, {14}, {28}, {29}, {44}, {45}, {60}, {61}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The id "p" has to match the key in the source map, because that is how the validator
        // finds the rhythm of a part.
        tbx::Track t = pkgtest::track("p", c.role, {}, c.group);
        t.rhythm = c.rhythm;
        t.notes = notesOf(c.arranged);
        tbx::Loop loop = pkgtest::loopOf(8, 1, {t});
        loop.bars = c.bars;
        std::map<std::string, std::vector<Note>> source;
        if (c.source) source["p"] = notesOf(*c.source);
        tbx::wp2Validate(loop, source, c.period);
        EXPECT_EQ(show(hitsOf(loop.tracks[0].notes)), show(c.kept));
    }
}

TEST_F(Validate, AFillHitOnAPlayedStepGoesFromEveryHandledPart) {
    struct Kind {
        Role role;
        const char* group;
    };
    for (const Kind& k : {Kind{Role::ClosedHat, "Hat_Closed_Heavy"}, Kind{Role::PercMid, "Perc_Mids_Sweet"},
                          Kind{Role::Shaker, "Shaker_Open"}, Kind{Role::Snare, "Snare_Heavy"}}) {
        SCOPED_TRACE(k.group);
        tbx::Track t = pkgtest::track("p", k.role, {}, k.group);
        // The two hits on step 20 have equal nudges, so their order in this list decides which
        // comes first after sorting. With one rhythm hit in each bar, no bank limit is reached,
        // and the duplicate alone is at stake.
        t.notes = notesOf({{20, 127}, {4, 90}, {20, 70}});
        tbx::Loop loop = pkgtest::loopOf(8, 1, {t});
        tbx::wp2Validate(loop, {{"p", notesOf({{4}, {20}})}}, 0);
        // The rhythm's own hit is the first in note order; the fill's second
        // hit on that step is the one that goes.
        EXPECT_EQ(show(hitsOf(loop.tracks[0].notes)), show({{4, 90}, {20, 127}}));
    }
}

TEST_F(Validate, OtherPartsAndTheirOrderAreUntouched) {
    tbx::Track kick = pkgtest::track("kick", Role::Kick, {}, "Kick_Punchy");
    kick.notes = notesOf({{8}, {0, 100, 3}, {8}});
    tbx::Track heavy = pkgtest::track("hat", Role::ClosedHat, {}, "Hat_Closed_Heavy");
    heavy.notes = notesOf({{6, 100, 1, 5.0f}, {2}, {6, 100, 1, -5.0f}});
    tbx::Loop loop = pkgtest::loopOf(8, 1, {kick, heavy});
    // The kick has an entry with an empty rhythm, so its hits would all count as added if the
    // validator handled its bank. They keep their unsorted order, the duplicate on step 8 and the
    // ratchet of 3.
    tbx::wp2Validate(loop, {{"kick", {}}, {"hat", notesOf({{2}, {6}})}}, 0);
    EXPECT_EQ(show(hitsOf(loop.tracks[0].notes)), show({{8}, {0, 100, 3}, {8}}));
    // Sorted by step, then nudge: the rhythm's hit on 6 is the earlier one.
    EXPECT_EQ(show(hitsOf(loop.tracks[1].notes)), show({{2}, {6, 100, 1, -5.0f}}));
}

}  // namespace
