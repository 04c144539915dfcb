// The loop and part editing commands of the controller: each one's guard,
// clamping, undo entry (one per gesture for continuous controls), re-tuning
// and status sentence, failures that leave the undo and redo lists exactly as
// they were, and the ctl words that reach them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange/step_edit.h"
#include "demolib/demolib.h"
#include "../common/gen_fixture.h"
#include "packages/processing.h"
#include "play_kit.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"
#include "rules/rules.h"
#include "../common/shell.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"

namespace {

using namespace tbx;
using Shape = Tambrix::Shape;
using ProcField = Tambrix::ProcField;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A controller with a tech-house loop over sounds without audio; its seeds
// repeat from run to run.
std::unique_ptr<Tambrix> built(const std::shared_ptr<Catalog>& catalog = nullptr) {
    auto t = std::make_unique<Tambrix>();
    t->SetCatalog(catalog ? catalog : tbxtest::fullCatalog(tbxtest::rules3()));
    auto next = std::make_shared<uint64_t>(0);
    t->seedSource = [next] { return ++*next * 0x9E3779B97F4A7C15ull; };
    t->Build("tech_house", 0);
    return t;
}

// Loops compare by their text; a mismatch is not printed (it is long).
bool same(const Loop& a, const Loop& b) { return a.toJson(0) == b.toJson(0); }

std::vector<std::string> texts(const std::vector<Loop>& loops) {
    std::vector<std::string> out;
    for (const Loop& l : loops) out.push_back(l.toJson(0));
    return out;
}

// A part of the loop other than the kick, so that every command may act on it.
std::string hatId(const Tambrix& t) {
    for (const Track& tr : t.loop.tracks)
        if (tr.role == Role::ClosedHat) return tr.id;
    ADD_FAILURE() << "the loop has no closed hat";
    return {};
}

Track& part(Tambrix& t, const std::string& id) {
    Track* p = t.loop.track(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
}

// The loop without its generated reverse hats, so that a test can add its own.
void dropReverseHats(Tambrix& t) {
    std::erase_if(t.loop.tracks, [](const Track& tr) { return tr.role == Role::ReverseHat; });
}

// A copy of `from` that plays as another role under another id.
Track twin(const Track& from, const std::string& id, Role role) {
    Track t = from;
    t.id = id;
    t.role = role;
    return t;
}

// ---------------------------------------------------------------------------
// Loop settings

// Each value is clamped; while the control moves the loop changes without an
// undo entry, and the gesture's end (start value moving, last value final)
// leaves one entry holding the loop from before the gesture.
TEST(EditLoop, ContinuousValuesClampAndMakeOneUndoEntryPerGesture) {
    using Set = std::function<void(Tambrix&, int, bool)>;
    using Get = std::function<int(const Loop&)>;
    struct Case {
        const char* name;
        bool perPart;  // the loop's processing mode before
        Set set;
        Get get;
        int value, stored;
    };
    const Set ownShare = [](Tambrix& t, int v, bool f) { t.SetOwnShare(v, f); };
    const Set sidechain = [](Tambrix& t, int v, bool f) { t.SetSidechain(v, f); };
    const Case cases[] = {
        {"own share below 0 means the genre's own", false, ownShare, [](const Loop& l) { return l.own_share; }, -7, -1},
        {"own share above 100", false, ownShare, [](const Loop& l) { return l.own_share; }, 140, 100},
        {"detail below 0", false, [](Tambrix& t, int v, bool f) { t.SetDetail(v, f); },
         [](const Loop& l) { return l.detail; }, -1, 0},
        {"mutate", false, [](Tambrix& t, int v, bool f) { t.SetMutate(v, f); },
         [](const Loop& l) { return l.mutate; }, 55, 55},
        {"energy above 100", false, [](Tambrix& t, int v, bool f) { t.SetEnergy(v, f); },
         [](const Loop& l) { return l.energy; }, 120, 100},
        {"feel", false, [](Tambrix& t, int v, bool f) { t.SetFeel(v, f); }, [](const Loop& l) { return l.feel; },
         31, 31},
        {"room", false, [](Tambrix& t, int v, bool f) { t.SetRoom(v, f); }, [](const Loop& l) { return l.room; },
         101, 100},
        {"sidechain in global mode is the pump amount", false, sidechain,
         [](const Loop& l) { return l.sidechain; }, 40, 40},
        {"sidechain per part is the processing scale", true, sidechain,
         [](const Loop& l) { return l.processing_scale; }, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        t->loop.processing = c.perPart ? 1 : 0;
        t->loop.sidechain = 5;
        t->loop.processing_scale = 90;
        const Loop before = t->loop;
        const size_t undo = t->undoList.size();

        c.set(*t, c.value, false);
        EXPECT_EQ(c.get(t->loop), c.stored);
        EXPECT_EQ(t->undoList.size(), undo);
        c.set(*t, c.get(before), false);  // the gesture's end
        c.set(*t, c.value, true);
        EXPECT_EQ(c.get(t->loop), c.stored);
        ASSERT_EQ(t->undoList.size(), undo + 1);
        EXPECT_TRUE(same(t->undoList.back(), before));
        // The other of the two sidechain values is left alone.
        EXPECT_EQ(c.perPart ? t->loop.sidechain : t->loop.processing_scale, c.perPart ? 5 : 90);
    }
}

// Clearing the key sets the tonal parts back to their sounds' own pitch;
// other parts, and a loop that had no key, keep their pitches. A new key
// re-tunes a tom to the key its sound is named in (F here; the kick's sound
// names none and keeps its pitch).
TEST(EditLoop, KeyClampsRetunesAndClearingItZeroesTonalPitches) {
    struct Case {
        const char* name;
        int keyBefore, arg, keyAfter;
        float kickPitch, tomPitch, hatPitch;
    };
    const Case cases[] = {
        {"clearing a key", 5, -1, -1, 0.0f, 0.0f, 2.0f},
        {"far below 0 clears too", 5, -40, -1, 0.0f, 0.0f, 2.0f},
        {"no key before: pitches stay", -1, -1, -1, 3.0f, 3.0f, 2.0f},
        {"D: F down three", -1, 2, 2, 3.0f, -3.0f, 2.0f},
        {"above 11 is B: F up six", 5, 15, 11, 3.0f, 6.0f, 2.0f},
    };
    auto catalog = tbxtest::fullCatalog(tbxtest::rules3());
    std::vector<Sample> named = catalog->samples();
    for (Sample& s : named)
        if (s.category == "CLOSED_HAT") s.noteClass = 5;
    catalog->setSamples(named);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built(catalog);
        const std::string hat = hatId(*t);
        t->loop.tracks.push_back(twin(part(*t, hat), "tom", Role::Tom));
        for (Track& tr : t->loop.tracks) tr.pitch = tr.role == Role::Kick || tr.role == Role::Tom ? 3.0f : 2.0f;
        t->loop.key_root = c.keyBefore;
        const size_t undo = t->undoList.size();
        t->SetKey(c.arg);
        EXPECT_EQ(t->loop.key_root, c.keyAfter);
        EXPECT_EQ(part(*t, "kick").pitch, c.kickPitch);
        EXPECT_EQ(part(*t, "tom").pitch, c.tomPitch);
        EXPECT_EQ(part(*t, hat).pitch, c.hatPitch);
        EXPECT_EQ(t->undoList.size(), undo + 1);
    }
}

TEST(EditLoop, LengthBarsStoresOnlyALengthLongerThanThePattern) {
    struct Case {
        const char* name;
        int patternBars, lengthBefore, arg, lengthAfter;
        bool pushes;
    };
    const Case cases[] = {
        {"four over two bars", 2, 0, 4, 4, true},
        {"four over four bars is the own length", 4, 2, 4, 0, true},
        {"two over two bars, from four", 2, 4, 2, 0, true},
        {"already stored", 2, 4, 4, 4, false},
        {"own length again", 4, 0, 4, 0, false},
        {"three is no choice", 2, 0, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        t->loop.bars = c.patternBars;
        t->loop.length_bars = c.lengthBefore;
        const size_t undo = t->undoList.size();
        t->SetLengthBars(c.arg);
        EXPECT_EQ(t->loop.length_bars, c.lengthAfter);
        EXPECT_EQ(t->undoList.size(), undo + (c.pushes ? 1 : 0));
    }
}

// Each toggle flips its flag with an undo entry; the hat choke says what it
// now does and is remembered as the user's choice.
TEST(EditLoop, TogglesFlipWithUndoAndTheHatChokeExplainsItself) {
    struct Case {
        const char* name;
        std::function<void(Tambrix&)> toggle;
        std::function<bool(const Loop&)> flag;
        const char* statusOn;
        const char* statusOff;
    };
    const Case cases[] = {
        {"song mode", [](Tambrix& t) { t.ToggleSong(); }, [](const Loop& l) { return l.song_mode; }, "", ""},
        {"last-bar fill", [](Tambrix& t) { t.ToggleLastBarFill(); }, [](const Loop& l) { return l.last_bar_fill; },
         "", ""},
        {"hat choke", [](Tambrix& t) { t.ToggleHatChoke(); }, [](const Loop& l) { return l.hat_choke; },
         "Hat choke Live Kit: a closed hat closes the ringing open hat. New variations keep it.",
         "Hat choke Off: open and closed hats ring on their own. New variations keep it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        const size_t undo = t->undoList.size();
        const bool was = c.flag(t->loop);
        for (int i = 1; i <= 2; ++i) {
            t->status.clear();
            c.toggle(*t);
            const bool now = c.flag(t->loop);
            EXPECT_EQ(now, i == 1 ? !was : was);
            EXPECT_EQ(t->status, now ? c.statusOn : c.statusOff);
            EXPECT_EQ(t->undoList.size(), undo + size_t(i));
        }
        t->Undo();
        EXPECT_EQ(c.flag(t->loop), !was);
    }
    auto t = built();
    t->loop.hat_choke_user = false;
    t->ToggleHatChoke();
    EXPECT_TRUE(t->loop.hat_choke_user);
}

// Switching to per-part processing gives a loop without any records the
// style's; a loop where one part has its own keeps every record as it is.
TEST(EditLoop, ProcModeDrawsRecordsOnlyForALoopWithoutAny) {
    const std::string perPart =
        "Processing per part: each part has its own sidechain (Processing tab). PUMP scales them all.";
    const std::string global = "Global PUMP (as before 0.9.8): the kick ducks every other part by the PUMP amount.";

    auto t = built();
    const std::string hat = hatId(*t);
    for (Track& tr : t->loop.tracks) tr.processing = Proc{};
    t->loop.processing = 0;
    const Loop bare = t->loop;

    t->SetProcMode(1);
    EXPECT_EQ(t->loop.processing, 1);
    EXPECT_EQ(t->status, perPart);
    tbx::Ctx* c = nullptr;
    ASSERT_TRUE(t->Ctx(c));
    bool anyDrawn = false;
    for (const Track& tr : t->loop.tracks) {
        EXPECT_EQ(tr.processing, wp5DrawProc(*c, bare, *bare.track(tr.id), bare.key())) << tr.id;
        anyDrawn = anyDrawn || !(tr.processing == Proc{});
    }
    EXPECT_TRUE(anyDrawn) << "the style draws no records: the test shows nothing";

    // The same mode again: nothing, not even an undo entry.
    const size_t undo = t->undoList.size();
    t->status.clear();
    t->SetProcMode(1);
    EXPECT_EQ(t->undoList.size(), undo);
    EXPECT_EQ(t->status, "");

    // Any number but 1 is global.
    t->SetProcMode(7);
    EXPECT_EQ(t->loop.processing, 0);
    EXPECT_EQ(t->status, global);

    // One record of its own: nothing is drawn.
    t->loop = bare;
    part(*t, hat).processing.amount = 33.0f;
    part(*t, hat).processing.user = true;
    const Loop own = t->loop;
    t->SetProcMode(1);
    for (const Track& tr : t->loop.tracks) EXPECT_EQ(tr.processing, own.track(tr.id)->processing) << tr.id;
}

// Linking, unlinking, copying and the page-edit mode push only when they
// change the loop; copying twice only says that bars 3-4 already play 1-2.
TEST(EditLoop, BarsThreeFourCommandsPushOnlyWhenTheyChangeSomething) {
    struct Step {
        const char* name;
        std::function<void(Tambrix&)> run;
        bool pushes;
        const char* status;
    };
    const Step steps[] = {
        {"link a linked loop", [](Tambrix& t) { t.SetBars34Linked(true); }, false, ""},
        // A linked loop varies its last repeat; the copy makes bars 3-4 plain.
        {"copy on a linked loop", [](Tambrix& t) { t.CopyBars12To34(); }, true,
         "Bars 1-2 copied to bars 3-4. Edits on 3-4 stay there."},
        {"copy again", [](Tambrix& t) { t.CopyBars12To34(); }, false, "Bars 3-4 already play bars 1-2."},
        {"link", [](Tambrix& t) { t.SetBars34Linked(true); }, true,
         "Bars 3-4 follow bars 1-2 again. Undo brings your own bars 3-4 back."},
        {"unlink", [](Tambrix& t) { t.SetBars34Linked(false); }, true,
         "Bars 3-4 have their own notes now: edits there leave bars 1-2 alone."},
        {"unlink again", [](Tambrix& t) { t.SetBars34Linked(false); }, false, ""},
        {"page edits on", [](Tambrix& t) { t.SetPageEdits(1); }, true,
         "While bars 3-4 follow, a click on bars 1-2 plays in bars 3-4 too (as in 0.9.3)."},
        {"page edits on again", [](Tambrix& t) { t.SetPageEdits(1); }, false, ""},
        {"page edits 2 is no mode", [](Tambrix& t) { t.SetPageEdits(2); }, false, ""},
        {"page edits off", [](Tambrix& t) { t.SetPageEdits(0); }, true, "A click changes only the page it is on."},
    };
    auto t = built();
    t->loop.bars = 2;
    t->loop.length_bars = 4;
    t->PublishSnapshot();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const size_t undo = t->undoList.size();
        const Loop before = t->loop;
        t->status.clear();
        s.run(*t);
        EXPECT_EQ(t->undoList.size(), undo + (s.pushes ? 1 : 0));
        EXPECT_EQ(!same(t->loop, before), s.pushes);
        EXPECT_EQ(t->status, s.status);
    }
}

// A new fill on a bar drops the user's edits of the old fill's hits and says
// how many; undo brings them back.
TEST(EditLoop, BarFillCountsTheEditsItReplaced) {
    struct Case {
        size_t edits;
        const char* status;
    };
    const Case cases[] = {
        {0, ""},
        {1, "The new fill replaced the old one with your 1 edit on it. Undo brings them back."},
        {2, "The new fill replaced the old one with your 2 edits on it. Undo brings them back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits);
        auto t = built();
        t->SetBarFill(1, "snare_roll");
        ASSERT_EQ(t->loop.bar_fills.size(), 1u);
        ArrangeInfo info;
        arrange(t->loop, &info);
        const int spb = t->loop.steps_per_bar;
        for (const FillCell& cell : info.cells())
            if (t->loop.fill_edits.size() < c.edits && (cell.flags & kCellFill) != 0 && cell.step / spb == 1)
                t->loop.fill_edits.push_back(FillEdit{cell.track, cell.step, true, 100, 1});
        ASSERT_EQ(t->loop.fill_edits.size(), c.edits) << "the fill writes too few cells";
        // An edit in another bar is not the new fill's business.
        t->loop.fill_edits.push_back(FillEdit{"kick", 0, false, 50, 1});
        const Loop withEdits = t->loop;
        const size_t undo = t->undoList.size();
        t->status.clear();

        t->SetBarFill(1, "none");
        ASSERT_EQ(t->loop.fill_edits.size(), 1u);
        EXPECT_EQ(t->loop.fill_edits[0].track, "kick");
        EXPECT_EQ(t->status, c.status);
        ASSERT_EQ(t->undoList.size(), undo + 1);
        t->Undo();
        EXPECT_TRUE(same(t->loop, withEdits));
    }

    // No such fill: nothing to undo.
    auto t = built();
    const size_t undo = t->undoList.size();
    t->SetBarFill(1, "no_such_fill");
    EXPECT_EQ(t->undoList.size(), undo);
    EXPECT_TRUE(t->loop.bar_fills.empty());
}

// ---------------------------------------------------------------------------
// Part commands

// A failing operation shows its sentence and leaves the undo and redo lists
// exactly as they were - the redo list too, which the push had cleared.
TEST(EditPart, FailedOperationsLeaveBothListsAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void(Tambrix&, const std::string& hat)> prepare;
        std::function<void(Tambrix&, const std::string& hat)> run;
        const char* status;
    };
    const auto none = [](Tambrix&, const std::string&) {};
    const Case cases[] = {
        {"removing the kick", none, [](Tambrix& t, const std::string&) { t.RemoveTrack("kick"); },
         "the kick cannot be removed"},
        {"a new rhythm for a locked one", [](Tambrix& t, const std::string& h) { part(t, h).lock_midi = true; },
         [](Tambrix& t, const std::string& h) { t.RegenerateMidi(h, false, false); }, "Closed Hat: MIDI is locked"},
        {"a new sound for a locked one", [](Tambrix& t, const std::string& h) { part(t, h).lock_sample = true; },
         [](Tambrix& t, const std::string& h) { t.ReplaceSample(h); }, "Closed Hat: sample is locked"},
        {"a sound the library lacks", none,
         [](Tambrix& t, const std::string& h) { t.SetSample(h, "no such sound"); }, "sample not in library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        const std::string hat = hatId(*t);
        c.prepare(*t, hat);
        t->ToggleMute(hat);
        t->ToggleMute(hat);
        t->Undo();
        ASSERT_EQ(t->redoList.size(), 1u);
        const std::vector<std::string> undo = texts(t->undoList), redo = texts(t->redoList);
        const Loop loop = t->loop;

        c.run(*t, hat);
        EXPECT_EQ(t->status, c.status);
        EXPECT_TRUE(texts(t->undoList) == undo);
        EXPECT_TRUE(texts(t->redoList) == redo);
        EXPECT_TRUE(same(t->loop, loop));
    }
}

// A part command on a part the loop lacks does nothing at all.
TEST(EditPart, AMissingPartChangesNothing) {
    auto t = built();
    const Loop loop = t->loop;
    const size_t undo = t->undoList.size();
    const std::string id = "nobody";
    t->RemoveTrack(id);
    t->RegenerateMidi(id, false, false);
    t->ToggleMute(id);
    t->SetGainPct(id, 50, true);
    t->SetShape(id, Shape::Drive, 10, true);
    t->SetProc(id, ProcField::Amount, 10, true);
    t->ResetProc(id);
    t->ToggleStep(id, 0);
    EXPECT_TRUE(same(t->loop, loop));
    EXPECT_EQ(t->undoList.size(), undo);
    EXPECT_EQ(t->status, "");
}

TEST(EditPart, AddTrackAddsOrSaysWhyNot) {
    auto t = built();
    const size_t parts = t->loop.tracks.size(), undo = t->undoList.size();
    EXPECT_TRUE(t->AddTrack(Role::PercMid));
    EXPECT_EQ(t->loop.tracks.size(), parts + 1);
    EXPECT_EQ(t->undoList.size(), undo + 1);

    // A library without a sound for the part.
    const Rules& rules = tbxtest::rules3();
    auto only = tbxtest::fullCatalog(rules);
    std::vector<Sample> kept;
    for (const Sample& s : only->samples())
        if (s.category != "TOM") kept.push_back(s);
    only->setSamples(kept);
    auto u = built(only);
    const Loop before = u->loop;
    const size_t undoU = u->undoList.size();
    EXPECT_FALSE(u->AddTrack(Role::Tom));
    EXPECT_EQ(u->status, "No sounds for that part in the library.");
    EXPECT_EQ(u->undoList.size(), undoU);
    EXPECT_TRUE(same(u->loop, before));

    // A full loop says that it is full, not that sounds are missing.
    while (t->loop.tracks.size() < size_t(kMaxTracks)) t->loop.tracks.push_back(t->loop.tracks.back());
    EXPECT_FALSE(t->AddTrack(Role::PercMid));
    EXPECT_EQ(t->status, "Perc Mid: a loop holds at most 64 parts");
}

// The sound arrows walk the part's group in catalog order and wrap; a locked
// sound only says so.
TEST(EditPart, StepSampleWalksTheGroupAndWraps) {
    struct Case {
        const char* name;
        int from;  // index in the group, -1 for a sound of another group
        int delta;
        int to;
    };
    const Case cases[] = {
        {"back from the first is the last", 0, -1, 2},
        {"on from the last is the first", 2, 1, 0},
        {"on from the middle", 1, 1, 2},
        {"a sound outside the group counts as the first", -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        const std::string hat = hatId(*t);
        const std::vector<int32_t> group = t->catalog->inGroup(part(*t, hat).group);
        ASSERT_EQ(group.size(), 3u);
        const auto id = [&](int i) { return t->catalog->samples()[size_t(group[size_t(i)])].id; };
        part(*t, hat).sample = c.from >= 0 ? id(c.from) : part(*t, "kick").sample;
        const size_t undo = t->undoList.size();
        t->StepSample(hat, c.delta);
        EXPECT_EQ(part(*t, hat).sample, id(c.to));
        EXPECT_EQ(t->undoList.size(), undo + 1);
    }

    auto t = built();
    const std::string hat = hatId(*t);
    part(*t, hat).lock_sample = true;
    const std::string sample = part(*t, hat).sample;
    const size_t undo = t->undoList.size();
    t->StepSample(hat, 1);
    EXPECT_EQ(t->status, "Closed Hat: sample is locked");
    EXPECT_EQ(part(*t, hat).sample, sample);
    EXPECT_EQ(t->undoList.size(), undo);
}

// Level and pan clamp, a NaN is ignored, and the resets go back to the loop
// as it was generated (100 % and centre for a part it did not have).
TEST(EditPart, MixValuesClampAndResetToTheGeneratedLoop) {
    auto t = built();
    const std::string hat = hatId(*t);
    const Track base = *t->generationBase.track(hat);
    struct Case {
        float gain, pan;
        float gainStored, panStored;
    };
    for (const Case& c : {Case{250, 1.5f, 200, 1}, Case{-3, -2, 0, -1}, Case{87.5f, 0.25f, 87.5f, 0.25f}}) {
        SCOPED_TRACE(c.gain);
        t->SetGainPct(hat, c.gain, true);
        t->SetPan(hat, c.pan, true);
        EXPECT_EQ(part(*t, hat).gain_pct, c.gainStored);
        EXPECT_EQ(part(*t, hat).pan, c.panStored);
        EXPECT_TRUE(part(*t, hat).pan_user);
    }
    const size_t undo = t->undoList.size();
    t->SetGainPct(hat, kNaN, true);
    t->SetPan(hat, kNaN, true);
    EXPECT_EQ(part(*t, hat).gain_pct, 87.5f);
    EXPECT_EQ(part(*t, hat).pan, 0.25f);
    EXPECT_EQ(t->undoList.size(), undo);

    t->ResetGain(hat);
    t->ResetPan(hat);
    EXPECT_EQ(part(*t, hat).gain_pct, base.gain_pct);
    EXPECT_EQ(part(*t, hat).pan, base.pan);
    EXPECT_FALSE(part(*t, hat).pan_user);
    EXPECT_EQ(t->undoList.size(), undo + 2);

    ASSERT_TRUE(t->AddTrack(Role::PercMid));
    const std::string added = t->loop.tracks.back().id;
    ASSERT_EQ(t->generationBase.track(added), nullptr);
    t->SetGainPct(added, 30, true);
    t->SetPan(added, -0.5f, true);
    t->ResetGain(added);
    t->ResetPan(added);
    EXPECT_EQ(part(*t, added).gain_pct, 100.0f);
    EXPECT_EQ(part(*t, added).pan, 0.0f);
}

// A pan gesture (moves, the start value back, the last value final) leaves
// one undo entry holding the part as it was, with a pan that was still the
// generated one; the moves are heard, and from the gesture's end on the pan
// is the user's.
TEST(EditPart, APanGestureUndoesToTheGeneratedPan) {
    auto t = built();
    const std::string hat = hatId(*t);
    const Loop before = t->loop;
    ASSERT_FALSE(part(*t, hat).pan_user);
    const size_t undo = t->undoList.size();
    t->SetPan(hat, 0.5f, false);
    ASSERT_NE(t->played.played.track(hat), nullptr);
    EXPECT_EQ(t->played.played.track(hat)->pan, 0.5f);
    t->SetPan(hat, before.track(hat)->pan, false);
    t->SetPan(hat, 0.7f, true);
    EXPECT_EQ(part(*t, hat).pan, 0.7f);
    EXPECT_TRUE(part(*t, hat).pan_user);
    ASSERT_EQ(t->undoList.size(), undo + 1);
    EXPECT_TRUE(same(t->undoList.back(), before));
}

TEST(EditPart, ShapeValuesFollowTheirRules) {
    struct Case {
        const char* name;
        int shape;
        float value;
        std::function<float(const Track&)> get;
        float stored;
    };
    const auto pitch = [](const Track& t) { return t.pitch; };
    const auto length = [](const Track& t) { return float(t.length_steps); };
    const auto swing = [](const Track& t) { return t.swing_pct; };
    const auto variation = [](const Track& t) { return float(t.variation); };
    const Case cases[] = {
        {"pitch to a tenth", 0, 3.14f, pitch, 3.1f},
        {"pitch half a tenth away from zero", 0, -2.25f, pitch, -2.3f},
        {"pitch below two octaves", 0, -30, pitch, -24},
        {"decay", 1, 2, [](const Track& t) { return t.decay_pct; }, 5},
        {"low-pass", 2, 50000, [](const Track& t) { return t.lowpass_hz; }, 20000},
        {"high-pass", 3, 10, [](const Track& t) { return t.highpass_hz; }, 20},
        {"drive", 4, 101, [](const Track& t) { return t.drive; }, 100},
        {"reverb", 5, -1, [](const Track& t) { return t.reverb; }, 0},
        {"layer gain", 6, 300, [](const Track& t) { return t.layer_gain; }, 200},
        {"length of one step is none", 7, 1.4f, length, 0},
        {"length rounds", 7, 11.5f, length, 12},
        {"length of the whole pattern is none", 7, 32, length, 0},
        {"swing below 50 is off", 8, 49.9f, swing, 0},
        {"swing above 75", 8, 80, swing, 75},
        {"swing between", 8, 61, swing, 61},
        {"variation rounds", 9, 49.5f, variation, 50},
        {"variation above 100", 9, 140, variation, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        t->loop.bars = 2;
        t->loop.steps_per_bar = 16;
        const std::string hat = hatId(*t);
        const size_t undo = t->undoList.size();
        t->SetShape(hat, static_cast<Shape>(c.shape), c.value, true);
        EXPECT_EQ(c.get(part(*t, hat)), c.stored);
        EXPECT_EQ(t->undoList.size(), undo + 1);
    }

    // A NaN or a number that names no value changes nothing and leaves
    // nothing to undo; the reset brings every value back.
    auto t = built();
    const std::string hat = hatId(*t);
    const Loop before = t->loop;
    const size_t undo = t->undoList.size();
    t->SetShape(hat, Shape::Drive, kNaN, true);
    t->SetShape(hat, static_cast<Shape>(42), 10, true);
    EXPECT_TRUE(same(t->loop, before));
    EXPECT_EQ(t->undoList.size(), undo);

    for (int s = 0; s <= 9; ++s) t->SetShape(hat, static_cast<Shape>(s), 60, true);
    t->ResetShape(hat);
    const Track& r = part(*t, hat);
    const Track fresh;
    EXPECT_EQ(r.pitch, 0.0f);
    EXPECT_EQ(r.decay_pct, fresh.decay_pct);
    EXPECT_EQ(r.lowpass_hz, fresh.lowpass_hz);
    EXPECT_EQ(r.highpass_hz, fresh.highpass_hz);
    EXPECT_EQ(r.drive, 0.0f);
    EXPECT_EQ(r.reverb, 0.0f);
    EXPECT_EQ(r.layer_gain, fresh.layer_gain);
    EXPECT_EQ(r.length_steps, 0);
    EXPECT_EQ(r.swing_pct, 0.0f);
    EXPECT_EQ(r.variation, 50);
}

TEST(EditPart, LayerTakesOnlyAnotherKnownSound) {
    auto t = built();
    const std::string hat = hatId(*t);
    const std::string own = part(*t, hat).sample;
    const std::string other = part(*t, "kick").sample;
    struct Case {
        const char* name;
        std::string sample;
        std::string layer;  // afterwards
        bool pushes;
    };
    const Case cases[] = {
        {"unknown sound", "no such sound", "", false},
        {"its own sound", own, "", false},
        {"another sound", other, other, true},
        {"none", "", "", true},
        {"none again: nothing to undo", "", "", false},
        {"another sound again", other, other, true},
        {"the same once more", other, other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t undo = t->undoList.size();
        t->SetLayer(hat, c.sample);
        EXPECT_EQ(part(*t, hat).layer, c.layer);
        EXPECT_EQ(t->undoList.size(), undo + (c.pushes ? 1 : 0));
    }
}

// ---------------------------------------------------------------------------
// Ducking (per-part processing)

TEST(EditProc, FieldsFollowTheirRules) {
    struct Case {
        const char* name;
        int rulesVersion;
        Proc before;
        int field;
        float value;
        Proc after;
        int processing;  // the loop's mode afterwards (it starts global)
    };
    const auto rec = [](std::function<void(Proc&)> f) {
        Proc p;
        f(p);
        return p;
    };
    const Proc plain;
    const Proc duck = rec([](Proc& p) { p.shape = 1; });
    const Case cases[] = {
        {"on from no amount", 7, plain, 0, 1, rec([](Proc& p) { p.on = p.user = true, p.amount = 50; }), 1},
        {"off", 7, rec([](Proc& p) { p.on = true, p.amount = 30; }), 0, 0.2f,
         rec([](Proc& p) { p.amount = 30, p.user = true; }), 1},
        {"mode", 7, plain, 1, 0.7f, rec([](Proc& p) { p.mode = 1, p.user = true; }), 1},
        {"amount rounds and switches on", 7, plain, 2, 37.5f,
         rec([](Proc& p) { p.amount = 38, p.on = p.user = true; }), 1},
        {"amount above 100", 7, plain, 2, 150, rec([](Proc& p) { p.amount = 100, p.on = p.user = true; }), 1},
        {"amount 0 leaves on alone", 7, plain, 2, 0, rec([](Proc& p) { p.user = true; }), 1},
        {"curve", 7, plain, 3, 2.6f, rec([](Proc& p) { p.curve = 2, p.user = true; }), 1},
        {"curve below", 7, plain, 3, -1, rec([](Proc& p) { p.user = true; }), 1},
        {"phase to a thousandth", 7, plain, 4, 0.12345f, rec([](Proc& p) { p.phase = 0.123f, p.user = true; }), 1},
        {"phase above a quarter", 7, plain, 4, 0.4f, rec([](Proc& p) { p.phase = 0.25f, p.user = true; }), 1},
        {"no phase for the duck-length shape", 7, duck, 4, 0.1f,
         rec([](Proc& p) { p.shape = 1, p.user = true; }), 1},
        {"release to a hundredth", 7, plain, 5, 0.456f, rec([](Proc& p) { p.release = 0.46f, p.user = true; }), 1},
        {"release below the presets' least", 7, plain, 5, 0.05f,
         rec([](Proc& p) { p.release = kReleaseMin, p.user = true; }), 1},
        {"release above the presets' most", 7, plain, 5, 1.7f,
         rec([](Proc& p) { p.release = kReleaseMax, p.user = true; }), 1},
        {"duck length below its least", 7, duck, 5, 0.1f,
         rec([](Proc& p) { p.shape = 1, p.release = kDuckMin, p.user = true; }), 1},
        {"duck length above its most", 7, duck, 5, 0.9f,
         rec([](Proc& p) { p.shape = 1, p.release = kDuckMax, p.user = true; }), 1},
        {"lock leaves the mode and user alone", 7, plain, 6, 1, rec([](Proc& p) { p.lock = true; }), 0},
        {"a newer loop's untouched record starts as a duck length", 8, plain, 1, 1,
         rec([](Proc& p) { p.shape = 1, p.release = kDuckMin, p.mode = 1, p.user = true; }), 1},
        {"a touched one does not", 8, rec([](Proc& p) { p.user = true; }), 1, 1,
         rec([](Proc& p) { p.mode = 1, p.user = true; }), 1},
        {"a number that names no field", 7, plain, 9, 1, rec([](Proc& p) { p.user = true; }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        const std::string hat = hatId(*t);
        t->loop.rules_version = c.rulesVersion;
        t->loop.processing = 0;
        part(*t, hat).processing = c.before;
        const size_t undo = t->undoList.size();
        t->SetProc(hat, static_cast<ProcField>(c.field), c.value, true);
        const Proc& p = part(*t, hat).processing;
        EXPECT_EQ(p.on, c.after.on);
        EXPECT_EQ(p.mode, c.after.mode);
        EXPECT_FLOAT_EQ(p.amount, c.after.amount);
        EXPECT_EQ(p.curve, c.after.curve);
        EXPECT_FLOAT_EQ(p.phase, c.after.phase);
        EXPECT_FLOAT_EQ(p.release, c.after.release);
        EXPECT_EQ(p.lock, c.after.lock);
        EXPECT_EQ(p.user, c.after.user);
        EXPECT_EQ(p.shape, c.after.shape);
        EXPECT_EQ(t->loop.processing, c.processing);
        EXPECT_EQ(t->undoList.size(), undo + 1);
    }
}

// The kick takes no processing, the reverse phase only on a reverse hat, and
// a NaN nowhere: nothing changes and nothing is pushed. The reverse phase
// clamps and pushes only at the gesture's end.
TEST(EditProc, RefusedTargetsAndTheReversePhase) {
    auto t = built();
    const std::string hat = hatId(*t);
    dropReverseHats(*t);
    Track rev = twin(part(*t, hat), "reverse_hat", Role::ReverseHat);
    rev.parent = hat;
    rev.rev_phase = 0.6f;
    t->loop.tracks.push_back(rev);
    const Loop before = t->loop;
    const size_t undo = t->undoList.size();
    t->SetProc("kick", ProcField::Amount, 60, true);
    t->SetProc(hat, ProcField::ReversePhase, 0.7f, true);
    t->SetProc(hat, ProcField::Amount, kNaN, true);
    EXPECT_TRUE(same(t->loop, before));
    EXPECT_EQ(t->undoList.size(), undo);

    t->SetProc("reverse_hat", ProcField::ReversePhase, 0.9f, false);
    EXPECT_FLOAT_EQ(part(*t, "reverse_hat").rev_phase, 0.8f);
    EXPECT_EQ(t->undoList.size(), undo);
    t->SetProc("reverse_hat", ProcField::ReversePhase, 0.6f, false);
    t->SetProc("reverse_hat", ProcField::ReversePhase, 0.734f, true);
    EXPECT_FLOAT_EQ(part(*t, "reverse_hat").rev_phase, 0.73f);
    ASSERT_EQ(t->undoList.size(), undo + 1);
    EXPECT_TRUE(same(t->undoList.back(), before));
    t->SetProc("reverse_hat", ProcField::ReversePhase, 0.2f, true);
    EXPECT_FLOAT_EQ(part(*t, "reverse_hat").rev_phase, 0.5f);
}

// The two parts of a hat pair duck alike: a change to either reaches the
// other while both carry the pair flag, and no other part.
TEST(EditProc, APairSharesItsRecord) {
    struct Case {
        const char* name;
        bool changeReverse;  // change the reverse hat (else the closed hat)
        bool partnerPaired;
        bool shared;
    };
    const Case cases[] = {
        {"closed hat to reverse hat", false, true, true},
        {"reverse hat to closed hat", true, true, true},
        {"a partner without the flag", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        const std::string hat = hatId(*t);
        dropReverseHats(*t);
        part(*t, hat).processing.pair = true;
        Track rev = twin(part(*t, hat), "reverse_hat", Role::ReverseHat);
        rev.parent = hat;
        rev.processing.pair = c.partnerPaired;
        Track stranger = twin(part(*t, hat), "perc_stranger", Role::PercMid);
        stranger.processing.pair = true;
        t->loop.tracks.push_back(rev);
        t->loop.tracks.push_back(stranger);
        const Proc strangerBefore = stranger.processing;

        const std::string changed = c.changeReverse ? "reverse_hat" : hat;
        const std::string other = c.changeReverse ? hat : "reverse_hat";
        t->SetProc(changed, ProcField::Amount, 64, true);
        EXPECT_EQ(part(*t, other).processing == part(*t, changed).processing, c.shared);
        EXPECT_EQ(part(*t, "perc_stranger").processing, strangerBefore);
    }
}

// The reset draws the part's record anew (the default without a context) but
// keeps its lock; in a newer loop a paired hat is drawn as a pair.
TEST(EditProc, ResetKeepsTheLock) {
    Tambrix bare;  // no catalog: no context
    Loop loop = tbxtest::playLoop(false);
    loop.tracks[2].processing.amount = 70;
    loop.tracks[2].processing.lock = true;
    const std::string id = loop.tracks[2].id;
    bare.SetLoop(loop);
    bare.ResetProc(id);
    Proc expect;
    expect.lock = true;
    EXPECT_EQ(bare.loop.track(id)->processing, expect);
    EXPECT_EQ(bare.undoList.size(), 1u);

    auto t = built();
    const std::string hat = hatId(*t);
    t->loop.rules_version = 8;
    dropReverseHats(*t);
    part(*t, hat).processing.amount = 12;
    part(*t, hat).processing.lock = true;
    part(*t, hat).processing.pair = true;
    part(*t, hat).processing.user = true;
    Track rev = twin(part(*t, hat), "reverse_hat", Role::ReverseHat);
    rev.parent = hat;
    rev.rev_fwd_ms = 20;
    t->loop.tracks.push_back(rev);
    tbx::Ctx* c = nullptr;
    ASSERT_TRUE(t->Ctx(c));
    const Proc drawn = wp5DrawPairProc(*c, t->loop, *t->loop.track("reverse_hat"));
    t->ResetProc(hat);
    EXPECT_EQ(part(*t, "reverse_hat").processing, drawn);
    Proc hatExpect = drawn.pair ? drawn : part(*t, hat).processing;
    hatExpect.lock = true;
    EXPECT_EQ(part(*t, hat).processing, hatExpect);
}

// A host at 120 BPM playing `loop` from its start, the controller reset for
// it and the loop published; null when the reset failed.
std::unique_ptr<HeadlessHost> playFromStart(Tambrix& t, const Loop& loop) {
    t.SetLoop(loop);
    if (!t.OnReset(tbxtest::kPlayRate, 512)) return nullptr;
    t.PublishSnapshot();
    auto host = std::make_unique<HeadlessHost>(t, tbxtest::kPlayRate);
    host->collect = false;
    host->setTempo(120.0);
    host->locate(0.0);
    host->start();
    return host;
}

// The gain shown for a part is the one the audio thread stored for that
// part's place in the played loop.
TEST(EditProc, GainNowReadsThePlayedPart) {
    Tambrix t;
    t.SetCatalog(tbxtest::playKit());
    Loop loop = tbxtest::playLoop(false);
    loop.processing = 1;
    int ducked = -1;
    for (size_t i = 0; i < loop.tracks.size(); ++i)
        if (loop.tracks[i].role != Role::Kick && ducked < 0) {
            ducked = int(i);
            loop.tracks[i].processing.on = true;
            loop.tracks[i].processing.amount = 90;
            loop.tracks[i].processing.mode = 0;  // on every beat
            loop.tracks[i].processing.release = 0.9f;
        }
    ASSERT_GE(ducked, 0);
    const auto host = playFromStart(t, loop);
    ASSERT_NE(host, nullptr);
    host->run(6000, 512);  // a quarter of a beat in: deep in the first dip

    const std::string id = loop.tracks[size_t(ducked)].id;
    int at = -1;
    for (size_t i = 0; i < t.played.played.tracks.size(); ++i)
        if (t.played.played.tracks[i].id == id && at < 0) at = int(i);
    ASSERT_GE(at, 0);
    // A part the edited loop gained since the last publish does not shift
    // what the audio thread's places mean.
    t.loop.tracks.insert(t.loop.tracks.begin(), twin(loop.tracks[0], "new_part", Role::Rim));
    EXPECT_LT(t.ProcGainNow(id), 1.0f);
    EXPECT_EQ(t.ProcGainNow(id), t.player.partDuck(at));
    EXPECT_EQ(t.ProcGainNow(loop.tracks[0].id), 1.0f);
    EXPECT_EQ(t.ProcGainNow("nobody"), 1.0f);
}

// A part's peak comes from its place in the played loop and is taken once:
// the next take reads 0 until the audio thread measures the part again.
TEST(EditProc, APartPeakIsTakenOnceFromThePlayedPart) {
    Tambrix t;
    t.SetCatalog(tbxtest::playKit());
    const Loop loop = tbxtest::playLoop(false);
    const auto host = playFromStart(t, loop);
    ASSERT_NE(host, nullptr);
    host->run(512, 512);  // the kick's first hit and nothing else

    t.loop.tracks.insert(t.loop.tracks.begin(), twin(loop.tracks[1], "new_part", Role::Rim));
    EXPECT_GT(t.TakePartPeak("k"), 0.1f);
    EXPECT_EQ(t.TakePartPeak("k"), 0.0f);
    EXPECT_EQ(t.TakePartPeak("s"), 0.0f) << "the snare's first hit is a beat away";
    EXPECT_EQ(t.TakePartPeak("new_part"), 0.0f);
    EXPECT_EQ(t.TakePartPeak("nobody"), 0.0f);
    host->run(512, 512);
    EXPECT_GT(t.TakePartPeak("k"), 0.0f) << "the kick still sounds";
}

// ---------------------------------------------------------------------------
// Step edits

TEST(EditStep, AnEditPushesTheLoopFromBeforeIt) {
    auto t = built();
    const std::string hat = hatId(*t);
    t->PublishSnapshot();
    int empty = -1;
    const int cells = t->played.arranged.bars * t->played.arranged.steps_per_bar;
    for (int s = 0; s < cells && empty < 0; ++s)
        if (sourceNote(t->loop, hat, s) == nullptr) empty = s;
    ASSERT_GE(empty, 0);

    struct Step {
        const char* name;
        std::function<void(Tambrix&)> run;
        size_t pushes;
        const char* status;
    };
    const Step steps[] = {
        {"chance on an empty step", [&](Tambrix& x) { x.CycleStepChance(hat, empty); }, 0,
         "Add a hit first, then Alt-click it to give it a chance."},
        {"roll on an empty step", [&](Tambrix& x) { x.CycleStepRatchet(hat, empty); }, 0,
         "Add a hit first, then right-click it for a roll."},
        {"a hit", [&](Tambrix& x) { x.ToggleStep(hat, empty); }, 1, ""},
        {"its chance", [&](Tambrix& x) { x.CycleStepChance(hat, empty); }, 1, "This hit plays 75 % of the time."},
        {"its chance around to always", [&](Tambrix& x) {
             for (int i = 0; i < 3; ++i) x.CycleStepChance(hat, empty);
         }, 3, "This hit always plays."},
        {"a roll", [&](Tambrix& x) { x.CycleStepRatchet(hat, empty); }, 1, "2 hits inside this step."},
        {"past the arranged loop", [&](Tambrix& x) { x.ToggleStep(hat, cells); }, 0, ""},
        {"before it", [&](Tambrix& x) { x.ToggleStep(hat, -1); }, 0, ""},
        {"the main kick", [&](Tambrix& x) { x.ToggleStep("kick", 0); }, 0, "The main kick stays on every beat."},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const size_t undo = t->undoList.size();
        const Loop before = t->loop;
        t->status.clear();
        s.run(*t);
        EXPECT_EQ(t->status, s.status);
        EXPECT_EQ(t->undoList.size(), undo + s.pushes);
        if (s.pushes > 0) {
            EXPECT_TRUE(same(t->undoList[undo], before));
        } else {
            EXPECT_TRUE(same(t->loop, before));
        }
    }

    // Undoing the six edits takes the hit away again.
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(sourceNote(t->loop, hat, empty), nullptr) << i;
        t->Undo();
    }
    EXPECT_EQ(sourceNote(t->loop, hat, empty), nullptr);
}

// A click that gives bars 3-4 notes of their own says which half changed.
TEST(EditStep, UnlinkingClicksSayWhichHalfChanged) {
    struct Case {
        const char* name;
        bool inBars34;
        const char* status;
    };
    const Case cases[] = {
        {"a click in bars 3-4", true,
         "Bars 3-4 have their own notes now: edits there leave bars 1-2 alone. The link icon makes them follow "
         "1-2 again."},
        {"a click in bars 1-2", false,
         "Only bars 1-2 changed: 3-4 keep their notes. Link icon: 3-4 follow again. Right-click it: 0.9.3 clicks."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        t->loop.bars = 2;
        t->loop.length_bars = 4;
        t->loop.song_mode = false;
        t->loop.page_edits = 0;
        t->PublishSnapshot();
        ASSERT_TRUE(bars34Linked(t->loop));
        const std::string hat = hatId(*t);
        const int half = bars34Half(t->loop);
        ASSERT_GT(half, 0);
        const int step = (c.inBars34 ? half : 0) + 3;
        t->ToggleStep(hat, step);
        EXPECT_FALSE(bars34Linked(t->loop));
        EXPECT_EQ(t->status, c.status);
    }
}

// A hit that a fill wrote is switched off and back through the user's fill
// edit, and the status says so.
TEST(EditStep, FillHitsAreEditedThroughFillEdits) {
    auto t = built();
    t->SetBarFill(1, "snare_roll");
    t->PublishSnapshot();
    const FillCell* hit = nullptr;
    for (const FillCell& cell : t->played.info.cells())
        if (hit == nullptr && cell.hit && (cell.flags & kCellFill) != 0 && cell.track != "kick") hit = &cell;
    ASSERT_NE(hit, nullptr);
    const std::string id = hit->track;
    const int step = hit->step;

    t->ToggleStep(id, step);
    EXPECT_EQ(t->status, "This fill hit is off. Click again to bring it back; the rest of the fill stays.");
    t->ToggleStep(id, step);
    EXPECT_EQ(t->status, "The fill hit is back.");
    t->EditStep(id, step, static_cast<int>(ops::StepTool::CycleChance));
    EXPECT_EQ(t->status, "This fill hit plays 75 % of the time.");
}

TEST(EditPart, NewRhythmForOneHalfSaysWhichHalf) {
    struct Case {
        const char* name;
        bool unlinked, ownBars34, page34;
        const char* status;
    };
    const Case cases[] = {
        {"bars 3-4 shown", true, true, true, "New rhythm in bars 3-4. Bars 1-2 stay as they were."},
        {"bars 1-2 shown", true, true, false, "New rhythm in bars 1-2. Its own bars 3-4 stay as they were."},
        {"the whole part", true, false, false, ""},
        {"a linked loop has no halves", false, true, true, ""},
    };
    // Step and velocity of each hit.
    const auto hits = [](const std::vector<Note>& notes) {
        std::vector<std::pair<int, int>> out;
        for (const Note& n : notes) out.push_back({n.step, n.vel});
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = built();
        t->loop.bars = 2;
        t->loop.length_bars = 4;
        if (c.unlinked) t->SetBars34Linked(false);
        const std::string hat = hatId(*t);
        const Track before = part(*t, hat);
        const size_t undo = t->undoList.size();
        t->status.clear();
        t->RegenerateMidi(hat, c.ownBars34, c.page34);
        EXPECT_EQ(t->status, c.status);
        EXPECT_EQ(t->undoList.size(), undo + 1);
        const Track& after = part(*t, hat);
        // Only the shown half is new.
        if (c.unlinked && c.ownBars34) {
            EXPECT_EQ(hits(c.page34 ? after.notes : after.notes_b), hits(c.page34 ? before.notes : before.notes_b));
            EXPECT_NE(hits(c.page34 ? after.notes_b : after.notes), hits(c.page34 ? before.notes_b : before.notes));
        }
    }
}

// ---------------------------------------------------------------------------
// tbxtool ctl

// Every word runs from a script, the same script gives the same lines twice,
// and a malformed line stops the run with the usage.
TEST(CtlEdit, ScriptsRepeatAndBadWordsStop) {
    tbxtest::TempDir dir;
    const tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
    ASSERT_FALSE(sum.libraryDir.empty());

    const std::string script = (dir.path / "edit.txt").string();
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Every word once, lines 4, 9 and 10 checked below.
        std::fputs("key 5\nenergy 70 moving\nenergy 80\nhat-choke\nproc-mode 1\nlength-bars 4\n"
                   "bars34-link off\ncopy-bars\ncopy-bars\nremove kick\nmute closed_hat\n"
                   "shape closed_hat swing 60 final\nproc closed_hat amount 40\nstep closed_hat 1 cycle-chance\n"
                   "add perc_mid\nundo\nown-share 30\ndetail 20 moving\nmutate 10\nfeel 40\nsidechain 30\n"
                   "room 20\nsong\nlast-bar-fill\npage-edits 1\nbar-fill 1 snare_roll\nnew-rhythm closed_hat\n"
                   "new-rhythm closed_hat bars34\nnew-sound open_hat\nstep-sound open_hat -1\n"
                   "set-sound open_hat nothing\nlock-rhythm clap\nlock-sound clap\nsolo clap\ngain clap 80\n"
                   "pan clap -0.3 moving\nreset-gain clap\nreset-pan clap\nlayer clap\nreset-shape clap\n"
                   "reset-proc clap\nproc-gain clap\nstep clap 5 ratchet3\nremove open_hat\nkey -1\n",
                   f);
        std::fclose(f);
    }
    const std::string cmd = "ctl --library " + tbxtest::quoted(sum.libraryDir) + " --config " +
                            tbxtest::quoted(dir.str()) + " --script " + tbxtest::quoted(script);
    const tbxtest::Shell a = tbxtest::tbxtool(cmd, false);
    const tbxtest::Shell b = tbxtest::tbxtool(cmd, false);
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("line 4: hat-choke | status \"Hat choke"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("line 9: copy-bars | status \"Bars 3-4 already play bars 1-2.\""), std::string::npos)
        << a.out;
    EXPECT_NE(a.out.find("line 10: remove | status \"the kick cannot be removed\""), std::string::npos) << a.out;

    for (const char* bad : {"energy 10 later\n", "shape closed_hat loudness 3\n", "step closed_hat\n",
                            "add drum\n", "proc closed_hat amount nan\n"}) {
        SCOPED_TRACE(bad);
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(bad, f);
        std::fclose(f);
        const tbxtest::Shell r = tbxtest::tbxtool(cmd);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("line 1: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
    }
}

}  // namespace
