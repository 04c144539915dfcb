#pragma once
// What the audio thread plays: an immutable picture of the loop, built on the
// main thread with every hit already resolved to sample pointers, gains and
// times, and handed over with one atomic pointer exchange. The audio thread
// never reads the edited loop and never looks anything up.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/shaping.h"
#include "library/catalog.h"

namespace tbx {

// Fixed capacities of the real-time player. A surplus is dropped, never grown.
inline constexpr int kMaxVoices = 96;
inline constexpr int kProcSlots = 32;        // parts with their own ducking
inline constexpr int kNoteSounds = 128;      // one per MIDI note
inline constexpr int kMaxPendingOffs = 128;  // MIDI note-offs still to send
inline constexpr int kMaxHostNotes = 128;    // host note-ons per block
inline constexpr int kMaxGateEvents = 256;   // gate events per block
inline constexpr int kMaxTapsPending = 64;   // taps per block
inline constexpr int kTapRingSize = 256;     // timed taps waiting for the main thread
inline constexpr int kMaxBlockHats = 64;     // closed hats (or host kicks) per block
inline constexpr int kKickQueue = 8;         // host kicks still to come, per part
inline constexpr int kMinBufferFrames = 4096;

// One hit of the played loop; the same record serves as the sound of a MIDI
// note (then `beat` and `offsetSec` are not read).
struct PlayEvent {
    double beat = 0.0;        // from the loop start
    float offsetSec = 0.0f;   // nudge in seconds minus preSec
    const float* left = nullptr;   // borrowed: kept alive by the snapshot and the retire lists
    const float* right = nullptr;
    int32_t frames = 0;       // 0 marks an empty per-note record
    double rate = 0.0;        // the sound's rate times the pitch ratio
    float gainL = 0.0f;
    float gainR = 0.0f;
    int32_t track = 0;        // part index in the played loop
    float reverb = 0.0f;      // send 0..1
    bool ducked = false;      // follows the global pump
    float preSec = 0.0f;      // lead-in to the transient at this playback rate
    uint8_t choke = 0;        // 1 open hat, 2 closed hat, 0 none
    uint8_t outNote = 0;      // MIDI note sent for the hit; none when outVel is 0
    uint8_t outVel = 0;
    uint8_t mono = 0;         // voices a part keeps sounding; 0 no limit
    bool isKick = false;      // per-note records only
};

// A part's own ducking, indexed by its part index.
struct ProcSlot {
    bool active = false;        // keys is not empty
    std::vector<double> keys;   // sorted key times in beats
    float depth = 0.0f;         // fraction
    float release = 0.45f;      // the part's ducking settings, copied
    int32_t curve = 0;
    int32_t keyMode = 0;        // 1 keyed to the kick, else to every beat
    float phase = 0.0f;         // beats
    int32_t shape = 0;          // 1 the duck-length shape
};

struct Snapshot {
    std::shared_ptr<const Catalog> catalog;   // keeps the catalog alive
    std::vector<ShapedRef> shapedKeep;        // every shaped sound a record points into
    std::vector<SampleRef> pcmKeep;           // every reloaded sample a record points into
    std::vector<PlayEvent> events;            // sorted by beat
    std::vector<double> kickBeats;            // keys of the global pump, ascending
    double loopBeats = 8.0;
    float bpm = 124.0f;
    int32_t pumpPct = 0;
    int32_t room = 35;
    double chokeFade = 0.01;                  // seconds
    std::array<PlayEvent, kNoteSounds> noteSounds{};
    std::array<ProcSlot, kProcSlots> procSlots{};
    bool anyProc = false;
    bool zorvaOn = false;
    // Where a hit can sound relative to its beat, over all events (set by
    // markEventSpan): the shortest and longest offsetSec + preSec and the
    // longest preSec, so that the player looks only at the events that can
    // fall into a block. Unset, every event is looked at.
    bool spanKnown = false;
    float minShiftSec = 0.0f;
    float maxShiftSec = 0.0f;
    float maxPreSec = 0.0f;
};

// Fills the snapshot's event span from its events (after they are final).
inline void markEventSpan(Snapshot& snap) {
    snap.spanKnown = false;
    float lo = 0.0f, hi = 0.0f, pre = 0.0f;
    for (const PlayEvent& e : snap.events) {
        const float shift = e.offsetSec + e.preSec;
        if (!(shift - shift == 0.0f) || !(e.preSec - e.preSec == 0.0f)) return;  // not finite: look at all
        lo = shift < lo ? shift : lo;
        hi = shift > hi ? shift : hi;
        pre = e.preSec > pre ? e.preSec : pre;
    }
    snap.minShiftSec = lo;
    snap.maxShiftSec = hi;
    snap.maxPreSec = pre;
    snap.spanKnown = true;
}

// The hand-over between the main thread and the audio thread (members of the
// controller). The publisher exchanges `now` (sequentially consistent) and
// frees replaced snapshots only when it then reads `insideBlock` as 0; the
// audio thread exchanges 1 into `insideBlock`, loads `now` once for the
// whole block, and exchanges 0 when the block ends.
struct SnapshotExchange {
    std::atomic<const Snapshot*> now{nullptr};
    std::atomic<int> insideBlock{0};
    std::atomic<int> resetPending{0};     // raised while the player is being reset
    std::atomic<uint64_t> framesDone{0};  // advanced by every block's frame count
    std::atomic<uint32_t> resetEpoch{0};  // advanced by every player reset
};

}  // namespace tbx
