// The program's window on a real X server (Xvfb, no window manager), driven
// by xdotool: its size on a desktop of factor 1 and 2, a click and a key
// through the dispatch, the menu's accelerators, the screenshot it writes,
// an idle window that draws nothing, a smoke test of a first start with a
// library (a new loop and play from the header), and the loop dragged out
// onto another program's window. Each test starts its own server; without
// xvfb-run or xdotool the tests are skipped and say why.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "../common/window_picture.h"
#include "../ui/ui_rig.h"
#include "desktop/uri_list.h"
#include "gfx/types.h"
#include "ui/palette.h"
#include "window_session.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;

using namespace tbxtest::gui;

TEST(Window, OpensAtTheDesignSizeTimesTheDesktopFactor) {
    SKIP_WITHOUT_X();
    for (const int f : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "GDK_SCALE=" << f);
        Session s;
        const tbxtest::Shell r = s.run(f, "--no-io", "xdotool getwindowgeometry $wid\nxdotool windowfocus --sync $wid key ctrl+q");
        EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out;
        const int bar = s.menuBar();
        ASSERT_GT(bar, 0) << s.events();
        EXPECT_NE(r.out.find("Geometry: " + std::to_string(1280 * f) + "x" + std::to_string((760 + bar) * f)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(s.events().find("size 1280 760 scale 1.0000 screen " + std::to_string(f) + " canvas " +
                                  std::to_string(1280 * f) + " " + std::to_string(760 * f)),
                  std::string::npos)
            << s.events();
    }
}

// A click on the test page's button and a key reach the page; the menu's
// accelerator saves the window's picture without the editor seeing its
// keys, and the picture is the page as in-process events leave it.
TEST(Window, AClickAndAKeyReachTheDispatchAndTheMenuKeepsItsAccelerators) {
    SKIP_WITHOUT_X();
    const int f = 2;
    const float x = 132.f, y = 686.f;  // inside the page's counting button
    Session s;
    tbxtest::TempDir tmp;
    const std::string body =
        "bar=$(sed -n 's/.*menubar \\([0-9]*\\).*/\\1/p' \"$log\" | head -n 1)\n"
        "xdotool mousemove --window $wid " + std::to_string(static_cast<int>(x * f)) + " $(( (" +
        std::to_string(static_cast<int>(y)) + " + bar) * " + std::to_string(f) + " )) click 1\n"
        "xdotool windowfocus --sync $wid key z\n"
        "xdotool key ctrl+shift+s\n"
        "box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Screenshot Saved$' | head -n 1)\n"
        "echo \"box=$box\"\n"
        "xdotool windowfocus --sync $box key Escape\n"
        "xdotool windowfocus --sync $wid key ctrl+q\n";
    const tbxtest::Shell r = s.run(f, "--no-io", body, tmp.str(), true);
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("box=\n"), std::string::npos) << "no \"Screenshot Saved\" question: " << r.out;

    const std::string events = s.events();
    EXPECT_TRUE(std::regex_search(events, std::regex("\ndown 132\\.0 686\\.0\n(frame \\d+\n)*up 132\\.0 686\\.0\n")))
        << events;
    EXPECT_NE(events.find("\nkey-down 90 z\n"), std::string::npos) << events;
    // The accelerator's keys (Control, Shift, S) never reached the editor.
    EXPECT_EQ(events.find("key-down 83"), std::string::npos) << events;
    EXPECT_EQ(events.find("key-down 0"), std::string::npos) << events;

    const std::vector<fs::path> shots = tbxtest::filesIn(tmp.path);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(std::regex_match(shots[0].filename().string(), std::regex("TAMBRIX_screenshot_\\d{8}_\\d{6}\\.png")));
    EXPECT_TRUE(tbxtest::pngShows(shots[0], tbxtest::windowPicture(f, [&](TestDriver& d) {
        d.Click(x, y);
        d.Key(IKeyPress("z", kVK_Z));
    }, tbx::TambrixUI::Page::Test)));
}

// --screenshot: the window's picture once its library has loaded, the same
// as the in-process drawing, and the program quits by itself; a folder it
// cannot write gets nothing and exit status 1.
TEST(Window, TheScreenshotOptionWritesTheWindowAndQuits) {
    SKIP_WITHOUT_X();
    for (const int f : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "GDK_SCALE=" << f);
        Session s;
        const fs::path png = s.dir.path / "window.png";
        const tbxtest::Shell r = s.run(f, "--screenshot " + tbxtest::quoted(png.string()), "");
        EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out;
        EXPECT_TRUE(tbxtest::pngShows(png, tbxtest::loadedWindowPicture(f, s.dir.path / "home")));
    }
    Session s;
    const fs::path missing = s.dir.path / "missing" / "window.png";
    const tbxtest::Shell r = s.run(1, "--screenshot " + tbxtest::quoted(missing.string()), "");
    EXPECT_NE(r.out.find("exit=1"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// An open window that nothing happens to draws no frame: counted over two
// seconds after it settled.
TEST(Window, AnIdleWindowDrawsNoFrames) {
    SKIP_WITHOUT_X();
    Session s;
    const tbxtest::Shell r = s.run(1, "--no-io",
                                   "sleep 1\n"
                                   "before=$(grep -c '^frame' \"$log\")\n"
                                   "sleep 2\n"
                                   "after=$(grep -c '^frame' \"$log\")\n"
                                   "echo \"idle frames: $((after - before)) in 2 s\"\n"
                                   "xdotool windowfocus --sync $wid key ctrl+q");
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("idle frames: 0 in 2 s"), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

// A first start with a small library in the program's own home
// (Documents/TAMBRIX, as a user's first start finds it; no update check, so
// that the version beside the title stays): the program builds the first
// tech-house loop when it adopts a catalog with sounds, so the window never
// shows a red "BUILD" and the first picture, once loaded, shows "NEW
// VARIATION". Its click makes a new variation: its tempo and swing come from
// the clock's seed and may repeat the first loop's, but undo and the previous
// loop's arrow open, and the button stays. Play turns its circle red with a
// square; nothing else in the header changes. Run as the other window tests
// run the program, without devices: it says nothing about audio or MIDI and
// ends with exit status 0 while playing.
TEST(Window, AFirstStartWithALibraryMakesANewVariationAndPlays) {
    SKIP_WITHOUT_X();
    constexpr IRECT kHeader(0.f, 0.f, 1280.f, 72.f), kBrandAndGenre(0.f, 0.f, 546.f, 72.f);
    constexpr IRECT kUndo(870.f, 16.f, 910.f, 56.f), kPlay(968.f, 12.f, 1016.f, 60.f);
    constexpr IRECT kPrevious(1026.f, 12.f, 1058.f, 60.f), kVariation(1066.f, 12.f, 1216.f, 60.f);
    const int64_t fewPixels = 14;  // antialiased edges, as the goldens allow

    DrivenSession d;
    const fs::path said = d.session.dir.path / "said.txt";
    // Loaded: the button turns red once the catalog with its sounds is in.
    // What the program says goes apart from the session's own lines.
    const Image first = startWithLibrary(d, "--no-io >" + tbxtest::quoted(said.string()) + " 2>&1");
    ASSERT_FALSE(first.Empty()) << d.output();
    tbxtest::UiRig withLoop;  // sounds and a first loop
    EXPECT_LE(differing(first, withLoop.driver.Render(), kVariation), fewPixels)
        << "the first picture shows no NEW VARIATION";
    EXPECT_LT(shareOf(first, kPlay, tbxui::kRed), 0.05);

    ASSERT_TRUE(d.click(kVariation.MW(), kVariation.MH())) << "no frame after the click\n" << d.session.events();
    const Image varied = d.picture();
    ASSERT_FALSE(varied.Empty());
    EXPECT_GT(differing(first, varied, kUndo), fewPixels) << "undo did not open";
    EXPECT_GT(differing(first, varied, kPrevious), fewPixels) << "the previous loop's arrow did not open";
    EXPECT_LE(differing(first, varied, kVariation), fewPixels);
    EXPECT_LE(differing(first, varied, kBrandAndGenre), fewPixels);
    EXPECT_LE(differing(first, varied, kPlay), fewPixels);

    ASSERT_TRUE(d.click(kPlay.MW(), kPlay.MH())) << "no frame after the click\n" << d.session.events();
    const Image playing = d.picture();
    ASSERT_FALSE(playing.Empty());
    EXPECT_GT(shareOf(playing, kPlay, tbxui::kRed), 0.6);
    EXPECT_EQ(playing.Pixel(static_cast<int>(kPlay.MW()), static_cast<int>(kPlay.MH())), tbxui::kInk) << "no square";
    EXPECT_LE(differing(varied, playing, kHeader, kPlay), fewPixels) << "more than the play button changed";

    const std::string out = d.quit();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    const std::string program = tbxtest::fileText(said);
    EXPECT_FALSE(std::regex_search(program, std::regex("audio|midi|alsa|jack|device", std::regex::icase))) << program;
}

// The loop dragged out of the window onto another program's window (a
// stand-in for a DAW's track that takes text/uri-list) with the pointer
// alone: the press on AUDIO, moves out of the window, the release over the
// other window. What it received is the file:// URI of a WAV in the
// program's own temporary folder.
TEST(Window, TheLoopDraggedOutArrivesAsTheUriOfAWav) {
    SKIP_WITHOUT_X();
    constexpr IRECT kAudio(730.f, 664.f, 844.f, 724.f);
    constexpr int kTargetX = 1500, kTargetY = 200;  // the drop target's window, right of the program's

    DrivenSession d;
    const fs::path received = d.session.dir.path / "received.txt";
    ASSERT_FALSE(startWithLibrary(d).Empty());

    const tbxtest::Shell target = d.x(
        tbxtest::quoted(DROP_TARGET_PATH) + " " + tbxtest::quoted(received.string()) + " " +
        std::to_string(kTargetX) + " " + std::to_string(kTargetY) + " >/dev/null 2>&1 &\n"
        "echo $! >" + tbxtest::quoted((d.session.dir.path / "target.pid").string()) + "\n"
        "timeout 20 xdotool search --sync --onlyvisible --name '^Drop target$' | head -n 1");
    ASSERT_EQ(target.status, 0) << target.out;
    ASSERT_FALSE(target.out.empty()) << "the drop target never showed";

    // Each move waits a little: the drag's messages between the two programs
    // go through the X server between the pointer's moves.
    const int bar = d.session.menuBar();
    const tbxtest::Shell drag = d.x(
        "xdotool mousemove --window $wid " + std::to_string(static_cast<int>(kAudio.MW())) + " " +
        std::to_string(static_cast<int>(kAudio.MH()) + bar) + "\n"
        "xdotool mousedown 1\n"
        "for step in 8 16 24 32 40; do xdotool mousemove_relative -- $step -$step; sleep 0.1; done\n"
        "for x in 1300 1450 1580 1600; do xdotool mousemove $x 280; sleep 0.3; done\n"
        "xdotool mouseup 1");
    EXPECT_EQ(drag.status, 0) << drag.out;
    const bool arrived = within(20.0, [&] { return fs::exists(received); });
    d.x("kill $(cat " + tbxtest::quoted((d.session.dir.path / "target.pid").string()) + ")");
    ASSERT_TRUE(arrived) << "nothing was dropped\n" << d.session.events();

    const std::string uris = tbxtest::fileText(received);
    EXPECT_EQ(uris.rfind("file:///", 0), 0u) << uris;
    const std::vector<std::string> paths = iplug::desktop::PathsFromUriList(uris);
    ASSERT_EQ(paths.size(), 1u) << uris;
    const fs::path wav = paths[0];
    EXPECT_EQ(wav.extension(), ".wav");
    EXPECT_EQ(wav.parent_path().parent_path(), d.tmp.path) << "not in the program's temporary folder";
    ASSERT_TRUE(fs::is_regular_file(wav)) << wav;
    const std::string bytes = tbxtest::fileText(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");

    const std::string out = d.quit();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

}  // namespace
