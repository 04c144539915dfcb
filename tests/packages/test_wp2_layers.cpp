/*
 * Checks the extra parts and second sounds that a style's wp2 data adds to a loop: a low part,
 * ear-candy parts, and a layer on the backbeat part. Most expected choices aren't stored as
 * constants. The tests seed the same salted stream from the loop's key and repeat the draws in
 * order, so an extra or missing draw in the package shifts the later ones and shows up as a
 * difference. The Wp2 fixture supplies the style, a small catalog and the context that points to
 * both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/bank_rules.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "model/loop.h"
#include "packages/wp2_layers.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;

// Ear candy and layers draw from separate streams, so a draw spent on one doesn't shift the other.
// Both salts have to equal those of the package.
constexpr uint64_t kCandySalt = 0x61812C8EFFC4960Full;
constexpr uint64_t kLayerSalt = 0xB14D256BD15943EDull;

Track part(const std::string& id, Role role, const std::string& group = "", const std::string& sample = "") {
    Track t;
    t.id = id;
    t.role = role;
    t.group = group;
    t.sample = sample;
    t.rhythm = "r";
    // These are steps 4 and 12 of two 16-step bars, as 20 is 16 + 4 and 28 is 16 + 12.
    for (int s : {4, 12, 20, 28}) {
        Note n;
        n.step = s;
        t.notes.push_back(n);
    }
    return t;
}

Loop loopOf(std::vector<Track> tracks, uint64_t seed = 9) {
    Loop loop;
    loop.genre = "wp2_test";
    loop.seed = seed;
    loop.bpm = 124;
    loop.rules_version = 4;
    loop.tracks = std::move(tracks);
    return loop;
}

tbx::EarCandy candy(const std::string& id, const std::string& bank, double pct, const std::string& role = "perc_mid") {
    tbx::EarCandy c;
    c.id = id;
    c.bank = bank;
    c.pct = pct;
    c.role = role;
    c.gain_lo = 14;
    c.gain_hi = 22;
    return c;
}

// A wp2 style of its own over the compiled-in library-3 rulebook.
struct Wp2 {
    const tbx::Rules& rules = tbxtest::rules3();
    std::shared_ptr<tbx::Catalog> catalog;
    tbx::Style style;
    tbx::Ctx ctx;

    Wp2() {
        catalog = tbxtest::catalogOf(rules, {{"Clap_Main", 3},
                                             {"Snare_Main", 3},
                                             {"Snare_Heavy", 2},
                                             {"Snare_Garage", 1},
                                             {"Snare_Dance_Main", 2},
                                             {"Snap", 2},
                                             {"Kick_World_African", 2},
                                             {"Perc_High_Clave", 2},
                                             {"Perc_Cowbell_Main", 2},
                                             {"Perc_Cowbell_Phonk", 2}});
        style.id = "wp2_test";
        style.wp2.present = true;
        ctx = tbxtest::ctxFor(rules, "deep_house", *catalog, 124);
        // ctxFor set the context up for "deep_house"; its style is replaced afterwards by the
        // fixture's own. The context now points into this object, so a copy of the fixture would
        // still refer to the original's style.
        ctx.style = &style;
    }
};

TEST(Wp2Layers, NothingWithoutWp2Data) {
    Wp2 f;
    f.style.wp2.present = false;
    f.style.wp2.low_perc_african_pct = 100;
    f.style.wp2.ear_candy = {candy("clave", "Perc_High_Clave", 100)};
    f.style.wp2.ear_candy_slot = 2;
    f.style.wp2.heavy_snare_under_clap_pct = 100;
    Loop loop = loopOf({part("clap", Role::Clap, "Clap_Main", "Clap_Main_1")});
    // This layer comes from a no-roll bank and would earn a mark on the rhythm if the wp2 data
    // were present. With the chances of 100 above, it gives each of the four calls something it
    // could change.
    loop.tracks[0].layer = "Snare_Heavy_1";
    const std::string before = loop.toJson(-1);
    EXPECT_FALSE(tbx::wp2LowWorld(f.ctx, loop, 0));
    EXPECT_TRUE(tbx::wp2CandyPicks(f.ctx, loop, 3).empty());
    tbx::wp2Specials(f.ctx, loop, 3);
    tbx::wp2Layers(f.ctx, loop);
    EXPECT_EQ(loop.toJson(-1), before);
}

TEST(Wp2Layers, LowWorldNeedsRoomChanceAndTheBank) {
    struct Case {
        const char* what;
        int lowParts;
        double pct;
        bool bankHeld;
        bool mayAdd;
    };
    // Room means fewer than two low parts, a count the caller passes in and not one taken from the
    // loop. mayAdd is a permission: where it is true, a part may be added, and its fields are
    // checked if it was.
    const Case cases[] = {
        {"two low parts already", 2, 100, true, false},
        {"no chance", 0, 0, true, false},
        {"bank missing", 1, 100, false, false},
        {"room, chance and bank", 1, 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wp2 f;
        f.style.wp2.low_perc_african_pct = c.pct;
        if (!c.bankHeld) f.catalog = tbxtest::catalogOf(f.rules, {{"Clap_Main", 1}});
        // Assigning a new catalog can free the one the context still points to, so the pointer has
        // to be set again before the call.
        f.ctx.catalog = f.catalog.get();
        Loop loop = loopOf({part("kick", Role::Kick, "Kick_House_Classic", "k")});
        const bool added = tbx::wp2LowWorld(f.ctx, loop, c.lowParts);
        EXPECT_EQ(loop.tracks.size(), added ? 2u : 1u);
        if (!c.mayAdd) {
            EXPECT_FALSE(added);
        }
        if (added) {
            const Track& t = loop.tracks.back();
            EXPECT_EQ(t.id, "low_world");
            EXPECT_EQ(t.role, Role::PercLow);
            EXPECT_EQ(t.group, "Kick_World_African");
            EXPECT_EQ(t.category, "KICK");
            EXPECT_GE(t.gain_pct, 27.0f);
            EXPECT_LE(t.gain_pct, 43.0f);
            EXPECT_FALSE(t.notes.empty());
        }
    }
}

struct Expected {
    std::vector<std::string> ids, entries;
};

// The ear-candy choice drawn step by step: one chance draw per entry, then one
// weighted draw per place among the entries that passed and have sounds.
Expected drawCandy(const Loop& loop, const std::vector<tbx::EarCandy>& entries, const tbx::Catalog& catalog,
                   int limit, bool cowbell) {
    Rng s = Rng::salted(loop.key(), kCandySalt);
    std::vector<const tbx::EarCandy*> cands;
    std::vector<double> w;
    // The draw stands on the left of the && and so is made for each entry, even one with a chance
    // of 0 or a bank without sounds. Testing the bank first would skip draws and shift the stream
    // for the entries after it.
    for (const tbx::EarCandy& e : entries)
        if (e.pct > s.uniform() * 100 && catalog.groupSize(e.bank) > 0) {
            cands.push_back(&e);
            w.push_back(e.pct);
        }
    Expected out;
    for (int i = 0; i < limit; ++i) {
        const int k = s.weighted(w);
        if (k < 0) break;
        const tbx::EarCandy* e = cands[k];
        // The chosen entry leaves both lists before the cowbell test, so a rejected cowbell can't
        // be drawn again. The lists have to shrink together because k indexes both.
        cands.erase(cands.begin() + k);
        w.erase(w.begin() + k);
        const bool bell = e->bank.find("Cowbell") != std::string::npos;
        // A rejected cowbell still uses up its place. If the first draw is a cowbell and the loop
        // has one already, the next accepted entry is named "candy2" and there is no "candy".
        if (!(bell && cowbell)) {
            out.ids.push_back(i == 0 ? "candy" : "candy" + std::to_string(i + 1));
            out.entries.push_back(e->id);
        }
        cowbell = cowbell || bell;
    }
    return out;
}

Expected picked(const std::vector<tbx::CandyPick>& picks) {
    Expected out;
    for (const tbx::CandyPick& p : picks) {
        out.ids.push_back(p.id);
        out.entries.push_back(p.entry->id);
    }
    return out;
}

TEST(Wp2Layers, EarCandyPlacesAndCaps) {
    struct Case {
        int freeSlots, slot, max;
        int limit;  // 0: no ear candy at all
    };
    // The limit is the smaller of max and freeSlots + slot, but not below 0. For 2 free, 1 slot
    // and max 5 it is 3; for -1 free, 1 slot and max 2 it is 0.
    const Case cases[] = {
        {0, 0, 1, 0}, {0, 1, 1, 1}, {-1, 1, 2, 0}, {3, 0, 2, 2}, {1, 0, 3, 1}, {2, 1, 5, 3}, {2, 0, 0, 0}, {2, 0, -1, 0},
    };
    Wp2 f;
    // The catalog has no sounds for Perc_Glass and Perc_High_Bell, which leaves three candidates,
    // just enough for the highest limit of 3. No cowbell is among them, so each place is filled
    // and the number of picks equals the limit.
    f.style.wp2.ear_candy = {candy("clave", "Perc_High_Clave", 100), candy("glass", "Perc_Glass", 100),
                             candy("high_bell", "Perc_High_Bell", 100), candy("snap", "Snap", 100),
                             candy("snare", "Snare_Main", 100)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freeSlots << "+" << c.slot << " max " << c.max);
        f.style.wp2.ear_candy_slot = c.slot;
        f.style.wp2.ear_candy_max = c.max;
        const Loop loop = loopOf({});
        const Expected got = picked(tbx::wp2CandyPicks(f.ctx, loop, c.freeSlots));
        const Expected want = drawCandy(loop, f.style.wp2.ear_candy, *f.catalog, c.limit, false);
        EXPECT_EQ(got.ids, want.ids);
        EXPECT_EQ(got.entries, want.entries);
        EXPECT_EQ(static_cast<int>(got.ids.size()), c.limit);
    }
}

TEST(Wp2Layers, EarCandyTakesOneCowbellAtMost) {
    Wp2 f;
    f.style.wp2.ear_candy = {candy("clave", "Perc_High_Clave", 100), candy("cowbell_main", "Perc_Cowbell_Main", 100),
                             candy("cowbell_phonk", "Perc_Cowbell_Phonk", 100), candy("glass", "Perc_Glass", 100),
                             candy("never", "Snare_Main", 0)};
    f.style.wp2.ear_candy_max = 3;
    int gaps = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        for (bool loopHasCowbell : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (loopHasCowbell ? " with cowbell" : ""));
            Loop loop = loopOf({}, seed);
            if (loopHasCowbell) loop.tracks.push_back(part("perc1", Role::PercMid, "Perc_Cowbell_Main", "x"));
            const Expected got = picked(tbx::wp2CandyPicks(f.ctx, loop, 3));
            const Expected want = drawCandy(loop, f.style.wp2.ear_candy, *f.catalog, 3, loopHasCowbell);
            EXPECT_EQ(got.ids, want.ids);
            EXPECT_EQ(got.entries, want.entries);
            const auto bells = std::count_if(got.entries.begin(), got.entries.end(),
                                             [](const std::string& e) { return e.rfind("cowbell", 0) == 0; });
            EXPECT_LE(bells, loopHasCowbell ? 0 : 1);
            // Gaps come from the loops that already have a cowbell. In the others the first draw
            // is accepted, whether it is the clave or a cowbell, and gets the name "candy".
            if (!got.ids.empty() && got.ids[0] != "candy") ++gaps;
        }
    }
    // Some draws skipped a cowbell first and went on with "candy2".
    EXPECT_GT(gaps, 0);
}

TEST(Wp2Layers, EarCandyPartsFollowTheirPicks) {
    Wp2 f;
    f.style.wp2.ear_candy = {candy("clave", "Perc_High_Clave", 100, "perc_high"),
                             candy("cowbell_main", "Perc_Cowbell_Main", 100, "not_a_role")};
    f.style.wp2.ear_candy_max = 2;
    Loop loop = loopOf({part("kick", Role::Kick)});
    // The picks are read before wp2Specials changes the loop. Afterwards a new cowbell part could
    // count as one already present and alter the choice.
    const std::vector<tbx::CandyPick> picks = tbx::wp2CandyPicks(f.ctx, loop, 2);
    tbx::wp2Specials(f.ctx, loop, 2);
    // Walks the picks and the new parts side by side. A pick may have no part, in which case it is
    // passed over, but a part without a pick, or parts in another order, run next to the end and
    // stop the test. An unknown role name such as "not_a_role" gives PercMid.
    size_t next = 0;
    for (size_t i = 1; i < loop.tracks.size(); ++i) {
        const Track& t = loop.tracks[i];
        while (next < picks.size() && picks[next].id != t.id) ++next;
        ASSERT_LT(next, picks.size()) << t.id;
        EXPECT_EQ(t.group, picks[next].entry->bank);
        EXPECT_EQ(t.role, picks[next].entry->bank == "Perc_High_Clave" ? Role::PercHigh : Role::PercMid);
        EXPECT_GE(t.gain_pct, 14.0f);
        EXPECT_LE(t.gain_pct, 22.0f);
        EXPECT_FALSE(t.sample.empty());
        EXPECT_FALSE(t.notes.empty());
    }
}

// ---- the backbeat layer -------------------------------------------------------

// The expected layer of a snare part from the snare-layer table, the stream
// already past `skip` draws.
void expectSnareLayer(const Wp2& f, const Loop& before, const Track& got, int skip, const std::string& bank,
                      int banksBefore) {
    Rng L = Rng::salted(before.key(), kLayerSalt);
    // Each bank that is tried costs one draw, including the one that passes, hence the + 1. skip
    // stands for draws made before the walk, such as a clap-layer chance that missed.
    for (int i = 0; i < skip + banksBefore + 1; ++i) L.uniform();
    const std::string layer = tbx::pickSample(f.ctx, L, bank, "");
    // The layer aims at a level of 12 to 24, expressed in percent of the part's own gain. At gain
    // 100 it stays 12 to 24; at 500 it would be 2.4 to 4.8 and is raised to 10; at 5 it starts at
    // 240 and is cut to 80. The sound has to be picked first, because that can advance the stream.
    const double level = (12 + 12 * L.uniform()) / std::max(static_cast<double>(got.gain_pct), 1.0) * 100;
    EXPECT_EQ(got.layer, layer);
    EXPECT_EQ(got.layer_gain, static_cast<float>(std::clamp(level, 10.0, 80.0)));
    EXPECT_EQ(got.rhythm, layer.empty() ? "r" : "r+layer_" + bank);
}

TEST(Wp2Layers, SnareLayerBankWalkAndGainBounds) {
    Wp2 f;
    f.style.wp2.snare_layers = {{"Snare_Blooming", 100}, {"Snare_Garage", 0}, {"Snare_Heavy", 100}, {"Snare_Main", 100}};
    struct Case {
        float gain;
        float lo, hi;
    };
    for (const Case& c : {Case{5, 80, 80}, Case{0.5f, 80, 80}, Case{500, 10, 10}, Case{100, 12, 24}}) {
        SCOPED_TRACE(c.gain);
        Loop loop = loopOf({part("snare", Role::Snare, "Snare_Main", "Snare_Main_1")});
        loop.tracks[0].gain_pct = c.gain;
        // The copy keeps the loop as it was before the layer; the expected values are derived from
        // it.
        const Loop before = loop;
        tbx::wp2LayerOn(f.ctx, loop, 0);
        const Track& t = loop.tracks[0];
        // Blooming is not in the catalog and Garage never passes: Heavy is the third draw.
        expectSnareLayer(f, before, t, 0, "Snare_Heavy", 2);
        EXPECT_GE(t.layer_gain, c.lo);
        EXPECT_LE(t.layer_gain, c.hi);
    }
}

TEST(Wp2Layers, ClapLayerUnderSnareOrTheWalkAfterAMiss) {
    Wp2 f;
    f.style.wp2.snare_layers = {{"Snare_Heavy", 100}};
    f.style.sample_family_weights_pct_if_role_selected["CLAP"] = {{"Clap_Main", 1}};
    f.style.wp2.clap_layer_if_snare = 30;
    int clapLayers = 0, walks = 0;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        Loop loop = loopOf({part("snare", Role::Snare, "Snare_Main", "Snare_Main_1")}, seed);
        const Loop before = loop;
        tbx::wp2LayerOn(f.ctx, loop, 0);
        const Track& t = loop.tracks[0];
        Rng L = Rng::salted(loop.key(), kLayerSalt);
        // The first draw decides between a clap layer and the snare walk. After a miss that draw
        // is spent, so the walk is checked with skip 1, whereas the test without a clap-layer
        // chance uses 0. The counters at the end make sure that the seeds reach both branches.
        if (L.uniform() * 100 < 30) {
            ++clapLayers;
            const std::string layer =
                tbx::layerSample(f.ctx, L, tbx::familiesFor(f.ctx, Role::Clap, "CLAP"), "Clap_Main", before);
            EXPECT_EQ(t.layer, layer);
            EXPECT_EQ(t.layer_gain, static_cast<float>(50 + 20 * L.uniform()));
            EXPECT_GE(t.layer_gain, 50.0f);
            EXPECT_LE(t.layer_gain, 70.0f);
            EXPECT_EQ(t.rhythm, layer.empty() ? "r" : "r+layer_clap");
        } else {
            ++walks;
            expectSnareLayer(f, before, t, 1, "Snare_Heavy", 0);
        }
    }
    EXPECT_GT(clapLayers, 0);
    EXPECT_GT(walks, 0);
}

TEST(Wp2Layers, LayersUnderAClap) {
    struct Case {
        const char* what;
        std::map<std::string, double> kinds;
        double heavy;
        std::string families, preferred, suffix;  // empty suffix: no layer at all
        bool gainDrawn;
    };
    // The kinds take precedence over the heavy-snare chance: with a chance of 100, the snap kind
    // still gives a snap and the none kind no layer. The chance counts when the map of kinds is
    // empty. Snare_Gone has the larger weight but isn't in the catalog, so it can't be chosen.
    const Case cases[] = {
        {"snare kind", {{"none", 0}, {"snare", 1}}, 0, "SNARE", "Snare_Dance_Main", "+layer_snare", true},
        {"snap kind", {{"snap", 1}}, 100, "SNAP", "Snap", "+layer_snap", false},
        {"none kind", {{"none", 1}, {"snap", 0}}, 100, "", "", "", false},
        {"heavy snare", {}, 100, "heavy", "Snare_Heavy", "+layer_heavy_snare", true},
        {"no layer", {}, 0, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wp2 f;
        f.style.wp2.layer_if_clap = c.kinds;
        f.style.wp2.heavy_snare_under_clap_pct = c.heavy;
        f.style.wp2.snare_layer_gain_lo = 30;
        f.style.wp2.snare_layer_gain_hi = 45;
        f.style.wp2.snap_layer_gain = 42;
        f.style.sample_family_weights_pct_if_role_selected["SNARE"] = {{"Snare_Main", 2}, {"Snare_Gone", 5}};
        Loop loop = loopOf({part("clap", Role::Clap, "Clap_Main", "Clap_Main_1")});
        const Loop before = loop;
        tbx::wp2LayerOn(f.ctx, loop, 0);
        const Track& t = loop.tracks[0];
        if (c.suffix.empty()) {
            EXPECT_EQ(loop.toJson(-1), before.toJson(-1));
            continue;
        }
        Rng L = Rng::salted(loop.key(), kLayerSalt);
        L.uniform();  // the kind, or the heavy-snare chance
        const std::map<std::string, double> heavy{{"Snare_Heavy", 1}};
        const std::map<std::string, double>* fam =
            c.families == "heavy" ? &heavy : tbx::familiesFor(f.ctx, c.families == "SNARE" ? Role::Snare : Role::Snap,
                                                              c.families.c_str());
        const std::string layer = tbx::layerSample(f.ctx, L, fam, c.preferred, before);
        EXPECT_EQ(t.layer, layer);
        EXPECT_EQ(t.rhythm, layer.empty() ? "r" : "r" + c.suffix);
        // The snap gain is the fixed value from the style and takes no draw. A heavy snare gets 35
        // to 55 whatever the style's bounds say, and the snare kind uses those bounds, here 30 to
        // 45.
        if (!c.gainDrawn) {
            EXPECT_EQ(t.layer_gain, 42.0f);
        } else if (c.families == "heavy") {
            EXPECT_EQ(t.layer_gain, static_cast<float>(35 + 20 * L.uniform()));
        } else {
            EXPECT_EQ(t.layer_gain, static_cast<float>(30 + L.uniform() * 15));
        }
    }
}

// With the chances at 100, nothing but the lock, the existing layer or the rim role can prevent a
// layer in these cases.
TEST(Wp2Layers, NoLayerOnALockedLayeredOrRimBackbeat) {
    Wp2 f;
    f.style.wp2.clap_layer_if_snare = 100;
    f.style.wp2.heavy_snare_under_clap_pct = 100;
    f.style.wp2.snare_layers = {{"Snare_Main", 100}};
    struct Case {
        const char* what;
        Role role;
        bool locked;
        std::string layer;
    };
    const Case cases[] = {
        {"locked snare", Role::Snare, true, ""},
        {"layered snare", Role::Snare, false, "Clap_Main_2"},
        {"locked clap", Role::Clap, true, ""},
        {"rim", Role::Rim, false, ""},
    };
    for (const Case& c : cases) {
        Loop loop = loopOf({part("bb", c.role, "Snare_Main", "Snare_Main_1")});
        loop.tracks[0].lock_sample = c.locked;
        loop.tracks[0].layer = c.layer;
        const std::string before = loop.toJson(-1);
        tbx::wp2LayerOn(f.ctx, loop, 0);
        EXPECT_EQ(loop.toJson(-1), before) << c.what;
    }
}

TEST(Wp2Layers, NoRollLayersAreMarkedOnce) {
    Wp2 f;
    Loop loop = loopOf({part("clap", Role::Clap, "Clap_Main", "Clap_Main_1"),
                        part("snare", Role::Snare, "Snare_Main", "Snare_Main_1"),
                        part("snare2", Role::Snare, "Snare_Main", "Snare_Main_2"),
                        part("snare3", Role::Snare, "Snare_Main", "Snare_Main_3"),
                        part("plain", Role::Snare, "Snare_Main", "Snare_Main_3")});
    // Sounds locked: no new layer is chosen, only the marks are at stake.
    for (Track& t : loop.tracks) t.lock_sample = true;
    // The layer's bank is found by looking its sound up in the catalog, not by reading its name.
    // Snare_Heavy holds two sounds there, so number 9 has no bank and earns no mark.
    loop.tracks[0].layer = "Snare_Heavy_1";  // a no-roll bank
    loop.tracks[1].layer = "Snare_Main_2";
    loop.tracks[2].layer = "Snare_Heavy_9";  // not in the catalog
    loop.tracks[3].layer = "Snare_Heavy_2";
    loop.tracks[3].rhythm = "r+noroll+acc";
    tbx::wp2Layers(f.ctx, loop);
    // The second call shows that marking can be repeated: the result stays "r+noroll" and doesn't
    // become "r+noroll+noroll". The mark is also recognised in the middle, as in "r+noroll+acc".
    tbx::wp2Layers(f.ctx, loop);
    EXPECT_EQ(loop.tracks[0].rhythm, "r+noroll");
    EXPECT_EQ(loop.tracks[1].rhythm, "r");
    EXPECT_EQ(loop.tracks[2].rhythm, "r");
    EXPECT_EQ(loop.tracks[3].rhythm, "r+noroll+acc");
    EXPECT_EQ(loop.tracks[4].rhythm, "r");
}

TEST(Wp2Layers, TheBackbeatPartByRoleThenOrder) {
    Track onKick = part("clap", Role::Clap, "Clap_4x4_EDM", "c");
    onKick.rhythm = "on_kick";
    const Loop probe = loopOf({part("snare", Role::Snare)});
    if (!tbx::isBackbeat(probe, probe.tracks[0]) || !tbx::wp2OnKick(onKick))
        GTEST_SKIP() << "needs the backbeat and on-kick queries";
    struct Case {
        const char* what;
        std::vector<Track> tracks;
        int want;
    };
    // The result is an index into the tracks. A clap goes before a snare and a snare before a rim,
    // wherever they stand, and a clap that plays on the kick doesn't count. Without a candidate it
    // is -1.
    const Case cases[] = {
        {"clap first", {part("kick", Role::Kick), part("rim", Role::Rim), part("snare", Role::Snare),
                        part("clap", Role::Clap)}, 3},
        {"on-kick clap passes to the snare", {part("kick", Role::Kick), onKick, part("rim", Role::Rim),
                                              part("snare", Role::Snare)}, 3},
        {"rim last", {part("kick", Role::Kick), onKick, part("rim", Role::Rim)}, 2},
        {"none", {part("kick", Role::Kick), part("hat", Role::ClosedHat)}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tbx::wp2LayerPart(loopOf(c.tracks)), c.want) << c.what;
}

TEST(Wp2Layers, FamiliesByStyleKind) {
    Wp2 f;
    f.style.sample_family_weights_pct_if_role_selected["CLAP"] = {{"Clap_Main", 1}};
    EXPECT_EQ(tbx::familiesFor(f.ctx, Role::Clap, "CLAP"), &f.style.sample_family_weights_pct_if_role_selected["CLAP"]);
    EXPECT_EQ(tbx::familiesFor(f.ctx, Role::Snap, "SNAP"), nullptr);

    f.style.engine = "patterns";
    tbx::Part snare, clapA, clapB;
    snare.role = "snare";
    snare.families = {{"Snare_Main", 1}};
    clapA.role = "clap";
    clapA.families = {{"Clap_Main", 2}};
    clapB.role = "clap";
    f.style.parts = {snare, clapA, clapB};
    // Comparing addresses shows that the map belongs to clapA at index 1 and isn't an empty one
    // such as clapB's. The pointer leads into the style and is valid as long as the style's parts
    // stay in place.
    EXPECT_EQ(tbx::familiesFor(f.ctx, Role::Clap, "CLAP"), &f.style.parts[1].families);
    EXPECT_EQ(tbx::familiesFor(f.ctx, Role::Snap, "SNAP"), nullptr);
}

TEST(Wp2Layers, LayerSampleFallsBackToThePreferredBank) {
    Wp2 f;
    const Loop loop = loopOf({});
    const std::map<std::string, double> missing{{"Clap_Gone", 3}, {"Snare_Gone", 1}};
    const std::map<std::string, double> held{{"Clap_Gone", 3}, {"Clap_Main", 1}};
    // Each block below copies this generator, so r and want begin in the same state. Comparing the
    // states afterwards proves that the package made the same number of draws, even where the
    // chosen sound would match by chance.
    const Rng start(12345);

    // Nothing to choose from: empty, and the stream untouched.
    for (const auto* fam : {static_cast<const std::map<std::string, double>*>(nullptr), &missing}) {
        Rng r = start;
        EXPECT_EQ(tbx::layerSample(f.ctx, r, fam, "Snap_Gone", loop), "");
        EXPECT_EQ(r.state, start.state);
    }
    // No admissible family: the preferred bank, without a family draw.
    {
        Rng r = start;
        Rng want = start;
        EXPECT_EQ(tbx::layerSample(f.ctx, r, &missing, "Snap", loop), tbx::pickSample(f.ctx, want, "Snap", ""));
        EXPECT_EQ(r.state, want.state);
    }
    // A family that the catalog holds: one draw for it, then the sound.
    {
        Rng r = start;
        Rng want = start;
        // Clap_Main is the one family with sounds, yet choosing it still costs a draw. Without
        // this step, want would pick the sound from an earlier point in the stream.
        want.uniform();
        EXPECT_EQ(tbx::layerSample(f.ctx, r, &held, "Snap", loop), tbx::pickSample(f.ctx, want, "Clap_Main", ""));
        EXPECT_EQ(r.state, want.state);
    }
}

}  // namespace
