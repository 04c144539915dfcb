#pragma once
// The canvas: the image the graphics context draws every frame into, at
// device resolution (design size x draw scale x the desktop's factor). A
// desktop host copies exactly these pixels to its window, so a picture of the
// canvas is a picture of the window.
//
// Frames draw over the previous one: the canvas is cleared only when it is
// made or resized. Main thread only.

#include <filesystem>
#include <string>

#include "gfx/image.h"

typedef struct _cairo cairo_t;

namespace iplug::igraphics {

class Canvas {
public:
    Canvas() = default;
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // A transparent canvas of the size in device pixels; false (and an empty
    // canvas) when Cairo refused it. The same size keeps the pixels.
    bool Resize(int width, int height);

    int Width() const { return pixels_.Width(); }
    int Height() const { return pixels_.Height(); }
    // The pixels (see Image for their layout), valid until the next Resize.
    const Image& Pixels() const { return pixels_; }
    // The Cairo context drawing into the canvas, in device pixels with no
    // transform or clip between frames; null when empty. A GTK host paints
    // the canvas with cairo_set_source_surface(cr, Pixels().Surface(), 0, 0).
    cairo_t* Context() const { return cr_; }
    // Finishes pending drawing so that Pixels() may be read.
    void Flush() const;
    std::string WritePng(const std::filesystem::path& path) const;

private:
    Image pixels_;
    cairo_t* cr_ = nullptr;
};

}  // namespace iplug::igraphics
