#pragma once
// AIFF and AIFC decoding into a Sample (uncompressed, 'sowt' and float forms).

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/sample.h"
#include "library/wav.h"

namespace tbx {

// Reads the whole file and decodes it; "cannot open" when it cannot be read.
bool decodeAiff(const std::string& path, Sample& sample, std::string& error,
                std::size_t maxBytes = kMaxAudioFileBytes);

// Decodes an AIFF or AIFC image held in memory. On failure returns false with
// a short lower-case reason, and the sample is left exactly as it was.
bool decodeAiffBytes(const uint8_t* data, size_t size, Sample& sample, std::string& error);

}  // namespace tbx
