// Files dragged onto the program's window from another program and from
// the window itself, and the tap keys held on a real keyboard, on an X
// server of their own (Xvfb, no window manager) driven by xdotool. The other
// program is drag_source, a small GTK window that offers files as
// text/uri-list as a file manager does.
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
#include <functional>
#include <iterator>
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

// The pixels of `places` that are not near in `a` and `b`, over every rectangle.
int64_t differingIn(const Image& a, const Image& b, const std::vector<IRECT>& places) {
    int64_t n = 0;
    for (const IRECT& r : places) n += differing(a, b, r);
    return n;
}

// How often `line` occurs in `text`.
int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// A few WAVs of a demo library of the test's own, outside the program's
// library, copied into `folder`: the files a user drags in from a sample
// folder.
std::vector<std::string> someWavs(const fs::path& dir, const fs::path& folder, size_t n) {
    std::vector<std::string> wavs;
    if (tbxtest::smallDemoLibrary(dir, "demo").libraryDir.empty()) return wavs;
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(dir / "demo"))
        if (e.is_regular_file() && e.path().extension() == ".wav") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    fs::create_directories(folder);
    for (size_t i = 0; i < found.size() && i < n; ++i) {
        const fs::path to = folder / found[i].filename();
        fs::copy_file(found[i], to);
        wavs.push_back(to.string());
    }
    return wavs;
}

// Where a drop landed in the window (design units) and how many paths it
// brought, from the window's event log.
struct Dropped {
    bool seen = false;
    float x = 0.f, y = 0.f;
    int paths = 0;
};

const std::regex kDropLine("\ndrop ([0-9.]+) ([0-9.]+) (\\d+)\n");

long dropsIn(const std::string& events) {
    return std::distance(std::sregex_iterator(events.begin(), events.end(), kDropLine), std::sregex_iterator());
}

// Runs the sh commands `drag` on the program's X server and returns the
// drop the window logged next, or none within 20 seconds, having failed the
// test with `why` (what the drag's other end said).
Dropped dropBy(DrivenSession& d, const std::string& drag, const std::function<std::string()>& why) {
    const long before = dropsIn(d.session.events());
    const tbxtest::Shell r = d.x(drag);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string events;
    if (!within(20.0, [&] {
            events = d.session.events();
            return dropsIn(events) > before;
        })) {
        ADD_FAILURE() << "nothing was dropped\n" << why() << events;
        return {};
    }
    std::smatch m;
    std::string::const_iterator from = events.begin();
    Dropped last;
    while (std::regex_search(from, events.cend(), m, kDropLine)) {
        last = {true, std::stof(m[1]), std::stof(m[2]), std::stoi(m[3])};
        from = m[0].second - 1;  // the line's end starts the next
    }
    return last;
}

// sh: the pointer from where it is past GTK's drag threshold (up and to the
// left), then in steps
// to (x, y) of the program's window (placed by the server, not at 0, 0). Each
// step waits a little, as the drag's messages between the two ends go
// through the X server between moves.
std::string movesTo(const DrivenSession& d, float x, float y) {
    return "eval $(xdotool getwindowgeometry --shell $wid)\n"
           "dx=$((X + " + std::to_string(static_cast<int>(x)) + ")) dy=$((Y + " +
           std::to_string(static_cast<int>(y) + d.session.menuBar()) + "))\n"
           "for step in 8 16 24 32; do xdotool mousemove_relative -- -$step -$step; sleep 0.1; done\n"
           "for f in 8 4 2 1 0; do xdotool mousemove $((dx + f * 60)) $((dy - f * 30)); sleep 0.2; done\n";
}

// `files` dragged with the pointer alone from drag_source (started here, at
// kSourceX, kSourceY) and released over (x, y) of the program's window.
Dropped dragIn(DrivenSession& d, const std::vector<std::string>& files, float x, float y) {
    constexpr int kSourceX = 1500, kSourceY = 100;  // above the program's window, which the server centres
    std::string words;
    for (const std::string& f : files) words += " " + tbxtest::quoted(f);
    const fs::path said = d.session.dir.path / "source.txt", pidFile = d.session.dir.path / "source.pid";
    const tbxtest::Shell source = d.x(
        tbxtest::quoted(DRAG_SOURCE_PATH) + " " + std::to_string(kSourceX) + " " + std::to_string(kSourceY) + words +
        " >" + tbxtest::quoted(said.string()) + " 2>&1 &\n"
        "echo $! >" + tbxtest::quoted(pidFile.string()) + "\n"
        "timeout 20 xdotool search --sync --onlyvisible --name '^Drag source$' | head -n 1");
    if (source.status != 0 || source.out.empty()) {
        ADD_FAILURE() << "the drag source never showed: " << source.out;
        return {};
    }
    const Dropped dropped = dropBy(
        d,
        "xdotool mousemove " + std::to_string(kSourceX + 100) + " " + std::to_string(kSourceY + 80) + "\n"
        "xdotool mousedown 1\n" + movesTo(d, x, y) +
        // The release is the drop: only once the window took the offer.
        "i=0; until grep -q '^accepted' " + tbxtest::quoted(said.string()) + " || [ $i -ge 200 ]; do\n"
        "  sleep 0.05; i=$((i+1))\n"
        "done\n"
        "xdotool mouseup 1\n"
        "sleep 0.2\n"
        "xdotool mousemove 2700 1700",
        [&] { return tbxtest::fileText(said); });
    // Gone before the next drag: only one window of that name at a time.
    d.x("p=$(cat " + tbxtest::quoted(pidFile.string()) + "); kill $p\n"
        "while kill -0 $p 2>/dev/null; do sleep 0.05; done");
    return dropped;
}

// A MIDI file dragged from another program's window (from a folder whose
// name has a blank, as URIs carry it escaped), the loop dragged out of the
// window and back onto it, then three WAVs from the other program, each
// dropped on the part rows: the window hands the interface the paths, and
// the interface does with them what it does in-process with the same
// drops. The places that show it without showing the loop: undo, which the
// MIDI file's import opens; the toast, which says that the loop is the
// window's own drag; the "Tap" button, which a sound import turns off (and
// which the import's overlay dims); and the header's brand, which none of
// them changes.
TEST(Drops, FilesDraggedFromAnotherProgramReachTheInterface) {
    SKIP_WITHOUT_X();
    constexpr float kDropX = 480.f, kDropY = 420.f;  // over the part rows
    constexpr IRECT kUndo(870.f, 16.f, 910.f, 56.f);
    constexpr IRECT kAudio(730.f, 664.f, 844.f, 724.f);  // the loop's drag out
    // The middle of the status toast, inside its box for a sentence that long.
    constexpr IRECT kToast(345.f, 518.f, 645.f, 538.f);

    DrivenSession d;
    const fs::path folder = d.session.dir.path / "My Samples";
    const std::vector<std::string> wavs = someWavs(d.session.dir.path, folder, 3);
    ASSERT_EQ(wavs.size(), 3u);
    const std::string midi = (folder / "one bar.mid").string();
    fs::copy_file(fs::path(TBX_TEST_DATA) / "midi" / "one_bar.mid", midi);

    // In-process: the same drops; the sounds until they are under review.
    tbxtest::UiRig rig;
    const Image rigBefore = rig.driver.Render();
    const IRECT tap = rig.driver.RegionByTooltip(kTapTip);
    ASSERT_FALSE(tap.Empty());
    const std::vector<IRECT> places{kUndo, tap, kBrandAndGenre};
    rig.driver.Drop({midi}, kDropX, kDropY);
    const Image rigMidi = rig.driver.Render();
    ASSERT_GT(differing(rigBefore, rigMidi, kUndo), kFewPixels) << "undo does not show the MIDI file's import";
    rig.t().status = "That is TAMBRIX's own drag: drop it on a track of your DAW.";
    rig.root->Tick();
    const Image rigOwn = rig.driver.Render();
    ASSERT_GT(differing(rigMidi, rigOwn, kToast), kFewPixels) << "the toast's middle shows no sentence";
    rig.driver.Drop({wavs.begin(), wavs.end()}, kDropX, kDropY);
    ASSERT_TRUE(within(60.0, [&] {
        rig.t().ImportHousekeeping();
        return rig.t().importState == tbx::Tambrix::ImportState::Review;
    })) << "the in-process import never came to its review";
    const Image rigSounds = rig.driver.Render();
    ASSERT_GT(differingIn(rigOwn, rigSounds, places), kFewPixels) << "the places do not show the sounds' import";

    const Image before = startWithLibrary(d);
    ASSERT_FALSE(before.Empty());
    EXPECT_LE(differingIn(before, rigBefore, places), kFewPixels) << "the places show the loop";

    const Dropped first = dragIn(d, {midi}, kDropX, kDropY);
    ASSERT_TRUE(first.seen);
    EXPECT_EQ(first.paths, 1);
    EXPECT_NEAR(first.x, kDropX, 2.f);
    EXPECT_NEAR(first.y, kDropY, 2.f);
    const Image midiIn = d.picture();
    ASSERT_FALSE(midiIn.Empty());
    EXPECT_LE(differingIn(midiIn, rigMidi, places), kFewPixels) << "the window does not show the MIDI file's import";

    // The loop dragged out of the window by AUDIO and dropped back onto it:
    // only the sentence that says where it belongs, in the toast, as the
    // status area is too narrow for it; nothing is imported.
    const Dropped own = dropBy(
        d,
        "xdotool mousemove --window $wid " + std::to_string(static_cast<int>(kAudio.MW())) + " " +
            std::to_string(static_cast<int>(kAudio.MH()) + d.session.menuBar()) + "\n"
            "xdotool mousedown 1\n" + movesTo(d, kDropX, kDropY) + "sleep 0.3\n"
            "xdotool mouseup 1\n"
            "sleep 0.2\n"
            "xdotool mousemove 2700 1700",
        [] { return std::string(); });
    ASSERT_TRUE(own.seen);
    EXPECT_EQ(own.paths, 1);
    // Taken at once: the sentence stays for 6 seconds.
    const Image ownIn = d.picture();
    ASSERT_FALSE(ownIn.Empty());
    EXPECT_LE(differing(ownIn, rigOwn, kToast), kFewPixels) << "the window does not say it is its own drag";
    EXPECT_LE(differingIn(ownIn, rigOwn, places), kFewPixels) << "the own drag did more than say so";

    const Dropped second = dragIn(d, wavs, kDropX, kDropY);
    ASSERT_TRUE(second.seen);
    EXPECT_EQ(second.paths, 3) << "not every file arrived";
    // The analysis runs on a worker: the window shows the import once it
    // is under review, as the in-process interface does.
    Image after;
    const bool shown = within(60.0, [&] {
        after = d.picture();
        return after.Empty() || differingIn(after, rigSounds, places) <= kFewPixels;
    });
    ASSERT_FALSE(after.Empty());
    EXPECT_TRUE(shown) << "the window does not show the sounds' import";

    const std::string out = d.quit();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

// The tap overlay opened with its button and played on the keyboard: Z held
// (the X server repeats its press while it is held), then X and C, then Escape. The
// window saw Z's press repeat; Escape leaves the screen as it was before the
// overlay opened and the window idle again (an open overlay draws every
// tick). Once the overlay draws its lanes, lane 0's grid is the grid of one
// tap, as in-process after one tap per lane.
TEST(TapKeys, HoldingZOnTheTapOverlayTapsOnce) {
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
