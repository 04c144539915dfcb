#pragma once
// Turning a float genre network into the integer model the program compiles
// in: int8 weights with one scale per row (per tensor for the last layer, so
// that one output unit serves every logit), activation scales calibrated on
// real feature vectors, int32 biases in accumulator units, and the rescale
// between layers as a multiplier and shift. The same code writes the model's
// source file with the digest the runtime checks.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/tinynn.h"

namespace genre_trainer {

// One float layer; hidden layers (all but the last) apply ReLU.
struct FloatLayer {
    int outputs = 0;
    int inputs = 0;
    std::vector<float> weights;  // outputs x inputs, row-major
    std::vector<float> biases;   // outputs
};

struct QuantLayer {
    int outputs = 0;
    int inputs = 0;
    std::vector<int8_t> weights;
    std::vector<int32_t> biases;
    std::vector<int32_t> multipliers;  // empty for the last layer
    std::vector<int8_t> shifts;        // empty for the last layer
};

struct QuantModel {
    std::vector<QuantLayer> layers;
    float outScale = 0.0f;  // one logit unit
    std::string sha256;     // of the model bytes, as the runtime check collects them
};

// The runtime's view of a quantised model; valid while `model` lives.
std::vector<tinynn::Dense> denseLayers(const QuantModel& model);

// The float forward pass: the last layer's outputs.
std::vector<double> floatForward(const std::vector<FloatLayer>& layers, const std::vector<float>& input);

// A positive real factor as M / 2^S with M in 2^30 .. 2^31 - 1; false when S
// would fall outside 1..62. A factor of 0 gives M = 0, S = 31.
bool fixedPoint(double factor, int32_t& multiplier, int& shift);

// Quantises a three-layer genre network; `calibration` holds feature vectors
// as the guesser makes them. A positive `outScale` fixes the size of one
// logit unit: the last hidden layer's activation unit and the last layer's
// weight unit then share the step from their calibrated sizes, so that
// their product is exactly that. On failure returns false with the reason.
bool quantise(const std::vector<FloatLayer>& layers, const std::vector<std::vector<float>>& calibration,
              QuantModel& out, std::string& error, double outScale = 0.0);

// The model's source file (genre_model_set1.cpp); `note` becomes its header
// comment, one line per line of text.
std::string modelSource(const QuantModel& model, const std::string& note);

// A float network of the genre model's shapes, randomly initialised from
// `seed` (uniform, scaled by fan-in and fan-out); the same seed gives the
// same bits everywhere.
std::vector<FloatLayer> randomModel(uint64_t seed);

// `count` feature vectors of random grooves (1..8 bars, 60..200 BPM, a few
// parts of each class), for calibrating activation scales.
std::vector<std::vector<float>> randomGrooveFeatures(uint64_t seed, int count);

}  // namespace genre_trainer
