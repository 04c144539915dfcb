// Variations: a new loop from a new seed that keeps what the user locked, the
// distance of two loops as patterns, and the choice of candidate seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/gen_fixture.h"
#include "../packages/package_fixture.h"
#include "arrange/bars34.h"
#include "arrange/variations.h"
#include "arrange_fixture.h"
#include "generator/generate.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

using tbx::Ctx;
using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;

using arrangetest::Real;
using arrangetest::real;
using arrangetest::stepsOf;

// Every saved field of a note list, floats by their bits: equal texts mean
// byte-equal lists in the loop file.
std::string text(const std::vector<Note>& notes) {
    std::string out;
    for (const Note& n : notes) {
        uint32_t nudge;
        // Copying the bits into an integer keeps the comparison exact: 0.0 and -0.0 print as
        // different texts, and rounding cannot hide a difference.
        std::memcpy(&nudge, &n.nudge_ms, sizeof nudge);
        char buf[96];
        // The buffer holds the longest case: five ints of up to 11 characters, one swing digit,
        // eight hex digits and seven separators make 71, plus the terminator.
        std::snprintf(buf, sizeof buf, "%d:%d:%d:%08x:%d:%d:%d ", n.step, n.vel, n.swing ? 1 : 0, nudge, n.prob,
                      n.ratchet, n.pitch);
        out += buf;
    }
    return out;
}

// Roles that may stand behind a carried-over part in the ordering check below. If the variation
// code starts appending another role at the end, it has to be listed here or that check fails.
bool addedByPasses(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat || r == Role::SnareFill; }

TEST(Variations, APureFunctionOfContextPreviousLoopAndSeed) {
    for (const char* style : {"tech_house", "techno", "afro_house"}) {
        SCOPED_TRACE(style);
        const Ctx ctx = real().ctx(style);
        Loop previous = tbx::generate(ctx, 5, 0);
        // One locked part makes the run go through the lock handling too, so the repeatability
        // checked below covers more than plain generation.
        previous.tracks.front().lock_midi = true;
        const Loop a = tbx::ops::regenerateAllUnlocked(ctx, previous, 99);
        EXPECT_EQ(a.toJson(-1), tbx::ops::regenerateAllUnlocked(ctx, previous, 99).toJson(-1));
        EXPECT_NE(a.toJson(-1), tbx::ops::regenerateAllUnlocked(ctx, previous, 100).toJson(-1));
        EXPECT_EQ(a.seed, 99u);
        EXPECT_EQ(a.bpm, previous.bpm);

        // The tempo the caller put into the previous loop, and its tempo mode.
        previous.bpm = 97.5f;
        previous.bpm_auto = false;
        previous.bpm_lock = true;
        previous.bpm_local = 101.0f;
        // The seed is again 99 while the tempo fields differ, so the values checked next can only
        // come from the previous loop. 97.5 and 101 are exact in binary, which allows equality on
        // floats.
        const Loop b = tbx::ops::regenerateAllUnlocked(ctx, previous, 99);
        EXPECT_EQ(b.bpm, 97.5f);
        EXPECT_FALSE(b.bpm_auto);
        EXPECT_TRUE(b.bpm_lock);
        EXPECT_FALSE(b.bpm_host);
        EXPECT_EQ(b.bpm_local, 101.0f);
        // A non-empty warning list taken over unchanged from the previous loop fails here; an
        // empty list or a different one passes.
        EXPECT_TRUE(b.warnings.empty() || b.warnings != previous.warnings);
    }
}

TEST(Variations, LockedPartsAreCarriedOver) {
    const Ctx ctx = real().ctx("tech_house");
    const Loop generated = tbx::generate(ctx, 12, 0);
    // The blocks below dereference these two parts without a check, so the test has to stop here
    // if the style did not generate them.
    ASSERT_NE(generated.track("kick"), nullptr);
    ASSERT_NE(generated.track("closed_hat"), nullptr);
    const uint64_t seed = 4242;
    // The baseline: same source loop and seed, before any of the locks below are set. Comparing a
    // locked part's redrawn fields with it also requires that a lock does not shift the random
    // draws behind them.
    const Loop free = tbx::ops::regenerateAllUnlocked(ctx, generated, seed);
    // True when the part exists and everything behind it has a role from addedByPasses. The role
    // is tested before the id, so the part itself is not judged: perc9 followed by a ReverseHat
    // passes, perc9 followed by a kick fails, and a missing id gives false.
    const auto passesOnlyAfter = [](const Loop& l, const std::string& id) {
        bool after = false;
        for (const Track& t : l.tracks) {
            if (after && !addedByPasses(t.role)) return false;
            if (t.id == id) after = true;
        }
        return after;
    };

    // A rhythm-locked kick keeps its rhythm and takes the new sound.
    {
        Loop previous = generated;
        Track& kick = *previous.track("kick");
        kick.lock_midi = true;
        // Hand-written notes and a made-up rhythm name, so that a match below comes from carrying
        // the part over and not from the generator drawing the same thing again.
        kick.notes = {pkgtest::note(0, 111), pkgtest::note(7, 90), pkgtest::note(19, 70)};
        kick.rhythm = "edited";
        kick.gain_pct = 81.5f;
        kick.pan = 0.3f;
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, previous, seed);
        const Track& t = *v.track("kick");
        EXPECT_EQ(text(t.notes), text(kick.notes));
        EXPECT_EQ(t.rhythm, "edited");
        EXPECT_TRUE(t.lock_midi);
        EXPECT_FALSE(t.lock_sample);
        EXPECT_EQ(t.sample, free.track("kick")->sample);
        // The level survives a rhythm lock as well, although the sound under it is redrawn.
        EXPECT_EQ(t.gain_pct, 81.5f);
        EXPECT_EQ(t.pan, free.track("kick")->pan);  // the pan was not the user's
    }
    // A sound-locked hat keeps its sound and the level and pan the user gave it.
    {
        Loop previous = generated;
        Track& hat = *previous.track("closed_hat");
        hat.lock_sample = true;
        hat.sample = "Hat_Closed_Tight_2";
        hat.group = "Hat_Closed_Tight";
        hat.category = "CLOSED_HAT";
        hat.gain_pct = 12.0f;
        hat.pan = -0.4f;
        // This flag marks the pan as the user's own. With it -0.4 survives, while the kick above,
        // whose flag was left alone, loses its 0.3.
        hat.pan_user = true;
        hat.pair_level = true;
        hat.mute = true;
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, previous, seed);
        const Track& t = *v.track("closed_hat");
        EXPECT_EQ(t.sample, "Hat_Closed_Tight_2");
        EXPECT_EQ(t.group, "Hat_Closed_Tight");
        EXPECT_EQ(t.category, "CLOSED_HAT");
        EXPECT_TRUE(t.lock_sample);
        EXPECT_FALSE(t.lock_midi);
        EXPECT_EQ(t.gain_pct, 12.0f);
        EXPECT_EQ(t.pan, -0.4f);
        EXPECT_TRUE(t.pan_user);
        EXPECT_TRUE(t.pair_level);
        EXPECT_FALSE(t.mute);  // not a setting a lock carries
    }
    // A locked part the new generation lacks comes along whole, after the
    // generated parts.
    {
        Loop previous = generated;
        // PercMid is not one of the roles in addedByPasses, so a perc9 placed among the generated
        // parts would not be confused with a late addition.
        Track extra = pkgtest::track("perc9", Role::PercMid, {3, 11, 27}, "Perc_Mid_Wood", "Perc_Mid_Wood_1");
        extra.lock_midi = true;
        extra.rhythm = "mine";
        extra.decay_pct = 40.0f;
        previous.tracks.push_back(extra);
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, previous, seed);
        const Track* t = v.track("perc9");
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(passesOnlyAfter(v, "perc9"));
        EXPECT_EQ(text(t->notes), text(extra.notes));
        EXPECT_EQ(t->sample, extra.sample);
        EXPECT_EQ(t->decay_pct, 40.0f);
    }
    // A locked part whose id the new generation gives another role replaces
    // that part whole.
    {
        Loop previous = generated;
        Track& hat = *previous.track("closed_hat");
        // Only the role changes, the id stays, so the new loop has a closed_hat that no longer
        // matches the locked one.
        hat.role = Role::Shaker;
        hat.lock_sample = true;
        // The decay is neither rhythm nor sound choice; finding 33 in the result shows that the
        // whole track was taken, not just its sample fields.
        hat.decay_pct = 33.0f;
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, previous, seed);
        const Track& t = *v.track("closed_hat");
        EXPECT_EQ(t.role, Role::Shaker);
        EXPECT_EQ(t.sample, hat.sample);
        EXPECT_EQ(t.decay_pct, 33.0f);
    }
}

TEST(Variations, BarsThreeAndFourStayUnlinkedOnlyForALockedPartB) {
    const Ctx ctx = real().ctx("tech_house");
    Loop previous = tbx::generate(ctx, 31, 0);
    previous.length_bars = 4;
    ASSERT_TRUE(tbx::unlinkBars34(previous));
    // The extra note guarantees that every part B has something in it, so the comparison below
    // cannot pass on two empty lists.
    for (Track& t : previous.tracks) t.notes_b.push_back(pkgtest::note(31, 64));
    struct Case {
        const char* name;
        bool lockKick, kickKeepsB;
        int bars34;
    };
    // Bars 3-4 stay unlinked only when a rhythm-locked part owns a part B. The third case shows
    // that the lock alone is not enough: without its part B the kick gives no reason to stay
    // unlinked.
    for (const Case& c : {Case{"no lock", false, true, 0}, Case{"locked kick with its part B", true, true, 1},
                          Case{"locked kick without a part B", true, false, 0}}) {
        SCOPED_TRACE(c.name);
        Loop p = previous;
        Track& kick = *p.track("kick");
        kick.lock_midi = c.lockKick;
        if (!c.kickKeepsB) tbx::dropPartB(kick);
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, p, 77);
        EXPECT_EQ(v.bars34, c.bars34);
        for (const Track& t : v.tracks) {
            SCOPED_TRACE(t.id);
            // The kick is the only part this test locks, so even in the unlinked result the other
            // parts must own no part B and have an empty list for it.
            if (c.bars34 == 1 && t.lock_midi) {
                EXPECT_TRUE(t.owns_b);
                EXPECT_EQ(text(t.notes_b), text(p.track(t.id)->notes_b));
                EXPECT_EQ(text(t.notes_a0), text(p.track(t.id)->notes_a0));
            } else {
                EXPECT_FALSE(t.owns_b);
                EXPECT_TRUE(t.notes_b.empty());
            }
        }
    }
}

TEST(Variations, ASoundLockedPartWhoseSoundNeverFitsTakesTheEighthDraw) {
    // The heavy closed-hat bank fits at most four hits a bar; the style's hat
    // plays eight, whatever the draw.
    auto w = pkgtest::world(4, {{"Kick_Punchy", 2}, {"Hat_Closed_Tight", 2}, {"Hat_Closed_Heavy", 1}});
    tbx::Style& style = w->style();
    style.engine = "patterns";
    const auto part = [](const char* id, const char* category, const char* bank, std::vector<int> steps) {
        tbx::Part p;
        p.id = id;
        p.role = id;
        p.category = category;
        p.families = {{bank, 1}};
        p.fixed = true;
        p.patterns.emplace_back();
        // Both halves of the comma expression run for each step. The first resize creates the
        // single bar and later ones change nothing; an empty step list would leave the pattern
        // without bars.
        for (int s : steps) p.patterns[0].bars.resize(1), p.patterns[0].bars[0].push_back({s, 90});
        return p;
    };
    style.parts = {part("kick", "KICK", "Kick_Punchy", {0, 4, 8, 12}),
                   part("closed_hat", "CLOSED_HAT", "Hat_Closed_Tight", {0, 2, 4, 6, 8, 10, 12, 14})};
    Loop previous = tbx::generate(w->ctx, 3, 0);
    Track* hat = previous.track("closed_hat");
    ASSERT_NE(hat, nullptr);
    // The lock forces a sound from a bank the style does not list for this part. Its limit of four
    // hits a bar is below the eight the pattern plays, so no draw can satisfy it.
    hat->lock_sample = true;
    hat->group = "Hat_Closed_Heavy";
    hat->sample = "Hat_Closed_Heavy_1";
    hat->category = "CLOSED_HAT";

    const uint64_t seed = 5150;
    const Loop v = tbx::ops::regenerateAllUnlocked(w->ctx, previous, seed);
    const Track& t = *v.track("closed_hat");
    EXPECT_EQ(t.sample, "Hat_Closed_Heavy_1");
    // The fixed pattern's velocities tell the draws apart.
    Loop others = v;
    // The pattern is drawn against the other parts of the loop, so the hat must be taken out
    // before the draw is repeated.
    std::erase_if(others.tracks, [](const Track& o) { return o.id == "closed_hat"; });
    // The draws are numbered from 0, so suffix 7 is the eighth. The stream is rebuilt from the
    // loop's key and this label; changing either in the variation code requires the same change
    // here.
    Rng eighth = Rng::sub(v.key(), "closed_hat:midi:lock:7");
    const tbx::Rhythm last = tbx::makePattern(w->ctx, others, t, eighth);
    std::vector<int> vels, expected;
    for (const Note& n : t.notes) vels.push_back(n.vel);
    for (const Note& n : last.second) expected.push_back(n.vel);
    EXPECT_EQ(stepsOf(t.notes), stepsOf(last.second));
    EXPECT_EQ(vels, expected);
}

TEST(Variations, PatternDistance) {
    // A bar has 16 steps, so the default of two bars wraps at 32.
    const auto loopOf = [](std::vector<Track> tracks, int bars = 2) {
        Loop l = pkgtest::loopOf(5, 1, std::move(tracks));
        l.bars = bars;
        return l;
    };
    const auto part = [](const char* id, std::vector<int> steps, const char* sample = "s") {
        return pkgtest::track(id, Role::Clap, steps, "g", sample);
    };
    struct Case {
        const char* name;
        Loop a, b;
        double distance;
    };
    // A part in both loops scores 0.75 times the unshared portion of its steps, plus 0.25 if the
    // sample differs; a part in only one scores 1. Steps {0,4,8} against {0,4,12} share 2 of 4
    // distinct steps, giving 0.375. Wrapping turns 36 into 4 and -2 into 30. In the last case a, b
    // and c score 1, 0.25 and 1, which averages to 0.75.
    const Case cases[] = {
        {"no parts", loopOf({}), loopOf({}), 0.0},
        {"one part against none", loopOf({part("a", {0})}), loopOf({}), 1.0},
        {"same steps, other sound", loopOf({part("a", {0, 4}, "x")}), loopOf({part("a", {0, 4}, "y")}), 0.25},
        {"no notes, same sound", loopOf({part("a", {})}), loopOf({part("a", {})}), 0.0},
        {"half the steps shared", loopOf({part("a", {0, 4, 8})}), loopOf({part("a", {0, 4, 12})}), 0.75 * 0.5},
        {"steps wrap into the pattern", loopOf({part("a", {0, 36, -2})}), loopOf({part("a", {4, 30, 0})}), 0.0},
        {"repeats count once", loopOf({part("a", {0, 0, 32})}, 2), loopOf({part("a", {0})}), 0.0},
        {"each loop wraps by its own length", loopOf({part("a", {0, 16})}, 1), loopOf({part("a", {0})}, 2), 0.0},
        {"average over the ids of both",
         loopOf({part("a", {0}), part("b", {1})}), loopOf({part("b", {1}, "z"), part("c", {2})}), (1 + 0.25 + 1) / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(tbx::ops::patternDistance(c.a, c.b), c.distance);
        // The distance must be symmetric, and a loop must be exactly 0 from itself.
        EXPECT_DOUBLE_EQ(tbx::ops::patternDistance(c.b, c.a), c.distance);
        EXPECT_EQ(tbx::ops::patternDistance(c.a, c.a), 0.0);
    }
}

TEST(Variations, DistinctSeeds) {
    const Ctx ctx = real().ctx("techno");
    const Loop current = tbx::generate(ctx, 64, 0);
    const uint64_t base = 1234567;
    // The same sequence distinctSeeds walks, so the two must change together. Candidate 0 already
    // uses twice the golden constant; the unsigned sum wraps, which is well defined.
    const auto candidate = [&](int i) { return tbx::mix(base + static_cast<uint64_t>(i + 2) * Rng::kGolden); };

    EXPECT_TRUE(tbx::ops::distinctSeeds(ctx, current, base, 0, 0.35, 30).empty());
    EXPECT_TRUE(tbx::ops::distinctSeeds(ctx, current, base, -3, 0.35, 30).empty());

    // Accepting everything: the first candidates in order; the count is
    // clamped to 16 and the tries are at least the count.
    const std::vector<uint64_t> all = tbx::ops::distinctSeeds(ctx, current, base, 20, -1.0, 3);
    ASSERT_EQ(all.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], candidate(i));

    // Accepting nothing: the most distant candidates, ties by the smaller seed.
    std::vector<std::pair<double, uint64_t>> ranked;
    // Eight candidates, because the call below is given eight tries; ranking another number could
    // pick different winners.
    for (int i = 0; i < 8; ++i)
        ranked.emplace_back(
            tbx::ops::patternDistance(tbx::ops::regenerateAllUnlocked(ctx, current, candidate(i)), current),
            candidate(i));
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& x, const auto& y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    // No distance exceeds 1, so 1.5 rejects each candidate and the result is purely the fill-up by
    // rank.
    const std::vector<uint64_t> none = tbx::ops::distinctSeeds(ctx, current, base, 3, 1.5, 8);
    ASSERT_EQ(none.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(none[i], ranked[i].second);

    // The usual call: every accepted seed is far enough from the current loop
    // and from every seed accepted before it; the rest fill up.
    const std::vector<uint64_t> six = tbx::ops::distinctSeeds(ctx, current, base, 6, 0.35, 30);
    ASSERT_EQ(six.size(), 6u);
    std::vector<Loop> accepted;
    for (uint64_t s : six) {
        const Loop v = tbx::ops::regenerateAllUnlocked(ctx, current, s);
        // The distance that counts is the smallest one, to the current loop or to a variation
        // accepted earlier.
        double d = tbx::ops::patternDistance(v, current);
        for (const Loop& a : accepted) d = std::min(d, tbx::ops::patternDistance(v, a));
        if (d < 0.35) break;  // the fill-up begins
        accepted.push_back(v);
    }
    // Without this the loop could stop at the first seed and the check would show nothing.
    EXPECT_GE(accepted.size(), 1u);
}

// The issue calls locks promises: whatever seed a variation draws, a
// rhythm-locked part plays exactly what it played (its part B too, while bars
// 3-4 stay unlinked) and a sound-locked part sounds as it sounded. Over every
// style, with random locks on random parts.
TEST(Variations, LocksArePromises) {
    const Real& r = real();
    // A fixed seed keeps the choice of locks and variation seeds the same on each run.
    Rng pick(20240611);
    int kept = 0, keptB = 0;
    for (const std::string& id : r.rules.style_order) {
        const Ctx ctx = r.ctx(id);
        for (uint64_t seed : {1u, 2u}) {
            Loop previous = tbx::generate(ctx, seed * 7919, 0);
            if (pick.chance(50)) {
                previous.length_bars = 4;
                tbx::unlinkBars34(previous);
            }
            // Rhythm, sound or both on about half the parts; at least one.
            for (Track& t : previous.tracks) {
                // Of six equally likely values, 0 locks the rhythm, 1 the sound, 2 both, and 3 to
                // 5 nothing, which is the half mentioned above.
                const uint64_t k = pick.below(6);
                t.lock_midi = k == 0 || k == 2;
                t.lock_sample = k == 1 || k == 2;
            }
            // The guard keeps an empty loop from being indexed; otherwise this ensures that at
            // least one rhythm lock exists.
            if (!previous.tracks.empty()) previous.tracks[pick.below(previous.tracks.size())].lock_midi = true;
            for (uint64_t v = 0; v < 4; ++v) {
                const uint64_t s = pick.next();
                const Loop next = tbx::ops::regenerateAllUnlocked(ctx, previous, s);
                for (const Track& p : previous.tracks) {
                    if (!p.lock_midi && !p.lock_sample) continue;
                    SCOPED_TRACE(id + " seed " + std::to_string(seed) + " variation " + std::to_string(s) + " part " +
                                 p.id);
                    const Track* t = next.track(p.id);
                    ASSERT_NE(t, nullptr);
                    if (p.lock_midi) {
                        EXPECT_TRUE(t->lock_midi);
                        EXPECT_EQ(text(t->notes), text(p.notes));
                        EXPECT_EQ(t->rhythm, p.rhythm);
                        EXPECT_EQ(t->phrase, p.phrase);
                        // Once the new loop has linked bars 3-4 again there is no separate part B
                        // to compare, so these fields count only while it is unlinked.
                        if (next.bars34 == 1) {
                            EXPECT_EQ(t->owns_b, p.owns_b);
                            EXPECT_EQ(text(t->notes_b), text(p.notes_b));
                            EXPECT_EQ(text(t->notes_a0), text(p.notes_a0));
                            EXPECT_EQ(t->gen_b, p.gen_b);
                            keptB += p.owns_b ? 1 : 0;
                        }
                    }
                    if (p.lock_sample) {
                        EXPECT_TRUE(t->lock_sample);
                        EXPECT_EQ(t->sample, p.sample);
                        EXPECT_EQ(t->group, p.group);
                        EXPECT_EQ(t->category, p.category);
                    }
                    ++kept;
                }
                // A rhythm-locked part B keeps bars 3-4 unlinked.
                bool lockedB = false;
                for (const Track& p : previous.tracks) lockedB = lockedB || (p.lock_midi && p.owns_b);
                // An unlinked loop whose part B owners are only sound-locked, or not locked at
                // all, must come back linked.
                EXPECT_EQ(next.bars34 == 1, previous.bars34 == 1 && lockedB) << id;
            }
        }
    }
    // The minimum counts keep the checks from passing idly, for example if locks or unlinked loops
    // became rare in the random choice.
    EXPECT_GT(kept, 2000);
    EXPECT_GT(keptB, 200);
}

// A loop file keeps at most 64 parts: locks the new generation has no place
// for must not push a variation past that, and no lock may be dropped for it.
TEST(Variations, ManyLockedPartsStayReadable) {
    const Ctx ctx = real().ctx("tech_house");
    Loop previous = tbx::generate(ctx, 3, 0);
    // Only the first generated part stays, unlocked, and the loop below fills the remaining places
    // with locked claps numbered from clap2. Parts the new generation adds then compete with the
    // locks for room.
    previous.tracks.resize(1);
    for (int i = 2; previous.tracks.size() < static_cast<size_t>(tbx::kMaxTracks); ++i) {
        Track t = pkgtest::track("clap" + std::to_string(i), Role::Clap, {4, 12}, "Clap_Tight", "Clap_Tight_1");
        t.lock_sample = true;
        previous.tracks.push_back(t);
    }
    const Loop v = tbx::ops::regenerateAllUnlocked(ctx, previous, 8);
    EXPECT_LE(v.tracks.size(), static_cast<size_t>(tbx::kMaxTracks));
    for (const Track& p : previous.tracks) {
        // The first part carries no sound lock, so it may give way; each locked clap must still be
        // there.
        if (p.lock_sample) {
            EXPECT_NE(v.track(p.id), nullptr) << p.id;
        }
    }
    Loop read;
    std::string why;
    // Reading the result back applies the loader's own conditions, beyond the part count checked
    // above.
    EXPECT_TRUE(Loop::fromJson(v.toJson(-1), read, &why)) << why;
}

}  // namespace
