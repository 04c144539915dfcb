// The libraries overlay: the user's other sound folders, their use and their
// indexing. The folder list and the switch are the controller's preferences,
// written here and saved at once; indexing runs on the controller's indexer
// thread, and this only starts it, watches its counters and raises its
// cancel flag. While it runs the folder list cannot change under it: the
// buttons that would change it are not drawn.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kBoxWidth = 820.f;
// Each row is drawn 30 px high, so this pitch leaves a 4 px gap between rows.
constexpr float kRowPitch = 34.f;
constexpr size_t kShownFolders = 8;
constexpr size_t kShownSuggestions = 5;
// Caps the stored list, unlike the two limits above, which cap only the rows drawn. Both ways of
// adding a folder test it before they append.
constexpr size_t kMostFolders = 32;
constexpr IColor kSuggestionRow(255, 22, 22, 26);

// Compares the path text exactly, so two spellings of one folder count as different entries.
bool chosen(const std::vector<std::string>& folders, const std::string& path) {
    return std::find(folders.begin(), folders.end(), path) != folders.end();
}

}  // namespace

void Root::librariesPanel(IGraphics& g) {
    // Drops the click regions added earlier in the frame, so only the controls drawn below respond
    // while this overlay is up.
    hits.clear();
    // With nothing found the search runs again next frame, so a folder made
    // meanwhile is offered; once something is found the list is kept.
    if (librarySuggestions.empty()) librarySuggestions = core.SuggestedLibraries();
    // A copy: a button's action may change the list while this frame draws.
    const std::vector<std::string> folders = core.libraryFolders;
    // Read once, so the whole frame agrees on showing either the editing buttons or the progress
    // bar, even if the indexer finishes halfway through drawing.
    const bool indexing = core.indexBusy.load();

    // Filtered afresh each frame: a suggestion disappears once it is in the folder list and comes
    // back when it is removed from there.
    std::vector<std::string> offered;
    for (const std::string& s : librarySuggestions)
        if (offered.size() < kShownSuggestions && !chosen(folders, s)) offered.push_back(s);
    // An empty list still counts as one row, which holds its placeholder sentence. Two folders and
    // three suggestions give 34 * 3 + 34 * 2 + 260 = 430 px; with both lists empty the sum is 328,
    // raised to 340.
    const float n = static_cast<float>(std::min(std::max<size_t>(1, folders.size()), kShownFolders));
    const float s = static_cast<float>(std::max<size_t>(1, offered.size()));
    const float height = std::clamp(kRowPitch * s + kRowPitch * n + 260.f, 340.f, 600.f);

    OverlayFrame frame;
    frame.width = kBoxWidth;
    frame.height = height;
    frame.title = "USE MY SOUND LIBRARIES";
    frame.titleRight = 160.f;
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B;
    // Closing only hides the overlay. It does not raise the cancel flag, so a running index
    // carries on.
    overlayClose(g, box, [this] { librariesOpen = false; });
    const IText note = textStyle(kFont400, 12.f, kInk3);
    g.DrawText(note, "TAMBRIX listens to the sound folders you choose, where they are. Nothing is copied or uploaded.",
               IRECT(L + 28.f, T + 62.f, R - 28.f, T + 80.f));
    g.DrawText(note,
               "Single hits TAMBRIX is sure about join your loops by type and genre. Loops and unsure files stay out.",
               IRECT(L + 28.f, T + 80.f, R - 28.f, T + 98.f));

    const IText heading = textStyle(kFont600, 12.f, kInk2);
    const IText empty = textStyle(kFont500, 12.f, kInk3);
    // With the 820 px box this is 644 px, a little under the 652 px text rectangle of a row, so a
    // shortened path ends before the button.
    const float pathWidth = (R - 28.f) - (L + 28.f) - 120.f;
    float y = T + 114.f;
    g.DrawText(heading, "YOUR FOLDERS", IRECT(L + 28.f, y, L + 300.f, y + 18.f));
    y += 22.f;
    if (folders.empty()) {
        g.DrawText(empty, "None yet. Add one of the folders found on this computer, or any folder.",
                   IRECT(L + 28.f, y, R - 28.f, y + 26.f));
        y += 30.f;
    }
    for (size_t i = 0; i < folders.size() && i < kShownFolders; ++i) {
        const std::string& path = folders[i];
        g.FillRoundRect(kRaised, IRECT(L + 28.f, y, R - 28.f, y + 30.f), 6.f);
        g.DrawText(textStyle(kFont500, 12.f, kInk), fit(g, kFont500, 12.f, path, pathWidth),
                   IRECT(L + 40.f, y, R - 128.f, y + 30.f));
        // The path is captured by value because the action runs after this function has returned,
        // when the local copy of the list is gone.
        if (!indexing)
            button(g, IRECT(R - 118.f, y + 3.f, R - 32.f, y + 27.f), "Remove",
                   [this, path] {
                       auto& list = core.libraryFolders;
                       // Erases by path and not by index, so a second click on the same region
                       // finds nothing and cannot take out the folder that moved up.
                       list.erase(std::remove(list.begin(), list.end(), path), list.end());
                       core.SavePrefs();
                   },
                   0, false, true, "");
        y += kRowPitch;
    }

    g.DrawText(heading, "FOUND ON THIS COMPUTER", IRECT(L + 28.f, y + 6.f, L + 300.f, y + 24.f));
    y += 28.f;
    for (const std::string& path : offered) {
        g.FillRoundRect(kSuggestionRow, IRECT(L + 28.f, y, R - 28.f, y + 30.f), 6.f);
        g.DrawText(textStyle(kFont500, 12.f, kInk2), fit(g, kFont500, 12.f, path, pathWidth),
                   IRECT(L + 40.f, y, R - 128.f, y + 30.f));
        if (!indexing)
            button(g, IRECT(R - 118.f, y + 3.f, R - 32.f, y + 27.f), "Add",
                   [this, path] {
                       // Regions live until the next frame: a double click
                       // reaches this twice, and the folder joins once.
                       std::vector<std::string>& list = core.libraryFolders;
                       // With 32 folders already listed, the click leaves the list as it is.
                       if (!chosen(list, path) && list.size() < kMostFolders) list.push_back(path);
                       core.SavePrefs();
                   },
                   0, false, true, "");
        y += kRowPitch;
    }
    if (offered.empty())
        g.DrawText(empty, "No usual sample folders here (FL Studio Packs, Splice, Ableton). Add any folder.",
                   IRECT(L + 28.f, y, R - 28.f, y + 26.f));

    // The bottom controls are measured from the box's lower edge, not from y, so they keep their
    // place whatever the lists hold.
    const float yb = B - 64.f;
    if (!indexing)
        button(g, IRECT(L + 28.f, yb, L + 168.f, yb + 34.f), "Add folder...", [this] { chooseLibraryFolder(); }, 0,
               false, true, "");
    const bool use = core.useLibraries;
    // Stays available during indexing, since it changes whether the folders are used and not which
    // folders are listed.
    button(g, IRECT(L + 178.f, yb, L + 340.f, yb + 34.f), use ? "Used in loops" : "Not used",
           [this] {
               core.useLibraries = !core.useLibraries;
               core.SavePrefs();
               if (!core.loading.load()) core.LoadLibraryAsync(core.libraryPath);
           },
           2, use, true,
           use ? "On: sure hits from these folders can be picked. Click to stop using them"
               : "Off: the folders stay indexed but are not used");
    if (!indexing) {
        g.DrawText(textStyle(kFont500, 12.f, kInk2), fit(g, kFont500, 12.f, core.indexText, (R - 170.f) - (L + 360.f)),
                   IRECT(L + 360.f, yb, R - 170.f, yb + 34.f));
        button(g, IRECT(R - 160.f, yb, R - 28.f, yb + 34.f), "Index now", [this] { core.StartIndexing(); }, 1, false,
               !folders.empty(), "");
    } else {
        const IRECT track(L + 360.f, yb + 13.f, R - 140.f, yb + 21.f);
        g.FillRoundRect(kCell, track, 4.f);
        // The counters are two separate loads and may come from different moments; the min below
        // keeps the bar inside its track. At 150 of 600 files the share is 0.25, which fills 80 of
        // the track's 320 px. A total of zero skips the division and shows the searching text
        // instead.
        const size_t done = core.indexDone.load(), total = core.indexTotal.load();
        if (total > 0) {
            const float share = static_cast<float>(std::min(done, total)) / static_cast<float>(total);
            if (share > 0.f) g.FillRoundRect(kInk, IRECT(track.L, track.T, track.L + share * track.W(), track.B), 4.f);
        }
        // Two 20-digit counts with the words around them need 51 bytes including the terminator,
        // so 64 is enough.
        char line[64];
        if (total > 0)
            std::snprintf(line, sizeof line, "%zu of %zu files", done, total);
        else
            std::snprintf(line, sizeof line, "Looking for files ...");
        g.DrawText(textStyle(kFont500, 12.f, kInk2), line, IRECT(L + 360.f, yb - 6.f, R - 140.f, yb + 10.f));
        // Only raises the flag. The progress view stays until a later frame reads the busy flag as
        // false.
        button(g, IRECT(R - 128.f, yb, R - 28.f, yb + 34.f), "Stop", [this] { core.indexCancel.store(true); }, 0,
               false, true, "");
    }
    // Comes last so that the tip is painted over the controls.
    tooltip(g);
}

void Root::chooseLibraryFolder() {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    ui->PromptForDirectory("", [this](const std::string& fileName, const std::string& path) {
        // The directory arrives in path, with fileName as the fallback. If both are empty, nothing
        // is added or saved.
        const std::string folder = path.empty() ? fileName : path;
        if (!folder.empty()) {
            std::vector<std::string>& list = core.libraryFolders;
            if (!chosen(list, folder) && list.size() < kMostFolders) list.push_back(folder);
            core.SavePrefs();
        }
        // Asks for a redraw without triggering the control's action, so the new folder appears.
        SetDirty(false);
    });
}

}  // namespace tbxui
