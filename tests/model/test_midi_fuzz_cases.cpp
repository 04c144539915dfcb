// Replays the kept inputs of the MIDI fuzz target (tests/fuzz/cases/midi)
// through the same checks the target makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../common/fuzz_cases.h"
#include "../fuzz/midi_check.h"

namespace {

TEST(MidiFuzzCases, ReplayEveryKeptInput) { tbxtest::replayFuzzCases("midi", tbxfuzz::checkMidiInput); }

}  // namespace
