#pragma once
// The geometry of the step grid: where the cell of each step lies, how wide a
// cell is, which steps are shown (a loop of four or more bars is shown a half
// at a time, on two pages) and where the cells sit inside a part row. Every
// painter of the grid makes its own from the same inputs, so all of them agree
// on the same cells; it is plain numbers, nothing of the graphics layer.

namespace tbx {

struct GridLayout {
    float left = 0.f;       // x of the left edge of the first shown cell (design pixels)
    float right = 0.f;      // x of the right edge of the last shown cell
    int steps = 1;          // steps of the whole loop
    int bars = 1;           // bars of the loop
    int stepsPerBar = 1;    // steps in one bar
    int stepsPerGroup = 1;  // steps in one group (one beat)
    int pages = 1;          // 1, or 2 when the loop is shown a half at a time
    int firstStep = 0;      // the first shown step (0, or shownSteps on the second page)
    int shownSteps = 1;     // steps shown at once: steps, or half of them on two pages
    float cellTop = 6.f;    // top of the cells relative to the top of a row
    float cellHeight = 0.f; // rowHeight - 12
    float rowHeight = 0.f;  // height of one part row

    // The width of one cell: for a loop of whole bars the shown cells and the
    // gaps between them fill left..right exactly.
    float cellW() const;
    // The left edge of the cell of `step`, a step of the whole loop (not of
    // the page). A step of the other page lies outside left..right.
    float x(int step) const;
    // The top of the cells relative to the row's top; the same for every step.
    float top(int step) const;
    // The shown step whose cell [x(step), x(step) + cellW()) holds `px`, or -1
    // in a gap or outside the cells: the same half-open rule as a clickable
    // region, so the right edge of a cell belongs to what follows it.
    int stepAt(float px) const;
};

// The layout of `steps` steps in `bars` bars between `left` and `right`.
// Inputs below 1 count as 1; `page` is clamped to the pages there are.
GridLayout gridLayout(int steps, int bars, int stepsPerBar, int stepsPerGroup, float left, float right,
                      bool pagingAllowed, float rowHeight, int page);

}  // namespace tbx
