// The offline renderer: stems that add up to the mix, the final limit, the
// streamed render equal bit for bit to the one held at once, silence for
// missing sounds, wrapping, the hat choke and the ride's voice limit, and
// finite output whatever the loop asks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_sounds.h"
#include "audio/render.h"
#include "library/catalog.h"
#include "model/loop.h"

namespace tbx {
namespace {

constexpr int kRate = 48000;

using tbxtest::sound;
using tbxtest::tone;

std::shared_ptr<Catalog> kit() {
    auto c = std::make_shared<Catalog>();
    c->setSamples({sound("kick", tone(9000, 55)), sound("snare", tone(7000, 190, 0.7f)),
                   sound("hat", tone(3000, 3100, 0.5f)), sound("open", std::vector<float>(30000, 0.5f)),
                   sound("ride", tone(40000, 900, 0.4f)), sound("ones", std::vector<float>(200, 1.0f)),
                   sound("empty", {}), sound("lead", std::vector<float>(480, 0.25f), kRate, 5.0f)});
    return c;
}

Track part(const std::string& id, Role role, const std::string& sample, std::vector<int> steps, float gain = 100) {
    Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    t.gain_pct = gain;
    for (const int s : steps) t.notes.push_back(plainHit(s, 110));
    return t;
}

// One bar of 16 steps at 120 BPM: 96,000 frames at 48 kHz, 6,000 a step.
constexpr size_t kF = 96000;

Loop baseLoop() {
    Loop l;
    l.bpm = 120.0f;
    l.bars = 1;
    l.steps_per_bar = 16;
    l.hat_choke = false;
    l.tracks = {part("k", Role::Kick, "kick", {0, 8}), part("s", Role::Snare, "snare", {4, 12}, 80),
                part("h", Role::ClosedHat, "hat", {0, 2, 4, 6, 8, 10, 12, 14}, 60)};
    return l;
}

float peakOf(const Stereo& s) {
    float p = 0;
    for (const float x : s.left) p = std::max(p, std::fabs(x));
    for (const float x : s.right) p = std::max(p, std::fabs(x));
    return p;
}

bool allFinite(const Stereo& s) {
    return std::all_of(s.left.begin(), s.left.end(), [](float x) { return std::isfinite(x); }) &&
           std::all_of(s.right.begin(), s.right.end(), [](float x) { return std::isfinite(x); });
}

bool sameBits(const Stereo& a, const Stereo& b) {
    return a.left.size() == b.left.size() && a.right.size() == b.right.size() &&
           std::equal(a.left.begin(), a.left.end(), b.left.begin(),
                      [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }) &&
           std::equal(a.right.begin(), a.right.end(), b.right.begin(),
                      [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// Keeps copies of what a streamed render hands over.
struct Collect : StemSink {
    std::vector<std::pair<std::string, Stereo>> stems;
    bool stem(const std::string& name, const Stereo& audio) override {
        stems.emplace_back(name, audio);
        return true;
    }
};

struct Streamed {
    Stereo mix, dry;
    bool hadDry = false;
    Collect stems;
    RenderSummary summary;
};

Streamed stream(const Loop& loop, const Catalog& c, int rate = kRate) {
    Streamed s;
    EXPECT_TRUE(renderStreamed(
        loop, c, rate, RenderMode::Loop,
        [&](const Stereo& mix, const Stereo* dry) {
            s.mix = mix;
            s.hadDry = dry != nullptr;
            if (dry) s.dry = *dry;
            return true;
        },
        &s.stems, true, &s.summary));
    return s;
}

// The largest gap between the sum of the stems and `want`.
double sumGap(const std::vector<std::pair<std::string, Stereo>>& stems, const Stereo& want) {
    double gap = 0;
    for (size_t i = 0; i < want.frames(); ++i) {
        double l = 0, r = 0;
        for (const auto& s : stems) {
            l += s.second.left[i];
            r += s.second.right[i];
        }
        gap = std::max({gap, std::fabs(l - want.left[i]), std::fabs(r - want.right[i])});
    }
    return gap;
}

TEST(Render, StemsAddUpToTheDryMixAndStreamingChangesNoBit) {
    const auto c = kit();
    struct Case {
        const char* name;
        int zorva;
        float gain;    // every part's gain
        float reverb;  // the snare's send
    };
    const Case cases[] = {
        {"plain", 0, 100, 0},
        {"reverb", 0, 100, 40},
        {"zorva and reverb", 70, 100, 40},
        {"limited", 0, 900, 40},
        {"limited after zorva", 100, 900, 60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Loop l = baseLoop();
        l.zorva_on = k.zorva > 0;
        l.zorva_amount = k.zorva;
        l.room = 80;
        for (Track& t : l.tracks) t.gain_pct = k.gain;
        l.tracks[1].reverb = k.reverb;
        l.tracks[1].pan = -0.6f;
        const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
        ASSERT_EQ(r.mix.frames(), kF);
        ASSERT_EQ(r.stems.size(), k.reverb > 0 ? 4u : 3u);
        if (k.reverb > 0) {
            EXPECT_EQ(r.stems.back().first, "reverb");
        }
        EXPECT_EQ(r.stems[1].first, "s_snare");
        for (const auto& s : r.stems) EXPECT_EQ(s.second.frames(), kF);
        EXPECT_EQ(r.dry.frames(), k.zorva > 0 ? kF : 0u);
        EXPECT_LT(sumGap(r.stems, k.zorva > 0 ? r.dry : r.mix), 1e-6);
        EXPECT_GT(peakOf(r.stems[1].second), 0.01f);

        const Streamed s = stream(l, *c);
        EXPECT_TRUE(sameBits(s.mix, r.mix));
        EXPECT_EQ(s.hadDry, k.zorva > 0);
        EXPECT_TRUE(sameBits(s.dry, r.dry));
        ASSERT_EQ(s.stems.stems.size(), r.stems.size());
        for (size_t i = 0; i < r.stems.size(); ++i) {
            EXPECT_EQ(s.stems.stems[i].first, r.stems[i].first);
            EXPECT_TRUE(sameBits(s.stems.stems[i].second, r.stems[i].second)) << r.stems[i].first;
        }
        EXPECT_EQ(s.summary.peakDb, r.peakDb);
        EXPECT_EQ(s.summary.limitDb, r.limitDb);
        // A second render is the same to the bit.
        EXPECT_TRUE(sameBits(render(l, *c, kRate, RenderMode::Loop).mix, r.mix));
    }
}

TEST(Render, TheFinalLimitHoldsTheCeilingAndLeavesQuietMixesAlone) {
    const auto c = kit();
    for (const float gain : {20.0f, 100.0f, 400.0f, 5000.0f}) {
        SCOPED_TRACE(gain);
        Loop l = baseLoop();
        for (Track& t : l.tracks) t.gain_pct = gain;
        const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
        const float peak = peakOf(r.mix);
        if (r.limitDb < 0) {
            EXPECT_NEAR(peak, kRenderCeiling, 1e-6);
            EXPECT_FLOAT_EQ(r.peakDb, float(20 * std::log10(double(kRenderCeiling))));
        } else {
            EXPECT_EQ(r.limitDb, 0.0f);
            EXPECT_LE(peak, kRenderCeiling);
            EXPECT_NEAR(r.peakDb, 20 * std::log10(double(peak)), 1e-4);
        }
        EXPECT_LE(peak, kRenderCeiling * (1 + 1e-6f));
        // Quiet and loud both happen in this table.
        if (gain == 20.0f) {
            EXPECT_EQ(r.limitDb, 0.0f);
        }
        if (gain == 5000.0f) {
            EXPECT_LT(r.limitDb, -20.0f);
        }
    }
}

TEST(Render, MissingSoundsAreSilentAndHaveNoStem) {
    const auto c = kit();
    Loop l = baseLoop();
    l.tracks.insert(l.tracks.begin() + 1, part("x", Role::Clap, "not there", {4}));
    l.tracks[1].reverb = 50;
    const Streamed s = stream(l, *c);
    EXPECT_EQ(s.summary.missing, std::vector<size_t>{1});
    ASSERT_EQ(s.stems.stems.size(), 3u);
    EXPECT_EQ(s.summary.stemNames, (std::vector<std::string>{"k_kick", "s_snare", "h_hat"}));

    Loop none = l;
    for (Track& t : none.tracks) t.sample = "gone";
    EXPECT_EQ(masterGain(none, *c), 1.0f);
    const RenderResult r = render(none, *c, kRate, RenderMode::Loop);
    EXPECT_TRUE(r.stems.empty());
    EXPECT_EQ(r.mix.frames(), kF);
    EXPECT_EQ(peakOf(r.mix), 0.0f);
    EXPECT_EQ(r.peakDb, float(20 * std::log10(1e-9)));
}

// A sound the catalog knows but whose file has gone since the scan: its part
// plays nothing, yet keeps its stem, and the rest of the mix is untouched.
TEST(Render, AnUnreadableSoundIsSilentButKeepsItsStem) {
    auto c = kit();
    Sample gone = sound("vanished", {});
    gone.path = "/nonexistent/tambrix/vanished.wav";
    gone.pcmDropped = true;
    gone.frames = 4800;
    gone.peak = 0.5f;
    c->addSample(gone);
    Loop l = baseLoop();
    l.tracks.push_back(part("v", Role::Clap, "vanished", {4, 12}));
    l.tracks.back().reverb = 40;
    const RenderResult with = render(l, *c, kRate, RenderMode::Loop);
    l.tracks.pop_back();
    const RenderResult without = render(l, *c, kRate, RenderMode::Loop);
    const auto stem = std::find_if(with.stems.begin(), with.stems.end(),
                                   [](const auto& st) { return st.first == "v_vanished"; });
    ASSERT_NE(stem, with.stems.end());
    EXPECT_EQ(stem->second.frames(), kF);
    EXPECT_EQ(peakOf(stem->second), 0.0f);
    EXPECT_TRUE(sameBits(with.mix, without.mix));
}

TEST(Render, SilentPartsKeepTheirStemAndSendNothing) {
    const auto c = kit();
    for (const bool mute : {true, false}) {
        Loop l = baseLoop();
        l.tracks[1].reverb = 100;
        if (mute) {
            l.tracks[1].mute = true;
        } else {
            l.tracks[0].solo = true;  // the snare is not soloed
        }
        const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
        ASSERT_EQ(r.stems.size(), 3u) << "no reverb stem";
        EXPECT_EQ(peakOf(r.stems[1].second), 0.0f);
        EXPECT_EQ(peakOf(r.stems[2].second) > 0.0f, mute);
    }
}

TEST(Render, LeadInsAndTailsWrapAroundTheLoop) {
    const auto c = kit();
    Loop l = baseLoop();
    // "lead" has 5 ms (240 frames) before its transient; played on step 0
    // those frames land at the end of the file. "open" lasts 30,000 frames:
    // on step 12 (frame 72,000) its last 6,000 frames play at the start.
    l.tracks = {part("a", Role::PercHigh, "lead", {0}), part("o", Role::Shaker, "open", {12})};
    const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
    ASSERT_EQ(r.stems.size(), 2u);
    const std::vector<float>& a = r.stems[0].second.left;
    EXPECT_EQ(a[kF - 241], 0.0f);
    EXPECT_GT(a[kF - 240], 0.0f);
    EXPECT_GT(a[0], 0.0f);
    EXPECT_GT(a[239], 0.0f);
    EXPECT_EQ(a[240], 0.0f);
    const std::vector<float>& o = r.stems[1].second.left;
    EXPECT_EQ(o[71999], 0.0f);
    EXPECT_GT(o[72000], 0.0f);
    EXPECT_GT(o[kF - 1], 0.0f);
    EXPECT_GT(o[0], 0.0f);
    EXPECT_GT(o[5999], 0.0f);
    EXPECT_EQ(o[6000], 0.0f);
}

// The renderer works in blocks of a few thousand frames; moving every note by
// whole steps must move the audio by exactly as many frames, wherever the
// voices now cross a block edge or the loop end. Table: sounds of every kind
// (long enough to wrap more than once when pitched down, non-finite samples,
// a lead-in, another rate), pitches, shifts and rates.
TEST(Render, MovingEveryNoteMovesTheStemsByAsManyFramesBitForBit) {
    auto c = kit();
    c->addSample(sound("nan", {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f,
                               std::numeric_limits<float>::infinity(), 0.1f}));
    c->addSample(sound("slow", tone(5000, 100), 8000));
    struct Case {
        const char* sound;
        int pitch;
        int shift;  // in steps; even, so that a shift is whole frames at 44.1 kHz too
        int rate;
    };
    const Case cases[] = {
        {"open", 0, 2, kRate},     {"open", -48, 6, kRate},  {"ride", 7, 4, 44100}, {"ride", -5, 14, 8000},
        {"nan", 0, 2, kRate},      {"nan", -12, 10, 44100},  {"lead", 0, 2, kRate}, {"slow", 3, 8, 192000},
        {"hat", 0, 12, 44100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.sound << " pitch " << k.pitch << " shift " << k.shift << " at "
                                        << k.rate);
        Loop l = baseLoop();  // at every rate here, no whole number of blocks in a cycle
        l.tracks = {part("a", Role::Shaker, k.sound, {0, 5, 11, 15}, 70),
                    part("b", Role::PercHigh, "snare", {3, 9})};
        for (Note& n : l.tracks[0].notes) n.pitch = k.pitch;
        l.tracks[1].pan = 0.3f;
        for (Track& t : l.tracks) t.reverb = 0.0f;
        Loop moved = l;
        for (Track& t : moved.tracks)
            for (Note& n : t.notes) n.step = (n.step + k.shift) % 16;
        const RenderResult a = render(l, *c, k.rate, RenderMode::Loop);
        const RenderResult b = render(moved, *c, k.rate, RenderMode::Loop);
        const size_t F = a.mix.frames();
        ASSERT_EQ(b.mix.frames(), F);
        const size_t by = F * size_t(k.shift) / 16;
        ASSERT_EQ(a.stems.size(), b.stems.size());
        for (size_t s = 0; s < a.stems.size(); ++s) {
            Stereo turned = a.stems[s].second;
            std::rotate(turned.left.begin(), turned.left.begin() + long(F - by), turned.left.end());
            std::rotate(turned.right.begin(), turned.right.begin() + long(F - by), turned.right.end());
            EXPECT_TRUE(sameBits(turned, b.stems[s].second)) << a.stems[s].first;
            EXPECT_TRUE(allFinite(b.stems[s].second));
        }
        EXPECT_GT(peakOf(a.mix), 0.0f);
    }
}

TEST(Render, AnOpenHatFadesOutFromTheNextClosedHat) {
    const auto c = kit();
    struct Case {
        int rulesVersion;
        int closed;     // the closed hat's step
        int64_t cutAt;  // frame the fade starts (in the open hat's own frames from its hit at step 2)
        int64_t fade;
    };
    // A closed hat on the very frame of the hit does not choke it; with none
    // after it in the loop, the next cycle's first one does.
    const Case cases[] = {{1, 6, 24000, 480}, {5, 6, 24000, 240}, {5, 2, int64_t(kF), 240}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.closed);
        Loop l = baseLoop();
        l.hat_choke = true;
        l.rules_version = k.rulesVersion;
        l.tracks = {part("h", Role::ClosedHat, "hat", {k.closed}), part("o", Role::OpenHat, "ones", {2})};
        l.tracks[1].gain_pct = 100;
        // "ones" lasts 200 frames: seven octaves down it lasts 25,600, long
        // enough to reach a closed hat four steps later.
        l.tracks[1].notes[0].pitch = -84;
        const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
        const std::vector<float>& o = r.stems[1].second.left;
        const int64_t hit = 12000;
        auto at = [&](int64_t k2) { return o[size_t((hit + k2) % int64_t(kF))]; };
        if (k.cutAt < int64_t(kF)) {
            EXPECT_GT(at(k.cutAt - 1), 0.0f);
            EXPECT_NEAR(at(k.cutAt + k.fade / 2) / at(k.cutAt - 1), 0.5f, 0.02f);
            EXPECT_EQ(at(k.cutAt + k.fade), 0.0f);
        } else {
            // Not cut before the sound ends by itself.
            EXPECT_GT(at(23000), 0.0f);
        }
    }
}

TEST(PolyReleases, TheOldestOfTooManyVoicesIsCut) {
    // Four overlapping notes, limit 3: only the first is cut, at the fourth's start.
    EXPECT_EQ(polyReleases({0, 10, 20, 30}, {100, 100, 100, 100}, 3, 0), (std::vector<int64_t>{30, -1, -1, -1}));
    // Notes that end before the next starts never count.
    EXPECT_EQ(polyReleases({0, 10, 20, 30}, {5, 5, 5, 5}, 1, 0), (std::vector<int64_t>{-1, -1, -1, -1}));
    EXPECT_EQ(polyReleases({}, {}, 3, 100), std::vector<int64_t>{});
    EXPECT_EQ(polyReleases({0, 1}, {10, 10}, 0, 0), (std::vector<int64_t>{-1, -1}));
    // In a loop of 100, the note at 90 still sounds when the next cycle's
    // notes at 0, 5 and 8 start: the third of them cuts it at 108, that is
    // frame 8 of the next cycle, 108 in this cycle's frames.
    EXPECT_EQ(polyReleases({0, 5, 8, 90}, {40, 40, 40, 40}, 3, 100), (std::vector<int64_t>{-1, -1, -1, 108}));
    EXPECT_EQ(polyReleases({0, 5, 8, 90}, {40, 40, 40, 40}, 3, 0), (std::vector<int64_t>{-1, -1, -1, -1}));
}

TEST(Render, ARidePlaysAtMostThreeVoicesFromRulesVersionSix) {
    const auto c = kit();
    for (const int version : {5, 6}) {
        Loop l = baseLoop();
        l.rules_version = version;
        l.tracks = {part("r", Role::Ride, "ride", {0, 1, 2, 3})};
        const RenderResult r = render(l, *c, kRate, RenderMode::Loop);
        // 80 ms after the fourth hit (step 3, frame 18,000) the first voice
        // is gone; before version 6 all four still ring there.
        Loop first = l;
        first.tracks[0].notes.resize(1);
        const RenderResult alone = render(first, *c, kRate, RenderMode::Loop);
        Loop rest = l;
        rest.tracks[0].notes.erase(rest.tracks[0].notes.begin());
        const RenderResult others = render(rest, *c, kRate, RenderMode::Loop);
        const size_t f = 18000 + 3840 + 100;
        const float withFirst = others.stems[0].second.left[f] + alone.stems[0].second.left[f];
        if (version >= 6) {
            EXPECT_FLOAT_EQ(r.stems[0].second.left[f], others.stems[0].second.left[f]);
            EXPECT_NE(r.stems[0].second.left[f], withFirst);
        } else {
            EXPECT_NEAR(r.stems[0].second.left[f], withFirst, 1e-6);
        }
    }
}

TEST(Render, GainRules) {
    EXPECT_EQ(velCurve(127), 1.0f);
    EXPECT_NEAR(velCurve(64), 0.358f, 0.001f);
    EXPECT_EQ(velCurve(0), 0.0f);
    EXPECT_EQ(velCurve(-5), 0.0f);
    const auto c = kit();
    // The kick's calibrated peak plays at 0.251 whatever its own gain_pct.
    Loop l = baseLoop();
    l.tracks[0].gain_pct = 40;
    const float kickPeak = c->samples()[0].peak;
    EXPECT_FLOAT_EQ(masterGain(l, *c), 0.251f / (kickPeak));
    l.ref_gain = 50;
    EXPECT_FLOAT_EQ(masterGain(l, *c), 0.251f / (50 * kickPeak / 100));
    // Without a found kick, the loudest found part.
    l.ref_gain = 0;
    l.tracks[0].sample = "gone";
    const float snarePeak = c->samples()[1].peak;
    EXPECT_FLOAT_EQ(masterGain(l, *c), 0.251f / (80 * snarePeak / 100));
}

TEST(Render, HostileLoopsGiveFiniteAudio) {
    auto c = kit();
    c->addSample(sound("nan", {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f,
                               std::numeric_limits<float>::infinity()}));
    c->addSample(sound("slow", tone(800, 100), 8000));
    struct Case {
        const char* name;
        int rate;
        void (*change)(Loop&);
    };
    const Case cases[] = {
        {"note pitch +48", kRate, [](Loop& l) { for (Track& t : l.tracks) for (Note& n : t.notes) n.pitch = 48; }},
        {"note pitch -48", kRate, [](Loop& l) { for (Track& t : l.tracks) for (Note& n : t.notes) n.pitch = -48; }},
        {"shaping pitch +-48", kRate, [](Loop& l) { l.tracks[0].pitch = 48; l.tracks[1].pitch = -48; }},
        {"decay 0", kRate, [](Loop& l) { for (Track& t : l.tracks) t.decay_pct = 0; }},
        {"filters at their limits", kRate,
         [](Loop& l) {
             l.tracks[0].lowpass_hz = 20;
             l.tracks[1].highpass_hz = 20000;
             l.tracks[2].lowpass_hz = 1e9f;
             l.tracks[2].highpass_hz = -5;
             l.tracks[2].drive = 100;
         }},
        {"rate 8000", 8000, [](Loop& l) { l.tracks[1].reverb = 100; l.zorva_on = true; l.zorva_amount = 100; }},
        {"rate 192000", 192000, [](Loop& l) { l.tracks[1].reverb = 100; l.zorva_on = true; l.zorva_amount = 100; }},
        {"8 kHz sound at 192 kHz, pitch -48", 192000,
         [](Loop& l) { l.tracks[0].sample = "slow"; l.tracks[0].notes[0].pitch = -48; }},
        {"a sound of 0 frames", kRate, [](Loop& l) { l.tracks[0].sample = "empty"; l.tracks[1].reverb = 50; }},
        {"NaN and Inf in a sound", kRate, [](Loop& l) { l.tracks[1].sample = "nan"; l.tracks[1].reverb = 50; }},
        {"NaN pan and send", kRate,
         [](Loop& l) {
             l.tracks[1].pan = std::numeric_limits<float>::quiet_NaN();
             l.tracks[2].reverb = std::numeric_limits<float>::quiet_NaN();
             l.tracks[0].pan = 7;
         }},
        {"huge gain, pump and room", kRate,
         [](Loop& l) {
             for (Track& t : l.tracks) t.gain_pct = 1e30f;
             l.sidechain = 100;
             l.room = 1000;
         }},
        {"per-part processing", kRate, [](Loop& l) { l.processing = 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Loop l = baseLoop();
        k.change(l);
        const RenderResult r = render(l, *c, k.rate, RenderMode::Loop);
        ASSERT_EQ(int64_t(r.mix.frames()), renderFrames(l, k.rate));
        EXPECT_TRUE(allFinite(r.mix));
        EXPECT_TRUE(allFinite(r.dry));
        for (const auto& s : r.stems) EXPECT_TRUE(allFinite(s.second)) << s.first;
        EXPECT_LE(peakOf(r.mix), kRenderCeiling * (1 + 1e-6f));
        EXPECT_TRUE(std::isfinite(r.peakDb));
        EXPECT_TRUE(std::isfinite(r.limitDb));
    }
    // A loop without length renders nothing rather than failing.
    Loop still = baseLoop();
    still.bpm = 0;
    const RenderResult r = render(still, *c, kRate, RenderMode::Loop);
    EXPECT_EQ(r.mix.frames(), 0u);
    EXPECT_EQ(r.peakDb, -120.0f);
}

}  // namespace
}  // namespace tbx
