// tbx_genre_trainer_run: trains the genre model on loops of our own generator
// and, when asked, writes it as src/analysis/genre_model_set1.cpp.
//
//   tbx_genre_trainer_run --work DIR [--front slicer|truth] [--threads N]
//       [--train-seeds N] [--validation-seeds N] [--test-seeds N] [--library-seed S] [--styles ID,ID...]
//       [--kits DIR|none] [--kit-seeds TRAIN,VALIDATION,TEST] [--kit-training yes|no] [--figures N]
//       [--figure-seeds TRAIN,VALIDATION] [--family-styles yes|no]
//       [--with-truth N] [--seed S] [--epochs N] [--patience N] [--batch N] [--lr X] [--decay X]
//       [--dropout X] [--family-weight X] [--out-scale X|calibrated] [--out src/analysis/genre_model_set1.cpp]
//
// Stages: three demo libraries (training kits, test kits, the slicer's
// reference) are made in DIR once; the loops are made, played and turned into
// kits, and their grooves cached in DIR (reused while the settings match);
// the float network is trained, quantised and the integer model measured on
// the test loops through the program's own guesser. Output on stdout is
// plain and the same on every run; timings go to stderr, progress too when
// it is a terminal. MODEL.md says which settings made the committed model.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "analysis/loop_kit_ref.h"
#include "demolib/demolib.h"
#include "genre-trainer/dataset.h"
#include "genre-trainer/network.h"
#include "genre-trainer/quantise.h"
#include "library/catalog.h"
#include "library/parallel.h"
#include "library/sha2.h"
#include "model/file_io.h"
#include "rules/rules.h"
#include "rules/rules_text.h"

namespace {

namespace fs = std::filesystem;
using namespace genre_trainer;

const char* const kUsage =
    "usage: tbx_genre_trainer_run --work DIR [--front slicer|truth] [--threads N]\n"
    "         [--train-seeds N] [--validation-seeds N] [--test-seeds N] [--library-seed S] [--styles ID,ID...]\n"
    "         [--kits DIR|none] [--kit-seeds TRAIN,VALIDATION,TEST] [--kit-training yes|no]\n"
    "         [--figures N] [--figure-seeds TRAIN,VALIDATION] [--family-styles yes|no] [--with-truth N]\n"
    "         [--seed S] [--epochs N] [--patience N] [--batch N] [--lr X] [--decay X] [--dropout X]\n"
    "         [--family-weight X] [--out-scale X|calibrated]\n"
    "         [--out FILE]\n";

// The largest cache the trainer reads back.
constexpr size_t kMaxCacheBytes = size_t(1) << 30;
// The synthesised kits: 1..8 train, 9..12 are held out.
constexpr int kSynthKits = 12;

struct Options {
    std::string work;
    Front front = Front::Slicer;
    int threads = 8;
    SeedPlan plan;
    uint64_t librarySeed = 1;
    std::string styles;
    TrainOptions train;
    int truthSeeds = 0;  // extra training loops read by the truth front end
    // Other people's kits: the Hydrogen kits under `kits` (none when empty)
    // and the synthesised kits, `kitPlan` loops per genre and kit.
    std::string kits;
    KitPlan kitPlan;
    bool kitTraining = true;  // false: the kits' loops are measured on only
    // Loops of the styles no guess names (not counted in sixteenths: 12/8,
    // 6/8, 9/8...) made too, to teach only their family.
    bool familyStyles = false;
    int figures = 300;  // loops of the loop maker's genre figures on the held-out kits, measured on
    // Loops of the same figures on the training kits, per figure and kit,
    // to learn from and to stop training by.
    FigurePlan figurePlan;
    // One logit unit: the program's fixed size by default; 0: as calibrated.
    double outScale = 0.00029832669;
    std::string out;
};

class Clock {
public:
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return s;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool wholeNumber(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;  // a number past 2^64 - 1 must not read as the largest one
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

bool realNumber(const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        uint64_t n = 0;
        double x = 0;
        if (arg == "--work") {
            o.work = value;
        } else if (arg == "--front") {
            if (value == "slicer")
                o.front = Front::Slicer;
            else if (value == "truth")
                o.front = Front::Truth;
            else
                return false;
        } else if (arg == "--threads" && wholeNumber(value, 256, n) && n >= 1) {
            o.threads = int(n);
        } else if (arg == "--train-seeds" && wholeNumber(value, 100000, n) && n >= 1) {
            o.plan.train = int(n);
        } else if (arg == "--validation-seeds" && wholeNumber(value, 100000, n) && n >= 1) {
            o.plan.validation = int(n);
        } else if (arg == "--test-seeds" && wholeNumber(value, 100000, n) && n >= 1) {
            o.plan.test = int(n);
        } else if (arg == "--library-seed" && wholeNumber(value, UINT64_MAX - 2, n)) {
            o.librarySeed = n;
        } else if (arg == "--out-scale" && (value == "calibrated" || realNumber(value, 1e-9, 1.0, x))) {
            o.outScale = value == "calibrated" ? 0.0 : x;
        } else if (arg == "--with-truth" && wholeNumber(value, 100000, n)) {
            o.truthSeeds = int(n);
        } else if (arg == "--kits") {
            o.kits = value == "none" ? "" : value;
        } else if (arg == "--kit-seeds") {
            std::stringstream list(value);
            std::string a, b, c;
            uint64_t t = 0, v = 0, e = 0;
            if (!std::getline(list, a, ',') || !std::getline(list, b, ',') || !std::getline(list, c) ||
                !wholeNumber(a, 10000, t) || !wholeNumber(b, 10000, v) || !wholeNumber(c, 10000, e))
                return false;
            o.kitPlan = {int(t), int(v), int(e)};
        } else if (arg == "--kit-training" && (value == "yes" || value == "no")) {
            o.kitTraining = value == "yes";
        } else if (arg == "--family-styles" && (value == "yes" || value == "no")) {
            o.familyStyles = value == "yes";
        } else if (arg == "--figure-seeds") {
            std::stringstream list(value);
            std::string a, b;
            uint64_t t = 0, v = 0;
            if (!std::getline(list, a, ',') || !std::getline(list, b) || !wholeNumber(a, 10000, t) ||
                !wholeNumber(b, 10000, v))
                return false;
            o.figurePlan = {int(t), int(v)};
        } else if (arg == "--figures" && wholeNumber(value, 100000, n)) {
            o.figures = int(n);
        } else if (arg == "--styles") {
            o.styles = value;
        } else if (arg == "--seed" && wholeNumber(value, UINT64_MAX, n)) {
            o.train.seed = n;
        } else if (arg == "--epochs" && wholeNumber(value, 100000, n) && n >= 1) {
            o.train.maxEpochs = int(n);
        } else if (arg == "--patience" && wholeNumber(value, 100000, n) && n >= 1) {
            o.train.patience = int(n);
        } else if (arg == "--batch" && wholeNumber(value, 65536, n) && n >= 1) {
            o.train.batchSize = int(n);
        } else if (arg == "--lr" && realNumber(value, 1e-7, 1.0, x)) {
            o.train.learningRate = x;
        } else if (arg == "--decay" && realNumber(value, 0.0, 1.0, x)) {
            o.train.weightDecay = x;
        } else if (arg == "--dropout" && realNumber(value, 0.0, 0.9, x)) {
            o.train.dropout = x;
        } else if (arg == "--family-weight" && realNumber(value, 0.0, 100.0, x)) {
            o.train.familyWeight = x;
        } else if (arg == "--out") {
            o.out = value;
        } else {
            return false;
        }
    }
    // The figures are loops of sound: the truth front end has no notes to
    // read from them.
    if (o.front == Front::Truth && o.figurePlan.train + o.figurePlan.validation > 0) return false;
    return !o.work.empty();
}

// The rulebook the program uses with the demo libraries (version 3).
const tbx::Rules& libraryRules() {
    const tbx::Rules& base = tbx::Rules::embedded();
    return base.library3_rules ? *base.library3_rules : base;
}

// A demo library made once in `dir` and scanned.
std::shared_ptr<const tbx::Catalog> library(const fs::path& dir, uint64_t seed, int threads, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir / "Library", ec)) {
        tbxdemo::DemoOptions d;
        d.version = 3;
        d.out = dir.string();
        d.seed = seed;
        d.threads = threads;
        tbxdemo::DemoSummary summary;
        if (!tbxdemo::makeDemoLibrary(tbx::Rules::embedded(), d, summary, error)) return nullptr;
    }
    // No user folder: the loops take only the library's sounds.
    return tbx::Catalog::scan((dir / "Library").string(), tbx::Rules::embedded(), "", threads);
}

void showProgress(const char* label, size_t done, size_t total) {
    static const bool terminal = isatty(2) != 0;
    if (!terminal) {
        // A log file: a line now and then.
        if (done % 500 == 0 || done == total) std::fprintf(stderr, "%s %zu/%zu\n", label, done, total);
        return;
    }
    std::fprintf(stderr, "\r%s %zu/%zu", label, done, total);
    if (done == total) std::fprintf(stderr, "\n");
}

std::vector<float> networkInput(const std::vector<float>& features) {
    std::vector<float> in(features.size());
    for (size_t i = 0; i < features.size(); ++i)
        in[i] = float(tbx::ml::quantiseInput(features[i], tbx::ml::set1::kGenreInScale)) * tbx::ml::set1::kGenreInScale;
    return in;
}

std::vector<float> featuresOf(const tbx::LoopKit& kit) {
    std::vector<float> f(static_cast<size_t>(tbx::ml::kGenreFeatures));
    tbx::ml::genreFeatures(kit, f.data());
    return f;
}

struct Tally {
    int loops = 0, sliced = 0, top1 = 0, top3 = 0, family = 0;
};

double pct(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void printTally(const char* label, const Tally& t) {
    std::printf("  %-20s %5d loops (%5d sliced)  genre top-1 %5.1f%%  genre top-3 %5.1f%%  family first %5.1f%%\n",
                label, t.loops, t.sliced, pct(t.top1, t.loops), pct(t.top3, t.loops), pct(t.family, t.loops));
}

void printScores(const char* label, const Scores& s) {
    std::printf("  %-20s loss %.4f  genre top-1 %5.1f%%  genre top-3 %5.1f%%  family first %5.1f%%\n", label, s.loss,
                100.0 * s.top1, 100.0 * s.top3, 100.0 * s.familyFirst);
}

// The seed of the loop maker's figures measured on (ELSEWHERE.md's).
constexpr uint64_t kFiguresSeed = 7;

// One model's guesses over a set of loops: the figures overall and per
// family, and which family it named first for each loop's own.
struct Measured {
    Tally all, sliced, dry, zorva;
    std::map<std::string, Tally> byFamily;
    std::map<std::string, std::map<std::string, int>> confusion;  // true family -> first named ("-": no guess)

    void add(tbx::ml::GenreGuesser& guesser, const tbx::LoopKit& kit, const std::string& id,
             const tbx::Rules& rules, bool withZorva) {
        std::string family;
        for (size_t i = 0; i < tbx::ml::set1::kGenreIds.size(); ++i)
            if (tbx::ml::set1::kGenreIds[i] == id) family = std::string(tbx::ml::set1::kGenreFamilies[i]);
        Tally one;
        one.loops = 1;
        one.sliced = kit.ok;
        std::string named = "-";
        if (kit.ok) {
            const tbx::ml::GenreHint hint = guesser.guess(kit, rules);
            if (hint.ok) {
                for (size_t k = 0; k < hint.genres.size(); ++k)
                    if (hint.genres[k].id == id) {
                        one.top1 = k == 0;
                        one.top3 = 1;
                    }
                if (!hint.families.empty()) named = hint.families[0].name;
                one.family = named == family;
            }
        }
        ++confusion[family][named];
        std::vector<Tally*> tallies = {&all, &byFamily[family], withZorva ? &zorva : &dry};
        if (kit.ok) tallies.push_back(&sliced);
        for (Tally* t : tallies) {
            t->loops += one.loops;
            t->sliced += one.sliced;
            t->top1 += one.top1;
            t->top3 += one.top3;
            t->family += one.family;
        }
    }

    void print(bool withConfusion) const {
        printTally("all", all);
        printTally("sliced only", sliced);
        if (zorva.loops > 0) {
            printTally("master effect off", dry);
            printTally("master effect on", zorva);
        }
        std::printf("  per family:\n");
        for (const auto& [family, t] : byFamily) printTally(family.c_str(), t);
        if (!withConfusion) return;
        // Rows: the loops' own family; columns: the family named first.
        std::vector<std::string> columns;
        for (const auto& [family, row] : confusion)
            for (const auto& [named, n] : row)
                if (std::find(columns.begin(), columns.end(), named) == columns.end()) columns.push_back(named);
        std::sort(columns.begin(), columns.end());
        std::printf("  family named first (columns) for the loops' own (rows), \"-\" not sliced or no guess:\n");
        std::printf("  %-20s", "");
        for (size_t c = 0; c < columns.size(); ++c) std::printf(" %5.5s", columns[c].c_str());
        std::printf("\n");
        for (const auto& [family, row] : confusion) {
            std::printf("  %-20s", family.c_str());
            for (const std::string& c : columns) {
                const auto it = row.find(c);
                std::printf(" %5d", it == row.end() ? 0 : it->second);
            }
            std::printf("\n");
        }
    }
};

// The figure loops on the training kits, kept in a cache of their own beside
// the grooves' so that another count of figures leaves the generator's loops
// cached. Its header is the grooves' settings and the figure plan; its first
// loop is made again, as the grooves' are, to see that the loop maker and the
// slicer still give the same kit. False when the cache cannot be written.
bool figureExamples(const Options& o, const Sources& sources, const std::vector<FigureJob>& jobs,
                    const std::string& groovesHeader, std::vector<Example>& out) {
    std::ostringstream header;
    header << groovesHeader << "; figures " << o.figurePlan.train << ' ' << o.figurePlan.validation << "; figure sets "
           << kFigureSetSeeds[kTrain] << ' ' << kFigureSetSeeds[kValidation] << "; loops " << jobs.size();
    const fs::path cachePath = fs::path(o.work) / (std::string("figures-") + frontName(o.front) + ".txt");
    tbx::FileRead file = tbx::readFileCapped(cachePath, kMaxCacheBytes);
    std::string why;
    if (file.ok() && readCache(file.bytes, header.str(), out, why) && out.size() == jobs.size()) {
        if (jobs.empty() || cacheText("", makeFigureExamples(sources, {jobs[0]}, 1, {})) == cacheText("", {out[0]})) {
            std::fprintf(stderr, "figure loops read from %s\n", cachePath.string().c_str());
            return true;
        }
        why = "made by other code";
    }
    if (file.ok())
        std::fprintf(stderr, "tbx_genre_trainer_run: %s: %s; making the figure loops again\n",
                     cachePath.string().c_str(), why.c_str());
    Clock clock;
    out = makeFigureExamples(sources, jobs, o.threads,
                             [](size_t done, size_t total) { showProgress("figure loops", done, total); });
    std::fprintf(stderr, "figure loops made in %.1f s\n", clock.lap());
    if (const std::string error = tbx::writeFileAtomic(cachePath, cacheText(header.str(), out)); !error.empty()) {
        std::fprintf(stderr, "tbx_genre_trainer_run: %s: %s\n", cachePath.string().c_str(), error.c_str());
        return false;
    }
    return true;
}

int run(const Options& o) {
    Clock clock;
    const tbx::Rules& rules = libraryRules();
    std::vector<int> genres = trainedGenres(rules);
    if (!o.styles.empty()) {
        std::vector<int> chosen;
        std::stringstream list(o.styles);
        for (std::string id; std::getline(list, id, ',');) {
            const auto it = std::find_if(genres.begin(), genres.end(),
                                         [&](int g) { return tbx::ml::set1::kGenreIds[size_t(g)] == id; });
            if (it == genres.end()) {
                std::fprintf(stderr, "tbx_genre_trainer_run: not a genre the model is trained for: %s\n", id.c_str());
                return 2;
            }
            chosen.push_back(*it);
        }
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        genres = chosen;
    }
    const std::string rulesSha = tbx::Sha256::hex(tbx::embeddedRulesText().data(), tbx::embeddedRulesText().size());
    std::printf("rulebook sha256: %s\n", rulesSha.c_str());
    std::printf("front: %s\n", frontName(o.front));
    std::printf("genres: %zu of %zu (counted in sixteenths)\n", genres.size(), size_t(tbx::ml::set1::kGenreCount));
    // The loops made: the trained genres', and with --family-styles those of
    // the styles no guess names, which teach only their family.
    std::vector<int> made = genres;
    if (o.familyStyles) {
        const std::vector<int> familyOnly = familyOnlyGenres(rules);
        std::printf("styles that teach only their family:");
        for (int g : familyOnly) std::printf(" %s", std::string(tbx::ml::set1::kGenreIds[size_t(g)]).c_str());
        std::printf("\n");
        made.insert(made.end(), familyOnly.begin(), familyOnly.end());
        std::sort(made.begin(), made.end());
    }
    std::printf("seeds per genre: train %d, validation %d, test %d\n", o.plan.train, o.plan.validation, o.plan.test);
    std::printf("demo libraries: training kits seed %" PRIu64 ", test kits seed %" PRIu64 ", reference seed %" PRIu64
                "\n",
                o.librarySeed, o.librarySeed + 1, o.librarySeed + 2);

    // Other people's kits: the Hydrogen kits found and the synthesised ones.
    Sources sources;
    std::vector<std::string> kitNames;
    if (!o.kits.empty()) {
        for (const std::string& folder : tbxdemo::hydrogenKitFolders(o.kits)) {
            tbxdemo::ElsewhereKit kit;
            std::vector<std::string> problems;
            std::string why;
            if (!tbxdemo::loadHydrogenKit(folder, kit, problems, why)) {
                std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", why.c_str());
                continue;
            }
            sources.kits.push_back(std::move(kit));
        }
        for (int k = 1; k <= kSynthKits; ++k) sources.kits.push_back(tbxdemo::synthKit(k));
        for (const tbxdemo::ElsewhereKit& k : sources.kits) kitNames.push_back(k.name);
        std::printf("other kits: training");
        for (const std::string& k : kitsForSplit(kitNames, kTrain)) std::printf(" [%s]", k.c_str());
        std::printf("\n  held out");
        for (const std::string& k : kitsForSplit(kitNames, kTest)) std::printf(" [%s]", k.c_str());
        std::printf("\nloops per genre and kit: train %d, validation %d, test %d\n", o.kitPlan.train,
                    o.kitPlan.validation, o.kitPlan.test);
        std::printf("genre figures per figure and training kit: train %d, validation %d (sets of seeds %" PRIu64
                    ", %" PRIu64 ")\n",
                    o.figurePlan.train, o.figurePlan.validation, kFigureSetSeeds[kTrain], kFigureSetSeeds[kValidation]);
    }
    const KitPlan kitPlan = kitNames.empty() ? KitPlan{} : o.kitPlan;
    const std::vector<LoopJob> jobs = planLoops(o.plan, kitPlan, made, kitNames);

    // The cache of grooves.
    std::ostringstream header;
    header << "tambrix genre grooves 2; front " << frontName(o.front) << "; rules " << rulesSha << "; libraries "
           << o.librarySeed << "; seeds " << o.plan.train << ' ' << o.plan.validation << ' ' << o.plan.test
           << "; kit seeds " << kitPlan.train << ' ' << kitPlan.validation << ' ' << kitPlan.test << "; kits "
           << kitNames.size() << "; genres";
    for (int g : made) header << ' ' << g;
    const fs::path cachePath = fs::path(o.work) / (std::string("grooves-") + frontName(o.front) + ".txt");
    std::vector<Example> examples;
    double makeSeconds = 0, loopSeconds = 0;
    bool cached = false;
    {
        tbx::FileRead file = tbx::readFileCapped(cachePath, kMaxCacheBytes);
        std::string why;
        if (file.ok() && readCache(file.bytes, header.str(), examples, why)) {
            cached = true;
        } else if (file.ok()) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s: %s; making the loops again\n", cachePath.string().c_str(),
                         why.c_str());
        }
    }
    const fs::path libs = fs::path(o.work) / "libraries";
    std::string error;
    // The libraries are made and scanned on first need.
    const auto loadLibraries = [&](bool all) {
        std::error_code ec;
        fs::create_directories(libs, ec);
        if (!sources.trainLibrary)
            sources.trainLibrary =
                library(libs / ("kits-" + std::to_string(o.librarySeed)), o.librarySeed, o.threads, error);
        if (!all || !sources.trainLibrary) return sources.trainLibrary != nullptr;
        if (!sources.testLibrary)
            sources.testLibrary =
                library(libs / ("kits-" + std::to_string(o.librarySeed + 1)), o.librarySeed + 1, o.threads, error);
        if (sources.testLibrary && !sources.referenceLibrary)
            sources.referenceLibrary =
                library(libs / ("kits-" + std::to_string(o.librarySeed + 2)), o.librarySeed + 2, o.threads, error);
        if (!sources.referenceLibrary) return false;
        if (o.front == Front::Slicer && !sources.reference)
            sources.reference = tbx::prepareLoopKit(*sources.referenceLibrary);
        return true;
    };
    if (cached) {
        // The settings in the header say nothing of the code that made the
        // loops: the first training and the first test loop are made again,
        // and a generator, player or slicer that changed since makes all.
        if (!loadLibraries(true)) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", error.c_str());
            return 1;
        }
        for (int check = 0; check < 4; ++check) {
            if (!cached) break;
            const int split = check % 2 == 0 ? kTrain : kTest;
            const bool onKit = check >= 2;
            const auto it = std::find_if(examples.begin(), examples.end(), [&](const Example& ex) {
                return ex.split == split && ex.kitName.empty() != onKit;
            });
            if (it == examples.end()) continue;
            const Example again = makeExample(sources, o.front, split, it->label, it->seed, it->kitName);
            if (cacheText("", {again}) != cacheText("", {*it})) {
                std::fprintf(stderr, "tbx_genre_trainer_run: %s was made by other code; making the loops again\n",
                             cachePath.string().c_str());
                cached = false;
            }
        }
    }
    if (!cached) {
        if (!loadLibraries(true)) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "libraries ready in %.1f s\n", clock.lap());
        examples = makeExamples(sources, o.front, jobs, o.threads,
                                [](size_t done, size_t total) { showProgress("loops", done, total); });
        makeSeconds = clock.lap();
        for (const Example& ex : examples) loopSeconds += ex.seconds;
        if (const std::string why = tbx::writeFileAtomic(cachePath, cacheText(header.str(), examples)); !why.empty()) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s: %s\n", cachePath.string().c_str(), why.c_str());
            return 1;
        }
    }
    std::vector<Example> figureLoops;
    if (const std::vector<FigureJob> figureJobs = planFigures(o.figurePlan, made, kitNames); !figureJobs.empty()) {
        if (!loadLibraries(true) || !figureExamples(o, sources, figureJobs, header.str(), figureLoops)) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", error.empty() ? "no figure loops" : error.c_str());
            return 1;
        }
    }
    // Extra training loops read straight from their notes: the clean grooves
    // teach the styles, the sliced ones what the slicer makes of them. They
    // are made again on every run (a second at most) and never cached.
    std::vector<Example> truthExamples;
    if (o.truthSeeds > 0) {
        if (!loadLibraries(false)) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", error.c_str());
            return 1;
        }
        SeedPlan truthPlan;
        truthPlan.train = o.truthSeeds;
        truthPlan.validation = 0;
        truthPlan.test = 0;
        truthExamples = makeExamples(sources, Front::Truth, planLoops(truthPlan, {}, genres, {}), o.threads, {});
    }

    // Sizes and refusals.
    int counts[3] = {0, 0, 0}, refused[3] = {0, 0, 0}, onKits[3] = {0, 0, 0};
    std::map<std::string, int> reasons;
    for (const Example& ex : examples) {
        ++counts[ex.split];
        onKits[ex.split] += !ex.kitName.empty();
        if (!ex.kit.ok) {
            ++refused[ex.split];
            ++reasons[ex.kit.message];
        }
    }
    std::printf("loops: train %d, validation %d, test %d (of them played on other kits: %d, %d, %d)\n", counts[kTrain],
                counts[kValidation], counts[kTest], onKits[kTrain], onKits[kValidation], onKits[kTest]);
    if (!truthExamples.empty())
        std::printf("extra training loops read from their notes: %zu (seeds 1..%d)\n", truthExamples.size(),
                    o.truthSeeds);
    std::printf("not sliced: train %d, validation %d, test %d\n", refused[kTrain], refused[kValidation],
                refused[kTest]);
    for (const auto& [why, n] : reasons) std::printf("  %5d %s\n", n, why.c_str());
    if (!figureLoops.empty()) {
        int figureCounts[2] = {0, 0}, figureRefused[2] = {0, 0};
        for (const Example& ex : figureLoops) {
            ++figureCounts[ex.split];
            figureRefused[ex.split] += !ex.kit.ok;
        }
        std::printf("genre figures on the training kits: train %d (%d not sliced), validation %d (%d not sliced)\n",
                    figureCounts[kTrain], figureRefused[kTrain], figureCounts[kValidation], figureRefused[kValidation]);
    }
    if (cached)
        std::fprintf(stderr, "grooves read from %s\n", cachePath.string().c_str());
    else
        std::fprintf(stderr, "loops made in %.1f s (%.3f s per loop on one thread)\n", makeSeconds,
                     examples.empty() ? 0.0 : loopSeconds / double(examples.size()));

    // Features as the network sees them; refused loops teach nothing.
    Batch sets[3];
    std::vector<std::vector<float>> calibration;
    for (Batch& b : sets) b.width = tbx::ml::kGenreFeatures;
    for (const Example& ex : examples) {
        if (!ex.kit.ok || (!o.kitTraining && ex.split != kTest && !ex.kitName.empty())) continue;
        const std::vector<float> f = featuresOf(ex.kit);
        const std::vector<float> in = networkInput(f);
        sets[ex.split].x.insert(sets[ex.split].x.end(), in.begin(), in.end());
        sets[ex.split].y.push_back(ex.label);
        if (ex.split == kTrain) calibration.push_back(f);
    }
    for (const Example& ex : figureLoops) {
        if (!ex.kit.ok) continue;
        const std::vector<float> f = featuresOf(ex.kit);
        const std::vector<float> in = networkInput(f);
        sets[ex.split].x.insert(sets[ex.split].x.end(), in.begin(), in.end());
        sets[ex.split].y.push_back(ex.label);
        if (ex.split == kTrain) calibration.push_back(f);
    }
    for (const Example& ex : truthExamples) {
        if (!ex.kit.ok) continue;
        const std::vector<float> in = networkInput(featuresOf(ex.kit));
        sets[kTrain].x.insert(sets[kTrain].x.end(), in.begin(), in.end());
        sets[kTrain].y.push_back(ex.label);
    }
    if (sets[kTrain].rows() == 0 || sets[kValidation].rows() == 0) {
        std::fprintf(stderr, "tbx_genre_trainer_run: no training or validation loop was sliced\n");
        return 1;
    }
    std::vector<bool> trained(tbx::ml::set1::kGenreCount, false);
    for (int g : genres) trained[size_t(g)] = true;

    clock.lap();
    TrainReport report;
    const std::vector<FloatLayer> floats =
        trainNetwork(sets[kTrain], sets[kValidation], trained, o.train, report, [](int epoch, const Scores& v) {
            static const bool terminal = isatty(2) != 0;
            if (terminal)
                std::fprintf(stderr, "\repoch %d: validation loss %.4f top-1 %.1f%% top-3 %.1f%% family %.1f%%   ",
                             epoch, v.loss, 100 * v.top1, 100 * v.top3, 100 * v.familyFirst);
        });
    if (isatty(2)) std::fprintf(stderr, "\n");
    const double trainSeconds = clock.lap();
    std::printf("training on the other kits' loops too: %s\n", o.kitTraining ? "yes" : "no");
    std::printf("training: seed %" PRIu64 ", batch %d, lr %g, decay %g, dropout %g, family weight %g, %d epochs, kept epoch %d\n",
                o.train.seed, o.train.batchSize, o.train.learningRate, o.train.weightDecay, o.train.dropout,
                o.train.familyWeight, report.epochs, report.bestEpoch);
    std::printf("float network (sliced loops only):\n");
    printScores("train", report.train);
    printScores("validation", report.validation);
    printScores("test", evaluateFloat(floats, sets[kTest], trained));

    QuantModel model;
    if (!quantise(floats, calibration, model, error, o.outScale)) {
        std::fprintf(stderr, "tbx_genre_trainer_run: %s\n", error.c_str());
        return 1;
    }
    const std::vector<tinynn::Dense> dense = denseLayers(model);
    const tbx::ml::GenreModel runtime(std::span<const tinynn::Dense, 3>(dense.data(), 3), model.outScale, model.sha256);
    if (!runtime.check().ok) {
        std::fprintf(stderr, "tbx_genre_trainer_run: the quantised model fails its check: %s\n",
                     runtime.check().error.c_str());
        return 1;
    }

    // The integer model through the program's own guesser, beside the
    // compiled-in one, on every test loop: a loop the slicer refused is a
    // miss. Our own loops (demo library sounds) and the held-out kits'
    // loops are counted apart, and so are the loop maker's genre figures
    // played on the held-out kits (the set `tbxtool genre-report` reads).
    std::vector<Measured> ours(2), kits(2), figures(2), validationFigures(2), familyOnlyLoops(2);
    std::vector<bool> trainedGenre(tbx::ml::set1::kGenreCount, false);
    for (int g : genres) trainedGenre[size_t(g)] = true;
    std::vector<tbx::LoopKit> figureKits;
    std::vector<std::string> figureStyles;
    if (o.figures > 0 && sources.reference) {
        const std::vector<std::string> heldOut = kitsForSplit(kitNames, kTest);
        if (!heldOut.empty()) {
            const std::vector<tbxdemo::LoopSpec> specs = tbxdemo::elsewhereSet(o.figures, kFiguresSeed, heldOut);
            figureKits.resize(specs.size());
            tbx::parallelFor(specs.size(), o.threads, [&](size_t i) { figureKits[i] = figureKit(sources, specs[i]); });
            for (const tbxdemo::LoopSpec& spec : specs) figureStyles.push_back(tbxdemo::patternStyle(spec.pattern));
        }
    }
    {
        tbx::ml::WorkerScope worker;
        tbx::ml::GenreGuesser trainedGuesser(runtime), compiledGuesser;
        tbx::ml::GenreGuesser* guessers[2] = {&compiledGuesser, &trainedGuesser};
        for (int m = 0; m < 2; ++m) {
            for (const Example& ex : examples) {
                if (ex.split != kTest) continue;
                const std::string id(tbx::ml::set1::kGenreIds[size_t(ex.label)]);
                const bool zorva = ex.kitName.empty() && variationFor(id, ex.seed).zorva > 0;
                // The styles no guess names are counted apart: only their
                // family can be right.
                std::vector<Measured>& set =
                    !trainedGenre[size_t(ex.label)] ? familyOnlyLoops : ex.kitName.empty() ? ours : kits;
                set[size_t(m)].add(*guessers[m], ex.kit, id, rules, zorva);
            }
            for (size_t i = 0; i < figureKits.size(); ++i)
                figures[size_t(m)].add(*guessers[m], figureKits[i], figureStyles[i], tbx::Rules::embedded(), false);
            for (const Example& ex : figureLoops)
                if (ex.split == kValidation)
                    validationFigures[size_t(m)].add(*guessers[m], ex.kit,
                                                     std::string(tbx::ml::set1::kGenreIds[size_t(ex.label)]),
                                                     tbx::Rules::embedded(), false);
        }
    }
    const double evalSeconds = clock.lap();
    std::printf("integer model: output unit %.9g, sha256 %s\n", double(model.outScale), model.sha256.c_str());
    const char* const modelNames[2] = {"compiled-in model", "this model"};
    for (int m = 0; m < 2; ++m) {
        std::printf("%s, test loops of our own sounds (kits of the test library, not heard in training; "
                    "not sliced = miss):\n",
                    modelNames[m]);
        ours[size_t(m)].print(m == 1);
        if (kits[size_t(m)].all.loops > 0) {
            std::printf("%s, test loops played on the held-out kits:\n", modelNames[m]);
            kits[size_t(m)].print(m == 1);
        }
        if (familyOnlyLoops[size_t(m)].all.loops > 0) {
            std::printf("%s, test loops of the styles no guess names (our own sounds and the held-out kits; "
                        "only the family can be right):\n",
                        modelNames[m]);
            familyOnlyLoops[size_t(m)].print(m == 1);
        }
        if (figures[size_t(m)].all.loops > 0) {
            std::printf("%s, the loop maker's genre figures on the held-out kits (seed %d):\n", modelNames[m],
                        int(kFiguresSeed));
            figures[size_t(m)].print(true);
        }
        if (validationFigures[size_t(m)].all.loops > 0) {
            std::printf("%s, validation loops of the genre figures on the training kits (seed %" PRIu64
                        "; they decided when training stopped):\n",
                        modelNames[m], kFigureSetSeeds[kValidation]);
            validationFigures[size_t(m)].print(true);
        }
    }
    std::fprintf(stderr, "training %.1f s, quantising and measuring %.1f s\n", trainSeconds, evalSeconds);

    if (!o.out.empty()) {
        std::ostringstream note;
        note << "The genre model \"set1\", trained by tools/genre-trainer (tbx_genre_trainer_run) on loops of the\n"
             << "generator for every style counted in sixteenths, read back by the " << frontName(o.front)
             << " front end:\n"
             << counts[kTrain] - refused[kTrain] << " training loops, " << counts[kValidation] - refused[kValidation]
             << " validation loops, training seed " << o.train.seed << ",\n"
             << "rulebook sha256 " << rulesSha << ".\n"
             << "tools/genre-trainer/MODEL.md has the commands to make it again and its measured accuracy.\n"
             << "Generated; do not edit.";
        if (const std::string why = tbx::writeFileAtomic(o.out, modelSource(model, note.str())); !why.empty()) {
            std::fprintf(stderr, "tbx_genre_trainer_run: %s: %s\n", o.out.c_str(), why.c_str());
            return 1;
        }
        std::printf("written: %s\n", o.out.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return run(o);
}
