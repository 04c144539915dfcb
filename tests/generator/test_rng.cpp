/*
 * Pins the random stream to exact values, so that a change in how a seed turns into draws fails
 * here before it alters generated loops. The whole stream is one 64-bit state, and the wrappers
 * (uniform, chance, weighted, below, pickKey) are checked both for their result and for how far
 * they move it. The second check matters because later draws from the same stream shift as soon as
 * a call takes one step more or less.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "generator/rng.h"
#include "model/loop.h"

namespace {

using tbx::Rng;

// Expected values below were computed outside this code base from the
// published constants.
TEST(Rng, StepFromZeroMixesOneIncrementAhead) {
    Rng r(0);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);  // mix(0x3C6EF372FE94F82A)
    // The state has moved by one G, while the value was mixed from two: 2G wraps past 64 bits to
    // 0x3C6EF372FE94F82A.
    EXPECT_EQ(r.state, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(r.next(), 0x06C45D188009454Full);
    EXPECT_EQ(r.next(), 0xF88BB8A8724C81ECull);
    EXPECT_EQ(tbx::mix(0x3C6EF372FE94F82Aull), 0x6E789E6AA1B965F4ull);
    // The textbook SplitMix64 step would give mix(G) first.
    EXPECT_NE(Rng(0).next(), tbx::mix(0x9E3779B97F4A7C15ull));
}

// Exact equality is sound here, because a 53-bit integer divided by 2^53 fits a double without
// rounding.
TEST(Rng, UniformUsesTheTop53BitsOfOneStep) {
    Rng r(0);
    EXPECT_EQ(r.uniform(), 0.43152799704850997);
    EXPECT_EQ(r.state, 0x9E3779B97F4A7C15ull);
    Rng one(1);
    EXPECT_EQ(one.uniform(), 0.7457817572627011);
}

TEST(Rng, DerivedStreams) {
    EXPECT_EQ(Rng::sub(0, "").state, 0xC3817C016BA4FF30ull);  // mix(0xCBF29CE484222325 + G)
    EXPECT_EQ(Rng::sub(0, "").state, tbx::mix(0xCBF29CE484222325ull + Rng::kGolden));
    EXPECT_EQ(Rng::sub(42, "kick:midi:0").state, 0x84A616242866CF77ull);
    EXPECT_EQ(Rng::salted(7, 0x7FB43557B54149CEull).state, 0x3995EA168A3ECC09ull);
    // A named stream is a salted one whose salt is the hash of the name, so both routes must land
    // on the same state.
    EXPECT_EQ(Rng::sub(42, "kick:midi:0").state, Rng::salted(42, tbx::fnv1a64("kick:midi:0")).state);
    EXPECT_NE(Rng::sub(42, "kick:midi:0").state, Rng::sub(42, "kick:midi:1").state);
}

TEST(Rng, CopiesAndRederivedStreamsRepeat) {
    Rng a = Rng::sub(99, "hat:sample:0");
    a.next();
    // The copy is taken after one step, so it carries on from there; the rederived stream has to
    // take that step itself first.
    Rng b = a;
    Rng c = Rng::sub(99, "hat:sample:0");
    c.next();
    for (int i = 0; i < 8; ++i) {
        const uint64_t x = a.next();
        EXPECT_EQ(b.next(), x);
        EXPECT_EQ(c.next(), x);
    }
}

TEST(Rng, ChanceIsStrictAndAlwaysDraws) {
    struct Case {
        uint64_t seed;
        double pct;
        bool expected;
    };
    // Rng(1)'s first uniform is 0.74578...
    const Case cases[] = {
        {1, 0.0, false}, {1, -5.0, false}, {1, 100.0, true}, {1, 1000.0, true},
        {1, 74.58, true}, {1, 74.57, false}, {0, 43.16, true}, {0, 43.15, false},
    };
    // Seed 1 gives 74.578, below 74.58 but not below 74.57. Even the certain outcomes at 0 and 100
    // percent cost a step, so editing a percentage leaves the later draws in place.
    for (const Case& c : cases) {
        Rng r(c.seed);
        EXPECT_EQ(r.chance(c.pct), c.expected) << c.seed << " " << c.pct;
        Rng ref(c.seed);
        ref.next();
        EXPECT_EQ(r.state, ref.state) << "one step taken";
    }
}

TEST(Rng, WeightedDrawsOnlyWhenSomethingIsPositive) {
    struct Case {
        std::vector<double> w;
        uint64_t seed;
        int expected;
    };
    // The draw is scaled by the sum of the positive weights and walked through the table. With {3,
    // 2, 1} and seed 0, 0.4315 of 6 is 2.589, still inside the first 3. A NaN weight is passed
    // over like a zero.
    const Case cases[] = {
        {{}, 5, -1},
        {{0, -3, 0}, 5, -1},
        {{0, 5}, 0, 1},
        {{0, 5}, 1, 1},
        {{-1, 0, 5, 0}, 3, 2},
        {{1, 2, 3}, 12345, 1},  // u 0.2048..., r 1.2289: past 1, inside 2
        {{1, 2, 3}, 0, 1},      // u 0.4315..., r 2.589: past 1, inside 2
        {{1, 2, 3}, 1, 2},      // u 0.7457..., r 4.474: past 1 and 2
        {{3, 2, 1}, 0, 0},
        {{std::numeric_limits<double>::quiet_NaN(), 1}, 0, 1},
    };
    for (const Case& c : cases) {
        Rng r(c.seed);
        const uint64_t before = r.state;
        EXPECT_EQ(r.weighted(c.w), c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(r.state, before) << "no draw on an empty table";
        } else {
            EXPECT_NE(r.state, before);
        }
    }
}

TEST(Rng, IntegerDrawIsOneStepModuloN) {
    Rng r(0);
    EXPECT_EQ(r.below(10), 0x6E789E6AA1B965F4ull % 10);
    // A range of zero gives 0 but still takes its step, hence the two increments in the state
    // below.
    EXPECT_EQ(r.below(0), 0u);
    EXPECT_EQ(r.state, 2 * Rng::kGolden);
    Rng u(0);
    EXPECT_EQ(u.between(2.0, 4.0), 2.0 + 0.43152799704850997 * 2.0);
}

TEST(PickKey, VisitsKeysInByteOrder) {
    const std::map<std::string, double> w = {{"b", 1.0}, {"a", 1.0}};
    Rng low(0);  // first uniform 0.43
    Rng high(1); // first uniform 0.75
    EXPECT_EQ(tbx::pickKey(low, w), "a");
    EXPECT_EQ(tbx::pickKey(high, w), "b");

    // The filter doubles as a probe: it records the order of the questions, one per key, with
    // upper case before lower.
    std::vector<std::string> seen;
    Rng r(0);
    const std::map<std::string, double> w3 = {{"ab", 1}, {"a", 1}, {"B", 1}};
    tbx::pickKey(r, w3, [&](const std::string& k) {
        seen.push_back(k);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "a", "ab"}));
}

TEST(PickKey, NothingToDrawTakesNoStep) {
    const std::map<std::string, double> w = {{"a", 1.0}, {"b", 0.0}, {"c", -2.0}};
    Rng r(7);
    EXPECT_EQ(tbx::pickKey(r, w, [](const std::string&) { return false; }), "");
    EXPECT_EQ(tbx::pickKey(r, w, [](const std::string& k) { return k != "a"; }), "");
    EXPECT_EQ(tbx::pickKey(r, {}), "");
    EXPECT_EQ(r.state, 7u);
    // Zero and negative weights keep their place but are never drawn.
    for (uint64_t s = 0; s < 16; ++s) {
        Rng q(s);
        EXPECT_EQ(tbx::pickKey(q, w), "a");
    }
}

TEST(PickKey, FilteredWeightsDrawLikeWeighted) {
    const std::map<std::string, double> w = {{"clap", 1}, {"kick", 2}, {"rim", 3}, {"snare", 4}};
    for (uint64_t s = 0; s < 32; ++s) {
        // Without "kick" the weights 1, 3, 4 remain, so index 1 has to mean "rim". Three equal
        // streams let the three calls be compared on the same draw.
        Rng a(s), b(s), c(s);
        const std::string got = tbx::pickKey(a, w, [](const std::string& k) { return k != "kick"; });
        const int i = b.weighted({1, 3, 4});
        EXPECT_EQ(got, (std::vector<std::string>{"clap", "rim", "snare"})[static_cast<size_t>(i)]);
        EXPECT_EQ(tbx::pickKeyW(c, w, [](const std::string& k) { return k != "kick"; }), got);
        EXPECT_EQ(a.state, b.state);
    }
}

}  // namespace
