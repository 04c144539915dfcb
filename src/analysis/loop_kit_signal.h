#pragma once
// Signal helpers that only the loop-to-kit code shares: the reference builder
// and the loop slicer must measure a library sound and a hit of the loop the
// same way, or their onset pictures would not compare. Everything here is
// pure and deterministic (the filters use tbx::dm and double precision).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/loop_kit_ref.h"
#include "library/sample.h"

namespace tbx {

// The categories of a class, its default first. Built once, on first use,
// and kept until the process ends. Values past Hats give the percussion list.
const std::vector<std::string>& classCats(HitClass hitClass);

// Energy of 16 band-pass bands spaced evenly in log frequency over 40 Hz ..
// 16 kHz (centres about 48 Hz to 13.3 kHz), in 1 ms frames.
struct Frames {
    int count = 0;
    // Band-major: band b, frame j at b * count + j. Mean square per frame.
    std::vector<float> energy;
};

// (left + right) / 2 over the first min(maxFrames, left length) frames, the
// left value standing in where the right channel ends; values that are not
// finite become 0 and the rest are held to -4..4.
std::vector<float> monoOf(const Sample& sample, size_t maxFrames);

Frames bandFrames(const std::vector<float>& mono, double rate);

// The top three bands (above about 5 kHz) summed per frame: where a hat shows
// with little of a kick or a snare.
std::vector<double> topBandLevels(const Frames& frames);

// The picture of one hit at frame `at`: per band, the energy of the 15 frames
// from the onset (attack, values 0..15) and of the 30 after those (tail,
// 16..31), each less `subtract` times the background of the 28 frames that
// end 3 ms before the onset, and kept only where it rises `minRatio` times
// above that background or the background is negligible. `wrap` reads the
// frames as a cycle (a loop that repeats); `noTail` leaves the tail at 0 for a
// hit the next one follows too closely; the lowest `skipBands` bands stay 0.
// `passed` (when given) marks the values that cleared the test; `share` (when
// given) receives the kept part of the measured energy.
void onsetVector(const Frames& frames, int at, bool wrap, std::array<float, 32>& out, bool noTail,
                 std::array<bool, 32>* passed, double* share, double minRatio, double subtract, int skipBands);

// The share of the 100 Hz .. 2.5 kHz energy of `mono` that sits in steady
// spectral peaks: partials that hold their pitch over at least three frames of
// 2048 values at 44.1 kHz (the frame scaled with the rate), half a frame
// apart. Chords, bass lines and melodies keep most of their energy there;
// drums, whose energy there is mostly a noise burst or a falling pitch, less
// (a ringing kick or snare holds one pitch, see `pitches`).
// 0 for a sound too short or too quiet to tell. `pitches` (when given)
// receives how many frequency bins that steady energy spreads over (the
// squared sum over the sum of squares): about 1 for one ringing pitch.
double tonalShare(const std::vector<float>& mono, double rate, double* pitches = nullptr);

// Frames [begin, end) of `sample` as a new analysed stereo sound, with short
// fades at both ends so that the cut itself does not click. Empty and not
// analysed when nothing is left between the two.
Sample cut(const Sample& sample, size_t begin, size_t end);

}  // namespace tbx
