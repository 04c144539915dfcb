#pragma once
// The global pump: on every kick hit, every part but the kick and the two
// reverse sounds dips by the loop's sidechain depth (at most 85 %) within
// 4 ms and recovers over about 2.2 grid steps.

#include <cstddef>
#include <vector>

#include "model/loop.h"

namespace tbx {

// The time in seconds of every note of every unmuted kick part (solo is not
// considered), ascending.
std::vector<double> kickTimesSec(const Loop& loop);

// The pump's gain at time t. t, the sorted keys (all in [0, loopLen)) and
// loopLen share one unit; secondsPerUnit converts it to seconds (1 for
// seconds, 60 / bpm for beats). depth is the sidechain percentage (0 off,
// above 100 counts as 100); release is in seconds. 1 unless the unit, the
// loop length, the key count and the depth are all above 0 and t is finite.
// audio thread: no allocation, no locks, no logging
float duckAt(double t, const double* keys, size_t count, double loopLen, double secondsPerUnit, int depth,
             double release);

// The pump's gain for frames 0 .. frames - 1 of one loop cycle at `rate`
// (frame i at i / rate seconds), with the loop's kicks, its sidechain depth
// and a release of one grid step; all 1 when the pump is off or has no keys.
// Offline only: it allocates.
std::vector<float> duckEnvelope(const Loop& loop, int rate, size_t frames);

// The same gains a stretch at a time, into the caller's buffer: the kicks are
// gathered once (this allocates), then fill() writes any frames, bit for bit
// what duckEnvelope holds at those indices, without allocating.
class PumpEnvelope {
public:
    PumpEnvelope(const Loop& loop, int rate);
    // False when every gain is 1.
    bool active() const { return !keys_.empty(); }
    // Frames first .. first + count - 1 into out[0 .. count - 1].
    // audio thread: no allocation, no locks, no logging
    void fill(size_t first, size_t count, float* out) const;

private:
    std::vector<double> keys_;  // seconds, sorted, in [0, loopLen_)
    int rate_ = 0;
    double loopLen_ = 0.0;
    double span_ = 0.0;
    double depth_ = 0.0;
    double quiet_ = 0.0;
};

}  // namespace tbx
