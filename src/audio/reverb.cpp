#include "audio/reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

Reverb::Reverb() : memory_(std::make_unique<float[]>(totalCapacity())) {
    float* p = memory_.get();
    for (int i = 0; i < kCombCount; ++i) {
        comb_[i] = p;
        p += combCapacity(i);
    }
    for (int i = 0; i < kAllpassCount; ++i) {
        allpass_[i] = p;
        p += allpassCapacity(i);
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

// The comb recurrence for `run` frames of one run (no line wraps inside it):
// per comb, state = flush(damping x state + undamped x t), cell =
// flush(state x feedback + input), the same single-precision operations as
// process(). With SSE2, four combs share a register and four frames are
// transposed in at a time; the arithmetic per comb and frame is unchanged.
void combRun(float* const* cur, float* state, const float* input, std::size_t run, float damping, float undamped,
             float feedback, int combs) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 flushBelow = _mm_set1_ps(kFlush);
    const __m128 d = _mm_set1_ps(damping);
    const __m128 u = _mm_set1_ps(undamped);
    const __m128 fb = _mm_set1_ps(feedback);
    auto vflush = [&](__m128 v) { return _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(v, abs), flushBelow), v); };
    const int groups = combs / 4;
    __m128 st[4];
    for (int g = 0; g < groups; ++g) st[g] = _mm_loadu_ps(state + 4 * g);
    for (; k + 4 <= run; k += 4) {
        for (int g = 0; g < groups; ++g) {
            float* c0 = cur[4 * g] + k;
            float* c1 = cur[4 * g + 1] + k;
            float* c2 = cur[4 * g + 2] + k;
            float* c3 = cur[4 * g + 3] + k;
            __m128 r0 = _mm_loadu_ps(c0), r1 = _mm_loadu_ps(c1), r2 = _mm_loadu_ps(c2), r3 = _mm_loadu_ps(c3);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now one frame per register, one comb per lane
            __m128 s = st[g];
            s = vflush(_mm_add_ps(_mm_mul_ps(d, s), _mm_mul_ps(u, r0)));
            r0 = vflush(_mm_add_ps(_mm_mul_ps(s, fb), _mm_set1_ps(input[k])));
            s = vflush(_mm_add_ps(_mm_mul_ps(d, s), _mm_mul_ps(u, r1)));
            r1 = vflush(_mm_add_ps(_mm_mul_ps(s, fb), _mm_set1_ps(input[k + 1])));
            s = vflush(_mm_add_ps(_mm_mul_ps(d, s), _mm_mul_ps(u, r2)));
            r2 = vflush(_mm_add_ps(_mm_mul_ps(s, fb), _mm_set1_ps(input[k + 2])));
            s = vflush(_mm_add_ps(_mm_mul_ps(d, s), _mm_mul_ps(u, r3)));
            r3 = vflush(_mm_add_ps(_mm_mul_ps(s, fb), _mm_set1_ps(input[k + 3])));
            st[g] = s;
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(c0, r0);
            _mm_storeu_ps(c1, r1);
            _mm_storeu_ps(c2, r2);
            _mm_storeu_ps(c3, r3);
        }
    }
    for (int g = 0; g < groups; ++g) _mm_storeu_ps(state + 4 * g, st[g]);
#endif
    for (; k < run; ++k)
        for (int i = 0; i < combs; ++i) {
            float* cell = cur[i] + k;
            const float s = flush(damping * state[i] + undamped * *cell);
            state[i] = s;
            *cell = flush(s * feedback + input[k]);
        }
}

}  // namespace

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

    // Positions as cursors into each line. Within a run no line wraps, so
    // every cell is read and written at most once and each filter can be
    // taken over the whole run on its own: the combs' sums first (in comb
    // order, as process() adds them), then their recurrences, then the
    // all-passes one after the other.
    float* cur[kCombCount];
    float* end[kCombCount];
    for (int i = 0; i < kCombCount; ++i) {
        cur[i] = comb_[i] + combPos_[i];
        end[i] = comb_[i] + combLength_[i];
    }
    float* apCur[kAllpassCount];
    float* apEnd[kAllpassCount];
    for (int i = 0; i < kAllpassCount; ++i) {
        apCur[i] = allpass_[i] + allpassPos_[i];
        apEnd[i] = allpass_[i] + allpassLength_[i];
    }
    float state[kCombCount];
    for (int i = 0; i < kCombCount; ++i) state[i] = combState_[i];

    constexpr std::size_t kRun = 256;
    float input[kRun];
    float sum[2][kRun];
    std::size_t done = 0;
    while (done < frames) {
        std::size_t run = std::min(frames - done, kRun);
        for (int i = 0; i < kCombCount; ++i) run = std::min(run, static_cast<std::size_t>(end[i] - cur[i]));
        for (int i = 0; i < kAllpassCount; ++i) run = std::min(run, static_cast<std::size_t>(apEnd[i] - apCur[i]));

        const float* in = input;
        if constexpr (kMono)
            in = inLeft + done;
        else
            for (std::size_t k = 0; k < run; ++k) input[k] = monoInput(inLeft[done + k], inRight[done + k]);
        for (int ch = 0; ch < 2; ++ch) {
            float* s = sum[ch];
            std::fill_n(s, run, 0.0f);
            for (int i = ch * kCombs; i < (ch + 1) * kCombs; ++i) {
                const float* c = cur[i];
                std::size_t k = 0;
#if defined(__SSE2__)
                for (; k + 4 <= run; k += 4) _mm_storeu_ps(s + k, _mm_add_ps(_mm_loadu_ps(s + k), _mm_loadu_ps(c + k)));
#endif
                for (; k < run; ++k) s[k] += c[k];
            }
        }
        combRun(cur, state, in, run, damping, undamped, feedback, kCombCount);
        for (int ch = 0; ch < 2; ++ch) {
            float* x = sum[ch];
            for (int j = 0; j < kAllpasses; ++j) {
                float* c = apCur[ch * kAllpasses + j];
                std::size_t k = 0;
#if defined(__SSE2__)
                const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
                const __m128 flushBelow = _mm_set1_ps(kFlush);
                const __m128 half = _mm_set1_ps(kAllpassFeedback);
                for (; k + 4 <= run; k += 4) {
                    const __m128 b = _mm_loadu_ps(c + k);
                    const __m128 xv = _mm_loadu_ps(x + k);
                    const __m128 w = _mm_add_ps(_mm_mul_ps(b, half), xv);
                    _mm_storeu_ps(c + k, _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(w, abs), flushBelow), w));
                    _mm_storeu_ps(x + k, _mm_sub_ps(b, xv));
                }
#endif
                for (; k < run; ++k) {
                    const float b = c[k];
                    c[k] = flush(b * kAllpassFeedback + x[k]);
                    x[k] = b - x[k];
                }
            }
        }
        std::copy_n(sum[0], run, outLeft + done);
        std::copy_n(sum[1], run, outRight + done);

        for (int i = 0; i < kCombCount; ++i) {
            cur[i] += run;
            if (cur[i] == end[i]) cur[i] = comb_[i];
        }
        for (int i = 0; i < kAllpassCount; ++i) {
            apCur[i] += run;
            if (apCur[i] == apEnd[i]) apCur[i] = allpass_[i];
        }
        done += run;
    }

    for (int i = 0; i < kCombCount; ++i) {
        combPos_[i] = static_cast<std::size_t>(cur[i] - comb_[i]);
        combState_[i] = state[i];
    }
    for (int i = 0; i < kAllpassCount; ++i) allpassPos_[i] = static_cast<std::size_t>(apCur[i] - allpass_[i]);
}

}  // namespace tbx
