/*
 * Synthesises one drum sound from a seed. The category and the bank's words choose a voice, a
 * parameter set is drawn for it, and one pass per channel turns that set into samples with
 * oscillators, noise, one-pole filters and exponential decays. Both sides are then scaled together
 * to a drawn peak. The parameters, the peak and the noise seeds come from one stream in a fixed
 * order, so adding, dropping or moving a draw changes the sound an existing seed gives.
 */
#include "demolib/synth.h"

#include <algorithm>
#include <cmath>

#include "generator/rng.h"
#include "library/names.h"
#include "model/dm.h"

namespace tbxdemo {

namespace {

constexpr double kPi = tbx::dm::kPi;

// sin(2 pi * cycles) by folding into [-pi/2, pi/2] and an odd polynomial.
double sinCycles(double cycles) {
    double x = (cycles - std::floor(cycles)) * 2.0 * kPi;
    if (x > kPi) x -= 2.0 * kPi;
    // Mirrors the outer quarters inward, where the sine has the same value: 0.3 cycles is 0.6 pi,
    // which becomes 0.4 pi. The polynomial is accurate only near zero.
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    const double x2 = x * x;
    // The Taylor series up to x^11 in nested form; at the worst point, pi/2, it is off by less
    // than 1e-7.
    return x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0 * (1.0 - x2 / 110.0)))));
}

// The factor that, multiplied in once per sample, brings a level down to 1/e after tauSeconds.
double decayPerSample(double tauSeconds, int rate) { return tbx::dm::exp(-1.0 / (tauSeconds * rate)); }
double onePole(double hz, int rate) { return 1.0 - tbx::dm::exp(-2.0 * kPi * hz / rate); }

// Both calls advance the same state y, so one instance must serve as either a low-pass or a
// high-pass and be called once per sample. The high-pass is the input less its low-passed part.
struct OnePole {
    double a, y = 0;
    double lp(double x) { return y += a * (x - y); }
    double hp(double x) { return x - lp(x); }
};

// A square-ish metallic partial: the sign of a sine, softened.
double metal(double phase) {
    const double s = sinCycles(phase);
    // The magnitude runs from 0.7 at the zero crossing to 1 at the sine's peak, so the jump that
    // gives the bright edge stays.
    return s > 0 ? 1.0 - 0.3 * (1.0 - s) : -1.0 + 0.3 * (1.0 + s);
}

// The fields change meaning with the voice. tauPitch is the pitch drop of kick, tom and membrane,
// the noise decay of the snare, the decay of one burst for clap, snap and tambourine, and the
// attack time of the shaker. f0 is the starting pitch of a drop, but the second partial of the
// cowbell. Times are in seconds.
struct Params {
    double length, f0, f1, tauPitch, tauAmp, click, tone, noise, hpHz, lpHz, metalBase;
    int bursts;
};

// Values inside braces are evaluated from left to right, so the order of the fields is also the
// order of the draws. Moving a range call alters what a seed gives.
Params draw(Voice v, SplitMix& r, bool reverb) {
    Params p{};
    switch (v) {
        case Voice::kick:
            p = {r.range(0.45, 0.8), r.range(140, 320), r.range(42, 62), r.range(0.015, 0.045), r.range(0.14, 0.38),
                 r.range(0.2, 0.6), 1, 0, 0, 0, 0, 0};
            break;
        case Voice::snare:
            p = {r.range(0.3, 0.45), r.range(190, 260), r.range(160, 190), 0.03, r.range(0.06, 0.1), 0, r.range(0.4, 0.8),
                 r.range(0.6, 1.0), r.range(1200, 2500), 9000, 0, 0};
            p.tauPitch = r.range(0.1, 0.2);  // noise decay
            break;
        case Voice::clap:
            // The burst count is 3 or 4, since the draw stays below 2 before it is cut to an
            // integer.
            p = {r.range(0.35, 0.5), 0, 0, r.range(0.004, 0.008), r.range(0.07, 0.15), 0, 0, 1, r.range(700, 1100),
                 r.range(2500, 4000), 0, 3 + int(r.range(0, 2))};
            break;
        case Voice::snap:
            // The snap is the one voice that reads the reverb flag: it gets a longer buffer, and a
            // tail decay of 0.35 s in place of 0.03 s.
            p = {reverb ? 0.8 : 0.28, 0, 0, 0.008, reverb ? 0.35 : 0.03, 0, 0, 1, r.range(1200, 1800),
                 r.range(2800, 3600), 0, 1};
            break;
        case Voice::closedHat:
            p = {r.range(0.14, 0.24), 0, 0, 0, r.range(0.025, 0.06), 0, 0.35, 1, r.range(6000, 8500), 16000,
                 r.range(300, 420), 0};
            break;
        case Voice::openHat:
            p = {r.range(0.7, 1.0), 0, 0, 0, r.range(0.22, 0.42), 0, 0.35, 1, r.range(5500, 8000), 16000,
                 r.range(300, 420), 0};
            break;
        case Voice::ride:
            p = {r.range(1.5, 2.0), 0, 0, 0, r.range(0.7, 1.1), 0, 0.8, 0.35, r.range(4000, 6000), 14000,
                 r.range(380, 560), 0};
            break;
        case Voice::crash:
            p = {r.range(1.8, 2.4), 0, 0, 0, r.range(0.8, 1.2), 0, 0.4, 1, r.range(2500, 4000), 15000,
                 r.range(300, 450), 0};
            break;
        case Voice::tom:
            p = {r.range(0.45, 0.7), 0, r.range(80, 220), r.range(0.05, 0.09), r.range(0.2, 0.32), 0.15, 1, 0.1, 0, 0, 0, 0};
            // Set after the braces because it depends on the drawn f1: the pitch starts 1.3 to 1.7
            // times above where it settles.
            p.f0 = p.f1 * r.range(1.3, 1.7);
            break;
        case Voice::shaker:
            // The length stays 0 here; render fills it in once it knows whether the shaker is open
            // or fast.
            p = {0, 0, 0, r.range(0.006, 0.016), 0, 0, 0, 1, r.range(4500, 6500), 14000, 0, 0};
            break;
        case Voice::wood:
            p = {r.range(0.12, 0.2), 0, r.range(900, 2600), 0, r.range(0.018, 0.04), 0, 1, 0.05, 0, 0, 0, 0};
            break;
        case Voice::cowbell:
            p = {r.range(0.35, 0.45), 0, r.range(520, 580), 0, r.range(0.09, 0.15), 0, 1, 0, 0, r.range(2200, 3000), 0, 0};
            p.f0 = p.f1 * r.range(1.45, 1.52);
            break;
        case Voice::bell:
            p = {r.range(0.6, 0.9), 0, r.range(1800, 2600), 0, r.range(0.25, 0.45), 0, 1, 0, 0, 0, 0, 0};
            break;
        case Voice::tambourine:
            p = {r.range(0.3, 0.4), 0, 0, 0.01, r.range(0.08, 0.14), 0, 0.5, 1, r.range(5500, 7000), 15000,
                 r.range(2500, 3500), 2 + int(r.range(0, 2))};
            break;
        case Voice::membrane:
            p = {r.range(0.3, 0.45), 0, r.range(150, 360), r.range(0.02, 0.04), r.range(0.09, 0.16), 0.1, 1, 0.05, 0, 0, 0, 0};
            p.f0 = p.f1 * r.range(1.1, 1.3);
            break;
        case Voice::perc:
            p = {r.range(0.2, 0.3), 0, r.range(300, 650), 0, r.range(0.05, 0.1), 0, 1, 0.15, 0, 0, 0, 0};
            break;
    }
    return p;
}

constexpr double kMetalRatios[6] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};

// Renders one side. The oscillators start at phase zero and take nothing from noiseSeed, so two
// sides made from the same Params differ only in their noise and the tonal body stays in the
// centre.
std::vector<float> renderChannel(Voice v, const Params& p, int rate, uint64_t noiseSeed, double preMs, bool open) {
    const size_t pre = static_cast<size_t>(preMs * rate / 1000.0);
    const size_t n = pre + static_cast<size_t>(p.length * rate);
    std::vector<float> out(n, 0.0f);
    SplitMix noise{noiseSeed};
    // Quiet lead-in before the transient (the name's pre-transient).
    for (size_t i = 0; i < pre; ++i) out[i] = static_cast<float>(0.02 * (noise.uni() * 2 - 1) * double(i) / double(pre));

    OnePole hp{onePole(std::max(p.hpHz, 20.0), rate)}, lp{onePole(std::max(p.lpHz, 20.0), rate)};
    // The floors matter because several voices leave these times at 0, which would divide by zero
    // in decayPerSample.
    const double kAmp = decayPerSample(std::max(p.tauAmp, 0.005), rate);
    const double kPitch = decayPerSample(std::max(p.tauPitch, 0.002), rate);
    double env = 1.0, penv = 1.0, phase = 0.0, phase2 = 0.0;
    double mphase[6] = {};
    const double burstGap = 0.011 * rate;
    for (size_t i = pre; i < n; ++i) {
        const double t = double(i - pre);
        double x = 0.0;
        switch (v) {
            case Voice::kick:
            case Voice::tom:
            case Voice::membrane: {
                // penv falls from 1 towards 0, gliding the pitch from f0 to f1: from 200 Hz to 50
                // Hz it stands at 125 Hz when penv is 0.5.
                const double f = p.f1 + (p.f0 - p.f1) * penv;
                // The phase is summed step by step, so a changing pitch bends the wave without a
                // jump.
                phase += f / rate;
                x = p.tone * sinCycles(phase) * env;
                const double clickLen = 0.004 * rate;
                if (t < clickLen) x += p.click * (noise.uni() * 2 - 1) * (1.0 - t / clickLen);
                x += p.noise * (noise.uni() * 2 - 1) * env * penv;
                penv *= kPitch;
                env *= kAmp;
                break;
            }
            case Voice::snare: {
                phase += (p.f1 + (p.f0 - p.f1) * env) / rate;
                const double nz = hp.hp(noise.uni() * 2 - 1);
                // Body and noise have separate decays: the noise follows penv, whose drawn time is
                // no shorter than the body's, so the rattle outlasts the tone.
                x = p.tone * sinCycles(phase) * env + p.noise * nz * penv;
                env *= kAmp;
                penv *= kPitch;
                break;
            }
            case Voice::clap:
            case Voice::snap:
            case Voice::tambourine: {
                // A few quick bursts, then a tail from the last one.
                const int burst = std::min(p.bursts - 1, int(t / burstGap));
                // Time since the current burst began. At 44100 Hz the gap is 485.1 samples, so t =
                // 600 is 114.9 samples into the second burst. The index stops at the last burst,
                // which then simply dies away.
                const double since = t - burst * burstGap;
                const double b = tbx::dm::exp(-since / (p.tauPitch * rate));
                // The tail starts at half level with the last burst. Taking the larger of the two
                // below lets the fast burst sound first and the slower tail take over once it is
                // louder.
                const double tail = t >= (p.bursts - 1) * burstGap
                                        ? 0.5 * tbx::dm::exp(-(t - (p.bursts - 1) * burstGap) / (p.tauAmp * rate))
                                        : 0.0;
                const double nz = lp.lp(hp.hp(noise.uni() * 2 - 1));
                x = nz * std::max(b, tail) * 3.0;
                if (v == Voice::tambourine) {
                    phase += p.metalBase / rate;
                    phase2 += p.metalBase * 1.47 / rate;
                    x += p.tone * (metal(phase) + metal(phase2)) * 0.25 * std::max(b, tail);
                }
                break;
            }
            case Voice::closedHat:
            case Voice::openHat:
            case Voice::ride:
            case Voice::crash: {
                double m = 0.0;
                for (int k = 0; k < 6; ++k) {
                    mphase[k] += p.metalBase * kMetalRatios[k] / rate;
                    m += metal(mphase[k]);
                }
                const double mixed = p.tone * m / 6.0 + p.noise * (noise.uni() * 2 - 1);
                x = hp.hp(mixed) * env;
                env *= kAmp;
                break;
            }
            case Voice::shaker: {
                const double attack = p.tauPitch * rate;
                // A straight rise over the attack, then an exponential fall; the open shaker falls
                // with 0.11 s, the fast one with 0.03 s.
                const double a = t < attack ? t / attack : tbx::dm::exp(-(t - attack) / ((open ? 0.11 : 0.03) * rate));
                x = lp.lp(hp.hp(noise.uni() * 2 - 1)) * a * 2.0;
                break;
            }
            case Voice::wood:
            case Voice::bell:
            case Voice::perc: {
                phase += p.f1 / rate;
                phase2 += p.f1 * (v == Voice::bell ? 2.76 : 2.71) / rate;
                // Squaring the envelope makes the noise fade twice as fast as the partials,
                // leaving it as a touch at the start.
                x = (sinCycles(phase) + 0.4 * sinCycles(phase2)) * env + p.noise * (noise.uni() * 2 - 1) * env * env;
                env *= kAmp;
                break;
            }
            case Voice::cowbell: {
                phase += p.f1 / rate;
                phase2 += p.f0 / rate;
                x = lp.lp((metal(phase) + metal(phase2)) * 0.5) * env;
                env *= kAmp;
                break;
            }
        }
        // A short fade at the very end so no sound stops with a click.
        const double left = double(n - i);
        // The last 64 samples ramp down, the final one to 1/64 of its level.
        const double fade = left < 64.0 ? left / 64.0 : 1.0;
        out[i] = static_cast<float>(x * fade);
    }
    return out;
}

}  // namespace

uint64_t SplitMix::next() { return tbx::mix(s += tbx::Rng::kGolden); }

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The largest
// result is therefore just below 1.
double SplitMix::uni() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
double SplitMix::range(double lo, double hi) { return lo + (hi - lo) * uni(); }


// The category is compared exactly and wins over the bank's words, which are matched in lower case
// anywhere in the name. The order of the word tests counts: cowbell has to come before bell, which
// it contains.
Voice voiceFor(const std::string& category, const std::string& bank) {
    const std::string b = tbx::lowerAscii(bank);
    const auto has = [&](const char* w) { return b.find(w) != std::string::npos; };
    if (category == "KICK") return Voice::kick;
    if (category == "SNARE") return Voice::snare;
    if (category == "CLAP") return Voice::clap;
    if (category == "SNAP") return Voice::snap;
    if (category == "CLOSED_HAT") return Voice::closedHat;
    if (category == "OPEN_HAT") return Voice::openHat;
    if (category == "RIDE") return Voice::ride;
    if (category == "CRASH") return Voice::crash;
    if (category == "TOM") return Voice::tom;
    if (category == "SHAKER" || has("shaker")) return Voice::shaker;
    if (has("wood") || has("clave") || has("block") || has("stick")) return Voice::wood;
    if (has("cowbell")) return Voice::cowbell;
    if (has("bell") || has("agogo") || has("triangle")) return Voice::bell;
    if (has("tamb")) return Voice::tambourine;
    if (has("low") || has("conga") || has("bongo") || has("tabla") || has("djembe")) return Voice::membrane;
    return Voice::perc;
}

Sound render(Voice voice, int rate, bool stereo, uint64_t seed, double noteHz, double preMs, bool reverb,
             int shakerKind) {
    SplitMix r{seed};
    Params p = draw(voice, r, reverb);
    bool open = false;
    if (voice == Voice::shaker) {
        // Only kind 0 uses up a draw here, so the same seed gives other lengths, peaks and noise
        // when the kind is fixed.
        open = shakerKind == 0 ? r.uni() < 0.5 : shakerKind == 2;
        p.length = open ? r.range(0.35, 0.5) : r.range(0.12, 0.2);
    }
    if (voice == Voice::kick && noteHz > 0) {
        // A tonal kick: a quick drop onto a long, steady body at the note.
        p.f1 = noteHz;
        // The drawn drop of 15 to 45 ms shrinks to 4.5 to 13.5 ms, so the note is reached almost
        // at once.
        p.tauPitch *= 0.3;
        p.tauAmp = std::max(p.tauAmp, 0.32);
        p.click *= 0.5;
    }
    const double peak = r.range(0.45, 0.95);
    // Both seeds are drawn even for mono, so the left side has the same shape either way before
    // scaling.
    const uint64_t noiseL = r.next(), noiseR = r.next();
    Sound s;
    s.left = renderChannel(voice, p, rate, noiseL, preMs, open);
    if (stereo) s.right = renderChannel(voice, p, rate, noiseR, preMs, open);
    // One peak is taken over both sides and one gain applied, which keeps their balance. A silent
    // sound is left alone, as there is no peak to divide by.
    float m = 0.0f;
    for (float v : s.left) m = std::max(m, std::fabs(v));
    for (float v : s.right) m = std::max(m, std::fabs(v));
    if (m > 0.0f) {
        const float g = static_cast<float>(peak / m);
        for (float& v : s.left) v *= g;
        for (float& v : s.right) v *= g;
    }
    return s;
}

}  // namespace tbxdemo
