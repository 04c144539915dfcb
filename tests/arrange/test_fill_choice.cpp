// Which fill a loop gets: the odds of the kinds per rules version, energy and
// place, the size draw, the writer applyFill hands the fill to, and the fill
// edits a new bar fill replaces.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/fill.h"
#include "arrange/fill_write.h"
#include "fill_fixture.h"
#include "rules/style.h"

namespace {

using namespace filltest;
using tbx::FillSpot;
using tbx::Style;
using Odds = std::array<double, tbx::kFillCount>;

// Every kind can play: a part for each need of the fill table.
Loop fullLoop(int version) {
    // Under versions 3 and up this loop leaves no kind at zero for want of a part, so a zero in
    // the table test comes from the version, the weights or the place.
    Loop l = gridLoop({16, 4}, version);
    for (Role r : {Role::Kick, Role::Snare, Role::Clap, Role::ClosedHat, Role::OpenHat, Role::Ride, Role::Crash,
                   Role::Tom, Role::PercHigh})
        addPart(l, r, tbx::roleKey(r));
    return l;
}

// Weights 10, 11, ... 20 in kind order, so a weight read under the wrong key
// shows.
std::map<std::string, double> ownWeights() {
    std::map<std::string, double> w;
    // No weight is zero, and neighbours differ by 1, far more than the 1e-9 that expectOdds
    // allows. A swapped key or a dropped kind therefore always fails.
    for (int k = 0; k < tbx::kFillCount; ++k) w[tbx::fillKey(static_cast<Fill>(k))] = 10 + k;
    return w;
}
// The position in these arrays is the value of the Fill enum, so inserting or reordering kinds
// means changing each table and index list in these tests.
constexpr Odds kOwn = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
// Kinds 8 to 10 do not exist for versions 1 and 2. Their odds are reported as 0 and the list keeps
// its full length.
constexpr Odds kOwnOld = {10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0};
// The two family tables, as they come out at energy 50 on FillSpot::Loop, where no factor applies.
// Both end in three zeros under version 5 too: a newer kind is drawn only when the style itself
// weighs it.
constexpr Odds kHouse = {24, 10, 12, 18, 4, 8, 16, 8, 0, 0, 0};
constexpr Odds kTechno = {12, 14, 16, 22, 6, 14, 12, 4, 0, 0, 0};

// The group matters only when the style's own weights are not used, since it then picks the family
// table. Leaving out legacy or sizes gives an empty map, which is not the same as a map of zeros.
Style styleWith(const char* group, std::map<std::string, double> own, std::map<std::string, double> legacy = {},
                std::map<std::string, double> sizes = {}) {
    Style s;
    s.group = group;
    s.fill_weights = std::move(own);
    s.fill_weights_legacy = std::move(legacy);
    s.fill_intensity = std::move(sizes);
    return s;
}

// Returns void because ASSERT_EQ needs that. A wrong length ends only this helper, before got is
// indexed out of range, and the calling test goes on with its next case.
void expectOdds(const std::vector<double>& got, const Odds& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-9) << tbx::fillKey(static_cast<Fill>(k));
}

// Runs one full loop through fillOdds and changes one input per case, so a failure points at the
// rule its name gives. The group is Techno, which keeps a fall back to House distinct from a fall
// back to the style's family.
TEST(FillOdds, TableByVersionStyleEnergyAndSpot) {
    const Style own = styleWith("Techno", ownWeights());
    const Style ownAndSizes = styleWith("Techno", ownWeights(), {}, {{"medium", 1}});
    // Under version 2 just one of these three entries survives. The hat roll is a newer kind and
    // the negative weight counts as 0, which leaves the tom run at 5.
    const Style legacy = styleWith("Techno", ownWeights(), {{"tom_run", 5}, {"hat_roll", 9}, {"kick_drop", -3}});
    const Style bare = styleWith("Techno", {});

    // The energy factors: 1.6 / 0.5 at 100, 0.4 / 1.5 at 0.
    const auto scaled = [](Odds o, double up, double down) {
        // The expected factors lie on straight lines through 1 at energy 50. At 75, halfway to the
        // top, they are 1.3 and 0.75. Kinds 2, 7 and 9 do not react to energy.
        for (int k : {0, 1, 5, 8, 10}) o[k] *= up;
        for (int k : {3, 4, 6}) o[k] *= down;
        return o;
    };
    // Pairs of kind index and factor for a place. A factor of 0 rules the kind out there, however
    // large its weight.
    const auto times = [](Odds o, std::initializer_list<std::pair<int, double>> f) {
        for (auto [k, x] : f) o[k] *= x;
        return o;
    };

    // A null style stands for a loop without one. The styles are held by pointer, so they have to
    // be declared before the table and outlive it.
    struct Case {
        const char* name;
        int version;
        const Style* style;
        FillSpot spot;
        int energy;
        Odds want;
    };
    const Case cases[] = {
        {"own weights, every kind", 5, &own, FillSpot::Loop, 50, kOwn},
        {"version 3 takes the newer kinds", 3, &own, FillSpot::Loop, 50, kOwn},
        {"version 2 has no newer kinds", 2, &own, FillSpot::Loop, 50, kOwnOld},
        {"version 1 likewise", 1, &own, FillSpot::Loop, 50, kOwnOld},
        {"version 2: sizes send it to the family", 2, &ownAndSizes, FillSpot::Loop, 50, kTechno},
        {"version 3 ignores the sizes", 3, &ownAndSizes, FillSpot::Loop, 50, kOwn},
        {"version 2: the legacy table first", 2, &legacy, FillSpot::Loop, 50, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version 3 never reads the legacy table", 3, &legacy, FillSpot::Loop, 50, kOwn},
        {"version 2 without a style: House", 2, nullptr, FillSpot::Loop, 50, kHouse},
        {"version 2, no weights: the family", 2, &bare, FillSpot::Loop, 50, kTechno},
        {"version 5, no weights: the family", 5, &bare, FillSpot::Loop, 50, kTechno},
        {"version 8 without a style: House", 8, nullptr, FillSpot::Loop, 50, kHouse},
        {"energy 100", 5, &own, FillSpot::Loop, 100, scaled(kOwn, 1.6, 0.5)},
        {"energy above 100 is 100", 5, &own, FillSpot::Loop, 250, scaled(kOwn, 1.6, 0.5)},
        {"energy 0", 5, &own, FillSpot::Loop, 0, scaled(kOwn, 0.4, 1.5)},
        {"energy below 0 is 0", 5, &own, FillSpot::Loop, -7, scaled(kOwn, 0.4, 1.5)},
        {"energy 75", 5, &own, FillSpot::Loop, 75, scaled(kOwn, 1.3, 0.75)},
        {"phrase", 5, &own, FillSpot::Phrase, 50, times(kOwn, {{4, 0.6}})},
        {"intro end", 5, &own, FillSpot::IntroEnd, 50, times(kOwn, {{2, 2}, {6, 2}, {4, 0}})},
        {"groove end", 5, &own, FillSpot::GrooveEnd, 50, times(kOwn, {{4, 2.5}, {2, 2.5}, {3, 2.5}, {5, 0.5}})},
        {"break end", 5, &own, FillSpot::BreakEnd, 50, times(kOwn, {{0, 2}, {2, 2}, {6, 2}, {3, 0}, {4, 0}})},
        {"energy and spot multiply", 5, &own, FillSpot::GrooveEnd, 0,
         times(scaled(kOwn, 0.4, 1.5), {{4, 2.5}, {2, 2.5}, {3, 2.5}, {5, 0.5}})},
    };
    for (const Case& c : cases) {
        // A failed check is reported inside expectOdds, on a line shared by all cases. The trace
        // is what tells which case it was.
        SCOPED_TRACE(c.name);
        // In the last case the factors multiply: kind 4 goes from 14 to 14 * 1.5 * 2.5 = 52.5, and
        // kind 5 from 15 to 15 * 0.4 * 0.5 = 3.
        expectOdds(tbx::fillOdds(fullLoop(c.version), c.style, c.spot, c.energy), c.want);
    }
}

// Here the loops are sparse and the style weighs every kind, so a zero in the expected odds means
// that the version or the parts rule the kind out. The no-roll cases come in pairs that differ in
// version or in part order.
TEST(FillOdds, WhatTheLoopHoldsRulesKindsOut) {
    const Style own = styleWith("House", ownWeights());
    struct Case {
        const char* name;
        int version;
        std::function<void(Loop&)> make;
        Odds want;
    };
    const auto add = [](Loop& l, Role r, const char* id, bool mute = false, const char* group = "",
                        const char* rhythm = "") {
        // addPart hands back an index, and the fields are set through it. The order of the add
        // calls is the order of the parts in the loop, which some cases below depend on.
        const size_t i = addPart(l, r, id);
        l.tracks[i].mute = mute;
        l.tracks[i].group = group;
        l.tracks[i].rhythm = rhythm;
    };
    const Case cases[] = {
        {"kick only", 5, [&](Loop& l) { add(l, Role::Kick, "k"); }, {0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}},
        {"muted parts play nothing", 5,
         [&](Loop& l) {
             add(l, Role::Kick, "k", true);
             add(l, Role::Snare, "s", true);
         },
         {}},
        // From version 5 a crash alone no longer swells: the ride or the open
        // hat carries it.
        {"crash alone, version 5", 5, [&](Loop& l) { add(l, Role::Crash, "c"); }, {}},
        {"crash alone, version 4", 4, [&](Loop& l) { add(l, Role::Crash, "c"); }, {0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"crash and muted ride, version 5", 5,
         [&](Loop& l) {
             add(l, Role::Crash, "c");
             add(l, Role::Ride, "r", true);
         },
         {}},
        {"ride, version 5", 5, [&](Loop& l) { add(l, Role::Ride, "r"); }, {0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The first snare decides even when muted: no rolls and no stutter
        // although the clap could play them; the clap run starts on the clap.
        {"no-roll snare bank, version 4", 4,
         [&](Loop& l) {
             // The group name is what marks this bank as no-roll, and the mark counts from version
             // 4. Under version 3 the same two parts keep kinds 0 and 5.
             add(l, Role::Snare, "s", true, "Snare_Garage");
             add(l, Role::Clap, "c");
         },
         {0, 0, 0, 0, 14, 0, 0, 17, 18, 0, 0}},
        {"no-roll snare bank, version 3", 3,
         [&](Loop& l) {
             add(l, Role::Snare, "s", true, "Snare_Garage");
             add(l, Role::Clap, "c");
         },
         {10, 0, 0, 0, 14, 15, 0, 17, 18, 0, 0}},
        {"only the first snare counts", 4,
         [&](Loop& l) {
             add(l, Role::Snare, "s1");
             // The marked snare comes second here. The plain one before it decides, so nothing is
             // ruled out.
             add(l, Role::Snare, "s2", false, "Snare_Garage");
         },
         {10, 0, 0, 0, 14, 15, 0, 17, 18, 0, 0}},
        {"a layer marked +noroll stops the clap run", 4,
         [&](Loop& l) {
             // The rim stands first in the loop, yet the mark on the clap decides. The clap is
             // therefore tried before the rim, whatever the order of the parts.
             add(l, Role::Rim, "r");
             add(l, Role::Clap, "c", false, "", "clap_basic+noroll");
         },
         {0, 0, 0, 0, 14, 0, 0, 17, 0, 0, 0}},
        {"the snap is tried after the rim", 4,
         [&](Loop& l) {
             // The mirror of the case above: the marked snap comes first in the loop, but the
             // unmarked rim is asked before it and the rolls stay.
             add(l, Role::Snap, "n", false, "", "+noroll");
             add(l, Role::Rim, "r");
         },
         {10, 0, 0, 0, 14, 15, 0, 17, 18, 0, 0}},
        {"hats and percussion, version 2", 2,
         [&](Loop& l) {
             add(l, Role::ClosedHat, "h");
             add(l, Role::PercMid, "p");
         },
         {0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"hats and percussion, version 3", 3,
         [&](Loop& l) {
             add(l, Role::ClosedHat, "h");
             add(l, Role::PercMid, "p");
         },
         {0, 11, 0, 0, 0, 0, 0, 0, 0, 19, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = gridLoop({16, 4}, c.version);
        c.make(l);
        // Energy 50 and FillSpot::Loop keep the factors at 1, so a kind that survives shows its
        // plain weight from ownWeights.
        expectOdds(tbx::fillOdds(l, &own, FillSpot::Loop, 50), c.want);
    }
}

// Three contracts of chooseFill: with no odds it fails without side effects, with one possible
// kind it still takes a draw, and otherwise it must agree with a walk over fillOdds done by hand.
TEST(ChooseFill, DrawsOnceOverTheOddsOrNotAtAll) {
    // Nothing to draw: false, the stream untouched, the kind untouched. The
    // style weighs every kind, so only the loop and the place rule them out.
    const Style own = styleWith("House", ownWeights());
    struct Empty {
        const char* name;
        int version;
        std::vector<Role> roles;
        FillSpot spot;
    };
    // Each row empties the odds in its own way: no part to play, a part whose only kind is too new
    // for the version, and a kick drop that the place multiplies by 0.
    const Empty empties[] = {
        {"no parts", 5, {}, FillSpot::Loop},
        {"hats only, version 2", 2, {Role::ClosedHat}, FillSpot::Loop},
        {"kick only at the break's end", 5, {Role::Kick}, FillSpot::BreakEnd},
    };
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.name);
        Loop l = gridLoop({16, 4}, e.version);
        for (Role r : e.roles) addPart(l, r, tbx::roleKey(r));
        Rng rng(7);
        // A kind set beforehand, so that a write to out on the failing path would show.
        Fill out = Fill::HatRoll;
        EXPECT_FALSE(tbx::chooseFill(l, &own, e.spot, 50, rng, out));
        // A loop that gets no fill must not shift the random numbers that later steps take from
        // the same stream.
        EXPECT_EQ(rng.state, Rng(7).state);
        EXPECT_EQ(out, Fill::HatRoll);
    }

    // A kick alone: always the kick drop, with one draw.
    Loop kick = gridLoop({16, 4}, 5);
    addPart(kick, Role::Kick, "k");
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Rng rng(seed);
        Fill out = Fill::SnareRoll;
        // Without a style the House weights apply, of which the kick alone leaves just the 18 of
        // the kick drop. Any uniform lands on it, but the draw is still taken, so stream use does
        // not depend on how many kinds are possible.
        ASSERT_TRUE(tbx::chooseFill(kick, nullptr, FillSpot::Loop, 50, rng, out));
        EXPECT_EQ(out, Fill::KickDrop);
        EXPECT_EQ(drawsTaken(Rng(seed), rng), 1u);
    }

    // The draw walks the odds in kind order: one uniform scaled by their sum.
    const Loop full = fullLoop(8);
    // The odds come from fillOdds itself, which the tests above cover. Groove end and energy 80
    // make them uneven, so that drawing from the plain weights would show.
    const std::vector<double> odds = tbx::fillOdds(full, nullptr, FillSpot::GrooveEnd, 80);
    double sum = 0;
    for (double w : odds) sum += w;
    std::array<int, tbx::kFillCount> seen{};
    // The rarest of the eight is kind 5 with 8 * 1.36 * 0.5 = 5.44 out of about 139.4, close to 4
    // percent. That gives some 16 hits in 400 seeds, enough for the check that each kind turns up.
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        Rng rng(seed);
        // The copy has to be taken before chooseFill runs, since both streams then advance from
        // the same state.
        Rng copy = rng;
        double t = copy.uniform() * sum;
        int want = -1;
        for (int k = 0; k < tbx::kFillCount && want < 0; ++k) {
            if (odds[k] <= 0) continue;
            // With odds 10, 11, 12 and t = 25, the walk leaves 15, then 4, and 4 < 12 picks kind
            // 2. An equal t moves on to the next kind, so each kind owns a half-open range.
            if (t < odds[k]) want = k;
            t -= odds[k];
        }
        Fill out;
        ASSERT_TRUE(tbx::chooseFill(full, nullptr, FillSpot::GrooveEnd, 80, rng, out));
        EXPECT_EQ(static_cast<int>(out), want) << "seed " << seed;
        EXPECT_EQ(rng.state, copy.state);
        ++seen[static_cast<size_t>(out)];
    }
    // House weights: every one of the first eight kinds comes up.
    for (int k = 0; k < 8; ++k) EXPECT_GT(seen[k], 0) << tbx::fillKey(static_cast<Fill>(k));
}

// Each threshold is checked from both sides with a window of 0.01, found by searching for a stream
// whose first uniform falls into it. The default weights act as 35, 55 and 10 out of 100.
TEST(ChooseFillSize, ThresholdsOfTheSizeWeights) {
    const Style none = styleWith("House", {});
    // Explicit zeros are not the same as an empty map: the empty one falls back to the default,
    // while this one yields Subtle without touching the stream.
    const Style zero = styleWith("House", {}, {}, {{"subtle", 0}, {"medium", 0}, {"strong", 0}});
    const Style strongOnly = styleWith("House", {}, {}, {{"strong", 5}});
    // The missing medium counts as 0, not as its default share. The sum is 4, so subtle ends at
    // 1/4 and strong takes the rest.
    const Style subtleStrong = styleWith("House", {}, {}, {{"subtle", 1}, {"strong", 3}});
    struct Case {
        const char* name;
        const Style* style;
        double uLo, uHi;  // the stream's first uniform lies in [uLo, uHi)
        FillSize want;
        int draws;
    };
    const Case cases[] = {
        {"default subtle below 35", nullptr, 0.34, 0.35, FillSize::Subtle, 1},
        {"default medium from 35", nullptr, 0.35, 0.36, FillSize::Medium, 1},
        {"default medium below 90", nullptr, 0.89, 0.90, FillSize::Medium, 1},
        {"default strong from 90", nullptr, 0.90, 0.91, FillSize::Strong, 1},
        {"empty sizes are the default", &none, 0.89, 0.90, FillSize::Medium, 1},
        {"all zero: subtle, no draw", &zero, 0.0, 1.0, FillSize::Subtle, 0},
        {"strong only", &strongOnly, 0.0, 0.01, FillSize::Strong, 1},
        {"missing medium: subtle below a quarter", &subtleStrong, 0.24, 0.25, FillSize::Subtle, 1},
        {"missing medium: strong from a quarter", &subtleStrong, 0.25, 0.26, FillSize::Strong, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The predicate gets the stream by value, so its trial draw does not use up the one
        // chooseFillSize is about to take.
        Rng rng = streamWhere([&](Rng r) {
            const double u = r.uniform();
            return u >= c.uLo && u < c.uHi;
        });
        const Rng start = rng;
        EXPECT_EQ(tbx::chooseFillSize(c.style, rng), c.want);
        EXPECT_EQ(drawsTaken(start, rng), static_cast<uint64_t>(c.draws));
    }
}

// applyFill is tested by comparison: the same loop and seed go straight to the writer it should
// pick, and the notes must match. Versions 3 and up take a size, while versions 1 and 2 take the
// raw intensity.
TEST(ApplyFill, TheVersionPicksTheWriterAndTheEnergyTheSize) {
    // A tom run on a percussion part: its span, and so its notes, follow the
    // size.
    const auto loopOf = [](int version) {
        Loop l = gridLoop({16, 4}, version);
        addPart(l, Role::PercLow, "p", every(0, 32, 4, 90));
        addPart(l, Role::Kick, "k", every(0, 32, 4));
        addPart(l, Role::Snare, "s", hits({4, 12, 20, 28}));
        return l;
    };
    struct Case {
        int intensity;
        FillSize size;
    };
    // The pairs 34/35 and 69/70 sit on either side of the two size borders, and 0 and 100 cover
    // the ends of the range.
    const Case cases[] = {{0, FillSize::Subtle},  {34, FillSize::Subtle}, {35, FillSize::Medium},
                          {69, FillSize::Medium}, {70, FillSize::Strong}, {100, FillSize::Strong}};
    // Two sizes can write the same notes for a given seed, so one differing seed out of the 30 is
    // enough. Without this check a wrong size could pass the comparisons below unnoticed.
    bool sizesDiffer[2] = {false, false};
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        Loop bySize[3];
        for (int s = 0; s < 3; ++s) {
            bySize[s] = loopOf(3);
            Rng rng(seed);
            tbx::applyFillV3(bySize[s], Fill::TomRun, 16, static_cast<FillSize>(s), rng, false);
        }
        sizesDiffer[0] = sizesDiffer[0] || !sameParts(bySize[0], bySize[1]);
        sizesDiffer[1] = sizesDiffer[1] || !sameParts(bySize[1], bySize[2]);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", intensity " << c.intensity);
            Loop l = loopOf(3);
            Rng rng(seed);
            tbx::applyFill(l, Fill::TomRun, 16, c.intensity, rng);
            Loop want = loopOf(3);
            Rng wantRng(seed);
            tbx::applyFillV3(want, Fill::TomRun, 16, c.size, wantRng, false);
            EXPECT_TRUE(sameParts(l, want));
            // The stream has to end in the same state as well, or whatever draws after the fill
            // would differ although the notes agree.
            EXPECT_EQ(rng.state, wantRng.state);
        }
    }
    // The fixture tells the sizes apart.
    EXPECT_TRUE(sizesDiffer[0]);
    EXPECT_TRUE(sizesDiffer[1]);

    // Versions 1 and 2 write the legacy figures, sized by energy above 64.
    for (int version : {1, 2}) {
        for (int intensity : {40, 64, 65, 90}) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", intensity " << intensity);
            Loop l = loopOf(version);
            Rng rng(3);
            tbx::applyFill(l, Fill::SnareRoll, 16, intensity, rng);
            Loop want = loopOf(version);
            Rng wantRng(3);
            tbx::applyFillLegacy(want, Fill::SnareRoll, 16, intensity, wantRng);
            EXPECT_TRUE(sameParts(l, want));
            // Shows that the fill wrote something. Otherwise two untouched loops would count as a
            // match.
            EXPECT_FALSE(sameParts(l, loopOf(version)));
        }
    }
    // Version 3 is not legacy: its roll differs from the legacy one.
    Loop v3 = loopOf(3), legacy = loopOf(3);
    // Both streams start from the same seed, so the difference comes from the writers and not from
    // the random numbers.
    Rng a(3), b(3);
    tbx::applyFill(v3, Fill::SnareRoll, 16, 65, a);
    tbx::applyFillLegacy(legacy, Fill::SnareRoll, 16, 65, b);
    EXPECT_FALSE(sameParts(v3, legacy));
}

// ---------------------------------------------------------------- setBarFill

// Two bars, rules version 5 and full energy, so the energy pass adds hats on
// odd steps (cells that are not fill cells); the user's snare roll on the
// last bar.
Loop editedLoop(const char* fill = "snare_roll") {
    Loop l = gridLoop({16, 4}, 5);
    l.genre = "no_such_style";
    l.seed = 11;
    l.fill = "regular";
    l.energy = 100;
    addPart(l, Role::Kick, "kick", every(0, 32, 4));
    addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
    // The written hats sit on even steps only, which is how the test can tell a hat of the energy
    // pass by its odd step.
    addPart(l, Role::ClosedHat, "hat", every(0, 32, 2, 80));
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(tbx::setBarFillOnly(l, 1, fill, 0));
    return l;
}

tbx::FillEdit editAt(const tbx::FillCell& c) {
    tbx::FillEdit e;
    e.track = c.track;
    e.step = c.step;
    e.prob = 50;
    return e;
}

// The order of the edits is kept, so the comparisons below also check that the surviving edits
// stay in their order.
std::vector<std::pair<std::string, int>> editsOf(const Loop& l) {
    std::vector<std::pair<std::string, int>> v;
    for (const tbx::FillEdit& e : l.fill_edits) v.emplace_back(e.track, e.step);
    return v;
}

// Arranges a probe loop to find real cells, puts edits on them, then changes the bar's fill and
// looks at which edits remain. An edit in the bar goes when its cell is a fill cell before or
// after the change, or when it has no cell at all.
TEST(SetBarFill, DropsTheEditsOfTheFillItReplaces) {
    // Find one cell of each sort in the last bar of the fixture.
    Loop probe = editedLoop();
    // The two pointers below refer to cells held by info, so it must stay alive and unchanged
    // until the cases have run.
    tbx::ArrangeInfo info;
    tbx::arrange(probe, &info);
    const tbx::FillCell* fillCell = nullptr;
    const tbx::FillCell* hatCell = nullptr;
    for (const tbx::FillCell& c : info.cells()) {
        if (c.step < 16) continue;
        if (c.track == "snare" && (c.flags & tbx::kCellFill) != 0 && fillCell == nullptr) fillCell = &c;
        // Equality and not a bit test: a hat that also carried the fill flag would lose its edit
        // along with the fill.
        if (c.track == "hat" && c.flags == tbx::kCellEnergy && hatCell == nullptr) hatCell = &c;
    }
    ASSERT_NE(fillCell, nullptr);
    ASSERT_NE(hatCell, nullptr);
    ASSERT_EQ(hatCell->step % 2, 1);

    tbx::FillEdit noCell;  // a stale edit in the bar: no pass changed the kick there
    noCell.track = "kick";
    noCell.step = 16;
    noCell.off = true;
    tbx::FillEdit gone = noCell;  // a part the loop no longer has
    gone.track = "gone";
    gone.step = 20;
    tbx::FillEdit otherBar;  // edits of other bars are never touched
    otherBar.track = "snare";
    // The last step of the first bar, right before the bar being changed, so a range that starts
    // one step early would drop it.
    otherBar.step = 15;

    using Edits = std::vector<std::pair<std::string, int>>;
    // Listed in the order in which fill_edits is filled for each case, because editsOf keeps it.
    const Edits all = {{"gone", 20}, {"snare", fillCell->step}, {"hat", hatCell->step}, {"kick", 16}, {"snare", 15}};
    struct Case {
        // The fields from and key are the fill before and after. An empty key hands the bar back
        // to the automatic choice, while "none" is a stored choice of its own.
        const char* name;
        const char* from;
        int bar;
        std::string key;
        uint32_t seed;
        bool changed;
        Edits left;
    };
    const Case cases[] = {
        // The energy hat is no fill cell before or after: its edit stays.
        {"back to no fill", "snare_roll", 1, "none", 0, true, {{"hat", hatCell->step}, {"snare", 15}}},
        {"back to the automatic choice", "snare_roll", 1, "", 0, true, {{"hat", hatCell->step}, {"snare", 15}}},
        {"another take of the roll", "snare_roll", 1, "snare_roll", 9, true, {{"hat", hatCell->step}, {"snare", 15}}},
        // A half-time bar thins the hats: the energy hat is a fill cell
        // after the change, or before it.
        {"to half-time", "snare_roll", 1, "half_time", 0, true, {{"snare", 15}}},
        {"from half-time", "half_time", 1, "none", 0, true, {{"snare", 15}}},
        // Nothing changes: nothing is dropped.
        {"the same fill", "snare_roll", 1, "snare_roll", 0, false, all},
        {"a bar outside the loop's four", "snare_roll", 4, "half_time", 0, false, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = editedLoop(c.from);
        l.fill_edits = {gone, editAt(*fillCell), editAt(*hatCell), noCell, otherBar};
        EXPECT_EQ(tbx::setBarFill(l, c.bar, c.key, c.seed), c.changed);
        EXPECT_EQ(editsOf(l), c.left);
        // Looks at bar 1 in each case, even when the call names bar 4: a refused call has to leave
        // the stored fill as it was.
        const tbx::BarFill* stored = tbx::barFill(l, 1);
        if (c.key.empty() && c.changed) {
            EXPECT_EQ(stored, nullptr);
        } else {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->type, c.changed ? c.key : c.from);
        }
    }

    // Without edits the fill is simply stored.
    Loop plain = editedLoop();
    // Bar 0 has no stored fill in the fixture, so this adds a new entry and does not replace one.
    EXPECT_TRUE(tbx::setBarFill(plain, 0, "stutter", 5));
    ASSERT_NE(tbx::barFill(plain, 0), nullptr);
    EXPECT_EQ(tbx::barFill(plain, 0)->seed, 5u);
    EXPECT_TRUE(plain.fill_edits.empty());
}

}  // namespace
