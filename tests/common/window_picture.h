#pragma once
// What the program's window shows, drawn in-process: the interface built on
// the test driver as the program builds it, and a check that a PNG the
// program wrote shows the same picture (within the goldens' tolerance).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../common/env_var.h"
#include "../common/golden.h"
#include "gfx/image.h"
#include "gfx/test_driver.h"
#include "model/file_io.h"
#include "plugin/controller.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace tbxtest {

// The window at the desktop's factor after `act` (events sent through the
// driver), drawn whole; `page` as the program shows it (the test page with
// TBX_TEST_PAGE set).
inline iplug::igraphics::Image windowPicture(int desktopFactor,
                                             const std::function<void(iplug::igraphics::TestDriver&)>& act = {},
                                             tbx::TambrixUI::Page page = tbx::TambrixUI::Page::Interface) {
    iplug::igraphics::TestDriver::Options options;
    options.screenScale = desktopFactor;
    iplug::igraphics::TestDriver driver(options);
    tbx::Tambrix controller;  // goes first, with the interface it holds
    tbx::TambrixUI::Build(controller, &driver.Graphics(), page);
    driver.Tick();
    if (act) act(driver);
    return driver.Render();
}

// The window drawn in-process in `home` (a program's own home in a test),
// once the load of its library has ended, as the program's screenshot is
// taken; `prepare` sets up the interface before its first tick.
inline iplug::igraphics::Image loadedWindowPicture(int desktopFactor, const std::filesystem::path& home,
                                                   const std::function<void(tbxui::Root&)>& prepare = {}) {
    const EnvVar h("HOME", home.string()), c("XDG_CONFIG_HOME", (home / ".config").string());
    iplug::igraphics::TestDriver::Options options;
    options.screenScale = desktopFactor;
    iplug::igraphics::TestDriver driver(options);
    tbx::Tambrix controller;
    tbx::TambrixUI::Build(controller, &driver.Graphics());
    if (prepare) prepare(*static_cast<tbx::TambrixUI*>(controller.ui)->root);
    // The program's idle beat: the controller takes in the loaded catalog.
    controller.OnIdle();
    for (int i = 0; i < 2000 && (controller.loading.load() || controller.loadReady.load()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        controller.OnIdle();
    }
    controller.OnIdle();
    return driver.Render();
}

inline testing::AssertionResult pngShows(const std::filesystem::path& png, const iplug::igraphics::Image& expected) {
    const tbx::FileRead read = tbx::readFileCapped(png, 64u << 20);
    if (!read.ok()) return testing::AssertionFailure() << png << ": " << read.status.message();
    std::string why;
    const iplug::igraphics::Image actual = iplug::igraphics::Image::DecodePng(read.bytes, &why);
    if (actual.Empty()) return testing::AssertionFailure() << png << ": " << why;
    const PictureTolerance tolerance;
    const iplug::igraphics::PictureDiff d = iplug::igraphics::ComparePictures(actual, expected, tolerance.channelLevels);
    if (!d.sameSize)
        return testing::AssertionFailure() << png << " is " << actual.Width() << " x " << actual.Height()
                                           << ", the window " << expected.Width() << " x " << expected.Height();
    const double share = static_cast<double>(d.differing) / static_cast<double>(d.pixels);
    if (share > tolerance.differingShare) {
        const std::filesystem::path diff = std::filesystem::path(TBX_PICTURE_OUTPUT) / (png.stem().string() + ".diff.png");
        std::error_code ec;
        std::filesystem::create_directories(diff.parent_path(), ec);
        return testing::AssertionFailure() << png << ": " << d.differing << " of " << d.pixels
                                           << " pixels differ (at most " << d.maxChannelDelta << " levels); "
                                           << (d.picture.WritePng(diff).empty() ? "diff: " + diff.string() : "");
    }
    return testing::AssertionSuccess();
}

}  // namespace tbxtest
