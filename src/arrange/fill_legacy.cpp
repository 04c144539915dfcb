// The fills of loops saved with rules versions 1 and 2: fixed figures, sized
// by whether the energy is high, with a single draw in the open-hat lift.
// Old loops must keep sounding as they were made, so the figures, the order
// of the hits and that one draw must not move.

#include <algorithm>
#include <initializer_list>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "generator/rng.h"

namespace tbx {

namespace {

struct LegacyBar {
    int barSteps;
    int beat;
    int start;
    int barEnd;
    int total;
    int last;  // first step of the bar's last beat
    int prev;  // first step of the beat before it
};

Track* firstUnmuted(Loop& loop, std::initializer_list<Role> roles) {
    for (Role r : roles)
        for (Track& t : loop.tracks)
            if (t.role == r && !t.mute) return &t;
    return nullptr;
}

Track* backbeatOf(Loop& loop) { return firstUnmuted(loop, {Role::Snare, Role::Clap, Role::Rim}); }

// Raises an equal hit (same step, same nudge) rather than doubling it. On a
// grid with long beats the figures reach back before the loop's first step;
// those hits would never sound, so they are not written.
void putHit(const LegacyBar& b, Track& track, int step, int vel, bool swingable = true, double nudgeMs = 0.0) {
    if (step < 0 || step >= b.total) return;
    const float nudge = static_cast<float>(nudgeMs);
    vel = std::clamp(vel, 1, 127);
    for (Note& n : track.notes)
        if (n.step == step && n.nudge_ms == nudge) {
            n.vel = std::max(n.vel, vel);
            return;
        }
    Note n = plainHit(step, vel, swingable && (step & 1) != 0);
    n.nudge_ms = nudge;
    track.notes.push_back(n);
}

void clearRange(Track& track, int from, int to) {
    auto& notes = track.notes;
    notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const Note& n) { return n.step >= from && n.step < to; }),
                notes.end());
}

bool snareRoll(Loop& loop, const LegacyBar& b, int intensity) {
    Track* bb = backbeatOf(loop);
    if (bb == nullptr) return false;
    const int from = intensity > 64 ? b.prev : b.last;
    const int n = b.barEnd - from;
    for (int j = 0; j < n; ++j) putHit(b, *bb, from + j, std::min((j * 56) / (std::max(n, 2) - 1), 69) + 58);
    return true;
}

bool tomRun(Loop& loop, const LegacyBar& b) {
    Track* t = firstUnmuted(loop, {Role::Tom, Role::PercLow, Role::PercMid});
    if (t == nullptr) return false;
    const int from = b.last - b.beat / 2;
    clearRange(*t, from, b.barEnd);
    const int count = b.beat + b.beat / 2;
    for (int j = 0; j < count; ++j) {
        const int s = from + j;
        putHit(b, *t, s, 104 - 6 * j + (s == b.barEnd - 1 ? 18 : 0));
    }
    return true;
}

bool cymbalSwell(Loop& loop, const LegacyBar& b) {
    Track* t = firstUnmuted(loop, {Role::Crash, Role::Ride, Role::OpenHat});
    if (t == nullptr) return false;
    clearRange(*t, b.prev, b.barEnd);
    const int d = std::max(2 * b.beat, 2) - 1;
    for (int s = b.prev; s < b.barEnd; ++s) {
        if (s < b.last && ((b.barEnd - s) & 1) != 0) continue;
        putHit(b, *t, s, std::min((s - b.prev) * 60 / d + 54, 127));
    }
    if (t->role == Role::Crash && b.barEnd < b.total) putHit(b, *t, b.barEnd, 118, false);
    return true;
}

bool kickDrop(Loop& loop, const LegacyBar& b, int intensity) {
    Track* kick = firstUnmuted(loop, {Role::Kick});
    if (kick == nullptr) return false;
    clearRange(*kick, intensity > 64 ? b.last : b.prev, b.barEnd);
    if (Track* bb = backbeatOf(loop)) putHit(b, *bb, b.barEnd - 1, 96);
    return true;
}

bool halfTime(Loop& loop, const LegacyBar& b) {
    if (Track* bb = backbeatOf(loop)) {
        clearRange(*bb, b.start, b.barEnd);
        putHit(b, *bb, b.start + 2 * b.beat, 112, false);
    }
    for (Track& t : loop.tracks) {
        if ((t.role != Role::ClosedHat && t.role != Role::Shaker) || t.lock_midi) continue;
        auto& notes = t.notes;
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [&](const Note& n) {
                                       return n.step >= b.start && n.step < b.barEnd && ((n.step - b.start) & 1) != 0;
                                   }),
                    notes.end());
    }
    return true;
}

bool stutter(Loop& loop, const LegacyBar& b) {
    Track* bb = backbeatOf(loop);
    if (bb == nullptr) return false;
    // Half a sixteenth, whatever the beat's length in steps.
    const double half = loop.bpm > 0 ? 60000.0 / static_cast<double>(loop.bpm) * 0.25 * 0.5 : 0.0;
    for (int a = 0; a < b.beat; ++a) {
        const int s = b.last + a;
        putHit(b, *bb, s, std::min(70 + 12 * a, 127));
        putHit(b, *bb, s, std::min(52 + 12 * a, 127), true, half);
    }
    return true;
}

bool openHatLift(Loop& loop, const LegacyBar& b, Rng& rng) {
    Track* open = firstUnmuted(loop, {Role::OpenHat});
    if (open == nullptr) return false;
    for (Track& t : loop.tracks)
        if (t.role == Role::ClosedHat && !t.lock_midi) clearRange(t, b.prev, b.barEnd);
    for (int s = b.prev + b.beat / 2; s < b.barEnd; s += b.beat) putHit(b, *open, s, 100, false);
    const uint64_t z = rng.next();
    putHit(b, *open, b.barEnd - 1, 84 + static_cast<int>(z % 12));
    return true;
}

bool clapFlam(Loop& loop, const LegacyBar& b) {
    Track* bb = backbeatOf(loop);
    if (bb == nullptr) return false;
    for (int s = b.prev; s < b.barEnd; s += b.beat / 2) {
        putHit(b, *bb, s, 100);
        putHit(b, *bb, s, 56, true, -18.0);
    }
    putHit(b, *bb, b.barEnd - 1, 110);
    return true;
}

}  // namespace

void applyFillLegacy(Loop& loop, Fill kind, int start, int intensity, Rng& rng) {
    LegacyBar b{};
    b.barSteps = std::max(loop.steps_per_bar, 4);
    b.beat = std::max(loop.beat_steps, 2);
    b.start = start;
    b.barEnd = start + b.barSteps;
    b.total = loop.steps_per_bar * loop.bars;
    b.last = b.barEnd - b.beat;
    b.prev = b.last - b.beat;
    if (start < 0 || b.barEnd > b.total) return;

    bool wrote = false;
    switch (kind) {
        case Fill::SnareRoll: wrote = snareRoll(loop, b, intensity); break;
        case Fill::TomRun: wrote = tomRun(loop, b); break;
        case Fill::CymbalSwell: wrote = cymbalSwell(loop, b); break;
        case Fill::KickDrop: wrote = kickDrop(loop, b, intensity); break;
        case Fill::HalfTime: wrote = halfTime(loop, b); break;
        case Fill::Stutter: wrote = stutter(loop, b); break;
        case Fill::OpenHatLift: wrote = openHatLift(loop, b, rng); break;
        case Fill::ClapFlam: wrote = clapFlam(loop, b); break;
        default: break;  // the kinds that came after these loops
    }
    if (!wrote) return;
    for (Track& t : loop.tracks) sortNotes(t.notes);
}

}  // namespace tbx
