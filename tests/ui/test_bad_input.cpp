// What a careless or hostile desktop can throw at the interface, through the
// program's own Build on the in-process test driver: events far outside the
// window, drags of thousands of pixels, drops of thousands of files or of a
// folder holding a pipe and a device, BUILD before the library is there, and
// window sizes beyond the limits. Nothing may crash, hang or change the loop
// except as the control under the event says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "../plugin/settle.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;

using Program = tbxtest::UiRig;

// Lets the import worker finish (at most 60 s: a hang fails here, not in
// CI's overall timeout) and takes its result as the frame would.
bool importSettles(tbx::Tambrix& t) {
    for (int i = 0; i < 6000 && t.importBusy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (t.importBusy.load()) return false;
    t.ImportHousekeeping();
    return true;
}

TEST(BadInput, EventsFarOutsideTheWindowChangeNothing) {
    Program p;
    const std::string before = p.rig.json();
    const float far = 1e7f;
    const std::vector<std::pair<float, float>> points = {
        {-50.f, -50.f}, {1281.f, 761.f}, {-far, 36.f}, {far, far}, {std::numeric_limits<float>::lowest(), 0.f}};
    for (const auto& [x, y] : points) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        p.driver.MoveTo(x, y);
        p.driver.Click(x, y);
        p.driver.DoubleClick(x, y);
        p.driver.Press(x, y);
        p.driver.DragTo(-x, -y, 3);
        p.driver.Release(-x, -y);
        p.driver.Wheel(x, y, 1e6f);
        p.driver.Drop({"/nowhere/groove.mid"}, x, y);
        p.driver.Render();
    }
    EXPECT_EQ(p.rig.json(), before);
    EXPECT_FALSE(p.rig.t.player.playing.load());
}

// A drag that wanders 10,000 px away and ends outside the window still
// commits once, within the limits, and the press on a button that ends
// elsewhere is no drag at all.
TEST(BadInput, DragsOfTenThousandPixelsCommitOnceWithinTheLimits) {
    Program p;
    p.rig.t.SetBpm(124.f);
    p.driver.Render();
    const size_t undo = p.rig.t.undoList.size();
    const IRECT tempo = p.driver.RegionByTooltip("Drag up or down to change the tempo, double-click to type it");
    p.driver.Press(tempo.MW(), tempo.MH());
    p.driver.DragTo(tempo.MW() + 10000.f, tempo.MH() - 10000.f, 20);
    p.driver.DragTo(tempo.MW() - 10000.f, tempo.MH() + 10000.f, 20);
    p.driver.DragTo(-10000.f, -10000.f, 5);
    p.driver.Release(-10000.f, -10000.f);
    EXPECT_GE(p.rig.t.loop.bpm, 20.f);
    EXPECT_LE(p.rig.t.loop.bpm, 400.f);
    EXPECT_EQ(p.rig.t.undoList.size(), undo + 1);
    EXPECT_FALSE(p.root->bpmDragging);

    const std::string before = p.rig.json();
    p.driver.Render();
    const IRECT play = p.driver.RegionByTooltip("Play the loop");
    p.driver.Press(play.MW(), play.MH());
    p.driver.DragTo(play.MW() - 10000.f, play.MH() + 10000.f, 10);
    p.driver.Release(play.MW() - 10000.f, play.MH() + 10000.f);
    EXPECT_EQ(p.rig.json(), before);
    p.driver.Render();
}

// Thousands of dropped files are analysed up to the import's cap; a folder
// holding a pipe and a link to a device is read without blocking and
// neither is offered as a sound. The loop is untouched either way.
TEST(BadInput, HugeOrStrangeDropsNeitherHangNorTouchTheLoop) {
    tbxtest::TempDir dir;
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) {
        const fs::path f = dir.path / "many" / ("hit " + std::to_string(i) + ".wav");
        if (i == 0) fs::create_directories(f.parent_path());
        std::ofstream(f) << "not a wave";
        many.push_back(f.string());
    }
    const fs::path odd = dir.path / "odd";
    fs::create_directories(odd);
    ASSERT_EQ(::mkfifo((odd / "kick.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", odd / "snare.wav");
    std::ofstream(odd / "readme.txt") << "words";

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        size_t listed;  // files in the review (a drop is read up to 1,000)
    };
    const Case cases[] = {
        {"5,000 files", many, 1000},
        {"a folder with a pipe and a device", {odd.string()}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        const std::string before = p.rig.json();
        p.driver.Drop(c.paths, 640.f, 400.f);
        ASSERT_TRUE(importSettles(p.rig.t)) << "the import never finished";
        p.driver.Render();
        EXPECT_EQ(p.rig.json(), before);
        EXPECT_EQ(p.rig.t.importReview.size(), c.listed);
        for (const tbx::ImportItem& item : p.rig.t.importReview) {
            EXPECT_FALSE(item.ok) << item.path;
            EXPECT_NE(item.name, "kick.wav") << "a pipe is no sound";
            EXPECT_NE(item.name, "snare.wav") << "a device is no sound";
        }
    }
}

// Without a catalog (the library still loading) BUILD is grey and its place
// does nothing; once sounds are there it builds.
TEST(BadInput, BuildBeforeTheLibraryIsThereDoesNothing) {
    Program p(false);
    tbx::CatalogRef sounds = p.rig.t.catalog;
    p.rig.t.SetCatalog(nullptr);
    p.driver.Render();
    EXPECT_FALSE(p.driver.HasTooltip("Make the first loop"));
    p.rig.t.status.clear();
    p.driver.Click(1141.f, 36.f);
    EXPECT_TRUE(p.rig.t.loop.tracks.empty());
    EXPECT_EQ(p.rig.t.status, "");
    p.rig.t.SetCatalog(sounds);
    p.driver.Render();
    p.driver.ClickTooltip("Make the first loop");
    EXPECT_FALSE(p.rig.t.loop.tracks.empty());
}

// A window asked to be far smaller or larger than the design allows stays
// within zoom 1 to 2 and still draws.
TEST(BadInput, AWindowResizedBeyondItsLimitsStaysWithinThem) {
    Program p;
    IGraphics& g = p.driver.Graphics();
    const std::string before = p.rig.json();
    const std::vector<std::pair<int, int>> sizes = {{0, 0}, {-5, -5}, {10, 10}, {1279, 759}, {100000, 100000},
                                                    {std::numeric_limits<int>::max(), 800}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        g.Resize(g.ScaleForWindowSize(w, h));
        EXPECT_GE(g.GetDrawScale(), 1.f);
        EXPECT_LE(g.GetDrawScale(), 2.f);
        const Image frame = p.driver.Render();
        EXPECT_EQ(frame.Width(), g.WindowWidth());
    }
    EXPECT_EQ(p.rig.json(), before);
}

// Steps clicked while the library reloads are edits like any other: the
// reload adopts the same sounds under the edited loop and keeps every edit.
TEST(BadInput, StepsClickedWhileTheLibraryReloadsAreKept) {
    tbxtest::TempDir dir;
    const tbxdemo::DemoSummary demo = tbxtest::smallDemoLibrary(dir.path);
    ASSERT_FALSE(demo.libraryDir.empty());
    Program p(false);
    tbx::Tambrix& t = p.rig.t;
    t.userSoundsPath = demo.userDir;
    t.LoadLibraryAsync(demo.libraryDir);
    ASSERT_TRUE(tbxtest::settle(t));
    t.Build("tech_house", 0.f);
    ASSERT_FALSE(t.loop.tracks.empty());
    p.driver.Render();

    // The first row's cells: the regions inside the grid's columns.
    std::vector<IRECT> cells;
    for (const tbxui::Hit& h : p.root->hits)
        if (h.rect.L >= 376.f && h.rect.R <= 896.f && h.rect.T >= 174.f && h.rect.B <= 212.f) cells.push_back(h.rect);
    ASSERT_GE(cells.size(), 8u);

    // Nothing adopts the reload until the clicks are done.
    t.LoadLibraryAsync(demo.libraryDir);
    ASSERT_TRUE(t.loading.load() || t.loadReady.load());
    for (size_t i = 1; i < cells.size(); i += 2) {
        p.driver.Click(cells[i].MW(), cells[i].MH());
        p.driver.Render();
    }
    const std::string edited = p.rig.json();
    ASSERT_TRUE(tbxtest::settle(t));
    p.driver.Render();
    EXPECT_EQ(p.rig.json(), edited);
    EXPECT_FALSE(t.undoList.empty());
}

}  // namespace
