/*
 * Checks a stereo effect on three levels: the offline call that processes a whole loop, the
 * wrapper that adds a switch, a percentage and a tail count, and the processor with its limiter
 * and its tanh and sine kernels. Signals come from fixed seeds, so a reference run and the run
 * under test start from identical input and can be compared bit for bit. Processing works in place
 * and carries filter, smoothing and limiter state from call to call, so compared runs need
 * separate instances and buffers. A reference class drives the processor frame by frame to check
 * its block version.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/zorva.h"
#include "audio/zorva_kernels.h"
#include "model/dm.h"

namespace {

using tambrix::ZorvaLimiter;
using tambrix::ZorvaProcessor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Stereo {
    std::vector<float> l, r;
    size_t size() const { return l.size(); }
};

// A small drum-like stereo loop: a pitched-down kick, a noisy snare and
// hats, so every band of the effect has something to do.
Stereo drums(double rate, double seconds, float gain = 0.7f) {
    const size_t n = static_cast<size_t>(rate * seconds);
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    uint32_t seed = 12345;
    // Takes the upper 24 bits of the seed and scales them to -1 up to just under 1. The seed
    // starts anew in each call of drums(), so equal arguments give equal bits, which the
    // comparisons rely on.
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>((seed >> 8) * (2.0 / 16777216.0) - 1.0);
    };
    const double beat = 0.125;  // a hit every eighth of a second
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double tb = std::fmod(t, beat);
        const int hit = static_cast<int>(t / beat) % 4;
        if (tb * rate < 1.0) phase = 0.0;
        double v = 0.0;
        if (hit % 2 == 0) {  // kick
            // The pitch falls from 170 Hz towards 50 Hz during the hit, so the phase is summed
            // frame by frame. Computing sin(2 pi f t) with a moving f would give the wrong pitch.
            phase += 2.0 * 3.141592653589793 * (50.0 + 120.0 * std::exp(-tb * 40.0)) / rate;
            v += std::sin(phase) * std::exp(-tb * 18.0);
        } else {  // snare
            v += 0.6 * noise() * std::exp(-tb * 30.0) + 0.3 * std::sin(2.0 * 3.141592653589793 * 200.0 * t) * std::exp(-tb * 25.0);
        }
        const double hat = 0.25 * noise() * std::exp(-std::fmod(t, beat / 2) * 90.0);
        s.l[i] = static_cast<float>(gain * (v + hat));
        // The hat enters the right channel with the opposite sign and the drum at 0.9, so the
        // channels differ and a stereo stage has side signal to work on.
        s.r[i] = static_cast<float>(gain * (0.9 * v - hat));
    }
    return s;
}

Stereo sine(double rate, size_t frames, double hz, float amp) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i) {
        s.l[i] = static_cast<float>(amp * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
        s.r[i] = s.l[i];
    }
    return s;
}

// Stricter than ==: it tells -0 from 0, and a NaN equals a NaN with the same bits. The sizes are
// compared first because memcmp reads a.size() floats from both.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// --- offline processing ------------------------------------------------------

TEST(ZorvaOffline, PrimedEqualsTheSecondOfTwoPassesBitForBit) {
    struct Case {
        double rate;
        float amount;
        bool stereo;
    };
    const Case cases[] = {
        {48000, 100, true}, {44100, 37, true}, {8000, 65, true}, {192000, 100, true}, {48000, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, amount " + std::to_string(c.amount) + (c.stereo ? " stereo" : " mono"));
        const Stereo src = drums(c.rate, 0.3);
        const size_t n = src.size();

        Stereo primed = src;
        // A primed run behaves as if the effect had already heard the loop once, so what still
        // rings at the end of the loop flows into its start.
        tbx::zorvaProcessBuffer(primed.l.data(), c.stereo ? primed.r.data() : nullptr, n, c.rate, c.amount, true);

        Stereo twice{src.l, src.r};
        // The reference is the loop twice in a row without priming. At 48000 Hz that is 2 x 14400
        // frames, and the half from frame 14400 on must match the primed result.
        twice.l.insert(twice.l.end(), src.l.begin(), src.l.end());
        twice.r.insert(twice.r.end(), src.r.begin(), src.r.end());
        tbx::zorvaProcessBuffer(twice.l.data(), c.stereo ? twice.r.data() : nullptr, 2 * n, c.rate, c.amount, false);

        EXPECT_TRUE(sameBits(primed.l, std::vector<float>(twice.l.begin() + n, twice.l.end())));
        if (c.stereo) EXPECT_TRUE(sameBits(primed.r, std::vector<float>(twice.r.begin() + n, twice.r.end())));
        else EXPECT_TRUE(sameBits(primed.r, src.r)) << "mono must not touch the right buffer";

        // Priming matters: a cold start differs at the head of the loop.
        Stereo cold = src;
        tbx::zorvaProcessBuffer(cold.l.data(), c.stereo ? cold.r.data() : nullptr, n, c.rate, c.amount, false);
        EXPECT_FALSE(sameBits(cold.l, primed.l));
    }
}

TEST(ZorvaOffline, AmountAndRateFallbacks) {
    const Stereo src = drums(48000, 0.1);
    auto run = [&src](double rate, float amount, size_t frames) {
        Stereo s = src;
        tbx::zorvaProcessBuffer(s.l.data(), s.r.data(), frames, rate, amount, false);
        return s;
    };
    const size_t n = src.size();
    // Untouched: no frames, an amount that is not above 0, or an infinite one.
    for (float amount : {0.0f, -5.0f, kNaN, -kInf, kInf}) {
        const Stereo out = run(48000, amount, n);
        EXPECT_TRUE(sameBits(out.l, src.l) && sameBits(out.r, src.r)) << "amount " << amount;
    }
    EXPECT_TRUE(sameBits(run(48000, 80, 0).l, src.l));

    // Equivalent settings give the same bits.
    struct Same {
        const char* what;
        double rateA;
        float amountA;
        double rateB;
        float amountB;
    };
    // A rate outside the accepted range is replaced by 48000 and not clamped to the nearest limit,
    // while an accepted one above 384000 has its filters designed for 384000. The amount is
    // clamped instead: 250 acts as 100, although an infinite amount, tested above, leaves the
    // sound untouched.
    const Same same[] = {
        {"amount above 100 is 100", 48000, 250, 48000, 100},
        {"rate below 8000 is 48000", 1000, 60, 48000, 60},
        {"rate above 768000 is 48000", 800000, 60, 48000, 60},
        {"non-finite rate is 48000", std::nan(""), 60, 48000, 60},
        {"filters are designed for at most 384000", 500000, 60, 384000, 60},
    };
    for (const Same& s : same) {
        const Stereo a = run(s.rateA, s.amountA, n);
        const Stereo b = run(s.rateB, s.amountB, n);
        EXPECT_TRUE(sameBits(a.l, b.l) && sameBits(a.r, b.r)) << s.what;
    }
    EXPECT_FALSE(sameBits(run(8000, 60, n).l, run(48000, 60, n).l)) << "8000 is a rate of its own";
}

// --- the player's wrapper ----------------------------------------------------

TEST(Zorva, SetupRatesAndTail) {
    struct Case {
        double rate;
        double expectRate;
        double expectDesign;
        uint64_t expectTailMax;
    };
    // The tail is a quarter of a second at the real rate, not the design rate: 500000 gives 125000
    // frames although its filters are designed for 384000. The half frame of 22050 / 4 = 5512.5
    // goes up to 5513.
    const Case cases[] = {
        {1000, 48000, 48000, 12000},      {7999.9, 48000, 48000, 12000},  {std::nan(""), 48000, 48000, 12000},
        {8000, 8000, 8000, 2000},         {22050, 22050, 22050, 5513},    {44100, 44100, 44100, 11025},
        {500000, 500000, 384000, 125000}, {768000, 768000, 384000, 192000}, {768001, 48000, 48000, 12000},
    };
    for (const Case& c : cases) {
        tbx::Zorva z;
        z.setup(c.rate);
        EXPECT_EQ(z.rate(), c.expectRate) << c.rate;
        EXPECT_EQ(z.processor().designRate(), c.expectDesign) << c.rate;
        EXPECT_EQ(z.tailMax(), c.expectTailMax) << c.rate;
        EXPECT_TRUE(z.tailDone()) << "inactive after setup: nothing left to fade";
    }

    // tail() counts frames processed since the effect went inactive and stops at tailMax(), which
    // means done. A new object is inactive and starts at the full count of 12000.
    tbx::Zorva fresh;
    EXPECT_EQ(fresh.rate(), 48000);
    EXPECT_EQ(fresh.tail(), 12000u);
    EXPECT_FALSE(fresh.active());

    tbx::Zorva z;
    // The order matters: setup() takes over the state it finds, so an effect switched on before it
    // starts with the mix at 1. Where setup() comes first, as in the block-size test below, the
    // effect fades in.
    z.setOn(true);
    z.setAmount(40);
    z.setup(96000);
    EXPECT_EQ(z.tail(), 0u) << "active after setup";
    EXPECT_EQ(z.processor().mixNow(), 1.0f) << "starts fully wet, no fade-in";
    z.setOn(false);
    EXPECT_EQ(z.tail(), 0u);
    // Going inactive sets the tail to 0 and lets it run. reset() ends that at once, with the count
    // at its maximum and the mix at 0.
    z.reset();
    EXPECT_TRUE(z.tailDone()) << "reset while inactive: no tail";
    EXPECT_EQ(z.processor().mixNow(), 0.0f);
}

TEST(Zorva, AmountPercentRules) {
    struct Case {
        float percent;
        double amount;
    };
    // Percent is divided by 100 and held within 0 to 1. Non-finite values have to be caught before
    // the clamp, or +Inf would end up as 1.
    const Case cases[] = {{-5, 0}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {0, 0}, {37.5f, 0.375}, {100, 1}, {150, 1}};
    for (const Case& c : cases) {
        tbx::Zorva z;
        z.setAmount(c.percent);
        EXPECT_EQ(z.amount(), c.amount) << c.percent;
    }

    // Only a fall to 0 from above 0 restarts the tail.
    tbx::Zorva z;
    z.setOn(true);
    z.setAmount(0);
    EXPECT_EQ(z.tail(), z.tailMax());
    z.setAmount(30);
    EXPECT_TRUE(z.active());
    z.setAmount(0);
    EXPECT_EQ(z.tail(), 0u);
}

TEST(Zorva, GoingInactiveFadesToDryAndRunsOutTheTail) {
    struct Case {
        const char* how;
        bool byAmount;  // else by the switch
    };
    for (const Case c : {Case{"amount to 0", true}, Case{"switched off", false}}) {
        SCOPED_TRACE(c.how);
        tbx::Zorva z;
        z.setup(48000);
        z.setOn(true);
        z.setAmount(60);
        const Stereo src = drums(48000, 0.6);
        std::vector<double> l(src.l.begin(), src.l.end()), r(src.r.begin(), src.r.end());
        const size_t block = 128;
        // The change has to fall on a block start, because the loop tests for equality: 9600 is 75
        // x 128. The 28800 frames are 225 whole blocks, so the last call does not run past the
        // end.
        const size_t change = 9600;  // 0.2 s in
        for (size_t at = 0; at < l.size(); at += block) {
            if (at == change) {
                if (c.byAmount) z.setAmount(0);
                else z.setOn(false);
                EXPECT_EQ(z.tail(), 0u);
            }
            z.process(l.data() + at, r.data() + at, block);
            if (at >= change) {
                // Counts the frames since the change up to the maximum: 128 after the first block,
                // 11904 after the 93rd, and 12000 instead of 12032 after the 94th.
                EXPECT_EQ(z.tail(), std::min<uint64_t>(at + block - change, 12000));
            }
        }
        EXPECT_TRUE(z.tailDone());

        // A fade, not a cut: right after the change the output is still processed...
        size_t differing = 0;
        for (size_t i = change; i < change + 48; ++i) differing += l[i] != static_cast<double>(src.l[i]);
        EXPECT_GT(differing, 40u);
        // ...and from 0.1 s later on it is the input, bit for bit.
        for (size_t i = change + 4800; i < l.size(); ++i) {
            // A mix that merely crept towards 0 would leave tiny differences here. Exact equality
            // needs it to snap to 0 near the end, as FrameByFrame below spells out.
            ASSERT_EQ(l[i], static_cast<double>(src.l[i])) << i;
            ASSERT_EQ(r[i], static_cast<double>(src.r[i])) << i;
        }
    }
}

TEST(Zorva, BlockSizeAndBufferTypeDoNotChangeTheResult) {
    const Stereo src = drums(44100, 0.1);
    const size_t n = 1000;
    auto fresh = [] {
        // Set up while inactive and switched on afterwards, so the compared frames contain the
        // fade-in and the smoothing state has to carry over correctly between calls.
        tbx::Zorva z;
        z.setup(44100);
        z.setOn(true);
        z.setAmount(70);
        return z;
    };
    tbx::Zorva whole = fresh();
    std::vector<double> wl(src.l.begin(), src.l.begin() + n), wr(src.r.begin(), src.r.begin() + n);
    whole.process(wl.data(), wr.data(), n);

    tbx::Zorva pieces = fresh();
    std::vector<double> pl(src.l.begin(), src.l.begin() + n), pr(src.r.begin(), src.r.begin() + n);
    size_t at = 0;
    for (size_t len : {7u, 300u, 1u, 692u}) {
        pieces.process(pl.data() + at, pr.data() + at, len);
        at += len;
    }
    EXPECT_EQ(wl, pl);
    EXPECT_EQ(wr, pr);

    tbx::Zorva floats = fresh();
    std::vector<float> fl(src.l.begin(), src.l.begin() + n), fr(src.r.begin(), src.r.begin() + n);
    floats.process(fl.data(), fr.data(), n);
    // Widening a float to double is exact, so equality means that the double version gave values
    // that fit a float without loss.
    EXPECT_EQ(wl, std::vector<double>(fl.begin(), fl.end()));
    EXPECT_EQ(wr, std::vector<double>(fr.begin(), fr.end()));

    // Mono on doubles: the left channel alone, like the processor's mono path.
    tbx::Zorva mono = fresh();
    std::vector<double> ml(src.l.begin(), src.l.begin() + n);
    mono.process(ml.data(), nullptr, n);
    ZorvaProcessor p;
    p.prepare(44100, 0.0f, false);  // set up while inactive, like the wrapper
    std::vector<float> pm(src.l.begin(), src.l.begin() + n);
    p.process(pm.data(), nullptr, n, 0.7f, true);
    EXPECT_EQ(ml, std::vector<double>(pm.begin(), pm.end()));
}

// --- hostile input and recovery ----------------------------------------------

TEST(ZorvaProcessor, NonFiniteInputSamplesCountAsZero) {
    const Stereo src = drums(48000, 0.1);
    struct Case {
        const char* what;
        float value;
        bool bothChannels;
    };
    const Case cases[] = {{"NaN", kNaN, true}, {"+Inf", kInf, true}, {"-Inf", -kInf, false}, {"NaN left only", kNaN, false}};
    const size_t at[] = {0, 1, 2, 777, 778, 2000, 4799};
    for (const Case& c : cases) {
        Stereo hostile = src, zeroed = src;
        for (size_t i : at) {
            hostile.l[i] = c.value;
            zeroed.l[i] = 0.0f;
            if (c.bothChannels) hostile.r[i] = c.value, zeroed.r[i] = 0.0f;
        }
        ZorvaProcessor a, b;
        a.prepare(48000, 1.0f, true);
        b.prepare(48000, 1.0f, true);
        a.process(hostile.l.data(), hostile.r.data(), hostile.size(), 1.0f, true);
        b.process(zeroed.l.data(), zeroed.r.data(), zeroed.size(), 1.0f, true);
        EXPECT_TRUE(sameBits(hostile.l, zeroed.l) && sameBits(hostile.r, zeroed.r)) << c.what;
        // A count of 0 shows that bad samples are replaced on the way in. A recovery would clear
        // the filters and fade the effect in again.
        EXPECT_EQ(a.recoveries(), 0u) << c.what;
    }
}

TEST(ZorvaProcessor, HostileInputNeverGivesANonFiniteSample) {
    struct Input {
        const char* what;
        float (*value)(size_t i);
    };
    // NaN and infinities are zeroed at the input, but huge finite values pass that check and can
    // overflow inside the effect, so the rows reach different defences. The denormal row stays
    // below 5e-40, well under the smallest normal float of about 1.2e-38.
    const Input inputs[] = {
        {"NaN", [](size_t) { return kNaN; }},
        {"+/-Inf", [](size_t i) { return i % 2 ? kInf : -kInf; }},
        {"+/-FLT_MAX", [](size_t i) { return i % 3 ? FLT_MAX : -FLT_MAX; }},
        {"1e30 steps", [](size_t i) { return (i / 64) % 2 ? 1e30f : -1e30f; }},
        {"1e6 noise", [](size_t i) { return static_cast<float>(((i * 2654435761u) >> 7) % 2001) * 1e3f - 1e6f; }},
        {"denormals", [](size_t i) { return (i % 2 ? 1.0f : -1.0f) * 1e-41f * static_cast<float>(i % 50); }},
        {"mixed", [](size_t i) {
             const float v[] = {kNaN, 1e-42f, FLT_MAX, 0.5f, -kInf, -3e38f, 1e-39f, 0.0f};
             return v[i % 8];
         }},
    };
    for (double rate : {8000.0, 22050.0, 48000.0, 192000.0}) {
        const Stereo after = drums(rate, 0.15);
        for (const Input& in : inputs)
            for (bool stereo : {true, false}) {
                SCOPED_TRACE(std::string(in.what) + " at " + std::to_string(rate) + (stereo ? " stereo" : " mono"));
                // 50 ms of hostile samples go in front of 150 ms of drums. The right channel reads
                // the pattern five frames later, so the two sides mostly hold different values at
                // the same frame.
                const size_t hostileFrames = static_cast<size_t>(rate * 0.05);
                Stereo s = after;
                std::vector<float> l(hostileFrames), r(hostileFrames);
                for (size_t i = 0; i < hostileFrames; ++i) l[i] = in.value(i), r[i] = in.value(i + 5);
                s.l.insert(s.l.begin(), l.begin(), l.end());
                s.r.insert(s.r.begin(), r.begin(), r.end());

                ZorvaProcessor p;
                p.prepare(rate, 1.0f, true);
                p.process(s.l.data(), stereo ? s.r.data() : nullptr, s.size(), 1.0f, true);
                ASSERT_TRUE(allFinite(s.l));
                if (stereo) {
                    ASSERT_TRUE(allFinite(s.r));
                }
                // Back to wet, ordinary sound once the hostile stretch is over
                // (single-precision smoothing may stop a hair short of 1).
                EXPECT_GT(p.mixNow(), 0.9999f);
                float peak = 0.0f;
                // Searches the last half of the drums, about 75 ms. The first half is left for the
                // effect to fade back in after a recovery, which has a time constant of 8 ms.
                for (size_t i = s.size() - after.size() / 2; i < s.size(); ++i) peak = std::fmax(peak, std::fabs(s.l[i]));
                EXPECT_GT(peak, 0.1f);
                EXPECT_LT(peak, 4.0f);
            }
    }
}

TEST(ZorvaProcessor, NonFiniteResultRestartsCleanWithAFadeIn) {
    for (double rate : {8000.0, 48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Stereo src = drums(rate, 0.3);
        const size_t at = src.size() / 2;
        Stereo s = src;
        s.l[at] = 1e30f;  // finite input that overflows inside the effect
        s.r[at] = -1e30f;

        ZorvaProcessor p;
        p.prepare(rate, 0.8f, true);
        p.process(s.l.data(), s.r.data(), s.size(), 0.8f, true);
        ASSERT_EQ(p.recoveries(), 1u);
        EXPECT_EQ(s.l[at], 1e30f) << "the frame keeps its input";
        EXPECT_EQ(s.r[at], -1e30f);

        // Afterwards: exactly a processor started from scratch, fading in.
        ZorvaProcessor clean;
        // Preparing with the switch off puts the mix at 0, and process() then fades it in, which
        // is the state a recovery leaves behind. The amount stands at 0.8 from the start, because
        // a recovery does not ramp it again. The comparison begins one frame after the overflow.
        clean.prepare(rate, 0.8f, false);
        std::vector<float> l(src.l.begin() + at + 1, src.l.end()), r(src.r.begin() + at + 1, src.r.end());
        clean.process(l.data(), r.data(), l.size(), 0.8f, true);
        EXPECT_TRUE(sameBits(l, std::vector<float>(s.l.begin() + at + 1, s.l.end())));
        EXPECT_TRUE(sameBits(r, std::vector<float>(s.r.begin() + at + 1, s.r.end())));
        // Faded in, not switched: the next frame is still almost dry.
        EXPECT_NEAR(s.l[at + 1], src.l[at + 1], 0.02f * (1.0f + std::fabs(src.l[at + 1] - l[0])));
    }
}

// The processor's definition one frame at a time through tick(): amount and
// mix smoothing, input check, blend and recovery as the processor documents
// them. process() works through its buffers in blocks, stage by stage; it
// must give these bits whatever the call sizes, the channel layout of each
// call, and wherever in a block a recovery happens.
class FrameByFrame {
public:
    // Takes over the amount and mix that prepare() has set and tracks both itself from then on.
    // tick() gets the smoothed amount and returns the wet frame, so the blend with the input is
    // done in this class.
    FrameByFrame(double rate, float amount, bool on) {
        p_.prepare(rate, amount, on);
        amountNow_ = p_.amountNow();
        mixNow_ = p_.mixNow();
        // One smoothing step for a time constant of 8 ms at the design rate: 384 frames and about
        // 0.0026 at 48000, 64 frames and about 0.0155 at 8000. The results are compared bit for
        // bit, so even a last-bit change in this value could show.
        step_ = static_cast<float>(1.0 - tbx::dm::exp(-1000.0 / (8.0 * p_.designRate())));
    }
    // amount within 0..1; right null (or equal to left) for mono.
    void process(float* left, float* right, size_t frames, float amount, bool on) {
        const float targetMix = on && amount > 0.0f ? 1.0f : 0.0f;
        // Equal pointers have to count as mono. Treated as stereo, the right result would
        // overwrite the left one in the same buffer.
        const bool stereo = right != nullptr && right != left;
        for (size_t f = 0; f < frames; ++f) {
            amountNow_ += (amount - amountNow_) * step_;
            // Each step is a share of the remaining distance, so the steps shrink and might not
            // arrive at the target. Within 1e-5 the value is set to it, which is what lets the mix
            // become exactly 0 or 1.
            if (std::fabs(amount - amountNow_) <= 1e-5f) amountNow_ = amount;
            mixNow_ += (targetMix - mixNow_) * step_;
            if (std::fabs(targetMix - mixNow_) <= 1e-5f) mixNow_ = targetMix;
            if (!std::isfinite(left[f])) left[f] = 0.0f;
            if (stereo && !std::isfinite(right[f])) right[f] = 0.0f;
            const float in0 = left[f], in1 = stereo ? right[f] : 0.0f;
            // tick() runs even while the mix is 0, so the filter and limiter states follow the
            // input and a later fade-in does not start from a cold effect.
            const ZorvaProcessor::Frame o = p_.tick(in0, in1, stereo, amountNow_);
            // A stereo frame is judged as a whole: a bad result on one side sends both into
            // recovery. That branch writes nothing to the buffers, so the frame keeps its checked
            // input, and the smoothed amount stays where it was while the mix restarts at 0.
            if (std::isfinite(o.left) && (!stereo || std::isfinite(o.right))) {
                if (mixNow_ != 0.0f) {
                    left[f] = in0 + (o.left - in0) * mixNow_;
                    if (stereo) right[f] = in1 + (o.right - in1) * mixNow_;
                }
            } else {
                p_.reset(0.0f, false);  // clears every state; amount and mix are tracked here
                mixNow_ = 0.0f;
                ++recoveries_;
            }
        }
    }
    uint64_t recoveries() const { return recoveries_; }

private:
    ZorvaProcessor p_;
    float amountNow_ = 0.0f, mixNow_ = 0.0f, step_ = 0.0f;
    uint64_t recoveries_ = 0;
};

TEST(ZorvaProcessor, ProcessGivesTheFrameByFrameBitsForAnyCallsAndLayouts) {
    struct Case {
        const char* what;
        double rate;
        std::vector<size_t> calls;  // call sizes, repeated
        const char* layouts;        // per call, repeated: S stereo, N right null, E right == left
        std::vector<size_t> bursts; // frames set to +/-1e30: a result overflows, the effect recovers
        bool steps;                 // amount and switch change from call to call
    };
    // The bursts sit at awkward places: 200 and 205 close together, 450 and 451 on neighbouring
    // frames, 0 and 2999 at the two ends of a single call. The third and fifth rows also switch
    // between stereo and mono while state is carried along.
    const Case cases[] = {
        {"every block size, two recoveries in one block", 48000, {1, 3, 64, 65, 256, 1000}, "S", {200, 205, 2100}, false},
        {"around the block length, mono", 44100, {127, 128, 129}, "N", {700, 1151}, true},
        {"stereo and mono calls in turn", 8000, {100, 37, 300}, "SNSE", {450, 451}, true},
        {"one long call, right == left", 192000, {3000}, "E", {0, 2999}, false},
        {"single frames across a recovery", 22050, {1}, "SSN", {10, 11, 40}, true},
    };
    const float amounts[] = {0.8f, 0.8f, 0.25f, 1.0f, 0.0f, 0.6f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stereo src = drums(c.rate, 0.0625 * 48000 / c.rate, 1.5f);
        src.l.resize(3000), src.r.resize(3000);  // the same length at every rate
        for (size_t f : c.bursts) src.l[f] = 1e30f, src.r[f] = -1e30f;
        src.l[17] = kNaN, src.r[1500] = -kInf;

        Stereo got = src, want = src;
        ZorvaProcessor p;
        p.prepare(c.rate, 0.8f, true);
        FrameByFrame ref(c.rate, 0.8f, true);
        const size_t layouts = std::strlen(c.layouts);
        size_t at = 0;
        for (size_t k = 0; at < src.size(); ++k) {
            const size_t n = std::min(c.calls[k % c.calls.size()], src.size() - at);
            const float amount = c.steps ? amounts[k % 6] : 0.8f;
            // In the rows with steps the fourth call and every seventh after it run switched off.
            // The amounts repeat after six calls, so the two patterns shift against each other.
            const bool on = !c.steps || k % 7 != 3;
            const char layout = c.layouts[k % layouts];
            auto right = [&](Stereo& s) {
                return layout == 'S' ? s.r.data() + at : (layout == 'E' ? s.l.data() + at : nullptr);
            };
            p.process(got.l.data() + at, right(got), n, amount, on);
            ref.process(want.l.data() + at, right(want), n, amount, on);
            at += n;
        }
        EXPECT_GE(ref.recoveries(), 1u);
        EXPECT_EQ(p.recoveries(), ref.recoveries());
        EXPECT_TRUE(sameBits(got.l, want.l));
        EXPECT_TRUE(sameBits(got.r, want.r));
    }
}

TEST(ZorvaProcessor, SilenceAfterSoundSettlesWithoutDenormals) {
    // Filter states are flushed below 1e-20, so the tail of a sound dies away
    // without ever reaching denormal numbers. (Where a corner sits at 0.499 x
    // rate, the flush can keep a section hovering around 1e-19 instead of
    // reaching 0: far below hearing, and still not denormal.)
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        Stereo s = drums(rate, 0.2, 1.0f);
        const size_t sound = s.size();
        // Two seconds of zeros follow 0.2 s of drums in the same call, so the output after frame
        // `sound` is the effect's own ringing. In the last quarter second it must be below 1e-15,
        // which is -300 dB.
        s.l.resize(sound + static_cast<size_t>(rate * 2.0), 0.0f);
        s.r.resize(s.l.size(), 0.0f);
        ZorvaProcessor p;
        p.prepare(rate, 1.0f, true);
        p.process(s.l.data(), s.r.data(), s.size(), 1.0f, true);
        for (size_t i = sound; i < s.size(); ++i) {
            ASSERT_NE(std::fpclassify(s.l[i]), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(s.r[i]), FP_SUBNORMAL) << i;
        }
        for (size_t i = s.size() - static_cast<size_t>(rate * 0.25); i < s.size(); ++i) {
            ASSERT_LT(std::fabs(s.l[i]), 1e-15f) << i;
            ASSERT_LT(std::fabs(s.r[i]), 1e-15f) << i;
        }
    }
}

// --- the sound itself --------------------------------------------------------

TEST(ZorvaProcessor, StableAtEveryRate) {
    // Corners above 0.499 x rate (16 kHz and 22 kHz at 22050 or 32000, 2.5 kHz
    // is still below at 8000) are lowered, so nothing runs away.
    for (double rate : {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        Stereo s = drums(rate, 0.25, 0.9f);
        const Stereo in = s;
        ZorvaProcessor p;
        p.prepare(rate, 1.0f, true);
        p.process(s.l.data(), s.r.data(), s.size(), 1.0f, true);
        // A runaway filter could end in a recovery, after which the output is finite again and
        // looks normal. A count of 0 rules that out before the energies are compared.
        EXPECT_EQ(p.recoveries(), 0u);
        ASSERT_TRUE(allFinite(s.l) && allFinite(s.r));
        double eIn = 0.0, eOut = 0.0, peak = 0.0;
        for (size_t i = 0; i < s.size(); ++i) {
            eIn += static_cast<double>(in.l[i]) * in.l[i];
            eOut += static_cast<double>(s.l[i]) * s.l[i];
            peak = std::fmax(peak, std::fabs(s.l[i]));
        }
        // Loose bounds of about -6 to +9 dB in energy. They catch a filter that dies or grows, not
        // a change in tone.
        EXPECT_GT(eOut, 0.25 * eIn);
        EXPECT_LT(eOut, 8.0 * eIn);
        EXPECT_LT(peak, 3.0);
    }
}

TEST(ZorvaProcessor, TickAtAmountZeroIsTheAllPassDryReference) {
    const double rate = 48000;
    for (double hz : {40.0, 110.0, 700.0, 3000.0, 12000.0}) {
        SCOPED_TRACE(hz);
        ZorvaProcessor p;
        p.prepare(rate, 0.0f, false);
        // Half a second, of which the first 12000 frames are skipped. The other 12000 hold a whole
        // number of half cycles for each tone, such as 27.5 cycles at 110 Hz, so the energy sums
        // do not depend on where a cycle is cut.
        const Stereo s = sine(rate, 24000, hz, 0.5f);
        double eIn = 0.0, eOut = 0.0, diff = 0.0;
        for (size_t i = 0; i < s.size(); ++i) {
            const ZorvaProcessor::Frame o = p.tick(s.l[i], s.r[i], true, 0.0f);
            EXPECT_EQ(o.left, o.right);
            if (i < 12000) continue;  // settle
            eIn += static_cast<double>(s.l[i]) * s.l[i];
            eOut += static_cast<double>(o.left) * o.left;
            diff += std::fabs(o.left - s.l[i]);
        }
        // An all-pass moves the phase and keeps the level, so both checks are needed: a plain copy
        // of the input would pass the first, and a filter with the wrong gain could pass the
        // second.
        EXPECT_NEAR(eOut / eIn, 1.0, 0.01) << "same magnitude";
        EXPECT_GT(diff / 12000, 0.01) << "shifted phase";
    }
}

TEST(ZorvaProcessor, MonoSkipsTheWidthStage) {
    const double rate = 48000;
    const Stereo src = drums(rate, 0.2, 0.05f);  // quiet: the limiter stays out of it
    std::vector<float> nullRight = src.l, sameRight = src.l;
    ZorvaProcessor a, b;
    a.prepare(rate, 1.0f, true);
    b.prepare(rate, 1.0f, true);
    a.process(nullRight.data(), nullptr, nullRight.size(), 1.0f, true);
    b.process(sameRight.data(), sameRight.data(), sameRight.size(), 1.0f, true);
    EXPECT_TRUE(sameBits(nullRight, sameRight)) << "right == left is mono, not two passes";

    // The same signal on two stereo channels: the width stage puts the excited
    // highs' side on them, while their mid is the mono result.
    Stereo st{src.l, src.l};
    ZorvaProcessor c;
    c.prepare(rate, 1.0f, true);
    c.process(st.l.data(), st.r.data(), st.size(), 1.0f, true);
    // The limiter must be at rest in both runs. Its gain follows the peak, which the width stage
    // changes, so an active limiter could scale the two runs differently and spoil the comparison
    // of mid and mono.
    EXPECT_EQ(a.limitGain(), 1.0f);
    EXPECT_EQ(c.limitGain(), 1.0f);
    double side = 0.0, midErr = 0.0;
    // Half the sum of the channels is the mid. What the width stage adds on one side it takes from
    // the other, so it cancels in the sum and remains in the difference.
    for (size_t i = 0; i < st.size(); ++i) {
        side = std::fmax(side, std::fabs(st.l[i] - st.r[i]));
        midErr = std::fmax(midErr, std::fabs((st.l[i] + st.r[i]) / 2 - nullRight[i]));
    }
    EXPECT_GT(side, 1e-3);
    EXPECT_LT(midErr, 1e-5);
}

// --- the per-sample tanh and sine ----------------------------------------------

// Distance in float steps between two floats of the same kind (NaN: 0 when
// both are NaN, else huge).
int64_t ulps(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof i);
        // Float bits hold a sign and a magnitude. Mapping negative floats to minus their magnitude
        // gives integers in the same order as the floats, with neighbours 1 apart and both zeros
        // at 0. The smallest denormals of either sign become 1 and -1, so they are 2 steps apart.
        return i < 0 ? -static_cast<int64_t>(i & 0x7fffffff) : static_cast<int64_t>(i);
    };
    return std::llabs(key(a) - key(b));
}

TEST(ZorvaKernels, TanhAndSineAreWithinOneFloatStepOfTheExactFunctions) {
    namespace zk = tambrix::zorva_kernels;
    struct Kernel {
        const char* what;
        float range;  // the sweep covers every 61st float of magnitude up to this
        float (*exact)(float);
        std::vector<float> edges;
    };
    // The sine is measured against tbx::dm::sin. Among its edges, 355 lies close to 113 pi, where
    // the result is only about 3e-5 in size, so a small error in reducing the argument would
    // amount to many float steps.
    const Kernel kernels[] = {
        {"tanh", 30.0f, [](float x) { return static_cast<float>(zk::tanhExact(x)); },
         {0.55f, std::nextafter(0.55f, 0.0f), 0.1733f, 9.01f, 21.999998f, 22.0f, 22.000002f}},
        {"sin", 600.0f, [](float x) { return static_cast<float>(tbx::dm::sin(x)); },
         {0.001f, 0.78539813f, 0.78539819f, 1.5707964f, 3.1415927f, 511.99997f, 512.0f, 512.00006f, 355.0f}},
    };
    const float specials[] = {0.0f, -0.0f, 1e-45f, 1e-39f, FLT_MIN, 1e-20f, 1e30f, FLT_MAX, kInf, -kInf, kNaN};
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(k.what);
        std::vector<float> xs(std::begin(specials), std::end(specials));
        xs.insert(xs.end(), k.edges.begin(), k.edges.end());
        uint32_t top;
        std::memcpy(&top, &k.range, sizeof top);
        // Positive floats grow with their bit pattern, so stepping through the bits visits
        // magnitudes in order and equally densely in each power of two. Up to 30.0 that makes
        // about 18 million values.
        for (uint32_t bits = 0; bits <= top; bits += 61) {
            float x;
            std::memcpy(&x, &bits, sizeof x);
            xs.push_back(x);
        }
        size_t differ = 0, checked = 0;
        for (size_t i = 0; i < xs.size(); ++i) {
            for (float sign : {1.0f, -1.0f}) {
                // Two different arguments at once: the lanes must not mix.
                const float a = sign * xs[i], b = -0.5f * xs[(i * 7919) % xs.size()];
                // b comes from elsewhere in the list at half size, so the two lanes often need
                // different treatment. A kernel that let one lane decide for both could be caught
                // here.
                tambrix::ZorvaPair in{{a, b}}, out;
                zk::store(out, std::string(k.what) == "sin" ? zk::sinPair(zk::load(in)) : zk::tanhPair(zk::load(in)));
                for (int l = 0; l < 2; ++l) {
                    const float x = in.v[l];
                    const float want = k.exact(x);
                    ASSERT_LE(ulps(out.v[l], want), 1) << "x = " << x << " gives " << out.v[l] << ", exact " << want;
                    // ulps() treats both zeros as the same value, so the sign of a zero needs its
                    // own check: tanh and sine of -0 are -0.
                    if (want == 0.0f) {
                        ASSERT_EQ(std::signbit(out.v[l]), std::signbit(want)) << x;
                    }
                    differ += std::memcmp(&out.v[l], &want, sizeof want) != 0;
                    ++checked;
                }
            }
        }
        EXPECT_LT(differ, checked / 10000) << differ << " of " << checked << " differ by one step";
    }
}

// --- the limiter -------------------------------------------------------------

TEST(ZorvaLimiter, TwentyToOneAboveTheKneeWithThreeAndFiftyMsTimes) {
    const double rate = 48000;
    const float knee = ZorvaLimiter::kKnee;
    EXPECT_FLOAT_EQ(knee, 0.37016043f);
    // Steady gain for a steady peak; the wet output level is peak x gain x 1.99494.
    struct Case {
        float peak;
        double gain;
    };
    // At 20 to 1 a twentieth of the excess level remains, so the gain is (knee / peak) to the
    // power 1 - 1/20 = 0.95. For a peak of 4 that is 0.09254 to the power 0.95, about 0.104. Up to
    // the knee the gain is 1.
    const Case cases[] = {
        {0.1f, 1.0}, {knee, 1.0}, {0.5f, std::pow(knee / 0.5, 0.95)},
        {1.0f, 0.38899}, {4.0f, std::pow(knee / 4.0, 0.95)}, {100.0f, std::pow(knee / 100.0, 0.95)},
    };
    for (const Case& c : cases) {
        ZorvaLimiter lim;
        lim.prepare(rate);
        // One second of a steady peak is more than 300 attack times of 3 ms, so the gain has
        // settled when it is read.
        for (int i = 0; i < 48000; ++i) lim.step(c.peak);
        EXPECT_NEAR(lim.gain, c.gain, 1e-4 * c.gain) << c.peak;
    }
    // The output level at the knee is 0.7385 and rises 1 dB for every 20 dB.
    ZorvaLimiter at10, at100;
    at10.prepare(rate);
    at100.prepare(rate);
    for (int i = 0; i < 48000; ++i) at10.step(10.0f), at100.step(100.0f);
    // From 10 to 100 the input rises by 20 dB and the gain falls by 19, which leaves 1 dB. The wet
    // gain is the same in both and cancels in the ratio.
    const double out10 = 10.0 * at10.gain * ZorvaProcessor::kWetGain;
    const double out100 = 100.0 * at100.gain * ZorvaProcessor::kWetGain;
    EXPECT_NEAR(20.0 * std::log10(out100 / out10), 1.0, 0.001);
    EXPECT_NEAR(knee * ZorvaProcessor::kWetGain, 0.7385, 1e-4);

    // Attack: 63 % of the way down after 3 ms; release: 63 % of the way back up after 50 ms.
    ZorvaLimiter lim;
    lim.prepare(rate);
    const double low = std::pow(knee / 4.0, 0.95);
    // 144 frames are 3 ms. The quotient is the share covered of the way from 1 down to about
    // 0.104; at 1 - 1/e, or 0.632, the gain stands near 0.434.
    for (int i = 0; i < 144; ++i) lim.step(4.0f);
    EXPECT_NEAR((1.0 - lim.gain) / (1.0 - low), 1.0 - std::exp(-1.0), 0.005);
    // The gain first has to reach its resting value, because the release is measured from `low`.
    // Then 2400 silent frames, 50 ms, bring it back to about 0.104 + 0.632 x 0.896 = 0.67.
    for (int i = 0; i < 48000; ++i) lim.step(4.0f);
    for (int i = 0; i < 2400; ++i) lim.step(0.0f);
    EXPECT_NEAR((lim.gain - low) / (1.0 - low), 1.0 - std::exp(-1.0), 0.005);
}

TEST(ZorvaProcessor, LimiterActsOnlyOnLoudMaterial) {
    struct Case {
        float gain;
        bool limits;
    };
    for (const Case c : {Case{0.03f, false}, Case{1.0f, true}, Case{8.0f, true}}) {
        SCOPED_TRACE(c.gain);
        Stereo s = drums(48000, 0.5, c.gain);
        ZorvaProcessor p;
        p.prepare(48000, 1.0f, true);
        float lowest = 1.0f;
        // The gain is read after blocks of 64 frames, so `lowest` is the lowest value at a block
        // end. The 24000 frames are 375 whole blocks, so the fixed length of 64 does not run past
        // the end.
        for (size_t at = 0; at < s.size(); at += 64) {
            p.process(s.l.data() + at, s.r.data() + at, 64, 1.0f, true);
            lowest = std::fmin(lowest, p.limitGain());
        }
        // Loud drums must pull the gain below 0.7, a reduction of about 3 dB. Quiet ones must
        // leave it at exactly 1.0, since even a slight movement would mean that the limiter
        // touches soft sounds.
        if (c.limits) EXPECT_LT(lowest, 0.7f);
        else EXPECT_EQ(lowest, 1.0f);
        EXPECT_TRUE(allFinite(s.l) && allFinite(s.r));
    }
}

}  // namespace
