/*
 * Adjusts shaker parts to the hats they play with. shakerRoles goes through the tracks and looks
 * up the kind of each shaker's sample: an open shaker that is too busy, or that plays beside dense
 * open hats, gets a fast sample or a new offbeat rhythm, and a fast shaker under dense closed hats
 * is turned down. Tags appended to the rhythm name record a rewrite or a gain cut, so a second
 * call does not repeat it. Tracks are changed in place, one after the other.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "generator/finish.h"
#include "generator/finish_steps.h"
#include "library/catalog.h"
#include "rules/style.h"

namespace tbx {

namespace finishing {

namespace {

constexpr int kFastShaker = 1;
constexpr int kOpenShaker = 2;

// Open hats this busy leave no room for an open shaker's own figure.
constexpr double kDenseOpenHat = 3.5;
// An open shaker above this many hits per bar is too busy for its sound.
constexpr double kBusyOpenShaker = 4.5;
constexpr double kDenseClosedHat = 12;
constexpr double kSwapPct = 60;
constexpr float kFastUnderHats = 0.85f;

// Fast shakers of the groups a family table admits. Visiting the groups
// instead of the whole catalog gives the same set once sorted.
void addFastShakers(const Catalog& catalog, const std::string& styleId, const std::map<std::string, double>& families,
                    std::vector<std::string>& out) {
    for (const auto& [group, weight] : families) {
        if (!(weight > 0)) continue;
        for (int32_t i : catalog.groupMembers(group)) {
            const Sample& s = catalog.samples()[static_cast<size_t>(i)];
            if (s.category == "SHAKER" && s.shaker == kFastShaker && allowedInStyle(s, styleId)) out.push_back(s.id);
        }
    }
}

bool anyDenser(const Loop& loop, Role role, double atLeast) {
    return std::any_of(loop.tracks.begin(), loop.tracks.end(),
                       [&](const Track& t) { return t.role == role && density(loop, t) >= atLeast; });
}

bool fixedPart(const Style* style, const std::string& id) {
    if (style == nullptr) return false;
    return std::any_of(style->parts.begin(), style->parts.end(),
                       [&](const Part& p) { return p.id == id && p.fixed; });
}

// Decides between a new sample and a new rhythm. lock_sample rules out the swap and a fixed part
// rules out the rewrite, so a part with both is left as it is. Only a busy part with neither draws
// for the choice, with a 60 percent chance of the swap.
void openShaker(const Ctx& ctx, Loop& loop, Track& track) {
    const bool denseOpenHats = anyDenser(loop, Role::OpenHat, kDenseOpenHat);
    const bool fixed = fixedPart(ctx.style, track.id);
    Rng r = Rng::sub(loop.key(), track.id + ":shaker-role");
    bool rewrite = false;
    if (density(loop, track) > kBusyOpenShaker) {
        bool swap = false;
        if (track.lock_sample)
            rewrite = true;
        else if (fixed)
            swap = true;
        else if (r.chance(kSwapPct))
            swap = true;
        else
            rewrite = true;
        if (swap) {
            const std::vector<std::string> fast = fastShakers(ctx);
            if (!fast.empty()) {
                const std::string& id = fast[r.next() % fast.size()];
                const int32_t idx = ctx.catalog->byId(id);
                track.sample = id;
                track.group = ctx.catalog->samples()[static_cast<size_t>(idx)].group;
                return;
            }
            // With no fast shaker to swap in, the rhythm is replaced instead, unless the part is
            // fixed.
            rewrite = true;
        }
    } else {
        rewrite = denseOpenHats;
    }
    // A fixed part's rhythm is the style's own; it is never rewritten.
    if (!rewrite || fixed) return;
    // The rhythm draws continue on the same stream, after any draw for the swap, so another draw
    // above would change the notes.
    track.notes = offbeatShaker(loop, denseOpenHats, r);
    track.rhythm += "+open";
}

}  // namespace

std::vector<std::string> fastShakers(const Ctx& ctx) {
    std::vector<std::string> out;
    if (ctx.style == nullptr || ctx.catalog == nullptr) return out;
    const Style& style = *ctx.style;
    const auto shaker = style.sample_family_weights_pct_if_role_selected.find("SHAKER");
    if (shaker != style.sample_family_weights_pct_if_role_selected.end())
        addFastShakers(*ctx.catalog, style.id, shaker->second, out);
    for (const Part& part : style.parts)
        if (part.category == "SHAKER") addFastShakers(*ctx.catalog, style.id, part.families, out);
    // A sample can be reached through the SHAKER table and through several parts. Sorting by id
    // before removing duplicates gives each one a single place and makes the indexed pick in
    // openShaker independent of the order of visits.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Note> offbeatShaker(const Loop& loop, bool denseOpenHats, Rng& r) {
    const int bar = barLength(loop);
    const int pulse = loop.beat_steps < 3 ? 2 : loop.beat_steps;
    // With 4 steps to a beat in a 16-step bar the offbeats are 2, 6, 10 and 14; beats below 3
    // steps use a pulse of 2, which gives the odd steps.
    const int half = pulse / 2;
    std::vector<int> offbeats;
    for (int p = half; p < bar; p += pulse) offbeats.push_back(p);
    const size_t n = offbeats.size();

    enum class Figure { All, Alternate, Random, Last };
    const uint64_t m = r.next() % 100;
    Figure figure;
    if (denseOpenHats)
        figure = m < 60 ? Figure::Alternate : Figure::Last;
    else if (m < 40)
        figure = Figure::All;
    else if (m < 70)
        figure = Figure::Alternate;
    else if (m < 90)
        figure = Figure::Random;
    else
        figure = Figure::Last;

    std::vector<Note> notes;
    std::vector<int> picked;
    for (int b = 0; b < loop.bars; ++b) {
        picked.clear();
        switch (figure) {
            case Figure::All:
                picked = offbeats;
                break;
            case Figure::Alternate: {
                // The start is drawn anew for each bar: offbeats 2, 6, 10, 14 give 2 and 10, or 6
                // and 14.
                const size_t start = r.uniform() * 100 < 50 ? 0 : 1;
                for (size_t i = start; i < n; i += 2) picked.push_back(offbeats[i]);
                break;
            }
            case Figure::Random: {
                // The count of 1 to 3 is drawn even when the bar has no offbeats; repeated
                // positions are merged below, so fewer notes can sound.
                const uint64_t k = r.next() % 3 + 1;
                if (n == 0) break;
                for (uint64_t i = 0; i < k; ++i) picked.push_back(offbeats[r.next() % n]);
                break;
            }
            case Figure::Last:
                // Plays only in every second bar, unless the loop has a single bar, which would
                // otherwise stay silent.
                if (n > 0 && (b % 2 == 1 || loop.bars == 1)) picked.push_back(offbeats.back());
                break;
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (int p : picked) notes.push_back(passNote(b * bar + p, p == offbeats.back() ? 100 : 88, true));
    }
    return notes;
}

}  // namespace finishing

void shakerRoles(const Ctx& ctx, Loop& loop) {
    using namespace finishing;
    if (loop.rules_version > 3 || ctx.catalog == nullptr) return;
    for (Track& track : loop.tracks) {
        if (track.role != Role::Shaker || track.lock_midi || carries(track.rhythm, "+open")) continue;
        const int32_t idx = ctx.catalog->byId(track.sample);
        if (idx < 0) continue;
        const int kind = ctx.catalog->samples()[static_cast<size_t>(idx)].shaker;
        if (kind == kOpenShaker) {
            openShaker(ctx, loop, track);
        } else if (kind == kFastShaker) {
            // The tag keeps the gain from being multiplied by 0.85 again on a later call.
            if (anyDenser(loop, Role::ClosedHat, kDenseClosedHat) && !carries(track.rhythm, "+fastq")) {
                track.gain_pct *= kFastUnderHats;
                track.rhythm += "+fastq";
            }
        }
    }
}

}  // namespace tbx
