/*
 * Turns a kit's step pattern into ranked genres and families with an integer network whose data is
 * hashed and range-checked beforehand. The verdict is made together with the model and stored in
 * it, so a guess only reads a flag. A guess runs in stages: float features, 8-bit inputs, integer
 * scores, then two softmax passes, one sharper than the other. The stages hand data on through the
 * guesser's own arrays, so one guesser must not serve two threads at once. A worker scope must be
 * open on the calling thread before a guess, or it is refused.
 */
#include "analysis/genre_guesser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "analysis/loop_kit.h"
#include "library/sha2.h"
#include "model/dm.h"
#include "rules/rules.h"

namespace tbx::ml {

namespace {

// A count per thread, not a flag: closing an inner scope leaves the outer one open, and a scope on
// one thread permits nothing on another.
thread_local int tWorkerDepth = 0;

constexpr int64_t kMaxSum = std::numeric_limits<int32_t>::max();
constexpr int64_t kLargestProduct = 127 * 127;

const char* const kRangeError = "a layer fails the range check";

// Fixes the byte order by shifting, so the digest is the same on any host: 258 is fed as 2, 1, 0,
// 0.
void feedLittleEndian(Sha256& sha, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    sha.update(bytes, 4);
}

// The order weights, biases, multipliers, shifts is part of the digest; changing it invalidates
// every stored hash. This runs before the range check, so it has to skip null arrays and empty
// sizes itself.
void hashLayer(Sha256& sha, const tinynn::Dense& layer) {
    if (layer.outputs >= 1 && layer.inputs >= 1 && layer.weights != nullptr)
        sha.update(layer.weights, size_t(layer.outputs) * size_t(layer.inputs));
    if (layer.outputs >= 1 && layer.biases != nullptr)
        for (int o = 0; o < layer.outputs; ++o) feedLittleEndian(sha, uint32_t(layer.biases[o]));
    if (layer.outputs >= 1 && layer.hidden()) {
        for (int o = 0; o < layer.outputs; ++o) feedLittleEndian(sha, uint32_t(layer.multipliers[o]));
        if (layer.shifts != nullptr) sha.update(layer.shifts, size_t(layer.outputs));
    }
}

// Inputs are within -127..127 (quantised features) or 0..127 (activations),
// so weights within -127..127 bound every product by 127 x 127; with the bias
// added the sum must stay a 32-bit value. -128 would break that bound.
bool layerInRange(const tinynn::Dense& layer) {
    // Must come before the casts below, where a negative size would become a huge unsigned count.
    if (layer.outputs < 0 || layer.inputs < 0) return false;
    const size_t count = size_t(layer.outputs) * size_t(layer.inputs);
    if ((count > 0 && layer.weights == nullptr) || (layer.outputs > 0 && layer.biases == nullptr)) return false;
    if (layer.hidden()) {
        if (layer.shifts == nullptr) return false;
        for (int o = 0; o < layer.outputs; ++o)
            if (layer.shifts[o] < 1 || layer.shifts[o] > 62 || layer.multipliers[o] < 0) return false;
    } else if (layer.shifts != nullptr) {
        // The digest takes in shifts for hidden layers only, so shifts on any other layer would go
        // unhashed.
        return false;
    }
    for (size_t i = 0; i < count; ++i)
        if (layer.weights[i] < -127) return false;
    // With 205 inputs the products reach at most 205 x 16129 = 3306445, which leaves 2144177202
    // for the magnitude of a bias.
    const int64_t bound = int64_t(layer.inputs) * kLargestProduct;
    for (int o = 0; o < layer.outputs; ++o) {
        // In 64 bits: the magnitude of the smallest 32-bit bias is no 32-bit value.
        const int64_t bias = layer.biases[o];
        if (bound + (bias < 0 ? -bias : bias) > kMaxSum) return false;
    }
    return true;
}

bool shaped(const tinynn::Dense& layer, int outputs, int inputs, bool hidden) {
    return layer.outputs == outputs && layer.inputs == inputs && layer.hidden() == hidden;
}

// Half away from zero, at least 1.
int wholePercent(double share) { return std::max(1, int(std::llround(share * 100.0))); }

}  // namespace

// The scope has to end on the thread that opened it, since the destructor lowers the count of
// whichever thread runs it.
WorkerScope::WorkerScope() { ++tWorkerDepth; }
WorkerScope::~WorkerScope() { --tWorkerDepth; }

bool onWorker() { return tWorkerDepth > 0; }

// A bad layer does not stop the loop, so the digest still covers all layers. Only one error
// survives: wrong shapes replace a range error, and a digest mismatch is reported only when
// nothing else failed.
SetCheck checkLayers(std::span<const tinynn::Dense> layers, std::string_view expectedSha256) {
    SetCheck check;
    Sha256 sha;
    for (const tinynn::Dense& layer : layers) {
        hashLayer(sha, layer);
        if (!layerInRange(layer)) check.error = kRangeError;
    }
    // The guesser's working arrays are sized for exactly this network.
    if (layers.size() != 3 || !shaped(layers[0], set1::kGenreHidden, set1::kGenreInputs, true) ||
        !shaped(layers[1], set1::kGenreHidden, set1::kGenreHidden, true) ||
        !shaped(layers[2], int(set1::kGenreCount), set1::kGenreHidden, false))
        check.error = "unexpected layer shapes";
    uint8_t digest[32];
    sha.final(digest);
    check.sha256 = toHex(digest, sizeof digest);
    if (check.error.empty() && check.sha256 != expectedSha256) check.error = "weights do not match their sha256";
    check.ok = check.error.empty();
    return check;
}

// The span is a view, so the layer data must outlive the model; the expected digest is needed only
// during construction.
GenreModel::GenreModel(std::span<const tinynn::Dense, 3> layers, float outScale, std::string_view expectedSha256)
    : layers_(layers), outScale_(outScale), check_(checkLayers(layers, expectedSha256)) {}

const GenreModel& set1Model() {
    // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
    // check instead of repeating it.
    static const GenreModel model(std::span<const tinynn::Dense, 3>(set1::kGenreLayers), set1::kGenreOutScale,
                                  set1::kGenreSha256);
    return model;
}

const SetCheck& set1Check() { return set1Model().check(); }

// `out` needs room for kGenreFeatures floats. For example, class 1 on step 20 is position 4, so
// its share goes to slot 28 and its velocity to slot 124.
void genreFeatures(const LoopKit& kit, float* out) {
    std::fill(out, out + kGenreFeatures, 0.0f);
    int count[4][24] = {};
    int velocitySum[4][24] = {};
    const int bars = std::max(1, kit.bars);
    std::set<int> seen;
    for (const KitPart& part : kit.parts) {
        const int c = static_cast<int>(part.hitClass);
        if (!part.leftOut.empty() || c < 0 || c > 3) continue;
        const size_t n = std::min(part.steps.size(), part.velocities.size());
        // Cleared per part, so two parts of one class both count on the same step; the share is
        // capped at 1 further down for that reason.
        seen.clear();
        for (size_t k = 0; k < n; ++k) {
            const int s = part.steps[k];
            // A step names its bar and sixteenth; a part counts once per pair.
            if (s < 0 || !seen.insert(s).second) continue;
            const int p = s % 16;
            count[c][p] += 1;
            velocitySum[c][p] += part.velocities[k];
        }
    }
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 24; ++p) {
            out[c * 24 + p] = std::min(1.0f, float(count[c][p]) / float(bars));
            // A position without hits keeps the 0 from the fill, which also avoids dividing by
            // zero.
            if (count[c][p] > 0) out[96 + c * 24 + p] = float(velocitySum[c][p]) / float(count[c][p]) / 127.0f;
        }
    out[193] = 1.0f;
    const float tempo = std::isfinite(kit.bpm) ? kit.bpm : 120.0f;
    // Tempos below 40, zero and negative ones included, count as 40 (one third of 120), so the
    // logarithm never sees zero.
    const float x = tempo < 40.0f ? 0.33333334f : std::min(tempo, 240.0f) / 120.0f;
    // log2 through the deterministic log; the factor is 1/ln 2 split in two.
    const float t = float(dm::log(x) * (1.4426950216293335 + 1.9259629911266175e-08));
    out[197] = t;
    out[198] = t * t;
    out[199] = 1.0f;
    // Straight time, 0.5, gives 0 and a swing of 0.75 gives 1.
    out[200] = std::isfinite(kit.swing) ? (kit.swing - 0.5f) * 4.0f : 0.0f;
    for (int i = 201; i <= 204; ++i) out[i] = 1.0f;
}

// Not-a-number is replaced first because clamp would pass it on and its conversion to int is
// undefined. The cast cuts toward zero, so the added half does the rounding: -2.5 becomes -3.
int8_t quantiseInput(float feature, float inScale) {
    float v = feature / inScale;
    if (std::isnan(v)) v = 0.0f;
    v = std::clamp(v, -127.0f, 127.0f);
    return int8_t(int(v < 0.0f ? v + -0.5f : v + 0.5f));
}

GenreGuesser::GenreGuesser() : model_(&set1Model()) {}
GenreGuesser::GenreGuesser(const GenreModel& model) : model_(&model) {}

GenreHint GenreGuesser::guess(const LoopKit& kit, const Rules& rules) {
    GenreHint hint;
    if (!onWorker()) {
        hint.message = "not on an ML worker thread";
        return hint;
    }
    if (!model_->check().ok) {
        hint.message = "model check failed: " + model_->check().error;
        return hint;
    }
    if (!kit.ok || kit.parts.empty()) {
        hint.message = "no usable Loop to kit result";
        return hint;
    }
    genreFeatures(kit, features.data());
    for (int i = 0; i < kGenreFeatures; ++i) input[size_t(i)] = quantiseInput(features[size_t(i)], set1::kGenreInScale);
    tinynn::mlp(model_->layers(), input.data(), logits.data(), hidden1.data(), hidden2.data());

    constexpr size_t n = set1::kGenreCount;
    std::array<const Style*, n> styles{};
    double zmax = -1e300;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const Style* style = rules.style(std::string(set1::kGenreIds[i]));
        // A null entry in `styles` marks the genre as excluded for all the loops below.
        if (style == nullptr || style->steps_per_bar != 16) continue;
        styles[i] = style;
        any = true;
        zmax = std::max(zmax, double(logits[i]) * double(model_->outScale()));
    }
    // Without this exit both sums would stay 0 and the normalising would divide by them.
    if (!any) {
        hint.message = "no genre of the model is in the rulebook";
        return hint;
    }
    double genreSum = 0.0;
    double familySum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        genreProb[i] = 0.0f;
        familyProb[i] = 0.0f;
        if (styles[i] == nullptr) continue;
        const double z = double(logits[i]) * double(model_->outScale());
        // Subtracting the best score keeps exponents at or below 0, so nothing overflows and the
        // best genre weighs 1. A genre one unit behind weighs about 0.368 here and 0.349 at the
        // family temperature.
        genreProb[i] = float(dm::exp((z - zmax) / double(set1::kGenreTemperature)));
        familyProb[i] = float(dm::exp((z - zmax) / double(set1::kFamilyTemperature)));
        genreSum += genreProb[i];
        familySum += familyProb[i];
    }
    for (size_t i = 0; i < n; ++i) {
        genreProb[i] = float(double(genreProb[i]) / genreSum);
        familyProb[i] = float(double(familyProb[i]) / familySum);
    }

    // Best first; on equal probabilities the earlier genre of the list wins.
    std::array<bool, n> taken{};
    std::vector<size_t> best;
    for (int k = 0; k < 3; ++k) {
        size_t pick = n;
        for (size_t i = 0; i < n; ++i)
            if (styles[i] != nullptr && !taken[i] && (pick == n || genreProb[i] > genreProb[pick])) pick = i;
        // Fewer than three eligible genres simply give a shorter list.
        if (pick == n) break;
        taken[pick] = true;
        best.push_back(pick);
    }

    std::map<std::string_view, double> totals;
    for (size_t i = 0; i < n; ++i) totals[set1::kGenreFamilies[i]] += familyProb[i];
    // The map is sorted by name, so the stable sort leaves families with equal totals in
    // alphabetical order.
    std::vector<std::pair<std::string_view, double>> ranked(totals.begin(), totals.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const double showMin = set1::kFamilyShowMin;
    // The top family is shown whatever its share: 0.90, 0.06 and 0.04 show two families.
    size_t shown = 1;
    if (ranked.size() >= 2 && ranked[1].second >= showMin) {
        shown = 2;
        if (ranked.size() >= 3 && ranked[2].second >= showMin) shown = 3;
    }
    for (size_t k = 0; k < shown; ++k)
        hint.families.push_back(FamilyChoice{std::string(ranked[k].first), wholePercent(ranked[k].second)});

    float bestSum = 0.0f;
    for (size_t i : best) bestSum += genreProb[i];
    // Shares of 0.30, 0.15 and 0.10 sum to 0.55 and pass 0.53. With three or fewer eligible genres
    // the sum is about 1, so the guess counts as confident.
    hint.confident = bestSum >= set1::kGenreShowTop3;
    // Each percentage is rounded on its own and raised to at least 1, so 0.002 shows as 1.
    for (size_t i : best)
        hint.genres.push_back(GenreChoice{std::string(set1::kGenreIds[i]), styles[i]->name,
                                          std::max(1, int(std::lround(genreProb[i] * 100.0f)))});
    hint.ok = true;
    return hint;
}

}  // namespace tbx::ml
