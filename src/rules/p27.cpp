// Rule package p27 (rules version 8): snare rolls, accent and crash
// velocities, crash caps, swing overrides, kit character, forward/reverse hat
// settings, ZORVA of new loops and the ducking envelope's constants. Its
// per-style data is gathered from tables and given to every style wp6 filled.

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "model/proc.h"
#include "rules/reader.h"

namespace tbx {

using namespace rjson;

namespace {

bool near(double v, double target, double tolerance) { return std::fabs(v - target) <= tolerance; }

std::map<std::string, double> weightTable(const RJson& value) {
    std::map<std::string, double> out;
    forEachMember(value, [&](const std::string& bank, const RJson& v) {
        const double w = asDouble(v);
        if (!within(w, 0, 100)) fail("p27: weight " + bank);
        out[bank] = w;
    });
    return out;
}

std::set<std::string> stringSet(const RJson& value) {
    std::set<std::string> out;
    forEachElement(value, [&](const RJson& e) { out.insert(asString(e)); });
    return out;
}

// Works in two stages: the values are first held to ranges, then to the constants in the code. The
// rulebook thus cannot tune the envelope by itself; a new value here needs the same change in the
// code.
void readSidechain(P27Global& g, const RJson& sc) {
    if (optString(sc, "shape", "") != "smooth_v2") fail("p27: sidechain shape");
    g.length_min_beats = asDouble(sc.at("length_min_beats"));
    g.length_max_beats = asDouble(sc.at("length_max_beats"));
    g.length_default_beats = asDouble(sc.at("length_default_beats"));
    g.floor_at_key = asDouble(sc.at("floor_at_key"));
    g.pre_dip_ms = asDouble(sc.at("pre_dip_ms"));
    g.fall_ms = asDouble(sc.at("fall_ms"));
    g.external_midi_smooth_ms = asDouble(sc.at("external_midi_smooth_ms"));

    // The chain forces minimum <= default <= maximum, and 0.700000001 leaves a little room for
    // rounding above 0.7. A NaN fails these comparisons and so is refused as well.
    const bool inRange = g.length_min_beats >= 0.05 && g.length_min_beats <= g.length_default_beats &&
                         g.length_default_beats <= g.length_max_beats && g.length_max_beats <= 0.700000001 &&
                         g.floor_at_key >= 0 && g.floor_at_key < 0.5 && g.pre_dip_ms > 0 && g.pre_dip_ms <= 5 &&
                         g.fall_ms > 0 && g.fall_ms <= 10 && g.external_midi_smooth_ms > 0 &&
                         g.external_midi_smooth_ms <= 10;
    if (!inRange) fail("p27: sidechain out of range");

    // The envelope keeps its own constants; the rulebook must agree with them.
    const bool same = near(g.length_min_beats, double(kDuckMin), 0.001) &&
                      near(g.length_default_beats, double(kDuckMin), 0.001) &&
                      near(g.length_max_beats, double(kDuckMax), 0.000001) && near(g.floor_at_key, 0.05, 1e-9) &&
                      near(g.pre_dip_ms, 2.5, 1e-9) && near(g.fall_ms, 3, 1e-9) &&
                      near(g.external_midi_smooth_ms, 2, 1e-9);
    if (!same) fail("p27: sidechain shape differs from the code (Wp5)");
}

void readFrHats(P27Global& g, const RJson& h) {
    g.fr_level = asDouble(h.at("level"));
    const RJson& amount = h.at("amount");
    g.fr_amount = {asDouble(elem(amount, 0)), asDouble(elem(amount, 1))};
    g.independent_hat_pct = asDouble(h.at("independent_hat_pct"));
    g.layer_db = optDouble(h, "layer_db", -3);
    g.timing_straight = asDouble(h.at("timing_straight"));
    g.timing_reference = asDouble(h.at("timing_reference"));
    // The two amounts must not fall and must stay within 0..100. The timings must satisfy 0 <
    // straight < reference < 1, so 0.5 for both is refused.
    const bool ok = g.fr_level > 0 && g.fr_level <= 1 && g.fr_amount[0] >= 0 && g.fr_amount[0] <= g.fr_amount[1] &&
                    g.fr_amount[1] <= 100 && within(g.independent_hat_pct, 0, 100) && g.timing_straight > 0 &&
                    g.timing_reference < 1 && g.timing_reference > g.timing_straight && within(g.layer_db, -12, 0);
    if (!ok) fail("p27: fr_hats out of range");
}

// Equal ends are allowed and give a fixed velocity: 120 and 120 passes, 100 and 90 does not. 0 is
// shut out; MIDI reads a note-on of velocity 0 as a note-off.
bool velocityRange(int lo, int hi) { return 1 <= lo && lo <= hi && hi <= 127; }

}  // namespace

// Reads the package's tables, deals them out to the styles in one loop, and last applies the
// entries that name single styles. It must run after wp3, wp5 and wp6, since it reads wp6.present,
// wp5.fr_hats and wp3.p4 of the styles. The code after each fail goes on as though the check had
// held, so fail must not return.
void applyP27(Rules& r, const RJson& p) {
    P27Global& g = r.p27;
    g.rules_version = optInt(p, "rules_version", 8);

    // Snare rolls.
    const RJson& roll = p.at("snare_roll");
    g.edm_banks = weightTable(roll.at("edm_banks"));
    g.trap_banks = weightTable(roll.at("trap_banks"));
    g.max_active_ms = optDouble(roll, "max_active_ms", 250);
    g.tail_hits = optDouble(roll, "tail_hits", 4);
    if (!(within(g.max_active_ms, 20, 250) && within(g.tail_hits, 1, 16))) fail("p27: snare roll lengths");
    const std::set<std::string> edmGroups = stringSet(roll.at("edm_groups"));
    const std::set<std::string> trapStyles = stringSet(roll.at("trap_styles"));
    std::map<std::string, double> dense;
    const auto denseIt = roll.find("dense_only");
    if (denseIt != roll.end())
        forEachMember(*denseIt, [&](const std::string& id, const RJson& v) {
            const double pct = asDouble(v);
            if (!within(pct, 0, 100)) fail("p27: dense roll % of " + id);
            dense[id] = pct;
        });
    std::map<std::string, std::map<std::string, double>> own;
    const auto ownIt = roll.find("own_banks");
    if (ownIt != roll.end())
        forEachMember(*ownIt, [&](const std::string& id, const RJson& table) { own[id] = weightTable(table); });

    readSidechain(g, p.at("sidechain"));
    readFrHats(g, p.at("fr_hats"));

    const RJson& z = p.at("zorva");
    // A value out of range is pulled to the nearest end here, not refused as in the other tables:
    // 130 becomes 100.
    g.zorva_new_pct = std::clamp(optInt(z, "new_pct", 25), 0, 100);
    g.zorva_new_on = optBool(z, "new_on", true);
    g.zorva_legacy_on = optBool(z, "legacy_on", false);
    g.zorva_algo = optInt(z, "algo", 2);

    std::map<std::string, std::pair<int, int>> accent;
    forEachMember(p.at("accent_velocity").at("groups"), [&](const std::string& group, const RJson& pair) {
        const int lo = asInt(elem(pair, 0)), hi = asInt(elem(pair, 1));
        if (!velocityRange(lo, hi)) fail("p27: accent velocity " + group);
        accent[group] = {lo, hi};
    });

    // These hold when the book has no crash_velocity table: a swell from 112 to 123 and a drop
    // fixed at 120, with no soft groups.
    std::pair<int, int> swell{112, 123}, drop{120, 120};
    std::set<std::string> softGroups;
    const auto crashIt = p.find("crash_velocity");
    if (crashIt != p.end()) {
        const RJson& v = *crashIt;
        const RJson& sw = v.at("swell");
        swell = {asInt(elem(sw, 0)), asInt(elem(sw, 1))};
        const RJson& dr = v.at("drop");
        drop = {asInt(elem(dr, 0)), asInt(elem(dr, 1))};
        softGroups = stringSet(v.at("soft_groups"));
        if (!velocityRange(swell.first, swell.second) || !velocityRange(drop.first, drop.second))
            fail("p27: crash velocity");
    }

    std::map<std::string, std::pair<int, int>> kit;
    const auto kitIt = p.find("kit_character");
    const bool hasKit = kitIt != p.end();
    if (hasKit)
        forEachMember(*kitIt, [&](const std::string& id, const RJson& pair) {
            const int live = asInt(elem(pair, 0)), disco = asInt(elem(pair, 1));
            if (!within(live, 0, 100) || !within(disco, 0, 100)) fail("p27: kit character of " + id);
            kit[id] = {live, disco};
        });

    for (auto& [id, s] : r.styles) {
        if (!s.wp6.present) continue;
        P27Style& w = s.p27;
        const auto acc = accent.find(s.group);
        if (acc == accent.end()) fail("p27: no accent range for " + s.group);
        w.accent_min = acc->second.first;
        w.accent_max = acc->second.second;
        w.edm = edmGroups.count(s.group) != 0;
        // Kept apart from w.trap: a dense_only style counts as trap too, but takes its percentage
        // from its own entry, not the 100 of a trap style.
        const bool trapStyle = trapStyles.count(id) != 0;
        const auto denseOf = dense.find(id);
        w.trap = trapStyle || denseOf != dense.end();
        // Later rules replace what earlier ones set.
        if (w.edm) {
            w.roll_banks = g.edm_banks;
            w.roll_pct = 100;
        }
        if (trapStyle) {
            w.roll_banks = g.trap_banks;
            w.roll_pct = 100;
        }
        // A style of an edm group with a dense_only entry of 40 arrives here with edm_banks at 100
        // and leaves with trap_banks at 40. A table in own_banks would then replace the banks and
        // set 100 again, while the flags stay.
        if (denseOf != dense.end()) {
            w.roll_banks = g.trap_banks;
            w.roll_pct = denseOf->second;
            w.dense_only = true;
        }
        const auto ownOf = own.find(id);
        if (ownOf != own.end()) {
            w.roll_banks = ownOf->second;
            w.roll_pct = 100;
        }
        // In a soft group the crashes take the group's accent range: with accents of 70..90, both
        // swell and drop run from 70 to 90 in place of the general values.
        if (softGroups.count(s.group) != 0) {
            w.swell_min = w.drop_min = w.accent_min;
            w.swell_max = w.drop_max = w.accent_max;
        } else {
            w.swell_min = swell.first;
            w.swell_max = swell.second;
            w.drop_min = drop.first;
            w.drop_max = drop.second;
        }
        // Kit character is given just to styles with fr_hats above 0. When the book has the table,
        // it must list each such style; when it has no table at all, nothing is demanded and the
        // two fields stay as they were.
        if (s.wp5.fr_hats > 0) {
            const auto k = kit.find(id);
            if (k != kit.end()) {
                w.kit_live_pct = k->second.first;
                w.kit_disco_pct = k->second.second;
            } else if (hasKit) {
                fail("p27: no kit character for " + id + " (it has Forward / Reverse Hats)");
            }
        }
        w.present = true;
    }

    // These three loops catch misspelt ids, which the style loop would pass over in silence. They
    // ask just whether the style exists, so an entry for a style wp6 left out is accepted and has
    // no effect.
    for (const auto& [id, v] : kit)
        if (r.styles.count(id) == 0) fail("p27: kit character of an unknown style " + id);
    for (const auto& [id, v] : own)
        if (r.styles.count(id) == 0) fail("p27: snare roll banks of an unknown style " + id);
    for (const auto& [id, v] : dense)
        if (r.styles.count(id) == 0) fail("p27: dense roll of an unknown style " + id);

    // Null stands both for an unknown id and for a style wp6 left out. It reads p27.present, so it
    // is of use just after the loop above has set that flag.
    const auto filled = [&](const std::string& id) -> Style* {
        const auto it = r.styles.find(id);
        return it != r.styles.end() && it->second.p27.present ? &it->second : nullptr;
    };

    forEachMember(p.at("crash_cap").at("styles"), [&](const std::string& id, const RJson& v) {
        Style* s = filled(id);
        if (s == nullptr) fail("p27: crash cap of an unknown style " + id);
        // With a p4 of 30, a cap of 10 passes and one of 35 is refused.
        const double cap = asDouble(v);
        // A cap may only lower the four-bar chance.
        if (!within(cap, 0, s->wp3.p4)) fail("p27: crash cap of " + id + " raises its chance");
        s->p27.crash_cap = cap;
    });

    forEachMember(p.at("swing_override"), [&](const std::string& id, const RJson& triple) {
        Style* s = filled(id);
        if (s == nullptr) fail("p27: swing of an unknown style " + id);
        auto& o = s->p27.swing_override;
        o = {asDouble(elem(triple, 0)), asDouble(elem(triple, 1)), asDouble(elem(triple, 2))};
        // The last two values must not fall, with the first of them strictly above 50 and the
        // second at most 75: 60, 54, 58 passes, while 60, 50, 58 is refused.
        if (!(within(o[0], 0, 100) && o[1] > 50 && o[2] <= 75 && o[2] >= o[1])) fail("p27: swing of " + id);
        s->p27.has_swing_override = true;
    });

    forEachMember(p.at("inactive_profiles"), [&](const std::string& name, const RJson& entry) {
        P27Inactive ip;
        ip.name = name;
        ip.template_ = optString(entry, "template", "");
        ip.active = optBool(entry, "active", false);
        // An active profile needs a style whose `name`, not its id, equals the key. An inactive
        // one is stored without that test.
        if (ip.active) {
            const bool named = std::any_of(r.styles.begin(), r.styles.end(),
                                           [&](const auto& kv) { return kv.second.name == name; });
            if (!named) fail("p27: " + name + " is active without MIDI rules");
        }
        g.inactive_profiles.push_back(std::move(ip));
    });

    // Set last, so this line is reached after all the checks above have passed.
    g.loaded = true;
}

}  // namespace tbx
