// The mixer: one strip per shown part with its name and sound, a level
// fader in decibels beside a peak meter, a pan bar, and mute and solo. Level
// and pan drags preview through the controller without undo entries; the
// frame's release commits each drag once, so that a drag is one undo step
// holding the value from before it. The meters show the peaks the audio
// thread measured since the last frame and fall smoothly between them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kMaxStripWidth = 96.f;
constexpr float kStripGap = 8.f;
constexpr float kViewMargin = 12.f;  // between the view's sides and the strips

// The level scale shared by the fader, its number and the meter.
constexpr double kFloorDb = -60.0;
constexpr double kTopDb = 6.0;
constexpr double kFaderCurve = 2.2;      // position = ((dB + 60) / 66)^2.2: most of the track for the loud end
constexpr double kShownInfDb = -59.5;    // the number reads "-inf" at or below this
constexpr double kDraggedToZeroDb = -59.9;  // a drag this low sets 0 %
constexpr double kMeterSilenceDb = -90.0;

constexpr float kDbPerPixel = 0.15f;
constexpr float kPanPerPixelUp = 0.006f;
constexpr float kPanPerPixelRight = 0.012f;  // sideways pans twice as fast as up and down
constexpr float kPanKnobWidth = 6.f;

// The meters' display: it falls by 0.82 each 1/30 s (about 52 dB a second)
// and jumps to a new peak at once; a strip not drawn for a quarter of a
// second starts empty rather than falling from a stale level.
constexpr double kMeterFall = 0.82;
constexpr double kMeterFallSteps = 30.0;  // per second
constexpr double kMeterStaleSeconds = 0.25;
constexpr float kMeterRest = 1e-5f;

constexpr IColor kStripFill(255, 20, 20, 24);
constexpr IColor kSelectedLine(255, 58, 58, 68);

constexpr const char* kLevelTip =
    "Level: drag up louder, down quieter (Shift: fine), double-click: back to the generated level";
constexpr const char* kPanTip = "Drag to pan, double-click: back to the generated position";

// 0 at the bottom of the track, 1 at its top (+6 dB).
float faderPosition(double db) {
    if (db <= kFloorDb) return 0.f;
    return static_cast<float>(std::pow((std::min(db, kTopDb) - kFloorDb) / (kTopDb - kFloorDb), kFaderCurve));
}

// The decibels at a fader position: the curve read backwards.
double dbAtPosition(double position) {
    return (kTopDb - kFloorDb) * std::pow(position, 1.0 / kFaderCurve) + kFloorDb;
}

std::string levelText(float pct) {
    const double db = Root::levelDb(pct);
    if (db <= kShownInfDb) return "-inf";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%+.1f", db);
    // A drag up and back down lands a hair below 100 %: that is +0.0, not "-0.0".
    if (std::string_view(buf) == "-0.0") return "+0.0";
    return buf;
}

std::string panText(float pan) {
    const int pct = static_cast<int>(std::lround(pan * 100.f));
    if (pct == 0) return "C";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%d", pct < 0 ? "L" : "R", std::abs(pct));
    return buf;
}

// The meter's colour at a height of the track, by the decibels there.
IColor meterColor(double db) {
    if (db > -3.0) return kRed;
    if (db > -6.0) return kOrange;
    if (db > -12.0) return kWarn;
    return kOk;
}

// The value a drag event of part `id` starts from. The first event of a
// drag notes the part and starts from the value drawn in the frame the press
// saw (whatever an earlier drag of another part left behind); later events
// go on from the dragged value.
float dragFrom(std::string& dragPart, float& dragStart, float dragValue, const std::string& id, float shown) {
    if (dragPart == id) return dragValue;
    dragPart = id;
    dragStart = shown;
    return shown;
}

// The geometry of one strip.
struct Strip {
    IRECT r;
    float cx = 0.f;         // the fader's centre line
    float trackTop = 0.f;
    float trackBottom = 0.f;
    float h() const { return trackBottom - trackTop; }
};

// A text in `box`, shortened to `maxWidth`; a strip too narrow for even the
// shortest form shows none rather than spill into its neighbours.
void fittedText(IGraphics& g, const char* face, float size, const IColor& color, const std::string& text,
                float maxWidth, const IRECT& box) {
    const std::string shown = Root::fit(g, face, size, text, maxWidth);
    const IText style = textStyle(face, size, color, EAlign::Center);
    if (g.MeasureText(style, shown) > maxWidth) return;
    g.DrawText(style, shown, box);
}

// The part's meter slot: the shown level falls from where it was and jumps
// to the peak the audio thread measured since the last frame.
float meterLevel(Root& root, const tbx::Track& part, size_t index) {
    const size_t slot = std::min(index, Root::kMeterSlots - 1);
    const double now = root.now();
    // A clock that went back must not raise the meter.
    const double dt = std::max(0.0, now - root.meterTimes[slot]);
    root.meterTimes[slot] = now;
    // The last slot is shared by every part beyond the measured ones: none
    // of them has a peak of its own.
    const float peak = index < Root::kMeterSlots - 1 ? root.core.TakePartPeak(part.id) : 0.f;
    float level = 0.f;
    if (dt <= kMeterStaleSeconds) {
        const double fallen = root.meterLevels[slot] * std::pow(kMeterFall, kMeterFallSteps * dt);
        level = std::max(static_cast<float>(fallen), peak);
    }
    if (level < kMeterRest) level = 0.f;
    root.meterLevels[slot] = level;
    return level;
}

void drawMeter(Root& root, IGraphics& g, const tbx::Track& part, size_t index, const Strip& s) {
    const float level = meterLevel(root, part, index);
    const float m = std::min(s.cx + 20.f, s.r.R - 10.f);
    // A strip too narrow for the meter beside the fader shows the fader alone.
    if (m < s.cx + 3.f) return;
    g.FillRoundRect(kCell, IRECT(m, s.trackTop, m + 8.f, s.trackBottom), 2.f);
    const double db = level > 0.f ? 20.0 * std::log10(static_cast<double>(level)) : kMeterSilenceDb;
    const float litTop = s.trackBottom - faderPosition(db) * s.h();
    // Segments 2 px high every 4 px, coloured by the level at their height.
    for (float y = s.trackBottom - 3.f; y >= litTop && y >= s.trackTop; y -= 4.f)
        g.FillRect(meterColor(dbAtPosition((s.trackBottom - y) / s.h())), IRECT(m + 1.f, y - 2.f, m + 7.f, y));
}

void drawFader(Root& root, IGraphics& g, const tbx::Track& part, const Strip& s) {
    const std::string id = part.id;
    const bool dragged = root.gainDragPart == id;
    const float shown = dragged ? root.gainDragValue : part.gain_pct;
    const float cx = s.cx, tT = s.trackTop, tB = s.trackBottom;
    // Strips narrower than the knob (many parts) keep the knob and the 0 dB
    // mark inside, so that neighbours do not run into each other.
    const float half = s.r.W() / 2.f;
    const float knob = std::min(13.f, half), mark = std::min(12.f, half), grip = std::min(9.f, knob - 4.f);
    g.FillRoundRect(kCell, IRECT(cx - 3.f, tT, cx + 3.f, tB), 3.f);
    const float y0 = tB - faderPosition(0.0) * s.h();
    g.DrawLine(kInk4, cx - mark, y0, cx + mark, y0);
    const float yk = tB - faderPosition(Root::levelDb(shown)) * s.h();
    if (yk < tB) g.FillRoundRect(part.mute ? kInk4 : partColor(part.role), IRECT(cx - 3.f, yk, cx + 3.f, tB), 3.f);
    g.FillRoundRect(kInk, IRECT(cx - knob, yk - 6.f, cx + knob, yk + 6.f), 3.f);
    if (grip > 0.f) g.DrawLine(kBg, cx - grip, yk, cx + grip, yk, nullptr, 1.5f);
    const IRECT number(s.r.L, tB + 6.f, s.r.R, tB + 22.f);
    fittedText(g, kFontNum, 13.f, kInk, levelText(shown), s.r.W(), number);

    Hit h;
    h.rect = IRECT(s.r.L, tT - 8.f, s.r.R, tB + 8.f);
    h.tooltip = kLevelTip;
    h.onClick = [&root, id] { root.selectedPart = id; };
    h.onDrag = [&root, id, shown](float dy) {
        const float start = dragFrom(root.gainDragPart, root.gainDragStart, root.gainDragValue, id, shown);
        const double db = std::clamp(Root::levelDb(start) - kDbPerPixel * dy, kFloorDb, kTopDb);
        const float level = db <= kDraggedToZeroDb ? 0.f : static_cast<float>(100.0 * std::pow(10.0, db / 20.0));
        root.gainDragValue = level;
        root.core.SetGainPct(id, level, false);
    };
    h.onDoubleClick = [&root, id] { root.core.ResetGain(id); };
    root.hits.push_back(std::move(h));
}

void drawPan(Root& root, IGraphics& g, const tbx::Track& part, const Strip& s) {
    const std::string id = part.id;
    const float shown = root.panDragPart == id ? root.panDragValue : part.pan;
    const float tB = s.trackBottom;
    const IRECT bar(s.r.L + 8.f, tB + 28.f, s.r.R - 8.f, tB + 40.f);
    if (bar.W() > kPanKnobWidth) {  // else the knob would move against the pan
        g.FillRoundRect(kCell, bar, 3.f);
        const float pc = bar.MW();
        g.FillRect(kInk4, IRECT(pc - 0.5f, bar.T + 2.f, pc + 0.5f, bar.B - 2.f));
        const float k = pc + shown * (bar.W() - kPanKnobWidth) / 2.f;
        g.FillRoundRect(kInk, IRECT(k - kPanKnobWidth / 2.f, bar.T, k + kPanKnobWidth / 2.f, bar.B), 2.f);
    }
    fittedText(g, kFontNum, 11.f, kInk3, panText(shown), s.r.W(), IRECT(s.r.L, tB + 42.f, s.r.R, tB + 56.f));

    Hit h;
    h.rect = IRECT(s.r.L, tB + 24.f, s.r.R, tB + 56.f);
    h.tooltip = kPanTip;
    h.onDrag = [&root, id, shown](float dy) {
        const float start = dragFrom(root.panDragPart, root.panDragStart, root.panDragValue, id, shown);
        const float pan = std::clamp(start - kPanPerPixelUp * dy + kPanPerPixelRight * root.dragDX, -1.f, 1.f);
        root.panDragValue = pan;
        root.core.SetPan(id, pan, false);
    };
    h.onDoubleClick = [&root, id] { root.core.ResetPan(id); };
    root.hits.push_back(std::move(h));
}

// Mute or solo: lit in `on` while set.
void drawSwitch(Root& root, IGraphics& g, const IRECT& r, const char* label, bool set, const IColor& on,
                Root::Action onClick, const char* tip) {
    // Strips too narrow for a readable button leave mute and solo to the
    // part rows rather than show slivers nobody can hit.
    const IText style = textStyle(kFont600, 12.f, set ? kBg : kInk2, EAlign::Center);
    if (g.MeasureText(style, label) > r.W()) return;
    g.FillRoundRect(set ? on : root.isHovered(r) ? kCell : kBg, r, 4.f);
    g.DrawText(style, label, r);
    root.add(r, std::move(onClick), tip);
}

void drawStrip(Root& root, IGraphics& g, const tbx::Track& part, size_t index, const Strip& s) {
    const std::string id = part.id;
    const IRECT& r = s.r;
    const float w = r.W();
    const bool selected = root.selectedPart == id;
    g.FillRoundRect(selected ? kRaised2 : kStripFill, r, 8.f);
    g.DrawRoundRect(selected ? kSelectedLine : kLine, r.GetPadded(-0.5f), 8.f);
    if (w > 16.f) g.FillRoundRect(partColor(part.role), IRECT(r.L + 8.f, r.T + 6.f, r.R - 8.f, r.T + 9.f), 1.5f);
    fittedText(g, kFont600, 13.f, part.mute ? kInk3 : kInk, root.trackName(part), w - 12.f,
               IRECT(r.L + 6.f, r.T + 10.f, r.R - 6.f, r.T + 28.f));
    fittedText(g, kFont500, 11.f, kInk2, Root::human(part.sample), w - 10.f,
               IRECT(r.L + 5.f, r.T + 28.f, r.R - 5.f, r.T + 42.f));
    root.add(IRECT(r.L, r.T, r.R, r.T + 40.f), [&root, id] { root.selectedPart = id; }, "");

    drawFader(root, g, part, s);
    drawMeter(root, g, part, index, s);
    drawPan(root, g, part, s);

    const float b = (w - 18.f) / 2.f;
    drawSwitch(root, g, IRECT(r.L + 6.f, r.B - 30.f, r.L + 6.f + b, r.B - 8.f), "M", part.mute, kWarn,
               [&root, id] { root.core.ToggleMute(id); }, "Mute");
    drawSwitch(root, g, IRECT(r.R - 6.f - b, r.B - 30.f, r.R - 6.f, r.B - 8.f), "S", part.solo, kOk,
               [&root, id] { root.core.ToggleSolo(id); }, "Solo");
}

}  // namespace

void Root::mixerView(IGraphics& g, const IRECT& view) {
    const std::vector<size_t> rows = ShownRows();
    const std::vector<tbx::Track>& parts = core.loop.tracks;
    if (rows.empty()) return;  // the meters keep their levels until parts come back
    const float n = static_cast<float>(rows.size());
    const float w = std::min(kMaxStripWidth, (view.W() - 2.f * kViewMargin - kStripGap * (n - 1.f)) / n);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] >= parts.size()) continue;
        Strip s;
        const float x = view.L + kViewMargin + static_cast<float>(i) * (w + kStripGap);
        s.r = IRECT(x, view.T + 4.f, x + w, view.B - 4.f);
        s.cx = x + w / 2.f;
        s.trackTop = s.r.T + 52.f;
        s.trackBottom = s.r.B - 92.f;
        drawStrip(*this, g, parts[rows[i]], rows[i], s);
    }
}

bool Root::metersMoving() const {
    return std::any_of(meterLevels.begin(), meterLevels.end(), [](float level) { return level > kMeterRest; });
}

}  // namespace tbxui
