// The roll figures of the snare roll and the clap run: six roll types and four
// velocity shapes, written over whatever the part already plays.

#include <algorithm>
#include <utility>
#include <vector>

#include "arrange/fill_ctx.h"

namespace tbx::fillw {

namespace {

struct Roll {
    const FillCtx& c;
    int lo;
    int hi;
    int range;  // hi - lo
    int shape;  // 0 rising, 1 falling, 2 accented beats, 3 alternating

    // The velocity of hit `i` at position t (0 .. 1) along the roll, on `step`.
    int vel(double t, int i, int step) const {
        switch (shape) {
            case 0: return static_cast<int>(lo + t * range);
            case 1: return static_cast<int>(hi - 0.7 * t * range);
            case 2: return (step - c.start) % c.beat == 0 ? hi : lo + range / 3;
            default:
                return (i & 1) == 0 ? static_cast<int>(lo + (0.5 * t + 0.5) * range) : static_cast<int>(lo + 0.35 * range * t);
        }
    }
};

// Position along a roll of `count` evenly spaced positions (1 for a single one).
double along(int i, int count) { return count <= 1 ? 1.0 : i / (count - 1.0); }

// Two to four hits scattered over the span, rising softly from below lo.
void scattered(FillCtx& c, Track& t, const Roll& r, int first, int span) {
    const int k = static_cast<int>(c.rng.next() % 3) + 2;
    std::vector<int> steps;
    steps.reserve(static_cast<size_t>(span));
    for (int s = first; s < c.barEnd; ++s) steps.push_back(s);
    if (steps.size() >= 2)
        for (size_t i = steps.size(); i >= 2; --i) std::swap(steps[i - 1], steps[c.rng.next() % i]);
    if (steps.size() > static_cast<size_t>(k)) steps.resize(static_cast<size_t>(k));
    std::sort(steps.begin(), steps.end());
    const int n = static_cast<int>(steps.size());
    for (int i = 0; i < n; ++i)
        hitAt(t, steps[i], static_cast<int>(i * (r.range * 0.6) / std::max(n - 1, 1)) + r.lo - 12);
}

// Eighths, then sixteenths over the second-to-last beat, then double time.
void doubling(FillCtx& c, Track& t, const Roll& r, int first, int span) {
    const int z2start = std::max(c.barEnd - c.beat, first);
    const int z1start = std::max(z2start - c.beat, first);
    for (int i = 0; i < span; ++i) {
        const int s = first + i;
        const int v = static_cast<int>(r.lo + along(i, span) * r.range);
        if (s < z1start) {
            if (i % 2 == 0) hitAt(t, s, std::max(v, 7) - 6);
        } else if (s < z2start) {
            hitAt(t, s, v);
        } else {
            hitAt(t, s, v, 0.0, 2);
        }
    }
}

// A ratcheted burst on the last steps, with a lone hit where the span starts.
void burst(FillCtx& c, Track& t, const Roll& r, int first, int span) {
    const int n = std::min(span, c.beat > 3 ? c.beat / 2 : 1);
    const int m = std::max(n, 1);
    const int ratchet = c.rng.uniform() * 100.0 < 70.0 ? 2 : 3;
    for (int j = 0; j < m; ++j) {
        const double pos = n > 1 ? j / (m - 1.0) : 1.0;
        hitAt(t, c.barEnd - m + j, static_cast<int>(r.lo + 10 + pos * (r.range - 10)), 0.0, ratchet);
    }
    if (first < c.barEnd - m) hitAt(t, first, r.lo);
}

// Three even hits over every two steps. An odd span leaves a last group whose
// positions would run past the end of the roll; they stay at its end so the
// roll keeps within lo..hi.
void triplets(FillCtx& c, Track& t, Roll r, int first, int span) {
    if (r.shape == 2) r.shape = 0;
    const double last = (span / 2) * 3 - 1.0;
    const double nudges[3] = {0.0, c.stepMs * 2.0 / 3.0, c.stepMs * 1.0 / 3.0};
    for (int s = first, k = 0; s < c.barEnd; s += 2, k += 3) {
        for (int h = 0; h < 3; ++h) {
            const int index = k + h;
            const double pos = span == 1 ? 1.0 : std::min(index / last, 1.0);
            hitAt(t, h == 2 ? s + 1 : s, r.vel(pos, index, s), nudges[h]);
        }
    }
}

// A roll that breaks off one or two steps before the downbeat.
void gapped(FillCtx& c, Track& t, const Roll& r, int first, int span) {
    const int gap = static_cast<int>(c.rng.next() & 1) + 1;
    const int end = c.barEnd - gap;
    if (gap < span)
        for (int s = first; s < end; ++s) {
            const int i = s - first;
            hitAt(t, s, r.vel(along(i, end - first), i, s));
        }
    if (!t.lock_midi) clearRange(t, end, c.barEnd);
}

}  // namespace

void rollOn(FillCtx& c, Track& track, int lo, int hi, bool loose, Track* second) {
    const int span = fillSpan(c);
    const int first = c.barEnd - span;
    const bool subtle = c.size == FillSize::Subtle;
    const int type = c.rng.weighted({subtle ? 32.4 : 18.0, 22.0, subtle ? 8.8 : 22.0, 14.0, loose ? 12.0 : 0.0, 12.0});
    const Roll r{c, lo, hi, hi - lo, static_cast<int>(c.rng.next() & 3)};
    Track& target = type == 0 || second == nullptr ? track : *second;
    switch (type) {
        case 0: scattered(c, target, r, first, span); break;
        case 1:
            for (int i = 0; i < span; ++i) hitAt(target, first + i, r.vel(along(i, span), i, first + i));
            break;
        case 2: doubling(c, target, r, first, span); break;
        case 3: burst(c, target, r, first, span); break;
        case 4: triplets(c, target, r, first, span); break;
        default: gapped(c, target, r, first, span); break;
    }
}

}  // namespace tbx::fillw
