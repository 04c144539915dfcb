// The tool row above the part rows (the step tools, the page view of a
// four-bar loop or the selected tool's hint, and the fill of each bar) and
// the overview of bars under it. Bars, steps and pages come from the loop as
// it is shown; bars 3-4 and the bar fills are the edited loop's, because
// those are what the commands change.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "model/fill_names.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

// The five step tools, index = Root::stepTool = the first values of tbx::ops::StepTool.
constexpr int kTools = 5;
constexpr std::array<const char*, kTools> kToolNames{"Hit", "x2", "x3", "x4", "Chance"};
constexpr std::array<float, kTools> kToolW{46.f, 36.f, 36.f, 36.f, 64.f};
constexpr std::array<const char*, kTools> kToolTips{
    "Click a step to add or remove a hit",
    "Click a step: 2 hits inside it (click it again: one hit)",
    "Click a step: 3 hits inside it (click it again: one hit)",
    "Click a step: 4 hits inside it (click it again: one hit)",
    "Click a step: it plays 75 % of the time, click again for 50, 25 or always",
};
constexpr std::array<const char*, kTools> kToolHints{
    "Alt-click a hit: chance. Right-click: roll.",
    "Click steps for 2 hits inside.",
    "Click steps for 3 hits inside.",
    "Click steps for 4 hits inside.",
    "Click hits for a chance.",
};

constexpr float kTextSize = 12.f;
constexpr float kLinkW = 22.f;       // room of the bars 3-4 link inside the view pill
constexpr float kBarPitch = 30.f;    // one fill-bar button and its gap
constexpr float kBarsEnd = 766.f;    // fillX + 30 x bars: the bar buttons end at 832 whatever the bars
constexpr float kOverviewGap = 4.f;  // between two bars of the overview

constexpr IColor kFollowOn(255, 31, 58, 42);
constexpr IColor kOnPage(255, 36, 36, 43);

int barsOf(const tbx::Loop& loop) { return std::max(1, loop.bars); }
int stepsPerBarOf(const tbx::Loop& loop) { return std::max(1, loop.steps_per_bar); }
int stepsOf(const tbx::Loop& loop) { return std::max(1, loop.bars * loop.steps_per_bar); }

// The step under the playhead (in quarter notes of four steps), or -1 while stopped.
int playStep(const tbx::Tambrix& core, int steps) {
    const double beats = core.player.playhead();
    if (!(beats >= 0.0)) return -1;
    return static_cast<int>(static_cast<long long>(std::floor(4.0 * beats)) % std::max(1, steps));
}

// The user's fill of a bar when it names a fill kind.
bool knownFill(const tbx::BarFill* choice, tbx::Fill& kind) {
    return choice != nullptr && tbx::fillFromKey(choice->type, kind);
}

// The rounded box behind the tools and the pages.
void pillBox(IGraphics& g, const IRECT& r) {
    g.FillRoundRect(kRaised, r, 6.f);
    g.DrawRoundRect(kPillLine, r.GetPadded(-0.5f), 6.f);
}

// One segment of a pill: a tool or a page.
void segment(IGraphics& g, const IRECT& r, const char* label, bool selected, bool hot, bool dim) {
    if (selected)
        g.FillRoundRect(dim ? kInk4 : kInk, r, 4.f);
    else if (hot)
        g.FillRoundRect(kRaised2, r, 4.f);
    const IColor ink = selected ? kBg : dim ? kInk4 : kInk2;
    g.DrawText(textStyle(kFont600, kTextSize, ink, EAlign::Center), label, r);
}

// A stand-alone button of the row (Follow off, Copy 1-2).
void plainBox(IGraphics& g, const IRECT& r, const char* label, bool hot) {
    g.FillRoundRect(hot ? kRaised2 : kRaised, r, 6.f);
    g.DrawRoundRect(kPillLine, r.GetPadded(-0.5f), 6.f);
    g.DrawText(textStyle(kFont600, kTextSize, kInk2, EAlign::Center), label, r);
}

// Two chain links around (cx, cy): overlapping when linked, apart when not.
void linkIcon(IGraphics& g, float cx, float cy, bool linked) {
    const IColor c = linked ? kOk : kOrange;
    const float a = linked ? 8.f : 9.f, b = linked ? -1.f : 2.f;  // outer and inner ends of each link
    g.DrawRoundRect(c, IRECT(cx - a, cy - 3.5f, cx - b, cy + 3.5f), 3.f, nullptr, 1.5f);
    g.DrawRoundRect(c, IRECT(cx + b, cy - 3.5f, cx + a, cy + 3.5f), 3.f, nullptr, 1.5f);
}

const char* linkTip(bool linked, int pageEdits) {
    if (linked && pageEdits == 1)
        return "3-4 follow 1-2, and clicks on 1-2 reach 3-4 (0.9.3, dot). Click: own notes for 3-4. Right-click: a "
               "click changes only its page";
    if (linked)
        return "3-4 follow 1-2. A click changes only its own page. Click: own notes for 3-4. Right-click: clicks on "
               "1-2 reach 3-4 (0.9.3)";
    return "Bars 3-4 have their own notes. Click: they follow 1-2 again (Undo brings yours back). Right-click: how "
           "clicks on 1-2 work";
}

using Item = IPopupMenu::Item;

int checkedIf(bool on) { return on ? Item::kChecked : Item::kNoFlags; }

// The bar-fill menu for `bar`, built anew at every opening; the frame's menu
// dispatch reads the bar beside it.
void openBarFillMenu(Root& root, const IRECT& anchor, int bar) {
    IPopupMenu& menu = root.barFillMenu;
    const tbx::Loop& loop = root.core.loop;
    menu.Clear();
    root.barFillMenuBar = bar;
    const tbx::BarFill* choice = tbx::barFill(loop, bar);
    for (int i = 0; i < tbx::kFillCount; ++i) {
        const auto kind = static_cast<tbx::Fill>(i);
        const std::string reason = tbx::fillMissing(loop, kind);
        std::string text = tbx::fillLabel(kind);
        if (!reason.empty()) text += "  (" + reason + ")";
        menu.AddItem(text, checkedIf(choice != nullptr && choice->type == tbx::fillKey(kind)) |
                               (reason.empty() ? Item::kNoFlags : Item::kDisabled));
    }
    menu.AddSeparator();
    menu.AddItem("No fill in this bar", checkedIf(choice != nullptr && choice->type == "none"));
    menu.AddItem("Automatic", checkedIf(choice == nullptr));
    if (IGraphics* ui = root.GetUI()) ui->CreatePopupMenu(root, menu, anchor);
}

// How clicks on bars 1-2 reach bars 3-4; the item's index is the mode.
void openPageEditMenu(Root& root, const IRECT& anchor) {
    IPopupMenu& menu = root.pageEditMenu;
    menu.Clear();
    menu.AddItem("A click changes only its own page", checkedIf(root.core.loop.page_edits == 0));
    menu.AddItem("A click on 1-2 also plays in 3-4 while they follow (0.9.3)",
                 checkedIf(root.core.loop.page_edits == 1));
    if (IGraphics* ui = root.GetUI()) ui->CreatePopupMenu(root, menu, anchor);
}

// Pages 1-2 and 3-4, the bars 3-4 link, Follow and Copy 1-2, for a loop
// shown a half at a time.
void pageView(Root& root, IGraphics& g, const IRECT& r, float fillX) {
    const float T = r.T, B = r.B;
    const tbx::Loop& edited = root.core.loop;
    const float linkW = root.core.hasLoop && tbx::bars34Half(edited) > 0 ? kLinkW : 0.f;
    const bool linked = tbx::bars34Linked(edited);
    g.DrawText(textStyle(kFont600, kTextSize, kInk3), "VIEW", IRECT(304.f, T, 344.f, B));
    pillBox(g, IRECT(344.f, T, 440.f + linkW, B));
    const bool first = root.shownGrid(root.gridPage).firstStep == 0;
    const IRECT page12(347.f, T + 3.f, 392.f, B - 3.f);
    const IRECT page34(392.f + linkW, T + 3.f, 437.f + linkW, B - 3.f);
    segment(g, page12, "1-2", first, root.isHovered(page12), false);
    segment(g, page34, "3-4", !first, root.isHovered(page34), false);
    // Every page chosen by hand turns Follow off.
    auto showPage = [&root](int page) {
        return [&root, page] {
            root.gridPage = page;
            root.followPlay = false;
        };
    };
    root.add(page12, showPage(0), "Show bars 1-2 (Follow turns off)");
    root.add(page34, showPage(1), "Show bars 3-4 (Follow turns off)");

    if (linkW > 0.f) {
        const IRECT link(392.f, T + 3.f, 414.f, B - 3.f);
        if (root.isHovered(link)) g.FillRoundRect(kRaised2, link, 4.f);
        linkIcon(g, link.MW(), r.MH(), linked);
        if (linked && edited.page_edits == 1) g.FillCircle(kOk, link.MW(), B - 2.5f, 1.6f);
        root.add(link, [&root, link, linked] {
            if (root.mouseMod.R)
                openPageEditMenu(root, link);
            else
                root.core.SetBars34Linked(!linked);
        }, linkTip(linked, edited.page_edits));
    }

    const IRECT follow(448.f + linkW, T, 524.f + linkW, B);
    if (root.followPlay) {
        g.FillRoundRect(kFollowOn, follow, 6.f);
        g.DrawRoundRect(kOk, follow.GetPadded(-0.5f), 6.f);
        g.DrawText(textStyle(kFont600, kTextSize, kOk, EAlign::Center), "Follow", follow);
    } else {
        plainBox(g, follow, "Follow", root.isHovered(follow));
    }
    root.add(follow, [&root] {
        root.followPlay = !root.followPlay;
        root.followPage();
    }, root.followPlay ? "Follow on: the page turns with the loop. Click to keep this page"
                       : "Follow off: click to let the page turn with the loop");

    const float copyL = 532.f + linkW;
    if (linkW > 0.f && (fillX - 10.f) - copyL >= 70.f) {
        const IRECT copy(copyL, T, std::min(fillX - 10.f, 616.f + linkW), B);
        plainBox(g, copy, "Copy 1-2", root.isHovered(copy));
        root.add(copy, [&root, show34 = showPage(1)] {
            root.core.CopyBars12To34();
            show34();
        }, "Copy bars 1-2 onto bars 3-4 exactly and show them, then edit 3-4 on their own");
    }
}

// "FILL BAR", a button per bar choosing the bar the fill button edits, and
// the fill button with its menu.
void fillArea(Root& root, IGraphics& g, const IRECT& r, bool hasParts, int bars, float fillX) {
    const float T = r.T, B = r.B;
    const tbx::Loop& edited = root.core.loop;
    g.DrawText(textStyle(kFont600, kTextSize, kInk3), "FILL BAR", IRECT(fillX, T, fillX + 66.f, B));
    const int sel = root.fillBar >= 0 && root.fillBar < bars ? root.fillBar : bars - 1;
    for (int b = 0; b < bars; ++b) {
        const float left = fillX + 70.f + kBarPitch * static_cast<float>(b);
        const IRECT bar(left, T, left + 26.f, B);
        const std::string number = std::to_string(b + 1);
        if (b == sel) {
            g.FillRoundRect(hasParts ? kInk : kInk4, bar, 5.f);
        } else {
            g.FillRoundRect(hasParts && root.isHovered(bar) ? kRaised2 : kRaised, bar, 5.f);
            g.DrawRoundRect(kPillLine, bar.GetPadded(-0.5f), 5.f);
        }
        const IColor ink = b == sel ? kBg : hasParts ? kInk2 : kInk4;
        g.DrawText(textStyle(kFont600, kTextSize, ink, EAlign::Center), number, bar);
        if (!hasParts) continue;
        const tbx::BarFill* choice = tbx::barFill(edited, b);
        if (choice != nullptr && choice->type != "none") g.FillCircle(kOrange, bar.R - 5.f, T + 5.f, 2.f);
        tbx::Fill kind{};
        root.add(bar, [&root, b] { root.fillBar = b; },
                 knownFill(choice, kind) ? "Bar " + number + ": " + tbx::fillLabel(kind)
                                         : "Put a fill into bar " + number);
    }

    const tbx::BarFill* choice = hasParts ? tbx::barFill(edited, sel) : nullptr;
    tbx::Fill kind{};
    const bool filled = knownFill(choice, kind);
    std::string label = "Add fill";
    if (filled)
        label = tbx::fillLabel(kind);
    else if (choice != nullptr && choice->type == "none")
        label = "No fill";
    const std::string number = std::to_string(sel + 1);
    const IRECT fillButton(846.f, T, 966.f, B);
    root.button(g, fillButton, label, [&root, fillButton, sel] { openBarFillMenu(root, fillButton, sel); }, 2, filled,
                hasParts,
                filled ? "Change the fill of bar " + number + ": pick a type (the same one again: another take)"
                       : "A fill for bar " + number + " (undo takes it out)");
}

}  // namespace

void Root::followPage() {
    const tbx::GridLayout grid = shownGrid(0);
    if (grid.pages < 2) {
        gridPage = 0;
        return;
    }
    if (!followPlay) return;
    const int step = playStep(core, grid.steps);
    if (step < 0) return;
    gridPage = step / std::max(1, grid.shownSteps) > 0 ? 1 : 0;
}

void Root::toolRow(IGraphics& g, const IRECT& r, bool hasParts) {
    const float T = r.T, B = r.B;
    const int bars = barsOf(shownLoop(core));
    const float fillX = kBarsEnd - kBarPitch * static_cast<float>(bars);

    // Step tools.
    g.DrawText(textStyle(kFont600, kTextSize, kInk3), "STEP", IRECT(24.f, T, 64.f, B));
    pillBox(g, IRECT(64.f, T, 288.f, B));
    float x = 67.f;
    for (int i = 0; i < kTools; ++i) {
        const IRECT tool(x, T + 3.f, x + kToolW[static_cast<size_t>(i)], B - 3.f);
        x = tool.R;
        segment(g, tool, kToolNames[static_cast<size_t>(i)], stepTool == i, hasParts && isHovered(tool), !hasParts);
        if (hasParts) add(tool, [this, i] { stepTool = i; }, kToolTips[static_cast<size_t>(i)]);
    }

    // The page view of a loop shown a half at a time, else the tool's hint.
    if (hasParts && shownGrid(gridPage).pages == 2) {
        pageView(*this, g, r, fillX);
    } else if (const float avail = fillX - 288.f - 28.f; avail > 60.f) {
        const size_t tool = static_cast<size_t>(std::clamp(stepTool, 0, kTools - 1));
        g.DrawText(textStyle(kFont500, kTextSize, kInk3), fit(g, kFont500, kTextSize, kToolHints[tool], avail),
                   IRECT(302.f, T, fillX - 14.f, B));
    }
    fillArea(*this, g, r, hasParts, bars, fillX);
}

void Root::overview(IGraphics& g, const IRECT& r, const tbx::GridLayout& grid) {
    const tbx::Loop& shown = shownLoop(core);
    const tbx::Loop& edited = core.loop;
    const int n = barsOf(shown), spb = stepsPerBarOf(shown);
    const float w = (r.W() - kOverviewGap * static_cast<float>(n - 1)) / static_cast<float>(n);
    const int parts = std::max(1, static_cast<int>(shown.tracks.size()));
    const bool ownBars34 = core.hasLoop && tbx::bars34Half(edited) >= 1 && !tbx::bars34Linked(edited);
    const int play = playStep(core, stepsOf(shown));
    const int perPage = std::max(1, grid.shownSteps);

    for (int c = 0; c < n; ++c) {
        const float left = r.L + static_cast<float>(c) * (w + kOverviewGap);
        const IRECT bar(left, r.T, left + w, r.B);
        const int first = c * spb;
        const bool onPage = first >= grid.firstStep && first < grid.firstStep + grid.shownSteps;
        g.FillRoundRect(onPage ? kOnPage : isHovered(bar) ? kRaised2 : kRaised, bar, 4.f);
        const IColor outline = c >= 2 && ownBars34 ? kOrange : !onPage ? kPillLine : kInk3;
        g.DrawRoundRect(outline, bar.GetPadded(-0.5f), 4.f);

        // The x of a step of this bar, at the middle of its slot.
        auto stepX = [&](int s) {
            return left + 3.f + (static_cast<float>(s - first) + 0.5f) * (w - 6.f) / static_cast<float>(spb);
        };
        for (size_t i = 0; i < shown.tracks.size(); ++i) {
            const tbx::Track& part = shown.tracks[i];
            if (part.mute) continue;
            const float y = r.T + 3.f + (r.H() - 6.f) * (static_cast<float>(i) + 0.5f) / static_cast<float>(parts);
            IColor color = partColor(part.role);
            for (const tbx::Note& note : part.notes) {
                if (note.step < first || note.step >= first + spb) continue;
                color.A = std::clamp(static_cast<int>(static_cast<float>(note.vel) * 135.f / 127.f + 120.f), 0, 255);
                const float nx = stepX(note.step);
                g.FillRect(color, IRECT(nx - 1.f, y - 1.f, nx + 1.f, y + 1.f));
            }
        }
        if (play >= first && play < first + spb) {
            const float px = stepX(play);
            g.FillRect(kRed, IRECT(px - 0.75f, r.T + 1.f, px + 0.75f, r.B - 1.f));
        }

        const int page = first >= perPage ? 1 : 0;
        add(bar, [this, page] {
            gridPage = page;
            followPlay = false;
        }, "Bar " + std::to_string(c + 1) + ": show bars " + (page == 1 ? "3-4" : "1-2"));
    }
}

}  // namespace tbxui
