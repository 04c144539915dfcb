#pragma once
// The in-process test driver: a graphics context on a ScriptedPlatform with a
// clock the test sets, driven the way a desktop host drives it. It sends
// mouse, wheel, key and drop events through the context's own dispatch (in
// design units), runs the host's idle call and frames on the test clock,
// draws frames into images, and finds the interface's clickable regions by
// their tooltips once the interface gives it its region list.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/scripted_platform.h"

namespace iplug::igraphics {

class TestDriver {
public:
    struct Options {
        int width = 1280;
        int height = 760;
        int fps = 60;
        float drawScale = 1.f;
        int screenScale = 1;
    };
    TestDriver();
    explicit TestDriver(const Options& options);
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    IGraphics& Graphics() { return *graphics_; }
    ScriptedPlatform& Platform() { return platform_; }

    // What the host calls at every frame tick before it draws (the
    // controller's idle call, which polls the interface).
    void SetIdle(std::function<void()> fn) { idle_ = std::move(fn); }

    // ---- Clock and frames ------------------------------------------------------

    double NowMs() const { return platform_.NowMs(); }
    void SetNowMs(double ms) { platform_.SetNowMs(ms); }
    // One tick of the host: answers delivered, the idle call, and a frame
    // when the context is dirty. True when a frame was drawn.
    bool Tick();
    // Ticks at the frame rate over `ms` of the test clock (the clock moves
    // one frame interval before each tick); returns the frames drawn.
    int RunFor(double ms);
    // Draws a whole frame now (every control, dirty or not) and returns a
    // copy of the canvas.
    Image Render();

    // ---- Events (design units) -------------------------------------------------

    // The pointer moves to the point (mouse-over), presses and releases.
    void Click(float x, float y, const IMouseMod& mod = IMouseMod(true));
    void DoubleClick(float x, float y, const IMouseMod& mod = IMouseMod(true));
    void MoveTo(float x, float y);
    void Leave();
    void Press(float x, float y, const IMouseMod& mod = IMouseMod(true));
    // Drag events in `steps` equal steps from the last position to (x, y).
    void DragTo(float x, float y, int steps = 1, const IMouseMod& mod = IMouseMod(true));
    void Release(float x, float y, const IMouseMod& mod = IMouseMod(true));
    void Wheel(float x, float y, float d, const IMouseMod& mod = IMouseMod());
    // A key pressed and released at the pointer's position; whether the press was handled.
    bool Key(const IKeyPress& key);
    bool KeyDown(const IKeyPress& key);
    bool KeyUp(const IKeyPress& key);
    void Drop(const std::vector<std::string>& paths, float x, float y);

    // ---- Regions ---------------------------------------------------------------

    struct Region {
        IRECT rect;
        std::string tooltip;
    };
    // The interface's clickable regions of the last frame, topmost last.
    void SetRegionSource(std::function<std::vector<Region>()> fn) { regions_ = std::move(fn); }
    bool HasTooltip(std::string_view tooltip) const;
    // The topmost region with exactly this tooltip; a missing one throws
    // ScriptError listing the tooltips there are.
    IRECT RegionByTooltip(std::string_view tooltip) const;
    // Clicks the middle of that region.
    void ClickTooltip(std::string_view tooltip);

private:
    void Settle();  // delivers answers until none are left

    ScriptedPlatform platform_;
    std::unique_ptr<IGraphics> graphics_;
    std::function<void()> idle_;
    std::function<std::vector<Region>()> regions_;
    float x_ = 0.f;
    float y_ = 0.f;
};

}  // namespace iplug::igraphics
