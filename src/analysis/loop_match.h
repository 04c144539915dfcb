#pragma once
// Listening to a dropped audio loop: its tempo, bar count, swing, density and
// groove (a timing and accent curve per sixteenth), for the edited loop to
// play along with it. A pure function: no state, no locks, no files.

#include <cstdint>
#include <string>
#include <vector>

namespace tbx {

struct Sample;

struct LoopMatch {
    bool ok = false;             // a tempo was found; every field below is valid
    float bpm = 0.0f;            // a multiple of 0.1
    float swing = 0.5f;          // 0.5 straight .. 0.75
    int32_t density = 50;        // onsets per beat x 25, 0..100
    int32_t bars = 0;            // whole 4/4 bars in the file, 0 when not whole
    std::string text;            // the summary, or why nothing was found
    std::vector<float> grooveMs;   // 16 offsets in ms, or empty
    std::vector<float> grooveVel;  // 16 factors 0.7..1.05, or empty
};

// `minBpm`..`maxBpm` is the range the caller expects; `name` (the file name)
// may carry a written tempo.
LoopMatch matchLoop(const Sample& sample, float minBpm, float maxBpm, const std::string& name);

}  // namespace tbx
