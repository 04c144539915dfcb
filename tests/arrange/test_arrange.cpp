#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange_fixture.h"
#include "generator/generate.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx {
namespace {

using arrangetest::part;
using arrangetest::stepsOf;

// A loop with nothing the later passes would touch: energy 50, no feel,
// detail, groove or fills, rules version 3 and no fill at the loop's end.
Loop plainLoop() {
    Loop l;
    l.genre = "no_such_style";
    l.seed = 99;
    l.rules_version = 3;
    l.fill = "regular";
    l.bpm = 120;
    return l;
}

TEST(Arrange, RepetitionFollowsTheLengthWhenItFits) {
    const struct {
        int bars, spb, length, arrangedBars;
    } rows[] = {
        {1, 16, 4, 4},  // a one-bar pattern four times
        {2, 16, 4, 4},  // a two-bar pattern twice
        {3, 16, 4, 3},  // three bars do not divide four: kept as stored
        {2, 16, 2, 2},  // already the length
        {2, 16, 0, 2},  // the stored length
        {1, 32, 4, 4},  // 4 x 32 = 128 steps still fits
        {1, 48, 4, 1},  // more than 128 steps does not
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.bars) + " bars of " + std::to_string(r.spb) + " to " + std::to_string(r.length));
        Loop l = plainLoop();
        l.bars = r.bars;
        l.steps_per_bar = r.spb;
        l.length_bars = r.length;
        l.tracks = {part("kick", Role::Kick, {0})};
        const Loop a = arrange(l, nullptr);
        EXPECT_EQ(a.bars, r.arrangedBars);
        std::vector<int> want;
        for (int b = 0; b < r.arrangedBars / r.bars; ++b) want.push_back(b * r.bars * r.spb);
        EXPECT_EQ(stepsOf(a.tracks[0].notes), want);
        EXPECT_EQ(arrangedLength(l), r.arrangedBars * r.spb);
    }
}

TEST(Arrange, ChanceAndRatchet) {
    Loop l = plainLoop();
    Track k = part("kick", Role::Kick, {0, 4, 8, 12});
    k.notes[0].prob = 0;
    k.notes[1].prob = 100;
    k.notes[2].prob = 50;
    k.notes[3].ratchet = 3;
    Track h = part("hat", Role::ClosedHat, {2});
    h.notes[0].ratchet = 7;
    h.notes[0].vel = 80;
    l.tracks = {k, h};
    const Loop a = arrange(l, nullptr);

    // The chance-50 hit sounds exactly when its own stream says so.
    Rng r = Rng::sub(l.key(), "kick:prob:8");
    const bool eightSounds = r.next() % 100 < 50;
    std::vector<int> want = {4};
    if (eightSounds) want.push_back(8);
    want.insert(want.end(), {12, 12, 12});
    ASSERT_EQ(stepsOf(a.tracks[0].notes), want);
    const Note* roll = &a.tracks[0].notes[want.size() - 3];
    EXPECT_EQ(roll[0].vel, 100);
    EXPECT_EQ(roll[1].vel, 83);
    EXPECT_EQ(roll[2].vel, 66);
    EXPECT_FLOAT_EQ(roll[1].nudge_ms, 125.0f / 3.0f);
    EXPECT_FLOAT_EQ(roll[2].nudge_ms, 250.0f / 3.0f);
    for (const Note& n : a.tracks[0].notes) {
        EXPECT_EQ(n.prob, 100);
        EXPECT_EQ(n.ratchet, 1);
    }
    // Ratchet 7 plays as 4.
    ASSERT_EQ(a.tracks[1].notes.size(), 4u);
    EXPECT_EQ(a.tracks[1].notes[3].vel, 80 * 5 / 8);
}

TEST(Arrange, OwnCyclesTileAndTheClickedCellIsTheStoredOne) {
    Loop l = plainLoop();
    l.length_bars = 4;
    Track p = part("perc", Role::PercMid, {0, 1, 2});
    p.notes[0].vel = 90;
    p.notes[1].vel = 70;
    p.notes[1].swing = true;
    p.notes[2].vel = 50;
    p.length_steps = 3;
    l.tracks = {p};
    const Loop a = arrange(l, nullptr);
    ASSERT_EQ(a.bars, 4);
    // 64 steps of a 3-step cycle: 21 whole cycles and the first step of a 22nd.
    ASSERT_EQ(a.tracks[0].notes.size(), 64u);
    EXPECT_EQ(a.tracks[0].notes.back().step, 63);
    for (const Note& n : a.tracks[0].notes) EXPECT_EQ(n.swing, n.step % 3 == 1 && n.step % 2 == 1) << n.step;

    // Every arranged hit of a part with its own cycle comes from the stored
    // note that a click on it edits.
    Loop c = plainLoop();
    c.length_bars = 4;
    c.bars = 2;
    Track cyc = part("cyc", Role::PercMid, {});
    for (int s = 0; s < 12; ++s) cyc.notes.push_back(plainHit(s, 10 + s));
    cyc.length_steps = 12;
    c.tracks = {cyc};
    const Loop ca = arrange(c, nullptr);
    for (const Note& n : ca.tracks[0].notes) {
        const StepTarget t = stepTarget(c, c.tracks[0], n.step, false);
        EXPECT_FALSE(t.partB);
        EXPECT_EQ(t.step, n.step % 12);
        const Note* stored = sourceNote(c, "cyc", n.step);
        ASSERT_NE(stored, nullptr) << n.step;
        EXPECT_EQ(stored->vel, n.vel) << n.step;
    }
    EXPECT_EQ(stepTarget(c, c.tracks[0], 35, true).step, 11);
}

// A file may stack hits on one step. Tiled and ratcheted, such a part keeps
// six hits a step of the loop, the earliest, whichever way it grew.
TEST(Arrange, StackedHitsKeepSixAStepTheEarliest) {
    // 30 hits on each of steps 0 and 1 of a 16-step loop: at most 96 are kept.
    const struct {
        const char* name;
        int lengthSteps, ratchet;
        std::vector<long> perStep;  // hits on steps 0, 1, 2, 3
    } rows[] = {
        {"own cycle of 2", 2, 1, {30, 30, 30, 6}},
        {"own cycle and ratchet 4", 2, 4, {96, 0, 0, 0}},  // each hit is four strokes on its step
        {"ratchet alone", 0, 4, {96, 0, 0, 0}},
        {"within the bound", 0, 1, {30, 30, 0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Loop l = plainLoop();
        l.steps_per_bar = 16;
        l.bars = 1;
        Track p = part("perc", Role::PercHigh, {});
        for (int i = 0; i < 30; ++i)
            for (int s : {0, 1}) {
                Note n = plainHit(s, 100);
                n.ratchet = r.ratchet;
                p.notes.push_back(n);
            }
        p.length_steps = r.lengthSteps;
        l.tracks = {p};
        const std::vector<Note> n = arrange(l, nullptr).tracks[0].notes;
        EXPECT_TRUE(std::is_sorted(n.begin(), n.end(), [](const Note& x, const Note& y) { return x.step < y.step; }));
        std::vector<long> perStep;
        for (int s = 0; s < 4; ++s)
            perStep.push_back(std::count_if(n.begin(), n.end(), [s](const Note& x) { return x.step == s; }));
        EXPECT_EQ(perStep, r.perStep);
        EXPECT_EQ(static_cast<long>(n.size()), r.perStep[0] + r.perStep[1] + r.perStep[2] + r.perStep[3]);
    }
}

// The arrangement keeps its copies with the thread that runs it: threads
// arranging at once, from small loops to large ones and back, each get what
// one thread alone gets.
TEST(Arrange, EveryThreadArrangesAsOneThreadAlone) {
    std::vector<Loop> loops;
    for (const char* style : {"tech_house", "afro_house", "dnb_liquid"}) {
        Loop l = generate(arrangetest::real().ctx(style), 7, 0);
        l.length_bars = 4;
        l.energy = 80;
        l.feel = 30;
        l.detail = 60;
        loops.push_back(l);
    }
    Loop stacked = plainLoop();
    stacked.genre = "tech_house";
    stacked.rules_version = 8;
    stacked.steps_per_bar = 32;
    stacked.bars = 4;
    stacked.energy = 70;
    for (int p = 0; p < 16; ++p) {
        Track t = part("p" + std::to_string(p), p % 2 == 0 ? Role::ClosedHat : Role::Snare, {});
        t.notes.assign(200, plainHit(1, 100, true));
        for (Note& n : t.notes) n.ratchet = 4;
        t.length_steps = 2;
        stacked.tracks.push_back(t);
    }
    loops.push_back(stacked);
    const auto arranged = [](const Loop& l) {
        ArrangeInfo info;
        std::string text = arrange(l, &info).toJson(-1);
        for (const FillCell& c : info.cells())
            text += " " + c.track + "/" + std::to_string(c.step) + "/" + std::to_string(c.flags);
        return text;
    };
    std::vector<std::string> alone;
    for (const Loop& l : loops) alone.push_back(arranged(l));

    constexpr size_t kThreads = 4;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < loops.size(); ++i) seen[k].push_back(arranged(loops[(i + k) % loops.size()]));
        });
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < kThreads; ++k)
        for (size_t i = 0; i < seen[k].size(); ++i)
            EXPECT_EQ(seen[k][i], alone[(i + k) % loops.size()]) << "thread " << k << ", arrangement " << i;
}

TEST(Arrange, PartBPlaysBarsThreeAndFour) {
    Loop l = plainLoop();
    l.length_bars = 4;
    l.bars = 2;
    l.bars34 = 1;
    Track k = part("kick", Role::Kick, {0, 16});
    k.owns_b = true;
    k.notes_b = {plainHit(4, 90), plainHit(20, 91)};
    k.notes_a0 = k.notes;
    Track s = part("snare", Role::Snare, {4, 12});
    l.tracks = {k, s};
    ArrangeInfo info;
    const Loop a = arrange(l, &info);
    EXPECT_EQ(stepsOf(a.tracks[0].notes), (std::vector<int>{0, 16, 36, 52}));
    EXPECT_EQ(stepsOf(a.tracks[1].notes), (std::vector<int>{4, 12, 36, 44}));
    EXPECT_EQ(a.bars34, 0);
    for (const Track& t : a.tracks) {
        EXPECT_FALSE(t.owns_b);
        EXPECT_TRUE(t.notes_b.empty());
        EXPECT_TRUE(t.notes_a0.empty());
    }
}

TEST(Arrange, TheOldestLoopsEndWithARollOnTheBackbeat) {
    Loop l = plainLoop();
    l.rules_version = 1;
    l.fill = "none";
    l.last_bar_fill = true;
    Track clap = part("clap", Role::Clap, {4, 12, 20, 28, 30}, 100);
    Track muted = part("snare", Role::Snare, {4});
    muted.mute = true;
    l.tracks = {muted, clap};
    const Loop a = arrange(l, nullptr);
    const std::vector<Note>& n = a.tracks[1].notes;
    ASSERT_EQ(stepsOf(n), (std::vector<int>{4, 12, 20, 28, 29, 30, 31}));
    EXPECT_EQ(n[3].vel, 100);  // an existing hit only rises (to at least 62)
    EXPECT_EQ(n[4].vel, 78);
    EXPECT_TRUE(n[4].swing);
    EXPECT_EQ(n[5].vel, 100);  // at least 94
    EXPECT_EQ(n[6].vel, 110);
    EXPECT_TRUE(n[6].swing);
}

TEST(FillCells, WhatAPassChangedAndTheUsersEdits) {
    Loop r = plainLoop();
    r.seed = 5;
    Track snare = part("snare", Role::Snare, {4, 12, 28, 29, 30, 31});
    Track hat = part("hat", Role::ClosedHat, {2, 6});
    r.tracks = {snare, hat};
    const std::vector<std::vector<Note>> before = {
        {plainHit(4, 100), plainHit(12, 100)},
        {plainHit(2, 100), plainHit(6, 100), plainHit(10, 100)},  // the fill took the hat on 10
    };
    std::vector<FillEdit> edits;
    FillEdit off;
    off.track = "snare";
    off.step = 29;
    off.off = true;
    FillEdit back = off;
    back.track = "hat";
    back.step = 10;
    FillEdit roll;
    roll.track = "snare";
    roll.step = 30;
    roll.ratchet = 3;
    edits = {off, back, roll};
    r.tracks[0].notes[4].vel = 90;

    ArrangeInfo info;
    RemovalList removals;
    touchedCells(r, before, nullptr, true, edits, &info, removals);
    ASSERT_EQ(info.cells().size(), 5u);
    const FillCell* c28 = info.find("snare", 28);
    ASSERT_NE(c28, nullptr);
    EXPECT_TRUE(c28->hit);
    EXPECT_FALSE(c28->baseHit);
    EXPECT_EQ(c28->flags, kCellFill);
    const FillCell* h10 = info.find("hat", 10);
    ASSERT_NE(h10, nullptr);
    EXPECT_FALSE(h10->hit);
    EXPECT_TRUE(h10->baseHit);
    EXPECT_EQ(info.find("snare", 4), nullptr);
    // "Off" on a hit the fill made: it stays until the end of the arrangement.
    EXPECT_EQ(removals, (RemovalList{{0, 29}}));
    EXPECT_EQ(stepsOf(r.tracks[0].notes), (std::vector<int>{4, 12, 28, 29, 30, 30, 30, 31}));
    EXPECT_EQ(r.tracks[0].notes[5].vel, 75);  // the ratchet of a 90
    EXPECT_EQ(r.tracks[0].notes[6].vel, 60);
    // "Off" where the fill removed a hit: the hit comes back.
    EXPECT_EQ(stepsOf(r.tracks[1].notes), (std::vector<int>{2, 6, 10}));

    // Settling: without an edit a cell stays only while it still differs.
    Loop input = plainLoop();
    input.fill_edits = {off};
    r.tracks[0].notes.erase(r.tracks[0].notes.begin() + 2);  // a later check took 28 again
    settleCells(input, r, &info);
    EXPECT_EQ(info.find("snare", 28), nullptr);
    ASSERT_NE(info.find("snare", 29), nullptr);  // kept while its edit exists
    EXPECT_NE(info.find("snare", 31), nullptr);
}

// A file may stack hundreds of hits on one step; such a step is compared
// another way than a step of a few hits, with the same outcome. Each row
// changes the hits of step 5 between the notes before and after a pass; an
// edit on the step ratchets every hit that is new.
TEST(FillCells, AStackedStepComparesAsAStepOfAFewHits) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(std::vector<Note>& before, std::vector<Note>& after)> change;
        bool cell;
        int flags;
        int extraNotes;  // at the step after the edit, beyond the hits before
    } rows[] = {
        {"the same hits in another order", [](auto&, auto& a) { std::reverse(a.begin(), a.end()); }, false, 0, 0},
        {"nudge -0 where it was +0", [](auto&, auto& a) { a[0].nudge_ms = -0.0f; }, false, 0, 0},
        {"one hit moved within its step", [](auto&, auto& a) { a[1].nudge_ms = 0.5f; }, true, kCellFill, 1},
        {"one hit fewer", [](auto&, auto& a) { a.pop_back(); }, true, kCellFill, -1},
        {"an accent added",
         [](auto&, auto& a) {
             Note n = plainHit(5, 63);
             n.nudge_ms = 0.5f;
             n.mark = 1;
             a.insert(a.begin(), n);
         },
         true, kCellAccent, 2},
        // A NaN nudge equals nothing, not even itself.
        {"a NaN nudge on both sides",
         [&](auto& b, auto& a) {
             b[0].nudge_ms = kNaN;
             a[0].nudge_ms = kNaN;
         },
         true, kCellFill, 1},
    };
    for (const auto& row : rows)
        for (const int stacked : {3, 40}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << stacked << " hits");
            std::vector<Note> before;
            for (int i = 0; i < stacked; ++i) {
                Note n = plainHit(5, 60 + i % 7);
                n.nudge_ms = static_cast<float>(i % 3);
                before.push_back(n);
            }
            std::vector<Note> after = before;
            row.change(before, after);
            Loop r = plainLoop();
            r.tracks = {part("perc", Role::PercMid, {})};
            r.tracks[0].notes = after;
            FillEdit roll;
            roll.track = "perc";
            roll.step = 5;
            roll.ratchet = 2;
            ArrangeInfo info;
            RemovalList removals;
            touchedCells(r, {before}, nullptr, true, {roll}, &info, removals);
            const FillCell* cell = info.find("perc", 5);
            ASSERT_EQ(cell != nullptr, row.cell);
            if (cell != nullptr) {
                EXPECT_EQ(cell->flags, row.flags);
            }
            EXPECT_EQ(static_cast<int>(r.tracks[0].notes.size()), stacked + row.extraNotes);
        }
}

TEST(FillCells, LookupsKeepTheFirstMatch) {
    ArrangeInfo info;
    FillCell a;
    a.track = "t";
    a.step = 3;
    a.prob = 40;
    FillCell b = a;
    b.prob = 70;
    info.setCells({a, b});
    ASSERT_NE(info.find("t", 3), nullptr);
    EXPECT_EQ(info.find("t", 3)->prob, 40);
    EXPECT_EQ(info.find("t", 4), nullptr);
    EXPECT_EQ(info.find("u", 3), nullptr);
    info.clear();
    EXPECT_EQ(info.find("t", 3), nullptr);

    Loop l;
    FillEdit e;
    e.track = "t";
    e.step = 3;
    e.prob = 10;
    FillEdit f = e;
    f.prob = 20;
    l.fill_edits = {e, f};
    const FillEditIndex index(l);
    EXPECT_EQ(index.find("t", 3)->prob, 10);
    EXPECT_EQ(fillEditAt(l, "t", 3)->prob, 10);
    EXPECT_EQ(index.find("t", 2), nullptr);
    EXPECT_EQ(fillEditAt(l, "t", 2), nullptr);
}

}  // namespace
}  // namespace tbx
