/*
 * Checks the finishing step that settles what a shaker part does beside the hats. An open shaker
 * that is too busy is swapped for a fast sound or rewritten to off-beats, one that meets busy open
 * hats is rewritten, and a fast one under dense closed hats is turned down. The tests build a Loop
 * from plain note lists, run tbx::shakerRoles and compare the track. Random outcomes are not
 * stored but replayed: the test derives the stream from the loop key and the track id plus
 * ":shaker-role", then draws in the same order as the code, so an added or moved draw fails. Marks
 * appended to the rhythm name keep a second run from acting again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/finish.h"
#include "generator/finish_steps.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;
namespace fin = tbx::finishing;

// Places the notes `every` steps apart from step 0, so notesAt(10, 3) ends at step 27, inside two
// bars of 16. The velocity 70 differs from the 88 and 100 of the off-beat figures, which keeps old
// notes apart from rewritten ones.
std::vector<Note> notesAt(int count, int every = 1) {
    std::vector<Note> out;
    for (int i = 0; i < count; ++i) {
        Note n;
        n.step = i * every;
        n.vel = 70;
        out.push_back(n);
    }
    return out;
}

// Reduces notes to step and velocity, so that two lists compare with one ==; the other note fields
// are not checked this way.
std::vector<std::pair<int, int>> hits(const std::vector<Note>& notes) {
    std::vector<std::pair<int, int>> out;
    for (const Note& n : notes) out.push_back({n.step, n.vel});
    return out;
}

Track part(const std::string& id, Role role, std::vector<Note> notes, const std::string& sample = "") {
    Track t;
    t.id = id;
    t.role = role;
    t.notes = std::move(notes);
    t.sample = sample;
    // Cuts the id at its last underscore: "Shaker_Open_1" gives "Shaker_Open". Without an
    // underscore rfind returns npos and the whole string is kept.
    t.group = sample.substr(0, sample.rfind('_'));
    t.rhythm = "r";
    return t;
}

// A deep house setup with a small shaker library. The context points at the `style` member, so
// tests can edit the style after construction and the code under test sees it. For the same reason
// a copied Shakers would still read the style of the first one.
struct Shakers {
    const tbx::Rules& rules = tbxtest::rules3();
    std::shared_ptr<tbx::Catalog> catalog;
    tbx::Style style;
    tbx::Ctx ctx;

    explicit Shakers(bool withFast = true) {
        std::vector<std::pair<std::string, int>> groups{{"Shaker_Open", 2}, {"Shaker_Tambourine", 1}};
        // Leaving the fast groups out of the library while the style tables go on naming them is
        // how a test gets "no fast shaker".
        if (withFast) {
            groups.push_back({"Shaker_Fast", 4});
            groups.push_back({"Shaker_Sandy_Soft_Fast", 2});
            groups.push_back({"Shaker_Shell_Soft_Fast", 1});
        }
        catalog = tbxtest::catalogOf(rules, groups);
        catalog->editSamples([](std::vector<tbx::Sample>& s) {
            // The order counts: the general marks (2 for open, 1 for fast) come first, then the
            // exceptions for single ids overwrite them. Shaker_Fast_4 keeps its fast mark and
            // drops out through its genre alone.
            for (tbx::Sample& x : s) {
                if (x.group == "Shaker_Open") x.shaker = 2;
                if (x.group.find("Fast") != std::string::npos) x.shaker = 1;
                // Not fast shakers by name, or not for this style.
                if (x.id == "Shaker_Fast_3") x.shaker = 0;
                if (x.id == "Shaker_Fast_4") {
                    x.genresSet = true;
                    x.genres = {"techno"};
                }
            }
        });
        style.id = "deep_house";
        // Weight 0 has to keep Shaker_Shell_Soft_Fast out of the candidates. The PERC part below
        // names the same group with weight 3, which must not bring it back, since that part is not
        // a shaker part.
        style.sample_family_weights_pct_if_role_selected["SHAKER"] = {
            {"Shaker_Fast", 10}, {"Shaker_Open", 5}, {"Shaker_Shell_Soft_Fast", 0}};
        tbx::Part shakerPart;
        shakerPart.id = "shk";
        shakerPart.category = "SHAKER";
        shakerPart.families = {{"Shaker_Sandy_Soft_Fast", 3}, {"Shaker_Fast", 1}};
        tbx::Part percPart;
        percPart.id = "perc";
        percPart.category = "PERC";
        percPart.families = {{"Shaker_Shell_Soft_Fast", 3}};
        style.parts = {shakerPart, percPart};
        ctx = tbxtest::ctxFor(rules, "deep_house", *catalog);
        ctx.style = &style;
    }
};

Loop loopOf(std::vector<Track> tracks, uint64_t seed = 5) {
    Loop loop;
    loop.genre = "deep_house";
    loop.seed = seed;
    // Version 3 is needed for the step to act; a loop of version 4 is left as it is.
    loop.rules_version = 3;
    loop.tracks = std::move(tracks);
    return loop;
}

// Four of the seven fast-named sounds remain: Shaker_Fast_3 lacks the mark, Shaker_Fast_4 is for
// techno, and the shell group counts for nothing. The sandy group comes in through the shaker part
// alone, as the role table does not name it.
TEST(ShakerRoles, FastShakerCandidatesFromTheStyleTables) {
    Shakers f;
    EXPECT_EQ(fin::fastShakers(f.ctx),
              (std::vector<std::string>{"Shaker_Fast_1", "Shaker_Fast_2", "Shaker_Sandy_Soft_Fast_1",
                                        "Shaker_Sandy_Soft_Fast_2"}));
    // The library still holds the fast sounds, so an empty result shows that the style tables
    // supply the candidates.
    f.style.sample_family_weights_pct_if_role_selected.clear();
    f.style.parts.clear();
    EXPECT_TRUE(fin::fastShakers(f.ctx).empty());
}

// A stream whose first m (next() % 100) lies in [lo, hi).
Rng streamWithM(uint64_t lo, uint64_t hi) {
    // The probe draws from a temporary, so the stream handed back has not yet taken the step that
    // yields m; offbeatShaker takes it itself. The search ends only when some value fits, so the
    // range must not be empty and must start below 100.
    for (uint64_t s = 0;; ++s) {
        Rng r(s);
        const uint64_t m = Rng(s).next() % 100;
        if (m >= lo && m < hi) return r;
    }
}

TEST(ShakerRoles, OffBeatFiguresWithFixedSteps) {
    struct Case {
        const char* what;
        int spb, beat, bars;
        bool dense;
        uint64_t lo, hi;
        std::vector<std::pair<int, int>> want;
    };
    // Off-beats lie half a beat after each beat: 2, 6, 10, 14 for a beat of 4. The last one in a
    // bar is played at 100, the others at 88. The "last" figure sounds in every second bar, at
    // step 30 of two bars, or at 14 when there is just one. Dense hats move the bands of m, so 60
    // to 64 already means "last". A beat of 8 in a bar of 4 would put its off-beat at step 4, past
    // the bar, and nothing is written.
    const Case cases[] = {
        {"all", 16, 4, 2, false, 35, 40, {{2, 88}, {6, 88}, {10, 88}, {14, 100}, {18, 88}, {22, 88}, {26, 88}, {30, 100}}},
        {"all, beat 8", 16, 8, 1, false, 0, 40, {{4, 88}, {12, 100}}},
        {"all, beat 2", 8, 2, 1, false, 0, 40, {{1, 88}, {3, 88}, {5, 88}, {7, 100}}},
        {"all, beat 1", 8, 1, 1, false, 0, 40, {{1, 88}, {3, 88}, {5, 88}, {7, 100}}},
        {"all, short bar", 3, 4, 2, false, 0, 40, {{2, 100}, {6, 100}}},
        {"last", 16, 4, 2, false, 90, 95, {{30, 100}}},
        {"last, one bar", 16, 4, 1, false, 90, 100, {{14, 100}}},
        {"last, four bars", 16, 4, 4, false, 90, 100, {{30, 100}, {62, 100}}},
        {"last under dense hats", 16, 4, 2, true, 60, 65, {{30, 100}}},
        {"no bars", 16, 4, 0, false, 0, 40, {}},
        {"no off-beats", 4, 8, 2, false, 0, 40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loop loop = loopOf({});
        loop.steps_per_bar = c.spb;
        loop.beat_steps = c.beat;
        loop.bars = c.bars;
        Rng r = streamWithM(c.lo, c.hi);
        EXPECT_EQ(hits(fin::offbeatShaker(loop, c.dense, r)), c.want);
    }
}

TEST(ShakerRoles, OffBeatFiguresThatDrawPerBar) {
    Loop loop = loopOf({});
    struct Case {
        bool dense;
        uint64_t lo, hi;
    };
    // Two bands of m without dense hats and two with them lead to the same figure. Each bar then
    // takes one draw: below 50 gives steps 2 and 10, otherwise 6 and 14.
    for (const Case& c : {Case{false, 40, 45}, Case{false, 65, 70}, Case{true, 0, 5}, Case{true, 55, 60}}) {
        Rng r = streamWithM(c.lo, c.hi);
        Rng want = r;
        // Skips the step that offbeatShaker spends on m before it looks at the bars.
        want.next();
        std::vector<std::pair<int, int>> expected;
        for (int b = 0; b < 2; ++b) {
            if (want.uniform() * 100 < 50)
                expected.insert(expected.end(), {{b * 16 + 2, 88}, {b * 16 + 10, 88}});
            else
                expected.insert(expected.end(), {{b * 16 + 6, 88}, {b * 16 + 14, 100}});
        }
        EXPECT_EQ(hits(fin::offbeatShaker(loop, c.dense, r)), expected);
        // Equal notes could hide an extra draw at the end; equal states cannot.
        EXPECT_EQ(r.state, want.state);
    }

    // The random figure: a count, then that many off-beats, repeats merged.
    for (uint64_t lo = 70; lo < 90; lo += 5) {
        Rng r = streamWithM(lo, lo + 5);
        Rng want = r;
        want.next();
        std::vector<std::pair<int, int>> expected;
        for (int b = 0; b < 2; ++b) {
            std::vector<int> picked;
            // The count is drawn before the picks, 1 to 3 per bar, and a repeated pick still costs
            // its step. Picks of 10, 2 and 10 leave hits at 2 and 10 after three draws.
            const uint64_t k = want.next() % 3 + 1;
            for (uint64_t i = 0; i < k; ++i) picked.push_back(static_cast<int>(want.next() % 4) * 4 + 2);
            std::sort(picked.begin(), picked.end());
            picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
            for (int p : picked) expected.push_back({b * 16 + p, p == 14 ? 100 : 88});
        }
        EXPECT_EQ(hits(fin::offbeatShaker(loop, false, r)), expected);
        EXPECT_EQ(r.state, want.state);
    }

    // Without off-beats the random figure still takes its count per bar.
    loop.steps_per_bar = 4;
    loop.beat_steps = 8;
    Rng r = streamWithM(70, 90);
    Rng want = r;
    // One step for m and one count for each of the two bars; with nothing to pick from, no further
    // draws follow.
    for (int i = 0; i < 3; ++i) want.next();
    EXPECT_TRUE(fin::offbeatShaker(loop, false, r).empty());
    EXPECT_EQ(r.state, want.state);
}

TEST(ShakerRoles, DenseOpenShakerSwapsOrIsRewritten) {
    Shakers f;
    const std::vector<std::string> fast = fin::fastShakers(f.ctx);
    int swaps = 0, rewrites = 0;
    // Ten hits over two bars are 5 a bar, too busy for an open shaker. The 24 seeds serve to reach
    // both outcomes, which the two counters confirm at the end.
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        Loop loop = loopOf({part("shaker", Role::Shaker, notesAt(10, 3), "Shaker_Open_1")}, seed);
        Loop after = loop;
        tbx::shakerRoles(f.ctx, after);
        const Track& t = after.tracks[0];
        Rng r = Rng::sub(loop.key(), "shaker:shaker-role");
        // The chance has to be replayed first, because both branches go on with the same stream: a
        // swap uses the next draw as its index, and a rewrite hands the rest to offbeatShaker. A
        // swap keeps notes and rhythm, a rewrite keeps the sound.
        if (r.chance(60)) {
            ++swaps;
            const std::string& id = fast[r.next() % fast.size()];
            EXPECT_EQ(t.sample, id);
            EXPECT_EQ(t.group, f.catalog->samples()[f.catalog->byId(id)].group);
            EXPECT_EQ(t.rhythm, "r");
            EXPECT_EQ(hits(t.notes), hits(loop.tracks[0].notes));
        } else {
            ++rewrites;
            EXPECT_EQ(t.sample, "Shaker_Open_1");
            EXPECT_EQ(hits(t.notes), hits(fin::offbeatShaker(loop, false, r)));
            EXPECT_EQ(t.rhythm, "r+open");
        }
        // A swapped part is a fast shaker now; a rewritten one carries its mark.
        Loop again = after;
        tbx::shakerRoles(f.ctx, again);
        EXPECT_EQ(again.tracks[0].sample, t.sample);
        EXPECT_EQ(hits(again.tracks[0].notes), hits(t.notes));
        EXPECT_EQ(again.tracks[0].rhythm, t.rhythm);
    }
    EXPECT_GT(swaps, 0);
    EXPECT_GT(rewrites, 0);
}

TEST(ShakerRoles, LockedSoundsAndFixedParts) {
    struct Case {
        const char* what;
        bool lockSample;
        std::string id;  // "shk" is a fixed part of the style
        bool fastAvailable;
        bool swapped, rewritten;
    };
    // A locked sound rules out the swap and a fixed part rules out the rewrite, so with both
    // nothing happens. Where only one way is open, the 60 percent chance is not drawn at all.
    const Case cases[] = {
        {"sound locked", true, "shaker", true, false, true},
        {"sound locked, fixed part", true, "shk", true, false, false},
        {"fixed part swaps without the chance", false, "shk", true, true, false},
        {"fixed part, no fast shaker", false, "shk", false, false, false},
        {"no fast shaker", true, "shaker", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shakers f(c.fastAvailable);
        // Marks the style's "shk" part. A track counts as fixed through its id, so the track
        // called "shaker" stays free in the same style.
        f.style.parts[0].fixed = true;
        Loop loop = loopOf({part(c.id, Role::Shaker, notesAt(10, 3), "Shaker_Open_1")});
        loop.tracks[0].lock_sample = c.lockSample;
        tbx::shakerRoles(f.ctx, loop);
        const Track& t = loop.tracks[0];
        Rng r = Rng::sub(loop.key(), c.id + ":shaker-role");
        if (c.swapped) {
            const std::vector<std::string> fast = fin::fastShakers(f.ctx);
            // The first draw of the stream is already the index here, unlike the free part, where
            // the chance comes before it.
            EXPECT_EQ(t.sample, fast[r.next() % fast.size()]);
        } else {
            EXPECT_EQ(t.sample, "Shaker_Open_1");
        }
        if (c.rewritten) {
            EXPECT_EQ(hits(t.notes), hits(fin::offbeatShaker(loop, false, r)));
            EXPECT_EQ(t.rhythm, "r+open");
        } else {
            EXPECT_EQ(t.notes.size(), 10u);
            EXPECT_EQ(t.rhythm, "r");
        }
    }
}

TEST(ShakerRoles, QuietOpenShakerYieldsOnlyToBusyOpenHats) {
    Shakers f;
    struct Case {
        int openHatNotes;
        bool rewritten;
    };
    // Seven open hat notes over two bars, 3.5 a bar, are enough to make the shaker yield; six are
    // not.
    for (const Case& c : {Case{6, false}, Case{7, true}}) {
        // 8 hits over 2 bars: 4 a bar, not too busy for an open shaker.
        Loop loop = loopOf({part("oh", Role::OpenHat, notesAt(c.openHatNotes, 4)),
                            part("shaker", Role::Shaker, notesAt(8, 4), "Shaker_Open_2")});
        tbx::shakerRoles(f.ctx, loop);
        const Track& t = loop.tracks[1];
        EXPECT_EQ(t.rhythm == "r+open", c.rewritten) << c.openHatNotes;
        EXPECT_EQ(t.sample, "Shaker_Open_2");
        if (c.rewritten) {
            Rng r = Rng::sub(loop.key(), "shaker:shaker-role");
            // The stream goes in untouched and with the dense flag set: this case goes straight to
            // the rewrite and keeps the sound, although fast shakers are at hand.
            EXPECT_EQ(hits(t.notes), hits(fin::offbeatShaker(loop, true, r)));
        } else {
            EXPECT_EQ(t.notes.size(), 8u);
        }
    }
}

TEST(ShakerRoles, RewriteWithoutBarsLeavesNoNotes) {
    Shakers f;
    Loop loop = loopOf({part("shaker", Role::Shaker, notesAt(8), "Shaker_Open_1")});
    loop.bars = 0;
    // The lock closes the way to a swap, so the part has to be rewritten whatever the seed says.
    // With zero bars there is no place for an off-beat, yet the mark is still set.
    loop.tracks[0].lock_sample = true;
    tbx::shakerRoles(f.ctx, loop);
    EXPECT_TRUE(loop.tracks[0].notes.empty());
    EXPECT_EQ(loop.tracks[0].rhythm, "r+open");
}

TEST(ShakerRoles, FastShakerUnderDenseClosedHatsGetsQuieterOnce) {
    Shakers f;
    for (int hatNotes : {23, 24}) {
        Loop loop = loopOf({part("hat", Role::ClosedHat, notesAt(hatNotes)),
                            part("shaker", Role::Shaker, notesAt(16, 2), "Shaker_Fast_1")});
        loop.tracks[1].gain_pct = 40.0f;
        tbx::shakerRoles(f.ctx, loop);
        // The second run must find the "+fastq" mark and leave the gain alone: 40 becomes 34 once,
        // where a second cut would make it 28.9.
        tbx::shakerRoles(f.ctx, loop);
        const bool quieter = hatNotes == 24;  // 12 a bar
        EXPECT_EQ(loop.tracks[1].gain_pct, quieter ? 40.0f * 0.85f : 40.0f) << hatNotes;
        EXPECT_EQ(loop.tracks[1].rhythm, quieter ? "r+fastq" : "r") << hatNotes;
        EXPECT_EQ(loop.tracks[1].notes.size(), 16u);
    }
}

TEST(ShakerRoles, LeavesWhatItMayNotTouch) {
    Shakers f;
    struct Case {
        const char* what;
        int version;
        bool lockMidi;
        std::string sample, rhythm;
    };
    // Apart from the one thing named in each case, the loop asks for action: 16 closed hats, 8
    // open hats and 8 shaker hits a bar. The third case has its mark in the middle of the rhythm
    // name, so looking at the end alone would miss it.
    const Case cases[] = {
        {"rules version 4", 4, false, "Shaker_Open_1", "r"},
        {"rhythm locked", 3, true, "Shaker_Open_1", "r"},
        {"already rewritten", 3, false, "Shaker_Open_1", "off+open+acc"},
        {"sound not in the catalog", 3, false, "Shaker_Gone_1", "r"},
        {"neither open nor fast", 3, false, "Shaker_Tambourine_1", "r"},
    };
    for (const Case& c : cases) {
        Loop loop = loopOf({part("hat", Role::ClosedHat, notesAt(32)), part("oh", Role::OpenHat, notesAt(16)),
                            part("shaker", Role::Shaker, notesAt(16, 2), c.sample)});
        loop.rules_version = c.version;
        loop.tracks[2].lock_midi = c.lockMidi;
        loop.tracks[2].rhythm = c.rhythm;
        // Comparing the whole loop as text also catches changes to the hat tracks and to fields
        // that the other tests do not look at.
        const std::string before = loop.toJson(-1);
        tbx::shakerRoles(f.ctx, loop);
        EXPECT_EQ(loop.toJson(-1), before) << c.what;
    }
}

}  // namespace
