/*
 * Checks how the crash phrase code is drawn, how likely a crash part is, and when the live kit
 * applies. The code comes from two random draws compared with the style's chances, so the tests
 * repeat those draws themselves and then set chances just above, below or equal to them. A fresh
 * rulebook world supplies the style, and the version it is built for decides which packages have a
 * say.
 */
#include <gtest/gtest.h>

#include "generator/rng.h"
#include "package_fixture.h"
#include "packages/crash.h"

namespace {

using pkgtest::world;

// The two draws of a crash part's phrase stream, in percent.
struct Draws {
    double u1;
    double u2;
};

// Must use the same stream name and draw order as the tested function, or the predictions below
// fall apart. The first draw decides the four-bar and two-bar crashes, the second the crash
// halfway through the phrase.
Draws drawsOf(uint64_t key, const std::string& name) {
    tbx::Rng rng = tbx::Rng::sub(key, "wp3:crash:" + name);
    const double u1 = 100.0 * rng.uniform();
    const double u2 = 100.0 * rng.uniform();
    return {u1, u2};
}

// A key whose first draw lies in (20, 30) and whose second in (60, 70).
uint64_t keyWithDraws(Draws& d) {
    // Each range covers a tenth of the draws, so about one key in a hundred fits and the search
    // ends quickly. The narrow ranges let the cases use round chances such as 10 or 50 that
    // clearly miss or hit.
    for (uint64_t key = 1;; ++key) {
        d = drawsOf(key, "0");
        if (d.u1 > 20 && d.u1 < 30 && d.u2 > 60 && d.u2 < 70) return key;
    }
}

TEST(CrashPhrase, CodeBitsFollowTheTwoDraws) {
    Draws d{};
    const uint64_t key = keyWithDraws(d);
    struct Case {
        const char* what;
        double p4, p2, second;
        bool whitelist;
        int code;
    };
    // With the first draw between 20 and 30, a chance of 50 hits and one of 10 misses; with the
    // second between 60 and 70, 70 hits and 60 misses. The code is the sum of 1 for the four-bar
    // crash, 2 for the second crash, 4 for the two-bar crash and 8 for the whitelist. Comparison
    // is strict, so a chance equal to its draw misses.
    const Case cases[] = {
        {"crash every four bars", 50, 0, 0, false, 1},
        {"a chance equal to the draw misses", d.u1, 0, 0, false, 0},
        {"no crash", 10, 0, 0, false, 0},
        {"without the whitelist no second crash", 50, 0, 100, false, 1},
        {"whitelist alone", 10, 0, 0, true, 8},
        {"one draw decides the four-bar and the two-bar crash", 50, 40, 0, true, 1 + 4 + 8},
        {"second crash", 50, 10, 70, true, 1 + 2 + 8},
        {"second chance below the draw", 50, 10, 60, true, 1 + 8},
        {"second chance equal to the draw", 50, 10, d.u2, true, 1 + 8},
        {"with bit 1 the second crash ignores p2", 100, 100, 60, true, 1 + 4 + 8},
        {"without bit 1 the second crash ignores 'second'", 10, 5, 100, true, 8},
    };
    for (const Case& c : cases) {
        auto w = world(5);
        tbx::Wp3Style& s = w->style().wp3;
        s.p4 = c.p4;
        s.p2 = c.p2;
        s.second = c.second;
        s.whitelist = c.whitelist;
        EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), c.code) << c.what;
    }
}

TEST(CrashPhrase, SecondCrashWithoutFourBarCrashUsesP2) {
    // Find a key whose first draw misses a 50 % four-bar chance and whose
    // second draw lies below 50: the second crash then comes from p2.
    uint64_t key = 1;
    Draws d{};
    for (;; ++key) {
        d = drawsOf(key, "0");
        if (d.u1 >= 50 && d.u2 < 50) break;
    }
    auto w = world(5);
    tbx::Wp3Style& s = w->style().wp3;
    s.whitelist = true;
    s.p4 = 50;
    // A chance of 0 here rules out the usual way to a second crash, so the 2 in the result can
    // only come from p2.
    s.second = 0;
    s.p2 = 50;
    EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), 8 + 2);
    s.p2 = d.u2;  // strict comparison
    EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), 8);
}

TEST(CrashPhrase, TracksDrawFromTheirOwnNamedStream) {
    auto w = world(5);
    w->style().wp3.p4 = 50;
    int differ = 0;
    for (uint64_t key = 1; key <= 64; ++key) {
        const int a = tbx::wp3DrawPhrase(w->ctx, key, "0");
        const int b = tbx::wp3DrawPhrase(w->ctx, key, "crash:add");
        EXPECT_EQ(a, drawsOf(key, "0").u1 < 50 ? 1 : 0);
        EXPECT_EQ(b, drawsOf(key, "crash:add").u1 < 50 ? 1 : 0);
        differ += a != b;
    }
    // If both names led to the same stream, the two codes would agree for all 64 keys and the
    // count would stay at 0.
    EXPECT_GT(differ, 0);
}

TEST(CrashPhrase, StyleWithoutWp3DataNeverCrashes) {
    auto w = world(5);
    w->style().wp3 = tbx::Wp3Style{};  // present flag off: no entry
    w->style().wp3.p4 = 100;           // values of an absent entry are not read
    w->style().wp3.whitelist = true;
    for (uint64_t key = 1; key <= 16; ++key) EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), 0);
    EXPECT_EQ(tbx::wp3CrashPresence(w->ctx), 0.0);
}

TEST(CrashPhrase, P27CapLowersTheFourBarChance) {
    // The key has no special role, since the cap below is set from its own first draw.
    const uint64_t key = 0x5EEDull;
    const Draws d = drawsOf(key, "0");
    auto w = world(8);
    w->style().wp3.p4 = 100;
    EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), 1);
    w->style().p27.crash_cap = d.u1;  // capped to the draw itself: no crash
    EXPECT_EQ(tbx::wp3DrawPhrase(w->ctx, key, "0"), 0);
    // The cap belongs to p27: below it the style's own chance stands.
    auto w7 = world(7);
    w7->style().wp3.p4 = 100;
    w7->style().p27.crash_cap = 0;
    EXPECT_EQ(tbx::wp3DrawPhrase(w7->ctx, key, "0"), 1);
}

TEST(CrashPhrase, Presence) {
    struct Case {
        double p4, p2;
        bool whitelist;
        double cap;
        int upTo;
        double expected;
    };
    // The result is a percentage: the four-bar chance, plus the two-bar share of what that leaves.
    // So 40 and 20 give 40 + 60 * 0.2 = 52, and a cap of 30 gives 30 + 70 * 0.2 = 44. A cap of -1
    // means none.
    const Case cases[] = {
        {40, 0, false, -1, 8, 40},
        {40, 20, true, -1, 8, 40 + 60 * 0.2},
        {40, 20, true, 30, 8, 30 + 70 * 0.2},  // the cap applies before the two-bar share
        {40, 20, true, 30, 7, 52},             // no p27: no cap
        {0, 0, true, -1, 8, 0},
    };
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        tbx::Wp3Style& s = w->style().wp3;
        s.p4 = c.p4;
        s.p2 = c.p2;
        s.whitelist = c.whitelist;
        w->style().p27.crash_cap = c.cap;
        EXPECT_DOUBLE_EQ(tbx::wp3CrashPresence(w->ctx), c.expected) << c.p4 << " " << c.cap << " " << c.upTo;
    }
}

TEST(CrashPhrase, LiveKitNeedsWp2AndTheStylesWp3Choke) {
    struct Case {
        const char* what;
        int upTo;
        bool wp2Style, wp3Loaded, wp3Style, choke;
        bool expected;
    };
    // The first row has every condition met, and the next four each turn off a single one, so no
    // condition can be dropped without a row failing.
    const Case cases[] = {
        {"live kit", 5, true, true, true, true, true},
        {"choke off", 5, true, true, true, false, false},
        {"style without wp2", 5, false, true, true, true, false},
        {"wp3 not loaded", 5, true, false, true, true, false},
        {"style without wp3", 5, true, true, false, true, false},
        {"only wp2 loaded", 4, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        // The world has already set these flags from its version, so the case's values have to be
        // written afterwards.
        w->style().wp2.present = c.wp2Style;
        w->rules.wp3.loaded = c.wp3Loaded;
        w->style().wp3.present = c.wp3Style;
        w->style().wp3.hat_choke = c.choke;
        EXPECT_EQ(tbx::wp3LiveKit(w->ctx), c.expected) << c.what;
    }
    // A context with no rules or style filled in must give a plain false.
    tbx::Ctx none;
    EXPECT_FALSE(tbx::wp3LiveKit(none));
}

}  // namespace
