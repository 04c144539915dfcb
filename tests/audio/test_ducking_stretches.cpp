// The pump and the per-part ducking written a stretch at a time (as the
// renderer does, a block at a time) give exactly the per-frame gains, for
// any stretch: from frame 0, mid-loop, across the loop end and past it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/ducking.h"
#include "model/loop.h"
#include "packages/proc_gain.h"
#include "packages/processing.h"

namespace tbx {
namespace {

Track kicks(std::vector<int> steps, int nudgeMs = 0) {
    Track k;
    k.id = "kick";
    k.role = Role::Kick;
    for (const int s : steps) {
        k.notes.push_back(plainHit(s, 100));
        k.notes.back().nudge_ms = nudgeMs;
    }
    return k;
}

struct Case {
    const char* name;
    float bpm;
    int bars;
    std::vector<int> steps;  // the kick's
    int nudgeMs;
    int rate;
};

// Four to the floor; one kick in four bars at 40 BPM, whose long recovery
// reaches exactly 1 (the gain there is not worked out); a kick nudged so
// far back it wraps to the loop's end; 8 and 192 kHz.
const Case kCases[] = {
    {"four on the floor", 125.0f, 2, {0, 4, 8, 12, 16, 20, 24, 28}, 0, 48000},
    {"one slow kick", 40.0f, 4, {8}, 0, 8000},
    {"wrapped kick", 124.0f, 1, {0, 10}, -200, 44100},
    {"fast rate", 174.0f, 1, {0, 6, 11}, 7, 192000},
};

// Stretches of a loop of F frames: the first frames, odd sizes inside,
// across the loop end into the next cycle, and one frame.
std::vector<std::pair<size_t, size_t>> stretches(size_t F) {
    return {{0, 4096}, {4095, 4097}, {F / 3, 1}, {F / 2 - 17, 10007}, {F - 300, 1200}, {F - 1, 1}};
}

double loopSeconds(const Loop& l) { return double(l.bars) * double(l.steps_per_bar) * 0.25 * 60.0 / double(l.bpm); }

TEST(PumpEnvelope, AnyStretchIsTheGainOfEachFrame) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Loop l;
        l.bpm = c.bpm;
        l.bars = c.bars;
        l.steps_per_bar = 16;
        l.sidechain = 80;
        l.tracks = {kicks(c.steps, c.nudgeMs)};
        const double L = loopSeconds(l);
        std::vector<double> keys = kickTimesSec(l);
        for (double& k : keys) k = wrapInto(k, L);
        std::sort(keys.begin(), keys.end());
        const size_t F = size_t(std::llround(L * c.rate));
        const PumpEnvelope pump(l, c.rate);
        ASSERT_TRUE(pump.active());
        size_t ones = 0;
        for (const auto& [first, count] : stretches(F)) {
            std::vector<float> got(count, -1.0f);
            pump.fill(first, count, got.data());
            for (size_t k = 0; k < count; ++k) {
                const double t = double(first + k) / c.rate;
                const float want = duckAt(t, keys.data(), keys.size(), L, 1.0, 80, 60.0 / double(c.bpm) * 0.25);
                ASSERT_EQ(got[k], want) << "frame " << first + k;
                ones += got[k] == 1.0f;
            }
        }
        // The whole envelope is the same stretch from 0.
        const std::vector<float> whole = duckEnvelope(l, c.rate, F);
        std::vector<float> again(F);
        pump.fill(0, F, again.data());
        EXPECT_EQ(whole, again);
        if (std::string(c.name) == "one slow kick") EXPECT_GT(ones, 0u);
    }
}

TEST(ProcEnvelope, AnyStretchIsTheGainOfEachFrame) {
    for (const Case& c : kCases)
        for (const int shape : {0, 1})
            for (const int mode : {0, 1}) {
                SCOPED_TRACE(testing::Message() << c.name << ", shape " << shape << ", mode " << mode);
                Loop l;
                l.bpm = c.bpm;
                l.bars = c.bars;
                l.steps_per_bar = 16;
                l.processing = 1;
                l.processing_scale = 90;
                l.tracks = {kicks(c.steps, c.nudgeMs)};
                Track hat;
                hat.id = "hat";
                hat.role = Role::ClosedHat;
                hat.processing.on = true;
                hat.processing.mode = mode;
                hat.processing.amount = 70;
                hat.processing.curve = 1;
                hat.processing.phase = -0.1f;
                hat.processing.release = 0.35f;
                hat.processing.shape = shape;
                l.tracks.push_back(hat);
                ASSERT_TRUE(procActive(l, l.tracks[1]));
                const double beats = loopBeats(l);
                const std::vector<double> keys = procKeys(hat.processing, kickBeatsOf(l), beats);
                const double bpm = double(c.bpm);
                const size_t F = size_t(std::llround(loopSeconds(l) * c.rate));
                const ProcEnvelope env(l, l.tracks[1], c.rate);
                ASSERT_TRUE(env.active());
                for (const auto& [first, count] : stretches(F)) {
                    std::vector<float> got(count, -1.0f);
                    env.fill(first, count, got.data());
                    for (size_t k = 0; k < count; ++k) {
                        const double pos = (double(first + k) / c.rate) * (bpm / 60.0);
                        const float want = procGain(keys.data(), keys.size(), beats, pos, procDepth(l, l.tracks[1]),
                                                    0.35f, 1, 60.0 / bpm, shape);
                        ASSERT_EQ(got[k], want) << "frame " << first + k;
                    }
                }
            }
}

}  // namespace
}  // namespace tbx
