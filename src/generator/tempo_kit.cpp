/*
 * Draws a repeatable tempo for a style and swaps samples in a loop so that its parts suit each
 * other. autoTempo weighs each whole tempo near the style's centre and picks one with a generator
 * seeded from the style id and the seed. kitCoherence is a greedy pass: it puts a candidate into
 * the loop, lets kitScore rate the whole loop, and keeps the candidate only on a clear gain.
 * kitScore reads the loop as it stands, so a trial sample has to be in its track before the call.
 */
#include "generator/tempo_kit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "model/dm.h"

namespace tbx {

namespace {

constexpr uint64_t kTempoSalt = 0x23C18048E17EA538ull;

// The main group may be any of the three names, but among the additional groups only "House"
// counts. Both tempo bounds are inclusive.
bool boosted(const Style& style, double centre) {
    const auto& also = style.also_groups;
    const bool family = style.group == "House" || style.group == "Techno" || style.group == "Trance" ||
                        std::find(also.begin(), also.end(), "House") != also.end();
    return family && centre >= 118 && centre <= 138;
}

// The weight of tempo t in the bell around `centre`; round numbers and, for
// the dance families, 128 are favoured.
double tempoWeight(long t, double centre, bool boost) {
    const double spread = 0.045 * centre;
    const double d = (static_cast<double>(t) - centre) / spread;
    // The constant keeps the tails above zero. With centre 124 and boost, 124 weighs 1.002, 125
    // about 1.58 and 128 about 1.40; 128 is no multiple of 5, so the two factors never meet.
    const double w = dm::exp(-0.5 * (d * d)) + 0.002;
    if (t % 5 == 0) return w * 1.6;
    if (t == 128 && boost) return w * 1.8;
    return w;
}

float clampTempo(double t) { return static_cast<float>(t < 20 ? 20 : std::min(t, 400.0)); }

// The folder part of a path; empty for a bare file name.
std::string folderOf(const std::string& path) {
    // Both separators count, so "kits/a/kick.wav" gives "kits/a" on any platform.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The three role sets are disjoint: a part feeds at most one of the measures in kitScore.
bool isBackbeat(Role r) { return r == Role::Clap || r == Role::Snare || r == Role::Rim; }
bool isHat(Role r) { return r == Role::ClosedHat || r == Role::Shaker; }
bool isPerc(Role r) { return r == Role::PercLow || r == Role::PercMid || r == Role::PercHigh || r == Role::Tom; }

}  // namespace

float autoTempo(const Style& style, uint64_t seed) {
    const double centre = style.tempo_default > 0 ? style.tempo_default : (style.tempo_min + style.tempo_max) / 2;
    // Only bounds of opposite infinite signs get here: keep the rulebook's
    // default centre rather than return a non-number.
    if (std::isnan(centre)) return 124.0f;
    const double lo = std::ceil(0.85 * centre);
    const double hi = std::floor(1.15 * centre);
    // Every tempo of the range, and the rounded centre, clamp to the same end:
    // the draw cannot change the result, and a huge centre must not become a
    // huge loop.
    if (lo > 400) return 400.0f;
    if (hi < 20) return 20.0f;

    const bool boost = boosted(style, centre);
    // The returns above keep the centre below about 471, so the casts fit and the loops stay
    // short. The range may still pass 400 or start below 20, which the final clamp corrects.
    const long first = static_cast<long>(lo);
    const long last = static_cast<long>(hi);
    double sum = 0;
    for (long t = first; t <= last; ++t) sum += tempoWeight(t, centre, boost);
    if (first > last || !(sum > 0)) return clampTempo(std::round(centre));

    Rng rng = Rng::salted(fnv1a64(style.id) ^ seed, kTempoSalt);
    double r = sum * rng.uniform();
    // Rounding can leave r just above zero after the last subtraction; the draw then falls on the
    // last tempo.
    long t = last;
    for (long i = first; i <= last; ++i) {
        r -= tempoWeight(i, centre, boost);
        if (r <= 0) {
            t = i;
            break;
        }
    }
    return clampTempo(static_cast<double>(t));
}

float kitScore(const Ctx& ctx, const Loop& loop) {
    if (ctx.catalog == nullptr) return 0.0f;
    const Catalog& catalog = *ctx.catalog;
    const std::vector<Sample>& samples = catalog.samples();

    const Sample* kick = nullptr;
    size_t kickPart = loop.tracks.size();
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        if (loop.tracks[i].role != Role::Kick) continue;
        const int32_t at = catalog.byId(loop.tracks[i].sample);
        if (at >= 0) {
            kick = &samples[static_cast<size_t>(at)];
            kickPart = i;
        }
        // Only the first kick is considered. If its sample is not in the catalog, the terms that
        // compare with a kick are dropped.
        break;
    }
    const std::string kickFolder = kick != nullptr ? folderOf(kick->path) : std::string();

    float score = 0.0f;
    // -1 means that no part of this kind was found; the tests for >= 0 below rely on it.
    float backbeat = -1.0f;
    float hats = -1.0f;
    std::vector<float> percs;
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        const Track& part = loop.tracks[i];
        const int32_t at = catalog.byId(part.sample);
        if (at < 0) continue;
        const Sample& s = samples[static_cast<size_t>(at)];
        const float z = s.zcr;
        if (isBackbeat(part.role)) backbeat = std::max(backbeat, z);
        if (isHat(part.role)) hats = std::max(hats, z);
        if (isPerc(part.role)) percs.push_back(z);
        if (kick != nullptr && i != kickPart) {
            // These bonuses add up per part, so scores are comparable between variants of one
            // loop, not between loops of different sizes.
            if (s.user == kick->user) score += 0.15f;
            if (s.indexed && kick->indexed && folderOf(s.path) == kickFolder) score += 0.3f;
        }
    }
    // A backbeat of 0.1 under hats of 0.3 earns 0.6; the reverse costs 0.6 * 0.2 = 0.12.
    if (backbeat >= 0 && hats >= 0) score += backbeat < hats ? 0.6f : -0.6f * (backbeat - hats);
    if (backbeat >= 0 && kick != nullptr) score += backbeat > kick->zcr ? 0.3f : -0.3f;
    // Each pair adds its distance, capped so that one outlier cannot dominate: 0.1, 0.2 and 0.7
    // give 0.1 + 0.4 + 0.4 = 0.9.
    for (size_t a = 0; a < percs.size(); ++a)
        for (size_t b = a + 1; b < percs.size(); ++b) score += std::min(std::fabs(percs[a] - percs[b]), 0.4f);
    return score;
}

void kitCoherence(const Ctx& ctx, Loop& loop) {
    const uint64_t key = loop.key();
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        {
            const Track& part = loop.tracks[i];
            if (part.role == Role::Kick || part.lock_sample || part.group.empty()) continue;
        }
        // A generator per part id keeps one part's draws independent of how many parts before it
        // were skipped.
        Rng rng = Rng::sub(key, loop.tracks[i].id + ":kit");
        const std::string first = loop.tracks[i].sample;
        const std::string group = loop.tracks[i].group;
        std::string best = first;
        float bestScore = kitScore(ctx, loop);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string c = pickSample(ctx, rng, group, first);
            if (c.empty() || c == best) continue;
            bool used = false;
            for (size_t j = 0; j < loop.tracks.size() && !used; ++j) used = j != i && loop.tracks[j].sample == c;
            if (used) continue;
            loop.tracks[i].sample = c;
            const float s = kitScore(ctx, loop);
            // The margin keeps near ties from replacing a sample: from 1.00, a score of 1.04 is
            // refused and 1.10 accepted, and the next must then pass 1.15.
            if (s > bestScore + 0.05f) {
                best = c;
                bestScore = s;
            }
            loop.tracks[i].sample = first;
        }
        // Later parts are scored against this choice, so track order matters.
        loop.tracks[i].sample = best;
    }
}

}  // namespace tbx
