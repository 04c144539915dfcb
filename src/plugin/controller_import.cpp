// Importing the user's own sounds: the dropped files are listened to on a
// worker, the user reviews the verdicts, and the chosen ones are copied into
// "My Sounds" on the same worker slot. Housekeeping takes over each phase.

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/import_commit.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/import_analysis.h"
#include "plugin/controller.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// A drop of a whole sample drive must not keep the worker busy for hours.
constexpr size_t kMaxDropFiles = 1000;

}  // namespace

void Tambrix::AnalyseImport(const std::vector<std::string>& paths) {
    if (importBusy.load() || paths.empty()) return;
    // Sounds that were added but not yet taken over still want their
    // sentence and the library reload before the new drop replaces the job.
    if (importState == ImportState::Adding) ImportHousekeeping();
    if (importThread.joinable()) importThread.join();
    importReview.clear();
    importState = ImportState::Analysing;
    importBusy.store(true);
    std::vector<std::filesystem::path> given(paths.begin(), paths.end());
    // The worker holds its own handle: a catalog replaced meanwhile stays
    // alive until the analysis is done with it.
    importThread = std::thread([this, given = std::move(given), from = catalog] {
        const std::vector<std::filesystem::path> files = collectAudio(given, kMaxDropFiles);
        const Rules& rules = rulesFor(from.get());
        importResult = analyseFiles(files, rules, from.get(), nullptr);
        importBusy.store(false);
    });
}

void Tambrix::CommitImport() {
    if (importBusy.load() || importState != ImportState::Review) return;
    if (importThread.joinable()) importThread.join();
    importState = ImportState::Adding;
    importResult = importReview;
    importMessage.clear();
    importBusy.store(true);
    importThread = std::thread([this, folder = UserSoundsPath(), from = catalog] {
        const Rules& rules = rulesFor(from.get());
        // Where the sounds went is said only when some went there: a folder
        // that cannot be made is not reported as a place that holds them.
        if (importItems(importResult, folder, rules, importMessage) > 0) importMessage += kWhereAdded;
        importBusy.store(false);
    });
}

void Tambrix::CancelImport() {
    // Once the adding has begun there is nothing left to cancel; housekeeping
    // reports it.
    if (importBusy.load() || importState == ImportState::Adding) return;
    importState = ImportState::Idle;
    importReview.clear();
}

void Tambrix::ImportHousekeeping() {
    if (importBusy.load() || !importThread.joinable()) return;
    importThread.join();
    if (importState == ImportState::Adding) {
        importState = ImportState::Idle;
        importReview.clear();
        importResult.clear();
        status = importMessage;
        // A load already running may have read the folder before the copies;
        // LoadLibraryAsync then runs this one after it.
        LoadLibraryAsync(libraryPath);
        return;
    }
    if (importState != ImportState::Analysing) return;
    importReview = std::move(importResult);
    importResult.clear();
    importState = ImportState::Review;
    // One drum loop dropped onto a loop on screen means "make a kit of it".
    if (importReview.size() == 1 && importReview.front().isLoop && hasLoop) {
        const std::string path = importReview.front().path;
        importState = ImportState::Idle;
        importReview.clear();
        LoopToKit(path);
        return;
    }
    std::stable_partition(importReview.begin(), importReview.end(), [](const ImportItem& i) { return i.ok; });
}

}  // namespace tbx
