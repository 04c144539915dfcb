/*
 * Checks the per-block gain stages: the output switch, the master volume ramp, the kick-driven
 * pump, per-part ducking and the peak meters. The tests feed a stage one or more blocks and
 * compare single frames with curves written as plain arithmetic at 48 kHz. State such as the fade
 * position, the last gain, queued kicks and the frame count carries over between blocks, so
 * several cases run earlier blocks only to reach the state they check. Snapshots belong to the
 * test and are lent to the stages by pointer, so they must outlive the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio/ducking.h"
#include "audio/gain_stages.h"
#include "audio/snapshot.h"

namespace tbx {
namespace {

constexpr double kRate = 48000.0;
constexpr int kRamp = 240;  // 5 ms at 48 kHz

// One block of the output switch: the host's state and where it changed.
struct SwitchBlock {
    bool outputOn;
    bool bypassed;
    int hostOffset;  // -1: no offset from the host
    int n;
    // Of the n frames, those covered by the switch's per-frame gains; frames past m still go
    // through apply.
    int m;
};

struct SwitchCase {
    const char* name;
    bool startOn;
    std::vector<SwitchBlock> before;  // blocks run first
    SwitchBlock block;
    std::function<float(int)> gain;  // expected gain of every frame of `block`
    std::function<bool(int)> on;
};

// The first frame of the fade is already one step down: with `from` at 100, frame 100 has 239/240
// and frame 339 reaches 0. Before `from` the result would exceed 1, so callers handle those frames
// themselves.
float fall(int from, int j) { return static_cast<float>(std::max(kRamp - 1 - (j - from), 0)) / kRamp; }

TEST(OutputSwitch, GainOfEveryFrame) {
    // Turning off fades over 240 frames, turning on from silence jumps straight to full gain, and
    // turning on during a fade climbs from where it stands. There, 100 frames of fall leave
    // 140/240, so frame 0 is at 141/240 and frame 99 is the first at full gain.
    const SwitchCase cases[] = {
        {"off at frame 100 of 512: full before, silent within 240 frames",
         true,
         {},
         {false, false, 100, 512, 512},
         [](int j) { return j < 100 ? 1.0f : fall(100, j); },
         [](int j) { return j < 100; }},
        {"on from silence at frame 50: full gain on that very frame",
         false,
         {},
         {true, false, 50, 512, 512},
         [](int j) { return j < 50 ? 0.0f : 1.0f; },
         [](int j) { return j >= 50; }},
        {"an offset past the block counts from the start",
         true,
         {},
         {false, false, 600, 512, 512},
         [](int j) { return fall(0, j); },
         [](int) { return false; }},
        {"host bypass switches off like the parameter",
         true,
         {},
         {true, true, -1, 512, 512},
         [](int j) { return fall(0, j); },
         [](int) { return false; }},
        {"on again during the fade climbs back at the same rate",
         true,
         {{false, false, -1, 100, 100}},
         {true, false, -1, 512, 512},
         [](int j) { return std::min(140 + j + 1, kRamp) / static_cast<float>(kRamp); },
         [](int) { return true; }},
        {"frames beyond the buffer step the same ramp on",
         true,
         {},
         {false, false, 100, 512, 256},
         [](int j) { return j < 100 ? 1.0f : fall(100, j); },
         [](int j) { return j < 100; }},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSwitch sw;
        sw.reset(4096, c.startOn, false);
        std::vector<float> left(4096), right(4096);
        auto run = [&](const SwitchBlock& b) {
            // The order matters: the offset is noted first, begin takes it and lays out the gains,
            // and apply uses them.
            sw.noteChange(b.hostOffset >= 0, b.hostOffset);
            sw.begin(b.bypassed, b.outputOn, b.n, b.m, kRate);
            std::fill(left.begin(), left.end(), 1.0f);
            std::fill(right.begin(), right.end(), -0.5f);
            sw.apply(left.data(), right.data(), b.n);
        };
        for (const SwitchBlock& b : c.before) run(b);
        run(c.block);
        EXPECT_EQ(sw.hostBypass.load(), c.block.bypassed);
        EXPECT_EQ(sw.outputOffset.load(), -1);  // taken by the block
        for (int j = 0; j < c.block.n; ++j) {
            const float g = c.gain(j);
            ASSERT_FLOAT_EQ(left[static_cast<size_t>(j)], g) << "frame " << j;
            ASSERT_FLOAT_EQ(right[static_cast<size_t>(j)], -0.5f * g) << "frame " << j;
            ASSERT_EQ(sw.onAt(j), c.on(j)) << "frame " << j;
            // gainAt and silentAt are read only for the first m frames; past them the gain is
            // checked through the output alone.
            if (j < c.block.m) {
                ASSERT_FLOAT_EQ(sw.gainAt(j), g) << "frame " << j;
                // Voices and the reverb stop where the switch is off and
                // faded out, never during the fade.
                ASSERT_EQ(sw.silentAt(j), !c.on(j) && g == 0.0f) << "frame " << j;
            }
        }
    }
}

TEST(OutputSwitch, AnOpenBlockIsLeftAloneAndARecoveringOneIsNot) {
    OutputSwitch sw;
    sw.reset(4096, true, false);
    std::vector<float> left(128, 0.3f), right(128, 0.7f);
    sw.begin(false, true, 64, 64, kRate);
    sw.apply(left.data(), right.data(), 64);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.3f; }));
    EXPECT_FALSE(sw.silencedAtEnd());

    // Off for 100 frames, then on again: the next 128-frame block starts on
    // the way up and reaches full gain inside it; its first frames must
    // still be scaled.
    sw.begin(false, false, 100, 100, kRate);
    // 100 frames down leave 140/240 and 10 frames up make 150/240, so the next block starts at
    // 151/240 and is full from frame 89 on.
    sw.begin(false, true, 10, 10, kRate);
    std::fill(left.begin(), left.end(), 1.0f);
    sw.begin(false, true, 128, 128, kRate);  // both states on, climbing
    // After begin, gain() already gives the value at the block's end, so a 1 here is no sign that
    // apply may skip the block.
    ASSERT_EQ(sw.gain(), 1.0f);
    sw.apply(left.data(), right.data(), 128);
    EXPECT_FLOAT_EQ(left[0], 151.0f / kRamp);
    EXPECT_EQ(left[127], 1.0f);
}

TEST(OutputSwitch, ResetPutsItAtRest) {
    OutputSwitch sw;
    sw.reset(4096, true, false);
    sw.noteChange(true, 77);
    // The pending change at frame 77 belongs to the time before the reset, which has to drop it
    // and take up the new state at once, without a fade.
    sw.reset(4096, false, false);
    EXPECT_EQ(sw.outputOffset.load(), -1);
    EXPECT_TRUE(sw.silencedAtEnd());
    sw.reset(4096, true, true);  // bypassed: off
    EXPECT_TRUE(sw.silencedAtEnd());
    // Only a host change above frame 0 is kept.
    sw.noteChange(false, 77);
    EXPECT_EQ(sw.outputOffset.load(), -1);
    // Offset 0 is the start of the block, where a change without an offset lands anyway, so
    // nothing has to be stored.
    sw.noteChange(true, 0);
    EXPECT_EQ(sw.outputOffset.load(), -1);
}

TEST(VolumeRamp, SilenceAtTheFloorAndALinearRampBetweenBlocks) {
    struct Case {
        const char* name;
        std::vector<float> dbs;  // one per block, the last one checked
        std::function<float(int)> gain;
    };
    const float six = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const int n = 256;
    // A ramp runs from the last block's target to the new one, with (j + 1) / n of the way done at
    // frame j. From 0 dB to -6 dB that gives about 0.998 at frame 0 and 0.501 at frame 255. With
    // no earlier block there is nothing to ramp from, so the gain is constant.
    const Case cases[] = {
        {"-60 dB is exact silence", {-60.0f}, [](int) { return 0.0f; }},
        {"below -60 dB too", {-80.0f, -70.0f}, [](int) { return 0.0f; }},
        {"the first block after a reset starts at its target", {-6.0f}, [six](int) { return six; }},
        {"0 dB to -6 dB ramps linearly across one block",
         {0.0f, -6.0f},
         [six](int j) { return 1.0f + static_cast<float>(j + 1) * (six - 1.0f) / n; }},
        {"-60 dB to +6 dB rises from silence", {-60.0f, 6.0f},
         [](int j) { return static_cast<float>(j + 1) * static_cast<float>(std::pow(10.0, 0.3)) / n; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeRamp v;
        v.reset();
        for (float db : c.dbs) v.begin(db, n);
        for (int j = 0; j < n; ++j) ASSERT_NEAR(v.gainAt(j), c.gain(j), 1e-6) << "frame " << j;
        // Compared exactly because the next block ramps from this value; a gap between them would
        // make a step at the block edge.
        EXPECT_EQ(v.gainAt(n - 1), v.masterGainPrev());  // the target exactly on the last frame
    }
    VolumeRamp silent;
    silent.begin(-60.0f, 64);
    silent.begin(-60.0f, 64);
    for (int j = 0; j < 64; ++j) ASSERT_EQ(silent.gainAt(j), 0.0f);
}

std::unique_ptr<Snapshot> pumpSnapshot(int pct) {
    auto s = std::make_unique<Snapshot>();
    s->loopBeats = 4.0;
    s->bpm = 120.0f;
    s->pumpPct = pct;
    s->kickBeats = {0.0, 2.0};
    return s;
}

TEST(Pump, DipsAfterEachKickOnlyWhileTheClockRuns) {
    const double bpf = 2.0 / kRate;  // 120 BPM
    const int m = 1024;
    auto on = pumpSnapshot(60);
    auto off = pumpSnapshot(0);
    auto noKicks = pumpSnapshot(60);
    // Keeps the depth of 60, so only the missing kicks can be the reason for a flat gain.
    noKicks->kickBeats.clear();
    struct Case {
        const char* name;
        const Snapshot* snap;
        bool clock;
        bool dips;
    };
    const Case cases[] = {
        {"pump on, clock running", on.get(), true, true},
        {"clock stopped", on.get(), false, false},
        {"depth 0", off.get(), true, false},
        {"no kicks", noKicks.get(), true, false},
        {"no snapshot", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pump p;
        p.reset(4096);
        p.run(c.snap, c.clock, BlockClock{0.0, 0, bpf}, kRate, m);
        if (!c.dips) {
            for (int j = 0; j < m; ++j) ASSERT_EQ(p.gainAt(j), 1.0f) << j;
            continue;
        }
        // Untouched on the kick, at the bottom 4 ms (192 frames) later.
        EXPECT_EQ(p.gainAt(0), 1.0f);
        // The depth of 60 percent is scaled by 0.85, so the bottom lies at 1 - 0.51 = 0.49.
        EXPECT_NEAR(p.gainAt(192), 1.0 - 0.6 * 0.85, 1e-5);
        EXPECT_GT(p.gainAt(m - 1), p.gainAt(192));
    }
    // The clock's position carries into the curve: from beat 1.9 the kick
    // at beat 2 falls 0.1 beat (2400 frames) into the block.
    Pump late;
    late.reset(4096);
    late.run(on.get(), true, BlockClock{1.9, 0, bpf}, kRate, 4096);
    // The kick at beat 0 is 1.9 beats back, or 45600 frames, so its dip has to be over by now.
    EXPECT_GT(late.gainAt(0), 0.99f);
    EXPECT_GT(late.gainAt(2399), 0.99f);
    EXPECT_NEAR(late.gainAt(2400 + 192), 1.0 - 0.6 * 0.85, 1e-4);
}

// A snapshot whose part 2 ducks: to the kick (keyMode 1) or to every beat.
std::unique_ptr<Snapshot> duckSnapshot(int keyMode, int shape = 0, float phase = 0.0f) {
    auto s = std::make_unique<Snapshot>();
    s->loopBeats = 4.0;
    s->bpm = 120.0f;
    s->anyProc = true;
    ProcSlot& p = s->procSlots[2];
    p.active = true;
    p.keys = keyMode == 1 ? std::vector<double>{0.0, 2.0} : std::vector<double>{0.0, 1.0, 2.0, 3.0};
    p.depth = 0.8f;
    p.release = 0.45f;
    p.curve = 0;
    p.keyMode = keyMode;
    p.phase = phase;
    p.shape = shape;
    return s;
}

// The block only borrows its inputs: the snapshot and kicks.data() are raw pointers, so both must
// live until run returns. Each kick is a frame offset within the block.
DuckBlock notesBlock(const Snapshot* s, int n, const std::vector<int32_t>& kicks) {
    DuckBlock b;
    b.snap = s;
    b.rate = kRate;
    b.n = n;
    b.m = n;
    b.notesMode = true;
    b.hostTempo = 120.0;
    b.hostKicks = kicks.data();
    b.hostKickCount = static_cast<int>(kicks.size());
    return b;
}

// The gain never moves faster than the slew limit of its shape.
void expectSlewLimited(const PartDucking& d, int part, int m, float startGain, float maxStep) {
    float prev = startGain;
    for (int j = 0; j < m; ++j) {
        // The factor 1.0001 leaves room for float rounding. As `prev` begins with the gain before
        // frame 0, a jump at the block edge is caught too.
        ASSERT_LE(std::fabs(d.gainAt(part, j) - prev), maxStep * 1.0001f) << "frame " << j;
        prev = d.gainAt(part, j);
    }
}

TEST(PartDucking, KeyedToTheKickDucksOnlyAfterAHostKick) {
    for (int shape : {0, 1}) {
        SCOPED_TRACE(shape == 1 ? "duck-length shape" : "preset curve");
        auto s = duckSnapshot(1, shape);
        auto d = std::make_unique<PartDucking>();
        d->reset(4096);
        const std::vector<int32_t> none;
        // No kick has arrived yet: the part is in use but must hold exactly 1, even though its
        // snapshot lists keys at beats 0 and 2.
        d->run(notesBlock(s.get(), 512, none));
        ASSERT_TRUE(d->used(2));
        for (int j = 0; j < 512; ++j) ASSERT_EQ(d->gainAt(2, j), 1.0f) << j;
        EXPECT_EQ(d->partDuck[2].load(), 1.0f);
        EXPECT_FALSE(d->used(3));  // no processing: left alone

        const std::vector<int32_t> kick{100};
        d->run(notesBlock(s.get(), 2048, kick));
        // Kick times count frames since the reset, not within the block: 512 from the first run
        // plus offset 100.
        EXPECT_EQ(d->lastKick(2), 512 + 100);
        for (int j = 0; j < 100; ++j) ASSERT_EQ(d->gainAt(2, j), 1.0f) << j;
        float lowest = 1.0f;
        for (int j = 0; j < 2048; ++j) lowest = std::min(lowest, d->gainAt(2, j));
        EXPECT_LT(lowest, 0.5f);
        // A full swing between 1 and 0 takes at least 1 ms for shape 1 and 0.5 ms for shape 0,
        // which is 1/48 or 1/24 a frame.
        expectSlewLimited(*d, 2, 2048, 1.0f, static_cast<float>(1.0 / ((shape == 1 ? 0.001 : 0.0005) * kRate)));
        EXPECT_EQ(d->partDuck[2].load(), d->gainAt(2, 2047));
        EXPECT_EQ(d->frameClock(), 512 + 2048);
    }
}

TEST(PartDucking, HostKicksWaitForTheirPhaseAndTheQueueKeepsTheNewest) {
    // A phase of a quarter beat at 120 BPM delays each kick by 6000 frames.
    auto s = duckSnapshot(1, 0, 0.25f);
    auto d = std::make_unique<PartDucking>();
    d->reset(4096);
    // Offsets 0 to 8 fall due at frames 6000 to 6008. They are one more than the queue holds, so
    // the kick due at 6000 is pushed out.
    const std::vector<int32_t> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<int32_t> none;
    d->run(notesBlock(s.get(), 500, nine));
    EXPECT_EQ(d->queued(2), kKickQueue);  // the oldest was dropped
    EXPECT_EQ(d->lastKick(2), PartDucking::kNoKick);
    for (int j = 0; j < 500; ++j) ASSERT_EQ(d->gainAt(2, j), 1.0f);
    // Eleven more blocks of 500 frames bring the clock to 6000 with no kick due yet; the one-frame
    // blocks after that look at frames 6000 and 6001 singly.
    for (int b = 1; b < 12; ++b) d->run(notesBlock(s.get(), 500, none));
    ASSERT_EQ(d->frameClock(), 6000);
    d->run(notesBlock(s.get(), 1, none));
    // The kick due at frame 6000 was the one dropped.
    EXPECT_EQ(d->lastKick(2), PartDucking::kNoKick);
    d->run(notesBlock(s.get(), 1, none));
    EXPECT_EQ(d->lastKick(2), 6001);
    // Plays out the seven kicks left, due at 6002 to 6008, so the last one is remembered and the
    // queue is empty.
    d->run(notesBlock(s.get(), 512, none));
    EXPECT_EQ(d->lastKick(2), 6008);
    EXPECT_EQ(d->queued(2), 0);
    EXPECT_LT(d->gain(2), 1.0f);
}

TEST(PartDucking, LoopKeysWhileTheClockRunsThenRecovery) {
    auto s = duckSnapshot(0);
    auto d = std::make_unique<PartDucking>();
    d->reset(4096);
    DuckBlock b;
    b.snap = s.get();
    b.rate = kRate;
    b.n = b.m = 4096;
    b.clockRuns = true;
    b.clock.origin = 0.0;
    b.clock.bpf = 2.0 / kRate;
    d->run(b);
    ASSERT_TRUE(d->used(2));
    float lowest = 1.0f;
    for (int j = 0; j < 4096; ++j) lowest = std::min(lowest, d->gainAt(2, j));
    EXPECT_LT(lowest, 0.5f);
    expectSlewLimited(*d, 2, 4096, 1.0f, static_cast<float>(1.0 / (0.0005 * kRate)));

    // Stop the clock in the middle of a dip: the gain rises back by the
    // slew limit, then the part rests.
    b.n = b.m = 256;
    b.clock.origin = 0.001;  // just after a key: deep in the dip
    d->run(b);
    const float dipped = d->gain(2);
    ASSERT_LT(dipped, 0.5f);
    b.clockRuns = false;
    d->run(b);
    ASSERT_TRUE(d->used(2));
    // This is 1/24 a frame, so even from a gain of 0 the way back takes 24 frames and ends well
    // inside the 256-frame block.
    const float step = static_cast<float>(1.0 / (0.0005 * kRate));
    for (int j = 0; j < 256; ++j)
        ASSERT_NEAR(d->gainAt(2, j), std::min(1.0f, dipped + static_cast<float>(j + 1) * step), 1e-5) << j;
    EXPECT_EQ(d->gain(2), 1.0f);
    // Only the block after the recovery counts as rest; the one that carried the rise had to stay
    // in use.
    d->run(b);
    EXPECT_FALSE(d->used(2));
    EXPECT_EQ(d->partDuck[2].load(), 1.0f);
}

TEST(PartDucking, PartsAtRestDoNoWork) {
    auto plain = std::make_unique<Snapshot>();  // no processing at all
    auto kickKeyed = duckSnapshot(1);
    struct Case {
        const char* name;
        const Snapshot* snap;
        bool notesMode;
        bool clock;
    };
    // In the last case the part does have processing, but loop mode with the clock stopped gives
    // it no key positions, and no dip is left to recover from.
    const Case cases[] = {
        {"no snapshot", nullptr, true, true},
        {"no processing", plain.get(), true, true},
        {"keyed to the kick, loop mode, clock stopped", kickKeyed.get(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = std::make_unique<PartDucking>();
        d->reset(4096);
        DuckBlock b;
        b.snap = c.snap;
        b.rate = kRate;
        b.n = b.m = 512;
        b.notesMode = c.notesMode;
        b.clockRuns = c.clock;
        b.clock.bpf = 2.0 / kRate;
        d->run(b);
        for (int i = 0; i < kDuckParts; ++i) {
            EXPECT_FALSE(d->used(i)) << i;
            EXPECT_EQ(d->partDuck[static_cast<size_t>(i)].load(), 1.0f) << i;
        }
    }
}

TEST(PartDucking, NotesModeUsesTheHostClockForBeatKeys) {
    // Keyed to every beat, play mode 1, no loop clock: the host's running
    // transport places the keys.
    auto s = duckSnapshot(0);
    auto d = std::make_unique<PartDucking>();
    d->reset(4096);
    DuckBlock b;
    b.snap = s.get();
    b.rate = kRate;
    b.n = b.m = 2048;
    b.notesMode = true;
    b.hostRuns = true;
    b.hostPos = 0.0;
    b.hostTempo = 120.0;
    d->run(b);
    ASSERT_TRUE(d->used(2));
    EXPECT_LT(d->gain(2), 1.0f);
    // Without a running host nothing places the keys.
    auto e = std::make_unique<PartDucking>();
    // A fresh object, because the first one is still partly ducked and would stay in use while it
    // recovers.
    e->reset(4096);
    b.hostRuns = false;
    e->run(b);
    EXPECT_FALSE(e->used(2));
}

TEST(Meters, RaiseNeverLowersAndTheSwitchSilencesParts) {
    struct Case {
        const char* name;
        float partBefore;
        float voicePeak;
        bool silenced;
        float partAfter;
    };
    const Case cases[] = {
        {"a louder block raises", 0.2f, 0.5f, false, 0.5f},
        {"a quieter block leaves it", 0.7f, 0.5f, false, 0.7f},
        {"switched off and silent: parts stay", 0.2f, 0.5f, true, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = std::make_unique<Meters>();
        m->partPeak[4] = c.partBefore;
        // notePart is not told about the switch and endBlock is, so whether a part's peak counts
        // can only be settled at the end of the block.
        m->beginBlock();
        m->notePart(4, c.voicePeak);
        m->notePart(-2, 0.9f);  // an audition voice has no part meter
        m->notePart(40, 0.9f);  // beyond the metered parts
        const float left[] = {0.1f, -0.6f, 0.2f};
        const float right[] = {0.3f, 0.1f, -0.25f};
        m->endBlock(c.silenced, left, right, 3);
        EXPECT_EQ(m->partPeak[4].load(), c.partAfter);
        // The master peak is the largest absolute value over both channels, here the -0.6 on the
        // left, and it is taken even when the parts are silenced.
        EXPECT_EQ(m->masterPeak.load(), 0.6f);
    }
}

}  // namespace
}  // namespace tbx
