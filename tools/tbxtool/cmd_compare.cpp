// tbxtool compare MASTER COPY: scan two libraries with the compiled-in
// rulebook and print where their catalogs differ, one line each. Prints
// nothing and exits 0 when they scan alike; exits 1 when they differ, so a
// script can tell a faithful copy from a broken one.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli.h"
#include "library/catalog.h"
#include "library/dedup.h"
#include "rules/rules.h"

namespace {

const char* const kUsage = "compare MASTER COPY   scan two libraries and print their differences (exit 1 if any)";

int run(const tbxtool::Args& args) {
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-')
        return tbxtool::usageError(kUsage);
    if (const std::string why = tbxtool::folderListRefusal(args); !why.empty()) return tbxtool::refuse(why);
    const tbx::Rules& rules = tbx::Rules::embedded();
    const auto master = tbx::Catalog::scan(args[0], rules, "");
    const auto copy = tbx::Catalog::scan(args[1], rules, "");
    const auto lines = tbx::compareCatalogs(*master, *copy);
    for (const std::string& line : lines) std::printf("%s\n", tbxtool::shown(line).c_str());
    return lines.empty() ? tbxtool::kOk : tbxtool::kRefused;
}

const bool registered = tbxtool::registerCommand({"compare", kUsage, &run});

}  // namespace
