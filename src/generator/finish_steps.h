#pragma once
// The steps of the finishing pass, one function each, so that every rule can
// be run and checked on a hand-made loop. Private to the generator and its
// tests; `tbx::finish` is the only caller that runs them in order.

#include <string>
#include <vector>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx::finishing {

// Grid values as every step reads them: a bar shorter than 5 steps counts as
// 4, a beat shorter than 2 as 1, and fewer than 2 bars as one bar.
inline int barLength(const Loop& loop) { return loop.steps_per_bar < 5 ? 4 : loop.steps_per_bar; }
inline int beatLength(const Loop& loop) { return loop.beat_steps < 2 ? 1 : loop.beat_steps; }
inline int barCount(const Loop& loop) { return loop.bars < 2 ? 1 : loop.bars; }
// Hits per bar of a track.
inline double density(const Loop& loop, const Track& track) {
    return static_cast<double>(track.notes.size()) / static_cast<double>(barCount(loop));
}
// A step's own suffix may sit anywhere in the rhythm name, before or after
// suffixes of other steps.
inline bool carries(const std::string& rhythm, const char* suffix) {
    return rhythm.find(suffix) != std::string::npos;
}
// A note written by the pass: no nudge, full chance, single hit.
inline Note passNote(int step, int vel, bool swing) {
    Note n;
    n.step = step;
    n.vel = vel;
    n.swing = swing;
    return n;
}

// Clap roles, first part: Clap_4x4_EDM claps onto every beat, the snares'
// backbeats handed to them.
void onKickClaps(Loop& loop);
// Clap roles, second part: the ghost-clap part.
void ghostClapPart(const Ctx& ctx, Loop& loop);
// Whether the loop and style admit a ghost-clap part at all (every test
// before the chance draw).
bool ghostClapAllowed(const Ctx& ctx, const Loop& loop);
// The ghost claps of a freshly built clap_fill part, drawn from `r` (the
// stream after its chance draw), against the loop's kick, clap and snare hits.
void writeGhostClaps(const Loop& loop, Track& ghost, Rng& r);

// Open shakers that play too much become fast shakers or off-beat figures;
// fast shakers under dense closed hats get quieter.
// Ids of the fast shakers the style admits, sorted, without repeats.
std::vector<std::string> fastShakers(const Ctx& ctx);
// The off-beat figure of an open shaker over the loop's bars; `r` continues
// after the draws of the swap decision.
std::vector<Note> offbeatShaker(const Loop& loop, bool denseOpenHats, Rng& r);

void panParts(Loop& loop);
void openHatsWin(Loop& loop);
void thinBusyShaker(const Ctx& ctx, Loop& loop);
void accentCurve(const Ctx& ctx, Loop& loop);
// The one backbeat track that may take ghost notes, or null.
Track* ghostNoteTrack(const Ctx& ctx, Loop& loop);
// Ghost notes on `track` (one of the loop's) at `pct` percent per free odd step.
void addGhostNotes(const Loop& loop, Track& track, double pct);
void ghostNotes(const Ctx& ctx, Loop& loop);
void tailWarnings(const Ctx& ctx, Loop& loop);

}  // namespace tbx::finishing
