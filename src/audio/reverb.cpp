#include "audio/reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TBX_REVERB_AVX2 1
#endif
#include <atomic>

namespace tbx {

namespace {

// 1e-15 is not a float; 1e-15f is the next float above it and its
// predecessor lies below it, so |v| < kFlush on floats means exactly
// "magnitude below 1e-15".
constexpr float kFlush = 1e-15f;
static_assert(static_cast<double>(kFlush) > 1e-15 &&
              static_cast<double>(std::bit_cast<float>(std::bit_cast<std::uint32_t>(kFlush) - 1)) < 1e-15);

constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;

inline float flush(float v) { return std::fabs(v) < kFlush ? 0.0f : v; }

inline float sanitize(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -Reverb::kInputLimit, Reverb::kInputLimit);
}

}  // namespace

static_assert(Reverb::combCapacity(2 * Reverb::kCombs - 1) == 7140);
static_assert(Reverb::allpassCapacity(Reverb::kAllpasses) == 2520);
static_assert(Reverb::totalCapacity() == 110790);

Reverb::Reverb() : memory_(std::make_unique<float[]>(totalCapacity() + (kCombCount + kAllpassCount) * kMirror)) {
    float* p = memory_.get();
    for (int i = 0; i < kCombCount; ++i) {
        comb_[i] = p;
        p += combCapacity(i) + kMirror;
    }
    for (int i = 0; i < kAllpassCount; ++i) {
        allpass_[i] = p;
        p += allpassCapacity(i) + kMirror;
    }
}

Reverb::~Reverb() = default;

void Reverb::setup(int rate, int room) {
    rate = std::min(rate, kMaxRate);
    rate_ = std::max(rate, 0);
    for (int i = 0; i < kCombCount; ++i)
        combLength_[i] = rate_ > 0 ? lengthAt(kCombBase[i % kCombs] + (i >= kCombs ? kStereoSpread : 0), rate_) : 0;
    for (int i = 0; i < kAllpassCount; ++i)
        allpassLength_[i] =
            rate_ > 0 ? lengthAt(kAllpassBase[i % kAllpasses] + (i >= kAllpasses ? kStereoSpread : 0), rate_) : 0;
    setRoom(room);
    clear();
}

void Reverb::setRoom(int room) {
    const int clamped = room < 1 ? 0 : std::min(room, 100);
    const float r = static_cast<float>(clamped) / 100.0f;
    feedback_ = 0.7f + 0.27f * r;
    damping_ = 0.4f - 0.2f * r;
}

void Reverb::clear() {
    // Only the part in use can hold anything: setup() clears after every
    // change of length.
    for (int i = 0; i < kCombCount; ++i) std::fill_n(comb_[i], combLength_[i], 0.0f);
    for (int i = 0; i < kAllpassCount; ++i) std::fill_n(allpass_[i], allpassLength_[i], 0.0f);
    combPos_.fill(0);
    allpassPos_.fill(0);
    combState_.fill(0.0f);
}

void Reverb::process(float inLeft, float inRight, float& outLeft, float& outRight) {
    if (combLength_[0] == 0) {
        outLeft = 0.0f;
        outRight = 0.0f;
        return;
    }
    const float input = (sanitize(inLeft) + sanitize(inRight)) * kInputGain;
    const float damping = damping_;
    const float undamped = 1.0f - damping;
    const float feedback = feedback_;

    float sum[2] = {0.0f, 0.0f};
#pragma GCC unroll 16
    for (int i = 0; i < kCombCount; ++i) {
        float* buf = comb_[i];
        std::size_t pos = combPos_[i];
        const float t = buf[pos];
        const float state = flush(damping * combState_[i] + undamped * t);
        combState_[i] = state;
        buf[pos] = flush(state * feedback + input);
        if (++pos == combLength_[i]) pos = 0;
        combPos_[i] = pos;
        sum[i / kCombs] += t;
    }

    for (int ch = 0; ch < 2; ++ch) {
        float x = sum[ch];
        for (int k = 0; k < kAllpasses; ++k) {
            const int i = ch * kAllpasses + k;
            float* buf = allpass_[i];
            std::size_t pos = allpassPos_[i];
            const float b = buf[pos];
            buf[pos] = flush(b * kAllpassFeedback + x);
            if (++pos == allpassLength_[i]) pos = 0;
            allpassPos_[i] = pos;
            x = b - x;
        }
        (ch == 0 ? outLeft : outRight) = x;
    }
}

namespace {

#if defined(__SSE2__)
constexpr std::int32_t kFlushBits = std::bit_cast<std::int32_t>(kFlush);

// flush() on four lanes. The magnitude is compared as an integer bit
// pattern: for non-negative floats the patterns order as the values do (a NaN
// lies above every finite one, as the float compare also keeps it), and the
// integer compare is the shorter step on the comb state's serial chain.
inline __m128 flush4(__m128 v) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
    const __m128i keep = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(kFlushBits - 1));
    return _mm_and_ps(v, _mm_castsi128_ps(keep));
}

// sanitize() on four lanes: non-finite to +0 (the exponent all ones), then
// the clamp; min/max return the input itself inside the bounds, as
// std::clamp does.
inline __m128 sanitize4(__m128 v) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
    const __m128i finite = _mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), magnitude);
    v = _mm_and_ps(v, _mm_castsi128_ps(finite));
    return _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(Reverb::kInputLimit)), _mm_set1_ps(-Reverb::kInputLimit));
}
#endif

// Reverb::monoInput over a stretch.
void monoInputs(const float* left, const float* right, float* out, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 gain = _mm_set1_ps(kInputGain);
    for (; k + 4 <= n; k += 4) {
        const __m128 l = sanitize4(_mm_loadu_ps(left + k));
        const __m128 r = sanitize4(_mm_loadu_ps(right + k));
        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_add_ps(l, r), gain));
    }
#endif
    for (; k < n; ++k) out[k] = Reverb::monoInput(left[k], right[k]);
}

// Where one chunk of the block path works: each line's first cell for the
// chunk, the cells following it without a wrap (the caller mirrors a wrapped
// part past the line's end), and the chunk no longer than any line, so every
// cell it reads was written before the chunk began. Each filter can then be
// taken several frames at a time, in the order process() takes the
// operations of each frame.
struct Chunk {
    float* comb[2 * Reverb::kCombs];
    float* allpass[2 * Reverb::kAllpasses];
    const float* input;
    float* out[2];
};

#if defined(TBX_REVERB_AVX2)
// The AVX2 build of the step below: eight frames per step, one channel's
// eight combs per register. The same single-precision operations in the same
// order (no fused multiply-add: the target adds none and contraction is off),
// so the same bits as the SSE2 and scalar steps; it returns how many frames
// it took, the rest are left to them.
__attribute__((target("avx2"))) inline __m256 flush8(__m256 v) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7fffffff));
    const __m256i keep = _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(kFlushBits - 1));
    return _mm256_and_ps(v, _mm256_castsi256_ps(keep));
}

// Rows to columns of an 8 x 8 block; its own inverse.
__attribute__((target("avx2"))) inline void transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3, __m256& r4,
                                                        __m256& r5, __m256& r6, __m256& r7) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 q0 = _mm256_shuffle_ps(t0, t2, 0x44), q1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 q2 = _mm256_shuffle_ps(t1, t3, 0x44), q3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 q4 = _mm256_shuffle_ps(t4, t6, 0x44), q5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 q6 = _mm256_shuffle_ps(t5, t7, 0x44), q7 = _mm256_shuffle_ps(t5, t7, 0xee);
    r0 = _mm256_permute2f128_ps(q0, q4, 0x20);
    r1 = _mm256_permute2f128_ps(q1, q5, 0x20);
    r2 = _mm256_permute2f128_ps(q2, q6, 0x20);
    r3 = _mm256_permute2f128_ps(q3, q7, 0x20);
    r4 = _mm256_permute2f128_ps(q0, q4, 0x31);
    r5 = _mm256_permute2f128_ps(q1, q5, 0x31);
    r6 = _mm256_permute2f128_ps(q2, q6, 0x31);
    r7 = _mm256_permute2f128_ps(q3, q7, 0x31);
}

// One frame of eight combs: the state, then the cell written back.
__attribute__((target("avx2"))) inline void combStep8(__m256& s, __m256& cell, __m256 input, __m256 d, __m256 u,
                                                       __m256 fb) {
    s = flush8(_mm256_add_ps(_mm256_mul_ps(d, s), _mm256_mul_ps(u, cell)));
    cell = flush8(_mm256_add_ps(_mm256_mul_ps(s, fb), input));
}

__attribute__((target("avx2"))) std::size_t runChunkAvx2(const Chunk& c, float* state, std::size_t n, float damping,
                                                          float undamped, float feedback) {
    constexpr int kCombs = Reverb::kCombs;
    constexpr int kAllpasses = Reverb::kAllpasses;
    static_assert(kCombs == 8);
    const __m256 d = _mm256_set1_ps(damping);
    const __m256 u = _mm256_set1_ps(undamped);
    const __m256 fb = _mm256_set1_ps(feedback);
    const __m256 half = _mm256_set1_ps(kAllpassFeedback);
    __m256 st[2] = {_mm256_loadu_ps(state), _mm256_loadu_ps(state + kCombs)};
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 in[8];
#pragma GCC unroll 8
        for (int f = 0; f < 8; ++f) in[f] = _mm256_broadcast_ss(c.input + k + f);
        // Both channels' rows in, summed and transposed; then the two state
        // chains side by side, frame by frame, so that neither waits behind
        // the other's serial steps; then back out.
        __m256 l[8], r[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            l[i] = _mm256_loadu_ps(c.comb[i] + k);
            r[i] = _mm256_loadu_ps(c.comb[kCombs + i] + k);
        }
        __m256 sum[2] = {_mm256_add_ps(_mm256_setzero_ps(), l[0]), _mm256_add_ps(_mm256_setzero_ps(), r[0])};
#pragma GCC unroll 7
        for (int i = 1; i < 8; ++i) {
            sum[0] = _mm256_add_ps(sum[0], l[i]);
            sum[1] = _mm256_add_ps(sum[1], r[i]);
        }
        transpose8(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
        transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
#pragma GCC unroll 8
        for (int f = 0; f < 8; ++f) {
            combStep8(st[0], l[f], in[f], d, u, fb);
            combStep8(st[1], r[f], in[f], d, u, fb);
        }
        transpose8(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
        transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            _mm256_storeu_ps(c.comb[i] + k, l[i]);
            _mm256_storeu_ps(c.comb[kCombs + i] + k, r[i]);
        }
#pragma GCC unroll 2
        for (int ch = 0; ch < 2; ++ch) {
            __m256 x = sum[ch];
#pragma GCC unroll 4
            for (int j = 0; j < kAllpasses; ++j) {
                float* a = c.allpass[ch * kAllpasses + j] + k;
                const __m256 b = _mm256_loadu_ps(a);
                _mm256_storeu_ps(a, flush8(_mm256_add_ps(_mm256_mul_ps(b, half), x)));
                x = _mm256_sub_ps(b, x);
            }
            _mm256_storeu_ps(c.out[ch] + k, x);
        }
    }
    _mm256_storeu_ps(state, st[0]);
    _mm256_storeu_ps(state + kCombs, st[1]);
    return k;
}

// Decided once, before main(); a test or benchmark may turn the wide step
// off to measure or check the SSE2 one.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool kHaveAvx2 = false;
#endif
std::atomic<bool> gWideAllowed{true};

void runChunk(const Chunk& c, float* state, std::size_t n, float damping, float undamped, float feedback) {
    constexpr int kCombs = Reverb::kCombs;
    constexpr int kAllpasses = Reverb::kAllpasses;
    std::size_t k = 0;
#if defined(TBX_REVERB_AVX2)
    if (kHaveAvx2 && gWideAllowed.load(std::memory_order_relaxed))
        k = runChunkAvx2(c, state, n, damping, undamped, feedback);
#endif
#if defined(__SSE2__)
    // Four frames per step. The combs' cells come in one comb per register
    // (frames in the lanes), which is the form the channel sums and the
    // all-passes want; for the state recurrence, serial in time, four combs
    // are transposed into one register per frame.
    const __m128 d = _mm_set1_ps(damping);
    const __m128 u = _mm_set1_ps(undamped);
    const __m128 fb = _mm_set1_ps(feedback);
    const __m128 half = _mm_set1_ps(kAllpassFeedback);
    __m128 st[4];
    for (int g = 0; g < 4; ++g) st[g] = _mm_loadu_ps(state + 4 * g);
    for (; k + 4 <= n; k += 4) {
        const __m128 in4 = _mm_loadu_ps(c.input + k);
        const __m128 in0 = _mm_shuffle_ps(in4, in4, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 in1 = _mm_shuffle_ps(in4, in4, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 in2 = _mm_shuffle_ps(in4, in4, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 in3 = _mm_shuffle_ps(in4, in4, _MM_SHUFFLE(3, 3, 3, 3));
        // The four groups' state chains run side by side, frame by frame,
        // so that none waits behind another's serial steps.
        __m128 r[4][4];
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g)
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) r[g][i] = _mm_loadu_ps(c.comb[4 * g + i] + k);
        // The sums in comb order from 0, as process() adds them.
        __m128 sum[2];
#pragma GCC unroll 2
        for (int ch = 0; ch < 2; ++ch) {
            __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 8
            for (int i = 0; i < kCombs; ++i) acc = _mm_add_ps(acc, r[2 * ch + i / 4][i % 4]);
            sum[ch] = acc;
        }
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) _MM_TRANSPOSE4_PS(r[g][0], r[g][1], r[g][2], r[g][3]);
        const __m128 in[4] = {in0, in1, in2, in3};
#pragma GCC unroll 4
        for (int f = 0; f < 4; ++f)
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                st[g] = flush4(_mm_add_ps(_mm_mul_ps(d, st[g]), _mm_mul_ps(u, r[g][f])));
                r[g][f] = flush4(_mm_add_ps(_mm_mul_ps(st[g], fb), in[f]));
            }
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            _MM_TRANSPOSE4_PS(r[g][0], r[g][1], r[g][2], r[g][3]);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) _mm_storeu_ps(c.comb[4 * g + i] + k, r[g][i]);
        }
#pragma GCC unroll 2
        for (int ch = 0; ch < 2; ++ch) {
            __m128 x = sum[ch];
#pragma GCC unroll 4
            for (int j = 0; j < kAllpasses; ++j) {
                float* a = c.allpass[ch * kAllpasses + j] + k;
                const __m128 b = _mm_loadu_ps(a);
                _mm_storeu_ps(a, flush4(_mm_add_ps(_mm_mul_ps(b, half), x)));
                x = _mm_sub_ps(b, x);
            }
            _mm_storeu_ps(c.out[ch] + k, x);
        }
    }
    for (int g = 0; g < 4; ++g) _mm_storeu_ps(state + 4 * g, st[g]);
#endif
    for (; k < n; ++k) {
        const float input = c.input[k];
        float sum[2] = {0.0f, 0.0f};
        for (int i = 0; i < 2 * kCombs; ++i) {
            float* cell = c.comb[i] + k;
            const float t = *cell;
            const float s = flush(damping * state[i] + undamped * t);
            state[i] = s;
            *cell = flush(s * feedback + input);
            sum[i / kCombs] += t;
        }
        for (int ch = 0; ch < 2; ++ch) {
            float x = sum[ch];
            for (int j = 0; j < kAllpasses; ++j) {
                float* a = c.allpass[ch * kAllpasses + j] + k;
                const float b = *a;
                *a = flush(b * kAllpassFeedback + x);
                x = b - x;
            }
            c.out[ch][k] = x;
        }
    }
}

// A line's cells for the next n frames from pos, made contiguous: the part
// past the end is copied from the start into the mirror cells behind the
// line, and back once the chunk is done.
inline void mirrorIn(float* line, std::size_t length, std::size_t pos, std::size_t n) {
    if (pos + n > length) std::copy_n(line, pos + n - length, line + length);
}

inline std::size_t mirrorOutAndAdvance(float* line, std::size_t length, std::size_t pos, std::size_t n) {
    if (pos + n < length) return pos + n;
    std::copy_n(line + length, pos + n - length, line);
    return pos + n - length;
}

}  // namespace

bool Reverb::wideStepAvailable() { return kHaveAvx2; }

void Reverb::allowWideStep(bool allow) { gWideAllowed.store(allow, std::memory_order_relaxed); }

float Reverb::monoInput(float inLeft, float inRight) { return (sanitize(inLeft) + sanitize(inRight)) * kInputGain; }

void Reverb::processBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                          std::size_t frames) {
    blockImpl<false>(inLeft, inRight, outLeft, outRight, frames);
}

void Reverb::processMonoBlock(const float* input, float* outLeft, float* outRight, std::size_t frames) {
    blockImpl<true>(input, nullptr, outLeft, outRight, frames);
}

template <bool kMono>
void Reverb::blockImpl(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                       std::size_t frames) {
    if (combLength_[0] == 0) {
        std::fill_n(outLeft, frames, 0.0f);
        std::fill_n(outRight, frames, 0.0f);
        return;
    }
    const float damping = damping_;
    const float undamped = 1.0f - damping;
    const float feedback = feedback_;

    // A chunk must not be longer than any line (at 8 kHz the shortest
    // all-pass holds 40 samples) nor than the mirror behind each line.
    std::size_t longest = kMirror;
    for (int i = 0; i < kCombCount; ++i) longest = std::min(longest, combLength_[i]);
    for (int i = 0; i < kAllpassCount; ++i) longest = std::min(longest, allpassLength_[i]);

    float state[kCombCount];
    std::copy_n(combState_.data(), kCombCount, state);
    float input[kMirror];
    Chunk c;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(frames - done, longest);
        if constexpr (kMono) {
            c.input = inLeft + done;
        } else {
            monoInputs(inLeft + done, inRight + done, input, n);
            c.input = input;
        }
        c.out[0] = outLeft + done;
        c.out[1] = outRight + done;
        for (int i = 0; i < kCombCount; ++i) {
            mirrorIn(comb_[i], combLength_[i], combPos_[i], n);
            c.comb[i] = comb_[i] + combPos_[i];
        }
        for (int i = 0; i < kAllpassCount; ++i) {
            mirrorIn(allpass_[i], allpassLength_[i], allpassPos_[i], n);
            c.allpass[i] = allpass_[i] + allpassPos_[i];
        }
        runChunk(c, state, n, damping, undamped, feedback);
        for (int i = 0; i < kCombCount; ++i)
            combPos_[i] = mirrorOutAndAdvance(comb_[i], combLength_[i], combPos_[i], n);
        for (int i = 0; i < kAllpassCount; ++i)
            allpassPos_[i] = mirrorOutAndAdvance(allpass_[i], allpassLength_[i], allpassPos_[i], n);
        done += n;
    }
    std::copy_n(state, kCombCount, combState_.data());
}

}  // namespace tbx
