// Onsets matched in time: layers of one stroke are one onset, a found hit
// counts once and only within the window, and a cyclic loop's end meets its
// start.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "demolib/onsets.h"

namespace {

using tbxdemo::Onset;

std::vector<Onset> at(const std::vector<double>& times) {
    std::vector<Onset> onsets;
    for (double t : times) onsets.push_back({t, 1});
    return onsets;
}

TEST(Onsets, LayersOfOneStrokeAreOneOnsetWithEveryClass) {
    // A kick and a hat humanised 12 ms apart strike once; a hat 60 ms later
    // is a stroke of its own, and order in does not matter.
    const auto onsets = tbxdemo::groupOnsets({{0.512, 4}, {0.500, 1}, {0.560, 4}});
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_DOUBLE_EQ(onsets[0].time, 0.500);
    EXPECT_EQ(onsets[0].classes, 5);
    EXPECT_DOUBLE_EQ(onsets[1].time, 0.560);
    EXPECT_EQ(onsets[1].classes, 4);
}

TEST(Onsets, PairsOneToOneWithinTheWindow) {
    struct Case {
        std::string what;
        std::vector<double> truth, found;
        double period;
        size_t pairs;
    };
    const std::vector<Case> cases = {
        {"29 ms early is the same stroke", {1.0}, {0.971}, 0, 1},
        {"31 ms late is not", {1.0}, {1.031}, 0, 0},
        {"two found near one truth: one is extra", {1.0}, {0.99, 1.01}, 0, 1},
        // Pairing each truth with its nearest found hit would give one pair;
        // the most there can be is two.
        {"nearest-first would lose a pair", {1.000, 1.040}, {1.025, 1.065}, 0, 2},
        {"a cyclic loop's end meets its start", {0.002, 1.0}, {1.99, 1.0}, 2.0, 2},
        {"a loop with a tail does not wrap", {0.002, 1.0}, {1.99, 1.0}, 0, 1},
        {"nothing found", {0.5, 1.0}, {}, 2.0, 0},
    };
    for (const Case& c : cases) {
        const auto pairs = tbxdemo::matchOnsets(at(c.truth), at(c.found), c.period);
        EXPECT_EQ(pairs.size(), c.pairs) << c.what;
        for (const auto& [i, j] : pairs) {
            double d = at(c.found)[j].time - at(c.truth)[i].time;
            if (c.period > 0 && d > c.period / 2) d -= c.period;
            if (c.period > 0 && d < -c.period / 2) d += c.period;
            EXPECT_LE(d * d, tbxdemo::kOnsetWindow * tbxdemo::kOnsetWindow) << c.what;
        }
    }
}

}  // namespace
