/*
 * Exercises the role table and the Loop model in memory: key lookup, the loop key, track search,
 * fingerprints, note timing, merging of note lists and copying. Most loops are put together by one
 * helper that gives its notes the same velocity, so the expected texts turn on roles, samples and
 * steps alone. The tests share no state, and each one changes its own loop step by step, so the
 * order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "model/loop.h"
#include "model/roles.h"

namespace tbx {
namespace {

TEST(Roles, TableLookups) {
    Role r = Role::Snare;
    EXPECT_TRUE(roleFromKey("perc_low", r));
    EXPECT_EQ(r, Role::PercLow);
    // A key has to match exactly: swapped words, a capital, an empty text and a trailing space all
    // fail. A failed lookup must also leave the output argument as it was.
    for (const char* bad : {"low_perc", "Kick", "", "kick "}) {
        Role out = Role::Snare;
        EXPECT_FALSE(roleFromKey(bad, out)) << bad;
        EXPECT_EQ(out, Role::Snare);
    }
    EXPECT_STREQ(roleGainKey(Role::ReverseHat), "");
    EXPECT_STREQ(roleGainKey(Role::PercMid), "mid_perc");
    EXPECT_STREQ(roleLabel(Role::TambOverlay), "Tamb Layer");
    // Table position and role index must agree, and keys must be unique: with a duplicate key, one
    // of the two rows would get the other's role back.
    for (int i = 0; i < kRoleCount; ++i) {
        EXPECT_EQ(roleIndex(kRoles[i].role), i);
        Role back;
        ASSERT_TRUE(roleFromKey(kRoles[i].key, back));
        EXPECT_EQ(back, kRoles[i].role);
    }
}

Track part(Role role, const std::string& id, const std::string& sample, std::vector<int> steps) {
    Track t;
    t.role = role;
    t.id = id;
    t.sample = sample;
    for (int s : steps) t.notes.push_back(Note{s, 100});
    return t;
}

TEST(Loop, KeyIsGenreHashXorSeed) {
    Loop a;
    a.seed = 12345;
    // The constant is the FNV-1a offset basis, the hash value before any byte is mixed in, so here
    // the seed is XORed onto the bare start value.
    EXPECT_EQ(a.key(), 0xcbf29ce484222325ull ^ 12345ull);
    Loop b = a;
    b.genre = "tech_house";
    // Both copies keep the same seed, so a difference between their keys can come only from the
    // genre.
    Loop c = a;
    c.genre = "deep_house";
    EXPECT_NE(b.key(), c.key());
    // FNV-1a-64 of "a" is a published test vector.
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

TEST(Loop, TrackFindsFirstMatch) {
    Loop l;
    l.tracks.push_back(part(Role::Kick, "", "k", {}));
    l.tracks.push_back(part(Role::Clap, "x", "c1", {}));
    // Shares its id with the clap, so a search by id stops at the clap, while the search by role
    // still finds this part.
    l.tracks.push_back(part(Role::Snare, "x", "c2", {}));
    ASSERT_NE(l.track(""), nullptr);
    EXPECT_EQ(l.track("")->sample, "k");
    EXPECT_EQ(l.track("x")->sample, "c1");
    EXPECT_EQ(l.track("X"), nullptr);
    EXPECT_TRUE(l.hasRole(Role::Snare));
    EXPECT_FALSE(l.hasRole(Role::Tom));
}

TEST(Loop, Fingerprints) {
    Loop l;
    EXPECT_EQ(l.fingerprint(), "");
    l.tracks.push_back(part(Role::Kick, "k", "Kick_01", {0, 4, 8, 12}));
    l.tracks.push_back(part(Role::Clap, "c", "Clap_07", {4, 12}));
    // Clap comes first although it was added second: the text must not depend on track order,
    // which the swapped copy confirms.
    EXPECT_EQ(l.fingerprint(), "Clap:Clap_07:4.12.|Kick:Kick_01:0.4.8.12.|");
    EXPECT_EQ(l.rhythmFingerprint(), "Clap:4.12.|Kick:0.4.8.12.|");
    Loop swapped = l;
    std::swap(swapped.tracks[0], swapped.tracks[1]);
    EXPECT_EQ(swapped.fingerprint(), l.fingerprint());
    // Part B counts only while the loop is unlinked and the part owns it.
    l.tracks[0].notes_b = {Note{2, 90}};
    l.tracks[0].owns_b = true;
    EXPECT_EQ(l.rhythmFingerprint(), "Clap:4.12.|Kick:0.4.8.12.|");
    // Until now the B note was left out despite owns_b. With bars34 set, its step 2 follows the A
    // steps as "B2.".
    l.bars34 = 1;
    EXPECT_EQ(l.rhythmFingerprint(), "Clap:4.12.|Kick:0.4.8.12.B2.|");
    l.tracks[0].owns_b = false;
    EXPECT_EQ(l.rhythmFingerprint(), "Clap:4.12.|Kick:0.4.8.12.|");
}

TEST(Loop, NoteTime) {
    Loop l;
    l.bpm = 120.0f;
    l.swing_ratio = 0.6f;
    struct Case { int step; bool swing; float nudge; double want; };
    // At 120 BPM a step lasts 0.125 s. Swing delays step 3 by 0.125 * (2 * 0.6 - 1) = 0.025 s but
    // leaves the even step 2 alone, and a nudge that would put step 0 before the loop start is
    // held at 0.
    const Case cases[] = {
        // 0.375 + 0.025 - 0.005, with the swing taken from the single-precision ratio
        {3, true, -5.0f, 0.375 + 0.125 * (2.0 * double(0.6f) - 1.0) + double(-5.0f) / 1000.0},
        {0, false, -20.0f, 0.0},
        {2, true, 0.0f, 0.25},
        {1, false, 0.0f, 0.125},
    };
    for (const Case& c : cases) {
        Note n{c.step, 100};
        n.swing = c.swing;
        n.nudge_ms = c.nudge;
        EXPECT_DOUBLE_EQ(noteTimeSec(l, n), c.want) << c.step;
    }
    // A ratio of 0.5 is straight time: 2 * 0.5 - 1 is 0, so the swing flag adds no delay.
    l.swing_ratio = 0.5f;
    Note n{3, 100};
    n.swing = true;
    EXPECT_DOUBLE_EQ(noteTimeSec(l, n), 0.375);
}

// Notes added to a list end where appending them and sorting by step would
// put them, whether or not either list is in step order; the old list comes
// back unchanged in the scratch list.
TEST(Loop, AddSortedIsAppendingAndSorting) {
    const struct {
        const char* name;
        std::vector<int> notes, more;
    } rows[] = {
        {"both in order, with ties", {0, 2, 2, 5}, {1, 2, 6}},
        {"the notes out of order", {5, 0, 2, 2}, {2, 1}},
        {"the added notes out of order", {0, 2, 5}, {6, 2, 1}},
        {"nothing added", {3, 1}, {}},
        {"nothing there", {}, {4, 0, 4}},
    };
    // Velocities tell hits on one step apart: the list's, then the added ones.
    const auto listOf = [](const std::vector<int>& steps, int firstVel) {
        std::vector<Note> v;
        for (size_t i = 0; i < steps.size(); ++i) v.push_back(plainHit(steps[i], firstVel + static_cast<int>(i)));
        return v;
    };
    const auto pairsOf = [](const std::vector<Note>& v) {
        std::vector<std::pair<int, int>> p;
        for (const Note& n : v) p.emplace_back(n.step, n.vel);
        return p;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Note> notes = listOf(row.notes, 1), more = listOf(row.more, 50);
        std::vector<Note> want = notes;
        want.insert(want.end(), more.begin(), more.end());
        // The sort has to be stable to keep ties in appending order. In the second row, step 2
        // must come out with velocities 3, 4 and then the added 50.
        std::stable_sort(want.begin(), want.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
        // The scratch list starts with two stray notes, so the check below fails if they are kept
        // instead of replaced.
        std::vector<Note> got = notes, scratch = listOf({7, 7}, 90);
        addSorted(got, more, scratch);
        EXPECT_EQ(pairsOf(got), pairsOf(want));
        EXPECT_EQ(pairsOf(scratch), pairsOf(notes));
    }
}

// Changes a nested note, a text and a list in the copy, since each would show through if the two
// loops shared storage.
TEST(Loop, CopiesShareNothing) {
    Loop a;
    a.tracks.push_back(part(Role::Kick, "k", "s", {0, 8}));
    a.warnings.push_back("w");
    Loop b = a;
    b.tracks[0].notes[0].step = 5;
    b.tracks[0].id = "z";
    b.warnings.clear();
    EXPECT_EQ(a.tracks[0].notes[0].step, 0);
    EXPECT_EQ(a.tracks[0].id, "k");
    EXPECT_EQ(a.warnings.size(), 1u);
}

}  // namespace
}  // namespace tbx
