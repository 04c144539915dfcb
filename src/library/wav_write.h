#pragma once
// WAV writing: the stereo file that exports, stems and drags leave as, and
// the 24-bit copies the library keeps of imported and sliced sounds.
// Stereo, 44-byte header. bits 32 writes IEEE floats, 24 and 16 PCM; every
// sample is clamped to [-1, 1] first (NaN is written as 0), PCM values are
// rounded to nearest, ties to even: 1.0 is 7F FF FF in 24 bits, -1.0 01 00 80.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbx {

// Whether `bits` is one the writer knows (16, 24, 32).
bool wavBitsSupported(int bits);
// The most frames a WAV file of `bits` can describe (its sizes are 32-bit).
uint64_t wavMaxFrames(int bits);

// The whole file in memory. `right` must hold `frames` values (pass `left`
// again for mono); the arguments must be valid (see writeWavFile).
std::vector<uint8_t> wavBytes(int rate, const float* left, const float* right, std::size_t frames, int bits);

// Writes the file through the atomic writer: what was at `path` is replaced
// only by a complete file. "" on success, else the cause ("File too large",
// "unsupported bit depth 8" ...); for writers that name the file themselves.
std::string writeWavFile(const std::filesystem::path& path, int rate, const float* left, const float* right,
                         std::size_t frames, int bits, bool durable = true);

}  // namespace tbx
