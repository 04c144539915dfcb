#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/active_region.h"

namespace tbx {
namespace {

std::vector<float> burst(size_t frames, size_t from, size_t to, float amp) {
    std::vector<float> v(frames, 0.0f);
    for (size_t k = from; k < to; ++k) v[k] = amp * float(std::sin(0.3 * double(k)));
    return v;
}

TEST(ActiveLength, MeasuresTheAudibleStretch) {
    // At 48 kHz a window is 96 frames and the hop 48.
    const std::vector<float> loud = burst(48000, 4800, 9600, 0.5f);  // 100 ms from 100 ms on
    size_t start = 0, end = 0;
    ASSERT_TRUE(activeRegion(loud.data(), nullptr, loud.size(), 48000, start, end));
    EXPECT_NEAR(double(start), 4800, 96);
    EXPECT_NEAR(double(end), 9600, 96);
    EXPECT_DOUBLE_EQ(activeLengthMs(loud.data(), nullptr, loud.size(), 48000), double(end - start) * 1000 / 48000);
    EXPECT_NEAR(activeLengthMs(loud.data(), loud.data(), loud.size(), 48000), 100, 2);

    // The louder channel counts: a sound only on the right is measured there.
    const std::vector<float> quiet(48000, 0.0f);
    EXPECT_NEAR(activeLengthMs(quiet.data(), loud.data(), loud.size(), 48000), 100, 2);
}

TEST(ActiveLength, NothingAudibleGivesZero) {
    const std::vector<float> hum = burst(4800, 0, 4800, 0.0002f);  // below -72 dB
    const std::vector<float> loud = burst(4800, 0, 4800, 0.5f);
    EXPECT_EQ(activeLengthMs(hum.data(), nullptr, hum.size(), 48000), 0);
    EXPECT_EQ(activeLengthMs(loud.data(), nullptr, 0, 48000), 0);
    EXPECT_EQ(activeLengthMs(loud.data(), nullptr, loud.size(), 0), 0);
    EXPECT_EQ(activeLengthMs(nullptr, loud.data(), loud.size(), 48000), 0);
}

TEST(ActiveLength, LoneClickStillHasARegion) {
    // One loud frame lies in two windows (999 and 1000): no run of three,
    // so the region runs from its first loud window to the end of its last.
    std::vector<float> v(4800, 0.0f);
    v[1000] = 1.0f;
    size_t start = 0, end = 0;
    ASSERT_TRUE(activeRegion(v.data(), nullptr, v.size(), 1000, start, end));  // window 2 frames, hop 1
    EXPECT_EQ(start, 999u);
    EXPECT_EQ(end, 1002u);
    EXPECT_DOUBLE_EQ(activeLengthMs(v.data(), nullptr, v.size(), 1000), 3.0);
}

}  // namespace
}  // namespace tbx
