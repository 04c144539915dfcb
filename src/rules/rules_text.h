#pragma once
// The rulebook text compiled into the program (generated at build time from
// resources/rules.json). The length is the integer, not a terminating zero.

#include <cstdint>
#include <string_view>

extern "C" {
extern const unsigned char tbx_rules_json[];
extern const uint32_t tbx_rules_json_size;
}

namespace tbx {

inline std::string_view embeddedRulesText() {
    return {reinterpret_cast<const char*>(tbx_rules_json), tbx_rules_json_size};
}

}  // namespace tbx
