#pragma once
// The rhythm of a host's main loop, the same with a window and without one:
// a beat every iplug::kIdleIntervalMs that ticks the main-thread timer queue
// and makes the plug-in's idle call, and a frame only when the graphics
// context is dirty, never more than its frame rate allows. An idle window
// draws nothing, and wakes only for the beat.
//
// Main thread only.

#include <cstdint>
#include <functional>

namespace iplug::desktop {

// A steady clock in milliseconds (any origin): the one the timer queue, the
// pacing and the platform's NowMs read.
double SteadyMs();

// One beat: the main-thread timers that are due, then `idle`. A timer fires
// at most one beat late and keeps its cadence (a 50 ms timer fires 20 times
// a second).
void Beat(const std::function<void()>& idle);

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
