/*
 * Pins down how a loop gets its swing ratio, its zorva settings and its tempo. The swing tests
 * replay the salted random stream themselves, so they know the draw and can place a style's chance
 * just under or over it. The finishing tests run on loops whose fields start with marker values,
 * with or without a previous loop to inherit from. The tempo tests set bpm_host, bpm_lock and
 * bpm_auto and follow bpm and bpm_local; several are one sequence on a single loop, so their calls
 * can't be reordered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "generator/rng.h"
#include "generator/tempo_kit.h"
#include "package_fixture.h"
#include "packages/swing_tempo.h"
#include "packages/tri.h"

namespace {

using pkgtest::loopOf;
using pkgtest::track;
using pkgtest::world;
using tbx::Role;

// Has to equal the salt the package uses for its swing draws; otherwise swingKey would find keys
// that suit a different stream.
constexpr uint64_t kSwingSalt = 0x0DEB9E4E4B3355FCull;

// A key whose first swing draw lies in (20, 30) percent.
uint64_t swingKey(double& u2) {
    // The search has no upper bound and ends at the first key that fits. Both limits are strict,
    // so a chance of 20 is surely below the draw and one of 30 surely above it. u2 has to come
    // from the same generator, right after u1.
    for (uint64_t key = 1;; ++key) {
        tbx::Rng r = tbx::Rng::salted(key, kSwingSalt);
        const double u1 = r.uniform();
        u2 = r.uniform();
        if (u1 * 100 > 20 && u1 * 100 < 30) return key;
    }
}

TEST(Swing, DrawFromTheStylesTriple) {
    double u2 = 0;
    const uint64_t key = swingKey(u2);
    const double u1pct = tbx::Rng::salted(key, kSwingSalt).uniform() * 100;
    struct Case {
        const char* what;
        std::array<double, 3> triple;
        float ratio;
    };
    // A triple holds chance, minimum and maximum in percent, while the result is a ratio. The
    // chance must exceed the draw; an equal one gives no swing. Where minimum and maximum agree,
    // the second draw has no influence. In the last case a triangular value of 0.5 would give (50
    // + 20 * 0.5) / 100 = 0.6.
    const Case cases[] = {
        {"no chance", {0, 60, 60}, 0.5f},
        {"chance equal to the draw", {u1pct, 60, 60}, 0.5f},
        {"chance below the draw", {20, 60, 60}, 0.5f},
        {"chance above the draw", {30, 60, 60}, 0.6f},
        {"always", {100, 60, 60}, 0.6f},
        {"above 75 % is 75 %", {100, 80, 80}, 0.75f},
        {"below 50 % is straight", {100, 45, 45}, 0.5f},
        {"triangular between min and max", {100, 50, 70},
         static_cast<float>((50 + 20 * tbx::triangular(u2)) / 100)},
    };
    for (const Case& c : cases) {
        tbx::Style s;
        s.wp6.swing = c.triple;
        EXPECT_EQ(tbx::wp6DrawSwing(s, key), c.ratio) << c.what;
    }
    EXPECT_EQ(tbx::wp6DrawSwing(tbx::Style{}, key), 0.5f);  // a style without a swing entry
}

TEST(Swing, P27OverrideReplacesTheTriple) {
    auto w = world(8);
    w->style().wp6.swing = {100, 70, 70};
    EXPECT_EQ(tbx::p27DrawSwing(w->ctx, 5), 0.7f);
    w->style().p27.has_swing_override = true;
    w->style().p27.swing_override = {100, 55, 55};
    EXPECT_EQ(tbx::p27DrawSwing(w->ctx, 5), 0.55f);
}

TEST(Wp6Finish, SwingAndMasterEffect) {
    // upTo goes to the world and rulesVersion to the loops. In the row with 8 and 7 the loop's
    // version decides, giving swing 0.6 and amount 33 instead of 0.55 and 41. Under p27 a previous
    // loop leaves the effect on if it was on or its amount was 0, and off if the amount was 40 and
    // it was switched off.
    struct Case {
        const char* what;
        int upTo, rulesVersion;
        bool withPrev, prevLock, prevOn;
        int prevAmount;
        bool styleP27;
        float swing;
        int amount, algo;
        bool on;
    };
    // Style: wp6 swing always 0.6, p27 override always 0.55; wp6 new amount
    // 33; p27 new amount 41, algorithm 2, new loops off.
    const Case cases[] = {
        {"before wp6, new loop", 6, 6, false, false, false, 0, true, 0.52f, 0, 1, false},
        {"before wp6, variation keeps the previous settings", 6, 6, true, true, true, 40, true, 0.66f, 40, 1, true},
        {"wp6, new loop", 7, 7, false, false, false, 0, true, 0.6f, 33, 1, true},
        {"wp6, locked swing", 7, 7, true, true, false, 12, true, 0.66f, 33, 1, true},
        {"wp6 rules in a p27 book", 8, 7, false, false, false, 0, true, 0.6f, 33, 1, true},
        {"p27, new loop", 8, 8, false, false, false, 0, true, 0.55f, 41, 2, false},
        {"p27, effect switched off stays off", 8, 8, true, false, false, 40, true, 0.55f, 41, 2, false},
        {"p27, effect never turned up comes on", 8, 8, true, false, false, 0, true, 0.55f, 41, 2, true},
        {"p27, effect on stays on", 8, 8, true, false, true, 40, true, 0.55f, 41, 2, true},
        {"p27 book, style without p27", 8, 8, false, false, false, 0, false, 0.6f, 41, 2, false},
    };
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        w->style().wp6.swing = {100, 60, 60};
        w->style().p27.present = c.styleP27 && c.upTo >= 8;
        w->style().p27.has_swing_override = true;
        w->style().p27.swing_override = {100, 55, 55};
        w->rules.wp6.zorva_new_pct = 33;
        w->rules.p27.zorva_new_pct = 41;
        w->rules.p27.zorva_new_on = false;
        // The starting values expose a field left unwritten: 7 and 99 are expected in no row, and
        // a swing lock of true is expected just where the previous loop had one. The 0.52 survives
        // in the first row alone.
        tbx::Loop l = loopOf(c.rulesVersion, 9);
        l.swing_ratio = 0.52f;
        l.zorva_algo = 7;
        l.zorva_amount = 99;
        l.zorva_on = true;
        l.swing_lock = true;
        tbx::Loop prev = loopOf(c.rulesVersion, 8);
        prev.swing_ratio = 0.66f;
        prev.swing_lock = c.prevLock;
        prev.zorva_on = c.prevOn;
        prev.zorva_amount = c.prevAmount;
        tbx::wp6Finish(w->ctx, l, c.withPrev ? &prev : nullptr);
        EXPECT_EQ(l.swing_ratio, c.swing) << c.what;
        EXPECT_EQ(l.zorva_amount, c.amount) << c.what;
        EXPECT_EQ(l.zorva_algo, c.algo) << c.what;
        EXPECT_EQ(l.zorva_on, c.on) << c.what;
        EXPECT_EQ(l.swing_lock, c.withPrev && c.prevLock) << c.what;
    }
}

// A held swing needs the part locked in both loops and present under the same id. It is the value
// the part already held or, if that is 0, the previous loop's 0.58. If the outcome equals the new
// loop's own 0.54, 0 is stored, meaning no held swing.
TEST(HoldSwing, OnlyLockedPartsOfBothLoopsHoldASwing) {
    struct Case {
        const char* what;
        bool locked, prevLocked;
        const char* prevId;
        float prevHeld;
        float held;
    };
    const Case cases[] = {
        {"held swing carried", true, true, "hat", 0.6f, 0.6f},
        {"previous loop's swing when the part held none", true, true, "hat", 0.0f, 0.58f},
        {"a held value equal to the new swing is none", true, true, "hat", 0.54f, 0.0f},
        {"not locked now", false, true, "hat", 0.6f, 0.0f},
        {"not locked before", true, false, "hat", 0.6f, 0.0f},
        {"no such part before", true, true, "other", 0.6f, 0.0f},
    };
    for (const Case& c : cases) {
        tbx::Loop l = loopOf(7, 1, {track("hat", Role::ClosedHat)});
        l.swing_ratio = 0.54f;
        l.tracks[0].lock_midi = c.locked;
        l.tracks[0].swing_held = 0.7f;  // always recomputed
        tbx::Loop prev = loopOf(7, 2, {track(c.prevId, Role::ClosedHat)});
        prev.swing_ratio = 0.58f;
        prev.tracks[0].lock_midi = c.prevLocked;
        prev.tracks[0].swing_held = c.prevHeld;
        tbx::wp6HoldSwing(l, prev);
        EXPECT_EQ(l.tracks[0].swing_held, c.held) << c.what;
    }
}

TEST(TempoModes, ModeOfTheFlags) {
    struct Case {
        bool host, lock, automatic;
        int mode;
    };
    // Host sync outranks the lock, and the lock outranks the automatic flag, which decides between
    // 0 and 1 once the other two are off.
    const Case cases[] = {{true, true, true, 3}, {false, true, true, 2}, {false, false, false, 1},
                          {false, false, true, 0}, {true, false, false, 3}};
    for (const Case& c : cases) {
        tbx::Loop l;
        l.bpm_host = c.host;
        l.bpm_lock = c.lock;
        l.bpm_auto = c.automatic;
        EXPECT_EQ(tbx::tempoMode(l), c.mode);
    }
}

TEST(TempoModes, ManualTempoToATenthWithinRange) {
    struct Case {
        float in;
        float bpm;
    };
    const Case cases[] = {{123.456f, 123.5f}, {123.44f, 123.4f}, {5, 20}, {1000, 400}, {-3, 20}, {20.04f, 20}};
    for (const Case& c : cases) {
        tbx::Loop l;
        l.bpm = 124;
        l.bpm_auto = true;
        tbx::tempoSetManual(l, c.in);
        EXPECT_EQ(l.bpm, c.bpm) << c.in;
        EXPECT_FALSE(l.bpm_auto);
    }
    tbx::Loop l;
    l.bpm = 124;
    l.bpm_auto = true;
    // Infinity is refused like NaN, not clamped to 400. Both calls run before the checks, which
    // fail if either one touches the tempo or the automatic flag.
    tbx::tempoSetManual(l, std::numeric_limits<float>::quiet_NaN());
    tbx::tempoSetManual(l, std::numeric_limits<float>::infinity());
    EXPECT_EQ(l.bpm, 124.0f);
    EXPECT_TRUE(l.bpm_auto);
    // A manual tempo leaves host sync.
    l.bpm_host = true;
    l.bpm_local = 90;
    tbx::tempoSetManual(l, 100);
    EXPECT_FALSE(l.bpm_host);
    EXPECT_EQ(l.bpm_local, 0.0f);
    EXPECT_EQ(l.bpm, 100.0f);
}

TEST(TempoModes, HostSyncSavesAndRestoresTheLoopsOwnTempo) {
    tbx::Loop l;
    l.bpm = 124;
    tbx::tempoSetHost(l, true, 0);  // no host tempo: nothing
    EXPECT_FALSE(l.bpm_host);
    // Switching on saves the loop's 124 in bpm_local before the host's 500, clamped to 400,
    // replaces it. If the repeated call below saved again, bpm_local would become 400 and the 124
    // could not be restored at the end.
    tbx::tempoSetHost(l, true, 500);
    EXPECT_TRUE(l.bpm_host);
    EXPECT_EQ(l.bpm, 400.0f);
    EXPECT_EQ(l.bpm_local, 124.0f);
    tbx::tempoSetHost(l, true, 90);  // already on: nothing
    EXPECT_EQ(l.bpm, 400.0f);

    // The result tells whether the tempo changed. A host tempo of 10 is clamped first, so going
    // from 131 to 20 counts as a change.
    EXPECT_TRUE(tbx::tempoFollowHost(l, 131));
    EXPECT_EQ(l.bpm, 131.0f);
    EXPECT_FALSE(tbx::tempoFollowHost(l, 131));  // unchanged
    EXPECT_FALSE(tbx::tempoFollowHost(l, 0));
    EXPECT_FALSE(tbx::tempoFollowHost(l, -5));
    EXPECT_TRUE(tbx::tempoFollowHost(l, 10));
    EXPECT_EQ(l.bpm, 20.0f);

    tbx::tempoSetHost(l, false, 0);
    EXPECT_FALSE(l.bpm_host);
    EXPECT_EQ(l.bpm, 124.0f);
    EXPECT_EQ(l.bpm_local, 0.0f);
    EXPECT_FALSE(tbx::tempoFollowHost(l, 140));  // host sync off
    EXPECT_EQ(l.bpm, 124.0f);

    // A saved tempo outside the range leaves the host's in place.
    l.bpm_host = true;
    l.bpm = 133;
    l.bpm_local = 700;
    tbx::tempoSetHost(l, false, 0);
    EXPECT_EQ(l.bpm, 133.0f);
    EXPECT_EQ(l.bpm_local, 0.0f);
    EXPECT_FALSE(l.bpm_host);
}

TEST(TempoModes, AutomaticAndLocked) {
    tbx::Style style;
    style.tempo_min = 100;
    style.tempo_max = 110;
    style.tempo_default = 105;
    tbx::Loop l;
    l.bpm = 124;
    l.bpm_lock = true;
    tbx::tempoSetAuto(l, true, &style, 77);
    EXPECT_TRUE(l.bpm_auto);
    EXPECT_FALSE(l.bpm_lock);
    EXPECT_EQ(l.bpm, tbx::autoTempo(style, 77));

    l.bpm = 124;
    tbx::tempoSetAuto(l, true, nullptr, 77);  // no style: the tempo stays
    EXPECT_EQ(l.bpm, 124.0f);
    l.bpm_host = true;
    tbx::tempoSetAuto(l, true, &style, 77);  // the host owns the tempo
    EXPECT_EQ(l.bpm, 124.0f);
    tbx::tempoSetAuto(l, false, &style, 77);
    EXPECT_FALSE(l.bpm_auto);

    l.bpm_auto = true;
    tbx::tempoSetLock(l, true);
    EXPECT_TRUE(l.bpm_lock);
    EXPECT_FALSE(l.bpm_auto);
    l.bpm_auto = true;
    tbx::tempoSetLock(l, false);
    EXPECT_FALSE(l.bpm_lock);
    EXPECT_TRUE(l.bpm_auto);
}

TEST(TempoModes, NextVariationTakesThePreviousMode) {
    tbx::Style style;
    style.tempo_min = 100;
    style.tempo_max = 110;
    style.tempo_default = 105;
    const float autoBpm = tbx::autoTempo(style, 31);
    struct Case {
        const char* what;
        bool host, lock, automatic;
        double hostBpm;
        float bpm;
        bool autoAfter;
    };
    // Host sync is looked at first, then the lock; with neither, the tempo is chosen anew from the
    // style. A host tempo of 0 counts as unknown, and the source's 97 carries over. The lock
    // matters under host sync too: bpm_auto ends up false with it and true without it, whatever it
    // was before.
    const Case cases[] = {
        {"host tempo", true, false, false, 128, 128, true},
        {"host tempo clamped", true, false, false, 1000, 400, true},
        {"no host tempo yet", true, false, false, 0, 97, true},
        {"host and lock", true, true, false, 128, 128, false},
        {"locked", false, true, true, 128, 97, false},
        {"manual turns automatic", false, false, false, 128, autoBpm, true},
        {"automatic", false, false, true, 128, autoBpm, true},
    };
    for (const Case& c : cases) {
        tbx::Loop src, dst;
        src.bpm = 97;
        src.bpm_host = c.host;
        src.bpm_lock = c.lock;
        src.bpm_auto = c.automatic;
        src.bpm_local = 111;
        dst.bpm = 150;
        tbx::tempoForNext(src, dst, style, 31, c.hostBpm);
        EXPECT_EQ(dst.bpm, c.bpm) << c.what;
        EXPECT_EQ(dst.bpm_auto, c.autoAfter) << c.what;
        EXPECT_EQ(dst.bpm_host, c.host) << c.what;
        EXPECT_EQ(dst.bpm_lock, c.lock) << c.what;
        EXPECT_EQ(dst.bpm_local, 111.0f) << c.what;
    }
    EXPECT_EQ(tbx::hostTempoValue(10), 20.0f);
    // The host's tempo is clamped but not rounded to a tenth as a manual one is, so 123.25 stays.
    EXPECT_EQ(tbx::hostTempoValue(123.25), 123.25f);
    EXPECT_EQ(tbx::hostTempoValue(900), 400.0f);
}

}  // namespace
