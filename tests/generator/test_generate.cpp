#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "arrange/invariants.h"
#include "generator/gates.h"
#include "generator/generate.h"
#include "generator/rhythm.h"
#include "generator/tempo_kit.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbx {
namespace {

using tbxtest::catalogOf;
using tbxtest::ctxFor;
using tbxtest::fullCatalog;
using tbxtest::rules3;

std::vector<std::string> ids(const Loop& loop) {
    std::vector<std::string> out;
    for (const Track& t : loop.tracks) out.push_back(t.id);
    return out;
}

// A role-based style without any package, built to show one rule at a time.
struct SmallBook {
    Rules rules;
    Style& style() { return rules.styles.at("t"); }
    SmallBook() {
        rules.schema_version = "test";
        rules.inventory = {{"KICK", {{"Kick_A", 2}}},
                           {"CLAP", {{"Clap_A", 2}, {"Clap_Trap_Short", 1}}},
                           {"SNARE", {{"Snare_A", 2}, {"Snare_Rimshot", 1}, {"Snare_Short_Trap", 1}}},
                           {"SNAP", {{"Snap_A", 2}}},
                           {"PERC", {{"Perc_Low_A", 4}, {"Perc_Mid_A", 4}}}};
        Style s;
        s.id = "t";
        s.sample_family_weights_pct_if_role_selected = {{"KICK", {{"Kick_A", 100}}},
                                                        {"CLAP", {{"Clap_A", 100}}},
                                                        {"SNARE", {{"Snare_A", 100}}},
                                                        {"SNAP", {{"Snap_A", 100}}},
                                                        {"PERC", {{"Perc_Low_A", 50}, {"Perc_Mid_A", 50}}}};
        s.percussion_subgroup_eligibility_by_slot = {{"low", {"Perc_Low_A"}}, {"mid", {"Perc_Mid_A"}}};
        s.gain_pct_relative_to_kick_after_sample_calibration = {{"kick", 100}, {"clap", 80}, {"snare", 60}};
        rules.styles["t"] = s;
        rules.style_order = {"t"};
    }
};

std::shared_ptr<Catalog> smallCatalog(const Rules& r, bool rimshot = true) {
    std::vector<std::pair<std::string, int>> g = {{"Kick_A", 2},       {"Clap_A", 2},     {"Snare_A", 2},
                                                  {"Snap_A", 2},       {"Perc_Low_A", 4}, {"Perc_Mid_A", 4},
                                                  {"Clap_Trap_Short", 1}};
    if (rimshot) g.push_back({"Snare_Rimshot", 1});
    return catalogOf(r, g);
}

TEST(Generate, SameInputsSameLoopAndTheTempoRules) {
    const auto cat = fullCatalog(rules3(), 3);
    for (const char* style : {"tech_house", "techno", "afro_house", "dnb", "turkish_9_8"}) {
        SCOPED_TRACE(style);
        const Ctx ctx = ctxFor(rules3(), style, *cat);
        ASSERT_NE(ctx.style, nullptr);
        const Loop a = generate(ctx, 42, 0);
        EXPECT_EQ(a.toJson(2), generate(ctx, 42, 0).toJson(2));
        EXPECT_TRUE(a.bpm_auto);
        EXPECT_EQ(a.bpm, autoTempo(*ctx.style, 42));
        EXPECT_EQ(a.genre, style);
        EXPECT_EQ(a.seed, 42u);
        EXPECT_NE(a.toJson(2), generate(ctx, 43, 0).toJson(2));
    }
    const Ctx ctx = ctxFor(rules3(), "tech_house", *cat);
    const struct {
        float asked, bpm;
        bool automatic;
    } tempi[] = {{10, 20, false},
                 {500, 400, false},
                 {1000, 400, false},
                 {126.5f, 126.5f, false},
                 {-3, autoTempo(*ctx.style, 9), true},
                 {std::numeric_limits<float>::quiet_NaN(), autoTempo(*ctx.style, 9), true}};
    for (const auto& t : tempi) {
        SCOPED_TRACE(t.asked);
        const Loop loop = generate(ctx, 9, t.asked);
        EXPECT_EQ(loop.bpm, t.bpm);
        EXPECT_EQ(loop.bpm_auto, t.automatic);
    }
}

// Every style of the compiled-in rulebook, over a library holding every bank,
// gives loops that break none of the invariants, and the stamped version is
// what the gates say.
TEST(Generate, EveryStyleKeepsTheInvariants) {
    const auto cat = fullCatalog(rules3(), 3);
    ASSERT_EQ(rules3().style_order.size(), 101u);
    int withParts = 0;
    for (const std::string& id : rules3().style_order) {
        const Ctx ctx = ctxFor(rules3(), id, *cat);
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            const Loop loop = generate(ctx, seed, 0);
            const std::vector<std::string> problems = loopProblems(ctx, loop);
            EXPECT_TRUE(problems.empty()) << id << " seed " << seed << ": " << problems.front();
            withParts += !loop.tracks.empty();
        }
    }
    EXPECT_EQ(withParts, 404);
}

TEST(Generate, BadContextsGiveAnEmptyLoopNeverACrash) {
    const auto cat = fullCatalog(rules3(), 1);
    Ctx ctx = ctxFor(rules3(), "no_such_style", *cat);
    EXPECT_EQ(ctx.style, nullptr);
    const Loop none = generate(ctx, 1, 0);
    EXPECT_TRUE(none.tracks.empty());
    EXPECT_EQ(none.warnings, std::vector<std::string>{"no style to generate"});

    // An empty library: every role is left out with its warning; the loop is
    // still a loop.
    const Catalog empty;
    for (const char* style : {"tech_house", "techno"}) {
        SCOPED_TRACE(style);
        const Ctx c = ctxFor(rules3(), style, empty);
        const Loop loop = generate(c, 5, 0);
        EXPECT_TRUE(loop.tracks.empty());
        ASSERT_FALSE(loop.warnings.empty());
        for (const std::string& w : loop.warnings)
            EXPECT_NE(w.find(": no eligible samples on disk, "), std::string::npos) << w;
        Loop back;
        EXPECT_TRUE(Loop::fromJson(loop.toJson(2), back, nullptr));
    }
}

TEST(Generate, RoleBasedChoicesOfTheLoopGenerator) {
    SmallBook book;
    const auto cat = smallCatalog(book.rules);
    Style& s = book.style();

    // A style without optional tables plays its kick alone.
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *cat), 3, 120);
        EXPECT_EQ(ids(loop), std::vector<std::string>{"kick"});
        EXPECT_EQ(loop.rules_version, 3);
        EXPECT_EQ(loop.backbeat_mode, "none");
        EXPECT_EQ(loop.ref_gain, 100.0f);
    }
    // A backbeat whose mode weights are all 0 is a clap; a snare layered under
    // it takes three quarters of its gain.
    s.role_presence_pct_per_loop = {{"backbeat", 100}};
    s.backbeat_mode_weights_pct_if_present = {{"clap", 0}, {"snare", 0}};
    EXPECT_EQ(generate(ctxFor(book.rules, "t", *cat), 3, 120).backbeat_mode, "clap");
    s.backbeat_mode_weights_pct_if_present = {{"clap_snare_layer", 1}};
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *cat), 3, 120);
        EXPECT_EQ(ids(loop), (std::vector<std::string>{"kick", "clap", "snare"}));
        EXPECT_EQ(loop.tracks[2].gain_pct, 45.0f);
    }
    // "rim_or_snap" without a rimshot sound plays a snap, whatever the coin
    // says; the mode stays as drawn.
    s.backbeat_mode_weights_pct_if_present = {{"rim_or_snap", 1}};
    const auto noRim = smallCatalog(book.rules, false);
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Loop loop = generate(ctxFor(book.rules, "t", *noRim), seed, 120);
        EXPECT_EQ(loop.backbeat_mode, "rim_or_snap");
        EXPECT_EQ(ids(loop), (std::vector<std::string>{"kick", "snap"}));
    }
    // A backbeat fill whose weights are all 0 is "regular" and adds no part.
    s.backbeat_mode_weights_pct_if_present = {{"clap", 1}};
    s.backbeat_fill_any_pct_per_loop = 100;
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *cat), 3, 120);
        EXPECT_EQ(loop.fill, "regular");
        EXPECT_EQ(ids(loop), (std::vector<std::string>{"kick", "clap"}));
    }
    s.clap_trap_short_weight_if_backbeat_fill = 1;
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *cat), 3, 120);
        EXPECT_EQ(loop.fill, "clap_trap");
        EXPECT_EQ(ids(loop), (std::vector<std::string>{"kick", "clap", "clap_fill"}));
        EXPECT_EQ(loop.tracks[2].group, "Clap_Trap_Short");
    }
    // Three slots of a table that only knows "low": two low slots, then a
    // re-draw among mid and high that finds nothing, so a mid slot.
    s.backbeat_fill_any_pct_per_loop = 0;
    s.percussion_slot_count_probability_pct = {{"3", 100}};
    s.percussion_role_choice_weights_pct_if_slot = {{"low", 100}};
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *cat), 3, 120);
        ASSERT_EQ(ids(loop), (std::vector<std::string>{"kick", "clap", "perc1", "perc2", "perc3"}));
        EXPECT_EQ(loop.tracks[2].role, Role::PercLow);
        EXPECT_EQ(loop.tracks[3].role, Role::PercLow);
        EXPECT_EQ(loop.tracks[4].role, Role::PercMid);
        EXPECT_EQ(loop.tracks[4].group, "Perc_Mid_A");
    }
    // A role without a sound is left out with its warning.
    const auto kicksOnly = catalogOf(book.rules, {{"Kick_A", 1}});
    {
        const Loop loop = generate(ctxFor(book.rules, "t", *kicksOnly), 3, 120);
        EXPECT_EQ(ids(loop), std::vector<std::string>{"kick"});
        EXPECT_EQ(loop.warnings[0], "Clap: no eligible samples on disk, role disabled");
    }
}

// Each part's sound and rhythm come from its own streams: the parts another
// part adds or leaves out never shift them.
TEST(Generate, APartsStreamsAreItsOwn) {
    SmallBook book;
    Style& s = book.style();
    s.role_presence_pct_per_loop = {{"backbeat", 100}};
    s.backbeat_mode_weights_pct_if_present = {{"clap", 1}};
    const auto cat = smallCatalog(book.rules);
    const Loop withClap = generateBase(ctxFor(book.rules, "t", *cat), 11, 120);
    const auto noClap = catalogOf(book.rules, {{"Kick_A", 2}, {"Snap_A", 2}});
    const Loop without = generateBase(ctxFor(book.rules, "t", *noClap), 11, 120);
    ASSERT_EQ(without.tracks.size(), 1u);
    EXPECT_EQ(withClap.tracks[0].sample, without.tracks[0].sample);
    EXPECT_EQ(withClap.tracks[0].notes.size(), without.tracks[0].notes.size());
}

}  // namespace
}  // namespace tbx
