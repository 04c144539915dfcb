// The arrangement and kit bars under the part rows: the loop's length and
// song mode, the whole-loop sliders, the PUMP and key menus, the last-bar
// fill, the kit lock and kit files. The bars keep nothing between frames:
// every value is read from the edited loop, and a slider's drag lives in the
// frame's slider members until the release commits it once.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kTrack = 62.f;  // a slider's track: the whole 0..100 range
constexpr float kLabelGap = 10.f;
constexpr float kSegmentGap = 4.f;
constexpr float kTextRoom = 2.f;  // kept clear between a short label and what follows it
constexpr const char* kKitExtension = "json";

// The label's size: 12 where it fits `width`, else a little smaller, so that
// "LENGTH" and "4 bars" stay inside the narrow boxes drawn for them.
float labelSize(const IGraphics& g, const char* text, float width) {
    return Root::fitSize(g, kFont600, 12.f, {text}, width, 9.f);
}

using Setter = void (tbx::Tambrix::*)(int, bool);

// What differs between the two bars' sliders.
struct SliderLook {
    IColor fill;            // the filled part while the slider answers
    float knobRadius;
    float numberWidth;      // the number's box, from the track's left + 70
    float advance;          // the next label starts this far right of the track's left
};
constexpr SliderLook kArrangeLook{kRed, 7.f, 32.f, 102.f};
constexpr SliderLook kKitLook{kInk2, 6.f, 40.f, 114.f};

// One slider of a bar. `value` may be negative (MIX's automatic share): it
// shows as 0 and a drag starts from 0.
struct Slider {
    const char* label;
    float labelWidth;
    int kind;  // the frame's sliderDragKind
    int value;
    int fallback;  // the double-click's value
    Setter set;
    const char* tip;
    bool active = true;
    std::string valueText = {};  // replaces the number while not dragged
    // A press that did not drag, given the region; none by default.
    std::function<void(const IRECT&)> click = {};
};

// Draws the slider at x, registers its region (when it answers) and moves x
// on to the next label. Returns the region's rectangle.
IRECT drawSlider(Root& root, IGraphics& g, const IRECT& bar, const SliderLook& look, const Slider& s, bool enabled,
                 float& x) {
    const bool live = enabled && s.active;
    g.DrawText(textStyle(kFont600, 12.f, s.active ? kInk3 : kInk4), s.label,
               IRECT(x, bar.T, x + s.labelWidth, bar.B));
    x += s.labelWidth + kLabelGap;
    const bool dragged = root.sliderDragKind == s.kind;
    const int v = dragged ? static_cast<int>(std::lround(root.sliderDragValue)) : std::max(s.value, 0);
    const float c = bar.MH();
    const float knob = x + kTrack * static_cast<float>(v) / 100.f;
    g.FillRoundRect(kCell, IRECT(x, c - 3.f, x + kTrack, c + 3.f), 3.f);
    g.FillRoundRect(live ? look.fill : kInk4, IRECT(x, c - 3.f, knob, c + 3.f), 3.f);
    g.FillCircle(live ? kInk : kInk4, knob, c, look.knobRadius);
    const std::string number = !dragged && !s.valueText.empty() ? s.valueText : std::to_string(v);
    g.DrawText(textStyle(kFontNum, 13.f, live ? kInk : kInk4), number,
               IRECT(x + 70.f, bar.T, x + 70.f + look.numberWidth, bar.B));
    const IRECT region(x - 8.f, bar.T, x + 70.f, bar.B);
    if (live) {
        Hit h;
        h.rect = region;
        h.tooltip = s.tip;
        h.onClick = [click = s.click, region] {
            if (click) click(region);
        };
        h.onDrag = [&root, kind = s.kind, start = static_cast<float>(v)](float) {
            const float from = root.sliderDragKind == kind ? root.sliderDragValue : start;
            root.sliderDragKind = kind;
            root.sliderDragValue = std::clamp(from + root.dragDX * 100.f / kTrack, 0.f, 100.f);
        };
        h.onDoubleClick = [&root, set = s.set, fallback = s.fallback] { (root.core.*set)(fallback, true); };
        root.hits.push_back(std::move(h));
    }
    x += look.advance;
    return region;
}

}  // namespace

void Root::arrangeBar(IGraphics& g, const IRECT& bar, bool enabled) {
    const tbx::Loop& loop = core.loop;
    const float L = bar.L;
    g.DrawText(textStyle(kFont600, labelSize(g, "LENGTH", 52.f - kTextRoom), kInk3), "LENGTH",
               IRECT(L, bar.T, L + 52.f, bar.B));

    // Length: a segment shorter than the pattern itself cannot be chosen.
    const int shown = loop.length_bars != 0 ? loop.length_bars : loop.bars;
    float x = L + 52.f;
    for (const int n : {2, 4}) {
        const IRECT r(x, bar.T + 2.f, x + 40.f, bar.B - 2.f);
        const bool selected = !loop.song_mode && shown == n;
        const bool open = enabled && !selected && n >= loop.bars;
        g.FillRoundRect(selected ? kInk : open && isHovered(r) ? kRaised2 : kRaised, r, 5.f);
        const char* text = n == 2 ? "2 bars" : "4 bars";
        g.DrawText(textStyle(kFont600, labelSize(g, text, r.W() - 2.f * kTextRoom),
                             selected ? kBg : open ? kInk2 : kInk4, EAlign::Center),
                   text, r);
        if (open)
            add(r, [this, n] {
                if (core.loop.song_mode) core.ToggleSong();
                core.SetLengthBars(n);
            }, n == 2 ? "Back to two bars" : "Four bars: the second half answers the first");
        x = r.R + kSegmentGap;
    }
    const IRECT song(x, bar.T + 2.f, x + 46.f, bar.B - 2.f);
    const bool songHot = enabled && !loop.song_mode && isHovered(song);
    g.FillRoundRect(loop.song_mode ? kInk : songHot ? kRaised2 : kRaised, song, 5.f);
    g.DrawText(textStyle(kFont600, 12.f, loop.song_mode ? kBg : enabled ? kInk2 : kInk4, EAlign::Center), "Song",
               song);
    if (enabled)
        add(song, [this] { core.ToggleSong(); },
            loop.song_mode ? "Back to the loop" : "A whole track: intro, groove, break, build and drop from this loop");

    // The sliders. PUMP shows and sets whichever amount the processing mode uses.
    x = L + 190.f + 14.f;
    const bool perPart = loop.processing == 1;
    using T = tbx::Tambrix;
    drawSlider(*this, g, bar, kArrangeLook,
               {"ENERGY", 56.f, 1, loop.energy, 50, &T::SetEnergy,
                "Energy: drag left for fewer hits, right for more (double-click: back to 50)"},
               enabled, x);
    drawSlider(*this, g, bar, kArrangeLook,
               {"FEEL", 38.f, 2, loop.feel, 0, &T::SetFeel,
                "Human feel: drag right for looser timing and velocity (double-click: tight)"},
               enabled, x);
    const IRECT pump = drawSlider(
        *this, g, bar, kArrangeLook,
        {"PUMP", 42.f, 3, perPart ? loop.processing_scale : loop.sidechain, perPart ? 100 : 0, &T::SetSidechain,
         perPart ? "Processing per part: scales every part's sidechain Amount (100 = as set; double-click: 100). "
                   "Right-click: global PUMP"
                 : "Global PUMP: the other parts dip on every kick (double-click: off). Right-click: Processing per "
                   "part",
         true, "",
         [this](const IRECT& region) {
             if (mouseMod.R) openPumpMenu(region);
         }},
        enabled, x);
    if (enabled && perPart) g.FillCircle(kRed, pump.R - 2.f, pump.T + 6.f, 2.f);
    drawSlider(*this, g, bar, kArrangeLook,
               {"ROOM", 44.f, 4, loop.room, 35, &T::SetRoom,
                "Reverb room size for the parts you send to reverb (double-click: back to 35)"},
               enabled, x);

    button(g, IRECT(x, bar.T + 2.f, bar.R, bar.B - 2.f), "Last-bar fill", [this] { core.ToggleLastBarFill(); }, 2,
           loop.last_bar_fill, enabled,
           loop.last_bar_fill ? "On: the backbeat rolls into the next loop. Click to turn off"
                              : "Add a short roll at the end of the loop");
}

void Root::openPumpMenu(const IRECT& anchor) {
    pumpMenu.Clear();
    pumpMenuActions.clear();
    const bool perPart = core.loop.processing == 1;
    menuItem(pumpMenu, pumpMenuActions, "Processing per part (each part its own sidechain)",
             [this] { core.SetProcMode(1); }, perPart, true);
    menuItem(pumpMenu, pumpMenuActions, "Global PUMP (the kick ducks every other part, as before 0.9.8)",
             [this] { core.SetProcMode(0); }, !perPart, true);
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, pumpMenu, anchor);
}

void Root::kitBar(IGraphics& g, const IRECT& bar, bool enabled) {
    static constexpr std::array<const char*, 12> names{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const tbx::Loop& loop = core.loop;
    const float L = bar.L;
    g.DrawText(textStyle(kFont600, 12.f, kInk3), "KEY", IRECT(L, bar.T, L + 32.f, bar.B));
    const int key = loop.key_root;
    const IRECT keyButton(L + 32.f, bar.T + 2.f, L + 90.f, bar.B - 2.f);
    button(g, keyButton, key >= 0 && key < 12 ? names[static_cast<size_t>(key)] : "Off",
           [this, keyButton] {
               // The dispatch maps item i to key i - 1: "Off" is -1.
               keyMenu.Clear();
               keyMenu.AddItem("Off");
               for (const char* name : names) keyMenu.AddItem(name);
               if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, keyMenu, keyButton);
           },
           2, key >= 0, enabled, "Tune the kick, toms and percussion to a root note (off: as recorded)");

    float x = L + 104.f;
    using T = tbx::Tambrix;
    drawSlider(*this, g, bar, kKitLook,
               {"MIX", 34.f, 5, loop.own_share, -1, &T::SetOwnShare,
                "Mix libraries: how often a part takes one of your own or library-folder sounds (double-click: as "
                "built)",
                true, loop.own_share < 0 ? "Auto" : ""},
               enabled, x);
    drawSlider(*this, g, bar, kKitLook,
               {"DETAIL", 50.f, 6, loop.detail, 0, &T::SetDetail,
                "Rolls on the hats, flams before the backbeat, ghost notes (double-click: none)"},
               enabled, x);
    drawSlider(*this, g, bar, kKitLook,
               {"MUTATE", 58.f, 7, loop.mutate, 0, &T::SetMutate,
                "Song mode: the tops change a little more every 8 bars (double-click: none)", loop.song_mode},
               enabled, x);

    // The lock and the kit files share what is left.
    const float w = (bar.R - x - 16.f) / 3.f;
    const float top = bar.T + 2.f, bottom = bar.B - 2.f;
    const bool locked = core.KitLocked();
    button(g, IRECT(x, top, x + w, bottom), locked ? "Kit locked" : "Lock kit", [this, locked] { core.LockKit(!locked); },
           2, locked, enabled,
           locked ? "Every sound is locked: new variations change rhythms only. Click to unlock"
                  : "Lock every part's sound: new variations change rhythms only");
    button(g, IRECT(x + w + 8.f, top, x + 2.f * w + 8.f, bottom), "Save kit",
           [this] {
               askFile(EFileAction::Save, "TAMBRIX kit.json", kKitExtension,
                       [this](const std::string& path, std::string& message) { core.SaveKit(path, message); });
           },
           0, false, enabled, "Save the sounds and their shaping as a kit");
    button(g, IRECT(x + 2.f * w + 16.f, top, bar.R, bottom), "Load kit",
           [this] {
               askFile(EFileAction::Open, "", kKitExtension,
                       [this](const std::string& path, std::string& message) { core.LoadKit(path, message); });
           },
           0, false, enabled, "Load a saved kit onto the parts of this loop");
}

}  // namespace tbxui
