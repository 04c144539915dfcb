#pragma once
// A loaded library: the scanned sounds of one library folder plus the user's
// own, the report of what the scan found, and the store that hands their
// audio back after it was released. Built once on the loader thread, then
// shared read-only through a handle; only the audio store changes afterwards,
// under its own lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/sample.h"

namespace tbx {

struct FolderRule;
struct Rules;
struct Style;

// Reloaded audio of one catalog, least recently used dropped first once the
// budget is exceeded.
struct PcmStore {
    std::mutex mutex;
    // key: path, line feed, id
    std::unordered_map<std::string, std::weak_ptr<const Sample>> byKey;
    std::deque<std::shared_ptr<const Sample>> lru;  // most recently used first
    uint64_t bytes = 0;
    uint64_t budget = 33554432;  // 32 MiB
    uint64_t loads = 0;
    uint64_t failures = 0;
};

// The catalog's handle of its store. A copy never shares its source's store:
// copying (or assigning) makes a new, empty one.
struct PcmStoreRef {
    std::shared_ptr<PcmStore> store = std::make_shared<PcmStore>();

    PcmStoreRef() = default;
    PcmStoreRef(const PcmStoreRef&) : store(std::make_shared<PcmStore>()) {}
    PcmStoreRef& operator=(const PcmStoreRef&) {
        store = std::make_shared<PcmStore>();
        return *this;
    }
    PcmStoreRef(PcmStoreRef&&) noexcept = default;
    PcmStoreRef& operator=(PcmStoreRef&&) noexcept = default;
};

struct PcmStats {
    uint64_t loads = 0;
    uint64_t failures = 0;
    uint64_t liveSamples = 0;
    uint64_t liveBytes = 0;
    uint64_t cachedBytes = 0;
    uint64_t budget = 0;
};

using SampleRef = std::shared_ptr<const Sample>;

struct Catalog : std::enable_shared_from_this<Catalog> {
    // Library files in path order, then user files in path order, then
    // sounds added from the index cache. A sound's index is its position.
    // Changed only through the members below, which keep the lookups current.
    const std::vector<Sample>& samples() const { return samples_; }
    void setSamples(std::vector<Sample> samples);
    void addSample(Sample sample);
    // Edits the samples in place (any field, the order, the count); the
    // lookups are rebuilt afterwards.
    template <class F>
    void editSamples(F&& edit) {
        edit(samples_);
        reindex();
    }

    ScanReport report;
    std::string root;
    int32_t version = 2;
    PcmStoreRef pcmStore;

    // Index of the first sample whose id equals `id` byte for byte, -1 when
    // none.
    int32_t byId(const std::string& id) const;
    // Number of samples of `group`.
    int32_t groupSize(const std::string& group) const;
    // Indices of the samples of `group`, ascending.
    std::vector<int32_t> inGroup(const std::string& group) const;
    // The same without a copy; valid until the samples change.
    const std::vector<int32_t>& groupMembers(const std::string& group) const;
    // Indices, ascending, of the user's own sounds of `category` whose genres
    // the user set on import: the sounds that may stand in for any group of
    // their category. Valid until the samples change.
    const std::vector<int32_t>& ownWithGenres(const std::string& category) const;

    // Scans a library folder and the user's sound folder into a new catalog.
    // `rules` is the compiled-in rulebook; the library-3 variant is chosen by
    // the folder's version. `threads` 0 uses every core; the result is the
    // same for any count. Never fails: problems land in the report.
    static std::shared_ptr<Catalog> scan(const std::string& libraryFolder, const Rules& rules,
                                         const std::string& userFolder, int threads = 0);

    // Audio of the sample at `index`; empty for an index outside the catalog.
    SampleRef pcm(int32_t index) const;
    // Audio of `sample`, which must belong to this catalog. Never empty: when
    // the file cannot be reloaded as the same sound, a copy without audio.
    SampleRef pcm(const Sample& sample) const;
    void setPcmBudget(uint64_t bytes) const;
    PcmStats pcmStats() const;

private:
    void reindex();
    std::vector<Sample> samples_;
    // First index per id; indices per group, ascending.
    std::unordered_map<std::string, int32_t> idIndex_;
    std::unordered_map<std::string, std::vector<int32_t>> groupIndex_;
    std::unordered_map<std::string, std::vector<int32_t>> ownIndex_;
    void indexOne(int32_t index);
};

using CatalogRef = std::shared_ptr<const Catalog>;

// False only when the sample's genres came from the user and do not name
// `style`.
bool allowedInStyle(const Sample& sample, const std::string& style);

// The library-3 variant for a catalog of version 3 or more when the
// compiled-in rulebook has one, else the compiled-in rulebook.
const Rules& rulesFor(const Catalog& catalog);
// The same for a catalog that may be missing: the compiled-in rulebook
// stands in until a library is loaded.
const Rules& rulesFor(const Catalog* catalog);

// The library version of a folder, 1 or more: its "library.json" marker, or
// else the tell-tale folders of versions 3 and 2.
int32_t libraryVersionAt(const std::string& folder);

// The bank a version-3 folder rule gives a file whose name prefix (its stem
// when it has none) is `prefix`: that of the longest rule prefix it starts
// with as whole "_" words, else the folder's own bank.
std::string folderRuleBank(const FolderRule& rule, const std::string& prefix);

// Completes the analysis of every sample that still holds audio and releases
// it; returns the bytes released. Only for a catalog not yet published.
uint64_t makeLazy(Catalog& catalog);

// Completes one sample's analysis (frames, audio hash, active length,
// features) and releases its audio; the bytes released, 0 when the sample
// holds none, or its file is gone (then it keeps its audio).
uint64_t lazySample(Sample& sample);

}  // namespace tbx
