#pragma once
// The interface's five faces, compiled into the program, and the one sizing
// rule of its text: a design size becomes the size handed to the graphics
// layer by the face's factor (x 1.197 for the display face, x 1.14 for the
// others), so that the faces keep the proportions the layout was drawn with.

#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/graphics.h"
#include "gfx/types.h"

namespace tbxui {

inline constexpr const char* kFontDisplay = "tbx-display";  // titles and headings
inline constexpr const char* kFont400 = "tbx-400";          // regular text
inline constexpr const char* kFont500 = "tbx-500";          // medium
inline constexpr const char* kFont600 = "tbx-600";          // semibold: buttons and labels
inline constexpr const char* kFontNum = "tbx-num";          // numbers

inline constexpr float kDisplaySizeFactor = 1.197f;
inline constexpr float kTextSizeFactor = 1.14f;

// The size handed to the graphics layer for `designSize` in `face`.
float layerSize(std::string_view face, float designSize);

// A text style: the face at the design size, the colour, the alignment, and
// vertical centring in the target rectangle.
iplug::igraphics::IText textStyle(const char* face, float designSize, const iplug::igraphics::IColor& color,
                                  iplug::igraphics::EAlign align = iplug::igraphics::EAlign::Near);

// The bytes of one of the five faces as compiled in; null data for another id.
struct FontBytes {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
};
FontBytes embeddedFont(std::string_view id);

// Loads the five faces into `g` from the program's own bytes, in the order
// of kFontIds. Returns the id of the first that failed, or "" when all loaded.
std::string loadFonts(iplug::igraphics::IGraphics& g);

}  // namespace tbxui
