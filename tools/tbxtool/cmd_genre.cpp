// tbxtool genre LOOP.wav: the genres the program guesses for a dropped drum
// loop, the way the loop-to-kit job makes its guess: the loop sliced into a
// kit against the library's sounds, then the genre model on a model worker.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_ref.h"
#include "catalog_args.h"
#include "cli.h"
#include "made_loops.h"
#include "rules/genre_ids.h"
#include "rules/rules.h"

namespace {

const char* const kUsage =
    "genre LOOP.wav [--library DIR] [--user DIR]   the genres and genre families guessed for a drum loop";

int run(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders) || args.size() != 1) return tbxtool::usageError(kUsage);

    std::string err;
    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);
    const std::shared_ptr<const tbx::LoopKitRef> ref = tbx::prepareLoopKit(*catalog);
    const tbx::LoopKit kit = tbx::loopToKitFile(args[0], *ref, tbx::kJobKitLimits, nullptr);
    if (!kit.ok) return tbxtool::refuse(kit.message);

    tbx::ml::GenreHint hint;
    {
        // The model only runs on a thread that says it is a model worker, as
        // the loop-to-kit worker does; like the program, it names genres of
        // the compiled-in rulebook whatever the library's version.
        tbx::ml::WorkerScope worker;
        tbx::ml::GenreGuesser guesser;
        hint = guesser.guess(kit, tbx::Rules::embedded());
    }
    if (!hint.ok) return tbxtool::refuse(hint.message);

    std::printf("bpm: %.1f\n", double(kit.bpm));
    std::printf("bars: %d\n", kit.bars);
    std::printf("swing: %.2f\n", double(kit.swing));
    std::printf("parts: %zu\n", kit.parts.size());
    for (const tbx::ml::GenreChoice& g : hint.genres)
        std::printf("genre: %s %s %d%%\n", tbxtool::shown(g.id).c_str(), tbxtool::shown(g.name).c_str(), g.pct);
    std::printf("confident: %s\n", hint.confident ? "yes" : "no");
    for (const tbx::ml::FamilyChoice& f : hint.families)
        std::printf("family: %s %d%%\n", tbxtool::shown(f.name).c_str(), f.pct);
    return tbxtool::kOk;
}

// tbxtool genre-report DIR: the guess over made loops whose truth names a
// style (tbxtool loops --elsewhere), against that style and its family.
const char* const kReportUsage =
    "genre-report DIR [--library DIR] [--user DIR]   the genre guess over made loops against their truth's style";

std::string_view familyOf(const std::string& style) {
    for (size_t i = 0; i < tbx::ml::set1::kGenreIds.size(); ++i)
        if (tbx::ml::set1::kGenreIds[i] == style) return tbx::ml::set1::kGenreFamilies[i];
    return {};
}

// A style counted in other than sixteenths (a 12/8 shuffle, a jazz ride) is
// never named by the guess, so the style-in-top-3 share counts only the loops
// whose style can be named; the family share counts every loop.
struct GenreTally {
    int loops = 0, guessed = 0, family = 0, nameable = 0, top3 = 0;
    void add(bool g, bool f, bool canName, bool t) {
        ++loops;
        guessed += g;
        family += f;
        nameable += canName;
        top3 += canName && t;
    }
};

double pct(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void printGenreTally(const std::string& label, const GenreTally& t) {
    std::printf("%-26s %4d loops  guessed %5.1f%%  family first %5.1f%%  style in top 3 %5.1f%% of %d\n",
                label.c_str(), t.loops, pct(t.guessed, t.loops), pct(t.family, t.loops), pct(t.top3, t.nameable),
                t.nameable);
}

int runReport(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders) || args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return tbxtool::usageError(kReportUsage);
    const std::filesystem::path dir = args[0];
    std::vector<std::string> names;
    std::string err;
    if (!tbxtool::madeLoopNames(dir, names, err)) return tbxtool::refuse(err);
    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);
    const std::shared_ptr<const tbx::LoopKitRef> ref = tbx::prepareLoopKit(*catalog);

    tbx::ml::WorkerScope worker;
    tbx::ml::GenreGuesser guesser;
    GenreTally all;
    std::map<std::string, GenreTally> byPattern, byKit;
    tbxtool::Progress progress("genre", names.size());
    for (const std::string& name : names) {
        tbxdemo::LoopTruth truth;
        if (!tbxtool::readMadeTruth(dir, name, truth, err)) return tbxtool::refuse(err);
        const std::string style = tbxdemo::patternStyle(truth.spec.pattern);
        progress.advance();
        if (style.empty()) continue;  // the demo figures belong to no style
        const std::string_view family = familyOf(style);
        const tbx::LoopKit kit = tbx::loopToKitFile((dir / name).string(), *ref, tbx::kJobKitLimits, nullptr);
        tbx::ml::GenreHint hint;
        if (kit.ok) hint = guesser.guess(kit, tbx::Rules::embedded());
        const bool familyOk = hint.ok && !hint.families.empty() && hint.families.front().name == family;
        const tbx::Style* ruled = tbx::Rules::embedded().style(style);
        const bool canName = ruled != nullptr && ruled->steps_per_bar == 16;
        bool top3 = false;
        for (const tbx::ml::GenreChoice& g : hint.genres) top3 = top3 || g.id == style;
        std::string guess = hint.ok ? "" : tbxtool::shown(kit.ok ? hint.message : kit.message);
        for (const tbx::ml::GenreChoice& g : hint.genres) guess += (guess.empty() ? "" : ",") + g.id;
        std::printf("%s %-14s %-26s truth %s (%s) | %s | family %s, top 3 %s\n", name.c_str(),
                    tbxdemo::patternName(truth.spec.pattern), truth.spec.kit.c_str(), style.c_str(),
                    std::string(family).c_str(), guess.c_str(),
                    hint.ok && !hint.families.empty() ? hint.families.front().name.c_str() : "-",
                    !canName ? "-" : top3 ? "OK" : "miss");
        all.add(hint.ok, familyOk, canName, top3);
        byPattern[tbxdemo::patternName(truth.spec.pattern)].add(hint.ok, familyOk, canName, top3);
        byKit[truth.spec.kit].add(hint.ok, familyOk, canName, top3);
    }
    progress.done();
    std::printf("\n");
    printGenreTally("all", all);
    for (const auto& [p, t] : byPattern) printGenreTally("pattern " + p, t);
    for (const auto& [k, t] : byKit) printGenreTally("kit " + k, t);
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"genre", kUsage, &run});
const bool registeredReport = tbxtool::registerCommand({"genre-report", kReportUsage, &runReport});

}  // namespace
