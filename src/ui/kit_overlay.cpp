// The kit overlay: a dropped drum loop's parts, reviewed before their groove
// and sounds are used. While the controller's kit worker runs (slicing the
// loop, or copying the chosen sounds) only a small working box shows and
// nothing can be clicked; in between, the result window lists every part
// with its hits, the loop part its groove would go into and the sound it
// would add, and the user ticks what to take.
//
// The ticks live in the controller's pending kit and are flipped in place;
// the overlay owns nothing but the scroll of its list.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kWorkingWidth = 440.f, kWorkingHeight = 120.f;
constexpr float kBoxWidth = 900.f;
constexpr float kChrome = 230.f;  // the box's height without its genre block and list
constexpr float kRow = 40.f;
constexpr int kFewestRows = 3, kMostRows = 12;
constexpr IColor kStripe(255, 22, 22, 26);
constexpr float kListenVisible = 20.f;  // the listen button shows while this much of it is in the list
constexpr float kTickVisible = 4.f;     // a tick's column takes clicks while more than this is in the list

bool leftOut(const tbx::KitPart& p) { return !p.leftOut.empty(); }
bool givesGroove(const tbx::KitPart& p) { return !p.steps.empty(); }
bool soundUsable(const tbx::KitPart& p) { return !p.sound.left.empty() && p.sameAs.empty(); }

// The height of the genre block: none without families, one line of them,
// or that line and the genre buttons when the guess is sure enough.
float genreBlockHeight(const tbx::ml::GenreHint& hint) {
    if (!hint.ok || hint.families.empty()) return 0.f;
    return hint.confident && !hint.genres.empty() ? 70.f : 30.f;
}

// The hits column is narrow: a part heard under other hits gives its count
// on the row's first line and "under others" (or "under") on its second,
// as the name column does, rather than one line too wide for the column.
struct HitsLines {
    std::string count, under;
};

HitsLines hitsLines(const tbx::KitPart& p) {
    char text[48];
    if (p.underCount == 0) {
        std::snprintf(text, sizeof text, "%d", p.hitCount);
        return {text, ""};
    }
    if (p.hitCount == 0) {
        std::snprintf(text, sizeof text, "%d", p.underCount);
        return {text, "under others"};
    }
    std::snprintf(text, sizeof text, "%d + %d", p.hitCount, p.underCount);
    return {text, "under"};
}

// The height of the part of [top, bottom) inside [y0, y1).
float visibleHeight(float top, float bottom, float y0, float y1) {
    return std::max(0.f, std::min(bottom, y1) - std::max(top, y0));
}

}  // namespace

void Root::kitPanel(IGraphics& g) {
    hits.clear();
    const int stage = core.kitStage;
    if (stage == 1 || stage == 3) {
        OverlayFrame frame;
        frame.width = kWorkingWidth;
        frame.height = kWorkingHeight;
        frame.title = stage == 1 ? "LISTENING TO THE LOOP" : "ADDING THE SOUNDS";
        frame.working = true;
        const IRECT box = overlayFrame(g, frame);
        g.DrawText(textStyle(kFont400, 12.f, kInk3),
                   stage == 1 ? "Tempo, hits and sounds are worked out from the file."
                              : "Copies go to Documents / TAMBRIX / My Sounds.",
                   IRECT(box.L + 28.f, box.T + 66.f, box.R - 20.f, box.T + 86.f));
        // No region: the window takes no clicks while the work runs.
        return;
    }
    if (stage != 2) {
        g.FillRect(kDim, GetRECT());
        return;
    }

    tbx::LoopKit& kit = core.pendingKit;
    const tbx::ml::GenreHint& hint = core.kitHint;
    const float H = GetRECT().H();
    const float h = genreBlockHeight(hint);
    const int parts = static_cast<int>(kit.parts.size());
    const int n = std::max(parts, 1);
    const int rows = std::clamp(static_cast<int>(std::floor((H - 40.f - kChrome - h) / kRow)), kFewestRows, kMostRows);
    const float LH = static_cast<float>(std::min(n, rows)) * kRow;

    OverlayFrame frame;
    frame.width = kBoxWidth;
    frame.height = kChrome + h + LH;
    frame.title = "LOOP TO KIT";
    frame.titleRight = 200.f;
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B;
    button(g, IRECT(R - 178.f, T + 24.f, R - 28.f, T + 56.f), "Play the loop", [this] { core.AuditionKit(-1); }, 0,
           false, true, "");

    g.DrawText(textStyle(kFont500, 13.f, kInk), fit(g, kFont500, 13.f, core.kitFileName + "  -  " + kit.message, 844.f),
               IRECT(L + 28.f, T + 62.f, R - 28.f, T + 84.f));
    const IText explain = textStyle(kFont400, 12.f, kInk3);
    g.DrawText(explain,
               "Groove: the rhythm goes onto the matching parts, quantised to 16ths with the loop's swing. Undo takes "
               "it back.",
               IRECT(L + 28.f, T + 84.f, R - 28.f, T + 102.f));
    g.DrawText(explain, "Sound: the cleanest hit is copied to My Sounds. Your file is not changed.",
               IRECT(L + 28.f, T + 102.f, R - 28.f, T + 120.f));

    // The genre guess: its families, then the genres the user may switch to.
    if (h > 0.f) {
        const IText head = textStyle(kFont500, 12.f, kInk4);
        g.DrawText(head, "Sounds like", IRECT(L + 28.f, T + 128.f, L + 120.f, T + 150.f));
        std::string families;
        for (const tbx::ml::FamilyChoice& f : hint.families) {
            if (!families.empty()) families += "    ";
            families += f.name + " " + std::to_string(f.pct) + "%";
        }
        g.DrawText(textStyle(kFont600, 13.f, kInk), fit(g, kFont600, 13.f, families, R - L - 176.f),
                   IRECT(L + 120.f, T + 128.f, R - 28.f, T + 150.f));
    }
    if (h > 30.f) {
        g.DrawText(textStyle(kFont500, 12.f, kInk4), "Switch genre", IRECT(L + 28.f, T + 158.f, L + 120.f, T + 188.f));
        const IText measure = textStyle(kFont600, 13.f, kInk);
        float x = L + 120.f;
        for (size_t k = 0; k < hint.genres.size(); ++k) {
            const tbx::ml::GenreChoice& genre = hint.genres[k];
            const bool yours = genre.id == core.loop.genre;
            const bool picked = !yours && genre.id == core.kitGenre;
            std::string label = fit(g, kFont600, 13.f, genre.name, 170.f);
            if (yours) label += "  (yours)";
            const float w = std::min(g.MeasureText(measure, label) + 28.f, 240.f);
            const std::string tip = picked ? std::string("Picked. Click again to keep your genre")
                                           : std::string(k == 0 ? "Best guess" : "Also likely") +
                                                 ". Use both / Use the groove then makes a new " + genre.name + " loop";
            button(g, IRECT(x, T + 158.f, x + w, T + 188.f), label, [this, id = genre.id] { core.PickKitGenre(id); },
                   2, picked, !yours, tip);
            x += w + 8.f;
        }
        const bool anyPicked = !core.kitGenre.empty();
        const std::string hintText = anyPicked ? "Used with Use both / Use the groove. One Undo."
                                               : "Optional. Your genre stays unless you pick one.";
        const IText hintStyle = textStyle(kFont400, 12.f, anyPicked ? kInk2 : kInk3);
        if (g.MeasureText(hintStyle, hintText) <= (R - 28.f) - x - 8.f)
            g.DrawText(hintStyle, hintText, IRECT(x + 8.f, T + 158.f, R - 28.f, T + 188.f));
    }

    // The column heads and the list.
    const float Y = T + 130.f + h;
    const IText head = textStyle(kFont500, 12.f, kInk4);
    g.DrawText(head, "Found", IRECT(L + 72.f, Y, L + 340.f, Y + 18.f));
    g.DrawText(head, "Hits", IRECT(L + 350.f, Y, L + 430.f, Y + 18.f));
    g.DrawText(head, "Groove into", IRECT(L + 440.f, Y, L + 650.f, Y + 18.f));
    g.DrawText(head, "Sound", IRECT(L + 660.f, Y, R - 20.f, Y + 18.f));
    g.FillRect(kLine, IRECT(L + 20.f, Y + 21.f, R - 20.f, Y + 22.f));

    const float y0 = Y + 22.f, y1 = y0 + LH;
    const float content = static_cast<float>(parts) * kRow;
    kitScroll = std::clamp(kitScroll, 0.f, std::max(0.f, content - LH));
    const IRECT list(L + 20.f, y0, R - 20.f, y1);

    int grooves = 0, sounds = 0;
    for (const tbx::KitPart& p : kit.parts) {
        if (leftOut(p)) continue;
        grooves += givesGroove(p) && p.useGroove;
        sounds += soundUsable(p) && p.useSound;
    }

    g.PathClipRegion(list);
    // A click acts on the kit part by its index, and only while that kit is
    // still the one shown.
    auto flip = [this](size_t i, bool tbx::KitPart::*tick) {
        return [this, i, tick] {
            if (core.kitStage != 2 || i >= core.pendingKit.parts.size()) return;
            tbx::KitPart& p = core.pendingKit.parts[i];
            p.*tick = !(p.*tick);
        };
    };
    const int first = std::max(0, static_cast<int>(std::floor(kitScroll / kRow)));
    for (int i = first; i < parts; ++i) {
        const float y = y0 + kRow * static_cast<float>(i) - kitScroll;
        if (y >= y1) break;
        if (y + kRow <= y0) continue;
        const float cy = y + kRow / 2.f;
        const size_t index = static_cast<size_t>(i);
        const tbx::KitPart& p = kit.parts[index];
        if (i % 2 == 0) g.FillRect(kStripe, IRECT(L + 20.f, y, R - 20.f, y + kRow));

        if (!p.sound.left.empty() && visibleHeight(cy - 13.f, cy + 13.f, y0, y1) >= kListenVisible)
            iconButton(g, IRECT(L + 28.f, cy - 13.f, L + 54.f, cy + 13.f), Icon::Play, false,
                       [this, i] { core.AuditionKit(i); }, "Hear this sound");

        const bool out = leftOut(p);
        g.DrawText(textStyle(kFont600, 13.f, out ? kInk3 : kInk), p.label(),
                   IRECT(L + 72.f, y + 3.f, L + 340.f, y + 23.f));
        std::string second;
        if (out) {
            second = "Left out: " + p.leftOut;
        } else {
            second = groupLabel(p.group);
            if (p.confidence != 0) second += "  " + std::to_string(p.confidence) + "%";
            second = fit(g, kFont400, 12.f, second, 264.f);
        }
        g.DrawText(textStyle(kFont400, 12.f, kInk3), second, IRECT(L + 72.f, y + 18.f, L + 340.f, y + 36.f));
        // "4 under others" in the figures' face is wider than its column:
        // it shrinks rather than run under the groove tick.
        const HitsLines hits = hitsLines(p);
        if (hits.under.empty()) {
            g.DrawText(textStyle(kFontNum, 12.f, kInk2), hits.count, IRECT(L + 350.f, y, L + 430.f, y + kRow));
        } else {
            g.DrawText(textStyle(kFontNum, 12.f, kInk2), hits.count, IRECT(L + 350.f, y + 3.f, L + 430.f, y + 23.f));
            g.DrawText(textStyle(kFont400, 12.f, kInk3), hits.under, IRECT(L + 350.f, y + 18.f, L + 430.f, y + 36.f));
        }
        if (out) continue;

        const bool groove = givesGroove(p);
        tick(g, IRECT(L + 440.f, cy - 8.f, L + 456.f, cy + 8.f), p.useGroove, groove);
        g.DrawText(textStyle(kFont400, 12.f, p.useGroove ? kInk2 : kInk4), core.KitTarget(i),
                   IRECT(L + 466.f, y, L + 650.f, y + kRow));
        const IRECT grooveColumn = IRECT(L + 434.f, y, L + 646.f, y + kRow).Intersect(list);
        if (groove && grooveColumn.H() > kTickVisible) add(grooveColumn, flip(index, &tbx::KitPart::useGroove), "");

        const bool usable = soundUsable(p);
        tick(g, IRECT(L + 660.f, cy - 8.f, L + 676.f, cy + 8.f), usable && p.useSound, usable);
        std::string soundText;
        IColor soundInk = kInk4;
        if (usable) {
            soundText = lengthText(p.sound.lengthMs);
            if (p.useSound) soundInk = kInk2;
        } else {
            soundText = p.sameAs.empty() ? "Only heard under other hits" : "Already in your sounds";
        }
        g.DrawText(textStyle(kFont400, 12.f, soundInk), fit(g, kFont400, 12.f, soundText, R - L - 714.f),
                   IRECT(L + 686.f, y, R - 28.f, y + kRow));
        const IRECT soundColumn = IRECT(L + 654.f, y, R - 20.f, y + kRow).Intersect(list);
        if (usable && soundColumn.H() > kTickVisible) add(soundColumn, flip(index, &tbx::KitPart::useSound), "");
    }
    g.PathClipRegion();

    if (content > LH) {
        const float th = std::max(LH * LH / content, 30.f);
        const float ty = y0 + kitScroll / (content - LH) * (LH - th);
        g.FillRoundRect(kRaised2, IRECT(R - 24.f, ty, R - 20.f, ty + th), 2.f);
    }
    g.FillRect(kLine, IRECT(L + 20.f, y1, R - 20.f, y1 + 1.f));

    const float bt = B - 56.f, bb = B - 20.f;
    button(g, IRECT(R - 168.f, bt, R - 28.f, bb), "Use both", [this] { core.ApplyKit(true, true); }, 1, false,
           sounds > 0 && grooves > 0, "");
    button(g, IRECT(R - 318.f, bt, R - 178.f, bb), "Use the groove", [this] { core.ApplyKit(true, false); }, 0,
           false, grooves > 0, "");
    char soundLabel[40];
    if (sounds == 1)
        std::snprintf(soundLabel, sizeof soundLabel, "Use the sound");
    else
        std::snprintf(soundLabel, sizeof soundLabel, "Use the sounds (%d)", sounds);
    button(g, IRECT(R - 488.f, bt, R - 328.f, bb), soundLabel, [this] { core.ApplyKit(false, true); }, 0, false,
           sounds > 0, "");
    button(g, IRECT(L + 28.f, bt, L + 128.f, bb), "Cancel", [this] { core.CancelKit(); }, 0, false, true, "");
    tooltip(g);
}

}  // namespace tbxui
