/*
 * Answers questions about a parsed rulebook by searching its maps; normFolder alone needs no
 * rulebook. The bank lookups walk the inventory, a map from category to groups. The id lookups
 * carry a sound's id between library versions: resolveId lifts an id older than version 2 through
 * migrateId, then uses the 2-to-3 or 3-to-2 table, taken from the library-3 variant when there is
 * one. categoryOf and resolveId answer with an empty string when nothing fits.
 */
#include <algorithm>

#include "rules/rules.h"

namespace tbx {

const Style* Rules::style(const std::string& id) const {
    const auto it = styles.find(id);
    return it == styles.end() ? nullptr : &it->second;
}

std::string Rules::categoryOf(const std::string& group) const {
    for (const auto& [category, groups] : inventory)
        if (groups.find(group) != groups.end()) return category;
    return {};
}

std::vector<std::string> Rules::prefixesLongestFirst() const {
    std::vector<std::string> out;
    for (const auto& [category, groups] : inventory)
        for (const auto& [group, count] : groups) out.push_back(group);
    // Longer first, so that "Perc_High_Tamb_Reverb" is tried before
    // "Perc_High_Tamb" and "Perc_High".
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        return a < b;
    });
    return out;
}

bool Rules::inMenuGroup(const Style& s, const std::string& group) const {
    if (s.group == group) return true;
    return std::find(s.also_groups.begin(), s.also_groups.end(), group) != s.also_groups.end();
}

std::string Rules::bank(const std::string& name) const {
    const auto it = bank_map_2_to_3.find(name);
    if (it == bank_map_2_to_3.end() || it->second.empty()) return name;
    std::string best;
    // Starting below zero lets a lone target of weight 0 win. The strict comparison keeps the
    // first of equals, so weights 30, 70, 70 give the second target.
    double bestWeight = -1;
    for (const auto& [target, weight] : it->second) {
        if (weight > bestWeight) {
            best = target;
            bestWeight = weight;
        }
    }
    return best;
}

std::string Rules::migrateId(const std::string& id, int from) const {
    if (from < 2) {
        const auto it = legacy_ids.find(id);
        if (it != legacy_ids.end()) return it->second;
    }
    return id;
}

std::string Rules::resolveId(const std::string& id, int from, int to) const {
    const std::string cur = from <= 1 ? migrateId(id, from) : id;
    const Rules& r = library3_rules ? *library3_rules : *this;
    if (to > 2) {
        if (from <= 2) {
            const auto it = r.ids_2_to_3.find(cur);
            return it != r.ids_2_to_3.end() ? it->second : cur;
        }
        return cur;
    }
    if (from >= 3) {
        const auto it = r.ids_3_to_2.find(cur);
        if (it != r.ids_3_to_2.end()) return it->second;
        // The name exists in version 2 but is another sound there.
        if (r.names_with_other_audio_in_2.count(cur) != 0) return {};
        // A name that is a key of the 2-to-3 table but has no entry back is refused as well,
        // rather than passed on as if it were the same sound.
        if (r.ids_2_to_3.count(cur) != 0) return {};
        return cur;
    }
    return cur;
}

std::string Rules::normFolder(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        else if (c == '_') c = ' ';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') {
            if (!out.empty() && out.back() == ' ') out.pop_back();
            out.push_back('/');
        } else if (c == ' ') {
            if (!out.empty() && out.back() != ' ' && out.back() != '/') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '/')) out.pop_back();
    return out;
}

}  // namespace tbx
