#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "library/features.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "model/dm.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

using namespace tbxtest;

bool allZero(const Features& f) {
    for (float v : packFeatures(f))
        if (v != 0.0f) return false;
    return true;
}

Sample analysed(Sample s) {
    analyse(s);
    return s;
}

// A decaying hit: a falling sine under a noise burst, after `silence`
// seconds of silence, `seconds` long in all. Built with the deterministic
// maths so that its bits are the same everywhere.
Sample hit(int rate = 44100, double seconds = 0.7, double silence = 0.01) {
    Sample s;
    s.rate = rate;
    const size_t n = size_t(seconds * rate);
    const std::vector<float> hiss = noise(n, 99, 1.0f);
    s.left.resize(n);
    s.right.resize(n);
    double phase = 0;
    for (size_t k = size_t(silence * rate); k < n; ++k) {
        const double t = double(k) / rate - silence;
        phase += 2 * 3.141592653589793 * (60 + 120 * dm::exp(-t * 25)) / rate;
        const double body = dm::sin(phase) * dm::exp(-t * 6);
        const double click = hiss[k] * dm::exp(-t * 150) * 0.4;
        s.left[k] = float(0.7 * body + click);
        s.right[k] = float(0.7 * body - click);
    }
    return analysed(s);
}

int loudestBand(const Features& f) {
    int best = 0;
    for (int b = 1; b < 9; ++b)
        if (f.band[b] > f.band[best]) best = b;
    return best;
}

TEST(Features, SineEnergyLandsInItsBand) {
    struct Case {
        double hz;
        int band;
    };
    for (const Case c : {Case{60, 0}, Case{500, 3}, Case{1000, 4}, Case{4000, 6}, Case{12000, 8}}) {
        SCOPED_TRACE(c.hz);
        const Sample s = analysed(sine(c.hz, 44100, 0.8));
        const Features f = features(s);
        EXPECT_EQ(loudestBand(f), c.band);
        EXPECT_NEAR(f.band[c.band], 0.0f, 0.25f);  // most of the energy: log10 of a share near 1
        EXPECT_NEAR(f.zcr, std::log10(1 + 2 * c.hz), 0.05);
        EXPECT_NEAR(f.decay, 0.0f, 0.1f);  // a steady tone does not decay
        EXPECT_NEAR(f.lengthLog, std::log10(s.tailMs - s.onsetMs), 1e-6);
    }
}

TEST(Features, DecayingHitHasANegativeDecayAndLevelSteps) {
    const Features f = features(hit());
    EXPECT_LT(f.decay, -0.2f);
    EXPECT_LT(f.timbre[25], 0.0f);  // the third segment is quieter than the first
    EXPECT_LE(loudestBand(f), 2);   // a low hit
    bool anyTimbre = false;
    for (int i = 0; i < 24; ++i) anyTimbre = anyTimbre || f.timbre[i] != 0.0f;
    EXPECT_TRUE(anyTimbre);
}

TEST(Features, ReleasedAudioGivesThePackedValuesOnlyWhenThereAre39) {
    const Sample full = hit();
    const std::vector<float> packed = packFeatures(features(full));
    ASSERT_EQ(packed.size(), size_t(kFeatureCount));

    Sample released = full;
    released.left.clear();
    released.right.clear();
    released.pcmDropped = true;
    released.features = packed;
    EXPECT_EQ(packFeatures(features(released)), packed);
    for (size_t count : {size_t(0), size_t(38), size_t(40)}) {
        SCOPED_TRACE(count);
        released.features.assign(count, 1.0f);
        EXPECT_TRUE(allZero(features(released)));
    }
}

TEST(Features, NothingToMeasureGivesZeros) {
    Sample silentAfterOnset = sine(440, 44100, 0.3);
    silentAfterOnset.onsetMs = 100;
    std::fill(silentAfterOnset.left.begin() + 4000, silentAfterOnset.left.end(), 0.0f);
    std::fill(silentAfterOnset.right.begin() + 4000, silentAfterOnset.right.end(), 0.0f);
    silentAfterOnset.tailMs = 90;

    Sample onsetPastEnd = sine(440, 44100, 0.1);
    onsetPastEnd.onsetMs = 1000;
    Sample noRate = sine(440, 44100, 0.1);
    noRate.rate = 0;
    Sample negativeRate = noRate;
    negativeRate.rate = -44100;
    Sample empty;

    for (const Sample* s : {&silentAfterOnset, &onsetPastEnd, &noRate, &negativeRate, &empty})
        EXPECT_TRUE(allZero(features(*s)));
}

TEST(Features, OnsetInTheLastTenMillisecondsLeavesNoEnvelopeFrame) {
    Sample s = sine(440, 44100, 0.1);
    s.onsetMs = 95;  // 5 ms before the end
    const Features f = features(s);
    EXPECT_EQ(f.peakTime, 0.0f);
    EXPECT_EQ(f.decay, -4.0f);
    EXPECT_NE(f.band[5], 0.0f);  // the body still has its 5 ms
}

TEST(Features, ShortSoundUsesWhatExists) {
    // 50 ms: the third timbre segment (120 ms on) lies past the end.
    const Features f = features(analysed(sine(1000, 44100, 0.05)));
    EXPECT_EQ(loudestBand(f), 4);
    EXPECT_LT(f.timbre[25], -5.0f);  // log10 of (0 + 1e-9) minus segment 0's level
}

TEST(Features, ShortOrEmptyRightChannelIsReadAsMono) {
    Sample s = hit();
    Sample mono = s;
    mono.right = mono.left;
    const std::vector<float> want = packFeatures(features(mono));
    const float wantPitch = estimatePitch(mono);
    const uint64_t wantHash = audioHash(mono);
    for (size_t rightLength : {size_t(0), size_t(100), s.left.size() - 1}) {
        SCOPED_TRACE(rightLength);
        Sample t = s;
        t.right.resize(rightLength);
        t.right.shrink_to_fit();
        EXPECT_EQ(packFeatures(features(t)), want);
        EXPECT_EQ(estimatePitch(t), wantPitch);
        EXPECT_EQ(audioHash(t), wantHash);
    }
}

// The values feed stored catalogs and comparisons across machines: the same
// sound must give the same bits everywhere. A change here means every
// user's catalog analysis changes.
TEST(Features, BitsOfAFixedSoundStayPut) {
    const Sample s = hit();
    const std::vector<float> v = packFeatures(features(s));
    std::vector<uint8_t> bits(v.size() * 4);
    std::memcpy(bits.data(), v.data(), bits.size());
    EXPECT_EQ(Sha256::hex(bits.data(), bits.size()), "b45dfe1b5b313633fbe37bd7cccab49b20045b1821312e9c4677a08cf498ceae");
    EXPECT_EQ(audioHash(s), 2997330868355044426ull);
}

// Everything the scan keeps of a sound's audio, as bit patterns hashed with
// SHA-256: the levels, the 39 features and the audio hash.
std::string recordOf(const Sample& s) {
    std::vector<uint8_t> bits;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bits.insert(bits.end(), b, b + n);
    };
    for (float v : {s.peak, s.rms, s.lowShare, s.zcr}) put(&v, 4);
    for (double v : {s.onsetMs, s.tailMs}) put(&v, 8);
    for (float v : packFeatures(features(s))) put(&v, 4);
    const uint64_t hash = audioHash(s);
    put(&hash, 8);
    return Sha256::hex(bits.data(), bits.size());
}

Sample monoOf(Sample s) {
    s.right = s.left;
    return analysed(s);
}

Sample scaled(Sample s, float gain) {
    for (float& v : s.left) v *= gain;
    for (float& v : s.right) v *= gain;
    return analysed(s);
}

// The filters run several sections side by side in vector registers, in as
// many ways as the processor allows; every way must keep every bit.
TEST(Features, RecordsOfFixedSoundsStayPutOnEveryFilterStep) {
    struct Case {
        const char* name;
        Sample sound;
        const char* sha256;
    };
    const Case cases[] = {
        {"stereo hit, 44.1 kHz", hit(),
         "78059dd159f4b4a24f536fa2305caeccfa229572459a2f7a41fec6850c92da13"},
        {"mono hit, 48 kHz", monoOf(hit(48000)),
         "69360f7b990ac0c3ecad6486ab49bbb7c307c22eb8710782c2f0af5f0ded8593"},
        {"40 ms at 22.05 kHz: no third segment, the envelope's last frame short", hit(22050, 0.04, 0.0),
         "55f3a88dec42973ad160c0883a188632d00aee4913f6b08825cfaaed1fd7d636"},
        {"onset 150 ms in at 96 kHz, 600 ms of envelope after it", hit(96000, 1.0, 0.15),
         "82187f9e591ad7be6f3b838afbb9c42ba4c410fa409d0221101147a8af18eaa6"},
        {"near the top of the float range: the channels' sum overflows", scaled(hit(), 3e38f),
         "709e28a50082f992fc351f23d0b827f5029b4a888aa9080d5045c5fc5927fc6b"},
        {"8 kHz: the bands above 3.6 kHz held there", monoOf(hit(8000, 0.3)),
         "d5f20b0f6b6941c2dd793c881eaab55ea83da3714c6fb6003711444244c2673e"},
    };
    for (const FilterStep step : {FilterStep::base, FilterStep::avx2, FilterStep::avx512}) {
        if (step > widestFilterStep()) break;
        limitFilterStep(step);
        for (const Case& c : cases) EXPECT_EQ(recordOf(c.sound), c.sha256) << c.name << ", step " << int(step);
    }
    limitFilterStep(FilterStep::avx512);
}

// ---- pitch and note ----

TEST(Pitch, SinesGiveTheirFrequency) {
    struct Case {
        double hz;
        int rate;
        const char* note;
        float amp = 0.5f;
    };
    // A float file may hold values near the top of the float range, where
    // sums in float overflow.
    for (const Case c : {Case{55, 44100, "A1"}, Case{440, 44100, "A4"}, Case{110, 48000, "A2"},
                         Case{261.63, 96000, "C4"}, Case{82.41, 22050, "E2"}, Case{440, 44100, "A4", 3e38f}}) {
        SCOPED_TRACE(c.hz);
        SCOPED_TRACE(c.amp);
        const float hz = estimatePitch(analysed(sine(c.hz, c.rate, 0.5, c.amp)));
        EXPECT_NEAR(hz, c.hz, c.hz * 0.01);
        EXPECT_EQ(noteName(hz), c.note);
    }
}

TEST(Pitch, NoPitchWhereThereIsNone) {
    Sample hiss;
    hiss.rate = 44100;
    hiss.left = noise(22050, 5, 0.5f);
    hiss.right = hiss.left;
    Sample lowRate = sine(440, 7999, 0.5);
    Sample tooShort = sine(440, 44100, 0.09);  // the window ends within 60 ms of its start
    Sample empty;
    Sample silent = sine(440, 44100, 0.5, 0.0f);
    for (const Sample* s : {&hiss, &lowRate, &tooShort, &empty, &silent})
        EXPECT_EQ(estimatePitch(analysed(*s)), 0.0f);
}

TEST(Pitch, NoteNames) {
    const std::pair<double, const char*> cases[] = {
        {440, "A4"},   {261.63, "C4"}, {8.1758, "C-1"}, {12543.85, "G9"}, {466.16, "A#4"},
        {452.8, "A4"}, {453.0, "A#4"}, {0, ""},         {-440, ""},       {20000, ""},
        {7.9, ""},     {NAN, ""},      {INFINITY, ""},
    };
    for (const auto& [hz, name] : cases) EXPECT_EQ(noteName(hz), name) << hz;
}

// ---- audio hash ----

TEST(AudioHash, SameShapeSameHashAtAnyPowerOfTwoGain) {
    const Sample s = hit();
    Sample half = s;
    for (float& v : half.left) v *= 0.5f;
    for (float& v : half.right) v *= 0.5f;
    EXPECT_NE(audioHash(s), 0u);
    EXPECT_EQ(audioHash(half), audioHash(s));
    Sample other = s;
    for (size_t k = 882; k < 900; ++k) other.left[k] += 0.3f;
    EXPECT_NE(audioHash(other), audioHash(s));
}

TEST(AudioHash, EdgeCases) {
    Sample silent = sine(100, 44100, 0.1, 0.0f);
    EXPECT_EQ(audioHash(silent), 0u);
    Sample empty;
    EXPECT_EQ(audioHash(empty), 0u);
    Sample noRate = sine(100, 44100, 0.1);
    noRate.rate = 0;
    EXPECT_EQ(audioHash(noRate), 0u);

    Sample released;
    released.pcmDropped = true;
    released.audioHash = 0x1234;
    EXPECT_EQ(audioHash(released), 0x1234u);
    released.left = {0.5f};
    released.right = {0.5f};
    EXPECT_NE(audioHash(released), 0x1234u);  // audio present: hashed afresh

    // Only the last frame audible: the start value with exactly one step.
    for (float last : {0.8f, -0.8f}) {
        Sample s;
        s.left.assign(1000, 0.0f);
        s.left.back() = last;
        s.right = s.left;
        const uint8_t q = last > 0 ? 31 : uint8_t(-31);
        EXPECT_EQ(audioHash(s), (kAudioHashStart ^ q) * 0x100000001B3ULL);
    }
}

}  // namespace
}  // namespace tbx
