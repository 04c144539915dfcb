// libFuzzer target: the AIFF decoder on any bytes, then every analysis of the
// library on what it accepts and the 24-bit writer's round trip.

#include <cstdio>
#include <cstdlib>

#include "sound_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkSoundInput(data, size, true);
    if (!fault.empty()) {
        std::fprintf(stderr, "aiff: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
