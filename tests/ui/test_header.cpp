// The header on the in-process test driver, its regions found by tooltip:
// tempo drags and typed tempos, the genre menu's submenus, BUILD, play and
// stop, undo and redo, and the history arrows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../plugin/ctl_rig.h"
#include "gfx/test_driver.h"
#include "ui/fonts.h"
#include "ui/root.h"

namespace {

using namespace iplug::igraphics;
using tbxui::Hit;
using tbxui::Root;

constexpr const char* kTempoTip = "Drag up or down to change the tempo, double-click to type it";

struct Header {
    tbxtest::CtlRig rig;
    TestDriver driver;
    Root* root = nullptr;

    explicit Header(bool build = true) : rig(build) {
        tbxui::loadFonts(driver.Graphics());
        root = static_cast<Root*>(
            driver.Graphics().AttachControl(std::make_unique<Root>(IRECT(0.f, 0.f, 1280.f, 760.f), rig.t)));
        driver.Graphics().EnableMouseOver(true);
        driver.SetRegionSource([this] {
            std::vector<TestDriver::Region> out;
            for (const Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
        driver.Render();
    }
};

TEST(Header, ATempoDragCommitsOnceAtTheReleaseWithOneUndoEntry) {
    struct Case {
        const char* name;
        float dy;
        bool shift;
        float bpm;
    };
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
        const size_t undo = h.rig.t.undoList.size();
        const IRECT r = h.driver.RegionByTooltip(kTempoTip);
        const IMouseMod mod(true, false, c.shift);
        h.driver.Press(r.MW(), r.MH(), mod);
        h.driver.DragTo(r.MW(), r.MH() + c.dy / 2.f, 1, mod);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, 124.f) << "nothing reaches the loop while dragging";
        h.driver.DragTo(r.MW(), r.MH() + c.dy, 1, mod);
        h.driver.Release(r.MW(), r.MH() + c.dy, mod);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, c.bpm);
        ASSERT_EQ(h.rig.t.undoList.size(), undo + 1);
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
        if (c.cancel)
            h.driver.Platform().CancelTextEntry();
        else
            h.driver.Platform().TypeText(c.typed);
        const IRECT r = h.driver.RegionByTooltip(kTempoTip);
        h.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_EQ(h.root->textEntryTarget, 0);
        EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, c.bpm);
        EXPECT_EQ(h.rig.t.undoList.size(), undo + (c.bpm != 124.f ? 1u : 0u));
        EXPECT_EQ(h.driver.Platform().Unanswered(), 0u);
    }
}

// A style listed under a further group is in both submenus; either builds it.
TEST(Header, AGenreChosenFromASubmenuBuildsIt) {
    const tbx::Rules& rules = tbx::Rules::embedded();
    const tbx::Style* twice = nullptr;
    for (const std::string& id : rules.style_order)
        if (const tbx::Style* s = rules.style(id); s != nullptr && !s->also_groups.empty() && id != "tech_house") {
            twice = s;
            break;
        }
    ASSERT_NE(twice, nullptr);
    for (const std::string& group : {twice->group, twice->also_groups.front()}) {
        SCOPED_TRACE(group);
        Header h;
        h.driver.Platform().ChooseMenuText({group, twice->name});
        h.driver.Click(446.f, 36.f);  // the genre pill, which has no tooltip
        EXPECT_EQ(h.rig.t.loop.genre, twice->id);
        EXPECT_EQ(h.root->genreSubmenus.size(), 13u);
        EXPECT_EQ(h.driver.Platform().Unanswered(), 0u);
    }
}

TEST(Header, BuildMakesTheFirstLoopAndPlayToggles) {
    Header h(false);
    ASSERT_TRUE(h.rig.t.loop.tracks.empty());
    EXPECT_FALSE(h.driver.HasTooltip("Play the loop")) << "nothing to play without parts";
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
    const float before = h.rig.t.loop.bpm;
    h.rig.t.SetBpm(before + 10.f);
    h.driver.Render();
    h.driver.ClickTooltip("Undo");
    EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, before);
    h.driver.Render();
    h.driver.ClickTooltip("Redo");
    EXPECT_FLOAT_EQ(h.rig.t.loop.bpm, before + 10.f);

    h.driver.Render();
    h.driver.ClickTooltip("A new loop in this genre. Locked parts stay");
    h.driver.Render();
    h.driver.ClickTooltip("A new loop in this genre. Locked parts stay");
    h.driver.Render();
    const int n = static_cast<int>(h.rig.t.history.size());
    ASSERT_GE(n, 2);
    ASSERT_EQ(h.rig.t.historyCursor, n - 1);
    const std::string prev = "Previous loop (" + std::to_string(n - 1) + " of " + std::to_string(n) +
                             "). Nothing new is generated";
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
    for (const float dy : {-10000.f, 10000.f}) {
        SCOPED_TRACE(dy);
        Header h;
        const std::string tip = "Swing: drag up or down, double-click to type (0 % = straight)";
        const IRECT r = h.driver.RegionByTooltip(tip);
        h.driver.Press(r.MW(), r.MH());
        h.driver.DragTo(r.MW(), r.MH() + dy);
        EXPECT_FLOAT_EQ(h.root->swingDragValue, dy < 0.f ? 100.f : 0.f);
        h.driver.Release(r.MW(), r.MH() + dy);
        EXPECT_FLOAT_EQ(h.rig.t.loop.swing_ratio, dy < 0.f ? 0.75f : 0.5f);
    }
}

}  // namespace
