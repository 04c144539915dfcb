#pragma once
// The 39 numbers that describe a sound, its pitch, note name and a 64-bit
// fingerprint of its audio. All pure: they read one sample and nothing else.

#include <cstdint>
#include <string>
#include <vector>

#include "library/sample.h"

namespace tbx {

struct Features {
    float band[9] = {};    // log share of the body's energy in nine bands, 60 Hz .. 12 kHz
    float zcr = 0;         // log10(1 + zero crossings per second) in the body
    float lengthLog = 0;   // log10 of the ringing length in ms, at least 5
    float peakTime = 0;    // loudest 10 ms frame after the onset, in units of 100 ms
    float decay = 0;       // log10 of the level 100 ms after the loudest frame, relative
    float timbre[26] = {}; // 8 cepstral values per segment x 3, then two segment level steps
};

inline constexpr int kFeatureCount = 39;

Features features(const Sample& sample);
// The filter banks of features() run several sections side by side in one
// vector register: two (SSE2 on x86-64) on any processor, four with AVX2 or
// AVX-512 where the processor has them. Every step gives the same bits.
// limitFilterStep keeps to a narrower step than the widest, for tests and
// benchmarks of each (a relaxed atomic, read once per block of frames).
enum class FilterStep { base, avx2, avx512 };
FilterStep widestFilterStep();
void limitFilterStep(FilterStep widest);
std::vector<float> packFeatures(const Features& f);
// The 39 values in index order (no filtering).
void featureValues(const Features& f, float out[kFeatureCount]);
// The inverse of featureValues.
Features unpackFeatures(const float values[kFeatureCount]);

// Fundamental frequency in Hz of a tonal hit, 0 when none is found.
float estimatePitch(const Sample& sample);
// "A4" for 440 Hz; empty for 0 or less or outside the MIDI range.
std::string noteName(double hz);

// The FNV-1a steps of the audio hash start here, not at the usual offset
// basis; sound ids stored in loops depend on it.
inline constexpr uint64_t kAudioHashStart = 1469598103934665603ULL;
uint64_t audioHash(const Sample& sample);

}  // namespace tbx
