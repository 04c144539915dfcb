// The part rows: one row per part with its name and sound, its buttons, its
// step cells on the shared grid and its level. A row paints the shown loop
// (what plays, fills written in) but every command, fill edit and stored
// note is looked up in the edited loop by the part's id: the two loops are
// copies, and the edited one is the only one a command may change.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange/step_edit.h"
#include "packages/snare_roll.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kRowsLeft = 24.f, kRowsRight = 966.f;
constexpr float kButtonsLeft = 218.f;    // the first of the five buttons
constexpr float kButtonSize = 26.f;
constexpr float kButtonStep = 30.f;      // a button and the gap after it
constexpr int kMaxSteps = 128;           // no cell beyond this step is drawn or clickable
constexpr float kSilentPct = 0.05f;      // a level at or below this reads "-inf"
constexpr double kFloorDb = -60.0;       // a silent level drags from here
constexpr double kCeilingDb = 6.0;       // the loudest a drag reaches
constexpr float kDraggedSilence = 0.1f;  // a drag below the floor lands here, not at 0
constexpr double kDbPerPixel = 0.1;      // 10 px up = +1 dB

constexpr IColor kSelectedFill(255, 24, 24, 29);
constexpr IColor kSelectedLine(255, 52, 52, 60);
constexpr IColor kMutedStrip(255, 58, 58, 66);
constexpr IColor kMutedCell(255, 110, 110, 120);
constexpr IColor kAccent(110, 255, 255, 255);
constexpr IColor kMark(200, 255, 255, 255);  // fill corners on a hit and ratchet ticks

// The per-tool cell tooltips; the Hit tool (0) has texts that depend on the cell.
constexpr std::array<const char*, 5> toolTip{"", "Click: 2 hits inside this step", "Click: 3 hits inside this step",
                                             "Click: 4 hits inside this step", "Click: a chance for this hit"};

std::string levelText(float pct) {
    if (pct <= kSilentPct) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Root::levelDb(pct));
    // A drag up and back down lands a hair below 100 %: that is 0.0, not "-0.0".
    if (std::string_view(text) == "-0.0") return "0.0";
    return text;
}

// The level a drag of `dy` px (down positive) makes of `start`: in dB, so
// that a pixel is the same step at every level.
float draggedLevel(float start, float dy) {
    const double db = Root::levelDb(start) - kDbPerPixel * dy;
    if (db < kFloorDb) return kDraggedSilence;
    return static_cast<float>(100.0 * std::pow(10.0, std::min(db, kCeilingDb) / 20.0));
}

// M and S: a filled letter while on, a raised one while off.
void letterButton(Root& root, IGraphics& g, const IRECT& r, const char* letter, bool active, Root::Action onClick,
                  const std::string& tip) {
    const bool mute = letter[0] == 'M';
    if (active) {
        g.FillRoundRect(mute ? kWarn : kOk, r, 5.f);
    } else {
        g.FillRoundRect(root.isHovered(r) ? kRaised2 : kRaised, r, 5.f);
        g.DrawRoundRect(kPillLine, r.GetPadded(-0.5f), 5.f, nullptr, 1.f);
    }
    g.DrawText(textStyle(kFont600, 12.f, active ? kBg : kInk2, EAlign::Center), letter, r);
    root.add(r, std::move(onClick), tip);
}

// The Hit tool's tooltip of a cell; an edit is looked up only for a fill cell.
const char* hitToolTip(const tbx::FillCell* cell, const tbx::FillEdit* edit, bool hit) {
    if (edit != nullptr && edit->off)
        return cell->baseHit ? "Your hit (the fill hit here is off). Click: remove your hit"
                             : "Fill hit off. Click to bring it back";
    if (cell != nullptr) {
        if (!cell->hit) return "The fill left this step out. Click to put back what was here";
        return cell->baseHit ? "Fill hit over your hit. Click: the fill hit goes, yours stays"
                             : "Fill hit. Click: remove only this hit. Alt-click: chance. Right-click: roll";
    }
    return hit ? "Click: remove. Alt-click: chance. Right-click: roll" : "Click to add a hit";
}

}  // namespace

std::vector<size_t> Root::ShownRows() const {
    const tbx::Loop& shown = shownLoop(core);
    std::vector<size_t> rows;
    rows.reserve(shown.tracks.size());
    for (size_t i = 0; i < shown.tracks.size(); ++i)
        if (!tbx::p27HiddenPart(core.loop, shown, i)) rows.push_back(i);
    return rows;
}

void Root::row(IGraphics& g, const tbx::Track& part, float y, int playStep, const tbx::GridLayout& grid) {
    const float H = grid.rowHeight;
    const std::string id = part.id;
    const bool playing = core.player.playing.load() || core.player.hostPlaying();
    const bool missing = core.catalog && core.catalog->byId(part.sample) < 0;
    const IColor color = partColor(part.role);

    if (id == selectedPart) {
        const IRECT r(kRowsLeft, y + 2.f, kRowsRight, y + H - 2.f);
        g.FillRoundRect(kSelectedFill, r, 6.f);
        g.DrawRoundRect(kSelectedLine, r.GetPadded(-0.5f), 6.f, nullptr, 1.f);
    }

    // The mute strip in the part's colour.
    const IRECT strip(28.f, y + 4.f, 46.f, y + H - 4.f);
    g.FillRoundRect(part.mute ? kMutedStrip : color, IRECT(35.f, y + 8.f, 40.f, y + H - 8.f), 2.f);
    if (isHovered(strip)) g.DrawRoundRect(kInk3, IRECT(33.f, y + 6.f, 42.f, y + H - 6.f), 3.f, nullptr, 1.f);
    add(strip, [this, id] { core.ToggleMute(id); },
        part.mute ? "Muted: click to hear this part" : "Click to mute this part");

    // Name and sound: a click selects the part and, while nothing plays,
    // lets the user hear the sound of the edited loop's part.
    const IRECT soundRegion(50.f, y + 20.f, 214.f, y + 35.f);
    g.DrawText(textStyle(kFont600, 14.f, part.mute ? kInk3 : kInk), fit(g, kFont600, 14.f, trackName(part), 160.f),
               IRECT(52.f, y + 2.f, 214.f, y + 21.f));
    g.DrawText(textStyle(kFont500, 11.f, missing ? kWarn : isHovered(soundRegion) ? kInk : kInk2),
               fit(g, kFont500, 11.f, human(part.sample), 158.f), IRECT(52.f, y + 20.f, 214.f, y + 35.f));
    const Action listen = [this, id] {
        selectedPart = id;
        if (core.player.playing.load() || core.player.hostPlaying()) return;
        if (const tbx::Track* edited = core.loop.track(id)) core.Audition(edited->sample);
    };
    add(IRECT(48.f, y, 214.f, y + 20.f), listen,
        playing ? "Select this part" : "Click to listen to this part's sound");
    add(soundRegion, listen,
        missing   ? "Not in this library: choose its library folder or pick another sound"
        : playing ? "Select this part"
                  : "Click to listen to this sound");

    // The five buttons, left to right.
    float x = kButtonsLeft;
    auto nextButton = [&x, y] {
        const IRECT r(x, y + 6.f, x + kButtonSize, y + 6.f + kButtonSize);
        x += kButtonStep;
        return r;
    };
    const IRECT die = nextButton();
    if (part.lock_sample) {
        g.FillRoundRect(kRaised, die, 5.f);
        g.DrawRoundRect(kPillLine, die.GetPadded(-0.5f), 5.f, nullptr, 1.f);
        g.DrawRoundRect(kInk4, IRECT(die.MW() - 6.f, die.MH() - 6.f, die.MW() + 6.f, die.MH() + 6.f), 2.5f, nullptr,
                        1.3f);
        add(die, {}, "Sound locked: unlock it to change the sound");
    } else {
        iconButton(g, die, Icon::Die, false, [this, id] { core.ReplaceSample(id); },
                   "Another sound for this part (rhythm, velocity and level stay)");
    }
    iconButton(g, nextButton(), Icon::RhythmLock, part.lock_midi, [this, id] { core.ToggleLockMidi(id); },
               part.lock_midi ? "Rhythm locked: kept when you make a new variation" : "Lock the rhythm (MIDI)");
    iconButton(g, nextButton(), Icon::SoundLock, part.lock_sample, [this, id] { core.ToggleLockSample(id); },
               part.lock_sample ? "Sound locked: kept when you make a new variation" : "Lock the sound (sample)");
    letterButton(*this, g, nextButton(), "M", part.mute, [this, id] { core.ToggleMute(id); },
                 part.mute ? "Muted: click to hear it again" : "Mute this part");
    letterButton(*this, g, nextButton(), "S", part.solo, [this, id] { core.ToggleSolo(id); },
                 part.solo ? "Solo on: click to hear all parts" : "Solo: hear only this part");

    // The step cells.
    const tbx::Loop& shown = shownLoop(core);
    const long long loopSteps = std::max(1LL, static_cast<long long>(shown.bars) * shown.steps_per_bar);
    const long long pageEnd = static_cast<long long>(grid.firstStep) + grid.shownSteps;
    const int end = static_cast<int>(std::min({loopSteps, pageEnd, static_cast<long long>(kMaxSteps)}));
    const int beat = std::max(1, shown.beat_steps);
    std::array<int, kMaxSteps> velocity{};
    for (const tbx::Note& n : part.notes)
        if (n.step >= 0 && n.step < kMaxSteps) velocity[static_cast<size_t>(n.step)] = n.vel;
    const bool edited = core.loop.track(id) != nullptr;
    const float cw = grid.cellW();
    const float side = std::min(cw, grid.cellHeight);
    for (int i = std::max(0, grid.firstStep); i < end; ++i) {
        const float L = grid.x(i), T = y + grid.top(i);
        const float R = L + cw, B = T + grid.cellHeight;
        const IRECT cell(L, T, R, B);
        const int v = velocity[static_cast<size_t>(i)];
        const bool hit = v > 0;
        if (hit) {
            const int alpha = std::clamp(static_cast<int>(v * 150.0 / 127.0 + 105.0), 0, 255);
            g.FillRoundRect(kBg, cell, 3.f);
            g.FillRoundRect((part.mute ? kMutedCell : color).WithAlpha(alpha), cell, 3.f);
            if (v >= 100 && !part.mute) g.FillRect(kAccent, IRECT(L + 2.f, T + 2.f, R - 2.f, T + 4.f));
            if (i == playStep && !part.mute) g.DrawRoundRect(kInk, cell.GetPadded(1.f), 3.5f, nullptr, 1.5f);
        } else {
            g.FillRoundRect(i % beat == 0 ? kStepBeat : kStep, cell, 3.f);
        }

        // What a fill made of this cell: a corner while its hit plays (or
        // its gap holds), an outline once the user turned its hit off.
        const tbx::FillCell* fill = core.played.info.find(id, i);
        const tbx::FillEdit* edit = fill != nullptr ? tbx::fillEditAt(core.loop, id, i) : nullptr;
        float lift = 0.f;
        if (fill != nullptr && (edit == nullptr || !edit->off)) {
            const float s = 0.32f * side;
            if (s > 0.f) {
                g.FillTriangle(hit ? kMark : kInk3, L + 1.f, B - 1.f - s, L + 1.f, B - 1.f, L + 1.f + s, B - 1.f);
                lift = s + 1.f;
            }
        } else if (edit != nullptr) {
            g.DrawRoundRect(kInk3, cell.GetPadded(-1.f), 3.f, nullptr, 1.f);
        }

        // Chance and ratchet of the note the step plays: the fill edit's
        // while it is on, else the stored note's; a fill hit the user never
        // touched has no stored note to describe.
        if (edited) {
            int chance = 100, ratchet = 1;
            bool marked = false;
            if (edit != nullptr && !edit->off) {
                chance = edit->prob;
                ratchet = edit->ratchet;
                marked = true;
            } else if (edit != nullptr || fill == nullptr) {
                if (const tbx::Note* n = tbx::sourceNote(core.loop, id, i)) {
                    chance = n->prob;
                    ratchet = n->ratchet;
                    marked = true;
                }
            }
            if (marked && chance < 100) {
                const float c = (static_cast<float>(100 - std::max(chance, 0)) * 0.5f / 100.f + 0.25f) * side;
                g.FillTriangle(kBg, R - c, T, R, T, R, T + c);
            }
            if (marked && ratchet >= 2) {
                const float spacing = (cw - 4.f) / static_cast<float>(ratchet);
                for (int j = 0; j < ratchet; ++j) {
                    const float cx = L + 2.f + (static_cast<float>(j) + 0.5f) * spacing;
                    g.FillRect(kMark, IRECT(cx - 0.5f, B - 5.f - lift, cx + 0.5f, B - 2.f - lift));
                }
            }
        }

        add(cell, [this, id, i] {
            followPlay = false;  // editing keeps the page the user is working on
            int tool = 0;
            if (mouseMod.R)
                tool = static_cast<int>(tbx::ops::StepTool::CycleRatchet);
            else if (mouseMod.A)
                tool = static_cast<int>(tbx::ops::StepTool::CycleChance);
            else if (stepTool >= 1 && stepTool <= 4)
                tool = stepTool;
            core.EditStep(id, i, tool);
        }, stepTool >= 1 && stepTool <= 4 ? toolTip[static_cast<size_t>(stepTool)] : hitToolTip(fill, edit, hit));
    }

    // The level in dB: dragged live without undo entries, committed once
    // by the frame at the release.
    const IRECT level(906.f, y + 7.f, 962.f, y + 31.f);
    const float value = gainDragPart == id ? gainDragValue : part.gain_pct;
    g.FillRoundRect(isHovered(level) ? kRaised2 : kRaised, level, 5.f);
    g.DrawText(textStyle(kFont500, 12.f, kInk, EAlign::Center), levelText(value), level);
    Hit h;
    h.rect = level;
    h.tooltip = "Level in dB: drag up louder, down quieter (Shift: fine), double-click: back to the generated level";
    h.onClick = [this, id] { selectedPart = id; };
    h.onDrag = [this, id, value](float dy) {
        float start = gainDragValue;
        if (gainDragPart != id) {
            gainDragPart = id;
            gainDragStart = value;
            start = value;
        }
        gainDragValue = draggedLevel(start, dy);
        core.SetGainPct(id, gainDragValue, false);
    };
    h.onDoubleClick = [this, id] { core.ResetGain(id); };
    hits.push_back(std::move(h));
}

}  // namespace tbxui
