#pragma once
// Tap to build: the user taps a rhythm on three lanes (0 kick, 1 clap or
// snare, 2 hats); the taps become a rhythm in tap form (per lane and step of
// the bar, the share of the tapped bars with a hit there), which is either
// written into the matching parts of a loop, locking their rhythms, or built
// into a new loop around it.
//
// Time: a tap's `beats` are beats of the host's time line (quarter notes) or
// of the loop's tempo, and a step is a quarter of such a beat, as the player,
// the renderer, the MIDI writer and the host clock time every step whatever
// the grid's "beat_steps" is. So a 9/8 bar of 18 steps is 4.5 beats long and
// a tap lands on the step that is played where it was tapped, on every grid.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "generator/ctx.h"
#include "model/loop.h"
#include "model/roles.h"

namespace tbx {

inline constexpr int kTapLaneCount = 3;
inline constexpr int kTapMinSteps = 2;
inline constexpr int kTapMaxSteps = 32;
// Steps per beat of the time line the taps are measured on (see above).
inline constexpr int kTapStepsPerBeat = 4;
// A resolved take keeps at most this many taps, the latest.
inline constexpr int kMaxResolvedTaps = 512;
// Only the last this-many entries of a tap list are looked at. The controller
// keeps at most 1024 taps per take, and a take keeps its last eight bars and
// at most 512 taps, so a real take never reaches it; it bounds the work (one
// sort of at most 4096 taps) and the memory whatever a caller hands in.
inline constexpr int kMaxTapInput = 4096;
// Loops longer than this many steps (beyond a 52-bar song of 32 steps) are
// neither measured nor written.
inline constexpr int kMaxTapLoopSteps = 2048;

// One raw tap.
struct Tap {
    int lane = 0;  // 0..2
    // Position in beats on the host's time line, NaN when the host gave none;
    // after resolveTaps, the position in beats from the first tapped bar.
    double beats = std::numeric_limits<double>::quiet_NaN();
    double seconds = 0.0;  // time of the tap on the steady clock
};

// A rhythm in tap form.
struct TapPattern {
    int steps = 16;                                   // steps per bar, 2..32
    float share[kTapLaneCount][kTapMaxSteps] = {};    // share 0..1 of the bars with a hit
    bool lanes[kTapLaneCount] = {};                   // the lane has at least one hit
    int taps = 0;                                     // hits counted
    bool operator==(const TapPattern&) const = default;
};

// The result of building a loop from taps.
struct TapBuild {
    bool ok = false;
    Loop loop;
    std::vector<std::string> tracks;  // ids of the parts that took taps
    std::string missing;              // labels of tapped lanes no part could take, ", "-joined
    std::string error;                // the user sentence when !ok
};

// "Kick", "Clap / snare", "Hats"; "" outside 0..2.
const char* tapLaneLabel(int lane);
// The lane a role's own hits belong to, -1 for none.
int tapLaneOf(Role role);
// One lane per track, in track order (percussion parts stand in for a lane
// that no kick, backbeat or hat part reaches).
std::vector<int> tapLanes(const Loop& loop);
// The lane of a MIDI note: below 37 kick, 37..41 clap or snare, 42..127 hats,
// -1 outside 0..127.
int tapLaneForNote(int note);

// The taps of the last eight bars (at most 512), in time order, with `beats`
// counted from the start of the first tapped bar. Taps without host positions
// are placed by their clock time at `bpm`.
std::vector<Tap> resolveTaps(const std::vector<Tap>& taps, double bpm, int barSteps);
// Resolved taps in tap form.
TapPattern tapPattern(const std::vector<Tap>& taps, int barSteps);
// The loop's own rhythm in tap form.
TapPattern loopPattern(const Loop& loop);

// Writes the tapped lanes into the loop's matching parts and locks their
// rhythms; the ids of the parts that took taps, in lane order. `missing`
// receives the labels of tapped lanes without a part; `error` the sentence
// when the bar lengths differ (the loop is then unchanged). Either may be null.
std::vector<std::string> applyTaps(Loop& loop, const TapPattern& pattern, std::string* missing,
                                   std::string* error);
// A loop around the tapped rhythm: the current loop's variation when it has
// parts in the same style and grid (its locks kept), else a new loop.
// `current` may be null; `bpm` 0 or less means automatic.
TapBuild buildFromTaps(const Ctx& ctx, const Loop* current, const TapPattern& pattern, uint64_t seed, float bpm);

}  // namespace tbx
