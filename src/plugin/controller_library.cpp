// Housekeeping and the catalog loader: the only place where what a worker
// thread made enters the live state.

#include <filesystem>
#include <system_error>

#include "arrange/track_ops.h"
#include "library/index_cache.h"
#include "library/shared_catalogs.h"
#include "library/sound_ids.h"
#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"

namespace tbx {

namespace {

constexpr double kCatalogKeepSec = 30.0;   // a replaced catalog lives at least this long
constexpr double kNewestCheckSec = 1.0;    // look for another instance's newer catalog
constexpr int kOwedResetAttempts = 64;     // housekeeping's retry only yields

// The index cache's part of the content key: its size and write time, so that
// a re-index changes the key; "-" when the indexed folders are not used.
std::string cacheStamp(bool useLibraries, const std::string& path) {
    if (!useLibraries || path.empty()) return "-";
    std::error_code ec;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec)) return "-";
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return "-";
    const auto time = std::filesystem::last_write_time(p, ec);
    if (ec) return "-";
    return std::to_string(size) + ":" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

// The indexed one-shots of the user's other folders join the catalog: those
// recognised with a confidence of 70 or more, at most 80 per category and
// 900 seconds of audio in all.
void addIndexed(Catalog& catalog, bool useLibraries, const std::string& indexCache) {
    std::vector<IndexEntry> entries;
    if (!useLibraries || indexCache.empty() || !loadIndexCache(indexCache, entries)) return;
    addIndexedSounds(catalog, entries, rulesFor(catalog), 70, 80, 900.0);
}

}  // namespace

const Rules& Tambrix::LibRules() const { return rulesFor(catalog.get()); }

void Tambrix::SetCatalog(CatalogRef next, double now) {
    if (next == catalog) return;
    if (catalog) retiredCatalogs.emplace_back(now, std::move(catalog));
    catalog = std::move(next);
    ctx.reset();
}

bool Tambrix::LoadLibraryAsync(const std::string& folder) {
    if (loading.load() || loadReady.load()) {
        // The running load may have looked at the folders before the change
        // that asked for this one, and a finished one still waits for its
        // adoption: run this one once that load has been adopted.
        loadAgain_ = true;
        loadAgainFolder_ = folder;
        return true;
    }
    startLoader(folder);
    return false;
}

void Tambrix::startLoader(const std::string& folder) {
    if (loaderThread.joinable()) loaderThread.join();
    loading.exchange(true);
    libraryPath = folder;
    loaderThread = std::thread([this, folder, libs = useLibraries, index = indexCachePath, user = userSoundsPath] {
        const std::string contentKey = folderStamp(folder) + "\n" + folderStamp(user) + "\n" + cacheStamp(libs, index);
        const std::string familyKey = folder + "\n" + user + "\n" + (libs ? "libs" : "-");
        CatalogRef loaded = SharedCatalogs::get(
            contentKey,
            [&]() -> SharedCatalogs::Handle {
                std::shared_ptr<Catalog> c = Catalog::scan(folder, Rules::embedded(), user);
                if (!c) return nullptr;
                addIndexed(*c, libs, index);
                makeLazy(*c);
                return c;
            },
            nullptr, familyKey);
        if (!loaded) loaded = std::make_shared<const Catalog>();
        loadedCatalog = std::move(loaded);
        loadedKey = familyKey;
        loadReady.store(true);
        loading.store(false);
    });
}

void Tambrix::AdaptLoaded(Loop& target) {
    if (!catalog) return;
    const int32_t version = target.lib;
    const AdaptResult r = adaptToCatalog(target, *catalog);
    const int32_t m = r.missing;
    if (m <= 0) return;
    if (version >= 4) {
        status = "This project was made with a newer TAMBRIX library. Update TAMBRIX to hear " + std::to_string(m) +
                 " of its sounds.";
    } else {
        status = std::to_string(m) + (m == 1 ? " sound of this project is" : " sounds of this project are") +
                 " not in this library (library " + rulesFor(*catalog).label +
                 "). They stay in the project: choose their library folder or replace them.";
    }
}

void Tambrix::Housekeeping(double now) {
    diagnostics.housekeeping();
    TakeZorvaAutomation();
    if (hasLoop && tempoFollowHost(loop, player.hostTempo())) PublishSnapshot(now);
    ImportHousekeeping();
    UpdateInstallHousekeeping();
    IndexHousekeeping();
    MatchHousekeeping();
    KitHousekeeping();
    TapHousekeeping(now);
    adoptUpdateCheck();

    // Another instance of the same library may have loaded a newer catalog.
    if (!loading.load() && !loadReady.load() && catalog && !catalogKey.empty() &&
        now - newestCheckAt >= kNewestCheckSec) {
        newestCheckAt = now;
        CatalogRef newest = SharedCatalogs::newest(catalogKey);
        if (newest && newest != catalog) {
            if (loaderThread.joinable()) loaderThread.join();
            loadedCatalog = std::move(newest);
            loadedKey = catalogKey;
            loadReady.store(true);
        }
    }
    if (loadReady.exchange(false)) adopt(now);
    if (loadAgain_ && !loading.load() && !loadReady.load()) {
        loadAgain_ = false;
        startLoader(loadAgainFolder_);
    }

    publisher.freeRetired();
    // The standalone program has no host idle call of its own to lean on.
    if (IsStandalone() && ui != nullptr) ui->OnIdle();
    if (resetOwed_) {
        bool timedOut = false;
        resetOwed_ = !resetPlayerWhenOutside(kOwedResetAttempts, timedOut);
        // b = 2: a reset that timed out earlier was finished now.
        if (!resetOwed_ && diagnostics.on()) diagnostics.push(Diag::Reset, maxBlock, 2, sampleRate, 0.0);
    }
    std::erase_if(retiredCatalogs, [now](const auto& entry) { return now - entry.first > kCatalogKeepSec; });
    publisher.housekeep(now);
}

void Tambrix::adopt(double now) {
    if (loaderThread.joinable()) loaderThread.join();
    const std::string statusBefore = status;
    catalogKey = loadedKey;
    if (catalog) retiredCatalogs.emplace_back(now, catalog);
    catalog = std::move(loadedCatalog);
    loadedCatalog.reset();
    ctx.reset();
    if (hasLoop) AdaptLoaded(loop);
    for (std::vector<Loop>* list : {&undoList, &redoList, &history})
        for (Loop& l : *list) adaptToCatalog(l, *catalog);
    adaptToCatalog(generationBase, *catalog);

    if (!pendingState.empty()) {
        Loop restored;
        if (Loop::fromJson(pendingState, restored, nullptr) && Rules::embedded().style(restored.genre) != nullptr) {
            AdaptLoaded(restored);
            loop = std::move(restored);
            hasLoop = true;
            storeParam(kZorva, static_cast<double>(loop.zorva_amount));
        }
        pendingState.clear();
    }
    if (!hasLoop && catalog && !catalog->samples().empty()) BuildImpl("tech_house", 0.0f, true);
    applyKitAssignments();
    reportMissing(statusBefore);
    PublishSnapshot(now);
}

void Tambrix::applyKitAssignments() {
    if (kitAssignments.empty() || !hasLoop) return;
    tbx::Ctx* c = nullptr;
    if (!Ctx(c)) return;  // kept for a catalog that can make a context
    std::vector<std::pair<std::string, std::string>> waiting;
    for (const auto& [part, sample] : kitAssignments) {
        const Track* t = loop.track(part);
        if (t == nullptr || t->lock_sample) continue;
        if (catalog->byId(sample) < 0) {
            // A sound added while this catalog was being loaded comes with
            // the load that follows; keep its assignment for that one.
            if (loadAgain_ || loading.load()) waiting.emplace_back(part, sample);
            continue;
        }
        ops::setSample(*c, loop, part, sample, nullptr);
    }
    kitAssignments = std::move(waiting);
    ApplyKey();
}

void Tambrix::reportMissing(const std::string& statusBefore) {
    if (!hasLoop || !catalog) return;
    int n = 0;
    std::string first;
    for (const Track& t : loop.tracks) {
        if (t.sample.empty() || catalog->byId(t.sample) >= 0) continue;
        if (n++ == 0) first = shownId(t.sample);
    }
    if (n == 0 || status != statusBefore) return;
    status = (n == 1 ? first + " is" : std::to_string(n) + " sounds are") +
             " missing from the library. Choose its folder or replace " + (n == 1 ? "it." : "them.");
}

}  // namespace tbx
