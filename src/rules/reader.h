#pragma once
// The pieces of the rulebook reader. Used only while a rulebook is read: every
// function throws on failure (the JSON library's errors or std::runtime_error
// with the reader's message) and Rules::parse turns that into the default
// rulebook and "rules.json: " + the message.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/rules.h"

namespace tbx {

using RJson = nlohmann::ordered_json;

namespace rjson {

// Typed reads with the library's own error texts. An int takes any number
// (a fraction cut toward zero, saturated at the int range) or a boolean; a
// double takes numbers only; a string strings only.
int asInt(const RJson& v);
double asDouble(const RJson& v);
const std::string& asString(const RJson& v);
bool asBool(const RJson& v);

// A member looked up so that a missing one is null (a lookup on a value that
// is neither an object nor null is the library's type error).
const RJson& member(const RJson& v, const char* key);
// Element i of an array, or null past its end (null on null; any other value
// is the library's type error).
const RJson& elem(const RJson& v, size_t i);

// The library's defaulted lookup: `v` must be an object; missing gives the
// default; present with another type is a type error.
int optInt(const RJson& v, const char* key, int def);
double optDouble(const RJson& v, const char* key, double def);
std::string optString(const RJson& v, const char* key, const std::string& def);
bool optBool(const RJson& v, const char* key, bool def);

// Members of an object (null visits nothing; anything else is a type error).
template <class F>
void forEachMember(const RJson& v, F&& fn);
// Elements of an array (null visits nothing; anything else is a type error).
template <class F>
void forEachElement(const RJson& v, F&& fn);

// Closed range; a NaN is outside every range.
inline bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

[[noreturn]] void typeError(const RJson& v, const char* expected);
[[noreturn]] void fail(const std::string& message);

template <class F>
void forEachMember(const RJson& v, F&& fn) {
    if (v.is_null()) return;
    if (!v.is_object()) typeError(v, "object");
    for (auto it = v.begin(); it != v.end(); ++it) fn(it.key(), it.value());
}

template <class F>
void forEachElement(const RJson& v, F&& fn) {
    if (v.is_null()) return;
    if (!v.is_array()) typeError(v, "array");
    for (const RJson& e : v) fn(e);
}

}  // namespace rjson

// One style object of "styles" (the base reader's step for each style).
Style parseStyle(const std::string& id, const RJson& value);
Part parsePart(const RJson& value, const Style& style, const std::string& where);
PartPattern parsePattern(const RJson& value, const Style& style, const std::string& where);
void parseExtras(const RJson& value, Style& style);

// The library-3 variant of `base`, with the rule packages of `root` applied.
Rules library3(const Rules& base, const RJson& lib3, const RJson& root);

void applyWp2(Rules& rules, const RJson& wp2);
void applyWp3(Rules& rules, const RJson& wp3);
void applyWp5(Rules& rules, const RJson& wp5);
void applyWp6(Rules& rules, const RJson& wp6);
void applyP27(Rules& rules, const RJson& p27);

}  // namespace tbx
