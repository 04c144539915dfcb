// The part rows on the in-process test driver: each step tool and the Alt
// and right clicks, the looks of the cells and their marks, the buttons, the
// level drag and its one undo entry, and the parts and loops the rows must
// bear (a missing sound, 12 steps a bar, 64 parts, a part the edited loop
// lacks, more than 128 steps).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pixels.h"
#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
using tbxui::Root;

// Layout units, not device pixels. The band between the two edges is 374 high, so at 38 a row nine
// rows fit whole and a tenth is cut off; a row further down has to be scrolled into view before a
// test can click it.
constexpr float kRowsTop = 174.f, kRowsBottom = 548.f, kRowH = 38.f;
constexpr const char* kLevelTip =
    "Level in dB: drag up louder, down quieter (Shift: fine), double-click: back to the generated level";

// A plain sum of the channels, 0 to 765. The margins used below are in this sum: "+ 90" means
// about 30 per channel.
int lightness(const IColor& c) { return c.R + c.G + c.B; }

using tbxtest::near;

// `fg` at `alpha` over `bg`.
IColor over(const IColor& fg, int alpha, const IColor& bg) {
    // Dividing by 255.0 keeps the fraction until the rounding. Alpha 255 gives exactly `fg` and
    // alpha 0 exactly `bg`; a channel that gets darker has a negative difference, which the same
    // formula handles.
    auto mix = [alpha](int f, int b) { return static_cast<int>(std::lround(b + (f - b) * alpha / 255.0)); };
    return {255, mix(fg.R, bg.R), mix(fg.G, bg.G), mix(fg.B, bg.B)};
}

// The colour of a hit cell of velocity `vel` in `color`.
IColor hitColor(const IColor& color, int vel) {
    // Velocity sets the opacity over the window's background: 127 gives 127 * 150 / 127 + 105 =
    // 255, the pure part colour, while velocity 1 gives 106 after the cast cuts the fraction. Even
    // the softest hit therefore stands out from an empty cell.
    return over(color, static_cast<int>(vel * 150.0 / 127.0 + 105.0), tbxui::kBg);
}

// Adds the geometry of the rows to the rig. Positions are in layout units, the same ones the
// driver's clicks take; only the functions that read an image multiply by `zoom`. The tooltips and
// rectangles come from `root->hits`, so render after a change before asking for them.
struct Rows : tbxtest::UiRig {
    float zoom;

    // Selecting "none", an id that no part here has, keeps the rows unlit. The pixel checks need
    // that: a selected row has a lighter ground than `kBg`, and `cutPixels` counts pixels by their
    // closeness to `kBg`. The closing render lets a test look up tooltips straight away.
    explicit Rows(bool build = true, float drawZoom = 1.f) : UiRig(build, iplug::kAPIAPP, drawZoom), zoom(drawZoom) {
        rig.t.tipsSeen = true;
        root->selectedPart = "none";
        driver.Render();
    }
    // The loop as the rows draw it, which is not the same object as the edited `rig.t.loop`. Tests
    // look here for what is drawn and in `rig.t.loop` for what a click has stored.
    const tbx::Loop& shown() { return tbxui::shownLoop(rig.t); }
    // Worked out anew from the current page on each call, so a layout kept in a variable goes
    // stale once a test sets `gridPage`.
    tbx::GridLayout grid() { return root->shownGrid(root->gridPage); }
    // Throws instead of returning null, so a wrong id fails the test with its name in the message
    // rather than crashing on a null pointer.
    const tbx::Track& part(const std::string& id) {
        const tbx::Track* p = shown().track(id);
        if (p == nullptr) throw std::runtime_error("no part " + id);
        return *p;
    }
    // The edited loop changed by `change`, published and drawn.
    void edit(const std::function<void(tbx::Loop&)>& change) {
        // The change is made on a copy, and the loop goes through `SetLoop` and `PublishSnapshot`
        // so that the shown loop follows. Tests that want the edited and the shown loop to differ
        // write to one of them directly instead.
        tbx::Loop next = rig.t.loop;
        change(next);
        rig.t.SetLoop(std::move(next));
        rig.t.PublishSnapshot();
        driver.Render();
    }
    // The row's place is its index among the listed rows, not among the loop's tracks, since a
    // part can be left out of the list. With no scroll the third listed row starts at 174 + 2 * 38
    // = 250.
    float top(const std::string& id) {
        const std::vector<size_t> shownRows = root->ShownRows();
        for (size_t j = 0; j < shownRows.size(); ++j)
            if (shown().tracks[shownRows[j]].id == id)
                return kRowsTop + static_cast<float>(j) * kRowH - root->rowsScroll;
        throw std::runtime_error("no row for " + id);
    }
    // Computed from the layout alone, not looked up in `hits`. It can therefore name a place where
    // no cell exists, which the test of step 128 relies on.
    IRECT cell(const std::string& id, int step) {
        const tbx::GridLayout g = grid();
        const float T = top(id) + g.top(step);
        return IRECT(g.x(step), T, g.x(step) + g.cellW(), T + g.cellHeight);
    }
    // The cells of the part's row, by their rectangles.
    std::set<std::pair<float, float>> cells(const std::string& id) {
        // Rows are told apart by the exact top edge of their cells, and the bounds on x keep out
        // the buttons to the left and the level box to the right. The set drops repeated
        // rectangles and sorts by left edge, so its last element is the rightmost cell.
        const float y = top(id) + grid().cellTop;
        std::set<std::pair<float, float>> out;
        for (const tbxui::Hit& h : root->hits)
            if (h.rect.T == y && h.rect.L >= 376.f && h.rect.R <= 896.f) out.insert({h.rect.L, h.rect.R});
        return out;
    }
    std::string tipAt(float x, float y) {
        // A negative index means that nothing lies under the point; it becomes an empty text,
        // which the tests can compare like a tooltip.
        const int i = Root::hitAt(root->hits, x, y);
        return i < 0 ? "" : root->hits[static_cast<size_t>(i)].tooltip;
    }
    IColor at(const Image& img, float x, float y) const {
        return img.Pixel(static_cast<int>(x * zoom), static_cast<int>(y * zoom));
    }
    // Pixels of the cell's top-right quarter that show the window's
    // background: the corner cut of a chance, in device pixels.
    int cutPixels(const Image& img, const IRECT& c) const {
        // Only the top-right quarter is searched, starting at the middle rounded up, so background
        // seen elsewhere in the cell does not count towards the cut.
        int n = 0;
        for (int y = static_cast<int>(c.T * zoom); y < static_cast<int>(c.MH() * zoom); ++y)
            for (int x = static_cast<int>(std::ceil(c.MW() * zoom)); x < static_cast<int>(c.R * zoom); ++x)
                if (near(img.Pixel(x, y), tbxui::kBg, 2)) ++n;
        return n;
    }
    // Ratchet ticks: runs of pixels clearly lighter than the cell's middle
    // along a line `lift` above the cell's bottom band.
    int ticks(const Image& img, const IRECT& c, float lift = 0.f) const {
        // The cell's own middle is the reference, so the count does not depend on the part's
        // colour or the velocity. `lift` raises the scanned line for cells whose bottom corner
        // carries a mark of its own.
        const int base = lightness(at(img, c.MW(), c.MH()));
        const int y = static_cast<int>((c.B - 3.5f - lift) * zoom);
        int runs = 0;
        bool in = false;
        // The scan stays one unit inside both edges, which keeps an outline or the neighbouring
        // cell from being counted as a tick.
        for (int x = static_cast<int>((c.L + 1.f) * zoom); x < static_cast<int>((c.R - 1.f) * zoom); ++x) {
            const bool light = lightness(img.Pixel(x, y)) > base + 90;
            // A run is counted where it begins, on the change from dark to light. A tick several
            // pixels wide counts once, and one that reaches the end of the scan is still counted.
            if (light && !in) ++runs;
            in = light;
        }
        return runs;
    }
};

// The rig's library under the same ids, with sounds that are heard: its
// parts can be listened to, and the loop played has a playhead.
std::shared_ptr<tbx::Catalog> audibleLibrary() {
    // Each sample gets 480 frames of a constant 0.25 on both channels. Left and right must stay
    // equally long, hence the copy, and `pcmDropped` is cleared along with filling the buffers.
    auto audible = tbxtest::fullCatalog(tbxtest::rules3());
    audible->editSamples([](std::vector<tbx::Sample>& all) {
        for (tbx::Sample& s : all) {
            s.left.assign(480, 0.25f);
            s.right = s.left;
            s.pcmDropped = false;
        }
    });
    return audible;
}

// A step of `id` in 0..last without a fill cell, with or without a hit in
// the shown loop.
int stepOf(Rows& r, const std::string& id, bool hit, int first = 0, int last = 31) {
    // Finds the first match and throws if there is none. Fill cells are passed over because a
    // click on one is stored as a fill edit, not in the part's notes, and their tooltips differ,
    // so the plain-cell expectations would not hold.
    const tbx::Track& p = r.part(id);
    for (int s = first; s <= last; ++s) {
        const bool has = std::any_of(p.notes.begin(), p.notes.end(), [s](const tbx::Note& n) { return n.step == s; });
        if (has == hit && r.t().played.info.find(id, s) == nullptr) return s;
    }
    throw std::runtime_error("no such step of " + id);
}

// The note a cell shows: the last of the shown part's notes at the step (the
// arranged loop writes a roll out as several notes on one step).
const tbx::Note* shownNote(Rows& r, const std::string& id, int step) {
    // The result points into the shown loop's notes, so it has to be used before the loop is
    // changed. Null means that nothing plays at the step, even if the edited loop has a hit there.
    const tbx::Note* last = nullptr;
    for (const tbx::Note& n : r.part(id).notes)
        if (n.step == step) last = &n;
    return last;
}

// The expected area of the corner cut of `chance` on a cell, device pixels.
float cutArea(const Rows& r, const tbx::GridLayout& g, int chance) {
    // The legs of the cut triangle grow as the chance falls: chance 75 gives 0.375 of the shorter
    // side, 50 gives 0.5 and 0 gives 0.75. Chance 100 would still give 0.25, so full chance must
    // be handled by the caller. `zoom` enters twice because this is an area.
    const float c = ((100.f - static_cast<float>(chance)) * 0.5f / 100.f + 0.25f) * std::min(g.cellW(), g.cellHeight);
    return c * c / 2.f * r.zoom * r.zoom;
}

// Full chance is a case of its own, as no triangle is drawn then; up to 10 stray pixels are let
// through.
void expectCut(const Rows& r, const Image& img, const IRECT& cell, const tbx::GridLayout& g, int chance) {
    const int got = r.cutPixels(img, cell);
    if (chance >= 100) {
        EXPECT_LE(got, 10) << "no corner cut at full chance";
        return;
    }
    const float want = cutArea(r, g, chance);
    // The tolerance covers soft edges and the part of a large cut that leaves the counted quarter.
    // At chance 0 the legs are three quarters of the shorter side, so up to two tips with legs of
    // a quarter side are missed: at most 2/9 of the area, just inside the 25 % allowed.
    EXPECT_NEAR(static_cast<float>(got), want, 0.25f * want + 10.f) << "corner cut of chance " << chance;
}

// Each case clicks one cell and then checks three things separately: the note stored in the edited
// loop, the colour from the shown loop, and the marks, which must follow the stored note.
TEST(PartRows, AStepClickSendsTheToolAndTheCellShowsWhatPlaysWithItsMarks) {
    struct Case {
        const char* name;
        // 0 adds or removes a hit, 1 to 3 give 2 to 4 hits inside the step, and 4 gives a chance.
        int tool;        // stepTool
        IMouseMod mod;
        bool onHit;      // clicked a hit, else an empty step
        const char* tip; // the cell's tooltip before the click
        bool hit;        // a stored hit afterwards
        int chance, ratchet;
    };
    // The arguments are left, right, shift, control and alt, in that order.
    const IMouseMod left(true), alt(true, false, false, false, true), right(false, true);
    const IMouseMod rightAlt(false, true, false, false, true);
    // The tooltip names what a plain click with the chosen tool does, so in the Alt and
    // right-click cases it differs from the result on purpose: with tool 2 it speaks of 3 hits,
    // yet the Alt-click must leave the ratchet at 1 and set chance 75.
    const Case cases[] = {
        {"Hit tool adds a hit", 0, left, false, "Click to add a hit", true, 100, 1},
        {"2 hits", 1, left, false, "Click: 2 hits inside this step", true, 100, 2},
        {"3 hits", 2, left, false, "Click: 3 hits inside this step", true, 100, 3},
        {"4 hits", 3, left, false, "Click: 4 hits inside this step", true, 100, 4},
        {"chance tool", 4, left, false, "Click: a chance for this hit", true, 75, 1},
        {"Hit tool removes a hit", 0, left, true, "Click: remove. Alt-click: chance. Right-click: roll", false, 0, 0},
        {"Alt-click: chance, whatever the tool", 2, alt, true, "Click: 3 hits inside this step", true, 75, 1},
        {"right-click: roll, whatever the tool", 4, right, true, "Click: a chance for this hit", true, 100, 2},
        {"right with Alt: the roll wins", 0, rightAlt, true, "Click: remove. Alt-click: chance. Right-click: roll",
         true, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps edits and undo entries from carrying over. Zoom 2 gives
        // the small marks enough pixels to measure.
        Rows r(true, 2.f);
        r.root->stepTool = c.tool;
        // Switched on beforehand so that the check after the click can see it go off.
        r.root->followPlay = true;
        r.driver.Render();
        const std::string id = "open_hat";
        const int step = stepOf(r, id, c.onHit);
        const IRECT cell = r.cell(id, step);
        EXPECT_EQ(r.tipAt(cell.MW(), cell.MH()), c.tip);
        const size_t undo = r.t().undoList.size();
        r.driver.Click(cell.MW(), cell.MH(), c.mod);
        EXPECT_FALSE(r.root->followPlay) << "editing stops the page from following";
        EXPECT_EQ(r.t().undoList.size(), undo + 1);
        // Read from the edited loop, since the shown one may leave out a hit that has a chance.
        const tbx::Note* stored = tbx::sourceNote(r.t().loop, id, step);
        ASSERT_EQ(stored != nullptr, c.hit);
        const Image img = r.driver.Render();
        const tbx::GridLayout g = r.grid();
        // The cell shows what plays: a chance may leave the hit out of this
        // pass of the loop, and the marks still tell of the stored hit.
        const tbx::Note* played = shownNote(r, id, step);
        const IColor middle = r.at(img, cell.MW(), cell.MH());
        if (played != nullptr)
            EXPECT_TRUE(near(middle, hitColor(tbxui::partColor(tbx::Role::OpenHat), played->vel)));
        else
            EXPECT_TRUE(near(middle, step % 4 == 0 ? tbxui::kStepBeat : tbxui::kStep));
        // A removed hit has no chance left to show, so its cell is checked as if at full chance.
        expectCut(r, img, cell, g, c.hit ? c.chance : 100);
        EXPECT_EQ(r.ticks(img, cell), c.hit && c.ratchet >= 2 ? c.ratchet : 0);
        if (stored != nullptr) {
            EXPECT_EQ(stored->prob, c.chance);
            EXPECT_EQ(stored->ratchet, c.ratchet);
        }
    }
}

// The pairs of cases sit on both sides of a border: velocity 99 against 100 for the accent, and a
// hit against a muted hit and an empty cell under the same playhead for the ring.
TEST(PartRows, ACellShowsVelocityAccentMuteAndThePlayheadRingOnlyOnAPlayingHit) {
    struct Case {
        const char* name;
        int vel;  // 0: no hit
        bool mute, playhead;
        bool accent, ring;
    };
    const Case cases[] = {
        {"velocity 1", 1, false, false, false, false},
        {"velocity 99: no accent", 99, false, false, false, false},
        {"velocity 100: accent", 100, false, false, true, false},
        {"velocity 127 under the playhead", 127, false, true, true, true},
        {"muted: grey, no accent, no ring", 127, true, true, false, false},
        {"an empty cell under the playhead keeps its colour", 0, false, true, false, false},
    };
    const std::string id = "closed_hat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows r(true, 2.f);
        if (c.playhead) r.t().SetCatalog(audibleLibrary());
        for (const int step : {5, 8}) {  // off the beat and on it
            // The part's notes are cleared first, so the hit under test is the only one in the row
            // and no neighbour's marks reach the pixels that are read.
            r.edit([&](tbx::Loop& l) {
                tbx::Track& p = *l.track(id);
                p.notes.clear();
                if (c.vel > 0) p.notes.push_back(tbx::plainHit(step, c.vel));
                p.mute = c.mute;
            });
            if (c.playhead) {
                // `playAt` counts in beats of four steps. For step 5 it gets 5.5 / 4 = 1.375, the
                // middle of the step, so a small error in the position cannot land on the step
                // before or after; the assertion confirms it.
                r.playAt((step + 0.5) / 4.0);
                ASSERT_EQ(static_cast<int>(std::floor(r.t().player.playhead() * 4.0)), step);
            }
            const Image img = r.driver.Render();
            const IRECT cell = r.cell(id, step);
            if (c.vel > 0) {
                ASSERT_NE(shownNote(r, id, step), nullptr);
            }
            // An empty cell is lighter on each fourth step. A muted hit keeps its velocity's
            // opacity and only swaps the part's colour for grey.
            const IColor want = c.vel == 0 ? (step % 4 == 0 ? tbxui::kStepBeat : tbxui::kStep)
                                           : hitColor(c.mute ? IColor(255, 110, 110, 120)
                                                             : tbxui::partColor(tbx::Role::ClosedHat),
                                                      c.vel);
            // Looked at left of the cell's middle, which the playhead's
            // column runs through.
            const float x = cell.L + 2.5f;
            ASSERT_LT(x * r.zoom + 1.f, (cell.MW() - 3.f) * r.zoom) << "clear of the column's glow";
            EXPECT_TRUE(near(r.at(img, x, cell.MH()), want));
            // The accent is a lighter bar along the cell's top edge, so it is judged against the
            // cell's own fill. That way the check works for the part's colour and for the muted
            // grey alike.
            const IColor bar = r.at(img, x, cell.T + 2.5f);
            EXPECT_EQ(lightness(bar) > lightness(want) + 60, c.accent);
            // The ring lies outside the cell. One unit left of the edge there is plain background
            // unless the ring is drawn.
            const IColor outside = r.at(img, cell.L - 1.f, cell.MH());
            EXPECT_EQ(lightness(outside) > lightness(tbxui::kBg) + 150, c.ring);
        }
    }
}

// The marks are checked without the cell's colour, because a hit with a chance below 100 may be
// absent from the loop that plays while its marks still have to be there.
TEST(PartRows, ChanceCutsAndRatchetTicksDescribeTheStoredNote) {
    struct Case {
        const char* name;
        int chance, ratchet;
    };
    const Case cases[] = {
        {"chance 100, ratchet 1: no marks", 100, 1},
        {"chance 75", 75, 1},
        {"chance 0 cuts three quarters of the side", 0, 1},
        {"ratchet 2", 100, 2},
        {"ratchet 4 and chance 50", 50, 4},
    };
    const std::string id = "closed_hat";
    constexpr int kStep = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows r(true, 2.f);
        r.edit([&](tbx::Loop& l) {
            // One note replaces the whole part, so cut and ticks can come from no other hit.
            tbx::Note n = tbx::plainHit(kStep, 90);
            n.prob = c.chance;
            n.ratchet = c.ratchet;
            l.track(id)->notes = {n};
        });
        const Image img = r.driver.Render();
        const IRECT cell = r.cell(id, kStep);
        expectCut(r, img, cell, r.grid(), c.chance);
        EXPECT_EQ(r.ticks(img, cell), c.ratchet >= 2 ? c.ratchet : 0);
    }
}

TEST(PartRows, ButtonsToggleThePartAndTheirLooksAndTooltipsFollow) {
    struct Case {
        const char* name;
        float x;  // the middle of the button
        // A pointer to member lets one table drive four different flags with the same steps. The
        // strip and the M button share `mute`, so both must change the same field.
        bool tbx::Track::*field;
        const char* off;
        const char* on;
        IColor onColor;  // at the button's top left inside, while on; alpha 0: not checked
    };
    const Case cases[] = {
        {"mute strip", 37.f, &tbx::Track::mute, "Click to mute this part", "Muted: click to hear this part",
         IColor(0, 0, 0, 0)},
        {"M", 321.f, &tbx::Track::mute, "Mute this part", "Muted: click to hear it again", tbxui::kWarn},
        {"S", 351.f, &tbx::Track::solo, "Solo: hear only this part", "Solo on: click to hear all parts", tbxui::kOk},
        {"rhythm lock", 261.f, &tbx::Track::lock_midi, "Lock the rhythm (MIDI)",
         "Rhythm locked: kept when you make a new variation", IColor(0, 0, 0, 0)},
        {"sound lock", 291.f, &tbx::Track::lock_sample, "Lock the sound (sample)",
         "Sound locked: kept when you make a new variation", IColor(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows r;
        // 19 is half the row height, the vertical middle of the buttons.
        const float y = r.top("clap") + 19.f;
        EXPECT_EQ(r.tipAt(c.x, y), c.off);
        r.driver.Click(c.x, y);
        EXPECT_TRUE(r.t().loop.track("clap")->*c.field);
        const Image img = r.driver.Render();
        EXPECT_EQ(r.tipAt(c.x, y), c.on);
        if (c.onColor.A > 0) {
            // Nine units up and left of the middle is inside the button but away from its letter,
            // so the pixel shows the button's ground.
            EXPECT_TRUE(near(r.at(img, c.x - 9.f, y - 9.f), c.onColor));
        }
        r.driver.Click(c.x, y);
        EXPECT_FALSE(r.t().loop.track("clap")->*c.field);
        EXPECT_FALSE(r.t().loop.track("kick")->*c.field) << "only the clicked row's part";
    }
}

TEST(PartRows, TheMuteStripTakesTheMutedColour) {
    Rows r;
    const float y = r.top("clap");
    const Image before = r.driver.Render();
    EXPECT_TRUE(near(r.at(before, 37.5f, y + 19.f), tbxui::partColor(tbx::Role::Clap)));
    // The flag is set directly rather than by a click, so this test is about the drawing alone.
    r.t().ToggleMute("clap");
    const Image after = r.driver.Render();
    EXPECT_TRUE(near(r.at(after, 37.5f, y + 19.f), IColor(255, 58, 58, 66)));
}

TEST(PartRows, AnotherSoundKeepsTheRhythmAndALockedSoundCannotBeReplaced) {
    Rows r;
    const float y = r.top("clap") + 19.f;
    constexpr const char* kDie = "Another sound for this part (rhythm, velocity and level stay)";
    // This has to be a copy: the click changes the loop, and a reference would then show the new
    // state on both sides of the comparison.
    const tbx::Track before = *r.t().loop.track("clap");
    EXPECT_EQ(r.tipAt(231.f, y), kDie);
    r.driver.Click(231.f, y);
    const tbx::Track& after = *r.t().loop.track("clap");
    EXPECT_NE(after.sample, before.sample);
    EXPECT_EQ(after.notes.size(), before.notes.size());
    EXPECT_EQ(after.gain_pct, before.gain_pct);

    r.t().ToggleLockSample("clap");
    r.driver.Render();
    EXPECT_EQ(r.tipAt(231.f, y), "Sound locked: unlock it to change the sound");
    const std::string locked = r.t().loop.track("clap")->sample;
    // Counted after the lock was set, so only an entry made by the refused click could change the
    // number.
    const size_t undo = r.t().undoList.size();
    r.driver.Click(231.f, y);
    EXPECT_EQ(r.t().loop.track("clap")->sample, locked);
    EXPECT_EQ(r.t().undoList.size(), undo);
}

// The drag changes the loop at once, but its undo entry appears only on release and must hold the
// level from before the press, not one passed through on the way.
TEST(PartRows, ALevelDragIsOneUndoEntryHoldingTheLevelFromBefore) {
    struct Case {
        const char* name;
        float start, dy;
        bool shift;
        float level;
    };
    // Decibels to percent, with 0 dB at 100: +3 dB gives about 141.3, and -60 dB gives 0.1, the
    // lowest level a drag reaches. One unit of movement is 0.1 dB, or 0.01 dB with Shift.
    const auto pct = [](double db) { return static_cast<float>(100.0 * std::pow(10.0, db / 20.0)); };
    const Case cases[] = {
        {"30 px up: +3 dB", 100.f, -30.f, false, pct(3.0)},
        {"30 px up with Shift: +0.3 dB", 100.f, -30.f, true, pct(0.3)},
        {"far up stops at +6 dB", 100.f, -3000.f, false, pct(6.0)},
        {"far down ends at 0.1 %", 100.f, 3000.f, false, 0.1f},
        {"up from 0.05 % starts at -60 dB", 0.05f, -10.f, false, pct(-59.0)},
        {"up from 0 % too", 0.f, -10.f, false, pct(-59.0)},
        {"up from 0.1 % after a drag far down", 0.1f, -10.f, false, pct(-59.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows r;
        // The start level is set and drawn before the undo entries are counted, so it does not
        // enter the count.
        r.t().SetGainPct("clap", c.start, true);
        r.driver.Render();
        const float y = r.top("clap") + 19.f;
        EXPECT_EQ(r.tipAt(934.f, y), kLevelTip);
        const size_t undo = r.t().undoList.size();
        const IMouseMod mod(true, false, c.shift);
        r.driver.Press(934.f, y, mod);
        r.driver.DragTo(934.f, y + c.dy, 3, mod);
        // The tolerance is relative because the levels run from 0.1 to about 200; a fixed one
        // would be too loose at the bottom or too tight at the top.
        EXPECT_NEAR(r.t().loop.track("clap")->gain_pct, c.level, c.level * 1e-4f) << "heard while dragging";
        EXPECT_EQ(r.t().undoList.size(), undo);
        r.driver.Release(934.f, y + c.dy, mod);
        EXPECT_NEAR(r.t().loop.track("clap")->gain_pct, c.level, c.level * 1e-4f);
        ASSERT_EQ(r.t().undoList.size(), undo + 1);
        // Compared exactly, since the entry must hold the untouched start value, including 0 and
        // 0.05, which lie below the range a drag can produce.
        EXPECT_EQ(r.t().undoList.back().track("clap")->gain_pct, c.start);
        EXPECT_TRUE(r.root->gainDragPart.empty());
        r.t().Undo();
        EXPECT_EQ(r.t().loop.track("clap")->gain_pct, c.start);
    }
}

TEST(PartRows, ALevelDragStartsFromTheDrawnLevelAClickSelectsAndADoubleClickResets) {
    Rows r;
    const float clap = r.top("clap") + 19.f, hat = r.top("open_hat") + 19.f;
    // The level in `generationBase` is what a double-click goes back to. It is read before the
    // drags so that the later comparisons have a fixed value.
    const float generated = r.t().generationBase.track("clap")->gain_pct;
    const float hatLevel = r.t().loop.track("open_hat")->gain_pct;
    r.driver.Press(934.f, clap);
    r.driver.DragTo(934.f, clap - 40.f);
    r.driver.Release(934.f, clap - 40.f);
    // A precondition of the next drag: if the member happened to equal the hat's level, starting
    // from the wrong one would go unnoticed.
    ASSERT_NE(r.root->gainDragValue, hatLevel) << "the earlier drag's value stays in the member";

    // The next part's drag starts from its own level, not the member.
    r.driver.Press(934.f, hat);
    r.driver.DragTo(934.f, hat - 10.f);
    r.driver.Release(934.f, hat - 10.f);
    // Ten units up is +1 dB, a factor of about 1.122 on the hat's own level.
    EXPECT_NEAR(r.t().loop.track("open_hat")->gain_pct, hatLevel * std::pow(10.f, 1.f / 20.f), 1e-3f);

    r.driver.Click(934.f, clap);
    EXPECT_EQ(r.root->selectedPart, "clap");
    // The single click must leave the dragged level alone, and that level must differ from the
    // generated one, or the reset below would prove nothing.
    EXPECT_NE(r.t().loop.track("clap")->gain_pct, generated);
    const size_t undo = r.t().undoList.size();
    r.driver.DoubleClick(934.f, clap);
    EXPECT_EQ(r.t().loop.track("clap")->gain_pct, generated);
    EXPECT_EQ(r.t().undoList.size(), undo + 1);
}

// The level box's text: compared with the box of another level that must
// read the same, and one that must not.
TEST(PartRows, TheLevelReadsMinusInfinityAtOrBelowAFifthOfAPercent) {
    // The text itself cannot be read from the image, so equal pixels stand for equal text. This
    // works at zoom 1, where layout units and device pixels are the same.
    Rows r;
    auto box = [&r](float level) {
        r.t().SetGainPct("clap", level, false);
        const Image img = r.driver.Render();
        const float y = r.top("clap");
        std::vector<int> pixels;
        for (int py = static_cast<int>(y + 7.f); py < static_cast<int>(y + 31.f); ++py)
            for (int px = 906; px < 962; ++px) pixels.push_back(lightness(img.Pixel(px, py)));
        return pixels;
    };
    EXPECT_EQ(box(0.05f), box(0.f)) << "both -inf";
    // The change from -inf to a number lies between 0.05 and 0.06 %, that is between about -66.0
    // and -64.4 dB.
    EXPECT_NE(box(0.06f), box(0.f));
    EXPECT_EQ(box(100.f), box(100.001f)) << "both 0.0";
    // 99.999 % is about -0.00009 dB, which rounds to zero but would keep its minus sign if printed
    // directly.
    EXPECT_EQ(box(100.f), box(99.999f)) << "0.0, never -0.0";
    EXPECT_NE(box(200.f), box(100.f));
}

TEST(PartRows, TheNameSelectsThePartAndListensOnlyWhileStopped) {
    Rows r;
    r.t().SetCatalog(audibleLibrary());
    r.root->selectedPart = "kick";
    const Image first = r.driver.Render();
    const float kick = r.top("kick"), clap = r.top("clap");
    // x = 370 lies between the S button and the first cell, where only the row's ground shows.
    EXPECT_TRUE(near(r.at(first, 370.f, kick + 19.f), IColor(255, 24, 24, 29))) << "the selected row is lit";
    EXPECT_TRUE(near(r.at(first, 370.f, clap + 19.f), tbxui::kBg));

    // The name cell has two lines with separate tooltips: the part's name at 10 units below the
    // row's top and its sound at 28.
    EXPECT_EQ(r.tipAt(100.f, clap + 10.f), "Click to listen to this part's sound");
    EXPECT_EQ(r.tipAt(100.f, clap + 28.f), "Click to listen to this sound");
    const int requests = r.t().player.auditionRequests();
    r.driver.Click(100.f, clap + 10.f);
    EXPECT_EQ(r.root->selectedPart, "clap");
    EXPECT_EQ(r.t().player.auditionRequests(), requests + 1);
    r.driver.Click(100.f, clap + 28.f);
    EXPECT_EQ(r.t().player.auditionRequests(), requests + 2);
    const Image second = r.driver.Render();
    EXPECT_TRUE(near(r.at(second, 370.f, clap + 19.f), IColor(255, 24, 24, 29)));
    EXPECT_TRUE(near(r.at(second, 370.f, kick + 19.f), tbxui::kBg));

    // Only the flag is set here; no playback is started. The render afterwards is needed for the
    // tooltips to follow it.
    r.t().player.playing.store(true);
    r.driver.Render();
    EXPECT_EQ(r.tipAt(100.f, kick + 10.f), "Select this part");
    EXPECT_EQ(r.tipAt(100.f, kick + 28.f), "Select this part");
    r.driver.Click(100.f, kick + 28.f);
    EXPECT_EQ(r.root->selectedPart, "kick");
    EXPECT_EQ(r.t().player.auditionRequests(), requests + 2);
    EXPECT_TRUE(r.t().player.playing.load()) << "a click while playing does not stop the loop";
}

// Whether any pixel of the sound name's line is close to the warning colour.
bool warned(Rows& r, const Image& img, const std::string& id) {
    // The bounds are used as pixel positions without scaling, so the rig must be drawn at zoom 1.
    // The three channel differences are added up and may reach 39, which allows for the softened
    // edges of thin text.
    const float y = r.top(id);
    for (int py = static_cast<int>(y + 20.f); py < static_cast<int>(y + 35.f); ++py)
        for (int px = 52; px < 214; ++px) {
            const IColor c = img.Pixel(px, py);
            if (std::abs(c.R - tbxui::kWarn.R) + std::abs(c.G - tbxui::kWarn.G) + std::abs(c.B - tbxui::kWarn.B) < 40)
                return true;
        }
    return false;
}

TEST(PartRows, ASoundTheLibraryLacksIsMarkedAndTheRowStillWorks) {
    Rows r;
    // Changes only the sound's name, so the part keeps its notes and level but points to nothing
    // in the catalog.
    r.edit([](tbx::Loop& l) { l.track("clap")->sample = "Clap_Gone_9"; });
    const Image img = r.driver.Render();
    const float y = r.top("clap");
    EXPECT_TRUE(warned(r, img, "clap"));
    EXPECT_FALSE(warned(r, img, "kick"));
    EXPECT_EQ(r.tipAt(100.f, y + 28.f), "Not in this library: choose its library folder or pick another sound");
    const int requests = r.t().player.auditionRequests();
    r.driver.Click(100.f, y + 28.f);
    // The click still selects the row; only the request to listen is left out.
    EXPECT_EQ(r.root->selectedPart, "clap");
    EXPECT_EQ(r.t().player.auditionRequests(), requests);
    r.driver.Click(321.f, y + 19.f);
    EXPECT_TRUE(r.t().loop.track("clap")->mute);
    const int step = stepOf(r, "clap", false);
    const IRECT cell = r.cell("clap", step);
    r.driver.Click(cell.MW(), cell.MH());
    EXPECT_NE(tbx::sourceNote(r.t().loop, "clap", step), nullptr);

    // Without a catalog nothing counts as missing.
    r.t().SetCatalog(nullptr);
    // With no catalog there is nothing to compare the name with, so the warning colour goes and
    // the ordinary tooltip returns, but the click still sends no request to listen.
    const Image bare = r.driver.Render();
    EXPECT_FALSE(warned(r, bare, "clap"));
    EXPECT_EQ(r.tipAt(100.f, y + 28.f), "Click to listen to this sound");
    r.driver.Click(100.f, y + 28.f);
    EXPECT_EQ(r.t().player.auditionRequests(), requests);
}

TEST(PartRows, ATwelveStepStyleHasTwelveCellsABarAndBeatsOfItsOwn) {
    Rows r;
    r.t().Build("shuffle_rock", 0.f);
    r.driver.Render();
    const tbx::Loop& shown = r.shown();
    ASSERT_EQ(shown.steps_per_bar, 12);
    // At least 1, because it is used as a divisor below. The assertion after it makes sure that
    // cells on and off the beat both exist.
    const int beat = std::max(1, shown.beat_steps);
    ASSERT_GT(beat, 1);
    const std::string id = shown.tracks.front().id;
    const float y = r.top(id);
    const tbx::GridLayout g = r.grid();
    // A page may have room for more steps than the loop has. A loop of 2 bars has 24 steps here
    // and must not get more cells than that.
    EXPECT_EQ(r.cells(id).size(), static_cast<size_t>(std::min(g.shownSteps, shown.bars * 12)));
    EXPECT_EQ(r.tipAt(r.cell(id, g.firstStep + g.shownSteps - 1).MW(), y + 19.f).empty(), false);

    const Image img = r.driver.Render();
    int checked = 0;
    for (int s = g.firstStep; s < g.firstStep + g.shownSteps; ++s) {
        // A hit carries the part's colour, so only empty cells can show the beat's shade.
        if (shownNote(r, id, s) != nullptr) continue;
        const IRECT c = r.cell(id, s);
        EXPECT_TRUE(near(r.at(img, c.MW(), c.MH()), s % beat == 0 ? tbxui::kStepBeat : tbxui::kStep)) << s;
        ++checked;
    }
    // Guards against passing without a single empty cell having been looked at.
    EXPECT_GT(checked, 0);
}

TEST(PartRows, FillCellsShowTheirCornerAndATurnedOffFillHitItsOutline) {
    Rows r(true, 2.f);
    r.t().SetLengthBars(4);
    r.t().ToggleLastBarFill();
    const tbx::FillCell* added = nullptr;
    // Looks for a hit that exists only because of the fill: `hit` says that it sounds and
    // `baseHit` that the pattern has one there anyway.
    for (const tbx::FillCell& c : r.t().played.info.cells())
        if (c.hit && !c.baseHit) {
            added = &c;
            break;
        }
    ASSERT_NE(added, nullptr) << "the last bar's fill adds hits";
    // The id and the step are copied out at once, because the clicks below change the loop and
    // `added` points into data worked out from it.
    const std::string id = added->track;
    const int step = added->step;
    // Whole-number division gives the page: with 32 steps shown, step 60 is on page 1. Without
    // this the cell would not be drawn.
    r.root->gridPage = step / r.grid().shownSteps;
    const Image img = r.driver.Render();
    const IRECT cell = r.cell(id, step);
    // The size of the corner mark, 0.32 of the cell's shorter side. It is used at the end to lift
    // the tick scan clear of the corner.
    const float s = 0.32f * std::min(r.grid().cellW(), r.grid().cellHeight);
    const IColor corner = r.at(img, cell.L + 3.f, cell.B - 2.5f);
    EXPECT_GT(lightness(corner), lightness(r.at(img, cell.MW(), cell.MH())) + 90) << "the fill's corner";
    EXPECT_GT(s, 0.f);
    EXPECT_EQ(r.tipAt(cell.MW(), cell.MH()),
              "Fill hit. Click: remove only this hit. Alt-click: chance. Right-click: roll");

    r.driver.Click(cell.MW(), cell.MH());
    // Removing a fill hit stores an edit marked `off` instead of deleting a note, which is what
    // lets the next click bring it back.
    const tbx::FillEdit* edit = tbx::fillEditAt(r.t().loop, id, step);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->off);
    const Image off = r.driver.Render();
    EXPECT_EQ(r.tipAt(cell.MW(), cell.MH()), "Fill hit off. Click to bring it back");
    int lightest = 0;
    // The outline is thin, so three units from the left edge are searched in half units, one
    // device pixel each at zoom 2, and the lightest pixel is kept.
    for (float x = cell.L; x < cell.L + 3.f; x += 0.5f)
        lightest = std::max(lightest, lightness(r.at(off, x, cell.MH())));
    EXPECT_GT(lightest, lightness(tbxui::kStep) + 150) << "the outline of a fill hit turned off";
    const IColor empty = step % r.grid().stepsPerGroup == 0 ? tbxui::kStepBeat : tbxui::kStep;
    EXPECT_TRUE(near(r.at(off, cell.L + 3.f, cell.B - 2.5f), empty, 6)) << "no corner any more";

    r.driver.Click(cell.MW(), cell.MH());
    // The hit counts as back whether the edit was deleted or kept with `off` cleared.
    EXPECT_FALSE(tbx::fillEditAt(r.t().loop, id, step) != nullptr && tbx::fillEditAt(r.t().loop, id, step)->off);

    // A roll on the fill hit: its ticks sit above the corner.
    r.driver.Click(cell.MW(), cell.MH(), IMouseMod(false, true));
    ASSERT_NE(tbx::fillEditAt(r.t().loop, id, step), nullptr);
    EXPECT_EQ(tbx::fillEditAt(r.t().loop, id, step)->ratchet, 2);
    const Image rolled = r.driver.Render();
    // At the usual height the bright corner would count as a run too, so the line is raised by the
    // corner's size and one unit more.
    EXPECT_EQ(r.ticks(rolled, cell, s + 1.f), 2);
}

TEST(PartRows, APartBNoteShowsItsOwnMarksInBarsThreeAndFour) {
    Rows r(true, 2.f);
    r.t().SetLengthBars(4);
    r.root->gridPage = 1;
    r.driver.Render();
    const std::string id = "open_hat";
    // With 4 bars of 16 steps, page 1 holds steps 32 to 63. The search is limited to them so that
    // the found cell is on the page being drawn.
    const int step = stepOf(r, id, true, 32, 63);
    const IRECT cell = r.cell(id, step);
    r.driver.Click(cell.MW(), cell.MH(), IMouseMod(true, false, false, false, true));
    ASSERT_TRUE(r.t().loop.track(id)->owns_b) << "an edit in bars 3-4 gives them notes of their own";
    ASSERT_NE(tbx::sourceNote(r.t().loop, id, step), nullptr);
    EXPECT_EQ(tbx::sourceNote(r.t().loop, id, step)->prob, 75);
    const Image page2 = r.driver.Render();
    expectCut(r, page2, r.cell(id, step), r.grid(), 75);

    r.root->gridPage = 0;
    const Image page1 = r.driver.Render();
    // The same place two bars earlier must keep its full chance, which shows that the edit was not
    // written into the notes of bars 1 and 2.
    EXPECT_EQ(tbx::sourceNote(r.t().loop, id, step - 32)->prob, 100);
    expectCut(r, page1, r.cell(id, step - 32), r.grid(), 100);
}

TEST(PartRows, SixtyFourPartsListInTheirOrderWithoutTheEmptySnareRoll) {
    Rows r;
    // The three assertions state what the listing below depends on: the rules version, a snare
    // roll that exists, and that it has no notes.
    ASSERT_GE(r.t().loop.rules_version, 8);
    const tbx::Track* roll = r.t().loop.track("snare_roll");
    ASSERT_NE(roll, nullptr);
    ASSERT_TRUE(roll->notes.empty());
    r.edit([](tbx::Loop& l) {
        // A copy, not a reference: `push_back` may move the tracks to new memory, which would
        // leave a reference dangling.
        const tbx::Track hat = *l.track("open_hat");
        for (int i = 1; l.tracks.size() < 64; ++i) {
            tbx::Track extra = hat;
            extra.id = "extra" + std::to_string(i);
            l.tracks.push_back(extra);
        }
    });
    const tbx::Loop& shown = r.shown();
    ASSERT_EQ(shown.tracks.size(), 64u);
    std::vector<size_t> want;
    for (size_t i = 0; i < shown.tracks.size(); ++i)
        if (shown.tracks[i].id != "snare_roll") want.push_back(i);
    EXPECT_EQ(r.root->ShownRows(), want);

    // The last row, scrolled into view, answers like the first.
    r.root->rowsScroll = 63.f * kRowH - (kRowsBottom - kRowsTop);
    r.driver.Render();
    const std::string last = shown.tracks.back().id;
    const int step = stepOf(r, last, false);
    const IRECT cell = r.cell(last, step);
    ASSERT_LT(cell.B, kRowsBottom);
    r.driver.Click(cell.MW(), cell.MH());
    EXPECT_NE(tbx::sourceNote(r.t().loop, last, step), nullptr);

    // With a hit of its own the snare roll is listed in its place.
    r.edit([](tbx::Loop& l) { l.track("snare_roll")->notes.push_back(tbx::plainHit(14, 90)); });
    // The expected order is simply 0 to 63: the roll comes back at its own index and is not added
    // at the end.
    std::vector<size_t> all(64);
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(r.root->ShownRows(), all);
}

TEST(PartRows, AnEmptyLoopListsNoRows) {
    Rows r(false);
    EXPECT_TRUE(r.root->ShownRows().empty());
    // The band between the rows' top and bottom must hold no clickable area at all, so each hit
    // has to end above it or start below it.
    for (const tbxui::Hit& h : r.root->hits)
        EXPECT_TRUE(h.rect.B <= kRowsTop || h.rect.T >= kRowsBottom) << h.tooltip;
}

// For one frame after a change the arranged copy may still name a part the
// edited loop no longer has.
TEST(PartRows, APartTheEditedLoopLacksShowsNoMarksAndItsClicksDoNothing) {
    Rows r(true, 2.f);
    constexpr int kStep = 6;
    r.edit([](tbx::Loop& l) {
        tbx::Note n = tbx::plainHit(kStep, 90);
        n.prob = 50;
        l.track("closed_hat")->notes = {n};
    });
    // Shows first that the cut is there, so its absence after the renaming means something.
    expectCut(r, r.driver.Render(), r.cell("closed_hat", kStep), r.grid(), 50);
    // Written straight into the edited loop without publishing, so the shown copy keeps the old
    // id. The row is still drawn from that copy, but the lookup of its stored note finds nothing.
    r.t().loop.track("closed_hat")->id = "closed_hat_renamed";
    const Image img = r.driver.Render();
    const IRECT cell = r.cell("closed_hat", kStep);
    expectCut(r, img, cell, r.grid(), 100);
    const size_t undo = r.t().undoList.size();
    const int requests = r.t().player.auditionRequests();
    r.driver.Click(cell.MW(), cell.MH());
    r.driver.Click(100.f, r.top("closed_hat") + 10.f);
    EXPECT_EQ(r.t().undoList.size(), undo);
    EXPECT_EQ(r.t().player.auditionRequests(), requests);
    // Selecting needs only the id of the row, so it works although there is no edited part behind
    // it.
    EXPECT_EQ(r.root->selectedPart, "closed_hat");
}

// Only steps 0..127 have cells, whatever the length of the shown loop (a
// loop file may hold bars of 32 steps, and song mode shows every step at once).
TEST(PartRows, NoCellLiesBeyondStep128) {
    Rows r;
    r.t().loop.song_mode = true;
    // The shown copy is changed in place and not published, which makes the next render draw 8 *
    // 32 = 256 steps whatever the edited loop holds.
    tbx::Loop& shown = r.t().played.arranged;
    shown.bars = 8;
    shown.steps_per_bar = 32;
    // Hits on both sides of the limit: the one at 127 must be drawn, those at 128 and 200 must
    // not.
    shown.track("closed_hat")->notes = {tbx::plainHit(127, 110), tbx::plainHit(128, 110), tbx::plainHit(200, 110)};
    const Image img = r.driver.Render();
    const tbx::GridLayout g = r.grid();
    ASSERT_EQ(g.shownSteps, 256);
    const auto cells = r.cells("closed_hat");
    ASSERT_EQ(cells.size(), 128u);
    // The set is ordered by left edge, so its last entry is the rightmost cell. Its right edge
    // must be that of step 127, which shows that the 128 cells are the first ones and not just the
    // right number.
    EXPECT_FLOAT_EQ(cells.rbegin()->second, g.x(127) + g.cellW());
    const IRECT lastCell = r.cell("closed_hat", 127);
    EXPECT_FALSE(near(r.at(img, lastCell.MW(), lastCell.MH()), tbxui::kBg));
    // The layout still gives a place for step 128. It has a note in the shown loop, so plain
    // background there means that the drawing stopped and not that the step was empty.
    const IRECT beyond = r.cell("closed_hat", 128);
    EXPECT_TRUE(near(r.at(img, beyond.MW(), beyond.MH()), tbxui::kBg));
}

}  // namespace
