// The wp5 finishing pass: per-part processing, the reverse clap that swells
// into the backbeat clap, and the forward/reverse hat pair. Every decision
// comes from a named or salted stream of the loop key, so a variation that
// keeps a part also keeps the draws of every other part.
#include "packages/reverse_pairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "model/dm.h"
#include "model/loop.h"
#include "packages/active_ms.h"
#include "packages/masks.h"
#include "packages/processing.h"
#include "packages/tri.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// The four claps of a two-bar loop: bit 0 to bit 3 of a reverse-clap mask.
constexpr int kBackbeat[4] = {4, 12, 20, 28};
// The reverse-clap masks, chosen by the style's four weights.
constexpr int kRevMask[4] = {8, 5, 10, 1};
// Slots switched off for the mask kinds 0, 1 and 2.
const std::vector<int> kFOff[3] = {{}, {7}, {7}};
// Forward slot i sounds on step 2 * i and reverse slot i on step 2 * i + 1 (see addHatPair), so
// slots 0 to 7 are the first bar and 8 to 15 the second. Reverse slots 6 and 7, for instance, are
// steps 13 and 15.
const std::vector<int> kROff[3] = {{}, {6, 7, 14, 15}, {0, 2, 6, 7, 10, 13, 14, 15}};
// The pair of the sparse kind when no drawn pair passes.
constexpr int kFOffSparse[] = {0, 2, 4, 6, 8, 10, 12, 15};
constexpr int kROffSparse[] = {2, 3, 5, 10, 13};
// Bounds the redraws of the sparse kind, so drawMasks ends even when no draw meets its rules.
constexpr int kSparseAttempts = 64;

const char* const kBasicHats = "Hat_Closed_Basic";

// Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1) and can
// never round up to 1.
double unit(uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }

// Skips zero, negative and NaN weights by the same test as pickByWeight; the two must agree, or r
// could run past the weights.
double positiveTotal(const double* w, int n) {
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        if (w[i] > 0) total += w[i];
    return total;
}

// The index that r (in [0, total of the positive weights)) falls on; the last
// positive weight when rounding runs past the end.
int pickByWeight(const double* w, int n, double r) {
    // With weights 2, 0, 3 and r = 2.5, the first weight is passed and leaves 0.5, the zero is
    // skipped, and 0.5 < 3 gives index 2. Without a positive weight the result is 0.
    int last = 0;
    for (int i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        last = i;
        if (r < w[i]) return i;
        r -= w[i];
    }
    return last;
}

double toTenths(double x) { return std::round(x * 10.0) / 10.0; }

bool hasStep(const Track& t, int step) {
    return std::any_of(t.notes.begin(), t.notes.end(), [step](const Note& n) { return n.step == step; });
}

// The pointer leads into t.notes and holds only while that vector is unchanged; null when no note
// is on the step.
const Note* firstOn(const Track& t, int step) {
    for (const Note& n : t.notes)
        if (n.step == step) return &n;
    return nullptr;
}

bool isReverse(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat; }

// "closed_hat" followed by the smallest number from 2 that no part uses.
std::string freeHatId(const Loop& loop) {
    // The id is not reserved: it stays free until a track carrying it is pushed, so push that
    // track before asking for another.
    for (int n = 2;; ++n) {
        std::string id = "closed_hat" + std::to_string(n);
        if (loop.track(id) == nullptr) return id;
    }
}

const Sample* soundOf(const Ctx& ctx, const std::string& id) {
    if (ctx.catalog == nullptr) return nullptr;
    const int32_t i = ctx.catalog->byId(id);
    return i < 0 ? nullptr : &ctx.catalog->samples()[static_cast<size_t>(i)];
}

// A 4-bit reverse-clap mask for one half of a four-bar loop, or 0.
int drawRevMask(const Ctx& ctx, uint64_t key, const std::string& name) {
    // Each half has a stream of its own, so the draw for "A" never moves that for "B". Element 0
    // of reverse_clap is the percent chance of a mask, and the next four weigh kRevMask. Index 1,
    // for example, gives mask 5, bits 0 and 2, which are the claps on steps 4 and 20.
    Rng rng = Rng::sub(key, "wp5:revclap:" + name);
    const auto& rc = ctx.style->wp5.reverse_clap;
    const double* w = &rc[1];
    const double total = positiveTotal(w, 4);
    if (total <= 0) return 0;
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    const int index = pickByWeight(w, 4, u2 * total);
    return u1 * 100.0 < rc[0] ? kRevMask[index] : 0;
}

// How long the forward hat sounds, in milliseconds.
double fwdLengthMs(const Ctx& ctx, const Track& track) {
    const Sample* s = soundOf(ctx, track.sample);
    if (s == nullptr) return 0.0;
    // A sound active for 200 ms with a decay of 50 counts as 100 ms; the decay is held in 5..100
    // first.
    return activeMsOf(*s) * std::clamp(static_cast<double>(track.decay_pct), 5.0, 100.0) / 100.0;
}

// Unlocked reverse parts are made again; locked ones stay, and a variation
// brings back the locked ones of the loop it replaces.
void keepReverseParts(Loop& loop, const Loop* prev) {
    const auto locked = [](const Track& t) { return t.lock_midi || t.lock_sample; };
    loop.tracks.erase(std::remove_if(loop.tracks.begin(), loop.tracks.end(),
                                     [&](const Track& t) { return isReverse(t.role) && !locked(t); }),
                      loop.tracks.end());
    if (prev == nullptr) return;
    // A locked part returns only if its id is still free, so a locked part already in the loop is
    // not doubled.
    for (const Track& t : prev->tracks)
        if (isReverse(t.role) && locked(t) && loop.track(t.id) == nullptr) loop.tracks.push_back(t);
}

// Builds a reversed copy of the first suitable backbeat clap. One mask selects the notes, the
// other is stored as the phrase, and both limit the swell's length. Leaves the loop as it is when
// there is no such clap, neither mask is set, or the swell would be too short.
void addReverseClap(const Ctx& ctx, Loop& loop, uint64_t key, double bpm) {
    // Points into loop.tracks, so every use of it must come before the push_back at the end, which
    // may move the tracks.
    const Track* src = nullptr;
    for (const Track& t : loop.tracks) {
        if (t.role != Role::Clap || t.mute || t.group == "Clap_4x4_EDM") continue;
        if (!isBackbeat(loop, t) || wp2OnKick(t)) continue;
        src = &t;
        break;
    }
    if (src == nullptr || !hasStep(*src, 4) || !hasStep(*src, 12)) return;

    const int maskA = drawRevMask(ctx, key, "A");
    const int maskB = drawRevMask(ctx, key, "B");
    if (maskA == 0 && maskB == 0) return;

    Rng rng = Rng::sub(key, "wp5:revclap:sound");
    // The order of these two draws is part of the result: swapping them would change the level and
    // length that a given key yields.
    const double level = rng.uniform();
    const double x = tri(rng, 0.25, 0.75);

    // The swell must end before it runs into the hit before its clap.
    const int total = loop.steps_per_bar * loop.bars;
    double len = x;
    // The masks of both halves count, because a single length serves every swell of the part.
    for (int mask : {maskA, maskB}) {
        for (int bit = 0; bit < 4; ++bit) {
            if ((mask & (1 << bit)) == 0) continue;
            const int s = kBackbeat[bit];
            bool found = false;
            int latest = 0;
            for (const Track& t : loop.tracks) {
                const Role r = t.role;
                if (r != Role::Kick && r != Role::Clap && r != Role::Snare && r != Role::Rim) continue;
                for (const Note& n : t.notes) {
                    // A hit on or after the clap counts as one of the previous cycle. In a loop of
                    // 32 steps, a kick on step 30 stands at -2 for the clap on step 4, six steps
                    // before it.
                    const int p = n.step < s ? n.step : n.step - total;
                    if (!found || p > latest) latest = p;
                    found = true;
                }
            }
            // Steps are quarter beats, and an eighth of a beat stays free after the earlier hit.
            // With a hit on step 2 before the clap on step 4, the limit is 2 * 0.25 - 0.125 =
            // 0.375 beats.
            if (found) len = std::min(len, static_cast<double>(s - latest) * 0.25 - 0.125);
        }
    }
    len = std::min(len, 1.0);
    // Swells under 25 ms are dropped; at 120 bpm that is a length below 0.05 beats.
    if ((60.0 / bpm) * len < 0.025) return;

    const auto& gain = ctx.rules->wp5.reverse_clap_gain_pct;
    Track r;
    r.id = "reverse_clap";
    r.role = Role::ReverseClap;
    r.category = src->category;
    r.group = src->group;
    r.sample = src->sample;
    r.parent = src->id;
    r.rhythm = "reverse_clap";
    // The rule's bounds are percentages of the source's gain. With bounds 40 and 60, a level of
    // 0.5 and a source at 80, pct is 80 * 50 = 4000 and the gain 40; rounding before the division
    // keeps hundredths.
    const double pct = std::round(static_cast<double>(src->gain_pct) * (gain[0] + level * (gain[1] - gain[0])));
    r.gain_pct = static_cast<float>(pct / 100.0);
    r.pan = src->pan;
    r.rev_beats = static_cast<float>(std::round(len * 1000.0) / 1000.0);
    // Only maskA becomes notes. If maskA is 0 and maskB is not, the part is still added, with an
    // empty note list and this phrase.
    r.phrase = maskB;
    for (int bit = 0; bit < 4; ++bit) {
        if ((maskA & (1 << bit)) == 0) continue;
        const Note* n = firstOn(*src, kBackbeat[bit]);
        // Only steps 4 and 12 were checked above, so the clap may have no hit on step 20 or 28;
        // such a bit gives no note.
        if (n == nullptr) continue;
        Note c;
        c.step = n->step;
        c.vel = n->vel;
        c.swing = n->swing;
        c.nudge_ms = n->nudge_ms;
        c.mark = n->mark;
        r.notes.push_back(c);
    }
    loop.tracks.push_back(std::move(r));
}

// Bars 3-4 of the reverse hat drop one or two of its second-bar slots.
int reverseHatPhrase(uint64_t key, const bool rev[kHatSlots], double thin) {
    std::vector<int> slots;
    for (int j = 0; j < 8; ++j)
        if (rev[8 + j]) slots.push_back(j);
    // Thinning leaves at least two slots: three lose one, and a second goes only when three still
    // remain after the first.
    if (slots.size() < 3) return 0;
    Rng rng = Rng::salted(key, 0xB0E85257889FD71Cull);
    size_t i = static_cast<size_t>(rng.next() % slots.size());
    int mask = 1 << slots[i];
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
    if (thin * 100.0 >= 70.0 && slots.size() >= 3) {
        i = static_cast<size_t>(rng.next() % slots.size());
        mask |= 1 << slots[i];
    }
    return mask;
}

// Turns the first closed hat into a forward/reverse pair. It settles whether the hat counts as
// live, which track plays forward (q), the slot masks and the sounds, then writes q's notes and
// derives the reverse part from q. The loop's own hat may go on playing beside the pair, either
// because q is a separate layer or because a copy of it is added at the end.
void addHatPair(const Ctx& ctx, Loop& loop, uint64_t key, double bpm) {
    const Catalog* cat = ctx.catalog;
    if (cat == nullptr || cat->groupSize(kBasicHats) == 0) return;
    size_t hatIndex = loop.tracks.size();
    for (size_t i = 0; i < loop.tracks.size(); ++i)
        if (loop.tracks[i].role == Role::ClosedHat) {
            hatIndex = i;
            break;
        }
    // The pair may rewrite the hat's notes, so a hat with locked notes gets none.
    if (hatIndex == loop.tracks.size() || loop.tracks[hatIndex].lock_midi) return;

    const Rules& rules = *ctx.rules;
    const Style& style = *ctx.style;
    const bool p27 = loop.rules_version >= 8 && rules.p27.loaded && style.p27.present;
    // A copy, not a reference: q may be this very track, and the original sound and notes are
    // still needed after q changes.
    const Track h0 = loop.tracks[hatIndex];

    // All five values are drawn before the chance is tested, and the masks and sounds continue on
    // the same stream. A draw inserted here would change everything after it.
    Rng rng = Rng::salted(key, 0x2AD2F693FF91A95Full);
    const double chance = rng.uniform();
    const double timing = rng.uniform();
    const double sameSound = rng.uniform();
    const double revLevel = rng.uniform();
    const double thin = rng.uniform();
    if (chance * 100.0 >= style.wp5.fr_hats) return;

    bool live = style.id == "funk" || style.id == "disco";
    // The kit overrides the style: "live" makes even other styles live, and "synthetic" makes funk
    // and disco live only by the kit_disco_pct roll. An empty kit leaves the style's answer,
    // except that a disco hat outside the acoustic groups tosses a coin.
    if (p27) {
        if (loop.kit == "live") {
            live = true;
        } else if (loop.kit == "synthetic") {
            const int n = style.p27.kit_disco_pct;
            live = n > 0 && Rng::sub(key, "p27:frhats:disco").uniform() * 100.0 < n;
        } else if (loop.kit.empty() && style.id == "disco" && h0.group.find("Acoustic") == std::string::npos) {
            live = Rng::sub(key, "p27:frhats:disco").uniform() < 0.5;
        }
    }
    const bool extra = p27 && live;

    // A live kit keeps its own hat and lays the pair's forward hat beside it.
    Track layer;
    if (extra) {
        layer = h0;
        layer.id = freeHatId(loop);
        layer.processing = Proc{};
        layer.gain_pct = static_cast<float>(
            toTenths(static_cast<double>(h0.gain_pct) * dm::pow(10.0, rules.p27.layer_db / 20.0)));
    }
    // When q refers to loop.tracks, it is valid only until the next push_back there, so everything
    // read from q must be read before that.
    Track& q = extra ? layer : loop.tracks[hatIndex];

    bool fwd[kHatSlots];
    bool rev[kHatSlots];
    const int kind = drawMasks(ctx, rng, fwd, rev);
    const double t = timing < 0.5 ? 0.8 : 0.5;

    // False only for a live hat without p27: it then keeps its notes and sound, and just the
    // reverse part is added.
    const bool basic = !live || p27;
    bool keepOriginal = false;
    if (basic) {
        if (!q.lock_sample && q.group != kBasicHats) {
            const std::string s = pickSample(ctx, rng, kBasicHats, "");
            if (!s.empty()) {
                q.sample = s;
                q.group = kBasicHats;
                q.category = "CLOSED_HAT";
            }
        }
        if (p27) {
            // With independent_hat_pct at 30, a roll of 0.2 keeps the loop's own hat beside the
            // pair, while 0.5 lets the pair replace it. A hat without notes is always replaced,
            // since there is nothing to keep.
            const bool independent =
                !live && (Rng::sub(key, "p27:frhats:free").uniform() * 100.0 >= rules.p27.independent_hat_pct ||
                          h0.notes.empty());
            if (!independent) {
                keepOriginal = true;
                // Two hats side by side should not share one sound, so the pair looks for another
                // in the group; if none turns up, a hat that is not live is not kept.
                if (q.sample == h0.sample && !q.lock_sample) {
                    Rng other = Rng::sub(key, "p27:frhats:fwd");
                    const std::string s = pickSample(ctx, other, kBasicHats, h0.sample);
                    if (!s.empty() && s != h0.sample) q.sample = s;
                    else keepOriginal = live;
                }
            }
        }
    }

    // The swell of a reversed hat needs room between two eighth notes.
    const Sample* fwdSound = soundOf(ctx, q.sample);
    // An eighth note scaled by t must leave at least 18 ms after 31 ms are taken off. At 120 bpm
    // with t = 0.5 that is 125 - 31 = 94 ms, which passes.
    if (fwdSound == nullptr || (60000.0 / bpm) * 0.25 * 2.0 * t - 6.0 - 25.0 < 18.0) return;

    std::string revSound = q.sample;
    // Otherwise the reverse hat takes another sound of similar length: for a 100 ms forward hat,
    // one of 70 to 130 ms. With no candidate it keeps the forward hat's sound.
    if (sameSound * 100.0 >= rules.wp5.fr_same_file_pct) {
        const double ms = activeMsOf(*fwdSound);
        std::vector<const Sample*> candidates;
        for (int32_t i : cat->groupMembers(kBasicHats)) {
            const Sample& s = cat->samples()[static_cast<size_t>(i)];
            if (s.id == q.sample) continue;
            const double a = activeMsOf(s);
            if (a >= 0.7 * ms && a <= 1.3 * ms) candidates.push_back(&s);
        }
        // Sorting by id makes the pick depend on which sounds qualify, not on the order in which
        // the group lists them.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Sample* a, const Sample* b) { return a->id < b->id; });
        if (!candidates.empty()) revSound = candidates[static_cast<size_t>(rng.next() % candidates.size())]->id;
    }

    if (basic) {
        q.notes.clear();
        for (int i = 0; i < kHatSlots; ++i) {
            if (!fwd[i]) continue;
            Note n;
            n.step = 2 * i;
            // Odd slots are the eighths between the beats, such as step 2, and are played a little
            // louder.
            n.vel = i % 2 == 1 ? 104 : 96;
            q.notes.push_back(n);
        }
        q.rhythm = std::string("fr_pair_") + kMaskNames[kind] + "+acc";
        dropPartB(q);
    }

    Track r;
    r.id = "reverse_hat";
    r.role = Role::ReverseHat;
    r.category = "CLOSED_HAT";
    r.group = kBasicHats;
    r.sample = revSound;
    // pairProcessing finds the forward hat through this id, so it must name q, which may be the
    // added layer and not the loop's first hat.
    r.parent = q.id;
    const double db = 3.0 + 3.0 * revLevel;
    if (p27) {
        const double level = rules.p27.fr_level;
        double a = static_cast<double>(q.gain_pct);
        // pair_level records that fr_level is already in q's gain; dividing it out keeps it from
        // being applied twice. With fr_level 0.8, a gain of 100 and db = 3, the reverse hat gets
        // 100 * 0.708 * 0.8 = 56.6 and q becomes 80. A later pass divides 80 by 0.8 and starts
        // from 100 again.
        if (q.pair_level) a /= level;
        r.gain_pct = static_cast<float>(toTenths(a * dm::pow(10.0, -db / 20.0) * level));
        r.pair_level = true;
        // Must follow the reverse gain, which is worked out from q's gain before this scaling.
        if (basic && !q.pair_level) {
            q.gain_pct = static_cast<float>(toTenths(level * static_cast<double>(q.gain_pct)));
            q.pair_level = true;
        }
    } else {
        r.gain_pct = static_cast<float>(
            toTenths(static_cast<double>(q.gain_pct) * dm::pow(10.0, -(db + (live ? 3.0 : 0.0)) / 20.0)));
    }
    r.pan = q.pan;
    r.rev_phase = static_cast<float>(t);
    // Also the mark of a true pair: pairProcessing shares ducking settings only when this is above
    // 0, so a hat that kept its own pattern is ducked separately.
    r.rev_fwd_ms = basic ? static_cast<float>(toTenths(fwdLengthMs(ctx, q))) : 0.0f;
    r.rhythm = q.rhythm.empty() ? std::string("fr_pair") : q.rhythm;
    for (int i = 0; i < kHatSlots; ++i) {
        if (!rev[i]) continue;
        Note n;
        n.step = 2 * i + 1;
        n.vel = 100;
        r.notes.push_back(n);
    }
    r.phrase = reverseHatPhrase(key, rev, thin);

    if (r.notes.empty()) return;
    if (extra) {
        loop.tracks.push_back(std::move(layer));
        loop.tracks.push_back(std::move(r));
        return;
    }
    // Read before the push_back, which may leave q dangling. If the sound did not change, for
    // example because it is locked, no copy of the original is added.
    const bool swapped = q.sample != h0.sample;
    loop.tracks.push_back(std::move(r));
    if (keepOriginal && swapped) {
        // The pair took the hat over with another sound; the loop's own hat
        // keeps playing beside it.
        Track original = h0;
        // The pair's forward hat keeps the original id, so the copy needs a new one.
        original.id = freeHatId(loop);
        original.processing = Proc{};
        original.lock_midi = false;
        original.lock_sample = false;
        original.pair_level = false;
        original.midi_gen = 0;
        original.sample_gen = 0;
        loop.tracks.push_back(std::move(original));
    }
}

// A locked setting of the previous loop wins, even over a lock in this loop; next comes the part's
// own lock, and only then a fresh draw. The role must match as well, so that a reused id does not
// hand its settings to a different kind of part.
void drawProcessing(const Ctx& ctx, Loop& loop, const Loop* prev, uint64_t key) {
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        const Track& t = loop.tracks[i];
        const Track* old = prev != nullptr ? prev->track(t.id) : nullptr;
        if (old != nullptr && old->role == t.role && old->processing.lock) {
            loop.tracks[i].processing = old->processing;
        } else if (!t.processing.lock) {
            const Proc p = wp5DrawProc(ctx, loop, t, key);
            loop.tracks[i].processing = p;
        }
    }
}

// The two parts of a hat pair duck alike.
void pairProcessing(const Ctx& ctx, Loop& loop) {
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        if (loop.tracks[i].role != Role::ReverseHat) continue;
        const Track& r = loop.tracks[i];
        Track* parent = r.parent.empty() ? nullptr : loop.track(r.parent);
        // Only a closed hat with a positive forward length counts as the partner; written as a
        // negation, the test turns away NaN too.
        if (parent != nullptr && (parent->role != Role::ClosedHat || !(r.rev_fwd_ms > 0))) parent = nullptr;
        if (r.processing.lock) {
            // A locked reverse hat passes its settings on, but not over a forward hat that is
            // itself locked or marked user.
            if (parent != nullptr && !parent->processing.lock && !parent->processing.user) {
                parent->processing = r.processing;
                parent->processing.lock = false;
                parent->processing.user = false;
                parent->processing.pair = true;
            }
        } else if (parent != nullptr) {
            if (parent->processing.lock) {
                Proc p = parent->processing;
                // The lock stays with the part that holds it; the copy follows but can be drawn
                // again.
                p.lock = false;
                p.pair = true;
                loop.tracks[i].processing = p;
            } else {
                // Both parts receive the same Proc, replacing what drawProcessing gave them, so
                // this pass has to run after it.
                const Proc p = wp5DrawPairProc(ctx, loop, r);
                loop.tracks[i].processing = p;
                parent->processing = p;
            }
        } else {
            const Proc p = wp5DrawPairProc(ctx, loop, r);
            loop.tracks[i].processing = p;
        }
    }
}

}  // namespace

// Fills both arrays completely and returns the mask kind. Kinds 0 to 2 start from fixed patterns,
// and 1 and 2 may lose a slot or two; kind 3, the sparse one, is drawn slot by slot until its
// rules hold. How many values it takes from rng depends on the path, so the caller's later draws
// depend on it too.
int drawMasks(const Ctx& ctx, Rng& rng, bool fwd[kHatSlots], bool rev[kHatSlots]) {
    const std::array<double, 4> w = ctx.rules != nullptr ? ctx.rules->wp5.fr_masks : Wp5Global{}.fr_masks;
    const double total = positiveTotal(w.data(), 4);
    int kind = 0;
    if (total > 0) kind = pickByWeight(w.data(), 4, rng.uniform() * total);
    std::fill(fwd, fwd + kHatSlots, true);
    std::fill(rev, rev + kHatSlots, true);

    if (kind < 3) {
        // All three are drawn even when nothing is thinned. Kind 0 has a threshold of 0, which no
        // roll falls below, so it keeps its full pattern.
        const uint64_t e1 = rng.next();
        const uint64_t e2 = rng.next();
        const uint64_t e3 = rng.next();
        for (int s : kFOff[kind]) fwd[s] = false;
        for (int s : kROff[kind]) rev[s] = false;
        const double threshold = kind == 1 ? 15.0 : kind == 2 ? 25.0 : 0.0;
        if (unit(e1) * 100.0 < threshold) {
            bool* target = unit(e2) < 0.5 ? fwd : rev;
            const double c = unit(e3) * 100.0;
            const int lo = kind == 1 ? 4 : 1;
            const int hi = kind == 1 ? 7 : 5;
            // Thinning never leaves a slot whose neighbours are both silent.
            std::vector<int> candidates;
            for (int i = 0; i < kHatSlots; ++i) {
                const int pos = i % 8;
                // Neighbours wrap round the loop: adding 15 modulo 16 steps back by one, so slot
                // 15 comes before slot 0.
                const int after = (i + 1) % kHatSlots, before = (i + 15) % kHatSlots;
                if (target[i] && pos >= lo && pos <= hi && (fwd[after] || rev[after]) && (fwd[before] || rev[before]))
                    candidates.push_back(i);
            }
            if (!candidates.empty()) {
                size_t j = static_cast<size_t>(rng.next() % candidates.size());
                target[candidates[j]] = false;
                candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(j));
                if (c >= 70.0 && !candidates.empty()) {
                    j = static_cast<size_t>(rng.next() % candidates.size());
                    target[candidates[j]] = false;
                }
            }
        }
        return kind;
    }

    // Discards as many values as the other kinds draw at this point.
    rng.next();
    rng.next();
    rng.next();
    const double sp = rng.uniform() * 100.0;
    bool defFwd[kHatSlots], defRev[kHatSlots];
    std::fill(defFwd, defFwd + kHatSlots, true);
    std::fill(defRev, defRev + kHatSlots, true);
    for (int s : kFOffSparse) defFwd[s] = false;
    for (int s : kROffSparse) defRev[s] = false;

    for (int attempt = 0; attempt < kSparseAttempts; ++attempt) {
        bool f[kHatSlots] = {};
        bool r[kHatSlots] = {};
        for (int b = 0; b < 2; ++b) {
            uint64_t k = rng.next();
            // Below 65, k is 0 or 1 and the bar gets 3 or 4 of its odd slots; otherwise k is 0 to
            // 4 and it gets 3 to 7 of all eight. The reverse hat gets 4 to 7 slots either way,
            // since q is 0 to 3.
            k = sp < 65.0 ? (k & 1u) : k % 5u;
            const uint64_t q = rng.next() & 3u;
            std::vector<int> list = sp >= 65.0 ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}
                                               : std::vector<int>{1, 3, 5, 7};
            for (uint64_t n = 0; n < k + 3 && !list.empty(); ++n) {
                const size_t i = static_cast<size_t>(rng.next() % list.size());
                f[8 * b + list[i]] = true;
                // Removing the slot makes this a draw without repeats, so the bar gets exactly the
                // intended number of slots.
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
            list = {0, 1, 2, 3, 4, 5, 6, 7};
            for (uint64_t n = 0; n < q + 4 && !list.empty(); ++n) {
                const size_t i = static_cast<size_t>(rng.next() % list.size());
                r[8 * b + list[i]] = true;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Each bar needs a slot where a reverse hat leads into a forward one,
        // and the hats never pause for three eighths, across the loop's end too.
        bool ok = true;
        for (int b = 0; b < 2 && ok; ++b) {
            bool both = false;
            for (int j = 8 * b; j < 8 * b + 8; ++j) both = both || (f[j] && r[j]);
            ok = both;
        }
        for (int i = 0; i < kHatSlots && ok; ++i) {
            const auto silent = [&](int s) { return !f[s % kHatSlots] && !r[s % kHatSlots]; };
            if (silent(i) && silent(i + 1) && silent(i + 2)) ok = false;
        }
        // A draw equal to the fallback pair is rejected, so that pair appears only when every
        // attempt has failed.
        if (ok && std::equal(f, f + kHatSlots, defFwd) && std::equal(r, r + kHatSlots, defRev)) ok = false;
        if (ok) {
            std::copy(f, f + kHatSlots, fwd);
            std::copy(r, r + kHatSlots, rev);
            return kind;
        }
    }
    std::copy(defFwd, defFwd + kHatSlots, fwd);
    std::copy(defRev, defRev + kHatSlots, rev);
    return kind;
}

// Runs the pass in an order its steps rely on: old reverse parts go first, the kit is settled
// before the hat pair reads it, new parts are added next, and ducking is drawn last so that the
// added parts get settings too. Calling it again replaces the unlocked reverse parts and does not
// stack new ones.
void wp5Finish(const Ctx& ctx, Loop& loop, const Loop* prev) {
    if (!wp5On(ctx) || loop.rules_version < 6) return;
    const Rules& rules = *ctx.rules;
    const Style& style = *ctx.style;
    const uint64_t key = loop.key();

    // procActive requires the value 1, so without this the settings drawn below would have no
    // effect.
    loop.processing = 1;
    keepReverseParts(loop, prev);

    // Cleared first, so that addHatPair sees an empty kit whenever none is drawn here, as with a
    // negative kit_live_pct.
    loop.kit.clear();
    const bool p27 = loop.rules_version >= 8 && rules.p27.loaded && style.p27.present;
    if (p27 && style.p27.kit_live_pct >= 0) {
        const double u = Rng::salted(key, 0xA8223595E3F768E2ull).uniform();
        loop.kit = u * 100.0 < style.p27.kit_live_pct ? "live" : "synthetic";
    }

    // Both reverse parts are written for a two-bar loop of sixteenths.
    const bool grid = loop.steps_per_bar == 16 && loop.beat_steps == 4 && loop.bars == 2;
    const double bpm = ctx.bpm > 0 ? ctx.bpm : static_cast<double>(loop.bpm);
    // After keepReverseParts only locked reverse parts remain, so a locked one keeps a second from
    // being added.
    if (grid && style.wp5.reverse_clap[0] > 0 && !loop.hasRole(Role::ReverseClap)) addReverseClap(ctx, loop, key, bpm);
    if (grid && style.wp5.fr_hats > 0 && !loop.hasRole(Role::ReverseHat)) addHatPair(ctx, loop, key, bpm);

    drawProcessing(ctx, loop, prev, key);
    if (loop.rules_version > 7 && rules.p27.loaded && style.p27.present) pairProcessing(ctx, loop);
}

}  // namespace tbx
