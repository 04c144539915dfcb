/*
 * Checks the conversion to integers from its smallest step to the whole network. The fixed-point
 * factors are tried alone first; then random float networks are quantised on grooves of one seed
 * and compared, logit by logit, with the float pass on grooves of another. Errors are measured
 * against the spread of the float logits, so the limits do not depend on a network's scale. The
 * last test expects a refusal with its exact reason.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "analysis/tinynn.h"
#include "genre-trainer/quantise.h"

namespace {

using namespace genre_trainer;

// The integer model's logits for one feature vector, as the program's guess
// computes them.
std::vector<int32_t> integerLogits(const std::vector<tinynn::Dense>& dense, const std::vector<float>& features) {
    // Features are rounded with the same scale that quantise assumes for the first layer's input.
    // Another scale here would make the sums count in the wrong unit.
    std::vector<int8_t> in;
    for (float f : features) in.push_back(tbx::ml::quantiseInput(f, tbx::ml::set1::kGenreInScale));
    std::vector<int32_t> logits(tbx::ml::set1::kGenreCount);
    std::vector<int8_t> a(tbx::ml::set1::kGenreHidden), b(tbx::ml::set1::kGenreHidden);
    tinynn::mlp(dense, in.data(), logits.data(), a.data(), b.data());
    return logits;
}

// The cases sit at the edges: 2^-32 needs shift 62 and passes, 2^30 needs shift 0 and fails, and
// 0x1.fffffffffp-7 has a mantissa that rounds up to 2^31 and must be halved.
TEST(GenreTrainer, FixedPointFactorsKeepThirtyOneBitsAndRefuseUnusableShifts) {
    const struct {
        double factor;
        bool ok;
    } cases[] = {{1.0, true},          {0.75, true},   {0x1.0p-11, true}, {0.0123, true},  {5e-4, true},
                 {0x1.fffffffffp-7, true}, {1.0 / 3.0, true}, {0x1.0p-32, true}, {1e-20, false}, {0x1.0p30, false},
                 {-0.5, false},        {NAN, false}};
    for (const auto& c : cases) {
        int32_t m = 0;
        int s = 0;
        ASSERT_EQ(fixedPoint(c.factor, m, s), c.ok) << c.factor;
        if (!c.ok) continue;
        EXPECT_GE(m, int32_t(1) << 30) << c.factor;
        EXPECT_GE(s, 1);
        EXPECT_LE(s, 62);
        const double back = std::ldexp(double(m), -s);
        // Rounding moves M by at most one half, and M is at least 2^30, so the relative error
        // cannot exceed 2^-31.
        EXPECT_LE(std::fabs(back - c.factor), c.factor * 0x1.0p-31) << c.factor;
    }
    // Starting from -1 shows that the zero factor really writes the multiplier.
    int32_t m = -1;
    int s = 0;
    EXPECT_TRUE(fixedPoint(0.0, m, s));
    EXPECT_EQ(m, 0);
}

// The integer model must say what the float model says: logits within a
// small part of their spread, and mostly the same favourite genre.
TEST(GenreTrainer, QuantisedModelFollowsTheFloatModelOnUnseenGrooves) {
    const std::vector<FloatLayer> floats = randomModel(99);
    QuantModel model;
    std::string error;
    ASSERT_TRUE(quantise(floats, randomGrooveFeatures(5, 256), model, error)) << error;
    const std::vector<tinynn::Dense> dense = denseLayers(model);
    ASSERT_EQ(tbx::ml::checkLayers(dense, model.sha256).error, "");

    // A different seed from the calibration grooves, so activations may go past the largest ones
    // that set the units.
    const std::vector<std::vector<float>> unseen = randomGrooveFeatures(6, 100);
    int sameFavourite = 0;
    double worst = 0;
    for (const std::vector<float>& features : unseen) {
        const std::vector<int32_t> logits = integerLogits(dense, features);
        const std::vector<double> ref = floatForward(floats, features);
        double lo = ref[0], hi = ref[0];
        size_t bestInt = 0, bestRef = 0;
        for (size_t o = 0; o < ref.size(); ++o) {
            lo = std::min(lo, ref[o]);
            hi = std::max(hi, ref[o]);
            // The strict comparison keeps the first of equal logits, in both models alike, so ties
            // do not depend on which one is looked at.
            if (logits[o] > logits[bestInt]) bestInt = o;
            if (ref[o] > ref[bestRef]) bestRef = o;
        }
        for (size_t o = 0; o < ref.size(); ++o)
            worst = std::max(worst, std::fabs(double(logits[o]) * double(model.outScale) - ref[o]) / (hi - lo));
        sameFavourite += bestInt == bestRef;
    }
    EXPECT_LT(worst, 0.05);
    EXPECT_GE(sameFavourite, 85);
}

// A fixed logit unit near the calibrated one must cost little (a random
// network's uniform weights are clipped harder than a trained network's
// long-tailed ones); one far off must still be exactly that unit.
TEST(GenreTrainer, AFixedLogitUnitIsKeptExactlyAndCostsLittleNearTheCalibratedOne) {
    const std::vector<FloatLayer> floats = randomModel(41);
    const std::vector<std::vector<float>> calibration = randomGrooveFeatures(7, 256);
    QuantModel calibrated;
    std::string error;
    ASSERT_TRUE(quantise(floats, calibration, calibrated, error)) << error;
    const std::vector<std::vector<float>> unseen = randomGrooveFeatures(8, 100);
    // The limits are shares of the logit spread. A factor of 1/1.7 makes both units about 1.3
    // times finer, so the largest weights would need about 166 and are clipped to 127. A factor of
    // 40 makes both about 6.3 times coarser, leaving the largest weight near 20, hence the loose
    // limit.
    const struct {
        double factor;
        double worst;
    } cases[] = {{1.0 / 1.7, 0.1}, {1.7, 0.1}, {40.0, 1.0}};
    for (const auto& c : cases) {
        const double unit = double(calibrated.outScale) * c.factor;
        QuantModel model;
        ASSERT_TRUE(quantise(floats, calibration, model, error, unit)) << error;
        // Exact equality is right here, because quantise stores the requested unit itself.
        EXPECT_EQ(model.outScale, float(unit));
        const std::vector<tinynn::Dense> dense = denseLayers(model);
        ASSERT_TRUE(tbx::ml::checkLayers(dense, model.sha256).ok) << c.factor;
        double worst = 0;
        for (const std::vector<float>& features : unseen) {
            const std::vector<int32_t> logits = integerLogits(dense, features);
            const std::vector<double> ref = floatForward(floats, features);
            const auto [lo, hi] = std::minmax_element(ref.begin(), ref.end());
            for (size_t o = 0; o < ref.size(); ++o)
                worst = std::max(worst, std::fabs(double(logits[o]) * double(model.outScale) - ref[o]) / (*hi - *lo));
        }
        EXPECT_LT(worst, c.worst) << c.factor;
    }
}

TEST(GenreTrainer, RefusesABiasTheSumsCannotHold) {
    std::vector<FloatLayer> floats = randomModel(3);
    // Divided by the small accumulator unit, this bias leaves the 32-bit range. The earlier layers
    // are unchanged, so the reason must name layer 2.
    floats[2].biases[7] = 1e9f;
    QuantModel model;
    std::string error;
    EXPECT_FALSE(quantise(floats, randomGrooveFeatures(4, 16), model, error));
    EXPECT_EQ(error, "layer 2: a bias is too large for the 32-bit sums");
}

}  // namespace
