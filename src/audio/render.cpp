#include "audio/render.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/ducking.h"
#include "audio/reverb.h"
#include "audio/shaping.h"
#include "audio/zorva.h"
#include "model/dm.h"
#include "packages/proc_gain.h"
#include "packages/processing.h"

namespace tbx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kReverbStemGain = 1.6f;
constexpr float kReferencePeak = 0.251f;
// No real loop comes near this (the longest song is about 30 million frames
// at 48 kHz); a loop that asks for more is not rendered at all rather than
// exhausting memory.
constexpr double kMaxFrames = 2147483647.0;

int64_t wrap(int64_t x, int64_t m) {
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

bool pumped(Role r) { return r != Role::Kick && r != Role::ReverseClap && r != Role::ReverseHat; }

// A stem sample that is not finite would poison the mix, the reverb and
// ZORVA's filters: it counts as silence. Finite audio is left as it is.
void clearNonFinite(std::vector<float>& v) {
    for (float& x : v)
        if (!std::isfinite(x)) x = 0.0f;
}

void scale(Stereo& s, float factor) {
    for (float& x : s.left) x *= factor;
    for (float& x : s.right) x *= factor;
}

// The audio a part plays: its shaped sound, the reloaded sample or the
// catalog's own record. The references keep the buffers alive between the
// two passes of a streamed render, so both passes play the same sound.
struct PartSound {
    const Track* part = nullptr;
    int32_t idx = -1;
    ShapedRef shapedRef;
    SampleRef sampleRef;
    const float* left = nullptr;
    const float* right = nullptr;
    int64_t frames = 0;
    int rate = 0;
    float cal = 1.0f;
    bool audible = false;
    std::string name;
};

class Renderer {
public:
    Renderer(const Loop& loop, const Catalog& catalog, int rate) : loop_(loop), catalog_(catalog), rate_(rate) {
        frames_ = rate > 0 ? renderFrames(loop, rate) : 0;
        bool solo = false;
        for (const Track& t : loop.tracks) solo = solo || t.solo;
        mg_ = masterGain(loop, catalog);
        const double r = rate > 0 ? double(rate) : 44100.0;
        chokeFrames_ = std::max<int64_t>(1, std::lround(r * (loop.rules_version >= 5 ? 0.005 : 0.01)));
        releaseFrames_ = std::max<int64_t>(1, std::lround(double(rate) * 0.08));
        for (size_t i = 0; i < loop.tracks.size(); ++i) {
            const Track& t = loop.tracks[i];
            PartSound ps;
            ps.part = &t;
            ps.idx = catalog.byId(t.sample);
            ps.audible = !t.mute && (!solo || t.solo);
            if (ps.idx < 0) {
                missing_.push_back(i);
                continue;
            }
            ps.name = t.id + "_" + t.sample;
            parts_.push_back(std::move(ps));
        }
        if (frames_ > 0 && loop.hat_choke) {
            for (const PartSound& ps : parts_) {
                if (!ps.audible || ps.part->role != Role::ClosedHat) continue;
                for (const Note& n : ps.part->notes) {
                    const double t = std::max(0.0, noteTimeSec(loop, n));
                    closedHats_.push_back(wrap(std::llround(t * rate), frames_));
                }
            }
            std::sort(closedHats_.begin(), closedHats_.end());
        }
    }

    int64_t frames() const { return frames_; }
    std::vector<PartSound>& parts() { return parts_; }
    const std::vector<size_t>& missing() const { return missing_; }

    // The part's stem, ducked, into `out` (resized to the cycle).
    void renderStem(PartSound& ps, Stereo& out) {
        playStem(ps, out);
        const Envelope e = envelope(*ps.part);
        finishStem<false, false>(out.left.data(), e, 0.0f, nullptr, nullptr);
        finishStem<false, false>(out.right.data(), e, 0.0f, nullptr, nullptr);
    }

    // The same stem, and in the same pass over it: `sendGain` x the stem
    // added to `sends` (when not null) and the stem added to `mix`.
    // With `consume` the stem is not wanted afterwards: `out` is left all
    // zeros, so that the next call with `zeroed` skips clearing it.
    void renderStemInto(PartSound& ps, Stereo& out, float sendGain, Stereo* sends, Stereo& mix, bool consume,
                        bool zeroed) {
        playStem(ps, out, zeroed);
        const Envelope e = envelope(*ps.part);
        if (consume)
            finishInto<true>(out, e, sendGain, sends, mix);
        else
            finishInto<false>(out, e, sendGain, sends, mix);
    }

private:
    // The voices alone, not yet cleaned or ducked.
    void playStem(PartSound& ps, Stereo& out, bool zeroed = false) {
        const size_t F = size_t(frames_);
        if (!zeroed || out.left.size() != F || out.right.size() != F) {
            out.left.assign(F, 0.0f);
            out.right.assign(F, 0.0f);
        }
        loadSound(ps);
        if (ps.frames > 0 && ps.audible) playVoices(ps, out);
    }

    // The gain curve a part's stem is multiplied by, repeating with period
    // `n`; none when `v` is null.
    struct Envelope {
        const float* v = nullptr;
        size_t n = 0;
    };

    Envelope envelope(const Track& part) {
        const size_t F = size_t(frames_);
        if (loop_.processing == 1) {
            if (!procActive(loop_, part)) return {};
            proc_ = procEnvelope(loop_, part, rate_, F);
            return proc_.empty() ? Envelope{} : Envelope{proc_.data(), proc_.size()};
        }
        if (!pumped(part.role) || loop_.sidechain <= 0) return {};
        if (pump_.empty()) pump_ = duckEnvelope(loop_, rate_, F);
        return pump_.empty() ? Envelope{} : Envelope{pump_.data(), pump_.size()};
    }

    // One channel of a stem in one pass: a sample that is not finite would
    // poison the mix, the reverb and ZORVA's filters, so it counts as
    // silence; then the envelope, the send and the mix.
    template <bool kConsume>
    void finishInto(Stereo& out, const Envelope& e, float sendGain, Stereo* sends, Stereo& mix) const {
        if (sends != nullptr) {
            finishStem<true, true, kConsume>(out.left.data(), e, sendGain, sends->left.data(), mix.left.data());
            finishStem<true, true, kConsume>(out.right.data(), e, sendGain, sends->right.data(), mix.right.data());
        } else {
            finishStem<false, true, kConsume>(out.left.data(), e, sendGain, nullptr, mix.left.data());
            finishStem<false, true, kConsume>(out.right.data(), e, sendGain, nullptr, mix.right.data());
        }
    }

    template <bool kSend, bool kMix, bool kConsume = false>
    void finishStem(float* stem, const Envelope& e, float sendGain, float* send, float* mix) const {
        const size_t F = size_t(frames_);
#if defined(__SSE2__)
        // Four samples at a time, the same operations on each; an envelope
        // shorter than the cycle repeats and takes the loop below.
        if (e.v == nullptr || e.n >= F) {
            const __m128i exponent = _mm_set1_epi32(0x7f800000);
            const __m128 g = _mm_set1_ps(sendGain);
            size_t i = 0;
            for (; i + 4 <= F; i += 4) {
                const __m128 raw = _mm_loadu_ps(stem + i);
                const __m128i nonFinite =
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(raw), exponent), exponent);
                __m128 x = _mm_andnot_ps(_mm_castsi128_ps(nonFinite), raw);
                if (e.v != nullptr) x = _mm_mul_ps(x, _mm_loadu_ps(e.v + i));
                _mm_storeu_ps(stem + i, kConsume ? _mm_setzero_ps() : x);
                if constexpr (kSend) _mm_storeu_ps(send + i, _mm_add_ps(_mm_loadu_ps(send + i), _mm_mul_ps(x, g)));
                if constexpr (kMix) _mm_storeu_ps(mix + i, _mm_add_ps(_mm_loadu_ps(mix + i), x));
            }
            for (; i < F; ++i) {
                float x = stem[i];
                if (!std::isfinite(x)) x = 0.0f;
                if (e.v != nullptr) x *= e.v[i];
                stem[i] = kConsume ? 0.0f : x;
                if constexpr (kSend) send[i] += x * sendGain;
                if constexpr (kMix) mix[i] = mix[i] + x;
            }
            return;
        }
#endif
        if (e.v != nullptr) {
            size_t j = 0;
            for (size_t i = 0; i < F; ++i) {
                float x = stem[i];
                if (!std::isfinite(x)) x = 0.0f;
                x *= e.v[j];
                if (++j == e.n) j = 0;
                stem[i] = kConsume ? 0.0f : x;
                if constexpr (kSend) send[i] += x * sendGain;
                if constexpr (kMix) mix[i] = mix[i] + x;
            }
        } else {
            for (size_t i = 0; i < F; ++i) {
                float x = stem[i];
                if (!std::isfinite(x)) x = 0.0f;
                stem[i] = kConsume ? 0.0f : x;
                if constexpr (kSend) send[i] += x * sendGain;
                if constexpr (kMix) mix[i] = mix[i] + x;
            }
        }
    }

    void loadSound(PartSound& ps) {
        if (ps.left != nullptr || ps.frames < 0) return;
        const Sample& record = catalog_.samples()[size_t(ps.idx)];
        if (shaped(*ps.part)) ps.shapedRef = shapeSound(*ps.part, catalog_);
        if (ps.shapedRef) {
            const ShapedSound& s = *ps.shapedRef;
            ps.left = s.left.data();
            ps.right = s.right.size() >= s.left.size() ? s.right.data() : s.left.data();
            ps.frames = int64_t(s.left.size());
            ps.rate = s.rate;
            ps.cal = record.gain;
        } else {
            ps.sampleRef = catalog_.pcm(ps.idx);
            const Sample& s = ps.sampleRef ? *ps.sampleRef : record;
            ps.left = s.left.data();
            ps.right = rightOrLeft(s);
            ps.frames = int64_t(s.left.size());
            ps.rate = s.rate;
            ps.cal = s.gain;
        }
        // Marks the sound as looked up even when it has no frames.
        if (ps.left == nullptr) ps.frames = -1;
    }

    void playVoices(const PartSound& ps, Stereo& out) {
        const Track& part = *ps.part;
        const int64_t F = frames_;
        const int64_t N = ps.frames;
        const double pre =
            double(std::llround(preTransientSec(part, catalog_, ps.shapedRef.get()) * double(rate_)));
        const double ratio = double(ps.rate) / double(rate_);

        std::vector<int64_t> releases;
        if (loop_.rules_version >= 6 && part.role == Role::Ride) {
            std::vector<int64_t> starts, lengths;
            for (const Note& n : part.notes) {
                const double p = pitchFactor(n);
                starts.push_back(std::llround(std::max(0.0, noteTimeSec(loop_, n)) * rate_) - std::llround(pre / p));
                lengths.push_back(voiceLength(double(N) / (p * ratio)));
            }
            releases = polyReleases(starts, lengths, 3, F);
        }

        float pan = part.pan;
        if (!std::isfinite(pan)) pan = 0.0f;
        const double a = pan < -1.0f ? 0.0 : pan > 1.0f ? kPi / 2.0 : (double(pan) + 1.0) * kPi / 4.0;
        const double sqrt2 = std::sqrt(2.0);
        const bool choke = part.role == Role::OpenHat && !closedHats_.empty();
        float* outL = out.left.data();
        float* outR = out.right.data();

        for (size_t i = 0; i < part.notes.size(); ++i) {
            const Note& n = part.notes[i];
            const double p = pitchFactor(n);
            const double step = ratio * p;
            if (!(step > 0.0) || !std::isfinite(step)) continue;
            const int64_t len = voiceLength(double(N) / step);
            const int64_t shift = std::llround(pre / p);
            const int64_t start = std::llround(std::max(0.0, noteTimeSec(loop_, n)) * rate_) - shift;
            const int64_t out0 = wrap(start, F);

            const float g = part.gain_pct * mg_ / 100.0f * velCurve(n.vel) * ps.cal;
            const float lg = float(double(g) * dm::cos(a) * sqrt2);
            const float rg = float(double(g) * dm::sin(a) * sqrt2);

            bool hasCut = false;
            int64_t cutAt = 0;
            if (choke) {
                const int64_t hit = out0 + shift;
                const int64_t h = wrap(hit, F);
                const auto next = std::upper_bound(closedHats_.begin(), closedHats_.end(), h);
                const int64_t at = next != closedHats_.end() ? hit - h + *next : hit - h + F + closedHats_.front();
                cutAt = at - out0;
                hasCut = true;
            }
            const bool hasRel = i < releases.size() && releases[i] >= 0;
            const int64_t relAt = hasRel ? releases[i] - start : 0;

            int64_t o = out0;
            int64_t k = 0;
            // Before the first cut or release the envelope is 1, and x * 1
            // is x: this stretch skips it and the wrap test per frame. pos is
            // never negative, so truncation is its floor.
            int64_t plainEnd = len;
            if (hasCut) plainEnd = std::min(plainEnd, std::max<int64_t>(cutAt, 0));
            if (hasRel) plainEnd = std::min(plainEnd, std::max<int64_t>(relAt, 0));
            bool ended = false;
            while (k < plainEnd && !ended) {
                const int64_t stop = std::min(plainEnd, k + (F - o));
                for (; k < stop; ++k, ++o) {
                    const double pos = double(k) * step;
                    const int64_t s = int64_t(pos);
                    if (s >= N) {
                        ended = true;
                        break;
                    }
                    const int64_t s1 = std::min(s + 1, N - 1);
                    const float frac = float(pos - double(s));
                    const float l = ps.left[s] + (ps.left[s1] - ps.left[s]) * frac;
                    const float r = ps.right[s] + (ps.right[s1] - ps.right[s]) * frac;
                    outL[o] += l * lg;
                    outR[o] += r * rg;
                }
                if (o == F) o = 0;
            }
            if (ended) continue;
            for (; k < len; ++k) {
                const double pos = double(k) * step;
                const int64_t s = int64_t(std::floor(pos));
                if (s >= N) break;
                float env = 1.0f;
                if (hasCut && k - cutAt >= 0) {
                    const int64_t d = k - cutAt;
                    if (d >= chokeFrames_) break;
                    env = float(chokeFrames_ - d) / float(chokeFrames_);
                }
                if (hasRel && k - relAt >= 0) {
                    const int64_t d = k - relAt;
                    if (d >= releaseFrames_) break;
                    env *= float(releaseFrames_ - d) / float(releaseFrames_);
                }
                const int64_t s1 = std::min(s + 1, N - 1);
                const float frac = float(pos - double(s));
                const float l = ps.left[s] + (ps.left[s1] - ps.left[s]) * frac;
                const float r = ps.right[s] + (ps.right[s1] - ps.right[s]) * frac;
                outL[o] += l * lg * env;
                outR[o] += r * rg * env;
                if (++o == F) o = 0;
            }
        }
    }

    static double pitchFactor(const Note& n) { return n.pitch == 0 ? 1.0 : dm::pow(2.0, double(n.pitch) / 12.0); }

    // ceil of a voice's length; a length that is not a sane frame count
    // (a sound rate of 0, say) plays nothing.
    static int64_t voiceLength(double frames) {
        const double c = std::ceil(frames);
        return c >= 0.0 && c < 9.0e18 ? int64_t(c) : 0;
    }

    const Loop& loop_;
    const Catalog& catalog_;
    int rate_;
    int64_t frames_ = 0;
    float mg_ = 1.0f;
    int64_t chokeFrames_ = 1;
    int64_t releaseFrames_ = 1;
    std::vector<int64_t> closedHats_;
    std::vector<PartSound> parts_;
    std::vector<size_t> missing_;
    std::vector<float> pump_;
    std::vector<float> proc_;
};

// The reverb stem from the send buses: one pass to fill the tail, then the
// pass that is kept.
void reverbStem(const Stereo& sends, int rate, int room, Stereo& out) {
    const size_t F = sends.frames();
    auto rv = std::make_unique<Reverb>();
    rv->setup(rate, room);
    out.left.resize(F);
    out.right.resize(F);
    // The first pass only fills the tail; its output is overwritten.
    rv->processBlock(sends.left.data(), sends.right.data(), out.left.data(), out.right.data(), F);
    rv->processBlock(sends.left.data(), sends.right.data(), out.left.data(), out.right.data(), F);
    for (float& x : out.left) x *= kReverbStemGain;
    for (float& x : out.right) x *= kReverbStemGain;
}

void addInto(Stereo& mix, const Stereo& stem) {
    for (size_t i = 0; i < mix.left.size(); ++i) mix.left[i] = mix.left[i] + stem.left[i];
    for (size_t i = 0; i < mix.right.size(); ++i) mix.right[i] = mix.right[i] + stem.right[i];
}

// Both ways in share this: the mix, then the stems, each stem handed to
// `onStem` already scaled by the limit. With `keep`, the first pass's stems
// are kept and scaled instead of rendered again.
using MixTaker = std::function<bool(Stereo& mix, Stereo* dry)>;
using StemTaker = std::function<bool(const std::string&, Stereo&)>;

// `onStem` null: the mix only.
bool renderCore(const Loop& loop, const Catalog& catalog, int rate, RenderMode mode, const MixTaker& onMix,
                const StemTaker& onStem, bool keep, bool wantDry,
                RenderSummary& summary) {
    summary = RenderSummary{};
    summary.rate = rate;
    Renderer rd(loop, catalog, rate);
    summary.missing = rd.missing();
    const int64_t F = rd.frames();
    summary.frames = F;
    if (F <= 0) {
        Stereo empty;
        return onMix(empty, nullptr);
    }

    Stereo mix;
    mix.left.assign(size_t(F), 0.0f);
    mix.right.assign(size_t(F), 0.0f);
    Stereo sends;  // the two send buses, made when a part first sends
    bool reverbUsed = false;
    std::vector<Stereo> kept;
    Stereo scratch;
    for (PartSound& ps : rd.parts()) {
        float s = ps.part->reverb;
        s = std::isfinite(s) ? std::clamp(s, 0.0f, 100.0f) / 100.0f : 0.0f;
        const bool send = s > 0.0f && ps.audible;
        if (send && !reverbUsed) {
            sends.left.assign(size_t(F), 0.0f);
            sends.right.assign(size_t(F), 0.0f);
            reverbUsed = true;
        }
        rd.renderStemInto(ps, scratch, s, send ? &sends : nullptr, mix, !keep, !keep);
        summary.stemNames.push_back(ps.name);
        if (keep) kept.push_back(std::move(scratch));
    }
    if (reverbUsed) {
        reverbStem(sends, rate, loop.room, scratch);
        addInto(mix, scratch);
        summary.stemNames.push_back("reverb");
        if (keep) {
            kept.push_back(std::move(scratch));
            sends = Stereo();
        }
    }
    scratch = Stereo();
    // Only a sum that overflowed can be non-finite here.
    clearNonFinite(mix.left);
    clearNonFinite(mix.right);

    Stereo dry;
    const bool zorva = loop.zorva_on && loop.zorva_amount > 0 && F > 0;
    if (zorva) {
        if (wantDry) dry = mix;
        zorvaProcessBuffer(mix.left.data(), mix.right.data(), size_t(F), double(rate), float(loop.zorva_amount),
                           mode == RenderMode::Loop);
    }

    float peak = 0.0f;
    for (const float x : mix.left) peak = std::max(peak, std::fabs(x));
    for (const float x : mix.right) peak = std::max(peak, std::fabs(x));
    float factor = 1.0f;
    if (peak > kRenderCeiling) {
        factor = kRenderCeiling / peak;
        summary.limitDb = float(20.0 * dm::log10(double(factor)));
        scale(mix, factor);
        scale(dry, factor);
        peak = kRenderCeiling;
    }
    summary.peakDb = float(20.0 * dm::log10(std::max(double(peak), 1e-9)));
    if (!onMix(mix, zorva && wantDry ? &dry : nullptr)) return false;
    mix = Stereo();
    dry = Stereo();
    if (!onStem) return true;

    const bool limited = factor != 1.0f;
    size_t k = 0;
    for (PartSound& ps : rd.parts()) {
        Stereo stem;
        if (keep) {
            stem = std::move(kept[k]);
        } else {
            rd.renderStem(ps, stem);
        }
        ++k;
        if (limited) scale(stem, factor);
        if (!onStem(ps.name, stem)) return false;
    }
    if (reverbUsed) {
        Stereo stem;
        if (keep) {
            stem = std::move(kept[k]);
        } else {
            reverbStem(sends, rate, loop.room, stem);
            sends = Stereo();
        }
        if (limited) scale(stem, factor);
        if (!onStem("reverb", stem)) return false;
    }
    return true;
}

}  // namespace

int64_t renderFrames(const Loop& loop, int rate) {
    const double f =
        double(loop.bars) * double(loop.steps_per_bar) * 0.25 * 60.0 / double(loop.bpm) * double(rate);
    if (!(f >= 0.5) || !(f <= kMaxFrames)) return 0;
    return std::llround(f);
}

float velCurve(int velocity) {
    const int v = std::clamp(velocity, 0, 127);
    const float x = float(v) / 127.0f;
    return float(dm::pow(double(x), 1.5));
}

float masterGain(const Loop& loop, const Catalog& catalog) {
    const Track* ref = nullptr;
    int32_t refIdx = -1;
    for (const Track& t : loop.tracks) {
        if (t.role != Role::Kick) continue;
        const int32_t idx = catalog.byId(t.sample);
        if (idx >= 0) {
            ref = &t;
            refIdx = idx;
            break;
        }
    }
    if (ref == nullptr) {
        for (const Track& t : loop.tracks) {
            const int32_t idx = catalog.byId(t.sample);
            if (idx >= 0 && (ref == nullptr || t.gain_pct > ref->gain_pct)) {
                ref = &t;
                refIdx = idx;
            }
        }
    }
    if (ref == nullptr) return 1.0f;
    const float refGain = loop.ref_gain > 0.0f ? loop.ref_gain : ref->role == Role::Kick ? 100.0f : ref->gain_pct;
    const Sample& s = catalog.samples()[size_t(refIdx)];
    const float level = std::max(refGain, 1.0f) * s.peak * s.gain / 100.0f;
    if (!(level > 0.0f)) return 1.0f;
    const float mg = kReferencePeak / level;
    // A level so small that its inverse overflows has no audio to speak of.
    return std::isfinite(mg) ? mg : 1.0f;
}

std::vector<int64_t> polyReleases(const std::vector<int64_t>& starts, const std::vector<int64_t>& lengths,
                                  int maxVoices, int64_t loopFrames) {
    const size_t n = std::min(starts.size(), lengths.size());
    std::vector<int64_t> out(starts.size(), -1);
    if (n == 0 || maxVoices <= 0) return out;
    int64_t maxLen = 0;
    for (size_t i = 0; i < n; ++i) maxLen = std::max(maxLen, lengths[i]);
    const int64_t T = loopFrames >= 1 ? maxLen / loopFrames + 2 : 0;

    struct Event {
        int64_t start;
        int64_t end;
        size_t note;
        bool home;  // cycle 0
    };
    std::vector<Event> events;
    events.reserve(size_t(2 * T + 1) * n);
    for (int64_t w = -T; w <= T; ++w)
        for (size_t i = 0; i < n; ++i) {
            const int64_t s = w * loopFrames + starts[i];
            events.push_back({s, s + lengths[i], i, w == 0});
        }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.start != b.start ? a.start < b.start : a.note < b.note;
    });
    std::deque<const Event*> sounding;  // oldest first
    for (const Event& e : events) {
        for (auto it = sounding.begin(); it != sounding.end();) it = (*it)->end <= e.start ? sounding.erase(it) : it + 1;
        while (!sounding.empty() && sounding.size() >= size_t(maxVoices)) {
            if (sounding.front()->home) out[sounding.front()->note] = e.start;
            sounding.pop_front();
        }
        sounding.push_back(&e);
    }
    return out;
}

RenderResult render(const Loop& loop, const Catalog& catalog, int sampleRate, RenderMode mode) {
    RenderResult res;
    res.rate = sampleRate;
    RenderSummary summary;
    renderCore(
        loop, catalog, sampleRate, mode,
        [&](Stereo& mix, Stereo* dry) {
            res.mix = std::move(mix);
            if (dry) res.dry = std::move(*dry);
            return true;
        },
        [&](const std::string& name, Stereo& stem) {
            res.stems.emplace_back(name, std::move(stem));
            return true;
        },
        true, true, summary);
    res.peakDb = summary.peakDb;
    res.limitDb = summary.limitDb;
    return res;
}

bool renderStreamed(const Loop& loop, const Catalog& catalog, int sampleRate, RenderMode mode,
                    const MixSink& onMix, StemSink* stems, bool wantDry, RenderSummary* summary) {
    RenderSummary local;
    const MixTaker mixTaker = [&](Stereo& mix, Stereo* dry) { return onMix(mix, dry); };
    StemTaker stemTaker;
    if (stems != nullptr) stemTaker = [&](const std::string& name, Stereo& stem) { return stems->stem(name, stem); };
    return renderCore(loop, catalog, sampleRate, mode, mixTaker, stemTaker, false, wantDry,
                      summary ? *summary : local);
}

}  // namespace tbx
