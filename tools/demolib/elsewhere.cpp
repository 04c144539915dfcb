/*
 * Builds drum one-shots and turns them into a numbered set of drum loops on disk. A kit is
 * synthesised from its number, read from a Hydrogen drum kit folder, or a music kit that borrows
 * synthesised drums. elsewhereSet plans the loops from a seed, then writeElsewhereSet takes each
 * plan in turn, fetches its sounds at the loop's rate through kitSounds, renders them, mixes music
 * in where the kit asks for it, and writes the files. Randomness comes from seeded SplitMix
 * streams, so adding, removing or reordering a draw changes what follows it in that stream.
 */
#include "demolib/elsewhere.h"

#include "demolib/music.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "generator/rng.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "model/dm.h"
#include "model/file_io.h"

#ifdef TBX_DEMOLIB_SNDFILE
#include <sndfile.h>
#endif

namespace tbxdemo {

namespace {

namespace fs = std::filesystem;
namespace dm = tbx::dm;

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kMaxKitXmlBytes = 4 << 20;
constexpr std::size_t kMaxSampleBytes = 64 << 20;
constexpr double kMaxOneShotSec = 4.0;  // a crash's ring is cut here

// ---------------------------------------------------------------- synthesis

// An RBJ biquad, band-pass (constant peak) or high-pass.
struct Biquad {
    // x1, x2 hold the last two inputs and y1, y2 the last two outputs, so each sound needs a
    // filter of its own; sharing one would carry the ring of one sound into the next.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad make(bool bandPass, double hz, double q, int rate) {
        // The corner stays at or below 0.45 of the rate, under the Nyquist limit: at 44100 Hz, no
        // higher than 19845 Hz.
        const double w = kTwoPi * std::min(hz, rate * 0.45) / rate;
        const double c = dm::cos(w), alpha = dm::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        Biquad f;
        if (bandPass) {
            // The coefficients are divided by a0 here, which is why run has no a0 term.
            f.b0 = alpha / a0;
            f.b1 = 0.0;
            f.b2 = -alpha / a0;
        } else {
            f.b0 = (1.0 + c) / 2.0 / a0;
            f.b1 = -(1.0 + c) / a0;
            f.b2 = f.b0;
        }
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values move first; setting x1 before x2 would lose the previous input.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Falls to about 37 % after one decaySec and to 0.7 % after five, which is why callers size their
// buffers as a multiple of the decay. The floor of 0.1 ms keeps a zero decay from dividing by
// zero.
double envelope(double t, double decaySec) { return dm::exp(-t / std::max(1e-4, decaySec)); }

// Common last step of the synthesised sounds: scales the peak to 0.9 and fills only the left side,
// so they are mono. The fade comes after the scaling, so a peak within the last 64 frames ends up
// lower than 0.9.
Sound finish(std::vector<double>& v) {
    double peak = 0.0;
    for (double x : v) peak = std::max(peak, std::fabs(x));
    Sound s;
    s.left.resize(v.size());
    // A silent buffer gets gain 0 and stays silent instead of dividing by zero.
    const double g = peak > 0.0 ? 0.9 / peak : 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        // The last 64 frames fade out, so no sound ends on a click.
        const double fade = i + 64 >= v.size() ? double(v.size() - i) / 65.0 : 1.0;
        // The fade runs from 64/65 down to 1/65 on the last frame. A sound shorter than 64 frames
        // is inside the fade from its start: one of 10 frames begins at 10/65.
        s.left[i] = float(v[i] * g * fade);
    }
    return s;
}

// At least one frame, so a tiny length never gives an empty buffer.
size_t framesFor(double sec, int rate) { return size_t(std::max(1.0, sec * rate)); }

// 808: a sine whose pitch falls from a few times its note to the note, a
// long tail, a little click and soft clipping.
Sound kick808(int rate, SplitMix& r) {
    const double f0 = r.range(42.0, 58.0), sweep = r.range(2.5, 5.0), pitchSec = r.range(0.02, 0.06);
    const double tail = r.range(0.35, 1.1), drive = r.range(1.0, 3.0);
    // Four decay times leave the tail at about 2 %; the fade in finish takes care of the rest.
    std::vector<double> v(framesFor(tail * 4.0, rate));
    double phase = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        // With f0 50 and sweep 4 the pitch starts at 200 Hz, is near 105 Hz after one pitchSec and
        // settles at 50 Hz.
        const double f = f0 * (1.0 + (sweep - 1.0) * dm::exp(-t / pitchSec));
        // The phase is summed frame by frame because the frequency moves; computing sin(2πft) from
        // the current f would make the pitch jump about.
        phase += kTwoPi * f / rate;
        const double x = dm::sin(phase) * envelope(t, tail) * drive + (t < 0.002 ? 0.3 * (1.0 - t / 0.002) : 0.0);
        // Keeps the value inside ±1 and flattens loud parts more than quiet ones: a level of 3
        // becomes 0.75, a level of 0.3 becomes 0.23. More drive therefore makes the tail seem
        // longer, since finish evens out the peak anyway.
        v[i] = x / (1.0 + std::fabs(x));
    }
    return finish(v);
}

Sound noiseSnare(int rate, SplitMix& r) {
    const double body = r.range(170.0, 260.0), centre = r.range(1500.0, 4500.0), decay = r.range(0.09, 0.22);
    Biquad bp = Biquad::make(true, centre, r.range(0.6, 1.4), rate);
    std::vector<double> v(framesFor(decay * 5.0, rate));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        // The body tone has a fixed 50 ms decay and is gone before the noise, whose decay is at
        // least 90 ms. Its pitch is constant, so the phase can come straight from t.
        v[i] = bp.run(r.range(-1.0, 1.0)) * 2.0 * envelope(t, decay) + 0.6 * dm::sin(kTwoPi * body * t) * envelope(t, 0.05);
    }
    return finish(v);
}

// 808 snare: two detuned tones and high-passed noise.
Sound snare808(int rate, SplitMix& r) {
    const double f1 = r.range(220.0, 260.0), f2 = f1 * r.range(1.8, 2.1), decay = r.range(0.12, 0.25);
    Biquad hp = Biquad::make(false, r.range(2500.0, 5000.0), 0.7, rate);
    std::vector<double> v(framesFor(decay * 5.0, rate));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        // The upper tone dies first (40 ms), then the lower (60 ms), and the noise rings on for
        // the drawn decay.
        v[i] = 0.7 * dm::sin(kTwoPi * f1 * t) * envelope(t, 0.06) + 0.4 * dm::sin(kTwoPi * f2 * t) * envelope(t, 0.04) +
               hp.run(r.range(-1.0, 1.0)) * envelope(t, decay);
    }
    return finish(v);
}

// Three or four bursts of band-passed noise a few ms apart and a tail.
Sound clap808(int rate, SplitMix& r) {
    const int bursts = 3 + int(r.uni() * 2.0);
    const double gapSec = r.range(0.007, 0.013), tail = r.range(0.1, 0.25);
    Biquad bp = Biquad::make(true, r.range(900.0, 1600.0), r.range(0.8, 1.6), rate);
    std::vector<double> v(framesFor(bursts * gapSec + tail * 5.0, rate));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        const int k = int(t / gapSec);
        // Every burst but the last is cut short by a 3 ms decay; the last one carries the tail.
        // With 3 bursts 10 ms apart, t = 12 ms is 2 ms into burst 1, while t = 25 ms is 5 ms into
        // the tail and stays there, as k never drops below 2 again.
        const double e = k < bursts - 1 ? envelope(t - k * gapSec, 0.003) : envelope(t - (bursts - 1) * gapSec, tail);
        v[i] = bp.run(r.range(-1.0, 1.0)) * e;
    }
    return finish(v);
}

// Six square waves at inharmonic ratios, high-passed: an 808's metal.
Sound metal(int rate, SplitMix& r, double decay, double highPass, double scale) {
    static const double kRatios[6] = {1.0, 1.4828, 1.8003, 2.5455, 2.6303, 3.8965};
    // scale shifts all six waves together, so sounds made with the same scale draw their base
    // pitch from the same range.
    const double base = r.range(280.0, 420.0) * scale;
    // Two filters in series cut the lows twice as steeply as one. They need separate state, as the
    // second filters the output of the first.
    Biquad hp1 = Biquad::make(false, highPass, 0.7, rate), hp2 = Biquad::make(false, highPass, 0.7, rate);
    // The cap matters for long rides: a decay of 0.9 s would ask for 5.4 s and gets 4.
    std::vector<double> v(framesFor(std::min(kMaxOneShotSec, decay * 6.0), rate));
    double phase[6] = {};
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        double x = 0.0;
        for (int k = 0; k < 6; ++k) {
            // Phase is counted in cycles, not radians. Taking off the whole part keeps it in 0 to
            // 1, so the test against 0.5 gives a square wave.
            phase[k] += base * kRatios[k] / rate;
            phase[k] -= std::floor(phase[k]);
            x += phase[k] < 0.5 ? 1.0 : -1.0;
        }
        v[i] = hp2.run(hp1.run(x / 6.0 + 0.2 * r.range(-1.0, 1.0))) * envelope(t, decay);
    }
    return finish(v);
}

Sound crashNoise(int rate, SplitMix& r) {
    const double decay = r.range(0.6, 1.2);
    Biquad hp = Biquad::make(false, r.range(3000.0, 6000.0), 0.7, rate);
    // Decays above 1 s reach the cap. The sound is then still audible at the cut, and the fade in
    // finish hides the edge.
    std::vector<double> v(framesFor(std::min(kMaxOneShotSec, decay * 4.0), rate));
    for (size_t i = 0; i < v.size(); ++i) v[i] = hp.run(r.range(-1.0, 1.0)) * envelope(double(i) / rate, decay);
    return finish(v);
}

Sound tomSweep(int rate, SplitMix& r) {
    const double f0 = r.range(90.0, 200.0), decay = r.range(0.15, 0.4);
    std::vector<double> v(framesFor(decay * 5.0, rate));
    double phase = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        // Starts at 1.6 times the note and falls to it with a 30 ms time constant: a 100 Hz tom
        // begins at 160 Hz. As in kick808, the phase is summed because the pitch moves.
        phase += kTwoPi * f0 * (1.0 + 0.6 * dm::exp(-t / 0.03)) / rate;
        v[i] = dm::sin(phase) * envelope(t, decay);
    }
    return finish(v);
}

// A cowbell (two squares, band-passed) or a rim shot (a short high tone and
// a click).
Sound percussion(int rate, SplitMix& r) {
    // One draw settles length, filter and pitch range, so a kit has either a cowbell or a rim
    // shot, not both.
    const bool cowbell = r.uni() < 0.5;
    std::vector<double> v(framesFor(cowbell ? 0.4 : 0.12, rate));
    Biquad bp = Biquad::make(true, cowbell ? 800.0 : 1800.0, 1.5, rate);
    const double f1 = cowbell ? r.range(520.0, 580.0) : r.range(1500.0, 2100.0), f2 = f1 * 1.48;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        double x;
        if (cowbell) {
            const double p1 = f1 * t - std::floor(f1 * t), p2 = f2 * t - std::floor(f2 * t);
            x = bp.run((p1 < 0.5 ? 1.0 : -1.0) + (p2 < 0.5 ? 1.0 : -1.0)) * envelope(t, 0.08);
        } else {
            // The rim shot bypasses the filter. Its click takes random draws only during the first
            // millisecond.
            x = dm::sin(kTwoPi * f1 * t) * envelope(t, 0.02) + (t < 0.001 ? r.range(-1.0, 1.0) : 0.0);
        }
        v[i] = x;
    }
    return finish(v);
}

// ---------------------------------------------------------------- kit files

std::string lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative values, which bytes above
    // 127 can be in a signed char.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A plain substring test despite the name: the text must already be lower case, and "hat" is also
// found inside longer words.
bool hasWord(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Whether `text` is well-formed enough to be read as XML: a single root, every
// element closed in order, comments, declarations and CDATA skipped.
bool wellFormed(const std::string& text) {
    // Names of the elements still open, innermost last. Only the nesting of tags is checked;
    // attributes and the text between tags are not looked at.
    std::vector<std::string> open;
    bool rootSeen = false;
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        // Comments and CDATA are handled before the general tag case because they may contain '<'
        // and '>' of their own.
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t e = text.find("-->", i + 4);
            if (e == std::string::npos) return false;
            i = e + 3;
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            const size_t e = text.find("]]>", i + 9);
            if (e == std::string::npos || open.empty()) return false;
            i = e + 3;
            continue;
        }
        const size_t e = text.find('>', i);
        if (e == std::string::npos) return false;
        const std::string tag = text.substr(i + 1, e - i - 1);
        i = e + 1;
        if (tag.empty()) return false;
        if (tag[0] == '?' || tag[0] == '!') continue;
        if (tag[0] == '/') {
            // XML allows blanks after the name in a closing tag, as in "</name >".
            std::string name = tag.substr(1);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
            continue;
        }
        size_t n = 0;
        while (n < tag.size() && !std::isspace(static_cast<unsigned char>(tag[n])) && tag[n] != '/') ++n;
        if (n == 0) return false;
        if (open.empty()) {
            // A second element at the top level means a second root.
            if (rootSeen) return false;
            rootSeen = true;
        }
        // A self-closing element such as <layer/> has no closing tag to wait for. As the root it
        // is enough on its own, since rootSeen is already set.
        if (tag.back() != '/') open.push_back(tag.substr(0, n));
    }
    return rootSeen && open.empty();
}

// The elements named `tag` directly or deeper inside `text`, as their inner
// text, in order (not nested in each other).
std::vector<std::string> elements(const std::string& text, const std::string& tag) {
    std::vector<std::string> out;
    // The '>' belongs to the search text, so <instrumentList> is not taken for <instrument>, and
    // <filename> is not taken for <name>. An opening tag with attributes is not matched either.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    size_t i = 0;
    while ((i = text.find(open, i)) != std::string::npos) {
        const size_t e = text.find(close, i + open.size());
        if (e == std::string::npos) break;
        out.push_back(text.substr(i + open.size(), e - i - open.size()));
        i = e + close.size();
    }
    return out;
}

std::string unescaped(std::string s) {
    // "&amp;" must come last. "&amp;lt;" then becomes "&lt;", as it should; decoded first, it
    // would be decoded a second time into "<".
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : kEntities)
        for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += std::strlen(to))
            s.replace(i, std::strlen(from), to);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

#ifdef TBX_DEMOLIB_SNDFILE
// A read position over bytes owned by the caller. The string must outlive the open libsndfile
// handle, because only a pointer is held.
struct Memory {
    const std::string* bytes;
    sf_count_t at = 0;
};
sf_count_t memLength(void* user) { return sf_count_t(static_cast<Memory*>(user)->bytes->size()); }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    const sf_count_t size = sf_count_t(m.bytes->size());
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. The result is clamped to
    // the data, so memRead can rely on the position being in range.
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : size + offset;
    m.at = std::clamp<sf_count_t>(to, 0, size);
    return m.at;
}
sf_count_t memRead(void* out, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    // Reads no more than what is left, so at the end it returns 0, which libsndfile takes as the
    // end of the file.
    const sf_count_t n = std::clamp<sf_count_t>(sf_count_t(m.bytes->size()) - m.at, 0, count);
    std::memcpy(out, m.bytes->data() + m.at, size_t(n));
    m.at += n;
    return n;
}
// libsndfile's callback table has a slot for writing; this source is read-only and reports nothing
// written.
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->at; }

// FLAC from bytes already read by the project's reader.
bool decodeFlac(const std::string& bytes, OneShot& shot, std::string& error) {
    Memory m{&bytes};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    // libsndfile wants the format field zero when opening a file to read.
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
    if (f == nullptr) {
        // No handle exists after a failed open; passing null asks for the error of that open.
        error = sf_strerror(nullptr);
        return false;
    }
    // The limit is applied before the buffer is allocated, so a long recording costs no more
    // memory than its first four seconds.
    const sf_count_t frames = std::min<sf_count_t>(info.frames, sf_count_t(kMaxOneShotSec * info.samplerate));
    std::vector<float> data(size_t(frames) * size_t(std::max(1, info.channels)));
    const sf_count_t got = frames > 0 ? sf_readf_float(f, data.data(), frames) : 0;
    sf_close(f);
    if (got <= 0 || info.channels < 1 || info.samplerate < 1) {
        error = "no audio";
        return false;
    }
    shot.rate = info.samplerate;
    // Sized by the frames actually decoded, which may be fewer than the header promised.
    shot.sound.left.resize(size_t(got));
    if (info.channels > 1) shot.sound.right.resize(size_t(got));
    for (sf_count_t i = 0; i < got; ++i) {
        // Samples are interleaved, one per channel in each frame: in a stereo file frame 3 is
        // data[6] and data[7]. Channels beyond the second are dropped.
        shot.sound.left[size_t(i)] = data[size_t(i * info.channels)];
        if (info.channels > 1) shot.sound.right[size_t(i)] = data[size_t(i * info.channels + 1)];
    }
    return true;
}
#endif

// Reads the first four seconds of one file at the file's own rate; kitSounds converts to the
// loop's rate later. FLAC goes through libsndfile when it is built in, everything else through the
// project's decoder.
bool readSample(const fs::path& file, OneShot& shot, std::string& error) {
    const std::string e = tbx::ext(file.string());
    if (e == ".flac") {
#ifdef TBX_DEMOLIB_SNDFILE
        const tbx::FileRead read = tbx::readFileCapped(file, kMaxSampleBytes);
        if (!read.ok()) {
            error = read.status.message();
            return false;
        }
        return decodeFlac(read.bytes, shot, error);
#else
        error = "FLAC cannot be read (built without libsndfile)";
        return false;
#endif
    }
    tbx::Sample sample;
    if (!tbx::decodeAudio(file.string(), sample, error, kMaxSampleBytes)) return false;
    shot.rate = sample.rate;
    const size_t n = std::min(sample.left.size(), size_t(kMaxOneShotSec * sample.rate));
    shot.sound.left.assign(sample.left.begin(), sample.left.begin() + long(n));
    // The right side is kept only if it covers all n frames, so both sides have the same length.
    if (sample.right.size() >= n && sample.channels > 1)
        shot.sound.right.assign(sample.right.begin(), sample.right.begin() + long(n));
    // The comma expression sets the message and yields false when nothing was decoded.
    return !shot.sound.left.empty() || (error = "no audio", false);
}

// Linear interpolation to `rate`; for test material, not for listening.
std::vector<float> resampled(const std::vector<float>& in, int from, int to) {
    if (from == to || in.empty()) return in;
    // Input frames per output frame. Going from 96000 to 48000 the step is 2, so 1000 frames
    // become 500.
    const double step = double(from) / to;
    std::vector<float> out(size_t(double(in.size()) / step));
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = double(i) * step;
        const size_t k = size_t(x);
        const double f = x - double(k);
        // Both indices stop at the last sample, so the end holds its value instead of reading past
        // the input.
        const double a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
        out[i] = float(a + (b - a) * f);
    }
    return out;
}

// Rounds to 1/perUnit: 92.347 with perUnit 100 becomes 92.35.
double rounded(double v, double perUnit) { return std::floor(v * perUnit + 0.5) / perUnit; }

// Limits for one genre's random draws. Equal swing limits mean a fixed swing, for which
// elsewhereSet makes no draw.
struct GenreRange {
    LoopPattern pattern;
    double bpmLo, bpmHi, swingLo, swingHi;
};

// The genres' usual tempi and swing (a triplet figure's swing stays 0.5: its
// grid is the beat's thirds).
constexpr GenreRange kGenres[] = {
    {LoopPattern::boomBap, 84, 98, 0.54, 0.66},   {LoopPattern::lofi, 70, 90, 0.56, 0.70},
    {LoopPattern::trap, 130, 160, 0.5, 0.54},     {LoopPattern::drumAndBass, 160, 176, 0.5, 0.5},
    {LoopPattern::ukGarage, 128, 136, 0.60, 0.70}, {LoopPattern::shuffle, 60, 92, 0.5, 0.5},
    {LoopPattern::jazzRide, 100, 190, 0.5, 0.5},  {LoopPattern::dembow, 108, 125, 0.5, 0.5},
    {LoopPattern::house, 118, 128, 0.5, 0.58},    {LoopPattern::techno, 125, 140, 0.5, 0.5},
    {LoopPattern::disco, 110, 125, 0.5, 0.55},    {LoopPattern::funk, 92, 112, 0.5, 0.6},
    {LoopPattern::rock, 100, 140, 0.5, 0.5},
};
// Taken from the table. Adding or removing a row changes genre, kit and bar count for later
// indices, so existing seeds then plan different sets.
constexpr int kGenreCount = int(sizeof kGenres / sizeof kGenres[0]);

}  // namespace

ElsewhereKit synthKit(int number) {
    ElsewhereKit kit;
    kit.name = "synth-" + std::to_string(number);
    // At least 1, because kitSounds takes a synth value of 0 to mean a kit of sample files.
    kit.synth = std::max(1, number);
    return kit;
}

// The first matching test wins, so their order is the rule: "Ride Cymbal" is a ride because ride
// is tried before cymbal, and "Snare Rimshot" is percussion because rim is tried before snare.
// Without a match `part` is left untouched.
bool partOfInstrument(const std::string& name, LoopPart& part) {
    const std::string n = lower(name);
    const auto is = [&](LoopPart p) {
        part = p;
        return true;
    };
    if (hasWord(n, "kick") || hasWord(n, "bass drum") || hasWord(n, "bassdrum")) return is(LoopPart::kick);
    if (hasWord(n, "clap")) return is(LoopPart::clap);
    // A hat that does not say it is open counts as closed, pedal hats included.
    if (hasWord(n, "hat") || hasWord(n, "hh")) {
        if (hasWord(n, "open") || hasWord(n, " op") || hasWord(n, "ohh")) return is(LoopPart::openHat);
        return is(LoopPart::closedHat);
    }
    if (hasWord(n, "ride")) return is(LoopPart::ride);
    if (hasWord(n, "crash") || hasWord(n, "splash") || hasWord(n, "china") || hasWord(n, "cymbal"))
        return is(LoopPart::crash);
    if (hasWord(n, "rim") || hasWord(n, "stick") || hasWord(n, "cowbell") || hasWord(n, "tamb") ||
        hasWord(n, "shaker") || hasWord(n, "clave") || hasWord(n, "block") || hasWord(n, "conga") ||
        hasWord(n, "bongo") || hasWord(n, "maraca") || hasWord(n, "snap") || hasWord(n, "djembe") ||
        hasWord(n, "cajon") || hasWord(n, "perc"))
        return is(LoopPart::perc);
    if (hasWord(n, "snare")) return is(LoopPart::snare);
    if (hasWord(n, "tom")) return is(LoopPart::tom);
    return false;
}

// Settled at build time; where this is false, readSample refuses every .flac file with a message.
bool canReadFlac() {
#ifdef TBX_DEMOLIB_SNDFILE
    return true;
#else
    return false;
#endif
}

// Replaces `kit` and `problems` even when it fails. One bad instrument does not stop the load: it
// goes into `problems` and the rest are still read, so a true result can come with problems.
// Instruments with a name partOfInstrument does not know are passed over without a note.
bool loadHydrogenKit(const std::string& folder, ElsewhereKit& kit, std::vector<std::string>& problems,
                     std::string& error) {
    kit = ElsewhereKit{};
    problems.clear();
    const fs::path dir(folder);
    kit.name = "hydrogen:" + dir.filename().string();
    const tbx::FileRead read = tbx::readFileCapped(dir / "drumkit.xml", kMaxKitXmlBytes);
    if (!read.ok()) {
        error = (dir / "drumkit.xml").string() + ": " + read.status.message();
        return false;
    }
    // The nesting is checked first because elements() only searches for text and would return
    // pieces of a damaged file.
    if (!wellFormed(read.bytes) || read.bytes.find("<drumkit_info") == std::string::npos) {
        error = (dir / "drumkit.xml").string() + ": not a drum kit's XML";
        return false;
    }
    int used = 0;
    for (const std::string& block : elements(read.bytes, "instrument")) {
        const std::vector<std::string> names = elements(block, "name");
        const std::string name = names.empty() ? "" : unescaped(names.front());
        LoopPart part;
        if (!partOfInstrument(name, part)) continue;
        // The loudest layer: the one whose velocity range reaches highest.
        std::string file;
        // Starts below 0 so that a layer without a "max", counted as 0, can still be chosen. Ties
        // go to the later layer: with 0.5, 1.0 and 1.0 the third file is used.
        double top = -1.0;
        const std::vector<std::string> layers = elements(block, "layer");
        for (const std::string& layer : layers) {
            const std::vector<std::string> files = elements(layer, "filename"), maxes = elements(layer, "max");
            if (files.empty()) continue;
            const double m = maxes.empty() ? 0.0 : std::atof(unescaped(maxes.front()).c_str());
            if (m >= top) {
                top = m;
                file = unescaped(files.front());
            }
        }
        // Instruments without layers may name their file directly.
        if (layers.empty())
            if (const std::vector<std::string> files = elements(block, "filename"); !files.empty())
                file = unescaped(files.front());
        if (file.empty()) {
            problems.push_back(name + ": no sample file named");
            continue;
        }
        // Only files of the kit's own folder: a name that climbs out of it is
        // not followed.
        if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos || file == ".." ||
            file == ".") {
            problems.push_back(name + ": " + file + ": not a file of the kit's folder");
            continue;
        }
        OneShot shot;
        shot.name = name;
        std::string why;
        if (!readSample(dir / file, shot, why)) {
            problems.push_back(name + ": " + file + ": " + why);
            continue;
        }
        // Several instruments can land on the same part; kitSounds picks one of them for each
        // loop.
        kit.parts[int(part)].push_back(std::move(shot));
        ++used;
    }
    if (used == 0) {
        error = folder + ": no instrument a drum loop can use";
        return false;
    }
    return true;
}

// Returns the root alone if it is itself a kit, otherwise its direct subfolders that hold a
// drumkit.xml. Deeper folders are not searched, and a root that cannot be opened gives an empty
// list.
std::vector<std::string> hydrogenKitFolders(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(root) / "drumkit.xml", ec)) return {root};
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so trouble with one entry does not end the scan.
        std::error_code fec;
        if (it->is_directory(fec) && fs::is_regular_file(it->path() / "drumkit.xml", fec))
            out.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting keeps it stable, which matters because elsewhereSet
    // hands out kits by position.
    std::sort(out.begin(), out.end());
    return out;
}

ElsewhereKit musicKit() {
    ElsewhereKit kit;
    kit.name = "music";
    kit.music = true;
    return kit;
}

// Gives one sound for each part at the loop's rate. For a synth kit the seed has no influence: the
// same number and rate give the same mono sounds. For a music kit the seed chooses one of synth
// kits 1 to 8 (seed 19 gives kit 4), and for a sample kit it chooses among the shots of each part.
LoopSounds kitSounds(const ElsewhereKit& kit, int rate, bool stereo, uint64_t seed) {
    // The drums under a song snippet: one of the training synth kits.
    if (kit.music) return kitSounds(synthKit(1 + int(seed % 8)), rate, stereo, seed);
    LoopSounds out;
    SplitMix pick{tbx::mix(seed ^ 0x6b69742e70696b21ull)};
    if (kit.synth > 0) {
        // The kit's character comes from its number; the loop's seed only
        // varies the hits a little within it.
        SplitMix r{tbx::mix(uint64_t(kit.synth) * tbx::Rng::kGolden)};
        // From here the sounds share one stream, and noise takes a draw for each frame. Changing
        // the order, or even the length of an early sound, therefore alters the sounds after it in
        // every synth kit.
        const bool snare808Kit = r.uni() < 0.5;
        out[LoopPart::kick] = kick808(rate, r);
        out[LoopPart::snare] = snare808Kit ? snare808(rate, r) : noiseSnare(rate, r);
        out[LoopPart::clap] = clap808(rate, r);
        // Shared by both hats and the ride, so the metal sounds of a kit are tuned together.
        const double scale = r.range(0.8, 1.3);
        out[LoopPart::closedHat] = metal(rate, r, r.range(0.02, 0.05), r.range(6000.0, 9000.0), scale);
        out[LoopPart::openHat] = metal(rate, r, r.range(0.2, 0.45), r.range(6000.0, 9000.0), scale);
        out[LoopPart::ride] = metal(rate, r, r.range(0.5, 0.9), r.range(3000.0, 5000.0), scale * 1.7);
        out[LoopPart::crash] = crashNoise(rate, r);
        out[LoopPart::tom] = tomSweep(rate, r);
        out[LoopPart::perc] = percussion(rate, r);
        (void)pick;
    } else {
        for (int p = 0; p < kLoopParts; ++p) {
            const std::vector<OneShot>& choices = kit.parts[p];
            if (choices.empty()) continue;
            // With three shots and a draw of 0.7 the index is 2. A part without shots takes no
            // draw and stays empty.
            const OneShot& shot = choices[size_t(pick.uni() * double(choices.size()))];
            out.part[p].left = resampled(shot.sound.left, shot.rate, rate);
            if (stereo && !shot.sound.right.empty()) out.part[p].right = resampled(shot.sound.right, shot.rate, rate);
        }
    }
    return out;
}

std::vector<LoopSpec> elsewhereSet(int count, uint64_t seed, const std::vector<std::string>& kitNames) {
    static const int kBars[5] = {2, 4, 1, 4, 2};
    static const SampleFormat kFormats[3] = {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::float32};
    std::vector<LoopSpec> set;
    if (kitNames.empty()) return set;
    set.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        // Each loop has its own stream made from the set's seed and its index, so a larger count
        // extends a set without changing the loops already in it.
        SplitMix r{tbx::mix((seed ^ 0x656c73657768ull) + uint64_t(i) * tbx::Rng::kGolden)};
        const GenreRange& g = kGenres[i % kGenreCount];
        LoopSpec s;
        s.pattern = g.pattern;
        // Each pass over the genres plays them all with the next kit.
        s.kit = kitNames[size_t(i / kGenreCount) % kitNames.size()];
        // Bars, like the kit, change once per pass over the genres. With 13 genres, loop 30 is in
        // pass 2: genre 4 (ukGarage), the third of the kits if there are that many, and 1 bar.
        s.bars = kBars[(i / kGenreCount) % 5];
        s.channels = i % 2 == 0 ? 2 : 1;
        // Changes every second loop while the channels alternate, so each run of six covers every
        // format in both stereo and mono.
        s.format = kFormats[(i / 2) % 3];
        s.rate = (i / 3) % 2 == 0 ? 44100 : 48000;
        s.bpm = rounded(r.range(g.bpmLo, g.bpmHi), 100.0);
        s.swing = g.swingHi > g.swingLo ? rounded(r.range(g.swingLo, g.swingHi), 100.0) : g.swingLo;
        if (r.uni() < 0.25) {
            s.cyclic = false;
            s.tailSec = rounded(r.range(0.3, 2.0), 100.0);
        }
        if (g.pattern == LoopPattern::lofi) {
            // The factor turns decibels into a linear level: -40 gives exp(-4.605) = 0.01. Lofi
            // loops thus get noise between about 0.008 and 0.025, and the loops below between
            // about 0.002 and 0.01.
            s.noise = rounded(dm::exp(r.range(-42.0, -32.0) * 0.11512925464970229), 1e5);
            s.crackle = rounded(r.range(3.0, 12.0), 10.0);
        } else if (r.uni() < 0.3) {
            s.noise = rounded(dm::exp(r.range(-55.0, -40.0) * 0.11512925464970229), 1e5);
        }
        if (r.uni() < 0.5) s.reverb = rounded(r.range(0.08, 0.4), 100.0);
        if (r.uni() < 0.6) s.humanizeMs = rounded(r.range(1.0, 10.0), 10.0);
        // Drawn last, so any draw added above also changes the sounds and music mix that depend on
        // this seed.
        s.seed = r.next();
        set.push_back(s);
    }
    return set;
}

// Stops at the first loop that cannot be written and leaves the earlier files in place. `written`,
// if set, is called in index order after a loop's files are done.
bool writeElsewhereSet(const std::string& dir, const std::vector<ElsewhereKit>& kits, int count, uint64_t seed,
                       std::string& error, const std::function<void(int index, const LoopSpec& spec)>& written) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    std::vector<std::string> names;
    // Points into the caller's `kits`. If two kits share a name, the later one is used for both.
    std::map<std::string, const ElsewhereKit*> byName;
    for (const ElsewhereKit& k : kits) {
        names.push_back(k.name);
        byName[k.name] = &k;
    }
    // Must come before the loop: with no names elsewhereSet returns an empty list, and specs[i]
    // would read past its end.
    if (names.empty()) {
        error = "no kits";
        return false;
    }
    const std::vector<LoopSpec> specs = elsewhereSet(count, seed, names);
    std::vector<float> left, right;
    LoopTruth truth;
    for (int i = 0; i < count; ++i) {
        const LoopSpec& spec = specs[size_t(i)];
        const LoopSounds sounds = kitSounds(*byName[spec.kit], spec.rate, spec.channels == 2, spec.seed);
        renderLoop(spec, sounds, left, right, truth);
        // Music is laid over the finished drums in place, so it has to come after renderLoop and
        // before the files are written.
        if (byName[spec.kit]->music) mixMusic(spec, musicMixOf(spec.seed), left, right);
        if (!writeLoopFiles(dir, loopFileName(i, count), left, right, truth, error)) return false;
        if (written) written(i, spec);
    }
    return true;
}

}  // namespace tbxdemo
