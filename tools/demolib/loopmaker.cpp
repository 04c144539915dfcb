#include "demolib/loopmaker.h"

// How a loop is made, so that its truth is unambiguous:
//
// - Grid. Every hit sits on a sixteenth step of a 4/4 bar (16 steps a bar,
//   4 a beat). Step j of a beat (j = step mod 4) lies at beat offset 0,
//   swing/2, 1/2 and 1/2 + swing/2: the second sixteenth of every eighth
//   (j = 1 and 3) lands at `swing` of its eighth, (2*swing - 1) of a
//   sixteenth late; eighths and beats never move. Measured in eighth notes
//   from the beat, every swung hit's fractional place is `swing`. Every
//   pattern carries such off-beat sixteenths, so a swung loop sounds swung.
// - Humanizing moves each hit by a uniform draw in [-humanizeMs, humanizeMs]
//   (at most half a sixteenth); the truth's beat already holds the move.
//   Moved before the start, a hit of a cyclic loop wraps to its end; one of a
//   loop with a tail stays at 0.
// - Frames. A hit at beat b starts on frame floor(b * 60 * rate / bpm + 0.5),
//   the transient of its sound on that very frame. The loop proper is
//   L = floor(bars * 4 * 60 * rate / bpm + 0.5) frames. A cyclic file holds
//   exactly L frames: what rings past the end (sounds, reverb) is added from
//   the start again, as when the loop plays on and on. A loop with a tail
//   holds L + floor(tailSec * rate + 0.5) frames, its last 256 faded out.
// - Level. A hit's sound is scaled by its part's mix level times its
//   velocity (linear). The dry mix and a small room (four damped combs, two
//   allpasses) are blended as (1 - reverb) * dry + reverb * wet, the whole
//   is scaled down to a peak of 0.89 when louder, and white noise of RMS
//   `noise` (uniform) is added last.
// - Hi-hat. Closed and open hats are one instrument: an open hat rings
//   until the next hat hit (in a cyclic loop, the next pass's first) closes
//   it within about 2 ms.
// - Stereo. A stereo loop pans some parts a little and renders each side of
//   a sound with its own noise; a mono loop has both sides equal.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "demolib/synth.h"
#include "demolib/wavwrite.h"
#include "generator/rng.h"
#include "model/dm.h"
#include "model/file_io.h"

namespace tbxdemo {

namespace {

namespace fs = std::filesystem;

enum Part { kick, snare, clap, closedHat, openHat, perc, ride, crash, tom, partCount };
static_assert(partCount == kLoopParts);

const char* const kCategory[partCount] = {"KICK", "SNARE", "CLAP", "CLOSED_HAT", "OPEN_HAT",
                                          "PERC", "RIDE",  "CRASH", "TOM"};
// One-shots peak anywhere in 0.45..0.95: these levels keep the kick on top
// and the hats under the backbeat, as in a producer's mix.
constexpr double kLevel[partCount] = {0.9, 0.8, 0.75, 0.45, 0.35, 0.5, 0.4, 0.45, 0.7};
// -1 left .. 1 right.
constexpr double kPan[partCount] = {0.0, 0.05, -0.1, 0.3, 0.25, -0.35, -0.3, 0.35, -0.2};
// Who stands in for a part the kit lacks, nearest first.
constexpr Part kStandIns[partCount][3] = {
    {kick, kick, kick},          {clap, perc, snare},      {snare, perc, clap},
    {ride, openHat, closedHat},  {closedHat, ride, crash}, {tom, clap, snare},
    {closedHat, crash, openHat}, {ride, openHat, closedHat}, {perc, snare, kick}};

constexpr double kPeak = 0.89;
constexpr int kEndFade = 256;
constexpr size_t kChokeFade = 96;  // about 2 ms: a closed hat stops an open one quickly, without a click
constexpr double kRoomRingSec = 2.5;  // the room has fallen below -100 dB by then
// Humanizing moves a hit by at most half a sixteenth (in beats), so no hit
// leaves its pass however large `humanizeMs` is.
constexpr double kMaxShift = 0.125;

// Separate streams, so that choosing a different pattern leaves the kit as
// it was and humanizing leaves the velocities.
constexpr uint64_t kKitSalt = 0x6b69742e73616c74ull;
constexpr uint64_t kPatternSalt = 0x7061742e73616c74ull;
constexpr uint64_t kHumanSalt = 0x68756d2e73616c74ull;
constexpr uint64_t kNoiseSalt = 0x6e6f692e73616c74ull;
constexpr uint64_t kCrackleSalt = 0x6372632e73616c74ull;

struct Step {
    int step;          // within the loop, 0 .. bars * 16 - 1 (bars * 12 on a triplet grid)
    Part part;
    double velocity;   // before the per-seed variation
    double sub = 0.0;  // a roll's straight 32nds or triplets after the step, in sixteenths
    bool swung = true;
    double nudgeMs = 0.0;
};

class Steps {
public:
    explicit Steps(SplitMix& rng) : rng_(rng) {}
    void add(int bar, int step, Part part, double velocity, double sub = 0.0) {
        const int at = bar * perBar + step;
        for (const Step& s : steps_)
            if (s.step == at && s.part == part && s.sub == sub) return;
        steps_.push_back({at, part, velocity, sub});
    }
    bool has(int bar, int step, Part part) const {
        for (const Step& s : steps_)
            if (s.step == bar * perBar + step && s.part == part) return true;
        return false;
    }
    int perBar = 16;
    bool chance(double p) { return rng_.uni() < p; }
    int pick(int n) { return static_cast<int>(rng_.uni() * n); }
    std::vector<Step>& steps() { return steps_; }

private:
    SplitMix& rng_;
    std::vector<Step> steps_;
};

void fourFloor(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        s.add(b, 4, clap, 0.9);
        s.add(b, 12, clap, 0.9);
        for (int st = 2; st < 16; st += 4) s.add(b, st, openHat, 0.75);
        // Sixteenth hats around the open ones, accented on the beat.
        for (int st = 0; st < 16; ++st)
            if (st % 4 != 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.8 : 0.65);
    }
}

void halfTime(Steps& s, int bars) {
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        if (variant == 1) s.add(b, 11, kick, 0.7);
        if (variant == 2) s.add(b, 6, kick, 0.75);
        s.add(b, 8, snare, 1.0);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.8 : 0.65);
        s.add(b, 3, closedHat, 0.4);
        s.add(b, 11, closedHat, 0.4);
        if (b == bars - 1) s.add(b, 15, closedHat, 0.45);
    }
}

void busy(Steps& s, int bars) {
    static const int kKicks[3][4] = {{0, 6, 10, -1}, {0, 3, 8, 11}, {0, 7, 10, 13}};
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        for (int k : kKicks[variant])
            if (k >= 0) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        for (int g : {1, 6, 7, 9, 13, 15})
            if (!s.has(b, g, kick) && s.chance(0.5)) s.add(b, g, snare, 0.25);
        const bool open = b == bars - 1;
        for (int st = 0; st < 16; ++st)
            if (!(open && st == 14)) s.add(b, st, closedHat, st % 2 == 0 ? 0.75 : 0.45);
        if (open) s.add(b, 14, openHat, 0.6);
        for (int p : {3, 10, 14})
            if (s.chance(0.6)) s.add(b, p, perc, 0.6);
    }
}

// Few hits, far apart: a kick on the one, a hat on three and one swung
// sixteenth after it, and a pickup hat before the loop comes round.
void sparse(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, 8, closedHat, 0.7);
        s.add(b, 11, closedHat, 0.5);
        if (bars > 1 && b == bars - 1) s.add(b, 14, closedHat, 0.45);
    }
}

void breakbeat(Steps& s, int bars) {
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        switch (variant) {
            case 0:  // the kicks on 1, the "and" of 1, and the syncopation around 3
                for (int k : {0, 2, 10, 11}) s.add(b, k, kick, k == 0 ? 1.0 : 0.85);
                for (int g : {7, 9, 15}) s.add(b, g, snare, 0.3);
                for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.7);
                break;
            case 1:
                for (int k : {0, 3, 10}) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
                for (int g : {7, 9, 14}) s.add(b, g, snare, 0.3);
                for (int st = 0; st < 16; ++st) s.add(b, st, closedHat, st % 2 == 0 ? 0.7 : 0.45);
                break;
            default:
                for (int k : {0, 7, 10}) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
                s.add(b, 15, snare, 0.3);
                for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.7);
                s.add(b, 13, closedHat, 0.45);
                break;
        }
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        if (bars > 1 && b == bars - 1) {
            s.add(b, 14, snare, 0.7);
            s.add(b, 15, snare, 0.5);
        }
    }
}

// ---- The figures of real genres, as a drummer or producer plays them.

// Kick on one and the "and" of two's sixteenth, snare on the backbeat, lazy
// eighth hats with a swung sixteenth here and there, a ghost or two.
void boomBap(Steps& s, int bars) {
    static const int kKicks[3][4] = {{0, 7, 10, -1}, {0, 3, 10, 11}, {0, 8, 10, 15}};
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        for (int k : kKicks[variant])
            if (k >= 0) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        if (s.chance(0.5)) s.add(b, 15, snare, 0.3);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.75 : 0.55);
        for (int st : {3, 11, 13})
            if (s.chance(0.4)) s.add(b, st, closedHat, 0.35);
        if (b == bars - 1 && s.chance(0.5)) s.add(b, 14, openHat, 0.5);
    }
}

// Soft and behind: a kick that leaves space, a soft snare or rim, quiet
// swung hats.
void lofi(Steps& s, int bars) {
    const bool rim = s.chance(0.4);
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 0.95);
        s.add(b, s.chance(0.5) ? 10 : 11, kick, 0.75);
        if (s.chance(0.4)) s.add(b, 3, kick, 0.55);
        s.add(b, 4, rim ? perc : snare, 0.8);
        s.add(b, 12, rim ? perc : snare, 0.85);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.5);
        for (int st : {5, 13})
            if (s.chance(0.5)) s.add(b, st, closedHat, 0.3);
    }
}

// Counted at the double tempo: the snare or clap on three of every bar,
// 808 kicks between, eighth hats broken by rolls of 32nds and triplets.
void trap(Steps& s, int bars) {
    const Part back = s.chance(0.5) ? clap : snare;
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        for (int k : {6, 10, 11, 14})
            if (s.chance(0.45)) s.add(b, k, kick, 0.85);
        s.add(b, 8, back, 1.0);
        if (back == clap) s.add(b, 8, snare, 0.6);
        const int roll = s.pick(4);  // which beat rolls
        const bool triplets = s.chance(0.4);
        for (int st = 0; st < 16; st += 2) {
            if (st / 4 == roll) continue;
            s.add(b, st, closedHat, st % 4 == 0 ? 0.75 : 0.6);
        }
        for (int k = 0; k < (triplets ? 6 : 8); ++k) {
            // A roll of straight 32nds, or sixteenth triplets, across the beat.
            const double at = triplets ? k * (4.0 / 6.0) : k * 0.5;
            const int st = roll * 4 + int(at);
            s.add(b, st, closedHat, 0.45 + 0.05 * (k % 3), at - int(at));
        }
        if (s.chance(0.3)) s.add(b, 15, openHat, 0.5);
    }
}

// Two-step: kick on one and the "and" of three, snare on two and four, fast
// eighth hats, ghosts.
void drumAndBass(Steps& s, int bars) {
    const int variant = s.pick(2);
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, 10, kick, 0.9);
        if (variant == 1) s.add(b, 11, kick, 0.7);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        for (int g : {7, 9, 15})
            if (s.chance(0.35)) s.add(b, g, snare, 0.3);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, st % 4 == 2 ? 0.7 : 0.55);
        if (s.chance(0.5)) s.add(b, 6, ride, 0.45);
    }
}

// 2-step garage: the kick skips beat three, clap or snare on two and four,
// swung sixteenth hats around the off-beats, a rim shot.
void ukGarage(Steps& s, int bars) {
    const Part back = s.chance(0.6) ? clap : snare;
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, s.chance(0.5) ? 10 : 9, kick, 0.85);
        if (s.chance(0.3)) s.add(b, 15, kick, 0.6);
        s.add(b, 4, back, 1.0);
        s.add(b, 12, back, 1.0);
        for (int st : {2, 6, 10, 14}) s.add(b, st, closedHat, 0.7);
        for (int st : {3, 7, 11, 13, 15})
            if (s.chance(0.5)) s.add(b, st, closedHat, 0.45);
        if (s.chance(0.5)) s.add(b, 7, perc, 0.5);
        if (s.chance(0.3)) s.add(b, 14, openHat, 0.5);
    }
}

// Triplet grid (three steps a beat): 12/8 blues shuffle, the hats or ride on
// every triplet or on the long-short of the shuffle, snare on two and four.
void shuffle(Steps& s, int bars) {
    const bool allTriplets = s.chance(0.5);
    const Part cymbal = s.chance(0.3) ? ride : closedHat;
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, 6, kick, 0.85);
        if (s.chance(0.5)) s.add(b, 8, kick, 0.6);
        s.add(b, 3, snare, 1.0);
        s.add(b, 9, snare, 1.0);
        for (int st = 0; st < 12; ++st)
            if (allTriplets || st % 3 != 1) s.add(b, st, cymbal, st % 3 == 0 ? 0.75 : 0.5);
    }
}

// Triplet grid: the ride's spang-a-lang, hat foot on two and four, feathered
// kick, snare comping.
void jazzRide(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        for (int st : {0, 3, 5, 6, 9, 11}) s.add(b, st, ride, st % 3 == 0 ? 0.75 : 0.5);
        s.add(b, 3, closedHat, 0.5);
        s.add(b, 9, closedHat, 0.5);
        for (int st : {0, 3, 6, 9}) s.add(b, st, kick, 0.35);
        for (int c = 0; c < 2; ++c) s.add(b, 1 + s.pick(11), snare, 0.35 + 0.2 * s.pick(2));
    }
}

// Kick on every beat, the snare's "boom-ch-boom-chick" on the tresillo
// off-beats, eighth hats.
void dembow(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        for (int st : {3, 6, 11, 14}) s.add(b, st, snare, 0.9);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.5);
        if (s.chance(0.5)) s.add(b, 7, perc, 0.5);
    }
}

void house(Steps& s, int bars) {
    const bool sixteenths = s.chance(0.5);
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        s.add(b, 4, clap, 0.9);
        s.add(b, 12, clap, 0.9);
        for (int st = 2; st < 16; st += 4) s.add(b, st, openHat, 0.7);
        if (sixteenths)
            for (int st : {1, 3, 5, 7, 9, 11, 13, 15}) s.add(b, st, closedHat, 0.4);
        if (s.chance(0.4)) s.add(b, 7, perc, 0.5);
    }
}

void techno(Steps& s, int bars) {
    const bool clapped = s.chance(0.6);
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        if (clapped) {
            s.add(b, 4, clap, 0.8);
            s.add(b, 12, clap, 0.8);
        }
        for (int st = 0; st < 16; ++st)
            if (st % 4 != 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.55 : 0.45);
        for (int st = 2; st < 16; st += 4) s.add(b, st, openHat, 0.65);
        for (int p : {3, 6, 13})
            if (s.chance(0.4)) s.add(b, p, perc, 0.5);
    }
}

void disco(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        s.add(b, 4, snare, 0.95);
        s.add(b, 12, snare, 0.95);
        for (int st = 0; st < 16; ++st)
            if (st % 4 != 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.6 : 0.45);
        for (int st = 2; st < 16; st += 4) s.add(b, st, openHat, 0.7);
        if (b == 0 && s.chance(0.5)) s.add(b, 0, crash, 0.6);
    }
}

// Syncopated kicks, ghost notes around the backbeat, busy sixteenth hats,
// a tom fill into the next pass.
void funk(Steps& s, int bars) {
    static const int kKicks[3][4] = {{0, 3, 10, -1}, {0, 6, 10, 11}, {0, 2, 7, 10}};
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        for (int k : kKicks[variant])
            if (k >= 0) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        for (int g : {1, 7, 9, 15})
            if (!s.has(b, g, kick) && s.chance(0.5)) s.add(b, g, snare, 0.25);
        const bool fill = bars > 1 && b == bars - 1 && s.chance(0.5);
        for (int st = 0; st < (fill ? 12 : 16); ++st) s.add(b, st, closedHat, st % 2 == 0 ? 0.65 : 0.4);
        if (fill)
            for (int st : {13, 14, 15}) s.add(b, st, tom, 0.8);
    }
}

void rock(Steps& s, int bars) {
    const Part cymbal = s.chance(0.25) ? ride : closedHat;
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, 8, kick, 0.95);
        if (s.chance(0.5)) s.add(b, 10, kick, 0.8);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        for (int st = 0; st < 16; st += 2) s.add(b, st, cymbal, st % 4 == 0 ? 0.7 : 0.55);
        if (b == 0 && s.chance(0.6)) s.add(b, 0, crash, 0.7);
        if (bars > 1 && b == bars - 1 && s.chance(0.5))
            for (int st : {12, 13, 14, 15}) s.add(b, st, tom, 0.85);
    }
}

double stepOffset(int stepOfBeat, double swing) {
    switch (stepOfBeat) {
        case 1: return swing * 0.5;
        case 2: return 0.5;
        case 3: return 0.5 + swing * 0.5;
        default: return 0.0;
    }
}

int64_t frameOf(double beat, const LoopSpec& spec) {
    return static_cast<int64_t>(std::floor(beat * 60.0 * spec.rate / spec.bpm + 0.5));
}

int64_t loopFrames(const LoopSpec& spec) {
    return static_cast<int64_t>(std::floor(spec.bars * 4.0 * 60.0 * spec.rate / spec.bpm + 0.5));
}

int64_t tailFrames(const LoopSpec& spec) {
    return spec.cyclic ? 0 : static_cast<int64_t>(std::floor(std::max(0.0, spec.tailSec) * spec.rate + 0.5));
}

// A small Schroeder room: four damped feedback combs side by side, then two
// allpasses in a row. The right side's delays are a little longer, so a
// stereo room is wide.
class Room {
public:
    Room(int rate, int spread) {
        static const int kCombs[4] = {1116, 1277, 1422, 1557};
        static const int kAllpasses[2] = {556, 341};
        for (int i = 0; i < 4; ++i) combs_[i].buf.assign(scaled(kCombs[i] + spread, rate), 0.0);
        for (int i = 0; i < 2; ++i) allpasses_[i].buf.assign(scaled(kAllpasses[i] + spread, rate), 0.0);
    }
    double run(double x) {
        double y = 0.0;
        for (Comb& c : combs_) y += c.run(x * 0.15);
        for (Allpass& a : allpasses_) y = a.run(y);
        return y;
    }

private:
    static size_t scaled(int frames44k, int rate) {
        return std::max<size_t>(1, static_cast<size_t>(std::floor(double(frames44k) * rate / 44100.0 + 0.5)));
    }
    struct Comb {
        std::vector<double> buf;
        size_t i = 0;
        double low = 0.0;
        double run(double x) {
            const double y = buf[i];
            low = y * 0.75 + low * 0.25;
            buf[i] = x + low * 0.8;
            if (++i == buf.size()) i = 0;
            return y;
        }
    };
    struct Allpass {
        std::vector<double> buf;
        size_t i = 0;
        double run(double x) {
            const double b = buf[i];
            buf[i] = x + b * 0.5;
            if (++i == buf.size()) i = 0;
            return b - x;
        }
    };
    Comb combs_[4];
    Allpass allpasses_[2];
};

void addRoom(std::vector<double>& side, double wet, int rate, int spread) {
    Room room(rate, spread);
    for (double& v : side) v = v * (1.0 - wet) + room.run(v) * wet;
}

Voice percVoice(SplitMix& rng) {
    static const Voice kVoices[5] = {Voice::membrane, Voice::wood, Voice::cowbell, Voice::tambourine, Voice::perc};
    return kVoices[static_cast<int>(rng.uni() * 5)];
}

// x * 10^(dB/20) as a level; the program's own exponential, so every build
// draws the same set.
double dbToLevel(double db) { return tbx::dm::exp(db * 0.11512925464970229); }

// To 1/perUnit: dividing last gives the double nearest the decimal, so 0.7
// stays the literal 0.7.
double rounded(double v, double perUnit) { return std::floor(v * perUnit + 0.5) / perUnit; }

// Low-discrepancy draw: the i-th point of a Weyl sequence, shifted by `start`.
double weyl(double start, double step, int i) {
    const double v = start + step * i;
    return v - std::floor(v);
}

// The float's shortest decimal form as a double, so the JSON reads 0.8123
// rather than the float's exact binary value.
double shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    std::from_chars(buf, r.ptr, d);
    return d;
}

}  // namespace

const char* patternName(LoopPattern pattern) {
    switch (pattern) {
        case LoopPattern::fourFloor: return "four-floor";
        case LoopPattern::halfTime: return "half-time";
        case LoopPattern::busy: return "busy";
        case LoopPattern::sparse: return "sparse";
        case LoopPattern::breakbeat: return "breakbeat";
        case LoopPattern::boomBap: return "boom-bap";
        case LoopPattern::lofi: return "lo-fi";
        case LoopPattern::trap: return "trap";
        case LoopPattern::drumAndBass: return "drum-and-bass";
        case LoopPattern::ukGarage: return "uk-garage";
        case LoopPattern::shuffle: return "shuffle-12-8";
        case LoopPattern::jazzRide: return "jazz-ride";
        case LoopPattern::dembow: return "dembow";
        case LoopPattern::house: return "house";
        case LoopPattern::techno: return "techno";
        case LoopPattern::disco: return "disco";
        case LoopPattern::funk: return "funk";
        case LoopPattern::rock: return "rock";
    }
    return "?";
}

const char* patternStyle(LoopPattern pattern) {
    switch (pattern) {
        case LoopPattern::boomBap: return "hiphop_boombap";
        case LoopPattern::lofi: return "hiphop_lofi";
        case LoopPattern::trap: return "trap";
        case LoopPattern::drumAndBass: return "dnb";
        case LoopPattern::ukGarage: return "ukg_2step";
        case LoopPattern::shuffle: return "shuffle_rock";
        case LoopPattern::jazzRide: return "jazz_swing";
        case LoopPattern::dembow: return "dembow";
        case LoopPattern::house: return "classic_house";
        case LoopPattern::techno: return "techno";
        case LoopPattern::disco: return "disco";
        case LoopPattern::funk: return "funk";
        case LoopPattern::rock: return "rock";
        default: return "";
    }
}

bool tripletPattern(LoopPattern pattern) {
    return pattern == LoopPattern::shuffle || pattern == LoopPattern::jazzRide;
}

const char* partCategory(LoopPart part) {
    return int(part) >= 0 && int(part) < partCount ? kCategory[int(part)] : "?";
}

const char* formatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::pcm16: return "pcm16";
        case SampleFormat::pcm24: return "pcm24";
        case SampleFormat::float32: return "float32";
    }
    return "?";
}

void renderLoop(const LoopSpec& spec, std::vector<float>& left, std::vector<float>& right, LoopTruth& truth) {
    // The kit: one sound per part, drawn from the seed alone.
    LoopSounds sounds;
    if (spec.bpm > 0.0 && spec.bars >= 1 && spec.rate >= 1) {
        const bool stereo = spec.channels == 2;
        SplitMix kitRng{spec.seed ^ kKitSalt};
        uint64_t seeds[perc + 1];
        for (uint64_t& s : seeds) s = kitRng.next();
        const Voice percV = percVoice(kitRng);
        const Voice voices[perc + 1] = {Voice::kick, Voice::snare, Voice::clap, Voice::closedHat, Voice::openHat,
                                        percV};
        for (int p = 0; p <= perc; ++p)
            sounds.part[p] = render(voices[p], spec.rate, stereo, seeds[p], 0.0, 0.0, false);
    }
    renderLoop(spec, sounds, left, right, truth);
}

void renderLoop(const LoopSpec& spec, const LoopSounds& kit, std::vector<float>& left, std::vector<float>& right,
                LoopTruth& truth) {
    truth = LoopTruth{};
    truth.spec = spec;
    left.clear();
    right.clear();
    if (!(spec.bpm > 0.0) || spec.bars < 1 || spec.rate < 1) return;
    const bool stereo = spec.channels == 2;
    const int64_t L = loopFrames(spec);
    const int64_t total = L + tailFrames(spec);
    truth.seconds = double(total) / spec.rate;
    if (L < 1) return;

    // A part the kit lacks plays its nearest stand-in, or nothing.
    Part playedAs[partCount];
    for (int p = 0; p < partCount; ++p) {
        playedAs[p] = Part(p);
        if (!kit.part[p].left.empty()) continue;
        playedAs[p] = partCount;
        for (Part in : kStandIns[p])
            if (!kit.part[in].left.empty()) {
                playedAs[p] = in;
                break;
            }
    }
    const Sound* sounds = kit.part;
    size_t longest = 0;
    for (const Sound& s : kit.part) longest = std::max(longest, s.left.size());

    SplitMix patternRng{spec.seed ^ kPatternSalt};
    Steps steps(patternRng);
    const bool triplet = tripletPattern(spec.pattern);
    if (triplet) steps.perBar = 12;
    if (!spec.notes.empty()) {
        const int lastStep = spec.bars * 16;
        for (const LoopNote& n : spec.notes) {
            if (n.step < 0 || n.step >= lastStep || int(n.part) < 0 || int(n.part) >= partCount) continue;
            const int strokes = std::clamp(n.strokes, 1, 4);
            for (int k = 0; k < strokes; ++k)
                steps.steps().push_back({n.step, Part(int(n.part)), std::clamp(n.velocity, 0.0, 1.0),
                                         double(k) / strokes, n.swung, n.nudgeMs});
        }
    } else switch (spec.pattern) {
        case LoopPattern::fourFloor: fourFloor(steps, spec.bars); break;
        case LoopPattern::halfTime: halfTime(steps, spec.bars); break;
        case LoopPattern::busy: busy(steps, spec.bars); break;
        case LoopPattern::sparse: sparse(steps, spec.bars); break;
        case LoopPattern::breakbeat: breakbeat(steps, spec.bars); break;
        case LoopPattern::boomBap: boomBap(steps, spec.bars); break;
        case LoopPattern::lofi: lofi(steps, spec.bars); break;
        case LoopPattern::trap: trap(steps, spec.bars); break;
        case LoopPattern::drumAndBass: drumAndBass(steps, spec.bars); break;
        case LoopPattern::ukGarage: ukGarage(steps, spec.bars); break;
        case LoopPattern::shuffle: shuffle(steps, spec.bars); break;
        case LoopPattern::jazzRide: jazzRide(steps, spec.bars); break;
        case LoopPattern::dembow: dembow(steps, spec.bars); break;
        case LoopPattern::house: house(steps, spec.bars); break;
        case LoopPattern::techno: techno(steps, spec.bars); break;
        case LoopPattern::disco: disco(steps, spec.bars); break;
        case LoopPattern::funk: funk(steps, spec.bars); break;
        case LoopPattern::rock: rock(steps, spec.bars); break;
    }
    std::vector<Step>& list = steps.steps();
    std::stable_sort(list.begin(), list.end(), [](const Step& a, const Step& b) {
        return a.step != b.step ? a.step < b.step : a.sub < b.sub;
    });

    // Linear render of one pass: every hit with its whole ring (and the
    // room's), folded or cut below.
    const int64_t ring = static_cast<int64_t>(longest) + (spec.reverb > 0.0 ? int64_t(kRoomRingSec * spec.rate) : 0);
    const int64_t linear = std::max(total, L + ring) + 1;
    std::vector<double> dryL(size_t(linear), 0.0), dryR;
    if (stereo) dryR.assign(size_t(linear), 0.0);

    SplitMix humanRng{spec.seed ^ kHumanSalt};
    const double loopBeats = spec.bars * 4.0;
    const double swing = std::clamp(spec.swing, 0.0, 1.0);
    struct Placed {
        int64_t start;
        Part part;
        float velocity;
    };
    std::vector<Placed> placed;
    for (const Step& st : list) {
        const double jitter = patternRng.range(-0.12, 0.12);
        const double shiftMs = humanRng.range(-1.0, 1.0) * std::max(0.0, spec.humanizeMs) + st.nudgeMs;
        const Part part = playedAs[st.part];
        if (part == partCount) continue;
        const double shift = std::clamp(shiftMs / 1000.0 * spec.bpm / 60.0, -kMaxShift, kMaxShift);
        const float velocity = static_cast<float>(std::clamp(st.velocity * (1.0 + jitter), 0.05, 1.0));
        // A triplet grid has no swing: its steps are the beat's thirds.
        double beat = triplet ? st.step / 3 + (st.step % 3) / 3.0
                              : (st.step / 4) + stepOffset(st.step % 4, st.swung ? swing : 0.5) + st.sub * 0.25;
        beat += shift;
        if (beat < 0.0) beat = spec.cyclic ? beat + loopBeats : 0.0;
        int64_t start = frameOf(beat, spec);
        if (spec.cyclic && start >= L) {
            start -= L;
            beat -= loopBeats;
            if (beat < 0.0) beat = 0.0;
        }
        truth.hits.push_back({beat, kCategory[part], velocity});
        placed.push_back({start, part, velocity});
    }

    // One hi-hat: an open hat rings until the next hat hit closes it (in a
    // cyclic loop, the first hat of the next pass); a hat that nothing
    // follows rings out.
    std::vector<int64_t> hats;
    for (const Placed& p : placed)
        if (p.part == closedHat || p.part == openHat) hats.push_back(p.start);
    std::sort(hats.begin(), hats.end());

    for (const Placed& p : placed) {
        const Sound& s = sounds[p.part];
        const std::vector<float>& sr = s.right.size() == s.left.size() ? s.right : s.left;
        size_t n = std::min(s.left.size(), size_t(linear - p.start));
        size_t fadeFrom = n;
        if (p.part == openHat) {
            const auto next = std::upper_bound(hats.begin(), hats.end(), p.start);
            const int64_t closeAt = next != hats.end() ? *next : spec.cyclic ? hats.front() + L : -1;
            if (closeAt > p.start) {
                const size_t held = size_t(closeAt - p.start);
                if (held < n) {
                    n = std::min(n, held + kChokeFade);
                    fadeFrom = held;
                }
            }
        }
        const double gain = kLevel[p.part] * p.velocity;
        const double gl = stereo ? gain * (1.0 - 0.5 * kPan[p.part]) : gain;
        const double gr = gain * (1.0 + 0.5 * kPan[p.part]);
        for (size_t i = 0; i < n; ++i) {
            const double fade = i < fadeFrom ? 1.0 : double(n - i) / double(n - fadeFrom + 1);
            dryL[size_t(p.start) + i] += s.left[i] * gl * fade;
            if (stereo) dryR[size_t(p.start) + i] += sr[i] * gr * fade;
        }
    }
    std::stable_sort(truth.hits.begin(), truth.hits.end(),
                     [](const LoopHit& a, const LoopHit& b) { return a.beat < b.beat; });

    if (spec.reverb > 0.0) {
        const double wet = std::min(1.0, spec.reverb);
        addRoom(dryL, wet, spec.rate, 0);
        if (stereo) addRoom(dryR, wet, spec.rate, 23);
    }

    // One pass of the endless repetition, or the pass and its tail.
    std::vector<double> outL(size_t(total), 0.0), outR;
    if (stereo) outR.assign(size_t(total), 0.0);
    if (spec.cyclic) {
        for (int64_t i = 0; i < linear; ++i) outL[size_t(i % L)] += dryL[size_t(i)];
        if (stereo)
            for (int64_t i = 0; i < linear; ++i) outR[size_t(i % L)] += dryR[size_t(i)];
    } else {
        std::copy(dryL.begin(), dryL.begin() + total, outL.begin());
        if (stereo) std::copy(dryR.begin(), dryR.begin() + total, outR.begin());
        const int64_t fade = std::min<int64_t>(kEndFade, total);
        for (int64_t k = 0; k < fade; ++k) {
            const double g = double(k + 1) / double(fade + 1);
            outL[size_t(total - 1 - k)] *= g;
            if (stereo) outR[size_t(total - 1 - k)] *= g;
        }
    }

    double peak = 0.0;
    for (double v : outL) peak = std::max(peak, std::fabs(v));
    for (double v : outR) peak = std::max(peak, std::fabs(v));
    const double scale = peak > kPeak ? kPeak / peak : 1.0;

    const double noiseAmp = std::max(0.0, spec.noise) * 1.7320508075688772;  // uniform with RMS `noise`
    SplitMix noiseRng{spec.seed ^ kNoiseSalt};
    // Vinyl crackle: short clicks of random sign and size at random moments,
    // the same on both sides (the needle is one).
    std::vector<double> crackle;
    if (spec.crackle > 0.0) {
        crackle.assign(size_t(total), 0.0);
        SplitMix rng{spec.seed ^ kCrackleSalt};
        const int64_t clicks = int64_t(spec.crackle * double(total) / spec.rate + 0.5);
        const int width = std::max(1, spec.rate / 4000);
        for (int64_t c = 0; c < clicks; ++c) {
            const size_t at = size_t(rng.uni() * double(total));
            const double amp = (rng.uni() < 0.5 ? -1.0 : 1.0) * (0.005 + 0.03 * rng.uni() * rng.uni());
            for (int k = 0; k < width && at + size_t(k) < crackle.size(); ++k)
                crackle[at + size_t(k)] += amp * double(width - k) / width;
        }
    }
    left.resize(size_t(total));
    right.resize(size_t(total));
    for (size_t i = 0; i < size_t(total); ++i) {
        double l = outL[i] * scale, r = stereo ? outR[i] * scale : l;
        if (noiseAmp > 0.0) {
            l += noiseAmp * (noiseRng.uni() * 2.0 - 1.0);
            r = stereo ? r + noiseAmp * (noiseRng.uni() * 2.0 - 1.0) : l;
        }
        if (!crackle.empty()) {
            l += crackle[i];
            r += stereo ? crackle[i] : 0.0;
            if (!stereo) r = l;
        }
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
    }
}

std::vector<LoopSpec> loopSet(int count, uint64_t seed) {
    static const LoopPattern kPatterns[5] = {LoopPattern::fourFloor, LoopPattern::halfTime, LoopPattern::busy,
                                             LoopPattern::sparse, LoopPattern::breakbeat};
    static const int kBars[3] = {1, 2, 4};
    static const SampleFormat kFormats[3] = {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::float32};
    // Where each Weyl sequence starts depends on the seed; spec i depends on
    // i and the seed alone, so a shorter set is the start of a longer one.
    SplitMix base{seed};
    double starts[5];
    for (double& s : starts) s = base.uni();

    std::vector<LoopSpec> set;
    set.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        SplitMix r{tbx::mix(seed + uint64_t(i) * tbx::Rng::kGolden)};
        LoopSpec s;
        // The categorical choices cycle with periods that share no factor
        // with each other's combinations, so every pattern meets every bar
        // count, straight and swung; six specs already hold every format
        // in mono and stereo and both rates.
        s.pattern = kPatterns[i % 5];
        s.bars = kBars[(i / 5) % 3];
        s.channels = i % 2 == 0 ? 1 : 2;
        s.format = kFormats[(i / 2) % 3];
        s.rate = (i / 3) % 2 == 0 ? 44100 : 48000;
        const bool swung = (i / 15) % 2 == 1;

        // Tempo spread evenly over 70..180 by the golden ratio, to 0.01.
        s.bpm = std::min(180.0, rounded(70.0 + 110.0 * weyl(starts[0], 0.6180339887498949, i), 100.0));
        s.swing = swung ? rounded(0.52 + 0.18 * r.uni(), 100.0) : 0.5;
        if (weyl(starts[1], 0.7548776662466927, i) < 0.25) {
            s.cyclic = false;
            s.tailSec = rounded(0.3 + 1.7 * r.uni(), 100.0);
        }
        if (weyl(starts[2], 0.5698402909980532, i) < 0.35) s.noise = dbToLevel(rounded(-50.0 + 15.0 * r.uni(), 10.0));
        if (weyl(starts[3], 0.4142135623730950, i) < 0.35) s.reverb = rounded(0.08 + 0.27 * r.uni(), 100.0);
        if (weyl(starts[4], 0.7320508075688772, i) < 0.35) s.humanizeMs = rounded(0.5 + 4.5 * r.uni(), 10.0);
        s.seed = r.next();
        set.push_back(s);
    }
    return set;
}

std::string truthJson(const LoopTruth& truth) {
    const LoopSpec& s = truth.spec;
    nlohmann::ordered_json spec = {
        {"bpm", s.bpm},
        {"bars", s.bars},
        {"swing", s.swing},
        {"pattern", patternName(s.pattern)},
        {"rate", s.rate},
        {"channels", s.channels},
        {"format", formatName(s.format)},
        {"cyclic", s.cyclic},
        {"tailSec", s.cyclic ? 0.0 : s.tailSec},
        {"noise", s.noise},
        {"reverb", s.reverb},
        {"humanizeMs", s.humanizeMs},
        {"seed", s.seed},
    };
    if (s.crackle > 0.0) spec["crackle"] = s.crackle;
    if (!s.kit.empty()) spec["kit"] = s.kit;
    if (*patternStyle(s.pattern) != '\0') spec["style"] = patternStyle(s.pattern);
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    const int64_t L = loopFrames(s);
    for (const LoopHit& h : truth.hits) {
        int64_t frame = frameOf(h.beat, s);
        if (s.cyclic && L > 0 && frame >= L) frame -= L;
        hits.push_back(
            {{"beat", h.beat}, {"frame", frame}, {"category", h.category}, {"velocity", shortest(h.velocity)}});
    }
    nlohmann::ordered_json j = {
        {"spec", spec},
        {"seconds", truth.seconds},
        {"frames", static_cast<int64_t>(std::floor(truth.seconds * s.rate + 0.5))},
        {"hits", hits},
    };
    return j.dump(1) + "\n";
}

bool parseTruthJson(const std::string& text, LoopTruth& truth, std::string& error) {
    truth = LoopTruth{};
    error = "not a loop's truth";
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto spec = j.find("spec");
    const auto hits = j.find("hits");
    if (spec == j.end() || !spec->is_object() || hits == j.end() || !hits->is_array()) return false;
    const auto number = [](const nlohmann::json& o, const char* key, double& out, bool required) {
        const auto it = o.find(key);
        if (it == o.end()) return !required;
        if (!it->is_number()) return false;
        out = it->get<double>();
        return std::isfinite(out);
    };
    LoopSpec& s = truth.spec;
    double bars = 0, rate = s.rate, channels = s.channels;
    if (!number(*spec, "bpm", s.bpm, true) || !number(*spec, "bars", bars, true) ||
        !number(*spec, "swing", s.swing, true) || !number(*spec, "noise", s.noise, true) ||
        !number(*spec, "reverb", s.reverb, true) || !number(*spec, "humanizeMs", s.humanizeMs, true) ||
        !number(*spec, "tailSec", s.tailSec, false) || !number(*spec, "rate", rate, false) ||
        !number(*spec, "channels", channels, false) || !number(j, "seconds", truth.seconds, false) ||
        !number(*spec, "crackle", s.crackle, false))
        return false;
    if (!(s.bpm > 0) || bars < 1 || bars > 64 || bars != std::floor(bars) || rate < 1 || rate > 1e6 ||
        (channels != 1 && channels != 2))
        return false;
    s.bars = int(bars);
    s.rate = int(rate);
    s.channels = int(channels);

    const auto cyclic = spec->find("cyclic");
    if (cyclic == spec->end() || !cyclic->is_boolean()) return false;
    s.cyclic = cyclic->get<bool>();
    const auto named = [&](const char* key, auto& out, auto first, auto last, auto name, bool required) {
        const auto it = spec->find(key);
        if (it == spec->end()) return !required;
        if (!it->is_string()) return false;
        for (int v = int(first); v <= int(last); ++v)
            if (it->get<std::string>() == name(decltype(first)(v))) {
                out = decltype(first)(v);
                return true;
            }
        return false;
    };
    if (const auto kit = spec->find("kit"); kit != spec->end()) {
        if (!kit->is_string()) return false;
        s.kit = kit->get<std::string>();
    }
    if (!named("pattern", s.pattern, LoopPattern::fourFloor, kLastPattern, patternName, true) ||
        !named("format", s.format, SampleFormat::pcm16, SampleFormat::float32, formatName, false))
        return false;
    if (const auto seed = spec->find("seed"); seed != spec->end()) {
        if (!seed->is_number_unsigned()) return false;
        s.seed = seed->get<uint64_t>();
    }

    for (const nlohmann::json& h : *hits) {
        if (!h.is_object()) return false;
        LoopHit hit;
        double velocity = hit.velocity;
        const auto category = h.find("category");
        if (!number(h, "beat", hit.beat, true) || !number(h, "velocity", velocity, false) ||
            category == h.end() || !category->is_string())
            return false;
        hit.category = category->get<std::string>();
        hit.velocity = float(velocity);
        truth.hits.push_back(std::move(hit));
    }
    error.clear();
    return true;
}

std::string loopFileName(int index, int count) {
    int digits = 3;
    for (int n = count - 1; n >= 1000; n /= 10) ++digits;
    const std::string number = std::to_string(index);
    return "loop_" + std::string(size_t(std::max(0, digits - int(number.size()))), '0') + number;
}

bool writeLoopFiles(const std::string& dir, const std::string& name, const std::vector<float>& left,
                    const std::vector<float>& right, const LoopTruth& truth, std::string& error) {
    const LoopSpec& spec = truth.spec;
    Sound sound;
    sound.left = left;
    if (spec.channels == 2) sound.right = right;
    WavFormat format;
    format.bits = spec.format == SampleFormat::pcm16 ? 16 : spec.format == SampleFormat::pcm24 ? 24 : 32;
    format.isFloat = spec.format == SampleFormat::float32;
    const std::vector<uint8_t> bytes = wavBytes(sound, spec.rate, format);

    const fs::path wav = fs::path(dir) / (name + ".wav");
    const fs::path json = fs::path(dir) / (name + ".json");
    // Test data that is made again at will: no wait for the disk.
    std::string why = tbx::writeFileAtomic(
        wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
    if (!why.empty()) {
        error = wav.string() + ": " + why;
        return false;
    }
    why = tbx::writeFileAtomic(json, truthJson(truth), false);
    if (!why.empty()) {
        error = json.string() + ": " + why;
        return false;
    }
    return true;
}

bool writeLoopSet(const std::string& dir, int count, uint64_t seed, std::string& error,
                  const std::function<void(int index, const LoopSpec& spec)>& written) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    const std::vector<LoopSpec> specs = loopSet(count, seed);
    std::vector<float> left, right;
    LoopTruth truth;
    for (int i = 0; i < count; ++i) {
        const LoopSpec& spec = specs[size_t(i)];
        renderLoop(spec, left, right, truth);
        if (!writeLoopFiles(dir, loopFileName(i, count), left, right, truth, error)) return false;
        if (written) written(i, spec);
    }
    return true;
}

}  // namespace tbxdemo
