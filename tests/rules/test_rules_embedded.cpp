// The compiled-in rulebook: the rows that generation, the library scan and the
// rule passes rely on. The book is edited by several people; these tests catch
// a change that would silently alter what the program does.

#include <gtest/gtest.h>

#include <iterator>
#include <numeric>
#include <set>

#include "rules/lint.h"
#include "rules/rules.h"

namespace {

namespace telling = tbx::telling;

const tbx::Rules& base() { return tbx::Rules::embedded(); }

// The library-3 rules hang off the base book by a pointer. If it is null, the expectation fails
// the running test and the base book is returned, so callers still hold a valid reference. An
// ASSERT cannot be used here, because it returns without a value.
const tbx::Rules& v3() {
    const tbx::Rules& b = base();
    EXPECT_TRUE(b.library3_rules);
    return b.library3_rules ? *b.library3_rules : b;
}

// Adds up the sounds of one category, whose map goes from bank name to sound count. The number of
// banks is the size of that map, so the two are checked separately below.
int sum(const std::map<std::string, int>& groups) {
    return std::accumulate(groups.begin(), groups.end(), 0, [](int a, const auto& g) { return a + g.second; });
}

// The counts come from the lint's telling table (rules/lint.h), the one list
// both checks read.
TEST(EmbeddedRulebook, InventoriesHoldTheirBanksAndTotals) {
    // Equal sizes here, together with the lookup of each row in the loop, also catch a category
    // that the book has and the table lacks. The lookups are ASSERTs because at() would throw on a
    // missing category.
    ASSERT_EQ(base().inventory.size(), std::size(telling::kInventory));
    ASSERT_EQ(v3().inventory.size(), std::size(telling::kInventory));
    int total2 = 0, total3 = 0;
    for (const telling::InventoryRow& r : telling::kInventory) {
        SCOPED_TRACE(r.category);
        ASSERT_TRUE(base().inventory.count(r.category));
        ASSERT_TRUE(v3().inventory.count(r.category));
        EXPECT_EQ(int(base().inventory.at(r.category).size()), r.groups2);
        EXPECT_EQ(int(v3().inventory.at(r.category).size()), r.groups3);
        total2 += sum(base().inventory.at(r.category));
        total3 += sum(v3().inventory.at(r.category));
    }
    EXPECT_EQ(sum(base().inventory.at("KICK")), telling::kKickSounds2);
    EXPECT_EQ(base().inventory.at("SNAP"), (std::map<std::string, int>{{"Snap", 17}, {"Snap_Reverb", 14}}));
    EXPECT_EQ(total2, telling::kSounds2);
    // The book also states its own total. The counted sum and the stated total are both held to
    // the same constant, so a sound count cannot change without the total and the telling table
    // changing too.
    EXPECT_EQ(base().inventory_expected_total, telling::kSounds2);
    EXPECT_EQ(total3, telling::kSounds3);
    EXPECT_EQ(v3().inventory_expected_total, telling::kSounds3);
    EXPECT_EQ(base().library_version, 2);
    EXPECT_EQ(v3().library_version, 3);
}

TEST(EmbeddedRulebook, StylesFollowTheMenuWithTheirGrids) {
    const auto& r = base();
    // This must stop the test on a mismatch, since the positions 13 and 14 below are read without
    // a bounds check.
    ASSERT_EQ(r.style_order.size(), size_t(telling::kStyles));
    EXPECT_EQ(r.style_order.front(), "classic_house");
    EXPECT_EQ(r.style_order[13], "deep_tech");
    EXPECT_EQ(r.style_order[14], "house_lofi");
    EXPECT_EQ(r.style_order.back(), "neosoul");
    int house = 0, grid16 = 0;
    for (const auto& id : r.style_order) {
        const tbx::Style& s = r.styles.at(id);
        SCOPED_TRACE(id);
        // Each comparison adds 0 or 1. A style counts towards grid16 only when both numbers fit,
        // so a 16-step bar with beats of another length is left out and belongs in kOddGrids.
        house += s.engine != "patterns";
        grid16 += s.steps_per_bar == 16 && s.beat_steps == 4;
        EXPECT_LE(s.tempo_min, s.tempo_default);
        EXPECT_LE(s.tempo_default, s.tempo_max);
        EXPECT_FALSE(s.name.empty());
        // The two engines draw on different data: a patterns style needs parts, while any other
        // engine needs the role presence and sample family tables and has to sit in the House
        // group.
        if (s.engine == "patterns") {
            EXPECT_FALSE(s.parts.empty());
        } else {
            EXPECT_EQ(s.group, "House");
            EXPECT_FALSE(s.sample_family_weights_pct_if_role_selected.empty());
            EXPECT_FALSE(s.role_presence_pct_per_loop.empty());
        }
    }
    EXPECT_EQ(house, telling::kHouseStyles);
    EXPECT_EQ(grid16, telling::kHouseStyles + telling::kPatternsStyles16);  // house styles are all 16/4

    for (const telling::Grid& g : telling::kOddGrids) {
        SCOPED_TRACE(g.style);
        ASSERT_NE(r.style(g.style), nullptr);
        EXPECT_EQ(r.style(g.style)->steps_per_bar, g.steps_per_bar);
        EXPECT_EQ(r.style(g.style)->beat_steps, g.beat_steps);
    }
    EXPECT_TRUE(r.inMenuGroup(*r.style("future_rave"), "House"));
    EXPECT_TRUE(r.inMenuGroup(*r.style("jersey_club"), "Hip-hop & Trap"));
}

TEST(EmbeddedRulebook, TechHouseRows) {
    const tbx::Style* s = base().style("tech_house");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "Tech House");
    EXPECT_EQ(s->tempo_min, 123);
    EXPECT_EQ(s->tempo_max, 132);
    EXPECT_EQ(s->tempo_default, 128);
    EXPECT_EQ(s->swing_activation_pct_per_loop, 50);
    EXPECT_EQ(s->swing_ratio_pct_lo, 52);
    EXPECT_EQ(s->swing_ratio_pct_hi, 60);
    EXPECT_EQ(s->last_bar_extra_kick_fill_pct_per_loop, 19);
    // Whole maps are compared here, so an added or dropped role fails as surely as a changed
    // number. The presence values stand each on their own and do not add up to 100, unlike the
    // backbeat modes below (63 + 12 + 18 + 7 = 100).
    EXPECT_EQ(s->role_presence_pct_per_loop,
              (std::map<std::string, double>{{"kick", 100}, {"backbeat", 98}, {"closed_hat", 94}, {"open_hat", 85},
                                             {"shaker", 65}, {"ride", 25}, {"crash", 12}, {"snap", 8}}));
    EXPECT_EQ(s->backbeat_mode_weights_pct_if_present,
              (std::map<std::string, double>{{"clap", 63}, {"snare", 12}, {"clap_snare_layer", 18}, {"rim_or_snap", 7}}));
    EXPECT_EQ(s->sample_family_weights_pct_if_role_selected.at("KICK"),
              (std::map<std::string, double>{{"Kick_House_Modern", 45}, {"Kick_House_Classic", 30},
                                             {"Kick_House_Deep", 15}, {"Kick_Techno_Modern", 10}}));
    EXPECT_EQ(s->percussion_subgroup_eligibility_by_slot.at("low"), std::vector<std::string>{"Perc_Low"});
    EXPECT_EQ(s->percussion_subgroup_eligibility_by_slot.at("reserved_special_only"),
              std::vector<std::string>{"Perc_High_Tamb_Reverb"});
    EXPECT_EQ(s->backbeat_fill_any_pct_per_loop, 24);
    EXPECT_EQ(s->clap_trap_short_weight_if_backbeat_fill, 18);
    EXPECT_EQ(s->snare_short_trap_weight_if_backbeat_fill, 16);
    EXPECT_EQ(s->regular_backbeat_fill_weight_if_backbeat_fill, 18);
    EXPECT_EQ(s->perc_high_tamb_reverb_overlay_pct_if_clap_present, 0);
    // The current table has three kinds more than the legacy one, 11 against 8. Both are kept in
    // the style and checked apart.
    EXPECT_EQ(s->fill_weights.size(), 11u);
    EXPECT_EQ(s->fill_weights.at("tom_run"), 16);
    EXPECT_EQ(s->fill_weights_legacy.size(), 8u);
    EXPECT_EQ(s->fill_intensity,
              (std::map<std::string, double>{{"subtle", 43}, {"medium", 48}, {"strong", 9}}));
    EXPECT_EQ(s->ghost_density_pct, 8);
    // One entry for each of 16 steps, indexed from 0. The size is asserted first because the
    // entries 12 and 14 are read unchecked.
    ASSERT_EQ(s->accent_curve_pct.size(), 16u);
    EXPECT_EQ(s->accent_curve_pct[12], 94);
    EXPECT_EQ(s->accent_curve_pct[14], 106);

    // The same style id in the library-3 rules is a separate Style object, and it is this one that
    // carries the package data.
    const tbx::Style* t = v3().style("tech_house");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->wp2.present && t->wp3.present && t->wp5.present && t->wp6.present && t->p27.present);
    EXPECT_EQ(t->wp2.forbidden,
              (std::set<std::string>{"Kick_BigRoom", "Kick_Hardstyle", "Kick_World_African", "Kick_World_Asian"}));
    EXPECT_EQ(t->wp5.fr_hats, 40);
    // The three values repeat the base style's swing rows checked above: activation 50, then the
    // ratio limits 52 and 60.
    EXPECT_EQ(t->wp6.swing, (std::array<double, 3>{50, 52, 60}));
    EXPECT_EQ(t->p27.accent_min, 104);
    EXPECT_EQ(t->p27.accent_max, 114);
    EXPECT_EQ(t->p27.kit_live_pct, 0);
}

TEST(EmbeddedRulebook, ExemplarPatternRows) {
    const tbx::Style* lofi = base().style("house_lofi");
    ASSERT_NE(lofi, nullptr);
    // The kick has to be the first part of the style, as it is looked up by position and not by
    // id.
    const tbx::Part& kick = lofi->parts.at(0);
    EXPECT_EQ(kick.id, "kick");
    EXPECT_EQ(kick.families, (std::map<std::string, double>{{"Kick_House_Deep", 40}, {"Kick_House_Classic", 25},
                                                            {"Kick_LoFi", 20}, {"Kick_Downtempo", 15}}));
    ASSERT_EQ(kick.patterns.size(), 1u);
    EXPECT_EQ(kick.patterns[0].name, "four");
    // The nesting is bars, then hits, each hit a pair of step and velocity. Steps count from 0, so
    // this single bar has hits on 0, 4, 8 and 12, all at velocity 118.
    EXPECT_EQ(kick.patterns[0].bars,
              (std::vector<std::vector<std::pair<int, int>>>{{{0, 118}, {4, 118}, {8, 118}, {12, 118}}}));
    EXPECT_TRUE(kick.fixed);
    EXPECT_FALSE(kick.swing);
    EXPECT_EQ(kick.gain, 100);

    const tbx::Style* ballad = base().style("ballad");
    ASSERT_NE(ballad, nullptr);
    EXPECT_EQ(ballad->tempo_min, 56);
    EXPECT_EQ(ballad->tempo_max, 76);
    EXPECT_EQ(ballad->tempo_default, 66);

    // Every main part of a finished exemplar offers several weighted patterns
    // with shaped velocities (not a single level).
    for (const char* id : {"house_lofi", "hiphop_boombap", "ballad"}) {
        const tbx::Style* s = base().style(id);
        ASSERT_NE(s, nullptr);
        for (const tbx::Part& p : s->parts) {
            // Fixed parts, crashes and parts present less than half the time are exempt. The
            // house_lofi kick above shows why: it is fixed and has one pattern at one velocity, so
            // it would fail both checks below.
            if (p.fixed || p.role == "crash" || p.presence < 50) continue;
            SCOPED_TRACE(std::string(id) + "/" + p.id);
            EXPECT_GE(p.patterns.size(), 3u);
            // Velocities are pooled over all patterns and bars of the part. A part whose every hit
            // is 118 gives a set of size 1 and fails.
            std::set<int> velocities;
            for (const auto& pat : p.patterns)
                for (const auto& bar : pat.bars)
                    for (const auto& [step, vel] : bar) velocities.insert(vel);
            EXPECT_GE(velocities.size(), 2u);
        }
    }
}

TEST(EmbeddedRulebook, IdsBanksAndFamilies) {
    EXPECT_EQ(base().legacy_ids.size(), size_t(telling::kLegacyIds));
    // Both the bank name and the number change (House_Classic_1 becomes Classic_16), so an old id
    // has to be looked up and cannot be rebuilt by swapping the prefix.
    EXPECT_EQ(base().migrateId("Clap_House_Classic_1", 1), "Clap_Classic_16");
    EXPECT_EQ(base().categoryOf("Kick_House_Classic"), "KICK");
    EXPECT_EQ(base().group_folders.size(), size_t(telling::kGroupFolders));
    EXPECT_EQ(base().group_folders.at("Clap Dub & Bass"), "Clap_Dub_Bass");
    EXPECT_EQ(base().folder_banks.size(), size_t(telling::kFolderBanks));
    EXPECT_EQ(base().folder_banks.at("Kick Rap Modern"), "Kick_HH_Modern");
    // The key is a lower-case misspelling and the value the bank's proper name, which lets a
    // misnamed sound still find its bank.
    EXPECT_EQ(base().name_aliases.at("kick_acoustic_hydrid"), "Kick_Acoustic_Hybrid");
    EXPECT_EQ(base().ignored_folders, std::vector<std::string>{"zfx_textures"});

    ASSERT_EQ(base().percussion_rhythm_families.size(), size_t(telling::kPercFamilies));
    const tbx::PercFamily& f = base().percussion_rhythm_families.at("low_anchor_offbeat");
    // Steps and velocities are parallel lists: step 6 plays at 58 and step 14 at 68. That is why
    // the loop below wants equal lengths for every family.
    EXPECT_EQ(f.steps, (std::vector<int>{6, 14}));
    EXPECT_EQ(f.velocity_pattern, (std::vector<int>{58, 68}));
    EXPECT_EQ(f.role, "low");
    for (const auto& [name, fam] : base().percussion_rhythm_families) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fam.role == "low" || fam.role == "mid" || fam.role == "high" || fam.role == "tom");
        EXPECT_EQ(fam.steps.size(), fam.velocity_pattern.size());
    }

    const tbx::Rules& r3 = v3();
    EXPECT_EQ(r3.ids_2_to_3.size(), size_t(telling::kIds2To3));
    // Keys are lower case, while the values keep the library-2 spelling. Numbers do not carry over
    // between the libraries: 28 goes back to 12 and 33 to 4.
    EXPECT_EQ(r3.ids_3_to_2.at("kick_techno_modern_28"), "Kick_Techno_Modern_12");
    EXPECT_EQ(r3.ids_3_to_2.at("kick_techno_modern_33"), "Kick_Techno_Modern_4");
    EXPECT_EQ(r3.names_with_other_audio_in_2.size(), size_t(telling::kOtherAudioIn2));
    EXPECT_EQ(r3.legacy.size(), size_t(telling::kLegacySounds3));
    EXPECT_EQ(r3.legacy_hidden_total, telling::kLegacyHidden3);
    EXPECT_EQ(r3.bank_map_2_to_3.size(), size_t(telling::kBankMap2To3));
    // One library-2 bank is split over two library-3 banks, with shares that add up to 1. The
    // shares are 3/8 and 5/8, which a double holds exactly, so comparing with == is sound.
    EXPECT_EQ(r3.bank_map_2_to_3.at("Shaker_Shell_Soft"),
              (std::map<std::string, double>{{"Shaker_Shell_Soft_Fast", 0.375}, {"Shaker_Shell_Soft_Open", 0.625}}));
    // Library 3 turns the last two words of this bank's name around. The set below uses the new
    // spelling, so an old name has to go through bank() before it is looked up there.
    EXPECT_EQ(r3.bank("Snare_Short_Trap"), "Snare_Trap_Short");
    EXPECT_EQ(r3.special_only,
              (std::set<std::string>{"Clap_Trap_Short", "Snare_Trap_Short", "Perc_High_Tamb_Reverb"}));
    EXPECT_EQ(r3.folders.size(), size_t(telling::kFolders3));
    EXPECT_EQ(r3.folders.at("clap/clap hh & lofi/clap hh classic").bank, "Clap_HH_Classic");
    int withPrefixes = 0, emptyBank = 0;
    for (const auto& [path, rule] : r3.folders) {
        // emptyBank counts a subset of withPrefixes. Of the 6 folders with prefix rules, 3 name no
        // bank for the folder itself and the other 3 have both.
        withPrefixes += !rule.prefixes.empty();
        emptyBank += !rule.prefixes.empty() && rule.bank.empty();
    }
    EXPECT_EQ(withPrefixes, 6);
    EXPECT_EQ(emptyBank, 3);
    EXPECT_EQ(r3.name_aliases.size(), size_t(telling::kNameAliases3));
    EXPECT_EQ(r3.name_aliases.at("cloased_hat_basic"), "Hat_Closed_Basic");
    EXPECT_EQ(r3.labels.size(), size_t(telling::kLabels3));
    EXPECT_EQ(r3.labels.at("Clap_HH_Classic"), "HH Classic");
    // The size counts the outer keys, the roles. Each role holds a map of its own from a key such
    // as clave to a library-3 bank.
    EXPECT_EQ(r3.rulebook_banks.size(), size_t(telling::kRulebookBankRoles3));
    EXPECT_EQ(r3.rulebook_banks.at("special").at("clave"), "Perc_High_Clave");
}

TEST(EmbeddedRulebook, PackageChainIsLoaded) {
    // loaded belongs to the rulebook as a whole, whereas the present flags checked in
    // TechHouseRows belong to a single style.
    const tbx::Rules& r3 = v3();
    EXPECT_TRUE(r3.wp2.loaded);
    EXPECT_TRUE(r3.wp3.loaded);
    EXPECT_TRUE(r3.wp5.loaded);
    EXPECT_TRUE(r3.wp6.loaded);
    EXPECT_TRUE(r3.p27.loaded);
    // Each of these kick banks is tied to one style id. The forbidden set of tech_house above
    // agrees with this, as it lists both.
    EXPECT_EQ(r3.wp2.kick_exclusive.at("Kick_Hardstyle"), "hardstyle");
    EXPECT_EQ(r3.wp2.kick_exclusive.at("Kick_BigRoom"), "house_bigroom");
    EXPECT_EQ(r3.wp2.no_roll_snare_banks,
              (std::set<std::string>{"Snare_Blooming", "Snare_Garage", "Snare_Heavy"}));
    EXPECT_EQ(r3.p27.inactive_profiles.size(), 14u);
    for (const auto& p : r3.p27.inactive_profiles) EXPECT_FALSE(p.active) << p.name;

    const tbx::Style* electro = r3.style("electro_house");
    ASSERT_NE(electro, nullptr);
    // The flag is checked along with the values, because the array alone does not tell whether the
    // style overrides its swing.
    EXPECT_TRUE(electro->p27.has_swing_override);
    EXPECT_EQ(electro->p27.swing_override, (std::array<double, 3>{17, 51, 55}));
    // The base rulebook never holds a package.
    EXPECT_FALSE(base().wp2.loaded);
    // The library-3 variant of this same style does have wp2 present, so this catches package data
    // leaking from the variant into the base styles.
    EXPECT_FALSE(base().style("tech_house")->wp2.present);
}

}  // namespace
