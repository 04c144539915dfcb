#pragma once
// The program's window on a real X server for the window tests: one run of
// the program on a fresh Xvfb (Session), the program left running while a
// test drives it (DrivenSession), and the comparison of its pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
#include "gfx/image.h"
#include "gfx/types.h"
#include "model/file_io.h"
#include "ui/palette.h"

namespace tbxtest::gui {

namespace fs = std::filesystem;
using iplug::igraphics::Image;
using iplug::igraphics::IColor;
using iplug::igraphics::IRECT;

#define SKIP_WITHOUT_X()                                                                                   \
    if (!tbxtest::installed("xvfb-run") || !tbxtest::installed("xdotool") || !tbxtest::installed("xauth"))  \
    GTEST_SKIP() << "xvfb-run, xauth and xdotool are needed for the window tests (tools/test installs them)"

// One run of the program on a fresh X server large enough for a window at
// desktop factor 2. `body` runs in sh once the window is on screen (within
// 20 seconds, else the session ends saying so), with $wid its window, $log
// the event log and $pid the program; afterwards the
// program gets 20 seconds to end on its own and its exit status is printed
// as "exit=N" (or "still running"). `tmp`: the program's TMPDIR, when given.
struct Session {
    tbxtest::TempDir dir;
    fs::path log = dir.path / "events.log";
    // More of the program's environment: sh lines such as "export HOME=...";
    // by default a home of the session's own, the tour taken.
    std::string environment = "export " + tbxtest::homeWithTourTaken(dir.path / "home") + "\n";

    tbxtest::Shell run(int desktopFactor, const std::string& args, const std::string& body,
                       const std::string& tmp = "", bool testPage = false) {
        const fs::path script = dir.path / "session.sh";
        std::ostringstream s;
        s << "export GDK_SCALE=" << desktopFactor << " TBX_EVENT_LOG=" << tbxtest::quoted(log.string()) << "\n"
          << "log=$TBX_EVENT_LOG\n"
          << (tmp.empty() ? "" : "export TMPDIR=" + tbxtest::quoted(tmp) + "\n")
          << (testPage ? "export TBX_TEST_PAGE=1\n" : "") << environment
          << tbxtest::quoted(TAMBRIX_PATH) << " " << args << " & pid=$!\n"
          << "wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tambrix$' | head -n 1)\n"
          << "[ -n \"$wid\" ] || { echo 'no window'; kill $pid; exit 3; }\n"
          << "i=0; until grep -q '^shown' \"$log\" 2>/dev/null; do\n"
          << "  [ $i -lt 400 ] || { echo 'never shown'; kill $pid; exit 3; }\n"
          << "  sleep 0.05; i=$((i+1))\n"
          << "done\n"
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

// Waits up to `seconds` for `done`, asking every 50 ms.
template <class Done>
bool within(double seconds, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The program at desktop factor 1 left running while the test drives it
// from its own process, for steps that wait on what the window shows.
// start() returns once the window is shown; x() runs sh commands on its X
// server with $wid and $pid set; quit() ends it with Ctrl+Q and returns the
// session's output with "exit=N". A program still running when this goes is
// killed, and none outlives two minutes.
class DrivenSession {
public:
    Session session;
    tbxtest::TempDir tmp;  // the program's TMPDIR, where its screenshots go

    ~DrivenSession() {
        if (!run_.valid()) return;
        if (fs::exists(env_)) x("kill -9 $pid");
        run_.wait();
    }

    // False when the window never opened; output() then says why.
    bool start(const std::string& args) {
        const std::string body =
            "printf \"export DISPLAY='%s' XAUTHORITY='%s'\\nwid=%s pid=%s\\n\" \"$DISPLAY\" \"$XAUTHORITY\" \"$wid\" "
            "\"$pid\" >" + tbxtest::quoted(env_.string() + ".part") + " && mv " +
            tbxtest::quoted(env_.string() + ".part") + " " + tbxtest::quoted(env_.string()) + "\n"
            "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
        run_ = std::async(std::launch::async, [this, args, body] { return session.run(1, args, body, tmp.str()); });
        within(60.0, [&] { return fs::exists(env_) || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        if (fs::exists(env_)) return true;
        if (run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) output_ = run_.get().out;
        return false;
    }

    tbxtest::Shell x(const std::string& commands) const {
        return tbxtest::shell(". " + tbxtest::quoted(env_.string()) + "\n{\n" + commands + "\n} 2>&1");
    }

    // A left click at (cx, cy) of the design, then the pointer off the window.
    // True once the window drew a frame after the release.
    bool click(float cx, float cy) {
        x("xdotool mousemove --window $wid " + std::to_string(static_cast<int>(cx)) + " " +
          std::to_string(static_cast<int>(cy) + session.menuBar()) + " click 1");
        const bool drew = within(30.0, [&] {
            const std::string events = session.events();
            const size_t up = events.rfind("\nup ");
            return up != std::string::npos && events.find("\nframe ", up) != std::string::npos;
        });
        x("xdotool mousemove 2700 1700");
        return drew;
    }

    // The window's picture from its own Save Screenshot (the canvas, which is
    // the window pixel for pixel), its question closed with Escape; empty,
    // having failed the test, when there was none.
    Image picture() {
        const tbxtest::Shell r = x(
            "xdotool windowfocus --sync $wid key ctrl+shift+s\n"
            "box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Screenshot Saved$' | head -n 1)\n"
            "[ -n \"$box\" ] || { echo 'no \"Screenshot Saved\" question'; exit 1; }\n"
            "xdotool windowfocus --sync $box key Escape\n"
            // The question is modal: clicks wait until it has gone.
            "i=0; while xdotool search --onlyvisible --name '^Screenshot Saved$' >/dev/null && [ $i -lt 400 ]; do\n"
            "  sleep 0.05; i=$((i+1))\n"
            "done");
        const std::vector<fs::path> shots = tbxtest::filesIn(tmp.path);
        if (r.status != 0 || shots.size() != 1) {
            ADD_FAILURE() << "no screenshot (" << shots.size() << " files): " << r.out;
            return {};
        }
        // Named by the second: the next one may take the same name.
        const tbx::FileRead read = tbx::readFileCapped(shots[0], 64u << 20);
        fs::remove(shots[0]);
        std::string why;
        Image picture = read.ok() ? Image::DecodePng(read.bytes, &why) : Image();
        if (picture.Empty()) ADD_FAILURE() << shots[0] << ": " << (read.ok() ? why : read.status.message());
        return picture;
    }

    std::string quit() {
        if (!run_.valid()) return output_;
        x("xdotool windowfocus --sync $wid key ctrl+q");
        output_ = run_.get().out;
        return output_;
    }
    const std::string& output() const { return output_; }

private:
    fs::path env_ = session.dir.path / "x.env";
    std::future<tbxtest::Shell> run_;
    std::string output_;
};

// Two pixels no more than 3 levels apart in any channel, as the goldens allow.
inline bool near(const IColor& p, const IColor& q) {
    return std::abs(p.A - q.A) <= 3 && std::abs(p.R - q.R) <= 3 && std::abs(p.G - q.G) <= 3 &&
           std::abs(p.B - q.B) <= 3;
}

// The pixels of `r` (design units; pictures at factor 1, of one size) that
// are not near in `a` and `b`, leaving out those in `hole`.
inline int64_t differing(const Image& a, const Image& b, const IRECT& r, const IRECT& hole = {}) {
    int64_t n = 0;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y)
        for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x)
            if (!hole.Contains(x + 0.5f, y + 0.5f) && !near(a.Pixel(x, y), b.Pixel(x, y))) ++n;
    return n;
}

// The share of the pixels of `r` near `c`.
inline double shareOf(const Image& picture, const IRECT& r, const IColor& c) {
    int64_t n = 0, all = 0;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y)
        for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x, ++all)
            if (near(picture.Pixel(x, y), c)) ++n;
    return all > 0 ? static_cast<double>(n) / static_cast<double>(all) : 0.0;
}

// The program started on a small demo library in a home of its own
// (Documents/TAMBRIX; no update check and the tips seen, so that nothing but
// the main screen shows), once its first loop is on screen: the header's
// "NEW VARIATION" turns red when the catalog with its sounds is in. Returns
// that picture, or an empty one having failed the test.
inline Image startWithLibrary(DrivenSession& d, const std::string& args = "--no-io") {
    constexpr IRECT kVariation(1066.f, 12.f, 1216.f, 60.f);
    const fs::path home = d.session.dir.path / "home";
    if (tbxtest::smallDemoLibrary(home / "Documents", "TAMBRIX").libraryDir.empty()) return {};
    if (!d.start(args)) {
        ADD_FAILURE() << "the window never opened: " << d.output();
        return {};
    }
    Image loaded;
    const bool red = within(60.0, [&] {
        loaded = d.picture();
        return loaded.Empty() || shareOf(loaded, kVariation, tbxui::kRed) > 0.5;
    });
    if (!loaded.Empty() && !red) {
        ADD_FAILURE() << "the button never turned red: no sounds came in";
        return {};
    }
    return loaded;
}

}  // namespace tbxtest::gui
