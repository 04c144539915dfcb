#include "desktop/host_loop.h"

#include <algorithm>
#include <chrono>

#include "plug/timer.h"

namespace iplug::desktop {

double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void Beat(const std::function<void()>& idle) {
    TimerQueue::Main().Tick(SteadyMs());
    if (idle) idle();
}

// A rate below 1 would mean no frames at all; a window must show something.
FramePacer::FramePacer(int fps) : intervalMs_(1000.0 / std::max(fps, 1)) {}

double FramePacer::DelayMs(double nowMs) const {
    if (frames_ == 0) return 0.0;
    return std::max(0.0, lastMs_ + intervalMs_ - nowMs);
}

void FramePacer::Drawn(double nowMs) {
    lastMs_ = nowMs;
    ++frames_;
}

}  // namespace iplug::desktop
