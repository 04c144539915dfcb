#pragma once
// The rhythm of a host's main loop, the same with a window and without one:
// the main-thread timer queue ticked every kTimerTickMs, the plug-in's idle
// call every iplug::kIdleIntervalMs, and a frame only when the graphics
// context is dirty, never more than its frame rate allows. An idle window
// draws nothing.
//
// Main thread only.

#include <cstdint>

namespace iplug::desktop {

// Fine enough that a 50 ms timer fires at most this late, coarse enough that
// an idle program wakes a hundred times a second and no more.
inline constexpr int kTimerTickMs = 10;

// A steady clock in milliseconds (any origin): the one the timer queue, the
// pacing and the platform's NowMs read.
double SteadyMs();

// When the next frame may be drawn: frames come on demand, at least one
// frame interval (1000 / fps ms) apart.
class FramePacer {
public:
    explicit FramePacer(int fps);

    // Milliseconds from `nowMs` until a frame may be drawn; 0 when it may be
    // drawn now.
    double DelayMs(double nowMs) const;
    // A frame was drawn at `nowMs`.
    void Drawn(double nowMs);
    uint64_t Frames() const { return frames_; }
    double IntervalMs() const { return intervalMs_; }

private:
    double intervalMs_;
    double lastMs_ = 0.0;
    uint64_t frames_ = 0;
};

}  // namespace iplug::desktop
