/*
 * Checks how a sample is turned into a reversed swell that leads into a hit, using a synthetic
 * decaying tone whose forward samples give the expected values. The buffers are changed in place,
 * and the lead time in milliseconds goes in as a hint for claps and comes back as the distance
 * from the new start to the anchor. Claps are compared sample by sample with the source, while
 * hats are checked through their length and anchor. The region finder, the anchor search and the
 * fade are also called directly, either to derive expectations or to be tested alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/reverse.h"
#include "library/active_region.h"
#include "model/dm.h"
#include "model/loop.h"

namespace tbx {
namespace {

constexpr int kRate = 48000;

// A decaying 440 Hz tone that starts at frame `at`: audible for about 247 ms.
std::vector<float> tone(size_t n, size_t at) {
    std::vector<float> v(n, 0.0f);
    for (size_t i = at; i < n; ++i) {
        const double t = double(i - at) / kRate;
        v[i] = float(0.8 * std::exp(-t * 20) * std::sin(2 * 3.141592653589793 * 440 * t));
    }
    return v;
}

// Raised-cosine gain sampled at half-frame offsets, so it rises from just above 0 at i = 0 to just
// below 1 at i = f - 1. A fade-out uses the same curve by counting i from the last frame. f must
// not be 0.
double rise(size_t i, size_t f) { return 0.5 - 0.5 * dm::cos(3.14159265358979 * (double(i) + 0.5) / double(f)); }

Track reversePart(Role role) {
    Track t;
    t.id = "rev";
    t.role = role;
    return t;
}

// Only the end is returned. A failed search is recorded as a test failure but does not stop the
// caller, which then gets 0.
size_t regionEnd(const std::vector<float>& v) {
    size_t s = 0, e = 0;
    EXPECT_TRUE(activeRegion(v.data(), nullptr, v.size(), kRate, s, e));
    return e;
}

TEST(ReverseClap, FromTheKnownAttackToTheRegionEnd) {
    std::vector<float> src = tone(19200, 960);
    for (size_t i = 200; i < 700; ++i) src[i] = 0.3f * float(int(i % 7) - 3) / 3;  // noise before the attack
    const size_t end = regionEnd(src);
    std::vector<float> l = src, r = src;
    float pre = 20.0f;  // the attack at frame 960, whatever the region's start
    makeReverse(reversePart(Role::ReverseClap), kRate, l, r, pre);
    // The 20 ms lead-in is 20 x 48 = 960 frames, so the reversal covers frames 960 to end - 1 and
    // the noise at 200..699 must not appear in it.
    const size_t len = end - 960;
    ASSERT_EQ(l.size(), len);
    EXPECT_EQ(r, l);
    // The attack is now the last thing heard, so the lead equals the whole new length.
    EXPECT_FLOAT_EQ(pre, float(double(len) / 48.0));
    // Unfaded in the middle: the forward sound back to front.
    for (size_t i = 720; i < len - 96; i += 37) ASSERT_EQ(l[i], src[end - 1 - i]) << i;
    // The fade-in is 10 % of the length, held to 5..15 ms; the fade-out 2 ms.
    const size_t fin = std::min<size_t>(size_t(std::min(0.1 * double(len), 720.0)), len / 2);
    // Output frame i comes from source frame end - 1 - i. The last fade-in frame, fin - 1,
    // therefore reads src[end - fin].
    EXPECT_EQ(l[fin - 1], float(double(src[end - fin]) * rise(fin - 1, fin)));
    EXPECT_EQ(l[len - 1], float(double(src[960]) * rise(0, 96)));
}

TEST(ReverseClap, LongerThanItsMaximumKeepsTheSwellIntoTheAttack) {
    const std::vector<float> src = tone(19200, 960);
    std::vector<float> l = src, r;  // mono: an empty right channel
    float pre = 20.0f;
    Track t = reversePart(Role::ReverseClap);
    t.rev_len_ms = 100;
    makeReverse(t, kRate, l, r, pre);
    // 100 ms at 48 frames per millisecond is 4800 frames. The cut drops the far end of the decay,
    // which would have opened the swell, and keeps the part next to the attack.
    ASSERT_EQ(l.size(), 4800u);
    EXPECT_EQ(r, l);
    EXPECT_FLOAT_EQ(pre, 100.0f);
    // The last frames are those just after the attack, reversed.
    for (size_t j = 96; j < 4800 - 480; j += 53) ASSERT_EQ(l[4799 - j], src[960 + j]) << j;
    // The fade-in is 10 % of 4800, or 480 frames: frame 479 is the last one scaled and frame 480
    // the first to match the source exactly.
    EXPECT_EQ(l[479], float(double(src[960 + 4800 - 480]) * rise(479, 480)));
    EXPECT_EQ(l[480], src[960 + 4800 - 481]);
}

TEST(ReverseClap, FindsTheAttackWhenNoLeadInIsKnown) {
    const std::vector<float> src = tone(19200, 960);
    const size_t end = regionEnd(src);
    float peak = 0;
    for (size_t i = 0; i < end; ++i) peak = std::max(peak, std::fabs(src[i]));
    // Expected attack: the first frame to reach a quarter of the peak. The search ends without a
    // bounds check because the peak itself meets that threshold.
    size_t a = 0;
    while (std::fabs(src[a]) < 0.25f * peak) ++a;
    std::vector<float> l = src, r = src;
    float pre = 0.0f;
    makeReverse(reversePart(Role::ReverseClap), kRate, l, r, pre);
    ASSERT_EQ(l.size(), end - a);
    // With no lead-in given, the expected lead is the new length less the a frames that stood
    // before the attack, held at 0 or above.
    EXPECT_FLOAT_EQ(pre, float(std::max(0.0, (double(end - a) - double(a)) / 48.0)));
}

TEST(MakeReverse, FailuresLeaveNothing) {
    struct Case {
        const char* name;
        Role role;
        std::vector<float> audio;
        int rate;
        float revLen, revMax;
    };
    const Case cases[] = {
        {"silence", Role::ReverseClap, std::vector<float>(4800, 0.0f), kRate, 0, 0},
        {"at -80 dB", Role::ReverseHat, std::vector<float>(4800, 1e-4f), kRate, 0, 0},
        {"no audio", Role::ReverseHat, {}, kRate, 0, 0},
        {"no rate", Role::ReverseClap, tone(4800, 0), 0, 0, 0},
        {"a clap under 12.5 ms", Role::ReverseClap, tone(19200, 0), kRate, 12, 0},
        {"a hat whose transient cannot come late enough", Role::ReverseHat, tone(19200, 0), kRate, 0, 10},
        {"a hat trimmed to nothing", Role::ReverseHat, tone(19200, 0), kRate, 0.001f, 0},
        {"a hat too short for its transient", Role::ReverseHat, tone(1200, 0), kRate, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> l = c.audio, r = c.audio;
        // Starts non-zero so that the check for 0 proves the lead is reset on failure.
        float pre = 5.0f;
        Track t = reversePart(c.role);
        t.rev_len_ms = c.revLen;
        t.rev_max_ms = c.revMax;
        makeReverse(t, c.rate, l, r, pre);
        EXPECT_TRUE(l.empty());
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(pre, 0.0f);
    }
    // 13 ms is long enough.
    std::vector<float> l = tone(19200, 0), r;
    float pre = 0;
    Track t = reversePart(Role::ReverseClap);
    t.rev_len_ms = 13;
    makeReverse(t, kRate, l, r, pre);
    // 13 x 48 = 624 frames, just over the 600 that 12.5 ms makes; the 12 ms case above gives 576
    // and fails.
    EXPECT_EQ(l.size(), 624u);
}

TEST(ReverseHat, AnchorLimitsTrimFromTheFront) {
    const std::vector<float> src = tone(19200, 0);
    struct Case {
        const char* name;
        float len, maxAnchor, tail;
        size_t frames;  // 0: only checked against the whole reversal
    };
    const Case cases[] = {
        {"whole region", 0, 0, 0, 0},
        {"anchor at most 100 ms", 0, 100, 0, 0},
        {"150 ms long", 150, 0, 0, 7200},
        {"5 ms after the transient", 0, 0, 5, 0},
    };
    size_t s = 0, e = 0;
    ASSERT_TRUE(activeRegion(src.data(), nullptr, src.size(), kRate, s, e));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> l = src, r = src;
        float pre = 3.0f;  // a hat finds its own transient
        Track t = reversePart(Role::ReverseHat);
        t.rev_len_ms = c.len;
        t.rev_max_ms = c.maxAnchor;
        t.rev_tail_ms = c.tail;
        makeReverse(t, kRate, l, r, pre);
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(r, l);
        const double anchor = double(pre) * 48.0;
        // A hat's transient must come at least 18 ms in, which is why a 10 ms anchor limit is
        // expected to fail in the test above.
        EXPECT_GE(pre, 18.0f);
        if (c.maxAnchor > 0) {
            EXPECT_LE(pre, c.maxAnchor);
        }
        if (c.frames > 0) {
            EXPECT_EQ(l.size(), c.frames);
        }
        if (c.tail > 0) {
            // The tail limit fixes the end instead: 5 ms is 240 frames after the anchor.
            EXPECT_EQ(l.size(), size_t(anchor) + 240);
        } else {
            // Without a tail limit, measuring the finished audio again must find the same anchor
            // that was reported, so trimming the front has to shift the lead by the same amount.
            EXPECT_NEAR(anchor, double(hatAnchor(l, r, kRate)), 1e-6);
            EXPECT_LE(l.size(), e - s);
        }
    }
}

// The expected indices fit the start of the chosen window plus one frame. In the swell the loudest
// window starts at 3 and moves back to 1, giving 2; the window at 0 has under a third of the peak
// energy and stops the move.
TEST(HatAnchor, LoudestWindowMovedBackOverLoudNeighbours) {
    // At 1000 Hz a window is 2 frames and the hop 1.
    struct Case {
        const char* name;
        std::vector<float> audio;
        size_t want;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"the last of two equal peaks, moved back once", {0, 0, 1, 1, 0, 0, 1, 1, 0, 0}, 6},
        {"a swell that stays loud", {0.1f, 0.7f, 0.8f, 0.9f, 1, 0, 0}, 2},
        {"a single frame", {0.5f}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(hatAnchor(c.audio, c.audio, 1000), c.want) << c.name;
    // A right channel shorter than the left is not read.
    const std::vector<float> l{0, 0, 0, 0, 0, 1, 1, 0}, shortR{1};
    EXPECT_EQ(hatAnchor(l, shortR, 1000), hatAnchor(l, l, 1000));
}

TEST(FadeOut, RaisedCosineOverTheLastFrames) {
    for (size_t frames : {size_t(0), size_t(1), size_t(5), size_t(8), size_t(50)}) {
        SCOPED_TRACE(frames);
        std::vector<float> l(8, 1.0f), r(8, -2.0f);
        fadeOut(l, r, frames);
        // A fade longer than the buffer is shortened to it, so 50 behaves as 8. With 1 frame the
        // last sample is halved, since rise(0, 1) is 0.5, and with 0 nothing changes.
        const size_t f = std::min<size_t>(frames, 8);
        for (size_t i = 0; i < 8; ++i) {
            const size_t fromEnd = 7 - i;
            const double g = fromEnd < f ? rise(fromEnd, f) : 1.0;
            EXPECT_EQ(l[i], float(g)) << i;
            EXPECT_EQ(r[i], float(-2.0 * g)) << i;
        }
    }
    std::vector<float> none, noneR;
    fadeOut(none, noneR, 10);
    EXPECT_TRUE(none.empty());
}

// Samples near the top of the float range overflow if squared in float, so this covers level and
// energy measurements as well as the fades, at a low and a high rate.
TEST(MakeReverse, HugeSamplesStayFinite) {
    for (Role role : {Role::ReverseClap, Role::ReverseHat})
        for (int rate : {8000, 192000}) {
            std::vector<float> l(size_t(rate) / 2), r;
            for (size_t i = 0; i < l.size(); ++i)
                l[i] = float(3.0e38 * std::exp(-double(i) / rate * 20) * ((i % 2) ? 1 : -1));
            // One subnormal sample among the huge ones covers the other end of the range.
            l[l.size() / 3] = 1e-42f;
            float pre = 0;
            makeReverse(reversePart(role), rate, l, r, pre);
            ASSERT_FALSE(l.empty()) << rate;
            for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
            EXPECT_TRUE(std::isfinite(pre));
        }
}

}  // namespace
}  // namespace tbx
