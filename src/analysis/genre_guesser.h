#pragma once
// Guessing the genres of a kit's groove: 205 numbers describe which drum
// class plays on which sixteenth, how loud, at what tempo and swing; the
// integer network scores every genre of its list; the scores become
// probabilities over the genres the rulebook in use has (counted in
// sixteenths) and over their families. The network only runs on a thread
// that declared itself a model worker, so neither the main thread nor the
// audio thread ever spends time on it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/genre_model_set1.h"
#include "analysis/tinynn.h"

namespace tbx {
struct LoopKit;
struct Rules;
}

namespace tbx::ml {

// Marks the calling thread as a model worker while it lives; scopes nest.
class WorkerScope {
public:
    WorkerScope();
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};

// A WorkerScope is open on the calling thread.
bool onWorker();

// The verdict on a model's data.
struct SetCheck {
    bool ok = false;
    std::string sha256;  // of the model bytes, lower-case hex, as computed
    std::string error;   // why the model may not be used, or empty
};

// Checks a three-layer genre model: its digest against `expectedSha256`, its
// shapes, and that no 32-bit sum can overflow for any input (weights within
// -127..127, every bias within 2^31 - 1 - inputs x 127 x 127, shifts 1..62,
// multipliers non-negative). The digest is reported even when the check fails.
SetCheck checkLayers(std::span<const tinynn::Dense> layers, std::string_view expectedSha256);

// The compiled-in model's check, made once per process on first use.
const SetCheck& set1Check();

// A model as the guesser uses it: three layers, the output unit and the
// result of its check, made when the model is.
class GenreModel {
public:
    GenreModel(std::span<const tinynn::Dense, 3> layers, float outScale, std::string_view expectedSha256);
    std::span<const tinynn::Dense, 3> layers() const { return layers_; }
    float outScale() const { return outScale_; }
    const SetCheck& check() const { return check_; }

private:
    std::span<const tinynn::Dense, 3> layers_;
    float outScale_;
    SetCheck check_;
};

// The compiled-in model, checked once per process.
const GenreModel& set1Model();

inline constexpr int kGenreFeatures = set1::kGenreInputs;

// The 205 network inputs of a kit's groove: per hit class and sixteenth of
// the bar, the share of bars played and the mean velocity / 127 (24 positions
// per class, the last 8 unused); then constants, log2 of the tempo / 120 and
// its square, and the swing. Left-out parts do not count. Reads only the
// kit's tempo, swing, bars and its parts' classes, steps and velocities.
void genreFeatures(const LoopKit& kit, float* out);

struct GenreChoice {
    std::string id;    // rulebook style id
    std::string name;  // its display name
    int pct = 0;       // at least 1
};

struct FamilyChoice {
    std::string name;
    int pct = 0;  // at least 1
};

struct GenreHint {
    bool ok = false;
    std::vector<FamilyChoice> families;  // most likely first, 1..3
    std::vector<GenreChoice> genres;     // most likely first, up to 3
    bool confident = false;              // the best genres together reach kGenreShowTop3
    std::string message;                 // why no guess was made
};

// One guess at a time; every working array lives in the object, so the
// network itself allocates nothing.
class GenreGuesser {
public:
    GenreGuesser();  // the compiled-in model
    explicit GenreGuesser(const GenreModel& model);

    // Never throws; a refusal is `ok` false with the reason in `message`.
    GenreHint guess(const LoopKit& kit, const Rules& rules);

    std::array<int8_t, set1::kGenreHidden> hidden1{};
    std::array<int8_t, set1::kGenreHidden> hidden2{};
    std::array<float, kGenreFeatures> features{};
    std::array<int8_t, kGenreFeatures> input{};
    std::array<int32_t, set1::kGenreCount> logits{};
    std::array<float, set1::kGenreCount> genreProb{};
    std::array<float, set1::kGenreCount> familyProb{};

private:
    const GenreModel* model_;
};

// A feature as the network's signed 8-bit input: feature / inScale rounded
// half away from zero, within -127..127; not-a-number gives 0.
int8_t quantiseInput(float feature, float inScale);

}  // namespace tbx::ml
