#pragma once
// Per-part ducking gains: where a part's keys fall in the loop and the gain at
// any moment after a key. The player (per frame), the offline renderer (a
// whole envelope) and the processing tab (the drawn curve) all call these, so
// all three hear and show the same numbers.

#include <cmath>
#include <cstddef>
#include <vector>

#include "model/loop.h"
#include "model/proc.h"

namespace tbx {

// The preset's gain fraction (0 ducked .. 1 untouched) at x, the time since
// the key as a fraction of the curve length: piecewise linear through the five
// points of wp5CurvePoints; the first point's y at or before 0 (and for NaN),
// 1 from x = 1 on.
double procCurve(int kind, double x);

// The duck-length shape's gain fraction t seconds after a key, for a duck of
// `length` seconds: a raised-cosine fall from 0.05 to 0 over min(length / 10,
// 3 ms), then a smootherstep recovery eased by `ease` (0 out, 2 in, otherwise
// linear). 1 outside [0, length) and for a length of 0 or less.
double duckCurve(int ease, double t, double length);

// The length in beats over which the gain recovers, as the curves use a
// stored release: held in kDuckMin..kDuckMax for the duck-length shape (1),
// in kReleaseMin..kReleaseMax for the presets; NaN takes the minimum.
float procLengthBeats(float release, int shape);

// `t` wrapped into [0, length).
inline double wrapInto(double t, double length) { return std::fmod(std::fmod(t, length) + length, length); }

// The loop's length in beats: a step is a quarter of a beat on every grid.
inline double loopBeats(const Loop& loop) {
    return static_cast<double>(loop.steps_per_bar) * static_cast<double>(loop.bars) * 0.25;
}

// A hit's time in beats, with its swing and nudge, wrapped into a loop of
// `loopBeats` beats.
double hitBeat(const Loop& loop, const Note& n, double loopBeats);

// Every hit of the unmuted kick parts in beats, with swing and nudge, wrapped
// into the loop; ascending. Empty when the loop has no length.
std::vector<double> kickBeatsOf(const Loop& loop);

// A part's key times in beats: each kick (mode 1) or each whole beat, shifted
// by the phase clamped to +-0.25 beat (no shift in the duck-length shape),
// wrapped into [0, loopBeats) and sorted. Empty when loopBeats <= 0.
std::vector<double> procKeys(const Proc& proc, const std::vector<double>& kicks, double loopBeats);

// The ducking gain (0..1) at loop position `posBeats` for `count` sorted keys
// in [0, loopBeats). `depth` is a fraction (procDepth), `release` the Proc's
// release in beats, `curve` and `shape` the Proc's. 1 when the position is not
// finite, or the loop length, key count, depth or seconds per beat is not
// above 0.
// audio thread: no allocation, no locks, no logging
float procGain(const double* keys, size_t count, double loopBeats, double posBeats, float depth, float release,
               int curve, double secondsPerBeat, int shape);

namespace detail {
// What a part's gain curve needs that depends only on its settings and the
// tempo, worked out once so that the per-position work is the same
// arithmetic procGain does.
struct GainConsts {
    const CurvePoint* points = nullptr;  // the preset's curve
    int pointCount = 0;
    int curve = 0;
    int shape = 0;
    double secondsPerBeat = 0.0;
    double len = 0.0;          // the recovery length in beats
    double minBeats = 0.0;     // a millisecond in beats
    double presetDepth = 0.0;  // the depth held at or below 1
    double lenSec = 0.0;       // the duck-length shape: its length in seconds,
    double fallSec = 0.0;      // the length of its fall,
    double duckDepth = 0.0;    // and its depth held in 0..1
};
GainConsts gainConsts(float depth, double len, int curve, double secondsPerBeat, int shape);
}  // namespace detail

// procGain for one part's keys and settings, asked at positions that mostly
// advance, as the player asks frame after frame: it remembers where the last
// position fell among the keys and walks on from there, searching again only
// when the position moves back, wraps or leaps; what depends only on the
// settings is worked out once in bind(). Every value is bit for bit what
// procGain gives for the same arguments, whatever order the positions come
// in. Holds no memory of its own; the keys must outlive the binding and be
// sorted, as procGain needs them.
class ProcCursor {
public:
    // Takes the keys and settings procGain would be given; a cursor bound
    // again to the same keys keeps its place.
    // audio thread: no allocation, no locks, no logging
    void bind(const double* keys, size_t count, double loopBeats, float depth, float release, int curve,
              double secondsPerBeat, int shape) noexcept;
    // Forgets the keys: every gain is 1 until the next bind().
    // audio thread: no allocation, no locks, no logging
    void clear() noexcept { *this = ProcCursor{}; }

    // procGain(keys, count, loopBeats, posBeats, depth, release, curve,
    // secondsPerBeat, shape).
    // audio thread: no allocation, no locks, no logging
    float gainAt(double posBeats) noexcept;

private:
    const double* keys_ = nullptr;
    size_t count_ = 0;
    size_t up_ = 0;  // where the last position's upper bound fell; checked before use
    double loopBeats_ = 0.0;
    detail::GainConsts c_{};
    bool active_ = false;
};

// The same curve measured from a single key `beatsSinceKey` ago, for keys
// that arrive live: no pre-dip and no last-millisecond ramp. 1 for a negative
// (or NaN) time or a depth of 0 or less.
// audio thread: no allocation, no locks, no logging
float procGainSince(double beatsSinceKey, float depth, float release, int curve, int shape, double secondsPerBeat);

// The part's ducking gain for frames 0 .. frames - 1 of one loop cycle at
// `rate` (frame i at i / rate seconds); all 1 unless procActive(loop, part)
// holds and the part has keys. Offline only: it allocates.
std::vector<float> procEnvelope(const Loop& loop, const Track& part, int rate, size_t frames);

// The same gains a stretch at a time, into the caller's buffer: the keys are
// worked out once (this allocates), then fill() writes any frames, bit for
// bit what procEnvelope holds at those indices, without allocating.
class ProcEnvelope {
public:
    ProcEnvelope(const Loop& loop, const Track& part, int rate);
    // False when every gain is 1.
    bool active() const { return active_; }
    // Frames first .. first + count - 1 into out[0 .. count - 1].
    // audio thread: no allocation, no locks, no logging
    void fill(size_t first, size_t count, float* out) const;

private:
    std::vector<double> keys_;
    double loopBeats_ = 0.0;
    double beatsPerSec_ = 0.0;
    double secondsPerBeat_ = 0.0;
    double len_ = 0.0;
    float depth_ = 0.0f;
    int rate_ = 0;
    int curve_ = 0;
    int shape_ = 0;
    bool active_ = false;
};

}  // namespace tbx
