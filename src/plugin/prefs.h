#pragma once
// The user's preferences: one small JSON object in the settings folder, read
// once at start and rewritten whole at each save. Reading never fails: what
// is missing, unreadable or of the wrong type keeps its default.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbx {

// A preferences file larger than this is not ours (the largest real one, 32
// folders of 4 KiB each and the notes, stays far below).
inline constexpr std::size_t kMaxPrefsBytes = 1048576;
// "library_folders" keeps at most this many entries, each shorter than
// kMaxPrefsFolderBytes.
inline constexpr std::size_t kMaxPrefsFolders = 32;
inline constexpr std::size_t kMaxPrefsFolderBytes = 4096;
// Recording of host diagnostics resumes at start only when it was meant to
// run for less than this much longer (seconds).
inline constexpr int64_t kDiagResumeWindowSeconds = 172800;

// The members mirrored by the file, with their defaults. The keys, in the
// order written: "highest_signed", "host_diagnostics",
// "host_diagnostics_until", "last_check", "latest", "latest_notes",
// "library", "library_folders", "skip_version", "tips_seen", "updates",
// "use_libraries".
struct Prefs {
    std::string highestSigned;  // highest version whose signature was verified; a clean version or ""
    bool diagOn = false;        // host diagnostics are recorded
    double diagUntil = 0;       // until when (seconds since 1970)
    double lastCheck = 0;       // last successful update check (seconds since 1970), 0 never
    std::string latest;         // newest version the update check reported; clean or ""
    std::string latestNotes;    // its notes, cleaned
    std::string library;        // the library folder
    std::vector<std::string> libraryFolders;  // the user's other sample folders, to index
    std::string skipVersion;    // the version the user chose to skip; clean or ""
    bool tipsSeen = false;
    bool updates = true;        // automatic update checks
    bool useLibraries = true;   // indexed sounds join the catalog

    bool operator==(const Prefs&) const = default;
};

// Reads the preferences at `path`. A file that cannot be read, is larger
// than kMaxPrefsBytes or does not hold a JSON object gives every default;
// a key of the wrong type keeps its own default. Version texts are cleaned,
// the notes too. Recording of diagnostics resumes (diagOn) only when
// "host_diagnostics" is true and "host_diagnostics_until" lies strictly
// between `nowSeconds` and 48 hours after; diagUntil takes that value
// whenever "host_diagnostics" is true and it is a number.
Prefs readPrefs(const std::filesystem::path& path, int64_t nowSeconds);

// The file's text for `prefs`: keys sorted, two-space indent, UTF-8 written
// as is (bytes that are not UTF-8 as U+FFFD), no final line break. The two
// diagnostics keys appear only while diagOn is set.
std::string prefsText(const Prefs& prefs);

// Writes `prefs` to `path`, making its folder first. The file is replaced
// whole or not at all: on failure the old file stays, and *err (when given)
// receives a sentence for the user. Never throws.
bool writePrefs(const std::filesystem::path& path, const Prefs& prefs, std::string* err);

}  // namespace tbx
