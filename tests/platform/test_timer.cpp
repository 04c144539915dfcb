// Timers fire only from their queue's Tick: on time, once per tick however
// late the tick, never after Stop or deletion, and safely when a callback
// deletes or creates timers (itself included) in the middle of a tick.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plug/timer.h"

namespace {

using iplug::Timer;
using iplug::TimerQueue;

TEST(Timer, FiresFromTicksOnTimeAndOnceForALateTick) {
    TimerQueue q;
    int fired = 0;
    auto t = Timer::Create(q, [&](Timer&) { ++fired; }, 50);
    // Made before the first tick: its first deadline is 50 ms after it.
    const struct {
        double now;
        int total;
    } steps[] = {
        {1000, 0}, {1049, 0}, {1050, 1}, {1050, 1}, {1099.9, 1}, {1100, 2},
        {1300, 3},  // 150 ms late: one call, not four
        {1349, 3}, {1350, 4},
        {900, 4},  // a clock that goes back counts as the last tick
        {1400, 5},
    };
    for (const auto& s : steps) {
        q.Tick(s.now);
        EXPECT_EQ(fired, s.total) << "at " << s.now;
    }

    // Made after the queue has a time: due one interval after the last tick.
    int late = 0;
    auto u = Timer::Create(q, [&](Timer&) { ++late; }, 0);  // 0 ms is raised to the minimum
    EXPECT_EQ(u->GetInterval(), iplug::kMinTimerIntervalMs);
    q.Tick(1400);
    EXPECT_EQ(late, 0);
    q.Tick(1401);
    EXPECT_EQ(late, 1);

    t->Stop();
    EXPECT_FALSE(t->IsRunning());
    q.Tick(5000);
    EXPECT_EQ(fired, 5);
    EXPECT_EQ(q.Count(), 1u);
}

TEST(Timer, CallbacksMayDeleteAndCreateTimersDuringATick) {
    TimerQueue q;
    std::vector<char> log;
    std::unique_ptr<Timer> a, b, c, made;
    a = Timer::Create(q, [&](Timer&) {
        log.push_back('a');
        a.reset();  // deletes itself
        c.reset();  // and a timer due in this very tick
        made = Timer::Create(q, [&](Timer&) { log.push_back('m'); }, 10);
    }, 10);
    b = Timer::Create(q, [&](Timer& self) {
        log.push_back('b');
        EXPECT_EQ(q.Tick(1e9), 0);  // a tick inside a tick does nothing
        EXPECT_TRUE(self.IsRunning());
    }, 10);
    c = Timer::Create(q, [&](Timer&) { log.push_back('c'); }, 10);
    q.Tick(0);
    EXPECT_EQ(q.Tick(10), 2);
    EXPECT_EQ(std::string(log.begin(), log.end()), "ab");  // c was deleted first; m is new
    EXPECT_EQ(q.Count(), 2u);
    q.Tick(20);
    EXPECT_EQ(std::string(log.begin(), log.end()), "abbm");
}

TEST(Timer, ATimerOutlivingItsQueueIsDetached) {
    std::unique_ptr<Timer> t;
    int fired = 0;
    {
        TimerQueue q;
        t = Timer::Create(q, [&](Timer&) { ++fired; }, 5);
        EXPECT_TRUE(t->IsRunning());
    }
    EXPECT_FALSE(t->IsRunning());
    t.reset();  // no queue to leave: safe
    EXPECT_EQ(fired, 0);
}

TEST(Timer, CreateWithoutAQueueUsesTheMainQueue) {
    TimerQueue& mainQueue = TimerQueue::Main();
    int fired = 0;
    const size_t before = mainQueue.Count();
    {
        auto t = Timer::Create([&](Timer&) { ++fired; }, 50);
        EXPECT_EQ(mainQueue.Count(), before + 1);
        mainQueue.Tick(1e6);
        mainQueue.Tick(1e6 + 50);
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(mainQueue.Count(), before);
}

}  // namespace
