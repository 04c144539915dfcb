#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/reverb.h"

namespace {

using tbx::Reverb;

struct Stereo {
    std::vector<float> l, r;
    size_t size() const { return l.size(); }
};

Stereo silence(size_t frames) { return {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)}; }

// A unit impulse on the left send only.
Stereo impulse(size_t frames) {
    Stereo s = silence(frames);
    s.l[0] = 1.0f;
    return s;
}

// Uniform noise in [-amp, amp) from a fixed LCG, different on each side.
Stereo noise(size_t frames, uint64_t seed, float amp = 0.5f) {
    Stereo s = silence(frames);
    uint64_t x = seed;
    auto next = [&] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return amp * (static_cast<float>(x >> 40) * 0x1p-23f - 1.0f);
    };
    for (size_t i = 0; i < frames; ++i) {
        s.l[i] = next();
        s.r[i] = next();
    }
    return s;
}

Stereo run(Reverb& rv, const Stereo& in) {
    Stereo out = silence(in.size());
    for (size_t i = 0; i < in.size(); ++i) rv.process(in.l[i], in.r[i], out.l[i], out.r[i]);
    return out;
}

bool sameBits(const Stereo& a, const Stereo& b) {
    return a.size() == b.size() && std::memcmp(a.l.data(), b.l.data(), a.size() * sizeof(float)) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), a.size() * sizeof(float)) == 0;
}

size_t firstNonZero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f) return i;
    return v.size();
}

size_t longestBuffer(const Reverb& rv) {
    size_t n = 0;
    for (int i = 0; i < 16; ++i) n = std::max(n, rv.combLength(i));
    return n;
}

TEST(Reverb, SilentAndUntouchedUntilSetUp) {
    Reverb idle;
    EXPECT_FALSE(idle.isSetUp());
    const Stereo probe = noise(4000, 7);
    Stereo hostile = probe;
    hostile.l[10] = std::numeric_limits<float>::quiet_NaN();
    hostile.r[11] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(sameBits(run(idle, hostile), silence(probe.size())));

    // Whatever it was fed, the first setup gives a fresh instance.
    idle.setup(48000, 35);
    Reverb fresh;
    fresh.setup(48000, 35);
    EXPECT_TRUE(sameBits(run(idle, probe), run(fresh, probe)));

    // A rate of 0 or below takes a set-up instance back to silence.
    for (int rate : {0, -44100}) {
        Reverb rv;
        rv.setup(44100, 50);
        run(rv, probe);
        rv.setup(rate, 50);
        EXPECT_FALSE(rv.isSetUp()) << rate;
        EXPECT_TRUE(sameBits(run(rv, probe), silence(probe.size()))) << rate;
    }
}

TEST(Reverb, FilterLengthsScaleWithTheRate) {
    const int combBase[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int allpassBase[4] = {556, 441, 341, 225};
    struct Case {
        int rate;
        int effectiveRate;  // after clamping to what the memory holds
    };
    const Case cases[] = {{8000, 8000},     {22050, 22050},   {44100, 44100},  {48000, 48000},
                          {96000, 96000},   {192000, 192000}, {384000, 192000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Reverb rv;
        rv.setup(c.rate, 35);
        EXPECT_EQ(rv.rate(), c.effectiveRate);
        const int64_t r = c.effectiveRate;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(rv.combLength(i), static_cast<size_t>(combBase[i] * r / 44100)) << "left comb " << i;
            EXPECT_EQ(rv.combLength(8 + i), static_cast<size_t>((combBase[i] + 23) * r / 44100)) << "right comb " << i;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rv.allpassLength(i), static_cast<size_t>(allpassBase[i] * r / 44100)) << "left all-pass " << i;
            EXPECT_EQ(rv.allpassLength(4 + i), static_cast<size_t>((allpassBase[i] + 23) * r / 44100))
                << "right all-pass " << i;
        }
        // The lengths are the real delays: nothing comes back before the
        // shortest comb of each side has gone round once.
        const Stereo out = run(rv, impulse(rv.combLength(8) + 10));
        EXPECT_EQ(firstNonZero(out.l), rv.combLength(0));
        EXPECT_EQ(firstNonZero(out.r), rv.combLength(8));
    }
    Reverb at48k;
    at48k.setup(48000, 0);
    EXPECT_EQ(at48k.combLength(0), 1214u);
}

TEST(Reverb, RoomSetsFeedbackAndDampingWithinZeroToHundred) {
    struct Case {
        int room;
        float feedback, damping;
        int sameAs;  // a room inside 0..100 that must sound bit for bit the same
    };
    const Case cases[] = {
        {-5, 0.7f, 0.4f, 0}, {0, 0.7f, 0.4f, 0},          {35, 0.7945f, 0.33f, 35},
        {100, 0.97f, 0.2f, 100}, {250, 0.97f, 0.2f, 100}, {std::numeric_limits<int>::min(), 0.7f, 0.4f, 0},
    };
    const Stereo probe = noise(6000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        Reverb viaSetup, viaSetRoom, reference;
        viaSetup.setup(8000, c.room);
        viaSetRoom.setup(8000, 50);
        viaSetRoom.setRoom(c.room);
        reference.setup(8000, c.sameAs);
        EXPECT_NEAR(viaSetup.feedback(), c.feedback, 1e-6f);
        EXPECT_NEAR(viaSetup.damping(), c.damping, 1e-6f);
        const Stereo expected = run(reference, probe);
        EXPECT_TRUE(sameBits(run(viaSetup, probe), expected));
        EXPECT_TRUE(sameBits(run(viaSetRoom, probe), expected));
    }
}

// Energy of a window of one channel.
double energy(const std::vector<float>& v, size_t from, size_t count) {
    double e = 0.0;
    for (size_t i = from; i < from + count; ++i) e += static_cast<double>(v[i]) * v[i];
    return e;
}

TEST(Reverb, ImpulseTailDecaysAtTheCombFeedback) {
    // A comb of length L whose loop gain is g at low frequencies decays by
    // g^(1/L) per sample; the mix of eight combs must decay between what its
    // shortest and its longest comb alone would give.
    for (int rate : {8000, 44100, 192000}) {
        for (int room : {0, 100}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, room " + std::to_string(room));
            Reverb rv;
            rv.setup(rate, room);
            const double g = room == 0 ? 0.7 : 0.97;
            const size_t longest = longestBuffer(rv);
            const size_t early = longest * (room == 0 ? 10 : 30);
            const size_t late = longest * (room == 0 ? 30 : 90);
            const size_t window = 2 * longest;
            const Stereo out = run(rv, impulse(late + window));
            for (int side = 0; side < 2; ++side) {
                const std::vector<float>& ch = side == 0 ? out.l : out.r;
                const double perSample =
                    std::pow(energy(ch, late, window) / energy(ch, early, window), 1.0 / (2.0 * double(late - early)));
                const double fastest = std::pow(g, 1.0 / double(rv.combLength(side * 8)));
                const double slowest = std::pow(g, 1.0 / double(rv.combLength(side * 8 + 7)));
                EXPECT_GT(perSample, fastest) << "side " << side;
                EXPECT_LT(perSample, slowest) << "side " << side;
            }
        }
    }
}

TEST(Reverb, HighFrequenciesDieFasterByTheDamping) {
    // At the Nyquist frequency the combs' low-pass passes (1 - d) / (1 + d),
    // so a tone there decays per comb pass by about g (1 - d) / (1 + d): 0.40
    // at room 35 and 0.65 at room 100 (an inverted damping would give 0.16
    // and 0.11, none 0.79 and 0.97). The measure leaks a little of the
    // slower frequencies just below, hence the 5 % above.
    for (int rate : {8000, 44100}) {
        for (int room : {35, 100}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, room " + std::to_string(room));
            Reverb rv;
            rv.setup(rate, room);
            const size_t pass = rv.combLength(7);
            const size_t toneEnd = 40 * pass;
            Stereo in = silence(toneEnd + 10 * pass);
            for (size_t i = 0; i < toneEnd; ++i) in.l[i] = (i & 1) ? -0.5f : 0.5f;
            const Stereo out = run(rv, in);
            auto highEnergy = [&](size_t from) {
                double e = 0.0;
                for (size_t i = from; i < from + pass; ++i) {
                    const double v = 0.5 * (double(out.l[i]) - double(out.l[i - 1]));
                    e += v * v;
                }
                return e;
            };
            const int first = 3, last = 9;
            const double perPass =
                std::pow(highEnergy(toneEnd + last * pass) / highEnergy(toneEnd + first * pass), 0.5 / (last - first));
            const double d = rv.damping();
            const double g = rv.feedback() * (1.0 - d) / (1.0 + d);
            EXPECT_LT(perPass, 1.05 * g);
            EXPECT_GT(perPass, std::pow(g, double(pass) / double(rv.combLength(0))));
        }
    }
}

TEST(Reverb, ImpulseResponseSumsToItsDcGainThenStopsAtExactZero) {
    // At DC each comb gives 1/(1 - feedback) and each all-pass 1, so an
    // impulse's whole response sums to 8 x 0.015 / (1 - feedback): the tail
    // holds no hidden offset. The 1e-15 flushes must end it in exact zeros,
    // without passing through denormal numbers, and silence must then stay 0.
    struct Case {
        int rate, room;
    };
    const Case cases[] = {{8000, 0}, {8000, 35}, {8000, 100}, {44100, 0}, {44100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, room " + std::to_string(c.room));
        Reverb rv;
        rv.setup(c.rate, c.room);
        const size_t quietNeeded = 2 * longestBuffer(rv);
        const size_t cap = 4'000'000;
        double sum[2] = {0.0, 0.0};
        size_t quiet = 0, subnormals = 0, frame = 0;
        for (; frame < cap && quiet < quietNeeded; ++frame) {
            float l, r;
            rv.process(frame == 0 ? 1.0f : 0.0f, 0.0f, l, r);
            sum[0] += l;
            sum[1] += r;
            subnormals += (std::fpclassify(l) == FP_SUBNORMAL) + (std::fpclassify(r) == FP_SUBNORMAL);
            quiet = (l == 0.0f && r == 0.0f) ? quiet + 1 : 0;
        }
        ASSERT_LT(frame, cap) << "the tail never reached exact silence";
        EXPECT_EQ(subnormals, 0u);
        const double dcGain = 8 * 0.015 / (1.0 - rv.feedback());
        EXPECT_NEAR(sum[0], dcGain, dcGain * 1e-4);
        EXPECT_NEAR(sum[1], dcGain, dcGain * 1e-4);
        const Stereo after = run(rv, silence(50000));
        for (size_t i = 0; i < after.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(after.l[i]), 0u) << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(after.r[i]), 0u) << i;
        }
    }
}

TEST(Reverb, SendsBelowTheFlushLevelNeverEnter) {
    // input x 2 sends x 0.015 lands below 1e-15 for 3e-14, above for 1e-13.
    struct Case {
        float send;
        bool heard;
    };
    const Case cases[] = {{1e-42f, false}, {FLT_MIN, false}, {3e-14f, false}, {1e-13f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.send);
        Reverb rv;
        rv.setup(8000, 100);
        Stereo in = silence(20000);
        std::fill(in.l.begin(), in.l.begin() + 1000, c.send);
        std::fill(in.r.begin(), in.r.begin() + 1000, c.send);
        const Stereo out = run(rv, in);
        const bool heard = firstNonZero(out.l) < out.size() || firstNonZero(out.r) < out.size();
        EXPECT_EQ(heard, c.heard);
    }
}

TEST(Reverb, MonoSendComesBackWide) {
    Reverb a, b, c;
    for (Reverb* rv : {&a, &b, &c}) rv->setup(48000, 35);
    const size_t frames = 24000;
    Stereo left = impulse(frames), right = silence(frames), centre = silence(frames);
    right.r[0] = 1.0f;
    centre.l[0] = centre.r[0] = 0.5f;
    const Stereo out = run(a, left);
    // The two sends are summed: only the total reaches the reverb.
    EXPECT_TRUE(sameBits(run(b, right), out));
    EXPECT_TRUE(sameBits(run(c, centre), out));

    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        ll += double(out.l[i]) * out.l[i];
        rr += double(out.r[i]) * out.r[i];
        lr += double(out.l[i]) * out.r[i];
    }
    ASSERT_GT(ll, 0.0);
    ASSERT_GT(rr, 0.0);
    // Similar level on both sides, little in common.
    EXPECT_NEAR(ll / rr, 1.0, 0.25);
    EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.3);
}

TEST(Reverb, ClearAndSetupGiveAFreshInstanceBitForBit) {
    struct Case {
        const char* name;
        std::function<void(Reverb&)> recover;  // after 20000 frames of noise
    };
    const Case cases[] = {
        {"clear", [](Reverb& rv) { rv.clear(); }},
        {"setup again", [](Reverb& rv) { rv.setup(48000, 60); }},
        {"setup at 8 kHz and back", [](Reverb& rv) {
             rv.setup(8000, 100);
             run(rv, noise(5000, 11));
             rv.setup(48000, 60);
         }},
        {"setup at 192 kHz and back", [](Reverb& rv) {
             rv.setup(192000, 0);
             run(rv, noise(5000, 12));
             rv.setup(48000, 60);
         }},
        {"another room, then back and clear", [](Reverb& rv) {
             rv.setRoom(5);
             run(rv, noise(3000, 13));
             rv.setRoom(60);
             rv.clear();
         }},
    };
    Stereo probe = noise(8000, 5);
    probe.l[0] = 1.0f;
    Reverb fresh;
    fresh.setup(48000, 60);
    const Stereo expected = run(fresh, probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reverb rv;
        rv.setup(48000, 60);
        run(rv, noise(20000, 9));
        c.recover(rv);
        EXPECT_TRUE(sameBits(run(rv, probe), expected));
    }
}

TEST(Reverb, SetRoomKeepsTheTailAndActsOnTheNextPass) {
    Reverb kept, changed, same;
    for (Reverb* rv : {&kept, &changed, &same}) rv->setup(44100, 35);
    const Stereo before = noise(2000, 21);
    for (Reverb* rv : {&kept, &changed, &same}) run(*rv, before);
    changed.setRoom(90);
    same.setRoom(35);
    const Stereo tail = silence(20000);
    const Stereo a = run(kept, tail), b = run(changed, tail), c = run(same, tail);
    EXPECT_TRUE(sameBits(a, c));
    // Until the shortest comb comes round, the output is read from the
    // unchanged buffers: the tail goes on without a click.
    const size_t shortest = kept.combLength(0);
    for (size_t i = 0; i < shortest; ++i) ASSERT_EQ(a.l[i], b.l[i]) << i;
    EXPECT_LT(firstNonZero(a.l), shortest);
    EXPECT_NE(a.l[shortest], b.l[shortest]);
    EXPECT_GT(energy(b.l, 10000, 10000), energy(a.l, 10000, 10000));
}

TEST(Reverb, HostileSendsGiveFiniteOutputAndRecover) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float value;
        size_t frames;  // how long the left send holds it
    };
    const Case cases[] = {
        {"NaN", nan, 64},          {"+inf", inf, 64},       {"-inf", -inf, 64},
        {"NaN held", nan, 30000},  {"max float", FLT_MAX, 64}, {"-1e30 held", -1e30f, 30000},
        {"denormal", 1e-41f, 500},
    };
    const size_t start = 1000, total = 60000;
    for (int rate : {8000, 192000}) {
        for (int room : {0, 100}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate) + " Hz, room " + std::to_string(room));
                const Stereo base = noise(total, 17);
                Stereo hostile = base, zeroed = base;
                for (size_t i = start; i < start + c.frames; ++i) {
                    hostile.l[i] = c.value;
                    zeroed.l[i] = 0.0f;
                }
                Reverb rv, ref;
                rv.setup(rate, room);
                ref.setup(rate, room);
                const Stereo out = run(rv, hostile);
                for (size_t i = 0; i < total; ++i) {
                    ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
                    ASSERT_LT(std::fabs(out.l[i]), 1e12f) << i;
                }
                if (!std::isfinite(c.value)) {
                    // Counted as silence: nothing of it lingers anywhere.
                    EXPECT_TRUE(sameBits(out, run(ref, zeroed)));
                } else if (room == 0) {
                    // Loud but finite: the tail of it drains away completely.
                    const Stereo drained = run(rv, silence(150 * longestBuffer(rv)));
                    EXPECT_EQ(drained.l.back(), 0.0f);
                    EXPECT_EQ(drained.r.back(), 0.0f);
                }
            }
        }
    }
}

}  // namespace

namespace {

// The block path takes each filter several frames at a time over chunks no
// longer than the shortest line, mirroring wrapped cells, with an AVX2 or an
// SSE2 step and scalar leftovers; whatever the chunking, the step and the
// changes between blocks, it must be the frame-by-frame reverb to the bit,
// including hostile sends and the silence flush.
TEST(Reverb, BlocksAreTheFrameByFrameReverbBitForBit) {
    Stereo in = noise(30000, 11);
    in.l[100] = std::numeric_limits<float>::quiet_NaN();
    in.r[200] = std::numeric_limits<float>::infinity();
    in.l[300] = 1e30f;
    in.r[400] = 1e-41f;
    in.l[500] = -0.0f;
    // After the clear below, sends around the flush level: cells and states
    // come and go across 1e-15 in every filter. At the end the tail into
    // silence.
    for (size_t i = 12001; i < 16000; ++i) {
        in.l[i] *= 2e-13f;
        in.r[i] *= 2e-13f;
    }
    for (size_t i = 20000; i < in.size(); ++i) in.l[i] = in.r[i] = 0.0f;

    // Between blocks, at these frames, on both sides alike.
    struct Change {
        size_t at;
        std::function<void(Reverb&)> apply;
    };
    const std::vector<Change> changes = {
        {5003, [](Reverb& rv) { rv.setRoom(90); }},
        {12001, [](Reverb& rv) { rv.clear(); }},
        {16007, [](Reverb& rv) { rv.setRoom(3); }},
    };
    auto changeAt = [&](Reverb& rv, size_t frame) {
        for (const Change& c : changes)
            if (c.at == frame) c.apply(rv);
    };
    auto nextChange = [&](size_t frame) {
        size_t n = in.size();
        for (const Change& c : changes)
            if (c.at > frame) n = std::min(n, c.at);
        return n;
    };

    // Block sizes, cycled. At 8 kHz the shortest all-pass holds 40 samples,
    // at 44.1 kHz 225: sizes on both sides of them, of the 4- and 8-frame
    // steps, and a mix.
    const std::vector<std::vector<size_t>> patterns = {
        {1}, {7}, {39}, {40}, {41}, {225}, {226}, {255}, {4096}, {30000}, {1, 40, 3, 41, 244, 8, 39, 1000, 17, 12},
    };
    std::vector<bool> steps = {false};
    if (Reverb::wideStepAvailable()) steps.push_back(true);
    for (const bool wide : steps) {
        Reverb::allowWideStep(wide);
        for (const int rate : {8000, 44100, 48000, 192000}) {
            for (const int room : {0, 37, 100}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, room " + std::to_string(room) + (wide ? ", AVX2" : ", SSE2"));
                Reverb frames;
                frames.setup(rate, room);
                Stereo want = silence(in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    changeAt(frames, i);
                    frames.process(in.l[i], in.r[i], want.l[i], want.r[i]);
                }
                // The same sends through blocks of each pattern; `mono` makes
                // them mono first, as the renderer keeps them; `inPlace`
                // writes over the sends.
                auto blocks = [&](const std::vector<size_t>& pattern, bool mono, bool inPlace) {
                    Reverb rv;
                    rv.setup(rate, room);
                    std::vector<float> m(in.size());
                    for (size_t i = 0; i < in.size(); ++i) m[i] = Reverb::monoInput(in.l[i], in.r[i]);
                    Stereo got = silence(in.size());
                    if (inPlace) {
                        got = in;
                        if (mono) got.l = m;
                    }
                    size_t at = 0;
                    for (size_t b = 0; at < in.size(); ++b) {
                        changeAt(rv, at);
                        const size_t n = std::min(pattern[b % pattern.size()], nextChange(at) - at);
                        if (mono)
                            rv.processMonoBlock((inPlace ? got.l.data() : m.data()) + at, got.l.data() + at,
                                                got.r.data() + at, n);
                        else if (inPlace)
                            rv.processBlock(got.l.data() + at, got.r.data() + at, got.l.data() + at,
                                            got.r.data() + at, n);
                        else
                            rv.processBlock(in.l.data() + at, in.r.data() + at, got.l.data() + at,
                                            got.r.data() + at, n);
                        at += n;
                    }
                    return got;
                };
                for (const std::vector<size_t>& pattern : patterns)
                    EXPECT_TRUE(sameBits(blocks(pattern, false, false), want)) << "blocks of " << pattern[0] << "...";
                EXPECT_TRUE(sameBits(blocks({4096}, true, false), want)) << "mono";
                EXPECT_TRUE(sameBits(blocks({30000}, false, true), want)) << "in place";
                EXPECT_TRUE(sameBits(blocks({41}, true, true), want)) << "mono in place";
            }
        }
    }
    Reverb::allowWideStep(true);
}

}  // namespace
