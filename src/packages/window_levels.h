#pragma once
// Loudness of a stereo buffer on 2 ms windows every 1 ms: the measure behind
// the audible region of a sound and the transient of a reversed hat.

#include <cstddef>
#include <vector>

namespace tbx {

struct WindowLevels {
    size_t win = 1;              // frames per window: round(rate x 0.002), at least 1
    size_t hop = 1;              // frames between window starts: round(rate x 0.001), at least 1
    std::vector<double> level;   // one per window start below the frame count
};

// Window k covers frames k x hop .. min(k x hop + win, frames) - 1; its level
// is the square root of the louder channel's sum of squares (in double) over
// the frames it covers. `right` null means mono. `rate` must be at least 1.
WindowLevels windowLevels(const float* left, const float* right, size_t frames, int rate);

}  // namespace tbx
