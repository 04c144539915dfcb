// tbxtool rules audit: generates loops of every style and measures the
// figures a listener recognises the style by (tools/rulebook/figures.txt),
// printing per style and figure the share of loops that carry it.
//
// The figures file, one statement per line ("# " starts a comment):
//   style ID                      the figures below belong to this style
//   figure "TEXT" TEST [or TEST]  one defining figure; it holds when any TEST holds
// Tests (steps count from 1 within a bar of the style's grid):
//   every-bar PARTS S...   in every bar the parts hit every step S
//   some-bar PARTS S...    in at least one bar the parts hit every step S
//   never PARTS S...       in no bar do the parts hit any step S
//   loop PARTS S...        the parts hit every step S, counted over the loop
//   per-bar PARTS LO HI    the parts' hits per bar lie in LO..HI
//   swung PARTS            some hit of the parts carries the swing flag
//   ghosts PARTS PCT       some hit of the parts is at most PCT % of their loudest
//   present PARTS          the loop has such a part
//   absent PARTS           the loop has none
//   tempo LO HI            the tempo lies in LO..HI
//   swing LO HI            the swing ratio lies in LO..HI
//   grid STEPS BEAT        the bar has STEPS steps of which BEAT make a beat
//   not TEST               the test does not hold
// PARTS: role keys joined by ',' ("kick,snare"), "#id" for the part of that
// id, "backbeat" for the loop's main backbeat part, "any" for every part.
// PARTS@PCT counts only the parts' hits at PCT % or more of their loudest hit
// in the loop: "kick@60" hears a kick stroke, not a ghost of one.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_args.h"
#include "cli.h"
#include "generator/generate.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "rules/rules.h"

extern "C" {
extern const unsigned char tbx_figures_txt[];
extern const uint32_t tbx_figures_txt_size;
}

namespace tbxtool {

namespace {

struct Test {
    std::string kind;
    bool negate = false;
    std::string parts;
    int floorPct = 0;  // PARTS@PCT: only hits at this share of the loudest count
    std::vector<double> numbers;
};

struct Figure {
    std::string text;
    std::vector<Test> alternatives;
    int line = 0;
};

struct Book {
    std::map<std::string, std::vector<Figure>> byStyle;
    std::vector<std::string> order;  // styles in the order of the file
};

const std::set<std::string> kPartTests = {"every-bar", "some-bar", "never", "loop", "per-bar",
                                          "swung",     "ghosts",   "present", "absent"};
const std::set<std::string> kLoopTests = {"tempo", "swing", "grid"};

// Words of a line; a double-quoted run is one word (without its quotes).
bool splitWords(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        // "# ..." is a comment; "#id" names a part.
        if (line[i] == '#' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) break;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

bool number(const std::string& w, double& out) {
    char* end = nullptr;
    out = std::strtod(w.c_str(), &end);
    return !w.empty() && *end == '\0';
}

// Reads one test from words[i..]; advances i past it.
bool parseTest(const std::vector<std::string>& words, size_t& i, Test& t, std::string& err) {
    t = Test{};
    if (i < words.size() && words[i] == "not") {
        t.negate = true;
        ++i;
    }
    if (i >= words.size()) {
        err = "a test is missing";
        return false;
    }
    t.kind = words[i++];
    const bool partTest = kPartTests.count(t.kind) != 0;
    if (!partTest && kLoopTests.count(t.kind) == 0) {
        err = "unknown test " + t.kind;
        return false;
    }
    if (partTest) {
        if (i >= words.size()) {
            err = t.kind + " needs parts";
            return false;
        }
        t.parts = words[i++];
        const size_t at = t.parts.find('@');
        if (at != std::string::npos) {
            double pct = 0;
            if (!number(t.parts.substr(at + 1), pct) || pct <= 0 || pct > 100 || at == 0) {
                err = "a velocity floor is PARTS@PCT with PCT in 1..100: " + t.parts;
                return false;
            }
            t.floorPct = int(pct);
            t.parts.resize(at);
        }
    }
    while (i < words.size() && words[i] != "or") {
        double v;
        if (!number(words[i], v)) {
            err = "not a number: " + words[i];
            return false;
        }
        t.numbers.push_back(v);
        ++i;
    }
    const size_t n = t.numbers.size();
    const bool steps = t.kind == "every-bar" || t.kind == "some-bar" || t.kind == "never" || t.kind == "loop";
    const bool two = t.kind == "per-bar" || t.kind == "tempo" || t.kind == "swing" || t.kind == "grid";
    if ((steps && n == 0) || (two && n != 2) || (t.kind == "ghosts" && n != 1) ||
        ((t.kind == "swung" || t.kind == "present" || t.kind == "absent") && n != 0)) {
        err = t.kind + " takes other numbers";
        return false;
    }
    return true;
}

bool parseBook(std::string_view text, Book& book, std::string& err) {
    std::istringstream in{std::string(text)};
    std::string line, style;
    std::vector<std::string> words;
    int row = 0;
    while (std::getline(in, line)) {
        ++row;
        const std::string where = "figures line " + std::to_string(row) + ": ";
        if (!splitWords(line, words)) {
            err = where + "an open quote";
            return false;
        }
        if (words.empty()) continue;
        if (words[0] == "style" && words.size() == 2) {
            style = words[1];
            if (book.byStyle.count(style) == 0) book.order.push_back(style);
            book.byStyle[style];
            continue;
        }
        if (words[0] != "figure" || words.size() < 3) {
            err = where + "expected 'style ID' or 'figure \"TEXT\" TEST'";
            return false;
        }
        if (style.empty()) {
            err = where + "a figure before any style";
            return false;
        }
        Figure f;
        f.text = words[1];
        f.line = row;
        size_t i = 2;
        while (true) {
            Test t;
            std::string why;
            if (!parseTest(words, i, t, why)) {
                err = where + why;
                return false;
            }
            f.alternatives.push_back(std::move(t));
            if (i >= words.size()) break;
            ++i;  // "or"
        }
        book.byStyle[style].push_back(std::move(f));
    }
    return true;
}

// The parts a test looks at.
std::vector<const tbx::Track*> partsOf(const tbx::Loop& loop, const std::string& spec) {
    std::vector<const tbx::Track*> out;
    if (spec == "backbeat") {
        if (const tbx::Track* t = tbx::mainBackbeat(loop)) out.push_back(t);
        return out;
    }
    std::set<std::string> keys;
    std::stringstream list(spec);
    for (std::string k; std::getline(list, k, ',');) keys.insert(k);
    for (const tbx::Track& t : loop.tracks) {
        if (t.mute) continue;
        if (keys.count("any") != 0 || keys.count(tbx::roleKey(t.role)) != 0 || keys.count("#" + t.id) != 0)
            out.push_back(&t);
    }
    return out;
}

bool holds(const tbx::Loop& loop, const Test& t) {
    bool ok = false;
    if (t.kind == "tempo") {
        ok = loop.bpm >= t.numbers[0] && loop.bpm <= t.numbers[1];
    } else if (t.kind == "swing") {
        ok = loop.swing_ratio >= t.numbers[0] - 1e-6 && loop.swing_ratio <= t.numbers[1] + 1e-6;
    } else if (t.kind == "grid") {
        ok = loop.steps_per_bar == int(t.numbers[0]) && loop.beat_steps == int(t.numbers[1]);
    } else {
        const std::vector<const tbx::Track*> parts = partsOf(loop, t.parts);
        const int spb = std::max(1, loop.steps_per_bar);
        const int bars = std::max(1, loop.bars);
        std::set<int> hit;
        int count = 0, loudest = 0, softest = 128, top = 0;
        bool swung = false;
        for (const tbx::Track* p : parts)
            for (const tbx::Note& n : p->notes) top = std::max(top, n.vel);
        for (const tbx::Track* p : parts)
            for (const tbx::Note& n : p->notes) {
                if (n.vel * 100 < top * t.floorPct) continue;
                hit.insert(n.step);
                ++count;
                loudest = std::max(loudest, n.vel);
                softest = std::min(softest, n.vel);
                swung = swung || n.swing;
            }
        const auto barHas = [&](int bar, double step) { return hit.count(bar * spb + int(step) - 1) != 0; };
        if (t.kind == "present") {
            ok = !parts.empty();
        } else if (t.kind == "absent") {
            ok = parts.empty();
        } else if (t.kind == "swung") {
            ok = swung;
        } else if (t.kind == "ghosts") {
            ok = count > 0 && softest * 100.0 <= loudest * t.numbers[0];
        } else if (t.kind == "per-bar") {
            const double perBar = double(count) / bars;
            ok = perBar >= t.numbers[0] && perBar <= t.numbers[1];
        } else if (t.kind == "loop") {
            ok = std::all_of(t.numbers.begin(), t.numbers.end(), [&](double s) { return hit.count(int(s) - 1) != 0; });
        } else if (t.kind == "never") {
            ok = true;
            for (int b = 0; b < bars && ok; ++b)
                for (double s : t.numbers)
                    if (barHas(b, s)) ok = false;
        } else {
            const bool every = t.kind == "every-bar";
            ok = every;
            for (int b = 0; b < bars; ++b) {
                const bool all = std::all_of(t.numbers.begin(), t.numbers.end(), [&](double s) { return barHas(b, s); });
                if (every && !all) ok = false;
                if (!every && all) ok = true;
            }
        }
    }
    return ok != t.negate;
}

bool carries(const tbx::Loop& loop, const Figure& f) {
    return std::any_of(f.alternatives.begin(), f.alternatives.end(), [&](const Test& t) { return holds(loop, t); });
}

// Every bank of the rulebook's inventory with a few sounds: the audit is
// about rhythms, not about one library's gaps.
std::shared_ptr<const tbx::Catalog> everyBank(const tbx::Rules& rules) {
    auto c = std::make_shared<tbx::Catalog>();
    c->version = rules.library_version > 2 ? 3 : 2;
    std::vector<tbx::Sample> samples;
    for (const auto& [category, groups] : rules.inventory)
        for (const auto& [group, count] : groups)
            for (int i = 1; i <= 3; ++i) {
                tbx::Sample s;
                s.id = group + "_" + std::to_string(i);
                s.group = group;
                s.category = category;
                s.tailMs = 150.0 * i;
                s.activeLengthMs = 100.0 * i;
                s.zcr = 0.5f + 0.2f * float(i);
                s.pcmDropped = true;
                samples.push_back(std::move(s));
            }
    c->setSamples(std::move(samples));
    return c;
}

const char* const kAuditUsage =
    "rules audit [--seeds N] [--first-seed S] [--styles all|ID,...] [--min PCT] [--figures FILE] [--library DIR]";

}  // namespace

int rulesAudit(Args args) {
    std::string seedsText = "40", firstText = "1", stylesText = "all", minText = "95", figuresFile;
    takeOption(args, "--seeds", seedsText);
    takeOption(args, "--first-seed", firstText);
    takeOption(args, "--styles", stylesText);
    takeOption(args, "--min", minText);
    takeOption(args, "--figures", figuresFile);
    Folders library;  // only when named: the library's sounds, no user folder
    const bool libraryOk = takeLibraryFolder(args, library);
    int seeds = 0, first = 0, minPct = 0;
    if (!args.empty() || !libraryOk || !parseInt(seedsText, 1, 100000, seeds) ||
        !parseInt(firstText, 0, 2000000000, first) || !parseInt(minText, 0, 100, minPct))
        return usageError(kAuditUsage);

    std::string text(reinterpret_cast<const char*>(tbx_figures_txt), tbx_figures_txt_size), err;
    if (!figuresFile.empty() && !readFile(figuresFile, text, err)) return refuse(err);
    Book book;
    if (!parseBook(text, book, err)) return refuse(err);

    std::shared_ptr<const tbx::Catalog> catalog;
    if (!library.libraryNamed) {
        const tbx::Rules& base = tbx::Rules::embedded();
        catalog = everyBank(base.library3_rules ? *base.library3_rules : base);
    } else {
        catalog = loadCatalog(library, err);
        if (!catalog) return refuse(err);
    }
    const tbx::Rules& rules = tbx::rulesFor(*catalog);
    for (const std::string& id : book.order)
        if (rules.style(id) == nullptr) return refuse("figures name the unknown style " + id);
    std::vector<std::string> styles;
    if (!stylesFrom(rules, stylesText, styles, err)) return refuse(err);

    int figures = 0, below = 0, bare = 0;
    Progress progress("audit", styles.size() * static_cast<size_t>(seeds));
    for (const std::string& id : styles) {
        const tbx::Style* style = rules.style(id);
        const auto it = book.byStyle.find(id);
        if (it == book.byStyle.end() || it->second.empty()) {
            std::printf("%-26s no figures\n", id.c_str());
            ++bare;
            continue;
        }
        const std::vector<Figure>& fs = it->second;
        std::vector<int> carried(fs.size(), 0);
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = style;
        ctx.catalog = catalog.get();
        for (int s = 0; s < seeds; ++s) {
            const tbx::Loop loop = tbx::generate(ctx, static_cast<uint64_t>(first + s), 0);
            for (size_t f = 0; f < fs.size(); ++f) carried[f] += carries(loop, fs[f]);
            progress.advance();
        }
        for (size_t f = 0; f < fs.size(); ++f) {
            const int pct = carried[f] * 100 / seeds;
            const bool low = pct < minPct;
            below += low;
            ++figures;
            std::printf("%-26s %3d%%%s %s\n", id.c_str(), pct, low ? " LOW" : "", fs[f].text.c_str());
        }
    }
    progress.done();
    std::printf("audit: %zu styles, %d figures, %d below %d%%, %d styles without figures\n", styles.size(), figures,
                below, minPct, bare);
    return below == 0 && bare == 0 ? kOk : kRefused;
}

}  // namespace tbxtool
