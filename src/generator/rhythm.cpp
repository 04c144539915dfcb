// The role rhythms of the role-based styles and the small operations every
// rhythm maker shares. Each maker draws from the one stream it is handed, in a
// fixed order: a draw added, dropped or moved changes every loop a seed gives.
#include "generator/rhythm.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "generator/gates.h"
#include "generator/part_patterns.h"
#include "packages/wp2_rhythms.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace {

// Bar-2 steps of the extra kick, offsets in bar 2 (steps 30, 31, 27, 26).
constexpr std::array<int, 4> kEndKickSteps{14, 15, 11, 10};
// Steps of the whole two-bar loop, not offsets in a bar. The table must keep four entries because
// it is indexed with next() & 3.
constexpr std::array<int, 4> kBackbeatFillSteps{27, 29, 30, 31};
// Velocity centres indexed by step % 4, so the accent repeats on every beat: step 6 reads entry 2,
// which is 92. The two shaker tables work the same way.
constexpr std::array<int, 4> kClosedHatAccents{62, 38, 92, 44};
constexpr std::array<int, 4> kShakerOffbeatAccents{48, 34, 92, 40};
constexpr std::array<int, 4> kShakerAccents{72, 34, 60, 46};
constexpr std::array<int, 8> kOddSteps{1, 3, 5, 7, 9, 11, 13, 15};
// Three of the four bar-2 offbeats (16 + 2, 6 and 10); the last one, step 30, cannot be dropped.
constexpr std::array<int, 3> kOpenHatDrops{18, 22, 26};

// Steps within one bar; varyBar2 adds the 16 that moves them into bar 2.
const std::vector<int>& closedHatBar2Steps() {
    static const std::vector<int> steps{1, 3, 5, 9, 13, 15};
    return steps;
}
// The sixteenth shaker figures already fill these steps, so for them an attempted addition ends
// without a change.
const std::vector<int>& shakerBar2Steps() {
    static const std::vector<int> steps{1, 5, 9, 13};
    return steps;
}
// The ghost figures of a snap that does not carry the backbeat; a single-step
// figure plays in bar 2 only.
const std::array<std::vector<int>, 3>& snapGhostOptions() {
    static const std::array<std::vector<int>, 3> options{std::vector<int>{7, 15}, std::vector<int>{15},
                                                         std::vector<int>{3, 11}};
    return options;
}
// Unlike the ghost figures above, these are steps of the whole loop and are played as they stand.
const std::array<std::vector<int>, 3>& clapTrapOptions() {
    static const std::array<std::vector<int>, 3> options{std::vector<int>{30}, std::vector<int>{31},
                                                         std::vector<int>{30, 31}};
    return options;
}


bool odd(int step) { return (step & 1) != 0; }

// weighted() over a fixed table, a refusal counting as the first entry.
int weightedIndex(Rng& rng, const std::vector<double>& weights) { return std::max(0, rng.weighted(weights)); }

// An index below n from one next(); n is never 0 at the call sites.
size_t below(Rng& rng, size_t n) { return static_cast<size_t>(rng.next() % n); }

// A snap carries the backbeat only under the id "snap", in this one mode, and while the loop has
// no rim. Adding a rim track therefore changes the answer for the snap.
bool isSnapBackbeat(const Loop& loop, const Track& track) {
    return track.role == Role::Snap && track.id == "snap" && loop.backbeat_mode == "rim_or_snap" &&
           !loop.hasRole(Role::Rim);
}

// The family name a hat or shaker plays: drawn from the style's weights for
// the role, no draw when the style has no entry; empty means the default.
std::string familyName(const Ctx& ctx, Rng& rng, const char* roleKeyText, const char* fallback) {
    // The name is returned as drawn. One that its maker does not know still labels the rhythm,
    // while the maker's last branch supplies the hits.
    std::string name;
    if (ctx.style != nullptr) {
        const auto& table = ctx.style->midi_rhythm_family_weights_pct_if_role_present;
        const auto it = table.find(roleKeyText);
        if (it != table.end()) name = pickKey(rng, it->second);
    }
    return name.empty() ? fallback : name;
}

// Hits fall on steps 0, 4 and so on to 28. Bar starts centre on 124 with a spread of 3, which
// reaches exactly 127, the top velocity.
Rhythm kickRhythm(const Ctx& ctx, Rng& rng) {
    std::vector<Note> notes;
    for (int step = 0; step < 32; step += 4) {
        const double centre = step % 16 == 0 ? 124 : 118;
        notes.push_back(plainHit(step, vel(centre, rng, 3), false));
    }
    std::string name = "four_on_floor";
    const double pct = ctx.style != nullptr ? ctx.style->last_bar_extra_kick_fill_pct_per_loop : 0;
    if (rng.chance(pct)) {
        // The weights favour step 30, then 31, 27 and 26. None is a multiple of 4, so the extra
        // kick cannot land on a main hit and be lost in sortDedup.
        const int i = weightedIndex(rng, {4, 3, 2, 1});
        const int step = 16 + kEndKickSteps[static_cast<size_t>(i)];
        notes.push_back(plainHit(step, vel(84, rng, 10), false));
        name = "four_on_floor+end_kick";
    }
    sortDedup(notes);
    return {name, notes};
}

// Both bars get the hits on beats 2 and 4 with freshly rolled velocities, then perhaps a fill and
// a quiet ghost. The main hits are pushed first.
Rhythm backbeatRhythm(const Loop& loop, const Track& track, Rng& rng) {
    std::vector<Note> notes = bothBars({{4, 112}, {12, 116}}, false);
    for (Note& n : notes) n.vel = vel(n.vel, rng, 4);
    std::string name = "backbeat_2_4";
    const Track* main = mainBackbeat(loop);
    // With no backbeat track in the loop yet, this one counts as the main one. Otherwise only the
    // track mainBackbeat returns may play the fill, so layered backbeats do not all fill at once.
    const bool isMain = main == nullptr || main->id == track.id;
    if (loop.fill == "regular" && isMain) {
        const int count = static_cast<int>(rng.next() & 1) + 1;
        for (int k = 0; k < count; ++k) {
            // Velocity is drawn before the step, and swapping the two would change existing seeds.
            // Two fill hits may pick the same step; sortDedup then keeps the first.
            const int velocity = vel(68, rng, 12);
            const int step = kBackbeatFillSteps[rng.next() & 3];
            notes.push_back(plainHit(step, velocity, true));
        }
        name = "backbeat_2_4+fill";
    }
    if (rng.uniform() * 100 < 18) {
        const int velocity = vel(42, rng, 8);
        // Step 27 is also a fill step. If a fill hit is already there, the ghost is dropped
        // because it was pushed later.
        const int step = (rng.next() & 1) == 0 ? 27 : 25;
        notes.push_back(plainHit(step, velocity, true));
    }
    sortDedup(notes);
    return {name, notes};
}

Rhythm snapRhythm(Rng& rng) {
    if (rng.uniform() * 100 < 50) {
        std::vector<Note> notes = bothBars({{4, 70}, {12, 74}}, false);
        // The layer keeps its fixed velocities and varies only in timing: each of the four hits
        // draws its own nudge of up to 6 ms.
        for (Note& n : notes) n.nudge_ms = static_cast<float>(rng.uniform() * 6);
        return {"snap_layer", notes};
    }
    const std::vector<int>& option = snapGhostOptions()[below(rng, 3)];
    std::vector<Note> notes;
    if (option.size() > 1)
        for (int s : option) notes.push_back(plainHit(s, vel(58, rng, 10), true));
    // Bar 2 rolls its own velocities instead of copying bar 1 as bothBars would.
    for (int s : option) notes.push_back(plainHit(s + 16, vel(58, rng, 10), true));
    sortDedup(notes);
    return {"snap_ghost", notes};
}

// Builds one bar, which the caller doubles, so both bars start with the same velocities. Hits may
// be out of order or repeated; closedHatRhythm sorts and thins them afterwards.
HitList closedHatHits(const std::string& name, Rng& rng) {
    HitList hits;
    if (name == "sixteenth_shuffled") {
        for (int s = 0; s < 16; ++s) {
            // Steps 1, 5, 9 and 13 each have a 25 percent chance to rest. A resting step takes no
            // velocity draw, so the stream position depends on the outcome.
            if (s % 4 == 1 && rng.uniform() * 100 < 25) continue;
            hits.emplace_back(s, vel(kClosedHatAccents[static_cast<size_t>(s % 4)], rng, 6));
        }
    } else if (name == "offbeat_eighths") {
        for (int s : {2, 6, 10, 14}) hits.emplace_back(s, vel(92, rng, 6));
    } else if (name == "gallop") {
        for (int b : {0, 4, 8, 12}) {
            hits.emplace_back(b, vel(60, rng, 6));
            hits.emplace_back(b + 2, vel(92, rng, 6));
            hits.emplace_back(b + 3, vel(56, rng, 8));
        }
    } else if (name == "offbeat_pickup") {
        for (int b : {2, 6, 10, 14}) {
            hits.emplace_back(b, vel(94, rng, 6));
            // The pickup is the sixteenth just before the offbeat, so offbeat 6 gets it on step 5.
            if (rng.uniform() * 100 < 70) hits.emplace_back(b - 1, vel(50, rng, 8));
        }
    } else if (name == "tresillo_332") {
        for (const auto& [s, c] : HitList{{0, 70}, {3, 90}, {6, 90}, {8, 70}, {11, 90}, {14, 90}})
            hits.emplace_back(s, vel(c, rng, 6));
    } else if (name == "sparse_ghost") {
        for (int b : {2, 6, 10, 14})
            if (rng.chance(70)) hits.emplace_back(b, vel(86, rng, 8));
        // Two to four ghosts. They may repeat a step, but there is always at least one, so the
        // figure is not empty even when every offbeat above was missed.
        const int count = static_cast<int>(rng.next() % 3) + 2;
        for (int k = 0; k < count; ++k) {
            const int step = kOddSteps[rng.next() & 7];
            hits.emplace_back(step, vel(44, rng, 10));
        }
    } else {
        // Straight eighths with the offbeats louder; this branch serves "eighth_all" and any name
        // not matched above.
        for (int s = 0; s < 16; s += 2) hits.emplace_back(s, vel(s % 4 == 0 ? 66 : 94, rng, 6));
    }
    return hits;
}

Rhythm closedHatRhythm(const Ctx& ctx, Rng& rng) {
    const std::string name = familyName(ctx, rng, "closed_hat", "eighth_all");
    std::vector<Note> notes = bothBars(closedHatHits(name, rng), true);
    // Must run after doubling, since it edits bar 2 alone, and before sortDedup, since an added
    // hit goes at the end of the list.
    varyBar2(notes, rng, 35, closedHatBar2Steps(), 40);
    sortDedup(notes);
    return {name, notes};
}

Rhythm openHatRhythm(const Ctx& ctx, Rng& rng) {
    const std::string name = familyName(ctx, rng, "open_hat", "offbeat4");
    const HitList offbeats{{2, 96}, {6, 98}, {10, 96}, {14, 100}};
    std::vector<Note> notes;
    if (name == "offbeat2") {
        notes = rng.chance(50) ? bothBars({{6, 98}, {14, 100}}, false) : bothBars({{2, 98}, {10, 100}}, false);
    } else if (name == "offbeat_pickup") {
        notes = bothBars(offbeats, false);
        notes.push_back(plainHit(31, vel(80, rng, 8), true));
    } else if (name == "late_offbeat") {
        // Both hits sit on odd steps, so this is the open hat figure that asks bothBars for swing.
        notes = bothBars({{7, 92}, {15, 96}}, true);
    } else {
        notes = bothBars(offbeats, false);
    }
    // Rolled after doubling, so the two bars differ. The pickup of "offbeat_pickup" is rolled
    // twice: 80 within 8, then within 5, giving 67 to 93.
    for (Note& n : notes) n.vel = vel(n.vel, rng, 5);
    if (name == "offbeat_variation") {
        if (rng.chance(60)) {
            const int drop = kOpenHatDrops[below(rng, 3)];
            std::erase_if(notes, [drop](const Note& n) { return n.step == drop; });
        }
        // Added after the velocity pass, so this pickup is rolled once and stays between 70 and
        // 86.
        if (rng.chance(60)) notes.push_back(plainHit(31, vel(78, rng, 8), true));
    }
    sortDedup(notes);
    return {name, notes};
}

// The hits of a rulebook percussion family at the shaker's level. A family
// with fewer velocities than steps plays only the steps that have one.
HitList familyHits(const Ctx& ctx, const std::string& family, double level, Rng& rng) {
    // Without rules or without the family the list stays empty and no draw is taken.
    HitList hits;
    if (ctx.rules == nullptr) return hits;
    const auto it = ctx.rules->percussion_rhythm_families.find(family);
    if (it == ctx.rules->percussion_rhythm_families.end()) return hits;
    const PercFamily& f = it->second;
    const size_t count = std::min(f.steps.size(), f.velocity_pattern.size());
    // The level scales the centre but not the spread: a velocity of 60 at level 0.85 becomes 51,
    // give or take 5.
    for (size_t i = 0; i < count; ++i) hits.emplace_back(f.steps[i], vel(f.velocity_pattern[i] * level, rng, 5));
    return hits;
}

HitList accentedSixteenths(const std::array<int, 4>& accents, double level, Rng& rng) {
    HitList hits;
    for (int s = 0; s < 16; ++s) hits.emplace_back(s, vel(accents[static_cast<size_t>(s % 4)] * level, rng, 6));
    return hits;
}

Rhythm shakerRhythm(const Ctx& ctx, const Track& track, Rng& rng) {
    const std::string name = familyName(ctx, rng, "shaker", "shuffled_sixteenth");
    const std::string& group = track.group;
    const bool soft = group.size() > 4 && group.ends_with("_Soft");
    // Soft groups play every figure at 85 percent, so an accent of 72 centres on 61.2 before its
    // spread.
    const double level = soft ? 0.85 : 1.0;
    HitList hits;
    if (name == "straight_eighth") {
        hits = familyHits(ctx, "shaker_8th", level, rng);
    } else if (name == "dynamic_sixteenth") {
        hits = familyHits(ctx, "shaker_16th_soft", level, rng);
    } else if (name == "accent_offbeat") {
        hits = accentedSixteenths(kShakerOffbeatAccents, level, rng);
    } else if (name == "sparse_textural") {
        std::vector<int> pool;
        // Drawn steps leave the pool, so the 4 to 6 hits fall on different steps.
        for (int s = 0; s < 16; ++s) pool.push_back(s);
        const int count = static_cast<int>(rng.next() % 3) + 4;
        for (int k = 0; k < count; ++k) {
            const size_t i = below(rng, pool.size());
            hits.emplace_back(pool[i], vel(52 * level, rng, 8));
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        }
    } else {
        hits = accentedSixteenths(kShakerAccents, level, rng);
    }
    std::vector<Note> notes = bothBars(hits, true);
    varyBar2(notes, rng, 25, shakerBar2Steps(), 36);
    sortDedup(notes);
    return {name, notes};
}

Rhythm rideRhythm(const Track& track, Rng& rng) {
    const bool smooth = track.group == "Ride_Smooth";
    // The weights stand for quarters, eighths and offbeats in that order. A smooth ride leans to
    // the first two, other rides to the offbeats.
    const int i = weightedIndex(rng, smooth ? std::vector<double>{40, 40, 20} : std::vector<double>{15, 35, 50});
    HitList hits;
    std::string name;
    if (i == 0) {
        name = "quarters";
        for (int s : {0, 4, 8, 12}) hits.emplace_back(s, vel(84, rng, 6));
    } else if (i == 1) {
        name = "eighths";
        for (int b = 0; b < 8; ++b) hits.emplace_back(2 * b, b % 2 == 0 ? vel(70, rng, 5) : vel(90, rng, 5));
    } else {
        name = "offbeats";
        for (int s : {2, 6, 10, 14}) hits.emplace_back(s, vel(90, rng, 6));
    }
    // No sortDedup is needed, because each figure is built in rising order without repeats and
    // bothBars keeps that order.
    return {name, bothBars(hits, false)};
}

Rhythm clapFillRhythm(Rng& rng) {
    const int i = weightedIndex(rng, {3, 3, 4});
    std::vector<Note> notes;
    for (int s : clapTrapOptions()[static_cast<size_t>(i)]) notes.push_back(plainHit(s, vel(96, rng, 10), true));
    return {"end_phrase_clap_trap", notes};
}

// Plays one to three of the last three steps. The count cannot exceed the pool, so below() is not
// called with 0, and the sort is needed because steps are drawn in any order.
Rhythm snareFillRhythm(Rng& rng) {
    std::vector<int> pool{29, 30, 31};
    const int count = static_cast<int>(rng.next() % 3) + 1;
    std::vector<Note> notes;
    for (int k = 0; k < count; ++k) {
        const size_t i = below(rng, pool.size());
        notes.push_back(plainHit(pool[i], vel(92, rng, 12), true));
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
    }
    sortDedup(notes);
    return {"end_phrase_snare_trap", notes};
}

// The tamb layer doubles the loop's first clap on its backbeat steps.
Rhythm tambOverlayRhythm(const Loop& loop, Rng& rng) {
    std::vector<int> source;
    const auto clap = std::find_if(loop.tracks.begin(), loop.tracks.end(),
                                   [](const Track& t) { return t.role == Role::Clap; });
    // The clap must already be in the loop with its notes. Its fills and ghosts are ignored: only
    // steps 4 and 12 of either bar are copied.
    if (clap != loop.tracks.end())
        for (const Note& n : clap->notes)
            if (n.step % 16 == 4 || n.step % 16 == 12) source.push_back(n.step);
    // Used when there is no clap or it has no hit on those steps, so the layer still has a
    // backbeat to play.
    if (source.empty()) source = {4, 12, 20, 28};
    const bool skipBar1 = rng.chance(35);
    std::vector<Note> notes;
    for (int s : source) {
        // Skipped hits take no draws, so the velocities of bar 2 depend on whether bar 1 plays.
        if (skipBar1 && s < 16) continue;
        Note n = plainHit(s, vel(100, rng, 8), false);
        n.nudge_ms = static_cast<float>(rng.uniform() * 10);
        notes.push_back(n);
    }
    return {"clap_layer", notes};
}

}  // namespace

// Takes exactly one draw whatever the centre and spread, so retuning a velocity does not shift
// later draws. With centre 92, spread 6 and a draw of 0.75 the result is 9 - 6 + 92 = 95. The
// result is never 0.
int vel(double centre, Rng& rng, double spread) {
    const double u = rng.uniform();
    const double x = u * (2 * spread) - spread + centre;
    // Clamping first gives the same result (the bounds are whole numbers) and
    // keeps a far-off centre from overflowing the int. std::round is exact:
    // halves away from zero, the same bits everywhere.
    return static_cast<int>(std::round(std::clamp(x, 1.0, 127.0)));
}

// Expects steps 0 to 15. Bar 2 is an exact copy 16 steps later, including velocities, so makers
// that want the bars to differ must vary the notes afterwards.
std::vector<Note> bothBars(const HitList& hits, bool swingOdd) {
    std::vector<Note> notes;
    notes.reserve(hits.size() * 2);
    for (int bar = 0; bar < 2; ++bar)
        for (const auto& [s, v] : hits) notes.push_back(plainHit(s + 16 * bar, v, swingOdd && odd(s)));
    return notes;
}

// At most one change to bar 2: with pct percent chance it either adds a hit from steps or removes
// one. The number of draws depends on the path taken, so callers must keep its place in their draw
// order.
void varyBar2(std::vector<Note>& notes, Rng& rng, double pct, const std::vector<int>& steps, int velocity) {
    if (!(rng.uniform() * 100 < pct)) return;
    if (rng.uniform() * 100 < 55) {
        // An empty step list has nothing to add (and takes no draw).
        if (steps.empty()) return;
        const int s = steps[below(rng, steps.size())] + 16;
        // An occupied step is left as it is; no other step is tried.
        if (std::any_of(notes.begin(), notes.end(), [s](const Note& n) { return n.step == s; })) return;
        notes.push_back(plainHit(s, velocity, odd(s)));
        return;
    }
    std::vector<size_t> offBeats;
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].step > 15 && notes[i].step % 4 != 0) offBeats.push_back(i);
    // Bar 2 keeps at least two hits off the quarter beats, and hits on the quarter beats are never
    // candidates for removal.
    if (offBeats.size() < 3) return;
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(offBeats[below(rng, offBeats.size())]));
}

// The stable sort keeps notes of equal step in the order they were pushed, and unique keeps the
// first of them. Makers therefore push main hits before decorations. Afterwards the steps strictly
// rise.
void sortDedup(std::vector<Note>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.step < b.step; });
    const auto end = std::unique(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.step == b.step; });
    notes.erase(end, notes.end());
}

bool isBackbeat(const Loop& loop, const Track& track) {
    switch (track.role) {
    case Role::Clap:
    case Role::Snare:
    case Role::Rim: return true;
    default: return isSnapBackbeat(loop, track);
    }
}

// Clap outranks snare, snare outranks rim, and a snap counts only when none of them plays; within
// a role the first track wins. The pointer leads into loop.tracks, so it must not be kept while
// tracks are added or removed.
const Track* mainBackbeat(const Loop& loop) {
    for (Role role : {Role::Clap, Role::Snare, Role::Rim})
        for (const Track& t : loop.tracks)
            if (t.role == role) return &t;
    for (const Track& t : loop.tracks)
        if (isSnapBackbeat(loop, t)) return &t;
    return nullptr;
}

// The first source that answers wins: phrase crash, wp2 rhythm, the style's own part, then the
// maker for the role. They share one stream, so their order is part of what a seed produces.
Rhythm makePattern(const Ctx& ctx, const Loop& loop, const Track& track, Rng& rng) {
    // Under wp3 the crash plays the arrangement's phrase accents instead.
    if (loop.rules_version > 4 && track.role == Role::Crash) return {"phrase_accent", {}};
    if (wp2On(ctx)) {
        Rhythm dictated;
        if (wp2Pattern(ctx, loop, track, rng, dictated)) return dictated;
    }
    if (ctx.style != nullptr && ctx.style->engine == "patterns") {
        // A patterns style with no part for this track falls through to the role makers below.
        if (const Part* part = partFor(*ctx.style, track)) return patternPart(ctx, loop, *part, rng);
    }
    switch (track.role) {
    case Role::Kick: return kickRhythm(ctx, rng);
    case Role::Clap:
    case Role::Snare:
    case Role::Rim:
    case Role::Snap:
        // A snap may go either way: the backbeat when isBackbeat accepts it, otherwise a layer or
        // ghost figure.
        if (isBackbeat(loop, track)) return backbeatRhythm(loop, track, rng);
        if (track.role == Role::Snap) return snapRhythm(rng);
        return {"none", {}};  // clap, snare and rim always carry the backbeat
    case Role::ClosedHat: return closedHatRhythm(ctx, rng);
    case Role::OpenHat: return openHatRhythm(ctx, rng);
    case Role::Shaker: return shakerRhythm(ctx, track, rng);
    case Role::Ride: return rideRhythm(track, rng);
    // Reached only under rules version 4 or lower, and gives one hit at the start of the two bars.
    case Role::Crash: return {"downbeat_accent", {plainHit(0, vel(100, rng, 6), false)}};
    case Role::PercLow:
    case Role::PercMid:
    case Role::PercHigh:
    case Role::Tom: return percPattern(ctx, loop, track, rng);
    case Role::ClapFill: return clapFillRhythm(rng);
    case Role::SnareFill: return snareFillRhythm(rng);
    case Role::TambOverlay: return tambOverlayRhythm(loop, rng);
    case Role::ReverseClap:
    case Role::ReverseHat: return {track.rhythm, track.notes};  // wp5 writes their notes
    }
    return {"none", {}};
}

}  // namespace tbx
