#pragma once
// The one reverb of Tambrix: a stereo Freeverb-style network (eight parallel
// damped combs into four series all-passes per channel) with a single "room"
// control. Its output is wet only; callers scale it and add it to the dry mix.
//
// All delay memory is allocated once, in the constructor, large enough for
// the highest sample rate the program runs at (kMaxRate), so that setup(),
// setRoom(), clear() and process() never allocate and the player's instance
// can be re-set-up during an engine reset without touching the heap.
//
// Arithmetic is single precision throughout, in the order written below;
// the renderer's "primed pass equals second pass" and the byte goldens
// depend on it. States and delay cells below 1e-15 in magnitude are stored
// as 0, so a tail decays to exact zeros instead of crawling through
// denormals.
//
// One instance belongs to one thread. Not copyable or movable: the delay
// memory is addressed by pointers into the one block.

#include <array>
#include <cstddef>
#include <memory>

namespace tbx {

class Reverb {
public:
    static constexpr int kCombs = 8;      // per channel
    static constexpr int kAllpasses = 4;  // per channel
    static constexpr int kBaseRate = 44100;
    // The right channel's filters are this many samples longer at the base rate.
    static constexpr int kStereoSpread = 23;
    // Left-channel lengths in samples at kBaseRate.
    static constexpr std::array<int, kCombs> kCombBase = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr std::array<int, kAllpasses> kAllpassBase = {556, 441, 341, 225};

    // Highest rate the delay memory is sized for. setup() clamps faster
    // rates to it (the filters then sound as at 192 kHz).
    static constexpr int kMaxRate = 192000;

    // A filter's length at a rate: base x (rate / 44100), the ratio formed
    // first in double, truncated; never below 1 so that absurdly low rates
    // still have working filters.
    static constexpr std::size_t lengthAt(int base, int rate) {
        const double f = static_cast<double>(rate) / static_cast<double>(kBaseRate);
        const auto n = static_cast<std::size_t>(static_cast<double>(base) * f);
        return n < 1 ? 1 : n;
    }
    // Capacities: every buffer's length at kMaxRate (comb 8 right: 7140,
    // all-pass 1 right: 2520); in all 110,790 floats, about 433 KiB, plus
    // 256 spare cells per buffer for the block path (24 KiB).
    static constexpr std::size_t combCapacity(int index) {  // 0..7 left, 8..15 right
        return lengthAt(kCombBase[index % kCombs] + (index >= kCombs ? kStereoSpread : 0), kMaxRate);
    }
    static constexpr std::size_t allpassCapacity(int index) {  // 0..3 left, 4..7 right
        return lengthAt(kAllpassBase[index % kAllpasses] + (index >= kAllpasses ? kStereoSpread : 0), kMaxRate);
    }
    static constexpr std::size_t totalCapacity() {
        std::size_t n = 0;
        for (int i = 0; i < 2 * kCombs; ++i) n += combCapacity(i);
        for (int i = 0; i < 2 * kAllpasses; ++i) n += allpassCapacity(i);
        return n;
    }

    // Inputs beyond this magnitude are clamped to it and NaN/infinite inputs
    // count as silence: a single bad sample would otherwise circulate in the
    // combs for ever. The bound is 120 dB above full scale, so no real send
    // is touched, and keeps the worst-case output (about 650 x input at room
    // 100) far inside float range.
    static constexpr float kInputLimit = 1.0e6f;

    // Allocates the delay memory (not set up: process() outputs silence).
    Reverb();
    ~Reverb();
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    // Sizes every filter for the rate, sets the room and clears everything.
    // Rates above kMaxRate are taken as kMaxRate; a rate of 0 or below leaves
    // the instance not set up. Allocates nothing.
    void setup(int rate, int room);

    // Changes feedback and damping only; the tail in the buffers is kept.
    // Rooms below 0 count as 0, above 100 as 100.
    void setRoom(int room);

    // Silences the tail at once: zeroes every buffer, position and comb state.
    void clear();

    // One frame in (the two sends are summed: the reverb is mono in), one wet
    // stereo frame out. Silence before setup().
    // audio thread: no allocation, no locks, no logging
    void process(float inLeft, float inRight, float& outLeft, float& outRight);

    // The same as `frames` calls of process(), frame by frame, bit for bit;
    // faster because each filter is taken several frames at a time (every
    // delay is longer than the stretch it works on) with the comb states in
    // registers.
    // Outputs may be the inputs.
    // audio thread: no allocation, no locks, no logging
    void processBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                      std::size_t frames);

    // The reverb's input for one frame of the two sends: each clamped as
    // above, summed (the reverb is mono in) and scaled. A caller that runs
    // the same sends through twice can keep this one float per frame.
    static float monoInput(float inLeft, float inRight);

    // processBlock() for inputs made by monoInput(): the same output, bit
    // for bit. Either output may be the input.
    // audio thread: no allocation, no locks, no logging
    void processMonoBlock(const float* input, float* outLeft, float* outRight, std::size_t frames);

    // The block paths take eight frames per step with AVX2 where the
    // processor has it, four with SSE2 otherwise; both give the same bits.
    // allowWideStep(false) keeps every instance to the SSE2 step, for tests
    // and benchmarks of it (a relaxed atomic, read once per stretch).
    static bool wideStepAvailable();
    static void allowWideStep(bool allow);

    bool isSetUp() const { return combLength_[0] != 0; }
    int rate() const { return rate_; }  // after clamping; 0 when not set up
    float feedback() const { return feedback_; }
    float damping() const { return damping_; }
    std::size_t combLength(int index) const { return combLength_[index]; }        // 0..15
    std::size_t allpassLength(int index) const { return allpassLength_[index]; }  // 0..7

private:
    template <bool kMono>
    void blockImpl(const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::size_t frames);

    static constexpr int kCombCount = 2 * kCombs;
    static constexpr int kAllpassCount = 2 * kAllpasses;
    // The block path's longest chunk, and the spare cells behind every line
    // into which a chunk's wrapped part is mirrored so that the chunk reads
    // and writes each line contiguously.
    static constexpr std::size_t kMirror = 256;

    std::unique_ptr<float[]> memory_;  // every buffer, each at its capacity, then kMirror spare cells
    std::array<float*, kCombCount> comb_{};
    std::array<float*, kAllpassCount> allpass_{};
    std::array<std::size_t, kCombCount> combLength_{};  // 0 until set up
    std::array<std::size_t, kAllpassCount> allpassLength_{};
    std::array<std::size_t, kCombCount> combPos_{};
    std::array<std::size_t, kAllpassCount> allpassPos_{};
    float feedback_ = 0.8f;
    float damping_ = 0.3f;
    std::array<float, kCombCount> combState_{};
    int rate_ = 0;
};

}  // namespace tbx
