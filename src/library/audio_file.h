#pragma once
// Audio files of any supported kind: choosing the decoder, collecting the
// audio files under folders, and the 24-bit stereo WAV writer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/sample.h"
#include "library/wav.h"

namespace tbx {

// "RIFF" images go to the WAV decoder, "FORM" images to the AIFF decoder.
bool decodeAudioBytes(const uint8_t* data, size_t size, Sample& sample, std::string& error);

// The extensions the decoders read: .wav/.wave, .aif/.aiff/.aifc, given
// lower-case with the dot.
bool isAudioExtension(const std::string& e);

// Chooses the decoder by extension (.wav/.wave, .aif/.aiff/.aifc); any other
// extension is refused without opening the file.
bool decodeAudio(const std::string& path, Sample& sample, std::string& error,
                 std::size_t maxBytes = kMaxAudioFileBytes);

// The extension with its dot, lower-cased ASCII; empty for "name" or ".hidden".
std::string ext(const std::string& path);

// Audio files in and under the given files and folders, at most `limit`,
// each once, sorted by path. Unreadable entries are skipped.
std::vector<std::filesystem::path> collectAudio(const std::vector<std::filesystem::path>& paths, size_t limit);

// Writes `left` and `right` as 24-bit stereo PCM, replacing any file at path
// only once the new one is complete.
bool writeWav24(const std::string& path, const Sample& sample, std::string& error);

// The bytes writeWav24 writes.
std::vector<uint8_t> wav24Bytes(const Sample& sample);

}  // namespace tbx
