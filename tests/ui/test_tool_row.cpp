// The tool row and the overview of bars on the in-process test driver: the
// step tools, the fill of each bar and its menu, the page view of a four-bar
// loop (pages, the bars 3-4 link and its menu, Follow, Copy 1-2) and the
// overview's bars, on loops of 16, 12 and 32 steps a bar and on a loop
// without parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../plugin/play_kit.h"
#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "model/fill_names.h"
#include "plugin/headless_host.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
using MenuCall = ScriptedPlatform::Call;

constexpr IRECT kRow(24.f, 124.f, 966.f, 148.f);
constexpr IRECT kOverview(24.f, 152.f, 362.f, 172.f);

// A one-bar pattern of `spb` steps (a beat of `beatSteps`) played over four
// bars, every part on a sound of the play kit, so that the host's transport
// moves the playhead. `parts` beyond the kit's four are more hats.
tbx::Loop fourBars(int spb, int beatSteps, size_t parts = 4) {
    tbx::Loop l = tbxtest::playLoop(false);
    l.steps_per_bar = spb;
    l.beat_steps = beatSteps;
    l.length_bars = 4;
    while (l.tracks.size() < parts) {
        tbx::Track hat = l.tracks[2];
        hat.id = "h" + std::to_string(l.tracks.size());
        l.tracks.push_back(hat);
    }
    l.tracks.resize(parts);
    for (tbx::Track& t : l.tracks)
        for (tbx::Note& n : t.notes) n.step = n.step * spb / 16;
    return l;
}

bool near(const IColor& a, const IColor& b, int tolerance = 24) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

struct ToolRow : tbxtest::UiRig {
    explicit ToolRow(bool build = true) : UiRig(build) {}
    // The rig's tech-house loop played over four bars.
    void lengthFour() {
        t().SetLengthBars(4);
        driver.Render();
    }
    void use(tbx::Loop loop) {
        t().SetCatalog(tbxtest::playKit());
        t().SetLoop(std::move(loop));
        t().PublishSnapshot();
        driver.Render();
    }
    // The menu the interface asked for last, as text.
    std::string lastMenu() {
        const auto menus = driver.Platform().CallsOf(MenuCall::Kind::Menu);
        return menus.empty() ? std::string() : menus.back().text;
    }
    bool regionInRow() const {
        for (const tbxui::Hit& h : root->hits)
            if (h.rect.T >= kRow.T && h.rect.B <= kOverview.B) return true;
        return false;
    }
    // The region of bar `b` (from 0) of the overview.
    IRECT overviewBar(int b) const {
        const std::string head = "Bar " + std::to_string(b + 1) + ": show bars";
        for (const tbxui::Hit& h : root->hits)
            if (h.tooltip.rfind(head, 0) == 0) return h.rect;
        ADD_FAILURE() << "no overview bar " << b + 1;
        return {};
    }
    // The overview bar (from 0) that the red playhead mark lies in, -1 none.
    int playheadBar() {
        const Image frame = driver.Render();
        const int y = static_cast<int>(kOverview.B) - 2;
        for (int x = static_cast<int>(kOverview.L); x < static_cast<int>(kOverview.R); ++x) {
            const IColor c = frame.Pixel(x, y);
            if (c.R < 150 || c.G > 60 || c.B > 60) continue;
            for (int b = 0; b < tbxui::shownLoop(t()).bars; ++b)
                if (overviewBar(b).Contains(static_cast<float>(x) + 0.5f, static_cast<float>(y))) return b;
        }
        return -1;
    }
};

// ---- Step tools -------------------------------------------------------------------

TEST(ToolRow, EachToolIsSelectedByItsClick) {
    struct Case {
        const char* tip;
        int tool;
        float left;  // of its button
    };
    const Case cases[] = {
        {"Click a step to add or remove a hit", 0, 67.f},
        {"Click a step: 2 hits inside it (click it again: one hit)", 1, 113.f},
        {"Click a step: 3 hits inside it (click it again: one hit)", 2, 149.f},
        {"Click a step: 4 hits inside it (click it again: one hit)", 3, 185.f},
        {"Click a step: it plays 75 % of the time, click again for 50, 25 or always", 4, 221.f},
    };
    ToolRow r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        r.root->stepTool = (c.tool + 2) % 5;
        r.driver.Render();
        r.driver.ClickTooltip(c.tip);
        EXPECT_EQ(r.root->stepTool, c.tool);
        const Image frame = r.driver.Render();
        for (const Case& other : cases)
            EXPECT_EQ(frame.Pixel(static_cast<int>(other.left) + 2, 136) == tbxui::kInk, other.tool == c.tool)
                << "the button at x " << other.left;
    }
}

// ---- Bar fills --------------------------------------------------------------------

TEST(ToolRow, AFillChosenFromTheMenuReachesTheBarItWasOpenedFor) {
    struct Case {
        const char* name;
        const char* barTip;  // clicked first; null: the start value, the last bar
        int bar;
        int item;
        const char* stored;  // null: the bar is left to the automatic choice
        const char* buttonTip;
    };
    const Case cases[] = {
        {"a fill kind into bar 2", "Put a fill into bar 2", 1, 0, "snare_roll",
         "Change the fill of bar 2: pick a type (the same one again: another take)"},
        {"a fill kind into the last bar", nullptr, 3, 4, "half_time",
         "Change the fill of bar 4: pick a type (the same one again: another take)"},
        {"no fill in bar 1", "Put a fill into bar 1", 0, 12, "none", "A fill for bar 1 (undo takes it out)"},
        {"automatic again", "Bar 3: Tom run", 2, 13, nullptr, "A fill for bar 3 (undo takes it out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRow r;
        r.lengthFour();
        r.t().SetBarFill(2, "tom_run");  // so that "Automatic" has a choice to drop
        r.driver.Render();
        if (c.barTip != nullptr) {
            r.driver.ClickTooltip(c.barTip);
            r.driver.Render();
        }
        const size_t undo = r.t().undoList.size();
        r.driver.Platform().ChooseMenuItem(c.item);
        r.driver.Click(906.f, 136.f);  // the fill button
        EXPECT_EQ(r.root->barFillMenuBar, c.bar);
        const tbx::BarFill* choice = tbx::barFill(r.t().loop, c.bar);
        if (c.stored == nullptr) {
            EXPECT_EQ(choice, nullptr);
        } else {
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(choice->type, c.stored);
        }
        EXPECT_EQ(r.t().undoList.size(), undo + 1);
        r.driver.Render();
        EXPECT_TRUE(r.driver.HasTooltip(c.buttonTip));
    }
}

TEST(ToolRow, TheSameFillAgainIsAnotherTakeWhileNoFillAgainChangesNothing) {
    ToolRow r;
    r.lengthFour();
    r.t().SetBarFill(3, "snare_roll");
    r.driver.Render();
    const uint32_t seed = tbx::barFill(r.t().loop, 3)->seed;
    r.driver.Platform().ChooseMenuItem(0);
    r.driver.ClickTooltip("Change the fill of bar 4: pick a type (the same one again: another take)");
    ASSERT_NE(tbx::barFill(r.t().loop, 3), nullptr);
    EXPECT_EQ(tbx::barFill(r.t().loop, 3)->type, "snare_roll");
    EXPECT_NE(tbx::barFill(r.t().loop, 3)->seed, seed);

    r.t().SetBarFill(3, "none");
    r.driver.Render();
    const std::string before = r.rig.json();
    const size_t undo = r.t().undoList.size();
    r.driver.Platform().ChooseMenuItem(12);
    r.driver.ClickTooltip("A fill for bar 4 (undo takes it out)");
    EXPECT_EQ(r.rig.json(), before);
    EXPECT_EQ(r.t().undoList.size(), undo);
}

// The menu marks the bar's choice, and a kind the loop cannot play says why
// and cannot be chosen; the bar buttons show a dot for a chosen fill only.
TEST(ToolRow, TheBarFillMenuMarksTheChoiceAndRefusesWhatTheLoopCannotPlay) {
    ToolRow r;
    r.lengthFour();
    tbx::Loop loop = r.t().loop;
    for (tbx::Track& t : loop.tracks)  // a muted part plays no fill either
        t.mute = t.mute || t.role == tbx::Role::Tom || t.role == tbx::Role::PercLow || t.role == tbx::Role::PercMid;
    r.t().SetLoop(loop);
    r.t().SetBarFill(0, "snare_roll");
    r.t().SetBarFill(1, "none");
    const Image frame = r.driver.Render();

    struct Case {
        const char* name;
        const char* barTip;
        const char* buttonTip;
        const char* marked;  // the one marked item
        bool dot;
    };
    const Case cases[] = {
        {"a chosen fill", "Bar 1: Snare roll",
         "Change the fill of bar 1: pick a type (the same one again: another take)", "[x] Snare roll", true},
        {"no fill", "Put a fill into bar 2", "A fill for bar 2 (undo takes it out)", "[x] No fill in this bar", false},
        {"automatic", "Put a fill into bar 3", "A fill for bar 3 (undo takes it out)", "[x] Automatic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IRECT bar = r.driver.RegionByTooltip(c.barTip);
        EXPECT_EQ(frame.Pixel(static_cast<int>(bar.R) - 5, static_cast<int>(kRow.T) + 5) == tbxui::kOrange, c.dot);
        r.driver.ClickTooltip(c.barTip);
        r.driver.Render();
        r.driver.Platform().DismissMenu();
        r.driver.ClickTooltip(c.buttonTip);
        const std::string menu = r.lastMenu();
        EXPECT_NE(menu.find(c.marked), std::string::npos) << menu;
        EXPECT_EQ(menu.find("[x]"), menu.rfind("[x]")) << "one mark: " << menu;
        EXPECT_NE(menu.find("Tom run  (No toms or low percussion in this loop) (disabled)"), std::string::npos)
            << menu;
        r.driver.Render();
    }
}

// ---- Pages, the bars 3-4 link and Copy 1-2 ------------------------------------------

TEST(ToolRow, TheLinksMenuSetsThePageEditsAndItsClickLinksOrUnlinks) {
    ToolRow r;
    r.lengthFour();
    const char* linkedTip = "3-4 follow 1-2. A click changes only its own page. Click: own notes for 3-4. "
                            "Right-click: clicks on 1-2 reach 3-4 (0.9.3)";
    const char* dotTip = "3-4 follow 1-2, and clicks on 1-2 reach 3-4 (0.9.3, dot). Click: own notes for 3-4. "
                         "Right-click: a click changes only its page";
    const char* unlinkedTip = "Bars 3-4 have their own notes. Click: they follow 1-2 again (Undo brings yours "
                              "back). Right-click: how clicks on 1-2 work";
    const IColor dotBefore = r.driver.Render().Pixel(403, 145);

    // Right-click: the menu, never a link or unlink.
    const IRECT link = r.driver.RegionByTooltip(linkedTip);
    r.driver.Platform().ChooseMenuItem(1);
    r.driver.Click(link.MW(), link.MH(), IMouseMod(false, true));
    EXPECT_EQ(r.lastMenu(), "[x] A click changes only its own page\n"
                            "A click on 1-2 also plays in 3-4 while they follow (0.9.3)\n");
    EXPECT_EQ(r.t().loop.page_edits, 1);
    EXPECT_TRUE(tbx::bars34Linked(r.t().loop));
    EXPECT_FALSE(near(dotBefore, tbxui::kOk));
    EXPECT_TRUE(near(r.driver.Render().Pixel(403, 145), tbxui::kOk, 60));

    // A left click gives bars 3-4 their own notes; the overview rings them.
    r.driver.ClickTooltip(dotTip);
    EXPECT_FALSE(tbx::bars34Linked(r.t().loop));
    const Image unlinked = r.driver.Render();
    EXPECT_TRUE(r.driver.HasTooltip(unlinkedTip));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(unlinked.Pixel(static_cast<int>(r.overviewBar(c).MW()), static_cast<int>(kOverview.T)) ==
                      tbxui::kOrange,
                  c >= 2)
            << "bar " << c + 1;

    r.driver.Platform().ChooseMenuItem(0);
    r.driver.Click(link.MW(), link.MH(), IMouseMod(false, true));
    EXPECT_EQ(r.t().loop.page_edits, 0);
    EXPECT_FALSE(tbx::bars34Linked(r.t().loop));
    r.driver.Render();
    r.driver.ClickTooltip(unlinkedTip);
    EXPECT_TRUE(tbx::bars34Linked(r.t().loop));
}

TEST(ToolRow, CopyOneTwoCopiesOntoBarsThreeFourAndShowsThem) {
    ToolRow r;
    r.lengthFour();
    const size_t undo = r.t().undoList.size();
    r.driver.ClickTooltip("Copy bars 1-2 onto bars 3-4 exactly and show them, then edit 3-4 on their own");
    EXPECT_FALSE(tbx::bars34Linked(r.t().loop));
    EXPECT_EQ(r.t().undoList.size(), undo + 1);
    EXPECT_EQ(r.root->gridPage, 1);
    EXPECT_FALSE(r.root->followPlay);
}

// Page buttons and links exist only where a loop can show them: a four-bar
// pattern has pages but no bars 3-4 of their own, a two-bar loop has one page.
TEST(ToolRow, ThePageViewFitsWhatTheLoopCanHold) {
    ToolRow r;
    tbx::Loop own = fourBars(16, 4);
    own.bars = 4;
    own.length_bars = 0;
    r.use(own);
    ASSERT_EQ(tbx::bars34Half(r.t().loop), 0);
    EXPECT_EQ(r.driver.RegionByTooltip("Show bars 3-4 (Follow turns off)").L,
              r.driver.RegionByTooltip("Show bars 1-2 (Follow turns off)").R);
    const std::vector<tbxui::Hit>& hits = r.root->hits;
    EXPECT_TRUE(std::none_of(hits.begin(), hits.end(), [](const tbxui::Hit& h) {
        return h.tooltip.find("Click: own notes") != std::string::npos ||
               h.tooltip.find("Copy bars 1-2") != std::string::npos;
    }));
    EXPECT_TRUE(r.driver.HasTooltip("Follow on: the page turns with the loop. Click to keep this page"));

    // Bar 4 on page 2, then two bars: one page, page 1, the last bar's fill.
    r.driver.ClickTooltip("Put a fill into bar 4");
    r.driver.ClickTooltip("Show bars 3-4 (Follow turns off)");
    ASSERT_EQ(r.root->gridPage, 1);
    tbx::Loop two = fourBars(16, 4);
    two.length_bars = 2;
    r.use(two);
    EXPECT_EQ(r.root->gridPage, 0);
    EXPECT_FALSE(r.driver.HasTooltip("Show bars 1-2 (Follow turns off)"));
    EXPECT_TRUE(r.driver.HasTooltip("A fill for bar 2 (undo takes it out)"));
    EXPECT_FALSE(r.driver.HasTooltip("Bar 1: show bars 1-2"));
}

// ---- Follow and the overview ---------------------------------------------------------

// The page follows the step under the playhead, whatever a bar holds.
TEST(ToolRow, FollowTurnsThePageWithThePlayhead) {
    struct Case {
        const char* name;
        int spb, beatSteps;
        double beats;
        int page, bar;
    };
    const Case cases[] = {
        {"16 steps, bar 2", 16, 4, 7.9, 0, 1},   {"16 steps, bar 3", 16, 4, 8.25, 1, 2},
        {"12 steps, bar 3", 12, 3, 6.5, 1, 2},   {"12 steps, bar 2", 12, 3, 5.9, 0, 1},
        {"32 steps, bar 2", 32, 8, 8.5, 0, 1},   {"32 steps, bar 4", 32, 8, 30.0, 1, 3},
        {"past the loop's end", 16, 4, 17.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRow r;
        r.use(fourBars(c.spb, c.beatSteps));
        r.playAt(c.beats);
        EXPECT_EQ(r.playheadBar(), c.bar);
        EXPECT_EQ(r.root->gridPage, c.page);
        EXPECT_TRUE(r.root->followPlay);
    }
}

TEST(ToolRow, APageChosenWhilePlayingStaysUntilFollowIsClicked) {
    ToolRow r;
    r.use(fourBars(16, 4));
    r.playAt(9.0);
    r.driver.Render();
    ASSERT_EQ(r.root->gridPage, 1);
    r.driver.ClickTooltip("Show bars 1-2 (Follow turns off)");
    r.playAt(10.0);
    r.driver.Render();
    EXPECT_EQ(r.root->gridPage, 0);
    EXPECT_FALSE(r.root->followPlay);
    // Follow jumps to the playhead's page at once, not at the next frame.
    r.driver.ClickTooltip("Follow off: click to let the page turn with the loop");
    EXPECT_TRUE(r.root->followPlay);
    EXPECT_EQ(r.root->gridPage, 1);
    // Stopped, Follow leaves the page where it is.
    r.host->stop();
    r.host->block(16);
    r.driver.ClickTooltip("Show bars 1-2 (Follow turns off)");
    r.driver.ClickTooltip("Follow off: click to let the page turn with the loop");
    EXPECT_EQ(r.root->gridPage, 0);
}

TEST(ToolRow, TheOverviewsBarsTurnThePage) {
    struct Case {
        int spb, beatSteps;
        const char* tip;
        int page;
    };
    const Case cases[] = {
        {16, 4, "Bar 3: show bars 3-4", 1}, {16, 4, "Bar 2: show bars 1-2", 0}, {12, 3, "Bar 4: show bars 3-4", 1},
        {32, 8, "Bar 1: show bars 1-2", 0}, {32, 8, "Bar 3: show bars 3-4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        ToolRow r;
        r.use(fourBars(c.spb, c.beatSteps));
        r.root->gridPage = 1 - c.page;
        r.driver.Render();
        r.driver.ClickTooltip(c.tip);
        EXPECT_EQ(r.root->gridPage, c.page);
        EXPECT_FALSE(r.root->followPlay);
        // The page's button and the bars of the page are lit.
        const Image frame = r.driver.Render();
        for (int page = 0; page < 2; ++page) {
            const IRECT button = r.driver.RegionByTooltip(page == 0 ? "Show bars 1-2 (Follow turns off)"
                                                                    : "Show bars 3-4 (Follow turns off)");
            EXPECT_EQ(frame.Pixel(static_cast<int>(button.L) + 2, static_cast<int>(button.MH())) == tbxui::kInk,
                      page == c.page);
        }
        for (int b = 0; b < 4; ++b) {
            const IColor fill = frame.Pixel(static_cast<int>(r.overviewBar(b).MW()), static_cast<int>(kOverview.T) + 1);
            EXPECT_EQ(fill == IColor(255, 36, 36, 43), b / 2 == c.page) << "bar " << b + 1;
        }
    }
}

// ---- Loops at the edges ---------------------------------------------------------------

TEST(ToolRow, ALoopWithoutPartsIsDimmedAndAnswersNothing) {
    ToolRow r(false);
    const Image frame = r.driver.Render();
    EXPECT_FALSE(r.regionInRow());
    EXPECT_EQ(frame.Pixel(69, 136), tbxui::kInk4);  // the selected tool
    EXPECT_EQ(frame.Pixel(878, 128), tbxui::kRaised) << "the fill button, disabled";
    r.driver.Click(90.f, 136.f);
    r.driver.Click(906.f, 136.f);
    EXPECT_TRUE(r.driver.Platform().CallsOf(MenuCall::Kind::Menu).empty());

    // A loop whose parts were all taken out is the same.
    ToolRow emptied;
    emptied.lengthFour();
    tbx::Loop loop = emptied.t().loop;
    loop.tracks.clear();
    emptied.t().SetLoop(loop);
    emptied.t().PublishSnapshot();
    emptied.driver.Render();
    EXPECT_FALSE(emptied.regionInRow());
}

// Sixty-four parts crowd the overview's rows, but every mark stays inside
// its bar and every bar still answers.
TEST(ToolRow, SixtyFourPartsOfThirtyTwoStepsStayInsideTheOverview) {
    ToolRow r;
    r.use(fourBars(32, 8, 64));
    r.playAt(3.0);
    const Image frame = r.driver.Render();
    for (int b = 1; b <= 4; ++b)
        EXPECT_TRUE(r.driver.HasTooltip("Bar " + std::to_string(b) + ": show bars " + (b <= 2 ? "1-2" : "3-4")));
    for (int x = static_cast<int>(kOverview.L); x < static_cast<int>(kOverview.R); ++x) {
        EXPECT_EQ(frame.Pixel(x, static_cast<int>(kOverview.B) + 1), tbxui::kBg) << x;
        EXPECT_EQ(frame.Pixel(x, static_cast<int>(kOverview.T) - 2), tbxui::kBg) << x;
    }
    EXPECT_EQ(r.playheadBar(), 0);
}

}  // namespace
