// tbxtool loops --out DIR [--count N] [--seed S]: write a set of drum loops
// with a known tempo, bar count, swing and hits (a WAV and its truth JSON
// each), for measuring the loop tempo match. The same options give
// byte-identical files.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog_args.h"
#include "cli.h"
#include "demolib/loopmaker.h"

namespace {

const char* const kUsage =
    "loops --out DIR [--count N] [--seed S]   write drum loops with a known tempo, swing and hits (WAV + JSON)";

bool number(const std::string& text, uint64_t max, uint64_t& out) {
    uint64_t v = 0;
    if (!tbxtool::parseU64(text, v) || v > max) return false;
    out = v;
    return true;
}

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string out, countText, seedText;
    if (!tbxtool::takeOption(args, "--out", out) || out.empty()) return tbxtool::usageError(kUsage);
    int count = 200;
    uint64_t seed = 1;
    if (tbxtool::takeOption(args, "--count", countText) && !tbxtool::parseInt(countText, 1, 100000, count))
        return tbxtool::usageError(kUsage);
    if (tbxtool::takeOption(args, "--seed", seedText) && !number(seedText, UINT64_MAX, seed))
        return tbxtool::usageError(kUsage);
    if (!args.empty()) return tbxtool::usageError(kUsage);

    // The files' own numbering: three digits, more for a larger set.
    std::size_t width = 3;
    for (int n = count - 1; n >= 1000; n /= 10) ++width;
    tbxtool::Progress progress("loops", static_cast<std::size_t>(count));
    std::string error;
    const bool ok = tbxdemo::writeLoopSet(out, count, seed, error, [&](int index, const tbxdemo::LoopSpec& s) {
        char tail[32];
        if (s.cyclic)
            std::snprintf(tail, sizeof tail, "cyclic");
        else
            std::snprintf(tail, sizeof tail, "tail %.2f s", s.tailSec);
        std::string name = std::to_string(index);
        if (name.size() < width) name.insert(0, width - name.size(), '0');
        std::printf("loop_%s.wav %.2f BPM, %d bar%s, swing %.2f, %s, %d Hz, %s, %s, %s\n", name.c_str(), s.bpm,
                    s.bars, s.bars == 1 ? "" : "s", s.swing, tbxdemo::patternName(s.pattern), s.rate,
                    s.channels == 1 ? "mono" : "stereo", tbxdemo::formatName(s.format), tail);
        progress.advance();
    });
    progress.done();
    std::fflush(stdout);
    if (!ok) return tbxtool::refuse(error);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"loops", kUsage, &run});

}  // namespace
