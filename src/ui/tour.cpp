// The guided tour: fifteen tips, each pointing at one element of the main
// screen. The anchors are made from the layout of this frame (the shown
// loop's bars, the row height of the step grid, the plug-in's extra button),
// so a tip never points beside the element it names.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr IColor kShade(165, 0, 0, 0);
constexpr IColor kBubbleLine(255, 68, 68, 78);
constexpr float kBubbleWidth = 400.f;
constexpr float kTextWidth = 364.f;
constexpr float kTextSize = 13.f;
constexpr size_t kMostLines = 5;
constexpr float kEdge = 16.f;  // the bubble keeps this far inside the window
constexpr float kGap = 12.f;   // between the anchor and the bubble

// The left edge of the loop panel's "Use a loop": the plug-in's play-mode
// button and its gap come before it.
constexpr float kUseLoopX = 336.f, kPlayModeWidth = 142.f;
// The fill buttons end here; each bar's button and its gap take 30 px.
constexpr float kFillsRight = 766.f, kBarPitch = 30.f;
constexpr float kFirstRowTop = 174.f;

}  // namespace

std::vector<Root::TourStep> Root::tourSteps() const {
    const float R = GetRECT().R;
    const float x = playModeShown() ? kUseLoopX + kPlayModeWidth : kUseLoopX;
    const float bars = static_cast<float>(std::max(1, shownLoop(core).bars));
    const float rowHeight = shownGrid(gridPage).rowHeight;
    return {
        {IRECT(350.f, 16.f, 542.f, 56.f), "Genre",
         "Pick a style. 101 genres in 13 families, each with its own rules for every part."},
        {IRECT(550.f, 16.f, 730.f, 56.f), "Tempo",
         "Any tempo: drag, double-click to type, or take the DAW's. AUTO: each new variation picks a tempo for the "
         "genre."},
        {IRECT(738.f, 16.f, 862.f, 56.f), "Swing",
         "Drag up or down, double-click to type. 0 % is a straight grid; the kick always stays on the beat."},
        {IRECT(R - 254.f, 12.f, R - 24.f, 60.f), "New variation",
         "A new loop in this genre. Every part you locked stays as it is. The arrows go back and forward through "
         "the last 10 loops."},
        {IRECT(R - 312.f, 12.f, R - 264.f, 60.f), "Play",
         "Plays the loop at its own tempo. In a DAW it also plays with the DAW's transport."},
        {IRECT(24.f, 124.f, 288.f, 148.f), "Step tools",
         "What a click on a step does: a hit, 2, 3 or 4 hits inside the step, or a chance. Alt-click and "
         "right-click still work."},
        {IRECT(kFillsRight - kBarPitch * bars, 124.f, 966.f, 148.f), "Fills",
         "Pick a bar, then a ready fill for it: snare roll, tom run, cymbal swell and more. Undo takes it out."},
        {IRECT(24.f, kFirstRowTop, 966.f, kFirstRowTop + rowHeight), "A part",
         "Click the name to hear its sound. The die picks another sound, the locks keep rhythm or sound, the "
         "colour light mutes it."},
        {IRECT(1000.f, 148.f, R - 20.f, 178.f), "Sound",
         "Pitch, length, filters, drive, reverb and a second layer for the selected part."},
        {IRECT(24.f, 556.f, 214.f, 586.f), "Length and song",
         "Two or four bars, or Song: a whole track with intro, break, build and drop."},
        {IRECT(214.f, 556.f, 560.f, 586.f), "Energy and feel",
         "Fewer or more hits, looser or tighter timing. Double-click any slider to reset it."},
        {IRECT(730.f, 664.f, 966.f, 724.f), "Drag to your DAW",
         "Drag the loop onto a track as audio or MIDI. Single parts drag from the right panel."},
        {IRECT(x, 84.f, x + 118.f, 118.f), "Use a loop",
         "Match a loop takes a loop's tempo, swing and groove. Loop to kit cuts a drum loop into its hits: the "
         "rhythm for your parts, the sounds for My Sounds."},
        {IRECT(634.f, 84.f, 864.f, 118.f), "Sounds",
         "Add your own sounds, or let TAMBRIX use the sample folders you already have."},
        {IRECT(x + 128.f, 84.f, x + 192.f, 118.f), "Tap to build",
         "Tap a rhythm on three pads, keys or MIDI notes: your taps become locked notes and TAMBRIX builds the "
         "rest of the loop in your genre."},
    };
}

void Root::tourPanel(IGraphics& g) {
    const std::vector<TourStep> steps = tourSteps();
    if (tourStep < 0 || tourStep >= static_cast<int>(steps.size())) {
        tourStep = -1;
        return;
    }
    hits.clear();
    const TourStep& step = steps[static_cast<size_t>(tourStep)];
    const IRECT& c = GetRECT();

    // The window darkened around the anchor, which stays as it is drawn.
    const IRECT A = step.anchor.GetPadded(4.f);
    g.FillRect(kShade, IRECT(0.f, 0.f, c.R, A.T));
    g.FillRect(kShade, IRECT(0.f, A.B, c.R, c.B));
    g.FillRect(kShade, IRECT(0.f, A.T, A.L, A.B));
    g.FillRect(kShade, IRECT(A.R, A.T, c.R, A.B));
    g.DrawRoundRect(kInk, A, 7.f, nullptr, 2.f);

    std::vector<std::string> lines = wrap(g, kFont400, kTextSize, step.text, kTextWidth);
    if (lines.size() > kMostLines) lines.resize(kMostLines);
    const float h = 96.f + 20.f * static_cast<float>(lines.size());

    // Centred under the anchor, inside the window, above it where below
    // would run past the bottom.
    const float left = std::fmin(std::fmax(A.MW() - kBubbleWidth / 2.f, kEdge), c.R - kBubbleWidth - kEdge);
    const float below = A.B + kGap;
    const float top = below + h > c.B - kGap ? A.T - kGap - h : below;
    const IRECT bubble(left, top, left + kBubbleWidth, top + h);
    g.FillRoundRect(kPanel, bubble, 9.f);
    g.DrawRoundRect(kBubbleLine, bubble.GetPadded(-0.5f), 9.f);

    g.DrawText(textStyle(kFont600, 15.f, kInk), step.title,
               IRECT(bubble.L + 18.f, top + 12.f, bubble.R - 70.f, top + 34.f));
    char counter[32];
    std::snprintf(counter, sizeof counter, "%d / %d", tourStep + 1, static_cast<int>(steps.size()));
    g.DrawText(textStyle(kFont500, 12.f, kInk3, EAlign::Far), counter,
               IRECT(bubble.R - 70.f, top + 12.f, bubble.R - 18.f, top + 34.f));
    const IText text = textStyle(kFont400, kTextSize, kInk2);
    for (size_t i = 0; i < lines.size(); ++i) {
        const float y = top + 40.f + 20.f * static_cast<float>(i);
        g.DrawText(text, lines[i], IRECT(bubble.L + 18.f, y, bubble.R - 18.f, y + 20.f));
    }

    const auto finish = [this] {
        tourStep = -1;
        core.tipsSeen = true;
        core.SavePrefs();
    };
    button(g, IRECT(bubble.L + 18.f, bubble.B - 44.f, bubble.L + 108.f, bubble.B - 14.f), "Skip", finish, 0, false,
           true, "");
    const bool last = tourStep + 1 == static_cast<int>(steps.size());
    const IRECT next(bubble.R - 118.f, bubble.B - 44.f, bubble.R - 18.f, bubble.B - 14.f);
    if (last)
        button(g, next, "Done", finish, 1, false, true, "");
    else
        button(g, next, "Next", [this] { ++tourStep; }, 1, false, true, "");
}

}  // namespace tbxui
