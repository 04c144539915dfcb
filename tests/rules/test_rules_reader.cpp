// What the reader stores from the fixture: base sections, styles of both
// engines, the library-3 variant and the rule packages.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "rules/rules_text.h"

namespace {

using rulestest::fixture;
using rulestest::fixture3;
using rulestest::Json;
using Weights = std::map<std::string, double>;
using Bar = std::vector<std::pair<int, int>>;

// Parses a document that must be accepted and returns the rulebook by value. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void, so after a refusal the
// caller goes on with the default rulebook. Callers that look into library3_rules keep the
// returned object in a local, which holds the variant alive while they use a reference to it.
tbx::Rules parseOk(const Json& j) {
    std::string err;
    tbx::Rules r = tbx::Rules::parse(j.dump(), &err);
    EXPECT_EQ(err, "") << err;
    return r;
}

TEST(RulesReader, FixtureReadsWithoutMessageAndLeavesErrAlone) {
    // A non-empty start value tells an untouched string from one that was cleared. Success leaves
    // err as it was, so a caller has to clear it before the call if it wants to test it
    // afterwards.
    std::string err = "kept";
    const tbx::Rules r = tbx::Rules::parse(rulestest::fixtureText(), &err);
    EXPECT_EQ(err, "kept");
    // This has to stop the test: with two null pointers the sharing check at the end would pass
    // without proving anything.
    ASSERT_NE(r.library3_rules, nullptr);
    // Same text, same rulebook; a copy shares its library-3 variant.
    EXPECT_TRUE(r == fixture());
    // Guards the comparison above against an operator== that finds any two rulebooks equal.
    EXPECT_FALSE(r == tbx::Rules());
    const tbx::Rules copy = r;
    EXPECT_EQ(copy.library3_rules, r.library3_rules);
}

TEST(RulesReader, EmbeddedRulebookReadsWithoutMessage) {
    std::string err;
    const tbx::Rules r = tbx::Rules::parse(std::string(tbx::embeddedRulesText()), &err);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(r.styles.empty());
    EXPECT_TRUE(tbx::Rules::embedded() == r);
    // Two calls give the same object, so a caller may keep the reference instead of copying the
    // rulebook.
    EXPECT_EQ(&tbx::Rules::embedded(), &tbx::Rules::embedded());
}

TEST(RulesReader, EmptyObjectIsTheDefaultRulebook) {
    std::string err;
    const tbx::Rules r = tbx::Rules::parse("{}", &err);
    // The message is the one thing that tells this result from a refusal, because a refused text
    // also comes back as the default rulebook.
    EXPECT_EQ(err, "");
    EXPECT_TRUE(r == tbx::Rules());
    // These defaults belong to a base without the keys. The library-3 variant has its own, 3 and
    // "3.0", tested at the end of this file.
    EXPECT_EQ(r.library_version, 1);
    EXPECT_EQ(r.label, "2.0");
    EXPECT_EQ(r.special_only, (std::set<std::string>{"Clap_Trap_Short", "Snare_Short_Trap", "Perc_High_Tamb_Reverb"}));
}

TEST(RulesReader, BaseSections) {
    const tbx::Rules& r = fixture();
    EXPECT_EQ(r.schema_version, "tambrix.rules.test");
    EXPECT_EQ(r.inventory_expected_total, 194);
    EXPECT_EQ(r.library_version, 2);
    EXPECT_EQ(r.inventory.size(), 11u);  // a category without groups gets no entry
    EXPECT_EQ(r.inventory.count("EMPTY"), 0u);
    EXPECT_EQ(r.inventory.at("SNAP"), (std::map<std::string, int>{{"Snap", 17}, {"Snap_Reverb", 14}}));
    // The base keeps folder names as written, with capitals, blanks and ampersand, whereas the
    // library-3 folders are keyed by their normalised path.
    EXPECT_EQ(r.group_folders.at("Clap Dub & Bass"), "Clap_Classic");
    EXPECT_EQ(r.folder_banks.at("Kick Rap Modern"), "Kick_House_Modern");
    EXPECT_EQ(r.name_aliases.at("kick_house_modren"), "Kick_House_Modern");
    EXPECT_EQ(r.ignored_folders, (std::vector<std::string>{"zfx_textures", "__MACOSX"}));
    EXPECT_EQ(r.legacy_ids.at("Clap_House_Classic_1"), "Clap_Classic_16");
    const tbx::PercFamily& low = r.percussion_rhythm_families.at("low_anchor_offbeat");
    // Steps count from 1 in the JSON and from 0 in memory, so these two are written there as 7 and
    // 15.
    EXPECT_EQ(low.steps, (std::vector<int>{6, 14}));
    EXPECT_EQ(low.velocity_pattern, (std::vector<int>{58, 68}));
    EXPECT_EQ(low.role, "low");
    EXPECT_EQ(r.percussion_rhythm_families.at("high_sixteenths").steps, (std::vector<int>{0, 8}));
    // The order is held apart from the styles because it is not key order, in which shuffle_rock
    // would come first.
    EXPECT_EQ(r.style_order, (std::vector<std::string>{"tech_house", "techno", "shuffle_rock"}));
    // The base holds no library-3 data and no package.
    EXPECT_TRUE(r.folders.empty());
    // The packages are read into the library-3 variant, so code that holds the base finds their
    // flags false and their per-style data not present.
    EXPECT_FALSE(r.wp2.loaded);
    EXPECT_FALSE(r.p27.loaded);
    EXPECT_FALSE(r.style("tech_house")->wp2.present);
}

TEST(RulesReader, ConversionsOfBaseValues) {
    // The scan_rules text stands where an object belongs and is passed over, not refused. The
    // second step shows the order of the conversion: 1e12 is first limited to 2147483647 and then
    // reduced by 1 to count from 0; the other way round it would end at 2147483647.
    Json j = Json::parse(R"({"inventory": {"KICK": {"groups": {"A": 12.7, "B": true, "C": -3.9}}},
        "scan_rules": "ignored", "legacy_ids": {"x": "y"},
        "pattern_engine": {"percussion_rhythm_families": {"f": {"steps": [0, 1e12]}}}})");
    const tbx::Rules r = parseOk(j);
    // Counts are cut towards zero, so 12.7 gives 12 and -3.9 gives -3, and true counts as 1. A
    // count written as text is an error instead.
    EXPECT_EQ(r.inventory.at("KICK"), (std::map<std::string, int>{{"A", 12}, {"B", 1}, {"C", -3}}));
    EXPECT_TRUE(r.group_folders.empty());
    EXPECT_EQ(r.legacy_ids.at("x"), "y");
    // Step 0 is kept, unchecked; a step beyond the int range saturates.
    EXPECT_EQ(r.percussion_rhythm_families.at("f").steps, (std::vector<int>{-1, 2147483646}));
    EXPECT_EQ(r.percussion_rhythm_families.at("f").role, "");
}

TEST(RulesReader, HouseEngineStyle) {
    const tbx::Style& s = *fixture().style("tech_house");
    EXPECT_EQ(s.id, "tech_house");
    EXPECT_EQ(s.name, "Tech House");
    EXPECT_EQ(s.engine, "house");
    EXPECT_EQ(s.group, "House");
    EXPECT_EQ(s.steps_per_bar, 16);
    // A style is described either by parts or by the role tables below, depending on its engine.
    // The patterns styles show the reverse: parts filled, role presence empty.
    EXPECT_TRUE(s.parts.empty());
    EXPECT_EQ(s.tempo_min, 123);
    EXPECT_EQ(s.tempo_max, 132);
    EXPECT_EQ(s.tempo_default, 128);
    EXPECT_EQ(s.last_bar_extra_kick_fill_pct_per_loop, 19);
    EXPECT_EQ(s.swing_activation_pct_per_loop, 50);
    // The JSON holds the ratio as a pair, low value first. Both are required: a list of one value
    // is refused.
    EXPECT_EQ(s.swing_ratio_pct_lo, 52);
    EXPECT_EQ(s.swing_ratio_pct_hi, 60);
    EXPECT_EQ(s.clap_ghost_pct, 5);
    EXPECT_EQ(s.role_presence_pct_per_loop.size(), 8u);  // the text member is skipped
    EXPECT_EQ(s.percussion_slot_count_probability_pct.at("2"), 40);
    EXPECT_EQ(s.sample_family_weights_pct_if_role_selected.at("SHAKER"), (Weights{{"Shaker_Shell_Soft", 40}}));
    EXPECT_EQ(s.midi_rhythm_family_weights_pct_if_role_present.at("closed_hat").at("sixteenth_shuffled"), 45);
    EXPECT_EQ(s.percussion_subgroup_eligibility_by_slot.count("unused"), 0u);
    // These are still the version-2 names in the order written. The variant translates them, and
    // there the first two become one entry.
    EXPECT_EQ(s.percussion_subgroup_eligibility_by_slot.at("low"),
              (std::vector<std::string>{"Perc_Low", "Perc_Low_Main", "Perc_Main"}));
    EXPECT_EQ(s.backbeat_fill_any_pct_per_loop, 24);
    EXPECT_EQ(s.snare_short_trap_weight_if_backbeat_fill, 16);
    EXPECT_EQ(s.fill_weights.size(), 11u);
    EXPECT_EQ(s.fill_weights_legacy.at("clap_flam"), 5000);  // no range check on legacy weights
    EXPECT_EQ(s.fill_intensity.at("medium"), 48);
    EXPECT_EQ(s.ghost_density_pct, 8);
    // One value per step, so the length has to equal steps_per_bar, which is 16 here and would be
    // 12 for shuffle_rock.
    EXPECT_EQ(s.accent_curve_pct.size(), 16u);
}

TEST(RulesReader, PatternsEngineStyles) {
    const tbx::Style& t = *fixture().style("techno");
    EXPECT_EQ(t.engine, "patterns");
    EXPECT_EQ(t.also_groups, (std::vector<std::string>{"House"}));
    EXPECT_EQ(t.swing_ratio_pct_hi, 54);
    EXPECT_TRUE(t.role_presence_pct_per_loop.empty());
    // Stops the test before the parts are indexed below.
    ASSERT_EQ(t.parts.size(), 4u);
    const tbx::Part& kick = t.parts[0];
    EXPECT_EQ(kick.role, "kick");
    EXPECT_FALSE(kick.swing);
    EXPECT_TRUE(kick.fixed);
    EXPECT_EQ(kick.gain, 100);
    // A bar is a list of pairs, zero-based step and then velocity. These four hits are written as
    // steps 1, 5, 9 and 13.
    EXPECT_EQ(kick.patterns[0].bars, (std::vector<Bar>{{{0, 118}, {4, 118}, {8, 118}, {12, 118}}}));
    const tbx::Part& hat = t.parts[1];
    EXPECT_EQ(hat.presence, 95.5);
    EXPECT_EQ(hat.excludes, "rim");
    EXPECT_EQ(hat.vary, 30);
    // A missing velocity is 100; 0 and 200 stay as written.
    EXPECT_EQ(hat.patterns[1].bars, (std::vector<Bar>{{{2, 90}, {6, 100}}, {{2, 0}, {15, 200}}}));
    EXPECT_EQ(hat.patterns[1].w, 1.5);
    const tbx::Part& clap = t.parts[2];
    EXPECT_EQ(clap.presence, 100);
    EXPECT_EQ(clap.gain, 30);
    EXPECT_TRUE(clap.swing);
    EXPECT_EQ(clap.patterns[0].w, 1);
    EXPECT_EQ(t.parts[3].patterns[3].bars, (std::vector<Bar>{{}}));  // one empty bar
    // 1000 is the highest fill weight accepted; 1000.5 is refused. The legacy weights have no such
    // limit.
    EXPECT_EQ(t.fill_weights.at("perc_run"), 1000);
    // A fraction from 0 to 1, not a percentage like most of its neighbours.
    EXPECT_EQ(t.fill_p2bar, 0.25);
    EXPECT_EQ(t.ghost_density_pct, 0);

    const tbx::Style& s = *fixture().style("shuffle_rock");
    EXPECT_EQ(s.steps_per_bar, 12);
    // Three steps to a beat in a bar of 12 leave four beats, as in the 16-step styles with four
    // steps each.
    EXPECT_EQ(s.beat_steps, 3);
    EXPECT_EQ(s.swing_activation_pct_per_loop, 0);
    EXPECT_EQ(s.swing_ratio_pct_lo, 50);
    EXPECT_EQ(s.fill_p2bar, 0.2);
    // -1 says that the style gives no value. It cannot come from the JSON, where anything outside
    // 0..60 is refused, and it differs from techno's 0.
    EXPECT_EQ(s.ghost_density_pct, -1);
    EXPECT_EQ(s.parts[0].patterns[0].bars[1].back(), (std::pair<int, int>{11, 80}));  // step 12 of 12
    EXPECT_EQ(s.parts[1].patterns[0].name, "p");
}

TEST(RulesReader, LibraryThreeSettings) {
    const tbx::Rules& v = fixture3();
    // The nesting ends here: a variant has no variant of its own, so code that follows this
    // pointer does so once.
    EXPECT_EQ(v.library3_rules, nullptr);
    EXPECT_EQ(v.library_version, 3);
    EXPECT_EQ(v.inventory_expected_total, 237);
    EXPECT_EQ(v.legacy_hidden_total, 2);
    EXPECT_EQ(v.inventory.at("SHAKER").size(), 2u);
    // The base's folder tables are emptied in the variant, which goes by its own folder rules
    // instead.
    EXPECT_TRUE(v.group_folders.empty());
    EXPECT_TRUE(v.folder_banks.empty());
    // The aliases are replaced, not merged: kick_house_modren from the base is gone. The ignored
    // folders work the same way and lose __MACOSX.
    EXPECT_EQ(v.name_aliases, (std::map<std::string, std::string>{{"cloased_hat_basic", "Hat_Closed_Basic"}}));
    EXPECT_EQ(v.ignored_folders, (std::vector<std::string>{"zfx_textures"}));
    // Two paths that normalise alike make one rule, the later one.
    ASSERT_EQ(v.folders.size(), 3u);
    // The keys have been through normFolder, so a path must be normalised the same way before it
    // is looked up here.
    EXPECT_EQ(v.folders.at("clap/clap hh & lofi/clap hh classic").bank, "Clap_Classic");
    const tbx::FolderRule& shaker = v.folders.at("shaker/shaker shell soft");
    // This folder names no bank and carries prefixes instead, so an empty bank is a valid state
    // that code using the rule has to expect.
    EXPECT_EQ(shaker.bank, "");
    EXPECT_EQ(shaker.prefixes.size(), 1u);
    // The third library has its own set. It lists Snare_Trap_Short where the default rulebook has
    // Snare_Short_Trap.
    EXPECT_EQ(v.special_only, (std::set<std::string>{"Clap_Trap_Short", "Snare_Trap_Short", "Perc_High_Tamb_Reverb"}));
    // The number is a share of the old weight: 1.0 passes all of Snap_Reverb on to Snap.
    EXPECT_EQ(v.bank_map_2_to_3.at("Snap_Reverb"), (Weights{{"Snap", 1.0}}));
    // A bank without targets keeps its entry, so finding a key here does not mean there is a
    // target to use.
    EXPECT_TRUE(v.bank_map_2_to_3.at("Empty_Bank").empty());
    EXPECT_EQ(v.ids_2_to_3.at("Kick_Techno_Modern_12"), "kick_techno_modern_28");
    // Two version-2 ids lead to this one, so the way back is not exact: Kick_Techno_Modern_12 goes
    // to kick_techno_modern_28 and returns as Kick_Techno_Modern_4.
    EXPECT_EQ(v.ids_3_to_2.at("kick_techno_modern_28"), "Kick_Techno_Modern_4");  // the later one
    EXPECT_EQ(v.names_with_other_audio_in_2.count("Clap_Classic_5"), 1u);
    EXPECT_EQ(v.legacy.at("Perc_Low_9").home, "Perc_Low_Main");
    EXPECT_EQ(v.legacy.at("Snap_Reverb_14").bank, "");
    EXPECT_EQ(v.rulebook_banks.at("special").at("clave"), "Perc_High_Clave");
    EXPECT_EQ(v.labels.at("Perc_Low_Main"), "Low Main");
    EXPECT_EQ(v.clip_banks, (std::set<std::string>{"Kick_Fractured"}));
    // 12000 is the longest length the guard accepts, and fractions of a millisecond are kept.
    EXPECT_EQ(v.max_length_ms, (Weights{{"Crash_Wide", 12000}, {"Ride_Main", 6000.5}}));
    // Kept from the base.
    EXPECT_EQ(v.schema_version, "tambrix.rules.test");
    EXPECT_EQ(v.legacy_ids, fixture().legacy_ids);
    EXPECT_EQ(v.style_order, fixture().style_order);
}

TEST(RulesReader, LibraryThreeTranslatesStyleBanks) {
    const tbx::Style& s = *fixture3().style("tech_house");
    const auto& fam = s.sample_family_weights_pct_if_role_selected;
    // The old weight of 40 is split into 15 and 25, so the translation leaves the sum for the role
    // unchanged.
    EXPECT_EQ(fam.at("SHAKER"), (Weights{{"Shaker_Shell_Soft_Fast", 15}, {"Shaker_Shell_Soft_Open", 25}}));
    EXPECT_EQ(fam.at("PERC"), (Weights{{"Perc_High_Tamb", 40}, {"Perc_Low_Main", 60}}));
    EXPECT_EQ(fam.at("SNAP"), (Weights{{"Snap", 15}}));  // banks that meet are summed
    // Perc_Low turns into Perc_Low_Main, which is listed already. The list keeps one of them, in
    // the earlier place, so three names become two.
    EXPECT_EQ(s.percussion_subgroup_eligibility_by_slot.at("low"), (std::vector<std::string>{"Perc_Low_Main", "Perc_Main"}));
    // Parts of the patterns engine are translated too, not just the role tables of the house
    // engine.
    EXPECT_EQ(fixture3().style("techno")->parts[3].families, (Weights{{"Perc_Low_Main", 100}}));
    // The base keeps its own banks.
    EXPECT_EQ(fixture().style("tech_house")->sample_family_weights_pct_if_role_selected.at("SHAKER"),
              (Weights{{"Shaker_Shell_Soft", 40}}));
}

TEST(RulesReader, Wp2Global) {
    const tbx::Wp2Global& w = fixture3().wp2;
    EXPECT_TRUE(w.loaded);
    EXPECT_EQ(w.rules_version, 4);  // not the one inside "global"
    EXPECT_EQ(w.kick_exclusive.at("Kick_Fractured"), "techno");
    EXPECT_EQ(w.fractured_bank, "Kick_Fractured");
    EXPECT_EQ(w.max_bpm_four_on_floor, 120);
    EXPECT_EQ(w.shaker_patterns.at("open_afro_organic").at("bell"), -5);
    EXPECT_EQ(w.shaker_open_min_gap_steps, 3);
    EXPECT_EQ(w.shaker_open_max_per_bar, 5);
    EXPECT_EQ(w.closed_heavy_bank, "Hat_Closed_Heavy");
    EXPECT_EQ(w.closed_heavy_max_per_bar, 3);
    EXPECT_EQ(w.no_roll_snare_banks, (std::set<std::string>{"Snare_Rimshot"}));
    // The outer list is the two bars of the clave and a count other than two is refused. Hits
    // count from 0, three in the first bar and two in the second.
    EXPECT_EQ(w.son_3_2, (std::vector<std::vector<int>>{{0, 3, 6}, {2, 4}}));
    EXPECT_EQ(w.structural_son_pct, 75);
    EXPECT_EQ(w.decorative_quote_pct, 25);
    EXPECT_EQ(w.tom_contour.size(), 2u);
    EXPECT_EQ(w.tom_contour_velocity, (std::vector<int>{110, 100, 96, 1}));
}

TEST(RulesReader, Wp2PerStyle) {
    const tbx::Style& h = *fixture3().style("tech_house");
    const tbx::Wp2Style& w = h.wp2;
    EXPECT_TRUE(w.present);
    EXPECT_EQ(w.template_, "classic");
    // Collecting the ids lets one comparison check the order and the number of entries together.
    std::vector<std::string> order;
    for (const auto& c : w.ear_candy) order.push_back(c.id);
    // A fixed rank first ("glass" before "high_bell" before "mid_sweet"), then the id.
    EXPECT_EQ(order, (std::vector<std::string>{"cowbell_main", "glass", "high_bell", "mid_sweet", "alpha", "zeta"}));
    EXPECT_EQ(w.ear_candy[0].role, "perc_mid");
    EXPECT_EQ(w.ear_candy[0].gain_hi, 30);
    EXPECT_EQ(w.ear_candy_max, 2);
    EXPECT_EQ(w.ear_candy_slot, 2);
    // The upper limit has a small tolerance: 100.0001 is accepted, 100.001 is refused.
    EXPECT_EQ(w.rim.at("Snare_Rimshot"), 100.0001);
    EXPECT_EQ(w.part_special.at("perc1").pct, 12);
    EXPECT_EQ(w.snare_layers.size(), 2u);
    // The package's families are written into the style's own table, not into wp2, so code that
    // picks samples from that table sees them without knowing the package.
    EXPECT_EQ(h.sample_family_weights_pct_if_role_selected.at("CLAP"), (Weights{{"Clap_Classic", 100}}));
    EXPECT_EQ(h.perc_high_tamb_reverb_overlay_pct_if_clap_present, 7);
    EXPECT_TRUE(w.has_backbeat);
    EXPECT_EQ(w.backbeat_presence, 97);
    EXPECT_EQ(w.snare_layer_gain_lo, 30);
    EXPECT_EQ(w.snap_layer_gain, 45);
    EXPECT_EQ(w.clap_layer_if_snare, 20);

    const tbx::Style& t = *fixture3().style("techno");
    // The base style has four parts and the package appends one. The indexes of the old parts stay
    // valid, and the new one is at 4.
    ASSERT_EQ(t.parts.size(), 5u);
    EXPECT_EQ(t.parts[4].id, "perc2");
    EXPECT_EQ(t.parts[4].families, (Weights{{"Perc_High_Clave", 100}}));  // "parts" sees the added part
    EXPECT_EQ(t.parts[1].families, (Weights{{"Hat_Closed_Basic", 70}, {"Hat_Closed_Heavy", 30}}));
    // The package's patterns replace the part's list instead of being added to it; the single
    // entry also makes index 0 valid below.
    ASSERT_EQ(t.parts[2].patterns.size(), 1u);
    EXPECT_EQ(t.parts[2].patterns[0].name, "sparse");
    // Without "layer_if_clap" the layer gains keep their defaults.
    EXPECT_EQ(t.wp2.snare_layer_gain_lo, 35);
    EXPECT_EQ(t.wp2.snare_layer_gain_hi, 55);
    EXPECT_EQ(t.wp2.snap_layer_gain, 50);
    EXPECT_EQ(t.wp2.clap_layer_if_snare, -1);
    // The part named here is the one the same package adds, so parts have to be added before these
    // names are checked.
    EXPECT_EQ(t.wp2.backbeat_parts.at("perc"), "perc2");
    // These are indexes into the rim part's patterns. It has four, so 3 is the last one accepted
    // and 4 is refused.
    EXPECT_EQ(t.wp2.backbeat_shared.at("rim").outside, (std::vector<int>{0, 3}));
    EXPECT_EQ(t.wp2.shaker_open_patterns, "open");

    const tbx::Style& s = *fixture3().style("shuffle_rock");
    EXPECT_EQ(s.wp2.shaker_open_patterns, "open_afro_organic");
    EXPECT_EQ(s.perc_high_tamb_reverb_overlay_pct_if_clap_present, 0);
    // A style may have wp2 data without a backbeat section, so the flag has to be tested before
    // the backbeat values are used.
    EXPECT_FALSE(s.wp2.has_backbeat);
}

// An empty list is refused in a style's own part and in an added part, but as a replacement it is
// accepted. Code that picks a pattern therefore has to be ready for a part that has none.
TEST(RulesReader, Wp2EmptyPartPatternsLeaveThePartWithout) {
    Json j = rulestest::fixtureJson();
    j["wp2"]["styles"]["techno"]["part_patterns"]["kick"] = Json::array();
    const tbx::Rules r = parseOk(j);
    EXPECT_TRUE(r.library3_rules->style("techno")->parts[0].patterns.empty());
}

TEST(RulesReader, Wp3Wp5Wp6) {
    const tbx::Rules& v = fixture3();
    EXPECT_EQ(v.wp3.live_kit_fade_ms, 5.5);
    const tbx::Wp3Style& h = v.style("tech_house")->wp3;
    // The 2-bar chance below may not exceed this 4-bar one; 10 against 28 passes, 30 would be
    // refused.
    EXPECT_EQ(h.p4, 28);
    EXPECT_EQ(h.p2, 10);
    EXPECT_EQ(h.second, 5);
    EXPECT_EQ(h.gain, 40);
    EXPECT_EQ(v.style("techno")->wp3.gain, 200);
    EXPECT_TRUE(v.style("techno")->wp3.hat_choke);
    EXPECT_EQ(v.style("shuffle_rock")->wp3.gain, 30);  // read only together with banks

    EXPECT_EQ(v.wp5.fr_same_file_pct, 100);
    // Stored by position although the JSON names each mask, so the order of this array is part of
    // the format. The four shares add up to 100.
    EXPECT_EQ(v.wp5.fr_masks, (std::array<double, 4>{40, 35, 20, 5}));
    const tbx::Wp5Style& w5 = v.style("tech_house")->wp5;
    EXPECT_EQ(w5.mode, "kick");
    EXPECT_EQ(w5.roles.at("closed_hat").max, 40);
    // The first of five values, all of which the reader requires.
    EXPECT_EQ(w5.reverse_clap[0], 12);
    EXPECT_EQ(w5.fr_hats, 40);
    EXPECT_EQ(v.style("shuffle_rock")->wp5.mode, "off");
    EXPECT_EQ(v.style("shuffle_rock")->wp5.fr_hats, 0);

    EXPECT_EQ(v.wp6.zorva_new_pct, 25);
    // The three values are the chance that swing is used, then the lowest and highest ratio. The
    // ratios must lie within 50..75 and in rising order, while the chance may be 0.
    EXPECT_EQ(v.style("tech_house")->wp6.swing, (std::array<double, 3>{50, 52, 60}));
    EXPECT_TRUE(v.style("shuffle_rock")->wp6.present);
    EXPECT_EQ(v.style("shuffle_rock")->wp6.swing, (std::array<double, 3>{0, 50, 50}));
}

// Unlike the values that are refused with a message, these are moved to the nearest limit: 1
// becomes 2, -5 becomes 0, 250 becomes 100 and 0.5 becomes 1. parseOk shows that it happens
// silently.
TEST(RulesReader, ClampedPackageValues) {
    Json j = rulestest::fixtureJson();
    j["wp3"]["global"]["live_kit_fade_ms"] = 1;
    j["wp6"]["global"]["zorva_new_pct"] = -5;
    j["wp6"]["global"]["zorva_legacy_pct"] = 250;
    j["wp6"]["global"]["zorva_smoothing_ms"] = 0.5;
    j["wp3"]["styles"]["techno"]["crash"]["gain"] = -5;
    j["wp2"]["styles"]["techno"]["ear_candy_slot"] = -1;
    const tbx::Rules r = parseOk(j);
    // The reference points into the variant that r holds, so r has to stay in scope until the last
    // check.
    const tbx::Rules& v = *r.library3_rules;
    EXPECT_EQ(v.wp3.live_kit_fade_ms, 2);
    EXPECT_EQ(v.wp6.zorva_new_pct, 0);
    EXPECT_EQ(v.wp6.zorva_legacy_pct, 100);
    EXPECT_EQ(v.wp6.zorva_smoothing_ms, 1);
    EXPECT_EQ(v.style("techno")->wp3.gain, 0);
    EXPECT_EQ(v.style("techno")->wp2.ear_candy_slot, 0);
}

TEST(RulesReader, P27) {
    const tbx::Rules& v = fixture3();
    EXPECT_TRUE(v.p27.loaded);
    // wp6 has a field of the same name that stays at 25. Both are kept, so code has to choose
    // which package it reads.
    EXPECT_EQ(v.p27.zorva_new_pct, 100);
    EXPECT_EQ(v.p27.zorva_algo, 9);
    EXPECT_EQ(v.p27.length_default_beats, 0.1667);
    ASSERT_EQ(v.p27.inactive_profiles.size(), 2u);
    EXPECT_EQ(v.p27.inactive_profiles[0].name, "Future Garage");
    EXPECT_EQ(v.p27.inactive_profiles[0].template_, "garage");
    // An entry of this list can be marked active, but the reader accepts that only when a style
    // exists for it.
    EXPECT_TRUE(v.p27.inactive_profiles[1].active);

    const tbx::P27Style& h = v.style("tech_house")->p27;
    EXPECT_TRUE(h.edm);
    // The style lists no banks of its own, so it gets the whole EDM set.
    EXPECT_EQ(h.roll_banks, v.p27.edm_banks);
    EXPECT_EQ(h.roll_pct, 100);
    EXPECT_EQ(h.accent_min, 104);
    EXPECT_EQ(h.swell_min, 112);
    EXPECT_EQ(h.drop_max, 125);
    // 0 is a given chance, whereas -1 further down means that the style has no kit character at
    // all.
    EXPECT_EQ(h.kit_live_pct, 0);
    // A cap may lower the crash chance or equal it, never raise it: 20 is under this style's p4 of
    // 28.
    EXPECT_EQ(h.crash_cap, 20);
    EXPECT_TRUE(h.has_swing_override);
    // The override is stored beside the wp6 swing, which still reads 50, 52, 60, so code has to
    // test the flag and prefer these values itself.
    EXPECT_EQ(h.swing_override, (std::array<double, 3>{17, 51, 55}));

    const tbx::P27Style& t = v.style("techno")->p27;
    EXPECT_EQ(t.roll_banks, (Weights{{"Snare_Dance_Main", 100}}));  // own banks win over the EDM banks
    EXPECT_EQ(t.kit_live_pct, 20);
    EXPECT_EQ(t.kit_disco_pct, 10);
    EXPECT_EQ(t.crash_cap, 20);  // equal to p4

    const tbx::P27Style& s = v.style("shuffle_rock")->p27;
    EXPECT_TRUE(s.trap);
    EXPECT_TRUE(s.dense_only);
    // The percentage comes from the style's dense_only entry, where tech_house above gets 100.
    EXPECT_EQ(s.roll_pct, 30);
    EXPECT_EQ(s.roll_banks, v.p27.trap_banks);
    // A soft group's accents are its crash range; no forward/reverse hats, no kit character.
    EXPECT_EQ(s.swell_min, 96);
    EXPECT_EQ(s.drop_max, 112);
    EXPECT_EQ(s.kit_live_pct, -1);
    EXPECT_EQ(s.crash_cap, -1);
}

// Techno has forward/reverse hats, and leaving just techno out of kit_character is refused. With
// the whole section gone that check does not apply, and the style is marked as having none.
TEST(RulesReader, P27WithoutKitCharacterKeepsNone) {
    Json j = rulestest::fixtureJson();
    j["p27"].erase("kit_character");
    j["p27"].erase("crash_velocity");
    const tbx::Rules r = parseOk(j);
    const tbx::P27Style& t = r.library3_rules->style("techno")->p27;
    EXPECT_EQ(t.kit_live_pct, -1);
    // Without the crash_velocity section the drop range still gets a usable lower end.
    EXPECT_EQ(t.drop_min, 120);
}

// Each package builds on the one before it, in the order wp2, wp3, wp5, wp6, p27. A gap is no
// error: the reader keeps what it has read so far and leaves the rest at defaults.
TEST(RulesReader, PackageChainStopsAtTheFirstMissingPackage) {
    struct Case {
        const char* name;
        const char* drop;
        int loaded;  // packages read, in chain order
    };
    const Case cases[] = {{"no wp2", "wp2", 0}, {"no wp3", "wp3", 1}, {"no wp5", "wp5", 2},
                          {"no wp6", "wp6", 3}, {"no p27", "p27", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = rulestest::fixtureJson();
        // Packages after the gap are not read, so their faults go unseen.
        j["p27"]["sidechain"]["shape"] = "broken";
        // This has to follow the line that breaks p27. In the last row it replaces the broken
        // package, while in the other order the text key would be applied to a list, which the
        // JSON library answers with an exception.
        j[c.drop] = Json::array();  // not an object: passed over
        const tbx::Rules r = parseOk(j);
        const tbx::Rules& v = *r.library3_rules;
        // The flags stand in chain order, so flag i is expected exactly when i is below loaded.
        // Without wp5, loaded is 2 and the row reads true, true, false, false, false.
        const bool flags[] = {v.wp2.loaded, v.wp3.loaded, v.wp5.loaded, v.wp6.loaded, v.p27.loaded};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], i < c.loaded) << i;
        EXPECT_EQ(v.style("techno")->wp2.present, c.loaded > 0);
    }
}

// A library3 of the wrong type counts as not given. The base is read in full and the pointer stays
// null, so code has to test it before using the variant.
TEST(RulesReader, NoVariantWithoutALibrary3Object) {
    Json j = rulestest::fixtureJson();
    j["library3"] = "v3";
    const tbx::Rules r = parseOk(j);
    EXPECT_EQ(r.library3_rules, nullptr);
    EXPECT_EQ(r.styles.size(), 3u);
}

TEST(RulesReader, IgnoredGuardAndDefaultsOfLibrary3) {
    Json j = rulestest::fixtureJson();
    // These four keys are optional, unlike inventory, folders or special_only, whose absence is an
    // error.
    for (const char* k : {"expected_total", "ignored_folders", "label", "version"}) j["library3"].erase(k);
    // A guard that is not an object is passed over as a whole, so the unknown bank in it raises no
    // message.
    j["library3"]["one_shot_guard"] = Json::array({"Nope"});
    const tbx::Rules r = parseOk(j);
    const tbx::Rules& v = *r.library3_rules;
    // The variant starts from its own defaults here and does not fall back on the base's total of
    // 194 or its ignored folders.
    EXPECT_EQ(v.inventory_expected_total, 0);
    EXPECT_TRUE(v.ignored_folders.empty());
    EXPECT_EQ(v.label, "3.0");
    EXPECT_EQ(v.library_version, 3);
    EXPECT_TRUE(v.clip_banks.empty());
}

}  // namespace
