/*
 * Snaps plug-in parameter values to a step grid, converts them to and from 0..1 and turns them
 * into text. Set-up fixes the range, grid and precision first, because the later conversions are
 * worked out from them. Set goes through Constrain and SetNormalized through FromNormalized before
 * the atomic store; a NaN passes through both and is what makes a setter refuse.
 */
#include "plug/param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace iplug {

namespace {

// The tolerance is absolute up to 1 and relative above it, so 0.3 / 0.1, which comes out as
// 2.9999999999999996, still counts as whole.
bool nearWhole(double x) {
    return std::fabs(x - std::round(x)) <= 1e-9 * std::max(1.0, std::fabs(x));
}

// Decimal places that show `x` exactly, at most 6.
int decimalsOf(double x) {
    double s = std::fabs(x);
    // For 0.25 the scaled values are 0.25, 2.5 and 25, giving 2. The zero test keeps a tiny value
    // such as 1e-12 from passing as the whole number 0.
    for (int d = 0; d < 6; ++d, s *= 10.0)
        if (std::round(s) != 0.0 && nearWhole(s)) return d;
    return x == 0.0 ? 0 : 6;
}

}  // namespace

void CopyCapped(char* out, int bytes, const char* text) noexcept {
    if (!out || bytes <= 0) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    const size_t room = static_cast<size_t>(bytes) - 1;
    // With room for 4 bytes, "ab" plus a two-byte character needs 5: n starts at 3, the first
    // dropped byte is a continuation byte, and n backs off to 2, leaving "ab".
    if (n > room) {
        n = room;
        // Back off over continuation bytes so that no character is split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

bool IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label) {
    if (!std::isfinite(defaultVal) || !std::isfinite(minVal) || !std::isfinite(maxVal) || !std::isfinite(step))
        return false;
    if (minVal > maxVal) std::swap(minVal, maxVal);
    type_ = kTypeDouble;
    CopyCapped(name_, kMaxParamNameBytes, name);
    CopyCapped(label_, kMaxParamLabelBytes, label);
    offText_[0] = onText_[0] = '\0';
    min_ = minVal;
    max_ = maxVal;
    step_ = step > 0.0 ? step : 0.0;
    gridBase_ = 0.0;
    if (step_ > 0.0) {
        // From -60 in steps of 0.1 the base is -600, a point on the grid through 0. From 0.05 the
        // quotient is 0.5, so NaN makes Constrain count from min_.
        const double m = min_ / step_;
        gridBase_ = nearWhole(m) ? std::round(m) : std::nan("");
    }
    // Enough decimals for every grid value: the step's, and the start's
    // when the grid is counted from it (0.05, 0.15, ...).
    precision_ = 2;
    if (step_ > 0.0) precision_ = std::max(decimalsOf(step_), std::isnan(gridBase_) ? decimalsOf(min_) : 0);
    // Constrain reads the type, range, step and grid base, so this must follow their assignment.
    default_ = Constrain(defaultVal);
    value_.store(default_, std::memory_order_release);
    return true;
}

bool IParam::InitBool(const char* name, bool defaultVal, const char* offText, const char* onText) {
    type_ = kTypeBool;
    CopyCapped(name_, kMaxParamNameBytes, name);
    label_[0] = '\0';
    CopyCapped(offText_, kMaxParamDisplayBytes, offText);
    CopyCapped(onText_, kMaxParamDisplayBytes, onText);
    min_ = 0.0;
    max_ = 1.0;
    step_ = 1.0;
    gridBase_ = 0.0;
    precision_ = 0;
    default_ = defaultVal ? 1.0 : 0.0;
    value_.store(default_, std::memory_order_release);
    return true;
}

int IParam::Int() const noexcept {
    return static_cast<int>(std::lround(Value()));
}

double IParam::Constrain(double value) const noexcept {
    if (std::isnan(value)) return value;
    if (type_ == kTypeBool) return value >= 0.5 ? 1.0 : 0.0;
    double c = std::clamp(value, min_, max_);
    if (step_ > 0.0) {
        // Grid points are counted from the grid's base; the count is kept
        // inside the range so that a range whose end is off the grid never
        // yields a value past it.
        if (std::isnan(gridBase_)) {
            const double kHi = std::floor((max_ - min_) / step_ + 1e-9);
            const double k = std::clamp(std::round((c - min_) / step_), 0.0, kHi);
            c = min_ + k * step_;
        } else {
            const double kLo = gridBase_;
            // For 0..1 in steps of 0.4 this is 2: an input of 1 rounds to step 3, is held at 2 and
            // becomes 0.8.
            const double kHi = std::floor(max_ / step_ + 1e-9);
            // std::clamp needs ordered bounds; the inner max keeps them so if rounding puts kHi
            // below kLo.
            const double k = std::clamp(std::round(c / step_), kLo, std::max(kLo, kHi));
            c = k * step_;
        }
        // The product can overshoot by a rounding error: 3 * 0.1 gives 0.30000000000000004, which
        // a maximum of 0.3 pulls back.
        c = std::clamp(c, min_, max_);
    }
    return c + 0.0;  // no negative zero
}

double IParam::ToNormalized(double value) const noexcept {
    const double range = max_ - min_;
    if (!(range > 0.0) || std::isnan(value)) return 0.0;
    return std::clamp((value - min_) / range, 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const noexcept {
    if (std::isnan(normalized)) return normalized;
    const double n = std::clamp(normalized, 0.0, 1.0);
    if (type_ == kTypeBool) return n >= 0.5 ? 1.0 : 0.0;
    return Constrain(min_ + n * (max_ - min_));
}

bool IParam::Set(double value) noexcept {
    const double c = Constrain(value);
    if (std::isnan(c)) return false;
    value_.store(c, std::memory_order_release);
    return true;
}

bool IParam::SetNormalized(double normalized) noexcept {
    const double c = FromNormalized(normalized);
    if (std::isnan(c)) return false;
    // FromNormalized has already snapped and clamped, so the result is stored directly.
    value_.store(c, std::memory_order_release);
    return true;
}

std::string IParam::GetDisplayFor(double value) const {
    if (type_ == kTypeBool) return value >= 0.5 ? onText_ : offText_;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", precision_, value);
    // A value that rounds to zero at this precision reads "0", never "-0".
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1)) return buf + 1;
    return buf;
}

}  // namespace iplug
