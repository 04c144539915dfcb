/*
 * Checks the catalogue of drum fills and the per-bar choice of a fill. The first tests tie each
 * Fill value to its key and label and try the lookup from key to value. The next one builds loops
 * from roles and mute flags and compares fillMissing, which explains why a fill cannot play, with
 * fillPlayable, which must agree with it. The last one runs a chain of setBarFillOnly calls on one
 * loop and checks after each call both the returned flag and the whole list in bar_fills.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "arrange/fill.h"
#include "model/loop.h"

namespace {

using tbx::Fill;
using tbx::Loop;
using tbx::Role;

TEST(Fill, KeysLabelsAndValuesMatchTheTable) {
    struct Row {
        int value;
        const char* key;
        const char* label;
    };
    const Row rows[] = {
        {0, "snare_roll", "Snare roll"},     {1, "tom_run", "Tom run"},
        {2, "cymbal_swell", "Cymbal swell"}, {3, "kick_drop", "Kick drop"},
        {4, "half_time", "Half-time bar"},   {5, "stutter", "Stutter"},
        {6, "open_hat_lift", "Open-hat lift"}, {7, "clap_flam", "Clap flams"},
        {8, "clap_run", "Clap run"},         {9, "perc_run", "Perc run"},
        {10, "hat_roll", "Hat roll"},
    };
    // Makes a newly added kind fail here until it has a row, since the loop below only visits the
    // rows present.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(tbx::kFillCount));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const Fill f = static_cast<Fill>(r.value);
        EXPECT_STREQ(tbx::fillKey(f), r.key);
        EXPECT_STREQ(tbx::fillLabel(f), r.label);
        // Starts at the last kind, so a lookup that returns true without writing its result fails
        // on every row but the last.
        Fill out = Fill::HatRoll;
        ASSERT_TRUE(tbx::fillFromKey(r.key, out));
        EXPECT_EQ(static_cast<int>(out), r.value);
    }
}

TEST(Fill, FromKeyTakesExactKeysOnly) {
    // Near misses: wrong case, a space at either end, a bare prefix, "stutter" with a NUL as its
    // eighth character, and "kick_dro". The NUL case needs a comparison by full length, because
    // one that stops at the NUL would accept it.
    for (const std::string& key : std::vector<std::string>{"none", "", "Snare_roll", "snare_roll ", " tom_run", "hat", std::string("stutter\0", 8),
                                  std::string("kick_drop").substr(0, 8)}) {
        SCOPED_TRACE(key);
        Fill out = Fill::PercRun;
        EXPECT_FALSE(tbx::fillFromKey(key, out));
        EXPECT_EQ(out, Fill::PercRun) << "untouched on false";
    }
}

// The tracks get a role and a mute flag but no notes, so the results below depend on which parts
// exist and not on what they play.
Loop withParts(std::vector<std::pair<Role, bool>> parts) {
    Loop l;
    for (auto [role, muted] : parts) {
        tbx::Track t;
        t.role = role;
        t.mute = muted;
        l.tracks.push_back(t);
    }
    return l;
}

TEST(Fill, EachKindPlaysOnlyWithTheUnmutedPartsItNeeds) {
    const char* kNoBackbeat = "No clap, snare or rim in this loop";
    struct Case {
        const char* name;
        Loop loop;
        // Expected message per kind 0..10; "" = playable.
        std::vector<std::string> missing;
    };
    const std::string tom = "No toms or low percussion in this loop";
    const std::string cym = "No crash, ride or open hat in this loop";
    const std::string kick = "No kick in this loop";
    const std::string lift = "Needs an open hat and a closed hat or shaker";
    const std::string perc = "No percussion in this loop";
    const std::string hats = "No closed hat or shaker in this loop";
    // Each list is indexed by the Fill value, so it needs exactly kFillCount entries in enum
    // order. For example, a lone snap leaves entry 8, the clap run, empty and thus playable, while
    // the other backbeat fills still report a missing part.
    const Case cases[] = {
        {"no parts", Loop{}, {kNoBackbeat, tom, cym, kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat,
                              perc, hats}},
        {"kick only", withParts({{Role::Kick, false}}),
         {kNoBackbeat, tom, cym, "", kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat, perc, hats}},
        {"muted parts count for nothing",
         withParts({{Role::Kick, true}, {Role::Clap, true}, {Role::OpenHat, true}, {Role::Shaker, true}}),
         {kNoBackbeat, tom, cym, kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat, perc, hats}},
        {"snap only plays the clap run",
         withParts({{Role::Snap, false}}),
         {kNoBackbeat, tom, cym, kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, "", perc, hats}},
        {"open hat with a muted closed hat", withParts({{Role::OpenHat, false}, {Role::ClosedHat, true}}),
         {kNoBackbeat, tom, "", kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat, perc, hats}},
        {"open hat and shaker", withParts({{Role::OpenHat, false}, {Role::Shaker, false}}),
         {kNoBackbeat, tom, "", kick, kNoBackbeat, kNoBackbeat, "", kNoBackbeat, kNoBackbeat, perc, ""}},
        {"rim, high perc and tom", withParts({{Role::Rim, false}, {Role::PercHigh, false}, {Role::Tom, false}}),
         {"", "", cym, kick, "", "", lift, "", "", "", hats}},
        {"perc low counts for toms and perc, crash for the swell",
         withParts({{Role::PercLow, false}, {Role::Crash, false}}),
         {kNoBackbeat, "", "", kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat, "", hats}},
        // Fill-only and overlay roles play no fill.
        {"fill and overlay roles", withParts({{Role::ClapFill, false}, {Role::SnareFill, false},
                                              {Role::TambOverlay, false}, {Role::ReverseHat, false}}),
         {kNoBackbeat, tom, cym, kick, kNoBackbeat, kNoBackbeat, lift, kNoBackbeat, kNoBackbeat, perc, hats}},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < tbx::kFillCount; ++k) {
            SCOPED_TRACE(testing::Message() << c.name << " / " << tbx::fillKey(static_cast<Fill>(k)));
            EXPECT_EQ(tbx::fillMissing(c.loop, static_cast<Fill>(k)), c.missing[k]);
            EXPECT_EQ(tbx::fillPlayable(c.loop, static_cast<Fill>(k)), c.missing[k].empty());
        }
    }
    const Loop all = withParts({{Role::Kick, false}, {Role::Clap, false}});
    // Values just outside 0..10 are not playable even though this loop has a kick and a clap. For
    // 11 fillMissing still returns the backbeat message, so that text alone does not prove the
    // clap is absent.
    EXPECT_FALSE(tbx::fillPlayable(all, static_cast<Fill>(11)));
    EXPECT_FALSE(tbx::fillPlayable(all, static_cast<Fill>(-1)));
    EXPECT_EQ(tbx::fillMissing(all, static_cast<Fill>(11)), kNoBackbeat);
    EXPECT_STREQ(tbx::fillKey(static_cast<Fill>(11)), "");
}

// Flattens the stored choices into tuples in list order, so one comparison covers bar, type, seed
// and sorting.
std::vector<std::tuple<int, std::string, uint32_t>> fillsOf(const Loop& l) {
    std::vector<std::tuple<int, std::string, uint32_t>> v;
    for (const tbx::BarFill& f : l.bar_fills) v.emplace_back(f.bar, f.type, f.seed);
    return v;
}

// The returned flag says whether the loop changed. A repeated call with the same bar, key and seed
// gives false, while a new seed alone gives true. "none" is a stored choice whose seed is set to
// 0, so "none" with 77 and then 78 changes nothing the second time. An empty key removes the
// entry, which differs from storing "none", and gives false if the bar had none. Bars -1 and 4 and
// the unknown key "roll" leave the list as it was.
TEST(Fill, BarFillChoiceIsKeptSortedAndOnlyChangesWhenItChanges) {
    using Rows = std::vector<std::tuple<int, std::string, uint32_t>>;
    struct Step {
        int bar;
        std::string key;
        uint32_t seed;
        bool changed;
        Rows after;
    };
    // One sequence of calls on one loop; each row sees the previous rows' result.
    const Step steps[] = {
        {3, "snare_roll", 11, true, {{3, "snare_roll", 11}}},
        {1, "tom_run", 5, true, {{1, "tom_run", 5}, {3, "snare_roll", 11}}},
        {3, "snare_roll", 11, false, {{1, "tom_run", 5}, {3, "snare_roll", 11}}},
        {3, "snare_roll", 12, true, {{1, "tom_run", 5}, {3, "snare_roll", 12}}},
        {3, "stutter", 12, true, {{1, "tom_run", 5}, {3, "stutter", 12}}},
        {2, "none", 77, true, {{1, "tom_run", 5}, {2, "none", 0}, {3, "stutter", 12}}},
        {2, "none", 78, false, {{1, "tom_run", 5}, {2, "none", 0}, {3, "stutter", 12}}},
        {1, "none", 9, true, {{1, "none", 0}, {2, "none", 0}, {3, "stutter", 12}}},
        {4, "snare_roll", 1, false, {{1, "none", 0}, {2, "none", 0}, {3, "stutter", 12}}},
        {-1, "", 0, false, {{1, "none", 0}, {2, "none", 0}, {3, "stutter", 12}}},
        {0, "roll", 1, false, {{1, "none", 0}, {2, "none", 0}, {3, "stutter", 12}}},
        {0, "", 0, false, {{1, "none", 0}, {2, "none", 0}, {3, "stutter", 12}}},
        {2, "", 0, true, {{1, "none", 0}, {3, "stutter", 12}}},
        {0, "hat_roll", 0, true, {{0, "hat_roll", 0}, {1, "none", 0}, {3, "stutter", 12}}},
    };
    Loop l;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.bar << " \"" << s.key << "\" " << s.seed);
        EXPECT_EQ(tbx::setBarFillOnly(l, s.bar, s.key, s.seed), s.changed);
        EXPECT_EQ(fillsOf(l), s.after);
    }
    ASSERT_NE(tbx::barFill(l, 3), nullptr);
    EXPECT_EQ(tbx::barFill(l, 3)->type, "stutter");
    // Bar 2 held "none" until the empty key removed it, so the lookup finds no entry at all.
    EXPECT_EQ(tbx::barFill(l, 2), nullptr);
}

}  // namespace
