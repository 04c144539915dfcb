/*
 * Owns one Cairo ARGB32 surface per image and moves pixels in and out of it, directly or as PNG
 * bytes, and compares two images pixel by pixel. A null surface_ is the empty state, with width,
 * height and stride at 0, and the methods that touch pixels test for it first. Cairo may hold
 * drawing back, so raw reads follow a cairo_surface_flush. Writing a PNG encodes the whole picture
 * in memory before a file is opened, so a failed encoding leaves the disk alone.
 */
#include "gfx/image.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace iplug::igraphics {

namespace {

namespace fs = std::filesystem;

// The stride counts bytes, so the offset is added to the byte pointer before the cast to 32-bit
// words. Widening y first keeps the product out of int arithmetic.
uint32_t* row(cairo_surface_t* s, int stride, int y) {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + static_cast<ptrdiff_t>(y) * stride);
}

IColor unpremultiply(uint32_t p) {
    const int a = static_cast<int>(p >> 24);
    // At alpha 0 there is no colour to recover, and the division below would be by zero.
    if (a == 0) return COLOR_TRANSPARENT;
    // Adding half of alpha rounds to the nearest level: alpha 128 and channel 64 give (16320 + 64)
    // / 128 = 128.
    auto un = [a](uint32_t c) { return static_cast<int>((c * 255u + static_cast<uint32_t>(a) / 2u) / static_cast<uint32_t>(a)); };
    return {a, un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff)};
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct ReadCursor {
    std::string_view bytes;
    size_t at = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* c = static_cast<ReadCursor*>(closure);
    // A request for more bytes than remain fails whole, so a truncated PNG ends in an error
    // status. The subtraction cannot wrap, because `at` never passes the size.
    if (c->bytes.size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, c->bytes.data() + c->at, length);
    c->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// The safe write for the layer's own files (pictures of the window). The
// program's writer lives above this layer, which includes nothing of it, so
// the rule is kept here again in its smallest form, with the program's
// temporary names (".<name>.<pid>-<n>.tmp") so that its clean-up knows them.
std::string writeFileSafely(const fs::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary file sits in the target's folder because rename cannot cross file systems. The
    // process id separates processes, and the atomic counter separates calls within one.
    const fs::path temp = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1)) + ".tmp");
    // O_EXCL refuses a name that already exists, so no other file is overwritten. This early
    // return has no file of ours to remove.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    int error = 0;
    // A write may take only part of the bytes, so each turn resumes at `done`. EINTR leaves
    // `error` at 0 and is retried; a result of 0 becomes EIO, since retrying it could loop
    // forever.
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete contents.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after an error, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return std::strerror(error);
    }
    return {};
}

}  // namespace

Image::Image(int width, int height) {
    if (width < 1 || height < 1) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through the status of the surface it returns, not through null, and
    // that surface must be destroyed too. The fields then keep their defaults, so the image is
    // empty.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    surface_ = s;
    width_ = width;
    height_ = height;
    stride_ = cairo_image_surface_get_stride(s);
}

Image::~Image() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

Image::Image(const Image& other) : Image(other.width_, other.height_) {
    if (surface_ == nullptr || other.surface_ == nullptr) return;
    cairo_surface_flush(other.surface_);
    // Both surfaces have the same format and width, hence the same stride, so one copy covers all
    // rows with their padding.
    std::memcpy(cairo_image_surface_get_data(surface_), cairo_image_surface_get_data(other.surface_),
                static_cast<size_t>(stride_) * static_cast<size_t>(height_));
    cairo_surface_mark_dirty(surface_);
}

Image& Image::operator=(const Image& other) {
    // The pixels are copied into a temporary, which the move assignment swaps in; the temporary's
    // destructor then releases the old surface.
    if (this != &other) *this = Image(other);
    return *this;
}

Image::Image(Image&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)), stride_(std::exchange(other.stride_, 0)) {}

Image& Image::operator=(Image&& other) noexcept {
    std::swap(surface_, other.surface_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stride_, other.stride_);
    return *this;
}

const uint8_t* Image::Data() const {
    if (surface_ == nullptr) return nullptr;
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

uint8_t* Image::Data() {
    if (surface_ == nullptr) return nullptr;
    cairo_surface_flush(surface_);
    cairo_surface_mark_dirty(surface_);
    return cairo_image_surface_get_data(surface_);
}

IColor Image::Pixel(int x, int y) const {
    if (surface_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return COLOR_TRANSPARENT;
    cairo_surface_flush(surface_);
    return unpremultiply(row(surface_, stride_, y)[x]);
}

void Image::Fill(const IColor& c) {
    if (surface_ == nullptr) return;
    cairo_t* cr = cairo_create(surface_);
    // SOURCE replaces the pixels, alpha included; Cairo's default operator would blend a
    // translucent colour over the old contents.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
}

std::string Image::EncodePng() const {
    std::string out;
    if (surface_ == nullptr) return out;
    cairo_surface_flush(surface_);
    // A failure midway can leave part of a PNG in `out`. Clearing it makes an empty string the
    // sign of failure that WritePng tests for.
    if (cairo_surface_write_to_png_stream(surface_, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

Image Image::DecodePng(std::string_view bytes, std::string* error) {
    ReadCursor cursor{bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readBytes, &cursor);
    Image out;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        if (error != nullptr) *error = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        return out;
    }
    // A PNG without alpha comes back as 24-bit pixels: paint it into ours.
    out = Image(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    if (!out.Empty()) {
        cairo_t* cr = cairo_create(out.surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(out.surface_);
    } else if (error != nullptr) {
        *error = "out of memory";
    }
    cairo_surface_destroy(s);
    return out;
}

std::string Image::WritePng(const std::filesystem::path& path) const {
    if (surface_ == nullptr) return "empty image";
    const std::string png = EncodePng();
    if (png.empty()) return "PNG encoding failed";
    return writeFileSafely(path, png);
}

PictureDiff ComparePictures(const Image& actual, const Image& expected, int channelTolerance) {
    PictureDiff d;
    // Two empty images agree at 0 x 0 but still count as not the same size, so the loop below
    // never meets null data.
    d.sameSize = !actual.Empty() && actual.Width() == expected.Width() && actual.Height() == expected.Height();
    if (!d.sameSize) return d;
    const int w = actual.Width(), h = actual.Height();
    d.picture = Image(w, h);
    const uint8_t* a = actual.Data();
    const uint8_t* e = expected.Data();
    uint8_t* out = d.picture.Data();
    for (int y = 0; y < h; ++y) {
        const auto* ra = reinterpret_cast<const uint32_t*>(a + static_cast<ptrdiff_t>(y) * actual.Stride());
        const auto* re = reinterpret_cast<const uint32_t*>(e + static_cast<ptrdiff_t>(y) * expected.Stride());
        auto* ro = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * d.picture.Stride());
        for (int x = 0; x < w; ++x) {
            const IColor ca = unpremultiply(ra[x]), ce = unpremultiply(re[x]);
            const int delta = std::max({std::abs(ca.A - ce.A), std::abs(ca.R - ce.R), std::abs(ca.G - ce.G),
                                        std::abs(ca.B - ce.B)});
            // Taken before the tolerance test, so it also shows differences that are small enough
            // to pass.
            d.maxChannelDelta = std::max(d.maxChannelDelta, delta);
            uint32_t shown;
            // With a tolerance of 2, a delta of 3 is counted and red, a delta of 1 or 2 is yellow
            // and not counted, and 0 is dimmed grey.
            if (delta > channelTolerance) {
                ++d.differing;
                shown = 0xffff0000u;
            } else if (delta > 0) {
                shown = 0xffffff00u;
            } else {
                // The mean of the three channels, divided by four: white gives 765 / 12 = 63, so
                // the coloured pixels stand out.
                const uint32_t grey = static_cast<uint32_t>((ce.R + ce.G + ce.B) / 12);
                shown = 0xff000000u | grey << 16 | grey << 8 | grey;
            }
            ro[x] = shown;
        }
    }
    d.pixels = static_cast<int64_t>(w) * h;
    return d;
}

}  // namespace iplug::igraphics
