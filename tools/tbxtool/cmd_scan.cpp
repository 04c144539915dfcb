// tbxtool scan LIBRARY [--user DIR] [--dump] [--threads N]: scan a library
// folder (and the user's sound folder) with the compiled-in rulebook and print
// the scan report; --dump adds one line per sound. The time taken is the last
// line, "seconds: ...", so two runs compare equal without it.

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "catalog_args.h"
#include "cli.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

const char* const kUsage = "scan LIBRARY [--user DIR] [--dump] [--threads N]   scan a sample library and report";

// The report's lines and the dump carry names from disk: each is escaped so
// that a file name cannot break a line or forge one.
void list(const char* title, const std::vector<std::string>& lines) {
    std::printf("%s: %zu\n", title, lines.size());
    for (const std::string& l : lines) std::printf("  %s\n", tbxtool::shown(l).c_str());
}

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string threadsText;
    tbxtool::Folders folders = tbxtool::defaultFolders();
    tbxtool::takeUserFolder(args, folders);
    const bool hasThreads = tbxtool::takeOption(args, "--threads", threadsText);
    const bool dump = tbxtool::takeFlag(args, "--dump");
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return tbxtool::usageError(kUsage);
    int threads = 0;
    if (hasThreads && !tbxtool::parseInt(threadsText, 1, 256, threads)) return tbxtool::usageError(kUsage);
    const std::string& library = args[0];
    folders.library = library;
    folders.libraryNamed = true;
    std::string err;
    const auto catalog = tbxtool::loadCatalog(folders, err, threads);
    if (!catalog) return tbxtool::refuse(err);
    const tbx::ScanReport& r = catalog->report;
    std::printf("library: %s\n", tbxtool::shown(library).c_str());
    std::printf("library version: %d\n", catalog->version);
    std::printf("sounds: %d\n", r.total);
    std::printf("library sounds: %d\n", r.total - r.userSounds - r.legacyHidden);
    std::printf("user sounds: %d\n", r.userSounds);
    std::printf("legacy shown: %d\n", r.legacyShown);
    std::printf("legacy hidden: %d\n", r.legacyHidden);
    std::map<std::string, int> perCategory;
    for (const tbx::Sample& s : catalog->samples()) ++perCategory[s.category.empty() ? "-" : s.category];
    for (const auto& [category, n] : perCategory)
        std::printf("category %s: %d\n", tbxtool::shown(category).c_str(), n);
    list("count mismatches", r.counts);
    list("unnamed", r.unnamed);
    list("unreadable", r.unreadable);
    list("remarks", r.notes);
    if (dump) {
        for (const tbx::Sample& s : catalog->samples()) {
            std::printf("sound\t%s\t%s\t%s\t%s%dx%d\t%d\t%" PRIu64
                        "\tpeak=%.9g\trms=%.9g\tonset=%.17g\ttail=%.17g\tlow=%.9g\tzcr=%.9g\tgain=%.9g\thash=%016" PRIx64
                        "%s%s%s\n",
                        tbxtool::shown(s.id).c_str(), tbxtool::shown(s.category).c_str(),
                        tbxtool::shown(s.group).c_str(), s.isFloat ? "float" : "pcm", s.bits,
                        s.channels, s.rate, s.frames, double(s.peak), double(s.rms), s.onsetMs, s.tailMs,
                        double(s.lowShare), double(s.zcr), double(s.gain), s.audioHash, s.user ? "\tuser" : "",
                        s.legacyHidden ? "\thidden" : "", s.confirmed ? "\tconfirmed" : "");
        }
    }
    std::printf("seconds: %.3f\n", r.seconds);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"scan", kUsage, &run});

}  // namespace
