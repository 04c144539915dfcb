#pragma once
// WAV decoding into a Sample and the level analysis every sound goes through.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/sample.h"

namespace tbx {

// Reads the whole file and decodes it; "cannot open" when it cannot be read.
bool decodeWav(const std::string& path, Sample& sample, std::string& error);

// Decodes a complete WAV image. On failure returns false with a short
// lower-case reason in `error`, and the sample is left exactly as it was.
bool decodeWavBytes(const uint8_t* bytes, size_t length, Sample& sample, std::string& error);

// Measures peak, rms, onsetMs, tailMs, lowShare and zcr in place.
void analyse(Sample& sample);

// The whole file as bytes; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace tbx
