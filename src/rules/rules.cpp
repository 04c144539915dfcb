/*
 * Turns rulebook text into a Rules object and supplies the typed JSON reads used on the way.
 * Rules::parse hands the text to parseOrThrow, which fills the base rulebook first and then, if
 * the text has a library3 object, builds the second rulebook from that finished base. The reads
 * report bad data by throwing, and the exception passes through all the steps up to Rules::parse,
 * so the code between them checks no results. Equality compares the contents of both rulebooks.
 */
#include "rules/rules.h"

#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <tuple>

#include "model/json_errors.h"
#include "rules/reader.h"
#include "rules/rules_text.h"

namespace tbx {

namespace rjson {

namespace {
// One static null that outlives every caller, so lookups can return a reference even for a missing
// member.
const RJson& nullValue() {
    static const RJson null;
    return null;
}

// A fraction is cut toward zero; values beyond the int range saturate rather
// than overflow.
int toInt(double d) {
    // The range is tested before the cast, because casting a double that does not fit an int is
    // undefined. The negated comparison also sends a NaN to INT_MIN. So -2.7 gives -2 and 3e10
    // gives INT_MAX.
    if (!(d > double(INT_MIN))) return INT_MIN;
    if (!(d < double(INT_MAX))) return INT_MAX;
    return static_cast<int>(d);
}
}  // namespace

void typeError(const RJson& v, const char* expected) { json_errors::wrongType(v, expected); }

void fail(const std::string& message) { throw std::runtime_error(message); }

// The JSON library keeps signed, unsigned and floating numbers as separate types, and each needs
// its own narrowing to int.
int asInt(const RJson& v) {
    switch (v.type()) {
        case RJson::value_t::number_integer: {
            const auto i = v.get_ref<const RJson::number_integer_t&>();
            return i < INT_MIN ? INT_MIN : i > INT_MAX ? INT_MAX : static_cast<int>(i);
        }
        // Never negative, so only the upper bound matters: 5000000000 becomes INT_MAX. The limit
        // is cast to the unsigned type to keep the comparison free of sign conversion.
        case RJson::value_t::number_unsigned: {
            const auto u = v.get_ref<const RJson::number_unsigned_t&>();
            return u > static_cast<RJson::number_unsigned_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
        }
        case RJson::value_t::number_float:
            return toInt(v.get_ref<const RJson::number_float_t&>());
        case RJson::value_t::boolean:
            return v.get_ref<const RJson::boolean_t&>() ? 1 : 0;
        default:
            typeError(v, "number");
    }
}

// The library does not count a boolean as a number, so true throws here although asInt reads it as
// 1.
double asDouble(const RJson& v) {
    if (!v.is_number()) typeError(v, "number");
    return v.get<double>();
}

const std::string& asString(const RJson& v) {
    if (!v.is_string()) typeError(v, "string");
    return v.get_ref<const std::string&>();
}

bool asBool(const RJson& v) {
    if (!v.is_boolean()) typeError(v, "boolean");
    return v.get<bool>();
}

// Null in gives null out, so calls can be nested: if an outer member is missing, the inner lookup
// yields null too, and forEachMember then visits nothing.
const RJson& member(const RJson& v, const char* key) {
    if (v.is_null()) return nullValue();
    if (!v.is_object()) json_errors::notIndexable(v, "string");
    const auto it = v.find(key);
    return it == v.end() ? nullValue() : *it;
}

// The index is checked here because the library's own [] on a const array does not check it.
const RJson& elem(const RJson& v, size_t i) {
    if (v.is_null()) return nullValue();
    if (!v.is_array()) json_errors::notIndexable(v, "numeric");
    return i < v.size() ? v[i] : nullValue();
}

namespace {
// A null pointer means the key is missing. A key present with a JSON null gives a real pointer, so
// the typed read that follows throws instead of using the default.
const RJson* defaulted(const RJson& v, const char* key) {
    if (!v.is_object()) json_errors::typeError(306, "cannot use value() with ", v);
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}
}  // namespace

int optInt(const RJson& v, const char* key, int def) {
    const RJson* m = defaulted(v, key);
    return m == nullptr ? def : asInt(*m);
}

double optDouble(const RJson& v, const char* key, double def) {
    const RJson* m = defaulted(v, key);
    return m == nullptr ? def : asDouble(*m);
}

std::string optString(const RJson& v, const char* key, const std::string& def) {
    const RJson* m = defaulted(v, key);
    return m == nullptr ? def : asString(*m);
}

bool optBool(const RJson& v, const char* key, bool def) {
    const RJson* m = defaulted(v, key);
    return m == nullptr ? def : asBool(*m);
}

}  // namespace rjson

using namespace rjson;

// More lenient than the typed reads above, as it skips instead of throwing: {"A": 2, "B": "x"}
// gives only A.
std::map<std::string, double> weights(const nlohmann::ordered_json& value) {
    std::map<std::string, double> out;
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.value().is_number()) out[it.key()] = it.value().get<double>();
    }
    return out;
}

namespace {

// A family step written 1-based; the minimum stays put instead of wrapping.
int minusOne(int v) { return v == INT_MIN ? v : v - 1; }

// The first read also throws when root is not an object, so the later lookups can rely on one.
// Absent sections leave their fields at the defaults.
void readBase(const RJson& root, Rules& r) {
    r.schema_version = optString(root, "schema_version", "");
    r.inventory_expected_total = optInt(root, "inventory_expected_total", 0);

    forEachMember(member(root, "inventory"), [&](const std::string& category, const RJson& entry) {
        forEachMember(member(entry, "groups"), [&](const std::string& group, const RJson& count) {
            r.inventory[category][group] = asInt(count);
        });
    });

    r.library_version = optInt(root, "library_version", 1);

    // A scan_rules value that is not an object is passed over, but a wrong type inside it throws.
    const auto scan = root.find("scan_rules");
    if (scan != root.end() && scan->is_object()) {
        const std::pair<const char*, std::map<std::string, std::string>*> maps[] = {
            {"group_folders", &r.group_folders}, {"folder_banks", &r.folder_banks}, {"name_aliases", &r.name_aliases}};
        for (const auto& [key, target] : maps) {
            const auto it = scan->find(key);
            if (it == scan->end()) continue;
            forEachMember(*it, [&, t = target](const std::string& from, const RJson& to) { (*t)[from] = asString(to); });
        }
        const auto ignored = scan->find("ignored_folders");
        if (ignored != scan->end())
            forEachElement(*ignored, [&](const RJson& e) { r.ignored_folders.push_back(asString(e)); });
    }

    const auto legacy = root.find("legacy_ids");
    if (legacy != root.end())
        forEachMember(*legacy, [&](const std::string& from, const RJson& to) { r.legacy_ids[from] = asString(to); });

    forEachMember(member(member(root, "pattern_engine"), "percussion_rhythm_families"),
                  [&](const std::string& name, const RJson& family) {
                      PercFamily f;
                      // Steps are written from 1 and stored from 0: 1, 5, 9 become 0, 4, 8.
                      forEachElement(member(family, "steps"), [&](const RJson& e) { f.steps.push_back(minusOne(asInt(e))); });
                      forEachElement(member(family, "velocity_pattern"),
                                     [&](const RJson& e) { f.velocity_pattern.push_back(asInt(e)); });
                      f.role = optString(family, "role", "");
                      r.percussion_rhythm_families[name] = std::move(f);
                  });

    forEachMember(member(root, "styles"), [&](const std::string& id, const RJson& object) {
        Style s = parseStyle(id, object);
        // The styles map sorts by id, so the document order has to be kept separately. Parsing
        // comes first, so both containers receive the id only for a style that was read.
        r.style_order.push_back(id);
        r.styles[id] = std::move(s);
    });
}

Rules parseOrThrow(const std::string& text) {
    Rules r;
    // Strict JSON: a comment in the text is a parse error, thrown like any other failure.
    const RJson root = RJson::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    readBase(root, r);
    const auto lib3 = root.find("library3");
    // Must follow readBase, because the variant is built from r. It also gets the whole root,
    // since the rule packages are taken from there. A library3 that is not an object is ignored.
    if (root.is_object() && lib3 != root.end() && lib3->is_object())
        r.library3_rules = std::make_shared<const Rules>(library3(r, *lib3, root));
    return r;
}

}  // namespace

// The half-filled rulebook is a local of parseOrThrow and is lost when an exception leaves it; the
// caller gets a fresh default one instead.
Rules Rules::parse(const std::string& text, std::string* err) {
    try {
        return parseOrThrow(text);
    } catch (const std::exception& e) {
        if (err != nullptr) *err = std::string("rules.json: ") + e.what();
    }
    return Rules();
}

const Rules& Rules::embedded() {
    static const Rules rules = parse(std::string(embeddedRulesText()), nullptr);
    return rules;
}

// The tuples hold references, so nothing is copied. A member added to Rules must be added to this
// list too, or a difference in it goes unnoticed. library3_rules stays out because a tuple would
// compare the addresses.
bool Rules::operator==(const Rules& o) const {
    const auto tie = [](const Rules& r) {
        return std::tie(r.schema_version, r.inventory_expected_total, r.inventory, r.percussion_rhythm_families, r.styles,
                        r.style_order, r.library_version, r.group_folders, r.folder_banks, r.name_aliases,
                        r.ignored_folders, r.legacy_ids, r.label, r.marker_file, r.legacy_folder, r.folders, r.legacy,
                        r.ids_2_to_3, r.ids_3_to_2, r.names_with_other_audio_in_2, r.bank_map_2_to_3, r.rulebook_banks,
                        r.labels, r.special_only, r.legacy_hidden_total, r.wp2, r.wp3, r.wp5, r.wp6, r.p27,
                        r.tonal_banks, r.body_kick_banks, r.clip_banks, r.max_length_ms);
    };
    if (tie(*this) != tie(o)) return false;
    // Copies of a rulebook share this pointer, so the deep comparison is skipped for them; two
    // null pointers are equal here as well.
    if (library3_rules == o.library3_rules) return true;
    if (library3_rules == nullptr || o.library3_rules == nullptr) return false;
    // Both pointers are set by now, so this runs the same comparison on the two variants.
    return *library3_rules == *o.library3_rules;
}

}  // namespace tbx
