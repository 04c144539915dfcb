#include "ui/ui.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "plugin/controller.h"

#include "ui/fonts.h"
#include "ui/test_page.h"

namespace tbx {

using namespace iplug::igraphics;

namespace {
// How far the window zooms the design, and the corner resizer's look: the
// layer's faint shade at rest, lighter under the mouse and while dragged.
constexpr float kMinScale = 1.f;
constexpr float kMaxScale = 2.f;
constexpr IColor kResizerOver(50, 255, 255, 255);
constexpr IColor kResizerDrag(110, 255, 255, 255);
constexpr float kResizerSize = 14.f;
}  // namespace

void TambrixUI::Build(Tambrix& controller, IGraphics* g) {
    auto owned = std::make_unique<TambrixUI>(controller);
    TambrixUI* ui = owned.get();
    controller.TakeUI(std::move(owned));
    if (g == nullptr) return;
    g->SetScaleConstraints(kMinScale, kMaxScale);
    g->AttachCornerResizer(EUIResizerMode::Scale, false, COLOR_TRANSLUCENT, kResizerOver, kResizerDrag,
                           kResizerSize);
    g->EnableMouseOver(true);
    if (const std::string failed = tbxui::loadFonts(*g); !failed.empty())
        throw std::runtime_error("the embedded font " + failed + " could not be loaded");
    const IRECT bounds(0.f, 0.f, static_cast<float>(g->Width()), static_cast<float>(g->Height()));
    ui->root = static_cast<tbxui::TestPage*>(g->AttachControl(std::make_unique<tbxui::TestPage>(bounds, controller)));
}

void TambrixUI::OnIdle() {
    if (root != nullptr) root->Tick();
}

}  // namespace tbx
