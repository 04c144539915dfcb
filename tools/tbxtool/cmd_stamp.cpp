// tbxtool stamp DIR: print the folder stamp of DIR, the part of a library's
// content key that changes whenever a file below it is added, removed,
// moved, resized or rewritten.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli.h"
#include "library/shared_catalogs.h"

namespace {

const char* const kUsage = "stamp DIR   print the folder stamp (SHA-256 over the folder's files, sizes and times)";

int run(const tbxtool::Args& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return tbxtool::usageError(kUsage);
    if (const std::string why = tbxtool::folderRefusal(args[0]); !why.empty()) return tbxtool::refuse(why);
    std::printf("%s\n", tbx::folderStamp(args[0]).c_str());
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"stamp", kUsage, &run});

}  // namespace
