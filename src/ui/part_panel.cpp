// The part panel, the right-hand column: the PART / MASTER switch and the
// help button over the selected part, its three tabs, and the part view (its
// sound with the waveform, stepping and listening, a new rhythm or sound,
// the two locks, a few figures, the drag-out to a host as audio or MIDI and
// the part's removal); and the Sound tab, whose sliders shape the part's
// sound and commit once at the release.
//
// The waveform is the one piece here that needs audio. The catalog may have
// released a sound's samples, and getting them back means decoding its file,
// up to 64 MiB: that runs on a worker, and the frame draws from a reduction
// made once per sound (the extremes of each pixel column), never from the
// samples themselves.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arrange/bars34.h"
#include "audio/shaping.h"
#include "packages/processing.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;
using Shape = tbx::Tambrix::Shape;

namespace {

constexpr float kColumnLeft = 980.f, kColumnTop = 72.f;
constexpr float kContentLeft = 1000.f, kContentMargin = 20.f;  // x0 = 1000, x1 = W - 20
constexpr double kFloorDb = -60.0;
constexpr float kWaveHeight = 0.42f;  // of the waveform area, each side of the centre line
constexpr int kTimingRulesVersion = 8;
constexpr float kKnobRadius = 6.f;
constexpr float kLabelGap = 4.f;        // between a slider's label and its knob at the left end
constexpr float kSmallestLabel = 10.f;  // design size

constexpr IColor kColumnFill(255, 18, 18, 21);
constexpr IColor kBoxFill(255, 22, 22, 26);
constexpr IColor kOutline(255, 46, 46, 53);
constexpr IColor kDash(255, 90, 90, 100);

constexpr const char* kDragHint = "Drag it onto a track in your DAW";

std::string printed(const char* format, double v) {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// One decimal, where what rounds to zero reads as zero rather than "-0.0"
// (a level dragged up and back down lands a hair below 100 %).
std::string oneDecimal(const char* format, double v) { return printed(format, std::fabs(v) < 0.05 ? 0.0 : v); }

// Settings of the Sound tab that shaped() does not cover.
bool ownTiming(const tbx::Track& part) {
    return part.reverb > 0.f || part.length_steps != 0 || part.swing_pct > 0.f || part.variation != 50;
}

bool reversed(tbx::Role role) { return role == tbx::Role::ReverseClap || role == tbx::Role::ReverseHat; }

// One figure of the part view: the label, the value (smaller, and cut, when
// it does not fit) and the separator below.
void figureRow(IGraphics& g, float x0, float x1, float y, const char* label, const std::string& value) {
    g.DrawText(textStyle(kFont600, 12.f, kInk2), label, IRECT(x0, y, x0 + 120.f, y + 26.f));
    const float room = x1 - x0 - 90.f;
    const bool whole = Root::fit(g, kFontNum, 15.f, value, room) == value;
    const std::string shown = whole ? value : Root::fit(g, kFontNum, 12.f, value, room);
    g.DrawText(textStyle(kFontNum, whole ? 15.f : 12.f, kInk, EAlign::Far), shown, IRECT(x0 + 90.f, y, x1, y + 26.f));
    g.FillRect(kLine, IRECT(x0, y + 30.f, x1, y + 31.f));
}

// ---- Sound tab values ---------------------------------------------------------------

float storedShape(const tbx::Track& part, Shape field) {
    switch (field) {
        case Shape::Pitch: return part.pitch;
        case Shape::Decay: return part.decay_pct;
        case Shape::Lowpass: return part.lowpass_hz;
        case Shape::Highpass: return part.highpass_hz;
        case Shape::Drive: return part.drive;
        case Shape::Reverb: return part.reverb;
        case Shape::LayerGain: return part.layer_gain;
        case Shape::LengthSteps: return static_cast<float>(part.length_steps);
        case Shape::Swing: return part.swing_pct;
        case Shape::Variation: return static_cast<float>(part.variation);
    }
    return 0.f;
}

// OWN LENGTH and OWN SWING store 0 for "follow the loop", below their
// sliders' ranges: the knob stands at the left end.
float shownShape(const Root::ShapeRow& row, float v) {
    if (row.field == Shape::LengthSteps && v < 2.f) return row.minimum;
    if (row.field == Shape::Swing && v < 50.f) return row.minimum;
    return v;
}

float position(const Root::ShapeRow& row, float v) {
    if (row.logarithmic) return std::log(std::max(row.minimum, v) / row.minimum) / std::log(row.maximum / row.minimum);
    return (v - row.minimum) / (row.maximum - row.minimum);
}

float valueAt(const Root::ShapeRow& row, float t) {
    if (row.logarithmic) return row.minimum * std::pow(row.maximum / row.minimum, t);
    return row.minimum + (row.maximum - row.minimum) * t;
}

// The steps a drag moves in. Every drag event starts from the snapped value,
// so a movement worth less than half a step per event leaves it standing.
float snapped(const Root::ShapeRow& row, float v) {
    switch (row.field) {
        case Shape::Pitch: return std::round(v * 2.f) / 2.f;
        case Shape::LengthSteps: {
            const float r = std::round(v);
            return r > row.minimum ? r : 0.f;
        }
        case Shape::Swing: return v <= 49.5f ? 0.f : std::round(v);
        case Shape::Variation: return std::round(v);
        default: return v;
    }
}

std::string frequencyText(float hz) {
    if (hz >= 19900.f) return "Off";
    if (hz >= 1000.f) return printed("%.1f kHz", hz / 1000.0);
    return printed("%.0f Hz", hz);
}

}  // namespace

// ---- The waveforms ------------------------------------------------------------------

// Main thread only, but for reduce(), which runs on the worker and touches
// nothing but its own reduction.
struct Root::Waveforms {
    // One sound reduced for one width. The key is set before the worker
    // starts; the rest is written by the worker before it raises `done`.
    struct Reduction {
        std::weak_ptr<const tbx::Catalog> catalog;  // identity: an expired one never matches a new catalog
        int32_t index = -1;
        std::string id;
        int columns = 0;
        tbx::CatalogRef source;  // held while the worker may read it
        std::atomic<bool> done{false};
        bool sound = false;  // the catalog gave samples
        std::vector<float> high, low;
        float scale = 1.f;
        double lengthMs = 0.0, tailMs = 0.0;

        bool same(const tbx::CatalogRef& c, int32_t i, const std::string& sampleId, int cols) const {
            return !catalog.owner_before(c) && !c.owner_before(catalog) && index == i && id == sampleId &&
                   columns == cols;
        }
    };
    using Ref = std::shared_ptr<Reduction>;
    // Enough for moving between the parts of a loop without making any again.
    static constexpr size_t kKept = 16;

    std::vector<Ref> kept;  // most recently shown first
    Ref working;            // the worker's, until it is joined
    std::thread worker;

    Waveforms() = default;
    Waveforms(const Waveforms&) = delete;
    Waveforms& operator=(const Waveforms&) = delete;
    ~Waveforms() {
        if (worker.joinable()) worker.join();
    }

    static void reduce(Reduction& r) {
        const tbx::SampleRef s = r.source->pcm(r.index);
        if (s && !s->left.empty()) {
            const std::vector<float>& left = s->left;
            const uint64_t n = left.size();
            const uint64_t cols = r.columns > 0 ? static_cast<uint64_t>(r.columns) : 0;
            r.high.assign(cols, 0.f);
            r.low.assign(cols, 0.f);
            for (uint64_t i = 0; i < cols; ++i) {
                const uint64_t a = n * i / cols;
                const uint64_t b = std::min(std::max(n * (i + 1) / cols, a + 1), n);
                float hi = 0.f, lo = 0.f;
                for (uint64_t k = a; k < b; ++k) {
                    const float x = left[k];
                    if (!std::isfinite(x)) continue;  // a float file may hold anything
                    hi = std::max(hi, x);
                    lo = std::min(lo, x);
                }
                r.high[i] = hi;
                r.low[i] = lo;
            }
            const float scale = 1.f / s->peak;
            r.scale = s->peak > 0.f && std::isfinite(scale) ? scale : 1.f;
            r.lengthMs = s->lengthMs;
            r.tailMs = s->tailMs;
            r.sound = true;
        }
        r.done.store(true, std::memory_order_release);
    }

    // The reduction of sound `index` of `catalog` for `columns` columns:
    // ready, in the making, or asked for now.
    const Reduction& of(const tbx::CatalogRef& catalog, int32_t index, const std::string& id, int columns) {
        // What another catalog gave goes (a library was loaded again), and so
        // does a failure not asked for now: its file may come back.
        std::erase_if(kept, [&](const Ref& r) {
            const bool failed = r->done.load(std::memory_order_acquire) && !r->sound;
            return r->catalog.owner_before(catalog) || catalog.owner_before(r->catalog) ||
                   (failed && !r->same(catalog, index, id, columns));
        });
        Ref wanted;
        const auto it =
            std::find_if(kept.begin(), kept.end(), [&](const Ref& r) { return r->same(catalog, index, id, columns); });
        if (it != kept.end()) {
            wanted = *it;
            kept.erase(it);
        } else {
            wanted = std::make_shared<Reduction>();
            wanted->catalog = catalog;
            wanted->index = index;
            wanted->id = id;
            wanted->columns = columns;
            wanted->source = catalog;
        }
        kept.insert(kept.begin(), wanted);
        if (kept.size() > kKept) kept.resize(kKept);

        if (working && working->done.load(std::memory_order_acquire)) {
            worker.join();
            working->source.reset();
            working.reset();
        }
        if (!working && !wanted->done.load(std::memory_order_acquire)) {
            try {
                worker = std::thread([job = wanted] { reduce(*job); });
                working = wanted;
            } catch (const std::system_error&) {
                // No thread now: the next frame asks again.
            }
        }
        return *wanted;
    }

    bool pending() const { return !kept.empty() && !kept.front()->done.load(std::memory_order_acquire); }
};

bool Root::waveformPending() const { return waveforms && waveforms->pending(); }

// ---- The column -------------------------------------------------------------------------

void Root::trackPanel(IGraphics& g) {
    const float W = GetRECT().R, H = GetRECT().B;
    const float x0 = kContentLeft, x1 = W - kContentMargin;
    g.FillRect(kColumnFill, IRECT(kColumnLeft, kColumnTop, W, H));
    g.FillRect(kLine, IRECT(kColumnLeft, kColumnTop, kColumnLeft + 1.f, H));

    const tbx::Loop& loop = core.loop;
    const tbx::Track* part = loop.track(selectedPart);
    if (part == nullptr && !loop.tracks.empty()) {
        part = &loop.tracks.front();
        // The sound map, drawn after the column, closes when its part is
        // gone: it must find it gone first. The next frame falls back.
        if (!soundMapOpen) selectedPart = part->id;
    }
    // Choosing another part always brings back the part view.
    if (selectedPart != panelPart) {
        masterShown = false;
        panelPart = selectedPart;
    }

    auto switchTab = [&](const IRECT& r, const char* label, bool active) {
        if (active)
            g.FillRoundRect(kRaised2, r, 5.f);
        else if (isHovered(r))
            g.FillRoundRect(kRaised, r, 5.f);
        g.DrawText(textStyle(kFont600, 12.f, active ? kInk : kInk3, EAlign::Center), label, r);
    };
    const IRECT partSwitch(x0, 84.f, x0 + 68.f, 106.f), masterSwitch(x0 + 74.f, 84.f, x0 + 142.f, 106.f);
    switchTab(partSwitch, "PART", !masterShown);
    switchTab(masterSwitch, "MASTER", masterShown);
    add(partSwitch, [this] { masterShown = false; }, "The selected part");
    add(masterSwitch, [this] { masterShown = true; }, "Master Processing: ZORVA on the whole loop");

    const IRECT help(W - 52.f, 80.f, W - 20.f, 104.f);
    const bool helpHot = isHovered(help);
    g.FillRoundRect(helpHot ? kRaised2 : kRaised, help, 6.f);
    g.DrawRoundRect(kOutline, help.GetPadded(-0.5f), 6.f);
    g.DrawText(textStyle(kFont600, 14.f, helpHot ? kInk : kInk2, EAlign::Center), "?", help);
    add(help, [this] { tourStep = 0; }, "Show the tips again");

    if (masterShown) {
        masterPanel(g, x0, x1);
        return;
    }

    const IRECT heading(x0, 104.f, x1 - 20.f, 142.f);
    if (part == nullptr) {
        g.DrawText(textStyle(kFontDisplay, 32.f, kInk), "-", heading);
        return;
    }
    g.DrawText(textStyle(kFontDisplay, 32.f, kInk), fit(g, kFontDisplay, 32.f, trackName(*part), x1 - x0 - 24.f),
               heading);
    g.FillRoundRect(partColor(part->role), IRECT(x1 - 8.f, 108.f, x1, 140.f), 2.f);

    partTabs(g, *part, x0, x1);
    if (rightTab == 1)
        soundTab(g, *part, x0, x1);
    else if (rightTab == 2)
        procTab(g, *part, x0, x1);
    else
        partView(g, *part, x0, x1);
}

void Root::partTabs(IGraphics& g, const tbx::Track& part, float x0, float x1) {
    const IRECT bar(x0, 148.f, x1, 178.f);
    g.FillRoundRect(kRaised, bar, 7.f);
    g.DrawRoundRect(kOutline, bar.GetPadded(-0.5f), 7.f);
    // A reverse part is always shaped (that is how it sounds reversed):
    // only what the user changed earns the star.
    const bool soundChanged = (tbx::shaped(part) && !reversed(part.role)) || ownTiming(part);
    const bool processed = core.loop.processing == 1 && tbx::procActive(core.loop, part);
    struct Tab {
        const char* label;
        float size;
    };
    const Tab tabs[] = {{"Part", 13.f}, {soundChanged ? "Sound *" : "Sound", 13.f}, {"Processing", 12.f}};
    const float w = (x1 - x0 - 6.f) / 3.f;
    for (int i = 0; i < 3; ++i) {
        const IRECT r(x0 + 3.f + static_cast<float>(i) * w, 151.f, x0 + 3.f + static_cast<float>(i + 1) * w, 175.f);
        const bool selected = rightTab == i;
        if (selected)
            g.FillRoundRect(kInk, r, 5.f);
        else if (isHovered(r))
            g.FillRoundRect(kRaised2, r, 5.f);
        const Tab& tab = tabs[i];
        g.DrawText(textStyle(kFont600, tab.size, selected ? kBg : kInk2, EAlign::Center), tab.label, r);
        if (i == 2 && processed) g.FillCircle(selected ? kBg : kRed, r.R - 7.f, r.T + 7.f, 2.5f);
        add(r, [this, i] { rightTab = i; }, "");
    }
}

// ---- The part view ------------------------------------------------------------------------

void Root::partView(IGraphics& g, const tbx::Track& part, float x0, float x1) {
    double tailMs = 0.0;
    const bool heard = soundBox(g, part, x0, x1, tailMs);
    const std::string id = part.id;

    iconButton(g, IRECT(x0 + 12.f, 330.f, x0 + 42.f, 358.f), Icon::Left, false, [this, id] { core.StepSample(id, -1); },
               "Previous sound in this group");
    iconButton(g, IRECT(x0 + 46.f, 330.f, x0 + 76.f, 358.f), Icon::Speaker, false, [this, id] {
        if (const tbx::Track* p = core.loop.track(id)) core.Audition(p->sample);
    }, "Listen");
    iconButton(g, IRECT(x0 + 80.f, 330.f, x0 + 110.f, 358.f), Icon::Right, false,
               [this, id] { core.StepSample(id, +1); }, "Next sound in this group");
    button(g, IRECT(x0 + 118.f, 330.f, x1 - 12.f, 358.f), "Another sound", [this, id] { core.ReplaceSample(id); }, 0,
           false, !part.lock_sample, "");

    // A new rhythm replaces only the half the grid shows while bars 3-4 have
    // rhythms of their own; a part with a cycle shorter than the loop has
    // none, and gets a new rhythm everywhere.
    const tbx::Loop& edited = core.loop;
    const tbx::Loop& shown = shownLoop(core);
    const long long cells = static_cast<long long>(shown.bars) * static_cast<long long>(shown.steps_per_bar);
    const bool ownCycle = part.length_steps > 1 && cells > part.length_steps;
    const bool split = core.hasLoop && tbx::bars34Half(edited) > 0 && !tbx::bars34Linked(edited) && !ownCycle;
    const bool bars34 = split && shownGrid(gridPage).pages == 2 && gridPage == 1;
    const char* rhythmTip = !split   ? "A new rhythm for this part in every bar"
                            : bars34 ? "A new rhythm for this part in bars 3-4 only (bars 1-2 stay)"
                                     : "A new rhythm for this part in bars 1-2 only (its bars 3-4 stay)";
    const float half = (x1 - x0 - 8.f) / 2.f;
    button(g, IRECT(x0, 380.f, x0 + half, 416.f), "New rhythm",
           [this, id, split, bars34] { core.RegenerateMidi(id, split, bars34); }, 0, false, !part.lock_midi, rhythmTip);
    button(g, IRECT(x1 - half, 380.f, x1, 416.f), "New sound", [this, id] { core.ReplaceSample(id); }, 0, false,
           !part.lock_sample, "");
    button(g, IRECT(x0, 424.f, x0 + half, 460.f), part.lock_midi ? "Rhythm locked" : "Lock rhythm",
           [this, id] { core.ToggleLockMidi(id); }, 2, part.lock_midi, true, "");
    button(g, IRECT(x1 - half, 424.f, x1, 460.f), part.lock_sample ? "Sound locked" : "Lock sound",
           [this, id] { core.ToggleLockSample(id); }, 2, part.lock_sample, true, "");

    figureRow(g, x0, x1, 478.f, "LEVEL", oneDecimal("%.1f dB", Root::levelDb(part.gain_pct)));
    figureRow(g, x0, x1, 514.f, "RHYTHM", human(part.rhythm));
    figureRow(g, x0, x1, 550.f, "HITS IN 2 BARS", std::to_string(part.notes.size()));
    if (part.role == tbx::Role::ReverseHat && edited.rules_version >= kTimingRulesVersion)
        timingRow(g, part, x0, x1, 580.f);
    else if (heard)
        figureRow(g, x0, x1, 586.f, "TAIL", printed("%.0f ms", tailMs));

    dragTile(g, IRECT(x0, 628.f, x0 + half, 662.f), "Drag part: audio", "Drag this part onto an audio track (WAV)", id,
             false);
    dragTile(g, IRECT(x0 + half + 8.f, 628.f, x0 + 2.f * half + 8.f, 662.f), "Drag part: MIDI",
             "Drag this part onto an instrument track (MIDI)", id, true);

    const float H = GetRECT().B;
    const IRECT bottom(x0, H - 56.f, x1, H - 20.f);
    if (part.role == tbx::Role::Kick)
        g.DrawText(textStyle(kFont500, 12.f, kInk3), "The kick stays on every beat.", bottom);
    else
        button(g, bottom, "Remove this part", [this, id] { core.RemoveTrack(id); }, 0, false, true, "");
}

bool Root::soundBox(IGraphics& g, const tbx::Track& part, float x0, float x1, double& tailMs) {
    const IRECT box(x0, 190.f, x1, 366.f);
    g.FillRoundRect(kBoxFill, box, 8.f);
    g.DrawRoundRect(kOutline, box.GetPadded(-0.5f), 8.f);
    const int32_t index = core.catalog ? core.catalog->byId(part.sample) : -1;
    const float room = box.W() - 24.f;
    g.DrawText(textStyle(kFont600, 13.f, index >= 0 ? kInk : kWarn), fit(g, kFont600, 13.f, human(part.sample), room),
               IRECT(x0 + 12.f, 198.f, x1 - 12.f, 218.f));
    g.DrawText(textStyle(kFont500, 12.f, kInk2), fit(g, kFont500, 12.f, human(part.group), room),
               IRECT(x0 + 12.f, 218.f, x1 - 12.f, 234.f));

    const IRECT area(x0 + 12.f, 240.f, x1 - 12.f, 306.f);
    g.FillRoundRect(kBg, area, 5.f);
    auto notHere = [&] {
        if (!part.sample.empty())
            g.DrawText(textStyle(kFont500, 12.f, kWarn, EAlign::Center), "Not in this library", area);
        return false;
    };
    if (index < 0) return notHere();

    if (!waveforms) waveforms = std::make_shared<Waveforms>();
    const int columns = static_cast<int>(area.W()) - 8;
    const Waveforms::Reduction& wave = waveforms->of(core.catalog, index, part.sample, columns);
    if (!wave.done.load(std::memory_order_acquire)) {
        g.RequestFrame();  // until the worker has it
        return false;
    }
    if (!wave.sound) return notHere();

    const IColor color = partColor(part.role);
    const float mid = (area.T + area.B) / 2.f, reach = area.H() * kWaveHeight * wave.scale;
    // A catalog's peak that understates the sound must not paint outside the area.
    g.PathClipRegion(area);
    for (size_t i = 0; i < wave.high.size(); ++i) {
        const float x = area.L + 4.f + static_cast<float>(i);
        g.FillRect(color, IRECT(x, mid - wave.high[i] * reach, x + 1.f, mid - wave.low[i] * reach + 0.5f));
    }
    g.PathClipRegion();
    g.DrawText(textStyle(kFont500, 12.f, kInk2), printed("%.0f ms", wave.lengthMs),
               IRECT(x0 + 12.f, 310.f, x1 - 12.f, 326.f));
    tailMs = wave.tailMs;
    return true;
}

void Root::dragTile(IGraphics& g, const IRECT& r, const std::string& label, const std::string& tip,
                    const std::string& partId, bool midi) {
    g.FillRoundRect(isHovered(r) ? kRaised2 : kBoxFill, r, 6.f);
    for (float x = r.L + 6.f; x < r.R - 6.f; x += 8.f) {
        g.FillRect(kDash, IRECT(x, r.T, x + 4.f, r.T + 1.f));
        g.FillRect(kDash, IRECT(x, r.B - 1.f, x + 4.f, r.B));
    }
    g.DrawText(textStyle(kFont600, 12.f, kInk, EAlign::Center), label, r);
    Hit h;
    h.rect = r;
    h.tooltip = tip;
    h.onClick = [this] { core.status = kDragHint; };
    h.onDrag = [this, r, partId, midi](float) {
        if (dragStarted) return;  // one file per press
        dragStarted = true;
        const std::string path = core.DragPartFile(partId, midi);
        if (path.empty()) {
            core.status = "Couldn't prepare the file. Try Export.";
            return;
        }
        IGraphics* ui = GetUI();
        if (ui == nullptr || !ui->InitiateExternalFileDragDrop(path, r))
            core.status = "Your system didn't start the drag. Use Export.";
    };
    hits.push_back(std::move(h));
}

// ---- The Sound tab ----------------------------------------------------------------------

void Root::soundTab(IGraphics& g, const tbx::Track& part, float x0, float x1) {
    const tbx::Loop& loop = core.loop;
    // OWN LENGTH runs up to one step short of the pattern, at most 32.
    const long long cells = static_cast<long long>(loop.bars) * static_cast<long long>(loop.steps_per_bar);
    const float longest = static_cast<float>(std::clamp(cells, 4LL, 33LL) - 1);
    const ShapeRow rows[] = {
        {"PITCH", Shape::Pitch, -24.f, 24.f, false, 0.f,
         "Tune the sound up or down in semitones (double-click: back to 0)"},
        {"LENGTH", Shape::Decay, 5.f, 100.f, false, 100.f,
         "Shorten the sound: it fades out earlier (double-click: full length)"},
        {"LOW CUT", Shape::Highpass, 20.f, 8000.f, true, 20.f,
         "Remove low end below this frequency (double-click: off)"},
        {"HIGH CUT", Shape::Lowpass, 200.f, 20000.f, true, 20000.f,
         "Remove highs above this frequency (double-click: off)"},
        {"DRIVE", Shape::Drive, 0.f, 100.f, false, 0.f,
         "Saturation: thicker and louder in the body, same peak (double-click: off)"},
        {"REVERB", Shape::Reverb, 0.f, 100.f, false, 0.f,
         "Send to the shared reverb; ROOM below the grid sets its size (double-click: dry)"},
        {"OWN LENGTH", Shape::LengthSteps, 1.f, longest, false, 0.f,
         "Repeat only the first steps of this part, e.g. 3 against 16 (double-click: whole loop)"},
        {"OWN SWING", Shape::Swing, 49.f, 75.f, false, 0.f,
         "Swing this part by itself (double-click: follow the loop)"},
        {"VARIATION", Shape::Variation, 0.f, 100.f, false, 50.f,
         "Song mode: how far this part drifts from its pattern with Mutate. 0 keeps it fixed (double-click: 50)"},
    };
    float y = 192.f;
    for (const ShapeRow& row : rows) {
        shapeSlider(g, part, row, x0, x1, y);
        y += 38.f;
    }

    const std::string id = part.id;
    float layerTop = 534.f;
    if (part.role == tbx::Role::ClosedHat || part.role == tbx::Role::OpenHat) {
        const bool on = loop.hat_choke;
        g.DrawText(textStyle(kFont600, 12.f, on ? kInk : kInk2), "HAT CHOKE", IRECT(x0, 534.f, x0 + 92.f, 564.f));
        button(g, IRECT(x0 + 92.f, 535.f, x1, 563.f), on ? "Live Kit" : "Off", [this] { core.ToggleHatChoke(); }, 2, on,
               true,
               on ? "Live Kit: a closed hat closes the ringing open hat, like one pedal hi-hat. Click: Off"
                  : "Off: open and closed hats ring on their own. Click: Live Kit (a closed hat closes the open hat)");
        layerTop = 572.f;
    }

    const bool layered = !part.layer.empty();
    g.DrawText(textStyle(kFont600, 12.f, layered ? kInk : kInk2), "LAYER",
               IRECT(x0, layerTop, x0 + 92.f, layerTop + 30.f));
    const IRECT pick(x0 + 92.f, layerTop + 1.f, layered ? x1 - 34.f : x1, layerTop + 29.f);
    button(g, pick, layered ? fit(g, kFont600, 13.f, human(part.layer), pick.W() - 16.f) : "Add a second sound",
           [this, id] { openMap(id, true); }, 0, false, true,
           "Pick a sound to play together with this one (on the sound map)");
    float below = layerTop;
    if (layered) {
        button(g, IRECT(x1 - 30.f, layerTop + 1.f, x1, layerTop + 29.f), "x", [this, id] { core.SetLayer(id, ""); }, 0,
               false, true, "Remove the layer");
        below = layerTop + 38.f;
        shapeSlider(g, part,
                    {"LAYER LEVEL", Shape::LayerGain, 0.f, 200.f, false, 60.f,
                     "Level of the second sound (double-click: back to default)"},
                    x0, x1, below);
    }

    const float half = (x1 - x0 - 8.f) / 2.f;
    button(g, IRECT(x0, below + 46.f, x0 + half, below + 80.f), "Sound map", [this, id] { openMap(id, false); }, 0,
           false, true, "Every sound of this kind by brightness and length. Click one to use it");
    button(g, IRECT(x1 - half, below + 46.f, x1, below + 80.f), "Reset sound", [this, id] { core.ResetShape(id); }, 0,
           false, tbx::shaped(part) || ownTiming(part), "");
}

void Root::shapeSlider(IGraphics& g, const tbx::Track& part, const ShapeRow& row, float x0, float x1, float y) {
    const float stored = storedShape(part, row.field);
    const float v = shapeDragPart == part.id && shapeDragField == row.field ? shapeDragValue : stored;
    const float shown = shownShape(row, v);
    const float t = std::clamp(position(row, shown), 0.f, 1.f);

    // The label follows the stored value, not the preview of a drag. The
    // knob at the left end reaches into the label's box: a long label
    // steps down in size to stay clear of it, and only then is shortened.
    const IRECT track(x0 + 92.f, y + 12.f, x1 - 74.f, y + 18.f);
    const float room = track.L - kKnobRadius - kLabelGap - x0;
    const float size = fitSize(g, kFont600, 12.f, {row.label}, room, kSmallestLabel, 1.f);
    g.DrawText(textStyle(kFont600, size, std::fabs(stored - row.byDefault) > 0.01f ? kInk : kInk2),
               fit(g, kFont600, size, row.label, room), IRECT(x0, y, x0 + 92.f, y + 30.f));
    g.FillRoundRect(kCell, track, 3.f);
    const float k = track.L + track.W() * t;
    IRECT fill(track.L, track.T, k, track.B);
    if (row.field == Shape::Pitch)
        fill = IRECT(std::min(k, track.MW()), track.T, std::max(k, track.MW()), track.B);
    else if (row.field == Shape::Lowpass)
        fill = IRECT(k, track.T, track.R, track.B);
    if (fill.W() > 0.f) g.FillRoundRect(partColor(part.role), fill, 3.f);
    g.FillCircle(kInk, k, y + 15.f, kKnobRadius);
    g.DrawText(textStyle(kFont500, 12.f, kInk, EAlign::Far), shapeText(row.field, v),
               IRECT(x1 - 70.f, y, x1, y + 30.f));

    Hit h;
    h.rect = IRECT(x0 + 86.f, y, x1 - 70.f, y + 30.f);
    h.tooltip = row.tooltip;
    h.onClick = [] {};
    h.onDrag = [this, id = part.id, row, shown, width = track.W()](float) {
        if (shapeDragPart != id || shapeDragField != row.field) {
            shapeDragPart = id;
            shapeDragField = row.field;
            shapeDragValue = shown;
        }
        const float t0 = std::clamp(position(row, shapeDragValue), 0.f, 1.f);
        shapeDragValue = snapped(row, valueAt(row, std::clamp(t0 + dragDX / width, 0.f, 1.f)));
    };
    const bool followsLoop = row.field == Shape::LengthSteps || row.field == Shape::Swing;
    h.onDoubleClick = [this, id = part.id, field = row.field, value = followsLoop ? 0.f : row.byDefault] {
        core.SetShape(id, field, value, true);
    };
    hits.push_back(std::move(h));
}

std::string Root::shapeText(Shape field, float v) const {
    switch (field) {
        case Shape::Pitch: return std::fabs(v) < 0.05f ? "0 st" : printed("%+.1f st", v);
        case Shape::Decay: return v >= 99.5f ? "Full" : printed("%.0f%%", v);
        case Shape::Lowpass: return frequencyText(v);
        case Shape::Highpass: return v <= 21.f ? "Off" : frequencyText(v);
        case Shape::Drive:
        case Shape::Reverb: return printed("%.0f", v);
        case Shape::LayerGain:
            return oneDecimal("%+.1f dB", v > 0.5f ? 20.0 * std::log10(static_cast<double>(v) / 100.0) : kFloorDb);
        case Shape::LengthSteps: return v < 2.f ? "Loop" : printed("%.0f steps", v);
        case Shape::Swing: return v < 50.f ? "Loop" : printed("%.0f%%", v);
        case Shape::Variation: return v < 0.5f ? "Fixed" : printed("%.0f", v);
    }
    return {};
}

}  // namespace tbxui
