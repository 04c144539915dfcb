// The library-3 variant: a copy of the base rulebook with the inventory, scan
// rules and bank references of sample library version 3, the members only
// this variant has, and the rule packages.

#include <algorithm>
#include <cmath>

#include "rules/reader.h"

namespace tbx {

using namespace rjson;

namespace {

// Spreads each bank's weight over its version 3 successors. A weight of 40 with shares 0.25 and
// 0.75 becomes 10 and 30. Weights are added rather than assigned because several old banks can
// lead to the same new one.
std::map<std::string, double> translate(const Rules& r, const std::map<std::string, double>& w) {
    std::map<std::string, double> out;
    for (const auto& [bank, weight] : w) {
        const auto it = r.bank_map_2_to_3.find(bank);
        if (it == r.bank_map_2_to_3.end()) {
            // A bank the map doesn't list keeps its name and weight. The check in library3 later
            // decides whether that name is still a bank.
            out[bank] += weight;
            continue;
        }
        for (const auto& [target, share] : it->second) out[target] += weight * share;
    }
    return out;
}

// The counterpart of translate for plain lists: shares are ignored, and a name reached twice is
// kept once, at its first place, so the order of the list survives.
std::vector<std::string> translateList(const Rules& r, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    for (const std::string& name : names) {
        const auto it = r.bank_map_2_to_3.find(name);
        if (it == r.bank_map_2_to_3.end()) add(name);
        else
            for (const auto& [target, share] : it->second) add(target);
    }
    return out;
}

// Adds to the sets and lengths that r already has. A missing list leaves its set alone, and a
// missing max_length_ms ends the work.
void readGuard(Rules& r, const RJson& guard) {
    const std::pair<const char*, std::set<std::string>*> lists[] = {
        {"tonal_banks", &r.tonal_banks}, {"body_kick_banks", &r.body_kick_banks}, {"clip_banks", &r.clip_banks}};
    for (const auto& [key, target] : lists) {
        const auto it = guard.find(key);
        if (it == guard.end()) continue;
        // The structured binding is copied into t because a C++17 lambda can't capture it by name.
        forEachElement(*it, [&, t = target](const RJson& e) {
            const std::string& bank = asString(e);
            if (r.categoryOf(bank).empty()) fail("library3 guard: unknown bank " + bank);
            t->insert(bank);
        });
    }
    const auto lengths = guard.find("max_length_ms");
    if (lengths == guard.end()) return;
    forEachMember(*lengths, [&](const std::string& bank, const RJson& value) {
        if (r.categoryOf(bank).empty()) fail("library3 guard: bad length for " + bank);
        const double ms = asDouble(value);
        // Written as a negated range so that NaN fails too, since no comparison with it is true. 0
        // is refused and 12000 accepted.
        if (!(ms > 0 && ms <= 12000)) fail("library3 guard: bad length for " + bank);
        r.max_length_ms[bank] = ms;
    });
}

}  // namespace

// Works on a copy, so the base rulebook stays unchanged. The order matters: the bank map has to be
// read before the styles are translated, the checks need the translated names, and the packages
// come last.
Rules library3(const Rules& base, const RJson& lib3, const RJson& root) {
    Rules r = base;
    // The copy would otherwise carry the base's own library3_rules along.
    r.library3_rules = nullptr;

    // The values given here stand in for members that lib3 leaves out.
    r.library_version = optInt(lib3, "version", 3);
    r.label = optString(lib3, "label", "3.0");
    r.marker_file = optString(lib3, "marker_file", "library.json");
    r.legacy_folder = optString(lib3, "legacy_folder", "Legacy");
    r.inventory_expected_total = optInt(lib3, "expected_total", 0);
    r.legacy_hidden_total = optInt(lib3, "legacy_hidden_total", 0);

    // Cleared first because the loop only sets the groups it meets; a group that only the base has
    // would otherwise stay in the counts.
    r.inventory.clear();
    forEachMember(lib3.at("inventory"), [&](const std::string& category, const RJson& entry) {
        forEachMember(entry.at("groups"), [&](const std::string& group, const RJson& count) {
            r.inventory[category][group] = asInt(count);
        });
    });

    // These still hold the base's entries from the copy. Of the four, this function refills only
    // name_aliases and ignored_folders; the folder rules of this variant go into r.folders.
    r.group_folders.clear();
    r.folder_banks.clear();
    r.name_aliases.clear();
    r.ignored_folders.clear();

    forEachMember(lib3.at("folders"), [&](const std::string& path, const RJson& entry) {
        FolderRule rule;
        rule.bank = optString(entry, "bank", "");
        // Prefixes are optional, and without them the rule has only its bank, which may itself be
        // empty.
        const auto prefixes = entry.find("prefixes");
        if (prefixes != entry.end())
            forEachMember(*prefixes, [&](const std::string& prefix, const RJson& bank) { rule.prefixes[prefix] = asString(bank); });
        // Paths that normalise alike make one rule: the later one.
        r.folders[Rules::normFolder(path)] = std::move(rule);
    });

    forEachMember(lib3.at("name_aliases"),
                  [&](const std::string& alias, const RJson& target) { r.name_aliases[alias] = asString(target); });

    const auto ignored = lib3.find("ignored_folders");
    if (ignored != lib3.end())
        forEachElement(*ignored, [&](const RJson& e) { r.ignored_folders.push_back(asString(e)); });

    r.special_only.clear();
    forEachElement(lib3.at("special_only"), [&](const RJson& e) { r.special_only.insert(asString(e)); });

    forEachMember(lib3.at("bank_map_2_to_3"),
                  [&](const std::string& bank, const RJson& shares) { r.bank_map_2_to_3[bank] = weights(shares); });

    // Several version 2 ids may lead to one version 3 id, so the reverse map isn't a full inverse:
    // if a and b both become c, both forward entries stay but c leads back to one of them.
    forEachMember(lib3.at("ids_2_to_3"), [&](const std::string& from, const RJson& to) {
        const std::string& id3 = asString(to);
        r.ids_2_to_3[from] = id3;
        r.ids_3_to_2[id3] = from;  // a later id of version 2 wins
    });

    forEachElement(lib3.at("names_with_other_audio_in_2"),
                   [&](const RJson& e) { r.names_with_other_audio_in_2.insert(asString(e)); });

    // Only the category is required; a missing bank or home is stored as an empty string.
    forEachMember(lib3.at("legacy"), [&](const std::string& id, const RJson& entry) {
        LegacySound sound;
        sound.category = asString(entry.at("category"));
        sound.bank = optString(entry, "bank", "");
        sound.home = optString(entry, "home", "");
        r.legacy[id] = std::move(sound);
    });

    const auto banks = lib3.find("rulebook_banks");
    if (banks != lib3.end()) {
        forEachMember(*banks, [&](const std::string& role, const RJson& names) {
            forEachMember(names, [&](const std::string& name, const RJson& bank) {
                r.rulebook_banks[role][name] = asString(bank);
            });
        });
    }

    const auto labels = lib3.find("labels");
    if (labels != lib3.end())
        forEachMember(*labels, [&](const std::string& bank, const RJson& label) { r.labels[bank] = asString(label); });

    const auto guard = lib3.find("one_shot_guard");
    // A guard that isn't an object is passed over like a missing one.
    if (guard != lib3.end() && guard->is_object()) readGuard(r, *guard);

    // The styles name banks of version 2; translate them to version 3.
    for (auto& [id, style] : r.styles) {
        // Runs once per style, on names still in version 2 form. A second pass could move weights
        // again wherever a new name is also a key of the map.
        for (auto& [category, w] : style.sample_family_weights_pct_if_role_selected) w = translate(r, w);
        for (Part& part : style.parts) part.families = translate(r, part.families);
        for (auto& [slot, list] : style.percussion_subgroup_eligibility_by_slot) list = translateList(r, list);
    }
    for (const auto& [id, style] : r.styles) {
        // The style's id is captured through a pointer, since it too is a structured binding.
        const auto check = [&, sid = &id](const std::map<std::string, double>& w) {
            for (const auto& [bank, weight] : w) {
                // Catches both a map target that is no known bank and an old name that translate
                // let through unchanged.
                if (r.categoryOf(bank).empty()) fail("library3: " + *sid + " names " + bank);
                // Weights times shares, summed: huge ones overflow to an
                // infinity or, meeting one of the other sign, to NaN, which no
                // draw can use and no comparison finds equal to itself.
                if (!std::isfinite(weight)) fail("library3: " + *sid + " weight of " + bank + " is not a finite number");
            }
        };
        for (const auto& [category, w] : style.sample_family_weights_pct_if_role_selected) check(w);
        for (const Part& part : style.parts) check(part.families);
    }

    // The package chain: each package is read only when the one before it was.
    const auto package = [&](const char* key) -> const RJson* {
        // A package that is missing or isn't an object gives null and is skipped. The pointer
        // leads into root, so it is used only during this call.
        const auto it = root.find(key);
        return it != root.end() && it->is_object() ? &*it : nullptr;
    };
    // The packages are applied after the translation and the checks, so what they write into r
    // goes through neither here.
    if (const RJson* p = package("wp2")) applyWp2(r, *p);
    if (r.wp2.loaded)
        if (const RJson* p = package("wp3")) applyWp3(r, *p);
    if (r.wp3.loaded)
        if (const RJson* p = package("wp5")) applyWp5(r, *p);
    // Each step looks at the loaded flag of the one before. If r.wp5.loaded is false, wp6 is
    // skipped even when root holds it, and p27 depends in turn on r.wp6.loaded.
    if (r.wp5.loaded)
        if (const RJson* p = package("wp6")) applyWp6(r, *p);
    if (r.wp6.loaded)
        if (const RJson* p = package("p27")) applyP27(r, *p);
    return r;
}

}  // namespace tbx
