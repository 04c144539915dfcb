/*
 * Shares immutable catalogs across the process through weak references, so concurrent requests for
 * one key cause a single load at a time. A request takes a live entry, waits for the thread
 * already loading that key, or loads the catalog itself with the mutex released and then publishes
 * it. Lifetime belongs to the handles given out: once the last one is gone, the next request loads
 * again. The folder stamp uses none of this state; it hashes a path and a sorted listing of file
 * metadata, not file contents.
 */
#include "library/shared_catalogs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "library/catalog.h"
#include "library/sha2.h"

namespace tbx {

namespace {
namespace CatalogCache {

using Weak = std::weak_ptr<const Catalog>;

// Made by static initialisation before main; every member below is guarded
// by gMu.
std::mutex gMu;
std::condition_variable gCv;
std::map<std::string, Weak> gLive;
std::map<std::string, Weak> gNewest;
// Keys some thread is loading with gMu released; a key in here makes other callers of get() wait.
std::set<std::string> gLoading;
int64_t gLoads = 0;

void pruneDead(std::map<std::string, Weak>& m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.expired() ? m.erase(it) : std::next(it);
}

}  // namespace CatalogCache
}  // namespace

SharedCatalogs::Handle SharedCatalogs::get(const std::string& key, const Load& load, bool* shared,
                                           const std::string& group) {
    using namespace CatalogCache;
    std::unique_lock<std::mutex> lock(gMu);
    while (true) {
        const auto it = gLive.find(key);
        if (it != gLive.end()) {
            if (Handle alive = it->second.lock()) {
                if (shared != nullptr) *shared = true;
                if (!group.empty()) gNewest[group] = alive;
                return alive;
            }
            gLive.erase(it);
        }
        if (gLoading.count(key) == 0) break;
        // Waking proves nothing about this key, so the loop looks everything up again. If the load
        // failed, one waiter finds the key neither live nor loading and becomes the next loader.
        gCv.wait(lock);
    }
    gLoading.insert(key);
    ++gLoads;
    // Other keys stay usable during a slow load. `load` must not request its own key, since it
    // would wait for itself.
    lock.unlock();

    Handle result;
    try {
        if (load) result = load();
    } catch (...) {
        // A failed load yields no catalog; the caller decides what to use.
        result.reset();
    }

    lock.lock();
    // Unmarking and publishing happen under one lock, so no waiter can slip in between and load a
    // second time.
    gLoading.erase(key);
    if (result) {
        gLive[key] = result;
        if (!group.empty()) gNewest[group] = result;
    }
    pruneDead(gLive);
    pruneDead(gNewest);
    lock.unlock();
    // Waiters for different keys share this condition variable; waking just one could pick a
    // thread whose key is still loading.
    gCv.notify_all();
    if (shared != nullptr) *shared = false;
    return result;
}

SharedCatalogs::Handle SharedCatalogs::newest(const std::string& group) {
    using namespace CatalogCache;
    std::lock_guard<std::mutex> lock(gMu);
    const auto it = gNewest.find(group);
    return it == gNewest.end() ? Handle() : it->second.lock();
}

int64_t SharedCatalogs::live() {
    using namespace CatalogCache;
    std::lock_guard<std::mutex> lock(gMu);
    return static_cast<int64_t>(
        std::count_if(gLive.begin(), gLive.end(), [](const auto& e) { return !e.second.expired(); }));
}

int64_t SharedCatalogs::loads() {
    using namespace CatalogCache;
    std::lock_guard<std::mutex> lock(gMu);
    return gLoads;
}

std::string folderStamp(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root(folder);
    std::string head = folder;
    if (!folder.empty()) {
        const fs::path canon = fs::weakly_canonical(root, ec);
        if (!ec) head = canon.string();
    }

    std::vector<std::string> lines;
    ec.clear();
    if (!folder.empty() && fs::is_directory(root, ec)) {
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        const fs::recursive_directory_iterator end;
        while (!ec && it != end) {
            // Errors on one entry stay out of `ec`, which would end the whole walk.
            std::error_code fec;
            if (it->is_regular_file(fec)) {
                // A size or time that cannot be read counts with what the
                // query gave; the file is listed all the same.
                std::error_code sec;
                const uintmax_t size = fs::file_size(it->path(), sec);
                const fs::file_time_type when = fs::last_write_time(it->path(), sec);
                const auto sys = std::chrono::file_clock::to_sys(when);
                const int64_t ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
                lines.push_back(it->path().lexically_relative(root).string() + '\t' + std::to_string(size) + '\t' +
                                std::to_string(ns));
            }
            it.increment(ec);
        }
    }
    // Directory iteration order is unspecified; sorting makes equal contents give equal stamps.
    std::sort(lines.begin(), lines.end());

    Sha256 sha;
    head += '\n';
    sha.update(head.data(), head.size());
    for (std::string& line : lines) {
        line += '\n';
        sha.update(line.data(), line.size());
    }
    uint8_t digest[32];
    sha.final(digest);
    return toHex(digest, sizeof digest);
}

}  // namespace tbx
