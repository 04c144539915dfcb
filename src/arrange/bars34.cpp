/*
 * Works out what a part plays beyond its stored pattern, and switches a four-bar loop between bars
 * 3-4 that follow bars 1-2 and bars 3-4 stored per part. Going forward, tiled lays out copies of
 * the pattern, repeated varies and sorts them, and followedBars34 cuts out the second half, which
 * unlinkBars34 and freezePartB store through givePartB. Going back, stepTarget and sourceNote map
 * an arranged step to the stored step or note behind it. The part B calls share the canHoldPartB
 * test, and parts with a cycle of their own stay out of part B throughout.
 */
#include "arrange/bars34.h"

#include <algorithm>
#include <cstdlib>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "generator/rng.h"
#include "model/roles.h"
#include "packages/linked.h"

namespace tbx {

namespace {

// At least 1, because callers divide steps by it to find the bar.
int spbOf(const Loop& loop) { return std::max(loop.steps_per_bar, 1); }

// Pattern length in steps; 64-bit so that odd documents cannot overflow.
long long patternLen(const Loop& loop) {
    return static_cast<long long>(loop.bars) * static_cast<long long>(loop.steps_per_bar);
}

// With 1 or 2 pattern bars, bars 3-4 are a whole number of repetitions, so a part B lines up with
// the pattern's start.
bool canHoldPartB(const Loop& loop) {
    return loop.length_bars == 4 && (loop.bars == 1 || loop.bars == 2) && loop.steps_per_bar <= 32;
}

bool sameNote(const Note& a, const Note& b) {
    return a.step == b.step && a.vel == b.vel && a.swing == b.swing && a.nudge_ms == b.nudge_ms &&
           a.prob == b.prob && a.ratchet == b.ratchet && a.pitch == b.pitch;
}

bool sameNotes(const std::vector<Note>& a, const std::vector<Note>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameNote);
}

// `reps` copies of the notes back to back, each `period` steps after the last.
std::vector<Note> tiled(const std::vector<Note>& notes, long long period, long long reps) {
    // One place is spare for the hit that varyLastRepetition may add.
    std::vector<Note> list;
    list.reserve(notes.size() * static_cast<size_t>(reps) + 1);
    for (long long r = 0; r < reps; ++r) {
        for (const Note& n : notes) {
            Note c = n;
            c.step = static_cast<int32_t>(r * period + n.step);
            list.push_back(c);
        }
    }
    return list;
}


// Also records the pattern and midi_gen as they stand now, so copyBars12To34 can tell later
// whether the part has moved on since.
void givePartB(Track& track, std::vector<Note> notesB) {
    track.notes_b = std::move(notesB);
    track.notes_a0 = track.notes;
    track.gen_b = track.midi_gen;
    track.owns_b = true;
}

// Loops made with the bank rules (rules version 4 and up) narrow the steps a
// varied last repetition may gain a hit on: sweet mid percussion is ear candy
// and gains none, an open shaker keeps its gap to every hit (counted round
// the repeated length), a heavy closed hat keeps its most hits per bar.
void bankRuleCandidateFilter(const Loop& loop, const Track& track, int reps, const std::vector<Note>& list,
                             std::vector<int>& candidates) {
    if (track.group == "Perc_Mids_Sweet") {
        candidates.clear();
        return;
    }
    // Distance is measured both ways round the loop: with L = 64, a hit on step 0 and a candidate
    // on 63 are min(63, 1) = 1 step apart, so any gap above 1 rejects the candidate.
    const Wp2Global& g = wp2Global();
    if (track.role == Role::Shaker && wp2ShakerMode(track.group) == 2) {
        const long long L = static_cast<long long>(reps) * patternLen(loop);
        const long long gap = g.shaker_open_min_gap_steps;
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](int s) {
                                            return std::any_of(list.begin(), list.end(), [&](const Note& n) {
                                                const long long d = std::llabs(static_cast<long long>(s) - n.step);
                                                return std::min(d, L - d) < gap;
                                            });
                                        }),
                         candidates.end());
        return;
    }
    // A bar already at its limit takes no candidate, so the one added hit cannot push it over.
    if (track.group == g.closed_heavy_bank) {
        const int spb = spbOf(loop);
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](int s) {
                                            const long long held = std::count_if(list.begin(), list.end(), [&](const Note& n) {
                                                return n.step / spb == s / spb;
                                            });
                                            return held >= g.closed_heavy_max_per_bar;
                                        }),
                         candidates.end());
    }
}

// The last repetition of a hat, shaker, ride, percussion or tom pattern gains
// or loses one off-beat hit, the same way every time for one loop key, part
// and rhythm generation.
void varyLastRepetition(const Loop& loop, const Track& track, int reps, std::vector<Note>& list) {
    // The last repetition is steps lo to hi - 1: a pattern of 16 steps repeated 4 times gives 48
    // to 63.
    const long long P = patternLen(loop);
    const long long lo = static_cast<long long>(reps - 1) * P;
    const long long hi = static_cast<long long>(reps) * P;
    // The order of draws is part of the result: first the uniform that picks gain or loss, then
    // one more only when there is something to choose from. An extra or moved draw changes how
    // existing loops sound.
    Rng rng = Rng::sub(loop.key(), track.id + ":arr:half:" + std::to_string(track.midi_gen));
    const double u = rng.uniform();
    // In 55 of 100 cases the part gains a hit on a free odd step; otherwise it may lose one. An
    // empty candidate list leaves the pattern plain and does not fall through to the loss.
    if (u * 100.0 < 55.0) {
        std::vector<int> candidates;
        for (long long s = lo; s < hi; ++s) {
            if ((s & 1) == 0) continue;
            const bool taken = std::any_of(list.begin(), list.end(), [s](const Note& n) { return n.step == s; });
            if (!taken) candidates.push_back(static_cast<int>(s));
        }
        if (loop.rules_version >= 4) bankRuleCandidateFilter(loop, track, reps, list, candidates);
        if (candidates.empty()) return;
        const uint64_t z = rng.next();
        list.push_back(plainHit(candidates[static_cast<size_t>(z % candidates.size())], 54, true));
        return;
    }
    // Off-beat here means not on a multiple of beat_steps, which is a different test from the odd
    // steps used for a gain.
    const int beat = std::max(loop.beat_steps, 1);
    std::vector<size_t> offBeat;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].step >= lo && list[i].step % beat != 0) offBeat.push_back(i);
    // Needs three off-beat hits, so a sparse part keeps at least two after the loss.
    if (offBeat.size() < 3) return;
    const uint64_t z = rng.next();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(offBeat[static_cast<size_t>(z % offBeat.size())]));
}

}  // namespace

// Two bars of steps, 32 at 16 steps per bar; callers read 0 as "no part B possible".
int bars34Half(const Loop& loop) { return canHoldPartB(loop) ? 2 * spbOf(loop) : 0; }

bool bars34Linked(const Loop& loop) { return loop.bars34 != 1; }

// At 16 steps per bar, lengths 2 to 63 count as an own cycle; 0, 1 and 64 or more do not.
bool ownCycle(const Loop& loop, const Track& track) {
    return track.length_steps >= 2 && static_cast<long long>(track.length_steps) < 4LL * spbOf(loop);
}

// The owns_b flag alone is not enough: it counts only while the loop is unlinked and can hold a
// part B, and the part has no cycle of its own.
bool partOwnsB(const Loop& loop, const Track& track) {
    return canHoldPartB(loop) && loop.bars34 == 1 && track.owns_b && !ownCycle(loop, track);
}

// Sorting comes last because varyLastRepetition appends its new hit at the end and picks the hit
// to drop by its place in the list.
std::vector<Note> repeated(const Loop& loop, const Track& track, int reps) {
    if (reps < 1) return {};
    std::vector<Note> list = tiled(track.notes, patternLen(loop), reps);
    if (hatLike(track.role) && !track.lock_midi) varyLastRepetition(loop, track, reps, list);
    if (reps == 2 && loop.rules_version >= 6) wp5SecondHalf(loop, track, list);
    sortNotes(list);
    return list;
}

// For one bar of 16 steps, a note on 3 is laid out on 3, 19, 35 and 51; 35 and 51 are kept and
// become 3 and 19. The early exit also keeps loop.bars from being 0 in the division.
std::vector<Note> followedBars34(const Loop& loop, const Track& track) {
    std::vector<Note> out;
    const int half = bars34Half(loop);
    if (half == 0) return out;
    for (const Note& n : repeated(loop, track, 4 / loop.bars)) {
        if (n.step >= half && n.step < 2 * half) {
            Note c = n;
            c.step -= half;
            out.push_back(c);
        }
    }
    return out;
}

bool unlinkBars34(Loop& loop) {
    if (!canHoldPartB(loop) || loop.bars34 == 1) return false;
    for (Track& t : loop.tracks) {
        if (ownCycle(loop, t)) {
            dropPartB(t);
            continue;
        }
        givePartB(t, followedBars34(loop, t));
    }
    loop.bars34 = 1;
    return true;
}

// Refuses a part that already owns a part B, so its notes are not overwritten.
bool freezePartB(Loop& loop, const std::string& id) {
    Track* t = loop.track(id);
    if (!t || !canHoldPartB(loop) || loop.bars34 != 1) return false;
    if (ownCycle(loop, *t) || t->owns_b) return false;
    givePartB(*t, followedBars34(loop, *t));
    return true;
}

// Fill edits from bar 3 on are removed only when the loop can hold a part B, but part B data is
// dropped on every loop.
bool linkBars34(Loop& loop) {
    bool changed = loop.bars34 != 0;
    if (canHoldPartB(loop)) {
        const int half = 2 * spbOf(loop);
        const auto gone = std::stable_partition(loop.fill_edits.begin(), loop.fill_edits.end(),
                                                [half](const FillEdit& e) { return e.step < half; });
        if (gone != loop.fill_edits.end()) {
            loop.fill_edits.erase(gone, loop.fill_edits.end());
            changed = true;
        }
    }
    loop.bars34 = 0;
    for (Track& t : loop.tracks) {
        if (t.owns_b || !t.notes_b.empty()) changed = true;
        dropPartB(t);
    }
    return changed;
}

// Copies through tiled, not repeated, so bars 3-4 come out without the varied last repetition that
// unlinkBars34 keeps.
bool copyBars12To34(Loop& loop) {
    if (!canHoldPartB(loop)) return false;
    bool changed = loop.bars34 != 1;
    loop.bars34 = 1;
    const long long P = patternLen(loop);
    // Copies needed to fill two bars: 2 for a one-bar pattern, 1 for a two-bar one.
    const long long k = std::max(1LL, (2LL * spbOf(loop)) / std::max(P, 1LL));
    for (Track& t : loop.tracks) {
        if (ownCycle(loop, t)) {
            if (t.owns_b) changed = true;
            dropPartB(t);
            continue;
        }
        std::vector<Note> list = tiled(t.notes, P, k);
        sortNotes(list);
        // The recorded pattern and generation count too, since givePartB rewrites them even when
        // the notes match.
        const bool same = t.owns_b && sameNotes(t.notes_b, list) && sameNotes(t.notes_a0, t.notes) &&
                          t.gen_b == t.midi_gen;
        if (!same) changed = true;
        givePartB(t, std::move(list));
    }
    return changed;
}

// At 16 steps per bar, step 37 of an unlinked loop gives part B step 5. With force, the answer is
// the same in a linked loop; owns_b is not consulted, so the part may not hold a part B yet.
StepTarget stepTarget(const Loop& loop, const Track& track, int step, bool force) {
    const int half = bars34Half(loop);
    if (half > 0 && step >= half && step < 2 * half && !ownCycle(loop, track) && (force || loop.bars34 == 1))
        return {true, step - half};
    return {false, storedStep(loop, track, step)};
}

// An unlinked part without its own part B falls back to the pattern. The pointer goes into the
// track's list, so it is good only until that list changes; with several notes on a step, the
// first is returned.
const Note* sourceNote(const Loop& loop, const std::string& id, int step) {
    const Track* t = loop.track(id);
    if (!t) return nullptr;
    const int half = bars34Half(loop);
    const std::vector<Note>* list = &t->notes;
    int want = 0;
    if (partOwnsB(loop, *t) && step >= half && step < 2 * half) {
        list = &t->notes_b;
        want = step - half;
    } else {
        want = storedStep(loop, *t, step);
    }
    for (const Note& n : *list)
        if (n.step == want) return &n;
    return nullptr;
}

Note* sourceNote(Loop& loop, const std::string& id, int step) {
    return const_cast<Note*>(sourceNote(static_cast<const Loop&>(loop), id, step));
}

void snapNotes(const Loop& loop, std::vector<std::vector<Note>>& into) {
    into.resize(loop.tracks.size());
    for (size_t i = 0; i < loop.tracks.size(); ++i) {
        const std::vector<Note>& notes = loop.tracks[i].notes;
        into[i].assign(notes.begin(), notes.end());
    }
}

// One bar of 16 steps with length_bars 4 gives 64. Past 128 steps, or when the bars do not divide
// the length, the pattern's own length is returned.
int arrangedLength(const Loop& loop) {
    const int spb = spbOf(loop);
    const int length = loop.length_bars == 2 || loop.length_bars == 4 ? loop.length_bars : 0;
    const bool repeats =
        length != 0 && loop.bars > 0 && loop.bars < length && length % loop.bars == 0 && spb * length <= 128;
    return loop.steps_per_bar * (repeats ? length : loop.bars);
}

// With a cycle of 12, arranged step 40 plays stored step 4. Adding c before the second modulo
// brings negative steps into range: -1 becomes 11.
int storedStep(const Loop& loop, const Track& track, int step) {
    const long long c = track.length_steps;
    // A part with a cycle of its own plays its step s mod c at arranged step s.
    if (c >= 2 && c < arrangedLength(loop)) return static_cast<int>(((static_cast<long long>(step) % c) + c) % c);
    return patternStep(loop, step);
}

// Q is at least 1, so an empty pattern does not divide by zero.
int patternStep(const Loop& loop, int step) {
    const long long Q = std::max(patternLen(loop), 1LL);
    return static_cast<int>(((static_cast<long long>(step) % Q) + Q) % Q);
}

}  // namespace tbx
