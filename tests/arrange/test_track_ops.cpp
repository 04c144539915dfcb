// Edits of one part: a new rhythm (whole loop, bars 1-2, bars 3-4), another
// sound, removing and adding a part. Every refusal names its reason and leaves
// the loop as it was; every accepted edit draws from the part's own streams.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "../packages/package_fixture.h"
#include "arrange/bars34.h"
#include "arrange/track_ops.h"
#include "arrange_fixture.h"
#include "generator/finish.h"
#include "generator/generate.h"
#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

using tbx::Ctx;
using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;

using arrangetest::real;
using arrangetest::stepsOf;

// A patterns-engine style whose kick is one of the given one-bar patterns:
// its rhythm can only ever be one of them.
struct Patterned {
    // The style, its rules and the catalog behind ctx() live in this world, so a Patterned must
    // outlive every reference taken from ctx(). The 3 is also the first argument of the loopOf
    // calls that the tests pair with a Patterned.
    std::unique_ptr<pkgtest::World> w = pkgtest::world(3, {{"Kick_Punchy", 2}, {"Clap_Tight", 2}});
    explicit Patterned(const std::vector<std::vector<int>>& patterns) {
        tbx::Style& s = w->style();
        s.engine = "patterns";
        tbx::Part kick;
        kick.id = "kick";
        kick.role = "kick";
        kick.category = "KICK";
        kick.families = {{"Kick_Punchy", 1}};
        kick.vary = 0;
        int k = 0;
        for (const std::vector<int>& steps : patterns) {
            // Patterns are named p0, p1 and so on in the order given, so a test can tell from
            // Track::rhythm which one was drawn.
            tbx::PartPattern p;
            p.name = "p" + std::to_string(k++);
            // The bar has to exist before the next line can index it; a pattern given without
            // steps stays one empty bar.
            p.bars.emplace_back();
            // Steps sound at 104, while the loops below are set to 100. In the coarse loudness
            // measure the tests use, velocity / 16, both are 6, so the same steps count as the
            // same rhythm.
            for (int st : steps) p.bars[0].push_back({st, 104});
            kick.patterns.push_back(p);
        }
        // Assigning the list drops whatever parts the world's style came with. The kick is then
        // parts[0], which AddedPartGains relies on.
        s.parts = {kick};
    }
    // Hands out a reference into w rather than a copy, so a later change to w->style() is meant to
    // be seen by the next operation.
    const Ctx& ctx() const { return w->ctx; }
};

// A four-bar loop over a pattern of `bars` bars whose bars 3-4 are unlinked:
// every part owns the part B its bars 3-4 played.
Loop unlinked(Loop loop, int bars) {
    // Works on the caller's copy. The new length is set first because the filter below and
    // unlinkBars34 both go by it.
    loop.bars = bars;
    loop.length_bars = 4;
    for (Track& t : loop.tracks) {
        std::vector<Note> kept;
        // Notes past the shortened pattern are left out: with 16 steps per bar and bars = 1, steps
        // 0 to 15 stay and step 16 goes. The order of the remaining notes is kept.
        for (const Note& n : t.notes)
            if (n.step < bars * loop.steps_per_bar) kept.push_back(n);
        t.notes = kept;
    }
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns a Loop.
    EXPECT_TRUE(tbx::unlinkBars34(loop));
    return loop;
}

// Runs a table of refusals. Each row builds a loop, applies one operation that must fail, then
// compares the exact message and the whole loop as JSON with a copy taken beforehand.
TEST(TrackOps, RefusalsNameTheirReasonAndLeaveTheLoopAlone) {
    using Op = std::function<bool(const Ctx&, Loop&, std::string*)>;
    struct Case {
        const char* name;
        // A builder instead of a finished loop, since each row needs two fresh loops: one for the
        // call with a message and one for the call without.
        std::function<Loop()> loop;
        Op op;
        const char* message;
        // The Part keeps a raised counter after these failures, so the next
        // request draws from new streams; every other refusal changes nothing.
        std::function<void(Loop&)> counterRaised;
    };
    const Ctx& ctx = real().ctx("tech_house");
    // The common starting loop: a kick, a closed hat and a crash under rules version 5. Rows that
    // need something else add to it or lock a part of it.
    const auto plain = [] {
        Loop l = pkgtest::loopOf(5, 11);
        l.genre = "tech_house";
        l.tracks = {pkgtest::track("kick", Role::Kick, {0, 4, 8, 12}, "Kick_Punchy", "Kick_Punchy_1"),
                    pkgtest::track("closed_hat", Role::ClosedHat, {2, 6, 10, 14}, "Hat_Closed_Tight",
                                   "Hat_Closed_Tight_1"),
                    pkgtest::track("crash", Role::Crash, {}, "Crash_Short", "Crash_Short_1")};
        // Phrase 0 together with rules version 5 is what makes this a phrase crash; with phrase -1
        // the redraw would not be refused for that reason, as
        // CrashRedrawIsRefusedOnlyForPhraseCrashesOfNewerRules shows.
        l.tracks[2].phrase = 0;
        return l;
    };
    // Sets the rhythm lock when midi is true and the sound lock otherwise; the conditional selects
    // the field itself, so it can be assigned to. The id must name a part of the loop, as the
    // pointer is not checked.
    const auto locked = [&](Loop l, const char* id, bool midi) {
        Track* t = l.track(id);
        (midi ? t->lock_midi : t->lock_sample) = true;
        return l;
    };
    // Fills the loop up to kMaxTracks. The three parts of plain() are indexes 0 to 2, so the claps
    // run from clap5 (i = 3) to clap65 (i = 63), 61 in all, and their ids never collide.
    const auto full = [&] {
        Loop l = plain();
        for (int i = static_cast<int>(l.tracks.size()); i < tbx::kMaxTracks; ++i)
            l.tracks.push_back(pkgtest::track("clap" + std::to_string(i + 2), Role::Clap, {4}));
        return l;
    };
    // Uses up perc1 to perc31 while the loop holds only 3 + 31 = 34 parts, so the refusal must
    // come from the ids and not from the limit on parts. The parts are toms and the row adds a
    // PercMid, because both roles draw on the same perc ids.
    const auto percFull = [&] {
        Loop l = plain();
        for (int i = 1; i <= 31; ++i) l.tracks.push_back(pkgtest::track("perc" + std::to_string(i), Role::Tom, {3}));
        return l;
    };
    const std::string noRoom = std::string("Clap: a loop holds at most 64 parts");
    const Case cases[] = {
        {"new rhythm, unknown part", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidi(c, l, "ghost", e); },
         "no track 'ghost'", {}},
        {"bars 3-4, unknown part", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidiOn(c, l, "ghost", true, e); },
         "no track 'ghost'", {}},
        {"new sound, unknown part", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::replaceSample(c, l, "ghost", e); },
         "no track 'ghost'", {}},
        {"set sound, unknown part", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::setSample(c, l, "ghost", "Kick_Punchy_2", e); },
         "no track 'ghost'", {}},
        {"remove, unknown part", plain,
         [](const Ctx&, Loop& l, std::string* e) { return tbx::ops::removeTrack(l, "", e); }, "no track ''", {}},
        {"new rhythm, rhythm locked", [&] { return locked(plain(), "closed_hat", true); },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidi(c, l, "closed_hat", e); },
         "Closed Hat: MIDI is locked", {}},
        {"bars 3-4, rhythm locked", [&] { return unlinked(locked(plain(), "closed_hat", true), 1); },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidiOn(c, l, "closed_hat", true, e); },
         "Closed Hat: MIDI is locked", {}},
        {"bars 1-2, rhythm locked", [&] { return unlinked(locked(plain(), "closed_hat", true), 2); },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidiOn(c, l, "closed_hat", false, e); },
         "Closed Hat: MIDI is locked", {}},
        {"new rhythm, phrase crash", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidi(c, l, "crash", e); },
         "Crash: it plays the phrase accents (bar 1 of each 4 bars). Click a step to add or remove a crash", {}},
        {"new rhythm, snare roll",
         [&] {
             Loop l = plain();
             l.rules_version = 8;
             l.tracks.push_back(pkgtest::track("snare_roll", Role::SnareFill, {28, 29, 30, 31}));
             return l;
         },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidi(c, l, "snare_roll", e); },
         "Snare Fill: it plays the snare rolls of the fills. Choose another fill for another roll", {}},
        {"new rhythm, reverse clap without its clap",
         [&] {
             Loop l = plain();
             Track r = pkgtest::track("reverse_clap", Role::ReverseClap, {3}, "Clap_Tight", "Clap_Tight_1");
             // plain() has no part with the id clap, so this parent matches nothing and there is
             // no clap to fit a rhythm to.
             r.parent = "clap";
             l.tracks.push_back(r);
             return l;
         },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::regenerateMidi(c, l, "reverse_clap", e); },
         "Reverse Clap: no other rhythm fits its clap", {}},
        {"new sound, sound locked", [&] { return locked(plain(), "kick", false); },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::replaceSample(c, l, "kick", e); },
         "Kick: sample is locked", {}},
        {"new sound, reverse clap whose group the catalog lacks",
         [&] {
             // The group name is in no catalog, so the choice fails only after the request has
             // been counted. The row's last entry adds the same 1 to sample_gen in the expected
             // loop.
             Loop l = plain();
             l.tracks.push_back(pkgtest::track("reverse_clap", Role::ReverseClap, {3}, "No_Such_Group", "x"));
             return l;
         },
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::replaceSample(c, l, "reverse_clap", e); },
         "no eligible samples", [](Loop& l) { l.track("reverse_clap")->sample_gen += 1; }},
        {"set sound, not in the catalog", plain,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::setSample(c, l, "kick", "Kick_Nowhere", e); },
         "sample not in library", {}},
        {"remove the kick", plain, [](const Ctx&, Loop& l, std::string* e) { return tbx::ops::removeTrack(l, "kick", e); },
         "the kick cannot be removed", {}},
        {"add a 65th part", full,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::addTrack(c, l, Role::Clap, nullptr, e); },
         "Clap: a loop holds at most 64 parts", {}},
        {"add a part past perc31", percFull,
         [](const Ctx& c, Loop& l, std::string* e) { return tbx::ops::addTrack(c, l, Role::PercMid, nullptr, e); },
         "Perc Mid: no part id is left (perc1 to perc31 are all in use)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop = c.loop();
        // Copied before the operation runs, so the comparison below is against the state the
        // operation was given.
        Loop expected = loop;
        // An empty std::function tests false, so a row that ends in {} is compared with the
        // unchanged loop.
        if (c.counterRaised) c.counterRaised(expected);
        // A preset text shows that the operation wrote its message: one that failed silently would
        // leave "untouched" here and miss the expected text.
        std::string error = "untouched";
        EXPECT_FALSE(c.op(ctx, loop, &error));
        EXPECT_EQ(error, c.message);
        // Comparing the JSON covers everything the loop writes out, counters and locks included,
        // without naming the fields one by one.
        EXPECT_EQ(loop.toJson(-1), expected.toJson(-1));
        // Without a place for the message the refusal is the same.
        Loop again = c.loop();
        EXPECT_FALSE(c.op(ctx, again, nullptr));
        EXPECT_EQ(again.toJson(-1), expected.toJson(-1));
    }
}

// Three refusals that need a rulebook or catalog too small to offer an alternative. They differ in
// what happens to the counter: the failed kick redraw keeps it raised, the two failed sound
// changes do not.
TEST(TrackOps, RefusalsOfHandMadeRulebooks) {
    // A kick whose every redraw plays the same steps at the same loudness.
    {
        Patterned one({{0, 4, 8, 12}});
        // The one-bar pattern written out over two bars, the second bar 16 steps later, so that a
        // redraw of the pattern gives exactly these steps.
        Loop loop = pkgtest::loopOf(3, 5, {pkgtest::track("kick", Role::Kick, {0, 4, 8, 12, 16, 20, 24, 28},
                                                           "Kick_Punchy", "Kick_Punchy_1")});
        for (Note& n : loop.tracks[0].notes) n.vel = 100;
        loop.tracks[0].midi_gen = 3;
        Loop expected = loop;
        // A redraw tries up to 16 streams, one counter value each: from 3 it tries 4 to 19, finds
        // the same rhythm every time and leaves the counter at 19. A second request would
        // therefore start with stream 20.
        expected.tracks[0].midi_gen = 19;
        std::string error;
        EXPECT_FALSE(tbx::ops::regenerateMidi(one.ctx(), loop, "kick", &error));
        EXPECT_EQ(error, "Kick: this genre keeps one pattern for it. Try Replace sample or another genre.");
        EXPECT_EQ(loop.toJson(-1), expected.toJson(-1));

        // The same on bars 3-4 alone, where nothing at all changes.
        Loop four = unlinked(loop, 1);
        // Taken after the failed redraw above, so midi_gen is already 19 here and has to stay 19:
        // a failed redraw of bars 3-4 does not move it.
        const Loop before = four;
        EXPECT_FALSE(tbx::ops::regenerateMidiOn(one.ctx(), four, "kick", true, &error));
        EXPECT_EQ(error, "Kick: this genre keeps one pattern for it. Try Replace sample or another genre.");
        EXPECT_EQ(four.toJson(-1), before.toJson(-1));
    }
    // The roll part when no other short snare fits it.
    {
        // The group holds a single sample and the roll already plays it, so every candidate is the
        // current sound.
        auto w = pkgtest::world(8, {{"Snare_Short_Trap", 1}});
        Loop loop = pkgtest::loopOf(8, 5, {pkgtest::track("kick", Role::Kick, {0}),
                                           pkgtest::track("snare_roll", Role::SnareFill, {28, 30}, "Snare_Short_Trap",
                                                          "Snare_Short_Trap_1")});
        const Loop before = loop;
        std::string error;
        EXPECT_FALSE(tbx::ops::replaceSample(w->ctx, loop, "snare_roll", &error));
        EXPECT_EQ(error, "Snare Fill: no other short snare fits the roll");
        // The expected loop is the untouched copy, so sample_gen must not have risen, unlike in
        // the reverse clap row of the table above.
        EXPECT_EQ(loop.toJson(-1), before.toJson(-1));
    }
    // Under the bank rules a special sound stays; when the catalog has lost
    // it, nothing changes, the counter included.
    {
        auto w = pkgtest::world(4, {{"Clap_Tight", 2}});
        // Marks the clap's group as special while the catalog holds only Clap_Tight. Those two
        // claps exist, but the operation must not fall back to them.
        w->rules.wp2.special_only_new_sound = {"Clap_Trap_Short"};
        Loop loop = pkgtest::loopOf(4, 5, {pkgtest::track("kick", Role::Kick, {0}),
                                           pkgtest::track("clap", Role::Clap, {4, 12}, "Clap_Trap_Short", "gone")});
        const Loop before = loop;
        std::string error;
        EXPECT_FALSE(tbx::ops::replaceSample(w->ctx, loop, "clap", &error));
        EXPECT_EQ(error, "Clap: no sound of this genre suits this rhythm - nothing changed");
        EXPECT_EQ(loop.toJson(-1), before.toJson(-1));
    }
}

// With two patterns to choose from, a draw often repeats the current one. The test works out which
// stream first gives the other pattern and expects the operation to stop at exactly that stream.
TEST(TrackOps, ARedrawSkipsDrawsThatRepeatTheRhythmAndCountsThem) {
    Patterned two({{0, 4, 8, 12}, {0, 6, 8, 14}});
    const std::vector<int> a = {0, 4, 8, 12, 16, 20, 24, 28};
    // The second pattern, p1, over two bars: its steps 6 and 14 return as 22 and 30.
    const std::vector<int> b = {0, 6, 8, 14, 16, 22, 24, 30};
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Loop loop = pkgtest::loopOf(3, seed, {pkgtest::track("kick", Role::Kick, a, "Kick_Punchy", "Kick_Punchy_1")});
        for (Note& n : loop.tracks[0].notes) n.vel = 100;
        // The first stream whose draw is the other pattern decides the counter.
        int expectedGen = 0;
        // If streams 1 and 2 draw p0 and stream 3 draws p1, the counter must end at 3: the skipped
        // draws are counted too. The value 0 stands for not found yet, which is why the numbers
        // start at 1.
        for (int g = 1; g <= 16 && expectedGen == 0; ++g) {
            Rng r = Rng::sub(loop.key(), "kick:midi:" + std::to_string(g));
            Loop context = loop;
            // The kick is the only part, so the loop without it has no tracks at all.
            context.tracks.clear();
            Track copy = loop.tracks[0];
            // The copy carries the number of the stream it is drawn from, as the real part does
            // during a redraw.
            copy.midi_gen = g;
            if (stepsOf(tbx::makePattern(two.ctx(), context, copy, r).second) == b) expectedGen = g;
        }
        // Guards the setup: if all 16 streams gave p0, the operation would have to refuse and this
        // seed could not test a redraw.
        ASSERT_NE(expectedGen, 0);
        ASSERT_TRUE(tbx::ops::regenerateMidi(two.ctx(), loop, "kick", nullptr));
        EXPECT_EQ(stepsOf(loop.tracks[0].notes), b);
        EXPECT_EQ(loop.tracks[0].rhythm, "p1");
        EXPECT_EQ(loop.tracks[0].midi_gen, expectedGen);
    }
}

// Every part of generated loops: the new rhythm is the pattern of the first
// stream "<id>:midi:<n>" that differs from the old rhythm, drawn against the
// loop without the part, then humanised; part B goes.
TEST(TrackOps, ANewRhythmComesFromThePartsNextStream) {
    // Counts the parts compared in full, so that the test cannot pass merely because every part
    // was skipped.
    int checked = 0;
    for (const char* style : {"tech_house", "techno"}) {
        const Ctx ctx = real().ctx(style);
        for (uint64_t seed : {3u, 40u}) {
            const Loop generated = tbx::generate(ctx, seed, 0);
            for (const Track& part : generated.tracks) {
                // These roles are left out because they do not simply redraw: reverse claps, snare
                // rolls and phrase crashes have refusals of their own in this file.
                if (part.role == Role::ReverseClap || part.role == Role::ReverseHat || part.role == Role::Crash ||
                    part.role == Role::SnareFill)
                    continue;
                SCOPED_TRACE(std::string(style) + " " + std::to_string(seed) + " " + part.id);
                Loop loop = generated;
                Track& t = *loop.track(part.id);
                // Gives the part a part B that the expected loop lacks, so the JSON comparison
                // fails if the redraw leaves it in place.
                t.owns_b = true;
                t.notes_b = t.notes;
                std::string error;
                const bool done = tbx::ops::regenerateMidi(ctx, loop, part.id, &error);

                Loop expected = generated;
                Loop context = generated;
                // Only the context loses the part. The expected loop keeps it, at its old
                // position, to receive the drawn notes.
                std::erase_if(context.tracks, [&](const Track& o) { return o.id == part.id; });
                Track& e = *expected.track(part.id);
                // Turns a rhythm into sorted numbers for comparison. Velocity / 16 is at most 7,
                // so it never reaches the next step's range: step 4 at velocity 100 gives 4 * 128
                // + 6 = 518, and so does any velocity from 96 to 111. Changes of loudness within
                // such a band do not make a new rhythm.
                const auto sig = [](const std::vector<Note>& notes) {
                    std::vector<long long> s;
                    for (const Note& n : notes) s.push_back(n.step * 128LL + n.vel / 16);
                    std::sort(s.begin(), s.end());
                    return s;
                };
                bool found = false;
                for (int n = 1; n <= 16 && !found; ++n) {
                    // Counting goes on from the part's own counter, and a skipped draw uses up its
                    // number.
                    e.midi_gen = part.midi_gen + n;
                    Rng r = Rng::sub(generated.key(), part.id + ":midi:" + std::to_string(e.midi_gen));
                    tbx::Rhythm drawn = tbx::makePattern(ctx, context, e, r);
                    if (sig(drawn.second) == sig(part.notes)) continue;
                    e.rhythm = drawn.first;
                    e.notes = drawn.second;
                    // Runs after the notes are in the expected loop, because humanize finds the
                    // part there by its id.
                    tbx::humanize(expected, part.id);
                    found = true;
                }
                // Checks both directions: the operation must succeed when one of the 16 streams
                // gives something new and refuse when none does.
                EXPECT_EQ(done, found) << error;
                if (!found) continue;
                EXPECT_EQ(loop.toJson(-1), expected.toJson(-1));
                EXPECT_FALSE(loop.track(part.id)->owns_b);
                ++checked;
            }
        }
    }
    // A floor rather than an exact count, since the number of parts depends on what generate puts
    // into the four loops.
    EXPECT_GE(checked, 8);
}

TEST(TrackOps, CrashRedrawIsRefusedOnlyForPhraseCrashesOfNewerRules) {
    const Ctx ctx = real().ctx("tech_house");
    struct Case {
        int rulesVersion;
        int phrase;
        bool refused;
    };
    // The refusal needs both conditions: version 4 with phrase 0 and version 5 with phrase -1
    // pass, while version 5 with phrase 0 and version 8 with phrase 3 are refused.
    for (const Case& c : {Case{4, 0, false}, Case{5, -1, false}, Case{5, 0, true}, Case{8, 3, true}}) {
        // Makes a distinct number per case for failure output: 40, 49, 50 and 83.
        SCOPED_TRACE(c.rulesVersion * 10 + c.phrase);
        Loop loop = pkgtest::loopOf(c.rulesVersion, 7, {pkgtest::track("kick", Role::Kick, {0, 4}),
                                                       pkgtest::track("crash", Role::Crash, {}, "Crash_Short")});
        loop.genre = "tech_house";
        loop.tracks[1].phrase = c.phrase;
        std::string error;
        // The result is not looked at, because a redraw may also fail for another reason; only the
        // text of the message decides.
        tbx::ops::regenerateMidi(ctx, loop, "crash", &error);
        // rfind with position 0 can match only at the start, so this is a prefix test. An error
        // left empty counts as not refused.
        EXPECT_EQ(error.rfind("Crash: it plays the phrase accents", 0) == 0, c.refused) << error;
    }
}

TEST(TrackOps, BarsThreeAndFourAlone) {
    const Ctx ctx = real().ctx("tech_house");
    const Loop generated = tbx::generate(ctx, 21, 0);
    // The closed hat is used through an unchecked pointer from here on, so the test stops early if
    // the style did not generate one.
    ASSERT_NE(generated.track("closed_hat"), nullptr);
    const std::string id = "closed_hat";

    // A loop that cannot hold a part B: the same as a new rhythm for the
    // whole part, on either half.
    for (bool half : {true, false}) {
        Loop a = generated, b = generated;
        // Two bars in all leave no bars 3-4, so the choice of half must make no difference. The
        // results and the loops of both operations are compared.
        a.length_bars = 2;
        b.length_bars = 2;
        EXPECT_EQ(tbx::ops::regenerateMidiOn(ctx, a, id, half, nullptr), tbx::ops::regenerateMidi(ctx, b, id, nullptr));
        EXPECT_EQ(a.toJson(-1), b.toJson(-1));
    }

    // A one-bar pattern in an unlinked four-bar loop: the new part B is one
    // drawn bar played twice, from the stream of the old part B's content.
    {
        Loop loop = unlinked(generated, 1);
        const Loop before = loop;
        // Refers into before, which is never edited, so it keeps the old state while loop changes.
        const Track& old = *before.track(id);
        ASSERT_TRUE(tbx::ops::regenerateMidiOn(ctx, loop, id, true, nullptr));
        const Track& t = *loop.track(id);
        EXPECT_TRUE(t.owns_b);
        EXPECT_EQ(stepsOf(t.notes), stepsOf(old.notes));
        // A redraw of bars 3-4 leaves midi_gen alone; its streams are numbered from 0 within the
        // request instead, as rebuilt below.
        EXPECT_EQ(t.midi_gen, old.midi_gen);
        std::vector<int> firstBar, secondBar;
        // Splits part B at step 16 and takes each step within its bar: steps 3 and 19 both become
        // 3. The two lists are equal only if the second bar repeats the first.
        for (const Note& n : t.notes_b) (n.step < 16 ? firstBar : secondBar).push_back(n.step % 16);
        EXPECT_EQ(firstBar, secondBar);
        EXPECT_NE(stepsOf(t.notes_b), stepsOf(old.notes_b));
        // Nothing but the part's part B changed.
        Loop same = loop;
        *same.track(id) = old;
        EXPECT_EQ(same.toJson(-1), before.toJson(-1));

        uint64_t hb = 0xCBF29CE484222325ull;
        // Mixes step and velocity of each old note into one number; step 2 at velocity 90 enters
        // as 2 * 131 + 90 = 352. Multiplying after each xor makes the order of the notes count.
        // The formula must agree with the operation's bit for bit, or all streams below differ.
        for (const Note& n : old.notes_b) hb = (hb ^ static_cast<uint64_t>(n.step * 131LL + n.vel)) * 0x100000001B3ull;
        bool matched = false;
        for (int n = 0; n < 16 && !matched; ++n) {
            Rng r = Rng::sub(before.key() ^ hb, id + ":midi:b:" + std::to_string(n));
            Loop context = before;
            context.tracks.clear();
            // Rebuilds the other parts as they sound in bars 3-4: the first bar of each part B
            // becomes the part's notes. Drawing against their bars 1-2 would give the pattern
            // another context.
            for (const Track& o : before.tracks) {
                if (o.id == id) continue;
                Track c = o;
                c.notes.clear();
                for (const Note& x : o.notes_b)
                    if (x.step < 16) c.notes.push_back(x);
                tbx::dropPartB(c);
                context.tracks.push_back(c);
            }
            // The part being redrawn gets the same treatment, so the draw starts from its old part
            // B and not from its bars 1-2.
            Track copy = old;
            copy.notes.clear();
            for (const Note& x : old.notes_b)
                if (x.step < 16) copy.notes.push_back(x);
            tbx::dropPartB(copy);
            std::vector<int> drawn;
            // Only the first bar of the draw is compared, since that is the bar the operation
            // plays twice.
            for (int st : stepsOf(tbx::makePattern(ctx, context, copy, r).second))
                if (st < 16) drawn.push_back(st);
            matched = drawn == firstBar;
        }
        EXPECT_TRUE(matched);
        // The drawn notes have no nudge; a hat drifts on every hit, from a
        // stream of the old part B's content.
        Rng human = Rng::sub(before.key() ^ hb, id + ":human:b");
        // Takes one number per note in list order, so the order of notes_b matters. A draw of 0.25
        // gives 0.25 * 8 - 4 = -2 ms.
        for (const Note& n : t.notes_b) EXPECT_EQ(n.nudge_ms, static_cast<float>(human.uniform() * 8.0 - 4.0));
    }

    // Bars 1-2 alone: a new pattern, the part B the part played stays.
    {
        Loop loop = unlinked(generated, 2);
        // A copy this time, because the part it comes from is the one the next call changes.
        const Track old = *loop.track(id);
        ASSERT_TRUE(tbx::ops::regenerateMidiOn(ctx, loop, id, false, nullptr));
        const Track& t = *loop.track(id);
        EXPECT_NE(stepsOf(t.notes), stepsOf(old.notes));
        // Greater rather than exactly one more, because draws that repeat the old rhythm raise the
        // counter as well.
        EXPECT_GT(t.midi_gen, old.midi_gen);
        EXPECT_TRUE(t.owns_b);
        EXPECT_EQ(stepsOf(t.notes_b), stepsOf(old.notes_b));
        // The fields that go with part B, notes_a0 and gen_b, have to stay along with its notes.
        EXPECT_EQ(stepsOf(t.notes_a0), stepsOf(old.notes_a0));
        EXPECT_EQ(t.gen_b, old.gen_b);
    }

    // A part that has not owned a part B yet takes what its bars 3-4 played.
    {
        Loop loop = unlinked(generated, 2);
        Track& t = *loop.track(id);
        // Read before the redraw, which gives the part another rhythm; dropPartB then puts the
        // part into the state of not owning a part B.
        const std::vector<Note> played = tbx::followedBars34(loop, t);
        tbx::dropPartB(t);
        ASSERT_TRUE(tbx::ops::regenerateMidiOn(ctx, loop, id, false, nullptr));
        EXPECT_TRUE(loop.track(id)->owns_b);
        EXPECT_EQ(stepsOf(loop.track(id)->notes_b), stepsOf(played));
    }
}

TEST(TrackOps, SoundsAndRemoval) {
    const Ctx ctx = real().ctx("tech_house");
    const Loop generated = tbx::generate(ctx, 8, 0);
    const Track& kick = *generated.track("kick");

    // A new sound keeps the rhythm and counts the request.
    {
        Loop loop = generated;
        ASSERT_TRUE(tbx::ops::replaceSample(ctx, loop, "kick", nullptr));
        const Track& t = *loop.track("kick");
        // One request adds exactly 1 here, unlike midi_gen, which counts the draws.
        EXPECT_EQ(t.sample_gen, kick.sample_gen + 1);
        EXPECT_NE(t.sample, kick.sample);
        EXPECT_EQ(t.rhythm, kick.rhythm);
        EXPECT_EQ(stepsOf(t.notes), stepsOf(kick.notes));
        const int32_t index = real().catalog->byId(t.sample);
        // An unknown id gives a negative index, which the cast below would turn into a huge one,
        // so the test has to stop here.
        ASSERT_GE(index, 0);
        EXPECT_EQ(real().catalog->samples()[static_cast<size_t>(index)].group, t.group);
    }
    // Setting a sound ignores the sound lock and takes the sound's group and
    // category; a reverse part that played the old sound follows.
    {
        Loop loop = generated;
        loop.track("kick")->lock_sample = true;
        Track rev = pkgtest::track("reverse_kick", Role::ReverseClap, {3}, kick.group, kick.sample);
        rev.category = kick.category;
        // The reverse part is tied to the kick by this parent id and plays the same sample, which
        // is what makes it follow.
        rev.parent = "kick";
        loop.tracks.push_back(rev);
        // The new sound comes from another group and category on purpose, so that all three fields
        // have to change.
        ASSERT_TRUE(tbx::ops::setSample(ctx, loop, "kick", "Clap_Tight_2", nullptr));
        EXPECT_EQ(loop.track("kick")->sample, "Clap_Tight_2");
        EXPECT_EQ(loop.track("kick")->group, "Clap_Tight");
        EXPECT_EQ(loop.track("kick")->category, "CLAP");
        EXPECT_EQ(loop.track("reverse_kick")->sample, "Clap_Tight_2");
    }
    // Removing a sound-locked part takes its linked reverse parts with it;
    // the others keep their order.
    {
        Loop loop = generated;
        Track clap = pkgtest::track("clapx", Role::Clap, {4, 12}, "Clap_Tight", "Clap_Tight_1");
        clap.lock_sample = true;
        Track rev = pkgtest::track("reverse_clap", Role::ReverseClap, {3}, "Clap_Tight", "Clap_Tight_1");
        rev.parent = "clapx";
        // Inserted second and not last, so the comparison with the generated loop also shows that
        // the parts behind it move back into their old order.
        loop.tracks.insert(loop.tracks.begin() + 1, clap);
        loop.tracks.push_back(rev);
        ASSERT_TRUE(tbx::ops::removeTrack(loop, "clapx", nullptr));
        EXPECT_EQ(loop.toJson(-1), generated.toJson(-1));
    }
}

TEST(TrackOps, AddedPartsTakeTheNextFreeIdAndTheirOwnStreams) {
    const Ctx ctx = real().ctx("tech_house");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Role>> existing;
        Role role;
        const char* id;
    };
    // Clap ids go clap, clap2, clap3 with no clap1, while toms and percussion share one series
    // that starts at perc1. The lowest free number is taken, whichever role holds the others.
    const Case cases[] = {
        {"first clap", {{"kick", Role::Kick}}, Role::Clap, "clap"},
        {"second clap", {{"kick", Role::Kick}, {"clap", Role::Clap}}, Role::Clap, "clap2"},
        {"third clap fills the gap", {{"clap", Role::Clap}, {"clap3", Role::Clap}}, Role::Clap, "clap2"},
        {"tom after perc1", {{"kick", Role::Kick}, {"perc1", Role::PercLow}}, Role::Tom, "perc2"},
        {"perc in a gap", {{"perc1", Role::PercLow}, {"perc3", Role::Tom}}, Role::PercHigh, "perc2"},
        {"perc by id, not role", {{"perc1", Role::Clap}}, Role::PercMid, "perc2"},
        {"closed hat", {{"kick", Role::Kick}}, Role::ClosedHat, "closed_hat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop = pkgtest::loopOf(5, 9);
        loop.genre = "tech_house";
        for (const auto& [id, role] : c.existing) loop.tracks.push_back(pkgtest::track(id, role, {0}, "Kick_Punchy"));
        const Loop before = loop;
        std::string id;
        ASSERT_TRUE(tbx::ops::addTrack(ctx, loop, c.role, &id));
        EXPECT_EQ(id, c.id);
        ASSERT_EQ(loop.tracks.size(), before.tracks.size() + 1);
        EXPECT_EQ(loop.tracks.back().id, c.id);

        // The same part drawn from copies of its streams.
        Loop expected = before;
        Track t;
        t.id = id;
        t.role = c.role;
        // The group and the sample are drawn from this one stream, so the group must be chosen
        // first; swapping the two calls would change both results.
        Rng s = Rng::sub(before.key(), id + ":sample:add");
        ASSERT_TRUE(tbx::chooseGroup(ctx, s, c.role, false, t.category, t.group, {}));
        t.sample = tbx::pickSample(ctx, s, t.group, "");
        const auto& gains = ctx.style->gain_pct_relative_to_kick_after_sample_calibration;
        const auto g = gains.find(tbx::roleGainKey(c.role));
        // A role the style lists no gain for gets 0.
        t.gain_pct = g == gains.end() ? 0.0f : static_cast<float>(g->second);
        // The rhythm has its own stream, so the number of draws spent on the sound does not shift
        // it.
        Rng m = Rng::sub(before.key(), id + ":midi:add");
        // Drawn against the loop as it was, without the new part in it.
        tbx::Rhythm r = tbx::makePattern(ctx, before, t, m);
        t.rhythm = r.first;
        t.notes = r.second;
        expected.tracks.push_back(t);
        // The part must already be in the loop, since humanize looks it up by id.
        tbx::humanize(expected, id);
        EXPECT_EQ(loop.toJson(-1), expected.toJson(-1));
    }
}

TEST(TrackOps, AddedPartGains) {
    // Role-based styles: the fill and layer roles have fixed levels.
    const Ctx house = real().ctx("tech_house");
    for (const auto& [role, gain] : std::vector<std::pair<Role, float>>{
             {Role::ClapFill, 19.0f}, {Role::SnareFill, 24.0f}, {Role::TambOverlay, 13.0f}}) {
        // A fresh loop per role, so that no added part influences the next one.
        Loop loop = pkgtest::loopOf(5, 2, {pkgtest::track("kick", Role::Kick, {0})});
        loop.genre = "tech_house";
        ASSERT_TRUE(tbx::ops::addTrack(house, loop, role, nullptr)) << tbx::roleKey(role);
        EXPECT_EQ(loop.tracks.back().gain_pct, gain) << tbx::roleKey(role);
    }
    // Part-based styles: the gain of the style part the new part plays.
    Patterned one({{0, 8}});
    // Changes the style that ctx() refers to, so it must come before addTrack. A value of 77 in
    // the new track can then only come from this part.
    one.w->style().parts[0].gain = 77;
    Loop loop = pkgtest::loopOf(3, 2);
    ASSERT_TRUE(tbx::ops::addTrack(one.ctx(), loop, Role::Kick, nullptr));
    EXPECT_EQ(loop.tracks.back().gain_pct, 77.0f);
}

}  // namespace

namespace {

// A loop file keeps at most 64 parts: adding parts up to that bound keeps the
// loop readable, and the next one is refused rather than making a project
// whose loop the reader would throw away.
TEST(TrackOps, AddingPartsStopsAtWhatALoopFileKeeps) {
    // Adds claps and toms in turn until the first refusal, then writes the full loop out and reads
    // it back.
    const Ctx ctx = real().ctx("tech_house");
    Loop loop = pkgtest::loopOf(5, 4, {pkgtest::track("kick", Role::Kick, {0, 8}, "Kick_Punchy", "Kick_Punchy_1")});
    loop.genre = "tech_house";
    int added = 0;
    std::string error;
    while (tbx::ops::addTrack(ctx, loop, added % 2 == 0 ? Role::Clap : Role::Tom, nullptr, &error)) ++added;
    // The kick plus 63 added parts make 64. Claps take the even turns 0 to 62, which makes 32 of
    // them, and toms the odd turns 1 to 61, which makes 31.
    EXPECT_EQ(loop.tracks.size(), static_cast<size_t>(tbx::kMaxTracks));
    // 31 toms take perc1 to perc31; the clap ids go on.
    EXPECT_NE(loop.track("perc31"), nullptr);
    EXPECT_NE(loop.track("clap32"), nullptr);
    // The refused turn, number 63, is a tom, for which no perc id is left either. The message
    // shows that the limit on parts is reported ahead of the lack of an id.
    EXPECT_EQ(error, "Tom: a loop holds at most 64 parts");
    Loop read;
    std::string why;
    ASSERT_TRUE(Loop::fromJson(loop.toJson(2), read, &why)) << why;
    // Reading can succeed and still lose parts, so the loop read back is compared in full.
    EXPECT_EQ(read.toJson(-1), loop.toJson(-1));
}

}  // namespace
