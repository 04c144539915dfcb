// Step editing: the tools on a pattern step, the clicked cell of the arranged
// loop against what it is made from (pattern, own cycle, part B, fill hit),
// and the hat choke.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/step_edit.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Track;
using tbx::ops::StepTool;

// Steps in a bar and steps in a beat. A bar need not hold four beats: {18, 6} makes three and {20,
// 4} makes five.
struct Grid {
    int spb;
    int beat;
};

// Notes are stored in the order given, so callers pass ascending steps. The rhythm name "made"
// differs from "edited", which lets a test see whether an edit marked the part.
Track part(const std::string& id, Role role, const std::vector<int>& steps) {
    Track t;
    t.id = id;
    t.role = role;
    t.rhythm = "made";
    for (int s : steps) t.notes.push_back(tbx::plainHit(s, 100));
    return t;
}

// Kick on every beat, snare on the second and fourth, hats on every other
// step. No loop-end fill, so that only what a click changes moves.
Loop grooveLoop(Grid g, int bars, int lengthBars, int rulesVersion = 8) {
    // `bars` is the length of the stored pattern and `lengthBars` that of the arranged loop. With
    // 1 and 4 on a 16-step grid, 16 stored steps are played as 64.
    Loop l;
    l.genre = "";
    l.seed = 11;
    l.bpm = 120.0f;
    l.steps_per_bar = g.spb;
    l.beat_steps = g.beat;
    l.bars = bars;
    l.length_bars = lengthBars;
    l.rules_version = rulesVersion;
    l.fill = "regular";
    std::vector<int> kick, snare, hat;
    // Only the pattern is written here; the repeats up to `lengthBars` are left to tbx::arrange.
    for (int s = 0; s < bars * g.spb; ++s) {
        const int inBar = s % g.spb;
        if (inBar % g.beat == 0) kick.push_back(s);
        // On a bar of three beats the second condition is never met: with {18, 6}, 3 * 6 is 18
        // while inBar ends at 17, so that grid has one snare per bar, on step 6.
        if (inBar == g.beat || inBar == 3 * g.beat) snare.push_back(s);
        if (s % 2 == 0) hat.push_back(s);
    }
    l.tracks.push_back(part("kick", Role::Kick, kick));
    l.tracks.push_back(part("snare", Role::Snare, snare));
    l.tracks.push_back(part("hat", Role::ClosedHat, hat));
    return l;
}

// The comparison is exact, floats included, because both notes come from arranging nearly the same
// loop and an untouched note should come out identical.
bool sameNote(const Note& a, const Note& b) {
    return a.step == b.step && a.vel == b.vel && a.swing == b.swing && a.nudge_ms == b.nudge_ms && a.prob == b.prob &&
           a.ratchet == b.ratchet && a.pitch == b.pitch;
}

// Returns copies in list order, so the result outlives the track it came from. A step can hold
// several notes: a pattern may store duplicates, and a fill roll of three is arranged as three
// notes on one step.
std::vector<Note> notesAt(const Track& t, int step) {
    std::vector<Note> out;
    for (const Note& n : t.notes)
        if (n.step == step) out.push_back(n);
    return out;
}

// The (part id, step) cells of two arrangements of one loop that differ.
std::set<std::pair<std::string, int>> changedCells(const Loop& a, const Loop& b) {
    std::set<std::pair<std::string, int>> out;
    // Tracks are paired by position, not by id, so both arrangements must list their parts in the
    // same order. A different count is reported as a failure, and the parts both sides have are
    // still compared.
    EXPECT_EQ(a.tracks.size(), b.tracks.size());
    // An arranged loop carries its full length in `bars`, so this covers each step that is played,
    // not only the stored pattern. The longer side decides, so that steps only one of them has
    // count as changes.
    const int length = std::max(a.steps_per_bar * a.bars, b.steps_per_bar * b.bars);
    for (size_t i = 0; i < std::min(a.tracks.size(), b.tracks.size()); ++i)
        for (int s = 0; s < length; ++s) {
            const std::vector<Note> x = notesAt(a.tracks[i], s), y = notesAt(b.tracks[i], s);
            // The form of std::equal with four iterators also finds lists of different length
            // unequal, so an added or removed note marks the cell just as a changed one does.
            if (!std::equal(x.begin(), x.end(), y.begin(), y.end(), sameNote)) out.insert({a.tracks[i].id, s});
        }
    return out;
}

// Which stored note an arranged step plays: (part B?, step in that list).
std::pair<bool, int> playedFrom(const Loop& loop, const Track& t, int step) {
    // The first half of the loop plays the pattern and the second half may play a part B. With a
    // half of 32 steps, step 40 of a part that owns a B gives {true, 8}.
    const int half = tbx::bars34Half(loop);
    // The flag keeps step 8 of the part B apart from step 8 of the pattern. The check on the half
    // must come first, because the fallback looks the step up in the pattern list.
    if (tbx::partOwnsB(loop, t) && step >= half && step < 2 * half) return {true, step - half};
    return {false, tbx::storedStep(loop, t, step)};
}

// One click and its expected reach. `bars` is the stored pattern, `lengthBars` the arranged loop,
// and `step` counts from the start of the arranged loop, so it may lie far beyond the pattern.
struct ClickCase {
    const char* name;
    Grid grid;
    int bars, lengthBars;
    bool unlinkFirst;   // bars 3-4 unlinked before the click
    // With page edits on, a click in the loop view leaves bars 3-4 linked, so it is heard in both
    // halves: step 5 and step 37 in the last case.
    bool pageEdits;
    const char* id;     // "perc" is added with its own cycle `cycle`
    // Zero means that no "perc" part is added and the click goes to one of the three groove parts.
    int cycle;
    int step;
    StepTool tool;
    // True for the loop view, where a click may unlink bars 3-4 to keep the change in its own
    // half; false for the song view, where it changes each repetition.
    bool loopView;
    bool unlinks;       // the click unlinks bars 3-4
    int cells;          // arranged cells of the part that change
};

// Arranges the loop before and after a click and compares the two cell by cell. The clicked cell
// must change, the number of changed cells must be as expected, and each of them must play the
// same stored note as the clicked one.
TEST(StepEdit, TheClickedCellIsTheCellThatChanges) {
    // The counts follow from the repeats. A one-bar pattern clicked at step 3 in song view changes
    // 3, 19, 35 and 51, so 4 cells; in the loop view the unlink leaves 3 and 19. An own cycle of 3
    // clicked at step 7 plays its step 1 at 1, 4, 7 up to 61, so 21 of 64 steps. A cycle of 48
    // clicked at 50 plays step 2, heard at 2 and 50.
    const ClickCase cases[] = {
        {"2-bar pattern, bars 1-2 of a linked loop", {16, 4}, 2, 4, false, false, "snare", 0, 5, StepTool::Hit, true, true, 1},
        {"2-bar pattern, bars 3-4 of a linked loop", {16, 4}, 2, 4, false, false, "snare", 0, 37, StepTool::Hit, true, true, 1},
        {"1-bar pattern, bar 1: bar 2 repeats it", {16, 4}, 1, 4, false, false, "snare", 0, 3, StepTool::Hit, true, true, 2},
        {"song view edits every repetition", {16, 4}, 1, 4, false, false, "snare", 0, 3, StepTool::Hit, false, false, 4},
        {"song view, bars 3-4 go to the pattern", {16, 4}, 1, 4, false, false, "kick", 0, 36, StepTool::Hit, false, false, 4},
        {"unlinked: bars 3-4 edit the part B", {16, 4}, 2, 4, true, false, "snare", 0, 40, StepTool::Hit, false, false, 1},
        {"unlinked: bars 1-2 leave the part B", {16, 4}, 1, 4, true, false, "kick", 0, 8, StepTool::Hit, true, false, 2},
        {"own cycle of 3: step 7 plays its step 1", {16, 4}, 2, 4, false, false, "perc", 3, 7, StepTool::Hit, true, false, 21},
        {"own cycle of 5 in bars 3-4", {16, 4}, 2, 4, false, false, "perc", 5, 40, StepTool::Hit, true, false, 13},
        {"own cycle in an unlinked loop", {16, 4}, 1, 4, true, false, "perc", 6, 50, StepTool::Hit, true, false, 11},
        {"own cycle longer than the pattern", {16, 4}, 2, 4, false, false, "perc", 48, 50, StepTool::Hit, true, false, 2},
        {"12-step grid, bars 3-4", {12, 3}, 1, 4, false, false, "snare", 0, 30, StepTool::Hit, true, true, 1},
        {"18-step grid, bars 1-2", {18, 6}, 2, 4, false, false, "kick", 0, 20, StepTool::Hit, true, true, 1},
        {"20-step grid, bars 3-4", {20, 4}, 1, 4, false, false, "snare", 0, 45, StepTool::Ratchet3, true, true, 1},
        {"24-step grid, own cycle", {24, 6}, 2, 4, false, false, "perc", 7, 60, StepTool::Hit, true, false, 14},
        {"24-step grid, song view", {24, 6}, 2, 4, false, false, "snare", 0, 60, StepTool::Hit, false, false, 2},
        {"32-step grid, last step", {32, 8}, 1, 4, false, false, "snare", 0, 127, StepTool::Ratchet2, true, true, 1},
        {"2-bar loop never unlinks", {16, 4}, 1, 2, false, false, "snare", 0, 20, StepTool::Hit, true, false, 2},
        {"3-bar pattern is not repeated", {16, 4}, 3, 4, false, false, "kick", 0, 40, StepTool::Hit, true, false, 1},
        {"page edits keep bars 3-4 linked", {16, 4}, 2, 4, false, true, "snare", 0, 5, StepTool::Hit, true, false, 2},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop = grooveLoop(c.grid, c.bars, c.lengthBars);
        loop.page_edits = c.pageEdits ? 1 : 0;
        // The part needs its own length before the loop is unlinked or arranged, since both the
        // unlinking and the snapshot below have to see the cycle.
        if (c.cycle > 0) {
            loop.tracks.push_back(part("perc", Role::PercLow, {0, 1, 4}));
            loop.tracks.back().length_steps = c.cycle;
        }
        if (c.unlinkFirst) {
            // Unlinking happens before the snapshot, so that it is not counted among the changes
            // the click makes.
            ASSERT_TRUE(tbx::unlinkBars34(loop));
            // A part B of its own, so that bars 3-4 differ from bars 1-2.
            for (Track& t : loop.tracks)
                if (t.owns_b) t.notes_b.push_back(tbx::plainHit(2 * c.grid.spb - 1, 70));
        }
        // The snapshot is taken once the setup is complete; whatever differs later is the work of
        // the click alone.
        const Loop before = tbx::arrange(loop, nullptr);

        // Both flags start as the opposite of what is expected, so a call that forgets to write
        // them fails the checks below.
        bool unlinked = !c.unlinks, fillEdited = true;
        const int result = tbx::ops::editArrangedStep(loop, c.id, c.step, c.tool, c.loopView, &unlinked, &fillEdited);
        // The tools in this table may add, remove or change a hit, and those three results lie
        // next to each other. A refused kick (4) or an empty step (5) falls outside the range.
        EXPECT_GE(result, tbx::ops::kStepAdded);
        EXPECT_LE(result, tbx::ops::kStepChanged);
        EXPECT_EQ(unlinked, c.unlinks);
        EXPECT_FALSE(fillEdited);
        // `bars34` is 1 once bars 3-4 are unlinked, whether the click did it or the setup had done
        // so already.
        EXPECT_EQ(loop.bars34 == 1, c.unlinks || c.unlinkFirst);

        const std::set<std::pair<std::string, int>> changed = changedCells(before, tbx::arrange(loop, nullptr));
        EXPECT_EQ(changed.count({c.id, c.step}), 1u) << "the clicked cell did not change";
        EXPECT_EQ(changed.size(), static_cast<size_t>(c.cells));
        // Whatever else changed plays the same stored note as the clicked cell.
        const Track& t = *loop.track(c.id);
        // Looked up in the loop after the click, because the click itself may have created the
        // part B. In the first case step 5 then maps to {false, 5} and step 37 to {true, 5}, so a
        // change leaking into bars 3-4 would be caught.
        const std::pair<bool, int> clicked = playedFrom(loop, t, c.step);
        for (const auto& [id, step] : changed) {
            EXPECT_EQ(id, c.id) << "step " << step;
            EXPECT_EQ(playedFrom(loop, t, step), clicked) << "step " << step;
        }
    }
}

// A loop the reader can hold but the grid never shows some steps of.
TEST(StepEdit, ClicksOutsideWhatTheCellsPlayChangeNothing) {
    struct Case {
        const char* name;
        int bars, lengthBars, cycle;
        std::string id;
        int step;
        StepTool tool;
    };
    // Four bars of 16 steps end at 63 and two bars at 31, so 64 and 40 lie past the end. In a
    // cycle of 48, step 40 is the part's own step 40, which a pattern of 32 steps cannot hold. The
    // two cycle tools need a hit to work on, and the last case must not unlink bars 3-4 for
    // nothing.
    const Case cases[] = {
        {"unknown part", 2, 4, 0, "cowbell", 3, StepTool::Hit},
        {"negative step", 2, 4, 0, "snare", -1, StepTool::Hit},
        {"past the arranged loop", 2, 4, 0, "snare", 64, StepTool::Hit},
        {"past a 2-bar loop", 1, 2, 0, "snare", 40, StepTool::Hit},
        {"own cycle step beyond the pattern", 2, 4, 48, "perc", 40, StepTool::Hit},
        {"tool out of range", 2, 4, 0, "snare", 3, static_cast<StepTool>(7)},
        {"negative tool", 2, 4, 0, "snare", 3, static_cast<StepTool>(-1)},
        {"chance cycle on an empty step", 2, 4, 0, "snare", 3, StepTool::CycleChance},
        {"ratchet cycle on an empty step in bars 3-4", 2, 4, 0, "snare", 35, StepTool::CycleRatchet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop = grooveLoop({16, 4}, c.bars, c.lengthBars);
        loop.tracks.push_back(part("perc", Role::PercLow, {0, 1, 4}));
        loop.tracks.back().length_steps = c.cycle;
        // The serialized loop stands for its whole stored state, so a single comparison covers the
        // parts, the notes and the settings it writes.
        const std::string json = loop.toJson(-1);
        // Starting from true shows that the flags are cleared even when the click does nothing.
        bool unlinked = true, fillEdited = true;
        const int result = tbx::ops::editArrangedStep(loop, c.id, c.step, c.tool, true, &unlinked, &fillEdited);
        // A step that cannot be edited and an empty step under a cycle tool give different
        // results; either is accepted here, since the point is that nothing changes.
        EXPECT_TRUE(result == tbx::ops::kStepNothing || result == tbx::ops::kStepEmpty) << result;
        EXPECT_EQ(loop.toJson(-1), json);
        EXPECT_FALSE(unlinked);
        EXPECT_FALSE(fillEdited);
    }
    // Nothing breaks on the largest grid a file holds, every hit a ratchet 4.
    Loop big = grooveLoop({32, 8}, 4, 4);
    for (Track& t : big.tracks) {
        t.notes.clear();
        // Four bars of 32 steps make 128, so 127 is the last valid step and 128, clicked further
        // down, is the first invalid one.
        for (int s = 0; s < 128; ++s) {
            t.notes.push_back(tbx::plainHit(s, 100));
            t.notes.back().ratchet = 4;
        }
    }
    // Both output pointers are null here: a caller that does not need the flags may leave them
    // out.
    EXPECT_EQ(tbx::ops::editArrangedStep(big, "snare", 127, StepTool::Hit, true, nullptr, nullptr),
              tbx::ops::kStepRemoved);
    EXPECT_EQ(tbx::ops::editArrangedStep(big, "hat", 0, StepTool::CycleRatchet, true, nullptr, nullptr),
              tbx::ops::kStepChanged);
    // The ratchet cycle wraps from 4 to 1. Index 0 is the note of step 0, because the list was
    // filled in step order.
    EXPECT_EQ(big.track("hat")->notes[0].ratchet, 1);
    EXPECT_EQ(tbx::ops::editArrangedStep(big, "hat", 128, StepTool::Hit, true, nullptr, nullptr),
              tbx::ops::kStepNothing);
}

// A part B a file holds on a loop that cannot play one is ignored: the click
// goes to the pattern.
TEST(StepEdit, APartBOnATwoBarLoopIsNotEdited) {
    // One stored bar played twice makes 32 steps, so there are no bars 3-4, although the fields
    // set below claim an unlinked loop.
    Loop loop = grooveLoop({16, 4}, 1, 2);
    loop.bars34 = 1;
    Track& snare = *loop.track("snare");
    snare.owns_b = true;
    // The part B has a hit on step 9 and the pattern has none there. Step 25 is step 9 of the
    // second bar, so the result tells the lists apart: an added hit means the pattern was edited,
    // a removed one the part B.
    snare.notes_b = {tbx::plainHit(9, 90)};
    snare.notes_a0 = snare.notes;
    const Loop before = tbx::arrange(loop, nullptr);
    bool unlinked = true;
    EXPECT_EQ(tbx::ops::editArrangedStep(loop, "snare", 25, StepTool::Hit, true, &unlinked, nullptr),
              tbx::ops::kStepAdded);
    EXPECT_FALSE(unlinked);
    EXPECT_EQ(loop.track("snare")->notes_b.size(), 1u);
    // The new pattern hit on step 9 is heard in both bars, at 9 and at 9 + 16 = 25.
    const std::set<std::pair<std::string, int>> want = {{"snare", 9}, {"snare", 25}};
    EXPECT_EQ(changedCells(before, tbx::arrange(loop, nullptr)), want);
}

// ------------------------------------------------------------------ pattern tools

struct ToolCase {
    const char* name;
    bool held;  // the step holds a hit of this chance and ratchet
    // Chance in percent and number of strokes of the hit on step 6; unused when `held` is false.
    int prob, ratchet;
    StepTool tool;
    // 1 for added, 2 for removed, 3 for changed and 5 for an empty step that a cycle tool cannot
    // change.
    int result;
    bool heldAfter;
    int probAfter, ratchetAfter;
};

TEST(StepEdit, ToolsOnAPatternStep) {
    // The chance cases fix the edges of the cycle: 100 goes to 75, 99 and 51 to 50, 50 and 26 to
    // 25, and 25 and 0 back to 100. A ratchet tool sets its own number, or 1 if the hit has that
    // number already. Changing one of chance and ratchet keeps the other, as in 60 with x3 or
    // ratchet 2 with the chance tool.
    const ToolCase cases[] = {
        {"hit adds", false, 0, 0, StepTool::Hit, 1, true, 100, 1},
        {"hit removes", true, 100, 1, StepTool::Hit, 2, false, 0, 0},
        {"x2 adds", false, 0, 0, StepTool::Ratchet2, 1, true, 100, 2},
        {"x2 on 2 gives 1", true, 100, 2, StepTool::Ratchet2, 3, true, 100, 1},
        {"x3 on 1 gives 3", true, 60, 1, StepTool::Ratchet3, 3, true, 60, 3},
        {"x4 on 3 gives 4", true, 100, 3, StepTool::Ratchet4, 3, true, 100, 4},
        {"chance adds at 75", false, 0, 0, StepTool::Chance, 1, true, 75, 1},
        {"chance 100 to 75", true, 100, 2, StepTool::Chance, 3, true, 75, 2},
        {"chance 99 to 50", true, 99, 1, StepTool::CycleChance, 3, true, 50, 1},
        {"chance 51 to 50", true, 51, 1, StepTool::CycleChance, 3, true, 50, 1},
        {"chance 50 to 25", true, 50, 1, StepTool::CycleChance, 3, true, 25, 1},
        {"chance 26 to 25", true, 26, 1, StepTool::CycleChance, 3, true, 25, 1},
        {"chance 25 to 100", true, 25, 1, StepTool::CycleChance, 3, true, 100, 1},
        {"chance 0 to 100", true, 0, 1, StepTool::CycleChance, 3, true, 100, 1},
        {"chance cycle on nothing", false, 0, 0, StepTool::CycleChance, 5, false, 0, 0},
        {"ratchet 1 to 2", true, 100, 1, StepTool::CycleRatchet, 3, true, 100, 2},
        {"ratchet 4 to 1", true, 100, 4, StepTool::CycleRatchet, 3, true, 100, 1},
        {"ratchet cycle on nothing", false, 0, 0, StepTool::CycleRatchet, 5, false, 0, 0},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop = grooveLoop({16, 4}, 2, 4);
        Track& hat = *loop.track("hat");
        // Neighbours on both sides of step 6 show that a new hit is inserted between them rather
        // than appended, and that they survive the edit.
        hat.notes = {tbx::plainHit(2, 80), tbx::plainHit(9, 80)};
        if (c.held) {
            Note n = tbx::plainHit(6, 80);
            n.prob = c.prob;
            n.ratchet = c.ratchet;
            // Index 1 lies between steps 2 and 9, so the list is in step order before the edit, as
            // it has to be after it.
            hat.notes.insert(hat.notes.begin() + 1, n);
        }
        const std::string json = loop.toJson(-1);
        EXPECT_EQ(tbx::ops::editStep(loop, "hat", 6, c.tool), c.result);
        const Track& t = *loop.track("hat");
        const std::vector<Note> at = notesAt(t, 6);
        // This must stop the test on a mismatch, because at[0] is read next.
        ASSERT_EQ(at.size(), c.heldAfter ? 1u : 0u);
        if (c.heldAfter) {
            EXPECT_EQ(at[0].prob, c.probAfter);
            EXPECT_EQ(at[0].ratchet, c.ratchetAfter);
        }
        EXPECT_TRUE(std::is_sorted(t.notes.begin(), t.notes.end(),
                                   [](const Note& a, const Note& b) { return a.step < b.step; }));
        // The two neighbours plus the edited hit, if it is still there: this catches a tool that
        // removes or doubles a note on another step.
        EXPECT_EQ(t.notes.size(), 2u + (c.heldAfter ? 1u : 0u));
        // A cycle tool on an empty step leaves the loop untouched, the rhythm name included. An
        // edit that takes effect renames the rhythm to "edited", as the part no longer plays the
        // one it was given.
        if (c.result == tbx::ops::kStepEmpty) {
            EXPECT_EQ(loop.toJson(-1), json);
        } else {
            EXPECT_EQ(t.rhythm, "edited");
        }
    }
}

TEST(StepEdit, ANewHitIsAccentedOnTheBeatAndSwungOffIt) {
    struct Case {
        const char* id;
        int step;
        int vel;
        bool swing;
    };
    // With four steps to a beat, a hit on the beat gets 110, one on another even step 92 and one
    // on an odd step 64. Swing needs both an odd step and the hat: the kick on step 7 stays
    // straight.
    const Case cases[] = {
        {"hat", 4, 110, false}, {"hat", 6, 92, false}, {"hat", 7, 64, true},
        {"kick", 7, 64, false}, {"kick", 2, 92, false}, {"snare", 0, 110, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.step));
        Loop loop = grooveLoop({16, 4}, 2, 4);
        // With the part empty, the new hit can take nothing from its neighbours and is sure to be
        // the first note.
        loop.track(c.id)->notes.clear();
        // A ratchet tool also adds a hit on an empty step, with its own number of strokes; the
        // other fields checked below are those of a plain new hit.
        ASSERT_EQ(tbx::ops::editStep(loop, c.id, c.step, StepTool::Ratchet3), tbx::ops::kStepAdded);
        const Note& n = loop.track(c.id)->notes.at(0);
        EXPECT_EQ(n.step, c.step);
        EXPECT_EQ(n.vel, c.vel);
        EXPECT_EQ(n.swing, c.swing);
        EXPECT_EQ(n.nudge_ms, 0.0f);
        EXPECT_EQ(n.pitch, 0);
        EXPECT_EQ(n.ratchet, 3);
    }
}

TEST(StepEdit, RemovingTakesEveryHitOfTheStepAndNothingOutsideThePattern) {
    Loop loop = grooveLoop({16, 4}, 2, 4);
    Track& hat = *loop.track("hat");
    // Two hits share step 3. Removing only the first would leave the step sounding after a click
    // that reports it as removed.
    hat.notes = {tbx::plainHit(3, 80), tbx::plainHit(3, 60), tbx::plainHit(5, 80)};
    EXPECT_EQ(tbx::ops::editStep(loop, "hat", 3, StepTool::Hit), tbx::ops::kStepRemoved);
    ASSERT_EQ(loop.track("hat")->notes.size(), 1u);
    EXPECT_EQ(loop.track("hat")->notes[0].step, 5);

    const std::string json = loop.toJson(-1);
    // editStep takes a step of the pattern and does not wrap it: with two bars of 16, step 32 is
    // already outside, while editArrangedStep accepts it in a four-bar loop. The huge value checks
    // that the range test comes before any use of the step.
    for (int step : {-1, 32, 1 << 30})
        EXPECT_EQ(tbx::ops::editStep(loop, "hat", step, StepTool::Hit), tbx::ops::kStepNothing) << step;
    EXPECT_EQ(tbx::ops::editStep(loop, "ride", 3, StepTool::Hit), tbx::ops::kStepNothing);
    EXPECT_EQ(loop.toJson(-1), json);
}

// The style ids of the compiled-in rulebook whose engine is, or is not, "house".
std::string styleWhere(bool house) {
    const tbx::Rules& base = tbx::Rules::embedded();
    // The nested rulebook is preferred when the embedded one has it; otherwise the embedded one is
    // searched itself.
    const tbx::Rules& rules = base.library3_rules ? *base.library3_rules : base;
    // Returns the first match in the rulebook's own order, or an empty string if no style matches,
    // which the caller has to check.
    for (const std::string& id : rules.style_order)
        if ((rules.style(id)->engine == "house") == house) return id;
    return "";
}

TEST(StepEdit, TheMainKickOfAHouseEngineStyleStaysOnTheBeat) {
    const std::string house = styleWhere(true);
    ASSERT_FALSE(house.empty());
    struct Case {
        const char* name;
        std::string genre;
        std::string id;
        int step;
        bool held;
        // 1 for added, 2 for removed and 4 for a kick that is kept.
        int result;
    };
    // The refusal needs all of its conditions at once: a house-engine style, the kick part, a step
    // on the beat and a hit to remove. Each of the later cases drops one of them, and the click
    // then works as usual.
    const Case cases[] = {
        {"kick on the beat", house, "kick", 4, true, 4},
        {"kick on the first step", house, "kick", 0, true, 4},
        {"adding a kick on the beat", house, "kick", 4, false, 1},
        {"kick off the beat", house, "kick", 2, true, 2},
        {"snare on the beat", house, "snare", 4, true, 2},
        {"unknown style", "no_such_style", "kick", 4, true, 2},
        {"another engine", styleWhere(false), "kick", 4, true, 2},
    };
    for (const Case& c : cases) {
        if (c.genre.empty()) continue;  // every style of the rulebook is house-engine
        SCOPED_TRACE(c.name);
        Loop loop = grooveLoop({16, 4}, 2, 4);
        loop.genre = c.genre;
        Track& t = *loop.track(c.id);
        // The part holds the tested hit or nothing, so the result cannot depend on the rest of the
        // groove.
        t.notes.clear();
        if (c.held) t.notes.push_back(tbx::plainHit(c.step, 100));
        const std::string json = loop.toJson(-1);
        EXPECT_EQ(tbx::ops::editStep(loop, c.id, c.step, StepTool::Hit), c.result);
        if (c.result == 4) {
            EXPECT_EQ(loop.toJson(-1), json);
        }
    }
    // Refused through the grid too, also where the click would have unlinked
    // bars 3-4: the loop stays as it was.
    Loop loop = grooveLoop({16, 4}, 2, 4);
    loop.genre = house;
    const std::string json = loop.toJson(-1);
    // In this linked loop of 2 * 16 stored steps, arranged step 36 is step 4 of the pattern, again
    // on the beat. The refusal has to be decided before bars 3-4 are unlinked, or the loop would
    // change without a change to the kick. One loop serves both clicks because neither may alter
    // it.
    for (int step : {0, 36}) {
        bool unlinked = true;
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, "kick", step, StepTool::Hit, true, &unlinked, nullptr),
                  tbx::ops::kStepKickStays);
        EXPECT_FALSE(unlinked);
        EXPECT_EQ(loop.toJson(-1), json);
    }
}

// ------------------------------------------------------------------ fill hits

// A fill on the last bar and the first of its cells that `wanted` accepts.
struct FilledCell {
    // The loop with its fill set and no fill edits yet, together with a copy of the chosen cell
    // that stays valid after the arrangement is gone.
    Loop loop;
    tbx::FillCell cell;
};

bool findFilledCell(Grid g, bool (*wanted)(const tbx::FillCell&), FilledCell& out) {
    // Tries the fills in order until one writes a suitable cell on this grid, so the tests do not
    // depend on what a particular fill plays. `out` is left alone when none does.
    for (int k = 0; k < tbx::kFillCount; ++k) {
        Loop loop = grooveLoop(g, 1, 4);
        // The tom part has no hits of its own, so what a fill plays there is purely added; the
        // clap has a single hit on the second beat.
        loop.tracks.push_back(part("tom", Role::Tom, {}));
        loop.tracks.push_back(part("clap", Role::Clap, {g.beat}));
        // Bars count from zero, so 3 is the last of the four. A fill that cannot be set on this
        // grid is passed over.
        if (!tbx::setBarFill(loop, 3, tbx::fillKey(static_cast<tbx::Fill>(k)), 0)) continue;
        tbx::ArrangeInfo info;
        tbx::arrange(loop, &info);
        for (const tbx::FillCell& c : info.cells())
            if (wanted(c)) {
                out = {loop, c};
                return true;
            }
    }
    return false;
}

// The fill plays where the pattern had nothing. Chance 100 and ratchet 1 are the neutral values,
// so the ratchet and chance steps of the test start from a known point.
bool addedHit(const tbx::FillCell& c) { return c.hit && !c.baseHit && c.prob == 100 && c.ratchet == 1; }
// The reverse case: the pattern had a hit and the fill leaves the cell silent.
bool removedHit(const tbx::FillCell& c) { return !c.hit && c.baseHit; }

// Walks one fill hit through off and on, a roll and back, and the whole chance cycle. After each
// round trip the loop must serialize exactly as at the start, which shows that a neutral edit is
// erased and not stored.
TEST(StepEdit, AFillHitIsEditedThroughItsFillEditOnEveryGrid) {
    for (Grid g : {Grid{16, 4}, Grid{12, 3}, Grid{18, 6}, Grid{20, 4}, Grid{24, 6}}) {
        SCOPED_TRACE(g.spb);
        FilledCell f;
        ASSERT_TRUE(findFilledCell(g, addedHit, f));
        Loop& loop = f.loop;
        const std::string id = f.cell.track;
        const int step = f.cell.step;
        const std::string json = loop.toJson(-1);
        const Loop before = tbx::arrange(loop, nullptr);
        const std::set<std::pair<std::string, int>> only = {{id, step}};

        // Off: the fill's hit goes, nothing else moves, the pattern stays.
        bool unlinked = true, fillEdited = false;
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::Hit, true, &unlinked, &fillEdited),
                  tbx::ops::kStepRemoved);
        EXPECT_TRUE(fillEdited);
        EXPECT_FALSE(unlinked);
        // The click is made in the loop view and lies in bars 3-4, yet they stay linked: the
        // change is held in the fill edit, so no part B is needed.
        EXPECT_EQ(loop.bars34, 0);
        ASSERT_EQ(loop.fill_edits.size(), 1u);
        EXPECT_TRUE(loop.fill_edits[0].off);
        const Loop off = tbx::arrange(loop, nullptr);
        EXPECT_EQ(changedCells(before, off), only);
        // Nothing is left on the step because the chosen cell had no pattern hit under the fill.
        EXPECT_TRUE(notesAt(*off.track(id), step).empty());

        // A chance or ratchet tool has nothing to change on a hit turned off:
        // it goes to the pattern.
        Loop probe = loop;
        fillEdited = true;
        // Runs on a copy, as this click edits the pattern and the steps that follow need the loop
        // with only its fill edit. Any positive result will do; what matters is that the fill edit
        // is left alone.
        EXPECT_GT(tbx::ops::editArrangedStep(probe, id, step, StepTool::Ratchet2, false, nullptr, &fillEdited), 0);
        EXPECT_FALSE(fillEdited);
        EXPECT_EQ(probe.fill_edits.size(), 1u);

        // On again: the edit is neutral and goes, the loop is what it was.
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::Hit, true, nullptr, &fillEdited),
                  tbx::ops::kStepAdded);
        EXPECT_TRUE(fillEdited);
        EXPECT_EQ(loop.toJson(-1), json);

        // A roll of three, then back to one: the edit goes again.
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::Ratchet3, true, nullptr, nullptr),
                  tbx::ops::kStepChanged);
        ASSERT_EQ(loop.fill_edits.size(), 1u);
        EXPECT_FALSE(loop.fill_edits[0].off);
        EXPECT_EQ(loop.fill_edits[0].ratchet, 3);
        const Loop rolled = tbx::arrange(loop, nullptr);
        EXPECT_EQ(changedCells(before, rolled), only);
        // A roll is arranged as separate notes on the same step, so a ratchet of 3 triples the
        // count there.
        EXPECT_EQ(notesAt(*rolled.track(id), step).size(), 3 * notesAt(*before.track(id), step).size());
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::Ratchet3, true, nullptr, nullptr),
                  tbx::ops::kStepChanged);
        EXPECT_EQ(loop.toJson(-1), json);

        // The chance cycle comes round to 100 and erases its edit.
        const int probs[] = {75, 50, 25};
        // Each click moves the chance one stage down from 100 and updates the one stored edit; a
        // second entry for the same cell would fail the size check.
        for (int p : probs) {
            EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::CycleChance, true, nullptr, nullptr),
                      tbx::ops::kStepChanged);
            ASSERT_EQ(loop.fill_edits.size(), 1u);
            EXPECT_EQ(loop.fill_edits[0].prob, p);
        }
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::CycleChance, true, nullptr, nullptr),
                  tbx::ops::kStepChanged);
        EXPECT_EQ(loop.toJson(-1), json);
    }
}

bool replacedHit(const tbx::FillCell& c) { return c.hit && c.baseHit; }

// "Off" on a cell where the pattern had a hit brings that hit back.
TEST(StepEdit, TurningOffAFillThatTookOrChangedAHitBringsTheHitBack) {
    // "Off" means the fill no longer acts on the cell. Where it had silenced a pattern hit, the
    // click therefore reports an added hit; where it had replaced one, a changed hit.
    const struct {
        const char* name;
        bool (*cell)(const tbx::FillCell&);
        int result;
    } cases[] = {
        {"a hit the fill took away", removedHit, tbx::ops::kStepAdded},
        {"a hit the fill wrote over", replacedHit, tbx::ops::kStepChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilledCell f;
        ASSERT_TRUE(findFilledCell({16, 4}, c.cell, f));
        Loop& loop = f.loop;
        const std::string id = f.cell.track;
        const int step = f.cell.step;
        const Loop before = tbx::arrange(loop, nullptr);
        Loop plain = loop;  // the same loop without the bar's fill
        plain.bar_fills.clear();
        // The arranged loop is a temporary that lives only to the end of this statement, which is
        // enough because notesAt returns copies.
        const std::vector<Note> earlier = notesAt(*tbx::arrange(plain, nullptr).track(id), step);
        // Without a pattern hit under the fill, the comparison below could succeed with two empty
        // lists.
        ASSERT_FALSE(earlier.empty());

        bool fillEdited = false;
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, id, step, StepTool::Hit, true, nullptr, &fillEdited), c.result);
        EXPECT_TRUE(fillEdited);
        const Loop after = tbx::arrange(loop, nullptr);
        const std::set<std::pair<std::string, int>> only = {{id, step}};
        EXPECT_EQ(changedCells(before, after), only);
        const std::vector<Note> back = notesAt(*after.track(id), step);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), earlier.begin(), earlier.end(), sameNote));

        // Ratchet and chance tools have no fill hit to work on there: the
        // click goes to the pattern.
        fillEdited = true;
        // The result is ignored, since it depends on the pattern hit; only where the click went is
        // checked.
        tbx::ops::editArrangedStep(loop, id, step, StepTool::CycleChance, true, nullptr, &fillEdited);
        EXPECT_FALSE(fillEdited);
    }
}

TEST(StepEdit, EditsOfCellsNoFillWritesAnyMoreAreDroppedWithTheNextFillEdit) {
    FilledCell f;
    ASSERT_TRUE(findFilledCell({16, 4}, addedHit, f));
    Loop& loop = f.loop;
    // The fill is on the last bar, steps 48 to 63, so an edit for step 5 matches no cell it
    // writes. The fields are part, step, off, chance and ratchet.
    loop.fill_edits.push_back({"hat", 5, true, 100, 1});  // no cell there
    const std::string json = loop.toJson(-1);
    // A pattern click keeps it...
    Loop pattern = loop;
    // The snare has no hit on step 1, so the song view adds one to the pattern. Old fill edits are
    // cleared out only when a new fill edit is stored.
    EXPECT_EQ(tbx::ops::editArrangedStep(pattern, "snare", 1, StepTool::Hit, false, nullptr, nullptr),
              tbx::ops::kStepAdded);
    EXPECT_EQ(pattern.fill_edits.size(), 1u);
    // ...a refused edit changes nothing...
    EXPECT_EQ(tbx::ops::editArrangedStep(loop, "hat", 1, StepTool::CycleRatchet, true, nullptr, nullptr),
              tbx::ops::kStepEmpty);
    EXPECT_EQ(loop.toJson(-1), json);
    // ...and a recorded one drops it.
    EXPECT_EQ(tbx::ops::editArrangedStep(loop, f.cell.track, f.cell.step, StepTool::Hit, true, nullptr, nullptr),
              tbx::ops::kStepRemoved);
    // A single entry, and the checks after it show that it is the new one: the old entry went in
    // the same step that stored this one.
    ASSERT_EQ(loop.fill_edits.size(), 1u);
    EXPECT_EQ(loop.fill_edits[0].track, f.cell.track);
    EXPECT_EQ(loop.fill_edits[0].step, f.cell.step);
}

// Removing a crash that the phrase accent writes anyway would change nothing
// that is heard; from rules version 5 the accent gives way to the click.
TEST(StepEdit, AClickTheArrangementWouldCoverTurnsTheCoveringHitOff) {
    // 4 and 5 lie on either side of the version from which the accent gives way; 8 is the version
    // the other groove loops use.
    for (int version : {4, 5, 8}) {
        SCOPED_TRACE(version);
        Loop loop = grooveLoop({16, 4}, 2, 4, version);
        // The stored hit falls on the same step as the phrase accent, so from version 5 removing
        // it from the pattern alone would leave the crash sounding.
        loop.tracks.push_back(part("crash", Role::Crash, {0}));
        loop.tracks.back().phrase = 1;  // an accent on the first step of every four bars
        const Loop before = tbx::arrange(loop, nullptr);
        ASSERT_FALSE(notesAt(*before.track("crash"), 0).empty());
        bool unlinked = false, fillEdited = true;
        EXPECT_EQ(tbx::ops::editArrangedStep(loop, "crash", 0, StepTool::Hit, true, &unlinked, &fillEdited),
                  tbx::ops::kStepRemoved);
        // The click still counts as a pattern edit: it unlinks bars 3-4 and reports no fill edit,
        // even where one is stored to silence the accent.
        EXPECT_TRUE(unlinked);
        EXPECT_FALSE(fillEdited);
        EXPECT_TRUE(loop.track("crash")->notes.empty());
        // From version 5 an extra fill edit keeps the accent off step 0. Before that, removing the
        // pattern hit is enough and nothing more is stored.
        EXPECT_EQ(loop.fill_edits.size(), version >= 5 ? 1u : 0u);
        const Loop after = tbx::arrange(loop, nullptr);
        EXPECT_TRUE(notesAt(*after.track("crash"), 0).empty());
        const std::set<std::pair<std::string, int>> only = {{"crash", 0}};
        // The crash at the start of bar 3 must go on sounding: after the unlink, the removal in
        // bars 1-2 may not reach step 32.
        EXPECT_EQ(changedCells(before, after), only);
    }
}

// ------------------------------------------------------------------ hat choke

TEST(StepEdit, TheUsersHatChokeIsKept) {
    Loop loop;
    // Starts at the opposite value, so the setter has to store the new one as well as mark it as
    // the user's choice.
    loop.hat_choke = true;
    tbx::ops::setHatChoke(loop, false);
    EXPECT_FALSE(loop.hat_choke);
    EXPECT_TRUE(loop.hat_choke_user);

    struct Case {
        const char* name;
        bool prevUser, prevChoke;
        // The rules version of the new loop; the previous loop's version is not set here.
        int version;
        bool choke, user;
    };
    // A choice made by the user is carried over whatever the version, together with its mark.
    // Without one, a new loop below version 5 takes the previous value and one from version 5
    // keeps its own.
    const Case cases[] = {
        {"the user's choice goes over", true, false, 8, false, true},
        {"the user's choice goes over to an old loop", true, false, 3, false, true},
        {"an automatic choke goes over to an old loop", false, false, 4, false, false},
        {"a new loop keeps its own", false, false, 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop previous, next;
        previous.hat_choke_user = c.prevUser;
        previous.hat_choke = c.prevChoke;
        next.rules_version = c.version;
        // The new loop starts with true and each case sets the previous one to false, so the value
        // afterwards shows which of the two was kept.
        next.hat_choke = true;
        tbx::ops::keepHatChoke(next, previous);
        EXPECT_EQ(next.hat_choke, c.choke);
        EXPECT_EQ(next.hat_choke_user, c.user);
    }
}

}  // namespace
