/*
 * Checks when a track's settings call for shaping, which text key stands for them, and what
 * buffers, lead-in time and peak come out. The helpers build a catalog in memory from synthetic
 * signals, and the shapeSound tests pass it a track with a few settings changed. Expected values
 * are worked out from frame counts or read back from the source samples that the catalog still
 * holds, so shaping must leave the catalog unchanged. Comparisons are exact where the result
 * should be a copy or a known product, and have a tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/shaping.h"
#include "library/catalog.h"
#include "model/loop.h"

namespace tbx {
namespace {

// An empty right channel stands for a mono sound; the tests below still expect a shaped right
// buffer as long as the left one. The peak is not measured here, so a test that needs it takes it
// from the samples.
Sample sound(const std::string& id, int rate, std::vector<float> left, std::vector<float> right = {}, float preMs = 0,
             float gain = 1.0f) {
    Sample s;
    s.id = id;
    s.rate = rate;
    s.left = std::move(left);
    s.right = std::move(right);
    s.preMs = preMs;
    s.gain = gain;
    s.frames = s.left.size();
    return s;
}

std::shared_ptr<Catalog> catalogOf(std::vector<Sample> samples) {
    auto c = std::make_shared<Catalog>();
    c->setSamples(std::move(samples));
    return c;
}

std::vector<float> ones(size_t n) { return std::vector<float>(n, 1.0f); }

// A decaying 440 Hz tone with a click at `at`.
std::vector<float> hit(size_t n, int rate, size_t at = 0) {
    // Frames before `at` stay exactly 0 and time counts from `at`, so sounds with different
    // lead-ins carry the same waveform after their click. The frame at `at` is 0 too, because the
    // sine starts there.
    std::vector<float> v(n, 0.0f);
    for (size_t i = at; i < n; ++i) {
        const double t = double(i - at) / rate;
        v[i] = float(0.8 * std::exp(-t * 20) * std::sin(2 * 3.141592653589793 * 440 * t));
    }
    return v;
}

Track part(const std::string& sample) {
    Track t;
    t.id = "p";
    t.role = Role::Clap;
    t.sample = sample;
    return t;
}

TEST(Shaped, OnlyValuesBeyondTheDefaultsShape) {
    struct Case {
        const char* name;
        void (*change)(Track&);
        bool shaped;
    };
    // Most rows sit in pairs on both sides of a threshold: a pitch of 0.01 or a decay of 99.5
    // still counts as unchanged, -0.02 and 99.4 do not. The row at 60 % sets no gain because 60 is
    // the default, as the key in the next test shows.
    const Case cases[] = {
        {"defaults", [](Track&) {}, false},
        {"pitch 0.01", [](Track& t) { t.pitch = 0.01f; }, false},
        {"pitch -0.02", [](Track& t) { t.pitch = -0.02f; }, true},
        {"decay 99.5", [](Track& t) { t.decay_pct = 99.5f; }, false},
        {"decay 99.4", [](Track& t) { t.decay_pct = 99.4f; }, true},
        {"low-pass 19900", [](Track& t) { t.lowpass_hz = 19900; }, false},
        {"low-pass 19899", [](Track& t) { t.lowpass_hz = 19899; }, true},
        {"high-pass 21", [](Track& t) { t.highpass_hz = 21; }, false},
        {"high-pass 22", [](Track& t) { t.highpass_hz = 22; }, true},
        {"drive 0.5", [](Track& t) { t.drive = 0.5f; }, false},
        {"drive 1", [](Track& t) { t.drive = 1; }, true},
        {"layer at 0.5 %", [](Track& t) { t.layer = "b"; t.layer_gain = 0.5f; }, false},
        {"layer at 60 %", [](Track& t) { t.layer = "b"; }, true},
        {"layer gain without a layer", [](Track& t) { t.layer_gain = 150; }, false},
        {"a cut", [](Track& t) { t.cut_ms = 40; }, true},
        {"reverse clap", [](Track& t) { t.role = Role::ReverseClap; }, true},
        {"reverse hat", [](Track& t) { t.role = Role::ReverseHat; }, true},
    };
    for (const Case& c : cases) {
        Track t = part("a");
        c.change(t);
        EXPECT_EQ(shaped(t), c.shaped) << c.name;
    }
}

TEST(ShapeKey, EveryValueThatShapesChangesTheKey) {
    const Track base = part("a");
    // The fields are sample, pitch, decay, low-pass, high-pass, drive, layer and layer gain,
    // joined by bars with fixed decimals. Pinning the text makes a changed order or number format
    // fail here.
    EXPECT_EQ(shapeKey(base), "a|0.00|100.0|20000|20|0.0||60.0");
    void (*changes[])(Track&) = {
        [](Track& t) { t.sample = "b"; },        [](Track& t) { t.pitch = 0.5f; },
        [](Track& t) { t.decay_pct = 50; },      [](Track& t) { t.lowpass_hz = 5000; },
        [](Track& t) { t.highpass_hz = 300; },   [](Track& t) { t.drive = 20; },
        [](Track& t) { t.layer = "b"; },         [](Track& t) { t.layer_gain = 80; },
        [](Track& t) { t.cut_ms = 30; },         [](Track& t) { t.role = Role::ReverseHat; },
    };
    std::vector<std::string> keys{shapeKey(base)};
    for (auto change : changes) {
        Track t = base;
        change(t);
        keys.push_back(shapeKey(t));
    }
    // Comparing all pairs, and not just each key with the base, also catches two settings that
    // alter the key in the same way: 11 keys give 55 comparisons.
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;

    // The reverse values only count for the reverse roles and cut parts.
    Track rev = base;
    // A reverse role appends its own fields after the forward ones. The same length on a Clap
    // without a cut leaves the key as it was, so a value without effect does not give equal sounds
    // different keys.
    rev.role = Role::ReverseClap;
    rev.rev_len_ms = 180;
    EXPECT_EQ(shapeKey(rev), "a|0.00|100.0|20000|20|0.0||60.0|rev17|180.00|0.00|0.00|0.00");
    Track plain = base;
    plain.rev_len_ms = 180;
    EXPECT_EQ(shapeKey(plain), shapeKey(base));
}

TEST(ShapeSound, MissingAndSilentSounds) {
    // Two outcomes are kept apart: an id missing from the catalog gives null, while a known sound
    // without frames gives a real result with empty buffers and its rate. A caller has to check
    // for both.
    auto cat = catalogOf({sound("a", 48000, {}), sound("z", 48000, {0.5f})});
    EXPECT_EQ(shapeSound(part("nope"), *cat), nullptr);
    const ShapedRef empty = shapeSound(part("a"), *cat);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->left.empty());
    EXPECT_TRUE(empty->right.empty());
    EXPECT_EQ(empty->rate, 48000);
    // One frame, made as short and as low as possible: still one frame.
    Track t = part("z");
    t.pitch = 24;
    t.decay_pct = 5;
    const ShapedRef one = shapeSound(t, *cat);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->left.size(), 1u);
}

TEST(ShapeSound, DecayKeepsItsShareAndFadesTheLastThird) {
    struct Case {
        float decay;
        size_t kept, fade;
    };
    // With 1000 frames of 1.0 the output shows the gain curve directly. A decay of 50 keeps 500
    // frames and fades the last 500 / 3 = 166. A decay of 0 gives the same 50 frames as 5, so 5 %
    // is the floor.
    const Case cases[] = {{99.4f, 994, 331}, {5.0f, 50, 16}, {0.0f, 50, 16}, {50.0f, 500, 166}};
    auto cat = catalogOf({sound("a", 48000, ones(1000))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decay);
        Track t = part("a");
        t.decay_pct = c.decay;
        const ShapedRef s = shapeSound(t, *cat);
        ASSERT_EQ(s->left.size(), c.kept);
        ASSERT_EQ(s->right.size(), c.kept);
        // The fade begins at full gain, so the last untouched frame and the first fade frame are
        // both 1.0. After that the gain is the remaining share squared: of 500 kept frames, index
        // 334 has 166 / 166 and index 499 has 1 / 166, squared.
        EXPECT_EQ(s->left[c.kept - c.fade - 1], 1.0f);
        EXPECT_EQ(s->left[c.kept - c.fade], 1.0f);
        const float q = 1.0f / float(c.fade);
        EXPECT_EQ(s->left[c.kept - 1], q * q);
        EXPECT_EQ(s->right[c.kept - 1], q * q);
    }
}

TEST(ShapeSound, PitchScalesLengthAndLeadIn) {
    auto cat = catalogOf({sound("a", 44100, hit(4410, 44100), {}, 8.0f)});
    struct Case {
        float pitch;
        size_t frames;
        float preMs;
    };
    // Twelve semitones are a factor of 2, so 4410 frames become 2205 and 8 ms become 4. At 24 the
    // length of 1102.5 is rounded down. Pitches of 48 and -48 match 24 and -24, because the shift
    // stops at two octaves.
    const Case cases[] = {{12, 2205, 4}, {-12, 8820, 16}, {24, 1102, 2}, {48, 1102, 2}, {-48, 17640, 32}, {-24, 17640, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Track t = part("a");
        t.pitch = c.pitch;
        const ShapedRef s = shapeSound(t, *cat);
        EXPECT_EQ(s->left.size(), c.frames);
        EXPECT_NEAR(s->preMs, c.preMs, 1e-5);
        EXPECT_NEAR(preTransientSec(t, *cat, s.get()), c.preMs / 1000.0, 1e-8);
    }
    // An octave up reads every second frame.
    Track t = part("a");
    t.pitch = 12;
    const ShapedRef up = shapeSound(t, *cat);
    for (size_t i = 0; i < 2205; i += 101) EXPECT_EQ(up->left[i], (*cat).samples()[0].left[2 * i]) << i;
    // Without a shaped sound the lead-in comes from the catalog record and ignores the pitch: 8
    // ms, although the track asks for an octave up. An unknown sample counts as no lead-in.
    EXPECT_NEAR(preTransientSec(t, *cat, nullptr), 0.008, 1e-9);
    EXPECT_EQ(preTransientSec(part("nope"), *cat, nullptr), 0.0);
}

TEST(ShapeSound, LayerLinesUpTheTransients) {
    // Main: transient 2 ms in; layer: 10 ms in, at half the rate and a
    // different calibration gain.
    const int rate = 48000;
    // Both transients should meet at frame 480: the layer's at 10 ms x 48, the main sound's at its
    // own frame 96 plus 384 frames for the 8 ms it has to wait.
    auto cat = catalogOf({sound("main", rate, hit(4800, rate, 96), {}, 2.0f, 0.5f),
                          sound("lay", rate / 2, hit(2400, rate / 2, 240), {}, 10.0f, 2.0f)});
    Track t = part("main");
    t.layer = "lay";
    t.layer_gain = 50;
    const ShapedRef s = shapeSound(t, *cat);
    EXPECT_EQ(s->preMs, 10.0f);
    // The main sound moved 8 ms later; the layer starts at 0 and covers
    // 4800 frames at the main rate.
    ASSERT_EQ(s->left.size(), size_t(384 + 4800));
    // The result keeps the main sound's gain of 0.5, checked below, so the layer's gain has to be
    // divided by it before mixing. At 50 % that is 0.5 x 2.0 / 0.5 = 2.0.
    const double g = 0.5 * 2.0 / 0.5;
    const std::vector<float>& m = cat->samples()[0].left;
    const std::vector<float>& l = cat->samples()[1].left;
    for (size_t i : {0u, 100u, 479u, 500u, 1001u, 4000u}) {
        // The layer has half the rate, so even frames fall on a layer frame and odd ones halfway
        // between two: frame 1001 is the mean of layer frames 500 and 501, times g.
        const float layer = i % 2 == 0 ? float(l[i / 2] * g) : float((l[i / 2] + (double(l[i / 2 + 1]) - l[i / 2]) * 0.5) * g);
        const float main = i >= 384 ? m[i - 384] : 0.0f;
        EXPECT_NEAR(s->left[i], main + layer, 1e-6) << i;
        EXPECT_EQ(s->left[i], s->right[i]) << i;
    }
    EXPECT_EQ(s->gain, 0.5f);

    // The main sound as its own layer is no layer at all.
    Track self = part("main");
    self.layer = "main";
    self.drive = 0;
    const ShapedRef same = shapeSound(self, *cat);
    EXPECT_EQ(same->left, m);
    EXPECT_EQ(same->preMs, 2.0f);
    // A layer that is not in the catalog is skipped.
    self.layer = "gone";
    EXPECT_EQ(shapeSound(self, *cat)->left, m);
}

TEST(ShapeSound, FilterThresholdsAndTheCeiling) {
    const int rate = 8000;
    auto cat = catalogOf({sound("a", rate, hit(4000, rate))});
    const std::vector<float>& src = cat->samples()[0].left;
    Track t = part("a");
    t.highpass_hz = 21;
    EXPECT_EQ(shapeSound(t, *cat)->left, src);
    t.highpass_hz = 22;
    EXPECT_NE(shapeSound(t, *cat)->left, src);
    // Above 0.45 of the rate a low-pass request is lowered to it.
    Track a = part("a"), b = part("a");
    // The ceiling is 0.45 x 8000 = 3600 Hz, so 19000 and 3600 give the same samples and 3500 does
    // not. The high-pass has the same ceiling, tested with the low-pass back at 20000, where it is
    // off.
    a.lowpass_hz = 19000;
    b.lowpass_hz = 3600;
    EXPECT_EQ(shapeSound(a, *cat)->left, shapeSound(b, *cat)->left);
    b.lowpass_hz = 3500;
    EXPECT_NE(shapeSound(a, *cat)->left, shapeSound(b, *cat)->left);
    a.lowpass_hz = 20000;
    a.highpass_hz = 5000;
    b.lowpass_hz = 20000;
    b.highpass_hz = 3600;
    EXPECT_EQ(shapeSound(a, *cat)->left, shapeSound(b, *cat)->left);
}

TEST(ShapeSound, DriveKeepsThePeak) {
    auto cat = catalogOf({sound("a", 48000, hit(4800, 48000))});
    float srcPeak = 0;
    for (float v : cat->samples()[0].left) srcPeak = std::max(srcPeak, std::fabs(v));
    // Even 1e9, far beyond the other drives, must return the source peak. Frame 2000 stands for
    // the body: about 42 ms after the click the envelope is down to some 43 %, which leaves room
    // to rise.
    for (float drive : {1.0f, 50.0f, 100.0f, 1e9f}) {
        Track t = part("a");
        t.drive = drive;
        const ShapedRef s = shapeSound(t, *cat);
        EXPECT_NEAR(s->peak, srcPeak, 1e-6 * srcPeak) << drive;
        // The body moves towards the peak.
        EXPECT_GT(std::fabs(s->left[2000]), std::fabs(cat->samples()[0].left[2000])) << drive;
    }
}

TEST(ShapeSound, CutsOnlyForwardSounds) {
    const int rate = 48000;
    auto cat = catalogOf({sound("a", rate, hit(9600, rate))});
    Track t = part("a");
    t.role = Role::ClosedHat;
    t.cut_ms = 50;
    const ShapedRef cut = shapeSound(t, *cat);
    // 50 ms at 48000 are 2400 frames. The frame just before the fade is still the source value and
    // the last one is scaled by 1 / 144, so this fade is linear, unlike the squared one of the
    // decay.
    ASSERT_EQ(cut->left.size(), 2400u);
    const std::vector<float>& src = cat->samples()[0].left;
    EXPECT_EQ(cut->left[2400 - 145], src[2400 - 145]);         // the fade is 3 ms, 144 frames
    EXPECT_EQ(cut->left[2399], src[2399] * (1.0f / 144.0f));
    t.cut_ms = 1e30f;  // longer than the sound: nothing to cut
    EXPECT_EQ(shapeSound(t, *cat)->left.size(), 9600u);

    // A reverse hat with a cut is reversed but not cut.
    Track rev = part("a");
    rev.role = Role::ReverseHat;
    rev.cut_ms = 20;
    Track revPlain = rev;
    revPlain.cut_ms = 0;
    const ShapedRef r = shapeSound(rev, *cat);
    EXPECT_GT(r->left.size(), 960u);
    EXPECT_EQ(r->left, shapeSound(revPlain, *cat)->left);
    EXPECT_GT(r->preMs, 18.0f);
}

// Every shaping step at its limits, at the lowest and highest rates, on a
// sound that holds denormals and the largest floats: nothing may come out
// that is not a number, and the peak must describe the buffers.
TEST(ShapeSound, FiniteAtTheLimits) {
    struct Setting {
        const char* name;
        void (*change)(Track&);
    };
    const Setting settings[] = {
        {"pitch +48", [](Track& t) { t.pitch = 48; }},
        {"pitch -48", [](Track& t) { t.pitch = -48; }},
        {"decay 0", [](Track& t) { t.decay_pct = 0; }},
        {"low-pass 200", [](Track& t) { t.lowpass_hz = 200; }},
        {"low-pass 0", [](Track& t) { t.lowpass_hz = 0; }},
        {"low-pass -1e9", [](Track& t) { t.lowpass_hz = -1e9f; }},
        {"high-pass 2000", [](Track& t) { t.highpass_hz = 2000; }},
        {"high-pass 1e9", [](Track& t) { t.highpass_hz = 1e9f; }},
        {"drive 100", [](Track& t) { t.drive = 100; }},
        {"layer 200 %", [](Track& t) { t.layer = "b"; t.layer_gain = 200; }},
        {"NaN everywhere", [](Track& t) {
             // NaN makes every ordered comparison false, so a limit written as a plain comparison
             // can let it through. Here seven settings carry it at once.
             const float n = std::numeric_limits<float>::quiet_NaN();
             t.pitch = t.decay_pct = t.lowpass_hz = t.highpass_hz = t.drive = t.layer_gain = t.cut_ms = n;
         }},
        {"everything", [](Track& t) {
             t.pitch = -30; t.decay_pct = 40; t.lowpass_hz = 300; t.highpass_hz = 250; t.drive = 100;
             t.layer = "b"; t.layer_gain = 200; t.cut_ms = 100;
         }},
        {"reverse clap", [](Track& t) { t.role = Role::ReverseClap; t.pitch = -48; t.lowpass_hz = 200; }},
        {"reverse hat", [](Track& t) { t.role = Role::ReverseHat; t.pitch = 48; t.highpass_hz = 2000; }},
    };
    for (int rate : {8000, 192000}) {
        const size_t n = size_t(rate) / 5;
        std::vector<float> l = hit(n, rate, 40), r = hit(n, rate, 41);
        // 3.0e38 is just below the largest float, about 3.4e38, so a little gain on top can
        // overflow to infinity. The values near 1e-40 are denormal, and sound c holds nothing
        // else, so its peak is denormal too and dividing by it could overflow.
        l[n / 2] = 3.0e38f;
        r[n / 2 + 1] = -3.0e38f;
        l[n / 3] = 1e-40f;
        r[n - 1] = -1e-42f;
        std::vector<float> quiet(n / 2, 1e-39f);
        auto cat = catalogOf({sound("a", rate, l, r, 3.0f), sound("b", rate / 2 + 1, hit(n, rate / 2 + 1), {}, 30.0f, 1e-9f),
                              sound("c", rate, quiet)});
        for (const Setting& s : settings)
            for (const char* id : {"a", "c"}) {
                SCOPED_TRACE(testing::Message() << rate << " " << s.name << " " << id);
                Track t = part(id);
                s.change(t);
                const ShapedRef out = shapeSound(t, *cat);
                ASSERT_NE(out, nullptr);
                ASSERT_EQ(out->left.size(), out->right.size());
                float peak = 0;
                for (size_t i = 0; i < out->left.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(out->left[i]) && std::isfinite(out->right[i])) << i;
                    peak = std::max(peak, std::max(std::fabs(out->left[i]), std::fabs(out->right[i])));
                }
                // The peak must be exactly the largest magnitude in the two finished buffers; one
                // measured before a later step changed the samples would fail.
                EXPECT_EQ(out->peak, peak);
                EXPECT_TRUE(std::isfinite(out->preMs));
                EXPECT_GE(out->preMs, 0.0f);
            }
    }
}

TEST(ShapeSound, VeryLongSoundAtTheLowestPitch) {
    const int rate = 192000;
    const size_t n = 1000000;  // 5.2 s
    std::vector<float> v(n);
    // 0.001 radians per frame at 192000 is about 31 Hz, and under 8 Hz two octaves down. That is
    // far below the 200 Hz low-pass, so the amplitude of 0.5 should survive, which the peak bounds
    // of 0.3 and 0.6 check.
    for (size_t i = 0; i < n; ++i) v[i] = float(std::sin(double(i) * 0.001) * 0.5);
    auto cat = catalogOf({sound("a", rate, std::move(v))});
    Track t = part("a");
    t.pitch = -24;
    t.decay_pct = 99;
    t.lowpass_hz = 200;
    const ShapedRef s = shapeSound(t, *cat);
    const size_t stretched = n * 4;
    EXPECT_EQ(s->left.size(), size_t(std::floor(99.0f * float(stretched) / 100.0f)));
    for (size_t i = 0; i < s->left.size(); i += 4099) ASSERT_TRUE(std::isfinite(s->left[i])) << i;
    EXPECT_GT(s->peak, 0.3f);
    EXPECT_LE(s->peak, 0.6f);
}

}  // namespace
}  // namespace tbx
