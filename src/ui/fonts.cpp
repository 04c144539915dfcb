/*
 * Builds text styles from a face id and a design size, and serves the embedded font bytes under
 * those same ids. The id ties the two together: a style names its face by the id that loadFonts
 * registers with the graphics layer.
 */
#include "ui/fonts.h"

// The faces, embedded by the build from the system's font packages.
extern "C" {
extern const unsigned char tbx_font_display[];
extern const uint32_t tbx_font_display_size;
extern const unsigned char tbx_font_400[];
extern const uint32_t tbx_font_400_size;
extern const unsigned char tbx_font_500[];
extern const uint32_t tbx_font_500_size;
extern const unsigned char tbx_font_600[];
extern const uint32_t tbx_font_600_size;
extern const unsigned char tbx_font_num[];
extern const uint32_t tbx_font_num_size;
}

namespace tbxui {

using namespace iplug::igraphics;

float layerSize(std::string_view face, float designSize) {
    // The view compares characters, not pointers, so an equal id from another string matches too.
    // Every id except the display one takes the text factor.
    return designSize * (face == kFontDisplay ? kDisplaySizeFactor : kTextSizeFactor);
}

IText textStyle(const char* face, float designSize, const IColor& color, EAlign align) {
    IText t;
    t.mSize = layerSize(face, designSize);
    t.mFGColor = color;
    t.mFont = face;
    t.mAlign = align;
    t.mVAlign = EVAlign::Middle;
    return t;
}

namespace {
struct Face {
    const char* id;
    FontBytes bytes;
};
// In the order the interface loads them.
const Face kFaces[] = {
    {kFontDisplay, {tbx_font_display, tbx_font_display_size}},
    {kFont400, {tbx_font_400, tbx_font_400_size}},
    {kFont500, {tbx_font_500, tbx_font_500_size}},
    {kFont600, {tbx_font_600, tbx_font_600_size}},
    {kFontNum, {tbx_font_num, tbx_font_num_size}},
};
}  // namespace

FontBytes embeddedFont(std::string_view id) {
    for (const Face& f : kFaces)
        if (id == f.id) return f.bytes;
    return {};
}

std::string loadFonts(IGraphics& g) {
    // Stops at the first face that fails, so the faces after it in the table are not tried.
    for (const Face& f : kFaces)
        if (!g.LoadFont(f.id, f.bytes.data, f.bytes.size)) return f.id;
    return {};
}

}  // namespace tbxui
