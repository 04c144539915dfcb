#include "ui/ui.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "plugin/controller.h"

#include "ui/fonts.h"
#include "ui/root.h"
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
constexpr const char* kTestPageVariable = "TBX_TEST_PAGE";
}  // namespace

void TambrixUI::Build(Tambrix& controller, IGraphics* g) {
    const char* test = std::getenv(kTestPageVariable);
    Build(controller, g, test != nullptr && *test != '\0' ? Page::Test : Page::Interface);
}

void TambrixUI::Build(Tambrix& controller, IGraphics* g, Page page) {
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
    if (page == Page::Test) {
        ui->testPage =
            static_cast<tbxui::TestPage*>(g->AttachControl(std::make_unique<tbxui::TestPage>(bounds, controller)));
    } else {
        ui->root = static_cast<tbxui::Root*>(g->AttachControl(std::make_unique<tbxui::Root>(bounds, controller)));
        // The handler outlives the interface when the window closes first:
        // it reaches the root only through the shared keys.
        g->SetKeyHandlerFunc([&controller, keys = ui->root->tapKeys()](const IKeyPress& key, bool isUp) {
            return tbxui::Root::HandleKey(controller, *keys, key, isUp);
        });
    }
    controller.StartUpdateCheck();
}

void TambrixUI::OnIdle() {
    if (root != nullptr) root->Tick();
    if (testPage != nullptr) testPage->Tick();
}

}  // namespace tbx
