/*
 * Adjusts a loop's tracks in place: stereo position, hat clashes, shaker density, velocities and
 * quiet extra hits, then adds warnings about long open-hat tails. Random choices come from streams
 * derived from the loop's key with a salt or the track's id, so the order of draws within a stream
 * matters. Passes whose effect would build up on a repeat append a mark to the track's rhythm and
 * skip tracks that carry it. Note edits leave tracks with locked MIDI alone, and panning leaves a
 * pan set by the user.
 */
#include "generator/finish_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "rules/style.h"

namespace tbx::finishing {

namespace {

constexpr uint64_t kThinSalt = 0x7DB4E3DFF7CCB8A8ull;

// Pan magnitude of u in [0, 1) over [lo, lo + span), in double; the spans are
// the doubles nearest to the differences of the intended bounds.
double spread(double lo, double u, double span) { return lo + u * span; }

float signedPan(double magnitude, bool positive) { return static_cast<float>(positive ? magnitude : -magnitude); }

// From rules version 4 on, a part that a pattern style declares fixed keeps all its shaker notes.
bool exemptFromThinning(const Ctx& ctx, const Loop& loop, const Track& track) {
    if (loop.rules_version < 4 || ctx.style == nullptr || ctx.style->engine != "patterns") return false;
    const Part* part = partFor(*ctx.style, track);
    return part != nullptr && part->fixed;
}

}  // namespace

// Each track has its own stream, keyed by its id, so one track's draws do not shift another's.
// Negative pan is left.
void panParts(Loop& loop) {
    const uint64_t key = loop.key();
    int alternate = 0;
    for (Track& t : loop.tracks) {
        // A skipped part does not advance the left-right alternation below either.
        if (t.pan_user) continue;
        Rng r = Rng::sub(key, t.id + ":pan");
        switch (t.role) {
            case Role::Kick:
            case Role::Clap:
            case Role::Snare:
            case Role::Rim:
            case Role::PercLow:
            case Role::ClapFill:
            case Role::SnareFill:
                t.pan = 0.0f;
                break;
            case Role::Snap:
            case Role::TambOverlay: {
                // The first draw picks the side and the second the distance; named variables fix
                // that order, which C++ leaves open between function arguments. For example, 0.3
                // and 0.5 give the positive side at 0.05 + 0.5 * 0.15 = 0.125.
                const double u1 = r.uniform();
                const double u2 = r.uniform();
                t.pan = signedPan(spread(0.05, u2, 0.15000000000000002), u1 * 100 < 50);
                break;
            }
            case Role::ClosedHat:
                t.pan = static_cast<float>(spread(0.08, r.uniform(), 0.12000000000000001));
                break;
            case Role::OpenHat:
                // Open hats lie left, from -0.05 to -0.18, opposite the closed hats at 0.08 to
                // 0.20.
                t.pan = signedPan(spread(0.05, r.uniform(), 0.13), false);
                break;
            case Role::Shaker: {
                const double u1 = r.uniform();
                const double u2 = r.uniform();
                t.pan = signedPan(spread(0.2, u2, 0.2), u1 * 100 < 50);
                break;
            }
            case Role::Ride:
                t.pan = static_cast<float>(spread(0.15, r.uniform(), 0.15));
                break;
            case Role::Crash:
                t.pan = signedPan(spread(0.1, r.uniform(), 0.15), false);
                break;
            case Role::PercMid:
            case Role::PercHigh:
            case Role::Tom: {
                // Toms reach from 0.2 to 0.35 and the other percussion to 0.5; all three roles
                // share one alternation counter.
                const double span = t.role == Role::Tom ? 0.14999999999999997 : 0.3;
                // Percussion parts alternate sides, left first.
                t.pan = signedPan(spread(0.2, r.uniform(), span), alternate % 2 == 1);
                ++alternate;
                break;
            }
            // Without a parent, or with one that is not found, the pan stays as it was.
            case Role::ReverseClap:
            case Role::ReverseHat:
                // A reverse sound sits where the part it mirrors sits.
                if (!t.parent.empty())
                    if (const Track* parent = loop.track(t.parent)) t.pan = parent->pan;
                break;
        }
    }
}

void openHatsWin(Loop& loop) {
    std::vector<int> open;
    for (const Track& t : loop.tracks)
        if (t.role == Role::OpenHat)
            for (const Note& n : t.notes) open.push_back(n.step);
    if (open.empty()) return;
    // Sorted for the binary search below; repeated steps do no harm.
    std::sort(open.begin(), open.end());
    for (Track& t : loop.tracks) {
        if (t.role != Role::ClosedHat || t.lock_midi) continue;
        std::erase_if(t.notes, [&](const Note& n) { return std::binary_search(open.begin(), open.end(), n.step); });
    }
}

void thinBusyShaker(const Ctx& ctx, Loop& loop) {
    const bool busy = std::any_of(loop.tracks.begin(), loop.tracks.end(), [](const Track& t) {
        // Note counts are for the whole loop, not for a bar.
        if (t.role == Role::ClosedHat && t.notes.size() >= 24) return true;
        return (t.group == "Closed_Hat_Tamb" || t.group == "Perc_High_Tamb") && t.notes.size() >= 8;
    });
    if (!busy) return;
    for (Track& t : loop.tracks) {
        if (t.role != Role::Shaker || t.lock_midi || t.notes.size() < 24 || carries(t.rhythm, "+thinned") ||
            exemptFromThinning(ctx, loop, t))
            continue;
        Rng r = Rng::salted(loop.key(), kThinSalt);
        // Soft sixteenths between the eighths mostly go; the eighths and the
        // accented in-between hits carry the groove and stay.
        // Written out rather than with erase_if: the draws must follow note order.
        std::vector<Note> kept;
        kept.reserve(t.notes.size());
        // The tests short-circuit, so a draw is spent only on a soft note at an odd step: velocity
        // 50 at step 3 has a 15 percent chance, while step 4 stays without a draw. Reordering the
        // tests would change which notes survive.
        for (const Note& n : t.notes)
            if (n.step % 2 == 0 || n.vel > 54 || r.chance(15)) kept.push_back(n);
        t.notes = std::move(kept);
        t.rhythm += "+thinned";
        return;
    }
}

void accentCurve(const Ctx& ctx, Loop& loop) {
    if (ctx.style == nullptr) return;
    const int len = loop.steps_per_bar < 2 ? 1 : loop.steps_per_bar;
    const std::vector<double>& curve = ctx.style->accent_curve_pct;
    // The curve needs one percentage per step of the bar; with any other length the velocities
    // stay unchanged.
    if (curve.size() != static_cast<size_t>(len)) return;
    for (Track& t : loop.tracks) {
        const Role role = t.role;
        if (role != Role::ClosedHat && role != Role::Shaker && role != Role::Ride && role != Role::PercMid &&
            role != Role::PercHigh)
            continue;
        if (t.lock_midi || carries(t.rhythm, "+acc")) continue;
        for (Note& n : t.notes) {
            // The second modulo brings negative steps into range: with 16 steps, -1 becomes 15.
            const int at = ((n.step % len) + len) % len;
            const double v = std::round(static_cast<double>(n.vel) * curve[static_cast<size_t>(at)] / 100.0);
            // The floor of 1 matters because MIDI reads a note-on of velocity 0 as a note-off. At
            // the top, 127 at 120 percent rounds to 152 and is held at 127.
            n.vel = static_cast<int>(std::clamp(v, 1.0, 127.0));
        }
        // Without this mark a second run would scale again, turning 80 percent into 64.
        t.rhythm += "+acc";
    }
}

// Returns the first backbeat track that may take ghosts, or null. The pointer leads into
// loop.tracks, so it holds only until that vector grows or is reordered.
Track* ghostNoteTrack(const Ctx& ctx, Loop& loop) {
    for (Track& t : loop.tracks) {
        if (!isBackbeat(loop, t) || t.lock_midi || carries(t.rhythm, "+ghost")) continue;
        if (loop.rules_version >= 4 && wp2OnKick(t)) continue;
        if (ctx.style != nullptr) {
            const Part* part = partFor(*ctx.style, t);
            if (part != nullptr && part->fixed) continue;
        }
        return &t;
    }
    return nullptr;
}

void addGhostNotes(const Loop& loop, Track& track, double pct) {
    // The track's midi_gen is part of the seed, so a changed value gives a different set of
    // ghosts.
    Rng r = Rng::sub(loop.key(), track.id + ":ghost:" + std::to_string(track.midi_gen));
    std::vector<int> had;
    had.reserve(track.notes.size());
    for (const Note& n : track.notes) had.push_back(n.step);
    std::sort(had.begin(), had.end());
    const auto has = [&](int s) { return std::binary_search(had.begin(), had.end(), s); };

    const long long total = static_cast<long long>(loop.bars) * loop.steps_per_bar;
    std::vector<Note> ghosts;
    // Only odd steps are tried. In one bar of 16 with hits at 4 and 12, steps 3, 5, 11 and 13 are
    // too close, which leaves 1, 7, 9 and 15.
    for (long long j = 1; j < total; j += 2) {
        const int s = static_cast<int>(j);
        // A ghost never sits right beside a real hit.
        if (has(s - 1) || has(s) || has(s + 1)) continue;
        // Ghost velocities run from 30 to 44, and that draw is made only when the chance succeeds.
        if (r.chance(pct)) ghosts.push_back(passNote(s, 30 + static_cast<int>(r.next() % 15), true));
    }
    track.notes.insert(track.notes.end(), ghosts.begin(), ghosts.end());
    std::stable_sort(track.notes.begin(), track.notes.end(),
                     [](const Note& a, const Note& b) { return a.step < b.step; });
    // The mark is set even when no ghost was added, so another run does not try this track again.
    track.rhythm += "+ghost";
}

void ghostNotes(const Ctx& ctx, Loop& loop) {
    if (ctx.style == nullptr || !(ctx.style->ghost_density_pct > 0)) return;
    if (Track* t = ghostNoteTrack(ctx, loop)) addGhostNotes(loop, *t, ctx.style->ghost_density_pct);
}

void tailWarnings(const Ctx& ctx, Loop& loop) {
    const double bpm = static_cast<double>(loop.bpm);
    // Two sixteenths at the tempo, and a fifth more.
    const double limit = ((60000.0 / bpm) * 0.25) * 2 * 1.2;
    for (const Track& t : loop.tracks) {
        if (t.group != "Open_Hat_Dark") continue;
        // Stays 0 without a catalog or when the sample is not found, and then no warning is given.
        double tail = 0;
        if (ctx.catalog != nullptr) {
            const int32_t idx = ctx.catalog->byId(t.sample);
            if (idx >= 0) tail = ctx.catalog->samples()[static_cast<size_t>(idx)].tailMs;
        }
        if (!(tail > limit)) continue;
        char text[200];
        // snprintf cuts the text to fit the buffer, so a very long sample id shortens the message
        // instead of overrunning it.
        std::snprintf(text, sizeof text, "%s: %s tail %.0f ms reaches the next kick at %.0f BPM", roleLabel(t.role),
                      t.sample.c_str(), tail, bpm);
        loop.warnings.emplace_back(text);
    }
}

}  // namespace tbx::finishing
