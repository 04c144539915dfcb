#pragma once
// The interface's holder: what the controller keeps of the open editor
// window. Building the interface makes a new holder each time the editor
// window is made; the controller owns it (dropping the previous one, see
// Tambrix::TakeUI) and forgets it when the window closes, before the
// window's graphics go.

#include "gfx/graphics.h"
#include "plugin/editor_ui.h"

namespace tbxui {
class TestPage;
}

namespace tbx {

class Tambrix;

class TambrixUI : public EditorUI {
public:
    explicit TambrixUI(Tambrix& controller) : core(controller) {}
    TambrixUI(const TambrixUI&) = delete;
    TambrixUI& operator=(const TambrixUI&) = delete;

    // Builds the interface into the new graphics context `g`: a new holder
    // that the controller takes (controller.ui names it afterwards), the zoom
    // limits (1.0 to 2.0), the corner resizer, mouse-over events, the five
    // faces, and the root control over the whole window. A face that does
    // not load is a broken build: it throws std::runtime_error naming it.
    static void Build(Tambrix& controller, iplug::igraphics::IGraphics* g);

    // The controller's idle call: the root's poll. Never draws.
    void OnIdle() override;

    Tambrix& core;
    // The root control, owned by the graphics context; null until built.
    tbxui::TestPage* root = nullptr;
};

}  // namespace tbx
