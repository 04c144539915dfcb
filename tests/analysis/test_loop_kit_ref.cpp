// The library side of loop to kit: which sounds become onset templates and
// recogniser references, the hash map of known audio, and the signal helpers
// that measure library sounds and loop hits alike.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "analysis/loop_kit_ref.h"
#include "analysis/loop_kit_signal.h"
#include "demolib/demolib.h"
#include "library/catalog.h"
#include "library/features.h"
#include "library/wav.h"
#include "model/dm.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 44100;

// A decaying tone of `hz` after `leadMs` of silence, analysed.
Sample hitSound(double hz, int leadMs = 20, int ms = 300, int rate = kRate, double decayMs = 40) {
    Sample s;
    s.rate = rate;
    const size_t n = size_t(rate) * size_t(ms) / 1000, lead = size_t(rate) * size_t(leadMs) / 1000;
    s.left.assign(n, 0.0f);
    for (size_t i = lead; i < n; ++i) {
        const double t = double(i - lead) / rate;
        s.left[i] = float(0.6 * std::sin(2 * M_PI * hz * t) * std::exp(-t * 1000 / decayMs));
    }
    s.right = s.left;
    s.lengthMs = double(n) * 1000 / rate;
    analyse(s);
    return s;
}

Sample steadyTone(double hz, int ms) {
    Sample s;
    s.rate = kRate;
    s.left.resize(size_t(kRate) * size_t(ms) / 1000);
    for (size_t i = 0; i < s.left.size(); ++i) s.left[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / kRate));
    s.right = s.left;
    s.lengthMs = ms;
    analyse(s);
    return s;
}

double bandCentre(int b) { return 40 * std::pow(400.0, (b + 0.5) / 16); }

std::shared_ptr<Catalog> catalogOf(std::vector<Sample> samples) {
    auto c = std::make_shared<Catalog>();
    c->setSamples(std::move(samples));
    return c;
}

std::array<float, kFeatureCount> valuesOf(const Features& f) {
    std::array<float, kFeatureCount> v{};
    featureValues(f, v.data());
    return v;
}

// Bit for bit, NaN included.
bool sameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

void expectSameRef(const LoopKitRef& a, const LoopKitRef& b) {
    ASSERT_EQ(a.templates.size(), b.templates.size());
    for (size_t i = 0; i < a.templates.size(); ++i) {
        EXPECT_EQ(a.templates[i].group, b.templates[i].group);
        EXPECT_EQ(a.templates[i].hitClass, b.templates[i].hitClass);
        EXPECT_TRUE(sameBits(a.templates[i].shape.data(), b.templates[i].shape.data(), sizeof(float) * 32)) << i;
    }
    for (size_t r = 0; r < 4; ++r) {
        const auto& ra = a.recognisers[r]->refs;
        const auto& rb = b.recognisers[r]->refs;
        ASSERT_EQ(ra.size(), rb.size());
        for (size_t i = 0; i < ra.size(); ++i) {
            EXPECT_EQ(ra[i].group, rb[i].group);
            EXPECT_EQ(valuesOf(ra[i].features), valuesOf(rb[i].features)) << r << ' ' << i;
        }
    }
    EXPECT_EQ(a.soundByHash, b.soundByHash);
}

TEST(LoopKitRef, ClassesTheirCategoriesAndLabels) {
    struct Case {
        HitClass hitClass;
        const char* label;
        std::vector<std::string> cats;
    };
    const Case cases[] = {
        {HitClass::Kick, "Kick", {"KICK"}},
        {HitClass::Backbeat, "Backbeat", {"CLAP", "SNARE", "SNAP"}},
        {HitClass::Hats, "Hats", {"CLOSED_HAT", "OPEN_HAT", "SHAKER", "RIDE", "CRASH"}},
        {HitClass::Percussion, "Percussion", {"PERC", "TOM"}},
        {HitClass(7), "Percussion", {"PERC", "TOM"}},  // past the last class: percussion
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(hitClassLabel(c.hitClass), c.label);
        EXPECT_EQ(classCats(c.hitClass), c.cats);
        for (const std::string& cat : c.cats)
            EXPECT_EQ(int(hitClassOf(cat)), std::min(int(c.hitClass), 3)) << cat;
    }
    for (const char* other : {"", "kick", "FX", "PERC_X"}) EXPECT_EQ(hitClassOf(other), HitClass::Percussion) << other;
    // One list for the life of the process: callers may keep the reference.
    EXPECT_EQ(&classCats(HitClass::Hats), &classCats(HitClass::Hats));
}

TEST(LoopKitRef, RoleOfAGroupFollowsItsCategoryAndPercussionRegister) {
    const Rules& rules = Rules::embedded();
    const std::pair<const char*, Role> byCategory[] = {
        {"KICK", Role::Kick},       {"CLAP", Role::Clap},         {"SNARE", Role::Snare}, {"SNAP", Role::Snap},
        {"CLOSED_HAT", Role::ClosedHat}, {"OPEN_HAT", Role::OpenHat}, {"SHAKER", Role::Shaker},
        {"RIDE", Role::Ride},       {"CRASH", Role::Crash},       {"TOM", Role::Tom},
    };
    int checked = 0;
    for (const auto& [category, role] : byCategory) {
        const auto inv = rules.inventory.find(category);
        if (inv == rules.inventory.end()) continue;
        for (const auto& [group, count] : inv->second)
            if (rules.categoryOf(group) == category) {
                EXPECT_EQ(roleForGroup(rules, group), role) << group;
                ++checked;
            }
    }
    EXPECT_GT(checked, 20);
    // Percussion, and groups the rulebook does not know, by the name's register.
    EXPECT_EQ(roleForGroup(rules, "Perc_Low_Nowhere"), Role::PercLow);
    EXPECT_EQ(roleForGroup(rules, "Perc_High_Nowhere"), Role::PercHigh);
    EXPECT_EQ(roleForGroup(rules, "Perc_Mid_Nowhere"), Role::PercMid);
    EXPECT_EQ(roleForGroup(rules, ""), Role::PercMid);
    EXPECT_EQ(roleForGroup(rules, "perc_low_lowercase"), Role::PercMid);
}

TEST(LoopKitSignal, MonoMixPairsChannelsAndCleansValues) {
    Sample s;
    const float inf = std::numeric_limits<float>::infinity();
    s.left = {1.0f, 3e38f, std::nanf(""), 9.0f, 0.5f, 0.25f};
    s.right = {0.0f, 3e38f, 1.0f, 9.0f};  // shorter: the left stands in past its end
    const std::vector<float> want = {0.5f, 4.0f, 0.0f, 4.0f, 0.5f, 0.25f};
    EXPECT_EQ(monoOf(s, 100), want);
    EXPECT_EQ(monoOf(s, 2), std::vector<float>(want.begin(), want.begin() + 2));
    s.left[0] = -inf;
    EXPECT_EQ(monoOf(s, 1), std::vector<float>{0.0f});
}

TEST(LoopKitSignal, PureTonesLandInTheirBand) {
    constexpr int rate = 48000;
    for (int band : {0, 2, 5, 8, 11, 13, 15}) {
        SCOPED_TRACE(band);
        std::vector<float> mono(size_t(rate) * 3 / 10);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = float(0.5 * std::sin(2 * M_PI * bandCentre(band) * double(i) / rate));
        const Frames f = bandFrames(mono, rate);
        ASSERT_EQ(f.count, 300);
        ASSERT_EQ(f.energy.size(), 16u * 300u);
        std::array<double, 16> sum{};
        for (int b = 0; b < 16; ++b)
            for (int j = 100; j < f.count; ++j) sum[size_t(b)] += f.energy[size_t(b * f.count + j)];
        const int loudest = int(std::max_element(sum.begin(), sum.end()) - sum.begin());
        EXPECT_EQ(loudest, band);
        // A band-pass of 0 dB peak gain: the tone's own band keeps about its
        // mean square (0.125); a band two away keeps far less.
        EXPECT_NEAR(sum[size_t(band)] / 200, 0.125, 0.02);
        EXPECT_LT(sum[size_t(band < 8 ? band + 2 : band - 2)], 0.25 * sum[size_t(band)]);
    }
}

TEST(LoopKitSignal, BandsAboveTheSignalsRangeShareOneFilter) {
    // At 8 kHz every band centred above 3.6 kHz (bands 12 to 15) is pulled
    // there, so they measure the same; band 11 (about 3 kHz) does not.
    std::vector<float> mono(800);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(std::sin(double(i * i) * 0.001));
    const Frames f = bandFrames(mono, 8000);
    ASSERT_EQ(f.count, 100);
    auto row = [&](int b) { return std::vector<float>(f.energy.begin() + b * 100, f.energy.begin() + (b + 1) * 100); };
    for (int b = 13; b < 16; ++b) EXPECT_EQ(row(b), row(12)) << b;
    EXPECT_NE(row(11), row(12));
    for (float v : f.energy) EXPECT_TRUE(std::isfinite(v));
}

TEST(LoopKitSignal, FramesAreWholeMillisecondsOfTheRate) {
    // Fewer values than one millisecond: no frame at all.
    EXPECT_EQ(bandFrames(std::vector<float>(40, 0.1f), 48000).count, 0);
    EXPECT_TRUE(bandFrames(std::vector<float>(40, 0.1f), 48000).energy.empty());
    const Frames one = bandFrames(std::vector<float>(48, 0.1f), 48000);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.energy.size(), 16u);

    // At 44.1 kHz frame 9 ends at value 441 (not 450): an impulse at 440 is
    // in frame 9, one at 441 in frame 10, and no frame before holds energy.
    struct Case {
        size_t at;
        int frame;
    };
    for (const Case c : {Case{440, 9}, Case{441, 10}, Case{0, 0}, Case{44, 1}}) {
        SCOPED_TRACE(c.at);
        std::vector<float> mono(4410, 0.0f);
        mono[c.at] = 1.0f;
        const Frames f = bandFrames(mono, 44100);
        ASSERT_EQ(f.count, 100);
        for (int b = 0; b < 16; ++b) {
            for (int j = 0; j < c.frame; ++j) EXPECT_EQ(f.energy[size_t(b * 100 + j)], 0.0f) << b << ' ' << j;
            EXPECT_GT(f.energy[size_t(b * 100 + c.frame)], 0.0f) << b;
        }
    }
}

TEST(LoopKitSignal, OnsetPictureOfAHitAndOfSilence) {
    // A 1 kHz hit 100 ms into silence: its band (8, centred near 960 Hz)
    // carries the largest attack and clears the test.
    const Sample hit = hitSound(1000, 100, 250);
    const Frames f = bandFrames(monoOf(hit, hit.left.size()), hit.rate);
    std::array<float, 32> out{};
    std::array<bool, 32> passed{};
    double share = -1;
    onsetVector(f, 100, false, out, false, &passed, &share, 2.5, 1.5, 0);
    const int loudest = int(std::max_element(out.begin(), out.begin() + 16) - out.begin());
    EXPECT_EQ(loudest, 8);
    EXPECT_TRUE(passed[8]);
    EXPECT_GT(out[24], 0.0f);  // the hit still rings after 15 ms
    EXPECT_NEAR(share, 1.0, 1e-6);  // nothing before it to take away

    // The same place in silence: nothing, and no share.
    const Frames quiet = bandFrames(std::vector<float>(hit.left.size(), 0.0f), hit.rate);
    onsetVector(quiet, 100, false, out, false, &passed, &share, 2.5, 1.5, 0);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(share, 0.0);

    // Looking 50 ms early puts the hit in the tail, behind a silent attack.
    onsetVector(f, 85, false, out, false, nullptr, nullptr, 2.5, 1.5, 0);
    EXPECT_EQ(out[8], 0.0f);
    EXPECT_GT(out[24], 0.0f);
}

// A hand-made picture of 100 frames, so every threshold can be worked out.
Frames handFrames() {
    Frames f;
    f.count = 100;
    f.energy.assign(1600, 0.0f);
    auto at = [&](int b, int j) -> float& { return f.energy[size_t(b * 100 + j)]; };
    for (int j = 0; j < 8; ++j) at(0, j) = 1;     // background before frame 10
    for (int j = 80; j < 100; ++j) at(0, j) = 4;  // the cycle's end, before frame 10 when wrapped
    for (int j = 10; j < 25; ++j) at(0, j) = 10;  // attack 150
    for (int j = 25; j < 55; ++j) at(0, j) = 2;   // tail 60
    for (int j = 0; j < 8; ++j) at(1, j) = 0.01f;  // a faint band: ratio 2, below the floor
    for (int j = 10; j < 25; ++j) at(1, j) = 0.02f;
    for (int j = 95; j < 100; ++j) at(2, j) = 1;  // a hit across the cycle's end
    for (int j = 0; j < 10; ++j) at(2, j) = 1;
    return f;
}

TEST(LoopKitSignal, OnsetPictureBackgroundWrapTailAndSkippedBands) {
    const Frames f = handFrames();
    struct Case {
        const char* name;
        int at;
        bool wrap, noTail;
        int skip;
        std::array<double, 4> want;  // out[0], out[16], out[1], out[2]
        std::array<bool, 3> passed;  // passed[0], passed[16], passed[1]
        double share;
    };
    // The cycle adds its last 20 frames to the background: 4 each in band 0,
    // nothing in band 1.
    const double wrapPre = (8 * 1.0 + 20 * 4.0) / 28;
    const double measured = 150 + 60 + 15 * 0.02;  // band 2's hit lies outside frames 10..54
    // Band 1 rises only twice over its background, yet that background is
    // below 1 % of the loudest value, so it counts.
    const double faint = 15 * 0.02 - 1.5 * 15 * 0.01;
    const double faintWrapped = 15 * 0.02 - 1.5 * 15 * (8 * 0.01 / 28);
    const double wrappedAttack = 150 - 1.5 * 15 * wrapPre;
    const Case cases[] = {
        // Only frames 0..7 of the background exist: pre 1, attack 150 - 1.5 x 15;
        // the tail (60 against 30) fails the 2.5 ratio and is above the floor.
        {"plain", 10, false, false, 0, {127.5, 0, faint, 0}, {true, false, true}, (127.5 + faint) / measured},
        {"wrapped", 10, true, false, 0, {wrappedAttack, 0, faintWrapped, 0}, {true, false, true},
         (wrappedAttack + faintWrapped) / measured},
        // No tail: the second half is 0 and the share counts the attack only.
        {"no tail", 10, false, true, 0, {127.5, 0, faint, 0}, {true, false, true}, (127.5 + faint) / (150 + 0.3)},
        {"lowest band skipped", 10, false, false, 1, {0, 0, faint, 0}, {false, false, true}, faint / measured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<float, 32> out{};
        std::array<bool, 32> passed{};
        double share = -1;
        onsetVector(f, c.at, c.wrap, out, c.noTail, &passed, &share, 2.5, 1.5, c.skip);
        EXPECT_NEAR(out[0], c.want[0], 1e-4);
        EXPECT_NEAR(out[16], c.want[1], 1e-4);
        EXPECT_NEAR(out[1], c.want[2], 1e-6);
        EXPECT_NEAR(out[2], c.want[3], 1e-5);
        EXPECT_EQ(passed[0], c.passed[0]);
        EXPECT_EQ(passed[16], c.passed[1]);
        EXPECT_EQ(passed[1], c.passed[2]);
        EXPECT_NEAR(share, c.share, 1e-6);
        if (c.noTail)
            for (int j = 16; j < 32; ++j) {
                EXPECT_EQ(out[size_t(j)], 0.0f);
                EXPECT_FALSE(passed[size_t(j)]);
            }
    }

    // An onset 5 frames before the end: only a cycle reads the attack on
    // from frame 0 (band 2 has no background there).
    std::array<float, 32> out{};
    onsetVector(f, 95, false, out, false, nullptr, nullptr, 2.5, 1.5, 0);
    EXPECT_NEAR(out[2], 5, 1e-5);
    onsetVector(f, 95, true, out, false, nullptr, nullptr, 2.5, 1.5, 0);
    EXPECT_NEAR(out[2], 15, 1e-5);
}

TEST(LoopKitSignal, CutFadesBothEndsByTheCutsLength) {
    // A constant source shows each fade's length: the values below the
    // source at the start (fade-in) and at the end (fade-out).
    struct Case {
        size_t n;
        int rate;
        size_t fadeIn, fadeOut;
    };
    const Case cases[] = {
        {1000, 44100, 30, 264},  // 0.7 ms and 6 ms of the rate
        {40, 44100, 10, 13},     // a quarter and a third of a short cut
        {3, 44100, 0, 1},        // too short for a fade-in; the last value still ends at 0
        {2000, 8000, 5, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Sample src;
        src.rate = c.rate;
        src.left.assign(c.n, 0.5f);
        src.right.assign(c.n, -0.25f);
        const Sample s = cut(src, 0, c.n + 1000);  // past the end: the whole source
        ASSERT_EQ(s.left.size(), c.n);
        ASSERT_EQ(s.right.size(), c.n);
        size_t in = 0, out = 0;
        while (in < c.n && s.left[in] < 0.5f) ++in;
        while (out < c.n && s.left[c.n - 1 - out] < 0.5f) ++out;
        EXPECT_EQ(in, c.fadeIn);
        EXPECT_EQ(out, c.fadeOut);
        EXPECT_EQ(s.left.back(), 0.0f);
        for (size_t k = 0; k < c.n; ++k) EXPECT_EQ(s.right[k], s.left[k] * -0.5f) << k;  // the same gains
        if (c.fadeIn > 1) {
            EXPECT_FLOAT_EQ(s.left[c.fadeIn / 2], 0.5f * float(c.fadeIn / 2) / float(c.fadeIn));
        }
        EXPECT_DOUBLE_EQ(s.lengthMs, double(c.n) * 1000 / c.rate);
        EXPECT_EQ(s.rate, c.rate);
    }
}

TEST(LoopKitSignal, CutIsANewCleanAnalysedSound) {
    Sample src = hitSound(300, 10, 200);
    src.id = "Kick_X_1";
    src.category = "KICK";
    src.group = "Kick_X";
    src.gain = 3;
    src.preMs = 12;
    src.bits = 16;
    for (size_t i = 0; i < src.left.size(); ++i) src.left[i] = float(i) / 10000;  // a ramp shows the offset
    src.right = src.left;
    const Sample s = cut(src, 1000, 3000);
    ASSERT_EQ(s.left.size(), 2000u);
    EXPECT_EQ(s.left[1000], src.left[2000]);
    EXPECT_TRUE(s.id.empty() && s.category.empty() && s.group.empty());
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.bits, 24);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.preMs, 0.0f);
    EXPECT_EQ(s.activeLengthMs, -1.0);
    EXPECT_EQ(s.peak, *std::max_element(s.left.begin(), s.left.end()));  // analysed
    EXPECT_GT(s.tailMs, 0.0);

    // Values that are not finite become 0, the rest are held to -1..1, and a
    // right channel that does not reach the end is replaced by the left.
    Sample odd;
    odd.rate = kRate;
    odd.left = {std::nanf(""), -3.0f, 0.7f, 0.2f};
    odd.right = {0.1f, 0.1f};
    const Sample o = cut(odd, 0, 3);
    EXPECT_EQ(o.left, (std::vector<float>{0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(o.right, o.left);

    // Nothing between the two ends: an empty sound, not analysed.
    for (const auto& [b, e] : {std::pair<size_t, size_t>{500, 500}, {900, 100}, {9000, 9500}}) {
        const Sample none = cut(src, b, e);
        EXPECT_TRUE(none.left.empty() && none.right.empty()) << b;
        EXPECT_EQ(none.peak, 0.0f);
        EXPECT_EQ(none.lengthMs, 0.0);
        EXPECT_EQ(none.rate, src.rate);
    }
}

TEST(LoopKitRef, WhichSoundsBecomeTemplatesReferencesAndKnownAudio) {
    enum Audio { Hit, SameAsFirst, Steady, Silent, Released };
    struct Case {
        const char* id;
        const char* category;
        const char* group;
        Audio audio;
        int rate;
        bool user, listed, indexed, legacy;
        const char* hashOwner;  // the id its audio hash maps to; "" for none
        bool tpl, refs;
    };
    const Case cases[] = {
        {"lib", "KICK", "G_Lib", Hit, kRate, false, false, false, false, "lib", true, true},
        // Same audio: the first keeps the hash, yet both are references.
        {"dup", "KICK", "G_Dup", SameAsFirst, kRate, false, false, false, false, "lib", true, true},
        {"listed", "SNARE", "G_Listed", Hit, kRate, true, true, false, false, "listed", true, true},
        // Dropped into the user folder without the import: known audio only.
        {"unlisted", "SNARE", "G_Unlisted", Hit, kRate, true, false, false, false, "unlisted", false, false},
        {"indexed", "PERC", "G_Indexed", Hit, kRate, true, true, true, false, "", false, false},
        {"legacy", "PERC", "G_Legacy", Hit, kRate, false, false, false, true, "", false, false},
        {"slow", "PERC", "G_Slow", Hit, 7999, false, false, false, false, "", false, false},
        {"rate8000", "PERC", "G_8000", Hit, 8000, false, false, false, false, "rate8000", true, true},
        {"released", "PERC", "G_Released", Released, kRate, false, false, false, false, "", false, false},
        {"nocat", "", "G_NoCat", Hit, kRate, false, false, false, false, "nocat", false, false},
        {"nogroup", "PERC", "", Hit, kRate, false, false, false, false, "nogroup", false, false},
        // Smeared claps name sounds but make no template.
        {"lofi", "CLAP", "Clap_LoFi", Hit, kRate, false, false, false, false, "lofi", false, true},
        {"main", "CLAP", "Clap_Main", Hit, kRate, false, false, false, false, "main", true, true},
        // No rise at the stated transient: an empty picture, no template.
        {"steady", "RIDE", "G_Steady", Steady, kRate, false, false, false, false, "steady", false, true},
        // Silence has no audio hash at all.
        {"silent", "TOM", "G_Silent", Silent, kRate, false, false, false, false, "", false, true},
    };
    std::vector<Sample> samples;
    double hz = 80;
    for (const Case& c : cases) {
        Sample s;
        switch (c.audio) {
            case Hit: s = hitSound(hz *= 1.19, 20, 300, c.rate); break;
            case SameAsFirst: s = samples.front(); break;
            case Steady:
                s = steadyTone(1000, 400);
                s.preMs = 150;
                break;
            case Silent: s = steadyTone(1000, 300); std::fill(s.left.begin(), s.left.end(), 0.0f); s.right = s.left; break;
            case Released:  // released but never measured: no frames to reload
                s.pcmDropped = true;
                s.audioHash = 0xABCDEF;
                break;
        }
        s.id = c.id;
        s.category = c.category;
        s.group = c.group;
        s.user = c.user;
        s.listed = c.listed;
        s.indexed = c.indexed;
        s.legacyHidden = c.legacy;
        samples.push_back(std::move(s));
    }
    const auto catalog = catalogOf(samples);
    const auto ref = prepareLoopKit(*catalog);

    std::vector<std::string> wantTemplates;
    size_t wantRefs = 0, wantHashes = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const uint64_t hash = audioHash(samples[i]);
        const auto it = ref->soundByHash.find(hash);
        if (*c.hashOwner) {
            ASSERT_NE(it, ref->soundByHash.end());
            EXPECT_EQ(it->second, c.hashOwner);
            wantHashes += std::string(c.hashOwner) == c.id;
        } else {
            EXPECT_EQ(it, ref->soundByHash.end());
        }
        if (c.tpl) wantTemplates.push_back(c.group);
        wantRefs += c.refs;
        for (size_t r = 0; r < 4; ++r) {
            size_t mine = 0;
            for (const SoundRecogniser::Ref& x : ref->recognisers[r]->refs)
                if (x.group == c.group) {
                    ++mine;
                    EXPECT_EQ(x.category, c.category);
                }
            EXPECT_EQ(mine, c.refs ? 1u : 0u) << "recogniser " << r;
        }
    }
    EXPECT_EQ(ref->soundByHash.size(), wantHashes);
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(ref->recognisers[r]->refs.size(), wantRefs);

    std::vector<std::string> gotTemplates;
    for (const LoopKitRef::Tpl& t : ref->templates) {
        gotTemplates.push_back(t.group);
        EXPECT_EQ(t.hitClass, hitClassOf(t.category)) << t.group;
        double sum = 0;
        for (float v : t.shape) {
            EXPECT_GE(v, 0.0f);
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << t.group;
    }
    EXPECT_EQ(gotTemplates, wantTemplates);  // catalog order
}

TEST(LoopKitRef, NothingEligibleGivesFourEmptyRecognisers) {
    Sample user = hitSound(200);
    user.id = "mine";
    user.category = "KICK";
    user.group = "Kick_Mine";
    user.user = true;
    user.confirmed = true;  // confirmed yet not listed: cannot come from a scan, and does not count
    for (const auto& c : {catalogOf({}), catalogOf({user})}) {
        const auto ref = prepareLoopKit(*c);
        EXPECT_TRUE(ref->templates.empty());
        for (const auto& r : ref->recognisers) {
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->refs.empty());
        }
        EXPECT_EQ(ref->soundByHash.size(), c->samples().size());
    }
}

TEST(LoopKitRef, EachRecogniserKnowsItsCutLengthPastTheOnset) {
    // A long slowly fading tone, and one of 80 ms. The cuts count from the
    // first audible sample, not from the stated pre-transient.
    Sample longTone = hitSound(440, 15, 1200, kRate, 2000);
    longTone.id = longTone.group = "G_Long";
    longTone.category = "PERC";
    longTone.preMs = 300;
    Sample shortTone = hitSound(700, 0, 80, kRate, 2000);
    shortTone.id = shortTone.group = "G_Short";
    shortTone.category = "PERC";
    const auto ref = prepareLoopKit(*catalogOf({longTone, shortTone}));

    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kCutMs[i]);
        const auto& refs = ref->recognisers[i]->refs;
        ASSERT_EQ(refs.size(), 2u);
        EXPECT_EQ(refs[0].group, "G_Long");
        const double ringMs = std::pow(10.0, double(refs[0].features.lengthLog));
        EXPECT_NEAR(ringMs, kCutMs[i], 0.1 * kCutMs[i]);
    }
    // The short tone ends before 100 ms: every longer cut is all of it.
    const auto shortAt = [&](size_t i) { return valuesOf(ref->recognisers[i]->refs[1].features); };
    EXPECT_NE(shortAt(0), shortAt(1));
    EXPECT_EQ(shortAt(1), shortAt(2));
    EXPECT_EQ(shortAt(2), shortAt(3));
}

TEST(LoopKitRef, TemplateLooksAtTheStatedTransient) {
    // Quiet noise, then the real hit at 120 ms, which the file name states.
    // From the first audible sample the picture would be the noise's start;
    // from the stated transient it is the hit, high in band 12.
    Sample s = hitSound(bandCentre(12), 120, 400);
    for (size_t i = 0; i < size_t(kRate) * 120 / 1000; ++i)
        s.left[i] = float(0.1 * std::sin(2 * M_PI * bandCentre(2) * double(i) / kRate));
    s.right = s.left;
    analyse(s);
    ASSERT_LT(s.onsetMs, 5.0);
    s.id = "hit";
    s.category = "CLOSED_HAT";
    s.group = "G_Hat";
    s.preMs = 120;
    const auto ref = prepareLoopKit(*catalogOf({s}));
    ASSERT_EQ(ref->templates.size(), 1u);
    const auto& shape = ref->templates[0].shape;
    EXPECT_EQ(std::max_element(shape.begin(), shape.begin() + 16) - shape.begin(), 12);
    EXPECT_EQ(ref->templates[0].hitClass, HitClass::Hats);
}

// Sounds whose audio was released are read back through the catalog's store,
// and give what the same sounds give while they hold their audio; a second
// run gives it again.
TEST(LoopKitRef, ReleasedAudioIsReloadedAndTheResultRepeats) {
    tbxtest::TempDir dir;
    const Rules& rules = Rules::embedded();
    tbxdemo::DemoOptions o;
    o.out = (dir.path / "demo").string();
    o.perGroup = 1;
    o.threads = 2;
    tbxdemo::DemoSummary sum;
    std::string error;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(rules, o, sum, error)) << error;
    const auto lazy = Catalog::scan(sum.libraryDir, rules, sum.userDir, 2);
    lazy->setPcmBudget(0);  // nothing stays cached between runs

    std::vector<Sample> held;
    size_t listedUser = 0, released = 0;
    for (const Sample& s : lazy->samples()) {
        released += s.pcmDropped;
        Sample copy = *lazy->pcm(s);
        copy.pcmDropped = false;
        held.push_back(std::move(copy));
        listedUser += s.user && s.listed && !s.indexed;
    }
    ASSERT_GT(listedUser, 0u);
    ASSERT_GT(released, 0u);
    const auto resident = catalogOf(held);

    const auto a = prepareLoopKit(*lazy);
    ASSERT_FALSE(a->templates.empty());
    ASSERT_FALSE(a->recognisers[0]->refs.empty());
    expectSameRef(*a, *prepareLoopKit(*resident));
    expectSameRef(*a, *prepareLoopKit(*lazy));
}

}  // namespace
}  // namespace tbx
