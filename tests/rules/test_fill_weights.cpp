/*
 * Checks that a style's own fill weights win outright, that a style without any gets the table for
 * its group, and that an unknown group or a null style falls back to the house table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rules/fill_weights.h"
#include "rules/style.h"

namespace {

TEST(FillWeights, StyleWeightsElseTheFamilyTable) {
    using W = std::map<std::string, double>;
    const W house{{"snare_roll", 24}, {"tom_run", 10}, {"cymbal_swell", 12}, {"kick_drop", 18},
                  {"half_time", 4},   {"stutter", 8},  {"open_hat_lift", 16}, {"clap_flam", 8}};
    struct Case {
        const char* group;
        W own;
        double snareRoll, tomRun, clapFlam;
    };
    const Case cases[] = {
        {"Techno", {}, 12, 14, 4},
        {"Trance", {}, 30, 8, 2},
        {"Hard Dance", {}, 30, 8, 2},
        {"Breaks & Bass", {}, 22, 10, 4},
        {"Hip-hop & Trap", {}, 10, 8, 8},
        {"South Asia", {}, 12, 30, 18},
        {"Africa", {}, 12, 30, 18},
        {"Downtempo & Jazz", {}, 26, 32, 4},
        {"Disco & Funk", {}, 26, 32, 4},
        {"House", {}, 24, 10, 8},
        {"techno", {}, 24, 10, 8},  // names compare exactly
        {"Techno", {{"tom_run", 3}}, 0, 3, 0},
    };
    for (const Case& c : cases) {
        tbx::Style s;
        s.group = c.group;
        s.fill_weights = c.own;
        const W w = tbx::fillWeights(&s);
        // A kind missing from the map reads as 0 here instead of throwing. The last row needs
        // this: its own weights are just tom_run 3, so snare_roll and clap_flam come out as 0,
        // which shows that the family table is not merged in.
        const auto at = [&](const char* k) { return w.count(k) ? w.at(k) : 0.0; };
        EXPECT_EQ(at("snare_roll"), c.snareRoll) << c.group;
        EXPECT_EQ(at("tom_run"), c.tomRun) << c.group;
        EXPECT_EQ(at("clap_flam"), c.clapFlam) << c.group;
        if (c.own.empty()) {
            EXPECT_EQ(w, tbx::familyFillWeights(&s));
            // The family rows name the first eight kinds only.
            EXPECT_EQ(w.size(), 8u);
            // count gives 0 or 1 for a map, so the sum is 0 only when all three kinds are absent.
            EXPECT_EQ(w.count("clap_run") + w.count("perc_run") + w.count("hat_roll"), 0u);
        }
    }
    EXPECT_EQ(tbx::fillWeights(nullptr), house);
    EXPECT_EQ(tbx::familyFillWeights(nullptr), house);
}

}  // namespace
