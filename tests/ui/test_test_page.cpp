// The interface as built for the window, on the in-process test driver: what
// Build sets up, the test page's pictures against their goldens, a click and a
// key seen end to end, and an idle window that draws nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/golden.h"
#include "gfx/test_driver.h"
#include "plugin/controller.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/test_page.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;

// The program's controller without a library, its interface built on a test
// driver as the controller's editor factory builds it: 1280 x 760, 60 frames
// a second, at the given zoom and desktop factor.
struct Window {
    tbx::Tambrix controller;
    TestDriver driver;
    tbx::TambrixUI* ui = nullptr;

    explicit Window(float zoom = 1.f, int desktop = 1) : driver(options(zoom, desktop)) {
        tbx::TambrixUI::Build(controller, &driver.Graphics(), tbx::TambrixUI::Page::Test);
        ui = static_cast<tbx::TambrixUI*>(controller.ui);
        // The program's idle call: housekeeping, then the interface's tick.
        driver.SetIdle([this] { controller.OnIdle(); });
        driver.SetRegionSource([this] {
            std::vector<TestDriver::Region> out;
            for (const auto& h : ui->testPage->hits()) out.push_back({h.rect, h.tooltip});
            return out;
        });
    }
    static TestDriver::Options options(float zoom, int desktop) {
        TestDriver::Options o;
        o.drawScale = zoom;
        o.screenScale = desktop;
        return o;
    }
    tbxui::TestPage& page() { return *ui->testPage; }
};

TEST(TambrixUIBuild, SetsUpTheWindowAsTheInterfaceNeedsIt) {
    Window w;
    IGraphics& g = w.driver.Graphics();
    ASSERT_NE(w.ui, nullptr);
    ASSERT_NE(w.ui->testPage, nullptr);
    EXPECT_EQ(&w.ui->core, &w.controller);
    for (const char* id : {tbxui::kFontDisplay, tbxui::kFont400, tbxui::kFont500, tbxui::kFont600, tbxui::kFontNum})
        EXPECT_TRUE(g.HasFont(id)) << id;
    std::string family, style;
    ASSERT_TRUE(g.GetFontNames(tbxui::kFontNum, family, style));
    EXPECT_EQ(family + " " + style, "JetBrains Mono Medium");
    EXPECT_EQ(g.GetMinScale(), 1.f);
    EXPECT_EQ(g.GetMaxScale(), 2.f);
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    g.GetWindowSizeLimits(minW, minH, maxW, maxH);
    EXPECT_EQ(std::vector<int>({minW, minH, maxW, maxH}), std::vector<int>({1280, 760, 2560, 1520}));
    EXPECT_TRUE(g.MouseOverEnabled());
    ASSERT_NE(g.GetCornerResizer(), nullptr);
    EXPECT_EQ(g.GetCornerResizer()->GetRECT(), IRECT(1266.f, 746.f, 1280.f, 760.f));
    EXPECT_EQ(g.NControls(), 1);
    EXPECT_EQ(g.GetControl(0)->GetRECT(), IRECT(0.f, 0.f, 1280.f, 760.f));
}

TEST(TestPage, PicturesMatchTheGoldens) {
    struct Case {
        const char* name;
        float zoom;
        int desktop;
    };
    for (const Case& c : {Case{"test_page_scale1", 1.f, 1}, Case{"test_page_scale2", 2.f, 1}}) {
        SCOPED_TRACE(c.name);
        Window w(c.zoom, c.desktop);
        EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), c.name));
    }
    // The desktop's factor 2 at zoom 1 makes a canvas of the size of zoom 2.
    Window desktop(1.f, 2);
    const Image frame = desktop.driver.Render();
    EXPECT_EQ(frame.Width(), 2560);
    EXPECT_EQ(frame.Height(), 1520);
}

// A click on the page's button and a key go through the driver's dispatch
// into the page and onto the next frame; at zoom 2 and on a desktop of
// factor 2 the same design units find the same button, and the button is
// drawn where they point.
TEST(TestPage, AClickAndAKeyAreSeenEndToEnd) {
    struct Case {
        float zoom;
        int desktop;
    };
    for (const Case& c : {Case{1.f, 1}, Case{2.f, 1}, Case{1.f, 2}}) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << ", desktop " << c.desktop);
        Window w(c.zoom, c.desktop);
        w.driver.Tick();
        const IRECT button = w.driver.RegionByTooltip(tbxui::TestPage::kCountTooltip);
        EXPECT_EQ(button, tbxui::TestPage::kCountButton);
        const uint64_t before = w.driver.Graphics().DrawCount();
        w.driver.ClickTooltip(tbxui::TestPage::kCountTooltip);
        w.driver.Click(button.MW(), button.MH());
        w.driver.Click(10.f, 10.f);  // not on the button: counts nothing
        EXPECT_EQ(w.page().clicks(), 2);
        EXPECT_TRUE(w.driver.Key(IKeyPress("z", kVK_Z)));
        EXPECT_TRUE(w.driver.Key(IKeyPress("", kVK_ESCAPE, false, true)));
        EXPECT_EQ(w.page().lastKey(), "Ctrl+Escape");
        EXPECT_TRUE(w.driver.Tick());
        EXPECT_EQ(w.driver.Graphics().DrawCount(), before + 1);  // one frame shows it all

        // The button is drawn at the device pixels the design units map to.
        w.driver.MoveTo(5.f, 5.f);
        const Image frame = w.driver.Render();
        const float s = w.driver.Graphics().GetTotalScale();
        EXPECT_EQ(frame.Pixel(static_cast<int>((button.L + 4.f) * s), static_cast<int>(button.MH() * s)), tbxui::kRed);
        EXPECT_EQ(frame.Pixel(static_cast<int>((button.L - 4.f) * s), static_cast<int>(button.MH() * s)), tbxui::kPanel);
    }
}

TEST(TestPage, AnIdleWindowDrawsNothing) {
    Window w;
    EXPECT_TRUE(w.driver.Tick());  // the first frame
    const uint64_t first = w.driver.Graphics().DrawCount();
    EXPECT_EQ(w.driver.RunFor(10'000.0), 0);
    // Moving about where nothing is hovered draws nothing either.
    w.driver.MoveTo(400.f, 300.f);
    w.driver.MoveTo(600.f, 500.f);
    EXPECT_EQ(w.driver.RunFor(1'000.0), 0);
    EXPECT_EQ(w.driver.Graphics().DrawCount(), first);
    // Hovering the button draws once, and then nothing while the mouse rests.
    const IRECT b = tbxui::TestPage::kCountButton;
    w.driver.MoveTo(b.MW(), b.MH());
    EXPECT_EQ(w.driver.RunFor(1'000.0), 1);
    w.driver.MoveTo(b.MW() + 1.f, b.MH());
    EXPECT_EQ(w.driver.RunFor(1'000.0), 0);
}

// Dragging the corner zooms the window between its limits: the window's
// corner stays under the pointer, the canvas follows, and the host is asked
// for the new window size.
TEST(TestPage, TheCornerResizerZoomsWithinTheLimits) {
    Window w;
    IGraphics& g = w.driver.Graphics();
    w.driver.Tick();
    w.driver.MoveTo(1275.f, 755.f);
    EXPECT_EQ(w.driver.Platform().Cursor(), ECursor::SIZENWSE);
    w.driver.Press(1275.f, 755.f);
    // 256 x 152 logical pixels further out (at zoom 1, as many design
    // units): a fifth larger.
    w.driver.DragTo(1275.f + 256.f, 755.f + 152.f);
    EXPECT_NEAR(g.GetDrawScale(), 1.2f, 1e-4);
    EXPECT_EQ(w.driver.Platform().RequestedWidth(), 1536);
    EXPECT_EQ(w.driver.Platform().RequestedHeight(), 912);
    EXPECT_EQ(g.GetCanvas().Width(), 1536);
    // Events now arrive divided by the new zoom: far beyond the maximum...
    w.driver.DragTo(3000.f, 2000.f);
    EXPECT_EQ(g.GetDrawScale(), 2.f);
    // ... and far inside the minimum.
    w.driver.DragTo(100.f, 100.f);
    EXPECT_EQ(g.GetDrawScale(), 1.f);
    w.driver.Release(100.f, 100.f);
    EXPECT_EQ(w.page().clicks(), 0);  // the page under the corner heard nothing
}

}  // namespace
