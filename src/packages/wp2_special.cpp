// The figures of the seven special-rhythm banks: sounds with a character
// strong enough to play a figure of their own instead of the style's
// percussion rhythm. Every draw comes from the caller's stream in a fixed
// order.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>

#include "packages/wp2_grid.h"
#include "packages/wp2_rhythms.h"
#include "rules/rules.h"

namespace tbx {

using namespace wp2grid;

namespace {

using Lists = std::vector<std::vector<int>>;

// Without a rulebook the static defaults answer, so callers need not test ctx.rules.
const Wp2Global& wp2Of(const Ctx& ctx) {
    static const Wp2Global defaults;
    return ctx.rules != nullptr ? ctx.rules->wp2 : defaults;
}

// Bar i of the loop plays A (even i) or B (odd i); positions outside the bar
// are skipped without a draw.
void twoBars(const Grid& g, const std::vector<int>& a, const std::vector<int>& b, double velA, double velB,
             Rng& rng, std::vector<Note>& out) {
    // An odd number of bars ends on A: three bars play A, B, A.
    for (int i = 0; i < g.bars; ++i) {
        const bool even = i % 2 == 0;
        for (int p : even ? a : b) {
            if (p < 0 || p >= g.spb) continue;
            // One velocity draw falls to each kept note, so the length of a figure decides how far
            // the stream moves.
            out.push_back(note(i * g.spb + p, (even ? velA : velB) + 18 * rng.uniform(), odd(p)));
        }
    }
}

// Works in windows of two bars, drawing a hit count, then positions, then velocities. It measures
// with g.spb and g.beat, so it does not need a 16-step bar.
Rhythm midSweet(const Ctx& ctx, const Grid& g, double beatMs, double tail, Rng& rng) {
    const int maxHits = std::max(wp2Of(ctx).mid_sweet_max_per_2_bars, 1);
    std::vector<Note> notes;
    for (int w = 0; w < g.bars; w += 2) {
        // Drawn even when the long tail makes the count 1, so both cases start the position draws
        // at the same place in the stream.
        const uint64_t r = rng.next();
        // A long ringing sound gets a single hit per window.
        const int hits = tail > 2 * beatMs ? 1 : static_cast<int>(r % static_cast<uint64_t>(maxHits)) + 1;
        const int span = std::min(g.bars - w, 2);
        const int range = g.spb * span;
        std::vector<int> chosen;
        // The limit of 30 tries ends the search when the window has no room left; the result may
        // hold fewer hits than asked for.
        for (int t = 0; t < 30 && static_cast<int>(chosen.size()) < hits; ++t) {
            const int p = range > 0 ? static_cast<int>(rng.next() % static_cast<uint64_t>(range)) : 0;
            if (p % g.beat == 0) continue;
            // Hits within a window keep at least three steps apart: after 5, positions 3 to 7 are
            // refused and 8 is free.
            if (std::any_of(chosen.begin(), chosen.end(), [p](int q) { return std::abs(q - p) <= 2; })) continue;
            chosen.push_back(p);
        }
        for (int p : chosen) notes.push_back(note(w * g.spb + p, 70 + 25 * rng.uniform(), odd(p)));
    }
    return {"ear_candy_mid_sweet", notes};
}

Rhythm accentOffbeats(const Grid& g, const std::string& group, Rng& rng) {
    const uint64_t maxPicks = group == "Perc_High_Bell" ? 2 : 3;
    std::vector<Note> notes;
    for (int b = 0; b < g.bars; ++b) {
        // k + 1 picks follow: 1 or 2 for the high bell, 1 to 3 otherwise. A step picked twice
        // merges in the set, which leaves fewer notes.
        const uint64_t k = rng.next() % maxPicks;
        std::set<int> picked;
        for (uint64_t i = 0; i <= k; ++i)
            if (!g.offbeats.empty()) picked.insert(g.offbeats[static_cast<size_t>(rng.next() % g.offbeats.size())]);
        for (int p : picked) notes.push_back(note(b * g.spb + p, 76 + 22 * rng.uniform(), odd(p)));
    }
    return {"accent_offbeats", notes};
}

Rhythm glass(const Grid& g, Rng& rng) {
    static const Lists kLists{{7}, {7, 15}, {3, 11}, {6, 14}, {11, 15}, {4, 12, 15}};
    const std::vector<int> a = rand1based(rng, kLists);
    // Half the time bar B draws a list of its own, which may be the same one; otherwise it repeats
    // A and spends no draw on a list.
    const std::vector<int> b = rng.uniform() * 100 >= 50 ? rand1based(rng, kLists) : a;
    std::vector<Note> notes;
    twoBars(g, a, b, 74, 70, rng, notes);
    return {"glass_answer", notes};
}

Rhythm bell(const Grid& g, double beatMs, double tail, Rng& rng) {
    static const Lists kLists{{7}, {15}, {7, 15}, {11}, {3, 11}};
    std::vector<int> a = rand1based(rng, kLists);
    std::vector<int> b = rand1based(rng, kLists);
    // A tail longer than a beat leaves the first position of each bar, {7, 15} giving step 6
    // alone. Both lists are drawn by then, so the choice does not depend on the tail.
    if (tail > beatMs) {
        a.resize(std::min<size_t>(a.size(), 1));
        b.resize(std::min<size_t>(b.size(), 1));
    }
    std::vector<Note> notes;
    twoBars(g, a, b, 76, 72, rng, notes);
    return {"bell_accent", notes};
}

// Builds one of the figures over the whole loop and only then applies the limit for ringing
// sounds, which keeps the first two notes of the loop, not two in each bar.
Rhythm clave(const Ctx& ctx, const Grid& g, double beatMs, double tail, Rng& rng) {
    const Wp2Global& w = wp2Of(ctx);
    std::string name;
    std::vector<Note> notes;
    if (g.bars >= 2 && rng.chance(w.decorative_quote_pct)) {
        const bool son = rng.chance(w.structural_son_pct);
        const Lists& figure = son ? w.son_3_2 : w.rumba_3_2;
        // A rulebook without the clave data quotes silence rather than fail.
        std::vector<int> a = figure.size() > 0 ? figure[0] : std::vector<int>{};
        // Unlike the lists given to rand1based, these positions go to twoBars as they stand,
        // counted from 0.
        std::vector<int> b = figure.size() > 1 ? figure[1] : std::vector<int>{};
        name = son ? "son" : "rumba";
        if (rng.chance(50)) {
            name += "_3_2";
        } else {
            name += "_2_3";
            std::swap(a, b);
        }
        twoBars(g, a, b, 84, 84, rng, notes);
    } else if (rng.uniform() * 100 >= 50) {
        name = "tresillo_answer";
        twoBars(g, {0, 6, 12}, {4, 8}, 82, 76, rng, notes);
    } else {
        name = "clave_motif";
        twoBars(g, {6, 12}, {4, 14}, 80, 78, rng, notes);
    }
    // A ringing clave would smear a longer figure.
    if (tail > beatMs && notes.size() > 2) notes.resize(2);
    return {name, notes};
}

Rhythm cowbell(const Ctx& ctx, const Grid& g, Rng& rng) {
    const std::string tmpl = ctx.style != nullptr ? ctx.style->wp2.template_ : std::string();
    const std::string id = ctx.style != nullptr ? ctx.style->id : std::string();
    std::vector<Note> notes;
    if (tmpl == "disco" || id == "classic_house") {
        static const HitList kOdd{{2, 78}, {10, 83}, {14, 58}};
        static const HitList kEven{{2, 78}, {6, 55}, {10, 83}, {14, 58}};
        for (int i = 0; i < g.bars; ++i)
            for (const auto& [p, base] : i % 2 != 0 ? kOdd : kEven) {
                // The cast drops the fraction towards zero: u = 0.1 gives -3.2, so -3, and a base
                // of 83 becomes 80.
                const double u = rng.uniform();
                notes.push_back(note(i * g.spb + p, base + static_cast<int>(8 * u - 4), false));
            }
        return {"cowbell_disco", notes};
    }
    if (tmpl == "techno" || tmpl == "hard" || id == "electro" || id == "electro_house") {
        twoBars(g, {3, 9, 14}, {3, 9, 15}, 80, 78, rng, notes);
        return {"cowbell_sparse", notes};
    }
    // Counted from 1, unlike the figures above: {3, 11} sounds on steps 2 and 10.
    static const Lists kFirst{{3, 11}, {7, 15}, {3, 7, 11}, {3, 11, 15}};
    static const Lists kAnswer{{3, 11}, {7, 15}, {3, 11, 15}};
    const std::vector<int> a = rand1based(rng, kFirst);
    const std::vector<int> b = rng.chance(60) ? a : rand1based(rng, kAnswer);
    twoBars(g, a, b, 80, 76, rng, notes);
    return {"cowbell_offbeat", notes};
}

// Low accents in the gaps that the kick, the low percussion and the toms leave.
Rhythm lowWorld(const Loop& loop, const Grid& g, Rng& rng) {
    static const int kCand[7] = {3, 6, 7, 10, 11, 14, 15};
    std::set<int> occupied;
    for (const Track& t : loop.tracks)
        if (t.role == Role::Kick || t.role == Role::PercLow || t.role == Role::Tom)
            for (const Note& n : t.notes) occupied.insert(n.step);
    std::vector<Note> notes;
    for (int b = 0; b < g.bars; ++b) {
        const uint64_t k = rng.next() % 3;
        std::set<int> chosen;
        // The set grows to at most k + 1, so 3 accents at most. Occupied or repeated steps use up
        // a try, and a bar with no free candidate stays empty after 20 draws.
        for (int t = 0; t < 20 && chosen.size() <= k; ++t) {
            const int s = b * g.spb + kCand[rng.next() % 7];
            if (occupied.count(s) == 0) chosen.insert(s);
        }
        for (int s : chosen) notes.push_back(note(s, 84 + 20 * rng.uniform(), odd(s)));
    }
    return {"low_world_accents", notes};
}

}  // namespace

std::vector<int> rand1based(Rng& rng, const std::vector<std::vector<int>>& lists) {
    if (lists.empty()) return {};
    // A copy, because the callers' lists are static and must keep their values when the positions
    // are lowered. {7, 15} comes back as {6, 14}.
    std::vector<int> chosen = lists[static_cast<size_t>(rng.next() % lists.size())];
    for (int& p : chosen) --p;
    return chosen;
}

Rhythm special(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng) {
    const std::string& group = track.group;
    // Leaves before any draw, so a track without a special figure does not shift the stream.
    if (!specialRhythmBank(group)) return {};
    const Grid g = gridOf(loop);
    // Length of a beat, a step being a quarter of a quarter note: at 120 bpm with four steps to
    // the beat it is 500 ms.
    const double beatMs = 60000.0 / static_cast<double>(loop.bpm) * 0.25 * g.beat;
    const double tail = tailMsOf(ctx, track);

    Rhythm r;
    if (group == "Perc_Mids_Sweet")
        r = midSweet(ctx, g, beatMs, tail, rng);
    else if (loop.steps_per_bar != 16)
        r = accentOffbeats(g, group, rng);
    else if (group == "Perc_Glass")
        r = glass(g, rng);
    else if (group == "Perc_High_Bell")
        r = bell(g, beatMs, tail, rng);
    else if (group == "Perc_High_Clave")
        r = clave(ctx, g, beatMs, tail, rng);
    else if (group == "Perc_Cowbell_Phonk") {
        r.first = "phonk_bell";
        twoBars(g, {0, 3, 6, 10, 12}, {0, 3, 6, 10, 13}, 86, 82, rng, r.second);
    } else if (group == "Perc_Cowbell_Main")
        r = cowbell(ctx, g, rng);
    else
        r = lowWorld(loop, g, rng);

    // Clamped before sorting, since this can bring two notes onto the last step; midSweet also
    // leaves its notes in the order drawn.
    for (Note& n : r.second) n.step = std::min(n.step, g.total - 1);
    sortDedup(r.second);
    return r;
}

}  // namespace tbx
