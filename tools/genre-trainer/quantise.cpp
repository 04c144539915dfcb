/*
 * Turns a three-layer float network into int8 weights, int32 biases and integer rescales, and
 * prints the result as C++ source. quantise measures how large the hidden activations grow on
 * calibration vectors, picks a real-valued unit for each row and layer, and hands each hidden
 * layer's output unit on as the next layer's input unit. It then views the result through
 * denseLayers and takes the digest from checkLayers, so modelSource should be given a model only
 * after quantise has succeeded. The random networks and grooves at the end draw from one seeded
 * stream each, in a fixed order.
 */
#include "genre-trainer/quantise.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "analysis/loop_kit.h"
#include "genre-trainer/splitmix.h"

namespace genre_trainer {

namespace {

// Accumulator sums may not come closer to 2^31 than inputs x 127 x 127.
bool biasFits(int64_t bias, int inputs) {
    // The bound takes each product at its largest size. With 160 inputs it is 160 x 16129 =
    // 2580640, which leaves the bias 2144903007 on either side of zero.
    const int64_t bound = int64_t(inputs) * 127 * 127;
    return bound + (bias < 0 ? -bias : bias) <= int64_t(INT32_MAX);
}

// Gives 0 for an empty or all-zero row. Callers must test for that before they divide by a unit
// made from it.
float maxAbs(const float* v, size_t n) {
    float m = 0.0f;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

// Weights as int8 in units of `scale`: -127..127, never -128.
void quantiseRow(const float* w, int n, double scale, int8_t* out) {
    for (int i = 0; i < n; ++i) {
        // With a scale of the row's largest weight / 127, that weight lands on 127 and one a
        // quarter its size on 31.75, rounded to 32. The clamp matters once a fixed logit unit has
        // made the scale finer than that.
        const long long q = std::llround(double(w[i]) / scale);
        out[i] = int8_t(std::clamp(q, -127LL, 127LL));
    }
}


// The cast to int64_t makes int8_t values print as numbers; a stream would otherwise write them as
// characters.
void printArray(std::ostringstream& os, const char* decl, const char* size, const auto& values) {
    os << "\nconst " << decl << "[" << size << "] = {";
    for (size_t i = 0; i < values.size(); ++i) {
        os << (i % 16 == 0 ? "\n    " : " ") << int64_t(values[i]) << ",";
    }
    os << "\n};\n";
}

}  // namespace

// The pointers go straight into the model's vectors, so resizing one of those invalidates the view
// just as destroying the model does. Null multipliers and shifts stand for a layer without a
// rescale, as in the table modelSource prints.
std::vector<tinynn::Dense> denseLayers(const QuantModel& model) {
    std::vector<tinynn::Dense> dense;
    for (const QuantLayer& l : model.layers) {
        tinynn::Dense d;
        d.outputs = l.outputs;
        d.inputs = l.inputs;
        d.weights = l.weights.data();
        d.biases = l.biases.data();
        d.multipliers = l.multipliers.empty() ? nullptr : l.multipliers.data();
        d.shifts = l.shifts.empty() ? nullptr : l.shifts.data();
        dense.push_back(d);
    }
    return dense;
}

// Sums in double from the unquantised features, so it serves as the reference for the integer
// model. The input must hold at least as many values as the first layer has inputs; nothing here
// tests it.
std::vector<double> floatForward(const std::vector<FloatLayer>& layers, const std::vector<float>& input) {
    std::vector<double> in(input.begin(), input.end());
    for (size_t l = 0; l < layers.size(); ++l) {
        const FloatLayer& layer = layers[l];
        std::vector<double> out(size_t(layer.outputs));
        for (int o = 0; o < layer.outputs; ++o) {
            double acc = layer.biases[size_t(o)];
            for (int i = 0; i < layer.inputs; ++i)
                acc += double(layer.weights[size_t(o) * size_t(layer.inputs) + size_t(i)]) * in[size_t(i)];
            out[size_t(o)] = l + 1 < layers.size() ? std::max(0.0, acc) : acc;
        }
        in = std::move(out);
    }
    return in;
}

bool fixedPoint(double factor, int32_t& multiplier, int& shift) {
    if (factor == 0.0) {
        multiplier = 0;
        shift = 31;
        return true;
    }
    // Written as a negation so that NaN, for which each comparison is false, is refused along with
    // negative factors.
    if (!(factor > 0.0) || !std::isfinite(factor)) return false;
    int exponent = 0;
    const double mantissa = std::frexp(factor, &exponent);  // 0.5 <= mantissa < 1
    long long m = std::llround(mantissa * 0x1.0p31);
    // A mantissa just below 1 can round up to 2^31, one more than int32_t holds. Halving it and
    // raising the exponent keeps the value: a factor just under 2^-6 becomes 2^30 / 2^36.
    if (m == (1LL << 31)) {
        m >>= 1;
        exponent += 1;
    }
    shift = 31 - exponent;
    multiplier = int32_t(m);
    // Both outputs are already written when this is false, so a caller must not use them without
    // looking at the result. 2^-32 still passes with S = 62, while 2^30 gives S = 0 and is
    // refused.
    return shift >= 1 && shift <= 62;
}

bool quantise(const std::vector<FloatLayer>& layers, const std::vector<std::vector<float>>& calibration,
              QuantModel& out, std::string& error, double outScale) {
    using namespace tbx::ml;
    if (layers.size() != 3 || calibration.empty()) {
        error = "need three layers and at least one calibration vector";
        return false;
    }
    for (const FloatLayer& l : layers)
        if (l.weights.size() != size_t(l.outputs) * size_t(l.inputs) || l.biases.size() != size_t(l.outputs)) {
            error = "a layer's weight or bias count does not fit its shape";
            return false;
        }

    // Activation scales: the largest activation each hidden layer reaches on
    // the calibration grooves becomes 127.
    std::vector<double> largest(2, 0.0);
    // Only the two hidden layers run here, in floating point, since the last layer's outputs need
    // no activation unit. Each vector must be at least as long as the first layer's inputs.
    for (const std::vector<float>& features : calibration) {
        // What the network really sees: the quantised features.
        std::vector<double> in(features.size());
        for (size_t i = 0; i < features.size(); ++i)
            in[i] = double(quantiseInput(features[i], set1::kGenreInScale)) * double(set1::kGenreInScale);
        for (size_t l = 0; l < 2; ++l) {
            const FloatLayer& layer = layers[l];
            std::vector<double> next(size_t(layer.outputs));
            for (int o = 0; o < layer.outputs; ++o) {
                double acc = layer.biases[size_t(o)];
                for (int i = 0; i < layer.inputs; ++i)
                    acc += double(layer.weights[size_t(o) * size_t(layer.inputs) + size_t(i)]) * in[size_t(i)];
                next[size_t(o)] = std::max(0.0, acc);
                largest[l] = std::max(largest[l], next[size_t(o)]);
            }
            in = std::move(next);
        }
    }

    // Refusals above leave the caller's model untouched. From here on a failure can leave it
    // holding just the layers finished so far, without a digest.
    out = QuantModel{};
    double actUnits[2];
    // A layer that stayed at zero on the calibration vectors gets unit 1, which keeps the later
    // divisions defined. A largest activation of 6.35 gives a unit of 0.05, so 1.0 becomes 20.
    for (size_t l = 0; l < 2; ++l) actUnits[l] = largest[l] > 0.0 ? largest[l] / 127.0 : 1.0;
    const float lastMax = maxAbs(layers[2].weights.data(), layers[2].weights.size());
    double lastUnit = lastMax > 0.0f ? double(lastMax) / 127.0 : 1.0;
    if (outScale > 0.0) {
        // Too fine a product saturates the largest activations and weights,
        // too coarse a one rounds them; half the step on each side costs least.
        const double step = std::sqrt(actUnits[1] * lastUnit / outScale);
        // Units of 0.04 and 0.01 with a wanted logit unit of 0.0001 give a step of 2, hence 0.02
        // and 0.005. The second is derived from the first by division, so the product stays tied
        // to outScale. This must happen before the layer loop, which uses the changed activation
        // unit for layer 1's rescale as well as layer 2's input.
        actUnits[1] /= step;
        lastUnit = outScale / actUnits[1];
    }
    // The real value of one integer step at the current layer's input. It starts as the feature
    // scale.
    double inUnit = set1::kGenreInScale;
    for (size_t l = 0; l < 3; ++l) {
        const FloatLayer& f = layers[l];
        QuantLayer q;
        q.outputs = f.outputs;
        q.inputs = f.inputs;
        q.weights.resize(f.weights.size());
        q.biases.resize(size_t(f.outputs));
        const bool hidden = l < 2;
        const double actUnit = hidden ? actUnits[l] : 0.0;
        for (int o = 0; o < f.outputs; ++o) {
            const float* row = f.weights.data() + size_t(o) * size_t(f.inputs);
            // One unit per row in the hidden layers; one for the whole last
            // layer, so that a logit unit means the same for every genre.
            const float rowMax = hidden ? maxAbs(row, size_t(f.inputs)) : 0.0f;
            const double weightUnit = !hidden ? lastUnit : rowMax > 0.0f ? double(rowMax) / 127.0 : 1.0;
            quantiseRow(row, f.inputs, weightUnit, q.weights.data() + size_t(o) * size_t(f.inputs));
            // A sum counts in input unit times weight unit, and the bias is added to that sum, so
            // it needs the same unit. With 0.05 and 0.01 the unit is 0.0005 and a bias of 0.1
            // becomes 200.
            const double accUnit = inUnit * weightUnit;
            const long long bias = std::llround(double(f.biases[size_t(o)]) / accUnit);
            if (!biasFits(bias, f.inputs)) {
                error = "layer " + std::to_string(l) + ": a bias is too large for the 32-bit sums";
                return false;
            }
            q.biases[size_t(o)] = int32_t(bias);
            if (hidden) {
                int32_t m = 0;
                int s = 0;
                // Converts the row's sum into activation steps. At 0.0005 per sum unit and 0.02
                // per step the factor is 0.025, so a sum of 2000 becomes 50. Rows have their own
                // weight units, hence their own multipliers and shifts.
                if (!fixedPoint(accUnit / actUnit, m, s)) {
                    error = "layer " + std::to_string(l) + ": a rescale needs a shift outside 1..62";
                    return false;
                }
                q.multipliers.push_back(m);
                q.shifts.push_back(int8_t(s));
            } else if (o == 0) {
                // The first row can speak for the layer because its rows share lastUnit. A
                // requested unit is stored as given, not as the product, so rounding cannot shift
                // it.
                out.outScale = outScale > 0.0 ? float(outScale) : float(accUnit);
            }
        }
        out.layers.push_back(std::move(q));
        inUnit = actUnit;
    }

    const std::vector<tinynn::Dense> dense = denseLayers(out);
    const SetCheck check = checkLayers(dense, "");
    // The digest message is the one outcome accepted here, because the digest is only being
    // computed now. The comparison is by text, so this string must stay equal to the one
    // checkLayers returns.
    if (check.error != "weights do not match their sha256") {
        error = "the quantised model fails its own check: " + check.error;
        return false;
    }
    out.sha256 = check.sha256;
    return true;
}

std::string modelSource(const QuantModel& model, const std::string& note) {
    std::ostringstream os;
    std::istringstream lines(note);
    // Prefixing each line separately keeps a note of several lines inside the comment.
    for (std::string line; std::getline(lines, line);) os << "// " << line << "\n";
    os << "\n#include \"analysis/genre_model_set1.h\"\n\nnamespace tbx::ml::set1 {\n";
    static const char* const kNames[3][4] = {{"kGenreW0", "kGenreB0", "kGenreM0", "kGenreS0"},
                                             {"kGenreW1", "kGenreB1", "kGenreM1", "kGenreS1"},
                                             {"kGenreW2", "kGenreB2", "", ""}};
    // Sizes are printed as expressions, so the generated arrays are declared by the header's
    // constants and not by the counts in the model.
    static const char* const kWeightSizes[3] = {"kGenreHidden * kGenreInputs", "kGenreHidden * kGenreHidden",
                                                "kGenreCount * kGenreHidden"};
    static const char* const kOutputs[3] = {"kGenreHidden", "kGenreHidden", "kGenreCount"};
    for (size_t l = 0; l < model.layers.size() && l < 3; ++l) {
        const QuantLayer& q = model.layers[l];
        printArray(os, (std::string("int8_t ") + kNames[l][0]).c_str(), kWeightSizes[l], q.weights);
        printArray(os, (std::string("int32_t ") + kNames[l][1]).c_str(), kOutputs[l], q.biases);
        if (!q.multipliers.empty()) {
            printArray(os, (std::string("int32_t ") + kNames[l][2]).c_str(), kOutputs[l], q.multipliers);
            printArray(os, (std::string("int8_t ") + kNames[l][3]).c_str(), kOutputs[l], q.shifts);
        }
    }
    char scale[40];
    // Ten significant digits are printed, and nine are enough to bring a float back exactly.
    std::snprintf(scale, sizeof scale, "%.9ef", double(model.outScale));
    os << "\nconst tinynn::Dense kGenreLayers[3] = {\n"
          "    {kGenreHidden, kGenreInputs, kGenreW0, kGenreB0, kGenreM0, kGenreS0},\n"
          "    {kGenreHidden, kGenreHidden, kGenreW1, kGenreB1, kGenreM1, kGenreS1},\n"
          "    {int(kGenreCount), kGenreHidden, kGenreW2, kGenreB2, nullptr, nullptr},\n"
          "};\n\n"
       << "const float kGenreOutScale = " << scale << ";\n\n"
       << "const char kGenreSha256[65] = \"" << model.sha256 << "\";\n\n"
       << "}  // namespace tbx::ml::set1\n";
    return os.str();
}

std::vector<FloatLayer> randomModel(uint64_t seed) {
    using namespace tbx::ml::set1;
    SplitMix rng{seed};
    const int shapes[3][2] = {{kGenreHidden, kGenreInputs}, {kGenreHidden, kGenreHidden}, {int(kGenreCount), kGenreHidden}};
    std::vector<FloatLayer> layers;
    for (int l = 0; l < 3; ++l) {
        FloatLayer f;
        f.outputs = shapes[l][0];
        f.inputs = shapes[l][1];
        // For 160 inputs and 160 outputs the limit is sqrt(6 / 320), about 0.137.
        const double limit = std::sqrt(6.0 / double(f.outputs + f.inputs));
        for (int i = 0; i < f.outputs * f.inputs; ++i) f.weights.push_back(float((2.0 * rng.unit() - 1.0) * limit));
        // The last layer's biases are zero and take no draw. Changing which values are drawn, or
        // their order, changes the network that a seed names.
        for (int o = 0; o < f.outputs; ++o) f.biases.push_back(l < 2 ? float((2.0 * rng.unit() - 1.0) * 0.1) : 0.0f);
        layers.push_back(std::move(f));
    }
    return layers;
}

std::vector<std::vector<float>> randomGrooveFeatures(uint64_t seed, int count) {
    SplitMix rng{seed};
    std::vector<std::vector<float>> all;
    for (int k = 0; k < count; ++k) {
        tbx::LoopKit kit;
        kit.ok = true;
        kit.bars = 1 + rng.below(8);
        kit.bpm = float(60.0 + 140.0 * rng.unit());
        kit.swing = float(0.5 + 0.2 * rng.unit());
        const int parts = 1 + rng.below(6);
        for (int p = 0; p < parts; ++p) {
            tbx::KitPart part;
            part.hitClass = static_cast<tbx::HitClass>(rng.below(4));
            const double density = 0.05 + 0.55 * rng.unit();
            // A velocity is drawn only after a hit, so the number of draws depends on the hits.
            // Steps come out ascending, 16 to a bar, and a part may end up with none.
            for (int s = 0; s < kit.bars * 16; ++s)
                if (rng.unit() < density) {
                    part.steps.push_back(s);
                    part.velocities.push_back(40 + rng.below(88));
                }
            kit.parts.push_back(std::move(part));
        }
        std::vector<float> features(static_cast<size_t>(tbx::ml::kGenreFeatures));
        tbx::ml::genreFeatures(kit, features.data());
        all.push_back(std::move(features));
    }
    return all;
}

}  // namespace genre_trainer
