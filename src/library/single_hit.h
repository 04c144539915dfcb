#pragma once
// Whether a decoded sound can serve as a one-shot of a drum category, and when
// it cannot, the short reason shown beside the file. Pure functions over one
// sample and the read-only rulebook: the import, the library indexer, the
// catalog loader and loop-to-kit call them from their own threads at once.

#include <cstdint>
#include <string>

#include "library/sample.h"

namespace tbx {

struct Rules;

// What the test measured. Levels in dB are 10 log10(E + 1e-20) of a frame
// energy; envelope frames are 5 ms, pitch frames 20 ms apart. The defaults are
// the values of a sound that could not be measured.
struct ShotStats {
    int32_t hits = 0;           // the first attack plus every counted re-attack
    double attackMs = 0;        // onset frame to loudest frame
    double lengthMs = 0;        // onset frame to the end of the -60 dB tail
    double tonalMs = 0;         // pitched 20 ms frames x 20
    double pitchHz = 0;         // median pitch of the pitched frames
    double pitchSpread = 0;     // median absolute deviation, semitones
    double pitchRange = 0;      // highest minus lowest frame pitch, semitones
    bool pitchFalls = false;    // the pitch glides steadily down
    double clipShare = 0;       // share of active samples in clipped runs
    double formantShare = 0;    // share of pitched frames with a formant peak
    double upperShare = 0;      // harmonic energy above the first two, voice-range frames
    double secondHitDb = -99;   // loudest re-attack against the first attack
    double secondHitMs = 0;     // its time after the onset
    double gapDb = 0;           // lowest level between the two, against the first attack
    bool secondHitOtherBand = false;  // that re-attack peaks in another band
};

// The reasons, compared by callers and shown as they are.
inline constexpr char kLeftSeveral[] = "Several hits (fill or loop)";
inline constexpr char kLeftLoop[] = "Loop";
inline constexpr char kLeftVocal[] = "Vocal";
inline constexpr char kLeftTonal[] = "Tonal / melodic";
inline constexpr char kLeftFx[] = "FX / riser / reverse";
inline constexpr char kLeftTooLong[] = "Too long";
inline constexpr char kLeftSilent[] = "Silence";
inline constexpr char kLeftClipped[] = "Clipping";
inline constexpr char kLeftCorrupt[] = "Corrupt";

// The longest accepted one-shot of a category, in ms.
double maxLengthMs(const std::string& category);

// Measures the first 8 seconds of the sound.
ShotStats shotStats(const Sample& sample);

// Why the sound is no one-shot of `category` (may be empty: no category rule
// applies), or "" when it is one. `stats`, when given, receives the
// measurements. `minVoicedMs` is the shortest pitched stretch that can make a
// sound a voice: 120 for whole files (which also switches on the whole-file
// allowances), 60 for hits cut from a loop. Reads the one-shot guard of the
// compiled-in rulebook (its library-3 variant when there is one).
std::string leftOutReason(const Sample& sample, const std::string& category, ShotStats* stats, double minVoicedMs);
// The same with the guard of `rules` (its library-3 variant when it has one).
std::string leftOutReason(const Sample& sample, const std::string& category, ShotStats* stats, double minVoicedMs,
                          const Rules& rules);

}  // namespace tbx
