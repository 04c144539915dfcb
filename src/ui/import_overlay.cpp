// The import overlay: dropped sounds reviewed, retyped and given genres
// before they join My Sounds. While the controller's worker listens to the
// files or copies them, a small box says so and nothing can be clicked; in
// between, the review list shows what each file was taken for.
//
// The list may hold a thousand items, so a frame draws only the rows that
// show and measures text only for them.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/import_commit.h"
#include "library/import_analysis.h"
#include "library/name_category.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

// With the review box at its full height the list gets 620 - 154 - 72 = 394, a little over eleven
// rows.
constexpr float kReviewWidth = 1120.f, kReviewHeight = 620.f;
constexpr float kWorkWidth = 440.f, kWorkHeight = 120.f;
// The offsets inside a row (y + 5, y + 17, y + 29, and y + 33 for the section's line) are written
// for a height of 34 and don't follow this value.
constexpr float kRow = 34.f;
constexpr float kListTop = 154.f;    // below the box's top
constexpr float kListBottom = 72.f;  // above the box's bottom
// The count shown in the genre menu and the genres then set both use this limit, so the number in
// "Suggested for" is the number the pick gives.
constexpr size_t kMenuLimit = 200;   // genres a suggestion may give
constexpr IColor kStripe(255, 22, 22, 26);

// The categories of the type menu, in the order a drum kit is read.
constexpr std::array<const char*, 11> kTypeOrder{"KICK",  "CLAP", "SNARE", "SNAP", "CLOSED_HAT", "OPEN_HAT",
                                                 "SHAKER", "RIDE", "CRASH", "PERC", "TOM"};

// The first item of the left-out section, or the item count when there is
// no section: the items from the first unusable one on form it only when
// none of them is a usable item of the user's own choosing that has not
// moved, i.e. every one is still unusable or was made usable by "Add as...".
size_t leftOutStart(const std::vector<tbx::ImportItem>& items) {
    // Example: usable, usable, unusable, then one with source "you" gives 2, so the section starts
    // at the third item. If the fourth were usable with another source, the result would be 4, the
    // item count, and no heading is drawn.
    size_t s = 0;
    while (s < items.size() && items[s].ok) ++s;
    // An item made usable by hand keeps its place in the list, which is why source "you" doesn't
    // break up the section. retypeImportItem sets that source.
    for (size_t j = s; j < items.size(); ++j)
        if (items[j].ok && items[j].source != "you") return items.size();
    return s;
}

}  // namespace

std::string Root::importGenresText(const tbx::ImportItem& item) {
    // An empty list is a valid state: unticking the last genre in the genre menu leads here.
    if (item.genres.empty()) return "No genre - won't play";
    const tbx::Style* style = tbx::Rules::embedded().style(item.genres.front());
    // An id the rules don't know is shown as it stands. Only the first genre is named: three
    // genres give the first one's name and "  +2".
    std::string text = style != nullptr ? style->name : item.genres.front();
    if (item.genres.size() > 1) text += "  +" + std::to_string(item.genres.size() - 1);
    return text;
}

// The later facts say more than the earlier.
std::string Root::importLeftOutText(const tbx::ImportItem& item) {
    std::string text = item.problem;
    // "Corrupt" alone doesn't replace the text in problem.
    if (!item.leftOut.empty() && item.leftOut != "Corrupt") text = item.leftOut;
    if (item.isLoop) {
        text = "Loop";
        // A tempo of zero or less leaves the brackets out; 124.6 reads "(125 BPM)".
        if (item.bpm > 0.f) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " (%.0f BPM)", static_cast<double>(item.bpm));
            text += buf;
        }
        text += " - cut it into a kit with Loop to kit";
    }
    // Tested last so that it wins over the rest: a loop that is already there is reported as
    // already there, with no hint about a kit.
    if (!item.sameAs.empty()) text = "Already there: " + item.sameAs;
    return text;
}

namespace {

// The small down arrow at the right of a cell.
void cellArrow(IGraphics& g, const IRECT& cell) {
    const float r = cell.R, c = cell.MH();
    g.FillTriangle(kInk3, r - 16.f, c - 2.f, r - 8.f, c - 2.f, r - 12.f, c + 3.f);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and a plain char may be negative for bytes above 127.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

std::string Root::importCountsLine(const std::vector<tbx::ImportItem>& items) {
    // An empty list gets its own sentence, so the formats below need no case for zero files.
    if (items.empty()) return "No WAV or AIFF files in that folder.";
    int usable = 0;
    for (const tbx::ImportItem& i : items)
        if (i.ok) ++usable;
    const int left = static_cast<int>(items.size()) - usable;
    char line[160];
    if (left > 0)
        std::snprintf(line, sizeof line,
                      "%zu files, %d usable as single hits, %d left out. Click a type or the genres to change them.",
                      items.size(), usable, left);
    else
        std::snprintf(line, sizeof line, "%zu files, %d usable as single hits. Click a type or the genres to change them.",
                      items.size(), usable);
    return line;
}

std::string Root::importSummaryLine(const std::vector<tbx::ImportItem>& items) {
    const std::vector<std::string> summary = tbx::importSummary(items);
    if (summary.empty()) return "";
    std::string text = summary.front();
    // At most four entries are joined, the first and three more. Four are shown whole; a fifth is
    // replaced by the dots added below.
    for (size_t k = 1; k < summary.size() && k <= 3; ++k) text += "   " + summary[k];
    if (summary.size() > 4) text += "   ...";
    return text;
}

void Root::importPanel(IGraphics& g) {
    // The regions are rebuilt with each draw. Clearing them first means the early return for the
    // work box leaves none from the review behind.
    hits.clear();
    const bool review = core.importState == tbx::Tambrix::ImportState::Review;
    OverlayFrame frame;
    frame.width = review ? kReviewWidth : kWorkWidth;
    frame.height = review ? kReviewHeight : kWorkHeight;
    frame.working = !review;
    frame.title = !review ? (core.importState == tbx::Tambrix::ImportState::Adding ? "ADDING YOUR SOUNDS"
                                                                                     : "LISTENING TO YOUR SOUNDS")
                          : "ADD YOUR SOUNDS";
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B;
    if (!review) {
        g.DrawText(textStyle(kFont400, 12.f, kInk3), "Type, pitch and length are worked out from each file.",
                   IRECT(L + 28.f, T + 66.f, R - 20.f, T + 86.f));
        // The worker's end reaches the screen through the idle poll; until
        // then the box stays, and no region answers.
        return;
    }

    std::vector<tbx::ImportItem>& items = core.importReview;
    // Two counts with two uses: usable decides whether "Tick all" has anything to do, ticked gives
    // the number on the Add button. A tick on an unusable item isn't counted.
    int usable = 0, ticked = 0;
    for (const tbx::ImportItem& i : items) {
        if (i.ok) ++usable;
        if (i.ok && i.checked) ++ticked;
    }

    // Counts, summary and where the copies go.
    g.DrawText(textStyle(kFont500, 13.f, kInk), importCountsLine(items), IRECT(L + 28.f, T + 62.f, R - 28.f, T + 84.f));
    if (const std::string text = importSummaryLine(items); !text.empty()) {
        g.DrawText(textStyle(kFont400, 12.f, kInk2), fit(g, kFont400, 12.f, text, 1064.f),
                   IRECT(L + 28.f, T + 84.f, R - 28.f, T + 104.f));
    }
    g.DrawText(textStyle(kFont400, 12.f, kInk3),
               "Copies go to Documents / TAMBRIX / My Sounds. Your original files are not changed. Genres you set "
               "decide where a sound plays.",
               IRECT(L + 28.f, T + 104.f, R - 28.f, T + 122.f));

    // Column heads.
    const float x0 = L + 20.f;
    const IText head = textStyle(kFont500, 12.f, kInk4);
    g.DrawText(head, "File", IRECT(x0 + 40.f, T + 132.f, x0 + 310.f, T + 150.f));
    g.DrawText(head, "Type", IRECT(x0 + 320.f, T + 132.f, x0 + 538.f, T + 150.f));
    g.DrawText(head, "Fits genres", IRECT(x0 + 548.f, T + 132.f, x0 + 780.f, T + 150.f));
    g.DrawText(head, "Pitch", IRECT(x0 + 790.f, T + 132.f, x0 + 842.f, T + 150.f));
    g.DrawText(head, "Length", IRECT(x0 + 852.f, T + 132.f, x0 + 914.f, T + 150.f));
    g.DrawText(head, "Found by", IRECT(x0 + 924.f, T + 132.f, R - 20.f, T + 150.f));
    g.FillRect(kLine, IRECT(x0, T + 153.f, R - 20.f, T + 154.f));

    // The list, with its scroll kept inside the content.
    const IRECT list(x0, T + kListTop, R - 20.f, B - kListBottom);
    // When there is a section, its heading takes a row of its own, so the content is one row
    // taller than the items and the rows from s on are shifted by one.
    const size_t s = leftOutStart(items);
    const bool sectionHead = s < items.size();
    const float content = kRow * static_cast<float>(items.size() + (sectionHead ? 1 : 0));
    const float view = list.H();
    const float maxScroll = content - view;
    // Clamped on each draw, as the list can get shorter between frames. The negated test also
    // turns a NaN into 0, and the inner max keeps the limit at 0 when the content is shorter than
    // the view and maxScroll is negative.
    importScroll = !(importScroll > 0.f) ? 0.f : std::min(importScroll, std::max(0.f, maxScroll));

    // Rows at the edges are drawn whole and cut by this clip, so they can't paint over the column
    // heads or the buttons.
    g.PathClipRegion(list);
    if (sectionHead) {
        // The heading stands in row s, placed by the same formula as the item rows below.
        const float y = list.T + kRow * static_cast<float>(s) - importScroll;
        if (y + kRow >= list.T && y <= list.B) {
            g.FillRect(kLine, IRECT(x0, y + 33.f, R - 20.f, y + 34.f));
            char count[48];
            std::snprintf(count, sizeof count, "LEFT OUT (%d)", static_cast<int>(items.size() - s));
            g.DrawText(textStyle(kFont600, 12.f, kInk3), count, IRECT(x0 + 10.f, y + 8.f, x0 + 310.f, y + 34.f));
            g.DrawText(textStyle(kFont400, 12.f, kInk4), "Not clean single hits. Choose a type to add one anyway.",
                       IRECT(x0 + 320.f, y + 8.f, R - 28.f, y + 34.f));
        }
    }
    // Only the rows that show: the first from the scroll, then down to the list's end.
    const size_t rows = items.size() + (sectionHead ? 1 : 0);
    // One row of slack is taken off, and the result is held at 0 before the cast, since a negative
    // float can't be converted to size_t. A scroll of 100 gives floor(2.94) - 1 = 1; row 1 ends
    // above the list and is skipped, row 2 is the first to show.
    const size_t firstRow = static_cast<size_t>(std::max(0.f, std::floor(importScroll / kRow) - 1.f));
    for (size_t k = firstRow; k < rows; ++k) {
        if (sectionHead && k == s) continue;
        // Turns a row number back into an item index. With s = 2, row 2 is the heading, row 3 is
        // item 2 and row 4 is item 3; without a section the two numbers are the same.
        const size_t j = sectionHead && k > s ? k - 1 : k;
        const float y = list.T + kRow * static_cast<float>(k) - importScroll;
        if (y + kRow < list.T) continue;
        // y only grows with k, so the first row below the list ends the loop; the cost of a frame
        // stays the same for ten items or a thousand.
        if (y > list.B) break;
        importRow(g, static_cast<int>(j), y, list);
    }
    // Without arguments this lifts the clip. It has to come before the footer, whose line and
    // buttons lie below the list and would be cut away.
    g.PathClipRegion();

    // Inside this test maxScroll is above zero, so the division for the bar's place is sound.
    if (content > view) {
        // The bar's height is the share of the content that shows: 394 of 680 (20 rows) gives
        // about 228. A thousand rows would give under 5, so 30 is the least. The travel is view -
        // h, which puts the bar at the list's end when the scroll is at its limit.
        const float h = std::max(30.f, view * view / content);
        const float top = list.T + importScroll / maxScroll * (view - h);
        g.FillRoundRect(kRaised2, IRECT(R - 24.f, top, R - 20.f, top + h), 2.f);
    }
    g.FillRect(kLine, IRECT(x0, B - 72.f, R - 20.f, B - 71.f));

    char add[48];
    if (ticked == 1)
        std::snprintf(add, sizeof add, "Add 1 sound");
    else
        std::snprintf(add, sizeof add, "Add %d sounds", ticked);
    // Cancel and Add hand over to the core and change nothing here; the next draw picks its box by
    // the state the core is then in.
    button(g, IRECT(R - 208.f, B - 56.f, R - 28.f, B - 20.f), add, [this] { core.CommitImport(); }, 1, false,
           ticked > 0, "");
    button(g, IRECT(R - 312.f, B - 56.f, R - 218.f, B - 20.f), "Cancel", [this] { core.CancelImport(); }, 0, false,
           true, "");
    button(g, IRECT(L + 28.f, B - 56.f, L + 140.f, B - 20.f), "Tick all",
           [this] {
               // Goes through core.importReview when clicked, so it works on the list as it is
               // then, not on what this frame saw. Unusable items are passed over; they get a tick
               // only through retypeImportItem.
               for (tbx::ImportItem& i : core.importReview)
                   if (i.ok) i.checked = true;
           },
           0, false, usable > 0, "");
    button(g, IRECT(L + 148.f, B - 56.f, L + 260.f, B - 20.f), "Untick all",
           [this] {
               for (tbx::ImportItem& i : core.importReview) i.checked = false;
           },
           0, false, ticked > 0, "");
    tooltip(g);
}

void Root::importRow(IGraphics& g, int index, float y, const IRECT& list) {
    const tbx::ImportItem& item = core.importReview[static_cast<size_t>(index)];
    // importPanel ends the list 20 short of the box, so adding 20 gives back the edge its own
    // offsets are measured from.
    const float x0 = list.L, R = list.R + 20.f;  // R: the box's right edge
    // The part of an element that shows in the list, when enough of it does.
    auto listRegion = [&list](const IRECT& r) {
        // A row cut off by the list's bottom would otherwise reach over the Add and Cancel buttons
        // with its clickable parts. Slivers of 4 or less give an empty rectangle, which region()
        // doesn't register.
        const IRECT shown = r.Intersect(list);
        return shown.H() > 4.f ? shown : IRECT();
    };
    // Striped by item index, not by place on screen, so the stripes move with their rows when the
    // list scrolls.
    if (index % 2 == 0) g.FillRect(kStripe, IRECT(x0, y, R - 20.f, y + kRow));
    // A region only when enough of it shows; its rectangle is the shown part,
    // which is also what the hover compares.
    auto region = [&](const IRECT& r, Action onClick, std::string tip) {
        const IRECT shown = listRegion(r);
        if (!shown.Empty()) add(shown, std::move(onClick), std::move(tip));
        return shown;
    };
    const IRECT nameRect(x0 + 40.f, y, x0 + 310.f, y + kRow);

    if (!item.ok) {
        g.DrawText(textStyle(kFont500, 12.f, kInk3), fit(g, kFont500, 12.f, item.name, 266.f), nameRect);
        const bool hasButton = item.isLoop || item.canOverride;
        // The reason text must stop before the button at x0 + 916. In a box 1120 wide that leaves
        // 588 for it with a button and 752 without.
        const float warnRight = hasButton ? x0 + 908.f : R - 28.f;
        g.DrawText(textStyle(kFont400, 12.f, kWarn), fit(g, kFont400, 12.f, importLeftOutText(item), warnRight - (x0 + 320.f)),
                   IRECT(x0 + 320.f, y, R - 28.f, y + kRow));
        // A file that is neither a loop nor open to an override ends here with no region at all:
        // it can't be ticked, typed or given genres.
        if (!hasButton) return;
        const IRECT b(x0 + 916.f, y + 5.f, R - 30.f, y + 29.f);
        const bool hot = isHovered(listRegion(b));
        g.FillRoundRect(hot ? kRaised2 : kRaised, b, 5.f);
        // A loop is offered the kit even if canOverride is set as well; the action below is chosen
        // by the same test, so label and click agree.
        g.DrawText(textStyle(kFont600, 12.f, kInk, EAlign::Center), item.isLoop ? "Loop to kit" : "Add as...", b);
        if (item.isLoop)
            region(b,
                   [this, path = item.path] {
                       // The review goes only once the kit work has begun:
                       // without a loop there is no kit to make, and the
                       // user's choices in the list would be lost for nothing.
                       kitScroll = 0.f;
                       // The path was copied into the action, so it doesn't depend on the list
                       // entry, which may be gone once the review is cancelled.
                       core.LoopToKit(path);
                       if (core.kitStage != 0) core.CancelImport();
                   },
                   "");
        else
            region(b, [this, index, b] { openTypeMenu(index, b); }, "Add it anyway: choose what it is");
        return;
    }

    const float m = y + 17.f;
    tick(g, IRECT(x0 + 10.f, m - 8.f, x0 + 26.f, m + 8.f), item.checked, true);
    // The region is the full row height and 34 wide, much larger than the 16 by 16 tick, so it is
    // easy to hit.
    region(IRECT(x0, y, x0 + 34.f, y + kRow),
           [this, index] {
               // The click comes after the draw and looks its item up again by index, so the index
               // is checked against the list as it is now.
               if (index < static_cast<int>(core.importReview.size()))
                   core.importReview[static_cast<size_t>(index)].checked ^= true;
           },
           "");
    g.DrawText(textStyle(kFont500, 12.f, kInk), fit(g, kFont500, 12.f, item.name, 266.f), nameRect);

    const IRECT type(x0 + 312.f, y + 5.f, x0 + 534.f, y + 29.f);
    // The hover test gets the same clipped rectangle that region() registers. With the full one, a
    // half-hidden cell would not match its own region.
    g.FillRoundRect(isHovered(listRegion(type)) ? kRaised2 : kRaised, type, 5.f);
    const std::string typeText = tbx::categoryLabel(item.category) + "  /  " + groupLabel(item.group);
    g.DrawText(textStyle(kFont600, 12.f, kInk), fit(g, kFont600, 12.f, typeText, type.W() - 30.f),
               IRECT(type.L + 8.f, type.T, type.R - 22.f, type.B));
    cellArrow(g, type);
    // The menu is anchored to the whole cell, even when only part of it shows.
    region(type, [this, index, type] { openTypeMenu(index, type); }, "");

    const IRECT genres(x0 + 540.f, y + 5.f, x0 + 776.f, y + 29.f);
    g.FillRoundRect(isHovered(listRegion(genres)) ? kRaised2 : kRaised, genres, 5.f);
    // The dot moves the text 10 to the right; the width given to fit() leaves room for it and for
    // the arrow in both cases.
    if (item.genresEdited) g.FillCircle(kRed, genres.L + 10.f, genres.MH(), 3.f);
    g.DrawText(textStyle(kFont600, 12.f, item.genres.empty() ? kWarn : kInk),
               fit(g, kFont600, 12.f, importGenresText(item), genres.W() - 40.f),
               IRECT(genres.L + (item.genresEdited ? 18.f : 8.f), genres.T, genres.R - 22.f, genres.B));
    cellArrow(g, genres);
    region(genres, [this, index, genres] { openGenreMenu(index, genres); },
           "Where this sound may play. A red dot: set by you");

    const IText figures = textStyle(kFontNum, 12.f, kInk2);
    g.DrawText(figures, item.note.empty() ? std::string("-") : item.note, IRECT(x0 + 790.f, y, x0 + 842.f, y + kRow));
    g.DrawText(figures, lengthText(item.lengthMs), IRECT(x0 + 852.f, y, x0 + 914.f, y + kRow));
    std::string found = "your choice";
    // Items typed by the user show no percentage. For the others the source is followed by the
    // confidence, as in "name, 72%".
    if (item.source != "you") {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %d%%", item.source.c_str(), static_cast<int>(item.confidence));
        found = buf;
    }
    // Below 50 the text takes the warning colour. retypeImportItem sets 100, so a choice made by
    // hand never does.
    g.DrawText(textStyle(kFont400, 12.f, item.confidence >= 50 ? kInk3 : kWarn), found,
               IRECT(x0 + 924.f, y, R - 28.f, y + kRow));
}

void Root::openTypeMenu(int item, const IRECT& anchor) {
    // Menu and ids are emptied together: the ids are keyed by the submenus' addresses, which no
    // longer mean anything once those submenus are gone.
    typeMenu.Clear();
    typeMenuIds.clear();
    // Kept because the menu's answer names only a menu and an entry, not the item it was opened
    // for.
    typeMenuItem = item;
    const tbx::Rules& rules = core.LibRules();
    for (const char* category : kTypeOrder) {
        const auto found = rules.inventory.find(category);
        // A category without sounds in the rules' inventory gets no submenu.
        if (found == rules.inventory.end()) continue;
        auto sub = std::make_unique<IPopupMenu>();
        // The key is the submenu's address, taken before the move below. Moving the unique_ptr
        // hands over ownership but leaves the object where it is, so the address still fits.
        std::vector<std::string>& groups = typeMenuIds[sub.get()];
        for (const auto& [group, count] : found->second) {
            (void)count;
            sub->AddItem(groupLabel(group));
            // Pushed in step with AddItem, so an entry's position in the submenu is also the
            // position of its group id. A separator or an extra entry here would shift the two
            // apart.
            groups.push_back(group);
        }
        typeMenu.AddItem(tbx::categoryLabel(category), std::move(sub));
    }
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, typeMenu, anchor);
}

void Root::retypeImportItem(int index, const std::string& group) {
    // The list may have changed while the menu was open, so an index that no longer fits is
    // ignored.
    if (index < 0 || index >= static_cast<int>(core.importReview.size())) return;
    tbx::ImportItem& item = core.importReview[static_cast<size_t>(index)];
    const tbx::Rules& rules = core.LibRules();
    // Group and category are set before the genres are suggested at the end, because the
    // suggestion is made from both.
    item.group = group;
    item.category = rules.categoryOf(group);
    // Besides the "your choice" text, this is what lets leftOutStart keep the item in the left-out
    // section after it becomes usable.
    item.source = "you";
    item.confidence = 100;
    // The override is needed only for an unusable item; a usable one is just retyped.
    if (!item.ok && item.canOverride) item.ok = true;
    item.checked = true;
    // Genres the user has set survive a change of type. The others are replaced by what suits the
    // new one.
    if (!item.genresEdited) item.genres = tbx::suggestGenres(rules, item.category, item.group, kMenuLimit);
}

void Root::openGenreMenu(int index, const IRECT& anchor) {
    // Checked before anything is emptied, so a stale index leaves the menu and its ids as they
    // were.
    if (index < 0 || index >= static_cast<int>(core.importReview.size())) return;
    itemGenreMenu.Clear();
    itemGenreMenuIds.clear();
    genreMenuItem = index;
    const tbx::ImportItem& item = core.importReview[static_cast<size_t>(index)];
    const tbx::Rules& rules = core.LibRules();
    const std::string g = groupLabel(item.group);
    // The list itself is thrown away; only its length goes into the label. genreMenuSelected works
    // it out again when the entry is picked.
    const size_t suggested = tbx::suggestGenres(rules, item.category, item.group, kMenuLimit).size();
    // These four entries are picked by position: genreMenuSelected handles them as cases 0 to 3,
    // so their order here and the cases there have to change together.
    itemGenreMenu.AddItem("Suggested for " + g + " (" + std::to_string(suggested) + ")");
    itemGenreMenu.AddItem("Same genres for every " + g + " sound here");
    itemGenreMenu.AddItem("Same genres for every " + lower(tbx::categoryLabel(item.category)) + " here");
    itemGenreMenu.AddItem("All genres");
    itemGenreMenu.AddSeparator();

    // Collects each genre group once, in the order of its first genre: ids from groups A, B, A, C
    // give A, B, C.
    std::vector<std::string> groups;
    for (const std::string& id : rules.style_order)
        if (const tbx::Style* s = rules.style(id);
            s != nullptr && std::find(groups.begin(), groups.end(), s->group) == groups.end())
            groups.push_back(s->group);
    auto has = [&item](const std::string& id) {
        return std::find(item.genres.begin(), item.genres.end(), id) != item.genres.end();
    };
    for (const std::string& group : groups) {
        auto sub = std::make_unique<IPopupMenu>();
        std::vector<std::string>& ids = itemGenreMenuIds[sub.get()];
        int inGroup = 0;
        for (const std::string& id : rules.style_order) {
            const tbx::Style* s = rules.style(id);
            // The skip comes before both AddItem and push_back, so an unknown id can't put the
            // submenu and its ids out of step.
            if (s == nullptr || s->group != group) continue;
            const bool on = has(id);
            sub->AddItem(s->name, on ? IPopupMenu::Item::kChecked : IPopupMenu::Item::kNoFlags);
            ids.push_back(id);
            if (on) ++inGroup;
        }
        // The number tells how many of the group's genres the item has, so the user needn't open
        // each submenu to look; with none, the bare name is shown.
        itemGenreMenu.AddItem(inGroup > 0 ? group + "  (" + std::to_string(inGroup) + ")" : group, std::move(sub));
    }
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, itemGenreMenu, anchor);
}

bool Root::genreMenuSelected(IPopupMenu* menu, int index) {
    if (menu == nullptr) return false;
    // Two kinds of menu arrive here: the top one with its fixed entries, and the submenus, known
    // by their address in itemGenreMenuIds. For any other menu the answer is false and nothing is
    // touched.
    const bool top = menu == &itemGenreMenu;
    const auto sub = itemGenreMenuIds.find(menu);
    if (!top && sub == itemGenreMenuIds.end()) return false;
    // Covers an item that went away while the menu was open. The entry's upper limit is checked
    // later, as it differs between the submenus and the top menu.
    if (genreMenuItem < 0 || index < 0 || genreMenuItem >= static_cast<int>(core.importReview.size())) return false;
    std::vector<tbx::ImportItem>& items = core.importReview;
    tbx::ImportItem& item = items[static_cast<size_t>(genreMenuItem)];
    const tbx::Rules& rules = core.LibRules();

    if (!top) {
        if (index >= static_cast<int>(sub->second.size())) return false;
        const std::string& id = sub->second[static_cast<size_t>(index)];
        // A pick in a submenu toggles: a genre the item has is taken out, one it lacks goes to the
        // end. As importGenresText names the first genre, taking that one out changes the name in
        // the row.
        if (const auto at = std::find(item.genres.begin(), item.genres.end(), id); at != item.genres.end())
            item.genres.erase(at);
        else
            item.genres.push_back(id);
        item.genresEdited = true;
        return true;
    }
    switch (index) {
        case 0:
            item.genres = tbx::suggestGenres(rules, item.category, item.group, kMenuLimit);
            // Back to suggested genres, so a later change of type replaces them again.
            item.genresEdited = false;
            break;
        case 1:
        case 2: {
            // Copied, not referred to: the list may be the one it reads from.
            const std::vector<std::string> genres = item.genres;
            // The mark travels with the genres: if this item's were only suggested, the others
            // also stay open to new suggestions when retyped.
            const bool edited = item.genresEdited;
            const std::string key = index == 1 ? item.group : item.category;
            for (tbx::ImportItem& other : items) {
                // Entry 1 matches the group, entry 2 the wider category. Unusable items are left
                // alone even when their type matches.
                if (!other.ok || (index == 1 ? other.group : other.category) != key) continue;
                other.genres = genres;
                other.genresEdited = edited;
            }
            break;
        }
        case 3:
            // Takes the ids straight from the rules, in their order, and without the limit used
            // for suggestions.
            item.genres = rules.style_order;
            item.genresEdited = true;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace tbxui
