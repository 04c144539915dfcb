// libFuzzer target: the loop reader, and the writer on whatever it accepts.

#include <cstdio>
#include <cstdlib>

#include "loop_json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkLoopJsonInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "loop json: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
