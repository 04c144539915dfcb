// tbxtool rules: read a rulebook (the compiled-in text or a file) and
// summarise it, lint it, or print one style as the reader stored it.

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "rules/lint.h"
#include "rules/rules.h"
#include "rules/rules_text.h"

namespace {

using Json = nlohmann::ordered_json;

// Dispatches on the first word to one of the subcommands, each of which gets its rulebook text
// from a named file or from the compiled-in copy. The summary and the style printout go through
// the parser, while the linter works on the raw text. A style is first turned into an ordered JSON
// tree by a chain of small converters, one per nested type, and that tree is then dumped as JSON
// or flattened into dotted lines. The library-3 variant hangs off the base rules as a second rule
// set and is reached through them.
const char* const kUsage =
    "rules check [FILE | --embedded]   read a rulebook and summarise it\n"
    "  tbxtool rules lint [FILE | --embedded]    list what a rulebook lacks beyond the reader's checks\n"
    "  tbxtool rules style ID [--lib3] [--json] [--file FILE]   print one style as read\n"
    "  tbxtool rules audit [--seeds N] [--first-seed S] [--styles all|ID,...] [--min PCT] [--figures FILE]"
    " [--library DIR]\n"
    "      the share of generated loops that carry each style's defining figures (exit 1 below PCT)";

// The text of the named rulebook, or the compiled-in one when `file` is empty.
bool readText(const std::string& file, std::string& text, std::string& err) {
    // An empty name is the signal for the compiled-in text, which is why the callers leave file
    // empty when they see --embedded or no argument.
    if (!file.empty()) return tbxtool::readFile(file, text, err);
    text = std::string(tbx::embeddedRulesText());
    return true;
}

// Reads the named rulebook; false (with the reader's message) on failure.
bool load(const std::string& file, tbx::Rules& out, std::string& err) {
    std::string text;
    if (!readText(file, text, err)) return false;
    std::string message;
    // The parser reports failure through the message, not through its result, so an empty message
    // is what counts as success. On failure out has already been overwritten and must not be used.
    out = tbx::Rules::parse(text, &message);
    if (!message.empty()) {
        err = message;
        return false;
    }
    return true;
}

// Takes the base rules or the variant alike. The inventory maps category to group to sound count;
// the grand total needs a pass of its own because it is printed ahead of the category lines. The
// expected total is printed beside it for the reader to compare, and a difference changes neither
// the output nor the exit status.
void printInventory(const char* title, const tbx::Rules& r) {
    long total = 0;
    for (const auto& [category, groups] : r.inventory)
        for (const auto& [group, count] : groups) total += count;
    std::printf("%s: library %d, %zu categories, %ld sounds (expected %d)\n", title, r.library_version,
                r.inventory.size(), total, r.inventory_expected_total);
    for (const auto& [category, groups] : r.inventory) {
        long sum = 0;
        for (const auto& [group, count] : groups) sum += count;
        std::printf("  %s: %zu groups, %ld sounds\n", category.c_str(), groups.size(), sum);
    }
}

// A template because each caller passes its own lambda, and every lambda has a distinct type. The
// flag picks the package's present member out of a style, so the function needs no knowledge of
// the package. The rules pointer is read only once loaded is known to be true.
template <class Flag>
void printPackage(const char* name, bool loaded, int version, const tbx::Rules* v, Flag present) {
    if (!loaded) {
        std::printf("%s: not loaded\n", name);
        return;
    }
    // Counts the styles that carry the package, not all styles in the variant: with 40 styles of
    // which 12 have it present, 12 is printed.
    int filled = 0;
    for (const auto& [id, s] : v->styles)
        if (present(s)) ++filled;
    std::printf("%s: rules version %d, %d styles\n", name, version, filled);
}

int check(tbxtool::Args args) {
    std::string file;
    if (args.size() > 1) return tbxtool::usageError(kUsage);
    // Any other single word is taken as a path, so a mistyped option ends as a file that cannot be
    // read rather than as the usage text.
    if (args.size() == 1 && args[0] != "--embedded") file = args[0];
    tbx::Rules r;
    std::string err;
    if (!load(file, r, err)) return tbxtool::refuse(err);

    // A missing engine starts at zero when first incremented, and std::map keeps the names sorted,
    // so the same rulebook prints the same line each time.
    std::map<std::string, int> engines;
    for (const auto& [id, s] : r.styles) ++engines[s.engine];
    std::printf("schema: %s\n", r.schema_version.c_str());
    std::printf("styles: %zu", r.styles.size());
    // The separator opens the bracket before the first engine and becomes a comma after it, giving
    // for instance "styles: 8 (a 3, b 5)". With no engines the bracket is neither opened nor
    // closed.
    const char* sep = " (";
    for (const auto& [engine, n] : engines) {
        std::printf("%s%s %d", sep, engine.c_str(), n);
        sep = ", ";
    }
    std::printf("%s\n", engines.empty() ? "" : ")");
    printInventory("base", r);
    // The raw pointer borrows from r, which lives until the function returns. A rulebook without a
    // variant is a normal result and exits with kOk; the package lines below describe the variant
    // alone.
    const tbx::Rules* v = r.library3_rules.get();
    if (v == nullptr) {
        std::printf("library-3 variant: none\n");
        return tbxtool::kOk;
    }
    printInventory("library-3 variant", *v);
    printPackage("wp2", v->wp2.loaded, v->wp2.rules_version, v, [](const tbx::Style& s) { return s.wp2.present; });
    printPackage("wp3", v->wp3.loaded, v->wp3.rules_version, v, [](const tbx::Style& s) { return s.wp3.present; });
    printPackage("wp5", v->wp5.loaded, v->wp5.rules_version, v, [](const tbx::Style& s) { return s.wp5.present; });
    printPackage("wp6", v->wp6.loaded, v->wp6.rules_version, v, [](const tbx::Style& s) { return s.wp6.present; });
    printPackage("p27", v->p27.loaded, v->p27.rules_version, v, [](const tbx::Style& s) { return s.p27.present; });
    return tbxtool::kOk;
}

// One line per problem, then the count; exit 1 when there is any.
int lint(tbxtool::Args args) {
    if (args.size() > 1) return tbxtool::usageError(kUsage);
    std::string file, text, err;
    if (args.size() == 1 && args[0] != "--embedded") file = args[0];
    // Skips load on purpose of order: the text reaches the linter unparsed, so a parser message
    // cannot end the command before the problems are listed.
    if (!readText(file, text, err)) return tbxtool::refuse(err);
    const std::vector<std::string> problems = tbx::lintRules(text);
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    std::printf("%zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
    return problems.empty() ? tbxtool::kOk : tbxtool::kRefused;
}

// --- a style as JSON, members in declaration order ---

Json patternJson(const tbx::PartPattern& p) {
    // Each bar becomes a list of [step, velocity] pairs, so hits on steps 0 and 8 give
    // [[0,100],[8,80]] for velocities 100 and 80. Starting from Json::array() makes a bar without
    // hits print as [] and not as null, which keeps the bar positions readable.
    Json bars = Json::array();
    for (const auto& bar : p.bars) {
        Json b = Json::array();
        for (const auto& [step, velocity] : bar) b.push_back(Json::array({step, velocity}));
        bars.push_back(std::move(b));
    }
    return Json{{"name", p.name}, {"w", p.w}, {"bars", std::move(bars)}};
}

// Serves both the parts and the shared backbeat entries; an empty list stays [] here too.
Json patternsJson(const std::vector<tbx::PartPattern>& list) {
    Json out = Json::array();
    for (const auto& p : list) out.push_back(patternJson(p));
    return out;
}

// A braced list whose entries are all pairs starting with a string becomes a JSON object, and
// ordered_json keeps the pairs as written. A member added to the type shows up in the output only
// when it is added here as well.
Json partJson(const tbx::Part& p) {
    return Json{{"id", p.id},       {"role", p.role},   {"presence", p.presence},
                {"category", p.category}, {"families", p.families}, {"patterns", patternsJson(p.patterns)},
                {"vary", p.vary},   {"swing", p.swing}, {"fixed", p.fixed},
                {"gain", p.gain},   {"excludes", p.excludes}};
}

// The nested maps and lists are built first and then moved into the result, each exactly once.
// Nothing depends on present: a style without this package still prints every member, with
// whatever values the struct holds, so present has to be read first.
Json wp2Json(const tbx::Wp2Style& w) {
    Json special = Json::object();
    for (const auto& [k, s] : w.part_special) special[k] = Json{{"role", s.role}, {"bank", s.bank}, {"pct", s.pct}};
    Json candy = Json::array();
    for (const auto& c : w.ear_candy)
        candy.push_back(Json{{"id", c.id}, {"bank", c.bank}, {"role", c.role}, {"pct", c.pct}, {"gain_lo", c.gain_lo},
                             {"gain_hi", c.gain_hi}});
    Json shared = Json::object();
    for (const auto& [k, s] : w.backbeat_shared)
        shared[k] = Json{{"patterns", patternsJson(s.patterns)}, {"outside", s.outside}};
    return Json{{"present", w.present},
                {"profile", w.profile},
                {"template", w.template_},
                {"forbidden", w.forbidden},
                {"slots", w.slots},
                {"rim", w.rim},
                {"part_special", std::move(special)},
                {"ear_candy", std::move(candy)},
                {"ear_candy_max", w.ear_candy_max},
                {"ear_candy_slot", w.ear_candy_slot},
                {"low_perc_african_pct", w.low_perc_african_pct},
                {"rimshot_perc_pct", w.rimshot_perc_pct},
                {"heavy_snare_under_clap_pct", w.heavy_snare_under_clap_pct},
                {"ride_gain", w.ride_gain},
                {"clap_on_kick_pct", w.clap_on_kick_pct},
                {"rimshot_perc_banks", w.rimshot_perc_banks},
                {"snare_layers", w.snare_layers},
                {"shaker_mode", w.shaker_mode},
                {"shaker_open_patterns", w.shaker_open_patterns},
                {"has_backbeat", w.has_backbeat},
                {"backbeat_presence", w.backbeat_presence},
                {"snare_layer_gain_lo", w.snare_layer_gain_lo},
                {"snare_layer_gain_hi", w.snare_layer_gain_hi},
                {"snap_layer_gain", w.snap_layer_gain},
                {"clap_layer_if_snare", w.clap_layer_if_snare},
                {"backbeat_modes", w.backbeat_modes},
                {"layer_if_clap", w.layer_if_clap},
                {"backbeat_parts", w.backbeat_parts},
                {"backbeat_shared", std::move(shared)}};
}

// Puts the five packages side by side, again whether present or not. The order of the keys here is
// the order in which styleJson appends them.
Json packagesJson(const tbx::Style& s) {
    Json roles = Json::object();
    // Each role shrinks to a triple of pct, min and max: 50, 1 and 2 print as [50,1,2]. The order
    // carries the meaning, since the names are lost.
    for (const auto& [k, r] : s.wp5.roles) roles[k] = Json::array({r.pct, r.min, r.max});
    const auto& p = s.p27;
    return Json{{"p27",
                 {{"present", p.present},
                  {"accent_min", p.accent_min},
                  {"accent_max", p.accent_max},
                  {"crash_cap", p.crash_cap},
                  {"edm", p.edm},
                  {"trap", p.trap},
                  {"roll_banks", p.roll_banks},
                  {"roll_pct", p.roll_pct},
                  {"dense_only", p.dense_only},
                  {"swell_min", p.swell_min},
                  {"swell_max", p.swell_max},
                  {"drop_min", p.drop_min},
                  {"drop_max", p.drop_max},
                  {"kit_live_pct", p.kit_live_pct},
                  {"kit_disco_pct", p.kit_disco_pct},
                  {"has_swing_override", p.has_swing_override},
                  {"swing_override", p.swing_override}}},
                {"wp2", wp2Json(s.wp2)},
                {"wp3",
                 {{"present", s.wp3.present},
                  {"p4", s.wp3.p4},
                  {"p2", s.wp3.p2},
                  {"second", s.wp3.second},
                  {"whitelist", s.wp3.whitelist},
                  {"banks", s.wp3.banks},
                  {"gain", s.wp3.gain},
                  {"hat_choke", s.wp3.hat_choke}}},
                {"wp5",
                 {{"present", s.wp5.present},
                  {"mode", s.wp5.mode},
                  {"release", s.wp5.release},
                  {"roles", std::move(roles)},
                  {"reverse_clap", s.wp5.reverse_clap},
                  {"fr_hats", s.wp5.fr_hats}}},
                {"wp6", {{"present", s.wp6.present}, {"swing", s.wp6.swing}}}};
}

// Built in two halves because ordered_json appends new keys at the end: the packages have to go in
// after the description and before the engine to keep their place. Without packages the second
// half follows directly.
Json styleJson(const tbx::Style& s, bool packages) {
    Json parts = Json::array();
    for (const auto& p : s.parts) parts.push_back(partJson(p));
    Json j{{"id", s.id}, {"name", s.name}, {"style_description", s.style_description}};
    if (packages) {
        const Json pk = packagesJson(s);
        for (auto it = pk.begin(); it != pk.end(); ++it) j[it.key()] = it.value();
    }
    const Json rest{{"engine", s.engine},
                    {"group", s.group},
                    {"also_groups", s.also_groups},
                    {"clap_ghost_pct", s.clap_ghost_pct},
                    {"steps_per_bar", s.steps_per_bar},
                    {"beat_steps", s.beat_steps},
                    {"parts", std::move(parts)},
                    {"tempo_min", s.tempo_min},
                    {"tempo_max", s.tempo_max},
                    {"tempo_default", s.tempo_default},
                    {"last_bar_extra_kick_fill_pct_per_loop", s.last_bar_extra_kick_fill_pct_per_loop},
                    {"swing_activation_pct_per_loop", s.swing_activation_pct_per_loop},
                    {"swing_ratio_pct_lo", s.swing_ratio_pct_lo},
                    {"swing_ratio_pct_hi", s.swing_ratio_pct_hi},
                    {"role_presence_pct_per_loop", s.role_presence_pct_per_loop},
                    {"backbeat_mode_weights_pct_if_present", s.backbeat_mode_weights_pct_if_present},
                    {"percussion_slot_count_probability_pct", s.percussion_slot_count_probability_pct},
                    {"percussion_role_choice_weights_pct_if_slot", s.percussion_role_choice_weights_pct_if_slot},
                    {"gain_pct_relative_to_kick_after_sample_calibration",
                     s.gain_pct_relative_to_kick_after_sample_calibration},
                    {"sample_family_weights_pct_if_role_selected", s.sample_family_weights_pct_if_role_selected},
                    {"midi_rhythm_family_weights_pct_if_role_present", s.midi_rhythm_family_weights_pct_if_role_present},
                    {"percussion_subgroup_eligibility_by_slot", s.percussion_subgroup_eligibility_by_slot},
                    {"backbeat_fill_any_pct_per_loop", s.backbeat_fill_any_pct_per_loop},
                    {"clap_trap_short_weight_if_backbeat_fill", s.clap_trap_short_weight_if_backbeat_fill},
                    {"snare_short_trap_weight_if_backbeat_fill", s.snare_short_trap_weight_if_backbeat_fill},
                    {"regular_backbeat_fill_weight_if_backbeat_fill", s.regular_backbeat_fill_weight_if_backbeat_fill},
                    {"perc_high_tamb_reverb_overlay_pct_if_clap_present",
                     s.perc_high_tamb_reverb_overlay_pct_if_clap_present},
                    {"fill_weights", s.fill_weights},
                    {"fill_weights_legacy", s.fill_weights_legacy},
                    {"fill_p2bar", s.fill_p2bar},
                    {"fill_intensity", s.fill_intensity},
                    {"ghost_density_pct", s.ghost_density_pct},
                    {"accent_curve_pct", s.accent_curve_pct}};
    // Assigning through a key that j already holds would replace its value in place, so the two
    // halves must not share a name.
    for (auto it = rest.begin(); it != rest.end(); ++it) j[it.key()] = it.value();
    return j;
}

// Plain text: one line per value, objects and lists of objects unfolded into
// dotted paths, lists of plain values kept on one line as JSON.
void printFlat(const std::string& path, const Json& v) {
    // Looks at the direct elements only. A list of lists, such as the bars of a pattern, therefore
    // counts as plain and stays on one line, while a list holding at least one object is unfolded.
    const auto scalarList = [](const Json& a) {
        for (const Json& e : a)
            if (e.is_object()) return false;
        return true;
    };
    // Empty objects and lists skip both branches and print as {} or [] at the bottom; unfolding
    // them would print nothing and drop the key from the listing.
    if (v.is_object() && !v.empty()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            printFlat(path.empty() ? it.key() : path + "." + it.key(), it.value());
        return;
    }
    if (v.is_array() && !v.empty() && !scalarList(v)) {
        for (size_t i = 0; i < v.size(); ++i) printFlat(path + "[" + std::to_string(i) + "]", v[i]);
        return;
    }
    // A string on its own is printed bare, without quotes or escapes; strings inside a list go
    // through dump and keep theirs.
    const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    std::printf("%s: %s\n", path.c_str(), text.c_str());
}

int style(tbxtool::Args args) {
    std::string file;
    // Taken out before the loop below, which would otherwise mistake the file name for the style
    // ID.
    tbxtool::takeOption(args, "--file", file);
    bool lib3 = false, json = false;
    std::string id;
    for (const std::string& a : args) {
        if (a == "--lib3") lib3 = true;
        else if (a == "--json") json = true;
        else if (id.empty() && !a.empty() && a[0] != '-') id = a;
        else return tbxtool::usageError(kUsage);
    }
    if (id.empty()) return tbxtool::usageError(kUsage);
    tbx::Rules base;
    std::string err;
    if (!load(file, base, err)) return tbxtool::refuse(err);
    // r, and later s, point into base or into the variant it holds, so base must outlive the
    // printing.
    const tbx::Rules* r = &base;
    if (lib3) {
        if (!base.library3_rules) return tbxtool::refuse("the rulebook has no library-3 variant");
        r = base.library3_rules.get();
    }
    const tbx::Style* s = r->style(id);
    if (s == nullptr) return tbxtool::refuse("no style " + id);
    // --lib3 also decides whether the packages are shown: a style from the base rules is printed
    // without them.
    const Json j = styleJson(*s, lib3);
    if (json) std::printf("%s\n", j.dump(2).c_str());
    else printFlat("", j);
    return tbxtool::kOk;
}

int run(const tbxtool::Args& args) {
    if (args.empty()) return tbxtool::usageError(kUsage);
    // The emptiness test above must come first, since begin() + 1 is not valid on an empty list.
    // The subcommand word is dropped here, so each handler sees its own arguments alone.
    const tbxtool::Args rest(args.begin() + 1, args.end());
    if (args[0] == "check") return check(rest);
    if (args[0] == "style") return style(rest);
    if (args[0] == "lint") return lint(rest);
    if (args[0] == "audit") return tbxtool::rulesAudit(rest);
    return tbxtool::usageError(kUsage);
}

// The variable exists for its initialiser, which registers the command during static
// initialisation.
const bool registered = tbxtool::registerCommand({"rules", kUsage, &run});

}  // namespace
