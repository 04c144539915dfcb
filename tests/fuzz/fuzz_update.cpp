// libFuzzer target: the update's signature verifier (the input as signature
// text, as signature blob and as signed message), the public-key line,
// base64, and the manifest's offer and unsigned readers.

#include <cstdio>
#include <cstdlib>

#include "update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkUpdateInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "update readers: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
