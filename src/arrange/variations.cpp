// Variations: a new loop from a new seed that keeps the user's locks. The
// locks are promises: a rhythm-locked part plays exactly the notes it played,
// a sound-locked part keeps its sound, whatever the new seed draws.

#include "arrange/variations.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "arrange/bars34.h"
#include "arrange/track_ops.h"
#include "generator/bank_rules.h"
#include "generator/finish.h"
#include "generator/gates.h"
#include "generator/generate.h"
#include "generator/generate_detail.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "packages/reverse_pairs.h"
#include "packages/snare_roll.h"
#include "packages/swing_tempo.h"

namespace tbx::ops {

namespace {

bool locked(const Track& t) { return t.lock_midi || t.lock_sample; }

// The carry-over of one locked part of the previous loop into the new one.
void carry(Loop& next, const Track& prev) {
    Track* t = next.track(prev.id);
    if (t == nullptr) {
        next.tracks.push_back(prev);
        return;
    }
    if (t->role != prev.role) {
        *t = prev;
        return;
    }
    if (prev.lock_midi) {
        t->notes = prev.notes;
        t->rhythm = prev.rhythm;
        t->owns_b = prev.owns_b;
        t->notes_b = prev.notes_b;
        t->notes_a0 = prev.notes_a0;
        t->gen_b = prev.gen_b;
        t->phrase = prev.phrase;
        t->lock_midi = true;
    }
    if (prev.lock_sample) {
        t->sample = prev.sample;
        t->group = prev.group;
        t->category = prev.category;
        t->lock_sample = true;
    }
    t->gain_pct = prev.gain_pct;
    t->pair_level = prev.pair_level;
    if (prev.pan_user) {
        t->pan = prev.pan;
        t->pan_user = true;
    }
}

// A part with one lock whose sound and rhythm no longer suit each other under
// the bank rules: the free half is drawn again to fit the locked one.
void fitHalfLocked(const Ctx& ctx, Loop& next, const Loop& previous) {
    for (size_t i = 0; i < next.tracks.size(); ++i) {
        Track& t = next.tracks[i];
        if (t.lock_midi == t.lock_sample) continue;
        if (wp2FitsRhythm(ctx, next, t, t.group)) continue;
        if (t.lock_sample) {
            Loop others = next;
            others.tracks.erase(std::remove_if(others.tracks.begin(), others.tracks.end(),
                                               [&](const Track& o) { return o.id == t.id; }),
                                others.tracks.end());
            const uint64_t key = next.key();
            for (int n = 0; n < 8; ++n) {
                if (wp2FitsRhythm(ctx, next, t, t.group)) break;
                Rng rng = Rng::sub(key, t.id + ":midi:lock:" + std::to_string(n));
                Rhythm drawn = makePattern(ctx, others, t, rng);
                t.rhythm = std::move(drawn.first);
                t.notes = std::move(drawn.second);
            }
            continue;
        }
        Loop work = next;
        if (replaceSample(ctx, work, t.id, nullptr)) {
            if (const Track* w = work.track(t.id)) {
                t.sample = w->sample;
                t.group = w->group;
                t.category = w->category;
            }
        } else if (const Track* p = previous.track(t.id); p != nullptr && p->role == t.role) {
            t.sample = p->sample;
            t.group = p->group;
            t.category = p->category;
        }
    }
}

// A loop file keeps at most kMaxTracks parts. Locked parts the new generation
// has no place for are appended, so a loop with many locks could pass that
// bound and be refused when saved: the new generation's own unlocked parts
// give way, the last first, the kick last of all.
void keepReadable(Loop& loop) {
    const auto dropLast = [&](bool kickToo) {
        for (size_t i = loop.tracks.size(); i-- > 0;) {
            const Track& t = loop.tracks[i];
            if (locked(t) || (!kickToo && t.role == Role::Kick)) continue;
            loop.tracks.erase(loop.tracks.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    };
    while (loop.tracks.size() > static_cast<size_t>(kMaxTracks))
        if (!dropLast(false) && !dropLast(true)) break;
}

}  // namespace

Loop regenerateAllUnlocked(const Ctx& ctx, const Loop& previous, uint64_t seed) {
    Loop next = generateBase(ctx, seed, previous.bpm);
    if (!detail::usable(ctx)) return next;
    next.bpm_auto = previous.bpm_auto;
    next.bpm_lock = previous.bpm_lock;
    next.bpm_host = previous.bpm_host;
    next.bpm_local = previous.bpm_local;
    wp6Finish(ctx, next, &previous);

    for (const Track& p : previous.tracks)
        if (locked(p)) carry(next, p);
    if (wp2On(ctx)) fitHalfLocked(ctx, next, previous);
    wp6HoldSwing(next, previous);

    // Bars 3-4 stay unlinked only while a rhythm-locked part still plays a
    // part B of its own.
    next.bars34 = 0;
    if (previous.bars34 == 1)
        for (const Track& t : next.tracks)
            if (t.owns_b && t.lock_midi) next.bars34 = 1;
    for (Track& t : next.tracks)
        if (!(next.bars34 == 1 && t.lock_midi)) dropPartB(t);

    next.warnings.clear();
    finish(ctx, next);
    Ctx atTempo = ctx;
    atTempo.bpm = next.bpm;
    wp5Finish(atTempo, next, &previous);
    p27Finish(atTempo, next, &previous);
    keepReadable(next);
    return next;
}

double patternDistance(const Loop& a, const Loop& b) {
    std::vector<const std::string*> ids;
    const auto collect = [&](const Loop& l) {
        for (const Track& t : l.tracks)
            if (std::none_of(ids.begin(), ids.end(), [&](const std::string* s) { return *s == t.id; }))
                ids.push_back(&t.id);
    };
    collect(a);
    collect(b);
    if (ids.empty()) return 0.0;
    const int la = std::max(1, a.bars * a.steps_per_bar);
    const int lb = std::max(1, b.bars * b.steps_per_bar);
    const auto stepsOf = [](const Track& t, int length) {
        std::vector<int> steps;
        steps.reserve(t.notes.size());
        for (const Note& n : t.notes) steps.push_back(((n.step % length) + length) % length);
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        return steps;
    };

    double sum = 0.0;
    for (const std::string* id : ids) {
        const Track* ta = a.track(*id);
        const Track* tb = b.track(*id);
        if (ta == nullptr || tb == nullptr) {
            sum += 1.0;
            continue;
        }
        const std::vector<int> sa = stepsOf(*ta, la);
        const std::vector<int> sb = stepsOf(*tb, lb);
        std::vector<int> common;
        std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(common));
        const size_t both = sa.size() + sb.size() - common.size();
        double d = both == 0 ? 0.0
                             : 0.75 * (1.0 - static_cast<double>(common.size()) / static_cast<double>(both));
        if (ta->sample != tb->sample) d += 0.25;
        sum += d;
    }
    return sum / static_cast<double>(ids.size());
}

std::vector<uint64_t> distinctSeeds(const Ctx& ctx, const Loop& current, uint64_t base, int count, double minDist,
                                    int maxTries) {
    count = std::clamp(count, 0, 16);
    const int tries = maxTries > count ? maxTries : count;
    std::vector<uint64_t> seeds;
    std::vector<Loop> accepted;
    std::vector<std::pair<double, uint64_t>> rejected;
    for (int i = 0; i < tries && static_cast<int>(seeds.size()) < count; ++i) {
        const uint64_t seed = mix(base + static_cast<uint64_t>(i + 2) * Rng::kGolden);
        Loop candidate = regenerateAllUnlocked(ctx, current, seed);
        double d = patternDistance(candidate, current);
        for (const Loop& v : accepted) d = std::min(d, patternDistance(candidate, v));
        if (d >= minDist) {
            seeds.push_back(seed);
            accepted.push_back(std::move(candidate));
        } else {
            rejected.emplace_back(d, seed);
        }
    }
    std::sort(rejected.begin(), rejected.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        return x.second < y.second;
    });
    for (const auto& r : rejected) {
        if (static_cast<int>(seeds.size()) >= count) break;
        seeds.push_back(r.second);
    }
    return seeds;
}

}  // namespace tbx::ops
