#pragma once
// Hand-made loops for the fill writers, and the look-ahead on a copy of a
// fill's stream that tells which figure a stream will write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arrange/fill_ctx.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace filltest {

using tbx::Fill;
using tbx::FillSize;
using tbx::Loop;
using tbx::Note;
using tbx::Rng;
using tbx::Role;
using tbx::Track;

// A bar grid: steps per bar and steps per beat.
struct Grid {
    int spb;
    int beat;
};
// The grids a loop of every style can have: sixteenths, triplet eighths in
// 12/8, sextuplets and thirty-seconds.
inline constexpr Grid kGrids[] = {{16, 4}, {12, 3}, {24, 6}, {32, 8}};

inline Loop gridLoop(Grid g, int rulesVersion = 8, int bars = 2, const std::string& genre = "") {
    Loop l;
    l.steps_per_bar = g.spb;
    l.beat_steps = g.beat;
    l.bars = bars;
    l.rules_version = rulesVersion;
    l.genre = genre;
    l.bpm = 120.0f;  // 125 ms per sixteenth
    return l;
}

// Adds a part and returns its index (indices stay valid as parts are added).
inline size_t addPart(Loop& l, Role role, const std::string& id, std::vector<Note> notes = {}) {
    Track t;
    t.id = id;
    t.role = role;
    t.notes = std::move(notes);
    l.tracks.push_back(std::move(t));
    return l.tracks.size() - 1;
}

// Plain hits at the given steps.
inline std::vector<Note> hits(std::initializer_list<int> steps, int vel = 100) {
    std::vector<Note> v;
    for (int s : steps) v.push_back(tbx::plainHit(s, vel));
    return v;
}

// Hits on every `every` steps of [from, to).
inline std::vector<Note> every(int from, int to, int every, int vel = 100) {
    std::vector<Note> v;
    for (int s = from; s < to; s += every) v.push_back(tbx::plainHit(s, vel));
    return v;
}

inline std::vector<Note> inRange(const Track& t, int from, int to) {
    std::vector<Note> v;
    for (const Note& n : t.notes)
        if (n.step >= from && n.step < to) v.push_back(n);
    return v;
}

inline bool sameNote(const Note& a, const Note& b) {
    return a.step == b.step && a.vel == b.vel && a.swing == b.swing && a.nudge_ms == b.nudge_ms && a.prob == b.prob &&
           a.ratchet == b.ratchet && a.pitch == b.pitch && a.mark == b.mark;
}

inline bool sameNotes(const std::vector<Note>& a, const std::vector<Note>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameNote);
}

inline bool sameParts(const Loop& a, const Loop& b) {
    if (a.tracks.size() != b.tracks.size()) return false;
    for (size_t i = 0; i < a.tracks.size(); ++i)
        if (!sameNotes(a.tracks[i].notes, b.tracks[i].notes)) return false;
    return true;
}

// How many steps a stream took between two of its states: each step adds the
// golden increment, so the count is the difference times its inverse.
inline uint64_t drawsTaken(const Rng& before, const Rng& after) {
    uint64_t inv = Rng::kGolden;  // Newton's iteration for the inverse mod 2^64
    for (int i = 0; i < 6; ++i) inv *= 2 - Rng::kGolden * inv;
    return (after.state - before.state) * inv;
}

// The first stream, over seeds 1, 2, ..., whose copy satisfies `wanted`.
inline Rng streamWhere(const std::function<bool(Rng)>& wanted, uint64_t from = 1) {
    for (uint64_t seed = from; seed < from + 200000; ++seed)
        if (wanted(Rng(seed))) return Rng(seed);
    ADD_FAILURE() << "no stream found";
    return Rng(0);
}

// The span candidates of a size, as the fill sizes are defined: a part of a
// beat up to two beats for subtle, one to two beats for medium, two beats to
// the whole bar for strong; never longer than the bar.
inline std::vector<int> spanCandidates(FillSize size, int beat, int barSteps) {
    const int f = std::max(beat / 2, 1);
    std::vector<int> c;
    switch (size) {
        case FillSize::Subtle: c = {f, beat, beat}; break;
        case FillSize::Medium: c = {beat, beat + f, 2 * beat, 2 * beat}; break;
        case FillSize::Strong: c = {2 * beat, 3 * beat, barSteps}; break;
    }
    for (int& s : c) s = std::max(std::min(s, barSteps), 1);
    return c;
}
inline int spanOf(Rng& r, FillSize size, int beat, int barSteps) {
    const std::vector<int> c = spanCandidates(size, beat, barSteps);
    return c[r.next() % c.size()];
}

// The first three decisions of a roll, read from a copy of its stream.
struct RollPlan {
    int span;
    int type;
    int shape;
};
inline RollPlan planRoll(Rng r, FillSize size, int beat, int barSteps, bool loose) {
    RollPlan p{};
    p.span = spanOf(r, size, beat, barSteps);
    const bool subtle = size == FillSize::Subtle;
    p.type = r.weighted({subtle ? 32.4 : 18.0, 22.0, subtle ? 8.8 : 22.0, 14.0, loose ? 12.0 : 0.0, 12.0});
    p.shape = static_cast<int>(r.next() & 3);
    return p;
}

}  // namespace filltest
