// The libraries overlay on the in-process test driver: opened from the
// Sounds menu; the box's height from the folders and the suggestions; adding
// a suggestion, adding a folder through the dialog (new, known, cancelled,
// beyond the 32 allowed) and removing one, each written to the preferences;
// the use switch with and without a library load running; indexing a real
// folder that holds a fifo and a link to /dev/zero among its sounds, with
// the folder buttons gone while it runs and the indexer's summary after it;
// the progress row and its Stop; and its golden picture.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pixels.h"
#include "../common/env_var.h"
#include "../common/golden.h"
#include "../common/temp_dir.h"
#include "library/wav_write.h"
#include "plugin/prefs.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
namespace fs = std::filesystem;
using tbxtest::TempDir;

constexpr const char* kSoundsTip = "Add your own sounds, or pick another library folder";
constexpr const char* kOnTip = "On: sure hits from these folders can be picked. Click to stop using them";
constexpr const char* kOffTip = "Off: the folders stay indexed but are not used";

// The box's rectangle for a height, centred in the 1280 x 760 window.
IRECT boxFor(float height) { return IRECT(230.f, 380.f - height / 2.f, 1050.f, 380.f + height / 2.f); }

// Where the overlay puts its rows and buttons, for `folders` chosen folders
// and `offered` suggestions shown.
struct Layout {
    IRECT box;
    float firstFolder = 0.f;      // top of the first folder row
    float firstSuggestion = 0.f;  // top of the first suggestion row
    IRECT close() const { return IRECT(box.R - 120.f, box.T + 24.f, box.R - 28.f, box.T + 56.f); }
    IRECT remove(int i) const { return rowButton(firstFolder + 34.f * static_cast<float>(i)); }
    IRECT add(int i) const { return rowButton(firstSuggestion + 34.f * static_cast<float>(i)); }
    IRECT addFolder() const { return IRECT(box.L + 28.f, box.B - 64.f, box.L + 168.f, box.B - 30.f); }
    IRECT toggle() const { return IRECT(box.L + 178.f, box.B - 64.f, box.L + 340.f, box.B - 30.f); }
    IRECT indexNow() const { return IRECT(box.R - 160.f, box.B - 64.f, box.R - 28.f, box.B - 30.f); }
    IRECT stop() const { return IRECT(box.R - 128.f, box.B - 64.f, box.R - 28.f, box.B - 30.f); }
    IRECT indexText() const { return IRECT(box.L + 360.f, box.B - 64.f, box.R - 170.f, box.B - 30.f); }
    IRECT progressText() const { return IRECT(box.L + 360.f, box.B - 70.f, box.R - 140.f, box.B - 54.f); }
    IRECT track() const { return IRECT(box.L + 360.f, box.B - 51.f, box.R - 140.f, box.B - 43.f); }
    IRECT rowButton(float y) const { return IRECT(box.R - 118.f, y + 3.f, box.R - 32.f, y + 27.f); }

    Layout(size_t folders, size_t offered) {
        const float n = static_cast<float>(std::min<size_t>(std::max<size_t>(folders, 1), 8));
        const float s = static_cast<float>(std::max<size_t>(offered, 1));
        box = boxFor(std::clamp(34.f * s + 34.f * n + 260.f, 340.f, 600.f));
        firstFolder = box.T + 136.f;
        const float afterFolders = folders == 0 ? firstFolder + 30.f : firstFolder + 34.f * n;
        firstSuggestion = afterFolders + 28.f;
    }
};

using tbxtest::inkWidth;

using tbxtest::near;

// A short mono WAV the indexer can read.
void writeHit(const fs::path& path) {
    std::vector<float> pcm(4800);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 600.0) * std::sin(0.05 * static_cast<double>(i)));
    ASSERT_EQ(tbx::writeWavFile(path, 48000, pcm.data(), pcm.data(), pcm.size(), 16, false), "");
}

// The window with the overlay opened from the Sounds menu; the preferences,
// the index and HOME (where the suggestions are looked for) in a folder of
// the test's own.
struct Libraries : tbxtest::UiRig {
    TempDir dir;
    tbxtest::EnvVar home{"HOME", dir.str()};

    Libraries() {
        t().tipsSeen = true;
        t().prefsPath = (dir.path / "prefs.json").string();
        t().indexCachePath = (dir.path / "index.json").string();
        driver.Render();
        driver.Platform().ChooseMenuItem(2);
        driver.ClickTooltip(kSoundsTip);
        rest();
    }
    Image rest() {
        driver.MoveTo(1270.f, 750.f);
        return driver.Render();
    }
    bool answers(const IRECT& r) const {
        return std::any_of(root->hits.begin(), root->hits.end(), [&](const tbxui::Hit& h) { return h.rect == r; });
    }
    void click(const IRECT& r) {
        ASSERT_TRUE(answers(r)) << r.L << "," << r.T << "," << r.R << "," << r.B;
        driver.Click(r.MW(), r.MH());
        rest();
    }
    tbx::Prefs saved() const { return tbx::readPrefs(dir.path / "prefs.json", 0); }
    float width(const char* face, float size, const std::string& text) {
        return driver.Graphics().MeasureText(tbxui::textStyle(face, size, tbxui::kInk), text);
    }
    // Waits for the indexer, then the controller's housekeeping adopts its end.
    void indexed() {
        for (int i = 0; i < 30000 && t().indexBusy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(t().indexBusy.load());
        t().IndexHousekeeping();
        driver.RunFor(100.0);
        rest();
    }
    std::vector<std::string> folders(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back((dir.path / ("pack " + std::to_string(i))).string());
        return out;
    }
};

// Found on a computer with nothing: both "nothing here" sentences, a box 340
// high, "Index now" disabled, and only Close, "Add folder..." and the switch
// answer.
TEST(LibrariesOverlay, OpensFromTheSoundsMenuOnAnEmptyComputer) {
    Libraries w;
    ASSERT_TRUE(w.root->librariesOpen);
    EXPECT_TRUE(w.root->librarySuggestions.empty());
    const Layout at(0, 0);
    EXPECT_EQ(at.box, boxFor(340.f));
    const Image img = w.rest();
    EXPECT_EQ(w.root->hits.size(), 3u);
    EXPECT_TRUE(w.answers(at.close()));
    EXPECT_TRUE(w.answers(at.addFolder()));
    EXPECT_EQ(w.driver.RegionByTooltip(kOnTip), at.toggle());
    EXPECT_FALSE(w.answers(at.indexNow()));
    const std::string none = "None yet. Add one of the folders found on this computer, or any folder.";
    EXPECT_NEAR(inkWidth(img, IRECT(at.box.L + 28.f, at.firstFolder, at.box.R - 28.f, at.firstFolder + 26.f)),
                w.width(tbxui::kFont500, 12.f, none), 3.f);
    const std::string nothing = "No usual sample folders here (FL Studio Packs, Splice, Ableton). Add any folder.";
    EXPECT_NEAR(
        inkWidth(img, IRECT(at.box.L + 28.f, at.firstSuggestion, at.box.R - 28.f, at.firstSuggestion + 26.f)),
        w.width(tbxui::kFont500, 12.f, nothing), 3.f);

    w.click(at.close());
    EXPECT_FALSE(w.root->librariesOpen);
}

// The box grows with the rows it shows: at most 8 folders and 5 suggestions
// not yet chosen count, and it stays between 340 and 600 high.
TEST(LibrariesOverlay, TheBoxFitsTheRowsItShows) {
    struct Case {
        const char* name;
        int folders;
        int suggestions;  // the first `chosen` of them are among the folders
        int chosen;
        size_t removes, adds;
        float height;
    };
    const Case cases[] = {
        {"one of each", 1, 1, 0, 1, 1, 340.f},
        {"three and two", 3, 2, 0, 3, 2, 430.f},
        {"a chosen suggestion is not offered", 4, 2, 1, 4, 1, 430.f},
        {"ten folders show eight", 10, 0, 0, 8, 0, 566.f},
        {"everything, at most 600", 10, 7, 0, 8, 5, 600.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Libraries w;
        w.t().libraryFolders = w.folders(c.folders);
        std::vector<std::string> offered;
        for (int i = 0; i < c.suggestions; ++i)
            offered.push_back(i < c.chosen ? w.t().libraryFolders[static_cast<size_t>(i)]
                                           : "/elsewhere/samples " + std::to_string(i));
        w.root->librarySuggestions = offered;
        w.rest();
        const Layout at(static_cast<size_t>(c.folders), c.adds);
        EXPECT_EQ(at.box, boxFor(c.height));
        EXPECT_TRUE(w.answers(at.close()));
        EXPECT_TRUE(w.answers(at.indexNow()));
        for (size_t i = 0; i < c.removes; ++i) EXPECT_TRUE(w.answers(at.remove(static_cast<int>(i)))) << i;
        for (size_t i = 0; i < c.adds; ++i) EXPECT_TRUE(w.answers(at.add(static_cast<int>(i)))) << i;
        // Close, the switch, "Add folder...", "Index now" and the rows' buttons.
        EXPECT_EQ(w.root->hits.size(), 4u + c.removes + c.adds);
    }
}

// "Add" takes a suggestion while fewer than 32 folders are chosen; "Remove"
// takes out every copy of its folder; both save the preferences.
TEST(LibrariesOverlay, AddAndRemoveWriteThePreferences) {
    Libraries w;
    const std::string found = (w.dir.path / "Music" / "Samples").string();
    fs::create_directories(found);
    w.root->librarySuggestions.clear();  // looked for again at the next frame
    w.rest();
    ASSERT_EQ(w.root->librarySuggestions, std::vector<std::string>{found});
    w.click(Layout(0, 1).add(0));
    EXPECT_EQ(w.t().libraryFolders, std::vector<std::string>{found});
    EXPECT_EQ(w.saved().libraryFolders, std::vector<std::string>{found});
    EXPECT_FALSE(w.answers(Layout(1, 0).add(0))) << "a chosen folder is not offered again";

    // A double click on "Add" adds the folder once.
    w.t().libraryFolders.clear();
    w.rest();
    const IRECT add = Layout(0, 1).add(0);
    w.driver.DoubleClick(add.MW(), add.MH());
    EXPECT_EQ(w.t().libraryFolders, std::vector<std::string>{found});

    // Two copies of the first folder (as an older preferences file may hold).
    const std::vector<std::string> two = w.folders(2);
    w.t().libraryFolders = {two[0], found, two[0], two[1]};
    w.rest();
    w.click(Layout(4, 0).remove(0));
    const std::vector<std::string> left{found, two[1]};
    EXPECT_EQ(w.t().libraryFolders, left);
    EXPECT_EQ(w.saved().libraryFolders, left);

    // Full: the suggestion is offered but not taken; the file is written all the same.
    w.t().libraryFolders = w.folders(32);
    w.rest();
    fs::remove(w.dir.path / "prefs.json");
    w.click(Layout(32, 1).add(0));
    EXPECT_EQ(w.t().libraryFolders.size(), 32u);
    EXPECT_EQ(w.saved().libraryFolders.size(), 32u);
}

// The folder dialog: a new folder joins, a known one or a cancel changes
// nothing, a 33rd is refused; the preferences are written whenever a folder
// came back.
TEST(LibrariesOverlay, AddFolderThroughTheDialog) {
    struct Case {
        const char* name;
        int before;
        int pick;  // index into the test's folders; -1 cancel
        int after;
        bool saved;
    };
    const Case cases[] = {
        {"a new folder", 1, 5, 2, true},
        {"one already chosen", 2, 1, 2, true},
        {"cancelled", 2, -1, 2, false},
        {"a 33rd", 32, 40, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Libraries w;
        const std::vector<std::string> all = w.folders(41);
        w.t().libraryFolders.assign(all.begin(), all.begin() + c.before);
        w.rest();
        if (c.pick >= 0)
            w.driver.Platform().PickDirectory(all[static_cast<size_t>(c.pick)]);
        else
            w.driver.Platform().CancelDialog();
        w.click(Layout(static_cast<size_t>(c.before), 0).addFolder());
        w.rest();
        EXPECT_EQ(w.driver.Platform().Unanswered(), 0u);
        ASSERT_EQ(w.t().libraryFolders.size(), static_cast<size_t>(c.after));
        if (c.after > c.before) {
            EXPECT_EQ(w.t().libraryFolders.back(), all[static_cast<size_t>(c.pick)]);
        }
        EXPECT_EQ(fs::exists(w.dir.path / "prefs.json"), c.saved);
        if (c.saved) {
            EXPECT_EQ(w.saved().libraryFolders, w.t().libraryFolders);
        }
    }
}

// The switch flips the use of the libraries and saves it; it reloads the
// library only when no load runs.
TEST(LibrariesOverlay, TheSwitchSavesAndReloadsUnlessALoadRuns) {
    struct Case {
        const char* name;
        bool loading;
    };
    for (const Case& c : {Case{"idle", false}, Case{"a load runs", true}}) {
        SCOPED_TRACE(c.name);
        Libraries w;
        w.t().libraryPath = w.dir.str();
        w.t().loading.store(c.loading);
        const Layout at(0, 0);
        w.click(at.toggle());
        EXPECT_FALSE(w.t().useLibraries);
        EXPECT_FALSE(w.saved().useLibraries);
        EXPECT_EQ(w.driver.RegionByTooltip(kOffTip), at.toggle());
        EXPECT_EQ(w.t().loaderThread.joinable(), !c.loading) << "a reload started";
        EXPECT_FALSE(w.t().loadWanted());
        if (c.loading) w.t().loading.store(false);
        for (int i = 0; i < 30000 && w.t().loading.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.click(at.toggle());
        EXPECT_TRUE(w.t().useLibraries);
        EXPECT_TRUE(w.saved().useLibraries);
    }
}

// The progress row: "Looking for files ..." and an empty bar while nothing
// is counted, then the count and the bar's share; Stop raises the cancel
// flag; the folder buttons are gone while it runs, the switch stays.
TEST(LibrariesOverlay, ProgressRowAndStop) {
    Libraries w;
    w.t().libraryFolders = w.folders(1);
    w.root->librarySuggestions = {"/elsewhere/samples"};
    w.t().indexBusy.store(true);
    const Layout at(1, 1);
    Image img = w.rest();
    EXPECT_FALSE(w.answers(at.remove(0)));
    EXPECT_FALSE(w.answers(at.add(0)));
    EXPECT_FALSE(w.answers(at.addFolder()));
    EXPECT_FALSE(w.answers(at.indexNow()));
    EXPECT_TRUE(w.answers(at.toggle()));
    EXPECT_TRUE(w.answers(at.close()));
    EXPECT_NEAR(inkWidth(img, at.progressText()), w.width(tbxui::kFont500, 12.f, "Looking for files ..."), 3.f);
    const IRECT track = at.track();
    EXPECT_TRUE(near(img.Pixel(static_cast<int>(track.L + 10.f), static_cast<int>(track.MH())), tbxui::kCell));

    w.t().indexDone.store(30);
    w.t().indexTotal.store(120);
    img = w.rest();
    EXPECT_NEAR(inkWidth(img, at.progressText()), w.width(tbxui::kFont500, 12.f, "30 of 120 files"), 3.f);
    const float quarter = track.L + track.W() / 4.f;
    EXPECT_TRUE(near(img.Pixel(static_cast<int>(quarter - 4.f), static_cast<int>(track.MH())), tbxui::kInk));
    EXPECT_TRUE(near(img.Pixel(static_cast<int>(quarter + 4.f), static_cast<int>(track.MH())), tbxui::kCell));

    // More done than counted: the bar stops at its end.
    w.t().indexDone.store(500);
    img = w.rest();
    EXPECT_TRUE(near(img.Pixel(static_cast<int>(track.R - 5.f), static_cast<int>(track.MH())), tbxui::kInk));
    EXPECT_TRUE(near(img.Pixel(static_cast<int>(track.R + 3.f), static_cast<int>(track.MH())), tbxui::kPanel));

    w.click(at.stop());
    EXPECT_TRUE(w.t().indexCancel.load());
    w.t().indexBusy.store(false);
    w.rest();
    EXPECT_TRUE(w.answers(at.indexNow()));
    EXPECT_FALSE(w.answers(at.stop()));
}

// A real folder, chosen through the dialog and indexed from the overlay: a
// fifo and a link to /dev/zero named like sounds sit among the hits, and
// neither holds the indexer up. Its summary becomes the status sentence and
// the row's text.
TEST(LibrariesOverlay, IndexesAFolderWithAFifoAndALinkToDevZero) {
    Libraries w;
    const fs::path pack = w.dir.path / "pack";
    fs::create_directories(pack / "Drums");
    for (int i = 0; i < 4; ++i) writeHit(pack / "Drums" / ("Kick " + std::to_string(i) + ".wav"));
    ASSERT_EQ(::mkfifo((pack / "Drums" / "Stuck.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", pack / "Drums" / "Endless.wav");

    w.driver.Platform().PickDirectory(pack.string());
    w.click(Layout(0, 0).addFolder());
    w.rest();
    ASSERT_EQ(w.t().libraryFolders, std::vector<std::string>{pack.string()});
    const Layout at(1, 0);
    w.click(at.indexNow());
    EXPECT_TRUE(w.t().indexThread.joinable()) << "the indexer runs on its own thread";
    w.indexed();
    EXPECT_EQ(w.t().indexTotal.load(), 4u) << "the fifo and the link are not among the files";
    ASSERT_FALSE(w.t().indexText.empty());
    EXPECT_NE(w.t().indexText, "Looking for sounds ...");
    EXPECT_EQ(w.root->shownStatus, "Your sound libraries: " + w.t().indexText + ".");
    const Image img = w.rest();
    EXPECT_TRUE(w.answers(at.indexNow()));
    const std::string shown =
        tbxui::Root::fit(w.driver.Graphics(), tbxui::kFont500, 12.f, w.t().indexText, at.indexText().W());
    EXPECT_NEAR(inkWidth(img, at.indexText()), w.width(tbxui::kFont500, 12.f, shown), 3.f);
}

// A Stop pressed at once ends the run early or lets it finish; either way
// the row returns to "Index now" with the indexer's summary.
TEST(LibrariesOverlay, StopEndsTheRun) {
    Libraries w;
    const fs::path pack = w.dir.path / "pack";
    fs::create_directories(pack);
    writeHit(pack / "Kick 0.wav");
    for (int i = 1; i < 200; ++i) fs::copy_file(pack / "Kick 0.wav", pack / ("Kick " + std::to_string(i) + ".wav"));
    w.t().libraryFolders = {pack.string()};
    w.rest();
    const Layout at(1, 0);
    w.driver.Click(at.indexNow().MW(), at.indexNow().MH());
    w.driver.Render();
    if (w.t().indexBusy.load()) w.driver.Click(at.stop().MW(), at.stop().MH());
    w.indexed();
    EXPECT_TRUE(w.answers(at.indexNow()));
    EXPECT_FALSE(w.t().indexText.empty());
}

TEST(LibrariesOverlay, Golden) {
    Libraries w;
    w.t().libraryFolders = {"/home/producer/Music/Samples/Vengeance Essential House Vol 3",
                            "/home/producer/Splice/sounds/packs/Deep Tech Toolkit"};
    w.root->librarySuggestions = {"/home/producer/Music/Samples/Vengeance Essential House Vol 3",
                                  "/home/producer/Music/Ableton/User Library", "/home/producer/Documents/Samples"};
    w.t().indexText = "1,204 sounds ready, 96 unsure, 310 loops";
    const Layout at(2, 2);
    w.driver.Render();  // the rows' regions, before the mouse comes
    w.driver.MoveTo(at.toggle().MW(), at.toggle().MH());
    w.driver.Render();
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "libraries_overlay"));
}

}  // namespace
