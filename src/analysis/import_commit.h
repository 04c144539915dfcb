#pragma once
// Adding reviewed sounds to the user's own folder, and the short lines that
// describe a review. The adding copies each chosen file under the next free
// systematic name of its group (Kick/Kick_House_Classic_1001.wav) and records
// it in the folder's "imported.json", which the next catalog load reads for
// the user's confirmed types and chosen genres. The user's source files are
// only ever read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/import_analysis.h"

namespace tbx {

struct Rules;

// What one call did, for callers that need more than the sentence.
struct ImportCommitReport {
    bool folderReady = false;  // the folder was there or could be made
    int32_t added = 0;
    int32_t failed = 0;
    bool listWritten = false;  // "imported.json" was replaced by the new list
    std::string listError;     // why it was not, when sounds were added; else ""
    // Where an unreadable or foreign "imported.json" was set aside before the
    // new list took its place; "" when there was none.
    std::filesystem::path backup;
};

// Copies every item that is usable, ticked, and whose group the rulebook
// places in the item's category into `folder` (made when missing) and appends
// its record to "imported.json". Sets `savedAs` of each added item and
// `problem` ("copy failed: ...") of each that could not be copied; other
// items are left as they are. `message` receives the sentence for the user:
// "1 sound added", "3 sounds added, 1 failed", "Cannot create <folder>", with
// ", imported.json not saved: <reason>" appended when the list could not be
// written. Returns the number of sounds added. Calls from any threads of the
// process (and other processes on the same folder) run one after the other.
// Never throws.
int32_t importItems(std::vector<ImportItem>& items, const std::filesystem::path& folder, const Rules& rules,
                    std::string& message, ImportCommitReport* report = nullptr);

// One line per category with usable items (ticked or not), in byte order of
// the category ids: "3 kick: 2 House Classic, 1 House Deep" - the count, the
// category's label in lower case, and its four largest groups (more: ", ...").
std::vector<std::string> importSummary(const std::vector<ImportItem>& items);

// The largest number read from a file name of the user's folder; a name with
// a larger one was not numbered by the import and does not move the counter.
inline constexpr int64_t kMaxImportNumber = 999999999;

}  // namespace tbx
