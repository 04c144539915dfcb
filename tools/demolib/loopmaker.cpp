#include "demolib/loopmaker.h"

// How a loop is made, so that its truth is unambiguous:
//
// - Grid. Every hit sits on a sixteenth step of a 4/4 bar (16 steps a bar,
//   4 a beat). Step j of a beat (j = step mod 4) lies at beat offset 0,
//   swing/2, 1/2 and 1/2 + swing/2: the second sixteenth of every eighth
//   (j = 1 and 3) lands at `swing` of its eighth, (2*swing - 1) of a
//   sixteenth late; eighths and beats never move. Measured in eighth notes
//   from the beat, every swung hit's fractional place is `swing`. Every
//   pattern carries such off-beat sixteenths, so a swung loop sounds swung.
// - Humanizing moves each hit by a uniform draw in [-humanizeMs, humanizeMs]
//   (at most half a sixteenth); the truth's beat already holds the move.
//   Moved before the start, a hit of a cyclic loop wraps to its end; one of a
//   loop with a tail stays at 0.
// - Frames. A hit at beat b starts on frame floor(b * 60 * rate / bpm + 0.5),
//   the transient of its sound on that very frame. The loop proper is
//   L = floor(bars * 4 * 60 * rate / bpm + 0.5) frames. A cyclic file holds
//   exactly L frames: what rings past the end (sounds, reverb) is added from
//   the start again, as when the loop plays on and on. A loop with a tail
//   holds L + floor(tailSec * rate + 0.5) frames, its last 256 faded out.
// - Level. A hit's sound is scaled by its part's mix level times its
//   velocity (linear). The dry mix and a small room (four damped combs, two
//   allpasses) are blended as (1 - reverb) * dry + reverb * wet, the whole
//   is scaled down to a peak of 0.89 when louder, and white noise of RMS
//   `noise` (uniform) is added last.
// - Hi-hat. Closed and open hats are one instrument: an open hat rings
//   until the next hat hit (in a cyclic loop, the next pass's first) closes
//   it within about 2 ms.
// - Stereo. A stereo loop pans some parts a little and renders each side of
//   a sound with its own noise; a mono loop has both sides equal.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "demolib/synth.h"
#include "demolib/wavwrite.h"
#include "generator/rng.h"
#include "model/dm.h"
#include "model/file_io.h"

namespace tbxdemo {

namespace {

namespace fs = std::filesystem;

enum Part { kick, snare, clap, closedHat, openHat, perc, partCount };

const char* const kCategory[partCount] = {"KICK", "SNARE", "CLAP", "CLOSED_HAT", "OPEN_HAT", "PERC"};
// One-shots peak anywhere in 0.45..0.95: these levels keep the kick on top
// and the hats under the backbeat, as in a producer's mix.
constexpr double kLevel[partCount] = {0.9, 0.8, 0.75, 0.45, 0.35, 0.5};
// -1 left .. 1 right.
constexpr double kPan[partCount] = {0.0, 0.05, -0.1, 0.3, 0.25, -0.35};

constexpr double kPeak = 0.89;
constexpr int kEndFade = 256;
constexpr size_t kChokeFade = 96;  // about 2 ms: a closed hat stops an open one quickly, without a click
constexpr double kRoomRingSec = 2.5;  // the room has fallen below -100 dB by then
// Humanizing moves a hit by at most half a sixteenth (in beats), so no hit
// leaves its pass however large `humanizeMs` is.
constexpr double kMaxShift = 0.125;

// Separate streams, so that choosing a different pattern leaves the kit as
// it was and humanizing leaves the velocities.
constexpr uint64_t kKitSalt = 0x6b69742e73616c74ull;
constexpr uint64_t kPatternSalt = 0x7061742e73616c74ull;
constexpr uint64_t kHumanSalt = 0x68756d2e73616c74ull;
constexpr uint64_t kNoiseSalt = 0x6e6f692e73616c74ull;

struct Step {
    int step;          // within the loop, 0 .. bars * 16 - 1
    Part part;
    double velocity;   // before the per-seed variation
};

class Steps {
public:
    explicit Steps(SplitMix& rng) : rng_(rng) {}
    void add(int bar, int step, Part part, double velocity) {
        for (const Step& s : steps_)
            if (s.step == bar * 16 + step && s.part == part) return;
        steps_.push_back({bar * 16 + step, part, velocity});
    }
    bool has(int bar, int step, Part part) const {
        for (const Step& s : steps_)
            if (s.step == bar * 16 + step && s.part == part) return true;
        return false;
    }
    bool chance(double p) { return rng_.uni() < p; }
    int pick(int n) { return static_cast<int>(rng_.uni() * n); }
    std::vector<Step>& steps() { return steps_; }

private:
    SplitMix& rng_;
    std::vector<Step> steps_;
};

void fourFloor(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        for (int st = 0; st < 16; st += 4) s.add(b, st, kick, 1.0);
        s.add(b, 4, clap, 0.9);
        s.add(b, 12, clap, 0.9);
        for (int st = 2; st < 16; st += 4) s.add(b, st, openHat, 0.75);
        // Sixteenth hats around the open ones, accented on the beat.
        for (int st = 0; st < 16; ++st)
            if (st % 4 != 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.8 : 0.65);
    }
}

void halfTime(Steps& s, int bars) {
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        if (variant == 1) s.add(b, 11, kick, 0.7);
        if (variant == 2) s.add(b, 6, kick, 0.75);
        s.add(b, 8, snare, 1.0);
        for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, st % 4 == 0 ? 0.8 : 0.65);
        s.add(b, 3, closedHat, 0.4);
        s.add(b, 11, closedHat, 0.4);
        if (b == bars - 1) s.add(b, 15, closedHat, 0.45);
    }
}

void busy(Steps& s, int bars) {
    static const int kKicks[3][4] = {{0, 6, 10, -1}, {0, 3, 8, 11}, {0, 7, 10, 13}};
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        for (int k : kKicks[variant])
            if (k >= 0) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        for (int g : {1, 6, 7, 9, 13, 15})
            if (!s.has(b, g, kick) && s.chance(0.5)) s.add(b, g, snare, 0.25);
        const bool open = b == bars - 1;
        for (int st = 0; st < 16; ++st)
            if (!(open && st == 14)) s.add(b, st, closedHat, st % 2 == 0 ? 0.75 : 0.45);
        if (open) s.add(b, 14, openHat, 0.6);
        for (int p : {3, 10, 14})
            if (s.chance(0.6)) s.add(b, p, perc, 0.6);
    }
}

// Few hits, far apart: a kick on the one, a hat on three and one swung
// sixteenth after it, and a pickup hat before the loop comes round.
void sparse(Steps& s, int bars) {
    for (int b = 0; b < bars; ++b) {
        s.add(b, 0, kick, 1.0);
        s.add(b, 8, closedHat, 0.7);
        s.add(b, 11, closedHat, 0.5);
        if (bars > 1 && b == bars - 1) s.add(b, 14, closedHat, 0.45);
    }
}

void breakbeat(Steps& s, int bars) {
    const int variant = s.pick(3);
    for (int b = 0; b < bars; ++b) {
        switch (variant) {
            case 0:  // the kicks on 1, the "and" of 1, and the syncopation around 3
                for (int k : {0, 2, 10, 11}) s.add(b, k, kick, k == 0 ? 1.0 : 0.85);
                for (int g : {7, 9, 15}) s.add(b, g, snare, 0.3);
                for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.7);
                break;
            case 1:
                for (int k : {0, 3, 10}) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
                for (int g : {7, 9, 14}) s.add(b, g, snare, 0.3);
                for (int st = 0; st < 16; ++st) s.add(b, st, closedHat, st % 2 == 0 ? 0.7 : 0.45);
                break;
            default:
                for (int k : {0, 7, 10}) s.add(b, k, kick, k == 0 ? 1.0 : 0.8);
                s.add(b, 15, snare, 0.3);
                for (int st = 0; st < 16; st += 2) s.add(b, st, closedHat, 0.7);
                s.add(b, 13, closedHat, 0.45);
                break;
        }
        s.add(b, 4, snare, 1.0);
        s.add(b, 12, snare, 1.0);
        if (bars > 1 && b == bars - 1) {
            s.add(b, 14, snare, 0.7);
            s.add(b, 15, snare, 0.5);
        }
    }
}

double stepOffset(int stepOfBeat, double swing) {
    switch (stepOfBeat) {
        case 1: return swing * 0.5;
        case 2: return 0.5;
        case 3: return 0.5 + swing * 0.5;
        default: return 0.0;
    }
}

int64_t frameOf(double beat, const LoopSpec& spec) {
    return static_cast<int64_t>(std::floor(beat * 60.0 * spec.rate / spec.bpm + 0.5));
}

int64_t loopFrames(const LoopSpec& spec) {
    return static_cast<int64_t>(std::floor(spec.bars * 4.0 * 60.0 * spec.rate / spec.bpm + 0.5));
}

int64_t tailFrames(const LoopSpec& spec) {
    return spec.cyclic ? 0 : static_cast<int64_t>(std::floor(std::max(0.0, spec.tailSec) * spec.rate + 0.5));
}

// A small Schroeder room: four damped feedback combs side by side, then two
// allpasses in a row. The right side's delays are a little longer, so a
// stereo room is wide.
class Room {
public:
    Room(int rate, int spread) {
        static const int kCombs[4] = {1116, 1277, 1422, 1557};
        static const int kAllpasses[2] = {556, 341};
        for (int i = 0; i < 4; ++i) combs_[i].buf.assign(scaled(kCombs[i] + spread, rate), 0.0);
        for (int i = 0; i < 2; ++i) allpasses_[i].buf.assign(scaled(kAllpasses[i] + spread, rate), 0.0);
    }
    double run(double x) {
        double y = 0.0;
        for (Comb& c : combs_) y += c.run(x * 0.15);
        for (Allpass& a : allpasses_) y = a.run(y);
        return y;
    }

private:
    static size_t scaled(int frames44k, int rate) {
        return std::max<size_t>(1, static_cast<size_t>(std::floor(double(frames44k) * rate / 44100.0 + 0.5)));
    }
    struct Comb {
        std::vector<double> buf;
        size_t i = 0;
        double low = 0.0;
        double run(double x) {
            const double y = buf[i];
            low = y * 0.75 + low * 0.25;
            buf[i] = x + low * 0.8;
            if (++i == buf.size()) i = 0;
            return y;
        }
    };
    struct Allpass {
        std::vector<double> buf;
        size_t i = 0;
        double run(double x) {
            const double b = buf[i];
            buf[i] = x + b * 0.5;
            if (++i == buf.size()) i = 0;
            return b - x;
        }
    };
    Comb combs_[4];
    Allpass allpasses_[2];
};

void addRoom(std::vector<double>& side, double wet, int rate, int spread) {
    Room room(rate, spread);
    for (double& v : side) v = v * (1.0 - wet) + room.run(v) * wet;
}

Voice percVoice(SplitMix& rng) {
    static const Voice kVoices[5] = {Voice::membrane, Voice::wood, Voice::cowbell, Voice::tambourine, Voice::perc};
    return kVoices[static_cast<int>(rng.uni() * 5)];
}

// x * 10^(dB/20) as a level; the program's own exponential, so every build
// draws the same set.
double dbToLevel(double db) { return tbx::dm::exp(db * 0.11512925464970229); }

// To 1/perUnit: dividing last gives the double nearest the decimal, so 0.7
// stays the literal 0.7.
double rounded(double v, double perUnit) { return std::floor(v * perUnit + 0.5) / perUnit; }

// Low-discrepancy draw: the i-th point of a Weyl sequence, shifted by `start`.
double weyl(double start, double step, int i) {
    const double v = start + step * i;
    return v - std::floor(v);
}

// The float's shortest decimal form as a double, so the JSON reads 0.8123
// rather than the float's exact binary value.
double shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    std::from_chars(buf, r.ptr, d);
    return d;
}

}  // namespace

const char* patternName(LoopPattern pattern) {
    switch (pattern) {
        case LoopPattern::fourFloor: return "four-floor";
        case LoopPattern::halfTime: return "half-time";
        case LoopPattern::busy: return "busy";
        case LoopPattern::sparse: return "sparse";
        case LoopPattern::breakbeat: return "breakbeat";
    }
    return "?";
}

const char* formatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::pcm16: return "pcm16";
        case SampleFormat::pcm24: return "pcm24";
        case SampleFormat::float32: return "float32";
    }
    return "?";
}

void renderLoop(const LoopSpec& spec, std::vector<float>& left, std::vector<float>& right, LoopTruth& truth) {
    truth = LoopTruth{};
    truth.spec = spec;
    left.clear();
    right.clear();
    if (!(spec.bpm > 0.0) || spec.bars < 1 || spec.rate < 1) return;
    const bool stereo = spec.channels == 2;
    const int64_t L = loopFrames(spec);
    const int64_t total = L + tailFrames(spec);
    truth.seconds = double(total) / spec.rate;
    if (L < 1) return;

    // The kit: one sound per part, drawn from the seed alone.
    SplitMix kitRng{spec.seed ^ kKitSalt};
    Sound sounds[partCount];
    {
        uint64_t seeds[partCount];
        for (uint64_t& s : seeds) s = kitRng.next();
        const Voice percV = percVoice(kitRng);
        const Voice voices[partCount] = {Voice::kick, Voice::snare, Voice::clap, Voice::closedHat, Voice::openHat,
                                         percV};
        for (int p = 0; p < partCount; ++p) sounds[p] = render(voices[p], spec.rate, stereo, seeds[p], 0.0, 0.0, false);
    }
    size_t longest = 0;
    for (const Sound& s : sounds) longest = std::max(longest, s.left.size());

    SplitMix patternRng{spec.seed ^ kPatternSalt};
    Steps steps(patternRng);
    switch (spec.pattern) {
        case LoopPattern::fourFloor: fourFloor(steps, spec.bars); break;
        case LoopPattern::halfTime: halfTime(steps, spec.bars); break;
        case LoopPattern::busy: busy(steps, spec.bars); break;
        case LoopPattern::sparse: sparse(steps, spec.bars); break;
        case LoopPattern::breakbeat: breakbeat(steps, spec.bars); break;
    }
    std::vector<Step>& list = steps.steps();
    std::stable_sort(list.begin(), list.end(), [](const Step& a, const Step& b) { return a.step < b.step; });

    // Linear render of one pass: every hit with its whole ring (and the
    // room's), folded or cut below.
    const int64_t ring = static_cast<int64_t>(longest) + (spec.reverb > 0.0 ? int64_t(kRoomRingSec * spec.rate) : 0);
    const int64_t linear = std::max(total, L + ring) + 1;
    std::vector<double> dryL(size_t(linear), 0.0), dryR;
    if (stereo) dryR.assign(size_t(linear), 0.0);

    SplitMix humanRng{spec.seed ^ kHumanSalt};
    const double loopBeats = spec.bars * 4.0;
    const double swing = std::clamp(spec.swing, 0.0, 1.0);
    struct Placed {
        int64_t start;
        Part part;
        float velocity;
    };
    std::vector<Placed> placed;
    for (const Step& st : list) {
        const double jitter = patternRng.range(-0.12, 0.12);
        const double shiftMs = humanRng.range(-1.0, 1.0) * std::max(0.0, spec.humanizeMs);
        const double shift = std::clamp(shiftMs / 1000.0 * spec.bpm / 60.0, -kMaxShift, kMaxShift);
        const float velocity = static_cast<float>(std::clamp(st.velocity * (1.0 + jitter), 0.05, 1.0));
        double beat = (st.step / 4) + stepOffset(st.step % 4, swing) + shift;
        if (beat < 0.0) beat = spec.cyclic ? beat + loopBeats : 0.0;
        int64_t start = frameOf(beat, spec);
        if (spec.cyclic && start >= L) {
            start -= L;
            beat -= loopBeats;
            if (beat < 0.0) beat = 0.0;
        }
        truth.hits.push_back({beat, kCategory[st.part], velocity});
        placed.push_back({start, st.part, velocity});
    }

    // One hi-hat: an open hat rings until the next hat hit closes it (in a
    // cyclic loop, the first hat of the next pass); a hat that nothing
    // follows rings out.
    std::vector<int64_t> hats;
    for (const Placed& p : placed)
        if (p.part == closedHat || p.part == openHat) hats.push_back(p.start);
    std::sort(hats.begin(), hats.end());

    for (const Placed& p : placed) {
        const Sound& s = sounds[p.part];
        size_t n = std::min(s.left.size(), size_t(linear - p.start));
        size_t fadeFrom = n;
        if (p.part == openHat) {
            const auto next = std::upper_bound(hats.begin(), hats.end(), p.start);
            const int64_t closeAt = next != hats.end() ? *next : spec.cyclic ? hats.front() + L : -1;
            if (closeAt > p.start) {
                const size_t held = size_t(closeAt - p.start);
                if (held < n) {
                    n = std::min(n, held + kChokeFade);
                    fadeFrom = held;
                }
            }
        }
        const double gain = kLevel[p.part] * p.velocity;
        const double gl = stereo ? gain * (1.0 - 0.5 * kPan[p.part]) : gain;
        const double gr = gain * (1.0 + 0.5 * kPan[p.part]);
        for (size_t i = 0; i < n; ++i) {
            const double fade = i < fadeFrom ? 1.0 : double(n - i) / double(n - fadeFrom + 1);
            dryL[size_t(p.start) + i] += s.left[i] * gl * fade;
            if (stereo) dryR[size_t(p.start) + i] += s.right[i] * gr * fade;
        }
    }
    std::stable_sort(truth.hits.begin(), truth.hits.end(),
                     [](const LoopHit& a, const LoopHit& b) { return a.beat < b.beat; });

    if (spec.reverb > 0.0) {
        const double wet = std::min(1.0, spec.reverb);
        addRoom(dryL, wet, spec.rate, 0);
        if (stereo) addRoom(dryR, wet, spec.rate, 23);
    }

    // One pass of the endless repetition, or the pass and its tail.
    std::vector<double> outL(size_t(total), 0.0), outR;
    if (stereo) outR.assign(size_t(total), 0.0);
    if (spec.cyclic) {
        for (int64_t i = 0; i < linear; ++i) outL[size_t(i % L)] += dryL[size_t(i)];
        if (stereo)
            for (int64_t i = 0; i < linear; ++i) outR[size_t(i % L)] += dryR[size_t(i)];
    } else {
        std::copy(dryL.begin(), dryL.begin() + total, outL.begin());
        if (stereo) std::copy(dryR.begin(), dryR.begin() + total, outR.begin());
        const int64_t fade = std::min<int64_t>(kEndFade, total);
        for (int64_t k = 0; k < fade; ++k) {
            const double g = double(k + 1) / double(fade + 1);
            outL[size_t(total - 1 - k)] *= g;
            if (stereo) outR[size_t(total - 1 - k)] *= g;
        }
    }

    double peak = 0.0;
    for (double v : outL) peak = std::max(peak, std::fabs(v));
    for (double v : outR) peak = std::max(peak, std::fabs(v));
    const double scale = peak > kPeak ? kPeak / peak : 1.0;

    const double noiseAmp = std::max(0.0, spec.noise) * 1.7320508075688772;  // uniform with RMS `noise`
    SplitMix noiseRng{spec.seed ^ kNoiseSalt};
    left.resize(size_t(total));
    right.resize(size_t(total));
    for (size_t i = 0; i < size_t(total); ++i) {
        double l = outL[i] * scale, r = stereo ? outR[i] * scale : l;
        if (noiseAmp > 0.0) {
            l += noiseAmp * (noiseRng.uni() * 2.0 - 1.0);
            r = stereo ? r + noiseAmp * (noiseRng.uni() * 2.0 - 1.0) : l;
        }
        left[i] = static_cast<float>(l);
        right[i] = static_cast<float>(r);
    }
}

std::vector<LoopSpec> loopSet(int count, uint64_t seed) {
    static const LoopPattern kPatterns[5] = {LoopPattern::fourFloor, LoopPattern::halfTime, LoopPattern::busy,
                                             LoopPattern::sparse, LoopPattern::breakbeat};
    static const int kBars[3] = {1, 2, 4};
    static const SampleFormat kFormats[3] = {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::float32};
    // Where each Weyl sequence starts depends on the seed; spec i depends on
    // i and the seed alone, so a shorter set is the start of a longer one.
    SplitMix base{seed};
    double starts[5];
    for (double& s : starts) s = base.uni();

    std::vector<LoopSpec> set;
    set.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        SplitMix r{tbx::mix(seed + uint64_t(i) * tbx::Rng::kGolden)};
        LoopSpec s;
        // The categorical choices cycle with periods that share no factor
        // with each other's combinations, so every pattern meets every bar
        // count, straight and swung; six specs already hold every format
        // in mono and stereo and both rates.
        s.pattern = kPatterns[i % 5];
        s.bars = kBars[(i / 5) % 3];
        s.channels = i % 2 == 0 ? 1 : 2;
        s.format = kFormats[(i / 2) % 3];
        s.rate = (i / 3) % 2 == 0 ? 44100 : 48000;
        const bool swung = (i / 15) % 2 == 1;

        // Tempo spread evenly over 70..180 by the golden ratio, to 0.01.
        s.bpm = std::min(180.0, rounded(70.0 + 110.0 * weyl(starts[0], 0.6180339887498949, i), 100.0));
        s.swing = swung ? rounded(0.52 + 0.18 * r.uni(), 100.0) : 0.5;
        if (weyl(starts[1], 0.7548776662466927, i) < 0.25) {
            s.cyclic = false;
            s.tailSec = rounded(0.3 + 1.7 * r.uni(), 100.0);
        }
        if (weyl(starts[2], 0.5698402909980532, i) < 0.35) s.noise = dbToLevel(rounded(-50.0 + 15.0 * r.uni(), 10.0));
        if (weyl(starts[3], 0.4142135623730950, i) < 0.35) s.reverb = rounded(0.08 + 0.27 * r.uni(), 100.0);
        if (weyl(starts[4], 0.7320508075688772, i) < 0.35) s.humanizeMs = rounded(0.5 + 4.5 * r.uni(), 10.0);
        s.seed = r.next();
        set.push_back(s);
    }
    return set;
}

std::string truthJson(const LoopTruth& truth) {
    const LoopSpec& s = truth.spec;
    nlohmann::ordered_json spec = {
        {"bpm", s.bpm},
        {"bars", s.bars},
        {"swing", s.swing},
        {"pattern", patternName(s.pattern)},
        {"rate", s.rate},
        {"channels", s.channels},
        {"format", formatName(s.format)},
        {"cyclic", s.cyclic},
        {"tailSec", s.cyclic ? 0.0 : s.tailSec},
        {"noise", s.noise},
        {"reverb", s.reverb},
        {"humanizeMs", s.humanizeMs},
        {"seed", s.seed},
    };
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    const int64_t L = loopFrames(s);
    for (const LoopHit& h : truth.hits) {
        int64_t frame = frameOf(h.beat, s);
        if (s.cyclic && L > 0 && frame >= L) frame -= L;
        hits.push_back(
            {{"beat", h.beat}, {"frame", frame}, {"category", h.category}, {"velocity", shortest(h.velocity)}});
    }
    nlohmann::ordered_json j = {
        {"spec", spec},
        {"seconds", truth.seconds},
        {"frames", static_cast<int64_t>(std::floor(truth.seconds * s.rate + 0.5))},
        {"hits", hits},
    };
    return j.dump(1) + "\n";
}

bool parseTruthJson(const std::string& text, LoopTruth& truth, std::string& error) {
    truth = LoopTruth{};
    error = "not a loop's truth";
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto spec = j.find("spec");
    const auto hits = j.find("hits");
    if (spec == j.end() || !spec->is_object() || hits == j.end() || !hits->is_array()) return false;
    const auto number = [](const nlohmann::json& o, const char* key, double& out, bool required) {
        const auto it = o.find(key);
        if (it == o.end()) return !required;
        if (!it->is_number()) return false;
        out = it->get<double>();
        return std::isfinite(out);
    };
    LoopSpec& s = truth.spec;
    double bars = 0, rate = s.rate, channels = s.channels;
    if (!number(*spec, "bpm", s.bpm, true) || !number(*spec, "bars", bars, true) ||
        !number(*spec, "swing", s.swing, true) || !number(*spec, "noise", s.noise, true) ||
        !number(*spec, "reverb", s.reverb, true) || !number(*spec, "humanizeMs", s.humanizeMs, true) ||
        !number(*spec, "tailSec", s.tailSec, false) || !number(*spec, "rate", rate, false) ||
        !number(*spec, "channels", channels, false) || !number(j, "seconds", truth.seconds, false))
        return false;
    if (!(s.bpm > 0) || bars < 1 || bars > 64 || bars != std::floor(bars) || rate < 1 || rate > 1e6 ||
        (channels != 1 && channels != 2))
        return false;
    s.bars = int(bars);
    s.rate = int(rate);
    s.channels = int(channels);

    const auto cyclic = spec->find("cyclic");
    if (cyclic == spec->end() || !cyclic->is_boolean()) return false;
    s.cyclic = cyclic->get<bool>();
    const auto named = [&](const char* key, auto& out, auto first, auto last, auto name, bool required) {
        const auto it = spec->find(key);
        if (it == spec->end()) return !required;
        if (!it->is_string()) return false;
        for (int v = int(first); v <= int(last); ++v)
            if (it->get<std::string>() == name(decltype(first)(v))) {
                out = decltype(first)(v);
                return true;
            }
        return false;
    };
    if (!named("pattern", s.pattern, LoopPattern::fourFloor, LoopPattern::breakbeat, patternName, true) ||
        !named("format", s.format, SampleFormat::pcm16, SampleFormat::float32, formatName, false))
        return false;
    if (const auto seed = spec->find("seed"); seed != spec->end()) {
        if (!seed->is_number_unsigned()) return false;
        s.seed = seed->get<uint64_t>();
    }

    for (const nlohmann::json& h : *hits) {
        if (!h.is_object()) return false;
        LoopHit hit;
        double velocity = hit.velocity;
        const auto category = h.find("category");
        if (!number(h, "beat", hit.beat, true) || !number(h, "velocity", velocity, false) ||
            category == h.end() || !category->is_string())
            return false;
        hit.category = category->get<std::string>();
        hit.velocity = float(velocity);
        truth.hits.push_back(std::move(hit));
    }
    error.clear();
    return true;
}

bool writeLoopSet(const std::string& dir, int count, uint64_t seed, std::string& error,
                  const std::function<void(int index, const LoopSpec& spec)>& written) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    const std::vector<LoopSpec> specs = loopSet(count, seed);
    int digits = 3;
    for (int n = count - 1; n >= 1000; n /= 10) ++digits;
    std::vector<float> left, right;
    LoopTruth truth;
    for (int i = 0; i < count; ++i) {
        const LoopSpec& spec = specs[size_t(i)];
        renderLoop(spec, left, right, truth);
        Sound sound;
        sound.left = left;
        if (spec.channels == 2) sound.right = right;
        WavFormat format;
        format.bits = spec.format == SampleFormat::pcm16 ? 16 : spec.format == SampleFormat::pcm24 ? 24 : 32;
        format.isFloat = spec.format == SampleFormat::float32;
        const std::vector<uint8_t> bytes = wavBytes(sound, spec.rate, format);

        std::string number = std::to_string(i);
        const std::string name = "loop_" + std::string(size_t(std::max(0, digits - int(number.size()))), '0') + number;
        const fs::path wav = fs::path(dir) / (std::string(name) + ".wav");
        const fs::path json = fs::path(dir) / (std::string(name) + ".json");
        // Test data that is made again at will: no wait for the disk.
        std::string why = tbx::writeFileAtomic(
            wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
        if (!why.empty()) {
            error = wav.string() + ": " + why;
            return false;
        }
        why = tbx::writeFileAtomic(json, truthJson(truth), false);
        if (!why.empty()) {
            error = json.string() + ": " + why;
            return false;
        }
        if (written) written(i, spec);
    }
    return true;
}

}  // namespace tbxdemo
