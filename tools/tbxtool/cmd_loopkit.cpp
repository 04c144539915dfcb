// tbxtool loopkit LOOP.wav: the kit the program cuts from a drum loop, read
// with the loop-to-kit job's limits against the catalog's reference; its
// groove written into a loop file (--apply) and its sounds added to a user
// folder (--add) as the kit panel's buttons do.
// tbxtool loopkit-report DIR: the slicer over a folder of made loops
// (tbxtool loops), each compared with its truth hits, and the shares it got
// right.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>


#include "analysis/loop_kit.h"
#include "analysis/loop_kit_ref.h"
#include "catalog_args.h"
#include "cli.h"
#include "demolib/onsets.h"
#include "made_loops.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "loopkit LOOP.wav [--events] [--apply LOOP.json [--out FILE]] [--add USERDIR] [--library DIR] [--user DIR]\n"
    "      the kit cut from a drum loop: the summary, then per part its label, category, group, confidence,\n"
    "      hits, hits heard under, steps, flags and same-as or left-out reason; --events: every hit;\n"
    "      --apply: writes the groove into the loop file (or FILE); --add: adds the kit's new sounds to USERDIR";
const char* const kReportUsage =
    "loopkit-report DIR [--once] [--misses] [--library DIR] [--user DIR]   loop to kit over made loops (tbxtool loops)\n"
    "      against their truth; hits heard under others count for their class; --once: one pass, without the check\n"
    "      that a second gives the same bytes; --misses: per loop, each class's missed truth steps and what was\n"
    "      found there instead, and the causes counted at the end";

std::string listOf(const std::vector<int>& values) {
    if (values.empty()) return "-";
    std::string s;
    for (int v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

void printKit(const tbx::LoopKit& kit, bool events) {
    std::printf("kit: %s\n", tbxtool::shown(kit.message).c_str());
    std::printf("bpm %.1f, bars %d, swing %.2f, whole bars %s, %zu hits, %zu parts\n", double(kit.bpm), kit.bars,
                double(kit.swing), kit.wholeBars ? "yes" : "no", kit.hits.size(), kit.parts.size());
    for (size_t i = 0; i < kit.parts.size(); ++i) {
        const tbx::KitPart& p = kit.parts[i];
        std::string flags;
        if (p.useGroove) flags = "groove";
        if (p.useSound) flags += flags.empty() ? "sound" : ",sound";
        std::string note = "-";
        if (!p.sameAs.empty()) note = "same as " + tbxtool::shown(p.sameAs);
        if (!p.leftOut.empty()) note = "left out: " + tbxtool::shown(p.leftOut);
        std::printf("part %zu\t%s\t%s\t%s\t%d%%\thits %d\tunder %d\tsteps %s\t%s\t%s\n", i,
                    tbxtool::shown(p.label()).c_str(), tbxtool::shownField(p.category).c_str(), tbxtool::shownField(p.group).c_str(),
                    p.confidence, p.hitCount, p.underCount, listOf(p.steps).c_str(),
                    flags.empty() ? "-" : flags.c_str(), note.c_str());
    }
    if (!events) return;
    for (const tbx::KitHit& h : kit.hits) {
        const bool known = h.part >= 0 && size_t(h.part) < kit.parts.size();
        std::printf("hit\t%.3f ms\tstep %d\t%s/part %d\tlayers %s\tlevel %.4f\n", h.time * 1000.0, h.step,
                    known ? tbx::hitClassLabel(kit.parts[size_t(h.part)].hitClass) : "?", h.part,
                    listOf(h.layers).c_str(), double(h.level));
    }
}

int runLoopKit(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string applyPath, outPath, addDir;
    const bool events = tbxtool::takeFlag(args, "--events");
    const bool apply = tbxtool::takeOption(args, "--apply", applyPath);
    const bool hasOut = tbxtool::takeOption(args, "--out", outPath);
    const bool add = tbxtool::takeOption(args, "--add", addDir);
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders) || args.size() != 1 || args[0].empty() || args[0][0] == '-' ||
        (apply && applyPath.empty()) || (hasOut && (!apply || outPath.empty())) || (add && addDir.empty()))
        return tbxtool::usageError(kUsage);
    const std::string loopFile = args[0];
    std::string err;

    // Read the loop file before the slicing, so a bad one costs no wait.
    tbx::Loop loop;
    if (apply && !tbxtool::readLoop(applyPath, loop, err)) return tbxtool::refuse(err);
    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);

    const tbx::Rules& rules = tbx::rulesFor(*catalog);
    const std::shared_ptr<const tbx::LoopKitRef> ref = tbx::prepareLoopKit(*catalog);
    const tbx::LoopKit kit = tbx::loopToKitFile(loopFile, *ref, tbx::kJobKitLimits, nullptr);
    if (!kit.ok) return tbxtool::refuse(kit.message);
    printKit(kit, events);

    int status = tbxtool::kOk;
    if (apply) {
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = rules.style(loop.genre);
        ctx.catalog = catalog.get();
        ctx.own_share = loop.own_share;
        if (ctx.style == nullptr) return tbxtool::refuse("no style '" + loop.genre + "' in the rulebook");
        const tbx::KitGrooveResult r = tbx::applyKitGroove(ctx, loop, kit);
        // A refusal returns before anything changed and names no part.
        if (r.message.rfind("Groove written into ", 0) != 0) {
            std::fflush(stdout);
            return tbxtool::refuse(r.message);
        }
        for (const auto& [index, id] : r.targets)
            std::printf("groove\tpart %d\t%s\t-> %s\n", index, tbxtool::shown(kit.parts[size_t(index)].label()).c_str(),
                        tbxtool::shown(id).c_str());
        for (const std::string& id : r.added) std::printf("added part\t%s\n", tbxtool::shown(id).c_str());
        for (const std::string& id : r.locked) std::printf("locked\t%s\n", tbxtool::shown(id).c_str());
        std::printf("%s\n", tbxtool::shown(r.message).c_str());
        const std::string target = hasOut ? outPath : applyPath;
        const std::string why = tbx::writeFileAtomic(target, loop.toJson(2) + "\n");
        if (!why.empty()) {
            std::fflush(stdout);
            return tbxtool::refuse(target + ": " + why);
        }
    }
    if (add) {
        std::string message;
        std::vector<std::pair<int, std::string>> stored;
        const int added =
            tbx::addKitSounds(kit, addDir, rules, fs::path(loopFile).filename().string(), message, &stored);
        for (const auto& [index, file] : stored)
            std::printf("stored\tpart %d\t%s\n", index, tbxtool::shown(file).c_str());
        std::printf("%s\n", tbxtool::shown(message).c_str());
        // Nothing new to add is no failure; nothing added of something is.
        if (added == 0 && message != "No new sounds to add") status = tbxtool::kRefused;
        if (message.find("could not be written") != std::string::npos || message.find(" failed") != std::string::npos ||
            message.find("not saved") != std::string::npos)
            status = tbxtool::kRefused;
    }
    return status;
}

// ---------------------------------------------------------------- report

struct TruthHit {
    int step = 0;
    double time = 0;  // seconds from the start of the file; within the loop for a cyclic one
    tbx::HitClass hitClass = tbx::HitClass::Percussion;
    std::string category;
};

struct Truth {
    double bpm = 0, swing = 0.5, noise = 0, reverb = 0, humanizeMs = 0;
    double seconds = 0;  // the loop proper, without its tail
    int bars = 0;
    bool cyclic = true;
    std::string pattern;
    std::vector<TruthHit> hits;
    bool clean() const { return noise == 0 && reverb == 0 && humanizeMs == 0; }
};

// The grid step nearest a truth beat. The loop maker puts step j of a beat at
// 0, swing/2, 1/2 and 1/2 + swing/2 of the beat, so a swung hit is compared
// with the swung grid, not rounded to the straight one.
int stepOfBeat(double beat, double swing, int steps, bool cyclic) {
    const double b = std::floor(beat);
    const double f = beat - b;
    const double offsets[5] = {0.0, swing * 0.5, 0.5, 0.5 + swing * 0.5, 1.0};
    int best = 0;
    for (int j = 1; j < 5; ++j)
        if (std::fabs(f - offsets[j]) < std::fabs(f - offsets[best])) best = j;
    int step = static_cast<int>(b) * 4 + best;
    if (cyclic && steps > 0) step = ((step % steps) + steps) % steps;
    return step;
}

// The made loop's truth as the report compares it: each hit on its grid step.
bool readTruth(const fs::path& dir, const std::string& name, Truth& t, std::string& err) {
    tbxdemo::LoopTruth truth;
    if (!tbxtool::readMadeTruth(dir, name, truth, err)) return false;
    const tbxdemo::LoopSpec& s = truth.spec;
    t.bpm = s.bpm;
    t.swing = s.swing;
    t.noise = s.noise;
    t.reverb = s.reverb;
    t.humanizeMs = s.humanizeMs;
    t.bars = s.bars;
    t.cyclic = s.cyclic;
    t.pattern = tbxdemo::patternName(s.pattern);
    t.seconds = t.bpm > 0 ? t.bars * 4 * 60.0 / t.bpm : 0.0;
    for (const tbxdemo::LoopHit& h : truth.hits) {
        double time = t.bpm > 0 ? h.beat * 60.0 / t.bpm : 0.0;
        // A humanised hit pushed before the start of a cyclic loop sounds at its end.
        if (t.cyclic && t.seconds > 0) time = std::fmod(std::fmod(time, t.seconds) + t.seconds, t.seconds);
        t.hits.push_back({stepOfBeat(h.beat, t.swing, t.bars * 16, t.cyclic), time, tbx::hitClassOf(h.category), h.category});
    }
    return true;
}


struct Tally {
    int loops = 0, tempo = 0, grid = 0;
    long truthHits = 0, onStep = 0, found = 0, rightClass = 0;
    // The same over the loops whose tempo and bars were found, where the
    // steps and classes say how well the hits were found and told apart.
    long gridTruthHits = 0, gridFound = 0;
    int clean = 0, cleanExact = 0;
    // On loops of the right grid: truth hits missed per class, and found hits
    // by their class against the set of classes the truth has on that step
    // (a bit per class; 0 = nothing there).
    long missed[4] = {};
    std::map<std::pair<int, int>, long> confusion;
    // On loops of the right grid, per class: found hits of the class on a
    // step where the truth has it, found where it has not, truth hits of the
    // class with none found on their step.
    long classTp[4] = {}, classFp[4] = {}, classFn[4] = {};
    // On loops of the right grid: found hits on a truth step.
    long gridFoundOnTruth = 0, gridOnStep = 0;
    // On loops of the right grid, closed and open hats told apart: steps
    // where a part of that category plays (or is heard under a hit) against
    // the truth's steps of it.
    long hatTp[2] = {}, hatFp[2] = {}, hatFn[2] = {};
    // On loops of the right grid: the truth's snare and clap steps by what
    // the kit has there, in the order of kFoundAs (the first that applies).
    long backbeatFoundAs[5] = {};
    // Onsets matched in time, within kOnsetWindow, whatever grid the slicer
    // chose: [0] over the loops of the right grid, [1] over every loop (a
    // refused loop finds none). Classes pooled over kick, snare/clap and hat.
    long timedTp[2] = {}, timedFp[2] = {}, timedFn[2] = {};
    long timedClassTp[2] = {}, timedClassFp[2] = {}, timedClassFn[2] = {};
};

const char* const kFoundAs[5] = {"snare/clap", "kick", "hat", "percussion", "nothing"};

// What a truth snare or clap step was found as: a snare or clap there (played
// or heard under) first, else the loudest class's kind there, else nothing.
int foundAs(const std::set<tbx::HitClass>* found) {
    if (found == nullptr) return 4;
    const tbx::HitClass order[4] = {tbx::HitClass::Backbeat, tbx::HitClass::Kick, tbx::HitClass::Hats,
                                    tbx::HitClass::Percussion};
    for (int k = 0; k < 4; ++k)
        if (found->count(order[k]) > 0) return k;
    return 4;
}

const char* const kHatCategories[2] = {"CLOSED_HAT", "OPEN_HAT"};

double share(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0; }

// One loop: its line of the report, and its counts added to the tally.
bool tempoFound(const Truth& t, const tbx::LoopKit& kit) {
    return kit.ok && std::fabs(double(kit.bpm) - t.bpm) <= 0.02 * t.bpm;
}

// A loop with a tail may be read with the tail as one more bar; its steps
// still count from the same start.
bool gridFound(const Truth& t, const tbx::LoopKit& kit) {
    return tempoFound(t, kit) && (kit.bars == t.bars || (!t.cyclic && kit.bars > t.bars));
}

using tbxdemo::Onset;

int classBit(tbx::HitClass c) { return c == tbx::HitClass::Percussion ? 0 : 1 << (int(c) & 3); }

std::vector<Onset> truthOnsets(const Truth& t) {
    std::vector<std::pair<double, int>> hits;
    for (const TruthHit& h : t.hits) hits.push_back({h.time, classBit(h.hitClass)});
    return tbxdemo::groupOnsets(std::move(hits));
}

std::vector<Onset> foundOnsets(const tbx::LoopKit& kit) {
    std::vector<Onset> onsets;
    if (!kit.ok) return onsets;
    const auto bitOf = [&](int part) {
        return part >= 0 && size_t(part) < kit.parts.size() ? classBit(kit.parts[size_t(part)].hitClass) : 0;
    };
    for (const tbx::KitHit& h : kit.hits) {
        Onset o{h.time, bitOf(h.part)};
        for (int layer : h.layers) o.classes |= bitOf(layer);
        onsets.push_back(o);
    }
    return onsets;
}

// The loop's onsets and their classes matched in time, added to the tally:
// always to the figures over every loop, and to those over the loops of the
// right grid when it is one.
void judgeInTime(const Truth& t, const tbx::LoopKit& kit, bool gridOk, Tally& tally) {
    const std::vector<Onset> truth = truthOnsets(t), found = foundOnsets(kit);
    const auto pairs = tbxdemo::matchOnsets(truth, found, t.cyclic ? t.seconds : 0.0);
    long tp = long(pairs.size()), classTp = 0, classFp = 0, classFn = 0;
    std::vector<bool> truthMatched(truth.size()), foundMatched(found.size());
    for (const auto& [i, j] : pairs) {
        truthMatched[i] = foundMatched[j] = true;
        classTp += std::popcount(unsigned(truth[i].classes & found[j].classes));
        classFn += std::popcount(unsigned(truth[i].classes & ~found[j].classes));
        classFp += std::popcount(unsigned(found[j].classes & ~truth[i].classes));
    }
    for (size_t i = 0; i < truth.size(); ++i)
        if (!truthMatched[i]) classFn += std::popcount(unsigned(truth[i].classes));
    for (size_t j = 0; j < found.size(); ++j)
        if (!foundMatched[j]) classFp += std::popcount(unsigned(found[j].classes));
    for (int k = 0; k < 2; ++k) {
        if (k == 0 && !gridOk) continue;
        tally.timedTp[k] += tp;
        tally.timedFp[k] += long(found.size()) - tp;
        tally.timedFn[k] += long(truth.size()) - tp;
        tally.timedClassTp[k] += classTp;
        tally.timedClassFp[k] += classFp;
        tally.timedClassFn[k] += classFn;
    }
}

std::string judge(const std::string& name, const Truth& t, const tbx::LoopKit& kit, Tally& tally) {
    ++tally.loops;
    const bool tempoOk = tempoFound(t, kit);
    const bool gridOk = gridFound(t, kit);
    tally.tempo += tempoOk;
    judgeInTime(t, kit, gridOk, tally);

    // The truth's classes per step; a kit on another grid finds nothing.
    std::map<int, std::set<tbx::HitClass>> truthAt;
    for (const TruthHit& h : t.hits) truthAt[h.step].insert(h.hitClass);
    std::set<int> kitSteps;
    if (gridOk)
        for (const tbx::KitHit& h : kit.hits) kitSteps.insert(h.step);
    long onStep = 0;
    std::map<int, std::set<tbx::HitClass>> kitAt;
    // A class heard under a hit (a hat layered under a kick) counts as found
    // on that step as much as the hit's own class does.
    if (gridOk)
        for (const tbx::KitHit& h : kit.hits) {
            if (h.part >= 0 && size_t(h.part) < kit.parts.size()) kitAt[h.step].insert(kit.parts[size_t(h.part)].hitClass);
            for (int layer : h.layers)
                if (layer >= 0 && size_t(layer) < kit.parts.size()) kitAt[h.step].insert(kit.parts[size_t(layer)].hitClass);
        }
    for (const TruthHit& h : t.hits) {
        const bool hit = kitSteps.count(h.step) > 0;
        onStep += hit;
        if (gridOk && !hit) ++tally.missed[int(h.hitClass) & 3];
        if (gridOk) {
            const auto at = kitAt.find(h.step);
            if (at == kitAt.end() || at->second.count(h.hitClass) == 0) ++tally.classFn[int(h.hitClass) & 3];
        }
    }
    if (gridOk) tally.gridOnStep += onStep;
    if (gridOk) {
        std::set<int> backbeatSteps;
        for (const TruthHit& h : t.hits)
            if (h.hitClass == tbx::HitClass::Backbeat) backbeatSteps.insert(h.step);
        for (int step : backbeatSteps) {
            const auto at = kitAt.find(step);
            ++tally.backbeatFoundAs[foundAs(at == kitAt.end() ? nullptr : &at->second)];
        }
    }
    long rightClass = 0, extra = 0;
    const long found = long(kit.ok ? kit.hits.size() : 0);
    if (gridOk)
        for (const tbx::KitHit& h : kit.hits) {
            if (h.part < 0 || size_t(h.part) >= kit.parts.size()) continue;
            const auto at = truthAt.find(h.step);
            const tbx::HitClass c = kit.parts[size_t(h.part)].hitClass;
            const bool right = at != truthAt.end() && at->second.count(c) > 0;
            rightClass += right;
            // Per class, each class found on the step once: the hit's own and
            // those heard under it.
            std::set<tbx::HitClass> mine{c};
            for (int layer : h.layers)
                if (layer >= 0 && size_t(layer) < kit.parts.size()) mine.insert(kit.parts[size_t(layer)].hitClass);
            for (const tbx::HitClass q : mine)
                ++((at != truthAt.end() && at->second.count(q) > 0) ? tally.classTp : tally.classFp)[int(q) & 3];
            tally.gridFoundOnTruth += at != truthAt.end();
            int bits = 0;
            extra += at == truthAt.end();
            if (at != truthAt.end())
                for (tbx::HitClass q : at->second) bits |= 1 << (int(q) & 3);
            ++tally.confusion[{int(c) & 3, bits}];
        }
    if (gridOk)
        for (int c = 0; c < 2; ++c) {
            std::set<int> truthSteps, kitSteps3;
            for (const TruthHit& h : t.hits)
                if (h.category == kHatCategories[c]) truthSteps.insert(h.step);
            for (const tbx::KitHit& h : kit.hits) {
                std::vector<int> parts = h.layers;
                parts.push_back(h.part);
                for (int p : parts)
                    if (p >= 0 && size_t(p) < kit.parts.size() && kit.parts[size_t(p)].category == kHatCategories[c])
                        kitSteps3.insert(h.step);
            }
            for (int step : kitSteps3) ++(truthSteps.count(step) ? tally.hatTp : tally.hatFp)[c];
            for (int step : truthSteps) tally.hatFn[c] += kitSteps3.count(step) == 0;
        }
    tally.truthHits += long(t.hits.size());
    tally.onStep += onStep;
    tally.found += found;
    tally.rightClass += rightClass;
    if (gridOk) {
        ++tally.grid;
        tally.gridTruthHits += long(t.hits.size());
        tally.gridFound += found;
    }

    // A clean loop is exact when every class plays the truth's steps and no
    // class the truth lacks shows up.
    const char* exact = "-";
    if (t.clean()) {
        ++tally.clean;
        std::map<tbx::HitClass, std::set<int>> truthSteps, kitSteps2;
        for (const TruthHit& h : t.hits) truthSteps[h.hitClass].insert(h.step);
        if (gridOk)
            for (const tbx::KitPart& p : kit.parts)
                if (p.useGroove && p.leftOut.empty() && !p.steps.empty())
                    kitSteps2[p.hitClass].insert(p.steps.begin(), p.steps.end());
        const bool same = gridOk && truthSteps == kitSteps2;
        tally.cleanExact += same;
        exact = same ? "exact" : "differs";
    }

    char found_[256];
    std::string refusal = tbxtool::shown(kit.message);
    // A loop refused as music carries the two values the test weighed.
    if (!kit.ok && (kit.unexplained > 0 || kit.onsetShare > 0)) {
        char values[96];
        std::snprintf(values, sizeof values, " (unexplained %.2f, onset share %.2f, tonal %.2f, pitches %.1f)", kit.unexplained,
                      kit.onsetShare, kit.tonal, kit.pitches);
        refusal += values;
    }
    // A kit made carries them too: how near it came to being refused.
    if (kit.ok)
        std::snprintf(found_, sizeof found_, "%6.1f BPM %d bar%s swing %.2f, %zu parts (unexplained %.2f, onset share %.2f, tonal %.2f, pitches %.1f)",
                      double(kit.bpm), kit.bars, kit.bars == 1 ? " " : "s", double(kit.swing), kit.parts.size(),
                      kit.unexplained, kit.onsetShare, kit.tonal, kit.pitches);
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s %-10s %-6s %-5s truth %6.2f BPM %d bar%s swing %.2f | found %s | steps %ld/%zu, classes "
                  "%ld/%ld, %ld extra, %s\n",
                  name.c_str(), t.pattern.c_str(), t.cyclic ? "cyclic" : "tail", t.clean() ? "clean" : "dirty", t.bpm,
                  t.bars, t.bars == 1 ? " " : "s", t.swing, kit.ok ? found_ : refusal.c_str(),
                  onStep, t.hits.size(), rightClass, found, extra, exact);
    return line;
}

// Why truth hits were missed, per class: cause -> count; the fifth counts
// the hits let go of where the truth has none, by why.
using MissCauses = std::array<std::map<std::string, long>, 5>;

// The truth steps of each class the kit missed, each with what stands there
// instead: a hit of another class (and the part it was grouped into), a hit
// the slicer heard and let go (and why), the class one step away (the grid
// bent), or nothing. A hat step whose top bands rose on their own says so:
// the hat was heard there. A loop off the truth's tempo or bars misses all.
std::string explainMisses(const Truth& t, const tbx::LoopKit& kit, MissCauses& causes) {
    std::map<int, std::set<tbx::HitClass>> truthAt;
    for (const TruthHit& h : t.hits) truthAt[h.step].insert(h.hitClass);
    if (!gridFound(t, kit)) {
        for (const auto& [step, classes] : truthAt)
            for (const tbx::HitClass c : classes) ++causes[size_t(c) & 3][kit.ok ? "tempo or bars off" : "no kit"];
        return "";
    }
    const auto known = [&](int p) { return p >= 0 && size_t(p) < kit.parts.size(); };
    std::map<int, const tbx::KitHit*> hitAt;
    std::map<int, std::set<tbx::HitClass>> kitAt;
    for (const tbx::KitHit& h : kit.hits) {
        hitAt.emplace(h.step, &h);
        std::vector<int> parts = h.layers;
        parts.push_back(h.part);
        for (int p : parts)
            if (known(p)) kitAt[h.step].insert(kit.parts[size_t(p)].hitClass);
    }
    std::map<int, std::string> droppedAt;
    for (const auto& [step, why] : kit.trace.dropped) droppedAt.emplace(step, why);
    const std::set<int> treble(kit.trace.trebleSteps.begin(), kit.trace.trebleSteps.end());
    const auto has = [](const std::map<int, std::set<tbx::HitClass>>& at, int step, tbx::HitClass c) {
        const auto it = at.find(step);
        return it != at.end() && it->second.count(c) > 0;
    };

    std::array<std::string, 4> lines;
    for (const auto& [step, classes] : truthAt)
        for (const tbx::HitClass c : classes) {
            if (has(kitAt, step, c)) continue;
            std::string cause;
            if (const auto hit = hitAt.find(step); hit != hitAt.end()) {
                // "under": the truth has the found hit's class there too, so
                // the missed class was layered beneath it.
                const int p = hit->second->part;
                const bool under = known(p) && has(truthAt, step, kit.parts[size_t(p)].hitClass);
                cause = known(p) ? std::string(under ? "under " : "as ") +
                                       tbx::hitClassLabel(kit.parts[size_t(p)].hitClass) + " '" +
                                       kit.parts[size_t(p)].label() + "'"
                                 : "as an unknown part";
            } else if (const auto drop = droppedAt.find(step); drop != droppedAt.end()) {
                cause = "dropped, " + drop->second;
            } else {
                const int steps = kit.bars * 16;
                bool near = false;
                for (const int d : {-1, 1}) {
                    const int n = t.cyclic && steps > 0 ? ((step + d) % steps + steps) % steps : step + d;
                    near = near || (has(kitAt, n, c) && !has(truthAt, n, c));
                }
                cause = near ? "one step off" : "nothing";
            }
            if (c == tbx::HitClass::Hats && treble.count(step) > 0) cause += ", top rose";
            ++causes[size_t(c) & 3][cause];
            lines[size_t(c) & 3] += (lines[size_t(c) & 3].empty() ? "" : "; ") + std::to_string(step) + " " + cause;
        }
    // What the slicer let go of where the truth has nothing: the price of
    // keeping those hits.
    for (const auto& [step, why] : kit.trace.dropped)
        if (truthAt.count(step) == 0) ++causes[4][why + (treble.count(step) > 0 ? ", top rose" : "")];
    std::string text;
    for (size_t c = 0; c < 4; ++c)
        if (!lines[c].empty()) text += std::string("  missed ") + tbx::hitClassLabel(tbx::HitClass(c)) + ": " + lines[c] + "\n";
    return text;
}

int runReport(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    tbxtool::Folders folders;
    const bool once = tbxtool::takeFlag(args, "--once");
    const bool misses = tbxtool::takeFlag(args, "--misses");
    if (!tbxtool::takeFolders(args, folders) || args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return tbxtool::usageError(kReportUsage);
    const fs::path dir = args[0];
    std::string err;

    std::vector<std::string> names;
    std::string listError;
    if (!tbxtool::madeLoopNames(dir, names, listError)) return tbxtool::refuse(listError);

    std::vector<Truth> truths(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (!readTruth(dir, names[i], truths[i], err)) return tbxtool::refuse(err);
    }
    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);

    // Twice over, with a fresh reference each time: the second pass must
    // print the very same bytes.
    std::string passes[2];
    Tally tally;
    std::map<std::string, Tally> byPattern;
    MissCauses causes[2];
    const int passCount = once ? 1 : 2;
    for (int pass = 0; pass < passCount; ++pass) {
        const std::shared_ptr<const tbx::LoopKitRef> ref = tbx::prepareLoopKit(*catalog);
        Tally t;
        tbxtool::Progress progress(pass == 0 ? "loopkit" : "loopkit again", names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const tbx::LoopKit kit = tbx::loopToKitFile((dir / names[i]).string(), *ref, tbx::kJobKitLimits, nullptr);
            passes[pass] += judge(names[i], truths[i], kit, t);
            if (misses) passes[pass] += explainMisses(truths[i], kit, causes[pass]);
            if (pass == 0) judge(names[i], truths[i], kit, byPattern[truths[i].pattern]);
            progress.advance();
        }
        progress.done();
        if (pass == 0) tally = t;
    }

    std::fputs(passes[0].c_str(), stdout);
    std::printf("\n%d loops, tempo within 2%%: %.1f%%, tempo and bars: %.1f%% (%d)\n", tally.loops,
                share(tally.tempo, tally.loops), share(tally.grid, tally.loops), tally.grid);
    std::printf("truth hits found on their step: %.1f%% (%ld of %ld); on loops of the right tempo and bars: %.1f%% "
                "(of %ld)\n",
                share(tally.onStep, tally.truthHits), tally.onStep, tally.truthHits,
                share(tally.onStep, tally.gridTruthHits), tally.gridTruthHits);
    // The F figures below count the loops of the right grid only; over every
    // loop, a refused loop and one cut on another tempo or bars miss all
    // their truth hits (their own hits are not weighed).
    {
        const long tp = tally.gridFoundOnTruth, fp = tally.gridFound - tally.gridFoundOnTruth,
                   fn = tally.truthHits - tally.gridOnStep;
        std::printf("onsets over every loop, a refused or off-grid loop finding none of its truth hits: F %.1f\n",
                    tp > 0 ? 200.0 * double(tp) / double(2 * tp + fp + fn) : 0.0);
    }
    std::printf("found hits of the right class: %.1f%% (%ld of %ld); on loops of the right tempo and bars: %.1f%% "
                "(of %ld)\n",
                share(tally.rightClass, tally.found), tally.rightClass, tally.found,
                share(tally.rightClass, tally.gridFound), tally.gridFound);
    std::printf("truth hits missed on loops of the right grid: Kick %ld, Backbeat %ld, Hats %ld, Percussion %ld\n",
                tally.missed[0], tally.missed[1], tally.missed[2], tally.missed[3]);
    for (int c = 0; c < 4; ++c) {
        std::printf("found %s over truth:", tbx::hitClassLabel(tbx::HitClass(c)));
        for (const auto& [key, count] : tally.confusion) {
            if (key.first != c) continue;
            std::string set;
            for (int q = 0; q < 4; ++q)
                if (key.second & (1 << q)) set += (set.empty() ? "" : "+") + std::string(tbx::hitClassLabel(tbx::HitClass(q)));
            std::printf(" %s %ld,", set.empty() ? "nothing" : set.c_str(), count);
        }
        std::printf("\n");
    }
    // F = 2PR / (P + R), as percentages; onsets counted by step on loops of
    // the right grid.
    const auto f = [](long tp, long fp, long fn) {
        return tp > 0 ? 200.0 * double(tp) / double(2 * tp + fp + fn) : 0.0;
    };
    const auto fLine = [&](const std::string& label, const Tally& t) {
        std::printf("%-26s %4d loops  tempo %5.1f%%  grid %5.1f%%  onset F %5.1f", label.c_str(), t.loops,
                    share(t.tempo, t.loops), share(t.grid, t.loops),
                    f(t.gridFoundOnTruth, t.gridFound - t.gridFoundOnTruth, t.gridTruthHits - t.gridOnStep));
        for (int c = 0; c < 4; ++c) std::printf("  %s F %5.1f", tbx::hitClassLabel(tbx::HitClass(c)), f(t.classTp[c], t.classFp[c], t.classFn[c]));
        long tp = 0, fp = 0, fn = 0;
        for (int c = 0; c < 3; ++c) {
            tp += t.classTp[c];
            fp += t.classFp[c];
            fn += t.classFn[c];
        }
        std::printf("  kick/backbeat/hats F %5.1f  closed hat F %5.1f  open hat F %5.1f\n", f(tp, fp, fn),
                    f(t.hatTp[0], t.hatFp[0], t.hatFn[0]), f(t.hatTp[1], t.hatFp[1], t.hatFn[1]));
    };
    fLine("all", tally);
    // What each F is made of: a false hit and a missed one weigh alike in F,
    // but they have different causes.
    for (int c = 0; c < 3; ++c)
        std::printf("%s over the loops of the right grid: %ld found right, %ld found where the truth lacks it, %ld missed\n",
                    tbx::hitClassLabel(tbx::HitClass(c)), tally.classTp[c], tally.classFp[c], tally.classFn[c]);
    for (const auto& [pattern, t] : byPattern) fLine("pattern " + pattern, t);
    std::printf("clean loops with the truth's parts and steps: %.1f%% (%d of %d)\n",
                share(tally.cleanExact, tally.clean), tally.cleanExact, tally.clean);
    // For diagnosis: where the snares and claps went, over the loops of the
    // right grid.
    std::printf("truth snare and clap steps found as, on loops of the right grid:\n");
    std::printf("%-26s %6s", "", "steps");
    for (const char* as : kFoundAs) std::printf(" %10s", as);
    std::printf("\n");
    const auto foundAsLine = [&](const std::string& label, const Tally& t) {
        long steps = 0;
        for (long count : t.backbeatFoundAs) steps += count;
        std::printf("%-26s %6ld", label.c_str(), steps);
        for (long count : t.backbeatFoundAs) std::printf(" %9.1f%%", share(count, steps));
        std::printf("\n");
    };
    foundAsLine("all", tally);
    for (const auto& [pattern, t] : byPattern) foundAsLine("pattern " + pattern, t);
    // The same onsets and classes matched in time rather than by step: a
    // triplet or a pushed hit is found where it sounds, whatever step the
    // slicer's grid put it on.
    std::printf("onsets matched in time (within %.0f ms), and their kick, snare/clap and hat classes:\n",
                tbxdemo::kOnsetWindow * 1000.0);
    const auto timedLine = [&](const std::string& label, const Tally& t) {
        std::printf("%-26s right grid: onset F %5.1f  kick/backbeat/hats F %5.1f  every loop: onset F %5.1f  "
                    "kick/backbeat/hats F %5.1f\n",
                    label.c_str(), f(t.timedTp[0], t.timedFp[0], t.timedFn[0]),
                    f(t.timedClassTp[0], t.timedClassFp[0], t.timedClassFn[0]),
                    f(t.timedTp[1], t.timedFp[1], t.timedFn[1]),
                    f(t.timedClassTp[1], t.timedClassFp[1], t.timedClassFn[1]));
    };
    timedLine("all", tally);
    for (const auto& [pattern, t] : byPattern) timedLine("pattern " + pattern, t);
    if (misses) {
        std::printf("missed truth hits by cause (a loop off the truth's tempo or bars misses all its hits):\n");
        for (size_t c = 0; c < 5; ++c) {
            long all = 0;
            for (const auto& [cause, count] : causes[0][c]) all += count;
            std::vector<std::pair<std::string, long>> byCount(causes[0][c].begin(), causes[0][c].end());
            std::stable_sort(byCount.begin(), byCount.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            std::printf("%s %ld:", c < 4 ? tbx::hitClassLabel(tbx::HitClass(c)) : "Let go where the truth has none", all);
            for (const auto& [cause, count] : byCount) std::printf(" %s %ld;", cause.c_str(), count);
            std::printf("\n");
        }
    }
    if (once) return tbxtool::kOk;
    std::printf("two runs byte-identical: %s\n", passes[0] == passes[1] ? "yes" : "no");
    return passes[0] == passes[1] ? tbxtool::kOk : tbxtool::kRefused;
}

const bool registered = tbxtool::registerCommand({"loopkit", kUsage, &runLoopKit});
const bool registeredReport = tbxtool::registerCommand({"loopkit-report", kReportUsage, &runReport});

}  // namespace
