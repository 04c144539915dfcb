// Writing a fill (rules version 3 and up): the frame every kind shares and the
// five oldest kinds. The draws of each kind, their order and the exits that
// take no draw decide which fill a saved loop plays: they must not move.

#include "arrange/fill_write.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "arrange/bars34.h"
#include "arrange/fill_ctx.h"
#include "generator/gates.h"
#include "packages/snare_roll.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace fillw {

namespace {

// The style as the package lookups see it: the library-3 rulebook when the
// compiled-in one carries it.
const Style* styleOf(const Loop& loop) {
    const Rules& base = Rules::embedded();
    return (base.library3_rules ? *base.library3_rules : base).style(loop.genre);
}

// Compares whole names, so an empty group, as set for a loop without a style, is not loose.
bool looseFamily(std::string_view group) {
    constexpr std::array<std::string_view, 7> kLoose = {
        "Hip-hop & Trap", "Breaks & Bass", "Pop & Rock", "Disco & Funk", "Downtempo & Jazz", "Africa", "Latin & Caribbean",
    };
    return std::find(kLoose.begin(), kLoose.end(), group) != kLoose.end();
}

// The order of the roles is the order of preference: an earlier role wins even when a track of a
// later role comes first in the loop.
Track* firstOf(Loop& loop, std::initializer_list<Role> roles) {
    for (Role r : roles)
        if (Track* t = firstUnmuted(loop, r)) return t;
    return nullptr;
}

// The velocity the tom contours and the generic run share: a rise of 30 over
// the run from 74.
int runBase(int j, int n) { return (j * 30) / (std::max(n, 2) - 1) + 74; }

// Pitch offset of a tom tier (0 high .. 3 lowest).
int tomTier(int tier) {
    constexpr int kTomTier[4] = {0, -3, -6, -9};
    return kTomTier[std::clamp(tier, 0, 3)];
}

// Only the first len entries of tiers are read; 0 is the highest tom.
struct Contour {
    const char* name;
    int len;
    int tiers[6];
};

// The position in this table matters: tomContour builds its weights in this order and treats
// entries 0 and 2 specially.
constexpr Contour kContours[] = {
    {"HHMMLL", 6, {0, 0, 1, 1, 2, 2}},
    {"HMLL", 4, {0, 1, 2, 2}},
    {"HHMLL", 5, {0, 0, 1, 2, 2}},
    {"MHML", 4, {1, 0, 1, 2}},
};

// The rulebook's tom contours; false, without a draw, when none can play in
// this bar (the caller then writes the generic run).
bool tomContour(FillCtx& c, Track& tom) {
    const Wp2Global& g = wp2Global();
    std::vector<double> weights;
    weights.reserve(std::size(kContours));
    for (const Contour& k : kContours) {
        const auto it = g.tom_contour.find(k.name);
        const double w = it != g.tom_contour.end() ? it->second : 0.0;
        // A contour longer than the bar gets weight 0, so a 4-step bar can only play HMLL or MHML.
        weights.push_back(k.len <= c.barSteps ? w : 0.0);
    }
    const int pick = c.rng.weighted(weights);
    if (pick < 0) return false;
    const Contour& k = kContours[pick];
    const int n = k.len;
    const int first = c.barEnd - n;
    // A locked part keeps its own notes, and the contour's hits are then merged into them by
    // hitAt.
    if (!tom.lock_midi) clearRange(tom, first, c.barEnd);
    // The rulebook's velocities are used for HHMMLL alone, and only when there is exactly one per
    // stroke; otherwise runBase supplies them.
    const bool ownVelocities = pick == 0 && g.tom_contour_velocity.size() == static_cast<size_t>(n);
    for (int j = 0; j < n; ++j) {
        int base = ownVelocities ? g.tom_contour_velocity[j] : runBase(j, n);
        // The second stroke of HHMLL is a ghost between the two highs.
        if (pick == 2 && j == 1) base = 52;
        const int vel = base + static_cast<int>(c.rng.next() % 5);
        hitAt(tom, first + j, vel, 0.0, 1, tomTier(k.tiers[j]));
    }
    return true;
}

void tomGeneric(FillCtx& c, Track& run, bool onTom) {
    static const std::vector<double> kShapes = {26, 27, 15, 18, 6, 3, 3, 2};
    // The shape index sets the number of tiers through kTiers. On top of that, 4 and 5 bend the
    // tier order, and 6 and 7 hand every second hit to the kick or the backbeat.
    const int shape = c.rng.weighted(kShapes);
    const int span = fillSpan(c);
    const int len = shape >= 2 ? span : std::max(span, c.beat);
    const int first = c.barEnd - len;
    if (!run.lock_midi) clearRange(run, first, c.barEnd);
    // With a span of 8 and a beat of 4 in a bar ending at 16, pattern 0 takes every step, pattern
    // 1 takes 8, 10, 12, 13, 14, 15, and pattern 2 takes 8, 11, 14, 15.
    const uint64_t pattern = c.rng.next() % 3;
    std::vector<int> steps;
    steps.reserve(static_cast<size_t>(std::max(len, 0)));
    for (int s = first; s < c.barEnd; ++s) {
        const int off = s - first;
        const bool take = pattern == 0   ? true
                          : pattern == 1 ? (off % 2 == 0 || s >= c.barEnd - c.beat)
                                         : (s == c.barEnd - 1 || off % 3 == 0);
        if (take) steps.push_back(s);
    }
    const int n = static_cast<int>(steps.size());
    if (n == 0) return;
    constexpr int kTiers[8] = {4, 3, 2, 1, 3, 3, 2, 2};
    const int tiers = kTiers[shape];
    Track* accent = shape == 6 ? firstUnmuted(c.loop, Role::Kick) : shape == 7 ? c.backbeat : nullptr;
    for (int j = 0; j < n; ++j) {
        const int s = steps[j];
        // Splits the hits evenly over the tiers: 8 hits on 4 tiers give 0, 0, 1, 1, 2, 2, 3, 3.
        int tier = n == 1 ? 0 : (tiers * j) / n;
        if (shape == 5) tier = tiers - 1 - tier;  // a rising run
        // The last quarter climbs back one tier from the lowest: 12 hits on 3 tiers give four 0s,
        // four 1s, one 2 and then three 1s.
        if (shape == 4 && j >= (3 * n) / 4) tier = std::max(tiers, 2) - 2;
        const uint64_t z = c.rng.next();
        const int vel = static_cast<int>(j * 30.0 / (std::max(n, 2) - 1)) + static_cast<int>(z & 7) + 74;
        // Without the accent part (a loop with no unmuted kick for shape 6, say) the run plays its
        // odd hits itself.
        if (j % 2 == 0 || accent == nullptr)
            hitAt(run, s, vel, 0.0, 1, onTom ? tomTier(tier) : 0);
        else
            hitAt(*accent, s, std::max(vel, 7) - 6);
    }
}

}  // namespace

// The result points into loop.tracks, and FillCtx keeps one as backbeat, so the track list must
// not be changed while a fill is being written.
Track* firstUnmuted(Loop& loop, Role role) {
    for (Track& t : loop.tracks)
        if (t.role == role && !t.mute) return &t;
    return nullptr;
}

bool makeCtx(FillCtx& out, int start, FillSize size, bool chosen) {
    const Loop& loop = out.loop;
    out.barSteps = std::max(loop.steps_per_bar, 4);
    out.beat = std::max(loop.beat_steps, 2);
    out.start = start;
    out.barEnd = start + out.barSteps;
    // Uses the raw bar length while barSteps is raised to at least 4. One bar of 3 steps therefore
    // gives barEnd 4 against a total of 3 and is refused below.
    out.total = loop.steps_per_bar * loop.bars;
    // At 120 bpm this is 125 ms. Without a tempo it is 0, and nudges derived from it vanish, so
    // hitAt merges such hits with the plain one on their step.
    out.stepMs = loop.bpm > 0.0f ? 60000.0 / static_cast<double>(loop.bpm) * 0.25 : 0.0;
    out.size = size;
    out.chosen = chosen;
    if (start < 0 || out.barEnd > out.total) return false;
    const Style* style = styleOf(loop);
    // Only a view of the style's own string, so the rulebook has to outlive the context.
    out.group = style != nullptr ? std::string_view(style->group) : std::string_view();
    out.loose = looseFamily(out.group);
    out.backbeat = firstOf(out.loop, {Role::Snare, Role::Clap, Role::Rim});
    return true;
}

int fillSpan(FillCtx& c) {
    const int b = c.beat;
    const int f = std::max(b / 2, 1);
    // Repeated candidates act as weights. With a beat of 4 and a bar of 16, Subtle picks from 2,
    // 4, 4, Medium from 4, 6, 8, 8 and Strong from 8, 12, 16.
    std::array<int, 4> cand{};
    size_t count = 0;
    switch (c.size) {
        case FillSize::Subtle: cand = {f, b, b, 0}, count = 3; break;
        case FillSize::Medium: cand = {b, b + f, 2 * b, 2 * b}, count = 4; break;
        default: cand = {2 * b, 3 * b, c.barSteps, 0}, count = 3; break;
    }
    // The cap matters for short bars, where two or three beats can be longer than the bar itself.
    const int span = std::min(cand[c.rng.next() % count], c.barSteps);
    return span <= 0 ? 1 : span;
}

void hitAt(Track& track, int step, int vel, double nudgeMs, int ratchet, int pitch) {
    vel = std::clamp(vel, 1, 127);
    // Narrowed before the comparison so that the value searched for is the very value stored; a
    // double such as a third of a step could otherwise miss its equal note.
    const float nudge = static_cast<float>(nudgeMs);
    for (Note& n : track.notes) {
        if (n.step != step || n.nudge_ms != nudge) continue;
        n.vel = std::max(n.vel, vel);
        n.ratchet = std::max(n.ratchet, ratchet);
        // A pitch of 0 means no wish, so a note that already has a pitch offset keeps it.
        if (pitch != 0) n.pitch = pitch;
        return;
    }
    // The step is not checked against the loop here; cleanUp later removes notes that fall outside
    // it.
    Note n = plainHit(step, vel, ratchet == 1 && nudgeMs == 0.0 && step >= 0 && (step & 1) != 0);
    n.nudge_ms = nudge;
    n.ratchet = ratchet;
    n.pitch = pitch;
    track.notes.push_back(n);
}

// Ignores lock_midi, so a caller has to test the lock before clearing.
void clearRange(Track& track, int from, int to) {
    std::erase_if(track.notes, [from, to](const Note& n) { return n.step >= from && n.step < to; });
}

void clearHats(Loop& loop, int from, int to) {
    for (Track& t : loop.tracks)
        if (t.role == Role::ClosedHat && !t.lock_midi) clearRange(t, from, to);
}

// Looks at the first kick track even if it is muted, and counts a note of any velocity. With 16
// steps and a beat of 4 it needs steps 0, 4, 8 and 12.
bool fourOnFloor(const Loop& loop) {
    const auto kick = std::find_if(loop.tracks.begin(), loop.tracks.end(), [](const Track& t) { return t.role == Role::Kick; });
    if (kick == loop.tracks.end()) return false;
    const int last = loop.steps_per_bar < 2 ? 0 : loop.steps_per_bar - 1;
    const int every = std::max(loop.beat_steps, 1);
    for (int s = 0; s <= last; s += every) {
        const bool hit = std::any_of(kick->notes.begin(), kick->notes.end(), [s](const Note& n) { return n.step == s; });
        if (!hit) return false;
    }
    return true;
}

bool snareRoll(FillCtx& c) {
    if (c.backbeat == nullptr) return false;
    // The four-to-the-floor families keep their own loop-end rolls short.
    if (!c.chosen && c.size == FillSize::Strong && (c.group == "House" || c.group == "Techno")) c.size = FillSize::Medium;
    // From rules version 8 on, an unmuted snare_roll part can take part in the roll. It does not
    // replace the test above: without a backbeat there is still no roll.
    Track* rollPart = nullptr;
    if (c.loop.rules_version >= 8)
        for (Track& t : c.loop.tracks)
            if (t.id == "snare_roll" && t.role == Role::SnareFill && !t.mute) rollPart = &t;
    Track* main = c.backbeat;
    Track* second = nullptr;
    if (rollPart != nullptr) {
        // Either the backbeat stays the main part and the roll part is passed as second, or the
        // roll part takes over the roll completely.
        if (p27RollDenseOnly(c.loop))
            second = rollPart;
        else
            main = rollPart;
    }
    rollOn(c, *main, 56, 116, c.loose, second);
    return true;
}

bool tomRun(FillCtx& c) {
    Track* tom = firstUnmuted(c.loop, Role::Tom);
    Track* run = tom != nullptr ? tom : firstOf(c.loop, {Role::PercLow, Role::PercMid});
    if (run == nullptr) return false;
    if (tom != nullptr && c.loop.rules_version >= 4 && !wp2Global().tom_contour.empty() && tomContour(c, *tom)) return true;
    tomGeneric(c, *run, tom != nullptr);
    return true;
}

bool cymbalSwell(FillCtx& c) {
    // The arrangement's own swells leave the crash to the crash phrases.
    Track* t = !c.chosen && c.loop.rules_version >= 5 ? firstOf(c.loop, {Role::Ride, Role::OpenHat})
                                                      : firstOf(c.loop, {Role::Crash, Role::Ride, Role::OpenHat});
    if (t == nullptr) return false;
    const int span = std::max(fillSpan(c), c.beat);
    const int first = c.barEnd - span;
    if (!t->lock_midi) clearRange(*t, first, c.barEnd);
    // A ride always plays pattern 1 and spends no draw on it. Patterns 0 and 1 give the same
    // figure below.
    const uint64_t pattern = t->role == Role::Ride ? 1 : c.rng.next() % 3;
    int lo = 112;
    int hi = 123;
    // The swell ends at 40 + peak, which is two below lo while lo is at most 112: lo = 100 gives a
    // peak of 58 and a last hit of 98.
    const int peak = p27CrashVelRange(c.loop, false, lo, hi) ? std::min(lo, 112) - 42 : 70;
    const int d = std::max(span, 2) - 1;
    for (int s = first; s < c.barEnd; ++s) {
        const int k = s - first;
        const bool write = pattern == 2 ? (k % 4 == 0 || s >= c.barEnd - c.beat / 2) : (k % 2 == 0 || s >= c.barEnd - c.beat);
        if (!write) continue;
        // Squaring x holds the swell back until late: with span 8 and peak 70, the hit at k = 4
        // gets 62 and the last one 110.
        const double x = static_cast<double>(k) / d;
        hitAt(*t, s, 40 + static_cast<int>(peak * (x * x)));
    }
    Track* crash = firstUnmuted(c.loop, Role::Crash);
    // The crash belongs to the first step after the bar, so a fill that ends the loop has no place
    // for it and takes no draws here.
    if (crash != nullptr && c.barEnd < c.total && c.rng.chance(60)) {
        const uint64_t z = c.rng.next();
        // A style range read upside down must not divide by zero.
        const long long n = static_cast<long long>(hi) - lo + 1;
        hitAt(*crash, c.barEnd, n > 0 ? lo + static_cast<int>(z % static_cast<uint64_t>(n)) : lo);
    }
    return true;
}

bool kickDrop(FillCtx& c) {
    Track* kick = firstUnmuted(c.loop, Role::Kick);
    if (kick == nullptr) return false;
    // A four-to-the-floor groove loses its drive without its kicks: the drop
    // is only for the user's own choice there.
    const double dropWeight = c.chosen || !fourOnFloor(c.loop) ? 34.0 : 0.0;
    // A zero weight leaves only the added kicks and the single late kick; the modes keep their
    // numbers.
    const int mode = c.rng.weighted({dropWeight, 36.0, 30.0});
    if (mode == 1) {
        const int count = static_cast<int>(c.rng.next() % 3) + 1;
        for (int i = 0; i < count; ++i) {
            // Counts back in single or double steps: i = 2 gives barEnd - 3 or barEnd - 5. For i =
            // 0 both are the last step, but the draw is still spent.
            const int step = c.rng.uniform() * 100.0 < 50.0 ? c.barEnd - 1 - i : c.barEnd - 1 - 2 * i;
            // Kicks on a beat or at the bar's start are dropped, and a dropped one takes no
            // velocity draw.
            if (step > c.start && (step - c.start) % c.beat != 0) hitAt(*kick, step, 70 + static_cast<int>(c.rng.next() % 25));
        }
    } else if (mode == 0) {
        const int span = fillSpan(c);
        if (!kick->lock_midi) clearRange(*kick, c.barEnd - std::max(span, c.beat), c.barEnd);
        if (c.backbeat != nullptr && c.rng.chance(70)) hitAt(*c.backbeat, c.barEnd - 1, 96);
    } else {
        const bool early = c.rng.chance(50);
        // In a bar ending at 16 with a beat of 4, the kick falls on step 14, or 13 when early.
        const int step = c.barEnd - c.beat / 2 - (early ? 1 : 0);
        if (step > c.start) hitAt(*kick, step, 96 + static_cast<int>(c.rng.next() % 20));
    }
    return true;
}

bool halfTime(FillCtx& c) {
    Track* bb = c.backbeat;
    // A locked backbeat keeps its notes and skips the draws in this block, while the hat draw
    // further down is made in any case.
    if (bb != nullptr && !bb->lock_midi) {
        clearRange(*bb, c.start, c.barEnd);
        const int mid = c.start + c.barSteps / 2;
        hitAt(*bb, mid, 112);
        if (c.rng.chance(45)) {
            const uint64_t z1 = c.rng.next();
            const uint64_t z2 = c.rng.next();
            // In a 16-step bar the main hit is on step 8 and this soft one on 7 or 6. z1 sets the
            // velocity and z2 the step.
            hitAt(*bb, mid - 1 - static_cast<int>(z2 & 1), 56 + static_cast<int>(z1 % 14));
        }
        if (c.rng.chance(30)) hitAt(*bb, c.barEnd - 1, 70);
    }
    // The hats thin out with the backbeat, even where there is none.
    const int mask = c.rng.uniform() * 100.0 >= 60.0 ? 3 : 1;
    for (Track& t : c.loop.tracks) {
        if ((t.role != Role::ClosedHat && t.role != Role::Shaker) || t.lock_midi) continue;
        // Tests the offset from the bar's start: mask 1 keeps every second step, mask 3 only every
        // fourth, such as 0, 4, 8 and 12.
        std::erase_if(t.notes, [&](const Note& n) { return n.step >= c.start && n.step < c.barEnd && ((n.step - c.start) & mask) != 0; });
    }
    return true;
}

namespace {

bool writeKind(FillCtx& c, Fill kind) {
    switch (kind) {
        case Fill::SnareRoll: return snareRoll(c);
        case Fill::TomRun: return tomRun(c);
        case Fill::CymbalSwell: return cymbalSwell(c);
        case Fill::KickDrop: return kickDrop(c);
        case Fill::HalfTime: return halfTime(c);
        case Fill::Stutter: return stutter(c);
        case Fill::OpenHatLift: return openHatLift(c);
        case Fill::ClapFlam: return clapFlam(c);
        case Fill::ClapRun: return clapRun(c);
        case Fill::PercRun: return percRun(c);
        case Fill::HatRoll: return hatRoll(c);
    }
    // Reached only by a value that matches none of the cases; the loop then counts as unwritten.
    return false;
}

// Every part sorted, nothing outside the loop, and no part swollen past six
// hits per step by fills written over fills.
void cleanUp(Loop& loop, int total) {
    const size_t cap = static_cast<size_t>(6) * static_cast<size_t>(total);
    const auto byStep = [](const Note& a, const Note& b) { return a.step < b.step; };
    for (Track& t : loop.tracks) {
        // Only the step order is tested, so a part already in order keeps its same-step notes as
        // they were written.
        if (!std::is_sorted(t.notes.begin(), t.notes.end(), byStep)) sortNotes(t.notes);
        std::erase_if(t.notes, [total](const Note& n) { return n.step < 0 || n.step >= total; });
        // Must come after the sort, so that the notes cut off are the latest in the loop. A loop
        // of 32 steps keeps at most 192 notes per part.
        if (t.notes.size() > cap) t.notes.resize(cap);
    }
}

}  // namespace

}  // namespace fillw

// A bar outside the loop returns before any draw, which leaves the caller's stream where it was. A
// kind that lacks its parts skips cleanUp as well, so the loop's notes stay exactly as they came
// in.
void applyFillV3(Loop& loop, Fill kind, int start, FillSize size, Rng& rng, bool chosen) {
    fillw::FillCtx c(loop, rng);
    if (!fillw::makeCtx(c, start, size, chosen)) return;
    if (fillw::writeKind(c, kind)) fillw::cleanUp(loop, c.total);
}

}  // namespace tbx
