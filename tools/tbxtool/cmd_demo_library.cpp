// tbxtool demo-library --version 2|3 --out DIR [--per-group N] [--seed S]:
// write a demo sample library of synthesised one-shots for every bank of the
// compiled-in rulebook's inventory, with a user-sounds folder and a folder of
// AIFF files. The same options give byte-identical files.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog_args.h"
#include "cli.h"
#include "demolib/demolib.h"
#include "rules/rules.h"

namespace {

// Turns the command line into DemoOptions, hands them with the compiled-in rulebook to
// makeDemoLibrary and prints the summary it fills. The options are parsed before that call, so a
// usage error writes nothing. An option left out keeps the default of DemoOptions.
const char* const kUsage =
    "demo-library --version 2|3 --out DIR [--per-group N] [--seed S]   write a synthesised demo library";

// max is inclusive, and out changes only on success.
bool number(const std::string& text, uint64_t max, uint64_t& out) {
    uint64_t v = 0;
    if (!tbxtool::parseU64(text, v) || v > max) return false;
    out = v;
    return true;
}

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string versionText, out, perGroupText, seedText;
    if (!tbxtool::takeOption(args, "--version", versionText) || !tbxtool::takeOption(args, "--out", out))
        return tbxtool::usageError(kUsage);
    const bool hasPerGroup = tbxtool::takeOption(args, "--per-group", perGroupText);
    const bool hasSeed = tbxtool::takeOption(args, "--seed", seedText);
    if (!args.empty() || out.empty()) return tbxtool::usageError(kUsage);
    tbxdemo::DemoOptions o;
    uint64_t v = 0;
    // The text is compared whole, so "03" or "+3" is refused and the single digit converts
    // directly: '3' - '0' is 3.
    if (versionText == "2" || versionText == "3")
        o.version = versionText[0] - '0';
    else
        return tbxtool::usageError(kUsage);
    if (hasPerGroup) {
        // number() has only an upper bound, so zero is refused separately; the limit of 999 keeps
        // the cast to int below lossless.
        if (!number(perGroupText, 999, v) || v == 0) return tbxtool::usageError(kUsage);
        o.perGroup = static_cast<int>(v);
    }
    if (hasSeed) {
        // UINT64_MAX leaves the range open: whatever parseU64 accepts is a valid seed, zero
        // included.
        if (!number(seedText, UINT64_MAX, v)) return tbxtool::usageError(kUsage);
        o.seed = v;
    }
    o.out = out;
    tbxdemo::DemoSummary s;
    std::string error;
    if (!tbxdemo::makeDemoLibrary(tbx::Rules::embedded(), o, s, error)) return tbxtool::refuse(error);
    std::printf("library: %s\n", s.libraryDir.c_str());
    std::printf("user folder: %s\n", s.userDir.c_str());
    std::printf("other samples: %s\n", s.otherDir.c_str());
    std::printf("version: %d\n", o.version);
    std::printf("banks: %d\n", s.banks);
    std::printf("library sounds: %d\n", s.librarySounds);
    std::printf("legacy files: %d (hidden %d)\n", s.legacySounds, s.hiddenLegacy);
    std::printf("user files: %d (placed %d)\n", s.userFiles, s.userSounds);
    std::printf("other files: %d\n", s.otherFiles);
    std::printf("bytes: %" PRIu64 "\n", s.bytes);
    // Banks left out are listed by name but do not change the exit code.
    for (const std::string& b : s.skippedBanks) std::printf("skipped bank: %s (no folder rule)\n", b.c_str());
    return tbxtool::kOk;
}

// Initialising this constant registers the command before main looks it up.
const bool registered = tbxtool::registerCommand({"demo-library", kUsage, &run});

}  // namespace
