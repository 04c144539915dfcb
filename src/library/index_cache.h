#pragma once
// The library index cache: one analysis per audio file of the user's other
// sample folders (usable one-shot, loop or neither; category, group, tempo,
// length, confidence, why it was left out), kept in one compact JSON file so
// that the indexer re-analyses only new or changed files and the library
// loader adds the usable one-shots to a catalog without analysing them again.
// No state in memory: every reader loads the file anew.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbx {

struct Catalog;
struct Rules;

// One file of the index. The first thirteen fields are the file's keys.
struct IndexEntry {
    std::string path;        // full path, UTF-8, 1 to 4096 bytes
    uint64_t size = 0;       // bytes when analysed
    int64_t mtime = 0;       // whole seconds since 1970 when analysed; 0 when unknown
    bool ok = false;         // a usable sound
    bool loop = false;       // a loop, not a single hit
    std::string category;    // "KICK" ...; empty when none
    std::string group;       // bank as the analysis named it; empty when none
    std::string problem;     // the analysis' problem text
    int32_t confidence = 0;  // 0..100
    float bpm = 0;           // tempo of a loop, 0..400; 0 when none
    float length_ms = 0;     // 0..10,000,000
    uint64_t hash = 0;       // reserved: 0 from this program's analysis
    std::string left_out;    // why it is no one-shot of its category; at most 64 bytes
    // Not stored: made by this version's analysis or read from a version-2
    // file. Entries of older files are re-tested before use.
    bool current = true;
};

// The file the index lives in may be absent, unreadable, or something else
// altogether: the indexer must not replace what it could not read as an index.
enum class IndexCacheState {
    ok,          // read as an index (possibly with malformed entries dropped)
    missing,     // no file there
    unreadable,  // the system refused to read it (permission, I/O)
    notIndex,    // read, but too large or not an index of a version this program knows
};

// Replaces `out` with the file's entries; `out` is empty unless the state is
// ok. Never throws. Files over 256 MiB are refused unread.
IndexCacheState readIndexCache(const std::filesystem::path& file, std::vector<IndexEntry>& out);

// readIndexCache, answering only whether the file was read as an index.
bool loadIndexCache(const std::filesystem::path& file, std::vector<IndexEntry>& out);

// The bytes saveIndexCache writes: compact, keys sorted, invalid UTF-8
// written as U+FFFD.
std::string indexCacheBytes(const std::vector<IndexEntry>& entries);

// Writes the entries as a version-2 file through the atomic writer, creating
// the parent folders; "" when the new file is in place, else the reason (the
// old file is then untouched).
std::string writeIndexCache(const std::filesystem::path& file, const std::vector<IndexEntry>& entries);
bool saveIndexCache(const std::filesystem::path& file, const std::vector<IndexEntry>& entries);

// The id under which an indexed file enters a catalog:
// "lib_" + group + "_" + 12 hex digits of a hash of the path.
std::string indexedId(const IndexEntry& entry);

// A file's size and modification time as the index stores them; false when
// the size cannot be read (the time is then 0 as well).
bool indexStamp(const std::filesystem::path& file, uint64_t& size, int64_t& mtime);

// Adds the usable one-shots among `entries` to `catalog` (one no other thread
// sees yet) and returns how many: at least `minConfidence`, at most
// `maxPerCategory` per category and `maxSeconds` of audio in all, each file
// unchanged since it was indexed and no duplicate of a sound already there.
// `rules` is the catalog's rulebook (rulesFor). The added sounds keep their
// audio until the loader releases it.
int addIndexedSounds(Catalog& catalog, const std::vector<IndexEntry>& entries, const Rules& rules, int minConfidence,
                     std::size_t maxPerCategory, double maxSeconds);

}  // namespace tbx
