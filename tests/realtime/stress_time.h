#pragma once
// How long the stress tests run: TBX_STRESS_SECONDS when it is a sane
// number of seconds, else the test's own default.

#include <cstdlib>

namespace tbxtest {

inline double stressSeconds(double fallback) {
    const char* text = std::getenv("TBX_STRESS_SECONDS");
    if (!text || !*text) return fallback;
    const double s = std::strtod(text, nullptr);
    return s > 0.0 && s < 86400.0 ? s : fallback;
}

}  // namespace tbxtest
