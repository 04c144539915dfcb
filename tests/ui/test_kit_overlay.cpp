// The kit overlay on the in-process test driver: a drum loop picked for loop
// to kit shows the working box (which takes no clicks) and then its parts;
// the groove and sound ticks flip the pending kit and decide the buttons;
// using the groove changes the loop exactly as the controller's command does
// for the command line; Cancel keeps the loop; the list's rows follow the
// window and the genre block and scroll; the genre buttons pick and unpick;
// files that are not loops end as their sentence; and the two goldens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/golden.h"
#include "../common/temp_dir.h"
#include "../plugin/jobs_fixture.h"
#include "../plugin/settle.h"
#include "audio/audition_mailbox.h"
#include "library/catalog.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using tbxtest::TempDir;

constexpr const char* kUseLoopTip =
    "Match a loop: take its tempo, swing and groove. Loop to kit: its rhythm and sounds";
constexpr const char* kListen = "Hear this sound";
constexpr IColor kStripe(255, 22, 22, 26);

// Where the result window puts things in the 1280 x 760 window, for a kit of
// `parts` parts and a genre block `h` high.
struct Layout {
    float L, T, R, B, y0, listH;
    Layout(int parts, float h, float windowH = 760.f) {
        const int rows = std::clamp(static_cast<int>(std::floor((windowH - 270.f - h) / 40.f)), 3, 12);
        listH = static_cast<float>(std::min(std::max(parts, 1), rows)) * 40.f;
        const float height = 230.f + h + listH;
        L = 190.f;
        R = 1090.f;
        T = windowH / 2.f - height / 2.f;
        B = T + height;
        y0 = T + 130.f + h + 22.f;
    }
    float rowY(int i, float scroll = 0.f) const { return y0 + 40.f * static_cast<float>(i) - scroll; }
    IRECT useBoth() const { return IRECT(R - 168.f, B - 56.f, R - 28.f, B - 20.f); }
    IRECT useGroove() const { return IRECT(R - 318.f, B - 56.f, R - 178.f, B - 20.f); }
    IRECT useSounds() const { return IRECT(R - 488.f, B - 56.f, R - 328.f, B - 20.f); }
    IRECT cancel() const { return IRECT(L + 28.f, B - 56.f, L + 128.f, B - 20.f); }
    IRECT grooveColumn(int i) const { return IRECT(L + 434.f, rowY(i), L + 646.f, rowY(i) + 40.f); }
    IRECT soundColumn(int i) const { return IRECT(L + 654.f, rowY(i), R - 20.f, rowY(i) + 40.f); }
};

// While armed, paints `text` on a plain `fill` in `box`, above everything:
// what a painter that draws that text there must look like.
class Stamp : public IControl {
public:
    Stamp() : IControl(IRECT(0.f, 0.f, 1280.f, 760.f)) {
        SetDisabled(true);
        Hide(true);
    }
    IRECT box;
    IColor fill;
    IText style;
    std::string text;
    void Draw(IGraphics& g) override {
        g.FillRect(fill, box);
        g.DrawText(style, text, box);
    }
};

std::vector<uint32_t> pixelsOf(const Image& img, const IRECT& r) {
    std::vector<uint32_t> out;
    for (int y = static_cast<int>(r.T); y < static_cast<int>(r.B); ++y)
        for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x) {
            const IColor c = img.Pixel(x, y);
            out.push_back(static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 | c.B);
        }
    return out;
}

// The demo library of one sound per group, scanned once for the tests of a run.
const tbx::CatalogRef& demoCatalog() {
    static const tbx::CatalogRef catalog = tbx::Catalog::scan(tbxtest::jobLibrary().sum.libraryDir,
                                                              tbx::Rules::embedded(), tbxtest::jobLibrary().sum.userDir);
    return catalog;
}

// A part as the slicer leaves it: a sound of `ms` milliseconds (none at 0).
tbx::KitPart part(const std::string& category, std::vector<int> steps, double ms = 300.0) {
    tbx::KitPart p;
    p.category = category;
    // The first bank of the category, as the slicer's match would name it.
    const auto& inventory = tbx::Rules::embedded().inventory;
    const auto banks = inventory.find(category);
    p.group = banks != inventory.end() && !banks->second.empty() ? banks->second.begin()->first : "";
    p.confidence = 80;
    p.steps = std::move(steps);
    p.velocities.assign(p.steps.size(), 100);
    p.hitCount = static_cast<int>(p.steps.size());
    if (ms > 0.0) {
        p.sound.left.assign(64, 0.25f);
        p.sound.right = p.sound.left;
        p.sound.lengthMs = ms;
    }
    return p;
}

tbx::LoopKit kitOf(std::vector<tbx::KitPart> parts) {
    tbx::LoopKit kit;
    kit.ok = true;
    kit.message = "124.0 BPM, 2 bars, straight, 16 hits, 3 sounds";
    kit.bpm = 124.f;
    kit.bars = 2;
    kit.parts = std::move(parts);
    return kit;
}

std::vector<tbx::KitPart> manyParts(int count) {
    std::vector<tbx::KitPart> parts;
    const char* categories[] = {"KICK", "CLAP", "CLOSED_HAT", "OPEN_HAT", "PERC"};
    for (int i = 0; i < count; ++i) parts.push_back(part(categories[i % 5], {i % 16, 8}));
    return parts;
}

tbx::ml::GenreHint hintOf(float h, const std::vector<tbx::ml::GenreChoice>& genres) {
    tbx::ml::GenreHint hint;
    if (h == 0.f) return hint;
    hint.ok = true;
    hint.families = {{"House", 72}, {"Techno", 20}};
    hint.genres = genres;
    hint.confident = h > 30.f;
    return hint;
}

// The window over a library, with a tech-house loop of the rig's seeds.
struct KitRig : tbxtest::UiRig {
    Stamp* stamp = nullptr;
    explicit KitRig(const tbx::CatalogRef& catalog = nullptr) : UiRig(catalog == nullptr) {
        t().tipsSeen = true;
        if (catalog) {
            t().SetCatalog(catalog);
            t().Build("tech_house", 0.f);
        }
        stamp = static_cast<Stamp*>(driver.Graphics().AttachControl(std::make_unique<Stamp>()));
        driver.Render();
    }
    // The kit on screen, as the controller's housekeeping leaves it after slicing.
    void show(tbx::LoopKit kit, tbx::ml::GenreHint hint = {}) {
        t().pendingKit = std::move(kit);
        t().kitHint = std::move(hint);
        t().kitGenre.clear();
        t().kitFileName = "beat.wav";
        t().kitStage = 2;
        root->kitScroll = 0.f;
        frame();
    }
    // The mouse rests where nothing answers, then a frame.
    Image frame() {
        driver.MoveTo(1279.f, 759.f);
        return driver.Render();
    }
    bool hasRegion(const IRECT& r) const {
        return std::any_of(root->hits.begin(), root->hits.end(), [&](const tbxui::Hit& h) { return h.rect == r; });
    }
    size_t regionsWithTip(const std::string& tip) const {
        return static_cast<size_t>(
            std::count_if(root->hits.begin(), root->hits.end(), [&](const tbxui::Hit& h) { return h.tooltip == tip; }));
    }
    // Whether the frame shows exactly `text` in `style` in `box` on `fill`,
    // judged inside `judged` (a part of the box clear of neighbours).
    bool shows(const IRECT& box, const IRECT& judged, const IColor& fill, const IText& style, const std::string& text) {
        const std::vector<uint32_t> drawn = pixelsOf(frame(), judged);
        stamp->box = box;
        stamp->fill = fill;
        stamp->style = style;
        stamp->text = text;
        stamp->Hide(false);
        const std::vector<uint32_t> wanted = pixelsOf(frame(), judged);
        stamp->Hide(true);
        frame();
        return drawn == wanted;
    }
    // Whether an enabled plain button shows `label`.
    bool buttonShows(const IRECT& r, const std::string& label) {
        return shows(r.GetPadded(-3.f), r.GetPadded(-3.f), tbxui::kRaised,
                     tbxui::textStyle(tbxui::kFont600, 13.f, tbxui::kInk, EAlign::Center), label);
    }
    // Opens the file dialog of "Loop to kit..." and picks `path` in it.
    void pickForKit(const std::string& path) {
        driver.Platform().ChooseMenuItem(1);
        driver.Platform().PickFile(path);
        driver.ClickTooltip(kUseLoopTip);
    }
    bool finishKit() {
        return tbxtest::settle(t(), [](const tbx::Tambrix& x) { return !x.kitBusy.load() && !x.kitThread.joinable(); },
                               300.0);
    }
};

// A drum loop of the demo library's sounds, written where a user keeps it.
std::string writeLoop(const TempDir& dir, const std::string& name = "groove.wav") {
    return tbxtest::writeSound(dir.path / name, tbxtest::drumLoop(124.0, 2));
}

// ---------------------------------------------------------------------------
// The way in, and the way out

// The picked loop is listened to behind the working box, which takes no
// click; then every part is listed with its listen button and the columns
// of its ticks, and the loop can be heard.
TEST(KitOverlay, APickedLoopIsListenedToThenItsPartsAreListed) {
    TempDir dir;
    KitRig k(demoCatalog());
    ASSERT_TRUE(k.t().OnReset(48000.0, 512));
    k.root->kitScroll = 80.f;
    k.pickForKit(writeLoop(dir));
    ASSERT_EQ(k.t().kitStage, 1);
    EXPECT_EQ(k.root->kitScroll, 0.f);
    k.frame();
    EXPECT_TRUE(k.root->hits.empty()) << "the working box takes no clicks";
    const Layout working(0, 0.f);
    for (const IRECT& r : {working.cancel(), IRECT(640.f, 380.f, 641.f, 381.f), IRECT(100.f, 100.f, 101.f, 101.f)})
        k.driver.Click(r.L + 1.f, r.T + 1.f);
    EXPECT_EQ(k.t().kitStage, 1);

    ASSERT_TRUE(k.finishKit());
    ASSERT_EQ(k.t().kitStage, 2) << k.t().status;
    k.frame();
    const std::vector<tbx::KitPart>& parts = k.t().pendingKit.parts;
    ASSERT_GE(parts.size(), 2u) << "a kick and a clap at least";
    const tbx::ml::GenreHint& hint = k.t().kitHint;
    const float h = !hint.ok || hint.families.empty() ? 0.f : (hint.confident && !hint.genres.empty() ? 70.f : 30.f);
    const Layout at(static_cast<int>(parts.size()), h);
    size_t withSound = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const tbx::KitPart& p = parts[i];
        withSound += !p.sound.left.empty();
        const int row = static_cast<int>(i);
        EXPECT_EQ(k.hasRegion(at.grooveColumn(row)), p.leftOut.empty() && !p.steps.empty());
        EXPECT_EQ(k.hasRegion(at.soundColumn(row)), p.leftOut.empty() && !p.sound.left.empty() && p.sameAs.empty());
    }
    EXPECT_EQ(k.regionsWithTip(kListen), withSound);
    EXPECT_TRUE(k.hasRegion(at.cancel()));

    const uint32_t requests = k.t().player.auditionRequests();
    const IRECT playLoop(at.R - 178.f, at.T + 24.f, at.R - 28.f, at.T + 56.f);
    ASSERT_TRUE(k.hasRegion(playLoop));
    k.driver.Click(playLoop.MW(), playLoop.MH());
    EXPECT_EQ(k.t().player.auditionRequests(), requests + 1);
    EXPECT_EQ(k.t().auditionSounds[tbx::AuditionMailbox::slotOf(k.t().player.auditionRequests())]->id, "loop");
    k.driver.ClickTooltip(kListen);
    EXPECT_EQ(k.t().player.auditionRequests(), requests + 2);
}

// "Use the groove" does to the loop exactly what the controller's command
// does when the command line applies the kit's groove, with the same ticks;
// "Cancel" leaves the loop and its undo list as they were.
TEST(KitOverlay, UsingTheGrooveIsTheCommandAndCancelKeepsTheLoop) {
    TempDir dir;
    const std::string path = writeLoop(dir);
    struct Case {
        const char* name;
        bool untickFirst;  // the first groove part gives nothing
        bool cancel;
    };
    const Case cases[] = {{"every groove", false, false}, {"first groove unticked", true, false},
                          {"cancelled", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitRig k(demoCatalog());
        tbxtest::CtlRig cli(false);
        cli.t.SetCatalog(demoCatalog());
        cli.t.Build("tech_house", 0.f);
        ASSERT_EQ(k.rig.json(), cli.json()) << "the two start alike";

        k.pickForKit(path);
        ASSERT_TRUE(k.finishKit());
        cli.t.LoopToKit(path);
        ASSERT_TRUE(tbxtest::settle(cli.t, [](const tbx::Tambrix& x) { return !x.kitBusy.load() && !x.kitThread.joinable(); },
                                    300.0));
        ASSERT_EQ(k.t().kitStage, 2);
        ASSERT_EQ(cli.t.kitStage, 2);
        k.frame();
        const std::string before = k.rig.json();
        const size_t undo = k.t().undoList.size();
        const tbx::ml::GenreHint& hint = k.t().kitHint;
        const float h =
            !hint.ok || hint.families.empty() ? 0.f : (hint.confident && !hint.genres.empty() ? 70.f : 30.f);
        const Layout at(static_cast<int>(k.t().pendingKit.parts.size()), h);

        if (c.untickFirst) {
            const std::vector<tbx::KitPart>& parts = k.t().pendingKit.parts;
            const auto first = std::find_if(parts.begin(), parts.end(), [](const tbx::KitPart& p) {
                return p.leftOut.empty() && !p.steps.empty() && p.useGroove;
            });
            ASSERT_NE(first, parts.end());
            const int row = static_cast<int>(first - parts.begin());
            ASSERT_LT(row, 3) << "the first rows are in view";
            const IRECT r = at.grooveColumn(row);
            k.driver.Click(r.MW(), r.MH());
            EXPECT_FALSE(first->useGroove);
            cli.t.pendingKit.parts[static_cast<size_t>(row)].useGroove = false;
            k.frame();
        }
        const IRECT button = c.cancel ? at.cancel() : at.useGroove();
        ASSERT_TRUE(k.hasRegion(button));
        k.driver.Click(button.MW(), button.MH());
        if (c.cancel) {
            EXPECT_EQ(k.rig.json(), before);
            EXPECT_EQ(k.t().undoList.size(), undo);
        } else {
            cli.t.ApplyKit(true, false);
            EXPECT_NE(k.rig.json(), before) << "the groove went into the loop";
            EXPECT_EQ(k.rig.json(), cli.json());
            EXPECT_EQ(k.t().status, cli.t.status);
            EXPECT_EQ(k.t().undoList.size(), undo + 1) << "one undo step";
        }
        EXPECT_EQ(k.t().kitStage, 0);
        EXPECT_TRUE(k.t().pendingKit.parts.empty());
        k.frame();
        EXPECT_FALSE(k.hasRegion(at.cancel())) << "the overlay is gone";
    }
}

// A file that is no loop ends as its sentence; the check is made on the
// worker, so the click returns at once with the working box up.
TEST(KitOverlay, AFileThatIsNoLoopEndsAsItsSentence) {
    TempDir dir;
    const std::string notAudio = (dir.path / "notes.wav").string();
    std::ofstream(notAudio) << "these are my notes, not a sound";
    const std::string huge = (dir.path / "huge.wav").string();
    {
        std::ofstream(huge) << "RIFF";
        fs::resize_file(huge, 200ull << 20);  // sparse: 200 MiB on paper
    }
    const std::string text = (dir.path / "beat.txt").string();
    std::ofstream(text) << "RIFF";
    struct Case {
        std::string path;
        std::string sentence;  // whole, or its start when it ends in ": "
    };
    const Case cases[] = {
        {notAudio, "Could not read that file: "},
        {huge, "That file is too large for a loop (over 64 MB)."},
        {text, "Loop to kit reads WAV and AIFF files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        KitRig k(demoCatalog());
        const std::string before = k.rig.json();
        k.pickForKit(c.path);
        EXPECT_EQ(k.t().kitStage, 1);
        k.frame();
        EXPECT_TRUE(k.root->hits.empty());
        ASSERT_TRUE(k.finishKit());
        k.driver.Tick();
        EXPECT_EQ(k.t().kitStage, 0);
        const std::string& said = k.root->shownStatus;
        if (c.sentence.back() == ' ') {
            EXPECT_EQ(said.rfind(c.sentence, 0), 0u) << said;
        } else {
            EXPECT_EQ(said, c.sentence);
        }
        EXPECT_EQ(k.rig.json(), before);
        k.frame();
        EXPECT_TRUE(k.driver.HasTooltip(kUseLoopTip)) << "the window answers again";
    }
}

// ---------------------------------------------------------------------------
// The list

// A click on a part's groove or sound column flips that tick in the pending
// kit; the buttons count what is ticked, left-out parts never, and only what
// a part can give has a column to click.
TEST(KitOverlay, TicksFlipThePartsAndTheButtonsCountThem) {
    KitRig k;
    tbx::KitPart out = part("PERC", {3, 7});
    out.leftOut = "Vocal";  // its ticks stay as they were left: never counted
    tbx::KitPart same = part("OPEN_HAT", {2, 10});
    same.sameAs = "Open_Hat_Air";
    tbx::KitPart noSteps = part("CLOSED_HAT", {});
    tbx::KitPart noSound = part("CLAP", {4, 12}, 0.0);
    k.show(kitOf({part("KICK", {0, 8}), out, same, noSteps, noSound}));
    const Layout at(5, 0.f);
    struct Row {
        bool groove, sound;
    };
    const Row rows[] = {{true, true}, {false, false}, {true, false}, {false, true}, {true, false}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(k.hasRegion(at.grooveColumn(i)), rows[i].groove);
        EXPECT_EQ(k.hasRegion(at.soundColumn(i)), rows[i].sound);
    }
    EXPECT_EQ(k.regionsWithTip(kListen), 4u) << "every part with a cut sound, left out or not";

    // Grooves: kick, open hat, clap; sounds: kick, closed hat.
    struct Step {
        const char* name;
        int row;
        bool groove;  // else the sound column
        bool both, grooveOnly;
        const char* soundLabel;  // nullptr: disabled
    };
    const Step steps[] = {
        {"as found", -1, false, true, true, "Use the sounds (2)"},
        {"kick's sound off", 0, false, true, true, "Use the sound"},
        {"closed hat's sound off", 3, false, false, true, nullptr},
        {"kick's groove off", 0, true, false, true, nullptr},
        {"open hat's groove off", 2, true, false, true, nullptr},
        {"clap's groove off", 4, true, false, false, nullptr},
        {"kick's sound on", 0, false, false, false, "Use the sound"},
        {"kick's groove on", 0, true, true, true, "Use the sound"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.row >= 0) {
            const tbx::KitPart& p = k.t().pendingKit.parts[static_cast<size_t>(s.row)];
            const bool was = s.groove ? p.useGroove : p.useSound;
            const IRECT r = s.groove ? at.grooveColumn(s.row) : at.soundColumn(s.row);
            k.driver.Click(r.MW(), r.MH());
            EXPECT_NE(s.groove ? p.useGroove : p.useSound, was);
        }
        k.frame();
        EXPECT_EQ(k.hasRegion(at.useBoth()), s.both);
        EXPECT_EQ(k.hasRegion(at.useGroove()), s.grooveOnly);
        EXPECT_EQ(k.hasRegion(at.useSounds()), s.soundLabel != nullptr);
        if (s.soundLabel != nullptr) {
            EXPECT_TRUE(k.buttonShows(at.useSounds(), s.soundLabel));
        }
        EXPECT_TRUE(k.hasRegion(at.cancel()));
    }
    // A click where a column has no region changes nothing.
    const IRECT none = at.grooveColumn(1);
    k.driver.Click(none.MW(), none.MH());
    EXPECT_TRUE(k.t().pendingKit.parts[1].useGroove);
}

// Three usable, ticked sounds name their number; using them raises the
// working box, which takes no click.
TEST(KitOverlay, UsingTheSoundsShowsTheWorkingBox) {
    KitRig k;
    k.show(kitOf({part("KICK", {0, 8}), part("CLAP", {4, 12}), part("CLOSED_HAT", {2, 6})}));
    const Layout at(3, 0.f);
    EXPECT_TRUE(k.buttonShows(at.useSounds(), "Use the sounds (3)"));
    k.driver.Click(at.useSounds().MW(), at.useSounds().MH());
    EXPECT_EQ(k.t().kitStage, 3);
    k.frame();
    EXPECT_TRUE(k.root->hits.empty());
    ASSERT_TRUE(k.finishKit());
    EXPECT_EQ(k.t().kitStage, 0);
}

// What a row says of its hits and of its sound.
TEST(KitOverlay, ARowSaysItsHitsAndItsSound) {
    struct Case {
        const char* name;
        int hits, under;
        double ms;
        const char* sameAs;
        const char* count;
        const char* under2;  // the second line of the hits column; empty: the count alone, centred
        const char* soundText;
        IColor soundInk;
    };
    const Case cases[] = {
        {"on their own", 6, 0, 850.0, "", "6", "", "850 ms", tbxui::kInk2},
        {"only under others", 0, 3, 1260.0, "", "3", "under others", "1.3 s", tbxui::kInk2},
        {"both", 4, 2, 40.0, "", "4 + 2", "under", "40 ms", tbxui::kInk2},
        {"already there", 5, 0, 300.0, "Kick_House_Punch", "5", "", "Already in your sounds", tbxui::kInk4},
        {"no sound cut", 0, 4, 0.0, "", "4", "under others", "Only heard under other hits", tbxui::kInk4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitRig k;
        tbx::KitPart p = part("KICK", {0, 8}, c.ms);
        p.hitCount = c.hits;
        p.underCount = c.under;
        p.sameAs = c.sameAs;
        k.show(kitOf({p}));
        const Layout at(1, 0.f);
        const float y = at.rowY(0);
        const IRECT column(at.L + 350.f, y, at.L + 430.f, y + 40.f);
        const IText count = tbxui::textStyle(tbxui::kFontNum, 12.f, tbxui::kInk2);
        if (*c.under2 == 0) {
            EXPECT_TRUE(k.shows(column, column, kStripe, count, c.count));
        } else {
            // Too wide for the column on one line: the count above, the rest below.
            const IRECT top(column.L, y + 3.f, column.R, y + 23.f), below(column.L, y + 18.f, column.R, y + 36.f);
            // Each judged where the other line's letters do not reach.
            EXPECT_TRUE(k.shows(top, IRECT(column.L, y + 3.f, column.R, y + 18.f), kStripe, count, c.count));
            EXPECT_TRUE(k.shows(below, IRECT(column.L, y + 23.f, column.R, y + 36.f), kStripe,
                                tbxui::textStyle(tbxui::kFont400, 12.f, tbxui::kInk3), c.under2));
        }
        const IRECT soundBox(at.L + 686.f, y, at.R - 28.f, y + 40.f);
        EXPECT_TRUE(
            k.shows(soundBox, soundBox, kStripe, tbxui::textStyle(tbxui::kFont400, 12.f, c.soundInk), c.soundText));
    }
}

// The list shows as many rows as the window leaves room for beside the
// genre block (at most 12, at least 3), and never more than the kit has.
TEST(KitOverlay, TheListShowsTheRowsTheWindowHasRoomFor) {
    struct Case {
        int parts;
        float h;
        int rows;
    };
    const Case cases[] = {{15, 70.f, 10}, {15, 30.f, 11}, {15, 0.f, 12}, {2, 70.f, 2}, {0, 0.f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parts << " parts, genre block " << c.h);
        KitRig k;
        k.show(kitOf(manyParts(c.parts)), hintOf(c.h, {{"techno", "Techno", 60}}));
        const Layout at(c.parts, c.h);
        EXPECT_EQ(at.listH, 40.f * static_cast<float>(c.rows));
        EXPECT_TRUE(k.hasRegion(at.cancel())) << "the box has the height of its rows";
        int rows = 0;
        for (int i = 0; i < c.parts; ++i) rows += k.hasRegion(at.grooveColumn(i));
        EXPECT_EQ(rows, std::min(c.rows, c.parts));
    }
}

// The wheel scrolls a long list, never past its ends; a row scrolled half
// out loses its listen button before its tick columns stop answering.
TEST(KitOverlay, ALongListScrollsAndItsEdgeRowsAnswerAsLongAsTheyShow) {
    KitRig k;
    k.show(kitOf(manyParts(15)));
    const Layout at(15, 0.f);
    k.driver.Wheel(640.f, at.y0 + 100.f, -1.f);
    k.frame();
    EXPECT_EQ(k.root->kitScroll, 34.f);
    for (int i = 0; i < 10; ++i) k.driver.Wheel(640.f, at.y0 + 100.f, -1.f);
    k.frame();
    EXPECT_EQ(k.root->kitScroll, 120.f) << "15 rows of 40 in a list of 480";
    const IRECT last(at.L + 434.f, at.rowY(14, 120.f), at.L + 646.f, at.rowY(14, 120.f) + 40.f);
    EXPECT_TRUE(k.hasRegion(last));
    k.driver.Click(last.MW(), last.MH());
    EXPECT_FALSE(k.t().pendingKit.parts[14].useGroove);
    for (int i = 0; i < 10; ++i) k.driver.Wheel(640.f, at.y0 + 100.f, 1.f);
    k.frame();
    EXPECT_EQ(k.root->kitScroll, 0.f);

    // Row 0 at each scroll: how much of its listen button (y0 - s + 7 ..
    // y0 - s + 33) and of its row (y0 - s .. y0 - s + 40) is in the list.
    struct Case {
        float scroll;
        bool listen;
        bool columns;
    };
    const Case cases[] = {{13.f, true, true}, {14.f, false, true}, {35.f, false, true}, {36.f, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        k.root->kitScroll = c.scroll;
        k.frame();
        const IRECT listen(at.L + 28.f, at.y0 - c.scroll + 7.f, at.L + 54.f, at.y0 - c.scroll + 33.f);
        EXPECT_EQ(k.hasRegion(listen), c.listen);
        const IRECT groove(at.L + 434.f, at.y0, at.L + 646.f, at.y0 + 40.f - c.scroll);
        EXPECT_EQ(k.hasRegion(groove), c.columns);
        const IRECT sound(at.L + 654.f, at.y0, at.R - 20.f, at.y0 + 40.f - c.scroll);
        EXPECT_EQ(k.hasRegion(sound), c.columns);
    }
    // A list shorter than its scroll, as after an import's kit: limited.
    k.show(kitOf(manyParts(4)));
    k.root->kitScroll = 300.f;
    k.frame();
    EXPECT_EQ(k.root->kitScroll, 0.f);
}

// ---------------------------------------------------------------------------
// The genre

// The loop's own genre cannot be picked; another is picked by a click and
// unpicked by a second; a long name is cut and no button grows past 240 px.
TEST(KitOverlay, AGuessedGenreIsPickedAndUnpicked) {
    KitRig k;
    const std::string longName = "Extremely Long Progressive Melodic Afro Organic Tech House";
    k.show(kitOf({part("KICK", {0, 8})}),
           hintOf(70.f, {{"techno", "Techno", 50}, {"tech_house", "Tech House", 30}, {"deep_house", longName, 20}}));
    ASSERT_EQ(k.t().loop.genre, "tech_house");
    const std::string best = "Best guess. Use both / Use the groove then makes a new Techno loop";
    const std::string other = "Also likely. Use both / Use the groove then makes a new " + longName + " loop";
    EXPECT_EQ(k.regionsWithTip(best), 1u);
    EXPECT_EQ(k.regionsWithTip(other), 1u);
    EXPECT_EQ(k.regionsWithTip("Also likely. Use both / Use the groove then makes a new Tech House loop"), 0u)
        << "the loop's own genre has no region";
    const IRECT longButton = k.driver.RegionByTooltip(other);
    EXPECT_LE(longButton.W(), 240.f);
    const IRECT techno = k.driver.RegionByTooltip(best);
    EXPECT_EQ(techno.L, Layout(1, 70.f).L + 120.f);
    EXPECT_GE(longButton.L - techno.R, 8.f + 28.f) << "the own genre's button lies between";

    k.driver.ClickTooltip(best);
    EXPECT_EQ(k.t().kitGenre, "techno");
    k.frame();
    EXPECT_EQ(k.driver.RegionByTooltip("Picked. Click again to keep your genre"), techno);
    k.driver.ClickTooltip("Picked. Click again to keep your genre");
    EXPECT_EQ(k.t().kitGenre, "");
    k.frame();
    EXPECT_TRUE(k.driver.HasTooltip(best));
}

// ---------------------------------------------------------------------------
// Pictures

TEST(KitOverlay, MatchesItsGoldens) {
    KitRig k;
    tbx::KitPart out = part("PERC", {3, 7});
    out.leftOut = "Vocal";
    out.useGroove = out.useSound = false;
    tbx::KitPart same = part("OPEN_HAT", {2, 10}, 1260.0);
    same.sameAs = "Open_Hat_Air";
    tbx::KitPart under = part("CLOSED_HAT", {2, 6, 10, 14}, 0.0);
    under.hitCount = 0;
    under.underCount = 4;
    tbx::KitPart clap = part("CLAP", {4, 12}, 850.0);
    clap.useSound = false;
    k.show(kitOf({part("KICK", {0, 8}, 420.0), clap, under, same, out}),
           hintOf(70.f, {{"techno", "Techno", 50}, {"tech_house", "Tech House", 30}}));
    EXPECT_TRUE(tbxtest::matchesGolden(k.frame(), "kit_overlay_review_scale1"));

    k.t().kitStage = 1;
    EXPECT_TRUE(tbxtest::matchesGolden(k.frame(), "kit_overlay_working_scale1"));
    k.t().kitStage = 0;
}

}  // namespace
