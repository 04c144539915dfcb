/*
 * Exercises MIDI input from the raw message to the gain of each frame. Messages go one by one into
 * a MidiInput, which queues gate events and, depending on play mode and tap listening, host notes
 * or taps. One runGate call per audio block then empties the gate queue into a GateStage, whose
 * held-note counts and gain ramp live on from block to block. Expectations therefore read queues
 * after processMidiMsg but before runGate, and gains, held marks and the ramp after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "audio/diag_ring.h"
#include "audio/midi_in.h"
#include "audio/note_gate.h"

namespace tbx {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kRamp = 144;  // 3 ms at 48 kHz

// A velocity of 0 makes this a release although the status byte still says note-on; several tests
// rely on that. Notes above 127 pass through unmasked, so callers can send data bytes that MIDI
// does not allow.
MidiMsg on(int note, int offset, int vel = 100) {
    return {offset, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(vel)};
}
MidiMsg off(int note, int offset) { return {offset, 0x80, static_cast<uint8_t>(note), 0}; }
MidiMsg cc(int number, int offset) { return {offset, 0xB0, static_cast<uint8_t>(number), 0}; }

// The gate falls linearly from 1 to 0 over kRamp frames starting at `from`.
float fallFrom(int from, int i) { return static_cast<float>(std::max(kRamp - 1 - (i - from), 0)) / kRamp; }

// One row of the table below: messages in arrival order, and the gain and held mark expected at
// each frame of a single block. The held mark drops at the release frame itself, while the gain
// needs another kRamp frames to reach 0.
struct GateCase {
    const char* name;
    std::vector<MidiMsg> msgs;
    bool legacy;
    std::function<float(int)> gain;
    std::function<bool(int)> held;
};

TEST(NoteGate, GainsAndHeldMarksOfOneBlock) {
    // Rows with several events on one frame depend on arrival order being kept: all-notes-off and
    // then a note-on at 100 end up open with no dip in gain. The controller 123 row leaves 36 held
    // and 38 already released, so the message has to clear a note that never got its own note-off.
    const GateCase cases[] = {
        {"on at 10, off at 300: open at 10, a 3 ms fall from 300",
         {on(36, 10), off(36, 300)},
         false,
         [](int i) { return i < 10 ? 0.0f : i < 300 ? 1.0f : fallFrom(300, i); },
         [](int i) { return i >= 10 && i < 300; }},
        {"a velocity-0 note-on is a note-off",
         {on(36, 10), on(36, 300, 0)},
         false,
         [](int i) { return i < 10 ? 0.0f : i < 300 ? 1.0f : fallFrom(300, i); },
         [](int i) { return i >= 10 && i < 300; }},
        {"two note-ons of one note and one note-off stay open",
         {on(36, 0), on(36, 50), off(36, 100)},
         false,
         [](int) { return 1.0f; },
         [](int) { return true; }},
        {"control change 123 closes whatever is held",
         {on(36, 0), on(38, 0), on(38, 10), cc(123, 200)},
         false,
         [](int i) { return i < 200 ? 1.0f : fallFrom(200, i); },
         [](int i) { return i < 200; }},
        {"control change 120 does the same",
         {on(40, 0), cc(120, 200)},
         false,
         [](int i) { return i < 200 ? 1.0f : fallFrom(200, i); },
         [](int i) { return i < 200; }},
        {"events arriving out of order are applied in frame order",
         {off(36, 300), on(36, 10)},
         false,
         [](int i) { return i < 10 ? 0.0f : i < 300 ? 1.0f : fallFrom(300, i); },
         [](int i) { return i >= 10 && i < 300; }},
        {"all notes off then a note-on at one frame: open",
         {on(36, 0), cc(123, 100), on(38, 100)},
         false,
         [](int) { return 1.0f; },
         [](int) { return true; }},
        {"re-opening during the fall climbs back from where it was",
         {on(36, 0), off(36, 100), on(36, 150)},
         false,
         [](int i) {
             if (i < 100) return 1.0f;
             if (i < 150) return fallFrom(100, i);
             // The fall from 100 has reached (143 - 49) / 144 = 94/144 at frame 149. The climb
             // goes on from there by 1/144 a frame: 95/144 at frame 150, fully open at frame 199.
             // Restarting from 0 would make an audible step.
             return std::min(94 + (i - 149), kRamp) / static_cast<float>(kRamp);
         },
         [](int i) { return i < 100 || i >= 150; }},
        {"a note-off for a note not held changes nothing",
         {on(36, 0), off(37, 100)},
         false,
         [](int) { return 1.0f; },
         [](int) { return true; }},
        {"an older project is open before its first note at 200",
         {on(36, 200), off(36, 400)},
         true,
         [](int i) { return i < 400 ? 1.0f : fallFrom(400, i); },
         [](int i) { return i < 400; }},
        {"a note-on past the block's end opens nothing yet",
         {on(36, kBlock + 5)},
         false,
         [](int) { return 0.0f; },
         [](int) { return false; }},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own input and gate, as held counts and the ramp would otherwise leak
        // into the next row.
        auto in = std::make_unique<MidiInput>();
        // Set before the messages go in: the first note-on processed is what opens an older
        // project's gate, and the gateMode check below needs that to have happened.
        in->legacyGate = c.legacy;
        GateStage gate;
        gate.reset(4096);
        for (const MidiMsg& m : c.msgs) in->processMidiMsg(m, PlayMode::GateByDawNotes, nullptr);
        ASSERT_TRUE(in->gateMode(PlayMode::GateByDawNotes, false));
        in->runGate(gate, PlayMode::GateByDawNotes, false, kBlock, kRate);
        for (int i = 0; i < kBlock; ++i) {
            // ASSERT rather than EXPECT, so a wrong ramp stops at its first bad frame instead of
            // reporting hundreds.
            ASSERT_FLOAT_EQ(gate.gainAt(i), c.gain(i)) << "frame " << i;
            ASSERT_EQ(gate.heldAt(i), c.held(i)) << "frame " << i;
        }
        // The queue is empty even in the row whose note-on lies at frame 517 of a 512-frame block:
        // that event is applied after the last frame, not kept in the queue.
        EXPECT_EQ(in->gateEvents.count, 0);
        EXPECT_EQ(in->firstNoteOffset, -1);
        // heldAny is the state after the whole block, including events past its end, so it can be
        // true while heldAt was false for every frame.
        EXPECT_EQ(gate.heldAny.load(), gate.table().heldNotes() > 0);
    }
}

TEST(NoteGate, StateCarriesIntoTheNextBlock) {
    auto in = std::make_unique<MidiInput>();
    GateStage gate;
    gate.reset(4096);
    const PlayMode mode = PlayMode::GateByDawNotes;

    // A note-on at frame 600 of a 512-frame block opens the next block.
    in->processMidiMsg(on(36, 600), mode, nullptr);
    in->runGate(gate, mode, false, kBlock, kRate);
    // The late note-on leaves this block silent but already counts as held. The next block is open
    // from its frame 0, not from frame 600 - 512 = 88.
    EXPECT_EQ(gate.gainAt(kBlock - 1), 0.0f);
    EXPECT_TRUE(gate.heldAny.load());
    in->runGate(gate, mode, false, kBlock, kRate);
    EXPECT_EQ(gate.gainAt(0), 1.0f);

    // A fall that spans two blocks of 100 frames continues where it was.
    in->processMidiMsg(off(36, 40), mode, nullptr);
    in->runGate(gate, mode, false, 100, kRate);
    // The fall starts at frame 40, so frame 99 is at (143 - 59) / 144 = 84/144 and the next
    // block's frame 0 at 83/144. It reaches 0 at frame 183 counted from the first block, which is
    // frame 83 of the second.
    EXPECT_FLOAT_EQ(gate.gainAt(99), fallFrom(40, 99));
    in->runGate(gate, mode, false, 100, kRate);
    EXPECT_FLOAT_EQ(gate.gainAt(0), fallFrom(40, 100));
    EXPECT_FLOAT_EQ(gate.gainAt(99), 0.0f);
    EXPECT_FALSE(gate.heldAny.load());
    // Past the computed frames the ramp's gain and the held count answer.
    EXPECT_EQ(gate.gainAt(5000), 0.0f);
    EXPECT_FALSE(gate.heldAt(5000));
}

TEST(NoteGate, OlderProjectIsUngatedUntilItsFirstNote) {
    auto in = std::make_unique<MidiInput>();
    in->legacyGate = true;
    GateStage gate;
    gate.reset(4096);
    const PlayMode mode = PlayMode::GateByDawNotes;
    // With no note seen yet gateMode answers false, so the next runGate leaves the gain alone even
    // though the play mode asks for gating.
    EXPECT_FALSE(in->gateMode(mode, false));
    in->runGate(gate, mode, false, kBlock, kRate);
    EXPECT_EQ(gate.ramp().gain, 1.0f);  // outside gate mode the ramp rests open

    in->processMidiMsg(on(36, 200), mode, nullptr);
    EXPECT_TRUE(in->legacyGateOpen.load());
    // Read before runGate, which puts the value back to -1. It marks the frame up to which the
    // block of the first note is held open.
    EXPECT_EQ(in->firstNoteOffset, 200);
    // Only the first note opens it; later ones leave the frame alone.
    in->processMidiMsg(on(38, 300), mode, nullptr);
    EXPECT_EQ(in->firstNoteOffset, 200);
    EXPECT_TRUE(in->gateMode(mode, false));
    EXPECT_FALSE(in->gateMode(mode, true));  // never in the standalone application
    in->runGate(gate, mode, false, kBlock, kRate);

    // From then on the gate applies in every block: releasing every note
    // closes it even though frame 0 is no longer held open.
    in->processMidiMsg(off(36, 0), mode, nullptr);
    in->processMidiMsg(off(38, 0), mode, nullptr);
    in->runGate(gate, mode, false, kBlock, kRate);
    // A fall takes its first step on the release frame, so frame 0 is already at 143/144 rather
    // than 1.
    EXPECT_FLOAT_EQ(gate.gainAt(0), fallFrom(0, 0));
    EXPECT_EQ(gate.gainAt(kRamp), 0.0f);
}

// Note events are counted in every play mode, so the counts are right when the mode changes while
// keys are down; the gain ignores them until gate mode is on.
TEST(NoteGate, OutsideGateModeOnlyTheHeldNotesFollow) {
    auto in = std::make_unique<MidiInput>();
    GateStage gate;
    gate.reset(4096);
    in->processMidiMsg(on(36, 10), PlayMode::Loop, nullptr);
    in->processMidiMsg(on(40, 20), PlayMode::Loop, nullptr);
    in->processMidiMsg(off(36, 30), PlayMode::Loop, nullptr);
    in->runGate(gate, PlayMode::Loop, false, kBlock, kRate);
    EXPECT_EQ(gate.table().count(36), 0);
    EXPECT_EQ(gate.table().count(40), 1);
    EXPECT_TRUE(gate.heldAny.load());
    EXPECT_EQ(gate.ramp().gain, 1.0f);
    EXPECT_EQ(gate.ramp().length, 0);

    // Held notes survive a reset, which opens the ramp for them.
    gate.reset(4096);
    EXPECT_EQ(gate.ramp().gain, 1.0f);
    in->processMidiMsg(cc(123, 0), PlayMode::Loop, nullptr);
    // The all-notes-off sits in the queue until runGate applies it. Without this call the reset
    // would still find note 40 held and open the ramp.
    in->runGate(gate, PlayMode::Loop, false, kBlock, kRate);
    gate.reset(4096);
    EXPECT_EQ(gate.ramp().gain, 0.0f);
    EXPECT_FALSE(gate.heldAny.load());

    // Entering gate mode with the ramp resting open and nothing held fades
    // out instead of cutting.
    in->runGate(gate, PlayMode::Loop, false, kBlock, kRate);
    in->runGate(gate, PlayMode::GateByDawNotes, false, kBlock, kRate);
    EXPECT_FLOAT_EQ(gate.gainAt(0), fallFrom(0, 0));
    EXPECT_EQ(gate.gainAt(kRamp - 1), 0.0f);
}

TEST(NoteGate, CountsStopAt255OverlappingNoteOns) {
    NoteGate g;
    // The 45 note-ons beyond 255 are forgotten, not remembered: 254 releases leave one, and the
    // 255th closes the note. A further release must stay at 0, since wrapping round would leave
    // the note held.
    for (int i = 0; i < 300; ++i) g.apply({0, kGateNoteOn, 60});
    EXPECT_EQ(g.count(60), 255);
    for (int i = 0; i < 254; ++i) g.apply({0, kGateNoteOff, 60});
    EXPECT_EQ(g.heldNotes(), 1);
    g.apply({0, kGateNoteOff, 60});
    EXPECT_EQ(g.heldNotes(), 0);
    g.apply({0, kGateNoteOff, 60});
    EXPECT_EQ(g.count(60), 0);
    EXPECT_EQ(g.heldNotes(), 0);
}

TEST(MidiInput, TapsWhileTapInputListens) {
    auto in = std::make_unique<MidiInput>();
    in->tapListening = true;
    struct Case {
        MidiMsg msg;
        int lane;  // -1 no tap
    };
    // The notes sit on the lane edges: 36 alone is lane 0, 37 and 41 the ends of lane 1, 42 and
    // 127 the ends of lane 2. 200 is no valid note and makes no tap. The offset -3 has to come out
    // as 0.
    const Case cases[] = {
        {on(36, 5), 0}, {on(37, 6), 1}, {on(41, 7), 1}, {on(42, 8), 2}, {on(127, -3), 2}, {on(200, 9), -1},
    };
    int taps = 0;
    for (const Case& c : cases) {
        in->processMidiMsg(c.msg, PlayMode::DawNotes, nullptr);
        if (c.lane < 0) {
            EXPECT_EQ(in->tapPending.count, taps) << int(c.msg.data1);
            continue;
        }
        // Stops the test on a mismatch, because the lines below index the tap this message should
        // have added.
        ASSERT_EQ(in->tapPending.count, ++taps) << int(c.msg.data1);
        EXPECT_EQ(in->tapPending[taps - 1].lane, c.lane) << int(c.msg.data1);
        EXPECT_EQ(in->tapPending[taps - 1].offset, std::max(c.msg.offset, 0));
    }
    in->processMidiMsg(off(36, 20), PlayMode::DawNotes, nullptr);
    in->processMidiMsg(on(36, 20, 0), PlayMode::DawNotes, nullptr);
    // A tap opens no gate, plays no part and note-offs are ignored; every
    // note-on still counts.
    EXPECT_EQ(in->gateEvents.count, 0);
    EXPECT_EQ(in->hostNotes.count, 0);
    // All six note-ons of the table count, the one without a tap included; the velocity-0 one does
    // not. The last number is kept unmasked, hence 200 and not 72.
    EXPECT_EQ(in->noteOnCount.load(), 6);
    EXPECT_EQ(in->lastNoteNumber.load(), 200);
    // All notes off still clears the held notes.
    in->processMidiMsg(cc(123, 30), PlayMode::DawNotes, nullptr);
    ASSERT_EQ(in->gateEvents.count, 1);
    EXPECT_EQ(in->gateEvents[0].kind, kGateAllOff);

    // Five taps are already pending, so these 100 overrun the queue; it must stop at its limit
    // rather than write past the end.
    for (int i = 0; i < 100; ++i) in->processMidiMsg(on(36, i), PlayMode::DawNotes, nullptr);
    EXPECT_EQ(in->tapPending.count, kMaxTapsPending);
}

// Every status byte, with data bytes a careless sender might set.
TEST(MidiInput, EveryStatusByte) {
    struct Data {
        uint8_t d1, d2;
    };
    // {200, 255} has the high bit set in both bytes and must come out as note 200 & 127 = 72 with
    // velocity 127. {123, 0} and {120, 5} mean all notes off only under a control change and are
    // plain note data under 0x8n and 0x9n; {7, 64} is a controller that must queue nothing.
    const Data datas[] = {{36, 100}, {36, 0}, {123, 0}, {120, 5}, {200, 255}, {7, 64}};
    for (int status = 0; status < 256; ++status) {
        for (const Data& d : datas) {
            auto in = std::make_unique<MidiInput>();
            auto ring = std::make_unique<DiagRing>();
            ring->on = true;
            // The negative offset tells the two paths apart: queued gate events are clamped to
            // frame 0, while the diagnostic record keeps -7 as it came.
            const MidiMsg msg{-7, static_cast<uint8_t>(status), d.d1, d.d2};
            in->processMidiMsg(msg, PlayMode::DawNotes, ring.get());

            const int type = status >> 4;
            // Bytes below 0x80 are not status bytes, and 0xF0 upwards are system messages without
            // a channel. Both must queue nothing, yet still leave a diagnostic record.
            const bool channel = status >= 0x80 && status < 0xF0;
            const bool noteOn = channel && type == 0x9 && d.d2 > 0;
            const bool noteOff = channel && (type == 0x8 || (type == 0x9 && d.d2 == 0));
            const bool allOff = channel && type == 0xB && (d.d1 == 123 || d.d1 == 120);
            SCOPED_TRACE(testing::Message() << "status " << status << " d1 " << int(d.d1) << " d2 " << int(d.d2));

            ASSERT_EQ(in->gateEvents.count, noteOn || noteOff || allOff ? 1 : 0);
            if (in->gateEvents.count == 1) {
                const GateEvent& e = in->gateEvents[0];
                EXPECT_EQ(e.offset, 0);
                EXPECT_EQ(e.kind, noteOn ? kGateNoteOn : noteOff ? kGateNoteOff : kGateAllOff);
                // An all-off event carries 127 whichever controller caused it, so 120 gives 127 as
                // well.
                EXPECT_EQ(e.note, allOff ? 127 : d.d1 & 0x7F);
            }
            ASSERT_EQ(in->hostNotes.count, noteOn ? 1 : 0);
            if (noteOn) {
                EXPECT_EQ(in->hostNotes[0].note, d.d1 & 0x7F);
                EXPECT_EQ(in->hostNotes[0].velocity, std::min<int>(d.d2, 127));
                EXPECT_EQ(in->lastNoteNumber.load(), d.d1);
            }
            EXPECT_EQ(in->noteOnCount.load(), noteOn ? 1 : 0);

            int records = 0;
            ring->drain([&](const DiagRec& r) {
                ++records;
                EXPECT_EQ(r.kind, static_cast<uint16_t>(Diag::Midi));
                EXPECT_EQ(r.a, status);
                // Both data bytes are packed unmasked into one number: 200 and 255 give 200 + 256
                // * 255 = 65480.
                EXPECT_EQ(r.b, d.d1 + 256 * d.d2);
                EXPECT_EQ(r.x, -7.0);
            });
            EXPECT_EQ(records, 1);
        }
    }
}

TEST(MidiInput, HostNotesOnlyInNotesModeAndNoRecordWhileDiagnosticsAreOff) {
    const PlayMode modes[] = {PlayMode::Loop, PlayMode::DawNotes, PlayMode::Off, PlayMode::GateByDawNotes};
    for (PlayMode mode : modes) {
        auto in = std::make_unique<MidiInput>();
        auto ring = std::make_unique<DiagRing>();
        in->processMidiMsg(on(36, 3), mode, ring.get());
        EXPECT_EQ(in->hostNotes.count, mode == PlayMode::DawNotes ? 1 : 0);
        EXPECT_EQ(in->gateEvents.count, 1);
        int records = 0;
        ring->drain([&](const DiagRec&) { ++records; });
        EXPECT_EQ(records, 0);
    }
}

TEST(MidiInput, AFloodIsCappedAndCounted) {
    auto in = std::make_unique<MidiInput>();
    auto ring = std::make_unique<DiagRing>();
    ring->on = true;
    GateStage gate;
    gate.reset(4096);
    const int kMsgs = 10000;
    for (int i = 0; i < kMsgs; ++i) {
        const int note = i % 128;
        // Even notes are only switched on and odd ones only off, so half the messages release
        // notes that were never held. Offsets run up to 699 and start over, so events arrive out
        // of frame order and some lie past the 512-frame block.
        in->processMidiMsg(i % 2 == 0 ? on(note, i % 700) : off(note, i % 700), PlayMode::DawNotes, ring.get());
    }
    EXPECT_EQ(in->gateEvents.count, kMaxGateEvents);
    EXPECT_EQ(in->hostNotes.count, kMaxHostNotes);
    EXPECT_EQ(in->noteOnCount.load(), kMsgs / 2);
    // One counter serves both queues: the 10000 gate events beyond their limit plus the 5000 host
    // notes beyond theirs. A note-on that fits in neither is counted twice.
    EXPECT_EQ(in->dropped.load(), static_cast<uint32_t>((kMsgs - kMaxGateEvents) + (kMsgs / 2 - kMaxHostNotes)));

    in->runGate(gate, PlayMode::GateByDawNotes, false, kBlock, kRate);
    // After a flood with lost events the exact gain is not checked, only that the ramp never
    // leaves 0 to 1.
    for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(gate.gainAt(i) >= 0.0f && gate.gainAt(i) <= 1.0f);
    EXPECT_EQ(in->gateEvents.count, 0);

    // The ring took what fit and counted the rest.
    uint64_t records = 0;
    const uint64_t lost = ring->drain([&](const DiagRec&) { ++records; });
    EXPECT_EQ(records, kDiagRingSize);
    EXPECT_EQ(lost, kMsgs - kDiagRingSize);
}

}  // namespace
}  // namespace tbx
