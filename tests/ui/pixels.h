#pragma once
// Reading what a frame drew, pixel by pixel.

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "gfx/image.h"
#include "gfx/types.h"

namespace tbxtest {

// Whether two colours are within `levels` of each other in every channel.
inline bool near(const iplug::igraphics::IColor& a, const iplug::igraphics::IColor& b, int levels = 3) {
    return std::abs(a.R - b.R) <= levels && std::abs(a.G - b.G) <= levels && std::abs(a.B - b.B) <= levels;
}

// The width of the pixels of `area` brighter than a box's fill: the ink of a
// text.
inline float inkWidth(const iplug::igraphics::Image& img, const iplug::igraphics::IRECT& area) {
    int l = INT_MAX, r = INT_MIN;
    for (int y = static_cast<int>(area.T); y < static_cast<int>(area.B); ++y)
        for (int x = static_cast<int>(area.L); x < static_cast<int>(area.R); ++x) {
            const iplug::igraphics::IColor c = img.Pixel(x, y);
            if (c.R + c.G + c.B < 200) continue;
            l = std::min(l, x);
            r = std::max(r, x + 1);
        }
    return l > r ? 0.f : static_cast<float>(r - l);
}

}  // namespace tbxtest
