// libFuzzer target: the rulebook reader on edited copies of the fixture and
// of the embedded rulebook (see rules_check.h for the input's layout).
// Faults: a crash or sanitizer report, an exception leaving the reader, a
// refused text that is not the default rulebook, or two reads that differ.
// Seeds: tests/fuzz/make_rules_seeds.py.

#include <cstdio>
#include <cstdlib>

#include "rules_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = tbxfuzz::checkRulesInput(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "rules: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
