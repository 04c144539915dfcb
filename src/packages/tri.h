#pragma once
// The symmetric triangular draw shared by the ducking settings, the reverse
// clap's length and the swing of a new loop.

#include <cmath>

#include "generator/rng.h"

namespace tbx {

// Maps a uniform u in [0, 1) to [0, 1) with a triangular density peaking at
// 0.5.
inline double triangular(double u) { return u < 0.5 ? std::sqrt(u / 2.0) : 1.0 - std::sqrt((1.0 - u) / 2.0); }

// A value between lo and hi, most likely in the middle. Takes exactly one
// draw even when the range is empty, so that the draws after it stay where
// they are whatever the rulebook's range.
inline double tri(Rng& rng, double lo, double hi) {
    const double u = rng.uniform();
    return lo < hi ? lo + (hi - lo) * triangular(u) : lo;
}

}  // namespace tbx
