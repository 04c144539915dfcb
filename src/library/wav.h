#pragma once
// WAV decoding into a Sample and the level analysis every sound goes through.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/sample.h"

namespace tbx {

// The largest audio file read whole: the scan, the indexer, the import and
// the loop-to-kit job all stop at 64 MiB. Longer loops dropped for tempo
// matching pass their own ceiling.
inline constexpr std::size_t kMaxAudioFileBytes = 67108864;

// Reads the whole file and decodes it; "cannot open" when it cannot be read
// (also when it is no regular file), "file over 64 MB" (with the ceiling in
// MB) when it is larger than `maxBytes`.
bool decodeWav(const std::string& path, Sample& sample, std::string& error,
               std::size_t maxBytes = kMaxAudioFileBytes);

// Decodes a complete WAV image. On failure returns false with a short
// lower-case reason in `error`, and the sample is left exactly as it was.
bool decodeWavBytes(const uint8_t* bytes, size_t length, Sample& sample, std::string& error);

// Measures peak, rms, onsetMs, tailMs, lowShare and zcr in place.
void analyse(Sample& sample);

// Reads an audio file whole for a decoder; false with the decoder's reason.
bool readAudioFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& error);

}  // namespace tbx
