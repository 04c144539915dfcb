// tbxtool index DIR... --cache FILE [--library DIR] [--threads N]: index the
// user's other sample folders into an index file as the program's indexer
// does, then print its summary sentence and one line per indexed file. The
// lines are sorted by folder and path, so two runs over unchanged folders
// print the same text whether their files were analysed or reused.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalog_args.h"
#include "cli.h"
#include "library/catalog.h"
#include "library/indexing.h"
#include "library/parallel.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "index DIR... --cache FILE [--library DIR] [--threads N]\n"
    "      indexes sample folders into FILE (reusing what it already holds) and prints the summary, then per file:\n"
    "      path within its folder, category, hit|loop, tempo, confidence (--library: the catalog to compare with)";

// Where an indexed path lies: the first given folder that holds it, and the
// path within that folder; the whole path when none does.
std::pair<std::size_t, std::string> placeOf(const std::string& path, const std::vector<fs::path>& folders) {
    const fs::path p(path);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path rel = p.lexically_relative(folders[i]);
        if (!rel.empty() && *rel.begin() != "..") return {i, rel.generic_string()};
    }
    return {folders.size(), path};
}

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string cache, threadsText;
    tbxtool::Folders library;  // the catalog to compare with, only when named; no user folder
    const bool hasCache = tbxtool::takeOption(args, "--cache", cache);
    const bool libraryOk = tbxtool::takeLibraryFolder(args, library);
    const bool hasThreads = tbxtool::takeOption(args, "--threads", threadsText);
    if (!hasCache || cache.empty() || args.empty() || !libraryOk) return tbxtool::usageError(kUsage);
    for (const std::string& a : args)
        if (a.empty() || a[0] == '-') return tbxtool::usageError(kUsage);
    int threads = 0;
    if (hasThreads && !tbxtool::parseInt(threadsText, 1, 256, threads)) return tbxtool::usageError(kUsage);
    if (const std::string why = tbxtool::folderListRefusal(args); !why.empty()) return tbxtool::refuse(why);

    std::shared_ptr<const tbx::Catalog> catalog;
    if (library.libraryNamed) {
        std::string err;
        catalog = tbxtool::loadCatalog(library, err, threads);
        if (!catalog) return tbxtool::refuse(err);
    }
    const tbx::Rules& rules = tbx::rulesFor(catalog.get());

    std::vector<fs::path> folders;
    std::vector<fs::path> shownFolders;  // as the index stores them, for the relative paths
    for (const std::string& a : args) {
        folders.emplace_back(a);
        std::error_code ec;
        fs::path full = fs::absolute(a, ec);
        shownFolders.push_back((ec ? fs::path(a) : full).lexically_normal());
    }

    tbx::IndexReport report;
    std::vector<tbx::IndexEntry> entries;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> done{0}, total{0};
    const auto work = [&] {
        entries = tbx::indexLibraries(folders, rules, catalog.get(), cache, tbx::IndexLimits{}, report, &stop, &done,
                                      &total, tbx::workerCount(threads));
    };
    if (::isatty(STDERR_FILENO) == 1) {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            work();
            finished.store(true);
        });
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::fprintf(stderr, "\rindex %zu/%zu", done.load(), total.load());
            std::fflush(stderr);
        }
        worker.join();
        std::fprintf(stderr, "\rindex %zu/%zu\n", done.load(), total.load());
    } else {
        work();
    }

    std::printf("%s\n", tbxtool::shown(report.text).c_str());
    std::vector<std::tuple<std::size_t, std::string, const tbx::IndexEntry*>> lines;
    for (const tbx::IndexEntry& e : entries) {
        auto [folder, rel] = placeOf(e.path, shownFolders);
        lines.emplace_back(folder, std::move(rel), &e);
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& [folder, rel, e] : lines)
        std::printf("%s\t%s\t%s\t%.1f\t%d\n", tbxtool::shown(rel).c_str(),
                    tbxtool::shownField(e->category).c_str(), e->loop ? "loop" : "hit",
                    double(e->bpm), e->confidence);
    if (!report.saved) return tbxtool::refuse("the index was not saved: " + cache);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"index", kUsage, &run});

}  // namespace
