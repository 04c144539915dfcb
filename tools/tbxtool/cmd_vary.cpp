// tbxtool vary LOOP.json --seed N: the variation of a loop for a seed, keeping
// its locked rhythms and sounds.
// tbxtool seeds LOOP.json --base B: the candidate seeds the variations strip
// offers, one per line with the distance of its variation from the loop.

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "arrange/variations.h"
#include "catalog_args.h"
#include "cli.h"
#include "generator/ctx.h"
#include "model/loop.h"

namespace {

const char* const kVaryUsage =
    "vary LOOP.json --seed N [--library DIR] [--user DIR]\n"
    "      the loop's variation for seed N: a new loop that keeps its locked rhythms and sounds";
const char* const kSeedsUsage =
    "seeds LOOP.json --base B [--count 6] [--min 0.35] [--tries 30] [--library DIR] [--user DIR]\n"
    "      candidate seeds whose variations differ enough, one per line: seed, distance from the loop";

// The loop, the catalog of the given folders and a context for the loop's
// genre, as the program holds them when it offers variations. Returns an exit
// status other than kOk when something is refused.
struct Session {
    tbx::Loop loop;
    std::shared_ptr<const tbx::Catalog> catalog;
    tbx::Ctx ctx;

    int open(const std::string& path, const tbxtool::Folders& folders) {
        std::string err;
        if (!tbxtool::readLoop(path, loop, err)) return tbxtool::refuse(err);
        catalog = tbxtool::loadCatalog(folders, err);
        if (!catalog) return tbxtool::refuse(err);
        const tbx::Rules& rules = tbx::rulesFor(*catalog);
        ctx.rules = &rules;
        ctx.style = rules.style(loop.genre);
        if (ctx.style == nullptr) return tbxtool::refuse("unknown genre: " + tbxtool::shown(loop.genre));
        ctx.catalog = catalog.get();
        ctx.own_share = loop.own_share;
        return tbxtool::kOk;
    }
};

int varyCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string seedText;
    if (!tbxtool::takeOption(args, "--seed", seedText)) return tbxtool::usageError(kVaryUsage);
    uint64_t seed = 0;
    tbxtool::Folders folders;
    if (!tbxtool::parseU64(seedText, seed) || !tbxtool::takeFolders(args, folders) || args.size() != 1)
        return tbxtool::usageError(kVaryUsage);
    Session s;
    if (const int status = s.open(args[0], folders); status != tbxtool::kOk) return status;
    std::printf("%s\n", tbx::ops::regenerateAllUnlocked(s.ctx, s.loop, seed).toJson(2).c_str());
    return tbxtool::kOk;
}

int seedsCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string baseText, countText = "6", minText = "0.35", triesText = "30";
    if (!tbxtool::takeOption(args, "--base", baseText)) return tbxtool::usageError(kSeedsUsage);
    tbxtool::takeOption(args, "--count", countText);
    tbxtool::takeOption(args, "--min", minText);
    tbxtool::takeOption(args, "--tries", triesText);
    uint64_t base = 0;
    int count = 0, tries = 0;
    double minDist = 0;
    if (!tbxtool::parseU64(baseText, base) || !tbxtool::parseInt(countText, 0, 16, count) ||
        !tbxtool::parseDouble(minText, minDist) || minDist != minDist || !tbxtool::parseInt(triesText, 0, 100000, tries))
        return tbxtool::usageError(kSeedsUsage);
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders) || args.size() != 1) return tbxtool::usageError(kSeedsUsage);
    Session s;
    if (const int status = s.open(args[0], folders); status != tbxtool::kOk) return status;
    for (const uint64_t seed : tbx::ops::distinctSeeds(s.ctx, s.loop, base, count, minDist, tries)) {
        const double d = tbx::ops::patternDistance(tbx::ops::regenerateAllUnlocked(s.ctx, s.loop, seed), s.loop);
        std::printf("%" PRIu64 " %.4f\n", seed, d);
    }
    return tbxtool::kOk;
}

const bool registeredVary = tbxtool::registerCommand({"vary", kVaryUsage, &varyCmd});
const bool registeredSeeds = tbxtool::registerCommand({"seeds", kSeedsUsage, &seedsCmd});

}  // namespace
