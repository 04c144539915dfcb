#pragma once
// Loop to kit: a dropped drum loop becomes a kit. Its tempo, bars and swing,
// one part per distinct drum sound with the rhythm it plays on the
// sixteenth-note grid, and a clean hit of each sound cut out of the loop.
// Slicing runs on the loop-to-kit worker; applying the groove runs on the
// main thread on the controller's loop.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/loop_kit_ref.h"
#include "library/sample.h"

namespace tbx {

struct Ctx;
struct Loop;
struct Rules;

// The limits of one run, filled by the caller.
struct LoopKitLimits {
    double minSeconds = 1.0;
    double maxSeconds = 60.0;
    uint64_t maxFileBytes = 67108864;  // 64 MiB
    int maxBars = 8;
    uint64_t maxSounds = 12;
    float minBpm = 70.0f;
    float maxBpm = 180.0f;
};

// The limits the loop-to-kit job uses.
inline constexpr LoopKitLimits kJobKitLimits{};

// One hit of the groove.
struct KitHit {
    double time = 0;           // seconds from the start of the file to the hit's first sample
    int step = 0;              // grid step, 0 .. bars x 16 - 1
    int part = 0;              // index into LoopKit::parts
    float level = 0;           // square root of the hit's amplitude for its class, at least 0
    std::vector<int> layers;   // other parts heard under this hit, in class order
};

// One part of the kit.
struct KitPart {
    HitClass hitClass = HitClass::Percussion;
    std::string category;      // one of the class's categories
    std::string group;         // sample group id; may be empty
    int confidence = 0;        // percent of the sound votes that went to `category`
    Sample sound;              // the hit cut out of the loop; empty when the part has none
    std::vector<int> steps;    // ascending, each once
    std::vector<int> velocities;  // one MIDI velocity (20..127) per step
    int hitCount = 0;          // hits of the loop this part plays
    int underCount = 0;        // other parts' hits under which this part is heard
    std::string sameAs;        // id of an identical user sound, or label of an identical earlier part
    bool useGroove = true;     // the part's steps go into the loop
    bool useSound = true;      // the part's sound is added to the library
    std::string leftOut;       // empty, kLeftVocal, kLeftFx or kLeftTonal

    // "Low perc" / "High perc" / "Perc" for percussion by group, else the
    // category's display label.
    std::string label() const;
};

// What the slicer heard and let go of, kept for the reports that weigh its
// misses; the kit itself never reads it.
struct KitTrace {
    std::vector<std::pair<int, std::string>> dropped;  // grid step, why the hit there left the kit
    std::vector<int> trebleSteps;                       // ascending: steps where the top bands rose on their own
};

// The result of a run; every refusal is `ok` false with the reason in `message`.
struct LoopKit {
    bool ok = false;
    std::string message;       // the summary on success, else the reason for the user
    float bpm = 0;             // rounded to one decimal
    float swing = 0.5f;        // 0.5 (straight) .. 0.75
    int bars = 0;
    bool wholeBars = true;     // the file holds a whole number of bars and repeats seamlessly
    std::vector<KitHit> hits;  // in time order
    std::vector<KitPart> parts;
    double unexplained = 0;    // the music test's values, filled before it decides
    double onsetShare = 0;
    double tonal = 0;          // share of the mid band in steady partials (tonalShare)
    double pitches = 0;        // how many pitches those partials spread over (tonalShare)
    KitTrace trace;
};

// Reads a WAV or AIFF file and slices it; when `outSound` is given it
// receives the decoded file. Never throws.
LoopKit loopToKitFile(const std::string& path, const LoopKitRef& ref, const LoopKitLimits& limits,
                      Sample* outSound);

// Slices a decoded loop, once at the measured tempo and, when the hits say it
// was measured at half its tempo, again at double. `name` is the file name, a
// tempo hint.
LoopKit loopToKit(const Sample& sound, const LoopKitRef& ref, const std::string& name,
                  const LoopKitLimits& limits);

struct KitGrooveResult {
    int written = 0;                                  // loop parts whose rhythm was written
    std::vector<std::pair<int, std::string>> targets; // kit part index, loop part id
    std::vector<std::string> added;                   // parts added to the loop for the kit
    std::vector<std::string> locked;                  // chosen but locked, left as they were
    std::string message;
};

// Writes the kit's tempo, swing and rhythms into `loop`; refusals change nothing.
KitGrooveResult applyKitGroove(const Ctx& ctx, Loop& loop, const LoopKit& kit);

// Adds the kit's new sounds to the user-sound folder through the import.
// Returns the number added; `message` receives the sentence, `stored` (when
// given) pairs of kit part index and stored file name.
int addKitSounds(const LoopKit& kit, const std::string& folder, const Rules& rules, const std::string& loopName,
                 std::string& message, std::vector<std::pair<int, std::string>>* stored);

}  // namespace tbx
