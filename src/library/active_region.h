#pragma once
// The audible stretch of a stereo buffer, measured on 2 ms windows every 1 ms.

#include <cstddef>

namespace tbx {

// The audible region [start, end) of `frames` frames. start and end are set
// to 0 first; false when there is none, when rate < 1, frames is 0 or left is
// null. A null right means mono. Both channels must hold `frames` values.
bool activeRegion(const float* left, const float* right, size_t frames, int rate, size_t& start, size_t& end);

// (end - start) * 1000 / rate of activeRegion, or 0 when there is no region.
double activeLengthMs(const float* left, const float* right, size_t frames, int rate);

}  // namespace tbx
