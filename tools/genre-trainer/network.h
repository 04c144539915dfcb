#pragma once
// Training the float genre network: ReLU hidden layers, softmax cross-entropy
// over the genres the model is trained for, AdamW on shuffled mini-batches,
// dropout on the hidden layers, early stopping on the validation loss. One
// thread and a fixed order of every sum, so a seed gives the same weights bit
// for bit on every run.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "genre-trainer/quantise.h"

namespace genre_trainer {

// Rows of feature vectors (as the network sees them) with their genre index.
// A row of a genre the model is not trained for (a style no guess names, such
// as a 12/8 shuffle) teaches only its family: the guesser names a family for
// every loop, and such loops should lead it to their own.
struct Batch {
    int width = 0;
    std::vector<float> x;  // rows x width
    std::vector<int> y;
    size_t rows() const { return y.size(); }
    const float* row(size_t r) const { return x.data() + r * size_t(width); }
};

struct TrainOptions {
    uint64_t seed = 1;
    int maxEpochs = 400;
    int patience = 40;  // epochs without a better validation loss before stopping
    int batchSize = 64;
    double learningRate = 1e-3;
    double weightDecay = 1e-4;  // decoupled, weights only
    double dropout = 0.2;       // on both hidden layers
    // Weight of a second loss on the family total of the true genre's family
    // (the guesser names the family by these totals).
    double familyWeight = 1.0;
    std::vector<int> hidden = {160, 160};
};

// How a network does on a set of rows; the genre shares count only the
// trained genres, and a family-only row's loss is that of its family.
struct Scores {
    double loss = 0;
    double top1 = 0;
    double top3 = 0;
    double familyFirst = 0;
};

struct TrainReport {
    int epochs = 0;     // run
    int bestEpoch = 0;  // whose weights were kept (1-based)
    Scores train;       // of the kept weights
    Scores validation;
};

// `trained[i]` is true for the genres the data has; the others get no
// probability while training and their output weights decay to nothing.
// `progress` (may be empty) is called after each epoch.
std::vector<FloatLayer> trainNetwork(const Batch& train, const Batch& validation, const std::vector<bool>& trained,
                                     const TrainOptions& options, TrainReport& report,
                                     const std::function<void(int epoch, const Scores& validation)>& progress);

// The scores of a float network on `rows`, softmax over the trained genres.
Scores evaluateFloat(const std::vector<FloatLayer>& layers, const Batch& rows, const std::vector<bool>& trained);

}  // namespace genre_trainer
