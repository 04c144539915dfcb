// The rhythms of the pattern-based styles' parts, and the fit score that also
// ranks the percussion candidates of the role-based styles. Draws come from
// the caller's stream in a fixed order.
#include "generator/part_patterns.h"

#include <algorithm>

#include "library/catalog.h"

namespace tbx {

namespace {

using Bar = std::vector<std::pair<int, int>>;

constexpr int kPartCandidates = 6;

// "A multiple of b" as written, also for a grid without beats (b of 0).
bool onBeat(int step, int beat) { return beat > 0 ? step % beat == 0 : step == 0; }

bool barHas(const Bar& bar, int step) {
    return std::any_of(bar.begin(), bar.end(), [step](const auto& h) { return h.first == step; });
}

// Takes a step as a quarter of a beat: at 120 bpm a beat lasts 500 ms and a step 125 ms.
double stepMsOf(const Loop& loop) { return (60000.0 / loop.bpm) * 0.25; }

// Vary the last bar of a repeated one-bar pattern: add, remove or move an
// off-beat hit.
void varyLastBar(Bar& bar, Rng& rng, int steps, int beat) {
    // One draw picks the change: below 0.45 adds a hit, below 0.75 removes one, the rest moves
    // one. Hits on the beat are never removed or moved, so the pulse survives.
    const double v = rng.uniform();
    std::vector<size_t> offBeat;
    for (size_t i = 0; i < bar.size(); ++i)
        if (!onBeat(bar[i].first, beat)) offBeat.push_back(i);
    if (v < 0.45) {
        if (steps > 0) {
            // Six tries to find a free off-beat step, after which the bar stays as it was. A new
            // hit is soft, with a velocity of 40 to 57.
            for (int attempt = 0; attempt < 6; ++attempt) {
                const int s = static_cast<int>(rng.next() % static_cast<uint64_t>(steps));
                if (onBeat(s, beat) || barHas(bar, s)) continue;
                const int velocity = static_cast<int>(rng.next() % 18) + 40;
                bar.emplace_back(s, velocity);
                break;
            }
        }
    } else if (v < 0.75) {
        // Needs two off-beat hits, so that at least one is left.
        if (offBeat.size() >= 2) bar.erase(bar.begin() + static_cast<std::ptrdiff_t>(offBeat[rng.next() % offBeat.size()]));
    } else if (!offBeat.empty()) {
        const size_t k = offBeat[rng.next() % offBeat.size()];
        // Moves by a single step, and only to a free off-beat step inside the bar. With a beat of
        // 4, a hit on 6 can go to 5 or 7, while a hit on 3 drawn upwards stays put because 4 is a
        // beat.
        const int s = rng.uniform() * 100 < 50 ? bar[k].first + 1 : bar[k].first - 1;
        if (s >= 0 && s < steps && !onBeat(s, beat) && !barHas(bar, s)) bar[k].first = s;
    }
    std::sort(bar.begin(), bar.end());
}

struct Cand {
    double score;
    std::string name;
    std::vector<Note> notes;
};

}  // namespace

// Two passes, so that a match by id wins even over a part of the same role listed earlier.
const Part* partFor(const Style& style, const Track& track) {
    for (const Part& p : style.parts)
        if (p.id == track.id) return &p;
    const std::string key = roleKey(track.role);
    for (const Part& p : style.parts)
        if (p.role == key) return &p;
    return nullptr;
}

// Every bar of every pattern must hit each beat; further hits between them don't matter. With 16
// steps and a beat of 4 that means 0, 4, 8 and 12.
bool partFourFloor(const Style& style, const Part& part) {
    if (part.patterns.empty()) return false;
    // At least 1, because a beat of 0 would keep the step loop below from ever advancing.
    const int beat = std::max(1, style.beat_steps);
    for (const PartPattern& pattern : part.patterns)
        for (const Bar& bar : pattern.bars) {
            if (bar.empty()) return false;
            for (int s = 0; s < style.steps_per_bar; s += beat)
                if (!barHas(bar, s)) return false;
        }
    return true;
}

Rhythm candidate(const Part& part, const Loop& loop, Rng& rng) {
    // The rulebook reader refuses a part without patterns, but a part copied
    // with a filtered pattern list can arrive empty: it plays nothing and
    // takes no draw.
    if (part.patterns.empty()) return {"none", {}};
    std::vector<double> weights;
    for (const PartPattern& p : part.patterns) weights.push_back(p.w);
    // A negative index from the weighted pick falls back to the first pattern.
    const PartPattern& pattern = part.patterns[static_cast<size_t>(std::max(0, rng.weighted(weights)))];

    std::vector<Bar> bars;
    // A shorter pattern repeats: two bars over a loop of four play as 0, 1, 0, 1. These are
    // copies, so varying the last bar leaves the style's own data alone.
    for (int b = 0; b < loop.bars; ++b)
        bars.push_back(pattern.bars.empty() ? Bar{} : pattern.bars[static_cast<size_t>(b) % pattern.bars.size()]);

    // The draw comes last in the test, so a fixed part, a one-bar loop or a longer pattern takes
    // none.
    if (!part.fixed && loop.bars > 1 && pattern.bars.size() == 1 && rng.uniform() * 100 < part.vary)
        varyLastBar(bars.back(), rng, loop.steps_per_bar, loop.beat_steps);

    const double spread = part.fixed ? 2 : 5;
    std::vector<Note> notes;
    for (size_t b = 0; b < bars.size(); ++b)
        for (const auto& [s, v] : bars[b]) {
            Note n;
            // Step 3 of the second bar becomes 19 in a bar of 16. Swing looks at the step within
            // the bar, not at this sum.
            n.step = s + static_cast<int>(b) * loop.steps_per_bar;
            n.vel = vel(v, rng, spread);
            n.swing = part.swing && (s & 1) != 0;
            notes.push_back(n);
        }
    sortDedup(notes);
    return {pattern.name, notes};
}

// Fixed parts and those with a single pattern take one candidate unscored; otherwise six are
// drawn, scored against the loop and ranked, and one of the top three is played.
Rhythm patternPart(const Ctx& ctx, const Loop& loop, const Part& part, Rng& rng) {
    if (part.patterns.empty()) return {"none", {}};
    if (part.fixed || part.patterns.size() == 1) return candidate(part, loop, rng);

    // The scoring track has no sound, so the tail term is the same for all.
    Track scoring;
    scoring.id = part.id;
    roleFromKey(part.role, scoring.role);

    std::vector<Cand> cands;
    for (int k = 0; k < kPartCandidates; ++k) {
        Rhythm c = candidate(part, loop, rng);
        const double s = scorePart(ctx, loop, scoring, c.second, stepMsOf(loop));
        // A small jitter keeps equal scores apart.
        const double jitter = rng.uniform() * 0.05;
        cands.push_back({s + jitter, std::move(c.first), std::move(c.second)});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });

    // Weights the ranks 3 to 2 to 1: below 3 takes the best, from 3 to below 5 the second, the
    // rest the third.
    const double x = rng.uniform() * 6;
    size_t rank = x < 3 ? 0 : (x - 3 < 2 ? 1 : 2);
    rank = std::min(rank, cands.size() - 1);
    return {cands[rank].name, cands[rank].notes};
}

// Adds four terms that reach 1.0 at most: crowding 0.25, fit 0.4, density 0.2 and tail 0.15. A
// part already in the loop can be scored too, since a track with the same id is left out of the
// comparison.
double scorePart(const Ctx& ctx, const Loop& loop, const Track& track, const std::vector<Note>& notes,
                 double stepMs) {
    if (notes.empty()) return 0;
    const int total = loop.bars * loop.steps_per_bar;
    const size_t n = static_cast<size_t>(std::max(0, total));
    const int band = roleBand(track.role);
    std::vector<int> any(n, 0);
    std::vector<int> same(n, 0);
    int sameCount = 0;
    bool duplicate = false;
    std::vector<int> steps;
    steps.reserve(notes.size());
    for (const Note& note : notes) steps.push_back(note.step);
    const auto inRange = [total](int s) { return s >= 0 && s < total; };

    std::vector<int> otherSteps;
    for (const Track& other : loop.tracks) {
        if (other.id == track.id) continue;
        const bool sameBand = roleBand(other.role) == band;
        otherSteps.clear();
        for (const Note& note : other.notes) {
            if (!inRange(note.step)) continue;
            otherSteps.push_back(note.step);
            ++any[static_cast<size_t>(note.step)];
            if (sameBand) {
                ++same[static_cast<size_t>(note.step)];
                ++sameCount;
            }
        }
        if (otherSteps == steps) duplicate = true;
    }

    const double count = static_cast<double>(notes.size());
    int clash = 0, freeSteps = 0, off = 0;
    for (int s : steps) {
        if (!inRange(s)) continue;
        if (same[static_cast<size_t>(s)] >= 1) ++clash;
        if (any[static_cast<size_t>(s)] == 0) ++freeSteps;
        if (!onBeat(s, loop.beat_steps)) ++off;
    }
    // Four notes, two of them off the beat, all on free steps and none clashing, give 0.1 + 0.3 +
    // 0.5 = 0.9. A rhythm identical to another track's keeps a fifth of that.
    double fit = off / count * 0.2 + freeSteps / count * 0.3 + (1 - clash / count) * 0.5;
    if (duplicate) fit = fit * 0.2;

    const double cap = band == 0 ? 14 : (band == 1 ? 18 : 56);
    // With 10 hits in band 0 and 6 new ones, the cap of 14 is passed by 2; the room is then 12/14
    // and the term about 0.21.
    const double excess = std::max(0.0, sameCount + count - cap);
    const double room = 1 - excess / cap;
    const double crowd = room < 0 ? 0 : room * 0.25;

    double density;
    const auto [lo, hi] = hitRange(track);
    if (track.group == "Perc_Mids_Sweet" || track.rhythm.find("ear_candy") != std::string::npos) {
        density = count < 3 ? 1.0 : 0.2;
    } else {
        const double perBar = count / loop.bars;
        density = lo <= perBar && perBar <= hi ? 1.0 : 0.4;
    }

    double len = 0;
    if (ctx.catalog != nullptr) {
        const int32_t index = ctx.catalog->byId(track.sample);
        // A sample the catalog doesn't know keeps a length of 0 and so gets the full tail term.
        if (index >= 0) len = ctx.catalog->samples()[static_cast<size_t>(index)].tailMs;
    }
    std::vector<int> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    // A single note keeps the whole loop as its gap. Two notes on one step would give 0, which the
    // lower limit of 1 lifts.
    int gap = total;
    for (size_t i = 1; i < sorted.size(); ++i) gap = std::min(gap, sorted[i] - sorted[i - 1]);
    gap = std::max(gap, 1);
    // A gap of 2 steps of 125 ms leaves 375 ms of room. A tail of 750 ms then has a ratio of 0.5
    // and earns 0.075; ratios under 0.2 all earn 0.03.
    const double tailRoom = stepMs * gap * 1.5;
    double tail;
    if (len <= tailRoom) {
        tail = 0.15;
    } else {
        const double r = tailRoom / len;
        tail = r < 0.2 ? 0.03 : r * 0.15;
    }
    return crowd + fit * 0.4 + density * 0.2 + tail;
}

}  // namespace tbx
