#pragma once
// The window's first root control: a test page that shows what the graphics
// layer draws (the five faces at the interface's size rule, the palette, the
// shapes the widgets are made of, a clipped text, a bitmap) and answers a
// click and a key, so that a window, a screenshot and an in-process test can
// each be checked end to end. It registers its clickable regions while it
// paints, as every painter of the interface will, and draws nothing new while
// nothing happens.

#include <functional>
#include <string>
#include <vector>

#include "gfx/control.h"
#include "gfx/graphics.h"
#include "gfx/image.h"

namespace tbx {
class Tambrix;
}

namespace tbxui {

class TestPage : public iplug::igraphics::IControl {
public:
    // One clickable region of the last frame.
    struct Hit {
        iplug::igraphics::IRECT rect;
        std::function<void()> onClick;
        std::string tooltip;
    };

    TestPage(const iplug::igraphics::IRECT& bounds, tbx::Tambrix& controller);

    void Draw(iplug::igraphics::IGraphics& g) override;
    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    bool OnKeyDown(float x, float y, const iplug::igraphics::IKeyPress& key) override;

    // The idle poll; the page has nothing to watch yet.
    void Tick() {}
    // Asks for a frame from every frame it draws: the window repaints at its
    // frame rate with nothing changed (a drawing load for measurements).
    void SetAnimated(bool on) { animated_ = on; }

    int clicks() const { return clicks_; }
    const std::string& lastKey() const { return lastKey_; }
    // The regions of the last frame drawn, topmost last.
    const std::vector<Hit>& hits() const { return hits_; }

    // Where the page puts its counting button (design units).
    static constexpr iplug::igraphics::IRECT kCountButton{52.f, 668.f, 212.f, 704.f};
    static constexpr const char* kCountTooltip = "Count a click";

private:
    int hitAt(float x, float y) const;  // topmost region under the point, -1 none
    void faces(iplug::igraphics::IGraphics& g);
    void palette(iplug::igraphics::IGraphics& g);
    void shapes(iplug::igraphics::IGraphics& g);
    void counter(iplug::igraphics::IGraphics& g);

    tbx::Tambrix& core_;
    std::vector<Hit> hits_;
    int hovered_ = -1;                   // index in hits_ under the mouse, -1 none
    iplug::igraphics::IRECT hoverRect_;  // its rectangle, for the frame being drawn
    int clicks_ = 0;
    bool animated_ = false;
    std::string lastKey_;
    std::string lastClick_;
    iplug::igraphics::Image swatch_;  // the bitmap the page paints
};

}  // namespace tbxui
