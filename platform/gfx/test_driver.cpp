/*
 * Drives one graphics context from test code: each input call hands its event to the context, then
 * drains the platform's pending answers, so their effects are in place on return. The last pointer
 * position is kept in x_ and y_; drags start from it and key events are sent at it. Input calls
 * ask for no frame; drawing is requested only by Tick, which RunFor repeats on the test clock, and
 * by Render. Tooltip lookups ask the region source afresh on each call.
 */
#include "gfx/test_driver.h"

#include <cmath>

namespace iplug::igraphics {

TestDriver::TestDriver() : TestDriver(Options{}) {}

// graphics_ is built on platform_, so platform_ must stay declared before it: members are
// constructed in that order and destroyed in reverse.
TestDriver::TestDriver(const Options& options)
    : graphics_(std::make_unique<IGraphics>(platform_, options.width, options.height, options.fps,
                                            options.drawScale)) {
    graphics_->SetScreenScale(options.screenScale);
}

TestDriver::~TestDriver() = default;

void TestDriver::Settle() {
    // A completion that opens another request gets its answer in the next round.
    while (platform_.Deliver() > 0) {
    }
}

bool TestDriver::Tick() {
    Settle();
    // Runs before the dirty check, so whatever it marks dirty is drawn in this same tick.
    if (idle_) idle_();
    if (!graphics_->IsDirty()) return false;
    graphics_->Draw();
    return true;
}

int TestDriver::RunFor(double ms) {
    // At 60 fps a step is about 16.67 ms, so RunFor(40) ticks at 16.67 and 33.33.
    const double step = 1000.0 / graphics_->FPS();
    const double end = NowMs() + ms;
    int drawn = 0;
    // The small allowance keeps a whole number of frames from losing the
    // last one to rounding.
    while (NowMs() + step <= end + 1e-6) {
        SetNowMs(NowMs() + step);
        drawn += Tick() ? 1 : 0;
    }
    // The remainder passes without a tick, and the next call measures its first step from here.
    // Spans shorter than a frame therefore tick nothing, even when called repeatedly.
    SetNowMs(end);
    return drawn;
}

Image TestDriver::Render() {
    Settle();
    if (idle_) idle_();
    graphics_->SetAllControlsDirty();
    graphics_->Draw();
    return graphics_->GetCanvas().Pixels();
}

void TestDriver::MoveTo(float x, float y) {
    x_ = x;
    y_ = y;
    graphics_->OnMouseOver(x, y, IMouseMod());
    Settle();
}

void TestDriver::Leave() {
    // x_ and y_ stay as they were, so later keys still go to the last position.
    graphics_->OnMouseOut();
    Settle();
}

void TestDriver::Press(float x, float y, const IMouseMod& mod) {
    x_ = x;
    y_ = y;
    graphics_->OnMouseDown(x, y, mod);
    Settle();
}

void TestDriver::DragTo(float x, float y, int steps, const IMouseMod& mod) {
    // Zero or negative counts become one step, which also keeps the division below valid.
    steps = steps < 1 ? 1 : steps;
    // The start is copied because the loop overwrites x_ and y_. From 0 to 10 in 4 steps gives
    // 2.5, 5, 7.5 and 10.
    const float x0 = x_, y0 = y_;
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        x_ = x0 + (x - x0) * t;
        y_ = y0 + (y - y0) * t;
        graphics_->OnMouseDrag(x_, y_, mod);
        Settle();
    }
}

void TestDriver::Release(float x, float y, const IMouseMod& mod) {
    x_ = x;
    y_ = y;
    graphics_->OnMouseUp(x, y, mod);
    Settle();
}

void TestDriver::Click(float x, float y, const IMouseMod& mod) {
    MoveTo(x, y);
    Press(x, y, mod);
    Release(x, y, mod);
}

// As a desktop reports one: press, release, the second press as a double
// click, release.
void TestDriver::DoubleClick(float x, float y, const IMouseMod& mod) {
    Click(x, y, mod);
    graphics_->OnMouseDblClick(x, y, mod);
    Settle();
    Release(x, y, mod);
}

void TestDriver::Wheel(float x, float y, float d, const IMouseMod& mod) {
    MoveTo(x, y);
    graphics_->OnMouseWheel(x, y, mod, d);
    Settle();
}

bool TestDriver::KeyDown(const IKeyPress& key) {
    const bool handled = graphics_->OnKeyDown(x_, y_, key);
    Settle();
    return handled;
}

bool TestDriver::KeyUp(const IKeyPress& key) {
    const bool handled = graphics_->OnKeyUp(x_, y_, key);
    Settle();
    return handled;
}

bool TestDriver::Key(const IKeyPress& key) {
    const bool handled = KeyDown(key);
    KeyUp(key);
    return handled;
}

void TestDriver::Drop(const std::vector<std::string>& paths, float x, float y) {
    x_ = x;
    y_ = y;
    graphics_->OnDrop(paths, x, y);
    Settle();
}

bool TestDriver::HasTooltip(std::string_view tooltip) const {
    if (!regions_) return false;
    for (const auto& r : regions_())
        if (r.tooltip == tooltip) return true;
    return false;
}

IRECT TestDriver::RegionByTooltip(std::string_view tooltip) const {
    if (!regions_) throw ScriptError("test driver: no region list to find \"" + std::string(tooltip) + "\" in");
    const std::vector<Region> regions = regions_();
    // Searched backwards because the topmost region is last, so it wins when tooltips repeat.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (it->tooltip == tooltip) return it->rect;
    std::string known;
    for (const auto& r : regions)
        if (!r.tooltip.empty()) known += "\n  " + r.tooltip;
    throw ScriptError("test driver: no region with the tooltip \"" + std::string(tooltip) + "\"; there are:" +
                      (known.empty() ? std::string(" none") : known));
}

void TestDriver::ClickTooltip(std::string_view tooltip) {
    const IRECT r = RegionByTooltip(tooltip);
    Click(r.MW(), r.MH());
}

}  // namespace iplug::igraphics
