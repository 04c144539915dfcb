/*
 * Checks how a sound id stored in a loop finds its sound when the loop meets a library of another
 * version. The first test covers the text mark, such as "lib2:", that ties an id to a version. The
 * later ones resolve ids with soundIdIn and rewrite whole loops with adaptToCatalog. Most of them
 * share one small world: idRules holds the renames between versions, and catalog2 and catalog3
 * hold matching sounds under their two sets of names, so a change to one fixture has to be carried
 * through the other two.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "library/sound_ids.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbx {
namespace {

TEST(LibMark, SplitMarkAndShow) {
    struct Row {
        const char* text;
        bool valid;
        int32_t lib;       // written (or left at -7)
        const char* rest;  // written (or left at "?")
    };
    const Row rows[] = {
        {"lib12:Kick_01", true, 12, "Kick_01"},
        {"lib2:Clap_Main_03", true, 2, "Clap_Main_03"},
        {"lib123:x", true, 123, "x"},
        {"lib3:x", true, 3, "x"},
        {"lib0:Kick", false, 0, "Kick"},  // the syntax, but no version
        {"lib1234:x", false, -7, "?"},
        {"lib:x", false, -7, "?"},
        {"libx:y", false, -7, "?"},
        {"lib3:", false, -7, "?"},
        {"lib3x", false, -7, "?"},
        {"lib3x:yy", false, -7, "?"},
        {"Lib3:Kick", false, -7, "?"},
        {"Kick_01", false, -7, "?"},
        {"", false, -7, "?"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Neither -7 nor "?" can come out of a parse of these rows, so finding them afterwards
        // proves that a failed split left its outputs alone. "lib0:Kick" is the exception: it
        // returns false yet writes 0 and "Kick", so a caller has to test the return value, not the
        // outputs.
        int32_t lib = -7;
        std::string rest = "?";
        EXPECT_EQ(splitLibMark(r.text, lib, rest), r.valid);
        EXPECT_EQ(lib, r.lib);
        EXPECT_EQ(rest, r.rest);
        // The mark is hidden from view only when it is valid; "lib0:Kick" is shown whole.
        EXPECT_EQ(shownId(r.text), r.valid ? std::string(r.rest) : std::string(r.text));
    }
    // An id that already carries a valid mark keeps it, since that mark names the version the id
    // came from; version 2 does not replace the 3.
    EXPECT_EQ(libMark(2, "lib3:Snare_1"), "lib3:Snare_1");
    EXPECT_EQ(libMark(2, "Snare_1"), "lib2:Snare_1");
    EXPECT_EQ(libMark(2, "lib0:Kick"), "lib2:lib0:Kick");  // not a valid mark, so it gets one

    Sample s;
    s.group = "Legacy";
    s.home = "Kick_Deep";
    EXPECT_EQ(bankOf(s), "Legacy");  // a home counts only for a hidden legacy sound
    s.legacyHidden = true;
    EXPECT_EQ(bankOf(s), "Kick_Deep");
    // Without a home, even a hidden legacy sound falls back to its group.
    s.home.clear();
    EXPECT_EQ(bankOf(s), "Legacy");
}

// A rulebook pair whose id tables rename a few sounds between versions.
Rules idRules() {
    Rules base;
    // The outer rulebook speaks for version 2 and carries the step from 1 to 2; the nested one,
    // hung on it below, carries the steps between 2 and 3.
    base.library_version = 2;
    base.legacy_ids = {{"Clap_Old_1", "Clap_Main_7"}};
    Rules v3;
    v3.library_version = 3;
    v3.ids_2_to_3 = {{"Kick_A_1", "kick_a_01"}, {"Clap_Main_7", "clap_main_07"}};
    // The exact inverse of the table above, so that an id can go to 3 and back unchanged.
    v3.ids_3_to_2 = {{"kick_a_01", "Kick_A_1"}, {"clap_main_07", "Clap_Main_7"}};
    v3.names_with_other_audio_in_2 = {"Snare_X_1"};
    // The old bank is split in two by weight. A track whose sound is missing cannot take its bank
    // from the sound, so it gets the heaviest share, here Kick_Deep at 0.75.
    v3.bank_map_2_to_3 = {{"Kick_A", {{"Kick_Deep", 0.75}, {"Kick_Soft", 0.25}}}};
    // The nested rulebook is const once shared, so it has to be filled in completely before this
    // move.
    base.library3_rules = std::make_shared<const Rules>(std::move(v3));
    return base;
}

// No audio is set, as the tests here compare ids, banks and counts.
Sample sound(const std::string& id, const std::string& group, bool user = false) {
    Sample s;
    s.id = id;
    s.group = group;
    s.user = user;
    return s;
}

std::shared_ptr<Catalog> catalog3() {
    auto c = std::make_shared<Catalog>();
    c->version = 3;
    std::vector<Sample> s = {sound("kick_a_01", "Kick_Deep"), sound("clap_main_07", "Clap_Main3"),
                             sound("Snare_X_1", "Snare_X"), sound("Legacy_Kick_1", "Legacy"),
                             sound("MyKick", "Kick_User", true)};
    // Index 3 is Legacy_Kick_1 in the list above; the edits depend on that order and have to come
    // before the vector is moved into the catalog.
    s[3].legacyHidden = true;
    s[3].home = "Kick_Deep";
    c->setSamples(std::move(s));
    return c;
}

// Snare_X_1 and MyKick appear under the same id in catalog3 too. The first is listed in the rules
// as having other audio in version 2, the second is the user's own, so equal names must resolve
// differently.
std::shared_ptr<Catalog> catalog2() {
    auto c = std::make_shared<Catalog>();
    c->version = 2;
    c->setSamples({sound("Kick_A_1", "Kick_A"), sound("Clap_Main_7", "Clap_Main"), sound("Snare_X_1", "Snare_X"),
                   sound("MyKick", "Kick_User", true)});
    return c;
}

TEST(SoundIds, ResolvingAStoredIdAgainstACatalog) {
    const Rules rules = idRules();
    // The rows below hold raw pointers into these catalogs, so the shared pointers have to outlive
    // the loop over them.
    const auto c3 = catalog3();
    const auto c2 = catalog2();
    struct Row {
        const Catalog* catalog;
        const char* id;
        int32_t lib;
        // An empty string means that the catalog has no sound for the id.
        const char* want;
    };
    const Row rows[] = {
        {c3.get(), "Kick_A_1", 2, "kick_a_01"},
        {c3.get(), "lib2:Kick_A_1", 3, "kick_a_01"},  // the mark's version wins over the loop's
        {c3.get(), "kick_a_01", 3, "kick_a_01"},
        {c3.get(), "Clap_Old_1", 1, "clap_main_07"},  // 1 -> 2 through the legacy ids, then 2 -> 3
        {c3.get(), "Kick_Gone_1", 2, ""},
        {c3.get(), "Legacy_Kick_1", 2, "Legacy_Kick_1"},
        {c2.get(), "kick_a_01", 3, "Kick_A_1"},
        {c2.get(), "Snare_X_1", 3, ""},  // same name, other audio in version 2
        {c2.get(), "lib3:Snare_X_1", 2, ""},
        {c2.get(), "Snare_X_1", 2, "Snare_X_1"},
        {c2.get(), "Clap_Old_1", 1, "Clap_Main_7"},
        {c3.get(), "MyKick", 5, "MyKick"},      // a newer library: the user's own sounds only
        {c3.get(), "kick_a_01", 5, ""},
        {c3.get(), "lib5:MyKick", 3, "MyKick"},
        {c3.get(), "lib5:kick_a_01", 3, ""},
        {c3.get(), "lib0:kick_a_01", 3, "kick_a_01"},  // mark 0 dropped, the loop's version kept
        {c2.get(), "lib0:Kick_A_1", 3, ""},
        {c3.get(), "", 3, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " lib " + std::to_string(r.lib) + " in " +
                     std::to_string(r.catalog->version));
        EXPECT_EQ(soundIdIn(*r.catalog, r.id, r.lib, rules), r.want);
    }
}

TEST(SoundIds, TheCompiledInRulebookIsTheDefault) {
    Catalog c;
    c.version = 2;
    c.setSamples({sound("Clap_Classic_16", "Clap_Classic")});
    // With no rulebook passed, the built-in one has to supply this rename from version 1 to 2.
    EXPECT_EQ(soundIdIn(c, "Clap_House_Classic_1", 1), "Clap_Classic_16");
    Loop loop;
    loop.lib = 1;
    loop.tracks.resize(1);
    loop.tracks[0].sample = "Clap_House_Classic_1";
    const AdaptResult r = adaptToCatalog(loop, c);
    EXPECT_EQ(loop.tracks[0].sample, "Clap_Classic_16");
    EXPECT_EQ(loop.lib, 2);
    EXPECT_EQ(r.changed, 1);
}

// The three fields of a track that adapting may rewrite, gathered so that one comparison covers
// them; the stream operator lets a failed comparison print them readably.
struct Part {
    std::string sample, layer, group;
    bool operator==(const Part&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Part& p) {
    return o << '{' << p.sample << ", " << p.layer << ", " << p.group << '}';
}

TEST(SoundIds, AdaptingLoopsBetweenLibraryVersions) {
    const Rules rules = idRules();
    const auto c3 = catalog3();
    const auto c2 = catalog2();
    struct Row {
        const char* name;
        const Catalog* catalog;
        int32_t lib;
        std::vector<Part> parts;
        std::vector<Part> want;
        // The loop takes the catalog's version even when some sounds stay missing. That is why an
        // unresolved id from another version needs its own mark: the loop no longer tells where it
        // came from.
        int32_t wantLib;
        // The counts differ in unit. In the first row one track has both its sample and its layer
        // renamed, which makes changed 2, while adding a mark to Kick_Gone_1 counts as missing and
        // not as changed. A track whose sample and layer are both missing, like Gone_3 with
        // Gone_4, adds 1 to missing, and an empty sample adds nothing.
        int32_t changed, legacy, missing;
    };
    const std::vector<Row> rows = {
        {"2 to 3: mapped, missing with the heaviest new bank, user sound kept",
         c3.get(), 2,
         {{"Kick_A_1", "Clap_Main_7", "Kick_A"}, {"Kick_Gone_1", "", "Kick_A"}, {"MyKick", "", "Kick_User"}},
         {{"kick_a_01", "clap_main_07", "Kick_Deep"}, {"lib2:Kick_Gone_1", "", "Kick_Deep"},
          {"MyKick", "", "Kick_User"}},
         3, 2, 0, 1},
        {"3 to 2: a name with other audio stays marked and missing",
         c2.get(), 3,
         {{"kick_a_01", "", "Kick_Deep"}, {"Snare_X_1", "Snare_X_1", "Snare_X"}},
         {{"Kick_A_1", "", "Kick_A"}, {"lib3:Snare_X_1", "lib3:Snare_X_1", "Snare_X"}},
         2, 1, 0, 1},
        {"same version, nothing marked: untouched, but missing sounds are counted",
         c3.get(), 3,
         {{"kick_a_01", "", "Whatever"}, {"Gone_3", "Gone_4", "G"}, {"", "", "E"}},
         {{"kick_a_01", "", "Whatever"}, {"Gone_3", "Gone_4", "G"}, {"", "", "E"}},
         3, 0, 0, 1},
        {"same version, a marked id is resolved again",
         c3.get(), 3,
         {{"lib2:Kick_A_1", "", "Kick_A"}, {"lib2:Kick_Gone_1", "", "Kick_Deep"}},
         {{"kick_a_01", "", "Kick_Deep"}, {"lib2:Kick_Gone_1", "", "Kick_Deep"}},
         3, 1, 0, 1},
        {"a hidden legacy sound gives its home bank",
         c3.get(), 2,
         {{"Legacy_Kick_1", "", "Kick_A"}},
         {{"Legacy_Kick_1", "", "Kick_Deep"}},
         3, 0, 1, 0},
        {"a newer library: only the user's sounds resolve",
         c3.get(), 5,
         {{"kick_a_01", "", "Kick_Deep"}, {"MyKick", "", "Kick_User"}},
         {{"lib5:kick_a_01", "", "Kick_Deep"}, {"MyKick", "", "Kick_User"}},
         3, 0, 0, 1},
        {"version 1 is translated on the way to 2",
         c2.get(), 1,
         {{"Clap_Old_1", "", "Clap_Old"}},
         {{"Clap_Main_7", "", "Clap_Main"}},
         2, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Loop loop;
        loop.lib = r.lib;
        for (const Part& p : r.parts) {
            Track t;
            t.sample = p.sample;
            t.layer = p.layer;
            t.group = p.group;
            loop.tracks.push_back(t);
        }
        const AdaptResult got = adaptToCatalog(loop, *r.catalog, rules);
        std::vector<Part> after;
        for (const Track& t : loop.tracks) after.push_back({t.sample, t.layer, t.group});
        EXPECT_EQ(after, r.want);
        EXPECT_EQ(loop.lib, r.wantLib);
        EXPECT_EQ(got.changed, r.changed);
        EXPECT_EQ(got.legacy, r.legacy);
        EXPECT_EQ(got.missing, r.missing);

        // Adapting the result to the same catalog again rewrites nothing.
        const Loop once = loop;
        const AdaptResult again = adaptToCatalog(loop, *r.catalog, rules);
        EXPECT_EQ(again.changed, 0);
        EXPECT_EQ(again.missing, r.missing);
        for (size_t i = 0; i < loop.tracks.size(); ++i) EXPECT_EQ(loop.tracks[i].sample, once.tracks[i].sample);
    }
}

// A marked id survives a trip through a library that lacks it and resolves
// when the loop meets its own library again.
TEST(SoundIds, MarkedIdsComeHomeAcrossVersions) {
    const Rules rules = idRules();
    auto c3 = catalog3();
    auto c2 = catalog2();
    // Present in catalog2 alone and absent from the rename tables, so version 3 has nothing to
    // offer for it.
    c2->addSample(sound("Only_In_2", "Kick_A"));
    Loop loop;
    loop.lib = 2;
    loop.tracks.resize(1);
    loop.tracks[0].sample = "Only_In_2";
    loop.tracks[0].group = "Kick_A";
    EXPECT_EQ(adaptToCatalog(loop, *c3, rules).missing, 1);
    EXPECT_EQ(loop.tracks[0].sample, "lib2:Only_In_2");
    // The loop now says version 3, so only the mark can lead back to version 2. Dropping the mark
    // counts as a change.
    const AdaptResult back = adaptToCatalog(loop, *c2, rules);
    EXPECT_EQ(back.missing, 0);
    EXPECT_EQ(back.changed, 1);
    EXPECT_EQ(loop.tracks[0].sample, "Only_In_2");
    // The first trip moved the bank to Kick_Deep, as for the missing track in the table test;
    // finding the sound again restores its own bank.
    EXPECT_EQ(loop.tracks[0].group, "Kick_A");
    EXPECT_EQ(loop.lib, 2);
}

}  // namespace
}  // namespace tbx
