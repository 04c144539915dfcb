/*
 * Evaluates a network in integers: each hidden layer's capped activations feed the next layer
 * through two alternating buffers, and the last layer's raw sums go to the caller.
 */
#include "analysis/tinynn.h"

namespace tinynn {

namespace {

int32_t dot(const int8_t* row, const int8_t* in, int n) {
    int32_t acc = 0;
    for (int i = 0; i < n; ++i) acc += int32_t(row[i]) * int32_t(in[i]);
    return acc;
}

}  // namespace

void hiddenLayer(const Dense& layer, const int8_t* in, int8_t* out) {
    for (int o = 0; o < layer.outputs; ++o) {
        const int32_t acc = layer.biases[o] + dot(layer.weights + size_t(o) * size_t(layer.inputs), in, layer.inputs);
        if (acc <= 0) {
            out[o] = 0;
            continue;
        }
        // acc < 2^31 and M < 2^31 keep the product and the rounding half
        // (at most 2^61) below 2^63.
        const int shift = layer.shifts[o];
        // Adding half of 2^shift rounds to nearest: acc 5, multiplier 3, shift 2 give (15 + 2) >>
        // 2 = 4 for 3.75.
        const int64_t scaled = (int64_t(acc) * int64_t(layer.multipliers[o]) + (int64_t(1) << (shift - 1))) >> shift;
        out[o] = int8_t(scaled > 127 ? 127 : scaled);
    }
}

void outputLayer(const Dense& layer, const int8_t* in, int32_t* out) {
    for (int o = 0; o < layer.outputs; ++o)
        out[o] = layer.biases[o] + dot(layer.weights + size_t(o) * size_t(layer.inputs), in, layer.inputs);
}

void mlp(std::span<const Dense> layers, const int8_t* input, int32_t* output, int8_t* scratchA, int8_t* scratchB) {
    if (layers.empty()) return;
    const int8_t* in = input;
    int8_t* next = scratchA;
    for (size_t l = 0; l + 1 < layers.size(); ++l) {
        hiddenLayer(layers[l], in, next);
        in = next;
        // Each output rereads the whole input row, so a layer must not write into the buffer it
        // reads.
        next = next == scratchA ? scratchB : scratchA;
    }
    // With a single layer the loop never runs and this reads the caller's input directly.
    outputLayer(layers.back(), in, output);
}

}  // namespace tinynn
