// The fills of rules versions 1 and 2, read back note by note from a
// hand-made loop: old loops must keep the fills they were made with.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "arrange/fill.h"
#include "fill_fixture.h"

namespace {

using namespace filltest;

Note hit(int step, int vel, bool swing = false, float nudge = 0.0f) {
    Note n = tbx::plainHit(step, vel, swing);
    n.nudge_ms = nudge;
    return n;
}

// Two bars of sixteenths at 120 BPM, rules version 2.
Loop legacyLoop() {
    Loop l = gridLoop({16, 4}, 2);
    addPart(l, Role::Kick, "kick", every(0, 32, 4));
    addPart(l, Role::Snare, "snare", hits({4, 12, 20, 28}));
    std::vector<Note> hat;
    for (int s = 0; s < 32; ++s) hat.push_back(hit(s, 80, s % 2 == 1));
    addPart(l, Role::ClosedHat, "hat", hat);
    addPart(l, Role::OpenHat, "open", hits({14, 30}, 90));
    addPart(l, Role::Tom, "tom", hits({18}, 90));
    addPart(l, Role::Crash, "crash", hits({0}, 110));
    return l;
}

Track& part(Loop& l, const std::string& id) { return *l.track(id); }

void mute(Loop& l, std::initializer_list<const char*> ids) {
    for (const char* id : ids) part(l, id).mute = true;
}

std::vector<Note> without(std::vector<Note> notes, std::initializer_list<int> steps) {
    std::erase_if(notes, [&](const Note& n) { return std::find(steps.begin(), steps.end(), n.step) != steps.end(); });
    return notes;
}

std::string show(const std::vector<Note>& notes) {
    std::string s;
    for (const Note& n : notes)
        s += std::to_string(n.step) + ":" + std::to_string(n.vel) + (n.swing ? "s" : "") +
             (n.nudge_ms != 0 ? "@" + std::to_string(n.nudge_ms) : "") + " ";
    return s;
}

TEST(LegacyFill, EachKindWritesItsFixedFigure) {
    const Loop base = legacyLoop();
    const std::vector<Note> hats = base.track("hat")->notes;
    std::vector<Note> evenHats;
    for (const Note& n : hats)
        if (n.step < 16 || n.step % 2 == 0) evenHats.push_back(n);
    using Parts = std::vector<std::pair<std::string, std::vector<Note>>>;
    struct Case {
        const char* name;
        Fill kind;
        int start;
        int intensity;
        std::function<void(Loop&)> prep;
        Parts want;  // the parts that change; every other part stays as it was
    };
    const auto none = [](Loop&) {};
    const Case cases[] = {
        // Energy above 64 rolls over two beats, else over one; an existing
        // hit keeps the louder velocity.
        {"snare roll, energy 65", Fill::SnareRoll, 16, 65, none,
         {{"snare",
           {hit(4, 100), hit(12, 100), hit(20, 100), hit(24, 58), hit(25, 66, true), hit(26, 74), hit(27, 82, true),
            hit(28, 100), hit(29, 98, true), hit(30, 106), hit(31, 114, true)}}}},
        {"snare roll, energy 64", Fill::SnareRoll, 16, 64, none,
         {{"snare", {hit(4, 100), hit(12, 100), hit(20, 100), hit(28, 100), hit(29, 76, true), hit(30, 95),
                     hit(31, 114, true)}}}},
        {"snare roll on the clap when the snare is muted", Fill::SnareRoll, 0, 40,
         [](Loop& l) {
             mute(l, {"snare"});
             addPart(l, Role::Clap, "clap");
         },
         {{"clap", {hit(12, 58), hit(13, 76, true), hit(14, 95), hit(15, 114, true)}}}},
        // A falling run with the accent at the end, over the previous ones.
        {"tom run", Fill::TomRun, 16, 50, none,
         {{"tom", {hit(18, 90), hit(26, 104), hit(27, 98, true), hit(28, 92), hit(29, 86, true), hit(30, 80),
                   hit(31, 92, true)}}}},
        {"tom run on low percussion", Fill::TomRun, 0, 50,
         [](Loop& l) {
             mute(l, {"tom"});
             addPart(l, Role::PercMid, "mid", hits({3}));
             addPart(l, Role::PercLow, "low", hits({0, 10, 12}));
         },
         {{"low", {hit(0, 100), hit(10, 104), hit(11, 98, true), hit(12, 92), hit(13, 86, true), hit(14, 80),
                   hit(15, 92, true)}}}},
        // Every other step of the second-to-last beat, every step of the
        // last; on a crash, the next downbeat.
        {"cymbal swell on the crash", Fill::CymbalSwell, 0, 50, none,
         {{"crash", {hit(0, 110), hit(8, 54), hit(10, 71), hit(12, 88), hit(13, 96, true), hit(14, 105),
                     hit(15, 114, true), hit(16, 118)}}}},
        {"no downbeat after the loop's last bar", Fill::CymbalSwell, 16, 50, none,
         {{"crash", {hit(0, 110), hit(24, 54), hit(26, 71), hit(28, 88), hit(29, 96, true), hit(30, 105),
                     hit(31, 114, true)}}}},
        {"cymbal swell on a ride adds no crash", Fill::CymbalSwell, 0, 50,
         [](Loop& l) {
             mute(l, {"crash"});
             addPart(l, Role::Ride, "ride", every(0, 32, 2, 70));
         },
         {{"ride", {hit(0, 70), hit(2, 70), hit(4, 70), hit(6, 70), hit(8, 54), hit(10, 71), hit(12, 88),
                    hit(13, 96, true), hit(14, 105), hit(15, 114, true), hit(16, 70), hit(18, 70), hit(20, 70),
                    hit(22, 70), hit(24, 70), hit(26, 70), hit(28, 70), hit(30, 70)}}}},
        {"kick drop, energy 80: the last beat", Fill::KickDrop, 16, 80, none,
         {{"kick", without(every(0, 32, 4), {28})},
          {"snare", {hit(4, 100), hit(12, 100), hit(20, 100), hit(28, 100), hit(31, 96, true)}}}},
        {"kick drop, energy 40: two beats", Fill::KickDrop, 16, 40, none,
         {{"kick", without(every(0, 32, 4), {24, 28})},
          {"snare", {hit(4, 100), hit(12, 100), hit(20, 100), hit(28, 100), hit(31, 96, true)}}}},
        {"kick drop without a backbeat", Fill::KickDrop, 0, 40, [](Loop& l) { mute(l, {"snare"}); },
         {{"kick", without(every(0, 32, 4), {8, 12})}}},
        // One backbeat in the middle of the bar; the hats keep every second
        // step unless their rhythm is locked.
        {"half-time", Fill::HalfTime, 16, 50,
         [](Loop& l) {
             addPart(l, Role::Shaker, "shaker", hits({16, 17, 19}));
             addPart(l, Role::Shaker, "locked", hits({16, 17, 19}));
             part(l, "locked").lock_midi = true;
         },
         {{"snare", {hit(4, 100), hit(12, 100), hit(24, 112)}}, {"hat", evenHats}, {"shaker", hits({16})}}},
        {"half-time thins the hats without a backbeat", Fill::HalfTime, 16, 50,
         [](Loop& l) { mute(l, {"snare"}); }, {{"hat", evenHats}}},
        // Each step of the last beat twice: on the step and half a sixteenth
        // (62.5 ms at 120 BPM) later, softer.
        {"stutter", Fill::Stutter, 16, 50, none,
         {{"snare", {hit(4, 100), hit(12, 100), hit(20, 100), hit(28, 100), hit(28, 52, false, 62.5f),
                     hit(29, 82, true), hit(29, 64, true, 62.5f), hit(30, 94), hit(30, 76, false, 62.5f),
                     hit(31, 106, true), hit(31, 88, true, 62.5f)}}}},
        {"clap flams", Fill::ClapFlam, 16, 50, none,
         {{"snare", {hit(4, 100), hit(12, 100), hit(20, 100), hit(24, 100), hit(24, 56, false, -18.0f),
                     hit(26, 100), hit(26, 56, false, -18.0f), hit(28, 100), hit(28, 56, false, -18.0f),
                     hit(30, 100), hit(30, 56, false, -18.0f), hit(31, 110, true)}}}},
        // The kinds that came later write nothing.
        {"clap run", Fill::ClapRun, 16, 50, none, {}},
        {"perc run", Fill::PercRun, 16, 50, none, {}},
        {"hat roll", Fill::HatRoll, 16, 50, none, {}},
        // Without their parts the kinds write nothing either.
        {"snare roll without a backbeat", Fill::SnareRoll, 16, 90, [](Loop& l) { mute(l, {"snare"}); }, {}},
        {"tom run without toms", Fill::TomRun, 16, 90, [](Loop& l) { mute(l, {"tom"}); }, {}},
        {"swell without cymbals", Fill::CymbalSwell, 16, 90, [](Loop& l) { mute(l, {"crash", "open"}); }, {}},
        {"stutter without a backbeat", Fill::Stutter, 16, 90, [](Loop& l) { mute(l, {"snare"}); }, {}},
        {"flams without a backbeat", Fill::ClapFlam, 16, 90, [](Loop& l) { mute(l, {"snare"}); }, {}},
        // A bar that does not lie inside the loop.
        {"a bar past the end", Fill::SnareRoll, 17, 90, none, {}},
        {"a negative start", Fill::HalfTime, -16, 90, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = legacyLoop();
        c.prep(l);
        const Loop before = l;
        Rng rng(1234);
        tbx::applyFillLegacy(l, c.kind, c.start, c.intensity, rng);
        EXPECT_EQ(rng.state, Rng(1234).state);  // only the open-hat lift draws
        ASSERT_EQ(l.tracks.size(), before.tracks.size());
        for (size_t i = 0; i < l.tracks.size(); ++i) {
            const std::string& id = l.tracks[i].id;
            std::vector<Note> want = before.tracks[i].notes;
            for (const auto& [wid, notes] : c.want)
                if (wid == id) want = notes;
            EXPECT_TRUE(sameNotes(l.tracks[i].notes, want))
                << id << "\n got  " << show(l.tracks[i].notes) << "\n want " << show(want);
        }
    }
}

TEST(LegacyFill, OpenHatLiftTakesItsOneDrawLast) {
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Loop l = legacyLoop();
        addPart(l, Role::ClosedHat, "locked", hits({24, 25}));
        l.track("locked")->lock_midi = true;
        Rng rng(seed);
        Rng copy = rng;
        const int last = 84 + static_cast<int>(copy.next() % 12);
        tbx::applyFillLegacy(l, Fill::OpenHatLift, 16, 50, rng);
        EXPECT_EQ(rng.state, copy.state);
        // Open hits half a beat into the last two beats (raising the one
        // already there), and the drawn one on the bar's last step.
        EXPECT_TRUE(sameNotes(l.track("open")->notes, {hit(14, 90), hit(26, 100), hit(30, 100), hit(31, last, true)}))
            << show(l.track("open")->notes);
        // The free closed hats give the last two beats to the open hat.
        std::vector<Note> hat;
        for (int s = 0; s < 24; ++s) hat.push_back(hit(s, 80, s % 2 == 1));
        EXPECT_TRUE(sameNotes(l.track("hat")->notes, hat));
        EXPECT_TRUE(sameNotes(l.track("locked")->notes, hits({24, 25})));
    }
    // In 12/8 the lift lands on odd steps and still does not swing; only the
    // drawn hit on the last step does.
    Loop triplets = gridLoop({12, 3}, 1);
    addPart(triplets, Role::OpenHat, "open");
    Rng r3(77);
    Rng copy3 = r3;
    const int last = 84 + static_cast<int>(copy3.next() % 12);
    tbx::applyFillLegacy(triplets, Fill::OpenHatLift, 12, 50, r3);
    EXPECT_TRUE(sameNotes(triplets.track("open")->notes, {hit(19, 100), hit(22, 100), hit(23, last, true)}))
        << show(triplets.track("open")->notes);

    // Without an unmuted open hat: no draw, nothing written.
    Loop l = legacyLoop();
    l.track("open")->mute = true;
    const Loop before = l;
    Rng rng(5);
    tbx::applyFillLegacy(l, Fill::OpenHatLift, 16, 50, rng);
    EXPECT_EQ(rng.state, Rng(5).state);
    EXPECT_TRUE(sameParts(l, before));
}

TEST(LegacyFill, SortsEveryPartOnlyAfterAFillThatWrote) {
    // The kick's notes are stored out of order; the fills below never touch
    // the kick.
    const auto loop = [] {
        Loop l = legacyLoop();
        std::reverse(l.track("kick")->notes.begin(), l.track("kick")->notes.end());
        return l;
    };
    struct Case {
        Fill kind;
        std::function<void(Loop&)> prep;
        bool sorted;
    };
    const Case cases[] = {
        {Fill::SnareRoll, [](Loop&) {}, true},
        {Fill::HalfTime, [](Loop& l) { l.track("snare")->mute = true; }, true},
        {Fill::SnareRoll, [](Loop& l) { l.track("snare")->mute = true; }, false},
        {Fill::ClapRun, [](Loop&) {}, false},
        {Fill::HatRoll, [](Loop&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tbx::fillKey(c.kind));
        Loop l = loop();
        c.prep(l);
        const std::vector<Note> kicks = l.track("kick")->notes;
        Rng rng(1);
        tbx::applyFillLegacy(l, c.kind, 16, 50, rng);
        EXPECT_EQ(std::is_sorted(l.track("kick")->notes.begin(), l.track("kick")->notes.end(),
                                 [](const Note& a, const Note& b) { return a.step < b.step; }),
                  c.sorted);
        EXPECT_EQ(l.track("kick")->notes.size(), kicks.size());
    }
}

TEST(LegacyFill, OddGridsStayInsideTheLoop) {
    // Beats longer than half a bar reach back before the bar; before the
    // loop's first step nothing is written.
    const Grid grids[] = {{16, 4}, {12, 3}, {24, 6}, {32, 8}, {4, 8}, {6, 8}, {20, 8}, {18, 6}};
    for (const Grid g : grids) {
        for (int bar = 0; bar < 2; ++bar) {
            for (int k = 0; k < tbx::kFillCount; ++k) {
                for (int intensity : {10, 90}) {
                    SCOPED_TRACE(testing::Message() << g.spb << "/" << g.beat << " bar " << bar << " "
                                                    << tbx::fillKey(static_cast<Fill>(k)) << " " << intensity);
                    Loop l = gridLoop(g, 2);
                    const int total = g.spb * 2;
                    for (Role r : {Role::Kick, Role::Snare, Role::ClosedHat, Role::OpenHat, Role::Crash, Role::Tom})
                        addPart(l, r, tbx::roleKey(r), every(0, total, 2));
                    Rng rng(9);
                    tbx::applyFillLegacy(l, static_cast<Fill>(k), bar * std::max(g.spb, 4), intensity, rng);
                    for (const Track& t : l.tracks)
                        for (const Note& n : t.notes) {
                            EXPECT_GE(n.step, 0) << t.id;
                            EXPECT_LT(n.step, total) << t.id;
                            EXPECT_GE(n.vel, 1);
                            EXPECT_LE(n.vel, 127);
                        }
                }
            }
        }
    }
}

}  // namespace
