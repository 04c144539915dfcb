// Loop to kit, second half: the classified hits of a loop become named parts
// with cut sounds, rhythms and velocities, and the run ends with its verdict.
// The loops are built by hand: synthetic hits placed on a 120 BPM grid, events
// with chosen classes and levels, and a small library whose references are
// cut from the same synthetic sounds, so that every vote is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/loop_kit.h"
#include "analysis/loop_kit_detail.h"
#include "analysis/loop_kit_ref.h"
#include "analysis/loop_kit_signal.h"
#include "library/catalog.h"
#include "library/features.h"
#include "library/single_hit.h"
#include "library/wav.h"
#include "rules/rules.h"

namespace tbx::loopkit {
namespace {

constexpr int kRate = 48000;
constexpr uint64_t kStep = 6000;  // a sixteenth at 120 BPM

struct Noise {
    uint64_t s;
    float next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return float(double(s >> 11) / double(1ULL << 53) * 2.0 - 1.0);
    }
};

// Short synthetic drums (110 ms, so that hits a sixteenth apart never
// overlap), a bright sustained voice, and its first 50 ms alone (a stub too
// short to be heard as a voice, yet the same attack). The open hat and the
// crash ring on through their 110 ms where the hats are gone; the hat in
// reverb is the hat with a faint room tail.
enum class Kind { Kick, Snare, Clap, Hat, Hat2, PercLow, PercHigh, Voice, VoiceStub, OpenHat, Crash, HatInReverb };

std::vector<float> audioOf(Kind kind) {
    if (kind == Kind::VoiceStub) {
        std::vector<float> stub = audioOf(Kind::Voice);
        stub.resize(size_t(kRate) / 20);
        return stub;
    }
    const bool voice = kind == Kind::Voice;
    const int ms = voice ? 400 : 110;
    std::vector<float> out(size_t(kRate) * size_t(ms) / 1000);
    Noise noise{uint64_t(kind) * 77 + 5};
    double phase = 0, prev = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double n = noise.next();
        double v = 0;
        switch (kind) {
            case Kind::Kick:
                phase += 2 * M_PI * (50 + 100 * std::exp(-t / 0.02)) / kRate;
                v = 0.9 * std::sin(phase) * std::exp(-t / 0.05);
                break;
            case Kind::Snare:
                v = (0.5 * n + 0.4 * std::sin(2 * M_PI * 190 * t)) * std::exp(-t / 0.035);
                break;
            case Kind::Clap:
                v = 0.5 * (n + prev) * std::exp(-t / 0.02);
                break;
            case Kind::Hat: v = 0.4 * (n - prev) * std::exp(-t / 0.015); break;
            case Kind::Hat2: v = 0.3 * (n - prev) * std::exp(-t / 0.04) + 0.1 * std::sin(2 * M_PI * 6000 * t); break;
            case Kind::OpenHat: v = 0.3 * (n - prev) * std::exp(-t / 0.25); break;
            case Kind::HatInReverb:
                v = 0.4 * (n - prev) * std::exp(-t / 0.015) + 0.03 * n * std::min(1.0, t / 0.01) * std::exp(-t / 0.1);
                break;
            case Kind::Crash: v = 0.35 * n * std::exp(-t / 0.3); break;
            case Kind::PercLow: v = 0.7 * std::sin(2 * M_PI * 180 * t) * std::exp(-t / 0.03); break;
            case Kind::PercHigh: v = 0.5 * std::sin(2 * M_PI * 1800 * t) * std::exp(-t / 0.02); break;
            default: break;
        }
        if (voice) {
            double a = 1;
            for (int h = 1; h <= 12; ++h, a *= 0.85) v += a * std::sin(2 * M_PI * 220 * h * t);
            v *= 0.25 * std::min({1.0, t / 0.005, (0.4 - t) / 0.02});
        }
        prev = n;
        out[i] = float(v);
    }
    return out;
}

// A library group and the category the base rulebook files it under; the
// fixtures use real groups so that their drum roles are real.
const char* const kKickGroup = "Kick_808";
const char* const kClapGroup = "Clap_Main";
const char* const kClap2Group = "Clap_Classic";
const char* const kSnareGroup = "Snare_Main";
const char* const kClosedGroup = "Closed_Hat_Basic";
const char* const kOpenGroup = "Open_Hat_Main";
const char* const kOpen2Group = "Open_Hat_Dark";

// One hand-made loop: its hits, and the events the first half would leave.
struct Rig {
    int bars = 2;
    std::vector<Event> events;
    std::vector<Kind> kinds;

    Event& hit(int step, HitClass c, Kind kind, double amplitude = 1.0) {
        return hitAt(uint64_t(step) * kStep, step, c, kind, amplitude);
    }

    Event& hitAt(uint64_t start, int step, HitClass c, Kind kind, double amplitude = 1.0) {
        Event e;
        e.start = start;
        e.time = double(start) / kRate;
        e.end = start + audioOf(kind).size();
        e.step = step;
        e.hitClass = int(c);
        e.amplitude[size_t(c)] = amplitude;
        e.weight[size_t(c)] = 1;
        e.classFlags[size_t(c)] = true;
        e.passed.fill(true);
        events.push_back(e);
        kinds.push_back(kind);
        return events.back();
    }

    // The upper bands' tail at `ratio` times their attack (see sustainOf).
    static void ringing(Event& e, double ratio) {
        for (size_t j = 8; j < 16; ++j) {
            e.profile[j] = 15;
            e.profile[j + 16] = float(30 * ratio);
        }
    }

    HitScan scan() const {
        HitScan s;
        s.rate = kRate;
        s.frames = size_t(bars) * 16 * kStep;
        s.fileBars = bars;
        s.cyclic = true;
        s.copy.rate = kRate;
        s.copy.left.assign(s.frames, 0.0f);
        for (size_t i = 0; i < events.size(); ++i) {
            const std::vector<float> audio = audioOf(kinds[i]);
            for (size_t k = 0; k < audio.size() && events[i].start + k < s.frames; ++k)
                s.copy.left[events[i].start + k] += audio[k];
        }
        s.copy.right = s.copy.left;
        s.topBands = topBandLevels(bandFrames(monoOf(s.copy, s.frames), s.rate));
        s.events = events;
        std::stable_sort(s.events.begin(), s.events.end(),
                         [](const Event& a, const Event& b) { return a.start < b.start; });
        s.kit.bpm = 120;
        s.kit.bars = bars;
        s.kit.swing = 0.5f;
        s.kit.wholeBars = true;
        return s;
    }
};

// A sound of the user's library: references cut from a synthetic drum as the
// reference builder cuts them, and (when `tpl`) a template naming its group.
struct LibSound {
    Kind kind;
    std::string category;
    std::string group;
    bool tpl = true;
    bool refs = true;
};

LoopKitRef library(const std::vector<LibSound>& sounds, const Rules* rules = nullptr) {
    LoopKitRef ref;
    std::array<std::vector<SoundRecogniser::Ref>, 4> refs;
    for (const LibSound& s : sounds) {
        if (s.tpl) ref.templates.push_back({s.group, s.category, hitClassOf(s.category), {}});
        if (!s.refs) continue;
        Sample proto;
        proto.rate = kRate;
        proto.left = audioOf(s.kind);
        proto.left.resize(size_t(kRate) / 2, 0.0f);
        proto.right = proto.left;
        for (size_t i = 0; i < 4; ++i)
            refs[i].push_back({features(cut(proto, 0, size_t(kCutMs[i]) * kRate / 1000)), s.category, s.group});
    }
    for (size_t i = 0; i < 4; ++i) ref.recognisers[i] = std::make_unique<const SoundRecogniser>(std::move(refs[i]));
    ref.rules = rules;
    return ref;
}

std::vector<LibSound> drumLibrary() {
    return {{Kind::Kick, "KICK", kKickGroup},       {Kind::Snare, "SNARE", kSnareGroup},
            {Kind::Clap, "CLAP", kClapGroup},       {Kind::Hat, "CLOSED_HAT", kClosedGroup},
            {Kind::PercLow, "PERC", "Perc_Low"},    {Kind::PercHigh, "PERC", "Perc_High"}};
}

HitScan run(const Rig& rig, const LoopKitRef& ref, const LoopKitLimits& limits = {}) {
    HitScan s = rig.scan();
    namedParts(s, ref, limits);
    return s;
}

// "KICK/Kick_808 x4, PERC/Perc_Low x3": the parts as the user would list them.
std::string partsOf(const LoopKit& kit) {
    std::string out;
    for (const KitPart& p : kit.parts) {
        if (!out.empty()) out += ", ";
        out += p.category + "/" + p.group + " x" + std::to_string(p.hitCount);
    }
    return out;
}

std::vector<double> distances(size_t n, double others, const std::vector<std::array<double, 3>>& set) {
    std::vector<double> d(n * n, others);
    for (size_t i = 0; i < n; ++i) d[i * n + i] = 0;
    for (const auto& [a, b, v] : set) d[size_t(a) * n + size_t(b)] = d[size_t(b) * n + size_t(a)] = v;
    return d;
}

TEST(LoopKitParts, HitsGroupByMeanDistanceThenLoneHitsJoinNearClusters) {
    using Clusters = std::vector<std::vector<size_t>>;
    struct Case {
        const char* name;
        size_t n;
        double others;
        std::vector<std::array<double, 3>> set;
        Clusters want;
    };
    const Case cases[] = {
        // Two pairs whose cross distances average 18 merge; single linkage
        // (10) would merge both cases, complete linkage (26) neither.
        {"pairs at mean 18", 4, 100, {{0, 1, 0}, {2, 3, 0}, {0, 2, 10}, {0, 3, 26}, {1, 2, 18}, {1, 3, 18}},
         {{0, 1, 2, 3}}},
        {"pairs at mean 18.5", 4, 100, {{0, 1, 0}, {2, 3, 0}, {0, 2, 10}, {0, 3, 26}, {1, 2, 19}, {1, 3, 19}},
         {{0, 1}, {2, 3}}},
        // A lone hit joins a cluster of three below a mean of 45.
        {"lone at mean 44", 4, 0, {{3, 0, 30}, {3, 1, 44}, {3, 2, 58}}, {{0, 1, 2, 3}}},
        {"lone at mean 45", 4, 0, {{3, 0, 31}, {3, 1, 45}, {3, 2, 59}}, {{0, 1, 2}, {3}}},
        // Two lone hits in front: after the first joins, the second moves
        // into its place and is looked at too.
        {"two lone hits first", 5, 0, {{0, 1, 40}, {0, 2, 40}, {0, 3, 40}, {0, 4, 40}, {1, 2, 40}, {1, 3, 40}, {1, 4, 40}},
         {{2, 3, 4, 0, 1}}},
        // The nearer of two clusters takes the lone hit.
        {"nearest cluster", 5, 100, {{0, 1, 0}, {2, 3, 0}, {4, 0, 40}, {4, 1, 40}, {4, 2, 30}, {4, 3, 30}},
         {{0, 1}, {2, 3, 4}}},
        // Only a cluster of two or more takes a lone hit.
        {"lone hits stay", 2, 30, {}, {{0}, {1}}},
        {"one hit", 1, 0, {}, {{0}}},
        {"no hits", 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(groupByDistance(distances(c.n, c.others, c.set), c.n), c.want);
    }
}

TEST(LoopKitParts, EachHitIsDescribedAsFarAsTheNextHitAllows) {
    // Gaps to the next hit in samples at 48 kHz: 100 ms is 4800.
    const uint64_t gaps[] = {4799, 4800, 9599, 9600, 19199, 19200};
    const int want[] = {0, 1, 1, 2, 2, 3, 3};  // the last hit measures to the file's end
    Rig rig;
    uint64_t start = 0;
    for (size_t i = 0; i <= std::size(gaps); ++i) {
        rig.hitAt(start, int(i), HitClass::Kick, Kind::Kick);
        if (i < std::size(gaps)) start += gaps[i];
    }
    const HitScan s = run(rig, library(drumLibrary()));
    ASSERT_EQ(s.events.size(), std::size(want));
    for (size_t i = 0; i < s.events.size(); ++i) {
        SCOPED_TRACE(i);
        const Event& e = s.events[i];
        EXPECT_EQ(e.cutIndex, want[i]);
        // Short hits are grouped by what was measured; longer ones by their
        // first 50 ms, which is less than the whole description.
        const bool same = std::memcmp(&e.attackFeatures, &e.features, sizeof(Features)) == 0;
        EXPECT_EQ(same, want[i] == 0);
    }
}

TEST(LoopKitParts, TheRarestSoundsGiveWayToTheSoundLimit) {
    struct Drum {
        Kind kind;
        HitClass hitClass;
        int count;
    };
    struct Case {
        std::vector<Drum> drums;
        uint64_t maxSounds;
        std::string parts;
        size_t hits;
    };
    const std::vector<Drum> kickAndPercs = {
        {Kind::Kick, HitClass::Kick, 4}, {Kind::PercLow, HitClass::Percussion, 3}, {Kind::PercHigh, HitClass::Percussion, 2}};
    const std::vector<Drum> kickPercHat = {
        {Kind::Kick, HitClass::Kick, 4}, {Kind::PercLow, HitClass::Percussion, 3}, {Kind::Hat, HitClass::Hats, 2}};
    const Case cases[] = {
        {kickAndPercs, 12, "KICK/Kick_808 x4, PERC/Perc_Low x3, PERC/Perc_High x2", 9},
        {kickAndPercs, 3, "KICK/Kick_808 x4, PERC/Perc_Low x3, PERC/Perc_High x2", 9},
        // The smallest sound's hits go to its class's first sound.
        {kickAndPercs, 2, "KICK/Kick_808 x4, PERC/Perc_Low x5", 9},
        // The only sound of its class: its hits leave the kit.
        {kickPercHat, 2, "KICK/Kick_808 x4, PERC/Perc_Low x3", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Rig rig;
        int step = 0;
        for (const Drum& d : c.drums)
            for (int k = 0; k < d.count; ++k) rig.hit(step++, d.hitClass, d.kind);
        LoopKitLimits limits;
        limits.maxSounds = c.maxSounds;
        const LoopKit kit = run(rig, library(drumLibrary()), limits).kit;
        EXPECT_EQ(partsOf(kit), c.parts);
        EXPECT_EQ(kit.hits.size(), c.hits);
    }
}

TEST(LoopKitParts, NamesComeFromTheVotesOrTheClassesFirstCategory) {
    const LibSound kick{Kind::Kick, "KICK", kKickGroup};
    const LibSound clapTemplateOnly{Kind::Clap, "CLAP", kClap2Group, true, false};
    struct Case {
        const char* name;
        HitClass hitClass;
        std::vector<LibSound> lib;
        std::string part;
        int confidence;
    };
    const Case cases[] = {
        {"votes for a group with a template", HitClass::Backbeat,
         {kick, {Kind::Snare, "SNARE", kSnareGroup}, clapTemplateOnly}, "SNARE/Snare_Main x3", 100},
        // The votes all go to a group without a template: it has no
        // category, so the class's first one is taken, with the library's
        // first group of it.
        {"votes for a group without a template", HitClass::Backbeat,
         {kick, {Kind::Snare, "SNARE", kSnareGroup, false}, clapTemplateOnly}, "CLAP/Clap_Classic x3", 100},
        {"no votes", HitClass::Backbeat, {kick, clapTemplateOnly}, "CLAP/Clap_Classic x3", 0},
        {"no votes and no template", HitClass::Percussion, {kick}, "PERC/ x3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (int step : {4, 12, 20}) rig.hit(step, c.hitClass, Kind::Snare);
        const LoopKit kit = run(rig, library(c.lib)).kit;
        EXPECT_EQ(partsOf(kit), c.part);
        ASSERT_EQ(kit.parts.size(), 1u);
        EXPECT_EQ(kit.parts[0].confidence, c.confidence);
        EXPECT_EQ(kit.parts[0].sound.category + "/" + kit.parts[0].sound.group,
                  kit.parts[0].category + "/" + kit.parts[0].group);
    }
}

TEST(LoopKitParts, HatsOfOneSoundOnMostStepsAreOneClosedHatWhereverTheyStand) {
    // Steps 2, 6, 10, ... are the off-beat eighths of the 32-step loop.
    struct Case {
        int offBeats, others;
        std::string parts;
    };
    // Every hit is the same sound, so its top bands fall alike on every
    // step: whatever the places say, the hats end as one closed hat (the
    // split at the off-beats stands only where the falls go unmeasured).
    const Case cases[] = {
        {6, 14, "CLOSED_HAT/Closed_Hat_Basic x20"},
        // 10 x 4 = 40 is below 6 x 8: too few open hits to be an open hat.
        {4, 16, "CLOSED_HAT/Closed_Hat_Basic x20"},
        {6, 9, "CLOSED_HAT/Closed_Hat_Basic x15"},  // 15 steps: 0.45 x 32 = 14.4
        {6, 8, "CLOSED_HAT/Closed_Hat_Basic x14"},  // 14 steps: not over-busy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Rig rig;
        int off = 0, other = 0;
        for (int step = 0; step < 32; ++step)
            if (step % 4 == 2 ? off++ < c.offBeats : other++ < c.others) rig.hit(step, HitClass::Hats, Kind::Hat);
        const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                        {Kind::Hat, "OPEN_HAT", kOpenGroup},
                                        {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false}});
        const LoopKit kit = run(rig, ref).kit;
        EXPECT_EQ(partsOf(kit), c.parts);
        if (kit.parts.size() == 2) {
            for (const KitPart& p : kit.parts)
                for (int step : p.steps) EXPECT_EQ(step % 4 == 2, p.category == "OPEN_HAT") << step;
        }
    }
}

TEST(LoopKitParts, OfTwoOpenHatsTheOneWhoseTopBandsFallFastIsClosed) {
    // Two open-hat sounds of four hits each. The first plays `firstOff` of
    // its hits on off-beat eighths, the second two (a ringing hat on the
    // beats alone is no open hat); `ring` is how long each rings (-1: not
    // measured).
    struct Case {
        const char* name;
        int firstOff;
        double ring1, ring2;
        std::string parts;
    };
    // The first sound's top bands fall within 15 ms, the second's ring on:
    // how fast they fall in the loop's audio outweighs both the places and
    // the pictures' sustain, so every case ends with the first sound closed.
    const std::string merged = "CLOSED_HAT/Closed_Hat_Basic x4, OPEN_HAT/Open_Hat_Dark x4";
    const std::string closed = merged;
    const Case cases[] = {
        // By place: the keeper stands on the off-beats.
        {"by place, rings much shorter", 4, 1.0, 0.7, closed},
        {"by place, rings nearly as long", 4, 1.0, 0.9, merged},
        {"by place, not measured", 4, 1.0, -1, closed},
        {"by place, keeper not measured", 4, -1, 0.9, closed},
        // Half on the off-beats is no clear place: the longer ringing keeps.
        {"by length, under half as long", 2, 1.0, 0.4, closed},
        {"by length, over half as long", 2, 1.0, 0.6, merged},
        {"by length, both short", 2, 0.3, 0.1, merged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto add = [&](int step, Kind kind, double ring) {
            Event& e = rig.hit(step, HitClass::Hats, kind);
            if (ring >= 0) Rig::ringing(e, ring);
        };
        const int first[] = {2, 6, 8, 12};
        for (int k = 0; k < 4; ++k) add(k < c.firstOff ? 2 + 8 * k : first[k], Kind::Hat, c.ring1);
        for (int step : {16, 20, 22, 30}) add(step, Kind::Hat2, c.ring2);
        const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                        {Kind::Hat, "OPEN_HAT", kOpenGroup},
                                        {Kind::Hat2, "OPEN_HAT", kOpen2Group},
                                        {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false}});
        EXPECT_EQ(partsOf(run(rig, ref).kit), c.parts);
    }
}

TEST(LoopKitParts, HatsThatRingOnAreOpenHatsThoseThatFallFastClosed) {
    // Hats on every sixteenth of two bars; the off-beat eighths (steps 2, 6,
    // ...) and the bars' first steps play the sounds of the case. The
    // library's neighbours call the hat and the open hat "Ride", as they call
    // many acoustic hats; only how fast the top bands fall tells them apart.
    // A faint hat kept for its place a sixteenth after an open hat sounds
    // like it, the ring in its cut, and its own fall is not measured.
    struct Case {
        const char* name;
        Kind offBeat, barStart;
        bool faintAfterOffBeat;
        std::string parts;
    };
    const Case cases[] = {
        {"open hats on the off-beats", Kind::OpenHat, Kind::Hat, false,
         "CLOSED_HAT/Closed_Hat_Basic x24, OPEN_HAT/Open_Hat_Main x8"},
        {"faint hats after the open hats are closed ones", Kind::OpenHat, Kind::Hat, true,
         "CLOSED_HAT/Closed_Hat_Basic x24, OPEN_HAT/Open_Hat_Main x8"},
        {"all alike: one closed hat", Kind::Hat, Kind::Hat, false, "CLOSED_HAT/Closed_Hat_Basic x32"},
        {"a crash on each bar stays a crash", Kind::Hat, Kind::Crash, false,
         "CLOSED_HAT/Closed_Hat_Basic x30, CRASH/Crash_Main x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (int step = 0; step < 32; ++step) {
            const bool faint = c.faintAfterOffBeat && step % 4 == 3;
            rig.hit(step, HitClass::Hats,
                    step % 16 == 0 ? c.barStart : step % 4 == 2 || faint ? c.offBeat : Kind::Hat)
                .inHatPlace = faint;
        }
        const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                        {Kind::Hat, "RIDE", "Ride_Main"},
                                        {Kind::OpenHat, "RIDE", "Ride_Main"},
                                        {Kind::Crash, "CRASH", "Crash_Main"},
                                        {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false},
                                        {Kind::OpenHat, "OPEN_HAT", kOpenGroup, true, false}});
        const LoopKit kit = run(rig, ref).kit;
        EXPECT_EQ(partsOf(kit), c.parts);
        for (const KitPart& p : kit.parts) {
            if (p.category == "OPEN_HAT") {
                for (int step : p.steps) EXPECT_EQ(step % 4, 2) << step;
            }
        }
    }
}

TEST(LoopKitParts, OnlyHatsRingingOnTheOffBeatEighthsAreOpenHats) {
    // Two bars of hats, the case's ringing sound on `ringing` steps and the
    // case's short one on the others. The library's neighbours call both
    // "Ride": only how fast the top bands fall, and where the ringing hits
    // stand, tell an open hat from a closed one.
    struct Case {
        const char* name;
        std::vector<int> steps, ringing;
        Kind ringingKind, shortKind;
        std::string parts;
    };
    std::vector<int> eighths, sixteenths;
    for (int step = 0; step < 32; ++step) {
        sixteenths.push_back(step);
        if (step % 2 == 0) eighths.push_back(step);
    }
    std::vector<int> allBut5And21;
    for (int step : sixteenths)
        if (step != 5 && step != 21) allBut5And21.push_back(step);
    const Case cases[] = {
        {"closed eighths, an open hat on the off-beat of four", eighths, {14, 30}, Kind::OpenHat, Kind::Hat,
         "CLOSED_HAT/Closed_Hat_Basic x14, OPEN_HAT/Open_Hat_Main x2"},
        // A snare's ring taken for a hat stands on two and four.
        {"ringing hits on two and four", eighths, {4, 12, 20, 28}, Kind::OpenHat, Kind::Hat,
         "CLOSED_HAT/Closed_Hat_Basic x16"},
        // A ringing kit's hats on every step, two of them cut short.
        {"ringing sixteenths with two short hits", sixteenths, allBut5And21, Kind::OpenHat, Kind::Hat,
         "CLOSED_HAT/Closed_Hat_Basic x32"},
        {"a closed hat in reverb", eighths, {}, Kind::OpenHat, Kind::HatInReverb, "CLOSED_HAT/Closed_Hat_Basic x16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (int step : c.steps) {
            const bool rings = std::find(c.ringing.begin(), c.ringing.end(), step) != c.ringing.end();
            rig.hit(step, HitClass::Hats, rings ? c.ringingKind : c.shortKind);
        }
        const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                        {Kind::Hat, "RIDE", "Ride_Main"},
                                        {Kind::HatInReverb, "RIDE", "Ride_Main"},
                                        {Kind::OpenHat, "RIDE", "Ride_Main"},
                                        {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false},
                                        {Kind::OpenHat, "OPEN_HAT", kOpenGroup, true, false}});
        EXPECT_EQ(partsOf(run(rig, ref).kit), c.parts);
    }
}

TEST(LoopKitParts, HatsHeardUnderKicksGoToTheClosedHatEvenWhenTheOpenHatPlaysMore) {
    // Kicks on the beats with a hat heard under each, open hats on the
    // off-beat eighths and fewer closed hats played alone: the hats under the
    // kicks are closed ones, and the open hat keeps to its own steps.
    Rig rig;
    for (int step = 0; step < 32; step += 4) {
        Event& kick = rig.hit(step, HitClass::Kick, Kind::Kick);
        kick.classFlags[size_t(HitClass::Hats)] = true;
        kick.amplitude[size_t(HitClass::Hats)] = 0.3;
        rig.hit(step + 2, HitClass::Hats, Kind::OpenHat);
    }
    for (int step : {3, 11, 19, 27}) rig.hit(step, HitClass::Hats, Kind::Hat);
    const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                    {Kind::Hat, "RIDE", "Ride_Main"},
                                    {Kind::OpenHat, "RIDE", "Ride_Main"},
                                    {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false},
                                    {Kind::OpenHat, "OPEN_HAT", kOpenGroup, true, false}});
    const LoopKit kit = run(rig, ref).kit;
    ASSERT_EQ(partsOf(kit), "KICK/Kick_808 x8, CLOSED_HAT/Closed_Hat_Basic x4, OPEN_HAT/Open_Hat_Main x8");
    const KitPart& closed = kit.parts[1];
    const KitPart& open = kit.parts[2];
    EXPECT_EQ(closed.underCount, 8);
    EXPECT_EQ(closed.steps, (std::vector<int>{0, 3, 4, 8, 11, 12, 16, 19, 20, 24, 27, 28}));
    EXPECT_EQ(open.underCount, 0);
    EXPECT_EQ(open.steps, (std::vector<int>{2, 6, 10, 14, 18, 22, 26, 30}));
}

TEST(LoopKitParts, HatsTheVotesCallACrashAreClosedHatsOffTheBarsFirstSteps) {
    // One hat sound on `steps`, all falling alike, which the
    // library's neighbours call a crash: a crash marks a bar's first step, so
    // only the hits there stay one.
    const struct {
        const char* what;
        std::vector<int> steps;
        std::string parts;
    } cases[] = {
        // Under half the steps: not the busy hats a crash's name is dropped
        // for anyway.
        {"on and off the bars' first steps", {0, 3, 6, 10, 13, 16, 19, 22, 26, 29},
         "CLOSED_HAT/Closed_Hat_Basic x8, CRASH/Crash_Main x2"},
        {"off the bars' first steps only", {2, 6, 10, 14, 18, 22, 26, 30}, "CLOSED_HAT/Closed_Hat_Basic x8"},
        {"on the bars' first steps only", {0, 16, 0 + 32, 16 + 32}, "CRASH/Crash_Main x4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.bars = c.steps.back() >= 32 ? 4 : 2;
        for (int step : c.steps) rig.hit(step, HitClass::Hats, Kind::Hat);
        const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                        {Kind::Hat, "CRASH", "Crash_Main"},
                                        {Kind::Hat, "CLOSED_HAT", kClosedGroup, true, false}});
        EXPECT_EQ(partsOf(run(rig, ref).kit), c.parts);
    }
}

TEST(LoopKitParts, TwoSoundsOfOneRoleAreOnePartWithMemberWeightedConfidence) {
    // Clap hits vote equally for a clap and a snare group (50 %); snare-like
    // hits vote all for a second clap group (100 %). Both are claps.
    Rig rig;
    for (int step : {4, 12, 20}) rig.hit(step, HitClass::Backbeat, Kind::Clap);
    for (int step : {8, 24}) rig.hit(step, HitClass::Backbeat, Kind::Snare);
    const LoopKitRef ref = library({{Kind::Kick, "KICK", kKickGroup},
                                    {Kind::Clap, "CLAP", kClapGroup},
                                    {Kind::Clap, "SNARE", kSnareGroup},
                                    {Kind::Snare, "CLAP", kClap2Group}});
    const LoopKit kit = run(rig, ref).kit;
    EXPECT_EQ(partsOf(kit), "CLAP/Clap_Main x5");
    ASSERT_EQ(kit.parts.size(), 1u);
    EXPECT_EQ(kit.parts[0].confidence, 70);  // (50 x 3 + 100 x 2) / 5
    EXPECT_EQ(kit.parts[0].steps, (std::vector<int>{4, 8, 12, 20, 24}));
    for (const KitHit& h : kit.hits) EXPECT_EQ(h.part, 0);
}

TEST(LoopKitParts, RolesOfLibrary3GroupsComeFromTheCatalogsRulebook) {
    const Rules& base = Rules::embedded();
    ASSERT_NE(base.library3_rules, nullptr);
    const Rules& v3 = *base.library3_rules;

    // The reference keeps the rulebook of its catalog's version.
    Catalog catalog;
    catalog.version = 3;
    EXPECT_EQ(prepareLoopKit(catalog)->rules, &v3);
    catalog.version = 2;
    EXPECT_EQ(prepareLoopKit(catalog)->rules, &base);

    // A clap and a snare bank that only version 3 has: the base rulebook
    // knows neither, and would give both the same percussion role.
    const auto newBank = [&](const std::string& category) {
        for (const auto& [group, count] : v3.inventory.at(category))
            if (base.categoryOf(group).empty() && v3.categoryOf(group) == category) return group;
        return std::string();
    };
    const std::string clap = newBank("CLAP"), snare = newBank("SNARE");
    ASSERT_FALSE(clap.empty());
    ASSERT_FALSE(snare.empty());

    Rig rig;
    for (int step : {4, 12, 20}) rig.hit(step, HitClass::Backbeat, Kind::Clap);
    for (int step : {8, 24}) rig.hit(step, HitClass::Backbeat, Kind::Snare);
    const std::vector<LibSound> lib = {{Kind::Kick, "KICK", kKickGroup}, {Kind::Clap, "CLAP", clap},
                                       {Kind::Snare, "SNARE", snare}};
    EXPECT_EQ(partsOf(run(rig, library(lib, &v3)).kit), "CLAP/" + clap + " x3, SNARE/" + snare + " x2");
    // Without the catalog's rulebook the base one is read.
    EXPECT_EQ(partsOf(run(rig, library(lib, nullptr)).kit), "CLAP/" + clap + " x5");
}

TEST(LoopKitParts, APartIsLeftOutWhenMostOfItsTestedHitsAreNoDrums) {
    // The voice and its stub share their first 50 ms, so they are one sound;
    // only the voice is long enough to be heard as one.
    struct Case {
        std::vector<Kind> hits;
        std::string leftOut;
    };
    const Case cases[] = {
        {{Kind::Voice, Kind::Voice, Kind::VoiceStub}, kLeftVocal},
        {{Kind::VoiceStub, Kind::Voice, Kind::Voice}, kLeftVocal},
        {{Kind::Voice, Kind::VoiceStub}, ""},  // one of two is no majority
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hits.size());
        Rig rig;
        int step = 0;
        for (Kind k : c.hits) {
            Event& e = rig.hit(step, HitClass::Percussion, k);
            // A kick heard under each hit.
            e.classFlags[0] = true;
            e.amplitude[0] = 0.5;
            step += 8;
        }
        const LoopKit kit = run(rig, library(drumLibrary())).kit;
        ASSERT_EQ(kit.parts.size(), 2u);
        const KitPart& voice = kit.parts[0];
        const KitPart& under = kit.parts[1];
        EXPECT_EQ(voice.hitCount, int(c.hits.size()));
        EXPECT_EQ(voice.leftOut, c.leftOut);
        EXPECT_EQ(under.category, "KICK");
        EXPECT_EQ(under.hitCount, 0);
        // The kick heard only under the left-out sound goes with it.
        EXPECT_EQ(under.leftOut, c.leftOut);
        EXPECT_EQ(under.useGroove, c.leftOut.empty());
        if (c.leftOut.empty()) {
            EXPECT_TRUE(kit.ok);
            EXPECT_FALSE(voice.sound.left.empty());
            EXPECT_TRUE(voice.useGroove && voice.useSound);
        } else {
            EXPECT_TRUE(voice.sound.left.empty());
            EXPECT_FALSE(voice.useGroove || voice.useSound);
            EXPECT_FALSE(kit.ok);
            EXPECT_EQ(kit.message, "No drum sounds found - Loop to kit needs a drum loop");
        }
    }
}

TEST(LoopKitParts, AKickHeardOnlyUnderHatsIsAPartWithoutSoundAndSpillWhenUnderMost) {
    struct Case {
        int under;  // of the 8 hat hits
        bool useGroove;
    };
    for (const Case c : {Case{8, false}, Case{4, false}, Case{3, true}}) {
        SCOPED_TRACE(c.under);
        Rig rig;
        for (int k = 0; k < 8; ++k) {
            Event& e = rig.hit(2 * k, HitClass::Hats, Kind::Hat);
            if (k < c.under) {
                e.classFlags[0] = true;
                e.amplitude[0] = k == 0 ? 0.25 : 1.0;
            }
        }
        const LoopKit kit = run(rig, library(drumLibrary())).kit;
        ASSERT_EQ(kit.parts.size(), 2u);
        const KitPart& kick = kit.parts[1];
        EXPECT_EQ(kick.category, "KICK");
        EXPECT_EQ(kick.group, kKickGroup);  // the library's first kick
        EXPECT_EQ(kick.confidence, 0);
        EXPECT_EQ(kick.hitCount, 0);
        EXPECT_EQ(kick.underCount, c.under);
        EXPECT_TRUE(kick.sound.left.empty());
        EXPECT_FALSE(kick.useSound);
        EXPECT_EQ(kick.useGroove, c.useGroove);
        ASSERT_EQ(int(kick.steps.size()), c.under);
        EXPECT_EQ(kick.velocities[0], 76);  // half the level of the loudest: 120 x 0.5^(2/3)
        for (size_t k = 0; k < kit.hits.size(); ++k)
            EXPECT_EQ(kit.hits[k].layers, k < size_t(c.under) ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_TRUE(kit.ok);
        EXPECT_TRUE(kit.parts[0].useGroove && kit.parts[0].useSound);
    }
}

TEST(LoopKitParts, ASnareFoundOnlyUnderKicksGetsAPartWithoutASoundUnlessTheKitHasOne) {
    // Kicks on the beats; those of two and four carry a snare found under
    // them, most of it under the one on step 12 (whose sound differs, so
    // that its cut can be told from the others).
    for (const bool clapPart : {false, true}) {
        SCOPED_TRACE(clapPart ? "the kit plays a clap" : "no snare or clap of its own");
        Rig rig;
        for (int step = 0; step < 32; step += 4) {
            Event& e = rig.hit(step, HitClass::Kick, step == 12 ? Kind::PercLow : Kind::Kick);
            if (step % 8 != 4) continue;
            e.classFlags[1] = true;
            e.amplitude[1] = step == 12 ? 0.5 : 0.25;
            e.backbeatUnder = true;
        }
        if (clapPart) rig.hit(30, HitClass::Backbeat, Kind::Clap);
        const HitScan s = run(rig, library(drumLibrary()));
        const LoopKit& kit = s.kit;
        ASSERT_TRUE(kit.ok) << kit.message;
        ASSERT_EQ(kit.parts.size(), 2u) << partsOf(kit);
        const KitPart& backbeat = kit.parts[1];
        EXPECT_EQ(backbeat.hitClass, HitClass::Backbeat);
        EXPECT_EQ(backbeat.hitCount, clapPart ? 1 : 0);
        EXPECT_EQ(backbeat.underCount, 4);
        EXPECT_EQ(backbeat.steps, clapPart ? (std::vector<int>{4, 12, 20, 28, 30}) : (std::vector<int>{4, 12, 20, 28}));
        EXPECT_TRUE(backbeat.useGroove);
        // The clap the kit plays is its sound; a cut of a kick would carry the kick.
        EXPECT_EQ(backbeat.useSound, clapPart);
        if (clapPart) {
            const uint64_t from = 30 * kStep;
            const Sample expected = cut(s.copy, size_t(from), size_t(from + audioOf(Kind::Clap).size()));
            EXPECT_EQ(backbeat.sound.left, expected.left);
        } else {
            EXPECT_TRUE(backbeat.sound.left.empty());
        }
        for (const KitHit& hit : kit.hits)
            EXPECT_EQ(hit.layers, hit.step % 8 == 4 ? std::vector<int>{1} : std::vector<int>{}) << hit.step;
    }
}

TEST(LoopKitParts, ACutEqualToAKnownSoundIsNamedAndNotAddedAgain) {
    // The same drum as a kick and as a percussion hit, cut to the same length.
    Rig rig;
    for (int step : {0, 8}) rig.hit(step, HitClass::Kick, Kind::Kick);
    for (int step : {4, 12}) rig.hit(step, HitClass::Percussion, Kind::Kick);
    const KitPart kick = run(rig, library(drumLibrary())).kit.parts.at(0);

    for (const bool inLibrary : {false, true}) {
        SCOPED_TRACE(inLibrary);
        LoopKitRef ref = library(drumLibrary());
        if (inLibrary) ref.soundByHash[audioHash(kick.sound)] = "Kick_808_3";
        const LoopKit kit = run(rig, ref).kit;
        ASSERT_EQ(kit.parts.size(), 2u);
        EXPECT_EQ(kit.parts[0].sameAs, inLibrary ? "Kick_808_3" : "");
        EXPECT_EQ(kit.parts[1].sameAs, inLibrary ? "Kick_808_3" : "Kick");
        EXPECT_EQ(kit.parts[0].useSound, !inLibrary);
        EXPECT_FALSE(kit.parts[1].useSound);
        EXPECT_TRUE(kit.parts[1].useGroove);
        EXPECT_TRUE(kit.ok);
        EXPECT_EQ(kit.message, "120.0 BPM, 2 bars, straight - 4 hits, 2 sounds");
    }
}

TEST(LoopKitParts, VelocitiesFollowTheLevelRelativeToThePartsLoudest) {
    struct Case {
        std::vector<double> amplitudes;  // the level is the square root
        std::vector<int> velocities;
    };
    const Case cases[] = {
        {{1, 1.0 / 64, 1e-6, 0.25, 0}, {120, 30, 20, 76, 20}},
        {{0, 0, 0}, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (size_t k = 0; k < c.amplitudes.size(); ++k)
            rig.hit(int(4 * k), HitClass::Kick, Kind::Kick, c.amplitudes[k]);
        const LoopKit kit = run(rig, library(drumLibrary())).kit;
        ASSERT_EQ(kit.parts.size(), 1u);
        EXPECT_EQ(kit.parts[0].velocities, c.velocities);
        EXPECT_EQ(kit.parts[0].steps.size(), c.amplitudes.size());
    }
}

TEST(LoopKitParts, SummaryOfAFullKit) {
    // 31 hits of five sounds: kick, clap, closed hat and two percussion
    // registers, one per step but the last off-beat.
    Rig rig;
    for (int step = 0; step < 31; ++step) {
        if (step % 2) rig.hit(step, HitClass::Hats, Kind::Hat);
        else if (step % 8 == 0) rig.hit(step, HitClass::Kick, Kind::Kick);
        else if (step % 8 == 4) rig.hit(step, HitClass::Backbeat, Kind::Clap);
        else if (step % 8 == 2) rig.hit(step, HitClass::Percussion, Kind::PercLow);
        else rig.hit(step, HitClass::Percussion, Kind::PercHigh);
    }
    HitScan s = rig.scan();
    s.kit.bpm = 124;
    s.kit.swing = 0.56f;
    namedParts(s, library(drumLibrary()), LoopKitLimits{});
    EXPECT_TRUE(s.kit.ok);
    EXPECT_EQ(s.kit.message, "124.0 BPM, 2 bars, swing 24% - 31 hits, 5 sounds");
    EXPECT_EQ(partsOf(s.kit),
              "CLOSED_HAT/Closed_Hat_Basic x15, KICK/Kick_808 x4, CLAP/Clap_Main x4, PERC/Perc_Low x4, PERC/Perc_High x4");
    for (size_t k = 1; k < s.kit.hits.size(); ++k) EXPECT_LT(s.kit.hits[k - 1].time, s.kit.hits[k].time);
}

TEST(LoopKitParts, SummaryNamesTempoBarsCutAndFeel) {
    struct Case {
        float bpm, swing;
        int bars, fileBars;
        bool wholeBars;
        int maxBars;
        const char* message;
    };
    const Case cases[] = {
        {124, 0.56f, 2, 2, true, 8, "124.0 BPM, 2 bars, swing 24% - 3 hits, 1 sound"},
        {97.4f, 0.5f, 1, 1, true, 8, "97.4 BPM, 1 bar, straight - 3 hits, 1 sound"},
        {120, 0.505f, 2, 2, true, 8, "120.0 BPM, 2 bars, straight - 3 hits, 1 sound"},
        {120, 0.51f, 2, 2, true, 8, "120.0 BPM, 2 bars, swing 4% - 3 hits, 1 sound"},
        {120, 0.5f, 2, 2, false, 8, "120.0 BPM, 2 bars (not cut to whole bars), straight - 3 hits, 1 sound"},
        {120, 0.5f, 8, 16, true, 8, "120.0 BPM, 8 bars (the first of the file), straight - 3 hits, 1 sound"},
        {120, 0.5f, 8, 9, false, 8, "120.0 BPM, 8 bars (the first of the file), straight - 3 hits, 1 sound"},
        {120, 0.5f, 8, 8, false, 8, "120.0 BPM, 8 bars (not cut to whole bars), straight - 3 hits, 1 sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Rig rig;
        for (int step : {0, 4, 8}) rig.hit(step, HitClass::Kick, Kind::Kick);
        HitScan s = rig.scan();
        s.kit.bpm = c.bpm;
        s.kit.swing = c.swing;
        s.kit.bars = c.bars;
        s.kit.wholeBars = c.wholeBars;
        s.fileBars = c.fileBars;
        LoopKitLimits limits;
        limits.maxBars = c.maxBars;
        namedParts(s, library(drumLibrary()), limits);
        EXPECT_TRUE(s.kit.ok);
        EXPECT_EQ(s.kit.message, c.message);
    }
}

TEST(LoopKitParts, NoSoundLeftIsNoKit) {
    Rig rig;
    for (int step : {0, 4, 8}) rig.hit(step, HitClass::Kick, Kind::Kick);
    LoopKitLimits limits;
    limits.maxSounds = 0;
    const LoopKit kit = run(rig, library(drumLibrary()), limits).kit;
    EXPECT_FALSE(kit.ok);
    EXPECT_EQ(kit.message, "No drum sounds found");
    EXPECT_TRUE(kit.parts.empty());
    EXPECT_TRUE(kit.hits.empty());
}

}  // namespace
}  // namespace tbx::loopkit
