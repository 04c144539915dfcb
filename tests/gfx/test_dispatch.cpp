// The event dispatch every host calls, and the platform's services as the
// scripted platform answers them: which control hears what, menus and text
// entry round-tripping to the control's callbacks, dialogs, failures of the
// script, and frames only when something changed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/test_driver.h"
#include "probe.h"

namespace {

using namespace iplug::igraphics;
using Strings = std::vector<std::string>;
using tbxtest::Probe;

struct Fixture {
    TestDriver driver;
    Probe* back;   // the whole window
    Probe* front;  // a small control attached later, so on top

    explicit Fixture(float zoom = 1.f) : driver(options(zoom)) {
        back = attach(IRECT(0.f, 0.f, 200.f, 100.f));
        front = attach(IRECT(50.f, 20.f, 100.f, 60.f));
    }
    // Static, because the constructor calls it to initialise driver, before the other members are
    // set.
    static TestDriver::Options options(float zoom) {
        TestDriver::Options o;
        o.width = 200;
        o.height = 100;
        o.drawScale = zoom;
        return o;
    }
    // The context takes ownership of the control. The raw pointer returned is only borrowed and
    // must not be used once the driver is gone.
    Probe* attach(const IRECT& r) {
        return static_cast<Probe*>(driver.Graphics().AttachControl(std::make_unique<Probe>(r)));
    }
    IGraphics& g() { return driver.Graphics(); }
};

TEST(Dispatch, ThePressKeepsTheMouseUntilItsRelease) {
    Fixture f;
    f.driver.Press(60.f, 30.f, IMouseMod(false, true));
    f.driver.DragTo(70.f, 35.f);
    f.driver.DragTo(150.f, 90.f);  // far outside the front control
    f.driver.Release(150.f, 90.f);
    // Each drag's delta is counted from the previous point, not from the press: 150 - 70 = 80 and
    // 90 - 35 = 55. The " R" comes from the second argument of IMouseMod in the press.
    EXPECT_EQ(f.front->events, Strings({"down 60 30 R", "drag 70 35 by 10 5", "drag 150 90 by 80 55", "up 150 90"}));
    EXPECT_TRUE(f.back->events.empty());
}

TEST(Dispatch, ThePointGoesToTheTopmostControlThatTakesIt) {
    struct Case {
        const char* name;
        float x, y;
        bool hideFront;
        const char* front;
        const char* back;
    };
    // The front control spans x 50 to 100 and y 20 to 60. Left and top edges count as inside,
    // right and bottom ones do not, so neighbours that share an edge never both claim a point.
    const Case cases[] = {
        {"inside both: the later one", 60.f, 30.f, false, "down 60 30", ""},
        {"left edge belongs to the front", 50.f, 30.f, false, "down 50 30", ""},
        {"right edge lies outside it", 100.f, 30.f, false, "", "down 100 30"},
        {"bottom edge lies outside it", 60.f, 60.f, false, "", "down 60 60"},
        {"a hidden control takes nothing", 60.f, 30.f, true, "", "down 60 30"},
        {"outside the window: nobody", 250.f, 30.f, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case: these presses are never released, and one that still held
        // the mouse would decide where the next case's press goes.
        Fixture f;
        f.front->Hide(c.hideFront);
        f.g().OnMouseDown(c.x, c.y, IMouseMod(true));
        EXPECT_EQ(f.front->events, *c.front ? Strings{c.front} : Strings{});
        EXPECT_EQ(f.back->events, *c.back ? Strings{c.back} : Strings{});
    }
}

TEST(Dispatch, MouseOverAndOutOnlyWhenSwitchedOn) {
    Fixture f;
    f.driver.MoveTo(60.f, 30.f);
    // Mouse-over is off at the start, so the first move leaves no line.
    EXPECT_TRUE(f.front->events.empty());
    f.g().EnableMouseOver(true);
    f.driver.MoveTo(60.f, 30.f);
    f.driver.MoveTo(61.f, 30.f);
    f.driver.MoveTo(10.f, 10.f);
    f.driver.Leave();
    // Moving from 60 to 61 stays inside the front control and repeats "over" without an "out". The
    // move to (10, 10) leaves it for the back one, whose own "out" comes from Leave().
    EXPECT_EQ(f.front->events, Strings({"over 60 30", "over 61 30", "out"}));
    EXPECT_EQ(f.back->events, Strings({"over 10 10", "out"}));
    EXPECT_FALSE(f.front->GetMouseIsOver());
}

TEST(Dispatch, KeysGoToTheHandlerFirstThenUnderTheMouse) {
    Fixture f;
    std::vector<std::string> seen;
    f.g().SetKeyHandlerFunc([&seen](const IKeyPress& k, bool isUp) {
        seen.push_back(k.utf8 + (isUp ? " up" : " down"));
        // True claims the key, so the front control gets no "key z". The handler is asked about
        // both the press and the release.
        return k.VK == kVK_Z;
    });
    // Keys without a taker go to the control under the pointer, so the pointer has to be placed
    // before the first key. Mouse-over need not be switched on for this.
    f.driver.MoveTo(60.f, 30.f);
    EXPECT_TRUE(f.driver.Key(IKeyPress("z", kVK_Z)));
    EXPECT_TRUE(f.driver.Key(IKeyPress("q", 'Q')));  // the handler declines: the control takes it
    EXPECT_EQ(seen, Strings({"z down", "z up", "q down", "q up"}));
    EXPECT_EQ(f.front->events, Strings({"key q"}));
}

TEST(Dispatch, DropsWheelAndDoubleClicks) {
    Fixture f;
    f.driver.Drop({"/a.wav"}, 60.f, 30.f);
    f.driver.Drop({"/b.mid", "/c.wav"}, 10.f, 10.f);
    // A drop without files reaches nobody: neither list below has a line for it.
    f.driver.Drop({}, 10.f, 10.f);
    f.driver.Wheel(60.f, 30.f, -2.f);
    f.driver.DoubleClick(60.f, 30.f);
    // One path arrives through OnDrop, two through OnDropMultiple. In a double click the second
    // press is replaced by "double", yet its release still comes as a second "up".
    EXPECT_EQ(f.front->events, Strings({"drop 60 30 /a.wav", "wheel 60 30 -2", "down 60 30", "up 60 30",
                                        "double 60 30", "up 60 30"}));
    EXPECT_EQ(f.back->events, Strings({"drops 10 10 /b.mid /c.wav"}));
}

// A menu opened by a control comes back to it with the (sub)menu the choice
// was made in and its index, never before the request returned; the platform
// sees the menu as it was built and where, in the window's logical pixels.
TEST(PopupMenu, ChoicesRoundTripToTheControl) {
    Fixture f(2.f);
    IPopupMenu menu;
    // Each call starts from Clear(), so the submenu pointer from an earlier call must not be used
    // after the next one.
    auto build = [&menu] {
        menu.Clear();
        menu.AddItem("Build", IPopupMenu::Item::kChecked);
        menu.AddSeparator();
        auto house = std::make_unique<IPopupMenu>();
        for (const char* s : {"Deep House", "Tech House", "Garage", "Afro House"}) house->AddItem(s);
        house->AddItem("Old School", IPopupMenu::Item::kDisabled);
        menu.AddItem("House", std::move(house));
        // The submenu was moved into the menu, so its address is read back from there. Separators
        // take an index too: Build is 0, the separator 1, House 2.
        return menu.GetItem(2)->GetSubmenu();
    };
    struct Case {
        const char* name;
        std::function<void(ScriptedPlatform&)> script;
        bool inHouse;
        int index;
    };
    // Indices count within the menu the choice is made in: in House, 1 is Tech House and 3 is Afro
    // House. A path of submenu names selects that menu, and -1 stands for no choice.
    const Case cases[] = {
        {"an index in a submenu", [](ScriptedPlatform& p) { p.ChooseMenuItem(3, {"House"}); }, true, 3},
        {"by the items' texts", [](ScriptedPlatform& p) { p.ChooseMenuText({"House", "Tech House"}); }, true, 1},
        {"an item of the menu itself", [](ScriptedPlatform& p) { p.ChooseMenuItem(0); }, false, 0},
        {"dismissed", [](ScriptedPlatform& p) { p.DismissMenu(); }, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPopupMenu* house = build();
        // The window is shared by all the cases, so the previous case's "menu" line has to go
        // first.
        f.front->events.clear();
        c.script(f.driver.Platform());
        f.g().CreatePopupMenu(*f.front, menu, IRECT(50.f, 20.f, 100.f, 60.f));
        EXPECT_TRUE(f.front->events.empty());  // not from inside the request
        f.driver.Tick();
        EXPECT_EQ(f.front->events, Strings{"menu"});
        // Compares addresses, not contents: the control must get the very menu object the choice
        // was made in, the submenu for House and the outer menu for Build.
        EXPECT_EQ(f.front->chosenMenu, c.index < 0 ? nullptr : c.inHouse ? house : &menu);
        EXPECT_EQ(f.front->chosenIndex, c.index);
    }
    const auto calls = f.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text,
              "[x] Build\n---\nHouse\n  Deep House\n  Tech House\n  Garage\n  Afro House\n  Old School (disabled)\n");
    // The request was (50, 20, 100, 60) in design units, and the zoom of 2 doubles every edge.
    EXPECT_EQ(calls[0].rect, IRECT(100.f, 40.f, 200.f, 120.f));
    EXPECT_EQ(f.driver.Platform().Unanswered(), 0u);
}

TEST(PopupMenu, AScriptThatDoesNotFitFailsSayingWhy) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPlatform&)> script;
        const char* says;
    };
    // The menu built below has A at 0, the separator at 1 and B at 2, so 7 lies beyond its end.
    // The expected texts are searched for as parts of the whole message.
    const Case cases[] = {
        {"nothing scripted", [](ScriptedPlatform&) {}, "a popup menu opened at (0, 0, 10, 10) with items:\nA\n---\nB (disabled)\n, with nothing scripted"},
        {"another kind next", [](ScriptedPlatform& p) { p.TypeText("128"); }, "but the script's next answer is: type \"128\""},
        {"a disabled item", [](ScriptedPlatform& p) { p.ChooseMenuItem(2); }, "cannot choose menu item 2 (it is disabled)"},
        {"a separator", [](ScriptedPlatform& p) { p.ChooseMenuItem(1); }, "(it is a separator)"},
        {"beyond the items", [](ScriptedPlatform& p) { p.ChooseMenuItem(7); }, "(no such item)"},
        {"no such submenu", [](ScriptedPlatform& p) { p.ChooseMenuItem(0, {"Techno"}); }, "no submenu \"Techno\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        IPopupMenu menu;
        menu.AddItem("A");
        menu.AddSeparator();
        menu.AddItem("B", IPopupMenu::Item::kDisabled);
        c.script(f.driver.Platform());
        try {
            // The error is thrown by the request itself, not by a later tick. Reaching the next
            // line therefore means that a bad script went unnoticed.
            f.g().CreatePopupMenu(*f.front, menu, IRECT(0.f, 0.f, 10.f, 10.f));
            ADD_FAILURE() << "no failure";
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // A tick would deliver an answer if the failed request had left one waiting.
        f.driver.Tick();
        EXPECT_TRUE(f.front->events.empty());
    }
}

TEST(TextEntry, ACommittedTextReachesTheControlAndACancelledOneNothing) {
    Fixture f(2.f);
    // Answers are used up in the order they were scripted: the first entry below gets the text,
    // the second the cancellation.
    f.driver.Platform().TypeText("128.5 bpm").CancelTextEntry();
    const IText style(15.f, IColor(255, 237, 237, 239), "tbx-500");
    f.g().CreateTextEntry(*f.front, style, IRECT(60.f, 20.f, 90.f, 40.f), "120");
    f.driver.Tick();
    f.g().CreateTextEntry(*f.front, style, IRECT(60.f, 20.f, 90.f, 40.f), "120");
    f.driver.Tick();
    // One line for two entries: a cancelled entry makes no callback at all, unlike a dismissed
    // menu.
    EXPECT_EQ(f.front->events, Strings{"typed 128.5 bpm"});
    const auto calls = f.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::TextEntry);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "120");
    EXPECT_EQ(calls[0].rect, IRECT(120.f, 40.f, 180.f, 80.f));
}

TEST(Dialogs, AnswersComeBackAsTheDesktopGivesThem) {
    Fixture f;
    ScriptedPlatform& p = f.driver.Platform();
    // The order matches the four requests below, and each request takes the next answer.
    p.PickFile("/music/loop.wav").CancelDialog().PickDirectory("/music/Kits").AnswerMessageBox(EMsgBoxResult::YES);
    Strings got;
    auto note = [&got](const std::string& file, const std::string& path) { got.push_back(file + " | " + path); };
    f.g().PromptForFile(EFileAction::Open, "", "", "wav aif aiff", note);
    f.g().PromptForFile(EFileAction::Save, "TAMBRIX kit.json", "", "json", note);
    f.g().PromptForDirectory("/music", note);
    f.g().ShowMessageBox("Screenshot Saved", "Open it?", EMsgBoxType::YESNO,
                         [&got](EMsgBoxResult r) { got.push_back(r == EMsgBoxResult::YES ? "yes" : "other"); });
    // The requests return before any answer is given; the tick after this delivers all four.
    EXPECT_TRUE(got.empty());
    f.driver.Tick();
    // A picked file comes with its folder, a picked directory is given twice. Cancelling a dialog
    // does call back, with both strings empty, hence the bare " | ".
    EXPECT_EQ(got, Strings({"/music/loop.wav | /music", " | ", "/music/Kits | /music/Kits", "yes"}));
    const auto files = p.CallsOf(ScriptedPlatform::Call::Kind::FileDialog);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].text, "save name=\"TAMBRIX kit.json\" folder=\"\" extensions=\"json\"");
}

// The desktop may answer after the window (and its context) is gone: the
// answer then reaches nobody.
TEST(Dialogs, AnAnswerAfterTheContextIsGoneDoesNothing) {
    // The platform stands outside the context here instead of in a Fixture, because it has to
    // outlive it.
    ScriptedPlatform p;
    p.PickDirectory("/x").TypeText("1");
    bool called = false;
    auto g = std::make_unique<IGraphics>(p, 100, 100);
    auto* probe = static_cast<Probe*>(g->AttachControl(std::make_unique<Probe>(IRECT(0.f, 0.f, 100.f, 100.f))));
    g->PromptForDirectory("", [&called](const std::string&, const std::string&) { called = true; });
    g->CreateTextEntry(*probe, IText(), IRECT(0.f, 0.f, 10.f, 10.f), "");
    // Destroys the probe too, while two answers still wait; probe must not be touched from here
    // on.
    g.reset();
    // Both answers count as delivered although their receivers are gone.
    EXPECT_EQ(p.Deliver(), 2);
    EXPECT_FALSE(called);
}

TEST(Frames, OnlyWhatChangedMakesAFrame) {
    Fixture f;
    EXPECT_TRUE(f.driver.Tick());  // a new canvas
    EXPECT_EQ(f.driver.RunFor(5'000.0), 0);
    // Earlier frames were requested as well, so only the difference from this count means
    // anything.
    const int asked = f.driver.Platform().FrameRequests();
    f.front->SetDirty();
    f.back->SetDirty();
    EXPECT_EQ(f.driver.Platform().FrameRequests(), asked + 1);  // once until the frame
    // Two changed controls share one frame.
    EXPECT_EQ(f.driver.RunFor(1'000.0), 1);
    // Asks for a frame without marking a control as changed.
    f.g().RequestFrame();
    EXPECT_EQ(f.driver.RunFor(1'000.0), 1);
    EXPECT_FALSE(f.g().IsDirty());
}

// A control that animates asks for its next frame while it draws.
TEST(Frames, AFrameAskedForWhileDrawingFollows) {
    struct Animated : IControl {
        int frames = 0;
        using IControl::IControl;
        void Draw(IGraphics& g) override {
            // Draws 1 and 2 ask for another frame and draw 3 does not, so three is the expected
            // total.
            if (++frames < 3) g.RequestFrame();
        }
    };
    ScriptedPlatform p;
    IGraphics g(p, 100, 100);
    auto* a = static_cast<Animated*>(g.AttachControl(std::make_unique<Animated>(IRECT(0.f, 0.f, 100.f, 100.f))));
    // The limit of 5 ends the loop even if the context never stopped being dirty.
    for (int i = 0; i < 5 && g.IsDirty(); ++i) g.Draw();
    EXPECT_EQ(a->frames, 3);
    EXPECT_FALSE(g.IsDirty());
}

}  // namespace
