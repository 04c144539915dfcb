// The first half of loop to kit: from a decoded loop to its hits on the
// sixteenth grid, each with the drum classes that sound in it. Tempo and bars
// come from the loop match; the hits from a band-wise onset function; their
// classes from a non-negative mix of onset templates, the library's and some
// learned from the loop itself. Loops that hold steady partials at many
// pitches, or beside some steady partials hits that neither rise sharply nor
// are explained, are refused as music.
//
// Every step's order, tie-break and precision is part of the result: the same
// loop must give the same kit on every machine, so the logarithms and
// exponentials come from tbx::dm and float/double are chosen per step.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/loop_kit_detail.h"
#include "analysis/loop_match.h"
#include "library/name_category.h"
#include "library/parallel.h"
#include "model/dm.h"

namespace tbx {

std::string KitPart::label() const {
    if (category == "PERC") {
        if (group.rfind("Perc_Low", 0) == 0) return "Low perc";
        if (group.rfind("Perc_High", 0) == 0) return "High perc";
        return "Perc";
    }
    return categoryLabel(category);
}

}  // namespace tbx

namespace tbx::loopkit {

namespace {

constexpr const char* kNoHits = "No clear drum hits found - Loop to kit needs a drum loop";
constexpr const char* kMusic = "This sounds like music more than drums - Loop to kit needs a drum loop";

// The rise of each band's log energy over the level 4-5 ms earlier, summed
// over the bands. Four-frame sums smooth the 1 ms frames; the floor, a tiny
// share of the band's loudest moment, keeps silence from rising by decades.
// A file that does not repeat is heard after silence: a hit on its very first
// sample (the downbeat of a loop bounced with its ring-out) rises like any
// other, where leaving the first frames out would lose it.
std::vector<float> onsetFunction(const Frames& frames, bool cyclic, int firstBand = 0, int endBand = 16) {
    const int count = frames.count;
    const size_t n = size_t(count);
    std::vector<float> logs(16 * n);
    std::array<float, 16> silence{};
    for (int b = firstBand; b < endBand; ++b) {
        const float* e = frames.energy.data() + size_t(b) * n;
        auto at = [&](int j) -> float {
            if (j < count) return e[j];
            return cyclic ? e[j % count] : 0.0f;
        };
        float* L = logs.data() + size_t(b) * n;
        std::vector<float> sums(n);
        float top = 0;
        bool any = false;
        for (int j = 0; j < count; ++j) {
            sums[size_t(j)] = at(j) + at(j + 1) + at(j + 2) + at(j + 3);
            if (j + 3 < count) {
                top = any ? std::max(top, sums[size_t(j)]) : sums[size_t(j)];
                any = true;
            }
        }
        const double floorLevel = any ? 3e-5 * double(top) + 1e-14 : 1e-14;
        for (size_t j = 0; j < n; ++j) L[j] = float(dm::log10(double(sums[j]) + floorLevel));
        silence[size_t(b)] = float(dm::log10(floorLevel));
    }

    std::vector<float> novelty(n, 0.0f);
    for (int j = 0; j < count; ++j) {
        const int j5 = cyclic ? ((j - 5) % count + count) % count : j - 5;
        const int j4 = cyclic ? ((j - 4) % count + count) % count : j - 4;
        float sum = 0;
        for (int b = firstBand; b < endBand; ++b) {
            const float* L = logs.data() + size_t(b) * n;
            const float before = std::max(j5 >= 0 ? L[j5] : silence[size_t(b)], j4 >= 0 ? L[j4] : silence[size_t(b)]);
            sum += std::max(0.0f, L[j] - before);
        }
        novelty[size_t(j)] = sum;
    }
    return novelty;
}

// Well above the function's busy floor (median and spread) and above 12 %
// of its largest rise, at least 1 (a tenfold rise in one band).
float onsetThreshold(const std::vector<float>& novelty) {
    std::vector<float> sorted = novelty;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const float top = sorted.back();
    const float median = sorted[n / 2];
    std::vector<float> dev(n);
    for (size_t j = 0; j < n; ++j) dev[j] = std::fabs(novelty[j] - median);
    std::sort(dev.begin(), dev.end());
    const float mad = dev[n / 2];
    return std::max({1.0f, 0.12f * top, median + 6.0f * mad + 0.4f});
}

// Each hit's first sample: the first place where the signal clears twice the
// level of the window's first millisecond and a tenth of the hit's peak,
// less a millisecond of lead. A hit never starts within 5 ms of the one
// before, so a flam's second stroke cannot take the first one's attack.
void refineOnsets(std::vector<Event>& events, const std::vector<float>& mono, int rate) {
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    const int64_t r = rate / 1000;
    const int64_t N = int64_t(mono.size());
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        const int64_t c = int64_t(e.frame) * rate / 1000;
        int64_t lo = std::max<int64_t>(0, c - 8 * r);
        if (i > 0) lo = std::max(lo, int64_t(events[i - 1].start) + 5 * r);
        const int64_t hi = std::min(c + 20 * r, N);
        if (lo < hi) {
            int64_t p = lo;
            float M = std::fabs(mono[size_t(lo)]);
            for (int64_t k = lo + 1; k < hi; ++k)
                if (std::fabs(mono[size_t(k)]) > M) {
                    M = std::fabs(mono[size_t(k)]);
                    p = k;
                }
            float early = 0;
            for (int64_t k = lo; k < std::min(lo + r, hi); ++k) early = std::max(early, std::fabs(mono[size_t(k)]));
            const float level = std::max(2.0f * early, 0.1f * M);
            int64_t a = p;
            for (int64_t k = lo; k <= p; ++k)
                if (std::fabs(mono[size_t(k)]) >= level) {
                    a = k;
                    break;
                }
            e.start = uint64_t(std::max<int64_t>(0, a - r));
            e.time = double(a) / rate;
        } else {
            e.start = uint64_t(std::max<int64_t>(0, std::min(c, N - 1)));
            e.time = double(e.start) / rate;
        }
    }
}

// The whole signal's first clear rise near a hit is often another sound's:
// a hat under a kick's or a bass's decay, or a soft hit after a loud one,
// barely moves it, and the hit then starts where that other sound swelled,
// 20-40 ms from its stroke. Once the hit's class is known its start is
// sought again where that class sounds (a kick below 200 Hz, a snare's or
// clap's body and noise between, a hat above 6 kHz): the strongest rise of
// those bands within 40 ms (or 0.4 of a step) of the first guess, never
// past half way to a neighbouring hit. A rise too faint to be the hit's own,
// or one within a few milliseconds of the first guess, whose sample is the
// more precise, leaves the start where it was.
struct OwnBands {
    int from, to;
};
constexpr std::array<OwnBands, 3> kOwnBands{{{0, 4}, {4, 13}, {13, 16}}};
constexpr double kOwnRiseReachMs = 40;
constexpr double kOwnRiseReachSteps = 0.4;
constexpr float kOwnRiseShare = 0.5f;
constexpr int64_t kOwnRiseSameMs = 3;

void startsInTheirOwnBands(std::vector<Event>& events, const Frames& frames, bool cyclic, double stepSeconds,
                           int rate) {
    const int64_t r = rate / 1000;
    const int64_t count = frames.count;
    const int64_t reach = int64_t(std::floor(std::min(kOwnRiseReachMs, kOwnRiseReachSteps * stepSeconds * 1000.0)));
    for (size_t c = 0; c < kOwnBands.size(); ++c) {
        if (std::none_of(events.begin(), events.end(), [&](const Event& e) { return e.hitClass == int(c); }))
            continue;
        const std::vector<float> rise = onsetFunction(frames, cyclic, kOwnBands[c].from, kOwnBands[c].to);
        const float floorRise = kOwnRiseShare * onsetThreshold(rise);
        for (size_t i = 0; i < events.size(); ++i) {
            Event& e = events[i];
            if (e.hitClass != int(c)) continue;
            const auto frameOf = [&](uint64_t sample) { return int64_t(sample) * 1000 / rate; };
            const int64_t at = frameOf(e.start);
            int64_t lo = std::max<int64_t>(0, at - reach), hi = std::min(count - 1, at + reach);
            if (i > 0) lo = std::max(lo, (frameOf(events[i - 1].start) + at) / 2 + 1);
            if (i + 1 < events.size()) hi = std::min(hi, (frameOf(events[i + 1].start) + at) / 2 - 1);
            int64_t best = -1;
            for (int64_t j = lo; j <= hi; ++j)
                if (best < 0 || rise[size_t(j)] > rise[size_t(best)]) best = j;
            if (best < 0 || !(rise[size_t(best)] >= floorRise) || std::llabs(best - at) <= kOwnRiseSameMs) continue;
            const uint64_t start = uint64_t(std::max<int64_t>(0, best * rate / 1000 - r));
            if (e.end <= start) continue;
            if (i > 0 && events[i - 1].end == e.start) events[i - 1].end = start;
            e.start = start;
            e.time = double(best) / 1000.0;
        }
    }
}

// Cyclic loops fold the file's steps onto the groove's; others keep only the
// steps inside it.
void assignSteps(std::vector<Event>& events, const Grid& grid, bool cyclic, int steps, int fileSteps) {
    for (Event& e : events) {
        const long long n = grid.nearest(e.time);
        if (cyclic) {
            const long long folded = ((n % fileSteps) + fileSteps) % fileSteps;
            e.step = folded < steps ? int(folded) : -1;
        } else {
            e.step = n >= 0 && n < steps ? int(n) : -1;
        }
    }
}

// A quiet hit on an empty step: the strongest local maximum of the onset
// function near the step's place, kept when it reaches 30 % of the
// threshold. Returns whether any was added.
// The strongest local maximum (over +-8 frames) of `fn` within R frames of
// step n's place, -1 when none is above 0.
int strongestNear(const std::vector<float>& fn, const Grid& grid, int n) {
    const int count = int(fn.size());
    const int R = std::max(8, int(std::floor(grid.period * 1000.0 * 0.3)));
    const long long c = std::llround(grid.heardAt(n) * 1000.0);
    const long long from = std::max<long long>(0, c - R), to = std::min<long long>(c + R, count - 1);
    int best = -1;
    for (long long f = from; f <= to; ++f) {
        const float v = fn[size_t(f)];
        if (!(v > 0.0f)) continue;
        bool exceeded = false;
        for (long long k = std::max<long long>(f, 8) - 8; k <= std::min<long long>(f + 8, count - 1); ++k)
            if (fn[size_t(k)] > v) {
                exceeded = true;
                break;
            }
        if (exceeded) continue;
        if (best < 0 || v > fn[size_t(best)]) best = int(f);
    }
    return best;
}

std::vector<bool> occupiedSteps(const std::vector<Event>& events, int steps) {
    std::vector<bool> occupied(size_t(std::max(steps, 0)), false);
    for (const Event& e : events)
        if (e.step >= 0 && e.step < steps) occupied[size_t(e.step)] = true;
    return occupied;
}

bool addMissedHits(std::vector<Event>& events, const std::vector<float>& novelty, float threshold, const Grid& grid,
                   int steps) {
    const std::vector<bool> occupied = occupiedSteps(events, steps);
    bool added = false;
    for (int n = 0; n < steps; ++n) {
        if (occupied[size_t(n)]) continue;
        const int best = strongestNear(novelty, grid, n);
        if (best >= 0 && novelty[size_t(best)] >= 0.3f * threshold) {
            Event e;
            e.frame = best;
            e.strength = novelty[size_t(best)];
            events.push_back(e);
            added = true;
        }
    }
    return added;
}

double medianOf(std::vector<double> values);

// The top bands' energy over the 8 frames from `j`: how loud a rise there is.
double trebleSumAt(const std::vector<double>& top, int j) {
    const int count = int(top.size());
    double sum = 0;
    for (int k = std::max(j, 0); k < std::min(j + 8, count); ++k) sum += top[size_t(k)];
    return sum;
}

// How loud a top-band rise must be to count as heard. A share of the loop's
// loudest moment up there keeps a kick's faint top from passing for a hat;
// but one cymbal or percussion far louder than the rest sets that share
// above the loop's own soft hats, whose rises are as clear as any. A rise a
// twentieth as loud as the median rise heard by that share is heard too. On
// made loops whose hits are known, the hats this gained stood on a hat's
// step about ten times for every once they stood where no hat played.
constexpr double kLoudestShare = 0.005;
constexpr double kUsualRiseShare = 0.05;

double heardTrebleLevel(const std::vector<float>& treble, float threshold, const std::vector<double>& top,
                        const Grid& grid, int steps) {
    double loudest = 0;
    for (int j = 0; j < int(top.size()); ++j) loudest = std::max(loudest, trebleSumAt(top, j));
    std::vector<double> heard;
    for (int n = 0; n < steps; ++n) {
        const int best = strongestNear(treble, grid, n);
        if (best < 0 || treble[size_t(best)] < threshold) continue;
        const double level = trebleSumAt(top, best);
        if (level >= kLoudestShare * loudest) heard.push_back(level);
    }
    const double atLoudest = kLoudestShare * loudest;
    return heard.empty() ? atLoudest : std::min(atLoudest, kUsualRiseShare * medianOf(heard));
}

}  // namespace

// A hat part that plays one place of the beat (the beat itself, its "e",
// "and" or "a") in nearly every beat rises there beat after beat; where a
// kick, a snare or an open hat rings, the same hat rises less than the whole
// loop's busy floor asks. The steps that did not rise where the rises hold
// four in five of the other beats' same place rise too when their top bands
// rise at least 0.6 of the way and sound at least 0.3 of the median rise's
// level. On made loops whose hits are known, the hats this gained stood on a
// hat's step about four times for every once they stood where no hat played
// (training kits), and always on our own loops.
constexpr double kPlaceRiseShare = 0.8;
constexpr double kPlaceRiseHeight = 0.6;
constexpr double kPlaceRiseLevel = 0.3;

std::vector<int> risesInTheirPlace(const std::vector<bool>& rises, const std::vector<float>& treble, float threshold,
                                   const std::vector<double>& top, const Grid& grid) {
    const int steps = int(rises.size());
    std::vector<double> levels;
    for (int n = 0; n < steps; ++n)
        if (rises[size_t(n)]) levels.push_back(trebleSumAt(top, strongestNear(treble, grid, n)));
    std::vector<int> found;
    if (levels.empty()) return found;
    const double usual = medianOf(levels);
    for (int n = 0; n < steps; ++n) {
        if (rises[size_t(n)]) continue;
        int held = 0, beats = 0;
        for (int m = n % 4; m < steps; m += 4) {
            if (m == n) continue;
            ++beats;
            held += rises[size_t(m)];
        }
        if (beats == 0 || double(held) < kPlaceRiseShare * beats) continue;
        const int best = strongestNear(treble, grid, n);
        if (best < 0 || treble[size_t(best)] < kPlaceRiseHeight * threshold ||
            !(trebleSumAt(top, best) >= kPlaceRiseLevel * usual))
            continue;
        found.push_back(n);
    }
    return found;
}

namespace {

// A quiet hat after a loud hit barely moves the whole onset function, whose
// rise the loud hit's ringing bands flatten; above 6 kHz, where a kick or a
// tom leaves little, the hat rises as clearly as any. A step where the top
// three bands rise well above their own busy floor holds a hat: its hit is
// marked, or one is added when the step is empty.
bool addTrebleHits(std::vector<Event>& events, const Frames& frames, const std::vector<double>& top, bool cyclic,
                   const std::vector<float>& novelty, const Grid& grid, int steps) {
    const std::vector<float> treble = onsetFunction(frames, cyclic, 13);
    const float threshold = onsetThreshold(treble);
    // The rise is measured in decades, and a kick's faint top rises by
    // decades over silence: what rises must also be heard, a share of the
    // loudest moment up there.
    auto level = [&](int j) { return trebleSumAt(top, j); };
    const double heard = heardTrebleLevel(treble, threshold, top, grid, steps);
    const std::vector<bool> occupied = occupiedSteps(events, steps);
    std::vector<bool> rises(occupied.size(), false);
    bool added = false;
    auto rise = [&](int n, int best) {
        rises[size_t(n)] = true;
        if (occupied[size_t(n)]) return;
        Event e;
        e.frame = best;
        e.strength = novelty[size_t(best)];
        e.treble = true;
        events.push_back(e);
        added = true;
    };
    for (int n = 0; n < steps; ++n) {
        const int best = strongestNear(treble, grid, n);
        if (best < 0 || treble[size_t(best)] < threshold || !(level(best) >= heard)) continue;
        rise(n, best);
    }
    for (const int n : risesInTheirPlace(rises, treble, threshold, top, grid)) rise(n, strongestNear(treble, grid, n));
    for (Event& e : events)
        if (e.step >= 0 && e.step < steps && rises[size_t(e.step)]) e.treble = true;
    return added;
}

// Coordinate descent over the templates, in their order, for one hit,
// started from the best single template.
//
// The descent is the costly step: thousands of templates, up to 150 sweeps.
// Two things keep it fast without changing a single bit of the result:
// - Templates are laid out in blocks of kLanes, value-major, so the dot
//   products of a block against the residual run side by side; each lane
//   still sums its products in value order, as one template at a time would.
// - A template at 0 moves only when its dot product with the residual turns
//   positive. Every update moves the residual by a known length, so a dot
//   product measured earlier bounds the present one (Cauchy-Schwarz, with
//   generous room for rounding); while that bound stays below 0 the template
//   provably stays at 0 and its dot product is not formed. Blocks whose
//   templates are all settled that way are passed over whole.
constexpr size_t kLanes = 16;

class Decomposer {
public:
    explicit Decomposer(const std::vector<HitTemplate>& templates) : count_(templates.size()) {
        shapes_.resize(count_ * 32);
        classes_.resize(count_);
        for (size_t k = 0; k < count_; ++k) {
            for (size_t j = 0; j < 32; ++j) shapes_[k * 32 + j] = double(templates[k].shape[j]);
            classes_[k] = std::clamp(templates[k].hitClass, 0, 3);
        }
    }

    void run(Event& e) const {
        e.amplitude = {};
        e.weight = {};
        e.classFlags = {};
        e.hitClass = -1;
        if (!(e.energy > 0)) return;

        double x[32];
        double top = 0;
        for (size_t j = 0; j < 32; ++j) {
            x[j] = double(e.profile[j]);
            if (j == 0 || x[j] > top) top = x[j];
        }
        const double floorLevel = 0.003 * top;
        // Only the values that passed carry weight; the others add exact
        // zeros to every sum, so they are left out.
        size_t J[32];
        double w[32];
        size_t m = 0;
        for (size_t j = 0; j < 32; ++j)
            if (e.passed[j]) {
                J[m] = j;
                w[m] = 1.0 / (floorLevel + x[j] + 1e-20);
                ++m;
            }

        const size_t blocks = (count_ + kLanes - 1) / kLanes;
        const size_t slots = blocks * kLanes;
        std::vector<double> A(blocks * m * kLanes, 0.0);
        std::vector<double> norm(slots, 0.0), root(slots, 0.0), coef(slots, 0.0);
        for (size_t k = 0; k < count_; ++k) {
            double* a = A.data() + (k / kLanes) * m * kLanes + k % kLanes;
            double nk = 0;
            for (size_t q = 0; q < m; ++q) {
                const double v = shapes_[k * 32 + J[q]] * w[q];
                a[q * kLanes] = v;
                nk += v * v;
            }
            norm[k] = nk;
            root[k] = std::sqrt(nk);
        }
        double r[32];
        double denom = 0;
        for (size_t q = 0; q < m; ++q) {
            r[q] = x[J[q]] * w[q];
            denom += r[q] * r[q];
        }

        // Start from the single template that explains most of the hit on
        // its own. Thousands of near-alike templates fit most hits by many
        // mixtures equally well, and a descent from zero settles on the ones
        // the library happens to list first: a folder of tambourines and
        // congas ahead of the snares named most snares percussion. From the
        // best single sound, a hit that one library sound explains keeps its
        // class, and the sweeps still add whatever else sounds with it.
        {
            size_t best = count_;
            double bestGain = 0, bestDot = 0;
            for (size_t blk = 0; blk < blocks; ++blk) {
                double dots[kLanes];
                blockDots(A.data() + blk * m * kLanes, r, m, dots);
                for (size_t l = 0; l < kLanes; ++l) {
                    const size_t k = blk * kLanes + l;
                    if (k >= count_) break;
                    if (norm[k] <= 1e-30 || !(dots[l] > 0)) continue;
                    const double gain = dots[l] * dots[l] / norm[k];
                    if (gain > bestGain) {
                        bestGain = gain;
                        bestDot = dots[l];
                        best = k;
                    }
                }
            }
            if (best < count_) {
                const double c = bestDot / norm[best];
                const double* a = A.data() + (best / kLanes) * m * kLanes + best % kLanes;
                for (size_t q = 0; q < m; ++q) r[q] -= c * a[q * kLanes];
                coef[best] = c;
            }
        }

        // The residual's length never grows (each step is an exact line
        // minimum), so the starting length bounds it, with room to spare;
        // `room` covers the rounding of every dot product and distance.
        const double rMax = std::sqrt(denom) * 1.01 + 1e-300;
        const double room = 1e-12 * rMax;
        // Per block: the residual when its dot products were last formed,
        // the path length of the residual by then, and how far the residual
        // may move from there before one of its templates at 0 could rise
        // (-1 when a template is above 0 or already could).
        double path = 0;
        std::vector<double> seen(blocks * m, 0.0), seenPath(blocks, 0.0), reach(blocks, -1.0);

        for (int sweep = 0; sweep < 150; ++sweep) {
            double change = 0;
            for (size_t blk = 0; blk < blocks; ++blk) {
                const size_t first = blk * kLanes;
                double* rSeen = seen.data() + blk * m;
                if (reach[blk] > 0) {
                    // The path is a long sum; its own rounding is allowed for.
                    if (path - seenPath[blk] + 4e-16 * path < reach[blk]) continue;
                    double d2 = 0;
                    for (size_t q = 0; q < m; ++q) d2 += (r[q] - rSeen[q]) * (r[q] - rSeen[q]);
                    if (std::sqrt(d2) * (1 + 1e-12) < reach[blk]) continue;
                }
                const double* a = A.data() + blk * m * kLanes;
                double dots[kLanes];
                blockDots(a, r, m, dots);
                for (size_t l = 0; l < kLanes; ++l) {
                    const size_t k = first + l;
                    if (k >= count_) break;
                    if (norm[k] <= 1e-30) continue;
                    const double c = std::max(0.0, coef[k] + dots[l] / norm[k]);
                    if (c == coef[k]) continue;
                    const double delta = c - coef[k];
                    for (size_t q = 0; q < m; ++q) r[q] -= delta * a[q * kLanes + l];
                    const double step = root[k] * std::fabs(delta);
                    change += step;
                    path += step * (1 + 1e-12) + room;
                    coef[k] = c;
                    blockDots(a, r, m, dots);
                }
                // `dots` now belong to the present residual.
                std::copy(r, r + m, rSeen);
                seenPath[blk] = path;
                double margin = std::numeric_limits<double>::infinity();
                for (size_t l = 0; l < kLanes && margin > 0; ++l) {
                    const size_t k = first + l;
                    if (k >= count_ || norm[k] <= 1e-30) continue;
                    margin = coef[k] != 0 ? -1.0 : std::min(margin, -dots[l] / root[k]);
                }
                reach[blk] = margin * (1 - 1e-12) - room;
            }
            if (change < 1e-9) break;
        }

        double left = 0;
        for (size_t q = 0; q < m; ++q) left += r[q] * r[q];
        e.unexplained = denom > 0 ? std::sqrt(left / denom) : 1.0;

        double total = 0;
        for (size_t k = 0; k < count_; ++k) {
            if (!(coef[k] > 0)) continue;
            const double* a = A.data() + (k / kLanes) * m * kLanes + k % kLanes;
            double raw = 0, wsum = 0;
            for (size_t q = 0; q < m; ++q) {
                raw += shapes_[k * 32 + J[q]];
                wsum += a[q * kLanes];
            }
            const size_t cls = size_t(classes_[k]);
            e.amplitude[cls] += coef[k] * raw;
            e.weight[cls] += coef[k] * wsum;
            total += coef[k] * wsum;
        }
        if (!(total > 0)) return;

        if (e.rescued) {
            // Its picture holds only the upper bands: whatever the templates
            // make of that, it is a hat.
            e.classFlags = {false, false, true, false};
            e.hitClass = int(HitClass::Hats);
            e.amplitude[2] = std::max(e.energy, e.amplitude[2]);
            return;
        }
        // A hat under a kick or a clap holds little of the hit's weight, so
        // a small share is enough to hear it.
        e.classFlags = {e.weight[0] / total >= 0.15, e.weight[1] / total >= 0.25, e.weight[2] / total >= 0.04,
                        e.weight[3] / total >= 0.25};
        for (int q = 0; q < 4; ++q)
            if (e.classFlags[size_t(q)] && (e.hitClass < 0 || e.amplitude[size_t(q)] > e.amplitude[size_t(e.hitClass)]))
                e.hitClass = q;
    }

private:
    static void blockDots(const double* a, const double* r, size_t m, double* dots) {
        for (size_t l = 0; l < kLanes; ++l) dots[l] = 0;
        for (size_t q = 0; q < m; ++q) {
            const double rq = r[q];
            const double* row = a + q * kLanes;
            for (size_t l = 0; l < kLanes; ++l) dots[l] += row[l] * rq;
        }
    }

    size_t count_;
    std::vector<double> shapes_;
    std::vector<int> classes_;
};

double cosine(const std::array<float, 32>& p, const std::array<float, 32>& q) {
    double pq = 0, pp = 0, qq = 0;
    for (size_t j = 0; j < 32; ++j) {
        pq += double(p[j] * q[j]);
        pp += double(p[j] * p[j]);
        qq += double(q[j] * q[j]);
    }
    return pq / std::sqrt(pp * qq + 1e-30);
}

// The hit takes the flagged class with the largest amplitude (the lower
// class on a tie, as the mix decides it); -1 when none is flagged.
void retakeClass(Event& e) {
    e.hitClass = -1;
    for (size_t q = 0; q < 4; ++q)
        if (e.classFlags[q] && (e.hitClass < 0 || e.amplitude[q] > e.amplitude[size_t(e.hitClass)])) e.hitClass = int(q);
}

// Moves a class's share of a hit's mix to another class.
void moveClass(Event& e, size_t from, size_t to) {
    e.amplitude[to] += e.amplitude[from];
    e.weight[to] += e.weight[from];
    e.amplitude[from] = 0;
    e.weight[from] = 0;
    e.classFlags[to] = true;
    e.classFlags[from] = false;
    retakeClass(e);
}

// Takes a class out of a hit's mix; the class the hit goes by is left as
// it was.
void dropClass(Event& e, size_t q) {
    e.classFlags[q] = false;
    e.amplitude[q] = 0;
    e.weight[q] = 0;
}

// Whether a hit stands on two or four, where a loop's backbeat does.
bool onTwoFour(const Event& e) { return e.step >= 0 && e.step % 8 == 4; }

// The share of a hit's attack above about 2 kHz.
double highShare(const Event& e) {
    double all = 0, high = 0;
    for (size_t j = 0; j < 16; ++j) {
        all += double(e.profile[j]);
        if (j >= 10) high += double(e.profile[j]);
    }
    return all > 0 ? high / all : 0.0;
}

// The attack of a hit between about 1 and 3 kHz (the bands centred at 1.0,
// 1.4, 2.0 and 3.0 kHz), where a snare's crack and a clap's noise sit and a
// kick has little beyond its click.
double crackOf(const Event& e) {
    double sum = 0;
    for (size_t j = 8; j <= 11; ++j) sum += double(e.profile[j]);
    return sum;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The plain kicks' onset picture from 1 kHz up, band by band: the median
// over `kicks`, what a kick alone puts there.
std::array<double, 16> plainKickBands(const std::vector<Event>& events, const std::vector<size_t>& kicks) {
    std::array<double, 16> bands{};
    for (size_t j = 8; j < 16; ++j) {
        std::vector<double> values;
        for (size_t i : kicks) values.push_back(double(events[i].profile[j]));
        bands[j] = medianOf(values);
    }
    return bands;
}

// A snare or clap heard under kick `e`: its share is what the kick's
// picture holds from 1 kHz up above the plain kicks'.
void hearBackbeatUnder(Event& e, const std::array<double, 16>& kickAlone) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    double above = 0;
    for (size_t j = 8; j < 16; ++j) above += std::max(0.0, double(e.profile[j]) - kickAlone[j]);
    e.classFlags[kBackbeat] = true;
    e.backbeatUnder = true;
    e.amplitude[kBackbeat] = std::max(e.amplitude[kBackbeat], above);
}

// Four on the floor puts the clap or snare of two and four on a kick, and
// the kick's picture takes the hit whole. Where kicks fall on (nearly) every
// beat, the kicks of two and four are set against those of one and three by
// the share of their attack that lies at 1-3 kHz (a share, so that a louder
// kick does not pass for one with more crack). When the kicks of two and four
// clearly hold more, each of them that does is heard with a snare or clap
// under it, its share the attack above the kicks of one and three from 1 kHz
// up. The share of one and three is taken as at least a quarter percent: a
// clean kick holds next to nothing there, and any crack would seem many times
// more.
constexpr double kBackbeatCrackRatio = 1.3;
constexpr double kKickCrackFloor = 0.0025;
constexpr double kBeatsWithKicks = 0.875;

// The beats four on the floor must fill: a loop bounced with its ring-out
// gains a last bar of tail that holds no kick, and that bar is left out.
int beatsForTheKicks(const std::vector<Event>& events, int steps) {
    constexpr size_t kKick = size_t(HitClass::Kick);
    const int lastBar = steps / 16 - 1;
    for (const Event& e : events)
        if (e.step >= 16 * lastBar && e.step < steps && e.step % 4 == 0 && e.classFlags[kKick]) return steps / 4;
    return std::max(0, steps / 4 - 4);
}

void backbeatsUnderKicks(std::vector<Event>& events, int steps) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    const int beats = beatsForTheKicks(events, steps);
    std::vector<size_t> onOneThree, onTwoFour;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.step < 0 || e.step % 4 != 0 || e.hitClass < 0 || !e.classFlags[kKick] || !(e.energy > 0)) continue;
        (e.step % 8 == 0 ? onOneThree : onTwoFour).push_back(i);
    }
    if (double(onOneThree.size() + onTwoFour.size()) < kBeatsWithKicks * beats || onOneThree.size() < 2 ||
        onTwoFour.size() < 2)
        return;
    const auto crackShare = [&](size_t i) { return crackOf(events[i]) / events[i].energy; };
    std::vector<double> shares;
    for (size_t i : onOneThree) shares.push_back(crackShare(i));
    const double oneThree = std::max(medianOf(shares), kKickCrackFloor);
    shares.clear();
    for (size_t i : onTwoFour) shares.push_back(crackShare(i));
    if (!(medianOf(shares) > kBackbeatCrackRatio * oneThree)) return;

    const std::array<double, 16> kickAlone = plainKickBands(events, onOneThree);
    for (size_t i : onTwoFour) {
        if (events[i].hitClass == int(kBackbeat) || !(crackShare(i) > kBackbeatCrackRatio * oneThree)) continue;
        hearBackbeatUnder(events[i], kickAlone);
    }
}

// What the loop's kicks (the hits the mix takes for a kick outright) are
// like: how many, the median share of their attack at 1-3 kHz (at least a
// quarter percent: a kick with next to no crack would make any seem loud)
// and their median onset energy. Rules that judge a hit against the loop's
// own kicks start from here.
struct LoopKicks {
    std::vector<size_t> hits;
    double crack = 0;
    double energy = 0;
};

LoopKicks loopKicks(const std::vector<Event>& events) {
    LoopKicks k;
    std::vector<double> cracks, energies;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.hitClass != int(HitClass::Kick) || !(e.energy > 0)) continue;
        k.hits.push_back(i);
        cracks.push_back(crackOf(e) / e.energy);
        energies.push_back(e.energy);
    }
    if (k.hits.empty()) return k;
    k.crack = std::max(medianOf(cracks), kKickCrackFloor);
    k.energy = medianOf(energies);
    return k;
}

// Outside four on the floor too, a snare or clap on two or four struck with
// a kick, or one whose body the mix took for a kick's, comes out as a kick.
// Where the loop's own snares and claps stand on two and four (at least as
// often as on one and three: not a half-time backbeat on three), a kick on
// two or four whose attack holds at 1-3 kHz twice the share the loop's kicks
// hold there (their median, at least a quarter percent) has a snare or clap
// under it. On made loops whose hits are known, about three in four such
// kicks stood on a snare or clap.
constexpr double kCrackOnTwoFourRatio = 2;

void backbeatsInCrackingKicks(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    const LoopKicks loop = loopKicks(events);
    const std::vector<size_t>& kicks = loop.hits;
    if (kicks.size() < 3) return;
    int backbeats = 0, onOneThree = 0;
    for (const Event& e : events)
        if (e.hitClass == int(kBackbeat) && e.step >= 0 && e.step % 4 == 0) ++(onTwoFour(e) ? backbeats : onOneThree);
    if (backbeats == 0 || backbeats < onOneThree) return;
    const auto crackShare = [&](size_t i) { return crackOf(events[i]) / events[i].energy; };
    const double usual = loop.crack;
    const std::array<double, 16> kickAlone = plainKickBands(events, kicks);
    for (size_t i : kicks) {
        const Event& e = events[i];
        if (!onTwoFour(e) || e.classFlags[kBackbeat]) continue;
        if (!(crackShare(i) >= kCrackOnTwoFourRatio * usual)) continue;
        hearBackbeatUnder(events[i], kickAlone);
    }
}

// The share of a hit's attack (`half` 0) or of its tail (1), over its bands
// from `from` up, that lies in the bands from `top` up; -1 when nothing of
// that half passed in those bands.
double upperShare(const Event& e, size_t half, size_t from, size_t top) {
    double all = 0, upper = 0;
    for (size_t j = from; j < 16; ++j) {
        const double v = double(e.profile[16 * half + j]);
        all += v;
        if (j >= top) upper += v;
    }
    return all > 0 ? upper / all : -1.0;
}

// The share of a hit's attack or tail from about 3.5 kHz up (the bands
// centred at 4.3, 6.3, 9.1 and 13 kHz): a hat's noise lies there, where a
// snare's or a clap's crack has mostly faded.
double topShare(const Event& e, size_t half) { return upperShare(e, half, 0, 12); }

}  // namespace

// A hat, a shaker or an open hat off the backbeat often comes out of the mix
// as a snare or clap: an acoustic hat's clatter fits a snare's picture, and
// one hat the first mix took so teaches the loop's learned templates to take
// the rest of them so too, until a whole part of hats is named a snare. The
// loop's own backbeat says what its snares and claps sound like: the hits of
// two and four that hold one (played, or heard under a kick). A snare or clap
// elsewhere whose attack holds from 3.5 kHz up three times the share their
// median holds is a hat. A hit whose attack did not stand out from what rang
// before it at all is judged by its tail against theirs. On made loops whose
// hits are known, such hits stood on a hat's step about 280 times against 6
// on a snare's or clap's (by the attack), 186 against 19 (by the tail). The
// backbeat's share is taken as at least a tenth of a percent: a snare with
// next to nothing up there would make any rise seem many times more.
constexpr double kHatOverBackbeatTop = 3;
constexpr double kBackbeatTopFloor = 0.001;

void hatsTakenForBackbeats(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat), kHats = size_t(HitClass::Hats);
    std::array<double, 2> backbeat{-1, -1};
    for (size_t half = 0; half < 2; ++half) {
        std::vector<double> shares;
        for (const Event& e : events)
            if (onTwoFour(e) && e.classFlags[kBackbeat] && topShare(e, half) >= 0) shares.push_back(topShare(e, half));
        if (shares.size() >= 2) backbeat[half] = std::max(medianOf(shares), kBackbeatTopFloor);
    }
    for (Event& e : events) {
        if (e.hitClass != int(kBackbeat) || onTwoFour(e)) continue;
        const size_t half = topShare(e, 0) >= 0 ? 0 : 1;
        if (backbeat[half] > 0 && topShare(e, half) >= kHatOverBackbeatTop * backbeat[half])
            moveClass(e, kBackbeat, kHats);
    }
}

// A snare or clap off two and four a fiftieth as loud as the loop's own
// backbeat is no ghost note: a ghost stroke keeps a few hundredths of the
// backbeat's energy or more, while what comes out so faint is a soft hat's
// tick whose noise fit a snare's picture, or a snare's ring-out or echo. The
// hit loses its backbeat, and any kick heard in it, as faint, with it: it
// stays the hat the mix heard in it, and with nothing else it is let go
// unless the hats' own places keep it. On made loops whose hits are known,
// such snares stood where the truth had no snare or clap about 290 times
// against 3 where it had one, and half of them stood on a hat's step.
constexpr double kBackbeatGhostEnergy = 0.02;

void faintBackbeatsOffTwoFour(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    std::vector<double> energies;
    for (const Event& e : events)
        if (onTwoFour(e) && e.classFlags[kBackbeat] && e.energy > 0) energies.push_back(e.energy);
    if (energies.size() < 2) return;
    const double backbeat = medianOf(energies);
    for (Event& e : events) {
        if (e.hitClass != int(kBackbeat) || e.step < 0 || onTwoFour(e)) continue;
        if (!(e.energy < kBackbeatGhostEnergy * backbeat)) continue;
        for (size_t q : {size_t(HitClass::Kick), kBackbeat}) dropClass(e, q);
        retakeClass(e);
    }
}

namespace {

// The median onset energy of the loop's backbeat: the hits of two and four
// that hold a snare or clap (played, or heard under another hit); 0 where
// fewer than two do, and the loop's backbeat is no measure.
double backbeatEnergyOnTwoFour(const std::vector<Event>& events) {
    std::vector<double> energies;
    for (const Event& e : events)
        if (onTwoFour(e) && e.classFlags[size_t(HitClass::Backbeat)] && e.energy > 0) energies.push_back(e.energy);
    return energies.size() >= 2 ? medianOf(energies) : 0.0;
}

}  // namespace

// A snare or clap the mix heard under a hat or another hit off two and four,
// where the whole hit holds less than a fiftieth of the loop's backbeat's
// energy, is as faint as the ones that lose their class when they stand
// alone: a hat's or a ring's noise bending toward a backbeat template (an open
// hat of house or disco most often). The hit keeps what else was heard in it.
// On made loops whose hits are known, such layers stood where no snare or
// clap played about 80 times on the training kits and never where one did.
void faintBackbeatLayersOffTwoFour(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    const double backbeat = backbeatEnergyOnTwoFour(events);
    if (!(backbeat > 0)) return;
    for (Event& e : events) {
        if (!e.classFlags[kBackbeat] || e.hitClass == int(kBackbeat) || e.step < 0 || onTwoFour(e)) continue;
        if (!(e.energy < kBackbeatGhostEnergy * backbeat)) continue;
        dropClass(e, kBackbeat);
        e.backbeatUnder = false;
        retakeClass(e);
    }
}

// A snare or clap on the step right after a backbeat hit at least twice as
// loud is that hit's flam, its echo or its ring, not a stroke of its own:
// the mix hears the ringing snare once more. Where the loop has a backbeat
// on two and four, only what follows it there is judged: a snare elsewhere in
// such a loop is a played figure (a break's off-beat snare) and the soft one
// after it is often a ghost note of that figure. Where the loop has no
// backbeat on two and four (half time, dembow, trap, a jazz ride's comping)
// any snare's next step is judged. The hit keeps what else the mix heard in
// it (a hat, mostly), or is let go. On made loops whose hits are known,
// such snares stood where no snare or clap played about 110 times against 2
// where one did (training kits), 16 against 1 (our own loops).
constexpr double kEchoUnderBackbeatEnergy = 0.5;

void backbeatEchoesOnTheNextStep(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    const bool backbeatOnTwoFour = backbeatEnergyOnTwoFour(events) > 0;
    for (size_t i = 1; i < events.size(); ++i) {
        Event& e = events[i];
        const Event& before = events[i - 1];
        if (e.hitClass != int(kBackbeat) || e.step < 0 || onTwoFour(e) || before.step != e.step - 1) continue;
        if (!before.classFlags[kBackbeat] || (backbeatOnTwoFour && !onTwoFour(before))) continue;
        if (!(e.energy > 0) || !(e.energy <= kEchoUnderBackbeatEnergy * before.energy)) continue;
        dropClass(e, kBackbeat);
        retakeClass(e);
    }
}

// A loop whose snares and claps do not stand on two and four (half time, a
// trap's snare on three, dembow, a jazz ride's comping) has no backbeat to
// measure a faint one against; its kicks stand in. A snare or clap there with
// less than a two-hundredth of the kicks' median onset energy is no stroke of
// a snare: a hat's tick or the room's noise whose picture bent toward a
// snare's. The hit loses its backbeat and any kick heard in it, as the faint
// snares of a loop with a backbeat do: it stays the hat the mix heard in it,
// or is let go. On made loops whose hits are known, such snares stood where
// no snare or clap played about 210 times (most on a hat's step) against 8
// where one did (training kits), 26 times against none (our own loops).
constexpr double kBackbeatUnderKicksEnergy = 0.005;

void faintBackbeatsWithoutTwoFour(std::vector<Event>& events) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat);
    if (backbeatEnergyOnTwoFour(events) > 0) return;
    const LoopKicks loop = loopKicks(events);
    if (loop.hits.size() < 2) return;
    for (Event& e : events) {
        if (e.hitClass != int(kBackbeat) || e.step < 0) continue;
        if (!(e.energy < kBackbeatUnderKicksEnergy * loop.energy)) continue;
        for (size_t q : {size_t(HitClass::Kick), kBackbeat}) dropClass(e, q);
        retakeClass(e);
    }
}

// A noisy snare or clap, a synthesised one most of all, fits a hat's picture
// better than any snare's, and the mix hears a hat alone on two and four
// where the backbeat plays. A loop's hats keep to a narrow range of levels,
// and its backbeat stands well above them: a hit the mix took for a hat (with
// a kick under it or not), on two or four, with ten times the onset energy of
// the loop's plain hats (their median: hats heard with nothing else, off two
// and four) holds a snare or clap. It keeps the hat and any kick heard with
// it. Two and four are no backbeat's place where the loop's own snares and
// claps stand more often on one and three (a half-time backbeat on three) or
// on the off-beat eighths (a loop read at half its tempo, or a backbeat of
// its own, as in dembow): nothing is heard there then. On made loops whose
// hits are known, such hits held a snare or clap about 170 times against 55
// where none played (training kits; many of those a rim or a hat's foot on
// two and four), 65 against 2 (our own loops).
constexpr double kBackbeatOverHatsEnergy = 10;

void backbeatsTakenForHats(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats), kPerc = size_t(HitClass::Percussion);
    std::vector<double> hats;
    int onTwoFourBackbeats = 0, onOneThreeBackbeats = 0, offBeatBackbeats = 0;
    for (const Event& e : events) {
        if (e.step < 0) continue;
        if (e.hitClass == int(kHats) && !e.classFlags[kKick] && !e.classFlags[kBackbeat] && !e.classFlags[kPerc] &&
            e.energy > 0 && !onTwoFour(e))
            hats.push_back(e.energy);
        if (e.hitClass != int(kBackbeat)) continue;
        if (e.step % 4 == 2) ++offBeatBackbeats;
        if (e.step % 4 == 0) ++(onTwoFour(e) ? onTwoFourBackbeats : onOneThreeBackbeats);
    }
    if (hats.size() < 2 || onOneThreeBackbeats > onTwoFourBackbeats || offBeatBackbeats > onTwoFourBackbeats) return;
    const double usual = medianOf(hats);
    for (Event& e : events) {
        if (!onTwoFour(e) || e.hitClass != int(kHats) || e.classFlags[kBackbeat] || e.classFlags[kPerc]) continue;
        if (!(e.energy >= kBackbeatOverHatsEnergy * usual)) continue;
        e.classFlags[kBackbeat] = true;
        e.amplitude[kBackbeat] = std::max({e.amplitude[kBackbeat], e.amplitude[kHats], e.energy});
        e.weight[kBackbeat] = std::max(e.weight[kBackbeat], e.weight[kHats]);
        retakeClass(e);
    }
}

namespace {

// Whether two and four are where the loop's backbeat plays: its snares and
// claps (the hits the mix takes for one outright) stand there at least as
// often as on one and three (not a half-time backbeat on three) and as on the
// off-beat eighths (not a loop read at half its tempo, nor dembow's own
// backbeat).
bool twoFourIsTheBackbeatsPlace(const std::vector<Event>& events) {
    int onTwoFourBackbeats = 0, onOneThreeBackbeats = 0, offBeatBackbeats = 0;
    for (const Event& e : events) {
        if (e.step < 0 || e.hitClass != int(HitClass::Backbeat)) continue;
        if (e.step % 4 == 2) ++offBeatBackbeats;
        if (e.step % 4 == 0) ++(onTwoFour(e) ? onTwoFourBackbeats : onOneThreeBackbeats);
    }
    return onOneThreeBackbeats <= onTwoFourBackbeats && offBeatBackbeats <= onTwoFourBackbeats;
}

// What a loop's hats sound like, and how loud: the median of its plain hats'
// onset pictures (hats heard with nothing else, off two and four; each
// picture scaled to a sum of 1, value by value) and of their onset energies.
// No picture (all zeros) where fewer than two such hats are found.
struct LoopHats {
    std::array<float, 32> picture{};
    double energy = 0;
};

LoopHats loopHats(const std::vector<Event>& events) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    LoopHats h;
    std::vector<std::array<float, 32>> pictures;
    std::vector<double> energies;
    for (const Event& e : events) {
        if (e.step < 0 || onTwoFour(e) || e.hitClass != int(kHats) || !(e.energy > 0)) continue;
        if (std::count(e.classFlags.begin(), e.classFlags.end(), true) != 1) continue;
        std::array<float, 32> p{};
        for (size_t j = 0; j < 32; ++j) p[j] = float(double(e.profile[j]) / e.energy);
        pictures.push_back(p);
        energies.push_back(e.energy);
    }
    if (pictures.size() < 2) return h;
    for (size_t j = 0; j < 32; ++j) {
        std::vector<double> values;
        for (const auto& p : pictures) values.push_back(double(p[j]));
        h.picture[j] = float(medianOf(values));
    }
    h.energy = medianOf(energies);
    return h;
}

}  // namespace

// The snare of some acoustic kits, struck with a hat or not, fits one of the
// library's hand drums better than any snare, and the mix hears percussion
// alone on two and four where the backbeat plays. Like a snare the mix took
// for a hat, it stands far above the loop's hats: a hit taken for percussion
// on two or four with ten times the onset energy of the loop's plain hats
// (their median) is a snare or clap, and a hat heard with it stays. Two and
// four are no backbeat's place where the loop's own snares and claps stand
// more often on one and three or on the off-beat eighths, nor in a loop with
// fewer than two kicks: a hand-drum groove puts its loudest drum on two and
// four as often as anywhere, and its hats are faint shakers beside it. Where
// the loop's hats keep the beats (on at least half of its ones and threes),
// the hat struck with such a snare is heard too: the hand drum's picture left
// it no share. On made loops whose hits are known, such hits held a snare or
// clap about 70 times against 2 where none played, and a hat heard so stood
// on a hat's step about 57 times against 4 (training kits).
constexpr double kBackbeatOverHatsAsPercussion = 10;

void backbeatsTakenForPercussion(std::vector<Event>& events, int bars) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat), kHats = size_t(HitClass::Hats),
                     kPerc = size_t(HitClass::Percussion);
    const LoopHats hats = loopHats(events);
    if (!(hats.energy > 0) || loopKicks(events).hits.size() < 2 || !twoFourIsTheBackbeatsPlace(events)) return;
    int hatsOnOneThree = 0;
    for (const Event& e : events)
        hatsOnOneThree += e.step >= 0 && e.step < 16 * bars && e.step % 8 == 0 && e.classFlags[kHats];
    const bool hatsOnTheBeats = hatsOnOneThree >= bars;
    for (Event& e : events) {
        if (!onTwoFour(e) || e.hitClass != int(kPerc) || e.classFlags[kBackbeat]) continue;
        if (!(e.energy >= kBackbeatOverHatsAsPercussion * hats.energy)) continue;
        moveClass(e, kPerc, kBackbeat);
        if (hatsOnTheBeats && !e.classFlags[kHats]) {
            e.classFlags[kHats] = true;
            e.amplitude[kHats] = double(e.profile[13]) + e.profile[14] + e.profile[15];
        }
    }
}

// A loop's backbeat keeps to two and four bar after bar, and where the mix
// found it on half of them or more, a hit on another two or four that it took
// for a hat is most often that backbeat under a hat struck with it (a noisy
// snare or clap whose picture the hats' templates took whole). Where two and
// four are the backbeat's place (its snares and claps stand there at least
// as often as on one and three or on the off-beat eighths) and a snare or
// clap is found on at least half of the loop's twos and fours (played or
// heard under another hit), such a hat holds one too; the hat stays. It runs
// after the hats' own places and grid have kept the faint hits they keep. On
// made loops whose hits are known, such hats held a snare or clap 27 times
// against 13 where none played (training kits; most of the false ones trap's
// hats beside a half-time backbeat, one a jazz ride's hat foot).
constexpr double kBackbeatsFillingTwoFour = 0.5;

void hatsInTheBackbeatsGaps(std::vector<Event>& events, int bars) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat), kHats = size_t(HitClass::Hats),
                     kPerc = size_t(HitClass::Percussion);
    if (bars < 1 || !twoFourIsTheBackbeatsPlace(events)) return;
    int filled = 0;
    for (const Event& e : events) filled += onTwoFour(e) && e.step < 16 * bars && e.classFlags[kBackbeat];
    if (double(filled) < kBackbeatsFillingTwoFour * 2 * bars) return;
    for (Event& e : events) {
        if (!onTwoFour(e) || e.step >= 16 * bars || e.hitClass != int(kHats) || e.classFlags[kBackbeat] ||
            e.classFlags[kPerc])
            continue;
        e.classFlags[kBackbeat] = true;
        e.amplitude[kBackbeat] = std::max({e.amplitude[kBackbeat], e.amplitude[kHats], e.energy});
        e.weight[kBackbeat] = std::max(e.weight[kBackbeat], e.weight[kHats]);
        retakeClass(e);
    }
}

// A hat's noise often fits a snare's or a clap's picture as well, and one
// the mix took so teaches the learned templates to take its like so too. The
// loop's own hats say what a hat of this loop sounds like: a snare or clap
// off the beats whose onset picture (attack and tail) lies as close to the
// plain hats' median picture as a cosine of 0.7, that is no louder than ten
// times their median energy, and that stands where the loop's hats (played
// or heard under another hit) stand in at least half of the other bars, is
// one of those hats. A snare's ghost note keeps its body and its crack, far
// from a hat's picture, and a backbeat on the beat is left to the rules of
// its place. It is judged after the hats' own places and grid kept the hits
// they keep: taken for hats any earlier, such hits would widen that grid to
// steps where nothing plays. On made loops whose hits are known, such snares
// stood where no snare or clap played about 47 times against 12 where one
// did (training kits), 14 against 2 (our own loops).
constexpr double kLikeTheHatsCosine = 0.7;
constexpr double kLikeTheHatsEnergy = 10;
constexpr double kLikeTheHatsPlaceBars = 0.5;

void backbeatsLikeTheLoopsHats(std::vector<Event>& events, int bars) {
    constexpr size_t kBackbeat = size_t(HitClass::Backbeat), kHats = size_t(HitClass::Hats);
    const LoopHats hats = loopHats(events);
    if (!(hats.energy > 0) || bars < 2) return;
    std::vector<bool> hatAt(size_t(bars) * 16, false);
    for (const Event& e : events)
        if (e.classFlags[kHats] && e.step >= 0 && e.step < bars * 16) hatAt[size_t(e.step)] = true;
    for (Event& e : events) {
        if (e.hitClass != int(kBackbeat) || e.step < 0 || e.step >= bars * 16 || e.step % 4 == 0) continue;
        if (!(e.energy > 0) || !(e.energy <= kLikeTheHatsEnergy * hats.energy)) continue;
        int same = 0;
        for (int bar = 0; bar < bars; ++bar) same += bar != e.step / 16 && hatAt[size_t(bar * 16 + e.step % 16)];
        if (double(same) < kLikeTheHatsPlaceBars * (bars - 1)) continue;
        std::array<float, 32> p{};
        for (size_t j = 0; j < 32; ++j) p[j] = float(double(e.profile[j]) / e.energy);
        if (cosine(p, hats.picture) >= kLikeTheHatsCosine) moveClass(e, kBackbeat, kHats);
    }
}

namespace {

// The share of the top three bands (above about 5 kHz) in all that sounds
// over the 8 ms from `frame`.
double trebleShareAt(const Frames& frames, int frame) {
    const int count = frames.count;
    const int from = std::clamp(frame, 0, count - 1), to = std::min(from + 8, count);
    double top = 0, all = 0;
    for (int b = 0; b < 16; ++b)
        for (int k = from; k < to; ++k) {
            const double v = double(frames.energy[size_t(b) * size_t(count) + size_t(k)]);
            all += v;
            if (b >= 13) top += v;
        }
    return all > 0 ? top / all : 0.0;
}

// A hit whose top bands rose clearly on its step is a hat, however faint or
// empty its onset picture: among loud drums a quiet hat leaves the whole
// picture little to measure, but above 6 kHz it stood out. Such a hit that
// would leave the kit as too weak, or with no picture at all, stays as a
// hat. On made loops whose hits are known, such hits stood on a hat's step
// about 18 times for every once they stood where nothing played. With no
// picture at all, the top bands must hold a ten-thousandth of what sounds
// there: a loud low drum's ringing leaks a little into them, and that
// leakage rises and falls on its own.
void keepTrebleHats(std::vector<Event>& events, const Frames& frames, double maxEnergy) {
    for (Event& e : events) {
        if (!e.treble || (e.hitClass >= 0 && !(e.energy < 0.0002 * maxEnergy))) continue;
        if (!(e.energy > 0) && !(trebleShareAt(frames, e.frame) >= 1e-4)) continue;
        e.classFlags = {false, false, true, false};
        e.hitClass = int(HitClass::Hats);
        e.amplitude[2] = std::max(e.amplitude[2], e.energy);
    }
}

// Whether the slicer keeps a hit: one of some class, heard above the faintest
// or found by the top bands' own rise.
bool keptHit(const Event& e, double maxEnergy) {
    return e.hitClass >= 0 && (e.treble || e.inHatPlace || !(e.energy < 0.0002 * maxEnergy));
}

// The grid steps 0 .. steps - 1 on which a kept hit passes `test`.
template <class Test>
std::vector<bool> keptStepsWhere(const std::vector<Event>& events, double maxEnergy, int steps, Test test) {
    std::vector<bool> at(size_t(std::max(steps, 0)), false);
    for (const Event& e : events)
        if (keptHit(e, maxEnergy) && e.step >= 0 && e.step < steps && test(e)) at[size_t(e.step)] = true;
    return at;
}

// A hit about to be let go kept as a hat for where it stands, however faint:
// nothing else of the mix's reading of it stays.
void keepAsHat(Event& e) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    e.classFlags = {false, false, true, false};
    e.hitClass = int(kHats);
    e.amplitude[kHats] = std::max(e.amplitude[kHats], e.energy);
    e.inHatPlace = true;
}

}  // namespace

// Hats keep to their places bar after bar, and a quiet one among louder
// drums leaves the onset picture little or nothing to measure. A hit about to
// be let go (too weak, unpictured or of no class) stays as a hat where the
// loop's kept hats (played or heard under another hit) stand at the same
// place in at least half of the other bars, and where the top three bands
// hold at least the share of all that sounds that they hold at the median
// kept hat. On made loops whose hits are known, such hits stood on a hat's
// step about 3 times for every 2 times they stood where nothing played; of
// the hits let go that stood on a hat's step, about one in five.
constexpr double kSamePlaceBars = 0.5;

namespace {

double trebleLevelAt(const Frames& frames, int frame);

// A quarter of the median top-band level (trebleLevelAt) of the loop's kept
// hats, played or heard under another hit: in a quiet moment the noise, the
// crackle or a cymbal's fading wash holds most of what little sounds up
// there, and its share of the top bands passes for a hat's, though a hat
// played there, however soft, sounds louder. On made loops whose hits are
// known, hits kept for their place with less stood where nothing played about
// five times for every once a hat did. 0 when the loop holds no hat.
constexpr double kQuietHatLevel = 0.25;

double quietestHatLevel(const std::vector<Event>& events, const Frames& frames, double maxEnergy) {
    std::vector<double> levels;
    for (const Event& e : events)
        if (keptHit(e, maxEnergy) && e.classFlags[size_t(HitClass::Hats)]) levels.push_back(trebleLevelAt(frames, e.frame));
    return levels.empty() ? 0.0 : kQuietHatLevel * medianOf(levels);
}

}  // namespace

void keepHatsInTheirPlaces(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    if (bars < 2) return;
    std::vector<bool> hatAt(size_t(bars) * 16, false);
    std::vector<double> shares;
    for (const Event& e : events) {
        if (!keptHit(e, maxEnergy) || !e.classFlags[kHats] || e.step < 0 || e.step >= bars * 16) continue;
        hatAt[size_t(e.step)] = true;
        shares.push_back(trebleShareAt(frames, e.frame));
    }
    if (shares.empty()) return;
    const double usual = medianOf(shares);
    const double quietest = quietestHatLevel(events, frames, maxEnergy);
    for (Event& e : events) {
        if (keptHit(e, maxEnergy) || e.step < 0 || e.step >= bars * 16) continue;
        if (!(trebleLevelAt(frames, e.frame) >= quietest)) continue;
        int same = 0;
        for (int bar = 0; bar < bars; ++bar)
            same += bar != e.step / 16 && hatAt[size_t(bar * 16 + e.step % 16)];
        if (double(same) < kSamePlaceBars * (bars - 1) || !(trebleShareAt(frames, e.frame) >= usual)) continue;
        keepAsHat(e);
    }
}

namespace {

// The mean energy of the top three bands (above about 5 kHz) over the 8 ms
// from `frame`: how loud a hat there sounds, whatever rings below it.
double trebleLevelAt(const Frames& frames, int frame) {
    const int count = frames.count;
    const int from = std::clamp(frame, 0, count - 1), to = std::min(from + 8, count);
    double top = 0;
    for (int b = 13; b < 16; ++b)
        for (int k = from; k < to; ++k) top += double(frames.energy[size_t(b) * size_t(count) + size_t(k)]);
    return top / double(to - from);
}

}  // namespace

// A quiet hat just after a loud kick or snare shares its moment with that
// drum's ringing: its own onset picture is faint or empty, and its share of
// the top bands small beside all that still sounds, though up there it is
// nearly as loud as the loop's other hats. A hat part that plays eighths or
// sixteenths holds most steps of that kind (even or odd) in the loop, and a
// hit about to be let go on such a step, whose top three bands hold at least
// 0.4 of the median kept hat's level there, is a hat of that part. The place
// in the other bars asks too much when the hat is as faint in every bar, and
// the share of the top bands too much under a ringing drum. The eighths hold
// the kicks and snares, whose ringing up there passes for a hat's: there the
// hats must hold three in five of them, elsewhere half. On made loops whose
// hits are known, such hits stood on a hat's step about 500 times for 170
// where no hat played (training kits), 325 for 28 (our own loops).
constexpr double kHatGridShare = 0.5;
constexpr double kHatGridShareOnEighths = 0.6;
constexpr double kHatGridLevel = 0.4;

void keepHatsOnTheirGrid(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    const int steps = bars * 16;
    std::vector<bool> hatAt(size_t(std::max(steps, 0)), false);
    std::vector<double> levels;
    for (const Event& e : events) {
        if (!keptHit(e, maxEnergy) || !e.classFlags[kHats] || e.step < 0 || e.step >= steps) continue;
        hatAt[size_t(e.step)] = true;
        levels.push_back(trebleLevelAt(frames, e.frame));
    }
    if (levels.empty()) return;
    const double usual = medianOf(levels);
    for (Event& e : events) {
        if (keptHit(e, maxEnergy) || e.step < 0 || e.step >= steps) continue;
        int held = 0, alike = 0;
        for (int n = e.step % 2; n < steps; n += 2) {
            if (n == e.step) continue;
            ++alike;
            held += hatAt[size_t(n)];
        }
        const double share = e.step % 2 == 0 ? kHatGridShareOnEighths : kHatGridShare;
        if (double(held) < share * alike || !(trebleLevelAt(frames, e.frame) >= kHatGridLevel * usual))
            continue;
        keepAsHat(e);
    }
}

namespace {

// How sharply the top bands rise within a few milliseconds of `centre`: the
// largest ratio, over the frames within kRiseReach of it, of their mean over
// the 5 frames from there to their mean over the 8 frames ending 3 frames
// before, for the top three bands together and for the highest (about
// 13 kHz) alone, and the frame where the three rose most (not wrapped). A
// cycle wraps.
constexpr int kRiseReach = 8;

struct ShortRise {
    double top = 0;
    double highest = 0;
    long long at = 0;
};

ShortRise shortTrebleRise(const Frames& frames, long long centre, bool cyclic) {
    const int count = frames.count;
    auto energy = [&](int b, long long j) {
        if (cyclic) j = ((j % count) + count) % count;
        if (j < 0 || j >= count) return 0.0;
        return double(frames.energy[size_t(b) * size_t(count) + size_t(j)]);
    };
    auto sum = [&](int firstBand, long long from, long long to) {
        double total = 0;
        for (int b = firstBand; b < 16; ++b)
            for (long long j = from; j < to; ++j) total += energy(b, j);
        return total;
    };
    constexpr double kTiny = 1e-14;
    ShortRise rise;
    rise.at = centre;
    for (long long j = centre - kRiseReach; j <= centre + kRiseReach; ++j) {
        const double top = (sum(13, j, j + 5) / 5 + kTiny) / (sum(13, j - 10, j - 2) / 8 + kTiny);
        const double highest = (sum(15, j, j + 5) / 5 + kTiny) / (sum(15, j - 10, j - 2) / 8 + kTiny);
        if (top > rise.top) {
            rise.top = top;
            rise.at = j;
        }
        rise.highest = std::max(rise.highest, highest);
    }
    return rise;
}

}  // namespace

// A closed hat a sixteenth after an open hat, a kick or a snare sounds into
// that drum's ringing: the whole onset function hardly moves, the picture
// stays empty, and the top bands' own onset function (4 ms sums against
// those 4 to 5 ms before) loses the hat's rise in the ring. Read over a
// shorter reach, the hat still breaks the ring: the top bands' next 5 ms
// hold more than the 8 ms before them, most of all at 13 kHz, where a low
// drum's ring has died first and a hat is loudest. A hit
// about to be let go on a step where, within 8 ms of it, the top three bands
// rise 1.5 times so (the highest at least 1.4 times) and sound at least half
// the loop's kept hats' median level, or the highest band alone rises 1.8
// times and the three sound 0.3 of that level, is a hat. The hats' places
// and grid keep nothing there when the hat is lost so in every bar. A room's
// echo of the last hat rises too, but little at 13 kHz. On made loops whose
// hits are known, the hats this kept stood on a hat's step about five times
// for every once they stood where no hat played (training kits), about
// twenty times for once on our own loops.
constexpr double kTopBreaksRing = 1.5;
constexpr double kTopBreaksRingLevel = 0.5;
constexpr double kHighestRisesWithTop = 1.4;
constexpr double kHighestBreaksRing = 1.8;
constexpr double kHighestBreaksRingLevel = 0.3;

void keepHatsThatBreakTheRing(std::vector<Event>& events, const Frames& frames, const Grid& grid, bool cyclic,
                              int rate, double maxEnergy, int steps) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    std::vector<double> levels;
    for (const Event& e : events)
        if (keptHit(e, maxEnergy) && e.classFlags[kHats]) levels.push_back(trebleLevelAt(frames, e.frame));
    if (levels.empty() || frames.count <= 0) return;
    const double usual = medianOf(levels);
    const int count = frames.count;
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (keptHit(e, maxEnergy) || e.step < 0 || e.step >= steps) continue;
        const ShortRise rise = shortTrebleRise(frames, std::llround(grid.at(e.step) * 1000.0), cyclic);
        const double level = trebleLevelAt(frames, int(((rise.at % count) + count) % count));
        const bool top = rise.top >= kTopBreaksRing && rise.highest >= kHighestRisesWithTop &&
                         level >= kTopBreaksRingLevel * usual;
        const bool highest = rise.highest >= kHighestBreaksRing && level >= kHighestBreaksRingLevel * usual;
        if (!top && !highest) continue;
        keepAsHat(e);
        // The hit the onset function found there may be the ring's own
        // bump, well before or after the hat: the hat starts where its top
        // bands rose, 1 ms ahead as a found attack does, between its
        // neighbours.
        if (rise.at < 0 || rise.at >= count) continue;
        const uint64_t oneMs = uint64_t(rate / 1000);
        const uint64_t attack = uint64_t(rise.at) * uint64_t(rate) / 1000;
        const uint64_t start = attack > oneMs ? attack - oneMs : 0;
        const bool afterPrevious = i == 0 || events[i - 1].start < start;
        const bool beforeNext = i + 1 == events.size() || start < events[i + 1].start;
        if (afterPrevious && beforeNext && start < e.end) {
            e.start = start;
            e.time = double(attack) / rate;
        }
    }
}

// A snare or clap on an odd sixteenth (a ghost stroke, the syncopated snare
// of a dembow or a broken beat) lifts the top bands with its own wires and
// noise, and comes out with a hat heard under it. Where the loop's own hats
// keep off the odd sixteenths (fewer than a fifth of them hold a hit the mix
// takes for a hat), no hat plays there: what rose is the snare's own noise,
// and it keeps only its snare. A kick's click does the same on a syncopated
// kick, but real hats stand with such kicks more often: a kick loses its hat
// there only where the hats hold fewer than a tenth of the odd sixteenths.
// Where the hats play sixteenths the hat under such a hit is as likely as
// any, and stays; and where such "snares" with a hat hold half the odd
// sixteenths or more they are the loop's hats themselves (a shuffle's
// skipped notes taken for snares), and keep their hat. On made loops whose
// hits are known, the hats so doubted under snares and claps stood where no
// hat played about four times for every once one did (training kits), seven
// times on our own loops (the breakbeats' ghost notes); under kicks about
// three times (training kits), fifty times on our own loops.
constexpr double kOddHatShareUnderBackbeats = 0.2;
constexpr double kOddHatShareUnderKicks = 0.1;
constexpr double kHatsTakenForSnaresShare = 0.5;

void hatsUnderOffbeatSnaresOffTheHatsGrid(std::vector<Event>& events, double maxEnergy, int bars) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats);
    const int steps = bars * 16;
    if (steps <= 0) return;
    const std::vector<bool> hatAt =
        keptStepsWhere(events, maxEnergy, steps, [](const Event& e) { return e.hitClass == int(kHats); });
    const std::vector<bool> layeredAt = keptStepsWhere(
        events, maxEnergy, steps, [](const Event& e) { return e.hitClass == int(kBackbeat) && e.classFlags[kHats]; });
    int held = 0, layered = 0;
    for (int n = 1; n < steps; n += 2) {
        held += hatAt[size_t(n)];
        layered += layeredAt[size_t(n)];
    }
    const double odd = double(steps / 2);
    const bool underBackbeats =
        double(held) < kOddHatShareUnderBackbeats * odd && double(layered) < kHatsTakenForSnaresShare * odd;
    const bool underKicks = double(held) < kOddHatShareUnderKicks * odd;
    for (Event& e : events) {
        if (!e.classFlags[kHats] || e.step < 0 || e.step >= steps || e.step % 2 == 0) continue;
        if ((e.hitClass == int(kBackbeat) && underBackbeats) || (e.hitClass == int(kKick) && underKicks))
            dropClass(e, kHats);
    }
}

// The mix names a hit a hat by the shape of its whole picture, and a kick's
// or a snare's ring-out, its echo or the room's swell a sixteenth later can
// take that shape with nothing of a hat in it: no energy from 3.5 kHz up in
// its attack or its tail, where a hat's noise lies, and the top bands
// sounding less than the loop's own hats do there (0.4 of their median
// level, the least a hat kept for its grid place holds). Such a "hat" is
// let go, keeping any other class the mix heard in it; a hit whose top
// bands rose on their own is a hat whatever its picture. On made loops
// whose hits are known, such hats stood where nothing played about ten
// times for every once they stood on a played step.
constexpr double kHatTopShare = 0.01;

void letGoOfHatsWithNothingAbove(std::vector<Event>& events, const Frames& frames, double maxEnergy) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    std::vector<double> levels;
    for (const Event& e : events)
        if (keptHit(e, maxEnergy) && e.classFlags[kHats]) levels.push_back(trebleLevelAt(frames, e.frame));
    if (levels.empty()) return;
    const double usual = medianOf(levels);
    for (Event& e : events) {
        if (e.hitClass != int(kHats) || e.treble || !(e.energy > 0)) continue;
        if (topShare(e, 0) >= kHatTopShare || topShare(e, 1) >= kHatTopShare) continue;
        if (!(trebleLevelAt(frames, e.frame) < kHatGridLevel * usual)) continue;
        dropClass(e, kHats);
        retakeClass(e);
    }
}

// A kick's ring, its echo or the room's swell a sixteenth later takes a
// hat's shape in the mix, and a hat's place in the other bars or on the
// hats' grid keeps it: it comes back after every such kick. A hat that rose
// up top on its own, or whose picture holds a hat's noise from 3.5 kHz up,
// is one the loop surely plays. Where such hats keep off the odd sixteenths
// (fewer than a fifth of them hold one), a hit on an odd sixteenth just
// after a kick, taken for a hat with neither and its top bands sounding
// under 0.7 of the loop's kept hats' median level, is the kick's ring: it
// keeps any other class the mix heard in it, or is let go. Closed hats under
// a ringing open hat are as dull up there but as loud, and stay; after a
// snare or a hat such a hit is as often a ghost stroke. On made loops whose
// hits are known, such hats stood where no hat played about five times for
// every once one did (training kits).
constexpr double kDullHatOddShare = 0.2;
constexpr double kDullHatLevel = 0.7;

namespace {

// A hat the mix took for one that shows a hat's own evidence: its top bands
// rose on their own, or its attack or tail holds a hat's noise.
bool clearHat(const Event& e) {
    return e.treble || topShare(e, 0) >= kHatTopShare || topShare(e, 1) >= kHatTopShare;
}

}  // namespace

void letGoOfKickRingsTakenForHats(std::vector<Event>& events, const Frames& frames, double maxEnergy, int bars) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    const int steps = bars * 16;
    if (steps <= 0) return;
    std::vector<bool> clearAt(size_t(steps), false);
    std::vector<double> levels;
    for (const Event& e : events) {
        if (!keptHit(e, maxEnergy) || !e.classFlags[kHats]) continue;
        levels.push_back(trebleLevelAt(frames, e.frame));
        if (e.hitClass == int(kHats) && e.step >= 0 && e.step < steps && clearHat(e)) clearAt[size_t(e.step)] = true;
    }
    if (levels.empty()) return;
    int held = 0;
    for (int n = 1; n < steps; n += 2) held += clearAt[size_t(n)];
    if (!(double(held) < kDullHatOddShare * double(steps / 2))) return;
    const double usual = medianOf(levels);
    const std::vector<bool> kickAt =
        keptStepsWhere(events, maxEnergy, steps, [](const Event& e) { return e.classFlags[size_t(HitClass::Kick)]; });
    for (Event& e : events) {
        if (!keptHit(e, maxEnergy) || e.hitClass != int(kHats) || e.step < 0 || e.step >= steps || e.step % 2 == 0)
            continue;
        if (!kickAt[size_t(e.step - 1)] || clearHat(e) || !(trebleLevelAt(frames, e.frame) < kDullHatLevel * usual))
            continue;
        dropClass(e, kHats);
        retakeClass(e);
    }
}

// A hat struck with a kick or a snare is often all but lost in it: the
// drum's own click or noise fills the top bands, and the rules above that
// weigh the brightness of one hit let it go. The loop's grid tells more: a
// hat part that plays the eighths or quarters also plays on the steps the
// kicks and snares take. A kick or snare or clap on an even step, with no hat
// heard under it, gets one where at least half of the loop's other steps at
// the same place in the beat hold a kept hit with a hat; a kick on one or
// three only where three in four do (on the beat the kick's click passes for
// the hat under the other kicks too). A kick asks the same of the steps at
// its place in the half bar: a hat struck with the kicks of one and three
// alone says nothing of the kicks of two and four. Odd sixteenths are left
// alone: syncopated kicks and snares are where the loop's hats keep off. On
// made loops whose hits are known, such hats stood where a hat played about
// five times for every once they stood where none did (training kits).
constexpr double kHatPlaceShareUnderHits = 0.5;
constexpr double kHatPlaceShareUnderBeatKicks = 0.75;

namespace {

// The share of the loop's other steps at `step`'s place in each `period`
// steps that hold a hat; -1 where there is no other.
double hatsHoldThePlace(const std::vector<bool>& hatAt, int step, int period) {
    int places = 0, held = 0;
    for (int n = step % period; n < int(hatAt.size()); n += period) {
        if (n == step) continue;
        ++places;
        held += hatAt[size_t(n)];
    }
    return places == 0 ? -1.0 : double(held) / double(places);
}

}  // namespace

void hatsUnderHitsOnTheHatsPlaces(std::vector<Event>& events, double maxEnergy, int bars) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats);
    const int steps = bars * 16;
    if (steps <= 0) return;
    const std::vector<bool> hatAt =
        keptStepsWhere(events, maxEnergy, steps, [](const Event& e) { return e.classFlags[kHats]; });
    for (Event& e : events) {
        if (!keptHit(e, maxEnergy) || e.classFlags[kHats] || e.step < 0 || e.step >= steps || e.step % 2 != 0) continue;
        if (e.hitClass != int(kKick) && e.hitClass != int(kBackbeat)) continue;
        const double share = e.hitClass == int(kKick) && e.step % 8 == 0 ? kHatPlaceShareUnderBeatKicks
                                                                          : kHatPlaceShareUnderHits;
        if (!(hatsHoldThePlace(hatAt, e.step, 4) >= share)) continue;
        if (e.hitClass == int(kKick) && !(hatsHoldThePlace(hatAt, e.step, 8) >= kHatPlaceShareUnderHits)) continue;
        e.classFlags[kHats] = true;
        e.amplitude[kHats] = std::max(e.amplitude[kHats], double(e.profile[13]) + e.profile[14] + e.profile[15]);
    }
}

namespace {

// How the low and middle bands (up to about 650 Hz) of one hit rise: per
// band, what sounds over the 45 ms from the hit's first frame (never past the
// next hit's) less what the 28 frames ending 3 ms before it held at that
// length, and the ratio of the two. A kick's body often swells only 10 to
// 20 ms after the stroke it shares with a hat or a clap, past the 15 ms the
// onset picture looks at.
constexpr size_t kLowBands = 8;
struct LowRise {
    std::array<double, kLowBands> sound{};
    std::array<double, kLowBands> before{};
    double excess(size_t b) const { return std::max(sound[b] - before[b], 0.0); }
    // The rise of bands [from, to) taken together.
    double ratio(size_t from, size_t to) const {
        double s = 0, q = 0;
        for (size_t b = from; b < to; ++b) {
            s += sound[b];
            q += before[b];
        }
        return s / std::max(q, 1e-20);
    }
};

LowRise lowRiseOf(const Frames& frames, const Event& e, uint64_t nextStart, bool cyclic, int rate) {
    const long long count = frames.count;
    const long long at = (long long)(e.start * 1000 / uint64_t(rate)) + 1;
    const long long next = (long long)(nextStart * 1000 / uint64_t(rate));
    const long long length = std::clamp(next - at, 1LL, 45LL);
    const auto energy = [&](size_t b, long long j) -> double {
        if (cyclic) j = ((j % count) + count) % count;
        if (j < 0 || j >= count) return 0.0;
        return double(frames.energy[b * size_t(count) + size_t(j)]);
    };
    LowRise rise;
    for (size_t b = 0; b < kLowBands; ++b) {
        double sound = 0, before = 0;
        for (long long j = at; j < at + length; ++j) sound += energy(b, j);
        for (long long j = at - 30; j <= at - 3; ++j) before += energy(b, j);
        rise.sound[b] = sound;
        rise.before[b] = before * double(length) / 28.0;
    }
    return rise;
}

// A kick struck with a hat, a cymbal or a clap leaves the mix little to take
// it by: the other sound's noise fills the picture and the kick's low end
// is often still to come. The loop's own kicks say where a kick sounds.
// Under a hat, the bands where the kicks hold four times what the loop's
// hats alone do, and four times what its louder snares and claps do (the
// upper quartile: a snare under a hat must not pass for a kick), are the
// kick's own; a hat that holds three tenths of the kicks' median there (band
// by band, no more than a kick's share counted), rising at least twofold
// over what sounded before, has a kick under it. A snare's or clap's body
// reaches down to 150 Hz, so under them only the bands below (about
// 40-120 Hz) count, and with more: three fifths of the kicks', rising
// twentyfold (a snare with a deep body rises less there, or holds less). On
// made loops whose hits are known, more than nine in ten hits heard so had a
// kick under them. The kick heard takes the kicks' median amplitude scaled
// by its share.
constexpr double kKickOwnBandRatio = 4;
constexpr double kKickUnderHatShare = 0.3;
constexpr double kKickUnderHatRise = 2;
constexpr size_t kSubBands = 3;
constexpr double kKickUnderBackbeatShare = 0.6;
constexpr double kKickUnderBackbeatRise = 20;

void kicksUnderOtherHits(std::vector<Event>& events, const Frames& frames, bool cyclic, uint64_t samples, int rate) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats);
    std::vector<LowRise> rises;
    rises.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const uint64_t next = i + 1 < events.size() ? events[i + 1].start
                              : cyclic              ? samples + events.front().start
                                                    : samples;
        rises.push_back(lowRiseOf(frames, events[i], next, cyclic, rate));
    }
    // Per band, the median (or the upper quartile) of the chosen hits' excess.
    const auto levelOver = [&](auto&& chosen, bool upper) {
        std::array<double, kLowBands> level{};
        for (size_t b = 0; b < kLowBands; ++b) {
            std::vector<double> values;
            for (size_t i = 0; i < events.size(); ++i)
                if (chosen(events[i])) values.push_back(rises[i].excess(b));
            if (values.empty()) continue;
            std::sort(values.begin(), values.end());
            level[b] = upper ? values[3 * values.size() / 4] : medianOf(values);
        }
        return level;
    };
    const auto isKick = [&](const Event& e) { return e.hitClass == int(kKick); };
    const size_t kicks = size_t(std::count_if(events.begin(), events.end(), isKick));
    if (kicks < 2) return;
    const std::array<double, kLowBands> kick = levelOver(isKick, false);
    const std::array<double, kLowBands> hats =
        levelOver([&](const Event& e) { return e.hitClass == int(kHats) && !e.classFlags[kKick]; }, false);
    const std::array<double, kLowBands> backbeats =
        levelOver([&](const Event& e) { return e.hitClass == int(kBackbeat) && !e.classFlags[kKick]; }, true);
    std::vector<double> amplitudes;
    for (const Event& e : events)
        if (isKick(e)) amplitudes.push_back(e.amplitude[kKick]);
    const double kickAmplitude = medianOf(amplitudes);

    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (e.classFlags[kKick] || !(e.energy > 0)) continue;
        const LowRise& r = rises[i];
        double share = 0;
        if (e.hitClass == int(kHats)) {
            double held = 0, whole = 0;
            std::vector<double> ratios;
            for (size_t b = 0; b < kLowBands; ++b) {
                if (!(kick[b] > 0) || kick[b] < kKickOwnBandRatio * std::max(hats[b], backbeats[b])) continue;
                held += std::min(r.excess(b), kick[b]);
                whole += kick[b];
                ratios.push_back(r.ratio(b, b + 1));
            }
            if (ratios.empty() || !(medianOf(ratios) >= kKickUnderHatRise)) continue;
            share = held / whole;
            if (!(share >= kKickUnderHatShare)) continue;
        } else if (e.hitClass == int(kBackbeat)) {
            double held = 0, whole = 0;
            for (size_t b = 0; b < kSubBands; ++b) {
                held += r.excess(b);
                whole += kick[b];
            }
            if (!(whole > 0)) continue;
            share = held / whole;
            // The bands' rise taken together: one of them rising from near
            // silence is no kick.
            if (!(share >= kKickUnderBackbeatShare) || !(r.ratio(0, kSubBands) >= kKickUnderBackbeatRise)) continue;
        } else {
            continue;
        }
        e.classFlags[kKick] = true;
        e.amplitude[kKick] = std::max(e.amplitude[kKick], std::min(share, 1.0) * kickAmplitude);
    }
}

// A kick heard under a hat, a snare or a clap off the beat is most often the
// other sound's own body, or the ring of the kick before it, taken for one:
// on made loops whose hits are known, such kicks stood where no kick played
// about nine times for every once one did. On the beats, where a loop's
// kicks mostly stand, nearly half of them were real, and they stay. Off the
// beat, only a hit the mix takes for a kick outright is one.
void keepKicksUnderOtherHitsOnTheBeat(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick);
    for (Event& e : events) {
        if (e.step < 0 || e.step % 4 == 0 || e.hitClass == int(kKick) || !e.classFlags[kKick]) continue;
        dropClass(e, kKick);
    }
}

// Whether `e` is a louder kick's own swell: a kick heard alone (nothing else
// sounds in it, and its top bands did not rise) on a sixteenth between the
// eighths, within 300 ms after a hit with a kick, a snare or a clap in it
// that holds more than twice its onset energy. A sampled acoustic kick's
// shell and the room it was recorded in swell again 30 to 200 ms after the
// stroke, as a snare struck hard does, and a loop's reverb does the same:
// the onset function rises there, a sixteenth after the stroke, and the mix
// takes the swell for a kick a tenth as loud or less.
// A soft kick on an eighth is a played figure's and stays. On made loops
// whose hits are known, such swells stood where no kick played about
// fourteen times for every once a kick did.
constexpr double kSwellMs = 300;
constexpr double kSwellEnergyRatio = 0.5;

bool swellOfALouderKick(const std::vector<Event>& events, size_t i, bool cyclic, uint64_t samples, int rate) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    const Event& e = events[i];
    if (e.treble || e.step % 2 == 0 || e.hitClass != int(kKick) || !(e.energy > 0)) return false;
    if (std::count(e.classFlags.begin(), e.classFlags.end(), true) != 1) return false;
    const double window = kSwellMs * rate / 1000.0;
    for (size_t k = 0; k < events.size(); ++k) {
        if (k == i || !(events[k].classFlags[kKick] || events[k].classFlags[kBackbeat])) continue;
        double ahead = double(e.start) - double(events[k].start);
        // A repeating loop's last kick rings on into its first steps.
        if (ahead < 0 && cyclic) ahead += double(samples);
        if (ahead > 0 && ahead <= window && events[k].energy * kSwellEnergyRatio > e.energy) return true;
    }
    return false;
}
}  // namespace

// A kick struck with a closed hat on the synthesised kits leaves the stroke's
// picture to the hat, and the kick's own bands (set against the loop's hats
// and snares above) are often too few to hear it by. Its low end is still
// there at the hat's start: a hat whose 40-120 Hz rises tenfold over what
// sounded before, by three tenths or more of what the loop's sure kicks (the
// hits taken for a kick outright, on the beat) put there, has a kick under
// it, on the beat or off it. A kick's ring or a bass note still sounding
// rises far less. On made loops whose hits are known, the kicks so heard
// stood on a played kick eighteen times against once where none played.
// The kick heard takes the sure kicks' median amplitude scaled by its share.
constexpr double kKickUnderHatLowShare = 0.3;
constexpr double kKickUnderHatLowRise = 10;

void kicksUnderHatsByTheirLowEnd(std::vector<Event>& events, const Frames& frames, bool cyclic, uint64_t samples,
                                 int rate) {
    constexpr size_t kKick = size_t(HitClass::Kick);
    const auto subExcess = [](const LowRise& r) {
        double sum = 0;
        for (size_t b = 0; b < kSubBands; ++b) sum += r.excess(b);
        return sum;
    };
    std::vector<LowRise> rises;
    rises.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const uint64_t next = i + 1 < events.size() ? events[i + 1].start
                              : cyclic              ? samples + events.front().start
                                                    : samples;
        rises.push_back(lowRiseOf(frames, events[i], next, cyclic, rate));
    }
    std::vector<double> sure, amplitudes;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.hitClass != int(kKick) || !(e.energy > 0) || e.step < 0 || e.step % 4 != 0) continue;
        sure.push_back(subExcess(rises[i]));
        amplitudes.push_back(e.amplitude[kKick]);
    }
    if (sure.size() < 2) return;
    const double low = medianOf(sure), amplitude = medianOf(amplitudes);
    if (!(low > 0)) return;
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (e.hitClass != int(HitClass::Hats) || e.classFlags[kKick] || e.step < 0 || !(e.energy > 0)) continue;
        const double share = subExcess(rises[i]) / low;
        if (!(share >= kKickUnderHatLowShare) || !(rises[i].ratio(0, kSubBands) >= kKickUnderHatLowRise)) continue;
        e.classFlags[kKick] = true;
        e.amplitude[kKick] = std::max(e.amplitude[kKick], std::min(share, 1.0) * amplitude);
    }
}

// The mix hears a snare or clap under a kick or a hat wherever a quarter of
// the hit's picture bends toward a backbeat template, and a kick's or a hat's
// picture often does so on its own: on made loops whose hits are known, five
// in six backbeats heard so stood where none played. The loop's own kicks
// say what is no snare. Under a kick, a snare's crack shows: the kick's
// attack must hold at 1-3 kHz a fifth more of its share than the loop's
// kicks do (their median, at least a quarter percent). Under a hat, a snare
// or clap is loud: the hit must reach a hundredth of the kicks' median
// energy, where the hats that only seemed to hold one are a few thousandths.
// The rules that hear a backbeat under kicks by their place come after, and
// judge those kicks afresh.
constexpr double kLayerCrackRatio = 1.2;
constexpr double kLayerUnderHatEnergy = 0.01;

void doubtBackbeatLayers(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats);
    const LoopKicks loop = loopKicks(events);
    if (loop.hits.size() < 2) return;
    const double usualCrack = loop.crack, kickEnergy = loop.energy;
    for (Event& e : events) {
        if (!e.classFlags[kBackbeat] || !(e.energy > 0)) continue;
        const bool doubtful =
            e.hitClass == int(kKick)   ? !(crackOf(e) / e.energy >= kLayerCrackRatio * usualCrack)
            : e.hitClass == int(kHats) ? !(e.energy >= kLayerUnderHatEnergy * kickEnergy)
                                       : false;
        if (doubtful) e.classFlags[kBackbeat] = false;
    }
}

namespace {

// The share of a hit's attack or tail from about 2 kHz up that lies in the
// two top bands (centred at 9.1 and 13 kHz).
double brightShare(const Event& e, size_t half) { return upperShare(e, half, 10, 14); }

}  // namespace

// A kick's click reaches far up on its own, enough to fit a hat's picture
// or to lift the top bands, yet it fades with every band: at 9-13 kHz it
// leaves a few hundredths of what it has from 2 kHz up. A closed hat's noise
// is loudest there. A kick heard with a hat under it keeps the hat only when
// its attack or its tail holds at least that share there, or where the hat
// is most likely: on the off-beat eighth, where eighth hats fall, and on the
// beat where the mix itself heard the hat in the kick's picture while the
// top bands did not rise with it (on the beat, that rise is more often the
// click's own). A snare's wires and a clap's noise reach higher, but fade
// up there too: on two and four, where the backbeat surely stands, a snare
// or clap keeps a hat under it only when a tenth of its attack or tail from
// 2 kHz up lies at 9-13 kHz. Elsewhere a "snare" with a hat in it is as
// often a hat the mix took for one, and is left alone. On made loops whose
// hits are known, the hats so doubted stood where the truth has only the
// kick or only the snare or clap about three times as often as where a hat
// played too (under kicks mostly the off-beat hats of house and garage,
// whose kicks on the beat came out with a hat layer each).
constexpr double kHatOverKickBrightShare = 0.03;
constexpr double kHatOverBackbeatBrightShare = 0.1;

void doubtHatLayers(std::vector<Event>& events) {
    constexpr size_t kHats = size_t(HitClass::Hats);
    for (Event& e : events) {
        if (!e.classFlags[kHats] || !(e.energy > 0) || e.step < 0) continue;
        double share = 0;
        if (e.hitClass == int(HitClass::Kick)) {
            if (e.step % 4 == 2 || (e.step % 4 == 0 && !e.treble) || brightShare(e, 0) < 0) continue;
            share = kHatOverKickBrightShare;
        } else if (e.hitClass == int(HitClass::Backbeat) && onTwoFour(e)) {
            share = kHatOverBackbeatBrightShare;
        } else {
            continue;
        }
        if (brightShare(e, 0) >= share || brightShare(e, 1) >= share) continue;
        dropClass(e, kHats);
    }
}

// A soft snare on two or four whose picture the kicks' templates took comes
// out as a kick a few times fainter than the loop's others, and with no more
// crack than theirs (a faint "kick" holding more is oftener a hat's tick).
// On made loops whose hits are known, such kicks stood on a snare or clap
// about seven times in eight; a kick drum played that softly on the
// backbeat is rare.
constexpr double kSoftKickEnergy = 0.3;

void softKicksOnTwoFour(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    const LoopKicks loop = loopKicks(events);
    if (loop.hits.size() < 3) return;
    const double usualCrack = loop.crack, kickEnergy = loop.energy;
    for (Event& e : events) {
        if (e.hitClass != int(kKick) || !onTwoFour(e) || e.classFlags[kBackbeat]) continue;
        if (!(e.energy > 0) || !(e.energy < kSoftKickEnergy * kickEnergy) || !(crackOf(e) / e.energy < usualCrack))
            continue;
        moveClass(e, kKick, kBackbeat);
    }
}

// A "kick" a fifth as loud as the loop's own kicks (their median onset
// energy) or fainter is seldom one: the mix takes a hat's or a tom's low end,
// the room's or the reverb's swell, or a snare's body for a kick's picture.
// On made loops whose hits are known, such kicks stood where no kick played
// about twenty-five times for every once one did. A kick played at half the
// others' level holds a quarter of their energy and stays. What else the mix
// heard in the hit stays; a hit it heard only a kick in is left with no class
// (the hats' rules that follow may still keep it as a hat).
constexpr double kFaintKickEnergy = 0.2;

void letGoOfFaintKicks(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick);
    const LoopKicks loop = loopKicks(events);
    if (loop.hits.size() < 3) return;
    for (Event& e : events) {
        if (!e.classFlags[kKick] || !(e.energy > 0) || !(e.energy < kFaintKickEnergy * loop.energy)) continue;
        dropClass(e, kKick);
        retakeClass(e);
    }
}

namespace {

// What a hit's picture holds at about 40-120 Hz, attack and tail: a kick's
// low end, where a snare's or a clap's body gives little.
double lowEndOf(const Event& e) {
    double sum = 0;
    for (size_t j = 0; j < 3; ++j) sum += double(e.profile[j]) + double(e.profile[16 + j]);
    return sum;
}

}  // namespace

// The mix hears a kick in a snare or clap wherever the body of the hit bends
// toward a kick's picture, and a snare's body often does so on its own: on
// made loops whose hits are known, most kicks heard beside a snare or clap
// (or in a percussion hit) on two and four stood where no kick played. A
// kick sounds at 40-120 Hz; the loop's kicks alone (hits the mix takes for a
// kick outright, with no snare or clap in them) say how much. A kick heard
// beside a snare, a clap or in percussion that holds there less than three
// tenths of their median is the other drum's body. Where no hit off two and
// four holds a kick at all, the "kicks" under the backbeat are its body too:
// a kit with no kick (a kit of claps, of hand drums) gives them on every
// snare. On made loops whose hits are known, the kicks so let go stood where
// no kick played about 300 times against once where one did. A hat with a
// kick heard under it is left alone: as many real kicks as false ones showed
// that little low end under a hat.
constexpr double kKickBesideBackbeatLowEnd = 0.3;

void kicksThatAreTheBackbeatsBody(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    bool kickOffTwoFour = false;
    std::vector<double> alone;
    for (const Event& e : events) {
        kickOffTwoFour = kickOffTwoFour || (e.classFlags[kKick] && !onTwoFour(e));
        if (e.hitClass == int(kKick) && !e.classFlags[kBackbeat] && e.energy > 0) alone.push_back(lowEndOf(e));
    }
    const double usual = alone.size() >= 2 ? medianOf(alone) : -1.0;
    for (Event& e : events) {
        if (!e.classFlags[kKick] || e.hitClass == int(HitClass::Hats) || !(e.energy > 0)) continue;
        if (!e.classFlags[kBackbeat] && e.hitClass != int(HitClass::Percussion)) continue;
        const bool onlyUnderTheBackbeat = !kickOffTwoFour && onTwoFour(e) && e.hitClass != int(kKick);
        const bool noLowEnd = usual >= 0 && lowEndOf(e) < kKickBesideBackbeatLowEnd * usual;
        if (!onlyUnderTheBackbeat && !noLowEnd) continue;
        dropClass(e, kKick);
        e.backbeatUnder = false;
        retakeClass(e);
    }
}

// A snare whose body the mix took for a kick's picture comes out as a kick,
// and the loop's kicks alone (hits taken for a kick outright, with no snare
// or clap in them, off two and four where such snares stand) tell it apart:
// a "kick" at least twice as loud as their median, with less than half
// their low end at 40-120 Hz and at least twice the share of its attack at
// 1-3 kHz (their share taken as at least a quarter percent) is a snare or
// clap struck hard. A kick accented over the others keeps its low end; a
// kick with a click keeps its level. On made loops whose hits are known,
// such kicks stood on a snare or clap with no kick 22 times against once
// on a kick. The snare's own swell after it is let go as a kick's would be.
constexpr double kSnareOverKicksEnergy = 2;
constexpr double kSnareUnderKicksLowEnd = 0.5;
constexpr double kSnareOverKicksCrack = 2;

void snaresTakenForLoudKicks(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    const auto plainKick = [&](const Event& e) {
        return e.hitClass == int(kKick) && !e.classFlags[kBackbeat] && e.energy > 0;
    };
    std::vector<double> energies, lowEnds, cracks;
    for (const Event& e : events) {
        if (!plainKick(e) || onTwoFour(e)) continue;
        energies.push_back(e.energy);
        lowEnds.push_back(lowEndOf(e));
        cracks.push_back(crackOf(e) / e.energy);
    }
    if (energies.size() < 2) return;
    const double energy = medianOf(energies), lowEnd = medianOf(lowEnds);
    const double crack = std::max(medianOf(cracks), kKickCrackFloor);
    for (Event& e : events) {
        if (!plainKick(e) || !(e.energy >= kSnareOverKicksEnergy * energy)) continue;
        if (!(lowEndOf(e) < kSnareUnderKicksLowEnd * lowEnd) || !(crackOf(e) / e.energy >= kSnareOverKicksCrack * crack))
            continue;
        moveClass(e, kKick, kBackbeat);
    }
}

// A synthesised kick's pitch falls through its first 100 to 200 ms, and a
// sampled one's shell swells as it rings: a sixteenth or two after the
// stroke the lowest bands (40-120 Hz) rise once more, with nothing above
// them, and the mix takes that rise for a kick of its own. The loop's sure
// kicks (the hits it takes for a kick outright, on the beat) say whether its
// kicks strike with more than their low end: where their median picture
// holds less than three fifths of itself at 40-120 Hz, a "kick" off the beat
// whose picture lies there nearly whole is the tail of the kick before it.
// What else the mix heard in the hit stays; one heard only as a kick is left
// with no class. On made loops whose hits are known, such kicks stood where
// no kick played about seventy times for every once one did, nearly all a
// sixteenth after a played kick.
// The tail also tells where its kick struck: when the last hit before it
// (within 300 ms, at least a fifth as loud as the sure kicks) stands on the
// beat with no kick heard in it, the stroke's click and the hat or snare
// struck with it filled its picture, and the kick is heard under that hit at
// the tail's level. On made loops whose hits are known, such hits held a
// kick about nine times in ten.
constexpr double kSureKickLowShare = 0.6;
constexpr double kKickTailLowShare = 0.95;
constexpr double kKickTailMs = 300;
constexpr double kKickStrokeEnergy = 0.2;

void letGoOfKickTails(std::vector<Event>& events, int rate) {
    constexpr size_t kKick = size_t(HitClass::Kick);
    const auto onTheBeat = [](const Event& e) { return e.step >= 0 && e.step % 4 == 0; };
    const auto lowShare = [](const Event& e) { return lowEndOf(e) / e.energy; };
    std::vector<double> sure, energies;
    for (const Event& e : events)
        if (e.hitClass == int(kKick) && e.energy > 0 && onTheBeat(e)) {
            sure.push_back(lowShare(e));
            energies.push_back(e.energy);
        }
    if (sure.size() < 2 || !(medianOf(sure) < kSureKickLowShare)) return;
    const double strokeEnergy = kKickStrokeEnergy * medianOf(energies);
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (e.hitClass != int(kKick) || !(e.energy > 0) || e.step < 0 || onTheBeat(e)) continue;
        if (!(lowShare(e) >= kKickTailLowShare)) continue;
        for (size_t k = i; k-- > 0;) {
            Event& stroke = events[k];
            if (double(e.start) - double(stroke.start) > kKickTailMs * rate / 1000.0) break;
            if (!(stroke.energy >= strokeEnergy)) continue;
            if (onTheBeat(stroke) && !stroke.classFlags[kKick]) {
                stroke.classFlags[kKick] = true;
                stroke.amplitude[kKick] = std::max(stroke.amplitude[kKick], e.amplitude[kKick]);
            }
            break;
        }
        dropClass(e, kKick);
        retakeClass(e);
    }
}

// A snare struck hard fills the picture the kick's templates fit, above all
// in a kit whose snare rings low, and comes out as a kick (or with one heard
// in it) louder than the loop's own. The loop's sure kicks (taken for a kick
// outright, on the beat) hold their low end: a hit with a kick in it at
// least twice as loud as their median, whose picture holds at 40-120 Hz
// less than a fifth of the share theirs hold, is a snare or clap, whatever
// its crack. On made loops whose hits are known, such hits stood on a snare
// or clap with no kick about sixty times and never on a kick.
constexpr double kLoudSnareEnergy = 2;
constexpr double kLoudSnareLowShare = 0.2;

void loudHitsWithoutTheKicksLowEnd(std::vector<Event>& events) {
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat);
    const auto lowShare = [](const Event& e) { return lowEndOf(e) / e.energy; };
    std::vector<double> shares, energies;
    for (const Event& e : events)
        if (e.hitClass == int(kKick) && e.energy > 0 && e.step >= 0 && e.step % 4 == 0) {
            shares.push_back(lowShare(e));
            energies.push_back(e.energy);
        }
    if (shares.size() < 2) return;
    const double share = medianOf(shares), energy = medianOf(energies);
    for (Event& e : events) {
        if (!e.classFlags[kKick] || !(e.energy >= kLoudSnareEnergy * energy)) continue;
        if (!(lowShare(e) < kLoudSnareLowShare * share)) continue;
        moveClass(e, kKick, kBackbeat);
        e.backbeatUnder = false;
    }
}

// The onset pictures of the library's many hand drums bend to fit almost
// anything with a body and some noise, so a snare, a clap or a hat comes out
// of the mix as percussion. The recogniser that names the sounds judges the
// whole sound rather than its onset: when most of its nearest library sounds,
// over every category, belong to one drum class, the hit is that class. It
// hears an acoustic hat's clatter as a snare, though, so a "snare" whose
// attack lies mostly above 2 kHz is a hat.
//
// Percussion heard under a kick, snare or hat is nearly always the hat's
// noise (or the room's) taken by a hand-drum picture: it is a hat.
//
// A kick is the loudest thing in a loop; a "kick" a hundred times weaker
// than the loudest hit is a ghost of one in the room: what else the mix heard
// there stays, and a hit it heard nothing else in is the quiet tick of a hat
// whose low end the room filled.
void secondThoughts(std::vector<Event>& events, const Sample& copy, const LoopKitRef& ref, uint64_t samples, int rate,
                    double maxEnergy) {
    std::map<std::string, int> classOfGroup;
    for (const LoopKitRef::Tpl& t : ref.templates) classOfGroup.emplace(t.group, int(t.hitClass));
    constexpr size_t kKick = size_t(HitClass::Kick), kBackbeat = size_t(HitClass::Backbeat),
                     kHats = size_t(HitClass::Hats), kPerc = size_t(HitClass::Percussion);
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (e.hitClass < 0 || e.rescued) continue;
        if (e.hitClass == int(kPerc)) {
            const uint64_t next = i + 1 < events.size() ? std::min(samples, events[i + 1].start) : samples;
            const double gapMs = (double(next) - double(e.start)) * 1000 / rate;
            const int cutIndex = gapMs >= 400 ? 3 : gapMs >= 200 ? 2 : gapMs >= 100 ? 1 : 0;
            const uint64_t length = uint64_t(std::floor(kCutMs[cutIndex] * rate / 1000));
            const Features f = features(cut(copy, size_t(e.start), size_t(std::min(e.start + length, samples))));
            std::map<std::string, double> votes;
            const double total = ref.recognisers[size_t(cutIndex)]->knn(f, nullptr, votes, 5);
            std::array<double, 4> byClass{};
            if (total > 0)
                for (const auto& [group, vote] : votes) {
                    const auto it = classOfGroup.find(group);
                    if (it != classOfGroup.end()) byClass[size_t(it->second)] += vote / total;
                }
            size_t best = kKick;
            for (size_t q : {kBackbeat, kHats})
                if (byClass[q] > byClass[best]) best = q;
            if (byClass[best] > 0.5) {
                if (best == kBackbeat && highShare(e) >= 0.5) best = kHats;
                moveClass(e, kPerc, best);
            }
        }
        if (e.classFlags[kPerc] && std::count(e.classFlags.begin(), e.classFlags.end(), true) > 1 &&
            e.hitClass != int(kPerc))
            moveClass(e, kPerc, kHats);
        if (e.hitClass == int(kKick) && e.energy < 0.01 * maxEnergy) {
            if (std::count(e.classFlags.begin(), e.classFlags.end(), true) == 1) {
                moveClass(e, kKick, kHats);
            } else {
                e.classFlags[kKick] = false;
                retakeClass(e);
            }
        }
    }
}

double Grid::at(long long n) const {
    double g = double(n) * period + phase;
    if (n % 2 != 0) g += (2 * swing - 1) * period;
    return g;
}

double Grid::heardAt(long long n) const {
    if (!thirds || n % 2 == 0) return at(n);
    const long long beat = n - ((n % 4) + 4) % 4;
    return at(beat) + (((n % 4) + 4) % 4 == 1 ? 4.0 / 3 : 8.0 / 3) * period;
}

long long Grid::nearest(double t) const {
    const long long k = (long long)std::floor((t - phase) / period);
    long long best = k - 1;
    double bestDist = std::fabs(t - at(k - 1));
    for (long long n = k; n <= k + 2; ++n) {
        const double d = std::fabs(t - at(n));
        if (d < bestDist) {
            bestDist = d;
            best = n;
        }
    }
    return best;
}

double Grid::dist(double t) const { return std::fabs(t - at(nearest(t))); }

std::vector<Event> pickPeaks(const std::vector<float>& novelty, float threshold, int window) {
    std::vector<Event> events;
    const int count = int(novelty.size());
    for (int j = 0; j < count; ++j) {
        const float v = novelty[size_t(j)];
        if (!(v >= threshold)) continue;
        bool peak = true;
        for (int k = std::max(0, j - window); k <= std::min(j + window, count - 1) && peak; ++k)
            if (novelty[size_t(k)] > v || (k < j && novelty[size_t(k)] == v)) peak = false;
        if (!peak) continue;
        // A hit whose rise passed an earlier local maximum of nearly half its
        // height began there: a flam, or a kick's click before its body.
        int onset = j;
        for (int k = std::max(0, j - 25); k < j; ++k) {
            const float u = novelty[size_t(k)];
            if (double(u) >= 0.45 * double(v) && u >= novelty[size_t(std::max(k - 1, 0))] &&
                u >= novelty[size_t(std::min(k + 1, count - 1))]) {
                onset = k;
                break;
            }
        }
        Event e;
        e.frame = onset;
        e.strength = v;
        events.push_back(e);
    }
    return events;
}

Grid fitGrid(const std::vector<Event>& events, double sixteenth, bool cyclic, int factor, float measuredSwing) {
    Grid best, straight;
    double bestScore = -1, straightScore = -1;
    const int span = cyclic ? 0 : 6;
    for (int d = -span; d <= span; ++d) {
        const double T = (1 + 0.0005 * d) * sixteenth;
        for (int i = 0; i <= 25; ++i) {
            const double s = 0.50 + 0.01 * i;
            const bool tried = i == 0 || factor == 2 ||
                               (measuredSwing > 0.5f && std::fabs(s - double(measuredSwing)) <= 0.065);
            if (!tried) continue;
            Grid g;
            g.period = T;
            g.swing = s;
            for (double ph = -T / 2; ph < T / 2; ph += 0.0005) {
                g.phase = ph;
                double score = 0;
                for (const Event& e : events) {
                    const double q = g.dist(e.time) / 0.008;
                    score += double(e.strength) * dm::exp(-(q * q));
                }
                if (score > bestScore) {
                    bestScore = score;
                    best = g;
                }
                if (i == 0 && score > straightScore) {
                    straightScore = score;
                    straight = g;
                }
            }
        }
    }
    // Swing must earn its place: a straight loop's hits, a little late here
    // and there, would otherwise pick up a few percent of it.
    if (best.swing > 0.505 && bestScore < 1.04 * straightScore) {
        best = straight;
        best.swing = 0.5;
    }
    return best;
}

namespace {

// The grid fit's own measure: each event's strength, by how near it lies to
// the nearest of the points `offsets` (fractions of a beat) after every beat
// of `beats` (its steps 0, 4, 8, ...).
double fitToPlacesInTheBeat(const std::vector<Event>& events, const Grid& beats, std::initializer_list<double> offsets) {
    const double beat = 4 * beats.period;
    double score = 0;
    for (const Event& e : events) {
        const double u = (e.time - beats.phase) / beat;
        const double f = u - std::floor(u);
        double d = 1;
        for (double o : offsets) d = std::min({d, std::fabs(f - o), std::fabs(f - o - 1)});
        const double q = d * beat / 0.008;
        score += double(e.strength) * dm::exp(-(q * q));
    }
    return score;
}

}  // namespace

bool playsTheBeatsThirds(const std::vector<Event>& events, const Grid& swung, const Grid& straight) {
    if (!(swung.swing > 0.505)) return false;
    // A sixteenth grid swung to the triplet holds a shuffle's middle third
    // on its step 1, but leaves the "and-a" at two thirds a sixth of a beat
    // from both step 2 and step 3: beat by beat a hit a few milliseconds
    // early or late lands on the one or the other, and neither replays it
    // near its time. Swung sixteenths (boom bap, lo-fi, garage) play their
    // eighths straight, where a shuffle swings them to the "and-a"; a lo-fi's
    // echoes and crackle two thirds into the beat do not outweigh its hats on
    // the eighths.
    const double andA = fitToPlacesInTheBeat(events, straight, {2.0 / 3});
    const double eighths = fitToPlacesInTheBeat(events, straight, {0.5});
    if (!(andA > 0) || eighths > 0.25 * andA) return false;
    // The thirds must earn their place as the swing earns its own: a loop
    // swung to the triplet on its sixteenths, a few stray hits near two
    // thirds, fits them about as well.
    const double s = swung.swing;
    return fitToPlacesInTheBeat(events, straight, {0, 1.0 / 3, 2.0 / 3}) >=
           1.04 * fitToPlacesInTheBeat(events, swung, {0, s / 2, 0.5, 0.5 + s / 2});
}

Grid fitLoopGrid(const std::vector<Event>& events, double sixteenth, bool cyclic, int factor, float measuredSwing) {
    const Grid grid = fitGrid(events, sixteenth, cyclic, factor, measuredSwing);
    if (!(grid.swing > 0.505)) return grid;
    // Straight, the thirds fall a twelfth of a beat from steps 1 and 3, where
    // a producer writes a shuffle on sixteenths, the same step in every beat.
    Grid straight = fitGrid(events, sixteenth, cyclic, 1, 0.5f);
    if (!playsTheBeatsThirds(events, grid, straight)) return grid;
    straight.thirds = true;
    return straight;
}

float roundBpm(double bpm) { return float(std::round(bpm * 10.0) / 10.0); }

void keepOneHitPerStep(std::vector<Event>& events, const Grid& grid) {
    auto gridFit = [&](const Event& e) {
        const double q = grid.dist(e.time) / 0.012;
        return double(e.strength) * dm::exp(-(q * q));
    };
    std::vector<Event> kept;
    std::map<int, size_t> byStep;
    for (const Event& e : events) {
        if (e.step < 0) continue;
        const auto it = byStep.find(e.step);
        if (it == byStep.end()) {
            byStep.emplace(e.step, kept.size());
            kept.push_back(e);
            continue;
        }
        Event& stay = kept[it->second];
        const float strength = std::max(stay.strength, e.strength);
        if (gridFit(stay) < gridFit(e)) stay = e;
        stay.strength = strength;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
    events = std::move(kept);
}

double pictureHits(std::vector<Event>& events, const Frames& frames, float threshold, bool cyclic, uint64_t samples,
                   int rate) {
    double maxEnergy = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        const uint64_t next = i + 1 < events.size() ? events[i + 1].start
                              : cyclic              ? samples + events.front().start
                                                    : samples;
        e.end = std::min(samples, next);
        e.noTail = double(next - e.start) * 1000.0 / rate < 45.0;
        // The frame after the one holding the first sample: the picture's
        // background then ends safely before the attack.
        const int at = int(e.start * 1000 / uint64_t(rate)) + 1;
        auto measure = [&](double minRatio, double subtract, int skipBands) {
            onsetVector(frames, at, cyclic, e.profile, e.noTail, &e.passed, &e.share, minRatio, subtract, skipBands);
            double sum = 0;
            for (float v : e.profile) sum += double(v);
            e.energy = sum;
        };
        measure(2.5, 1.5, 0);
        // A strong onset with no clear picture is often a hat riding on a
        // sustained low sound (as is one whose top bands rose on their own):
        // measured again above it, more leniently.
        if (!(e.energy > 0) && (e.strength >= 0.5f * threshold || e.treble)) {
            measure(1.4, 1.0, 8);
            e.rescued = e.energy > 0;
        }
        maxEnergy = std::max(maxEnergy, e.energy);
    }
    return maxEnergy;
}

void decompose(std::vector<Event>& events, const std::vector<HitTemplate>& templates) {
    const Decomposer decomposer(templates);
    // Hits are independent and each lands in its own record, so the result
    // does not depend on the number of threads.
    const size_t work = events.size() * templates.size();
    const int threads = work >= 20000 ? std::min(workerCount(0), 8) : 1;
    parallelFor(events.size(), threads, [&](size_t i) { decomposer.run(events[i]); });
}

int learnTemplates(const std::vector<Event>& events, std::vector<HitTemplate>& templates, double maxEnergy) {
    std::vector<size_t> order(events.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return events[a].energy > events[b].energy; });
    std::array<int, 4> perClass{};
    // The learned templates are the ones appended from here on.
    const size_t first = templates.size();
    for (size_t i : order) {
        const Event& e = events[i];
        const int flags = int(std::count(e.classFlags.begin(), e.classFlags.end(), true));
        if (flags != 1 || e.hitClass < 0 || e.hitClass > 3) continue;
        if (!(e.unexplained <= 0.5) || !(e.energy >= 0.003 * maxEnergy)) continue;
        if (perClass[size_t(e.hitClass)] >= 6) continue;
        if (e.noTail || std::count(e.passed.begin(), e.passed.end(), false) > 2) continue;
        double sum = 0;
        for (float v : e.profile) sum += double(v);
        std::array<float, 32> p{};
        for (size_t j = 0; j < 32; ++j) p[j] = float(double(e.profile[j]) / sum);
        const bool fresh = std::none_of(templates.begin() + std::ptrdiff_t(first), templates.end(),
                                        [&](const HitTemplate& t) { return cosine(p, t.shape) > 0.995; });
        if (!fresh) continue;
        templates.push_back({p, e.hitClass});
        ++perClass[size_t(e.hitClass)];
    }
    return int(templates.size() - first);
}

namespace {

// Hits the library explains poorly make music only where the loop holds some
// steady partials too. Kits the library was not made from explain poorly:
// sine-sweep kicks, band-passed noise snares, metallic hats and the room
// they ring in leave glides and noise unexplained, with few partials that
// keep their pitch (0.27 of the mid band at the most on such loops heard),
// where every poorly explained chord, bass line, arpeggio or pluck held 0.33
// or more. Without them, a poor explanation says only that the kit is new.
bool unexplainedLikeMusic(const LoopKit& kit) {
    return kit.unexplained > 0.25 + kit.onsetShare && kit.tonal >= 0.3;
}

}  // namespace

bool musicTest(const std::vector<Event>& events, LoopKit& kit) {
    double A = 0, unexplained = 0, share = 0;
    for (const Event& e : events) {
        const double a = std::sqrt(e.energy);
        A += a;
        unexplained += a * std::min(e.unexplained, 1.0);
        share += a * e.share;
    }
    kit.unexplained = A > 0 ? unexplained / A : 1.0;
    kit.onsetShare = A > 0 ? share / A : 0.0;
    // Drums are hits whose energy comes in sharp rises; chords, bass lines
    // and melodies hold steady partials that no rise accounts for, and at
    // many pitches, where a ringing kick or snare keeps to one or two. Kits
    // the library was not made from explain poorly, so a poor explanation
    // alone does not make music: it counts only beside some steady partials,
    // and the sharper the loop's rises, the more of its hits may stay
    // unexplained.
    return !(kit.onsetShare < 0.2 || kit.tonal > kit.onsetShare - 0.2 || kit.tonal * kit.pitches > 1.5 ||
             unexplainedLikeMusic(kit));
}

HitScan scanHits(const Sample& sample, const LoopKitRef& ref, const std::string& name, const LoopKitLimits& limits,
                 int factor) {
    HitScan scan;
    LoopKit& kit = scan.kit;
    auto refuse = [&](std::string message) -> HitScan& {
        kit.ok = false;
        kit.message = std::move(message);
        return scan;
    };

    if (sample.rate < 8000 || sample.rate > 384000) return refuse("Unsupported sample rate");
    if (sample.left.empty()) return refuse("The file holds no sound");
    const int rate = sample.rate;
    const double seconds = double(sample.left.size()) / rate;
    if (seconds < limits.minSeconds) return refuse("Too short for a loop (under a second)");
    if (seconds > limits.maxSeconds) {
        char text[160];
        std::snprintf(text, sizeof text, "Too long: Loop to kit takes loops of up to %.0f seconds (8 bars)",
                      limits.maxSeconds);
        return refuse(text);
    }
    const bool fourRecognisers = std::all_of(ref.recognisers.begin(), ref.recognisers.end(),
                                             [](const auto& r) { return r != nullptr; });
    if (ref.templates.empty() || !fourRecognisers) return refuse("The sound library is not loaded yet");

    // The working copy: a right channel that does not pair frame by frame
    // with the left is not trusted, and no value outside the playable range
    // may swamp the analysis.
    Sample& copy = scan.copy;
    copy.rate = rate;
    copy.left = sample.left;
    copy.right = sample.right.size() == sample.left.size() ? sample.right : sample.left;
    float peak = 0;
    for (std::vector<float>* ch : {&copy.left, &copy.right})
        for (float& v : *ch) {
            v = std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f;
            peak = std::max(peak, std::fabs(v));
        }
    copy.peak = peak;
    if (peak < 0.0001f) return refuse("The file is silent");
    scan.rate = rate;
    scan.frames = copy.left.size();

    // Tempo and bars. A loop that holds whole bars repeats seamlessly: its
    // tempo is exact from its length, and its hits wrap round its end.
    const LoopMatch m = matchLoop(copy, limits.minBpm, limits.maxBpm, name);
    if (!m.ok) return refuse(m.text.empty() ? "No tempo found - is it a drum loop?" : m.text);
    const int mult = factor == 2 ? 2 : 1;
    // The match also counts the bars of a loop bounced with its ring-out;
    // only a file of exactly that many bars repeats seamlessly.
    const bool cyclic =
        m.bars >= 1 && std::fabs(seconds * double(m.bpm) / 60.0 / 4.0 - double(m.bars)) < 0.04;
    double bpm = cyclic ? double(m.bars) * 240.0 / seconds : double(m.bpm);
    bpm *= mult;
    kit.wholeBars = cyclic;
    int fileBars;
    if (cyclic) {
        fileBars = int(m.bars) * mult;
    } else {
        fileBars = int(std::floor(seconds * bpm / 240.0 + 0.25));
        if (fileBars < 1) return refuse("Too short: Loop to kit needs at least one bar");
    }
    scan.cyclic = cyclic;
    scan.fileBars = fileBars;
    kit.bars = std::min(limits.maxBars, fileBars);
    kit.swing = std::clamp(m.swing, 0.5f, 0.75f);

    const std::vector<float> mono = monoOf(copy, copy.left.size());
    const Frames frames = bandFrames(mono, rate);
    if (frames.count < 100) return refuse("Too short for a loop");
    scan.topBands = topBandLevels(frames);

    const std::vector<float> novelty = onsetFunction(frames, cyclic);
    const float threshold = onsetThreshold(novelty);

    const double sixteenth = 60.0 / bpm / 4.0;
    const int window = std::clamp(int(std::floor(1000.0 * sixteenth * 0.4)), 15, 40);
    std::vector<Event> events = pickPeaks(novelty, threshold, window);
    if (events.size() <= 2) return refuse(kNoHits);

    refineOnsets(events, mono, rate);
    const Grid grid = fitLoopGrid(events, sixteenth, cyclic, mult, m.swing);
    kit.swing = float(grid.swing);
    if (!cyclic) bpm = 60.0 / grid.period / 4.0;
    kit.bpm = roundBpm(bpm);
    const int steps = kit.bars * 16, fileSteps = fileBars * 16;
    assignSteps(events, grid, cyclic, steps, fileSteps);
    if (addMissedHits(events, novelty, threshold, grid, steps)) {
        refineOnsets(events, mono, rate);
        assignSteps(events, grid, cyclic, steps, fileSteps);
    }
    if (addTrebleHits(events, frames, scan.topBands, cyclic, novelty, grid, steps)) {
        refineOnsets(events, mono, rate);
        assignSteps(events, grid, cyclic, steps, fileSteps);
    }
    keepOneHitPerStep(events, grid);
    if (events.size() <= 2) return refuse(kNoHits);
    for (const Event& e : events)
        if (e.treble) kit.trace.trebleSteps.push_back(e.step);
    std::sort(kit.trace.trebleSteps.begin(), kit.trace.trebleSteps.end());

    // Hit classes: every hit explained by the library's templates, then
    // again with templates learned from the loop's cleanest hits, which fit
    // this loop's own sounds better than any library sound can.
    const double maxEnergy = pictureHits(events, frames, threshold, cyclic, scan.frames, rate);
    std::vector<HitTemplate> templates;
    templates.reserve(ref.templates.size() + 24);
    for (const LoopKitRef::Tpl& t : ref.templates) templates.push_back({t.shape, int(t.hitClass)});
    decompose(events, templates);
    if (learnTemplates(events, templates, maxEnergy) > 0) decompose(events, templates);

    secondThoughts(events, scan.copy, ref, scan.frames, rate, maxEnergy);
    // A kick leaves the top bands all but still: when they rise with it, a
    // hat sounds under it that the kick's picture left no share to. A snare's
    // or a clap's own noise reaches up there too, yet on made loops whose
    // hits are known a backbeat whose top bands rose had a hat with it about
    // three times in five: hearing one there gains more hats than it invents.
    for (Event& e : events)
        if (e.treble && (e.hitClass == 0 || e.hitClass == 1) && !e.classFlags[2]) {
            e.classFlags[2] = true;
            e.amplitude[2] = std::max(e.amplitude[2], double(e.profile[13]) + e.profile[14] + e.profile[15]);
        }
    doubtBackbeatLayers(events);
    doubtHatLayers(events);
    backbeatsUnderKicks(events, kit.bars * 16);
    backbeatsInCrackingKicks(events);
    hatsTakenForBackbeats(events);
    faintBackbeatsOffTwoFour(events);
    // The kicks' tails go before the kicks under other hits are heard, whose
    // bands are judged against the loop's kicks.
    letGoOfKickTails(events, rate);
    kicksUnderOtherHits(events, frames, cyclic, scan.frames, rate);
    keepKicksUnderOtherHitsOnTheBeat(events);
    softKicksOnTwoFour(events);
    letGoOfFaintKicks(events);
    kicksUnderHatsByTheirLowEnd(events, frames, cyclic, scan.frames, rate);
    kicksThatAreTheBackbeatsBody(events);
    snaresTakenForLoudKicks(events);
    loudHitsWithoutTheKicksLowEnd(events);
    // Kicks of one and three struck with a loud hat or cymbal came out of the
    // mix as hats and are heard under them only by their low bands (above):
    // a loop of four on the floor passed for none, and the claps on its kicks
    // of two and four were lost. Asked again now that those kicks count.
    backbeatsUnderKicks(events, kit.bars * 16);
    backbeatsTakenForHats(events);
    backbeatsTakenForPercussion(events, kit.bars);
    letGoOfHatsWithNothingAbove(events, frames, maxEnergy);

    keepTrebleHats(events, frames, maxEnergy);
    keepHatsInTheirPlaces(events, frames, maxEnergy, kit.bars);
    keepHatsOnTheirGrid(events, frames, maxEnergy, kit.bars);
    hatsInTheBackbeatsGaps(events, kit.bars);
    backbeatsLikeTheLoopsHats(events, kit.bars);
    keepHatsThatBreakTheRing(events, frames, grid, cyclic, rate, maxEnergy, kit.bars * 16);
    faintBackbeatLayersOffTwoFour(events);
    backbeatEchoesOnTheNextStep(events);
    faintBackbeatsWithoutTwoFour(events);
    hatsUnderOffbeatSnaresOffTheHatsGrid(events, maxEnergy, kit.bars);
    letGoOfKickRingsTakenForHats(events, frames, maxEnergy, kit.bars);
    hatsUnderHitsOnTheHatsPlaces(events, maxEnergy, kit.bars);
    std::vector<bool> swells(events.size());
    for (size_t i = 0; i < events.size(); ++i) swells[i] = swellOfALouderKick(events, i, cyclic, scan.frames, rate);
    std::vector<Event> kept;
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        if (!swells[i] && keptHit(e, maxEnergy))
            kept.push_back(std::move(e));
        else
            kit.trace.dropped.emplace_back(e.step, !(e.energy > 0) ? "no picture"
                                                   : e.hitClass < 0 ? "no class"
                                                   : swells[i]      ? "a louder kick's swell"
                                                                    : "too weak");
    }
    events = std::move(kept);
    if (events.size() <= 2) return refuse(kNoHits);
    kit.tonal = tonalShare(mono, rate, &kit.pitches);
    if (!musicTest(events, kit)) return refuse(kMusic);

    startsInTheirOwnBands(events, frames, cyclic, grid.period, rate);
    scan.events = std::move(events);
    return scan;
}

LoopKit loopToKitAt(const Sample& sample, const LoopKitRef& ref, const std::string& name, const LoopKitLimits& limits,
                    int factor) {
    HitScan scan = scanHits(sample, ref, name, limits, factor);
    if (!scan.kit.message.empty()) return scan.kit;
    namedParts(scan, ref, limits);
    return scan.kit;
}

}  // namespace tbx::loopkit
