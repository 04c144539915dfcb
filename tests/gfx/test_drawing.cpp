// Drawing in design units onto the canvas: text measured against the faces'
// own advance widths, clipping, the arcs' angle convention, and the canvas of
// the desktop's factor against the window's zoom.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>
#include <string>

#include "gfx/graphics.h"
#include "gfx/scripted_platform.h"
#include "probe.h"
#include "ui/fonts.h"

namespace {

using namespace iplug::igraphics;
using tbxtest::Probe;

constexpr IColor kRedC(255, 255, 0, 0);
constexpr IColor kBlueC(255, 0, 0, 255);
constexpr IColor kGrey(255, 40, 40, 40);
constexpr IColor kText(255, 237, 237, 239);

// A context of `w` x `h` design units with the interface's faces.
struct Context {
    ScriptedPlatform platform;
    IGraphics g;
    Context(int w, int h, float scale = 1.f, int screen = 1) : g(platform, w, h, 60, scale) {
        g.SetScreenScale(screen);
        EXPECT_EQ(tbxui::loadFonts(g), "");
    }
    Probe* add(const IRECT& r, std::function<void(IGraphics&)> paint) {
        return static_cast<Probe*>(g.AttachControl(std::make_unique<Probe>(r, std::move(paint))));
    }
    // The colour at a design point, read from the canvas at device resolution.
    IColor at(float x, float y) const {
        const float s = g.GetTotalScale();
        return g.GetCanvas().Pixels().Pixel(static_cast<int>(x * s), static_cast<int>(y * s));
    }
};

// The advance width of `text` from the face's own tables, in design units at
// `size`: what the layer's measurement must agree with, found without Cairo.
double freetypeWidth(const tbxui::FontBytes& font, const std::string& text, double size) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Memory_Face(lib, font.data, static_cast<FT_Long>(font.size), 0, &face), 0);
    double units = 0;
    for (unsigned char c : text) {
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
        units += static_cast<double>(face->glyph->advance.x);
    }
    const double width = units * size / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return width;
}

TEST(MeasureText, AgreesWithTheFacesAdvancesAtEveryZoom) {
    struct Case {
        const char* face;
        const char* text;
        float size;
    };
    const Case cases[] = {
        {tbxui::kFontDisplay, "TAMBRIX", 26.334f},
        {tbxui::kFont400, "Drag onto an audio track: the loop as WAV", 13.68f},
        {tbxui::kFont500, "iiii", 13.68f},
        {tbxui::kFont500, "WWWW", 13.68f},
        {tbxui::kFont600, "NEW VARIATION", 14.82f},
        {tbxui::kFontNum, "128.5", 17.1f},
        {tbxui::kFontNum, "00:00", 40.f},
    };
    Context one(100, 100, 1.f), two(100, 100, 2.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " \"" + c.text + "\"");
        const IText style(c.size, kText, c.face);
        const double expected = freetypeWidth(tbxui::embeddedFont(c.face), c.text, c.size);
        EXPECT_NEAR(one.g.MeasureText(style, c.text), expected, 0.01);
        // Layout decisions (shortening, wrapping) must not change with the zoom.
        EXPECT_EQ(two.g.MeasureText(style, c.text), one.g.MeasureText(style, c.text));
    }
    // A proportional face measures narrow letters narrower; the numbers' face does not.
    const IText medium(13.68f, kText, tbxui::kFont500), num(13.68f, kText, tbxui::kFontNum);
    EXPECT_LT(one.g.MeasureText(medium, "iiii"), one.g.MeasureText(medium, "WWWW") / 2);
    EXPECT_EQ(one.g.MeasureText(num, "1111"), one.g.MeasureText(num, "8888"));
    EXPECT_EQ(one.g.MeasureText(IText(14.f, kText, "no-such-font"), "TAMBRIX"), 0.f);
    EXPECT_EQ(one.g.MeasureText(medium, ""), 0.f);
}

TEST(MeasureText, GivesTheRectangleDrawTextFills) {
    Context c(200, 100);
    IText style(20.f, kText, tbxui::kFont400, EAlign::Far, EVAlign::Middle);
    IRECT r(0.f, 0.f, 200.f, 100.f);
    const float w = c.g.MeasureText(style, "Far", r);
    EXPECT_FLOAT_EQ(r.R, 200.f);
    EXPECT_FLOAT_EQ(r.W(), w);
    EXPECT_NEAR(r.MH(), 50.f, 20.f * 0.25f);  // the face's ascent and descent around the middle
    // The letters land inside that rectangle and nowhere else.
    c.add(IRECT(0.f, 0.f, 200.f, 100.f), [&](IGraphics& g) {
        g.FillRect(kGrey, IRECT(0.f, 0.f, 200.f, 100.f));
        g.DrawText(style, "Far", IRECT(0.f, 0.f, 200.f, 100.f));
    });
    c.g.Draw();
    const Image& px = c.g.GetCanvas().Pixels();
    int inside = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (px.Pixel(x, y) != kGrey) (r.GetPadded(1.f).Contains(static_cast<float>(x), static_cast<float>(y)) ? inside : outside)++;
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST(Clipping, HoldsWithinOneControlAndEndsWithIt) {
    for (const float scale : {1.f, 2.f}) {
        SCOPED_TRACE(scale);
        Context c(100, 100, scale);
        c.add(IRECT(0.f, 0.f, 100.f, 100.f), [](IGraphics& g) { g.FillRect(kGrey, IRECT(0.f, 0.f, 100.f, 100.f)); });
        c.add(IRECT(10.f, 10.f, 60.f, 60.f), [](IGraphics& g) {
            g.PathClipRegion(IRECT(20.f, 20.f, 30.f, 30.f));
            g.FillRect(kRedC, IRECT(0.f, 0.f, 100.f, 100.f));
            g.PathClipRegion();  // back to the control's own rectangle
            g.FillRect(kBlueC, IRECT(40.f, 40.f, 100.f, 100.f));
            g.PathClipRegion(IRECT(70.f, 70.f, 90.f, 90.f));  // outside the control: nothing shows
            g.FillRect(kRedC, IRECT(0.f, 0.f, 100.f, 100.f));
        });
        // The next control starts without the clip.
        c.add(IRECT(80.f, 0.f, 100.f, 20.f), [](IGraphics& g) { g.FillRect(kBlueC, IRECT(80.f, 0.f, 100.f, 20.f)); });
        c.g.Draw();
        EXPECT_EQ(c.at(25.f, 25.f), kRedC);
        EXPECT_EQ(c.at(15.f, 15.f), kGrey);   // in the control, outside the clip
        EXPECT_EQ(c.at(35.f, 25.f), kGrey);
        EXPECT_EQ(c.at(50.f, 50.f), kBlueC);  // after the clip ended
        EXPECT_EQ(c.at(70.f, 70.f), kGrey);   // outside the control
        EXPECT_EQ(c.at(80.f, 80.f), kGrey);
        EXPECT_EQ(c.at(90.f, 10.f), kBlueC);
    }
}

TEST(Arcs, RunClockwiseInDegreesFromStraightUp) {
    Context c(100, 100, 2.f);
    c.add(IRECT(0.f, 0.f, 100.f, 100.f), [](IGraphics& g) {
        g.FillRect(kGrey, IRECT(0.f, 0.f, 100.f, 100.f));
        g.FillArc(kRedC, 50.f, 50.f, 30.f, 0.f, 90.f);               // twelve to three o'clock
        g.DrawArc(kBlueC, 50.f, 50.f, 40.f, 180.f, 270.f, nullptr, 4.f);  // six to nine
    });
    c.g.Draw();
    auto polar = [&c](float degrees, float r) {
        const double a = degrees * 3.14159265358979 / 180.0;
        return c.at(50.f + static_cast<float>(r * std::sin(a)), 50.f - static_cast<float>(r * std::cos(a)));
    };
    EXPECT_EQ(polar(45.f, 20.f), kRedC);
    EXPECT_EQ(polar(135.f, 20.f), kGrey);
    EXPECT_EQ(polar(315.f, 20.f), kGrey);
    EXPECT_EQ(polar(225.f, 40.f), kBlueC);
    EXPECT_EQ(polar(45.f, 40.f), kGrey);
    EXPECT_EQ(polar(135.f, 40.f), kGrey);
}

// The desktop's factor 2 at zoom 1 draws the same device pixels as zoom 2 on
// a plain desktop; only the window's logical size differs.
TEST(Canvas, TheDesktopFactorAndTheZoomMultiply) {
    auto paint = [](IGraphics& g) {
        g.FillRect(kGrey, IRECT(0.f, 0.f, 160.f, 90.f));
        g.FillRoundRect(kRedC, IRECT(10.5f, 10.f, 70.f, 40.f), 6.f);
        g.DrawCircle(kBlueC, 110.f, 45.f, 20.f, nullptr, 1.5f);
        g.DrawText(IText(13.68f, kText, tbxui::kFont500), "Clap 2", IRECT(10.f, 50.f, 150.f, 80.f));
    };
    Context desktop(160, 90, 1.f, 2), zoom(160, 90, 2.f, 1);
    desktop.add(IRECT(0.f, 0.f, 160.f, 90.f), paint);
    zoom.add(IRECT(0.f, 0.f, 160.f, 90.f), paint);
    desktop.g.Draw();
    zoom.g.Draw();
    EXPECT_EQ(desktop.g.GetCanvas().Width(), 320);
    EXPECT_EQ(desktop.g.GetCanvas().Height(), 180);
    const PictureDiff d = ComparePictures(desktop.g.GetCanvas().Pixels(), zoom.g.GetCanvas().Pixels(), 0);
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.differing, 0);
    EXPECT_EQ(desktop.g.WindowWidth(), 160);
    EXPECT_EQ(zoom.g.WindowWidth(), 320);
}

}  // namespace
