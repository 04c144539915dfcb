/*
 * Paints a fixed sheet of type samples, shapes and colours in design units, and shows back the
 * clicks and keys it receives. Each Draw empties the list of clickable regions and fills it again
 * while painting, so the mouse handlers work on the regions of the last frame drawn. The handlers
 * store what happened and mark the page dirty; the next Draw turns that state into text and hover
 * colours.
 */
#include "ui/test_page.h"

#include <cstdio>
#include <cstdint>

#include "plug/config.h"
#include "plugin/controller.h"
#include "ui/fonts.h"
#include "ui/palette.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kSampleSize = 28.f;  // design size of the faces' samples

struct Named {
    const char* name;
    IColor color;
};
// The names are drawn under the swatches, so a colour added here appears on the page without
// further code, as long as the row has room for it.
constexpr Named kPalette[] = {
    {"kBg", kBg},         {"kPanel", kPanel},     {"kRaised", kRaised},   {"kRaised2", kRaised2},
    {"kLine", kLine},     {"kCell", kCell},       {"kCellBeat", kCellBeat}, {"kStep", kStep},
    {"kStepBeat", kStepBeat}, {"kOrange", kOrange}, {"kInk", kInk},       {"kInk2", kInk2},
    {"kInk3", kInk3},     {"kInk4", kInk4},       {"kRed", kRed},         {"kRedHover", kRedHover},
    {"kRedText", kRedText}, {"kWarn", kWarn},     {"kOk", kOk},
};

// A 16 x 16 picture of our own: a colour ramp with a diagonal, so that a
// scaled copy shows its filtering and orientation.
Image makeSwatch() {
    Image img(16, 16);
    uint8_t* data = img.Data();
    for (int y = 0; y < 16; ++y) {
        // Rows are found through the stride in bytes, not through 16 x 4, because an image may pad
        // its rows.
        auto* row = reinterpret_cast<uint32_t*>(data + y * img.Stride());
        for (int x = 0; x < 16; ++x) {
            // 17 stretches 0..15 over the whole channel, as 15 x 17 = 255: red grows to the right
            // and green downwards, which makes a flipped or turned copy easy to tell.
            const uint32_t r = static_cast<uint32_t>(x * 17), g = static_cast<uint32_t>(y * 17);
            const uint32_t b = x == y ? 255u : 40u;
            // Alpha is full, so the colour is the same premultiplied or not. The top right pixel
            // (x 15, y 0) becomes 0xffff0028.
            row[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    return img;
}

void sectionLabel(IGraphics& g, const char* text, float x, float y) {
    g.DrawText(textStyle(kFont600, 12.f, kInk2), text, IRECT(x, y, x + 400.f, y + 20.f));
}

}  // namespace

// The swatch is made once here and reused by each frame. The controller is kept by reference and
// must outlive the page.
TestPage::TestPage(const IRECT& bounds, tbx::Tambrix& controller)
    : IControl(bounds), core_(controller), swatch_(makeSwatch()) {}

// Searches from the back because a region added later was painted on top. The size is turned into
// an int first, so an empty list starts at -1 and skips the loop.
int TestPage::hitAt(float x, float y) const {
    for (int i = static_cast<int>(hits_.size()) - 1; i >= 0; --i)
        if (hits_[static_cast<size_t>(i)].rect.Contains(x, y)) return i;
    return -1;
}

// Paints from back to front: ground, header band, then the four sections. The hovered rectangle
// has to be saved before the list is emptied, as counter() needs it when it draws its button.
void TestPage::Draw(IGraphics& g) {
    // An element is hovered when the region under the mouse in the last
    // frame has exactly its rectangle: judged before that frame's regions go.
    hoverRect_ = hovered_ >= 0 && hovered_ < static_cast<int>(hits_.size()) ? hits_[static_cast<size_t>(hovered_)].rect
                                                                          : IRECT();
    hits_.clear();
    if (animated_) g.RequestFrame();
    const IRECT& r = GetRECT();
    g.FillRect(kBg, r);

    // Header band with the product's name in the display face.
    g.FillRect(kPanel, IRECT(r.L, r.T, r.R, r.T + 72.f));
    g.DrawLine(kLine, r.L, r.T + 71.5f, r.R, r.T + 71.5f);
    g.FillRect(kRed, IRECT(28.f, 26.f, 32.f, 46.f));
    // A configuration without a product name still gets a title.
    const std::string product = core_.GetConfig().productName.empty() ? "TAMBRIX" : core_.GetConfig().productName;
    g.DrawText(textStyle(kFontDisplay, 22.f, kInk), product, IRECT(42.f, 16.f, 400.f, 56.f));
    g.DrawText(textStyle(kFont500, 12.f, kInk3, EAlign::Far),
               "graphics test page  " + iplug::VersionString(core_.GetConfig().vendorVersion),
               IRECT(800.f, 16.f, r.R - 28.f, 56.f));

    faces(g);
    shapes(g);
    palette(g);
    counter(g);
}

// One row per face. Rows of 60 at a pitch of 66 put the fifth at 384 to 444, level with the bottom
// of the shapes panel.
void TestPage::faces(IGraphics& g) {
    sectionLabel(g, "Faces at design size 28 (display x 1.197, text x 1.14) and their measured widths", 28.f, 92.f);
    const char* ids[] = {kFontDisplay, kFont400, kFont500, kFont600, kFontNum};
    float y = 120.f;
    for (const char* id : ids) {
        const IRECT row(28.f, y, 628.f, y + 60.f);
        g.FillRoundRect(kCell, row, 6.f);
        g.DrawText(textStyle(kFontNum, 12.f, kInk3), id, IRECT(44.f, y, 170.f, y + 60.f));
        const IText sample = textStyle(id, kSampleSize, kInk);
        g.DrawText(sample, "TAMBRIX", IRECT(170.f, y, 480.f, y + 60.f));
        char width[32];
        // Measured with the same style that draws the sample, so the number belongs to the text
        // beside it.
        std::snprintf(width, sizeof width, "%.2f", static_cast<double>(g.MeasureText(sample, "TAMBRIX")));
        g.DrawText(textStyle(kFontNum, 12.f, kInk3, EAlign::Far), width, IRECT(480.f, y, 612.f, y + 60.f));
        y += 66.f;
    }
}

// Each shape has a fixed place inside the panel. The inset of half a unit on the outlines keeps a
// stroke one unit wide inside its box.
void TestPage::shapes(IGraphics& g) {
    sectionLabel(g, "Shapes", 660.f, 92.f);
    const IRECT box(660.f, 120.f, 1252.f, 444.f);
    g.FillRoundRect(kPanel, box, 10.f);
    g.DrawRoundRect(kLine, box.GetPadded(-0.5f), 10.f);

    // A plain button and a selected toggle, as the widgets draw them.
    const IRECT plain(688.f, 144.f, 848.f, 184.f);
    g.FillRoundRect(kRaised, plain, 6.f);
    g.DrawRoundRect(kLine, plain.GetPadded(-0.5f), 6.f);
    g.DrawText(textStyle(kFont600, 13.f, kInk, EAlign::Center), "Plain", plain);
    const IRECT toggle(864.f, 144.f, 1024.f, 184.f);
    g.FillRoundRect(kRaised2, toggle, 6.f);
    g.DrawRoundRect(kRed, toggle.GetPadded(-0.5f), 6.f, nullptr, 1.5f);
    g.DrawText(textStyle(kFont600, 13.f, kRedText, EAlign::Center), "Selected", toggle);

    // Circle, ring and a play triangle.
    g.FillCircle(kOrange, 1080.f, 164.f, 18.f);
    g.DrawCircle(kInk, 1080.f, 164.f, 24.f, nullptr, 2.f);
    g.FillTriangle(kRed, 1160.f, 144.f, 1160.f, 184.f, 1194.f, 164.f);

    // Arcs, clockwise from straight up: a stroke and a slice.
    g.DrawArc(kOk, 720.f, 250.f, 26.f, 0.f, 270.f, nullptr, 3.f);
    // The slice from 45 to 135 degrees faces right. The arc after it shares its centre and radius
    // and starts at a negative angle: -90 to 90 runs from the left over the top to the right.
    g.FillArc(kWarn, 800.f, 250.f, 26.f, 45.f, 135.f);
    g.DrawArc(kInk2, 800.f, 250.f, 26.f, -90.f, 90.f, nullptr, 1.3f);

    // Lines of the widths the widgets use.
    const float widths[] = {1.f, 1.3f, 1.5f, 1.8f, 3.f};
    float y = 226.f;
    for (float w : widths) {
        g.DrawLine(kInk2, 860.f, y, 1000.f, y + 8.f, nullptr, w);
        y += 12.f;
    }

    // A text cut by its clip, and the clip's edge.
    const IRECT clip(1024.f, 224.f, 1224.f, 276.f);
    g.FillRect(kCell, clip);
    // The text's rectangle reaches 200 units past the clip on the right, so it is the clip that
    // cuts the text. The call without a rectangle lifts the clip again; without it the rest of the
    // frame would be cut to this box.
    g.PathClipRegion(clip);
    g.DrawText(textStyle(kFont500, 16.f, kInk), "A clipped text runs past its box", clip.GetPadded(8.f, 0.f, 200.f, 0.f));
    g.PathClipRegion();
    g.DrawRect(kRed, clip.GetPadded(-0.5f));

    // Our own bitmap, scaled four times.
    g.DrawBitmap(swatch_, IRECT(688.f, 316.f, 752.f, 380.f));
    g.DrawText(textStyle(kFont400, 12.f, kInk3), "bitmap 16 x 16 at x 4", IRECT(688.f, 388.f, 900.f, 408.f));

    // Rectangles: outline and a translucent fill over it.
    g.DrawRect(kInk3, IRECT(940.f, 316.f, 1040.f, 380.f), nullptr, 2.f);
    const IBlend half{0.5f};
    g.FillRect(kRed, IRECT(980.f, 340.f, 1080.f, 404.f), &half);
    // A radius of 40 on a box of 104 x 88 stays below half the height, so 24 units of straight
    // edge remain at the top and 8 at the sides.
    g.FillRoundRect(kOk, IRECT(1120.f, 316.f, 1224.f, 404.f), 40.f);
}

void TestPage::palette(IGraphics& g) {
    sectionLabel(g, "Palette and part colours", 28.f, 456.f);
    // Swatches of 56 at a pitch of 64: the nineteenth runs from 1180 to 1236, and a twentieth
    // would end at 1300, past the right edge of the panels at 1252.
    float x = 28.f;
    for (const Named& n : kPalette) {
        const IRECT sw(x, 484.f, x + 56.f, 524.f);
        g.FillRoundRect(n.color, sw, 4.f);
        g.DrawRoundRect(kLine, sw.GetPadded(-0.5f), 4.f);
        g.DrawText(textStyle(kFont400, 9.f, kInk3, EAlign::Center), n.name, IRECT(x - 4.f, 526.f, x + 60.f, 542.f));
        x += 64.f;
    }
    const tbx::Role roles[] = {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::ClosedHat,
                               tbx::Role::Shaker, tbx::Role::Crash, tbx::Role::Tom};
    // x is now the centre of a dot. A label ends 120 units after it, just where the next dot, 130
    // on with a radius of 10, begins.
    x = 40.f;
    for (tbx::Role role : roles) {
        g.FillCircle(partColor(role), x, 570.f, 10.f);
        g.DrawText(textStyle(kFont500, 11.f, kInk2), tbx::roleLabel(role), IRECT(x + 16.f, 560.f, x + 120.f, 580.f));
        x += 130.f;
    }
}

void TestPage::counter(IGraphics& g) {
    const IRECT panel(28.f, 600.f, 1252.f, 732.f);
    g.FillRoundRect(kPanel, panel, 10.f);
    g.DrawRoundRect(kLine, panel.GetPadded(-0.5f), 10.f);
    sectionLabel(g, "Click the button and press a key", 52.f, 616.f);

    const IRECT b = kCountButton;
    // The exact comparison of floats holds because the saved rectangle is itself a copy of
    // kCountButton from the last frame.
    g.FillRoundRect(hoverRect_ == b ? kRedHover : kRed, b, 6.f);
    g.DrawText(textStyle(kFont600, 13.f, kInk, EAlign::Center), "Count", b);
    // Registered in the same pass that paints it, so the region and the picture cannot drift
    // apart. The action just counts; OnMouseDown asks for the repaint.
    hits_.push_back({b, [this] { ++clicks_; }, kCountTooltip});

    // Draws a label with its value beneath; an empty string is replaced by a dash at the calls, so
    // a field never looks missing.
    auto value = [&g](const char* label, const std::string& text, float x) {
        g.DrawText(textStyle(kFont500, 12.f, kInk3), label, IRECT(x, 646.f, x + 220.f, 664.f));
        g.DrawText(textStyle(kFontNum, 22.f, kInk), text, IRECT(x, 668.f, x + 280.f, 704.f));
    };
    value("Clicks", std::to_string(clicks_), 260.f);
    value("Last press at (design units)", lastClick_.empty() ? "-" : lastClick_, 420.f);
    value("Last key", lastKey_.empty() ? "-" : lastKey_, 760.f);
    char scale[48];
    std::snprintf(scale, sizeof scale, "%.2f x %d", static_cast<double>(g.GetDrawScale()), g.GetScreenScale());
    value("Scale (window x desktop)", scale, 1000.f);
}

// The position is noted for a press anywhere on the page, so the repaint is asked for even when no
// region was hit.
void TestPage::OnMouseDown(float x, float y, const IMouseMod&) {
    char at[48];
    std::snprintf(at, sizeof at, "%.0f, %.0f", static_cast<double>(x), static_cast<double>(y));
    lastClick_ = at;
    if (const int i = hitAt(x, y); i >= 0) {
        // A copy, because an action that empties hits_ would otherwise destroy the function while
        // it runs.
        const auto onClick = hits_[static_cast<size_t>(i)].onClick;  // may rebuild the list
        if (onClick) onClick();
    }
    SetDirty(false);
}

void TestPage::OnMouseOver(float x, float y, const IMouseMod&) {
    const int i = hitAt(x, y);
    // Moves within the same region end here, so the mouse costs a frame just when it enters or
    // leaves one.
    if (i == hovered_) return;
    hovered_ = i;
    SetDirty(false);
}

void TestPage::OnMouseOut() {
    if (hovered_ < 0) return;
    hovered_ = -1;
    SetDirty(false);
}

// Builds a readable name, such as "Ctrl+Shift+" and the key, and returns true for whatever key
// comes.
bool TestPage::OnKeyDown(float, float, const IKeyPress& key) {
    std::string name;
    if (key.C) name += "Ctrl+";
    if (key.A) name += "Alt+";
    if (key.S) name += "Shift+";
    // Escape is tested first, as its character is a control code. Other control codes and keys
    // without text show their number. The cast to unsigned matters for text beyond ASCII: a first
    // byte of 0xC3 would be -61 as a signed char and fail the test.
    if (key.VK == kVK_ESCAPE)
        name += "Escape";
    else if (!key.utf8.empty() && static_cast<unsigned char>(key.utf8[0]) >= 0x20)
        name += key.utf8;
    else
        name += "key " + std::to_string(key.VK);
    lastKey_ = name;
    SetDirty(false);
    return true;
}

}  // namespace tbxui
