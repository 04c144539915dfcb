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
};

// The model's genres the trainer makes loops for: those the rulebook has,
// counted in sixteenths, in the model's order (as indices into the list).
std::vector<int> trainedGenres(const tbx::Rules& rules);

// Settings of one loop beyond its style and seed, drawn from both: the room
// size and reverb sends, and the master effect.
struct Variation {
    int room = 35;
    bool sends = false;  // some parts send to the reverb
    int zorva = 0;       // 0: off
};
Variation variationFor(const std::string& styleId, uint64_t seed);

// Makes one loop and its kit. `label` indexes the model's genre list.
Example makeExample(const Sources& sources, Front front, int split, int label, uint64_t seed);

// The kit the truth front end reads from a played loop.
tbx::LoopKit truthKit(const tbx::Loop& played);

// Makes every loop of the plan for `genres` on `threads` threads; the result
// is in (split, genre, seed) order whatever the number of threads.
// `progress` (may be empty) is called after each loop with the count done.
std::vector<Example> makeExamples(const Sources& sources, Front front, const SeedPlan& plan,
                                  const std::vector<int>& genres, int threads,
                                  const std::function<void(size_t done, size_t total)>& progress);

// The cache: a header line that must match for the cache to be used, then
// one line per loop. False with the reason when the file cannot be read or
// does not match `header`.
std::string cacheText(const std::string& header, const std::vector<Example>& examples);
bool readCache(const std::string& text, const std::string& header, std::vector<Example>& out, std::string& error);

}  // namespace genre_trainer
