#include "analysis/loop_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "analysis/loop_kit_signal.h"
#include "library/name_category.h"
#include "library/sample.h"
#include "model/dm.h"

namespace tbx {

namespace {

// Every result here is compared, stored and written into the loop, so the
// same file must give the same tempo on every platform: the only transcendental
// functions are dm's, and floor/round (exact in IEEE arithmetic) do the rest.

constexpr size_t kHop = 256;

const char* const kTooShort = "Too short for a loop (under a second)";
const char* const kTooLong = "Too long: drop a loop of up to two minutes";
const char* const kNoHits = "No clear hits found in this file";

LoopMatch failed(const char* why) {
    LoopMatch m;
    m.text = why;
    return m;
}

// Halves away from zero.
double roundHalfAway(double v) { return std::round(v); }

// The curve between two frames; the second term is left out past the end.
double sampleAt(const std::vector<double>& o, double x) {
    const size_t k = size_t(x);
    const double f = x - double(k);
    double v = (1.0 - f) * o[k];
    if (k + 1 < o.size()) v += f * o[k + 1];
    return v;
}

// How well the curve matches itself `lag` frames on, read around the end
// as a loop is heard.
double selfMatchAt(const std::vector<double>& h, double lag) {
    const size_t n = h.size();
    const double nd = double(n);
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double x = double(i) + lag;
        while (x >= nd) x -= nd;
        const size_t j = size_t(x);
        const double f = x - double(j);
        const size_t j1 = j + 1 == n ? 0 : j + 1;
        s += h[i] * ((1.0 - f) * h[j] + f * h[j1]);
    }
    return s;
}

// How well the curve repeats with period `p` frames: correlation with itself
// one to four periods on, read around the end as a loop is heard.
double combScore(const std::vector<double>& o, double p) {
    const size_t n = o.size();
    const double nd = double(n);
    if (p < 2.0 || n == 0 || p >= nd) return 0.0;
    double score = 0.0;
    for (int k = 1; k <= 4 && double(k) * p < nd; ++k) score += selfMatchAt(o, double(k) * p) / double(k);
    return score;
}

// Doubling up and halving down, at most four times each, in single precision
// as the tempo is stored.
float foldTempo(float t, float lo, float hi) {
    for (int i = 0; i < 4 && t < lo; ++i) t *= 2.0f;
    for (int i = 0; i < 4 && t > hi; ++i) t /= 2.0f;
    return t;
}

struct Cand {
    double bpm = 0;
    double score = 0;
    int32_t bars = 0;
};

// The first candidate of the highest score among those `keep` lets
// through; cands.size() when it lets none through.
template <class Keep>
size_t bestWhere(const std::vector<Cand>& cands, Keep keep) {
    size_t pick = cands.size();
    for (size_t i = 0; i < cands.size(); ++i)
        if (keep(cands[i]) && (pick == cands.size() || cands[i].score > cands[pick].score)) pick = i;
    return pick;
}

// The best candidate within about a sweep step (1.2 %) of `want`.
size_t bestNear(const std::vector<Cand>& cands, double want) {
    return bestWhere(cands, [&](const Cand& c) { return std::fabs(c.bpm - want) <= 0.012 * want; });
}

// Whether `t` is the tempo written in the file's name, which no reading
// second-guesses.
bool namedTempo(double t, float hint) { return hint > 0.0f && std::fabs(t - double(hint)) < 1.0; }

// Onsets: rises of an envelope above their neighbourhood's usual rise.
// A loop is heard going round, so the first frame rises from the last: the
// hit on the one of a cut loop is its strongest beat, and judged from
// nothing it would be lost (in a one-bar loop, the only kick). A file that
// begins in silence, or ends as loud as it begins, shows no rise there.
std::vector<double> onsetCurve(const std::vector<double>& env, size_t back = 1) {
    const size_t n = env.size();
    std::vector<double> d(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        double before = 0.0;
        for (size_t k = 1; k <= back; ++k) before = std::max(before, env[(i + n - k) % n]);
        d[i] = std::max(0.0, env[i] - before);
    }
    std::vector<double> o(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i >= 8 ? i - 8 : 0;
        const size_t z = std::min(n - 1, i + 8);
        double s = 0.0;
        for (size_t j = a; j <= z; ++j) s += d[j];
        o[i] = std::max(0.0, d[i] - s / double(z - a + 1));
    }
    return o;
}

// The first frame from `from` on where something strikes: within four
// frames (23 ms) the envelope rises to 1.2 times the loudest of the eight
// frames before (an energy doubling over the last 46 ms), by at least a
// twentieth of the file's loudest frame; n when nothing does.
//
// The onset curve alone cannot tell a strike from a steady sound: a tone's
// envelope ripples from block to block (a low tone by its own period, any
// tone by the phase at which each block starts), and once the curve's mean
// is taken off that ripple is all it holds, so a tone would get a tempo. The
// ripple of an audible tone stays far below a fifth, since the eight frames
// looked back on (43 ms at 48 kHz, 21 ms at 96 kHz) always hold its louder
// half; a drum hit clears the bar many times over. Frames without eight
// before them are not judged, so a sound that begins with the file is
// judged by what follows.
size_t firstStrike(const std::vector<double>& env, size_t from) {
    const size_t n = env.size();
    const double top = *std::max_element(env.begin(), env.end());
    for (size_t i = std::max<size_t>(from, 8); i < n; ++i) {
        const double before = *std::max_element(env.begin() + std::ptrdiff_t(i - 8), env.begin() + std::ptrdiff_t(i));
        const double after = *std::max_element(env.begin() + std::ptrdiff_t(i),
                                                env.begin() + std::ptrdiff_t(std::min(n, i + 4)));
        if (after > 1.2 * before && after - before >= 0.05 * top) return i;
    }
    return n;
}

// A synth kick or a bass held through the beat can lift the full envelope
// so high that the hats and snares on top of it rise by a few percent, too
// little to tell from a tone's ripple, while in the slope's energy (the
// treble, where a low tone hardly shows) they strike as clearly as ever.
// The hits of such a loop are heard there, and its beat is read there too:
// the full envelope's onsets are the held tone's ripple.
bool hitsOnlyInTheTreble(const std::vector<double>& env, const std::vector<double>& slope) {
    return firstStrike(env, 0) == env.size() && firstStrike(slope, 0) < slope.size();
}

// The mean of the onset curve, for the peak thresholds.
double meanOf(const std::vector<double>& o) {
    double s = 0.0;
    for (double v : o) s += v;
    return s / double(o.size());
}

// Beat phase: where a comb of beats `beat` frames apart collects the most
// onset.
double beatPhase(const std::vector<double>& o, double beat) {
    const double nd = double(o.size());
    double phase = 0.0, bestSum = -1.0;
    for (int j = 0; 0.25 * double(j) < beat; ++j) {
        const double ph = 0.25 * double(j);
        double s = 0.0;
        for (int k = 0;; ++k) {
            const double x = ph + double(k) * beat;
            if (x >= nd) break;
            s += sampleAt(o, x);
        }
        if (s > bestSum) {
            bestSum = s;
            phase = ph;
        }
    }
    return phase;
}

// A peak of the treble onset curve placed within its eighth note.
struct EighthPlace {
    double frac;    // 0..1 into the eighth
    double height;
    bool onGrid;    // within a tenth of an eighth of the grid
    long eighth;    // which eighth from the beat's phase (even: on a beat)
};

// Every peak of `h` above 2.5 x its mean, refined between frames and placed
// within its eighth from the beat's `phase`. The on-grid peaks' weight goes
// to `onGrid` and their lateness (weighted) to `gridLate`.
std::vector<EighthPlace> eighthPlaces(const std::vector<double>& h, double hMean, double phase, double eighth,
                                      double& onGrid, double& gridLate) {
    std::vector<EighthPlace> out;
    onGrid = 0.0;
    gridLate = 0.0;
    const size_t n = h.size();
    for (size_t i = 1; i + 1 < n; ++i) {
        if (!(h[i] > 2.5 * hMean && h[i] >= h[i - 1] && h[i] > h[i + 1])) continue;
        const double den = h[i - 1] - 2.0 * h[i] + h[i + 1];
        const double delta = std::fabs(den) <= 1e-9 ? 0.0 : (h[i - 1] - h[i + 1]) * 0.5 / den;
        const double pos = (double(i) + delta - phase) / eighth;
        double frac = pos - std::floor(pos);
        if (frac < 0.0 || frac >= 1.0) frac = 0.0;  // rounding at a whole eighth
        const bool grid = frac > 0.9 || frac < 0.1;
        if (grid) {
            onGrid += h[i];
            gridLate += h[i] * (frac > 0.5 ? frac - 1.0 : frac);
        }
        out.push_back({frac, h[i], grid, long(std::floor(pos))});
    }
    return out;
}

// The share of the clear onsets of `h` (the slope's) that no drummer playing
// at this beat would put there: neither on an eighth nor on a sixteenth
// between, straight or swung. Read at half its tempo, a loop's sixteenths
// land a quarter into an eighth (or, late in it, past the latest swing), its
// beats and eighths still on the grid; read at its own tempo, nothing does.
double offGridShare(const std::vector<double>& o, const std::vector<double>& h, double hMean, double beat) {
    const double phase = beatPhase(o, beat);
    double onGrid = 0.0, gridLate = 0.0, all = 0.0;
    std::vector<std::pair<double, double>> peaks;  // (place within the eighth, height)
    for (const EighthPlace& p : eighthPlaces(h, hMean, phase, beat / 2.0, onGrid, gridLate)) {
        peaks.push_back({p.frac, p.height});
        all += p.height;
    }
    if (all <= 0.0) return 0.0;
    // Only the clear hits count: in a sparse loop the peaks of noise and
    // ring-out add up to more than its few hits, anywhere in the eighth.
    double top = 0.0;
    for (const auto& pk : peaks) top = std::max(top, pk.second);
    all = 0.0;
    for (const auto& pk : peaks)
        if (pk.second >= 0.1 * top) all += pk.second;
    // The full envelope's phase runs late of the hats' (see the swing below).
    const double late = onGrid > 0.0 ? gridLate / onGrid : 0.0;
    double off = 0.0;
    for (auto [frac, height] : peaks) {
        if (height < 0.1 * top) continue;
        frac -= late;
        // A sixteenth of the doubled tempo lands at a quarter to three eighths
        // into this eighth, or, after its eighth, at three quarters and on: past
        // the swing loops are played with (up to about 0.70; a loop swung to
        // 0.74 or more reads doubled) and short of the next eighth.
        if ((frac > 0.15 && frac < 0.40) || (frac > 0.74 && frac < 0.88)) off += height;
    }
    return off / all;
}

// How a loop sounds read at a beat of `beat` frames: the clear treble onsets'
// shares that fall on the eighth's straight half, on its thirds and on a
// swung sixteenth's place (0.53..0.74 of the eighth), and how hard the
// half-beats hit against the beats on the full envelope.
struct Feel {
    double straight = 0.0, triplet = 0.0, swung = 0.0, half = 0.0;
};

Feel feelAt(const std::vector<double>& o, const std::vector<double>& h, double hMean, double beat) {
    Feel feel;
    const double phase = beatPhase(o, beat);
    // The loudest onset within two frames: a humanized hit lands a frame or
    // two off the grid.
    auto near = [&](double x) {
        double m = 0.0;
        for (int d = -2; d <= 2; ++d) {
            const double y = x + double(d);
            if (y >= 0.0 && y < double(o.size())) m = std::max(m, sampleAt(o, y));
        }
        return m;
    };
    double on = 0.0, half = 0.0;
    for (double x = phase; x + beat < double(o.size()); x += beat) {
        on += near(x);
        half += near(x + beat / 2.0);
    }
    feel.half = on > 0.0 ? half / on : 0.0;
    double onGrid = 0.0, gridLate = 0.0;
    const std::vector<EighthPlace> places = eighthPlaces(h, hMean, phase, beat / 2.0, onGrid, gridLate);
    double top = 0.0;
    for (const EighthPlace& p : places) top = std::max(top, p.height);
    const double late = onGrid > 0.0 ? gridLate / onGrid : 0.0;
    double all = 0.0;
    for (const EighthPlace& p : places) {
        if (p.height < 0.1 * top) continue;
        double f = p.frac - late;
        if (f < 0.0) f += 1.0;
        all += p.height;
        if (std::fabs(f - 1.0 / 3.0) < 0.07 || std::fabs(f - 2.0 / 3.0) < 0.07) feel.triplet += p.height;
        if (f > 0.53 && f < 0.74) feel.swung += p.height;
        if (std::fabs(f - 0.5) < 0.03) feel.straight += p.height;
    }
    if (all > 0.0) {
        feel.triplet /= all;
        feel.swung /= all;
        feel.straight /= all;
    }
    return feel;
}

// A clear onset of the full envelope and the picture of its attack: per band
// of `bandFrames`, the energy that rose in its first 22 ms over the 10 ms
// before, in dB below the picture's loudest band (down to -40).
struct Strike {
    double at = 0.0;      // envelope frame
    double height = 0.0;  // the onset curve's peak
    std::array<double, 16> shape{};
    int group = 0;
};

constexpr double kShapeFloorDb = -40.0;

std::vector<Strike> strikePictures(const Sample& sample, const std::vector<double>& o, double hopSec) {
    std::vector<Strike> out;
    const double top = *std::max_element(o.begin(), o.end());
    if (!(top > 0.0)) return out;
    const double rate = sample.rate > 0 ? double(sample.rate) : 44100.0;
    const Frames bands = bandFrames(monoOf(sample, sample.left.size()), rate);
    const size_t n = o.size();
    for (size_t i = 0; i < n; ++i) {
        if (o[i] < 0.1 * top) continue;
        bool peak = true;
        for (size_t j = i >= 3 ? i - 3 : 0; j <= std::min(n - 1, i + 3); ++j)
            if (o[j] > o[i] || (o[j] == o[i] && j < i)) peak = false;
        if (!peak) continue;
        const double ms = std::floor(double(i) * hopSec * 1000.0);
        if (ms < 14.0 || ms + 20.0 > double(bands.count)) continue;
        const size_t at = size_t(ms);
        std::array<double, 16> rise{};
        double loudest = 0.0;
        for (size_t b = 0; b < 16; ++b) {
            const float* row = bands.energy.data() + b * size_t(bands.count);
            double attack = 0.0, before = 0.0;
            for (size_t j = at - 2; j < at + 20; ++j) attack += double(row[j]);
            for (size_t j = at - 14; j < at - 4; ++j) before += double(row[j]);
            rise[b] = std::max(0.0, attack / 22.0 - before / 10.0);
            loudest = std::max(loudest, rise[b]);
        }
        if (!(loudest > 0.0)) continue;
        Strike s;
        s.at = double(i);
        s.height = o[i];
        for (size_t b = 0; b < 16; ++b)
            s.shape[b] = rise[b] <= 0.0 ? kShapeFloorDb
                                        : std::max(kShapeFloorDb, 10.0 / dm::log(10.0) * dm::log(rise[b] / loudest));
        out.push_back(s);
    }
    return out;
}

// The band a picture's energy centres on, its shape lifted off the floor.
double centreBand(const std::array<double, 16>& shape) {
    double w = 0.0, m = 0.0;
    for (size_t b = 0; b < 16; ++b) {
        const double v = shape[b] - kShapeFloorDb;
        w += v;
        m += v * double(b);
    }
    return w > 0.0 ? m / w : 0.0;
}

double meanOfBands(const std::array<double, 16>& shape, size_t from, size_t to) {
    double s = 0.0;
    for (size_t b = from; b <= to; ++b) s += shape[b];
    return s / double(to - from + 1);
}

// Three groups of the strikes by their pictures (k-means from the pictures
// a sixth, a half and five sixths up the order of their centre bands), and
// the groups' mean pictures.
std::array<std::array<double, 16>, 3> groupStrikes(std::vector<Strike>& strikes) {
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < strikes.size(); ++i) order.push_back({centreBand(strikes[i].shape), i});
    std::stable_sort(order.begin(), order.end());
    std::array<std::array<double, 16>, 3> centre;
    for (size_t k = 0; k < 3; ++k) centre[k] = strikes[order[order.size() * (2 * k + 1) / 6].second].shape;
    for (int round = 0; round < 15; ++round) {
        for (Strike& s : strikes) {
            double nearest = 0.0;
            for (size_t k = 0; k < 3; ++k) {
                double d = 0.0;
                for (size_t b = 0; b < 16; ++b) d += (s.shape[b] - centre[k][b]) * (s.shape[b] - centre[k][b]);
                if (k == 0 || d < nearest) {
                    nearest = d;
                    s.group = int(k);
                }
            }
        }
        for (size_t k = 0; k < 3; ++k) {
            std::array<double, 16> sum{};
            int count = 0;
            for (const Strike& s : strikes) {
                if (s.group != int(k)) continue;
                for (size_t b = 0; b < 16; ++b) sum[b] += s.shape[b];
                ++count;
            }
            if (count > 0)
                for (size_t b = 0; b < 16; ++b) centre[k][b] = sum[b] / double(count);
        }
    }
    return centre;
}

// Whether the strikes of `group` are a backbeat on the half-beats of a beat
// `beat` frames long counted from the file's start: a snare's picture, its
// middle (200 Hz..1.4 kHz) louder than its top (above 4 kHz), as four on the
// floor's off-beat open hats, which fall where a backbeat read at half
// would, are not; kept to one place in the beat (a snare on two and four,
// not scattered ghost notes); and, of its clear strikes (a fifth of the
// loudest strike or more), seven tenths or more on the half-beats.
bool groupOnSlowHalfBeats(const std::vector<Strike>& strikes, const std::array<double, 16>& picture, int group,
                          double beat) {
    if (!(meanOfBands(picture, 4, 9) > meanOfBands(picture, 12, 15))) return false;
    auto placeInBeat = [&](const Strike& s, double from) {
        const double r = s.at / beat - from;
        return r - std::floor(r);
    };
    // Where the group keeps, in sixteenths of the beat (a bin and half its
    // neighbours), and how much of it falls within an eighth of a beat of
    // there.
    std::array<double, 16> bins{};
    double all = 0.0, top = 0.0;
    for (const Strike& s : strikes) {
        top = std::max(top, s.height);
        if (s.group != group) continue;
        bins[size_t(placeInBeat(s, 0.0) * 16.0) & 15] += s.height;
        all += s.height;
    }
    size_t home = 0;
    double homeSum = -1.0;
    for (size_t b = 0; b < 16; ++b) {
        const double v = bins[b] + 0.5 * (bins[(b + 15) & 15] + bins[(b + 1) & 15]);
        if (v > homeSum) {
            homeSum = v;
            home = b;
        }
    }
    double atHome = 0.0, onBeat = 0.0, onHalf = 0.0;
    for (const Strike& s : strikes) {
        if (s.group != group) continue;
        const double r = placeInBeat(s, (double(home) + 0.5) / 16.0);
        if (r < 0.125 || r >= 0.875) atHome += s.height;
        if (s.height < 0.2 * top) continue;
        const double fromStart = placeInBeat(s, 0.0);
        if (fromStart < 0.125 || fromStart >= 0.875) onBeat += s.height;
        if (fromStart >= 0.375 && fromStart < 0.625) onHalf += s.height;
    }
    if (!(all > 0.0) || atHome < 0.5 * all) return false;
    return onBeat + onHalf > 0.0 && onHalf >= 0.7 * (onBeat + onHalf);
}

// Read at half its tempo, a loop's backbeat (the snare on two and four)
// lands on the slower reading's half-beats; a loop at the slower tempo puts
// its snare on that reading's beats, on two and four. Fixed bands cannot
// tell the snare from the kick on every kit (an acoustic snare's body
// reaches below 120 Hz, an 808 kick's sweep crosses the middle), so the
// loop's own strikes are sorted by their pictures into three groups: the
// lowest centred holds its kicks, the one between its snares or claps. On
// some kits the snares fall in the highest group with the hats they are
// struck with (an 808's rippling tail then makes a group below the kicks),
// so that group may be the backbeat too. A loop is cut at its one, so its
// file starts on a beat of either reading: the snares are counted from
// there.
bool backbeatOnSlowHalfBeats(const Sample& sample, const std::vector<double>& o, double hopSec, double beat) {
    std::vector<Strike> strikes = strikePictures(sample, o, hopSec);
    if (strikes.size() < 6) return false;
    const std::array<std::array<double, 16>, 3> centre = groupStrikes(strikes);
    int kick = 0, hat = 0;
    for (int k = 1; k < 3; ++k) {
        if (centreBand(centre[size_t(k)]) < centreBand(centre[size_t(kick)])) kick = k;
        if (centreBand(centre[size_t(k)]) > centreBand(centre[size_t(hat)])) hat = k;
    }
    if (kick == hat) return false;
    for (const int group : {3 - kick - hat, hat}) {
        // Strikes of one sound (a loop of kicks alone) fall into three groups
        // that differ by nothing: no snare among them.
        if (centreBand(centre[size_t(group)]) < centreBand(centre[size_t(kick)]) + 0.5) continue;
        if (groupOnSlowHalfBeats(strikes, centre[size_t(group)], group, beat)) return true;
    }
    return false;
}

// A loop is cut at its one, so the slower reading's beats counted from the
// file's start hold the loop's strong beats. When its half-beats strike more
// than twice as hard, the slower reading has put its beats on the loop's
// weak places: its half-beats are beats of the faster reading, two and four
// with the snare or the jazz drummer's hat foot on them.
bool halfBeatsOutweighTheStart(const std::vector<double>& o, double beat) {
    const double nd = double(o.size());
    // The loudest onset within two frames; before the start is the loop's end.
    auto near = [&](double x) {
        double m = 0.0;
        for (int d = -2; d <= 2; ++d) {
            double y = x + double(d);
            if (y < 0.0) y += nd;
            if (y < nd) m = std::max(m, sampleAt(o, y));
        }
        return m;
    };
    double on = 0.0, half = 0.0;
    for (double x = 0.0; x + beat / 2.0 < nd; x += beat) {
        on += near(x);
        half += near(x + beat / 2.0);
    }
    return half > 2.0 * on;
}

// Drum loops are played up to about 180 BPM (drum and bass keeps below
// 176). Read above 90, an eighth lasts a third of a second or less, short
// enough that a hit humanized by a few milliseconds, a flam or a ghost note
// pushed late strays between the sixteenths: a boom bap or a funk loop at 95
// shows such strays, and they are no reason to double it past 180.
bool pastDrumTempi(double fastBpm) { return fastBpm > 180.5; }

// A loop holds at least one bar. A file that holds just one at the faster
// of two readings would hold half a bar at the slower, so the faster is its
// tempo: a one-bar loop's comb, with no second bar to confirm the beat,
// easily favours half its tempo.
bool oneBarAtFaster(double fastBpm, double dur) { return std::fabs(dur * fastBpm / 240.0 - 1.0) < 0.04; }

// A loop read at half puts its sixteenths on the slower eighth's straight
// half or, swung, on its swung place, and a few of them between. A slow loop
// whose eighths hold neither, and whose onsets off the grid are a few
// percent, holds strays: a vinyl crackle's clicks (a lo-fi loop's), a flam
// or a late ghost note. They are no faster tempo.
bool onlyStrayOffGrid(const Feel& feel, double offGrid) {
    return offGrid < 0.05 && feel.straight < 0.05 && feel.swung < 0.1 && feel.triplet < 0.1;
}

// A jazz ride read at half its tempo. Its ride strikes every beat with a
// skip note two thirds into beats two and four, its hat foot on two and
// four. At the slower reading the ride fills every eighth, the
// half-beats strike about as hard as the beats, and the skip notes land two
// thirds into the eighths on one side of the slower beat only: the eighths
// after its half-beats, or, with the beat taken on the hat foot, after its
// beats. A slow loop swung that hard with a hit on every eighth spreads its
// swung sixteenths over both sides of the beat (its hats); one whose swung
// notes keep to one side (a ghost note before the backbeat) swings them
// less, or leaves its half-beats soft.
bool rideSkipsOnOneSide(const std::vector<double>& o, const std::vector<double>& h, double hMean, double beat,
                        const Feel& feel) {
    if (feel.straight >= 0.05 || feel.triplet < 0.2 || feel.swung < 0.2 || feel.half < 0.5) return false;
    double onGrid = 0.0, gridLate = 0.0;
    const std::vector<EighthPlace> places = eighthPlaces(h, hMean, beatPhase(o, beat), beat / 2.0, onGrid, gridLate);
    double top = 0.0;
    for (const EighthPlace& p : places) top = std::max(top, p.height);
    const double late = onGrid > 0.0 ? gridLate / onGrid : 0.0;
    double side[2] = {0.0, 0.0};
    for (const EighthPlace& p : places) {
        if (p.height < 0.1 * top) continue;
        double f = p.frac - late;
        if (f < 0.0) f += 1.0;
        if (f > 0.53 && f < 0.74) side[((p.eighth % 2) + 2) % 2] += p.height;
    }
    const double all = side[0] + side[1];
    return all > 0.0 && std::min(side[0], side[1]) <= 0.05 * all;
}

// A 12/8 shuffle read at three quarters of its pulse: its triplet eighths
// fall four to the slower beat, as straight sixteenths, and its backbeat
// strikes hard between, so the slow straight reading would be doubled, to
// 3/2 of the pulse. Read a third faster than the slower reading, at its own
// pulse, the shuffle's kicks and snares are on the beats and its eighths on
// the beat's thirds, with nothing on the straight half: the comb there
// explains it at least as well as the slower reading (0.88-1.17 of it on
// the training kits). The eighths of rock or house at twice the slower
// reading fall on those thirds too, but their backbeat does not, and the
// comb there reaches at most four fifths of the slower reading. Returns
// cands.size() when no such pulse stands.
size_t shufflePulseAtFourThirds(const std::vector<Cand>& cands, size_t slow, const std::vector<double>& o,
                                const std::vector<double>& h, double hMean, double hopSec, float lo, float hi) {
    const double want = cands[slow].bpm * 4.0 / 3.0;
    if (want < double(lo) || want > double(hi)) return cands.size();
    const size_t pulse = bestNear(cands, want);
    if (pulse == cands.size() || cands[pulse].score < 0.85 * cands[slow].score) return cands.size();
    const Feel feel = feelAt(o, h, hMean, 60.0 / cands[pulse].bpm / hopSec);
    return feel.triplet >= 0.15 && feel.straight < 0.1 ? pulse : cands.size();
}

// Straight sixteenths, and nothing swung or on the eighth's thirds, at a
// reading below 70: a loop that slow swings its sixteenths, shuffles them
// or leaves them out, so these are the straight eighth hats of a loop at
// twice the tempo, however soft its half-beats (a rock loop whose kicks
// outweigh its snare strikes them at a tenth to a quarter of its beats).
// A slow four-on-the-floor with sixteenth hats has them too; its clap on
// two and four makes the treble repeat at two beats rather than one (0.7
// as well at one beat), where a loop read at half strikes its snare on
// every slower beat's half (0.84 and more on the training kits). A 12/8
// shuffle read at three quarters of its pulse shows straight sixteenths
// too; where its pulse stands, that pulse is asked first.
bool onlyStraightSixteenthsBelowSeventy(const Feel& feel, double slowBpm, const std::vector<double>& h,
                                        double beat) {
    if (!(slowBpm < 70.0 && feel.straight >= 0.3 && feel.swung < 0.05 && feel.triplet < 0.05)) return false;
    return selfMatchAt(h, beat) >= 0.8 * selfMatchAt(h, 2.0 * beat);
}

// Of two readings an octave apart, the comb favours the slower: half the
// tempo explains every beat too. A loop truly below 70 (a 12/8 shuffle, a
// lo-fi loop) leaves every other beat of the faster reading empty, and the
// comb there falls to seven tenths of the slower reading or less on the
// training kits. When the faster reading explains the loop nearly as well,
// the loop is at that tempo, read at half (a trap's, a techno's or a jazz
// ride's swung hats would otherwise keep the slower reading as its swing).
// A loop of nothing but beats and eighths fits both readings alike and
// keeps the slower, as everywhere else.
bool fasterNearlyAsGoodBelowSeventy(const std::vector<Cand>& cands, size_t slow, size_t fast, const Feel& feel) {
    if (feel.straight + feel.swung + feel.triplet < 0.05) return false;
    return cands[slow].bpm < 70.0 && cands[fast].score >= 0.85 * cands[slow].score;
}

// Of two tempi an octave apart that both lie in the range, the comb above
// favours the slower: half the tempo explains every beat of the loop too. A
// drum loop's finest steps are its sixteenths, so the slower reading is kept
// unless it would leave onsets between its sixteenths (the faster reading's
// off-beat sixteenths); then the loop is at the faster. A loop with nothing
// but beats and eighths keeps the slower reading, and a tempo written in the
// name is not second-guessed.
size_t octaveChoice(const Sample& sample, const std::vector<Cand>& cands, size_t best, const std::vector<double>& o,
                    const std::vector<double>& h, double hMean, double hopSec, double dur, float lo, float hi,
                    float hint) {
    const double t = cands[best].bpm;
    if (namedTempo(t, hint)) return best;
    // Both readings in the caller's range and in the sweep: a style's range
    // already settles the octave.
    auto inRange = [&](double v) { return v >= double(lo) && v <= double(hi) && v >= 59.5 && v <= 200.5; };
    if (!inRange(t)) return best;
    double other = 0.0;
    if (inRange(2.0 * t))
        other = 2.0 * t;
    else if (inRange(t / 2.0))
        other = t / 2.0;
    else
        return best;
    // The other reading: the best candidate within about a sweep step of it.
    const size_t alt = bestNear(cands, other);
    if (alt == cands.size()) return best;
    const size_t slow = other > t ? best : alt;
    const size_t fast = other > t ? alt : best;
    if (oneBarAtFaster(cands[fast].bpm, dur)) return fast;
    const double beat = 60.0 / cands[slow].bpm / hopSec;
    // Read at the right tempo no clear onset falls there at all; a few
    // percent is the faster reading's sixteenths.
    const Feel feel = feelAt(o, h, hMean, beat);
    // The faster reading's beats, asked before the feel below: read at half,
    // a garage's swung hats, a drum and bass's ghost notes or a jazz ride's
    // skip notes look like the slower tempo's swing or a 12/8 shuffle's
    // thirds, and those checks would keep the slower reading.
    if (!pastDrumTempi(cands[fast].bpm) &&
        (halfBeatsOutweighTheStart(o, beat) || backbeatOnSlowHalfBeats(sample, o, hopSec, beat) ||
         rideSkipsOnOneSide(o, h, hMean, beat, feel)))
        return fast;
    // A 12/8 shuffle read at three quarters of its pulse scores well at
    // twice that reading too: where its pulse stands, the checks below
    // decide.
    if (!pastDrumTempi(cands[fast].bpm) && fasterNearlyAsGoodBelowSeventy(cands, slow, fast, feel) &&
        shufflePulseAtFourThirds(cands, slow, o, h, hMean, hopSec, lo, hi) == cands.size())
        return fast;
    // A 12/8 shuffle: the beat's thirds struck and its half left empty. Its
    // pulse is the dotted quarter, the slower reading; the faster one would
    // put every other beat where nothing plays. Its triplets leave the
    // eighth's straight half empty too: straight hits there beside thirds
    // are the faster reading's swung sixteenths (a garage or trap hat) with
    // its straight eighths, swing near two thirds landing on a third here.
    if (feel.triplet >= 0.15 && feel.half < 0.25 && feel.straight < 0.1) return slow;
    // Sixteenths swung at the slower reading (a boom bap's or lo-fi's hats and
    // ghost notes) with no straight ones are that tempo's feel, unless the
    // half-beats hit nearly as hard as the beats: then they may carry the
    // faster reading's backbeat, and the grid below decides.
    if ((feel.swung >= 0.05 || feel.triplet >= 0.05) && feel.straight < 0.05 && feel.half < 0.7) return slow;
    if (!pastDrumTempi(cands[fast].bpm)) {
        const double offGrid = offGridShare(o, h, hMean, beat);
        if (offGrid > 0.015 && !onlyStrayOffGrid(feel, offGrid)) return fast;
    }
    // Straight sixteenths at a reading below 70 whose half-beats strike
    // hard: a loop that slow swings, shuffles or leaves its sixteenths out;
    // these are the straight eighth hats of a loop at twice the tempo (rock,
    // house, drum and bass read at half), its kicks and snares landing on the
    // slow reading's half-beats. A slow four-on-the-floor's half-beats carry
    // only its hats.
    if (feel.straight >= 0.2 && feel.half >= 0.3 && cands[slow].bpm < 70.0) {
        const size_t pulse = shufflePulseAtFourThirds(cands, slow, o, h, hMean, hopSec, lo, hi);
        return pulse != cands.size() ? pulse : fast;
    }
    if (onlyStraightSixteenthsBelowSeventy(feel, cands[slow].bpm, h, beat)) {
        const size_t pulse = shufflePulseAtFourThirds(cands, slow, o, h, hMean, hopSec, lo, hi);
        return pulse != cands.size() ? pulse : fast;
    }
    return slow;
}

// A drum and bass two-step strikes its second kick two and a half beats
// after the first. In a file with a ring-out no wrap-around contradicts that
// span, and the comb can take it for the beat (a loop at 170 read at 68).
// Read there, the loop's eighths land all over the slower grid, between its
// sixteenths; read at five halves of it, nothing does. Such a reading, if it
// explains the loop at least half as well and is a drum tempo, is the loop's.
size_t twoAndAHalfBeats(const std::vector<Cand>& cands, size_t best, const std::vector<double>& o,
                        const std::vector<double>& h, double hMean, double hopSec, float lo, float hi, float hint) {
    const double t = cands[best].bpm;
    if (namedTempo(t, hint)) return best;
    const double want = 2.5 * t;
    if (want < double(lo) || want > double(hi) || pastDrumTempi(want)) return best;
    const size_t alt = bestNear(cands, want);
    if (alt == cands.size() || cands[alt].score < 0.5 * cands[best].score) return best;
    if (offGridShare(o, h, hMean, 60.0 / t / hopSec) < 0.3) return best;
    return offGridShare(o, h, hMean, 60.0 / cands[alt].bpm / hopSec) < 0.05 ? alt : best;
}

// A reading that folds out of the caller's range would be clamped to its
// edge, a tempo the loop does not have. Such a winner is often a third off
// the loop's beat: a trap's triplet rolls repeat at two thirds of its tempo
// and can outscore its beat. A reading within the range at 3/2 or 2/3 of the
// winner (or an octave from there) that explains the loop at least half as
// well is the loop's tempo; without one the clamp stands.
size_t thirdWithinRange(const std::vector<Cand>& cands, size_t best, float lo, float hi) {
    const double t = cands[best].bpm;
    const double folded = double(foldTempo(float(t), lo, hi));
    if (folded >= double(lo) - 0.5 && folded <= double(hi) + 0.5) return best;
    const size_t pick = bestWhere(cands, [&](const Cand& c) {
        if (c.bpm < double(lo) || c.bpm > double(hi) || c.score < 0.5 * cands[best].score) return false;
        bool third = false;
        for (const double ratio : {1.5, 2.0 / 3.0, 0.75, 4.0 / 3.0, 3.0, 1.0 / 3.0})
            if (std::fabs(c.bpm - ratio * t) <= 0.012 * ratio * t) third = true;
        return third;
    });
    return pick == cands.size() ? best : pick;
}

// How far `t`, or the octave of it nearest the range, lies outside the
// range, as a share of the edge it passes (0 within the range), and that
// edge.
double octaveOutside(double t, float lo, float hi, double& edge) {
    double far = 1e9;
    edge = double(lo);
    for (double v = t / 16.0; v <= t * 16.0; v *= 2.0) {
        double d = 0.0, e = v;
        if (v < double(lo)) {
            d = (double(lo) - v) / double(lo);
            e = double(lo);
        } else if (v > double(hi)) {
            d = (v - double(hi)) / double(hi);
            e = double(hi);
        }
        if (d < far) {
            far = d;
            edge = e;
        }
    }
    return far;
}

// A reading out of the range whose octaves all lie well past its edges
// (more than 3 %) is no tempo the loop was played at near the range: an
// odd ratio of its beat (four bars and a ring-out read as five, a figure's
// span), and clamping it to an edge gives a tempo the loop does not have.
// The best reading within the range is then the loop's, when it explains
// the loop at least two fifths as well; a loop whose in-range readings
// explain it worse than that keeps the clamp. A reading just past an edge
// is a loop played a little beyond its style's tempi (see the clamp).
size_t bestWithinRange(const std::vector<Cand>& cands, size_t best, float lo, float hi) {
    double edge = 0.0;
    if (octaveOutside(cands[best].bpm, lo, hi, edge) <= 0.03) return best;
    const size_t pick = bestWhere(cands, [&](const Cand& c) { return c.bpm >= double(lo) && c.bpm <= double(hi); });
    return pick != cands.size() && cands[pick].score >= 0.4 * cands[best].score ? pick : best;
}

// Whether `c` lies a third from `t` or from an octave of it (3/2 or 4/3 of
// an octave of `t`, within 2 %).
bool aThirdApart(double c, double t) {
    double r = c / t;
    for (int i = 0; i < 8 && r < 1.0; ++i) r *= 2.0;
    for (int i = 0; i < 8 && r >= 2.0; ++i) r /= 2.0;
    return std::fabs(r - 1.5) <= 0.02 * 1.5 || std::fabs(r - 4.0 / 3.0) <= 0.02 * 4.0 / 3.0;
}

// A loop is cut to one, two, four or eight bars.
bool aLoopsBarCount(int32_t bars) { return bars == 1 || bars == 2 || bars == 4 || bars == 8; }

// A reading still well out of the range after the rules above (more than
// 3 % past it, see the clamp) would be clamped to an edge, a tempo the loop
// was not played at. A reading within the range at which the file holds a
// loop's count of whole bars is the loop's own tempo, even when the comb
// favours a reading that is no simple ratio of it (a percussion kit's claps
// and shakers, repeating at an odd span). A reading a third from the winner is another
// matter: there the whole bars may be the triplet pulse of a shuffle played
// below the range, and whether the third explains the loop well enough is
// already asked above. Without such a reading the clamp stands.
size_t wholeBarsWithinRange(const std::vector<Cand>& cands, size_t best, float lo, float hi) {
    double edge = 0.0;
    const double t = cands[best].bpm;
    const double folded = double(foldTempo(float(t), lo, hi));
    if (folded >= double(lo) - 0.5 && folded <= double(hi) + 0.5) return best;
    if (octaveOutside(t, lo, hi, edge) <= 0.03) return best;
    const size_t pick = bestWhere(cands, [&](const Cand& c) {
        return aLoopsBarCount(c.bars) && c.bpm >= double(lo) && c.bpm <= double(hi) && !aThirdApart(c.bpm, t);
    });
    return pick == cands.size() ? best : pick;
}

// Whether something strikes within the last `frames` of the file: a loop
// cut to whole bars plays on to its end, one bounced with its ring-out ends
// in a tail where nothing does.
bool strikesNearTheEnd(const std::vector<double>& env, const std::vector<double>& slope, double frames) {
    const size_t n = env.size();
    const size_t from = frames >= double(n) ? 0 : n - size_t(frames);
    return firstStrike(env, from) < n || firstStrike(slope, from) < n;
}

// The comb's peak drifts with the loop's feel: humanized or swung onsets
// pull the fine tempo a few percent off (a garage at 129.6 read 135.5, a
// lo-fi at 72.6 read 70.5), and at the reading the file then holds no whole
// bars. A loop that plays on to its end (no ring-out) is cut to whole bars,
// so a reading within the range 1 to 6.5 % off the winner at which the file
// holds a loop's count of them, and that explains the loop at least half as
// well, is its tempo. A file with a tail holds its bars and
// the tail: there the whole-bar reading would count the tail as bars. A
// tempo written in the name is not second-guessed.
size_t nearWholeBars(const std::vector<Cand>& cands, size_t best, const std::vector<double>& env,
                     const std::vector<double>& slope, double hopSec, float lo, float hi, float hint) {
    if (namedTempo(cands[best].bpm, hint)) return best;
    const double f = double(foldTempo(float(cands[best].bpm), lo, hi));
    if (f < double(lo) || f > double(hi)) return best;
    const size_t pick = bestWhere(cands, [&](const Cand& c) {
        if (!aLoopsBarCount(c.bars) || c.bpm < double(lo) || c.bpm > double(hi)) return false;
        const double off = std::fabs(f - c.bpm) / c.bpm;
        return off >= 0.01 && off <= 0.065;
    });
    if (pick == cands.size() || cands[pick].score < 0.5 * cands[best].score) return best;
    return strikesNearTheEnd(env, slope, 60.0 / cands[pick].bpm / hopSec) ? pick : best;
}

// A file read as one bar, give or take 4 % (as the bars are counted below,
// at the tempo folded into the range), is one bar: the tempo that fits it
// exactly is the loop's. With no second bar to pin the beat, the comb of a
// single bar follows its humanized or swung hits (a trap's rolls, a
// techno's off-beat hats) and the sweep's step nearest them can outscore the
// bar's own tempo by a few percent. A loop with a ring-out holds more than
// its bar and reads farther off; a tempo written in the name stands.
double oneBarTempo(double t, double dur, float lo, float hi, float hint) {
    if (namedTempo(t, hint)) return t;
    const double folded = double(foldTempo(float(t), lo, hi));
    return std::fabs(dur * folded / 240.0 - 1.0) < 0.04 ? 240.0 / dur : t;
}

// The tempo stored for a reading: folded into the range in single
// precision and rounded to a tenth.
float rangedBpm(double tempo, float lo, float hi) {
    float bpm = float(roundHalfAway(double(foldTempo(float(tempo), lo, hi)) * 10.0) / 10.0);
    if (bpm < lo - 0.5f || bpm > hi + 0.5f) {
        // A loop played just past the range (an octave of its reading within
        // 3 % of an edge) is clamped to that edge: at 127 under 118..126 it
        // folds to 63.5, below the range, yet 126 is the nearest tempo the
        // range allows. Farther out, the plain clamp.
        double edge = 0.0;
        bpm = octaveOutside(tempo, lo, hi, edge) <= 0.03 ? float(edge) : std::clamp(bpm, lo, hi);
    }
    return bpm;
}

// Bars. A loop bounced with its ring-out holds its bars and then a tail
// shorter than a bar in which nothing strikes: it counts the bars before
// the tail. A file that goes on playing past its last whole bar (a hit
// there, where the next bar would begin) holds no whole number of bars (0).
int32_t barsHeld(const std::vector<double>& env, float bpm, double dur, double hopSec) {
    const size_t n = env.size();
    const double beat = 60.0 / double(bpm) / hopSec;
    const double beats = dur * double(bpm) / 60.0;
    const double q = roundHalfAway(beats / 4.0);
    if (q >= 1.0 && q < 1e6 && std::fabs(beats / 4.0 - q) < 0.04) return int32_t(q);
    const double whole = std::floor(beats / 4.0);
    // Two frames of slack: a hit on the bar line may show a frame early.
    const double tailFrom = whole * 4.0 * beat - 2.0;
    if (whole >= 1.0 && whole < 1e6 && tailFrom < double(n) && firstStrike(env, size_t(tailFrom)) == n)
        return int32_t(whole);
    return 0;
}

// A reading that fits no whole number of bars into a file that plays to its
// end is no loop's tempo: a loop is cut at its bars, and its hits go on to
// the file's end, as the last hits of a bar lead round to its one. Its
// last strike then lies no farther from the end than the loop's longest
// gap between two strikes; a ring-out lies farther (a file with one holds
// its bars before the tail, which the bar count above allows for). The
// comb can still favour a reading off the bars: a trap's rolls, a dembow's
// or a funk's syncopation, a one-bar loop of few hits. The best reading
// that fits whole bars and folds into the range is then the loop's, when it
// explains the loop at least two fifths as well. Returns cands.size() when
// none does or the file rings out.
size_t wholeBarsOfAFilePlayedToItsEnd(const std::vector<Cand>& cands, size_t best, const std::vector<double>& env,
                                      float lo, float hi) {
    const size_t n = env.size();
    size_t last = 0, longest = 0;
    for (size_t i = firstStrike(env, 0); i < n; i = firstStrike(env, i + 4)) {
        longest = std::max(longest, i - last);
        last = i;
    }
    if (n - last > longest) return cands.size();
    const size_t pick = bestWhere(cands, [&](const Cand& c) {
        const double folded = double(foldTempo(float(c.bpm), lo, hi));
        return c.bars != 0 && folded >= double(lo) && folded <= double(hi);
    });
    if (pick == cands.size() || cands[pick].score < 0.4 * cands[best].score) return cands.size();
    return pick;
}

// A loop is cut to one, two, four or eight bars. A reading at which the
// file holds six whole bars (or twelve) is a loop of four (or eight) read
// at 3/2 of its tempo: a 12/8 shuffle's triplet eighths, read as straight
// sixteenths of a faster beat, give it three of that beat to two of its
// own. A ring-out is shorter than a bar, so it cannot pass for the two bars
// more. When the reading at two thirds folds into the range, holds the
// loop's four (or eight) bars and explains the loop at least half as well
// (the shuffles of the training kits score the same there; a sparse loop
// whose six bars come from a reading off its beat scores a twentieth), it
// is the loop's tempo. A tempo written in the name stands. Returns
// cands.size() when no such reading stands.
size_t wholeBarsAtTwoThirds(const std::vector<Cand>& cands, size_t best, float bpm, int32_t bars,
                            const std::vector<double>& env, double dur, double hopSec, float lo, float hi,
                            float hint) {
    if ((bars != 6 && bars != 12) || namedTempo(double(bpm), hint)) return cands.size();
    const size_t third = bestNear(cands, double(bpm) * 2.0 / 3.0);
    if (third == cands.size() || cands[third].score < 0.5 * cands[best].score) return cands.size();
    const float slower = rangedBpm(cands[third].bpm, lo, hi);
    if (slower < lo || slower > hi) return cands.size();
    return barsHeld(env, slower, dur, hopSec) == bars / 3 * 2 ? third : cands.size();
}

}  // namespace

LoopMatch matchLoop(const Sample& sample, float minBpm, float maxBpm, const std::string& name) {
    const size_t frames = sample.left.size();
    const double rate = sample.rate > 0 ? double(sample.rate) : 44100.0;
    const double dur = double(frames) / rate;
    if (dur < 1.0) return failed(kTooShort);
    if (dur > 120.0) return failed(kTooLong);
    const double hopSec = sample.rate >= 1 ? double(kHop) / double(sample.rate) : double(kHop) / 44100.0;
    if (frames < kHop) return failed(kNoHits);

    // A bound that is not a number is no wish. The lower bound is held below
    // a thousand: past that a beat is shorter than a few envelope frames and
    // the beat-by-beat searches below would run without end.
    const float lo = minBpm > 40.0f ? std::min(minBpm, 1000.0f) : 40.0f;
    const float hi = std::max(maxBpm < 240.0f ? maxBpm : 240.0f, lo + 1.0f);

    // Envelope: the energy of each block with its slope weighted in, so that
    // a click and a thud rise alike, taken to the fourth root to tame loud
    // kicks against quiet hats.
    //
    // Beside it, the slope's energy alone, the slope running on across
    // blocks: the hats, shakers and ghost notes that carry a swing. The full
    // envelope sees a long low kick (an 808, a house kick's tail) ripple from
    // block to block, since 256 samples hold a fraction of its period, and
    // those ripples rise as high as a quiet swung hat on top of the tail; the
    // slope hardly hears below a few hundred hertz.
    const size_t n = frames / kHop;
    std::vector<double> env(n), slope(n);
    const float* left = sample.left.data();
    const float* right = sample.right.data();
    const size_t rightFrames = sample.right.size();
    double last = 0.0;
    for (size_t b = 0; b < n; ++b) {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0, prev = 0.0;
        for (size_t i = b * kHop, end = i + kHop; i < end; ++i) {
            const double r = i < rightFrames ? double(right[i]) : double(left[i]);
            double m = (double(left[i]) + r) / 2.0;
            if (!std::isfinite(m)) m = 0.0;
            m = std::clamp(m, -4.0, 4.0);
            s1 += m * m;
            s2 += (m - prev) * (m - prev);
            s3 += (m - last) * (m - last);
            prev = m;
            last = m;
        }
        const double e = (4.0 * s2 + s1) / 256.0;
        env[b] = e == 0.0 ? 0.0 : e == 1.0 ? 1.0 : dm::exp(dm::log(e) * 0.25);
        const double h = s3 / 256.0;
        slope[b] = h == 0.0 ? 0.0 : dm::exp(dm::log(h) * 0.25);
    }
    const bool buried = hitsOnlyInTheTreble(env, slope);
    const std::vector<double> o = onsetCurve(buried ? slope : env, 3);
    double total = 0.0;
    for (double v : o) total += v;
    if (n < 32 || total <= 1e-6 || (!buried && firstStrike(env, 0) == n)) return failed(kNoHits);

    // Candidates: tempi that fit a whole number of bars into the file first,
    // then the sweep. Ties go to the first, so the order matters.
    std::vector<Cand> cands;
    cands.reserve(8 + 281);
    for (int32_t bars : {1, 2, 3, 4, 6, 8, 12, 16}) {
        const double t = 240.0 * double(bars) / dur;
        if (t >= 50.0 && t <= 240.0) cands.push_back({t, 0.0, bars});
    }
    for (int k = 0; k <= 280; ++k) cands.push_back({60.0 + 0.5 * double(k), 0.0, 0});

    const float hint = bpmFromName(name);
    for (Cand& c : cands) {
        const double p = 60.0 / c.bpm / hopSec;
        c.score = combScore(o, p) + 0.5 * combScore(o, p / 2.0) + 0.25 * combScore(o, p / 4.0);
        if (c.bars > 0) c.score *= 1.25;
        if (std::fabs(double(foldTempo(float(c.bpm), lo, hi)) - c.bpm) > 0.01) c.score *= 0.8;
        if (namedTempo(c.bpm, hint)) c.score *= 1.5;
    }
    size_t best = 0;
    for (size_t i = 1; i < cands.size(); ++i)
        if (cands[i].score > cands[best].score) best = i;

    // The slope's onsets: the hats, shakers and ghost notes (see the envelope).
    const std::vector<double> h = onsetCurve(slope);
    const double hMean = meanOf(h);

    // A two-step's span read as the beat is already an octave choice: the
    // span is five eighths of the faster reading, not five sixteenths of the
    // slower one.
    const size_t twoStep = twoAndAHalfBeats(cands, best, o, h, hMean, hopSec, lo, hi, hint);
    best = twoStep != best ? twoStep : octaveChoice(sample, cands, best, o, h, hMean, hopSec, dur, lo, hi, hint);
    best = thirdWithinRange(cands, best, lo, hi);
    best = bestWithinRange(cands, best, lo, hi);
    best = wholeBarsWithinRange(cands, best, lo, hi);
    best = nearWholeBars(cands, best, env, slope, hopSec, lo, hi, hint);

    const double tempo = oneBarTempo(cands[best].bpm, dur, lo, hi, hint);
    float bpm = rangedBpm(tempo, lo, hi);
    int32_t bars = barsHeld(env, bpm, dur, hopSec);
    if (bars == 0) {
        const size_t whole = wholeBarsOfAFilePlayedToItsEnd(cands, best, env, lo, hi);
        if (whole != cands.size()) {
            bpm = rangedBpm(cands[whole].bpm, lo, hi);
            bars = barsHeld(env, bpm, dur, hopSec);
        }
    }
    const size_t fourBars = wholeBarsAtTwoThirds(cands, best, bpm, bars, env, dur, hopSec, lo, hi, hint);
    if (fourBars != cands.size()) {
        bpm = rangedBpm(cands[fourBars].bpm, lo, hi);
        bars = barsHeld(env, bpm, dur, hopSec);
    }

    LoopMatch m;
    m.bpm = bpm;
    m.bars = bars;
    const double nd = double(n);
    const double beat = 60.0 / double(bpm) / hopSec;
    const double beats = dur * double(bpm) / 60.0;

    const double phase = beatPhase(o, beat);

    // Swing: where the peaks between the eighths fall within the eighth,
    // read from the slope's onsets (see the envelope above). The beat's phase
    // comes from the full envelope, where a kick's low attack peaks later
    // than a hat's; the hats on the eighths show by how much, and the places
    // between are taken from them: a swing is the off-beat sixteenth's place
    // against the hats that are on the grid.
    double onGrid = 0.0, gridLate = 0.0;
    std::vector<std::pair<double, double>> between;  // (place within the eighth, height)
    for (const EighthPlace& p : eighthPlaces(h, hMean, phase, beat / 2.0, onGrid, gridLate))
        if (!p.onGrid) between.push_back({p.frac, p.height});
    double offBeat = 0.0;
    for (auto& [frac, height] : between) {
        if (onGrid > 0.0) frac -= gridLate / onGrid;
        if (frac > 0.4 && frac < 0.82) offBeat += height;
    }
    double bestCentre = 0.5, bestScore = 0.0, straightScore = 0.0;
    for (int k = 45; k <= 80; ++k) {
        const double c = double(k) / 100.0;
        double s = 0.0;
        for (const auto& [frac, height] : between) {
            const double z = (frac - c) / 0.03;
            s += height * dm::exp(-0.5 * z * z);
        }
        if (k == 50) straightScore = s;
        if (s > bestScore) {
            bestScore = s;
            bestCentre = c;
        }
    }
    m.swing = 0.5f;
    if (0.12 * onGrid < offBeat && bestCentre >= 0.53 && bestScore > 1.3 * straightScore)
        m.swing = float(std::min(roundHalfAway(bestCentre * 100.0) / 100.0, 0.75));

    // Groove: per sixteenth of the beat, the timing offset (within 25 ms of
    // its swung place) that collects the most onset, and how much it collects.
    if (phase + beat < nd) {
        const double s16 = 60000.0 / double(bpm) / 4.0;
        const double hopMs = hopSec * 1000.0;
        const double shift = (2.0 * double(m.swing) - 1.0) * s16;
        const double nominal[4] = {0.0, s16 + shift, 2.0 * s16, 3.0 * s16 + shift};
        int bestOff[4];
        double strength[4];
        for (int j = 0; j < 4; ++j) {
            bestOff[j] = -25;
            strength[j] = 0.0;
            double bestSum = 0.0;
            for (int k = -25; k <= 25; ++k) {
                double s = 0.0;
                for (int b = 0;; ++b) {
                    const double at = phase + double(b) * beat;
                    if (at + beat >= nd) break;
                    const double x = at + (nominal[j] + double(k)) / hopMs;
                    if (x < 0.0) continue;
                    const size_t i = size_t(x);
                    if (i + 1 >= n) continue;
                    const double f = x - double(i);
                    s += (1.0 - f) * o[i] + f * o[i + 1];
                }
                if (k == -25 || s > bestSum) {
                    bestSum = s;
                    bestOff[j] = k;
                }
            }
            strength[j] = std::max(0.0, bestSum);
        }
        const double maxS = std::max(std::max(strength[0], strength[1]), std::max(strength[2], strength[3]));
        if (maxS > 0.0) {
            m.grooveMs.resize(16);
            m.grooveVel.resize(16);
            for (int i = 0; i < 16; ++i) {
                const int j = i % 4;
                m.grooveMs[i] = j == 0 || strength[j] < 0.25 * maxS
                                    ? 0.0f
                                    : float(std::clamp(bestOff[j] - bestOff[0], -25, 25));
                m.grooveVel[i] = float(std::clamp(strength[j] * 0.35 / maxS + 0.7, 0.7, 1.05));
            }
        }
    }

    // Density: clear onsets per beat, counted on the slope's onsets for the
    // reason the swing is: on the full envelope every long kick's rippling
    // tail counts as a run of onsets, and a kick on the one with two hats
    // would read as busy.
    int count = 0;
    for (size_t i = 1; i + 1 < n; ++i)
        if (h[i] > 3.0 * hMean && h[i] >= h[i - 1] && h[i] > h[i + 1]) ++count;
    m.density = int32_t(std::clamp(roundHalfAway(double(count) / std::max(beats, 1.0) * 25.0), 0.0, 100.0));

    m.ok = true;
    char barsText[32] = "";
    if (m.bars > 0) std::snprintf(barsText, sizeof barsText, ", %d bar%s", int(m.bars), m.bars == 1 ? "" : "s");
    char swingText[32] = "straight";
    if (m.swing > 0.5f)
        std::snprintf(swingText, sizeof swingText, "swing %d%%", int(roundHalfAway(double(m.swing) * 100.0)));
    const char* feel = m.density < 36 ? "sparse" : m.density < 65 ? "medium" : "busy";
    char text[160];
    std::snprintf(text, sizeof text, "%.1f BPM%s, %s, %s", double(m.bpm), barsText, swingText, feel);
    m.text = text;
    return m;
}

}  // namespace tbx
