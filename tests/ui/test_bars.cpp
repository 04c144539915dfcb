// The arrangement and kit bars on the in-process test driver: slider drags
// committed once at the release, double-clicks back to the defaults, the
// length segments and song mode, the PUMP and key menus, the kit lock, and
// kit files saved and loaded through the scripted file dialogs, with the
// files that must be refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using tbxtest::TempDir;

// The two bars in window coordinates. Their middles, 571 and 607, are the heights at which the
// tests below look for slider tracks and knobs.
const IRECT kArrange(24.f, 556.f, 966.f, 586.f);
const IRECT kKit(24.f, 592.f, 966.f, 622.f);

struct Bars : tbxtest::UiRig {
    explicit Bars(bool build = true) : UiRig(build) {}
    // Writing through this reference changes the loop directly, without the controller's own
    // methods; the tests use it to set a starting state and then render, so the frame's regions
    // match.
    tbx::Loop& loop() { return rig.t.loop; }
    // The bars' regions of the last frame.
    std::vector<tbxui::Hit> barRegions() const {
        // Only top and bottom are compared, so a region counts at whatever x it lies. The list is
        // as old as the last Render().
        std::vector<tbxui::Hit> out;
        for (const tbxui::Hit& h : root->hits)
            if (h.rect.T >= kArrange.T && h.rect.B <= kKit.B) out.push_back(h);
        return out;
    }
    // Each call draws a new frame, so a change made just before is visible without a separate
    // Render(). Coordinates are cut to whole pixels: 552.8 reads column 552.
    IColor pixel(float x, float y) { return driver.Render().Pixel(static_cast<int>(x), static_cast<int>(y)); }
    // The status sentence as the frame shows it.
    std::string status() {
        // The sentence is taken from what was drawn, so a frame has to come first.
        driver.Render();
        return root->shownStatus;
    }
};

// The tests find controls by these exact sentences, so a reworded tooltip has to be changed here
// too. Each one that a test expects to be absent is also clicked or found in another place, which
// keeps a stale sentence from passing as an absent control.
constexpr const char* kEnergyTip = "Energy: drag left for fewer hits, right for more (double-click: back to 50)";
constexpr const char* kFeelTip = "Human feel: drag right for looser timing and velocity (double-click: tight)";
// This sentence and the next belong to one slider; the processing mode decides which of them it
// shows.
constexpr const char* kPumpGlobalTip =
    "Global PUMP: the other parts dip on every kick (double-click: off). Right-click: Processing per part";
constexpr const char* kPumpPartTip =
    "Processing per part: scales every part's sidechain Amount (100 = as set; double-click: 100). Right-click: "
    "global PUMP";
constexpr const char* kRoomTip = "Reverb room size for the parts you send to reverb (double-click: back to 35)";
constexpr const char* kMixTip =
    "Mix libraries: how often a part takes one of your own or library-folder sounds (double-click: as built)";
constexpr const char* kDetailTip = "Rolls on the hats, flams before the backbeat, ghost notes (double-click: none)";
constexpr const char* kMutateTip = "Song mode: the tops change a little more every 8 bars (double-click: none)";
constexpr const char* kSongTip = "A whole track: intro, groove, break, build and drop from this loop";
constexpr const char* kTwoTip = "Back to two bars";
constexpr const char* kFourTip = "Four bars: the second half answers the first";
constexpr const char* kKeyTip = "Tune the kick, toms and percussion to a root note (off: as recorded)";
constexpr const char* kSaveTip = "Save the sounds and their shaping as a kit";
constexpr const char* kLoadTip = "Load a saved kit onto the parts of this loop";
constexpr const char* kLockTip = "Lock every part's sound: new variations change rhythms only";
constexpr const char* kUnlockTip = "Every sound is locked: new variations change rhythms only. Click to unlock";

using Field = int32_t tbx::Loop::*;

// One slider of the bars: how to find it, which field of the loop it sets, and what has to be
// switched on before it answers.
struct SliderCase {
    const char* name;
    const char* tip;
    Field field;
    int fallback;  // the double-click's value
    // May be empty, and calling an empty std::function throws, so the tests check it before the
    // call.
    std::function<void(tbx::Tambrix&)> setUp;
};

void perPart(tbx::Tambrix& t) { t.SetProcMode(1); }
void global(tbx::Tambrix& t) { t.SetProcMode(0); }
// This is a toggle, so it reaches song mode only from a loop that is not in it yet, as each new
// Bars is here.
void songMode(tbx::Tambrix& t) { t.ToggleSong(); }

// Shared by the drag and the double-click test, so a slider added here is covered by both.
const std::vector<SliderCase>& sliderCases() {
    static const std::vector<SliderCase> cases = {
        {"energy", kEnergyTip, &tbx::Loop::energy, 50, {}},
        {"feel", kFeelTip, &tbx::Loop::feel, 0, {}},
        {"global PUMP", kPumpGlobalTip, &tbx::Loop::sidechain, 0, global},
        {"PUMP scale per part", kPumpPartTip, &tbx::Loop::processing_scale, 100, perPart},
        {"room", kRoomTip, &tbx::Loop::room, 35, {}},
        {"mix", kMixTip, &tbx::Loop::own_share, -1, {}},
        {"detail", kDetailTip, &tbx::Loop::detail, 0, {}},
        {"mutate in song mode", kMutateTip, &tbx::Loop::mutate, 0, songMode},
    };
    return cases;
}

// A slider at 30 dragged 31 px right in two events reaches 80: nothing
// changes while dragging, the release commits once, and its undo entry holds
// the value from before. The same with Shift moves ten times finer.
TEST(Bars, ASliderDragCommitsOnceWithTheValueFromBefore) {
    for (const SliderCase& c : sliderCases()) {
        for (const bool shift : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shift ? " with Shift" : ""));
            // Every case gets a new rig, so undo entries and a held drag cannot carry over to the
            // next one.
            Bars b;
            if (c.setUp) c.setUp(b.rig.t);
            // Starting at 30 leaves room for the full 50 steps of the drag; from 60 it would stop
            // at 100 and hide a wrong scale.
            b.loop().*c.field = 30;
            b.driver.Render();
            const std::string before = b.rig.json();
            const size_t undo = b.rig.t.undoList.size();
            const IRECT r = b.driver.RegionByTooltip(c.tip);
            const IMouseMod mod(true, false, shift);
            b.driver.Press(r.MW(), r.MH(), mod);
            // The first event stops half-way and 3 px lower. Neither may show in the result: only
            // the distance from the press to the release counts, and only sideways.
            b.driver.DragTo(r.MW() + 15.5f, r.MH() + 3.f, 1, mod);
            b.driver.DragTo(r.MW() + 31.f, r.MH(), 1, mod);
            EXPECT_EQ(b.rig.json(), before) << "nothing reaches the loop while dragging";
            b.driver.Release(r.MW() + 31.f, r.MH(), mod);
            // The track is 62 px for 100 steps, so 31 px are 50 steps: 30 + 50 = 80. With Shift
            // the same way counts for 5: 30 + 5 = 35.
            const int expected = shift ? 35 : 80;
            EXPECT_EQ(b.loop().*c.field, expected);
            // Stops the test here if nothing was committed, since back() on an empty list is
            // undefined.
            ASSERT_EQ(b.rig.t.undoList.size(), undo + 1);
            EXPECT_EQ(b.rig.t.undoList.back().*c.field, 30);
            // The drag is over for the interface as well; a kind left set would mean that a slider
            // is still held.
            EXPECT_EQ(b.root->sliderDragKind, 0);
            b.rig.t.Undo();
            EXPECT_EQ(b.loop().*c.field, 30);
        }
    }
}

// The start value 73 is no slider's default, so a double-click that does nothing cannot pass. The
// two clicks inside it must not leave undo entries of their own: one in all.
TEST(Bars, ADoubleClickSetsTheSlidersDefault) {
    for (const SliderCase& c : sliderCases()) {
        SCOPED_TRACE(c.name);
        Bars b;
        if (c.setUp) c.setUp(b.rig.t);
        b.loop().*c.field = 73;
        b.driver.Render();
        const size_t undo = b.rig.t.undoList.size();
        const IRECT r = b.driver.RegionByTooltip(c.tip);
        b.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_EQ(b.loop().*c.field, c.fallback);
        EXPECT_EQ(b.rig.t.undoList.size(), undo + 1);
    }
}

// The knob follows the drag before anything is committed: ENERGY at 50
// dragged 40 px right shows 100 (50 + 64.5, held at the end), its knob at
// the track's right end.
TEST(Bars, TheKnobShowsTheDraggedValueAndStopsAtTheEnds) {
    Bars b;
    b.loop().energy = 50;
    // The track runs 62 px from x = 294, so the knob of 50 sits at 294 + 31 = 325 and the knob of
    // 100 at 356.
    constexpr float kTrackLeft = 294.f, kCentre = 571.f;
    EXPECT_EQ(b.pixel(kTrackLeft + 31.f, kCentre), tbxui::kInk);
    const IRECT r = b.driver.RegionByTooltip(kEnergyTip);
    b.driver.Press(r.MW(), r.MH());
    // 40 px are 64.5 steps, which would give 114.5; the shown value is held at 100.
    b.driver.DragTo(r.MW() + 40.f, r.MH());
    EXPECT_FLOAT_EQ(b.root->sliderDragValue, 100.f);
    EXPECT_EQ(b.pixel(kTrackLeft + 62.f, kCentre), tbxui::kInk);
    EXPECT_EQ(b.pixel(kTrackLeft + 31.f, kCentre), tbxui::kRed) << "the filled part reaches past the old knob";
    EXPECT_EQ(b.loop().energy, 50);
    // Still the same press, now far to the left: the value is held at 0 at the other end, and only
    // the release writes it to the loop.
    b.driver.DragTo(r.MW() - 10000.f, r.MH());
    b.driver.Release(r.MW() - 10000.f, r.MH());
    EXPECT_EQ(b.loop().energy, 0);
}

// MIX at "Auto" (-1) draws an empty track and its drag starts from 0;
// MUTATE answers only in song mode.
TEST(Bars, MixStartsFromZeroAndMutateWaitsForSongMode) {
    Bars b;
    b.loop().own_share = -1;
    constexpr float kMixTrack = 172.f, kCentre = 607.f;
    // Any fill or knob near the left of the track would cover this pixel, so the bare cell colour
    // shows that "Auto" is drawn as empty.
    EXPECT_EQ(b.pixel(kMixTrack + 20.f, kCentre), tbxui::kCell);
    const IRECT r = b.driver.RegionByTooltip(kMixTip);
    b.driver.Press(r.MW(), r.MH());
    b.driver.DragTo(r.MW() + 31.f, r.MH());
    b.driver.Release(r.MW() + 31.f, r.MH());
    // 31 px are 50 steps. Counted from the stored -1 the result would be 49, so 50 shows that the
    // drag began at 0.
    EXPECT_EQ(b.loop().own_share, 50);

    b.loop().song_mode = false;
    b.loop().mutate = 40;
    b.driver.Render();
    EXPECT_FALSE(b.driver.HasTooltip(kMutateTip));
    constexpr float kMutateTrack = 528.f;
    // The knob of 40 lies at 528 + 62 * 0.4 = 552.8. The value is still drawn outside song mode,
    // only in the dim colour.
    EXPECT_EQ(b.pixel(kMutateTrack + 62.f * 0.4f, kCentre), tbxui::kInk4) << "a dim knob";
    // Without a tooltip there is no region to look up, so the mouse goes to the track by its
    // coordinates; the double-click and the drag must both leave 40 in place.
    b.driver.DoubleClick(kMutateTrack + 10.f, kCentre);
    b.driver.Press(kMutateTrack + 10.f, kCentre);
    b.driver.DragTo(kMutateTrack + 60.f, kCentre);
    b.driver.Release(kMutateTrack + 60.f, kCentre);
    EXPECT_EQ(b.loop().mutate, 40);
    b.rig.t.ToggleSong();
    // pixel() draws the frame after the toggle, and the tooltip check on the next line reads that
    // same frame.
    EXPECT_EQ(b.pixel(kMutateTrack + 62.f * 0.4f, kCentre), tbxui::kInk);
    EXPECT_TRUE(b.driver.HasTooltip(kMutateTip));
}

// Which length segments answer, for loops of their own length and set
// lengths, in and out of song mode; a click on one ends where the row says.
TEST(Bars, LengthSegmentsAndSongMode) {
    // ownBars is the loop's own length and lengthSetting the length chosen over it, where 0 means
    // the own length. That is why going back to two bars ends at 0 and not at 2.
    struct Case {
        const char* name;
        int ownBars, lengthSetting;
        bool song;
        const char* click;
        int lengthAfter;
        bool songAfter;
        int undoEntries;
        std::vector<const char*> absent;
    };
    // A segment that is already selected has no tooltip, and a loop of four bars of its own offers
    // neither length. Leaving song mode through a length segment costs two undo entries, one for
    // the mode and one for the length; "Back to the loop" costs one and keeps the length of 4.
    const Case cases[] = {
        {"2 bars of its own: four", 2, 0, false, kFourTip, 4, false, 1, {kTwoTip}},
        {"2 bars set to 4: back to two", 2, 4, false, kTwoTip, 0, false, 1, {kFourTip}},
        {"4 bars of its own: song only", 4, 0, false, kSongTip, 0, true, 1, {kTwoTip, kFourTip}},
        {"song: four bars leaves it", 2, 0, true, kFourTip, 4, false, 2, {kSongTip}},
        {"song: two bars leaves it", 2, 4, true, kTwoTip, 0, false, 2, {kSongTip}},
        {"song: back to the loop", 2, 4, true, "Back to the loop", 4, false, 1, {kSongTip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bars b;
        b.loop().bars = c.ownBars;
        b.loop().length_bars = c.lengthSetting;
        b.loop().song_mode = c.song;
        b.driver.Render();
        // Checked before the click, because the click changes which segments answer.
        for (const char* tip : c.absent) EXPECT_FALSE(b.driver.HasTooltip(tip)) << tip;
        const size_t undo = b.rig.t.undoList.size();
        b.driver.ClickTooltip(c.click);
        EXPECT_EQ(b.loop().length_bars, c.lengthAfter);
        EXPECT_EQ(b.loop().song_mode, c.songAfter);
        EXPECT_EQ(b.rig.t.undoList.size(), undo + static_cast<size_t>(c.undoEntries));
    }
}

// One pixel is read in each segment, at x = 79, 123 and 167, all 6 px below the top of the bar.
// Exactly one of the three may have the ink fill.
TEST(Bars, TheSelectedLengthIsDrawnFilled) {
    struct Case {
        const char* name;
        int lengthSetting;
        bool song;
        IColor two, four, song_;
    };
    using namespace tbxui;
    // In song mode the Song segment is the filled one even though a length of 4 is still set.
    const Case cases[] = {
        {"own length", 0, false, kInk, kRaised, kRaised},
        {"set to 4", 4, false, kRaised, kInk, kRaised},
        {"song", 4, true, kRaised, kRaised, kInk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bars b;
        b.loop().length_bars = c.lengthSetting;
        b.loop().song_mode = c.song;
        EXPECT_EQ(b.pixel(79.f, 562.f), c.two);
        EXPECT_EQ(b.pixel(123.f, 562.f), c.four);
        EXPECT_EQ(b.pixel(167.f, 562.f), c.song_);
    }
    Bars b;
    // The mouse rests at 140 while the pixel is read at 123, so the whole segment has to light up
    // and not just the spot under the pointer.
    b.driver.MoveTo(140.f, 571.f);
    EXPECT_EQ(b.pixel(123.f, 562.f), kRaised2) << "a segment that answers lights up under the mouse";
}

TEST(Bars, ThePumpMenuSwitchesTheProcessingMode) {
    Bars b;
    // The mode is set outright so that the slider shows its global sentence, by which it is looked
    // up next.
    b.rig.t.SetProcMode(0);
    b.driver.Render();
    const IRECT r = b.driver.RegionByTooltip(kPumpGlobalTip);
    b.driver.Click(r.MW(), r.MH());
    EXPECT_TRUE(b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu).empty()) << "a left click";

    // The answer is queued before the click, because the menu takes it while the click is being
    // handled.
    b.driver.Platform().ChooseMenuText({"Processing per part (each part its own sidechain)"});
    b.driver.Click(r.MW(), r.MH(), IMouseMod(false, true));
    const auto menus = b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu);
    ASSERT_EQ(menus.size(), 1u);
    // The mark stands before the mode in force when the menu opened, which is still the global one
    // although the other was chosen.
    EXPECT_EQ(menus[0].text,
              "Processing per part (each part its own sidechain)\n"
              "[x] Global PUMP (the kick ducks every other part, as before 0.9.8)\n");
    EXPECT_EQ(b.loop().processing, 1);
    b.driver.Render();
    const IRECT part = b.driver.RegionByTooltip(kPumpPartTip);
    // The slider keeps its place in both modes, so `r` stays good for the second right-click
    // below.
    EXPECT_EQ(part, r);
    EXPECT_EQ(b.pixel(r.R - 2.f, r.T + 6.f), tbxui::kRed) << "the per-part dot";

    b.driver.Platform().ChooseMenuText({"Global PUMP (the kick ducks every other part, as before 0.9.8)"});
    b.driver.Click(r.MW(), r.MH(), IMouseMod(false, true));
    EXPECT_EQ(b.loop().processing, 0);
    EXPECT_NE(b.pixel(r.R - 2.f, r.T + 6.f), tbxui::kRed);
    // Every queued answer was used and no menu opened without one.
    EXPECT_EQ(b.driver.Platform().Unanswered(), 0u);
}

// Keys count in semitones from C, so D# is 3 and B is 11. "Off" comes first in the menu and is
// stored as -1, which makes a key one less than its place in the list.
TEST(Bars, TheKeyMenuSetsTheKeyOrNone) {
    Bars b;
    b.driver.Platform().ChooseMenuText({"D#"});
    b.driver.ClickTooltip(kKeyTip);
    const auto menus = b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].text, "Off\nC\nC#\nD\nD#\nE\nF\nF#\nG\nG#\nA\nA#\nB\n");
    EXPECT_EQ(b.loop().key_root, 3);
    b.driver.Platform().ChooseMenuText({"B"});
    b.driver.ClickTooltip(kKeyTip);
    EXPECT_EQ(b.loop().key_root, 11);
    b.driver.Platform().ChooseMenuText({"Off"});
    b.driver.ClickTooltip(kKeyTip);
    EXPECT_EQ(b.loop().key_root, -1);
    // A menu closed without a choice must leave the key as it is.
    b.driver.Platform().DismissMenu();
    b.driver.ClickTooltip(kKeyTip);
    EXPECT_EQ(b.loop().key_root, -1);
}

TEST(Bars, TheLastBarFillAndTheKitLockToggle) {
    Bars b;
    // The first click looks for the sentence of the switched-off state, so the built loop has to
    // start without the fill.
    ASSERT_FALSE(b.loop().last_bar_fill);
    b.driver.ClickTooltip("Add a short roll at the end of the loop");
    EXPECT_TRUE(b.loop().last_bar_fill);
    // The sentence changes with the state, and the new one can only be found after another frame.
    b.driver.Render();
    b.driver.ClickTooltip("On: the backbeat rolls into the next loop. Click to turn off");
    EXPECT_FALSE(b.loop().last_bar_fill);

    b.driver.Render();
    b.driver.ClickTooltip(kLockTip);
    EXPECT_TRUE(b.rig.t.KitLocked());
    b.driver.Render();
    b.driver.ClickTooltip(kUnlockTip);
    EXPECT_FALSE(b.rig.t.KitLocked());
    // The lock is kept on each part, so unlocking has to clear it on every one of them.
    for (const tbx::Track& t : b.loop().tracks) EXPECT_FALSE(t.lock_sample) << t.id;
}

// Maps each part's id to its sound, so two loops can be compared by sounds alone, whatever else
// changed in them.
std::map<std::string, std::string> soundsOf(const tbx::Loop& loop) {
    std::map<std::string, std::string> out;
    for (const tbx::Track& t : loop.tracks) out[t.id] = t.sample;
    return out;
}

// Saved through the dialog, the sounds replaced, loaded back: the same
// sounds, locked, in one undo entry. A cancelled dialog does nothing.
TEST(Bars, AKitSavedAndLoadedBackGivesTheSameSounds) {
    TempDir dir;
    Bars b;
    const fs::path file = dir.path / "TAMBRIX kit.json";
    // Remembered before the save; the loaded kit is measured against this, and its size gives the
    // number of parts in the status.
    const auto saved = soundsOf(b.loop());
    b.driver.Platform().PickFile(file.string());
    b.driver.ClickTooltip(kSaveTip);
    const auto dialogs = b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::FileDialog);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, R"(save name="TAMBRIX kit.json" folder="" extensions="json")");
    EXPECT_EQ(b.status(), "Kit saved.");
    ASSERT_TRUE(fs::is_regular_file(file));

    // Runs over a copy, because ReplaceSample() changes the loop whose tracks are being walked.
    for (const tbx::Track& t : std::vector<tbx::Track>(b.loop().tracks)) b.rig.t.ReplaceSample(t.id);
    // Without a difference here the load below could do nothing and still pass, so the test stops.
    ASSERT_NE(soundsOf(b.loop()), saved) << "the library offers other sounds";
    // Counted after the replacements, which have undo entries of their own, so only the load is
    // measured.
    const size_t undo = b.rig.t.undoList.size();

    // Drops the save dialog from the record; the first entry read below is then the open dialog.
    b.driver.Platform().ClearCalls();
    b.driver.Platform().PickFile(file.string());
    b.driver.ClickTooltip(kLoadTip);
    EXPECT_EQ(b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::FileDialog)[0].text,
              R"(open name="" folder="" extensions="json")");
    EXPECT_EQ(soundsOf(b.loop()), saved);
    EXPECT_TRUE(b.rig.t.KitLocked());
    EXPECT_EQ(b.rig.t.undoList.size(), undo + 1);
    EXPECT_EQ(b.status(), "Kit loaded: " + std::to_string(saved.size()) + " parts. Sounds locked.");
    b.driver.Render();
    EXPECT_TRUE(b.driver.HasTooltip(kUnlockTip));

    const std::string before = b.rig.json();
    for (const char* tip : {kSaveTip, kLoadTip}) {
        b.driver.Platform().CancelDialog();
        b.driver.ClickTooltip(tip);
    }
    EXPECT_EQ(b.rig.json(), before);
    EXPECT_EQ(b.rig.t.undoList.size(), undo + 1);
    EXPECT_EQ(b.driver.Platform().Unanswered(), 0u);
}

// The loop's kit written to `file` by the controller itself; its text.
std::string savedKit(Bars& b, const fs::path& file) {
    std::string message;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // returns text.
    EXPECT_TRUE(b.rig.t.SaveKit(file.string(), message)) << message;
    return tbxtest::fileText(file);
}

// A kit naming a sound this library lacks still loads the others and says so.
TEST(Bars, AKitWithASoundNotInTheLibrarySaysHowMany) {
    TempDir dir;
    Bars b;
    const fs::path file = dir.path / "kit.json";
    nlohmann::json kit = nlohmann::json::parse(savedKit(b, file));
    // With two parts or more, at least one sound is left to load after the first is renamed.
    ASSERT_GE(kit["parts"].size(), 2u);
    kit["parts"][0]["sample"] = "Kick_Nowhere_1";
    // writeFileAtomic() answers with an empty string when the file was written and with the cause
    // when not.
    ASSERT_EQ(tbx::writeFileAtomic(file, kit.dump(), false), "");
    b.driver.Platform().PickFile(file.string());
    b.driver.ClickTooltip(kLoadTip);
    // Of eight parts, for example, seven would be reported as loaded and one as missing. The
    // others are still locked.
    EXPECT_EQ(b.status(), "Kit loaded: " + std::to_string(kit["parts"].size() - 1) +
                              " parts, 1 sounds not in this library. Sounds locked.");
}

// What cannot be read as a kit is refused with the sentence, and the loop
// and its undo list stay as they were.
TEST(Bars, FilesThatAreNotKitsChangeNothing) {
    TempDir dir;
    Bars b;
    const std::string text = savedKit(b, dir.path / "kit.json");
    ASSERT_FALSE(text.empty());
    struct Case {
        const char* name;
        std::string content;
    };
    // The cases fail at different points: text that ends too early, valid JSON of another kind,
    // bytes that are no JSON, and nothing at all. The RIFF text is given its length of 16 because
    // it holds zero bytes, at the first of which the string would otherwise end.
    const Case cases[] = {
        {"cut short", text.substr(0, text.size() / 2)},
        {"a loop file", b.rig.json()},
        {"not text", std::string("RIFF\0\0\0\0WAVEfmt ", 16)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path / (std::string(c.name) + ".json");
        ASSERT_EQ(tbx::writeFileAtomic(file, c.content, false), "");
        // Taken anew for each file, as all cases share one rig and each must leave it unchanged.
        const std::string before = b.rig.json();
        const size_t undo = b.rig.t.undoList.size();
        b.driver.Platform().PickFile(file.string());
        b.driver.ClickTooltip(kLoadTip);
        EXPECT_EQ(b.status(), "That is not a TAMBRIX kit.");
        EXPECT_EQ(b.rig.json(), before);
        EXPECT_EQ(b.rig.t.undoList.size(), undo);
    }
}

// A save the folder refuses says so and keeps the kit already there. Run in
// a child without the right to write there (root may write anywhere).
TEST(Bars, ASaveIntoAReadOnlyFolderKeepsWhatWasThere) {
    TempDir dir;
    Bars b;
    const fs::path file = dir.path / "TAMBRIX kit.json";
    ASSERT_EQ(tbx::writeFileAtomic(file, "the kit from before", false), "");
    // Others keep the right to pass through the folder, so the child can still reach the file by
    // its path once it has given up its privileges. The next line then takes the owner's right to
    // write.
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
    const std::string before = b.rig.json();
    // No size limit is set here, so the missing right to write is the only thing that can stop the
    // save. The child hands its result back through the status text and the returned bool.
    const tbxtest::LimitedRun r = tbxtest::runSizeLimited(RLIM_INFINITY, [&](std::string& status) {
        if (!tbxtest::unprivileged()) {
            status = "could not drop privileges";
            return false;
        }
        b.driver.Platform().PickFile(file.string());
        b.driver.ClickTooltip(kSaveTip);
        status = b.status();
        // Compared inside the child, since the click happens on the child's copy of the loop and
        // the parent's never sees it.
        return b.rig.json() == before;
    });
    // The right to write is given back before the checks, so the folder can be cleaned up
    // afterwards.
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Could not save the kit.");
    EXPECT_EQ(tbxtest::fileText(file), "the kit from before");
    // The kit is the only file, so the failed save left no partial or temporary file beside it.
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
}

// Without parts (no loop yet, or a loop of none, as a loop file may hold) the bars are drawn dim
// and nothing in them answers, neither a click nor a tooltip.
TEST(Bars, WithoutPartsNothingAnswers) {
    struct Case {
        const char* name;
        bool build;
        bool song;
    };
    const Case cases[] = {{"no loop", false, false}, {"no parts", true, false}, {"no parts in song mode", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bars b(c.build);
        // A loop without parts is made by emptying a built one, which differs from having no loop
        // at all; both must behave the same.
        if (c.build) {
            b.loop().song_mode = c.song;
            b.loop().tracks.clear();
        }
        b.driver.Render();
        EXPECT_TRUE(b.barRegions().empty());
        const std::string before = b.rig.json();
        const size_t undo = b.rig.t.undoList.size();
        // Steps of 6 px from 24 to 960 give 157 places in each bar, close enough together that no
        // button or slider is skipped. Each place gets a click, a double-click and a right-click.
        for (float x = kArrange.L; x < kArrange.R; x += 6.f)
            for (const float y : {kArrange.MH(), kKit.MH()}) {
                b.driver.Click(x, y);
                b.driver.DoubleClick(x, y);
                b.driver.Click(x, y, IMouseMod(false, true));
            }
        EXPECT_EQ(b.rig.json(), before);
        EXPECT_EQ(b.rig.t.undoList.size(), undo);
        EXPECT_TRUE(b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu).empty());
        EXPECT_TRUE(b.driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::FileDialog).empty());
        // The knob of the default 50 is still drawn at 294 + 31, only in the dim colour.
        EXPECT_EQ(b.pixel(294.f + 31.f, kArrange.MH()), tbxui::kInk4) << "the ENERGY knob is dim";
        // Song mode still shows as selected without parts, although the segment no longer answers.
        EXPECT_EQ(b.pixel(167.f, 562.f), c.song ? tbxui::kInk : tbxui::kRaised) << "the Song segment";
    }
}

}  // namespace
