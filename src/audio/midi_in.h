#pragma once
// Host MIDI on the audio thread. Each message of a block is only recorded
// here, before the block runs: as a gate event, as a host note that plays a
// part (play mode 1) or as a tap while tap input listens. The block loop then
// consumes the three queues. Queues have fixed capacities; a surplus is
// dropped and counted.

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/diag_ring.h"
#include "audio/note_gate.h"
#include "audio/play_mode.h"
#include "audio/snapshot.h"

namespace tbx {

// One MIDI message as the platform hands it over.
struct MidiMsg {
    int32_t offset = 0;  // frame within the coming block; negative counts as 0
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// A list of at most N items in place; push refuses when full.
template <typename T, int N>
struct FixedList {
    std::array<T, N> items{};
    int count = 0;

    static constexpr int capacity = N;
    bool full() const { return count >= N; }
    bool push(const T& v) {
        if (count >= N) return false;
        items[static_cast<size_t>(count++)] = v;
        return true;
    }
    void clear() { count = 0; }
    T* begin() { return items.data(); }
    T* end() { return items.data() + count; }
    const T* begin() const { return items.data(); }
    const T* end() const { return items.data() + count; }
    T& operator[](int i) { return items[static_cast<size_t>(i)]; }
    const T& operator[](int i) const { return items[static_cast<size_t>(i)]; }
};

// A host note-on that plays a part's sound (play mode 1).
struct HostNote {
    uint8_t note = 0;      // 0..127
    uint8_t velocity = 1;  // 1..127
    int32_t offset = 0;    // frame within the block
};

// A note-on taken as a tap while tap input listens.
struct PendingTap {
    int32_t lane = 0;  // 0 kick, 1 clap or snare, 2 hats
    int32_t offset = 0;
};

struct MidiInput {
    FixedList<GateEvent, kMaxGateEvents> gateEvents;
    FixedList<HostNote, kMaxHostNotes> hostNotes;
    FixedList<PendingTap, kMaxTapsPending> tapPending;
    // Frame of an older project's first host note in this block; -1 none.
    int32_t firstNoteOffset = -1;

    // Read by the main thread.
    std::atomic<int32_t> noteOnCount{0};
    std::atomic<int32_t> lastNoteNumber{-1};
    std::atomic<uint32_t> dropped{0};  // messages that found their queue full

    // An older project plays ungated in play mode 3 until its first host
    // note; set from the host state.
    std::atomic<bool> legacyGate{false};
    std::atomic<bool> legacyGateOpen{false};
    // Set by tap input while it listens.
    std::atomic<bool> tapListening{false};

    // Records one message of the coming block; also logs it while `ring` is
    // recording (ring may be null).
    // audio thread: no allocation, no locks, no logging
    void processMidiMsg(const MidiMsg& msg, PlayMode playMode, DiagRing* ring) noexcept;

    // Whether the gate applies in this block: play mode 3 inside a host, and
    // an older project only once its first note has come.
    // audio thread: no allocation, no locks, no logging
    bool gateMode(PlayMode playMode, bool standalone) const noexcept;

    // The note gate's step of the block: hands the block's gate events to
    // `gate`, then empties them and forgets the first-note frame.
    // audio thread: no allocation, no locks, no logging
    void runGate(GateStage& gate, PlayMode playMode, bool standalone, int m, double rate) noexcept;
};

}  // namespace tbx
