// tbxtool import FILE|DIR... [--library DIR] [--user DIR] [--commit USERDIR]
// [--threads N] [--limit N]: listens to audio files as a drop on the window
// does and prints one row per file and the review's summary lines; with
// --commit, adds every usable file to USERDIR as the add button does. Files
// named on the command line are analysed whatever their names, so a file
// that is no audio gets its reason too; folders are walked for WAV and AIFF
// files as the program walks them. Nothing is written without --commit.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/import_commit.h"
#include "catalog_args.h"
#include "cli.h"
#include "import_rows.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/import_analysis.h"
#include "library/name_category.h"
#include "library/parallel.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "import FILE|DIR... [--library DIR] [--user DIR] [--commit USERDIR] [--threads N] [--limit N]\n"
    "      analyses audio files as a drop does (folders walked, at most N files, default 1000) and prints per file:\n"
    "      path, add|unticked|out, category, group, source, confidence, left-out reason, problem; then the summary\n"
    "      (--library: the catalog for duplicates and the vote, with --user, else USERDIR, else My Sounds as its\n"
    "      own sounds);\n"
    "      --commit: adds every usable file to USERDIR and prints where each went and the result sentence";

// The program's drop takes at most this many files.
constexpr int kDropLimit = 1000;

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string commit, threadsText, limitText;
    tbxtool::Folders library;
    const bool libraryOk = tbxtool::takeFolders(args, library);
    const bool hasCommit = tbxtool::takeOption(args, "--commit", commit);
    const bool hasThreads = tbxtool::takeOption(args, "--threads", threadsText);
    const bool hasLimit = tbxtool::takeOption(args, "--limit", limitText);
    if (args.empty() || (hasCommit && commit.empty()) || !libraryOk) return tbxtool::usageError(kUsage);
    for (const std::string& a : args)
        if (a.empty() || a[0] == '-') return tbxtool::usageError(kUsage);
    int threads = 0;
    if (hasThreads && !tbxtool::parseInt(threadsText, 1, 256, threads)) return tbxtool::usageError(kUsage);
    int limit = kDropLimit;
    if (hasLimit && !tbxtool::parseInt(limitText, 1, 10000000, limit)) return tbxtool::usageError(kUsage);
    // The folder the sounds go to is made when it is missing; the user
    // folder of the catalog is it unless --user names another.
    if (hasCommit && !library.userNamed) library.user = commit;
    if (const std::string why = tbxtool::foldersRefusal(library, false); !why.empty()) return tbxtool::refuse(why);
    for (const std::string& a : args) {
        std::error_code ec;
        if (!fs::exists(a, ec)) return tbxtool::refuse("no such file or folder: " + a);
    }

    std::shared_ptr<const tbx::Catalog> catalog;
    if (library.libraryNamed) {
        std::string err;
        catalog = tbxtool::loadCatalog(library, err, threads);
        if (!catalog) return tbxtool::refuse(err);
    }
    const tbx::Rules& rules = catalog ? tbx::rulesFor(*catalog) : tbx::Rules::embedded();

    std::vector<fs::path> files, folders;
    for (const std::string& a : args) {
        std::error_code ec;
        if (fs::is_directory(a, ec))
            folders.emplace_back(a);
        else
            files.emplace_back(a);
    }
    const std::vector<fs::path> found = tbx::collectAudio(folders, std::size_t(limit));
    if (found.size() == std::size_t(limit) && !folders.empty())
        std::fprintf(stderr, "tbxtool: the folder walk stopped at %d files (--limit)\n", limit);
    files.insert(files.end(), found.begin(), found.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (files.size() > std::size_t(limit)) files.resize(std::size_t(limit));

    tbxtool::Progress progress("import", files.size());
    std::vector<tbx::ImportItem> items = tbx::analyseFiles(
        files, rules, catalog.get(),
        [&](std::size_t) {
            progress.advance();
            return true;
        },
        tbx::workerCount(threads));
    if (!items.empty()) progress.advance();
    progress.done();

    int usable = 0, ticked = 0;
    for (const tbx::ImportItem& i : items) {
        std::printf("%s\t%s\t%s\t%s\t%s\t%d\t%s\t%s\n", tbxtool::shown(i.path).c_str(), tbxtool::importVerdict(i),
                    tbxtool::shownField(i.category).c_str(), tbxtool::shownField(i.group).c_str(), tbxtool::shownField(i.source).c_str(), i.confidence,
                    tbxtool::shownField(i.leftOut).c_str(), tbxtool::shownField(i.problem).c_str());
        usable += i.ok;
        ticked += i.ok && i.checked;
    }
    for (const std::string& line : tbx::importSummary(items)) std::printf("%s\n", tbxtool::shown(line).c_str());
    std::printf("%zu files: %d usable, %d ticked, %zu left out\n", items.size(), usable, ticked,
                items.size() - std::size_t(usable));
    if (!hasCommit) return tbxtool::kOk;

    for (tbx::ImportItem& i : items)
        if (i.ok) i.checked = true;
    std::string message;
    tbx::ImportCommitReport report;
    tbx::importItems(items, commit, rules, message, &report);
    for (const tbx::ImportItem& i : items) {
        if (!i.savedAs.empty())
            std::printf("added\t%s\t%s/%s\n", tbxtool::shown(i.path).c_str(),
                        tbxtool::shown(tbx::categoryLabel(i.category)).c_str(), tbxtool::shown(i.savedAs).c_str());
        else if (i.ok)
            std::printf("failed\t%s\t%s\n", tbxtool::shown(i.path).c_str(), tbxtool::shown(i.problem).c_str());
    }
    if (!report.backup.empty())
        std::printf("the unreadable list was kept as %s\n", tbxtool::shown(report.backup.filename().string()).c_str());
    std::printf("%s\n", tbxtool::shown(message).c_str());
    const bool whole = report.folderReady && report.failed == 0 && report.listError.empty();
    return whole ? tbxtool::kOk : tbxtool::kRefused;
}

const bool registered = tbxtool::registerCommand({"import", kUsage, &run});

}  // namespace
