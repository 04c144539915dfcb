// Loop to kit, first half: the refusals, the working copy, tempo and bars,
// the hits on the sixteenth grid, their drum classes and the music test.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/loop_kit.h"
#include "analysis/loop_kit_detail.h"
#include "analysis/loop_kit_ref.h"
#include "analysis/loop_kit_signal.h"
#include "demolib/elsewhere.h"
#include "demolib/loopmaker.h"
#include "demolib/music.h"
#include "demolib/synth.h"
#include "library/catalog.h"
#include "library/wav.h"

namespace tbx::loopkit {
namespace {

constexpr int kRate = 44100;

// Deterministic white noise in -1..1.
struct Noise {
    uint64_t s;
    float next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return float(double(s >> 11) / double(1ULL << 53) * 2.0 - 1.0);
    }
};

enum Drum { Kick, Clap, Hat, Perc };

// One synthetic one-shot: a falling sine kick, a
// band-limited noise clap with its three quick strikes, a bright noise hat
// and a woody two-partial percussion tone.
std::vector<float> drumShot(Drum drum, int rate, uint64_t seed = 7) {
    Noise noise{seed};
    const int ms = drum == Kick ? 350 : drum == Clap ? 250 : drum == Hat ? 90 : 200;
    std::vector<float> out(size_t(rate) * size_t(ms) / 1000);
    double phase = 0, low = 0, prev = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        double v = 0;
        switch (drum) {
            case Kick:
                phase += 2 * M_PI * (50 + 110 * std::exp(-t / 0.03)) / rate;
                v = 0.9 * std::sin(phase) * std::exp(-t / 0.12);
                break;
            case Clap: {
                const double n = noise.next();
                low += 0.35 * (n - low);               // soften the top
                const double band = low - prev * 0.9;  // and thin the bottom
                prev = low;
                double env = std::exp(-t / 0.07);
                for (double s : {0.0, 0.011, 0.022})
                    if (t >= s) env += 1.5 * std::exp(-(t - s) / 0.004);
                v = 0.5 * band * env;
                break;
            }
            case Hat: {
                const double n = noise.next();
                v = 0.35 * (n - prev) * std::exp(-t / 0.018);
                prev = n;
                break;
            }
            case Perc:
                v = 0.6 * (std::sin(2 * M_PI * 620 * t) + 0.4 * std::sin(2 * M_PI * 1490 * t)) * std::exp(-t / 0.05);
                break;
        }
        out[i] = float(v);
    }
    // Faded out, so that the end of a shot is no hit of its own.
    const size_t fade = out.size() / 3;
    for (size_t k = 0; k < fade; ++k) out[out.size() - 1 - k] *= float(k) / float(fade);
    return out;
}

// A mono library sound, analysed as the catalog would, named "GROUP_SEED".
Sample librarySound(std::vector<float> audio, const char* category, const char* group, uint64_t seed) {
    Sample s;
    s.rate = kRate;
    s.left = std::move(audio);
    s.right = s.left;
    s.lengthMs = double(s.left.size()) * 1000 / kRate;
    analyse(s);
    s.id = std::string(group) + "_" + std::to_string(seed);
    s.category = category;
    s.group = group;
    return s;
}

// A reference of a few library sounds per class, measured as the library's
// own would be.
std::shared_ptr<const LoopKitRef> fixtureRef() {
    static const std::shared_ptr<const LoopKitRef> ref = [] {
        struct Entry {
            Drum drum;
            const char* category;
            const char* group;
        };
        const Entry entries[] = {{Kick, "KICK", "Kick_Main"},       {Clap, "CLAP", "Clap_Main"},
                                 {Hat, "CLOSED_HAT", "Hat_Closed"}, {Perc, "PERC", "Perc_Low_Wood"}};
        std::vector<Sample> samples;
        for (const Entry& e : entries)
            for (uint64_t seed : {3u, 11u}) {
                std::vector<float> audio(size_t(kRate) / 50, 0.0f);  // a short lead-in
                const std::vector<float> shot = drumShot(e.drum, kRate, seed);
                audio.insert(audio.end(), shot.begin(), shot.end());
                samples.push_back(librarySound(std::move(audio), e.category, e.group, seed));
            }
        auto catalog = std::make_shared<Catalog>();
        catalog->setSamples(std::move(samples));
        return prepareLoopKit(*catalog);
    }();
    return ref;
}

struct Strike {
    int step;
    Drum drum;
    float gain = 1.0f;
};

// `bars` bars at `bpm` holding the strikes of one bar (steps 0..15) in every
// bar; cyclic loops wrap the ringing of the last hits to the start, others
// start `leadSec` before the first bar and run `tailSec` past the last.
Sample loopOf(const std::vector<Strike>& bar, int bars, double bpm, bool cyclic = true, double tailSec = 0,
              int rate = kRate, double leadSec = 0) {
    const double sixteenth = 60.0 / bpm / 4;
    const size_t length = size_t(std::llround((bars * 16 * sixteenth + tailSec + leadSec) * rate));
    Sample s;
    s.rate = rate;
    s.left.assign(length, 0.0f);
    for (int b = 0; b < bars; ++b)
        for (const Strike& st : bar) {
            const double at = (b * 16 + st.step) * sixteenth + leadSec;
            const size_t start = size_t(std::llround(at * rate));
            const std::vector<float> shot = drumShot(st.drum, rate, uint64_t(b * 16 + st.step) + 101);
            for (size_t i = 0; i < shot.size(); ++i) {
                size_t k = start + i;
                if (k >= length) {
                    if (!cyclic) break;
                    k -= length;
                }
                s.left[k] += st.gain * shot[i];
            }
        }
    s.right = s.left;
    return s;
}

const std::vector<Strike> kFourFloor = {{0, Kick},  {4, Kick}, {4, Clap}, {8, Kick},  {12, Kick},
                                        {12, Clap}, {2, Hat},  {6, Hat},  {10, Hat}, {14, Hat}};

HitScan scan(const Sample& s, int factor = 1, LoopKitLimits limits = {}) {
    return scanHits(s, *fixtureRef(), "loop.wav", limits, factor);
}

bool sameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Two scans agree on every value the second half reads, bit for bit.
void expectSameScan(const HitScan& a, const HitScan& b) {
    EXPECT_EQ(a.kit.message, b.kit.message);
    EXPECT_EQ(a.kit.bpm, b.kit.bpm);
    EXPECT_EQ(a.kit.swing, b.kit.swing);
    EXPECT_EQ(a.kit.bars, b.kit.bars);
    EXPECT_TRUE(sameBits(&a.kit.unexplained, &b.kit.unexplained, sizeof(double)));
    EXPECT_TRUE(sameBits(&a.kit.onsetShare, &b.kit.onsetShare, sizeof(double)));
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i) {
        const Event &x = a.events[i], &y = b.events[i];
        EXPECT_EQ(x.start, y.start) << i;
        EXPECT_EQ(x.end, y.end) << i;
        EXPECT_EQ(x.step, y.step) << i;
        EXPECT_EQ(x.hitClass, y.hitClass) << i;
        EXPECT_EQ(x.classFlags, y.classFlags) << i;
        EXPECT_TRUE(sameBits(x.profile.data(), y.profile.data(), sizeof x.profile)) << i;
        EXPECT_TRUE(sameBits(x.amplitude.data(), y.amplitude.data(), sizeof x.amplitude)) << i;
        EXPECT_TRUE(sameBits(x.weight.data(), y.weight.data(), sizeof x.weight)) << i;
        EXPECT_TRUE(sameBits(&x.unexplained, &y.unexplained, sizeof(double))) << i;
    }
}

const Event* atStep(const HitScan& h, int step) {
    for (const Event& e : h.events)
        if (e.step == step) return &e;
    return nullptr;
}

// ---------------------------------------------------------------- labels

TEST(LoopKitHits, PartLabelsNamePercussionByItsRegister) {
    const struct {
        const char *category, *group, *label;
    } cases[] = {
        {"PERC", "Perc_Low_Conga", "Low perc"}, {"PERC", "Perc_High_Shaker", "High perc"},
        {"PERC", "Perc_Mid", "Perc"},           {"PERC", "", "Perc"},
        {"PERC", "perc_low_x", "Perc"},  // the register is read as written
        {"KICK", "Perc_Low_Conga", "Kick"},     {"CLOSED_HAT", "Hat_Closed", "Closed hat"},
        {"TOM", "Tom_Floor", "Tom"},            {"ODD", "", "ODD"},
    };
    for (const auto& c : cases) {
        KitPart p;
        p.category = c.category;
        p.group = c.group;
        EXPECT_EQ(p.label(), c.label) << c.category << " " << c.group;
    }
}

// ---------------------------------------------------------------- refusals

TEST(LoopKitHits, RefusalsBeforeAnyAnalysis) {
    const Sample loop = loopOf(kFourFloor, 1, 120);  // 2 s
    auto withRate = [&](int rate) {
        Sample s = loop;
        s.rate = rate;
        return s;
    };
    auto lengthOf = [&](size_t n) {
        Sample s = loop;
        s.left.resize(n);
        s.right.resize(n);
        return s;
    };
    auto filled = [&](float v) {
        Sample s = loop;
        std::fill(s.left.begin(), s.left.end(), v);
        std::fill(s.right.begin(), s.right.end(), v);
        return s;
    };
    LoopKitLimits shortMax;
    shortMax.maxSeconds = 1.5;
    const LoopKitRef empty;
    LoopKitRef noRecognisers;
    noRecognisers.templates = fixtureRef()->templates;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const struct {
        const char* what;
        Sample sample;
        LoopKitLimits limits;
        const LoopKitRef* ref;
        const char* message;
    } cases[] = {
        {"rate 7999", withRate(7999), {}, fixtureRef().get(), "Unsupported sample rate"},
        {"rate 384001", withRate(384001), {}, fixtureRef().get(), "Unsupported sample rate"},
        {"no audio", lengthOf(0), {}, fixtureRef().get(), "The file holds no sound"},
        {"a sample under a second", lengthOf(kRate - 1), {}, fixtureRef().get(),
         "Too short for a loop (under a second)"},
        {"too long", loop, shortMax, fixtureRef().get(),
         "Too long: Loop to kit takes loops of up to 2 seconds (8 bars)"},
        {"no templates", loop, {}, &empty, "The sound library is not loaded yet"},
        {"no recognisers", loop, {}, &noRecognisers, "The sound library is not loaded yet"},
        {"silent", filled(0.00009f), {}, fixtureRef().get(), "The file is silent"},
        {"nothing finite", filled(nan), {}, fixtureRef().get(), "The file is silent"},
    };
    for (const auto& c : cases) {
        const HitScan h = scanHits(c.sample, *c.ref, "loop.wav", c.limits, 1);
        EXPECT_FALSE(h.kit.ok) << c.what;
        EXPECT_EQ(h.kit.message, c.message) << c.what;
        // Refused before the tempo: the result keeps its starting values.
        EXPECT_EQ(h.kit.bpm, 0.0f) << c.what;
        EXPECT_TRUE(h.kit.wholeBars) << c.what;
        EXPECT_TRUE(h.events.empty()) << c.what;
        // The whole pass stops there too.
        EXPECT_EQ(loopToKitAt(c.sample, *c.ref, "loop.wav", c.limits, 1).message, c.message) << c.what;
    }
}

TEST(LoopKitHits, TheLimitsThemselvesAreAccepted) {
    // Exactly a second passes the length test (and is then too short to
    // hold a bar at its tempo, or anything else, but not "under a second").
    Sample second = loopOf(kFourFloor, 1, 120);
    second.left.resize(kRate);
    second.right.resize(kRate);
    EXPECT_NE(scan(second).kit.message, "Too short for a loop (under a second)");

    // 8000 Hz is read and sliced like any other rate.
    const HitScan low = scan(loopOf(kFourFloor, 2, 120, true, 0, 8000));
    EXPECT_EQ(low.kit.message, "");
    EXPECT_EQ(low.kit.bpm, 120.0f);
    EXPECT_EQ(low.events.size(), 16u);
}

TEST(LoopKitHits, LoopsWithoutClearDrumHitsAreRefused) {
    // Two hits are no groove.
    Sample two;
    two.rate = kRate;
    two.left.assign(size_t(kRate) * 2, 0.0f);
    for (size_t at : {size_t(0), size_t(kRate)}) {
        const std::vector<float> kick = drumShot(Kick, kRate);
        std::copy(kick.begin(), kick.end(), two.left.begin() + std::ptrdiff_t(at));
    }
    two.right = two.left;
    const HitScan h = scan(two);
    EXPECT_FALSE(h.kit.ok);
    EXPECT_EQ(h.kit.message, "No clear drum hits found - Loop to kit needs a drum loop");

    // A pad: chords swelling in and out, no attacks.
    Sample pad;
    pad.rate = kRate;
    pad.left.resize(size_t(kRate) * 4);
    for (size_t i = 0; i < pad.left.size(); ++i) {
        const double t = double(i) / kRate;
        const double swell = 0.5 - 0.5 * std::cos(2 * M_PI * t / 2.0);
        pad.left[i] = float(0.2 * swell *
                            (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                             std::sin(2 * M_PI * 329.6 * t)));
    }
    pad.right = pad.left;
    const HitScan p = scan(pad);
    EXPECT_FALSE(p.kit.ok);
    EXPECT_EQ(p.kit.message, "This sounds like music more than drums - Loop to kit needs a drum loop");
    // The test's values stay with the refusal.
    EXPECT_GT(p.kit.unexplained, 0.45);
    EXPECT_LT(p.kit.onsetShare, 0.2);
    EXPECT_TRUE(p.events.empty());
}

// ---------------------------------------------------------------- the working copy

TEST(LoopKitHits, ValuesThatAreNotFiniteReadAsSilence) {
    const Sample clean = loopOf(kFourFloor, 2, 120);
    Sample dirty = clean, zeroed = clean;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // Into the quiet just before the last hat: placed where the loop is
    // silent, zeros there change nothing the ear could tell.
    for (size_t k = 0; k < 30; ++k) {
        const size_t at = size_t(kRate) * 3 + 30000 + k * 7;
        dirty.left[at] = bad[k % 3];
        dirty.right[at] = bad[(k + 1) % 3];
        zeroed.left[at] = 0.0f;
        zeroed.right[at] = 0.0f;
    }
    const HitScan a = scan(dirty), b = scan(zeroed);
    ASSERT_EQ(a.kit.message, "");
    expectSameScan(a, b);
    EXPECT_EQ(a.copy.left, b.copy.left);
    EXPECT_EQ(a.copy.right, b.copy.right);

    // Out-of-range values are held to -4..4 and set the copy's peak.
    Sample loud = clean;
    loud.left[100] = 9.0f;
    loud.right[200] = -7.5f;
    const HitScan l = scan(loud);
    EXPECT_EQ(l.copy.left[100], 4.0f);
    EXPECT_EQ(l.copy.right[200], -4.0f);
    EXPECT_EQ(l.copy.peak, 4.0f);
    EXPECT_EQ(l.copy.rate, kRate);
    EXPECT_EQ(l.frames, clean.left.size());
}

TEST(LoopKitHits, AShortRightChannelIsReadAsTheLeftAgain) {
    const Sample mono = loopOf(kFourFloor, 2, 120);
    Sample stereo = mono;
    for (float& v : stereo.right) v *= -0.3f;  // would change the mix if it were read
    stereo.right.pop_back();
    const HitScan a = scan(stereo), b = scan(mono);
    EXPECT_EQ(a.copy.right, a.copy.left);
    expectSameScan(a, b);

    // A right channel of full length is the copy's right channel.
    Sample wide = mono;
    for (float& v : wide.right) v *= 0.5f;
    EXPECT_EQ(scan(wide).copy.right, wide.right);
}

// ---------------------------------------------------------------- tempo, bars and steps

TEST(LoopKitHits, FourOnTheFloorLandsOnItsStepsWithItsClasses) {
    // Kicks on the beats, claps on two and four (over the kick), hats on
    // the off-beat eighths, a woody perc on the last sixteenth.
    std::vector<Strike> bar = kFourFloor;
    bar.push_back({15, Perc});
    const Sample loop = loopOf(bar, 2, 120);
    const HitScan h = scan(loop);
    ASSERT_EQ(h.kit.message, "");
    EXPECT_FALSE(h.kit.ok);  // the second half decides
    EXPECT_EQ(h.kit.bpm, 120.0f);
    EXPECT_EQ(h.kit.swing, 0.5f);
    EXPECT_EQ(h.kit.bars, 2);
    EXPECT_TRUE(h.kit.wholeBars);
    EXPECT_TRUE(h.cyclic);
    EXPECT_EQ(h.fileBars, 2);
    EXPECT_EQ(h.frames, loop.left.size());
    EXPECT_EQ(h.rate, double(kRate));
    EXPECT_LT(h.kit.unexplained, 0.45);
    EXPECT_GE(h.kit.onsetShare, 0.2);

    ASSERT_EQ(h.events.size(), 18u);
    for (size_t i = 0; i + 1 < h.events.size(); ++i) EXPECT_LT(h.events[i].start, h.events[i + 1].start);
    for (int b = 0; b < 2; ++b)
        for (const Strike& st : bar) {
            const int step = b * 16 + st.step;
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            SCOPED_TRACE(step);
            // Within a few milliseconds of where the hit was placed.
            const double placed = step * 0.125;
            EXPECT_NEAR(e->time, placed, 0.004);
            EXPECT_LE(double(e->start) / kRate, e->time);
            const bool beat = st.step % 4 == 0, backbeat = st.step == 4 || st.step == 12;
            const int cls = beat ? 0 : st.step == 15 ? 3 : 2;
            EXPECT_EQ(e->hitClass, cls);
            EXPECT_EQ(e->classFlags[0], beat);
            EXPECT_EQ(e->classFlags[1], backbeat);
            EXPECT_GT(e->energy, 0);
            EXPECT_GT(e->amplitude[size_t(cls)], 0);
            EXPECT_FALSE(e->rescued);
        }
    // Each hit ends where the next one detected begins (or sooner, when one
    // between was dropped); the last where the file ends.
    for (size_t i = 0; i + 1 < h.events.size(); ++i) {
        EXPECT_GT(h.events[i].end, h.events[i].start);
        EXPECT_LE(h.events[i].end, h.events[i + 1].start);
    }
    EXPECT_EQ(h.events.back().end, loop.left.size());

    // The same loop gives the same scan, bit for bit.
    expectSameScan(h, scan(loop));
}

TEST(LoopKitHits, AWholeBarLoopTakesItsTempoFromItsLength) {
    const Sample loop = loopOf(kFourFloor, 2, 120);  // 4.0 s
    const HitScan one = scan(loop);
    ASSERT_EQ(one.kit.message, "");
    EXPECT_EQ(one.kit.bpm, 120.0f);
    EXPECT_TRUE(one.cyclic);
    EXPECT_EQ(one.fileBars, 2);
    EXPECT_EQ(one.kit.bars, 2);

    // At double tempo the same file holds four bars of 240 BPM, and every
    // hit sits on twice its step.
    const HitScan two = scan(loop, 2);
    ASSERT_EQ(two.kit.message, "");
    EXPECT_EQ(two.kit.bpm, 240.0f);
    EXPECT_TRUE(two.kit.wholeBars);
    EXPECT_EQ(two.fileBars, 4);
    EXPECT_EQ(two.kit.bars, 4);
    ASSERT_EQ(two.events.size(), one.events.size());
    for (size_t i = 0; i < one.events.size(); ++i) {
        EXPECT_EQ(two.events[i].step, 2 * one.events[i].step);
        EXPECT_EQ(two.events[i].start, one.events[i].start);
    }
}

TEST(LoopKitHits, ALoopWithItsRingOutIsNotTreatedAsRepeating) {
    // Two bars at 120 BPM after 20 ms of lead-in, then 0.6 s of ring-out:
    // the groove still spans two bars, its tempo comes from the hits and
    // the file is not cut to whole bars.
    const HitScan h = scan(loopOf(kFourFloor, 2, 120, false, 0.6, kRate, 0.02));
    ASSERT_EQ(h.kit.message, "");
    EXPECT_FALSE(h.cyclic);
    EXPECT_FALSE(h.kit.wholeBars);
    EXPECT_EQ(h.fileBars, 2);
    EXPECT_EQ(h.kit.bars, 2);
    EXPECT_NEAR(h.kit.bpm, 120.0f, 0.15f);
    EXPECT_EQ(h.kit.bpm, std::round(h.kit.bpm * 10.0f) / 10.0f);
    ASSERT_EQ(h.events.size(), 16u);
    for (size_t i = 0; i < h.events.size(); ++i) {
        EXPECT_EQ(h.events[i].step, int(2 * i));
        EXPECT_NEAR(h.events[i].time, 0.02 + 0.25 * double(i), 0.004);
    }
    // Nothing follows the last hit but the end of the file.
    EXPECT_EQ(h.events.back().end, h.frames);
}

TEST(LoopKitHits, MaxBarsKeepsTheFirstBarsOfALongLoop) {
    // Sixteen bars of 120 BPM (32 s); the groove covers the first eight.
    const std::vector<Strike> bar = {{0, Kick}, {4, Clap}, {8, Kick}, {12, Clap}, {10, Hat}};
    const HitScan h = scan(loopOf(bar, 16, 120));
    ASSERT_EQ(h.kit.message, "");
    EXPECT_EQ(h.fileBars, 16);
    EXPECT_EQ(h.kit.bars, 8);
    EXPECT_EQ(h.kit.bpm, 120.0f);
    ASSERT_EQ(h.events.size(), 8u * bar.size());
    for (const Event& e : h.events) {
        EXPECT_LT(e.step, 128);
        EXPECT_LT(e.time, 16.0);
    }

    LoopKitLimits four;
    four.maxBars = 4;
    const HitScan f = scan(loopOf(bar, 16, 120), 1, four);
    EXPECT_EQ(f.kit.bars, 4);
    EXPECT_EQ(f.events.size(), 4u * bar.size());
}

TEST(LoopKitHits, BpmIsRoundedToOneDecimalHalvesAwayFromZero) {
    const struct {
        double in;
        float out;
    } cases[] = {{119.96, 120.0f}, {97.44, 97.4f}, {97.46, 97.5f}, {120.04, 120.0f},
                 {100.25, 100.3f}, {89.95, 90.0f}, {240.0, 240.0f}};
    for (const auto& c : cases) EXPECT_EQ(roundBpm(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- peaks

TEST(LoopKitHits, PeaksAreTheStrongestWithinTheWindowAndStartAtTheirRise) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> values;  // frame, novelty
        std::vector<std::pair<int, float>> events;  // onset frame, strength
    };
    const Case cases[] = {
        {"two equal peaks within the window: the earlier", {{50, 5}, {60, 5}}, {{50, 5}}},
        {"two equal peaks further apart", {{50, 5}, {80, 5}}, {{50, 5}, {80, 5}}},
        {"a higher peak within the window wins", {{50, 5}, {60, 6}}, {{50, 6}}},  // rose through 50
        {"an earlier maximum of 45 % starts the hit", {{40, 2.25f}, {45, 5}}, {{40, 5}}},
        {"one of 40 % does not", {{40, 2.0f}, {45, 5}}, {{45, 5}}},
        {"25 frames before is the earliest", {{21, 1.9f}, {46, 4}}, {{21, 4}}},
        {"26 frames before is too early", {{20, 1.9f}, {46, 4}}, {{46, 4}}},
        {"below the threshold: nothing", {{50, 1.9f}}, {}},
        {"the threshold itself counts", {{50, 2.0f}}, {{50, 2.0f}}},
    };
    for (const Case& c : cases) {
        std::vector<float> novelty(200, 0.0f);
        for (auto [f, v] : c.values) novelty[size_t(f)] = v;
        const std::vector<Event> events = pickPeaks(novelty, 2.0f, 15);
        ASSERT_EQ(events.size(), c.events.size()) << c.what;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].frame, c.events[i].first) << c.what;
            EXPECT_EQ(events[i].strength, c.events[i].second) << c.what;
            EXPECT_EQ(events[i].step, -1) << c.what;
            EXPECT_EQ(events[i].hitClass, -1) << c.what;
        }
    }
}

// ---------------------------------------------------------------- the grid

std::vector<Event> onGrid(double period, double phase, double lateOdd, int count = 32) {
    std::vector<Event> events;
    for (int n = 0; n < count; ++n) {
        Event e;
        e.time = n * period + phase + (n % 2 ? lateOdd : 0.0);
        e.strength = 1.0f;
        events.push_back(e);
    }
    return events;
}

TEST(LoopKitHits, SwingIsKeptOnlyWhenItFitsFourPercentBetter) {
    // Odd sixteenths played `late` after their straight place are a swing
    // of 0.5 + late / (2 x sixteenth): 10 ms at 0.125 s is 0.54.
    const double T = 0.125;
    struct Case {
        const char* what;
        double late;
        bool cyclic;
        int factor;
        float measured;
        double swing;
    };
    const Case cases[] = {
        // 2 ms late: a swing of 0.51 fits better, but by under 4 %.
        {"slightly late, straight kept", 0.002, true, 1, 0.52f, 0.5},
        {"swung", 0.010, true, 1, 0.56f, 0.54},
        {"swung, not cyclic", 0.010, false, 1, 0.5f + 0.06f, 0.54},
        {"lightly swung", 0.005, true, 1, 0.53f, 0.52},
        // The measured swing opens the search only near itself.
        {"measured straight", 0.010, true, 1, 0.5f, 0.5},
        {"measured far off", 0.010, true, 1, 0.68f, 0.5},
        // At double tempo every swing is tried.
        {"double tempo", 0.010, true, 2, 0.5f, 0.54},
        {"straight at double tempo", 0.0, true, 2, 0.6f, 0.5},
    };
    for (const Case& c : cases) {
        const Grid g = fitGrid(onGrid(T, 0.010, c.late), T, c.cyclic, c.factor, c.measured);
        EXPECT_NEAR(g.swing, c.swing, 1e-9) << c.what;
        EXPECT_NEAR(g.period, T, 1e-12) << c.what;
        // A straight grid over swung hits splits the difference.
        const double phase = c.swing > 0.5 || c.late == 0 ? 0.010 : 0.010 + c.late / 2;
        EXPECT_NEAR(g.phase, phase, 0.00026) << c.what;
    }
}

TEST(LoopKitHits, OnlyALoopThatDoesNotRepeatFitsItsPeriod) {
    const double T0 = 0.125, played = (1 + 0.0005 * 3) * T0;
    const Grid free = fitGrid(onGrid(played, 0.0, 0.0, 64), T0, false, 1, 0.5f);
    EXPECT_DOUBLE_EQ(free.period, played);
    EXPECT_EQ(free.swing, 0.5);
    const Grid fixed = fitGrid(onGrid(played, 0.0, 0.0, 64), T0, true, 1, 0.5f);
    EXPECT_EQ(fixed.period, T0);
}

TEST(LoopKitHits, GridPointsAndTheNearestStep) {
    const Grid g{0.1, 0.02, 0.6};
    EXPECT_DOUBLE_EQ(g.at(0), 0.02);
    EXPECT_DOUBLE_EQ(g.at(1), 0.14);  // 0.1 + 0.02 + 0.2 x 0.1
    EXPECT_DOUBLE_EQ(g.at(2), 0.22);
    EXPECT_DOUBLE_EQ(g.at(-1), -0.06);
    EXPECT_EQ(g.nearest(0.13), 1);
    EXPECT_EQ(g.nearest(0.19), 2);
    EXPECT_EQ(g.nearest(0.0), 0);
    EXPECT_EQ(g.nearest(-0.05), -1);
    EXPECT_NEAR(g.dist(0.13), 0.01, 1e-12);
    // Halfway between two points: the earlier step.
    EXPECT_EQ(g.nearest(0.18), 1);
}

// Hits at the given fractions of every beat of eight beats at 120 BPM, the
// beat itself struck twice as hard.
std::vector<Event> inEveryBeat(std::vector<double> places, double phase = 0.004) {
    std::vector<Event> events;
    for (int b = 0; b < 8; ++b)
        for (double f : places) {
            Event e;
            e.time = (b + f) * 0.5 + phase;
            e.strength = f == 0 ? 2.0f : 1.0f;
            events.push_back(e);
        }
    return events;
}

TEST(LoopKitHits, ALoopInTwelveEightIsReadOnAStraightGrid) {
    const double T = 0.125;
    struct Case {
        const char* what;
        std::vector<double> places;
        float measured;
        bool thirds;
    };
    const Case cases[] = {
        {"every third", {0, 1.0 / 3, 2.0 / 3}, 0.67f, true},
        // No swing fits the "and-a" better than a straight grid, which keeps
        // it on step 3 as fitted.
        {"the shuffle's long-short", {0, 2.0 / 3}, 0.67f, false},
        // The swing fitted to the middle third alone, the "and-a" a sixth
        // from steps 2 and 3 alike.
        {"a ride's skip note, a comping third", {0, 1.0 / 3, 2.0 / 3, 1.0 / 3 + 0.0005}, 0.67f, true},
        {"sixteenths swung to the triplet", {0, 1.0 / 3, 0.5, 5.0 / 6}, 0.67f, false},
        {"swung sixteenths, eighths straight", {0, 0.3, 0.5, 0.8}, 0.6f, false},
        // Hats on every eighth, an echo two thirds in.
        {"straight eighths beside two thirds", {0, 1.0 / 3, 0.5, 2.0 / 3}, 0.67f, false},
        {"straight sixteenths", {0, 0.25, 0.5, 0.75}, 0.5f, false},
    };
    for (const Case& c : cases) {
        const std::vector<Event> events = inEveryBeat(c.places);
        const Grid g = fitLoopGrid(events, T, true, 1, c.measured);
        EXPECT_EQ(g.thirds, c.thirds) << c.what;
        if (!c.thirds) {
            EXPECT_EQ(g.swing, fitGrid(events, T, true, 1, c.measured).swing) << c.what;
        }
        if (g.swing != 0.5) continue;
        EXPECT_NEAR(g.phase, 0.004, 0.00026) << c.what;
        // Every third on the same step of every beat: a third on step 1, the
        // "and-a" on step 3.
        for (const Event& e : events) {
            const double f = std::fmod(e.time - 0.004 + 1e-9, 0.5) / 0.5;
            if (std::fabs(f - 1.0 / 3) > 0.01 && std::fabs(f - 2.0 / 3) > 0.01) continue;
            const long long step = ((g.nearest(e.time) % 4) + 4) % 4;
            EXPECT_EQ(step, f < 0.5 ? 1 : 3) << c.what << " at " << e.time;
        }
    }
}

TEST(LoopKitHits, AQuietThirdIsLookedForAtItsThird) {
    Grid g{0.1, 0.02, 0.5};
    g.thirds = true;
    const struct {
        long long step;
        double at;
    } cases[] = {{0, 0.02}, {1, 0.02 + 0.4 / 3}, {2, 0.22}, {3, 0.02 + 0.8 / 3}, {5, 0.42 + 0.4 / 3}, {7, 0.42 + 0.8 / 3}};
    for (const auto& c : cases) {
        EXPECT_NEAR(g.heardAt(c.step), c.at, 1e-12) << c.step;
        g.thirds = false;
        EXPECT_EQ(g.heardAt(c.step), g.at(c.step)) << c.step;
        g.thirds = true;
    }
}

TEST(LoopKitHits, OneHitPerStepKeepsTheBetterAlignedWithTheLargerStrength) {
    const Grid g{0.125, 0.0, 0.5};
    auto ev = [](int step, double time, float strength) {
        Event e;
        e.step = step;
        e.time = time;
        e.start = uint64_t(time * kRate);
        e.strength = strength;
        return e;
    };
    std::vector<Event> events = {
        ev(0, 0.001, 5.0f),  ev(3, 0.376, 2.0f),
        ev(1, 0.130, 1.0f),   // 5 ms off: fit 1 x exp(-(5/12)^2) = 0.84
        ev(-1, 0.060, 9.0f),  // no step: dropped
        ev(1, 0.125, 0.9f),   // on the grid: fit 0.9, so it takes the step
        ev(2, 0.250, 3.0f),  ev(2, 0.262, 1.0f),  // 12 ms off and weaker: stays out
    };
    keepOneHitPerStep(events, g);
    ASSERT_EQ(events.size(), 4u);
    const double times[] = {0.001, 0.125, 0.250, 0.376};
    const float strengths[] = {5.0f, 1.0f, 3.0f, 2.0f};
    const int steps[] = {0, 1, 2, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].time, times[i]) << i;
        EXPECT_EQ(events[i].strength, strengths[i]) << i;
        EXPECT_EQ(events[i].step, steps[i]) << i;
    }
}

// ---------------------------------------------------------------- onset pictures

// `count` frames of a steady background of 1 in every band.
Frames steadyFrames(int count) {
    Frames f;
    f.count = count;
    f.energy.assign(16 * size_t(count), 1.0f);
    return f;
}

void raise(Frames& f, int fromBand, int toBand, int fromFrame, int frames, float value) {
    for (int b = fromBand; b <= toBand; ++b)
        for (int j = fromFrame; j < fromFrame + frames; ++j) f.energy[size_t(b) * size_t(f.count) + size_t(j)] = value;
}

TEST(LoopKitHits, OnsetPicturesTailsAndTheSensitiveSecondLook) {
    const int count = 400;
    const uint64_t N = uint64_t(count) * kRate / 1000;
    Frames frames = steadyFrames(count);
    // A hat over a steady background: twice the background in the upper
    // eight bands, too little for the first measurement.
    raise(frames, 8, 15, 100, 15, 2.0f);
    // A loud hit in every band at frame 201.
    raise(frames, 0, 15, 201, 15, 50.0f);

    const float threshold = 4.0f;
    auto ev = [](uint64_t start, float strength) {
        Event e;
        e.start = start;
        e.strength = strength;
        return e;
    };
    for (bool cyclic : {false, true}) {
        SCOPED_TRACE(cyclic);
        std::vector<Event> events = {
            ev(441, 10.0f),             // 10 ms
            ev(4366, 2.0f),             // frame 99: its picture starts at frame 100; half the threshold
            ev(8820, 10.0f),            // 200 ms: the loud hit
            ev(8820 + 1323, 10.0f),     // 30 ms later
            ev(N - 1764, 10.0f),        // 40 ms before the end
        };
        std::vector<Event> quiet = events;
        quiet[1].strength = 1.99f;  // under half the threshold: no second look

        const double maxEnergy = pictureHits(events, frames, threshold, cyclic, N, kRate);
        pictureHits(quiet, frames, threshold, cyclic, N, kRate);

        const Event& hat = events[1];
        EXPECT_TRUE(hat.rescued);
        EXPECT_EQ(hat.energy, 8 * 15.0);  // 30 - 15 in each upper band
        for (size_t j = 0; j < 32; ++j) {
            EXPECT_EQ(hat.profile[j], j >= 8 && j < 16 ? 15.0f : 0.0f) << j;
            EXPECT_EQ(hat.passed[j], j >= 8 && j < 16) << j;
        }
        EXPECT_FALSE(quiet[1].rescued);
        EXPECT_EQ(quiet[1].energy, 0.0);

        const Event& loud = events[2];
        EXPECT_FALSE(loud.rescued);
        EXPECT_TRUE(loud.noTail);  // the next follows after 30 ms
        EXPECT_EQ(loud.end, events[3].start);
        EXPECT_EQ(loud.profile[0], float(15 * 50 - 1.5 * 15));
        EXPECT_EQ(loud.profile[16], 0.0f);
        EXPECT_FALSE(events[1].noTail);
        EXPECT_EQ(maxEnergy, loud.energy);

        // The last hit: 40 ms to the end of the file, 50 ms to the first
        // hit of the next time round.
        EXPECT_EQ(events.back().noTail, !cyclic);
        EXPECT_EQ(events.back().end, N);
    }
}

// ---------------------------------------------------------------- decomposition

// A template spread evenly over `values` of the 32.
HitTemplate spread(int hitClass, const std::vector<int>& values) {
    HitTemplate t;
    t.hitClass = hitClass;
    for (int j : values) t.shape[size_t(j)] = 1.0f / float(values.size());
    return t;
}

std::vector<int> range(int from, int n) {
    std::vector<int> v;
    for (int j = from; j < from + n; ++j) v.push_back(j);
    return v;
}

Event pictureOf(const std::array<float, 32>& profile) {
    Event e;
    e.profile = profile;
    double sum = 0;
    for (size_t j = 0; j < 32; ++j) {
        e.passed[j] = profile[j] > 0;
        sum += profile[j];
    }
    e.energy = sum;
    return e;
}

TEST(LoopKitHits, ClassFlagsFollowEachClassShareOfTheWeight) {
    // An even picture over all 32 values made of four templates with
    // separate values: each class takes its number of values / 32 of the
    // weight, and its amplitude is its number of values.
    struct Case {
        std::array<int, 4> values;  // per class
        std::array<bool, 4> flags;
        int hitClass;
    };
    const Case cases[] = {
        {{5, 9, 2, 16}, {true, true, true, true}, 3},      // 15.6 %, 28 %, 6.3 %, 50 %
        {{4, 7, 1, 20}, {false, false, false, true}, 3},   // 12.5 %, 21.9 %, 3.1 %
        {{20, 7, 1, 4}, {true, false, false, false}, 0},
        {{2, 26, 2, 2}, {false, true, true, false}, 1},    // a hat at 6 % under a clap
        {{12, 12, 8, 0}, {true, true, true, false}, 0},    // equal amplitudes: the lower class
        {{0, 0, 32, 0}, {false, false, true, false}, 2},
    };
    for (const Case& c : cases) {
        std::vector<HitTemplate> templates;
        int from = 0;
        for (int q = 0; q < 4; ++q) {
            if (c.values[size_t(q)] > 0) templates.push_back(spread(q, range(from, c.values[size_t(q)])));
            from += c.values[size_t(q)];
        }
        std::array<float, 32> profile;
        profile.fill(0.25f);
        std::vector<Event> events = {pictureOf(profile)};
        decompose(events, templates);
        const Event& e = events[0];
        SCOPED_TRACE(testing::Message() << c.values[0] << "/" << c.values[1] << "/" << c.values[2] << "/"
                                        << c.values[3]);
        EXPECT_EQ(e.classFlags, c.flags);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_NEAR(e.unexplained, 0.0, 1e-9);
        for (size_t q = 0; q < 4; ++q) EXPECT_NEAR(e.amplitude[q], 0.25 * c.values[q], 1e-9) << q;
    }
}

TEST(LoopKitHits, AKickUnderAClapTakesTheClassByAmplitude) {
    // Kick templates over two values, clap over eight. Each value weighs by
    // its inverse, so the kick holds about a fifth of the weight however
    // loud it is; the louder class names the hit.
    const std::vector<HitTemplate> templates = {spread(0, {0, 1}), spread(1, range(4, 8))};
    for (float kickLevel : {10.0f, 1.0f}) {
        std::array<float, 32> profile{};
        profile[0] = profile[1] = kickLevel;
        for (int j : range(4, 8)) profile[size_t(j)] = 1.0f;
        std::vector<Event> events = {pictureOf(profile)};
        decompose(events, templates);
        const Event& e = events[0];
        const double total = e.weight[0] + e.weight[1];
        EXPECT_NEAR(e.weight[0] / total, 0.2, 0.005) << kickLevel;
        EXPECT_EQ(e.classFlags, (std::array<bool, 4>{true, true, false, false})) << kickLevel;
        EXPECT_EQ(e.hitClass, kickLevel > 4 ? 0 : 1) << kickLevel;
        EXPECT_NEAR(e.amplitude[0], 2 * kickLevel, 1e-6);
        EXPECT_NEAR(e.amplitude[1], 8.0, 1e-6);
    }
}

TEST(LoopKitHits, AHitOneTemplateExplainsKeepsItsClassWhateverTheLibraryListsFirst) {
    // Two percussion templates listed first add up to exactly the backbeat
    // template; only the backbeat sound explains the hit on its own.
    const std::vector<HitTemplate> templates = {spread(3, range(0, 4)), spread(3, range(4, 4)),
                                                spread(1, range(0, 8)), spread(2, range(16, 4))};
    for (const bool withHat : {false, true}) {
        std::array<float, 32> profile{};
        for (int j : range(0, 8)) profile[size_t(j)] = 1.0f;
        if (withHat)
            for (int j : range(16, 4)) profile[size_t(j)] = 0.5f;
        std::vector<Event> events = {pictureOf(profile)};
        decompose(events, templates);
        const Event& e = events[0];
        SCOPED_TRACE(withHat);
        EXPECT_EQ(e.hitClass, 1);
        EXPECT_EQ(e.classFlags, (std::array<bool, 4>{false, true, withHat, false}));
        EXPECT_EQ(e.weight[3], 0.0);
        EXPECT_NEAR(e.amplitude[1], 8.0, 1e-6);
        EXPECT_NEAR(e.unexplained, 0.0, 1e-9);
    }
}

TEST(LoopKitHits, HitsNoTemplateExplainsHaveNoClass) {
    std::array<float, 32> upper{};
    for (int j : range(8, 8)) upper[size_t(j)] = 3.0f;
    const std::vector<HitTemplate> kicks = {spread(0, range(0, 8)), spread(1, range(8, 8))};

    // An empty picture.
    std::vector<Event> events = {pictureOf(std::array<float, 32>{})};
    // Templates only where the picture did not pass.
    std::vector<Event> elsewhere = {pictureOf(upper)};
    // No templates at all.
    std::vector<Event> none = {pictureOf(upper)};
    decompose(events, kicks);
    decompose(elsewhere, {spread(0, range(0, 8))});
    decompose(none, {});
    for (const std::vector<Event>* v : {&events, &elsewhere, &none}) {
        const Event& e = v->front();
        EXPECT_EQ(e.hitClass, -1);
        EXPECT_EQ(e.classFlags, (std::array<bool, 4>{}));
        EXPECT_EQ(e.amplitude, (std::array<double, 4>{}));
    }
    EXPECT_EQ(elsewhere[0].unexplained, 1.0);
}

TEST(LoopKitHits, ARescuedHitIsAHatWhateverTheTemplatesSay) {
    std::array<float, 32> upper{};
    for (int j : range(8, 8)) upper[size_t(j)] = 3.0f;
    // Only a clap template reaches the upper bands.
    const std::vector<HitTemplate> templates = {spread(1, range(8, 8)), spread(0, range(0, 8))};
    std::vector<Event> events = {pictureOf(upper), pictureOf(upper)};
    events[0].rescued = true;
    decompose(events, templates);
    EXPECT_EQ(events[0].hitClass, 2);
    EXPECT_EQ(events[0].classFlags, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(events[0].amplitude[2], events[0].energy);
    EXPECT_NEAR(events[0].amplitude[1], 24.0, 1e-9);
    EXPECT_EQ(events[1].hitClass, 1);  // the same picture measured plainly

    // With no template in its bands the rescued hit stays unexplained.
    std::vector<Event> lost = {pictureOf(upper)};
    lost[0].rescued = true;
    decompose(lost, {spread(0, range(0, 8))});
    EXPECT_EQ(lost[0].hitClass, -1);
}

// The descent as one would write it first, one template at a time, every
// value in every sum, from the best single template: the fast one must agree
// with it bit for bit.
void plainDecompose(Event& e, const std::vector<HitTemplate>& templates) {
    e.amplitude = {};
    e.weight = {};
    e.classFlags = {};
    e.hitClass = -1;
    if (!(e.energy > 0)) return;
    double x[32], w[32], r[32], top = 0;
    for (size_t j = 0; j < 32; ++j) top = std::max(top, x[j] = e.profile[j]);
    for (size_t j = 0; j < 32; ++j) w[j] = e.passed[j] ? 1.0 / (0.003 * top + x[j] + 1e-20) : 0.0;
    const size_t K = templates.size();
    std::vector<std::array<double, 32>> A(K);
    std::vector<double> norm(K, 0.0), c(K, 0.0);
    for (size_t k = 0; k < K; ++k)
        for (size_t j = 0; j < 32; ++j) {
            A[k][j] = double(templates[k].shape[j]) * w[j];
            norm[k] += A[k][j] * A[k][j];
        }
    double denom = 0;
    for (size_t j = 0; j < 32; ++j) {
        r[j] = x[j] * w[j];
        denom += r[j] * r[j];
    }
    size_t best = K;
    double bestGain = 0, bestDot = 0;
    for (size_t k = 0; k < K; ++k) {
        if (norm[k] <= 1e-30) continue;
        double dot = 0;
        for (size_t j = 0; j < 32; ++j) dot += A[k][j] * r[j];
        if (dot > 0 && dot * dot / norm[k] > bestGain) {
            bestGain = dot * dot / norm[k];
            bestDot = dot;
            best = k;
        }
    }
    if (best < K) {
        c[best] = bestDot / norm[best];
        for (size_t j = 0; j < 32; ++j) r[j] -= c[best] * A[best][j];
    }
    for (int sweep = 0; sweep < 150; ++sweep) {
        double change = 0;
        for (size_t k = 0; k < K; ++k) {
            if (norm[k] <= 1e-30) continue;
            double dot = 0;
            for (size_t j = 0; j < 32; ++j) dot += A[k][j] * r[j];
            const double cNew = std::max(0.0, c[k] + dot / norm[k]);
            if (cNew == c[k]) continue;
            for (size_t j = 0; j < 32; ++j) r[j] -= (cNew - c[k]) * A[k][j];
            change += std::sqrt(norm[k]) * std::fabs(cNew - c[k]);
            c[k] = cNew;
        }
        if (change < 1e-9) break;
    }
    double left = 0;
    for (size_t j = 0; j < 32; ++j) left += r[j] * r[j];
    e.unexplained = denom > 0 ? std::sqrt(left / denom) : 1.0;
    double total = 0;
    for (size_t k = 0; k < K; ++k) {
        if (!(c[k] > 0)) continue;
        double raw = 0, wsum = 0;
        for (size_t j = 0; j < 32; ++j)
            if (e.passed[j]) {
                raw += templates[k].shape[j];
                wsum += A[k][j];
            }
        const size_t q = size_t(templates[k].hitClass);
        e.amplitude[q] += c[k] * raw;
        e.weight[q] += c[k] * wsum;
        total += c[k] * wsum;
    }
    if (!(total > 0)) return;
    e.classFlags = {e.weight[0] / total >= 0.15, e.weight[1] / total >= 0.25, e.weight[2] / total >= 0.04,
                    e.weight[3] / total >= 0.25};
    for (int q = 0; q < 4; ++q)
        if (e.classFlags[size_t(q)] && (e.hitClass < 0 || e.amplitude[size_t(q)] > e.amplitude[size_t(e.hitClass)]))
            e.hitClass = q;
}

TEST(LoopKitHits, DecompositionAgreesBitForBitWithTheOneTemplateAtATimeDescent) {
    // Many templates in families of near-copies (as a library's banks are),
    // pictures made of a few of them plus some noise, with values that did
    // not pass: the descent runs long and its coefficients settle slowly.
    Noise noise{42};
    auto uni = [&] { return 0.5 + 0.5 * double(noise.next()); };
    std::vector<HitTemplate> templates;
    for (int family = 0; family < 60; ++family) {
        std::array<double, 32> base;
        for (double& v : base) v = uni() < 0.4 ? 0.0 : uni();
        for (int copy = 0; copy < 12; ++copy) {
            HitTemplate t;
            t.hitClass = family % 4;
            double sum = 0;
            for (size_t j = 0; j < 32; ++j) sum += base[j] * (0.8 + 0.4 * uni());
            for (size_t j = 0; j < 32; ++j) t.shape[j] = float(base[j] * (0.8 + 0.4 * uni()) / sum);
            templates.push_back(t);
        }
    }
    std::vector<Event> events;
    for (int i = 0; i < 40; ++i) {
        std::array<float, 32> p{};
        for (int part = 0; part < 3; ++part) {
            const HitTemplate& t = templates[size_t(uni() * double(templates.size() - 1))];
            const double level = uni() * 10;
            for (size_t j = 0; j < 32; ++j) p[j] += float(level * t.shape[j]);
        }
        for (float& v : p) v = uni() < 0.1 ? 0.0f : float(v * (0.9 + 0.2 * uni()));
        Event e = pictureOf(p);
        if (i % 5 == 0) e.passed[size_t(i % 32)] = false;  // measured, but not passed
        if (i == 7) e.energy = 0;                           // nothing measured
        events.push_back(e);
    }
    std::vector<Event> together = events;
    decompose(together, templates);  // enough work to share among threads
    for (size_t i = 0; i < events.size(); ++i) {
        Event plain = events[i];
        plainDecompose(plain, templates);
        std::vector<Event> alone = {events[i]};
        decompose(alone, templates);
        for (const Event* e : {&together[i], &alone[0]}) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(sameBits(&e->unexplained, &plain.unexplained, sizeof(double)));
            EXPECT_TRUE(sameBits(e->amplitude.data(), plain.amplitude.data(), sizeof plain.amplitude));
            EXPECT_TRUE(sameBits(e->weight.data(), plain.weight.data(), sizeof plain.weight));
            EXPECT_EQ(e->classFlags, plain.classFlags);
            EXPECT_EQ(e->hitClass, plain.hitClass);
        }
    }
}

// ---------------------------------------------------------------- learned templates

// A clean single-class hit whose picture peaks at value `peak`.
Event cleanHit(int hitClass, int peak, double energyScale = 1.0) {
    std::array<float, 32> p;
    p.fill(float(energyScale));
    p[size_t(peak)] = float(12 * energyScale);
    Event e = pictureOf(p);
    e.hitClass = hitClass;
    e.classFlags[size_t(hitClass)] = true;
    e.unexplained = 0.2;
    return e;
}

TEST(LoopKitHits, OnlyCleanSingleClassHitsBecomeTemplates) {
    struct Case {
        const char* what;
        void (*spoil)(Event&);
        bool learned;
    };
    const Case cases[] = {
        {"clean", [](Event&) {}, true},
        {"two classes", [](Event& e) { e.classFlags[3] = true; }, false},
        {"no class", [](Event& e) { e.hitClass = -1; }, false},
        {"half unexplained", [](Event& e) { e.unexplained = 0.5; }, true},
        {"more than half unexplained", [](Event& e) { e.unexplained = 0.51; }, false},
        {"cut short by the next hit", [](Event& e) { e.noTail = true; }, false},
        {"two values not passed", [](Event& e) { e.passed[3] = e.passed[20] = false; }, true},
        {"three values not passed", [](Event& e) { e.passed[3] = e.passed[20] = e.passed[31] = false; }, false},
        {"too quiet", [](Event& e) { e.energy = 0.0029; }, false},
    };
    for (const Case& c : cases) {
        Event e = cleanHit(1, 5);
        c.spoil(e);
        std::vector<HitTemplate> templates = {spread(0, range(0, 4))};
        const int n = learnTemplates({e}, templates, 1.0);
        EXPECT_EQ(n, c.learned ? 1 : 0) << c.what;
        ASSERT_EQ(templates.size(), c.learned ? 2u : 1u) << c.what;
        if (!c.learned) continue;
        // The picture scaled to sum 1, with the hit's class.
        const HitTemplate& t = templates.back();
        EXPECT_EQ(t.hitClass, 1);
        double sum = 0;
        for (float v : e.profile) sum += v;
        for (size_t j = 0; j < 32; ++j) EXPECT_EQ(t.shape[j], float(double(e.profile[j]) / sum)) << j;
    }
}

TEST(LoopKitHits, AtMostSixDistinctTemplatesPerClassLoudestFirst) {
    std::vector<Event> events;
    // Eight kicks, each with its own picture, louder the later they come.
    for (int i = 0; i < 8; ++i) events.push_back(cleanHit(0, i, 1.0 + i));
    // Two hats; the second is the first one played louder (same shape).
    events.push_back(cleanHit(2, 20, 3.0));
    events.push_back(cleanHit(2, 20, 9.0));
    std::vector<HitTemplate> templates;
    EXPECT_EQ(learnTemplates(events, templates, 1.0), 7);
    ASSERT_EQ(templates.size(), 7u);
    // By descending energy: the loud hat, then kicks 7 .. 2; kicks 1 and 0
    // would be the seventh and eighth, and the quiet hat is the loud one's
    // copy.
    EXPECT_EQ(templates[0].hitClass, 2);
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(templates[i].hitClass, 0);
        const auto peak = std::max_element(templates[i].shape.begin(), templates[i].shape.end());
        EXPECT_EQ(peak - templates[i].shape.begin(), std::ptrdiff_t(8 - i)) << i;
    }
}

// ---------------------------------------------------------------- the music test

TEST(LoopKitHits, TheMusicTestWeighsEachHitByItsLevel) {
    auto hit = [](double energy, double unexplained, double share) {
        Event e;
        e.energy = energy;
        e.unexplained = unexplained;
        e.share = share;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        double tonal, pitches;
        double unexplained, share;
        bool drums;
    };
    const Case cases[] = {
        {"explained and sharp", {hit(1, 0.3, 0.3)}, 0.0, 1.0, 0.3, 0.3, true},
        {"too little rise", {hit(1, 0.3, 0.15)}, 0.0, 1.0, 0.3, 0.15, false},
        // A poor explanation with no steady partial is a kit the library
        // lacks, however blurred its rises.
        {"poorly explained, barely sharp", {hit(1, 0.46, 0.2)}, 0.0, 1.0, 0.46, 0.2, true},
        {"poorly explained, moderately sharp", {hit(1, 0.6, 0.3)}, 0.0, 1.0, 0.6, 0.3, true},
        {"a kit the library lacks", {hit(1, 0.8, 0.9)}, 0.0, 1.0, 0.8, 0.9, true},
        // Beside some steady partials it is music: the unexplained share may
        // reach 0.25 more than the onset share, no more.
        {"poorly explained, a little tone", {hit(1, 0.81, 0.55)}, 0.3, 1.0, 0.81, 0.55, false},
        {"explained enough, a little tone", {hit(1, 0.79, 0.55)}, 0.3, 1.0, 0.79, 0.55, true},
        {"poorly explained, hardly a tone", {hit(1, 0.81, 0.55)}, 0.25, 1.0, 0.81, 0.55, true},
        {"explained, sharp enough", {hit(1, 0.46, 0.3)}, 0.0, 1.0, 0.46, 0.3, true},
        // Steady partials beyond what the rises account for are music,
        // however well the hits are explained.
        {"chords over drums", {hit(1, 0.2, 0.6)}, 0.5, 1.0, 0.2, 0.6, false},
        {"ringing drums", {hit(1, 0.2, 0.9)}, 0.5, 1.0, 0.2, 0.9, true},
        {"a little tone", {hit(1, 0.2, 0.6)}, 0.3, 1.0, 0.2, 0.6, true},
        // Steady partials at many pitches are music even under sharp rises;
        // a ringing drum keeps to one or two.
        {"a melody over sharp plucks", {hit(1, 0.2, 0.95)}, 0.5, 4.0, 0.2, 0.95, false},
        {"a tuned kick and snare", {hit(1, 0.2, 0.95)}, 0.6, 2.0, 0.2, 0.95, true},
        // Weighed by the square root of the energy: (2 x 0.2 + 1 x 0.8) / 3.
        {"weighed", {hit(4, 0.2, 0.6), hit(1, 0.8, 0.3)}, 0.0, 1.0, 0.4, 0.5, true},
        // Unexplained counts at most 1.
        {"capped", {hit(1, 0.0, 0.8), hit(1, 0.0, 0.8), hit(1, 0.0, 0.8), hit(1, 3.0, 0.8)}, 0.0, 1.0, 0.25, 0.8, true},
        {"nothing heard", {hit(0, 0.1, 0.9)}, 0.0, 1.0, 1.0, 0.0, false},
    };
    for (const Case& c : cases) {
        LoopKit kit;
        kit.tonal = c.tonal;
        kit.pitches = c.pitches;
        EXPECT_EQ(musicTest(c.events, kit), c.drums) << c.what;
        EXPECT_NEAR(kit.unexplained, c.unexplained, 1e-12) << c.what;
        EXPECT_NEAR(kit.onsetShare, c.share, 1e-12) << c.what;
        EXPECT_EQ(kit.tonal, c.tonal) << c.what;
    }
}

// ---------------------------------------------------------------- loops of the demo sounds

// A reference of the demo library's voices, four of each.
struct DemoVoice {
    tbxdemo::Voice voice;
    const char *category, *group;
};

// `seeds` sounds of each voice as the demo library synthesises them, in
// voice order, each analysed as the catalog would.
std::vector<Sample> demoSounds(const std::vector<DemoVoice>& voices, uint64_t seeds, uint64_t seedStep) {
    std::vector<Sample> samples;
    for (const DemoVoice& v : voices)
        for (uint64_t seed = 1; seed <= seeds; ++seed)
            samples.push_back(librarySound(tbxdemo::render(v.voice, kRate, false, seed * seedStep, 0, 0, false).left,
                                           v.category, v.group, seed));
    return samples;
}

std::shared_ptr<const LoopKitRef> demoRef() {
    static const std::shared_ptr<const LoopKitRef> ref = [] {
        auto catalog = std::make_shared<Catalog>();
        catalog->setSamples(demoSounds({{tbxdemo::Voice::kick, "KICK", "Kick_Main"},
                                        {tbxdemo::Voice::snare, "SNARE", "Snare_Main"},
                                        {tbxdemo::Voice::clap, "CLAP", "Clap_Main"},
                                        {tbxdemo::Voice::closedHat, "CLOSED_HAT", "Hat_Closed"},
                                        {tbxdemo::Voice::openHat, "OPEN_HAT", "Hat_Open"},
                                        {tbxdemo::Voice::perc, "PERC", "Perc_Mid"}},
                                       4, 7919));
        return prepareLoopKit(*catalog);
    }();
    return ref;
}

Sample demoLoop(tbxdemo::LoopPattern pattern, double bpm, double swing, bool cyclic) {
    tbxdemo::LoopSpec spec;
    spec.pattern = pattern;
    spec.bpm = bpm;
    spec.bars = 2;
    spec.swing = swing;
    spec.cyclic = cyclic;
    spec.tailSec = cyclic ? 0.0 : 0.5;
    tbxdemo::LoopTruth truth;
    Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    return s;
}

TEST(LoopKitHits, DemoLoopsKeepTheirTempoAndSwing) {
    const struct {
        tbxdemo::LoopPattern pattern;
        double swing;
        bool cyclic;
    } cases[] = {
        {tbxdemo::LoopPattern::fourFloor, 0.5, true},  {tbxdemo::LoopPattern::busy, 0.58, true},
        {tbxdemo::LoopPattern::busy, 0.5, false},      {tbxdemo::LoopPattern::breakbeat, 0.62, false},
        {tbxdemo::LoopPattern::halfTime, 0.58, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << tbxdemo::patternName(c.pattern) << " swing " << c.swing
                                        << (c.cyclic ? " cyclic" : " with a tail"));
        const HitScan h = scanHits(demoLoop(c.pattern, 104, c.swing, c.cyclic), *demoRef(), "loop.wav", {}, 1);
        ASSERT_EQ(h.kit.message, "");
        EXPECT_EQ(h.cyclic, c.cyclic);
        EXPECT_EQ(h.kit.bars, 2);
        EXPECT_NEAR(h.kit.bpm, 104.0f, c.cyclic ? 0.0f : 0.15f);
        EXPECT_NEAR(h.kit.swing, c.swing, 0.011);
    }
}

TEST(LoopKitHits, ATripletLoopPutsEachThirdOnOneStepAndReplaysItNearItsTime) {
    // Kick on one and three, snare on two and four, a hat on every third of
    // the beat: the middle third written a twelfth of a beat after step 1,
    // the "and-a" a twelfth before step 3.
    const double bpm = 100, twelfthMs = 60000.0 / bpm / 12;
    tbxdemo::LoopSpec spec;
    spec.bpm = bpm;
    spec.bars = 2;
    spec.humanizeMs = 3;
    for (int beat = 0; beat < 8; ++beat) {
        spec.notes.push_back({beat * 4, beat % 2 ? tbxdemo::LoopPart::snare : tbxdemo::LoopPart::kick, 1.0, false});
        spec.notes.push_back({beat * 4, tbxdemo::LoopPart::closedHat, 0.8, false});
        spec.notes.push_back({beat * 4 + 1, tbxdemo::LoopPart::closedHat, 0.5, false, 1, twelfthMs});
        spec.notes.push_back({beat * 4 + 3, tbxdemo::LoopPart::closedHat, 0.6, false, 1, -twelfthMs});
    }
    tbxdemo::LoopTruth truth;
    Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    const HitScan h = scanHits(s, *demoRef(), "loop.wav", {}, 1);
    ASSERT_EQ(h.kit.message, "");
    ASSERT_EQ(h.kit.bars, 2);
    EXPECT_EQ(h.kit.swing, 0.5f);
    const double beatSec = 60.0 / bpm;
    int thirds = 0;
    for (const tbxdemo::LoopHit& hit : truth.hits) {
        const double f = hit.beat - std::floor(hit.beat);
        if (std::fabs(f - 1.0 / 3) > 0.04 && std::fabs(f - 2.0 / 3) > 0.04) continue;
        ++thirds;
        const double at = hit.beat * beatSec;
        const auto found = std::find_if(h.events.begin(), h.events.end(),
                                        [&](const Event& e) { return std::fabs(e.time - at) < 0.03; });
        ASSERT_NE(found, h.events.end()) << "at " << at;
        EXPECT_EQ(found->step % 4, f < 0.5 ? 1 : 3) << "at " << at;
        // Replayed at the kit's swing, the step sounds within a twelfth of a
        // beat of the hit, and the humanizing.
        const double replayed = (found->step + (found->step % 2 ? 2 * double(h.kit.swing) - 1 : 0.0)) * beatSec / 4;
        EXPECT_LT(std::fabs(replayed - at), beatSec / 12 + 0.0035) << "at " << at;
    }
    EXPECT_EQ(thirds, 16);
}

TEST(LoopKitHits, DemoFourOnTheFloorHearsKicksAndClapsOverThem) {
    const HitScan h =
        scanHits(demoLoop(tbxdemo::LoopPattern::fourFloor, 124, 0.5, true), *demoRef(), "loop.wav", {}, 1);
    ASSERT_EQ(h.kit.message, "");
    EXPECT_EQ(h.kit.bpm, 124.0f);
    for (int step = 0; step < 32; step += 4) {
        const Event* e = atStep(h, step);
        ASSERT_NE(e, nullptr) << step;
        EXPECT_EQ(e->hitClass, 0) << step;
        EXPECT_TRUE(e->classFlags[0]) << step;
        EXPECT_EQ(e->classFlags[1], step % 16 == 4 || step % 16 == 12) << step;
    }
}

TEST(LoopKitHits, LibrarySnaresAreBackbeatsThoughPercussionIsListedFirst) {
    // Tambourines, congas, woodblocks and toms listed ahead of the snares,
    // as a library's folders sort: together they can mimic a snare's
    // picture, and from zero they took most snares.
    constexpr uint64_t kSeeds = 40;
    const std::vector<Sample> samples = demoSounds({{tbxdemo::Voice::tambourine, "PERC", "Perc_High_Tamb"},
                                                    {tbxdemo::Voice::membrane, "PERC", "Perc_Conga"},
                                                    {tbxdemo::Voice::wood, "PERC", "Perc_Wood"},
                                                    {tbxdemo::Voice::perc, "PERC", "Perc_Main"},
                                                    {tbxdemo::Voice::tom, "TOM", "Tom_Main"},
                                                    {tbxdemo::Voice::kick, "KICK", "Kick_Main"},
                                                    {tbxdemo::Voice::snare, "SNARE", "Snare_Main"}},
                                                   kSeeds, 104729);
    auto catalog = std::make_shared<Catalog>();
    catalog->setSamples(samples);
    const std::shared_ptr<const LoopKitRef> ref = prepareLoopKit(*catalog);

    const std::vector<float>& kick = samples[5 * kSeeds].left;
    int explained = 0;
    for (size_t n = 1; n < kSeeds; n += 4) {
        // Two bars at 120: the kick on one and three, a library snare alone
        // on two and four.
        const std::vector<float>& snare = samples[6 * kSeeds + n].left;
        Sample loop;
        loop.rate = kRate;
        loop.left.assign(size_t(kRate) * 4, 0.0f);
        const size_t beat = size_t(kRate) / 2;
        for (size_t b = 0; b < 8; ++b) {
            const std::vector<float>& shot = b % 2 == 0 ? kick : snare;
            for (size_t i = 0; i < shot.size() && b * beat + i < loop.left.size(); ++i)
                loop.left[b * beat + i] += 0.5f * shot[i];
        }
        loop.right = loop.left;

        SCOPED_TRACE(samples[6 * kSeeds + n].id);
        const HitScan h = scanHits(loop, *ref, "loop.wav", {}, 1);
        ASSERT_EQ(h.kit.message, "");
        ASSERT_EQ(h.kit.bars, 2);
        for (int step = 4; step < 32; step += 8) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            // A snare that its own library sound explains; a few are
            // measured so differently in the loop that nothing does.
            if (e->unexplained > 0.2) continue;
            ++explained;
            EXPECT_EQ(e->hitClass, 1) << step;
        }
    }
    EXPECT_GE(explained, 24);
}

// ---------------------------------------------------------------- second thoughts

// A hit of the mix with the given flags, its class taken as the mix would.
Event mixed(std::array<bool, 4> flags, std::array<double, 4> amplitude, double energy, bool rescued = false) {
    Event e;
    e.classFlags = flags;
    e.amplitude = amplitude;
    for (size_t q = 0; q < 4; ++q) e.weight[q] = flags[q] ? amplitude[q] : 0.0;
    e.energy = energy;
    e.rescued = rescued;
    for (size_t q = 0; q < 4; ++q)
        if (flags[q] && (e.hitClass < 0 || amplitude[q] > amplitude[size_t(e.hitClass)])) e.hitClass = int(q);
    return e;
}

TEST(LoopKitHits, PercussionUnderAnotherDrumIsItsHatAndAFaintKickIsNoKick) {
    // The hat riding on a kick or a snare comes out of the mix as a hand
    // drum's share; a faint "kick" is the room's ghost of one. Only hits the
    // mix gave another class than percussion are reconsidered, so the sound
    // itself is never consulted: silence will do.
    const struct {
        const char* what;
        Event in;
        int hitClass;
        std::array<bool, 4> flags;
    } cases[] = {
        {"kick with a hat in it", mixed({true, false, false, true}, {4, 0, 0, 0.5}, 5), 0, {true, false, true, false}},
        {"snare with a hat in it", mixed({false, true, false, true}, {0, 2, 0, 0.4}, 3), 1, {false, true, true, false}},
        {"kick, hat and percussion", mixed({true, false, true, true}, {4, 0, 0.2, 0.5}, 5), 0, {true, false, true, false}},
        {"percussion with a hat stays", mixed({false, false, true, true}, {0, 0, 0.2, 0.5}, 1), 3, {false, false, true, true}},
        {"a rescued hat stays", mixed({true, false, false, true}, {4, 0, 0, 0.5}, 5, true), 0, {true, false, false, true}},
        {"a faint lone kick is a hat", mixed({true, false, false, false}, {0.04, 0, 0, 0}, 0.09), 2, {false, false, true, false}},
        {"a faint kick under a snare", mixed({true, true, false, false}, {0.05, 0.03, 0, 0}, 0.09), 1, {false, true, false, false}},
        {"a quiet kick stays", mixed({true, false, false, false}, {0.1, 0, 0, 0}, 0.1), 0, {true, false, false, false}},
    };
    Sample silence;
    silence.rate = kRate;
    silence.left.assign(size_t(kRate), 0.0f);
    silence.right = silence.left;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events{c.in};
        secondThoughts(events, silence, *fixtureRef(), silence.left.size(), kRate, 10.0);
        EXPECT_EQ(events[0].hitClass, c.hitClass);
        EXPECT_EQ(events[0].classFlags, c.flags);
        // The moved share is the new class's, so the hit's level holds.
        double before = 0, after = 0;
        for (size_t q = 0; q < 4; ++q) {
            before += c.in.amplitude[q];
            after += events[0].amplitude[q];
        }
        EXPECT_DOUBLE_EQ(after, before);
    }
}

TEST(LoopKitHits, AHitTheHandDrumPicturesTookIsJudgedAgainByItsSound) {
    // Each shot alone in a second of silence, given to the recogniser as a
    // hit the mix held for percussion: a clap is a backbeat, a hat a hat,
    // and a hand drum stays one.
    const struct {
        Drum drum;
        int hitClass;
    } cases[] = {{Clap, 1}, {Hat, 2}, {Perc, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.drum));
        Sample s;
        s.rate = kRate;
        s.left.assign(size_t(kRate), 0.0f);
        const std::vector<float> shot = drumShot(c.drum, kRate, 29);
        const size_t at = size_t(kRate) / 10;
        for (size_t i = 0; i < shot.size(); ++i) s.left[at + i] = shot[i];
        s.right = s.left;
        Event e = mixed({false, false, false, true}, {0, 0, 0, 1}, 1);
        e.start = at;
        std::vector<Event> events{e};
        secondThoughts(events, s, *fixtureRef(), s.left.size(), kRate, 1.0);
        EXPECT_EQ(events[0].hitClass, c.hitClass);
        EXPECT_EQ(events[0].classFlags[size_t(c.hitClass)], true);
        EXPECT_EQ(std::count(events[0].classFlags.begin(), events[0].classFlags.end(), true), 1);
    }
}

TEST(LoopKitHits, AHatOnEveryKickIsHeardUnderIt) {
    // Closed hats on every eighth, kicks on the beats: each kick step holds
    // a kick with a hat under it.
    std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {8, Kick}, {12, Kick}, {4, Clap}, {12, Clap}};
    for (int step = 0; step < 16; step += 2) bar.push_back({step, Hat, 0.7f});
    const HitScan h = scan(loopOf(bar, 2, 120));
    ASSERT_EQ(h.kit.message, "");
    for (int step = 0; step < 32; step += 4) {
        const Event* e = atStep(h, step);
        ASSERT_NE(e, nullptr) << step;
        EXPECT_TRUE(e->classFlags[2]) << step;
        EXPECT_FALSE(e->classFlags[3]) << step;
    }
}

TEST(LoopKitHits, AQuietHatUnderAKickOrAClapIsHeardByItsTrebleRise) {
    // Kicks (or claps) on the beats, loud hats on the off-beat eighths; a
    // quiet hat shares the beats on one and three only, too quiet for the
    // mix of pictures to give it a share beside the louder drum. Under the
    // kicks the hat is heard exactly there; a clap's own noise may sound
    // like a hat to the mix on the other beats too.
    for (const Drum low : {Kick, Clap})
        for (const float gain : {0.2f, 0.1f, 0.05f}) {
            SCOPED_TRACE(std::string(low == Kick ? "kick " : "clap ") + std::to_string(gain));
            std::vector<Strike> bar = {{0, low}, {4, low}, {8, low}, {12, low}, {0, Hat, gain}, {8, Hat, gain}};
            for (int step = 2; step < 16; step += 4) bar.push_back({step, Hat, 0.7f});
            const HitScan h = scan(loopOf(bar, 2, 120));
            ASSERT_EQ(h.kit.message, "");
            for (int step = 0; step < 32; step += 4) {
                const Event* e = atStep(h, step);
                ASSERT_NE(e, nullptr) << step;
                EXPECT_EQ(e->hitClass, low == Kick ? 0 : 1) << step;
                if (low == Kick || step % 8 == 0) {
                    EXPECT_EQ(e->classFlags[2], step % 8 == 0) << step;
                }
            }
        }
}

TEST(LoopKitHits, AFaintHatWhoseTopBandsRoseStaysAHat) {
    // Kicks and a wooden percussion loud, hats on the off-beat eighths
    // hundreds of times weaker: beside the drums their onset pictures count
    // for nothing, yet above 6 kHz they rise as clearly as any. Each stays a
    // hat, and no step without a drum gains one.
    for (const float gain : {0.06f, 0.02f}) {
        SCOPED_TRACE(gain);
        std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {8, Kick}, {12, Kick}, {7, Perc}, {15, Perc}};
        for (int step = 2; step < 16; step += 4) bar.push_back({step, Hat, gain});
        const HitScan h = scan(loopOf(bar, 2, 120));
        ASSERT_EQ(h.kit.message, "");
        for (int step = 0; step < 32; ++step) {
            const Event* e = atStep(h, step);
            if (step % 4 == 2) {
                ASSERT_NE(e, nullptr) << step;
                EXPECT_EQ(e->hitClass, int(HitClass::Hats)) << step;
                EXPECT_EQ(e->classFlags, (std::array<bool, 4>{false, false, true, false})) << step;
            } else if (step % 4 != 0 && step % 8 != 7) {
                EXPECT_EQ(e, nullptr) << step;
            }
        }
    }
}

// Vinyl crackle over `loop`: `perSecond` clicks of random sign and size at
// random moments, each a quarter of a millisecond.
void addCrackle(Sample& loop, double perSecond) {
    Noise noise{5};
    const size_t clicks = size_t(perSecond * double(loop.left.size()) / kRate);
    for (size_t c = 0; c < clicks; ++c) {
        const size_t at = size_t((noise.next() * 0.5 + 0.5) * double(loop.left.size() - 20));
        const float size = 0.005f + 0.03f * std::fabs(noise.next() * noise.next());
        const float amp = noise.next() < 0 ? -size : size;
        for (int k = 0; k < 11; ++k) loop.left[at + size_t(k)] += amp * float(11 - k) / 11.0f;
    }
    loop.right = loop.left;
}

TEST(LoopKitHits, SoftHatsBesideAFarLouderCymbalAreHeardByTheirTrebleRise) {
    // Kicks on the beats, hats on the "and"s of one, two and three and a
    // bright hit on the "and" of four; soft hats on the sixteenth after each
    // kick, where its ringing leaves them no picture to be kept by. Their top
    // bands rise clearly, and as loud as a share of the loop's other hats;
    // a bright hit far louder than all of them must not drown them, while
    // the kicks' own faint top and a record's crackle must not pass for hats.
    const struct {
        const char* what;
        float bright;
        float soft;
        double crackle;  // clicks per second
        bool hats;
    } cases[] = {
        {"beside a bright hit far louder than the hats", 2.0f, 0.1f, 0, true},
        {"beside a bright hit as loud as the hats", 0.3f, 0.1f, 0, true},
        {"with a record's crackle", 2.0f, 0.1f, 10, true},
        {"no soft hats: the kicks' faint top is no hat", 2.0f, 0.0f, 0, false},
        {"no soft hats, a record's crackle: no hat", 2.0f, 0.0f, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {8, Kick}, {12, Kick}, {14, Hat, c.bright}};
        for (int step : {2, 6, 10}) bar.push_back({step, Hat, 0.3f});
        if (c.soft > 0)
            for (int step : {1, 5, 9, 13}) bar.push_back({step, Hat, c.soft});
        Sample loop = loopOf(bar, 2, 120);
        addCrackle(loop, c.crackle);
        const HitScan h = scan(loop);
        ASSERT_EQ(h.kit.message, "");
        for (int step = 1; step < 32; step += 2) {
            const Event* e = atStep(h, step);
            if (!c.hats || step % 4 == 3) {
                EXPECT_TRUE(e == nullptr || e->hitClass != int(HitClass::Hats)) << step;
                continue;
            }
            ASSERT_NE(e, nullptr) << step;
            EXPECT_EQ(e->hitClass, int(HitClass::Hats)) << step;
        }
    }
}

TEST(LoopKitHits, EachHitStartsAtItsStrokeWhateverRingsUnderIt) {
    // Kicks on the beats with their long low decay, hats on the eighths'
    // "and"s; soft hats on the sixteenth after each kick, where the whole
    // signal is still the kick's and its first clear rise is a swell of the
    // kick's sine. Every hit found, of whatever class, starts within a few
    // milliseconds of its stroke: the part's sound is cut from there and the
    // hit's time is what the user hears it at.
    const struct {
        const char* what;
        float soft;
    } cases[] = {
        {"a clean loop", 0.0f},
        {"soft hats under the kicks' decay", 0.1f},
        {"fainter hats under the kicks' decay", 0.05f},
    };
    const double sixteenth = 60.0 / 120 / 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {8, Kick}, {12, Kick}};
        for (int step : {2, 6, 10, 14}) bar.push_back({step, Hat, 0.3f});
        if (c.soft > 0)
            for (int step : {1, 5, 9, 13}) bar.push_back({step, Hat, c.soft});
        const HitScan h = scan(loopOf(bar, 2, 120));
        ASSERT_EQ(h.kit.message, "");
        int softFound = 0;
        for (const Event& e : h.events) {
            ASSERT_GE(e.step, 0);
            const double stroke = e.step * sixteenth;
            EXPECT_NEAR(double(e.start) / kRate, stroke, 0.004) << e.step;
            EXPECT_NEAR(e.time, stroke, 0.004) << e.step;
            softFound += e.step % 4 == 1;
        }
        if (c.soft > 0) {
            EXPECT_EQ(softFound, 8);
        }
    }
}

TEST(LoopKitHits, AStepThatRoseLessWhereTheHatsRiseEveryBeatRisesToo) {
    // Two bars whose top bands rose on the "and" of every beat, each rise as
    // high as the threshold and 1 loud over 8 frames; on the "and" of bar
    // two's first beat a kick's ringing let the hat rise less. Each case says
    // where the step stands, how far it rose, how loud it sounds, which of
    // the other "and"s rose and whether it rises too.
    const Grid grid{0.1, 0.0, 0.5};  // 100 frames per step
    const struct {
        const char* what;
        int step;
        float height;
        double level;
        int missing;  // another "and" that did not rise, -1 for none
        bool rises;
    } cases[] = {
        {"rose less, as loud as the others", 18, 0.7f, 1.0, -1, true},
        {"rose less, a third as loud", 18, 0.7f, 0.35, -1, true},
        {"rose little", 18, 0.5f, 1.0, -1, false},
        {"rose less, far fainter than the others", 18, 0.7f, 0.2, -1, false},
        {"where the others rise in six of seven beats", 18, 0.7f, 1.0, 6, true},
        {"on a place of the beat where nothing else rose", 19, 0.7f, 1.0, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> rises(32, false);
        std::vector<float> treble(3300, 0.0f);
        std::vector<double> top(3300, 0.0);
        auto sound = [&](int step, float height, double level) {
            const size_t frame = size_t(step) * 100;
            treble[frame] = height;
            for (size_t k = frame; k < frame + 8; ++k) top[k] = level / 8;
        };
        for (int step = 2; step < 32; step += 4) {
            if (step == c.step || step == c.missing) continue;
            rises[size_t(step)] = true;
            sound(step, 1.0f, 1.0);
        }
        sound(c.step, c.height, c.level);
        EXPECT_EQ(risesInTheirPlace(rises, treble, 1.0f, top, grid),
                  c.rises ? std::vector<int>{c.step} : std::vector<int>{});
    }
}

// A hit of class `hitClass` on `step` whose attack (values 0..15) puts
// `body` in each band of a snare's body (about 150-450 Hz), `crack` in those
// of its crack (1-3 kHz) and `top` in each band from 3.5 kHz up, and whose
// tail (16..31) holds half of that; `tailOnly` leaves the attack unheard.
Event voiced(int step, int hitClass, float body, float crack, float top, bool tailOnly = false) {
    Event e;
    e.step = step;
    for (size_t half = tailOnly ? 1 : 0; half < 2; ++half) {
        const size_t at = 16 * half;
        const float scale = half == 0 ? 1.0f : 0.5f;
        for (size_t j = 3; j <= 6; ++j) e.profile[at + j] = scale * body;
        for (size_t j = 8; j <= 11; ++j) e.profile[at + j] = scale * crack;
        for (size_t j = 12; j <= 15; ++j) e.profile[at + j] = scale * top;
    }
    for (float v : e.profile) e.energy += double(v);
    e.hitClass = hitClass;
    e.classFlags[size_t(hitClass)] = true;
    e.amplitude[size_t(hitClass)] = e.energy;
    e.weight[size_t(hitClass)] = 1;
    return e;
}

// `hit` judged by `rule` after the loop's own hits: the hit as the rule left
// it. A rule about one hit must leave the loop's own hits' classes alone
// (and, with `sameFlags`, everything heard in them).
template <class Rule>
Event judgedAfter(std::vector<Event> events, const Event& hit, Rule rule, bool sameFlags = false) {
    const std::vector<Event> loop = events;
    events.push_back(hit);
    rule(events);
    for (size_t i = 0; i < loop.size(); ++i) {
        EXPECT_EQ(events[i].hitClass, loop[i].hitClass) << i;
        if (sameFlags) {
            EXPECT_EQ(events[i].classFlags, loop[i].classFlags) << i;
        }
    }
    return events.back();
}

TEST(LoopKitHits, SnaresOffTheBackbeatThatAreBrightAgainstItAreHats) {
    // The loop's snares on two and four hold a sixteenth of their attack from
    // 3.5 kHz up (body 10, crack 5, top 1 per band). The hit on step 6 is what
    // the mix called a snare; each case says what it holds and whether it is
    // a hat by the rule: three times the backbeat's share, or more.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto snare = [](int step) { return voiced(step, kSnare, 10, 5, 1); };
    const auto kickWithSnare = [](int step) {
        Event e = voiced(step, kKick, 10, 5, 1);
        e.classFlags[size_t(HitClass::Backbeat)] = true;
        return e;
    };
    const struct {
        const char* what;
        std::vector<Event> backbeat;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a bright hat the mix took for a snare", {snare(4), snare(12)}, voiced(6, kSnare, 1, 2, 10), kHat},
        {"a ghost note of the snare itself", {snare(4), snare(12)}, voiced(6, kSnare, 3, 1.5f, 0.3f), kSnare},
        {"just under three times as bright", {snare(4), snare(12)}, voiced(6, kSnare, 10, 5, 3.4f), kSnare},
        {"just over three times as bright", {snare(4), snare(12)}, voiced(6, kSnare, 10, 5, 3.6f), kHat},
        {"unheard attack, bright tail", {snare(4), snare(12)}, voiced(6, kSnare, 1, 2, 10, true), kHat},
        {"the snares heard under kicks of two and four", {kickWithSnare(4), kickWithSnare(12)},
         voiced(6, kSnare, 1, 2, 10), kHat},
        {"one backbeat hit is no measure", {snare(4)}, voiced(6, kSnare, 1, 2, 10), kSnare},
        {"a bright snare on four is the backbeat", {snare(4), snare(12)}, voiced(20, kSnare, 1, 2, 10), kSnare},
        {"a kick is not judged", {snare(4), snare(12)}, voiced(6, kKick, 1, 2, 10), kKick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The backbeat itself never moves, and the hit keeps its level.
        const Event e = judgedAfter(c.backbeat, c.hit, hatsTakenForBackbeats);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
        EXPECT_DOUBLE_EQ(e.amplitude[0] + e.amplitude[1] + e.amplitude[2] + e.amplitude[3], c.hit.energy);
    }
}

TEST(LoopKitHits, SnaresOffTheBackbeatFarFainterThanItLoseTheirClass) {
    // The loop's snares on two and four (body 10, crack 5, top 1 per band)
    // each hold 114 of energy; a hit scaled by `f` holds f times that. The
    // hit on step 6 is what the mix called a snare; a ghost stroke keeps a
    // few hundredths of the backbeat, a soft hat's tick or a ring-out less
    // than a fiftieth.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto snare = [](int step) { return voiced(step, kSnare, 10, 5, 1); };
    const auto scaled = [](int step, int hitClass, float f) { return voiced(step, hitClass, 10 * f, 5 * f, f); };
    const auto withHat = [](Event e) {
        e.classFlags[size_t(HitClass::Hats)] = true;
        e.amplitude[size_t(HitClass::Hats)] = 0.1 * e.energy;
        return e;
    };
    const auto withKick = [](Event e) {
        e.classFlags[size_t(HitClass::Kick)] = true;
        e.amplitude[size_t(HitClass::Kick)] = 0.5 * e.energy;
        return e;
    };
    const auto kickWithSnare = [](int step) {
        Event e = voiced(step, kKick, 10, 5, 1);
        e.classFlags[size_t(HitClass::Backbeat)] = true;
        return e;
    };
    const struct {
        const char* what;
        std::vector<Event> backbeat;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a faint snare with nothing else heard in it", {snare(4), snare(12)}, scaled(6, kSnare, 0.005f), -1},
        {"a faint snare with a hat heard in it", {snare(4), snare(12)}, withHat(scaled(6, kSnare, 0.005f)), kHat},
        {"a faint snare with a kick and a hat heard in it", {snare(4), snare(12)},
         withHat(withKick(scaled(6, kSnare, 0.005f))), kHat},
        {"a faint snare with a kick heard in it", {snare(4), snare(12)}, withKick(scaled(6, kSnare, 0.005f)), -1},
        {"a ghost note of the snare", {snare(4), snare(12)}, scaled(6, kSnare, 0.06f), kSnare},
        {"just over a fiftieth", {snare(4), snare(12)}, scaled(6, kSnare, 0.021f), kSnare},
        {"just under a fiftieth", {snare(4), snare(12)}, scaled(6, kSnare, 0.019f), -1},
        {"the snares heard under kicks of two and four", {kickWithSnare(4), kickWithSnare(12)},
         scaled(6, kSnare, 0.005f), -1},
        {"one backbeat hit is no measure", {snare(4)}, scaled(6, kSnare, 0.005f), kSnare},
        {"a faint snare on four is the backbeat", {snare(4), snare(12)}, scaled(20, kSnare, 0.005f), kSnare},
        {"a faint kick is not judged", {snare(4), snare(12)}, scaled(6, kKick, 0.005f), kKick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e = judgedAfter(c.backbeat, c.hit, faintBackbeatsOffTwoFour);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
    }
}

TEST(LoopKitHits, HatsOnTwoAndFourFarLouderThanTheLoopsHatsHoldABackbeat) {
    // Two bars: kicks on one and three, plain hats on the off-beat eighths
    // (top 1 per band, 6 of energy each). The hit on step 4 (or 6) is what
    // the mix took for a hat; each case says whether a snare or clap is heard
    // in it: on two or four, ten times the plain hats' energy or more, where
    // the loop's own backbeat does not stand elsewhere.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto hat = [](int step, float top) { return voiced(step, kHat, 0, 0, top); };
    const auto withKick = [](Event e) {
        e.classFlags[size_t(HitClass::Kick)] = true;
        e.amplitude[size_t(HitClass::Kick)] = 10 * e.energy;
        return e;
    };
    std::vector<Event> loop;
    for (int step = 0; step < 32; step += 8) loop.push_back(voiced(step, kKick, 10, 1, 0));
    for (int step = 2; step < 32; step += 4) loop.push_back(hat(step, 1));
    std::vector<Event> halfTime = loop, offBeat = loop;
    for (int step : {8, 24}) halfTime.push_back(voiced(step, kSnare, 10, 5, 1));
    for (Event& e : offBeat)
        if (e.step == 6 || e.step == 22) e = voiced(e.step, kSnare, 10, 5, 1);
    std::vector<Event> oneHat;
    for (const Event& e : loop)
        if (e.hitClass == kKick || e.step == 2) oneHat.push_back(e);
    const struct {
        const char* what;
        const std::vector<Event>& loop;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a hat twenty times as loud on two", loop, hat(4, 20), kSnare},
        {"just over ten times as loud", loop, hat(4, 10.5f), kSnare},
        {"just under ten times as loud", loop, hat(4, 9.5f), kHat},
        // The kick, louder than the rest, still leads the hit.
        {"a loud hat with a kick under it", loop, withKick(hat(4, 20)), kKick},
        {"a loud hat off two and four", loop, hat(6, 20), kHat},
        {"a half-time backbeat on three", halfTime, hat(4, 20), kHat},
        {"a backbeat on the off-beat eighths", offBeat, hat(4, 20), kHat},
        {"one plain hat is no measure", oneHat, hat(4, 20), kHat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events = c.loop;
        events.push_back(c.hit);
        backbeatsTakenForHats(events);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass != kHat);
        // The hat and any kick heard in the hit stay.
        EXPECT_TRUE(e.classFlags[size_t(kHat)]);
        EXPECT_EQ(e.classFlags[size_t(kKick)], c.hit.classFlags[size_t(kKick)]);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].classFlags, c.loop[i].classFlags);
    }
}

TEST(LoopKitHits, PercussionOnTwoAndFourFarLouderThanTheLoopsHatsIsABackbeat) {
    // Two bars: kicks on one and three, plain hats on the off-beat eighths
    // (top 1 per band, 6 of energy each). The hit on step 4 (or 6) is what
    // the mix took for percussion, as it takes the snare of some acoustic
    // kits; each case says whether it is a snare or clap (on two or four, ten
    // times the plain hats' energy or more, where the loop's own backbeat
    // does not stand elsewhere, in a loop with kicks) and whether a hat is
    // heard in it (one heard already, or the loop's hats keep the beats).
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats),
                  kPerc = int(HitClass::Percussion);
    const auto perc = [](int step, float top) { return voiced(step, kPerc, 0, 0, top); };
    const auto withHat = [](Event e) {
        e.classFlags[size_t(HitClass::Hats)] = true;
        e.amplitude[size_t(HitClass::Hats)] = 0.5 * e.energy;
        return e;
    };
    std::vector<Event> loop;
    for (int step = 0; step < 32; step += 8) loop.push_back(voiced(step, kKick, 10, 1, 0));
    for (int step = 2; step < 32; step += 4) loop.push_back(voiced(step, kHat, 0, 0, 1));
    std::vector<Event> halfTime = loop, offBeat = loop, hatsOnTheBeats = loop;
    for (int step : {8, 24}) halfTime.push_back(voiced(step, kSnare, 10, 5, 1));
    for (Event& e : offBeat)
        if (e.step == 6 || e.step == 22) e = voiced(e.step, kSnare, 10, 5, 1);
    for (Event& e : hatsOnTheBeats)
        if (e.hitClass == kKick && e.step != 24) e = withHat(e);
    std::vector<Event> oneHat, handDrums;
    for (const Event& e : loop) {
        if (e.hitClass == kKick || e.step == 2) oneHat.push_back(e);
        if (e.hitClass != kKick) handDrums.push_back(e);
    }
    const struct {
        const char* what;
        const std::vector<Event>& loop;
        Event hit;
        int hitClass;
        bool hat;
    } cases[] = {
        {"percussion twenty times as loud on two", loop, perc(4, 20), kSnare, false},
        {"just over ten times as loud", loop, perc(4, 10.5f), kSnare, false},
        {"just under ten times as loud", loop, perc(4, 9.5f), kPerc, false},
        {"a loud percussion hit with a hat heard in it", loop, withHat(perc(4, 20)), kSnare, true},
        {"hats on three of the four ones and threes", hatsOnTheBeats, perc(4, 20), kSnare, true},
        {"a loud percussion hit off two and four", loop, perc(6, 20), kPerc, false},
        {"a half-time backbeat on three", halfTime, perc(4, 20), kPerc, false},
        {"a backbeat on the off-beat eighths", offBeat, perc(4, 20), kPerc, false},
        {"one plain hat is no measure", oneHat, perc(4, 20), kPerc, false},
        {"a hand-drum groove without kicks", handDrums, perc(4, 20), kPerc, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e = judgedAfter(
            c.loop, c.hit, [](std::vector<Event>& events) { backbeatsTakenForPercussion(events, 2); }, true);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
        EXPECT_EQ(e.classFlags[size_t(kPerc)], c.hitClass == kPerc);
        EXPECT_EQ(e.classFlags[size_t(kHat)], c.hat);
        // The percussion's share of the mix goes to the snare whole.
        EXPECT_DOUBLE_EQ(e.amplitude[size_t(c.hitClass)], c.hit.amplitude[size_t(kPerc)]);
    }
}

TEST(LoopKitHits, HatsOnTwoAndFourWhereTheLoopsBackbeatPlaysHoldIt) {
    // Two bars: kicks on one and three, plain hats on the off-beat eighths,
    // and a snare on some of the other twos and fours. The hit on step 28 (or
    // 26) is what the mix heard as a hat alone; each case says whether it
    // holds a snare or clap: on two or four, in a loop whose backbeat the mix
    // found on at least half of them, where it does not stand more often on
    // one and three.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto snare = [](int step) { return voiced(step, kSnare, 10, 5, 1); };
    const auto loopWith = [&](std::vector<Event> others) {
        std::vector<Event> loop;
        for (int step = 0; step < 32; step += 8) loop.push_back(voiced(step, kKick, 10, 1, 0));
        for (int step = 2; step < 32; step += 4) loop.push_back(voiced(step, kHat, 0, 0, 1));
        loop.insert(loop.end(), others.begin(), others.end());
        return loop;
    };
    Event kickWithSnare = voiced(20, kKick, 10, 1, 0);
    kickWithSnare.classFlags[size_t(kSnare)] = true;
    kickWithSnare.backbeatUnder = true;
    const std::vector<Event> threeOfFour = loopWith({snare(4), snare(12), snare(20)});
    const std::vector<Event> twoOfFour = loopWith({snare(4), snare(12)});
    const std::vector<Event> oneOfFour = loopWith({snare(4)});
    const std::vector<Event> underAKick = loopWith({snare(4), kickWithSnare});
    const std::vector<Event> halfTime = loopWith({snare(4), snare(12), snare(8), snare(16), snare(24)});
    const struct {
        const char* what;
        const std::vector<Event>& loop;
        Event hit;
        int hitClass;
    } cases[] = {
        {"the backbeat on three of the four", threeOfFour, voiced(28, kHat, 0, 0, 1), kSnare},
        {"on half of them", twoOfFour, voiced(28, kHat, 0, 0, 1), kSnare},
        {"one heard under a kick counts", underAKick, voiced(28, kHat, 0, 0, 1), kSnare},
        {"on a quarter of them", oneOfFour, voiced(28, kHat, 0, 0, 1), kHat},
        {"a hat off two and four", threeOfFour, voiced(26, kHat, 0, 0, 1), kHat},
        {"more snares on one and three", halfTime, voiced(28, kHat, 0, 0, 1), kHat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e =
            judgedAfter(c.loop, c.hit, [](std::vector<Event>& events) { hatsInTheBackbeatsGaps(events, 2); }, true);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
        EXPECT_TRUE(e.classFlags[size_t(kHat)]);
    }
}

TEST(LoopKitHits, SnaresOffTheBeatThatSoundLikeTheLoopsHatsAreHats) {
    // Two bars: kicks with a hat heard under them on the beats, plain hats
    // on the off-beat eighths (top 1 per band, 6 of energy each). The hit is
    // what the mix called a snare; each case says whether it is one of the
    // loop's hats: off the beats, on a step the hats hold in the other bar,
    // its picture close to theirs and no louder than ten times their energy.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    std::vector<Event> loop;
    for (int step = 0; step < 32; step += 4) {
        loop.push_back(voiced(step, kKick, 10, 1, 0));
        loop.back().classFlags[size_t(kHat)] = true;
    }
    for (int step = 2; step < 32; step += 4)
        if (step != 6) loop.push_back(voiced(step, kHat, 0, 0, 1));
    const struct {
        const char* what;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a hat's picture twice as loud", voiced(6, kSnare, 0, 0.1f, 2), kHat},
        {"nine times as loud", voiced(6, kSnare, 0, 0.1f, 9), kHat},
        {"eleven times as loud", voiced(6, kSnare, 0, 0.1f, 11), kSnare},
        {"a ghost note with the snare's body and crack", voiced(6, kSnare, 3, 1.5f, 0.3f), kSnare},
        {"where the hats of the other bar do not stand", voiced(7, kSnare, 0, 0.1f, 2), kSnare},
        {"on the beat", voiced(4, kSnare, 0, 0.1f, 2), kSnare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e = judgedAfter(loop, c.hit, [](std::vector<Event>& events) { backbeatsLikeTheLoopsHats(events, 2); });
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
        EXPECT_DOUBLE_EQ(e.amplitude[0] + e.amplitude[1] + e.amplitude[2] + e.amplitude[3], c.hit.energy);
    }
}

TEST(LoopKitHits, FaintSnaresHeardUnderOtherHitsOffTheBackbeatAreLetGo) {
    // The loop's snares on two and four (body 10, crack 5, top 1 per band)
    // each hold 114 of energy. The hit is a hat, or a kick, with a snare or
    // clap heard under it; scaled by `f` it holds f times the backbeat's
    // energy. Under a fiftieth, the snare heard in it is a ring's or a hat's
    // noise: the hit keeps only what else was heard in it.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto snare = [](int step) { return voiced(step, kSnare, 10, 5, 1); };
    const auto withSnare = [](int step, int hitClass, float f) {
        Event e = voiced(step, hitClass, 10 * f, 5 * f, f);
        e.classFlags[size_t(kSnare)] = true;
        e.amplitude[size_t(kSnare)] = 0.2 * e.energy;
        return e;
    };
    const struct {
        const char* what;
        std::vector<Event> backbeat;
        Event hit;
        bool snareStays;
    } cases[] = {
        {"a faint hat with a snare under it", {snare(4), snare(12)}, withSnare(6, kHat, 0.005f), false},
        {"a faint kick with a snare under it", {snare(4), snare(12)}, withSnare(6, kKick, 0.005f), false},
        {"just under a fiftieth", {snare(4), snare(12)}, withSnare(6, kHat, 0.019f), false},
        {"just over a fiftieth", {snare(4), snare(12)}, withSnare(6, kHat, 0.021f), true},
        {"a hat on four with a snare under it is the backbeat", {snare(4), snare(12)}, withSnare(20, kHat, 0.005f),
         true},
        {"one backbeat hit is no measure", {snare(4)}, withSnare(6, kHat, 0.005f), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e = judgedAfter(c.backbeat, c.hit, faintBackbeatLayersOffTwoFour, true);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.snareStays);
        // The hit goes by what else was heard in it, as before.
        EXPECT_EQ(e.hitClass, c.hit.hitClass);
        EXPECT_TRUE(e.classFlags[size_t(c.hit.hitClass)]);
    }
}

TEST(LoopKitHits, SnaresFarFainterThanTheKicksOfALoopWithoutABackbeatLoseTheirClass) {
    // Kicks on one and three (body 10, crack 1; 66 of energy each); the loop's
    // snares, if any, on three (half time) or on two and four. The hit, scaled
    // by `f`, holds f times the kicks' energy. Where no backbeat stands on two
    // and four, the kicks are the measure: under a two-hundredth, the "snare"
    // is a hat's tick and keeps only what else the mix heard in it.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto kick = [](int step) { return voiced(step, kKick, 10, 1, 0); };
    const auto scaled = [](int step, int hitClass, float f) { return voiced(step, hitClass, 10 * f, f, 0); };
    const auto withHat = [](Event e) {
        e.classFlags[size_t(kHat)] = true;
        e.amplitude[size_t(kHat)] = 0.1 * e.energy;
        return e;
    };
    const std::vector<Event> halfTime{kick(0), voiced(8, kSnare, 10, 5, 1), kick(16), voiced(24, kSnare, 10, 5, 1)};
    const std::vector<Event> twoFour{kick(0), voiced(4, kSnare, 10, 5, 1), kick(8), voiced(12, kSnare, 10, 5, 1)};
    const std::vector<Event> oneKick{kick(0), voiced(8, kSnare, 10, 5, 1)};
    const struct {
        const char* what;
        const std::vector<Event>& loop;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a faint snare in a half-time loop", halfTime, scaled(6, kSnare, 0.001f), -1},
        {"with a hat heard in it", halfTime, withHat(scaled(6, kSnare, 0.001f)), kHat},
        {"on two, where no backbeat stands", halfTime, scaled(4, kSnare, 0.001f), -1},
        {"just under a two-hundredth", halfTime, scaled(6, kSnare, 0.0045f), -1},
        {"just over a two-hundredth", halfTime, scaled(6, kSnare, 0.0055f), kSnare},
        {"a backbeat on two and four is the measure", twoFour, scaled(6, kSnare, 0.001f), kSnare},
        {"one kick is no measure", oneKick, scaled(6, kSnare, 0.001f), kSnare},
        {"a faint hat is not judged", halfTime, scaled(6, kHat, 0.001f), kHat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Event e = judgedAfter(c.loop, c.hit, faintBackbeatsWithoutTwoFour);
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[size_t(kSnare)], c.hitClass == kSnare);
    }
}

TEST(LoopKitHits, ASnareOnTheStepAfterALouderBackbeatIsItsEcho) {
    // Two bars of snares (body 10, crack 5, top 1 per band; 114 of energy),
    // on two and four or, in half time, on three. The hit, scaled by `f`, is
    // what the mix called a snare on the step after one of them (or not): at
    // half the louder snare's energy or less it is that snare's flam, echo or
    // ring and loses its class. Where the loop has a backbeat on two and four
    // only what follows it there is judged: a soft snare after an off-beat
    // one is a ghost note of a played figure.
    constexpr int kSnare = int(HitClass::Backbeat), kKick = int(HitClass::Kick), kHat = int(HitClass::Hats);
    const auto snare = [](int step) { return voiced(step, kSnare, 10, 5, 1); };
    const auto scaled = [](int step, int hitClass, float f) { return voiced(step, hitClass, 10 * f, 5 * f, f); };
    const auto withHat = [](Event e) {
        e.classFlags[size_t(kHat)] = true;
        e.amplitude[size_t(kHat)] = 0.1 * e.energy;
        return e;
    };
    const std::vector<Event> twoFour{snare(4), snare(12), snare(20), snare(28)};
    const std::vector<Event> halfTime{snare(8), snare(24)};
    std::vector<Event> withOffBeatSnare = twoFour;
    withOffBeatSnare.push_back(snare(14));
    const struct {
        const char* what;
        const std::vector<Event>& loop;
        Event hit;
        int hitClass;
    } cases[] = {
        {"a third as loud after the snare on four", twoFour, scaled(13, kSnare, 0.3f), -1},
        {"with a hat heard in it", twoFour, withHat(scaled(13, kSnare, 0.3f)), kHat},
        {"just under half as loud", twoFour, scaled(13, kSnare, 0.49f), -1},
        {"just over half as loud", twoFour, scaled(13, kSnare, 0.51f), kSnare},
        {"two steps after the snare", twoFour, scaled(14, kSnare, 0.3f), kSnare},
        {"after an off-beat snare of a loop with a backbeat", withOffBeatSnare, scaled(15, kSnare, 0.3f), kSnare},
        {"after the snare of a half-time loop", halfTime, scaled(9, kSnare, 0.3f), -1},
        {"after a kick", twoFour, scaled(1, kSnare, 0.3f), kSnare},
        {"a soft kick after the snare is not judged", twoFour, scaled(13, kKick, 0.3f), kKick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events = c.loop;
        if (c.hit.step == 1) events.insert(events.begin(), voiced(0, kKick, 10, 1, 0));
        events.push_back(c.hit);
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.step < b.step; });
        backbeatEchoesOnTheNextStep(events);
        const auto hit = std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.step == c.hit.step; });
        ASSERT_NE(hit, events.end());
        EXPECT_EQ(hit->hitClass, c.hitClass);
        EXPECT_EQ(hit->classFlags[size_t(kSnare)], c.hitClass == kSnare);
        for (const Event& e : events) {
            if (e.step == c.hit.step) continue;
            EXPECT_EQ(e.hitClass, e.step == 0 ? kKick : kSnare);
        }
    }
}

// A hit of class `hitClass` on `step` with a hat heard under it: its attack
// holds 10 in each band below 2 kHz, 1 in each band from 2 to 7 kHz and
// `bright` in the two top bands (9 and 13 kHz); its tail half of that, or,
// with `brightTail`, a tail as bright up there as the attack is dark.
Event withHatUnder(int hitClass, int step, bool treble, float bright, bool brightTail = false) {
    Event e;
    e.step = step;
    e.treble = treble;
    for (size_t half = 0; half < 2; ++half) {
        const size_t at = 16 * half;
        const float scale = half == 0 ? 1.0f : 0.5f;
        for (size_t j = 0; j < 10; ++j) e.profile[at + j] = scale * 10;
        for (size_t j = 10; j < 14; ++j) e.profile[at + j] = scale * 1;
        for (size_t j = 14; j < 16; ++j) e.profile[at + j] = half == 1 && brightTail ? 1.0f : scale * bright;
    }
    for (float v : e.profile) e.energy += double(v);
    e.hitClass = hitClass;
    e.classFlags[size_t(hitClass)] = true;
    e.classFlags[size_t(HitClass::Hats)] = true;
    e.amplitude[size_t(hitClass)] = e.energy;
    e.amplitude[size_t(HitClass::Hats)] = 1;
    e.weight[size_t(hitClass)] = 0.9;
    e.weight[size_t(HitClass::Hats)] = 0.1;
    return e;
}

TEST(LoopKitHits, AHatUnderAKickOrABackbeatNeedsAHatsShareAtTheTop) {
    // A kick's click and a snare's noise fade at 9-13 kHz, where a closed hat
    // is loudest. From 2 kHz up each hit below holds 4 plus twice `bright`,
    // so a bright of 0.06 puts 2.9% of it in the top bands, 0.065 3.1%,
    // 0.2 9.1% and 0.23 10.3%.
    constexpr int kKick = int(HitClass::Kick), kSnare = int(HitClass::Backbeat), kHat = int(HitClass::Hats);
    const struct {
        const char* what;
        Event hit;
        bool keepsHat;
    } cases[] = {
        {"a clicking kick on the beat whose top bands rose", withHatUnder(kKick, 0, true, 0.06f), false},
        {"a kick just bright enough for a hat", withHatUnder(kKick, 0, true, 0.065f), true},
        {"a dark kick attack with a hat's tail", withHatUnder(kKick, 0, true, 0.06f, true), true},
        {"a dark kick on an odd sixteenth", withHatUnder(kKick, 3, false, 0.06f), false},
        {"a dark kick on the off-beat eighth, where eighth hats fall", withHatUnder(kKick, 2, true, 0.06f), true},
        {"a dark kick on the beat whose hat the mix heard unaided", withHatUnder(kKick, 4, false, 0.06f), true},
        {"a snare on two whose noise fades up there", withHatUnder(kSnare, 4, true, 0.2f), false},
        {"a snare on four bright enough for a hat", withHatUnder(kSnare, 12, true, 0.23f), true},
        {"a dark snare off two and four", withHatUnder(kSnare, 6, true, 0.2f), true},
        {"a hat of its own is not judged", withHatUnder(kHat, 4, true, 0.0f), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events = {c.hit};
        doubtHatLayers(events);
        const Event& e = events.front();
        EXPECT_EQ(e.hitClass, c.hit.hitClass);
        EXPECT_TRUE(e.classFlags[size_t(c.hit.hitClass)]);
        EXPECT_EQ(e.classFlags[size_t(kHat)], c.keepsHat);
        EXPECT_EQ(e.amplitude[size_t(kHat)], c.keepsHat ? c.hit.amplitude[size_t(kHat)] : 0.0);
    }
}

TEST(LoopKitHits, ASnareOrKickOnAnOddSixteenthKeepsAHatUnderItOnlyWhereTheHatsPlayThere) {
    // Two bars: kicks on one and three, snares on two and four, hats on the
    // off-beat eighths, and `oddHats` hats more on odd sixteenths (steps 1, 5,
    // 9, ...; two bars hold sixteen odd steps). The hit judged holds a hat
    // under a snare or a kick, its top bands risen with it; `hatSnares` more
    // snares with a hat under them stand on odd steps (5, 7, 9, ...). Each
    // case says whether the hat stays: under a snare where a fifth of the odd
    // steps hold a hat, or where snares with a hat hold half of them (a
    // shuffle's hats taken for snares); under a kick where a tenth hold a hat.
    constexpr int kKick = int(HitClass::Kick), kSnare = int(HitClass::Backbeat), kHat = int(HitClass::Hats);
    constexpr double kMax = 1.0;
    // A hit of one class; a hundredth of the loudest is kept, a
    // ten-thousandth too weak to be.
    const auto plain = [](int step, int hitClass, double energy) {
        std::array<bool, 4> flags{};
        std::array<double, 4> amplitude{};
        flags[size_t(hitClass)] = true;
        amplitude[size_t(hitClass)] = 1;
        Event e = mixed(flags, amplitude, energy * kMax);
        e.step = step;
        return e;
    };
    const struct {
        const char* what;
        Event hit;
        int oddHats;
        bool oddHatsKept;
        bool keepsHat;
        int hatSnares = 0;
    } cases[] = {
        {"a ghost snare where the hats play eighths", withHatUnder(kSnare, 3, true, 0.2f), 0, true, false},
        {"three odd hats: under one in five", withHatUnder(kSnare, 3, true, 0.2f), 3, true, false},
        {"four odd hats: one in five", withHatUnder(kSnare, 3, true, 0.2f), 4, true, true},
        {"odd hats that are let go do not count", withHatUnder(kSnare, 3, true, 0.2f), 4, false, false},
        {"a snare on an even step", withHatUnder(kSnare, 6, true, 0.2f), 0, true, true},
        {"a syncopated kick where the hats play eighths", withHatUnder(kKick, 3, true, 0.2f), 0, true, false},
        {"a kick with one odd hat: under one in ten", withHatUnder(kKick, 3, true, 0.2f), 1, true, false},
        {"a kick with two odd hats: one in eight", withHatUnder(kKick, 3, true, 0.2f), 2, true, true},
        {"a snare with two odd hats", withHatUnder(kSnare, 3, true, 0.2f), 2, true, false},
        {"snares with a hat on half the odd steps", withHatUnder(kSnare, 3, true, 0.2f), 0, true, true, 7},
        {"a kick on an even step", withHatUnder(kKick, 2, true, 0.2f), 0, true, true},
        {"a hat of its own is not judged", withHatUnder(kHat, 3, true, 0.2f), 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events;
        for (int step = 0; step < 32; step += 2)
            events.push_back(plain(step, step % 8 == 0 ? kKick : step % 8 == 4 ? kSnare : kHat, 0.01));
        for (int k = 0; k < c.oddHats; ++k) events.push_back(plain(1 + 4 * k, kHat, c.oddHatsKept ? 0.01 : 0.0001));
        for (int k = 0; k < c.hatSnares; ++k) events.push_back(withHatUnder(kSnare, 5 + 2 * k, true, 0.2f));
        const std::vector<Event> before = events;
        events.push_back(c.hit);
        hatsUnderOffbeatSnaresOffTheHatsGrid(events, kMax, 2);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hit.hitClass);
        EXPECT_TRUE(e.classFlags[size_t(c.hit.hitClass)]);
        EXPECT_EQ(e.classFlags[size_t(kHat)], c.keepsHat);
        EXPECT_EQ(e.amplitude[size_t(kHat)], c.keepsHat ? c.hit.amplitude[size_t(kHat)] : 0.0);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(events[i].classFlags, before[i].classFlags) << i;
    }
}

TEST(LoopKitHits, AKickOrSnareOnTheHatsPlacesGetsTheHatUnderIt) {
    // Two bars: the hit judged, with no hat under it, and a kept kick on each
    // of the seven other steps at its place in the beat, those in `hatSteps`
    // with a hat heard under it (all let go when `othersKept` is false). Each
    // case says whether the judged hit gets a hat: on an even step where half
    // the others hold one, on one and three where three in four do, a kick
    // only where half the others at its place in the half bar do too, never
    // on an odd sixteenth.
    constexpr int kKick = int(HitClass::Kick), kSnare = int(HitClass::Backbeat), kHat = int(HitClass::Hats),
                  kPerc = int(HitClass::Percussion);
    constexpr double kMax = 1.0;
    const auto plain = [](int step, int hitClass, double energy) {
        std::array<bool, 4> flags{};
        std::array<double, 4> amplitude{};
        flags[size_t(hitClass)] = true;
        amplitude[size_t(hitClass)] = 1;
        Event e = mixed(flags, amplitude, energy * kMax);
        e.step = step;
        return e;
    };
    const struct {
        const char* what;
        Event hit;
        std::vector<int> hatSteps;
        bool getsHat;
        bool othersKept = true;
    } cases[] = {
        {"a snare on two where half the beats hold a hat", plain(4, kSnare, 0.01), {0, 8, 16, 24}, true},
        {"a snare on two where three beats in seven do", plain(4, kSnare, 0.01), {0, 8, 16}, false},
        {"a kick on two where every beat holds a hat", plain(4, kKick, 0.01), {0, 8, 12, 16, 20, 24, 28}, true},
        {"a kick on two where only one and three do", plain(4, kKick, 0.01), {0, 8, 16, 24}, false},
        {"a kick on one where five beats in seven hold a hat", plain(0, kKick, 0.01), {4, 8, 12, 16, 20}, false},
        {"a kick on one where six do", plain(0, kKick, 0.01), {4, 8, 12, 16, 20, 24}, true},
        {"a kick on the off-beat eighth", plain(2, kKick, 0.01), {6, 10, 18, 26}, true},
        {"a syncopated kick where every odd step holds a hat", plain(3, kKick, 0.01), {7, 11, 15, 19, 23, 27, 31}, false},
        {"hats under hits that are let go do not count", plain(4, kSnare, 0.01), {0, 8, 12, 16, 20, 24, 28}, false,
         false},
        {"a percussion hit is not judged", plain(4, kPerc, 0.01), {0, 8, 12, 16, 20, 24, 28}, false},
        {"a hit too weak to be kept is not judged", plain(4, kSnare, 0.0001), {0, 8, 12, 16, 20, 24, 28}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Event> events;
        for (int step = c.hit.step % 4; step < 32; step += 4) {
            if (step == c.hit.step) continue;
            Event e = plain(step, kKick, c.othersKept ? 0.01 : 0.0001);
            e.classFlags[size_t(kHat)] = std::count(c.hatSteps.begin(), c.hatSteps.end(), step) > 0;
            events.push_back(e);
        }
        events.push_back(c.hit);
        hatsUnderHitsOnTheHatsPlaces(events, kMax, 2);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hit.hitClass);
        EXPECT_TRUE(e.classFlags[size_t(c.hit.hitClass)]);
        EXPECT_EQ(e.classFlags[size_t(kHat)], c.getsHat);
    }
}

// Hats on the steps `hatOn` picks out of `steps`, one block of 100 frames a
// step, their top bands at 40 over the steady background.
std::vector<Event> loudHats(Frames& frames, int steps, bool (*hatOn)(int), double energy) {
    std::vector<Event> events;
    for (int step = 0; step < steps; ++step) {
        if (!hatOn(step)) continue;
        Event e;
        e.step = step;
        e.frame = step * 100;
        e.energy = energy;
        e.hitClass = int(HitClass::Hats);
        e.classFlags = {false, false, true, false};
        raise(frames, 13, 15, e.frame, 8, 40);
        events.push_back(e);
    }
    return events;
}

TEST(LoopKitHits, AFaintHitWhereTheOtherBarsHoldAHatIsKeptAsOne) {
    // Four bars of hats on the off-beat eighths, their top bands at 40 over a
    // background of 1 in every band. One more hit was heard, too faint for any
    // class; each case says where it stands, how bright it is up there and
    // how many bars the loop has, and whether it stays as a hat.
    constexpr double kMax = 1.0;
    const struct {
        const char* what;
        int bars;
        int step;
        float top;
        bool hat;
    } cases[] = {
        {"where every other bar holds a hat", 4, 22, 40, true},
        {"where only two of three other bars hold one", 4, 54, 40, true},
        {"duller than the usual hat", 4, 22, 20, false},
        {"where no other bar holds a hat", 4, 23, 40, false},
        {"a loop of one bar has no other bars", 1, 7, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;  // frames per step
        Frames frames = steadyFrames(c.bars * 16 * frameOf + 20);
        // Bar three misses the hat on step 6.
        std::vector<Event> events =
            loudHats(frames, c.bars * 16, [](int step) { return step % 4 == 2 && step != 38; }, kMax);
        Event faint;
        faint.step = c.step;
        faint.frame = c.step * frameOf;
        raise(frames, 13, 15, faint.frame, 8, c.top);
        events.push_back(faint);
        keepHatsInTheirPlaces(events, frames, kMax, c.bars);
        const Event& e = events.back();
        EXPECT_EQ(e.inHatPlace, c.hat);
        EXPECT_EQ(e.hitClass, c.hat ? int(HitClass::Hats) : -1);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_FALSE(events[i].inHatPlace);
    }
}

TEST(LoopKitHits, AFaintHitInAQuietMomentIsNoHatForItsPlaceAlone) {
    // Four bars of hats on the off-beat eighths, their top bands at 40 over a
    // background of 1 in every band. One more hit, too faint for any class,
    // stands where every other bar holds a hat, in a moment where all below
    // the top bands has fallen to a hundredth: whatever sounds up there, the
    // noise or a cymbal's fading wash, holds nearly all of it. Each case says
    // how loud the top bands sound there and whether the hit stays as a hat.
    constexpr double kMax = 1.0;
    const struct {
        const char* what;
        float top;
        bool hat;
    } cases[] = {
        {"the noise floor, an eighth of the hats' level", 5, false},
        {"a soft hat, three tenths of their level", 12, true},
        {"a hat as loud as the others", 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;  // frames per step
        const int bars = 4;
        Frames frames = steadyFrames(bars * 16 * frameOf + 20);
        // The hat of bar two's step 6 is the faint hit's.
        std::vector<Event> events =
            loudHats(frames, bars * 16, [](int step) { return step % 4 == 2 && step != 22; }, kMax);
        Event faint;
        faint.step = 22;
        faint.frame = faint.step * frameOf;
        raise(frames, 0, 12, faint.frame, 8, 0.01f);
        raise(frames, 13, 15, faint.frame, 8, c.top);
        events.push_back(faint);
        keepHatsInTheirPlaces(events, frames, kMax, bars);
        const Event& e = events.back();
        EXPECT_EQ(e.inHatPlace, c.hat);
        EXPECT_EQ(e.hitClass, c.hat ? int(HitClass::Hats) : -1);
    }
}

// Hats on every eighth save the "and" of one of each bar (step 2 and 18).
bool eighthsButTheAndOfOne(int step) { return step % 2 == 0 && step % 16 != 2; }
// Hats on the "and" of every beat: half of the loop's eighths.
bool offBeatEighths(int step) { return step % 4 == 2; }
// Hats on the first sixteenth after every beat: half of the odd sixteenths.
bool sixteenthsAfterTheBeat(int step) { return step % 4 == 1; }

TEST(LoopKitHits, AHitLetGoOnTheHatsOwnStepsIsKeptAsOne) {
    // Two bars of hats, their top bands at 40 over a background of 1 in
    // every band. One more hit was let go: where a loud kick still rings
    // through every band, the hat after it leaves no picture, and its share
    // of the top bands is small beside the kick. When its place is empty in
    // the other bar too, the other bars' places keep none of it; the hats'
    // own steps do. Each case says where the hats play, where the hit let go
    // stands, how loud its top bands and the ringing below them are, and
    // whether it stays as a hat.
    constexpr double kMax = 1.0;
    const struct {
        const char* what;
        bool (*hatOn)(int);
        int step;
        float top;
        float low;
        bool hat;
    } cases[] = {
        {"a hat after a loud kick, on an eighth", eighthsButTheAndOfOne, 2, 30, 400, true},
        {"as loud up there as the usual hat, nothing ringing", eighthsButTheAndOfOne, 18, 40, 1, true},
        {"on a sixteenth the hats never play", eighthsButTheAndOfOne, 3, 30, 400, false},
        {"a kick's ring, its top bands far below the hats'", eighthsButTheAndOfOne, 18, 12, 400, false},
        {"on an eighth, where the hats hold only half the eighths", offBeatEighths, 4, 30, 400, false},
        {"on a sixteenth, where the hats hold half the odd sixteenths", sixteenthsAfterTheBeat, 3, 30, 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;  // frames per step
        Frames frames = steadyFrames(32 * frameOf + 20);
        std::vector<Event> events = loudHats(frames, 32, c.hatOn, kMax);
        Event letGo;
        letGo.step = c.step;
        letGo.frame = c.step * frameOf;
        raise(frames, 0, 12, letGo.frame, 8, c.low);
        raise(frames, 13, 15, letGo.frame, 8, c.top);
        events.push_back(letGo);
        keepHatsInTheirPlaces(events, frames, kMax, 2);
        EXPECT_EQ(events.back().hitClass, -1);
        keepHatsOnTheirGrid(events, frames, kMax, 2);
        const Event& e = events.back();
        EXPECT_EQ(e.inHatPlace, c.hat);
        EXPECT_EQ(e.hitClass, c.hat ? int(HitClass::Hats) : -1);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_FALSE(events[i].inHatPlace);
    }
}

TEST(LoopKitHits, AHatWithNothingAboveThreeKilohertzAndDullTopBandsIsLetGo) {
    // Two bars of hats on the off-beat eighths, their top bands at 40 over a
    // background of 1 in every band and their pictures bright up there. A
    // sixteenth after a kick, the mix heard one more hat. Each case says what
    // its picture holds from 3.5 kHz up (attack and tail), how loud its top
    // bands sound, whether they rose on their own, what else the mix heard,
    // and the class the hit is left with (-1: let go).
    constexpr double kMax = 1.0;
    constexpr int kKick = int(HitClass::Kick), kHats = int(HitClass::Hats);
    const struct {
        const char* what;
        float topAttack;
        float topTail;
        float top;
        bool treble;
        bool kickToo;
        int expected;
    } cases[] = {
        {"the kick's ring-out, taken for a hat", 0, 0, 8, false, false, -1},
        {"the ring-out with a trace of noise far up", 0.002f, 0, 8, false, false, -1},
        {"a soft hat: its attack holds noise up there", 2, 0, 8, false, false, kHats},
        {"a soft hat heard by its tail", 0, 2, 8, false, false, kHats},
        {"a hat as loud as the others over a ringing drum", 0, 0, 20, false, false, kHats},
        {"a hat whose top bands rose on their own", 0, 0, 8, true, false, kHats},
        {"a kick heard with the ring's hat keeps the kick", 0, 0, 8, false, true, kKick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;  // frames per step
        Frames frames = steadyFrames(32 * frameOf + 20);
        std::vector<Event> events;
        for (int step = 2; step < 32; step += 4) {
            Event e = mixed({false, false, true, false}, {0, 0, 1, 0}, kMax);
            e.step = step;
            e.frame = step * frameOf;
            for (size_t j : {3u, 13u, 14u, 15u}) e.profile[j] = 1;
            raise(frames, 13, 15, e.frame, 8, 40);
            events.push_back(e);
        }
        Event heard = mixed({c.kickToo, false, true, false}, {c.kickToo ? 0.2 : 0.0, 0, 0.5, 0}, 0.01 * kMax);
        heard.step = 5;
        heard.frame = heard.step * frameOf;
        heard.treble = c.treble;
        for (size_t j = 0; j < 8; ++j) heard.profile[j] = heard.profile[16 + j] = 1;
        heard.profile[14] = c.topAttack;
        heard.profile[16 + 14] = c.topTail;
        raise(frames, 13, 15, heard.frame, 8, c.top);
        events.push_back(heard);
        letGoOfHatsWithNothingAbove(events, frames, kMax);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.expected);
        EXPECT_EQ(e.classFlags[size_t(kHats)], c.expected == kHats);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].hitClass, kHats);
    }
}

TEST(LoopKitHits, AHatThatBreaksAnOpenHatsRingIsKeptAsOne) {
    // Two bars of open hats on the off-beat eighths, their top bands at 40
    // over a background of 1 in every band, ringing on down to about 5 by the
    // next sixteenth. There a hit was let go: a closed hat sounding into the
    // ring leaves no picture, and the hats' places and grid hold no kept hat
    // on that sixteenth in any bar, so nothing else keeps it. Each case says
    // which of the top bands (13-15) rise there for 8 ms, by how much over
    // the ring, how many milliseconds after the step, and whether the hit
    // stays as a hat. The onset function had put the hit 20 ms early, on the
    // ring; a hat kept starts where it rose.
    constexpr double kMax = 1.0;
    const Grid grid{0.1, 0.0, 0.5};  // 100 frames per step
    const struct {
        const char* what;
        int fromBand;
        int toBand;
        float top;
        int late;
        bool hat;
    } cases[] = {
        {"a closed hat breaking the ring", 13, 15, 40, 0, true},
        {"the same, a few ms late", 13, 15, 40, 6, true},
        {"the ring alone", 13, 15, 0, 0, false},
        {"a rise a quarter as loud as the hats", 13, 15, 5, 0, false},
        {"the highest band alone, a third of the hats' level", 15, 15, 35, 0, true},
        {"the highest band alone, fainter still", 15, 15, 20, 0, false},
        {"loud below the highest band, nothing in it", 13, 14, 60, 0, false},
        {"a rise 15 ms off the step", 13, 15, 40, 15, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;
        Frames frames = steadyFrames(32 * frameOf + 20);
        std::vector<Event> events = loudHats(frames, 32, offBeatEighths, kMax);
        for (Event& hat : events) {
            hat.start = uint64_t(hat.frame) * kRate / 1000;
            for (int j = hat.frame + 8; j < hat.frame + 2 * frameOf; ++j)
                raise(frames, 13, 15, j, 1, 1 + 39 * float(std::exp(-(j - hat.frame - 8) / 45.0)));
        }
        Event letGo;
        letGo.step = 3;
        letGo.frame = letGo.step * frameOf;
        letGo.start = uint64_t(letGo.frame - 20) * kRate / 1000;
        letGo.end = uint64_t(letGo.frame + frameOf) * kRate / 1000;
        const uint64_t foundAt = letGo.start;
        const int at = letGo.frame + c.late;
        for (int j = at; j < at + 8; ++j)
            raise(frames, c.fromBand, c.toBand, j, 1, frames.energy[size_t(13) * size_t(frames.count) + size_t(j)] + c.top);
        events.push_back(letGo);
        keepHatsInTheirPlaces(events, frames, kMax, 2);
        keepHatsOnTheirGrid(events, frames, kMax, 2);
        EXPECT_EQ(events.back().hitClass, -1);
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
        keepHatsThatBreakTheRing(events, frames, grid, false, kRate, kMax, 32);
        const Event& e = events[1];
        ASSERT_EQ(e.step, 3);
        if (c.hat) {
            EXPECT_NEAR(double(e.start) * 1000 / kRate, at, 3);
        } else {
            EXPECT_EQ(e.start, foundAt);
        }
        EXPECT_EQ(e.inHatPlace, c.hat);
        EXPECT_EQ(e.hitClass, c.hat ? int(HitClass::Hats) : -1);
        for (const Event& other : events) EXPECT_FALSE(other.step != 3 && other.inHatPlace);
    }
}

TEST(LoopKitHits, AKicksRingOnAnOddSixteenthTakenForAHatIsLetGoWhereTheHatsKeepOffThem) {
    // Two bars of kicks on the beats and hats on the off-beat eighths, their
    // top bands at 40 over a background of 1 in every band and their pictures
    // bright up there. The mix heard one more hat on an odd sixteenth. Each
    // case says where it stands, what its picture holds from 3.5 kHz up
    // (attack and tail), how loud its top bands sound, whether they rose on
    // their own, what else the mix heard, how many more bright hats play odd
    // sixteenths, and the class the hit is left with (-1: let go).
    constexpr double kMax = 1.0;
    constexpr int kKick = int(HitClass::Kick), kHats = int(HitClass::Hats);
    const struct {
        const char* what;
        int step;
        float topTail;
        float top;
        bool treble;
        bool kickToo;
        bool inPlace;
        int oddHats;
        int expected;
    } cases[] = {
        {"the ring a sixteenth after a kick", 5, 0, 8, false, false, false, 0, -1},
        {"the ring kept for its place alone", 5, 0, 8, false, false, true, 0, -1},
        {"a ring with a kick heard in it keeps the kick", 5, 0, 8, false, true, false, 0, kKick},
        {"as loud up top as the loop's hats", 5, 0, 30, false, false, false, 0, kHats},
        {"a hat's noise in its tail", 5, 2, 8, false, false, false, 0, kHats},
        {"top bands that rose on their own", 5, 0, 8, true, false, false, 0, kHats},
        {"after a hat, not a kick", 7, 0, 8, false, false, false, 0, kHats},
        {"three bright hats on odd steps: under a fifth", 5, 0, 8, false, false, false, 3, -1},
        {"four bright hats on odd steps: a fifth", 5, 0, 8, false, false, false, 4, kHats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frameOf = 100;  // frames per step
        Frames frames = steadyFrames(32 * frameOf + 20);
        std::vector<Event> events;
        const auto hatOn = [&](int step) {
            Event e = mixed({false, false, true, false}, {0, 0, 1, 0}, kMax);
            e.step = step;
            e.frame = step * frameOf;
            for (size_t j : {3u, 13u, 14u, 15u}) e.profile[j] = 1;
            raise(frames, 13, 15, e.frame, 8, 40);
            events.push_back(e);
        };
        for (int step = 0; step < 32; step += 4) {
            Event kick = mixed({true, false, false, false}, {1, 0, 0, 0}, kMax);
            kick.step = step;
            kick.frame = step * frameOf;
            for (size_t j = 0; j < 8; ++j) kick.profile[j] = 1;
            events.push_back(kick);
            hatOn(step + 2);
        }
        for (int k = 0; k < c.oddHats; ++k) hatOn(11 + 4 * k);
        Event heard = mixed({c.kickToo, false, true, false}, {c.kickToo ? 0.2 : 0.0, 0, 0.5, 0}, 0.01 * kMax);
        heard.step = c.step;
        heard.frame = heard.step * frameOf;
        heard.treble = c.treble;
        if (c.inPlace) {
            heard.energy = 0;
            heard.inHatPlace = true;
        } else {
            for (size_t j = 0; j < 8; ++j) heard.profile[j] = heard.profile[16 + j] = 1;
            heard.profile[16 + 14] = c.topTail;
        }
        raise(frames, 13, 15, heard.frame, 8, c.top);
        const std::vector<Event> before = events;
        events.push_back(heard);
        letGoOfKickRingsTakenForHats(events, frames, kMax, 2);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.expected);
        EXPECT_EQ(e.classFlags[size_t(kHats)], c.expected == kHats);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(events[i].hitClass, before[i].hitClass) << i;
    }
}

// A clap the fixture library does not know, so that no picture of the mix
// takes it: noise ringing about 1.8 kHz, struck three times in quick
// succession.
std::vector<float> crackShot(int rate) {
    Noise noise{99};
    std::vector<float> out(size_t(rate) / 5);
    const double w = 2 * M_PI * 1800.0 / rate, r = 0.97;
    double y1 = 0, y2 = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double y = noise.next() + 2 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        double env = std::exp(-t / 0.04);
        for (double s : {0.0, 0.01, 0.02})
            if (t >= s) env += 1.5 * std::exp(-(t - s) / 0.004);
        out[i] = float(0.02 * y * env);
    }
    return out;
}

// Two bars at 124 BPM: kicks on `kickSteps` of every bar, hats on the
// off-beat eighths, and that clap at `gain` on two and four; `tailSec` of
// ring-out after them, when the loop was bounced with it.
Sample kicksWithClaps(const std::vector<int>& kickSteps, float gain, double tailSec = 0) {
    std::vector<Strike> bar;
    for (int step : kickSteps) bar.push_back({step, Kick});
    for (int step = 2; step < 16; step += 4) bar.push_back({step, Hat, 0.7f});
    Sample loop = loopOf(bar, 2, 124, tailSec == 0, tailSec);
    const std::vector<float> clap = crackShot(kRate);
    for (int step : {4, 12, 20, 28}) {
        const size_t at = size_t(std::llround(step * 60.0 / 124 / 4 * kRate));
        for (size_t k = 0; k < clap.size() && at + k < loop.left.size(); ++k) loop.left[at + k] += gain * clap[k];
    }
    loop.right = loop.left;
    return loop;
}

const std::vector<int> kEveryBeat = {0, 4, 8, 12};

TEST(LoopKitHits, AClapUnderTheKicksOfTwoAndFourIsHeardByItsCrack) {
    const struct {
        const char* name;
        std::vector<int> kicks;
        float gain;
        bool heard;
        double tailSec = 0;
        int bars = 2;
    } cases[] = {
        {"no clap", kEveryBeat, 0.0f, false},
        {"a clap too faint to stand out", kEveryBeat, 0.1f, false},
        {"a quiet clap", kEveryBeat, 0.3f, true},
        {"a loud clap", kEveryBeat, 1.0f, true},
        {"no kick on three: not four on the floor", {0, 4, 12}, 1.0f, false},
        // The ring-out is long enough to count as a third bar, one that
        // holds no kick: the two bars before it are still four on the floor.
        {"a quiet clap in a loop with its ring-out", kEveryBeat, 0.3f, true, 1.6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HitScan h = scan(kicksWithClaps(c.kicks, c.gain, c.tailSec));
        ASSERT_EQ(h.kit.message, "");
        ASSERT_EQ(h.kit.bars, c.bars);
        for (int b = 0; b < 2; ++b)
            for (int beat : c.kicks) {
                const int step = 16 * b + beat;
                const Event* e = atStep(h, step);
                ASSERT_NE(e, nullptr) << step;
                const bool twoFour = beat == 4 || beat == 12;
                EXPECT_EQ(e->hitClass, 0) << step;
                EXPECT_EQ(e->classFlags[1], c.heard && twoFour) << step;
                EXPECT_EQ(e->backbeatUnder, c.heard && twoFour) << step;
                if (c.heard && twoFour) {
                    EXPECT_GT(e->amplitude[1], 0) << step;
                }
            }
    }
}

TEST(LoopKitHits, AClapHeardOnlyUnderKicksIsAPartWithTheirRhythm) {
    const LoopKit kit = loopToKit(kicksWithClaps(kEveryBeat, 0.3f), *fixtureRef(), "loop.wav", {});
    ASSERT_TRUE(kit.ok) << kit.message;
    int clap = -1, kick = -1;
    for (size_t p = 0; p < kit.parts.size(); ++p) {
        if (kit.parts[p].hitClass == HitClass::Backbeat) {
            EXPECT_EQ(clap, -1) << "one clap part";
            clap = int(p);
        }
        if (kit.parts[p].hitClass == HitClass::Kick) kick = int(p);
    }
    ASSERT_GE(clap, 0);
    ASSERT_GE(kick, 0);
    const KitPart& part = kit.parts[size_t(clap)];
    EXPECT_EQ(part.category, "CLAP");
    EXPECT_EQ(part.hitCount, 0);
    EXPECT_EQ(part.underCount, 4);
    EXPECT_EQ(part.steps, (std::vector<int>{4, 12, 20, 28}));
    EXPECT_TRUE(part.sound.left.empty());
    EXPECT_FALSE(part.useSound);
    EXPECT_TRUE(part.useGroove);
    EXPECT_EQ(kit.parts[size_t(kick)].hitCount, 8);
    for (const KitHit& hit : kit.hits) {
        if (hit.part != kick) continue;
        const bool twoFour = hit.step % 8 == 4;
        EXPECT_EQ(std::count(hit.layers.begin(), hit.layers.end(), clap), twoFour ? 1 : 0) << hit.step;
    }
}

// Adds the fixture's kick at `gain`, its body `lateMs` after each of `steps`
// (sixteenths at 120 BPM), ringing round the loop's end, and makes the loop
// the same in both channels.
void addKicks(Sample& loop, const std::vector<int>& steps, float gain, double lateMs) {
    const std::vector<float> kick = drumShot(Kick, kRate, 5);
    for (int step : steps) {
        const size_t at = size_t(std::llround((step * 60.0 / 120 / 4 + lateMs / 1000) * kRate));
        for (size_t k = 0; k < kick.size(); ++k) loop.left[(at + k) % loop.left.size()] += gain * kick[k];
    }
    loop.right = loop.left;
}

// Two bars at 120 BPM: kicks alone on steps 4, 10 and 12 of every bar,
// closed hats on every eighth, four times as loud on one and three, and
// there a kick at `kickGain` whose body, as with many sampled kicks, comes
// `lateMs` after the hat it is struck with.
Sample kicksUnderHats(float kickGain, double lateMs) {
    std::vector<Strike> bar = {{4, Kick}, {10, Kick}, {12, Kick}};
    for (int step = 0; step < 16; step += 2) bar.push_back({step, Hat, step % 8 == 0 ? 4.0f : 1.0f});
    Sample loop = loopOf(bar, 2, 120);
    addKicks(loop, {0, 8, 16, 24}, kickGain, lateMs);
    return loop;
}

TEST(LoopKitHits, AKickStruckWithAHatIsHeardUnderItByItsLowBands) {
    const struct {
        const char* name;
        float kickGain;
        double lateMs;
        bool heard;
    } cases[] = {
        {"no kick under the loud hats", 0.0f, 14, false},
        {"a kick whose body comes 14 ms after the hat", 1.0f, 14, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopKit kit = loopToKit(kicksUnderHats(c.kickGain, c.lateMs), *fixtureRef(), "loop.wav", {});
        ASSERT_TRUE(kit.ok) << kit.message;
        std::vector<int> kickSteps;
        for (const KitPart& part : kit.parts)
            if (part.hitClass == HitClass::Kick)
                kickSteps.insert(kickSteps.end(), part.steps.begin(), part.steps.end());
        std::sort(kickSteps.begin(), kickSteps.end());
        std::vector<int> expected = {4, 10, 12, 20, 26, 28};
        if (c.heard) expected = {0, 4, 8, 10, 12, 16, 20, 24, 26, 28};
        EXPECT_EQ(kickSteps, expected);
        // The hat keeps the hit: the kick is heard under it.
        for (const KitHit& hit : kit.hits)
            if (hit.step % 8 == 0) {
                EXPECT_EQ(kit.parts[size_t(hit.part)].hitClass, HitClass::Hats) << hit.step;
            }
    }
}

// Two bars at 120 BPM of four on the floor whose kicks of one and three are
// struck with hats two and a half times as loud as the others, the kicks'
// bodies 14 ms late, so the mix takes those hits for hats; kicks on two and
// four with a clap at `clapGain` on them, hats on the other eighths.
Sample fourOnTheFloorUnderHats(float clapGain) {
    std::vector<Strike> bar = {{4, Kick}, {12, Kick}, {4, Clap, clapGain}, {12, Clap, clapGain}};
    for (int step = 0; step < 16; step += 2)
        if (step % 4 != 0 || step % 8 == 0) bar.push_back({step, Hat, step % 8 == 0 ? 2.5f : 1.0f});
    Sample loop = loopOf(bar, 2, 120);
    addKicks(loop, {0, 8, 16, 24}, 1.0f, 14);
    return loop;
}

// Hits a tenth of a second apart over a steady background: kicks taken for
// a kick outright whose 40-120 Hz rise to 41 times the background, and last
// the hit judged, whose low bands hold `before` over the 30 ms before it and
// `during` from its start.
TEST(LoopKitHits, AHatWhoseLowEndRisesLikeTheLoopsKicksHoldsOne) {
    constexpr size_t kKick = size_t(HitClass::Kick), kHats = size_t(HitClass::Hats);
    const struct {
        const char* name;
        HitClass hitClass;
        int step;
        float before, during;
        int sureKicks;         // kicks on the beat
        double kickAmplitude;  // of the kick heard, 0 for none
    } cases[] = {
        {"half the kicks' low end off the beat", HitClass::Hats, 10, 1, 21, 3, 0.5},
        {"as much as theirs on the beat", HitClass::Hats, 12, 1, 41, 3, 1.0},
        {"a quarter of their low end", HitClass::Hats, 10, 1, 11, 3, 0},
        {"the low end already ringing before it", HitClass::Hats, 10, 8, 41, 3, 0},
        {"a snare is left to the snare's rules", HitClass::Backbeat, 10, 1, 41, 3, 0},
        {"one kick on the beat is nothing to judge by", HitClass::Hats, 10, 1, 41, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frames frames = steadyFrames(600);
        std::vector<Event> events;
        const auto add = [&](HitClass hitClass, int step, int frame) {
            Event e;
            e.start = (uint64_t(frame - 1) * kRate + 999) / 1000;  // its first frame is `frame`
            e.step = step;
            e.hitClass = int(hitClass);
            e.classFlags[size_t(hitClass)] = true;
            e.amplitude[size_t(hitClass)] = 1.0;
            e.energy = 1.0;
            events.push_back(e);
        };
        for (int k = 0; k < 3; ++k) {
            add(HitClass::Kick, k < c.sureKicks ? 4 * k : 4 * k + 2, 100 * (k + 1));
            raise(frames, 0, 2, 100 * (k + 1), 45, 41.0f);
        }
        add(c.hitClass, c.step, 400);
        raise(frames, 0, 2, 370, 30, c.before);
        raise(frames, 0, 2, 400, 45, c.during);

        kicksUnderHatsByTheirLowEnd(events, frames, false, 600 * kRate / 1000, kRate);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, int(c.hitClass));
        EXPECT_EQ(e.classFlags[kKick], c.kickAmplitude > 0);
        EXPECT_DOUBLE_EQ(e.amplitude[kKick], c.kickAmplitude);
        EXPECT_EQ(e.classFlags[kHats], c.hitClass == HitClass::Hats);
    }
}

TEST(LoopKitHits, FourOnTheFloorHeardOnlyUnderItsHatsStillHearsItsClaps) {
    const struct {
        const char* name;
        float clapGain;
        bool heard;
    } cases[] = {
        {"kicks alone on two and four", 0.0f, false},
        {"a clap on them", 2.0f, true},
        {"a louder clap on them", 3.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HitScan h = scan(fourOnTheFloorUnderHats(c.clapGain));
        ASSERT_EQ(h.kit.message, "");
        for (int step : {0, 8, 16, 24}) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            EXPECT_EQ(e->hitClass, int(HitClass::Hats)) << step;
            EXPECT_TRUE(e->classFlags[size_t(HitClass::Kick)]) << step;
        }
        for (int step : {4, 12, 20, 28}) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            EXPECT_TRUE(e->classFlags[size_t(HitClass::Kick)]) << step;
            EXPECT_EQ(e->classFlags[size_t(HitClass::Backbeat)], c.heard) << step;
        }
    }
}

// Two bars at 120 BPM: kicks on one and three, a soft kick at half their
// level on the "and" of one, claps on two and four, a ghost clap at two
// fifths of theirs on the "and" of three, 250 ms after the kick, hats on the
// "and" of two and of four. Every loud kick swells again `swellMs` after its
// stroke at `swellGain` of its level, as a sampled acoustic kick's shell, or
// the room it was recorded in, does.
Sample kicksThatSwellAgain(float swellGain, double swellMs) {
    const std::vector<Strike> bar = {{0, Kick},        {8, Kick},      {2, Kick, 0.5f},   {4, Clap},
                                     {12, Clap},       {10, Clap, 0.4f}, {6, Hat, 0.5f}, {14, Hat, 0.5f}};
    Sample loop = loopOf(bar, 2, 120);
    addKicks(loop, {0, 8, 16, 24}, swellGain, swellMs);
    return loop;
}

TEST(LoopKitHits, AKicksOwnSwellIsNoHitWhereASoftKickAndAGhostClapAfterItAre) {
    const struct {
        const char* name;
        float swellGain;
        double swellMs;
    } cases[] = {
        {"plain kicks", 0.0f, 150},
        {"kicks that swell again 150 ms later", 0.5f, 150},
        {"kicks that swell again 170 ms later", 0.5f, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HitScan h = scan(kicksThatSwellAgain(c.swellGain, c.swellMs));
        ASSERT_EQ(h.kit.message, "");
        for (int one : {0, 16}) {
            for (int step : {one, one + 2, one + 8}) {
                const Event* kick = atStep(h, step);
                ASSERT_NE(kick, nullptr) << step;
                EXPECT_EQ(kick->hitClass, int(HitClass::Kick)) << step;
            }
            EXPECT_EQ(atStep(h, one + 1), nullptr) << one + 1;
            EXPECT_EQ(atStep(h, one + 9), nullptr) << one + 9;
            EXPECT_NE(atStep(h, one + 10), nullptr) << one + 10;
        }
    }
}

// Off the beat, a kick heard under another drum was on made loops most often
// that drum's body or the last kick's ring: there a kick is only a hit the
// mix takes for one outright, or a hat whose low end rises as the loop's
// kicks do. Two bars at 120 BPM: kicks alone on steps 4 and 10, closed hats
// on every eighth, and on steps 0 and 6 a kick at `kickGain` struck with a
// hat four times as loud, its body 14 ms after the hat.
TEST(LoopKitHits, OffTheBeatAKickUnderAnotherDrumIsHeardOnlyByAKicksLowEnd) {
    const struct {
        const char* name;
        float kickGain;
        bool heardOffTheBeat;
    } cases[] = {
        {"a kick as full as the loop's own", 1.0f, true},
        {"a softer kick is heard on the beat only", 0.7f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Strike> bar = {{4, Kick}, {10, Kick}};
        for (int step = 0; step < 16; step += 2) bar.push_back({step, Hat, step == 0 || step == 6 ? 4.0f : 1.0f});
        Sample loop = loopOf(bar, 2, 120);
        addKicks(loop, {0, 6, 16, 22}, c.kickGain, 14);
        const HitScan h = scan(loop);
        ASSERT_EQ(h.kit.message, "");
        for (int step = 0; step < 32; step += 2) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            const bool kickAlone = step % 16 == 4 || step % 16 == 10;
            const bool struckOnTheBeat = step % 16 == 0;
            const bool struckOffTheBeat = step % 16 == 6;
            EXPECT_EQ(e->classFlags[size_t(HitClass::Kick)],
                      kickAlone || struckOnTheBeat || (struckOffTheBeat && c.heardOffTheBeat))
                << step;
            if (!kickAlone) {
                EXPECT_EQ(e->hitClass, int(HitClass::Hats)) << step;
            }
        }
    }
}

// Two bars at 96 BPM: kicks on 1, the "and" of 3 and, bar by bar, a clap
// alone on `clapStep`; on two the kick is struck with the cracking clap the
// library does not know, at `crackGain`.
Sample kickWithACrackOnTwo(int clapStep, float crackGain) {
    std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {10, Kick}, {clapStep, Clap}};
    for (int step = 2; step < 16; step += 4) bar.push_back({step, Hat, 0.7f});
    Sample loop = loopOf(bar, 2, 96);
    const std::vector<float> crack = crackShot(kRate);
    for (int step : {4, 20}) {
        const size_t at = size_t(std::llround(step * 60.0 / 96 / 4 * kRate));
        for (size_t k = 0; k < crack.size(); ++k) loop.left[(at + k) % loop.left.size()] += crackGain * crack[k];
    }
    loop.right = loop.left;
    return loop;
}

TEST(LoopKitHits, AKickOnTwoThatCracksLikeTheLoopsSnaresHasOneUnderIt) {
    const struct {
        const char* name;
        int clapStep;
        float crackGain;
        bool heard;
    } cases[] = {
        {"claps on four, a plain kick on two", 12, 0.0f, false},
        {"claps on four, a cracking kick on two", 12, 1.0f, true},
        {"a half-time clap on three: two is no backbeat", 8, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HitScan h = scan(kickWithACrackOnTwo(c.clapStep, c.crackGain));
        ASSERT_EQ(h.kit.message, "");
        for (int step : {0, 4, 16, 20}) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            EXPECT_EQ(e->hitClass, int(HitClass::Kick)) << step;
            EXPECT_EQ(e->classFlags[1], c.heard && step % 8 == 4) << step;
        }
    }
}

// One hit as the mix left it: its class, whether a snare or clap was heard
// under it, its energy and the share of its attack at 1-3 kHz.
Event mixedHit(HitClass c, bool backbeatHeard, double energy, double crackShare) {
    Event e;
    e.hitClass = int(c);
    e.classFlags[size_t(c)] = true;
    e.classFlags[size_t(HitClass::Backbeat)] = e.classFlags[size_t(HitClass::Backbeat)] || backbeatHeard;
    e.energy = energy;
    e.profile[8] = float(crackShare * energy);
    return e;
}

TEST(LoopKitHits, ABackbeatUnderAKickOrAHatMustCrackOrSoundLikeOne) {
    // The loop's own kicks: energy 1, a hundredth of their attack at 1-3 kHz.
    const std::vector<Event> plainKicks = {mixedHit(HitClass::Kick, false, 1.0, 0.01),
                                           mixedHit(HitClass::Kick, false, 1.2, 0.01),
                                           mixedHit(HitClass::Kick, false, 0.8, 0.01)};
    const struct {
        const char* name;
        Event hit;
        bool loneKick;  // the loop has no other kick to learn from
        bool heard;
    } cases[] = {
        {"a kick that cracks like the loop's others", mixedHit(HitClass::Kick, true, 1.0, 0.011), false, false},
        {"a kick with half again their crack", mixedHit(HitClass::Kick, true, 1.0, 0.015), false, true},
        {"a hat two thousandths of the kicks", mixedHit(HitClass::Hats, true, 0.002, 0.2), false, false},
        {"a hat a twentieth of the kicks", mixedHit(HitClass::Hats, true, 0.05, 0.2), false, true},
        {"a faint hat in a loop of one kick", mixedHit(HitClass::Hats, true, 0.002, 0.2), true, true},
        {"a percussion hit is left to its own rules", mixedHit(HitClass::Percussion, true, 0.002, 0.0), false, true},
        {"a snare itself", mixedHit(HitClass::Backbeat, true, 0.002, 0.0), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = c.loneKick ? std::vector<Event>{plainKicks[0]} : plainKicks;
        events.push_back(c.hit);
        doubtBackbeatLayers(events);
        EXPECT_EQ(events.back().classFlags[size_t(HitClass::Backbeat)], c.heard);
        EXPECT_EQ(events.back().hitClass, c.hit.hitClass);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].classFlags, plainKicks[0].classFlags) << i;
    }
}

TEST(LoopKitHits, ASoftKickOnTwoOrFourIsASnare) {
    // The loop's kicks: energy 1, a hundredth of their attack at 1-3 kHz,
    // on one, the "and" of two and three.
    const struct {
        const char* name;
        int step;
        double energy;
        double crackShare;
        bool snare;
    } cases[] = {
        {"a soft kick on two", 4, 0.1, 0.005, true},
        {"a soft kick on four of the second bar", 28, 0.1, 0.005, true},
        {"a kick on two as loud as the others", 4, 0.8, 0.005, false},
        {"a soft kick off the backbeat", 14, 0.1, 0.005, false},
        {"a soft kick on two that cracks like a hat's tick", 4, 0.1, 0.2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        for (int step : {0, 6, 8, 16, 22, 24}) {
            events.push_back(mixedHit(HitClass::Kick, false, 1.0, 0.01));
            events.back().step = step;
        }
        events.push_back(mixedHit(HitClass::Kick, false, c.energy, c.crackShare));
        events.back().step = c.step;
        events.back().amplitude[size_t(HitClass::Kick)] = 0.3;
        softKicksOnTwoFour(events);
        const Event& e = events.back();
        const int expected = int(c.snare ? HitClass::Backbeat : HitClass::Kick);
        EXPECT_EQ(e.hitClass, expected);
        EXPECT_TRUE(e.classFlags[size_t(expected)]);
        EXPECT_EQ(e.classFlags[size_t(HitClass::Kick)], !c.snare);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].hitClass, int(HitClass::Kick)) << i;
    }
}

TEST(LoopKitHits, AKickFarFainterThanTheLoopsKicksIsNone) {
    constexpr size_t kKick = size_t(HitClass::Kick), kHats = size_t(HitClass::Hats);
    // A hat with a kick heard under it: the hat's energy is the hit's.
    const auto hatOverKick = [](double energy) {
        Event e = mixedHit(HitClass::Hats, false, energy, 0.2);
        e.classFlags[size_t(HitClass::Kick)] = true;
        e.amplitude[size_t(HitClass::Kick)] = 0.1;
        e.amplitude[size_t(HitClass::Hats)] = 0.2;
        return e;
    };
    // A kick with a hat heard under it.
    const auto kickOverHat = [](double energy) {
        Event e = mixedHit(HitClass::Kick, false, energy, 0.01);
        e.classFlags[size_t(HitClass::Hats)] = true;
        e.amplitude[size_t(HitClass::Kick)] = 0.3;
        e.amplitude[size_t(HitClass::Hats)] = 0.1;
        return e;
    };
    const struct {
        const char* name;
        Event hit;
        int kicks;      // the loop's own kicks, energies 0.8, 1.0, 1.2, ...
        int hitClass;   // what the hit is left as, -1 for none
        bool kick;      // whether a kick is still heard in it
    } cases[] = {
        {"a lone kick a tenth of theirs", mixedHit(HitClass::Kick, false, 0.1, 0.01), 4, -1, false},
        {"a kick a tenth of theirs with a hat in it", kickOverHat(0.1), 4, int(kHats), false},
        {"a kick heard under a faint hat", hatOverKick(0.1), 4, int(kHats), false},
        {"a kick heard under a hat as loud as they are", hatOverKick(0.9), 4, int(kHats), true},
        {"a kick at half their level", mixedHit(HitClass::Kick, false, 0.25, 0.01), 4, int(kKick), true},
        {"a faint kick in a loop of two kicks", mixedHit(HitClass::Kick, false, 0.1, 0.01), 1, int(kKick), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        for (int k = 0; k < c.kicks; ++k) {
            events.push_back(mixedHit(HitClass::Kick, false, 0.8 + 0.2 * k, 0.01));
            events.back().amplitude[kKick] = 1.0;
        }
        events.push_back(c.hit);
        letGoOfFaintKicks(events);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[kKick], c.kick);
        if (!c.kick) {
            EXPECT_EQ(e.amplitude[kKick], 0.0);
        }
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].hitClass, int(kKick)) << i;
    }
}

TEST(LoopKitHits, AKickOffTheBeatHoldingNothingButTheLowEndIsTheTailOfTheKickBefore) {
    constexpr size_t kKick = size_t(HitClass::Kick), kHats = size_t(HitClass::Hats);
    constexpr int kRate = 1000;  // a sample a millisecond, a sixteenth 100 ms
    // A hit of class `c` on `step` of energy `energy` whose picture holds
    // `lowShare` of itself at 40-120 Hz (half in the attack, half in the
    // tail), the rest at 1 kHz.
    const auto hit = [](HitClass c, int step, double energy, double lowShare) {
        Event e = mixedHit(c, false, energy, 1.0 - lowShare);
        e.step = step;
        e.start = uint64_t(step) * 100;
        e.amplitude[size_t(c)] = energy;
        e.profile[1] = float(energy * lowShare / 2);
        e.profile[17] = float(energy * lowShare / 2);
        return e;
    };
    const auto kick = [&](int step, double lowShare) { return hit(HitClass::Kick, step, 1.0, lowShare); };
    const auto withHat = [](Event e) {
        e.classFlags[kHats] = true;
        e.amplitude[kHats] = 0.1;
        return e;
    };
    const struct {
        const char* name;
        std::vector<Event> before;  // the hits before the one judged, in time
        Event hit;
        double loopsLowShare;  // what the loop's kicks on the beat hold at 40-120 Hz
        int kicks;             // how many of them
        int hitClass;          // what the hit is left as, -1 for none
        bool strokeKick;       // whether a kick is heard in the last hit before it
    } cases[] = {
        {"a sixteenth after a kick, nothing but the low end", {kick(0, 0.3)}, kick(1, 0.99), 0.3, 3, -1, true},
        {"the same with a hat heard in it keeps the hat", {kick(4, 0.3)}, withHat(kick(5, 0.99)), 0.3, 3, int(kHats),
         true},
        {"a kick off the beat with its own click", {kick(0, 0.3)}, kick(1, 0.9), 0.3, 3, int(kKick), true},
        {"on the beat the low end alone is a kick", {hit(HitClass::Hats, 7, 0.1, 0)}, kick(8, 0.99), 0.3, 3,
         int(kKick), false},
        {"a loop whose kicks are all low end", {kick(0, 0.9)}, kick(1, 0.99), 0.9, 3, int(kKick), true},
        {"a loop of one kick on the beat has nothing to compare with", {hit(HitClass::Hats, 4, 1.0, 0)}, kick(5, 0.99),
         0.3, 1, int(kKick), false},
        {"after a loud hat on the beat the kick is heard under the hat", {hit(HitClass::Hats, 4, 1.0, 0)},
         kick(5, 0.99), 0.3, 3, -1, true},
        {"a loud hat off the beat gets no kick", {hit(HitClass::Hats, 6, 1.0, 0)}, kick(7, 0.99), 0.3, 3, -1, false},
        {"a faint hat on the beat gets no kick", {hit(HitClass::Hats, 4, 0.1, 0)}, kick(5, 0.99), 0.3, 3, -1, false},
        {"a hat on the beat too long before gets no kick", {hit(HitClass::Hats, 4, 1.0, 0)}, kick(9, 0.99), 0.3, 3,
         -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = c.before;
        events.push_back(c.hit);
        const size_t judged = events.size() - 1;
        for (int k = 0; k < c.kicks; ++k) events.push_back(kick(32 + 16 * k, c.loopsLowShare));
        letGoOfKickTails(events, kRate);
        const Event& e = events[judged];
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[kKick], c.hitClass == int(kKick));
        EXPECT_EQ(e.classFlags[kHats], c.hit.classFlags[kHats]);
        const Event& stroke = events[judged - 1];
        EXPECT_EQ(stroke.classFlags[kKick], c.strokeKick);
        EXPECT_EQ(stroke.hitClass, c.before.back().hitClass);
        if (c.strokeKick && stroke.hitClass != int(kKick)) {
            EXPECT_EQ(stroke.amplitude[kKick], c.hit.amplitude[kKick]);
        }
        for (size_t i = judged + 1; i < events.size(); ++i) EXPECT_EQ(events[i].hitClass, int(kKick)) << i;
    }
}

TEST(LoopKitHits, AKickHeardInASnareWithoutAKicksLowEndIsItsBody) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats), kPerc = size_t(HitClass::Percussion);
    // A hit of class `c` on `step` with a kick heard in it (or played) and
    // `low` in its picture at 40-120 Hz, half in the attack, half in the tail.
    const auto hit = [](HitClass c, int step, bool backbeat, double low) {
        Event e = mixedHit(c, backbeat, 1.0, 0.05);
        e.step = step;
        e.classFlags[kKick] = true;
        e.amplitude[size_t(c)] = 1.0;
        e.amplitude[kKick] = std::max(e.amplitude[kKick], 0.5);
        e.backbeatUnder = c == HitClass::Kick && backbeat;
        e.profile[1] = float(low / 2);
        e.profile[17] = float(low / 2);
        return e;
    };
    // The loop's kicks alone stand on one and three, low end 1.
    const std::vector<Event> loopKicks = {hit(HitClass::Kick, 0, false, 0.8), hit(HitClass::Kick, 8, false, 1.0),
                                          hit(HitClass::Kick, 16, false, 1.2)};
    const struct {
        const char* name;
        Event hit;
        bool kicksOffTheBackbeat;  // false: the loop's only kicks are under its snares
        int hitClass;              // what the hit is left as
        bool kick;                 // whether a kick is still heard in it
    } cases[] = {
        {"a clap on two holding a tenth of the kicks' low end", hit(HitClass::Backbeat, 4, false, 0.1), true,
         int(kBackbeat), false},
        {"a clap on two holding as much as the kicks", hit(HitClass::Backbeat, 4, false, 0.9), true, int(kBackbeat),
         true},
        {"a kick with a clap under it and a tenth of the low end", hit(HitClass::Kick, 12, true, 0.1), true,
         int(kBackbeat), false},
        {"a kick with a clap under it and the kicks' low end", hit(HitClass::Kick, 12, true, 1.0), true, int(kKick),
         true},
        {"a clap off two and four holding a tenth", hit(HitClass::Backbeat, 10, false, 0.1), true, int(kBackbeat),
         false},
        {"percussion with a faint kick in it", hit(HitClass::Percussion, 6, false, 0.1), true, int(kPerc), false},
        {"a hat with a faint kick under it is left to the hats", hit(HitClass::Hats, 4, false, 0.1), true, int(kHats),
         true},
        {"a faint kick alone is left to the kicks", hit(HitClass::Kick, 4, false, 0.1), true, int(kKick), true},
        {"no kick off the backbeat: a clap on two with a low end", hit(HitClass::Backbeat, 4, false, 1.0), false,
         int(kBackbeat), false},
        {"no kick off the backbeat: a clap on three keeps its kick", hit(HitClass::Backbeat, 8, false, 1.0), false,
         int(kBackbeat), true},
        {"no kick off the backbeat: a kick itself stays", hit(HitClass::Kick, 4, true, 1.0), false, int(kKick), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        if (c.kicksOffTheBackbeat) {
            events = loopKicks;
        } else {
            // Snares on two and four, each with a kick the mix heard in it.
            for (int step : {12, 20, 28}) events.push_back(hit(HitClass::Backbeat, step, false, 1.0));
        }
        const std::vector<Event> before = events;
        events.push_back(c.hit);
        kicksThatAreTheBackbeatsBody(events);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[kKick], c.kick);
        EXPECT_EQ(e.classFlags[kBackbeat], c.hit.classFlags[kBackbeat]);
        if (!c.kick) {
            EXPECT_EQ(e.amplitude[kKick], 0.0);
            EXPECT_FALSE(e.backbeatUnder);
        }
        // The snares on two and four lose their kicks unless a kick stands
        // elsewhere.
        const bool othersKeep = c.kicksOffTheBackbeat || c.hit.step % 8 != 4;
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(events[i].classFlags[kKick], othersKeep) << i;
    }
}

TEST(LoopKitHits, AKickLouderThanTheLoopsWithLessLowEndAndMoreCrackIsASnare) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    // A kick on `step` at `energy`, its attack holding `crackShare` at 1-3 kHz
    // and `low` at 40-120 Hz, half in the attack, half in the tail.
    const auto kick = [](int step, double energy, double crackShare, double low) {
        Event e = mixedHit(HitClass::Kick, false, energy, crackShare);
        e.step = step;
        e.amplitude[kKick] = 1.0;
        e.profile[1] = float(low / 2);
        e.profile[17] = float(low / 2);
        return e;
    };
    // The loop's kicks: energy 1, a hundredth of their attack at 1-3 kHz,
    // low end 1, on one, three and the next one.
    const struct {
        const char* name;
        Event hit;
        int kicks;  // how many of the loop's kicks there are
        bool snare;
    } cases[] = {
        {"three times as loud, a third of the low end, three times the crack", kick(4, 3.0, 0.03, 0.33), 3, true},
        {"the same off two and four", kick(10, 3.0, 0.03, 0.33), 3, true},
        {"an accented kick keeps its low end", kick(4, 3.0, 0.03, 1.0), 3, false},
        {"a kick with a click is no louder", kick(4, 1.2, 0.03, 0.33), 3, false},
        {"loud with little low end but no more crack", kick(4, 3.0, 0.015, 0.33), 3, false},
        {"a loop of one kick has nothing to compare with", kick(4, 3.0, 0.03, 0.33), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        for (int k = 0; k < c.kicks; ++k) events.push_back(kick(8 * k, 1.0, 0.01, 1.0));
        events.push_back(c.hit);
        snaresTakenForLoudKicks(events);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, int(c.snare ? kBackbeat : kKick));
        EXPECT_EQ(e.classFlags[kKick], !c.snare);
        EXPECT_EQ(e.classFlags[kBackbeat], c.snare);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].hitClass, int(kKick)) << i;
    }
}

TEST(LoopKitHits, AHitFarLouderThanTheLoopsKicksWithoutTheirLowEndIsASnare) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kPerc = size_t(HitClass::Percussion);
    // A hit of class `c` on `step` at `energy` whose picture holds `lowShare`
    // of itself at 40-120 Hz (half in the attack, half in the tail), with a
    // kick heard in it.
    const auto hit = [](HitClass c, int step, double energy, double lowShare) {
        Event e = mixedHit(c, false, energy, 0.01);
        e.step = step;
        e.classFlags[kKick] = true;
        e.amplitude[size_t(c)] = 1.0;
        e.amplitude[kKick] = std::max(e.amplitude[kKick], 0.5);
        e.profile[1] = float(energy * lowShare / 2);
        e.profile[17] = float(energy * lowShare / 2);
        return e;
    };
    // The loop's kicks on the beat: energy 1, half their picture at 40-120 Hz.
    const struct {
        const char* name;
        Event hit;
        int kicks;      // how many of the loop's kicks there are
        bool snare;     // whether the hit's kick becomes a snare or clap
        int hitClass;   // what the hit is left as
    } cases[] = {
        {"three times as loud with a twentieth of the low end", hit(HitClass::Kick, 6, 3.0, 0.025), 3, true,
         int(kBackbeat)},
        {"the same as percussion with a kick heard in it", hit(HitClass::Percussion, 4, 3.0, 0.025), 3, true,
         int(kPerc)},
        {"an accented kick keeps its low end", hit(HitClass::Kick, 6, 3.0, 0.5), 3, false, int(kKick)},
        {"little low end but no louder than the kicks", hit(HitClass::Kick, 6, 1.5, 0.025), 3, false, int(kKick)},
        {"loud with a third of the kicks' share", hit(HitClass::Kick, 6, 3.0, 0.15), 3, false, int(kKick)},
        {"a loop of one kick on the beat has nothing to compare with", hit(HitClass::Kick, 6, 3.0, 0.025), 1, false,
         int(kKick)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        for (int k = 0; k < c.kicks; ++k) events.push_back(hit(HitClass::Kick, 8 * k, 1.0, 0.5));
        events.push_back(c.hit);
        loudHitsWithoutTheKicksLowEnd(events);
        const Event& e = events.back();
        EXPECT_EQ(e.hitClass, c.hitClass);
        EXPECT_EQ(e.classFlags[kKick], !c.snare);
        EXPECT_EQ(e.classFlags[kBackbeat], c.snare);
        for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].hitClass, int(kKick)) << i;
    }
}

// ---------------------------------------------------------------- music

// A song snippet's instruments over `spec`'s bars, the drums of `drums`
// (as renderLoop made them) beneath at `drumsDb`, or none.
Sample songSnippet(const tbxdemo::LoopSpec& spec, tbxdemo::MusicMix mix, const Sample* drums) {
    Sample s;
    s.rate = spec.rate;
    const size_t length = size_t(std::llround(spec.bars * 4 * 60.0 / spec.bpm * spec.rate));
    s.left = drums ? drums->left : std::vector<float>(length, 0.0f);
    s.right = drums ? drums->right : s.left;
    if (!drums) mix.drumsDb = -100.0;
    tbxdemo::mixMusic(spec, mix, s.left, s.right);
    return s;
}

TEST(LoopKitHits, SteadyPartialsTellMusicFromDrums) {
    tbxdemo::LoopSpec spec;
    spec.bpm = 104;
    spec.bars = 2;
    spec.seed = 5;
    auto only = [](int which) {
        tbxdemo::MusicMix m;
        m.pad = which == 0;
        m.bass = which == 1;
        m.arpeggio = which == 2;
        m.pluck = which == 3;
        return m;
    };
    Noise noise{3};
    Sample hiss;
    hiss.left.resize(size_t(kRate) * 2);
    for (float& v : hiss.left) v = 0.3f * noise.next();
    // A tuned drum: one pitch ringing out on every beat.
    std::vector<float> tom(size_t(kRate) * 2, 0.0f);
    for (size_t i = 0; i < tom.size(); ++i) {
        const double t = double(i % size_t(kRate / 2)) / kRate;
        tom[i] = float(0.6 * std::sin(2 * M_PI * 180 * t) * std::exp(-t / 0.15));
    }
    const struct {
        const char* what;
        std::vector<float> audio;
        double lo, hi, fewestPitches, mostPitches;
    } cases[] = {
        {"a pad", songSnippet(spec, only(0), nullptr).left, 0.4, 1.0, 4, 100},
        {"a bass line", songSnippet(spec, only(1), nullptr).left, 0.5, 1.0, 2.5, 100},
        {"an arpeggio", songSnippet(spec, only(2), nullptr).left, 0.4, 1.0, 4, 100},
        {"a piano-like pluck", songSnippet(spec, only(3), nullptr).left, 0.4, 1.0, 2.5, 100},
        {"a ringing tom", tom, 0.5, 1.0, 0.5, 1.5},
        {"four on the floor", loopOf(kFourFloor, 2, 120).left, 0.0, 0.2, 0, 100},
        {"the demo's busy loop", demoLoop(tbxdemo::LoopPattern::busy, 104, 0.5, true).left, 0.0, 0.2, 0, 100},
        {"hiss", hiss.left, 0.0, 0.05, 0, 100},
        {"silence", std::vector<float>(size_t(kRate), 0.0f), 0.0, 0.0, 0, 0},
        {"too short to tell", std::vector<float>(1000, 0.5f), 0.0, 0.0, 0, 0},
    };
    for (const auto& c : cases) {
        double pitches = -1;
        const double t = tonalShare(c.audio, kRate, &pitches);
        EXPECT_GE(t, c.lo) << c.what;
        EXPECT_LE(t, c.hi) << c.what;
        EXPECT_GE(pitches, c.fewestPitches) << c.what;
        EXPECT_LE(pitches, c.mostPitches) << c.what;
        EXPECT_EQ(tonalShare(c.audio, kRate), t) << c.what;
    }
    // The frame follows the rate: the same pad at 96 kHz reads alike.
    tbxdemo::LoopSpec fast = spec;
    fast.rate = 96000;
    EXPECT_NEAR(tonalShare(songSnippet(fast, only(0), nullptr).left, 96000),
                tonalShare(songSnippet(spec, only(0), nullptr).left, kRate), 0.1);
}

TEST(LoopKitHits, ASongSnippetOverQuietDrumsIsMusic) {
    tbxdemo::LoopSpec spec;
    spec.pattern = tbxdemo::LoopPattern::fourFloor;
    spec.bpm = 104;
    spec.bars = 2;
    spec.seed = 9;
    const Sample drums = demoLoop(tbxdemo::LoopPattern::fourFloor, 104, 0.5, true);
    const HitScan alone = scanHits(drums, *demoRef(), "loop.wav", {}, 1);
    ASSERT_EQ(alone.kit.message, "");
    EXPECT_LT(alone.kit.tonal, 0.2);

    // Plucked chords, an arpeggio and a bass line rise as sharply as drums
    // and the library's templates explain them well enough; their steady
    // partials at many pitches give them away.
    // Each of these passed the test when a poor explanation was its only
    // sign of music.
    const struct {
        bool bass, arpeggio, pluck;
        double drumsDb;
    } cases[] = {{false, true, false, -100}, {false, true, false, -10}, {false, false, true, -16},
                 {false, true, true, -100},  {true, false, false, -16}};
    for (const auto& c : cases) {
        tbxdemo::MusicMix mix;
        mix.bass = c.bass;
        mix.arpeggio = c.arpeggio;
        mix.pluck = c.pluck;
        mix.drumsDb = c.drumsDb;
        const double drumsDb = c.drumsDb;
        const HitScan h = scanHits(songSnippet(spec, mix, drumsDb > -99 ? &drums : nullptr), *demoRef(), "song.wav",
                                   {}, 1);
        SCOPED_TRACE(drumsDb);
        EXPECT_EQ(h.kit.message, "This sounds like music more than drums - Loop to kit needs a drum loop");
        EXPECT_GE(h.kit.tonal, 0.45);
        EXPECT_GE(h.kit.pitches, 2.5);
    }
}

// The loop maker's synthesised kits are far from the library's sounds:
// sine-sweep kicks ringing for most of a second, snares of band-passed noise
// or detuned tones, hats of square waves at inharmonic ratios.
Sample synthKitLoop(int kit, tbxdemo::LoopPattern pattern) {
    tbxdemo::LoopSpec spec;
    spec.pattern = pattern;
    spec.bpm = 120;
    spec.bars = 2;
    spec.reverb = 0.3;
    spec.seed = 7;
    spec.channels = 1;
    tbxdemo::LoopTruth truth;
    Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, tbxdemo::kitSounds(tbxdemo::synthKit(kit), spec.rate, false, spec.seed), s.left,
                        s.right, truth);
    return s;
}

TEST(LoopKitHits, DrumsTheLibraryLacksAreNoMusic) {
    const struct {
        int kit;
        tbxdemo::LoopPattern pattern;
    } cases[] = {
        {3, tbxdemo::LoopPattern::dembow}, {5, tbxdemo::LoopPattern::house}, {5, tbxdemo::LoopPattern::dembow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "synth kit " << c.kit << ", " << tbxdemo::patternName(c.pattern));
        const Sample drums = synthKitLoop(c.kit, c.pattern);
        // The library explains these hits poorly and the room blurs their
        // rises, yet no partial keeps its pitch: drums all the same.
        const HitScan h = scanHits(drums, *demoRef(), "loop.wav", {}, 1);
        EXPECT_EQ(h.kit.message, "");
        EXPECT_GT(h.kit.unexplained, 0.25 + h.kit.onsetShare);
        EXPECT_LT(h.kit.tonal, 0.15);
        EXPECT_GE(h.events.size(), 16u);

        // A bass line and chords over the same drums are music.
        tbxdemo::LoopSpec spec;
        spec.bpm = 120;
        spec.bars = 2;
        spec.seed = 5;
        tbxdemo::MusicMix mix;
        mix.pad = true;
        mix.bass = true;
        mix.drumsDb = -10;
        const HitScan m = scanHits(songSnippet(spec, mix, &drums), *demoRef(), "song.wav", {}, 1);
        EXPECT_EQ(m.kit.message, "This sounds like music more than drums - Loop to kit needs a drum loop");
    }
}


// Adds to every step of `steps` (sixteenths at 120 BPM) a kick's click:
// noise through three soft low-passes, so that it reaches up to several kHz
// and fades with every band above, as a beater's click does.
void addClicks(Sample& loop, const std::vector<int>& steps, float gain) {
    for (int step : steps) {
        Noise noise{uint64_t(step) + 31};
        const size_t at = size_t(std::llround(step * 60.0 / 120 / 4 * kRate));
        double a = 0, b = 0, c = 0;
        for (size_t k = 0; k < size_t(kRate) / 100; ++k) {
            a += 0.25 * (noise.next() - a);
            b += 0.25 * (a - b);
            c += 0.25 * (b - c);
            loop.left[(at + k) % loop.left.size()] += float(gain * c * std::exp(-double(k) / (0.002 * kRate)));
        }
    }
    loop.right = loop.left;
}

TEST(LoopKitHits, AKicksBrightClickIsNoHatUnderItWhereARealHatIs) {
    // Two bars at 120 BPM: kicks with a bright click on every beat, hats on
    // the off-beat eighths; in one case closed hats on the beats too.
    for (const bool hatsOnTheBeat : {false, true}) {
        SCOPED_TRACE(hatsOnTheBeat ? "a hat with every kick" : "a click alone");
        std::vector<Strike> bar = {{0, Kick}, {4, Kick}, {8, Kick}, {12, Kick}};
        for (int step = 0; step < 16; step += 2)
            if (step % 4 == 2 || hatsOnTheBeat) bar.push_back({step, Hat, 0.7f});
        Sample loop = loopOf(bar, 2, 120);
        addClicks(loop, {0, 4, 8, 12, 16, 20, 24, 28}, 2.0f);
        const HitScan h = scan(loop);
        ASSERT_EQ(h.kit.message, "");
        for (int step = 0; step < 32; step += 4) {
            const Event* e = atStep(h, step);
            ASSERT_NE(e, nullptr) << step;
            EXPECT_EQ(e->hitClass, 0) << step;
            EXPECT_EQ(e->classFlags[2], hatsOnTheBeat) << step;
        }
    }
}

}  // namespace
}  // namespace tbx::loopkit
