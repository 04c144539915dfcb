// The stream callback without an audio system: device buffers of any size
// reach the plug-in as blocks of 64 frames, each MIDI message comes before
// the block it falls in at its frame there, MIDI out leaves with the
// stream frame it was made for, the output pair lands on its channels, and
// stopping fades out and then keeps the plug-in out of the stream.

#include <gtest/gtest.h>

#include <vector>

#include "devices/stream_feeder.h"
#include "fake_backends.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 1000;  // not a multiple of 64, on purpose

struct Buffers {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Buffers(int channels, int frames) : data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 9.0f)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    float at(int channel, int frame) const { return data[static_cast<size_t>(channel)][static_cast<size_t>(frame)]; }
};

// The start of callback `n` (0-based) when callbacks come on time.
double startOf(int n) { return 100.0 + n * kFrames / kRate; }

TEST(StreamFeeder, ThousandFrameBuffersReachThePlugInAs64FrameBlocksInOrder) {
    tbxtest::RecordingPlug plug;
    tbxdev::StreamFeeder feeder(plug);
    feeder.prepare(kRate, 0, 1);
    Buffers out(2, kFrames);
    for (int n = 0; n < 3; ++n) {
        feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(n));
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(out.at(0, i), float(n * kFrames + i)) << "callback " << n << " frame " << i;
            ASSERT_EQ(out.at(1, i), 0.5f * float(n * kFrames + i));
        }
    }
    std::vector<int> sizes;
    for (int n = 0; n < 3; ++n) {
        sizes.insert(sizes.end(), 15, 64);
        sizes.push_back(40);
    }
    EXPECT_EQ(plug.blockSizes, sizes);
    double next = 0;
    for (size_t b = 0; b < plug.blockPositions.size(); ++b) {
        EXPECT_EQ(plug.blockPositions[b], next) << "block " << b;
        EXPECT_FALSE(plug.transportRunning[b]);
        next += plug.blockSizes[b];
    }
    EXPECT_EQ(feeder.framesRendered(), 3 * kFrames);
    EXPECT_EQ(feeder.callbacks(), 3u);
}

TEST(StreamFeeder, MidiComesBeforeTheBlockItFallsInAtItsFrameThere) {
    tbxtest::RecordingPlug plug;
    tbxdev::StreamFeeder feeder(plug);
    feeder.prepare(kRate, 0, 1);
    Buffers out(2, kFrames);
    const auto note = [](int n) { return iplug::IMidiMsg::NoteOn(n, 100, 0); };
    // Before the first callback: nothing to measure it against, so frame 0.
    feeder.queueMidiIn(note(1), startOf(0) - 0.5);
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(0));
    // Arriving during callback 0's period, each plays in callback 1 as far
    // after its start (half a frame in, so no rounding decides).
    const int frames[] = {0, 63, 64, 500, 999};
    for (const int f : frames) feeder.queueMidiIn(note(10 + f % 100), startOf(0) + (f + 0.5) / kRate);
    // Came in after callback 1 began: callback 2 plays it.
    feeder.queueMidiIn(note(2), startOf(1) + 10.5 / kRate);
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(1));
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(2));

    struct Seen {
        int note, block, offset;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& m : plug.midi) seen.push_back({m.msg.NoteNumber(), m.block, m.msg.mOffset});
    // 16 blocks per callback: block 16 is callback 1's first.
    const std::vector<Seen> expect{{1, 0, 0},       {10, 16, 0},     {73, 16, 63}, {74, 17, 0},
                                   {10, 16 + 7, 52}, {109, 31, 999 - 960}, {2, 32, 10}};
    EXPECT_EQ(seen.size(), expect.size());
    for (size_t i = 0; i < std::min(seen.size(), expect.size()); ++i) {
        EXPECT_EQ(seen[i].note, expect[i].note) << i;
        EXPECT_EQ(seen[i].block, expect[i].block) << "note " << seen[i].note;
        EXPECT_EQ(seen[i].offset, expect[i].offset) << "note " << seen[i].note;
    }
}

TEST(StreamFeeder, MidiOutLeavesWithItsStreamFrame) {
    tbxtest::RecordingPlug plug;
    plug.echo = true;
    tbxdev::StreamFeeder feeder(plug);
    feeder.prepare(kRate, 0, 1);
    Buffers out(2, kFrames);
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(0));
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(1));
    std::vector<int64_t> frames;
    tbxdev::TimedMidiOut m;
    while (feeder.popMidiOut(m)) {
        EXPECT_TRUE(m.msg.IsNoteOn());
        frames.push_back(m.frame);
    }
    ASSERT_EQ(frames.size(), 32u);
    EXPECT_EQ(frames[0], 3);
    EXPECT_EQ(frames[15], 960 + 3);
    EXPECT_EQ(frames[16], 1000 + 3);  // callback 1 starts a new run of blocks at frame 1000
    EXPECT_EQ(plug.MidiOutDropped(), 0u);
}

TEST(StreamFeeder, TheOutputPairLandsOnItsChannels) {
    // Outputs 4 and 3 of a four-channel stream; the others stay silent.
    {
        tbxtest::RecordingPlug plug;
        tbxdev::StreamFeeder feeder(plug);
        feeder.prepare(kRate, 3, 2);
        Buffers out(4, 100);
        feeder.renderAt(out.ptrs.data(), 4, 100, false, startOf(0));
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(out.at(0, i), 0.0f);
            ASSERT_EQ(out.at(1, i), 0.0f);
            ASSERT_EQ(out.at(2, i), 0.5f * float(i));
            ASSERT_EQ(out.at(3, i), float(i));
        }
    }
    // A mono device: both halves mixed into its one channel.
    {
        tbxtest::RecordingPlug plug;
        tbxdev::StreamFeeder feeder(plug);
        feeder.prepare(kRate, 0, 0);
        Buffers out(1, 100);
        feeder.renderAt(out.ptrs.data(), 1, 100, false, startOf(0));
        for (int i = 0; i < 100; ++i) ASSERT_EQ(out.at(0, i), 0.75f * float(i));
    }
    // A stream narrower than the pair: silence, and the plug-in is not run.
    {
        tbxtest::RecordingPlug plug;
        tbxdev::StreamFeeder feeder(plug);
        feeder.prepare(kRate, 0, 1);
        Buffers out(1, 100);
        feeder.renderAt(out.ptrs.data(), 1, 100, false, startOf(0));
        EXPECT_EQ(out.at(0, 50), 0.0f);
        EXPECT_EQ(plug.blocks, 0);
    }
}

TEST(StreamFeeder, StoppingFadesOutThenKeepsThePlugInOutAndCountsUnderflows) {
    tbxtest::RecordingPlug plug;
    tbxdev::StreamFeeder feeder(plug);
    feeder.prepare(kRate, 0, 1);
    Buffers out(2, kFrames);
    feeder.renderAt(out.ptrs.data(), 2, kFrames, true, startOf(0));
    EXPECT_EQ(feeder.xruns(), 1u);
    EXPECT_FALSE(feeder.faded());

    feeder.requestFade();
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(1));
    EXPECT_TRUE(feeder.faded());
    // Full level at the start, falling steadily to silence at the end.
    EXPECT_NEAR(out.at(0, 0), 1000.0f, 1.0f);
    EXPECT_NEAR(out.at(0, 500), 1500.0f * 0.499f, 1.0f);
    EXPECT_EQ(out.at(0, kFrames - 1), 0.0f);
    const int blocks = plug.blocks;

    feeder.renderAt(out.ptrs.data(), 2, kFrames, true, startOf(2));
    EXPECT_EQ(plug.blocks, blocks);
    EXPECT_EQ(out.at(0, 10), 0.0f);
    EXPECT_EQ(out.at(1, 10), 0.0f);
    EXPECT_EQ(feeder.xruns(), 2u);

    // A new stream plays again from frame 0.
    feeder.prepare(kRate, 0, 1);
    feeder.renderAt(out.ptrs.data(), 2, kFrames, false, startOf(3));
    EXPECT_FALSE(feeder.faded());
    EXPECT_EQ(out.at(0, 7), 7.0f);
}

}  // namespace
