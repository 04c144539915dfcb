// Rule package wp2 (rules version 4): bank rules, shaker, clave and tom
// material, ear candy, backbeat layers and part overrides.

#include <algorithm>
#include <climits>

#include "rules/reader.h"

namespace tbx {

using namespace rjson;

namespace {

// Lays the wp2 package over Rules whose styles and bank categories are already loaded. applyWp2
// reads the global block into rules.wp2 and then runs readStyle for each style entry, which fills
// the style's wp2 member and also rewrites its parts, patterns and family weights. The global
// block comes first because readStyle looks up the shaker pattern names found there. Everything is
// written through the reference r straight into the caller's Rules, so what one step stores is
// visible to the next.
struct Wp2Reader {
    Rules& r;

    // A bank is known when categoryOf gives it a non-empty category. The argument itself is
    // returned so that the check can wrap a value inside an assignment or insert; callers copy it
    // at once, since it may refer to a temporary.
    const std::string& checkBank(const std::string& bank, const std::string& where) const {
        if (r.categoryOf(bank).empty()) fail("wp2: " + where + " names unknown bank " + bank);
        return bank;
    }

    std::map<std::string, double> readBankWeights(const RJson& value, const std::string& where) const {
        std::map<std::string, double> w = weights(value);
        for (const auto& [name, weight] : w) {
            checkBank(name, where);
            // The small slack lets rounded values such as 100.00005 through, while 100.001 fails.
            // Writing the test as a negated range also rejects NaN, for which both comparisons are
            // false. The sum of the weights is not checked.
            if (!(weight >= 0 && weight <= 100.0001)) fail("wp2: " + where + " weight out of range");
        }
        return w;
    }

    static std::vector<std::vector<int>> readClave(const RJson& value) {
        std::vector<std::vector<int>> bars;
        forEachElement(value, [&](const RJson& bar) {
            std::vector<int> steps;
            forEachElement(bar, [&](const RJson& e) {
                const int step = asInt(e);
                // Steps are written from 1 and stored from 0, so [1, 4, 7] becomes 0, 3, 6.
                // INT_MIN is left as it is because subtracting one from it would overflow a signed
                // int.
                steps.push_back(step == INT_MIN ? step : step - 1);
            });
            bars.push_back(std::move(steps));
        });
        if (bars.size() != 2) fail("wp2: a clave has two bars");
        return bars;
    }

    void readGlobal(const RJson& g) {
        Wp2Global& w = r.wp2;
        forEachMember(g.at("kick_exclusive"), [&](const std::string& bank, const RJson& style) {
            const std::string& id = asString(style);
            w.kick_exclusive[checkBank(bank, "kick_exclusive")] = id;
        });

        const RJson& fractured = g.at("fractured");
        // The fallback name is checked like a written one, so leaving out "bank" still requires
        // Kick_Fractured to be a known bank.
        w.fractured_bank = checkBank(optString(fractured, "bank", "Kick_Fractured"), "fractured");
        w.max_bpm_four_on_floor = optDouble(fractured, "max_bpm_four_on_floor", 118);

        // The names stored here are the ones a style's shaker_open_patterns may refer to;
        // readStyle checks against this map.
        forEachMember(g.at("shaker_patterns"),
                      [&](const std::string& name, const RJson& value) { w.shaker_patterns[name] = weights(value); });

        w.shaker_open_min_gap_steps = optInt(g, "shaker_open_min_gap_steps", 2);
        w.shaker_open_max_per_bar = optInt(g, "shaker_open_max_per_bar", 6);

        const RJson& heavy = g.at("closed_heavy");
        w.closed_heavy_bank = checkBank(optString(heavy, "bank", "Hat_Closed_Heavy"), "closed_heavy");
        w.closed_heavy_max_per_bar = optInt(heavy, "max_per_bar", 4);

        w.mid_sweet_max_per_2_bars = optInt(g, "mid_sweet_max_per_2_bars", 3);

        forEachElement(g.at("no_roll_snare_banks"),
                       [&](const RJson& e) { w.no_roll_snare_banks.insert(checkBank(asString(e), "no_roll")); });
        forEachElement(g.at("special_only_new_sound"),
                       [&](const RJson& e) { w.special_only_new_sound.insert(checkBank(asString(e), "special")); });

        const RJson& clave = g.at("clave");
        w.son_3_2 = readClave(clave.at("son_3_2"));
        w.rumba_3_2 = readClave(clave.at("rumba_3_2"));
        w.structural_son_pct = optDouble(clave, "structural_son_pct", 80);
        w.decorative_quote_pct = optDouble(clave, "decorative_quote_pct", 25);

        w.tom_contour = weights(g.at("tom_contour"));
        forEachElement(g.at("tom_contour_velocity"), [&](const RJson& e) { w.tom_contour_velocity.push_back(asInt(e)); });
    }

    // Gives the first part with this id, or nullptr. The pointer leads into s.parts, so adding a
    // part can invalidate it; use it before the vector grows.
    static Part* findPart(Style& s, const std::string& id) {
        for (Part& p : s.parts)
            if (p.id == id) return &p;
        return nullptr;
    }

    // Listed ids rank 0 to 5 by position and all others share rank 6. The loop bound and the final
    // return value must both follow the length of the table.
    static int earCandyRank(const std::string& id) {
        static const char* const kOrder[] = {"cowbell_main", "glass", "high_bell", "clave", "mid_sweet", "cowbell_phonk"};
        for (int i = 0; i < 6; ++i)
            if (id == kOrder[i]) return i;
        return 6;
    }

    // The order of sections matters: added parts come first so that later sections can name them,
    // and pattern lists are replaced before backbeat_shared checks its indices against them.
    void readStyle(const std::string& id, const RJson& entry) {
        const auto found = r.styles.find(id);
        if (found == r.styles.end()) fail("wp2: unknown style " + id);
        Style& style = found->second;
        Wp2Style& w = style.wp2;
        w.present = true;

        w.profile = optString(entry, "profile", "");
        w.template_ = optString(entry, "template", "");
        // Guards against an entry filed under the wrong id: the profile text must equal the
        // style's name exactly.
        if (w.profile != style.name) fail("wp2: " + id + " is not the profile " + w.profile);

        forEachElement(entry.at("forbidden"), [&](const RJson& e) { w.forbidden.insert(checkBank(asString(e), id)); });

        const auto families = entry.find("families");
        if (families != entry.end()) {
            // These weights go into a table that readPatterns does not fill, so the section is
            // refused for part-based styles.
            if (style.engine != "house") fail("wp2: " + id + " families for a patterns genre");
            forEachMember(*families, [&](const std::string& category, const RJson& value) {
                style.sample_family_weights_pct_if_role_selected[category] = readBankWeights(value, id + "/" + category);
            });
        }

        const auto slots = entry.find("slots");
        if (slots != entry.end())
            forEachMember(*slots, [&](const std::string& slot, const RJson& value) {
                w.slots[slot] = readBankWeights(value, id + "/" + slot);
            });

        const auto rim = entry.find("rim");
        if (rim != entry.end()) w.rim = readBankWeights(*rim, id + "/rim");

        const auto add = entry.find("add_parts");
        if (add != entry.end()) {
            forEachElement(*add, [&](const RJson& e) {
                Part part = parsePart(e, style, id);
                // Compares against the style's own parts as well as those added by this list,
                // which keeps ids unique for findPart.
                if (findPart(style, part.id) != nullptr) fail("wp2: " + id + " adds part " + part.id + " twice");
                style.parts.push_back(std::move(part));
            });
        }

        // Resolves a part name or fails; the dereference relies on fail not returning. The
        // reference stays valid in the sections below because no parts are added after this point.
        const auto partOf = [&](const std::string& name) -> Part& {
            Part* p = findPart(style, name);
            if (p == nullptr) fail("wp2: " + id + " has no part " + name);
            return *p;
        };

        const auto parts = entry.find("parts");
        if (parts != entry.end())
            forEachMember(*parts, [&](const std::string& name, const RJson& value) {
                Part& part = partOf(name);
                // Replaces the families instead of merging them: a bank the style had before and
                // that is not listed here is gone.
                part.families = readBankWeights(value, id + "/" + name);
            });

        const auto partPatterns = entry.find("part_patterns");
        if (partPatterns != entry.end())
            forEachMember(*partPatterns, [&](const std::string& name, const RJson& list) {
                Part& part = partOf(name);
                // Clearing first makes the list a replacement for the part's patterns, not an
                // addition to them.
                part.patterns.clear();
                forEachElement(list, [&](const RJson& e) { part.patterns.push_back(parsePattern(e, style, id + "/" + name)); });
            });

        const auto special = entry.find("part_special");
        if (special != entry.end())
            forEachMember(*special, [&](const std::string& key, const RJson& object) {
                PartSpecial ps;
                ps.role = asString(object.at("role"));
                ps.bank = asString(object.at("bank"));
                checkBank(ps.bank, id);
                ps.pct = asDouble(object.at("pct"));
                w.part_special[key] = std::move(ps);
            });

        // Starts from an empty list so that reading an entry again does not double the sounds.
        w.ear_candy.clear();
        forEachMember(entry.at("ear_candy"), [&](const std::string& key, const RJson& object) {
            EarCandy c;
            c.id = key;
            c.bank = asString(object.at("bank"));
            checkBank(c.bank, id);
            c.role = optString(object, "role", "perc_mid");
            c.pct = asDouble(object.at("pct"));
            const RJson& gain = object.at("gain");
            if (!gain.is_array()) typeError(gain, "array");
            c.gain_lo = asDouble(elem(gain, 0));
            c.gain_hi = asDouble(elem(gain, 1));
            w.ear_candy.push_back(std::move(c));
        });
        // Makes the order independent of how the JSON lists the entries. For example "tambo",
        // "clave" and "glass" end up as glass (1), clave (3), tambo (6); ids that share rank 6
        // fall back to byte order.
        std::stable_sort(w.ear_candy.begin(), w.ear_candy.end(), [](const EarCandy& a, const EarCandy& b) {
            const int ra = earCandyRank(a.id), rb = earCandyRank(b.id);
            if (ra != rb) return ra < rb;
            return a.id < b.id;
        });

        w.ear_candy_max = optInt(entry, "ear_candy_max", 1);
        // An out-of-range slot is pulled to the nearest bound without an error: 5 becomes 2 and -1
        // becomes 0.
        w.ear_candy_slot = std::clamp(optInt(entry, "ear_candy_slot", 0), 0, 2);
        w.low_perc_african_pct = optDouble(entry, "low_perc_african_pct", 0);
        w.rimshot_perc_pct = optDouble(entry, "rimshot_perc_pct", 0);
        w.rimshot_perc_banks = readBankWeights(entry.at("rimshot_perc_banks"), id + "/rimshot_perc");
        // The present value serves as the default, so a missing key keeps what the style reader
        // stored.
        style.perc_high_tamb_reverb_overlay_pct_if_clap_present =
            optDouble(entry, "tamb_reverb_pct", style.perc_high_tamb_reverb_overlay_pct_if_clap_present);
        w.heavy_snare_under_clap_pct = optDouble(entry, "heavy_snare_under_clap_pct", 0);
        w.snare_layers = readBankWeights(entry.at("snare_layers"), id + "/snare_layers");
        // The keys are not bank names here, so plain weights is used without the bank check.
        w.shaker_mode = weights(entry.at("shaker_mode"));
        w.shaker_open_patterns = optString(entry, "shaker_open_patterns", "open");
        // The default "open" is looked up as well, so a style that omits the key still needs a
        // global pattern table of that name.
        if (r.wp2.shaker_patterns.count(w.shaker_open_patterns) == 0) fail("wp2: " + id + " unknown shaker patterns");
        w.ride_gain = optDouble(entry, "ride_gain", 1.0);
        w.clap_on_kick_pct = optDouble(entry, "clap_on_kick_pct", 0);

        const auto backbeat = entry.find("backbeat");
        if (backbeat != entry.end()) {
            const RJson& bb = *backbeat;
            w.has_backbeat = true;
            w.backbeat_presence = optDouble(bb, "presence", -1);
            w.backbeat_modes = weights(bb.at("modes"));
            const auto layer = bb.find("layer_if_clap");
            // snare_layer_gain is required only along with layer_if_clap. Without that key the
            // defaults stay: 35 to 55 for the snare layer and 50 for the snap layer.
            if (layer != bb.end()) {
                w.layer_if_clap = weights(*layer);
                const RJson& gain = bb.at("snare_layer_gain");
                w.snare_layer_gain_lo = asDouble(elem(gain, 0));
                w.snare_layer_gain_hi = asDouble(elem(gain, 1));
                w.snap_layer_gain = optDouble(bb, "snap_layer_gain", 50);
            }
            w.clap_layer_if_snare = optDouble(bb, "clap_layer_if_snare", -1);
        }

        const auto bbParts = entry.find("backbeat_parts");
        if (bbParts != entry.end())
            forEachMember(*bbParts, [&](const std::string& mode, const RJson& value) {
                const std::string& part = asString(value);
                // The target may be a part that add_parts has just added, and several modes may
                // share one part.
                if (findPart(style, part) == nullptr) fail("wp2: " + id + " backbeat part " + part);
                w.backbeat_parts[mode] = part;
            });

        const auto shared = entry.find("backbeat_shared");
        if (shared != entry.end())
            forEachMember(*shared, [&](const std::string& name, const RJson& object) {
                const Part* part = findPart(style, name);
                if (part == nullptr) fail("wp2: " + id + " shares no part " + name);
                const std::string label = id + "/" + name;
                Wp2Style::BbShared bs;
                forEachElement(object.at("patterns"),
                               [&](const RJson& e) { bs.patterns.push_back(parsePattern(e, style, label)); });
                forEachElement(object.at("outside"), [&](const RJson& e) {
                    const int index = asInt(e);
                    // Indices count from 0, unlike the written steps, and refer to the list as
                    // part_patterns left it. With three patterns 0, 1 and 2 pass and 3 fails. The
                    // sign is tested before the cast to an unsigned type.
                    if (index < 0 || static_cast<size_t>(index) >= part->patterns.size())
                        fail("wp2: " + label + " rhythm " + std::to_string(index));
                    bs.outside.push_back(index);
                });
                // At least one pattern is required, whereas "outside" may be an empty list.
                if (bs.patterns.empty()) fail("wp2: " + label + " without a 2-and-4");
                w.backbeat_shared[name] = std::move(bs);
            });
    }
};

}  // namespace

// Call this after the styles are loaded, since an entry for an id not in rules.styles fails. The
// loaded flag is set before the reading starts, so on its own it does not show that the package
// was read to the end.
void applyWp2(Rules& rules, const RJson& wp2) {
    const RJson& global = wp2.at("global");
    rules.wp2.loaded = true;
    rules.wp2.rules_version = optInt(wp2, "rules_version", 4);
    Wp2Reader reader{rules};
    reader.readGlobal(global);
    forEachMember(wp2.at("styles"), [&](const std::string& id, const RJson& entry) { reader.readStyle(id, entry); });
}

}  // namespace tbx
