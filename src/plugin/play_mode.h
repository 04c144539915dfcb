#pragma once
// How the loop meets the host's transport and notes.

#include <cstdint>

namespace tbx {

enum class PlayMode : int32_t {
    Loop = 0,            // plays with the host's transport
    DawNotes = 1,        // the host's notes play the parts
    Off = 2,             // quiet while the host plays
    GateByDawNotes = 3,  // plays only while the host holds a note
};

}  // namespace tbx
