// Reading one style object: the identity, tempo and swing both engines share,
// the probability tables of the house engine, the parts of the patterns
// engine, and the fill settings.

#include "model/fill_names.h"
#include "model/json_errors.h"
#include "rules/reader.h"

namespace tbx {

using namespace rjson;

namespace {

// Builds a Style value from one JSON object. parseStyle fills the common fields, branches on the
// engine text into readPatterns or readHouse, and then passes the partly built Style to
// parseExtras. The bar length has to be stored early, because parsePattern bounds each hit by
// steps_per_bar and parseExtras measures the accent curve against it. Broken rules go to fail with
// the style id at the front of the message. The wp2 reader calls parsePart and parsePattern too,
// to add or replace material in a style that is already loaded.
void readTempo(const RJson& object, Style& s) {
    const RJson& tempo = member(object, "tempo_bpm");
    s.tempo_min = asDouble(member(tempo, "min"));
    s.tempo_max = asDouble(member(tempo, "max"));
    s.tempo_default = asDouble(member(tempo, "default"));
}

// Serves both engines. ratio_pct is a list with the lower bound first, so [50, 58] gives lo 50 and
// hi 58.
void readRatio(const RJson& swing, Style& s) {
    const RJson& ratio = member(swing, "ratio_pct");
    s.swing_ratio_pct_lo = asDouble(elem(ratio, 0));
    s.swing_ratio_pct_hi = asDouble(elem(ratio, 1));
}

void readHouse(const RJson& object, Style& s) {
    s.last_bar_extra_kick_fill_pct_per_loop =
        asDouble(member(member(object, "kick"), "last_bar_extra_kick_fill_pct_per_loop"));

    const RJson& swing = member(object, "swing");
    s.swing_activation_pct_per_loop = asDouble(member(swing, "activation_pct_per_loop"));
    readRatio(swing, s);

    s.role_presence_pct_per_loop = weights(member(object, "role_presence_pct_per_loop"));
    s.backbeat_mode_weights_pct_if_present = weights(member(object, "backbeat_mode_weights_pct_if_present"));
    s.percussion_slot_count_probability_pct = weights(member(object, "percussion_slot_count_probability_pct"));
    s.percussion_role_choice_weights_pct_if_slot = weights(member(object, "percussion_role_choice_weights_pct_if_slot"));
    s.gain_pct_relative_to_kick_after_sample_calibration =
        weights(member(object, "gain_pct_relative_to_kick_after_sample_calibration"));

    forEachMember(member(object, "sample_family_weights_pct_if_role_selected"),
                  [&](const std::string& key, const RJson& w) {
                      // The whole inner table is stored under its outer key. A wp2 "families"
                      // entry for the same key later replaces it completely.
                      s.sample_family_weights_pct_if_role_selected[key] = weights(w);
                  });
    forEachMember(member(object, "midi_rhythm_family_weights_pct_if_role_present"),
                  [&](const std::string& key, const RJson& w) {
                      s.midi_rhythm_family_weights_pct_if_role_present[key] = weights(w);
                  });
    forEachMember(member(object, "percussion_subgroup_eligibility_by_slot"),
                  [&](const std::string& slot, const RJson& list) {
                      std::vector<std::string> names;
                      forEachElement(list, [&](const RJson& e) { names.push_back(asString(e)); });
                      // A slot with an empty list gets no entry, so a slot present in the map has
                      // at least one name.
                      if (!names.empty()) s.percussion_subgroup_eligibility_by_slot[slot] = std::move(names);
                  });

    const RJson& events = member(object, "special_events");
    s.backbeat_fill_any_pct_per_loop = asDouble(member(events, "backbeat_fill_any_pct_per_loop"));
    s.clap_trap_short_weight_if_backbeat_fill = asDouble(member(events, "clap_trap_short_weight_if_backbeat_fill"));
    s.snare_short_trap_weight_if_backbeat_fill = asDouble(member(events, "snare_short_trap_weight_if_backbeat_fill"));
    s.regular_backbeat_fill_weight_if_backbeat_fill =
        asDouble(member(events, "regular_backbeat_fill_weight_if_backbeat_fill"));
    s.perc_high_tamb_reverb_overlay_pct_if_clap_present =
        asDouble(member(events, "perc_high_tamb_reverb_overlay_pct_if_clap_present"));
}

void readPatterns(const std::string& id, const RJson& object, Style& s) {
    // Must be set before the parts are read below: parsePart hands s on to parsePattern, which
    // rejects steps beyond this length.
    s.steps_per_bar = optInt(object, "steps_per_bar", 16);
    s.beat_steps = optInt(object, "beat_steps", 4);
    const auto swing = object.find("swing");
    // Swing is optional for this engine. Without it the Style defaults stay, an activation of 0
    // and a ratio of 50 to 50.
    if (swing != object.end()) {
        s.swing_activation_pct_per_loop = optDouble(*swing, "activation_pct_per_loop", 0);
        readRatio(*swing, s);
    }
    forEachElement(member(object, "parts"), [&](const RJson& e) { s.parts.push_back(parsePart(e, s, id)); });
}

}  // namespace

Style parseStyle(const std::string& id, const RJson& object) {
    Style s;
    s.id = id;
    s.engine = optString(object, "engine", "house");
    s.group = optString(object, "group", "House");
    s.clap_ghost_pct = optDouble(object, "clap_ghost_pct", 0);
    const auto also = object.find("also_groups");
    // Read leniently: a value that is not a list is ignored and entries that are not text are
    // skipped, so ["A", 3, "B"] yields two groups.
    if (also != object.end() && also->is_array()) {
        for (const RJson& e : *also)
            if (e.is_string()) s.also_groups.push_back(e.get<std::string>());
    }
    // Falls back to the id. The wp2 reader compares its profile with this name, so the fallback
    // decides what such a profile has to say.
    s.name = optString(object, "name", id);
    s.style_description = optString(object, "style_description", "");
    readTempo(object, s);
    // Only the exact text "patterns" selects the part-based reader; a missing engine has already
    // become "house".
    if (s.engine == "patterns") readPatterns(id, object, s);
    else readHouse(object, s);
    // Runs last because it needs the final steps_per_bar, which stays at 16 for a style read by
    // readHouse.
    parseExtras(object, s);
    return s;
}

// The style is used only for its bar length, and where becomes the front of error messages. The
// part is returned by value, so the caller decides whether it joins a style.
Part parsePart(const RJson& value, const Style& style, const std::string& where) {
    Part p;
    p.id = asString(value.at("id"));
    p.role = asString(value.at("role"));
    p.presence = optDouble(value, "presence", 100);
    p.category = asString(value.at("category"));
    p.families = weights(member(value, "families"));
    p.vary = optDouble(value, "vary", 30);
    p.swing = optBool(value, "swing", true);
    p.fixed = optBool(value, "fixed", false);
    p.gain = optDouble(value, "gain", 30);
    p.excludes = optString(value, "excludes", "");
    // Pattern errors name both levels, for example "deep/kick: step outside the bar".
    const std::string label = where + "/" + p.id;
    forEachElement(member(value, "patterns"), [&](const RJson& e) { p.patterns.push_back(parsePattern(e, style, label)); });
    if (p.patterns.empty()) fail(label + ": no patterns");
    return p;
}

PartPattern parsePattern(const RJson& value, const Style& style, const std::string& where) {
    PartPattern pat;
    pat.name = optString(value, "name", "p");
    pat.w = optDouble(value, "w", 1);
    forEachElement(member(value, "bars"), [&](const RJson& bar) {
        std::vector<std::pair<int, int>> hits;
        forEachElement(bar, [&](const RJson& e) {
            if (!e.is_array()) json_errors::notIndexable(e, "numeric");
            const int step = asInt(e.at(0));
            // The velocity may be left out: [5] becomes step 4 with velocity 100, and [5, 90]
            // becomes step 4 with velocity 90.
            const int velocity = e.size() >= 2 ? asInt(e[1]) : 100;
            // Steps are written from 1 and stored from 0, so the range is tested before the
            // subtraction. With 16 steps, 1 is stored as 0 and 16 as 15, while 0 and 17 fail.
            if (step < 1 || step > style.steps_per_bar) fail(where + ": step outside the bar");
            hits.emplace_back(step - 1, velocity);
        });
        // A bar without hits is kept as an empty list, so it still counts towards the one or two
        // bars.
        pat.bars.push_back(std::move(hits));
    });
    if (pat.bars.empty() || pat.bars.size() > 2) fail(where + ": a pattern has 1 or 2 bars");
    return pat;
}

void parseExtras(const RJson& value, Style& style) {
    const std::string& I = style.id;
    // Only the verdict of fillFromKey matters; kind is discarded and the maps stay keyed by the
    // text.
    const auto checkKey = [&](const std::string& key) {
        Fill kind;
        if (!fillFromKey(key, kind)) fail(I + ": unknown fill type " + key);
    };

    auto it = value.find("fill_weights");
    if (it != value.end() && it->is_object()) {
        for (auto m = it->begin(); m != it->end(); ++m) {
            checkKey(m.key());
            const double w = asDouble(m.value());
            if (!within(w, 0, 1000)) fail(I + ": fill weight out of range");
            style.fill_weights[m.key()] = w;
        }
    }
    it = value.find("fill_weights_legacy");
    if (it != value.end() && it->is_object()) {
        for (auto m = it->begin(); m != it->end(); ++m) {
            checkKey(m.key());
            style.fill_weights_legacy[m.key()] = asDouble(m.value());
        }
    }
    it = value.find("fill_p2bar");
    if (it != value.end()) {
        style.fill_p2bar = asDouble(*it);
        if (!within(style.fill_p2bar, 0, 1)) fail(I + ": fill_p2bar outside 0..1");
    }
    it = value.find("fill_intensity");
    if (it != value.end() && it->is_object()) {
        for (auto m = it->begin(); m != it->end(); ++m) {
            if (m.key() != "subtle" && m.key() != "medium" && m.key() != "strong")
                fail(I + ": unknown fill intensity " + m.key());
            const double v = asDouble(m.value());
            if (!within(v, 0, 100)) fail(I + ": fill intensity out of range");
            style.fill_intensity[m.key()] = v;
        }
    }
    it = value.find("ghost_density_pct");
    if (it != value.end()) {
        // Negative values are refused, so the default of -1 remains an unambiguous sign that the
        // key was absent.
        style.ghost_density_pct = asDouble(*it);
        if (!within(style.ghost_density_pct, 0, 60)) fail(I + ": ghost_density_pct outside 0..60");
    }
    it = value.find("accent_curve_pct");
    if (it != value.end()) {
        forEachElement(*it, [&](const RJson& e) { style.accent_curve_pct.push_back(asDouble(e)); });
        // The curve must match the bar exactly: 16 steps need 16 values, and an empty list fails
        // too. The size is cast to a signed type so that the comparison with the int is not done
        // unsigned.
        if (static_cast<long long>(style.accent_curve_pct.size()) != style.steps_per_bar)
            fail(I + ": accent_curve_pct needs one value per step");
        for (double v : style.accent_curve_pct)
            if (!within(v, 40, 130)) fail(I + ": accent value outside 40..130");
    }
}

}  // namespace tbx
