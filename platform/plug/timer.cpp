#include "plug/timer.h"

#include <algorithm>
#include <cmath>

namespace iplug {

TimerQueue::~TimerQueue() {
    for (Timer* t : timers_)
        if (t) t->queue_ = nullptr;
}

TimerQueue& TimerQueue::Main() {
    static TimerQueue queue;
    return queue;
}

size_t TimerQueue::Count() const {
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](Timer* t) { return t != nullptr; }));
}

void TimerQueue::add(Timer* t) {
    if (ticked_) {
        t->started_ = true;
        t->dueMs_ = now_ + t->intervalMs_;
    }
    timers_.push_back(t);
}

void TimerQueue::remove(Timer* t) noexcept {
    const auto it = std::find(timers_.begin(), timers_.end(), t);
    if (it == timers_.end()) return;
    // During a tick the list keeps its length, so the tick's walk over it
    // stays valid; the hole is closed when the tick ends.
    if (ticking_)
        *it = nullptr;
    else
        timers_.erase(it);
}

int TimerQueue::Tick(double nowMs) {
    // A tick from inside a callback would fire timers in the middle of
    // another's work; it is ignored.
    if (ticking_ || std::isnan(nowMs)) return 0;
    if (ticked_ && nowMs < now_) nowMs = now_;
    now_ = nowMs;
    ticked_ = true;
    ticking_ = true;
    int fired = 0;
    const size_t count = timers_.size();  // timers made by callbacks wait for the next tick
    for (size_t i = 0; i < count; ++i) {
        Timer* t = timers_[i];
        if (!t) continue;
        if (!t->started_) {
            t->started_ = true;
            t->dueMs_ = nowMs + t->intervalMs_;
            continue;
        }
        if (t->dueMs_ > nowMs) continue;
        t->dueMs_ += t->intervalMs_;
        if (t->dueMs_ <= nowMs) t->dueMs_ = nowMs + t->intervalMs_;
        ++fired;
        // The callback may delete its own timer, and with it func_: call a
        // copy, and touch nothing of the timer afterwards.
        const Timer::ITimerFunction f = t->func_;
        if (f) f(*t);
    }
    ticking_ = false;
    timers_.erase(std::remove(timers_.begin(), timers_.end(), nullptr), timers_.end());
    return fired;
}

Timer::Timer(TimerQueue& queue, ITimerFunction func, uint32_t intervalMs)
    : queue_(&queue), func_(std::move(func)), intervalMs_(std::max(intervalMs, kMinTimerIntervalMs)) {}

std::unique_ptr<Timer> Timer::Create(ITimerFunction func, uint32_t intervalMs) {
    return Create(TimerQueue::Main(), std::move(func), intervalMs);
}

std::unique_ptr<Timer> Timer::Create(TimerQueue& queue, ITimerFunction func, uint32_t intervalMs) {
    std::unique_ptr<Timer> t(new Timer(queue, std::move(func), intervalMs));
    queue.add(t.get());
    return t;
}

Timer::~Timer() { Stop(); }

void Timer::Stop() noexcept {
    if (!queue_) return;
    queue_->remove(this);
    queue_ = nullptr;
}

}  // namespace iplug
