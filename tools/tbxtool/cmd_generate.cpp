// tbxtool generate: one new loop for a style and a seed, as the program makes
// it from the user's library.
// tbxtool sweep: every style x seed against the loop invariants, with one
// line per style and a hash over every loop's text, so two builds or two runs
// can be compared by a single line; with --hashes, a line per loop instead,
// so that a table of them (tools/golden-loops) shows which loops a change
// altered.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arrange/invariants.h"
#include "catalog_args.h"
#include "cli.h"
#include "arrange/arrange.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "library/sha2.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

// Two subcommands share one path: take the options out of a copy of the arguments, load the
// catalog, fetch its rules, and fill a context that points at both for the generator. The
// single-loop command prints its result as JSON. The sweep runs on one thread through styles and
// then seeds, feeding both the made and the arranged text of a loop to a running hash while
// collecting counts and invariant failures. Both are entered through the command table, which the
// registrations at the end fill.
const char* const kGenerateUsage =
    "generate --genre ID --seed N [--bpm B] [--library DIR] [--user DIR] [--own-share P] [--arranged]\n"
    "      a new loop's JSON (with --arranged: the loop as it is played)";
const char* const kSweepUsage =
    "sweep [--library DIR] [--user DIR] [--styles all|ID,ID...] [--seeds N] [--first-seed S] [--out DIR]\n"
    "        [--threads N] [--hashes]\n"
    "      every style x seed, edited and arranged, checked against the loop invariants; one line per style,\n"
    "      then the hash of all loops (--hashes: one line per loop instead, style, seed and its text's SHA-256)";

using tbxtool::Folders;
using tbxtool::loadCatalog;
using tbxtool::parseFloat;
using tbxtool::parseU64;

int generateCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string genre, seedText, bpmText, shareText;
    if (!tbxtool::takeOption(args, "--genre", genre) || !tbxtool::takeOption(args, "--seed", seedText))
        return tbxtool::usageError(kGenerateUsage);
    const bool hasBpm = tbxtool::takeOption(args, "--bpm", bpmText);
    Folders folders;
    const bool foldersOk = tbxtool::takeFolders(args, folders);
    const bool hasShare = tbxtool::takeOption(args, "--own-share", shareText);
    const bool arranged = tbxtool::takeFlag(args, "--arranged");
    // Options are taken out of args as they are recognised, so this check has to follow the last
    // take: anything left over is an unknown or surplus argument.
    if (!args.empty() || !foldersOk) return tbxtool::usageError(kGenerateUsage);
    uint64_t seed = 0;
    float bpm = 0;
    // Without --own-share the context gets -1, a value that can also be given explicitly since the
    // accepted range is -1 to 100.
    int share = -1;
    if (!parseU64(seedText, seed) || (hasBpm && !parseFloat(bpmText, bpm)) ||
        (hasShare && !tbxtool::parseInt(shareText, -1, 100, share)))
        return tbxtool::usageError(kGenerateUsage);

    std::string err;
    const auto catalog = loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);
    // The context below holds plain pointers to these rules and to the catalog, so the catalog
    // pointer must stay in scope until generation is finished.
    const tbx::Rules& rules = tbx::rulesFor(*catalog);
    const tbx::Style* style = rules.style(genre);
    if (style == nullptr) return tbxtool::refuse("unknown genre: " + genre);
    tbx::Ctx ctx;
    ctx.rules = &rules;
    ctx.style = style;
    ctx.catalog = catalog.get();
    ctx.own_share = share;
    const tbx::Loop loop = tbx::generate(ctx, seed, bpm);
    std::printf("%s\n", (arranged ? tbx::arrange(loop, nullptr) : loop).toJson(2).c_str());
    return tbxtool::kOk;
}

// Takes its own copy because sorting reorders it. For an even count it gives the upper of the two
// middle values: 2, 4, 6, 8 has size 4, so index 2 gives 6. An empty list gives 0.
size_t median(std::vector<size_t> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int sweepCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string stylesText = "all", seedsText = "20", firstText = "1", outDir;
    Folders folders;
    const bool foldersOk = tbxtool::takeFolders(args, folders);
    tbxtool::takeOption(args, "--styles", stylesText);
    tbxtool::takeOption(args, "--seeds", seedsText);
    tbxtool::takeOption(args, "--first-seed", firstText);
    tbxtool::takeOption(args, "--out", outDir);
    const bool perLoop = tbxtool::takeFlag(args, "--hashes");
    std::string threadsText = "0";
    tbxtool::takeOption(args, "--threads", threadsText);
    int threads = 0;
    // The thread count goes only to the catalog loading; 0 is the default and is accepted here.
    if (!tbxtool::parseInt(threadsText, 0, 256, threads)) return tbxtool::usageError(kSweepUsage);
    int seeds = 0;
    uint64_t first = 0;
    if (!args.empty() || !foldersOk || !tbxtool::parseInt(seedsText, 1, 1000000, seeds) || !parseU64(firstText, first))
        return tbxtool::usageError(kSweepUsage);

    std::string err;
    const auto catalog = loadCatalog(folders, err, threads);
    if (!catalog) return tbxtool::refuse(err);
    const tbx::Rules& rules = tbx::rulesFor(*catalog);
    std::vector<std::string> styles;
    if (!tbxtool::stylesFrom(rules, stylesText, styles, err)) return tbxtool::refuse(err);

    // Fed in style order, then seed order, so two hashes are comparable only when the style list,
    // first seed and seed count are the same.
    tbx::Sha256 all;
    int broken = 0;
    tbxtool::Progress progress("sweep", styles.size() * static_cast<size_t>(seeds));
    for (const std::string& id : styles) {
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = rules.style(id);
        ctx.catalog = catalog.get();
        std::vector<size_t> parts, notes;
        int styleBroken = 0;
        for (int i = 0; i < seeds; ++i) {
            // With first seed 5 and three seeds this gives 5, 6 and 7. The sum is unsigned, so
            // going past the largest 64-bit value continues at 0.
            const uint64_t seed = first + static_cast<uint64_t>(i);
            const tbx::Loop loop = tbx::generate(ctx, seed, 0);
            const tbx::Loop played = tbx::arrange(loop, nullptr);
            // The newline is part of both the hashed bytes and the file written under --out, so
            // changing the indent or the line end changes every hash.
            const std::string text = loop.toJson(2) + "\n";
            const std::string playedText = played.toJson(-1) + "\n";
            // Made text first, played text second, as in the per-loop hash. For a sweep of one
            // style and one seed, the total therefore equals the hash that --hashes prints for
            // that loop.
            all.update(text.data(), text.size());
            all.update(playedText.data(), playedText.size());
            if (perLoop) {
                // The same bytes as the hash over all loops: the loop as made and as played.
                const std::string both = text + playedText;
                std::printf("%s %" PRIu64 " %s\n", id.c_str(), seed, tbx::Sha256::hex(both.data(), both.size()).c_str());
            }
            size_t n = 0;
            for (const tbx::Track& t : loop.tracks) n += t.notes.size();
            parts.push_back(loop.tracks.size());
            notes.push_back(n);
            // Problems of the loop as made and of its arrangement go into one list. A loop with
            // three problems prints three lines but raises the broken count by one.
            std::vector<std::string> problems = tbx::loopProblems(ctx, loop);
            for (std::string& p : tbx::arrangedProblems(loop, played)) problems.push_back(std::move(p));
            if (!problems.empty()) {
                ++styleBroken;
                for (const std::string& p : problems)
                    std::printf("broken: %s seed %" PRIu64 ": %s\n", id.c_str(), seed, tbxtool::shown(p).c_str());
            }
            if (!outDir.empty()) {
                const fs::path file = fs::path(outDir) / id / (std::to_string(seed) + ".json");
                std::error_code ec;
                // The error code is not looked at here; a folder that could not be made shows up
                // as the write's failure message, which ends the sweep before any totals are
                // printed.
                fs::create_directories(file.parent_path(), ec);
                const std::string why = tbx::writeFileAtomic(file, text, false);
                if (!why.empty()) return tbxtool::refuse(file.string() + ": " + why);
            }
            progress.advance();
        }
        broken += styleBroken;
        if (!perLoop)
            std::printf("%-26s loops %d broken %d median parts %zu median notes %zu\n", id.c_str(), seeds,
                        styleBroken, median(parts), median(notes));
    }
    progress.done();
    uint8_t digest[32];
    all.final(digest);
    // With --hashes the totals are left out, but lines for broken loops are still printed among
    // the hash lines.
    if (!perLoop) {
        std::printf("loops: %zu, broken: %d\n", styles.size() * static_cast<size_t>(seeds), broken);
        std::printf("sha256: %s\n", tbx::toHex(digest, sizeof digest).c_str());
    }
    // One broken loop in any style is enough for the refused exit code, so a script can rely on
    // the status without reading the output.
    return broken == 0 ? tbxtool::kOk : tbxtool::kRefused;
}

// The initialiser is there for its side effect: it registers the command during static
// initialisation, with no call from elsewhere in this code.
const bool registeredGenerate = tbxtool::registerCommand({"generate", kGenerateUsage, &generateCmd});
const bool registeredSweep = tbxtool::registerCommand({"sweep", kSweepUsage, &sweepCmd});

}  // namespace
