// The header: the brand and version (or the update pill), the genre menu,
// tempo and swing with their locks, the history arrows, the new-variation
// button, play and stop, and undo and redo. Everything acts through the
// controller's commands; drags and typed numbers are committed by the frame.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"
#include "update/version.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kTop = 16.f, kBottom = 56.f;  // the pills' band
constexpr float kGenreX = 350.f;                  // the genre pill's left edge
constexpr float kMinBpm = 20.f, kMaxBpm = 400.f;
// Applied per pixel of vertical drag: 40 px upwards add 10 BPM to the tempo, or 20 points to the
// swing.
constexpr float kBpmPerPixel = 0.25f, kSwingPerPixel = 0.5f;
constexpr IColor kBand(255, 18, 18, 21);
constexpr IColor kAutoFill(255, 38, 38, 44);
constexpr IColor kHostHover(255, 123, 227, 174);
constexpr IColor kOfferHover(255, 46, 46, 54);
constexpr IColor kPlayFill(255, 218, 218, 223);
constexpr IColor kArrowLine(255, 46, 46, 53);

// Formats to a whole number. An exact half goes to the even neighbour under the usual rounding
// mode, so 120.5 prints as 120; callers that want 121 apply std::round first, as the drag displays
// do.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// Percent = (ratio - 0.5) x 400: 0 straight, 100 a ratio of 0.75.
float swingPercent(float ratio) { return (ratio - 0.5f) * 400.f; }

// The left leg of the shackle is drawn in both states and the right one only when locked, so an
// open lock hangs from one side. The body is filled when locked and an outline when open.
void padlock(IGraphics& g, const IRECT& r, const IColor& c, bool locked) {
    const float cx = r.MW(), cy = r.MH() - 2.f;
    g.DrawArc(c, cx, cy - 1.5f, 2.6f, -90.f, 90.f, nullptr, 1.3f);
    g.DrawLine(c, cx - 2.6f, cy - 1.5f, cx - 2.6f, cy + 0.5f, nullptr, 1.3f);
    if (locked) {
        g.DrawLine(c, cx + 2.6f, cy - 1.5f, cx + 2.6f, cy + 0.5f, nullptr, 1.3f);
        g.FillRoundRect(c, IRECT(cx - 3.8f, cy, cx + 3.8f, cy + 5.5f), 1.2f);
    } else {
        g.DrawRoundRect(c, IRECT(cx - 3.6f, cy + 0.2f, cx + 3.6f, cy + 5.3f), 1.2f, nullptr, 1.1f);
    }
}

// The curved arrow of redo; undo's is its mirror image about the centre line.
void historyIcon(IGraphics& g, const IRECT& r, const IColor& c, bool mirrored) {
    const float cx = r.MW(), cy = r.MH() + 2.5f;
    const float side = mirrored ? -1.f : 1.f;
    constexpr int kSegments = 14;
    constexpr float kRadius = 7.5f;
    constexpr double kPi = 3.14159265358979323846;
    // Point i of the arc, for i from 0 to kSegments: the angle runs from 180 degrees down to 30,
    // so the line starts at the left, passes over the top and ends at the right. The sine is
    // subtracted because y grows downwards, and a side of -1 mirrors x about the centre.
    auto at = [&](int i, float& x, float& y) {
        const double a = (180.0 - i * 150.0 / kSegments) * kPi / 180.0;
        x = cx + side * kRadius * static_cast<float>(std::cos(a));
        y = cy - kRadius * static_cast<float>(std::sin(a));
    };
    float x0 = 0.f, y0 = 0.f;
    at(0, x0, y0);
    for (int i = 1; i <= kSegments; ++i) {
        float x1 = 0.f, y1 = 0.f;
        at(i, x1, y1);
        g.DrawLine(c, x0, y0, x1, y1, nullptr, 1.8f);
        x0 = x1;
        y0 = y1;
    }
    // After the loop x0 and y0 hold the arc's last point, so the arrowhead is placed relative to
    // it. Its x offsets carry the same side factor as the arc; without it, undo's head would point
    // the wrong way.
    g.FillTriangle(c, x0 + side * 2.1f, y0 + 3.63731f, x0 - side * 3.54449f, y0 + 0.66077f, x0 + side * 2.34449f,
                   y0 - 2.73923f);
}

}  // namespace

// Draws the band and registers its clickable regions in one pass, so what answers a click matches
// the state that was just painted. The brand line flows by measured text widths, the pills sit at
// fixed positions, and the right-hand group is placed from the right edge. Click handlers mostly
// read core.loop again when they run instead of keeping the values seen while drawing.
void Root::header(IGraphics& g) {
    const float W = GetRECT().R;
    const tbx::Loop& loop = core.loop;
    const bool parts = !loop.tracks.empty();
    // Without a catalogue, or with an empty one, the variation button is drawn grey and gets no
    // region.
    const bool sounds = core.catalog && !core.catalog->samples().empty();
    const double hostTempo = core.player.hostTempo();
    // The host takes over the tempo display only while it plays and reports a tempo above zero.
    // With a stopped host the loop's own tempo is shown, even if the host's tempo is known.
    const bool hostActive = core.player.hostPlaying() && hostTempo > 0.0;

    // Band and brand.
    g.FillRect(kBand, IRECT(0.f, 0.f, W, 72.f));
    g.FillRect(kLine, IRECT(0.f, 71.f, W, 72.f));
    g.FillRect(kRed, IRECT(24.f, 20.f, 29.f, 52.f));
    const IText title = textStyle(kFontDisplay, 34.f, kInk);
    g.DrawText(title, "TAMBRIX", IRECT(38.f, 14.f, 284.f, 58.f));
    // From here x is a running cursor: each piece of the brand line moves it on by its measured
    // width plus a gap, so the pill or the version follows whatever width the fonts give.
    float x = 38.f + g.MeasureText(title, "TAMBRIX") + 12.f;
    const IText by = textStyle(kFont500, 12.f, kInk2);
    g.DrawText(by, "by", IRECT(x, 20.f, x + 20.f, 52.f));
    x += g.MeasureText(by, "by") + 5.f;
    const IText makerFirst = textStyle(kFontDisplay, 17.f, kRed);
    const IText makerRest = textStyle(kFontDisplay, 17.f, kInk);
    g.DrawText(makerFirst, "S", IRECT(x, 18.f, x + 20.f, 54.f));
    const float first = g.MeasureText(makerFirst, "S");
    g.DrawText(makerRest, "OLVANE", IRECT(x + first, 18.f, x + first + 80.f, 54.f));
    x += first + g.MeasureText(makerRest, "OLVANE") + 10.f;
    if (!core.latest.empty() && core.noticeDismissed) {
        // The pill must end before the genre pill whatever the brand line's
        // measured width: a long version steps down in size as the swing
        // value does, and only then is shortened.
        const float room = kGenreX - (x - 4.f) - 26.f;
        std::string text = "Update " + core.latest;
        const float size = fitSize(g, kFont600, 12.f, {text}, room, 10.f, 1.f);
        text = fit(g, kFont600, size, text, room);
        const IText style = textStyle(kFont600, size, kInk);
        const IRECT r(x - 4.f, 25.f, x - 4.f + g.MeasureText(style, text) + 26.f, 47.f);
        g.FillRoundRect(isHovered(r) ? kRaised2 : kRaised, r, 5.f);
        g.DrawRoundRect(kRed, r.GetPadded(-0.5f), 5.f, nullptr, 1.2f);
        g.FillCircle(kRed, r.L + 10.f, r.MH(), 2.5f);
        g.DrawText(style, text, IRECT(r.L + 17.f, r.T, r.R - 4.f, r.B));
        // Clearing noticeDismissed also removes this pill from the next draw, where the version
        // takes its place. Stages 3 and 4 go back to 0; a click leaves the other stages as they
        // are.
        add(r, [this] {
            core.noticeDismissed = false;
            if (core.installStage == 3 || core.installStage == 4) core.installStage = 0;
        }, "Install the new version");
    } else {
        g.DrawText(textStyle(kFont500, 12.f, kInk3), std::string("v") + tbx::kVersion, IRECT(x, 20.f, x + 80.f, 52.f));
    }

    // Genre.
    const IRECT genre = pill(g, kGenreX, 192.f, "GENRE", true);
    // The lookup gives null for a genre the rules do not know, and the pill then shows a prompt
    // instead of a name.
    const tbx::Style* style = tbx::Rules::embedded().style(loop.genre);
    const std::string genreName = style != nullptr ? style->name : "Choose a genre";
    g.DrawText(textStyle(kFont600, 14.f, kInk), fit(g, kFont600, 14.f, genreName, 102.f),
               IRECT(416.f, kTop, 516.f, kBottom));
    g.FillTriangle(kInk2, 522.f, 34.f, 531.f, 34.f, 526.5f, 39.f);
    add(genre, [this, genre] { openGenreMenu(genre); }, "");

    // Tempo.
    pill(g, 550.f, 180.f, "", false);
    // The tempo can be edited here only when there are parts, the host is not driving playback and
    // the loop does not follow the host. This one condition gates the badge's click, the minus and
    // plus buttons, the drag and the typed entry.
    const bool ownTempo = parts && !hostActive && !loop.bpm_host;
    // A lock hides AUTO even while bpm_auto stays set, so the badge of a locked loop reads BPM.
    // Without parts AUTO can still show, but as bare text with no frame and no click.
    const bool automatic = loop.bpm_auto && !loop.bpm_lock && !hostActive && !loop.bpm_host;
    const IRECT badge(556.f, 25.f, 594.f, 47.f);
    if (automatic) {
        if (ownTempo) {
            g.FillRoundRect(isHovered(badge) ? kRaised2 : kAutoFill, badge, 4.f);
            g.DrawRoundRect(kInk3, badge.GetPadded(-0.5f), 4.f);
        }
        g.DrawText(textStyle(kFont600, 11.f, kInk, EAlign::Center), "AUTO", badge);
    } else {
        if (ownTempo && isHovered(badge)) g.FillRoundRect(kRaised2, badge, 4.f);
        g.DrawText(textStyle(kFont600, 12.f, kInk2, EAlign::Center), "BPM", badge);
    }
    if (ownTempo) {
        const char* tip = loop.bpm_lock ? "The tempo is locked. Click for Auto Tempo (a tempo for the genre on each new "
                                          "variation)"
                          : loop.bpm_auto ? "Auto Tempo: each new variation picks a tempo for the genre. Click to keep "
                                            "this tempo until the next variation"
                                          : "Your tempo, until the next new variation (it then picks one for the "
                                            "genre). Click for Auto Tempo now. Lock it to keep it";
        // A locked tempo asks for Auto whatever bpm_auto holds: with both flags true the argument
        // is !true || true, which is true. Unlocked, the click simply flips bpm_auto.
        add(badge, [this] { core.SetBpmAuto(!core.loop.bpm_auto || core.loop.bpm_lock); }, tip);
    }
    if (parts) {
        const IRECT lock(595.f, 25.f, 609.f, 47.f);
        padlock(g, lock, loop.bpm_lock ? kInk : isHovered(lock) ? kInk2 : kInk4, loop.bpm_lock);
        add(lock, [this] { core.SetBpmLock(!core.loop.bpm_lock); },
            loop.bpm_lock ? "Tempo locked: new variations and genres keep it. Click to unlock (the next variation "
                            "picks a tempo again)"
                          : "Lock this tempo: new variations and genres keep it");
    }
    if (ownTempo) button(g, IRECT(610.f, 24.f, 630.f, 48.f), "-", [this] { core.SetBpm(core.loop.bpm - 1.f); }, 0,
                         false, true, "");
    const IRECT tempo(630.f, kTop, 674.f, kBottom);
    const IText tempoText = textStyle(kFontNum, 20.f, parts ? kInk : kInk4, EAlign::Center);
    // While a drag runs, the number comes from bpmDragValue, because the drag leaves loop.bpm
    // unchanged until it is committed.
    if (bpmDragging) {
        g.FillRoundRect(kRaised, tempo, 4.f);
        g.DrawText(textStyle(kFontNum, 20.f, kInk, EAlign::Center), number(std::round(bpmDragValue)), tempo);
    } else {
        g.DrawText(tempoText, number(hostActive ? hostTempo : loop.bpm), tempo);
    }
    if (ownTempo) {
        Hit h;
        h.rect = tempo;
        h.tooltip = "Drag up or down to change the tempo, double-click to type it";
        // The first move starts from the loop's tempo and later moves continue from the dragged
        // value, so the steps add up: from 124, a dy of -8 gives 126. The clamped value is what
        // gets stored, so turning back at a limit takes effect at once.
        h.onDrag = [this](float dy) {
            const float start = bpmDragging ? bpmDragValue : core.loop.bpm;
            bpmDragging = true;
            bpmDragValue = std::max(std::min(start - kBpmPerPixel * dy, kMaxBpm), kMinBpm);
        };
        h.onDoubleClick = [this, tempo] { typeNumber(0, tempo, number(core.loop.bpm)); };
        hits.push_back(std::move(h));
        button(g, IRECT(674.f, 24.f, 694.f, 48.f), "+", [this] { core.SetBpm(core.loop.bpm + 1.f); }, 0, false, true,
               "");
    }
    // A loop that follows the host shows the badge even when no host tempo is known, so the sync
    // can still be switched off. Otherwise it is an offer, made only inside a host that reports a
    // tempo.
    if (parts && (loop.bpm_host || (!core.IsStandalone() && hostTempo > 0.0))) {
        const IRECT daw(697.f, 25.f, 727.f, 47.f);
        const bool hot = isHovered(daw);
        if (loop.bpm_host) {
            g.FillRoundRect(hot ? kHostHover : kOk, daw, 4.f);
            g.DrawText(textStyle(kFont600, 11.f, kBg, EAlign::Center), "DAW", daw);
            char tip[160];
            // A bpm_local of zero or less counts as no remembered tempo, and the tip names the
            // current one instead. The lock takes precedence over Auto in the suffix, so a loop
            // with both flags reads "locked".
            std::snprintf(tip, sizeof tip,
                          "Host Sync: the DAW's tempo, exactly, for new variations and exports. Click for your own "
                          "tempo again (%.0f BPM%s)",
                          loop.bpm_local > 0.f ? loop.bpm_local : loop.bpm,
                          loop.bpm_lock ? ", locked" : loop.bpm_auto ? ", Auto" : "");
            add(daw, [this] { core.SetHostSync(false); }, tip);
        } else {
            g.FillRoundRect(hot ? kOfferHover : kBg, daw, 4.f);
            g.DrawRoundRect(kOk, daw.GetPadded(-0.5f), 4.f);
            // The offer shows the host's number only when it would tell the user something: with
            // the loop at 120, a stopped host at 121 shows "121" and one at 120.3 shows "DAW". A
            // playing host shows "DAW" too, since the tempo field already displays its number.
            if (std::fabs(hostTempo - loop.bpm) <= 0.4 || hostActive)
                g.DrawText(textStyle(kFont600, 11.f, kOk, EAlign::Center), "DAW", daw);
            else
                g.DrawText(textStyle(kFont600, 12.f, kOk, EAlign::Center), number(hostTempo), daw);
            add(daw, [this] { core.SetHostSync(true); },
                hostActive ? "Plays at your DAW's tempo now. Click for Host Sync: new variations and exports take it too"
                           : "Use your DAW's tempo (Host Sync): new variations and exports take it, exactly");
        }
    }

    // Swing.
    pill(g, 738.f, 124.f, "SWING", parts);
    const IRECT swing(796.f, kTop, 844.f, kBottom);
    // A drag in progress replaces the loop's value. Otherwise the ratio is converted to percent:
    // 0.58 gives (0.58 - 0.5) x 400 = 32.
    const float shownSwing = swingDragging ? swingDragValue : swingPercent(loop.swing_ratio);
    const std::string swingText = parts ? number(std::round(shownSwing)) + "%" : "-";
    const float swingSize = fitSize(g, kFontNum, 20.f, {swingText}, 46.f, 16.f, 2.f);
    g.DrawText(textStyle(kFontNum, swingSize, parts ? kInk : kInk4, EAlign::Center), swingText, swing);
    // Feeds both the tooltip's extra sentence and the warning dot below. It stays 0 without parts,
    // so the dot needs no test of its own for them.
    const int held = parts ? core.SwingHeldParts() : 0;
    if (parts) {
        Hit h;
        h.rect = swing;
        h.tooltip = "Swing: drag up or down, double-click to type (0 % = straight)";
        if (held > 0)
            h.tooltip += ". " + std::to_string(held) +
                         (held == 1 ? " part with Lock rhythm keeps its own swing"
                                    : " parts with Lock rhythm keep their own swing");
        // Accumulates like the tempo drag but works in percent, not in the ratio the loop stores:
        // from 32, a dy of -20 gives 42. The range is held to 0..100, which matches ratios from
        // 0.5 to 0.75.
        h.onDrag = [this](float dy) {
            const float start = swingDragging ? swingDragValue : swingPercent(core.loop.swing_ratio);
            swingDragging = true;
            swingDragValue = std::max(std::min(start - kSwingPerPixel * dy, 100.f), 0.f);
        };
        // The entry opens with the bare number, without the percent sign shown in the pill.
        h.onDoubleClick = [this] {
            typeNumber(1, IRECT(794.f, 22.f, 844.f, 50.f), number(std::round(swingPercent(core.loop.swing_ratio))));
        };
        hits.push_back(std::move(h));
        const IRECT lock(844.f, 25.f, 858.f, 47.f);
        padlock(g, lock, loop.swing_lock ? kInk : isHovered(lock) ? kInk2 : kInk4, loop.swing_lock);
        add(lock, [this] { core.SetSwingLock(!core.loop.swing_lock); },
            loop.swing_lock ? "Swing locked: new variations keep it. Click to unlock"
                            : "Lock this swing: new variations keep it (unlocked, each one picks a swing for the genre)");
    }
    if (held > 0) g.FillCircle(kWarn, 857.f, 22.f, 2.f);

    // The right-hand group, from the right edge.
    historyArrow(g, IRECT(W - 56.f, 12.f, W - 24.f, 60.f), +1);
    const IRECT variation(W - 214.f, 12.f, W - 64.f, 60.f);
    g.FillRoundRect(sounds ? (isHovered(variation) ? kRedHover : kRed) : kRaised, variation, 7.f);
    g.DrawText(textStyle(kFontDisplay, 21.f, sounds ? kInk : kInk4, EAlign::Center), parts ? "NEW VARIATION" : "BUILD",
               variation);
    if (sounds) {
        if (parts)
            add(variation, [this] {
                // The argument comes from the clock, so each click asks for a different variation.
                // The product wraps modulo 2^64, and because the multiplier is odd, two different
                // clock readings can never give the same result.
                const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::steady_clock::now().time_since_epoch())
                                                          .count());
                core.LoadVariation(ns * 0x9E3779B1ull);
            }, "A new loop in this genre. Locked parts stay");
        else
            add(variation, [this] {
                core.Build("tech_house", 0.f);
                // The first loop brings a new set of rows, so the list returns to its top.
                rowsScroll = 0.f;
            }, "Make the first loop");
    }
    historyArrow(g, IRECT(W - 254.f, 12.f, W - 222.f, 60.f), -1);

    const IRECT play(W - 312.f, 12.f, W - 264.f, 60.f);
    const float pcx = play.MW(), pcy = play.MH();
    // While the host plays, its transport is in charge: the button becomes a ring with no region.
    // The host's tempo plays no part here, unlike in hostActive.
    if (core.player.hostPlaying()) {
        g.DrawCircle(kOk, pcx, 36.f, 23.f, nullptr, 1.5f);
        g.DrawText(textStyle(kFont600, 12.f, kOk, EAlign::Center), "DAW", play);
    } else {
        // Read once, so that the icon and the tooltip agree within a frame. The click reads the
        // flag again and so toggles the state at that moment.
        const bool playing = core.player.playing.load();
        if (playing) {
            g.FillCircle(kRed, pcx, pcy, play.W() / 2.f);
            g.FillRect(kInk, IRECT(pcx - 6.f, pcy - 6.f, pcx + 6.f, pcy + 6.f));
        } else {
            g.FillCircle(isHovered(play) ? kInk : kPlayFill, pcx, pcy, play.W() / 2.f);
            g.FillTriangle(kBg, pcx - 5.f, pcy - 9.f, pcx - 5.f, pcy + 9.f, pcx + 9.f, pcy);
        }
        if (parts) add(play, [this] { core.player.playing.store(!core.player.playing.load()); },
                       playing ? "Stop" : "Play the loop");
    }
    undoButton(g, IRECT(W - 362.f, 16.f, W - 322.f, 56.f), false);
    undoButton(g, IRECT(W - 410.f, 16.f, W - 370.f, 56.f), true);
}

// The direction is +1 or -1 and serves as the step in the history, the side the arrow points to
// and the choice of tip. The arrow answers only when there are parts, the cursor is not negative
// and the target exists. With 5 loops and the cursor at 4, next would be 5 and is off, while
// previous goes to 3 and reads "4 of 5".
void Root::historyArrow(IGraphics& g, const IRECT& r, int direction) {
    const int size = static_cast<int>(core.history.size());
    const int target = core.historyCursor + direction;
    const bool enabled = !core.loop.tracks.empty() && core.historyCursor >= 0 && target >= 0 && target < size;
    g.FillRoundRect(enabled && isHovered(r) ? kRaised2 : kRaised, r, 6.f);
    g.DrawRoundRect(kArrowLine, r.GetPadded(-0.5f), 6.f);
    const IColor c = enabled ? kInk : kInk4;
    const float cx = r.MW(), cy = r.MH(), s = static_cast<float>(direction);
    g.DrawLine(c, cx - s * 5.6f, cy - 6.f, cx + s * 4.f, cy, nullptr, 2.f);
    g.DrawLine(c, cx + s * 4.f, cy, cx - s * 5.6f, cy + 6.f, nullptr, 2.f);
    if (!enabled) return;
    char tip[96];
    // Both formats take the same two integers in the same order, so one argument list serves
    // either; the position is shown counting from 1.
    std::snprintf(tip, sizeof tip,
                  direction > 0 ? "Next loop (%d of %d)" : "Previous loop (%d of %d). Nothing new is generated",
                  target + 1, size);
    add(r, [this, direction] { core.HistoryStep(direction); }, tip);
}

// Each button depends on its own list alone. When that list is empty the button is still drawn, in
// grey, but returns before a region is added.
void Root::undoButton(IGraphics& g, const IRECT& r, bool undo) {
    const bool enabled = undo ? !core.undoList.empty() : !core.redoList.empty();
    g.FillRoundRect(enabled && isHovered(r) ? kRaised2 : kRaised, r, 6.f);
    g.DrawRoundRect(kArrowLine, r.GetPadded(-0.5f), 6.f);
    historyIcon(g, r, enabled ? kInk : kInk4, undo);
    if (!enabled) return;
    if (undo)
        add(r, [this] { core.Undo(); }, "Undo");
    else
        add(r, [this] { core.Redo(); }, "Redo");
}

void Root::typeNumber(int target, const IRECT& r, const std::string& text) {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    // Records which value the text is for, 0 for the tempo and 1 for the swing. It is set before
    // the entry opens, so it is already in place when the text comes back.
    textEntryTarget = target;
    IText style = textStyle(kFont500, 15.f, kInk, EAlign::Center);
    style.mTextEntryBGColor = kRaised2;
    style.mTextEntryFGColor = kInk;
    ui->CreateTextEntry(*this, style, r, text);
}

// Builds the menu in two passes: the first collects the group names, the second makes one submenu
// for each group. A style with also_groups is listed under several groups, so the same id can
// appear in more than one submenu.
void Root::openGenreMenu(const IRECT& anchor) {
    // The three are cleared together because the list and the map hold plain pointers to submenus
    // that genreMenu owns; left alone, they would point at submenus of the previous menu.
    genreMenu.Clear();
    genreSubmenus.clear();
    genreMenuStyles.clear();
    const tbx::Rules& rules = tbx::Rules::embedded();
    std::vector<std::string> groups;
    // Adds a group only at its first mention, so the groups keep the order in which style_order
    // reaches them; a sorted set would lose it.
    auto note = [&groups](const std::string& group) {
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    };
    for (const std::string& id : rules.style_order)
        if (const tbx::Style* s = rules.style(id)) {
            note(s->group);
            for (const std::string& also : s->also_groups) note(also);
        }
    for (const std::string& group : groups) {
        auto sub = std::make_unique<IPopupMenu>();
        // The ids are filed under the submenu's address. Each style adds one item and one id
        // together, so item i of the submenu is ids[i]; adding to one without the other would
        // shift every choice after it.
        std::vector<std::string>& ids = genreMenuStyles[sub.get()];
        for (const std::string& id : rules.style_order)
            if (const tbx::Style* s = rules.style(id); s != nullptr && rules.inMenuGroup(*s, group)) {
                sub->AddItem(s->name);
                ids.push_back(id);
            }
        // The raw pointer has to be taken before the move on the next line, which leaves sub null.
        // The submenu stays at the same address once genreMenu owns it.
        genreSubmenus.push_back(sub.get());
        genreMenu.AddItem(group, std::move(sub));
    }
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, genreMenu, anchor);
}

}  // namespace tbxui
