/*
 * Checks the ducking gain from a single curve up to whole envelopes and text tables. procKeys
 * turns a track's settings and the kick beats into key positions, procGain reads the gain at one
 * position from them, and procEnvelope gives it for each frame of a loop. Positions and releases
 * are in beats; the seconds per beat are passed along because ramps near a key are measured in
 * milliseconds. Shape 0 reads a curve of points, shape 1 a duck with a set length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/loop.h"
#include "packages/duck_table.h"
#include "packages/proc_gain.h"

namespace tbx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ProcGain, GainsAroundTheKeys) {
    // One key on the downbeat of a 4-beat loop at 120 BPM (0.5 s per beat)
    // unless a case says otherwise.
    struct Case {
        // loop, pos and release are in beats, spb is seconds per beat, and want is the gain, where
        // 1 means no ducking.
        const char* name;
        std::vector<double> keys;
        double loop, pos;
        float depth, release;
        int curve, shape;
        double spb;
        double want;
    };
    // Position 3.9995 is 0.0005 beat before the key at 4, which is 0.25 ms at 0.5 s per beat. In a
    // ramp of 2.5 ms that makes dipS 0.9.
    const double dipS = 1.0 - 0.00025 / 0.0025;  // 0.25 ms before the key
    // Smoothstep of 0.9 is 0.81 x 1.2 = 0.972. The gain at the key is 1 - 0.95 x 0.8 = 0.24, so
    // the ramp has gone 0.972 of the way from 1 to 0.24, to about 0.261.
    const double dip = 1.0 + ((1.0 - 0.95 * 0.8) - 1.0) * dipS * dipS * (3.0 - 2.0 * dipS);
    // A release of 0.05 counts as 0.1 beat, so tight recovers at 0.38 x 0.1 = 0.038. With keys at
    // 0.25 and 3.9, position 0.05 is 0.15 beat after the previous cycle's last key; between the
    // points at 0.06 and 0.22 that gives about 0.405. The wanted value is built from float
    // literals so that it has the same rounding as float curve points.
    const Case cases[] = {
        {"length: pre-dip 0.25 ms before the next key", {0}, 4, 3.9995, 0.8f, 0.45f, 0, 1, 0.5, dip},
        {"length: at the key 95 % of the depth", {0}, 4, 0, 0.8f, 0.45f, 0, 1, 0.5, 1 - 0.95 * 0.8},
        {"length: full depth after 3 ms", {0}, 4, 0.006, 0.8f, 0.45f, 0, 1, 0.5, 1 - 0.8},
        {"length: full depth after a tenth of a short duck", {0}, 4, 0.1 * kDuckMin, 1.0f, kDuckMin, 1, 1, 0.15, 0},
        {"length: recovered at the full length", {0}, 4, 0.45, 0.8f, 0.45f, 0, 1, 0.5, 1},
        {"length: a release above the bound recovers at 0.7", {0}, 4, 0.7, 0.8f, 2.0f, 1, 1, 0.5, 1},
        {"curve: the key takes the first point", {0}, 4, 0, 0.6f, 0.45f, 0, 0, 0.5, 0.4},
        {"curve: half way down the last millisecond", {0}, 1, 0.999, 0.6f, 0.45f, 0, 0, 0.5, 0.7},
        {"curve: tight recovered at 0.38 of the release", {0}, 4, 0.38 * 0.45 + 1e-9, 1.0f, 0.45f, 0, 0, 0.5, 1},
        {"curve: smooth half way up its slope", {0}, 4, 0.45 * 0.18, 1.0f, 0.45f, 1, 0, 0.5, 0.225},
        {"curve: a short release takes 0.1 beat", {0}, 4, 0.038 + 1e-9, 1.0f, 0.05f, 0, 0, 0.5, 1},
        {"a depth above 1 counts as 1", {0}, 4, 0, 7.0f, 0.45f, 0, 0, 0.5, 0},
        {"before the first key: the last key of the cycle", {1, 3}, 4, 0.5, 1.0f, 1.0f, 0, 0, 0.5, 1.0},
        {"before the first key, still ducked", {0.25, 3.9}, 4, 0.05, 1.0f, 1.0f, 0, 0, 0.5, 0.72 * (0.15 - double(0.06f)) / (double(0.22f) - double(0.06f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float g =
            procGain(c.keys.data(), c.keys.size(), c.loop, c.pos, c.depth, c.release, c.curve, c.spb, c.shape);
        EXPECT_NEAR(g, c.want, 2e-6);
    }
}

TEST(ProcGain, NegativePositionsWrapAndUnknownCurvesFallBack) {
    const double keys[] = {0, 2};
    for (double pos : {-1.9, -0.0004, -6.5}) {
        for (int shape : {0, 1})
            EXPECT_EQ(procGain(keys, 2, 4, pos, 1.0f, 0.45f, 1, 0.5, shape),
                      procGain(keys, 2, 4, pos + 8, 1.0f, 0.45f, 1, 0.5, shape))
                << pos;
        // An unknown preset is tight; an unknown ease of the duck-length
        // shape is linear, like smooth.
        EXPECT_EQ(procGain(keys, 2, 4, pos, 1.0f, 0.45f, 9, 0.5, 0), procGain(keys, 2, 4, pos, 1.0f, 0.45f, 0, 0.5, 0));
        EXPECT_EQ(procGain(keys, 2, 4, pos, 1.0f, 0.45f, 9, 0.5, 1), procGain(keys, 2, 4, pos, 1.0f, 0.45f, 1, 0.5, 1));
    }
}

TEST(ProcGain, LongReleaseUsesOneBeat) {
    // Tight over a 1-beat curve: 0.3 beat is between the points at 0.22
    // (0.72) and 0.38 (1): the curve read at 0.3, not at 0.3 / 2.
    const double key = 0;
    // This comes to 0.72 + 0.5 x 0.28 = 0.86; read at 0.15 the curve would give about 0.405.
    const double want = 0.72 + (0.3 - double(0.22f)) / (double(0.38f) - double(0.22f)) * (1.0 - double(0.72f));
    EXPECT_NEAR(procGain(&key, 1, 4, 0.3, 1.0f, 2.0f, 0, 0.5, 0), want, 1e-6);
}

TEST(ProcGain, UnityAndFiniteOnDegenerateInput) {
    const std::vector<double> keys{0, 1, 2, 3};
    const double* k = keys.data();
    // unity marks input that must switch the ducking off. The other cases may give any gain from 0
    // to 1. n is separate from the vector, so the first case can pass zero keys with a valid
    // pointer.
    struct Case {
        const char* name;
        size_t n;
        double loop, pos, spb;
        float depth, release;
        int curve, shape;
        bool unity;
    };
    const Case cases[] = {
        {"no keys", 0, 4, 0.1, 0.5, 1, 0.45f, 0, 0, true},
        {"no loop", 4, 0, 0.1, 0.5, 1, 0.45f, 0, 0, true},
        {"NaN loop", 4, kNaN, 0.1, 0.5, 1, 0.45f, 0, 0, true},
        {"zero depth", 4, 4, 0.1, 0.5, 0, 0.45f, 0, 1, true},
        {"NaN depth", 4, 4, 0.1, 0.5, float(kNaN), 0.45f, 0, 1, true},
        {"no beat length", 4, 4, 0.1, 0, 1, 0.45f, 0, 0, true},
        {"NaN position", 4, 4, kNaN, 0.5, 1, 0.45f, 0, 0, true},
        {"infinite position", 4, 4, kInf, 0.5, 1, 0.45f, 0, 1, true},
        {"NaN release, curve", 4, 4, 0.01, 0.5, 1, float(kNaN), 0, 0, false},
        {"NaN release, length", 4, 4, 0.01, 0.5, 1, float(kNaN), 0, 1, false},
        {"infinite release", 4, 4, 0.01, 0.5, 1, float(kInf), 2, 1, false},
        {"tiny beat", 4, 4, 0.9999, 1e-9, 1, 0.45f, 1, 1, false},
        {"huge beat", 4, 4, 0.0001, 1e9, 1, 0.45f, 1, 1, false},
        {"huge position", 4, 4, 1e300, 0.5, 1, 0.45f, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float g = procGain(k, c.n, c.loop, c.pos, c.depth, c.release, c.curve, c.spb, c.shape);
        // A NaN fails these comparisons, so this also proves that the result is a number.
        EXPECT_TRUE(g >= 0.0f && g <= 1.0f) << g;
        if (c.unity) {
            EXPECT_EQ(g, 1.0f);
        }
    }
}

TEST(ProcGain, SinceOneKeyMatchesTheLoopCurveAwayFromTheNextKey) {
    const double key = 0;
    // The largest t is 0.8, far from the next key at beat 4, so the drop that procGain makes ahead
    // of a key plays no part. The argument orders differ: procGainSince takes shape before the
    // beat length, procGain after it.
    for (int shape : {0, 1})
        for (int curve : {0, 1, 2})
            for (double t : {0.0, 0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8}) {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " curve " << curve << " t " << t);
                EXPECT_EQ(procGainSince(t, 0.7f, 0.4f, curve, shape, 0.5),
                          procGain(&key, 1, 4, t, 0.7f, 0.4f, curve, 0.5, shape));
            }
    EXPECT_EQ(procGainSince(-0.001, 1.0f, 0.4f, 0, 0, 0.5), 1.0f);
    EXPECT_EQ(procGainSince(kNaN, 1.0f, 0.4f, 0, 1, 0.5), 1.0f);
    EXPECT_EQ(procGainSince(0.1, 0.0f, 0.4f, 0, 1, 0.5), 1.0f);
    // Without a beat length the duck-length shape assumes 120 BPM.
    EXPECT_EQ(procGainSince(0.05, 1.0f, 0.4f, 1, 1, 0), procGainSince(0.05, 1.0f, 0.4f, 1, 1, 0.5));
    // A depth beyond full ducks no deeper than full.
    for (int shape : {0, 1})
        EXPECT_EQ(procGainSince(0.05, 1.5f, 0.4f, 0, shape, 0.5), procGainSince(0.05, 1.0f, 0.4f, 0, shape, 0.5));
}

// Times are in seconds: first the time since the key, then the length. The end counts as
// recovered, so 0.1 of 0.1 gives exactly 1, and a length of 0 gives 1 as well.
TEST(ProcGain, DuckCurveEdges) {
    EXPECT_EQ(duckCurve(0, -0.001, 0.1), 1.0);
    EXPECT_EQ(duckCurve(0, kNaN, 0.1), 1.0);
    EXPECT_EQ(duckCurve(0, 0.01, 0.0), 1.0);
    EXPECT_EQ(duckCurve(0, 0.1, 0.1), 1.0);
    // The key starts at 95 percent of the depth, which leaves 0.05; the floor of 0 is reached 3 ms
    // later.
    EXPECT_NEAR(duckCurve(0, 0.0, 0.1), 0.05, 1e-15);
    EXPECT_EQ(duckCurve(1, 0.003, 0.1), 0.0);
    // Half way through the recovery: ease-out is ahead of linear, ease-in behind.
    const double mid = 0.003 + (0.1 - 0.003) / 2;
    EXPECT_NEAR(duckCurve(1, mid, 0.1), 0.5, 1e-12);
    EXPECT_GT(duckCurve(0, mid, 0.1), 0.5);
    EXPECT_LT(duckCurve(2, mid, 0.1), 0.5);
}

TEST(ProcKeys, PhaseShapeAndMode) {
    Proc p;
    const std::vector<double> kicks{0.0, 1.5, 3.75};
    struct Case {
        const char* name;
        int mode, shape;
        float phase;
        std::vector<double> want;
    };
    // Mode 0 puts a key on each beat, mode 1 on each kick. Shifted keys wrap at the loop's end:
    // the kick at 3.75 moved by 0.25 lands on 4 and becomes 0, and beat 0 moved by -0.1 becomes
    // 3.9.
    const Case cases[] = {
        {"beats, no phase", 0, 0, 0.0f, {0, 1, 2, 3}},
        {"beats, a phase of 0.4 acts as 0.25", 0, 0, 0.4f, {0.25, 1.25, 2.25, 3.25}},
        {"beats, a negative phase wraps", 0, 0, -0.1f, {0.9, 1.9, 2.9, 4 - 0.1}},
        {"beats, the duck-length shape has no phase", 0, 1, 0.2f, {0, 1, 2, 3}},
        {"kicks, shifted and wrapped", 1, 0, 0.25f, {0.25, 1.75, 4.0 - 4.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.mode = c.mode;
        p.shape = c.shape;
        p.phase = c.phase;
        std::vector<double> got = procKeys(p, kicks, 4);
        std::vector<double> want = c.want;
        // The cases list their keys in the order before wrapping, while procKeys returns them
        // ascending.
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    }
    EXPECT_TRUE(procKeys(p, kicks, 0).empty());
    p.phase = float(kNaN);
    p.shape = 0;
    for (double k : procKeys(p, kicks, 4)) EXPECT_TRUE(std::isfinite(k));
}

// One 4-beat bar whose kicks cover a plain hit, swing on an odd step, swing on an even step and a
// nudge across the loop start.
Loop kickLoop() {
    Loop l;
    l.bpm = 120;
    l.bars = 1;
    l.steps_per_bar = 16;
    l.swing_ratio = 0.6f;
    Track k;
    k.id = "kick";
    k.role = Role::Kick;
    k.notes = {plainHit(0, 100), plainHit(3, 100, true), plainHit(6, 100, true)};
    Note early = plainHit(0, 100);
    early.nudge_ms = -10;  // 0.02 beat before the loop start: the loop's end
    k.notes.push_back(early);
    l.tracks.push_back(k);
    return l;
}

TEST(KickBeats, SwingNudgeWrapAndMute) {
    Loop l = kickLoop();
    const std::vector<double> got = kickBeatsOf(l);
    // Step 3 is beat 0.75, and a swing of 0.6 delays it by (2 x 0.6 - 1) x 0.25 = 0.05. Step 6 is
    // marked as swung too but is even, so it stays at 1.5. The early hit wraps to 3.98.
    const std::vector<double> want{0.0, 0.75 + (2 * double(0.6f) - 1) * 0.25, 1.5, 4 - 0.02};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;

    l.tracks[0].mute = true;
    EXPECT_TRUE(kickBeatsOf(l).empty());
    l = kickLoop();
    l.bars = 0;
    EXPECT_TRUE(kickBeatsOf(l).empty());
}

Loop processedLoop(int shape) {
    Loop l = kickLoop();
    l.processing = 1;
    l.processing_scale = 80;
    Track hat;
    hat.id = "hat";
    hat.role = Role::ClosedHat;
    hat.processing.on = true;
    hat.processing.mode = 1;
    hat.processing.amount = 50;
    hat.processing.curve = 2;
    hat.processing.release = 0.3f;
    hat.processing.shape = shape;
    l.tracks.push_back(hat);
    return l;
}

TEST(ProcEnvelope, FollowsTheGainFrameByFrame) {
    for (int shape : {0, 1})
        for (int rate : {8000, 44100, 192000}) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " rate " << rate);
            const Loop l = processedLoop(shape);
            const size_t frames = size_t(2.0 * rate);  // one 4-beat bar at 120 BPM
            const std::vector<float> env = procEnvelope(l, l.tracks[1], rate, frames);
            ASSERT_EQ(env.size(), frames);
            const std::vector<double> keys = procKeys(l.tracks[1].processing, kickBeatsOf(l), 4);
            float lo = 1;
            for (size_t i = 0; i < frames; i += 97) {
                // Frame i lies at i / rate seconds, which is twice that in beats at 120 BPM. The
                // match must be exact, so procEnvelope has to compute the position without
                // rounding of its own.
                const float want = procGain(keys.data(), keys.size(), 4, (double(i) / rate) * 2.0, 0.4f, 0.3f, 2,
                                            0.5, shape);
                ASSERT_EQ(env[i], want) << i;
                lo = std::min(lo, env[i]);
            }
            EXPECT_NEAR(lo, 0.6f, 0.021f);  // scale 80 % x amount 50 %
        }
}

TEST(ProcEnvelope, UnityWhenThePartIsNotDucked) {
    struct Case {
        const char* name;
        void (*change)(Loop&);
        int rate;
    };
    const Case cases[] = {
        {"global pump mode", [](Loop& l) { l.processing = 0; }, 48000},
        {"processing off", [](Loop& l) { l.tracks[1].processing.on = false; }, 48000},
        {"a kick is never ducked", [](Loop& l) { l.tracks[1].role = Role::Kick; }, 48000},
        {"scale 0", [](Loop& l) { l.processing_scale = 0; }, 48000},
        {"no kicks to key on", [](Loop& l) { l.tracks[0].mute = true; }, 48000},
        {"no rate", [](Loop&) {}, 0},
        {"no tempo", [](Loop& l) { l.bpm = 0; }, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new loop for each case, so that no change carries over to the next one.
        Loop l = processedLoop(1);
        c.change(l);
        const std::vector<float> env = procEnvelope(l, l.tracks[1], c.rate, 5000);
        ASSERT_EQ(env.size(), 5000u);
        for (float g : env) ASSERT_EQ(g, 1.0f);
    }
    const Loop l = processedLoop(0);
    EXPECT_TRUE(procEnvelope(l, l.tracks[1], 48000, 0).empty());
}

TEST(DuckTable, RowsFromKeyToNextKeyWithLandmarks) {
    struct Case {
        const char* curve;
        float release, depth;
        double bpm;
        float lengthBeats, keyGain, duckedGain;
    };
    // At depth 40 the duck-length shape starts at 1 - 0.95 x 0.4 = 0.62 and sinks to 0.6. A point
    // curve has its full depth at the key, so there both gains agree. The releases outside the
    // bounds show which length takes their place.
    const Case cases[] = {
        {"tight", 0.45f, 100, 120, 0.45f, 0.0f, 0.0f},
        {"pump", 0.05f, 50, 400, 0.1f, 0.5f, 0.5f},      // release below the bound: 0.1 beat
        {"smooth", 3.0f, 100, 20, 1.0f, 0.0f, 0.0f},     // above: 1 beat
        {"duck_length_tight", 0.45f, 100, 120, 0.45f, 0.05f, 0.0f},
        {"duck_length_pump", 0.01f, 40, 125, kDuckMin, 1 - 0.95f * 0.4f, 0.6f},
        {"duck_length_smooth", 5.0f, 0, 125, kDuckMax, 1.0f, 1.0f},  // depth 0: flat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        DuckTableSpec spec;
        ASSERT_TRUE(duckCurveByName(c.curve, spec.curve, spec.shape));
        spec.release = c.release;
        spec.depthPct = c.depth;
        spec.bpm = c.bpm;
        std::vector<DuckRow> rows;
        std::string error;
        ASSERT_TRUE(duckTable(spec, rows, error)) << error;
        ASSERT_GE(rows.size(), size_t(spec.steps) + 1);
        EXPECT_STREQ(rows.front().mark, "key");
        EXPECT_STREQ(rows.back().mark, "next key");
        EXPECT_NEAR(rows.front().gain, c.keyGain, 1e-6);
        EXPECT_EQ(rows.back().gain, rows.front().gain);
        // Landmarks are added between the regular rows. Strictly rising positions mean that one
        // falling on a regular row must not give a second row.
        for (size_t i = 1; i < rows.size(); ++i) ASSERT_GT(rows[i].beats, rows[i - 1].beats);
        for (const DuckRow& r : rows) {
            EXPECT_NEAR(r.ms, r.beats * 60000.0 / c.bpm, 1e-9);
            if (std::string(r.mark) == "ducked") {
                EXPECT_NEAR(r.gain, c.duckedGain, 1e-6);
            }
            if (std::string(r.mark) == "recovered") {
                int n = 0;
                // The duck-length shape has recovered at its full length, a point curve at its
                // fourth point. For tight that is 0.38, so a release of 0.45 gives 0.171 beat.
                const double at = spec.shape == 1 ? 1.0 : double(wp5CurvePoints(spec.curve, n)[3].x);
                EXPECT_NEAR(r.beats, double(c.lengthBeats) * at, 1e-9);
                EXPECT_EQ(r.gain, 1.0f);
            }
        }
        const std::string text = duckTableText(spec, rows);
        EXPECT_EQ(text.rfind(std::string("curve ") + c.curve + "  length ", 0), 0u) << text;
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), rows.size() + 2);
    }
}

TEST(DuckTable, RefusesWhatItCannotShow) {
    // 5 is not among the curve numbers 0 to 2, so it shows that a failed lookup leaves curve as it
    // was.
    int curve = 5, shape = 5;
    for (const char* bad : {"", "Tight", "duck_length", "duck_length_", "loose", "tight "})
        EXPECT_FALSE(duckCurveByName(bad, curve, shape)) << bad;
    EXPECT_EQ(curve, 5);
    struct Case {
        const char* name;
        void (*change)(DuckTableSpec&);
    };
    // The tempos lie just outside the accepted range, since the test above gets tables at 20 and
    // at 400 BPM.
    const Case cases[] = {
        {"slow", [](DuckTableSpec& s) { s.bpm = 19.9; }},
        {"fast", [](DuckTableSpec& s) { s.bpm = 400.1; }},
        {"NaN tempo", [](DuckTableSpec& s) { s.bpm = kNaN; }},
        {"negative depth", [](DuckTableSpec& s) { s.depthPct = -1; }},
        {"depth above 100", [](DuckTableSpec& s) { s.depthPct = 101; }},
        {"NaN release", [](DuckTableSpec& s) { s.release = float(kNaN); }},
        {"no rows", [](DuckTableSpec& s) { s.steps = 0; }},
        {"too many rows", [](DuckTableSpec& s) { s.steps = 1001; }},
    };
    for (const Case& c : cases) {
        DuckTableSpec s;
        c.change(s);
        // Filled beforehand, so that a refusal has to clear the rows and not merely add none.
        std::vector<DuckRow> rows(3);
        std::string error;
        EXPECT_FALSE(duckTable(s, rows, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(rows.empty()) << c.name;
    }
}

}  // namespace
}  // namespace tbx
