/*
 * Lays a synthesised chordal backing under an already rendered drum loop, giving a music snippet
 * whose tempo, swing and length are those of the loop's spec. One function draws from a seed which
 * instruments play and how loud the drums sit; the other picks a key, progression and figures from
 * the spec's own seed and walks the loop chord by chord. Every note is summed in double precision
 * into one shared stereo bed, which wraps or cuts at the loop's end. Only then are the drums
 * levelled against the bed, both mixed, and the result scaled to a fixed peak.
 */
#include "demolib/music.h"

#include <algorithm>
#include <cmath>

#include "generator/rng.h"
#include "model/dm.h"

namespace tbxdemo {

namespace {

namespace dm = tbx::dm;

constexpr double kTwoPi = 6.283185307179586;
constexpr uint64_t kMusicSalt = 0x6d75736963626564ull;

double hz(double midi) { return 440.0 * dm::exp((midi - 69.0) * 0.057762265046662105); }  // ln 2 / 12

// One voice's sample at `t` seconds into a note of frequency `f`.
double wave(const double* harmonics, int count, double stretch, double f, double t, double decayPerHarmonic) {
    // Sums sine partials. A positive `stretch` pushes upper ones sharp as in a stiff string: with
    // 0.0004 the eighth lies near 8.1 f instead of 8 f. A positive `decayPerHarmonic` makes higher
    // partials die sooner.
    double v = 0;
    for (int k = 1; k <= count; ++k) {
        const double a = harmonics[k - 1];
        if (a == 0.0) continue;
        const double fk = k * f * std::sqrt(1.0 + stretch * k * k);
        double cycles = fk * t;
        // Keeps only the fraction of a cycle, so the sine's argument stays within one turn however
        // long the note runs.
        cycles -= std::floor(cycles);
        double s = a * dm::sin(kTwoPi * cycles);
        if (decayPerHarmonic > 0) s *= dm::exp(-t * decayPerHarmonic * std::pow(double(k), 0.7));
        v += s;
    }
    return v;
}

struct Buffer {
    std::vector<double> left, right;
    bool wrap = false;
    int rate = 44100;
    void add(int64_t i, double l, double r) {
        const int64_t n = int64_t(left.size());
        // The second remainder brings negative positions into range too: with n = 100, -3 becomes
        // 97. Without wrapping, samples outside the buffer are dropped.
        if (wrap) i = ((i % n) + n) % n;
        if (i < 0 || i >= n) return;
        left[size_t(i)] += l;
        right[size_t(i)] += r;
    }
};

enum class Kind { pad, bass, arpeggio, pluck };

// Adds one note: `at` and `length` in seconds, `gain` its level, `pan` -1..1.
void note(Buffer& out, Kind kind, double midi, double at, double length, double gain, double pan) {
    static const double kPad[6] = {1.0, 0.5, 0.33, 0.25, 0.2, 0.16};
    static const double kBass[3] = {1.0, 0.4, 0.2};
    static const double kSquare[7] = {1.0, 0.0, 0.33, 0.0, 0.2, 0.0, 0.14};
    static const double kPiano[8] = {1.0, 0.44, 0.27, 0.19, 0.14, 0.11, 0.09, 0.08};
    const double f = hz(midi);
    // The release is added after `length`, so a pad sounds 0.3 s longer than asked and overlaps
    // the next chord.
    const double release = kind == Kind::pad ? 0.3 : kind == Kind::pluck ? 0.15 : 0.03;
    const int64_t first = int64_t(std::floor(at * out.rate));
    const int64_t count = int64_t((length + release) * out.rate);
    // Equal-power panning: the squares of both gains add up to the square of `gain`, so the centre
    // gets about 0.707 of it on each side.
    const double gl = gain * std::sqrt(0.5 * (1.0 - pan)), gr = gain * std::sqrt(0.5 * (1.0 + pan));
    for (int64_t n = 0; n < count; ++n) {
        const double t = double(n) / out.rate;
        double env = 1.0, v = 0.0;
        switch (kind) {
            case Kind::pad:
                env = std::min(1.0, t / 0.25);
                // Two copies a little apart: the slow beating of a pad.
                v = 0.5 * (wave(kPad, 6, 0.0, f * 1.004, t, 0) + wave(kPad, 6, 0.0, f * 0.996, t, 0));
                break;
            case Kind::bass:
                env = std::min(1.0, t / 0.005) * (0.5 + 0.5 * dm::exp(-t / 0.4));
                v = wave(kBass, 3, 0.0, f, t, 0);
                break;
            case Kind::arpeggio:
                env = std::min(1.0, t / 0.002) * dm::exp(-t / 0.14);
                v = wave(kSquare, 7, 0.0, f, t, 0);
                break;
            case Kind::pluck:
                env = std::min(1.0, t / 0.002);
                v = wave(kPiano, 8, 0.0004, f, t, 1.1);
                break;
        }
        if (t > length) env *= std::max(0.0, 1.0 - (t - length) / release);
        out.add(first + n, gl * env * v, gr * env * v);
    }
}

// Chords as (root above the key, minor), four to a progression.
struct Chord {
    int root;
    bool minor;
};
// The first four rows keep to the major scale of the key, the last two to its natural minor.
constexpr Chord kProgressions[][4] = {
    {{0, false}, {7, false}, {9, true}, {5, false}},  {{9, true}, {5, false}, {0, false}, {7, false}},
    {{2, true}, {7, false}, {0, false}, {9, true}},   {{0, false}, {5, false}, {7, false}, {5, false}},
    {{0, true}, {8, false}, {3, false}, {10, false}}, {{0, true}, {5, true}, {7, true}, {0, true}},
};

}  // namespace

MusicMix musicMixOf(uint64_t seed) {
    SplitMix r{tbx::mix(seed ^ kMusicSalt)};
    MusicMix m;
    // Any non-empty set of the four instruments.
    const int set = 1 + int(r.next() % 15);
    m.pad = set & 1;
    m.bass = set & 2;
    m.arpeggio = set & 4;
    m.pluck = set & 8;
    // Otherwise `drumsDb` keeps its default.
    if (r.uni() < 0.5) m.drumsDb = -24.0 + 14.0 * r.uni();
    return m;
}

// `left` and `right` hold the drums on entry and the finished mix on return, at the same length;
// `right` must be at least as long as `left`.
void mixMusic(const LoopSpec& spec, const MusicMix& mix, std::vector<float>& left, std::vector<float>& right) {
    // All draws are made in a fixed order whether or not an instrument plays, so switching one off
    // leaves the notes of the others unchanged. A new draw placed between them would change what
    // existing seeds give.
    SplitMix r{tbx::mix(spec.seed ^ kMusicSalt ^ 0x5a5a)};
    Buffer bed;
    bed.rate = spec.rate;
    bed.wrap = spec.cyclic;
    bed.left.assign(left.size(), 0.0);
    bed.right.assign(left.size(), 0.0);
    const double beat = 60.0 / spec.bpm, sixteenth = beat / 4.0;
    const int key = 36 + int(r.next() % 12);
    const Chord* prog = kProgressions[r.next() % (sizeof kProgressions / sizeof kProgressions[0])];
    // A chord a bar, two when the snippet is one bar long.
    const int chords = spec.bars == 1 ? 2 : spec.bars;
    // Four beats, or two in a one-bar loop: 2 s or 1 s at 120 BPM.
    const double chordLen = spec.bars * 4 * beat / chords;
    const int bassFigure = int(r.next() % 3), pluckFigure = int(r.next() % 3);
    // How late every second sixteenth comes: nothing at swing 0.5, half a sixteenth at 0.75.
    const double swingShift = (2.0 * spec.swing - 1.0) * sixteenth;
    const double arpPan = r.range(-0.6, 0.6), pluckPan = r.range(-0.3, 0.3);
    for (int c = 0; c < chords; ++c) {
        const Chord& ch = prog[c % 4];
        const double at = c * chordLen;
        const int root = key + ch.root;
        const int tones[4] = {0, ch.minor ? 3 : 4, 7, 12};
        if (mix.pad)
            for (int k = 0; k < 3; ++k) note(bed, Kind::pad, root + 24 + tones[k], at, chordLen, 0.10, k - 1.0);
        if (mix.bass) {
            // Eighths walking root, root, fifth, octave; quarters; or 3-3-2.
            static const double kEighths[8] = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
            static const double kQuarters[4] = {0, 1, 2, 3};
            static const double kTresillo[3] = {0, 1.5, 3};
            const double* beats = bassFigure == 0 ? kEighths : bassFigure == 1 ? kQuarters : kTresillo;
            const int n = bassFigure == 0 ? 8 : bassFigure == 1 ? 4 : 3;
            // Rounded because the division may land just below a whole number of beats.
            const int per = int(chordLen / beat + 0.5);
            for (int bar = 0; bar * 4 < per; ++bar)
                for (int i = 0; i < n; ++i) {
                    const double b = bar * 4 + beats[i];
                    // A two-beat chord plays only the first half of the figure: 3-3-2 keeps 0 and
                    // 1.5 and loses 3.
                    if (b >= per) break;
                    // A note lasts nine tenths of the way to the next one, the last one counting
                    // to the end of the bar.
                    const double next = i + 1 < n ? beats[i + 1] : 4.0;
                    const int step = i % 4 == 2 ? 7 : i % 4 == 3 ? 12 : 0;
                    note(bed, Kind::bass, root + 12 + step, at + b * beat, (next - beats[i]) * beat * 0.9, 0.35, 0);
                }
        }
        if (mix.arpeggio) {
            const int count = int(chordLen / sixteenth + 0.5);
            for (int i = 0; i < count; ++i) {
                // Climbs the four chord tones, then the same four an octave higher, and starts
                // over after eight notes.
                const int tone = tones[i % 4] + 12 * ((i / 4) % 2);
                const double t = at + i * sixteenth + (i % 2 ? swingShift : 0.0);
                note(bed, Kind::arpeggio, root + 36 + tone, t, sixteenth * 0.8, 0.12, arpPan);
            }
        }
        if (mix.pluck) {
            static const double kOnBeats[4] = {0, 1, 2, 3};
            static const double kDotted[3] = {0, 1.5, 3};
            static const double kOffBeats[4] = {0.5, 1.5, 2.5, 3.5};
            const double* beats = pluckFigure == 0 ? kOnBeats : pluckFigure == 1 ? kDotted : kOffBeats;
            const int n = pluckFigure == 1 ? 3 : 4;
            const int per = int(chordLen / beat + 0.5);
            for (int bar = 0; bar * 4 < per; ++bar)
                for (int i = 0; i < n; ++i) {
                    const double b = bar * 4 + beats[i];
                    if (b >= per) break;
                    for (int k = 0; k < 4; ++k)
                        note(bed, Kind::pluck, root + 24 + tones[k], at + b * beat, std::min(1.2, 2 * beat), 0.09,
                             pluckPan);
                }
        }
    }
    double bedPeak = 0, drumPeak = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        bedPeak = std::max({bedPeak, std::fabs(bed.left[i]), std::fabs(bed.right[i])});
        drumPeak = std::max({drumPeak, double(std::fabs(left[i])), double(std::fabs(right[i]))});
    }
    // Puts the drums' peak `drumsDb` below the bed's: peaks of 0.5 for the bed and 1.0 for the
    // drums at -20 dB give a gain of 0.05. Silent drums, or a level of -99 or less, give zero.
    const double drums =
        mix.drumsDb > -99.0 && drumPeak > 0 ? bedPeak * dm::exp(mix.drumsDb * 0.11512925464970229) / drumPeak : 0.0;
    std::vector<double> l(left.size()), rr(left.size());
    double peak = 0;
    const bool stereo = spec.channels == 2;
    for (size_t i = 0; i < left.size(); ++i) {
        l[i] = bed.left[i] + drums * left[i];
        rr[i] = stereo ? bed.right[i] + drums * right[i] : l[i];
        // Mono averages the bed's two sides so that panned notes survive, and takes the drums from
        // the left.
        if (!stereo) l[i] = rr[i] = 0.5 * (bed.left[i] + bed.right[i]) + drums * left[i];
        peak = std::max({peak, std::fabs(l[i]), std::fabs(rr[i])});
    }
    // One factor for both channels keeps the stereo balance; a silent mix stays silent instead of
    // dividing by zero.
    const double scale = peak > 0 ? 0.89 / peak : 0.0;
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(l[i] * scale);
        right[i] = float(rr[i] * scale);
    }
}

}  // namespace tbxdemo
