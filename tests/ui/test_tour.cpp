// The guided tour on the in-process test driver: it starts by itself for a
// new user once a library is there, steps only forward, and Skip or Done
// store the seen mark, which a new controller reading the same preferences
// honours; the help button brings it back. The anchors follow the layout
// (plug-in button row, bars of the shown loop), the bubble stays inside the
// window and goes above an anchor near the bottom, and only the bubble's two buttons answer while it is shown.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../common/files.h"
#include "../common/gen_fixture.h"
#include "../common/golden.h"
#include "../common/temp_dir.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/ui.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
namespace fs = std::filesystem;

constexpr int kSteps = 15;

// The bubble of the step shown, found from its buttons: Skip sits at its
// left and bottom, the primary button at its right.
struct Bubble {
    IRECT skip, primary;
    float left() const { return skip.L - 18.f; }
    float right() const { return primary.R + 18.f; }
    float bottom() const { return skip.B + 14.f; }
};

Bubble bubbleOf(const tbxui::Root& root) {
    Bubble b;
    for (const tbxui::Hit& h : root.hits) {
        if (h.rect.W() == 90.f) b.skip = h.rect;
        if (h.rect.W() == 100.f) b.primary = h.rect;
    }
    return b;
}

// Clicking through the tour in either window below.
template <class W>
size_t regions(const W& w) {
    return w.root->hits.size();
}
template <class W>
void click(W& w, const IRECT& r) {
    w.driver.Click(r.MW(), r.MH());
    w.driver.Render();
}
template <class W>
void next(W& w) {
    click(w, bubbleOf(*w.root).primary);
}
template <class W>
void skip(W& w) {
    click(w, bubbleOf(*w.root).skip);
}

// A user's window whose controller reads and writes its preferences in a
// folder of the test's, with no library until the test gives it one.
struct Window {
    tbx::Tambrix core;
    TestDriver driver;
    tbxui::Root* root = nullptr;

    Window(const fs::path& prefs, iplug::EAPI api = iplug::kAPIAPP) : core(instance(api), setup(prefs)) {
        core.LoadPrefs();
        core.seedSource = [n = uint64_t{0x1234}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        tbx::TambrixUI::Build(core, &driver.Graphics());
        root = static_cast<tbx::TambrixUI*>(core.ui)->root;
        driver.SetIdle([this] { root->Tick(); });
        driver.SetRegionSource([this] {
            std::vector<TestDriver::Region> out;
            for (const tbxui::Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
        driver.Render();
    }
    ~Window() { core.OnUIClose(); }

    void giveLibrary() {
        core.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3()));
        core.Build("tech_house", 0.f);
        driver.Tick();
        driver.Render();
    }

    static iplug::InstanceInfo instance(iplug::EAPI api) {
        iplug::InstanceInfo info;
        info.api = api;
        return info;
    }
    static tbx::ControllerSetup setup(const fs::path& prefs) {
        tbx::ControllerSetup s;
        s.start = false;
        s.prefsPath = prefs.string();
        s.updateServer = {};
        return s;
    }
};

// The interface rig of the other tests, as a user who has not seen the tour.
struct NewUser : tbxtest::UiRig {
    explicit NewUser(bool build = true, iplug::EAPI api = iplug::kAPIAPP) : UiRig(build, api) {
        t().tipsSeen = false;
        root->tourStep = -2;
        driver.Tick();
        driver.Render();
    }
};

TEST(Tour, StartsOnceForANewUserAndNeverAgainAfterSkip) {
    tbxtest::TempDir dir;
    const fs::path prefs = dir.path / "prefs.json";
    {
        Window w(prefs);
        w.driver.Tick();
        w.driver.Render();
        EXPECT_EQ(w.root->tourStep, -2) << "no library yet: the tour waits";
        w.giveLibrary();
        ASSERT_EQ(w.root->tourStep, 0);
        EXPECT_EQ(regions(w), 2u) << "only the bubble's buttons answer";
        next(w);
        EXPECT_EQ(w.root->tourStep, 1);
        skip(w);
        EXPECT_EQ(w.root->tourStep, -1);
        EXPECT_TRUE(w.core.tipsSeen);
        EXPECT_GT(regions(w), 2u) << "the main screen answers again";
    }
    EXPECT_NE(tbxtest::fileText(prefs.string()).find("\"tips_seen\": true"), std::string::npos);
    Window again(prefs);
    again.giveLibrary();
    again.driver.Tick();
    EXPECT_EQ(again.root->tourStep, -1);
    // The part panel's help button shows it again, even to this user.
    again.driver.ClickTooltip("Show the tips again");
    again.driver.Render();
    EXPECT_EQ(again.root->tourStep, 0);
}

TEST(Tour, NextWalksForwardOnlyAndDoneOnTheLastStepMarksItSeen) {
    tbxtest::TempDir dir;
    Window w(dir.path / "prefs.json");
    w.giveLibrary();
    for (int step = 0; step < kSteps - 1; ++step) {
        ASSERT_EQ(w.root->tourStep, step);
        // A click outside the bubble changes nothing: the tour is modal.
        w.driver.Click(2.f, 2.f);
        w.driver.Wheel(600.f, 300.f, -3.f);
        w.driver.Render();
        EXPECT_EQ(w.root->tourStep, step);
        EXPECT_EQ(regions(w), 2u);
        next(w);
    }
    ASSERT_EQ(w.root->tourStep, kSteps - 1);
    EXPECT_FALSE(w.core.tipsSeen);
    next(w);  // "Done"
    EXPECT_EQ(w.root->tourStep, -1);
    EXPECT_TRUE(w.core.tipsSeen);
    EXPECT_NE(tbxtest::fileText((dir.path / "prefs.json").string()).find("\"tips_seen\": true"), std::string::npos);
}

TEST(Tour, AnchorsFollowTheLayout) {
    struct Case {
        const char* what;
        iplug::EAPI api;
        int bars;
        float fillsLeft, useLoopLeft;
    };
    const Case cases[] = {
        {"standalone, four bars", iplug::kAPIAPP, 4, 646.f, 336.f},
        {"standalone, two bars", iplug::kAPIAPP, 2, 706.f, 336.f},
        {"plug-in, two bars", iplug::kAPIVST3, 2, 706.f, 478.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbxtest::UiRig w(true, c.api);
        w.t().SetLengthBars(c.bars);
        w.driver.Render();
        const auto steps = w.root->tourSteps();
        ASSERT_EQ(steps.size(), static_cast<size_t>(kSteps));
        EXPECT_EQ(steps[6].title, "Fills");
        EXPECT_EQ(steps[6].anchor.L, c.fillsLeft);
        EXPECT_EQ(steps[12].anchor.L, c.useLoopLeft);
        EXPECT_EQ(steps[14].anchor.L, c.useLoopLeft + 128.f);
        EXPECT_EQ(steps[7].anchor.B, 212.f);  // the first part row, 38 high
        EXPECT_EQ(steps[3].anchor.R, 1256.f);
    }
}

TEST(Tour, TheBubbleStaysInsideTheWindowAndAboveAnchorsNearTheBottom) {
    NewUser w;
    struct Case {
        int step;
        const char* what;
    };
    for (const Case c : {Case{5, "step tools at the left edge"}, Case{8, "the tab bar at the right edge"},
                         Case{11, "the drag sources near the bottom"}, Case{0, "the genre pill"}}) {
        SCOPED_TRACE(c.what);
        w.root->tourStep = c.step;
        w.driver.Render();
        const IRECT anchor = w.root->tourSteps()[static_cast<size_t>(c.step)].anchor;
        const Bubble b = bubbleOf(*w.root);
        EXPECT_GE(b.left(), 16.f);
        EXPECT_LE(b.right(), 1280.f - 16.f);
        EXPECT_LE(b.bottom(), 760.f - 12.f);
        if (c.step == 11) {
            EXPECT_EQ(b.bottom(), anchor.T - 4.f - 12.f) << "above";
        } else {
            EXPECT_GT(b.skip.T, anchor.B) << "below";
        }
        if (c.step == 8) {
            EXPECT_EQ(b.right(), 1280.f - 16.f);
        }
        if (c.step == 5) {
            EXPECT_EQ(b.left(), 16.f);
        }
    }
}

TEST(Tour, TheFirstStepAndTheLastButton) {
    NewUser w;
    ASSERT_EQ(w.root->tourStep, 0);
    Image first = w.driver.Render();
    const std::vector<std::string> lines = tbxui::Root::wrap(
        w.driver.Graphics(), tbxui::kFont400, 13.f, w.root->tourSteps()[0].text, 364.f);
    const Bubble b = bubbleOf(*w.root);
    const float top = b.bottom() - (96.f + 20.f * static_cast<float>(lines.size()));
    EXPECT_EQ(top, 60.f + 12.f) << "below the genre pill";
    EXPECT_TRUE(tbxtest::matchesGolden(first, "tour_first_step"));

    w.root->tourStep = kSteps - 1;
    w.driver.Render();
    const Bubble last = bubbleOf(*w.root);
    click(w, last.primary);
    EXPECT_EQ(w.root->tourStep, -1);
    EXPECT_TRUE(w.t().tipsSeen);
}

TEST(Tour, WaitsUnderAnotherOverlayAndComesBackAfterIt) {
    NewUser w;
    ASSERT_EQ(w.root->tourStep, 0);
    w.root->dawHelpOpen = true;
    w.driver.Render();
    EXPECT_EQ(regions(w), 1u) << "the help's Close alone";
    w.root->dawHelpOpen = false;
    w.driver.Render();
    EXPECT_EQ(w.root->tourStep, 0);
    EXPECT_EQ(regions(w), 2u);
}

}  // namespace
