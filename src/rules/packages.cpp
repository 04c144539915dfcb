// Rule packages wp3 (crash phrases, live-kit hat choke), wp5 (ducking,
// reverse claps, forward/reverse hats) and wp6 (swing of new loops, ZORVA).

#include <algorithm>
#include <cmath>

#include "model/proc.h"
#include "rules/reader.h"

namespace tbx {

using namespace rjson;

namespace {

// The id picks the style, and the entry must also carry that style's name as its profile, so data
// filed under the wrong id stops the reading instead of changing another style.
void checkProfile(const std::string& pkg, const std::string& id, const Style& s, const RJson& entry) {
    const std::string profile = optString(entry, "profile", "");
    if (profile != s.name) fail(pkg + ": " + id + " is not the profile " + profile);
}

// The reference points into r.styles, so what a package writes through it lands in the rulebook
// itself. Using find rather than the map's [] keeps a misspelt id from quietly adding an empty
// style.
Style& findStyle(Rules& r, const std::string& pkg, const std::string& id) {
    const auto it = r.styles.find(id);
    if (it == r.styles.end()) fail(pkg + ": unknown style " + id);
    return it->second;
}

}  // namespace

// Works on r in place and throws at the first bad value, which can leave r half filled; such a
// rulebook must be dropped, not used. Missing "global" or "styles" members throw as well, through
// at().
void applyWp3(Rules& r, const RJson& p) {
    r.wp3.rules_version = optInt(p, "rules_version", 5);
    const RJson& g = p.at("global");
    // An outlying fade is moved to the nearest bound rather than refused: 12 becomes 8, 1 becomes
    // 2.
    r.wp3.live_kit_fade_ms = std::clamp(optDouble(g, "live_kit_fade_ms", 5.0), 2.0, 8.0);

    forEachMember(p.at("styles"), [&](const std::string& id, const RJson& entry) {
        Style& s = findStyle(r, "wp3", id);
        // Packages build on each other in the order wp2, wp3, wp5, wp6; each tests the mark its
        // predecessor left on the style.
        if (!s.wp2.present) fail("wp3: " + id + " has no WP2 data");
        checkProfile("wp3", id, s, entry);
        Wp3Style& w = s.wp3;

        const RJson& crash = entry.at("crash");
        // Pairs each JSON key with the field it fills, so the three chances share one range check.
        const std::pair<const char*, double*> chances[] = {{"p4", &w.p4}, {"p2", &w.p2}, {"second", &w.second}};
        for (const auto& [name, field] : chances) {
            const double v = optDouble(crash, name, 0);
            if (!within(v, 0, 100)) fail("wp3: " + id + " crash " + name + " out of range");
            *field = v;
        }
        w.whitelist = optBool(crash, "whitelist", false);
        // Without the whitelist flag only p4 may be above zero: p4 30 with p2 10 is refused.
        if (!w.whitelist && (w.p2 > 0 || w.second > 0)) fail("wp3: " + id + " 2-bar crash outside the whitelist");
        // Equal chances pass: p4 40 with p2 40 is accepted, p2 41 is not.
        if (w.p2 > w.p4) fail("wp3: " + id + " 2-bar crash chance above the 4-bar one");

        const auto banks = crash.find("banks");
        // Without "banks" the gain is not looked at either, and both fields keep the values they
        // had.
        if (banks != crash.end()) {
            w.banks = weights(*banks);
            // categoryOf searches the inventory, so that must be filled before this package is
            // applied. An unlisted bank has no category and fails here too.
            for (const auto& [bank, weight] : w.banks)
                if (r.categoryOf(bank) != "CRASH") fail("wp3: " + id + " names " + bank + " as a crash bank");
            w.gain = std::clamp(optDouble(crash, "gain", 30), 0.0, 200.0);
        }

        // Any word other than these two stops the reading; it does not fall back to "off".
        const std::string choke = optString(entry, "hat_choke", "off");
        if (choke == "off") w.hat_choke = false;
        else if (choke == "live_kit") w.hat_choke = true;
        else fail("wp3: " + id + " hat_choke " + choke);
        // Set last, once the entry has passed its checks, because applyWp5 takes it as proof of
        // usable data.
        w.present = true;
    });
    r.wp3.loaded = true;
}

namespace {

// The rulebook's pump-curve presets must be the engine's own curves.
void checkCurves(const RJson& presets) {
    // The position in this list is the preset number handed to wp5CurvePoints, so the order must
    // match the engine's numbering.
    const char* const names[] = {"tight", "smooth", "pump"};
    for (int preset = 0; preset < 3; ++preset) {
        const std::string name = names[preset];
        int count = 0;
        const CurvePoint* built = wp5CurvePoints(preset, count);
        const RJson& list = presets.at(name);
        // The length is compared first, which keeps list[j] in the loop below inside the array.
        bool same = list.is_array() && list.size() == static_cast<size_t>(count);
        for (int j = 0; same && j < count; ++j) {
            const RJson& point = list[static_cast<size_t>(j)];
            if (!point.is_array() || point.size() < 2) {
                same = false;
                break;
            }
            // The tolerance absorbs rounding between decimal text and the engine's stored numbers;
            // 0.35 against 0.3501 is 0.0001 apart and fails.
            same = std::fabs(asDouble(point[0]) - double(built[j].x)) <= 0.000001 &&
                   std::fabs(asDouble(point[1]) - double(built[j].y)) <= 0.000001;
        }
        if (!same) fail("wp5: curve " + name + " is not the engine's");
    }
}

}  // namespace

void applyWp5(Rules& r, const RJson& p) {
    Wp5Global& g5 = r.wp5;
    g5.rules_version = optInt(p, "rules_version", 6);
    const RJson& g = p.at("global");
    checkCurves(g.at("curve_presets"));

    const RJson& gain = g.at("reverse_clap_gain_pct");
    // elem yields null past the end and asDouble throws on null, so a one-element array is
    // refused, not padded.
    g5.reverse_clap_gain_pct = {asDouble(elem(gain, 0)), asDouble(elem(gain, 1))};
    g5.reverse_clap_gain_cap_pct = optDouble(g, "reverse_clap_gain_cap_pct", 50);
    const double lo = g5.reverse_clap_gain_pct[0], hi = g5.reverse_clap_gain_pct[1], cap = g5.reverse_clap_gain_cap_pct;
    // Requires 0 <= lo <= hi <= cap <= 50, with a little slack at the top. Gains 30 and 45 under a
    // cap of 50 pass; 30 and 55 do not.
    if (!(lo >= 0 && hi >= lo && cap <= 50.0001 && cap >= hi)) fail("wp5: reverse clap gain out of range");

    const RJson& masks = g.at("fr_masks");
    // Stored by position, so this order must agree with the one noted at fr_masks in packages.h.
    g5.fr_masks = {asDouble(masks.at("continuous")), asDouble(masks.at("phrase_gaps")),
                   asDouble(masks.at("staggered_gaps")), asDouble(masks.at("sparse"))};
    g5.fr_same_file_pct = std::clamp(optDouble(g, "fr_same_file_pct", 85), 0.0, 100.0);

    forEachMember(p.at("styles"), [&](const std::string& id, const RJson& entry) {
        Style& s = findStyle(r, "wp5", id);
        if (!s.wp3.present) fail("wp5: " + id + " has no WP3 data");
        checkProfile("wp5", id, s, entry);
        Wp5Style& w = s.wp5;

        const RJson& sc = entry.at("sidechain");
        w.mode = optString(sc, "mode", "off");
        if (w.mode != "beat" && w.mode != "kick" && w.mode != "auto" && w.mode != "off")
            fail("wp5: " + id + " sidechain mode " + w.mode);

        const RJson& release = sc.at("release");
        w.release = {asDouble(elem(release, 0)), asDouble(elem(release, 1))};
        // The pair must rise or stay level within 0.1 to 1: [0.2, 0.5] passes, [0.5, 0.2] fails.
        if (!(w.release[0] >= 0.1 && w.release[1] <= 1 && w.release[1] >= w.release[0]))
            fail("wp5: " + id + " release out of range");

        forEachMember(sc.at("roles"), [&](const std::string& role, const RJson& triple) {
            Wp5Role v{asDouble(elem(triple, 0)), asDouble(elem(triple, 1)), asDouble(elem(triple, 2))};
            // The triple is pct, min, max. [60, 20, 80] passes, while [60, 80, 20] fails because
            // max is below min.
            if (!(within(v.pct, 0, 100) && v.min >= 0 && v.max >= v.min && v.max <= 100))
                fail("wp5: " + id + " role " + role + " out of range");
            w.roles[role] = v;
        });

        const RJson& rc = entry.at("reverse_clap");
        // All five numbers must be there, since a missing one reads as null and throws. The first
        // is a percentage, checked below together with fr_hats.
        for (size_t i = 0; i < 5; ++i) w.reverse_clap[i] = asDouble(elem(rc, i));
        w.fr_hats = optDouble(entry, "fr_hats", 0);
        if (!(within(w.reverse_clap[0], 0, 100) && within(w.fr_hats, 0, 100))) fail("wp5: " + id + " chance out of range");
        w.present = true;
    });
    g5.loaded = true;
}

void applyWp6(Rules& r, const RJson& p) {
    Wp6Global& g6 = r.wp6;
    g6.rules_version = optInt(p, "rules_version", 7);
    const RJson& g = p.at("global");
    // optInt cuts a fraction before the clamp: 25.9 gives 25, and 130 gives 100.
    g6.zorva_new_pct = std::clamp(optInt(g, "zorva_new_pct", 25), 0, 100);
    g6.zorva_legacy_pct = std::clamp(optInt(g, "zorva_legacy_pct", 0), 0, 100);
    g6.zorva_smoothing_ms = std::clamp(optDouble(g, "zorva_smoothing_ms", 20), 1.0, 100.0);
    if (optString(g, "swing_distribution", "") != "triangular_center") fail("wp6: swing distribution");

    forEachMember(p.at("styles"), [&](const std::string& id, const RJson& entry) {
        Style& s = findStyle(r, "wp6", id);
        if (!s.wp5.present) fail("wp6: " + id + " has no WP5 data");
        checkProfile("wp6", id, s, entry);
        Wp6Style& w = s.wp6;
        const auto swing = entry.find("swing");
        // Swing is optional: a style without it keeps its existing values and is still marked
        // present.
        if (swing != entry.end()) {
            w.swing = {asDouble(elem(*swing, 0)), asDouble(elem(*swing, 1)), asDouble(elem(*swing, 2))};
            // The last two values form a range within 50 to 75: [40, 54, 60] passes, [40, 60, 54]
            // fails.
            if (!(within(w.swing[0], 0, 100) && w.swing[1] >= 50 && w.swing[2] <= 75 && w.swing[2] >= w.swing[1]))
                fail("wp6: " + id + " swing out of range");
        }
        w.present = true;
    });
    // Reached only when no style threw, so a set flag means the whole package was read.
    g6.loaded = true;
}

}  // namespace tbx
