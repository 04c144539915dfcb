#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/genre_model_set1.h"
#include "genre-trainer/dataset.h"
#include "genre-trainer/network.h"
#include "model/loop.h"

namespace {

using namespace genre_trainer;

tbx::KitPart part(tbx::HitClass c, std::vector<int> steps, std::vector<int> velocities, std::string leftOut = "") {
    tbx::KitPart p;
    p.hitClass = c;
    p.steps = std::move(steps);
    p.velocities = std::move(velocities);
    p.leftOut = std::move(leftOut);
    return p;
}

std::array<float, tbx::ml::kGenreFeatures> features(const tbx::LoopKit& kit) {
    std::array<float, tbx::ml::kGenreFeatures> f{};
    tbx::ml::genreFeatures(kit, f.data());
    return f;
}

// The cache must give back every input the guesser reads, to the bit, and
// refuse a cache made with other settings or cut short.
TEST(GenreTrainerCache, GroovesComeBackExactlyAndOtherSettingsAreRefused) {
    std::vector<Example> examples(3);
    examples[0].split = kTrain;
    examples[0].label = 7;
    examples[0].seed = 12;
    examples[0].kit.ok = true;
    examples[0].kit.bpm = 123.456789f;  // no decimal form of few digits
    examples[0].kit.swing = 0.5833333f;
    examples[0].kit.bars = 2;
    examples[0].kit.parts = {part(tbx::HitClass::Kick, {0, 4, 8, 12, 16}, {127, 90, 100, 90, 120}),
                             part(tbx::HitClass::Hats, {2, 6}, {40, 41}, "Vocal"),
                             part(tbx::HitClass::Percussion, {}, {})};
    examples[1].split = kTest;
    examples[1].label = 100;
    examples[1].seed = 99;
    examples[1].kit.message = "That loop is too short.\nSecond line";
    examples[2].split = kValidation;
    examples[2].label = 0;
    examples[2].seed = 1;
    examples[2].kit.ok = true;
    examples[2].kit.bpm = 174.0f;
    examples[2].kit.bars = 4;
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
        EXPECT_EQ(back[i].kit.ok, examples[i].kit.ok);
        if (examples[i].kit.ok) {
            EXPECT_EQ(features(back[i].kit), features(examples[i].kit)) << i;
        }
    }
    EXPECT_EQ(back[1].kit.message, "That loop is too short. Second line");

    EXPECT_FALSE(readCache(text, "settings B", back, error));
    EXPECT_EQ(error, "made with other settings");
    const std::string cut = text.substr(0, text.find("\n", text.find("\n") + 1) - 9) + "\n";
    EXPECT_FALSE(readCache(cut, "settings A", back, error));
    EXPECT_EQ(error, "line 2 is damaged");
}

TEST(GenreTrainerTruth, PartsFollowTheSoundsCategoriesWithTheLoudestNotePerStep) {
    tbx::Loop loop;
    loop.bpm = 96.0f;
    loop.swing_ratio = 0.6f;
    loop.bars = 2;
    tbx::Track kick, snare, hat, conga, muted, silent;
    kick.category = "KICK";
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
    ASSERT_EQ(kit.parts.size(), 4u);
    EXPECT_EQ(kit.parts[0].hitClass, tbx::HitClass::Kick);
    EXPECT_EQ(kit.parts[0].steps, (std::vector<int>{0, 16}));
    EXPECT_EQ(kit.parts[0].velocities, (std::vector<int>{120, 100}));
    EXPECT_EQ(kit.parts[1].hitClass, tbx::HitClass::Backbeat);
    EXPECT_EQ(kit.parts[1].velocities, (std::vector<int>{20, 127})) << "the slicer's velocities are 20..127";
    EXPECT_EQ(kit.parts[2].hitClass, tbx::HitClass::Hats);
    EXPECT_EQ(kit.parts[2].steps, (std::vector<int>{2}));
    EXPECT_EQ(kit.parts[3].hitClass, tbx::HitClass::Percussion);

    tbx::Loop empty;
    empty.tracks = {silent};
    EXPECT_FALSE(truthKit(empty).ok);
}

// Four genres told apart by where the kick falls: the trainer must learn
// them, and the same seed must give the same weights to the bit.
Batch toyGrooves(int perGenre, uint64_t seed) {
    static const int kGenres[4] = {0, 20, 40, 60};
    Batch b;
    b.width = tbx::ml::kGenreFeatures;
    uint64_t s = seed;
    for (int n = 0; n < perGenre; ++n)
        for (int g = 0; g < 4; ++g) {
            tbx::LoopKit kit;
            kit.ok = true;
            kit.bpm = 100.0f + float(g * 20);
            kit.bars = 2;
            tbx::KitPart kick;
            tbx::KitPart hats;
            hats.hitClass = tbx::HitClass::Hats;
            for (int step = 0; step < 32; ++step) {
                s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                const bool noise = (s >> 60) == 0;
                if ((step % 4 == g) != noise) {
                    kick.steps.push_back(step);
                    kick.velocities.push_back(100);
                }
                if ((s >> 40) % 3 == 0) {
                    hats.steps.push_back(step);
                    hats.velocities.push_back(60 + int((s >> 20) % 60));
                }
            }
            kit.parts = {kick, hats};
            std::array<float, tbx::ml::kGenreFeatures> f{};
            tbx::ml::genreFeatures(kit, f.data());
            for (float v : f)
                b.x.push_back(float(tbx::ml::quantiseInput(v, tbx::ml::set1::kGenreInScale)) *
                              tbx::ml::set1::kGenreInScale);
            b.y.push_back(kGenres[g]);
        }
    return b;
}

TEST(GenreTrainerNetwork, LearnsSeparableGroovesAndRepeatsItselfBitForBit) {
    const Batch train = toyGrooves(24, 1), validation = toyGrooves(8, 2);
    std::vector<bool> trained(tbx::ml::set1::kGenreCount, false);
    for (int g : {0, 20, 40, 60}) trained[size_t(g)] = true;
    TrainOptions o;
    o.hidden = {16, 16};
    o.maxEpochs = 60;
    o.patience = 60;
    o.batchSize = 16;
    o.learningRate = 3e-3;
    TrainReport first, second, other;
    const std::vector<FloatLayer> a = trainNetwork(train, validation, trained, o, first, {});
    const std::vector<FloatLayer> b = trainNetwork(train, validation, trained, o, second, {});
    EXPECT_GE(first.validation.top1, 0.95);
    EXPECT_EQ(first.validation.familyFirst, first.validation.top1) << "the four genres are of four families";
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].weights, b[k].weights) << k;
        EXPECT_EQ(a[k].biases, b[k].biases) << k;
    }
    EXPECT_EQ(first.bestEpoch, second.bestEpoch);
    // A genre that was never trained gets no weight that could make it win.
    const Scores s = evaluateFloat(a, validation, trained);
    EXPECT_EQ(s.top1, first.validation.top1);
    o.seed = 2;
    const std::vector<FloatLayer> c = trainNetwork(train, validation, trained, o, other, {});
    EXPECT_NE(c[0].weights, a[0].weights) << "the seed matters";
}

}  // namespace
