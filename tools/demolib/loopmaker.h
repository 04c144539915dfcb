#pragma once
// Drum loops with a known truth, for testing and measuring the loop tempo
// match: the demo library's one-shots (synthesised as the demo-library maker
// makes them) placed on known steps at a known tempo, swing, velocity and bar
// count, cyclic or with a tail, at several rates, channel counts and sample
// formats, with optional noise and reverb. The same spec gives the same
// samples on every build.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demolib/synth.h"

namespace tbxdemo {

// The first five are the demo set's own figures; the others are the figures
// of real genres that the set of loops made from other sounds plays
// (demolib/elsewhere.h). `shuffle` and `jazzRide` sit on a triplet grid.
enum class LoopPattern { fourFloor, halfTime, busy, sparse, breakbeat,
                         boomBap, lofi, trap, drumAndBass, ukGarage, shuffle, jazzRide, dembow, house, techno,
                         disco, funk, rock };
inline constexpr LoopPattern kLastPattern = LoopPattern::rock;
enum class SampleFormat { pcm16, pcm24, float32 };

enum class LoopPart : int;

// One hit of a figure given note by note instead of by a pattern: the genre
// trainer plays the generator's grooves with other people's kits this way.
struct LoopNote {
    int step = 0;           // sixteenth step within the loop, 0 .. bars * 16 - 1
    LoopPart part{};
    double velocity = 1.0;  // 0..1, before the per-hit variation every figure gets
    bool swung = true;      // an off-beat sixteenth moves with the loop's swing
    int strokes = 1;        // a ratchet: this many strokes spread over the step
    double nudgeMs = 0.0;   // played this much late (early when negative)
};

struct LoopSpec {
    double bpm = 120.0;
    int bars = 4;             // 4/4 bars
    double swing = 0.5;       // where the second sixteenth of every eighth falls within that eighth:
                              // 0.5 straight .. 0.75 (eighths and beats never move)
    LoopPattern pattern = LoopPattern::fourFloor;
    int rate = 44100;
    int channels = 2;         // 1 or 2
    SampleFormat format = SampleFormat::pcm24;
    bool cyclic = true;       // hits ringing past the end wrap to the start: the file is exactly `bars` long
    double tailSec = 0.0;     // not cyclic: the file runs this long after the last bar
    double noise = 0.0;       // white noise, linear amplitude (0.01 is -40 dBFS)
    double reverb = 0.0;      // 0..1 wet share of a simple room
    double humanizeMs = 0.0;  // random timing offsets of up to this much
    uint64_t seed = 1;        // sounds, velocities, humanizing
    double crackle = 0.0;     // vinyl crackle: clicks per second (lo-fi)
    std::string kit;          // where the sounds came from; empty: the demo library's one-shots
    std::vector<LoopNote> notes;  // when not empty, the figure played instead of `pattern`'s (not in the truth JSON)
};

// What a loop can be played with: one sound per part, empty when the kit has
// none (the part then borrows its nearest neighbour's sound, and the truth
// names the category that played).
enum class LoopPart : int { kick, snare, clap, closedHat, openHat, perc, ride, crash, tom, count };
inline constexpr int kLoopParts = int(LoopPart::count);

struct LoopSounds {
    Sound part[kLoopParts];
    Sound& operator[](LoopPart p) { return part[int(p)]; }
    const Sound& operator[](LoopPart p) const { return part[int(p)]; }
};

// The category a part is written as in the truth ("KICK", "RIDE", ...).
const char* partCategory(LoopPart part);

struct LoopHit {
    double beat = 0;          // position in beats from the start (swing and humanizing applied)
    std::string category;     // "KICK", "CLAP", ...
    float velocity = 1.0f;    // 0..1
};

struct LoopTruth {
    LoopSpec spec;
    double seconds = 0;       // length of the file
    std::vector<LoopHit> hits;
};

const char* patternName(LoopPattern pattern);
// The rulebook style a genre figure is played as; empty for the demo figures.
const char* patternStyle(LoopPattern pattern);
// Whether the pattern counts three steps a beat rather than four.
bool tripletPattern(LoopPattern pattern);
const char* formatName(SampleFormat format);

// The loop in memory: stereo float (both channels equal for a mono spec),
// before conversion to the loop's sample format.
void renderLoop(const LoopSpec& spec, std::vector<float>& left, std::vector<float>& right, LoopTruth& truth);
// The same placing, swing, humanizing, mixing, room, tail and noise with the
// sounds given instead of the demo library's (a mono loop plays their left
// sides).
void renderLoop(const LoopSpec& spec, const LoopSounds& sounds, std::vector<float>& left, std::vector<float>& right,
                LoopTruth& truth);

// `count` specs spread over 70-180 BPM, straight and swung (0.5-0.70), 1, 2
// and 4 bars, every pattern, cyclic and with tails, 44.1 and 48 kHz, mono and
// stereo, 16/24-bit and float, some with noise, reverb or humanizing.
std::vector<LoopSpec> loopSet(int count, uint64_t seed);

// The truth as JSON text (spec, seconds, hits).
std::string truthJson(const LoopTruth& truth);

// Reads what truthJson wrote. The spec's tempo, bars, swing, pattern, cyclic
// mark, noise, reverb and humanizing and every hit's beat and category must
// be there; the other fields keep their defaults when missing. False with a
// reason (not naming the file) for anything else.
bool parseTruthJson(const std::string& text, LoopTruth& truth, std::string& error);

// Writes DIR/NAME.wav (in the loop's sample format) and DIR/NAME.json (the
// truth) atomically. False with a reason naming the file.
bool writeLoopFiles(const std::string& dir, const std::string& name, const std::vector<float>& left,
                    const std::vector<float>& right, const LoopTruth& truth, std::string& error);
// "loop_" and the index, at least three digits, more for a larger set.
std::string loopFileName(int index, int count);

// Writes DIR/loop_NNN.wav (in the loop's sample format) and DIR/loop_NNN.json (its
// truth) for each spec of loopSet(count, seed), making DIR when it is
// missing; `written` (when set) hears of each pair once both files are in
// place. False with a reason when a file cannot be written.
bool writeLoopSet(const std::string& dir, int count, uint64_t seed, std::string& error,
                  const std::function<void(int index, const LoopSpec& spec)>& written = {});

}  // namespace tbxdemo
