#pragma once
// The plug-in's part of the host's state chunk: parameters, library folder,
// the loop's JSON text and the play mode, in a little-endian record with a
// version and a marked extension block so older and newer blobs stay readable.

#include <cstdint>
#include <string>
#include <vector>

namespace tbx {

// The range of the "Volume" parameter in dB; a blob's volume is kept inside it.
inline constexpr double kVolumeMinDb = -60.0;
inline constexpr double kVolumeMaxDb = 6.0;

struct PluginState {
    double volume = 0.0;       // the "Volume" parameter
    int version = 3;           // format version of the blob read
    std::string libraryPath;   // the sample library folder
    std::string loopJson;      // the loop's JSON text (or the text still waiting to be applied)
    int playMode = 0;          // 0..3, a PlayMode value
    double output = 1.0;       // the "Output" parameter: on 1, off 0
    bool olderProject = false; // play mode 3 as older projects gated
    bool hasExtension = false; // the reader found the extension block
    bool legacyDefaults = false; // the reader applied the defaults of an older blob
};

// Written always as version 3 with the extension; a play mode outside 0..3 is
// written as 0. `version`, `hasExtension` and `legacyDefaults` are not read.
std::vector<uint8_t> writePluginState(const PluginState& state);

// Reads a blob starting at `offset` within the first `size` bytes of `data`.
// Returns the offset just past what it consumed, or -1 when the blob is cut
// short. `state` is reset first; `loopRead` becomes true once both strings
// were read. Never reads outside [offset, size). A stored volume or output
// that is not a finite number reads as its default; a volume outside its
// range is clamped into it.
int readPluginState(const uint8_t* data, int size, int offset, PluginState& state, bool& loopRead);

}  // namespace tbx
