// Linked parts: a reverse clap follows its clap, a reverse hat its closed hat.
// They keep in step with their source when its sound changes, when they are
// drawn again, when the source goes, in bars 3-4 and in the arranged loop,
// where the reversed sound's timing is worked out from the tempo.
#include "packages/linked.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "generator/gates.h"
#include "generator/rng.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "packages/active_ms.h"
#include "packages/masks.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// The four claps of a two-bar loop, bit 0 to bit 3 of a reverse-clap mask.
constexpr int kBackbeat[4] = {4, 12, 20, 28};
// The masks a reverse clap is drawn from, and their weights when the style
// has none of its own.
constexpr int kRevMask[4] = {8, 5, 10, 1};
constexpr double kDef[4] = {75, 10, 10, 5};
// Bars 3-4 of a reverse clap: the claps the phrase code's bits 0..3 select.
constexpr int kSecondHalfClaps[4] = {36, 44, 52, 60};
// Bar 4's reverse hats: slot j of the phrase code is step 49 + 2j.
constexpr int kBar4FirstReverse = 49;
constexpr int kBar4LastReverse = 63;

// Milliseconds the reversed swell keeps clear of the hit it leads into, and
// the shortest audible swell.
constexpr double kAnchorGapMs = 6.0;
constexpr double kMinSwellMs = 25.0;

bool isLinkedRole(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat; }

double toTenths(double x) { return std::round(x * 10.0) / 10.0; }

// The same hit to a listener: everything but the unsaved mark.
bool sameHit(const Note& a, const Note& b) {
    return a.step == b.step && a.vel == b.vel && a.swing == b.swing && a.nudge_ms == b.nudge_ms && a.prob == b.prob &&
           a.ratchet == b.ratchet && a.pitch == b.pitch;
}

bool sameHits(const std::vector<Note>& a, const std::vector<Note>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameHit);
}

const Note* firstOn(const std::vector<Note>& notes, int step) {
    for (const Note& n : notes)
        if (n.step == step) return &n;
    return nullptr;
}

// How long the sound rings in milliseconds; 0 when the catalog lacks it.
double soundMs(const Ctx& ctx, const std::string& id) {
    if (ctx.catalog == nullptr) return 0.0;
    const int32_t i = ctx.catalog->byId(id);
    if (i < 0) return 0.0;
    return activeMsOf(ctx.catalog->samples()[static_cast<size_t>(i)]);
}

bool rerhythmHat(const Ctx& ctx, Track& t, Rng& rng) {
    const std::vector<Note> before = t.notes;
    bool fwd[kHatSlots];
    bool rev[kHatSlots];
    // A re-draw that gives the same hits would look like nothing happened;
    // a few more tries usually find another pattern.
    for (int attempt = 0; attempt < 8; ++attempt) {
        drawMasks(ctx, rng, fwd, rev);
        t.notes.clear();
        for (int i = 0; i < kHatSlots; ++i)
            if (rev[i]) t.notes.push_back(plainHit(2 * i + 1, 100));
        if (!sameHits(t.notes, before)) break;
    }
    t.rhythm = "fr_pair";
    dropPartB(t);
    return !t.notes.empty();
}

// -1 when no other mask can be drawn (nothing changes), else whether the new
// rhythm has hits.
int rerhythmClap(const Ctx& ctx, Track& t, const Track& parent, Rng& rng) {
    int cur = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (firstOn(t.notes, kBackbeat[bit]) != nullptr) cur |= 1 << bit;
    double w[4];
    for (int i = 0; i < 4; ++i) w[i] = wp5On(ctx) ? ctx.style->wp5.reverse_clap[static_cast<size_t>(i) + 1] : kDef[i];
    // Never the mask it plays now.
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        if (kRevMask[i] == cur) w[i] = 0;
        if (w[i] > 0) total += w[i];
    }
    if (!(total > 0)) return -1;
    double r = rng.uniform() * total;
    int index = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(w[i] > 0)) continue;
        index = i;
        if (r < w[i]) break;
        r -= w[i];
    }
    const int mask = kRevMask[index];
    std::vector<Note> notes;
    for (int bit = 0; bit < 4; ++bit) {
        if ((mask & (1 << bit)) == 0) continue;
        const Note* p = firstOn(parent.notes, kBackbeat[bit]);
        if (p == nullptr) continue;
        Note n = plainHit(p->step, p->vel, p->swing);
        n.nudge_ms = p->nudge_ms;
        n.mark = p->mark;
        notes.push_back(n);
    }
    t.notes = std::move(notes);
    t.rhythm = "reverse_clap";
    dropPartB(t);
    return t.notes.empty() ? 0 : 1;
}

// The parent's hit that a reverse clap note swells into: of several on one
// step the one with the smallest nudge, an unswung one before a swung one,
// then the first.
const Note* leadHit(const std::vector<const Note*>& byStep, int step) {
    auto at = std::lower_bound(byStep.begin(), byStep.end(), step, [](const Note* n, int s) { return n->step < s; });
    const Note* best = nullptr;
    for (; at != byStep.end() && (*at)->step == step; ++at) {
        const Note* n = *at;
        if (best == nullptr || n->nudge_ms < best->nudge_ms || (n->nudge_ms == best->nudge_ms && !n->swing && best->swing))
            best = n;
    }
    return best;
}

void arrangeReverseClap(Loop& arranged, Track& t, int version, double s16) {
    const Track* p = t.parent.empty() ? nullptr : arranged.track(t.parent);
    if (!t.parent.empty()) {
        std::vector<Note> lined;
        if (p != nullptr) {
            std::vector<const Note*> byStep;
            byStep.reserve(p->notes.size());
            for (const Note& n : p->notes) byStep.push_back(&n);
            std::stable_sort(byStep.begin(), byStep.end(), [](const Note* a, const Note* b) { return a->step < b->step; });
            lined.reserve(t.notes.size());
            for (const Note& n : t.notes) {
                const Note* lead = leadHit(byStep, n.step);
                if (lead == nullptr) continue;
                Note m = n;
                m.vel = lead->vel;
                m.swing = lead->swing;
                m.nudge_ms = lead->nudge_ms;
                m.prob = 100;
                m.ratchet = 1;
                m.pitch = 0;
                lined.push_back(m);
            }
        }
        t.notes = std::move(lined);
    } else {
        for (Note& n : t.notes) {
            n.prob = 100;
            n.ratchet = 1;
            n.pitch = 0;
        }
    }
    if (version >= 8 && p != nullptr) {
        // The reversed clap is the same sound as its clap, shaped the same way.
        t.pitch = std::clamp(p->pitch + t.pitch, -24.0f, 24.0f);
        const double decay = std::clamp(static_cast<double>(t.decay_pct), 5.0, 100.0) * p->decay_pct / 100.0;
        t.decay_pct = static_cast<float>(std::clamp(decay, 5.0, 100.0));
        t.highpass_hz = std::max(t.highpass_hz, p->highpass_hz);
        t.lowpass_hz = std::min(t.lowpass_hz, p->lowpass_hz);
    }
    t.rev_len_ms = static_cast<float>((t.rev_beats > 0 ? 4.0 * t.rev_beats : 2.0) * s16);
    t.rev_max_ms = 0;
    t.rev_tail_ms = 0;
}

void arrangeReverseHat(Loop& arranged, Track& t, double s16) {
    const double e8 = 2.0 * s16;
    const double a = std::max(0.1 * e8, 10.0);
    const double b = std::max(0.27 * e8, kMinSwellMs);
    const double phase = t.rev_phase > 0 ? static_cast<double>(t.rev_phase) : 0.5;
    // Each reversed hat sits on the off-eighth and peaks `phase` of an eighth
    // after the forward hat before it.
    for (Note& n : t.notes) {
        const long long even = static_cast<long long>(n.step) & ~1LL;
        n.nudge_ms = static_cast<float>(static_cast<double>(even - n.step) * s16 + e8 * phase);
        n.swing = false;
    }
    t.rev_len_ms = static_cast<float>(b);
    double r = 0;
    if (t.rev_fwd_ms > 0) {
        // The forward hat must stop ringing before the swell begins.
        const double lim = e8 * phase - kAnchorGapMs - kMinSwellMs;
        const double m = std::max(lim, 1.0);
        r = std::min(static_cast<double>(t.rev_fwd_ms), m);
        Track* p = t.parent.empty() ? nullptr : arranged.track(t.parent);
        if (p != nullptr && p->role == Role::ClosedHat && t.rev_fwd_ms > lim) p->cut_ms = static_cast<float>(m);
    }
    t.rev_max_ms = static_cast<float>(e8 * phase - r - kAnchorGapMs);
    t.rev_tail_ms = static_cast<float>(std::max((1.0 - phase) * e8 - a, 1.0));
}

}  // namespace

void wp5FollowParent(const Ctx& ctx, Loop& loop, const std::string& id, const std::string& oldSample) {
    const Track* p = loop.track(id);
    if (p == nullptr) return;
    const std::string sample = p->sample;
    const std::string group = p->group;
    const std::string category = p->category;
    const double decay = std::clamp(static_cast<double>(p->decay_pct), 5.0, 100.0);
    for (Track& t : loop.tracks) {
        if (!isLinkedRole(t.role) || t.parent != id || t.lock_sample) continue;
        if (t.role == Role::ReverseHat && t.rev_fwd_ms > 0)
            t.rev_fwd_ms = static_cast<float>(toTenths(soundMs(ctx, sample) * decay / 100.0));
        if (t.sample == oldSample) {
            t.sample = sample;
            t.group = group;
            t.category = category;
        }
    }
}

bool wp5Rerhythm(const Ctx& ctx, Loop& loop, const std::string& id) {
    Track* t = loop.track(id);
    if (t == nullptr || !isLinkedRole(t->role) || t->lock_midi) return false;
    const Track* p = t->parent.empty() ? nullptr : loop.track(t->parent);
    t->midi_gen += 1;
    Rng rng = Rng::sub(loop.key(), id + ":wp5:midi:" + std::to_string(t->midi_gen));
    if (t->role == Role::ReverseHat) return rerhythmHat(ctx, *t, rng);
    const int made = p != nullptr ? rerhythmClap(ctx, *t, *p, rng) : -1;
    // Nothing was drawn: the counter stays, so the next re-draw uses the
    // stream this one would have.
    if (made < 0) t->midi_gen -= 1;
    return made > 0;
}

void wp5RemoveLinked(Loop& loop, const std::string& id) {
    if (id.empty()) return;
    loop.tracks.erase(std::remove_if(loop.tracks.begin(), loop.tracks.end(),
                                     [&](const Track& t) { return isLinkedRole(t.role) && t.parent == id; }),
                      loop.tracks.end());
}

void wp5SecondHalf(const Loop& loop, const Track& track, std::vector<Note>& notes) {
    if (!isLinkedRole(track.role) || track.phrase < 0) return;
    if (loop.steps_per_bar != 16 || loop.bars != 2 || track.lock_midi) return;
    const int code = track.phrase;
    if (track.role == Role::ReverseHat) {
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [code](const Note& n) {
                                       if (n.step < kBar4FirstReverse || n.step > kBar4LastReverse || (n.step & 1) == 0)
                                           return false;
                                       const int slot = (n.step - kBar4FirstReverse) / 2;
                                       return ((code >> slot) & 1) != 0;
                                   }),
                    notes.end());
        return;
    }
    // Bars 3-4 of a reverse clap are its phrase code's claps, not a copy of
    // bars 1-2.
    notes.erase(std::remove_if(notes.begin(), notes.end(), [](const Note& n) { return n.step >= 32; }), notes.end());
    for (int bit = 0; bit < 4; ++bit)
        if (((code >> bit) & 1) != 0) notes.push_back(plainHit(kSecondHalfClaps[bit], 100));
}

void wp5Arrange(Loop& arranged, const Loop& source) {
    for (Track& t : arranged.tracks) t.cut_ms = 0;
    if (source.rules_version < 6) return;
    // A tempo that cannot be timed leaves the swells at their shortest.
    const double bpm = arranged.bpm;
    const double s16 = bpm > 0 && std::isfinite(bpm) ? 60000.0 / bpm * 0.25 : 0.0;
    for (Track& t : arranged.tracks) {
        if (t.role == Role::ReverseClap)
            arrangeReverseClap(arranged, t, source.rules_version, s16);
        else if (t.role == Role::ReverseHat)
            arrangeReverseHat(arranged, t, s16);
    }
}

void wp5Relink(Loop& loop) {
    for (Track& t : loop.tracks) {
        if (t.role != Role::ReverseClap || t.parent.empty()) continue;
        const Track* p = loop.track(t.parent);
        if (p == nullptr) {
            t.notes.clear();
            continue;
        }
        if (p == &t) continue;
        std::vector<int> steps;
        steps.reserve(p->notes.size());
        for (const Note& n : p->notes) steps.push_back(n.step);
        std::sort(steps.begin(), steps.end());
        t.notes.erase(std::remove_if(t.notes.begin(), t.notes.end(),
                                     [&](const Note& n) { return !std::binary_search(steps.begin(), steps.end(), n.step); }),
                      t.notes.end());
    }
}

}  // namespace tbx
