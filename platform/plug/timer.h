#pragma once
// Timers without a thread of their own. A timer belongs to a TimerQueue, and
// it fires only when somebody calls the queue's Tick with the time: the
// application's main loop, the headless host, or a test that steps time by
// hand. Everything here belongs to the one thread that ticks the queue
// (the main thread); nothing locks.
//
// A timer's first deadline is one interval after the queue's last tick, or,
// for a queue that has never ticked, one interval after its first tick. A
// tick fires each due timer at most once: a queue ticked late does not
// replay the missed intervals, it fires once and counts the next interval
// from the tick.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace iplug {

class Timer;
class TimerQueue;

// The shortest interval; shorter requests are raised to it.
inline constexpr uint32_t kMinTimerIntervalMs = 1;

class TimerQueue {
public:
    TimerQueue() = default;
    ~TimerQueue();  // timers still alive are detached and never fire again
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // The process's main-thread queue, which Timer::Create without a queue
    // uses.
    static TimerQueue& Main();

    // Fires every timer whose deadline is at or before `nowMs`, in the order
    // the timers were created. A callback may stop or delete any timer
    // (itself included) and create new ones; a timer created during a tick
    // first fires on a later tick. Returns the number of callbacks run. A
    // time earlier than the last tick's counts as the last tick's.
    int Tick(double nowMs);

    size_t Count() const;  // running timers

private:
    friend class Timer;
    void add(Timer* t);
    void remove(Timer* t) noexcept;

    std::vector<Timer*> timers_;  // null where a timer left during a tick
    bool ticking_ = false;
    bool ticked_ = false;
    double now_ = 0.0;
};

class Timer {
public:
    using ITimerFunction = std::function<void(Timer&)>;

    // A running timer on the main-thread queue calling `func` every
    // `intervalMs` milliseconds. The caller owns it; deleting it stops it.
    static std::unique_ptr<Timer> Create(ITimerFunction func, uint32_t intervalMs);
    static std::unique_ptr<Timer> Create(TimerQueue& queue, ITimerFunction func, uint32_t intervalMs);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // After Stop the timer never fires again (it cannot be restarted).
    void Stop() noexcept;
    bool IsRunning() const noexcept { return queue_ != nullptr; }
    uint32_t GetInterval() const noexcept { return intervalMs_; }

private:
    friend class TimerQueue;
    Timer(TimerQueue& queue, ITimerFunction func, uint32_t intervalMs);

    TimerQueue* queue_;
    ITimerFunction func_;
    uint32_t intervalMs_;
    bool started_ = false;  // the deadline is set (the queue had a time)
    double dueMs_ = 0.0;
};

}  // namespace iplug
