// The interface's frame on the in-process test driver: regions and the hit
// test, clicks, drags that commit once at the release with one undo entry,
// the status line on the test clock, menus answered through the scripted
// platform, typed numbers, drops, the wheel, the tap keys, and an idle
// window that draws nothing. The panels are not drawn yet, so a small root
// registers the regions each test needs, as a panel would while it paints.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../plugin/ctl_rig.h"
#include "gfx/test_driver.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

using namespace iplug::igraphics;
using tbxui::Hit;
using tbxui::Root;

// The root with the regions a test gives it, registered after the frame's
// own painters, as a panel registers them.
struct PanelRoot : Root {
    using Root::Root;
    // Runs inside each Draw, so the regions are registered anew with every frame instead of
    // lasting from one frame to the next.
    std::function<void(IGraphics&)> panel;
    void Draw(IGraphics& g) override {
        Root::Draw(g);
        if (panel) panel(g);
    }
};

// The graphics own the root through the unique_ptr, and root is only a borrowed pointer. The
// member order matters: the driver is destroyed before the rig, whose controller the root refers
// to.
struct Frame {
    tbxtest::CtlRig rig;
    TestDriver driver;
    PanelRoot* root = nullptr;

    Frame() {
        root = static_cast<PanelRoot*>(
            driver.Graphics().AttachControl(std::make_unique<PanelRoot>(IRECT(0.f, 0.f, 1280.f, 760.f), rig.t)));
        driver.Graphics().EnableMouseOver(true);
        // The keys are fetched once, when the handler is set, and the lambda keeps its own handle
        // on them. Like the two callbacks below it holds this, so a Frame has to stay where it was
        // built.
        driver.Graphics().SetKeyHandlerFunc([this, keys = root->tapKeys()](const IKeyPress& k, bool up) {
            return Root::HandleKey(rig.t, *keys, k, up);
        });
        driver.SetIdle([this] { root->Tick(); });
        // Reads the root's hits at the time of the call, so the driver finds tooltips among the
        // regions of the latest frame.
        driver.SetRegionSource([this] {
            std::vector<TestDriver::Region> out;
            for (const Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
    }
    // Regions for the next frames; drawn at once.
    void regions(std::function<void(Root&)> fn) {
        // fn is copied into the panel because later frames call it again, long after this function
        // returned. Whatever fn captures by reference must therefore outlive the frames drawn.
        root->panel = [this, fn](IGraphics&) { fn(*root); };
        driver.Render();
    }
    float level(const std::string& id) {
        for (const tbx::Track& t : rig.t.loop.tracks)
            if (t.id == id) return t.gain_pct;
        // A missing part gives -1, which lies outside the slider's 0 to 200 and so can't pass for
        // a real level.
        return -1.f;
    }
};

// The level slider of a part as the part rows drag it: live, without undo
// entries; the release commits.
Hit levelSlider(Root& r, const IRECT& rect, const std::string& id) {
    // A new Hit is built for every frame, so the state of a running drag can't live in it or in
    // its lambda. It is kept in the root's gainDrag members.
    Hit h;
    h.rect = rect;
    h.tooltip = "Level";
    h.onDrag = [&r, id](float dy) {
        // Only the first move of a drag gets in here and reads the part's present level. Later
        // moves find the id already set and go on from gainDragValue.
        if (r.gainDragPart != id) {
            float now = 0.f;
            for (const tbx::Track& t : r.core.loop.tracks)
                if (t.id == id) now = t.gain_pct;
            r.gainDragPart = id;
            r.gainDragStart = r.gainDragValue = now;
        }
        // Downward movement is positive and lowers the level: from 100, moves that add up to 50
        // leave 50. Clamping at each move means that overshoot isn't stored, so turning back takes
        // effect at once.
        r.gainDragValue = std::clamp(r.gainDragValue - dy, 0.f, 200.f);
        r.core.SetGainPct(id, r.gainDragValue, false);
    };
    return h;
}

// The regions overlap from x 200 to 300 and y 150 to 200. The one registered last wins there,
// which matches panels painting later things on top.
TEST(Root, TheTopmostRegionTakesTheClickAndEmptyOrEdgePointsTakeNone) {
    Frame f;
    std::vector<std::string> clicked;
    f.regions([&clicked](Root& r) {
        r.add(IRECT(100, 100, 300, 200), [&clicked] { clicked.push_back("under"); }, "Under");
        r.add(IRECT(200, 150, 400, 250), [&clicked] { clicked.push_back("over"); }, "Over");
        r.add(IRECT(), [&clicked] { clicked.push_back("empty"); }, "Empty");
    });
    f.driver.Click(250, 175);  // in both
    f.driver.Click(150, 120);  // only under
    f.driver.Click(400, 200);  // right edge of "over": outside
    f.driver.Click(0, 0);      // the empty region's corner
    EXPECT_EQ(clicked, (std::vector<std::string>{"over", "under"}));
}

TEST(Root, ADraggableRegionClicksAtTheReleaseOnlyWithoutMovement) {
    Frame f;
    int clicks = 0, drags = 0;
    f.regions([&](Root& r) {
        Hit h;
        h.rect = IRECT(100, 100, 200, 140);
        h.tooltip = "Drag me";
        h.onClick = [&clicks] { ++clicks; };
        h.onDrag = [&drags](float) { ++drags; };
        r.hits.push_back(h);
    });
    f.driver.Press(150, 120);
    // The press alone can't count as a click yet, since it may still turn into a drag.
    EXPECT_EQ(clicks, 0);
    f.driver.Release(150, 120);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(drags, 0);
    f.driver.Press(150, 120);
    // Two steps make two onDrag calls, and the movement turns the following release into the end
    // of a drag, so clicks stays at 1.
    f.driver.DragTo(150, 140, 2);
    f.driver.Release(150, 140);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(drags, 2);
}

TEST(Root, ALevelDragCommitsOnceWithTheValueFromBeforeInItsUndoEntry) {
    struct Case {
        const char* name;
        float toX, toY;  // where the pointer goes
        IMouseMod mod;
        float level;  // after the release
    };
    // The pointer starts at y 120 and the level at 100. Going to y 170 is 50 px, so 100 - 50 = 50;
    // with Shift the same way counts as 5, leaving 95; going to y 10120 would give -9900 and stops
    // at 0.
    const Case cases[] = {
        {"down 50 px", 150, 170, IMouseMod(true), 50.f},
        {"out of the window, 10,000 px", -9000, 10120, IMouseMod(true), 0.f},
        {"with Shift, ten times finer", 150, 170, IMouseMod(true, false, true), 95.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        const std::string id = f.rig.t.loop.tracks.front().id;
        // The expected levels in the table hold only from a start of 100, so a different start
        // ends the test here.
        ASSERT_EQ(f.level(id), 100.f);
        f.regions([id](Root& r) { r.hits.push_back(levelSlider(r, IRECT(100, 100, 200, 140), id)); });
        // Counted after the set-up, so that the difference below comes from the drag alone.
        const size_t undo = f.rig.t.undoList.size();
        f.driver.Press(150, 120);
        f.driver.DragTo(c.toX, c.toY, 5, c.mod);
        EXPECT_EQ(f.rig.t.undoList.size(), undo) << "a drag makes no entry while it moves";
        f.driver.Release(c.toX, c.toY);
        EXPECT_FLOAT_EQ(f.level(id), c.level);
        ASSERT_EQ(f.rig.t.undoList.size(), undo + 1);
        // If the id stayed set, the next drag of the same part would skip reading its level and
        // continue from the old gainDragValue.
        EXPECT_TRUE(f.root->gainDragPart.empty());
        // The live moves have already changed the loop, so an entry taken naively at the release
        // would bring back the dragged level. Getting 100 shows that it holds the level from
        // before the press.
        f.rig.t.Undo();
        EXPECT_EQ(f.level(id), 100.f);
    }
}

TEST(Root, ASliderDragLeavesTheLoopAloneUntilTheReleaseAndEveryReleaseEndsTheDrag) {
    Frame f;
    const int before = f.rig.t.loop.energy;
    f.regions([](Root& r) {
        Hit h;
        h.rect = IRECT(500, 100, 700, 120);
        h.tooltip = "Energy";
        // Unlike the level slider, this drag writes only to the root's members. The release turns
        // kind 1 into a change of the loop's energy, where rounding half to even would have given
        // 12.
        h.onDrag = [&r](float) {
            r.sliderDragKind = 1;
            r.sliderDragValue = 12.5f;  // half away from zero: 13
        };
        r.hits.push_back(h);
    });
    const size_t undo = f.rig.t.undoList.size();
    f.driver.Press(600, 110);
    f.driver.DragTo(620, 110);
    EXPECT_EQ(f.rig.t.loop.energy, before);
    f.driver.Release(620, 110);
    EXPECT_EQ(f.rig.t.loop.energy, 13);
    EXPECT_EQ(f.rig.t.undoList.size(), undo + 1);
    EXPECT_EQ(f.root->sliderDragKind, 0);
    // A release whose region went away meanwhile still clears the members.
    f.root->sliderDragKind = 1;
    // An empty panel redraws the frame without the slider, so the release below meets no region.
    // It has to clear the kind without committing, hence the unchanged undo count.
    f.regions([](Root&) {});
    f.driver.Release(600, 110);
    EXPECT_EQ(f.root->sliderDragKind, 0);
    EXPECT_EQ(f.rig.t.undoList.size(), undo + 1);
}

TEST(Root, TheStatusShowsForSixSecondsOfTheClockAndANewerOneRestartsIt) {
    Frame f;
    f.rig.t.status = "First";
    // One beat moves the text from the controller to the root and empties the controller's copy,
    // so an equal text set later still counts as new.
    f.driver.Tick();
    EXPECT_EQ(f.root->shownStatus, "First");
    EXPECT_TRUE(f.rig.t.status.empty());
    f.driver.RunFor(4000);
    f.rig.t.status = "Second";
    // This is 9 s after the first status but only 5 s after the second, so the text would be gone
    // if the newer one had not restarted the six seconds. The next 1.1 s bring it to 6.1 s.
    f.driver.RunFor(5000);
    EXPECT_EQ(f.root->shownStatus, "Second");
    f.driver.RunFor(1100);
    EXPECT_EQ(f.root->shownStatus, "");
}

TEST(Root, AnIdleRootDrawsNothing) {
    Frame f;
    // Lets the first frames and their follow-up draws pass, so the count after it covers only the
    // idle time.
    f.driver.RunFor(500);
    EXPECT_EQ(f.driver.RunFor(2000), 0);
    f.rig.t.status = "Something";
    EXPECT_GT(f.driver.RunFor(100), 0);
}


// The program starts loading its library before its first idle beat, and a
// busy machine can draw the first frame, "Loading...", and finish the load
// before any beat has seen it loading: the next beat must still redraw.
TEST(Root, AFrameDrawnWhileLoadingIsRedrawnOnceTheLoadEnds) {
    Frame f;
    f.driver.RunFor(500);
    f.rig.t.loading.store(true);
    // Draws directly, without a beat. The flag is true only between two beats, so comparing the
    // flag from beat to beat would find no change.
    f.driver.Graphics().SetAllControlsDirty();
    f.driver.Graphics().Draw();
    f.rig.t.loading.store(false);
    EXPECT_TRUE(f.driver.Tick());
    EXPECT_EQ(f.driver.RunFor(1000), 0);
}
// Menus opened from a region, answered by the script.
TEST(Root, MenuChoicesReachTheirValues) {
    Frame f;
    f.regions([](Root& r) {
        r.add(IRECT(10, 10, 60, 40), [&r] {
            // The menu and its style table are filled again at each opening. The table is keyed by
            // submenu address, so entries left from an earlier opening would point at menus that
            // are gone.
            r.genreMenu.Clear();
            r.genreMenuStyles.clear();
            auto sub = std::make_unique<IPopupMenu>();
            sub->AddItem("Tech House");
            sub->AddItem("Deep House");
            // The address is taken before the move below; moving a unique_ptr hands over the
            // submenu without relocating it, so the key stays valid. The ids follow the item
            // order: "Deep House" is item 1 and gives deep_house.
            r.genreMenuStyles[sub.get()] = {"tech_house", "deep_house"};
            r.genreMenu.AddItem("House", std::move(sub));
            r.GetUI()->CreatePopupMenu(r, r.genreMenu, IRECT(10, 10, 60, 40));
        }, "Genre");
        r.add(IRECT(70, 10, 120, 40), [&r] {
            r.keyMenu.Clear();
            for (const char* k : {"Off", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"})
                r.keyMenu.AddItem(k);
            r.GetUI()->CreatePopupMenu(r, r.keyMenu, IRECT(70, 10, 120, 40));
        }, "Key");
        r.add(IRECT(130, 10, 180, 40), [&r] {
            r.dawMenu.Clear();
            r.dawMenuActions.clear();
            Root::menuItem(r.dawMenu, r.dawMenuActions, "Off", [&r] { r.core.status = "chosen"; }, false, false);
            // The separator takes a place in the menu and in the actions alike, which keeps both
            // indexes in step: "Off" is 0, the separator 1 and "On" 2, the item chosen below.
            Root::menuSep(r.dawMenu, r.dawMenuActions);
            Root::menuItem(r.dawMenu, r.dawMenuActions, "On", [&r] { r.core.status = "on"; }, true, true);
            r.GetUI()->CreatePopupMenu(r, r.dawMenu, IRECT(130, 10, 180, 40));
        }, "DAW");
    });
    // The answer is queued before the click, because the menu asks for it while the click is being
    // handled.
    f.driver.Platform().ChooseMenuText({"House", "Deep House"});
    f.driver.ClickTooltip("Genre");
    EXPECT_EQ(f.rig.t.loop.genre, "deep_house");

    // Sets a key first, so that "Off" has something to change and -1 can't be just the starting
    // value.
    f.rig.t.SetKey(3);
    f.driver.Platform().ChooseMenuItem(0);
    f.driver.ClickTooltip("Key");
    EXPECT_EQ(f.rig.t.loop.key_root, -1);

    // Two answers for two openings, used in order: the first click on "DAW" gets item 2, the
    // second a dismissal.
    f.driver.Platform().ChooseMenuItem(2).DismissMenu();
    f.driver.ClickTooltip("DAW");
    EXPECT_EQ(f.rig.t.status, "on");
    EXPECT_EQ(tbx::Tambrix().status, "") << "a fresh controller says nothing";
    f.rig.t.status.clear();
    f.driver.ClickTooltip("DAW");  // dismissed
    EXPECT_EQ(f.rig.t.status, "");
    // An answer left over would mean that one of the clicks had opened no menu.
    EXPECT_EQ(f.driver.Platform().Unanswered(), 0u);
}

TEST(Root, TypedNumbersGoToTheirTargetAndAnythingElseChangesNothing) {
    struct Case {
        const char* name;
        std::string typed;
        bool cancel;
        float bpm;  // 0: unchanged
    };
    const Case cases[] = {
        {"a number followed by letters", "128.5 bpm", false, 128.5f},
        {"leading spaces", "   97", false, 97.f},
        {"minus zero, a number the tempo's floor takes", "-0", false, 20.f},
        {"letters", "fast", false, 0.f},
        {"beyond the float range", "1e400", false, 0.f},
        {"not a number", "nan", false, 0.f},
        {"infinite", "inf", false, 0.f},
        {"10,000 characters", std::string(10000, '7'), false, 0.f},
        {"cancelled with Escape", "140", true, 0.f},
        {"empty", "", false, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.regions([](Root& r) {
            r.add(IRECT(10, 10, 60, 40), [&r] {
                // The target is set before the entry opens, so it is already known when the answer
                // comes, even if that happens inside the call. Target 0 is the tempo.
                r.textEntryTarget = 0;
                r.GetUI()->CreateTextEntry(r, IText(), IRECT(10, 10, 60, 40), "120");
            }, "Tempo");
        });
        // The whole state is compared as text, so a rejected entry that changed some field other
        // than the tempo would show up too.
        const std::string before = f.rig.json();
        const size_t undo = f.rig.t.undoList.size();
        if (c.cancel)
            f.driver.Platform().CancelTextEntry();
        else
            f.driver.Platform().TypeText(c.typed);
        f.driver.ClickTooltip("Tempo");
        if (c.bpm > 0.f) {
            EXPECT_FLOAT_EQ(f.rig.t.loop.bpm, c.bpm);
        } else {
            EXPECT_EQ(f.rig.json(), before);
            EXPECT_EQ(f.rig.t.undoList.size(), undo);
        }
    }
}

TEST(Root, DropsAreClassifiedByTheirFirstPath) {
    Frame f;
    // A MIDI file by its extension in any case: the importer's sentence.
    f.driver.Drop({"/nowhere/Groove.MID", "/nowhere/kick.wav"}, 600, 300);
    EXPECT_EQ(f.rig.t.status, "Couldn't open the MIDI file.");
    EXPECT_EQ(f.rig.t.importState, tbx::Tambrix::ImportState::Idle);
    // While a loop is turned into a kit nothing is taken.
    f.rig.t.status.clear();
    // With the status cleared first, an empty status afterwards shows that the drop was ignored
    // and not merely refused with a message.
    f.rig.t.kitStage = 1;
    f.driver.Drop({"/nowhere/Groove.mid"}, 600, 300);
    EXPECT_EQ(f.rig.t.status, "");
    f.rig.t.kitStage = 0;
    // Empty paths are skipped; no path at all does nothing.
    f.driver.Drop({"", ""}, 600, 300);
    EXPECT_EQ(f.rig.t.importState, tbx::Tambrix::ImportState::Idle);
}

TEST(Root, TheWheelScrollsThePartRowsWithinTheirContent) {
    Frame f;
    // The test sets view and content height itself. The furthest scroll is 420 - 300 = 120, which
    // is where ten notches down stop.
    f.root->rowsView = IRECT(0, 200, 800, 500);  // 300 high
    f.root->rowsContentH = 420;
    f.driver.Wheel(400, 300, -10);
    EXPECT_EQ(f.root->rowsScroll, 120.f);
    f.driver.Wheel(400, 300, 100);
    EXPECT_EQ(f.root->rowsScroll, 0.f);
    // The scroll is 0 and the wheel turns down, so a wheel wrongly taken here would give a value
    // above 0.
    f.driver.Wheel(900, 300, -1);  // outside the rows
    EXPECT_EQ(f.root->rowsScroll, 0.f);
    // Content minus view is now -200. The furthest scroll must not follow it below 0, or the rows
    // would be pushed down from the top.
    f.root->rowsContentH = 100;  // shorter than the view
    f.driver.Wheel(400, 300, -3);
    EXPECT_EQ(f.root->rowsScroll, 0.f);
}

TEST(Root, TapKeysActOnlyWhileTheTapOverlayIsOpen) {
    Frame f;
    // False means that the key was not taken.
    EXPECT_FALSE(f.driver.Key(IKeyPress("z", kVK_Z)));
    f.rig.t.OpenTap();
    const size_t before = f.rig.t.taps.size();
    EXPECT_TRUE(f.driver.KeyDown(IKeyPress("z", kVK_Z)));
    // A repeated key-down is taken, so it goes no further, but it must not add a second tap; the
    // count below grows by one only.
    EXPECT_TRUE(f.driver.KeyDown(IKeyPress("z", kVK_Z)));  // the key repeats
    EXPECT_TRUE(f.driver.KeyUp(IKeyPress("z", kVK_Z)));
    // The taps are counted only after this call, as the key events alone are not relied on to have
    // filled the list.
    f.rig.t.TapHousekeeping();
    EXPECT_EQ(f.rig.t.taps.size(), before + 1);
    EXPECT_FALSE(f.driver.Key(IKeyPress("z", kVK_Z, false, true)));  // Ctrl+Z
    EXPECT_TRUE(f.driver.Key(IKeyPress("", kVK_ESCAPE)));
    EXPECT_FALSE(f.rig.t.tapListening.load());
}

TEST(Root, BuildAttachesTheRootAndItsKeyHandler) {
    // Declared before the driver, so the controller outlives the graphics and the root that refers
    // to it.
    tbx::Tambrix controller;
    TestDriver driver;
    tbx::TambrixUI::Build(controller, &driver.Graphics());
    auto* ui = static_cast<tbx::TambrixUI*>(controller.ui);
    ASSERT_NE(ui->root, nullptr);
    EXPECT_EQ(ui->testPage, nullptr);
    EXPECT_EQ(driver.Graphics().GetControl(0), ui->root);
    // With the overlay closed even Escape is passed on; after OpenTap the same key is taken and
    // ends the listening.
    EXPECT_FALSE(driver.Key(IKeyPress("", kVK_ESCAPE)));
    controller.OpenTap();
    EXPECT_TRUE(driver.Key(IKeyPress("", kVK_ESCAPE)));
    EXPECT_FALSE(controller.tapListening.load());
}

}  // namespace

namespace {

TEST(RootWidgets, TextsAreShortenedWrappedAndMadeReadable) {
    tbx::Tambrix controller;
    TestDriver driver;
    tbx::TambrixUI::Build(controller, &driver.Graphics());
    const IGraphics& g = driver.Graphics();
    const char* face = tbxui::kFont500;
    // The measured width serves as the limit: a text exactly as wide as its space must come back
    // whole.
    const float wide = g.MeasureText(tbxui::textStyle(face, 12.f, tbxui::kInk), "Kick drum");
    EXPECT_EQ(Root::fit(g, face, 12.f, "Kick drum", wide), "Kick drum");
    const std::string cut = Root::fit(g, face, 12.f, "Kick drum", wide * 0.6f);
    // Stops here for a shorter text, since size() - 3 is unsigned and would wrap round to a huge
    // position.
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_LE(g.MeasureText(tbxui::textStyle(face, 12.f, tbxui::kInk), cut), wide * 0.6f);
    // One pixel is too narrow even for the dots, yet the first character is kept, so a name never
    // shrinks to nothing.
    EXPECT_EQ(Root::fit(g, face, 12.f, "Kick drum", 1.f), "K...");
    // A name of two-byte characters is cut between characters, never inside one.
    const std::string accented = "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1";  // six n-tildes
    const float full = g.MeasureText(tbxui::textStyle(face, 12.f, tbxui::kInk), accented);
    // Several widths move the cut through the 12 bytes. An even number of kept bytes means whole
    // characters, and the comparison shows that they are the start of the name.
    for (float f : {0.3f, 0.5f, 0.7f, 0.9f}) {
        const std::string shown = Root::fit(g, face, 12.f, accented, full * f);
        const std::string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(kept.size() % 2, 0u) << f;
        EXPECT_EQ(accented.compare(0, kept.size(), kept), 0) << f;
    }

    // The limit is the width of "a " with its space, so "b" must go to the next line, and the
    // space at the break is dropped.
    const float a = g.MeasureText(tbxui::textStyle(face, 12.f, tbxui::kInk), "a ");
    EXPECT_EQ(Root::wrap(g, face, 12.f, "a b", a), (std::vector<std::string>{"a", "b"}));
    // A word wider than the limit stays whole on its own line instead of being split or lost.
    EXPECT_EQ(Root::wrap(g, face, 12.f, "unbreakable", 5.f), (std::vector<std::string>{"unbreakable"}));
    EXPECT_TRUE(Root::wrap(g, face, 12.f, "", 100.f).empty());

    // Underscores become spaces, the first letter a capital, and a plus at the end disappears;
    // between two names a plus becomes a comma and a space.
    EXPECT_EQ(Root::human("big_room_kick+"), "Big room kick");
    EXPECT_EQ(Root::human("clap+snare"), "Clap, snare");
}

TEST(RootWidgets, ADisabledButtonNeitherClicksNorShowsATooltip) {
    Frame f;
    int clicks = 0;
    f.regions([&clicks](Root& r) {
        IGraphics& g = *r.GetUI();
        r.button(g, IRECT(10, 10, 110, 40), "On", [&clicks] { ++clicks; }, 0, false, true, "Enabled");
        // The false before the tooltip disables the button. It registers no tooltip, and the click
        // at (50, 65) inside it leaves the count at 1.
        r.button(g, IRECT(10, 50, 110, 80), "Off", [&clicks] { ++clicks; }, 1, false, false, "Disabled");
    });
    EXPECT_TRUE(f.driver.HasTooltip("Enabled"));
    EXPECT_FALSE(f.driver.HasTooltip("Disabled"));
    f.driver.Click(50, 25);
    f.driver.Click(50, 65);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
