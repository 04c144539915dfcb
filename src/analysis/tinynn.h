#pragma once
// A tiny integer-only fully connected network: 8-bit weights and
// activations, 32-bit accumulators and biases, and a fixed-point rescale
// (multiplier M and shift S, the real factor M / 2^S) between layers. Every
// step is exact integer arithmetic, so a model scores the same on every
// machine and inference needs no floating point at all.

#include <cstdint>
#include <span>

namespace tinynn {

// One layer, read-only. A layer with multipliers is a hidden layer: ReLU,
// rescale and saturation to 0..127. The last layer has none and leaves its
// raw 32-bit sums.
struct Dense {
    int outputs = 0;
    int inputs = 0;
    const int8_t* weights = nullptr;       // outputs x inputs, one row per output
    const int32_t* biases = nullptr;       // outputs
    const int32_t* multipliers = nullptr;  // outputs, or null
    const int8_t* shifts = nullptr;        // outputs; present exactly when multipliers are

    bool hidden() const { return multipliers != nullptr; }
};

// One hidden layer: `out[o]` = the rescaled, rounded and capped activation.
// The caller guarantees (by the model's range check) that the 32-bit sums
// cannot overflow and that every shift is 1..62 with a non-negative multiplier.
void hiddenLayer(const Dense& layer, const int8_t* in, int8_t* out);

// The last layer: `out[o]` = bias + the 32-bit dot product.
void outputLayer(const Dense& layer, const int8_t* in, int32_t* out);

// Runs every layer in order: all but the last must be hidden layers, the
// last an output layer. `input` has the first layer's width, `output` the
// last layer's; `scratchA` and `scratchB` (used in turn) hold the widest
// hidden layer. Allocates nothing.
void mlp(std::span<const Dense> layers, const int8_t* input, int32_t* output, int8_t* scratchA, int8_t* scratchB);

}  // namespace tinynn
