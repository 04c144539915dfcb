// The master panel: ZORVA, the master effect on the whole mix, switched on
// and off and its amount dragged, typed or reset. The amount is the host's
// "ZORVA" parameter too: a drag previews through it, the release commits one
// undo entry, and what the host automates reaches the loop in the
// controller's housekeeping, from where this panel draws it.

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

constexpr int kZorvaDrag = 8;        // the frame's sliderDragKind of the amount
constexpr float kRightClickAmount = 25.f;
constexpr float kSmallestText = 9.f;

}  // namespace

void Root::masterPanel(IGraphics& g, float x0, float x1) {
    const tbx::Loop& loop = core.loop;
    const bool parts = !loop.tracks.empty();
    const bool on = loop.zorva_on;
    const int a = sliderDragKind == kZorvaDrag ? static_cast<int>(std::lround(sliderDragValue)) : loop.zorva_amount;

    g.DrawText(textStyle(kFontDisplay, 32.f, kInk), "Master", IRECT(x0, 104.f, x1 - 20.f, 142.f));
    g.DrawText(textStyle(kFont600, 12.f, kInk2), "MASTER PROCESSING", IRECT(x0, 160.f, x1, 178.f));
    panelBox(g, IRECT(x0, 190.f, x1, 366.f));
    g.DrawText(textStyle(kFont600, 13.f, kInk), "ZORVA", IRECT(x0 + 12.f, 202.f, x0 + 132.f, 230.f));
    button(g, IRECT(x1 - 102.f, 202.f, x1 - 12.f, 230.f), on ? "On" : "Off", [this, on] { core.SetZorvaOn(!on); },
           2, on, parts,
           on ? "ZORVA plays on the whole loop. Click: off (dry; the Amount stays)" : "Off: the mix is dry. Click: on");

    // The amount.
    g.DrawText(textStyle(kFont600, 12.f, kInk2), "AMOUNT", IRECT(x0 + 12.f, 246.f, x0 + 82.f, 276.f));
    const IRECT track(x0 + 82.f, 258.f, x1 - 108.f, 264.f);
    const float end = track.L + track.W() * static_cast<float>(a) / 100.f;
    g.FillRoundRect(kCell, track, 3.f);
    g.FillRoundRect(parts && on && a > 0 ? kRed : kInk4, IRECT(track.L, track.T, end, track.B), 3.f);
    g.FillCircle(parts ? kInk : kInk4, end, track.MH(), 6.f);
    char value[32] = "-";
    if (parts && !on)
        std::snprintf(value, sizeof value, "Off");
    else if (parts && a > 0)
        std::snprintf(value, sizeof value, "%d%%", a);
    else if (parts)
        std::snprintf(value, sizeof value, "0%% (dry)");
    g.DrawText(textStyle(kFontNum, 15.f, on && a > 0 ? kInk : kInk3, EAlign::Far), value,
               IRECT(x1 - 104.f, 246.f, x1 - 12.f, 276.f));

    if (parts) {
        Hit h;
        h.rect = IRECT(x0 + 76.f, 246.f, x1 - 104.f, 276.f);
        h.tooltip = "ZORVA Amount: punch, warmth and glue on the whole loop (new loops start at 25%). Drag sideways, "
                    "double-click to type, right-click: 25%";
        h.onDrag = [this, width = std::max(track.W(), 1.f)](float) {
            float start = sliderDragValue;
            if (sliderDragKind != kZorvaDrag) {
                sliderDragKind = kZorvaDrag;
                zorvaDragStart = core.loop.zorva_amount;
                start = static_cast<float>(zorvaDragStart);
            }
            sliderDragValue = std::clamp(start + dragDX * 100.f / width, 0.f, 100.f);
            core.SetZorva(sliderDragValue, false);
        };
        h.onClick = [this] {
            if (mouseMod.R) core.SetZorva(kRightClickAmount, true);
        };
        h.onDoubleClick = [this, x1] {
            typeNumber(2, IRECT(x1 - 184.f, 246.f, x1 - 104.f, 276.f), std::to_string(core.loop.zorva_amount));
        };
        hits.push_back(std::move(h));
    }

    // Three lines written for a wider column than the default window gives:
    // they shrink together rather than run out of the box.
    const std::vector<std::string> lines{"Punch, warmth and glue on the whole loop.",
                                         "Off and 0% are the dry mix. Stems stay dry,", "MIDI does not change."};
    const float s = fitSize(g, kFont500, 12.f, lines, x1 - x0 - 24.f, kSmallestText);
    fitLine(g, kFont500, s, kInk2, lines[0], IRECT(x0 + 12.f, 290.f, x1 - 12.f, 308.f), EAlign::Near, s);
    fitLine(g, kFont500, s, kInk3, lines[1], IRECT(x0 + 12.f, 312.f, x1 - 12.f, 330.f), EAlign::Near, s);
    fitLine(g, kFont500, s, kInk3, lines[2], IRECT(x0 + 12.f, 330.f, x1 - 12.f, 348.f), EAlign::Near, s);
}

}  // namespace tbxui
