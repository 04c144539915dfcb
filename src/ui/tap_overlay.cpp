// The tap overlay: three pads, their keys and the tapped pattern per lane.
// It keeps no state: the tick redraws while tap input is open, so that the
// flashes fade and the grids follow the taps straight from the controller.

#include <algorithm>
#include <array>
#include <string>

#include "arrange/taps.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

// The widths fit the box exactly: a margin of 28, three pads of 264 at a pitch of 280 (gaps of 16)
// and the same margin again, 28 + 2 x 280 + 264 + 28 = 880. Change one and the others must follow.
constexpr float kBoxWidth = 880.f, kBoxHeight = 560.f;
constexpr float kPadWidth = 264.f, kPadPitch = 280.f, kPadRadius = 8.f;
// A tap lights its pad, and the light is gone this long after it.
constexpr double kFlashSeconds = 0.15;

// The look of one pad. A lane's place in kLanes is also the index passed to TapFlash, TapNow and
// tapLaneLabel and used in the pattern's arrays, so the order kick, clap, hats must not change on
// its own.
struct Lane {
    const char* big;
    const char* keys;
    IColor colour;
};
// The pads take the colours of the parts the lanes write.
const std::array<Lane, 3> kLanes{{
    {"KICK", "Z  -  MIDI C1", partColor(tbx::Role::Kick)},
    {"CLAP / SNARE", "X  -  MIDI D1", partColor(tbx::Role::Clap)},
    {"HATS", "C  -  MIDI F#1", partColor(tbx::Role::ClosedHat)},
}};

// alpha = integer part of (share x span + base), never beyond 255.
int alphaOf(double amount, double span, double base) {
    // The cast drops the fraction before the clamp: a share of 0.5 with span 165 and base 90 gives
    // 172.5, so 172.
    return std::clamp(static_cast<int>(amount * span + base), 0, 255);
}

}  // namespace

// Paints the overlay anew from the controller's taps and pattern. The old regions go first, then
// each button and pad brings its own as it is drawn; the actions call the controller, and the next
// frame shows what they changed.
void Root::tapPanel(IGraphics& g) {
    hits.clear();
    OverlayFrame frame;
    frame.width = kBoxWidth;
    frame.height = kBoxHeight;
    frame.title = "TAP TO BUILD";
    frame.titleRight = 140.f;
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B, W = box.W();

    button(g, IRECT(R - 128.f, T + 24.f, R - 28.f, T + 56.f), "Close", [this] { core.CloseTap(); }, 0, false, true,
           "");
    g.DrawText(textStyle(kFont500, 13.f, kInk),
               "Tap a rhythm on the pads, on the keys Z  X  C, or on MIDI notes. TAMBRIX builds a loop around it.",
               IRECT(L + 28.f, T + 62.f, R - 28.f, T + 84.f));
    // The raw taps decide the hint and the Clear button, while the two building buttons further
    // down go by the pattern's own tap count.
    const bool anyTaps = !core.taps.empty();
    const char* timing = !anyTaps ? "Playing (DAW or TAMBRIX): your taps follow its bars. Stopped: your first tap is "
                                    "the one."
                         : core.tapsClocked ? "Your taps follow the bars of what is playing."
                                            : "Nothing was playing: your first tap counts as the one.";
    g.DrawText(textStyle(kFont400, 12.f, kInk3), timing, IRECT(L + 28.f, T + 84.f, R - 28.f, T + 102.f));

    const tbx::TapPattern& pattern = core.tapPattern;
    // Fewer than 3 steps, an empty pattern included, show as 2 cells, so the division below never
    // meets zero.
    const int cells = std::clamp(pattern.steps < 3 ? 2 : pattern.steps, 2, tbx::kTapMaxSteps);
    // The gaps of 2 units come off before the width is shared out: 2 cells are (264 - 2) / 2 = 131
    // wide, 16 would be (264 - 30) / 16 = 14.625.
    const float cellW = (kPadWidth - (2.f * static_cast<float>(cells) - 2.f)) / static_cast<float>(cells);
    for (int i = 0; i < 3; ++i) {
        const Lane& lane = kLanes[static_cast<size_t>(i)];
        const float x = L + 28.f + kPadPitch * static_cast<float>(i);
        const IRECT pad(x, T + 116.f, x + kPadWidth, T + 228.f);
        g.FillRoundRect(isHovered(pad) ? kRaised2 : kRaised, pad, kPadRadius);
        // A clock that went back shows the fullest light, not more.
        const double age = std::max(0.0, core.TapFlash(i, now()));
        // The light falls in a straight line from alpha 160 at the tap to 100 after 0.075 s, and
        // goes out from about 40 at 0.15 s.
        if (age < kFlashSeconds)
            g.FillRoundRect(lane.colour.WithAlpha(alphaOf(1.0 - age / kFlashSeconds, 120.0, 40.0)), pad, kPadRadius);
        // Drawn after the flash so that the light does not cover it; the inset of 0.75 is half the
        // stroke, which keeps the outline within the pad.
        g.DrawRoundRect(lane.colour, pad.GetPadded(-0.75f), kPadRadius, nullptr, 1.5f);
        g.DrawText(textStyle(kFontDisplay, 20.f, kInk, EAlign::Center), lane.big,
                   IRECT(pad.L, pad.T + 26.f, pad.R, pad.T + 60.f));
        g.DrawText(textStyle(kFont400, 12.f, kInk3, EAlign::Center), lane.keys,
                   IRECT(pad.L, pad.T + 66.f, pad.R, pad.T + 86.f));
        // now() runs inside the action, so a tap carries the time of the click and not that of the
        // frame that drew the pad.
        add(pad, [this, i] { core.TapNow(i, now()); }, std::string("Tap: ") + tbx::tapLaneLabel(i));

        // A lane that is switched off in the pattern still gets its empty grid, so the three
        // columns keep the same shape.
        const bool shown = pattern.lanes[i];
        for (int j = 0; j < cells; ++j) {
            const float cx = x + static_cast<float>(j) * (cellW + 2.f);
            const IRECT cell(cx, T + 238.f, cx + cellW, T + 252.f);
            // Cells 0, 4, 8 and so on take the beat colour. A tapped cell is painted over this
            // ground, from just above alpha 90 for a small share up to 255 for a full one.
            g.FillRoundRect(j % 4 == 0 ? kStepBeat : kStep, cell, 2.f);
            const float share = j < tbx::kTapMaxSteps ? pattern.share[i][j] : 0.f;
            if (shown && share > 0.f)
                g.FillRoundRect(lane.colour.WithAlpha(alphaOf(std::min(share, 1.f), 165.0, 90.0)), cell, 2.f);
        }
    }

    g.DrawText(textStyle(kFont500, 12.f, kInk4), "How it builds", IRECT(L + 28.f, T + 272.f, L + 328.f, T + 290.f));
    g.FillRect(kLine, IRECT(L + 28.f, T + 293.f, R - 28.f, T + 294.f));
    const IText body = textStyle(kFont400, 13.f, kInk2);
    g.DrawText(body, "Your taps become your own notes on the kick, clap / snare and hats, locked.",
               IRECT(L + 28.f, T + 304.f, R - 28.f, T + 326.f));
    g.DrawText(body, "TAMBRIX writes every other part by the rules of the genre.",
               IRECT(L + 28.f, T + 328.f, R - 28.f, T + 350.f));
    g.DrawText(body, "Build again for another take. The six variations all keep your taps.",
               IRECT(L + 28.f, T + 352.f, R - 28.f, T + 374.f));

    const std::string genre = core.TapGenreName();
    g.DrawText(textStyle(kFont600, 13.f, kInk), fit(g, kFont600, 13.f, "Genre: " + genre, W - 316.f),
               IRECT(L + 28.f, T + 384.f, R - 278.f, T + 420.f));
    g.DrawText(textStyle(kFont400, 12.f, kInk3), "To build in another genre, close this and pick it in the list.",
               IRECT(L + 28.f, T + 408.f, R - 278.f, T + 428.f));
    // Without a tap in the pattern there is nothing to build from, so both building buttons are
    // disabled.
    const bool tapped = pattern.taps >= 1;
    button(g, IRECT(R - 258.f, T + 384.f, R - 28.f, T + 424.f), "Build my loop", [this] { core.BuildFromTaps(); }, 1,
           false, tapped, "A " + genre + " loop around your taps. Undo takes it back");

    button(g, IRECT(L + 28.f, B - 56.f, L + 128.f, B - 20.f), "Clear", [this] { core.ClearTaps(); }, 0, false,
           anyTaps, "");
    // The status sits between Clear and the button on the right, and its fit width is that of its
    // rectangle: W - 144 - 272 = W - 416.
    if (!shownStatus.empty())
        g.DrawText(textStyle(kFont500, 12.f, kInk2), fit(g, kFont500, 12.f, shownStatus, W - 416.f),
                   IRECT(L + 144.f, B - 56.f, R - 272.f, B - 20.f));
    // This one also needs a loop with at least one track, since it changes the loop at hand
    // instead of building a new one.
    button(g, IRECT(R - 258.f, B - 56.f, R - 28.f, B - 20.f), "Put my taps on the loop",
           [this] { core.ApplyTapsToLoop(); }, 0, false, tapped && core.hasLoop && !core.loop.tracks.empty(),
           "Only your rhythm onto the loop's kick, clap or snare and hats, locked; the other parts stay. Undo takes "
           "it back");
    // Comes last so that the tooltip lies over everything drawn before it.
    tooltip(g);
}

}  // namespace tbxui
