#pragma once
// How the loop meets the host's transport and notes. The controller class
// names this type as Tambrix::PlayMode (a member alias of tbx::PlayMode); the
// host state stores its value as a 32-bit integer.

#include <cstdint>

namespace tbx {

enum class PlayMode : int32_t {
    Loop = 0,            // plays with the host's transport
    DawNotes = 1,        // the host's notes play the parts
    Off = 2,             // quiet while the host plays
    GateByDawNotes = 3,  // plays only while the host holds a note
};

// The mode's name in the diagnostics text; "?" outside 0..3.
constexpr const char* playModeName(int mode) {
    switch (mode) {
        case 0: return "Loop";
        case 1: return "DAW notes";
        case 2: return "Off";
        case 3: return "Gate by DAW notes";
        default: return "?";
    }
}

}  // namespace tbx
