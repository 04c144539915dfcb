// Files dragged onto the program's window from another program, and the tap
// keys held on a real keyboard, on an X server of their own (Xvfb, no window
// manager) driven by xdotool. The other program is drag_source, a small GTK
// window that offers files as text/uri-list as a file manager does.
//
// What the window shows is held to what the interface shows in-process after
// the same steps (tbxtest::UiRig). The two loops differ (the program's first
// loop comes from the clock's seed), so only places that do not show the loop
// are compared; each comparison first checks that the place tells the two
// states apart at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/small_demo.h"
#include "../ui/ui_rig.h"
#include "audio/host_block.h"
#include "gfx/types.h"
#include "window_session.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using namespace tbxtest::gui;

constexpr const char* kTapTip = "Tap to build: tap a rhythm, TAMBRIX builds a loop of your genre around it";
// The brand and the genre menu: the same for every tech-house loop.
constexpr IRECT kBrandAndGenre(0.f, 0.f, 546.f, 72.f);
constexpr int64_t kFewPixels = 14;  // antialiased edges, as the goldens allow

// The places of `r` where `a` and `b` differ, counted over every rectangle.
int64_t differingIn(const Image& a, const Image& b, const std::vector<IRECT>& places) {
    int64_t n = 0;
    for (const IRECT& r : places) n += differing(a, b, r);
    return n;
}

int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// A few WAVs of a demo library of the test's own, outside the program's
// library: the files a user drags in from a sample folder.
std::vector<std::string> someWavs(const fs::path& dir, size_t n) {
    const tbxdemo::DemoSummary made = tbxtest::smallDemoLibrary(dir, "Samples");
    std::vector<std::string> wavs;
    if (made.libraryDir.empty()) return wavs;
    for (const auto& e : fs::recursive_directory_iterator(dir / "Samples"))
        if (e.is_regular_file() && e.path().extension() == ".wav") wavs.push_back(e.path().string());
    std::sort(wavs.begin(), wavs.end());
    if (wavs.size() > n) wavs.resize(n);
    return wavs;
}

// Three WAVs dragged from another program's window and dropped on the part
// rows: the window hands the three paths to the interface, and the import
// begins there as it does in-process after the same drop. The place that
// shows it without showing the loop: the "Tap" button, which an import
// turns off (and which the import's overlay dims), and the header's brand.
TEST(Drops, WavsDraggedFromAnotherProgramBeginTheirImport) {
    SKIP_WITHOUT_X();
    constexpr int kSourceX = 1500, kSourceY = 200;  // drag_source's window, right of the program's
    constexpr float kDropX = 480.f, kDropY = 420.f;  // over the part rows

    DrivenSession d;
    const std::vector<std::string> wavs = someWavs(d.session.dir.path, 3);
    ASSERT_EQ(wavs.size(), 3u);

    // In-process: the same drop, until the files are under review.
    tbxtest::UiRig rig;
    const Image rigBefore = rig.driver.Render();
    const IRECT tap = rig.driver.RegionByTooltip(kTapTip);
    ASSERT_FALSE(tap.Empty());
    const std::vector<IRECT> places{tap, kBrandAndGenre};
    rig.driver.Drop({wavs.begin(), wavs.end()}, kDropX, kDropY);
    ASSERT_TRUE(within(60.0, [&] {
        rig.t().ImportHousekeeping();
        return rig.t().importState == tbx::Tambrix::ImportState::Review;
    })) << "the in-process import never came to its review";
    const Image rigAfter = rig.RenderSettled();
    ASSERT_GT(differingIn(rigBefore, rigAfter, places), kFewPixels) << "the places do not show an import";

    const Image before = startWithLibrary(d);
    ASSERT_FALSE(before.Empty());
    EXPECT_LE(differingIn(before, rigBefore, places), kFewPixels) << "the places show the loop";

    std::string files;
    for (const std::string& w : wavs) files += " " + tbxtest::quoted(w);
    const fs::path said = d.session.dir.path / "source.txt", pidFile = d.session.dir.path / "source.pid";
    const tbxtest::Shell source = d.x(
        tbxtest::quoted(DRAG_SOURCE_PATH) + " " + std::to_string(kSourceX) + " " + std::to_string(kSourceY) + files +
        " >" + tbxtest::quoted(said.string()) + " 2>&1 &\n"
        "echo $! >" + tbxtest::quoted(pidFile.string()) + "\n"
        "timeout 20 xdotool search --sync --onlyvisible --name '^Drag source$' | head -n 1");
    ASSERT_EQ(source.status, 0) << source.out;
    ASSERT_FALSE(source.out.empty()) << "the drag source never showed";

    // The press on the source, moves past GTK's drag threshold, then into
    // the window (placed by the server, not at 0, 0) and over to the drop
    // point in steps: each waits a little, as the drag's messages between
    // the two programs go through the X server between moves.
    const int bar = d.session.menuBar();
    const tbxtest::Shell drag = d.x(
        "eval $(xdotool getwindowgeometry --shell $wid)\n"
        "dx=$((X + " + std::to_string(static_cast<int>(kDropX)) + ")) dy=$((Y + " +
        std::to_string(static_cast<int>(kDropY) + bar) + "))\n"
        "xdotool mousemove " + std::to_string(kSourceX + 100) + " " + std::to_string(kSourceY + 80) + "\n"
        "xdotool mousedown 1\n"
        "for step in 8 16 24 32; do xdotool mousemove_relative -- -$step $step; sleep 0.1; done\n"
        "for f in 8 4 2 1 0; do xdotool mousemove $((dx + f * 60)) $((dy - f * 30)); sleep 0.3; done\n"
        "xdotool mouseup 1\n"
        "sleep 0.2\n"
        "xdotool mousemove 2700 1700");
    EXPECT_EQ(drag.status, 0) << drag.out;
    const std::regex dropLine("\ndrop ([0-9.]+) ([0-9.]+) (\\d+)\n");
    std::smatch m;
    std::string events;
    const bool dropped = within(20.0, [&] {
        events = d.session.events();
        return std::regex_search(events, m, dropLine);
    });
    d.x("kill $(cat " + tbxtest::quoted(pidFile.string()) + ")");
    ASSERT_TRUE(dropped) << "nothing was dropped\n" << tbxtest::fileText(said) << events;
    EXPECT_EQ(m[3], "3") << "not every file arrived";
    EXPECT_NEAR(std::stof(m[1]), kDropX, 2.f);
    EXPECT_NEAR(std::stof(m[2]), kDropY, 2.f);

    // The analysis runs on a worker: the window shows the import once it
    // is under review, as the in-process interface does.
    Image after;
    const bool shown = within(60.0, [&] {
        after = d.picture();
        return after.Empty() || differingIn(after, rigAfter, places) <= kFewPixels;
    });
    ASSERT_FALSE(after.Empty());
    EXPECT_TRUE(shown) << "the window does not show the import";

    const std::string out = d.quit();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

// The tap overlay opened with its button and played on the keyboard: Z held
// (X repeats its press while it is held), then X and C, then Escape. The
// window saw Z's press repeat; Escape leaves the screen as it was before the
// overlay opened and the window idle again (an open overlay draws every
// tick). Once the overlay draws its lanes, lane 0's grid is the grid of one
// tap, as in-process after one tap per lane.
TEST(Drops, HoldingZOnTheTapOverlayTapsOnce) {
    SKIP_WITHOUT_X();
    DrivenSession d;
    const Image before = startWithLibrary(d);
    ASSERT_FALSE(before.Empty());

    tbxtest::UiRig rig;
    const IRECT tap = rig.driver.RegionByTooltip(kTapTip);
    ASSERT_FALSE(tap.Empty());
    ASSERT_TRUE(d.click(tap.MW(), tap.MH())) << "no frame after the click\n" << d.session.events();

    // Held past the server's repeat delay (660 ms), however slow the machine.
    const tbxtest::Shell keys = d.x(
        "xdotool windowfocus --sync $wid\n"
        "xdotool keydown z\n"
        "sleep 1.2\n"
        "xdotool keyup z\n"
        "xdotool key x\n"
        "xdotool key c");
    ASSERT_EQ(keys.status, 0) << keys.out;
    ASSERT_TRUE(within(20.0, [&] { return d.session.events().find("\nkey-up 67 c\n") != std::string::npos; }))
        << d.session.events();
    const std::string played = d.session.events();
    EXPECT_GE(count(played, "\nkey-down 90 z\n"), 2) << "Z's press did not repeat: the test holds nothing\n" << played;
    EXPECT_EQ(count(played, "\nkey-up 90 z\n"), 1) << played;
    const Image open = d.picture();
    ASSERT_FALSE(open.Empty());

    auto frames = [&] { return count(d.session.events(), "\nframe "); };
    const int openFrames = frames();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_GT(frames(), openFrames) << "the open overlay drew nothing for a second";

    const tbxtest::Shell escape = d.x("xdotool windowfocus --sync $wid key Escape");
    ASSERT_EQ(escape.status, 0) << escape.out;
    ASSERT_TRUE(within(20.0, [&] { return d.session.events().find("\nkey-down 27 \n") != std::string::npos; }))
        << d.session.events();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int closedFrames = frames();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(frames(), closedFrames) << "the window still draws: the overlay stayed open";
    const Image closed = d.picture();
    ASSERT_FALSE(closed.Empty());
    EXPECT_LE(differing(before, closed, IRECT(0.f, 0.f, 1280.f, 760.f)), kFewPixels)
        << "Escape left something on the screen";

    const std::string out = d.quit();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;

    // In-process: the overlay after one tap per lane, and after Z's repeats
    // each tapped. The taps lie long enough ago that no pad still flashes.
    const double t0 = tbx::steadySeconds() - 10.0;
    auto tapped = [&](const std::vector<std::pair<int, double>>& taps) {
        tbxtest::UiRig r;
        r.t().OpenTap();
        for (const auto& [lane, at] : taps) r.t().TapNow(lane, t0 + at);
        return r.driver.Render();
    };
    const Image once = tapped({{0, 0.0}, {1, 1.25}, {2, 1.3}});
    const Image repeated = tapped({{0, 0.0}, {0, 0.66}, {0, 0.7}, {0, 0.74}, {0, 0.78}, {1, 1.25}, {2, 1.3}});
    // Lane 0's grid: under its pad, 200 + 28 to that + 264, 100 + 238 to 100 + 252.
    const IRECT grid(228.f, 338.f, 492.f, 352.f);
    if (differing(once, rig.driver.Render(), IRECT(0.f, 0.f, 1280.f, 760.f)) == 0)
        GTEST_SKIP() << "the tap overlay draws nothing yet: how many taps Z made is not on the screen";
    ASSERT_GT(differing(once, repeated, grid), kFewPixels) << "the grid does not tell one tap from several";
    EXPECT_LE(differing(open, once, grid), kFewPixels) << "holding Z did not tap once";
}

}  // namespace
