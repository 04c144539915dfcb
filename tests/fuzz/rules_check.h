#pragma once
// The rulebook reader's fuzz input and what must hold for it; shared by the
// fuzz target and any replay of its saved cases. Returns "" or what broke.
//
// An input is an edit script, not JSON text: its first byte picks a base
// document (modulo the number of bases) and every following 5 bytes are one
// edit of it (a value of another kind, an edge number, a nudged number, a
// name taken from the document, a copied subtree, a removed or added
// member), at most 64 edits. Edits of valid documents get past JSON syntax
// and the early checks, so the package readers are reached.
//
// Bases: 0 the fixture rulebook; 1 the full embedded rulebook (slow: half a
// second per input under the sanitizers); 2.. the embedded rulebook cut down
// to four of its styles, with the packages' entries for those styles only
// (about 40 KB, some 20 inputs a second).
// Each base must read completely, packages included, before any edit.
//
// An input that starts with '{' is a rulebook text itself, read as it is:
// kept cases can be small hand-written rulebooks.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/file_io.h"
#include "rules/rules.h"
#include "rules/rules_text.h"

namespace tbxfuzz {

using RulesJson = nlohmann::ordered_json;

constexpr size_t kRulesEditBytes = 5;
constexpr size_t kRulesMaxEdits = 64;
constexpr size_t kRulesStylesPerCut = 4;

struct RulesBase {
    RulesJson doc;
    std::vector<std::string> names;  // every key and string of the document
};

struct RulesBases {
    std::vector<RulesBase> bases;
    std::string fault;  // a base that does not read completely
};

namespace rulesdetail {

inline void collect(RulesJson& v, std::vector<RulesJson*>& out) {
    out.push_back(&v);
    if (v.is_object() || v.is_array())
        for (RulesJson& e : v) collect(e, out);
}

inline void collectNames(const RulesJson& v, std::set<std::string>& out) {
    if (v.is_string()) out.insert(v.get<std::string>());
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) {
            out.insert(it.key());
            collectNames(it.value(), out);
        }
    if (v.is_array())
        for (const RulesJson& e : v) collectNames(e, out);
}

// The object at `path`, or null when there is none.
inline RulesJson* objectAt(RulesJson& doc, std::initializer_list<const char*> path) {
    RulesJson* v = &doc;
    for (const char* key : path) {
        if (!v->is_object() || !v->contains(key)) return nullptr;
        v = &(*v)[key];
    }
    return v->is_object() ? v : nullptr;
}

// Members of the object at `path` whose keys are not in `keep` go.
inline void keepOnly(RulesJson& doc, std::initializer_list<const char*> path, const std::set<std::string>& keep) {
    RulesJson* v = objectAt(doc, path);
    if (v == nullptr) return;
    std::vector<std::string> drop;
    for (auto it = v->begin(); it != v->end(); ++it)
        if (keep.count(it.key()) == 0) drop.push_back(it.key());
    for (const std::string& key : drop) v->erase(key);
}

// The first `count` members of the object at `path` stay.
inline void keepFirst(RulesJson& doc, std::initializer_list<const char*> path, size_t count) {
    RulesJson* v = objectAt(doc, path);
    if (v == nullptr) return;
    std::vector<std::string> drop;
    size_t n = 0;
    for (auto it = v->begin(); it != v->end(); ++it)
        if (++n > count) drop.push_back(it.key());
    for (const std::string& key : drop) v->erase(key);
}

// The rulebook with the given styles only, the packages' per-style entries
// cut to match, so that it still reads completely, and its long name tables
// (read member by member alike) cut short: the reading time grows with the
// text, and a cut base is read twice for every input.
inline RulesJson cutToStyles(const RulesJson& full, const std::set<std::string>& keep) {
    RulesJson doc = full;
    keepFirst(doc, {"legacy_ids"}, 12);
    keepFirst(doc, {"scan_rules", "group_folders"}, 12);
    keepFirst(doc, {"library3", "ids_2_to_3"}, 12);
    keepFirst(doc, {"library3", "labels"}, 12);
    keepFirst(doc, {"library3", "folders"}, 12);
    keepOnly(doc, {"styles"}, keep);
    for (const char* pkg : {"wp2", "wp3", "wp5", "wp6"}) keepOnly(doc, {pkg, "styles"}, keep);
    keepOnly(doc, {"p27", "kit_character"}, keep);
    keepOnly(doc, {"p27", "swing_override"}, keep);
    keepOnly(doc, {"p27", "crash_cap", "styles"}, keep);
    keepOnly(doc, {"p27", "snare_roll", "dense_only"}, keep);
    keepOnly(doc, {"p27", "snare_roll", "own_banks"}, keep);
    return doc;
}

inline std::string readsCompletely(const RulesJson& doc) {
    std::string err;
    const tbx::Rules r = tbx::Rules::parse(doc.dump(), &err);
    if (!err.empty()) return err;
    if (r.library3_rules == nullptr || !r.library3_rules->p27.loaded) return "the package chain stops early";
    return {};
}

inline RulesBases makeBases() {
    RulesBases out;
    std::vector<RulesJson> docs;
    // An absolute path from the build: __FILE__ is relative to the build
    // folder, so a fuzzer started anywhere else would find no fixture.
    const std::string path = std::string(TBX_TEST_DATA) + "/rules/fixture.json";
    const tbx::FileRead fixture = tbx::readFileCapped(path, 1 << 20);
    if (!fixture.ok()) {
        out.fault = path + ": " + fixture.status.message();
        return out;
    }
    try {
        docs.push_back(RulesJson::parse(fixture.bytes));
        docs.push_back(RulesJson::parse(tbx::embeddedRulesText()));
    } catch (const std::exception& e) {
        out.fault = std::string("a base is no JSON: ") + e.what();
        return out;
    }

    std::vector<std::string> ids;
    const RulesJson& styles = docs[1]["styles"];
    for (auto it = styles.begin(); it != styles.end(); ++it) ids.push_back(it.key());
    // Styles far apart in the document, so that a cut mixes the groups.
    const size_t stride = (ids.size() + kRulesStylesPerCut - 1) / kRulesStylesPerCut;
    for (size_t first = 0; first < stride; ++first) {
        std::set<std::string> keep;
        for (size_t i = first; i < ids.size(); i += stride) keep.insert(ids[i]);
        docs.push_back(cutToStyles(docs[1], keep));
    }

    for (size_t i = 0; i < docs.size(); ++i) {
        if (std::string err = readsCompletely(docs[i]); !err.empty()) {
            out.fault = "base " + std::to_string(i) + " does not read completely: " + err;
            return out;
        }
        RulesBase base;
        std::set<std::string> names;
        collectNames(docs[i], names);
        base.names.assign(names.begin(), names.end());
        base.doc = std::move(docs[i]);
        out.bases.push_back(std::move(base));
    }
    return out;
}

inline RulesJson replacement(uint8_t kind, uint8_t extra) {
    static const double numbers[] = {0, -1, 1, 0.5, 12, 16, 17, 100, 100.0001, 127, 128, 12000.5, 1e12, -1e12,
                                     1e300, -1e300, std::numeric_limits<double>::denorm_min(), 2147483648.0};
    switch (kind % 9) {
        case 0: return nullptr;
        case 1: return extra % 2 == 0;
        case 2: return numbers[extra % (sizeof numbers / sizeof numbers[0])];
        case 3: return static_cast<int64_t>(static_cast<int8_t>(extra));
        case 4: return std::string(extra % 3 == 0 ? "" : extra % 3 == 1 ? "House" : "Kick_House_Modern");
        case 5: return RulesJson::array();
        case 6: return RulesJson::object();
        case 7: return RulesJson::array({static_cast<int>(extra % 20), 100});
        default: return RulesJson::array({RulesJson::array({static_cast<int>(extra % 20)})});
    }
}

// A number moved a little, to the other side of a range check.
inline RulesJson nudged(const RulesJson& v, uint8_t how) {
    const double d = v.get<double>();
    double out = d;
    switch (how % 8) {
        case 0: out = d + 1; break;
        case 1: out = d - 1; break;
        case 2: out = d + 0.000001; break;
        case 3: out = d - 0.000001; break;
        case 4: out = -d; break;
        case 5: out = d * 10; break;
        case 6: out = d / 10; break;
        default: out = d + 0.5; break;
    }
    // Integers stay integers where the result is one.
    if (v.is_number_integer() && out >= -9.0e18 && out <= 9.0e18 &&
        out == static_cast<double>(static_cast<int64_t>(out)))
        return static_cast<int64_t>(out);
    return out;
}

// The member or element `i` (modulo the size) of a non-empty container.
inline RulesJson::iterator nth(RulesJson& v, size_t i) {
    return std::next(v.begin(), static_cast<std::ptrdiff_t>(i % v.size()));
}

inline void applyEdit(RulesJson& doc, const std::vector<std::string>& names, const uint8_t* e) {
    if (!doc.is_object() || doc.empty()) return;
    std::vector<RulesJson*> nodes;
    collect(nth(doc, e[0]).value(), nodes);
    RulesJson& node = *nodes[(size_t(e[1]) << 8 | e[2]) % nodes.size()];
    const uint8_t op = e[3], x = e[4];
    const size_t wide = size_t(x) << 8 | e[1];
    switch (op % 16) {
        case 6:  // a number nudged; anything else gets a name
            if (node.is_number()) {
                node = nudged(node, x);
                return;
            }
            [[fallthrough]];
        case 7:  // a name the document uses elsewhere (a bank, a style, a key)
            if (!names.empty()) node = names[wide % names.size()];
            return;
        case 8:
        case 9: {  // a copy of another value of the same section
            RulesJson copy = *nodes[wide % nodes.size()];
            node = std::move(copy);
            return;
        }
        case 10: {  // a copy of a value of another section
            std::vector<RulesJson*> others;
            collect(nth(doc, x).value(), others);
            RulesJson copy = *others[(size_t(e[2]) << 8 | e[1]) % others.size()];
            node = std::move(copy);
            return;
        }
        case 11:  // a member or element removed
            if (node.is_object() && !node.empty()) {
                node.erase(nth(node, x));
                return;
            }
            if (node.is_array() && !node.empty()) {
                node.erase(nth(node, x));
                return;
            }
            node = nullptr;
            return;
        case 12:  // a member or element added
            if (node.is_array()) {
                RulesJson copy = node.empty() ? replacement(x, op) : nth(node, x).value();
                node.push_back(std::move(copy));
                return;
            }
            if (node.is_object()) {
                RulesJson copy = node.empty() ? replacement(x, op) : nth(node, x).value();
                if (!names.empty()) node[names[wide % names.size()]] = std::move(copy);
                return;
            }
            node = RulesJson::array({node});
            return;
        case 13:  // a container replaced by one of its values
            if ((node.is_object() || node.is_array()) && !node.empty()) {
                RulesJson copy = nth(node, x).value();
                node = std::move(copy);
                return;
            }
            node = RulesJson::array({node});
            return;
        default:
            node = replacement(x, static_cast<uint8_t>(op ^ (x * 29)));
            return;
    }
}

}  // namespace rulesdetail

inline const RulesBases& rulesBases() {
    static const RulesBases bases = rulesdetail::makeBases();
    return bases;
}

// The document an input describes.
inline RulesJson rulesDocument(const uint8_t* data, size_t size) {
    const RulesBases& all = rulesBases();
    if (all.bases.empty()) return {};
    const RulesBase& base = all.bases[size == 0 ? 0 : data[0] % all.bases.size()];
    RulesJson doc = base.doc;
    size_t edits = 0;
    for (size_t i = 1; i + kRulesEditBytes <= size && edits < kRulesMaxEdits; i += kRulesEditBytes, ++edits)
        rulesdetail::applyEdit(doc, base.names, data + i);
    return doc;
}

inline std::string checkRulesText(const std::string& text) {
    std::string err1, err2;
    tbx::Rules a, b;
    try {
        a = tbx::Rules::parse(text, &err1);
        b = tbx::Rules::parse(text, &err2);
    } catch (...) {
        return "an exception left the reader";
    }
    if (err1 != err2 || !(a == b)) return "two reads differ";
    if (!err1.empty() && !(a == tbx::Rules())) return "refused but not the default rulebook: " + err1;
    return {};
}

inline std::string checkRulesInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == '{') return checkRulesText(std::string(reinterpret_cast<const char*>(data), size));
    if (!rulesBases().fault.empty()) return rulesBases().fault;
    const RulesJson doc = rulesDocument(data, size);
    return checkRulesText(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tbxfuzz
