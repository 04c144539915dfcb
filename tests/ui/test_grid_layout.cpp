// The step grid's geometry as every painter makes it (cells from x 376 to 896,
// rows 38 high): the reference layouts of common loops, the paging rule, the
// gap sizes at their thresholds, odd groupings, and the hit test at the cells'
// edges.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ui/grid_layout.h"

namespace {

using tbx::GridLayout;

constexpr float kLeft = 376.f;
constexpr float kRight = 896.f;
constexpr float kRowHeight = 38.f;

struct Loop {
    int steps, bars, stepsPerBar, stepsPerGroup;
    bool paging;
    int page;
};

GridLayout layout(const Loop& l) {
    return tbx::gridLayout(l.steps, l.bars, l.stepsPerBar, l.stepsPerGroup, kLeft, kRight, l.paging, kRowHeight,
                           l.page);
}

// The gap after the cell of `step`, up to the next cell.
float gapAfter(const GridLayout& g, int step) { return g.x(step + 1) - (g.x(step) + g.cellW()); }

// Positions near x 900 in float are good to about 1e-4.
constexpr float kTol = 1e-3f;

float lastCellEnd(const GridLayout& g) { return g.x(g.firstStep + g.shownSteps - 1) + g.cellW(); }

TEST(GridLayout, ReferenceLayouts) {
    struct Case {
        const char* name;
        Loop loop;
        int pages, shownSteps, firstStep;
        float cellW;
        std::array<float, 6> firstSixX;  // of the first six shown cells, to 2 decimals
    };
    const Case cases[] = {
        {"2 bars of 16, beats of 4", {32, 2, 16, 4, true, 0}, 1, 32, 0, 12.34375f,
         {376.f, 391.34f, 406.69f, 422.03f, 441.38f, 456.72f}},
        {"4 bars of 16, first page", {64, 4, 16, 4, true, 0}, 2, 32, 0, 12.34375f,
         {376.f, 391.34f, 406.69f, 422.03f, 441.38f, 456.72f}},
        {"4 bars of 16, second page", {64, 4, 16, 4, true, 1}, 2, 32, 32, 12.34375f,
         {376.f, 391.34f, 406.69f, 422.03f, 441.38f, 456.72f}},
        {"4 bars of 16, song mode", {64, 4, 16, 4, false, 0}, 1, 64, 0, 4.796875f,
         {376.f, 382.80f, 389.59f, 396.39f, 408.19f, 414.98f}},
        {"1 bar of 16", {16, 1, 16, 4, true, 0}, 1, 16, 0, 28.9375f,
         {376.f, 407.94f, 439.88f, 471.81f, 507.75f, 539.69f}},
        {"2 bars of 12, beats of 3", {24, 2, 12, 3, true, 0}, 1, 24, 0, 17.458333f,
         {376.f, 396.46f, 416.92f, 441.38f, 461.83f, 482.29f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridLayout g = layout(c.loop);
        EXPECT_EQ(g.pages, c.pages);
        EXPECT_EQ(g.shownSteps, c.shownSteps);
        EXPECT_EQ(g.firstStep, c.firstStep);
        EXPECT_NEAR(g.cellW(), c.cellW, 1e-5);
        // Half a hundredth, and a little more for the float sums: 441.375 reads 441.38.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(g.x(g.firstStep + k), c.firstSixX[k], 0.0051) << "cell " << k;
        // A 38 px row holds 26 px cells starting 6 px below its top.
        EXPECT_EQ(g.top(g.firstStep + 5), 6.f);
        EXPECT_EQ(g.cellHeight, 26.f);
    }
    // The first cell of bar 2 comes after a group gap of 7 and a bar gap of 4.
    const GridLayout g = layout({32, 2, 16, 4, true, 0});
    EXPECT_FLOAT_EQ(g.x(16), 641.5f);
    EXPECT_NEAR(gapAfter(g, 15), 11.f, kTol);
}

TEST(GridLayout, PagesAndShownSteps) {
    struct Case {
        const char* name;
        Loop loop;
        int pages, firstStep, shownSteps;
    };
    const Case cases[] = {
        {"a page above the last shows the second", {64, 4, 16, 4, true, 5}, 2, 32, 32},
        {"a negative page shows the first", {64, 4, 16, 4, true, -3}, 2, 0, 32},
        {"eight bars split into halves of four", {128, 8, 16, 4, true, 1}, 2, 64, 64},
        {"three bars: one page", {48, 3, 16, 4, true, 1}, 1, 0, 48},
        {"five bars: one page", {80, 5, 16, 4, true, 1}, 1, 0, 80},
        {"two bars: one page", {32, 2, 16, 4, true, 1}, 1, 0, 32},
        {"steps that are not whole bars: one page", {60, 4, 16, 4, true, 1}, 1, 0, 60},
        {"every input zero: one cell", {0, 0, 0, 0, true, 1}, 1, 0, 1},
        {"every input negative: one cell", {-8, -4, -16, -4, true, -1}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridLayout g = layout(c.loop);
        EXPECT_EQ(g.pages, c.pages);
        EXPECT_EQ(g.firstStep, c.firstStep);
        EXPECT_EQ(g.shownSteps, c.shownSteps);
    }
}

TEST(GridLayout, ALoopWithoutStepsIsOneCellAcrossTheSpan) {
    const GridLayout g = layout({0, 0, 0, 0, true, 0});
    EXPECT_EQ(g.x(0), kLeft);
    EXPECT_EQ(g.cellW(), kRight - kLeft);
    EXPECT_EQ(g.stepAt(kLeft), 0);
    EXPECT_EQ(g.stepAt(kRight - 0.01f), 0);
    EXPECT_EQ(g.stepAt(kRight), -1);
}

// The gaps follow the number of shown steps, and whatever the grouping the
// cells and gaps fill the span exactly: the last cell ends at the right edge.
TEST(GridLayout, GapsAndSpanByShownSteps) {
    struct Case {
        const char* name;
        Loop loop;
        float stepGap, groupGap;
        int groupEnd;  // a step that ends a group inside a bar
    };
    const Case cases[] = {
        {"40 steps", {40, 1, 40, 4, true, 0}, 3.f, 7.f, 3},
        {"41 steps, the last group a single step", {41, 1, 41, 4, true, 0}, 2.f, 7.f, 3},
        {"80 steps", {80, 1, 80, 4, true, 0}, 2.f, 7.f, 3},
        {"81 steps", {81, 1, 81, 4, true, 0}, 1.f, 4.f, 3},
        {"4 bars of 32 in song mode: the most steps", {128, 4, 32, 4, false, 0}, 1.f, 4.f, 3},
        {"16 steps in groups of 3", {16, 1, 16, 3, true, 0}, 3.f, 7.f, 2},
        {"groups longer than the loop", {16, 1, 16, 32, true, 0}, 3.f, 7.f, -1},
        {"5 bars of 12, beats of 3", {60, 5, 12, 3, true, 0}, 2.f, 7.f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridLayout g = layout(c.loop);
        EXPECT_NEAR(gapAfter(g, 0), c.stepGap, kTol);
        if (c.groupEnd >= 0) {
            EXPECT_NEAR(gapAfter(g, c.groupEnd), c.groupGap, kTol);
        }
        EXPECT_EQ(g.x(g.firstStep), kLeft);
        EXPECT_NEAR(lastCellEnd(g), kRight, kTol);
    }
    // 128 steps on one page still leave cells over 2 px wide.
    EXPECT_FLOAT_EQ(layout({128, 4, 32, 4, false, 0}).cellW(), 2.25f);
}

// Groups count from the start of the page, not of the bar: with bars of 7 in
// groups of 4 the bar line falls inside a group and adds the bar gap to a step
// gap there, and the next group starts a step later.
TEST(GridLayout, BarLineInsideAGroup) {
    const GridLayout g = layout({14, 2, 7, 4, true, 0});
    EXPECT_NEAR(gapAfter(g, 3), 7.f, kTol);      // group gap
    EXPECT_NEAR(gapAfter(g, 6), 3.f + 4, kTol);  // step gap + bar gap
    EXPECT_NEAR(gapAfter(g, 7), 7.f, kTol);      // group gap, no bar line
    EXPECT_NEAR(lastCellEnd(g), kRight, kTol);
}

// A cell takes the points from its left edge up to, not including, its right
// edge, as a clickable region does; gaps and the outside take none.
TEST(GridLayout, HitTestAtTheEdges) {
    const GridLayout two = layout({32, 2, 16, 4, true, 0});
    const GridLayout second = layout({64, 4, 16, 4, true, 1});
    const float endOf0 = two.x(0) + two.cellW();
    struct Case {
        const char* name;
        const GridLayout& grid;
        float px;
        int step;
    };
    const Case cases[] = {
        {"left edge of the grid", two, kLeft, 0},
        {"just left of the grid", two, std::nextafter(kLeft, 0.f), -1},
        {"right edge of the first cell", two, endOf0, -1},
        {"just inside the first cell's right edge", two, std::nextafter(endOf0, 0.f), 0},
        {"in the step gap", two, endOf0 + 1.5f, -1},
        {"left edge of the second cell", two, two.x(1), 1},
        {"in the bar gap before bar 2", two, two.x(16) - 2.f, -1},
        {"left edge of bar 2", two, two.x(16), 16},
        {"just inside the right edge of the grid", two, kRight - 0.001f, 31},
        {"right edge of the grid", two, kRight, -1},
        {"far right", two, 1000.f, -1},
        {"second page's left edge is step 32", second, kLeft, 32},
        {"second page's right edge", second, kRight - 0.001f, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.grid.stepAt(c.px), c.step);
    }
    // Steps of the other page lie outside the span, on their own side of it.
    EXPECT_LT(second.x(31) + second.cellW(), kLeft);
    EXPECT_GE(layout({64, 4, 16, 4, true, 0}).x(32), kRight);
}

}  // namespace
