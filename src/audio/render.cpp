#include "audio/render.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

constexpr double kPi = dm::kPi;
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

void scale(Stereo& s, float factor) {
    for (float& x : s.left) x *= factor;
    for (float& x : s.right) x *= factor;
}

// Frames rendered at a time: a part's voices, its envelope and the mix and
// send sums of one block stay in cache while every part goes through it.
constexpr int64_t kBlock = 4096;

// Reserves room for `frames` samples and maps it in with one call: a fresh
// buffer of a few megabytes otherwise takes a page fault every 4 KiB as it
// is first written, and on a virtual machine those cost more than the
// rendering. Only a hint: where the call is missing or fails, the pages
// fault in as usual.
void reserveMapped(std::vector<float>& v, size_t frames) {
    v.reserve(frames);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(v.data()) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(v.data() + frames)) & ~(page - 1);
    if (page > 0 && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// One voice, worked out once per render: frames k = 0 .. end - 1 of the
// voice land on output frame (out0 + k) mod F.
struct VoicePlan {
    int64_t out0 = 0;
    int64_t end = 0;       // the first frame that is not played (sound over, choke or release done)
    int64_t plainEnd = 0;  // frames before it play with an envelope of exactly 1
    double step = 1.0;
    float lg = 0.0f;
    float rg = 0.0f;
    int64_t cutAt = 0;
    int64_t relAt = 0;
    bool hasCut = false;
    bool hasRel = false;
};

// The stretch k0 .. k1 - 1 of one voice that falls into one block, starting
// `at` frames into it.
struct Segment {
    uint32_t voice;
    int32_t at;
    int64_t k0;
    int64_t k1;
};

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
    bool finite = false;  // every sample of the sound is finite
    float send = 0.0f;    // reverb send, 0 .. 1
    std::string name;
    std::vector<VoicePlan> voices;
    std::vector<Segment> segments;     // by block, in voice order within a block
    std::vector<uint32_t> blockFirst;  // block b's segments: [blockFirst[b], blockFirst[b + 1])
    std::unique_ptr<ProcEnvelope> proc;
    bool pumped = false;
};

// One part's finished block: a sample that is not finite would poison the
// mix, the reverb and ZORVA's filters, so it counts as silence; then the
// envelope, the send and the mix. The finished samples are written back.
template <bool kSend>
void finishRange(float* stem, const float* env, float sendGain, float* send, float* mix, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128 g = _mm_set1_ps(sendGain);
    for (; i + 4 <= n; i += 4) {
        const __m128 raw = _mm_loadu_ps(stem + i);
        const __m128i nonFinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(raw), exponent), exponent);
        __m128 x = _mm_andnot_ps(_mm_castsi128_ps(nonFinite), raw);
        if (env != nullptr) x = _mm_mul_ps(x, _mm_loadu_ps(env + i));
        _mm_storeu_ps(stem + i, x);
        if constexpr (kSend) _mm_storeu_ps(send + i, _mm_add_ps(_mm_loadu_ps(send + i), _mm_mul_ps(x, g)));
        if (mix != nullptr) _mm_storeu_ps(mix + i, _mm_add_ps(_mm_loadu_ps(mix + i), x));
    }
#endif
    for (; i < n; ++i) {
        float x = stem[i];
        if (!std::isfinite(x)) x = 0.0f;
        if (env != nullptr) x *= env[i];
        stem[i] = x;
        if constexpr (kSend) send[i] += x * sendGain;
        if (mix != nullptr) mix[i] = mix[i] + x;
    }
}

// The last word on a mix sample: only a sum that overflowed can be non-finite
// here. With `peak`, the largest magnitude seen is kept there too.
void finalizeMix(float* m, size_t n, float* peak) {
    float pk = peak != nullptr ? *peak : 0.0f;
    for (size_t i = 0; i < n; ++i) {
        float x = m[i];
        if (!std::isfinite(x)) x = 0.0f;
        m[i] = x;
        pk = std::max(pk, std::fabs(x));
    }
    if (peak != nullptr) *peak = pk;
}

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
            float s = t.reverb;
            s = std::isfinite(s) ? std::clamp(s, 0.0f, 100.0f) / 100.0f : 0.0f;
            ps.send = ps.audible ? s : 0.0f;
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
        if (frames_ <= 0) return;
        for (PartSound& ps : parts_) {
            loadSound(ps);
            if (ps.frames > 0 && ps.audible) planVoices(ps);
            const Track& part = *ps.part;
            if (loop_.processing == 1) {
                if (procActive(loop_, part)) ps.proc = std::make_unique<ProcEnvelope>(loop_, part, rate_);
            } else if (pumped(part.role) && loop_.sidechain > 0) {
                ps.pumped = true;
                anyPumped_ = true;
            }
        }
        if (anyPumped_) pump_ = std::make_unique<PumpEnvelope>(loop_, rate_);
    }

    int64_t frames() const { return frames_; }
    std::vector<PartSound>& parts() { return parts_; }
    const std::vector<size_t>& missing() const { return missing_; }

    // Block `b0` .. b0 + n - 1 of a part's stem into `stem` (n frames, which
    // must hold zeros over the frames the part's voices touch), ducked and
    // finished, and added to `send` (scaled by the part's send) and `mix`
    // where those are not null. Returns the stretch [lo, hi) of the block
    // that holds sound; everything else is left as it was (zero).
    std::pair<int64_t, int64_t> block(PartSound& ps, int64_t b0, int64_t n, float* stemL, float* stemR,
                                      float* sendL, float* sendR, float* mixL, float* mixR, bool zeroFirst) {
        if (ps.blockFirst.empty()) return {0, 0};
        const size_t b = size_t(b0 / kBlock);
        const Segment* first = ps.segments.data() + ps.blockFirst[b];
        const Segment* last = ps.segments.data() + ps.blockFirst[b + 1];
        if (first == last) return {0, 0};
        int64_t lo = n, hi = 0;
        for (const Segment* g = first; g != last; ++g) {
            lo = std::min<int64_t>(lo, g->at);
            hi = std::max<int64_t>(hi, g->at + (g->k1 - g->k0));
        }
        if (zeroFirst) {
            std::fill(stemL + lo, stemL + hi, 0.0f);
            std::fill(stemR + lo, stemR + hi, 0.0f);
        }
        for (const Segment* g = first; g != last; ++g) playSegment(ps, *g, stemL, stemR);
        const float* env = envelope(ps, b0, lo, hi, mixL != nullptr);
        if (env != nullptr) env += lo;
        const size_t m = size_t(hi - lo);
        if (sendL != nullptr && ps.send > 0.0f) {
            finishRange<true>(stemL + lo, env, ps.send, sendL + lo, mixL ? mixL + lo : nullptr, m);
            finishRange<true>(stemR + lo, env, ps.send, sendR + lo, mixR ? mixR + lo : nullptr, m);
        } else {
            finishRange<false>(stemL + lo, env, 0.0f, nullptr, mixL ? mixL + lo : nullptr, m);
            finishRange<false>(stemR + lo, env, 0.0f, nullptr, mixR ? mixR + lo : nullptr, m);
        }
        return {lo, hi};
    }

    // A part's whole stem, block by block, into `out` (sized to the cycle).
    void renderStem(PartSound& ps, Stereo& out) {
        const int64_t F = frames_;
        out.left.resize(size_t(F));
        out.right.resize(size_t(F));
        float* L = out.left.data();
        float* R = out.right.data();
        for (int64_t b0 = 0; b0 < F; b0 += kBlock) {
            const int64_t n = std::min(kBlock, F - b0);
            std::fill(L + b0, L + b0 + n, 0.0f);
            std::fill(R + b0, R + b0 + n, 0.0f);
            block(ps, b0, n, L + b0, R + b0, nullptr, nullptr, nullptr, nullptr, false);
        }
    }

private:
    // The envelope of a part over block frames [lo, hi), indexed from the
    // block's start; null when the part has none. `shared`: the whole block
    // of the pump, kept for the next part.
    const float* envelope(PartSound& ps, int64_t b0, int64_t lo, int64_t hi, bool shared) {
        if (ps.proc) {
            ps.proc->fill(size_t(b0 + lo), size_t(hi - lo), env_ + lo);
            return env_;
        }
        if (!ps.pumped) return nullptr;
        if (!shared) {
            pump_->fill(size_t(b0 + lo), size_t(hi - lo), env_ + lo);
            return env_;
        }
        // In the mix every pumped part shares one curve: made once per block.
        if (pumpAt_ != b0) {
            pump_->fill(size_t(b0), size_t(std::min(kBlock, frames_ - b0)), pumpBlock_);
            pumpAt_ = b0;
        }
        return pumpBlock_;
    }

    void playSegment(const PartSound& ps, const Segment& g, float* stemL, float* stemR) const {
        const VoicePlan& v = ps.voices[g.voice];
        const int64_t N = ps.frames;
        const float* sl = ps.left;
        const float* sr = ps.right;
        float* outL = stemL + g.at - g.k0;  // indexed by the voice's own frame
        float* outR = stemR + g.at - g.k0;
        const float lg = v.lg, rg = v.rg;
        const double step = v.step;
        const int64_t plainStop = std::min(g.k1, std::max(g.k0, v.plainEnd));
        int64_t k = g.k0;
        if (step == 1.0 && ps.finite) {
            // At the sound's own rate and pitch the fraction is 0, and with
            // finite samples l + (l1 - l) x 0 is l (a zero's sign is lost in
            // the sum, which never holds -0).
            for (; k < plainStop; ++k) {
                outL[k] += sl[k] * lg;
                outR[k] += sr[k] * rg;
            }
        } else {
            for (; k < plainStop; ++k) {
                const double pos = double(k) * step;
                const int64_t s = int64_t(pos);
                const int64_t s1 = std::min(s + 1, N - 1);
                const float frac = float(pos - double(s));
                const float l = sl[s] + (sl[s1] - sl[s]) * frac;
                const float r = sr[s] + (sr[s1] - sr[s]) * frac;
                outL[k] += l * lg;
                outR[k] += r * rg;
            }
        }
        for (; k < g.k1; ++k) {
            const double pos = double(k) * step;
            const int64_t s = int64_t(std::floor(pos));
            float env = 1.0f;
            if (v.hasCut && k - v.cutAt >= 0) env = float(chokeFrames_ - (k - v.cutAt)) / float(chokeFrames_);
            if (v.hasRel && k - v.relAt >= 0) env *= float(releaseFrames_ - (k - v.relAt)) / float(releaseFrames_);
            const int64_t s1 = std::min(s + 1, N - 1);
            const float frac = float(pos - double(s));
            const float l = sl[s] + (sl[s1] - sl[s]) * frac;
            const float r = sr[s] + (sr[s1] - sr[s]) * frac;
            outL[k] += l * lg * env;
            outR[k] += r * rg * env;
        }
    }

    void loadSound(PartSound& ps) {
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
        if (ps.left == nullptr) ps.frames = 0;
        ps.finite = true;
        for (int64_t i = 0; i < ps.frames && ps.finite; ++i)
            ps.finite = std::isfinite(ps.left[i]) && std::isfinite(ps.right[i]);
    }

    // Every voice of the part, where it lands and when it ends, then cut
    // into block segments.
    void planVoices(PartSound& ps) {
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

        ps.voices.reserve(part.notes.size());
        for (size_t i = 0; i < part.notes.size(); ++i) {
            const Note& n = part.notes[i];
            const double p = pitchFactor(n);
            const double step = ratio * p;
            if (!(step > 0.0) || !std::isfinite(step)) continue;
            VoicePlan v;
            v.step = step;
            const int64_t len = voiceLength(double(N) / step);
            const int64_t shift = std::llround(pre / p);
            const int64_t start = std::llround(std::max(0.0, noteTimeSec(loop_, n)) * rate_) - shift;
            v.out0 = wrap(start, F);

            const float g = part.gain_pct * mg_ / 100.0f * velCurve(n.vel) * ps.cal;
            v.lg = float(double(g) * dm::cos(a) * sqrt2);
            v.rg = float(double(g) * dm::sin(a) * sqrt2);

            if (choke) {
                const int64_t hit = v.out0 + shift;
                const int64_t h = wrap(hit, F);
                const auto next = std::upper_bound(closedHats_.begin(), closedHats_.end(), h);
                const int64_t at = next != closedHats_.end() ? hit - h + *next : hit - h + F + closedHats_.front();
                v.cutAt = at - v.out0;
                v.hasCut = true;
            }
            v.hasRel = i < releases.size() && releases[i] >= 0;
            v.relAt = v.hasRel ? releases[i] - start : 0;

            // The voice stops at the first frame that reads past the sound
            // (pos grows with k, so those frames are all at the end), or once
            // a choke or a release has faded it out.
            int64_t end = len;
            while (end > 0 && int64_t(double(end - 1) * step) >= N) --end;
            if (v.hasCut) end = std::min(end, std::max<int64_t>(0, v.cutAt + chokeFrames_));
            if (v.hasRel) end = std::min(end, std::max<int64_t>(0, v.relAt + releaseFrames_));
            v.end = end;
            // Before the first cut or release the envelope is 1, and x * 1
            // is x.
            v.plainEnd = end;
            if (v.hasCut) v.plainEnd = std::min(v.plainEnd, std::max<int64_t>(v.cutAt, 0));
            if (v.hasRel) v.plainEnd = std::min(v.plainEnd, std::max<int64_t>(v.relAt, 0));
            if (end > 0) ps.voices.push_back(v);
        }

        // Segments by block, in voice order within each block (the order
        // the voices add up in a frame), counted first and then placed.
        const size_t blocks = size_t((F + kBlock - 1) / kBlock);
        std::vector<uint32_t> count(blocks + 1, 0);
        auto eachSegment = [&](auto&& take) {
            for (size_t vi = 0; vi < ps.voices.size(); ++vi) {
                const VoicePlan& v = ps.voices[vi];
                int64_t k = 0, o = v.out0;
                while (k < v.end) {
                    const int64_t b = o / kBlock;
                    const int64_t stop = std::min(F, (b + 1) * kBlock);
                    const int64_t m = std::min(v.end - k, stop - o);
                    take(size_t(b), Segment{uint32_t(vi), int32_t(o - b * kBlock), k, k + m});
                    k += m;
                    o += m;
                    if (o == F) o = 0;
                }
            }
        };
        eachSegment([&](size_t b, const Segment&) { ++count[b + 1]; });
        for (size_t b = 0; b < blocks; ++b) count[b + 1] += count[b];
        ps.blockFirst = count;
        ps.segments.resize(count[blocks]);
        eachSegment([&](size_t b, const Segment& s) { ps.segments[count[b]++] = s; });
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
    bool anyPumped_ = false;
    std::unique_ptr<PumpEnvelope> pump_;
    int64_t pumpAt_ = -1;
    float pumpBlock_[kBlock];
    float env_[kBlock];
};

// The reverb stem from its input (the send buses made mono): one pass to
// fill the tail, then the pass that is kept.
void reverbStem(const std::vector<float>& input, int rate, int room, Stereo& out) {
    const size_t F = input.size();
    auto rv = std::make_unique<Reverb>();
    rv->setup(rate, room);
    out.left.resize(F);
    out.right.resize(F);
    // The first pass only fills the tail; its output is overwritten.
    rv->processMonoBlock(input.data(), out.left.data(), out.right.data(), F);
    rv->processMonoBlock(input.data(), out.left.data(), out.right.data(), F);
    for (float& x : out.left) x *= kReverbStemGain;
    for (float& x : out.right) x *= kReverbStemGain;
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
    auto rd = std::make_unique<Renderer>(loop, catalog, rate);
    summary.missing = rd->missing();
    const int64_t F = rd->frames();
    summary.frames = F;
    if (F <= 0) {
        Stereo empty;
        return onMix(empty, nullptr);
    }

    bool reverbUsed = false;
    for (const PartSound& ps : rd->parts()) reverbUsed = reverbUsed || ps.send > 0.0f;
    const bool zorva = loop.zorva_on && loop.zorva_amount > 0 && F > 0;

    // The mix, the send buses and (with `keep`) the stems grow a block at a
    // time; every sum of a block is made in cache, in part order, exactly as
    // a frame-by-frame sum over whole buffers would be.
    // The reverb takes the two send buses summed, so one float a frame is
    // all that is kept of them for its second pass.
    Stereo mix;
    std::vector<float> reverbIn;
    reserveMapped(mix.left, size_t(F));
    reserveMapped(mix.right, size_t(F));
    if (reverbUsed) reserveMapped(reverbIn, size_t(F));
    std::vector<Stereo> kept(keep ? rd->parts().size() + (reverbUsed ? 1 : 0) : 0);
    for (Stereo& k : kept) {
        reserveMapped(k.left, size_t(F));
        reserveMapped(k.right, size_t(F));
    }
    auto rv = reverbUsed ? std::make_unique<Reverb>() : nullptr;
    if (rv) rv->setup(rate, loop.room);

    struct Blocks {
        float stemL[kBlock], stemR[kBlock];
        float mixL[kBlock], mixR[kBlock];
        float sendL[kBlock], sendR[kBlock];
        float in[kBlock];
    };
    auto blk = std::make_unique<Blocks>();
    float peak = 0.0f;
    for (int64_t b0 = 0; b0 < F; b0 += kBlock) {
        const int64_t n = std::min(kBlock, F - b0);
        std::fill_n(blk->mixL, n, 0.0f);
        std::fill_n(blk->mixR, n, 0.0f);
        if (reverbUsed) {
            std::fill_n(blk->sendL, n, 0.0f);
            std::fill_n(blk->sendR, n, 0.0f);
        }
        size_t k = 0;
        for (PartSound& ps : rd->parts()) {
            const auto [lo, hi] = rd->block(ps, b0, n, blk->stemL, blk->stemR, blk->sendL, blk->sendR, blk->mixL,
                                            blk->mixR, true);
            if (keep) {
                for (auto [dst, src] : {std::pair{&kept[k].left, blk->stemL}, std::pair{&kept[k].right, blk->stemR}}) {
                    dst->insert(dst->end(), size_t(lo), 0.0f);
                    dst->insert(dst->end(), src + lo, src + hi);
                    dst->insert(dst->end(), size_t(n - std::max(lo, hi)), 0.0f);
                }
            }
            ++k;
        }
        if (reverbUsed) {
            for (int64_t i = 0; i < n; ++i) blk->in[i] = Reverb::monoInput(blk->sendL[i], blk->sendR[i]);
            reverbIn.insert(reverbIn.end(), blk->in, blk->in + n);
            // The first pass only fills the tail: it runs as the send buses
            // are made, and its output is thrown away.
            rv->processMonoBlock(blk->in, blk->stemL, blk->stemR, size_t(n));
        } else {
            finalizeMix(blk->mixL, size_t(n), zorva ? nullptr : &peak);
            finalizeMix(blk->mixR, size_t(n), zorva ? nullptr : &peak);
        }
        mix.left.insert(mix.left.end(), blk->mixL, blk->mixL + n);
        mix.right.insert(mix.right.end(), blk->mixR, blk->mixR + n);
    }
    for (const PartSound& ps : rd->parts()) summary.stemNames.push_back(ps.name);
    if (reverbUsed) {
        // The pass that is kept: the reverb stem, added to the mix.
        for (int64_t b0 = 0; b0 < F; b0 += kBlock) {
            const size_t n = size_t(std::min(kBlock, F - b0));
            rv->processMonoBlock(reverbIn.data() + b0, blk->stemL, blk->stemR, n);
            for (auto [src, dst] : {std::pair{blk->stemL, mix.left.data() + b0}, std::pair{blk->stemR, mix.right.data() + b0}}) {
                for (size_t i = 0; i < n; ++i) {
                    src[i] *= kReverbStemGain;
                    dst[i] = dst[i] + src[i];
                }
                finalizeMix(dst, n, zorva ? nullptr : &peak);
            }
            if (keep) {
                kept.back().left.insert(kept.back().left.end(), blk->stemL, blk->stemL + n);
                kept.back().right.insert(kept.back().right.end(), blk->stemR, blk->stemR + n);
            }
        }
        summary.stemNames.push_back("reverb");
        if (keep) reverbIn = std::vector<float>();
    }
    blk.reset();
    rv.reset();

    Stereo dry;
    if (zorva) {
        if (wantDry) dry = mix;
        zorvaProcessBuffer(mix.left.data(), mix.right.data(), size_t(F), double(rate), float(loop.zorva_amount),
                           mode == RenderMode::Loop);
        for (const float x : mix.left) peak = std::max(peak, std::fabs(x));
        for (const float x : mix.right) peak = std::max(peak, std::fabs(x));
    }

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
    // Rendered again one at a time, one buffer for all of them.
    Stereo again;
    for (PartSound& ps : rd->parts()) {
        Stereo& stem = keep ? kept[k] : again;
        if (!keep) rd->renderStem(ps, stem);
        ++k;
        if (limited) scale(stem, factor);
        if (!onStem(ps.name, stem)) return false;
    }
    if (reverbUsed) {
        Stereo& stem = keep ? kept[k] : again;
        if (!keep) {
            reverbStem(reverbIn, rate, loop.room, stem);
            reverbIn = std::vector<float>();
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
