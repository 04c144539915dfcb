// Energy, feel, groove, detail and per-part swing over the arranged notes.
// Streams, draw order and rounding decide what a saved loop sounds like: a
// note takes its draws whether or not anything comes of them, and a step is
// drawn for whether or not it is free.
#include "arrange/shaping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "arrange/bars34.h"
#include "generator/rng.h"
#include "model/roles.h"

namespace tbx {

namespace {


bool excluded(Role r) {
    switch (r) {
        case Role::Kick:
        case Role::Clap:
        case Role::Snare:
        case Role::Rim:
        case Role::Crash:
        case Role::TambOverlay:
        case Role::ReverseClap:
        case Role::ReverseHat:
            return true;
        default:
            return false;
    }
}

bool hatOrShaker(Role r) { return r == Role::ClosedHat || r == Role::Shaker; }

// A negative step (never in an arranged loop) is never odd: C++'s remainder
// of it is 0 or negative.
bool odd(int32_t step) { return step % 2 == 1; }

// A velocity already rounded, into 1..127; NaN (a broken groove value) gives 1.
int clampVel(double x) {
    if (!(x >= 2.0)) return 1;
    if (x >= 127.0) return 127;
    return static_cast<int>(x);
}

// Nearest integer, halves away from zero, then into 1..127.
int nearestVel(double x) { return clampVel(std::round(x)); }

double stepMsOf(const Loop& loop) { return loop.bpm > 0 ? 60000.0 / static_cast<double>(loop.bpm) * 0.25 : 0.0; }

long long stepsOf(const Loop& loop) {
    return static_cast<long long>(loop.steps_per_bar) * static_cast<long long>(loop.bars);
}

std::string passName(const Track& t, const char* pass) { return t.id + pass + std::to_string(t.midi_gen); }

// Where one pass draws for one part: a fresh stream per hit and per step
// from rules version 5, else the part's one stream, in order (running on
// from the hits into the steps).
class PassStreams {
public:
    PassStreams(uint64_t loopKey, const std::string& name, const char* stepSuffix, bool perHit)
        : key_(loopKey), perHit_(perHit) {
        if (perHit_) {
            nameHash_ = fnv1a64(name);
            stepHash_ = fnv1a64(name + stepSuffix);
        } else {
            track_ = Rng::sub(loopKey, name);
        }
    }
    Rng& forNote(const Note& n) {
        if (!perHit_) return track_;
        hit_ = Rng::salted(key_ ^ noteKey(n), nameHash_);
        return hit_;
    }
    Rng& forStep(long long s) {
        if (!perHit_) return track_;
        hit_ = Rng::salted(key_ ^ stepKey(s), stepHash_);
        return hit_;
    }

private:
    uint64_t key_;
    bool perHit_;
    uint64_t nameHash_ = 0;
    uint64_t stepHash_ = 0;
    Rng track_;
    Rng hit_;
};

// Which steps of [0, total) hold a hit, in a buffer reused across parts.
void markSteps(const std::vector<Note>& notes, long long total, std::vector<char>& taken) {
    taken.assign(static_cast<size_t>(std::max(total, 0LL)), 0);
    for (const Note& n : notes)
        if (n.step >= 0 && n.step < total) taken[static_cast<size_t>(n.step)] = 1;
}

}  // namespace

uint64_t noteKey(const Note& n) {
    const uint64_t step = static_cast<uint64_t>(static_cast<int64_t>(n.step));
    const uint64_t bits = static_cast<uint64_t>(std::bit_cast<uint32_t>(n.nudge_ms));
    return mix(((step * kFnvPrime) ^ (bits << 21)) + Rng::kGolden);
}

uint64_t stepKey(int64_t step) { return mix(static_cast<uint64_t>(step) * kFnvPrime + Rng::kGolden); }

void energyPass(const Loop& loop, Loop& r, std::vector<std::vector<Note>>* before) {
    const double f = (std::clamp(loop.energy, 0, 100) - 50) / 50.0;
    const double g = f >= 0 ? 1.0 + 0.1 * f : 1.0 + 0.18 * f;
    const int beat = std::max(loop.beat_steps, 1);
    const long long total = stepsOf(r);
    const uint64_t key = loop.key();
    const bool perHit = loop.rules_version >= 5;
    // Reused by every part; each part's old list becomes the next one's room
    // (or goes to `before`, which lends its room instead).
    std::vector<Note> kept, added, scratch;
    std::vector<char> taken;
    if (before != nullptr) before->resize(r.tracks.size());
    for (size_t i = 0; i < r.tracks.size(); ++i) {
        Track& t = r.tracks[i];
        const auto leftAlone = [&] {
            if (before != nullptr) (*before)[i].assign(t.notes.begin(), t.notes.end());
        };
        if (excluded(t.role) || t.lock_midi) {
            leftAlone();
            continue;
        }
        PassStreams streams(key, passName(t, ":arr:energy:"), ":add", perHit);
        const bool thins = f < 0 && hatLike(t.role);
        kept.clear();
        kept.reserve(t.notes.size());
        for (const Note& n : t.notes) {
            const double u = streams.forNote(n).uniform();
            if (thins && n.step % beat != 0 && u < -0.6 * f) continue;
            kept.push_back(n);
            kept.back().vel = nearestVel(n.vel * g);
        }
        added.clear();
        if (f > 0 && hatOrShaker(t.role) && total >= 2) {
            markSteps(kept, total, taken);
            for (long long s = 1; s < total; s += 2) {
                Rng& rs = streams.forStep(s);
                const double u = rs.uniform();
                if (taken[static_cast<size_t>(s)] || !(u < 0.35 * f)) continue;
                const uint64_t z = rs.next();
                added.push_back(plainHit(static_cast<int32_t>(s), 48 + static_cast<int32_t>(z % 14), true));
            }
        }
        // Thinning a part to nothing would silence it: it keeps its hits.
        if (kept.empty() && added.empty() && !t.notes.empty()) {
            leftAlone();
            continue;
        }
        if (added.empty())
            sortNotes(kept);
        else
            addSorted(kept, added, scratch);
        t.notes.swap(kept);
        if (before != nullptr) (*before)[i].swap(kept);
    }
}

void feelPass(const Loop& loop, Loop& r) {
    if (loop.feel <= 0) return;
    const double ff = std::clamp(loop.feel, 0, 100) / 100.0;
    const uint64_t key = loop.key();
    const bool perHit = loop.rules_version >= 5;
    for (Track& t : r.tracks) {
        if (excluded(t.role) || t.lock_midi) continue;
        PassStreams streams(key, passName(t, ":arr:feel:"), "", perHit);
        for (Note& n : t.notes) {
            Rng& s = streams.forNote(n);  // keyed by the hit before it moves
            const double a = 2.0 * s.uniform() - 1.0;
            const double b = 2.0 * s.uniform() - 1.0;
            const float nudge = static_cast<float>(static_cast<double>(n.nudge_ms) + 9.0 * a * ff);
            // The feel keeps a hit within 25 ms of its step. A hit placed
            // further off on purpose (the later strokes of a ratchet or a
            // roll) keeps its place and only takes the feel's offset; held
            // in the band it would fall onto its neighbours.
            n.nudge_ms = std::fabs(n.nudge_ms) <= 25.0f ? std::clamp(nudge, -25.0f, 25.0f) : nudge;
            n.vel = nearestVel(n.vel + 14.0 * b * ff);
        }
    }
}

void groovePass(const Loop&, Loop& r) {
    if (r.groove_ms.size() != kGrooveSteps || r.groove_vel.size() != kGrooveSteps || r.steps_per_bar != kGrooveSteps)
        return;
    for (Track& t : r.tracks) {
        if (t.lock_midi) continue;
        const bool kick = t.role == Role::Kick;
        for (Note& n : t.notes) {
            // The kick's beats anchor the groove; they never move.
            if (kick && n.step % 4 == 0) continue;
            const size_t i = static_cast<size_t>(((n.step % kGrooveSteps) + kGrooveSteps) % kGrooveSteps);
            n.nudge_ms = std::clamp(n.nudge_ms + r.groove_ms[i], -40.0f, 40.0f);
            n.vel = clampVel(std::round(static_cast<float>(n.vel) * r.groove_vel[i]));
        }
    }
}

void detailPass(const Loop& loop, Loop& r, std::vector<std::vector<Note>>* before) {
    if (loop.detail <= 0) {
        if (before != nullptr) snapNotes(r, *before);
        return;
    }
    const double d = std::min(loop.detail, 100) / 100.0;
    const int beat = std::max(loop.beat_steps, 1);
    const long long total = stepsOf(r);
    const double stepMs = stepMsOf(loop);
    const uint64_t key = loop.key();
    const bool perHit = loop.rules_version >= 5;
    const bool hasSnare = r.hasRole(Role::Snare);
    // The hits each note adds, then the ghost notes; reused by every part.
    std::vector<Note> extras, ghostHits, scratch;
    std::vector<char> taken;
    if (before != nullptr) before->resize(r.tracks.size());
    for (size_t i = 0; i < r.tracks.size(); ++i) {
        Track& t = r.tracks[i];
        const auto leftAlone = [&] {
            if (before != nullptr) (*before)[i].assign(t.notes.begin(), t.notes.end());
        };
        if (t.lock_midi) {
            leftAlone();
            continue;
        }
        PassStreams streams(key, passName(t, ":arr:detail:"), ":ghost", perHit);
        const bool rolls = hatOrShaker(t.role);
        const bool flams = t.role == Role::Clap || t.role == Role::Snare || t.role == Role::Rim;
        extras.clear();
        ghostHits.clear();
        for (const Note& n : t.notes) {
            const double u = streams.forNote(n).uniform();
            if (rolls && odd(n.step) && u < 0.3 * d) {
                const bool three = u < 0.1 * d;
                const int k = three ? 3 : 2;
                const int div = three ? 5 : 4;
                for (int j = 1; j < k; ++j) {
                    extras.push_back(n);
                    Note& x = extras.back();
                    x.vel = std::max(1, static_cast<int>(static_cast<int64_t>(n.vel) * (k + 1 - j) / div));
                    x.nudge_ms = static_cast<float>(static_cast<double>(n.nudge_ms) + j * stepMs / k);
                }
            } else if (flams && n.step % beat == 0 && u < 0.4 * d) {
                extras.push_back(n);
                Note& x = extras.back();
                x.nudge_ms = static_cast<float>(std::clamp(static_cast<double>(n.nudge_ms) - 18.0, -40.0, 40.0));
                x.vel = std::max(1, static_cast<int>(11 * static_cast<int64_t>(n.vel) / 20));
            }
        }
        const bool ghosts = t.role == Role::Snare || (t.role == Role::Clap && !hasSnare);
        if (ghosts && total >= 2) {
            markSteps(t.notes, total, taken);
            for (long long s = 1; s < total; s += 2) {
                Rng& rs = streams.forStep(s);
                const double u = rs.uniform();
                if (!(u < 0.12 * d) || taken[static_cast<size_t>(s)]) continue;
                const uint64_t z = rs.next();
                ghostHits.push_back(plainHit(static_cast<int32_t>(s), 34 + static_cast<int32_t>(z % 12), true));
            }
        }
        if (extras.empty() && ghostHits.empty()) {
            leftAlone();
            continue;
        }
        // The ghosts sorted in after the extras, then all of them in after
        // the notes: every hit where one sort of the three lists would put it.
        addSorted(extras, ghostHits, scratch);
        addSorted(t.notes, extras, scratch);
        if (before != nullptr) (*before)[i].swap(scratch);
    }
}

void swingPass(const Loop& loop, Loop& r) {
    const double stepMs = stepMsOf(loop);
    const double ratio = static_cast<double>(r.swing_ratio);
    for (Track& t : r.tracks) {
        const double sp = static_cast<double>(t.swing_pct);
        if (!(sp >= 50.0)) {
            // The part follows the loop's swing; a ratio it held from before
            // keeps its swung hits where they were.
            const float held = t.swing_held;
            if (held < 0.5f || held == r.swing_ratio) continue;
            const double delta = (2.0 * std::min(0.75, static_cast<double>(held)) - 2.0 * ratio) * stepMs;
            for (Note& n : t.notes)
                if (n.swing && odd(n.step)) n.nudge_ms = static_cast<float>(static_cast<double>(n.nudge_ms) + delta);
            continue;
        }
        // The part's own swing replaces the loop's, which the player still
        // adds to swing-flagged hits only.
        const double q = sp > 75.0 ? 1.5 : 2.0 * sp / 100.0;
        const double shift = (q - 2.0 * ratio) * stepMs;
        const double unflagged = (2.0 * ratio - 1.0) * stepMs;
        for (Note& n : t.notes) {
            if (!odd(n.step)) continue;
            const double e = n.swing ? 0.0 : unflagged;
            n.nudge_ms = static_cast<float>(std::clamp(static_cast<double>(n.nudge_ms) + shift + e, -60.0, 60.0));
        }
    }
}

}  // namespace tbx
