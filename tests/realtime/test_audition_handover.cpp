// Auditions handed over while blocks run without pause: the main thread posts
// requests as fast as it can, cycling through sounds of different lengths,
// while the audio thread plays small blocks. Every audition voice that starts
// must be one request's sound whole (its data, length and gain together), no
// request may start twice, requests start in the order they were posted, and
// the last request is the one that sounds in the end. Meant for the thread
// sanitizer too.
//
// TBX_STRESS_SECONDS sets the duration (default 2).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "stress_time.h"
#include "audio/player.h"

namespace {

using namespace tbx;

TEST(AuditionHandover, RequestsPostedDuringBlocksStartWholeAndOnce) {
    constexpr int kSounds = 5;
    std::vector<std::vector<float>> left, right;
    for (int i = 0; i < kSounds; ++i) {
        left.emplace_back(static_cast<size_t>(3000 + 500 * i), 0.01f * static_cast<float>(i + 1));
        right.emplace_back(left.back());
    }
    // Request n plays sound n mod 5 with gain n: the gain names the request,
    // the sound must be the one that goes with it.
    const auto soundOf = [](int64_t n) { return size_t(n % kSounds); };

    SnapshotExchange ex;
    Player player(ex);
    player.reset(48000.0, 512);

    std::atomic<bool> stop{false};
    int64_t starts = 0, torn = 0, notNewer = 0, lastStarted = 0;

    std::thread audio([&] {
        HostBlock host;
        host.offline = true;  // no stall check: the test's pauses are not the host's
        host.now = 10.0;
        std::vector<float> l(32), r(32);
        const auto block = [&] {
            player.processBlock(l.data(), r.data(), 32, host);
            host.now += 32.0 / 48000.0;
            for (const Voice& v : player.voices()) {
                if (!v.active || v.track != kAuditionTrack || !v.fresh) continue;
                ++starts;
                const auto n = static_cast<int64_t>(v.gainL);
                const size_t i = soundOf(n);
                if (v.gainL != static_cast<float>(n) || v.left != left[i].data() || v.right != right[i].data() ||
                    v.frames != static_cast<int>(left[i].size())) {
                    ++torn;
                    continue;
                }
                if (n <= lastStarted) ++notNewer;  // started twice, or an older one after a newer
                lastStarted = n;
            }
        };
        while (!stop.load(std::memory_order_relaxed)) block();
        for (int i = 0; i < 4; ++i) block();  // takes the last request
    });

    // Gains stay whole numbers a float holds exactly.
    constexpr int64_t kMaxRequests = 1 << 23;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(tbxtest::stressSeconds(2.0));
    int64_t posted = 0;
    while (std::chrono::steady_clock::now() < end && posted + 64 < kMaxRequests) {
        for (int burst = 0; burst < 64; ++burst) {
            ++posted;
            const size_t i = soundOf(posted);
            player.requestAudition(left[i].data(), right[i].data(), static_cast<int>(left[i].size()), 48000.0,
                                   static_cast<float>(posted));
        }
        std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_GT(posted, 1000);
    EXPECT_GT(starts, 10);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(notNewer, 0);
    EXPECT_EQ(lastStarted, posted);
}

}  // namespace
