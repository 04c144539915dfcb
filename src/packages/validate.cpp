// The wp2 check of an arranged loop. Fills and the arrangement's passes add
// hits without knowing the bank rules; here the parts whose banks limit what
// they may play keep what their own rhythm played (a ratchet no longer than
// the rhythm's) and only as many added hits as the bank allows.
#include "packages/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "generator/bank_rules.h"
#include "generator/gates.h"

namespace tbx {

namespace {

const char* const kSweetMids = "Perc_Mids_Sweet";

// Nudge as a sort key: a NaN read from a damaged file sorts as 0 so that the
// order stays a strict weak one.
float nudgeKey(const Note& n) { return std::isnan(n.nudge_ms) ? 0.0f : n.nudge_ms; }

// Step, then nudge; stable so that notes equal in both keep their order.
void sortNoteOrder(std::vector<Note>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        if (a.step != b.step) return a.step < b.step;
        return nudgeKey(a) < nudgeKey(b);
    });
}

long long wrapped(long long s, long long p) { return p > 0 ? ((s % p) + p) % p : s; }

// The steps a part plays once the check is done, kept sorted for lookups.
class StepSet {
public:
    bool has(long long s) const { return std::binary_search(steps_.begin(), steps_.end(), s); }
    void add(long long s) {
        const auto at = std::lower_bound(steps_.begin(), steps_.end(), s);
        if (at == steps_.end() || *at != s) steps_.insert(at, s);
    }
    const std::vector<long long>& steps() const { return steps_; }

private:
    std::vector<long long> steps_;
};

// Largest source ratchet per position, sorted by position.
using Positions = std::vector<std::pair<long long, int>>;

Positions sourcePositions(const std::vector<Note>* src, int period) {
    Positions out;
    if (src == nullptr) return out;
    out.reserve(src->size());
    for (const Note& n : *src) out.emplace_back(wrapped(n.step, period), n.ratchet);
    std::sort(out.begin(), out.end());
    // After the sort the last entry of each position holds its largest ratchet.
    Positions merged;
    merged.reserve(out.size());
    for (const auto& e : out) {
        if (!merged.empty() && merged.back().first == e.first)
            merged.back().second = e.second;
        else
            merged.push_back(e);
    }
    return merged;
}

const int* ratchetAt(const Positions& positions, long long pos) {
    const auto at = std::lower_bound(positions.begin(), positions.end(), pos,
                                     [](const std::pair<long long, int>& e, long long p) { return e.first < p; });
    return at != positions.end() && at->first == pos ? &at->second : nullptr;
}

// A snare, clap or rim that must not roll: an added hit may neither double a
// step nor make three neighbouring steps sound.
void filterNoRoll(std::vector<Note>& added, StepSet& kept, std::vector<Note>& accepted, long long total) {
    const auto on = [&](long long s) { return kept.has(total > 0 ? wrapped(s, total) : s); };
    for (const Note& n : added) {
        const long long s = n.step;
        if (kept.has(s)) continue;
        const bool m2 = on(s - 2), m1 = on(s - 1), p1 = on(s + 1), p2 = on(s + 2);
        if ((m2 && m1) || (m1 && p1) || (p1 && p2)) continue;
        kept.add(s);
        accepted.push_back(n);
    }
}

// Kept steps s with s / window == w (division toward zero, so window 0 also
// takes the steps just below zero).
long long heldInWindow(const StepSet& kept, long long w, long long window) {
    long long lo, hi;
    if (w > 0) {
        lo = w * window;
        hi = (w + 1) * window - 1;
    } else if (w == 0) {
        lo = -(window - 1);
        hi = window - 1;
    } else {
        lo = (w - 1) * window + 1;
        hi = w * window;
    }
    const auto& v = kept.steps();
    return std::upper_bound(v.begin(), v.end(), hi) - std::lower_bound(v.begin(), v.end(), lo);
}

// A heavy closed hat per bar, sweet mids per two bars: the loudest added hits
// are taken first until the window holds its limit.
void filterPerWindow(std::vector<Note>& added, StepSet& kept, std::vector<Note>& accepted, long long window,
                     int limit) {
    std::stable_sort(added.begin(), added.end(), [](const Note& a, const Note& b) { return a.vel > b.vel; });
    for (const Note& n : added) {
        const long long s = n.step;
        if (kept.has(s)) continue;
        if (heldInWindow(kept, s / window, window) >= limit) continue;
        kept.add(s);
        accepted.push_back(n);
    }
}

// An open shaker needs room to ring: no added hit closer than the minimum gap
// to any hit it keeps, counted round the loop end. Steps outside the loop are
// brought into it first, so that a stray step is never "nearer than nothing".
void filterOpenShaker(std::vector<Note>& added, StepSet& kept, std::vector<Note>& accepted, long long total,
                      int gap) {
    if (total <= 0) {
        // No loop to wrap round: plain distance.
        for (const Note& n : added) {
            const long long s = n.step;
            const bool crowded = std::any_of(kept.steps().begin(), kept.steps().end(),
                                             [&](long long k) { return std::llabs(s - k) < gap; });
            if (crowded) continue;
            kept.add(s);
            accepted.push_back(n);
        }
        return;
    }
    StepSet around;  // kept steps as positions in the loop
    for (long long k : kept.steps()) around.add(wrapped(k, total));
    // Circular distances never exceed total / 2, so a gap beyond it reaches
    // every kept step.
    const long long reach = std::min<long long>(static_cast<long long>(gap) - 1, total / 2);
    for (const Note& n : added) {
        const long long s = n.step;
        const long long pos = wrapped(s, total);
        bool crowded = false;
        for (long long d = -reach; d <= reach && !crowded; ++d) crowded = around.has(wrapped(pos + d, total));
        if (crowded) continue;
        kept.add(s);
        around.add(pos);
        accepted.push_back(n);
    }
}

// What limits a part's added hits, in the order the kinds are tried.
enum class Limit { None, OpenShaker, HeavyHat, SweetMids, NoRoll };

Limit limitOf(const Track& t, const Wp2Global& g) {
    if (t.role == Role::Shaker && wp2ShakerMode(t.group) == 2) return Limit::OpenShaker;
    if (t.group == g.closed_heavy_bank) return Limit::HeavyHat;
    if (t.group == kSweetMids) return Limit::SweetMids;
    const bool backbeatRole = t.role == Role::Clap || t.role == Role::Snare || t.role == Role::Rim;
    return backbeatRole && wp2NoRollTrack(t) ? Limit::NoRoll : Limit::None;
}

}  // namespace

bool wp2Checks(const Track& t) {
    const Wp2Global& g = wp2Global();
    return g.loaded && limitOf(t, g) != Limit::None;
}

void wp2Validate(Loop& loop, const std::map<std::string, std::vector<Note>>& source, int period) {
    const Wp2Global& g = wp2Global();
    if (!g.loaded) return;
    const long long spb = std::max(loop.steps_per_bar, 4);
    const long long total = static_cast<long long>(loop.steps_per_bar) * loop.bars;

    for (Track& t : loop.tracks) {
        const Limit limit = limitOf(t, g);
        if (limit == Limit::None) continue;

        const auto src = source.find(t.id);
        const Positions positions = sourcePositions(src != source.end() ? &src->second : nullptr, period);

        sortNoteOrder(t.notes);
        StepSet kept;
        std::vector<Note> accepted;
        std::vector<Note> added;
        accepted.reserve(t.notes.size());
        for (const Note& n : t.notes) {
            const int* cap = ratchetAt(positions, wrapped(n.step, period));
            if (cap != nullptr && !kept.has(n.step)) {
                Note k = n;
                k.ratchet = std::min(k.ratchet, *cap);
                kept.add(n.step);
                accepted.push_back(k);
            } else {
                Note a = n;
                a.ratchet = 1;
                added.push_back(a);
            }
        }

        if (limit == Limit::OpenShaker) {
            filterOpenShaker(added, kept, accepted, total, g.shaker_open_min_gap_steps);
        } else if (limit == Limit::HeavyHat || limit == Limit::SweetMids) {
            const bool heavy = limit == Limit::HeavyHat;
            const long long window = heavy ? spb : 2 * spb;
            const int most = heavy ? g.closed_heavy_max_per_bar : g.mid_sweet_max_per_2_bars;
            filterPerWindow(added, kept, accepted, window, most);
        } else {
            filterNoRoll(added, kept, accepted, total);
        }

        sortNoteOrder(accepted);
        t.notes = std::move(accepted);
    }
}

}  // namespace tbx
