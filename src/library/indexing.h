#pragma once
// Indexing the user's other sample folders (a DAW's packs, downloaded sample
// packs): walk them, have each new or changed WAV or AIFF file analysed, keep
// the results in the library index cache and sum the run up in one sentence.
// Runs on the controller's indexer thread; the stop flag and the progress
// counters are shared with the main thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/index_cache.h"

namespace tbx {

struct Catalog;
struct Rules;

// The bounds of one run over huge or deep folder trees.
struct IndexLimits {
    std::size_t maxFiles = 20000;               // audio files collected
    int maxDepth = 12;                          // a folder is entered only below this depth
    uint64_t maxFileBytes = 67108864;           // larger files are skipped
    uint64_t maxTotalBytes = 42949672960ull;    // bytes of audio files collected
    std::size_t maxEntries = 200000;            // folder entries of any kind looked at
};

// The outcome of one run.
struct IndexReport {
    std::size_t found = 0;     // audio files collected by the walk
    std::size_t analysed = 0;  // analysed in this run
    std::size_t reused = 0;    // cached entries taken over unchanged
    std::size_t ready = 0;     // usable one-shots: not loops, ok, confidence 70 or more
    std::size_t loops = 0;
    std::size_t unsure = 0;    // ok single hits under confidence 70
    std::size_t skipped = 0;   // unreadable size, under 44 bytes, over the file limit, name not UTF-8
    std::size_t missing = 0;   // in the old index, gone from the disk
    std::size_t leftOut = 0;   // left-out reasons of entries that are no loops
    std::map<std::string, int> leftOutReasons;
    bool stopped = false;
    bool limitReached = false;
    // The index file now holds this run's entries. False when it could not
    // be written, or when the file in its place could not be read as an
    // index: that file is left as it is rather than replaced unseen.
    bool saved = false;
    std::string text;  // the summary sentence
};

// One indexing pass over `folders`, in order; returns this run's entries
// (reused ones first, then analysed ones, each in walk order) and writes them
// to `cachePath`. A stopped run also keeps the old entries it did not reach
// whose files still exist, after its own. `catalog` may be null: the analysis then finds no
// duplicates and votes on no type. `stop`, `done` and `total` may be null.
// Symbolic links inside the folders are never followed. The walk is sorted,
// so the same folders give the same index on any file system; `threads`
// above 1 analyses files side by side with the same result.
std::vector<IndexEntry> indexLibraries(const std::vector<std::filesystem::path>& folders, const Rules& rules,
                                       const Catalog* catalog, const std::filesystem::path& cachePath,
                                       const IndexLimits& limits, IndexReport& report, const std::atomic<bool>* stop,
                                       std::atomic<std::size_t>* done, std::atomic<std::size_t>* total,
                                       int threads = 1);

// The usual places of sample packs under `home` and in the applications
// folder that exist here, each once; none for an empty `home`.
std::vector<std::filesystem::path> suggestedLibraryFolders(const std::filesystem::path& home);

// Every byte below 0x80 alone, every longer sequence the shortest form of a
// code point up to U+10FFFF that is no surrogate.
bool isStrictUtf8(const std::string& text);

}  // namespace tbx
