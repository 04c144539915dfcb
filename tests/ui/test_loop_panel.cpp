// The loop panel on the in-process test driver: the view switch, the loop's
// buttons and their menus and dialogs (add part, use a loop, Tap, Export,
// Sounds), the status line or its toast, the scroll of the rows, the song
// header, the playhead column and the texts of an empty loop.
//
// The part rows are another painter's: the rows area is checked against the
// rows it lists (ShownRows), whatever that list holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "../plugin/play_kit.h"
#include "../plugin/settle.h"
#include "arrange/song.h"
#include "demolib/loopmaker.h"
#include "library/audio_file.h"
#include "library/index_cache.h"
#include "plugin/headless_host.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using Panel = tbxtest::UiRig;
using Call = ScriptedPlatform::Call;

constexpr const char* kUseLoopTip =
    "Match a loop: take its tempo, swing and groove. Loop to kit: its rhythm and sounds";
constexpr const char* kTapTip = "Tap to build: tap a rhythm, TAMBRIX builds a loop of your genre around it";
constexpr const char* kSoundsTip = "Add your own sounds, or pick another library folder";
constexpr IRECT kAddPart(206.f, 84.f, 326.f, 118.f);
constexpr IRECT kExport(874.f, 84.f, 966.f, 118.f);
constexpr IRECT kSounds(634.f, 84.f, 864.f, 118.f);
constexpr IRECT kStepSegment(27.f, 87.f, 109.f, 115.f);
constexpr IRECT kMixerSegment(111.f, 87.f, 193.f, 115.f);
constexpr IRECT kStatusArea(542.f, 84.f, 624.f, 118.f);  // the standalone application's
constexpr float kRowH = 38.f;

bool hasRegion(const tbxui::Root& root, const IRECT& r) {
    return std::any_of(root.hits.begin(), root.hits.end(), [&](const tbxui::Hit& h) { return h.rect == r; });
}

bool same(const IColor& a, const IColor& b, int tolerance = 2) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

IColor at(const Image& img, float x, float y) { return img.Pixel(static_cast<int>(x), static_cast<int>(y)); }

// The pixels of `area` that `keep` accepts, as their bounding box; empty when none.
template <class Keep>
IRECT inkBox(const Image& img, const IRECT& area, Keep keep) {
    int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
    for (int y = static_cast<int>(area.T); y < static_cast<int>(area.B); ++y)
        for (int x = static_cast<int>(area.L); x < static_cast<int>(area.R); ++x)
            if (keep(img.Pixel(x, y))) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x + 1);
                b = std::max(b, y + 1);
            }
    return l > r ? IRECT() : IRECT(float(l), float(t), float(r), float(b));
}

bool lit(const IColor& c) { return c.R > 60 || c.G > 60 || c.B > 60; }
bool yellowish(const IColor& c) { return c.R > 120 && c.R - c.B > 60; }  // kWarn's text, not grey ink

float textWidth(Panel& p, const char* face, float size, const std::string& text) {
    return p.driver.Graphics().MeasureText(tbxui::textStyle(face, size, tbxui::kInk), text);
}

// The status sentence as the frame shows it: taken over by the next tick.
const std::string& shown(Panel& p) {
    p.driver.Tick();
    return p.root->shownStatus;
}

// The tempo match and the slicing of loop to kit have ended and been taken over.
bool loopJobsDone(const tbx::Tambrix& t) {
    return !t.matchBusy.load() && !t.matchThread.joinable() && !t.kitBusy.load();
}

// The edited loop with `count` parts, copies of its own parts under new ids.
void growTo(tbx::Tambrix& t, size_t count) {
    tbx::Loop loop = t.loop;
    const std::vector<tbx::Track> first = loop.tracks;
    for (size_t i = 0; loop.tracks.size() < count; ++i) {
        tbx::Track copy = first[i % first.size()];
        copy.id += "_" + std::to_string(i);
        loop.tracks.push_back(copy);
    }
    loop.tracks.resize(count);
    t.SetLoop(loop);
    t.PublishSnapshot();
}

// Plays the loop on the program's own transport for `seconds`; the playhead
// then stays. The rig's sounds are silent and a silent loop has no playhead:
// every part takes a sound that is heard.
void playFor(tbx::Tambrix& t, double seconds) {
    t.SetCatalog(tbxtest::playKit());
    for (tbx::Track& part : t.loop.tracks) part.sample = "kick";
    ASSERT_TRUE(t.OnReset(48000.0, 512));
    t.PublishSnapshot();
    tbx::HeadlessHost host(t, 48000.0);
    host.standalone = true;
    t.player.playing.store(true);
    host.run(static_cast<int64_t>(seconds * 48000.0), 512);
    ASSERT_GE(t.player.playhead(), 0.0);
}

TEST(LoopPanel, TheViewSwitchPlacesTheRowsOrTheMixer) {
    Panel p;
    p.root->rowsScroll = 50.f;
    p.driver.Render();
    EXPECT_EQ(p.root->rowsView, IRECT(24.f, 174.f, 966.f, 548.f));
    Image img = p.driver.Render();
    EXPECT_TRUE(same(at(img, 30.f, 90.f), tbxui::kInk)) << "Step is the selected segment";
    EXPECT_FALSE(inkBox(img, IRECT(376.f, 154.f, 896.f, 170.f), lit).Empty()) << "bar numbers in the step view";

    p.driver.Click(kMixerSegment.MW(), kMixerSegment.MH());
    EXPECT_TRUE(p.root->mixerShown);
    img = p.driver.Render();
    EXPECT_EQ(p.root->rowsView, IRECT(24.f, 128.f, 966.f, 620.f));
    EXPECT_EQ(p.root->rowsScroll, 0.f);
    EXPECT_EQ(p.root->rowsContentH, 0.f);
    EXPECT_TRUE(same(at(img, 114.f, 90.f), tbxui::kInk)) << "Mixer is the selected segment";
    EXPECT_FALSE(same(at(img, 30.f, 90.f), tbxui::kInk));

    // Hovering the unselected segment lightens it.
    p.driver.MoveTo(kStepSegment.MW(), kStepSegment.MH());
    img = p.driver.Render();
    EXPECT_TRUE(same(at(img, 30.f, 90.f), tbxui::kRaised2));

    p.driver.Click(kStepSegment.MW(), kStepSegment.MH());
    EXPECT_FALSE(p.root->mixerShown);
    p.driver.Render();
    EXPECT_EQ(p.root->rowsView, IRECT(24.f, 174.f, 966.f, 548.f));
}

// Which loop buttons answer in which state: a disabled one registers no
// region (no click, no tooltip); the Sounds button always answers.
TEST(LoopPanel, TheButtonsAnswerOnlyWhenTheyCanAct) {
    struct Case {
        const char* name;
        bool build;
        bool catalog;
        bool matching;
        bool addPart, useLoop, tap, exportLoop;
    };
    const Case cases[] = {
        {"a loop", true, true, false, true, true, true, true},
        {"no parts", false, true, false, false, false, true, false},
        {"no parts and no catalog", false, false, false, false, false, false, false},
        {"a tempo match runs", true, true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(c.build);
        if (!c.catalog) p.rig.t.SetCatalog(nullptr);
        p.rig.t.matchBusy.store(c.matching);
        const Image img = p.driver.Render();
        EXPECT_EQ(hasRegion(*p.root, kAddPart), c.addPart);
        EXPECT_EQ(p.driver.HasTooltip(kUseLoopTip), c.useLoop);
        EXPECT_EQ(p.driver.HasTooltip(kTapTip), c.tap);
        EXPECT_EQ(hasRegion(*p.root, kExport), c.exportLoop);
        EXPECT_EQ(p.driver.RegionByTooltip(kSoundsTip), kSounds);
        // "Use a loop" says it is listening while a match runs.
        const IRECT label = inkBox(img, IRECT(336.f, 84.f, 454.f, 118.f), lit);
        const float want = textWidth(p, tbxui::kFont600, 13.f, c.matching ? "Listening..." : "Use a loop");
        EXPECT_NEAR(label.W(), want, 3.f);
        p.rig.t.matchBusy.store(false);
    }
}

// In a plug-in, the host's play-mode button keeps its place and the buttons
// after it move right: the Sounds button gives way to Tap, and status
// sentences have no room beside it.
TEST(LoopPanel, APlugInMovesUseALoopAndTapRight) {
    for (const bool standalone : {true, false}) {
        SCOPED_TRACE(standalone ? "standalone" : "plug-in");
        Panel p(true, standalone ? iplug::kAPIAPP : iplug::kAPIVST3);
        const float x = standalone ? 336.f : 478.f;
        EXPECT_EQ(p.driver.RegionByTooltip(kUseLoopTip), IRECT(x, 84.f, x + 118.f, 118.f));
        const IRECT tap = p.driver.RegionByTooltip(kTapTip);
        EXPECT_EQ(tap, IRECT(x + 128.f, 84.f, x + 192.f, 118.f));
        EXPECT_EQ(p.driver.RegionByTooltip(kSoundsTip),
                  standalone ? kSounds : IRECT(tap.R + 10.f, 84.f, 864.f, 118.f));
        p.driver.ClickTooltip(kTapTip);
        EXPECT_TRUE(p.rig.t.tapListening.load()) << "all of Tap answers";
        p.rig.t.CloseTap();
        p.rig.t.status = "Saved.";
        shown(p);
        const Image img = p.driver.Render();
        EXPECT_EQ(same(at(img, 495.f, 513.f), tbxui::kTipFill), !standalone) << "the toast";
    }
}

TEST(LoopPanel, AddPartListsTheRolesAndAddsTheChosenOne) {
    Panel p;
    const size_t before = p.rig.t.loop.tracks.size();
    p.driver.Platform().ChooseMenuText({"Shaker"});
    p.driver.Click(kAddPart.MW(), kAddPart.MH());
    const std::vector<Call> menus = p.driver.Platform().CallsOf(Call::Kind::Menu);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].text,
              "Clap\nSnare\nRim\nSnap\nClosed Hat\nOpen Hat\nShaker\nRide\nCrash\nPerc Low\nPerc Mid\nPerc High\nTom\n");
    ASSERT_EQ(p.rig.t.loop.tracks.size(), before + 1);
    EXPECT_EQ(p.rig.t.loop.tracks.back().role, tbx::Role::Shaker);

    // A library of kicks only: no clap is added, the sentence is shown.
    const tbx::Rules& rules = tbxtest::rules3();
    std::vector<std::pair<std::string, int>> kicks;
    for (const auto& [group, n] : rules.inventory.at("KICK")) kicks.push_back({group, 3});
    p.rig.t.SetCatalog(tbxtest::catalogOf(rules, kicks));
    p.driver.Render();
    const std::string json = p.rig.json();
    p.driver.Platform().ChooseMenuText({"Clap"});
    p.driver.Click(kAddPart.MW(), kAddPart.MH());
    EXPECT_EQ(p.rig.json(), json);
    EXPECT_EQ(shown(p), "No sounds for that part in the library.");
    EXPECT_EQ(p.driver.Platform().Unanswered(), 0u);
}

// The file dialog of "Match a loop..." and "Loop to kit...": the chosen
// file goes to the match or to loop to kit, a cancel does nothing.
TEST(LoopPanel, UseALoopOpensTheFileDialogForMatchingOrLoopToKit) {
    tbxtest::TempDir dir;
    const std::string junk = (dir.path / "junk.wav").string();
    std::ofstream(junk) << "not a sound";
    struct Case {
        const char* name;
        int item;
        bool cancel;
    };
    const Case cases[] = {{"match", 0, false}, {"loop to kit", 1, false}, {"cancelled", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        p.root->kitScroll = 40.f;
        const std::string json = p.rig.json();
        ScriptedPlatform& platform = p.driver.Platform();
        platform.ChooseMenuItem(c.item);
        if (c.cancel)
            platform.CancelDialog();
        else
            platform.PickFile(junk);
        p.driver.ClickTooltip(kUseLoopTip);
        EXPECT_EQ(platform.Unanswered(), 0u);
        const std::vector<Call> dialogs = platform.CallsOf(Call::Kind::FileDialog);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, "open name=\"\" folder=\"\" extensions=\"wav aif aiff\"");
        const bool kit = c.item == 1 && !c.cancel;
        const bool match = c.item == 0 && !c.cancel;
        EXPECT_EQ(p.rig.t.kitStage != 0, kit);
        if (kit) {
            EXPECT_EQ(p.rig.t.kitFileName, "junk.wav");
            EXPECT_EQ(p.root->kitScroll, 0.f);
        }
        EXPECT_EQ(p.rig.t.status, match ? "Listening to the loop ..." : "");
        ASSERT_TRUE(tbxtest::settle(p.rig.t, loopJobsDone, 60.0));
        if (match) {
            EXPECT_EQ(shown(p).rfind("Could not read that file: ", 0), 0u) << p.root->shownStatus;
            // While a match listens the button says so and opens nothing (the
            // worker's flag is held up by hand: the junk file is refused
            // faster than a frame could be drawn).
            p.rig.t.matchBusy.store(true);
            p.driver.Render();
            EXPECT_FALSE(p.driver.HasTooltip(kUseLoopTip));
            p.rig.t.matchBusy.store(false);
        }
        EXPECT_EQ(p.rig.json(), json) << "a file that is no loop changes nothing";
    }
}

// The menu lists the library's indexed loops twice, under a separator: the
// k-th item of either submenu hands the k-th loop on.
TEST(LoopPanel, TheUseALoopMenuOffersTheIndexedLoops) {
    tbxtest::TempDir dir;
    Panel p;
    p.rig.t.indexCachePath = (dir.path / "index.json").string();

    p.driver.Platform().DismissMenu();
    p.driver.ClickTooltip(kUseLoopTip);
    EXPECT_EQ(p.driver.Platform().CallsOf(Call::Kind::Menu).back().text, "Match a loop...\nLoop to kit...\n");
    EXPECT_EQ(p.root->matchLoopSubmenu, nullptr);

    // A real loop too short to match, and a file that is no sound at all: the
    // match's answer tells which one it listened to.
    tbxdemo::LoopSpec spec;
    spec.bpm = p.rig.t.loop.bpm;
    tbxdemo::LoopTruth truth;
    tbx::Sample shortLoop;
    shortLoop.rate = spec.rate;
    tbxdemo::renderLoop(spec, shortLoop.left, shortLoop.right, truth);
    shortLoop.left.resize(static_cast<size_t>(0.9 * spec.rate));
    shortLoop.right.resize(shortLoop.left.size());
    std::string err;
    const fs::path shortPath = dir.path / "short.wav", junkPath = dir.path / "junk.wav";
    ASSERT_TRUE(tbx::writeWav24(shortPath.string(), shortLoop, err)) << err;
    std::ofstream(junkPath) << "not a sound";
    std::vector<tbx::IndexEntry> entries;
    for (const auto& [path, bpm] : {std::pair{shortPath, p.rig.t.loop.bpm}, std::pair{junkPath, 0.f}}) {
        tbx::IndexEntry e;
        e.path = path.string();
        e.ok = e.loop = true;
        e.bpm = bpm;
        e.length_ms = 900;
        entries.push_back(e);
    }
    ASSERT_TRUE(tbx::saveIndexCache(p.rig.t.indexCachePath, entries));
    const std::string shortLabel = "short.wav  (" + std::to_string(std::lround(p.rig.t.loop.bpm)) + " BPM)";

    struct Case {
        const char* submenu;
        std::string label;
        std::string said;  // what the match answers, or "" for loop to kit
    };
    const Case cases[] = {
        {"Match one of your loops", shortLabel, "Too short for a loop (under a second)"},
        {"Match one of your loops", "junk.wav", "Could not read that file: "},
        {"Loop to kit from your loops", "junk.wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.submenu) + " " + c.label);
        p.root->kitScroll = 40.f;
        p.driver.Render();
        p.driver.Platform().ChooseMenuText({c.submenu, c.label});
        p.driver.ClickTooltip(kUseLoopTip);
        const std::string list = "  " + shortLabel + "\n  junk.wav\n";
        EXPECT_EQ(p.driver.Platform().CallsOf(Call::Kind::Menu).back().text,
                  "Match a loop...\nLoop to kit...\n---\nMatch one of your loops\n" + list +
                      "Loop to kit from your loops\n" + list);
        if (c.said.empty()) {
            EXPECT_EQ(p.rig.t.kitStage, 1);
            EXPECT_EQ(p.rig.t.kitFileName, "junk.wav");
            EXPECT_EQ(p.root->kitScroll, 0.f);
        }
        ASSERT_TRUE(tbxtest::settle(p.rig.t, loopJobsDone, 60.0));
        if (!c.said.empty()) {
            EXPECT_EQ(shown(p).rfind(c.said, 0), 0u) << p.root->shownStatus;
        }
        p.rig.t.CancelKit();
    }
    EXPECT_EQ(p.driver.Platform().Unanswered(), 0u);
}

TEST(LoopPanel, TapOpensTheTapOverlayEvenWithoutParts) {
    for (const bool build : {true, false}) {
        SCOPED_TRACE(build ? "a loop" : "no parts");
        Panel p(build);
        p.driver.ClickTooltip(kTapTip);
        EXPECT_TRUE(p.rig.t.tapListening.load());
        p.rig.t.CloseTap();
    }
}

// Export writes into the chosen folder and says where; a cancel writes
// nothing; a folder it may not write says why and leaves the folder as it was.
TEST(LoopPanel, ExportWritesIntoTheChosenFolderOrSaysWhyNot) {
    tbxtest::TempDir dir;
    Panel p;
    const std::string json = p.rig.json();

    p.driver.Platform().CancelDialog();
    p.driver.Click(kExport.MW(), kExport.MH());
    EXPECT_EQ(p.driver.Platform().CallsOf(Call::Kind::DirectoryDialog).back().text, "");
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_EQ(shown(p), "");

    p.driver.Platform().PickDirectory(dir.str());
    p.driver.Click(kExport.MW(), kExport.MH());
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    const fs::path made = fs::directory_iterator(dir.path)->path();
    EXPECT_TRUE(fs::is_regular_file(made / "mix.wav"));
    EXPECT_EQ(shown(p), "Exported to " + made.string());

    // The sentence too long for its place goes to the toast.
    const Image img = p.driver.Render();
    EXPECT_TRUE(same(at(img, 495.f, 513.f), tbxui::kTipFill));

    tbxtest::TempDir locked;
    fs::permissions(locked.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(locked.path, fs::perms::owner_write, fs::perm_options::remove);
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(RLIM_INFINITY, [&](std::string& said) {
        if (!tbxtest::unprivileged()) {
            said = "could not drop privileges";
            return true;
        }
        p.driver.Platform().PickDirectory(locked.str());
        p.driver.Click(kExport.MW(), kExport.MH());
        said = shown(p);
        return said.rfind("Exported", 0) == 0;
    });
    fs::permissions(locked.path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("Export failed: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(locked.path));
    EXPECT_EQ(p.rig.json(), json);
}

// The Sounds menu's three items: a folder of the user's sounds to import,
// another library folder (the dialog starts at the current one), and the
// libraries overlay.
TEST(LoopPanel, TheSoundsMenuImportsChoosesALibraryOrOpensTheLibraries) {
    tbxtest::TempDir dir;
    struct Case {
        int item;
        bool dialog;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.item);
        Panel p;
        p.rig.t.libraryPath = (dir.path / "current").string();
        p.driver.Platform().ChooseMenuItem(c.item);
        if (c.dialog) p.driver.Platform().PickDirectory(dir.str());
        p.driver.ClickTooltip(kSoundsTip);
        EXPECT_EQ(p.driver.Platform().CallsOf(Call::Kind::Menu).back().text,
                  "Add your sounds...\nChoose library folder...\nUse my sound libraries...\n");
        EXPECT_EQ(p.driver.Platform().Unanswered(), 0u);
        const std::vector<Call> dialogs = p.driver.Platform().CallsOf(Call::Kind::DirectoryDialog);
        ASSERT_EQ(dialogs.size(), c.dialog ? 1u : 0u);
        if (c.item == 0) {
            EXPECT_EQ(dialogs[0].text, "");
            EXPECT_NE(p.rig.t.importState, tbx::Tambrix::ImportState::Idle);
            ASSERT_TRUE(tbxtest::settle(p.rig.t, [](const tbx::Tambrix& t) { return !t.importBusy.load(); }, 60.0));
        } else if (c.item == 1) {
            EXPECT_EQ(dialogs[0].text, (dir.path / "current").string());
            EXPECT_EQ(p.rig.t.libraryPath, dir.str());
            ASSERT_TRUE(tbxtest::settle(p.rig.t));
        } else {
            EXPECT_TRUE(p.root->librariesOpen);
        }
    }
}

// A status sentence that fits beside Tap is drawn there, in either view; a
// longer one becomes the toast. A loop warning is drawn there in its own
// colour when it fits, and not at all otherwise.
TEST(LoopPanel, AStatusFitsBesideTapOrBecomesTheToast) {
    const std::string longer = "Your sound libraries: 1,204 sounds in 3 folders, 12 loops.";
    struct Case {
        const char* name;
        std::string status, warning;
        bool mixer;
        bool inArea, yellow, toast;
    };
    const Case cases[] = {
        {"a short sentence", "Saved.", "", false, true, false, false},
        {"a long sentence", longer, "", false, false, false, true},
        {"a long sentence in the mixer", longer, "", true, false, false, true},
        {"a short warning", "", "Odd.", false, true, true, false},
        {"a long warning", "", longer, false, false, false, false},
        {"a sentence before a warning", "Saved.", "Odd.", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        p.root->mixerShown = c.mixer;
        if (!c.warning.empty()) p.rig.t.loop.warnings = {c.warning};
        p.rig.t.status = c.status;
        shown(p);
        const Image img = p.driver.Render();
        EXPECT_EQ(!inkBox(img, kStatusArea, lit).Empty(), c.inArea);
        EXPECT_EQ(!inkBox(img, kStatusArea, yellowish).Empty(), c.yellow);
        EXPECT_EQ(same(at(img, 495.f, 513.f), tbxui::kTipFill), c.toast);
        if (c.toast) {
            // Centred on the panel, as wide as the sentence and its margins;
            // the fill lies within the 1 px outline.
            const float w = textWidth(p, tbxui::kFont500, 12.f, longer) + 32.f;
            const IRECT fill = inkBox(img, IRECT(24.f, 520.f, 966.f, 521.f),
                                      [](const IColor& px) { return same(px, tbxui::kTipFill); });
            EXPECT_NEAR(fill.L, 24.f + (942.f - w) / 2.f + 1.f, 1.5f);
            EXPECT_NEAR(fill.R, 24.f + (942.f + w) / 2.f - 1.f, 1.5f);
        }
    }
}

// However far the rows are scrolled, the scroll stays within the rows the
// part rows list; the mixer and a loop without parts keep it at 0.
TEST(LoopPanel, TheRowsScrollStaysWithinTheRows) {
    struct Case {
        const char* name;
        size_t parts;
        bool mixer;
    };
    const Case cases[] = {{"64 parts", 64, false}, {"64 parts in the mixer", 64, true}, {"no parts", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(c.parts > 0);
        if (c.parts > 0) growTo(p.rig.t, c.parts);
        p.root->mixerShown = c.mixer;
        const float view = c.mixer ? 492.f : 374.f;
        const float content = c.mixer ? 0.f : static_cast<float>(p.root->ShownRows().size()) * kRowH;
        const float end = std::max(0.f, content - view);
        for (const float asked : {1e9f, -50.f, 100.f}) {
            SCOPED_TRACE(asked);
            p.root->rowsScroll = asked;
            const Image img = p.driver.Render();
            EXPECT_EQ(p.root->rowsContentH, content);
            EXPECT_EQ(p.root->rowsScroll, std::clamp(asked, 0.f, end));
            // The thumb shows where the view lies, and only when the rows overflow it.
            const IRECT thumb = inkBox(img, IRECT(969.f, 174.f, 975.f, 548.f),
                                       [](const IColor& px) { return same(px, tbxui::kInk4, 8); });
            if (end > 0.f) {
                const float h = view * view / content;
                const float top = 174.f + p.root->rowsScroll / end * (view - h);
                EXPECT_NEAR(thumb.T, top, 1.5f);
                EXPECT_NEAR(thumb.B, top + h, 1.5f);
            } else {
                EXPECT_TRUE(thumb.Empty());
            }
        }
        // The wheel over the rows keeps to the same range.
        p.driver.Wheel(500.f, 300.f, -1000.f);
        EXPECT_EQ(p.root->rowsScroll, end);
    }
}

// The playhead column runs over the shown rows of the page being shown, in
// the middle of the playing step's cell; on the other page it is not drawn,
// not even for the last step of the first page, whose cell lies just left of
// the second page's.
TEST(LoopPanel, ThePlayheadColumnFollowsThePlayingStepOnItsPage) {
    Panel p;
    p.rig.t.SetLengthBars(4);
    p.root->followPlay = false;
    playFor(p.rig.t, 7.9 * 60.0 / p.rig.t.loop.bpm);  // into the last step of bar 2
    const tbx::Loop& shownLoop = p.rig.t.played.arranged;
    ASSERT_EQ(shownLoop.bars, 4);
    ASSERT_EQ(shownLoop.steps_per_bar, 16);
    const int playStep = static_cast<int>(std::floor(p.rig.t.player.playhead() * 4.0));
    ASSERT_EQ(playStep, 31);
    const float rowsBottom = std::min(174.f + static_cast<float>(p.root->ShownRows().size()) * kRowH, 548.f);
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page);
        p.root->gridPage = page;
        const Image img = p.driver.Render();
        const tbx::GridLayout grid = tbx::gridLayout(64, 4, 16, shownLoop.beat_steps, 376.f, 896.f, true, kRowH, page);
        const IRECT red = inkBox(img, IRECT(24.f, 174.f, 966.f, 548.f),
                                 [](const IColor& px) { return same(px, tbxui::kRed, 4); });
        if (page == 0 && rowsBottom > 174.f) {
            EXPECT_NEAR(red.MW(), grid.x(playStep) + grid.cellW() / 2.f, 1.f);
            EXPECT_NEAR(red.T, 174.f, 1.f);
            EXPECT_NEAR(red.B, rowsBottom, 1.f);
        } else {
            EXPECT_TRUE(red.Empty()) << red.L << " " << red.T << " " << red.R << " " << red.B;
        }
    }
    p.rig.t.player.playing.store(false);
}

// In song mode the bar numbers make way for the song's sections, which fill
// the grid's width; none is lit while stopped, the playing one while it plays.
TEST(LoopPanel, ASongShowsItsSectionsInPlaceOfTheBarNumbers) {
    Panel p;
    p.rig.t.ToggleSong();
    ASSERT_TRUE(p.rig.t.loop.song_mode);
    const std::vector<tbx::SongSection> sections = tbx::songSections(p.rig.t.loop);
    ASSERT_GE(sections.size(), 2u);
    int total = 0;
    for (const tbx::SongSection& s : sections) total += s.bars;

    Image img = p.driver.Render();
    const IRECT band(370.f, 153.f, 905.f, 171.f);
    const IRECT blocks = inkBox(img, band, [](const IColor& px) { return same(px, tbxui::kRaised); });
    EXPECT_NEAR(blocks.L, 376.f, 1.f);
    EXPECT_NEAR(blocks.R, 896.f, 1.f);
    EXPECT_TRUE(inkBox(img, band, [](const IColor& px) { return same(px, tbxui::kInk); }).Empty());
    // The first gap lies where the first section's share of the width ends.
    const float span = 520.f - 4.f * static_cast<float>(sections.size() - 1);
    const float gap = 376.f + static_cast<float>(sections[0].bars) * span / static_cast<float>(total) + 2.f;
    EXPECT_TRUE(same(at(img, gap, 162.f), tbxui::kBg));
    const IRECT title = inkBox(img, IRECT(24.f, 153.f, 366.f, 171.f), lit);
    EXPECT_NEAR(title.W(), textWidth(p, tbxui::kFont600, 12.f, "SONG  " + std::to_string(total) + " BARS"), 3.f);

    playFor(p.rig.t, 1.0);
    img = p.driver.Render();
    EXPECT_TRUE(same(at(img, 378.f, 155.f), tbxui::kInk)) << "the first section plays";
    EXPECT_FALSE(same(at(img, 894.f, 155.f), tbxui::kInk));
    const IRECT playing = inkBox(img, IRECT(24.f, 153.f, 366.f, 171.f), lit);
    EXPECT_NEAR(playing.W(),
                textWidth(p, tbxui::kFont600, 12.f, "SONG  BAR 1 / " + std::to_string(total)), 3.f);
    p.rig.t.player.playing.store(false);
}

// A loop without parts says what to do next, and the Sounds button's dot
// tells the library's state; clicks anywhere on the panel meanwhile change
// nothing.
TEST(LoopPanel, AnEmptyLoopSaysWhatToDoNext) {
    struct Case {
        const char* name;
        bool loading;
        int sounds;  // -1 no catalog
        std::string text;
        IColor dot;
    };
    const Case cases[] = {
        {"the library loads", true, 3, "Loading the sounds...", tbxui::kWarn},
        {"no catalog", false, -1, "Choose your TAMBRIX sounds folder (Sounds, above) to start.", tbxui::kRed},
        {"a catalog without sounds", false, 0, "Choose your TAMBRIX sounds folder (Sounds, above) to start.",
         tbxui::kRed},
        {"sounds", false, 3, "Press BUILD.", tbxui::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(false);
        if (c.sounds < 0)
            p.rig.t.SetCatalog(nullptr);
        else if (c.sounds == 0)
            p.rig.t.SetCatalog(std::make_shared<tbx::Catalog>());
        p.rig.t.loading.store(c.loading);
        Image img = p.driver.Render();
        const IRECT text = inkBox(img, IRECT(24.f, 174.f, 966.f, 548.f), lit);
        EXPECT_NEAR(text.W(), textWidth(p, tbxui::kFont500, 15.f, c.text), 3.f);
        EXPECT_NEAR(text.MW(), 495.f, 2.f);
        EXPECT_NEAR(text.MH(), 361.f, 4.f);
        EXPECT_TRUE(same(at(img, 648.f, 101.f), c.dot, 4));

        // Menus and dialogs the clicks open stay unanswered.
        p.driver.Platform().SetFailureHandler([](const std::string&) {});
        const std::string json = p.rig.json();
        for (float x = 30.f; x < 966.f; x += 40.f) p.driver.Click(x, 101.f);
        for (float y = 124.f; y < 622.f; y += 30.f) p.driver.Click(500.f, y);
        p.driver.Render();
        EXPECT_EQ(p.rig.json(), json);
        p.rig.t.CloseTap();
        p.rig.t.loading.store(false);
    }
}

}  // namespace
