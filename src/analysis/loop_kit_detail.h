#pragma once
// The slicer's working records, shared only by its two halves: finding and
// classifying the hits (loop_kit_hits.cpp) and turning them into named parts
// (loop_kit_parts.cpp). Nothing outside the loop-kit module includes this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/loop_kit.h"
#include "analysis/loop_kit_signal.h"
#include "library/features.h"

namespace tbx::loopkit {

// One detected hit. Frames are the 1 ms frames of bandFrames.
struct Event {
    int frame = 0;
    uint64_t start = 0;        // first sample of the hit
    double time = 0;           // attack time in seconds
    float strength = 0;        // onset function at the detected peak
    int step = -1;             // grid step, -1 for none
    std::array<float, 32> profile{};
    std::array<bool, 32> passed{};
    double share = 0;
    bool noTail = false;       // the next hit follows within 45 ms
    bool rescued = false;      // the picture came from the sensitive second measurement
    bool treble = false;       // found by the top bands' own rise on a step nothing else held
    bool inHatPlace = false;   // kept as a hat for its place in the bars, however faint
    bool backbeatUnder = false;  // a kick on two or four with a snare or clap found under it
    std::array<double, 4> amplitude{};
    std::array<double, 4> weight{};
    double energy = 0;
    double unexplained = 0;
    std::array<bool, 4> classFlags{};
    int hitClass = -1;
    uint64_t end = 0;          // the sample after the hit
    Features attackFeatures;
    Features features;
    int cutIndex = 0;
};

// What the first half leaves for the second: the kit with its tempo, bars,
// swing and music-test values set (or its refusal), and the classified hits.
struct HitScan {
    LoopKit kit;
    Sample copy;               // the cleaned working copy every later step reads
    double rate = 0;
    size_t frames = 0;         // N, values per channel of the copy
    int fileBars = 0;
    bool cyclic = false;
    std::vector<Event> events; // in ascending `start` order
    std::vector<double> topBands;  // topBandLevels of the copy's 1 ms band frames
};

// The pieces of scanHits that its tests drive directly.

// The sixteenth-note grid the hits are fitted to: step n sits at
// n * period + phase, an odd step (2 * swing - 1) * period later.
struct Grid {
    double period = 0;
    double phase = 0;
    double swing = 0.5;
    // A loop in twelve-eight on a straight grid: its steps 1 and 3 hold the
    // beat's thirds, so a quiet hit of theirs is looked for there.
    bool thirds = false;
    double at(long long n) const;
    // Where a hit of step n is looked for: its point, or its third.
    double heardAt(long long n) const;
    // Of the four steps around `t`, the one whose point is nearest (the
    // earliest on equal distances), and its distance from `t`.
    long long nearest(double t) const;
    double dist(double t) const;
};

// Peaks of the onset function at or above `threshold`, each the strongest
// within `window` frames; each event starts at the earliest strong local
// maximum the rise went through. Events come out in frame order.
std::vector<Event> pickPeaks(const std::vector<float>& novelty, float threshold, int window);

// Phase, fine period (only the measured one when `cyclic`) and swing that
// best fit the events' times, starting from the period `sixteenth`.
// `measuredSwing` opens the swings near it; factor 2 opens every swing.
Grid fitGrid(const std::vector<Event>& events, double sixteenth, bool cyclic, int factor, float measuredSwing);

// A loop in twelve-eight: its off-beat hits sit on the beat's thirds, with
// no straight eighths beside its "and-a", and the thirds after the beats of
// `straight` explain its events 4 % better than the `swung` grid fitted.
bool playsTheBeatsThirds(const std::vector<Event>& events, const Grid& swung, const Grid& straight);

// The grid fitted to the events; a loop in twelve-eight keeps the best
// straight grid (a sixteenth's step 1 and step 3 hold its thirds).
Grid fitLoopGrid(const std::vector<Event>& events, double sixteenth, bool cyclic, int factor, float measuredSwing);

// To one decimal, halves away from zero.
float roundBpm(double bpm);

// Drops the events without a step and keeps one per step (the better aligned,
// carrying the larger strength), in `start` order.
void keepOneHitPerStep(std::vector<Event>& events, const Grid& grid);

// One onset template: a shape of 32 values summing to 1 and its class.
struct HitTemplate {
    std::array<float, 32> shape{};
    int hitClass = 0;
};

// Measures every event's onset picture (events in `start` order, `samples`
// values per channel); returns the largest energy, 0 when none is positive.
double pictureHits(std::vector<Event>& events, const Frames& frames, float threshold, bool cyclic, uint64_t samples,
                   int rate);

// Explains each event's picture as a non-negative mix of the templates and
// sets its amplitudes, weights, unexplained share, flags and class.
void decompose(std::vector<Event>& events, const std::vector<HitTemplate>& templates);

// Second thoughts on the mix's classes: a hit the hand-drum pictures took is
// judged again by the recogniser over every category; percussion heard
// under another class's hit is a hat; a lone kick a hundred times weaker
// than `maxEnergy` is a hat's tick. `copy` holds `samples` values per
// channel at `rate`; rescued hits are left as they are.
void secondThoughts(std::vector<Event>& events, const Sample& copy, const LoopKitRef& ref, uint64_t samples, int rate,
                    double maxEnergy);

// A snare or clap the mix heard under a kick or a hat, kept only when the
// loop's own kicks show it there: the kick cracks more than they do, the hat
// is loud enough to hold one. Loops of fewer than two kicks keep them all.
void doubtBackbeatLayers(std::vector<Event>& events);

// A hat the mix or the top bands' rise heard under a kick (off the off-beat
// eighth) or under a snare or clap on two or four, kept only when the hit
// holds at 9-13 kHz the share of its energy from 2 kHz up that a hat gives
// and a kick's click or a snare's noise, fading there, does not.
void doubtHatLayers(std::vector<Event>& events);

// A kick on two or four a few times fainter than the loop's kicks, with no
// more crack than theirs, is a soft snare: it becomes one.
void softKicksOnTwoFour(std::vector<Event>& events);

// A kick (played or heard under another hit) a fifth as loud as the loop's
// kicks or fainter is none: the hit keeps its other classes, and one heard
// only as a kick has none left. Loops of fewer than three kicks keep them all.
void letGoOfFaintKicks(std::vector<Event>& events);

// A kick off the beat whose picture lies nearly whole at 40-120 Hz, in a
// loop whose kicks on the beat (two at least, hits taken for a kick
// outright) hold there less than three fifths of theirs, is the tail of the
// kick before it: the hit keeps its other classes, and one heard only as a
// kick has none left. The last hit before it within 300 ms and at least a
// fifth as loud as those kicks, when it stands on the beat with no kick in
// it, has the kick heard under it. `rate` is the loop's sample rate.
void letGoOfKickTails(std::vector<Event>& events, int rate);

// A hat (no kick heard in it yet) whose 40-120 Hz rises at least tenfold
// over the 30 ms before it, by three tenths or more of the median rise there
// of the loop's kicks on the beat (two at least, hits taken for a kick
// outright), has a kick heard under it, scaled from their median amplitude.
// `samples` is the loop's length, `rate` its sample rate.
void kicksUnderHatsByTheirLowEnd(std::vector<Event>& events, const Frames& frames, bool cyclic, uint64_t samples,
                                 int rate);

// A kick heard beside a snare or clap, or in a percussion hit (never under a
// hat), is let go when its picture holds at 40-120 Hz less than three tenths
// of the median of the loop's kicks alone (two at least), or when it stands
// on two or four of a loop whose hits off two and four hold no kick at all.
void kicksThatAreTheBackbeatsBody(std::vector<Event>& events);

// A kick (no snare or clap heard in it) at least twice as loud as the
// median of the loop's such kicks off two and four (two at least), with less
// than half their 40-120 Hz and twice their share of attack at 1-3 kHz, is a
// snare or clap: it becomes one.
void snaresTakenForLoudKicks(std::vector<Event>& events);

// A hit with a kick in it at least twice as loud as the median of the
// loop's kicks on the beat (two at least, hits taken for a kick outright),
// whose picture holds at 40-120 Hz less than a fifth of the share theirs
// hold, is a snare or clap: its kick becomes one.
void loudHitsWithoutTheKicksLowEnd(std::vector<Event>& events);

// Snares and claps off two and four whose attack (or, with no attack heard,
// tail) holds from 3.5 kHz up three times the share the loop's backbeat of two
// and four holds there become hats.
void hatsTakenForBackbeats(std::vector<Event>& events);

// Snares and claps off two and four with less than a fiftieth of the energy
// of the loop's backbeat of two and four lose their backbeat class, and any
// kick heard in them.
void faintBackbeatsOffTwoFour(std::vector<Event>& events);

// Snares and claps heard under another hit off two and four, where the hit
// holds less than a fiftieth of the energy of the loop's backbeat of two and
// four, are let go; the hit keeps what else was heard in it.
void faintBackbeatLayersOffTwoFour(std::vector<Event>& events);

// Snares and claps off two and four on the step right after a backbeat hit at
// least twice as loud lose their backbeat class; in a loop with a backbeat on
// two and four, only after a hit there.
void backbeatEchoesOnTheNextStep(std::vector<Event>& events);

// In a loop with no backbeat on two and four (fewer than two hits there with a
// snare or clap), snares and claps with less than a two-hundredth of the
// median onset energy of the loop's kicks (two at least) lose their backbeat
// class, and any kick heard in them.
void faintBackbeatsWithoutTwoFour(std::vector<Event>& events);

// The steps that did not rise in the top bands (`rises`, one per step) on a
// place of the beat where the others rise in four of five other beats, whose
// own top-band rise (`treble`) reaches 0.6 of `threshold` and whose level (the
// top bands `top` over 8 frames) reaches 0.3 of the median rise's.
std::vector<int> risesInTheirPlace(const std::vector<bool>& rises, const std::vector<float>& treble, float threshold,
                                   const std::vector<double>& top, const Grid& grid);

// Hits on two and four taken for a hat (a kick heard with it or not), with
// ten times the median onset energy of the loop's plain hats off two and four,
// hold a snare or clap; unless the loop's snares and claps stand on one and
// three, or on the off-beat eighths, more often than on two and four.
void backbeatsTakenForHats(std::vector<Event>& events);

// Hits on two and four taken for percussion, with ten times the median onset
// energy of the loop's plain hats off two and four, are snares or claps (a hat
// heard in them stays), under the same conditions of place as above and in a
// loop with two kicks or more. Where the loop's hats stand on at least half of
// its ones and threes (`bars` bars), a hat is heard in them too.
void backbeatsTakenForPercussion(std::vector<Event>& events, int bars);

// Hits on two and four taken for a hat, in a loop whose snares and claps
// stand on at least half of its twos and fours (of `bars` bars, played or
// heard under another hit) and where two and four are the backbeat's place
// (as above), hold a snare or clap; the hat stays.
void hatsInTheBackbeatsGaps(std::vector<Event>& events, int bars);

// Snares and claps off the beats whose onset picture lies within a cosine of
// 0.7 of the median picture of the loop's plain hats (hats heard with nothing
// else, off two and four), with no more than ten times their median energy,
// on a step the loop's hats hold in at least half of the other bars, become
// hats. A loop of one bar is left as it is.
void backbeatsLikeTheLoopsHats(std::vector<Event>& events, int bars);

// Snares and claps on odd sixteenths lose the hat heard under them where
// fewer than a fifth of the loop's odd sixteenths hold a kept hit the mix
// takes for a hat, and snares with a hat under them fewer than half of them;
// kicks there where fewer than a tenth hold such a hat.
void hatsUnderOffbeatSnaresOffTheHatsGrid(std::vector<Event>& events, double maxEnergy, int bars);

// Where fewer than a fifth of the loop's odd sixteenths hold a kept hat that
// rose up top on its own or holds noise from 3.5 kHz up, kept hats on odd
// sixteenths just after a kept kick with neither, their top bands under 0.7 of
// the loop's kept hats' median level, are no hats: they keep any other class,
// or have none left.
void letGoOfKickRingsTakenForHats(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars);

// Kept kicks, snares and claps on even steps with no hat heard under them get
// one where at least half of the loop's other steps at the same place in the
// beat hold a kept hit with a hat (three in four for kicks on one and three);
// kicks ask half of those at their place in the half bar too.
void hatsUnderHitsOnTheHatsPlaces(std::vector<Event>& events, double maxEnergy, int bars);

// Hits about to be let go (too weak, unpictured or of no class) become hats
// where the loop's kept hats stand at the same place in at least half of the
// other bars and the top bands hold at least the median kept hat's share,
// sounding at least a quarter of its level.
void keepHatsInTheirPlaces(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars);

// Hits about to be let go become hats on the steps (even or odd) the loop's
// kept hats hold at least half of (three in five of the even ones), where the
// top bands sound at least 0.4 of the median kept hat's level.
void keepHatsOnTheirGrid(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars);

// Hits about to be let go become hats where, within 8 ms of their step's grid
// point, the top three bands' next 5 ms hold 1.5 times their mean over the 8 ms
// ending 3 ms before (the highest band 1.4 times) and sound at least half the
// median kept hat's level, or the highest band alone rises 1.8 times so and
// the three sound 0.3 of it. Such a hat starts where its top bands rose,
// when that lies between its neighbours' starts and before its own end.
void keepHatsThatBreakTheRing(std::vector<Event>& events, const Frames& frames, const Grid& grid, bool cyclic,
                              int rate, double maxEnergy, int steps);

// A hit the mix took for a hat, whose top bands did not rise on their own,
// with nothing from 3.5 kHz up in its attack or tail and its top three bands
// sounding less than 0.4 of the loop's kept hats' median level, is no hat: it
// keeps any other class, or has none left.
void letGoOfHatsWithNothingAbove(std::vector<Event>& events, const Frames& frames, double maxEnergy);

// Appends templates learned from the cleanest single-class events; returns
// how many.
int learnTemplates(const std::vector<Event>& events, std::vector<HitTemplate>& templates, double maxEnergy);

// Fills the kit's unexplained and onset-share values from the events and,
// with the kit's tonal share (filled before), says whether the loop passes as
// drums.
bool musicTest(const std::vector<Event>& events, LoopKit& kit);

// Steps of the hits and tempo, then the hit classes and the music test. On a
// refusal `kit.ok` is false and `kit.message` holds the reason; otherwise
// `kit.ok` is still false and the events are ready for namedParts.
HitScan scanHits(const Sample& sample, const LoopKitRef& ref, const std::string& name,
                 const LoopKitLimits& limits, int factor);

// Groups the scan's hits into sounds, names and cuts them, writes the parts,
// hits, rhythms, velocities and the verdict into `scan.kit`.
void namedParts(HitScan& scan, const LoopKitRef& ref, const LoopKitLimits& limits);

// Average-linkage grouping of one class's hits: `distance` holds the n x n
// distances of their attacks, row-major. Clusters no farther apart than 18
// merge, then a lone hit nearer than 45 to a cluster of two or more joins it.
// Returns the clusters as lists of indices 0 .. n-1.
std::vector<std::vector<size_t>> groupByDistance(const std::vector<double>& distance, size_t n);

// One pass of the slicer at tempo factor 1 or 2.
LoopKit loopToKitAt(const Sample& sample, const LoopKitRef& ref, const std::string& name,
                    const LoopKitLimits& limits, int factor);

}  // namespace tbx::loopkit
