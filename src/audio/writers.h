#pragma once
// The loop's own files: a stereo WAV file of rendered audio and a Standard
// MIDI File of its notes. The export folder that holds both is in export.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/stereo.h"
#include "library/wav_write.h"
#include "model/loop.h"

namespace tbx {

// MIDI timing: 960 ticks per quarter note, a step (a sixteenth) is 240 ticks,
// every hit is written as a thirty-second note.
inline constexpr int kMidiDivision = 960;
inline constexpr int kMidiTicksPerStep = 240;
inline constexpr int kMidiNoteTicks = 120;

// Appends `value` as 4 bytes, least significant first.
void put32(std::vector<uint8_t>& out, uint32_t value);
// Appends a chunk: the 4-character id, the body's length as 4 bytes most
// significant first, then the body.
void chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body);

// --- WAV ------------------------------------------------------------------
// The encoder is library/wav_write.h; these take rendered audio.

// The whole file in memory. `right` may be shorter than `left` (then the left
// channel is written twice); the arguments must be valid (see writeWav).
std::vector<uint8_t> wavBytes(int rate, const Stereo& audio, int bits);

// Writes the file through the atomic writer: what was at `path` is replaced
// only by a complete file. On failure *err (when given) is "cannot write " +
// path, followed by ": " and the cause when there is one ("File too large",
// "unsupported bit depth 8" ...).
bool writeWav(const std::filesystem::path& path, int rate, const Stereo& audio, int bits, std::string* err);

// --- MIDI -----------------------------------------------------------------

// The loop's notes as a format-1 Standard MIDI File: a conductor track with
// tempo, meter and the loop's length, then one track per part in part order
// (muted and empty parts too), hits on channel 10. `loop` supplies the parts,
// notes and timing (the arranged, playable loop); `source`, when given, the
// note map of the parts it shares by id (the edited loop).
std::vector<uint8_t> toMidi(const Loop& loop, const Loop* source);

}  // namespace tbx
