#pragma once
// The rule model read from the rulebook compiled into the program, and the
// lookups every subsystem asks of it. Read-only once built: any thread may
// call the const members of a shared rulebook without a lock.
//
// The base rulebook describes sample libraries of version 2; when the text has
// a "library3" object the base points to a second, complete rulebook for
// version 3 (`library3_rules`), the only one that holds the rule packages.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rules/packages.h"
#include "rules/style.h"

namespace tbx {

// One percussion rhythm family of the pattern engine.
struct PercFamily {
    std::vector<int> steps;  // counted from 0
    std::vector<int> velocity_pattern;
    std::string role;

    bool operator==(const PercFamily&) const = default;
};

// How a folder of a version-3 library is read.
struct FolderRule {
    std::string bank;  // bank of every sound in the folder; empty when told apart by prefix
    std::map<std::string, std::string> prefixes;  // lower-case file-name prefix -> bank

    bool operator==(const FolderRule&) const = default;
};

// A version-2 sound kept in the legacy folder of a version-3 library.
struct LegacySound {
    std::string category;
    std::string bank;
    std::string home;  // the version-3 bank it belongs with

    bool operator==(const LegacySound&) const = default;
};

struct Rules {
    std::string schema_version;
    int inventory_expected_total = 0;
    // category id ("KICK") -> group (bank) name -> number of sounds
    std::map<std::string, std::map<std::string, int>> inventory;
    std::map<std::string, PercFamily> percussion_rhythm_families;
    std::map<std::string, Style> styles;
    std::vector<std::string> style_order;  // style ids in document order (the style menu's order)
    int library_version = 1;
    std::map<std::string, std::string> group_folders;
    std::map<std::string, std::string> folder_banks;
    std::map<std::string, std::string> name_aliases;
    std::vector<std::string> ignored_folders;
    // sound id of library version 1 -> its id in version 2
    std::map<std::string, std::string> legacy_ids;
    // The library-3 variant; shared, not copied, by a copy of the rulebook.
    std::shared_ptr<const Rules> library3_rules;
    std::string label = "2.0";
    std::string marker_file = "library.json";
    std::string legacy_folder = "Legacy";
    std::map<std::string, FolderRule> folders;  // normalised folder path -> rule
    std::map<std::string, LegacySound> legacy;  // sound id -> legacy sound
    std::map<std::string, std::string> ids_2_to_3;
    std::map<std::string, std::string> ids_3_to_2;
    std::set<std::string> names_with_other_audio_in_2;
    std::map<std::string, std::map<std::string, double>> bank_map_2_to_3;  // v2 bank -> v3 bank -> share
    std::map<std::string, std::map<std::string, std::string>> rulebook_banks;  // role -> name -> bank
    std::map<std::string, std::string> labels;  // bank -> display label
    std::set<std::string> special_only{"Clap_Trap_Short", "Snare_Short_Trap", "Perc_High_Tamb_Reverb"};
    int legacy_hidden_total = 0;
    Wp2Global wp2;
    Wp3Global wp3;
    Wp5Global wp5;
    Wp6Global wp6;
    P27Global p27;
    std::set<std::string> tonal_banks;
    std::set<std::string> body_kick_banks;
    std::set<std::string> clip_banks;
    std::map<std::string, double> max_length_ms;  // bank -> longer length limit

    // Equal when every member is; the library-3 variants are compared by
    // content, not by address.
    bool operator==(const Rules& other) const;

    // Reads a rulebook text. All or nothing: on any failure the result is the
    // default rulebook and, when `err` is not null, *err = "rules.json: " +
    // the reason; on success *err is left untouched. Never throws.
    static Rules parse(const std::string& text, std::string* err);

    // The process-wide rulebook, read from the compiled-in text on first use
    // (thread-safe) and shared read-only until the process ends. A text that
    // cannot be read gives the default rulebook, silently.
    static const Rules& embedded();

    // --- lookups: exact byte comparison of names throughout ---

    // The style stored under exactly `id`, or null. Valid while the rulebook lives.
    const Style* style(const std::string& id) const;
    // The category whose inventory lists `group`, the first in key order when
    // several do; empty when none does.
    std::string categoryOf(const std::string& group) const;
    // Every group name of the inventory, longer names first, equal lengths in
    // byte order (a group listed twice comes twice).
    std::vector<std::string> prefixesLongestFirst() const;
    // The style's own menu group or one of its also_groups is `group`.
    bool inMenuGroup(const Style& style, const std::string& group) const;
    // The library-3 bank that replaces a library-2 bank (the heaviest target,
    // the first in key order on ties), or `name` unchanged when not mapped.
    std::string bank(const std::string& name) const;
    // A sound id of library version `from` as it reads in version `to`; empty
    // when that version has no such sound.
    std::string resolveId(const std::string& id, int from, int to) const;
    // The version-2 id of a version-1 id (`from` below 2) that legacy_ids
    // lists; any other id comes back unchanged.
    std::string migrateId(const std::string& id, int from) const;
    // A folder path in the form folder rules are keyed by: lower case, "\" as
    // "/", "_" as a space, single spaces, none next to a slash or at the ends.
    static std::string normFolder(const std::string& path);
};

// A JSON object of weights as name -> weight: members that are numbers, any
// other member skipped; a value that is not an object gives an empty map.
std::map<std::string, double> weights(const nlohmann::ordered_json& value);

}  // namespace tbx
