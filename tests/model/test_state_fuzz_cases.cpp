#include <gtest/gtest.h>

#include "../common/fuzz_cases.h"
#include "../fuzz/state_check.h"

namespace {

// Every blob the state fuzzer ever tripped over, and the hostile shapes kept
// beside them, must read within bounds and hold the reader's promises.
TEST(StateFuzzCases, EveryKeptCaseReadsSafely) {
    tbxtest::replayFuzzCases("state", tbxfuzz::checkStateInput);
}

}  // namespace
