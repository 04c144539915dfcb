#pragma once
// The PNG writer of the screenshot series (and of any other picture the
// interface keeps of the canvas's pixels).

#include <cstdint>
#include <string>

namespace tbxupd {

// Writes `width` x `height` pixels of 8 bits per channel, premultiplied by
// their alpha, rows of width x 4 bytes without padding, to `path` as a PNG.
// `bgra`: each pixel's bytes run B, G, R, A (a little-endian 32-bit word
// with alpha on top, as the canvas holds them); else R, G, B, A. The file
// goes first to a temporary name in the target folder and is renamed over
// `path` once every write and the close succeeded. False, leaving nothing
// behind and an older file at `path` as it was, when the buffer is missing,
// a size is not positive or too large, or the file could not be written.
bool savePng(const std::string& path, int width, int height, const uint8_t* pixels, bool bgra);

}  // namespace tbxupd
