// tbxtool loops --out DIR [--count N] [--seed S]: write a set of drum loops
// with a known tempo, bar count, swing and hits (a WAV and its truth JSON
// each), for measuring the loop tempo match. The same options give
// byte-identical files.
// With --elsewhere SOURCE (a folder of Hydrogen drum kits, one kit's folder,
// "synth" or "synth:A-B", or "music" for song snippets; more than once for several), the loops play figures
// of real genres with those kits' sounds instead of the demo library's;
// --kits NAME,NAME keeps only the kits named (for a split by kit).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "catalog_args.h"
#include "cli.h"
#include "demolib/elsewhere.h"
#include "demolib/loopmaker.h"

namespace {

const char* const kUsage =
    "loops --out DIR [--count N] [--seed S] [--elsewhere KITDIR|synth[:A-B]|music ...] [--kits NAME,NAME]\n"
    "      write drum loops with a known tempo, swing and hits (WAV + JSON); --elsewhere: genre figures played\n"
    "      with Hydrogen drum kits or synthesised kits instead of the demo library's sounds; music: song snippets\n"
    "      (pad, bass, arpeggio, piano-like pluck, some with low drums) that loop to kit must refuse";

bool number(const std::string& text, uint64_t max, uint64_t& out) {
    uint64_t v = 0;
    if (!tbxtool::parseU64(text, v) || v > max) return false;
    out = v;
    return true;
}

// The kits a --elsewhere source names; false with the reason.
bool addKits(const std::string& source, std::vector<tbxdemo::ElsewhereKit>& kits, std::string& error) {
    if (source == "music") {
        kits.push_back(tbxdemo::musicKit());
        return true;
    }
    if (source == "synth" || source.rfind("synth:", 0) == 0) {
        int lo = 1, hi = 4;
        if (source != "synth") {
            const std::string range = source.substr(6);
            const size_t dash = range.find('-');
            if (dash == std::string::npos ? !tbxtool::parseInt(range, 1, 1000, lo)
                                          : !tbxtool::parseInt(range.substr(0, dash), 1, 1000, lo) ||
                                                !tbxtool::parseInt(range.substr(dash + 1), 1, 1000, hi))
                return (error = source + ": not synth, synth:N or synth:A-B", false);
            if (dash == std::string::npos) hi = lo;
            if (hi < lo) return (error = source + ": an empty range", false);
        }
        for (int n = lo; n <= hi; ++n) kits.push_back(tbxdemo::synthKit(n));
        return true;
    }
    const std::vector<std::string> folders = tbxdemo::hydrogenKitFolders(source);
    if (folders.empty()) return (error = source + ": no drum kit folders (a drumkit.xml in each)", false);
    for (const std::string& folder : folders) {
        tbxdemo::ElsewhereKit kit;
        std::vector<std::string> problems;
        std::string why;
        const bool ok = tbxdemo::loadHydrogenKit(folder, kit, problems, why);
        for (const std::string& p : problems) std::fprintf(stderr, "%s: left out %s\n", folder.c_str(), p.c_str());
        if (!ok) {
            std::fprintf(stderr, "%s\n", why.c_str());
            continue;
        }
        kits.push_back(std::move(kit));
    }
    return true;
}

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::vector<std::string> sources;
    for (std::string source; tbxtool::takeOption(args, "--elsewhere", source);) {
        if (source.empty()) return tbxtool::usageError(kUsage);
        sources.push_back(source);
    }
    std::string kitsText;
    const bool kitsGiven = tbxtool::takeOption(args, "--kits", kitsText);
    if (kitsGiven && sources.empty()) return tbxtool::usageError(kUsage);
    std::string out, countText, seedText;
    if (!tbxtool::takeOption(args, "--out", out) || out.empty()) return tbxtool::usageError(kUsage);
    int count = 200;
    uint64_t seed = 1;
    if (tbxtool::takeOption(args, "--count", countText) && !tbxtool::parseInt(countText, 1, 100000, count))
        return tbxtool::usageError(kUsage);
    if (tbxtool::takeOption(args, "--seed", seedText) && !number(seedText, UINT64_MAX, seed))
        return tbxtool::usageError(kUsage);
    if (!args.empty()) return tbxtool::usageError(kUsage);

    std::vector<tbxdemo::ElsewhereKit> kits;
    for (const std::string& source : sources) {
        std::string error;
        if (!addKits(source, kits, error)) return tbxtool::refuse(error);
    }
    if (kitsGiven) {
        std::set<std::string> wanted;
        for (size_t at = 0; at <= kitsText.size();) {
            const size_t comma = std::min(kitsText.find(',', at), kitsText.size());
            if (comma > at) wanted.insert(kitsText.substr(at, comma - at));
            at = comma + 1;
        }
        for (const std::string& name : wanted)
            if (std::none_of(kits.begin(), kits.end(), [&](const auto& k) { return k.name == name; }))
                return tbxtool::refuse("no kit named " + name);
        std::erase_if(kits, [&](const auto& k) { return wanted.count(k.name) == 0; });
    }
    if (!sources.empty() && kits.empty()) return tbxtool::refuse("no usable drum kit");

    // The files' own numbering: three digits, more for a larger set.
    std::size_t width = 3;
    for (int n = count - 1; n >= 1000; n /= 10) ++width;
    tbxtool::Progress progress("loops", static_cast<std::size_t>(count));
    std::string error;
    const auto written = [&](int index, const tbxdemo::LoopSpec& s) {
        char tail[32];
        if (s.cyclic)
            std::snprintf(tail, sizeof tail, "cyclic");
        else
            std::snprintf(tail, sizeof tail, "tail %.2f s", s.tailSec);
        std::string name = std::to_string(index);
        if (name.size() < width) name.insert(0, width - name.size(), '0');
        std::printf("loop_%s.wav %.2f BPM, %d bar%s, swing %.2f, %s, %d Hz, %s, %s, %s%s%s\n", name.c_str(), s.bpm,
                    s.bars, s.bars == 1 ? "" : "s", s.swing, tbxdemo::patternName(s.pattern), s.rate,
                    s.channels == 1 ? "mono" : "stereo", tbxdemo::formatName(s.format), tail,
                    s.kit.empty() ? "" : ", ", s.kit.c_str());
        progress.advance();
    };
    const bool ok = sources.empty() ? tbxdemo::writeLoopSet(out, count, seed, error, written)
                                    : tbxdemo::writeElsewhereSet(out, kits, count, seed, error, written);
    progress.done();
    std::fflush(stdout);
    if (!ok) return tbxtool::refuse(error);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"loops", kUsage, &run});

}  // namespace
