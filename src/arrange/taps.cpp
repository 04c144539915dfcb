/*
 * Turns tapped hits into the rhythm of a loop in stages: raw taps are placed on a beat time line
 * and trimmed, folded onto the steps of a single bar as a share per lane, then written into one
 * part per tapped lane. The folding reads `beats` as they stand, so taps without host positions
 * must be resolved first. Building a loop writes the taps before it varies the other parts,
 * because writing is what sets the rhythm locks the variation relies on. A loop's own notes can be
 * folded into the same form. Nothing is remembered between calls.
 */
#include "arrange/taps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "arrange/bars34.h"
#include "arrange/variations.h"
#include "generator/finish.h"
#include "generator/generate.h"
#include "generator/rhythm.h"
#include "rules/style.h"

namespace tbx {

namespace {

constexpr double kBarsKept = 8.0;
// Half a step: a tap that early still counts to the following bar.
constexpr double kEarlyBeats = 0.5 / kTapStepsPerBeat;
constexpr double kMaxSeconds = 1e9;
// Keeps beats times steps per beat far inside the range of long long, so the cast in tapPattern is
// defined.
constexpr double kMaxBeats = 1e7;

// The upper bound also keeps every bar step inside the kTapMaxSteps arrays used for counts and
// shares.
bool gridOk(int steps) { return steps >= kTapMinSteps && steps <= kTapMaxSteps; }
bool laneOk(int lane) { return lane >= 0 && lane < kTapLaneCount; }

// The first index of a list that is looked at: only its newest kMaxTapInput entries count.
std::size_t firstLooked(const std::vector<Tap>& taps) {
    const std::size_t cap = static_cast<std::size_t>(kMaxTapInput);
    return taps.size() > cap ? taps.size() - cap : 0;
}

// bars x steps per bar, or -1 when the loop is not one taps can be measured on or written into.
int loopSteps(const Loop& loop) {
    if (!gridOk(loop.steps_per_bar) || loop.bars <= 0) return -1;
    // Multiplied as long long so that a huge bar count is refused by the limit instead of
    // overflowing int.
    const long long t = static_cast<long long>(loop.bars) * loop.steps_per_bar;
    return t > kMaxTapLoopSteps ? -1 : static_cast<int>(t);
}

std::string barsSentence(int tapSteps, const std::string& what, int otherSteps) {
    return "Your taps are in bars of " + std::to_string(tapSteps) + " 16ths, " + what + " in bars of " +
           std::to_string(otherSteps) + ".";
}

int firstOfRole(const Loop& loop, Role role) {
    for (std::size_t i = 0; i < loop.tracks.size(); ++i)
        if (loop.tracks[i].role == role) return static_cast<int>(i);
    return -1;
}

int firstOfRoles(const Loop& loop, std::initializer_list<Role> roles) {
    // The order of `roles` is the priority, not the order of the tracks: with a shaker at index 0
    // and a closed hat at index 3, the hats lane gets 3.
    for (Role r : roles) {
        const int i = firstOfRole(loop, r);
        if (i >= 0) return i;
    }
    return -1;
}

// The part that takes a lane's taps, or -1.
int laneTrack(const Loop& loop, const std::vector<int>& lanes, int lane) {
    bool ownRole = false;
    for (std::size_t i = 0; i < loop.tracks.size(); ++i)
        if (lanes[i] == lane && tapLaneOf(loop.tracks[i].role) == lane) ownRole = true;
    if (!ownRole) {
        // A percussion part stands in for the lane.
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i] == lane) return static_cast<int>(i);
        return -1;
    }
    switch (lane) {
        case 0:
            return firstOfRole(loop, Role::Kick);
        case 1:
            if (const Track* main = mainBackbeat(loop)) return static_cast<int>(main - loop.tracks.data());
            return firstOfRoles(loop, {Role::Clap, Role::Snare, Role::Rim, Role::Snap});
        default:
            return firstOfRoles(loop, {Role::ClosedHat, Role::Shaker, Role::Ride, Role::OpenHat});
    }
}

int laneVelocity(int lane, int barPos) {
    if (lane == 0) return 110;
    if (lane == 1) return 104;
    return barPos % 2 == 0 ? 92 : 76;
}

// Humanises one part as the edit operations do, with its rhythm lock lifted
// for the pass; only that part is touched, even where another shares its id.
void humanizeTapped(Loop& loop, Track& part) {
    // The part is moved into a one-track loop and back, so the lookup by id can only find this
    // part. Genre and seed are copied along for the humanising. While it is out, the slot in
    // `loop` holds a moved-from track, so nothing may read it before the last line.
    Loop solo;
    solo.genre = loop.genre;
    solo.seed = loop.seed;
    solo.tracks.push_back(std::move(part));
    solo.tracks[0].lock_midi = false;
    humanize(solo, solo.tracks[0].id);
    part = std::move(solo.tracks[0]);
}

}  // namespace

const char* tapLaneLabel(int lane) {
    switch (lane) {
        case 0: return "Kick";
        case 1: return "Clap / snare";
        case 2: return "Hats";
        default: return "";
    }
}

int tapLaneOf(Role role) {
    switch (role) {
        case Role::Kick:
            return 0;
        case Role::Clap:
        case Role::Snare:
        case Role::Rim:
        case Role::Snap:
            return 1;
        case Role::ClosedHat:
        case Role::OpenHat:
        case Role::Shaker:
        case Role::Ride:
            return 2;
        default:
            return -1;
    }
}

std::vector<int> tapLanes(const Loop& loop) {
    std::vector<int> lanes(loop.tracks.size(), -1);
    bool reached[kTapLaneCount] = {};
    for (std::size_t i = 0; i < loop.tracks.size(); ++i) {
        lanes[i] = tapLaneOf(loop.tracks[i].role);
        if (lanes[i] >= 0) reached[lanes[i]] = true;
    }
    // Needs the finished `reached` flags of the first pass, so a low percussion part stays at -1
    // even when the kick comes after it. The flags are not updated here: without a kick, two low
    // percussion parts both get lane 0.
    for (std::size_t i = 0; i < loop.tracks.size(); ++i) {
        if (lanes[i] >= 0) continue;
        const Role r = loop.tracks[i].role;
        const int lane = r == Role::PercLow ? 0 : r == Role::PercMid ? 1 : r == Role::PercHigh ? 2 : -1;
        if (lane >= 0 && !reached[lane]) lanes[i] = lane;
    }
    return lanes;
}

int tapLaneForNote(int note) {
    if (note < 0 || note > 127) return -1;
    if (note < 37) return 0;
    if (note <= 41) return 1;
    return 2;
}

std::vector<Tap> resolveTaps(const std::vector<Tap>& taps, double bpm, int barSteps) {
    std::vector<Tap> out;
    if (!gridOk(barSteps) || taps.empty()) return out;
    const std::size_t from = firstLooked(taps);
    out.reserve(taps.size() - from);
    for (std::size_t i = from; i < taps.size(); ++i) {
        const Tap& t = taps[i];
        if (!laneOk(t.lane) || !std::isfinite(t.seconds) || !(std::fabs(t.seconds) < kMaxSeconds)) continue;
        // NaN passes because it means "no host position"; an infinite or huge position drops the
        // tap.
        if (!std::isnan(t.beats) && !(std::isfinite(t.beats) && std::fabs(t.beats) < kMaxBeats)) continue;
        out.push_back(t);
    }
    if (out.empty()) return out;
    std::stable_sort(out.begin(), out.end(), [](const Tap& a, const Tap& b) { return a.seconds < b.seconds; });

    // The earliest tap decides for the whole take. If it has no position, all taps are placed by
    // the clock, even those with positions; if it has one, taps without are dropped. By the clock
    // at 120 bpm, a tap 0.5 s after the first lands on beat 1.
    if (!std::isfinite(out.front().beats)) {
        // No host positions: the clock places the taps at the tempo.
        if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 400.0) return {};
        const double t0 = out.front().seconds;
        for (Tap& t : out) t.beats = (t.seconds - t0) * bpm / 60.0;
    } else {
        std::erase_if(out, [](const Tap& t) { return !std::isfinite(t.beats); });
        std::stable_sort(out.begin(), out.end(), [](const Tap& a, const Tap& b) { return a.beats < b.beats; });
    }

    const double barBeats = static_cast<double>(barSteps) / kTapStepsPerBeat;
    // The window is counted back from the latest tap, not from a bar line: with 16 steps a bar is
    // 4 beats, so taps up to 32 beats older stay.
    const double from8 = out.back().beats - kBarsKept * barBeats;
    std::erase_if(out, [from8](const Tap& t) { return !(t.beats >= from8); });
    if (out.size() > static_cast<std::size_t>(kMaxResolvedTaps))
        out.erase(out.begin(), out.end() - kMaxResolvedTaps);

    // Shifts by whole bars only, so every tap keeps its place in the bar. With 4-beat bars and a
    // first tap at 7.9, (7.9 + 0.125) / 4 floors to 2, the shift is 8 and the tap ends at -0.1,
    // which tapPattern rounds to step 0 of the first bar.
    const double shift = std::floor((out.front().beats + kEarlyBeats) / barBeats) * barBeats;
    for (Tap& t : out) t.beats -= shift;
    return out;
}

TapPattern tapPattern(const std::vector<Tap>& taps, int barSteps) {
    TapPattern p;
    p.steps = std::clamp(barSteps, kTapMinSteps, kTapMaxSteps);
    if (!gridOk(barSteps)) return p;
    // (bar, step) of every counted tap, per lane.
    std::vector<std::pair<long long, int>> cells[kTapLaneCount];
    for (std::size_t i = firstLooked(taps); i < taps.size(); ++i) {
        const Tap& t = taps[i];
        if (!laneOk(t.lane) || !std::isfinite(t.beats) || !(std::fabs(t.beats) <= kMaxBeats)) continue;
        // Rounds to the nearest step; floor instead of a plain cast keeps this right for taps
        // slightly before zero.
        const long long u = static_cast<long long>(std::floor(t.beats * kTapStepsPerBeat + 0.5));
        long long bar = u / barSteps;
        // Integer division truncates towards zero: with 16 steps, u = -1 gives bar 0 and remainder
        // -1, corrected here to bar -1, step 15.
        if (u % barSteps < 0) --bar;  // floor, also below zero
        cells[t.lane].push_back({bar, static_cast<int>(u - bar * barSteps)});
        // Counts each accepted tap, also one that the removal of duplicates below merges with
        // another.
        ++p.taps;
    }
    for (int lane = 0; lane < kTapLaneCount; ++lane) {
        auto& c = cells[lane];
        if (c.empty()) continue;
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        // The span runs from this lane's own first tapped bar to its last, empty bars between
        // included. Kicks on step 0 in bars 0, 1 and 3 give 3 / 4 = 0.75. Duplicates are gone by
        // now, so a double tap in one bar counts once.
        const long long span = c.back().first - c.front().first + 1;
        int count[kTapMaxSteps] = {};
        for (const auto& cell : c) ++count[cell.second];
        for (int s = 0; s < barSteps; ++s)
            p.share[lane][s] =
                static_cast<float>(std::min(1.0, static_cast<double>(count[s]) / static_cast<double>(span)));
        p.lanes[lane] = true;
    }
    return p;
}

TapPattern loopPattern(const Loop& loop) {
    TapPattern p;
    p.steps = std::clamp(loop.steps_per_bar, kTapMinSteps, kTapMaxSteps);
    const int total = loopSteps(loop);
    if (total < 0) return p;
    const int spb = loop.steps_per_bar;
    const std::vector<int> lanes = tapLanes(loop);
    // One set per lane over the whole loop, so parts sharing a lane and hitting the same step
    // count as one hit.
    std::vector<std::vector<char>> sets(kTapLaneCount, std::vector<char>(static_cast<std::size_t>(total), 0));
    for (std::size_t i = 0; i < loop.tracks.size(); ++i) {
        const Track& t = loop.tracks[i];
        if (lanes[i] < 0 || t.mute) continue;
        std::vector<char>& set = sets[static_cast<std::size_t>(lanes[i])];
        const int cycle = t.length_steps;
        for (const Note& n : t.notes) {
            if (n.step < 0 || n.step >= total) continue;
            // A part with a shorter cycle is unrolled: with a cycle of 12 in 64 steps, a hit at 3
            // marks 3, 15, 27, 39, 51 and 63, and notes at or past step 12 are skipped.
            if (cycle > 1 && cycle < total) {
                if (n.step >= cycle) continue;
                for (int s = n.step; s < total; s += cycle) set[static_cast<std::size_t>(s)] = 1;
            } else {
                set[static_cast<std::size_t>(n.step)] = 1;
            }
        }
    }
    for (int lane = 0; lane < kTapLaneCount; ++lane) {
        int count[kTapMaxSteps] = {};
        int size = 0;
        for (int s = 0; s < total; ++s)
            if (sets[static_cast<std::size_t>(lane)][static_cast<std::size_t>(s)]) {
                ++count[s % spb];
                ++size;
            }
        if (size == 0) continue;
        for (int k = 0; k < spb; ++k)
            p.share[lane][k] =
                static_cast<float>(std::min(1.0, static_cast<double>(count[k]) / static_cast<double>(loop.bars)));
        p.lanes[lane] = true;
        p.taps += size;
    }
    return p;
}

std::vector<std::string> applyTaps(Loop& loop, const TapPattern& pattern, std::string* missing,
                                   std::string* error) {
    std::vector<std::string> ids;
    if (pattern.steps != loop.steps_per_bar) {
        if (error) *error = barsSentence(pattern.steps, "the loop", loop.steps_per_bar);
        return ids;
    }
    const int total = loopSteps(loop);
    if (total < 0) return ids;
    const int steps = pattern.steps;
    const std::vector<int> lanes = tapLanes(loop);
    for (int lane = 0; lane < kTapLaneCount; ++lane) {
        if (!pattern.lanes[lane]) continue;
        const int index = laneTrack(loop, lanes, lane);
        if (index < 0) {
            if (missing) {
                if (!missing->empty()) *missing += ", ";
                *missing += tapLaneLabel(lane);
            }
            continue;
        }
        Track& part = loop.tracks[static_cast<std::size_t>(index)];
        // A tapped hit keeps the velocity the part already played there.
        std::vector<int> kept(static_cast<std::size_t>(total), -1);
        // Where several notes share a step, the first in the list gives the velocity.
        for (const Note& n : part.notes)
            if (n.step >= 0 && n.step < total && kept[static_cast<std::size_t>(n.step)] < 0)
                kept[static_cast<std::size_t>(n.step)] = n.vel;
        std::vector<Note> notes;
        for (int i = 0; i < total && notes.size() < static_cast<std::size_t>(kMaxNotes); ++i) {
            const int pos = i % steps;
            // A step needs a hit in at least half of the tapped bars: 2 of 4 is written, 1 of 3 is
            // not. What passes is repeated in every bar of the loop.
            if (!(pattern.share[lane][pos] >= 0.5f)) continue;
            const int v = kept[static_cast<std::size_t>(i)];
            notes.push_back(plainHit(i, v >= 0 ? v : laneVelocity(lane, pos), i % 2 == 1 && part.role != Role::Kick));
        }
        // A lane with no step at half or more leaves its part untouched, unlocked and out of the
        // returned ids.
        if (notes.empty()) continue;
        part.notes = std::move(notes);
        dropPartB(part);
        part.rhythm = "tap";
        // The new notes cover the full loop, so an old shorter cycle must not stay and cut them
        // off.
        part.length_steps = 0;
        part.swing_pct = 0.0f;
        humanizeTapped(loop, part);
        // Set after humanising, since that pass runs with the lock lifted.
        part.lock_midi = true;
        ids.push_back(part.id);
    }
    return ids;
}

TapBuild buildFromTaps(const Ctx& ctx, const Loop* current, const TapPattern& pattern, uint64_t seed, float bpm) {
    TapBuild b;
    if (pattern.taps <= 0) {
        b.error = "Tap a few hits first.";
        return b;
    }
    if (ctx.rules == nullptr || ctx.style == nullptr || ctx.catalog == nullptr) {
        b.error = "No style to build in.";
        return b;
    }
    const Style& style = *ctx.style;
    if (pattern.steps != style.steps_per_bar) {
        b.error = barsSentence(pattern.steps, style.name, style.steps_per_bar);
        return b;
    }
    // The null test must come first. Any mismatch in style or grid, or a loop without parts, leads
    // to a freshly generated loop instead.
    const bool keep = current != nullptr && !current->tracks.empty() && current->genre == style.id &&
                      current->steps_per_bar == pattern.steps;
    Loop loop = keep ? *current : generate(ctx, seed, bpm > 0 ? bpm : 0.0f);
    b.tracks = applyTaps(loop, pattern, &b.missing, &b.error);
    if (b.tracks.empty()) {
        // Reached when applyTaps gave no sentence of its own; `missing` may still name lanes
        // without a part.
        if (b.error.empty()) b.error = "Tap each hit in at least half of the bars.";
        return b;
    }
    if (keep) {
        // The tapped parts are rhythm-locked now: a variation keeps them and
        // the current loop's other locks, and draws the rest anew.
        loop = ops::regenerateAllUnlocked(ctx, loop, seed);
        // Sets the tempo after the variation: the requested one if positive, else that of the
        // current loop. A new loop got its tempo request through generate.
        loop.bpm = std::clamp(bpm > 0 ? bpm : current->bpm, 20.0f, 400.0f);
    }
    // Repeated after the variation so that the tapped parts still run over the full loop; the
    // parts are looked up by id because the loop may have been replaced.
    for (const std::string& id : b.tracks)
        if (Track* t = loop.track(id)) t->length_steps = 0;
    b.loop = std::move(loop);
    b.ok = true;
    return b;
}

}  // namespace tbx
