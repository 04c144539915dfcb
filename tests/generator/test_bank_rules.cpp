/*
 * Checks the rules that match sound banks to style, tempo and rhythm, mostly with tables that hold
 * the expected answer beside each case. Small helpers build bare notes, loops and tracks in
 * memory, and these go straight into the rule functions. A Ctx holds plain pointers to a rulebook,
 * a style and a catalog, so those must outlive it, and a later change to the rulebook shows
 * through it. Table rows are compared with EXPECT, so one wrong row does not hide the rest.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/bank_rules.h"

namespace tbx {
namespace {

// Notes keep the order given and duplicates stay, so {4, 4} yields two notes on step 4. Every note
// whose step equals ratchetAt gets a ratchet of 2; with the default, steps from 0 up get none.
std::vector<Note> notesAt(std::initializer_list<int> steps, int ratchetAt = -1) {
    std::vector<Note> notes;
    for (int s : steps) {
        Note n;
        n.step = s;
        if (s == ratchetAt) n.ratchet = 2;
        notes.push_back(n);
    }
    return notes;
}

// The defaults give bars of 16 steps with a beat every 4, so loopOf(2) spans steps 0 to 31.
Loop loopOf(int bars, int stepsPerBar = 16, int beatSteps = 4) {
    Loop loop;
    loop.bars = bars;
    loop.steps_per_bar = stepsPerBar;
    loop.beat_steps = beatSteps;
    return loop;
}

Track trackOf(Role role, const std::string& group, const std::string& rhythm, std::vector<Note> notes = {}) {
    Track t;
    t.id = "t";
    t.role = role;
    t.group = group;
    t.rhythm = rhythm;
    t.notes = std::move(notes);
    return t;
}

TEST(Wp2BankAllowed, ExclusiveForbiddenAndFracturedKicks) {
    const Rules& rules = tbxtest::rules3();
    Catalog catalog;
    struct Case {
        const char* style;
        const char* bank;
        double bpm;
        bool fourOnFloor;
        bool allowed;
    };
    // The Kick_Fractured rows pin an inclusive tempo limit that applies only to four-on-the-floor
    // loops: 118 passes, 118.1 fails, yet 180 passes once the flag is false.
    const Case cases[] = {
        {"hardstyle", "Kick_Hardstyle", 150, true, true},
        {"tech_house", "Kick_Hardstyle", 125, true, false},  // exclusive to another style
        {"house_bigroom", "Kick_BigRoom", 128, true, true},
        {"hardstyle", "Kick_BigRoom", 150, false, false},    // exclusive, and forbidden there
        {"tech_house", "Kick_World_African", 125, false, false},  // the style's forbidden set
        {"tech_house", "Kick_Fractured", 118, true, true},
        {"tech_house", "Kick_Fractured", 118.1, true, false},
        {"tech_house", "Kick_Fractured", 0, true, false},  // a tempo of 0 is no licence
        {"tech_house", "Kick_Fractured", 0, false, true},
        {"tech_house", "Kick_Fractured", 180, false, true},
        {"tech_house", "Clap_Main", 125, true, true},
    };
    for (const Case& c : cases) {
        const Ctx ctx = tbxtest::ctxFor(rules, c.style, catalog);
        // ASSERT leaves the whole test when a style id is not found, so the rule is not called
        // with a null style and later rows do not run.
        ASSERT_NE(ctx.style, nullptr) << c.style;
        EXPECT_EQ(wp2BankAllowed(ctx, c.bank, c.bpm, c.fourOnFloor), c.allowed)
            << c.style << " " << c.bank << " " << c.bpm << " " << c.fourOnFloor;
    }

    // Without the wp2 package every bank is allowed.
    Rules plain;
    Style style;
    style.id = "tech_house";
    // The style forbids the very bank asked about, so the true expected below can only come from
    // the package not being loaded.
    style.wp2.forbidden = {"Kick_World_African"};
    const Ctx off{&plain, &style, &catalog};
    EXPECT_TRUE(wp2BankAllowed(off, "Kick_World_African", 0, true));
}

TEST(Wp2ShakerMode, PrefixAndSuffix) {
    // The match is case-sensitive and tied to both ends of the name: "Perc_Shaker_Open" fails at
    // the start, "Shaker_Open_Long" and "Shaker_Fastish" at the end.
    const std::pair<const char*, int> cases[] = {
        {"Shaker_Fast", 1}, {"Shaker_Shell_Soft_Fast", 1}, {"Shaker_Open", 2}, {"Shaker_Sandy_Attack_Open", 2},
        {"Shaker", 0},      {"Shake", 0},                  {"", 0},           {"Perc_Shaker_Open", 0},
        {"shaker_open", 0}, {"Shaker_Open_Long", 0},       {"Shaker_Main", 0}, {"Shaker_Fastish", 0},
    };
    for (const auto& [bank, mode] : cases) EXPECT_EQ(wp2ShakerMode(bank), mode) << bank;
}

TEST(Wp2SameRhythmKind, OnlyMarkedBanksDiffer) {
    struct Case {
        const char* bank;
        int mode;
        const char* other;
        bool same;
    };
    // Kinds are compared, not names: two different open shakers match, while a marked bank such as
    // Perc_Glass matches itself but not an ordinary one. Mode 0 leaves the kind to the bank's
    // name.
    const Case cases[] = {
        {"Clap_Main", 0, "Clap_Classic", true},
        {"Clap_4x4_EDM", 0, "Clap_Main", false},
        {"Clap_4x4_EDM", 0, "Clap_4x4_EDM", true},
        {"Perc_Glass", 0, "Perc_High_Bell", false},
        {"Perc_Glass", 0, "Perc_Glass", true},
        {"Kick_World_African", 0, "Kick_Main", true},  // ordinary as a sound
        {"Hat_Closed_Heavy", 0, "Hat_Closed_Main", false},
        {"Shaker_Sandy_Open", 0, "Shaker_Shell_Open", true},
        {"Shaker_Fast", 0, "Shaker_Main", true},  // fast shakers are ordinary
        {"Shaker_Fast", 0, "Shaker_Sandy_Open", false},
        {"Shaker_Fast", 2, "Shaker_Sandy_Open", true},  // mode 2 forces the open kind
        {"Shaker_Sandy_Open", 0, "Shaker_Fast", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wp2SameRhythmKind(c.bank, c.mode, c.other), c.same) << c.bank << " " << c.mode << " " << c.other;
}

TEST(Wp2OnKick, RhythmNamesAndEditedClaps) {
    struct Case {
        Role role;
        const char* group;
        const char* rhythm;
        bool onKick;
    };
    // The rhythm name is read as parts between plus signs, and a part must match whole: "on_kick+"
    // passes, "on_kicks" does not. "edited" counts only as the entire name and only on the 4x4
    // bank, and a snare does not count even with "on_kick".
    const Case cases[] = {
        {Role::Clap, "Clap_Main", "on_kick", true},
        {Role::Clap, "Clap_Main", "on_kick+acc", true},
        {Role::Clap, "Clap_Main", "on_kick+", true},
        {Role::Clap, "Clap_Main", "backbeat_2_4+onkick+ghost", true},
        {Role::Clap, "Clap_Main", "on_kick_x", false},
        {Role::Clap, "Clap_Main", "on_kicks", false},
        {Role::Clap, "Clap_Main", "x_on_kick", false},
        {Role::Clap, "Clap_4x4_EDM", "edited", true},
        {Role::Clap, "Clap_Main", "edited", false},
        {Role::Clap, "Clap_4x4_EDM", "edited+acc", false},
        {Role::Snare, "Clap_4x4_EDM", "on_kick", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wp2OnKick(trackOf(c.role, c.group, c.rhythm)), c.onKick) << c.rhythm;
}

TEST(Wp2FourFloorKick, FirstKickMustHitEveryBeat) {
    const std::vector<int> full{0, 4, 8, 12, 16, 20, 24, 28};
    auto kickLoop = [](int bars, int spb, int beat, std::vector<std::vector<int>> kicks) {
        Loop loop = loopOf(bars, spb, beat);
        // This snare hits every beat of a two-bar, 16-step loop, so a check that forgot to look at
        // the role would wrongly pass the no-kick case.
        loop.tracks.push_back(trackOf(Role::Snare, "Snare_Main", "x", notesAt({0, 4, 8, 12, 16, 20, 24, 28})));
        for (const auto& steps : kicks) {
            Track t = trackOf(Role::Kick, "Kick_Main", "x");
            // notesAt takes an initializer_list, which a vector cannot become, so the notes are
            // made one at a time.
            for (int s : steps) t.notes.push_back(notesAt({s})[0]);
            loop.tracks.push_back(t);
        }
        return loop;
    };
    EXPECT_TRUE(wp2FourFloorKick(kickLoop(2, 16, 4, {full})));
    EXPECT_TRUE(wp2FourFloorKick(kickLoop(2, 16, 4, {{0, 4, 8, 12, 14, 16, 20, 24, 28, 31}})));  // extra hits
    EXPECT_FALSE(wp2FourFloorKick(kickLoop(2, 16, 4, {{0, 4, 8, 12, 16, 20, 24}})));  // misses step 28
    EXPECT_FALSE(wp2FourFloorKick(kickLoop(2, 16, 4, {{0, 8, 16, 24}, full})));       // only the first kick counts
    EXPECT_FALSE(wp2FourFloorKick(kickLoop(2, 16, 4, {})));                           // no kick
    EXPECT_FALSE(wp2FourFloorKick(kickLoop(2, 16, 4, {{}})));                         // a silent kick
    // Zero bars make a loop of 0 steps with no beat to miss, so even a silent kick passes.
    EXPECT_TRUE(wp2FourFloorKick(kickLoop(0, 16, 4, {{}})));
    EXPECT_TRUE(wp2FourFloorKick(kickLoop(2, 12, 3, {{0, 3, 6, 9, 12, 15, 18, 21}})));
    // A beat of one step counts as two.
    EXPECT_TRUE(wp2FourFloorKick(kickLoop(1, 8, 1, {{0, 2, 4, 6}})));
}

TEST(Wp2FitsRhythm, LimitsPerBank) {
    Rules rules;
    // Without this flag every bank would fit. Nothing else is set, so the rows below rely on the
    // default limits in Rules.
    rules.wp2.loaded = true;
    Style style;
    Catalog catalog;
    const Ctx ctx{&rules, &style, &catalog};
    struct Case {
        const char* what;
        int bars;
        Role role;
        const char* rhythm;
        std::vector<Note> notes;
        const char* bank;
        bool fits;
    };
    const char* heavy = "Hat_Closed_Heavy";
    const char* open = "Shaker_Sandy_Open";
    const char* sweet = "Perc_Mids_Sweet";
    // Most rows sit right at a limit. Steps {2, 6, 10, 14, 18, 22} put four hits in bar 1 and two
    // in bar 2, which a heavy hat may have; {0, 2, 6, 10, 14} puts five in bar 1. The open shaker
    // with seven hits fails on the count alone, as its gaps are 2 and, round the end, 16 - 12 = 4.
    // The sweet mids in three bars pass with four hits in the first two, so hits are counted over
    // the whole loop.
    const Case cases[] = {
        {"heavy hat, 4 per bar", 2, Role::ClosedHat, "x", notesAt({2, 6, 10, 14, 18, 22}), heavy, true},
        {"heavy hat, 5 in bar 1", 2, Role::ClosedHat, "x", notesAt({0, 2, 6, 10, 14}), heavy, false},
        {"heavy hat, ratchet", 2, Role::ClosedHat, "x", notesAt({2, 10}, 10), heavy, false},
        {"heavy hat, hits past the loop end ignored", 1, Role::ClosedHat, "x", notesAt({2, 6, 10, 14, 16, 18, 20}),
         heavy, true},
        {"open, gap round the loop end is 1", 1, Role::Shaker, "x", notesAt({0, 15}), open, false},
        {"open, off-beats", 1, Role::Shaker, "x", notesAt({2, 6, 10, 14}), open, true},
        {"open, 6 per bar", 1, Role::Shaker, "x", notesAt({0, 2, 4, 6, 8, 10}), open, true},
        {"open, 7 per bar", 1, Role::Shaker, "x", notesAt({0, 2, 4, 6, 8, 10, 12}), open, false},
        {"open, ratchet", 1, Role::Shaker, "x", notesAt({2, 10}, 2), open, false},
        {"open, empty", 1, Role::Shaker, "x", {}, open, true},
        {"on-kick clap on the 4x4 bank", 2, Role::Clap, "on_kick", {}, "Clap_4x4_EDM", true},
        {"on-kick clap elsewhere", 2, Role::Clap, "on_kick", {}, "Clap_Main", false},
        {"backbeat clap on the 4x4 bank", 2, Role::Clap, "backbeat_2_4", {}, "Clap_4x4_EDM", false},
        {"backbeat clap", 2, Role::Clap, "backbeat_2_4", {}, "Clap_Main", true},
        {"sweet mids, 3 in two bars", 2, Role::PercMid, "x", notesAt({1, 9, 21}), sweet, true},
        {"sweet mids, 4 in two bars", 2, Role::PercMid, "x", notesAt({1, 9, 21, 29}), sweet, false},
        {"sweet mids, 3 bars allow 6", 3, Role::PercMid, "x", notesAt({1, 9, 21, 29, 33, 41}), sweet, true},
        {"sweet mids, ratchet", 2, Role::PercMid, "x", notesAt({1}, 1), sweet, false},
        {"ordinary bank", 2, Role::PercMid, "x", notesAt({0, 1, 2, 3, 4, 5, 6, 7, 8}, 3), "Perc_Conga", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wp2FitsRhythm(ctx, loopOf(c.bars), trackOf(c.role, "", c.rhythm, c.notes), c.bank), c.fits) << c.what;

    // Without the wp2 package every bank fits.
    const Rules plain;
    const Ctx off{&plain, &style, &catalog};
    // Steps 0, 1 and 2 lie one apart, which the open shaker's rule would refuse if the package
    // were loaded.
    EXPECT_TRUE(wp2FitsRhythm(off, loopOf(1), trackOf(Role::Shaker, "", "x", notesAt({0, 1, 2})), "Shaker_Sandy_Open"));

    // The limits come from the context's rulebook.
    rules.wp2.shaker_open_min_gap_steps = 1;
    // ctx points at rules, so both new limits apply without building it again. Steps 0 and 15 are
    // 16 - 15 = 1 apart round the end, which now meets the minimum gap, and five hits in bar 1 now
    // meet the heavy hat's maximum.
    rules.wp2.closed_heavy_max_per_bar = 5;
    EXPECT_TRUE(wp2FitsRhythm(ctx, loopOf(1), trackOf(Role::Shaker, "", "x", notesAt({0, 15})), "Shaker_Sandy_Open"));
    EXPECT_TRUE(wp2FitsRhythm(ctx, loopOf(2), trackOf(Role::ClosedHat, "", "x", notesAt({0, 2, 6, 10, 14})),
                              "Hat_Closed_Heavy"));
}

TEST(Wp2OpenCompatible, GapsRoundTheLoopAndPerBar) {
    struct Case {
        const char* what;
        Loop loop;
        std::vector<Note> notes;
        bool ok;
    };
    // The gap from the last hit to the first runs round the loop end: for {0, 14} it is 16 - 14 =
    // 2 and passes, for {0, 15} it is 1 and fails. Of {-1, 2, 17, 18} only step 2 lies inside one
    // bar, so the adjacent 17 and 18 do no harm. On the twelve-step grid the seven hits split into
    // six in bar 1 and one in bar 2; in a 16-step bar they would be one too many.
    const Case cases[] = {
        {"empty", loopOf(2), {}, true},
        {"one hit", loopOf(1), notesAt({15}), true},
        {"15 then 0 round the end", loopOf(1), notesAt({0, 15}), false},
        {"14 then 0 round the end", loopOf(1), notesAt({0, 14}), true},
        {"two hits on one step", loopOf(1), notesAt({4, 4}), false},
        {"adjacent in bar 2", loopOf(2), notesAt({2, 18, 19}), false},
        {"hits outside the loop do not count", loopOf(1), notesAt({-1, 2, 17, 18}), true},
        {"twelve-step grid, gap 2", loopOf(2, 12, 3), notesAt({1, 3, 5, 7, 9, 11, 13}), true},
        {"seven in one bar", loopOf(2, 16, 4), notesAt({0, 2, 4, 6, 8, 10, 12}), false},
        {"ratchet", loopOf(1), notesAt({2, 10}, 10), false},
    };
    for (const Case& c : cases) EXPECT_EQ(wp2OpenCompatible(c.loop, c.notes), c.ok) << c.what;
}

TEST(Wp2NoRoll, BanksAndLayerTracks) {
    EXPECT_TRUE(wp2NoRoll("Snare_Garage"));
    EXPECT_TRUE(wp2NoRoll("Snare_Heavy"));
    EXPECT_FALSE(wp2NoRoll("Snare_Main"));
    EXPECT_FALSE(wp2NoRoll(""));
    EXPECT_TRUE(wp2NoRollTrack(trackOf(Role::Snare, "Snare_Blooming", "backbeat_2_4")));
    // Clap_Main itself may roll, as the next case shows, so here the "noroll" part of the rhythm
    // name decides.
    EXPECT_TRUE(wp2NoRollTrack(trackOf(Role::Clap, "Clap_Main", "backbeat_2_4+noroll")));
    EXPECT_FALSE(wp2NoRollTrack(trackOf(Role::Clap, "Clap_Main", "backbeat_2_4+norol")));
}

TEST(Wp2SpecialBank, ReadsTheContextsRulebook) {
    Rules rules;
    // The loaded flag stays at its default here, so this lookup, unlike the bank and rhythm
    // checks, does not depend on it.
    rules.wp2.special_only_new_sound = {"Perc_Glass"};
    Style style;
    Catalog catalog;
    const Ctx ctx{&rules, &style, &catalog};
    EXPECT_TRUE(wp2SpecialBank(ctx, "Perc_Glass"));
    EXPECT_FALSE(wp2SpecialBank(ctx, "Perc_Cowbell_Main"));
    // A context without a rulebook must answer false rather than follow the null pointer.
    const Ctx none{nullptr, &style, &catalog};
    EXPECT_FALSE(wp2SpecialBank(none, "Perc_Glass"));
}

}  // namespace
}  // namespace tbx
