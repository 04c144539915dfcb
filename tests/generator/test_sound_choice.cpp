/*
 * Checks how a sound is found in two stages: chooseGroup or choosePartGroup picks a group by
 * weight for a role or a part, then pickSample takes one sound from that group or an own sound
 * standing in for it. Most expectations are replayed from a second stream with the same seed, so
 * the choice and the number of draws are both pinned. Where nothing is eligible, the tests expect
 * the stream, and the category and group passed in, to stay as they were. World supplies a
 * hand-made rulebook, style and library, and wp2() switches on the stricter rule package, which
 * adds the caller's filter and rules on style and rhythm.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

using tbx::Rng;
using tbx::Role;

// How many steps `after` is ahead of `before` (at most 16).
int drawsBetween(const Rng& before, const Rng& after) {
    // Walks a copy forward and compares states, so neither argument moves. A result of -1 means
    // that `after` is not within 16 steps, for instance because it comes from another seed.
    Rng r = before;
    for (int n = 0; n <= 16; ++n) {
        if (r.state == after.state) return n;
        r.next();
    }
    return -1;
}

// A library sound: the user flag and the genres stay at their defaults, which is what sets it
// apart from ownSnd below.
tbx::Sample snd(const std::string& id, const std::string& group, const std::string& category) {
    tbx::Sample s;
    s.id = id;
    s.group = group;
    s.category = category;
    s.path = "/lib/" + group + "/" + id + ".wav";
    s.frames = 1000;
    return s;
}

tbx::Sample ownSnd(const std::string& id, const std::string& group, const std::string& category,
                   std::vector<std::string> genres) {
    tbx::Sample s = snd(id, group, category);
    s.user = true;
    // Read before the move on the next line, which may leave `genres` empty. Without genres the
    // flag stays off, and such a sound serves its own group only.
    s.genresSet = !genres.empty();
    s.genres = std::move(genres);
    return s;
}

// A small rulebook with one house-engine style ("h") and one part-based style
// ("p"); tests change the bits they are about.
struct World {
    tbx::Rules rules;
    tbx::Style style;
    std::shared_ptr<tbx::Catalog> catalog = std::make_shared<tbx::Catalog>();

    // The inventory ties groups to categories and also feeds the fallback of choosePartGroup. It
    // names more than a test's library holds, so being listed and being present are separate
    // conditions.
    World() {
        rules.inventory["KICK"] = {{"Kick_A", 1}, {"Kick_B", 1}, {"Kick_C", 1}, {"Kick_Fractured", 1}};
        rules.inventory["CLAP"] = {{"Clap_Main", 1}, {"Clap_Trap_Short", 1}, {"Clap_4x4_EDM", 1}, {"Clap_Soft", 1}};
        rules.inventory["PERC"] = {
            {"Perc_Mids_Sweet", 1}, {"Perc_Low_Conga", 1}, {"Perc_High_Bell", 1}, {"Perc_High_Tamb_Reverb", 1}};
        rules.inventory["SNARE"] = {{"Snare_Rimshot", 1}, {"Snare_Trap_Short_3", 1}, {"Snare_Main", 1}};
        rules.inventory["TOM"] = {{"Tom_Low", 1}};
        rules.inventory["CRASH"] = {{"Crash_A", 1}, {"Crash_B", 1}};
        rules.inventory["SHAKER"] = {{"Shaker_Soft", 1}, {"Shaker_Sandy_Open", 1}};
        style.id = "h";
        style.group = "House";
    }

    // The context holds pointers into this World, so later edits to rules, style or library show
    // through an existing context, and the World must outlive it. Tempo and own share are plain
    // values in the returned copy; a test that changes them keeps that copy in a variable.
    tbx::Ctx ctx() {
        tbx::Ctx c;
        c.rules = &rules;
        c.style = &style;
        c.catalog = catalog.get();
        c.bpm = 124;
        return c;
    }

    // Replaces the whole library rather than adding to it. Sounds are numbered from 1, so
    // {"Kick_B", 3} gives Kick_B_1 to Kick_B_3. The category comes from the rulebook, so a test
    // that needs a new category enters it in the inventory before calling this.
    void holds(const std::vector<std::pair<std::string, int>>& groups) {
        std::vector<tbx::Sample> samples;
        for (const auto& [group, n] : groups)
            for (int i = 1; i <= n; ++i)
                samples.push_back(snd(group + "_" + std::to_string(i), group, rules.categoryOf(group)));
        catalog->setSamples(std::move(samples));
    }

    // Sets both switches, one in the rulebook and one in the style. Tests turn the package off
    // again by clearing the rulebook's flag.
    void wp2() {
        rules.wp2.loaded = true;
        style.wp2.present = true;
    }
};

// The group pickKey would draw from the same stream over `weights` limited to
// `admitted`.
std::string expectedPick(Rng rng, const std::map<std::string, double>& weights,
                         const std::vector<std::string>& admitted) {
    // The stream is taken by value, so the caller's own does not move. The weights stay whole and
    // only the filter narrows them, which lets absent groups drop out of the total.
    return tbx::pickKey(rng, weights, [&](const std::string& g) {
        return std::find(admitted.begin(), admitted.end(), g) != admitted.end();
    });
}

TEST(ChooseGroup, FamilyChoiceDrawsAmongPresentOrdinaryGroupsOnly) {
    World w;
    // Kick_B is missing from the library, so its 30 leaves the total and 70 remain. Seed 0 draws
    // 0.4315, which makes 30.2: past Kick_A's 10 and inside Kick_C.
    w.style.sample_family_weights_pct_if_role_selected["KICK"] = {{"Kick_A", 10}, {"Kick_B", 30}, {"Kick_C", 60}};
    w.style.sample_family_weights_pct_if_role_selected["CLAP"] = {{"Clap_Trap_Short", 90}, {"Clap_Main", 10}};
    w.holds({{"Kick_A", 2}, {"Kick_C", 1}, {"Clap_Trap_Short", 1}, {"Clap_Main", 1}});
    const tbx::Ctx ctx = w.ctx();
    for (uint64_t seed = 0; seed < 40; ++seed) {
        Rng rng(seed);
        const Rng before = rng;
        // The outputs start with junk to show that a successful choice overwrites both.
        std::string category = "x";
        std::string group = "y";
        ASSERT_TRUE(tbx::chooseGroup(ctx, rng, Role::Kick, false, category, group, {}));
        EXPECT_EQ(group, expectedPick(before, w.style.sample_family_weights_pct_if_role_selected["KICK"],
                                      {"Kick_A", "Kick_C"}));
        EXPECT_EQ(category, "KICK");
        EXPECT_EQ(drawsBetween(before, rng), 1);

        // The special-only trap clap never comes out of a family choice.
        Rng clapRng(seed);
        ASSERT_TRUE(tbx::chooseGroup(ctx, clapRng, Role::Clap, false, category, group, {}));
        EXPECT_EQ(group, "Clap_Main");
    }
}

TEST(ChooseGroup, NothingEligibleGivesFalseWithoutADrawAndKeepsTheOutputs) {
    struct Case {
        const char* name;
        Role role;
        std::map<std::string, std::map<std::string, double>> families;
        std::map<std::string, std::vector<std::string>> slots;
        bool avoidMidSweet;
    };
    // Each case closes the way at a different point: the library, the weights, the category table,
    // the special-only rule, the slot lists, or a role that has no source here. The slot cases
    // hold sounds that the family table would accept, so it is the list that refuses them.
    const std::vector<Case> cases = {
        {"no listed kick group in the library", Role::Kick, {{"KICK", {{"Kick_B", 50}}}}, {}, false},
        {"family weights all zero", Role::Kick, {{"KICK", {{"Kick_A", 0}, {"Kick_C", 0}}}}, {}, false},
        {"no table for the category", Role::Snare, {{"KICK", {{"Kick_A", 5}}}}, {}, false},
        {"only a special-only group", Role::Clap, {{"CLAP", {{"Clap_Trap_Short", 100}}}}, {}, false},
        {"slot list names only the sweet mids, avoided",
         Role::PercMid,
         {{"PERC", {{"Perc_Mids_Sweet", 100}, {"Perc_High_Bell", 100}}}},
         {{"mid", {"Perc_Mids_Sweet"}}},
         true},
        {"no slot list for the kind",
         Role::PercLow,
         {{"PERC", {{"Perc_Low_Conga", 100}}}},
         {{"mid", {"Perc_Low_Conga"}}},
         false},
        {"tom limited to its own slot list", Role::Tom, {{"TOM", {{"Tom_Low", 100}}}}, {{"low", {"Tom_Low"}}}, false},
        {"rim without a rimshot sound", Role::Rim, {}, {}, false},
        {"clap fill without trap claps", Role::ClapFill, {}, {}, false},
        {"reverse clap", Role::ReverseClap, {{"CLAP", {{"Clap_Main", 1}}}}, {}, false},
        {"reverse hat", Role::ReverseHat, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.style.sample_family_weights_pct_if_role_selected = c.families;
        w.style.percussion_subgroup_eligibility_by_slot = c.slots;
        w.holds({{"Kick_A", 1}, {"Kick_C", 1}, {"Clap_Main", 1}, {"Clap_Trap_Short", 1}, {"Perc_Mids_Sweet", 1},
                 {"Perc_High_Bell", 1}, {"Perc_Low_Conga", 1}, {"Tom_Low", 1}});
        // Empties the library down to one clap. Otherwise Clap_Trap_Short from the line above
        // would satisfy the clap fill.
        if (c.role == Role::ClapFill || c.role == Role::Rim) w.holds({{"Clap_Main", 1}});
        Rng rng(7);
        std::string category = "before";
        std::string group = "before";
        EXPECT_FALSE(tbx::chooseGroup(w.ctx(), rng, c.role, c.avoidMidSweet, category, group, {}));
        // A state still equal to the seed shows that no step was spent on finding out that there
        // is nothing to choose.
        EXPECT_EQ(rng.state, 7u);
        EXPECT_EQ(category, "before");
        EXPECT_EQ(group, "before");
    }
}

TEST(ChooseGroup, SlotListLimitsPercussionAndTheSweetMidsCanBeAvoided) {
    World w;
    w.style.sample_family_weights_pct_if_role_selected["PERC"] = {
        {"Perc_Mids_Sweet", 50}, {"Perc_High_Bell", 50}, {"Perc_Low_Conga", 50}};
    // The conga has the same weight and is in the library, so this list alone keeps it out.
    w.style.percussion_subgroup_eligibility_by_slot["mid"] = {"Perc_Mids_Sweet", "Perc_High_Bell"};
    w.holds({{"Perc_Mids_Sweet", 1}, {"Perc_High_Bell", 1}, {"Perc_Low_Conga", 1}});
    const tbx::Ctx ctx = w.ctx();
    bool sawSweet = false;
    for (uint64_t seed = 0; seed < 60; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::chooseGroup(ctx, rng, Role::PercMid, false, category, group, {}));
        EXPECT_EQ(group, expectedPick(Rng(seed), w.style.sample_family_weights_pct_if_role_selected["PERC"],
                                      {"Perc_Mids_Sweet", "Perc_High_Bell"}));
        EXPECT_EQ(category, "PERC");
        sawSweet = sawSweet || group == "Perc_Mids_Sweet";
        Rng avoid(seed);
        ASSERT_TRUE(tbx::chooseGroup(ctx, avoid, Role::PercMid, true, category, group, {}));
        EXPECT_EQ(group, "Perc_High_Bell");
        // One candidate is left, yet the draw is still taken: the state is exactly one increment
        // ahead. Skipping it as needless would shift everything drawn later from this stream.
        EXPECT_EQ(avoid.state, Rng(seed).state + Rng::kGolden);
    }
    EXPECT_TRUE(sawSweet);
}

TEST(ChooseGroup, FamilyCategoryIsTheTableNameAndTheCallersFilterCountsOnlyUnderWp2) {
    World w;
    // A group filed under another category still comes back as the table's.
    w.style.sample_family_weights_pct_if_role_selected["KICK"] = {{"Perc_Low_Conga", 1}, {"Kick_A", 1}};
    w.holds({{"Kick_A", 1}, {"Perc_Low_Conga", 1}});
    int asked = 0;
    // Counts its calls through the captured reference, so that "not asked" can be told from "asked
    // and ignored".
    const tbx::KeyFilter onlyKickA = [&](const std::string& g) {
        ++asked;
        return g == "Kick_A";
    };
    bool sawConga = false;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::Kick, false, category, group, onlyKickA));
        EXPECT_EQ(category, "KICK");
        sawConga = sawConga || group == "Perc_Low_Conga";
    }
    EXPECT_TRUE(sawConga);
    EXPECT_EQ(asked, 0);

    w.wp2();
    for (uint64_t seed = 0; seed < 30; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::Kick, false, category, group, onlyKickA));
        EXPECT_EQ(group, "Kick_A");
    }
    // Two present groups for each of 30 seeds: the filter is asked once per group and choice.
    EXPECT_EQ(asked, 60);
}

TEST(ChooseGroup, FixedGroupsTakeNoDraw) {
    World w;
    // The snare fill goes through this map from an older bank name to present groups. Snare_Main
    // is not in the library, which leaves the trap snare.
    w.rules.bank_map_2_to_3["Snare_Short_Trap"] = {{"Snare_Trap_Short_3", 80}, {"Snare_Main", 20}};
    // No table lists the trap clap, the tambourine or the snares, so these roles must find their
    // group without family weights. The clap fill even gets the group that a family choice
    // refuses.
    w.style.sample_family_weights_pct_if_role_selected["CLAP"] = {{"Clap_Main", 1}};
    w.holds({{"Clap_Trap_Short", 1}, {"Snare_Trap_Short_3", 1}, {"Perc_High_Tamb_Reverb", 2}, {"Snare_Rimshot", 1}});
    struct Case {
        Role role;
        const char* group;
        const char* category;
    };
    for (const Case& c : {Case{Role::ClapFill, "Clap_Trap_Short", "CLAP"},
                          Case{Role::SnareFill, "Snare_Trap_Short_3", "SNARE"},
                          Case{Role::TambOverlay, "Perc_High_Tamb_Reverb", "PERC"},
                          Case{Role::Rim, "Snare_Rimshot", "SNARE"}}) {
        SCOPED_TRACE(c.group);
        Rng rng(3);
        std::string category;
        std::string group;
        ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, c.role, false, category, group, {}));
        EXPECT_EQ(group, c.group);
        EXPECT_EQ(category, c.category);
        // No step is taken, so these roles leave the stream as they found it for whatever is drawn
        // next.
        EXPECT_EQ(rng.state, 3u);
    }
}

TEST(ChooseGroup, Wp2SlotAndRimWeightsReplaceTheFamilyTables) {
    World w;
    w.wp2();
    w.style.sample_family_weights_pct_if_role_selected["PERC"] = {{"Perc_Low_Conga", 100}};
    w.style.percussion_subgroup_eligibility_by_slot["low"] = {"Perc_Low_Conga"};
    // The reverb tambourine is present and has the largest weight, but must still not come out of
    // a slot choice. That leaves 40 against 40, and seed 0 gives 34.5 of 80, inside Clap_Soft,
    // which sorts first.
    w.style.wp2.slots["low"] = {{"Perc_High_Bell", 40}, {"Clap_Soft", 40}, {"Perc_High_Tamb_Reverb", 100}};
    // With these weights the rim no longer falls to Snare_Rimshot, although the library holds it.
    // Seed 0 gives 1.73 of 4, past Clap_Soft's 1 and inside Snare_Main.
    w.style.wp2.rim = {{"Clap_Soft", 1}, {"Snare_Main", 3}};
    w.holds({{"Perc_Low_Conga", 1}, {"Perc_High_Bell", 1}, {"Clap_Soft", 1}, {"Perc_High_Tamb_Reverb", 1},
             {"Snare_Main", 1}, {"Snare_Rimshot", 1}});
    bool sawClap = false;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::PercLow, false, category, group, {}));
        const std::string want = expectedPick(Rng(seed), w.style.wp2.slots["low"], {"Perc_High_Bell", "Clap_Soft"});
        EXPECT_EQ(group, want);
        // A slot choice looks the category up; a family choice would say PERC.
        EXPECT_EQ(category, want == "Clap_Soft" ? "CLAP" : "PERC");
        sawClap = sawClap || group == "Clap_Soft";

        Rng rimRng(seed);
        ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rimRng, Role::Rim, false, category, group, {}));
        // The expectation starts from the seed again because rimRng has already moved on.
        EXPECT_EQ(group, expectedPick(Rng(seed), w.style.wp2.rim, {"Clap_Soft", "Snare_Main"}));
    }
    EXPECT_TRUE(sawClap);

    // The caller's filter applies to a slot choice too; refusing all is false.
    std::string category = "c";
    std::string group = "g";
    Rng rng(1);
    EXPECT_FALSE(tbx::chooseGroup(w.ctx(), rng, Role::Rim, false, category, group,
                                  [](const std::string&) { return false; }));
    EXPECT_EQ(group, "g");
    EXPECT_EQ(rng.state, 1u);
}

TEST(ChooseGroup, PartBasedStylesAskTheirPartsThenCrashAndClapFillFallbacks) {
    World w;
    // This engine name makes the style choose through its parts; the part is found by its role,
    // "clap", and not by its id.
    w.style.engine = "patterns";
    tbx::Part clap;
    clap.id = "cl";
    clap.role = "clap";
    clap.category = "CLAP";
    clap.families = {{"Clap_Soft", 1}};
    w.style.parts = {clap};
    // The role table is not used: no family weights are needed.
    w.holds({{"Clap_Soft", 1}, {"Clap_Trap_Short", 1}, {"Crash_A", 1}});

    std::string category;
    std::string group;
    Rng rng(5);
    ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::Clap, false, category, group, {}));
    EXPECT_EQ(group, "Clap_Soft");
    EXPECT_EQ(category, "CLAP");

    rng = Rng(5);
    // No part has the clap fill role, so the fixed trap clap steps in, without a draw, as in the
    // role-based styles.
    ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::ClapFill, false, category, group, {}));
    EXPECT_EQ(group, "Clap_Trap_Short");
    EXPECT_EQ(rng.state, 5u);

    // No crash part: only the wp3 crash banks can give one.
    group = "none";
    EXPECT_FALSE(tbx::chooseGroup(w.ctx(), rng, Role::Crash, false, category, group, {}));
    // Filling the banks is not enough while the packages are off. After the switches below are
    // set, Crash_A is the one answer, because Crash_B has the larger weight but no sound in the
    // library.
    w.style.wp3.banks = {{"Crash_A", 1}, {"Crash_B", 5}};
    EXPECT_FALSE(tbx::chooseGroup(w.ctx(), rng, Role::Crash, false, category, group, {}));
    w.wp2();
    w.rules.wp3.loaded = true;
    w.style.wp3.present = true;
    ASSERT_TRUE(tbx::chooseGroup(w.ctx(), rng, Role::Crash, false, category, group, {}));
    EXPECT_EQ(group, "Crash_A");
    EXPECT_EQ(category, "CRASH");
    // The fallbacks cover the crash and the clap fill; a kick without a kick part gets nothing,
    // even with both packages on.
    EXPECT_FALSE(tbx::chooseGroup(w.ctx(), rng, Role::Kick, false, category, group, {}));
}

// Builds a kick part with a single pattern of a single bar. The first number of each pair is the
// step, which the tempo rule for the fractured kick looks at.
tbx::Part kickPart(std::vector<std::pair<int, int>> bar) {
    tbx::Part p;
    p.id = "k";
    p.role = "kick";
    p.category = "KICK";
    tbx::PartPattern pattern;
    pattern.bars = {std::move(bar)};
    p.patterns = {pattern};
    return p;
}

TEST(ChoosePartGroup, FamiliesDrawByWeightElseTheInventoryWithEqualWeights) {
    World w;
    tbx::Part part = kickPart({{0, 100}});
    // One family is ruled out by weight 0 and one by being absent, so 2 and 6 are left. Seed 0
    // gives 3.45 of 8, past Kick_B and inside Kick_C.
    part.families = {{"Kick_A", 0}, {"Kick_B", 2}, {"Kick_C", 6}, {"Kick_Gone", 9}};
    w.holds({{"Kick_A", 1}, {"Kick_B", 1}, {"Kick_C", 1}});
    for (uint64_t seed = 0; seed < 30; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, part, category, group, {}));
        Rng copy(seed);
        // Replays the choice on the reduced list {2, 6}; the state check below then shows that the
        // two dropped families cost no extra draw.
        EXPECT_EQ(group, copy.weighted({2, 6}) == 0 ? "Kick_B" : "Kick_C");
        EXPECT_EQ(category, "KICK");
        EXPECT_EQ(rng.state, copy.state);
    }

    // No family present: every present group of the category, in key order,
    // with equal weights.
    part.families = {{"Kick_Gone", 9}};
    for (uint64_t seed = 0; seed < 30; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, part, category, group, {}));
        Rng copy(seed);
        const char* const inOrder[] = {"Kick_A", "Kick_B", "Kick_C"};
        // Seed 0 gives 1.29 of 3, which is Kick_B. Kick_Fractured is in the inventory too, but has
        // no sound in the library and so takes no share.
        EXPECT_EQ(group, inOrder[copy.weighted({1, 1, 1})]);
        EXPECT_EQ(rng.state, copy.state);
    }

    // Special-only groups stay out of the fallback; nothing left is false.
    tbx::Part fill = part;
    fill.category = "CLAP";
    fill.families.clear();
    // Three sounds are present, but their one group is special-only, so there is nothing to draw
    // from.
    w.holds({{"Clap_Trap_Short", 3}});
    std::string category = "c";
    std::string group = "g";
    Rng rng(9);
    EXPECT_FALSE(tbx::choosePartGroup(w.ctx(), rng, fill, category, group, {}));
    EXPECT_EQ(group, "g");
    EXPECT_EQ(rng.state, 9u);
}

TEST(ChoosePartGroup, UnderWp2ARefusedPresentFamilyEndsTheChoice) {
    World w;
    w.wp2();
    tbx::Part part = kickPart({{0, 100}});
    part.families = {{"Kick_A", 5}, {"Kick_Gone", 5}};
    // Kick_B and Kick_C are present and would pass the filter. They are still not offered, because
    // a family that is present but refused does not open the way to the inventory.
    w.holds({{"Kick_A", 1}, {"Kick_B", 1}, {"Kick_C", 1}});
    const tbx::KeyFilter notA = [](const std::string& g) { return g != "Kick_A"; };
    std::string category = "c";
    std::string group = "g";
    Rng rng(4);
    EXPECT_FALSE(tbx::choosePartGroup(w.ctx(), rng, part, category, group, notA));
    EXPECT_EQ(group, "g");
    EXPECT_EQ(rng.state, 4u);

    // Without wp2 the filter is not asked and the family is drawn.
    w.rules.wp2.loaded = false;
    ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, part, category, group, notA));
    EXPECT_EQ(group, "Kick_A");

    // With wp2 but a family absent from the library, the inventory is asked
    // (through the filter).
    w.rules.wp2.loaded = true;
    part.families = {{"Kick_Gone", 5}};
    for (uint64_t seed = 0; seed < 20; ++seed) {
        Rng r(seed);
        ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), r, part, category, group, notA));
        // The absent family does open that way, and the filter goes along with it: Kick_B and
        // Kick_C remain.
        EXPECT_NE(group, "Kick_A");
    }
}

TEST(ChoosePartGroup, AClapPartNeverTakesTheFourOnTheFloorClapUnderWp2) {
    World w;
    w.wp2();
    tbx::Part clap;
    clap.id = "c";
    clap.role = "clap";
    clap.category = "CLAP";
    // With these weights the four-on-the-floor clap would win about 100 of 101 draws, so 20 seeds
    // without it point to the rule and not to luck.
    clap.families = {{"Clap_4x4_EDM", 100}, {"Clap_Main", 1}};
    w.holds({{"Clap_4x4_EDM", 1}, {"Clap_Main", 1}});
    for (uint64_t seed = 0; seed < 20; ++seed) {
        std::string category;
        std::string group;
        Rng rng(seed);
        ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, clap, category, group, {}));
        EXPECT_EQ(group, "Clap_Main");
    }
}

TEST(ChoosePartGroup, FourOnTheFloorPatternsKeepTheFracturedKickOutAboveItsTempo) {
    World w;
    w.wp2();
    w.style.id = "h";
    w.holds({{"Kick_Fractured", 1}, {"Kick_A", 1}});
    // The two patterns differ by the hit on step 12 alone. That hit completes the four beats and
    // brings the tempo rule into play.
    tbx::Part four = kickPart({{0, 100}, {4, 100}, {8, 100}, {12, 100}});
    four.families = {{"Kick_Fractured", 1}};
    tbx::Part broken = kickPart({{0, 100}, {4, 100}, {8, 100}});
    broken.families = four.families;
    std::string category;
    std::string group;
    Rng rng(1);
    w.style.id = "h";
    tbx::Ctx ctx = w.ctx();
    ctx.bpm = 125;
    // Kick_A is in the library, but the part's own family is present and refused, so the choice
    // fails instead of moving on to it.
    EXPECT_FALSE(tbx::choosePartGroup(ctx, rng, four, category, group, {}));
    ASSERT_TRUE(tbx::choosePartGroup(ctx, rng, broken, category, group, {}));
    EXPECT_EQ(group, "Kick_Fractured");
    // The fractured kick passes at 118 and is refused at 125. The limit lies between the two, and
    // this test does not fix where.
    ctx.bpm = 118;
    ASSERT_TRUE(tbx::choosePartGroup(ctx, rng, four, category, group, {}));
    EXPECT_EQ(group, "Kick_Fractured");
}

TEST(ChoosePartGroup, AFixedPartWhoseOnlyPresentGroupMissesItsRhythmIsLeftOut) {
    World w;
    w.wp2();
    w.rules.inventory["CLOSED_HAT"] = {{"Hat_Closed_Heavy", 1}, {"Hat_Closed_Main", 1}};
    // The main hat is there as a way out that must not be taken: the part lists the heavy one
    // alone.
    w.holds({{"Hat_Closed_Heavy", 1}, {"Hat_Closed_Main", 1}});
    tbx::Part hat;
    hat.id = "hh";
    hat.role = "closed_hat";
    hat.category = "CLOSED_HAT";
    // Only a fixed part has its written rhythm held against the group. The end of the test repeats
    // the refused pattern with this flag off, and it passes.
    hat.fixed = true;
    hat.families = {{"Hat_Closed_Heavy", 1}};
    tbx::PartPattern eighths;
    // The bar has to exist before the loop indexes it. The loop then fills it with eight hits, on
    // steps 0 to 14.
    eighths.bars.resize(1);
    for (int step = 0; step < 16; step += 2) eighths.bars[0].push_back({step, 90});
    hat.patterns = {eighths};
    std::string category = "c";
    std::string group = "g";
    Rng rng(2);
    EXPECT_FALSE(tbx::choosePartGroup(w.ctx(), rng, hat, category, group, {}));
    EXPECT_EQ(group, "g");

    // Four hits a bar fit the heavy hat; not fixed, the rhythm is not asked.
    hat.patterns[0].bars[0] = {{0, 90}, {4, 90}, {8, 90}, {12, 90}};
    ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, hat, category, group, {}));
    EXPECT_EQ(group, "Hat_Closed_Heavy");
    hat.fixed = false;
    hat.patterns[0] = eighths;
    ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, hat, category, group, {}));
    EXPECT_EQ(group, "Hat_Closed_Heavy");
}

// Counting the single bar as written would give two hits and let it through, although the pattern
// sounds twice in two bars.
TEST(ChoosePartGroup, AOneBarFixedPatternIsJudgedOverTwoBars) {
    World w;
    w.wp2();
    w.holds({{"Perc_Mids_Sweet", 1}});
    tbx::Part perc;
    perc.id = "pm";
    perc.role = "perc_mid";
    perc.category = "PERC";
    // Without this flag the rhythm would not be looked at, and both patterns would pass.
    perc.fixed = true;
    perc.families = {{"Perc_Mids_Sweet", 1}};
    tbx::PartPattern pattern;
    // Two hits a bar, repeated: four in two bars, over the sweet mids' three.
    pattern.bars = {{{2, 90}, {10, 90}}};
    perc.patterns = {pattern};
    std::string category;
    std::string group = "g";
    Rng rng(8);
    EXPECT_FALSE(tbx::choosePartGroup(w.ctx(), rng, perc, category, group, {}));
    EXPECT_EQ(group, "g");
    // A second bar of one hit makes three.
    perc.patterns[0].bars.push_back({{6, 90}});
    ASSERT_TRUE(tbx::choosePartGroup(w.ctx(), rng, perc, category, group, {}));
    EXPECT_EQ(group, "Perc_Mids_Sweet");
}

// A perc catalog: library sounds of the group, own sounds standing in for it,
// and own sounds that may not.
struct PickWorld : World {
    PickWorld() {
        // Own and library sounds are interleaved on purpose: a candidate list built pool by pool
        // would have another order, and the index drawn would then hit another sound.
        catalog->setSamples({
            snd("lib1", "Perc_High_Bell", "PERC"),
            ownSnd("own_other_group", "Perc_Low_Conga", "PERC", {"h", "techno"}),  // substitute
            ownSnd("own_no_genres", "Perc_Low_Conga", "PERC", {}),                 // own group only
            snd("lib2", "Perc_High_Bell", "PERC"),
            ownSnd("own_other_style", "Perc_Low_Conga", "PERC", {"techno"}),  // not allowed in "h"
            ownSnd("own_in_group", "Perc_High_Bell", "PERC", {"h"}),          // exact and substitute: once
            ownSnd("own_kick", "Kick_A", "KICK", {"h"}),                      // other category
            snd("lib3", "Perc_High_Bell", "PERC"),
        });
    }
};

TEST(PickSample, CandidatesAreTheGroupAndTheOwnStandInsInCatalogOrder) {
    PickWorld w;
    const std::vector<std::string> all = {"lib1", "own_other_group", "lib2", "own_in_group", "lib3"};
    for (uint64_t seed = 0; seed < 40; ++seed) {
        Rng rng(seed);
        Rng copy(seed);
        EXPECT_EQ(tbx::pickSample(w.ctx(), rng, "Perc_High_Bell", ""), all[copy.next() % all.size()]);
        EXPECT_EQ(rng.state, copy.state);

        // `current` leaves the list.
        std::vector<std::string> rest = {"lib1", "own_other_group", "own_in_group", "lib3"};
        rng = Rng(seed);
        copy = Rng(seed);
        // Leaving out the current sound shortens the list before the draw, so the remainder is
        // taken by 4 and no redraw is needed.
        EXPECT_EQ(tbx::pickSample(w.ctx(), rng, "Perc_High_Bell", "lib2"), rest[copy.next() % rest.size()]);
    }
    // An own sound without genres serves its own group only.
    Rng rng(0);
    const std::vector<std::string> conga = {"own_other_group", "own_no_genres", "own_in_group"};
    for (uint64_t seed = 0; seed < 20; ++seed) {
        rng = Rng(seed);
        Rng copy(seed);
        EXPECT_EQ(tbx::pickSample(w.ctx(), rng, "Perc_Low_Conga", ""), conga[copy.next() % conga.size()]);
    }
}

TEST(PickSample, OwnShareChoosesThePoolWithASecondDraw) {
    struct Case {
        int32_t share;
        std::vector<std::string> pool;  // empty: one draw over all candidates
        int draws;
    };
    const std::vector<std::string> own = {"own_other_group", "own_in_group"};
    const std::vector<std::string> library = {"lib1", "lib2", "lib3"};
    const std::vector<std::string> all = {"lib1", "own_other_group", "lib2", "own_in_group", "lib3"};
    // A share of 100 beats every draw, as uniform stays below 1, and 0 beats none. A share of -1
    // turns the split off, and with it the extra draw.
    for (const Case& c : {Case{100, own, 2}, Case{0, library, 2}, Case{-1, {}, 1}}) {
        SCOPED_TRACE(c.share);
        PickWorld w;
        tbx::Ctx ctx = w.ctx();
        ctx.own_share = c.share;
        for (uint64_t seed = 0; seed < 30; ++seed) {
            Rng rng(seed);
            Rng copy(seed);
            const std::string got = tbx::pickSample(ctx, rng, "Perc_High_Bell", "");
            if (c.pool.empty()) {
                EXPECT_EQ(got, all[copy.next() % all.size()]);
            } else {
                // Spends the draw that decides the pool. Its value does not matter at 0 or 100,
                // but it comes before the index draw.
                copy.uniform();
                EXPECT_EQ(got, c.pool[copy.next() % c.pool.size()]);
            }
            EXPECT_EQ(drawsBetween(Rng(seed), rng), c.draws);
        }
    }

    // A share of 50: the draw decides the pool.
    PickWorld w;
    tbx::Ctx ctx = w.ctx();
    ctx.own_share = 50;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        Rng rng(seed);
        Rng copy(seed);
        // Seed 0 gives 43.15, below 50, so the own pool is used; seed 1 gives 74.58 and goes to
        // the library.
        const auto& pool = 50 > copy.uniform() * 100 ? own : library;
        EXPECT_EQ(tbx::pickSample(ctx, rng, "Perc_High_Bell", ""), pool[copy.next() % pool.size()]);
    }
}

TEST(PickSample, OneSidedPoolsAndNoCandidatesTakeTheFewerDraws) {
    World w;
    // Kick_A has one sound, Kick_B three and Kick_C none, which covers the edge cases below.
    w.holds({{"Kick_A", 1}, {"Kick_B", 3}});
    tbx::Ctx ctx = w.ctx();
    ctx.own_share = 100;
    // Only library sounds: one draw despite the share.
    Rng rng(11);
    Rng copy(11);
    const std::vector<std::string> b = {"Kick_B_1", "Kick_B_2", "Kick_B_3"};
    // The state check after this matters as much as the pick: with one pool empty the share has
    // nothing to decide, so no step goes to it.
    EXPECT_EQ(tbx::pickSample(ctx, rng, "Kick_B", ""), b[copy.next() % 3]);
    EXPECT_EQ(rng.state, copy.state);
    // The only sample is `current`; an empty group gives back `current`.
    rng = Rng(11);
    // With the current sound taken out nothing is left, so it is handed back and the stream does
    // not move.
    EXPECT_EQ(tbx::pickSample(ctx, rng, "Kick_A", "Kick_A_1"), "Kick_A_1");
    EXPECT_EQ(tbx::pickSample(ctx, rng, "Kick_C", ""), "");
    EXPECT_EQ(tbx::pickSample(ctx, rng, "Kick_C", "elsewhere"), "elsewhere");
    EXPECT_EQ(rng.state, 11u);
}

TEST(PickSample, SampleOfAGroupWithConfirmedGenresOutsideTheStyleIsNotTaken) {
    World w;
    // Both sounds belong to the group asked for, so membership alone is not enough: the techno
    // sound is refused in style "h" and leaves "lib" as the one candidate.
    w.catalog->setSamples({ownSnd("mine", "Kick_A", "KICK", {"techno"}), snd("lib", "Kick_A", "KICK")});
    for (uint64_t seed = 0; seed < 10; ++seed) {
        Rng rng(seed);
        EXPECT_EQ(tbx::pickSample(w.ctx(), rng, "Kick_A", ""), "lib");
    }
}

TEST(PickSample, Wp2KeepsStandInsWithinTheStyleAndTheRhythmKind) {
    World w;
    w.wp2();
    w.style.wp2.forbidden = {"Kick_B"};
    w.catalog->setSamples({
        snd("lib", "Kick_A", "KICK"),
        ownSnd("own_forbidden", "Kick_B", "KICK", {"h"}),
        ownSnd("own_ok", "Kick_C", "KICK", {"h"}),
        snd("shaker", "Shaker_Soft", "SHAKER"),
        ownSnd("own_open", "Shaker_Sandy_Open", "SHAKER", {"h"}),
        ownSnd("own_soft_marked_open", "Shaker_Soft_2", "SHAKER", {"h"}),
    });
    // Index 5 is own_soft_marked_open, the last entry of the list above, so the order there must
    // not change. Its group name looks soft; the mark 2 alone makes it an open shaker. own_open
    // carries no mark and is told by its group name.
    w.catalog->editSamples([](std::vector<tbx::Sample>& s) { s[5].shaker = 2; });
    for (uint64_t seed = 0; seed < 30; ++seed) {
        Rng rng(seed);
        const std::string kick = tbx::pickSample(w.ctx(), rng, "Kick_A", "");
        EXPECT_TRUE(kick == "lib" || kick == "own_ok") << kick;
        rng = Rng(seed);
        EXPECT_EQ(tbx::pickSample(w.ctx(), rng, "Shaker_Soft", ""), "shaker");
    }
    // The rules sift stand-ins only: a forbidden group keeps its own sounds.
    std::set<std::string> forbiddenGroup;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        Rng rng(seed);
        forbiddenGroup.insert(tbx::pickSample(w.ctx(), rng, "Kick_B", ""));
    }
    EXPECT_EQ(forbiddenGroup, (std::set<std::string>{"own_forbidden", "own_ok"}));
    // The same sounds are fine when the rule package is absent.
    w.rules.wp2.loaded = false;
    // Collecting the results over many seeds shows which candidates exist without tying the test
    // to their order.
    std::set<std::string> seen;
    for (uint64_t seed = 0; seed < 60; ++seed) {
        Rng rng(seed);
        seen.insert(tbx::pickSample(w.ctx(), rng, "Shaker_Soft", ""));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"shaker", "own_open", "own_soft_marked_open"}));
}

}  // namespace
