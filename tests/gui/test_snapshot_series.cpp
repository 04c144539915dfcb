// The screenshot series of the real program on an X server of its own
// (Xvfb): a first start on a small library with TBX_SNAP_DIR naming a
// folder, on fixed seeds so that the loops repeat; once the sixteen pictures
// and the log are there the program quits with Ctrl+Q, and each picture is
// held to its golden (tests/data/goldens/series) with the places that show
// the version or the tempo and swing painted over in both. Without xvfb-run,
// xauth or xdotool the test is skipped and says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/golden.h"
#include "../common/shell.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "gfx/image.h"
#include "model/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using tbxtest::installed;
using tbxtest::quoted;

const char* const kNames[] = {"01-main",         "02-sound-tab",      "03-sound-map",      "04-song",
                              "05-mixer",        "06-libraries",      "07-tour-part",      "08-tour-swing",
                              "09-update",       "10-main-after",     "11-four-bars",      "12-tour-tools",
                              "13-four-bars-many", "14-song-four-bars", "15-own-bars-34",  "16-tap-to-build"};

// Places whose pixels change without the series changing anything: the
// running version beside the title, the tempo and swing readouts (a tempo
// found for the library may differ by a beat between machines), and the
// update notice's line with the running version.
const IRECT kVersion(236.f, 14.f, 346.f, 58.f);
const IRECT kTempo(550.f, 12.f, 730.f, 60.f);
const IRECT kSwing(738.f, 12.f, 862.f, 60.f);
const IRECT kNoticeVersion(418.f, 329.f, 862.f, 355.f);

void paintOver(Image& picture, const IRECT& r) {
    uint8_t* data = picture.Data();
    if (data == nullptr) return;
    const int x0 = std::max(0, static_cast<int>(r.L)), x1 = std::min(picture.Width(), static_cast<int>(r.R));
    const int y0 = std::max(0, static_cast<int>(r.T)), y1 = std::min(picture.Height(), static_cast<int>(r.B));
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * picture.Stride());
        for (int x = x0; x < x1; ++x) row[x] = 0xffff00ffu;  // opaque magenta, which nothing draws
    }
}

TEST(SnapshotSeries, TheProgramPicturesItsSixteenStatesAndQuits) {
    if (!installed("xvfb-run") || !installed("xdotool") || !installed("xauth"))
        GTEST_SKIP() << "xvfb-run, xauth and xdotool are needed for the window tests (tools/test installs them)";
    const auto started = std::chrono::steady_clock::now();

    tbxtest::TempDir dir;
    const fs::path home = dir.path / "home", tmp = dir.path / "tmp", series = dir.path / "series";
    ASSERT_FALSE(tbxtest::smallDemoLibrary(home / "Documents", "TAMBRIX").libraryDir.empty());
    fs::create_directories(home / ".config" / "Tambrix");
    fs::create_directories(tmp);
    fs::create_directories(series);
    // No update check: the header would show an offer instead of the version.
    std::ofstream(home / ".config" / "Tambrix" / "prefs.json") << R"({"updates": false})";

    const std::string last = quoted((series / "16-tap-to-build.png").string());
    const std::string log = quoted((series / "log.txt").string());
    std::ostringstream s;
    s << "export GDK_SCALE=1 HOME=" << quoted(home.string())
      << " XDG_CONFIG_HOME=" << quoted((home / ".config").string()) << " TMPDIR=" << quoted(tmp.string())
      << " TBX_SNAP_DIR=" << quoted(series.string()) << " TBX_TEST_SEED=1\n"
      << quoted(TAMBRIX_PATH) << " --no-io >/dev/null 2>&1 & pid=$!\n"
      << "wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tambrix$' | head -n 1)\n"
      << "[ -n \"$wid\" ] || { echo 'no window'; kill $pid; exit 3; }\n"
      // The series takes 2 s after the library is in and 1.5 s a picture.
      << "i=0; until [ -f " << last << " ] && [ -f " << log << " ]; do\n"
      << "  kill -0 $pid 2>/dev/null || { echo 'the program ended'; break; }\n"
      << "  [ $i -lt 1200 ] || { echo 'the series did not finish in 120 s'; break; }\n"
      << "  sleep 0.1; i=$((i+1))\n"
      << "done\n"
      << "xdotool windowfocus --sync $wid key ctrl+q\n"
      << "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
      << "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -9 $pid; fi\n"
      << "wait $pid; echo \"exit=$?\"\n";
    const fs::path script = dir.path / "session.sh";
    std::ofstream(script) << s.str();
    const tbxtest::Shell r = tbxtest::shell("env GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 "
                                            "1600x1000x24' sh " + quoted(script.string()) + " 2>&1");
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out;

    // The log: its lines in the one format, the series seen from its start
    // to its end.
    const std::string text = tbxtest::fileText(series / "log.txt");
    std::istringstream lines(text);
    const std::regex format("tick step=(-1|\\d+) cat=[01] loading=[01] tracks=\\d+ pending=[01] draws=\\d+");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_GE(count, 12) << text;  // one every 2 s over the series' 25 s

    std::error_code ec;
    fs::create_directories(fs::path(TBX_PICTURE_OUTPUT) / "series", ec);
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const fs::path png = series / (std::string(name) + ".png");
        const tbx::FileRead read = tbx::readFileCapped(png, 64u << 20);
        ASSERT_TRUE(read.ok()) << png << ": " << read.status.message();
        std::string why;
        Image picture = Image::DecodePng(read.bytes, &why);
        ASSERT_FALSE(picture.Empty()) << why;
        for (const IRECT& place : {kVersion, kTempo, kSwing}) paintOver(picture, place);
        if (std::string(name) == "09-update") paintOver(picture, kNoticeVersion);
        EXPECT_TRUE(tbxtest::matchesGolden(picture, std::string("series/") + name));
    }
    EXPECT_EQ(tbxtest::filesIn(series).size(), 17u) << "the pictures and the log, nothing else";

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("the series under Xvfb took %.1f s\n", took.count());
}

}  // namespace
