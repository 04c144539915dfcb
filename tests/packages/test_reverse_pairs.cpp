/*
 * Checks the pass that finishes a loop in place: it clears or keeps reverse parts, adds a reversed
 * clap and a forward and reverse hat pair, sets the kit and gives parts their processing. Expected
 * values come from replaying the same named or salted streams draw by draw, so the order of the
 * replayed calls matters as much as their values. clapWorld and hatWorld set chances to 0 or 100
 * so that the wanted branch is certain, while clapPart and hatPart carry distinctive fields that
 * show what is copied, reset or left alone. The hat masks are also tested directly, with a count
 * of the draws they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "generator/rng.h"
#include "model/dm.h"
#include "package_fixture.h"
#include "packages/masks.h"
#include "packages/processing.h"
#include "packages/reverse_pairs.h"
#include "packages/tri.h"

namespace {

using pkgtest::loopOf;
using pkgtest::track;
using pkgtest::world;
using tbx::Proc;
using tbx::Role;

// Turns a raw 64-bit draw into a double from 0 up to but not including 1 by keeping the top 53
// bits, which a double holds exactly. It lets a test look at values taken with next() as
// fractions.
double unit(uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }

// Steps taken by a stream between two states.
int stepsBetween(tbx::Rng from, const tbx::Rng& to) {
    // from is a copy, so the caller's stream does not move. Equal states give 0, and the limit
    // turns a state that is not reached into -1 instead of an endless loop.
    for (int n = 0; n < 1000; ++n) {
        if (from.state == to.state) return n;
        from.next();
    }
    return -1;
}

// True means that the slot plays. The 16 slots cover two bars of eight; in the finished pair, slot
// i of fwd lands on step 2i and slot i of rev on step 2i + 1.
struct Masks {
    bool fwd[16];
    bool rev[16];
    int kind;
};

Masks masksFor(const tbx::Ctx& ctx, tbx::Rng& rng) {
    Masks m{};
    m.kind = tbx::drawMasks(ctx, rng, m.fwd, m.rev);
    return m;
}

TEST(HatMasks, KindsAndTheDrawsTheyReserve) {
    auto w = world(6);
    struct Case {
        std::array<double, 4> weights;
        int kind;
        std::vector<int> fwdOff, revOff;
        // Three draws are reserved in any case, plus one for the kind when some weight is above
        // zero.
        int steps;  // without thinning
        double thinBelow;
        int lo, hi;  // bar positions that thinning may take
    };
    // The off lists must be in ascending order, because the set difference below needs sorted
    // input. Kind 1 is thinned in 15 percent of the draws and kind 2 in 25 percent, while a limit
    // of 0 means that kind 0 stays whole.
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, {}, {}, 3, 0, 0, 0},  // no weight: kind 0 without a kind draw
        {{1, 0, 0, 0}, 0, {}, {}, 4, 0, 0, 0},
        {{0, 1, 0, 0}, 1, {7}, {6, 7, 14, 15}, 4, 15, 4, 7},
        {{0, 0, 1, 0}, 2, {7}, {0, 2, 6, 7, 10, 13, 14, 15}, 4, 25, 1, 5},
    };
    for (const Case& c : cases) {
        w->rules.wp5.fr_masks = c.weights;
        int thinned = 0;
        for (uint64_t seed = 1; seed <= 400; ++seed) {
            tbx::Rng rng(seed * 0x2545F4914F6CDD1Dull);
            const tbx::Rng start = rng;
            tbx::Rng reserved = rng;
            if (c.steps == 4) reserved.next();  // the kind draw
            // All three are taken even when nothing is thinned, which keeps later draws on this
            // stream in place. e1 decides whether to thin, e2 which hat loses slots, and e3 how
            // many.
            const uint64_t e1 = reserved.next(), e2 = reserved.next(), e3 = reserved.next();
            const Masks m = masksFor(w->ctx, rng);
            ASSERT_EQ(m.kind, c.kind);
            std::vector<int> fwdOff, revOff;
            for (int i = 0; i < 16; ++i) {
                if (!m.fwd[i]) fwdOff.push_back(i);
                if (!m.rev[i]) revOff.push_back(i);
            }
            if (unit(e1) * 100 >= c.thinBelow) {
                EXPECT_EQ(fwdOff, c.fwdOff) << seed;
                EXPECT_EQ(revOff, c.revOff) << seed;
                EXPECT_EQ(stepsBetween(start, rng), c.steps) << seed;
                continue;
            }
            // One or two more slots of the target list (by e2), two only
            // when e3 says so.
            ++thinned;
            const bool toFwd = unit(e2) < 0.5;
            const auto& more = toFwd ? fwdOff : revOff;
            const auto& base = toFwd ? c.fwdOff : c.revOff;
            // Thinning touches one hat per draw, so the other one must still match its full
            // pattern exactly.
            EXPECT_EQ(toFwd ? revOff : fwdOff, toFwd ? c.revOff : c.fwdOff) << seed;
            std::vector<int> extra;
            std::set_difference(more.begin(), more.end(), base.begin(), base.end(), std::back_inserter(extra));
            // A value of 0.7 or more removes two slots, anything lower removes one.
            const size_t expected = unit(e3) * 100 >= 70 ? 2 : 1;
            EXPECT_EQ(extra.size(), expected) << seed;
            for (int s : extra) {
                // The remainder is the position inside a bar, so one range covers both bars. Kind
                // 1 may lose positions 4 to 7, kind 2 positions 1 to 5.
                EXPECT_GE(s % 8, c.lo) << seed;
                EXPECT_LE(s % 8, c.hi) << seed;
            }
            // Each removed slot costs one more draw after the reserved ones: two removed slots
            // make 4 + 2 = 6 steps.
            EXPECT_EQ(stepsBetween(start, rng), c.steps + static_cast<int>(extra.size())) << seed;
        }
        // Without a single thinned seed, the checks above would pass untested.
        if (c.thinBelow > 0) { EXPECT_GT(thinned, 0); }
    }
}

TEST(HatMasks, SparsePairsKeepEveryBarPairedAndNoLongGap) {
    auto w = world(6);
    w->rules.wp5.fr_masks = {0, 0, 0, 1};
    // The fixed pattern that stands in when a sparse draw is given up. Its forward hat still plays
    // slot 14, an even one, so it is skipped below rather than held to the odd-slot rule.
    const std::vector<int> defFwdOff{0, 2, 4, 6, 8, 10, 12, 15}, defRevOff{2, 3, 5, 10, 13};
    int oddOnly = 0, wide = 0;
    for (uint64_t seed = 1; seed <= 500; ++seed) {
        tbx::Rng rng(seed * 0x9E3779B97F4A7C15ull + 17);
        tbx::Rng copy = rng;
        copy.next();  // kind
        copy.next();
        copy.next();
        copy.next();
        // This is the fifth value of the stream: one for the kind, three reserved ones, then this
        // one. Below 65 it asks for forward hits on odd slots alone, otherwise for the wider form.
        const double sp = copy.uniform() * 100;  // only the fourth reserved draw counts
        const Masks m = masksFor(w->ctx, rng);
        ASSERT_EQ(m.kind, 3);
        std::vector<int> fwdOff, revOff;
        for (int i = 0; i < 16; ++i) {
            if (!m.fwd[i]) fwdOff.push_back(i);
            if (!m.rev[i]) revOff.push_back(i);
        }
        const bool fallback = fwdOff == defFwdOff && revOff == defRevOff;
        if (fallback) continue;
        // Both bars need at least one slot where forward and reverse play together, or that bar
        // would hold no pair at all.
        for (int b = 0; b < 2; ++b) {
            bool both = false;
            for (int j = 8 * b; j < 8 * b + 8; ++j) both = both || (m.fwd[j] && m.rev[j]);
            EXPECT_TRUE(both) << seed << " bar " << b;
        }
        for (int i = 0; i < 16; ++i) {
            // The index wraps at 16 because the pattern repeats: a start at slot 15 also looks at
            // slots 0 and 1. Two silent slots in a row are allowed, three are not.
            const auto silent = [&](int s) { return !m.fwd[s % 16] && !m.rev[s % 16]; };
            EXPECT_FALSE(silent(i) && silent(i + 1) && silent(i + 2)) << seed << " slot " << i;
        }
        if (sp < 65) {
            ++oddOnly;
            for (int i = 0; i < 16; ++i)
                if (m.fwd[i]) { EXPECT_EQ(i % 2, 1) << seed; }
        } else {
            ++wide;
        }
    }
    // Both forms must have turned up outside the fixed pattern, or the odd-slot check might have
    // had nothing to test.
    EXPECT_GT(oddOnly, 0);
    EXPECT_GT(wide, 0);
}

// --- the pass ---

std::unique_ptr<pkgtest::World> clapWorld(int upTo = 6) {
    auto w = world(upTo, {{"Hat_Closed_Basic", 3}, {"Clap_Main", 2}});
    // The first number is the chance in percent and the other four are weights for the masks. A
    // mask's bits count the backbeats from the lowest up: 5 is 1 + 4, the first and third, hence
    // steps 4 and 20.
    w->style().wp5.reverse_clap = {100, 0, 1, 0, 0};  // always the mask 5: steps 4 and 20
    return w;
}

tbx::Track clapPart(const std::string& id = "clap") {
    // The notes at steps 4 and 20 are the ones that mask 5 picks, so they carry the odd values.
    // Velocity, swing and nudge should reach the reversed copy, while probability, ratchet and
    // pitch should return to neutral.
    tbx::Track c = track(id, Role::Clap, {4, 12, 20, 28}, "Clap_Main", "Clap_Main_1");
    c.category = "CLAP";
    c.rhythm = "backbeat";
    c.gain_pct = 80;
    c.pan = 0.25f;
    c.notes[0].vel = 111;
    c.notes[0].swing = true;
    c.notes[2].vel = 97;
    c.notes[2].nudge_ms = -7.5f;
    c.notes[2].prob = 40;
    c.notes[2].ratchet = 3;
    c.notes[2].pitch = 2;
    return c;
}

// Returns the first match in track order, or null. The pointer goes into l.tracks, so it is no
// longer valid once a track is added or removed.
const tbx::Track* byRole(const tbx::Loop& l, Role r) {
    for (const tbx::Track& t : l.tracks)
        if (t.role == r) return &t;
    return nullptr;
}

int countRole(const tbx::Loop& l, Role r) {
    const auto n = std::count_if(l.tracks.begin(), l.tracks.end(), [r](const tbx::Track& t) { return t.role == r; });
    return static_cast<int>(n);
}

TEST(Wp5Finish, OnlyFromRulesSixWithWp5) {
    struct Case {
        int upTo, rulesVersion;
        bool runs;
    };
    // The package level and the loop's rules version must both be at least 6; the two middle rows
    // each miss one of them.
    const Case cases[] = {{6, 6, true}, {6, 5, false}, {5, 6, false}, {8, 8, true}};
    for (const Case& c : cases) {
        auto w = clapWorld(c.upTo);
        tbx::Loop l = loopOf(c.rulesVersion, 3, {track("kick", Role::Kick, {0, 8, 16, 24}), clapPart()});
        // A marker that tells three outcomes apart: a pass that does not run leaves it, and one
        // below rules version 8 empties it. At version 8 the kit depends on the style, so this
        // test does not check it there.
        l.kit = "synthetic";
        const size_t before = l.tracks.size();
        tbx::wp5Finish(w->ctx, l, nullptr);
        EXPECT_EQ(l.processing, c.runs ? 1 : 0) << c.upTo << " " << c.rulesVersion;
        EXPECT_EQ(l.tracks.size(), before + (c.runs ? 1 : 0)) << c.upTo << " " << c.rulesVersion;
        if (c.runs && c.rulesVersion < 8) { EXPECT_EQ(l.kit, ""); }
        if (!c.runs) { EXPECT_EQ(l.kit, "synthetic"); }
    }
}

TEST(Wp5Finish, ReverseClapCopiesTheChosenClapsOnKnownStreams) {
    struct Case {
        const char* what;
        std::vector<int> snare;
        double maxBeats;  // the swell must end a half step before this hit
    };
    // With the snare at step 19, one step lies before the clap at 20; less the half step, that
    // leaves 0.5 step, or 0.125 beat. In the first case the limit of 1 has no effect, because the
    // drawn length stays below 0.75.
    const Case cases[] = {{"room before every clap", {}, 1.0}, {"a snare just before step 20", {19}, 0.125}};
    for (const Case& c : cases) {
        auto w = clapWorld();
        tbx::Loop l = loopOf(6, 77, {track("kick", Role::Kick, {0, 10, 16, 26}), clapPart()});
        if (!c.snare.empty()) l.tracks.push_back(track("snare", Role::Snare, c.snare));
        tbx::wp5Finish(w->ctx, l, nullptr);

        // Level is drawn before length, and both come from a stream separate from the ones that
        // choose the masks.
        tbx::Rng sound = tbx::Rng::sub(l.key(), "wp5:revclap:sound");
        const double level = sound.uniform();
        const double x = tbx::tri(sound, 0.25, 0.75);
        const double len = std::min(x, c.maxBeats);

        const tbx::Track* r = byRole(l, Role::ReverseClap);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->id, "reverse_clap");
        EXPECT_EQ(r->parent, "clap");
        EXPECT_EQ(r->rhythm, "reverse_clap");
        EXPECT_EQ(r->category, "CLAP");
        EXPECT_EQ(r->group, "Clap_Main");
        EXPECT_EQ(r->sample, "Clap_Main_1");
        EXPECT_EQ(r->pan, 0.25f);
        // The notes hold the mask for bars 1 and 2. The mask for bars 3 and 4 is kept here as
        // bits, in this world also 5.
        EXPECT_EQ(r->phrase, 5);
        // The copy plays at 30 to 45 percent of the clap's gain, rounded to two decimals. A level
        // of 0.5 gives 37.5 percent of 80, which is 30.
        EXPECT_EQ(r->gain_pct, static_cast<float>(std::round(80.0 * (30 + level * 15)) / 100)) << c.what;
        EXPECT_EQ(r->rev_beats, static_cast<float>(std::round(len * 1000) / 1000)) << c.what;
        EXPECT_EQ(r->processing, Proc{});
        ASSERT_EQ(r->notes.size(), 2u);
        EXPECT_EQ(r->notes[0].step, 4);
        EXPECT_EQ(r->notes[0].vel, 111);
        EXPECT_TRUE(r->notes[0].swing);
        EXPECT_EQ(r->notes[1].step, 20);
        EXPECT_EQ(r->notes[1].vel, 97);
        EXPECT_EQ(r->notes[1].nudge_ms, -7.5f);
        // The source note has probability 40, ratchet 3 and pitch 2; these three are reset, not
        // copied.
        EXPECT_EQ(r->notes[1].prob, 100);
        EXPECT_EQ(r->notes[1].ratchet, 1);
        EXPECT_EQ(r->notes[1].pitch, 0);
    }
}

TEST(Wp5Finish, ReverseClapConditions) {
    struct Case {
        const char* what;
        int bars, stepsPerBar, beatSteps;
        float bpm;
        bool firstMuted, firstOnKick, firstEdm, firstMissing12;
        std::vector<int> snare;
        double pct;
        const char* parent;  // "" for no reverse clap
    };
    // The snare at step 19 leaves 0.125 beat for the swell. At 400 BPM a beat is 150 ms, which
    // gives 18.75 ms and is too short; at 250 BPM it is 240 ms, which gives 30 ms. The clap
    // without step 12 ends the search although clap2 is complete, whereas a muted, on-kick or EDM
    // clap is passed over.
    const Case cases[] = {
        {"the first clap", 2, 16, 4, 124, false, false, false, false, {}, 100, "clap"},
        {"a muted clap is passed over", 2, 16, 4, 124, true, false, false, false, {}, 100, "clap2"},
        {"an on-kick clap is passed over", 2, 16, 4, 124, false, true, false, false, {}, 100, "clap2"},
        {"an EDM clap is passed over", 2, 16, 4, 124, false, false, true, false, {}, 100, "clap2"},
        {"the first clap lacks step 12: none", 2, 16, 4, 124, false, false, false, true, {}, 100, ""},
        {"four bars", 4, 16, 4, 124, false, false, false, false, {}, 100, ""},
        {"twelve steps a bar", 2, 12, 4, 124, false, false, false, false, {}, 100, ""},
        {"three steps a beat", 2, 16, 3, 124, false, false, false, false, {}, 100, ""},
        {"no chance", 2, 16, 4, 124, false, false, false, false, {}, 0, ""},
        {"shorter than 25 ms", 2, 16, 4, 400, false, false, false, false, {19}, 100, ""},
        {"30 ms is enough", 2, 16, 4, 250, false, false, false, false, {19}, 100, "clap"},
    };
    for (const Case& c : cases) {
        auto w = clapWorld();
        w->style().wp5.reverse_clap[0] = c.pct;
        // The tempo is held by both the context and the loop. They are set to the same value, so
        // the result does not depend on which one is read.
        w->ctx.bpm = c.bpm;
        tbx::Track first = clapPart();
        first.mute = c.firstMuted;
        if (c.firstOnKick) first.rhythm = "on_kick";
        if (c.firstEdm) first.group = "Clap_4x4_EDM";
        // The second note of clapPart is the one at step 12.
        if (c.firstMissing12) first.notes.erase(first.notes.begin() + 1);
        tbx::Loop l = loopOf(6, 5, {track("kick", Role::Kick, {0, 8, 16, 24}), first, clapPart("clap2")});
        l.bars = c.bars;
        l.steps_per_bar = c.stepsPerBar;
        l.beat_steps = c.beatSteps;
        l.bpm = c.bpm;
        if (!c.snare.empty()) l.tracks.push_back(track("snare", Role::Snare, c.snare));
        tbx::wp5Finish(w->ctx, l, nullptr);
        const tbx::Track* r = byRole(l, Role::ReverseClap);
        if (std::string(c.parent).empty()) {
            EXPECT_EQ(r, nullptr) << c.what;
        } else {
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_EQ(r->parent, c.parent) << c.what;
        }
    }
}

TEST(Wp5Finish, ReverseClapOnlyInBarsThreeAndFour) {
    // Mask A from one stream, mask B from another: find a loop whose A draw
    // misses a 50 % chance and whose B draw takes it.
    auto w = clapWorld();
    w->style().wp5.reverse_clap = {50, 0, 1, 0, 0};
    uint64_t seed = 1;
    for (;; ++seed) {
        const uint64_t key = loopOf(6, seed).key();
        tbx::Rng a = tbx::Rng::sub(key, "wp5:revclap:A");
        tbx::Rng b = tbx::Rng::sub(key, "wp5:revclap:B");
        // The chance test passes when the draw times 100 is below the percentage, so this seed
        // fails it for bars 1 and 2 and passes it for bars 3 and 4.
        if (a.uniform() * 100 >= 50 && b.uniform() * 100 < 50) break;
    }
    tbx::Loop l = loopOf(6, seed, {track("kick", Role::Kick, {0, 8, 16, 24}), clapPart()});
    tbx::wp5Finish(w->ctx, l, nullptr);
    const tbx::Track* r = byRole(l, Role::ReverseClap);
    ASSERT_NE(r, nullptr);
    // The part must exist even with no notes of its own, because it carries the mask for the later
    // bars in phrase.
    EXPECT_TRUE(r->notes.empty());
    EXPECT_EQ(r->phrase, 5);
}

TEST(Wp5Finish, ReverseClapMaskChosenByTheSecondDrawOfItsStream) {
    auto w = clapWorld();
    w->style().wp5.reverse_clap = {100, 1, 0, 0, 3};  // mask 8 (step 28) or mask 1 (step 4)
    int masks[2] = {0, 0};
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        tbx::Loop l = loopOf(6, seed, {track("kick", Role::Kick, {0, 8, 16, 24}), clapPart()});
        tbx::wp5Finish(w->ctx, l, nullptr);
        int expected[2];
        for (int half = 0; half < 2; ++half) {
            // A stands for bars 1 and 2 and ends up in the notes; B stands for bars 3 and 4 and
            // ends up in phrase.
            tbx::Rng rng = tbx::Rng::sub(l.key(), std::string("wp5:revclap:") + (half == 0 ? "A" : "B"));
            rng.uniform();  // the chance, always passed here
            // The weights add up to 4, and the first one belongs to mask 8. A draw of 0.2 gives
            // 0.8 and picks mask 8; 0.25 gives 1.0 and falls through to mask 1.
            expected[half] = rng.uniform() * 4 < 1 ? 8 : 1;
        }
        const tbx::Track* r = byRole(l, Role::ReverseClap);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->notes.size(), 1u);
        EXPECT_EQ(r->notes[0].step, expected[0] == 8 ? 28 : 4) << seed;
        EXPECT_EQ(r->phrase, expected[1]) << seed;
        ++masks[expected[0] == 8 ? 0 : 1];
    }
    EXPECT_GT(masks[0], 0);
    EXPECT_GT(masks[1], 0);
}

// A lock on either the sound or the notes protects a reverse part. Unlocked ones are removed
// first, which frees their ids, and then locked ones from the previous loop are added at the end
// if their id is not in use.
TEST(Wp5Finish, UnlockedReversePartsAreMadeAgainLockedOnesStay) {
    auto w = clapWorld();
    w->style().wp5.reverse_clap[0] = 0;  // nothing new
    tbx::Track oldClap = track("reverse_clap", Role::ReverseClap, {4});
    tbx::Track lockedHat = track("reverse_hat", Role::ReverseHat, {1});
    lockedHat.lock_sample = true;
    tbx::Loop l = loopOf(6, 8, {track("kick", Role::Kick, {0}), oldClap, lockedHat, clapPart()});

    tbx::Loop prev = loopOf(6, 7);
    tbx::Track prevClap = track("reverse_clap", Role::ReverseClap, {12});
    prevClap.lock_midi = true;
    tbx::Track prevOther = track("reverse_hat", Role::ReverseHat, {3});  // the loop has this id already
    prevOther.lock_midi = true;
    tbx::Track prevFree = track("reverse_x", Role::ReverseHat, {5});  // not locked: not brought back
    prev.tracks = {prevOther, prevFree, prevClap};

    tbx::wp5Finish(w->ctx, l, &prev);
    std::vector<std::string> ids;
    for (const tbx::Track& t : l.tracks) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"kick", "reverse_hat", "clap", "reverse_clap"}));
    // Step 1 shows that the loop's own hat stayed rather than the previous loop's version with
    // step 3. Step 12 shows that the returned clap is the locked one, not the removed one with
    // step 4.
    EXPECT_EQ(l.tracks[1].notes[0].step, 1);
    EXPECT_EQ(l.tracks[3].notes[0].step, 12);
}

// A world for the hat pair: no mask-kind draw (kind 0), and a reverse sound
// always drawn from the other basic hats.
std::unique_ptr<pkgtest::World> hatWorld(int upTo = 6) {
    auto w = world(upTo, {{"Hat_Closed_Basic", 3}, {"Closed_Hat_Tight", 2}});
    w->style().wp5.fr_hats = 100;
    w->rules.wp5.fr_masks = {0, 0, 0, 0};
    w->rules.wp5.fr_same_file_pct = 0;
    return w;
}

tbx::Track hatPart(const std::string& sample = "Hat_Closed_Basic_1") {
    tbx::Track h = track("closed_hat", Role::ClosedHat, {2, 6, 10, 14}, "Hat_Closed_Basic", sample);
    h.category = "CLOSED_HAT";
    h.rhythm = "offbeat";
    h.gain_pct = 70;
    h.pan = -0.2f;
    // The separate B notes give the pass something to clear when it replaces the hat's rhythm.
    h.owns_b = true;
    h.notes_b = {pkgtest::note(3)};
    h.notes_a0 = {pkgtest::note(2)};
    h.gen_b = 2;
    return h;
}

TEST(Wp5Finish, HatPairOnKnownStreams) {
    struct Case {
        float decay;
        float fwdMs;
    };
    // The forward length is the decay percentage of 200 ms, but at least 10 ms: 50 percent gives
    // 100 ms, and 2 percent would give 4 ms and is lifted to 10.
    for (const Case& c : {Case{100, 200}, Case{50, 100}, Case{2, 10}}) {
        auto w = hatWorld();
        tbx::Loop l = loopOf(6, 31, {track("kick", Role::Kick, {0, 8, 16, 24}), hatPart()});
        l.tracks[1].decay_pct = c.decay;
        tbx::wp5Finish(w->ctx, l, nullptr);

        // One stream serves the whole pair: chance, swell timing, same sound or not, level, bar
        // 3-4 thinning, the three mask draws and last the reverse sound. Values that do not matter
        // here must still be drawn to reach the later ones.
        tbx::Rng rng = tbx::Rng::salted(l.key(), 0x2AD2F693FF91A95Full);
        rng.uniform();  // chance: 100 % passes
        const double timing = rng.uniform();
        rng.uniform();  // same sound: always another one here
        const double level = rng.uniform();
        const double thin = rng.uniform();
        rng.next();  // three draws reserved by the masks
        rng.next();
        rng.next();
        // The hat itself plays Hat_Closed_Basic_1, so two other basic sounds remain to choose
        // from.
        const std::string revSound = rng.next() % 2 == 0 ? "Hat_Closed_Basic_2" : "Hat_Closed_Basic_3";

        ASSERT_EQ(l.tracks.size(), 3u);
        const tbx::Track& h = l.tracks[1];
        ASSERT_EQ(h.notes.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(h.notes[i].step, 2 * i);
            // Odd slots fall on the offbeat eighths, steps 2, 6, 10 and so on, and get the accent
            // of 104.
            EXPECT_EQ(h.notes[i].vel, i % 2 == 1 ? 104 : 96);
        }
        EXPECT_EQ(h.rhythm, "fr_pair_continuous+acc");
        // The B notes belonged to the old rhythm; keeping them would bring it back beside the new
        // pair.
        EXPECT_FALSE(h.owns_b);
        EXPECT_TRUE(h.notes_b.empty());
        EXPECT_EQ(h.gain_pct, 70.0f);  // no pair level below p27
        EXPECT_FALSE(h.pair_level);

        const tbx::Track& r = l.tracks[2];
        EXPECT_EQ(r.id, "reverse_hat");
        EXPECT_EQ(r.role, Role::ReverseHat);
        EXPECT_EQ(r.parent, "closed_hat");
        EXPECT_EQ(r.group, "Hat_Closed_Basic");
        EXPECT_EQ(r.category, "CLOSED_HAT");
        EXPECT_EQ(r.sample, revSound);
        EXPECT_EQ(r.rhythm, "fr_pair_continuous+acc");
        EXPECT_EQ(r.pan, -0.2f);
        EXPECT_EQ(r.rev_phase, timing < 0.5 ? 0.8f : 0.5f);
        EXPECT_EQ(r.rev_fwd_ms, c.fwdMs);
        // The reverse hat sits 3 to 6 dB below the forward one. Level 0 turns a gain of 70 into
        // 49.6, level 1 into 35.1, both rounded to one decimal.
        const double db = 3 + 3 * level;
        EXPECT_EQ(r.gain_pct, static_cast<float>(std::round(70.0 * tbx::dm::pow(10, -db / 20) * 10) / 10));
        EXPECT_FALSE(r.pair_level);
        ASSERT_EQ(r.notes.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(r.notes[i].step, 2 * i + 1);
            EXPECT_EQ(r.notes[i].vel, 100);
        }

        // Bars 3-4 drop one slot of the second bar, two when the thinning
        // draw is high.
        tbx::Rng phrase = tbx::Rng::salted(l.key(), 0xB0E85257889FD71Cull);
        // The first pick is erased before the second is made, so the second cannot repeat it:
        // eight choices, then seven. The picks become bits in phrase, so slots 2 and 5 would give
        // 4 + 32 = 36.
        std::vector<int> slots{0, 1, 2, 3, 4, 5, 6, 7};
        size_t i = phrase.next() % slots.size();
        int mask = 1 << slots[i];
        slots.erase(slots.begin() + static_cast<long>(i));
        if (thin * 100 >= 70) mask |= 1 << slots[phrase.next() % slots.size()];
        EXPECT_EQ(r.phrase, mask);
        EXPECT_EQ(l.processing, 1);
    }
}

TEST(Wp5Finish, HatPairKeepsTheSameSoundWhenTheDrawSaysSo) {
    auto w = hatWorld();
    w->rules.wp5.fr_same_file_pct = 100;  // a draw below 1 never reaches it
    tbx::Loop l = loopOf(6, 31, {track("kick", Role::Kick, {0}), hatPart("Hat_Closed_Basic_3")});
    tbx::wp5Finish(w->ctx, l, nullptr);
    const tbx::Track* r = byRole(l, Role::ReverseHat);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sample, "Hat_Closed_Basic_3");
}

TEST(Wp5Finish, HatPairConditions) {
    struct Case {
        const char* what;
        bool locked, noBasicHats, noHat, fourBars, soundGone;
        double pct;
        bool pair;
    };
    const Case cases[] = {
        {"pair", false, false, false, false, false, 100, true},
        {"rhythm-locked hat", true, false, false, false, false, 100, false},
        {"no basic hats in the catalog", false, true, false, false, false, 100, false},
        {"no closed hat", false, false, true, false, false, 100, false},
        {"four bars", false, false, false, true, false, 100, false},
        {"the hat's sound is not in the catalog", false, false, false, false, true, 100, false},
        {"no chance", false, false, false, false, false, 0, false},
    };
    for (const Case& c : cases) {
        // A world without basic hats does not come from hatWorld, so the chance and the mask
        // weights are set again below for both kinds.
        auto w = c.noBasicHats ? world(6, {{"Closed_Hat_Tight", 2}}) : hatWorld();
        w->style().wp5.fr_hats = c.pct;
        w->rules.wp5.fr_masks = {0, 0, 0, 0};
        tbx::Track h = hatPart(c.soundGone ? "gone" : "Hat_Closed_Basic_1");
        h.lock_midi = c.locked;
        // The id stays closed_hat, so this row shows that the role decides.
        if (c.noHat) h.role = Role::OpenHat;
        tbx::Loop l = loopOf(6, 12, {track("kick", Role::Kick, {0}), h});
        if (c.fourBars) l.bars = 4;
        tbx::wp5Finish(w->ctx, l, nullptr);
        EXPECT_EQ(countRole(l, Role::ReverseHat), c.pair ? 1 : 0) << c.what;
        // When no pair is made, the hat must keep its four original notes; a half-finished change
        // would leave it with the pair's pattern and no partner.
        if (!c.pair) { EXPECT_EQ(l.tracks[1].notes.size(), 4u) << c.what; }
    }
}

TEST(Wp5Finish, FastTempoLeavesRoomOnlyForTheLateSwell) {
    // At 400 BPM an eighth holds a swell peaking at 0.8 of it (29 ms) but
    // not one peaking at its middle (6.5 ms).
    int late = 0, middle = 0;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        auto w = hatWorld();
        w->ctx.bpm = 400;
        tbx::Loop l = loopOf(6, seed, {track("kick", Role::Kick, {0}), hatPart()});
        l.bpm = 400;
        tbx::wp5Finish(w->ctx, l, nullptr);
        tbx::Rng rng = tbx::Rng::salted(l.key(), 0x2AD2F693FF91A95Full);
        rng.uniform();
        // The second draw of the stream picks the swell. At 400 BPM an eighth lasts 75 ms, which
        // puts the late peak at 60 ms and the middle one at 37.5 ms. If the drawn swell does not
        // fit, the pair is dropped; the other swell is not tried instead.
        const bool lateSwell = rng.uniform() < 0.5;
        EXPECT_EQ(countRole(l, Role::ReverseHat), lateSwell ? 1 : 0) << seed;
        (lateSwell ? late : middle) += 1;
    }
    EXPECT_GT(late, 0);
    EXPECT_GT(middle, 0);
}

TEST(Wp5Finish, VariationKeepsALockedReverseHatAndAddsNoPair) {
    auto w = hatWorld();
    tbx::Loop l = loopOf(6, 12, {track("kick", Role::Kick, {0}), hatPart()});
    tbx::Loop prev = loopOf(6, 11);
    tbx::Track kept = track("reverse_hat", Role::ReverseHat, {1, 5});
    kept.parent = "closed_hat";
    kept.lock_midi = true;
    prev.tracks = {kept};
    // The pair chance is 100 percent in this world, so it is the returned locked part that
    // prevents a new pair.
    tbx::wp5Finish(w->ctx, l, &prev);
    ASSERT_EQ(countRole(l, Role::ReverseHat), 1);
    EXPECT_EQ(byRole(l, Role::ReverseHat)->notes.size(), 2u);
    EXPECT_EQ(l.tracks[1].notes.size(), 4u);  // the hat keeps its rhythm
    EXPECT_EQ(l.tracks[1].rhythm, "offbeat");
}

TEST(Wp5Finish, KitCharacter) {
    struct Case {
        int upTo, rulesVersion, live;
        const char* kit;
    };
    // The live percentage counts when both the package level and the rules version are 8. There,
    // 100 gives live, 0 gives synthetic and -1 gives no kit. In the other rows the old value is
    // cleared, not kept.
    const Case cases[] = {
        {8, 8, 100, "live"}, {8, 8, 0, "synthetic"}, {8, 8, -1, ""}, {8, 7, 100, ""}, {6, 6, 100, ""},
    };
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        w->style().p27.kit_live_pct = c.live;
        tbx::Loop l = loopOf(c.rulesVersion, 4, {track("kick", Role::Kick, {0})});
        l.kit = "stale";
        tbx::wp5Finish(w->ctx, l, nullptr);
        EXPECT_EQ(l.kit, c.kit) << c.upTo << " " << c.rulesVersion << " " << c.live;
    }
}

TEST(Wp5Finish, LiveKitLaysTheForwardHatBesideTheLoopsHat) {
    auto w = hatWorld(8);
    w->style().p27.kit_live_pct = 100;
    // Occupies the first free-looking id with another role, so the new forward hat has to move on
    // to closed_hat3.
    tbx::Track taken = track("closed_hat2", Role::PercHigh, {3});
    tbx::Loop l = loopOf(8, 40, {track("kick", Role::Kick, {0, 8, 16, 24}), hatPart(), taken});
    tbx::wp5Finish(w->ctx, l, nullptr);
    EXPECT_EQ(l.kit, "live");
    // Three original parts plus a forward and a reverse hat. With a live kit the pair is laid over
    // the loop's own hat, which keeps its rhythm, gain and B notes.
    ASSERT_EQ(l.tracks.size(), 5u);
    const tbx::Track& h = l.tracks[1];
    EXPECT_EQ(h.rhythm, "offbeat");
    EXPECT_EQ(h.notes.size(), 4u);
    EXPECT_EQ(h.gain_pct, 70.0f);
    EXPECT_TRUE(h.owns_b);

    const tbx::Track& n = l.tracks[3];
    EXPECT_EQ(n.id, "closed_hat3");
    EXPECT_EQ(n.role, Role::ClosedHat);
    EXPECT_EQ(n.rhythm.rfind("fr_pair_", 0), 0u);
    for (const tbx::Note& x : n.notes) EXPECT_EQ(x.step % 2, 0);
    // -3 dB for the layer, then the pair level.
    const float layer = static_cast<float>(std::round(70.0 * tbx::dm::pow(10, -3.0 / 20) * 10) / 10);
    // Both steps round to one decimal, so their order matters: 70 less 3 dB is 49.6, and 0.8 of
    // that is 39.68, which becomes 39.7.
    EXPECT_EQ(n.gain_pct, static_cast<float>(std::round(0.8 * static_cast<double>(layer) * 10) / 10));
    EXPECT_TRUE(n.pair_level);

    const tbx::Track& r = l.tracks[4];
    EXPECT_EQ(r.id, "reverse_hat");
    EXPECT_EQ(r.parent, "closed_hat3");
    EXPECT_TRUE(r.pair_level);
    EXPECT_GT(r.rev_fwd_ms, 0.0f);
    // The pair ducks as one.
    EXPECT_EQ(r.processing, n.processing);
    EXPECT_TRUE(r.processing.pair);
    EXPECT_EQ(r.processing.shape, 1);
}

TEST(Wp5Finish, ProcessingKeepsLocksAndTakesThePreviousLoopsLockedSettings) {
    auto w = world(6);
    tbx::Wp5Style& s = w->style().wp5;
    s.mode = "beat";
    // Equal bounds and a chance of 100 make each drawn amount a fixed number, so a kept setting
    // cannot be mistaken for a drawn one.
    s.roles["closed_hat"] = {100, 50, 50};
    s.roles["open_hat"] = {100, 30, 30};
    s.roles["ride"] = {100, 20, 20};
    Proc own;
    own.on = true;
    own.amount = 77;
    own.lock = true;
    tbx::Loop l = loopOf(6, 2, {track("closed_hat", Role::ClosedHat), track("open_hat", Role::OpenHat),
                                track("ride", Role::Ride), track("crash", Role::Crash)});
    l.tracks[0].processing = own;

    tbx::Loop prev = loopOf(6, 1);
    Proc kept;
    kept.on = true;
    kept.amount = 11;
    kept.lock = true;
    // A flag that a plain draw leaves false; it shows that the whole setting is taken over, not
    // just the amount and the lock.
    kept.pair = true;
    // The second part shares an id with the loop's ride but has another role. Both must match, so
    // the ride is drawn afresh with amount 20.
    prev.tracks = {track("open_hat", Role::OpenHat), track("ride", Role::Crash)};
    prev.tracks[0].processing = kept;
    prev.tracks[1].processing = kept;  // same id, other role: not taken

    tbx::wp5Finish(w->ctx, l, &prev);
    EXPECT_EQ(l.tracks[0].processing, own);
    EXPECT_EQ(l.tracks[1].processing, kept);
    EXPECT_EQ(l.tracks[2].processing.amount, 20.0f);
    EXPECT_FALSE(l.tracks[2].processing.lock);
    EXPECT_EQ(l.tracks[3].processing, Proc{});  // no entry for crash
}

TEST(Wp5Finish, HatPairProcessingUnderP27) {
    struct Case {
        const char* what;
        bool revLocked, hatLocked, linked;
    };
    const Case cases[] = {
        {"both drawn as one pair", false, false, true},
        {"the locked reverse hat leads", true, false, true},
        {"the locked hat leads", false, true, true},
        {"an unlinked reverse hat draws alone", false, false, false},
    };
    for (const Case& c : cases) {
        auto w = world(8);
        tbx::Wp5Style& s = w->style().wp5;
        s.mode = "beat";
        s.roles["closed_hat"] = {100, 50, 50};
        tbx::Track hat = track("closed_hat", Role::ClosedHat, {0, 4});
        tbx::Track rev = track("reverse_hat", Role::ReverseHat, {1, 5});
        // Without this lock the pass would remove the reverse hat. It protects the part but not
        // its processing, which has a lock of its own.
        rev.lock_sample = true;  // survives the pass
        rev.parent = "closed_hat";
        // A forward length above zero, together with the parent id, is what links the two hats. At
        // 0 they are treated as separate parts.
        rev.rev_fwd_ms = c.linked ? 90.0f : 0.0f;
        Proc revProc;
        revProc.on = true;
        revProc.amount = 61;
        revProc.lock = c.revLocked;
        // Set so that the test can see the flag cleared on the copy that the other hat receives.
        revProc.user = true;
        rev.processing = revProc;
        Proc hatProc;
        hatProc.on = true;
        hatProc.amount = 42;
        hatProc.lock = c.hatLocked;
        hat.processing = hatProc;
        tbx::Loop l = loopOf(8, 6, {track("kick", Role::Kick, {0}), hat, rev});
        // Taken before the pass, while the loop still holds the settings made above, and then
        // compared with what the pass stores.
        const Proc drawnPair = tbx::wp5DrawPairProc(w->ctx, l, l.tracks[2]);

        tbx::wp5Finish(w->ctx, l, nullptr);
        const Proc& h = l.tracks[1].processing;
        const Proc& r = l.tracks[2].processing;
        if (c.revLocked) {
            EXPECT_EQ(r, revProc) << c.what;
            // The locked side keeps its settings unchanged, even without the pair flag. The other
            // side gets a copy marked as a pair, with lock and user cleared, so it is not itself
            // protected from later draws.
            Proc expected = revProc;
            expected.lock = false;
            expected.user = false;
            expected.pair = true;
            EXPECT_EQ(h, expected) << c.what;
        } else if (c.hatLocked) {
            EXPECT_EQ(h, hatProc) << c.what;
            // The same rule in the other direction: the reverse hat copies the locked forward hat.
            // The source has no user flag here, so just the lock needs clearing.
            Proc expected = hatProc;
            expected.lock = false;
            expected.pair = true;
            EXPECT_EQ(r, expected) << c.what;
        } else if (c.linked) {
            EXPECT_EQ(r, drawnPair) << c.what;
            EXPECT_EQ(h, drawnPair) << c.what;
            EXPECT_TRUE(r.pair);
        } else {
            EXPECT_EQ(r, drawnPair) << c.what;
            EXPECT_FALSE(r.pair);
            // Drawing again from the finished loop gives the same result, because the draw does
            // not start from the settings already stored on the part.
            EXPECT_EQ(h, tbx::wp5DrawProc(w->ctx, l, l.tracks[1], l.key())) << c.what;
        }
    }
}

}  // namespace
