#pragma once
// The interface's holder: what the controller keeps of the open editor
// window. Building the interface makes a new holder each time the editor
// window is made; the controller owns it (dropping the previous one, see
// Tambrix::TakeUI) and forgets it when the window closes, before the
// window's graphics go.

#include "gfx/graphics.h"
#include "plugin/editor_ui.h"

namespace tbxui {
class Root;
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
    // faces, the root control over the whole window and the tap keys'
    // handler; then the update check starts (at most once a run). A face
    // that does not load is a broken build: it throws std::runtime_error
    // naming it. With TBX_TEST_PAGE set (not empty) the window shows the
    // graphics test page in place of the interface.
    static void Build(Tambrix& controller, iplug::igraphics::IGraphics* g);
    enum class Page { Interface, Test };
    static void Build(Tambrix& controller, iplug::igraphics::IGraphics* g, Page page);

    // The controller's idle call: the root's poll. Never draws.
    void OnIdle() override;

    Tambrix& core;
    // The root control, owned by the graphics context; null until built
    // (and when the test page stands in its place).
    tbxui::Root* root = nullptr;
    tbxui::TestPage* testPage = nullptr;
};

}  // namespace tbx
