// libFuzzer target: the plug-in state blob reader, and the loop reader on the
// loop text it finds.

#include <cstdio>
#include <cstdlib>

#include "state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkStateInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "state blob: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
