/*
 * Pins the curve points chosen for each preset number, including the fallback for unknown ones,
 * and the defaults and limits that go with Proc.
 */
#include <gtest/gtest.h>

#include "model/proc.h"

namespace tbx {
namespace {

TEST(CurvePoints, PresetsAndFallback) {
    struct Case { int preset; float x2, y2, x3; };
    const Case cases[] = {
        {1, 0.28f, 0.45f, 0.55f},   // smooth
        {2, 0.40f, 0.32f, 0.72f},   // pump
        {0, 0.22f, 0.72f, 0.38f},   // tight
        {7, 0.22f, 0.72f, 0.38f},   // any other number is tight
        {-1, 0.22f, 0.72f, 0.38f},
    };
    for (const Case& c : cases) {
        int n = 0;
        const CurvePoint* p = wp5CurvePoints(c.preset, n);
        ASSERT_EQ(n, 5);
        EXPECT_EQ(p[0].x, 0.0f);
        EXPECT_EQ(p[2].x, c.x2) << c.preset;
        EXPECT_EQ(p[2].y, c.y2) << c.preset;
        EXPECT_EQ(p[3].x, c.x3) << c.preset;
        EXPECT_EQ(p[4].x, 1.0f);
        EXPECT_EQ(p[4].y, 1.0f);
    }
}

TEST(Proc, DefaultMeansNoProcessing) {
    Proc p;
    EXPECT_FALSE(p.on);
    EXPECT_EQ(p.release, 0.45f);
    EXPECT_EQ(p, Proc{});
    // Widening a float to double is exact, so these decimals pin the stored float itself: the
    // first is the float nearest 1/6, not the double.
    EXPECT_EQ(double(kDuckMin), 0.1666666716337204);
    EXPECT_EQ(double(kDuckMax), 0.699999988079071);
    EXPECT_EQ(double(kReleaseMin), 0.10000000149011612);
}

}  // namespace
}  // namespace tbx
