// The loop panel: the view switch and the loop's buttons, the status line,
// the Sounds button, and where the tool row, the rows or the mixer and the
// two bars lie. It decides the grid layout of the frame, which every painter
// of the step grid below it is handed, so that all of them agree on the cells.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arrange/song.h"
#include "model/roles.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kLeft = 24.f, kRight = 966.f;  // the panel's sides
constexpr float kButtonsTop = 84.f, kButtonsBottom = 118.f;
constexpr float kPlayModeWidth = 142.f;  // the host play-mode button and its gap
constexpr float kUseLoopX = 336.f;       // "Use a loop" without it
constexpr float kExportX = 874.f;
constexpr float kSoundsWidth = 230.f;
constexpr float kStatusRight = 624.f;     // the status text stops short of the Sounds button
constexpr float kStatusMinWidth = 60.f;   // narrower areas send every sentence to the toast
constexpr float kRowH = 38.f;
constexpr float kGridLeft = 376.f, kGridRight = 896.f;
constexpr float kSongBlockGap = 4.f;
constexpr float kToastMaxWidth = 918.f;
constexpr IRECT kStepRows(24.f, 174.f, 966.f, 548.f);
constexpr IRECT kMixerRows(24.f, 128.f, 966.f, 620.f);
constexpr IRECT kToolRow(24.f, 124.f, 966.f, 148.f);
constexpr IRECT kOverview(24.f, 152.f, 362.f, 172.f);
constexpr IRECT kArrangeBar(24.f, 556.f, 966.f, 586.f);
constexpr IRECT kKitBar(24.f, 592.f, 966.f, 622.f);

constexpr IColor kPlayheadGlow(60, kRed.R, kRed.G, kRed.B);
constexpr IColor kSongPast(70, 0, 0, 0);  // the part of the active section already played

constexpr tbx::Role kFirstAddable = tbx::Role::Clap;  // the add-part menu lists Clap ... Tom
constexpr tbx::Role kLastAddable = tbx::Role::Tom;

constexpr const char* kUseLoopTip =
    "Match a loop: take its tempo, swing and groove. Loop to kit: its rhythm and sounds";
constexpr const char* kTapTip = "Tap to build: tap a rhythm, TAMBRIX builds a loop of your genre around it";
constexpr const char* kSoundsTip = "Add your own sounds, or pick another library folder";

// What every piece of one frame reads of the loop and the transport, each
// atomic read once.
struct Frame {
    const tbx::Loop* shown = nullptr;  // the arranged loop when it matches the edited one part for part
    int playStep = -1;                 // step of the shown loop under the playhead; -1 stopped
    double songBar = -1.0;             // fractional bar of the played loop; -1 stopped
    tbx::GridLayout grid;
};

Frame frameOf(const Root& r) {
    Frame f;
    const tbx::Tambrix& core = r.core;
    f.shown = &shownLoop(core);
    const tbx::Loop& shown = *f.shown;
    const int steps = std::max(1, shown.bars * shown.steps_per_bar);
    const double playhead = core.player.playhead();
    if (playhead >= 0.0) {
        f.playStep = static_cast<int>(static_cast<long long>(std::floor(playhead * 4.0)) % steps);
        f.songBar = playhead * 4.0 / std::max(1, core.played.played.steps_per_bar);
    }
    f.grid = r.shownGrid(r.gridPage);
    return f;
}

std::string formatted(const char* format, int a, int b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

void viewSwitch(Root& r, IGraphics& g) {
    const IRECT box(24.f, kButtonsTop, 196.f, kButtonsBottom);
    g.FillRoundRect(kRaised, box, 7.f);
    g.DrawRoundRect(kPillLine, box.GetPadded(-0.5f), 7.f);
    const struct {
        IRECT rect;
        const char* label;
        bool mixer;
    } segments[] = {{IRECT(27.f, 87.f, 109.f, 115.f), "Step", false},
                    {IRECT(111.f, 87.f, 193.f, 115.f), "Mixer", true}};
    for (const auto& s : segments) {
        const bool selected = r.mixerShown == s.mixer;
        if (selected)
            g.FillRoundRect(kInk, s.rect, 5.f);
        else if (r.isHovered(s.rect))
            g.FillRoundRect(kRaised2, s.rect, 5.f);
        g.DrawText(textStyle(kFont600, 13.f, selected ? kBg : kInk2, EAlign::Center), s.label, s.rect);
        r.add(s.rect, [&r, mixer = s.mixer] { r.mixerShown = mixer; }, "");
    }
}

// The section blocks of a song in place of the bar numbers, the active one
// darkened from the playhead on, and the song's length or position.
void songHeader(const Root& r, IGraphics& g, const Frame& f) {
    const std::vector<tbx::SongSection> sections = tbx::songSections(r.core.loop);
    int total = 0;
    for (const tbx::SongSection& s : sections) total += s.bars;
    const int gaps = std::max(0, static_cast<int>(sections.size()) - 1);
    const float span = (kGridRight - kGridLeft) - kSongBlockGap * static_cast<float>(gaps);
    const IText labelStyle = textStyle(kFont600, 12.f, kInk2);
    float x = kGridLeft;
    int first = 0;
    for (const tbx::SongSection& s : sections) {
        const float w = static_cast<float>(s.bars) * span / static_cast<float>(std::max(1, total));
        const IRECT block(x, 153.f, x + w, 171.f);
        const bool active = f.songBar >= first && f.songBar < first + s.bars;
        if (active) {
            g.FillRoundRect(kInk, block, 4.f);
            const float played = w * static_cast<float>(f.songBar - first) / static_cast<float>(s.bars);
            g.FillRect(kSongPast, IRECT(block.L + played, block.T, block.R, block.B));
        } else {
            g.FillRoundRect(kRaised, block, 4.f);
        }
        std::string label = s.name + "  " + std::to_string(s.bars);
        if (w - 10.f < g.MeasureText(labelStyle, label)) label = Root::fit(g, kFont600, 12.f, s.name, w - 8.f);
        g.DrawText(textStyle(kFont600, 12.f, active ? kBg : kInk2), label,
                   IRECT(block.L + 6.f, 153.f, block.R - 2.f, 171.f));
        x += w + kSongBlockGap;
        first += s.bars;
    }
    const std::string title = f.songBar >= 0.0
                                  ? formatted("SONG  BAR %d / %d", static_cast<int>(f.songBar) + 1, total)
                                  : formatted("SONG  %d BARS", total);
    g.DrawText(labelStyle, title, IRECT(24.f, 153.f, 366.f, 171.f));
}

// A bar's number on its first step, the beats' numbers where a beat is wide
// enough to read them.
void barNumbers(IGraphics& g, const tbx::GridLayout& grid) {
    const int group = std::max(1, grid.stepsPerGroup);
    const bool beatsReadable = grid.cellW() * static_cast<float>(group) >= 30.f;
    for (int i = 0; i < grid.shownSteps; i += group) {
        const int s = grid.firstStep + i;
        const float x = grid.x(s);
        const IRECT at(x, 154.f, x + 60.f, 170.f);
        if (s % grid.stepsPerBar == 0)
            g.DrawText(textStyle(kFont600, 12.f, kInk), formatted("BAR %d", s / grid.stepsPerBar + 1), at);
        else if (beatsReadable)
            g.DrawText(textStyle(kFont600, 12.f, kInk3), formatted("%d", (s % grid.stepsPerBar) / group + 1), at);
    }
}

// The part rows (or the mixer) scrolled inside their view, the playhead
// column over the rows and the scroll thumb.
void rowsArea(Root& r, IGraphics& g, const Frame& f) {
    const bool mixer = r.mixerShown;
    r.rowsView = mixer ? kMixerRows : kStepRows;
    const IRECT view = r.rowsView;
    if (mixer) r.mixerView(g, view);
    const std::vector<size_t> rows = r.ShownRows();
    r.rowsContentH = mixer ? 0.f : static_cast<float>(rows.size()) * kRowH;
    r.rowsScroll = std::clamp(r.rowsScroll, 0.f, std::max(0.f, r.rowsContentH - view.H()));

    g.PathClipRegion(view);
    if (!mixer) {
        for (size_t j = 0; j < rows.size(); ++j) {
            const float top = view.T + static_cast<float>(j) * kRowH - r.rowsScroll;
            if (top + kRowH < view.T || top > view.B || rows[j] >= f.shown->tracks.size()) continue;
            r.row(g, f.shown->tracks[rows[j]], top, f.playStep, f.grid);
        }
        const tbx::GridLayout& grid = f.grid;
        if (f.playStep >= grid.firstStep && f.playStep < grid.firstStep + grid.shownSteps) {
            const float c = grid.x(f.playStep) + grid.cellW() / 2.f;
            const float bottom = std::min(view.T + r.rowsContentH - r.rowsScroll, view.B);
            g.FillRect(kPlayheadGlow, IRECT(c - 3.f, view.T, c + 3.f, bottom));
            g.FillRect(kRed, IRECT(c - 1.f, view.T, c + 1.f, bottom));
        }
    }
    g.PathClipRegion();

    const float h = view.H();
    if (r.rowsContentH > h) {
        const float thumb = h * h / r.rowsContentH;
        const float top = view.T + r.rowsScroll / (r.rowsContentH - h) * (h - thumb);
        g.FillRoundRect(kInk4, IRECT(970.f, top, 973.f, top + thumb), 1.5f);
    }
}

// A status sentence too long for its place in the button row, centred over
// the bottom of the rows.
void statusToast(IGraphics& g, const std::string& sentence) {
    const float w = std::min(g.MeasureText(textStyle(kFont500, 12.f, kInk), sentence) + 32.f, kToastMaxWidth);
    const float span = kRight - kLeft;
    const IRECT box(kLeft + (span - w) / 2.f, 512.f, kLeft + (span + w) / 2.f, 544.f);
    g.FillRoundRect(kTipFill, box, 6.f);
    g.DrawRoundRect(kTipLine, box.GetPadded(-0.5f), 6.f);
    g.DrawText(textStyle(kFont500, 12.f, kInk, EAlign::Center), Root::fit(g, kFont500, 12.f, sentence, w - 24.f), box);
}

void emptyText(const Root& r, IGraphics& g) {
    const tbx::Tambrix& core = r.core;
    const char* text = core.loading.load() ? "Loading the sounds..."
                       : !core.catalog || core.catalog->samples().empty()
                           ? "Choose your TAMBRIX sounds folder (Sounds, above) to start."
                           : "Press BUILD.";
    g.DrawText(textStyle(kFont500, 15.f, kInk3, EAlign::Center), text, r.rowsView);
}

}  // namespace

void Root::loopPanel(IGraphics& g) {
    const tbx::Loop& loop = core.loop;
    const bool hasParts = !loop.tracks.empty();
    const bool matching = core.matchBusy.load();
    const bool kitIdle = core.kitStage == 0;

    viewSwitch(*this, g);

    const IRECT addPart(206.f, kButtonsTop, 326.f, kButtonsBottom);
    button(g, addPart, "+ Add part", [this, addPart] {
        addPartMenu.Clear();
        addPartRoles.clear();
        for (int role = static_cast<int>(kFirstAddable); role <= static_cast<int>(kLastAddable); ++role) {
            addPartMenu.AddItem(tbx::roleLabel(static_cast<tbx::Role>(role)));
            addPartRoles.push_back(static_cast<tbx::Role>(role));
        }
        if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, addPartMenu, addPart);
    }, 0, false, hasParts, "");

    // A plug-in has the host play-mode button before "Use a loop"; the
    // standalone application has no host to play along with.
    const bool playMode = playModeShown();
    if (playMode) playModeButton(g, IRECT(kUseLoopX, kButtonsTop, kUseLoopX + kPlayModeWidth - 10.f, kButtonsBottom));
    const float useX = playMode ? kUseLoopX + kPlayModeWidth : kUseLoopX;
    const IRECT useLoop(useX, kButtonsTop, useX + 118.f, kButtonsBottom);
    button(g, useLoop, matching ? "Listening..." : "Use a loop", [this, useLoop] {
        indexedLoops = core.IndexedLoops(24);
        useLoopMenu.Clear();  // the two submenus go with their items
        matchLoopSubmenu = nullptr;
        kitLoopSubmenu = nullptr;
        useLoopMenu.AddItem("Match a loop...");
        useLoopMenu.AddItem("Loop to kit...");
        if (!indexedLoops.empty()) {
            useLoopMenu.AddSeparator();
            auto match = std::make_unique<IPopupMenu>();
            auto kit = std::make_unique<IPopupMenu>();
            for (const auto& [label, path] : indexedLoops) {
                match->AddItem(label);
                kit->AddItem(label);
            }
            matchLoopSubmenu = match.get();
            kitLoopSubmenu = kit.get();
            useLoopMenu.AddItem("Match one of your loops", std::move(match));
            useLoopMenu.AddItem("Loop to kit from your loops", std::move(kit));
        }
        if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, useLoopMenu, useLoop);
    }, 0, false, !matching && kitIdle && hasParts, kUseLoopTip);

    const IRECT tap(useLoop.R + 10.f, kButtonsTop, useLoop.R + 74.f, kButtonsBottom);
    const bool tapEnabled =
        core.catalog && !matching && kitIdle && core.importState == tbx::Tambrix::ImportState::Idle;
    button(g, tap, "Tap", [this] { core.OpenTap(); }, 0, false, tapEnabled, kTapTip);

    button(g, IRECT(kExportX, kButtonsTop, kRight, kButtonsBottom), "Export", [this] {
        if (IGraphics* ui = GetUI())
            ui->PromptForDirectory("", [this](const std::string& f, const std::string& p) {
                onFolderChosen(f, p, [this](const std::string& folder) {
                    std::string message;
                    core.Export(folder, message);
                    core.status = message;
                });
            });
    }, 0, false, hasParts, "");

    // Moved right in a plug-in, Tap would run 36 px under the Sounds button,
    // which then starts 10 px after it instead.
    const float soundsX = std::max(kExportX - 10.f - kSoundsWidth, tap.R + 10.f);
    libraryButton(g, IRECT(soundsX, kButtonsTop, kExportX - 10.f, kButtonsBottom));

    // The status sentence, else the loop's first warning, in the room left
    // between "Tap" and the Sounds button; a sentence that does not fit
    // waits for the toast, a warning that does not fit is not shown.
    const bool sentence = !shownStatus.empty();
    const std::string message = sentence ? shownStatus : loop.warnings.empty() ? "" : loop.warnings.front();
    const IRECT statusArea(tap.R + 14.f, kButtonsTop, kStatusRight, kButtonsBottom);
    bool toast = false;
    if (!message.empty()) {
        const IText style = textStyle(kFont500, 12.f, sentence ? kInk2 : kWarn);
        if (statusArea.W() > kStatusMinWidth && g.MeasureText(style, message) <= statusArea.W())
            g.DrawText(style, message, statusArea);
        else
            toast = sentence;
    }

    followPage();
    const Frame f = frameOf(*this);
    const bool stepView = !mixerShown;
    if (stepView) {
        toolRow(g, kToolRow, hasParts);
        if (hasParts && f.grid.pages == 2) overview(g, kOverview, f.grid);
        if (loop.song_mode) {
            if (hasParts) songHeader(*this, g, f);
        } else {
            barNumbers(g, f.grid);
        }
    }
    rowsArea(*this, g, f);
    if (toast) statusToast(g, shownStatus);
    if (stepView) {
        arrangeBar(g, kArrangeBar, hasParts);
        kitBar(g, kKitBar, hasParts);
    }
    if (!hasParts) emptyText(*this, g);
}

tbx::GridLayout Root::shownGrid(int page) const {
    const tbx::Loop& shown = shownLoop(core);
    return tbx::gridLayout(std::max(1, shown.bars * shown.steps_per_bar), std::max(1, shown.bars),
                           std::max(1, shown.steps_per_bar), shown.beat_steps >= 2 ? shown.beat_steps : 1, kGridLeft,
                           kGridRight, !core.loop.song_mode, kRowH, page);
}

void Root::libraryButton(IGraphics& g, const IRECT& r) {
    g.FillRoundRect(isHovered(r) ? kRaised2 : kRaised, r, 6.f);
    g.DrawRoundRect(kLine, r.GetPadded(-0.5f), 6.f);
    const IColor dot = core.loading.load()                                ? kWarn
                       : core.catalog && !core.catalog->samples().empty() ? kOk
                                                                          : kRed;
    g.FillCircle(dot, r.L + 14.f, r.MH(), 3.5f);
    g.DrawText(textStyle(kFont600, 12.f, kInk), fit(g, kFont600, 12.f, core.LibraryStatus(), r.W() - 34.f),
               IRECT(r.L + 26.f, r.T, r.R - 8.f, r.B));
    add(r, [this, r] {
        soundsMenu.Clear();
        soundsMenu.AddItem("Add your sounds...");
        soundsMenu.AddItem("Choose library folder...");
        soundsMenu.AddItem("Use my sound libraries...");
        if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, soundsMenu, r);
    }, kSoundsTip);
}

void Root::pickLoopFile(bool toKit) {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    ui->PromptForFile(EFileAction::Open, "", "", "wav aif aiff",
                      [this, toKit](const std::string& file, const std::string&) {
                          if (file.empty()) return;
                          if (toKit) {
                              kitScroll = 0.f;
                              core.LoopToKit(file);
                          } else {
                              core.MatchLoop(file);
                          }
                          SetDirty(false);
                      });
}

}  // namespace tbxui
