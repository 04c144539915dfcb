// The interface's frame on the in-process test driver, built as the program
// builds it (TambrixUI::Build) over a controller with a loop from BUILD of a
// fixed seed on the demo library (version 3). The figures are the counters,
// in ms (the Time column of BM_Tick holds the audio between two polls too).
//
// - BM_HeaderFrame: a whole 1280 x 760 frame of the root (the header over the
//   still-empty panels), every control dirty, at zoom 1 and 2. Goals: p95 at
//   most 8 ms at zoom 1, at most 16 ms at zoom 2. The header is dressed so
//   that it draws its most: the update pill, both history arrows, undo and
//   redo, the Auto badge, the lock, - and +, the swing with its dot for a part
//   that keeps its own swing, and the DAW tempo badge, which a plug-in
//   instance shows when its host gives a tempo.
// - BM_Tick: the root's idle poll while the loop plays (the player running on
//   the own transport, 20 ms of audio between two polls, as between two beats
//   of the desktop's loop) and the mixer's meters move. Goal: p95 at most
//   0.5 ms. `idle_call` times the
//   whole idle call of the desktop program, Tambrix::OnIdle: housekeeping,
//   which in the standalone program polls the root too, then the root's poll.
// - BM_EventToRepaint: from a mouse event (a click on play, the pointer moving
//   onto or off the genre pill) through the dispatch to the end of the next
//   frame, and as `frames` the most frames any event needed before the
//   picture changed (1 is right).
// - BM_IdleFrames: the frames an idle window draws (`frames`, 0 is right)
//   over `ticks` ticks of the host loop, each making the idle call.
// - BM_PlayingFrame: the main screen of a loop of sixteen parts over four
//   bars while it plays, as the desktop loop draws it 60 times a second: a
//   frame's worth of audio, the idle poll, then the whole frame with the
//   playhead moved on (the step grid, or the mixer with its meters). Goals:
//   p95 at most 8 ms at zoom 1, at most 16 ms at zoom 2.
// - BM_PartPanelFrame: the whole frame with the part panel showing the
//   waveform of a sound of ten seconds (the kick's, read from its file once,
//   on the panel's worker), every control dirty. Goal: p95 at most 8 ms at
//   zoom 1. `reads` counts the sound's reads during the timed frames (0 is
//   right: the frame draws from the reduction, not from the samples).
// - BM_StepClickToRepaint: a click on a step of that loop, which edits the
//   step, arranges the loop and publishes it to the player, to the end of the
//   frame that shows it; `frames` as for BM_EventToRepaint. Goal: within two
//   frames, as argued below.
// - BM_ColumnPainter: a painter of the right-hand column timed alone inside
//   each frame of that playing loop, called as the part panel calls it at
//   the column's content edges: the processing tab of a part keyed to the
//   kick, switched on, whose gain graph evaluates the gain once per pixel
//   column and, while the loop plays, rebuilds the kick and key lists for
//   its live dot (`proc_tab`), or the master panel (`master`). Goals: p95 at
//   most 1 ms at zoom 1, at most 2 ms at zoom 2, an eighth of the whole
//   frame's, so that the tab stays small beside the rest of the frame.
// - BM_SoundMap: the sound map over the kick, whose 1447 sounds in the demo
//   library it shows 600 of. `open`: the frame after the map opens, which
//   makes the points from the catalog's stored analysis; `frame`: a frame of
//   the open map with a dot under the mouse (its name below, its tooltip).
//   Goals: as for any frame, p95 at most 8 ms at zoom 1 and 16 ms at zoom 2,
//   the opening frame included, so that opening the map costs no frame.
// - BM_VariationPreviews: the frame after a genre change (BUILD of the next
//   style, untimed), in which the variations strip generates its six
//   previews, over the demo library plus 10,000 indexed sounds of the
//   user's, every style in turn, at zoom 1 and 2. Goal: p95 at most 16 ms.
//   `frame_` is the next frame of the same loop, whose previews are cached:
//   the difference is the six generations. `fixture`: the indexed sounds of
//   the other benchmarks (groups of their own, which no style asks for);
//   `in_banks`: as many in the inventory's banks, as the index loader names
//   what it adds, and all of them where the loader admits at most 80 a
//   category.
//
// Two frames from the event: the desktop loop (gtk_window.cpp) asks for a
// frame when the event's handler marks the root dirty, and draws it after
// FramePacer::DelayMs, which is at most one frame interval after the start of
// the frame before (16.7 ms at 60 a second), rounded up to whole milliseconds
// for the timer: 17 ms. An idle window drew its last frame long ago and
// draws at once. So the picture is on the canvas at most handling + 17 ms +
// frame after the event, within two frames (33.3 ms) when handling + frame
// <= 16.3 ms, which is what BM_EventToRepaint's p95_ms is held against. An
// idle call (BM_Tick's idle_call) running when the timer is due delays the
// frame by its own length; the screen shows the canvas at the compositor's
// next refresh after that.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ratio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tests/common/many_parts.h"
#include "bench_fixture.h"
#include "demo_folder.h"
#include "frame_timing.h"
#include "ui_window.h"
#include "gfx/image.h"
#include "gfx/test_driver.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "plug/config.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"
#include "rules/rules.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;
using tbxui::Root;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBeatFrames = 960;         // the audio between two idle beats (20 ms)
constexpr double kHostTempo = 133.0;     // a plug-in host's tempo, unlike the loop's
constexpr const char* kOffer = "9.9.9";  // an update offer, its notice dismissed

enum class Host { Desktop, Plugin };

// The demo library's sounds, with their audio so that the loop sounds.
tbx::CatalogRef demoCatalog() {
    static const tbxbench::DemoFolder demo{"tbx_bench_ui_", tbx::Rules::embedded()};
    static const tbx::CatalogRef catalog =
        tbx::Catalog::scan(demo.summary.libraryDir, tbx::Rules::embedded(), demo.summary.userDir);
    return catalog;
}

// A controller and its window on the test driver, the loop built and dressed.
struct Window : tbxbench::UiWindow {
    explicit Window(Host host, const TestDriver::Options& zoom = {})
        : UiWindow(host == Host::Desktop ? iplug::kAPIAPP : iplug::kAPIVST3, demoCatalog(), zoom,
                   [host](tbx::Tambrix& t) {
                       // A part with its rhythm locked keeps its swing through new
                       // variations (tech house draws a straight one); two of them and a
                       // step back make both history arrows lead somewhere.
                       t.SetSwingPct(30.f, true);
                       if (!t.loop.tracks.empty()) t.ToggleLockMidi(t.loop.tracks.front().id);
                       t.LoadVariation(t.seedSource());
                       t.LoadVariation(t.seedSource());
                       t.HistoryStep(-1);
                       t.SetSwingPct(40.f, true);
                       t.Undo();  // something to redo
                       t.latest = kOffer;
                       t.noticeDismissed = true;
                       if (host == Host::Plugin) {
                           tbx::HeadlessHost reporting(t, kRate);
                           reporting.setTempo(kHostTempo);
                           reporting.block(0);
                       }
                   }) {}

    // The first tooltip of `wanted` that no region of the last frame starts
    // with; empty when all are there.
    std::string missing(const std::vector<std::string>& wanted) const {
        for (const std::string& w : wanted) {
            bool found = false;
            for (const tbxui::Hit& h : root->hits) found = found || h.tooltip.compare(0, w.size(), w) == 0;
            if (!found) return w;
        }
        return {};
    }
};

bool ready(benchmark::State& state, const Window& w) {
    if (w.root == nullptr || w.core.loop.tracks.empty()) {
        state.SkipWithError("no interface or no loop was built");
        return false;
    }
    return true;
}

void BM_HeaderFrame(benchmark::State& state) {
    Window w(Host::Plugin, tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    const std::string absent = w.missing({"Install the new version", "Previous loop", "Next loop", "Undo", "Redo",
                                          "Auto Tempo", "Lock this tempo", "Drag up or down to change the tempo",
                                          "Use your DAW's tempo", "Swing: drag", "Lock this swing",
                                          "A new loop in this genre", "Play the loop"});
    if (!absent.empty()) {
        state.SkipWithError(("the header draws no \"" + absent + "\"").c_str());
        return;
    }
    if (w.core.SwingHeldParts() == 0) {
        state.SkipWithError("no part keeps its own swing");
        return;
    }
    tbxbench::timeFrames(state, w.driver.Graphics());
}
BENCHMARK(BM_HeaderFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

enum class Poll { Root, IdleCall };

void BM_Tick(benchmark::State& state, Poll poll) {
    Window w(Host::Desktop);
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    tbx::HeadlessHost audio(t, kRate);
    audio.standalone = true;
    audio.collect = false;
    t.OnReset(kRate, kBlock);
    // With the mixer shown the poll also asks whether its meters move (a
    // sound still rings); `sounding` is the share of polls that found one.
    w.root->mixerShown = true;
    t.player.playing.store(true);
    audio.run(kBeatFrames, kBlock);
    if (t.player.playhead() < 0.0) {
        state.SkipWithError("the loop does not play");
        return;
    }
    std::vector<double> ms;
    int sounding = 0;
    for (auto _ : state) {
        audio.run(kBeatFrames, kBlock);
        sounding += t.player.voicesSounding() ? 1 : 0;
        ms.push_back(tbxbench::timed<std::milli>([&] {
            if (poll == Poll::Root)
                w.root->Tick();
            else
                t.OnIdle();
            return w.root->IsDirty();
        }));
    }
    if (!ms.empty()) state.counters["sounding"] = static_cast<double>(sounding) / static_cast<double>(ms.size());
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK_CAPTURE(BM_Tick, root, Poll::Root)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Tick, idle_call, Poll::IdleCall)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

enum class Event { PlayClick, PillHover };

bool samePicture(const Image& a, const Image& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Stride() == b.Stride() &&
           std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Stride()) * static_cast<size_t>(a.Height())) == 0;
}

void BM_EventToRepaint(benchmark::State& state, Event event) {
    // A picture still unchanged after this many more ticks counts as kNever frames.
    constexpr int kMostTicks = 30;
    constexpr int kNever = 1000;
    Window w(Host::Desktop, tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    TestDriver& d = w.driver;
    const double interval = 1000.0 / d.Graphics().FPS();
    const IRECT play = d.RegionByTooltip("Play the loop");
    const IRECT genre(350.f, 16.f, 542.f, 56.f);  // the pill registers no tooltip
    const float awayX = 640.f, awayY = 400.f;      // the empty panel
    if (event == Event::PlayClick)
        d.MoveTo(play.MW(), play.MH());
    else
        d.MoveTo(awayX, awayY);
    d.Render();
    Image before = d.Graphics().GetCanvas().Pixels();
    std::vector<double> handling, total;
    int worstFrames = 0;
    bool onPill = false;
    for (auto _ : state) {
        d.SetNowMs(d.NowMs() + interval);
        handling.push_back(tbxbench::timed<std::milli>([&] {
            if (event == Event::PlayClick) {
                d.Click(play.MW(), play.MH());
            } else {
                onPill = !onPill;
                onPill ? d.MoveTo(genre.MW(), genre.MH()) : d.MoveTo(awayX, awayY);
            }
            return onPill;
        }));
        bool drawn = false;
        const double frame = tbxbench::timed<std::milli>([&] { return drawn = d.Tick(); });
        total.push_back(handling.back() + frame);
        int frames = drawn ? 1 : 0;
        // Outside the time: the frames until the picture differs.
        state.PauseTiming();
        const Image& shown = d.Graphics().GetCanvas().Pixels();
        for (int tick = 0; samePicture(shown, before); ++tick) {
            if (tick == kMostTicks) {
                frames = kNever;
                break;
            }
            d.SetNowMs(d.NowMs() + interval);
            frames += d.Tick() ? 1 : 0;
        }
        worstFrames = std::max(worstFrames, frames);
        before = shown;
        state.ResumeTiming();
    }
    tbxbench::reportMs(state, std::move(total));
    tbxbench::reportMs(state, std::move(handling), "handling_");
    state.counters["frames"] = worstFrames;
}
BENCHMARK_CAPTURE(BM_EventToRepaint, play_click, Event::PlayClick)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_EventToRepaint, pill_hover, Event::PillHover)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The window of BM_HeaderFrame's desktop program with its loop grown to
// sixteen parts over four bars, playing on the own transport.
struct PlayingWindow : Window {
    tbx::HeadlessHost audio;
    explicit PlayingWindow(const TestDriver::Options& zoom) : Window(Host::Desktop, zoom), audio(core, kRate) {
        tbxtest::manyParts(core);
        audio.standalone = true;
        audio.collect = false;
        core.OnReset(kRate, kBlock);
        core.PublishSnapshot();
        core.player.playing.store(true);
        audio.run(kBeatFrames, kBlock);
        driver.Render();
    }
};

void BM_PlayingFrame(benchmark::State& state, bool mixer) {
    PlayingWindow w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    if (w.core.loop.tracks.size() < 16 || w.core.player.playhead() < 0.0) {
        state.SkipWithError("no playing loop of sixteen parts");
        return;
    }
    w.root->mixerShown = mixer;
    IGraphics& g = w.driver.Graphics();
    const int frameFrames = static_cast<int>(kRate / g.FPS());
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        w.audio.run(frameFrames, kBlock);
        state.ResumeTiming();
        ms.push_back(tbxbench::timed<std::milli>([&] {
            w.root->Tick();
            g.SetAllControlsDirty();
            g.Draw();
            return g.DrawCount();
        }));
    }
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK_CAPTURE(BM_PlayingFrame, grid, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PlayingFrame, mixer, true)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A kick of ten seconds at 44.1 kHz as a 24-bit WAV in the temporary
// folder, and its catalog entry without audio, as a scan leaves it.
tbx::Sample tenSecondKick(const std::string& group) {
    constexpr int kRate = 44100, kFrames = 10 * kRate;
    tbx::Sample s;
    s.id = "Kick_Ten_Seconds";
    s.group = group;
    s.category = "KICK";
    s.rate = kRate;
    s.left.resize(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        s.left[static_cast<size_t>(i)] =
            static_cast<float>(0.9 * std::exp(-t / 2.5) * std::sin(2.0 * 3.141592653589793 * 48.0 * t));
    }
    s.right = s.left;
    for (const float x : s.left) s.peak = std::max(s.peak, std::fabs(x));
    s.frames = s.left.size();
    s.lengthMs = 10000.0;
    s.tailMs = 10000.0;
    s.path = (tbx::tempFolder() / "tbx_bench_ui_ten_seconds.wav").string();
    std::string error;
    if (!tbx::writeWav24(s.path, s, error)) s.path.clear();
    std::vector<float>().swap(s.left);
    std::vector<float>().swap(s.right);
    s.pcmDropped = true;
    return s;
}

void BM_PartPanelFrame(benchmark::State& state) {
    Window w(Host::Desktop, tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    const tbx::Track* kick = nullptr;
    for (const tbx::Track& p : t.loop.tracks)
        if (p.role == tbx::Role::Kick && kick == nullptr) kick = &p;
    if (kick == nullptr) {
        state.SkipWithError("the loop has no kick");
        return;
    }
    const std::string id = kick->id;
    const tbx::Sample sound = tenSecondKick(kick->group);
    if (sound.path.empty()) {
        state.SkipWithError("the sound of ten seconds could not be written");
        return;
    }
    auto catalog = std::make_shared<tbx::Catalog>(*t.catalog);
    catalog->addSample(sound);
    t.SetCatalog(catalog);
    t.loop.track(id)->sample = sound.id;
    t.PublishSnapshot();
    w.root->selectedPart = id;
    w.root->rightTab = 0;
    w.driver.Render();
    for (int i = 0; i < 5000 && w.root->waveformPending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.driver.Render();
    }
    std::error_code ec;
    std::filesystem::remove(sound.path, ec);
    if (w.root->waveformPending() || catalog->pcmStats().failures > 0) {
        state.SkipWithError("the waveform of the sound was not made");
        return;
    }
    const uint64_t reads = catalog->pcmStats().loads;
    tbxbench::timeFrames(state, w.driver.Graphics());
    state.counters["reads"] = static_cast<double>(catalog->pcmStats().loads - reads);
}
BENCHMARK(BM_PartPanelFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StepClickToRepaint(benchmark::State& state) {
    PlayingWindow w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    w.core.player.playing.store(false);
    TestDriver& d = w.driver;
    d.Render();
    // The first step cell of the third row: a region inside the grid's columns.
    IRECT cell;
    for (const tbxui::Hit& h : w.root->hits)
        if (h.rect.L >= 376.f && h.rect.R <= 896.f && h.rect.T >= 174.f + 2.f * 38.f && h.rect.B <= 174.f + 3.f * 38.f) {
            cell = h.rect;
            break;
        }
    if (cell.W() <= 0.f) {
        state.SkipWithError("no step cell found");
        return;
    }
    const double interval = 1000.0 / d.Graphics().FPS();
    Image before = d.Graphics().GetCanvas().Pixels();
    std::vector<double> total;
    int worstFrames = 0;
    for (auto _ : state) {
        d.SetNowMs(d.NowMs() + interval);
        bool drawn = false;
        total.push_back(tbxbench::timed<std::milli>([&] {
            d.Click(cell.MW(), cell.MH());
            return drawn = d.Tick();
        }));
        state.PauseTiming();
        int frames = drawn ? 1 : 0;
        const Image& shown = d.Graphics().GetCanvas().Pixels();
        for (int tick = 0; samePicture(shown, before) && tick < 30; ++tick) {
            d.SetNowMs(d.NowMs() + interval);
            frames += d.Tick() ? 1 : 0;
        }
        if (samePicture(shown, before)) frames = 1000;
        worstFrames = std::max(worstFrames, frames);
        before = shown;
        state.ResumeTiming();
    }
    tbxbench::reportMs(state, std::move(total));
    state.counters["frames"] = worstFrames;
}
BENCHMARK(BM_StepClickToRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Times one call of the column's painter per frame, drawn where the part
// panel's column is.
class ColumnPainter : public IControl {
public:
    ColumnPainter(Root& root, bool master, std::string part)
        : IControl(IRECT(980.f, 72.f, root.GetRECT().R, root.GetRECT().B)),
          root_(root),
          master_(master),
          part_(std::move(part)) {
        SetDisabled(true);
    }
    std::vector<double> ms;
    void Draw(IGraphics& g) override {
        const float x0 = 1000.f, x1 = GetRECT().R - 20.f;
        const tbx::Track* part = root_.core.loop.track(part_);
        if (part == nullptr) return;
        ms.push_back(tbxbench::timed<std::milli>([&] {
            if (master_)
                root_.masterPanel(g, x0, x1);
            else
                root_.procTab(g, *part, x0, x1);
            return root_.hits.size();
        }));
    }

private:
    Root& root_;
    bool master_;
    std::string part_;
};

void BM_ColumnPainter(benchmark::State& state, bool master) {
    PlayingWindow w(tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    // The first part the kick can key, its processing switched on and keyed
    // to the kick, and ZORVA on with an amount.
    std::string id;
    for (const tbx::Track& part : t.loop.tracks)
        if (part.role != tbx::Role::Kick && id.empty()) id = part.id;
    t.SetProcMode(1);
    t.SetProc(id, tbx::Tambrix::ProcField::Amount, 60.f, true);
    t.SetProc(id, tbx::Tambrix::ProcField::Mode, 1.f, true);
    t.SetProc(id, tbx::Tambrix::ProcField::On, 1.f, true);
    t.loop.zorva_on = true;
    t.SetZorva(40.f, true);
    const tbx::Track* part = t.loop.track(id);
    if (part == nullptr || !part->processing.on || part->processing.mode != 1 || t.player.playhead() < 0.0) {
        state.SkipWithError("no playing part keyed to the kick");
        return;
    }
    IGraphics& g = w.driver.Graphics();
    auto* painter = static_cast<ColumnPainter*>(g.AttachControl(std::make_unique<ColumnPainter>(*w.root, master, id)));
    const int frameFrames = static_cast<int>(kRate / g.FPS());
    g.Draw();  // fonts and glyphs cached as in a running window
    painter->ms.clear();
    for (auto _ : state) {
        w.audio.run(frameFrames, kBlock);
        w.root->Tick();
        g.SetAllControlsDirty();
        g.Draw();
    }
    tbxbench::reportMs(state, std::move(painter->ms));
}
BENCHMARK_CAPTURE(BM_ColumnPainter, proc_tab, false)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_ColumnPainter, master, true)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

enum class MapFrame { Open, Hover };

void BM_SoundMap(benchmark::State& state, MapFrame kind) {
    constexpr size_t kShown = 600;
    Window w(Host::Desktop, tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    IGraphics& g = w.driver.Graphics();
    w.root->openMap("kick", false);
    w.driver.Render();
    if (!w.root->soundMapOpen || w.root->soundMapPoints.size() != kShown) {
        state.SkipWithError("the map does not show 600 kicks");
        return;
    }
    const tbx::MapPoint& p = w.root->soundMapPoints[kShown / 2];
    const float mapLeft = 190.f, mapBottom = 616.f, mapWidth = 900.f, mapHeight = 440.f;
    w.driver.MoveTo(mapLeft + 16.f + p.x * (mapWidth - 32.f), mapBottom - 16.f - p.y * (mapHeight - 32.f));
    w.driver.Render();
    std::vector<double> ms;
    for (auto _ : state) {
        ms.push_back(tbxbench::timed<std::milli>([&] {
            if (kind == MapFrame::Open) w.root->openMap("kick", false);
            g.SetAllControlsDirty();
            g.Draw();
            return g.DrawCount();
        }));
    }
    tbxbench::reportMs(state, std::move(ms));
}
BENCHMARK_CAPTURE(BM_SoundMap, open, MapFrame::Open)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_SoundMap, frame, MapFrame::Hover)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_IdleFrames(benchmark::State& state) {
    constexpr int kTicksPerRun = 600;     // ten seconds at 60 ticks a second
    constexpr double kSettleMs = 7000.0;  // BUILD's status line shown and gone
    Window w(Host::Desktop);
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    TestDriver& d = w.driver;
    d.SetIdle([&t] { t.OnIdle(); });
    d.RunFor(kSettleMs);
    const double interval = 1000.0 / d.Graphics().FPS();
    int64_t frames = 0, ticks = 0;
    for (auto _ : state) {
        frames += d.RunFor(kTicksPerRun * interval);
        ticks += kTicksPerRun;
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ticks"] = static_cast<double>(ticks);
}
BENCHMARK(BM_IdleFrames)->Unit(benchmark::kMillisecond)->Iterations(10);

enum class Indexed { Fixture, InBanks };

// 10,000 sounds of the user's other folders in the inventory's banks, with
// their length but no audio held, as the index loader adds them.
void addBankedSounds(tbx::Catalog& catalog, int count) {
    const tbx::Rules& rules = tbx::rulesFor(catalog);
    std::vector<std::pair<std::string, std::string>> banks;  // category, group
    for (const auto& [category, groups] : rules.inventory)
        for (const auto& [group, n] : groups) banks.emplace_back(category, group);
    for (int i = 0; i < count && !banks.empty(); ++i) {
        const auto& [category, group] = banks[static_cast<size_t>(i) % banks.size()];
        tbx::Sample s;
        s.id = "lib_" + group + "_" + std::to_string(i);
        s.group = group;
        s.category = category;
        s.lengthMs = 150.0 + i % 700;
        s.tailMs = s.lengthMs * 0.6;
        s.activeLengthMs = s.lengthMs * 0.8;
        s.frames = static_cast<uint64_t>(s.lengthMs * 44.1);
        s.user = true;
        s.indexed = true;
        s.pcmDropped = true;
        s.path = "/home/user/Samples/" + group + "/" + s.id + ".wav";
        catalog.addSample(std::move(s));
    }
}

void BM_VariationPreviews(benchmark::State& state, Indexed indexed) {
    constexpr int kIndexedSounds = 10000;
    auto big = std::make_shared<tbx::Catalog>(*demoCatalog());
    if (indexed == Indexed::Fixture)
        tbxbench::addIndexedSounds(*big, kIndexedSounds);
    else
        addBankedSounds(*big, kIndexedSounds);
    Window w(Host::Desktop, tbxbench::zoomed(state));
    if (!ready(state, w)) return;
    tbx::Tambrix& t = w.core;
    Root* root = w.root;
    t.SetCatalog(big);
    t.Build("tech_house", 0.f);
    IGraphics& g = w.driver.Graphics();
    g.Draw();
    if (root->variationCards.size() != t.candidateSeeds.size() || t.candidateSeeds.empty()) {
        state.SkipWithError("the strip built no previews");
        return;
    }
    auto frame = [&g] {
        g.SetAllControlsDirty();
        g.Draw();
        return g.DrawCount();
    };
    const std::vector<std::string>& styles = tbx::rulesFor(*big).style_order;
    std::vector<double> withPreviews, cached;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.Build(styles[i++ % styles.size()], 0.f);
        const bool stale = root->variationCardsStale();
        state.ResumeTiming();
        withPreviews.push_back(tbxbench::timed<std::milli>(frame));
        cached.push_back(tbxbench::timed<std::milli>(frame));
        if (!stale || root->variationCardsStale() || root->variationCards.size() != t.candidateSeeds.size()) {
            state.SkipWithError("a genre change did not rebuild the previews once");
            break;
        }
    }
    state.counters["sounds"] = static_cast<double>(big->samples().size());
    tbxbench::reportMs(state, std::move(withPreviews));
    tbxbench::reportMs(state, std::move(cached), "frame_");
}
// Two rounds of every style.
BENCHMARK_CAPTURE(BM_VariationPreviews, fixture, Indexed::Fixture)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(202);
BENCHMARK_CAPTURE(BM_VariationPreviews, in_banks, Indexed::InBanks)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(202);

}  // namespace
