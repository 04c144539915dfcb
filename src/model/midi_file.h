#pragma once
// Reading a Standard MIDI File into note-on hits on one timeline in quarter
// notes, with the file's length, first tempo and first time signature.
// Nothing else of the file is kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tbx {

inline constexpr size_t kMidiMaxBytes = 4u * 1024u * 1024u;
inline constexpr size_t kMidiMaxHits = 20000;
inline constexpr uint64_t kMidiMaxTick = uint64_t{1} << 40;

struct MidiHit {
    double quarters = 0.0;  // absolute tick / ticks per quarter
    int note = 0;           // 0..127
    int velocity = 0;       // 1..127
};

struct MidiFile {
    std::vector<MidiHit> hits;    // sorted stably by time
    double lengthQuarters = 0.0;  // largest final tick of any track
    double bpm = 0.0;             // first tempo; 0 = none
    int timeSigNum = 0;           // first time signature; 0 = none
    int timeSigDen = 0;           // 0 when none or not a power of two below 256
};

// True when the whole file was read. On false `out` holds a partial read that
// must not be used, and *err (when given) a sentence for the user.
bool readMidi(const std::vector<uint8_t>& bytes, MidiFile& out, std::string* err);

}  // namespace tbx
