// tbxtool adapt LOOP.json LIBRARY [--user DIR]: scan a library, re-point a
// stored loop's sounds to its catalog as the program does when it adopts a
// catalog, and print the counts, the sounds still missing and the adapted
// loop's JSON.

#include <cstdio>
#include <filesystem>
#include <string>

#include "catalog_args.h"
#include "cli.h"
#include "library/catalog.h"
#include "library/sound_ids.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

const char* const kUsage = "adapt LOOP.json LIBRARY [--user DIR]   re-point a loop's sounds to a library's catalog";

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    tbxtool::Folders folders = tbxtool::defaultFolders();
    tbxtool::takeUserFolder(args, folders);
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-')
        return tbxtool::usageError(kUsage);
    std::string text, err;
    if (!tbxtool::readFile(args[0], text, err)) return tbxtool::refuse(err);
    tbx::Loop loop;
    if (!tbx::Loop::fromJson(text, loop, &err)) return tbxtool::refuse(args[0] + ": " + err);
    folders.library = args[1];
    folders.libraryNamed = true;
    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);
    const int32_t before = loop.lib;
    const tbx::AdaptResult r = tbx::adaptToCatalog(loop, *catalog);
    std::printf("catalog: %zu sounds, library version %d\n", catalog->samples().size(), catalog->version);
    std::printf("loop library: %d -> %d\n", before, loop.lib);
    std::printf("changed: %d\nlegacy: %d\nmissing: %d\n", r.changed, r.legacy, r.missing);
    for (const tbx::Track& t : loop.tracks)
        if (!t.sample.empty() && catalog->byId(t.sample) < 0)
            std::printf("missing sound: %s %s\n", tbxtool::shown(t.id).c_str(), tbxtool::shown(t.sample).c_str());
    std::printf("%s\n", loop.toJson(2).c_str());
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"adapt", kUsage, &run});

}  // namespace
