#pragma once
// The genre trainer's data: loops the generator makes for every style the
// model scores, played as the program plays them, turned back into a kit by
// a front end and kept as the grooves the guesser reads. The grooves (not the
// feature vectors) are cached in a text file, so features, training and
// evaluation can be rerun without rendering or slicing again, and a cached
// groove can be read by eye.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/loop_kit.h"
#include "demolib/elsewhere.h"

namespace tbx {
struct Catalog;
struct Loop;
struct LoopKitRef;
struct Rules;
}  // namespace tbx

namespace genre_trainer {

enum class Front {
    // The kit as loop to kit hears it: the loop rendered to a stereo mix and
    // sliced against a reference library.
    Slicer,
    // The kit read straight from the played loop's notes: what the slicer
    // would find if it were perfect.
    Truth,
};

const char* frontName(Front front);

enum Split : int { kTrain = 0, kValidation = 1, kTest = 2 };

const char* splitName(int split);

// One loop of the data set.
struct Example {
    int split = kTrain;
    int label = 0;       // index into the model's genre list
    uint64_t seed = 0;   // the generator's seed
    std::string kitName; // the other people's kit that played it; empty: the demo library's sounds
    tbx::LoopKit kit;    // only the fields the guesser reads are kept
    double seconds = 0;  // time spent making it (not cached)
};

// Seeds per style and split: training seeds are 1..train, validation seeds
// follow, test seeds follow those.
struct SeedPlan {
    int train = 300;
    int validation = 20;
    int test = 30;
    uint64_t firstSeed(int split) const;
    int count(int split) const;
};

// Loops of the same grooves played with kits we did not make (sampled
// Hydrogen kits, synthesised 808-style kits), per genre and kit: training and
// validation loops with the training kits, test loops with the held-out kits
// only, so a test figure says how the model fares on sounds it never heard.
struct KitPlan {
    int train = 0;
    int validation = 0;
    int test = 0;
    int count(int split) const { return split == kTrain ? train : split == kValidation ? validation : test; }
};

// The kits never played in training or validation: measured on only.
bool heldOutKit(const std::string& name);

// The kits one split plays: the held-out ones for the test split, the others
// for training and validation.
std::vector<std::string> kitsForSplit(const std::vector<std::string>& kits, int split);

// One loop to make: its split, genre, generator seed and kit (empty: the demo
// library's sounds).
struct LoopJob {
    int split = kTrain;
    int label = 0;
    uint64_t seed = 0;
    std::string kit;
};

// Every loop of both plans for `genres`, in (split, genre, demo library
// first, then kit by kit, seed) order. The grooves the kits play take seeds
// of their own (from 1,000,000 on), apart from the demo library's loops.
std::vector<LoopJob> planLoops(const SeedPlan& plan, const KitPlan& kitPlan, const std::vector<int>& genres,
                               const std::vector<std::string>& kits);

// Loops of the loop maker's genre figures (demolib/elsewhere.h) played on
// the training kits, per figure and kit, for training and validation: the
// forms of the genres producers play, which the rulebook's styles do not all
// play (a disco's snare on 2 and 4 under open off-beat hats). Test loops of
// the figures are the held-out kits' only, measured on apart.
struct FigurePlan {
    int train = 0;
    int validation = 0;
    int count(int split) const { return split == kTrain ? train : split == kValidation ? validation : 0; }
};

// The seeds of the figure sets made for training and validation: apart from
// the set measured on the held-out kits (seed 7) and the sets made on the
// training kits to measure with (seeds 11 and 23).
inline constexpr uint64_t kFigureSetSeeds[2] = {101, 102};

// One figure loop to make: its split, the genre its figure is played as,
// and the loop maker's spec (its kit, tempo, swing, bars, mix and seed).
struct FigureJob {
    int split = kTrain;
    int label = 0;
    tbxdemo::LoopSpec spec;
};

// Every figure loop of `plan`, training then validation, each split's set
// in its own order: played on the training kits among `kits` only, each
// figure `plan.count(split)` times on each kit, and only the figures whose
// style is one of `genres` (the trained genres, and those that teach only
// their family when such loops are made).
std::vector<FigureJob> planFigures(const FigurePlan& plan, const std::vector<int>& genres,
                                   const std::vector<std::string>& kits);

// How a kit's loop is played beyond its groove, drawn from its style, kit and
// seed: level, tone, noise, room, swing, timing and format.
struct KitVariation {
    double gainDb = 0;     // the whole mix, -18..0
    int filter = 0;        // 0 none, 1 low-pass, 2 high-pass
    double filterHz = 0;
    double noise = 0;      // RMS, linear
    double reverb = 0;     // wet share
    double swingShift = 0; // added to the groove's own swing (within 0.5..0.75)
    double humanizeMs = 0;
    bool stereo = true;
    int rate = 44100;
    double tailSec = 0;    // 0: cyclic
};
KitVariation kitVariationFor(const std::string& styleId, const std::string& kit, uint64_t seed);

// The loop maker's spec for a played loop on kit sounds: its notes, tempo,
// bars and swing with the variation's settings.
tbxdemo::LoopSpec kitLoopSpec(const tbx::Loop& played, const KitVariation& v, uint64_t seed);

// Renders a kit loop: the loop maker's mix, then level and tone.
void renderKitLoop(const tbxdemo::LoopSpec& spec, const tbxdemo::LoopSounds& sounds, const KitVariation& v,
                   std::vector<float>& left, std::vector<float>& right);

// Where the loops' sounds and the slicer's reference come from: three demo
// libraries synthesised from different seeds, so no sound is shared.
// Training and validation loops take their kits from `trainLibrary`, test
// loops from `testLibrary`; the slicer compares every hit with
// `referenceLibrary`, the stand-in for the user's library, which holds
// neither.
struct Sources {
    std::shared_ptr<const tbx::Catalog> trainLibrary;
    std::shared_ptr<const tbx::Catalog> testLibrary;
    std::shared_ptr<const tbx::Catalog> referenceLibrary;
    std::shared_ptr<const tbx::LoopKitRef> reference;  // prepared once from referenceLibrary
    std::vector<tbxdemo::ElsewhereKit> kits;           // other people's kits, by name
    const tbxdemo::ElsewhereKit* kit(const std::string& name) const;
};

// The model's genres the trainer makes loops for: those the rulebook has,
// counted in sixteenths, in the model's order (as indices into the list).
std::vector<int> trainedGenres(const tbx::Rules& rules);

// The model's genres the rulebook has but does not count in sixteenths (12/8,
// 6/8, 9/8...): no guess names them, but their loops can teach the network
// their family, which the guess names for every loop.
std::vector<int> familyOnlyGenres(const tbx::Rules& rules);

// Settings of one loop beyond its style and seed, drawn from both: the room
// size and reverb sends, and the master effect.
struct Variation {
    int room = 35;
    bool sends = false;  // some parts send to the reverb
    int zorva = 0;       // 0: off
};
Variation variationFor(const std::string& styleId, uint64_t seed);

// Makes one loop and its kit. `label` indexes the model's genre list; `kit`
// names one of `sources.kits` or is empty for the demo library's sounds.
Example makeExample(const Sources& sources, Front front, int split, int label, uint64_t seed,
                    const std::string& kit = {});

// The kit loop to kit makes of a rendered stereo mix.
tbx::LoopKit sliceMix(const Sources& sources, int rate, std::vector<float> left, std::vector<float> right);

// The kit loop to kit makes of a figure loop played on its kit (one of
// `sources.kits`; refused when it is not there).
tbx::LoopKit figureKit(const Sources& sources, const tbxdemo::LoopSpec& spec);

// Makes every figure loop of `jobs` as makeExamples does; each example's
// seed is its spec's.
std::vector<Example> makeFigureExamples(const Sources& sources, const std::vector<FigureJob>& jobs, int threads,
                                        const std::function<void(size_t done, size_t total)>& progress);

// The kit the truth front end reads from a played loop.
tbx::LoopKit truthKit(const tbx::Loop& played);

// Makes every loop of `jobs` on `threads` threads; the result is in the jobs'
// order whatever the number of threads.
// `progress` (may be empty) is called after each loop with the count done.
std::vector<Example> makeExamples(const Sources& sources, Front front, const std::vector<LoopJob>& jobs, int threads,
                                  const std::function<void(size_t done, size_t total)>& progress);

// The cache: a header line that must match for the cache to be used, then
// one line per loop. False with the reason when the file cannot be read or
// does not match `header`.
std::string cacheText(const std::string& header, const std::vector<Example>& examples);
bool readCache(const std::string& text, const std::string& header, std::vector<Example>& out, std::string& error);

}  // namespace genre_trainer
