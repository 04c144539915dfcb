/*
 * Tests the trainer's stages in turn: storing grooves in a text cache, planning which kit plays
 * which loop, varying and rendering a loop, reading the parts off a loop's notes, and training the
 * network. The planning tests count jobs against figures worked out from the plan, and the
 * training tests use small generated grooves that can be told apart easily. Where a result should
 * depend on the seed alone, it is compared for exact equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "genre-trainer/dataset.h"
#include "genre-trainer/network.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

using namespace genre_trainer;

// Steps and velocities are separate lists matched by position, and nothing here makes their
// lengths agree.
tbx::KitPart part(tbx::HitClass c, std::vector<int> steps, std::vector<int> velocities, std::string leftOut = "") {
    tbx::KitPart p;
    p.hitClass = c;
    p.steps = std::move(steps);
    p.velocities = std::move(velocities);
    p.leftOut = std::move(leftOut);
    return p;
}

// Lets two kits be compared by the numbers computed from them, so a difference that does not reach
// the features does not count.
std::array<float, tbx::ml::kGenreFeatures> features(const tbx::LoopKit& kit) {
    std::array<float, tbx::ml::kGenreFeatures> f{};
    tbx::ml::genreFeatures(kit, f.data());
    return f;
}

// The cache must give back every input the guesser reads, to the bit, and
// refuse a cache made with other settings or cut short.
TEST(GenreTrainerCache, GroovesComeBackExactlyAndOtherSettingsAreRefused) {
    // The three examples cover the three splits, and the second has a message in place of a
    // groove. Between them they hold values that a text format could easily lose.
    std::vector<Example> examples(3);
    examples[0].split = kTrain;
    examples[0].label = 7;
    examples[0].seed = 12;
    examples[0].kit.ok = true;
    examples[0].kit.bpm = 123.456789f;  // no decimal form of few digits
    examples[0].kit.swing = 0.5833333f;
    examples[0].kit.bars = 2;
    // Besides an ordinary part, there is one with a left-out name and one with no steps. Both must
    // come back in their places, as the features are computed from the whole kit.
    examples[0].kit.parts = {part(tbx::HitClass::Kick, {0, 4, 8, 12, 16}, {127, 90, 100, 90, 120}),
                             part(tbx::HitClass::Hats, {2, 6}, {40, 41}, "Vocal"),
                             part(tbx::HitClass::Percussion, {}, {})};
    examples[1].split = kTest;
    examples[1].label = 100;
    examples[1].seed = 99;
    // Spaces, a colon and a literal %20 must survive whatever separators and escapes the cache
    // uses.
    examples[1].kitName = "hydrogen:The Black Pearl 1.0 %20";
    examples[1].kit.message = "That loop is too short.\nSecond line";
    examples[2].split = kValidation;
    examples[2].label = 0;
    examples[2].seed = 1;
    examples[2].kit.ok = true;
    examples[2].kit.bpm = 174.0f;
    examples[2].kit.bars = 4;
    // There is one velocity fewer than there are steps, so the two lists must be stored with their
    // own lengths for the features to agree.
    examples[2].kit.parts = {part(tbx::HitClass::Backbeat, {4, 12, 20, 28, 36}, {100, 100, 100, 100})};

    const std::string text = cacheText("settings A", examples);
    std::vector<Example> back;
    std::string error;
    ASSERT_TRUE(readCache(text, "settings A", back, error)) << error;
    ASSERT_EQ(back.size(), examples.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].split, examples[i].split);
        EXPECT_EQ(back[i].label, examples[i].label);
        EXPECT_EQ(back[i].seed, examples[i].seed);
        EXPECT_EQ(back[i].kitName, examples[i].kitName);
        EXPECT_EQ(back[i].kit.ok, examples[i].kit.ok);
        // Features are compared just for kits that are ok; the failed one is judged by its message
        // below.
        if (examples[i].kit.ok) {
            EXPECT_EQ(features(back[i].kit), features(examples[i].kit)) << i;
        }
    }
    // The newline comes back as a space, so a message does not return exactly as it went in.
    EXPECT_EQ(back[1].kit.message, "That loop is too short. Second line");

    EXPECT_FALSE(readCache(text, "settings B", back, error));
    EXPECT_EQ(error, "made with other settings");
    // Finds the end of the second line, drops the nine characters before it and all that follows,
    // and closes the line again. The settings line is intact, so the refusal must come from the
    // damaged example.
    const std::string cut = text.substr(0, text.find("\n", text.find("\n") + 1) - 9) + "\n";
    EXPECT_FALSE(readCache(cut, "settings A", back, error));
    EXPECT_EQ(error, "line 2 is damaged");
}

// The kits of the held-out set never play a loop the model learns from, and
// no groove (genre and seed) is heard in two splits: either would make the
// held-out figures say nothing of sounds the model never heard.
TEST(GenreTrainerKits, HeldOutKitsOnlyEverPlayTestLoopsAndNoGrooveIsInTwoSplits) {
    // Ten of these fifteen kits are held out, which leaves five for training and validation. The
    // counts below rest on that division.
    const std::vector<std::string> kits = {
        "hydrogen:BJA_Pacific", "hydrogen:The Black Pearl 1.0", "hydrogen:VariBreaks", "hydrogen:Audiophob",
        "hydrogen:ElectricEmpireKit", "hydrogen:ForzeeStereo", "hydrogen:HardElectro1", "hydrogen:circAfrique v4",
        "synth-1", "synth-8", "synth-9", "synth-10", "synth-11", "synth-12", "synth-13"};
    const std::set<std::string> heldOut = {"hydrogen:The Black Pearl 1.0", "hydrogen:VariBreaks", "hydrogen:Audiophob",
                                           "hydrogen:ElectricEmpireKit", "hydrogen:ForzeeStereo",
                                           "hydrogen:HardElectro1", "synth-9", "synth-10", "synth-11", "synth-12"};
    // Checks both directions: a held-out kit must be recognised, and a training kit must not be.
    for (const std::string& k : kits) EXPECT_EQ(heldOutKit(k), heldOut.count(k) == 1) << k;
    SeedPlan plan;
    plan.train = 5;
    plan.validation = 2;
    plan.test = 3;
    const KitPlan kitPlan{4, 2, 3};
    // Three genres, with separate counts for loops without a kit and for each kit. The first plan
    // asks for 5, 2 and 3 loops per genre, the second for 4, 2 and 3 per genre and kit.
    const std::vector<LoopJob> jobs = planLoops(plan, kitPlan, {0, 7, 93}, kits);
    std::map<std::pair<int, uint64_t>, int> splitOfGroove;
    std::map<std::string, int> testLoopsPerKit;
    int demo[3] = {0, 0, 0};
    for (const LoopJob& j : jobs) {
        // An empty kit name marks a loop that no listed kit plays. These are counted per split,
        // and the kit rules do not apply to them.
        if (j.kit.empty()) {
            ++demo[j.split];
        } else if (j.split == kTest) {
            EXPECT_TRUE(heldOut.count(j.kit) == 1) << j.kit << " plays a test loop";
            ++testLoopsPerKit[j.kit];
        } else {
            EXPECT_TRUE(heldOut.count(j.kit) == 0) << j.kit << " plays a " << splitName(j.split) << " loop";
        }
        // The insert fails when the genre and seed are already there, so a groove planned twice
        // within one split is caught as well as one shared between splits.
        const auto [it, fresh] = splitOfGroove.insert({{j.label, j.seed}, j.split});
        EXPECT_TRUE(fresh) << "genre " << j.label << " seed " << j.seed << " made twice";
    }
    EXPECT_EQ(demo[kTrain], 3 * 5);
    EXPECT_EQ(demo[kValidation], 3 * 2);
    EXPECT_EQ(demo[kTest], 3 * 3);
    // Without this a held-out kit that got no loops would go unnoticed, since the loop after it
    // visits only kits that have some.
    ASSERT_EQ(testLoopsPerKit.size(), heldOut.size());
    for (const auto& [kit, n] : testLoopsPerKit) EXPECT_EQ(n, 3 * 3) << kit;
    const size_t trainingKits = kits.size() - heldOut.size();
    // 30 loops without a kit, 3 x 6 x 5 = 90 on the training kits and 3 x 3 x 10 = 90 on the
    // held-out ones make 210.
    EXPECT_EQ(jobs.size(), size_t(3 * (5 + 2 + 3) + 3 * (4 + 2) * trainingKits + 3 * 3 * heldOut.size()));

    // The loop maker's genre figures: played on the training kits only and
    // never for the test split, each figure as often on every kit, only the
    // figures a guess can name among the genres trained, and none of the
    // loops of the figure sets measured with (seeds 7, 11 and 23).
    const auto indexOf = [](const std::string& id) {
        for (size_t i = 0; i < tbx::ml::set1::kGenreIds.size(); ++i)
            if (tbx::ml::set1::kGenreIds[i] == id) return int(i);
        // An unknown id gives -1, which matches no genre index, so a misspelt name fails the
        // counts that use it.
        return -1;
    };
    std::vector<int> genres = trainedGenres(tbx::Rules::embedded());
    // The styles no guess names teach only their family, when asked: every
    // style of the rulebook is one or the other.
    const std::vector<int> familyOnly = familyOnlyGenres(tbx::Rules::embedded());
    for (const char* unnamed : {"jazz_swing", "shuffle_rock"}) {
        ASSERT_EQ(std::count(genres.begin(), genres.end(), indexOf(unnamed)), 0) << unnamed;
        EXPECT_EQ(std::count(familyOnly.begin(), familyOnly.end(), indexOf(unnamed)), 1) << unnamed;
    }
    // Equal totals alone would allow a style to be in both lists and another in neither. The check
    // for overlap that follows is needed too.
    EXPECT_EQ(genres.size() + familyOnly.size(), tbx::Rules::embedded().styles.size());
    for (int g : familyOnly) EXPECT_EQ(std::count(genres.begin(), genres.end(), g), 0) << g;
    // With funk taken out, no funk figure may be planned, and the expected set below has none. The
    // erase needs funk to be in the list, because erasing the end iterator is undefined.
    genres.erase(std::find(genres.begin(), genres.end(), indexOf("funk")));
    const FigurePlan figurePlan{3, 1};
    const std::vector<FigureJob> figureJobs = planFigures(figurePlan, genres, kits);
    // Keyed by split, genre and kit, so an uneven share shows up as a wrong count in one entry
    // even when the total is right.
    std::map<std::tuple<int, int, std::string>, int> perFigureAndKit;
    std::set<uint64_t> figureSeeds;
    for (const FigureJob& f : figureJobs) {
        EXPECT_TRUE(heldOut.count(f.spec.kit) == 0) << f.spec.kit << " plays a figure loop";
        EXPECT_NE(f.split, kTest);
        // The label must agree with the style of the pattern that is played, otherwise the network
        // would be taught the wrong genre.
        EXPECT_EQ(f.label, indexOf(tbxdemo::patternStyle(f.spec.pattern)));
        ++perFigureAndKit[{f.split, f.label, f.spec.kit}];
        figureSeeds.insert(f.spec.seed);
    }
    const std::set<int> figureGenres = {indexOf("hiphop_boombap"), indexOf("hiphop_lofi"), indexOf("trap"),
                                        indexOf("dnb"), indexOf("ukg_2step"), indexOf("dembow"),
                                        indexOf("classic_house"), indexOf("techno"), indexOf("disco"),
                                        indexOf("rock")};
    // Two splits, ten genres and five training kits give 100 entries. Together with the count per
    // entry this rules out both a gap and a surplus.
    EXPECT_EQ(perFigureAndKit.size(), 2 * figureGenres.size() * trainingKits);
    for (const auto& [key, n] : perFigureAndKit) {
        const auto& [split, label, kit] = key;
        EXPECT_TRUE(figureGenres.count(label) == 1) << label;
        EXPECT_EQ(n, figurePlan.count(split)) << splitName(split) << " " << label << " " << kit;
    }
    // The set drops duplicates, so equal sizes mean that no two figure loops share a seed.
    EXPECT_EQ(figureSeeds.size(), figureJobs.size());
    std::vector<std::string> trainingKitNames;
    for (const std::string& k : kits)
        if (heldOut.count(k) == 0) trainingKitNames.push_back(k);
    // Builds the 600-loop set for each of the three seeds on the same training kits and looks for
    // a seed in common with the planned figures.
    for (uint64_t measured : {7, 11, 23})
        for (const tbxdemo::LoopSpec& spec : tbxdemo::elsewhereSet(600, measured, trainingKitNames))
            EXPECT_EQ(figureSeeds.count(spec.seed), 0u) << "a loop of the set of seed " << measured;
}

// A kit loop's settings and sound come from its style, kit and seed alone:
// the same three give the same samples, another seed another loop, and the
// settings stay within what a producer's loop has.
TEST(GenreTrainerKits, AugmentationIsDrawnFromTheSeedAndStaysInRange) {
    // A small loop with one case for each rule checked below: a track at half level, swung notes,
    // a repeated stroke and a muted track.
    tbx::Loop played;
    played.bpm = 126.0f;
    played.bars = 1;
    played.swing_ratio = 0.56f;
    tbx::Track kick, hat, shaker;
    kick.category = "KICK";
    for (int s : {0, 4, 8, 12}) kick.notes.push_back(tbx::plainHit(s, 120));
    hat.category = "CLOSED_HAT";
    hat.gain_pct = 50.0f;
    for (int s : {2, 6, 10, 14}) hat.notes.push_back(tbx::plainHit(s, 127, true));
    hat.notes[1].ratchet = 2;
    shaker.category = "SHAKER";
    shaker.mute = true;
    shaker.notes = {tbx::plainHit(3, 100)};
    played.tracks = {kick, hat, shaker};

    const KitVariation v = kitVariationFor("classic_house", "synth-3", 5);
    const tbxdemo::LoopSpec spec = kitLoopSpec(played, v, 5);
    // Four kicks and four hats remain. Notes follow the track order, so index 4 is the first hat
    // and index 5 the one with the ratchet of 2.
    ASSERT_EQ(spec.notes.size(), 8u) << "the muted track plays nothing";
    EXPECT_EQ(spec.notes[4].part, tbxdemo::LoopPart::closedHat);
    // Velocity 127 is full strength, and the track's 50 percent halves it to 0.5.
    EXPECT_NEAR(spec.notes[4].velocity, 0.5, 1e-9) << "the track's level is in the velocity";
    EXPECT_TRUE(spec.notes[4].swung);
    EXPECT_EQ(spec.notes[5].strokes, 2);
    const tbxdemo::ElsewhereKit kit = tbxdemo::synthKit(3);
    // Joins both channels into one vector so that a single comparison covers the whole sound. The
    // seed goes to the notes and the kit sounds as well as to the variation, so each of these
    // steps has to be repeatable.
    const auto renderOf = [&](const KitVariation& var, uint64_t seed) {
        const tbxdemo::LoopSpec s = kitLoopSpec(played, var, seed);
        std::vector<float> left, right;
        renderKitLoop(s, tbxdemo::kitSounds(kit, s.rate, var.stereo, seed), var, left, right);
        EXPECT_EQ(left.size(), right.size());
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    const std::vector<float> once = renderOf(v, 5);
    ASSERT_FALSE(once.empty());
    // The variation is drawn afresh instead of reusing the first one, which tests the drawing
    // along with the rendering.
    EXPECT_EQ(once, renderOf(kitVariationFor("classic_house", "synth-3", 5), 5));
    EXPECT_NE(once, renderOf(kitVariationFor("classic_house", "synth-3", 6), 6));

    std::set<int> filters, rates;
    int stereo = 0, tails = 0, noisy = 0;
    // Each of the 200 draws must keep to its range, while the tallies afterwards check that the
    // choices really vary.
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        const KitVariation w = kitVariationFor("techno", "hydrogen:BJA_Pacific", seed);
        EXPECT_TRUE(w.gainDb <= 0.0 && w.gainDb >= -18.0) << seed;
        EXPECT_LE(std::abs(w.swingShift), 0.03) << seed;
        EXPECT_TRUE(w.humanizeMs >= 0.0 && w.humanizeMs <= 10.0) << seed;
        EXPECT_TRUE(w.reverb >= 0.0 && w.reverb <= 0.35) << seed;
        // The allowed cutoff depends on the filter kind: 2500 to 12000 for kind 1, 40 to 200 for
        // kind 2, and exactly 0 without a filter.
        const double lo = w.filter == 1 ? 2500.0 : w.filter == 2 ? 40.0 : 0.0;
        const double hi = w.filter == 1 ? 12000.0 : w.filter == 2 ? 200.0 : 0.0;
        EXPECT_TRUE(w.filterHz >= lo && w.filterHz <= hi) << seed;
        const tbxdemo::LoopSpec s = kitLoopSpec(played, w, seed);
        // The loop's swing of 0.56 can move by at most 0.03, so it stays between 0.53 and 0.59,
        // well inside this range.
        EXPECT_TRUE(s.swing >= 0.5 && s.swing <= 0.75) << seed;
        filters.insert(w.filter);
        rates.insert(w.rate);
        stereo += w.stereo;
        tails += w.tailSec > 0.0;
        noisy += w.noise > 0.0;
    }
    EXPECT_EQ(filters.size(), 3u);
    EXPECT_EQ(rates, (std::set<int>{44100, 48000}));
    // Wide bands around the expected shares of 200 loops, such as 61 to 139 for stereo. A changed
    // order of draws should pass, but a setting that is stuck should not.
    EXPECT_TRUE(stereo > 60 && stereo < 140 && tails > 20 && tails < 80 && noisy > 30 && noisy < 90)
        << stereo << " " << tails << " " << noisy;
}

TEST(GenreTrainerTruth, PartsFollowTheSoundsCategoriesWithTheLoudestNotePerStep) {
    tbx::Loop loop;
    loop.bpm = 96.0f;
    loop.swing_ratio = 0.6f;
    loop.bars = 2;
    tbx::Track kick, snare, hat, conga, muted, silent;
    kick.category = "KICK";
    // Step 0 is hit twice and out of order. The part must list it once with the louder velocity,
    // 120, before step 16.
    kick.notes = {tbx::plainHit(0, 110), tbx::plainHit(16, 100), tbx::plainHit(0, 120)};
    snare.category = "SNARE";
    snare.notes = {tbx::plainHit(4, 10), tbx::plainHit(12, 127)};
    hat.category = "OPEN_HAT";
    hat.notes = {tbx::plainHit(2, 80)};
    hat.notes.push_back(tbx::plainHit(6, 80));
    hat.notes.back().prob = 0;  // never plays
    conga.category = "CONGA";
    conga.notes = {tbx::plainHit(3, 70)};
    muted.category = "KICK";
    muted.mute = true;
    muted.notes = {tbx::plainHit(8, 100)};
    loop.tracks = {kick, snare, hat, conga, muted, silent};

    const tbx::LoopKit kit = truthKit(loop);
    ASSERT_TRUE(kit.ok);
    EXPECT_EQ(kit.bpm, 96.0f);
    EXPECT_EQ(kit.swing, 0.6f);
    EXPECT_EQ(kit.bars, 2);
    // Six tracks give four parts: the muted kick and the track without notes add none, and the
    // muted hit on step 8 must not turn up in the kick part either.
    ASSERT_EQ(kit.parts.size(), 4u);
    EXPECT_EQ(kit.parts[0].hitClass, tbx::HitClass::Kick);
    EXPECT_EQ(kit.parts[0].steps, (std::vector<int>{0, 16}));
    EXPECT_EQ(kit.parts[0].velocities, (std::vector<int>{120, 100}));
    EXPECT_EQ(kit.parts[1].hitClass, tbx::HitClass::Backbeat);
    // The snare's velocity of 10 is raised to the lower limit of 20, while 127 stays as it is.
    EXPECT_EQ(kit.parts[1].velocities, (std::vector<int>{20, 127})) << "the slicer's velocities are 20..127";
    EXPECT_EQ(kit.parts[2].hitClass, tbx::HitClass::Hats);
    // The hat on step 6 has probability 0, so only the one on step 2 is left.
    EXPECT_EQ(kit.parts[2].steps, (std::vector<int>{2}));
    EXPECT_EQ(kit.parts[3].hitClass, tbx::HitClass::Percussion);

    tbx::Loop empty;
    empty.tracks = {silent};
    // A loop in which nothing sounds gives no usable kit.
    EXPECT_FALSE(truthKit(empty).ok);
}

// Four genres told apart by where the kick falls: the trainer must learn
// them, and the same seed must give the same weights to the bit.
// `fifth` >= 0 adds a fifth groove, kicks on every other step, labelled
// `fifth`.
Batch toyGrooves(int perGenre, uint64_t seed, int fifth = -1) {
    // Labels for grooves 0 to 3, spread over the genre list. Groove g kicks on the steps where
    // step % 4 is g, 8 of the 32.
    static const int kGenres[4] = {0, 20, 40, 60};
    Batch b;
    b.width = tbx::ml::kGenreFeatures;
    // One generator state runs through the whole batch, so repeats of a genre differ in noise and
    // hats. Adding the fifth groove takes extra draws and so changes the later rounds of the other
    // four.
    uint64_t s = seed;
    for (int n = 0; n < perGenre; ++n)
        for (int g = 0; g < (fifth >= 0 ? 5 : 4); ++g) {
            tbx::LoopKit kit;
            kit.ok = true;
            // Tempo differs too: 100, 120, 140 and 160 for the four grooves and 180 for the fifth.
            kit.bpm = 100.0f + float(g * 20);
            kit.bars = 2;
            tbx::KitPart kick;
            tbx::KitPart hats;
            hats.hitClass = tbx::HitClass::Hats;
            for (int step = 0; step < 32; ++step) {
                // A linear congruential step modulo 2^64. Its low bits repeat after short periods,
                // so the draws below are taken from higher ones.
                s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                const bool noise = (s >> 60) == 0;
                // The inequality flips the pattern when noise is set, about one step in 16: an
                // expected kick is left out or an unexpected one added.
                if ((g == 4 ? step % 2 == 1 : step % 4 == g) != noise) {
                    kick.steps.push_back(step);
                    kick.velocities.push_back(100);
                }
                // About a third of the steps get a hat, whatever the genre, so the hats carry no
                // hint of the label. Their velocities run from 60 to 119.
                if ((s >> 40) % 3 == 0) {
                    hats.steps.push_back(step);
                    hats.velocities.push_back(60 + int((s >> 20) % 60));
                }
            }
            kit.parts = {kick, hats};
            std::array<float, tbx::ml::kGenreFeatures> f{};
            tbx::ml::genreFeatures(kit, f.data());
            // Rounding to int8 and scaling back gives the values the integer model would see,
            // which is the form a Batch holds.
            for (float v : f)
                b.x.push_back(float(tbx::ml::quantiseInput(v, tbx::ml::set1::kGenreInScale)) *
                              tbx::ml::set1::kGenreInScale);
            // The fifth groove is labelled by the caller, who can choose a genre that is not
            // trained.
            b.y.push_back(g == 4 ? fifth : kGenres[g]);
        }
    return b;
}

// A network small and quick enough for the toy grooves.
TrainOptions toyOptions() {
    TrainOptions o;
    o.hidden = {16, 16};
    o.maxEpochs = 60;
    // As many epochs as the run can have, so early stopping has no room to shorten it.
    o.patience = 60;
    o.batchSize = 16;
    o.learningRate = 3e-3;
    return o;
}

TEST(GenreTrainerNetwork, LearnsSeparableGroovesAndRepeatsItselfBitForBit) {
    // 96 training rows make six batches of 16 per epoch. The validation rows come from another
    // seed, so their noise and hats are new to the network.
    const Batch train = toyGrooves(24, 1), validation = toyGrooves(8, 2);
    // Indexed by genre, so it must cover the whole genre list and not just the four labels in use.
    std::vector<bool> trained(tbx::ml::set1::kGenreCount, false);
    for (int g : {0, 20, 40, 60}) trained[size_t(g)] = true;
    TrainOptions o = toyOptions();
    TrainReport first, second, other;
    const std::vector<FloatLayer> a = trainNetwork(train, validation, trained, o, first, {});
    const std::vector<FloatLayer> b = trainNetwork(train, validation, trained, o, second, {});
    EXPECT_GE(first.validation.top1, 0.95);
    EXPECT_EQ(first.validation.familyFirst, first.validation.top1) << "the four genres are of four families";
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        // Compared without a tolerance. A change in the order of the sums can alter the last bits
        // and fail here even if the network learns just as well.
        EXPECT_EQ(a[k].weights, b[k].weights) << k;
        EXPECT_EQ(a[k].biases, b[k].biases) << k;
    }
    EXPECT_EQ(first.bestEpoch, second.bestEpoch);
    // A genre that was never trained gets no weight that could make it win.
    const Scores s = evaluateFloat(a, validation, trained);
    // The returned layers must score as the report says, which ties the report to the weights that
    // were kept and not to those of the last epoch.
    EXPECT_EQ(s.top1, first.validation.top1);
    o.seed = 2;
    const std::vector<FloatLayer> c = trainNetwork(train, validation, trained, o, other, {});
    EXPECT_NE(c[0].weights, a[0].weights) << "the seed matters";
}

// Loops of a style no guess names teach only its family: the model learns
// to name that family for them without ever ranking the style itself.
TEST(GenreTrainerNetwork, AnUntrainedGenresLoopsTeachOnlyTheirFamily) {
    std::vector<bool> trained(tbx::ml::set1::kGenreCount, false);
    for (int g : {0, 20, 40, 60}) trained[size_t(g)] = true;
    // An untrained genre of the family of genre 40, which is not genre 0's,
    // 20's or 60's family.
    int fifth = -1;
    // Takes the first untrained genre in the family of genre 40. Searching for it keeps the test
    // independent of the order of the list, provided such a genre exists.
    for (int u = 0; u < int(tbx::ml::set1::kGenreCount) && fifth < 0; ++u)
        if (!trained[size_t(u)] && tbx::ml::set1::kGenreFamilies[size_t(u)] == tbx::ml::set1::kGenreFamilies[40])
            fifth = u;
    ASSERT_GE(fifth, 0);
    // If one of the other three shared that family, naming it could come from their rows and the
    // comparison would prove nothing.
    for (int g : {0, 20, 60})
        ASSERT_NE(tbx::ml::set1::kGenreFamilies[size_t(g)], tbx::ml::set1::kGenreFamilies[40]);
    // Picks the fifth groove's rows out of the validation batch, so that the scores below are not
    // mixed with those of the trained genres.
    Batch onlyFifth;
    onlyFifth.width = tbx::ml::kGenreFeatures;
    const Batch validation = toyGrooves(8, 2, fifth);
    for (size_t r = 0; r < validation.rows(); ++r)
        if (validation.y[r] == fifth) {
            onlyFifth.x.insert(onlyFifth.x.end(), validation.row(r), validation.row(r) + validation.width);
            onlyFifth.y.push_back(fifth);
        }
    TrainOptions o = toyOptions();
    struct Case {
        const char* name;
        bool withFifth;
        bool named;
    };
    // The two runs differ only in whether the training rows include the fifth groove; the
    // validation rows have it both times. The second run shows that the family is not found by
    // chance or from the kick pattern alone.
    for (const Case c : {Case{"trained on the fifth groove's family", true, true},
                         Case{"never heard the fifth groove", false, false}}) {
        SCOPED_TRACE(c.name);
        TrainReport report;
        const std::vector<FloatLayer> net =
            trainNetwork(toyGrooves(24, 1, c.withFifth ? fifth : -1), validation, trained, o, report, {});
        const Scores s = evaluateFloat(net, onlyFifth, trained);
        // The true label of these rows has no probability, so even a perfect network cannot rank
        // it first or among the first three.
        EXPECT_EQ(s.top1, 0.0) << "a style no guess names is never first";
        EXPECT_EQ(s.top3, 0.0);
        if (c.named)
            EXPECT_GE(s.familyFirst, 0.9);
        else
            EXPECT_LE(s.familyFirst, 0.5);
        EXPECT_FALSE(trained[size_t(fifth)]);
    }
}

}  // namespace
