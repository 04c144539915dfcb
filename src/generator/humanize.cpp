#include <string>

#include "generator/finish.h"
#include "generator/rng.h"

namespace tbx {

namespace {

enum class Looseness { Fixed, Loose, SwungOnly };

// Pulse parts keep exact time; hat-like and percussion parts drift on every
// hit; the rest drift only where they swing.
Looseness loosenessOf(Role role) {
    switch (role) {
        case Role::Kick:
        case Role::Crash:
        case Role::TambOverlay:
        case Role::ReverseClap:
        case Role::ReverseHat:
            return Looseness::Fixed;
        case Role::ClosedHat:
        case Role::Shaker:
        case Role::PercLow:
        case Role::PercMid:
        case Role::PercHigh:
        case Role::Tom:
            return Looseness::Loose;
        default:
            return Looseness::SwungOnly;
    }
}

}  // namespace

void humanize(Loop& loop, const std::string& trackId) {
    const uint64_t key = loop.key();
    for (Track& track : loop.tracks) {
        if (!trackId.empty() && track.id != trackId) continue;
        if (track.lock_midi) continue;
        const Looseness kind = loosenessOf(track.role);
        if (kind == Looseness::Fixed) continue;
        // A new rhythm (a new midi_gen) gets a stream of its own; a second run
        // over the same rhythm replays the stream for the notes still unset.
        Rng r = Rng::sub(key, track.id + ":human:" + std::to_string(track.midi_gen));
        for (Note& n : track.notes) {
            if (kind != Looseness::Loose && !n.swing) continue;
            if (n.nudge_ms != 0.0f) continue;
            n.nudge_ms = static_cast<float>(r.uniform() * 8.0 - 4.0);
        }
    }
}

}  // namespace tbx
