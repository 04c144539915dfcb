#include "ui/grid_layout.h"

#include <algorithm>

namespace tbx {

namespace {

constexpr float kCellTop = 6.f;     // cells start this far below a row's top
constexpr float kCellMargins = 12.f; // a cell is the row height less this (6 above, 6 below)
constexpr float kBarGap = 4.f;      // added on top of the gap between two bars

// The gaps shrink as more steps share the span, so that cells stay wide
// enough to click: 128 steps on one page still leave cells over 2 px wide.
struct Gaps {
    float step;   // between two cells of one group
    float group;  // between the last cell of a group and the first of the next
};

Gaps gapsFor(int shownSteps) {
    if (shownSteps <= 40) return {3.f, 7.f};
    if (shownSteps <= 80) return {2.f, 7.f};
    return {1.f, 4.f};
}

}  // namespace

float GridLayout::cellW() const {
    const int n = std::max(1, shownSteps);
    const int perGroup = std::max(1, stepsPerGroup);
    const int groups = (n + perGroup - 1) / perGroup;
    const int shownBars = std::max(1, bars / std::max(1, pages));
    const Gaps gaps = gapsFor(n);
    return (right - left - float(groups - 1) * gaps.group - float(shownBars - 1) * kBarGap -
            float(n - groups) * gaps.step) /
           float(n);
}

float GridLayout::x(int step) const {
    const int i = step - firstStep;
    // Integer division truncates towards zero, so a step before the page
    // (negative i) still lands left of the span, as a step after it lands right.
    const int g = i / std::max(1, stepsPerGroup);
    const int b = i / std::max(1, stepsPerBar);
    const Gaps gaps = gapsFor(std::max(1, shownSteps));
    return left + float(i) * cellW() + float(i - g) * gaps.step + float(g) * gaps.group + float(b) * kBarGap;
}

float GridLayout::top(int) const { return cellTop; }

int GridLayout::stepAt(float px) const {
    // x grows with the step, so the candidate is the last shown step whose
    // cell starts at or before px; the test against its right edge uses the
    // same sums a painter uses for the cell's rectangle.
    int lo = firstStep;
    int hi = firstStep + std::max(1, shownSteps);  // one past the last shown step
    if (!(x(lo) <= px)) return -1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (x(mid) <= px)
            lo = mid;
        else
            hi = mid;
    }
    return px < x(lo) + cellW() ? lo : -1;
}

GridLayout gridLayout(int steps, int bars, int stepsPerBar, int stepsPerGroup, float left, float right,
                      bool pagingAllowed, float rowHeight, int page) {
    GridLayout g;
    g.steps = std::max(1, steps);
    g.bars = std::max(1, bars);
    g.stepsPerBar = std::max(1, stepsPerBar);
    g.stepsPerGroup = std::max(1, stepsPerGroup);
    g.left = left;
    g.right = right;
    g.rowHeight = rowHeight;
    g.cellTop = kCellTop;
    g.cellHeight = rowHeight - kCellMargins;

    // Halves only when they split at a bar line: an even number of whole bars.
    const bool twoPages =
        bars >= 4 && pagingAllowed && g.bars % 2 == 0 && g.steps == g.bars * g.stepsPerBar;
    g.pages = twoPages ? 2 : 1;
    g.shownSteps = twoPages ? g.steps / 2 : g.steps;

    const int shownPage = page < 0 ? 0 : std::min(page, g.pages - 1);
    g.firstStep = shownPage * g.shownSteps;
    return g;
}

}  // namespace tbx
