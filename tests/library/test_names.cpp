/*
 * Checks how a library file name is split into its group prefix, number and bracketed suffixes,
 * and how such a prefix is matched to a list of groups. parseName works on a name without
 * extension, taking suffixes off the right end before it looks for the number. matchPrefix takes a
 * whole file name and answers with the group spelled as in the list, or with an empty string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/names.h"

namespace tbx {
namespace {

// One row of the table: a name and each field parseName must fill for it.
struct NameCase {
    const char* stem;
    const char* prefix;
    float preMs;
    // Set when the time is above 500 ms, and preMs is then 0. So 500 gives 500 and false, while
    // 501 gives 0 and true.
    bool preOver;
    const char* note;
    // Semitones above C from 0 to 11, or -1 without a note. Cb wraps to 11 and B# to 0, and an
    // octave digit changes nothing: Db1 is 1.
    int noteClass;
    // This is 1 for a shaker with the whole word Fast, 2 for one with Open but not Fast, and 0
    // otherwise. Fast wins when both are present.
    int shaker;
};

TEST(LibraryNames, ParseNameTable) {
    // In "K_1_(C)_(D)_(E)_(F)" the suffixes come off as F, E, D and C, so C is written last and
    // stays. A name without a number gets an empty prefix but keeps any note already taken off.
    const NameCase cases[] = {
        {"Kick_House_Classic_018", "Kick_House_Classic", 0, false, "", -1, 0},
        {"Kick_Sub_07_(35ms)_(D#)", "Kick_Sub", 35, false, "D#", 3, 0},
        {"Kick_Sub_07_(D#)_(35ms)", "Kick_Sub", 35, false, "D#", 3, 0},
        {"Clap_Natural_18_(19ms)", "Clap_Natural", 19, false, "", -1, 0},
        {"Clap_X_2_(750ms)", "Clap_X", 0, true, "", -1, 0},
        {"Clap_X_2_(500ms)", "Clap_X", 500, false, "", -1, 0},
        {"Clap_X_2_(501ms)", "Clap_X", 0, true, "", -1, 0},
        {"Clap_X_2_(35MS)", "Clap_X", 35, false, "", -1, 0},
        // A pre-transient far beyond any integer type is just "over".
        {"Clap_X_2_(99999999999999999999999ms)", "Clap_X", 0, true, "", -1, 0},
        {"Kick_A_1_(Cb)", "Kick_A", 0, false, "Cb", 11, 0},
        {"Kick_A_1_(B#)", "Kick_A", 0, false, "B#", 0, 0},
        {"Kick_A_1_(Db1)", "Kick_A", 0, false, "Db1", 1, 0},
        {"Kick_A_1_(a1)", "Kick_A", 0, false, "a1", 9, 0},
        // Only ends with ")": still a note.
        {"Kick_A_1_G#)", "Kick_A", 0, false, "G#", 8, 0},
        // Not suffixes: the name then ends in ")" and has no number.
        {"Kick_A_1_(A10)", "", 0, false, "", -1, 0},
        {"Kick_A_1_(H)", "", 0, false, "", -1, 0},
        {"Kick_A_1_(DB)", "", 0, false, "", -1, 0},
        {"Kick_A_1_(ms)", "", 0, false, "", -1, 0},
        {"Kick_A_1_(3xms)", "", 0, false, "", -1, 0},
        // A suffix further left overwrites one of the same kind.
        {"Kick_A_1_(E)_(C)", "Kick_A", 0, false, "E", 4, 0},
        // At most four suffixes are taken; the fifth stays in the name.
        {"K_1_(C)_(C)_(C)_(C)_(C)", "", 0, false, "C", 0, 0},
        {"K_1_(C)_(D)_(E)_(F)", "K", 0, false, "C", 0, 0},
        {"Perc_Wood", "", 0, false, "", -1, 0},
        {"Perc_Wood_", "", 0, false, "", -1, 0},
        {"_12", "", 0, false, "", -1, 0},
        {"", "", 0, false, "", -1, 0},
        {"Shaker_Sandy_Attack_Fast_03", "Shaker_Sandy_Attack_Fast", 0, false, "", -1, 1},
        {"shaker_open_2", "shaker_open", 0, false, "", -1, 2},
        {"Shaker_Open_Fast_2", "Shaker_Open_Fast", 0, false, "", -1, 1},
        {"Shaker_Main_1", "Shaker_Main", 0, false, "", -1, 0},
        {"Shaker_Fastest_1", "Shaker_Fastest", 0, false, "", -1, 0},
        {"Tamb_Fast_1", "Tamb_Fast", 0, false, "", -1, 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.stem);
        const NameInfo info = parseName(c.stem);
        EXPECT_EQ(info.prefix, c.prefix);
        EXPECT_EQ(info.preMs, c.preMs);
        EXPECT_EQ(info.preOver, c.preOver);
        EXPECT_EQ(info.note, c.note);
        EXPECT_EQ(info.noteClass, c.noteClass);
        EXPECT_EQ(info.shaker, c.shaker);
    }
}

TEST(LibraryNames, MatchPrefixTable) {
    // One group is the beginning of the other, so a match on the beginning alone would give
    // "Kick_House_Deep_3.wav" a group it must not have.
    const std::vector<std::string> groups = {"Kick_House", "Kick"};
    const struct {
        const char* file;
        const char* group;
    } cases[] = {
        {"KICK_house_3.WAV", "Kick_House"},
        {"Kick_7_(C#).wav", "Kick"},
        {"Kick_House_Deep_3.wav", ""},  // must equal a group, not begin with one
        {"Kick_House_3.aif", ""},
        {"Kick_House.wav", ""},         // no number
        {".wav", ""},
        {"K.wav", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(matchPrefix(groups, c.file), c.group) << c.file;
    EXPECT_EQ(matchPrefix({}, "Kick_3.wav"), "");
}

}  // namespace
}  // namespace tbx
