#pragma once
// The real-time player: plays the current play snapshot sample-accurately on
// the audio thread. It keeps a beat clock (its own transport or the host's),
// starts the hits that fall into each block on a fixed table of 96 voices
// (mono groups, hat chokes, voice stealing), plays host notes in play mode 1
// and auditions from the main thread, mixes through the reverb and the ZORVA
// master effect, sends the loop's notes out as MIDI and publishes the
// playhead, the audio clock and the timed taps for the main thread.
//
// Threads. processBlock(), queueHostNote() and queueTap() run on the audio
// thread, one after the other. reset() runs on the main thread while no block
// runs (its caller raises `resetPending` on the exchange and waits for
// `insideBlock` to fall). Everything else that the main thread touches is an
// atomic, the seqlocked audio clock, the single-producer tap ring or the
// seqlocked audition slots.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "arrange/taps.h"
#include "audio/host_block.h"
#include "audio/reverb.h"
#include "audio/snapshot.h"
#include "audio/zorva.h"
#include "plugin/play_mode.h"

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
    explicit Player(SnapshotExchange& exchange);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ---- Main thread, only while no block runs ----------------------------

    // The player half of the engine reset: silences every voice, advances
    // the reset epoch, rewinds the own transport, sizes the work buffers for
    // max(4096, maxBlock) frames and sets the reverb and ZORVA up for the
    // rate. The first block afterwards is not taken for a stall.
    void reset(double sampleRate, int maxBlock);

    // ---- Audio thread -----------------------------------------------------

    // Plays one block into `left` and `right` (both overwritten). A block of
    // 0 frames (or fewer) only does the bookkeeping.
    // audio thread: no allocation, no locks, no logging
    void processBlock(float* left, float* right, int frames, const HostBlock& host);

    // A host note-on for the coming block (play mode 1). False when the
    // block's queue is full: the note is dropped.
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

    // Hands a sound to the audio thread for listening: it replaces any
    // audition that sounds. The sound must outlive its playing (the caller
    // retires it with a grave mark). Main thread only.
    void requestAudition(const float* left, const float* right, int frames, double rate, float gain);

    // ---- Published for the main thread ------------------------------------

    bool hostPlaying() const { return hostPlaying_.load(); }
    double hostTempo() const { return hostTempo_.load(); }
    bool hostBypass() const { return hostBypass_.load(); }
    double playhead() const { return playhead_.load(); }  // beat in the loop; -1 stopped
    int lastHostNote() const { return lastHostNote_.load(); }
    bool auditionPlaying() const { return auditionPlaying_.load(); }
    float zorvaShown() const { return zorvaShown_.load(); }
    // Messages that did not fit into one block's MIDI list, since construction.
    uint64_t midiOutDropped() const { return midiOutDropped_.load(std::memory_order_relaxed); }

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
    struct HostNote {
        uint8_t note = 0;
        uint8_t velocity = 0;
        int offset = 0;
    };
    struct PendingTap {
        int lane = 0;
        int offset = 0;
    };
    // One audition hand-over slot. The main thread writes it between two
    // steps of `seq` (odd while written), so the audio thread never starts a
    // voice from a half-written slot.
    struct AuditionSlot {
        std::atomic<uint32_t> seq{0};
        std::atomic<const float*> left{nullptr};
        std::atomic<const float*> right{nullptr};
        std::atomic<int> frames{0};
        std::atomic<double> rate{0.0};
        std::atomic<float> gain{0.0f};
    };
    // The block's running state handed between the steps of processBlock.
    struct Block {
        int n = 0;
        int m = 0;
        double rate = 44100.0;
        double now = 0.0;
        bool hostRunning = false;
        bool midiOut = false;
        bool gateHost = false;
        bool playingNow = false;
        bool auditionSounding = false;
        double clockPpq = 0.0;  // the audio clock as written this block
        double clockBps = 0.0;
        double clockP0 = 0.0;   // the scheduling clock, when it ran
        double clockBpf = 0.0;
    };

    void startVoice(const PlayEvent& e, int frame, double elapsed, int lead, const Block& b);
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

    // ---- Stand-ins for the output switch, Volume, pump and part ducking,
    // note gate, meters and block logging. Each is the one place where the
    // player asks its gain stages, gate or log for something; wiring the real
    // units in replaces these bodies and nothing else. Until then: the
    // output is on at gain 1, Volume is 1, pump and part gains are 1, no host
    // note gates the loop and nothing is logged or metered.
    void outputSwitchBegin(const HostBlock& host, int n, int m);  // step 7
    bool outputOnAt(int /*frame*/) const { return true; }
    const float* outputGains() const { return nullptr; }  // frames 0..m-1; null = all 1
    void outputGainsCompute(int /*m*/) {}                  // step 16, before mixing
    void outputSwitchApply(float* left, float* right, int n, int m);  // step 19
    void volumeBegin(int /*n*/) {}
    float volumeAt(int /*frame*/) const { return 1.0f; }
    void gateBlock(int /*m*/, double /*rate*/) {}
    bool gateModeAllowed() const { return true; }  // no older project waiting for its first note
    bool gateHeldAt(int /*frame*/, int /*m*/) const { return true; }
    const float* gateGains() const { return nullptr; }  // frames 0..m-1; null = all 1
    float gateRampGain() const { return 1.0f; }
    void gainStagesBlock(const Snapshot* /*snap*/, const Block& /*b*/, bool /*clockRan*/, double /*p0*/,
                         double /*bpf*/, const HostBlock& /*host*/) {}
    const float* pumpGains() const { return nullptr; }            // null = all 1
    const float* partGains(int /*track*/) const { return nullptr; }  // null = row not in use
    void meterPart(int /*track*/, float /*peak*/) {}
    void meterOutput(const float* /*left*/, const float* /*right*/, int /*n*/) {}
    void logPause(double /*gap*/) {}
    void logBlock(const HostBlock& /*host*/, const Block& /*b*/, bool /*jumped*/, int /*notesSent*/) {}
    void gainStagesReset() {}

    SnapshotExchange& exchange_;
    double rate_ = 0.0;  // engine sample rate; 0 before the first reset

    std::array<Voice, kMaxVoices> voices_{};
    uint32_t voiceSeq_ = 0;

    double ownPos_ = 0.0;
    bool lastHostRunning_ = false;
    bool lastPlaying_ = false;
    double lastEnd_;
    double lastBlockTime_ = 0.0;

    std::atomic<bool> hostPlaying_{false};
    std::atomic<double> hostTempo_{0.0};
    std::atomic<bool> hostBypass_{false};
    std::atomic<double> playhead_{-1.0};
    std::atomic<int> lastHostNote_{-1};
    std::atomic<bool> auditionPlaying_{false};
    std::atomic<float> zorvaShown_{0.0f};

    std::array<PendingOff, kMaxPendingOffs> pendingOffs_{};
    int pendingOffCount_ = 0;
    std::array<PendingOn, kMaxPendingOffs> pendingOns_{};  // notes of transients in a later block
    int pendingOnCount_ = 0;
    std::array<HostNote, kMaxHostNotes> hostNotes_{};
    int hostNoteCount_ = 0;

    // The audio clock: a sequence lock, odd while the audio thread writes.
    std::atomic<uint32_t> clockSeq_{0};
    std::atomic<double> clockPpq_;
    std::atomic<double> clockBeatsPerSec_{0.0};
    std::atomic<double> clockTime_{0.0};
    std::atomic<int> clockStepsPerBar_{0};

    std::array<PendingTap, kMaxTapsPending> tapPending_{};
    int tapPendingCount_ = 0;
    // Single producer (audio thread, advances tapWrite_ after the entry is
    // written), single consumer (main thread, advances tapRead_ after the
    // entry is copied). Counters run freely; index = counter mod 256.
    std::array<Tap, kTapRingSize> tapRing_{};
    std::atomic<uint32_t> tapWrite_{0};
    std::atomic<uint32_t> tapRead_{0};

    std::array<AuditionSlot, 2> auditionSlots_{};
    std::atomic<uint32_t> auditionRequest_{0};
    uint32_t auditionHandled_ = 0;

    // Closed hats and host kicks noted while voices start in this block.
    std::array<int, kMaxBlockHats> closedHats_{};
    int closedHatCount_ = 0;
    std::array<int, kMaxBlockHats> hostKicks_{};
    int hostKickCount_ = 0;

    std::array<MidiOutMsg, kMaxMidiOut> midiOut_{};
    int midiOutCount_ = 0;
    std::atomic<uint64_t> midiOutDropped_{0};
    int notesSent_ = 0;

    bool reverbCleared_ = false;
    Reverb reverb_;
    Zorva zorva_;

    int bufferFrames_ = 0;
    std::vector<float> sendL_, sendR_;  // reverb sends
    std::vector<double> busL_, busR_;   // ZORVA buses
};

}  // namespace tbx
