#pragma once
// The shared frame of the fill writers: what one fill call knows about its bar,
// how a fill hit lands on a part, and the figures several kinds share (the
// span of a fill, the roll). Private to the fill writers and their tests.

#include <string_view>

#include "arrange/fill.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx::fillw {

// One fill call. Every draw of the fill advances `rng`, the caller's stream.
struct FillCtx {
    FillCtx(Loop& l, Rng& r) : loop(l), rng(r) {}

    Loop& loop;
    Rng& rng;
    int barSteps = 16;          // max(steps_per_bar, 4)
    int beat = 4;               // max(beat_steps, 2)
    int start = 0;              // first step of the fill's bar
    int barEnd = 16;            // the step after the bar
    int total = 32;             // the loop's length in steps
    double stepMs = 0.0;        // one sixteenth in milliseconds
    FillSize size = FillSize::Subtle;
    bool chosen = false;        // the user's bar fill with a seed
    std::string_view group;     // the style's family; empty without a style
    bool loose = false;         // the family plays loose, swung figures
    Track* backbeat = nullptr;  // first unmuted snare, else clap, else rim
};

// Completes the context of a fill into the bar at `start` of `c.loop`; false
// when the bar does not lie inside the loop (the fill then must not draw or
// write anything).
bool makeCtx(FillCtx& c, int start, FillSize size, bool chosen);

// The fill's length in steps, from one draw; the size picks the candidates.
int fillSpan(FillCtx& c);

// Writes one fill hit: raises an equal note (same step, same nudge) instead of
// doubling it; a new note swings only when it is a plain un-nudged odd step.
void hitAt(Track& track, int step, int vel, double nudgeMs = 0.0, int ratchet = 1, int pitch = 0);
// Removes the notes with from <= step < to, keeping the order of the rest.
void clearRange(Track& track, int from, int to);
// clearRange on every closed hat whose rhythm is not locked.
void clearHats(Loop& loop, int from, int to);
// The first kick plays every beat of the first bar.
bool fourOnFloor(const Loop& loop);
Track* firstUnmuted(Loop& loop, Role role);

// A roll at the end of the bar with velocities between lo and hi. Types other
// than the scattered hits go on `second` when it is given.
void rollOn(FillCtx& c, Track& track, int lo, int hi, bool loose, Track* second);

// The kinds. Each returns false when the loop lacks the parts it needs; it
// has then drawn nothing after that test and written nothing.
bool snareRoll(FillCtx& c);
bool tomRun(FillCtx& c);
bool cymbalSwell(FillCtx& c);
bool kickDrop(FillCtx& c);
bool halfTime(FillCtx& c);
bool stutter(FillCtx& c);
bool openHatLift(FillCtx& c);
bool clapFlam(FillCtx& c);
bool clapRun(FillCtx& c);
bool percRun(FillCtx& c);
bool hatRoll(FillCtx& c);

}  // namespace tbx::fillw
