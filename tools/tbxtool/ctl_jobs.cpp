// ctl script words for the sound import and loop to kit (a kit's sounds are
// auditioned with "audition kit N", ctl_export.cpp): each starts the
// controller's job and waits for housekeeping to take it over, as the
// program's idle timer would, so that a script reads what the user would
// see once the job is done.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/loop_kit.h"
#include "cli.h"
#include "import_rows.h"
#include "ctl.h"
#include "library/import_analysis.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

constexpr double kJobWaitSec = 300.0;

bool importDone(const tbx::Tambrix& p) { return !p.importBusy.load() && !p.importThread.joinable(); }

bool kitDone(const tbx::Tambrix& p) { return !p.kitBusy.load() && !p.kitThread.joinable(); }

// The kit shown after slicing: its summary, a row per part with the loop
// part it would write into, and the genre guess.
void printKit(const tbx::Tambrix& plug) {
    const tbx::LoopKit& kit = plug.pendingKit;
    std::printf("  kit: \"%s\" | %.1f BPM | bars %d | swing %.2f | parts %zu\n", shown(kit.message).c_str(),
                static_cast<double>(kit.bpm), kit.bars, static_cast<double>(kit.swing), kit.parts.size());
    for (size_t i = 0; i < kit.parts.size(); ++i) {
        const tbx::KitPart& p = kit.parts[i];
        std::printf("  part %zu: %s | %s | %s | steps %zu | target \"%s\"%s%s\n", i, shown(p.label()).c_str(),
                    shownField(p.category).c_str(), shownField(p.group).c_str(), p.steps.size(),
                    shown(plug.KitTarget(static_cast<int>(i))).c_str(), p.leftOut.empty() ? "" : " | out ",
                    p.leftOut.empty() ? "" : shown(p.leftOut).c_str());
    }
    const tbx::ml::GenreHint& hint = plug.kitHint;
    if (!hint.ok) {
        std::printf("  genres: none \"%s\"\n", shown(hint.message).c_str());
        return;
    }
    std::string list;
    for (const tbx::ml::GenreChoice& g : hint.genres)
        list += (list.empty() ? "" : ", ") + shown(g.id) + " " + std::to_string(g.pct) + "%";
    std::printf("  genres: %s (%s)\n", list.c_str(), hint.confident ? "confident" : "not confident");
}

// Analyses the files, prints the review, adds what it ticked and waits for
// the library reload. One drum loop onto the loop on screen becomes a kit
// instead, which is printed as `loopkit` prints it.
std::string importFiles(tbx::Tambrix& plug, const Words& a) {
    if (a.empty()) return "import FILE...";
    for (const std::string& w : a)
        if (w.empty()) return "import FILE...";
    plug.AnalyseImport(a);
    settle(plug, importDone, kJobWaitSec);
    if (plug.importState != tbx::Tambrix::ImportState::Review) {
        if (plug.kitStage == 0) {
            std::printf("  import: nothing to review\n");
            return {};
        }
        std::printf("  import: one loop, made into a kit\n");
        settle(plug, kitDone, kJobWaitSec);
        if (plug.kitStage == 2) printKit(plug);
        return {};
    }
    std::printf("  import: %zu items\n", plug.importReview.size());
    for (size_t i = 0; i < plug.importReview.size(); ++i) {
        const tbx::ImportItem& item = plug.importReview[i];
        std::printf("  review %zu: %s | %s | %s | %s%s%s\n", i, importVerdict(item), shownField(item.category).c_str(),
                    shownField(item.group).c_str(), shown(item.name).c_str(), item.problem.empty() ? "" : " | ",
                    shown(item.problem).c_str());
    }
    plug.CommitImport();
    settle(plug, [](const tbx::Tambrix& p) { return importDone(p) && loadsIdle(p); }, kJobWaitSec);
    std::printf("  import: %s\n", shown(plug.status).c_str());
    return {};
}

std::string loopKit(tbx::Tambrix& plug, const Words& a) {
    if (a.size() != 1 || a[0].empty()) return "loopkit FILE";
    plug.LoopToKit(a[0]);
    settle(plug, kitDone, kJobWaitSec);
    if (plug.kitStage == 2)
        printKit(plug);
    else
        std::printf("  loopkit: no kit\n");
    return {};
}

// Applies the shown kit; with its sounds, waits until they are added and the
// reloaded library has given them to the parts.
std::string applyKit(tbx::Tambrix& plug, const Words& a) {
    const std::string what = a.empty() ? "both" : a[0];
    if (a.size() > 1 || (what != "groove" && what != "sounds" && what != "both")) return "applykit [groove|sounds|both]";
    const bool groove = what != "sounds", sounds = what != "groove";
    if (plug.kitStage != 2 || plug.kitBusy.load()) {
        std::printf("  applykit: no kit shown\n");
        return {};
    }
    plug.ApplyKit(groove, sounds);
    if (plug.kitStage == 3)
        settle(plug, [](const tbx::Tambrix& p) { return kitDone(p) && loadsIdle(p); }, kJobWaitSec);
    const tbx::KitGrooveResult& g = plug.kitGroove;
    std::printf("  applykit: groove %s, %d parts written, %zu added, %zu locked\n",
                plug.kitGrooveApplied ? "applied" : "not applied", g.written, g.added.size(), g.locked.size());
    return {};
}

const bool registered =
    registerCtl({"import", "import FILE...   analyses a drop, prints the review, adds the ticked sounds, reloads",
                 &importFiles}) &&
    registerCtl({"loopkit", "loopkit FILE   slices a drum loop into a kit and prints it", &loopKit}) &&
    registerCtl({"applykit", "applykit [groove|sounds|both]   uses the shown kit (default both)", &applyKit});

}  // namespace

}  // namespace tbxtool::ctl
