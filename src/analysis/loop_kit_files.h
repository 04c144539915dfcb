#pragma once
// The two decisions of the loop-kit file layer that its tests reach without
// a whole slicer run or a failing disk: whether a first pass was measured at
// half the loop's tempo, and where the kit's sounds wait before the import
// takes them. Nothing outside the loop-kit module and its tests includes this.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/loop_kit.h"

namespace tbx::loopkit {

// True when `first` (a pass at the measured tempo) should be sliced again at
// double tempo: its backbeats sit on the off-beat eighths, or its kick plays
// nearly every even step, and the doubled tempo stays within `limits`.
bool measuredAtHalfTempo(const LoopKit& first, const LoopKitLimits& limits);

// Where addKitSounds writes the kit's sounds before the import copies them.
struct KitSoundScratch {
    // The folder the private working folder is made in; empty for the
    // system's temporary folder.
    std::filesystem::path root;
    // Writes one sound as a WAV file; "" on success, else the reason.
    // Empty for the program's 24-bit writer.
    std::function<std::string(const std::string& path, const Sample& sound)> write;
};

int addKitSoundsVia(const LoopKit& kit, const std::string& folder, const Rules& rules, const std::string& loopName,
                    std::string& message, std::vector<std::pair<int, std::string>>* stored,
                    const KitSoundScratch& scratch);

}  // namespace tbx::loopkit
