#pragma once
// MIDI messages as the host hands them to the plug-in (one short message at a
// frame offset within the coming block), and the fixed-size single-producer /
// single-consumer queue that carries the plug-in's MIDI out of the audio
// thread to the host.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace iplug {

struct IMidiMsg {
    // The kind of a channel message: the status byte's high nibble.
    enum EStatusMsg {
        kNone = 0,
        kNoteOff = 8,
        kNoteOn = 9,
        kPolyAftertouch = 10,
        kControlChange = 11,
        kProgramChange = 12,
        kChannelAftertouch = 13,
        kPitchWheel = 14,
    };
    // Control changes that end sounding notes.
    static constexpr int kAllSoundOff = 120;
    static constexpr int kAllNotesOff = 123;

    int mOffset = 0;  // frame within the block
    uint8_t mStatus = 0;
    uint8_t mData1 = 0;
    uint8_t mData2 = 0;

    // audio thread: no allocation, no locks, no logging

    constexpr IMidiMsg() = default;
    constexpr IMidiMsg(int offset, uint8_t status, uint8_t data1, uint8_t data2)
        : mOffset(offset), mStatus(status), mData1(data1), mData2(data2) {}

    // kNone for data bytes (below 0x80) and system messages (0xF0 and up).
    constexpr EStatusMsg StatusMsg() const noexcept {
        const int type = mStatus >> 4;
        return (mStatus < 0x80 || type == 0xF) ? kNone : static_cast<EStatusMsg>(type);
    }
    constexpr int Channel() const noexcept { return mStatus & 0x0F; }
    // A note-on with velocity 0 is a note-off, as every sender means it.
    constexpr bool IsNoteOn() const noexcept { return StatusMsg() == kNoteOn && mData2 > 0; }
    constexpr bool IsNoteOff() const noexcept {
        return StatusMsg() == kNoteOff || (StatusMsg() == kNoteOn && mData2 == 0);
    }
    // -1 unless the message carries a note.
    constexpr int NoteNumber() const noexcept {
        const EStatusMsg s = StatusMsg();
        return (s == kNoteOn || s == kNoteOff || s == kPolyAftertouch) ? (mData1 & 0x7F) : -1;
    }
    // -1 unless the message is a note-on or note-off.
    constexpr int Velocity() const noexcept {
        const EStatusMsg s = StatusMsg();
        return (s == kNoteOn || s == kNoteOff) ? (mData2 & 0x7F) : -1;
    }
    // -1 unless the message is a control change.
    constexpr int ControlChangeIdx() const noexcept { return StatusMsg() == kControlChange ? (mData1 & 0x7F) : -1; }
    constexpr int ControlChangeValue() const noexcept { return StatusMsg() == kControlChange ? (mData2 & 0x7F) : -1; }

    // Note, velocity, control and channel are taken into their 7- and 4-bit
    // ranges.
    static constexpr IMidiMsg NoteOn(int note, int velocity, int offset, int channel = 0) noexcept {
        return {offset, static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
                static_cast<uint8_t>(velocity & 0x7F)};
    }
    static constexpr IMidiMsg NoteOff(int note, int offset, int channel = 0) noexcept {
        return {offset, static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F), 0};
    }
    static constexpr IMidiMsg ControlChange(int control, int value, int offset, int channel = 0) noexcept {
        return {offset, static_cast<uint8_t>(0xB0 | (channel & 0x0F)), static_cast<uint8_t>(control & 0x7F),
                static_cast<uint8_t>(value & 0x7F)};
    }

    constexpr bool operator==(const IMidiMsg&) const = default;
};

// A lock-free queue of at most N items for exactly one producer thread and
// one consumer thread. Push never blocks and never allocates: when the queue
// is full the item is dropped and counted.
template <typename T, size_t N>
class SpscQueue {
    static_assert(N > 0 && (N & (N - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr size_t kCapacity = N;

    // Producer. False when full (the item is dropped and counted).
    // audio thread: no allocation, no locks, no logging
    bool Push(const T& item) noexcept {
        const uint64_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        items_[w & (N - 1)] = item;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    // audio thread: no allocation, no locks, no logging
    bool Pop(T& out) noexcept {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        out = items_[r & (N - 1)];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

    // Any thread; exact only on the producer or consumer thread while the
    // other side is idle.
    size_t Size() const noexcept {
        // The reader's count first: it can only trail the writer's count
        // read after it.
        const uint64_t r = read_.load(std::memory_order_acquire);
        const uint64_t w = write_.load(std::memory_order_acquire);
        return static_cast<size_t>(w - r);
    }
    // Items refused because the queue was full, since construction.
    uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    // The counters only grow (64 bits do not wrap in any lifetime); the slot is
    // the counter modulo N. Each sits on its own cache line so the two
    // threads do not fight over one.
    alignas(64) std::atomic<uint64_t> write_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
    alignas(64) std::atomic<uint64_t> dropped_{0};
    std::array<T, N> items_{};
};

// MIDI out of one plug-in: at most this many messages wait for the host.
inline constexpr size_t kMidiOutQueueSize = 1024;
using MidiOutQueue = SpscQueue<IMidiMsg, kMidiOutQueueSize>;

}  // namespace iplug
