#pragma once
// A controller and its interface on the test driver, as the interface's
// benchmarks open them: a returning user (no tour over the screen, no update
// check, no preferences or library of the user's), the sounds of a given
// catalog and the first tech-house loop of a fixed sequence of seeds, so that
// every run draws the same frames.

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/test_driver.h"
#include "library/catalog.h"
#include "plug/config.h"
#include "plugin/controller.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace tbxbench {

struct UiWindow {
    tbx::Tambrix core;
    iplug::igraphics::TestDriver driver;
    tbxui::Root* root = nullptr;

    // `dress`: what the controller is given after its first loop and before
    // the interface opens.
    UiWindow(iplug::EAPI api, const tbx::CatalogRef& catalog, const iplug::igraphics::TestDriver::Options& zoom = {},
             const std::function<void(tbx::Tambrix&)>& dress = {})
        : core(instance(api), quiet()), driver(zoom) {
        core.updates = false;
        core.tipsSeen = true;
        core.SetCatalog(catalog);
        core.seedSource = [n = uint64_t{0x1234}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        core.Build("tech_house", 0.f);
        if (dress) dress(core);
        tbx::TambrixUI::Build(core, &driver.Graphics(), tbx::TambrixUI::Page::Interface);
        root = core.ui != nullptr ? static_cast<tbx::TambrixUI*>(core.ui)->root : nullptr;
        driver.SetRegionSource([this] {
            std::vector<iplug::igraphics::TestDriver::Region> out;
            if (root != nullptr)
                for (const tbxui::Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
        driver.Render();
    }
    // The editor closes before its graphics go, as in the program.
    ~UiWindow() { core.OnUIClose(); }
    UiWindow(const UiWindow&) = delete;
    UiWindow& operator=(const UiWindow&) = delete;

    static iplug::InstanceInfo instance(iplug::EAPI api) {
        iplug::InstanceInfo info;
        info.api = api;
        return info;
    }
    static tbx::ControllerSetup quiet() {
        tbx::ControllerSetup setup;
        setup.start = false;
        setup.updateServer = {};
        return setup;
    }
};

}  // namespace tbxbench
