#include <gtest/gtest.h>

#include "../common/fuzz_cases.h"
#include "../fuzz/rules_check.h"

namespace {

// Every rulebook the fuzzer tripped over must be read or refused whole, the
// same way twice, without an exception leaving the reader.
TEST(RulesFuzzCases, EveryKeptCaseIsReadOrRefusedWhole) {
    tbxtest::replayFuzzCases("rules", tbxfuzz::checkRulesInput);
}

}  // namespace
