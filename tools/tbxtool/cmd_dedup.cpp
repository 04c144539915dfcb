// tbxtool dedup LIBRARY OUT: write the deduplicated copy of a library (one
// file per group of identical audio plus "links.json") and print its report.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli.h"
#include "library/dedup.h"

namespace {

const char* const kUsage = "dedup LIBRARY OUT   write a deduplicated copy of a library with its links.json";

int run(const tbxtool::Args& args) {
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-')
        return tbxtool::usageError(kUsage);
    // OUT is made; the library must be there.
    if (const std::string why = tbxtool::folderRefusal(args[0]); !why.empty()) return tbxtool::refuse(why);
    tbx::DedupReport r;
    if (!tbx::buildDedupLibrary(args[0], args[1], r))
        return tbxtool::refuse(r.problems.empty() ? std::string("dedup failed") : r.problems.front());
    std::printf("wav files: %d\n", r.wavFiles);
    std::printf("copied files: %d\n", r.copiedFiles);
    std::printf("links: %d\n", r.linkCount);
    std::printf("duplicate groups: %d\n", r.duplicateGroups);
    std::printf("wav bytes: %" PRIu64 "\n", r.wavBytes);
    std::printf("copied bytes: %" PRIu64 "\n", r.copiedBytes);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"dedup", kUsage, &run});

}  // namespace
