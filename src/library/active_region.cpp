#include "library/active_region.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tbx {

namespace {
constexpr double kFloor = 0.00025118864;      // -72 dB
constexpr double kBelowPeak = 0.0070794578;   // -43 dB
}  // namespace

bool activeRegion(const float* left, const float* right, size_t frames, int rate, size_t& start, size_t& end) {
    start = 0;
    end = 0;
    if (rate < 1 || frames == 0 || left == nullptr) return false;
    if (right == nullptr) right = left;

    const size_t win = std::max<size_t>(1, size_t(std::llround(rate * 0.002)));
    const size_t hop = std::max<size_t>(1, size_t(std::llround(rate * 0.001)));

    // Each window's larger channel sum of squares first, then its level.
    // Two windows at a time, each sum in frame order: four sums that do not
    // wait on each other (and no call in the loop, so that they stay in
    // registers). The second window starts later, so it never holds more
    // frames than the first.
    std::vector<double> level((frames - 1) / hop + 1);
    auto frameCount = [&](size_t a) { return std::min(a + win, frames) - a; };
    for (size_t w = 0; w < level.size(); w += 2) {
        const size_t a = w * hop, next = a + hop;
        const size_t count = frameCount(a);
        const size_t nextCount = w + 1 < level.size() ? frameCount(next) : 0;
        double sl = 0, sr = 0, nl = 0, nr = 0;
        size_t i = 0;
        for (; i < nextCount; ++i) {
            sl += double(left[a + i]) * double(left[a + i]);
            sr += double(right[a + i]) * double(right[a + i]);
            nl += double(left[next + i]) * double(left[next + i]);
            nr += double(right[next + i]) * double(right[next + i]);
        }
        for (; i < count; ++i) {
            sl += double(left[a + i]) * double(left[a + i]);
            sr += double(right[a + i]) * double(right[a + i]);
        }
        level[w] = std::max(sl, sr);
        if (w + 1 < level.size()) level[w + 1] = std::max(nl, nr);
    }
    double peak = 0;
    for (size_t w = 0; w < level.size(); ++w) {
        level[w] = std::sqrt(level[w] / double(std::max<size_t>(frameCount(w * hop), 1)));
        peak = std::max(peak, level[w]);
    }
    if (peak <= kFloor) return false;
    const double thr = std::max(kFloor, peak * kBelowPeak);
    const size_t count = level.size();

    auto loud = [&](size_t k) { return level[k] >= thr; };
    bool found = false;
    size_t first = 0, last = 0;
    if (count >= 3) {
        for (size_t k = 0; k + 2 < count; ++k)
            if (loud(k) && loud(k + 1) && loud(k + 2)) {
                first = k;
                found = true;
                break;
            }
        if (found)
            for (size_t j = count - 1; j >= 2; --j)
                if (loud(j) && loud(j - 1) && loud(j - 2)) {
                    last = j;
                    break;
                }
    }
    if (!found) {
        // No run of three: a lone click still has a region, from its first
        // loud window to its last.
        bool any = false;
        for (size_t k = 0; k < count; ++k)
            if (loud(k)) {
                if (!any) first = k;
                last = k;
                any = true;
            }
        if (!any) return false;
    }
    start = first * hop;
    end = std::min(last * hop + win, frames);
    return start < end;
}

double activeLengthMs(const float* left, const float* right, size_t frames, int rate) {
    size_t start = 0, end = 0;
    if (!activeRegion(left, right, frames, rate, start, end)) return 0;
    return double(end - start) * 1000.0 / rate;
}

}  // namespace tbx
