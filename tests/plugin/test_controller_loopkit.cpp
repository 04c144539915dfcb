// Loop to kit through the controller: slicing on the worker with the
// library reference kept per catalog, the kit's sounds heard alone, the loop
// part each kit part would fill, the genre pick, and the three ways of using
// a kit (its groove as a manual tempo that a variation keeps, its sounds
// without touching the loop, both with the new sounds given to the written
// parts once the library has reloaded), with every call out of turn ignored.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "ctl_rig.h"
#include "analysis/genre_guesser.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_ref.h"
#include "audio/audition_mailbox.h"
#include "demolib/synth.h"
#include "jobs_fixture.h"
#include "model/roles.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"
#include "rules/rules.h"
#include "settle.h"

namespace {

namespace fs = std::filesystem;
using tbx::Role;
using tbx::Tambrix;

const char* const kWhere = ". They are in Documents / TAMBRIX / My Sounds.";

bool kitTakenOver(const Tambrix& t) { return !t.kitBusy.load() && !t.kitThread.joinable(); }

void finishKit(Tambrix& t) { ASSERT_TRUE(tbxtest::settle(t, kitTakenOver, 300.0)); }

// Until the kit's sounds are added and the reloaded library adopted.
void finishSounds(Tambrix& t) {
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) {
        return x.kitStage == 0 && kitTakenOver(x) && tbxtest::loadsIdle(x);
    }));
}

// The first group of `category` that plays in `role`.
std::string groupFor(const tbx::Rules& rules, const std::string& category, Role role) {
    for (const auto& [group, count] : rules.inventory.at(category))
        if (tbx::roleForGroup(rules, group) == role) return group;
    ADD_FAILURE() << "no " << category << " group plays " << tbx::roleLabel(role);
    return {};
}

tbx::Sample synthSound(tbxdemo::Voice voice, uint64_t seed) {
    const tbxdemo::Sound s = tbxdemo::render(voice, tbxtest::kJobRate, true, seed, 0.0, 0.0, false);
    tbx::Sample out;
    out.rate = tbxtest::kJobRate;
    out.left = s.left;
    out.right = s.right.empty() ? s.left : s.right;
    return out;
}

tbx::KitPart kitPart(const tbx::Rules& rules, const std::string& category, Role role, std::vector<int> steps,
                     tbx::Sample sound = {}) {
    tbx::KitPart p;
    p.category = category;
    p.hitClass = tbx::hitClassOf(category);
    p.group = groupFor(rules, category, role);
    p.confidence = 90;
    p.sound = std::move(sound);
    p.velocities.assign(steps.size(), 100);
    p.hitCount = static_cast<int>(steps.size());
    p.steps = std::move(steps);
    return p;
}

// A one-bar kit as the slicer would leave it.
tbx::LoopKit handKit(float bpm, std::vector<tbx::KitPart> parts) {
    tbx::LoopKit kit;
    kit.ok = true;
    kit.message = "a kit";
    kit.bpm = bpm;
    kit.swing = 0.5f;
    kit.bars = 1;
    kit.parts = std::move(parts);
    return kit;
}

// The kit on screen, as housekeeping leaves it after slicing.
void show(Tambrix& t, tbx::LoopKit kit, tbx::ml::GenreHint hint = {}) {
    t.pendingKit = std::move(kit);
    t.kitHint = std::move(hint);
    t.kitGenre.clear();
    t.kitStage = 2;
}

tbx::ml::GenreHint hintFor(const std::string& id, bool confident) {
    tbx::ml::GenreHint h;
    h.ok = true;
    h.confident = confident;
    h.genres = {{id, id, 60}, {"deep_house", "Deep House", 20}};
    h.families = {{"House", 80}};
    return h;
}

const tbx::Track* partOf(const tbx::Loop& loop, Role role) {
    for (const tbx::Track& t : loop.tracks)
        if (t.role == role) return &t;
    return nullptr;
}

// A controller on a catalog of silent sounds with a first loop: enough for
// everything that does not read or write audio files.
struct Light {
    Tambrix t;
    explicit Light(const std::string& genre = "tech_house") {
        t.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3()));
        t.seedSource = [n = uint64_t{0x1234}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        t.Build(genre, 0.0f);
        EXPECT_TRUE(t.hasLoop);
        EXPECT_EQ(t.loop.genre, genre);
    }
};

// ---------------------------------------------------------------------------
// Slicing

TEST(ControllerLoopKit, LoopToKitWaitsForALoopACatalogAndAnIdleJob) {
    Tambrix noCatalog;
    noCatalog.SetLoop(tbx::Loop{});
    Tambrix noLoop;
    noLoop.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3(), 1));
    Light shown, busy;
    shown.t.kitStage = 2;
    busy.t.kitBusy.store(true);
    for (Tambrix* t : {&noCatalog, &noLoop, &shown.t, &busy.t}) {
        const int stage = t->kitStage;
        t->status = "";
        t->LoopToKit("/nowhere/beat.wav");
        EXPECT_EQ(t->kitStage, stage);
        EXPECT_FALSE(t->kitThread.joinable());
        EXPECT_EQ(t->kitFileName, "");
        EXPECT_EQ(t->status, "");
    }
    busy.t.kitBusy.store(false);
}

// Whatever refuses a file ends as its sentence with a full stop; the loop,
// the undo list and "My Sounds" stay as they were and no kit is shown.
TEST(ControllerLoopKit, ABadLoopEndsWithItsSentence) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    const std::string notAudio = (rig.drop.path / "beat.mp3").string();
    std::ofstream(notAudio) << "ID3 not really";
    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {rig.put("silent.wav", tbxtest::silence(3.0)), "The file is silent."},
        {rig.put("pad.wav", tbxtest::pad(8.0)),
         "This sounds like music more than drums - Loop to kit needs a drum loop."},
        {rig.put("tick.wav", tbxtest::hit(200.0, 100)), "Too short for a loop (under a second)."},
        {rig.put("long.wav", tbxtest::drumLoop(120.0, 31)),
         "Too long: Loop to kit takes loops of up to 60 seconds (8 bars)."},
        {notAudio, "Loop to kit reads WAV and AIFF files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string before = t.loop.toJson(0);
        const size_t undo = t.undoList.size();
        t.LoopToKit(c.path);
        EXPECT_EQ(t.kitStage, 1);
        finishKit(t);
        EXPECT_EQ(t.kitStage, 0);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.loop.toJson(0), before);
        EXPECT_EQ(t.undoList.size(), undo);
        EXPECT_FALSE(t.kitCatalog);
    }
    EXPECT_TRUE(rig.userSounds().empty());
}

// A sliced loop is shown with a catalog to listen to (the whole loop, then
// each part's sound); the library reference is kept for the next loop on
// the same catalog and built again for another.
TEST(ControllerLoopKit, AKitIsShownAndItsReferenceServesItsCatalogOnly) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    const tbx::Sample beat = tbxtest::drumLoop(124.0, 2);
    const std::string path = rig.put("groove.wav", beat);

    t.LoopToKit(path);
    EXPECT_EQ(t.kitStage, 1);
    EXPECT_EQ(t.kitFileName, "groove.wav");
    finishKit(t);
    ASSERT_EQ(t.kitStage, 2) << t.status;
    ASSERT_TRUE(t.pendingKit.ok);
    ASSERT_TRUE(t.kitCatalog);
    const std::vector<tbx::Sample>& heard = t.kitCatalog->samples();
    ASSERT_EQ(heard.size(), t.pendingKit.parts.size() + 1);
    EXPECT_EQ(heard[0].id, "loop");
    EXPECT_EQ(heard[0].left.size(), beat.left.size());
    for (size_t i = 0; i < t.pendingKit.parts.size(); ++i)
        EXPECT_EQ(heard[i + 1].left, t.pendingKit.parts[i].sound.left) << i;
    EXPECT_TRUE(t.kitLoopSound.left.empty());
    const std::shared_ptr<const tbx::LoopKitRef> first = t.kitRef;
    ASSERT_TRUE(first);

    t.CancelKit();
    EXPECT_EQ(t.kitStage, 0);
    EXPECT_TRUE(t.pendingKit.parts.empty());
    t.LoopToKit(path);
    finishKit(t);
    EXPECT_EQ(t.kitStage, 2);
    EXPECT_EQ(t.kitRef, first) << "same catalog: the reference is reused";

    t.CancelKit();
    t.SetCatalog(std::make_shared<tbx::Catalog>(*t.catalog));
    t.LoopToKit(path);
    finishKit(t);
    EXPECT_EQ(t.kitStage, 2);
    ASSERT_TRUE(t.kitRef);
    EXPECT_NE(t.kitRef, first) << "another catalog: the reference is built again";
    EXPECT_TRUE(rig.userSounds().empty()) << "slicing adds nothing";
}

// -1 is the whole loop, i the sound of kit part i; a sound is heard alone on
// the program's own transport, while a host's running transport plays on.
TEST(ControllerLoopKit, AuditionPlaysTheLoopOrAPartAndStopsOnlyTheOwnTransport) {
    Light l;
    Tambrix& t = l.t;
    ASSERT_TRUE(t.OnReset(48000.0, 512));
    tbx::Sample whole = tbxtest::drumLoop(124.0, 1);
    whole.id = "loop";
    tbx::Sample clap = synthSound(tbxdemo::Voice::clap, 3);
    auto listen = std::make_shared<tbx::Catalog>();
    listen->setSamples({whole, clap});
    show(t, handKit(124.0f, {kitPart(t.LibRules(), "CLAP", Role::Clap, {4, 12}, clap)}));
    t.kitCatalog = listen;

    auto handed = [&t]() -> const tbx::SampleRef& {
        return t.auditionSounds[tbx::AuditionMailbox::slotOf(t.player.auditionRequests())];
    };
    uint32_t requests = t.player.auditionRequests();
    t.player.playing.store(true);
    t.AuditionKit(-1);
    ASSERT_EQ(t.player.auditionRequests(), ++requests);
    EXPECT_EQ(handed()->id, "loop");
    EXPECT_EQ(handed()->left.size(), whole.left.size());
    EXPECT_FALSE(t.player.playing.load());

    tbx::HeadlessHost host(t, 48000.0);
    host.setTempo(124.0);
    host.start();
    host.block(256);
    ASSERT_TRUE(t.player.hostPlaying());
    t.player.playing.store(true);
    t.AuditionKit(0);
    ASSERT_EQ(t.player.auditionRequests(), ++requests);
    EXPECT_EQ(handed()->left, clap.left);
    EXPECT_TRUE(t.player.playing.load());

    for (int index : {-2, 1, 1000}) {
        t.AuditionKit(index);
        EXPECT_EQ(t.player.auditionRequests(), requests) << index;
    }
    t.kitStage = 0;
    t.AuditionKit(0);
    EXPECT_EQ(t.player.auditionRequests(), requests) << "no kit shown";
}

// ---------------------------------------------------------------------------
// The kit on screen

TEST(ControllerLoopKit, KitTargetNamesThePartOfTheSameRoleOrANewOne) {
    Tambrix t;
    t.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3()));
    tbx::Loop loop;
    loop.genre = "tech_house";
    for (const auto& [id, role] : {std::pair{"kick", Role::Kick}, std::pair{"clap", Role::Clap}}) {
        tbx::Track tr;
        tr.id = id;
        tr.role = role;
        loop.tracks.push_back(tr);
    }
    t.SetLoop(loop);
    const tbx::Rules& rules = t.LibRules();
    show(t, handKit(120.0f, {kitPart(rules, "CLAP", Role::Clap, {4, 12}), kitPart(rules, "KICK", Role::Kick, {0, 8}),
                             kitPart(rules, "CLOSED_HAT", Role::ClosedHat, {2, 6})}));
    EXPECT_EQ(t.KitTarget(0), "Clap");
    EXPECT_EQ(t.KitTarget(1), "Kick");
    EXPECT_EQ(t.KitTarget(2), std::string("new ") + tbx::roleLabel(Role::ClosedHat));
    EXPECT_EQ(t.KitTarget(-1), "");
    EXPECT_EQ(t.KitTarget(3), "");

    t.loop.tracks.pop_back();  // the clap goes
    EXPECT_EQ(t.KitTarget(0), "new Clap");
    t.hasLoop = false;
    EXPECT_EQ(t.KitTarget(1), "");
}

TEST(ControllerLoopKit, PickingAGenreTwiceUnpicksItAndOnlyWhileAKitIsShown) {
    Tambrix t;
    t.PickKitGenre("techno");
    EXPECT_EQ(t.kitGenre, "");
    t.kitStage = 2;
    const std::pair<const char*, const char*> steps[] = {
        {"techno", "techno"}, {"techno", ""}, {"deep_house", "deep_house"}, {"techno", "techno"}};
    for (const auto& [pick, picked] : steps) {
        t.PickKitGenre(pick);
        EXPECT_EQ(t.kitGenre, picked) << pick;
    }
}

// ---------------------------------------------------------------------------
// Using the kit

// A genre not counted in sixteenths takes no groove: the loop and the undo
// list are as before, and the sentence says why.
TEST(ControllerLoopKit, NoGrooveForAGenreOfTwelveSteps) {
    Light l("shuffle_rock");
    Tambrix& t = l.t;
    ASSERT_EQ(t.loop.steps_per_bar, 12);
    show(t, handKit(100.0f, {kitPart(t.LibRules(), "KICK", Role::Kick, {0, 4, 8, 12})}));
    const std::string before = t.loop.toJson(0);
    const size_t undo = t.undoList.size();
    t.ApplyKit(true, false);
    EXPECT_EQ(t.loop.toJson(0), before);
    EXPECT_EQ(t.undoList.size(), undo);
    EXPECT_EQ(t.status, "This genre is not counted in 16ths - pick a 4/4 genre to use the groove.");
    EXPECT_FALSE(t.kitGrooveApplied);
    EXPECT_EQ(t.kitStage, 0);
    EXPECT_FALSE(t.pendingKit.ok);
}

// The kit's tempo becomes a manual, locked tempo in the same undo entry as
// the groove: a loop following the host would lose it at the next host tick,
// an unlocked one at the next variation.
TEST(ControllerLoopKit, TheGroovesTempoSurvivesTheNextVariation) {
    for (const bool followHost : {false, true}) {
        SCOPED_TRACE(followHost ? "following the host" : "automatic tempo");
        Light l;
        Tambrix& t = l.t;
        if (followHost) {
            tbxtest::hostReports(t, 131.0);
            t.SetHostSync(true);
            ASSERT_TRUE(t.loop.bpm_host);
        } else {
            ASSERT_TRUE(t.loop.bpm_auto);
        }
        const std::string before = t.loop.toJson(0);
        const size_t undo = t.undoList.size();
        const tbx::Rules& rules = t.LibRules();
        show(t, handKit(97.3f, {kitPart(rules, "KICK", Role::Kick, {0, 4, 8, 12}),
                                kitPart(rules, "CLAP", Role::Clap, {4, 12})}));
        t.ApplyKit(true, false);
        EXPECT_EQ(t.status, "Groove written into 2 parts.");
        EXPECT_EQ(t.undoList.size(), undo + 1);
        EXPECT_TRUE(t.kitGrooveApplied);
        EXPECT_EQ(t.kitStage, 0);
        EXPECT_FLOAT_EQ(t.loop.bpm, 97.3f);
        EXPECT_FALSE(t.loop.bpm_auto);
        EXPECT_FALSE(t.loop.bpm_host);
        EXPECT_TRUE(t.loop.bpm_lock);

        t.Housekeeping();
        t.LoadVariation(0xfeed);
        EXPECT_FLOAT_EQ(t.loop.bpm, 97.3f);
        t.Undo();
        t.Undo();
        EXPECT_EQ(t.loop.toJson(0), before) << "one undo entry for groove and tempo";
    }
}

// A picked genre is built before the groove only when the guess is
// confident, lists it, it is not the loop's own and it counts sixteenths.
TEST(ControllerLoopKit, APickedGenreIsBuiltOnlyWhenTheGuessStandsBehindIt) {
    struct Case {
        const char* name;
        tbx::ml::GenreHint hint;
        std::string pick;
        bool builds;
    };
    const Case cases[] = {
        {"confident", hintFor("techno", true), "techno", true},
        {"not confident", hintFor("techno", false), "techno", false},
        {"the loop's own genre", hintFor("tech_house", true), "tech_house", false},
        {"not guessed", hintFor("deep_house", true), "techno", false},
        {"twelve steps", hintFor("shuffle_rock", true), "shuffle_rock", false},
        {"nothing picked", hintFor("techno", true), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light l;
        Tambrix& t = l.t;
        const size_t undo = t.undoList.size();
        show(t, handKit(122.0f, {kitPart(t.LibRules(), "KICK", Role::Kick, {0, 4, 8, 12})}), c.hint);
        if (!c.pick.empty()) t.PickKitGenre(c.pick);
        t.ApplyKit(true, false);
        EXPECT_EQ(t.loop.genre, c.builds ? "techno" : "tech_house");
        EXPECT_EQ(t.kitGenre, "");
        EXPECT_EQ(t.undoList.size(), undo + 1) << "one entry: the build's, or the groove's";
        EXPECT_EQ(t.status, std::string(c.builds ? "Genre: Techno. " : "") + "Groove written into 1 part.");
    }
}

// Only the sounds: the loop is never touched; the sound is in "My Sounds"
// and, after the reload, in the catalog. While it is being added every other
// kit call waits.
TEST(ControllerLoopKit, SoundsOnlyLeaveTheLoopAloneAndReloadTheLibrary) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    show(t, handKit(120.0f, {kitPart(t.LibRules(), "CLAP", Role::Clap, {4, 12},
                                     synthSound(tbxdemo::Voice::clap, 11))}));
    t.kitFileName = "groove.wav";
    const std::string before = t.loop.toJson(0);
    const size_t undo = t.undoList.size();

    t.ApplyKit(false, true);
    EXPECT_EQ(t.kitStage, 3);
    t.CancelKit();
    t.ApplyKit(true, true);
    t.LoopToKit("/nowhere/beat.wav");
    EXPECT_EQ(t.kitStage, 3);
    finishSounds(t);

    EXPECT_EQ(t.status, std::string("1 sound added") + kWhere);
    EXPECT_EQ(t.loop.toJson(0), before);
    EXPECT_EQ(t.undoList.size(), undo);
    EXPECT_TRUE(t.pendingKit.parts.empty());
    EXPECT_TRUE(t.kitAssignments.empty());
    const std::vector<fs::path> added = rig.userSounds();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_GE(t.catalog->byId(added[0].stem().string()), 0);
}

// Groove and sounds: after the reload each part that took a kit rhythm plays
// the sound cut for it, unless its sound is locked.
TEST(ControllerLoopKit, BothGiveTheWrittenPartsTheirNewSoundsUnlessLocked) {
    tbxtest::JobRig rig;
    Tambrix& t = *rig.t;
    const tbx::Track* kick = partOf(t.loop, Role::Kick);
    ASSERT_NE(kick, nullptr);
    const std::string kickId = kick->id, kickSound = kick->sample;
    t.ToggleLockSample(kickId);
    ASSERT_TRUE(t.loop.track(kickId)->lock_sample);
    const tbx::Rules& rules = t.LibRules();
    show(t, handKit(126.0f, {kitPart(rules, "KICK", Role::Kick, {0, 4, 8, 12}, synthSound(tbxdemo::Voice::kick, 5)),
                             kitPart(rules, "CLAP", Role::Clap, {4, 12}, synthSound(tbxdemo::Voice::clap, 6))}));
    t.kitFileName = "groove.wav";

    t.ApplyKit(true, true);
    EXPECT_EQ(t.kitStage, 3);
    finishSounds(t);
    EXPECT_EQ(t.status, std::string("Groove written into 2 parts. 2 sounds added") + kWhere);
    EXPECT_TRUE(t.kitAssignments.empty());
    ASSERT_EQ(rig.userSounds().size(), 2u);
    ASSERT_EQ(t.kitGroove.targets.size(), 2u);
    for (const auto& [index, partId] : t.kitGroove.targets) {
        const tbx::Track* part = t.loop.track(partId);
        ASSERT_NE(part, nullptr) << partId;
        if (index == 0) {
            EXPECT_EQ(part->sample, kickSound) << "locked";
            continue;
        }
        const int32_t at = t.catalog->byId(part->sample);
        ASSERT_GE(at, 0) << part->sample;
        const tbx::Sample& s = t.catalog->samples()[static_cast<size_t>(at)];
        EXPECT_TRUE(s.user);
        EXPECT_EQ(s.category, "CLAP");
    }
}

}  // namespace
