// The header on the in-process test driver, its regions found by tooltip:
// tempo drags and typed tempos, the genre menu's submenus, BUILD, play and
// stop, undo and redo, and the history arrows.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/golden.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;

// Regions are looked up by exact tooltip text, so rewording this in the header breaks the lookups
// below. Its absence also carries meaning: the host sync tests take a missing kTempoTip as proof
// that the tempo can't be dragged.
constexpr const char* kTempoTip = "Drag up or down to change the tempo, double-click to type it";

using Header = tbxtest::UiRig;

// Matched whole while no part holds a swing of its own; otherwise the header appends a sentence to
// it, which PartsKeepingTheirOwnSwingAreNamedAndMarked builds as kSwingTip plus a tail.
constexpr const char* kSwingTip = "Swing: drag up or down, double-click to type (0 % = straight)";

TEST(Header, ATempoDragCommitsOnceAtTheReleaseWithOneUndoEntry) {
    struct Case {
        const char* name;
        float dy;
        bool shift;
        float bpm;
    };
    // The first two cases fix the drag rate: 40 px up adds 10 BPM to 124, a quarter BPM per pixel,
    // and Shift cuts that to a tenth, adding 1. The 10000 px drags go far beyond the range, so
    // they land on its limits, 20 and 400.
    const Case cases[] = {
        {"40 px up", -40.f, false, 134.f},
        {"40 px up with Shift", -40.f, true, 125.f},
        {"far down stops at 20", 10000.f, false, 20.f},
        {"far up stops at 400", -10000.f, false, 400.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.rig.t.SetBpm(124.f);
        h.driver.Render();
        // Counted after SetBpm, which is undoable itself, so that the one extra entry expected
        // below can come from the drag alone.
        const size_t undo = h.rig.t.undoList.size();
        const IRECT r = h.driver.RegionByTooltip(kTempoTip);
        const IMouseMod mod(true, false, c.shift);
        h.driver.Press(r.MW(), r.MH(), mod);
        // The drag is made in two halves so that the loop can be checked between them, with the
        // button still down and the pointer already moved. A drag that wrote each move into the
        // loop would fail there.
        h.driver.DragTo(r.MW(), r.MH() + c.dy / 2.f, 1, mod);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, 124.f) << "nothing reaches the loop while dragging";
        h.driver.DragTo(r.MW(), r.MH() + c.dy, 1, mod);
        h.driver.Release(r.MW(), r.MH() + c.dy, mod);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, c.bpm);
        ASSERT_EQ(h.rig.t.undoList.size(), undo + 1);
        // An undo entry holds the state before the change, hence the old 124 and not the new
        // tempo.
        EXPECT_FLOAT_EQ(h.rig.t.undoList.back().bpm, 124.f);
        EXPECT_FALSE(h.root->bpmDragging);
    }
}

TEST(Header, ATypedTempoIsTakenAndEscapeOrLettersLeaveIt) {
    struct Case {
        const char* name;
        bool cancel;
        std::string typed;
        float bpm;
    };
    // Escape comes with a valid number, 140, so a cancelled entry that was still read would show
    // as 140. Letters must leave 124 as it is, not turn into 0 or the lower limit.
    const Case cases[] = {
        {"a number", false, "97", 97.f},
        {"Escape", true, "140", 124.f},
        {"letters", false, "fast", 124.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.rig.t.SetBpm(124.f);
        h.driver.Render();
        const size_t undo = h.rig.t.undoList.size();
        // The answer is set up before the double-click because the entry opens and closes within
        // that call: textEntryTarget is expected to be 0 again on the very next line.
        if (c.cancel)
            h.driver.Platform().CancelTextEntry();
        else
            h.driver.Platform().TypeText(c.typed);
        const IRECT r = h.driver.RegionByTooltip(kTempoTip);
        h.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_EQ(h.root->textEntryTarget, 0);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, c.bpm);
        // An entry that changes nothing must not leave an undo step: 97 adds one, while the two
        // cases that stay at 124 add none.
        EXPECT_EQ(h.rig.t.undoList.size(), undo + (c.bpm != 124.f ? 1u : 0u));
        EXPECT_EQ(h.driver.Platform().Unanswered(), 0u);
    }
}

// A style listed under a further group is in both submenus; either builds it.
TEST(Header, AGenreChosenFromASubmenuBuildsIt) {
    const tbx::Rules& rules = tbx::Rules::embedded();
    const tbx::Style* twice = nullptr;
    // Takes the first style in the listed order that has a further group, so the test doesn't
    // depend on a particular style. tech_house is passed over because it is what a first BUILD
    // makes, and choosing it could not be told from the default.
    for (const std::string& id : rules.style_order)
        if (const tbx::Style* s = rules.style(id); s != nullptr && !s->also_groups.empty() && id != "tech_house") {
            twice = s;
            break;
        }
    ASSERT_NE(twice, nullptr);
    for (const std::string& group : {twice->group, twice->also_groups.front()}) {
        SCOPED_TRACE(group);
        Header h;
        // The path is group first, then style name, and it has to be set before the click that
        // opens the menu.
        h.driver.Platform().ChooseMenuText({group, twice->name});
        // A fixed point in the header, so moving the pill in the layout means changing these
        // coordinates too.
        h.driver.Click(446.f, 36.f);  // the genre pill, which has no tooltip
        EXPECT_EQ(h.rig.t.loop.genre, twice->id);
        EXPECT_EQ(h.root->genreSubmenus.size(), 13u);
        EXPECT_EQ(h.driver.Platform().Unanswered(), 0u);
    }
}

// Starts from a rig without parts and follows the buttons as they change: the first-loop button
// becomes the new-loop button, and Play appears, then turns into Stop. Each lookup after a change
// of state comes after a fresh Render, except the first Play click, which uses the frame drawn
// just before it.
TEST(Header, BuildMakesTheFirstLoopAndPlayToggles) {
    Header h(false);
    ASSERT_TRUE(h.rig.t.loop.tracks.empty());
    EXPECT_FALSE(h.driver.HasTooltip("Play the loop")) << "nothing to play without parts";
    // Scrolled away from the top on purpose; with the scroll left at 0 the check that BUILD resets
    // it would prove nothing.
    h.root->rowsScroll = 80.f;
    h.driver.ClickTooltip("Make the first loop");
    EXPECT_EQ(h.rig.t.loop.genre, "tech_house");
    EXPECT_FALSE(h.rig.t.loop.tracks.empty());
    EXPECT_EQ(h.root->rowsScroll, 0.f);
    h.driver.Render();
    EXPECT_TRUE(h.driver.HasTooltip("A new loop in this genre. Locked parts stay"));

    h.driver.ClickTooltip("Play the loop");
    EXPECT_TRUE(h.rig.t.player.playing.load());
    h.driver.Render();
    h.driver.ClickTooltip("Stop");
    EXPECT_FALSE(h.rig.t.player.playing.load());
}

TEST(Header, UndoRedoAndTheHistoryArrowsFollowTheirLists) {
    Header h;
    EXPECT_FALSE(h.driver.HasTooltip("Redo"));
    // Read from the loop and not written as a number, since the tempo the rig starts with is not
    // set by this test.
    const float before = h.rig.t.loop.bpm;
    h.rig.t.SetBpm(before + 10.f);
    h.driver.Render();
    h.driver.ClickTooltip("Undo");
    EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, before);
    h.driver.Render();
    h.driver.ClickTooltip("Redo");
    EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, before + 10.f);

    // Two more loops give the history at least two entries and leave the cursor on the newest.
    h.driver.Render();
    h.driver.ClickTooltip("A new loop in this genre. Locked parts stay");
    h.driver.Render();
    h.driver.ClickTooltip("A new loop in this genre. Locked parts stay");
    h.driver.Render();
    const int n = static_cast<int>(h.rig.t.history.size());
    ASSERT_GE(n, 2);
    ASSERT_EQ(h.rig.t.historyCursor, n - 1);
    // The tooltips count from 1, the cursor from 0. With n = 3 the cursor is 2 and the arrow back
    // reads "2 of 3"; clicking it moves the cursor to 1, and the arrow forward then reads "3 of
    // 3".
    const std::string prev = "Previous loop (" + std::to_string(n - 1) + " of " + std::to_string(n) +
                             "). Nothing new is generated";
    // On the newest loop there is no arrow forward; with n = 3 it would have to read "4 of 3".
    EXPECT_FALSE(h.driver.HasTooltip("Next loop (" + std::to_string(n + 1) + " of " + std::to_string(n) + ")"));
    h.driver.ClickTooltip(prev);
    EXPECT_EQ(h.rig.t.historyCursor, n - 2);
    h.driver.Render();
    h.driver.ClickTooltip("Next loop (" + std::to_string(n) + " of " + std::to_string(n) + ")");
    EXPECT_EQ(h.rig.t.historyCursor, n - 1);
}

TEST(Header, TheTempoRegionsFollowTheTempoMode) {
    const std::string autoTip =
        "Auto Tempo: each new variation picks a tempo for the genre. Click to keep this tempo until the next variation";
    const std::string lockedAutoTip =
        "The tempo is locked. Click for Auto Tempo (a tempo for the genre on each new variation)";
    // The "128 BPM, locked" part comes from the bpm_local and bpm_lock set for the host sync case,
    // so the text must change along with them.
    const std::string hostTip =
        "Host Sync: the DAW's tempo, exactly, for new variations and exports. Click for your own tempo again (128 BPM, "
        "locked)";
    const std::string offerTip = "Use your DAW's tempo (Host Sync): new variations and exports take it, exactly";
    struct Case {
        const char* name;
        bool automatic, locked, host;
        double hostTempo;
        std::vector<std::string> shown, hidden;
    };
    const Case cases[] = {
        {"automatic", true, false, false, 0.0, {autoTip, kTempoTip}, {lockedAutoTip, offerTip}},
        {"automatic but locked", true, true, false, 0.0, {lockedAutoTip, kTempoTip}, {autoTip}},
        // The test controller is the standalone application: no badge is offered.
        {"standalone with a host tempo", false, false, false, 120.0, {kTempoTip}, {offerTip, hostTip}},
        {"host sync", false, true, true, 120.0, {hostTip}, {kTempoTip, lockedAutoTip, offerTip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        if (c.hostTempo > 0.0) tbxtest::hostReports(h.rig.t, c.hostTempo);
        tbx::Loop& loop = h.rig.t.loop;
        // The flags are written straight into the loop, not through the commands, so each case
        // gets exactly its combination without side effects from a setter.
        loop.bpm_auto = c.automatic;
        loop.bpm_lock = c.locked;
        loop.bpm_host = c.host;
        loop.bpm_local = 128.f;
        h.driver.Render();
        for (const std::string& tip : c.shown) EXPECT_TRUE(h.driver.HasTooltip(tip)) << tip;
        for (const std::string& tip : c.hidden) EXPECT_FALSE(h.driver.HasTooltip(tip)) << tip;
    }
}

TEST(Header, ASwingDragStopsAtBothEnds) {
    // Screen y grows downwards, so the negative distance is the drag up and must end at the top of
    // the range.
    for (const float dy : {-10000.f, 10000.f}) {
        SCOPED_TRACE(dy);
        Header h;
        const IRECT r = h.driver.RegionByTooltip(kSwingTip);
        h.driver.Press(r.MW(), r.MH());
        h.driver.DragTo(r.MW(), r.MH() + dy);
        // While dragging, the value is a percentage from 0 to 100; the release stores it as a
        // ratio, where 0 % (straight) is 0.5 and 100 % is 0.75.
        EXPECT_FLOAT_EQ(h.root->swingDragValue, dy < 0.f ? 100.f : 0.f);
        h.driver.Release(r.MW(), r.MH() + dy);
        EXPECT_FLOAT_EQ(h.rig.t.loop.swing_ratio, dy < 0.f ? 0.75f : 0.5f);
    }
}

// Every click target of the tempo and swing pills reaches its command.
TEST(Header, TheTempoAndSwingButtonsCallTheirCommands) {
    const std::string autoTip =
        "Auto Tempo: each new variation picks a tempo for the genre. Click to keep this tempo until the next variation";
    const std::string ownTip =
        "Your tempo, until the next new variation (it then picks one for the genre). Click for Auto Tempo now. Lock it "
        "to keep it";
    const std::string lockedAutoTip =
        "The tempo is locked. Click for Auto Tempo (a tempo for the genre on each new variation)";
    struct Case {
        const char* name;
        bool automatic, locked;
        std::string tip;       // the region clicked; "" for a point
        float x, y;            // the point when there is no tooltip
        std::function<bool(const tbx::Loop&)> after;
    };
    // The flag a case checks starts out opposite to the expected result, so a click that reaches
    // nothing fails. The locked Auto Tempo case checks both flags, because one click has to clear
    // the lock and leave Auto on. Minus and plus move 124 by one BPM.
    const Case cases[] = {
        {"Auto Tempo off", true, false, autoTip, 0, 0, [](const tbx::Loop& l) { return !l.bpm_auto; }},
        {"Auto Tempo on", false, false, ownTip, 0, 0, [](const tbx::Loop& l) { return l.bpm_auto; }},
        {"a locked Auto Tempo unlocks into Auto", true, true, lockedAutoTip, 0, 0,
         [](const tbx::Loop& l) { return l.bpm_auto && !l.bpm_lock; }},
        {"tempo lock", false, false, "Lock this tempo: new variations and genres keep it", 0, 0,
         [](const tbx::Loop& l) { return l.bpm_lock; }},
        {"tempo unlock", false, true,
         "Tempo locked: new variations and genres keep it. Click to unlock (the next variation picks a tempo again)", 0,
         0, [](const tbx::Loop& l) { return !l.bpm_lock; }},
        {"minus", false, false, "", 620.f, 36.f, [](const tbx::Loop& l) { return l.bpm == 123.f; }},
        {"plus", false, false, "", 684.f, 36.f, [](const tbx::Loop& l) { return l.bpm == 125.f; }},
        {"swing lock", false, false,
         "Lock this swing: new variations keep it (unlocked, each one picks a swing for the genre)", 0, 0,
         [](const tbx::Loop& l) { return l.swing_lock; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h;
        h.rig.t.SetBpm(124.f);
        // Set after SetBpm, so that whatever that call does to the flags cannot disturb the case.
        h.rig.t.loop.bpm_auto = c.automatic;
        h.rig.t.loop.bpm_lock = c.locked;
        h.driver.Render();
        if (c.tip.empty())
            h.driver.Click(c.x, c.y);
        else
            h.driver.ClickTooltip(c.tip);
        EXPECT_TRUE(c.after(h.rig.t.loop));
    }
}

// Inside a plug-in host that gives a tempo the DAW badge is offered (with the
// host's tempo while it differs) and a click turns host sync on; the
// standalone application offers nothing.
TEST(Header, InAPlugInHostTheDawsTempoIsOffered) {
    const std::string offerTip = "Use your DAW's tempo (Host Sync): new variations and exports take it, exactly";
    for (const iplug::EAPI api : {iplug::kAPIVST3, iplug::kAPIAPP}) {
        SCOPED_TRACE(api == iplug::kAPIAPP ? "standalone" : "plug-in");
        Header h(true, api);
        h.rig.t.SetBpm(124.f);
        // The standalone flag has to agree with the API the rig was made with. 118 differs from
        // the loop's 124, so both ways of offering the tempo are tried with a real difference.
        tbxtest::hostReports(h.rig.t, 118.0, api == iplug::kAPIAPP);
        h.driver.Render();
        if (api == iplug::kAPIAPP) {
            EXPECT_FALSE(h.driver.HasTooltip(offerTip));
            continue;
        }
        h.driver.ClickTooltip(offerTip);
        EXPECT_TRUE(h.rig.t.loop.bpm_host);
        h.driver.Render();
        EXPECT_FALSE(h.driver.HasTooltip(kTempoTip)) << "the host's tempo is not dragged";
        // The number is the user's own tempo, 124, not the host's 118. No "locked" follows it
        // here, unlike in TheTempoRegionsFollowTheTempoMode, because this loop's tempo is not
        // locked.
        h.driver.ClickTooltip(
            "Host Sync: the DAW's tempo, exactly, for new variations and exports. Click for your own tempo again "
            "(124 BPM)");
        EXPECT_FALSE(h.rig.t.loop.bpm_host);
    }
}

// Parts whose rhythm lock keeps a swing of their own are counted in the
// swing's tooltip and marked by the warning dot at the pill's corner.
TEST(Header, PartsKeepingTheirOwnSwingAreNamedAndMarked) {
    struct Case {
        int held;
        std::string tail;
    };
    const Case cases[] = {
        {0, ""},
        {1, ". 1 part with Lock rhythm keeps its own swing"},
        {2, ". 2 parts with Lock rhythm keep their own swing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        Header h;
        tbx::Loop& loop = h.rig.t.loop;
        // Three tracks are needed so that even with two of them held, one part still follows the
        // loop.
        ASSERT_GE(loop.tracks.size(), 3u);
        for (int i = 0; i < c.held; ++i) {
            loop.tracks[static_cast<size_t>(i)].lock_midi = true;
            // An offset from the loop's own ratio makes the held swing differ whatever swing the
            // loop was built with.
            loop.tracks[static_cast<size_t>(i)].swing_held = loop.swing_ratio + 0.05f;
        }
        const Image picture = h.driver.Render();
        EXPECT_TRUE(h.driver.HasTooltip(kSwingTip + c.tail));
        const IColor dot = picture.Pixel(857, 22);
        // Compares two truths, so the case without held parts also fails if the dot is drawn. The
        // pixel position holds for the rig's default zoom.
        EXPECT_EQ(dot.R == tbxui::kWarn.R && dot.G == tbxui::kWarn.G, c.held > 0);
    }
}

// A dismissed update notice leaves a pill in the brand line, never reaching
// the genre pill however long the version; its click opens the notice again,
// and a failed or finished install starts over.
TEST(Header, TheUpdatePillOpensTheNoticeAgain) {
    for (const int stage : {0, 2, 3, 4}) {
        SCOPED_TRACE(stage);
        Header h;
        tbx::Tambrix& t = h.rig.t;
        // The long version goes with stage 0 to stretch the pill as far as it may go; the other
        // stages use an ordinary one.
        t.latest = stage == 0 ? "12.34.567-beta.8" : "1.2.0";
        t.installStage = stage;
        h.driver.Render();
        EXPECT_FALSE(h.driver.HasTooltip("Install the new version")) << "the notice itself is open";
        t.noticeDismissed = true;
        h.driver.Render();
        if (stage == 2) {
            // A running download cannot be hidden: the notice stays over the pill.
            EXPECT_FALSE(h.driver.HasTooltip("Install the new version"));
            continue;
        }
        EXPECT_LE(h.driver.RegionByTooltip("Install the new version").R, 350.f);
        h.driver.ClickTooltip("Install the new version");
        EXPECT_FALSE(t.noticeDismissed);
        // Stage 2 has already left through the continue, so 0 is expected for each stage that gets
        // here: 0 stays, 3 and 4 are reset.
        EXPECT_EQ(t.installStage, stage == 3 || stage == 4 ? 0 : stage);
    }
}

// The header band (the top 72 design pixels) of `picture` into `out` at band
// `index`.
void copyBand(const Image& picture, Image& out, int index, float zoom) {
    // Must give the same height as in drawHeaderStates, or bands overlap or leave gaps. At zoom 2
    // a band is 144 rows, so band 3 starts at row 432.
    const int rows = static_cast<int>(72.f * zoom);
    // Copied row by row because the two images may have different strides. Each row takes 4 bytes
    // per pixel of `picture`, so `out` must be at least as wide and hold index + 1 bands.
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.Data() + (index * rows + y) * out.Stride(), picture.Data() + y * picture.Stride(),
                    static_cast<size_t>(4 * picture.Width()));
}

// The header in its states, one band each: no loop, no sounds at all, a busy
// loop inside a plug-in host (playing, host sync, locks, three-digit swing
// with parts keeping their own, an update offered, both history arrows and
// undo and redo), and a tempo being dragged with the DAW's tempo offered.
Image drawHeaderStates(float zoom) {
    const int rows = static_cast<int>(72.f * zoom);
    Image out(static_cast<int>(1280.f * zoom), 4 * rows);
    {
        // Each state gets its own Header in its own block, so nothing set for one band carries
        // over into the next.
        Header h(false, iplug::kAPIAPP, zoom);
        copyBand(h.driver.Render(), out, 0, zoom);
    }
    {
        Header h(false, iplug::kAPIAPP, zoom);
        h.rig.t.SetCatalog(nullptr);
        copyBand(h.driver.Render(), out, 1, zoom);
    }
    {
        Header h(true, iplug::kAPIVST3, zoom);
        tbx::Tambrix& t = h.rig.t;
        // Two further loops and one step back leave the cursor with a neighbour on either side,
        // which is what shows both arrows. The arguments are fixed to keep the picture repeatable.
        t.LoadVariation(0x51);
        t.LoadVariation(0x52);
        t.HistoryStep(-1);
        tbxtest::hostReports(t, 122.0);
        t.SetHostSync(true);
        t.SetBpmLock(true);
        t.SetSwingPct(100.f, true);
        t.SetSwingLock(true);
        for (size_t i = 0; i < 2; ++i) {
            t.loop.tracks[i].lock_midi = true;
            // 0.6 differs from the 0.75 that a swing of 100 % stands for, so these two parts count
            // as keeping their own.
            t.loop.tracks[i].swing_held = 0.6f;
        }
        t.latest = "1.0.0";
        t.noticeDismissed = true;
        t.player.playing.store(true);
        copyBand(h.driver.Render(), out, 2, zoom);
    }
    {
        Header h(true, iplug::kAPIVST3, zoom);
        h.rig.t.SetBpm(124.f);
        tbxtest::hostReports(h.rig.t, 118.0);
        h.driver.Render();
        const IRECT r = h.driver.RegionByTooltip(kTempoTip);
        h.driver.Press(r.MW(), r.MH());
        h.driver.DragTo(r.MW(), r.MH() - 40.f);
        // Drawn between press and release, since the dragged tempo is shown in the pill before the
        // loop has it: 40 px up from 124 reads 134 here while loop.bpm is still 124.
        copyBand(h.driver.Render(), out, 3, zoom);
        h.driver.Release(r.MW(), r.MH() - 40.f);
    }
    return out;
}

// The whole window after BUILD of a repeatable seed, the mouse resting
// where nothing answers.
Image drawBuiltWindow(float zoom) {
    Header h(false, iplug::kAPIAPP, zoom);
    h.driver.ClickTooltip("Make the first loop");
    // The click leaves the pointer on the button, whose hover look would otherwise end up in the
    // picture.
    h.driver.MoveTo(640.f, 400.f);
    return h.RenderSettled();
}

TEST(Header, PicturesMatchTheGoldens) {
    for (const float zoom : {1.f, 2.f}) {
        // The zoom is cut to a whole number for the golden's name, giving "_scale1" and "_scale2";
        // a zoom of 1.5 would collide with the first.
        const std::string scale = "_scale" + std::to_string(static_cast<int>(zoom));
        SCOPED_TRACE(scale);
        EXPECT_TRUE(tbxtest::matchesGolden(drawHeaderStates(zoom), "header_states" + scale));
        EXPECT_TRUE(tbxtest::matchesGolden(drawBuiltWindow(zoom), "window_built" + scale));
    }
}

}  // namespace
