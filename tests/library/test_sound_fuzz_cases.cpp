// Replays the inputs kept from fuzzing the WAV and AIFF decoders (crashers
// and hostile images) through the same checks as the fuzz targets.

#include <string>

#include "../common/fuzz_cases.h"
#include "../fuzz/sound_check.h"

namespace {

// Each kept image is read both as the kind it is and as the other kind.
void replay(const char* folder, bool aiff) {
    tbxtest::replayFuzzCases(folder, [aiff](const uint8_t* data, size_t size) {
        const std::string asItself = tbxfuzz::checkSoundInput(data, size, aiff);
        return asItself.empty() ? tbxfuzz::checkSoundInput(data, size, !aiff) : asItself;
    });
}

TEST(SoundFuzzCases, Wav) { replay("wav", false); }
TEST(SoundFuzzCases, Aiff) { replay("aiff", true); }

}  // namespace
