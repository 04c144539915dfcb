#include "audio/note_gate.h"

#include <algorithm>
#include <cmath>

namespace tbx {

void NoteGate::apply(const GateEvent& e) {
    if (e.kind == kGateAllOff) {
        counts_.fill(0);
        heldNotes_ = 0;
        return;
    }
    uint8_t& c = counts_[e.note & 0x7F];
    if (e.kind == kGateNoteOff) {
        if (c > 0 && --c == 0) --heldNotes_;
    } else if (e.kind == kGateNoteOn) {
        // Beyond 255 overlapping note-ons of one note nothing is counted:
        // the first 255 note-offs then already close it.
        if (c < 255 && c++ == 0) ++heldNotes_;
    }
}

void NoteGate::block(GateEvent* events, int count, int frames, GainRamp& ramp, int rampLen, float* gains,
                     unsigned char* held, int openUntil) {
    // Insertion sort: a block holds few events, mostly in order already, and
    // equal offsets must keep their arrival order (an off then an on at one
    // frame re-opens).
    for (int i = 1; i < count; ++i) {
        const GateEvent e = events[i];
        int j = i;
        while (j > 0 && events[j - 1].offset > e.offset) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = e;
    }
    const int32_t len = std::max(1, rampLen);
    int next = 0;
    for (int i = 0; i < frames; ++i) {
        while (next < count && events[next].offset <= i) apply(events[next++]);
        if (i < openUntil) {
            gains[i] = 1.0f;
            held[i] = 1;
            ramp.gain = 1.0f;
            ramp.length = 0;
            continue;
        }
        const bool on = heldNotes_ > 0;
        held[i] = on ? 1 : 0;
        if (on && ramp.gain <= 0.0f) {
            // Opening from silence is immediate; unsetting the length makes
            // the position follow the new gain below.
            ramp.gain = 1.0f;
            ramp.length = 0;
        }
        if (ramp.length != len) {
            ramp.length = len;
            ramp.position = static_cast<int32_t>(std::lround(static_cast<double>(ramp.gain) * len));
        }
        ramp.position = on ? std::min(ramp.position + 1, ramp.length) : std::max(ramp.position - 1, 0);
        ramp.gain = static_cast<float>(ramp.position) / static_cast<float>(ramp.length);
        gains[i] = ramp.gain;
    }
    // Events at or past the block's end still count for the next block.
    while (next < count) apply(events[next++]);
}

void GateStage::reset(int bufferFrames) {
    const size_t n = static_cast<size_t>(std::max(bufferFrames, 0));
    gains_.assign(n, 0.0f);
    held_.assign(n, 0);
    computed_ = 0;
    ramp_.gain = table_.heldNotes() > 0 ? 1.0f : 0.0f;
    ramp_.length = 0;
    ramp_.position = 0;
}

void GateStage::run(GateEvent* events, int count, bool gateMode, int m, double rate, int firstNoteOffset) {
    count = std::max(count, 0);
    if (gateMode && m > 0 && gains_.size() >= static_cast<size_t>(m)) {
        const int rampLen = std::max(1, static_cast<int>(std::lround(std::max(rate, 1.0) * 0.003)));
        table_.block(events, count, m, ramp_, rampLen, gains_.data(), held_.data(), std::max(firstNoteOffset, 0));
        computed_ = m;
    } else {
        for (int i = 0; i < count; ++i) table_.apply(events[i]);
        ramp_.gain = 1.0f;
        ramp_.length = 0;
        computed_ = 0;
    }
    heldAny.exchange(table_.heldNotes() > 0, std::memory_order_relaxed);
}

}  // namespace tbx
