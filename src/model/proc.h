#pragma once
// A part's ducking (per-part processing) settings, the fixed bounds of the
// ducking envelope and the points of the pump-curve presets: stored in every
// part of the loop, and the rulebook reader holds its presets to them.

#include <cstdint>

namespace tbx {

struct Proc {
    bool on = false;
    int32_t mode = 0;      // 1 keyed to the kick's hits, else to every beat
    float amount = 0.0f;   // depth in percent
    int32_t curve = 0;     // 0 tight, 1 smooth, 2 pump
    float phase = 0.0f;    // key offset in beats
    float release = 0.45f; // duck length in beats
    bool lock = false;     // survives regeneration
    bool user = false;     // edited by the user
    int32_t shape = 0;     // 1 the duck-length shape
    bool pair = false;     // shared with the hat partner

    bool operator==(const Proc&) const = default;
};

// Duck length of the duck-length shape, in beats.
inline constexpr float kDuckMin = 1.0f / 6.0f;
inline constexpr float kDuckMax = 0.7f;
// Duck length of the curve presets, in beats.
inline constexpr float kReleaseMin = 0.1f;
inline constexpr float kReleaseMax = 1.0f;

struct CurvePoint {
    float x;
    float y;
};

// The five built-in points of a pump-curve preset: 1 smooth, 2 pump, any other
// number tight. The storage lives for the whole process.
const CurvePoint* wp5CurvePoints(int preset, int& count);

}  // namespace tbx
