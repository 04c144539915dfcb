#pragma once
// Small in-memory sounds for the renderer's and the player's tests.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library/catalog.h"

namespace tbxtest {

inline constexpr int kSoundRate = 48000;

// A catalog record holding `left` on both channels, its peak measured.
inline tbx::Sample sound(const std::string& id, std::vector<float> left, int rate = kSoundRate, float preMs = 0,
                         float gain = 1.0f) {
    tbx::Sample s;
    s.id = id;
    s.rate = rate;
    s.right = left;
    s.left = std::move(left);
    s.preMs = preMs;
    s.gain = gain;
    s.frames = s.left.size();
    for (const float x : s.left) s.peak = std::max(s.peak, std::fabs(x));
    return s;
}

// A decaying sine, different per frequency, so that stems differ.
inline std::vector<float> tone(size_t n, double hz, float amp = 0.9f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kSoundRate;
        v[i] = float(amp * std::exp(-t * 8) * std::sin(2 * 3.141592653589793 * hz * t));
    }
    return v;
}

}  // namespace tbxtest
