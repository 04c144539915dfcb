#pragma once
// The note gate of play mode 3: the loop sounds only while the host holds a
// note. Opening is immediate; closing fades linearly over a short ramp, and a
// note that arrives during the fade climbs back from where the fade was, so
// quick re-triggers never click.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tbx {

enum GateKind : uint8_t {
    kGateNoteOn = 1,
    kGateNoteOff = 2,
    kGateAllOff = 3,  // control change 123 or 120
};

// One timed change of the held notes within a block.
struct GateEvent {
    int32_t offset = 0;  // frame within the block, >= 0
    uint8_t kind = 0;    // a GateKind
    uint8_t note = 0;    // 0..127
};

// The gate's fade. gain = position / length; a length of 0 means "not set",
// so the next frame derives the position from the gain.
struct GainRamp {
    float gain = 0.0f;
    int32_t length = 0;
    int32_t position = 0;
};

// The held-note table. It outlives blocks, resets and mode changes; only an
// all-notes-off event clears it.
class NoteGate {
public:
    // Sorts `events` by offset (equal offsets keep their arrival order),
    // applies them at their frames and writes the gate gain and the
    // "a note is held" byte of frames 0 .. frames - 1. Frames before
    // `openUntil` are open whatever is held (an older project before its
    // first note). Events at or beyond `frames` are applied after the last
    // frame.
    // audio thread: no allocation, no locks, no logging
    void block(GateEvent* events, int count, int frames, GainRamp& ramp, int rampLen, float* gains,
               unsigned char* held, int openUntil);

    // One event, in arrival order (outside gate mode, where no gains are
    // needed).
    // audio thread: no allocation, no locks, no logging
    void apply(const GateEvent& e);

    int heldNotes() const { return heldNotes_; }
    int count(int note) const { return note >= 0 && note < 128 ? counts_[static_cast<size_t>(note)] : 0; }

private:
    std::array<uint8_t, 128> counts_{};
    int heldNotes_ = 0;
};

// The gate as the block loop uses it: the table, the ramp and the per-frame
// buffers of gains and held marks.
class GateStage {
public:
    // Main thread, while no block runs. Sizes the buffers; the ramp starts
    // open when a host note is still held, else closed.
    void reset(int bufferFrames);

    // Once per block, after the MIDI input of the block was recorded. In
    // gate mode (and with buffers for m frames) the events drive the gains of
    // frames 0 .. m - 1 over a 3 ms ramp; otherwise they only update the held
    // notes and the ramp rests open. Publishes `heldAny`. `events` is
    // reordered.
    // audio thread: no allocation, no locks, no logging
    void run(GateEvent* events, int count, bool gateMode, int m, double rate, int firstNoteOffset);

    // The gate gain and the held mark of frame j of the last run; past the
    // computed frames, the ramp's current gain and the held count.
    // audio thread: no allocation, no locks, no logging
    float gainAt(int j) const {
        return j >= 0 && j < computed_ ? gains_[static_cast<size_t>(j)] : ramp_.gain;
    }
    // audio thread: no allocation, no locks, no logging
    bool heldAt(int j) const {
        return j >= 0 && j < computed_ ? held_[static_cast<size_t>(j)] != 0 : table_.heldNotes() > 0;
    }

    const NoteGate& table() const { return table_; }
    const GainRamp& ramp() const { return ramp_; }
    int bufferFrames() const { return static_cast<int>(gains_.size()); }

    // Published for the interface: a host note is held after the last block.
    std::atomic<bool> heldAny{false};

private:
    NoteGate table_;
    GainRamp ramp_;
    std::vector<float> gains_;
    std::vector<unsigned char> held_;
    int computed_ = 0;  // frames of gains_ written by the last run
};

}  // namespace tbx
