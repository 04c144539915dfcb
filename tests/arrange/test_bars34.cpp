/*
 * Checks how a four-bar loop gives its parts notes of their own for bars 3 and 4 (part B), and how
 * it takes them back. The tests build a Loop by hand, pass it to unlinkBars34, copyBars12To34,
 * linkBars34 or dropPartB, and read the outcome from the tracks. A part B is spread over owns_b,
 * notes_b, the kept copy notes_a0 and the counter gen_b, which are expected to be filled and
 * cleared together, while bars34 on the loop says whether the halves are separate. Steps in
 * notes_b count from the start of bar 3, so with 16 steps per bar step 21 there is step 53 of the
 * loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrange/bars34.h"
#include "model/loop.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Track;

Note hit(int step, int vel = 100) {
    Note n;
    n.step = step;
    n.vel = vel;
    return n;
}

// Keeps the stored order and stacked duplicates, so comparing two results checks those too, but
// velocity, nudge and swing are lost and need their own expectations.
std::vector<int> stepsOf(const std::vector<Note>& notes) {
    std::vector<int> s;
    for (const Note& n : notes) s.push_back(n.step);
    return s;
}

Track part(const std::string& id, Role role, std::vector<int> steps) {
    Track t;
    t.id = id;
    t.role = role;
    for (int s : steps) t.notes.push_back(hit(s));
    return t;
}

// A four-bar loop over a pattern of `bars` bars of 16 steps.
Loop fourBar(int bars) {
    Loop l;
    l.genre = "";
    l.seed = 1;
    l.bars = bars;
    l.steps_per_bar = 16;
    l.length_bars = 4;
    return l;
}

// Notes are compared by step alone, so a changed velocity inside a part B would still count as the
// same.
bool samePartB(const Track& a, const Track& b) {
    return a.owns_b == b.owns_b && stepsOf(a.notes_b) == stepsOf(b.notes_b) &&
           stepsOf(a.notes_a0) == stepsOf(b.notes_a0) && a.gen_b == b.gen_b;
}

// The track counts are compared first because the loop below indexes both lists by the count of a.
// Fill edits are compared by number, not by content.
bool sameLoop(const Loop& a, const Loop& b) {
    if (a.bars34 != b.bars34 || a.tracks.size() != b.tracks.size() || a.fill_edits.size() != b.fill_edits.size())
        return false;
    for (size_t i = 0; i < a.tracks.size(); ++i)
        if (!samePartB(a.tracks[i], b.tracks[i]) || stepsOf(a.tracks[i].notes) != stepsOf(b.tracks[i].notes))
            return false;
    return true;
}

// The expected half is the step where bar 3 starts, or 0 when the loop can take no part B. The
// rows pin the limits: a chosen length of four bars, a pattern of one or two bars, and 32 steps
// per bar (4 x 32 = 128, half 64) but not 33 (4 x 33 = 132).
TEST(Bars34, OnlyFourBarLoopsOfShortPatternsTakeAPartB) {
    struct Case {
        const char* name;
        int length_bars, bars, spb, bars34;
        int half;
        bool unlinks, copies;
    };
    const Case cases[] = {
        {"2-bar pattern", 4, 2, 16, 0, 32, true, true},
        {"1-bar pattern", 4, 1, 16, 0, 32, true, true},
        {"32 steps per bar", 4, 1, 32, 0, 64, true, true},
        {"already unlinked: unlink refuses, copy still works", 4, 2, 16, 1, 32, false, true},
        {"3-bar pattern", 4, 3, 16, 0, 0, false, false},
        {"4-bar pattern", 4, 4, 16, 0, 0, false, false},
        {"2-bar loop", 2, 2, 16, 0, 0, false, false},
        {"length not chosen", 0, 2, 16, 0, 0, false, false},
        {"33 steps per bar", 4, 1, 33, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = fourBar(c.bars);
        l.length_bars = c.length_bars;
        l.steps_per_bar = c.spb;
        l.bars34 = c.bars34;
        Track t = part("kick", Role::Kick, {0, 8});
        // The row that is already unlinked gets a part B that differs from bars 1 and 2: step 3
        // against steps 0 and 8. Copying therefore has something to replace and returns true; with
        // an up-to-date copy in place it would return false.
        if (c.bars34 == 1) {
            t.owns_b = true;
            t.notes_b = {hit(3)};
            t.notes_a0 = {hit(0)};
            t.gen_b = 5;
        }
        l.tracks.push_back(t);
        EXPECT_EQ(tbx::bars34Half(l), c.half);

        // Unlink and copy each run on a fresh copy of the loop. That leaves l as the reference for
        // the refusal checks, and the copy does not start from a loop that the unlink has already
        // changed.
        Loop u = l;
        EXPECT_EQ(tbx::unlinkBars34(u), c.unlinks);
        if (!c.unlinks) {
            EXPECT_TRUE(sameLoop(u, l)) << "a refused unlink changes nothing";
        }

        Loop k = l;
        EXPECT_EQ(tbx::copyBars12To34(k), c.copies);
        if (!c.copies) {
            EXPECT_TRUE(sameLoop(k, l)) << "a refused copy changes nothing";
        }
    }
}

TEST(Bars34, UnlinkGivesEachPartWhatItPlayedInBars3To4) {
    Loop l = fourBar(1);
    Track kick = part("kick", Role::Kick, {0, 4, 8, 12});
    // A distinct number, so that the check on gen_b below shows the counter was taken over from
    // this part.
    kick.midi_gen = 3;
    Track hat = part("hat", Role::ClosedHat, {2, 6, 10, 14});
    Track cycle = part("perc", Role::PercMid, {0, 5});
    cycle.length_steps = 12;  // its own cycle: never a part B
    cycle.owns_b = true;      // stale data must go
    cycle.notes_b = {hit(1)};
    cycle.notes_a0 = {hit(0)};
    cycle.gen_b = 9;
    l.tracks = {kick, hat, cycle};

    // Taken before the unlink, while the part still follows bars 1 and 2, because the unlink must
    // freeze exactly these steps into notes_b.
    const std::vector<Note> hatBefore = tbx::followedBars34(l, l.tracks[1]);
    ASSERT_TRUE(tbx::unlinkBars34(l));
    EXPECT_EQ(l.bars34, 1);

    const Track& k = l.tracks[0];
    EXPECT_TRUE(k.owns_b);
    // The one-bar pattern fills both bars of part B: 0, 4, 8, 12 and the same steps plus 16. The
    // kept copy in notes_a0 is the stored bar itself and is not repeated.
    EXPECT_EQ(stepsOf(k.notes_b), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
    EXPECT_EQ(stepsOf(k.notes_a0), (std::vector<int>{0, 4, 8, 12}));
    EXPECT_EQ(k.gen_b, 3);
    EXPECT_TRUE(tbx::partOwnsB(l, k));

    const Track& h = l.tracks[1];
    EXPECT_TRUE(h.owns_b);
    EXPECT_EQ(stepsOf(h.notes_b), stepsOf(hatBefore));

    const Track& c = l.tracks[2];
    EXPECT_FALSE(c.owns_b);
    EXPECT_TRUE(c.notes_b.empty());
    EXPECT_TRUE(c.notes_a0.empty());
    EXPECT_EQ(c.gen_b, 0);
    EXPECT_FALSE(tbx::partOwnsB(l, c));

    EXPECT_FALSE(tbx::unlinkBars34(l)) << "a second unlink has nothing to do";
}

// The last of four repetitions of a hat pattern gains or loses one off-beat
// hit, drawn from the part's own stream: seed 1 adds step 53, seed 5 removes
// step 62 (worked out from the generator's constants by hand).
TEST(Bars34, BarFourOfAHatVariesByItsOwnStream) {
    struct Case {
        uint64_t seed;
        const char* group;
        int rules_version;
        bool lock;
        std::vector<int> partB;
    };
    // The four hits repeated over bars 3 and 4 with no variation. The loop steps named above shift
    // by 32 here: seed 1 adds 53 - 32 = 21, and seed 5 removes 62 - 32 = 30. A part with lock_midi
    // set stays at this plain repeat even with seed 1.
    const std::vector<int> plain = {2, 6, 10, 14, 18, 22, 26, 30};
    const Case cases[] = {
        {1, "", 3, false, {2, 6, 10, 14, 18, 21, 22, 26, 30}},
        {5, "", 3, false, {2, 6, 10, 14, 18, 22, 26}},
        {1, "", 3, true, plain},
        // A sweet mid-percussion bank gains no hit from rules version 4 on,
        // but still loses one.
        {1, "Perc_Mids_Sweet", 4, false, plain},
        {1, "Perc_Mids_Sweet", 3, false, {2, 6, 10, 14, 18, 21, 22, 26, 30}},
        {5, "Perc_Mids_Sweet", 4, false, {2, 6, 10, 14, 18, 22, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seed << " " << c.group << " v" << c.rules_version << " lock "
                                        << c.lock);
        Loop l = fourBar(1);
        l.seed = c.seed;
        l.rules_version = c.rules_version;
        Track hat = part("hat", Role::ClosedHat, {2, 6, 10, 14});
        hat.group = c.group;
        hat.lock_midi = c.lock;
        l.tracks = {hat};
        ASSERT_TRUE(tbx::unlinkBars34(l));
        EXPECT_EQ(stepsOf(l.tracks[0].notes_b), c.partB);
        for (const Note& n : l.tracks[0].notes_b) {
            // The stored hits sit on even steps, so step 21 can only be the added one. It comes in
            // softer than the 100 of its neighbours and, being off the beat grid, carries swing.
            if (n.step == 21) {
                EXPECT_EQ(n.vel, 54);
                EXPECT_TRUE(n.swing);
            }
        }
    }
}

TEST(Bars34, ReverseClapTakesItsPhraseMaskInBars3To4) {
    for (int rules : {5, 6}) {
        SCOPED_TRACE(rules);
        Loop l = fourBar(2);
        l.rules_version = rules;
        Track rc = part("rc", Role::ReverseClap, {4, 12, 20, 28});
        rc.phrase = 5;  // bits 1 and 4: steps 36 and 52
        Track rh = part("rh", Role::ReverseHat, {1, 17, 25, 31});
        rh.phrase = 1 | 4;  // slots 0 and 2 of the odd steps 49..63: 49 and 53
        l.tracks = {rc, rh};
        ASSERT_TRUE(tbx::unlinkBars34(l));
        // From the two versions tried, the mask takes effect at 6 and not at 5. For the clap the
        // set bits name the hits that stay: 36 and 52 remain as 4 and 20, while 44 and 60 go. For
        // the reverse hat they name the hits that go: 49 is removed (17 in part B), 53 had no hit,
        // and 33, 57 and 63 stay.
        if (rules == 6) {
            EXPECT_EQ(stepsOf(l.tracks[0].notes_b), (std::vector<int>{4, 20}));
            EXPECT_EQ(l.tracks[0].notes_b[0].vel, 100);
            EXPECT_EQ(stepsOf(l.tracks[1].notes_b), (std::vector<int>{1, 25, 31}));
        } else {
            EXPECT_EQ(stepsOf(l.tracks[0].notes_b), (std::vector<int>{4, 12, 20, 28}));
            EXPECT_EQ(stepsOf(l.tracks[1].notes_b), (std::vector<int>{1, 17, 25, 31}));
        }
    }
}

TEST(Bars34, CopyRepeatsBars1To2WithoutVariation) {
    Loop l = fourBar(1);
    Track hat = part("hat", Role::ClosedHat, {2, 6, 10, 14});  // would vary if repeated by the arrangement
    hat.midi_gen = 4;
    Track cycle = part("perc", Role::PercMid, {0, 5});
    // A part with its own cycle gets no part B from a copy either, even though the part beside it
    // does.
    cycle.length_steps = 20;
    l.tracks = {hat, cycle};

    ASSERT_TRUE(tbx::copyBars12To34(l));
    EXPECT_EQ(l.bars34, 1);
    EXPECT_EQ(stepsOf(l.tracks[0].notes_b), (std::vector<int>{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(stepsOf(l.tracks[0].notes_a0), (std::vector<int>{2, 6, 10, 14}));
    EXPECT_EQ(l.tracks[0].gen_b, 4);
    EXPECT_TRUE(l.tracks[0].owns_b);
    EXPECT_FALSE(l.tracks[1].owns_b);
    EXPECT_TRUE(l.tracks[1].notes_b.empty());

    EXPECT_FALSE(tbx::copyBars12To34(l)) << "nothing edited in between";

    // Any difference in the kept copy counts, down to one velocity or the
    // generation counter.
    Loop v = l;
    // Index 3 is step 14. Its steps still match, so this passes only if the copy compares whole
    // notes, and the velocity must come back as the stored 100.
    v.tracks[0].notes_b[3].vel = 99;
    EXPECT_TRUE(tbx::copyBars12To34(v));
    EXPECT_EQ(v.tracks[0].notes_b[3].vel, 100);
    Loop g = l;
    g.tracks[0].midi_gen = 5;
    EXPECT_TRUE(tbx::copyBars12To34(g));
    EXPECT_EQ(g.tracks[0].gen_b, 5);
    Loop a = l;
    a.tracks[0].notes[0].nudge_ms = 3.0f;
    EXPECT_TRUE(tbx::copyBars12To34(a));
    EXPECT_EQ(a.tracks[0].notes_b[0].nudge_ms, 3.0f);
    // Index 4 is step 18, the second repeat of stored note 0, so the edited nudge has to reach
    // both repeats.
    EXPECT_EQ(a.tracks[0].notes_b[4].nudge_ms, 3.0f);

    // A 2-bar pattern is copied once.
    Loop two = fourBar(2);
    two.tracks = {part("kick", Role::Kick, {0, 16, 31})};
    ASSERT_TRUE(tbx::copyBars12To34(two));
    EXPECT_EQ(stepsOf(two.tracks[0].notes_b), (std::vector<int>{0, 16, 31}));
}

TEST(Bars34, DropAndLinkClearEveryPartB) {
    Track t = part("kick", Role::Kick, {0});
    t.owns_b = true;
    t.notes_b = {hit(1), hit(2)};
    t.notes_a0 = {hit(0)};
    t.gen_b = 7;
    // Dropping works on one track and leaves its own notes alone, as the last check on t shows.
    tbx::dropPartB(t);
    EXPECT_FALSE(t.owns_b);
    EXPECT_TRUE(t.notes_b.empty());
    EXPECT_TRUE(t.notes_a0.empty());
    EXPECT_EQ(t.gen_b, 0);
    EXPECT_EQ(stepsOf(t.notes), (std::vector<int>{0}));

    Loop l = fourBar(2);
    l.tracks = {part("kick", Role::Kick, {0, 8}), part("clap", Role::Clap, {4, 12})};
    tbx::FillEdit keep, gone;
    keep.track = "clap";
    keep.step = 31;
    gone.track = "clap";
    gone.step = 32;
    // Step 32 is the first step of bar 3 (2 x 16) and 31 the last of bar 2, so the pair marks the
    // exact boundary. The edit to remove stands on both sides of the kept one, which catches a
    // removal that stops at the first match.
    l.fill_edits = {gone, keep, gone};
    ASSERT_TRUE(tbx::unlinkBars34(l));
    ASSERT_TRUE(tbx::linkBars34(l));
    EXPECT_EQ(l.bars34, 0);
    for (const Track& tr : l.tracks) {
        EXPECT_FALSE(tr.owns_b);
        EXPECT_TRUE(tr.notes_b.empty());
        EXPECT_TRUE(tr.notes_a0.empty());
    }
    ASSERT_EQ(l.fill_edits.size(), 1u) << "fill edits of bars 3-4 go with part B";
    EXPECT_EQ(l.fill_edits[0].step, 31);
    EXPECT_FALSE(tbx::linkBars34(l));
}

}  // namespace
