// One mutation of the fixture per check of the rulebook reader: each must give
// that check's message and the default rulebook, nothing partly read.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using rulestest::Json;

// One row of the table. A row reaches its bad input in one of two ways: mutate edits the parsed
// fixture, or text builds the whole input as a string. The test looks at text first, so a row that
// sets it leaves mutate as nullptr, and a row without it must have a mutate. Each row should carry
// a single fault, unless it is there to show which of two faults is reported first.
struct Case {
    // Shown with each failure of the row, which is the quickest way back to it, because all rows
    // run inside one test.
    const char* name;
    // Works on a private copy of the fixture, so a row may erase or overwrite freely. With the
    // JSON library, operator[] on an object creates a key that is not there; a misspelt path
    // therefore adds a member instead of failing, and the row is then likely to fail because no
    // message comes back.
    std::function<void(Json&)> mutate;
    // The message after "rules.json: ". A text starting "json:" names an
    // error of the JSON library by cause: "json:KIND.ID|FRAGMENT" means the
    // library's "[json.exception.KIND.ID]" with FRAGMENT somewhere in its text.
    std::string expect;
    // Gets the unchanged fixture text and returns the text to parse. It is needed for input that
    // no JSON value can be dumped to, such as a comment, a second value after the first or a
    // cut-off object. The default lets the other rows leave it out.
    std::function<std::string(const std::string&)> text = nullptr;  // replaces the text instead
};

// Returns a reference, so that assigning to or erasing from the result changes j itself. The id
// decides which checks a row can reach: tech_house uses the house engine and has role tables and
// no parts, while techno and shuffle_rock have parts. shuffle_rock has 12 steps to a bar, so step
// 13 or an accent curve of 16 values is wrong there and fine in the others.
Json& style(Json& j, const char* id) { return j["styles"][id]; }
// i is the position in the style's list, not an id. In techno 0 is the kick, 1 the hat and 2 the
// clap, and the messages name the part by its id, so reordering the fixture's parts would break
// these rows. For a style without parts, operator[] would create the list instead of failing.
Json& part(Json& j, const char* id, int i) { return j["styles"][id]["parts"][i]; }
// Gives the package's entry for a style, not the style itself. Faults set here appear only while
// the library-3 variant is built, after the base has been read without complaint. Rows for the
// later packages write their path out, and a style dropped from one package is reported by the
// next: without shuffle_rock in wp2, wp3 says that it has no WP2 data.
Json& wp2s(Json& j, const char* id) { return j["wp2"]["styles"][id]; }

// Rows follow the order in which the reader works: document, base, styles, library 3, then the
// packages along their chain. Many values sit just past a limit, such as 1000.5 for a fill weight
// up to 1000, or 0.281 for a curve point, so that a loosened check shows up. Two rows hold two
// faults to fix the order of checks: step 17 is reported before the third bar is counted, and an
// unknown bank before a weight of 500. A new check in the reader needs a row here, placed in its
// section.
const Case kCases[] = {
    // --- the document and the base sections ---
    {"syntax error", nullptr, "json:parse_error.101|", [](const std::string&) { return std::string("{\"styles\": }"); }},
    {"text after the value", nullptr, "json:parse_error.101|", [](const std::string& t) { return t + " {}"; }},
    {"comment", nullptr, "json:parse_error.101|", [](const std::string& t) { return "/* rules */ " + t; }},
    {"root is an array", nullptr, "json:type_error.306|array", [](const std::string&) { return std::string("[]"); }},
    {"schema_version not a string", [](Json& j) { j["schema_version"] = 3; }, "json:type_error.302|number"},
    {"library_version a string", [](Json& j) { j["library_version"] = "2"; }, "json:type_error.302|string"},
    {"inventory count a string", [](Json& j) { j["inventory"]["KICK"]["groups"]["Kick_House_Modern"] = "12"; },
     "json:type_error.302|string"},
    {"inventory groups a list", [](Json& j) { j["inventory"]["KICK"]["groups"] = Json::array({1}); },
     "json:type_error.302|array"},
    {"scan folder not a string", [](Json& j) { j["scan_rules"]["group_folders"]["Kicks"] = 1; },
     "json:type_error.302|number"},
    {"ignored folder not a string", [](Json& j) { j["scan_rules"]["ignored_folders"].push_back(false); },
     "json:type_error.302|boolean"},
    {"legacy id null", [](Json& j) { j["legacy_ids"]["Old_1"] = nullptr; }, "json:type_error.302|null"},
    {"family step a string",
     [](Json& j) { j["pattern_engine"]["percussion_rhythm_families"]["high_sixteenths"]["steps"][0] = "1"; },
     "json:type_error.302|string"},

    // --- styles ---
    {"house style without tempo", [](Json& j) { style(j, "tech_house").erase("tempo_bpm"); }, "json:type_error.302|null"},
    {"patterns style without default tempo", [](Json& j) { style(j, "techno")["tempo_bpm"].erase("default"); },
     "json:type_error.302|null"},
    {"house style without swing", [](Json& j) { style(j, "tech_house").erase("swing"); }, "json:type_error.302|null"},
    {"house style without kick", [](Json& j) { style(j, "tech_house").erase("kick"); }, "json:type_error.302|null"},
    {"house style without special events", [](Json& j) { style(j, "tech_house").erase("special_events"); },
     "json:type_error.302|null"},
    {"engine spelt with a capital is a house style", [](Json& j) { style(j, "techno")["engine"] = "Patterns"; },
     "json:type_error.302|null"},
    {"swing ratio of one value", [](Json& j) { style(j, "techno")["swing"]["ratio_pct"] = Json::array({50}); },
     "json:type_error.302|null"},
    {"tempo a boolean", [](Json& j) { style(j, "techno")["tempo_bpm"]["min"] = true; }, "json:type_error.302|boolean"},
    {"part without id", [](Json& j) { part(j, "techno", 0).erase("id"); }, "json:out_of_range.403|'id'"},
    {"part without category", [](Json& j) { part(j, "techno", 1).erase("category"); },
     "json:out_of_range.403|'category'"},
    {"part role a number", [](Json& j) { part(j, "techno", 1)["role"] = 7; }, "json:type_error.302|number"},
    {"pattern element not a list", [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"][0][0] = 5; },
     "json:type_error.305|number"},
    {"pattern element empty", [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"][0][0] = Json::array(); },
     "json:out_of_range.401|"},
    {"part without patterns", [](Json& j) { part(j, "techno", 2)["patterns"] = Json::array(); },
     "techno/clap: no patterns"},
    {"step past a 12-step bar", [](Json& j) { part(j, "shuffle_rock", 0)["patterns"][0]["bars"][0][0] = {13, 100}; },
     "shuffle_rock/kick: step outside the bar"},
    {"step 0", [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"][0][0] = {0, 100}; },
     "techno/kick: step outside the bar"},
    {"three bars", [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"] = Json::parse("[[[1]],[[1]],[[1]]]"); },
     "techno/kick: a pattern has 1 or 2 bars"},
    {"no bars", [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"] = Json::array(); },
     "techno/kick: a pattern has 1 or 2 bars"},
    {"bad step reported before the bar count",
     [](Json& j) { part(j, "techno", 0)["patterns"][0]["bars"] = Json::parse("[[[1]],[[1]],[[17]]]"); },
     "techno/kick: step outside the bar"},
    {"unknown fill type", [](Json& j) { style(j, "tech_house")["fill_weights"]["Snare_Roll"] = 1; },
     "tech_house: unknown fill type Snare_Roll"},
    {"legacy fill type none", [](Json& j) { style(j, "tech_house")["fill_weights_legacy"]["none"] = 1; },
     "tech_house: unknown fill type none"},
    {"fill weight above 1000", [](Json& j) { style(j, "techno")["fill_weights"]["perc_run"] = 1000.5; },
     "techno: fill weight out of range"},
    {"fill weight a boolean", [](Json& j) { style(j, "techno")["fill_weights"]["perc_run"] = true; },
     "json:type_error.302|boolean"},
    {"fill_p2bar above 1", [](Json& j) { style(j, "tech_house")["fill_p2bar"] = 1.5; },
     "tech_house: fill_p2bar outside 0..1"},
    {"fill intensity key case", [](Json& j) { style(j, "tech_house")["fill_intensity"]["Subtle"] = 1; },
     "tech_house: unknown fill intensity Subtle"},
    {"fill intensity above 100", [](Json& j) { style(j, "tech_house")["fill_intensity"]["strong"] = 101; },
     "tech_house: fill intensity out of range"},
    {"ghost density above 60", [](Json& j) { style(j, "tech_house")["ghost_density_pct"] = 61; },
     "tech_house: ghost_density_pct outside 0..60"},
    {"accent curve of 15 values", [](Json& j) { style(j, "tech_house")["accent_curve_pct"].erase(15); },
     "tech_house: accent_curve_pct needs one value per step"},
    {"accent curve of 16 values in a 12-step style",
     [](Json& j) { style(j, "shuffle_rock")["accent_curve_pct"] = Json(std::vector<double>(16, 90.0)); },
     "shuffle_rock: accent_curve_pct needs one value per step"},
    {"accent value below 40", [](Json& j) { style(j, "tech_house")["accent_curve_pct"][3] = 39.5; },
     "tech_house: accent value outside 40..130"},

    // --- library 3 ---
    {"library3 without inventory", [](Json& j) { j["library3"].erase("inventory"); }, "json:out_of_range.403|'inventory'"},
    {"library3 category without groups", [](Json& j) { j["library3"]["inventory"]["TOM"].erase("groups"); },
     "json:out_of_range.403|'groups'"},
    {"library3 without folders", [](Json& j) { j["library3"].erase("folders"); }, "json:out_of_range.403|'folders'"},
    {"library3 folder not an object", [](Json& j) { j["library3"]["folders"]["Kick/Kick House"] = "Kick_House_Modern"; },
     "json:type_error.306|string"},
    {"library3 without name_aliases", [](Json& j) { j["library3"].erase("name_aliases"); },
     "json:out_of_range.403|'name_aliases'"},
    {"library3 without special_only", [](Json& j) { j["library3"].erase("special_only"); },
     "json:out_of_range.403|'special_only'"},
    {"library3 without bank map", [](Json& j) { j["library3"].erase("bank_map_2_to_3"); },
     "json:out_of_range.403|'bank_map_2_to_3'"},
    {"library3 id not a string", [](Json& j) { j["library3"]["ids_2_to_3"]["Perc_Low_3"] = 3; },
     "json:type_error.302|number"},
    {"library3 without other-audio names", [](Json& j) { j["library3"].erase("names_with_other_audio_in_2"); },
     "json:out_of_range.403|'names_with_other_audio_in_2'"},
    {"library3 legacy without category", [](Json& j) { j["library3"]["legacy"]["Snap_Reverb_14"].erase("category"); },
     "json:out_of_range.403|'category'"},
    {"guard names an unknown bank", [](Json& j) { j["library3"]["one_shot_guard"]["clip_banks"].push_back("Kick_Gone"); },
     "library3 guard: unknown bank Kick_Gone"},
    {"guard length of 0", [](Json& j) { j["library3"]["one_shot_guard"]["max_length_ms"]["Crash_Wide"] = 0; },
     "library3 guard: bad length for Crash_Wide"},
    {"guard length above 12000", [](Json& j) { j["library3"]["one_shot_guard"]["max_length_ms"]["Crash_Wide"] = 12000.5; },
     "library3 guard: bad length for Crash_Wide"},
    {"guard length for an unknown bank", [](Json& j) { j["library3"]["one_shot_guard"]["max_length_ms"]["Gone"] = 10; },
     "library3 guard: bad length for Gone"},
    {"style family left untranslated", [](Json& j) { j["library3"]["bank_map_2_to_3"].erase("Perc_Low"); },
     "library3: tech_house names Perc_Low"},
    {"part family outside the library-3 inventory",
     [](Json& j) { part(j, "techno", 0)["families"]["Kick_Old_Skool"] = 5; }, "library3: techno names Kick_Old_Skool"},

    // --- wp2, global ---
    {"wp2 without global", [](Json& j) { j["wp2"].erase("global"); }, "json:out_of_range.403|'global'"},
    {"wp2 without styles", [](Json& j) { j["wp2"].erase("styles"); }, "json:out_of_range.403|'styles'"},
    {"kick_exclusive unknown bank", [](Json& j) { j["wp2"]["global"]["kick_exclusive"]["Kick_Gone"] = "techno"; },
     "wp2: kick_exclusive names unknown bank Kick_Gone"},
    {"kick_exclusive style a number", [](Json& j) { j["wp2"]["global"]["kick_exclusive"]["Kick_Fractured"] = 1; },
     "json:type_error.302|number"},
    {"wp2 without fractured", [](Json& j) { j["wp2"]["global"].erase("fractured"); }, "json:out_of_range.403|'fractured'"},
    {"fractured unknown bank", [](Json& j) { j["wp2"]["global"]["fractured"]["bank"] = "Kick_Broken"; },
     "wp2: fractured names unknown bank Kick_Broken"},
    {"closed_heavy unknown bank", [](Json& j) { j["wp2"]["global"]["closed_heavy"]["bank"] = "Hat_Gone"; },
     "wp2: closed_heavy names unknown bank Hat_Gone"},
    {"no-roll unknown bank", [](Json& j) { j["wp2"]["global"]["no_roll_snare_banks"].push_back("Snare_Blooming"); },
     "wp2: no_roll names unknown bank Snare_Blooming"},
    {"special-only unknown bank", [](Json& j) { j["wp2"]["global"]["special_only_new_sound"].push_back("Clap_Gone"); },
     "wp2: special names unknown bank Clap_Gone"},
    {"clave of three bars", [](Json& j) { j["wp2"]["global"]["clave"]["son_3_2"].push_back(Json::array({1})); },
     "wp2: a clave has two bars"},
    {"clave of one bar", [](Json& j) { j["wp2"]["global"]["clave"]["rumba_3_2"].erase(1); }, "wp2: a clave has two bars"},
    {"tom velocity a string", [](Json& j) { j["wp2"]["global"]["tom_contour_velocity"].push_back("loud"); },
     "json:type_error.302|string"},

    // --- wp2, per style ---
    {"wp2 unknown style", [](Json& j) { j["wp2"]["styles"]["house_x"] = wp2s(j, "shuffle_rock"); },
     "wp2: unknown style house_x"},
    {"wp2 without profile", [](Json& j) { wp2s(j, "tech_house").erase("profile"); }, "wp2: tech_house is not the profile "},
    {"wp2 forbidden unknown bank", [](Json& j) { wp2s(j, "tech_house")["forbidden"].push_back("Kick_Gone"); },
     "wp2: tech_house names unknown bank Kick_Gone"},
    {"wp2 forbidden a number", [](Json& j) { wp2s(j, "tech_house")["forbidden"].push_back(1); },
     "json:type_error.302|number"},
    {"wp2 families for a patterns style", [](Json& j) { wp2s(j, "techno")["families"] = Json::object(); },
     "wp2: techno families for a patterns genre"},
    {"wp2 family weight out of range", [](Json& j) { wp2s(j, "tech_house")["families"]["CLAP"]["Clap_Classic"] = 100.001; },
     "wp2: tech_house/CLAP weight out of range"},
    {"wp2 family unknown bank before range",
     [](Json& j) { wp2s(j, "tech_house")["families"]["CLAP"] = Json{{"Clap_Classic", 500}, {"Aaa_Clap", 1}}; },
     "wp2: tech_house/CLAP names unknown bank Aaa_Clap"},
    {"wp2 slot weight negative", [](Json& j) { wp2s(j, "tech_house")["slots"]["low"]["Perc_Low_Main"] = -0.5; },
     "wp2: tech_house/low weight out of range"},
    {"wp2 rim unknown bank", [](Json& j) { wp2s(j, "tech_house")["rim"]["Rim_Gone"] = 1; },
     "wp2: tech_house/rim names unknown bank Rim_Gone"},
    {"wp2 adds an existing part", [](Json& j) { wp2s(j, "techno")["add_parts"].push_back(part(j, "techno", 0)); },
     "wp2: techno adds part kick twice"},
    {"wp2 adds a part twice", [](Json& j) { wp2s(j, "techno")["add_parts"].push_back(wp2s(j, "techno")["add_parts"][0]); },
     "wp2: techno adds part perc2 twice"},
    {"wp2 added part without patterns", [](Json& j) { wp2s(j, "techno")["add_parts"][0]["patterns"] = Json::array(); },
     "techno/perc2: no patterns"},
    {"wp2 families of a missing part", [](Json& j) { wp2s(j, "techno")["parts"]["bass"] = Json::object(); },
     "wp2: techno has no part bass"},
    {"wp2 patterns of a missing part", [](Json& j) { wp2s(j, "techno")["part_patterns"]["bass"] = Json::array(); },
     "wp2: techno has no part bass"},
    {"wp2 part pattern step out of the bar",
     [](Json& j) { wp2s(j, "techno")["part_patterns"]["clap"][0]["bars"][0][0] = {17, 1}; },
     "techno/clap: step outside the bar"},
    {"wp2 part special unknown bank", [](Json& j) { wp2s(j, "tech_house")["part_special"]["perc1"]["bank"] = "Bell_Gone"; },
     "wp2: tech_house names unknown bank Bell_Gone"},
    {"wp2 part special chance a boolean", [](Json& j) { wp2s(j, "tech_house")["part_special"]["perc1"]["pct"] = true; },
     "json:type_error.302|boolean"},
    {"wp2 without ear candy", [](Json& j) { wp2s(j, "techno").erase("ear_candy"); }, "json:out_of_range.403|'ear_candy'"},
    {"wp2 ear candy unknown bank", [](Json& j) { wp2s(j, "tech_house")["ear_candy"]["zeta"]["bank"] = "Glass_Gone"; },
     "wp2: tech_house names unknown bank Glass_Gone"},
    {"wp2 ear candy without gain", [](Json& j) { wp2s(j, "tech_house")["ear_candy"]["zeta"].erase("gain"); },
     "json:out_of_range.403|'gain'"},
    {"wp2 ear candy gain not a list", [](Json& j) { wp2s(j, "tech_house")["ear_candy"]["zeta"]["gain"] = 10; },
     "json:type_error.302|number"},
    {"wp2 ear candy gain of one value", [](Json& j) { wp2s(j, "tech_house")["ear_candy"]["zeta"]["gain"] = {10}; },
     "json:type_error.302|null"},
    {"wp2 rimshot perc unknown bank", [](Json& j) { wp2s(j, "tech_house")["rimshot_perc_banks"]["Rim_Gone"] = 1; },
     "wp2: tech_house/rimshot_perc names unknown bank Rim_Gone"},
    {"wp2 snare layer weight out of range", [](Json& j) { wp2s(j, "tech_house")["snare_layers"]["Snare_Dance_Main"] = 101; },
     "wp2: tech_house/snare_layers weight out of range"},
    {"wp2 without shaker mode", [](Json& j) { wp2s(j, "techno").erase("shaker_mode"); },
     "json:out_of_range.403|'shaker_mode'"},
    {"wp2 unknown shaker patterns", [](Json& j) { wp2s(j, "techno")["shaker_open_patterns"] = "afro"; },
     "wp2: techno unknown shaker patterns"},
    {"wp2 backbeat without modes", [](Json& j) { wp2s(j, "techno")["backbeat"].erase("modes"); },
     "json:out_of_range.403|'modes'"},
    {"wp2 clap layer without snare gains", [](Json& j) { wp2s(j, "tech_house")["backbeat"].erase("snare_layer_gain"); },
     "json:out_of_range.403|'snare_layer_gain'"},
    {"wp2 backbeat part missing", [](Json& j) { wp2s(j, "techno")["backbeat_parts"]["snare"] = "snare"; },
     "wp2: techno backbeat part snare"},
    {"wp2 backbeat part a number", [](Json& j) { wp2s(j, "techno")["backbeat_parts"]["snare"] = 2; },
     "json:type_error.302|number"},
    {"wp2 shares a missing part", [](Json& j) { wp2s(j, "techno")["backbeat_shared"]["bass"] = wp2s(j, "techno")["backbeat_shared"]["rim"]; },
     "wp2: techno shares no part bass"},
    {"wp2 shared rhythm past the part's patterns", [](Json& j) { wp2s(j, "techno")["backbeat_shared"]["rim"]["outside"] = {0, 4}; },
     "wp2: techno/rim rhythm 4"},
    {"wp2 shared rhythm negative", [](Json& j) { wp2s(j, "techno")["backbeat_shared"]["rim"]["outside"] = {-1}; },
     "wp2: techno/rim rhythm -1"},
    {"wp2 shared without patterns", [](Json& j) { wp2s(j, "techno")["backbeat_shared"]["rim"]["patterns"] = Json::array(); },
     "wp2: techno/rim without a 2-and-4"},

    // --- wp3 ---
    {"wp3 without global", [](Json& j) { j["wp3"].erase("global"); }, "json:out_of_range.403|'global'"},
    {"wp3 without crash", [](Json& j) { j["wp3"]["styles"]["techno"].erase("crash"); }, "json:out_of_range.403|'crash'"},
    {"wp3 unknown style", [](Json& j) { j["wp3"]["styles"]["disco"] = Json::object(); }, "wp3: unknown style disco"},
    {"wp3 style without wp2 data", [](Json& j) { j["wp2"]["styles"].erase("shuffle_rock"); },
     "wp3: shuffle_rock has no WP2 data"},
    {"wp3 wrong profile", [](Json& j) { j["wp3"]["styles"]["techno"]["profile"] = "Tekno"; },
     "wp3: techno is not the profile Tekno"},
    {"wp3 p4 above 100", [](Json& j) { j["wp3"]["styles"]["tech_house"]["crash"]["p4"] = 100.5; },
     "wp3: tech_house crash p4 out of range"},
    {"wp3 p2 negative", [](Json& j) { j["wp3"]["styles"]["tech_house"]["crash"]["p2"] = -1; },
     "wp3: tech_house crash p2 out of range"},
    {"wp3 second above 100", [](Json& j) { j["wp3"]["styles"]["tech_house"]["crash"]["second"] = 101; },
     "wp3: tech_house crash second out of range"},
    {"wp3 second crash outside the whitelist", [](Json& j) { j["wp3"]["styles"]["techno"]["crash"]["second"] = 35; },
     "wp3: techno 2-bar crash outside the whitelist"},
    {"wp3 p2 above p4", [](Json& j) { j["wp3"]["styles"]["tech_house"]["crash"]["p2"] = 30; },
     "wp3: tech_house 2-bar crash chance above the 4-bar one"},
    {"wp3 crash bank of another category", [](Json& j) { j["wp3"]["styles"]["techno"]["crash"]["banks"]["Ride_Main"] = 1; },
     "wp3: techno names Ride_Main as a crash bank"},
    {"wp3 hat choke spelt otherwise", [](Json& j) { j["wp3"]["styles"]["techno"]["hat_choke"] = "Live_Kit"; },
     "wp3: techno hat_choke Live_Kit"},

    // --- wp5 ---
    {"wp5 tight curve of four points", [](Json& j) { j["wp5"]["global"]["curve_presets"]["tight"].erase(4); },
     "wp5: curve tight is not the engine's"},
    {"wp5 smooth curve off by 0.001", [](Json& j) { j["wp5"]["global"]["curve_presets"]["smooth"][2][0] = 0.281; },
     "wp5: curve smooth is not the engine's"},
    {"wp5 pump point of one value", [](Json& j) { j["wp5"]["global"]["curve_presets"]["pump"][4] = {1}; },
     "wp5: curve pump is not the engine's"},
    {"wp5 cap below high", [](Json& j) { j["wp5"]["global"]["reverse_clap_gain_cap_pct"] = 40; },
     "wp5: reverse clap gain out of range"},
    {"wp5 gain range reversed", [](Json& j) { j["wp5"]["global"]["reverse_clap_gain_pct"] = {45, 30}; },
     "wp5: reverse clap gain out of range"},
    {"wp5 cap above 50.0001", [](Json& j) { j["wp5"]["global"]["reverse_clap_gain_cap_pct"] = 50.001; },
     "wp5: reverse clap gain out of range"},
    {"wp5 mask missing", [](Json& j) { j["wp5"]["global"]["fr_masks"].erase("sparse"); }, "json:out_of_range.403|'sparse'"},
    {"wp5 unknown style", [](Json& j) { j["wp5"]["styles"]["disco"] = Json::object(); }, "wp5: unknown style disco"},
    {"wp5 style without wp3 data", [](Json& j) { j["wp3"]["styles"].erase("techno"); }, "wp5: techno has no WP3 data"},
    {"wp5 wrong profile", [](Json& j) { j["wp5"]["styles"]["techno"]["profile"] = "techno"; },
     "wp5: techno is not the profile techno"},
    {"wp5 sidechain mode case", [](Json& j) { j["wp5"]["styles"]["tech_house"]["sidechain"]["mode"] = "Beat"; },
     "wp5: tech_house sidechain mode Beat"},
    {"wp5 release below 0.1", [](Json& j) { j["wp5"]["styles"]["techno"]["sidechain"]["release"] = {0.05, 0.5}; },
     "wp5: techno release out of range"},
    {"wp5 release reversed", [](Json& j) { j["wp5"]["styles"]["techno"]["sidechain"]["release"] = {0.6, 0.3}; },
     "wp5: techno release out of range"},
    {"wp5 role max below min",
     [](Json& j) { j["wp5"]["styles"]["tech_house"]["sidechain"]["roles"]["closed_hat"] = {50, 60, 40}; },
     "wp5: tech_house role closed_hat out of range"},
    {"wp5 fr_hats above 100", [](Json& j) { j["wp5"]["styles"]["tech_house"]["fr_hats"] = 101; },
     "wp5: tech_house chance out of range"},
    {"wp5 reverse clap chance negative", [](Json& j) { j["wp5"]["styles"]["techno"]["reverse_clap"][0] = -1; },
     "wp5: techno chance out of range"},
    {"wp5 reverse clap of four values", [](Json& j) { j["wp5"]["styles"]["techno"]["reverse_clap"].erase(4); },
     "json:type_error.302|null"},

    // --- wp6 ---
    {"wp6 without swing distribution", [](Json& j) { j["wp6"]["global"].erase("swing_distribution"); },
     "wp6: swing distribution"},
    {"wp6 unknown style", [](Json& j) { j["wp6"]["styles"]["disco"] = Json::object(); }, "wp6: unknown style disco"},
    {"wp6 style without wp5 data", [](Json& j) { j["wp5"]["styles"].erase("shuffle_rock"); },
     "wp6: shuffle_rock has no WP5 data"},
    {"wp6 wrong profile", [](Json& j) { j["wp6"]["styles"]["shuffle_rock"].erase("profile"); },
     "wp6: shuffle_rock is not the profile "},
    {"wp6 swing min below 50", [](Json& j) { j["wp6"]["styles"]["tech_house"]["swing"] = {50, 49, 60}; },
     "wp6: tech_house swing out of range"},
    {"wp6 swing max above 75", [](Json& j) { j["wp6"]["styles"]["tech_house"]["swing"] = {50, 60, 76}; },
     "wp6: tech_house swing out of range"},
    {"wp6 swing reversed", [](Json& j) { j["wp6"]["styles"]["tech_house"]["swing"] = {50, 60, 55}; },
     "wp6: tech_house swing out of range"},
    {"wp6 swing of two values", [](Json& j) { j["wp6"]["styles"]["tech_house"]["swing"] = {50, 60}; },
     "json:type_error.302|null"},

    // --- p27 ---
    {"p27 bank weight above 100", [](Json& j) { j["p27"]["snare_roll"]["edm_banks"]["Snare_Rimshot"] = 101; },
     "p27: weight Snare_Rimshot"},
    {"p27 own bank weight negative", [](Json& j) { j["p27"]["snare_roll"]["own_banks"]["techno"]["Snare_Dance_Main"] = -1; },
     "p27: weight Snare_Dance_Main"},
    {"p27 roll length below 20", [](Json& j) { j["p27"]["snare_roll"]["max_active_ms"] = 19.9; }, "p27: snare roll lengths"},
    {"p27 tail hits 0", [](Json& j) { j["p27"]["snare_roll"]["tail_hits"] = 0; }, "p27: snare roll lengths"},
    {"p27 dense percent above 100", [](Json& j) { j["p27"]["snare_roll"]["dense_only"]["shuffle_rock"] = 101; },
     "p27: dense roll % of shuffle_rock"},
    {"p27 sidechain shape", [](Json& j) { j["p27"]["sidechain"]["shape"] = "smooth"; }, "p27: sidechain shape"},
    {"p27 sidechain value missing", [](Json& j) { j["p27"]["sidechain"].erase("fall_ms"); }, "json:out_of_range.403|'fall_ms'"},
    {"p27 sidechain longer than 0.7", [](Json& j) { j["p27"]["sidechain"]["length_max_beats"] = 0.7001; },
     "p27: sidechain out of range"},
    {"p27 sidechain not the envelope's", [](Json& j) { j["p27"]["sidechain"]["length_max_beats"] = 0.69; },
     "p27: sidechain shape differs from the code (Wp5)"},
    {"p27 hat layer below -12 dB", [](Json& j) { j["p27"]["fr_hats"]["layer_db"] = -12.5; }, "p27: fr_hats out of range"},
    {"p27 hat reference not above straight", [](Json& j) { j["p27"]["fr_hats"]["timing_reference"] = 0.5; },
     "p27: fr_hats out of range"},
    {"p27 accent velocity 0", [](Json& j) { j["p27"]["accent_velocity"]["groups"]["House"] = {0, 114}; },
     "p27: accent velocity House"},
    {"p27 crash drop reversed", [](Json& j) { j["p27"]["crash_velocity"]["drop"] = {125, 115}; }, "p27: crash velocity"},
    {"p27 kit character above 100", [](Json& j) { j["p27"]["kit_character"]["techno"] = {20, 101}; },
     "p27: kit character of techno"},
    {"p27 no accent range for a group", [](Json& j) { j["p27"]["accent_velocity"]["groups"].erase("Techno"); },
     "p27: no accent range for Techno"},
    {"p27 forward/reverse hats without kit character", [](Json& j) { j["p27"]["kit_character"].erase("techno"); },
     "p27: no kit character for techno (it has Forward / Reverse Hats)"},
    {"p27 kit character of an unknown style", [](Json& j) { j["p27"]["kit_character"]["funk"] = {100, 0}; },
     "p27: kit character of an unknown style funk"},
    {"p27 own banks of an unknown style", [](Json& j) { j["p27"]["snare_roll"]["own_banks"]["dnb"] = Json::object(); },
     "p27: snare roll banks of an unknown style dnb"},
    {"p27 dense roll of an unknown style", [](Json& j) { j["p27"]["snare_roll"]["dense_only"]["phonk"] = 30; },
     "p27: dense roll of an unknown style phonk"},
    {"p27 crash cap of an unknown style", [](Json& j) { j["p27"]["crash_cap"]["styles"]["funk"] = 1; },
     "p27: crash cap of an unknown style funk"},
    {"p27 crash cap above p4", [](Json& j) { j["p27"]["crash_cap"]["styles"]["tech_house"] = 29; },
     "p27: crash cap of tech_house raises its chance"},
    {"p27 swing of an unknown style", [](Json& j) { j["p27"]["swing_override"]["funk"] = {0, 60, 60}; },
     "p27: swing of an unknown style funk"},
    {"p27 swing override low of 50", [](Json& j) { j["p27"]["swing_override"]["tech_house"] = {17, 50, 55}; },
     "p27: swing of tech_house"},
    {"p27 active profile without a style", [](Json& j) { j["p27"]["inactive_profiles"]["Deep Garage"] = {{"active", true}}; },
     "p27: Deep Garage is active without MIDI rules"},
    {"p27 without zorva", [](Json& j) { j["p27"].erase("zorva"); }, "json:out_of_range.403|'zorva'"},
};

// Runs each row through the same steps: build the text, parse it, make sure nothing of it was
// kept, then compare the message. Errors thrown by the JSON library must come out as a message in
// err like the reader's own, so an exception that escaped parse would end the whole test. The
// result has to be the default rulebook even for a fault in p27, the last package, when the base,
// the variant and four packages have already been read.
TEST(RulesRefusals, EachCheckGivesItsMessageAndTheDefaultRulebook) {
    // Made once and handed to the text functions by const reference, so one row cannot alter what
    // the next one gets.
    const std::string base = rulestest::fixtureText();
    // The default rulebook, which is also what the text "{}" gives; equality with it means that no
    // section was kept.
    const tbx::Rules empty;
    // A failed EXPECT lets the remaining rows run, but the ASSERT on the prefix leaves the whole
    // test, so the rows after that one are then not tried.
    for (const Case& c : kCases) {
        // Ends with the loop body, so the name is attached to the failures of this row alone.
        SCOPED_TRACE(c.name);
        std::string text;
        // True when the row set a function. It has to be tested before mutate is touched, because
        // these rows leave mutate empty and calling an empty std::function throws.
        if (c.text) {
            text = c.text(base);
        } else {
            // A fresh copy for each row keeps the faults apart; on a shared document they would
            // pile up and every later row would report the first one.
            Json j = rulestest::fixtureJson();
            c.mutate(j);
            // Dumping gives well-formed JSON again, so the refusal of a mutated row comes from
            // reading the values and not from the syntax. The change also takes the same way
            // through parse as a real file would.
            text = j.dump();
        }
        // The old text must be replaced, not kept or added to. If parse left it alone or appended
        // to it, the prefix would not stand at the start and the check below would fail.
        std::string err = "left from before";
        const tbx::Rules r = tbx::Rules::parse(text, &err);
        // Catches a reader that fills the returned object as it goes. A bad curve in wp5, for
        // example, is found when the styles and the inventory are long since read, and none of
        // that may come through.
        EXPECT_TRUE(r == empty);
        // Checked by itself, so that a variant left hanging on an otherwise default rulebook is
        // reported plainly. Callers take a non-null pointer to mean that library 3 can be used.
        EXPECT_EQ(r.library3_rules, nullptr);
        // Put in front of both kinds of message, the reader's own and those of the JSON library,
        // so the table leaves it out.
        const std::string prefix = "rules.json: ";
        // rfind with position 0 looks at the start alone, which makes it a starts-with test. It is
        // an ASSERT because the next step cuts off 12 characters, and substr throws when the
        // string is shorter than that, as with an empty err after a document that was wrongly
        // accepted.
        ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
        const std::string message = err.substr(prefix.size());
        // The marker belongs to the table and is not part of any message. The reader's own
        // messages begin with a package, a style or library3, so the two kinds cannot be confused.
        if (c.expect.rfind("json:", 0) == 0) {
            // Every row with the marker needs the bar, even when nothing follows it, because both
            // cuts below are measured from it. In "json:type_error.302|null" it is at index 19.
            const size_t bar = c.expect.find('|');
            // The 5 skips "json:". For a bar at 19, 14 characters are taken, "type_error.302",
            // which gives "[json.exception.type_error.302]". The closing bracket keeps an id from
            // matching a longer one that starts with the same digits.
            const std::string kind = "[json.exception." + c.expect.substr(5, bar - 5) + "]";
            // The library puts this tag at the very start of its text, so finding it elsewhere
            // does not count.
            EXPECT_EQ(message.rfind(kind, 0), 0u) << message;
            // Only a fragment is compared, such as the type that was found or the key that was
            // absent, so the wording around it may differ. An empty fragment, as in the syntax
            // rows, is found in any text, and then the tag decides alone.
            EXPECT_NE(message.find(c.expect.substr(bar + 1)), std::string::npos) << message;
        } else {
            // The reader's own messages are compared in full, blanks included. Where the profile
            // is absent, the message ends in "is not the profile " with nothing after the blank,
            // and the row has to keep that blank.
            EXPECT_EQ(message, c.expect);
        }
    }
}

}  // namespace
