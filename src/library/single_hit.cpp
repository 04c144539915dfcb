/*
 * Judges a sound by measuring it once and testing the numbers against thresholds in a fixed order.
 * The measuring step mixes to mono, looks for clipped runs, then runs the envelope pass and, if
 * that found a hit, the pitch pass; each fills its own fields of one ShotStats. The verdict step
 * turns away broken and silent input before measuring, and after that the first matching rule
 * supplies the reason, so reordering the tests changes what is reported. Filters and buffers are
 * local to each call, so no mutable state is shared between calls.
 */
#include "library/single_hit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "model/dm.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// The verdict must not depend on the platform's maths library: every
// logarithm, exponential, sine and cosine goes through dm, with the constants
// written out where a result depends on their last bit.
constexpr double kTwoPi = 6.28318530717958;

// The tiny offset keeps digital silence at -200 dB instead of taking the logarithm of zero.
double level(double e) { return 10.0 * dm::log10(e + 1e-20); }

// The two factors add up to 1/ln 2. Splitting the constant keeps low-order bits that a single
// product would round away, so merging them can change the last bit of a result.
double log2d(double y) {
    const double l = dm::log(y);
    return l * 1.4426950216293335 + l * 1.9259629911266175e-08;
}

// Small whole powers return exactly, without the rounding of exp: a median 12 semitones above 440
// Hz gives exactly 880.
double pow2(double x) {
    if (x == 0.0) return 1.0;
    if (x == 1.0) return 2.0;
    if (x == 2.0) return 4.0;
    return dm::exp(x * 0.6931471805599453);
}

// One second-order section in transposed direct form II, double precision.
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // Filter memory carried from sample to sample, so one object serves one signal, fed in order.
    double s1 = 0, s2 = 0;

    // Second-order low-pass or high-pass at `f` Hz. The divisor 1.4142 is twice a Q of about
    // 0.707, which gives a Butterworth response without a resonant bump. Every coefficient is
    // already divided by a0, so run() needs no division.
    static Biquad make(double f, double rate, bool high) {
        const double w = kTwoPi * f / rate;
        const double cw = dm::cos(w);
        const double alpha = dm::sin(w) / 1.4142;
        const double a0 = 1 + alpha;
        Biquad q;
        if (high) {
            q.b0 = (1 + cw) / 2 / a0;
            q.b1 = -(1 + cw) / a0;
        } else {
            q.b0 = (1 - cw) / 2 / a0;
            q.b1 = (1 - cw) / a0;
        }
        q.b2 = q.b0;
        q.a1 = -2 * cw / a0;
        q.a2 = (1 - alpha) / a0;
        return q;
    }

    double run(double x) {
        const double y = b0 * x + s1;
        // Needs the previous s2, so it must be updated before the next line overwrites that.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

bool rateOk(int32_t rate) { return rate >= 8000 && rate <= 768000; }

// Smallest / largest of v[lo .. hi-1]; `empty` when the range is empty.
double minOf(const std::vector<double>& v, size_t lo, size_t hi, double empty) {
    if (lo >= hi) return empty;
    double m = v[lo];
    for (size_t k = lo + 1; k < hi; ++k) m = std::min(m, v[k]);
    return m;
}
double maxOf(const std::vector<double>& v, size_t lo, size_t hi, double empty) {
    if (lo >= hi) return empty;
    double m = v[lo];
    for (size_t k = lo + 1; k < hi; ++k) m = std::max(m, v[k]);
    return m;
}

// The envelope measures: attack, length, re-attacks.
void measureEnvelope(const std::vector<float>& m, size_t N, double rate, ShotStats& st) {
    // Rounded down: 44100 Hz gives 220 samples, slightly under 5 ms, yet the times below count
    // each frame as exactly 5 ms. Samples after the last whole frame are ignored.
    const size_t hop = std::max<size_t>(1, static_cast<size_t>(rate * 0.005));
    const size_t n = N / hop;
    // Leaves hits at 0, which shotStats() reads as "not measurable" and skips the pitch pass.
    if (n < 2) return;

    const double lowCut = std::min(0.45 * rate, 200.0);
    const double highCut = std::min(0.45 * rate, 3000.0);
    Biquad lowLp = Biquad::make(lowCut, rate, false);
    Biquad midHp = Biquad::make(lowCut, rate, true);
    Biquad midLp = Biquad::make(highCut, rate, false);
    Biquad highHp = Biquad::make(highCut, rate, true);

    std::vector<double> E(n, 0.0);
    std::vector<double> band[3] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                                   std::vector<double>(n, 0.0)};
    // The filters are not reset between frames, so the frames must be processed in order and
    // without gaps.
    for (size_t f = 0; f < n; ++f) {
        double e = 0, lo = 0, mid = 0, hi = 0;
        for (size_t k = f * hop; k < (f + 1) * hop; ++k) {
            const double x = m[k];
            e += x * x;
            const double yl = lowLp.run(x);
            lo += yl * yl;
            const double ym = midLp.run(midHp.run(x));
            mid += ym * ym;
            const double yh = highHp.run(x);
            hi += yh * yh;
        }
        E[f] = e;
        band[0][f] = lo;
        band[1][f] = mid;
        band[2][f] = hi;
    }

    size_t peakFrame = 0;
    for (size_t f = 1; f < n; ++f)
        if (E[f] > E[peakFrame]) peakFrame = f;
    const double peakE = E[peakFrame];
    const double peakLevel = level(peakE);
    // The onset is the first frame within 30 dB of the loudest one, which skips leading silence
    // and faint noise.
    size_t onset = 0;
    while (onset < n && level(E[onset]) < peakLevel - 30) ++onset;
    if (onset >= n) onset = peakFrame;  // cannot happen: the peak frame qualifies
    st.attackMs = double(peakFrame - onset) * 5.0;

    // Trimming from the back means a quiet gap inside the sound does not shorten it. It stops two
    // frames after the onset at the latest, so a sound whose onset is not in the last frame
    // measures at least 10 ms.
    size_t end = n;
    while (end - 1 > onset + 1 && level(E[end - 1]) < peakLevel - 60) --end;
    st.lengthMs = double(end - onset) * 5.0;

    // The first attack: its band and its loudest frame.
    const size_t attackEnd = std::min(onset + 4, n);
    int attackBand = 0;
    double attackBest = -1;
    double attackPeak = 0;
    for (size_t f = onset; f < attackEnd; ++f) {
        for (int b = 0; b < 3; ++b)
            if (band[b][f] > attackBest) {
                attackBest = band[b][f];
                attackBand = b;
            }
        attackPeak = std::max(attackPeak, E[f]);
    }

    // held is the running peak of each band since the onset, trailing the current frame so that a
    // new rise is not compared with itself. bandMax is the band's peak over the whole sound.
    double held[3], bandMax[3];
    for (int b = 0; b < 3; ++b) {
        held[b] = band[b][onset];
        bandMax[b] = maxOf(band[b], 0, n, 0.0);
    }
    size_t lastHit = onset;
    int32_t hits = 1;
    for (size_t i = onset + 1; i < n; ++i) {
        const size_t back = i >= 8 ? i - 8 : 0;
        bool signalled = false;
        for (int b = 0; b < 3; ++b) {
            // Skips bands whose loudest frame lies more than 30 dB below the full-band peak; their
            // ripples are no hits.
            if (!(bandMax[b] >= peakE * 0.001)) continue;
            // A band signals a re-attack when it fell at least 8 dB below its held peak within the
            // last 8 frames and then rose at least 10 dB, ending near its own maximum. With held
            // -10, valley -20 and current -9 dB the dip is 10 and the rise 11, so both pass; a
            // current of -12 rises only 8 and fails.
            const double valley = minOf(band[b], back, i, 0.0);
            const double cur = std::max(band[b][i], i + 1 < n ? band[b][i + 1] : 0.0);
            if (level(held[b]) >= level(cur) - 6 && level(valley) <= level(held[b]) - 8 &&
                level(cur) - level(valley) >= 10 && level(cur) >= level(bandMax[b]) - 10 &&
                level(E[i]) >= peakLevel - 15)
                signalled = true;
        }
        // Runs before the early exits below, so the running peak also advances on frames without a
        // signal.
        for (int b = 0; b < 3; ++b) held[b] = std::max(held[b], band[b][i - 1]);
        if (!signalled) continue;

        // The full-band energy must confirm the rise, so that energy merely moving between bands
        // does not count as a hit.
        const double valleyT = minOf(E, back, i, 0.0);
        const double curT = std::max(E[i], i + 1 < n ? E[i + 1] : 0.0);
        const double prev2 = i < 2 ? E[0] : E[i - 2];
        if (!(level(curT) - level(valleyT) >= 6 && level(curT) - level(prev2) >= 4)) continue;

        // Frames are 5 ms, so a re-attack counts from 17 frames, or 85 ms, after the last one that
        // got this far.
        if (i - lastHit > 16) {
            const size_t ahead = std::min(i + 4, n);
            const double hitPeak = maxOf(E, i, ahead, 0.0);
            int hitBand = 0;
            double bestRise = 0;
            for (int b = 0; b < 3; ++b) {
                // The hit belongs to the band that gained the most energy, not the loudest one,
                // because the tail of the first hit may still dominate another band.
                const double rise = maxOf(band[b], i, ahead, 0.0) - minOf(band[b], back, i, 0.0);
                if (b == 0 || rise > bestRise) {
                    bestRise = rise;
                    hitBand = b;
                }
            }
            ++hits;
            // The second-hit fields describe the loudest counted re-attack, which need not be the
            // second in time. They are replaced together, so gapDb belongs to the same hit.
            const double rel = level(hitPeak) - level(attackPeak);
            if (rel > st.secondHitDb) {
                st.secondHitDb = rel;
                st.secondHitMs = double(i - onset) * 5.0;
                st.secondHitOtherBand = hitBand != attackBand;
                st.gapDb = level(minOf(E, onset + 1, i + 1, 0.0)) - level(attackPeak);
            }
        }
        // Every frame that gets this far restarts the hold-off, counted or not:
        // a roll of hits closer than 80 ms keeps only its first attack.
        lastHit = i;
    }
    st.hits = hits;
}

// The pitch measures over 20 ms frames of the decimated signal.
void measurePitch(const std::vector<float>& m, size_t N, int32_t rateInt, ShotStats& st) {
    const double rate = rateInt;
    // Brings the rate down to roughly 11 to 22 kHz to keep the lag search affordable: 44100 gives
    // 4 and 11025 Hz, 48000 gives 4 and 12000 Hz. Rates under 22050 are not reduced.
    const int32_t D = std::max<int32_t>(1, rateInt / 11025);
    // Must run on every input sample, before any are dropped, or content above the new half rate
    // would fold down into the pitch range.
    Biquad lp = Biquad::make(std::min(0.45 * rate, 4500.0), rate, false);
    std::vector<float> x;
    x.reserve(N / size_t(D) + 1);
    for (size_t k = 0; k < N; ++k) {
        const double y = lp.run(m[k]);
        if (k % size_t(D) == 0) x.push_back(static_cast<float>(y));
    }
    const double rp = rate / double(D);
    // At 11025 Hz this gives windows of 441 samples, steps of 220 and lags from 11 to 220, so
    // roughly 50 to 1000 Hz can be found.
    const size_t W = static_cast<size_t>(rp * 0.04);
    const size_t H = static_cast<size_t>(rp * 0.02);
    const size_t minLag = std::max<size_t>(2, static_cast<size_t>(rp / 1000));
    const size_t maxLag = static_cast<size_t>(rp / 50);
    const size_t len = x.size();
    if (W == 0 || H == 0) return;

    const auto energy = [&](size_t s) {
        double e = 0;
        for (size_t j = s; j < s + W; ++j) e += double(x[j]) * double(x[j]);
        return e;
    };
    double loudest = 0;
    for (size_t s = 0; s + W <= len; s += H) loudest = std::max(loudest, energy(s));
    const double gate = 0.001 * loudest;
    // A window is compared with copies of itself up to maxLag later; a shorter signal keeps the
    // unpitched defaults.
    if (len < maxLag + W) return;

    std::vector<double> pitches;  // semitones from 440 Hz, in time order
    size_t formants = 0;
    size_t voiceFrames = 0;
    double upperSum = 0;
    std::vector<double> r(maxLag + 1, 0.0);
    std::vector<double> mags;
    std::vector<double> bands;
    for (size_t s = 0; s + W + maxLag <= len; s += H) {
        const double e0 = energy(s);
        // Skips windows more than 30 dB below the loudest one, and near-silent ones, which also
        // keeps e0 above zero for the division below.
        if (!(e0 >= gate && e0 > 1e-12)) continue;
        double best = 0;
        for (size_t L = minLag; L <= maxLag; ++L) {
            double num = 0, lagged = 0;
            for (size_t j = s; j < s + W; ++j) {
                num += double(x[j]) * double(x[j + L]);
                lagged += double(x[j + L]) * double(x[j + L]);
            }
            // Dividing by both energies makes a perfect repeat score 1 even while the sound
            // decays, so the thresholds below do not depend on level.
            r[L] = lagged == 0 ? 0.0 : num / std::sqrt(e0 * lagged);
            best = std::max(best, r[L]);
        }
        if (!(best >= 0.8 && minLag + 1 < maxLag)) continue;
        size_t lag = 0;
        // Multiples of the true period match almost as well, so the shortest lag that is a local
        // peak within 92 % of the best wins. With 0.93 at lag 50 and 0.97 at lag 100, the bar is
        // 0.892 and lag 50 is taken: 220.5 Hz at 11025, not an octave lower.
        for (size_t L = minLag + 1; L + 1 <= maxLag; ++L)
            if (r[L] >= 0.92 * best && r[L] >= r[L - 1] && r[L] >= r[L + 1]) {
                lag = L;
                break;
            }
        if (lag == 0) continue;
        const double f = rp / double(lag);
        pitches.push_back(12.0 * log2d(f / 440.0));

        // Frames outside the voice range still count as pitched; they only skip the harmonic
        // analysis.
        if (!(f >= 70 && f <= 700)) continue;
        ++voiceFrames;
        // Harmonics up to 4000 Hz, at most 40: a 220 Hz pitch gives 18, a 70 Hz pitch is capped at
        // 40.
        const int K = std::min(40, static_cast<int>(4000.0 / f));
        mags.assign(size_t(K) + 1, 0.0);
        double sumSq = 0;
        for (int h = 1; h <= K; ++h) {
            const double w = double(h) * kTwoPi * f / rp;
            double re = 0, im = 0;
            for (size_t t = 0; t < W; ++t) {
                const double v = x[s + t];
                re += v * dm::cos(double(t) * w);
                im += v * dm::sin(double(t) * w);
            }
            mags[size_t(h)] = std::sqrt(re * re + im * im);
            sumSq += mags[size_t(h)] * mags[size_t(h)];
        }
        // At more than twice the pitch, a band has room for two harmonics, so it does not look
        // empty just because it fell between them. A 220 Hz pitch gives 462 Hz bands.
        const double bw = std::max(300.0, 2.1 * f);
        bands.clear();
        for (double start = 0; bands.empty() || start < 4000; start += bw) {
            double v = 0;
            for (int h = 1; h <= K; ++h) {
                const double hf = double(h) * f;
                if (start <= hf && hf < start + bw) v = std::max(v, mags[size_t(h)]);
            }
            bands.push_back(v);
        }
        if (bands.size() >= 3) {
            const double top = *std::max_element(bands.begin(), bands.end());
            // Looks for a peak above the lowest band, as vowels have, and counts a frame once at
            // most. Bands of 1.0, 0.4, 0.7, 0.5 qualify at the third: 0.7 exceeds 1.6 x 0.4 =
            // 0.64, passes 0.3 of the top and is not below 0.5.
            for (size_t b = 1; b + 1 < bands.size(); ++b) {
                const double a = bands[b - 1];
                if (bands[b] > 1.6 * a && a > 0 && bands[b] >= 0.3 * top && bands[b] >= bands[b + 1]) {
                    ++formants;
                    break;
                }
            }
        }
        const double firstTwo = mags[1] * mags[1] + (K >= 2 ? mags[2] * mags[2] : 0.0);
        upperSum += sumSq == 0 ? 0.0 : 1 - firstTwo / sumSq;
    }

    const size_t count = pitches.size();
    // Adds up all pitched frames, which need not be adjacent.
    st.tonalMs = double(count) * 20.0;
    if (count == 0) return;
    std::vector<double> sorted = pitches;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[count / 2];
    st.pitchHz = 440.0 * pow2(median / 12.0);
    std::vector<double> dev(count);
    // The median deviation ignores a few stray frames, whereas pitchRange below reacts to a single
    // one.
    for (size_t k = 0; k < count; ++k) dev[k] = std::fabs(sorted[k] - median);
    std::sort(dev.begin(), dev.end());
    st.pitchSpread = dev[count / 2];
    st.pitchRange = sorted.back() - sorted.front();
    if (count >= 3) {
        // Uses `pitches`, which is still in time order, not the sorted copy. A step up of 0.15
        // semitones is tolerated as jitter. Six frames make five pairs, of which four must not
        // rise, and the end must also lie at least half a semitone below the start.
        size_t notRising = 0;
        for (size_t k = 1; k < count; ++k)
            if (pitches[k] <= pitches[k - 1] + 0.15) ++notRising;
        // At least 80 % of the pairs, counted exactly.
        st.pitchFalls = notRising * 5 >= (count - 1) * 4 && pitches.front() >= pitches.back() + 0.5;
    }
    st.formantShare = double(formants) / double(count);
    st.upperShare = voiceFrames == 0 ? 0.0 : upperSum / double(voiceFrames);
}

const Rules& guardOf(const Rules& rules) { return rules.library3_rules ? *rules.library3_rules : rules; }

bool isOneOf(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* c : list)
        if (s == c) return true;
    return false;
}

}  // namespace

// A category not listed, the empty one included, gets the same 12000 ms as the cymbals.
double maxLengthMs(const std::string& category) {
    if (category == "KICK") return 4000;
    if (isOneOf(category, {"CLAP", "SNARE", "SNAP"})) return 5000;
    if (isOneOf(category, {"CLOSED_HAT", "SHAKER"})) return 3500;
    if (category == "OPEN_HAT") return 6000;
    if (isOneOf(category, {"RIDE", "CRASH"})) return 12000;
    if (isOneOf(category, {"TOM", "PERC"})) return 5000;
    return 12000;
}

ShotStats shotStats(const Sample& sample) {
    ShotStats st;
    if (!rateOk(sample.rate) || sample.left.empty()) return st;
    const size_t N = std::min(sample.left.size(), static_cast<size_t>(8.0 * double(sample.rate)));
    if (N == 0) return st;

    std::vector<float> m(N);
    float peak = 0;
    for (size_t i = 0; i < N; ++i) {
        const float L = sample.left[i];
        // A missing or shorter right channel is replaced by the left, so mono passes through at
        // its own level.
        const float R = i < sample.right.size() ? sample.right[i] : L;
        float v = (L + R) * 0.5f;
        // One NaN would stay in the filter memories and spoil every later frame.
        if (!std::isfinite(v)) v = 0;
        m[i] = v;
        peak = std::max(peak, std::fabs(v));
    }
    if (peak == 0) return st;

    // Clipping: flat runs at the very top of the range.
    const double activeAt = double(peak) * 0.001;
    // Without a peak near full scale, flat tops are taken as part of the waveform and not as
    // clipping.
    const bool canClip = double(peak) >= 0.98;
    const double clipAt = double(peak) * 0.9995;
    size_t active = 0, clipped = 0, run = 0;
    // Goes one step past the end so that a run reaching the last sample is still closed and
    // counted. Runs under four samples are ignored, as an ordinary crest can hold that long.
    for (size_t i = 0; i <= N; ++i) {
        const double a = i < N ? std::fabs(double(m[i])) : 0.0;
        if (i < N && a > activeAt) ++active;
        if (i < N && canClip && a >= clipAt) {
            ++run;
            continue;
        }
        if (run >= 4) clipped += run;
        run = 0;
    }
    st.clipShare = active == 0 ? 0.0 : double(clipped) / double(active);

    measureEnvelope(m, N, double(sample.rate), st);
    if (st.hits == 0) return st;  // fewer than two frames
    measurePitch(m, N, sample.rate, st);
    return st;
}

std::string leftOutReason(const Sample& sample, const std::string& category, ShotStats* stats, double minVoicedMs) {
    return leftOutReason(sample, category, stats, minVoicedMs, Rules::embedded());
}

std::string leftOutReason(const Sample& sample, const std::string& category, ShotStats* stats, double minVoicedMs,
                          const Rules& rules) {
    if (sample.left.empty() || !rateOk(sample.rate)) return kLeftCorrupt;
    float loudest = 0;
    // Scans the whole sample, whereas the measurements cover only the first 8 seconds.
    for (float v : sample.left) {
        if (!std::isfinite(v)) return kLeftCorrupt;
        loudest = std::max(loudest, std::fabs(v));
    }
    if (double(loudest) <= 1e-5) return kLeftSilent;

    const ShotStats st = shotStats(sample);
    // Corrupt and silent sounds have returned by now, so for those the caller's struct is left
    // untouched.
    if (stats) *stats = st;

    const Rules& guard = guardOf(rules);
    const std::string& group = sample.group;
    const bool hasGroup = !group.empty();
    const bool tonalGroup = hasGroup && guard.tonal_banks.count(group) > 0;
    const bool bodyKickGroup = hasGroup && guard.body_kick_banks.count(group) > 0;
    const bool clipGroup = hasGroup && guard.clip_banks.count(group) > 0;

    const bool kick = category == "KICK";
    const bool kickOrTom = kick || category == "TOM";
    const bool shortLowKick = kick && st.lengthMs <= 1000 && double(sample.lowShare) >= 0.35;
    const bool fallingGlide = st.pitchRange >= 4 && st.pitchFalls;
    // The voiced minimum doubles as the mode switch: 120 or more turns on the whole-file
    // allowances, and 60 leaves them off.
    const bool wholeFile = minVoicedMs >= 120;
    const bool steadyWholeFile = wholeFile && st.pitchSpread < 0.15;
    const bool voicePitch = st.tonalMs >= minVoicedMs && st.pitchHz >= 70 && st.pitchHz <= 700;
    const bool cymbalLike = isOneOf(category, {"PERC", "RIDE", "CRASH", "OPEN_HAT", "CLOSED_HAT"});

    // Exceptions for drums that naturally ring at a pitch. Both tonal tests below share them, so a
    // change here affects both.
    const auto acceptedTonal = [&] {
        if (kickOrTom && (st.pitchFalls || st.pitchHz < 300) && st.upperShare < 0.1) return true;
        if (shortLowKick && st.upperShare < 0.15) return true;
        if (fallingGlide && st.upperShare < 0.1) return true;
        if (cymbalLike && st.pitchHz >= 500 && st.tonalMs <= 800) return true;
        if (wholeFile) {
            if (cymbalLike && st.hits == 1 && st.attackMs <= 60 && steadyWholeFile && st.pitchRange >= 5) return true;
            if (category == "PERC" && st.hits == 1 && st.attackMs <= 60 && st.pitchHz < 160 && st.upperShare < 0.1 &&
                st.lengthMs <= 800)
                return true;
            if (category == "SNARE" && st.attackMs <= 30 && st.upperShare < 0.1 && st.tonalMs <= 360 &&
                st.tonalMs < 0.36 * st.lengthMs)
                return true;
        }
        return tonalGroup || bodyKickGroup;
    };

    // Banks in the clip list tolerate the most clipping, at 20 % of active samples; claps, snares
    // and snaps only 5 %.
    const double clipLimit = clipGroup ? 0.2 : isOneOf(category, {"CLAP", "SNARE", "SNAP"}) ? 0.05 : 0.08;
    if (!shortLowKick && st.clipShare > clipLimit) return kLeftClipped;

    // Catches sounds that swell almost to their end before the vocal and tonal rules can claim
    // them; a looser version follows after those rules.
    if (st.attackMs > 500 && st.attackMs >= 0.8 * st.lengthMs && !shortLowKick) return kLeftFx;

    // A voice-range pitch alone is not enough. It also takes strong upper harmonics in a loop cut,
    // formants in enough frames without a steady pitch, or a wandering pitch that is no falling
    // glide.
    if (voicePitch && !tonalGroup && !shortLowKick &&
        ((!wholeFile && st.upperShare >= 0.25) || (st.formantShare >= 0.4 && !steadyWholeFile) ||
         (!fallingGlide && st.pitchRange >= 1 && st.pitchSpread >= 0.3 && st.upperShare >= 0.04)))
        return kLeftVocal;

    // Mostly pitched sounds are named here, before the hit count, so that a melody is not reported
    // as several hits. With 240 ms pitched, a 300 ms sound stops here (180 needed), while a 600 ms
    // one (360 needed) goes on to the later tonal test.
    if (st.tonalMs >= 200 && st.tonalMs >= 0.6 * st.lengthMs && !acceptedTonal()) return kLeftTonal;

    // Re-attacks that belong to the drum itself: a kick's click and body, or the spread hands of a
    // clap. The gapDb conditions require that the level did not drop too far in between.
    const bool reattacksPass =
        (shortLowKick && st.hits < 4 && st.gapDb > -34) ||
        (kick && st.hits <= 3 && !st.secondHitOtherBand && st.gapDb > -20 && st.secondHitMs <= 300) ||
        (bodyKickGroup && st.hits < 5 && st.gapDb > -34) ||
        (category == "CLAP" && st.hits <= 4 && st.lengthMs <= 1500 &&
         (group == "Clap_Natural" || (sample.preMs > 0 && st.secondHitMs <= double(sample.preMs) + 80)));
    // Three or more hits are enough to reject. Exactly two must be clearly separate: in another
    // band, within 8 dB of the first, at least 100 ms later and after a dip of 24 dB.
    if (!reattacksPass && (st.hits > 2 || (st.hits == 2 && st.secondHitOtherBand && st.secondHitDb >= -8 &&
                                            st.secondHitMs >= 100 && st.gapDb <= -24)))
        return kLeftSeveral;

    if (st.attackMs > 300 && st.attackMs >= 0.5 * st.lengthMs && !shortLowKick) return kLeftFx;

    if (st.tonalMs >= 200 && !acceptedTonal()) return kLeftTonal;

    if (category.empty()) return {};
    double limit = maxLengthMs(category);
    if (hasGroup) {
        // A bank's own limit can only lengthen the category limit, never shorten it.
        const auto it = guard.max_length_ms.find(group);
        if (it != guard.max_length_ms.end() && it->second > limit) limit = it->second;
    }
    if (st.lengthMs > limit) {
        std::string name;
        // CLOSED_HAT becomes "Too long for a closed hat". The result only begins with
        // kLeftTooLong, so an equality test against that constant does not match.
        for (char c : category) name += c == '_' ? ' ' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return std::string(kLeftTooLong) + " for a " + name;
    }
    return {};
}

}  // namespace tbx
