// ctl script words for building, variations, undo and history.

#include <string>

#include "catalog_args.h"
#include "ctl.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

// Returns the usage text without touching plug when the words do not fit, and an empty string once
// Build has been called. With GENRE alone bpm keeps its 0.0, and that is what Build receives.
std::string build(tbx::Tambrix& plug, const Words& a) {
    double bpm = 0.0;
    if (a.empty() || a.size() > 2 || (a.size() == 2 && !wordFloat(a[1], bpm))) return "build GENRE [BPM]";
    plug.Build(a[0], static_cast<float>(bpm));
    return {};
}

// The -1 default marks a line without a candidate number, which is how it is told apart from
// candidate 0.
std::string vary(tbx::Tambrix& plug, const Words& a) {
    int which = -1;
    if (a.size() > 1 || (a.size() == 1 && !wordInt(a[0], 0, 5, which))) return "vary [CANDIDATE 0-5]";
    // The word was only checked against 0-5, while the strip may hold fewer seeds. With three
    // candidates, "vary 4" fails this test and takes NextSeed, just as a bare "vary" does.
    if (which >= 0 && static_cast<size_t>(which) < plug.candidateSeeds.size())
        plug.LoadVariation(plug.candidateSeeds[static_cast<size_t>(which)]);
    else
        plug.LoadVariation(plug.NextSeed());
    return {};
}

std::string seedVariation(tbx::Tambrix& plug, const Words& a) {
    uint64_t seed = 0;
    if (a.size() != 1 || !parseU64(a[0], seed)) return "variation SEED";
    plug.LoadVariation(seed);
    return {};
}

std::string refill(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "refill";
    plug.NewVariations();
    return {};
}

std::string undo(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "undo";
    plug.Undo();
    return {};
}

std::string redo(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "redo";
    plug.Redo();
    return {};
}

std::string history(tbx::Tambrix& plug, const Words& a) {
    int delta = 0;
    if (a.size() != 1 || !wordInt(a[0], -1, 1, delta)) return "history -1|1";
    plug.HistoryStep(delta);
    return {};
}

// The constant exists so that its initialiser registers the words during static initialisation.
// The && chain stops at the first registerCtl that returns false, leaving the words after it
// unregistered.
const bool registered = registerCtl({"build", "build GENRE [BPM]", &build}) &&
                        registerCtl({"vary", "vary [CANDIDATE]   a strip candidate, or a new seed", &vary}) &&
                        registerCtl({"variation", "variation SEED", &seedVariation}) &&
                        registerCtl({"refill", "refill   six new strip candidates", &refill}) &&
                        registerCtl({"undo", "undo", &undo}) && registerCtl({"redo", "redo", &redo}) &&
                        registerCtl({"history", "history -1|1", &history});

}  // namespace

}  // namespace tbxtool::ctl
