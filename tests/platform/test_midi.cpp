// MIDI messages and the MIDI-out queue: the message helpers read status bytes
// the way senders mean them, and the queue between the audio thread and the
// host loses nothing while it has room, keeps order, and counts exactly what
// it had to drop, with a real producer and consumer thread on either side.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "plug/midi.h"

namespace {

using iplug::IMidiMsg;

TEST(MidiMsg, StatusBytesReadAsSendersMeanThem) {
    const struct {
        uint8_t status, data1, data2;
        IMidiMsg::EStatusMsg kind;
        int channel;
        bool on, off;
        int note, velocity, control;
    } cases[] = {
        {0x90, 60, 100, IMidiMsg::kNoteOn, 0, true, false, 60, 100, -1},
        {0x93, 60, 0, IMidiMsg::kNoteOn, 3, false, true, 60, 0, -1},  // velocity 0 ends the note
        {0x8F, 36, 64, IMidiMsg::kNoteOff, 15, false, true, 36, 64, -1},
        {0xA0, 42, 10, IMidiMsg::kPolyAftertouch, 0, false, false, 42, -1, -1},
        {0xB1, 123, 0, IMidiMsg::kControlChange, 1, false, false, -1, -1, 123},
        {0xE0, 0, 64, IMidiMsg::kPitchWheel, 0, false, false, -1, -1, -1},
        {0xF8, 0, 0, IMidiMsg::kNone, 8, false, false, -1, -1, -1},  // clock: a system message
        {0x45, 1, 2, IMidiMsg::kNone, 5, false, false, -1, -1, -1},  // a data byte, no status
    };
    for (const auto& c : cases) {
        const IMidiMsg m(7, c.status, c.data1, c.data2);
        SCOPED_TRACE(testing::Message() << std::hex << int{c.status});
        EXPECT_EQ(m.StatusMsg(), c.kind);
        EXPECT_EQ(m.Channel(), c.channel);
        EXPECT_EQ(m.IsNoteOn(), c.on);
        EXPECT_EQ(m.IsNoteOff(), c.off);
        EXPECT_EQ(m.NoteNumber(), c.note);
        EXPECT_EQ(m.Velocity(), c.velocity);
        EXPECT_EQ(m.ControlChangeIdx(), c.control);
    }
    // The makers keep each field inside its bits.
    EXPECT_EQ(IMidiMsg::NoteOn(200, 300, 5, 17), IMidiMsg(5, 0x91, 200 & 0x7F, 300 & 0x7F));
    EXPECT_EQ(IMidiMsg::NoteOff(36, 9), IMidiMsg(9, 0x80, 36, 0));
    EXPECT_EQ(IMidiMsg::ControlChange(IMidiMsg::kAllNotesOff, 0, 0, 2), IMidiMsg(0, 0xB2, 123, 0));
}

// Message n of a run: its fields derive from n, so a torn or stale slot shows.
IMidiMsg numbered(uint32_t n) {
    return IMidiMsg(static_cast<int>(n), static_cast<uint8_t>(0x90 | (n & 0x0F)), static_cast<uint8_t>((n >> 4) & 0x7F),
                    static_cast<uint8_t>((n * 7) & 0x7F));
}

// Bursts of up to the capacity, each pushed only once the consumer has
// emptied the queue: nothing may be dropped, and every message arrives once,
// whole and in order, across many turns of the ring.
template <size_t N>
void burstsBelowCapacity() {
    iplug::SpscQueue<IMidiMsg, N> q;
    constexpr uint32_t kBursts = 400;
    std::atomic<uint32_t> consumed{0};
    std::atomic<bool> bad{false};
    std::thread consumer([&] {
        uint32_t expect = 0;
        const uint32_t total = kBursts * static_cast<uint32_t>(N);
        IMidiMsg m;
        while (expect < total) {
            if (!q.Pop(m)) {
                std::this_thread::yield();
                continue;
            }
            if (!(m == numbered(expect))) bad = true;
            consumed.store(++expect, std::memory_order_release);
        }
    });
    uint32_t sent = 0;
    for (uint32_t b = 0; b < kBursts; ++b) {
        while (consumed.load(std::memory_order_acquire) != sent) std::this_thread::yield();
        for (size_t i = 0; i < N; ++i) EXPECT_TRUE(q.Push(numbered(sent++)));
    }
    consumer.join();
    EXPECT_FALSE(bad) << "a message arrived torn, twice or out of order";
    EXPECT_EQ(q.Dropped(), 0u);
    EXPECT_EQ(q.Size(), 0u);
}

TEST(MidiQueue, NothingIsLostBelowCapacity) {
    burstsBelowCapacity<1>();
    burstsBelowCapacity<16>();
    burstsBelowCapacity<iplug::kMidiOutQueueSize>();
}

// A producer that overfills a queue nobody drains: exactly the capacity is
// kept, the rest is refused and counted; the consumer then gets the first
// messages in order.
TEST(MidiQueue, AFullQueueDropsAndCounts) {
    for (const uint32_t extra : {1u, 100u, 5000u}) {
        iplug::MidiOutQueue q;
        const uint32_t total = static_cast<uint32_t>(iplug::kMidiOutQueueSize) + extra;
        uint32_t accepted = 0;
        std::thread producer([&] {
            for (uint32_t n = 0; n < total; ++n) accepted += q.Push(numbered(n)) ? 1 : 0;
        });
        producer.join();
        EXPECT_EQ(accepted, iplug::kMidiOutQueueSize);
        EXPECT_EQ(q.Dropped(), extra);
        std::vector<IMidiMsg> got;
        std::thread consumer([&] {
            IMidiMsg m;
            while (q.Pop(m)) got.push_back(m);
        });
        consumer.join();
        ASSERT_EQ(got.size(), iplug::kMidiOutQueueSize);
        for (uint32_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], numbered(n));
        // Room again once drained.
        EXPECT_TRUE(q.Push(numbered(0)));
        EXPECT_EQ(q.Dropped(), extra);
    }
}

// Both sides at full speed: whatever the interleaving, every message is
// either delivered (whole, in order) or counted as dropped, never both and
// never neither.
TEST(MidiQueue, FreeRunningThreadsAccountForEveryMessage) {
    iplug::SpscQueue<IMidiMsg, 64> q;
    constexpr uint32_t kTotal = 200000;
    std::atomic<bool> done{false};
    uint64_t pushedOk = 0;
    std::vector<uint32_t> got;
    got.reserve(kTotal);
    bool torn = false;
    std::thread consumer([&] {
        IMidiMsg m;
        for (;;) {
            const bool finished = done.load(std::memory_order_acquire);
            while (q.Pop(m)) {
                const auto n = static_cast<uint32_t>(m.mOffset);
                if (!(m == numbered(n))) torn = true;
                got.push_back(n);
            }
            if (finished) break;
        }
    });
    std::thread producer([&] {
        for (uint32_t n = 0; n < kTotal; ++n) pushedOk += q.Push(numbered(n)) ? 1 : 0;
        done.store(true, std::memory_order_release);
    });
    producer.join();
    consumer.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(got.size(), pushedOk);
    EXPECT_EQ(pushedOk + q.Dropped(), kTotal);
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "order lost at " << i;
}

}  // namespace
