// The controller's command core and its catalog loader: the undo and redo
// lists (and a failed command leaving both exactly as they were), the
// variation history with its cursor, builds keeping locks, re-tuning to the
// key, and the loader thread with adoption: the first loop, a host loop that
// waits for its catalog, a load asked for while another runs, assignments
// that wait for their sounds and catalogs kept 30 s after replacement.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "demolib/demolib.h"
#include "../common/gen_fixture.h"
#include "generator/rng.h"
#include "plugin/controller.h"
#include "settle.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"

namespace {

using namespace tbx;
using tbxtest::TempDir;

std::vector<std::string> texts(const std::vector<Loop>& loops) {
    std::vector<std::string> out;
    for (const Loop& l : loops) out.push_back(l.toJson(0));
    return out;
}

// A controller on an in-memory catalog with a tech-house loop and seeds that
// repeat from run to run.
struct Built {
    Tambrix t;
    Rng seeds{7};
    explicit Built(std::shared_ptr<Catalog> catalog = tbxtest::fullCatalog(tbxtest::rules3())) {
        t.seedSource = [this] { return seeds.next(); };
        t.SetCatalog(std::move(catalog));
        t.Build("tech_house", 0.0f);
    }
};

TEST(ControllerUndo, ListKeepsFiftyAndAFailedCommandLeavesBothListsAsTheyWere) {
    Built b;
    Tambrix& t = b.t;
    ASSERT_TRUE(t.hasLoop);
    for (int i = 0; i < 60; ++i) {
        t.Push();
        t.loop.energy = i;
    }
    ASSERT_EQ(t.undoList.size(), 50u);
    EXPECT_EQ(t.undoList.front().energy, 9);  // the ten oldest states are gone
    for (int i = 0; i < 3; ++i) t.Undo();
    ASSERT_EQ(t.redoList.size(), 3u);
    ASSERT_EQ(t.undoList.size(), 47u);
    // Fill the list again so that the push drops its oldest entry.
    for (int i = 0; i < 3; ++i) t.Redo();
    const std::vector<std::string> undoBefore = texts(t.undoList);
    t.Undo();
    const std::vector<std::string> undoAfterUndo = texts(t.undoList);
    const std::vector<std::string> redoBefore = texts(t.redoList);
    ASSERT_FALSE(redoBefore.empty());
    // A command that pushes and then fails.
    t.Push();
    t.Fail("That did not work.");
    EXPECT_TRUE(texts(t.undoList) == undoAfterUndo);
    EXPECT_TRUE(texts(t.redoList) == redoBefore);
    EXPECT_EQ(t.status, "That did not work.");
    // At the cap: the push dropped the oldest entry; failing brings it back.
    t.Redo();
    ASSERT_EQ(t.undoList.size(), 50u);
    EXPECT_TRUE(texts(t.undoList) == undoBefore);
    t.Push();
    EXPECT_NE(texts(t.undoList).front(), undoBefore.front());
    t.Fail("No.");
    EXPECT_TRUE(texts(t.undoList) == undoBefore);
    EXPECT_TRUE(t.redoList.empty());
}

TEST(ControllerUndo, ACommandAfterUndosEmptiesRedo) {
    Built b;
    Tambrix& t = b.t;
    for (int i = 0; i < 4; ++i) t.LoadVariation(100 + i);
    for (int i = 0; i < 3; ++i) t.Undo();
    ASSERT_EQ(t.redoList.size(), 3u);
    const std::string now = t.loop.toJson(0);
    t.Push();
    t.loop.energy = 77;
    EXPECT_TRUE(t.redoList.empty());
    t.Redo();
    EXPECT_EQ(t.loop.energy, 77);
    t.Undo();
    EXPECT_TRUE(t.loop.toJson(0) == now);
}

TEST(ControllerHistory, KeepsTenAndAVariationAfterStepsCutsTheNewerEntries) {
    Built b;
    Tambrix& t = b.t;
    ASSERT_EQ(t.history.size(), 1u);
    EXPECT_EQ(t.historyCursor, 0);
    const std::string first = t.history.front().toJson(0);
    for (int i = 0; i < 10; ++i) t.LoadVariation(1000 + i);
    ASSERT_EQ(t.history.size(), 10u);
    EXPECT_EQ(t.historyCursor, 9);
    EXPECT_TRUE(t.history.front().toJson(0) != first);

    t.HistoryStep(-1);
    t.HistoryStep(-1);
    EXPECT_EQ(t.historyCursor, 7);
    t.LoadVariation(5000);
    EXPECT_EQ(t.history.size(), 9u);
    EXPECT_EQ(t.historyCursor, 8);
    EXPECT_TRUE(t.history.back().toJson(0) == t.loop.toJson(0));
    // Beyond either end nothing happens.
    const size_t undo = t.undoList.size();
    t.HistoryStep(1);
    EXPECT_EQ(t.historyCursor, 8);
    EXPECT_EQ(t.undoList.size(), undo);
}

TEST(ControllerHistory, AStepKeepsTheEditsOfTheEntryLeftAndTheNoteMap) {
    Built b;
    Tambrix& t = b.t;
    t.LoadVariation(42);
    t.loop.energy = 13;  // an edit of the newest entry
    const Loop edited = t.loop;
    t.HistoryStep(-1);
    t.loop.note_map = edited.note_map + 1;
    t.HistoryStep(1);
    EXPECT_EQ(t.loop.energy, 13);
    EXPECT_EQ(t.loop.note_map, edited.note_map + 1);  // the note assignment is not part of the history
    EXPECT_EQ(t.generationBase.energy, 13);
    t.loop.note_map = edited.note_map;
    EXPECT_TRUE(t.loop.toJson(0) == edited.toJson(0));
}

TEST(ControllerBuild, TheSameGenreKeepsLockedRhythmsAndSounds) {
    Built b;
    Tambrix& t = b.t;
    ASSERT_FALSE(t.loop.tracks.empty());
    Track& first = t.loop.tracks.front();
    first.lock_midi = true;
    first.lock_sample = true;
    const std::string id = first.id;
    const auto notes = first.notes;
    const std::string sample = first.sample;
    for (int i = 0; i < 3; ++i) {
        t.Build("tech_house", 0.0f);
        const Track* kept = t.loop.track(id);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->notes.size(), notes.size());
        EXPECT_EQ(kept->sample, sample);
    }
    EXPECT_EQ(t.history.size(), 4u);
    // An unknown genre changes nothing and pushes nothing.
    const size_t undo = t.undoList.size();
    t.Build("no_such_genre", 0.0f);
    EXPECT_EQ(t.undoList.size(), undo);
    EXPECT_EQ(t.loop.genre, "tech_house");
}

// Re-tuning a tom to the loop's key from its named key and its estimate.
TEST(ControllerKey, TonalPartsFollowTheNamedKeyOrTheEstimate) {
    struct Case {
        int key;
        int named;   // the sound's key from its name, -1 none
        float hz;    // its estimated pitch, 0 none
        float pitch; // the part's pitch afterwards (5 = unchanged)
    };
    const Case cases[] = {
        {2, 5, 349.23f, -3.0f},  // named F, heard near F, loop in D
        {2, 5, 440.0f, 5.0f},    // named F, heard near A: the estimate decides (A -> D is +5)
        {2, -1, 0.0f, 5.0f},     // nothing known: unchanged
        {2, 5, 0.0f, -3.0f},     // named only
        {11, 5, 0.0f, 6.0f},     // exactly six semitones up
        {0, 5, 0.0f, -5.0f},     // seven up becomes five down
        {-1, 5, 349.23f, 5.0f},  // no key: nothing happens
        {2, -1, 261.63f, 2.0f},  // C heard, no name: up to D
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.named << " " << c.hz);
        Built b;
        Tambrix& t = b.t;
        Track tom;
        tom.id = "tom";
        tom.role = Role::Tom;
        tom.pitch = 5.0f;
        const Sample& s = t.catalog->samples().front();
        tom.sample = s.id;
        tom.group = s.group;
        t.loop.tracks.push_back(tom);
        auto edited = std::make_shared<Catalog>(*t.catalog);
        edited->editSamples([&](std::vector<Sample>& all) {
            for (Sample& x : all) x.noteClass = -1;
            all.front().noteClass = c.named;
        });
        t.SetCatalog(edited);
        t.pitchCache[s.id] = c.hz;
        for (Track& x : t.loop.tracks) x.pitch = x.id == "tom" ? 5.0f : x.pitch;
        t.loop.key_root = c.key;
        t.ApplyKey();
        EXPECT_EQ(t.loop.track("tom")->pitch, c.pitch);
    }
}

TEST(ControllerKey, AnUnlockedKickTakesASoundOfItsGroupInTheKey) {
    for (const bool locked : {false, true}) {
        Built b;
        Tambrix& t = b.t;
        Track* kick = nullptr;
        for (Track& x : t.loop.tracks)
            if (x.role == Role::Kick) kick = &x;
        ASSERT_NE(kick, nullptr);
        kick->lock_sample = locked;
        const std::string group = kick->group;
        const std::string before = kick->sample;
        auto edited = std::make_shared<Catalog>(*t.catalog);
        std::string inD;
        edited->editSamples([&](std::vector<Sample>& all) {
            for (Sample& x : all) {
                x.noteClass = -1;
                if (x.id == before) x.noteClass = 5;
                else if (x.group == group && inD.empty()) {
                    x.noteClass = 2;
                    inD = x.id;
                }
            }
        });
        ASSERT_FALSE(inD.empty());
        t.SetCatalog(edited);
        t.loop.key_root = 2;
        t.ApplyKey();
        const Track* after = t.loop.track(kick->id);
        EXPECT_EQ(after->sample, locked ? before : inD);
    }
}

// ---------------------------------------------------------------------------
// The loader

struct DemoLib {
    TempDir dir;
    tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
};

const DemoLib& demo() {
    static DemoLib d;
    return d;
}

ControllerSetup setupFor(const std::string& library) {
    ControllerSetup s;
    s.libraryPath = library;
    s.userSoundsPath = demo().sum.userDir;
    s.start = false;
    return s;
}

TEST(ControllerLoader, TheFirstCatalogWithSoundsBuildsTheFirstLoop) {
    Tambrix t(setupFor(demo().sum.libraryDir));
    t.LoadLibraryAsync(demo().sum.libraryDir);
    ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
    ASSERT_TRUE(t.catalog);
    ASSERT_TRUE(t.hasLoop);
    EXPECT_EQ(t.loop.genre, "tech_house");
    EXPECT_EQ(t.history.size(), 1u);
    EXPECT_EQ(t.historyCursor, 0);
    EXPECT_TRUE(t.undoList.empty());
    EXPECT_EQ(t.candidateSeeds.size(), 6u);
    EXPECT_EQ(t.catalogKey, demo().sum.libraryDir + "\n" + demo().sum.userDir + "\nlibs");
}

TEST(ControllerLoader, AnEmptyFolderIsAdoptedWithoutALoop) {
    TempDir empty;
    Tambrix t;
    t.status = "before";
    t.LoadLibraryAsync(empty.str());
    ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
    ASSERT_TRUE(t.catalog);
    EXPECT_TRUE(t.catalog->samples().empty());
    EXPECT_FALSE(t.hasLoop);
    EXPECT_EQ(t.status, "before");
}

TEST(ControllerLoader, AHostLoopWaitingForItsCatalogBecomesTheLoop) {
    Built made;
    Loop host = made.t.loop;
    host.genre = "deep_house";
    host.zorva_amount = 37;
    Tambrix t(setupFor(demo().sum.libraryDir));
    t.pendingState = host.toJson(0);
    t.LoadLibraryAsync(demo().sum.libraryDir);
    ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
    ASSERT_TRUE(t.hasLoop);
    EXPECT_EQ(t.loop.genre, "deep_house");
    EXPECT_TRUE(t.pendingState.empty());
    EXPECT_EQ(t.ParamValue(Tambrix::kZorva), 37.0);
    EXPECT_TRUE(t.history.empty());  // no first build
}

// A load asked for while one runs is not dropped: it runs once the first
// has been adopted, and the last folder asked for wins.
TEST(ControllerLoader, ALoadAskedForDuringALoadRunsAfterIt) {
    TempDir empty;
    Tambrix t(setupFor(empty.str()));
    EXPECT_FALSE(t.LoadLibraryAsync(empty.str()));
    EXPECT_TRUE(t.LoadLibraryAsync(empty.str()));
    EXPECT_TRUE(t.LoadLibraryAsync(demo().sum.libraryDir));
    EXPECT_TRUE(t.loadWanted());
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && p.hasLoop; }));
    EXPECT_EQ(t.libraryPath, demo().sum.libraryDir);
    EXPECT_FALSE(t.catalog->samples().empty());
}

// A load finished but not yet adopted still holds its result: a new load
// waits for the adoption rather than start over it.
TEST(ControllerLoader, ALoadAskedForBeforeTheLastOneIsAdoptedWaits) {
    TempDir empty;
    Tambrix t(setupFor(empty.str()));
    t.LoadLibraryAsync(empty.str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!t.loadReady.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(t.loadReady.load());
    EXPECT_TRUE(t.LoadLibraryAsync(demo().sum.libraryDir));
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& p) { return tbxtest::loadsIdle(p) && p.hasLoop; }));
    EXPECT_EQ(t.libraryPath, demo().sum.libraryDir);
}

TEST(ControllerLoader, ProjectSoundsMissingFromTheLibraryAreReported) {
    struct Case {
        int lib;
        int missing;
        std::string status;
    };
    const Case cases[] = {
        {3, 1, "1 sound of this project is not in this library (library 3.0). They stay in the project: choose "
               "their library folder or replace them."},
        {3, 3, "3 sounds of this project are not in this library (library 3.0). They stay in the project: "
               "choose their library folder or replace them."},
        {4, 2, "This project was made with a newer TAMBRIX library. Update TAMBRIX to hear 2 of its sounds."},
    };
    Tambrix made(setupFor(demo().sum.libraryDir));
    made.LoadLibraryAsync(demo().sum.libraryDir);
    ASSERT_TRUE(tbxtest::settle(made, tbxtest::loadsIdle));
    ASSERT_TRUE(made.hasLoop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Loop host = made.loop;
        host.lib = c.lib;
        ASSERT_GE(static_cast<int>(host.tracks.size()), c.missing);
        // A newer library's ids are not resolved at all: only the parts
        // named missing are kept.
        if (c.lib >= 4) host.tracks.resize(static_cast<size_t>(c.missing));
        for (int i = 0; i < c.missing; ++i)
            host.tracks[static_cast<size_t>(i)].sample = "Kick_Nowhere_" + std::to_string(i + 90);
        Tambrix t(setupFor(demo().sum.libraryDir));
        t.pendingState = host.toJson(0);
        t.LoadLibraryAsync(demo().sum.libraryDir);
        ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
        ASSERT_TRUE(t.hasLoop);
        EXPECT_EQ(t.status, c.status);
    }
}

TEST(ControllerLoader, KitAssignmentsWaitForTheLoadThatBringsTheirSounds) {
    Tambrix t(setupFor(demo().sum.libraryDir));
    t.LoadLibraryAsync(demo().sum.libraryDir);
    ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
    ASSERT_TRUE(t.hasLoop);
    const std::string part = t.loop.tracks.front().id;
    // A sound this catalog lacks, with another load on its way: kept.
    t.kitAssignments = {{part, "Not_Yet_Here_1"}};
    t.LoadLibraryAsync(demo().sum.libraryDir);
    t.LoadLibraryAsync(demo().sum.libraryDir);
    ASSERT_TRUE(t.loadWanted());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (t.loading.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(
        std::chrono::milliseconds(5));
    t.Housekeeping();  // adopts the first; the second starts
    EXPECT_EQ(t.kitAssignments.size(), 1u);
    ASSERT_TRUE(tbxtest::settle(t, tbxtest::loadsIdle));
    EXPECT_TRUE(t.kitAssignments.empty());  // no load left that could bring it
}

TEST(ControllerLoader, ARetiredCatalogIsKeptThirtySeconds) {
    Tambrix t;
    auto a = tbxtest::fullCatalog(tbxtest::rules3(), 1);
    std::weak_ptr<const Catalog> watch = a;
    t.SetCatalog(std::move(a), 100.0);
    t.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3(), 1), 100.0);
    t.Housekeeping(130.0);
    EXPECT_FALSE(watch.expired());
    t.Housekeeping(130.5);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
