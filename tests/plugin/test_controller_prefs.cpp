// The controller's preferences and library folders: what it reads at start
// and writes back, a save that cannot write keeping the old file and saying
// so, the library choice refused while a load runs, the library line, the
// indexer's hand-over and the indexed loops offered for tempo matching.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "library/index_cache.h"
#include "plugin/controller.h"
#include "settle.h"

namespace {

using namespace tbx;
using tbxtest::TempDir;
namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not make them and would fail without
// a word. Binary mode keeps the bytes exact, which the whole-text comparison of the prefs file
// relies on.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Every path lies under the test's temporary folder. Nothing here creates the config folder, so a
// prefs.json in it comes either from writeText or from a save by the controller.
ControllerSetup setupIn(const TempDir& dir, const std::string& library) {
    ControllerSetup s;
    s.prefsPath = (dir.path / "config" / "prefs.json").string();
    s.indexCachePath = (dir.path / "config" / "library-index.json").string();
    s.userSoundsPath = (dir.path / "My Sounds").string();
    s.libraryPath = library;
    return s;
}

TEST(ControllerPrefs, ReadAtStartAndWrittenBackWhole) {
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    fs::create_directories(lib);
    writeText(dir.path / "config" / "prefs.json",
              R"({"library_folders": ["/a", 7, "/b"], "use_libraries": false, "tips_seen": true,
                  "latest": "1.2.3", "last_check": 1700000000, "unknown": 1})");
    Tambrix t(setupIn(dir, lib.string()));
    // The number 7 in the stored list is skipped, and the strings around it keep their order.
    EXPECT_EQ(t.libraryFolders, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_FALSE(t.useLibraries);
    EXPECT_TRUE(t.tipsSeen);
    EXPECT_EQ(t.latest, "1.2.3");
    EXPECT_EQ(t.lastCheck, 1700000000.0);
    EXPECT_NE(t.timer, nullptr);  // housekeeping every 50 ms from the framework's timers
    // Waits for the indexer as well as the loads, so that neither is still at work when the status
    // is read and the prefs are saved.
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && !p.indexBusy.load(); }));
    EXPECT_EQ(t.LibraryStatus(), "No sounds found in this folder");
    t.libraryFolders.push_back("/c");
    EXPECT_TRUE(t.SavePrefs());
    const std::string text = tbxtest::fileText(dir.path / "config" / "prefs.json");
    EXPECT_NE(text.find("\"/c\""), std::string::npos);
    // The file written above had no library entry, so this value can only come from the
    // controller's own state. Together with the dropped "unknown" key it shows that a save writes
    // the file anew and does not patch the old text.
    EXPECT_NE(text.find("\"library\": \"" + lib.string() + "\""), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
}

TEST(ControllerPrefs, ASaveOnAFullDiskKeepsTheOldFileAndSaysSo) {
    TempDir dir;
    const fs::path config = dir.path / "config";
    writeText(config / "prefs.json", R"({"tips_seen": true})");
    Tambrix t(setupIn(dir, (dir.path / "lib").string()));
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && !p.indexBusy.load(); }));
    // More than the disk takes: 32 long folder names.
    t.libraryFolders.assign(32, std::string(4000, 'f'));
    // The list holds 32 * 4000 = 128000 characters against a limit of 4096 bytes, so the write
    // cannot finish. The status sentence leaves through err, which makes the run.err check below
    // the proof that the user is told.
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(4096, [&](std::string& err) {
        const bool ok = t.SavePrefs();
        err = t.status;
        return ok;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.err.empty());
    // Compares the whole text, so a truncated or half-written file fails here too.
    EXPECT_EQ(tbxtest::fileText(config / "prefs.json"), R"({"tips_seen": true})");
}

TEST(ControllerPrefs, ChoosingALibraryWhileOneLoadsDoesNothing) {
    TempDir dir;
    fs::create_directories(dir.path / "one");
    fs::create_directories(dir.path / "two");
    ControllerSetup s = setupIn(dir, (dir.path / "one").string());
    s.start = false;
    Tambrix t(s);
    t.LoadLibraryAsync((dir.path / "one").string());
    // Called with no settle after the load was started, so the controller still counts that load
    // as running.
    t.ChooseLibrary((dir.path / "two").string());
    // The test wrote no prefs itself, so a file here would mean that the refused choice had been
    // saved.
    EXPECT_FALSE(fs::exists(dir.path / "config" / "prefs.json"));
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && !p.indexBusy.load(); }));
    EXPECT_EQ(t.libraryPath, (dir.path / "one").string());
    // The same call is accepted once the load is idle: the path changes and is saved.
    t.ChooseLibrary((dir.path / "two").string());
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && !p.indexBusy.load(); }));
    EXPECT_EQ(t.libraryPath, (dir.path / "two").string());
    EXPECT_NE(tbxtest::fileText(dir.path / "config" / "prefs.json").find("two"), std::string::npos);
}

TEST(ControllerPrefs, IndexedLoopsNearestTheTempoFirst) {
    TempDir dir;
    ControllerSetup s = setupIn(dir, "");
    s.start = false;
    Tambrix t(s);
    std::vector<IndexEntry> entries;
    for (const auto& [name, bpm] : std::vector<std::pair<std::string, float>>{
             {"at120.wav", 120.0f}, {"none.wav", 0.0f}, {"at126.wav", 126.0f}, {"gone.wav", 124.0f}}) {
        IndexEntry e;
        e.path = (dir.path / name).string();
        e.ok = true;
        e.loop = true;
        e.bpm = bpm;
        e.length_ms = 4000;
        // gone.wav stays in the index without a file on disk, so four entries give three loops.
        if (name != "gone.wav") writeText(e.path, "x");
        entries.push_back(e);
    }
    ASSERT_TRUE(saveIndexCache(t.indexCachePath, entries));
    const auto loops = t.IndexedLoops(10);
    ASSERT_EQ(loops.size(), 3u);
    // 126 comes before 120 for a controller tempo above 123, the midpoint; at 124 the distances
    // are 2 and 4.
    EXPECT_EQ(loops[0].first, "at126.wav  (126 BPM)");
    EXPECT_EQ(loops[1].first, "at120.wav  (120 BPM)");
    // A tempo of 0 counts as unknown: the loop sorts last and its label has no BPM.
    EXPECT_EQ(loops[2].first, "none.wav");
    EXPECT_EQ(t.IndexedLoops(1).size(), 1u);
}

TEST(ControllerPrefs, IndexingWithoutFoldersDoesNothing) {
    TempDir dir;
    ControllerSetup s = setupIn(dir, "");
    s.start = false;
    Tambrix t(s);
    t.indexText = "as before";
    t.StartIndexing();
    EXPECT_FALSE(t.indexBusy.load());
    // A quick run could already have cleared indexBusy; a thread that was never started also
    // leaves nothing to join.
    EXPECT_FALSE(t.indexThread.joinable());
    EXPECT_EQ(t.indexText, "as before");
}

}  // namespace
