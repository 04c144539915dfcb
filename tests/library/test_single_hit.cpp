// The single-hit test: which sounds pass as one-shots of a category, and the
// reason given for those that do not. Sounds are synthesised here, each shaped
// to sit clearly on one side of the rule it is about.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "library/sample.h"
#include "library/single_hit.h"
#include "library/wav.h"
#include "rules/rules.h"

namespace tbx {
namespace {

constexpr int kRate = 44100;

struct Noise {
    uint64_t state;
    explicit Noise(uint64_t seed) : state(seed) {}
    float next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return float(double(state >> 11) * 0x1p-53 * 2 - 1);
    }
};

Sample blank(double seconds) {
    Sample s;
    s.rate = kRate;
    s.left.assign(size_t(seconds * kRate), 0.0f);
    return s;
}

// Both channels equal and the level analysis done, as decoding leaves a sound.
Sample finish(Sample s) {
    s.right = s.left;
    analyse(s);
    return s;
}

// A noise hit decaying with time constant `tau` seconds: no pitch, one attack.
Sample burst(double seconds, double tau, uint64_t seed = 1) {
    Sample s = blank(seconds);
    Noise n(seed);
    for (size_t i = 0; i < s.left.size(); ++i) s.left[i] = float(0.8 * n.next() * std::exp(-double(i) / kRate / tau));
    return finish(s);
}

// `count` noise hits, `gapSeconds` apart, each decaying fast.
Sample hits(int count, double gapSeconds, double tau) {
    Sample s = blank(count * gapSeconds + 0.2);
    Noise n(7);
    const size_t gap = size_t(gapSeconds * kRate);
    for (int h = 0; h < count; ++h)
        for (size_t i = 0; i < gap && h * gap + i < s.left.size(); ++i)
            s.left[h * gap + i] += float(0.8 * n.next() * std::exp(-double(i) / kRate / tau));
    return finish(s);
}

// A steady tone with `harmonics` partials, each `fall` times the one below,
// a 5 ms attack and a 20 ms release.
Sample tone(double hz, double seconds, int harmonics = 1, double fall = 0.5) {
    Sample s = blank(seconds);
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double t = double(i) / kRate;
        double v = 0, a = 1;
        for (int h = 1; h <= harmonics; ++h, a *= fall) v += a * std::sin(2 * M_PI * hz * h * t);
        const double env = std::min({1.0, t / 0.005, (seconds - t) / 0.02});
        s.left[i] = float(0.5 * v * env);
    }
    return finish(s);
}

// A 60 Hz kick driven three times into the ceiling.
Sample clippedKick() {
    Sample s = blank(0.4);
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double t = double(i) / kRate;
        s.left[i] = float(std::clamp(3 * std::sin(2 * M_PI * 60 * t) * std::exp(-t / 0.1), -1.0, 1.0));
    }
    return finish(s);
}

// A snare whose first 30 ms sit at full scale in runs of four samples: about
// a tenth of its active samples are clipped.
Sample clippedSnare() {
    Sample s = blank(0.3);
    Noise n(3);
    for (size_t i = 0; i < s.left.size(); ++i) {
        s.left[i] = float(0.5 * n.next() * std::exp(-double(i) / kRate / 0.05));
        if (i < 1300) s.left[i] = (i / 4) % 2 ? 1.0f : -1.0f;
    }
    return finish(s);
}

// Noise swelling for two seconds, then cut off: a reversed cymbal.
Sample reversedCymbal() {
    Sample s = blank(2.2);
    Noise n(5);
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double t = double(i) / kRate;
        const double env = t < 2.0 ? std::exp((t - 2.0) / 0.4) : std::exp(-(t - 2.0) / 0.02);
        s.left[i] = float(0.8 * n.next() * env);
    }
    return finish(s);
}

// A rulebook whose guard lists one bank of each kind, so that each allowance
// can be seen against the same sound without one.
const Rules& guardRules() {
    static const Rules rules = [] {
        Rules r;
        r.clip_banks = {"Snare_Guarded"};
        r.tonal_banks = {"Perc_Guarded"};
        r.body_kick_banks = {"Kick_Body"};
        r.max_length_ms = {{"Kick_Long", 9000.0}, {"Hat_Short", 1000.0}};
        return r;
    }();
    return rules;
}

struct Case {
    const char* what;
    std::function<Sample()> make;
    std::string category;
    std::string group;
    double minVoicedMs;
    std::string expected;
};

TEST(SingleHit, VerdictsForSoundsOnEachSideOfARule) {
    const auto with = [](Sample s, const std::function<void(Sample&)>& change) {
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"a clean noise hit", [] { return burst(0.3, 0.04); }, "SNARE", "", 120, ""},
        {"no audio", [] { return Sample{}; }, "SNARE", "", 120, kLeftCorrupt},
        {"a NaN in the audio", [&] { return with(burst(0.3, 0.04), [](Sample& s) { s.left[100] = NAN; }); },
         "SNARE", "", 120, kLeftCorrupt},
        {"an infinity past the measured 8 s",
         [&] { return with(burst(9, 1), [](Sample& s) { s.left.back() = INFINITY; }); }, "", "", 120, kLeftCorrupt},
        {"a 4 kHz rate", [&] { return with(burst(0.3, 0.04), [](Sample& s) { s.rate = 4000; }); }, "SNARE", "", 120,
         kLeftCorrupt},
        {"all but silent", [&] { return with(blank(0.3), [](Sample& s) { s.left.assign(s.left.size(), 1e-6f); }); },
         "SNARE", "", 120, kLeftSilent},
        {"a clipped kick with a strong low end", [&] { return with(clippedKick(), [](Sample& s) { s.lowShare = 0.4f; }); },
         "KICK", "", 120, ""},
        {"the same clipped sound as a snare",
         [&] { return with(clippedKick(), [](Sample& s) { s.lowShare = 0.4f; }); }, "SNARE", "", 120, kLeftClipped},
        {"a snare a tenth clipped", clippedSnare, "SNARE", "", 120, kLeftClipped},
        {"the same snare of a clip bank", clippedSnare, "SNARE", "Snare_Guarded", 120, ""},
        {"a reversed cymbal", reversedCymbal, "CRASH", "", 120, kLeftFx},
        {"three hits", [] { return hits(3, 0.2, 0.02); }, "PERC", "", 120, kLeftSeveral},
        {"a clap of three hits", [] { return hits(3, 0.2, 0.02); }, "CLAP", "", 120, kLeftSeveral},
        {"a natural clap of three hits", [] { return hits(3, 0.2, 0.02); }, "CLAP", "Clap_Natural", 120, ""},
        {"a clap whose name gives a long pre-transient",
         [&] { return with(hits(3, 0.2, 0.02), [](Sample& s) { s.preMs = 350; }); }, "CLAP", "", 120, ""},
        {"a roll of hits every 50 ms", [] { return hits(12, 0.05, 0.008); }, "PERC", "", 120, ""},
        {"a steady 400 Hz perc", [] { return tone(400, 0.4); }, "PERC", "", 120, kLeftTonal},
        {"the same perc of a tonal bank", [] { return tone(400, 0.4); }, "PERC", "Perc_Guarded", 120, ""},
        {"a 540 Hz perc of 300 ms", [] { return tone(540, 0.3); }, "PERC", "", 120, ""},
        {"a bright 220 Hz voice cut from a loop", [] { return tone(220, 1.0, 12, 0.85); }, "", "", 60, kLeftVocal},
        {"the same voice as a whole file", [] { return tone(220, 1.0, 12, 0.85); }, "", "", 120, kLeftTonal},
        {"a closed hat of 4 s", [] { return burst(4.0, 0.6); }, "CLOSED_HAT", "", 120, "Too long for a closed hat"},
        {"a kick of 7 s", [] { return burst(8.0, 1.0); }, "KICK", "", 120, "Too long for a kick"},
        {"the same kick of a bank allowed 9 s", [] { return burst(8.0, 1.0); }, "KICK", "Kick_Long", 120, ""},
        {"a bank limit below the category's does not shorten it", [] { return burst(2.0, 0.25); }, "CLOSED_HAT",
         "Hat_Short", 120, ""},
        {"15 s without a category", [] { return burst(15.0, 3.0); }, "", "", 120, ""},
    };
    for (const Case& c : cases) {
        Sample s = c.make();
        s.group = c.group;
        EXPECT_EQ(leftOutReason(s, c.category, nullptr, c.minVoicedMs, guardRules()), c.expected) << c.what;
    }
}

TEST(SingleHit, MeasuresOnlyWhatIsThere) {
    // Re-attacks within 80 ms of the last passing frame never count.
    EXPECT_EQ(shotStats(hits(12, 0.05, 0.008)).hits, 1);
    EXPECT_EQ(shotStats(hits(3, 0.2, 0.02)).hits, 3);

    // Unmeasurable input keeps every default.
    Sample slow = burst(0.3, 0.04);
    slow.rate = 4000;
    const ShotStats none = shotStats(slow);
    EXPECT_EQ(none.hits, 0);
    EXPECT_EQ(none.secondHitDb, -99);
    EXPECT_EQ(none.lengthMs, 0);

    // Under two 5 ms frames: only the clipping is measured.
    Sample tiny = blank(0.0);
    tiny.left.assign(300, 1.0f);
    tiny = finish(tiny);
    const ShotStats t = shotStats(tiny);
    EXPECT_EQ(t.clipShare, 1.0);
    EXPECT_EQ(t.hits, 0);

    // A missing right channel reads as the left one.
    Sample mono = tone(330, 0.5, 4);
    const ShotStats both = shotStats(mono);
    mono.right.clear();
    const ShotStats left = shotStats(mono);
    EXPECT_EQ(left.tonalMs, both.tonalMs);
    EXPECT_EQ(left.pitchHz, both.pitchHz);
    EXPECT_EQ(left.lengthMs, both.lengthMs);
    EXPECT_EQ(left.upperShare, both.upperShare);

    // Only the first 8 seconds are measured.
    Sample longer = burst(15.0, 3.0);
    Sample first = longer;
    first.left.resize(size_t(8 * kRate));
    first.right.resize(size_t(8 * kRate));
    const ShotStats a = shotStats(longer), b = shotStats(first);
    EXPECT_EQ(a.lengthMs, b.lengthMs);
    EXPECT_EQ(a.attackMs, b.attackMs);
    EXPECT_EQ(a.hits, b.hits);
    EXPECT_EQ(a.clipShare, b.clipShare);
}

TEST(SingleHit, HandsItsMeasurementsToTheCaller) {
    const Sample s = tone(400, 0.4);
    ShotStats st;
    EXPECT_EQ(leftOutReason(s, "PERC", &st, 120), kLeftTonal);
    EXPECT_NEAR(st.pitchHz, 400, 10);
    EXPECT_GE(st.tonalMs, 200);
    EXPECT_EQ(st.hits, 1);
}

TEST(SingleHit, LongestLengthPerCategory) {
    const std::pair<const char*, double> table[] = {
        {"KICK", 4000},      {"CLAP", 5000}, {"SNARE", 5000}, {"SNAP", 5000},  {"CLOSED_HAT", 3500},
        {"SHAKER", 3500},    {"OPEN_HAT", 6000}, {"RIDE", 12000}, {"CRASH", 12000}, {"TOM", 5000},
        {"PERC", 5000},      {"", 12000},    {"kick", 12000}};
    for (const auto& [category, ms] : table) EXPECT_EQ(maxLengthMs(category), ms) << category;
}

}  // namespace
}  // namespace tbx
