/*
 * Checks how a sound's category, group, key and tempo are read from its file name alone. A small
 * inventory built by nameRules decides which categories and groups may be offered, so a word in a
 * name counts only if the rules list what it points to. The category is returned and the group
 * comes back through a reference, while key and tempo are read by separate calls that need no
 * rules. Each table row is one name with its expected result.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/name_category.h"
#include "rules/rules.h"

namespace tbx {
namespace {

// Builds the inventory for the category tests. RIDE and Perc_Glass are absent on purpose, since
// rows below expect names pointing to them to yield nothing.
Rules nameRules(bool withPhonk) {
    Rules r;
    r.inventory = {
        {"KICK", {{"Kick_House_Afro", 1}, {"Kick_House_Deep", 1}, {"Kick_World_Asian", 1}}},
        {"SNARE", {{"Snare_Rimshot", 1}, {"Snare_Trap_Short", 1}}},
        {"CLAP", {{"Clap_Main", 1}}},
        {"SNAP", {{"Snap_Reverb", 1}}},
        {"OPEN_HAT", {{"Open_Hat_LoFi", 1}}},
        {"CLOSED_HAT", {{"Closed_Hat_LoFi", 1}}},
        {"CRASH", {{"Crash_Light", 1}}},
        {"PERC", {{"Perc_Low", 1}, {"Perc_High", 1}, {"Perc_Wood", 1}, {"Perc_High_Tamb", 1},
                  {"Perc_High_Tamb_Reverb", 1}, {"Perc_Cowbell_Main", 1}, {"Perc_High_Bell", 1}}},
        {"TOM", {{"Tom_EDM", 1}}},
        {"SHAKER", {{"Shaker_Main", 1}}},
    };
    // With this one group added, the same cowbell name moves from Perc_Low to the phonk group.
    if (withPhonk) r.inventory["PERC"]["Perc_Cowbell_Phonk"] = 1;
    // Maps an older group name to a listed one. Without it "Snare Trap.wav" would be offered a
    // group the inventory lacks.
    r.bank_map_2_to_3 = {{"Snare_Short_Trap", {{"Snare_Trap_Short", 1.0}}}};
    return r;
}

TEST(NameCategory, CategoryAndOfferedGroup) {
    const struct {
        const char* name;
        const char* category;
        const char* group;
    } cases[] = {
        {"", "", ""},
        {"--- ((( ).wav", "", ""},
        {"Kick_01.wav", "KICK", ""},
        {"BD 3.wav", "KICK", ""},
        {"/some/dir/808Kick.WAV", "KICK", ""},
        {"Rimshot_2.wav", "SNARE", "Snare_Rimshot"},
        {"Stick.wav", "SNARE", "Snare_Rimshot"},
        {"OH_Dusty.wav", "OPEN_HAT", "Open_Hat_LoFi"},
        {"Hat 1.wav", "CLOSED_HAT", ""},
        {"Open Closed.wav", "CLOSED_HAT", ""},  // open mark but no hat word: step 7 still tried
        {"Hat lo-fi.wav", "CLOSED_HAT", "Closed_Hat_LoFi"},
        {"Snare Trap.wav", "SNARE", "Snare_Trap_Short"},  // through the bank map
        {"Rim Trap.wav", "SNARE", "Snare_Rimshot"},
        {"Snap wet.wav", "SNAP", "Snap_Reverb"},
        {"Finger 2.aif", "SNAP", ""},
        {"Conga Low.wav", "PERC", "Perc_Low"},
        {"Bongo Hi.wav", "PERC", "Perc_High"},
        {"Cowbell Phonk Low.wav", "PERC", "Perc_Low"},  // phonk bank not listed: keeps Perc_Low
        {"Agogo.wav", "PERC", "Perc_High_Bell"},
        {"Tamb Hall.wav", "PERC", "Perc_High_Tamb_Reverb"},
        {"Tambourine.wav", "PERC", "Perc_High_Tamb"},
        {"Woodblock.wav", "PERC", "Perc_Wood"},
        {"deep afro kick.wav", "KICK", "Kick_House_Deep"},  // the last accepted offer wins
        {"Taiko Kick.wav", "KICK", "Kick_World_Asian"},
        {"Crash Soft.wav", "CRASH", "Crash_Light"},
        {"Ride 1.wav", "", ""},  // RIDE is not in this inventory
        {"Floor_Tom_2.wav", "TOM", ""},
        {"Maracas.wav", "SHAKER", ""},
        {"Glass Perc.wav", "PERC", ""},  // Perc_Glass is not listed
    };
    const Rules rules = nameRules(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The group starts with leftover text, so a row that expects "" also proves that the call
        // clears it when no group fits.
        std::string group = "stale";
        EXPECT_EQ(categoryFromName(c.name, group, rules), c.category);
        EXPECT_EQ(group, c.group);
    }
    std::string group;
    EXPECT_EQ(categoryFromName("Cowbell Phonk Low.wav", group, nameRules(true)), "PERC");
    EXPECT_EQ(group, "Perc_Cowbell_Phonk");
}

TEST(NameCategory, KeyAndTempo) {
    // A lone "A" is a key only after the word "Key", while "Am" stands by itself. A tempo needs
    // "bpm" next to it, before or after: in "1000 bpm 90" the 1000 is out of range, so the 90 is
    // taken. 45 and 300 are refused too.
    const struct {
        const char* name;
        const char* key;
        float bpm;
    } cases[] = {
        {"", "", 0},
        {"Key A 120bpm.wav", "A", 120},
        {"A 120.wav", "", 0},
        {"Bass Deep.wav", "", 0},
        {"Loop Am.wav", "Am", 0},
        {"pad_f#_minor.wav", "F#", 0},  // "minor" is a token of its own
        {"pad_f#m.wav", "F#m", 0},
        {"Chord Ebmaj 128 BPM.aif", "Eb", 128},
        {"BPM_95_Gm.wav", "Gm", 95},
        {"Kick_808Sub (D#).wav", "D#", 0},
        {"300bpm.wav", "", 0},
        {"45 bpm.wav", "", 0},
        {"bpm 220 x.wav", "", 220},
        {"1000 bpm 90.wav", "", 90},
        {"Cmajor7.wav", "C", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyFromName(c.name), c.key);
        EXPECT_EQ(bpmFromName(c.name), c.bpm);
    }
}

TEST(NameCategory, Labels) {
    EXPECT_EQ(categoryLabel("CLOSED_HAT"), "Closed hat");
    EXPECT_EQ(categoryLabel("KICK"), "Kick");
    // FX keeps both capitals, unlike the other labels, where only the first letter stays large.
    EXPECT_EQ(categoryLabel("FX"), "FX");
    EXPECT_EQ(categoryLabel(""), "");
}

}  // namespace
}  // namespace tbx
