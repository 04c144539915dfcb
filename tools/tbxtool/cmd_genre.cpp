// tbxtool genre LOOP.wav: the genres the program guesses for a dropped drum
// loop, the way the loop-to-kit job makes its guess: the loop sliced into a
// kit against the library's sounds, then the genre model on a model worker.

#include <cstdio>
#include <memory>
#include <string>

#include "analysis/genre_guesser.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_ref.h"
#include "catalog_args.h"
#include "cli.h"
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

const bool registered = tbxtool::registerCommand({"genre", kUsage, &run});

}  // namespace
