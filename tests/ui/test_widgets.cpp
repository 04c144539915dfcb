// The interface's widgets as drawn: a gallery of every widget in each of its
// looks against a golden at zoom 1 and 2, where the tooltip goes near the
// window's edges, and the labels of parts and sample groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/golden.h"
#include "gfx/test_driver.h"
#include "plugin/controller.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace {

using namespace iplug::igraphics;
using tbxui::Hit;
using tbxui::Root;

// A root that paints what a test gives it on a blank window (the frame's
// own panels wiped, their regions dropped) and then the tooltip, as the
// frame does once its panels are in.
struct WidgetRoot : Root {
    using Root::Root;
    std::function<void(IGraphics&)> paint;
    void Draw(IGraphics& g) override {
        Root::Draw(g);
        hits.clear();
        g.FillRect(tbxui::kBg, GetRECT());
        if (paint) paint(g);
        tooltip(g);
    }
};

struct Window {
    tbx::Tambrix controller;
    TestDriver driver;
    WidgetRoot* root = nullptr;

    explicit Window(float zoom = 1.f, const IRECT& bounds = IRECT(0.f, 0.f, 1280.f, 760.f)) : driver(options(zoom)) {
        tbxui::loadFonts(driver.Graphics());
        root = attach(bounds);
        driver.Graphics().EnableMouseOver(true);
        driver.SetRegionSource([this] {
            std::vector<TestDriver::Region> out;
            for (const Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
    }
    WidgetRoot* attach(const IRECT& bounds) {
        return static_cast<WidgetRoot*>(
            driver.Graphics().AttachControl(std::make_unique<WidgetRoot>(bounds, controller)));
    }
    static TestDriver::Options options(float zoom) {
        TestDriver::Options o;
        o.drawScale = zoom;
        return o;
    }
};

// ---- The gallery ---------------------------------------------------------------------

// One widget whose look depends on the mouse: drawn once with the mouse
// over it and once pressed, each copied into the gallery beside the widget's
// resting look.
struct Live {
    IRECT rest;     // where it rests (the normal look)
    IRECT hovered;  // a second copy shown hovered
    IRECT pressed;  // a third copy shown with the mouse held down on it
};

constexpr float kButtonW = 110.f, kButtonH = 32.f, kIcon = 30.f;

IRECT cell(float x, float y, float w, float h) { return IRECT(x, y, x + w, y + h); }

// The gallery's upper half: every widget in every look that needs no
// overlay; the live widgets are drawn three times each (rest, hovered,
// pressed).
struct Gallery {
    std::vector<Live> live;

    void paint(Root& r, IGraphics& g) {
        live.clear();
        const auto none = [] {};
        // Header pills: hoverable, and one that ignores the mouse.
        float x = 20.f;
        for (const bool hoverable : {true, false}) {
            const float w = 120.f;
            Live l{cell(x, 16.f, w, 40.f), cell(x + 130.f, 16.f, w, 40.f), cell(x + 260.f, 16.f, w, 40.f)};
            for (const IRECT& c : {l.rest, l.hovered, l.pressed}) {
                const IRECT box = r.pill(g, c.L, c.W(), hoverable ? "TEMPO" : "KEY", hoverable);
                g.DrawText(tbxui::textStyle(tbxui::kFontNum, 14.f, tbxui::kInk, EAlign::Far), "124",
                           box.GetPadded(-12.f));
                r.add(box, none, "");
            }
            live.push_back(l);
            x += 400.f;
        }
        // Buttons: plain, primary, toggle off and selected; then the disabled ones.
        float y = 70.f;
        struct Kind {
            int kind;
            bool selected;
            const char* label;
        };
        for (const Kind& k : {Kind{0, false, "Plain"}, Kind{1, false, "Primary"}, Kind{2, false, "Toggle"},
                              Kind{2, true, "Selected"}}) {
            Live l{cell(20.f, y, kButtonW, kButtonH), cell(140.f, y, kButtonW, kButtonH),
                   cell(260.f, y, kButtonW, kButtonH)};
            for (const IRECT& c : {l.rest, l.hovered, l.pressed})
                r.button(g, c, k.label, none, k.kind, k.selected, true, "");
            r.button(g, cell(380.f, y, kButtonW, kButtonH), k.label, none, k.kind, k.selected, false, "");
            live.push_back(l);
            y += 42.f;
        }
        // Icon buttons: the nine icons, a row at rest and a row active.
        for (const bool active : {false, true}) {
            for (int i = 0; i < 9; ++i) {
                const float ix = 20.f + 110.f * static_cast<float>(i);
                Live l{cell(ix, y, kIcon, kIcon), cell(ix + 34.f, y, kIcon, kIcon), cell(ix + 68.f, y, kIcon, kIcon)};
                for (const IRECT& c : {l.rest, l.hovered, l.pressed})
                    r.iconButton(g, c, static_cast<Root::Icon>(i), active, none, "");
                live.push_back(l);
            }
            y += 40.f;
        }
        // Check boxes: on, off, disabled on, disabled off.
        for (int i = 0; i < 4; ++i)
            r.tick(g, cell(20.f + 30.f * static_cast<float>(i), y, 16.f, 16.f), i % 2 == 0, i < 2);
        // A region near the right edge whose tooltip shows in every frame.
        r.add(cell(1200.f, 340.f, 70.f, 30.f), none, "A tooltip kept inside the window");
    }
};

// Copies the pixels of the design rectangle `from` of `src` to `to` of `dst`.
void copyCell(const Image& src, const IRECT& from, Image& dst, const IRECT& to, float scale) {
    const int w = static_cast<int>(std::lround(from.W() * scale));
    const int h = static_cast<int>(std::lround(from.H() * scale));
    const int sx = static_cast<int>(std::lround(from.L * scale)), sy = static_cast<int>(std::lround(from.T * scale));
    const int dx = static_cast<int>(std::lround(to.L * scale)), dy = static_cast<int>(std::lround(to.T * scale));
    for (int row = 0; row < h; ++row)
        std::memcpy(dst.Data() + (dy + row) * dst.Stride() + 4 * dx, src.Data() + (sy + row) * src.Stride() + 4 * sx,
                    static_cast<size_t>(4 * w));
}

// The gallery in its upper half, and in the lower half the overlay frames
// (one with a close button, one of the small working boxes behind the
// update notice's lighter dimmer), each on a root of its own so that the
// dimmer covers only its half.
Image drawGallery(float zoom) {
    Window w(zoom);
    Gallery gallery;
    w.root->paint = [&](IGraphics& g) { gallery.paint(*w.root, g); };
    WidgetRoot* closing = w.attach(IRECT(0.f, 420.f, 640.f, 760.f));
    closing->paint = [closing](IGraphics& g) {
        const IRECT box = closing->overlayFrame(g, {420.f, 240.f, "Sound map", 128.f, false, false});
        closing->overlayClose(g, box, [] {});
    };
    WidgetRoot* working = w.attach(IRECT(640.f, 420.f, 1280.f, 760.f));
    working->paint = [working](IGraphics& g) {
        working->overlayFrame(g, {440.f, 120.f, "Building the kit", 28.f, true, true});
    };

    w.driver.Render();  // the regions to hover
    w.driver.MoveTo(1235.f, 355.f);
    Image out = w.driver.Render();
    const float s = w.driver.Graphics().GetTotalScale();
    for (const Live& l : std::vector<Live>(gallery.live)) {
        w.driver.MoveTo(l.hovered.MW(), l.hovered.MH());
        copyCell(w.driver.Render(), l.hovered, out, l.hovered, s);
        w.driver.MoveTo(l.pressed.MW(), l.pressed.MH());
        w.driver.Press(l.pressed.MW(), l.pressed.MH());
        copyCell(w.driver.Render(), l.pressed, out, l.pressed, s);
        w.driver.Release(l.pressed.MW(), l.pressed.MH());
    }
    return out;
}

TEST(Widgets, TheGalleryMatchesItsGoldens) {
    for (const float zoom : {1.f, 2.f}) {
        const std::string name = "widgets_scale" + std::to_string(static_cast<int>(zoom));
        SCOPED_TRACE(name);
        EXPECT_TRUE(tbxtest::matchesGolden(drawGallery(zoom), name));
    }
}

// An icon button always answers, active or not; a check box leaves its
// region to the caller; the overlay's Close answers without a tooltip.
TEST(Widgets, WhichWidgetsRegisterTheirRegion) {
    Window w;
    int icon = 0, closed = 0;
    IRECT box;
    w.root->paint = [&](IGraphics& g) {
        w.root->iconButton(g, IRECT(20.f, 20.f, 50.f, 50.f), Root::Icon::Die, false, [&] { ++icon; }, "New rhythm");
        w.root->iconButton(g, IRECT(60.f, 20.f, 90.f, 50.f), Root::Icon::Die, true, [&] { ++icon; }, "Locked");
        w.root->tick(g, IRECT(20.f, 60.f, 36.f, 76.f), true, true);
        box = w.root->overlayFrame(g, {420.f, 240.f, "Libraries"});
        w.root->overlayClose(g, box, [&] { ++closed; });
    };
    w.driver.Render();
    ASSERT_EQ(w.root->hits.size(), 3u);
    EXPECT_EQ(w.root->hits[2].rect, IRECT(box.R - 120.f, box.T + 24.f, box.R - 28.f, box.T + 56.f));
    EXPECT_EQ(w.root->hits[2].tooltip, "");
    EXPECT_EQ(box, IRECT(430.f, 260.f, 850.f, 500.f));  // centred on the window
    w.driver.ClickTooltip("New rhythm");
    w.driver.ClickTooltip("Locked");
    w.driver.Click(28.f, 68.f);  // the check box: nothing
    const IRECT close = w.root->hits[2].rect;
    w.driver.Click(close.MW(), close.MH());
    EXPECT_EQ(icon, 2);
    EXPECT_EQ(closed, 1);
}

// ---- Tooltip placement -------------------------------------------------------------------

// Where the tooltip's box is drawn: the bounds of its fill colour.
IRECT tooltipBox(const Image& frame) {
    int l = frame.Width(), t = frame.Height(), r = -1, b = -1;
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x)
            if (frame.Pixel(x, y) == tbxui::kTipFill) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x + 1);
                b = std::max(b, y + 1);
            }
    if (r < 0) return IRECT();
    return IRECT(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b));
}

// The box sits below and right of the mouse, moves left to end 8 px inside
// the right edge and above the mouse when it would come within 8 px of the
// bottom.
TEST(Widgets, TheTooltipStaysInsideTheWindow) {
    const std::string tip = "Regenerate the rhythm";
    Window w;
    w.root->paint = [&](IGraphics&) { w.root->add(IRECT(0.f, 0.f, 1280.f, 760.f), Root::Action(), tip); };
    w.driver.Render();
    const float width =
        w.driver.Graphics().MeasureText(tbxui::textStyle(tbxui::kFont500, 12.f, tbxui::kInk), tip) + 20.f;
    struct Case {
        const char* name;
        float x, y;
        float left, top;
    };
    const float atRight = 1280.f - 8.f - width;
    for (const Case& c :
         {Case{"in the open", 400.f, 300.f, 412.f, 318.f}, Case{"near the right edge", 1270.f, 300.f, atRight, 318.f},
          Case{"just clear of the bottom", 400.f, 708.f, 412.f, 726.f},
          Case{"near the bottom", 400.f, 709.f, 412.f, 673.f},
          Case{"in the bottom right corner", 1275.f, 755.f, atRight, 719.f}}) {
        SCOPED_TRACE(c.name);
        w.driver.MoveTo(c.x, c.y);
        const IRECT box = tooltipBox(w.driver.Render());
        // The fill's bounds lie within two pixels of the box (the outline and
        // antialiasing take the box's edge pixels).
        EXPECT_NEAR(box.L, c.left, 2.5f);
        EXPECT_NEAR(box.T, c.top, 2.5f);
        EXPECT_NEAR(box.R, c.left + width, 2.5f);
        EXPECT_NEAR(box.B, c.top + 26.f, 2.5f);
        EXPECT_LE(box.R, 1272.f);
        EXPECT_LE(box.B, 752.f);
    }
}

// No tooltip while a draggable region is held, nor for a region without one.
TEST(Widgets, TheTooltipHidesDuringADragAndWithoutText) {
    Window w;
    w.root->paint = [&](IGraphics&) {
        Hit h;
        h.rect = IRECT(100.f, 100.f, 300.f, 200.f);
        h.tooltip = "Drag to set the level";
        h.onDrag = [](float) {};
        w.root->hits.push_back(h);
        w.root->add(
            IRECT(400.f, 100.f, 600.f, 200.f), [] {}, "");
    };
    w.driver.Render();
    w.driver.MoveTo(200.f, 150.f);
    EXPECT_FALSE(tooltipBox(w.driver.Render()).Empty());
    w.driver.Press(200.f, 150.f);
    EXPECT_TRUE(tooltipBox(w.driver.Render()).Empty());
    w.driver.Release(200.f, 150.f);
    w.driver.MoveTo(500.f, 150.f);
    EXPECT_TRUE(tooltipBox(w.driver.Render()).Empty());
}

// ---- Labels --------------------------------------------------------------------------------

tbx::Track part(const std::string& id, tbx::Role role) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    return t;
}

TEST(Widgets, PartsOfOneRoleAreNumberedFromTheSecondInPartOrder) {
    tbx::Tambrix controller;
    Root root(IRECT(0.f, 0.f, 1280.f, 760.f), controller);
    using tbx::Role;
    controller.loop.tracks = {part("clap_b", Role::Clap), part("kick", Role::Kick), part("clap", Role::Clap),
                              part("hat", Role::ClosedHat), part("clap_c", Role::Clap)};
    struct Case {
        const char* name;
        tbx::Track part;
        const char* label;
    };
    for (const Case& c : {Case{"the only part of its role", part("kick", Role::Kick), "Kick"},
                          Case{"the first of three, whatever its id", part("clap_b", Role::Clap), "Clap"},
                          Case{"the second", part("clap", Role::Clap), "Clap 2"},
                          Case{"the third", part("clap_c", Role::Clap), "Clap 3"},
                          Case{"a label of two words", part("hat", Role::ClosedHat), "Closed Hat"},
                          Case{"a part of no loop edited", part("clap_z", Role::Clap), "Clap"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(root.trackName(c.part), c.label);
    }
    // A copy of the loop (the arranged one) reads the same by id.
    tbx::Track copy = controller.loop.tracks[2];
    copy.notes.clear();
    EXPECT_EQ(root.trackName(copy), "Clap 2");
}

TEST(Widgets, GroupLabelsComeFromTheRulebookTheFoldersOrTheName) {
    tbx::Rules rules;
    rules.labels = {{"Kick_Big_Room", "Not this one"}, {"Clap_Base", "Base label"}};
    auto lib3 = std::make_shared<tbx::Rules>();
    lib3->labels = {{"Kick_Big_Room", "Big Room"}};
    rules.library3_rules = lib3;
    rules.folder_banks = {{"Claps", "Clap_Tight"},
                          {"Clap Dub & Bass", "Clap_Dub_Bass"},
                          {"Clap_Z", "Clap_Dub_Bass"},
                          {"Kick Wrong Map", "Kick_Odd"}};
    rules.group_folders = {
        {"Kick Rap Modern", "Kick_HH_Modern"}, {"Kick_Deep_Sub", "Kick_Sub"}, {"Clap Wrong Map", "Clap_Odd"}};
    struct Case {
        const char* group;
        const char* label;
    };
    for (const Case& c : {
             Case{"Kick_Big_Room", "Big Room"},     // the library-3 labels win
             Case{"Clap_Base", "Clap Base"},        // only the library-3 labels count when there are any
             Case{"Clap_Dub_Bass", "Dub & Bass"},   // the first folder in name order, kept as spelt
             Case{"Clap_Tight", "Clap Tight"},      // a folder of five characters is passed over
             Case{"Clap_Odd", "Clap Odd"},          // claps look in the folder banks only
             Case{"Kick_HH_Modern", "Rap Modern"},  // kicks in the group folders
             Case{"Kick_Sub", "Deep Sub"},          // with underscores as spaces
             Case{"Kick_Odd", "Kick Odd"},          // not in the folder banks
             Case{"Kick_House_Punchy", "Punchy"},   // the lead prefixes
             Case{"Perc_High_Tamb", "High Tamb"},
             Case{"Shaker_Sandy_Soft_Fast", "Sandy Soft Fast"},
             Case{"Snap_Reverb", "Reverb"},
             Case{"Conga_Low", "Conga Low"},  // no prefix: the whole name
             Case{"Snap", "Main"},            // no prefix, no underscore
         }) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(Root::groupLabel(c.group, rules), c.label);
    }
    // Without a library-3 part the rulebook's own labels serve.
    rules.library3_rules.reset();
    EXPECT_EQ(Root::groupLabel("Clap_Base", rules), "Base label");
    // The compiled-in rulebook is the default.
    EXPECT_EQ(Root::groupLabel("Snap_Reverb"), "Reverb");
}

}  // namespace
