/*
 * Turns a forward sound into a swell that rises into a note, working in place on the caller's two
 * buffers. makeReverse evens out the channels, finds the audible region and hands it to one of two
 * shapers chosen by the part's role. Each shaper builds its result in a separate Channels and
 * reports success, so the caller's buffers are replaced only at the end, either by the result or
 * by empty ones. The lead-in travels both ways through preMs: the clap path reads it to place the
 * attack, while the hat path ignores the incoming value and measures its own anchor.
 */
#include "audio/reverse.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/active_region.h"
#include "model/dm.h"
#include "packages/window_levels.h"

namespace tbx {

namespace {

// The reverse sounds' fades were tuned with this value of pi; the ducking
// curves use a longer one.
constexpr double kPi = dm::kPiShort;
constexpr double kDefaultClapMs = 250.0;
// A reversed clap shorter than this is rejected: 600 frames at 48000 Hz.
constexpr double kMinClapMs = 12.5;
constexpr double kMinHatAnchorMs = 18.0;
constexpr int kHatPasses = 3;

// Both channels hold the same number of frames; size() looks at the left one only.
struct Channels {
    std::vector<float> l;
    std::vector<float> r;
    size_t size() const { return l.size(); }
};

// The half-frame offset keeps the gain strictly between 0 and 1 and makes the curve symmetric: for
// f = 2 the gains are about 0.146 and 0.854.
double riseGain(size_t i, size_t f) {
    return 0.5 - 0.5 * dm::cos(kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(f));
}

void scale(std::vector<float>& v, size_t at, double g) {
    // The fades count frames by the left channel, so a shorter right one is skipped here, not
    // overrun.
    if (at < v.size()) v[at] = static_cast<float>(static_cast<double>(v[at]) * g);
}

void fadeInBoth(std::vector<float>& l, std::vector<float>& r, size_t f) {
    f = std::min(f, l.size());
    for (size_t i = 0; i < f; ++i) {
        const double g = riseGain(i, f);
        scale(l, i, g);
        scale(r, i, g);
    }
}

void fadeOutBoth(std::vector<float>& l, std::vector<float>& r, size_t f) {
    const size_t len = l.size();
    f = std::min(f, len);
    for (size_t i = 0; i < f; ++i) {
        const double g = riseGain(i, f);
        scale(l, len - 1 - i, g);
        scale(r, len - 1 - i, g);
    }
}

// round(x) for a count of frames, saturating instead of overflowing.
size_t roundFrames(double x) {
    // Written as a negation so that NaN also gives 0.
    if (!(x > 0.0)) return 0;
    if (x >= 9.0e15) return static_cast<size_t>(9.0e15);
    return static_cast<size_t>(std::llround(x));
}

// The frames [from, to) of both channels, back to front.
Channels reversed(const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to) {
    // Reverse iterators count from the end, so the first frame taken is to - 1. With 10 frames,
    // from 2 and to 5, the iterators run from rbegin + 5 to rbegin + 8, giving frames 4, 3, 2.
    Channels out;
    out.l.assign(l.rbegin() + static_cast<std::ptrdiff_t>(l.size() - to),
                 l.rbegin() + static_cast<std::ptrdiff_t>(l.size() - from));
    out.r.assign(r.rbegin() + static_cast<std::ptrdiff_t>(r.size() - to),
                 r.rbegin() + static_cast<std::ptrdiff_t>(r.size() - from));
    return out;
}

Channels dropFront(const Channels& s, size_t drop) {
    Channels out;
    out.l.assign(s.l.begin() + static_cast<std::ptrdiff_t>(drop), s.l.end());
    out.r.assign(s.r.begin() + static_cast<std::ptrdiff_t>(drop), s.r.end());
    return out;
}

bool reverseClap(const Track& part, int rate, const std::vector<float>& left, const std::vector<float>& right,
                 size_t start, size_t end, Channels& out, float& preMs) {
    const double fpms = rate / 1000.0;
    size_t a = 0;
    const bool fromPre = preMs > 0.0f;
    if (fromPre) {
        const double at = static_cast<double>(preMs) * fpms;
        // Checked before rounding so that a huge lead-in never becomes an index; rounding can
        // still reach end, which the later a >= end test catches.
        if (!(at < static_cast<double>(end))) return false;
        a = roundFrames(at);
    } else {
        // Without a lead-in the attack is the first frame in the region where either channel
        // reaches a quarter of the peak: 0.2 for a peak of 0.8.
        float peak = 0.0f;
        for (size_t i = start; i < end; ++i) peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        a = start;
        while (a < end && std::max(std::fabs(left[a]), std::fabs(right[a])) < 0.25f * peak) ++a;
    }
    if (a >= end) return false;
    out = reversed(left, right, a, end);
    const size_t n = end - a;
    const size_t maxLen = roundFrames((part.rev_len_ms > 0.0f ? static_cast<double>(part.rev_len_ms) : kDefaultClapMs) * fpms);
    // Keep the swell next to the attack: the end of the reversed sound.
    if (maxLen < n) out = dropFront(out, n - maxLen);
    const size_t len = out.size();
    if (static_cast<double>(len) < kMinClapMs * fpms) return false;

    // The fade-in is a tenth of the length, held between 5 and 15 ms. At 48000 Hz, 12000 frames
    // ask for 1200 and get 720; 600 frames ask for 60 and get 240.
    double f = 0.1 * static_cast<double>(len);
    if (f < 5.0 * fpms) f = 5.0 * fpms;
    f = std::min(f, 15.0 * fpms);
    size_t fin = static_cast<size_t>(f);
    fin = std::min(fin, len / 2);
    fadeInBoth(out.l, out.r, fin);
    fadeOutBoth(out.l, out.r, std::min(roundFrames(2.0 * fpms), len));

    const double lead = fromPre ? static_cast<double>(len) / fpms
                                : (static_cast<double>(len) - static_cast<double>(a)) / fpms;
    preMs = static_cast<float>(std::max(lead, 0.0));
    return true;
}

bool reverseHat(const Track& part, int rate, const std::vector<float>& left, const std::vector<float>& right,
                size_t start, size_t end, Channels& out, float& preMs) {
    const double fpms = rate / 1000.0;
    const Channels whole = reversed(left, right, start, end);
    const size_t n = whole.size();
    const size_t fl = std::max<size_t>(1, roundFrames(fpms));
    const size_t target = part.rev_len_ms > 0.0f ? roundFrames(static_cast<double>(part.rev_len_ms) * fpms) : n;
    // With no limit set this is infinity, so the comparisons against it never trigger a trim or a
    // rejection.
    const double maxAnchor = part.rev_max_ms > 0.0f ? static_cast<double>(part.rev_max_ms) * fpms
                                                    : std::numeric_limits<double>::infinity();

    Channels a = whole;
    size_t anchor = 0;
    bool settled = false;
    // Trimming the front can move the loudest window, and the fades change the levels, so each
    // pass fades, measures the anchor again and stops once nothing more has to go.
    for (int pass = 0; pass < kHatPasses; ++pass) {
        const size_t f = std::min(fl, a.size());
        fadeInBoth(a.l, a.r, f);
        fadeOutBoth(a.l, a.r, f);
        anchor = hatAnchor(a.l, a.r, rate);
        // Frames still to drop to meet the length limit; the anchor limit below can only raise
        // this.
        size_t cut = target <= a.size() ? a.size() - target : 0;
        if (static_cast<double>(anchor) > maxAnchor)
            cut = std::max(cut, static_cast<size_t>(std::ceil(static_cast<double>(anchor) - maxAnchor)));
        if (cut == 0) {
            settled = true;
            break;
        }
        // The cut is relative to the current buffer, so frames dropped earlier are added to index
        // into the whole reversal: with n = 10000, 6000 left and a cut of 500, drop is 4500.
        const size_t drop = cut + (n - a.size());
        if (drop >= n) return false;
        // Trim from the untouched reversal: earlier fades would stack up.
        a = dropFront(whole, drop);
    }
    if (!settled && static_cast<double>(anchor) > maxAnchor + 1.0) anchor = hatAnchor(a.l, a.r, rate);
    if (static_cast<double>(anchor) < kMinHatAnchorMs * fpms || static_cast<double>(anchor) > maxAnchor) return false;

    if (part.rev_tail_ms > 0.0f) {
        // The tail is counted from the anchor, so cutting the end leaves the anchor where it is.
        // The cut exposes a new, unfaded end, hence the extra fade.
        const size_t keep = roundFrames(static_cast<double>(part.rev_tail_ms) * fpms) + anchor;
        if (keep < a.size()) {
            a.l.resize(keep);
            a.r.resize(keep);
            fadeOut(a.l, a.r, fl);
        }
    }
    out = std::move(a);
    preMs = static_cast<float>(static_cast<double>(anchor) / fpms);
    return true;
}

}  // namespace

void makeReverse(const Track& part, int rate, std::vector<float>& left, std::vector<float>& right, float& preMs) {
    auto fail = [&] {
        left = {};
        right = {};
        preMs = 0.0f;
    };
    // Every failure empties both buffers and zeroes preMs, so callers can test for an empty
    // result.
    if (rate < 1 || left.empty()) return fail();
    if (&right != &left && right.size() != left.size()) right = left;

    size_t start = 0, end = 0;
    if (!activeRegion(left.data(), right.data(), left.size(), rate, start, end)) return fail();

    Channels out;
    const bool ok = part.role == Role::ReverseClap ? reverseClap(part, rate, left, right, start, end, out, preMs)
                                                   : reverseHat(part, rate, left, right, start, end, out, preMs);
    if (!ok) return fail();
    left = std::move(out.l);
    right = std::move(out.r);
}

size_t hatAnchor(const std::vector<float>& left, const std::vector<float>& right, int rate) {
    if (left.empty() || rate < 1) return 0;
    const float* r = right.size() >= left.size() ? right.data() : left.data();
    const WindowLevels w = windowLevels(left.data(), r, left.size(), rate);
    size_t p = 0;
    // Starts below any level so that the first window is accepted even in silence.
    double top = -1.0;
    for (size_t k = 0; k < w.level.size(); ++k)
        if (w.level[k] >= top) {
            top = w.level[k];
            p = k;
        }
    while (p > 0 && w.level[p - 1] >= 0.6 * top) --p;
    // Steps from window index to frame, half a window in. Levels 0.2, 0.7, 1.0, 0.9 peak at index
    // 2, and the walk back stops at 1 because 0.2 is under 0.6, giving win / 2 + hop. The minimum
    // keeps very short buffers in range.
    return std::min(w.win / 2 + p * w.hop, left.size());
}

// Gains multiply into the samples, so fading the same frames twice steepens the curve.
void fadeOut(std::vector<float>& left, std::vector<float>& right, size_t frames) {
    const size_t f = std::min(frames, left.size());
    if (f > 0) fadeOutBoth(left, right, f);
}

}  // namespace tbx
