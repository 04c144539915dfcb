// The rulebook lint: the compiled-in rulebook is clean (the check CI relies
// on), and each fault planted in the fixture gives its own problem line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "fixture.h"
#include "model/roles.h"
#include "rules/lint.h"
#include "rules/rules_text.h"

namespace {

using rulestest::Json;

// Ends every line with a newline, the last one too. Besides failure messages, the Command test
// builds the tool's expected output with it, so a change here changes what that test demands.
std::string lines(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

// Matches the whole line, not a part of it, so the wording of a problem is part of what the tests
// pin down.
bool has(const std::vector<std::string>& v, const std::string& line) {
    return std::find(v.begin(), v.end(), line) != v.end();
}

TEST(RulesLint, EmbeddedRulebookIsClean) {
    const std::vector<std::string> problems = tbx::lintRules(std::string(tbx::embeddedRulesText()));
    EXPECT_TRUE(problems.empty()) << lines(problems);
}

// Builds a part with a single pattern named p. bars is nested as bars, hits, then step and
// velocity: [[[3, 90]]] is one bar with one hit on step 3 at velocity 90.
Json part(const char* id, const char* role, const char* category, Json families, Json bars) {
    return Json{{"id", id},
                {"role", role},
                {"category", category},
                {"families", std::move(families)},
                {"patterns", Json::array({Json{{"name", "p"}, {"bars", std::move(bars)}}})}};
}

struct Case {
    const char* name;
    std::function<void(Json&)> mutate;
    std::string expect;  // a line the mutated fixture gives and the fixture itself does not
};

// The word before the colon in each expected line names the check that reports it. The mutations
// reach parts, patterns and hits by position, so reordering them in the fixture breaks cases here.
// A mistyped object key does not throw either: operator[] on a non-const Json adds the key, and
// the case then fails for want of its line.
const Case kCases[] = {
    {"a library-2 part names a bank only library 3 has",
     [](Json& j) { j["styles"]["shuffle_rock"]["parts"][1]["families"]["Snare_Rimshot"] = 10; },
     "bank: shuffle_rock/snare names Snare_Rimshot, no bank of the library-2 inventory"},
    {"a part names a bank of another category",
     [](Json& j) { j["styles"]["shuffle_rock"]["parts"][0]["families"]["Snap"] = 10; },
     "bank: shuffle_rock/kick names Snap, a SNAP bank, not KICK"},
    {"a part's category is no inventory category",
     [](Json& j) { j["styles"]["shuffle_rock"]["parts"][1]["category"] = "SNARES"; },
     "bank: shuffle_rock/snare has the category SNARES, none of the library-2 inventory"},
    {"a house style's sounds list a bank under another category",
     [](Json& j) { j["styles"]["tech_house"]["sample_family_weights_pct_if_role_selected"]["KICK"]["Tom_EDM"] = 5; },
     "bank: tech_house/sounds KICK names Tom_EDM, a TOM bank, not KICK"},
    {"an eligibility list names a missing bank",
     [](Json& j) { j["styles"]["tech_house"]["percussion_subgroup_eligibility_by_slot"]["low"].push_back("Perc_Gone"); },
     "bank: tech_house/eligible low names Perc_Gone, no bank of the library-2 inventory"},
    {"a part added by wp2 names a library-3 bank that is missing",
     [](Json& j) {
         // add_parts takes effect in the library-3 variant only, so the missing bank is reported
         // against the library-3 inventory.
         j["wp2"]["styles"]["techno"]["add_parts"].push_back(
             part("bell", "perc_high", "PERC", Json{{"Perc_Bell_Gone", 100}}, Json::parse("[[[3, 90]]]")));
     },
     "bank: techno/bell names Perc_Bell_Gone, no bank of the library-3 inventory"},
    {"a library-3 label names a missing bank", [](Json& j) { j["library3"]["labels"]["Clap_Gone"] = "Gone"; },
     "bank: labels names Clap_Gone, no bank of the library-3 inventory"},
    {"a legacy sound's home is missing",
     [](Json& j) { j["library3"]["legacy"]["Snap_Reverb_14"]["home"] = "Snap_Gone"; },
     "bank: legacy Snap_Reverb_14 home names Snap_Gone, no bank of the library-3 inventory"},

    {"wp2 leaves a part without patterns", [](Json& j) { j["wp2"]["styles"]["techno"]["part_patterns"]["kick"] = Json::array(); },
     "pattern: techno/kick has no patterns, in the library-3 variant"},
    {"a velocity above 127", [](Json& j) { j["styles"]["techno"]["parts"][2]["patterns"][0]["bars"][0][1] = Json::array({13, 128}); },
     "pattern: techno/clap/backbeat bar 1 step 13 has velocity 128, outside 1..127"},
    {"a velocity of 0 in a pattern wp2 writes",
     [](Json& j) { j["wp2"]["styles"]["techno"]["part_patterns"]["clap"][0]["bars"][0][0] = Json::array({13, 0}); },
     "pattern: techno/clap/sparse bar 1 step 13 has velocity 0, outside 1..127, in the library-3 variant"},
    {"a shared backbeat with a velocity of 0",
     [](Json& j) { j["wp2"]["styles"]["techno"]["backbeat_shared"]["rim"]["patterns"][0]["bars"][0][0] = Json::array({5, 0}); },
     "pattern: wp2 techno/rim backbeat_shared/two_four bar 1 step 5 has velocity 0, outside 1..127"},
    {"a percussion family step past the bar",
     [](Json& j) { j["pattern_engine"]["percussion_rhythm_families"]["low_anchor_offbeat"]["steps"][1] = 17; },
     "pattern: family low_anchor_offbeat step 17 lies outside the bar of 16 steps"},

    {"a slot kind no percussion family plays",
     [](Json& j) {
         // Every tom family becomes a low one. The families all stay valid, but tech_house still
         // draws tom slots and nothing is left to fill them.
         for (auto& [name, f] : j["pattern_engine"]["percussion_rhythm_families"].items())
             if (f["role"] == "tom") f["role"] = "low";
     },
     "pattern: style tech_house draws tom slots, but no percussion family plays them"},

    {"a bank the code names is missing",
     [](Json& j) {
         // The bank leaves the style's table as well as the inventory. Left in the table, it would
         // also be reported as a bank the inventory lacks, which is the fault of other cases.
         j["inventory"]["SNAP"]["groups"].erase("Snap");
         j["styles"]["tech_house"]["sample_family_weights_pct_if_role_selected"]["SNAP"].erase("Snap");
     },
     "literal: bank Snap is no bank of the library-2 inventory"},
    {"a percussion family the code names is renamed",
     [](Json& j) {
         auto& fams = j["pattern_engine"]["percussion_rhythm_families"];
         // A key cannot be renamed in place, so the family is copied under the new name before the
         // old entry goes. Its data stays intact and just the name is missing.
         fams["low_anchor"] = fams["low_anchor_offbeat"];
         fams.erase("low_anchor_offbeat");
     },
     "literal: family low_anchor_offbeat is no percussion family"},

    {"a style moved to another group", [](Json& j) { j["styles"]["techno"]["group"] = "House"; },
     "genre: style techno is in the group House, the genre model's family is Techno"},
    {"a style the genre model does not know",
     [](Json& j) {
         // Works on a copy, so renaming it leaves shuffle_rock as it was and the new id is the one
         // thing the genre model does not know.
         Json polka = j["styles"]["shuffle_rock"];
         polka["name"] = "Polka";
         j["styles"]["polka"] = polka;
     },
     "genre: style polka is not in the genre model's list"},

    {"a telling count differs", [](Json& j) { j["library3"]["legacy_hidden_total"] = 7; },
     "telling: library-3 legacy_hidden_total 25, found 7"},
    {"a package without data for a style", [](Json& j) { j["wp6"]["styles"].erase("shuffle_rock"); },
     "telling: wp6 styles without data bossa bhangra, found shuffle_rock"},
};

TEST(RulesLint, EachPlantedFaultGivesItsLine) {
    // The fixture has problems of its own, so an empty result cannot be the baseline. Each
    // expected line must be absent from this list and present after the mutation; further lines
    // that a mutation brings along are allowed.
    const std::vector<std::string> plain = tbx::lintRules(rulestest::fixtureText());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(has(plain, c.expect)) << lines(plain);
        // A fresh parse for every case keeps the faults from piling up.
        Json j = rulestest::fixtureJson();
        c.mutate(j);
        const std::vector<std::string> got = tbx::lintRules(j.dump());
        EXPECT_TRUE(has(got, c.expect)) << lines(got);
    }
}

// The fixture's house-engine style with a gain for every role key that has
// none: the fixture's own table names only three roles.
Json withEveryGain() {
    Json j = rulestest::fixtureJson();
    Json& gains = j["styles"]["tech_house"]["gain_pct_relative_to_kick_after_sample_calibration"];
    // Roles with an empty gain key have no entry in the table and are skipped. Gains the fixture
    // already has are kept; the 30 is there to be above 0, since a gain of 0 is reported too.
    for (const tbx::RoleRow& role : tbx::kRoles)
        if (*role.gainKey != '\0' && !gains.contains(role.gainKey)) gains[role.gainKey] = 30;
    return j;
}

TEST(RulesLint, AGainMissingForAnAddablePartIsItsOnlyLine) {
    const std::vector<std::string> complete = tbx::lintRules(withEveryGain().dump());
    // rfind with position 0 can match only at the start, so this tests that no line begins with
    // the gain prefix.
    for (const std::string& l : complete) EXPECT_NE(l.rfind("gain: ", 0), 0u) << l;

    struct GainCase {
        const char* name;
        std::function<void(Json&)> mutate;
        std::string expect;
    };
    // A missing key and a gain of 0 are worded differently. A number written as a string, such as
    // "30", counts as missing, so it gives the same wording as a key left out.
    const GainCase cases[] = {
        {"a key left out", [](Json& g) { g.erase("tom"); },
         "gain: style tech_house has no gain for tom, so Tom parts the user adds are silent"},
        {"a gain of 0", [](Json& g) { g["mid_perc"] = 0; },
         "gain: style tech_house gives mid_perc the gain 0, so Perc Mid parts the user adds are silent"},
        {"a gain the reader passes over", [](Json& g) { g["ride"] = "30"; },
         "gain: style tech_house has no gain for ride, so Ride parts the user adds are silent"},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = withEveryGain();
        c.mutate(j["styles"]["tech_house"]["gain_pct_relative_to_kick_after_sample_calibration"]);
        std::vector<std::string> got = tbx::lintRules(j.dump());
        const auto line = std::find(got.begin(), got.end(), c.expect);
        // This has to stop the test, because erasing the end iterator below would be undefined
        // behaviour.
        ASSERT_NE(line, got.end()) << lines(got);
        got.erase(line);
        // With the expected line taken out, the result must equal the baseline in content and
        // order. This is stricter than kCases: the mutation may add its one line and nothing else.
        EXPECT_EQ(got, complete);
    }

    // A patterns-engine style takes its gains from its parts, not from a table.
    Json j = withEveryGain();
    // This table names just the kick. In tech_house that would give a gain line for each other
    // key, but here the result must stay the same.
    j["styles"]["techno"]["gain_pct_relative_to_kick_after_sample_calibration"] = Json{{"kick", 100}};
    EXPECT_EQ(tbx::lintRules(j.dump()), complete);
}

TEST(RulesLint, ReaderRefusalIsTheOnlyLine) {
    Json j = rulestest::fixtureJson();
    // A base part without patterns is refused by the reader, so no other check runs. The similar
    // case in kCases empties the patterns through wp2 and gets a pattern line instead.
    j["styles"]["techno"]["parts"][0]["patterns"] = Json::array();
    EXPECT_EQ(tbx::lintRules(j.dump()), std::vector<std::string>{"reader: rules.json: techno/kick: no patterns"});
    const std::vector<std::string> broken = tbx::lintRules("{");
    ASSERT_EQ(broken.size(), 1u);
    // Only the start is compared, as the rest of the message is the JSON library's own wording.
    EXPECT_EQ(broken[0].rfind("reader: rules.json: [json.exception.parse_error.101]", 0), 0u) << broken[0];
}

TEST(RulesLint, StyleOrderFollowsTheGenreList) {
    // The compiled-in rulebook with its first style moved to the end of the menu.
    Json j = Json::parse(tbx::embeddedRulesText());
    // The copy must be taken before the erase. Json keeps insertion order, so adding the key again
    // puts the style last. Every later style then moves up one place, yet a single line is
    // expected, for the first position that differs, counted from 1.
    Json first = j["styles"]["classic_house"];
    j["styles"].erase("classic_house");
    j["styles"]["classic_house"] = first;
    EXPECT_EQ(tbx::lintRules(j.dump()),
              std::vector<std::string>{"genre: style 1 is deep_house, the genre model's list has classic_house there"});
}

// --- the command ---

using tbxtest::tbxtool;

TEST(RulesLint, Command) {
    // The exit status tells the outcomes apart: 0 for no problems, 1 for problems found or a file
    // that cannot be read, 2 for wrong arguments. Without a path the tool checks the compiled-in
    // book, just as with --embedded.
    const tbxtest::Shell clean = tbxtool("rules lint");
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "0 problems\n");
    EXPECT_EQ(tbxtool("rules lint --embedded").out, clean.out);

    const std::string fixture = std::string(TBX_TEST_DATA) + "/rules/fixture.json";
    const tbxtest::Shell bad = tbxtool("rules lint " + fixture);
    EXPECT_EQ(bad.status, 1);
    // The expected text comes from calling the lint directly, so the command must print the same
    // lines in the same order, followed by their count.
    const std::vector<std::string> problems = tbx::lintRules(rulestest::fixtureText());
    EXPECT_EQ(bad.out, lines(problems) + std::to_string(problems.size()) + " problems\n");
    EXPECT_EQ(tbxtool("rules lint " + fixture).out, bad.out);  // stable

    EXPECT_EQ(tbxtool("rules lint /nonexistent/rules.json").status, 1);
    EXPECT_EQ(tbxtool("rules lint a b").status, 2);
}

}  // namespace
