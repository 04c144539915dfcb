/*
 * Checks the automatic tempo draw and the scoring and re-picking of kit sounds. For tempo,
 * autoTempo is compared seed by seed with a separate calculation: drawOf rebuilds the uniform
 * number from style id and seed, and tempoFor turns it into a tempo. For the kit, a test fills
 * KitWorld's catalog with kitSound samples, sets the loop's tracks with part, and passes ctx() and
 * the loop on. kitScore is checked as a sum of small terms, kitCoherence by the sample names left
 * in the tracks. As kitCoherence edits the loop in place, tracks must be set again before a case
 * that needs the earlier sounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "generator/tempo_kit.h"
#include "library/catalog.h"
#include "model/dm.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

using tbx::Role;

// The tempo the draw u picks from a bell around `centre`, worked out here
// from the rule in full: every whole tempo from ceil(0.85 c) to floor(1.15 c),
// a Gaussian of spread 0.045 c plus 0.002, multiples of five x1.6, 128 x1.8
// for the dance families.
int tempoFor(double centre, bool boost, double u) {
    // For a centre of 124 the products are 105.4 and 142.6, so the candidates run from 106 to 142.
    // Rounding inwards keeps them within 15 percent of the centre.
    const int lo = static_cast<int>(std::ceil(0.85 * centre));
    const int hi = static_cast<int>(std::floor(1.15 * centre));
    std::vector<double> w;
    double sum = 0;
    for (int t = lo; t <= hi; ++t) {
        const double z = (t - centre) / (0.045 * centre);
        // At the rim z is near 3.33 and the Gaussian gives about 0.004, so the constant adds
        // roughly half as much again and keeps the outer tempos reachable.
        double v = tbx::dm::exp(-0.5 * (z * z)) + 0.002;
        if (t % 5 == 0) {
            // 128 is no multiple of five, so the two boosts never meet on one tempo.
            v *= 1.6;
        } else if (t == 128 && boost) {
            v *= 1.8;
        }
        w.push_back(v);
        sum += v;
    }
    double r = sum * u;
    // The loop takes each weight off sum * u until nothing is left; a draw of 0 stops at lo.
    // Starting from hi covers the case where rounding leaves a sliver of r after the last weight.
    int t = hi;
    for (size_t i = 0; i < w.size(); ++i) {
        r -= w[i];
        if (r <= 0) {
            t = lo + static_cast<int>(i);
            break;
        }
    }
    // The clamp comes after the draw, so the bell is not cut and rescaled: tempos beyond a limit
    // pile up on that limit.
    return t < 20 ? 20 : std::min(t, 400);
}

// The hash of the id, XORed with the seed, feeds a salted generator whose first value is the draw.
// The salt and this order have to agree with autoTempo, or the exact comparisons fail. Only id and
// seed enter, so styles with equal ids get equal draws whatever their group.
double drawOf(const tbx::Style& style, uint64_t seed) {
    return tbx::Rng::salted(tbx::fnv1a64(style.id) ^ seed, 0x23C18048E17EA538ull).uniform();
}

// A def of 0 makes the midpoint of min and max the expected centre, as 110 and 126 give 118.
// Otherwise def is the centre and the bounds do not matter.
tbx::Style tempoStyle(const std::string& id, const std::string& group, double def, double min = 120,
                      double max = 128) {
    tbx::Style s;
    s.id = id;
    s.group = group;
    s.tempo_default = def;
    s.tempo_min = min;
    s.tempo_max = max;
    return s;
}

TEST(AutoTempo, DrawsFromTheBellOfTheCentreWithItsBoosts) {
    // centre and boost feed tempoFor, while lo and hi are written out by hand so the range is
    // checked without relying on it.
    struct Case {
        tbx::Style style;
        double centre;
        bool boost;
        int lo;
        int hi;
    };
    // House stands only in also_groups, and second there, yet the boost is expected.
    tbx::Style alsoHouse = tempoStyle("disco_house", "Disco & Funk", 124);
    alsoHouse.also_groups = {"Pop & Rock", "House"};
    // The boost has edges on the centre: 118 and 138 get it, 117 and 139 do not, although 128 is a
    // candidate for all four. Hard Dance at 124 shows that a fitting centre is not enough without
    // the right group.
    const std::vector<Case> cases = {
        {tempoStyle("house", "House", 124), 124, true, 106, 142},
        {tempoStyle("techno", "Techno", 130), 130, true, 111, 149},
        {tempoStyle("trance", "Trance", 138), 138, true, 118, 158},
        {tempoStyle("fast_trance", "Trance", 139), 139, false, 119, 159},
        {tempoStyle("slowest_boost", "House", 0, 110, 126), 118, true, 101, 135},
        {tempoStyle("slow_house", "House", 117), 117, false, 100, 134},
        {tempoStyle("hard", "Hard Dance", 124), 124, false, 106, 142},
        {alsoHouse, 124, true, 106, 142},
        {tempoStyle("dnb", "Breaks & Bass", 0, 170, 180), 175, false, 149, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.id);
        std::set<float> seen;
        for (uint64_t seed = 0; seed < 3000; ++seed) {
            const float t = tbx::autoTempo(c.style, seed);
            // Whole tempos of this size are exact in a float, so plain equality works. ASSERT ends
            // the test at the first wrong seed instead of reporting thousands.
            ASSERT_EQ(t, static_cast<float>(tempoFor(c.centre, c.boost, drawOf(c.style, seed)))) << "seed " << seed;
            ASSERT_GE(t, c.lo);
            ASSERT_LE(t, c.hi);
            ASSERT_EQ(t, std::floor(t));
            seen.insert(t);
        }
        // At a centre of 124 there are 37 candidates, so more than 15 different results show a
        // real spread.
        EXPECT_GT(seen.size(), 15u);
        EXPECT_EQ(tbx::autoTempo(c.style, 77), tbx::autoTempo(c.style, 77));
    }
}

TEST(AutoTempo, TheBoostMakes128MoreLikelyThanItsNeighbours) {
    // Both styles carry the id "house", so each seed gives them the same draw and only the group
    // can change the result.
    const tbx::Style house = tempoStyle("house", "House", 124);
    const tbx::Style plain = tempoStyle("house", "Hip-hop & Trap", 124);
    // With a spread of 5.58, 127 weighs about 0.867 and 128 about 0.775, or 1.396 once boosted.
    // 128 should thus come up about 1.6 times as often as 127, and the factor 1.4 leaves room for
    // chance.
    int boosted = 0;
    int unboosted = 0;
    int neighbour = 0;
    for (uint64_t seed = 0; seed < 20000; ++seed) {
        boosted += tbx::autoTempo(house, seed) == 128.0f;
        unboosted += tbx::autoTempo(plain, seed) == 128.0f;
        neighbour += tbx::autoTempo(house, seed) == 127.0f;
    }
    // 128 lies further from 124 than 127 does, yet outweighs it 1.8 times over.
    EXPECT_GT(boosted, neighbour * 1.4);
    // The boost also raises the total weight, so the share of 128 grows by a little less than 1.8.
    EXPECT_GT(boosted, unboosted * 1.5);
}

TEST(AutoTempo, CentresOutsideTheTempoRangeClamp) {
    // want is a literal because tempoFor cannot serve here: converting 0.85 * 1e300 to int is
    // undefined.
    struct Case {
        double def;
        double min;
        double max;
        float want;
    };
    // At 17.5 the candidates are 15 to 20 and all end at 20; at 1000 the lowest is 850, already
    // past 400. Bounds of -50 and -10 give a centre of -30. Two bounds of 1e308 add up to more
    // than a double can hold, and the result must still be 400.
    for (const Case& c : {Case{10, 120, 128, 20}, Case{0, 0, 0, 20}, Case{0, -50, -10, 20}, Case{17.5, 0, 0, 20},
                          Case{1000, 120, 128, 400}, Case{1e300, 0, 0, 400}, Case{0, 1e308, 1e308, 400}}) {
        SCOPED_TRACE(c.def);
        const tbx::Style s = tempoStyle("x", "House", c.def, c.min, c.max);
        for (uint64_t seed = 0; seed < 50; ++seed) EXPECT_EQ(tbx::autoTempo(s, seed), c.want);
    }
    // At 400 the upper half of the bell lands on 400.
    const tbx::Style top = tempoStyle("x", "House", 400);
    int at400 = 0;
    for (uint64_t seed = 0; seed < 400; ++seed) {
        const float t = tbx::autoTempo(top, seed);
        EXPECT_GE(t, 340.0f);
        EXPECT_LE(t, 400.0f);
        at400 += t == 400.0f;
    }
    // 400 sits in the middle of the bell, so somewhat over 200 of the 400 draws are expected to
    // land there.
    EXPECT_GT(at400, 150);
}

// zcr is the brightness these tests compare. Each sound gets a group of its own, so it is no
// alternative to another until a test puts both in one group.
tbx::Sample kitSound(const std::string& id, float zcr, bool user = false, const std::string& path = "") {
    tbx::Sample s;
    s.id = id;
    s.group = "G_" + id;
    s.zcr = zcr;
    s.user = user;
    s.path = path.empty() ? "/lib/" + id + ".wav" : path;
    s.frames = 100;
    return s;
}

// sample is a catalog id and may name a sound the catalog does not hold. With an empty group,
// kitCoherence keeps the part's sound.
tbx::Track part(const std::string& id, Role role, const std::string& sample, const std::string& group = "") {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    t.group = group;
    return t;
}

struct KitWorld {
    tbx::Rules rules;
    tbx::Style style;
    std::shared_ptr<tbx::Catalog> catalog = std::make_shared<tbx::Catalog>();
    tbx::Loop loop;

    KitWorld() {
        style.id = "kit";
        loop.genre = "kit";
        loop.seed = 42;
    }
    // The result holds plain pointers into this object, so it must not outlive the KitWorld.
    tbx::Ctx ctx() const {
        tbx::Ctx c;
        c.rules = &rules;
        c.style = &style;
        c.catalog = catalog.get();
        return c;
    }
};

TEST(KitScore, AddsTheTermsOfTheKit) {
    struct Case {
        const char* name;
        std::vector<tbx::Track> parts;
        float want;
    };
    const std::vector<tbx::Sample> sounds = {
        kitSound("kick", 0.1f),
        kitSound("kick_own", 0.1f, true),
        kitSound("clap_dark", 0.2f),
        kitSound("clap_bright", 0.6f),
        kitSound("clap_own", 0.2f, true),
        kitSound("hat", 0.5f),
        kitSound("p0", 0.0f),
        kitSound("p_quarter", 0.25f),
        kitSound("p_half", 0.5f),
        kitSound("p1", 1.0f),
    };
    // A backbeat (clap, snare, rim) darker than the hats earns 0.6; a brighter one loses 0.6 times
    // the gap. Sharing the first kick's user flag earns a part 0.15, and the backbeat gains 0.3 if
    // brighter than that kick or loses 0.3 if darker. If the first kick has no sound, the second
    // does not step in. Each percussion pair earns its gap up to 0.4: gaps of 0.25, 1 and 0.75
    // give 0.25 + 0.4 + 0.4.
    const std::vector<Case> cases = {
        {"no parts", {}, 0.0f},
        {"backbeat darker than the hats, no kick",
         {part("c", Role::Clap, "clap_dark"), part("h", Role::ClosedHat, "hat")},
         0.6f},
        {"backbeat brighter than the hats",
         {part("c", Role::Snare, "clap_bright"), part("h", Role::Shaker, "hat")},
         -0.6f * (0.6f - 0.5f)},
        {"kick: same origin and a brighter backbeat",
         {part("k", Role::Kick, "kick"), part("c", Role::Rim, "clap_dark")},
         0.15f + 0.3f},
        {"kick: other origin", {part("k", Role::Kick, "kick"), part("c", Role::Clap, "clap_own")}, 0.3f},
        {"kick brighter than the backbeat",
         {part("k", Role::Kick, "clap_bright"), part("c", Role::Clap, "clap_dark")},
         0.15f - 0.3f},
        {"only the first kick part is the kick",
         {part("k", Role::Kick, "kick_own"), part("k2", Role::Kick, "kick"), part("c", Role::Clap, "clap_own")},
         0.15f + 0.3f},
        {"a second kick part is judged like any other", {part("k", Role::Kick, "kick"), part("k2", Role::Kick, "kick")},
         0.15f},
        {"a kick part without a sound in the catalog is no kick",
         {part("k", Role::Kick, "gone"), part("k2", Role::Kick, "kick"), part("c", Role::Clap, "clap_dark")},
         0.0f},
        {"unknown sounds are left out",
         {part("c", Role::Clap, "gone"), part("h", Role::ClosedHat, "hat")},
         0.0f},
        {"percussion spread is capped",
         {part("a", Role::PercLow, "p0"), part("b", Role::Tom, "p_quarter"), part("c", Role::PercHigh, "p1")},
         (0.25f + 0.4f) + 0.4f},
        {"equal percussion adds nothing", {part("a", Role::PercMid, "p_half"), part("b", Role::PercMid, "p_half")}, 0},
    };
    KitWorld w;
    w.catalog->setSamples(sounds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.loop.tracks = c.parts;
        EXPECT_FLOAT_EQ(tbx::kitScore(w.ctx(), w.loop), c.want);
    }
}

TEST(KitScore, IndexedSoundsFromTheKicksFolderScoreHigher) {
    KitWorld w;
    // All sounds here are user sounds, so 0.15 for the same origin is in each expected value and
    // only the folder term varies.
    auto indexed = [](const std::string& id, float z, const std::string& path) {
        tbx::Sample s = kitSound(id, z, true, path);
        s.indexed = true;
        return s;
    };
    w.catalog->setSamples({
        indexed("k", 0.1f, "/home/me/packs/a/k.wav"),
        indexed("same", 0.05f, "/home/me/packs/a/s.wav"),
        indexed("sub", 0.05f, "/home/me/packs/a/deeper/s.wav"),
        indexed("other", 0.05f, "/home/me/packs/b/s.wav"),
        kitSound("mine_not_indexed", 0.05f, true, "/home/me/packs/a/m.wav"),
    });
    // The extra 0.3 needs an indexed sample lying directly in the kick's directory; a subfolder of
    // it does not count.
    struct Case {
        const char* sample;
        float want;
    };
    // Only the kick relation counts here: a perc part adds no other term.
    for (const Case& c : {Case{"same", 0.15f + 0.3f}, Case{"sub", 0.15f}, Case{"other", 0.15f},
                          Case{"mine_not_indexed", 0.15f}}) {
        SCOPED_TRACE(c.sample);
        w.loop.tracks = {part("k", Role::Kick, "k"), part("p", Role::PercLow, c.sample)};
        EXPECT_FLOAT_EQ(tbx::kitScore(w.ctx(), w.loop), c.want);
    }
}

TEST(KitCoherence, SwapsASoundOnlyForAClearGain) {
    KitWorld w;
    auto in = [](tbx::Sample s, const std::string& group) {
        s.group = group;
        return s;
    };
    w.catalog->setSamples({
        in(kitSound("kick", 0.4f), "Kick"),
        in(kitSound("kick_alt", 0.9f), "Kick"),
        in(kitSound("clap_dull", 0.1f), "Clap"),
        in(kitSound("clap_bright", 0.8f), "Clap"),
        in(kitSound("pa", 0.0f), "PercA"),
        in(kitSound("pb", 0.0f), "PercB"),
        in(kitSound("pb_exact", 0.05f), "PercB"),
        in(kitSound("pc", 0.0f), "PercC"),
        in(kitSound("pc_more", 0.0625f), "PercC"),
    });
    // The clap gains 0.6 from being brighter than the kick: swapped. The kick
    // itself is never swapped, though a brighter one exists.
    w.loop.tracks = {part("kick", Role::Kick, "kick", "Kick"), part("clap", Role::Clap, "clap_dull", "Clap")};
    // The clap takes the score from 0.15 - 0.3 to 0.15 + 0.3. The swap is written into the track,
    // so clap_dull has to be put back before the next check.
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[0].sample, "kick");
    EXPECT_EQ(w.loop.tracks[1].sample, "clap_bright");

    // Locked, or without a group: kept.
    w.loop.tracks[1].sample = "clap_dull";
    w.loop.tracks[1].lock_sample = true;
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "clap_dull");
    // Unlocking first leaves the missing group as the only reason to keep the sound.
    w.loop.tracks[1].lock_sample = false;
    w.loop.tracks[1].group.clear();
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "clap_dull");

    // A better sound that another part already plays is not taken.
    w.loop.tracks = {part("kick", Role::Kick, "kick", "Kick"), part("clap", Role::Clap, "clap_dull", "Clap"),
                     part("clap2", Role::Clap, "clap_bright", "Clap")};
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "clap_dull");
    EXPECT_EQ(w.loop.tracks[2].sample, "clap_bright");

    // Percussion spread: exactly 0.05 better is not enough, 0.0625 is.
    w.loop.tracks = {part("a", Role::PercLow, "pa", "PercA"), part("b", Role::PercMid, "pb", "PercB")};
    // The pair starts with a gap of 0, so the new gap is the whole gain: 0.05 for pb_exact, 0.0625
    // for pc_more. The gain has to exceed 0.05, not just reach it.
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "pb");
    w.loop.tracks = {part("a", Role::PercLow, "pa", "PercA"), part("c", Role::PercMid, "pc", "PercC")};
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "pc_more");
}

TEST(KitCoherence, LaterPartsAreScoredAgainstTheSettledEarlierOnes) {
    KitWorld w;
    auto in = [](tbx::Sample s, const std::string& group) {
        s.group = group;
        return s;
    };
    // The snare moves first and brightens; the clap is then judged against
    // the hats and the new backbeat maximum, which leaves it nothing to gain.
    w.catalog->setSamples({
        in(kitSound("kick", 0.3f), "Kick"),
        in(kitSound("snare_dark", 0.1f), "Snare"),
        in(kitSound("snare_bright", 0.45f), "Snare"),
        in(kitSound("clap_dark", 0.1f), "Clap"),
        in(kitSound("clap_mid", 0.4f), "Clap"),
        in(kitSound("hat", 0.5f), "Hat"),
    });
    w.loop.tracks = {part("kick", Role::Kick, "kick", "Kick"), part("snare", Role::Snare, "snare_dark", "Snare"),
                     part("clap", Role::Clap, "clap_dark", "Clap"), part("hat", Role::ClosedHat, "hat", "Hat")};
    // The brightest backbeat part counts. Moving the snare from 0.1 to 0.45 passes the kick at 0.3
    // and stays under the hat at 0.5, a gain of 0.6. A clap at 0.4 would then leave the maximum at
    // 0.45 and gain nothing.
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "snare_bright");
    EXPECT_EQ(w.loop.tracks[2].sample, "clap_dark");
    EXPECT_EQ(w.loop.tracks[3].sample, "hat");

    // Alone, the clap would have moved.
    w.loop.tracks = {part("kick", Role::Kick, "kick", "Kick"), part("clap", Role::Clap, "clap_dark", "Clap"),
                     part("hat", Role::ClosedHat, "hat", "Hat")};
    // Here the clap sets the maximum itself: going from 0.1 to 0.4 turns -0.3 against the kick
    // into +0.3 and keeps the 0.6 against the hat.
    tbx::kitCoherence(w.ctx(), w.loop);
    EXPECT_EQ(w.loop.tracks[1].sample, "clap_mid");
}

}  // namespace
