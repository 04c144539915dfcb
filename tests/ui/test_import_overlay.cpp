// The import overlay on the in-process test driver: files and folders
// dropped on the window as the window's drop hands them over, the working
// box while the worker listens or copies (no region, frames still drawn),
// the review list with its ticks, type menu, genre menu and four buttons,
// the left-out section with "Add as..." and "Loop to kit", adding to My
// Sounds with the library reload, cancelling, bad drops (thousands of files,
// a fifo, a link to /dev/zero, text named .wav), a damaged "imported.json"
// and a My Sounds that cannot be made, and the goldens of the list.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/golden.h"
#include "../common/temp_dir.h"
#include "../plugin/jobs_fixture.h"
#include "../plugin/settle.h"
#include "library/import_analysis.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using State = tbx::Tambrix::ImportState;
using tbxtest::TempDir;

// The review box in the 1280 x 760 window and the places in it.
constexpr float kX0 = 100.f;                 // the list's left edge
// The visible part of the list is 618 - 224 = 394 high: eleven whole rows of 34 (374) and 20 of a
// twelfth. Rows can therefore be cut at either edge once the list scrolls.
constexpr float kListTop = 224.f, kListBottom = 618.f;
constexpr float kRow = 34.f;
// The button rectangles are compared with the drawn regions by exact equality in hasRegion, so a
// layout change of even one pixel has to be repeated here.
const IRECT kAdd(992.f, 634.f, 1172.f, 670.f);
const IRECT kCancel(888.f, 634.f, 982.f, 670.f);
const IRECT kTickAll(108.f, 634.f, 220.f, 670.f);
const IRECT kUntickAll(228.f, 634.f, 340.f, 670.f);
// Tooltips double as row counters: a usable row has one genres cell with this text, so
// regionsWith(kGenresTip) gives the number of usable rows that are drawn.
constexpr const char* kGenresTip = "Where this sound may play. A red dot: set by you";
constexpr const char* kAddAsTip = "Add it anyway: choose what it is";

// Both conditions are needed. The busy flag drops when the worker is done, but its results are not
// in importReview until the thread has been joined as well; waiting for the flag alone would still
// find the state at Analysing.
bool taken(const tbx::Tambrix& t) { return !t.importBusy.load() && !t.importThread.joinable(); }

// Builds an item as if the analysis had accepted it: ticked, typed and with the rulebook's
// suggested genres. The path under /drop does not exist, which is fine as long as the test does
// not start the worker on it.
tbx::ImportItem usable(const std::string& name, const std::string& category, const std::string& group) {
    tbx::ImportItem i;
    i.path = "/drop/" + name;
    i.name = name;
    i.ok = true;
    i.checked = true;
    i.category = category;
    i.group = group;
    i.confidence = 80;
    i.source = "name";
    i.lengthMs = 240.0;
    i.genres = tbx::suggestGenres(tbx::Rules::embedded(), category, group, 200);
    return i;
}

// The reason goes into both problem and leftOut, because importLeftOutText picks between the two;
// a test that needs them to differ overwrites one afterwards. canOverride decides whether the row
// offers "Add as...".
tbx::ImportItem leftOut(const std::string& name, const std::string& reason, bool addable) {
    tbx::ImportItem i;
    i.path = "/drop/" + name;
    i.name = name;
    i.problem = reason;
    i.leftOut = reason;
    i.canOverride = addable;
    i.lengthMs = 3200.0;
    return i;
}

// The first group of a category in the rulebook's inventory.
std::string firstGroup(const std::string& category) {
    // at() throws for a category the rulebook lacks, and begin() needs at least one group, so
    // callers pass categories that are known to be filled.
    return tbx::Rules::embedded().inventory.at(category).begin()->first;
}

// The window over the demo library, with a My Sounds and a drop folder of
// its own.
struct Review : tbxtest::UiRig {
    // Declared before drop and mine because their initialisers read home.path, and members are
    // initialised in the order of declaration.
    TempDir home;
    fs::path drop, mine;
    Review() : UiRig(false), drop(home.path / "drop"), mine(home.path / "My Sounds") {
        t().tipsSeen = true;
        // Points My Sounds into the temporary folder before anything is loaded, so adding sounds
        // in a test writes there and not into the user's own folder.
        t().userSoundsPath = mine.string();
        t().libraryPath = tbxtest::jobLibrary().sum.libraryDir;
        t().LoadLibraryAsync(t().libraryPath);
        // The load runs in the background, so the constructor waits for it; tests then start with
        // a catalog and a loop in place. EXPECT is used because gtest's ASSERT macros return from
        // the function, which a constructor does not allow.
        EXPECT_TRUE(tbxtest::settle(t()));
        EXPECT_TRUE(t().hasLoop);
        fs::create_directories(drop);
        driver.Render();
    }
    // Returns the path that writeSound reports, for tests that need the file again after the drop.
    std::string put(const std::string& name, const tbx::Sample& s) {
        return tbxtest::writeSound(drop / name, s);
    }
    // A review as the controller leaves it, without a worker.
    void show(std::vector<tbx::ImportItem> items) {
        // Sets the state by hand, resets the scroll and draws one frame, so that the regions
        // belong to the new items before a test clicks or counts them.
        t().importReview = std::move(items);
        t().importState = State::Review;
        root->importScroll = 0.f;
        driver.Render();
    }
    // The drop as the window hands it over, then the worker's end.
    void dropAndWait(const std::vector<std::string>& paths) {
        driver.Drop(paths, 640.f, 380.f);
        // A failed ASSERT leaves this helper but not the test that called it, so callers check
        // importState or the list themselves before they go on.
        ASSERT_TRUE(tbxtest::settle(t(), taken, 120.0));
        driver.Render();
    }
    // k counts rows on the screen, not items: the head of the left-out section takes a row too.
    // With one usable item, the first left-out item is at index 1 but in row 2, at 224 + 2 * 34 =
    // 292 when nothing is scrolled.
    float rowTop(int k) const { return kListTop + kRow * static_cast<float>(k) - root->importScroll; }
    // The click helpers aim at the middle of a row (17 of 34) and differ in their column. They
    // rely on the regions of the last frame, so render first if the list has changed.
    void clickTick(int row) { driver.Click(kX0 + 17.f, rowTop(row) + 17.f); }
    void clickType(int row) { driver.Click(kX0 + 420.f, rowTop(row) + 17.f); }
    void clickGenres(int row) { driver.Click(kX0 + 650.f, rowTop(row) + 17.f); }
    void clickRowButton(int row) { driver.Click(kX0 + 1000.f, rowTop(row) + 17.f); }
    // Looks for a region with exactly this rectangle. A button that cannot be used has no region,
    // so a false result is how the tests see a disabled button.
    bool hasRegion(const IRECT& r) const {
        return std::any_of(root->hits.begin(), root->hits.end(), [&r](const tbxui::Hit& h) { return h.rect == r; });
    }
    size_t regionsWith(const std::string& tip) const {
        return static_cast<size_t>(std::count_if(root->hits.begin(), root->hits.end(),
                                                 [&tip](const tbxui::Hit& h) { return h.tooltip == tip; }));
    }
    // The last menu the interface popped up, as text.
    std::string lastMenu() {
        // The platform records the menus as they pop up and the newest is last. An empty string
        // means that no menu was opened, so comparisons with it fail without a crash.
        const auto menus = driver.Platform().CallsOf(ScriptedPlatform::Call::Kind::Menu);
        return menus.empty() ? "" : menus.back().text;
    }
};

// The top-level label of a style group in the genre menu of `item`.
std::string groupItem(const tbx::ImportItem& item, const std::string& group) {
    // The label carries a count of the item's genres in that group, for example "Name  (2)", and
    // no bracket at zero. It has to be built from the item's current genres just before the menu
    // opens, or the scripted path would not match. Ids the rulebook does not know are not counted.
    const tbx::Rules& rules = tbx::Rules::embedded();
    const auto k = std::count_if(item.genres.begin(), item.genres.end(), [&](const std::string& id) {
        const tbx::Style* s = rules.style(id);
        return s != nullptr && s->group == group;
    });
    return k > 0 ? group + "  (" + std::to_string(k) + ")" : group;
}

// Keeps the order of the review, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names(const std::vector<tbx::ImportItem>& items) {
    std::vector<std::string> out;
    for (const tbx::ImportItem& i : items) out.push_back(i.name);
    return out;
}

TEST(ImportOverlay, ADroppedFolderIsAnalysedThenReviewedWithNothingClickableMeanwhile) {
    Review w;
    w.put("Kick 01.wav", tbxtest::hit(110));
    w.put("Clap 02.wav", tbxtest::hit(1400));
    w.put("Rim 03.wav", tbxtest::hit(700));
    w.put("quiet.wav", tbxtest::silence(0.3));
    {
        // The streams are temporaries that close at the end of their statement, so both files are
        // complete on disk before the drop.
        std::ofstream(w.drop / "notes.txt") << "not a sound";
        std::ofstream(w.drop / "text.wav") << "this is text, named as a sound";
    }
    // A fifo would block a reader for ever and /dev/zero never ends: neither
    // is a file to analyse.
    ASSERT_EQ(::mkfifo((w.drop / "pipe.wav").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", w.drop / "zero.wav");
    // A link from the folder to itself: a walk that followed it would go round in circles or list
    // the sounds again. The five names expected below rule out both.
    fs::create_directory_symlink(w.drop, w.drop / "loop back");

    w.driver.Drop({w.drop.string()}, 640.f, 380.f);
    // The state changes within the drop itself, before a frame is drawn, so there is no moment
    // when the old screen could take a click.
    EXPECT_EQ(w.t().importState, State::Analysing);
    EXPECT_EQ(w.root->importScroll, 0.f);
    // The working box: the window keeps drawing, and no region answers.
    const Image working = w.driver.Render();
    EXPECT_TRUE(w.root->hits.empty());
    // Samples one point inside the box to show that the frame really was drawn; an empty list of
    // regions alone would also fit a blank window.
    EXPECT_EQ(working.Pixel(640, 420), tbxui::kPanel);
    w.driver.Click(640.f, 380.f);
    w.driver.Drop({(w.drop / "Kick 01.wav").string()}, 640.f, 380.f);  // ignored while it runs

    ASSERT_TRUE(tbxtest::settle(w.t(), taken, 120.0));
    w.driver.Render();
    ASSERT_EQ(w.t().importState, State::Review);
    // The names come sorted, although Kick was written first. The text file without a sound's
    // extension, the fifo and both links are missing altogether, and the single file dropped
    // during the analysis did not replace the list.
    EXPECT_EQ(names(w.t().importReview),
              (std::vector<std::string>{"Clap 02.wav", "Kick 01.wav", "Rim 03.wav", "quiet.wav", "text.wav"}));
    EXPECT_EQ(tbxui::Root::importCountsLine(w.t().importReview),
              "5 files, 3 usable as single hits, 2 left out. Click a type or the genres to change them.");
    // One row of cells per usable item; the left-out ones (silent, corrupt)
    // cannot be added anyway.
    EXPECT_EQ(w.regionsWith(kGenresTip), 3u);
    EXPECT_EQ(w.regionsWith(kAddAsTip), 0u);
    const tbx::ImportItem& text = w.t().importReview[4];
    // For "Corrupt" the row shows the more exact problem text instead of the reason, which is why
    // both are compared.
    EXPECT_EQ(text.leftOut, "Corrupt");
    EXPECT_EQ(tbxui::Root::importLeftOutText(text), text.problem);
}

TEST(ImportOverlay, TicksAndTheButtonsBelowTheList) {
    Review w;
    // Starts unticked, so that "tick all" has something to change and a click on row 0 can be seen
    // to leave the others alone.
    tbx::ImportItem third = usable("c.wav", "KICK", firstGroup("KICK"));
    third.checked = false;
    tbx::ImportItem out = leftOut("long.wav", "Too long", true);
    out.checked = true;  // a tick on a left-out item never counts
    w.show({usable("a.wav", "KICK", firstGroup("KICK")), usable("b.wav", "CLAP", firstGroup("CLAP")), third, out});
    // Reads the live review at each call, so the same lambda shows the state before and after a
    // click.
    auto ticks = [&w] {
        std::vector<bool> v;
        for (const tbx::ImportItem& i : w.t().importReview) v.push_back(i.checked);
        return v;
    };
    EXPECT_TRUE(w.hasRegion(kAdd));
    w.clickTick(0);
    w.driver.Render();
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, true}));
    w.clickTick(0);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, false, true}));

    // Untick all clears the tick of the left-out item too, while Tick all further down sets the
    // three usable ones and leaves that item at false.
    w.driver.Click(kUntickAll.MW(), kUntickAll.MH());
    w.driver.Render();
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(w.hasRegion(kAdd)) << "nothing ticked, nothing to add";
    EXPECT_FALSE(w.hasRegion(kUntickAll));
    w.driver.Click(kTickAll.MW(), kTickAll.MH());
    w.driver.Render();
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true, false}));
    EXPECT_TRUE(w.hasRegion(kAdd));

    // An empty review: only Cancel answers.
    w.show({});
    EXPECT_EQ(tbxui::Root::importCountsLine(w.t().importReview), "No WAV or AIFF files in that folder.");
    EXPECT_FALSE(w.hasRegion(kAdd));
    EXPECT_FALSE(w.hasRegion(kTickAll));
    EXPECT_FALSE(w.hasRegion(kUntickAll));
    EXPECT_TRUE(w.hasRegion(kCancel));
    // Cancel has to drop the items as well as the state, or the next review could start with old
    // ones.
    w.driver.Click(kCancel.MW(), kCancel.MH());
    EXPECT_EQ(w.t().importState, State::Idle);
    EXPECT_TRUE(w.t().importReview.empty());
}

TEST(ImportOverlay, TheTypeMenuRetypesAnItem) {
    Review w;
    const std::string snare = firstGroup("SNARE");
    tbx::ImportItem own = usable("b.wav", "KICK", firstGroup("KICK"));
    // The user's own choice of genres, marked by genresEdited. Retyping must keep it, whereas the
    // first item, without the mark, gets new suggestions.
    own.genres = {"techno"};
    own.genresEdited = true;
    w.show({usable("a.wav", "KICK", firstGroup("KICK")), own, leftOut("broken.wav", "Corrupt", false),
            leftOut("two hits.wav", "Several hits (fill or loop)", true)});

    // The answer to the menu is scripted before the click that opens it, as a path of category and
    // group labels. Deliver then hands the choice over, so the item is looked at after that call.
    w.driver.Platform().ChooseMenuText({"Snare", tbxui::Root::groupLabel(snare)});
    w.clickType(0);
    w.driver.Platform().Deliver();
    const std::string menu = w.lastMenu();
    // The categories in a kit's order; each lists its groups.
    EXPECT_LT(menu.find("Kick\n"), menu.find("Clap\n"));
    EXPECT_LT(menu.find("Clap\n"), menu.find("Snare\n"));
    EXPECT_LT(menu.find("Crash\n"), menu.find("Perc\n"));
    const tbx::ImportItem& a = w.t().importReview[0];
    EXPECT_EQ(a.group, snare);
    EXPECT_EQ(a.category, "SNARE");
    // A type chosen by hand replaces the analysis' guess: the source becomes "you" and the
    // confidence rises from 80 to 100.
    EXPECT_EQ(a.source, "you");
    EXPECT_EQ(a.confidence, 100);
    EXPECT_TRUE(a.checked);
    EXPECT_EQ(a.genres, tbx::suggestGenres(w.t().LibRules(), "SNARE", snare, 200));

    // Genres the user set stay.
    w.driver.Render();
    w.driver.Platform().ChooseMenuText({"Snare", tbxui::Root::groupLabel(snare)});
    w.clickType(1);
    w.driver.Platform().Deliver();
    EXPECT_EQ(w.t().importReview[1].category, "SNARE");
    // The type has moved from KICK to SNARE, but the genres are untouched because genresEdited was
    // set.
    EXPECT_EQ(w.t().importReview[1].genres, (std::vector<std::string>{"techno"}));

    // "Add as..." makes a left-out item usable and ticked; behind an item
    // that is still left out it stays below the section head, as a usable row.
    w.driver.Render();
    EXPECT_EQ(w.regionsWith(kAddAsTip), 1u) << "a corrupt file cannot be added";
    w.driver.Platform().ChooseMenuText({"Clap", tbxui::Root::groupLabel(firstGroup("CLAP"))});
    w.clickRowButton(4);  // rows: a, b, the section head, the corrupt file, the two-hit file
    w.driver.Platform().Deliver();
    // Index 3 in the review is row 4 on the screen, because the section head sits between the two
    // usable items and the left-out ones.
    const tbx::ImportItem& added = w.t().importReview[3];
    EXPECT_TRUE(added.ok);
    EXPECT_TRUE(added.checked);
    EXPECT_EQ(added.source, "you");
    w.driver.Render();
    EXPECT_EQ(w.regionsWith(kGenresTip), 3u);
    EXPECT_EQ(w.regionsWith(kAddAsTip), 0u);
    // Three regions share this tooltip and the one returned is the lowest: 224 + 4 * 34 + 5 = 365,
    // with the cell starting 5 below the top of its row. Had the added item moved up above the
    // head, the value would be 34 less.
    EXPECT_EQ(w.driver.RegionByTooltip(kGenresTip).T, kListTop + 4.f * kRow + 5.f) << "still below the section head";
    EXPECT_EQ(tbxui::Root::importCountsLine(w.t().importReview),
              "4 files, 3 usable as single hits, 1 left out. Click a type or the genres to change them.");
}

TEST(ImportOverlay, TheGenreMenuSuggestsCopiesAndToggles) {
    Review w;
    const std::string kick = firstGroup("KICK");
    // A second group of the same category, to tell "same group" from "same category" below. It
    // needs at least two KICK groups in the rulebook.
    const std::string other = std::next(tbx::Rules::embedded().inventory.at("KICK").begin())->first;
    tbx::ImportItem a = usable("a.wav", "KICK", kick);
    a.genres = {"techno", "house"};
    a.genresEdited = true;
    tbx::ImportItem out = leftOut("x.wav", "Too long", true);
    out.category = "KICK";
    out.group = kick;
    w.show({a, usable("b.wav", "KICK", kick), usable("c.wav", "KICK", other), usable("d.wav", "CLAP", firstGroup("CLAP")),
            out});
    // A reference to the live list: the menu choices change items in place, so it shows their
    // results without being fetched again.
    const std::vector<tbx::ImportItem>& items = w.t().importReview;
    const tbx::Rules& rules = w.t().LibRules();
    const tbx::Style* techno = rules.style("techno");
    ASSERT_NE(techno, nullptr);

    // Renders first because an earlier choice may have changed what the rows show, then scripts
    // the path, opens the menu of that row and delivers the answer.
    auto choose = [&w](int row, std::vector<std::string> path) {
        w.driver.Render();
        w.driver.Platform().ChooseMenuText(std::move(path));
        w.clickGenres(row);
        w.driver.Platform().Deliver();
    };
    const std::string g = tbxui::Root::groupLabel(kick);
    const size_t n = tbx::suggestGenres(rules, "KICK", kick, 200).size();
    choose(0, {"Same genres for every " + g + " sound here"});
    const std::string menu = w.lastMenu();
    // rfind with position 0 matches at the very start or not at all, so this checks that the menu
    // begins with these lines without fixing the long list of styles after them.
    EXPECT_EQ(menu.rfind("Suggested for " + g + " (" + std::to_string(n) + ")\nSame genres for every " + g +
                             " sound here\nSame genres for every kick here\nAll genres\n---\n",
                         0),
              0u)
        << menu;
    EXPECT_NE(menu.find("[x] " + techno->name), std::string::npos) << "the item's genres are checked";
    EXPECT_EQ(items[1].genres, items[0].genres);
    EXPECT_TRUE(items[1].genresEdited);
    EXPECT_NE(items[2].genres, items[0].genres) << "another group";
    EXPECT_TRUE(items[4].genres.empty()) << "left-out items are not usable";

    // Now the match is by category, so c.wav in the other kick group gets the genres too and the
    // clap still does not.
    choose(0, {"Same genres for every kick here"});
    EXPECT_EQ(items[2].genres, items[0].genres);
    EXPECT_NE(items[3].genres, items[0].genres) << "another category";

    // A style toggled twice is gone again, but the genres stay the user's.
    choose(3, {groupItem(items[3], techno->group), techno->name});
    // A style that is switched on goes to the end of the item's genres; this relies on techno not
    // being among the clap's suggestions.
    EXPECT_EQ(items[3].genres.back(), "techno");
    EXPECT_TRUE(items[3].genresEdited);
    // The group label is built again here, since its count went up by one when techno was added.
    choose(3, {groupItem(items[3], techno->group), techno->name});
    EXPECT_EQ(std::count(items[3].genres.begin(), items[3].genres.end(), "techno"), 0);
    EXPECT_TRUE(items[3].genresEdited);

    choose(3, {"All genres"});
    EXPECT_EQ(items[3].genres, rules.style_order);
    // Taking the suggestion also clears genresEdited, so a later change of type may replace the
    // genres again.
    choose(3, {"Suggested for " + tbxui::Root::groupLabel(firstGroup("CLAP")) + " (" +
                   std::to_string(tbx::suggestGenres(rules, "CLAP", firstGroup("CLAP"), 200).size()) + ")"});
    EXPECT_EQ(items[3].genres, tbx::suggestGenres(rules, "CLAP", firstGroup("CLAP"), 200));
    EXPECT_FALSE(items[3].genresEdited);

    // A choice of another menu is declined.
    IPopupMenu stranger;
    stranger.AddItem("x");
    EXPECT_FALSE(w.root->genreMenuSelected(&stranger, 0));
    // The list holds five items, so 99 stands for a menu that outlived its item. The handler has
    // to return false before it uses the index.
    w.root->genreMenuItem = 99;
    EXPECT_FALSE(w.root->genreMenuSelected(&w.root->itemGenreMenu, 0)) << "an item no longer in the list";
}

TEST(ImportOverlay, TheLinesOfTheReview) {
    // Begins with empty reasons, so each case sets just the fields that its text depends on.
    auto with = [](auto edit) {
        tbx::ImportItem i = leftOut("f.wav", "", false);
        edit(i);
        return i;
    };
    struct Case {
        const char* name;
        tbx::ImportItem item;
        std::string text;
    };
    // Together the cases fix the order of precedence: a duplicate wins over a loop, a loop over
    // the plain reason, and the reason over the problem, except that "Corrupt" shows the problem.
    // The tempo is rounded, 123.6 to 124, and its bracket is left out when no tempo is set.
    const std::vector<Case> cases{
        {"problem", with([](tbx::ImportItem& i) { i.problem = "silent"; }), "silent"},
        {"reason over problem", with([](tbx::ImportItem& i) { i.problem = "x"; i.leftOut = "Too long"; }), "Too long"},
        {"corrupt keeps the problem",
         with([](tbx::ImportItem& i) { i.problem = "not a WAV file"; i.leftOut = "Corrupt"; }), "not a WAV file"},
        {"loop with tempo", with([](tbx::ImportItem& i) { i.isLoop = true; i.bpm = 123.6f; i.leftOut = "Loop"; }),
         "Loop (124 BPM) - cut it into a kit with Loop to kit"},
        {"loop without", with([](tbx::ImportItem& i) { i.isLoop = true; }), "Loop - cut it into a kit with Loop to kit"},
        {"duplicate last", with([](tbx::ImportItem& i) { i.isLoop = true; i.sameAs = "Kick_1"; }), "Already there: Kick_1"},
    };
    for (const Case& c : cases) EXPECT_EQ(tbxui::Root::importLeftOutText(c.item), c.text) << c.name;

    tbx::ImportItem g = usable("g.wav", "KICK", firstGroup("KICK"));
    g.genres = {};
    EXPECT_EQ(tbxui::Root::importGenresText(g), "No genre - won't play");
    // The cell names the first genre and counts the rest, so three ids give "+2", the unknown one
    // included. An unknown id in first place is shown as it is.
    g.genres = {"techno", "house", "no_such_style"};
    EXPECT_EQ(tbxui::Root::importGenresText(g), tbx::Rules::embedded().style("techno")->name + "  +2");
    g.genres = {"no_such_style"};
    EXPECT_EQ(tbxui::Root::importGenresText(g), "no_such_style");

    // Five categories: four shown, then "...".
    std::vector<tbx::ImportItem> many;
    for (const char* c : {"KICK", "CLAP", "SNARE", "RIDE", "TOM"}) many.push_back(usable("s.wav", c, firstGroup(c)));
    const std::string line = tbxui::Root::importSummaryLine(many);
    // The mark is six characters long, three spaces and three dots, so a distance of 6 from the
    // end means that the line ends with it.
    EXPECT_EQ(line.size() - line.rfind("   ..."), 6u) << line;
    many.pop_back();
    EXPECT_EQ(tbxui::Root::importSummaryLine(many).find("..."), std::string::npos);
    // Left-out items do not enter the summary, and with nothing usable the line is empty.
    EXPECT_EQ(tbxui::Root::importSummaryLine({leftOut("x.wav", "Too long", true)}), "");
}

TEST(ImportOverlay, TheListScrollsWithinItsContent) {
    Review w;
    std::vector<tbx::ImportItem> items;
    for (int i = 0; i < 30; ++i) items.push_back(usable("s" + std::to_string(i) + ".wav", "KICK", firstGroup("KICK")));
    for (int i = 0; i < 5; ++i) items.push_back(leftOut("o" + std::to_string(i) + ".wav", "Too long", true));
    w.show(items);
    // 30 usable rows, the section head and 5 left-out rows make 36, so the content is 36 * 34 =
    // 1224 and the furthest scroll 1224 - 394 = 830.
    const float view = kListBottom - kListTop, content = kRow * 36.f;
    w.driver.Wheel(640.f, 400.f, -100.f);
    w.driver.Render();
    EXPECT_FLOAT_EQ(w.root->importScroll, content - view) << "past the end is undone at the next frame";
    // Regions of rows cut by the list's edges are the part that shows.
    for (const tbxui::Hit& h : w.root->hits)
        if (h.rect.L < 1000.f && h.rect.T < kListBottom && h.rect.B > kListTop) {
            // At scroll 830 row 24 starts at 224 + 816 - 830 = 210 and is cut at the top. Its
            // regions have to begin at 224, or a click above the list would reach a hidden part; a
            // remainder of 4 or less must not be a region at all.
            EXPECT_GE(h.rect.T, kListTop);
            EXPECT_LE(h.rect.B, kListBottom);
            EXPECT_GT(h.rect.H(), 4.f);
        }
    w.driver.Wheel(640.f, 400.f, 3.f);
    // One wheel step moves one row: 3 * 34 = 102, from 830 to 728.
    EXPECT_FLOAT_EQ(w.root->importScroll, content - view - 102.f);
    w.driver.Wheel(640.f, 400.f, 100.f);
    // Checked without a frame in between: the stop at the top comes with the wheel event itself,
    // unlike the one at the bottom.
    EXPECT_EQ(w.root->importScroll, 0.f);

    // A short list has no scroll.
    w.show({usable("a.wav", "KICK", firstGroup("KICK"))});
    w.driver.Wheel(640.f, 400.f, -5.f);
    w.driver.Render();
    // One row of 34 is less than the view of 394, so content minus view is negative and the limit
    // has to be held at 0.
    EXPECT_EQ(w.root->importScroll, 0.f);
}

TEST(ImportOverlay, AddingCopiesToMySoundsAndReloadsTheLibrary) {
    Review w;
    w.put("Kick 01.wav", tbxtest::hit(110));
    w.put("Clap 02.wav", tbxtest::hit(1400));
    w.put("Rim 03.wav", tbxtest::hit(700));
    // A damaged list of earlier imports is set aside, not lost.
    fs::create_directories(w.mine);
    { std::ofstream(w.mine / "imported.json") << "{ this is not json"; }
    w.dropAndWait({w.drop.string()});
    ASSERT_EQ(w.t().importState, State::Review);
    // The review is sorted, so row 2 is Rim 03.wav, and Clap and Kick are the two that get copied.
    w.clickTick(2);  // the third sound stays out
    w.driver.Render();
    w.driver.Click(kAdd.MW(), kAdd.MH());
    EXPECT_EQ(w.t().importState, State::Adding);
    w.driver.Render();
    EXPECT_TRUE(w.root->hits.empty()) << "no clicks while it copies";

    // Waits for the reload as well as the worker: the state can be Idle while the library is still
    // loading, and the lookups by id below need the new catalog.
    ASSERT_TRUE(tbxtest::settle(w.t(), [](const tbx::Tambrix& x) {
        return x.importState == State::Idle && taken(x) && tbxtest::loadsIdle(x);
    }));
    EXPECT_EQ(w.root->shownStatus, "2 sounds added. They are in Documents / TAMBRIX / My Sounds.");
    int wavs = 0, backups = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.mine)) {
        if (e.path().extension() == ".wav") {
            ++wavs;
            // The stem of a copied file is its id in the catalog; a negative index would mean that
            // the reload did not find it.
            EXPECT_GE(w.t().catalog->byId(e.path().stem().string()), 0) << e.path() << " is in the reloaded library";
        }
        const std::string name = e.path().filename().string();
        // Anything else whose name starts with "imported" counts as the backup, so the test does
        // not depend on how the backup is named. Its content must be the damaged text, unchanged.
        if (name != "imported.json" && name.rfind("imported", 0) == 0) {
            ++backups;
            std::ifstream in(e.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ this is not json");
        }
    }
    EXPECT_EQ(wavs, 2);
    EXPECT_EQ(backups, 1);
    w.driver.Render();
    EXPECT_FALSE(w.root->hits.empty());
}

TEST(ImportOverlay, AMySoundsThatCannotBeMadeIsNotReportedAsAdded) {
    Review w;
    w.put("Kick 01.wav", tbxtest::hit(110));
    // In the way of the folder: a file where My Sounds should be.
    { std::ofstream(w.mine) << "in the way"; }
    w.dropAndWait({w.drop.string()});
    ASSERT_EQ(w.t().importReview.size(), 1u);
    w.driver.Click(kAdd.MW(), kAdd.MH());
    // No library load is awaited here, as nothing was copied; the end of the worker is enough for
    // the status line to be set.
    ASSERT_TRUE(tbxtest::settle(w.t(), [](const tbx::Tambrix& x) { return x.importState == State::Idle && taken(x); }));
    EXPECT_EQ(w.root->shownStatus, "Cannot create " + w.mine.string());
    EXPECT_TRUE(fs::exists(w.drop / "Kick 01.wav")) << "the user's file stays";
}

TEST(ImportOverlay, ALeftOutLoopGoesToLoopToKitOnceAKitCanBeMade) {
    Review w;
    const std::string loop = w.put("beat.wav", tbxtest::drumLoop());
    w.put("Kick 01.wav", tbxtest::hit(110));
    w.dropAndWait({w.drop.string()});
    ASSERT_EQ(w.t().importState, State::Review);
    ASSERT_EQ(names(w.t().importReview), (std::vector<std::string>{"Kick 01.wav", "beat.wav"}));
    ASSERT_TRUE(w.t().importReview[1].isLoop);
    // Without a loop there is no kit to make: the review stays as it is.
    w.t().hasLoop = false;
    // Row 2 is item 1, the loop, because the section head takes row 1. The click has to leave both
    // the list and kitStage alone, so the user can still go on with the review.
    w.clickRowButton(2);  // the kick, the section head, the loop
    EXPECT_EQ(w.t().importState, State::Review);
    EXPECT_EQ(w.t().importReview.size(), 2u);
    EXPECT_EQ(w.t().kitStage, 0);
    w.t().hasLoop = true;

    // Set to a value other than 0 so that the reset on opening Loop to kit can be seen.
    w.root->kitScroll = 50.f;
    w.driver.Render();
    w.clickRowButton(2);
    // The hand-over closes the review and opens the kit in one step, so the two never show
    // together; the dropped file itself stays on disk.
    EXPECT_EQ(w.t().importState, State::Idle);
    EXPECT_TRUE(w.t().importReview.empty());
    EXPECT_NE(w.t().kitStage, 0);
    EXPECT_EQ(w.root->kitScroll, 0.f);
    EXPECT_TRUE(fs::exists(loop));
}

TEST(ImportOverlay, ThousandsOfFilesAreCappedAndFramesGoOnMeanwhile) {
    Review w;
    tbx::Sample tiny = tbxtest::silence(0.01);
    // Gives both channels the same samples and so the same length before the sound is encoded.
    tiny.right = tiny.left;
    // Encoded once and written 5000 times, which keeps the set-up short.
    const std::vector<uint8_t> bytes = tbx::wav24Bytes(tiny);
    for (int i = 0; i < 5000; ++i) {
        // Counting from 10000 gives all names five digits, s10000 to s14999, so their order as
        // text is their order as numbers.
        std::ofstream out(w.drop / ("s" + std::to_string(10000 + i) + ".wav"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    w.driver.Drop({w.drop.string()}, 640.f, 380.f);
    // Until housekeeping takes the results over the working box shows; the
    // frames go on while the worker listens.
    int frames = 0;
    // A do loop, so at least one frame is drawn and checked even if the worker finishes first.
    do {
        w.driver.Render();
        EXPECT_TRUE(w.root->hits.empty());
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (w.t().importBusy.load());
    // The worker is done but the state has not moved: drawing does not take the results over, that
    // happens inside settle.
    EXPECT_EQ(w.t().importState, State::Analysing) << frames << " frames";
    ASSERT_TRUE(tbxtest::settle(w.t(), taken, 120.0));
    // Of the 5000 files 1000 reach the review, and the counts line below speaks of those 1000.
    EXPECT_EQ(w.t().importReview.size(), 1000u);
    w.driver.Render();
    EXPECT_EQ(tbxui::Root::importCountsLine(w.t().importReview),
              "1000 files, 0 usable as single hits, 1000 left out. Click a type or the genres to change them.");
    // ASSERT guards the front() that follows. Tick all, Untick all and Add have no region either,
    // since there is no usable item.
    ASSERT_EQ(w.root->hits.size(), 1u) << "silent files cannot be added: only Cancel answers";
    EXPECT_EQ(w.root->hits.front().rect, kCancel);
}

TEST(ImportOverlay, MatchesItsGoldens) {
    Review w;
    std::vector<tbx::ImportItem> items{usable("Kick 01.wav", "KICK", firstGroup("KICK")),
                                       usable("Clap 02 with a rather long file name that will not fit.wav", "CLAP",
                                              firstGroup("CLAP")),
                                       usable("Rim 03.wav", "SNARE", firstGroup("SNARE"))};
    // The items are varied so that one picture covers many looks of a row: genres set by the user,
    // a name too long for its cell, no tick, no genre, and left-out rows with "Add as...", a loop
    // with its tempo and a corrupt file.
    items[0].note = "A#2";
    items[0].genresEdited = true;
    items[1].checked = false;
    items[1].confidence = 40;
    items[1].source = "sound";
    items[1].lengthMs = 1520.0;
    items[2].genres.clear();
    items[2].source = "you";
    items.push_back(leftOut("pad.wav", "Too long", true));
    tbx::ImportItem beat = leftOut("beat 124.wav", "Loop", false);
    beat.isLoop = true;
    beat.bpm = 124.f;
    items.push_back(beat);
    items.push_back(leftOut("broken.wav", "Corrupt", false));
    items.back().problem = "not a WAV or AIFF file";
    w.show(items);
    w.driver.MoveTo(kX0 + 420.f, kListTop + 17.f);  // over the first type cell
    w.driver.Render();
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "import_review"));

    std::vector<tbx::ImportItem> many;
    for (int i = 0; i < 40; ++i) {
        // The three types alternate, so neighbouring rows differ and a list drawn one row off
        // would change the picture.
        const char* c = i % 3 == 0 ? "KICK" : i % 3 == 1 ? "CLOSED_HAT" : "PERC";
        many.push_back(usable("Sound " + std::to_string(i + 1) + ".wav", c, firstGroup(c)));
    }
    for (int i = 0; i < 8; ++i) many.push_back(leftOut("Left " + std::to_string(i + 1) + ".wav", "Silence", true));
    w.show(many);
    w.driver.MoveTo(1270.f, 750.f);
    // 30 steps of 34 scroll by 1020, within the limit of 49 * 34 - 394 = 1272. The view then
    // starts at Sound 31 and runs past the section head into a cut first left-out row, so the
    // picture holds both sections and the clipped edge.
    w.driver.Wheel(960.f, 400.f, -30.f);  // over the length column, where nothing answers
    w.driver.Render();
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "import_review_scrolled"));
}

}  // namespace
