// The host's main loop without a window: frames only when dirty and never
// faster than the frame rate, the idle call and the timers on the steady
// clock, and the services of a desktop nobody sits at.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/host_loop.h"
#include "desktop/offscreen.h"
#include "gfx/control.h"
#include "gfx/graphics.h"
#include "plug/plug_app.h"
#include "plug/timer.h"

namespace {

using namespace iplug::igraphics;
using iplug::desktop::FramePacer;
using iplug::desktop::HeadlessPlatform;
using iplug::desktop::RunOffscreen;

TEST(FramePacer, TheFirstFrameAtOnceThenOneFrameIntervalApart) {
    FramePacer pacer(60);
    EXPECT_EQ(pacer.DelayMs(5000.0), 0.0);
    pacer.Drawn(5000.0);
    EXPECT_NEAR(pacer.DelayMs(5000.0), 1000.0 / 60.0, 1e-9);
    EXPECT_NEAR(pacer.DelayMs(5010.0), 1000.0 / 60.0 - 10.0, 1e-9);
    EXPECT_EQ(pacer.DelayMs(5017.0), 0.0);
    EXPECT_EQ(pacer.DelayMs(9000.0), 0.0);  // long idle: no debt to pay off
    EXPECT_EQ(pacer.Frames(), 1u);
    EXPECT_EQ(FramePacer(0).IntervalMs(), 1000.0);  // a window always shows something
}

// A control that counts its frames; animated, it is dirty again as soon as
// it has drawn.
class Page : public IControl {
public:
    Page() : IControl(IRECT(0.f, 0.f, 64.f, 48.f)) {}
    void Draw(IGraphics& g) override {
        ++draws;
        g.FillRect(COLOR_WHITE, GetRECT());
        if (animate) SetDirty();
    }
    bool animate = false;
    int draws = 0;
};

struct Offscreen {
    HeadlessPlatform platform;
    IGraphics graphics{platform, 64, 48, 60, 1.f};
    Page* page = static_cast<Page*>(graphics.AttachControl(std::make_unique<Page>()));
    int idleCalls = 0;
    void run(double ms) {
        RunOffscreen(graphics, platform, [this] { ++idleCalls; }, ms);
    }
};

TEST(RunOffscreen, AnIdlePageDrawsItsFirstFrameAndNothingMore) {
    Offscreen o;
    int fired = 0;
    const auto timer = iplug::Timer::Create([&](iplug::Timer&) { ++fired; }, 50);
    o.run(300.0);
    EXPECT_EQ(o.page->draws, 1);
    EXPECT_EQ(o.graphics.DrawCount(), 1u);
    // Upper bounds only: a loaded machine may run the loop late, never early.
    EXPECT_GE(o.idleCalls, 1);
    EXPECT_LE(o.idleCalls, 300 / iplug::kIdleIntervalMs);
    EXPECT_GE(fired, 1);
    EXPECT_LE(fired, 300 / 50 + 1);  // a timer overdue at the start fires at the first beat
}

TEST(RunOffscreen, AnAnimationNeverOutrunsTheFrameRate) {
    Offscreen o;
    o.page->animate = true;
    o.run(500.0);
    EXPECT_GE(o.page->draws, 2);
    EXPECT_LE(o.page->draws, 500 * 60 / 1000 + 1);
}

// Requests return at once; their answers come when the loop delivers, as a
// person who is not there would give them.
TEST(HeadlessPlatform, AnswersLaterAsNobodyThere) {
    HeadlessPlatform p;
    std::vector<std::string> answers;
    IPopupMenu menu;
    menu.AddItem("One");
    p.ShowPopupMenu(menu, IRECT(0, 0, 10, 10), [&](IPopupMenu* m, int i) {
        answers.push_back("menu " + std::string(m ? "chosen" : "dismissed") + " " + std::to_string(i));
    });
    p.ShowTextEntry(IText(), IRECT(0, 0, 10, 10), "128", [&](bool committed, const std::string& text) {
        answers.push_back("entry " + std::string(committed ? "committed " : "cancelled ") + text);
    });
    p.PromptForFile(EFileAction::Open, "", "", "wav", [&](const std::string& file, const std::string& folder) {
        answers.push_back("file [" + file + "] [" + folder + "]");
    });
    p.PromptForDirectory("/tmp", [&](const std::string& file, const std::string& folder) {
        answers.push_back("folder [" + file + "] [" + folder + "]");
    });
    p.ShowMessageBox("T", "t", EMsgBoxType::YESNO, [&](EMsgBoxResult r) {
        answers.push_back("box " + std::to_string(static_cast<int>(r)));
    });
    p.ShowMessageBox("T", "t", EMsgBoxType::OK, nullptr);  // no completion: nothing to call
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(p.Deliver(), 6);
    EXPECT_EQ(answers, (std::vector<std::string>{"menu dismissed -1", "entry cancelled ", "file [] []",
                                                "folder [] []", "box " + std::to_string(static_cast<int>(EMsgBoxResult::NO))}));
    EXPECT_EQ(p.Deliver(), 0);
    EXPECT_FALSE(p.InitiateExternalFileDragDrop("/tmp/x.wav", IRECT()));
    EXPECT_FALSE(p.OpenURL("https://example.org"));
}

TEST(HeadlessPlatform, AMessageBoxClosedWithoutAChoiceDeclines) {
    using iplug::desktop::ClosedAnswer;
    EXPECT_EQ(ClosedAnswer(EMsgBoxType::OK), EMsgBoxResult::OK);
    EXPECT_EQ(ClosedAnswer(EMsgBoxType::OKCANCEL), EMsgBoxResult::CANCEL);
    EXPECT_EQ(ClosedAnswer(EMsgBoxType::YESNO), EMsgBoxResult::NO);
    EXPECT_EQ(ClosedAnswer(EMsgBoxType::YESNOCANCEL), EMsgBoxResult::CANCEL);
    EXPECT_EQ(ClosedAnswer(EMsgBoxType::RETRYCANCEL), EMsgBoxResult::CANCEL);
}

}  // namespace
