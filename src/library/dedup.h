#pragma once
// Preparing libraries: the deduplicated copy of a library (one file per group
// of identical audio plus "links.json" for the sounds left out) and the
// comparison of two catalogs that shows a copy scans exactly like its master.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbx {

struct Catalog;

struct DedupReport {
    int wavFiles = 0;         // WAV files found in the library
    int copiedFiles = 0;      // files copied into the copy
    int linkCount = 0;        // entries written to "links.json"
    int duplicateGroups = 0;  // groups of identical audio that gave a link
    uint64_t wavBytes = 0;    // sizes of the library's WAV files
    uint64_t copiedBytes = 0; // sizes of the copied files
    std::vector<std::string> problems;  // the one line that ended a failed run
};

// The bodies of the first "fmt " and the first "data" chunk of a WAV file;
// false when the file cannot be read, is no RIFF/WAVE file, a chunk runs past
// the end, or either chunk is absent.
bool wavAudioKey(const std::filesystem::path& file, std::string& fmt, std::string& data);

// Writes the deduplicated copy of `library` into `copy`, which must be new or
// empty and neither inside the library nor around it. Only the library's WAV
// files (with the sounds its own "links.json" places) and its "library.json"
// reach the copy. The copy is built beside `copy` under a temporary name and
// moved into place only when it scans exactly like the library; at the first
// failure (a folder that cannot be read, a link that cannot be carried or
// written, a failed copy, a copy that scans otherwise) the run stops with one
// line in report.problems and nothing is left behind. File links that lead
// outside the library are refused, so nothing outside it is ever read.
bool buildDedupLibrary(const std::filesystem::path& library, const std::filesystem::path& copy, DedupReport& report);

// The differences between the catalog of a master library and that of its
// copy, one line each, by position; empty when they agree. A linked sound is
// placed at its link, in either catalog.
std::vector<std::string> compareCatalogs(const Catalog& master, const Catalog& copy);

}  // namespace tbx
