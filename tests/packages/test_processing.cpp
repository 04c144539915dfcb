/*
 * Pins the per-part processing draws to exact results: the triangular draw, the depth and on/off
 * rules, the role keys, and the settings drawn for a single part or for a reverse-hat pair.
 * Expected values are rebuilt from a second random stream that starts from the same key, so a draw
 * that is added, dropped or moved shows up as a wrong number. drawsOf replays that stream, curveOf
 * and hundredths turn raw draws into settings, and hatWorld supplies a style with a known
 * closed_hat entry and release range. The world must be adjusted before the draw is called,
 * because the draw reads it through its context.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "generator/rng.h"
#include "library/catalog.h"
#include "package_fixture.h"
#include "packages/processing.h"
#include "packages/tri.h"

namespace {

using pkgtest::loopOf;
using pkgtest::track;
using pkgtest::world;
using tbx::Proc;
using tbx::Role;

// Comparing the generator state with a copy advanced once proves the number of draws, which the
// later draws on the same stream depend on. An empty or reversed range such as 0.6 to 0.2 still
// uses up its draw and returns lo.
TEST(Tri, TakesExactlyOneDrawAndStaysInRange) {
    struct Case {
        double lo, hi;
    };
    const Case cases[] = {{0.25, 0.75}, {10, 90}, {0.5, 0.5}, {0.6, 0.2}};
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            // The odd multiplier wraps in 64 bits, so the 300 small seeds become distinct, widely
            // spread starting states.
            tbx::Rng r(seed * 0x9E3779B97F4A7C15ull);
            tbx::Rng oneStep = r;
            oneStep.next();
            const double v = tbx::tri(r, c.lo, c.hi);
            EXPECT_EQ(r.state, oneStep.state) << c.lo << " " << c.hi;
            if (c.lo < c.hi) {
                EXPECT_GE(v, c.lo);
                EXPECT_LT(v, c.hi);
            } else {
                EXPECT_EQ(v, c.lo);
            }
        }
    }
}

// The lower half follows sqrt(u / 2) and the upper half mirrors it as 1 - sqrt((1 - u) / 2). So u
// = 0.125 gives sqrt(0.0625) = 0.25, and u = 0.98 gives 1 - sqrt(0.01) = 0.9.
TEST(Tri, SymmetricTriangleAroundTheMiddle) {
    struct Case {
        double u, t;
    };
    const Case cases[] = {{0.0, 0.0}, {0.125, 0.25}, {0.4999999, std::sqrt(0.4999999 / 2)}, {0.5, 0.5},
                          {0.875, 0.75}, {0.98, 0.9}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(tbx::triangular(c.u), c.t) << c.u;
    // Each half holds half of the draws and the middle is the most likely.
    for (double u : {0.01, 0.1, 0.3, 0.45}) EXPECT_NEAR(tbx::triangular(u) + tbx::triangular(1.0 - u), 1.0, 1e-12);
    // The argument is the largest double below 1. The result must not round up to 1, or a draw
    // could land on the upper bound that the range test above excludes.
    EXPECT_LT(tbx::triangular(1.0 - 0x1.0p-53), 1.0);
}

// Depth is the scale, held to 0..100, times amount / 100, then divided by 100: scale 50 with
// amount 100 gives 0.5. The comparison has no tolerance, so regrouping the float product or
// computing it in double makes the small-value rows fail.
TEST(ProcDepth, SinglePrecisionInTheStatedOrder) {
    struct Case {
        int scale;
        float amount;
        float depth;
    };
    const Case cases[] = {
        {100, 50, 0.5f},
        {150, 50, 0.5f},   // scale held at 100
        {-5, 50, 0.0f},    // and at 0
        {100, -3, 0.0f},   // a negative amount is none
        {100, 250, 1.0f},  // amount held at 100
        {50, 100, 0.5f},
        // 1 x (33 / 100) / 100 in float: one bit above what any other
        // grouping of the same product gives (0.0033f).
        {1, 33, 0x1.b089a2p-9f},
        {2, 61, 0x1.8fc506p-7f},
    };
    for (const Case& c : cases) {
        tbx::Loop l = loopOf(6, 1);
        l.processing_scale = c.scale;
        tbx::Track t = track("hat", Role::ClosedHat);
        t.processing.amount = c.amount;
        EXPECT_EQ(tbx::procDepth(l, t), c.depth) << c.scale << " " << c.amount;
    }
    // Guards the table itself: if both literals were the same float, the row with scale 1 and
    // amount 33 could not tell one grouping from another.
    EXPECT_NE(0x1.b089a2p-9f, 0.0033f);
}

// The first row meets every condition and is active. Each later row changes one field from it, so
// a failure names the condition that was lost.
TEST(ProcActive, NeedsPerPartModeOnNotKickAndDepth) {
    struct Case {
        const char* what;
        int processing, scale;
        bool on;
        Role role;
        float amount;
        bool active;
    };
    const Case cases[] = {
        {"ducked hat", 1, 100, true, Role::ClosedHat, 40, true},
        {"kick is never ducked", 1, 100, true, Role::Kick, 40, false},
        {"global mode", 0, 100, true, Role::ClosedHat, 40, false},
        {"off", 1, 100, false, Role::ClosedHat, 40, false},
        {"scale 0", 1, 0, true, Role::ClosedHat, 40, false},
        {"amount 0", 1, 100, true, Role::ClosedHat, 0, false},
        {"negative amount", 1, 100, true, Role::ClosedHat, -10, false},
    };
    for (const Case& c : cases) {
        tbx::Loop l = loopOf(6, 1);
        l.processing = c.processing;
        l.processing_scale = c.scale;
        tbx::Track t = track("p", c.role);
        t.processing.on = c.on;
        t.processing.amount = c.amount;
        EXPECT_EQ(tbx::procActive(l, t), c.active) << c.what;
    }
}

// Mode 1 is carried as it is. Mode 0 is carried when the source has a sidechain amount or rules
// version 6, since an older loop without either may just hold the default. The scale is copied in
// all rows, even where the mode stays behind.
TEST(KeepMode, CarriesTheModeOnlyWhenItMeansSomething) {
    struct Case {
        const char* what;
        int srcMode, sidechain, rulesVersion, dstMode, expected;
    };
    // In the three rows that carry the mode, the target starts with the other value, so a skipped
    // copy is visible. The last row has both a sidechain amount and new rules, which shows that
    // neither lets an unknown mode through.
    const Case cases[] = {
        {"per-part mode", 1, 0, 5, 0, 1},
        {"global with a pump amount", 0, 1, 5, 1, 0},
        {"global under wp5 rules", 0, 0, 6, 1, 0},
        {"old global loop without pump says nothing", 0, 0, 5, 1, 1},
        {"an unknown mode is not carried", 2, 5, 8, 1, 1},
    };
    for (const Case& c : cases) {
        tbx::Loop src = loopOf(c.rulesVersion, 1), dst = loopOf(8, 2);
        src.processing = c.srcMode;
        src.sidechain = c.sidechain;
        src.processing_scale = 37;
        dst.processing = c.dstMode;
        // The target comes first and the source second; swapping them would still compile.
        tbx::wp5KeepMode(dst, src);
        EXPECT_EQ(dst.processing, c.expected) << c.what;
        EXPECT_EQ(dst.processing_scale, 37) << c.what;
    }
}

TEST(ProcRoleKey, RolesAndTheBackbeat) {
    tbx::Loop l = loopOf(6, 1);
    struct Case {
        const char* id;
        Role role;
        int shaker;
        const char* key;
    };
    // An empty key means that the part has no entry to look up, so its draw falls back to default
    // settings. Kind 2 selects shaker_open while 0 and 1 share shaker_fast. The reverse_hat row
    // passes kind 2 to show that the number does not give a key to another role.
    const Case cases[] = {
        {"snare", Role::Snare, 0, ""},  // carries the backbeat
        {"rim", Role::Rim, 0, ""},
        {"snap", Role::Snap, 0, "non_backbeat_snare"},
        {"closed_hat", Role::ClosedHat, 0, "closed_hat"},
        {"open_hat", Role::OpenHat, 0, "open_hat"},
        {"shaker", Role::Shaker, 2, "shaker_open"},
        {"shaker", Role::Shaker, 1, "shaker_fast"},
        {"shaker", Role::Shaker, 0, "shaker_fast"},
        {"ride", Role::Ride, 0, "ride"},
        {"crash", Role::Crash, 0, "crash"},
        {"perc1", Role::PercLow, 0, "perc_low"},
        {"perc2", Role::PercMid, 0, "perc_mid"},
        {"perc3", Role::PercHigh, 0, "perc_high"},
        {"perc4", Role::Tom, 0, "tom"},
        {"kick", Role::Kick, 0, ""},
        {"clap", Role::Clap, 0, ""},
        {"clap_fill", Role::ClapFill, 0, ""},
        {"snare_fill", Role::SnareFill, 0, ""},
        {"tamb_layer", Role::TambOverlay, 0, ""},
        {"reverse_clap", Role::ReverseClap, 0, ""},
        {"reverse_hat", Role::ReverseHat, 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tbx::procRoleKey(l, track(c.id, c.role), c.shaker), c.key) << c.id << " " << c.shaker;
    // A snap that stands in for the rim carries the backbeat.
    l.backbeat_mode = "rim_or_snap";
    EXPECT_EQ(tbx::procRoleKey(l, track("snap", Role::Snap), 0), "");
}

// The four draws of a part's processing stream, as the draw takes them.
struct Draws {
    // u1 decides on or off and u4 picks the curve, both as raw values from 0 up to but not
    // including 1. amount and release are already mapped to their ranges but not yet rounded or
    // limited.
    double u1, amount, release, u4;
};

Draws drawsOf(const tbx::Loop& l, const std::string& id, const tbx::Wp5Role& role, double rlo, double rhi) {
    // The stream's name contains the part id, so parts with different ids draw from streams of
    // their own. The four draws below must stay in this order, and all are taken even when u1
    // turns the part off.
    tbx::Rng r = tbx::Rng::sub(l.key(), id + ":wp5:proc");
    Draws d{};
    d.u1 = r.uniform();
    d.amount = tbx::tri(r, role.min, role.max);
    d.release = tbx::tri(r, rlo, rhi);
    d.u4 = r.uniform();
    return d;
}

// Cuts the unit range into curve 0 (tight), 1 (smooth) and 2 (pump), which gets what is left. With
// shares 0.25 and 0.5, a draw of 0.2 gives 0, 0.6 gives 1 and 0.75 gives 2.
int curveOf(double u4, double tight, double smooth) { return u4 < tight ? 0 : u4 < tight + smooth ? 1 : 2; }

double hundredths(double x) { return std::round(x * 100) / 100; }

std::unique_ptr<pkgtest::World> hatWorld(int upTo, const std::string& mode, double rlo, double rhi) {
    auto w = world(upTo);
    tbx::Wp5Style& s = w->style().wp5;
    s.mode = mode;
    s.release = {rlo, rhi};
    // The entry reads as a chance of 60 percent and an amount from 20 to 80.
    s.roles["closed_hat"] = {60, 20, 80};
    return w;
}

TEST(DrawProc, BeatKeyedDrawOrderOnKnownStreams) {
    auto w = hatWorld(6, "beat", 0.25, 0.6);
    const tbx::Wp5Role role = w->style().wp5.roles.at("closed_hat");
    int curves[3] = {0, 0, 0};
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        tbx::Loop l = loopOf(6, seed, {track("closed_hat", Role::ClosedHat)});
        const Draws d = drawsOf(l, "closed_hat", role, 0.25, 0.6);
        const Proc p = tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key());
        // A draw of 0.55 gives 60 > 55, so the part is on; 0.6 or more leaves it off. The checks
        // below are not tied to this result: an off part still carries its drawn amount, curve and
        // release.
        EXPECT_EQ(p.on, 60 > d.u1 * 100) << seed;
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(p.amount, static_cast<float>(std::round(d.amount))) << seed;
        EXPECT_EQ(p.amount, std::floor(p.amount));
        // A key on every beat: the medium row.
        EXPECT_EQ(p.curve, curveOf(d.u4, 0.25, 0.5)) << seed;
        // The release range ends at 0.6, below the limit of 0.9 of a one-beat gap, so just the
        // rounding to hundredths is seen here.
        EXPECT_EQ(p.release, static_cast<float>(hundredths(d.release))) << seed;
        EXPECT_EQ(p.phase, 0.0f);
        EXPECT_FALSE(p.lock);
        EXPECT_FALSE(p.user);
        EXPECT_FALSE(p.pair);
        EXPECT_EQ(p.shape, 0);
        ++curves[p.curve];
    }
    // Makes sure that the 40 seeds reached all three curves; otherwise the curve check could pass
    // without testing one of them.
    EXPECT_GT(curves[0], 0);
    EXPECT_GT(curves[1], 0);
    EXPECT_GT(curves[2], 0);
}

TEST(DrawProc, KickGapChoosesTheCurveRowAndLimitsTheDuck) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> kicks;  // one list per kick part
        bool muteFirst;
        double gap;
        double tight, smooth;
    };
    // The gap is the smallest distance between kicks in beats, at four steps a beat and around the
    // end of the 32-step loop: from 30 to 1 is 3 steps, or 0.75. A gap of 0.5 uses the tight-heavy
    // shares, 0.75 and 1 the medium ones, and 1.5 or more the free ones. Without an audible kick
    // the gap counts as one beat.
    const Case cases[] = {
        {"no kick", {}, false, 1.0, 0.25, 0.5},
        {"a muted kick is no kick", {{0, 8, 16, 24}}, true, 1.0, 0.25, 0.5},
        {"four on the floor", {{0, 4, 8, 12, 16, 20, 24, 28}}, false, 1.0, 0.25, 0.5},
        {"two close kicks", {{0, 2}}, false, 0.5, 0.6, 0.3},
        {"three quarters of a beat is medium", {{0, 3, 16, 19}}, false, 0.75, 0.25, 0.5},
        {"a beat and a half is free", {{0, 6, 16, 22}}, false, 1.5, 0.1, 0.3},
        {"one kick: the whole loop", {{4}}, false, 8.0, 0.1, 0.3},
        {"two kicks on one step count once", {{0}, {0}}, false, 8.0, 0.1, 0.3},
        {"the wrap from the last kick to the first", {{1, 30}}, false, 0.75, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        auto w = hatWorld(6, "kick", 0.25, 0.6);
        const tbx::Wp5Role role = w->style().wp5.roles.at("closed_hat");
        for (uint64_t seed = 1; seed <= 12; ++seed) {
            std::vector<tbx::Track> tracks;
            for (size_t k = 0; k < c.kicks.size(); ++k) {
                tracks.push_back(track("kick" + std::to_string(k), Role::Kick, c.kicks[k]));
                if (k == 0) tracks.back().mute = c.muteFirst;
            }
            // The hat goes in last, so tracks.back() is the part to draw however many kicks a case
            // has.
            tracks.push_back(track("closed_hat", Role::ClosedHat));
            tbx::Loop l = loopOf(6, seed, tracks);
            const Draws d = drawsOf(l, "closed_hat", role, 0.25, 0.6);
            const Proc p = tbx::wp5DrawProc(w->ctx, l, l.tracks.back(), l.key());
            EXPECT_EQ(p.mode, 1) << c.what;
            EXPECT_EQ(p.curve, curveOf(d.u4, c.tight, c.smooth)) << c.what << " " << seed;
            // The duck may fill at most 0.9 of the gap: with a gap of 0.5, a draw of 0.58 is cut
            // to 0.45. The result is also held between 0.1 and 1. With draws from 0.25 to 0.6, the
            // 0.5 gap is the one that really cuts.
            const double x = std::min(0.9 * c.gap, d.release);
            EXPECT_EQ(p.release, static_cast<float>(x < 0.1 ? 0.1 : hundredths(std::min(x, 1.0)))) << c.what;
        }
    }
}

TEST(DrawProc, DuckLengthBoundsOfBothShapes) {
    struct Case {
        const char* what;
        int upTo, rulesVersion;
        const char* mode;
        std::vector<int> kicks;
        double release;
        float expected;
        int shape;
    };
    // Shape 0 holds the length between 0.1 and 1, shape 1 between 0.17 and 0.7. Shape 1 needs both
    // the package level and the loop's rules version at 8, so the last row keeps 0.16 where the
    // fifth lifts it to 0.17.
    const Case cases[] = {
        {"shortest preset length", 6, 6, "beat", {}, 0.1, 0.1f, 0},
        {"0.9 of the gap", 6, 6, "beat", {}, 1.0, 0.9f, 0},
        {"0.9 of a short gap", 6, 6, "kick", {0, 2}, 1.0, 0.45f, 0},
        {"preset length at most 1", 6, 6, "kick", {4}, 1.0, 1.0f, 0},
        {"duck length below 1/6 becomes 0.17", 8, 8, "beat", {}, 0.16, 0.17f, 1},
        {"duck length 0.1 becomes 0.17", 8, 8, "beat", {}, 0.1, 0.17f, 1},
        {"duck length held at 0.7", 8, 8, "beat", {}, 1.0, 0.7f, 1},
        {"duck length in range", 8, 8, "beat", {}, 0.5, 0.5f, 1},
        {"duck length from a short gap", 8, 8, "kick", {0, 2}, 1.0, 0.45f, 1},
        {"p27 data but a rules-7 loop", 8, 7, "beat", {}, 0.16, 0.16f, 0},
    };
    for (const Case& c : cases) {
        // Equal bounds make the triangular draw return that very value, so the expected lengths
        // can be written as plain numbers for any seed.
        auto w = hatWorld(c.upTo, c.mode, c.release, c.release);
        tbx::Loop l =
            loopOf(c.rulesVersion, 3, {track("kick", Role::Kick, c.kicks), track("closed_hat", Role::ClosedHat)});
        const Proc p = tbx::wp5DrawProc(w->ctx, l, l.tracks[1], l.key());
        EXPECT_EQ(p.release, c.expected) << c.what;
        EXPECT_EQ(p.shape, c.shape) << c.what;
    }
}

// A seed whose drawn curve (beat keys, medium row) is `curve`.
uint64_t seedDrawing(int curve, const tbx::Wp5Role& role, double release) {
    // The loop here has no tracks and rules version 6, while the caller may use version 7 or 8
    // with a hat. The seed carries over because the key does not change with either. The search
    // has no upper limit, so curve must be 0, 1 or 2.
    for (uint64_t seed = 1;; ++seed) {
        const tbx::Loop l = loopOf(6, seed);
        if (curveOf(drawsOf(l, "closed_hat", role, release, release).u4, 0.25, 0.5) == curve) return seed;
    }
}

TEST(DrawProc, ClassicCurveStepsDownWhenHitsPlayCloseBehindTheKey) {
    struct Case {
        const char* what;
        int upTo, rulesVersion;
        double release;
        int drawn;
        std::vector<int> steps;
        float nudge;
        int expected;
    };
    // Hits a quarter beat behind every beat key.
    const std::vector<int> behind{1, 5, 9, 13, 17, 21, 25, 29};
    // The curve falls from 2 to 1 or 0 when it would still be ducking as the hit behind the key
    // plays. A quarter beat behind, a release of 0.3 fits curve 2, 0.4 fits curve 1 but not 2, and
    // 0.6 fits neither.
    const Case cases[] = {
        {"pump and smooth too long: tight", 6, 6, 0.6, 2, behind, 0, 0},
        {"pump too long, smooth fits", 6, 6, 0.4, 2, behind, 0, 1},
        {"pump fits", 6, 6, 0.3, 2, behind, 0, 2},
        {"smooth too long", 6, 7, 0.6, 1, behind, 0, 0},
        {"smooth fits", 6, 6, 0.4, 1, behind, 0, 1},
        {"tight stays", 6, 6, 0.6, 0, behind, 0, 0},
        {"hits on the key do not count", 6, 6, 0.6, 2, {0, 4, 8}, 0, 2},
        {"a sixteenth of a beat behind does not count", 6, 6, 0.6, 2, {0}, 31.25f, 2},
        {"just over a sixteenth counts", 6, 6, 0.6, 2, {0}, 40.0f, 0},
        {"no hits, no step down", 6, 6, 0.6, 2, {}, 0, 2},
        {"the duck-length shape never steps down", 8, 8, 0.6, 2, behind, 0, 2},
    };
    for (const Case& c : cases) {
        auto w = hatWorld(c.upTo, "beat", c.release, c.release);
        const uint64_t seed = seedDrawing(c.drawn, w->style().wp5.roles.at("closed_hat"), c.release);
        tbx::Loop l = loopOf(c.rulesVersion, seed, {track("closed_hat", Role::ClosedHat, c.steps)});
        // At 120 BPM a beat lasts 500 ms, so a nudge of 31.25 ms is exactly a sixteenth of a beat
        // and 40 ms is just over it. Another tempo would move both rows off the boundary they
        // test.
        l.bpm = 120;
        for (tbx::Note& n : l.tracks[0].notes) n.nudge_ms = c.nudge;
        const Proc p = tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key());
        EXPECT_EQ(p.curve, c.expected) << c.what;
    }
}

TEST(DrawProc, PartsWithoutAnEntryGetTheDefault) {
    struct Case {
        const char* what;
        int upTo;
        const char* mode;
        Role role;
        const char* id;
        bool untouched;  // the track's own setting comes back
    };
    const Case cases[] = {
        {"kick", 6, "beat", Role::Kick, "kick", false},
        {"clap", 6, "beat", Role::Clap, "clap", false},
        {"fill", 6, "beat", Role::ClapFill, "clap_fill", false},
        {"backbeat snare", 6, "beat", Role::Snare, "snare", false},
        {"sidechain off", 6, "off", Role::ClosedHat, "closed_hat", false},
        {"no entry for the role", 6, "beat", Role::OpenHat, "open_hat", false},
        {"wp5 does not apply", 5, "beat", Role::ClosedHat, "closed_hat", true},
    };
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        tbx::Wp5Style& s = w->style().wp5;
        s.mode = c.mode;
        // Both entries switch a part on for certain with amount 50, so a wrong lookup for the
        // clap, snare or open hat would show at once.
        for (const char* key : {"closed_hat", "non_backbeat_snare"}) s.roles[key] = {100, 50, 50};
        tbx::Loop l = loopOf(6, 9, {track(c.id, c.role, {0, 8})});
        // These settings differ from the default, which separates a part handed back unchanged
        // from one that was reset. The lock does not stop this function from resetting; wp5Finish
        // is what honours it.
        Proc mine;
        mine.on = true;
        mine.amount = 33;
        mine.lock = true;
        l.tracks[0].processing = mine;
        const Proc p = tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key());
        EXPECT_EQ(p, c.untouched ? mine : Proc{}) << c.what;
    }
}

TEST(DrawProc, ShakerKindComesFromTheCatalog) {
    auto w = world(6, {{"Shaker_Open", 1}, {"Shaker_Fast", 1}});
    w->catalog->editSamples([](std::vector<tbx::Sample>& samples) {
        for (tbx::Sample& s : samples) s.shaker = s.group == "Shaker_Open" ? 2 : 1;
    });
    tbx::Wp5Style& s = w->style().wp5;
    s.mode = "beat";
    // Just the open kind has an entry, so a shaker taken as fast falls back to the default
    // settings.
    s.roles["shaker_open"] = {100, 40, 40};
    tbx::Loop l = loopOf(6, 5, {track("shaker", Role::Shaker, {}, "Shaker_Open", "Shaker_Open_1")});
    const Proc open = tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key());
    EXPECT_TRUE(open.on);
    EXPECT_EQ(open.amount, 40.0f);
    // The group still says Shaker_Open; changing the sound alone changes the result, so the kind
    // is read from the sound.
    l.tracks[0].sample = "Shaker_Fast_1";
    EXPECT_EQ(tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key()), Proc{});
    l.tracks[0].sample = "missing";  // a missing sound counts as kind 0: fast
    EXPECT_EQ(tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key()), Proc{});
}

TEST(DrawPairProc, SharesTheHatsDrawAndTakesTheFrHatsAmount) {
    struct Case {
        const char* what;
        int upTo, rulesVersion;
        bool hatEntry;
        const char* parent;
        float fwdMs;
        bool fromParent, pair;
    };
    const Case cases[] = {
        {"p27 hat pair", 8, 8, true, "closed_hat", 120, true, true},
        {"no closed_hat entry", 8, 8, false, "closed_hat", 120, false, true},
        {"classic parent draw has no duck length", 8, 7, true, "closed_hat", 120, false, true},
        {"no forward length: not a pair", 8, 8, true, "closed_hat", 0, true, false},
        {"parent is not a closed hat", 8, 8, true, "open_hat", 120, false, false},
        {"no parent", 8, 8, true, "", 120, false, false},
    };
    for (const Case& c : cases) {
        auto w = hatWorld(c.upTo, "beat", 0.3, 0.5);
        if (!c.hatEntry) w->style().wp5.roles.clear();
        // This entry gives an open-hat parent something to draw, so the row that refuses it does
        // so for the role and not for want of an entry.
        w->style().wp5.roles["open_hat"] = {100, 10, 10};
        tbx::Loop l = loopOf(c.rulesVersion, 21,
                             {track("closed_hat", Role::ClosedHat, {0, 2, 4}), track("open_hat", Role::OpenHat, {2})});
        tbx::Track r = track("reverse_hat", Role::ReverseHat, {1, 3});
        r.parent = c.parent;
        r.rev_fwd_ms = c.fwdMs;
        l.tracks.push_back(r);

        const Proc p = tbx::wp5DrawPairProc(w->ctx, l, r);
        // The start used when the parent offers no duck-length draw: mode 0, the middle curve and
        // the shortest length. Otherwise mode, curve and release come from the closed hat's own
        // draw, so both halves of a pair duck alike.
        Proc start;
        start.curve = 1;
        start.release = tbx::kDuckMin;
        if (c.fromParent) start = tbx::wp5DrawProc(w->ctx, l, l.tracks[0], l.key());
        EXPECT_EQ(p.mode, start.mode) << c.what;
        EXPECT_EQ(p.curve, start.curve) << c.what;
        EXPECT_EQ(p.release, start.release) << c.what;
        // The amount has a stream of its own, so it does not shift the hat's four draws. A
        // remainder of 0 gives 50 and one of 50 gives 100, both ends included.
        const uint64_t draw = tbx::Rng::salted(l.key(), 0xEB9EEA3C293903C0ull).next();
        EXPECT_TRUE(p.on);
        EXPECT_EQ(p.amount, static_cast<float>(50 + draw % 51)) << c.what;
        EXPECT_EQ(p.shape, 1);
        EXPECT_EQ(p.phase, 0.0f);
        EXPECT_FALSE(p.lock);
        EXPECT_FALSE(p.user);
        EXPECT_EQ(p.pair, c.pair) << c.what;
    }
}

TEST(DrawPairProc, AmountBoundsAreRoundedHalfAwayFromZero) {
    struct Case {
        double lo, hi;
        float min, max;
    };
    // Bounds are rounded first and the draw is made between whole numbers: 49.5 and 50.49 both
    // become 50, and 0.5 to 1.5 becomes 1 to 2. A reversed range such as 80 to 60 stays at its
    // first bound.
    const Case cases[] = {{70, 70, 70, 70}, {49.5, 50.49, 50, 50}, {80, 60, 80, 80}, {0.5, 1.5, 1, 2}};
    for (const Case& c : cases) {
        auto w = hatWorld(8, "beat", 0.3, 0.5);
        w->rules.p27.fr_amount = {c.lo, c.hi};
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            tbx::Loop l = loopOf(8, seed, {track("reverse_hat", Role::ReverseHat)});
            const Proc p = tbx::wp5DrawPairProc(w->ctx, l, l.tracks[0]);
            EXPECT_GE(p.amount, c.min) << c.lo;
            EXPECT_LE(p.amount, c.max) << c.lo;
        }
    }
}

}  // namespace
