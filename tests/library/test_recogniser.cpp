/*
 * Checks the nearest-neighbour vote that recognises a sound from its features. The constructor
 * takes the references and derives a mean and a scale for each dimension; distance divides by that
 * scale, and knn turns the nearest distances into votes per group. Few dimensions are used and the
 * rest are zero, so each expected number can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "library/recogniser.h"

namespace tbx {
namespace {

using Ref = SoundRecogniser::Ref;

// Features whose first values are given and the rest 0.
Features feat(std::initializer_list<float> head) {
    // The array is zeroed first, so the list may be short, but it must not hold more than
    // kFeatureCount values.
    float v[kFeatureCount] = {};
    int i = 0;
    for (float x : head) v[i++] = x;
    return unpackFeatures(v);
}

Ref ref(std::initializer_list<float> head, const char* category, const char* group) {
    return {feat(head), category, group};
}

// One reference has no spread to measure, so mean 0 and scale 1 are used. The distance is the sum
// of squares without a root: 9 + 16 + 1.
TEST(Recogniser, OneReferenceLeavesPlainDistances) {
    const SoundRecogniser r({ref({3, 4}, "KICK", "Kick_A")});
    EXPECT_EQ(r.mean, std::vector<float>(kFeatureCount, 0.0f));
    EXPECT_EQ(r.scale, std::vector<float>(kFeatureCount, 1.0f));
    EXPECT_DOUBLE_EQ(r.distance(feat({3, 4}), feat({0, 0, 1})), 9 + 16 + 1);
    const SoundRecogniser none({});
    EXPECT_DOUBLE_EQ(none.distance(feat({1}), feat({})), 1);
}

TEST(Recogniser, StandardisesByPopulationSpreadWithAFloor) {
    // Dimension 0: values 1 and 3 (mean 2, spread 1); dimension 1: 10 and 30
    // (spread 10); every other dimension agrees everywhere (spread 0.0001).
    const SoundRecogniser r({ref({1, 10}, "KICK", "A"), ref({3, 30}, "KICK", "B")});
    EXPECT_EQ(r.mean[0], 2.0f);
    EXPECT_EQ(r.mean[1], 20.0f);
    EXPECT_EQ(r.scale[0], 1.0f);
    EXPECT_EQ(r.scale[1], 10.0f);
    EXPECT_EQ(r.scale[2], 0.0001f);
    // The differences are 2 and 10, divided by the scales 1 and 10, which gives 2² + 1² = 5.
    EXPECT_DOUBLE_EQ(r.distance(feat({0, 0}), feat({2, 10})), 4 + 1);
    // A difference where all references agree weighs heavily.
    EXPECT_NEAR(r.distance(feat({0, 0, 0.001f}), feat({})), 100.0, 1e-3);
}

TEST(Recogniser, NonFiniteValuesCountAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Infinity and NaN both become 0, so the references agree in dimension 0 and its scale falls
    // to the floor.
    const SoundRecogniser r({ref({inf, 2}, "KICK", "A"), ref({nan, 4}, "KICK", "B")});
    EXPECT_EQ(r.mean[0], 0.0f);
    EXPECT_EQ(r.scale[0], 0.0001f);
    EXPECT_DOUBLE_EQ(r.distance(feat({nan, 3}), feat({inf, 3})), 0);
}

TEST(Recogniser, NearestVoteWithTiesToTheEarlierReference) {
    const SoundRecogniser r({ref({2}, "KICK", "Far"), ref({1}, "KICK", "TieFirst"), ref({1}, "CLAP", "TieSecond"),
                             ref({-1}, "SNARE", "TieThird"), ref({0}, "KICK", "Exact")});
    struct Case {
        const char* name;
        std::vector<std::string> allowed;
        bool useAllowed;
        size_t k;
        std::map<std::string, double> votes;
    };
    // Dimension 0 spreads over {2, 1, 1, -1, 0}: mean 0.6, spread sqrt(1.04).
    const double s2 = 1.04;
    // A vote weighs 1 / (distance + 0.25). An exact match gives 4, and a reference one unit away
    // gives 1 / (0.9615 + 0.25), about 0.825.
    const double near = 1 / (1 / s2 + 0.25);
    const Case cases[] = {
        {"k = 1: the exact match weighs 4", {}, false, 1, {{"Exact", 4}}},
        {"k = 2: the first of the tied pair", {}, false, 2, {{"Exact", 4}, {"TieFirst", near}}},
        {"k = 4: all three tied", {}, false, 4, {{"Exact", 4}, {"TieFirst", near}, {"TieSecond", near}, {"TieThird", near}}},
        {"categories filter", {"CLAP", "SNARE"}, true, 1, {{"TieSecond", near}}},
        {"k beyond the candidates", {"KICK"}, true, 10,
         {{"Exact", 4}, {"TieFirst", near}, {"Far", 1 / (4 / s2 + 0.25)}}},
        {"empty list: nobody", {}, true, 3, {}},
        {"k = 0", {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, double> votes;
        // A null pointer lets each category vote, while a pointer to an empty list lets none.
        const double total = r.knn(feat({0}), c.useAllowed ? &c.allowed : nullptr, votes, c.k);
        // The size is compared first because votes[group] below would add a missing group by
        // itself.
        ASSERT_EQ(votes.size(), c.votes.size());
        double want = 0;
        for (const auto& [group, w] : c.votes) {
            EXPECT_NEAR(votes[group], w, 1e-6) << group;
            want += w;
        }
        EXPECT_NEAR(total, want, 1e-6);
    }
}

TEST(Recogniser, VotesAccumulateAcrossCalls) {
    const SoundRecogniser r({ref({0}, "KICK", "A")});
    std::map<std::string, double> votes{{"B", 1}};
    // The return value is the weight of this call alone, while the map keeps growing and leaves B
    // untouched.
    EXPECT_DOUBLE_EQ(r.knn(feat({}), nullptr, votes, 3), 4);
    EXPECT_DOUBLE_EQ(r.knn(feat({}), nullptr, votes, 3), 4);
    EXPECT_DOUBLE_EQ(votes["A"], 8);
    EXPECT_DOUBLE_EQ(votes["B"], 1);
}

}  // namespace
}  // namespace tbx
