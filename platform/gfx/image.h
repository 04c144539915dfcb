#pragma once
// An image of our own: 32-bit pixels in memory, each a native-endian word
// with alpha in the high byte and the colours premultiplied by it (Cairo's
// ARGB32; on this little-endian machine the bytes run B, G, R, A). The canvas
// draws into one, a screenshot is one, and DrawBitmap paints one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gfx/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace iplug::igraphics {

class Image {
public:
    Image() = default;
    // A transparent image; a size below 1 makes an empty image.
    Image(int width, int height);
    ~Image();
    Image(const Image& other);  // copies the pixels
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    bool Empty() const { return surface_ == nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }  // bytes per row, at least 4 x width
    const uint8_t* Data() const;
    uint8_t* Data();
    // The pixel, its colours no longer premultiplied; transparent outside.
    IColor Pixel(int x, int y) const;
    void Fill(const IColor& c);

    // PNG bytes (8-bit RGBA, not premultiplied); empty for an empty image or
    // when encoding failed.
    std::string EncodePng() const;
    // Reads PNG bytes; an empty image and the reason when they are not a PNG.
    static Image DecodePng(std::string_view bytes, std::string* error = nullptr);
    // Writes the PNG to `path` the safe way: into a temporary file in the
    // target folder, every write, the flush to disk and the close checked,
    // then renamed over the name. Returns "" when written, else why (without
    // the path); a failure leaves no file behind and an older file at `path`
    // as it was. The folder must exist.
    std::string WritePng(const std::filesystem::path& path) const;

    // The Cairo surface that holds the pixels; null when empty.
    cairo_surface_t* Surface() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

// How two images of one size differ, for picture tests: a pixel "differs"
// when any channel (of the unpremultiplied colour, alpha included) is apart
// by more than `channelTolerance` levels.
struct PictureDiff {
    bool sameSize = false;
    int64_t pixels = 0;        // pixels compared
    int64_t differing = 0;     // beyond the tolerance
    int maxChannelDelta = 0;   // the largest difference of any channel
    // A picture of the differences: the expected image dimmed, differing
    // pixels in full red, small differences in yellow. Empty when the sizes differ.
    Image picture;
};
PictureDiff ComparePictures(const Image& actual, const Image& expected, int channelTolerance);

}  // namespace iplug::igraphics
