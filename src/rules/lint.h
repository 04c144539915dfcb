#pragma once
// The rulebook lint: what a rulebook must hold beyond what the reader refuses.
// The reader accepts data the program cannot use well (a bank the library
// lacks, a part left without patterns by a package, a velocity of 0, a
// renamed bank the code tests by name), and the book is edited by several
// people; the lint names every such problem so that CI can refuse it.

#include <string>
#include <string_view>
#include <vector>

namespace tbx {

// Checks a rulebook text and returns one line per problem, in a fixed order
// (empty when the rulebook is clean). Each line begins with its kind:
//   "reader: "   the reader refuses the text (then nothing else is checked)
//   "bank: "     a bank named by a style, part, package or library-3 table is
//                missing from the inventory of its library version, or is
//                listed under another category
//   "pattern: "  a part without patterns, a step outside the bar, a velocity
//                outside 1..127 (steps counted from 1, as the text writes them)
//   "gain: "     a house-engine style has no positive gain for a role the
//                user can add (the part would be added silent)
//   "literal: "  a name the code tests literally is missing
//   "genre: "    the styles differ from the genre model's list (ids, order,
//                groups)
//   "telling: "  a count the compiled-in rulebook must reproduce differs
// Never throws (beyond allocation failure).
std::vector<std::string> lintRules(const std::string& text);

// The counts the compiled-in rulebook must reproduce: the lint's "telling"
// rows, which the rulebook tests read as well, so the two cannot disagree.
namespace telling {

struct InventoryRow {
    const char* category;
    int groups2;  // groups (banks) of the category in the library-2 inventory
    int groups3;  // and in the library-3 inventory
};
// In the inventory's key order.
inline constexpr InventoryRow kInventory[] = {
    {"CLAP", 12, 14}, {"CLOSED_HAT", 8, 8}, {"CRASH", 4, 5}, {"KICK", 33, 42}, {"OPEN_HAT", 4, 4}, {"PERC", 15, 17},
    {"RIDE", 4, 4},   {"SHAKER", 8, 10},    {"SNAP", 2, 2},  {"SNARE", 16, 19}, {"TOM", 3, 3}};

struct Grid {
    const char* style;
    int steps_per_bar;
    int beat_steps;
};
// The patterns-engine styles off the 16/4 grid, in the order of their lines.
inline constexpr Grid kOddGrids[] = {{"afro_6_8", 24, 6},   {"arabic_samai", 20, 2}, {"ballad", 12, 3},
                                     {"jazz_swing", 12, 3}, {"jazz_waltz", 12, 4},   {"shuffle_rock", 12, 3},
                                     {"turkish_9_8", 18, 2}};

inline constexpr int kStyles = 101;
inline constexpr int kHouseStyles = 14;
inline constexpr int kPatternsStyles = 87;
inline constexpr int kPatternsStyles16 = 80;  // patterns-engine styles on the 16/4 grid
inline constexpr int kKickSounds2 = 743;
inline constexpr int kSounds2 = 1526;
inline constexpr int kPercFamilies = 15;
inline constexpr int kLegacyIds = 136;
inline constexpr int kGroupFolders = 54;
inline constexpr int kFolderBanks = 14;
inline constexpr int kBanks3 = 128;
inline constexpr int kSounds3 = 2897;
inline constexpr int kFolders3 = 116;
inline constexpr int kNameAliases3 = 19;
inline constexpr int kBankMap2To3 = 8;
inline constexpr int kIds2To3 = 264;
inline constexpr int kOtherAudioIn2 = 4;
inline constexpr int kLegacySounds3 = 25;
inline constexpr int kLegacyHidden3 = 25;
inline constexpr int kLabels3 = 110;
inline constexpr int kRulebookBankRoles3 = 11;

}  // namespace telling

// The list of names the code tests literally (tools/rulebook/literal_names.txt,
// compiled in at build time).
std::string_view literalNamesText();

}  // namespace tbx
