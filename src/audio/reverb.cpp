#include "audio/reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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

}  // namespace tbx
