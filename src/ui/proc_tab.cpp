// The processing tab of the part panel: the selected part's ducking (on and
// off, the key, one beat of its gain drawn as the audio applies it, the
// curve preset, the amount with its release or duck length and phase), its
// reset and lock, and the TIMING slider of a reverse hat that the part view
// places. The tab keeps nothing between frames: a drag lives in the frame's
// proc drag members, which every drawing of that field shows, until the
// release commits it once.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "generator/rhythm.h"
#include "packages/proc_gain.h"
#include "packages/processing.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

using Field = tbx::Tambrix::ProcField;

constexpr float kLabelW = 70.f;      // the labels left of every control
constexpr float kRowH = 30.f;        // a slider row
constexpr float kValueW = 92.f;      // a slider's value, right-aligned at x1
constexpr float kBarRight = 96.f;    // a slider's bar ends this far left of x1
constexpr float kRegionLeft = 64.f;  // a slider's region starts this far right of x0
constexpr float kPhaseMax = 0.25f;   // a 16th either way, in beats
constexpr float kTimingMin = 0.5f, kTimingMax = 0.8f;  // a reverse hat in the 8th: straight to "Reference"
constexpr float kSmallestText = 10.f;   // sentences shrink down to this design size,
constexpr float kSmallestValue = 9.f;   // a slider's value to this one
constexpr float kNoteLineH = 18.f;
constexpr float kMinTempo = 20.f;    // times are worked out at no slower tempo
constexpr IColor kBoxLine(255, 46, 46, 53);
constexpr IColor kBoxFill(255, 22, 22, 26);

constexpr std::array<Root::ProcRow, 3> kReleaseRows{{
    {"AMOUNT", Field::Amount, 0.f, 100.f, 0.f,
     "How deep the part dips: 50% = -6 dB at the bottom, 100% = silence (double-click: 0)"},
    {"RELEASE", Field::Release, tbx::kReleaseMin, tbx::kReleaseMax, 0.45f,
     "How long it takes back to full level, in beats (double-click: 0.45)"},
    {"PHASE", Field::Phase, -kPhaseMax, kPhaseMax, 0.f,
     "Moves the dips earlier or later, up to a 16th (double-click: 0). Playing the DAW's notes, Kick dips only on "
     "or after each kick note"},
}};
constexpr std::array<Root::ProcRow, 2> kDuckRows{{
    {"AMOUNT", Field::Amount, 0.f, 100.f, 0.f,
     "How deep the part dips: 50% = -6 dB at the bottom, 100% = full depth (double-click: 0)"},
    {"LENGTH", Field::Release, tbx::kDuckMin, tbx::kDuckMax, tbx::kDuckMin,
     "Duck Length: how long until full level again, from 1/6 up to 70% of the beat (double-click: 1/6)"},
}};

struct CurvePreset {
    const char* name;
    const char* tooltip;
};
constexpr std::array<CurvePreset, 3> kCurves{{
    {"Tight", "Tight: back fast (short gaps between hits)"},
    {"Smooth", "Smooth: a medium recovery"},
    {"Pump", "Pump: a long, audible swell"},
}};

bool duckShape(const tbx::Proc& p) { return p.shape == 1; }

double secondsPerBeat(const tbx::Tambrix& core) {
    return 60.0 / static_cast<double>(std::max(core.played.arranged.bpm, kMinTempo));
}

// The value a drawing of `field` shows: the dragged one while this part's
// field is dragged, else `stored`.
float shownValue(const Root& root, const tbx::Track& part, Field field, float stored) {
    return root.procDragPart == part.id && root.procDragField == field ? root.procDragValue : stored;
}

// A drag of the part's `field`: its first event claims the drag members and
// starts from `start` (the value drawn), every later one from the dragged
// value; each moves it by `perPixel` for a pixel of dragDX, held in lo..hi.
std::function<void(float)> procDrag(Root& root, const std::string& id, Field field, float start, float lo, float hi,
                                    float perPixel) {
    return [&root, id, field, start, lo, hi, perPixel](float) {
        float from = start;
        if (root.procDragPart == id && root.procDragField == field) {
            from = root.procDragValue;
        } else {
            root.procDragPart = id;
            root.procDragField = field;
        }
        root.procDragValue = std::clamp(from + perPixel * root.dragDX, lo, hi);
    };
}

// What a slider row draws, beside the part.
struct RowLook {
    const char* label;
    Field field;
    float value, lo, hi, reset;
    bool fromCentre;  // the fill grows from the bar's centre (the phase)
    std::string text;
    const char* tooltip;
};

// One slider row at the top y: label, bar with its fill and knob, value, and
// the region that drags it and double-clicks it back to `reset`.
void sliderRow(Root& root, IGraphics& g, const tbx::Track& part, const RowLook& row, float x0, float x1, float y) {
    g.DrawText(textStyle(kFont600, 12.f, kInk2), row.label, IRECT(x0, y, x0 + kLabelW, y + kRowH));
    const IRECT bar(x0 + kLabelW, y + 12.f, x1 - kBarRight, y + 18.f);
    g.FillRoundRect(kCell, bar, 3.f);
    const float f = std::clamp((row.value - row.lo) / (row.hi - row.lo), 0.f, 1.f);
    const float k = bar.L + f * bar.W();
    const IColor color = partColor(part.role);
    if (row.fromCentre)
        g.FillRoundRect(color, IRECT(std::min(k, bar.MW()), bar.T, std::max(k, bar.MW()), bar.B), 3.f);
    else
        g.FillRoundRect(color, IRECT(bar.L, bar.T, k, bar.B), 3.f);
    g.FillCircle(kInk, k, y + 15.f, 6.f);
    // "0.45 beat  225 ms" is wider than the value's box at 12: it shrinks.
    Root::fitLine(g, kFont500, 12.f, kInk, row.text, IRECT(x1 - kValueW, y, x1, y + kRowH), EAlign::Far,
                  kSmallestValue);

    Hit h;
    h.rect = IRECT(x0 + kRegionLeft, y, x1 - kValueW, y + kRowH);
    h.tooltip = row.tooltip;
    h.onDrag = procDrag(root, part.id, row.field, row.value, row.lo, row.hi,
                        (row.hi - row.lo) / std::max(bar.W(), 1.f));
    h.onDoubleClick = [&root, id = part.id, field = row.field, reset = row.reset] {
        root.core.SetProc(id, field, reset, true);
    };
    root.hits.push_back(std::move(h));
}

}  // namespace

void Root::panelBox(IGraphics& g, const IRECT& box) {
    g.FillRoundRect(kBoxFill, box, 8.f);
    g.DrawRoundRect(kBoxLine, box.GetPadded(-0.5f), 8.f, nullptr, 1.f);
}

float Root::fitSize(const IGraphics& g, const char* face, float size, const std::vector<std::string>& lines,
                    float width, float smallest, float step) {
    for (float s = size; s > smallest; s -= step) {
        const IText style = textStyle(face, s, kInk);
        if (std::all_of(lines.begin(), lines.end(),
                        [&](const std::string& line) { return g.MeasureText(style, line) <= width; }))
            return s;
    }
    return smallest;
}

void Root::fitLine(IGraphics& g, const char* face, float size, const IColor& color, const std::string& text,
                   const IRECT& r, EAlign align, float smallest) {
    const float s = fitSize(g, face, size, {text}, r.W(), smallest);
    g.DrawText(textStyle(face, s, color, align), fit(g, face, s, text, r.W()), r);
}

void Root::procTab(IGraphics& g, const tbx::Track& part, float x0, float x1) {
    const tbx::Loop& loop = core.loop;
    const float W = x1 - x0;

    if (part.role == tbx::Role::Kick) {
        const std::vector<std::string> lines{"The kick is the key of the sidechain:", "it is never processed."};
        const float s = fitSize(g, kFont500, 13.f, lines, W, kSmallestText);
        for (size_t i = 0; i < lines.size(); ++i) {
            const float top = 192.f + 20.f * static_cast<float>(i);
            fitLine(g, kFont500, s, kInk2, lines[i], IRECT(x0, top, x1, top + 20.f), EAlign::Near, s);
        }
        return;
    }

    if (loop.processing != 1) {
        panelBox(g, IRECT(x0, 192.f, x1, 304.f));
        fitLine(g, kFont600, 13.f, kInk, "This loop uses the global PUMP", IRECT(x0 + 12.f, 202.f, x1 - 12.f, 222.f),
                EAlign::Near, kSmallestText);
        const std::vector<std::string> lines{"The kick ducks every other part,", "as before 0.9.8."};
        const float s = fitSize(g, kFont500, 12.f, lines, W - 24.f, kSmallestText);
        for (size_t i = 0; i < lines.size(); ++i) {
            const float top = 224.f + 16.f * static_cast<float>(i);
            fitLine(g, kFont500, s, kInk2, lines[i], IRECT(x0 + 12.f, top, x1 - 12.f, top + 16.f), EAlign::Near, s);
        }
        button(g, IRECT(x0 + 12.f, 264.f, x1 - 12.f, 294.f), "Use Processing per part", [this] { core.SetProcMode(1); },
               1, false, true,
               "Each part gets its own sidechain; kick, backbeat and reverse parts stay dry. Right-click PUMP to go "
               "back");
        return;
    }

    const tbx::Proc& p = part.processing;
    const std::string id = part.id;

    // On and off.
    g.DrawText(textStyle(kFont600, 12.f, p.on ? kInk : kInk2), "SIDECHAIN", IRECT(x0, 192.f, x0 + 92.f, 222.f));
    button(g, IRECT(x1 - 90.f, 193.f, x1, 221.f), p.on ? "On" : "Off",
           [this, id, on = p.on] { core.SetProc(id, Field::On, on ? 0.f : 1.f, true); }, 2, p.on, true,
           p.on ? "The part dips with the keys below. Click: off (dry)" : "Off: the part plays dry. Click: on");

    // The key.
    g.DrawText(textStyle(kFont600, 12.f, kInk2), "MODE", IRECT(x0, 230.f, x0 + kLabelW, 260.f));
    const float half = (W - kLabelW) / 2.f;
    const bool kick = p.mode == 1;
    button(g, IRECT(x0 + kLabelW, 231.f, x0 + kLabelW + half, 259.f), "Beat",
           [this, id] { core.SetProc(id, Field::Mode, 0.f, true); }, 2, !kick, true,
           "Beat: dips on every quarter of the bar, with or without a kick");
    button(g, IRECT(x0 + kLabelW + half + 2.f, 231.f, x1, 259.f), "Kick",
           [this, id] { core.SetProc(id, Field::Mode, 1.f, true); }, 2, kick, true,
           "Kick: dips where the kick plays (after timing and fills); no kick, no dip");

    gainGraph(g, part, IRECT(x0, 268.f, x1, 378.f));

    // The curve preset.
    g.DrawText(textStyle(kFont600, 12.f, kInk2), "CURVE", IRECT(x0, 386.f, x0 + kLabelW, 416.f));
    const float w = (W - kLabelW) / 3.f;
    for (size_t i = 0; i < kCurves.size(); ++i) {
        const float fi = static_cast<float>(i);
        const IRECT r(x0 + kLabelW + fi * w + (i > 0 ? 2.f : 0.f), 387.f, x0 + kLabelW + (fi + 1.f) * w, 415.f);
        button(g, r, kCurves[i].name, [this, id, fi] { core.SetProc(id, Field::Curve, fi, true); }, 2,
               p.curve == static_cast<int>(i), true, kCurves[i].tooltip);
    }

    // The sliders of the shape.
    constexpr float kRowsTop = 424.f, kRowStep = 38.f;
    const ProcRow* rows = duckShape(p) ? kDuckRows.data() : kReleaseRows.data();
    const size_t count = duckShape(p) ? kDuckRows.size() : kReleaseRows.size();
    for (size_t i = 0; i < count; ++i)
        procSlider(g, part, rows[i], x0, x1, kRowsTop + static_cast<float>(i) * kRowStep);

    // Reset and lock, at the same height in both shapes.
    const float half2 = (W - 8.f) / 2.f;
    button(g, IRECT(x0, 546.f, x0 + half2, 580.f), "Reset", [this, id] { core.ResetProc(id); }, 0, false, true,
           "Back to what the genre gives this part");
    button(g, IRECT(x1 - half2, 546.f, x1, 580.f), p.lock ? "Processing locked" : "Lock processing",
           [this, id, lock = p.lock] { core.SetProc(id, Field::Lock, lock ? 0.f : 1.f, true); }, 2, p.lock, true,
           "Locked: new variations keep this part's processing (Lock sound and Lock rhythm never do)");

    const char* note = "PUMP below the grid scales every part.";
    if (p.pair)
        note = "One sidechain for the hat pair: set here, both follow.";
    else if (part.role == tbx::Role::ReverseClap || (part.role == tbx::Role::ReverseHat && loop.rules_version < 8) ||
             tbx::isBackbeat(loop, part))
        note = "Generation keeps this part dry.";
    // The pair's sentence is longer than the column is wide: it goes on in
    // a line below, where the tab draws nothing else.
    const std::vector<std::string> lines = wrap(g, kFont500, 12.f, note, W);
    for (size_t i = 0; i < lines.size(); ++i) {
        const float top = 592.f + kNoteLineH * static_cast<float>(i);
        g.DrawText(textStyle(kFont500, 12.f, kInk3), lines[i], IRECT(x0, top, x1, top + kNoteLineH));
    }
}

void Root::gainGraph(IGraphics& g, const tbx::Track& part, const IRECT& G) {
    const tbx::Proc& p = part.processing;
    const bool duck = duckShape(p);
    g.FillRoundRect(kBg, G, 6.f);
    g.DrawRoundRect(kBoxLine, G.GetPadded(-0.5f), 6.f, nullptr, 1.f);
    const float pl = G.L + 8.f, pt = G.T + 8.f, pr = G.R - 8.f, pb = G.B - 8.f;
    const float pw = pr - pl, ph = pb - pt;

    for (int k = 1; k <= 3; ++k) {
        const float x = pl + static_cast<float>(k) * pw / 4.f;
        g.FillRect(kLine, IRECT(x, pt, x + 1.f, pb));
    }
    const float ymid = pb - ph / 2.f;
    g.FillRect(kLine, IRECT(pl, ymid, pr, ymid + 1.f));
    g.DrawText(textStyle(kFont500, 10.f, kInk4, EAlign::Far), "-6 dB", IRECT(pr - 34.f, ymid - 13.f, pr, ymid - 1.f));

    // The shape's dragged field previews here: the phase in the release
    // shape, the length in the duck-length shape.
    const Field preview = duck ? Field::Release : Field::Phase;
    const float phase = duck ? 0.f : shownValue(*this, part, Field::Phase, p.phase);
    const float release = duck ? shownValue(*this, part, Field::Release, p.release) : p.release;
    const float depth = p.on ? tbx::procDepth(core.loop, part) : 0.f;

    // One beat: with the kick key a dip a quarter in (where the marker
    // stands) out of a four-beat span, so that nothing wraps into it; with
    // the beat key the dip wraps around the beat.
    const bool kick = p.mode == 1;
    const double key = kick ? static_cast<double>(phase) + 0.25 : tbx::wrapInto(static_cast<double>(phase) + 1.0, 1.0);
    const double span = kick ? 4.0 : 1.0;
    if (kick) {
        const float xq = pl + pw / 4.f;
        g.FillRect(kInk3, IRECT(xq - 1.f, pb - 10.f, xq + 1.f, pb));
        g.DrawText(textStyle(kFont500, 10.f, kInk4), "kick", IRECT(xq + 4.f, pb - 13.f, xq + 40.f, pb - 1.f));
    }

    const IColor color = p.on ? partColor(part.role) : kInk4;
    const int N = static_cast<int>(pw);
    const double spb = secondsPerBeat(core);
    float px = pl, py = pt;
    for (int i = 0; i <= N; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(std::max(N, 1));
        const float gain = tbx::procGain(&key, 1, span, t, depth, release, p.curve, spb, p.shape);
        const float x = pl + static_cast<float>(i), yv = pt + (1.f - gain) * ph;
        if (i > 0) g.DrawLine(color, px, py, x, yv, nullptr, 2.f);
        px = x;
        py = yv;
    }

    // The gain the audio thread applies now, placed where the playhead
    // stands against the part's last key.
    const double playhead = core.player.playhead();
    if (playhead >= 0.0 && p.on) {
        const float gn = core.ProcGainNow(part.id);
        double pos = 1.0;
        if (kick) {
            const tbx::Loop& arranged = core.played.arranged;
            const double L = tbx::loopBeats(arranged);
            const std::vector<double> keys = tbx::procKeys(p, tbx::kickBeatsOf(arranged), L);
            if (!keys.empty() && L > 0.0) {
                const auto after = std::upper_bound(keys.begin(), keys.end(), playhead);
                const double prev = after == keys.begin() ? keys.back() - L : *(after - 1);
                pos = std::min(playhead - prev + key, 1.0);
            }
        } else {
            pos = playhead - std::floor(playhead);
        }
        g.FillCircle(kInk, pl + static_cast<float>(pos) * pw, pt + (1.f - gn) * ph, 4.f);
    }

    Hit h;
    h.rect = G;
    if (duck) {
        h.tooltip = "One beat of the part's gain (the line the audio follows). Drag sideways: length (double-click: "
                    "1/6)";
        h.onDrag = procDrag(*this, part.id, preview, release, tbx::kDuckMin, tbx::kDuckMax, 1.f / pw);
        h.onDoubleClick = [this, id = part.id] { core.SetProc(id, Field::Release, tbx::kDuckMin, true); };
    } else {
        h.tooltip = "One beat of the part's gain (the line the audio follows). Drag sideways: phase (double-click: 0)";
        h.onDrag = procDrag(*this, part.id, preview, phase, -kPhaseMax, kPhaseMax, 1.f / pw);
        h.onDoubleClick = [this, id = part.id] { core.SetProc(id, Field::Phase, 0.f, true); };
    }
    hits.push_back(std::move(h));
}

void Root::procSlider(IGraphics& g, const tbx::Track& part, const ProcRow& row, float x0, float x1, float y) {
    const tbx::Proc& p = part.processing;
    const float stored = row.field == Field::Release ? p.release
                         : row.field == Field::Phase ? p.phase
                         : row.field == Field::Amount ? p.amount
                                                      : 0.f;
    const float v = shownValue(*this, part, row.field, stored);
    sliderRow(*this, g, part,
              {row.label, row.field, v, row.minimum, row.maximum, row.defaultValue, row.field == Field::Phase,
               procText(row.field, v), row.tooltip},
              x0, x1, y);
}

std::string Root::procText(tbx::Tambrix::ProcField field, float value) const {
    char text[48] = "";
    switch (field) {
        case Field::Amount: std::snprintf(text, sizeof text, "%.0f%%", value); break;
        case Field::Phase:
            if (std::fabs(value) < 0.0005f)
                std::snprintf(text, sizeof text, "0 beat");
            else
                std::snprintf(text, sizeof text, "%+.3f beat", value);
            break;
        case Field::Release:
            std::snprintf(text, sizeof text, "%.2f beat  %.0f ms", value,
                          static_cast<double>(value) * secondsPerBeat(core) * 1000.0);
            break;
        default: break;
    }
    return text;
}

void Root::timingRow(IGraphics& g, const tbx::Track& part, float x0, float x1, float y) {
    const float v = shownValue(*this, part, Field::ReversePhase, part.rev_phase > 0.f ? part.rev_phase : kTimingMin);
    const float f = std::clamp((v - kTimingMin) / (kTimingMax - kTimingMin), 0.f, 1.f);
    char text[32];
    if (f > 0.98f)
        std::snprintf(text, sizeof text, "Reference");
    else if (f < 0.02f)
        std::snprintf(text, sizeof text, "Straight");
    else
        std::snprintf(text, sizeof text, "%.0f%% of 8th", v * 100.f);
    sliderRow(*this, g, part,
              {"TIMING", Field::ReversePhase, v, kTimingMin, kTimingMax, kTimingMin, false, text,
               "Timing of the reverse hat in the 8th: Straight (on the 16th) to Reference (late). Not the sidechain "
               "length (double-click: Straight)"},
              x0, x1, y);
}

}  // namespace tbxui
