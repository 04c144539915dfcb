#pragma once
// A sound's audible length for generation: the length the library measured
// when it scanned the sound. Generation never decodes audio; only a sound
// that still holds its audio and was never measured is measured here.

#include "library/active_region.h"
#include "library/sample.h"

namespace tbx {

inline double activeMsOf(const Sample& s) {
    if (s.activeLengthMs >= 0) return s.activeLengthMs;
    if (s.left.empty()) return 0.0;
    return activeLengthMs(s.left.data(), rightOrLeft(s), s.left.size(), s.rate);
}

}  // namespace tbx
