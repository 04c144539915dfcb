// Preferences, the library folder, the library line and the indexer of the
// user's other sample folders.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "library/index_cache.h"
#include "library/indexing.h"
#include "plugin/controller.h"
#include "plugin/folders.h"
#include "plugin/prefs.h"
#include "rules/rules.h"
#include "update/version.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ceilings for one indexing run, so that a huge or deeply nested folder cannot keep the worker
// busy without end. A single file may have 64 MiB (64 * 1048576 = 67108864) and all files together
// 40 GiB, a total that needs a 64-bit literal.
IndexLimits indexLimits() {
    IndexLimits l;
    l.maxFiles = 20000;
    l.maxDepth = 12;
    l.maxFileBytes = 67108864;
    l.maxTotalBytes = 42949672960ull;
    l.maxEntries = 200000;
    return l;
}

}  // namespace

void Tambrix::LoadPrefs() {
    if (prefsPath.empty()) return;
    const Prefs p = readPrefs(prefsPath, nowSeconds());
    highestSigned = p.highestSigned;
    lastCheck = p.lastCheck;
    libraryPath = p.library;
    libraryFolders = p.libraryFolders;
    skipVersion = p.skipVersion;
    tipsSeen = p.tipsSeen;
    updates = p.updates;
    useLibraries = p.useLibraries;
    if (p.diagOn) diagnostics.resume(p.diagUntil);
    SetUpdateResult(p.latest, p.latestNotes);
}

// Writes a whole new record, not a change to the stored one: a setting that LoadPrefs reads but
// that is not copied here would go back to its default at the next save. Without a preferences
// path there is nothing to write, and that counts as success.
bool Tambrix::SavePrefs() {
    if (prefsPath.empty()) return true;
    Prefs p;
    p.highestSigned = highestSigned;
    p.diagOn = diagnostics.on();
    p.diagUntil = diagnostics.until();
    p.lastCheck = lastCheck;
    p.latest = latest;
    p.latestNotes = latestNotes;
    p.library = libraryPath;
    p.libraryFolders = libraryFolders;
    p.skipVersion = skipVersion;
    p.tipsSeen = tipsSeen;
    p.updates = updates;
    p.useLibraries = useLibraries;
    std::string err;
    if (writePrefs(prefsPath, p, &err)) return true;
    // The settings in memory still hold; only the file could not follow.
    status = err;
    return false;
}

std::vector<std::string> Tambrix::SuggestedLibraries() const {
    std::vector<std::string> out;
    for (const fs::path& p : suggestedLibraryFolders(FolderRoots::fromEnvironment().home)) out.push_back(p.string());
    return out;
}

void Tambrix::ChooseLibrary(const std::string& folder) {
    if (folder.empty() || loading.load()) return;
    LoadLibraryAsync(folder);
    SavePrefs();
}

std::string Tambrix::LibraryStatus() const {
    if (loading.load()) return "Loading library...";
    if (!catalog) return "No library";
    const std::vector<Sample>& all = catalog->samples();
    if (all.empty()) return "No sounds found in this folder";
    int64_t yours = 0, hidden = 0;
    for (const Sample& s : all) {
        yours += s.user ? 1 : 0;
        hidden += s.legacyHidden ? 1 : 0;
    }
    // Hidden sounds leave the count without being mentioned. With 500 samples, 20 of them the
    // user's and 5 other ones hidden, the line reads "475 sounds + 20 yours".
    std::string out = std::to_string(static_cast<int64_t>(all.size()) - yours - hidden) + " sounds";
    if (yours > 0) out += " + " + std::to_string(yours) + " yours";
    if (!catalog->report.unreadable.empty()) out += ", " + std::to_string(catalog->report.unreadable.size()) + " unreadable";
    if (!catalog->report.unnamed.empty()) out += ", " + std::to_string(catalog->report.unnamed.size()) + " unnamed";
    return out;
}

void Tambrix::StartIndexing() {
    if (indexBusy.load() || libraryFolders.empty()) return;
    // A finished run stays joinable until housekeeping collects it, and assigning to a joinable
    // std::thread ends the program. A report not yet collected is replaced by the new run's.
    if (indexThread.joinable()) indexThread.join();
    indexCancel.exchange(false);
    indexDone.exchange(0);
    indexTotal.exchange(0);
    // Set before the thread starts: a very short run could otherwise clear the flag first and
    // leave it stuck at true.
    indexBusy.exchange(true);
    indexText = "Looking for sounds ...";
    std::vector<fs::path> folders(libraryFolders.begin(), libraryFolders.end());
    // The worker gets its own copies of the folder list and cache path, and its share of the
    // catalog keeps that alive if another one is adopted meanwhile.
    indexThread = std::thread([this, folders = std::move(folders), shared = catalog, cache = indexCachePath] {
        const Rules& rules = rulesFor(shared.get());
        IndexReport report;
        indexLibraries(folders, rules, shared.get(), cache, indexLimits(), report, &indexCancel, &indexDone,
                       &indexTotal);
        indexReport = report.text;
        // Cleared last, since housekeeping takes the report as soon as it sees false.
        indexBusy.store(false);
    });
}

// Joining makes the thread unjoinable, so each finished run is reported once and later calls
// return at the first line.
void Tambrix::IndexHousekeeping() {
    if (indexBusy.load() || !indexThread.joinable()) return;
    indexThread.join();
    indexText = indexReport;
    status = "Your sound libraries: " + indexReport + ".";
    if (useLibraries) LoadLibraryAsync(libraryPath);
}

std::vector<std::pair<std::string, std::string>> Tambrix::IndexedLoops(size_t maxCount) const {
    std::vector<IndexEntry> entries;
    if (!loadIndexCache(indexCachePath, entries)) return {};
    std::vector<const IndexEntry*> loops;
    for (const IndexEntry& e : entries)
        if (e.loop) loops.push_back(&e);
    const double target = hasLoop ? static_cast<double>(loop.bpm) : 124.0;
    // With a target of 124, a loop at 126 is 2 away and one at 120 is 4 away; a loop of unknown
    // tempo gets 999 and so sorts behind those near the target.
    auto distance = [target](const IndexEntry* e) {
        return e->bpm > 0.0f ? std::fabs(static_cast<double>(e->bpm) - target) : 999.0;
    };
    // Stable, so loops equally far away keep their order from the cache. The pointers refer into
    // entries, which must not change until the list is built.
    std::stable_sort(loops.begin(), loops.end(),
                     [&](const IndexEntry* a, const IndexEntry* b) { return distance(a) < distance(b); });
    std::vector<std::pair<std::string, std::string>> out;
    for (const IndexEntry* e : loops) {
        if (out.size() >= maxCount) break;
        std::error_code ec;
        // The cache may name files that have since gone. They are skipped without using up one of
        // the maxCount places, and the error code keeps a failed lookup from throwing.
        if (!fs::is_regular_file(e->path, ec)) continue;
        std::string label = fs::path(e->path).filename().string();
        if (e->bpm > 0.0f) label += "  (" + std::to_string(std::lround(e->bpm)) + " BPM)";
        out.emplace_back(label, e->path);
    }
    return out;
}

}  // namespace tbx
