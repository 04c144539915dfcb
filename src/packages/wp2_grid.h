#pragma once
// The grid values and the note form shared by the wp2 rhythm makers.

#include <algorithm>
#include <vector>

#include "generator/ctx.h"
#include "library/catalog.h"
#include "model/loop.h"

namespace tbx::wp2grid {

struct Grid {
    int spb = 16;    // steps per bar, at least 4
    int beat = 4;    // steps per beat, at least 2
    int total = 32;  // steps of the loop, as stored (not clamped)
    int bars = 2;
    std::vector<int> offbeats;  // beat/2, beat/2 + beat, ... below spb
};

inline Grid gridOf(const Loop& loop) {
    Grid g;
    g.spb = std::max(loop.steps_per_bar, 4);
    g.beat = std::max(loop.beat_steps, 2);
    g.total = loop.steps_per_bar * loop.bars;
    g.bars = loop.bars;
    for (int p = g.beat / 2; p < g.spb; p += g.beat) g.offbeats.push_back(p);
    return g;
}

// A velocity computed as a real number: truncated toward zero, 1..127.
inline int truncVel(double v) {
    if (!(v > 1)) return 1;
    if (v >= 127) return 127;
    return static_cast<int>(v);
}

// Every field but step, velocity and swing at its default (nudge 0, chance
// 100, ratchet 1, pitch 0, mark 0).
inline Note note(int step, double velocity, bool swing) {
    Note n;
    n.step = step;
    n.vel = truncVel(velocity);
    n.swing = swing;
    return n;
}

inline bool odd(int p) { return (p & 1) != 0; }

// The tail in milliseconds of the track's sound; 0 when it is not in the catalog.
inline double tailMsOf(const Ctx& ctx, const Track& track) {
    if (ctx.catalog == nullptr) return 0;
    const int32_t i = ctx.catalog->byId(track.sample);
    return i < 0 ? 0 : ctx.catalog->samples()[static_cast<size_t>(i)].tailMs;
}

}  // namespace tbx::wp2grid
