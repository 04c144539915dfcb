/*
 * Slides overlapping windows along the buffer, sums squares per channel, and stores the root of
 * the louder channel's mean.
 */
#include "packages/window_levels.h"

#include <algorithm>
#include <cmath>

namespace tbx {

WindowLevels windowLevels(const float* left, const float* right, size_t frames, int rate) {
    WindowLevels w;
    w.win = std::max<size_t>(1, static_cast<size_t>(std::llround(rate * 0.002)));
    w.hop = std::max<size_t>(1, static_cast<size_t>(std::llround(rate * 0.001)));
    if (left == nullptr) return w;
    if (right == nullptr) right = left;
    w.level.reserve(frames / w.hop + 1);
    // At 44100 Hz win is 88 and hop 44, so 100 frames give windows 0..87, 44..99 and 88..99, the
    // last two cut short.
    for (size_t a = 0; a < frames; a += w.hop) {
        const size_t b = std::min(a + w.win, frames);
        double sl = 0, sr = 0;
        for (size_t k = a; k < b; ++k) {
            sl += static_cast<double>(left[k]) * static_cast<double>(left[k]);
            sr += static_cast<double>(right[k]) * static_cast<double>(right[k]);
        }
        w.level.push_back(std::sqrt(std::max(sl, sr) / static_cast<double>(std::max<size_t>(b - a, 1))));
    }
    return w;
}

}  // namespace tbx
