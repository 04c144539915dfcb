// The rhythms some banks carry whatever the style's tables say: the on-kick
// clap, the heavy closed hat, fast and open shakers, and (wp2_special.cpp)
// the special figures. Every draw comes from the caller's stream in a fixed
// order; a path that declines draws nothing.
#include "packages/wp2_rhythms.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>

#include "generator/bank_rules.h"
#include "generator/part_patterns.h"
#include "packages/wp2_grid.h"
#include "rules/rules.h"

namespace tbx {

using namespace wp2grid;

namespace {

constexpr const char* kOnKickClapBank = "Clap_4x4_EDM";

// The table is static because shakerWeights hands out a reference to it. The weights happen to add
// up to 100, but pickW scales by the sum, so they need not.
const std::map<std::string, double>& builtInFast() {
    static const std::map<std::string, double> w{
        {"alternating_16", 40}, {"syncopated_16", 30}, {"eighths", 25}, {"short_fill", 5}};
    return w;
}

const std::map<std::string, double>& builtInOpen() {
    static const std::map<std::string, double> w{
        {"offbeat4", 45}, {"offbeat2", 20}, {"sparse_syncopated", 20}, {"spaced_3step", 10}, {"phrase_accent", 5}};
    return w;
}

// A set found in the rulebook wins even when it has no positive weight. pickW then returns an
// empty name, and the caller falls back to its own default figure.
const std::map<std::string, double>& shakerWeights(const Ctx& ctx, const std::string& set,
                                                   const std::map<std::string, double>& fallback) {
    const auto& patterns = ctx.rules->wp2.shaker_patterns;
    const auto found = patterns.find(set);
    return found != patterns.end() ? found->second : fallback;
}

bool contains(const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Takes no draws. With 16 steps and a beat of 4, each bar hits step 0 at 112 and steps 4, 8 and 12
// at 104; a beat as long as the bar leaves only the first hit.
Rhythm onKick(const Loop& loop) {
    const Grid g = gridOf(loop);
    std::vector<Note> notes;
    for (int b = 0; b < g.bars; ++b) {
        notes.push_back(note(b * g.spb, 112, false));
        if (loop.beat_steps < g.spb)
            for (int p = g.beat; p < g.spb; p += g.beat) notes.push_back(note(b * g.spb + p, 104, false));
    }
    return {"on_kick", notes};
}

// Chooses one set of accents for the whole loop, then lets later bars drop one, so the bars stay
// related.
Rhythm heavyAccent(const Ctx& ctx, const Loop& loop, Rng& rng) {
    const Grid g = gridOf(loop);
    const int maxPer = std::max(ctx.rules->wp2.closed_heavy_max_per_bar, 1);

    // 1, 2, 3 or 4 accents with 10, 35, 25 and 30 percent.
    const double u = rng.uniform() * 100;
    int count = 4;
    if (u < 10)
        count = 1;
    else if (u - 10 < 35)
        count = 2;
    else if (u - 45 < 25)
        count = 3;
    // With a limit of 2 the draws for three and four accents also give 2, which makes two accents
    // 90 percent likely.
    count = std::min(count, maxPer);

    std::vector<int> list;
    // With 16 steps and a beat of 4 the choice is between 2, 6, 10, 14 and 0, 4, 8, 12.
    if (rng.chance(75)) {
        list = g.offbeats;
    } else {
        for (int p = 0; p < g.spb; p += g.beat) list.push_back(p);
    }
    const int n = static_cast<int>(list.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Shuffles the whole list whatever the count, so four entries cost three draws even when one
    // accent is wanted. The first entries of the order are then distinct picks.
    for (int i = n; i >= 2; --i) {
        const auto j = static_cast<size_t>(rng.next() % static_cast<uint64_t>(i));
        std::swap(order[static_cast<size_t>(i - 1)], order[j]);
    }
    std::vector<int> positions;
    for (int k = 0; k < std::min(count, n); ++k)
        positions.push_back(list[static_cast<size_t>(order[static_cast<size_t>(k)])]);
    // The pickup test takes the last entry as the latest accent, and the velocity loop compares
    // neighbours, so both need ascending steps.
    std::sort(positions.begin(), positions.end());
    // A pickup right after the last accent, when there is room for one more.
    if (static_cast<int>(positions.size()) < maxPer && rng.chance(10) && !positions.empty() &&
        positions.back() + 1 < g.spb)
        positions.push_back(positions.back() + 1);

    std::vector<Note> notes;
    for (int b = 0; b < g.bars; ++b) {
        // A copy, so that a removal affects this bar alone. The first bar is left whole, and a bar
        // with a single accent is not emptied.
        std::vector<int> bar = positions;
        if (b >= 1 && bar.size() >= 2 && rng.chance(30))
            bar.erase(bar.begin() + static_cast<std::ptrdiff_t>(rng.next() % bar.size()));
        for (size_t i = 0; i < bar.size(); ++i) {
            const int p = bar[i];
            // Tested after the removal: in 6, 14, 15 the last hit is a soft pickup, but if 14 was
            // dropped it is played as a full accent.
            const bool follows = i > 0 && p == bar[i - 1] + 1;
            const double v = follows ? 70 + 14 * rng.uniform() : 92 + 18 * rng.uniform();
            notes.push_back(note(b * g.spb + p, v, odd(p)));
        }
    }
    sortDedup(notes);
    return {"heavy_accent", notes};
}

Rhythm fastShaker(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng) {
    const Grid g = gridOf(loop);
    std::string name = pickW(rng, shakerWeights(ctx, "fast", builtInFast()));
    if (name.empty()) name = "eighths";
    // Applied before the final truncation: a soft bank turns 78 into 66.3, stored as 66.
    const double softness = track.group.find("_Soft_") != std::string::npos ? 0.85 : 1.0;
    const int half = g.beat / 2;

    std::vector<Note> notes;
    for (int b = 0; b < g.bars; ++b) {
        const bool lastBar = b == g.bars - 1;
        for (int i = 0; i < g.spb; ++i) {
            const int q = i % g.beat;
            const bool even = i % 2 == 0;
            int v = 0;
            if (name == "alternating_16") {
                v = static_cast<int>(even ? 78 + 14 * rng.uniform() : 48 + 14 * rng.uniform());
            } else if (name == "syncopated_16") {
                // Only odd steps off the half beat can drop out, and only they spend this extra
                // draw. With a beat of 6 the half beat is step 3, which is odd but always kept.
                if (!even && q != half && rng.chance(30)) continue;
                const double u = rng.uniform();
                v = static_cast<int>(q == half ? 90 + 10 * u : even ? 64 + 14 * u : 46 + 14 * u);
            } else if (name == "eighths" || name == "short_fill") {
                // The fill opens the odd steps in the last beat of the last bar: steps 12 to 15 of
                // a 16-step bar all play.
                const bool fill = name == "short_fill" && lastBar && i >= g.spb - g.beat;
                if (!even && !fill) continue;
                const double u = rng.uniform();
                if (q == half)
                    v = static_cast<int>(82 + 14 * u);
                else
                    v = static_cast<int>(fill ? 60 + 20 * u : 62 + 14 * u);
            }
            notes.push_back(note(b * g.spb + i, v * softness, !even));
        }
    }
    sortDedup(notes);
    return {"fast_" + name, notes};
}

// Draws a figure first and thins it afterwards, so a figure may place hits closer together or in
// greater number than the rulebook allows.
Rhythm openShaker(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng) {
    const Grid g = gridOf(loop);
    const Wp2Global& w = ctx.rules->wp2;
    std::string name = pickW(rng, shakerWeights(ctx, ctx.style->wp2.shaker_open_patterns, builtInOpen()));
    if (name.empty()) name = "offbeat4";
    const double tail = tailMsOf(ctx, track);
    const int nOff = static_cast<int>(g.offbeats.size());

    std::vector<Note> notes;
    if (name == "offbeat4" || name == "offbeat2") {
        const bool two = name == "offbeat2";
        // Drawn once for the loop so that each bar uses the same half of the offbeats: of 2, 6,
        // 10, 14, parity 0 plays 2 and 10, parity 1 plays 6 and 14.
        const uint64_t parity = two ? rng.next() % 2 : 0;
        for (int b = 0; b < g.bars; ++b)
            for (int k = 0; k < nOff; ++k) {
                if (two && static_cast<uint64_t>(k % 2) != parity) continue;
                const int p = g.offbeats[static_cast<size_t>(k)];
                const double lo = k == nOff - 1 ? 92 : 80;
                notes.push_back(note(b * g.spb + p, lo + rng.uniform() * (105 - lo), odd(p)));
            }
    } else if (name == "sparse_syncopated") {
        // Candidates are the offbeats and the last step of each beat: 2, 3, 6, 7, 10, 11, 14, 15
        // for 16 steps and a beat of 4.
        std::vector<int> cand = g.offbeats;
        if (loop.beat_steps <= g.spb)
            for (int p = g.beat - 1; p <= g.spb - 1; p += g.beat) cand.push_back(p);
        std::sort(cand.begin(), cand.end());
        for (int b = 0; b < g.bars; ++b) {
            // The loop below runs while the size is at most this value, so 0, 1 or 2 asks for one,
            // two or three hits. The cap of 24 tries ends it when the gap leaves no room.
            const uint64_t k = rng.next() % 3;
            std::vector<int> chosen;
            // A bar shorter than a beat has no candidates and stays empty.
            for (int t = 0; t < 24 && !cand.empty() && chosen.size() <= k; ++t) {
                const int p = cand[static_cast<size_t>(rng.next() % cand.size())];
                const bool crowded = std::any_of(chosen.begin(), chosen.end(), [&](int q) {
                    return std::abs(p - q) < w.shaker_open_min_gap_steps;
                });
                if (!crowded) chosen.push_back(p);
            }
            for (int p : chosen) {
                const double v = contains(g.offbeats, p) ? 78 + 24 * rng.uniform() : 48 + 20 * rng.uniform();
                notes.push_back(note(b * g.spb + p, v, odd(p)));
            }
        }
    } else if (name == "spaced_3step") {
        // At 120 bpm a sixteenth lasts 125 ms, so a tail above 562.5 ms spreads the hits to every
        // sixth step.
        const int start = static_cast<int>(rng.next() % 3);
        // A tail longer than four and a half sixteenths needs twice the room.
        const int spacing = tail > 60000.0 / static_cast<double>(loop.bpm) * 0.25 * 3 * 1.5 ? 6 : 3;
        std::vector<int> positions;
        // Counts across the whole loop, not per bar. From 0 in 32 steps the last hit lands on 30,
        // only 2 steps before the repeat, so the next line drops it and ends on 27.
        for (int p = start; p < g.total; p += spacing) positions.push_back(p);
        while (positions.size() > 1 && g.total + positions.front() - positions.back() <= 2) positions.pop_back();
        for (int p : positions) {
            const double v = p % g.beat == g.beat / 2 ? 82 + 20 * rng.uniform() : 58 + 20 * rng.uniform();
            notes.push_back(note(p, v, odd(p)));
        }
    } else if (nOff > 0) {
        // Any remaining name plays a single hit on the last offbeat of the last bar: step 30 in
        // two bars of 16.
        const int p = g.offbeats.back();
        notes.push_back(note(p + g.spb * (g.bars - 1), 92 + 14 * rng.uniform(), odd(p)));
    }

    // Room for the tail: no two hits closer than the gap, also round the loop
    // end, and no more than the limit in one bar.
    sortDedup(notes);
    // Works forward, so the earlier of two close hits stays: with a gap of 4, steps 2, 3, 6 become
    // 2, 6. Across the loop end it is the last hits that give way to the first.
    std::vector<Note> spaced;
    for (const Note& n : notes)
        if (spaced.empty() || n.step - spaced.back().step >= w.shaker_open_min_gap_steps) spaced.push_back(n);
    while (spaced.size() > 1 && g.total + spaced.front().step - spaced.back().step < w.shaker_open_min_gap_steps)
        spaced.pop_back();
    // Counted after the spacing, so hits already dropped do not use up a bar's limit; the earliest
    // in the bar stay.
    std::vector<Note> kept;
    std::map<int, int> perBar;
    for (const Note& n : spaced)
        if (++perBar[n.step / g.spb] <= w.shaker_open_max_per_bar) kept.push_back(n);
    return {"open_" + name, kept};
}

// The part's own patterns that an open shaker can play, scored as usual;
// false when none can or the chosen one does not suit an open shaker.
bool openFromPart(const Ctx& ctx, const Loop& loop, const Part& part, Rng& rng, Rhythm& out) {
    // A copy whose pattern list is cut down to the suitable ones; the style's part is left as it
    // is.
    Part playable = part;
    playable.patterns.clear();
    for (const PartPattern& pattern : part.patterns) {
        std::vector<Note> notes;
        // A pattern without bars plays nothing.
        if (!pattern.bars.empty())
            for (int b = 0; b < loop.bars; ++b)
                for (const auto& [step, velocity] : pattern.bars[static_cast<size_t>(b) % pattern.bars.size()])
                    notes.push_back(note(loop.steps_per_bar * b + step, std::clamp(velocity, 1, 127), false));
        sortDedup(notes);
        // The notes are built only for this test; patternPart makes the real ones from the
        // patterns kept.
        if (wp2OpenCompatible(loop, notes)) playable.patterns.push_back(pattern);
    }
    if (playable.patterns.empty()) return false;
    Rhythm rhythm = patternPart(ctx, loop, playable, rng);
    if (!wp2OpenCompatible(loop, rhythm.second)) return false;
    out = std::move(rhythm);
    return true;
}

}  // namespace

std::string pickW(Rng& rng, const std::map<std::string, double>& weights) {
    double sum = 0;
    for (const auto& [key, weight] : weights)
        if (weight > 0) sum += weight;
    // No positive weight means an empty name and no draw.
    if (!(sum > 0)) return {};
    double x = rng.uniform() * sum;
    const std::string* last = nullptr;
    for (const auto& [key, weight] : weights) {
        if (!(weight > 0)) continue;
        if (weight > x) return key;
        x -= weight;
        last = &key;
    }
    // Reached only if rounding leaves a remainder past the final weight; the positive sum ensures
    // that a last key exists.
    return *last;
}

// Chooses by role first, then by bank. The checks for rules and style here are what lets the
// helpers above use both pointers unchecked. Read the output only on true, since a declined
// special figure may already have overwritten it.
bool wp2Pattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng, Rhythm& out) {
    if (ctx.rules == nullptr || ctx.style == nullptr || !ctx.rules->wp2.loaded || !ctx.style->wp2.present)
        return false;
    const Style& style = *ctx.style;
    const bool partBased = style.engine == "patterns";
    const Part* part = partBased ? partFor(style, track) : nullptr;
    // A fixed part keeps its own rhythm, except for the on-kick clap bank.
    if (part != nullptr && part->fixed && part->id == track.id &&
        !(track.role == Role::Clap && track.group == kOnKickClapBank))
        return false;

    switch (track.role) {
        case Role::Clap:
            if (track.group != kOnKickClapBank) return false;
            out = onKick(loop);
            return true;
        case Role::ClosedHat:
            if (track.group != ctx.rules->wp2.closed_heavy_bank) return false;
            out = heavyAccent(ctx, loop, rng);
            return true;
        case Role::Shaker:
            switch (wp2ShakerMode(track.group)) {
                case 1:
                    if (partBased) return false;
                    out = fastShaker(ctx, loop, track, rng);
                    return true;
                case 2:
                    // On the patterns engine the part's own patterns come first, and the general
                    // open figures serve when none of them suits.
                    if (part != nullptr && openFromPart(ctx, loop, *part, rng, out)) return true;
                    out = openShaker(ctx, loop, track, rng);
                    return true;
                default:
                    return false;
            }
        case Role::PercLow:
        case Role::PercMid:
        case Role::PercHigh: {
            if (!specialRhythmBank(track.group)) return false;
            if (partBased) {
                // A style that ties this same bank to this track in part_special is declined here;
                // with a different bank the special figure still applies.
                const auto found = style.wp2.part_special.find(track.id);
                if (found != style.wp2.part_special.end() && found->second.bank == track.group) return false;
            }
            out = special(ctx, loop, track, rng);
            // An empty name is how special reports that it has no figure.
            return !out.first.empty();
        }
        default:
            return false;
    }
}

}  // namespace tbx
