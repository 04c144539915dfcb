/*
 * Keeps a Cairo surface and the context drawing into it in step: Resize() replaces both together
 * or leaves neither.
 */
#include "gfx/canvas.h"

#include <cairo.h>

namespace iplug::igraphics {

Canvas::~Canvas() {
    if (cr_ != nullptr) cairo_destroy(cr_);
}

bool Canvas::Resize(int width, int height) {
    if (cr_ != nullptr && width == Width() && height == Height()) return true;
    if (cr_ != nullptr) cairo_destroy(cr_);
    cr_ = nullptr;
    pixels_ = Image(width, height);
    if (pixels_.Empty()) return false;
    cr_ = cairo_create(pixels_.Surface());
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        // cairo_create reports failure through an error context, not null, so the failed one is
        // destroyed as well.
        cairo_destroy(cr_);
        cr_ = nullptr;
        pixels_ = Image();
        return false;
    }
    return true;
}

void Canvas::Flush() const {
    if (pixels_.Surface() != nullptr) cairo_surface_flush(pixels_.Surface());
}

std::string Canvas::WritePng(const std::filesystem::path& path) const {
    Flush();
    return pixels_.WritePng(path);
}

}  // namespace iplug::igraphics
