// libFuzzer target: the Standard MIDI File reader, and MIDI import of what it
// reads (or of hits made straight from the bytes) into a few fixed loops.

#include <cstdio>
#include <cstdlib>

#include "midi_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkMidiInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "midi: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
