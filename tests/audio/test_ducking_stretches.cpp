// The pump and the per-part ducking written a stretch at a time (as the
// renderer does, a block at a time) give exactly the per-frame gains, for
// any stretch: from frame 0, mid-loop, across the loop end and past it.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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
        if (std::string(c.name) == "one slow kick") {
            EXPECT_GT(ones, 0u);
        }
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


// The player's cursor against procGain, position by position, with one cursor
// carried through each walk so that its remembered place is what is tested:
// small steps as frames advance (into and across the loop end, from a
// negative start), large steps that pass many keys at once, landings exactly
// on keys and just either side, backward jumps and positions that are not
// finite or far outside the loop.
struct Settings {
    int shape;
    int curve;
    float depth;
    float release;
    double spb;
};

std::vector<std::vector<double>> cursorWalks(const std::vector<double>& keys, double L) {
    std::vector<std::vector<double>> walks;
    const double bpf = 2.0 / 48000.0;  // 120 BPM at 48 kHz
    for (const double start : {0.0, L - 0.05, -0.3}) {
        std::vector<double> w;
        for (int j = 0; j < 4000; ++j) w.push_back(start + j * bpf);
        walks.push_back(w);
    }
    for (const double step : {0.37, 1.0, 0.08 * 7, 5.3, L + 0.25}) {
        std::vector<double> w;
        for (int j = 0; j < 200; ++j) w.push_back(j * step);
        walks.push_back(w);
    }
    std::vector<double> onKeys;
    for (const double k : keys)
        for (const double p : {std::nextafter(k, -1e9), k, std::nextafter(k, 1e9)}) onKeys.push_back(p);
    walks.push_back(onKeys);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    walks.push_back({3.0, 2.9, 2.9, 15.999, 0.0, -0.0, -1e-300, 7.0, nan, 7.1, -L, L, 2.0 * L + 0.5, 1e18, -1e18, 4.0,
                     inf, 4.5, -inf, 4.25, std::numeric_limits<double>::denorm_min(), std::nextafter(L, 0.0), 12.0,
                     0.1, 11.9, 11.95, -5.5, 3.3});
    return walks;
}

TEST(ProcCursor, EveryPositionIsProcGainBitForBit) {
    const double L = 16.0;
    std::vector<double> beats, dense;
    for (int b = 0; b < 16; ++b) beats.insert(beats.end(), {double(b), b + 0.5});
    beats.insert(beats.end(), {2.0, 2.0, 15.9995});  // a repeated key; one within a millisecond of the end
    std::sort(beats.begin(), beats.end());
    for (int i = 0; i < 200; ++i) dense.push_back(i * 0.08);
    const std::vector<std::pair<const char*, std::vector<double>>> keySets = {
        {"no keys", {}}, {"one key at 0", {0.0}}, {"one key mid-loop", {7.3}}, {"many keys", beats},
        {"dense keys", dense}};

    std::vector<Settings> settings;
    for (const int shape : {0, 1})
        for (const int curve : {0, 1, 2, 7}) settings.push_back({shape, curve, 0.7f, 0.4f, 0.5});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    settings.insert(settings.end(), {
                                        {0, 0, 1.5f, nan, 60.0 / 174.0},  // depth held at 1, shortest release
                                        {1, 1, 1.5f, 100.0f, 0.5},        // longest duck
                                        {0, 2, 0.0f, 0.4f, 0.5},          // no depth: all 1
                                        {1, 0, 0.7f, 0.4f, 0.0},          // no tempo: all 1
                                        {1, 2, 0.7f, nan, 0.02},          // a fall shorter than 3 ms
                                    });

    for (const auto& [name, keys] : keySets)
        for (const Settings& st : settings) {
            SCOPED_TRACE(testing::Message() << name << ", shape " << st.shape << ", curve " << st.curve << ", depth "
                                            << st.depth << ", spb " << st.spb);
            ProcCursor cur;
            cur.bind(keys.data(), keys.size(), L, st.depth, st.release, st.curve, st.spb, st.shape);
            for (const std::vector<double>& walk : cursorWalks(keys, L))
                for (const double pos : walk) {
                    const float want = procGain(keys.data(), keys.size(), L, pos, st.depth, st.release, st.curve,
                                                st.spb, st.shape);
                    ASSERT_EQ(std::bit_cast<uint32_t>(cur.gainAt(pos)), std::bit_cast<uint32_t>(want))
                        << "at " << pos;
                }
        }
}

// A cursor bound again keeps no wrong idea of where it is: to other keys, to
// the same storage refilled with other keys (a new snapshot where the old one
// was), and to other settings.
TEST(ProcCursor, RebindingFollowsTheNewKeys) {
    const double L = 8.0;
    std::vector<double> keys = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    const std::vector<double> other = {0.25, 6.5};
    ProcCursor cur;
    auto check = [&](const std::vector<double>& k, int shape, double from) {
        cur.bind(k.data(), k.size(), L, 0.8f, 0.5f, 1, 0.5, shape);
        for (int j = 0; j < 400; ++j) {
            const double pos = from + j * 0.01;
            ASSERT_EQ(cur.gainAt(pos), procGain(k.data(), k.size(), L, pos, 0.8f, 0.5f, 1, 0.5, shape)) << pos;
        }
    };
    check(keys, 0, 6.0);
    check(other, 0, 6.2);
    check(keys, 0, 6.3);
    for (double& k : keys) k = k * 0.5 + 3.9;  // same storage, same count, other keys
    check(keys, 1, 0.5);
    check(keys, 0, 7.0);
    cur.clear();
    EXPECT_EQ(cur.gainAt(4.0), 1.0f);
}

}  // namespace
}  // namespace tbx
