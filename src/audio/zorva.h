#pragma once
// ZORVA ("Master Processing"), the master effect on the whole stereo mix: a
// serial multiband enhancer (saturated sub band, driven mid band, excited high
// band, a punch band that follows the decay of transients), widening of the
// excited highs, a soft output limiter and a dry/wet blend, all steered by one
// amount and an on switch.
//
// Three ways in:
//   - tambrix::ZorvaProcessor, the signal processor itself (float buffers);
//   - tbx::Zorva, the real-time player's wrapper: rate, amount, switch and the
//     quarter-second tail after which the player may bypass the effect;
//   - tbx::zorvaProcessBuffer, one-shot offline processing for the renderer,
//     with optional priming so that a seamless loop starts in steady state.
//
// Every result is bit for bit the same on every machine: transcendental
// functions come from tbx::dm, except the per-sample tanh and sines, which
// come from the effect's own kernels in plain double arithmetic
// (zorva_kernels.h; they give the same floats); filter states are double,
// everything between the filters is single precision in a fixed order of
// operations.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrix {

// A left/right pair of single-precision samples.
struct ZorvaPair {
    float v[2];
};

// Gain computer of ZORVA's output limiter. A peak above kKnee pulls the gain
// towards (kKnee / peak)^0.95, a 20:1 ratio above the knee; the gain falls
// with a 3 ms one-pole step and recovers with a 50 ms one. It is soft: a
// sudden overload passes until the attack has caught up.
struct ZorvaLimiter {
    static constexpr float kKnee = 0.37016043f;
    static constexpr float kExponent = 0.95f;

    float gain = 1.0f;
    float attack = 0.0f;   // step towards a lower target
    float release = 0.0f;  // step towards a higher (or equal) target

    void prepare(double fs);
    // Moves the gain one sample for this peak and returns it.
    // audio thread: no allocation, no locks, no logging
    float step(float peak);
};

class ZorvaProcessor {
public:
    // Rates the filters are designed for; anything outside is clamped.
    static constexpr double kMinDesignRate = 8000.0;
    static constexpr double kMaxDesignRate = 384000.0;
    static constexpr size_t kSatTableSize = 2049;
    static constexpr size_t kRingSize = 128;
    // Output gain of the processed signal after the limiter, whose knee
    // (ZorvaLimiter::kKnee) therefore sits at about 0.7385 of full scale.
    static constexpr float kWetGain = 1.99494f;
    // process() runs every stage over a block of this many frames before the
    // next stage, so that the filter chains work on many frames at a time.
    static constexpr size_t kBlockFrames = 128;

    // One second-order section, transposed direct form II in double, with a
    // state pair per channel. States below 1e-20 are stored as 0 so that
    // silence never turns into denormal arithmetic.
    struct Biquad {
        enum class Kind { HighPass, LowPass, AllPass };
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1[2] = {0.0, 0.0};
        double s2[2] = {0.0, 0.0};

        // Q = 1/sqrt(2); f above 0.499 x fs is lowered to that.
        void design(Kind kind, double f, double fs);
        void clear();
        // audio thread: no allocation, no locks, no logging
        float tick(size_t channel, float x);
    };

    // Band-pass with fourth-order slopes on both sides.
    struct CrossoverBand {
        Biquad sections[4];  // high-pass fLow, low-pass fHigh, high-pass fLow, low-pass fHigh
        void design(double fLow, double fHigh, double fs);
        void clear();
        // audio thread: no allocation, no locks, no logging
        float tick(size_t channel, float x);
    };

    // Sections run one after the other; each result is rounded to float
    // before it enters the next.
    template <size_t N>
    struct Chain {
        Biquad sections[N];
        void clear() {
            for (Biquad& b : sections) b.clear();
        }
        float tick(size_t channel, float x) {
            for (Biquad& b : sections) x = b.tick(channel, x);
            return x;
        }
    };

    struct Frame {
        float left = 0.0f;
        float right = 0.0f;
    };

    // Designs every filter and table for the rate (clamped to 8000..384000,
    // 44100 when not finite), clears all state and starts the smoothed amount
    // at `amount` (clamped to 0..1, 0 when not finite) and the mix fully wet
    // when `on` and that amount is above 0, else fully dry: no fade-in.
    void prepare(double rate, float amount, bool on);

    // Clears the signal history without redesigning anything and starts the
    // amount and mix as prepare() does.
    // audio thread: no allocation, no locks, no logging
    void reset(float amount, bool on);

    // Processes in place. `right` may be null or equal to `left` for mono.
    // Non-finite input samples are replaced by 0 in the buffer; a non-finite
    // result leaves that frame's input and restarts the effect from a clean
    // state with a short fade-in, so the output is never non-finite.
    // audio thread: no allocation, no locks, no logging
    void process(float* left, float* right, size_t frames, float amount, bool on);

    // One frame at amount `a` (0..1), without the dry/wet blend or any
    // smoothing; in mono the right input counts as 0 and only the left
    // channel is computed.
    // audio thread: no allocation, no locks, no logging
    Frame tick(float left, float right, bool stereo, float a);

    double designRate() const { return fs_; }
    float limitGain() const { return limiter_.gain; }
    float amountNow() const { return amountNow_; }
    float mixNow() const { return mixNow_; }
    int ringDelay() const { return ringDelay_; }
    // How often a non-finite result made the processor start afresh, since
    // construction (prepare() does not reset the count).
    uint64_t recoveries() const { return recoveryCount_; }

private:
    void clearState();
    // One block of at most kBlockFrames frames; `right` is null for mono.
    // Returns how many frames it consumed: all of them, or up to and
    // including a frame whose result was not finite (the effect restarts
    // after it, and the caller goes on from the next frame).
    size_t processBlock(float* left, float* right, size_t frames, float target, float targetMix);

    // The block's intermediate signals, one pair per frame (the right lane
    // is 0 in mono), and its per-frame amount, mix and decay measure.
    struct Block {
        ZorvaPair in[kBlockFrames], dry[kBlockFrames], sub[kBlockFrames], subAll[kBlockFrames];
        ZorvaPair punch[kBlockFrames], l1[kBlockFrames], mid[kBlockFrames], low[kBlockFrames];
        ZorvaPair midAll[kBlockFrames], shapeIn[kBlockFrames], shaped[kBlockFrames], l3[kBlockFrames];
        ZorvaPair high[kBlockFrames], highAll[kBlockFrames], excited[kBlockFrames], y[kBlockFrames];
        ZorvaPair out[kBlockFrames];
        float amount[kBlockFrames], mix[kBlockFrames], decay[kBlockFrames];
    };

    std::array<float, kSatTableSize> satTable_{};
    CrossoverBand subBand_, midBand_, highBand_, midShapeBand_;
    Chain<8> dryChain_;
    Chain<2> subChain_;
    Chain<4> lowChain_;
    Chain<2> midChain_;
    Chain<2> highChain_;
    Chain<2> punch_;   // high-pass 45 Hz, low-pass 105 Hz
    Chain<2> output_;  // high-pass 30 Hz, low-pass 22000 Hz
    float prevHigh_[2] = {0.0f, 0.0f};
    std::array<float, kRingSize> ring_{};
    int ringPos_ = 0;
    int ringDelay_ = 1;
    ZorvaLimiter limiter_;
    float amountNow_ = 0.0f;
    float mixNow_ = 0.0f;
    float envFast_ = 0.0f;
    float envSlow_ = 0.0f;
    float decayMeasure_ = 0.0f;
    double fs_ = 0.0;
    // Per-sample coefficients for the design rate.
    float fastDecay_ = 0.0f;     // transient follower, 12 ms
    float slowDecay_ = 0.0f;     // transient follower, 100 ms
    float step3ms_ = 0.0f;       // decay measure
    float step8ms_ = 0.0f;       // amount and mix smoothing
    uint64_t recoveryCount_ = 0;
    Block block_;
};

}  // namespace tambrix

namespace tbx {

// The real-time player's master effect. Set up while the audio engine is
// reset, then fed the amount and switch every block. The effect is active
// when on with an amount above 0; after it becomes inactive the mix fades to
// dry and the tail counts a quarter second of frames, after which the player
// may bypass it.
class Zorva {
public:
    // Largest chunk converted to float on the stack per processor call.
    static constexpr size_t kChunkFrames = 256;

    Zorva();

    // Rate within 8000..768000, else 48000. Designs for the rate and clears.
    void setup(double rate);
    // Clears the history (no redesign) and jumps to the current amount and
    // switch without a fade.
    // audio thread: no allocation, no locks, no logging
    void reset();
    // Percent 0..100 (above 100 gives 100; negative or non-finite gives 0).
    // The processor glides to the new amount.
    // audio thread: no allocation, no locks, no logging
    void setAmount(float percent);
    // setAmount, then reset: the new amount without a glide.
    // audio thread: no allocation, no locks, no logging
    void setAmountNow(float percent);
    // audio thread: no allocation, no locks, no logging
    void setOn(bool on);

    // In place; `right` may be null, or equal to `left`, for mono: only
    // `left` is read and written.
    // audio thread: no allocation, no locks, no logging
    void process(double* left, double* right, size_t frames);
    // audio thread: no allocation, no locks, no logging
    void process(float* left, float* right, size_t frames);

    bool active() const { return on_ && amount_ > 0.0; }
    // The effect has been inactive for a quarter second: bypassing it now
    // no longer cuts off a fade.
    bool tailDone() const { return tail_ >= tailMax_; }

    double rate() const { return rate_; }
    double amount() const { return amount_; }
    bool on() const { return on_; }
    uint64_t tail() const { return tail_; }
    uint64_t tailMax() const { return tailMax_; }
    uint64_t recoveries() const { return processor_.recoveries(); }
    const tambrix::ZorvaProcessor& processor() const { return processor_; }

private:
    void runChunk(float* left, float* right, size_t frames);

    tambrix::ZorvaProcessor processor_;
    double rate_ = 48000.0;
    double amount_ = 0.0;
    bool on_ = false;
    uint64_t tail_ = 0;
    uint64_t tailMax_ = 12000;
};

// Offline processing in place with a processor of its own, for the renderer.
// Does nothing when `frames` is 0 or `amountPercent` is not above 0. The rate
// falls back to 48000 outside 8000..768000. The mix starts fully wet. With
// `prime`, the material is run through once and thrown away first, so the
// result equals the second of two passes in a row: a seamless loop starts
// with filters, followers and limiter in the state its own end leaves them.
// `right` may be null or equal to `left` for mono.
void zorvaProcessBuffer(float* left, float* right, size_t frames, double rate, float amountPercent,
                        bool prime);

}  // namespace tbx
