#pragma once
// The real-time player: plays the current play snapshot sample-accurately on
// the audio thread. It keeps a beat clock (its own transport or the host's),
// starts the hits that fall into each block on a fixed table of 96 voices
// (mono groups, hat chokes, voice stealing), plays host notes in play mode 1
// and auditions from the main thread, mixes through the reverb and the ZORVA
// master effect, sends the loop's notes out as MIDI and publishes the
// playhead, the audio clock and the timed taps for the main thread.
//
// Every block it runs the gain stages (the "Output" switch, the Volume ramp,
// the global pump and the per-part ducking), the note gate of play mode 3,
// the meters and, while diagnostics are recorded, the block log.
//
// Threads. processMidiMsg(), processBlock(), queueHostNote() and queueTap()
// run on the audio thread, one after the other. reset() runs on the main
// thread while no block runs (its caller raises `resetPending` on the
// exchange and waits for `insideBlock` to fall). outputChanged() may run on
// any thread. Everything else that the main thread touches is an atomic, the
// seqlocked audio clock, the single-producer tap ring, the audition mailbox
// (audio/audition_mailbox.h) or the lock-free diagnostics ring.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "arrange/taps.h"
#include "audio/audition_mailbox.h"
#include "audio/block_log.h"
#include "audio/diag_ring.h"
#include "audio/gain_stages.h"
#include "audio/host_block.h"
#include "audio/midi_in.h"
#include "audio/note_gate.h"
#include "audio/play_mode.h"
#include "audio/reverb.h"
#include "audio/snapshot.h"
#include "audio/zorva.h"

namespace tbx {

inline constexpr int kMaxMidiOut = 512;     // MIDI messages one block can send
inline constexpr int kMaxBufferFrames = 65536;  // work buffers never grow beyond this
inline constexpr int kAuditionTrack = -2;   // the track of an audition voice

// One MIDI message for the host to send after the block.
struct MidiOutMsg {
    int32_t offset = 0;  // frame within the block
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// The audio clock as the main thread reads it (tap input): the beat position
// at the block start (NaN when no clock runs), beats per second, steady-clock
// seconds at the block start, and the host's steps per bar (0 when unknown).
struct AudioClock {
    double ppq = 0.0;
    double beatsPerSec = 0.0;
    double time = 0.0;
    int stepsPerBar = 0;
};

// One playing sound.
struct Voice {
    const float* left = nullptr;
    const float* right = nullptr;
    int frames = 0;
    double pos = 0.0;      // read position in source frames
    double step = 0.0;     // source frames per output frame
    float gainL = 0.0f;
    float gainR = 0.0f;
    int frame = 0;         // first output frame of this block it sounds in
    int track = 0;         // part index; kAuditionTrack for an audition
    bool active = false;
    float reverb = 0.0f;
    bool ducked = false;
    bool openHat = false;
    bool fresh = false;    // started in the current block
    int chokeAt = 0;       // frame where the choke fade starts
    int64_t chokePos = -1; // frames of it done; -1 not choked
    int hitFrame = 0;      // frame of the transient, relative to the current block
    uint8_t mono = 0;      // voices the part keeps sounding; 0 no limit
    uint32_t seq = 0;      // start order (smaller is older)
    int fadeAt = 0;        // frame where the release fade starts
    int64_t fadePos = -1;  // frames of it done; -1 not fading
};

class Player {
public:
    // `diag` may be null: then nothing is logged. The ring must outlive the
    // player.
    explicit Player(SnapshotExchange& exchange, DiagRing* diag = nullptr);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ---- Main thread, only while no block runs ----------------------------

    // The player half of the engine reset: silences every voice, advances
    // the reset epoch, rewinds the own transport, sizes the work buffers for
    // max(4096, maxBlock) frames, sets the reverb and ZORVA up for the rate
    // and puts every gain stage and the gate ramp at rest ("Output" and the
    // last bypass state decide whether the switch rests open). Pending
    // note-offs, queued host notes and taps and the held-note table stay.
    // The first block afterwards is not taken for a stall.
    void reset(double sampleRate, int maxBlock);

    // ---- Audio thread -----------------------------------------------------

    // Plays one block into `left` and `right` (both overwritten). A block of
    // 0 frames (or fewer) only does the bookkeeping.
    // audio thread: no allocation, no locks, no logging
    void processBlock(float* left, float* right, int frames, const HostBlock& host);

    // One host MIDI message of the coming block, before processBlock():
    // recorded as a gate event, a host note (play mode 1) or a tap (while
    // tap input listens), and logged as a Midi record while the diagnostics
    // ring records. A surplus beyond a queue's capacity is dropped and
    // counted in midiInDropped().
    // audio thread: no allocation, no locks, no logging
    void processMidiMsg(const MidiMsg& msg);

    // A host note-on for the coming block (play mode 1), bypassing the gate
    // and the note counters. False when the block's queue is full: the note
    // is dropped.
    // audio thread: no allocation, no locks, no logging
    bool queueHostNote(int note, int velocity, int offset);
    // A tap for the coming block, on lane 0..2. False when dropped.
    // audio thread: no allocation, no locks, no logging
    bool queueTap(int lane, int offset);

    // The MIDI messages of the last block, in the order they were made; the
    // host sends them after processBlock() returns.
    const MidiOutMsg* midiOut() const { return midiOut_.data(); }
    int midiOutCount() const { return midiOutCount_; }

    // ---- Set by the interface (any thread) --------------------------------

    std::atomic<bool> playing{false};  // the own transport runs
    std::atomic<PlayMode> playMode{PlayMode::Loop};
    // Parameters, as the host and the interface set them.
    std::atomic<double> volumeDb{0.0};  // "Volume", -60..6 dB
    std::atomic<double> output{1.0};    // "Output", on at 0.5 and above
    std::atomic<double> zorvaAmount{0.0};  // "ZORVA", percent 0..100

    // The "Output" parameter changed (its new value already in `output`):
    // a host change at a frame above 0 takes effect at that frame of the
    // coming block, any other from its start. Any thread.
    void outputChanged(bool fromHost, int offset) { outSwitch_.noteChange(fromHost, offset); }

    // Set by tap input while it listens: note-ons become taps.
    std::atomic<bool>& tapListening() { return midiIn_.tapListening; }
    // An older project plays ungated in play mode 3 until its first host
    // note: `legacyGate` marks it (host state), `legacyGateOpen` is raised by
    // that note.
    std::atomic<bool>& legacyGate() { return midiIn_.legacyGate; }
    std::atomic<bool>& legacyGateOpen() { return midiIn_.legacyGateOpen; }
    const std::atomic<bool>& legacyGate() const { return midiIn_.legacyGate; }
    const std::atomic<bool>& legacyGateOpen() const { return midiIn_.legacyGateOpen; }

    // Hands a sound to the audio thread for listening: it replaces any
    // audition that sounds. The sound must outlive its playing (the caller
    // retires it with a grave mark). Main thread only.
    void requestAudition(const float* left, const float* right, int frames, double rate, float gain);
    // The number of the last audition request (0 before any); the next one
    // fills hand-over slot AuditionMailbox::slotOf(that + 1).
    uint32_t auditionRequests() const { return audition_.newest(); }

    // ---- Published for the main thread ------------------------------------

    bool hostPlaying() const { return hostPlaying_.load(); }
    double hostTempo() const { return hostTempo_.load(); }
    bool hostBypass() const { return outSwitch_.hostBypass.load(std::memory_order_relaxed); }
    double playhead() const { return playhead_.load(); }  // beat in the loop; -1 stopped
    int lastHostNote() const { return lastHostNote_.load(); }
    bool auditionPlaying() const { return auditionPlaying_.load(); }
    // A sound of the loop still rang at the end of the last block (a tail
    // that outlives the transport keeps the meters alive).
    bool voicesSounding() const { return voicesSounding_.load(std::memory_order_relaxed); }
    float zorvaShown() const { return zorvaShown_.load(); }
    // Messages that did not fit into one block's MIDI list, since construction.
    uint64_t midiOutDropped() const { return midiOutDropped_.load(std::memory_order_relaxed); }
    // Incoming messages that found their queue full, since construction (a
    // note-on in play mode 1 may count once for the gate and once as a
    // host note).
    uint32_t midiInDropped() const { return midiIn_.dropped.load(std::memory_order_relaxed); }

    // Host note-ons seen, and the last one's note number (-1 before any).
    int noteOnCount() const { return midiIn_.noteOnCount.load(std::memory_order_relaxed); }
    int lastNoteNumber() const { return midiIn_.lastNoteNumber.load(std::memory_order_relaxed); }
    // A host note is held after the last block.
    bool heldAny() const { return gate_.heldAny.load(std::memory_order_relaxed); }

    // Part i's ducking gain after the last block (1 outside 0..31).
    float partDuck(int i) const {
        return i >= 0 && i < kDuckParts ? ducking_.partDuck[static_cast<size_t>(i)].load(std::memory_order_relaxed)
                                        : 1.0f;
    }
    // Peak meters: the audio thread only raises them; the interface lowers
    // them as it likes (a lower call never raises a meter).
    float partPeak(int i) const {
        return i >= 0 && i < kDuckParts ? meters_.partPeak[static_cast<size_t>(i)].load(std::memory_order_relaxed)
                                        : 0.0f;
    }
    float masterPeak() const { return meters_.masterPeak.load(std::memory_order_relaxed); }
    // Lowers the meter to `to` unless it already reads less; safe while the
    // audio thread raises it. Main thread.
    void lowerPartPeak(int i, float to);
    void lowerMasterPeak(float to);
    // Reads the meter and sets it to 0 in one step, so that a peak the audio
    // thread raises meanwhile is neither lost nor read twice (0 outside
    // 0..31). Main thread.
    float takePartPeak(int i);

    // A consistent copy of the audio clock; false when the audio thread kept
    // rewriting it during every attempt.
    bool readClock(AudioClock& out) const;

    // Moves up to `capacity` waiting timed taps, oldest first, into `out`;
    // returns how many. Main thread (the tap ring's only reader).
    int readTaps(Tap* out, int capacity);

    // ---- Inspection (tests, benchmarks), only while no block runs ---------

    const std::array<Voice, kMaxVoices>& voices() const { return voices_; }
    int bufferFrames() const { return bufferFrames_; }

private:
    struct PendingOff {
        uint8_t note = 0;
        int framesLeft = 0;
    };
    struct PendingOn {
        uint8_t note = 0;
        uint8_t velocity = 0;
        int framesLeft = 0;
    };
    // The block's running state handed between the steps of processBlock.
    struct Block {
        int n = 0;
        int m = 0;
        PlayMode mode = PlayMode::Loop;  // read once per block
        double rate = 44100.0;
        double now = 0.0;
        bool hostRunning = false;
        bool midiOut = false;
        bool gateHost = false;
        bool playingNow = false;
        bool auditionSounding = false;
        double clockPpq = 0.0;  // the audio clock as written this block
        double clockBps = 0.0;
        BlockClock clock;       // the scheduling clock, when it ran
    };

    void startVoice(const PlayEvent& e, int frame, double elapsed, int lead, const Block& b);
    // A taken slot filled from an event or a note's record; `gain` scales both channels.
    void fillVoice(Voice& v, const PlayEvent& e, double step, double pos, float gain, bool ducked, int frame,
                   int hitFrame);
    int takeSlot();
    void applyMonoGroup(const PlayEvent& e, int frame);
    void chokeOpenHats(const int* frames, int count);
    void schedule(const Snapshot& snap, const HostBlock& host, Block& b, bool& jumped, bool& clockRan);
    void playHostNotes(const Snapshot* snap, const Block& b);
    void handleAudition(Block& b);
    void writeClock(const Snapshot* snap, const HostBlock& host, Block& b);
    void writeTaps(const Block& b);
    void sendMidi(int offset, uint8_t status, uint8_t data1, uint8_t data2);
    void noteOn(int frame, uint8_t note, uint8_t velocity, const Block& b);
    void mixVoices(float* left, float* right, const Block& b, bool zorvaInUse, int chokeFrames, int releaseFrames);
    void runReverb(float* left, float* right, const Block& b, bool busesUsable, bool zorvaInUse);

    void runGainStages(const Snapshot* snap, const Block& b, bool clockRan, const HostBlock& host);
    void logBlock(const HostBlock& host, const Block& b, bool jumped, const float* left, const float* right);
    // Voices and the reverb stop at frame j (< m): the switch is off there
    // and has faded out, or the gate is shut with no note held.
    bool outputSilentAt(int j) const { return outSwitch_.silentAt(j); }
    bool gateShutAt(int j) const { return gate_.gainAt(j) <= 0.0f && !gate_.heldAt(j); }
    // The Volume gain of output frame j of the block (frames below
    // bufferFrames_ are the block's first m, worked out in runGainStages).
    float volAt(int j) const { return j < bufferFrames_ ? volGains_[static_cast<size_t>(j)] : volume_.gainAt(j); }

    SnapshotExchange& exchange_;
    DiagRing* diag_ = nullptr;
    double rate_ = 0.0;  // engine sample rate; 0 before the first reset

    std::array<Voice, kMaxVoices> voices_{};
    uint32_t voiceSeq_ = 0;

    // The own transport's clock: frame k since its tempo last changed sits
    // at beat ownOrigin_ + k x ownBpf_ (see BlockClock).
    double ownOrigin_ = 0.0;
    int64_t ownFrames_ = 0;
    double ownBpf_ = 0.0;
    double ownPosition() const { return ownOrigin_ + static_cast<double>(ownFrames_) * ownBpf_; }
    void restartOwnClock() {
        ownOrigin_ = 0.0;
        ownFrames_ = 0;
        ownBpf_ = 0.0;
    }
    bool lastHostRunning_ = false;
    bool lastPlaying_ = false;
    double lastEnd_;
    double lastBlockTime_ = 0.0;

    std::atomic<bool> hostPlaying_{false};
    std::atomic<double> hostTempo_{0.0};
    std::atomic<double> playhead_{-1.0};
    std::atomic<int> lastHostNote_{-1};
    std::atomic<bool> auditionPlaying_{false};
    std::atomic<bool> voicesSounding_{false};
    std::atomic<float> zorvaShown_{0.0f};

    std::array<PendingOff, kMaxPendingOffs> pendingOffs_{};
    int pendingOffCount_ = 0;
    std::array<PendingOn, kMaxPendingOffs> pendingOns_{};  // notes of transients in a later block
    int pendingOnCount_ = 0;

    // The audio clock: a sequence lock, odd while the audio thread writes.
    std::atomic<uint32_t> clockSeq_{0};
    std::atomic<double> clockPpq_;
    std::atomic<double> clockBeatsPerSec_{0.0};
    std::atomic<double> clockTime_{0.0};
    std::atomic<int> clockStepsPerBar_{0};

    // Single producer (audio thread, advances tapWrite_ after the entry is
    // written), single consumer (main thread, advances tapRead_ after the
    // entry is copied). Counters run freely; index = counter mod 256.
    std::array<Tap, kTapRingSize> tapRing_{};
    std::atomic<uint32_t> tapWrite_{0};
    std::atomic<uint32_t> tapRead_{0};

    AuditionMailbox audition_;
    uint32_t auditionHandled_ = 0;  // the last request taken (audio thread)

    // Closed hats and host kicks noted while voices start in this block.
    std::array<int, kMaxBlockHats> closedHats_{};
    int closedHatCount_ = 0;
    std::array<int32_t, kMaxBlockHats> hostKicks_{};
    int hostKickCount_ = 0;

    std::array<MidiOutMsg, kMaxMidiOut> midiOut_{};
    int midiOutCount_ = 0;
    std::atomic<uint64_t> midiOutDropped_{0};
    int notesSent_ = 0;

    bool reverbCleared_ = false;
    Reverb reverb_;
    Zorva zorva_;

    // Host MIDI of the coming block, the note gate and the gain stages.
    MidiInput midiIn_;
    GateStage gate_;
    OutputSwitch outSwitch_;
    VolumeRamp volume_;
    Pump pump_;
    PartDucking ducking_;
    Meters meters_;
    BlockLogger blockLog_;

    int bufferFrames_ = 0;
    std::vector<float> sendL_, sendR_;  // reverb sends
    std::vector<double> busL_, busR_;   // ZORVA buses
    std::vector<float> volGains_;       // the Volume ramp of frames 0..m-1
};

}  // namespace tbx
