// The rulebook lint. It reads the text with the program's own reader and then
// looks at the rule model as generation will see it: the base rulebook with
// the library-2 inventory, and the library-3 variant with the packages.

#include "rules/lint.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include "model/roles.h"
#include "rules/genre_ids.h"
#include "rules/rules.h"

extern "C" {
// Linked in as bytes with C linkage, so both names must match the symbols of the object that holds
// the list.
extern const unsigned char tbx_literal_names_txt[];
extern const uint32_t tbx_literal_names_txt_size;
}

namespace tbx {

// The view is built from the pointer and the stored size, so the text needs no closing zero byte.
// It copies nothing and points at data of static lifetime, so callers may keep it.
std::string_view literalNamesText() {
    return {reinterpret_cast<const char*>(tbx_literal_names_txt), tbx_literal_names_txt_size};
}

namespace {

// Collects the problem lines of one lint run. Each check appends to `out` as it meets the data, so
// the order of the calls in lintRules is the order of the report. No check stops the next one: a
// bad name gives a line and the walk goes on.
struct Linter {
    std::vector<std::string> out;

    void problem(const std::string& line) { out.push_back(line); }

    // --- banks ---

    // `bank` must be a group of the inventory of `r`; with a category, a
    // group of that category.
    void bank(const Rules& r, const char* lib, const std::string& where, const std::string& name,
              const std::string& category = {}) {
        const std::string found = r.categoryOf(name);
        if (found.empty()) {
            problem("bank: " + where + " names " + name + ", no bank of the " + lib + " inventory");
            return;
        }
        if (category.empty()) return;
        // The wanted category's own list is asked, rather than comparing the category with
        // `found`: categoryOf stops at the first category that holds the name, so a bank listed
        // under two would fail for the second. A category absent from the inventory counts as a
        // mismatch too.
        const auto cat = r.inventory.find(category);
        if (cat == r.inventory.end() || cat->second.count(name) == 0)
            problem("bank: " + where + " names " + name + ", a " + found + " bank, not " + category);
    }

    // Reads just the keys, so it serves any map keyed by bank name, whatever its values are. A
    // bank with weight 0 is therefore checked as well.
    template <class Map>
    void bankKeys(const Rules& r, const char* lib, const std::string& where, const Map& m,
                  const std::string& category = {}) {
        for (const auto& entry : m) bank(r, lib, where, entry.first, category);
    }

    // Walks style_order, not the map, so the report follows that order. at() throws for an id
    // without an entry in `styles`, so this and the other walks count on the reader keeping the
    // two in step.
    void styleBanks(const Rules& r, const char* lib) {
        for (const std::string& id : r.style_order) {
            const Style& s = r.styles.at(id);
            for (const auto& [category, w] : s.sample_family_weights_pct_if_role_selected)
                bankKeys(r, lib, id + "/sounds " + category, w, category);
            for (const auto& [slot, list] : s.percussion_subgroup_eligibility_by_slot)
                for (const std::string& name : list) bank(r, lib, id + "/eligible " + slot, name);
            for (const Part& p : s.parts) {
                // An unknown category gives one line for the part. Without this test each bank of
                // its families would be reported as being in the wrong category, which would bury
                // the cause.
                if (r.inventory.count(p.category) == 0)
                    problem("bank: " + id + "/" + p.id + " has the category " + p.category + ", none of the " + lib +
                            " inventory");
                else bankKeys(r, lib, id + "/" + p.id, p.families, p.category);
            }
        }
    }

    void packageBanks(const Rules& v) {
        const char* lib = "library-3";
        for (const std::string& id : v.style_order) {
            const Style& s = v.styles.at(id);
            const Wp2Style& w = s.wp2;
            for (const std::string& name : w.forbidden) bank(v, lib, "wp2 " + id + "/forbidden", name);
            for (const auto& [slot, m] : w.slots) bankKeys(v, lib, "wp2 " + id + "/slots " + slot, m);
            bankKeys(v, lib, "wp2 " + id + "/rim", w.rim);
            for (const auto& [key, ps] : w.part_special) bank(v, lib, "wp2 " + id + "/part_special " + key, ps.bank);
            for (const EarCandy& c : w.ear_candy) bank(v, lib, "wp2 " + id + "/ear_candy " + c.id, c.bank);
            bankKeys(v, lib, "wp2 " + id + "/rimshot_perc_banks", w.rimshot_perc_banks);
            bankKeys(v, lib, "wp2 " + id + "/snare_layers", w.snare_layers);
            // In this loop the crash banks alone are tied to a category: a clap bank among them is
            // reported even though the inventory has it, while the other tables ask just for
            // existence.
            bankKeys(v, lib, "wp3 " + id + "/crash banks", s.wp3.banks, "CRASH");
            bankKeys(v, lib, "p27 " + id + "/roll_banks", s.p27.roll_banks);
        }
        for (const auto& [name, style] : v.wp2.kick_exclusive) {
            bank(v, lib, "wp2 kick_exclusive", name, "KICK");
            if (v.styles.count(style) == 0)
                problem("bank: wp2 kick_exclusive gives " + name + " to " + style + ", no style of the rulebook");
        }
        // These are single names, not tables, so there is no empty loop to pass over them when wp2
        // was not loaded; the flag does that.
        if (v.wp2.loaded) {
            bank(v, lib, "wp2 fractured", v.wp2.fractured_bank, "KICK");
            bank(v, lib, "wp2 closed_heavy", v.wp2.closed_heavy_bank, "CLOSED_HAT");
        }
        for (const std::string& name : v.wp2.no_roll_snare_banks) bank(v, lib, "wp2 no_roll", name);
        for (const std::string& name : v.wp2.special_only_new_sound) bank(v, lib, "wp2 special", name);
        bankKeys(v, lib, "p27 edm banks", v.p27.edm_banks);
        bankKeys(v, lib, "p27 trap banks", v.p27.trap_banks);
    }

    // The base's tables are checked against library 2 and the variant's against library 3, since a
    // name may exist in just one of them. The exception is bank_map_2_to_3, which crosses
    // versions: its keys belong to the base's inventory and its targets to the variant's.
    void tableBanks(const Rules& base, const Rules* v) {
        for (const auto& [folder, name] : base.group_folders) bank(base, "library-2", "group_folders " + folder, name);
        for (const auto& [folder, name] : base.folder_banks) bank(base, "library-2", "folder_banks " + folder, name);
        for (const auto& [alias, name] : base.name_aliases) bank(base, "library-2", "name_aliases " + alias, name);
        if (v == nullptr) return;
        const char* lib = "library-3";
        for (const auto& [from, to] : v->bank_map_2_to_3) {
            bank(base, "library-2", "bank_map_2_to_3", from);
            bankKeys(*v, lib, "bank_map_2_to_3 " + from, to);
        }
        for (const auto& [path, rule] : v->folders) {
            // A folder rule may leave its own bank empty. An empty name would be reported as
            // missing, so it is skipped, while the rule's prefixes are still checked.
            if (!rule.bank.empty()) bank(*v, lib, "folder " + path, rule.bank);
            for (const auto& [prefix, name] : rule.prefixes) bank(*v, lib, "folder " + path + " prefix " + prefix, name);
        }
        for (const auto& [alias, name] : v->name_aliases) bank(*v, lib, "name_aliases " + alias, name);
        for (const std::string& name : v->special_only) bank(*v, lib, "special_only", name);
        // A home must lie in the legacy sound's own category, so a legacy snare whose home is a
        // clap bank is reported. An empty home is left out.
        for (const auto& [id, s] : v->legacy)
            if (!s.home.empty()) bank(*v, lib, "legacy " + id + " home", s.home, s.category);
        for (const auto& [role, names] : v->rulebook_banks)
            for (const auto& [name, target] : names) bank(*v, lib, "rulebook_banks " + role + "/" + name, target);
        bankKeys(*v, lib, "labels", v->labels);
    }

    // --- patterns ---

    void hits(const std::string& where, const PartPattern& p, int stepsPerBar, const std::string& tag) {
        // Steps and bars are stored from 0 and reported from 1: in a bar of 16 steps the last
        // valid stored step is 15, and a stored 16 is reported as step 17. Step and velocity are
        // tested apart, so one hit can give two lines.
        for (size_t b = 0; b < p.bars.size(); ++b) {
            const std::string at = where + "/" + p.name + " bar " + std::to_string(b + 1);
            for (const auto& [step, velocity] : p.bars[b]) {
                if (step < 0 || step >= stepsPerBar)
                    problem("pattern: " + at + " step " + std::to_string(step + 1) + " lies outside the bar of " +
                            std::to_string(stepsPerBar) + " steps" + tag);
                if (velocity < 1 || velocity > 127)
                    problem("pattern: " + at + " step " + std::to_string(step + 1) + " has velocity " +
                            std::to_string(velocity) + ", outside 1..127" + tag);
            }
        }
    }

    // `base` is null for the base rulebook; for the variant, parts and shared
    // patterns equal to the base's are not reported twice.
    void patterns(const Rules& r, const Rules* base) {
        const std::string tag = base ? ", in the library-3 variant" : "";
        for (const std::string& id : r.style_order) {
            const Style& s = r.styles.at(id);
            // style() gives null for an id the base lacks, where at() would throw; then no part is
            // skipped and the whole style is checked.
            const Style* bs = base ? base->style(id) : nullptr;
            for (const Part& p : s.parts) {
                if (bs != nullptr) {
                    // Parts are matched by id, not by position, so a package that adds or moves a
                    // part does not upset the comparison. A part whose patterns equal the base's
                    // is skipped, so a line about a part with the variant's tag points at
                    // something changed or added there.
                    const auto same = std::find_if(bs->parts.begin(), bs->parts.end(),
                                                   [&](const Part& q) { return q.id == p.id; });
                    if (same != bs->parts.end() && same->patterns == p.patterns) continue;
                }
                const std::string where = id + "/" + p.id;
                if (p.patterns.empty()) problem("pattern: " + where + " has no patterns" + tag);
                for (const PartPattern& pat : p.patterns) hits(where, pat, s.steps_per_bar, tag);
            }
            for (const auto& [part, shared] : s.wp2.backbeat_shared)
                for (const PartPattern& pat : shared.patterns)
                    hits("wp2 " + id + "/" + part + " backbeat_shared", pat, s.steps_per_bar, "");
        }
    }

    // The grid is fixed at 16 steps here, since a family stands outside the styles and has no
    // steps_per_bar to ask.
    void families(const Rules& r) {
        for (const auto& [name, f] : r.percussion_rhythm_families) {
            for (int step : f.steps)
                if (step < 0 || step >= 16)
                    problem("pattern: family " + name + " step " + std::to_string(step + 1) +
                            " lies outside the bar of 16 steps");
            for (int velocity : f.velocity_pattern)
                if (velocity < 1 || velocity > 127)
                    problem("pattern: family " + name + " has velocity " + std::to_string(velocity) +
                            ", outside 1..127");
        }
        // A slot kind a house-engine style draws plays only the families of
        // its role: without one, the slot's part stays silent.
        std::set<std::string> roles;
        // The roles are gathered first so that each style's slot kinds can be tested against all
        // families at once. A kind of weight 0 counts as not drawn, so it may lack a family.
        for (const auto& [name, f] : r.percussion_rhythm_families) roles.insert(f.role);
        for (const auto& [id, s] : r.styles) {
            if (s.engine == "patterns") continue;
            for (const auto& [kind, weight] : s.percussion_role_choice_weights_pct_if_slot)
                if (weight > 0 && roles.count(kind) == 0)
                    problem("pattern: style " + id + " draws " + kind + " slots, but no percussion family plays them");
        }
    }

    // --- gains ---

    // A part added to a loop of a house-engine style takes its level from the
    // style's gain table, found by the role's gain key; a key the table lacks
    // gives the level 0, a part the user hears nothing of. The roles with a
    // gain key are the ones the user can add (the add-part menu offers clap to
    // tom; MIDI import and loop to kit can add a kick too); the fill and layer
    // roles have fixed levels and the reverse roles are never added. The
    // library-3 variant keeps the base's gain tables, so the base is checked.
    void gains(const Rules& r) {
        for (const std::string& id : r.style_order) {
            const Style& s = r.styles.at(id);
            if (s.engine == "patterns") continue;
            const auto& table = s.gain_pct_relative_to_kick_after_sample_calibration;
            for (const RoleRow& role : kRoles) {
                const std::string key = role.gainKey;
                if (key.empty()) continue;
                const std::string silent = std::string(", so ") + role.label + " parts the user adds are silent";
                const auto it = table.find(key);
                if (it == table.end()) {
                    problem("gain: style " + id + " has no gain for " + key + silent);
                } else if (!(it->second > 0)) {
                    // The negated comparison above catches 0, negative values and NaN alike. The
                    // stream writes a gain of 0 as 0, where std::to_string would give 0.000000 for
                    // a double.
                    std::ostringstream value;
                    value << it->second;
                    problem("gain: style " + id + " gives " + key + " the gain " + value.str() + silent);
                }
            }
        }
    }

    // --- names the code tests literally ---

    void literals(const Rules& base, const Rules* v) {
        std::istringstream in{std::string(literalNamesText())};
        std::string line;
        int row = 0;
        while (std::getline(in, line)) {
            ++row;
            std::istringstream words(line);
            std::string kind, name, rest;
            // A blank line yields no word and ends the test before kind[0] is read. Both blank and
            // comment lines have been counted by then, so the row number in a message is the
            // line's real place in the list.
            if (!(words >> kind) || kind[0] == '#') continue;
            // A third word is read just to prove there is none. For `bank2 Snap # old` the rest is
            // `#`, so a trailing comment makes the line malformed.
            words >> name >> rest;
            if (name.empty() || !rest.empty()) {
                problem("literal: line " + std::to_string(row) + " of the list is not KIND NAME");
                continue;
            }
            const bool in2 = !base.categoryOf(name).empty();
            // Without a variant this is false for any name, so each well-formed bank3 and bank
            // line of the list is then reported.
            const bool in3 = v != nullptr && !v->categoryOf(name).empty();
            const std::string head = "literal: " + kind + " " + name;
            if (kind == "bank2") {
                if (!in2) problem(head + " is no bank of the library-2 inventory");
            } else if (kind == "bank3") {
                if (!in3) problem(head + " is no bank of the library-3 inventory");
            } else if (kind == "bank") {
                if (!in2) problem(head + " is no bank of the library-2 inventory");
                if (!in3) problem(head + " is no bank of the library-3 inventory");
            } else if (kind == "family") {
                if (base.percussion_rhythm_families.count(name) == 0) problem(head + " is no percussion family");
            } else if (kind == "style") {
                if (base.styles.count(name) == 0) problem(head + " is no style");
            } else {
                problem("literal: line " + std::to_string(row) + " of the list has the unknown kind " + kind);
            }
        }
    }

    // --- the genre model's list ---

    void genres(const Rules& r) {
        using ml::set1::kGenreFamilies;
        using ml::set1::kGenreIds;
        std::set<std::string> model;
        for (std::string_view id : kGenreIds) model.insert(std::string(id));
        // Equal sizes together with membership both ways mean that the two lists hold the same
        // ids. The order is compared just in that case, because a missing or added style would
        // shift the later ones and look like a fault of order. The equal size also keeps
        // style_order[i] within bounds below.
        bool sameSet = r.style_order.size() == kGenreIds.size();
        for (const std::string& id : r.style_order)
            if (model.count(id) == 0) {
                problem("genre: style " + id + " is not in the genre model's list");
                sameSet = false;
            }
        for (std::string_view id : kGenreIds)
            if (r.styles.count(std::string(id)) == 0) {
                problem("genre: the genre model's " + std::string(id) + " is no style of the rulebook");
                sameSet = false;
            }
        if (sameSet) {
            for (size_t i = 0; i < kGenreIds.size(); ++i)
                if (r.style_order[i] != kGenreIds[i]) {
                    problem("genre: style " + std::to_string(i + 1) + " is " + r.style_order[i] +
                            ", the genre model's list has " + std::string(kGenreIds[i]) + " there");
                    break;
                }
        }
        // The families stand in an array parallel to the ids, so entry i of one belongs to entry i
        // of the other. An id that is no style was reported above and gives null here.
        for (size_t i = 0; i < kGenreIds.size(); ++i) {
            const Style* s = r.style(std::string(kGenreIds[i]));
            if (s != nullptr && s->group != kGenreFamilies[i])
                problem("genre: style " + s->id + " is in the group " + s->group + ", the genre model's family is " +
                        std::string(kGenreFamilies[i]));
        }
    }

    // --- telling rows ---

    void row(const std::string& what, const std::string& expected, const std::string& found) {
        // Counts, lists and names all end here as two strings, so they share one message form: 101
        // styles expected and 100 found gives `telling: styles 101, found 100`.
        if (expected != found) problem("telling: " + what + " " + expected + ", found " + found);
    }
    void row(const std::string& what, long expected, long found) {
        row(what, std::to_string(expected), std::to_string(found));
    }

    static long sounds(const std::map<std::string, int>& groups) {
        long n = 0;
        for (const auto& g : groups) n += g.second;
        return n;
    }
    static long sounds(const Rules& r) {
        long n = 0;
        for (const auto& [category, groups] : r.inventory) n += sounds(groups);
        return n;
    }
    // An empty list gives the word none, so that a message does not end in a blank and a row can
    // state that nothing was found.
    static std::string join(const std::vector<std::string>& list, const char* sep = " ") {
        std::string s;
        for (const std::string& x : list) s += (s.empty() ? "" : sep) + x;
        return s.empty() ? "none" : s;
    }

    // The number of groups of each category of the telling table.
    void inventoryRows(const Rules& r, const std::string& lib, int telling::InventoryRow::*groups) {
        // The categories are joined in the order of the two tables, so kInventory must stay in the
        // key order of the map, or equal sets would compare as different.
        std::vector<std::string> want, have;
        for (const telling::InventoryRow& g : telling::kInventory) want.push_back(g.category);
        for (const auto& g : r.inventory) have.push_back(g.first);
        row(lib + " inventory categories", join(want), join(have));
        // The member pointer picks the column: groups2 for library 2, groups3 for library 3. KICK,
        // for instance, must have 33 groups in the first and 42 in the second. A category that is
        // absent was already named by the row above.
        for (const telling::InventoryRow& g : telling::kInventory) {
            const auto it = r.inventory.find(g.category);
            if (it != r.inventory.end()) row(lib + " " + g.category + " groups", g.*groups, long(it->second.size()));
        }
    }

    void telling(const Rules& r, const Rules* v) {
        // Styles: 14 of the house engine, all in the menu group House, and 87
        // of the patterns engine with their grids.
        row("styles", telling::kStyles, long(r.styles.size()));
        // The counts hang together: 14 house and 87 patterns styles make 101, and of the 87, 80
        // are on the 16/4 grid and 7 are listed in kOddGrids. A new style therefore changes at
        // least two of these constants.
        long house = 0, patterns = 0, grid16 = 0;
        std::vector<std::string> odd;
        for (const std::string& id : r.style_order) {
            const Style& s = r.styles.at(id);
            if (s.engine != "patterns") {
                ++house;
                if (s.group != "House") problem("telling: house-engine style " + id + " in the group " + s.group);
                continue;
            }
            ++patterns;
            if (s.steps_per_bar == 16 && s.beat_steps == 4) ++grid16;
            else odd.push_back(id + " " + std::to_string(s.steps_per_bar) + "/" + std::to_string(s.beat_steps));
        }
        row("house-engine styles", telling::kHouseStyles, house);
        row("patterns-engine styles", telling::kPatternsStyles, patterns);
        row("patterns styles of 16/4", telling::kPatternsStyles16, grid16);
        // The found list alone is sorted, so kOddGrids must already stand in the sorted order of
        // the lines, such as `ballad 12/3` before `jazz_swing 12/3`.
        std::sort(odd.begin(), odd.end());
        std::vector<std::string> oddWanted;
        for (const telling::Grid& g : telling::kOddGrids)
            oddWanted.push_back(std::string(g.style) + " " + std::to_string(g.steps_per_bar) + "/" +
                                std::to_string(g.beat_steps));
        row("odd grids", join(oddWanted, ", "), join(odd, ", "));
        for (const auto& [id, group] : {std::pair<const char*, const char*>{"future_rave", "House"},
                                        {"jersey_club", "Hip-hop & Trap"}}) {
            const Style* s = r.style(id);
            row(std::string(id) + " also_groups", group, s ? join(s->also_groups) : "no style");
        }

        // The library-2 inventory.
        row("library_version", 2, r.library_version);
        inventoryRows(r, "library-2", &telling::InventoryRow::groups2);
        // at() would throw for an absent category. The category row has already reported it, so
        // the KICK and SNAP rows are simply left out.
        if (r.inventory.count("KICK")) row("library-2 KICK sounds", telling::kKickSounds2, sounds(r.inventory.at("KICK")));
        if (r.inventory.count("SNAP")) {
            std::string snap;
            // The groups come in key order, each followed by its count, so a sound moved from one
            // group to the other is found though the total of 31 stays the same.
            for (const auto& [g, n] : r.inventory.at("SNAP")) snap += (snap.empty() ? "" : " ") + g + " " + std::to_string(n);
            row("library-2 SNAP", "Snap 17 Snap_Reverb 14", snap);
        }
        row("library-2 sounds", telling::kSounds2, sounds(r));
        row("inventory_expected_total", telling::kSounds2, r.inventory_expected_total);
        row("percussion rhythm families", telling::kPercFamilies, long(r.percussion_rhythm_families.size()));
        row("legacy_ids", telling::kLegacyIds, long(r.legacy_ids.size()));
        row("group_folders", telling::kGroupFolders, long(r.group_folders.size()));
        row("folder_banks", telling::kFolderBanks, long(r.folder_banks.size()));

        // The library-3 variant.
        if (v == nullptr) {
            problem("telling: the rulebook has no library-3 variant");
            return;
        }
        row("library-3 version", 3, v->library_version);
        inventoryRows(*v, "library-3", &telling::InventoryRow::groups3);
        // The 128 banks are also the sum of the groups3 column of kInventory, so a new bank
        // changes both.
        long banks = 0;
        for (const auto& g : v->inventory) banks += long(g.second.size());
        row("library-3 banks", telling::kBanks3, banks);
        row("library-3 sounds", telling::kSounds3, sounds(*v));
        row("library-3 expected_total", telling::kSounds3, v->inventory_expected_total);
        row("library-3 folders", telling::kFolders3, long(v->folders.size()));
        row("library-3 name_aliases", telling::kNameAliases3, long(v->name_aliases.size()));
        // The names are joined in the container's own order, so a new entry has to be put into the
        // expected text at its place in that order.
        row("library-3 special_only", "Clap_Trap_Short Perc_High_Tamb_Reverb Snare_Trap_Short",
            join(std::vector<std::string>(v->special_only.begin(), v->special_only.end())));
        row("library-3 bank_map_2_to_3", telling::kBankMap2To3, long(v->bank_map_2_to_3.size()));
        row("library-3 ids_2_to_3", telling::kIds2To3, long(v->ids_2_to_3.size()));
        row("library-3 names_with_other_audio_in_2", telling::kOtherAudioIn2,
            long(v->names_with_other_audio_in_2.size()));
        row("library-3 legacy sounds", telling::kLegacySounds3, long(v->legacy.size()));
        row("library-3 legacy_hidden_total", telling::kLegacyHidden3, v->legacy_hidden_total);
        row("library-3 labels", telling::kLabels3, long(v->labels.size()));
        row("library-3 rulebook_banks roles", telling::kRulebookBankRoles3, long(v->rulebook_banks.size()));

        // The packages: all five loaded, every style filled but bhangra and bossa.
        struct Package {
            const char* name;
            bool loaded;
            int version;
            int expectedVersion;
            bool (*present)(const Style&);
        };
        const Package packages[] = {
            {"wp2", v->wp2.loaded, v->wp2.rules_version, 4, [](const Style& s) { return s.wp2.present; }},
            {"wp3", v->wp3.loaded, v->wp3.rules_version, 5, [](const Style& s) { return s.wp3.present; }},
            {"wp5", v->wp5.loaded, v->wp5.rules_version, 6, [](const Style& s) { return s.wp5.present; }},
            {"wp6", v->wp6.loaded, v->wp6.rules_version, 7, [](const Style& s) { return s.wp6.present; }},
            {"p27", v->p27.loaded, v->p27.rules_version, 8, [](const Style& s) { return s.p27.present; }},
        };
        for (const Package& p : packages) {
            const std::string name = p.name;
            if (!p.loaded) {
                problem("telling: package " + name + " is not loaded");
                continue;
            }
            row(name + " rules_version", p.expectedVersion, p.version);
            std::vector<std::string> without;
            for (const std::string& id : v->style_order)
                if (!p.present(v->styles.at(id))) without.push_back(id);
            // The names follow style_order, so the expected text has bossa before bhangra although
            // the alphabet would turn them round. A package that fills either of them is reported
            // too.
            row(name + " styles without data", "bossa bhangra", join(without));
        }
    }
};

}  // namespace

std::vector<std::string> lintRules(const std::string& text) {
    Linter l;
    std::string err;
    const Rules r = Rules::parse(text, &err);
    // The parser hands its refusal back through `err`. That one line is then the whole report,
    // since there is no complete model to look at.
    if (!err.empty()) return {"reader: " + err};
    // The variant belongs to `r`; this pointer is borrowed and stays good just while `r` lives,
    // which is to the end of the function. It is null for a book without a library-3 variant.
    const Rules* v = r.library3_rules.get();

    l.styleBanks(r, "library-2");
    if (v != nullptr) {
        l.styleBanks(*v, "library-3");
        l.packageBanks(*v);
    }
    l.tableBanks(r, v);

    l.patterns(r, nullptr);
    if (v != nullptr) l.patterns(*v, &r);
    l.families(r);
    l.gains(r);

    l.literals(r, v);
    l.genres(r);
    l.telling(r, v);
    // `out` is a member of a local, so a plain return would copy it; the move hands the lines
    // over.
    return std::move(l.out);
}

}  // namespace tbx
