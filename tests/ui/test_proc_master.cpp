// The processing tab and the master panel on the in-process test driver:
// every slider and the gain graph dragged as one undo entry with the value
// the drag reached (and what each drag shows before its release), the
// double-clicks' defaults, the key, curve, on, lock and reset buttons, the
// first edit of an untouched part, the kick's lines and the global PUMP
// notice, the note line, the value texts, the TIMING slider of a reverse hat,
// the live dot while the loop plays; ZORVA's amount dragged through the
// parameter, right-clicked, typed and automated by the host, its switch, a
// loop without parts, and the host's Output and Volume beside it; and the
// goldens of both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pixels.h"
#include "../common/golden.h"
#include "../plugin/play_kit.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
using Field = tbx::Tambrix::ProcField;

constexpr float kX0 = 1000.f, kX1 = 1260.f;  // the part panel's content edges at 1280
constexpr float kBarW = 94.f;                // a slider's bar: x0 + 70 .. x1 - 96
const IRECT kGraph(kX0, 268.f, kX1, 378.f);
constexpr float kPl = 1008.f, kPt = 276.f, kPw = 244.f, kPh = 94.f;  // the graph's plot
constexpr float kZorvaTrackW = 70.f;                                   // x0 + 82 .. x1 - 108
const IColor kColumnFill(255, 18, 18, 21);
const IColor kBoxFill(255, 22, 22, 26);
constexpr const char* kHat = "open_hat";

constexpr const char* kAmountTip =
    "How deep the part dips: 50% = -6 dB at the bottom, 100% = silence (double-click: 0)";
constexpr const char* kReleaseTip = "How long it takes back to full level, in beats (double-click: 0.45)";
constexpr const char* kPhaseTip =
    "Moves the dips earlier or later, up to a 16th (double-click: 0). Playing the DAW's notes, Kick dips only on or "
    "after each kick note";
constexpr const char* kDuckAmountTip =
    "How deep the part dips: 50% = -6 dB at the bottom, 100% = full depth (double-click: 0)";
constexpr const char* kLengthTip =
    "Duck Length: how long until full level again, from 1/6 up to 70% of the beat (double-click: 1/6)";
constexpr const char* kGraphPhaseTip =
    "One beat of the part's gain (the line the audio follows). Drag sideways: phase (double-click: 0)";
constexpr const char* kGraphLengthTip =
    "One beat of the part's gain (the line the audio follows). Drag sideways: length (double-click: 1/6)";
constexpr const char* kTimingTip =
    "Timing of the reverse hat in the 8th: Straight (on the 16th) to Reference (late). Not the sidechain length "
    "(double-click: Straight)";
constexpr const char* kOnTip = "The part dips with the keys below. Click: off (dry)";
constexpr const char* kOffTip = "Off: the part plays dry. Click: on";
constexpr const char* kBeatTip = "Beat: dips on every quarter of the bar, with or without a kick";
constexpr const char* kKickTip = "Kick: dips where the kick plays (after timing and fills); no kick, no dip";
constexpr const char* kTightTip = "Tight: back fast (short gaps between hits)";
constexpr const char* kSmoothTip = "Smooth: a medium recovery";
constexpr const char* kPumpTip = "Pump: a long, audible swell";
constexpr const char* kResetTip = "Back to what the genre gives this part";
constexpr const char* kLockTip =
    "Locked: new variations keep this part's processing (Lock sound and Lock rhythm never do)";
constexpr const char* kPerPartTip =
    "Each part gets its own sidechain; kick, backbeat and reverse parts stay dry. Right-click PUMP to go back";
constexpr const char* kZorvaTip =
    "ZORVA Amount: punch, warmth and glue on the whole loop (new loops start at 25%). Drag sideways, double-click to "
    "type, right-click: 25%";
constexpr const char* kZorvaOnTip = "ZORVA plays on the whole loop. Click: off (dry; the Amount stays)";
constexpr const char* kZorvaOffTip = "Off: the mix is dry. Click: on";

// A part's processing in the release shape, and the same in the duck-length
// shape keyed to the kick, both edited by the user so that no first edit
// turns them into another shape.
tbx::Proc releaseShape() {
    tbx::Proc p;
    p.on = true;
    p.mode = 0;
    p.amount = 40.f;
    p.curve = 1;
    p.phase = 0.f;
    p.release = 0.45f;
    p.user = true;
    return p;
}
tbx::Proc duckShape() {
    tbx::Proc p = releaseShape();
    p.shape = 1;
    p.mode = 1;
    p.release = 0.3f;
    return p;
}

// The part panel calls both painters in its column. This control stands in
// for it: the column's fill and edge line, then, at the part panel's content
// edges, the master panel while `masterShown`, else the processing tab of the
// selected part of the edited loop, or its TIMING row where the part view
// places it. It takes no events itself: they reach the root, whose region
// list holds the painters' regions.
class ColumnOnly : public IControl {
public:
    explicit ColumnOnly(tbxui::Root& root) : IControl(IRECT(980.f, 72.f, 1280.f, 760.f)), root_(root) {
        SetDisabled(true);
    }
    bool timing = false;
    size_t firstRegion = 0;  // where this frame's regions of the column begin
    void Draw(IGraphics& g) override {
        firstRegion = root_.hits.size();
        const IRECT& r = GetRECT();
        g.FillRect(kColumnFill, r);
        g.FillRect(tbxui::kLine, IRECT(r.L, r.T, r.L + 1.f, r.B));
        if (root_.masterShown) {
            root_.masterPanel(g, kX0, kX1);
        } else if (const tbx::Track* part = root_.core.loop.track(root_.selectedPart)) {
            if (timing)
                root_.timingRow(g, *part, kX0, kX1, 580.f);
            else
                root_.procTab(g, *part, kX0, kX1);
        }
    }

private:
    tbxui::Root& root_;
};

// While armed, paints `text` on a plain `fill` in `box`, above everything:
// what a painter that draws that text there must look like.
class Stamp : public IControl {
public:
    Stamp() : IControl(IRECT(0.f, 0.f, 1280.f, 760.f)) {
        SetDisabled(true);
        Hide(true);
    }
    IRECT box;
    IColor fill;
    IText style;
    std::string text;
    void Draw(IGraphics& g) override {
        g.FillRect(fill, box);
        g.DrawText(style, text, box);
    }
};

// The column's part of a drawn window, in device pixels at `zoom`.
Image columnOf(const Image& window, float zoom) {
    const int left = static_cast<int>(980.f * zoom), top = static_cast<int>(72.f * zoom);
    Image out(window.Width() - left, window.Height() - top);
    for (int y = 0; y < out.Height(); ++y)
        std::memcpy(out.Data() + static_cast<size_t>(y) * static_cast<size_t>(out.Stride()),
                    window.Data() + static_cast<size_t>(y + top) * static_cast<size_t>(window.Stride()) +
                        static_cast<size_t>(left) * 4u,
                    static_cast<size_t>(out.Width()) * 4u);
    return out;
}

// The pixels of `r` (whole design pixels at zoom 1).
std::vector<uint32_t> pixelsOf(const Image& img, const IRECT& r) {
    std::vector<uint32_t> out;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y)
        for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x) {
            const IColor c = img.Pixel(x, y);
            out.push_back(static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 | c.B);
        }
    return out;
}

using tbxtest::near;

struct Column : tbxtest::UiRig {
    ColumnOnly* column = nullptr;
    Stamp* stamp = nullptr;

    explicit Column(bool build = true, float zoom = 1.f) : UiRig(build, iplug::kAPIAPP, zoom) {
        rig.t.tipsSeen = true;
        column = static_cast<ColumnOnly*>(driver.Graphics().AttachControl(std::make_unique<ColumnOnly>(*root)));
        stamp = static_cast<Stamp*>(driver.Graphics().AttachControl(std::make_unique<Stamp>()));
        root->selectedPart = kHat;
        driver.Render();
    }
    tbx::Track& part(const std::string& id = kHat) {
        tbx::Track* p = t().loop.track(id);
        if (p == nullptr) throw std::runtime_error("no part " + id);
        return *p;
    }
    const tbx::Proc& proc(const std::string& id = kHat) { return part(id).processing; }
    // The part's processing set outright, published and drawn.
    void setProc(const tbx::Proc& p, const std::string& id = kHat) {
        part(id).processing = p;
        t().PublishSnapshot();
        driver.Render();
    }
    // The regions the painters registered in the last frame.
    std::vector<tbxui::Hit> columnRegions() const {
        return {root->hits.begin() + static_cast<std::ptrdiff_t>(std::min(column->firstRegion, root->hits.size())),
                root->hits.end()};
    }
    // Whether the frame shows exactly `text` in `style` in `box` on `fill`,
    // judged inside `judged` (a part of the box clear of neighbours).
    bool shows(const IRECT& box, const IRECT& judged, const IColor& fill, const IText& style, const std::string& text) {
        const std::vector<uint32_t> drawn = pixelsOf(driver.Render(), judged);
        stamp->box = box;
        stamp->fill = fill;
        stamp->style = style;
        stamp->text = text;
        stamp->Hide(false);
        const std::vector<uint32_t> wanted = pixelsOf(driver.Render(), judged);
        stamp->Hide(true);
        driver.Render();
        return drawn == wanted;
    }
    // The master panel's amount text.
    bool zorvaShows(const std::string& text, const IColor& color) {
        const IRECT box(kX1 - 104.f, 246.f, kX1 - 12.f, 276.f);
        return shows(box, IRECT(kX1 - 96.f, 246.f, kX1 - 12.f, 276.f), kBoxFill,
                     tbxui::textStyle(tbxui::kFontNum, 15.f, color, EAlign::Far), text);
    }
    // Presses the middle of the region with `tip`, drags by dx in two
    // events and returns the region; the caller releases.
    IRECT pressAndDrag(const char* tip, float dx, const IMouseMod& mod = IMouseMod(true)) {
        const IRECT r = driver.RegionByTooltip(tip);
        driver.Press(r.MW(), r.MH(), mod);
        driver.DragTo(r.MW() + dx / 2.f, r.MH() + 2.f, 1, mod);
        driver.DragTo(r.MW() + dx, r.MH(), 1, mod);
        return r;
    }
};

// ---- Processing tab ----------------------------------------------------------

using Getter = float (*)(const tbx::Track&);
float amountOf(const tbx::Track& t) { return t.processing.amount; }
float releaseOf(const tbx::Track& t) { return t.processing.release; }
float phaseOf(const tbx::Track& t) { return t.processing.phase; }
float timingOf(const tbx::Track& t) { return t.rev_phase; }

// A reverse hat of the closed hat (the silent library has no reverse
// sounds to add one with) joins the loop and is selected, its TIMING row
// drawn.
void withReverseHat(Column& c) {
    tbx::Track reverse = c.part("closed_hat");
    reverse.id = "reverse_hat";
    reverse.role = tbx::Role::ReverseHat;
    reverse.parent = "closed_hat";
    reverse.rev_phase = 0.f;
    c.t().loop.tracks.push_back(std::move(reverse));
    c.t().PublishSnapshot();
    c.root->selectedPart = "reverse_hat";
    c.column->timing = true;
    c.driver.Render();
}

struct DragCase {
    const char* name;
    std::function<void(Column&)> setUp;
    const char* tip;
    float dx;
    bool shift;
    Getter value;
    float before, after;
};

const std::vector<DragCase>& dragCases() {
    auto release = [](Column& c) { c.setProc(releaseShape()); };
    auto duck = [](Column& c) { c.setProc(duckShape()); };
    // A bar of 94 px spans the row's range; the graph's 244 px one beat.
    static const std::vector<DragCase> cases = {
        {"amount", release, kAmountTip, 0.2f * kBarW, false, amountOf, 40.f, 60.f},
        {"amount with Shift", release, kAmountTip, 2.f * kBarW, true, amountOf, 40.f, 60.f},
        {"amount held at 100", release, kAmountTip, 3.f * kBarW, false, amountOf, 40.f, 100.f},
        {"release", release, kReleaseTip, 0.5f * kBarW, false, releaseOf, 0.45f, 0.9f},
        {"phase", release, kPhaseTip, -0.2f * kBarW, false, phaseOf, 0.f, -0.1f},
        {"phase held at -0.25", release, kPhaseTip, -3.f * kBarW, false, phaseOf, 0.f, -0.25f},
        {"the graph's phase", release, kGraphPhaseTip, 0.1f * kPw, false, phaseOf, 0.f, 0.1f},
        {"duck-length amount", duck, kDuckAmountTip, 0.2f * kBarW, false, amountOf, 40.f, 60.f},
        {"length", duck, kLengthTip, 0.5f * kBarW, false, releaseOf, 0.3f, 0.57f},
        {"the graph's length", duck, kGraphLengthTip, 0.1f * kPw, false, releaseOf, 0.3f, 0.4f},
        {"the graph's length held at 0.7", duck, kGraphLengthTip, kPw, false, releaseOf, 0.3f, 0.7f},
        {"timing", withReverseHat, kTimingTip, 0.5f * kBarW, false, timingOf, 0.f, 0.65f},
    };
    return cases;
}

// Nothing reaches the loop while dragging; the release commits once with
// the value the drag reached, its undo entry holding the value from before.
TEST(ProcTab, EveryDragCommitsOnceWithTheValueItReached) {
    for (const DragCase& c : dragCases()) {
        SCOPED_TRACE(c.name);
        Column col;
        c.setUp(col);
        const std::string id = col.root->selectedPart;
        ASSERT_NEAR(c.value(col.part(id)), c.before, 1e-6f);
        const std::string before = col.rig.json();
        const size_t undo = col.t().undoList.size();
        const IMouseMod mod(true, false, c.shift);
        const IRECT r = col.pressAndDrag(c.tip, c.dx, mod);
        col.driver.Render();
        EXPECT_EQ(col.rig.json(), before) << "nothing is sent while dragging";
        EXPECT_EQ(col.root->procDragPart, id);
        col.driver.Release(r.MW() + c.dx, r.MH(), mod);
        EXPECT_NEAR(c.value(col.part(id)), c.after, 1e-5f);
        ASSERT_EQ(col.t().undoList.size(), undo + 1);
        EXPECT_NEAR(c.value(*col.t().undoList.back().track(id)), c.before, 1e-6f);
        EXPECT_TRUE(col.root->procDragPart.empty());
        col.t().Undo();
        EXPECT_NEAR(c.value(col.part(id)), c.before, 1e-6f);
    }
}

// What a drag shows before its release: in the release shape the graph's
// dip and the PHASE slider move together, while a RELEASE drag leaves the
// graph as it is until committed; in the duck-length shape the graph and the
// LENGTH slider follow each other at once.
TEST(ProcTab, ADragShowsWhereItBelongsBeforeTheRelease) {
    const IRECT plot(kPl, kPt, kPl + kPw, kPt + kPh);
    const IRECT phaseRow(kX0, 500.f, kX1, 530.f), lengthRow(kX0, 462.f, kX1, 492.f);
    struct Case {
        const char* name;
        tbx::Proc proc;
        const char* dragged;
        IRECT watched;
        bool moves;
    };
    const Case cases[] = {
        {"the graph moves PHASE", releaseShape(), kGraphPhaseTip, phaseRow, true},
        {"PHASE moves the graph", releaseShape(), kPhaseTip, plot, true},
        {"RELEASE leaves the graph", releaseShape(), kReleaseTip, plot, false},
        {"the graph moves LENGTH", duckShape(), kGraphLengthTip, lengthRow, true},
        {"LENGTH reshapes the graph", duckShape(), kLengthTip, plot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column col;
        col.setProc(c.proc);
        const std::vector<uint32_t> before = pixelsOf(col.driver.Render(), c.watched);
        const IRECT r = col.pressAndDrag(c.dragged, 20.f);
        EXPECT_EQ(pixelsOf(col.driver.Render(), c.watched) != before, c.moves);
        col.driver.Release(r.MW() + 20.f, r.MH());
        EXPECT_NE(pixelsOf(col.driver.Render(), c.watched), before) << "after the release every drawing follows";
    }
}

TEST(ProcTab, ADoubleClickSetsTheDefaultAsOneUndoEntry) {
    struct Case {
        const char* name;
        tbx::Proc proc;
        const char* tip;
        Getter value;
        float fallback;
    };
    tbx::Proc moved = releaseShape();
    moved.phase = 0.2f;
    moved.release = 0.8f;
    tbx::Proc movedDuck = duckShape();
    movedDuck.release = 0.6f;
    const Case cases[] = {
        {"amount", moved, kAmountTip, amountOf, 0.f},
        {"release", moved, kReleaseTip, releaseOf, 0.45f},
        {"phase", moved, kPhaseTip, phaseOf, 0.f},
        {"the graph's phase", moved, kGraphPhaseTip, phaseOf, 0.f},
        {"length", movedDuck, kLengthTip, releaseOf, tbx::kDuckMin},
        {"the graph's length", movedDuck, kGraphLengthTip, releaseOf, tbx::kDuckMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column col;
        col.setProc(c.proc);
        const size_t undo = col.t().undoList.size();
        const IRECT r = col.driver.RegionByTooltip(c.tip);
        col.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_NEAR(c.value(col.part()), c.fallback, 0.005f);
        EXPECT_EQ(col.t().undoList.size(), undo + 1);
    }
    Column col;
    withReverseHat(col);
    const std::string id = col.root->selectedPart;
    col.t().SetProc(id, Field::ReversePhase, 0.7f, true);
    col.driver.Render();
    const IRECT r = col.driver.RegionByTooltip(kTimingTip);
    col.driver.DoubleClick(r.MW(), r.MH());
    EXPECT_FLOAT_EQ(col.part(id).rev_phase, 0.5f) << "Straight";
}

// Each button as one undo entry; the lock survives a reset, which draws the
// part's processing from the rules again.
TEST(ProcTab, TheButtonsSetTheKeyCurveSwitchAndLock) {
    struct Case {
        const char* name;
        std::function<void(tbx::Proc&)> from;
        const char* tip;
        std::function<bool(const tbx::Proc&)> holds;
    };
    const Case cases[] = {
        {"off", [](tbx::Proc&) {}, kOnTip, [](const tbx::Proc& p) { return !p.on && p.amount == 40.f; }},
        {"on", [](tbx::Proc& p) { p.on = false; }, kOffTip, [](const tbx::Proc& p) { return p.on && p.amount == 40.f; }},
        {"the kick key", [](tbx::Proc&) {}, kKickTip, [](const tbx::Proc& p) { return p.mode == 1; }},
        {"the beat key", [](tbx::Proc& p) { p.mode = 1; }, kBeatTip, [](const tbx::Proc& p) { return p.mode == 0; }},
        {"tight", [](tbx::Proc&) {}, kTightTip, [](const tbx::Proc& p) { return p.curve == 0; }},
        {"smooth", [](tbx::Proc& p) { p.curve = 2; }, kSmoothTip, [](const tbx::Proc& p) { return p.curve == 1; }},
        {"pump", [](tbx::Proc&) {}, kPumpTip, [](const tbx::Proc& p) { return p.curve == 2; }},
        {"lock", [](tbx::Proc&) {}, kLockTip, [](const tbx::Proc& p) { return p.lock; }},
        {"unlock", [](tbx::Proc& p) { p.lock = true; }, kLockTip, [](const tbx::Proc& p) { return !p.lock; }},
        {"reset keeps the lock", [](tbx::Proc& p) { p.lock = true; }, kResetTip,
         [](const tbx::Proc& p) { return p.lock && !p.user; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column col;
        tbx::Proc p = releaseShape();
        c.from(p);
        col.setProc(p);
        const size_t undo = col.t().undoList.size();
        col.driver.ClickTooltip(c.tip);
        EXPECT_TRUE(c.holds(col.proc()));
        EXPECT_EQ(col.t().undoList.size(), undo + 1);
    }
}

// The chosen key, preset and switch are the toggles drawn selected (their
// red outline), the others not, and the lock's label follows the lock.
TEST(ProcTab, TheChosenKeyAndPresetAreTheSelectedToggles) {
    Column col;
    for (const int curve : {0, 1, 2}) {
        for (const int mode : {0, 1}) {
            SCOPED_TRACE("curve " + std::to_string(curve) + ", mode " + std::to_string(mode));
            tbx::Proc p = releaseShape();
            p.curve = curve;
            p.mode = mode;
            col.setProc(p);
            const Image shot = col.driver.Render();
            auto outlined = [&shot, &col](const char* tip) {
                const IRECT r = col.driver.RegionByTooltip(tip);
                return near(shot.Pixel(static_cast<int>(r.MW()), static_cast<int>(r.T)), tbxui::kRed, 60);
            };
            EXPECT_EQ(outlined(kTightTip), curve == 0);
            EXPECT_EQ(outlined(kSmoothTip), curve == 1);
            EXPECT_EQ(outlined(kPumpTip), curve == 2);
            EXPECT_EQ(outlined(kBeatTip), mode == 0);
            EXPECT_EQ(outlined(kKickTip), mode == 1);
            EXPECT_TRUE(outlined(kOnTip));
            EXPECT_FALSE(outlined(kLockTip));
        }
    }
    const IRECT lock = col.driver.RegionByTooltip(kLockTip);
    col.driver.MoveTo(640.f, 740.f);
    const IText label = tbxui::textStyle(tbxui::kFont600, 13.f, tbxui::kInk, EAlign::Center);
    EXPECT_TRUE(col.shows(lock, lock.GetPadded(-3.f), tbxui::kRaised, label, "Lock processing"));
    col.driver.ClickTooltip(kLockTip);
    col.driver.MoveTo(640.f, 740.f);
    const IText locked = tbxui::textStyle(tbxui::kFont600, 13.f, tbxui::kRedText, EAlign::Center);
    EXPECT_TRUE(col.shows(lock, lock.GetPadded(-3.f), tbxui::kRaised, locked, "Processing locked"));
}

// An untouched part of a newer loop turns into the duck-length shape at its
// first edit: AMOUNT and LENGTH from then on, 1/6 beat, no phase; switched
// on at an amount of 0 it dips by 50.
TEST(ProcTab, TheFirstEditOfAnUntouchedPartTurnsItIntoTheDuckLengthShape) {
    Column col;
    col.setProc(tbx::Proc{});
    ASSERT_GE(col.t().loop.rules_version, 8);
    EXPECT_TRUE(col.driver.HasTooltip(kReleaseTip));
    EXPECT_FALSE(col.driver.HasTooltip(kLengthTip));
    col.driver.ClickTooltip(kOffTip);
    col.driver.Render();
    const tbx::Proc& p = col.proc();
    EXPECT_EQ(p.shape, 1);
    EXPECT_TRUE(p.on);
    EXPECT_FLOAT_EQ(p.amount, 50.f);
    EXPECT_FLOAT_EQ(p.release, tbx::kDuckMin);
    EXPECT_FLOAT_EQ(p.phase, 0.f);
    EXPECT_TRUE(col.driver.HasTooltip(kDuckAmountTip));
    EXPECT_TRUE(col.driver.HasTooltip(kLengthTip));
    EXPECT_FALSE(col.driver.HasTooltip(kPhaseTip));
}

// A kick part shows its two lines and nothing to click, also under the
// global PUMP; every other part there shows the notice, whose button
// switches the loop to processing per part, and the controls follow.
TEST(ProcTab, TheKickShowsTwoLinesAndTheGlobalPumpItsNotice) {
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode == 1 ? "per part" : "global PUMP");
        Column col;
        col.t().loop.processing = mode;
        col.root->selectedPart = "kick";
        col.driver.Render();
        EXPECT_TRUE(col.columnRegions().empty());
        const IText line = tbxui::textStyle(tbxui::kFont500, 13.f, tbxui::kInk2);
        EXPECT_TRUE(col.shows(IRECT(kX0, 192.f, kX1, 212.f), IRECT(kX0, 192.f, kX1, 212.f), kColumnFill, line,
                              "The kick is the key of the sidechain:"));
        EXPECT_TRUE(col.shows(IRECT(kX0, 212.f, kX1, 232.f), IRECT(kX0, 212.f, kX1, 232.f), kColumnFill, line,
                              "it is never processed."));
    }
    Column col;
    col.t().SetProcMode(0);
    col.driver.Render();
    const std::vector<tbxui::Hit> regions = col.columnRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].tooltip, kPerPartTip);
    EXPECT_TRUE(col.shows(IRECT(kX0 + 12.f, 202.f, kX1 - 12.f, 222.f), IRECT(kX0 + 12.f, 202.f, kX1 - 12.f, 222.f),
                          kBoxFill, tbxui::textStyle(tbxui::kFont600, 13.f, tbxui::kInk),
                          "This loop uses the global PUMP"));
    const size_t undo = col.t().undoList.size();
    col.driver.ClickTooltip(kPerPartTip);
    EXPECT_EQ(col.t().loop.processing, 1);
    EXPECT_EQ(col.t().undoList.size(), undo + 1);
    col.driver.Render();
    EXPECT_TRUE(col.driver.HasTooltip(kResetTip));
    EXPECT_TRUE(col.driver.HasTooltip(kGraphPhaseTip) || col.driver.HasTooltip(kGraphLengthTip));
}

// The note under the buttons: the pair's sentence (on two lines in the
// default window), "dry" for the parts generation keeps dry, else PUMP.
TEST(ProcTab, TheNoteLineSaysWhatGenerationDoesWithThePart) {
    struct Case {
        const char* name;
        std::function<void(Column&)> setUp;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"an ordinary part", [](Column&) {}, {"PUMP below the grid scales every part."}},
        {"a backbeat", [](Column& c) { c.root->selectedPart = "clap"; }, {"Generation keeps this part dry."}},
        {"a reverse hat of an older loop",
         [](Column& c) {
             withReverseHat(c);
             c.column->timing = false;
             c.t().loop.rules_version = 7;
         },
         {"Generation keeps this part dry."}},
        {"a hat pair",
         [](Column& c) {
             tbx::Proc p = releaseShape();
             p.pair = true;
             c.setProc(p);
         },
         {"One sidechain for the hat pair: set", "here, both follow."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column col;
        c.setUp(col);
        col.driver.Render();
        for (size_t i = 0; i < 2; ++i) {
            const float top = 592.f + 18.f * static_cast<float>(i);
            const IRECT line(kX0, top, kX1, top + 18.f);
            EXPECT_TRUE(col.shows(line, line, kColumnFill, tbxui::textStyle(tbxui::kFont500, 12.f, tbxui::kInk3),
                                  i < c.lines.size() ? c.lines[i] : ""))
                << "line " << i;
        }
    }
}

TEST(ProcTab, ValueTexts) {
    Column col;
    col.t().SetBpm(120.f);
    struct Case {
        Field field;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {Field::Amount, 34.4f, "34%"},
        {Field::Amount, 100.f, "100%"},
        {Field::Phase, 0.0004f, "0 beat"},
        {Field::Phase, -0.0004f, "0 beat"},
        {Field::Phase, 0.1f, "+0.100 beat"},
        {Field::Phase, -0.25f, "-0.250 beat"},
        {Field::Release, 0.45f, "0.45 beat  225 ms"},
        {Field::Release, tbx::kDuckMin, "0.17 beat  83 ms"},
        {Field::On, 1.f, ""},
        {Field::Lock, 1.f, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(col.root->procText(c.field, c.value), c.text) << static_cast<int>(c.field) << " " << c.value;
    col.t().played.arranged.bpm = 10.f;
    EXPECT_EQ(col.root->procText(Field::Release, 0.45f), "0.45 beat  1350 ms") << "taken at 20 BPM";
}

// The TIMING slider reads Straight without a stored timing, the value times
// 100 in between (not the knob's fraction), and Reference from above 0.794.
TEST(ProcTab, TheTimingSliderReadsStraightPercentOrReference) {
    Column col;
    withReverseHat(col);
    const std::string id = col.root->selectedPart;
    struct Case {
        float stored;
        const char* text;
    };
    const Case cases[] = {{0.f, "Straight"}, {0.65f, "65% of 8th"}, {0.79f, "79% of 8th"}, {0.8f, "Reference"}};
    const IRECT box(kX1 - 92.f, 580.f, kX1, 610.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        col.part(id).rev_phase = c.stored;
        EXPECT_TRUE(col.shows(box, IRECT(kX1 - 84.f, 580.f, kX1, 610.f), kColumnFill,
                              tbxui::textStyle(tbxui::kFont500, 12.f, tbxui::kInk, EAlign::Far), c.text));
    }
    // A drag shows its own value before the release: 0.5 + 0.3 x 0.99.
    col.part(id).rev_phase = 0.f;
    col.driver.Render();
    const IRECT r = col.pressAndDrag(kTimingTip, 0.99f * kBarW);
    EXPECT_TRUE(col.shows(box, IRECT(kX1 - 84.f, 580.f, kX1, 610.f), kColumnFill,
                          tbxui::textStyle(tbxui::kFont500, 12.f, tbxui::kInk, EAlign::Far), "Reference"));
    col.driver.Release(r.MW(), r.MH());
}

// The play kit's one-bar loop at 120 BPM with its kick on every beat and
// the hat's processing `p`, processed per part, the hat selected, played by
// the host's transport from beat 0.5 to about `beat`, long enough for the
// part's gain to settle where the audio keeps it.
void playTo(Column& col, const tbx::Proc& p, bool kickMuted, double beat) {
    tbx::Tambrix& t = col.t();
    t.SetCatalog(tbxtest::playKit());
    tbx::Loop loop = tbxtest::playLoop(false);
    loop.processing = 1;
    loop.tracks[0].notes = {tbxtest::playHit(0, 127), tbxtest::playHit(4, 127), tbxtest::playHit(8, 127),
                            tbxtest::playHit(12, 127)};
    loop.tracks[0].mute = kickMuted;
    loop.tracks[2].processing = p;
    t.SetLoop(std::move(loop));
    col.root->selectedPart = "h";
    col.playAt(0.5);
    col.host->run(static_cast<int64_t>((beat - 0.5) * 0.5 * tbxtest::kPlayRate), 512);
    ASSERT_GE(t.player.playhead(), 0.0);
}

// The live dot stands at the gain the audio applies now: with the beat key
// at the playhead's place in the beat; with the kick key as far behind the
// drawn dip as the playhead is behind the last kick, or at the right edge
// without a kick to key to. A part switched off draws a flat line at the
// top in kInk4 and no dot.
TEST(ProcTab, TheLiveDotFollowsTheGainTheAudioApplies) {
    struct Case {
        const char* name;
        int mode;
        bool kickMuted;
        bool on;
    };
    const Case cases[] = {
        {"the beat key", 0, false, true},
        {"the kick key", 1, false, true},
        {"the kick key without a kick", 1, true, true},
        {"off", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Column col;
        tbx::Proc p = releaseShape();
        p.mode = c.mode;
        p.on = c.on;
        p.amount = 80.f;
        playTo(col, p, c.kickMuted, 1.1);
        const Image shot = col.driver.Render();
        const double playhead = col.t().player.playhead();
        const float gn = col.t().ProcGainNow("h");
        const double sinceKey = playhead - std::floor(playhead);  // a key on every beat
        const double pos = c.mode == 0 ? sinceKey : c.kickMuted ? 1.0 : std::min(sinceKey + 0.25, 1.0);
        const float x = kPl + static_cast<float>(pos) * kPw, y = kPt + (1.f - gn) * kPh;
        if (c.on) {
            EXPECT_EQ(gn < 1.f, !c.kickMuted) << "ducked at " << playhead << " unless nothing keys it";
            EXPECT_TRUE(near(shot.Pixel(static_cast<int>(x), static_cast<int>(y)), tbxui::kInk, 12))
                << "the dot at " << x << ", " << y;
        } else {
            for (float at = kPl; at <= kPl + kPw; at += 1.f)
                ASSERT_FALSE(near(shot.Pixel(static_cast<int>(at), static_cast<int>(kPt) + 1), tbxui::kInk, 12))
                    << "no dot";
            EXPECT_TRUE(near(shot.Pixel(static_cast<int>(kPl + kPw / 2.f), static_cast<int>(kPt)), tbxui::kInk4))
                << "a flat line at the top";
        }
    }
}

// ---- Master panel --------------------------------------------------------------

struct Master : Column {
    std::vector<std::pair<int, double>> heard;  // what the host was told
    explicit Master(bool build = true, float zoom = 1.f) : Column(build, zoom) {
        root->masterShown = true;
        t().SetHostParamNotify([this](int index, double v) { heard.emplace_back(index, v); });
        driver.Render();
    }
    void zorva(bool on, int amount) {
        t().loop.zorva_on = on;
        t().SetZorva(static_cast<float>(amount), false);
        driver.Render();
    }
};

// A drag previews through the "ZORVA" parameter, which the host hears, and
// its release leaves one undo entry holding the amount from before.
TEST(MasterPanel, ADragPreviewsThroughTheParameterAndCommitsOnce) {
    Master m;
    m.zorva(true, 40);
    const size_t undo = m.t().undoList.size();
    m.heard.clear();
    const IRECT r = m.pressAndDrag(kZorvaTip, 0.3f * kZorvaTrackW);
    EXPECT_EQ(m.t().loop.zorva_amount, 70) << "the loop follows the drag";
    EXPECT_DOUBLE_EQ(m.t().ParamValue(tbx::Tambrix::kZorva), 70.0);
    ASSERT_FALSE(m.heard.empty());
    EXPECT_EQ(m.heard.back().first, tbx::Tambrix::kZorva);
    EXPECT_NEAR(m.heard.back().second, 0.7, 1e-9);
    EXPECT_EQ(m.t().undoList.size(), undo);
    EXPECT_TRUE(m.zorvaShows("70%", tbxui::kInk));
    m.driver.Release(r.MW(), r.MH());
    EXPECT_EQ(m.t().loop.zorva_amount, 70);
    ASSERT_EQ(m.t().undoList.size(), undo + 1);
    EXPECT_EQ(m.t().undoList.back().zorva_amount, 40);
    EXPECT_EQ(m.root->sliderDragKind, 0);
    m.t().Undo();
    EXPECT_EQ(m.t().loop.zorva_amount, 40);
    EXPECT_DOUBLE_EQ(m.t().ParamValue(tbx::Tambrix::kZorva), 40.0);
}

// Left of 0 the amount stays at 0: the dry mix while on, "Off" while off,
// both dimmed; the fill dims with ZORVA off while the knob stays kInk.
TEST(MasterPanel, ZeroReadsDryWhileOnAndOffWhileOff) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Master m;
        m.zorva(on, 30);
        const IRECT r = m.pressAndDrag(kZorvaTip, -2.f * kZorvaTrackW);
        EXPECT_EQ(m.t().loop.zorva_amount, 0);
        EXPECT_TRUE(m.zorvaShows(on ? "0% (dry)" : "Off", tbxui::kInk3));
        m.driver.Release(r.MW(), r.MH());
        EXPECT_EQ(m.t().loop.zorva_amount, 0);
    }
    Master m;
    m.zorva(false, 50);
    const Image shot = m.driver.Render();
    const float end = kX0 + 82.f + 0.5f * kZorvaTrackW;
    EXPECT_TRUE(near(shot.Pixel(static_cast<int>(kX0 + 90.f), 261), tbxui::kInk4)) << "the fill";
    EXPECT_TRUE(near(shot.Pixel(static_cast<int>(end), 261), tbxui::kInk)) << "the knob";
    EXPECT_TRUE(m.zorvaShows("Off", tbxui::kInk3));
    m.zorva(true, 50);
    EXPECT_TRUE(near(m.driver.Render().Pixel(static_cast<int>(kX0 + 90.f), 261), tbxui::kRed)) << "the fill";
}

TEST(MasterPanel, ARightClickSetsTwentyFiveAndALeftClickNothing) {
    Master m;
    m.zorva(true, 60);
    const size_t undo = m.t().undoList.size();
    const IRECT r = m.driver.RegionByTooltip(kZorvaTip);
    m.driver.Click(r.MW(), r.MH());
    EXPECT_EQ(m.t().loop.zorva_amount, 60);
    EXPECT_EQ(m.t().undoList.size(), undo);
    m.driver.Click(r.MW(), r.MH(), IMouseMod(false, true));
    EXPECT_EQ(m.t().loop.zorva_amount, 25);
    EXPECT_EQ(m.t().undoList.size(), undo + 1);
    EXPECT_DOUBLE_EQ(m.t().ParamValue(tbx::Tambrix::kZorva), 25.0);
}

// A double-click opens the entry over the region's right 80 px with the
// amount; a typed number is taken (clamped), text without one changes nothing.
TEST(MasterPanel, ATypedAmountIsTakenAndTextWithoutANumberIgnored) {
    struct Case {
        const char* typed;
        int amount;
    };
    const Case cases[] = {{"55", 55}, {"130 %", 100}, {"abc", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Master m;
        m.zorva(true, 40);
        const size_t undo = m.t().undoList.size();
        m.driver.Platform().TypeText(c.typed);
        const IRECT r = m.driver.RegionByTooltip(kZorvaTip);
        m.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_EQ(m.t().loop.zorva_amount, c.amount);
        EXPECT_EQ(m.t().undoList.size(), undo + (c.amount != 40 ? 1u : 0u));
        const auto entries = m.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::TextEntry);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, "40");
        EXPECT_EQ(entries[0].rect, IRECT(kX1 - 184.f, 246.f, kX1 - 104.f, 276.f));
    }
}

TEST(MasterPanel, TheSwitchTurnsZorvaOnAtTwentyFiveAndOffKeepingTheAmount) {
    Master m;
    m.zorva(false, 0);
    m.driver.ClickTooltip(kZorvaOffTip);
    EXPECT_TRUE(m.t().loop.zorva_on);
    EXPECT_EQ(m.t().loop.zorva_amount, 25);
    m.driver.Render();
    EXPECT_EQ(m.root->shownStatus, "ZORVA on (Master Processing).");
    EXPECT_TRUE(m.zorvaShows("25%", tbxui::kInk));
    m.driver.ClickTooltip(kZorvaOnTip);
    EXPECT_FALSE(m.t().loop.zorva_on);
    EXPECT_EQ(m.t().loop.zorva_amount, 25);
    EXPECT_TRUE(m.zorvaShows("Off", tbxui::kInk3));
}

// Without parts the switch answers nothing, the amount reads "-" and has no
// region.
TEST(MasterPanel, ALoopWithoutPartsShowsADashAndNothingAnswers) {
    Master m(false);
    EXPECT_TRUE(m.columnRegions().empty());
    EXPECT_TRUE(m.zorvaShows("-", tbxui::kInk3));
}

// The host automates "ZORVA": the controller's housekeeping takes it into
// the loop, and the next idle tick repaints the panel with it.
TEST(MasterPanel, AnAmountTheHostAutomatesIsShown) {
    Master m;
    m.zorva(true, 40);
    m.t().status.clear();
    m.driver.Tick();
    ASSERT_FALSE(m.driver.Tick()) << "an idle window draws nothing";
    m.t().SetParameterValueFromHost(tbx::Tambrix::kZorva, 0.7);
    m.t().Housekeeping();
    EXPECT_EQ(m.t().loop.zorva_amount, 70);
    EXPECT_TRUE(m.driver.Tick()) << "the next tick draws the new amount";
    EXPECT_TRUE(m.zorvaShows("70%", tbxui::kInk));
    const float end = kX0 + 82.f + 0.7f * kZorvaTrackW;
    EXPECT_TRUE(near(m.driver.Render().Pixel(static_cast<int>(end), 261), tbxui::kInk)) << "the knob at 70";
}

// The host's Output switch and Volume are not ZORVA's: switching the output
// off or turning the volume down leaves the panel's ZORVA as it was, and
// ZORVA's controls leave both parameters alone.
TEST(MasterPanel, TheHostsOutputAndVolumeLeaveZorvaAlone) {
    Master m;
    m.zorva(true, 40);
    m.t().SetParameterValueFromHost(tbx::Tambrix::kOutput, 0.0);
    m.t().SetParam(tbx::Tambrix::kVolume, -12.0, tbx::ParamSource::Host);
    m.t().Housekeeping();
    EXPECT_TRUE(m.driver.Tick()) << "the output's switch repaints";
    EXPECT_TRUE(m.zorvaShows("40%", tbxui::kInk));
    EXPECT_TRUE(m.driver.HasTooltip(kZorvaOnTip));
    const IRECT r = m.pressAndDrag(kZorvaTip, 0.1f * kZorvaTrackW);
    m.driver.Release(r.MW(), r.MH());
    m.driver.ClickTooltip(kZorvaOnTip);
    EXPECT_EQ(m.t().loop.zorva_amount, 50);
    EXPECT_FALSE(m.t().loop.zorva_on);
    EXPECT_DOUBLE_EQ(m.t().ParamValue(tbx::Tambrix::kOutput), 0.0);
    EXPECT_DOUBLE_EQ(m.t().ParamValue(tbx::Tambrix::kVolume), -12.0);
}

// ---- Goldens ----------------------------------------------------------------------

// The column as the stand-in draws it, from the rig's repeatable seeds with
// the hat's processing written out: the release shape with the beat key, the
// duck-length shape with the kick key, and the master panel.
TEST(ProcMasterPictures, TheTabAndThePanelMatchTheirGoldens) {
    struct Case {
        const char* name;
        std::function<void(Master&)> setUp;
    };
    const Case cases[] = {
        {"proc_tab_release",
         [](Master& m) {
             tbx::Proc p = releaseShape();
             p.phase = -0.1f;
             m.setProc(p);
         }},
        {"proc_tab_duck", [](Master& m) { m.setProc(duckShape()); }},
        {"master_panel",
         [](Master& m) {
             m.root->masterShown = true;
             m.zorva(true, 35);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Master m;
        m.root->masterShown = false;
        m.t().SetBpm(124.f);
        c.setUp(m);
        m.driver.MoveTo(640.f, 740.f);
        EXPECT_TRUE(tbxtest::matchesGolden(columnOf(m.driver.Render(), 1.f), std::string(c.name) + "_scale1"));
    }
}

}  // namespace
