// The screenshot series on the in-process test driver and its test clock:
// the sixteen pictures in name order, each taken in the state its name
// gives and readable by a PNG reader of its own (Python's zlib, not the
// Cairo that wrote them), the log's lines and their beat, nothing without
// the folder's variable or inside a host, a library without sounds, and the
// PNG writer on both channel orders and on places it cannot write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/env_var.h"
#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "ui/snapshots.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::TempDir;

constexpr double kFrameMs = 1000.0 / 60.0;

// A PNG reader that shares nothing with the writer: every chunk's CRC, the
// header (8-bit RGBA, or RGB for a picture without transparency), and the
// image data inflated to exactly one filter byte and a row of pixels per
// row. With "--pixels", the rows are unfiltered too and every pixel printed
// as R,G,B,A (small pictures only). Prints
// "NAME WIDTH HEIGHT" per file, or "NAME bad: why".
constexpr const char* kPngReader = R"PY(
import struct, sys, zlib
def read(path, pixels):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n': return 'bad: signature'
    at, idat, head, end = 8, b'', None, False
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        crc, = struct.unpack('>I', data[at + 8 + n:at + 12 + n])
        if zlib.crc32(kind + body) & 0xffffffff != crc: return 'bad: crc of ' + kind.decode()
        if kind == b'IHDR': head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT': idat += body
        elif kind == b'IEND': end = True
        at += 12 + n
    if head is None or not end: return 'bad: no header or end'
    w, h, depth, colour = head[:4]
    if depth != 8 or colour not in (2, 6): return 'bad: depth %d colour %d' % (depth, colour)
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    if len(raw) != h * (stride + 1): return 'bad: %d bytes of image data' % len(raw)
    out = '%d %d' % (w, h)
    if not pixels: return out
    prev, rows = bytearray(stride), []
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f > 4: return 'bad: filter %d' % f
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    px = lambda r, i: tuple(r[i:i + 4]) if bpp == 4 else tuple(r[i:i + 3]) + (255,)
    return out + ' ' + ' '.join('%d,%d,%d,%d' % px(r, i) for r in rows for i in range(0, stride, bpp))
pixels = sys.argv[1] == '--pixels'
for path in sys.argv[2:]:
    try: said = read(path, pixels)
    except Exception as e: said = 'bad: ' + str(e)
    print(path.rsplit('/', 1)[-1], said)
)PY";

std::string python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : tbxtest::onPath("python3");
}

// What the reader says of each file, one line each.
std::vector<std::string> readPngs(const fs::path& scriptDir, const std::vector<fs::path>& files, bool pixels) {
    const fs::path script = scriptDir / "png_reader.py";
    std::ofstream(script) << kPngReader;
    std::string command = tbxtest::quoted(python()) + " " + tbxtest::quoted(script.string()) + (pixels ? " --pixels" : " --check");
    for (const fs::path& f : files) command += " " + tbxtest::quoted(f.string());
    const tbxtest::Shell r = tbxtest::shell(command + " 2>&1");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> logLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::ifstream in(dir / "log.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> pngNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::path& f : tbxtest::filesIn(dir))
        if (f.extension() == ".png") names.push_back(f.filename().string());
    return names;
}

// A window whose series writes into its own folder.
struct Series {
    TempDir dir;
    tbxtest::EnvVar variable;
    tbxtest::UiRig ui;
    explicit Series(iplug::EAPI api = iplug::kAPIAPP, bool build = true)
        : variable("TBX_SNAP_DIR", dir.str()), ui(build, api) {}
    tbxui::Root& root() { return *ui.root; }
    tbx::Tambrix& core() { return ui.t(); }
    void frame() {
        ui.driver.SetNowMs(ui.driver.NowMs() + kFrameMs);
        ui.driver.Tick();
    }
    double seconds() const { return ui.driver.NowMs() / 1000.0; }
};

const char* const kNames[] = {"01-main",         "02-sound-tab",      "03-sound-map",      "04-song",
                              "05-mixer",        "06-libraries",      "07-tour-part",      "08-tour-swing",
                              "09-update",       "10-main-after",     "11-four-bars",      "12-tour-tools",
                              "13-four-bars-many", "14-song-four-bars", "15-own-bars-34",  "16-tap-to-build"};

// The series run to its end, frame by frame: each picture appears in its
// turn, in the state its name gives (checked in the frame that wrote it,
// before the next state is prepared), 2 s after the start and then one
// preparation of 1.5 s (and the frame that takes it) apart.
TEST(Snapshots, TheSixteenPicturesAppearInOrderEachInItsState) {
    Series s;
    const size_t partsBefore = s.core().loop.tracks.size();
    const double start = s.seconds();  // the first frame saw a catalog and parts
    using Check = std::function<bool(Series&)>;
    auto& r = s.root();
    tbx::Tambrix& c = s.core();
    const std::vector<std::pair<const char*, Check>> states{
        {"01-main", [&](auto&) { return r.rightTab == 0 && !r.mixerShown && r.tourStep == -1 && !r.soundMapOpen; }},
        {"02-sound-tab", [&](auto&) { return r.rightTab == 1; }},
        {"03-sound-map", [&](auto&) { return r.rightTab == 0 && r.soundMapOpen && !r.soundMapLayer; }},
        {"04-song", [&](auto&) { return !r.soundMapOpen && c.loop.song_mode; }},
        {"05-mixer", [&](auto&) { return r.mixerShown && !c.loop.song_mode; }},
        {"06-libraries", [&](auto&) { return !r.mixerShown && r.librariesOpen; }},
        {"07-tour-part", [&](auto&) { return !r.librariesOpen && r.tourStep == 7; }},
        {"08-tour-swing", [&](auto&) { return r.tourStep == 2; }},
        {"09-update", [&](auto&) { return r.tourStep == -1 && r.updateNoticeOpen; }},
        {"10-main-after", [&](auto&) { return !r.updateNoticeOpen && !r.mixerShown && !c.loop.song_mode; }},
        {"11-four-bars",
         [&](auto&) {
             const tbx::BarFill* fill = tbx::barFill(c.loop, 3);
             return c.loop.length_bars == 4 && r.stepTool == 2 && fill != nullptr && fill->type == "snare_roll";
         }},
        {"12-tour-tools", [&](auto&) { return r.tourStep == 5; }},
        {"13-four-bars-many",
         [&](auto&) {
             const auto& parts = c.loop.tracks;
             if (r.tourStep != -1 || parts.size() != partsBefore + 4) return false;
             const tbx::Role added[] = {tbx::Role::Tom, tbx::Role::Ride, tbx::Role::PercHigh, tbx::Role::Crash};
             for (size_t i = 0; i < 4; ++i)
                 if (parts[partsBefore + i].role != added[i]) return false;
             // The rows scrolled to their end (the rows clamp the 1000 asked for).
             return r.rowsScroll > 0.f && r.gridPage == 1 && !r.followPlay;
         }},
        {"14-song-four-bars", [&](auto&) { return c.loop.song_mode; }},
        {"15-own-bars-34",
         [&](auto&) {
             return !c.loop.song_mode && r.stepTool == 0 && !tbx::bars34Linked(c.loop) && r.gridPage == 1 &&
                    !r.followPlay;
         }},
        {"16-tap-to-build",
         [&](auto&) {
             // Ten taps a pass (four kicks, two claps, four hats), two passes,
             // the kick first at a sixteenth that has two.
             const double sixteenth = 0.12096774193548387;
             return c.tapListening.load() && c.taps.size() == 20 && c.taps[0].lane == 0 && c.taps[1].lane == 2 &&
                    c.taps[2].lane == 0 && c.taps[3].lane == 1 && c.taps[0].seconds == 1000.0 &&
                    c.taps[3].seconds == 1000.0 + 4 * sixteenth && c.taps[19].seconds == 1000.0 + 30 * sixteenth;
         }},
    };

    std::vector<std::string> seen;
    std::vector<double> times;
    for (int i = 0; i < 60 * 40 && seen.size() < states.size(); ++i) {
        s.frame();
        const std::vector<std::string> now = pngNames(s.dir.path);
        if (now.size() == seen.size()) continue;
        ASSERT_EQ(now.size(), seen.size() + 1) << "two pictures in one frame";
        const size_t k = seen.size();
        const std::string want = std::string(states[k].first) + ".png";
        ASSERT_EQ(now.back(), want) << "pictures out of order";
        EXPECT_TRUE(states[k].second(s)) << want << " was taken in another state";
        seen = now;
        times.push_back(s.seconds());
    }
    ASSERT_EQ(seen.size(), 16u);
    s.frame();  // the step after the last picture ends the series
    EXPECT_EQ(s.root().shotStep, 16);
    EXPECT_NEAR(times[0] - start, 2.0, 2.5 * kFrameMs / 1000.0);
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_NEAR(times[k] - times[k - 1], 1.5, 2.5 * kFrameMs / 1000.0) << kNames[k];

    // Finished: no more pictures, however long the window stays.
    for (int i = 0; i < 60 * 4; ++i) s.frame();
    EXPECT_EQ(pngNames(s.dir.path).size(), 16u);

    // Every picture is a whole PNG of the window, and no temporary file is left.
    std::vector<fs::path> files;
    for (const char* name : kNames) files.push_back(s.dir.path / (std::string(name) + ".png"));
    TempDir scratch;
    const std::vector<std::string> said = readPngs(scratch.path, files, false);
    ASSERT_EQ(said.size(), 16u);
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(said[k], std::string(kNames[k]) + ".png 1280 760");
    EXPECT_EQ(tbxtest::filesIn(s.dir.path).size(), 17u) << "the pictures and the log, nothing else";
}

// The log: its first line at the first call, then one line every 2 s (the
// first tick more than 2 s after the last) for as long as the window runs,
// also after the series ended, each in the one format.
TEST(Snapshots, TheLogSaysEveryTwoSecondsWhereTheSeriesIs) {
    Series s;
    std::vector<std::string> lines = logLines(s.dir.path);
    ASSERT_EQ(lines.size(), 1u) << "the first line comes with the first frame";
    const std::regex format("tick step=(-1|\\d+) cat=([01]) loading=([01]) tracks=(\\d+) pending=([01]) draws=(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, format)) << lines[0];
    // The first frame's call, before it started the series.
    EXPECT_EQ(m[1], "-1");
    EXPECT_EQ(m[2], "1");
    EXPECT_EQ(m[3], "0");
    EXPECT_EQ(std::stoul(m[4]), s.core().loop.tracks.size());

    // The series' 25 s and beyond: 20 more lines, each in the first frame
    // more than 2 s after the one before (at 2 s plus a frame at most).
    for (int i = 0; i < 41 * 60; ++i) s.frame();
    lines = logLines(s.dir.path);
    EXPECT_EQ(lines.size(), 21u);
    int lastStep = -2, lastDraws = -1;
    bool pending = false;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        const int step = std::stoi(m[1]), draws = std::stoi(m[6]);
        EXPECT_GE(step, lastStep) << line;
        EXPECT_GE(draws, lastDraws) << line;
        pending = pending || m[5] == "1";
        lastStep = step;
        lastDraws = draws;
    }
    EXPECT_EQ(lastStep, 16) << "lines go on after the series";
    EXPECT_FALSE(pending) << "a picture is never left pending over a tick";
}

// Nothing is written and the guided tour starts as usual for a first-time
// user: without the variable, with it empty, and inside a host (which never
// runs the series, whatever its environment says).
TEST(Snapshots, NothingWithoutTheFolderOrInsideAHost) {
    struct Case {
        const char* name;
        bool set, empty;
        iplug::EAPI api;
    };
    const Case cases[] = {
        {"unset", false, false, iplug::kAPIAPP},
        {"empty", true, true, iplug::kAPIAPP},
        {"in a host", true, false, iplug::kAPIVST3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        tbxtest::EnvVar variable("TBX_SNAP_DIR",
                                 c.set ? std::optional<std::string>(c.empty ? "" : dir.str()) : std::nullopt);
        tbxtest::UiRig ui(true, c.api);
        // A first-time user, the tour not decided yet (the rig is a returning user).
        ui.t().tipsSeen = false;
        ui.root->tourStep = -2;
        ui.driver.RunFor(27000.0);  // the series' time and more
        EXPECT_TRUE(tbxtest::filesIn(dir.path).empty());
        EXPECT_EQ(ui.root->shotStep, -1);
        EXPECT_EQ(ui.root->tourStep, 0) << "the tour did not start";
    }
}

// A library without sounds builds no loop: the series never starts, but
// the log says so every 2 s.
TEST(Snapshots, WithoutPartsTheSeriesWaitsAndTheLogSaysSo) {
    Series s(iplug::kAPIAPP, false);
    ASSERT_TRUE(s.core().loop.tracks.empty());
    for (int i = 0; i < 60 * 7; ++i) s.frame();
    EXPECT_TRUE(pngNames(s.dir.path).empty());
    EXPECT_EQ(s.root().shotStep, -1);
    const std::vector<std::string> lines = logLines(s.dir.path);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex("tick step=-1 cat=1 loading=0 tracks=0 pending=0 draws=\\d+")))
            << line;
}

// Both channel orders of the same premultiplied pixels make the same PNG,
// read by the independent reader as straight (not premultiplied) colours;
// an older file at the name is replaced whole.
TEST(Snapshots, SavePngWritesBothChannelOrders) {
    // Three by two: opaque red, green and blue; half-transparent white;
    // transparent; a quarter-opaque grey of level 128 (premultiplied 32).
    struct Pixel {
        uint8_t r, g, b, a;
    };
    const Pixel premultiplied[] = {{255, 0, 0, 255},     {0, 255, 0, 255}, {0, 0, 255, 255},
                                   {128, 128, 128, 128}, {0, 0, 0, 0},     {32, 32, 32, 64}};
    const char* const straight = "255,0,0,255 0,255,0,255 0,0,255,255 255,255,255,128 0,0,0,0 128,128,128,64";
    std::vector<uint8_t> rgba, bgra;
    for (const Pixel& p : premultiplied) {
        rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
        bgra.insert(bgra.end(), {p.b, p.g, p.r, p.a});
    }
    TempDir dir;
    const fs::path a = dir.path / "rgba.png", b = dir.path / "bgra.png";
    std::ofstream(b) << "an older file";
    ASSERT_TRUE(tbxupd::savePng(a.string(), 3, 2, rgba.data(), false));
    ASSERT_TRUE(tbxupd::savePng(b.string(), 3, 2, bgra.data(), true));
    const std::vector<std::string> said = readPngs(dir.path, {a, b}, true);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], std::string("rgba.png 3 2 ") + straight);
    EXPECT_EQ(said[1], std::string("bgra.png 3 2 ") + straight);
    EXPECT_EQ(tbxtest::filesIn(dir.path).size(), 3u) << "no temporary file is left";
}

// A buffer or size it cannot write, and places it cannot write to: false,
// no temporary file, and an older file as it was.
TEST(Snapshots, SavePngRefusesAndLeavesNothingBehind) {
    TempDir dir;
    const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const fs::path file = dir.path / "a file";
    std::ofstream(file) << "not a folder";
    const fs::path readOnly = dir.path / "read-only";
    fs::create_directories(readOnly);
    const fs::path older = readOnly / "shot.png";
    std::ofstream(older) << "older";
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into any folder whatever its bits say: the read-only row
    // then proves nothing and is left out.
    const bool bitsHold = ::access(readOnly.c_str(), W_OK) != 0;

    struct Case {
        const char* name;
        std::string path;
        int width, height;
        const uint8_t* data;
        bool skip;
    };
    const std::string ok = (dir.path / "ok.png").string();
    const Case cases[] = {
        {"no buffer", ok, 4, 4, nullptr, false},
        {"no width", ok, 0, 4, pixels.data(), false},
        {"negative height", ok, 4, -1, pixels.data(), false},
        {"larger than any picture", ok, 1 << 20, 1 << 20, pixels.data(), false},
        {"no path", "", 4, 4, pixels.data(), false},
        {"a file where the folder should be", (file / "shot.png").string(), 4, 4, pixels.data(), false},
        {"a missing folder", (dir.path / "missing" / "shot.png").string(), 4, 4, pixels.data(), false},
        {"a folder of the system's", "/proc/tbx-shot.png", 4, 4, pixels.data(), false},
        {"a read-only folder", older.string(), 4, 4, pixels.data(), !bitsHold},
    };
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(tbxupd::savePng(c.path, c.width, c.height, c.data, true));
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(ok));
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
    EXPECT_EQ(tbxtest::filesIn(readOnly), std::vector<fs::path>{older});
    EXPECT_EQ(tbxtest::fileText(older), "older");
    EXPECT_EQ(tbxtest::fileText(file), "not a folder");
}

}  // namespace
