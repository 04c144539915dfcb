/*
 * Checks how reverse-hat and reverse-clap tracks stay tied to the track whose id is in their
 * parent field. The tests build small loops by hand, run one wp5 function on them and compare the
 * tracks it was meant to change or leave alone. The groups cover taking over a new sound,
 * re-drawing a rhythm, removal with the parent, masking bars 3-4, render timing and the song form.
 * Some re-draw tests repeat the draw on their own copy of the seeded stream, so another number or
 * order of draws makes them fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "arrange/bars34.h"
#include "generator/rng.h"
#include "package_fixture.h"
#include "packages/linked.h"
#include "packages/masks.h"

namespace {

using pkgtest::loopOf;
using pkgtest::track;
using pkgtest::world;
using tbx::Note;
using tbx::Role;

// Keeps order and duplicates, so comparing its result also checks the order in which the notes
// stand.
std::vector<int> stepsOf(const std::vector<Note>& notes) {
    std::vector<int> out;
    for (const Note& n : notes) out.push_back(n.step);
    return out;
}

std::vector<std::string> idsOf(const tbx::Loop& loop) {
    std::vector<std::string> out;
    for (const tbx::Track& t : loop.tracks) out.push_back(t.id);
    return out;
}

// The parent is held as an id, so a test can name a track that is absent from the loop or leave
// the id empty for a free part.
tbx::Track linked(const std::string& id, Role role, const std::string& parent, const std::vector<int>& steps = {}) {
    tbx::Track t = track(id, role, steps);
    t.parent = parent;
    return t;
}

// --- sound ---

TEST(LinkedSound, ReversePartsFollowTheirParentsNewSound) {
    // The catalog's sounds ring 200 ms.
    auto w = world(6, {{"Hat_Closed_Basic", 2}, {"Clap_Main", 2}});
    // sample, lockSample and fwdMs are the reverse part's values before the call. The wanted
    // length is the 200 ms of the sound times the parent's decay held to 5..100 percent: 50 gives
    // 100 ms, 2 counts as 5 and gives 10, 150 counts as 100 and gives 200. The result is rounded
    // to tenths, so 33.33 percent gives 66.66 and then 66.7.
    struct Case {
        const char* what;
        Role role;
        std::string parent;
        std::string sample;
        bool lockSample;
        float fwdMs;
        std::string newSample;  // the parent's
        float decay;            // the parent's
        std::string wantSample;
        float wantFwdMs;
    };
    // An unlocked part takes the new sound if it still plays the parent's old one,
    // Hat_Closed_Basic_1. The length has a rule of its own: a reverse hat on "other" keeps that
    // sound yet goes from 80 to 200 ms, a length of 0 stays 0, and a reverse clap keeps its 80 ms.
    const Case cases[] = {
        {"a following reverse hat", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 80, "Hat_Closed_Basic_2", 50,
         "Hat_Closed_Basic_2", 100},
        {"decay is clamped to 5..100 and rounded to tenths", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 80,
         "Hat_Closed_Basic_2", 33.33f, "Hat_Closed_Basic_2", 66.7f},
        {"decay below 5", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 80, "Hat_Closed_Basic_2", 2,
         "Hat_Closed_Basic_2", 10},
        {"decay above 100", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 80, "Hat_Closed_Basic_2", 150,
         "Hat_Closed_Basic_2", 200},
        {"a reverse sound of its own keeps it but still follows the length", Role::ReverseHat, "hat", "other", false,
         80, "Hat_Closed_Basic_2", 100, "other", 200},
        {"no forward length to follow", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 0,
         "Hat_Closed_Basic_2", 100, "Hat_Closed_Basic_2", 0},
        {"a new sound the catalog lacks has no length", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", false, 80,
         "gone", 100, "gone", 0},
        {"a sound-locked reverse hat keeps sound and length", Role::ReverseHat, "hat", "Hat_Closed_Basic_1", true, 80,
         "Hat_Closed_Basic_2", 100, "Hat_Closed_Basic_1", 80},
        {"a reverse clap follows the sound", Role::ReverseClap, "hat", "Hat_Closed_Basic_1", false, 80,
         "Hat_Closed_Basic_2", 50, "Hat_Closed_Basic_2", 80},
        {"the part of another parent stays", Role::ReverseHat, "hat2", "Hat_Closed_Basic_1", false, 80,
         "Hat_Closed_Basic_2", 100, "Hat_Closed_Basic_1", 80},
        {"a part that is not a reverse part stays", Role::ClosedHat, "hat", "Hat_Closed_Basic_1", false, 80,
         "Hat_Closed_Basic_2", 100, "Hat_Closed_Basic_1", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Track parent = track("hat", Role::ClosedHat, {0}, "Hat_Closed_Basic", c.newSample);
        parent.category = "NEWCAT";
        parent.decay_pct = c.decay;
        tbx::Track t = linked("rev", c.role, c.parent);
        t.sample = c.sample;
        t.group = "oldgroup";
        t.category = "OLDCAT";
        t.lock_sample = c.lockSample;
        t.rev_fwd_ms = c.fwdMs;
        tbx::Loop loop = loopOf(6, 1, {parent, t});
        tbx::wp5FollowParent(w->ctx, loop, "hat", "Hat_Closed_Basic_1");
        const tbx::Track& r = loop.tracks[1];
        EXPECT_EQ(r.sample, c.wantSample);
        // Group and category must move together with the sample. No case starts the part on the
        // parent's new sample, so a changed sample is a reliable sign that it followed.
        const bool moved = r.sample != c.sample;
        EXPECT_EQ(r.group, moved ? "Hat_Closed_Basic" : "oldgroup");
        EXPECT_EQ(r.category, moved ? "NEWCAT" : "OLDCAT");
        EXPECT_FLOAT_EQ(r.rev_fwd_ms, c.wantFwdMs);
    }

    // A parent that does not exist changes nothing.
    tbx::Track t = linked("rev", Role::ReverseHat, "hat");
    t.sample = "Hat_Closed_Basic_1";
    t.rev_fwd_ms = 80;
    tbx::Loop loop = loopOf(6, 1, {t});
    tbx::wp5FollowParent(w->ctx, loop, "hat", "Hat_Closed_Basic_1");
    EXPECT_EQ(loop.tracks[0].sample, "Hat_Closed_Basic_1");
    EXPECT_EQ(loop.tracks[0].rev_fwd_ms, 80.0f);
}

// --- re-drawing a rhythm ---

constexpr int kMasks[4] = {8, 5, 10, 1};
// Bit i of a mask stands for step kClaps[i]: mask 8 plays 28, mask 5 plays 4 and 20, mask 10 plays
// 12 and 28, mask 1 plays 4.
constexpr int kClaps[4] = {4, 12, 20, 28};

// The mask the re-draw must pick: one uniform of the part's stream, by the
// weights without the current mask.
int expectedMask(uint64_t key, const std::string& id, int gen, std::vector<double> w, int cur) {
    // The stream's name holds the counter after it was raised, so gen is the old midi_gen plus
    // one; the old value would name a different stream.
    tbx::Rng rng = tbx::Rng::sub(key, id + ":wp5:midi:" + std::to_string(gen));
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        // w is a copy, so the caller's weights stay. With weights 4, 3, 2, 1 and current mask 5,
        // the 3 becomes 0 and the total is 7.
        if (kMasks[i] == cur) w[static_cast<size_t>(i)] = 0;
        total += w[static_cast<size_t>(i)];
    }
    // In that example r below 4 gives mask 8, from 4 up to 6 mask 10, and from 6 up mask 1.
    double r = rng.uniform() * total;
    for (int i = 0; i < 4; ++i) {
        if (w[static_cast<size_t>(i)] <= 0) continue;
        if (r < w[static_cast<size_t>(i)]) return kMasks[i];
        r -= w[static_cast<size_t>(i)];
    }
    return -1;
}

TEST(LinkedRhythm, ReverseClapDrawsAnotherMaskOfItsClaps) {
    auto w = world(6);
    w->style().wp5.reverse_clap = {50, 4, 3, 2, 1};
    std::set<int> seen;
    for (uint64_t seed = 1; seed <= 120; ++seed) {
        tbx::Track clap = track("clap", Role::Clap, {});
        // Two hits on step 4: the first is the one copied.
        for (int s : {4, 4, 12, 20}) {
            Note n = pkgtest::note(s, 90 + s);
            n.swing = s == 12;
            n.nudge_ms = s == 20 ? -3.0f : 1.5f;
            // The re-draw carries mark over from the clap but resets prob, ratchet and pitch, so
            // all four start away from their plain values.
            n.mark = 2;
            n.prob = 40;
            n.ratchet = 3;
            n.pitch = 5;
            clap.notes.push_back(n);
        }
        clap.notes[1].vel = 1;
        const int cur = 5;
        tbx::Track rc = linked("reverse_clap", Role::ReverseClap, "clap", {4, 20});
        rc.midi_gen = 2;
        rc.rhythm = "reverse_clap";
        // Gives the part B notes of its own, which the re-draw must drop together with owns_b.
        rc.owns_b = true;
        rc.notes_b = rc.notes;
        tbx::Loop loop = loopOf(6, seed, {clap, rc});

        // The style's first number, 50, is not a mask weight; the other four line up with kMasks.
        // Counter 3 follows from midi_gen 2, and mask 5 is the part's present rhythm {4, 20}.
        const int mask = expectedMask(loop.key(), "reverse_clap", 3, {4, 3, 2, 1}, cur);
        ASSERT_NE(mask, cur);
        seen.insert(mask);
        const bool made = tbx::wp5Rerhythm(w->ctx, loop, "reverse_clap");
        const tbx::Track& r = loop.tracks[1];
        EXPECT_EQ(r.midi_gen, 3);
        EXPECT_FALSE(r.owns_b);
        EXPECT_TRUE(r.notes_b.empty());
        EXPECT_EQ(r.rhythm, "reverse_clap");
        std::vector<int> want;
        // The clap has no hit on 28, so that bit gives no note: mask 10 leaves {12} and mask 8
        // leaves nothing.
        for (int bit = 0; bit < 4; ++bit)
            if ((mask & (1 << bit)) != 0 && kClaps[bit] != 28) want.push_back(kClaps[bit]);
        ASSERT_EQ(stepsOf(r.notes), want) << "mask " << mask;
        // With mask 8 the call returns false, although the counter has gone up and the B notes are
        // gone all the same.
        EXPECT_EQ(made, !want.empty());
        for (const Note& n : r.notes) {
            const Note& src = n.step == 4 ? clap.notes[0] : n.step == 12 ? clap.notes[2] : clap.notes[3];
            EXPECT_EQ(n.vel, src.vel);
            EXPECT_EQ(n.swing, src.swing);
            EXPECT_EQ(n.nudge_ms, src.nudge_ms);
            EXPECT_EQ(n.mark, 2);
            EXPECT_EQ(n.prob, 100);
            EXPECT_EQ(n.ratchet, 1);
            EXPECT_EQ(n.pitch, 0);
        }
    }
    EXPECT_EQ(seen, (std::set<int>{8, 10, 1}));
}

TEST(LinkedRhythm, ReverseClapWeights) {
    // Position 0 of style is not a mask weight; positions 1 to 4 weigh the masks 8, 5, 10 and 1.
    // So {0, 1, 0, 1, 0} allows 8 and 10.
    struct Case {
        const char* what;
        int upTo;                      // packages on
        std::array<double, 5> style;  // the style's reverse_clap
        std::vector<int> current;
        std::set<int> possible;  // masks the re-draw may give; empty: no re-draw
    };
    // In the first case the style would allow mask 1 alone, yet 5 and 10 come up too, because the
    // style has no say without wp5. Its current step 28 is mask 8, which is therefore left out.
    const Case cases[] = {
        {"without wp5 the default weights, never the current mask", 5, {0, 0, 0, 0, 1}, {28}, {5, 10, 1}},
        {"the style's weights", 6, {0, 0, 0, 0, 1}, {}, {1}},
        {"the style's weights without the current mask", 6, {0, 1, 0, 1, 0}, {4, 20}, {8, 10}},
        {"only the current mask has weight: no re-draw", 6, {0, 0, 1, 0, 0}, {4, 20}, {}},
        {"no weight at all: no re-draw", 6, {0, 0, 0, 0, 0}, {4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = world(c.upTo);
        w->style().wp5.reverse_clap = c.style;
        std::set<int> seen;
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            // The clap plays all four steps, so each drawn mask gives notes and can be read back
            // from them in full.
            tbx::Track clap = track("clap", Role::Clap, {4, 12, 20, 28});
            tbx::Track rc = linked("rc", Role::ReverseClap, "clap", c.current);
            tbx::Loop loop = loopOf(6, seed, {clap, rc});
            const bool made = tbx::wp5Rerhythm(w->ctx, loop, "rc");
            const tbx::Track& r = loop.tracks[1];
            if (c.possible.empty()) {
                EXPECT_FALSE(made);
                EXPECT_EQ(r.midi_gen, 0) << "the counter goes back";
                EXPECT_EQ(stepsOf(r.notes), c.current);
                continue;
            }
            EXPECT_TRUE(made);
            EXPECT_EQ(r.midi_gen, 1);
            int mask = 0;
            // Steps 4, 12, 20 and 28 become bits 0 to 3, so notes on 12 and 28 give 2 + 8 = 10.
            for (int s : stepsOf(r.notes)) mask |= 1 << ((s - 4) / 8);
            seen.insert(mask);
        }
        if (!c.possible.empty()) {
            EXPECT_EQ(seen, c.possible);
        }
    }
}

TEST(LinkedRhythm, NothingToRedraw) {
    auto w = world(6);
    struct Case {
        const char* what;
        tbx::Track part;
    };
    tbx::Track locked = linked("r", Role::ReverseHat, "clap", {1, 3});
    locked.lock_midi = true;
    const Case cases[] = {
        {"no such part", linked("other", Role::ReverseClap, "clap", {4})},
        {"not a linked role", linked("r", Role::Clap, "clap", {4})},
        {"rhythm locked", locked},
        {"a reverse clap without parent", linked("r", Role::ReverseClap, "", {4})},
        {"a reverse clap whose parent is gone", linked("r", Role::ReverseClap, "nobody", {4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Loop loop = loopOf(6, 9, {track("clap", Role::Clap, {4, 12}), c.part});
        // Comparing the loops as JSON shows a change in any field written there, not just in the
        // notes of the part.
        const tbx::Loop before = loop;
        EXPECT_FALSE(tbx::wp5Rerhythm(w->ctx, loop, "r"));
        EXPECT_EQ(loop.toJson(-1), before.toJson(-1));
    }
}

// The sixteen slots sit on the odd steps of the first 32: slot 0 is step 1, slot 15 is step 31.
std::vector<int> reverseSteps(const bool rev[16]) {
    std::vector<int> out;
    for (int i = 0; i < 16; ++i)
        if (rev[i]) out.push_back(2 * i + 1);
    return out;
}

TEST(LinkedRhythm, ReverseHatDrawsMasksFromItsStream) {
    auto w = world(6);
    w->rules.wp5.fr_masks = {10, 30, 30, 30};
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        tbx::Loop loop = loopOf(6, seed, {linked("rh", Role::ReverseHat, "hat", {1, 3})});
        loop.tracks[0].midi_gen = 4;
        // The same stream, drawn here: the first pair is the new rhythm; a
        // re-draw that would repeat the current one draws on.
        tbx::Rng rng = tbx::Rng::sub(loop.key(), "rh:wp5:midi:5");
        std::vector<std::vector<int>> pairs;
        // Each draw fills both arrays from the stream. Just rev is used here, but the draw has to
        // be made whole or the next pair would start at another point.
        for (int i = 0; i < 8; ++i) {
            bool fwd[16], rev[16];
            tbx::drawMasks(w->ctx, rng, fwd, rev);
            pairs.push_back(reverseSteps(rev));
        }
        const std::vector<int>& first = pairs[0];
        // The eighth pair is the fallback: if no later pair differs from the first, the search
        // ends there.
        std::vector<int> next = pairs[7];
        for (int i = 1; i < 8; ++i)
            if (pairs[static_cast<size_t>(i)] != first) {
                next = pairs[static_cast<size_t>(i)];
                break;
            }

        // Copied before the re-draw, so it has the same counter and reads the same stream from its
        // start.
        tbx::Loop again = loop;
        EXPECT_EQ(tbx::wp5Rerhythm(w->ctx, loop, "rh"), !first.empty());
        const tbx::Track& r = loop.tracks[0];
        EXPECT_EQ(r.midi_gen, 5);
        EXPECT_EQ(r.rhythm, "fr_pair");
        ASSERT_EQ(stepsOf(r.notes), first);
        for (const Note& n : r.notes) {
            EXPECT_EQ(n.vel, 100);
            EXPECT_FALSE(n.swing);
            EXPECT_EQ(n.mark, 0);
        }

        // When the first pair is what it plays now, the next different one is
        // taken; a difference in the mark alone is no difference.
        again.tracks[0].notes.clear();
        for (int s : first) {
            Note n = pkgtest::note(s, 100);
            n.mark = 1;
            again.tracks[0].notes.push_back(n);
        }
        tbx::wp5Rerhythm(w->ctx, again, "rh");
        EXPECT_EQ(stepsOf(again.tracks[0].notes), next);
    }
}

// Unlike a reverse clap with no other mask to take, a reverse hat that can merely repeat itself
// still counts as re-drawn: the call returns true, the counter goes up and the B notes are
// dropped.
TEST(LinkedRhythm, ReverseHatThatCannotChangeKeepsItsRhythm) {
    // Only the continuous kind: every draw gives all sixteen reverse hats.
    auto w = world(6);
    w->rules.wp5.fr_masks = {1, 0, 0, 0};
    std::vector<int> all;
    for (int i = 0; i < 16; ++i) all.push_back(2 * i + 1);
    tbx::Track rh = linked("rh", Role::ReverseHat, "hat", all);
    rh.owns_b = true;
    rh.notes_b = rh.notes;
    rh.rhythm = "fr_pair_continuous";
    tbx::Loop loop = loopOf(6, 3, {rh});
    EXPECT_TRUE(tbx::wp5Rerhythm(w->ctx, loop, "rh"));
    EXPECT_EQ(stepsOf(loop.tracks[0].notes), all);
    EXPECT_EQ(loop.tracks[0].midi_gen, 1);
    EXPECT_EQ(loop.tracks[0].rhythm, "fr_pair");
    EXPECT_FALSE(loop.tracks[0].owns_b);
}

// --- removal ---

TEST(LinkedRemoval, RemovingAPartRemovesWhatFollowsIt) {
    // Both locks are set to show that they do not keep a linked part when its parent goes.
    tbx::Track lockedRc = linked("rc", Role::ReverseClap, "clap");
    lockedRc.lock_midi = lockedRc.lock_sample = true;
    // Parts linked to clap go if they are reverse hats or reverse claps. odd has the same parent
    // but is a closed hat and stays, and so does rh, whose parent is another track. The clap
    // itself is not removed by this call.
    tbx::Loop loop = loopOf(6, 1,
                            {track("clap", Role::Clap), lockedRc, linked("rh", Role::ReverseHat, "hat"),
                             linked("rh2", Role::ReverseHat, "clap"), linked("odd", Role::ClosedHat, "clap"),
                             linked("orphan", Role::ReverseClap, "")});
    tbx::wp5RemoveLinked(loop, "clap");
    EXPECT_EQ(idsOf(loop), (std::vector<std::string>{"clap", "rh", "odd", "orphan"}));
    // An empty id must not match the empty parent of orphan, or free parts would be deleted.
    tbx::wp5RemoveLinked(loop, "");
    EXPECT_EQ(idsOf(loop), (std::vector<std::string>{"clap", "rh", "odd", "orphan"}));
}

// --- bars 3-4 ---

TEST(LinkedSecondHalf, PhraseCodeMasksBars3To4) {
    struct Case {
        const char* what;
        Role role;
        int phrase;
        int spb, bars;
        bool locked;
        std::vector<int> in;
        std::vector<int> out;
    };
    const std::vector<int> hats = {1, 33, 47, 49, 50, 51, 53, 63};
    const std::vector<int> claps = {4, 40, 12, 44, 60};
    // For a reverse hat, bit i removes step 49 + 2i: code 1 | 2 | 128 takes out 49, 51 and 63,
    // while 53 has its bit clear and 50 is even. For a reverse clap, the notes from step 32 on are
    // dropped and bit i adds step 36 + 8i: code 2 | 4 keeps 4 and 12 and appends 44 and 52. Code 0
    // thus changes nothing for the hat but empties the clap's second half. The remaining cases
    // must leave the notes alone.
    const Case cases[] = {
        {"reverse hat: bits pick bar 4's odd steps", Role::ReverseHat, 1 | 2 | 128, 16, 2, false, hats,
         {1, 33, 47, 50, 53}},
        {"reverse hat: code 0 keeps all", Role::ReverseHat, 0, 16, 2, false, hats, hats},
        {"reverse clap: its own claps replace bars 3-4", Role::ReverseClap, 2 | 4, 16, 2, false, claps, {4, 12, 44, 52}},
        {"reverse clap: code 0 leaves bars 3-4 empty", Role::ReverseClap, 0, 16, 2, false, claps, {4, 12}},
        {"reverse clap: all four in bit order", Role::ReverseClap, 15, 16, 2, false, {}, {36, 44, 52, 60}},
        {"no code", Role::ReverseClap, -1, 16, 2, false, claps, claps},
        {"rhythm locked", Role::ReverseClap, 5, 16, 2, true, claps, claps},
        {"a four-bar pattern", Role::ReverseHat, 255, 16, 4, false, hats, hats},
        {"a one-bar pattern", Role::ReverseClap, 5, 16, 1, false, claps, claps},
        {"another grid", Role::ReverseHat, 255, 12, 2, false, hats, hats},
        {"not a reverse part", Role::Clap, 5, 16, 2, false, claps, claps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Track t = linked("r", c.role, "p");
        t.phrase = c.phrase;
        t.lock_midi = c.locked;
        tbx::Loop loop = loopOf(6, 1, {t});
        loop.steps_per_bar = c.spb;
        loop.bars = c.bars;
        std::vector<Note> notes;
        for (int s : c.in) notes.push_back(pkgtest::note(s, 77));
        tbx::wp5SecondHalf(loop, t, notes);
        EXPECT_EQ(stepsOf(notes), c.out);
        // Notes made from the code are plain, with velocity 100. Cases whose steps do not change
        // are skipped, since their late notes are still the originals with velocity 77.
        for (const Note& n : notes)
            if (n.step >= 32 && c.role == Role::ReverseClap && c.phrase >= 0 && c.out != c.in) {
                EXPECT_EQ(n.vel, 100);
                EXPECT_EQ(n.mark, 0);
                EXPECT_FALSE(n.swing);
            }
    }
}

// --- the arranged loop ---

tbx::Loop arrangedAt(float bpm, int version, std::vector<tbx::Track> tracks) {
    tbx::Loop l = loopOf(version, 1, std::move(tracks));
    l.bpm = bpm;
    return l;
}

// At 120 BPM a pair of sixteenths lasts 250 ms, and the phase marks a point in it: 0.8 is 200 ms
// after the even step. An even step is therefore nudged by 200 and an odd one, 125 ms later, by
// 75. Phase 0.1 is 25 ms into the pair, which pulls the odd step back by 100.
TEST(LinkedArrange, ReverseHatTiming) {
    // anchorMax starts 6 ms short of that point, at 194 for phase 0.8, and loses the time the
    // forward hat rings. 100 ms leave 94; 300 ms are limited to 169 so that 25 remain. At phase
    // 0.1 there are 19 ms, so the cut is held at 1 and 18 remain.
    struct Case {
        const char* what;
        float bpm;
        float phase;
        float fwdMs;
        Role parentRole;
        // nudge of an odd and of an even step, then the render values
        float oddNudge, evenNudge, len, anchorMax, tail, cut;
    };
    // The tail is the rest of the pair less a gap: 250 - 200 - 25 = 25 at phase 0.8. At 0.95 the
    // 12.5 ms left are shorter than the gap, hence 1. At 400 BPM the pair lasts 75 ms and the gap
    // is 10, which gives 37.5 - 10 = 27.5.
    const Case cases[] = {
        {"120 BPM, phase 0.8", 120, 0.8f, 0, Role::ClosedHat, 75, 200, 67.5f, 194, 25, 0},
        {"a forward hat that ends in time", 120, 0.8f, 100, Role::ClosedHat, 75, 200, 67.5f, 94, 25, 0},
        {"a forward hat cut to the swell", 120, 0.8f, 300, Role::ClosedHat, 75, 200, 67.5f, 25, 25, 169},
        {"only a closed-hat parent is cut", 120, 0.8f, 300, Role::OpenHat, 75, 200, 67.5f, 25, 25, 0},
        {"no phase reads as 0.5", 120, 0, 300, Role::ClosedHat, 0, 125, 67.5f, 25, 100, 94},
        {"a swell too short for the forward hat", 120, 0.1f, 300, Role::ClosedHat, -100, 25, 67.5f, 18, 200, 1},
        {"the tail is at least 1 ms", 120, 0.95f, 0, Role::ClosedHat, 112.5f, 237.5f, 67.5f, 231.5f, 1, 0},
        {"fast: the floors of the swell and the tail gap", 400, 0.5f, 0, Role::ClosedHat, 0, 37.5f, 25, 31.5f, 27.5f,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbx::Track hat = track("hat", Role::ClosedHat, {0, 2});
        hat.role = c.parentRole;
        // A leftover cut and, below, leftover swing and nudge: the call has to replace them, not
        // add to them.
        hat.cut_ms = 50;
        tbx::Track rh = linked("rh", Role::ReverseHat, "hat", {1, 4});
        rh.notes[0].swing = true;
        rh.notes[1].nudge_ms = 12;
        rh.rev_phase = c.phase;
        rh.rev_fwd_ms = c.fwdMs;
        tbx::Loop loop = arrangedAt(c.bpm, 6, {hat, rh});
        tbx::wp5Arrange(loop, loop);
        const tbx::Track& r = loop.tracks[1];
        EXPECT_NEAR(r.notes[0].nudge_ms, c.oddNudge, 1e-3);
        EXPECT_NEAR(r.notes[1].nudge_ms, c.evenNudge, 1e-3);
        EXPECT_FALSE(r.notes[0].swing);
        EXPECT_FLOAT_EQ(r.rev_len_ms, c.len);
        EXPECT_NEAR(r.rev_max_ms, c.anchorMax, 1e-3);
        EXPECT_NEAR(r.rev_tail_ms, c.tail, 1e-3);
        EXPECT_NEAR(loop.tracks[0].cut_ms, c.cut, 1e-3);
    }
}

Note hit(int step, int vel, bool swing, float nudge) {
    Note n = pkgtest::note(step, vel);
    n.swing = swing;
    n.nudge_ms = nudge;
    return n;
}

TEST(LinkedArrange, ReverseClapLinesUpWithItsClap) {
    tbx::Track clap = track("clap", Role::Clap);
    // On step 4 the nudge decides, -2 before 3. On step 12 the three nudges are equal, so the
    // swung hit with 70 drops out and 60 comes before 50. The hit on 28 has no reverse note and
    // must not create one.
    clap.notes = {hit(4, 90, true, 3), hit(4, 80, false, -2), hit(12, 70, true, 0), hit(12, 60, false, 0),
                  hit(12, 50, false, 0), hit(28, 40, false, 1)};
    tbx::Track rc = linked("rc", Role::ReverseClap, "clap", {12, 4, 20});
    // The part keeps its own mark here, while prob, ratchet and pitch go back to plain values.
    for (Note& n : rc.notes) {
        n.prob = 50;
        n.ratchet = 2;
        n.pitch = 3;
        n.mark = 1;
    }
    rc.rev_beats = 0.75f;
    rc.rev_max_ms = 9;
    rc.rev_tail_ms = 9;
    // The reverse clap stands before its parent, so the result must not depend on the parent
    // coming first.
    tbx::Loop loop = arrangedAt(120, 6, {rc, clap});
    tbx::wp5Arrange(loop, loop);
    const tbx::Track& r = loop.tracks[0];
    ASSERT_EQ(stepsOf(r.notes), (std::vector<int>{12, 4})) << "a step the clap does not play goes";
    // Of several hits on one step: the smallest nudge, then the unswung one,
    // then the first.
    EXPECT_EQ(r.notes[0].vel, 60);
    EXPECT_FALSE(r.notes[0].swing);
    EXPECT_EQ(r.notes[1].vel, 80);
    EXPECT_EQ(r.notes[1].nudge_ms, -2.0f);
    for (const Note& n : r.notes) {
        EXPECT_EQ(n.prob, 100);
        EXPECT_EQ(n.ratchet, 1);
        EXPECT_EQ(n.pitch, 0);
        EXPECT_EQ(n.mark, 1);
    }
    EXPECT_FLOAT_EQ(r.rev_len_ms, 375.0f);  // 4 x 0.75 beats of 125 ms sixteenths
    EXPECT_EQ(r.rev_max_ms, 0.0f);
    EXPECT_EQ(r.rev_tail_ms, 0.0f);

    // Without "rev_beats" two sixteenths.
    rc.rev_beats = 0;
    tbx::Loop plain = arrangedAt(100, 6, {rc, clap});
    tbx::wp5Arrange(plain, plain);
    EXPECT_FLOAT_EQ(plain.tracks[0].rev_len_ms, 300.0f);

    // A missing parent takes every note; no parent keeps them, plain.
    tbx::Track orphan = linked("o", Role::ReverseClap, "gone", {4, 12});
    tbx::Track free = linked("f", Role::ReverseClap, "", {4, 12});
    free.notes[0].prob = 30;
    free.notes[0].ratchet = 4;
    free.notes[0].vel = 33;
    tbx::Loop lone = arrangedAt(120, 6, {orphan, free});
    tbx::wp5Arrange(lone, lone);
    EXPECT_TRUE(lone.tracks[0].notes.empty());
    EXPECT_EQ(stepsOf(lone.tracks[1].notes), (std::vector<int>{4, 12}));
    EXPECT_EQ(lone.tracks[1].notes[0].vel, 33);
    EXPECT_EQ(lone.tracks[1].notes[0].prob, 100);
    EXPECT_EQ(lone.tracks[1].notes[0].ratchet, 1);
}

TEST(LinkedArrange, ReverseClapTakesItsClapsShapeFromVersion8) {
    // Version 7 leaves the reverse clap's four values as they are. In version 8 the clap's count:
    // pitch ends at 24, below the plain sum 10 + 20 = 30, and the other three come out equal to
    // the clap's 50, 200 and 8000.
    struct Case {
        int version;
        float pitch, decay, highpass, lowpass;
    };
    // Clap: pitch 20, decay 50, highpass 200, lowpass 8000.
    // Reverse clap: pitch 10, decay 300, highpass 100, lowpass 12000.
    const Case cases[] = {
        {7, 10, 300, 100, 12000},
        {8, 24, 50, 200, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        tbx::Track clap = track("clap", Role::Clap, {4});
        clap.pitch = 20;
        clap.decay_pct = 50;
        clap.highpass_hz = 200;
        clap.lowpass_hz = 8000;
        tbx::Track rc = linked("rc", Role::ReverseClap, "clap", {4});
        rc.pitch = 10;
        rc.decay_pct = 300;
        rc.highpass_hz = 100;
        rc.lowpass_hz = 12000;
        tbx::Loop loop = arrangedAt(120, c.version, {clap, rc});
        tbx::wp5Arrange(loop, loop);
        const tbx::Track& r = loop.tracks[1];
        EXPECT_EQ(r.pitch, c.pitch);
        EXPECT_EQ(r.decay_pct, c.decay);
        EXPECT_EQ(r.highpass_hz, c.highpass);
        EXPECT_EQ(r.lowpass_hz, c.lowpass);
    }
    // The decay never falls below 5.
    tbx::Track clap = track("clap", Role::Clap, {4});
    clap.decay_pct = 50;
    tbx::Track rc = linked("rc", Role::ReverseClap, "clap", {4});
    rc.decay_pct = 3;
    tbx::Loop loop = arrangedAt(120, 8, {clap, rc});
    tbx::wp5Arrange(loop, loop);
    EXPECT_EQ(loop.tracks[1].decay_pct, 5.0f);
}

TEST(LinkedArrange, BeforeVersion6OnlyTheCutIsCleared) {
    tbx::Track hat = track("hat", Role::ClosedHat, {0});
    hat.cut_ms = 40;
    // From version 6 on, a missing parent would cost this part its note and the reverse hat below
    // would get a new nudge and length. Under version 5 both must come through unchanged.
    tbx::Track rc = linked("rc", Role::ReverseClap, "nobody", {4});
    rc.notes[0].prob = 50;
    tbx::Track rh = linked("rh", Role::ReverseHat, "hat", {1});
    rh.notes[0].nudge_ms = 7;
    tbx::Loop loop = arrangedAt(120, 5, {hat, rc, rh});
    tbx::Loop source = loop;
    source.rules_version = 5;
    loop.rules_version = 8;  // the source's version decides
    tbx::wp5Arrange(loop, source);
    EXPECT_EQ(loop.tracks[0].cut_ms, 0.0f);
    EXPECT_EQ(loop.tracks[1].notes.size(), 1u);
    EXPECT_EQ(loop.tracks[1].notes[0].prob, 50);
    EXPECT_EQ(loop.tracks[2].notes[0].nudge_ms, 7.0f);
    EXPECT_EQ(loop.tracks[2].rev_len_ms, 0.0f);
}

// --- the song form ---

TEST(LinkedRelink, ReverseClapsKeepOnlyStepsTheirClapPlays) {
    // The list is filtered, not rebuilt from the clap: 28 and 20 go, the second 4 stays, and the
    // order is kept. An absent parent leaves nothing to match, so that list empties. A part with
    // no parent and a reverse hat keep their steps, even those the clap does not play.
    tbx::Loop loop = loopOf(6, 1,
                            {track("clap", Role::Clap, {12, 4}), linked("rc", Role::ReverseClap, "clap", {28, 4, 12, 20, 4}),
                             linked("gone", Role::ReverseClap, "nobody", {4}), linked("free", Role::ReverseClap, "", {4, 5}),
                             linked("rh", Role::ReverseHat, "clap", {1, 3})});
    tbx::wp5Relink(loop);
    EXPECT_EQ(stepsOf(loop.tracks[1].notes), (std::vector<int>{4, 12, 4}));
    EXPECT_TRUE(loop.tracks[2].notes.empty());
    EXPECT_EQ(stepsOf(loop.tracks[3].notes), (std::vector<int>{4, 5}));
    EXPECT_EQ(stepsOf(loop.tracks[4].notes), (std::vector<int>{1, 3}));
}

}  // namespace
