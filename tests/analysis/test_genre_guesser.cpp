/*
 * Tests a genre guesser that turns a sliced loop into three ranked genres, working from the
 * arithmetic upwards. Single units and small random networks are compared with a real-valued
 * reference, then the weight check is probed at its limits, then the features, and last the guess
 * itself. The later tests reuse the earlier helpers: OwnedLayer holds the arrays, Dense only
 * points into them, and ShapedModel, compiledInCopy and BiasModel build whole models from them. A
 * guess needs a live WorkerScope on the calling thread, a usable kit, a model that passes its
 * check and a rulebook sharing genres with the model; the tests break these one at a time. Random
 * data comes from a fixed seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "analysis/loop_kit.h"
#include "analysis/tinynn.h"
#include "library/sha2.h"
#include "library/single_hit.h"
#include "model/dm.h"
#include "rules/rules.h"

namespace {

using namespace tbx::ml;
using tinynn::Dense;

constexpr int kIn = set1::kGenreInputs;
constexpr int kHid = set1::kGenreHidden;
constexpr int kOut = int(set1::kGenreCount);

// A kit part as the slicer leaves it, only the fields the guesser reads set;
// a class past Hats that hitClassOf would never give still reaches the guesser.
tbx::KitPart kitPart(int hitClass, std::vector<int> steps, std::vector<int> velocities, std::string leftOut = "") {
    // The two lists may differ in length on purpose: the feature test passes four steps with three
    // velocities to see that the unmatched step is ignored.
    tbx::KitPart part;
    part.hitClass = static_cast<tbx::HitClass>(hitClass);
    part.steps = std::move(steps);
    part.velocities = std::move(velocities);
    part.leftOut = std::move(leftOut);
    return part;
}

tbx::LoopKit loopKit(bool ok, float bpm, float swing, int bars, std::vector<tbx::KitPart> parts) {
    tbx::LoopKit kit;
    kit.ok = ok;
    kit.bpm = bpm;
    kit.swing = swing;
    kit.bars = bars;
    kit.parts = std::move(parts);
    return kit;
}

// ---------------------------------------------------------------------------
// The integer network

// The real-valued meaning of a hidden unit: ReLU of the sum, times M / 2^S,
// to the nearest integer (halves up), at most 127. Long double holds the
// product of a 31-bit sum and a 31-bit multiplier exactly.
int realActivation(int64_t acc, int32_t m, int s) {
    // Returning early for sums up to 0 is the ReLU, and it means the rounding below only ever sees
    // positive values.
    if (acc <= 0) return 0;
    const long double v = (long double)acc * (long double)m / std::ldexp((long double)1, s);
    // Adding a half and flooring sends halves up: 2.5 becomes floor(3.0) = 3, and 0.25 becomes
    // floor(0.75) = 0.
    const long double r = std::floor(v + 0.5L);
    // The cap is tested before the cast because a large sum with a small shift exceeds the range
    // of int, and converting such a value is undefined.
    return r > 127 ? 127 : int(r);
}

// One hidden unit with its data. `in` and `w` must have equal length, since the layer's input
// count is taken from `in` alone; both may be empty, which leaves the bias as the whole sum.
struct OneUnit {
    const char* what;
    std::vector<int8_t> in, w;
    int32_t bias, m;
    int8_t s;
    int expected;  // worked out by hand from acc x M / 2^S
};

TEST(TinyNn, HiddenUnitRoundsHalvesUpSaturatesAndKeepsTheProductIn64Bits) {
    const int32_t half = int32_t(1) << 30;  // with S = 31: a factor of 0.5
    const int32_t maxM = std::numeric_limits<int32_t>::max();
    // In the case of the largest sum, the bias of 2^31 - 1 - 16129 plus 127 x 127 = 16129 gives
    // exactly 2^31 - 1. Its product with the multiplier is just below 2^62, so after the shift by
    // 62 it is just below 1 and rounds to 1. The last case has no inputs: 3 x 2^29 times 2^30 is 3
    // x 2^59, and the shift by 59 leaves 3.
    const std::vector<OneUnit> cases = {
        {"1.5 rounds up", {3}, {1}, 0, half, 31, 2},
        {"2.5 rounds up", {5}, {1}, 0, half, 31, 3},
        {"0.5 rounds up", {1}, {1}, 0, half, 31, 1},
        {"0.25 rounds down", {1}, {1}, 0, half, 32, 0},
        {"0.75 rounds up", {3}, {1}, 0, half, 32, 1},
        {"the bias counts", {1}, {1}, 4, half, 31, 3},  // (1 + 4) x 0.5 = 2.5
        {"a negative sum is 0", {-3}, {5}, 0, half, 31, 0},
        {"a zero sum is 0", {2, 2}, {1, -1}, 0, maxM, 1, 0},
        {"a negative bias wins", {1}, {1}, -1, half, 31, 0},
        {"exactly 127", {127, 127}, {1, 1}, 0, half, 31, 127},
        {"128 is capped", {127, 127}, {1, 1}, 2, half, 31, 127},
        {"far above is capped", {127, 127, 127}, {127, 127, 127}, 0, maxM, 31, 127},
        {"shift 1: 0.5 rounds up", {1}, {1}, 0, 1, 1, 1},
        // 2^31 - 1 times 2^31 - 1 is about 2^62: only 64-bit arithmetic
        // gives 1 instead of garbage.
        {"largest sum and multiplier", {127}, {127}, std::numeric_limits<int32_t>::max() - 16129, maxM, 62, 1},
        {"a product of 3 x 2^59", {}, {}, int32_t(3) << 29, int32_t(1) << 30, 59, 3},
    };
    for (const OneUnit& c : cases) {
        Dense layer;
        layer.outputs = 1;
        layer.inputs = int(c.in.size());
        layer.weights = c.w.data();
        layer.biases = &c.bias;
        layer.multipliers = &c.m;
        layer.shifts = &c.s;
        // No case expects -1, so a unit that is never written shows up as a failure.
        int8_t out = -1;
        tinynn::hiddenLayer(layer, c.in.data(), &out);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// A random layer of the given shape with sums that stay far from overflow.
struct OwnedLayer {
    // Weights lie row by row, one row of `inputs` values per output. The member order matters,
    // because the layers are built with positional braces: weights, biases, multipliers, shifts.
    int outputs, inputs;
    std::vector<int8_t> w;
    std::vector<int32_t> b, m;
    std::vector<int8_t> s;
    Dense dense() const {
        // The result borrows this object's arrays, so it is valid only while they live and are not
        // resized. Empty multipliers and shifts become null pointers, the mark of a last layer
        // whose sums are not rescaled.
        return Dense{outputs, inputs, w.data(), b.data(), m.empty() ? nullptr : m.data(), s.empty() ? nullptr : s.data()};
    }
};

// A small generator with its own arithmetic, so a given seed yields the same layers on any
// platform and standard library.
struct Lcg {
    uint64_t x;
    uint32_t next() {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are taken because the low bits of a generator modulo a power of two repeat
        // after short periods. The result lies in 0 to 2^31 - 1.
        return uint32_t(x >> 33);
    }
    // Both ends are included. `hi - lo + 1` must be positive and fit an int; the widest use here,
    // 2^30 to 2^31 - 1, gives a span of 2^30.
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

OwnedLayer randomLayer(Lcg& rng, int outputs, int inputs, bool hidden) {
    OwnedLayer l{outputs, inputs, {}, {}, {}, {}};
    // -128 is left out, as the model check refuses it, which keeps a single product within 127 x
    // 127 = 16129.
    for (int i = 0; i < outputs * inputs; ++i) l.w.push_back(int8_t(rng.range(-127, 127)));
    for (int o = 0; o < outputs; ++o) {
        // The widest row in the tests has 13 inputs, so a sum stays within 13 x 16129 + 40000 =
        // 249677, far below 2^31.
        l.b.push_back(rng.range(-40000, 40000));
        if (hidden) {
            // Together with shifts of 36 to 42 the factor runs from 1/4096 to nearly 1/32. A sum
            // of 10000 thus becomes 2 at one end and is capped at 127 at the other, so both
            // rounding and saturation get exercised.
            l.m.push_back(rng.range(1 << 30, std::numeric_limits<int32_t>::max()));
            l.s.push_back(int8_t(rng.range(36, 42)));
        }
    }
    return l;
}

// The float reference: the same network over real numbers.
std::vector<int64_t> referenceNet(const std::vector<OwnedLayer>& layers, std::vector<int> x) {
    // Carries plain integers from layer to layer: the activations of one layer become the inputs
    // of the next, and the raw sums of the last layer are the result.
    for (size_t l = 0; l < layers.size(); ++l) {
        const OwnedLayer& L = layers[l];
        std::vector<int> next;
        std::vector<int64_t> sums;
        for (int o = 0; o < L.outputs; ++o) {
            // Summing in 64 bits keeps the reference independent of the 32-bit limits that the
            // tested code has to respect.
            int64_t acc = L.b[size_t(o)];
            for (int i = 0; i < L.inputs; ++i) acc += int64_t(L.w[size_t(o * L.inputs + i)]) * x[size_t(i)];
            sums.push_back(acc);
            // The last layer gets no activation; its multiplier and shift lists are empty, so
            // indexing them here would read out of bounds.
            if (l + 1 < layers.size()) next.push_back(realActivation(acc, L.m[size_t(o)], L.s[size_t(o)]));
        }
        if (l + 1 == layers.size()) return sums;
        // The inputs are replaced only after the whole layer is done, because each output reads
        // all of them.
        x = next;
    }
    // Reached only for an empty list of layers.
    return {};
}

TEST(TinyNn, NetworksOfTwoThreeAndFourLayersMatchTheRealValuedReference) {
    // Shapes that differ per layer catch a row read with the wrong width and
    // a scratch buffer reused while it is still being read.
    const std::vector<std::vector<int>> shapes = {{9, 6, 4}, {13, 7, 11, 5}, {5, 12, 3, 8, 6}};
    Lcg rng{7};
    for (const std::vector<int>& widths : shapes) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<OwnedLayer> layers;
            // A list of n widths describes n - 1 layers, and all but the last are hidden. {9, 6,
            // 4} gives a hidden layer of 6 outputs by 9 inputs, then a last layer of 4 by 6.
            for (size_t l = 0; l + 1 < widths.size(); ++l)
                layers.push_back(randomLayer(rng, widths[l + 1], widths[l], l + 2 < widths.size()));
            // The views are taken once all layers are in place, so no later growth of `layers`
            // comes between a view and the arrays it points at.
            std::vector<Dense> dense;
            for (const OwnedLayer& l : layers) dense.push_back(l.dense());
            std::vector<int8_t> in;
            std::vector<int> inInts;
            for (int i = 0; i < widths[0]; ++i) {
                in.push_back(int8_t(rng.range(-127, 127)));
                // The reference reads the value back from the 8-bit vector, so both networks start
                // from identical numbers.
                inInts.push_back(in.back());
            }
            std::vector<int32_t> out(size_t(widths.back()), 0);
            // Sixteen entries cover the widest hidden layer, which has 12 units. The fill of -1 is
            // a value no activation can take, so reading an entry before it is written disturbs
            // the sums.
            std::vector<int8_t> a(16, -1), b(16, -1);
            tinynn::mlp(dense, in.data(), out.data(), a.data(), b.data());
            const std::vector<int64_t> ref = referenceNet(layers, inInts);
            // The match is exact, with no tolerance: one activation rounded differently changes a
            // later sum unless its weight happens to be 0.
            for (size_t o = 0; o < out.size(); ++o) EXPECT_EQ(int64_t(out[o]), ref[o]) << "widths " << widths.size();
        }
    }
}

TEST(TinyNn, InputQuantisationRoundsHalfAwayFromZeroAndClamps) {
    const float s = set1::kGenreInScale;
    const struct {
        float feature;
        int expected;
    } cases[] = {{0.0f, 0},   {0.1f, 13},  {-0.1f, -13}, {0.25f, 32},    {-0.25f, -32},
                 {0.002f, 0}, {0.006f, 1}, {-0.006f, -1}, {1.0f, 127},  {-1.0f, -127},
                 {5.0f, 127}, {-5.0f, -127}, {INFINITY, 127}, {-INFINITY, -127}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(int(quantiseInput(c.feature, s)), c.expected) << c.feature;
    // The expected numbers above hold for this scale only, so a model with another scale fails
    // here with a clear cause.
    EXPECT_EQ(set1::kGenreInScale, 1.0f / 127.0f);
}

// ---------------------------------------------------------------------------
// The model check

// A model of the genre shapes, filled with zeros and a valid rescale.
struct ShapedModel {
    // With all weights and biases 0, a test can set one value and know that nothing else affects
    // the verdict. The rescale is 2^30 / 2^40, and the last layer has none, as the shape check
    // demands.
    std::vector<OwnedLayer> layers{
        OwnedLayer{kHid, kIn, std::vector<int8_t>(size_t(kHid * kIn)), std::vector<int32_t>(kHid),
                   std::vector<int32_t>(kHid, 1 << 30), std::vector<int8_t>(kHid, 40)},
        OwnedLayer{kHid, kHid, std::vector<int8_t>(size_t(kHid * kHid)), std::vector<int32_t>(kHid),
                   std::vector<int32_t>(kHid, 1 << 30), std::vector<int8_t>(kHid, 40)},
        OwnedLayer{kOut, kHid, std::vector<int8_t>(size_t(kOut * kHid)), std::vector<int32_t>(kOut), {}, {}}};
    // Call this after changing the model: a resized array leaves earlier views dangling, and a
    // layer that gains multipliers needs a new view to show them.
    std::array<Dense, 3> dense() const { return {layers[0].dense(), layers[1].dense(), layers[2].dense()}; }
};

// The check's verdict on a model whose digest is recorded correctly: the
// range and shape checks alone.
std::string verdict(const std::array<Dense, 3>& layers) {
    // The check reports the digest it computed along with its error. The first call is there to
    // learn that digest; the second hands it back, so a model with valid ranges and shapes passes.
    const SetCheck first = checkLayers(layers, "");
    // Any other error comes from the range or shape check and is the verdict itself.
    if (first.error != "weights do not match their sha256") return first.error;
    const SetCheck second = checkLayers(layers, first.sha256);
    EXPECT_TRUE(second.ok);
    return second.error;
}

TEST(GenreModelCheck, RangeCheckRefusesWhatCouldOverflowAndAcceptsTheLimits) {
    const std::string range = "a layer fails the range check";
    // 16129 is 127 x 127, the largest product of one weight and one input. With a bias of this
    // size and all products at their largest, the sum lands exactly on 2^31 - 1, so one more would
    // overflow.
    const int32_t room0 = std::numeric_limits<int32_t>::max() - kIn * 16129;  // the largest bias of layer 0
    const int32_t room2 = std::numeric_limits<int32_t>::max() - kHid * 16129;
    const struct {
        const char* what;
        // The two bias limits arrive as parameters because a lambda that captures variables does
        // not convert to a plain function pointer.
        void (*change)(ShapedModel&, int32_t, int32_t);
        const char* expected;
    } cases[] = {
        {"unchanged", [](ShapedModel&, int32_t, int32_t) {}, ""},
        {"weights 127 and -127", [](ShapedModel& m, int32_t, int32_t) {
             m.layers[0].w[0] = 127;
             m.layers[1].w[5] = -127;
             m.layers[2].w.back() = 127;
         }, ""},
        {"weight -128 in layer 0", [](ShapedModel& m, int32_t, int32_t) { m.layers[0].w[17] = -128; }, "range"},
        {"weight -128 in the last layer", [](ShapedModel& m, int32_t, int32_t) { m.layers[2].w.back() = -128; }, "range"},
        {"largest bias", [](ShapedModel& m, int32_t r0, int32_t) { m.layers[0].b[3] = r0; }, ""},
        {"largest negative bias", [](ShapedModel& m, int32_t r0, int32_t) { m.layers[0].b[3] = -r0; }, ""},
        {"bias one too large", [](ShapedModel& m, int32_t r0, int32_t) { m.layers[0].b[3] = r0 + 1; }, "range"},
        {"bias one too small", [](ShapedModel& m, int32_t r0, int32_t) { m.layers[0].b[3] = -r0 - 1; }, "range"},
        // |INT32_MIN| is no 32-bit value: a 32-bit magnitude wraps negative and passes.
        {"smallest 32-bit bias", [](ShapedModel& m, int32_t, int32_t) {
             m.layers[1].b[0] = std::numeric_limits<int32_t>::min();
         }, "range"},
        {"last layer's largest bias", [](ShapedModel& m, int32_t, int32_t r2) { m.layers[2].b[100] = r2; }, ""},
        {"last layer's bias one too large", [](ShapedModel& m, int32_t, int32_t r2) { m.layers[2].b[100] = r2 + 1; },
         "range"},
        {"shift 1 and 62", [](ShapedModel& m, int32_t, int32_t) {
             // These are the smallest and largest shifts accepted; the two cases that follow step
             // just outside them.
             m.layers[0].s[0] = 1;
             m.layers[1].s[159] = 62;
         }, ""},
        {"shift 0", [](ShapedModel& m, int32_t, int32_t) { m.layers[0].s[9] = 0; }, "range"},
        {"shift 63", [](ShapedModel& m, int32_t, int32_t) { m.layers[1].s[9] = 63; }, "range"},
        {"negative multiplier", [](ShapedModel& m, int32_t, int32_t) { m.layers[1].m[2] = -1; }, "range"},
        {"zero multiplier", [](ShapedModel& m, int32_t, int32_t) { m.layers[1].m[2] = 0; }, ""},
        {"a wrong width", [](ShapedModel& m, int32_t, int32_t) {
             // Dropping one weight still leaves more values than the narrower shape needs, so the
             // arrays stay long enough for whatever reads them by that shape.
             m.layers[1].inputs = kHid - 1;
             m.layers[1].w.pop_back();
         }, "shapes"},
        // The shape verdict replaces an earlier range verdict.
        {"a wrong width and weight -128", [](ShapedModel& m, int32_t, int32_t) {
             m.layers[0].w[0] = -128;
             m.layers[2].outputs = kOut - 1;
         }, "shapes"},
        {"a rescale on the last layer", [](ShapedModel& m, int32_t, int32_t) {
             // The values are valid ones, so only the presence of a rescale on the last layer can
             // be the reason for the refusal.
             m.layers[2].m.assign(size_t(kOut), 1 << 30);
             m.layers[2].s.assign(size_t(kOut), 40);
         }, "shapes"},
    };
    for (const auto& c : cases) {
        // A new model per case keeps one change from leaking into the next.
        ShapedModel model;
        c.change(model, room0, room2);
        // The short words in the table stand for the full messages; anything else, here the empty
        // text, means the model must pass.
        const std::string expected = std::string(c.expected) == "range"    ? range
                                     : std::string(c.expected) == "shapes" ? "unexpected layer shapes"
                                                                           : "";
        EXPECT_EQ(verdict(model.dense()), expected) << c.what;
    }
}

TEST(GenreModelCheck, DigestCoversWeightsBiasesMultipliersAndShiftsInTheirByteOrder) {
    // A model whose bytes are written out independently: weights as stored,
    // then 32-bit values little-endian, multipliers before shifts.
    ShapedModel model;
    // One distinctive value per kind of array, at different places, makes a swapped order or a
    // skipped array change the digest; an all-zero model would hide many such mistakes.
    model.layers[0].w[1] = -3;
    model.layers[0].b[0] = 0x01020304;
    model.layers[1].m[159] = 0x40000005;
    model.layers[1].s[158] = 39;
    model.layers[2].b[100] = -2;
    std::string bytes;
    for (const OwnedLayer& l : model.layers) {
        bytes.append(reinterpret_cast<const char*>(l.w.data()), l.w.size());
        auto le = [&bytes](int32_t v) {
            // Low byte first by shifting, whatever the byte order of the machine: 0x01020304 is
            // appended as 04 03 02 01. The cast to unsigned makes -2 come out as FE FF FF FF.
            for (int k = 0; k < 4; ++k) bytes.push_back(char(uint32_t(v) >> (8 * k)));
        };
        for (int32_t v : l.b) le(v);
        for (int32_t v : l.m) le(v);
        bytes.append(reinterpret_cast<const char*>(l.s.data()), l.s.size());
    }
    const std::string expected = tbx::Sha256::hex(bytes.data(), bytes.size());
    EXPECT_TRUE(checkLayers(model.dense(), expected).ok);

    // Any changed value of any kind changes the digest.
    void (*changes[])(ShapedModel&) = {
        [](ShapedModel& m) { m.layers[0].w[1] = -2; },   [](ShapedModel& m) { m.layers[0].b[0] += 256; },
        [](ShapedModel& m) { m.layers[1].m[159] += 1; }, [](ShapedModel& m) { m.layers[1].s[158] = 40; },
        [](ShapedModel& m) { m.layers[2].w[5] = 1; },    [](ShapedModel& m) { m.layers[2].b[100] = 2; },
    };
    for (auto change : changes) {
        // Starts again from the intact model, so each digest differs by one change alone. All the
        // changed values stay within the permitted ranges, which is why the digest error is the
        // one expected.
        ShapedModel changed = model;
        change(changed);
        const SetCheck check = checkLayers(changed.dense(), expected);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.error, "weights do not match their sha256");
        EXPECT_NE(check.sha256, expected);
    }
}

// A copy of the compiled-in model's arrays.
ShapedModel compiledInCopy() {
    // Starts from the zero model, whose last layer already has no multipliers or shifts.
    ShapedModel m;
    for (size_t l = 0; l < 3; ++l) {
        const Dense& d = set1::kGenreLayers[l];
        OwnedLayer& o = m.layers[l];
        o.w.assign(d.weights, d.weights + size_t(d.outputs) * size_t(d.inputs));
        o.b.assign(d.biases, d.biases + d.outputs);
        // A layer without a rescale keeps its empty lists, so dense() gives null pointers for it
        // again and the copy has the same shape as the original.
        if (d.multipliers != nullptr) {
            o.m.assign(d.multipliers, d.multipliers + d.outputs);
            o.s.assign(d.shifts, d.shifts + d.outputs);
        }
    }
    return m;
}

TEST(GenreModelCheck, CompiledInModelPassesAndOneChangedWeightByteIsRefused) {
    const SetCheck& check = set1Check();
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.error, "");
    EXPECT_EQ(check.sha256, std::string(set1::kGenreSha256));
    // Comparing addresses shows that both calls return the same stored result instead of checking
    // the weights again.
    EXPECT_EQ(&set1Check(), &check) << "made once per process";

    ShapedModel damaged = compiledInCopy();
    // Writes 5, or 6 where the weight already is 5, so the byte changes whatever the model holds
    // and still passes the range check. Only the digest can reveal it.
    damaged.layers[1].w[1234] = int8_t(damaged.layers[1].w[1234] == 5 ? 6 : 5);
    const std::array<Dense, 3> layers = damaged.dense();
    const GenreModel model(layers, set1::kGenreOutScale, set1::kGenreSha256);
    EXPECT_EQ(model.check().error, "weights do not match their sha256");

    const tbx::LoopKit kit = loopKit(true, 124.0f, 0.5f, 1, {kitPart(0, {0, 4, 8, 12}, {100, 100, 100, 100})});
    // With the scope open, a refusal for being on the wrong thread is ruled out, so the message
    // must come from the model.
    WorkerScope worker;
    GenreGuesser guesser(model);
    // The second attempt shows that the refusal lasts and that a failed guess leaves no genres
    // behind for the next.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const GenreHint hint = guesser.guess(kit, tbx::Rules::embedded());
        EXPECT_FALSE(hint.ok);
        EXPECT_EQ(hint.message, "model check failed: weights do not match their sha256");
        EXPECT_TRUE(hint.genres.empty());
    }
}

// ---------------------------------------------------------------------------
// The features

TEST(GenreFeatures, CountsEachClassPerSixteenthAsShareOfBarsWithMeanVelocity) {
    tbx::LoopKit kit = loopKit(true, 120.0f, 0.5f, 2, {});
    // Kick on every beat of both bars.
    kit.parts.push_back(kitPart(0, {0, 4, 8, 12, 16, 20, 24, 28}, {100, 100, 100, 100, 110, 110, 110, 110}));
    // Backbeat only in the second bar, from two parts on the same step.
    kit.parts.push_back(kitPart(1, {20}, {60}));
    // Step 20 is position 4 of the second bar of 16. Hits of separate parts add up there, so
    // velocities 60 and 100 give a share of 2 hits / 2 bars = 1 and a mean of 80, unlike a step
    // repeated within one part.
    kit.parts.push_back(kitPart(1, {20, 28}, {100, 90}));
    // Hats: a repeated step counts once, a negative step not at all, a step
    // without a velocity not at all.
    kit.parts.push_back(kitPart(2, {2, 2, -1, 6}, {80, 50, 127}));
    // Left out, and a class the guesser does not know: ignored.
    kit.parts.push_back(kitPart(3, {1, 3, 5}, {90, 90, 90}, tbx::kLeftVocal));
    kit.parts.push_back(kitPart(4, {7}, {90}));
    std::array<float, kGenreFeatures> f{};
    // A marker no feature here can equal; a fill of 0 would make an unwritten input look correct.
    f.fill(-9.0f);
    genreFeatures(kit, f.data());

    // The inputs start with four blocks of 24 hit shares, one block per class, followed from 96 on
    // by four blocks of 24 mean velocities divided by 127. Class 1 at position 12 is therefore 24
    // + 12 for the share and 96 + 24 + 12 for the velocity.
    const struct {
        int index;
        float value;
    } expected[] = {
        {0 * 24 + 0, 1.0f},   {0 * 24 + 4, 1.0f},   {0 * 24 + 1, 0.0f},
        {96 + 0, 105.0f / 127.0f},                    // the mean of 100 and 110
        {1 * 24 + 4, 1.0f},   {1 * 24 + 12, 0.5f},   // two hits on one pair of bars, one hit in one of two bars
        {96 + 24 + 4, 80.0f / 127.0f},               // mean of 60 and 100
        {96 + 24 + 12, 90.0f / 127.0f},
        {2 * 24 + 2, 0.5f},   {96 + 48 + 2, 80.0f / 127.0f},
        {2 * 24 + 6, 0.0f},   {96 + 48 + 6, 0.0f},
        {3 * 24 + 1, 0.0f},   {3 * 24 + 7, 0.0f},     {96 + 72 + 1, 0.0f},
        {16, 0.0f},           {24 + 23, 0.0f},       // positions 16..23 stay empty
        {192, 0.0f}, {193, 1.0f}, {194, 0.0f}, {195, 0.0f}, {196, 0.0f},
        {197, 0.0f}, {198, 0.0f}, {199, 1.0f}, {200, 0.0f},
        {201, 1.0f}, {202, 1.0f}, {203, 1.0f}, {204, 1.0f},
    };
    for (const auto& e : expected) EXPECT_FLOAT_EQ(f[size_t(e.index)], e.value) << "input " << e.index;
    for (float v : f) EXPECT_NE(v, -9.0f) << "every input is written";
}

TEST(GenreFeatures, TempoIsLog2OfBpmOver120ClampedTo40And240AndSwingIsScaled) {
    auto features = [](float bpm, float swing) {
        // No parts and no bars, so the tempo and swing inputs cannot be influenced by hits.
        const tbx::LoopKit kit = loopKit(true, bpm, swing, 0, {});
        std::array<float, kGenreFeatures> f{};
        genreFeatures(kit, f.data());
        return f;
    };
    // 60 BPM gives log2(0.5) = -1, and the lower limit of 40 gives log2(1/3), about -1.585. Swing
    // maps 0.5 to 0 and 0.75 to 1, so 0.625 gives 0.5. NaN and infinity count as the neutral 0,
    // whereas a finite 1e9 is clamped to 240 and gives 1.
    const struct {
        float bpm, swing, tempo, swingInput;
    } cases[] = {
        {120.0f, 0.5f, 0.0f, 0.0f},    {240.0f, 0.75f, 1.0f, 1.0f},   {60.0f, 0.625f, -1.0f, 0.5f},
        {NAN, NAN, 0.0f, 0.0f},        {INFINITY, 0.5f, 0.0f, 0.0f},  {40.0f, 0.5f, -1.5849625f, 0.0f},
        {30.0f, 0.5f, -1.5849625f, 0.0f}, {300.0f, 0.5f, 1.0f, 0.0f}, {1e9f, 0.5f, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const auto f = features(c.bpm, c.swing);
        EXPECT_NEAR(f[197], c.tempo, 1e-6) << c.bpm;
        EXPECT_FLOAT_EQ(f[198], f[197] * f[197]) << c.bpm;
        EXPECT_FLOAT_EQ(f[200], c.swingInput) << c.swing;
    }
    // Below 40 and above 240 nothing changes, to the bit.
    EXPECT_EQ(features(30.0f, 0.5f), features(40.0f, 0.5f));
    EXPECT_EQ(features(300.0f, 0.5f), features(240.0f, 0.5f));
    // Bars below 1 count as 1.
    const tbx::LoopKit none = loopKit(true, 120.0f, 0.5f, 0, {kitPart(0, {0}, {127})});
    // One hit at velocity 127 in a kit of 0 bars has to give 1/1 for the share and 127/127 for the
    // velocity; dividing by the stored bar count would not give a finite share.
    std::array<float, kGenreFeatures> f{};
    genreFeatures(none, f.data());
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[96], 1.0f);
}

// ---------------------------------------------------------------------------
// The guess

tbx::LoopKit fourToTheFloor() {
    // The usable kit shared by the guess tests: 32 steps, two bars of 16, with a kick on each
    // beat, a clap on the second and fourth beats and hats halfway between beats.
    tbx::LoopKit kit = loopKit(true, 124.0f, 0.5f, 2, {});
    tbx::KitPart kick = kitPart(0, {}, {}), clap = kitPart(1, {}, {}), hat = kitPart(2, {}, {});
    for (int s = 0; s < 32; ++s) {
        if (s % 4 == 0) kick.steps.push_back(s), kick.velocities.push_back(118);
        if (s % 8 == 4) clap.steps.push_back(s), clap.velocities.push_back(100);
        // The hat velocities vary between 70 and 72, for example 72 at step 2 and 70 at step 6.
        if (s % 4 == 2) hat.steps.push_back(s), hat.velocities.push_back(70 + s % 3);
    }
    kit.parts = {kick, clap, hat};
    return kit;
}

TEST(GenreGuesser, RunsOnlyInsideAWorkerScopeOfTheCallingThread) {
    GenreGuesser guesser;
    const tbx::LoopKit kit = fourToTheFloor();
    const tbx::Rules& rules = tbx::Rules::embedded();
    EXPECT_FALSE(onWorker());
    GenreHint hint = guesser.guess(kit, rules);
    EXPECT_FALSE(hint.ok);
    EXPECT_EQ(hint.message, "not on an ML worker thread");
    {
        WorkerScope outer;
        {
            // The inner scope ends while the outer one is still open. An implementation that
            // simply cleared a flag at the end of a scope would fail the checks after this block.
            WorkerScope inner;
            EXPECT_TRUE(guesser.guess(kit, rules).ok);
        }
        EXPECT_TRUE(onWorker()) << "scopes nest";
        EXPECT_TRUE(guesser.guess(kit, rules).ok);
        // Another thread is no worker because this one is.
        std::string other;
        // The thread is joined before `other` is read, so capturing by reference is sound and
        // there is no race. It uses its own guesser because a guess stores its results in the
        // object.
        std::thread([&] {
            GenreGuesser own;
            other = own.guess(kit, rules).message;
        }).join();
        EXPECT_EQ(other, "not on an ML worker thread");
    }
    EXPECT_FALSE(onWorker());
    EXPECT_EQ(guesser.guess(kit, rules).message, "not on an ML worker thread");
}

TEST(GenreGuesser, RefusesKitsWithoutPartsAndRulebooksWithoutTheModelsGenres) {
    WorkerScope worker;
    GenreGuesser guesser;
    // The two kits each break one condition: this one is marked ok but has no parts, the next has
    // parts but is not ok.
    tbx::LoopKit empty = fourToTheFloor();
    empty.parts.clear();
    EXPECT_EQ(guesser.guess(empty, tbx::Rules::embedded()).message, "no usable Loop to kit result");
    tbx::LoopKit failed = fourToTheFloor();
    failed.ok = false;
    EXPECT_EQ(guesser.guess(failed, tbx::Rules::embedded()).message, "no usable Loop to kit result");

    // A rulebook with styles in it, none under an id the model knows, so the refusal is about
    // matching ids and not about an empty book.
    tbx::Rules foreign;
    tbx::Style s;
    s.id = "polka";
    s.name = "Polka";
    foreign.styles[s.id] = s;
    EXPECT_EQ(guesser.guess(fourToTheFloor(), foreign).message, "no genre of the model is in the rulebook");

    // A changed copy of the built-in rules: all ids still match, but with 12 steps per bar none is
    // counted in sixteenths, and that alone must exclude them.
    tbx::Rules twelve = tbx::Rules::embedded();
    for (auto& [id, style] : twelve.styles) style.steps_per_bar = 12;
    const GenreHint hint = guesser.guess(fourToTheFloor(), twelve);
    EXPECT_FALSE(hint.ok);
    EXPECT_EQ(hint.message, "no genre of the model is in the rulebook");
}

TEST(GenreGuesser, ProbabilitiesAreDistributionsOverTheGenresTheRulebookCountsInSixteenths) {
    tbx::Rules rules = tbx::Rules::embedded();
    // Every other genre of the list is gone or counted in another grid.
    for (size_t i = 0; i < set1::kGenreCount; i += 2) {
        // Of the even indices, multiples of 4 are erased and the rest are moved to 12 steps, so
        // both ways of excluding a genre are mixed in one book. `at` throws if the book lacks an
        // id of the model.
        const std::string id(set1::kGenreIds[i]);
        if (i % 4 == 0) rules.styles.erase(id);
        else rules.styles.at(id).steps_per_bar = 12;
    }
    WorkerScope worker;
    GenreGuesser guesser;
    const GenreHint hint = guesser.guess(fourToTheFloor(), rules);
    ASSERT_TRUE(hint.ok) << hint.message;
    double genreSum = 0, familySum = 0;
    for (size_t i = 0; i < set1::kGenreCount; ++i) {
        // Both arrays belong to the guesser and hold the values of its latest run, indexed like
        // the model's genre list.
        genreSum += guesser.genreProb[i];
        familySum += guesser.familyProb[i];
        // Some genres of the book itself are counted in other grids (waltzes, 6/8).
        const tbx::Style* style = rules.style(std::string(set1::kGenreIds[i]));
        if (style == nullptr || style->steps_per_bar != 16) {
            // Excluded genres must be exactly 0, not just small, and the sums below must still
            // reach 1, so the probabilities are shared out among the remaining genres only.
            EXPECT_EQ(guesser.genreProb[i], 0.0f) << set1::kGenreIds[i];
            EXPECT_EQ(guesser.familyProb[i], 0.0f) << set1::kGenreIds[i];
        } else {
            EXPECT_GT(guesser.genreProb[i], 0.0f) << set1::kGenreIds[i];
            EXPECT_GT(guesser.familyProb[i], 0.0f) << set1::kGenreIds[i];
        }
        if (i % 2 == 0) {
            EXPECT_EQ(guesser.genreProb[i], 0.0f) << set1::kGenreIds[i];
        }
    }
    EXPECT_NEAR(genreSum, 1.0, 1e-5);
    EXPECT_NEAR(familySum, 1.0, 1e-5);
    ASSERT_EQ(hint.genres.size(), 3u);
    for (const GenreChoice& g : hint.genres) {
        const tbx::Style* style = rules.style(g.id);
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->steps_per_bar, 16);
        EXPECT_EQ(g.name, style->name);
        EXPECT_GE(g.pct, 1);
    }
    EXPECT_FALSE(hint.families.empty());
    EXPECT_LE(hint.families.size(), 3u);
}

TEST(GenreGuesser, SameKitGivesTheSameGuessOnAnyObjectAndThread) {
    const tbx::LoopKit kit = fourToTheFloor();
    const tbx::Rules& rules = tbx::Rules::embedded();
    auto run = [&](GenreGuesser& g) {
        // The scope is opened inside the lambda because it counts only for the thread that opens
        // it, and this lambda runs on two threads.
        WorkerScope worker;
        return g.guess(kit, rules);
    };
    GenreGuesser a, b;
    const GenreHint first = run(a);
    ASSERT_TRUE(first.ok) << first.message;
    GenreHint onThread;
    std::thread([&] { onThread = run(b); }).join();
    // Comparing the raw logits exactly is stricter than comparing the hints, whose rounded
    // percentages could hide a small difference.
    EXPECT_EQ(a.logits, b.logits);
    EXPECT_EQ(a.genreProb, b.genreProb);
    for (const GenreHint* h : std::vector<const GenreHint*>{&onThread, &first}) {
        ASSERT_EQ(h->genres.size(), first.genres.size());
        for (size_t k = 0; k < first.genres.size(); ++k) {
            EXPECT_EQ(h->genres[k].id, first.genres[k].id);
            EXPECT_EQ(h->genres[k].pct, first.genres[k].pct);
        }
        ASSERT_EQ(h->families.size(), first.families.size());
        EXPECT_EQ(h->confident, first.confident);
    }
    // A reused object forgets its last run.
    const GenreHint again = run(a);
    EXPECT_EQ(again.genres[0].id, first.genres[0].id);
}

// A model whose logits are exactly the last layer's biases: every weight 0,
// so the hidden layers are silent whatever the kit. One logit unit = 0.001.
struct BiasModel {
    // `layers` points into `shaped`, so the biases are set before the views are taken and must not
    // change afterwards; the digest would no longer match either.
    ShapedModel shaped;
    std::array<Dense, 3> layers{};
    std::unique_ptr<GenreModel> model;
    explicit BiasModel(const std::vector<std::pair<size_t, double>>& logits) {
        // The logit is kept to the nearest 0.001: 2.0 is stored as 2000, and about -5.8061 as
        // -5806. Genres that are not listed keep a bias of 0 and so a logit of 0.
        for (const auto& [i, z] : logits) shaped.layers[2].b[i] = int32_t(std::lround(z * 1000.0));
        layers = shaped.dense();
        // Taking the digest from the check itself lets this made-up model pass the check when it
        // is used for guessing.
        const std::string sha = checkLayers(layers, "").sha256;
        model = std::make_unique<GenreModel>(layers, 0.001f, sha);
    }
};

// A rulebook holding the given genres of the model's list, 16 steps each.
tbx::Rules rulebookOf(const std::vector<size_t>& genres) {
    tbx::Rules r;
    for (size_t i : genres) {
        tbx::Style s;
        s.id = std::string(set1::kGenreIds[i]);
        // The made-up name differs from the id, so a test can see that the shown name comes from
        // the rulebook passed in. The steps per bar are left at the default of Style, which has to
        // be 16 for these genres to count.
        s.name = "Name of " + s.id;
        r.styles[s.id] = s;
    }
    return r;
}

GenreHint guessWith(const BiasModel& m, const tbx::Rules& rules) {
    WorkerScope worker;
    // A new guesser per call, so no result carries over. The kit has no influence, since all
    // weights are 0.
    GenreGuesser g(*m.model);
    return g.guess(fourToTheFloor(), rules);
}

size_t indexOf(std::string_view id) {
    for (size_t i = 0; i < set1::kGenreCount; ++i)
        if (set1::kGenreIds[i] == id) return i;
    // One past the last index means the id is unknown; the value must not be used as an index.
    return set1::kGenreCount;
}

TEST(GenreGuesser, BestGenresComeInOrderAndTiesGoToTheEarlierGenreOfTheList) {
    // Model indices: 0..17 are house genres, 18 "techno", 27 "trance".
    const tbx::Rules all = tbx::Rules::embedded();
    // Unlisted genres sit at logit 0 and fill the free places in list order. With genre 0 out of
    // the book its logit of 9.0 counts for nothing, so 3 leads and the tied 1 and 2 follow.
    const struct {
        const char* what;
        std::vector<std::pair<size_t, double>> logits;
        std::vector<size_t> expected;
    } cases[] = {
        {"distinct", {{40, 3.0}, {7, 2.0}, {90, 1.0}}, {40, 7, 90}},
        {"a three-way tie", {{9, 2.0}, {2, 2.0}, {5, 2.0}, {1, 1.0}}, {2, 5, 9}},
        {"tie for second place", {{60, 4.0}, {33, 1.0}, {12, 1.0}}, {60, 12, 33}},
        {"every genre equal", {}, {0, 1, 2}},
        {"a missing genre never shows", {{0, 9.0}, {3, 2.0}}, {3, 1, 2}},  // 0 is left out of the book below
    };
    for (const auto& c : cases) {
        BiasModel m(c.logits);
        tbx::Rules rules = all;
        if (std::string(c.what) == "a missing genre never shows") rules.styles.erase(std::string(set1::kGenreIds[0]));
        const GenreHint hint = guessWith(m, rules);
        ASSERT_TRUE(hint.ok) << hint.message;
        ASSERT_EQ(hint.genres.size(), c.expected.size()) << c.what;
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(hint.genres[k].id, set1::kGenreIds[c.expected[k]]) << c.what << " place " << k;
    }
    // Fewer than three genres in the book: fewer choices.
    BiasModel flat({});
    // Both logits are 0, so the two share 50 to 50. Alphabetically dnb would come first; the order
    // of the model's list puts techno ahead.
    const GenreHint two = guessWith(flat, rulebookOf({indexOf("techno"), indexOf("dnb")}));
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.genres.size(), 2u);
    EXPECT_EQ(two.genres[0].id, "techno");
    EXPECT_EQ(two.genres[0].name, "Name of techno");
    EXPECT_EQ(two.genres[0].pct, 50);
}

// The logit that gives a genre `share` of a two-genre softmax at `temperature`
// against a rival at logit 0.
double logitForShare(double share, double temperature) {
    // Solves e^(z/T) / (1 + e^(z/T)) = share for z. A share of 0.3 at temperature 1 gives ln(0.3 /
    // 0.7), about -0.847. The share must lie strictly between 0 and 1.
    return temperature * tbx::dm::log(share / (1.0 - share));
}

TEST(GenreGuesser, PercentagesFamiliesAndConfidence) {
    const size_t techno = indexOf("techno"), dnb = indexOf("dnb"), trap = indexOf("trap");
    const size_t house = indexOf("deep_house"), tech = indexOf("tech_house");
    ASSERT_LT(trap, set1::kGenreCount);
    {
        // A genre at 0.3 % shows as 1 %, the others round half away from zero.
        const double z = logitForShare(0.003, 1.0);
        BiasModel m({{techno, 0.0}, {dnb, z}});
        const GenreHint hint = guessWith(m, rulebookOf({techno, dnb}));
        ASSERT_EQ(hint.genres.size(), 2u);
        // 99.7 rounds to 100 while 0.3 is lifted to 1, so the shown percentages may add up to more
        // than 100.
        EXPECT_EQ(hint.genres[0].pct, 100);
        EXPECT_EQ(hint.genres[1].pct, 1);
        EXPECT_TRUE(hint.confident);
    }
    {
        // One family holds every probability: one family shown.
        BiasModel m({{house, 1.0}, {tech, 0.5}});
        const GenreHint hint = guessWith(m, rulebookOf({house, tech}));
        ASSERT_EQ(hint.families.size(), 1u);
        EXPECT_EQ(hint.families[0].name, "House");
        EXPECT_EQ(hint.families[0].pct, 100);
    }
    // A second family shows from 5 % on (family shares use temperature 0.95).
    const struct {
        double share;
        size_t families;
    } shares[] = {{0.04, 1}, {0.0501, 2}, {0.3, 2}};
    for (const auto& s : shares) {
        // The logit is built with the family temperature so that the requested share is the one
        // the family list sees. 0.0501 stays a little above the limit because the stored logit is
        // rounded to 0.001.
        BiasModel m({{techno, 0.0}, {dnb, logitForShare(s.share, set1::kFamilyTemperature)}});
        const GenreHint hint = guessWith(m, rulebookOf({techno, dnb}));
        ASSERT_EQ(hint.families.size(), s.families) << s.share;
        EXPECT_EQ(hint.families[0].name, "Techno");
        if (s.families == 2) {
            EXPECT_EQ(hint.families[1].name, "Breaks & Bass");
            EXPECT_EQ(hint.families[1].pct, int(std::lround(s.share * 100)));
        }
    }
    {
        // Three families, the third only above 5 %; equal totals keep name order.
        BiasModel m({{techno, 0.0}, {dnb, 0.0}, {trap, 0.0}});
        const GenreHint hint = guessWith(m, rulebookOf({techno, dnb, trap}));
        ASSERT_EQ(hint.families.size(), 3u);
        // Name order decides this tie, unlike the tie between genres, which follows the model's
        // list.
        EXPECT_EQ(hint.families[0].name, "Breaks & Bass");
        EXPECT_EQ(hint.families[1].name, "Hip-hop & Trap");
        EXPECT_EQ(hint.families[2].name, "Techno");
        // Each family holds a third and shows 33; the missing 1 is not handed to any of them.
        EXPECT_EQ(hint.families[0].pct, 33);
        EXPECT_TRUE(hint.confident);
    }
    {
        // Every genre equal: the best three hold 3 of 101 shares.
        std::vector<size_t> every;
        for (size_t i = 0; i < set1::kGenreCount; ++i) every.push_back(i);
        BiasModel m({});
        // This book counts all genres in sixteenths, so all 101 take part, which the built-in
        // rules would not allow.
        const GenreHint hint = guessWith(m, rulebookOf(every));
        ASSERT_TRUE(hint.ok);
        EXPECT_FALSE(hint.confident);
        // 100 / 101 is 0.99 and rounds to 1. The top three together hold only about 3 %, too
        // little for a confident guess.
        EXPECT_EQ(hint.genres[0].pct, 1);
        EXPECT_EQ(hint.families[0].name, "House");  // 18 of 101 genres
        // 18 / 101 is 17.8 %, which rounds to 18.
        EXPECT_EQ(hint.families[0].pct, 18);
    }
}

}  // namespace
