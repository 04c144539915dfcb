/*
 * Plans, makes and stores the labelled grooves a genre model is trained and measured on. The
 * planners list jobs per split; each job is generated or taken from a figure spec, then either
 * read straight from its notes or rendered and sliced back from audio, and only the reduced kit is
 * kept. The settings drawn here come from streams keyed by style, kit and seed, so they don't
 * depend on the order or thread in which jobs run. The cache writer and reader share one word
 * order and must be changed together.
 */
#include "genre-trainer/dataset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "analysis/genre_model_set1.h"
#include "analysis/loop_kit_ref.h"
#include "arrange/arrange.h"
#include "audio/render.h"
#include "model/dm.h"
#include "generator/ctx.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "library/parallel.h"
#include "model/loop.h"
#include "rules/rules.h"
#include "genre-trainer/splitmix.h"

namespace genre_trainer {

namespace {

// The render rate of the loops; the slicer reads any rate.
constexpr int kRate = 44100;


// A stream of its own for the settings of one loop, so that adding a setting
// to the loop never changes what the generator does with its seed.
SplitMix variationStream(const std::string& styleId, uint64_t seed) {
    // The multiplier is odd, so for one id different seeds give different starting states. Callers
    // add suffixes such as "/sends" to the id to get further streams for the same seed.
    return SplitMix{tbx::fnv1a64("genre-trainer/" + styleId) ^ (seed * 0xD1342543DE82EF95ULL)};
}

// Only what the guesser reads (and the refusal) is kept: cut sounds and hit
// lists would make the data set hundreds of megabytes.
tbx::LoopKit grooveOnly(const tbx::LoopKit& kit) {
    tbx::LoopKit out;
    out.ok = kit.ok;
    out.message = kit.ok ? std::string() : kit.message;
    out.bpm = kit.bpm;
    out.swing = kit.swing;
    out.bars = kit.bars;
    if (!kit.ok) return out;
    // A refused kit has already returned with its message and no parts. Every part of an accepted
    // one is copied, including those marked as left out.
    for (const tbx::KitPart& p : kit.parts) {
        tbx::KitPart part;
        part.hitClass = p.hitClass;
        part.steps = p.steps;
        part.velocities = p.velocities;
        part.leftOut = p.leftOut;
        out.parts.push_back(std::move(part));
    }
    return out;
}

// The kits of ELSEWHERE.md's split that are only ever measured on.
const char* const kHeldOutKits[] = {
    "hydrogen:Audiophob",         "hydrogen:ElectricEmpireKit", "hydrogen:ForzeeStereo", "hydrogen:HardElectro1",
    "hydrogen:The Black Pearl 1.0", "hydrogen:VariBreaks",      "synth-9",              "synth-10",
    "synth-11",                   "synth-12"};

// Seeds of the grooves the kits play: apart from the demo library's, and per
// split and kit, so no groove is heard in two splits.
constexpr uint64_t kKitSeedBase = 1000000;

// Several categories share a part: snaps play as claps and shakers as closed hats. An unknown
// category falls to perc, so no track is lost.
tbxdemo::LoopPart partOfCategory(const std::string& category) {
    using P = tbxdemo::LoopPart;
    if (category == "KICK") return P::kick;
    if (category == "SNARE") return P::snare;
    if (category == "CLAP" || category == "SNAP") return P::clap;
    if (category == "CLOSED_HAT" || category == "SHAKER") return P::closedHat;
    if (category == "OPEN_HAT") return P::openHat;
    if (category == "RIDE") return P::ride;
    if (category == "CRASH") return P::crash;
    if (category == "TOM") return P::tom;
    return P::perc;
}

tbx::LoopKit noKit() {
    tbx::LoopKit kit;
    kit.message = "no such kit";
    return kit;
}

// A one-pole filter run over a whole side: enough to dull or thin a mix.
void onePole(std::vector<float>& side, bool lowPass, double hz, int rate) {
    // The share of the old state kept per sample: 2500 Hz at 44100 Hz gives about 0.70, and a
    // lower cutoff comes nearer to 1. The high-pass is the input less this smoothed signal.
    const double a = tbx::dm::exp(-6.283185307179586 * hz / rate);
    double low = 0.0;
    for (float& x : side) {
        low = (1.0 - a) * x + a * low;
        x = float(lowPass ? low : x - low);
    }
}

}  // namespace

bool heldOutKit(const std::string& name) {
    return std::find(std::begin(kHeldOutKits), std::end(kHeldOutKits), name) != std::end(kHeldOutKits);
}

// Held-out kits go to the test split and to no other, while training and validation share the
// rest. Sorting matters beyond looks: planLoops builds seeds from a kit's position here, so the
// caller's order must not change them. Adding a kit does move the seeds of those sorted after it.
std::vector<std::string> kitsForSplit(const std::vector<std::string>& kits, int split) {
    std::vector<std::string> out;
    for (const std::string& k : kits)
        if (heldOutKit(k) == (split == kTest)) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<LoopJob> planLoops(const SeedPlan& plan, const KitPlan& kitPlan, const std::vector<int>& genres,
                               const std::vector<std::string>& kits) {
    std::vector<LoopJob> jobs;
    for (int split = kTrain; split <= kTest; ++split) {
        const std::vector<std::string> splitKits = kitsForSplit(kits, split);
        for (int label : genres) {
            // Every genre uses the same run of seeds within a split. The empty kit name means the
            // groove is played with the demo library's own sounds.
            for (int k = 0; k < plan.count(split); ++k)
                jobs.push_back({split, label, plan.firstSeed(split) + uint64_t(k), {}});
            // Each kit has a block of 1000 seeds within its split's million: with split value 1,
            // the third kit (n = 2) and k = 0 the seed is 2002001. The blocks stay apart as long
            // as a kit has at most 1000 loops per genre and a split at most 1000 kits.
            for (size_t n = 0; n < splitKits.size(); ++n)
                for (int k = 0; k < kitPlan.count(split); ++k)
                    jobs.push_back({split, label,
                                    kKitSeedBase * uint64_t(1 + split) + uint64_t(n) * 1000 + uint64_t(k) + 1,
                                    splitKits[n]});
        }
    }
    return jobs;
}

namespace {

// The model's index of a style; -1 when the model has no such genre.
int genreIndex(const std::string& id) {
    for (size_t i = 0; i < tbx::ml::set1::kGenreIds.size(); ++i)
        if (tbx::ml::set1::kGenreIds[i] == id) return int(i);
    return -1;
}

// The figures one pass of the loop maker's genre set plays.
int genreFigureCount() {
    int count = 0;
    // Adds one for each pattern whose style id isn't empty; patterns without a style are not genre
    // figures.
    for (int p = 0; p <= int(tbxdemo::kLastPattern); ++p)
        count += *tbxdemo::patternStyle(tbxdemo::LoopPattern(p)) != '\0';
    return count;
}

}  // namespace

std::vector<FigureJob> planFigures(const FigurePlan& plan, const std::vector<int>& genres,
                                   const std::vector<std::string>& kits) {
    std::vector<FigureJob> jobs;
    const std::vector<std::string> trainingKits = kitsForSplit(kits, kTrain);
    // Without a training kit there is nothing to play the figures on, so the plan is empty.
    if (trainingKits.empty()) return jobs;
    // The test split gets no figures, and validation figures use the training kits, apart from
    // training through their own set seed.
    for (int split = kTrain; split <= kValidation; ++split) {
        // The set plays every figure once per pass, each pass on the next
        // kit: whole rounds of passes give each figure the same count on
        // every kit.
        const int count = genreFigureCount() * int(trainingKits.size()) * plan.count(split);
        // With 30 figures, 4 kits and a plan count of 2, this asks for 240 specs.
        for (const tbxdemo::LoopSpec& spec : tbxdemo::elsewhereSet(count, kFigureSetSeeds[split], trainingKits)) {
            const int label = genreIndex(tbxdemo::patternStyle(spec.pattern));
            // Drops figures whose genre isn't asked for, among them those the model doesn't know,
            // whose label is -1.
            if (std::find(genres.begin(), genres.end(), label) == genres.end()) continue;
            jobs.push_back({split, label, spec});
        }
    }
    return jobs;
}

// Draws how one kit loop is mixed and played. Some draws happen only when an earlier one allows
// them, so changing a condition shifts all the settings after it for the same seed. Settings not
// drawn keep the defaults of KitVariation.
KitVariation kitVariationFor(const std::string& styleId, const std::string& kit, uint64_t seed) {
    SplitMix r = variationStream(styleId + "/kit/" + kit, seed);
    KitVariation v;
    v.gainDb = -18.0 * r.unit();
    const int tone = r.below(3);  // a third plain, a third dulled, a third thinned
    v.filter = tone;
    // Dulling cuts above 2.5 to 12 kHz and thinning cuts below 40 to 200 Hz. A plain loop uses up
    // no draw here.
    v.filterHz = tone == 1 ? 2500.0 + 9500.0 * r.unit() : tone == 2 ? 40.0 + 160.0 * r.unit() : 0.0;
    // Three loops in ten get noise at -55 to -35 dB. The factor is ln(10)/20, which turns decibels
    // into an amplitude, here about 0.0018 to 0.018.
    if (r.below(10) < 3) v.noise = tbx::dm::exp((-55.0 + 20.0 * r.unit()) * 0.11512925464970229);
    if (r.below(2) == 0) v.reverb = 0.05 + 0.3 * r.unit();
    // Moves the swing ratio by up to 0.03 either way; kitLoopSpec clamps the sum.
    v.swingShift = (r.unit() - 0.5) * 0.06;
    if (r.below(10) < 6) v.humanizeMs = 1.0 + 9.0 * r.unit();
    v.stereo = r.below(2) == 0;
    v.rate = r.below(2) == 0 ? 44100 : 48000;
    // A quarter of the loops ring out for 0.3 to 2 s. A zero tail makes kitLoopSpec mark the loop
    // as cyclic instead.
    if (r.below(4) == 0) v.tailSec = 0.3 + 1.7 * r.unit();
    return v;
}

// Translates a generated groove into the loop maker's terms: timing and notes come from the
// groove, the sound of the mix from the variation. The spec names no kit, as renderKitLoop is
// handed the sounds separately.
tbxdemo::LoopSpec kitLoopSpec(const tbx::Loop& played, const KitVariation& v, uint64_t seed) {
    tbxdemo::LoopSpec spec;
    spec.bpm = double(played.bpm);
    spec.bars = std::max(1, int(played.bars));
    // 0.5 is straight time, so a straight groove with a negative shift stays straight.
    spec.swing = std::clamp(double(played.swing_ratio) + v.swingShift, 0.5, 0.75);
    spec.rate = v.rate;
    spec.channels = v.stereo ? 2 : 1;
    spec.format = tbxdemo::SampleFormat::float32;
    spec.cyclic = v.tailSec <= 0.0;
    spec.tailSec = v.tailSec;
    spec.noise = v.noise;
    spec.reverb = v.reverb;
    spec.humanizeMs = v.humanizeMs;
    spec.seed = seed;
    for (const tbx::Track& t : played.tracks) {
        if (t.mute) continue;
        const tbxdemo::LoopPart part = partOfCategory(t.category);
        for (const tbx::Note& n : t.notes) {
            // Skips notes that can't sound. truthKit applies the same test, so both fronts start
            // from the same hits.
            if (n.step < 0 || n.prob <= 0) continue;
            tbxdemo::LoopNote note;
            note.step = n.step;
            note.part = part;
            // 12700 is full velocity 127 times a gain of 100 percent: velocity 64 at 50 percent
            // gives 0.25. The floor of 0.05 keeps very soft notes in the loop.
            note.velocity = std::clamp(double(n.vel) * double(t.gain_pct) / 12700.0, 0.05, 1.0);
            note.swung = n.swing;
            note.strokes = n.ratchet;
            note.nudgeMs = double(n.nudge_ms);
            spec.notes.push_back(note);
        }
    }
    return spec;
}

// Renders the loop and then treats the finished mix. The truth that renderLoop reports is dropped,
// as the label is already known from the job.
void renderKitLoop(const tbxdemo::LoopSpec& spec, const tbxdemo::LoopSounds& sounds, const KitVariation& v,
                   std::vector<float>& left, std::vector<float>& right) {
    tbxdemo::LoopTruth truth;
    tbxdemo::renderLoop(spec, sounds, left, right, truth);
    const bool stereo = spec.channels == 2;
    if (v.filter != 0) {
        onePole(left, v.filter == 1, v.filterHz, spec.rate);
        if (stereo) onePole(right, v.filter == 1, v.filterHz, spec.rate);
        else right = left;
    }
    // The gain comes last and scales noise and reverb along with the drums, so it changes the
    // level but not their balance. -6 dB is a factor of about 0.5.
    const float gain = float(tbx::dm::exp(v.gainDb * 0.11512925464970229));
    for (float& x : left) x *= gain;
    for (float& x : right) x *= gain;
}

// Finds a kit by its exact name. The pointer leads into this object's own list, so it holds only
// while that list is unchanged; null means there is no such kit, and callers turn that into a
// refusal.
const tbxdemo::ElsewhereKit* Sources::kit(const std::string& name) const {
    for (const tbxdemo::ElsewhereKit& k : kits)
        if (k.name == name) return &k;
    return nullptr;
}

const char* frontName(Front front) { return front == Front::Truth ? "truth" : "slicer"; }

const char* splitName(int split) {
    switch (split) {
        case kTrain: return "train";
        case kValidation: return "validation";
        default: return "test";
    }
}

// The splits take consecutive runs of seeds, so none is shared. With 800 training and 100
// validation loops they start at 1, 801 and 901. Changing the training count therefore moves the
// seeds of the other two.
uint64_t SeedPlan::firstSeed(int split) const {
    if (split == kTrain) return 1;
    if (split == kValidation) return 1 + uint64_t(train);
    return 1 + uint64_t(train) + uint64_t(validation);
}

int SeedPlan::count(int split) const {
    if (split == kTrain) return train;
    if (split == kValidation) return validation;
    return test;
}

// Picks the model's genres that have a style with 16 steps per bar, as indices in the model's
// order. A genre the rules have no style for is in neither this list nor the one from
// familyOnlyGenres.
std::vector<int> trainedGenres(const tbx::Rules& rules) {
    std::vector<int> genres;
    for (size_t i = 0; i < tbx::ml::set1::kGenreCount; ++i) {
        const tbx::Style* style = rules.style(std::string(tbx::ml::set1::kGenreIds[i]));
        if (style != nullptr && style->steps_per_bar == 16) genres.push_back(int(i));
    }
    return genres;
}

std::vector<int> familyOnlyGenres(const tbx::Rules& rules) {
    std::vector<int> genres;
    for (size_t i = 0; i < tbx::ml::set1::kGenreCount; ++i) {
        const tbx::Style* style = rules.style(std::string(tbx::ml::set1::kGenreIds[i]));
        if (style != nullptr && style->steps_per_bar != 16) genres.push_back(int(i));
    }
    return genres;
}

// The mix settings for a loop played with the library's own sounds. The room runs from 0 to 100;
// the ZORVA amount is 0 for off, or 5 to 100.
Variation variationFor(const std::string& styleId, uint64_t seed) {
    SplitMix r = variationStream(styleId, seed);
    Variation v;
    v.room = r.below(101);
    v.sends = r.below(2) == 0;
    // Half the loops dry, the others through ZORVA at any amount.
    v.zorva = r.below(2) == 0 ? 0 : 5 + r.below(96);
    return v;
}

// Builds the kit a perfect slicer would report, straight from the notes and without audio. Each
// unmuted track with notes becomes its own part, so two tracks of the same class give two parts.
tbx::LoopKit truthKit(const tbx::Loop& played) {
    tbx::LoopKit kit;
    kit.ok = true;
    kit.bpm = played.bpm;
    kit.swing = played.swing_ratio;
    kit.bars = played.bars;
    for (const tbx::Track& t : played.tracks) {
        if (t.mute) continue;
        // One velocity per step, the loudest note on it.
        std::map<int, int> hits;
        // The map keeps the steps in ascending order and drops duplicates. Two notes on step 4
        // with velocities 5 and 90 leave one hit at 90, and a lone note at 5 is raised to 20.
        for (const tbx::Note& n : t.notes) {
            if (n.step < 0 || n.prob <= 0) continue;
            int& v = hits[n.step];
            v = std::max(v, std::clamp(int(n.vel), 20, 127));
        }
        if (hits.empty()) continue;
        tbx::KitPart part;
        part.hitClass = tbx::hitClassOf(t.category);
        for (const auto& [step, vel] : hits) {
            part.steps.push_back(step);
            part.velocities.push_back(vel);
        }
        kit.parts.push_back(std::move(part));
    }
    // A groove without hits is refused with a message, so callers can treat it like a loop the
    // slicer turned down.
    if (kit.parts.empty()) {
        kit.ok = false;
        kit.message = "no notes";
    }
    return kit;
}

// Wraps a rendered mix as a stereo float sample and runs the slicer on it. Both sides must be
// filled, also for a mono source, because the sample is declared with two channels.
tbx::LoopKit sliceMix(const Sources& sources, int rate, std::vector<float> left, std::vector<float> right) {
    tbx::Sample sample;
    sample.id = "loop";
    sample.rate = rate > 0 ? rate : kRate;
    sample.channels = 2;
    sample.bits = 32;
    sample.isFloat = true;
    // The size has to be read before left is moved away below.
    sample.frames = left.size();
    sample.lengthMs = 1000.0 * double(sample.frames) / double(sample.rate);
    sample.left = std::move(left);
    sample.right = std::move(right);
    // A neutral name: a dropped loop's name often states its tempo, these
    // say nothing.
    return tbx::loopToKit(sample, *sources.reference, "loop.wav", tbx::kJobKitLimits);
}

tbx::LoopKit figureKit(const Sources& sources, const tbxdemo::LoopSpec& spec) {
    const tbxdemo::ElsewhereKit* kit = sources.kit(spec.kit);
    if (kit == nullptr) return noKit();
    std::vector<float> left, right;
    tbxdemo::LoopTruth truth;
    tbxdemo::renderLoop(spec, tbxdemo::kitSounds(*kit, spec.rate, spec.channels == 2, spec.seed), left, right, truth);
    // The mono figure is copied to the right side to suit sliceMix.
    if (spec.channels != 2) right = left;
    return sliceMix(sources, spec.rate, std::move(left), std::move(right));
}

// Makes one example from its job. A kit name plays the groove on that kit; an empty one plays it
// on the library with drawn mix settings. The label must be a valid index into the model's genres
// and have a style in the catalog's rules, as lists from trainedGenres do.
Example makeExample(const Sources& sources, Front front, int split, int label, uint64_t seed, const std::string& kit) {
    const auto start = std::chrono::steady_clock::now();
    Example ex;
    ex.split = split;
    ex.label = label;
    ex.seed = seed;
    ex.kitName = kit;
    const std::string id(tbx::ml::set1::kGenreIds[size_t(label)]);
    // The test split is generated from its own library, and the rules come from the same catalog.
    // This holds for kit jobs too, where the library shapes the groove but its sounds aren't
    // rendered.
    const tbx::Catalog& catalog = split == kTest ? *sources.testLibrary : *sources.trainLibrary;
    const tbx::Rules& rules = tbx::rulesFor(catalog);
    tbx::Ctx ctx;
    ctx.rules = &rules;
    ctx.style = rules.style(id);
    ctx.catalog = &catalog;
    tbx::Loop loop = tbx::generate(ctx, seed, 0.0f);

    if (!kit.empty()) {
        // The groove as the program plays it, the sounds another kit's.
        const tbx::Loop played = tbx::playable(loop);
        const tbxdemo::ElsewhereKit* sounds = sources.kit(kit);
        // The truth front needs no sounds, yet an unknown kit still gives a refusal, so both
        // fronts agree on which jobs failed for that reason.
        if (front == Front::Truth || sounds == nullptr) {
            ex.kit = grooveOnly(sounds != nullptr ? truthKit(played) : noKit());
        } else {
            // One job seed drives the groove, the variation, the rendering and the kit's sounds,
            // so the job alone is enough to make the example again.
            const KitVariation v = kitVariationFor(id, kit, seed);
            const tbxdemo::LoopSpec spec = kitLoopSpec(played, v, seed);
            std::vector<float> left, right;
            renderKitLoop(spec, tbxdemo::kitSounds(*sounds, spec.rate, v.stereo, seed), v, left, right);
            ex.kit = grooveOnly(sliceMix(sources, spec.rate, std::move(left), std::move(right)));
        }
        ex.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ex;
    }

    const Variation v = variationFor(id, seed);
    // A stream of its own, so that the number of tracks doesn't affect the other settings.
    SplitMix sends = variationStream(id + "/sends", seed);
    loop.room = v.room;
    // When sends are on, about two tracks in five get a reverb of 10 to 60; the others keep what
    // the generator gave them.
    for (tbx::Track& t : loop.tracks)
        if (v.sends && sends.below(5) < 2) t.reverb = float(10 + sends.below(51));
    loop.zorva_on = v.zorva > 0;
    loop.zorva_amount = v.zorva;
    // Taken after the settings are in place, because the render below reads this copy and not the
    // loop.
    const tbx::Loop played = tbx::playable(loop);

    if (front == Front::Truth) {
        ex.kit = grooveOnly(truthKit(played));
    } else {
        tbx::RenderResult r = tbx::render(played, catalog, kRate, tbx::RenderMode::Loop);
        ex.kit = grooveOnly(sliceMix(sources, r.rate, std::move(r.mix.left), std::move(r.mix.right)));
    }
    ex.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ex;
}

// Makes the examples in parallel. The result is sized first and each worker writes only to its
// job's slot, so the order follows the jobs whatever the number of threads.
std::vector<Example> makeExamples(const Sources& sources, Front front, const std::vector<LoopJob>& jobs, int threads,
                                  const std::function<void(size_t done, size_t total)>& progress) {
    std::vector<Example> out(jobs.size());
    std::atomic<size_t> done{0};
    std::mutex progressMutex;
    tbx::parallelFor(jobs.size(), threads, [&](size_t i) {
        out[i] = makeExample(sources, front, jobs[i].split, jobs[i].label, jobs[i].seed, jobs[i].kit);
        // fetch_add returns the count before adding, hence the + 1. The count is taken outside the
        // lock, so progress may see 8 before 7; the lock only keeps two calls from running at
        // once.
        const size_t n = done.fetch_add(1) + 1;
        if (progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress(n, jobs.size());
        }
    });
    return out;
}

std::vector<Example> makeFigureExamples(const Sources& sources, const std::vector<FigureJob>& jobs, int threads,
                                        const std::function<void(size_t done, size_t total)>& progress) {
    std::vector<Example> out(jobs.size());
    std::atomic<size_t> done{0};
    std::mutex progressMutex;
    tbx::parallelFor(jobs.size(), threads, [&](size_t i) {
        const auto start = std::chrono::steady_clock::now();
        // Filled in place in this job's slot. The seed and kit name are taken from the spec, since
        // a figure job carries no others.
        Example& ex = out[i];
        ex.split = jobs[i].split;
        ex.label = jobs[i].label;
        ex.seed = jobs[i].spec.seed;
        ex.kitName = jobs[i].spec.kit;
        ex.kit = grooveOnly(figureKit(sources, jobs[i].spec));
        ex.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t n = done.fetch_add(1) + 1;
        if (progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress(n, jobs.size());
        }
    });
    return out;
}

namespace {

// A kit's name as one word of the cache: "-" for the demo library, spaces
// and percent signs escaped.
std::string kitWord(const std::string& kit) {
    if (kit.empty()) return "-";
    std::string out;
    // The percent sign is escaped as well so that a name holding "%20" survives: it is written as
    // "%2520" and reads back unchanged. Spaces must go because the reader splits lines at them.
    for (char c : kit) out += c == ' ' ? "%20" : c == '%' ? "%25" : std::string(1, c);
    return out;
}

std::string kitOfWord(const std::string& word) {
    if (word == "-") return {};
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word.compare(i, 3, "%20") == 0) {
            out += ' ';
            // Skips the rest of the escape; the loop's own step takes the third character.
            i += 2;
        } else if (word.compare(i, 3, "%25") == 0) {
            out += '%';
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

}  // namespace

// One line per loop: split, genre index, seed, kit, then either "0" and the
// refusal or "1", the tempo and swing (as exact floats), the bars and the
// parts, each as class, left out (0/1), step count and step velocity pairs.
std::string cacheText(const std::string& header, const std::vector<Example>& examples) {
    std::ostringstream os;
    os << header << "\n";
    char number[32];
    for (const Example& ex : examples) {
        os << ex.split << ' ' << ex.label << ' ' << ex.seed << ' ' << kitWord(ex.kitName) << ' ';
        if (!ex.kit.ok) {
            std::string why = ex.kit.message;
            // A line break in the refusal would split the record in two, as the reader takes one
            // example per line.
            std::replace(why.begin(), why.end(), '\n', ' ');
            os << "0 " << why << "\n";
            continue;
        }
        // Nine significant digits are enough to bring any float back exactly.
        std::snprintf(number, sizeof number, "%.9g", double(ex.kit.bpm));
        os << "1 " << number;
        std::snprintf(number, sizeof number, "%.9g", double(ex.kit.swing));
        os << ' ' << number << ' ' << ex.kit.bars << ' ' << ex.kit.parts.size();
        for (const tbx::KitPart& p : ex.kit.parts) {
            // Steps and velocities are written in pairs, so the shorter list sets the count.
            const size_t n = std::min(p.steps.size(), p.velocities.size());
            os << ' ' << int(p.hitClass) << ' ' << (p.leftOut.empty() ? 0 : 1) << ' ' << n;
            for (size_t k = 0; k < n; ++k) os << ' ' << p.steps[k] << ' ' << p.velocities[k];
        }
        os << "\n";
    }
    return os.str();
}

// Reads what cacheText wrote. The header must match exactly, otherwise the cache counts as made
// with other settings and out stays empty. On a damaged line it returns false with the line's
// number in the error, and out holds the examples before it, so callers must check the result
// before using them.
bool readCache(const std::string& text, const std::string& header, std::vector<Example>& out, std::string& error) {
    out.clear();
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != header) {
        error = "made with other settings";
        return false;
    }
    for (int lineNo = 2; std::getline(in, line); ++lineNo) {
        std::istringstream ls(line);
        Example ex;
        int ok = 0;
        std::string kit;
        // The label is later used as an index into the model's genres, so one out of range is
        // treated as damage.
        if (!(ls >> ex.split >> ex.label >> ex.seed >> kit >> ok) || ex.split < kTrain || ex.split > kTest ||
            ex.label < 0 || ex.label >= int(tbx::ml::set1::kGenreCount)) {
            error = "line " + std::to_string(lineNo) + " is damaged";
            return false;
        }
        ex.kitName = kitOfWord(kit);
        ex.kit.ok = ok == 1;
        if (!ex.kit.ok) {
            // The refusal is the rest of the line, spaces included, once the blank before it is
            // skipped.
            std::getline(ls >> std::ws, ex.kit.message);
            out.push_back(std::move(ex));
            continue;
        }
        size_t parts = 0;
        // The limits of 64 parts here and 4096 steps below stop a damaged count before it drives
        // the loops.
        bool good = bool(ls >> ex.kit.bpm >> ex.kit.swing >> ex.kit.bars >> parts) && parts <= 64;
        for (size_t p = 0; good && p < parts; ++p) {
            tbx::KitPart part;
            int hitClass = 0, left = 0;
            size_t n = 0;
            good = bool(ls >> hitClass >> left >> n) && n <= 4096;
            part.hitClass = static_cast<tbx::HitClass>(hitClass);
            // The cache stores only whether a part was left out, not why, so any text that isn't
            // empty will do.
            if (left != 0) part.leftOut = "left out";
            // Stops at the first pair that can't be read; the check after the parts then rejects
            // the whole line.
            for (size_t k = 0; good && k < n; ++k) {
                int step = 0, vel = 0;
                good = bool(ls >> step >> vel);
                part.steps.push_back(step);
                part.velocities.push_back(vel);
            }
            ex.kit.parts.push_back(std::move(part));
        }
        if (!good) {
            error = "line " + std::to_string(lineNo) + " is damaged";
            return false;
        }
        out.push_back(std::move(ex));
    }
    return true;
}

}  // namespace genre_trainer
