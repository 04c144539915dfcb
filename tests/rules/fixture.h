#pragma once
// The fixture rulebook (tests/data/rules/fixture.json): three styles (one
// house-engine, one 16-step and one 12-step patterns style), a library-3
// object and every rule package filled for all three.

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "rules/rules.h"

namespace rulestest {

using Json = nlohmann::ordered_json;

inline const std::string& fixtureText() {
    static const std::string text = [] {
        std::ifstream in(std::string(TBX_TEST_DATA) + "/rules/fixture.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return text;
}

inline Json fixtureJson() { return Json::parse(fixtureText()); }

// The fixture read once; the tests below only look at it.
inline const tbx::Rules& fixture() {
    static const tbx::Rules rules = tbx::Rules::parse(fixtureText(), nullptr);
    return rules;
}

inline const tbx::Rules& fixture3() { return *fixture().library3_rules; }

}  // namespace rulestest
