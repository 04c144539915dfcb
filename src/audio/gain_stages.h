#pragma once
// The chain of gains the real-time player puts on every voice and on the mix,
// each computed once per block on the audio thread: the "Output" switch with
// its 5 ms ramp, the "Volume" ramp, the global sidechain pump, the per-part
// ducking (from the loop's keys or from the host's kick notes) and the peak
// meters. Buffers are sized by reset() on the main thread while no block
// runs; nothing here allocates afterwards.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/snapshot.h"
#include "packages/proc_gain.h"

namespace tbx {

inline constexpr int kDuckParts = kProcSlots;  // part indexes with their own ducking

// The loop's clock over one block: frame j of the block sits at beat
// origin + (first + j) x bpf. The own transport counts its frames from where
// its tempo last changed, so a frame's beat is one product whatever blocks
// the frames came in; a running sum of block lengths would round differently
// for every block size, and a kick key on the edge of two frames would move.
// A host's clock is its block's position (first 0).
struct BlockClock {
    double origin = 0.0;
    int64_t first = 0;
    double bpf = 0.0;  // beats per frame
    double at(int j) const noexcept { return origin + static_cast<double>(first + j) * bpf; }
};

// The "Output" switch. Turning it off fades the output linearly over 5 ms;
// turning it on from silence is immediate, and turning it on during the fade
// climbs back at the same rate. A host change inside a block takes effect at
// its own frame.
class OutputSwitch {
public:
    // Frame of the host's last change of "Output" within the coming block,
    // -1 for none (then a change counts from the block start).
    std::atomic<int32_t> outputOffset{-1};
    // The framework's bypass state as the last block saw it; published.
    std::atomic<bool> hostBypass{false};

    // The parameter hook, any thread: a change from the host at a frame
    // above 0 is kept for the coming block; any other counts from its start.
    void noteChange(bool fromHost, int offset) noexcept {
        outputOffset.store(fromHost && offset > 0 ? offset : -1, std::memory_order_relaxed);
    }

    // Main thread, while no block runs: at rest in the state `outputOn` and
    // `bypassed` give, buffers for `bufferFrames` frames (all 1).
    void reset(int bufferFrames, bool outputOn, bool bypassed);

    // Start of a block of n frames with its work length m (<= the buffer):
    // takes the block's state and computes the gains of frames 0 .. m - 1.
    // audio thread: no allocation, no locks, no logging
    void begin(bool bypassed, bool outputOn, int n, int m, double rate) noexcept;

    // audio thread: no allocation, no locks, no logging
    bool onAt(int j) const noexcept { return j < changeFrame_ ? before_ : after_; }
    // The gain of frame j < m.
    // audio thread: no allocation, no locks, no logging
    float gainAt(int j) const noexcept { return gains_[static_cast<size_t>(j)]; }
    // Voices and the reverb stop at frame j < m: the switch is off there and
    // has faded out.
    // audio thread: no allocation, no locks, no logging
    bool silentAt(int j) const noexcept { return gainAt(j) <= 0.0f && !onAt(j); }

    // After mixing: multiplies the outputs by the switch gain of each frame,
    // stepping the ramp on for frames beyond m. Leaves a fully open block
    // untouched.
    // audio thread: no allocation, no locks, no logging
    void apply(float* left, float* right, int n) noexcept;

    // Off and faded out by the block's end (the part meters then read 0).
    bool silencedAtEnd() const noexcept { return !after_ && gain_ <= 0.0f; }
    float gain() const noexcept { return gain_; }
    bool before() const noexcept { return before_; }
    bool after() const noexcept { return after_; }
    int changeFrame() const noexcept { return changeFrame_; }

private:
    void step(int j, bool on) noexcept;

    bool before_ = true;
    bool after_ = true;
    int changeFrame_ = 0;
    float gain_ = 1.0f;
    int rampLen_ = 0;
    int rampPos_ = 0;
    int rampTarget_ = 1;     // the 5 ms ramp length of the current rate
    int computed_ = 0;       // frames of gains_ this block
    bool wholeOpen_ = true;  // every computed frame of the block at gain 1
    std::vector<float> gains_;
};

// The "Volume" parameter as a linear gain that moves from the previous
// block's value to this block's in a straight line, reaching it on the
// block's last frame. -60 dB is silence.
class VolumeRamp {
public:
    // Main thread: the next block starts at its target.
    void reset() noexcept { prev_ = -1.0f; }

    // audio thread: no allocation, no locks, no logging
    void begin(float volumeDb, int n) noexcept;
    // The gain of output frame j (0-based) of the block.
    // audio thread: no allocation, no locks, no logging
    float gainAt(int j) const noexcept {
        return static_cast<float>(start_ + static_cast<double>(j + 1) * span_ / static_cast<double>(frames_));
    }
    // The linear gain of the last block; -1 after a reset.
    float masterGainPrev() const noexcept { return prev_; }

private:
    float prev_ = -1.0f;
    double start_ = 1.0;
    double span_ = 0.0;
    int frames_ = 1;
};

// The global sidechain pump: every frame's gain for the events that follow
// it.
class Pump {
public:
    // Main thread: buffers for `bufferFrames` frames, all 1.
    void reset(int bufferFrames);

    // For frames 0 .. m - 1 on the loop's clock; all 1 without a snapshot, a
    // pump depth, kicks or a running clock.
    // audio thread: no allocation, no locks, no logging
    void run(const Snapshot* snap, bool clockRuns, const BlockClock& clock, double rate, int m) noexcept;

    // audio thread: no allocation, no locks, no logging
    float gainAt(int j) const noexcept { return gains_[static_cast<size_t>(j)]; }
    // audio thread: no allocation, no locks, no logging
    const float* row() const noexcept { return gains_.data(); }

private:
    std::vector<float> gains_;
};

// What the per-part ducking needs of a block.
struct DuckBlock {
    const Snapshot* snap = nullptr;
    double rate = 44100.0;
    int n = 0;  // the block's length
    int m = 0;  // its work length (<= the buffers)
    // The loop's clock, when it runs.
    bool clockRuns = false;
    BlockClock clock;
    // Play mode 1 outside the standalone application.
    bool notesMode = false;
    // The host's transport: running, position in quarter notes, tempo (0
    // unknown or standalone).
    bool hostRuns = false;
    double hostPos = std::numeric_limits<double>::quiet_NaN();
    double hostTempo = 0.0;
    // Frames of the host's kick notes in this block (play mode 1).
    const int32_t* hostKicks = nullptr;
    int hostKickCount = 0;
};

// Ducking per part index: keyed to the loop's kicks or beats while the clock
// runs, or to the host's kick notes as they arrive in play mode 1. A part
// that sits at gain 1 without processing is left alone and costs no
// per-frame work.
class PartDucking {
public:
    static constexpr int64_t kNoKick = std::numeric_limits<int64_t>::min();

    PartDucking();

    // Published after every block: each part's ducking gain.
    std::array<std::atomic<float>, kDuckParts> partDuck{};

    // Main thread, while no block runs: every part at gain 1, no kicks,
    // rows for `bufferFrames` frames.
    void reset(int bufferFrames);

    // Fills the rows of frames 0 .. m - 1 of the parts that need one, then
    // advances the frame clock by n.
    // audio thread: no allocation, no locks, no logging
    void run(const DuckBlock& blk) noexcept;

    // A voice of part i is multiplied by its row only when the row is used.
    // audio thread: no allocation, no locks, no logging
    bool used(int i) const noexcept { return i >= 0 && i < kDuckParts && used_[static_cast<size_t>(i)]; }
    // audio thread: no allocation, no locks, no logging
    float gainAt(int i, int j) const noexcept {
        return rows_[static_cast<size_t>(i) * static_cast<size_t>(stride_) + static_cast<size_t>(j)];
    }
    // audio thread: no allocation, no locks, no logging
    const float* row(int i) const noexcept {
        return rows_.data() + static_cast<size_t>(i) * static_cast<size_t>(stride_);
    }
    float gain(int i) const noexcept { return gain_[static_cast<size_t>(i)]; }
    int64_t lastKick(int i) const noexcept { return lastKick_[static_cast<size_t>(i)]; }
    int queued(int i) const noexcept { return queueCount_[static_cast<size_t>(i)]; }
    int64_t frameClock() const noexcept { return frameClock_; }

private:
    void queueKick(size_t i, int64_t frame) noexcept;
    int64_t takeKicksUpTo(size_t i, int64_t a) noexcept;  // the last one taken, or kNoKick

    std::vector<float> rows_;
    // The block's loop positions, wrapped into the loop once for all parts.
    std::vector<double> wrapped_;
    int stride_ = 0;
    std::array<float, kDuckParts> gain_{};
    std::array<bool, kDuckParts> used_{};
    std::array<float, kDuckParts> recover_{};
    std::array<int64_t, kDuckParts> lastKick_{};
    std::array<float, kDuckParts> gainAtKick_{};
    std::array<std::array<int64_t, kKickQueue>, kDuckParts> queue_{};
    // Loop-key mode: each part's place among its keys, and the slot it was
    // found for (compared, never read through).
    std::array<ProcCursor, kDuckParts> cursors_{};
    std::array<const ProcSlot*, kDuckParts> cursorSlot_{};
    std::array<int, kDuckParts> queueCount_{};
    int64_t frameClock_ = 0;
};

// Peak meters for the interface. The audio thread only raises them; the
// reader lowers them as it likes, concurrently.
class Meters {
public:
    std::array<std::atomic<float>, kDuckParts> partPeak{};
    std::atomic<float> masterPeak{0.0f};

    // Raises `peak` to v unless it is already higher; safe against a reader
    // that lowers it meanwhile.
    // audio thread: no allocation, no locks, no logging
    static void raise(std::atomic<float>& peak, float v) noexcept;

    // Block-local peaks, gathered while mixing.
    // audio thread: no allocation, no locks, no logging
    void beginBlock() noexcept { blockPart_.fill(0.0f); }
    // A voice of part `track` added these samples (after every gain).
    // audio thread: no allocation, no locks, no logging
    void notePart(int track, float absPeak) noexcept {
        if (track >= 0 && track < kDuckParts && absPeak > blockPart_[static_cast<size_t>(track)])
            blockPart_[static_cast<size_t>(track)] = absPeak;
    }
    // End of the block: publishes the part peaks (all 0 while the output is
    // switched off and silent) and the peak of the finished outputs.
    // audio thread: no allocation, no locks, no logging
    void endBlock(bool silenced, const float* left, const float* right, int n) noexcept;

private:
    std::array<float, kDuckParts> blockPart_{};
};

}  // namespace tbx
