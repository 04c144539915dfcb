// tbx_rulebook_gen: turns the rulebook sources (tools/rulebook/book/*.rbk)
// into resources/rules.json.
//
// The sources are a small line format meant for people (see ../README.md);
// the output is the JSON text the program compiles in. The same sources give
// the same bytes on every run: files are read in name order, every object keeps
// the order the readers expect, and numbers are written by the JSON library.
//
// Besides writing, the generator lints what the rulebook reader would refuse
// (so an author finds the mistake with a file and line number) and a few
// things the reader cannot know: the style list, inventory totals, and the
// bank and family names the code tests literally.
//
// usage: tbx_rulebook_gen --book DIR --out FILE [--status]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/file_io.h"
#include "arrange/fill.h"
#include "model/roles.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------- errors

struct Where {
    std::string file;
    int line = 0;
    std::string str() const { return file + ":" + std::to_string(line); }
};

// Throws, so the first such error ends the run: main catches it, prints it and returns 1. lint()
// below instead records the finding and lets the remaining checks go on.
[[noreturn]] void fail(const Where& w, const std::string& msg) {
    throw std::runtime_error(w.str() + ": " + msg);
}

// main looks at this list after lintBook and writes no output while it holds even one entry.
std::vector<std::string> g_errors;  // lint findings, reported together
void lint(const std::string& msg) { g_errors.push_back(msg); }

// ---------------------------------------------------------------- text helpers

std::string trim(const std::string& s) {
    // Only blanks and tabs are stripped; the newlines inside a joined multi-line JSON value stay
    // as they are. A text of nothing but blanks gives an empty string.
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The stream splits at any white space, newlines included, so no returned word is empty. Callers
// rely on that when they look at the first character of a word without a check.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The text after the first n words.
std::string afterWords(const std::string& s, int n) {
    // Each round skips the blanks before a word and then the word itself, so i ends on the blank
    // after word n. With n = 2, "a 30 x... | x..." gives "x... | x...": the rest keeps its inner
    // blanks and bars, which words() would lose. The result is empty when there are fewer than n
    // words or nothing follows them.
    size_t i = 0;
    for (int k = 0; k < n; ++k) {
        i = s.find_first_not_of(' ', i);
        if (i == std::string::npos) return "";
        i = s.find(' ', i);
        if (i == std::string::npos) return "";
    }
    return trim(s.substr(i));
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Bracket depth of a JSON fragment, ignoring brackets inside strings.
int bracketDepth(const std::string& s) {
    // A positive result means brackets are still open, a negative one that more were closed than
    // opened. The two kinds share one counter, so "[}" counts as 0 and is left for the JSON parser
    // to refuse.
    int depth = 0;
    bool inStr = false, esc = false;
    for (char c : s) {
        if (inStr) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets behind it still count as text.
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') inStr = false;
            continue;
        }
        if (c == '"') inStr = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') --depth;
    }
    return depth;
}

bool looksNumeric(const std::string& s) {
    if (s.empty()) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    // strtod must use up the whole text, so "12a" and "10 20" are no numbers. The test of the
    // first character keeps out words strtod would accept, such as "inf" and "nan", and a leading
    // plus sign. This is only a first sorting: the JSON parser decides in the end, and it refuses
    // ".5", for example.
    return end && *end == '\0' && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '.');
}

Json parseJson(const Where& w, const std::string& text) {
    try {
        // The library's exception knows nothing of the book, so it is turned into one that names
        // the source line. For a value spread over several lines that is the line where it began.
        return Json::parse(text);
    } catch (const std::exception& e) {
        fail(w, std::string("bad JSON value: ") + e.what());
    }
}

// A whole number in 0..100000, or a refusal naming the place.
int wholeNumber(const Where& w, const std::string& s) {
    // At most six digits pass, so the largest accepted value is 999999 and std::stoi can neither
    // throw nor overflow. Signs, blanks and decimal points are refused.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
        fail(w, "expected a whole number, found '" + s + "'");
    return std::stoi(s);
}

// A number written in the sources: integers stay integers.
Json number(const Where& w, const std::string& s) {
    // Going through the JSON parser keeps "5" an integer and "5.0" a floating-point number. Later
    // checks with is_number_integer and the text of the output depend on that difference.
    if (!looksNumeric(s)) fail(w, "expected a number, found '" + s + "'");
    return parseJson(w, s);
}

// ---------------------------------------------------------------- source lines

struct Line {
    // The first physical line of a joined line; errors anywhere in the joined text are reported
    // here.
    Where where;
    // Number of leading blanks on that first line. The parser compares it with the indent of the
    // enclosing line to find where a body ends.
    int indent = 0;
    std::string text;  // trimmed, continuation and multi-line JSON joined
};

std::vector<Line> readBook(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".rbk") files.push_back(e.path());
    // A directory iterator has no fixed order. The sorted order decides the order of the styles,
    // and with it the bytes of the output, so it must not depend on the file system.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no .rbk files in " + dir.string());

    std::vector<Line> out;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> raw;
        std::string s;
        while (std::getline(in, s)) {
            // The file is read in binary mode, so the carriage return of a CRLF ending is still
            // there. Left in, it would hide a continuation backslash and end up inside values.
            if (!s.empty() && s.back() == '\r') s.pop_back();
            raw.push_back(s);
        }
        const std::string name = path.filename().string();
        for (size_t i = 0; i < raw.size(); ++i) {
            const std::string& r = raw[i];
            if (r.find('\t') != std::string::npos) fail({name, int(i + 1)}, "tab character; indent with spaces");
            std::string t = trim(r);
            // Blank lines and # lines are skipped only at this point, where a new logical line
            // starts. After a backslash or inside an open bracket such a line is joined to the
            // value like any other.
            if (t.empty() || t[0] == '#') continue;
            Line line;
            line.where = {name, int(i + 1)};
            // Tabs were refused above and t is not empty, so there is a first character that is no
            // blank and the count is exact.
            line.indent = int(r.find_first_not_of(' '));
            // "\" at the end continues the line.
            while (!t.empty() && t.back() == '\\' && i + 1 < raw.size()) {
                // The backslash goes and one blank takes its place, so "a=1 \" followed by "  b=2"
                // becomes "a=1 b=2". The loop then looks at the new end, which lets several lines
                // be chained.
                t.pop_back();
                t = trim(t) + " " + trim(raw[++i]);
            }
            // A JSON value that opens a bracket continues until it closes.
            while (bracketDepth(t) > 0 && i + 1 < raw.size()) t += "\n" + raw[++i];
            // Reached with a positive depth when the file ends inside a value, and with a negative
            // one when a bracket is closed too often. The count covers the whole line, free text
            // such as a description included, so a square or curly bracket there needs its partner
            // too.
            if (bracketDepth(t) != 0) fail(line.where, "unbalanced brackets");
            line.text = t;
            out.push_back(line);
        }
    }
    return out;
}

// Split "key rest": the key is a JSON string when the line starts with a quote.
std::pair<std::string, std::string> splitKey(const Line& l) {
    const std::string& t = l.text;
    // Quoting lets a key contain blanks, as folder names do. The scan looks for the closing quote
    // and steps over escaped characters, so the key may hold \" as well.
    if (!t.empty() && t[0] == '"') {
        size_t i = 1;
        bool esc = false;
        for (; i < t.size(); ++i) {
            if (esc) esc = false;
            else if (t[i] == '\\') esc = true;
            else if (t[i] == '"') break;
        }
        if (i >= t.size()) fail(l.where, "unterminated quoted key");
        // The slice includes both quotes and is therefore a complete JSON string; parsing it
        // resolves the escapes.
        std::string key = parseJson(l.where, t.substr(0, i + 1)).get<std::string>();
        return {key, trim(t.substr(i + 1))};
    }
    size_t sp = t.find(' ');
    // A key standing alone has an empty rest, which value() reads as true and weights() as an
    // empty object.
    if (sp == std::string::npos) return {t, ""};
    return {t.substr(0, sp), trim(t.substr(sp + 1))};
}

// A value: JSON when it looks like JSON, a weight object when every word is
// name=number, otherwise the text itself.
Json value(const Where& w, const std::string& text) {
    // This makes a bare key work as a flag: a line with nothing after the key sets it to true.
    if (text.empty()) return Json(true);
    char c = text[0];
    if (c == '{' || c == '[' || c == '"' || text == "true" || text == "false" || text == "null" ||
        looksNumeric(text))
        return parseJson(w, text);
    // The pair form needs an equals sign in each word, and not as its first character. "A=60 B=40"
    // becomes {"A": 60, "B": 40}, while "A=60 and more" stays one text.
    auto ws = words(text);
    bool allPairs = !ws.empty();
    for (const auto& x : ws)
        if (x.find('=') == std::string::npos || x.front() == '=') allPairs = false;
    if (allPairs) {
        Json obj = Json::object();
        for (const auto& x : ws) {
            // The first equals sign splits the pair, so the value may contain further ones.
            size_t eq = x.find('=');
            std::string k = x.substr(0, eq), v = x.substr(eq + 1);
            // Without this refusal the later value would silently replace the earlier one, since
            // assigning to an existing member overwrites it.
            if (obj.contains(k)) fail(w, "'" + k + "' given twice");
            // A value that is no number is kept as a string, so getting an object back does not
            // yet mean that its members are numbers.
            obj[k] = looksNumeric(v) ? number(w, v) : Json(v);
        }
        return obj;
    }
    return Json(text);
}

Json weights(const Where& w, const std::string& text) {
    // An empty text is a legitimate empty table here, where value() would have returned true.
    // Beyond that only the object shape is checked; whether the weights are numbers and lie in
    // range is left to the callers and to lintBook.
    if (text.empty()) return Json::object();
    Json v = value(w, text);
    if (!v.is_object()) fail(w, "expected name=weight pairs");
    return v;
}

// Accepts any count, none included; each caller compares the size with what its key needs.
std::vector<Json> numbers(const Where& w, const std::string& text) {
    std::vector<Json> out;
    for (const auto& x : words(text)) out.push_back(number(w, x));
    return out;
}

// ---------------------------------------------------------------- velocities and step strings

using VelTable = std::map<char, int>;

VelTable defaultVelocities() {
    VelTable t{{'X', 120}, {'x', 100}, {'o', 80}, {'g', 45}};
    // The digits give an even scale from 14 for '1' to 9 * 14 = 126 for '9', which still fits the
    // limit of 127. '0' gets no entry, so a step string using it is refused unless a vel line
    // defines it.
    for (int d = 1; d <= 9; ++d) t[char('0' + d)] = 14 * d;
    return t;
}

void readVelocities(const Where& w, const std::string& text, VelTable& t) {
    // Entries are laid over the table passed in: named symbols are replaced or added, the others
    // keep their velocity.
    for (const auto& x : words(text)) {
        size_t eq = x.find('=');
        // The equals sign must be the second character, because a step string uses one character
        // per step and a longer symbol could never match. The size test asks for at least one
        // character after it.
        if (eq != 1 || x.size() < 3) fail(w, "velocity entries look like X=120");
        char sym = x[0];
        // bar() skips '.' and '-' before it looks in the table, and bars() splits at '|', so a
        // velocity for one of these would never take effect.
        if (sym == '.' || sym == '-' || sym == '|') fail(w, "'" + std::string(1, sym) + "' is a rest or a separator");
        Json v = number(w, x.substr(2));
        // The integer test comes first because get<int>() would cut 99.5 down to 99 and let it
        // pass.
        if (!v.is_number_integer() || v.get<int>() < 1 || v.get<int>() > 127) fail(w, "velocity outside 1..127");
        t[sym] = v.get<int>();
    }
}

// "x... x..." -> [[1, 100], [5, 100]] (steps counted from 1 as the rulebook writes them).
Json bar(const Where& w, const std::string& text, int stepsPerBar, const VelTable& vel) {
    Json out = Json::array();
    int step = 0;
    for (char c : text) {
        if (c == ' ') continue;
        // Rests count as steps too, so this stands before the rest test. Blanks were skipped above
        // and serve only to group the symbols for the eye.
        ++step;
        if (c == '.' || c == '-') continue;
        auto it = vel.find(c);
        if (it == vel.end()) fail(w, std::string("no velocity for the symbol '") + c + "'");
        out.push_back(Json::array({step, it->second}));
    }
    // The length must match exactly: "x... x... x..." has 12 steps and is refused in a grid of 16,
    // where a missing group would otherwise shift or shorten the bar unnoticed.
    if (step != stepsPerBar)
        fail(w, "a bar of " + std::to_string(step) + " steps in a grid of " + std::to_string(stepsPerBar));
    return out;
}

Json bars(const Where& w, const std::string& text, int stepsPerBar, const VelTable& vel) {
    Json out = Json::array();
    std::string cur;
    // The added '|' closes the last bar, so no separate step is needed after the loop. "x...|x..."
    // gives two bars; a '|' written at the very end gives an extra bar of 0 steps, which bar()
    // refuses.
    for (char c : text + "|") {
        if (c == '|') {
            out.push_back(bar(w, cur, stepsPerBar, vel));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (out.empty() || out.size() > 2) fail(w, "a pattern has 1 or 2 bars");
    return out;
}

// ---------------------------------------------------------------- document model

const char* kCategories[] = {"CLAP", "CLOSED_HAT", "CRASH", "KICK", "OPEN_HAT", "PERC",
                             "RIDE", "SHAKER", "SNAP", "SNARE", "TOM"};
// These names are at once the keys a style may use, the top-level sections of the output and the
// order in which assemble fills them. lintBook has its own copy of the list for the chain check,
// so both must change together.
const char* kPackages[] = {"wp2", "wp3", "wp5", "wp6"};

// Taking the array by reference keeps its length in the type, so the same loop serves both
// kCategories and kPackages.
template <class Arr>
bool among(const Arr& arr, const std::string& s) {
    for (const char* x : arr)
        if (s == x) return true;
    return false;
}

// Roles and fill types are the program's own lists, so the book cannot drift
// from what generation understands.
bool knownRole(const std::string& key) {
    // Only the answer matters here; the role the lookup stores is not used.
    tbx::Role role;
    return tbx::roleFromKey(key, role);
}

bool knownFill(const std::string& key) {
    tbx::Fill kind;
    return tbx::fillFromKey(key, kind);
}

// Canonical member order of a style object; members not listed follow in
// source order.
const char* kStyleOrder[] = {"name", "group", "also_groups", "engine", "style_description", "tempo_bpm",
                             "steps_per_bar", "beat_steps", "swing", "kick", "clap_ghost_pct",
                             "role_presence_pct_per_loop", "backbeat_mode_weights_pct_if_present",
                             "percussion_slot_count_probability_pct",
                             "percussion_role_choice_weights_pct_if_slot",
                             "gain_pct_relative_to_kick_after_sample_calibration",
                             "sample_family_weights_pct_if_role_selected",
                             "midi_rhythm_family_weights_pct_if_role_present",
                             "percussion_subgroup_eligibility_by_slot", "special_events", "parts",
                             "fill_weights", "fill_weights_legacy", "fill_p2bar", "fill_intensity",
                             "ghost_density_pct", "accent_curve_pct"};

// One voice of a patterns-engine style or of a sketch. partHead starts it, partBody fills it and
// partJson turns it into output.
struct Part {
    Where where;
    std::string id;
    Json obj = Json::object();  // members other than patterns, in canonical order later
    Json patterns = Json::array();
    // A copy of the table in force when the part line was read. A vel line inside the part changes
    // this copy alone, and a later vel line of the style does not reach back to it.
    VelTable vel;
};

struct Style {
    Where where;
    std::string id;
    bool todo = false;
    std::string todoNote;
    // Name of a sketch, looked up in assemble after the whole book is read, so the sketch may
    // stand after the style or in another file.
    std::string sketch;
    VelTable vel = defaultVelocities();
    Json members = Json::object();  // everything but parts
    std::vector<Part> parts;
    std::map<std::string, Json> pkg;  // wp2 .. wp6 entries (without the profile)
    Json p27 = Json::object();        // kit_character, crash_cap, swing_override, dense_only, own_banks, trap_style

    // A style without an engine member counts as a house-engine style.
    bool patternsEngine() const { return members.value("engine", std::string()) == "patterns"; }
    // A house-engine style has 16 steps whatever its members say; a patterns style has 16 unless a
    // grid line says otherwise. The value is asked for at each part line, so the engine and grid
    // lines have to stand above the parts.
    int stepsPerBar() const { return patternsEngine() ? members.value("steps_per_bar", 16) : 16; }
    // Falls back to the id, so a package entry still gets a profile when the name is missing;
    // lintBook reports that case.
    std::string name() const { return members.value("name", id); }
};

struct Sketch {
    std::string name;
    std::vector<Part> parts;
    int stepsPerBar = 16;
};

struct Book {
    Json root;
    // Kept in reading order, which is the order in the output and the one lintBook compares with
    // style_list.txt.
    std::vector<Style> styles;
    std::map<std::string, Sketch> sketches;
};

// Navigate a dotted path, creating objects as needed.
Json& at(Json& root, const std::string& path) {
    // A new last member comes back as null, and callers use is_null() to tell a fresh target from
    // a filled one. An empty path returns the root itself. ordered_json keeps its members in a
    // vector, so the reference may dangle once a member is added beside the target or beside one
    // of its parents.
    Json* cur = &root;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '.')) {
        // Turns the null of a reserved top-level name into an object, and replaces a plain value
        // that stands in the way of the path.
        if (!cur->is_object()) *cur = Json::object();
        cur = &(*cur)[part];
    }
    return *cur;
}

// ---------------------------------------------------------------- parser

class Parser {
public:
    Parser(std::vector<Line> lines, Book& book) : lines_(std::move(lines)), book_(book) {}

    void run() {
        while (pos_ < lines_.size()) {
            const Line& l = lines_[pos_];
            // Each block handler reads on until the next line at indent 0, so this loop meets only
            // block heads. The lines of all files form one list, hence an indented line that opens
            // a file still belongs to the last block of the file before it.
            if (l.indent != 0) fail(l.where, "a block starts at the left margin");
            auto [kw, rest] = splitKey(l);
            // Step past the head before the handler runs, because the handler takes its body from
            // pos_. The reference l stays valid, as lines_ is not changed after construction.
            ++pos_;
            if (kw == "style") style(l, rest);
            else if (kw == "sketch") sketch(l, rest);
            else if (kw == "section") section(l, rest);
            else if (kw == "inventory") inventory(l, rest);
            else if (kw == "ids") ids(l, rest);
            else if (kw == "families") families(l, rest);
            else if (kw == "folders") folders(l, rest);
            else if (kw == "labels") labels(l, rest);
            else if (kw == "namemap") namemap(l, rest);
            else fail(l.where, "unknown block '" + kw + "'");
        }
    }

private:
    std::vector<Line> lines_;
    size_t pos_ = 0;
    Book& book_;

    // A body is whatever is indented deeper than its head, by any amount. A line at the same depth
    // ends it, which is how one part line ends the part before it.
    bool inBody(int indent) const { return pos_ < lines_.size() && lines_[pos_].indent > indent; }

    // -- section PATH: "key value" lines set members; "= value" sets the whole value;
    //    "+ value" appends to a list.
    void section(const Line& /*head*/, const std::string& path) {
        // The target is not reset, so several sections with the same path, even in different
        // files, add up to one object.
        Json& target = at(book_.root, path);
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            if (startsWith(l.text, "= ")) {
                // Replaces what the target held so far, unlike the key lines below, which refuse
                // to overwrite.
                target = value(l.where, trim(l.text.substr(2)));
                continue;
            }
            if (startsWith(l.text, "+ ")) {
                if (target.is_null()) target = Json::array();
                target.push_back(value(l.where, trim(l.text.substr(2))));
                continue;
            }
            auto [k, v] = splitKey(l);
            if (target.is_null()) target = Json::object();
            if (!target.is_object()) fail(l.where, "section " + path + " is not an object");
            // A null member counts as not yet given. That is what lets a section at the root fill
            // a name main has reserved with null.
            if (target.contains(k) && !target[k].is_null()) fail(l.where, "'" + k + "' given twice");
            target[k] = value(l.where, v);
        }
    }

    // -- inventory PATH: "CATEGORY Bank=count ..." per line.
    void inventory(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path);
        // Starts afresh: a second inventory block for the same path replaces the first instead of
        // adding to it.
        target = Json::object();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [cat, rest] = splitKey(l);
            if (!among(kCategories, cat)) fail(l.where, "unknown category " + cat);
            if (target.contains(cat)) fail(l.where, "category " + cat + " given twice");
            Json groups = weights(l.where, rest);
            long long sum = 0;
            for (auto& [g, n] : groups.items()) {
                if (!n.is_number_integer() || n.get<long long>() < 0) fail(l.where, "count of " + g + " is not a whole number");
                sum += n.get<long long>();
            }
            // The expected count is worked out here and not written by the author: a line "KICK
            // A=12 B=8" gives expected_count 20 beside the two groups.
            target[cat] = {{"expected_count", sum}, {"groups", groups}};
        }
    }

    // -- ids PATH: "Old -> New" or ranges "Old_1..12 -> New_16..27".
    void ids(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path);
        if (target.is_null()) target = Json::object();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto ws = words(l.text);
            if (ws.size() != 3 || ws[1] != "->") fail(l.where, "expected 'Old -> New'");
            // Returns false for a plain name and leaves the outputs untouched, so they may be read
            // only after a true result. For "Old_1..12" it yields the stem "Old_" with a = 1 and b
            // = 12.
            auto range = [&](const std::string& s, std::string& stem, int& a, int& b) {
                size_t dots = s.find("..");
                if (dots == std::string::npos) return false;
                // Searching backward from the dots finds the last underscore before the number, so
                // the stem may contain underscores itself.
                size_t us = s.rfind('_', dots);
                if (us == std::string::npos) fail(l.where, "a range looks like Name_1..12");
                stem = s.substr(0, us + 1);
                a = wholeNumber(l.where, s.substr(us + 1, dots - us - 1));
                b = wholeNumber(l.where, s.substr(dots + 2));
                if (b < a) fail(l.where, "a range runs upward");
                return true;
            };
            std::string s1, s2;
            int a1, b1, a2, b2;
            bool r1 = range(ws[0], s1, a1, b1), r2 = range(ws[2], s2, a2, b2);
            if (r1 != r2) fail(l.where, "both sides or neither are ranges");
            if (!r1) {
                if (target.contains(ws[0])) fail(l.where, ws[0] + " given twice");
                target[ws[0]] = ws[2];
                continue;
            }
            // Only the lengths must agree, not the numbers: 1..12 and 16..27 both span 11, so
            // Old_1 goes to New_16 and Old_12 to New_27.
            if (b1 - a1 != b2 - a2) fail(l.where, "ranges of different length");
            for (int i = 0; i <= b1 - a1; ++i) {
                // The number is written anew from an int, so a range starting at "01" produces
                // names ending in 1, 2, 3 without the leading zero.
                std::string k = s1 + std::to_string(a1 + i);
                if (target.contains(k)) fail(l.where, k + " given twice");
                target[k] = s2 + std::to_string(a2 + i);
            }
        }
    }

    // -- families: "name role 7:58 15:68" (steps counted from 1).
    void families(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path.empty() ? "pattern_engine.percussion_rhythm_families" : path);
        // A second block for the same path replaces the first one, as with an inventory.
        target = Json::object();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto ws = words(l.text);
            if (ws.size() < 3) fail(l.where, "expected 'name role step:velocity ...'");
            Json steps = Json::array(), vels = Json::array();
            for (size_t i = 2; i < ws.size(); ++i) {
                size_t c = ws[i].find(':');
                if (c == std::string::npos) fail(l.where, "expected step:velocity, found " + ws[i]);
                Json s = number(l.where, ws[i].substr(0, c)), v = number(l.where, ws[i].substr(c + 1));
                if (s.get<int>() < 1 || s.get<int>() > 16) fail(l.where, "family steps lie in 1..16");
                // The two lists are parallel, entry by entry: "7:58 15:68" gives steps [7, 15] and
                // velocities [58, 68]. They must grow together.
                steps.push_back(s);
                vels.push_back(v);
            }
            if (target.contains(ws[0])) fail(l.where, "family " + ws[0] + " given twice");
            target[ws[0]] = {{"steps", steps}, {"velocity_pattern", vels}, {"role", ws[1]}};
        }
    }

    // -- folders PATH: '"folder/path" Bank [prefix=Bank ...]' or 'auto Bank ...'
    //    (auto: "category/bank words" from the bank name, e.g. kick/kick house classic).
    void folders(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path);
        if (target.is_null()) target = Json::object();
        // Both the auto form and the written form go through here, so a folder named by hand and
        // derived from a bank as well is refused.
        auto put = [&](const Where& w, const std::string& folder, Json entry) {
            if (target.contains(folder)) fail(w, "folder " + folder + " given twice");
            target[folder] = std::move(entry);
        };
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [k, rest] = splitKey(l);
            // A folder that is really called auto can still be written in quotes; splitKey drops
            // them, so the raw line is looked at.
            if (k == "auto" && l.text[0] != '"') {
                for (const auto& bank : words(rest)) {
                    std::string lower;
                    for (char c : bank) lower += (c == '_') ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
                    // The first word is the category folder: "Kick_House_Classic" becomes "kick
                    // house classic" and then "kick/kick house classic". A bank name of one word
                    // is used for both levels.
                    std::string top = lower.substr(0, lower.find(' '));
                    put(l.where, top + "/" + lower, {{"bank", bank}});
                }
                continue;
            }
            auto ws = words(rest);
            Json entry = Json::object();
            // Set at once so that bank stays the first member, and so that it exists, though
            // empty, for a folder whose line gives only prefixes.
            entry["bank"] = "";
            Json prefixes = Json::object();
            for (const auto& x : ws) {
                size_t eq = x.find('=');
                if (eq == std::string::npos) entry["bank"] = x;
                else prefixes[x.substr(0, eq)] = x.substr(eq + 1);
            }
            if (!prefixes.empty()) entry["prefixes"] = prefixes;
            put(l.where, k, entry);
        }
    }

    // -- labels PATH: 'Bank "Label"' or 'auto Bank ...' (label = the bank name
    //    without its first word, underscores as blanks).
    void labels(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path);
        if (target.is_null()) target = Json::object();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [k, rest] = splitKey(l);
            if (k == "auto") {
                for (const auto& bank : words(rest)) {
                    // "Kick_House_Classic" gives "House Classic"; a name without an underscore is
                    // its own label.
                    size_t us = bank.find('_');
                    std::string label = us == std::string::npos ? bank : bank.substr(us + 1);
                    std::replace(label.begin(), label.end(), '_', ' ');
                    if (target.contains(bank)) fail(l.where, bank + " given twice");
                    target[bank] = label;
                }
                continue;
            }
            Json v = value(l.where, rest);
            // value() turns bare digits into a number and a missing label into true. Both are
            // refused here, so a label made of digits needs quotes.
            if (!v.is_string()) fail(l.where, "a label is a text");
            if (target.contains(k)) fail(l.where, k + " given twice");
            target[k] = v;
        }
    }

    // -- namemap PATH: '"Folder Name" Bank' or 'auto Bank ...' (the key is the
    //    bank name with blanks for underscores, as folders are spelt on disk).
    void namemap(const Line& /*head*/, const std::string& path) {
        Json& target = at(book_.root, path);
        if (target.is_null()) target = Json::object();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [k, rest] = splitKey(l);
            std::vector<std::pair<std::string, std::string>> add;
            if (k == "auto" && l.text[0] != '"') {
                for (const auto& bank : words(rest)) {
                    std::string key = bank;
                    std::replace(key.begin(), key.end(), '_', ' ');
                    add.emplace_back(key, bank);
                }
            } else {
                if (words(rest).size() != 1) fail(l.where, "expected '\"Key\" Value'");
                add.emplace_back(k, rest);
            }
            // Both forms collect their pairs first and share this one duplicate check, so an auto
            // entry and a written one cannot overwrite each other.
            for (auto& [key, v] : add) {
                if (target.contains(key)) fail(l.where, "'" + key + "' given twice");
                target[key] = v;
            }
        }
    }

    // -- parts (shared by styles and sketches)
    void partBody(Part& p, int indent, int stepsPerBar) {
        while (inBody(indent)) {
            const Line& l = lines_[pos_++];
            auto [k, v] = splitKey(l);
            if (k == "pat") {
                auto ws = words(v);
                if (ws.size() < 3) fail(l.where, "expected 'pat NAME WEIGHT bar [| bar]'");
                // The step text is taken uncut, because the bars and their separators matter to
                // bars() and a split into words would have to be undone.
                std::string rest = afterWords(v, 2);
                Json pat = {{"name", ws[0]}, {"w", number(l.where, ws[1])}};
                // The velocities are resolved now, with the table as it stands, so a vel line
                // affects the patterns below it and not those above.
                pat["bars"] = bars(l.where, rest, stepsPerBar, p.vel);
                p.patterns.push_back(pat);
            } else if (k == "vel") {
                readVelocities(l.where, v, p.vel);
            } else if (k == "families") {
                set(p.obj, l.where, "families", weights(l.where, v));
            } else if (k == "role" || k == "category" || k == "excludes") {
                set(p.obj, l.where, k, Json(v));
            } else if (k == "presence" || k == "gain" || k == "vary") {
                set(p.obj, l.where, k, number(l.where, v));
            } else if (k == "swing" || k == "fixed") {
                // Parsed first and then tested, so a bare "swing" or "fixed" is accepted as true,
                // while a number or a word is refused.
                Json b = value(l.where, v);
                if (!b.is_boolean()) fail(l.where, k + " is true or false");
                set(p.obj, l.where, k, b);
            } else {
                set(p.obj, l.where, k, value(l.where, v));
            }
        }
    }

    // Refuses a second value for a key in place of letting the later line win, so a copied line
    // left behind in a long style comes to light.
    static void set(Json& obj, const Where& w, const std::string& k, Json v) {
        if (obj.contains(k)) fail(w, "'" + k + "' given twice");
        obj[k] = std::move(v);
    }

    Part partHead(const Line& l, const std::string& rest, const VelTable& vel) {
        auto ws = words(rest);
        if (ws.empty() || ws.size() > 3) fail(l.where, "expected 'part ID [ROLE [CATEGORY]]'");
        Part p;
        p.where = l.where;
        p.id = ws[0];
        p.vel = vel;
        // Role and category from the head go into the same object as the body's lines. A part that
        // names its role in the head and again in a role line is therefore refused as given twice.
        if (ws.size() > 1) p.obj["role"] = ws[1];
        if (ws.size() > 2) p.obj["category"] = ws[2];
        return p;
    }

    void sketch(const Line& head, const std::string& rest) {
        auto ws = words(rest);
        if (ws.empty()) fail(head.where, "sketch needs a name");
        Sketch s;
        s.name = ws[0];
        // The optional second word is the grid, 16 when absent. Patterns are measured against it
        // here, and assemble later asks that a style using the sketch has the same one.
        if (ws.size() > 1) s.stepsPerBar = wholeNumber(head.where, ws[1]);
        VelTable vel = defaultVelocities();
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [k, v] = splitKey(l);
            if (k == "vel") {
                readVelocities(l.where, v, vel);
            } else if (k == "part") {
                Part p = partHead(l, v, vel);
                partBody(p, l.indent, s.stepsPerBar);
                s.parts.push_back(std::move(p));
            } else {
                fail(l.where, "a sketch holds only vel and part lines");
            }
        }
        if (book_.sketches.count(s.name)) fail(head.where, "sketch " + s.name + " given twice");
        book_.sketches[s.name] = std::move(s);
    }

    void style(const Line& head, const std::string& rest) {
        auto ws = words(rest);
        if (ws.size() != 1) fail(head.where, "expected 'style ID'");
        for (const auto& s : book_.styles)
            if (s.id == ws[0]) fail(head.where, "style " + ws[0] + " given twice (first at " + s.where.str() + ")");
        Style st;
        st.where = head.where;
        st.id = ws[0];
        // A key that none of the branches below knows is kept as a member of that name with the
        // value as written; fill_p2bar arrives this way. A misspelt key is thus not refused here
        // but lands in the output after the members of kStyleOrder.
        Json& m = st.members;
        while (inBody(0)) {
            const Line& l = lines_[pos_++];
            auto [k, v] = splitKey(l);
            const Where& w = l.where;
            if (k == "part") {
                Part p = partHead(l, v, st.vel);
                // The grid is asked for at this moment, so what the style has said about engine
                // and grid so far decides how long a bar must be.
                partBody(p, l.indent, st.stepsPerBar());
                for (const auto& q : st.parts)
                    if (q.id == p.id) fail(w, "part " + p.id + " given twice");
                st.parts.push_back(std::move(p));
            } else if (k == "todo") {
                st.todo = true;
                // The rest of the line is a note that main prints beside the style with --status;
                // it does not reach the JSON.
                st.todoNote = v;
            } else if (k == "sketch") {
                st.sketch = v;
            } else if (k == "vel") {
                readVelocities(w, v, st.vel);
            } else if (k == "description") {
                set(m, w, "style_description", Json(v));
            } else if (k == "name" || k == "group" || k == "engine") {
                set(m, w, k, Json(v));
            } else if (k == "also") {
                // Groups are separated by commas because a group name may contain blanks.
                Json arr = Json::array();
                std::istringstream in(v);
                std::string g;
                while (std::getline(in, g, ',')) arr.push_back(trim(g));
                set(m, w, "also_groups", arr);
            } else if (k == "tempo") {
                auto n = numbers(w, v);
                if (n.size() != 3) fail(w, "tempo MIN MAX DEFAULT");
                set(m, w, "tempo_bpm", {{"min", n[0]}, {"max", n[1]}, {"default", n[2]}});
            } else if (k == "grid") {
                auto n = numbers(w, v);
                if (n.size() != 2) fail(w, "grid STEPS_PER_BAR BEAT_STEPS");
                // The patterns of the parts above were already measured against the old grid, so a
                // change now would leave them with the wrong length.
                if (!st.parts.empty()) fail(w, "grid comes before the parts");
                set(m, w, "steps_per_bar", n[0]);
                set(m, w, "beat_steps", n[1]);
            } else if (k == "swing") {
                auto n = numbers(w, v);
                if (n.size() != 3) fail(w, "swing CHANCE_PCT RATIO_LO RATIO_HI");
                set(m, w, "swing", {{"activation_pct_per_loop", n[0]}, {"ratio_pct", Json::array({n[1], n[2]})}});
            } else if (k == "kick_fill") {
                set(m, w, "kick", {{"last_bar_extra_kick_fill_pct_per_loop", number(w, v)}});
            } else if (k == "presence") {
                set(m, w, "role_presence_pct_per_loop", weights(w, v));
            } else if (k == "backbeat") {
                set(m, w, "backbeat_mode_weights_pct_if_present", weights(w, v));
            } else if (k == "perc_slots") {
                set(m, w, "percussion_slot_count_probability_pct", weights(w, v));
            } else if (k == "perc_roles") {
                set(m, w, "percussion_role_choice_weights_pct_if_slot", weights(w, v));
            } else if (k == "gains") {
                set(m, w, "gain_pct_relative_to_kick_after_sample_calibration", weights(w, v));
            } else if (k == "sounds" || k == "rhythms") {
                // The rest of the line has a key of its own. Wrapping it in a Line lets splitKey
                // cut it again: from "sounds KICK A=60 B=40" the category KICK and its weights
                // remain. The place is passed on for error messages.
                auto [sub, rest2] = splitKey(Line{w, 0, v});
                Json& table = m[k == "sounds" ? "sample_family_weights_pct_if_role_selected"
                                              : "midi_rhythm_family_weights_pct_if_role_present"];
                // The first line of this kind creates the table and later ones add a category or
                // role each; set() refuses the same one twice.
                if (table.is_null()) table = Json::object();
                set(table, w, sub, weights(w, rest2));
            } else if (k == "eligible") {
                auto names = words(v);
                if (names.empty()) fail(w, "eligible SLOT BANK ...");
                Json& table = m["percussion_subgroup_eligibility_by_slot"];
                if (table.is_null()) table = Json::object();
                // The first word is the slot and the rest are banks. A slot with no bank after it
                // is allowed and gives an empty list.
                Json list = Json::array();
                for (size_t i = 1; i < names.size(); ++i) list.push_back(names[i]);
                set(table, w, names[0], list);
            } else if (k == "special") {
                auto n = numbers(w, v);
                if (n.size() != 5) fail(w, "special takes five numbers");
                set(m, w, "special_events",
                    {{"backbeat_fill_any_pct_per_loop", n[0]},
                     {"clap_trap_short_weight_if_backbeat_fill", n[1]},
                     {"snare_short_trap_weight_if_backbeat_fill", n[2]},
                     {"regular_backbeat_fill_weight_if_backbeat_fill", n[3]},
                     {"perc_high_tamb_reverb_overlay_pct_if_clap_present", n[4]}});
            } else if (k == "fills") {
                set(m, w, "fill_weights", weights(w, v));
            } else if (k == "fills_legacy") {
                set(m, w, "fill_weights_legacy", weights(w, v));
            } else if (k == "fill_intensity") {
                set(m, w, "fill_intensity", weights(w, v));
            } else if (k == "ghosts") {
                set(m, w, "ghost_density_pct", number(w, v));
            } else if (k == "accents") {
                auto ws2 = words(v);
                int times = 1;
                if (!ws2.empty() && ws2.back()[0] == '*') {
                    // A last word like "*4" repeats the values before it: "100 80 90 80 *4" gives
                    // 16 entries. The result has to have one value per step, which lintBook
                    // checks.
                    times = wholeNumber(w, ws2.back().substr(1));
                    ws2.pop_back();
                }
                Json arr = Json::array();
                for (int t = 0; t < times; ++t)
                    for (const auto& x : ws2) arr.push_back(number(w, x));
                set(m, w, "accent_curve_pct", arr);
            } else if (among(kPackages, k)) {
                Json v2 = value(w, v);
                if (!v2.is_object()) fail(w, k + " takes an object");
                Json& e = st.pkg[k];
                if (e.is_null()) e = Json::object();
                // Merged member by member, so a package may be spread over several lines and mixed
                // with the dotted form below, as long as no member comes twice.
                for (auto& [kk, vv] : v2.items()) set(e, w, kk, vv);
            } else if (k.find('.') != std::string::npos) {
                // Split at the first dot only; further dots stay in the key as plain characters
                // and do not nest.
                std::string pkg = k.substr(0, k.find('.')), key = k.substr(k.find('.') + 1);
                if (among(kPackages, pkg)) {
                    Json& e = st.pkg[pkg];
                    if (e.is_null()) e = Json::object();
                    set(e, w, key, value(w, v));
                } else if (pkg == "p27") {
                    // Each name here needs its own branch in assemble, which copies the entry into
                    // p27. A name added to this set alone would be accepted and then dropped there
                    // without a message.
                    static const std::set<std::string> kP27 = {"kit_character", "crash_cap", "swing_override",
                                                               "dense_only", "own_banks", "trap_style"};
                    if (!kP27.count(key)) fail(w, "unknown p27 entry " + key);
                    set(st.p27, w, key, value(w, v));
                } else {
                    fail(w, "unknown package " + pkg);
                }
            } else {
                set(m, w, k, value(w, v));
            }
        }
        book_.styles.push_back(std::move(st));
    }
};

// ---------------------------------------------------------------- assembly

// Pattern objects inside package data may carry "hits" (step strings) in place of "bars".
void convertHits(Json& j, const Style& st, const Where& w) {
    if (j.is_object()) {
        if (j.contains("hits") && j["hits"].is_string()) {
            // A copy, so a vel string beside the hits applies to this one object and leaves the
            // style's table as it is. The starting point is the style's table after its last vel
            // line.
            VelTable vel = st.vel;
            if (j.contains("vel")) {
                readVelocities(w, j["vel"].get<std::string>(), vel);
                // The velocities have served their purpose once the hits are resolved, so the
                // member is kept out of the output.
                j.erase("vel");
            }
            // Rebuilding the object lets "bars" take the exact place of "hits"; erasing one and
            // adding the other would move it to the end.
            Json out = Json::object();
            for (auto& [k, v] : j.items()) {
                if (k == "hits") out["bars"] = bars(w, v.get<std::string>(), st.stepsPerBar(), vel);
                else out[k] = v;
            }
            j = out;
            return;
        }
        for (auto& [k, v] : j.items()) convertHits(v, st, w);
    } else if (j.is_array()) {
        for (auto& v : j) convertHits(v, st, w);
    }
}

Json partJson(const Part& p) {
    static const char* order[] = {"id", "role", "presence", "category", "families", "patterns",
                                  "gain", "swing", "fixed", "vary", "excludes"};
    // Works on a copy and in two passes: first the listed members in their fixed order, then
    // whatever is left in source order, so an unlisted member is kept and not lost. styleJson
    // orders a style in the same way.
    Json src = p.obj;
    src["id"] = p.id;
    src["patterns"] = p.patterns;
    Json out = Json::object();
    for (const char* k : order)
        if (src.contains(k)) out[k] = src[k];
    for (auto& [k, v] : src.items())
        if (!out.contains(k)) out[k] = v;
    return out;
}

Json styleJson(const Style& st) {
    Json src = st.members;
    // A house-engine style without parts gets no parts member at all, while a patterns style
    // without any gets an empty list.
    if (!st.parts.empty() || st.patternsEngine()) {
        Json parts = Json::array();
        for (const auto& p : st.parts) parts.push_back(partJson(p));
        src["parts"] = parts;
    }
    Json out = Json::object();
    for (const char* k : kStyleOrder)
        if (src.contains(k)) out[k] = src[k];
    for (auto& [k, v] : src.items())
        if (!out.contains(k)) out[k] = v;
    return out;
}

void assemble(Book& book) {
    Json& root = book.root;
    // Sketches fill the parts of placeholder styles.
    for (auto& st : book.styles) {
        // This loop must run before styleJson below, which reads st.parts.
        if (st.sketch.empty()) continue;
        auto it = book.sketches.find(st.sketch);
        if (it == book.sketches.end()) fail(st.where, "unknown sketch " + st.sketch);
        if (!st.parts.empty()) fail(st.where, "a style with its own parts takes no sketch");
        // The sketch's bars were checked against the sketch's grid alone, so a 12-step sketch in a
        // 16-step style would otherwise pass unnoticed.
        if (it->second.stepsPerBar != st.stepsPerBar())
            fail(st.where, "sketch " + st.sketch + " is written for another grid");
        // A copy, so several styles may share a sketch. Each part keeps its place in the sketch,
        // and that is where lint messages about it point.
        st.parts = it->second.parts;
    }
    Json styles = Json::object();
    for (const auto& st : book.styles) styles[st.id] = styleJson(st);
    root["styles"] = styles;

    // Package entries in style order, each led by the profile (the display name).
    for (const char* pkg : kPackages) {
        bool any = false;
        for (const auto& st : book.styles) any = any || st.pkg.count(pkg);
        // When no style has data for a package, its section is left as the book wrote it and gets
        // no styles member.
        if (!any) continue;
        Json& p = root[pkg];
        // The names were reserved as null in main, so null here means that no section was written
        // for the package.
        if (p.is_null()) fail({"(book)", 0}, std::string("styles carry ") + pkg + " data but no section " + pkg + " exists");
        Json& out = p["styles"];
        if (out.is_null()) out = Json::object();
        for (const auto& st : book.styles) {
            auto it = st.pkg.find(pkg);
            if (it == st.pkg.end()) continue;
            Json e = Json::object();
            // Set first so that it leads the entry. If the package data has a profile of its own,
            // the loop below replaces the value but not its position.
            e["profile"] = st.name();
            for (auto& [k, v] : it->second.items()) e[k] = v;
            // The package lines kept no place of their own, so a bad step string in them is
            // reported at the head of the style.
            convertHits(e, st, st.where);
            out[st.id] = e;
        }
    }
    // p27 per-style tables.
    Json& p27 = root["p27"];
    for (const auto& st : book.styles) {
        // Turns the data around: what a style says about itself becomes a table keyed by style id.
        // "p27.crash_cap 0.2" in a style s ends up as p27.crash_cap.styles.s = 0.2.
        for (auto& [k, v] : st.p27.items()) {
            if (p27.is_null()) fail(st.where, "p27 entries need a section p27");
            if (k == "kit_character") at(p27, "kit_character")[st.id] = v;
            else if (k == "crash_cap") at(p27, "crash_cap.styles")[st.id] = v;
            else if (k == "swing_override") at(p27, "swing_override")[st.id] = v;
            else if (k == "dense_only") at(p27, "snare_roll.dense_only")[st.id] = v;
            else if (k == "own_banks") at(p27, "snare_roll.own_banks")[st.id] = v;
            else if (k == "trap_style") {
                // This one is a list of ids and not a table; the entry's presence puts the style
                // on it, and its value is not read.
                Json& list = at(p27, "snare_roll.trap_styles");
                if (list.is_null()) list = Json::array();
                list.push_back(st.id);
            }
        }
    }
    // Members that were reserved in the header but never filled are dropped.
    Json out = Json::object();
    // Copying is what removes the empty names while the reserved order of the others stays. Nulls
    // deeper down are kept.
    for (auto& [k, v] : root.items())
        if (!v.is_null()) out[k] = v;
    root = out;
}

// ---------------------------------------------------------------- lint

struct Inventory {
    std::map<std::string, std::string> category;  // group -> category (first in key order)
    long long total = 0;
    bool has(const std::string& g) const { return category.count(g) != 0; }
};

Inventory readInventory(const Json& inv) {
    Inventory out;
    // The JSON object has source order; the map puts the categories in name order, so the category
    // recorded for a bank listed twice does not depend on how the book is arranged.
    std::map<std::string, Json> sorted;
    if (inv.is_object())
        for (auto& [c, e] : inv.items()) sorted[c] = e;
    for (auto& [c, e] : sorted)
        if (e.contains("groups"))
            for (auto& [g, n] : e["groups"].items()) {
                // emplace leaves an existing entry alone, so the first category wins, while the
                // count below is added for each listing.
                out.category.emplace(g, c);
                out.total += n.get<long long>();
            }
    return out;
}

std::string bankIn3(const Json& bankMap, const std::string& b, std::vector<std::string>& out) {
    // Fills out with the library-3 names for one library-2 bank. A bank that is not in the map
    // keeps its own name; one that is mapped gives each of its targets, which may be several. The
    // callers here use the list and not the returned string.
    out.clear();
    if (bankMap.is_object() && bankMap.contains(b)) {
        for (auto& [t, w] : bankMap[b].items()) out.push_back(t);
        return "";
    }
    out.push_back(b);
    return b;
}

// Both limits are allowed values. The message prints them as whole numbers, so pass whole limits.
void checkWeights(const std::string& where, const Json& obj, double lo, double hi) {
    for (auto& [k, v] : obj.items())
        if (!v.is_number() || v.get<double>() < lo || v.get<double>() > hi)
            lint(where + ": weight of " + k + " outside " + std::to_string(int(lo)) + ".." + std::to_string(int(hi)));
}

void lintBook(const Book& book, const fs::path& bookDir) {
    // Runs on the assembled root, where unfilled names are already gone, so value() falls back to
    // its default for a section the book does not have.
    const Json& root = book.root;
    Inventory inv2 = readInventory(root.value("inventory", Json::object()));
    Json lib3 = root.value("library3", Json::object());
    Inventory inv3 = readInventory(lib3.value("inventory", Json::object()));
    Json bankMap = lib3.value("bank_map_2_to_3", Json::object());

    if (inv2.total != root.value("inventory_expected_total", 0LL))
        lint("inventory holds " + std::to_string(inv2.total) + " sounds, inventory_expected_total says " +
             std::to_string(root.value("inventory_expected_total", 0LL)));
    // A book without a library3 section skips the library-3 total; the same test guards the bank
    // translation check further down.
    if (!lib3.empty() && inv3.total != lib3.value("expected_total", 0LL))
        lint("library3 inventory holds " + std::to_string(inv3.total) + " sounds, expected_total says " +
             std::to_string(lib3.value("expected_total", 0LL)));
    for (auto& [from, to] : bankMap.items()) {
        if (!inv2.has(from)) lint("bank_map_2_to_3: " + from + " is no library-2 bank");
        for (auto& [t, w] : to.items())
            if (!inv3.has(t)) lint("bank_map_2_to_3: " + t + " is no library-3 bank");
    }

    // The style list: ids, groups, engines and grids in menu order.
    std::ifstream listIn(bookDir.parent_path() / "style_list.txt");
    std::vector<std::vector<std::string>> list;
    std::string s;
    while (std::getline(listIn, s)) {
        s = trim(s);
        if (s.empty() || s[0] == '#') continue;
        std::vector<std::string> cols;
        std::istringstream in(s);
        std::string c;
        while (std::getline(in, c, '|')) cols.push_back(trim(c));
        list.push_back(cols);
    }
    // A list that is absent or has no rows turns this comparison off, as a stream that did not
    // open simply yields no lines.
    if (!list.empty()) {
        // Runs to the longer of the two, so that styles beyond the end of the list are reported as
        // well as rows without a style.
        for (size_t i = 0; i < std::max(list.size(), book.styles.size()); ++i) {
            if (i >= list.size()) { lint(book.styles[i].where.str() + ": style " + book.styles[i].id + " is not in style_list.txt"); continue; }
            if (i >= book.styles.size() || book.styles[i].id != list[i][0]) {
                lint("style " + list[i][0] + " is missing or out of order (style_list.txt row " + std::to_string(i + 1) + ")");
                // After one missing style each later row would be shifted and reported too, so the
                // first mismatch ends the comparison.
                break;
            }
            const Style& st = book.styles[i];
            // A row with fewer than four columns checks the id and its position and nothing more.
            if (list[i].size() >= 4) {
                if (st.members.value("group", std::string("House")) != list[i][1])
                    lint(st.where.str() + ": " + st.id + " belongs to the group " + list[i][1]);
                std::string eng = st.patternsEngine() ? "patterns" : "house";
                if (eng != list[i][2]) lint(st.where.str() + ": " + st.id + " uses the engine " + list[i][2]);
                // Steps per bar and steps per beat, written as in the list, for example "12/3". A
                // house-engine style is "16/4" in any case.
                std::string grid = std::to_string(st.stepsPerBar()) + "/" +
                                   std::to_string(st.patternsEngine() ? st.members.value("beat_steps", 4) : 4);
                if (grid != list[i][3]) lint(st.where.str() + ": " + st.id + " has the grid " + list[i][3]);
            }
        }
    }

    std::set<std::string> perc;
    Json families = root.value("pattern_engine", Json::object()).value("percussion_rhythm_families", Json::object());
    for (auto& [k, v] : families.items()) perc.insert(k);

    for (const auto& st : book.styles) {
        const std::string W = st.where.str() + ": " + st.id;
        const Json& m = st.members;
        if (!m.contains("name")) lint(W + ": no name");
        if (!m.contains("tempo_bpm")) lint(W + ": no tempo");
        else {
            double lo = m["tempo_bpm"]["min"], hi = m["tempo_bpm"]["max"], d = m["tempo_bpm"]["default"];
            // Written as a negated chain so that one message covers each way to break it: "120 130
            // 125" passes, "120 130 135" does not, because the default lies above the maximum.
            if (!(lo <= d && d <= hi && lo >= 20 && hi <= 400)) lint(W + ": tempo needs 20 <= min <= default <= max <= 400");
        }
        if (!st.patternsEngine()) {
            for (const char* k : {"kick", "swing", "special_events"})
                if (!m.contains(k)) lint(W + ": a house-engine style needs " + k);
            for (const char* k : {"role_presence_pct_per_loop", "backbeat_mode_weights_pct_if_present",
                                  "percussion_slot_count_probability_pct", "percussion_role_choice_weights_pct_if_slot",
                                  "gain_pct_relative_to_kick_after_sample_calibration",
                                  "sample_family_weights_pct_if_role_selected"})
                if (!m.contains(k)) lint(W + ": a house-engine style needs " + k);
            if (m.contains("sample_family_weights_pct_if_role_selected"))
                for (auto& [cat, ws] : m["sample_family_weights_pct_if_role_selected"].items())
                    for (auto& [b, w] : ws.items()) {
                        // The existence test must come first, because at() in the second one
                        // throws for a bank the inventory does not have.
                        if (!inv2.has(b)) lint(W + ": sounds " + cat + " names " + b + ", no bank of the inventory");
                        else if (inv2.category.at(b) != cat) lint(W + ": " + b + " is no " + cat + " bank");
                    }
            if (m.contains("percussion_subgroup_eligibility_by_slot"))
                for (auto& [slot, ws] : m["percussion_subgroup_eligibility_by_slot"].items())
                    for (auto& b : ws)
                        if (!inv2.has(b.get<std::string>()) && b != "Perc_High_Tamb_Reverb")
                            lint(W + ": eligible " + slot + " names " + b.get<std::string>() + ", no bank of the inventory");
            // A slot can only take banks its category's weights name; a bank
            // listed on one side only is a silent no-op.
            if (m.contains("percussion_subgroup_eligibility_by_slot") && m.contains("sample_family_weights_pct_if_role_selected")) {
                const Json& sounds = m["sample_family_weights_pct_if_role_selected"];
                for (auto& [slot, ws] : m["percussion_subgroup_eligibility_by_slot"].items()) {
                    if (slot == "reserved_special_only") continue;
                    // The slot tom draws on the TOM weights and the other slots on PERC.
                    const char* cat = slot == "tom" ? "TOM" : "PERC";
                    for (auto& b : ws) {
                        std::string bank = b.get<std::string>();
                        // The order matters: operator[] on a const object requires the key to
                        // exist, so each contains() has to stand before the access it guards.
                        if (!sounds.contains(cat) || !sounds[cat].contains(bank) || sounds[cat][bank].get<double>() <= 0)
                            lint(W + ": eligible " + slot + " names " + bank + ", which sounds " + cat + " gives no weight");
                    }
                }
            }
            // The roles that take rhythm families, and the names each of them accepts. A rhythm
            // missing here is reported even if the book spells it correctly, so a new one must be
            // added to this table.
            static const std::map<std::string, std::set<std::string>> kRhythms = {
                {"closed_hat", {"sixteenth_shuffled", "offbeat_eighths", "gallop", "offbeat_pickup", "tresillo_332", "sparse_ghost", "eighth_all"}},
                {"open_hat", {"offbeat4", "offbeat2", "offbeat_pickup", "late_offbeat", "offbeat_variation"}},
                {"shaker", {"straight_eighth", "dynamic_sixteenth", "accent_offbeat", "sparse_textural", "shuffled_sixteenth"}}};
            if (m.contains("midi_rhythm_family_weights_pct_if_role_present"))
                for (auto& [role, ws] : m["midi_rhythm_family_weights_pct_if_role_present"].items()) {
                    auto it = kRhythms.find(role);
                    if (it == kRhythms.end()) { lint(W + ": rhythms for " + role + ", which takes none"); continue; }
                    for (auto& [name, w] : ws.items())
                        if (!it->second.count(name)) lint(W + ": " + role + " has no rhythm " + name);
                }
        } else {
            if (st.parts.empty()) lint(W + ": a patterns-engine style without parts");
            std::set<std::string> ids;  // parts listed before the current one
            for (const auto& p : st.parts) {
                const std::string P = p.where.str() + ": " + st.id + "/" + p.id;
                std::string role = p.obj.value("role", std::string());
                std::string cat = p.obj.value("category", std::string());
                if (!knownRole(role)) lint(P + ": unknown role '" + role + "'");
                if (!among(kCategories, cat)) lint(P + ": unknown category '" + cat + "'");
                if (p.patterns.empty()) lint(P + ": no patterns");
                // The generator decides parts in order, so only an earlier part can exclude this one.
                if (p.obj.contains("excludes") && !ids.count(p.obj["excludes"].get<std::string>()))
                    lint(P + ": excludes names no earlier part of the style");
                // Inserted after the check above, so a part cannot exclude itself either.
                ids.insert(p.id);
                Json fam = p.obj.value("families", Json::object());
                if (fam.empty()) lint(P + ": no families");
                for (auto& [b, w] : fam.items()) {
                    if (!inv2.has(b)) lint(P + ": " + b + " is no bank of the inventory");
                    else if (inv2.category.at(b) != cat) lint(P + ": " + b + " is no " + cat + " bank");
                }
            }
        }
        // Banks must survive the translation to library 3.
        auto check3 = [&](const Json& ws, const std::string& what) {
            // One list reused for each bank; bankIn3 clears it. A bank that the map leaves out is
            // tested under its own name, so it must exist in both libraries.
            std::vector<std::string> targets;
            for (auto& [b, w] : ws.items()) {
                bankIn3(bankMap, b, targets);
                for (const auto& t : targets)
                    if (!lib3.empty() && !inv3.has(t)) lint(W + ": " + what + " " + b + " has no library-3 bank (" + t + ")");
            }
        };
        if (m.contains("sample_family_weights_pct_if_role_selected"))
            for (auto& [cat, ws] : m["sample_family_weights_pct_if_role_selected"].items()) check3(ws, "sounds");
        for (const auto& p : st.parts) check3(p.obj.value("families", Json::object()), "part " + p.id);

        // Fills and accents, as the reader checks them.
        if (m.contains("fill_weights")) {
            // Unknown names and weights out of range are reported separately. For the legacy
            // weights below, only the names are checked.
            for (auto& [k, v] : m["fill_weights"].items()) if (!knownFill(k)) lint(W + ": unknown fill type " + k);
            checkWeights(W + ": fills", m["fill_weights"], 0, 1000);
        }
        if (m.contains("fill_weights_legacy"))
            for (auto& [k, v] : m["fill_weights_legacy"].items()) if (!knownFill(k)) lint(W + ": unknown fill type " + k);
        if (m.contains("fill_p2bar") && (m["fill_p2bar"].get<double>() < 0 || m["fill_p2bar"].get<double>() > 1))
            lint(W + ": fill_p2bar outside 0..1");
        if (m.contains("fill_intensity")) {
            for (auto& [k, v] : m["fill_intensity"].items())
                if (k != "subtle" && k != "medium" && k != "strong") lint(W + ": unknown fill intensity " + k);
            checkWeights(W + ": fill_intensity", m["fill_intensity"], 0, 100);
        }
        if (m.contains("ghost_density_pct") && (m["ghost_density_pct"].get<double>() < 0 || m["ghost_density_pct"].get<double>() > 60))
            lint(W + ": ghost_density_pct outside 0..60");
        if (m.contains("accent_curve_pct")) {
            const Json& a = m["accent_curve_pct"];
            if (int(a.size()) != st.stepsPerBar()) lint(W + ": accent_curve_pct needs one value per step");
            for (auto& v : a) if (v.get<double>() < 40 || v.get<double>() > 130) lint(W + ": accent value outside 40..130");
        }
        // The package chain: each package needs the one before it.
        const char* chain[] = {"wp2", "wp3", "wp5", "wp6"};
        // Looks at neighbours only: a style with wp2 and wp5 but no wp3 gets one message, for wp5.
        // Starting at 1 leaves wp2 free, as it needs nothing before it.
        for (int i = 1; i < 4; ++i)
            if (st.pkg.count(chain[i]) && !st.pkg.count(chain[i - 1]))
                lint(W + ": " + chain[i] + " data without " + chain[i - 1] + " data");
        bool filled = st.pkg.count("wp6") && st.pkg.count("wp5") && st.pkg.count("wp3") && st.pkg.count("wp2");
        if ((st.p27.contains("crash_cap") || st.p27.contains("swing_override")) && !filled)
            lint(W + ": p27 crash caps and swing overrides need the style's wp2..wp6 data");
        if (st.pkg.count("wp5") && st.pkg.at("wp5").value("fr_hats", 0.0) > 0 && !st.p27.contains("kit_character"))
            lint(W + ": forward/reverse hats need p27.kit_character");
        if (st.p27.contains("crash_cap") && st.pkg.count("wp3")) {
            // A missing crash or p4 counts as 0, so a style with wp3 data but no p4 chance may not
            // have a cap above 0.
            double p4 = st.pkg.at("wp3").value("crash", Json::object()).value("p4", 0.0);
            if (st.p27["crash_cap"].get<double>() > p4) lint(W + ": crash cap above the wp3 p4 chance");
        }
        // A bank the style forbids itself in wp2 must not be one its parts or
        // sound tables depend on (library-3 names after translation).
        if (st.pkg.count("wp2") && st.pkg.at("wp2").contains("forbidden")) {
            std::set<std::string> forbidden;
            for (auto& b : st.pkg.at("wp2")["forbidden"]) if (b.is_string()) forbidden.insert(b.get<std::string>());
            // Translates before comparing, since the forbidden list holds library-3 names while
            // sounds and families hold library-2 names. One forbidden target is enough to report
            // the bank, even if its other targets are allowed.
            auto clash = [&](const Json& ws, const std::string& what) {
                std::vector<std::string> targets;
                for (auto& [b, w] : ws.items()) {
                    bankIn3(bankMap, b, targets);
                    for (const auto& t : targets)
                        if (forbidden.count(t)) lint(W + ": " + what + " uses " + b + ", which its wp2 data forbids");
                }
            };
            if (m.contains("sample_family_weights_pct_if_role_selected"))
                for (auto& [cat, ws] : m["sample_family_weights_pct_if_role_selected"].items()) clash(ws, "sounds " + cat);
            for (const auto& p : st.parts) clash(p.obj.value("families", Json::object()), "part " + p.id);
        }
        // Banks reserved for one style (wp2 kick_exclusive) stay out of the others.
        if (root.contains("wp2") && root["wp2"].contains("global") && root["wp2"]["global"].contains("kick_exclusive")) {
            // Maps a library-3 bank to the id of the one style that may use it. Banks are
            // translated first here too, so a reserved bank is also found when it is reached
            // through the map.
            const Json& excl = root["wp2"]["global"]["kick_exclusive"];
            auto reserved = [&](const Json& ws, const std::string& what) {
                std::vector<std::string> targets;
                for (auto& [b, w] : ws.items()) {
                    bankIn3(bankMap, b, targets);
                    for (const auto& t : targets)
                        if (excl.contains(t) && excl[t] != st.id)
                            lint(W + ": " + what + " uses " + b + ", which belongs to " + excl[t].get<std::string>() + " alone");
                }
            };
            if (m.contains("sample_family_weights_pct_if_role_selected"))
                for (auto& [cat, ws] : m["sample_family_weights_pct_if_role_selected"].items()) reserved(ws, "sounds " + cat);
            for (const auto& p : st.parts) reserved(p.obj.value("families", Json::object()), "part " + p.id);
        }
        if (st.todo && !st.pkg.empty()) lint(W + ": a TODO style carries package data");
    }

    // Names the code tests literally.
    std::ifstream litIn(bookDir.parent_path() / "literal_names.txt");
    while (std::getline(litIn, s)) {
        s = trim(s);
        if (s.empty() || s[0] == '#') continue;
        auto ws = words(s);
        // A row needs a kind and a name; shorter rows are passed over, and further words are not
        // read. "bank" asks for the name in both libraries, "bank2" and "bank3" for one.
        if (ws.size() < 2) continue;
        const std::string& kind = ws[0];
        const std::string& name = ws[1];
        if (kind == "bank2" && !inv2.has(name)) lint("literal_names.txt: " + name + " is no library-2 bank");
        else if (kind == "bank3" && !inv3.has(name)) lint("literal_names.txt: " + name + " is no library-3 bank");
        else if (kind == "bank" && (!inv2.has(name) || !inv3.has(name)))
            lint("literal_names.txt: " + name + " is not a bank of both libraries");
        else if (kind == "family" && !perc.count(name)) lint("literal_names.txt: no percussion family " + name);
        else if (kind == "style" && !root.value("styles", Json::object()).contains(name)) lint("literal_names.txt: no style " + name);
    }
}

// ---------------------------------------------------------------- writer

// Two-space indented JSON with short arrays of numbers (and of such arrays) on
// one line, so patterns and weight lists stay readable in review.
bool flatArray(const Json& j, int depth = 0) {
    // Three levels of nesting count as flat, which is exactly what a pattern needs: the list of
    // bars, each bar, and each [step, velocity] pair. [[[1, 100], [5, 100]]] therefore goes on one
    // line.
    if (!j.is_array() || depth > 2) return false;
    for (const auto& e : j)
        if (!e.is_primitive() && !flatArray(e, depth + 1)) return false;
    return true;
}

std::string inline_(const Json& j) {
    if (j.is_array()) {
        std::string s = "[";
        // The separator goes before each element but the first, so no trailing comma has to be
        // removed.
        for (size_t i = 0; i < j.size(); ++i) s += (i ? ", " : "") + inline_(j[i]);
        return s + "]";
    }
    if (j.is_object()) {
        std::string s = "{";
        size_t i = 0;
        // Dumping the key as JSON adds the quotes and escapes it the same way as a value.
        for (auto& [k, v] : j.items()) s += (i++ ? ", " : "") + Json(k).dump() + ": " + inline_(v);
        return s + "}";
    }
    return j.dump();
}

// Small objects of plain values (weights, ranges) stay on one line.
bool flatObject(const Json& j) {
    if (!j.is_object() || j.empty()) return false;
    for (auto& [k, v] : j.items())
        if (!v.is_primitive() && !flatArray(v)) return false;
    // The limit applies to the object's own text, without its indent or key. An object that
    // contains another object is not flat and is spread out however short it is; flat arrays have
    // no limit on their width.
    return inline_(j).size() <= 110;
}

void write(std::ostream& out, const Json& j, int indent) {
    // The caller has already written the indent or the key, so the opening bracket goes out
    // without padding. The padding is for the members, two blanks deeper, and for the closing
    // bracket.
    const std::string pad(indent, ' ');
    if (j.is_object()) {
        if (j.empty() || flatObject(j)) { out << inline_(j); return; }
        out << "{\n";
        size_t i = 0;
        for (auto& [k, v] : j.items()) {
            out << pad << "  " << Json(k).dump() << ": ";
            write(out, v, indent + 2);
            // Counts before comparing, so the last member gets a newline without a comma.
            out << (++i < j.size() ? ",\n" : "\n");
        }
        out << pad << "}";
    } else if (j.is_array()) {
        if (j.empty() || flatArray(j)) { out << inline_(j); return; }
        out << "[\n";
        for (size_t i = 0; i < j.size(); ++i) {
            out << pad << "  ";
            write(out, j[i], indent + 2);
            out << (i + 1 < j.size() ? ",\n" : "\n");
        }
        out << pad << "]";
    } else {
        out << j.dump();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string bookDir, outPath;
    bool status = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option at the very end without its value fails this test and falls through to the
        // usage message. The exit code is 2 for a wrong call and 1 for a problem with the book or
        // the output file.
        if (a == "--book" && i + 1 < argc) bookDir = argv[++i];
        else if (a == "--out" && i + 1 < argc) outPath = argv[++i];
        else if (a == "--status") status = true;
        else {
            std::cerr << "usage: tbx_rulebook_gen --book DIR --out FILE [--status]\n";
            return 2;
        }
    }
    if (bookDir.empty() || outPath.empty()) {
        std::cerr << "usage: tbx_rulebook_gen --book DIR --out FILE [--status]\n";
        return 2;
    }
    Book book;
    try {
        book.root = Json::object();
        // The document order of the top-level members.
        for (const char* k : {"schema_version", "title", "version_date", "scope", "inventory_expected_total",
                              "library_version", "inventory", "scan_rules", "legacy_ids", "pattern_engine",
                              "styles", "library3", "wp2", "wp3", "wp5", "wp6", "p27"})
            book.root[k] = nullptr;
        // The order is fixed: the parser fills the book, assemble needs all styles and sketches
        // read, and lintBook checks the assembled root.
        Parser(readBook(bookDir), book).run();
        assemble(book);
        lintBook(book, fs::path(bookDir));
    } catch (const std::exception& e) {
        std::cerr << "tbx_rulebook_gen: " << e.what() << "\n";
        return 1;
    }
    if (!g_errors.empty()) {
        for (const auto& e : g_errors) std::cerr << "tbx_rulebook_gen: " << e << "\n";
        std::cerr << "tbx_rulebook_gen: " << g_errors.size() << " problem(s); nothing written\n";
        return 1;
    }
    // The whole text is built in memory first, so the output file is touched only once the
    // document is complete.
    std::ostringstream text;
    write(text, book.root, 0);
    text << "\n";
    // An empty string means success; otherwise it holds the reason.
    if (const std::string why = tbx::writeFileAtomic(outPath, text.str()); !why.empty()) {
        std::cerr << "tbx_rulebook_gen: cannot write " << outPath << ": " << why << "\n";
        return 1;
    }
    if (status) {
        int done = 0, todo = 0;
        // The conditional picks one of the two counters itself, and the increment applies to it.
        for (const auto& st : book.styles) (st.todo ? todo : done)++;
        std::cout << "styles: " << book.styles.size() << " (" << done << " complete, " << todo << " TODO)\n";
        for (const auto& st : book.styles)
            std::cout << (st.todo ? "  TODO " : "  done ") << st.id << (st.todoNote.empty() ? "" : "  - " + st.todoNote)
                      << "\n";
    }
    return 0;
}
