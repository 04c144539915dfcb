// tbxtool sound FILE: decode a WAV or AIFF file and print what the library
// would store about it: format, levels, the 39 features (bit patterns and
// values), pitch, note, audio hash and active length.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "library/active_region.h"
#include "library/audio_file.h"
#include "library/features.h"
#include "library/wav.h"

namespace {

// Decodes one audio file into a Sample, runs the analysis on it, and prints the results as "name:
// value" lines. The printed values come from that one Sample, read from its fields or computed
// from it by library calls, so decoding and analysis must both come first. The command table gets
// run through the static initialiser at the end.
const char* const kUsage = "sound FILE   decode a WAV/AIFF file and print its analysis";

// Paired by index with the array featureValues fills, so the order here must match it: 9 bands, 4
// single values, then 26 timbre values, 39 in all. A name too few would leave a null pointer for
// printf.
const char* const kFeatureNames[tbx::kFeatureCount] = {
    "band[0]", "band[1]", "band[2]", "band[3]", "band[4]", "band[5]", "band[6]", "band[7]", "band[8]",
    "zcr", "lengthLog", "peakTime", "decay",
    "timbre[0]", "timbre[1]", "timbre[2]", "timbre[3]", "timbre[4]", "timbre[5]", "timbre[6]", "timbre[7]",
    "timbre[8]", "timbre[9]", "timbre[10]", "timbre[11]", "timbre[12]", "timbre[13]", "timbre[14]",
    "timbre[15]", "timbre[16]", "timbre[17]", "timbre[18]", "timbre[19]", "timbre[20]", "timbre[21]",
    "timbre[22]", "timbre[23]", "timbre[24]", "timbre[25]",
};

// Copies the bytes, since reading a float through an integer pointer is undefined; 1.0f gives
// 3f800000.
uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

int run(const tbxtool::Args& args) {
    if (args.size() != 1) return tbxtool::usageError(kUsage);
    const std::string& path = args[0];
    tbx::Sample s;
    std::string error;
    // The name is echoed, not obeyed: escaped so that it cannot forge a line.
    if (!tbx::decodeAudio(path, s, error)) return tbxtool::refuse(path + ": " + error);
    tbx::analyse(s);

    std::printf("rate: %d\n", s.rate);
    std::printf("channels: %d\n", s.channels);
    std::printf("bits: %d\n", s.bits);
    std::printf("float: %s\n", s.isFloat ? "yes" : "no");
    std::printf("frames: %zu\n", s.left.size());
    // Doubles are printed with 17 significant digits and floats with 9, enough to read back the
    // same value.
    std::printf("length_ms: %.17g\n", s.lengthMs);
    std::printf("peak: %.9g\n", double(s.peak));
    std::printf("rms: %.9g\n", double(s.rms));
    std::printf("onset_ms: %.17g\n", s.onsetMs);
    std::printf("tail_ms: %.17g\n", s.tailMs);
    std::printf("low_share: %.9g\n", double(s.lowShare));
    std::printf("zcr: %.9g\n", double(s.zcr));

    float values[tbx::kFeatureCount];
    tbx::featureValues(tbx::features(s), values);
    for (int i = 0; i < tbx::kFeatureCount; ++i)
        std::printf("feature %s: %08" PRIx32 " %.9g\n", kFeatureNames[i], bitsOf(values[i]), double(values[i]));

    const float pitch = tbx::estimatePitch(s);
    const std::string note = tbx::noteName(pitch);
    std::printf("pitch_hz: %.9g\n", double(pitch));
    // An empty note name prints as "-", so the line still has a value.
    std::printf("note: %s\n", note.empty() ? "-" : note.c_str());
    std::printf("audio_hash: %016" PRIx64 "\n", tbx::audioHash(s));
    std::printf("active_ms: %.17g\n", tbx::activeLengthMs(s.left.data(), tbx::rightOrLeft(s), s.left.size(), s.rate));
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"sound", kUsage, &run});

}  // namespace
