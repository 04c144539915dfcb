// The percussion rhythms of the role-based styles: the rulebook's percussion
// families, mutated within the part's hit range, scored against the loop, one
// of the best three drawn. Every draw comes from the part's stream in a fixed
// order.
#include <algorithm>
#include <array>

#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// The steps of a bar that are not on a quarter beat.
constexpr std::array<int, 12> kOffQuarterSteps{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15};
// Where a thinned pattern is topped up to its minimum, in this order.
constexpr std::array<int, 6> kFillUpSteps{7, 15, 3, 11, 6, 14};
constexpr int kCandidatePasses = 12;

const char* slotKey(Role role) {
    switch (role) {
    case Role::PercLow: return "low";
    case Role::PercHigh: return "high";
    case Role::Tom: return "tom";
    default: return "mid";
    }
}

// Low parts keep the quarter beats free for the kick.
bool keepsQuartersFree(Role role) { return role == Role::PercLow || role == Role::Tom; }

bool hasStep(const HitList& m, int step) {
    return std::any_of(m.begin(), m.end(), [step](const Hit& h) { return h.first == step; });
}

void removeAt(HitList& m, size_t i) { m.erase(m.begin() + static_cast<std::ptrdiff_t>(i)); }

struct Family {
    const std::string* name;
    const PercFamily* family;
};

double familyWeight(const std::string& name, const Loop& loop, const Track& track) {
    if (name == "wood_call_response") return track.group == "Perc_Wood" ? 4.0 : 0.6;
    if (name == "high_ear_candy_sparse") return track.group == "Perc_Mids_Sweet" ? 6.0 : 0.35;
    if (name == "mid_garage_rim_shuffle") return loop.genre.starts_with("garage") ? 3.0 : 0.8;
    return 1.0;
}

// The family's (step, velocity) pairs; a short velocity pattern plays 64.
HitList familyPairs(const PercFamily& f) {
    HitList p;
    for (size_t k = 0; k < f.steps.size(); ++k)
        p.emplace_back(f.steps[k], k < f.velocity_pattern.size() ? f.velocity_pattern[k] : 64);
    return p;
}


bool sameNotes(const std::vector<Note>& a, const std::vector<Note>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Note& x, const Note& y) {
        return x.step == y.step && x.vel == y.vel && x.swing == y.swing && x.nudge_ms == y.nudge_ms &&
               x.prob == y.prob && x.ratchet == y.ratchet && x.pitch == y.pitch;
    });
}

struct Cand {
    double score;
    std::string name;
    std::vector<Note> notes;
};

}  // namespace

std::pair<int, int> hitRange(const Track& track) {
    if (track.group == "Perc_Mids_Sweet") return {1, 2};
    switch (track.role) {
    case Role::PercLow: return {1, 4};
    case Role::PercMid: return track.group == "Perc_Wood" ? std::pair{1, 4} : std::pair{2, 6};
    case Role::PercHigh: return {2, 8};
    case Role::Tom: return {1, 3};
    default: return {1, 6};
    }
}

HitList mutate(const HitList& pattern, Rng& rng, Role role, int lo, int hi) {
    HitList m = pattern;
    const bool lowPart = keepsQuartersFree(role);
    // Shift one hit a step later or earlier (wrapping in the bar).
    if (rng.uniform() * 100 < 45 && !m.empty()) {
        const size_t k = static_cast<size_t>(rng.next() % m.size());
        const int d = rng.uniform() * 100 < 50 ? 1 : 15;
        const int s = ((m[k].first + d) % 16 + 16) % 16;
        // A refused shift still took its draws.
        if (!hasStep(m, s) && !(lowPart && s % 4 == 0)) m[k].first = s;
    }
    // Add an off-quarter hit.
    if (rng.uniform() * 100 < 40 && static_cast<int>(m.size()) < hi) {
        const int s = kOffQuarterSteps[rng.next() % kOffQuarterSteps.size()];
        if (!hasStep(m, s)) {
            const int velocity = static_cast<int>(rng.next() % 25) + 50;
            m.emplace_back(s, velocity);
        }
    }
    // Remove one hit.
    if (rng.uniform() * 100 < 30 && static_cast<int>(m.size()) > lo) removeAt(m, rng.next() % m.size());
    if (lowPart) std::erase_if(m, [](const Hit& h) { return h.first == 0 || h.first == 4 || h.first == 8 || h.first == 12; });
    while (!m.empty() && static_cast<int>(m.size()) > hi) removeAt(m, rng.next() % m.size());
    for (int s : kFillUpSteps) {
        if (static_cast<int>(m.size()) >= lo) break;
        if (!hasStep(m, s)) m.emplace_back(s, 62);
    }
    std::sort(m.begin(), m.end());
    return m;
}

Rhythm percPattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng) {
    const std::string slot = slotKey(track.role);
    std::vector<Family> families;
    std::vector<double> weights;
    if (ctx.rules != nullptr)
        for (const auto& [name, f] : ctx.rules->percussion_rhythm_families)
            if (f.role == slot) {
                families.push_back({&name, &f});
                weights.push_back(familyWeight(name, loop, track));
            }
    const auto [lo, hi] = hitRange(track);
    const bool tom = track.role == Role::Tom;
    const bool sweet = track.group == "Perc_Mids_Sweet";
    const double stepMs = (60000.0 / loop.bpm) * 0.25;

    std::vector<Cand> cands;
    for (int pass = 0; pass < kCandidatePasses; ++pass) {
        // -1 only when the slot has no family with a positive weight; then
        // no pass draws anything.
        const int drawn = rng.weighted(weights);
        if (drawn < 0) continue;
        const size_t i = static_cast<size_t>(drawn);
        const Family& fam = families[i];
        const HitList m = mutate(familyPairs(*fam.family), rng, track.role, lo, hi);
        const double u0 = tom ? rng.uniform() : 1.0;

        std::vector<Note> notes;
        std::string name = *fam.name;
        if (sweet || name == "high_ear_candy_sparse") {
            // Ear candy: one hit in bar 2, or one hit in each bar.
            const HitList firstTwo(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(2, m.size())));
            const uint64_t x = rng.next();
            const size_t n = std::min<size_t>((x & 1) + 1, firstTwo.size());
            for (size_t j = 0; j < n; ++j) {
                const auto [s, v] = firstTwo[j];
                const int offset = n == 1 ? 16 : 16 * static_cast<int>(j);
                notes.push_back(plainHit(s + offset, vel(v, rng, 6), (s & 1) != 0));
            }
            sortDedup(notes);
            name += ":ear_candy";
        } else {
            const bool lastBarFill = tom && u0 * 100 < 50;
            if (!lastBarFill)
                for (const auto& [s, v] : m) notes.push_back(plainHit(s, vel(v, rng, 6), (s & 1) != 0));
            HitList bar2;
            bool settled = false;
            if (loop.genre == "afro_house") {
                // Afro house answers bar 1 with another family's figure.
                if (rng.uniform() * 100 < 45 && families.size() >= 2) {
                    const size_t count = families.size();
                    const size_t j = (i + 1 + static_cast<size_t>(rng.next() % (count - 1))) % count;
                    bar2 = mutate(familyPairs(*families[j].family), rng, track.role, lo, hi);
                    settled = true;
                }
            }
            if (!settled) bar2 = rng.uniform() * 100 >= 55 ? m : mutate(m, rng, track.role, lo, hi);
            for (const auto& [s, v] : bar2) notes.push_back(plainHit(s + 16, vel(v, rng, 6), (s & 1) != 0));
            sortDedup(notes);
            if (lastBarFill) name += ":last_bar_fill";
        }
        if (notes.empty()) continue;
        Track scored = track;
        scored.rhythm = name;
        const double score = scorePart(ctx, loop, scored, notes, stepMs);
        cands.push_back({score, std::move(name), std::move(notes)});
    }

    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
    // A twin that directly follows its kept copy would only double its chance.
    std::vector<Cand> kept;
    for (Cand& c : cands)
        if (kept.empty() || !sameNotes(kept.back().notes, c.notes)) kept.push_back(std::move(c));
    if (kept.empty()) return {"none", {}};
    std::vector<double> rankWeights{3, 2, 1};
    rankWeights.resize(std::min<size_t>(3, kept.size()));
    const size_t r = static_cast<size_t>(std::max(0, rng.weighted(rankWeights)));
    return {kept[r].name, kept[r].notes};
}

}  // namespace tbx
