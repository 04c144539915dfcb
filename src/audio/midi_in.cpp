/*
 * Sorts incoming MIDI messages into fixed queues for the block to read. A block's messages must
 * all be recorded before runGate, which hands over the gate events and empties that queue alone. A
 * note-on can land in both the gate and the host-note queue, depending on the play mode, but goes
 * to the tap queue alone while taps are listened for.
 */
#include "audio/midi_in.h"

#include <algorithm>

#include "arrange/taps.h"

namespace tbx {

void MidiInput::processMidiMsg(const MidiMsg& msg, PlayMode playMode, DiagRing* ring) noexcept {
    // Logged before any sorting, so ignored messages show up too; note 60 at velocity 100 is
    // packed as 60 + 256 * 100 = 25660.
    if (ring != nullptr && ring->on.load(std::memory_order_relaxed))
        ring->push(Diag::Midi, msg.status, msg.data1 + 256 * msg.data2, static_cast<double>(msg.offset), 0.0);

    // Running status and system messages carry no channel type.
    const int type = msg.status >= 0x80 && (msg.status >> 4) != 0xF ? msg.status >> 4 : 0;
    const int32_t at = std::max(msg.offset, 0);
    const bool noteOn = type == 0x9 && msg.data2 > 0;
    const bool listening = tapListening.load(std::memory_order_relaxed);

    uint8_t kind = 0;
    if (noteOn) {
        noteOnCount.fetch_add(1, std::memory_order_relaxed);
        lastNoteNumber.store(msg.data1, std::memory_order_relaxed);
        if (listening) {
            // A tap is only a tap: it neither gates nor plays.
            const int lane = tapLaneForNote(msg.data1);
            // A note without a lane is ignored and does not count as dropped.
            if (lane < 0) return;
            if (!tapPending.push({lane, at})) dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        kind = kGateNoteOn;
    } else if (type == 0x8 || type == 0x9) {
        if (listening) return;
        kind = kGateNoteOff;  // includes a note-on at velocity 0
    } else if (type == 0xB && (msg.data1 == 123 || msg.data1 == 120)) {
        // Passes even while taps are listened for, unlike note-offs.
        kind = kGateAllOff;
    } else {
        return;
    }

    // An all-off has no note of its own; 127 only fills the field.
    const uint8_t note = type >= 0x8 && type <= 0xA ? static_cast<uint8_t>(msg.data1 & 0x7F) : uint8_t{127};
    if (!gateEvents.push({at, kind, note})) dropped.fetch_add(1, std::memory_order_relaxed);
    if (!noteOn) return;

    if (playMode == PlayMode::GateByDawNotes && legacyGate.load(std::memory_order_relaxed)) {
        // Only the first note-on opens the gate and sets the frame; later ones change neither.
        if (!legacyGateOpen.load(std::memory_order_relaxed)) {
            legacyGateOpen.store(true, std::memory_order_relaxed);
            firstNoteOffset = at;
        }
        return;
    }
    if (playMode == PlayMode::DawNotes) {
        const HostNote hn{static_cast<uint8_t>(msg.data1 & 0x7F), std::clamp<uint8_t>(msg.data2, 1, 127), at};
        if (!hostNotes.push(hn)) dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

// Evaluated once the block's messages are in, so an older project's first note already gates its
// own block.
bool MidiInput::gateMode(PlayMode playMode, bool standalone) const noexcept {
    return playMode == PlayMode::GateByDawNotes && !standalone &&
           (!legacyGate.load(std::memory_order_relaxed) || legacyGateOpen.load(std::memory_order_relaxed));
}

void MidiInput::runGate(GateStage& gate, PlayMode playMode, bool standalone, int m, double rate) noexcept {
    gate.run(gateEvents.begin(), gateEvents.count, gateMode(playMode, standalone), m, rate, firstNoteOffset);
    gateEvents.clear();
    firstNoteOffset = -1;
}

}  // namespace tbx
