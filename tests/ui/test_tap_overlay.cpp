// The tap overlay on the in-process test driver: opened by the loop panel's
// Tap button, tapped on its pads and on the keys Z, X and C (a held key taps
// once), closed by its button and by Escape; its buttons enabled by what was
// tapped; building a loop and putting the taps on the loop changing the loop
// exactly as the controller's own commands do; the flash of a pad, the grid
// of each lane at the pattern's steps per bar, the timing line, the status
// sentence, and its golden picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pixels.h"
#include "../common/golden.h"
#include "arrange/taps.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;

// The box in the 1280 x 760 window and the places in it.
const IRECT kBox(200.f, 100.f, 1080.f, 660.f);
const IRECT kClose(952.f, 124.f, 1052.f, 156.f);
const IRECT kClear(228.f, 604.f, 328.f, 640.f);
const IRECT kBuild(822.f, 484.f, 1052.f, 524.f);
const IRECT kPut(822.f, 604.f, 1052.f, 640.f);
const IRECT kTiming(228.f, 184.f, 1052.f, 202.f);
const IRECT kStatus(344.f, 604.f, 808.f, 640.f);
constexpr const char* kPutTip =
    "Only your rhythm onto the loop's kick, clap or snare and hats, locked; the other parts stay. Undo takes it back";
const char* const kPadTips[3] = {"Tap: Kick", "Tap: Clap / snare", "Tap: Hats"};
const IColor kLaneColours[3] = {IColor(255, 229, 50, 45), IColor(255, 240, 162, 74), IColor(255, 95, 184, 232)};

IRECT padRect(int lane) {
    const float x = 228.f + 280.f * static_cast<float>(lane);
    return IRECT(x, 216.f, x + 264.f, 328.f);
}

IColor at(const Image& img, float x, float y) { return img.Pixel(static_cast<int>(x), static_cast<int>(y)); }

using tbxtest::near;

// `over` at `alpha` on `under`.
IColor blend(const IColor& under, const IColor& over, int alpha) {
    auto mix = [alpha](int u, int o) { return static_cast<int>(std::lround(u + (o - u) * alpha / 255.0)); };
    return IColor(255, mix(under.R, over.R), mix(under.G, over.G), mix(under.B, over.B));
}

using tbxtest::inkWidth;

// The window with the tap overlay opened as the user opens it.
struct Tap : tbxtest::UiRig {
    explicit Tap(bool build = true) : UiRig(build) {
        t().tipsSeen = true;
        driver.Render();
        if (build) {
            driver.ClickTooltip("Tap to build: tap a rhythm, TAMBRIX builds a loop of your genre around it");
        } else {
            t().OpenTap();
        }
        rest();
    }
    // The mouse where nothing answers, then a frame.
    Image rest() {
        driver.MoveTo(1270.f, 750.f);
        return driver.Render();
    }
    float width(const char* face, float size, const std::string& text) {
        return driver.Graphics().MeasureText(tbxui::textStyle(face, size, tbxui::kInk), text);
    }
    bool answers(const IRECT& r) const {
        return std::any_of(root->hits.begin(), root->hits.end(), [&](const tbxui::Hit& h) { return h.rect == r; });
    }
};

// Two bars of a beat at the loop's tempo, tapped at exact times: kicks on
// the beats, claps on beats 2 and 4, hats between the beats.
void tapTwoBars(tbx::Tambrix& t) {
    const double beat = 60.0 / static_cast<double>(t.loop.bpm > 0.f ? t.loop.bpm : 120.f);
    const double start = 1000.0;
    for (int b = 0; b < 8; ++b) {
        const double at = start + beat * b;
        t.TapNow(0, at);
        if (b % 2 == 1) t.TapNow(1, at + 0.001);
        t.TapNow(2, at + beat / 2.0);
    }
}

TEST(TapOverlay, OpensFromTheLoopPanelWithOnlyItsOwnRegions) {
    Tap w;
    ASSERT_TRUE(w.t().tapListening.load());
    for (const tbxui::Hit& h : w.root->hits) {
        EXPECT_GE(h.rect.L, kBox.L);
        EXPECT_LE(h.rect.R, kBox.R);
        EXPECT_GE(h.rect.T, kBox.T);
        EXPECT_LE(h.rect.B, kBox.B);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.driver.RegionByTooltip(kPadTips[i]), padRect(i));
    // Nothing tapped yet: only the pads and Close answer.
    EXPECT_EQ(w.root->hits.size(), 4u);
    EXPECT_TRUE(w.answers(kClose));
    EXPECT_EQ(w.t().tapPattern.steps, 16);

    w.driver.Click(kClose.MW(), kClose.MH());
    EXPECT_FALSE(w.t().tapListening.load());
    w.rest();
    EXPECT_FALSE(w.answers(kClose));
}

// Each key taps its lane once per press, however long it is held; Ctrl or
// Alt with it, or a press while the overlay is closed, taps nothing.
TEST(TapOverlay, KeysTapTheirLaneOncePerPress) {
    struct Case {
        const char* name;
        int vk;
        int lane;
    };
    const Case cases[] = {{"Z", kVK_Z, 0}, {"X", kVK_X, 1}, {"C", kVK_C, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w;
        const IKeyPress key(c.name, c.vk);
        EXPECT_TRUE(w.driver.KeyDown(key));
        for (int repeat = 0; repeat < 5; ++repeat) EXPECT_TRUE(w.driver.KeyDown(key));
        ASSERT_EQ(w.t().taps.size(), 1u);
        EXPECT_EQ(w.t().taps[0].lane, c.lane);
        EXPECT_TRUE(w.t().tapPattern.lanes[c.lane]);
        EXPECT_TRUE(w.driver.KeyUp(key));
        EXPECT_TRUE(w.driver.KeyDown(key));
        EXPECT_TRUE(w.driver.KeyUp(key));
        EXPECT_EQ(w.t().taps.size(), 2u);

        EXPECT_FALSE(w.driver.Key(IKeyPress(c.name, c.vk, false, true)));         // Ctrl
        EXPECT_FALSE(w.driver.Key(IKeyPress(c.name, c.vk, false, false, true)));  // Alt
        EXPECT_EQ(w.t().taps.size(), 2u);

        EXPECT_TRUE(w.driver.Key(IKeyPress("", kVK_ESCAPE)));
        EXPECT_FALSE(w.t().tapListening.load());
        EXPECT_FALSE(w.driver.Key(key)) << "no overlay, no tap";
        EXPECT_TRUE(w.t().taps.empty());
    }
}

// A key let go when it no longer taps still ends its hold: its next press
// taps again.
TEST(TapOverlay, AKeyReleasedAnyWayTapsAgainAtItsNextPress) {
    struct Case {
        const char* name;
        bool closeWhileHeld;
        bool ctrlAtRelease;
    };
    const Case cases[] = {{"released after Escape", true, false}, {"released with Ctrl down", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w;
        EXPECT_TRUE(w.driver.KeyDown(IKeyPress("z", kVK_Z)));
        if (c.closeWhileHeld) {
            EXPECT_TRUE(w.driver.Key(IKeyPress("", kVK_ESCAPE)));
        }
        w.driver.KeyUp(IKeyPress("z", kVK_Z, false, c.ctrlAtRelease));
        if (c.closeWhileHeld) w.t().OpenTap();
        const size_t before = w.t().taps.size();
        EXPECT_TRUE(w.driver.KeyDown(IKeyPress("z", kVK_Z)));
        EXPECT_EQ(w.t().taps.size(), before + 1);
    }
}

// A click on a pad taps its lane and lights the pad.
TEST(TapOverlay, PadsTapTheirLaneAndLightUp) {
    for (int lane = 0; lane < 3; ++lane) {
        SCOPED_TRACE(lane);
        Tap w;
        w.driver.ClickTooltip(kPadTips[lane]);
        ASSERT_EQ(w.t().taps.size(), 1u);
        EXPECT_EQ(w.t().taps[0].lane, lane);
        EXPECT_LT(w.t().TapFlash(lane, w.root->now()), 0.15);
    }
}

// A fresh tap lights the pad at alpha 160; one 0.15 s old leaves it dark;
// the other pads stay dark.
TEST(TapOverlay, TheFlashFadesWithinAFifteenthOfASecond) {
    struct Case {
        const char* name;
        double age;
        bool lit;
    };
    const Case cases[] = {{"fresh", 0.0, true}, {"0.15 s old", 0.15, false}, {"a second old", 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w;
        w.t().lastTapAt[1] = w.root->now() - c.age;  // the frame's clock, a test's own
        const Image img = w.rest();
        const IRECT pad = padRect(1);
        // Left of the labels, above the grid.
        const IColor seen = at(img, pad.L + 20.f, pad.B - 12.f);
        EXPECT_TRUE(near(seen, c.lit ? blend(tbxui::kRaised, kLaneColours[1], 160) : tbxui::kRaised, c.lit ? 6 : 2))
            << int(seen.R) << "," << int(seen.G) << "," << int(seen.B);
        EXPECT_TRUE(near(at(img, padRect(0).L + 20.f, pad.B - 12.f), tbxui::kRaised));
    }
}

// The grids follow the pattern's steps per bar (2 below 3), shade every
// fourth cell, and fill the steps of a lane the pattern has by their share.
TEST(TapOverlay, GridsDrawThePatternPerLane) {
    struct Case {
        int steps;
        int cells;
        float cellWidth;
    };
    const Case cases[] = {{1, 2, 131.f}, {2, 2, 131.f}, {16, 16, 14.625f}, {32, 32, 6.3125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        Tap w;
        tbx::TapPattern p;
        p.steps = c.steps;
        p.taps = 4;
        p.lanes[0] = true;   // kick: step 0 every bar, step 1 in a quarter of them
        p.lanes[2] = false;  // hats: shares stored, but the lane is not in the pattern
        p.share[0][0] = 1.f;
        p.share[0][1] = 0.25f;
        for (int j = 0; j < c.cells; ++j) p.share[2][j] = 1.f;
        w.t().tapPattern = p;
        const Image img = w.rest();
        const float y = 345.f;  // the grids' middle
        for (int lane = 0; lane < 3; ++lane) {
            const float left = padRect(lane).L;
            for (int j = 0; j < c.cells; ++j) {
                const float x = left + static_cast<float>(j) * (c.cellWidth + 2.f) + c.cellWidth / 2.f;
                IColor want = j % 4 == 0 ? tbxui::kStepBeat : tbxui::kStep;
                if (lane == 0 && j == 0) want = kLaneColours[0];
                if (lane == 0 && j == 1) want = blend(tbxui::kStep, kLaneColours[0], 131);
                const IColor seen = at(img, x, y);
                EXPECT_TRUE(near(seen, want)) << "lane " << lane << " cell " << j << ": " << int(seen.R) << ","
                                              << int(seen.G) << "," << int(seen.B);
            }
            // Nothing beyond the last cell.
            EXPECT_TRUE(near(at(img, left + 264.f + 1.f, y), tbxui::kPanel));
        }
    }
}

// The buttons answer only when they can do something.
TEST(TapOverlay, ButtonsAreEnabledByWhatWasTapped) {
    struct Case {
        const char* name;
        bool loop;
        bool tap;
        bool clear, build, put;
    };
    const Case cases[] = {
        {"nothing tapped", true, false, false, false, false},
        {"tapped", true, true, true, true, true},
        {"tapped, no loop", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w(c.loop);
        if (c.tap) w.driver.ClickTooltip(kPadTips[0]);
        w.rest();
        EXPECT_EQ(w.answers(kClear), c.clear);
        EXPECT_EQ(w.answers(kBuild), c.build);
        EXPECT_EQ(w.answers(kPut), c.put);
        if (c.build) {
            EXPECT_EQ(w.driver.RegionByTooltip("A " + w.t().TapGenreName() + " loop around your taps. Undo takes it back"),
                      kBuild);
        }
        if (c.put) {
            EXPECT_EQ(w.driver.RegionByTooltip(kPutTip), kPut);
        }
    }
}

// "Build my loop" and "Put my taps on the loop" leave the loop as the
// controller's commands leave it for the same taps; Clear starts afresh.
TEST(TapOverlay, ButtonsChangeTheLoopAsTheCommandsDo) {
    struct Case {
        const char* name;
        IRECT button;
        void (tbx::Tambrix::*command)();
    };
    const Case cases[] = {
        {"build", kBuild, &tbx::Tambrix::BuildFromTaps},
        {"put", kPut, &tbx::Tambrix::ApplyTapsToLoop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w;
        tbxtest::CtlRig twin;
        twin.t.OpenTap();
        tapTwoBars(w.t());
        tapTwoBars(twin.t);
        ASSERT_EQ(w.t().tapPattern, twin.t.tapPattern);
        const std::string before = w.rig.json();
        w.rest();
        w.driver.Click(c.button.MW(), c.button.MH());
        (twin.t.*c.command)();
        EXPECT_NE(w.rig.json(), before);
        EXPECT_EQ(w.rig.json(), twin.json());
        // The command's sentence shows in the bottom row.
        const Image img = w.rest();
        EXPECT_FALSE(w.root->shownStatus.empty());
        EXPECT_GT(inkWidth(img, kStatus), 20.f);
        w.t().Undo();
        EXPECT_EQ(w.rig.json(), before);
    }
    Tap w;
    tapTwoBars(w.t());
    w.rest();
    w.driver.Click(kClear.MW(), kClear.MH());
    EXPECT_TRUE(w.t().taps.empty());
    EXPECT_EQ(w.t().tapPattern, tbx::TapPattern{});
    EXPECT_TRUE(w.t().tapListening.load());
}

// The timing line says how the taps are timed; the status sentence is cut
// to the room of the bottom row.
TEST(TapOverlay, TimingLineAndStatusSentence) {
    struct Case {
        const char* name;
        bool tapped;
        bool clocked;
        const char* line;
    };
    const Case cases[] = {
        {"no taps", false, false,
         "Playing (DAW or TAMBRIX): your taps follow its bars. Stopped: your first tap is the one."},
        {"timed by a transport", true, true, "Your taps follow the bars of what is playing."},
        {"nothing playing", true, false, "Nothing was playing: your first tap counts as the one."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tap w;
        if (c.tapped) w.t().TapNow(0);
        w.t().tapsClocked = c.clocked;
        const Image img = w.rest();
        EXPECT_NEAR(inkWidth(img, kTiming), w.width(tbxui::kFont400, 12.f, c.line), 3.f);
    }

    Tap w;
    const std::string longer(120, 'W');
    w.root->shownStatus = longer;
    const Image img = w.rest();
    const std::string cut = tbxui::Root::fit(w.driver.Graphics(), tbxui::kFont500, 12.f, longer, 464.f);
    ASSERT_NE(cut, longer);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LE(inkWidth(img, kStatus), 464.f);
    EXPECT_NEAR(inkWidth(img, kStatus), w.width(tbxui::kFont500, 12.f, cut), 3.f);
}

TEST(TapOverlay, Golden) {
    Tap w;
    tapTwoBars(w.t());
    w.t().lastTapAt.fill(-1.0e9);  // no pad lit
    w.driver.MoveTo(padRect(1).MW(), padRect(1).MH());
    w.driver.Render();
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "tap_overlay"));
}

}  // namespace
