// The sound import through the controller: a drop analysed on the worker and
// reviewed with the usable files first, the adding with its sentence and the
// library reload that brings the new sounds, a single drum loop sent to loop
// to kit, and every call out of turn ignored.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jobs_fixture.h"
#include "plugin/controller.h"
#include "settle.h"

namespace {

namespace fs = std::filesystem;
using tbx::Tambrix;
using State = Tambrix::ImportState;

bool importTakenOver(const Tambrix& t) { return !t.importBusy.load() && !t.importThread.joinable(); }

// Housekeeping until the running phase has been taken over.
void finishPhase(Tambrix& t) { ASSERT_TRUE(tbxtest::settle(t, importTakenOver, 120.0)); }

std::vector<std::string> names(const std::vector<tbx::ImportItem>& items) {
    std::vector<std::string> out;
    for (const tbx::ImportItem& i : items) out.push_back(i.name);
    return out;
}

TEST(ControllerImport, TheReviewListsUsableFilesFirstAndAddingReloadsTheLibrary) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    // Path order: a library sound's twin, two named hits, a silent file.
    const fs::path twin = rig.drop.path / "a twin.wav";
    fs::copy_file(t.catalog->samples().front().path, twin);
    rig.put("b Kick 01.wav", tbxtest::hit(110));
    rig.put("c Clap 02.wav", tbxtest::hit(1400));
    rig.put("d silent.wav", tbxtest::silence(0.3));
    rig.put("e Rim 03.wav", tbxtest::hit(700));

    t.AnalyseImport({rig.drop.str()});
    EXPECT_EQ(t.importState, State::Analysing);
    finishPhase(t);
    ASSERT_EQ(t.importState, State::Review);
    EXPECT_EQ(names(t.importReview),
              (std::vector<std::string>{"b Kick 01.wav", "c Clap 02.wav", "e Rim 03.wav", "a twin.wav", "d silent.wav"}));
    for (size_t i = 0; i < t.importReview.size(); ++i) EXPECT_EQ(t.importReview[i].ok, i < 3) << i;
    EXPECT_EQ(t.importReview[3].problem.rfind("the same sound as ", 0), 0u) << t.importReview[3].problem;
    EXPECT_TRUE(t.importResult.empty());
    EXPECT_TRUE(rig.userSounds().empty()) << "nothing is copied before the add button";

    const std::string loopBefore = t.loop.toJson(0);
    t.CommitImport();
    EXPECT_EQ(t.importState, State::Adding);
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) {
        return x.importState == State::Idle && importTakenOver(x) && tbxtest::loadsIdle(x);
    }));
    EXPECT_EQ(t.status, "3 sounds added. They are in Documents / TAMBRIX / My Sounds.");
    EXPECT_TRUE(t.importReview.empty());
    EXPECT_EQ(t.loop.toJson(0), loopBefore);
    const std::vector<fs::path> added = rig.userSounds();
    ASSERT_EQ(added.size(), 3u);
    for (const fs::path& p : added) EXPECT_GE(t.catalog->byId(p.stem().string()), 0) << p;
}

TEST(ControllerImport, CallsOutOfTurnAreIgnored) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    const std::string kick = rig.put("Kick 1.wav", tbxtest::hit(100));
    const std::string clap = rig.put("Clap 1.wav", tbxtest::hit(1500));

    // Idle: nothing to add, nothing to cancel, nothing to drop.
    t.CommitImport();
    t.AnalyseImport({});
    EXPECT_EQ(t.importState, State::Idle);
    EXPECT_FALSE(t.importThread.joinable());

    // While a phase runs every call waits its turn.
    t.importBusy.store(true);
    t.AnalyseImport({kick});
    t.CommitImport();
    t.CancelImport();
    EXPECT_EQ(t.importState, State::Idle);
    EXPECT_FALSE(t.importThread.joinable());
    t.importBusy.store(false);

    // An analysis that ended but was not yet taken over is not a review.
    t.AnalyseImport({kick});
    for (int i = 0; i < 12000 && t.importBusy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(t.importBusy.load());
    t.CommitImport();
    EXPECT_EQ(t.importState, State::Analysing);
    finishPhase(t);
    ASSERT_EQ(names(t.importReview), std::vector<std::string>{"Kick 1.wav"});

    // A new drop during the review replaces it.
    t.AnalyseImport({clap});
    EXPECT_EQ(t.importState, State::Analysing);
    EXPECT_TRUE(t.importReview.empty());
    finishPhase(t);
    ASSERT_EQ(names(t.importReview), std::vector<std::string>{"Clap 1.wav"});

    t.CancelImport();
    EXPECT_EQ(t.importState, State::Idle);
    EXPECT_TRUE(t.importReview.empty());
    t.CommitImport();
    EXPECT_EQ(t.importState, State::Idle);
    EXPECT_TRUE(rig.userSounds().empty());
}

// One drum loop dropped onto the loop on screen becomes a kit; without a loop
// it is reviewed like any file and left out as a loop, with or without a
// catalog (then the compiled-in rulebook types it).
TEST(ControllerImport, OneDroppedLoopGoesToLoopToKitOnlyWhileALoopIsShown) {
    tbxtest::JobRig rig;
    const std::string path = rig.put("beat.wav", tbxtest::drumLoop());

    Tambrix& t = *rig.t;
    t.AnalyseImport({path});
    finishPhase(t);
    EXPECT_EQ(t.importState, State::Idle);
    EXPECT_TRUE(t.importReview.empty());
    EXPECT_NE(t.kitStage, 0);
    EXPECT_EQ(t.kitFileName, "beat.wav");
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) { return !x.kitBusy.load() && !x.kitThread.joinable(); }));

    Tambrix noLoop;
    noLoop.SetCatalog(t.catalog);
    Tambrix nothing;
    for (Tambrix* other : {&noLoop, &nothing}) {
        ASSERT_FALSE(other->hasLoop);
        other->AnalyseImport({path});
        finishPhase(*other);
        ASSERT_EQ(other->importState, State::Review);
        ASSERT_EQ(other->importReview.size(), 1u);
        EXPECT_TRUE(other->importReview[0].isLoop);
        EXPECT_EQ(other->importReview[0].leftOut, "Loop");
        EXPECT_EQ(other->kitStage, 0);
    }
}

}  // namespace
