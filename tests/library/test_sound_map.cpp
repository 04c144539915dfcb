/*
 * Checks how sounds are placed on a two-dimensional map and how the nearest substitute for a sound
 * is picked, both from stored features instead of audio. Small helpers build features with known
 * band values, and scanned packs them into samples for a catalog. soundMap then filters that
 * catalog and scales brightness to x and length to y over the points that remain, while closestTo
 * ranks candidates by a weighted distance. The expected numbers follow by hand from the chosen
 * band values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "library/features.h"
#include "library/sound_map.h"

namespace {

// Features with the nine band values given (log10 of each band's share).
tbx::Features bands(std::vector<float> values) {
    tbx::Features f;
    // Bands beyond the given values keep their default, so a short list such as {3, 4} sets just
    // the first two.
    for (size_t i = 0; i < 9 && i < values.size(); ++i) f.band[i] = values[i];
    return f;
}

// All the energy in one band: log10(1 + 1e-4) there, log10(1e-4) elsewhere.
tbx::Features oneBand(int band) {
    std::vector<float> v(9, -4.0f);
    v[static_cast<size_t>(band)] = 4.342727686266964e-05f;
    return bands(v);
}

// A sound whose audio was released, as the catalog holds it after a scan.
tbx::Sample scanned(const std::string& id, const std::string& category, const tbx::Features& f,
                    double lengthMs = 300) {
    tbx::Sample s;
    s.id = id;
    s.category = category;
    s.group = category + "_G";
    s.frames = 4410;
    s.onsetMs = 2;
    // The length is the span from onset to tail, so the 2 ms onset is added here to make it come
    // out as exactly lengthMs.
    s.tailMs = 2 + lengthMs;
    s.pcmDropped = true;
    s.features = tbx::packFeatures(f);
    return s;
}

TEST(Brightness, IsTheEnergyWeightedMeanBand) {
    // Each band weighs in with ten to the power of its value, and the mean index is divided by 8.
    // Here that is (1.0001 + 0.00035) / 1.0009, about 0.99955; the traces in the other bands keep
    // it just under 1.
    EXPECT_NEAR(tbx::brightness(oneBand(8)), 0.99955, 2e-5);
    EXPECT_LT(tbx::brightness(oneBand(8)), 1.0f);
    EXPECT_NEAR(tbx::brightness(oneBand(0)), 0.00045, 2e-5);
    EXPECT_GT(tbx::brightness(oneBand(0)), 0.0f);
    // Nine equal energies average to band 4, and 4 / 8 is 0.5.
    EXPECT_EQ(tbx::brightness(bands({0, 0, 0, 0, 0, 0, 0, 0, 0})), 0.5f);
    // Powers of ten are exact at whole numbers: 10 and 100 weigh bands 0 and 1.
    EXPECT_EQ(tbx::brightness(bands({1, 2, -400, -400, -400, -400, -400, -400, -400})),
              static_cast<float>(100.0 / 110.0 / 8.0));
    // No energy anywhere.
    EXPECT_EQ(tbx::brightness(bands({-400, -400, -400, -400, -400, -400, -400, -400, -400})), 0.0f);
}

TEST(SoundMap, KeepsAnalysedSoundsOfTheCategoryThatTheStyleMayUse) {
    tbx::Catalog catalog;
    std::vector<tbx::Sample> s = {
        scanned("kick", "KICK", oneBand(0)),
        scanned("clap", "CLAP", oneBand(3)),
        scanned("legacy", "CLAP", oneBand(3)),
        scanned("other_genre", "CLAP", oneBand(3)),
        scanned("mine", "CLAP", oneBand(5)),
        scanned("unanalysed", "CLAP", oneBand(3)),
        scanned("clap_lower_case", "clap", oneBand(3)),
    };
    // The indices follow the list above: 2 is "legacy", 3 "other_genre", 4 "mine" and 5
    // "unanalysed".
    s[2].legacyHidden = true;
    s[3].genresSet = true;
    s[3].genres = {"techno"};
    s[4].user = true;
    s[4].genresSet = true;
    s[4].genres = {"house", "techno"};
    s[5].frames = 0;
    s[5].features.clear();
    catalog.setSamples(s);

    const std::vector<tbx::MapPoint> points = tbx::soundMap(catalog, "CLAP", "house", 600);
    // The hidden, other-genre and unanalysed claps drop out, and so does the lower-case one, as
    // the category is matched by exact case. A sound without a genre list passes for any style, as
    // "clap" does here.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].id, "clap");
    EXPECT_FALSE(points[0].own);
    EXPECT_EQ(points[1].id, "mine");
    EXPECT_TRUE(points[1].own);
    // Positions are relative to the points shown: the darkest gets 0 and the brightest 1, whatever
    // their absolute brightness.
    EXPECT_EQ(points[0].x, 0.0f);
    EXPECT_EQ(points[1].x, 1.0f);

    const std::vector<tbx::MapPoint> one = tbx::soundMap(catalog, "KICK", "house", 0);
    ASSERT_EQ(one.size(), 1u);
    // A single point has no spread to scale by, so it sits in the middle instead of dividing by
    // zero.
    EXPECT_EQ(one[0].x, 0.5f);
    EXPECT_EQ(one[0].y, 0.5f);
    EXPECT_TRUE(tbx::soundMap(catalog, "RIDE", "house", 0).empty());
}

TEST(SoundMap, ScalesBrightnessAndLengthOverThePoints) {
    tbx::Catalog catalog;
    std::vector<tbx::Sample> s;
    // Equal lengths, brightness rising with the share of the top band; listed
    // out of order.
    for (int j : {4, 0, 9, 2, 7, 1, 5, 3, 8, 6}) {
        std::vector<float> v(9, -1.0f);
        // The top band climbs from -1 at j = 0, level with the others, to 1.25 at j = 9.
        v[8] = -1.0f + 0.25f * j;
        s.push_back(scanned("b" + std::to_string(j), "PERC", bands(v)));
    }
    catalog.setSamples(s);
    const auto points = tbx::soundMap(catalog, "PERC", "house", 0);
    ASSERT_EQ(points.size(), 10u);
    auto at = [&](const std::string& id) {
        // The result is dereferenced unchecked, so at may be asked just for ids known to be among
        // the points.
        return *std::find_if(points.begin(), points.end(), [&](const auto& p) { return p.id == id; });
    };
    EXPECT_EQ(at("b0").x, 0.0f);
    EXPECT_EQ(at("b9").x, 1.0f);
    for (int j = 0; j < 9; ++j) EXPECT_LT(at("b" + std::to_string(j)).x, at("b" + std::to_string(j + 1)).x);
    for (const auto& p : points) EXPECT_EQ(p.y, 0.5f) << p.id;
    // Points keep the catalog's order and are not sorted by position.
    EXPECT_EQ(points[0].id, "b4");

    // Length on a log scale, never below 5 ms.
    catalog.setSamples({scanned("l2", "TOM", oneBand(1), 2), scanned("l5", "TOM", oneBand(1), 5),
                        scanned("l50", "TOM", oneBand(1), 50), scanned("l500", "TOM", oneBand(1), 500)});
    const auto lengths = tbx::soundMap(catalog, "TOM", "house", 0);
    ASSERT_EQ(lengths.size(), 4u);
    // 2 ms is raised to 5 and so shares the bottom with the second sound. From 5 to 500 ms is two
    // decades and 50 ms lies one decade up, hence 0.5.
    EXPECT_EQ(lengths[0].y, 0.0f);
    EXPECT_EQ(lengths[1].y, 0.0f);
    EXPECT_NEAR(lengths[2].y, 0.5f, 1e-6);
    EXPECT_EQ(lengths[3].y, 1.0f);
}

TEST(SoundMap, ALimitSpreadsOverTheWholeListInOrder) {
    tbx::Catalog catalog;
    std::vector<tbx::Sample> s;
    for (int i = 0; i < 1000; ++i) s.push_back(scanned(std::to_string(i), "SHAKER", oneBand(i % 9), 10 + i));
    catalog.setSamples(s);
    const auto points = tbx::soundMap(catalog, "SHAKER", "house", 600);
    ASSERT_EQ(points.size(), 600u);
    // Point k is taken from index k * 1000 / 600, rounded down: 4 gives 6 and the last, 599, gives
    // 998. Cutting off after 600 would lose the end of the list.
    for (size_t k = 0; k < points.size(); ++k) ASSERT_EQ(points[k].id, std::to_string(k * 1000 / 600));
    EXPECT_EQ(points[4].id, "6");
    EXPECT_EQ(points.back().id, "998");
    // Zero means no limit, and a limit at or above the number of sounds changes nothing.
    for (size_t limit : {size_t(0), size_t(1000), size_t(5000)})
        EXPECT_EQ(tbx::soundMap(catalog, "SHAKER", "house", limit).size(), 1000u);
}

TEST(ClosestTo, WeighsBandsFullyZeroCrossingsHalfAndLengthAtThreeTenths) {
    // The weights apply to the squared differences: a crossing difference of 1.2 gives 0.5 * 1.44
    // = 0.72 before the root.
    auto with = [](float band0, float zcr, float lengthLog) {
        tbx::Features f;
        f.band[0] = band0;
        f.zcr = zcr;
        f.lengthLog = lengthLog;
        return f;
    };
    // Peak time, decay and timbre differ widely from the reference here but must not add to the
    // distance.
    tbx::Features timbreOnly;
    timbreOnly.peakTime = 3;
    timbreOnly.decay = -2;
    timbreOnly.timbre[5] = 9;
    tbx::Catalog catalog;
    catalog.setSamples({
        scanned("ref", "HAT", with(0, 0, 0)),
        scanned("band", "HAT", with(1.0f, 0, 0)),      // 1
        scanned("zcr", "HAT", with(0, 1.2f, 0)),       // sqrt(0.72), about 0.849
        scanned("len", "HAT", with(0, 0, 1.5f)),       // sqrt(0.675), about 0.822
        scanned("band_near", "HAT", with(0.8f, 0, 0)), // 0.8
        scanned("band_near_too", "HAT", with(-0.8f, 0, 0)),
        scanned("timbre", "HAT", timbreOnly),  // only values past the length: 0
    });
    struct Case {
        std::string ref;
        std::vector<std::string> candidates;
        std::string want;
    };
    // On a tie the candidate listed first wins, which the two band_near rows show in both orders.
    // Ids not in the catalog are skipped, and if none is left the result is empty. With an unknown
    // reference there is no distance to compare, so the first candidate that exists is taken.
    const std::vector<Case> cases = {
        {"ref", {"band", "zcr"}, "zcr"},
        {"ref", {"zcr", "len"}, "len"},
        {"ref", {"len", "band_near"}, "band_near"},
        {"ref", {"band_near", "band_near_too"}, "band_near"},
        {"ref", {"band_near_too", "band_near"}, "band_near_too"},
        {"ref", {"band", "timbre", "ref"}, "timbre"},
        {"ref", {"gone", "band", "missing"}, "band"},
        {"ref", {"gone"}, ""},
        {"ref", {}, ""},
        {"not_here", {"gone", "len", "band"}, "len"},
        {"not_here", {"gone"}, ""},
        {"", {"zcr"}, "zcr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref + " -> " + c.want);
        EXPECT_EQ(tbx::closestTo(catalog, c.ref, c.candidates), c.want);
    }
    // Plain Euclidean distance over the bands: the root of 9 + 16.
    EXPECT_EQ(tbx::soundDistance(bands({3, 4}), bands({0, 0})), 5.0f);
    EXPECT_EQ(tbx::soundDistance(with(0, 2, 0), with(0, 0, 0)), std::sqrt(2.0f));
}

}  // namespace
