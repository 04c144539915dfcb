// The program's window on a real X server (Xvfb, no window manager), driven
// by xdotool: its size on a desktop of factor 1 and 2, a click and a key
// through the dispatch, the menu's accelerators, the screenshot it writes,
// and an idle window that draws nothing. Each test starts its own server;
// without xvfb-run or xdotool the tests are skipped and say why.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../common/window_picture.h"
#include "gfx/types.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;

using tbxtest::installed;

#define SKIP_WITHOUT_X()                                                                                   \
    if (!installed("xvfb-run") || !installed("xdotool") || !installed("xauth"))                            \
    GTEST_SKIP() << "xvfb-run, xauth and xdotool are needed for the window tests (tools/test installs them)"

// One run of the program on a fresh X server large enough for a window at
// desktop factor 2. `body` runs in sh once the window is on screen, with
// $wid its window, $log the event log and $pid the program; afterwards the
// program gets 20 seconds to end on its own and its exit status is printed
// as "exit=N" (or "still running"). `tmp`: the program's TMPDIR, when given.
struct Session {
    tbxtest::TempDir dir;
    fs::path log = dir.path / "events.log";

    tbxtest::Shell run(int desktopFactor, const std::string& args, const std::string& body,
                       const std::string& tmp = "", bool testPage = false) {
        const fs::path script = dir.path / "session.sh";
        std::ostringstream s;
        s << "export GDK_SCALE=" << desktopFactor << " TBX_EVENT_LOG=" << tbxtest::quoted(log.string()) << "\n"
          << "log=$TBX_EVENT_LOG\n"
          << (tmp.empty() ? "" : "export TMPDIR=" + tbxtest::quoted(tmp) + "\n")
          << (testPage ? "export TBX_TEST_PAGE=1\n" : "")
          << tbxtest::quoted(TAMBRIX_PATH) << " " << args << " & pid=$!\n"
          << "wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tambrix$' | head -n 1)\n"
          << "[ -n \"$wid\" ] || { echo 'no window'; kill $pid; exit 3; }\n"
          << "until grep -q '^shown' \"$log\" 2>/dev/null; do sleep 0.05; done\n"
          << body << "\n"
          << "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
          << "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -9 $pid; fi\n"
          << "wait $pid; echo \"exit=$?\"\n";
        std::ofstream(script) << s.str();
        return tbxtest::shell("env GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 2800x1800x24' sh " +
                              tbxtest::quoted(script.string()) + " 2>&1");
    }
    std::string events() const { return tbxtest::fileText(log); }
    // The menu bar's height in logical pixels, as the window logged it.
    int menuBar() const {
        std::smatch m;
        const std::string text = events();
        return std::regex_search(text, m, std::regex("menubar (\\d+)")) ? std::stoi(m[1]) : -1;
    }
};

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

// --screenshot: the window's picture half a second after it opens, the same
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
        EXPECT_TRUE(tbxtest::pngShows(png, tbxtest::windowPicture(f)));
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

}  // namespace
