// The lookups over a rulebook, on the fixture and on small hand-made rulebooks.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using rulestest::fixture;
using rulestest::fixture3;
using rulestest::Json;

TEST(RulesLookups, StyleByExactId) {
    const tbx::Rules& r = fixture();
    const tbx::Style* s = r.style("techno");
    ASSERT_NE(s, nullptr);
    // Comparing addresses proves that style() hands out the map's own element, so the pointer is
    // good only as long as the rulebook it came from.
    EXPECT_EQ(s, &r.styles.at("techno"));
    // A miss is a null pointer. Neither case nor a trailing blank is forgiven, so a caller has to
    // pass the id exactly as the rulebook spells it.
    EXPECT_EQ(r.style(""), nullptr);
    EXPECT_EQ(r.style("Techno"), nullptr);
    EXPECT_EQ(r.style("techno "), nullptr);
}

TEST(RulesLookups, CategoryOfGroup) {
    EXPECT_EQ(fixture().categoryOf("Kick_House_Classic"), "KICK");
    // A miss gives an empty category instead of an error, and case counts here as well.
    EXPECT_EQ(fixture().categoryOf("kick_house_classic"), "");
    EXPECT_EQ(fixture().categoryOf("Perc_Low"), "PERC");
    EXPECT_EQ(fixture3().categoryOf("Perc_Low"), "");  // version 3 renamed it
    EXPECT_EQ(fixture3().categoryOf("Perc_Low_Main"), "PERC");
    // A group listed twice answers with the category first in key order.
    tbx::Rules r;
    // SNAP goes in first on purpose: an answer that followed insertion order would be SNAP.
    r.inventory["SNAP"]["Snap"] = 1;
    r.inventory["CLAP"]["Snap"] = 1;
    EXPECT_EQ(r.categoryOf("Snap"), "CLAP");
}

// Longest first matters because Snap is itself the start of Snap_Reverb; a scan that stops at its
// first match would otherwise settle on the shorter name.
TEST(RulesLookups, PrefixesLongestFirst) {
    tbx::Rules r;
    r.inventory["SNAP"] = {{"Snap", 1}, {"Snap_Reverb", 1}};
    r.inventory["TOM"] = {{"Tom_EDM", 1}};
    r.inventory["CLAP"] = {{"Clap_Main", 1}};
    // The lengths are 11, 9, 7 and 4, whatever category each group sits in.
    EXPECT_EQ(r.prefixesLongestFirst(), (std::vector<std::string>{"Snap_Reverb", "Clap_Main", "Tom_EDM", "Snap"}));
    // A group listed under two categories appears twice; nothing is merged.
    r.inventory["PERC"] = {{"Snap", 2}};
    EXPECT_EQ(r.prefixesLongestFirst(), (std::vector<std::string>{"Snap_Reverb", "Clap_Main", "Tom_EDM", "Snap", "Snap"}));
    // Byte order: a byte above 0x7F sorts after every ASCII letter.
    tbx::Rules u;
    // All three names are two bytes long, so the tie rule alone decides: 0x5A, 0x7A, 0xC3.
    // Comparing signed chars would put the last one first.
    u.inventory["PERC"] = {{"\xC3\x84", 1}, {"zz", 1}, {"Zz", 1}};
    EXPECT_EQ(u.prefixesLongestFirst(), (std::vector<std::string>{"Zz", "zz", "\xC3\x84"}));
    const std::vector<std::string> base = fixture().prefixesLongestFirst();
    EXPECT_EQ(base.front(), "Perc_High_Tamb_Reverb");
    EXPECT_EQ(base.size(), 16u);
}

TEST(RulesLookups, MenuGroups) {
    const tbx::Rules& r = fixture();
    // The fixture must keep this id, since style() answers null for an unknown one and the result
    // is dereferenced.
    const tbx::Style& techno = *r.style("techno");
    EXPECT_TRUE(r.inMenuGroup(techno, "Techno"));
    // This match comes from also_groups, the one above from the style's own group.
    EXPECT_TRUE(r.inMenuGroup(techno, "House"));
    EXPECT_FALSE(r.inMenuGroup(techno, "house"));
    EXPECT_FALSE(r.inMenuGroup(*r.style("shuffle_rock"), "House"));
}

TEST(RulesLookups, BankOfLibrary2Name) {
    const tbx::Rules& v = fixture3();
    // The heaviest target wins: a style weight of 40 splits into 25 for Open and 15 for Fast.
    EXPECT_EQ(v.bank("Shaker_Shell_Soft"), "Shaker_Shell_Soft_Open");
    EXPECT_EQ(v.bank("Tie_Bank"), "Alpha_Bank");      // equal weights: first in key order
    EXPECT_EQ(v.bank("Empty_Bank"), "Empty_Bank");    // listed without targets
    EXPECT_EQ(v.bank("Kick_House_Modern"), "Kick_House_Modern");
    EXPECT_EQ(fixture().bank("Shaker_Shell_Soft"), "Shaker_Shell_Soft");  // the base maps nothing
    tbx::Rules r;
    // A weight below zero never becomes the best one, so the answer is empty and not the old name,
    // unlike a bank listed without targets.
    r.bank_map_2_to_3["Old"] = {{"New", -1}};
    EXPECT_EQ(r.bank("Old"), "");
}

TEST(RulesLookups, MigrateAndResolveIds) {
    const tbx::Rules& r = fixture();
    // The legacy ids apply to versions below 2, so 0 and 1 act alike and 2 returns the id
    // untouched.
    EXPECT_EQ(r.migrateId("Clap_House_Classic_1", 1), "Clap_Classic_16");
    EXPECT_EQ(r.migrateId("Clap_House_Classic_1", 0), "Clap_Classic_16");
    EXPECT_EQ(r.migrateId("Clap_House_Classic_1", 2), "Clap_House_Classic_1");

    struct Case {
        const char* id;
        int from, to;
        const char* want;
    };
    // An empty want means the sound has no counterpart in the target version. Going down to
    // version 1 undoes just the 3 to 2 step, as Snap_18 shows.
    const Case cases[] = {
        {"Perc_Low_3", 2, 3, "Perc_Low_Main_3"},
        {"Perc_Low_4", 2, 3, "Perc_Low_4"},
        {"Perc_Low_Main_3", 3, 2, "Perc_Low_3"},
        {"kick_techno_modern_28", 3, 2, "Kick_Techno_Modern_4"},
        {"Clap_Classic_5", 3, 2, ""},  // other audio under the same name in version 2
        {"Snap_Reverb_2", 3, 2, ""},   // in version 2 that name is another sound
        {"Snap_18", 3, 1, "Snap_Reverb_2"},
        {"Kick_Old_3", 1, 3, "Kick_House_Classic_7"},
        {"Clap_House_Classic_1", 1, 2, "Clap_Classic_16"},
        {"Perc_Low_3", 2, 2, "Perc_Low_3"},
        {"Perc_Low_3", 3, 4, "Perc_Low_3"},
        {"Clap_Classic_5", 2, 1, "Clap_Classic_5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.resolveId(c.id, c.from, c.to), c.want) << c.id << " " << c.from << "->" << c.to;
        // The variant answers with its own maps too.
        EXPECT_EQ(fixture3().resolveId(c.id, c.from, c.to), c.want) << c.id;
    }
}

TEST(RulesLookups, NormFolder) {
    // Backslashes become slashes and underscores blanks; then runs of blanks shrink to one, each
    // segment is trimmed and closing slashes go. Leading and doubled slashes stay, a tab is no
    // blank, and letters outside ASCII keep their case.
    const std::pair<const char*, const char*> cases[] = {
        {"Clap\\Clap  HH__LoFi  /Clap HH Classic ", "clap/clap hh lofi/clap hh classic"},
        {"", ""},
        {"/", ""},
        {"___", ""},
        {"  _ ", ""},
        {"/Kicks//Deep/", "/kicks//deep"},
        {"a\tb", "a\tb"},
        {"_Lead_ / Sub", "lead/sub"},
        {"ÄBC", "Äbc"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tbx::Rules::normFolder(in), out) << in;
}

TEST(RulesLookups, Weights) {
    // Member c is the largest unsigned 64-bit value. It has no exact double, so it and the
    // expected literal both round to 2^64 and compare equal.
    const Json j = Json::parse(R"({"a": 1, "b": -2.5, "c": 18446744073709551615, "d": true, "e": "3",
                                   "f": null, "g": [1], "h": {"x": 1}})");
    const std::map<std::string, double> w = tbx::weights(j);
    EXPECT_EQ(w, (std::map<std::string, double>{{"a", 1}, {"b", -2.5}, {"c", 18446744073709551615.0}}));
    // Anything but an object yields an empty map without an error.
    EXPECT_TRUE(tbx::weights(Json::array({1, 2})).empty());
    EXPECT_TRUE(tbx::weights(Json(5)).empty());
    EXPECT_TRUE(tbx::weights(Json()).empty());
}

}  // namespace
