/*
 * Chooses the group of samples a part plays, and one sample from a group. chooseGroup answers for
 * a role: styles whose engine is "patterns" go through their part list to choosePartGroup, other
 * styles through weight tables, slot tables or a set group name. pickSample turns a group into a
 * sample id. The group choices return false when nothing fits and write category and group only on
 * success, so a caller must check the result. Draws come from the caller's rng, and their number
 * depends on the path taken, so the order of calls shapes later results.
 */
#include "generator/sound_choice.h"

#include <algorithm>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbx {

namespace {

const char* const kMidSweet = "Perc_Mids_Sweet";
const char* const kClap4x4 = "Clap_4x4_EDM";

bool holds(const Ctx& ctx, const std::string& group) { return ctx.catalog->groupSize(group) > 0; }

bool specialOnly(const Ctx& ctx, const std::string& group) { return ctx.rules->special_only.count(group) > 0; }

// The weighted choice among a category's families. `slots` null means no slot
// list; an empty list admits nothing.
bool familyChoice(const Ctx& ctx, Rng& rng, const std::string& categoryName, const std::vector<std::string>* slots,
                  const KeyFilter& filter, std::string& category, std::string& group) {
    const auto& families = ctx.style->sample_family_weights_pct_if_role_selected;
    const auto table = families.find(categoryName);
    if (table == families.end()) return false;
    const bool wp2 = wp2On(ctx);
    const std::string g = pickKey(rng, table->second, [&](const std::string& name) {
        if (specialOnly(ctx, name)) return false;
        if (!holds(ctx, name)) return false;
        if (slots != nullptr && std::find(slots->begin(), slots->end(), name) == slots->end()) return false;
        // Callers hand a filter only when the package rules apply, so without
        // them it is not asked.
        if (wp2) {
            if (!wp2BankAllowed(ctx, name, ctx.bpm, true)) return false;
            if (filter && !filter(name)) return false;
        }
        return true;
    });
    if (g.empty()) return false;
    group = g;
    category = categoryName;
    return true;
}

// Unlike familyChoice it is given no category, so it looks one up from the drawn group. The bank
// test here runs in every case; callers come here only with the wp2 rules on.
bool slotChoice(const Ctx& ctx, Rng& rng, const std::map<std::string, double>& weights, const KeyFilter& filter,
                std::string& category, std::string& group) {
    const std::string g = pickKey(rng, weights, [&](const std::string& name) {
        return !specialOnly(ctx, name) && holds(ctx, name) && wp2BankAllowed(ctx, name, ctx.bpm, false) &&
               (!filter || filter(name));
    });
    if (g.empty()) return false;
    group = g;
    category = ctx.rules->categoryOf(g);
    return true;
}

// Takes no draw and asks no filter: the group is used whenever it holds samples.
bool fixedGroup(const Ctx& ctx, const std::string& name, std::string& category, std::string& group) {
    if (!holds(ctx, name)) return false;
    group = name;
    category = ctx.rules->categoryOf(name);
    return true;
}

// A style without this slot gives an empty list, which makes familyChoice admit nothing; a null
// pointer there would lift the slot limit altogether.
std::vector<std::string> slotList(const Style& style, const std::string& kind, bool avoidMidSweet) {
    std::vector<std::string> list;
    const auto it = style.percussion_subgroup_eligibility_by_slot.find(kind);
    if (it == style.percussion_subgroup_eligibility_by_slot.end()) return list;
    for (const std::string& g : it->second)
        if (!(avoidMidSweet && g == kMidSweet)) list.push_back(g);
    return list;
}

// Percussion and tom roles: the style's wp2 slot weights when it has the
// slot, else its family table limited to the slot list.
bool slotRole(const Ctx& ctx, Rng& rng, const std::string& kind, const char* familyCategory, bool avoidMidSweet,
              const KeyFilter& filter, std::string& category, std::string& group) {
    if (wp2On(ctx)) {
        const auto& slots = ctx.style->wp2.slots;
        const auto it = slots.find(kind);
        // A slot found here is final: when nothing in it is admitted the role gets no group, and
        // the family table is not tried. avoidMidSweet has no effect on this path.
        if (it != slots.end()) return slotChoice(ctx, rng, it->second, filter, category, group);
    }
    const std::vector<std::string> list = slotList(*ctx.style, kind, avoidMidSweet);
    return familyChoice(ctx, rng, familyCategory, &list, filter, category, group);
}

bool partBasedGroup(const Ctx& ctx, Rng& rng, Role role, const KeyFilter& filter, std::string& category,
                    std::string& group) {
    for (const Part& part : ctx.style->parts) {
        Role r;
        // The first part with this role decides, even when it finds no group; the fallbacks below
        // serve only roles that no part names.
        if (roleFromKey(part.role, r) && r == role) return choosePartGroup(ctx, rng, part, category, group, filter);
    }
    if (role == Role::Crash) {
        if (!wp3On(ctx) || ctx.style->wp3.banks.empty()) return false;
        const std::string g = pickKey(rng, ctx.style->wp3.banks, [&](const std::string& name) {
            return holds(ctx, name) && (!filter || filter(name));
        });
        if (g.empty()) return false;
        group = g;
        category = "CRASH";
        return true;
    }
    if (role == Role::ClapFill && holds(ctx, "Clap_Trap_Short")) {
        group = "Clap_Trap_Short";
        category = "CLAP";
        return true;
    }
    return false;
}

// Whether every bar of every pattern hits each beat of the style's bar.
bool patternsFourOnFloor(const Style& style, const Part& part) {
    // Beats of 4 steps in a 16-step bar ask for hits on 0, 4, 8 and 12. A beat below 2 counts as
    // 1, which keeps the loop moving and asks for a hit on every step. A part without patterns
    // passes, so the caller checks for that first.
    const int beat = style.beat_steps < 2 ? 1 : style.beat_steps;
    for (const PartPattern& pattern : part.patterns)
        for (const auto& bar : pattern.bars)
            for (int p = 0; p < style.steps_per_bar; p += beat) {
                const bool hit = std::any_of(bar.begin(), bar.end(), [&](const auto& h) { return h.first == p; });
                if (!hit) return false;
            }
    return true;
}

// A two-bar loop that plays the fixed part's first pattern, for asking
// whether a bank suits that rhythm.
Loop scratchLoop(const Ctx& ctx, const Part& part) {
    const Style& style = *ctx.style;
    Loop loop;
    loop.genre = style.id;
    loop.lib = ctx.catalog->version >= 3 ? 3 : 2;
    loop.rules_schema = ctx.rules->schema_version;
    loop.rules_version = rulesVersionFor(ctx);
    loop.bars = 2;
    loop.steps_per_bar = style.steps_per_bar;
    loop.beat_steps = style.beat_steps;
    Track track;
    track.id = part.id;
    roleFromKey(part.role, track.role);
    track.category = part.category;
    if (!part.patterns.empty() && !part.patterns.front().bars.empty()) {
        const auto& bars = part.patterns.front().bars;
        // A one-bar pattern is played twice to fill the two bars.
        const auto& second = bars.size() > 1 ? bars[1] : bars[0];
        for (const auto& [step, vel] : bars[0]) {
            Note n;
            n.step = step;
            n.vel = vel;
            track.notes.push_back(n);
        }
        for (const auto& [step, vel] : second) {
            Note n;
            // Steps count from the start of the loop: step 4 of the second bar is 20 when a bar
            // has 16 steps.
            n.step = step + style.steps_per_bar;
            n.vel = vel;
            track.notes.push_back(n);
        }
    }
    loop.tracks.push_back(std::move(track));
    return loop;
}

}  // namespace

// Needs rules, style and catalog, and gives no group without them. avoidMidSweet matters only for
// the three percussion roles and the tom, and only while the slot list is in use.
bool chooseGroup(const Ctx& ctx, Rng& rng, Role role, bool avoidMidSweet, std::string& category, std::string& group,
                 const KeyFilter& filter) {
    if (ctx.rules == nullptr || ctx.style == nullptr || ctx.catalog == nullptr) return false;
    if (ctx.style->engine == "patterns") return partBasedGroup(ctx, rng, role, filter, category, group);

    switch (role) {
        case Role::Kick: return familyChoice(ctx, rng, "KICK", nullptr, filter, category, group);
        case Role::Clap: return familyChoice(ctx, rng, "CLAP", nullptr, filter, category, group);
        case Role::Snare: return familyChoice(ctx, rng, "SNARE", nullptr, filter, category, group);
        case Role::Snap: return familyChoice(ctx, rng, "SNAP", nullptr, filter, category, group);
        case Role::ClosedHat: return familyChoice(ctx, rng, "CLOSED_HAT", nullptr, filter, category, group);
        case Role::OpenHat: return familyChoice(ctx, rng, "OPEN_HAT", nullptr, filter, category, group);
        case Role::Shaker: return familyChoice(ctx, rng, "SHAKER", nullptr, filter, category, group);
        case Role::Ride: return familyChoice(ctx, rng, "RIDE", nullptr, filter, category, group);
        case Role::Crash: return familyChoice(ctx, rng, "CRASH", nullptr, filter, category, group);
        case Role::Rim:
            // Without a rim table of its own the style falls back to one set group; a rim table
            // that admits nothing does not.
            if (wp2On(ctx) && !ctx.style->wp2.rim.empty())
                return slotChoice(ctx, rng, ctx.style->wp2.rim, filter, category, group);
            return fixedGroup(ctx, "Snare_Rimshot", category, group);
        case Role::PercLow: return slotRole(ctx, rng, "low", "PERC", avoidMidSweet, filter, category, group);
        case Role::PercMid: return slotRole(ctx, rng, "mid", "PERC", avoidMidSweet, filter, category, group);
        case Role::PercHigh: return slotRole(ctx, rng, "high", "PERC", avoidMidSweet, filter, category, group);
        case Role::Tom: return slotRole(ctx, rng, "tom", "TOM", avoidMidSweet, filter, category, group);
        case Role::ClapFill: return fixedGroup(ctx, "Clap_Trap_Short", category, group);
        case Role::SnareFill: return fixedGroup(ctx, ctx.rules->bank("Snare_Short_Trap"), category, group);
        case Role::TambOverlay: return fixedGroup(ctx, "Perc_High_Tamb_Reverb", category, group);
        case Role::ReverseClap:
        case Role::ReverseHat: return false;
    }
    return false;
}

// Draws first among the part's own families by weight, then, when none of them has both a positive
// weight and samples, among the category's inventory with equal odds. Each stage collects its
// candidates before drawing, so a stage with none takes no step, and a successful choice costs
// exactly one.
bool choosePartGroup(const Ctx& ctx, Rng& rng, const Part& part, std::string& category, std::string& group,
                     const KeyFilter& filter) {
    if (ctx.rules == nullptr || ctx.style == nullptr || ctx.catalog == nullptr) return false;
    const bool wp2 = wp2On(ctx);
    const bool fourOnFloor =
        wp2 && part.category == "KICK" && !part.patterns.empty() && patternsFourOnFloor(*ctx.style, part);

    Loop scratch;
    // Built under the same condition in which admits reads it, because front() relies on the one
    // track added there.
    if (wp2 && part.fixed) scratch = scratchLoop(ctx, part);

    auto admits = [&](const std::string& g) {
        if (!wp2) return true;
        if (!wp2BankAllowed(ctx, g, ctx.bpm, fourOnFloor)) return false;
        if (filter && !filter(g)) return false;
        if (part.role == "clap" && g == kClap4x4) return false;
        // A fixed part keeps its rhythm, so the bank has to suit the notes; kClap4x4 is exempt
        // from this test, though not from the ones above.
        if (part.fixed && g != kClap4x4 && !wp2FitsRhythm(ctx, scratch, scratch.tracks.front(), g)) return false;
        return true;
    };

    std::vector<const std::string*> names;
    std::vector<double> weights;
    bool presentFamily = false;
    for (const auto& [name, w] : part.families) {
        if (!(w > 0) || !holds(ctx, name)) continue;
        // Set before the rules are asked, so that families refused by them can be told from
        // families without samples.
        presentFamily = true;
        if (!admits(name)) continue;
        names.push_back(&name);
        weights.push_back(w);
    }
    int drawn = rng.weighted(weights);
    if (drawn >= 0) {
        group = *names[static_cast<size_t>(drawn)];
        category = part.category;
        return true;
    }
    // The package rules refused every group the part names: leave the part
    // out rather than give it a sound outside its families.
    if (wp2 && presentFamily) return false;

    // With the wp2 rules on, this is reached only when no family of positive weight holds samples.
    names.clear();
    weights.clear();
    const auto inventory = ctx.rules->inventory.find(part.category);
    if (inventory != ctx.rules->inventory.end()) {
        for (const auto& entry : inventory->second) {
            const std::string& name = entry.first;
            if (specialOnly(ctx, name) || !holds(ctx, name) || !admits(name)) continue;
            if (wp2 && wp2SpecialBank(ctx, name)) continue;
            names.push_back(&name);
            weights.push_back(1.0);
        }
    }
    drawn = rng.weighted(weights);
    if (drawn < 0) return false;
    group = *names[static_cast<size_t>(drawn)];
    category = part.category;
    return true;
}

// Collects the candidates in catalog order, then takes one by position. current is left out, so
// the result differs from it whenever there is another candidate, and it comes back unchanged,
// without a draw, when there is none.
std::string pickSample(const Ctx& ctx, Rng& rng, const std::string& group, const std::string& current) {
    if (ctx.rules == nullptr || ctx.catalog == nullptr) return current;
    const std::string cat = ctx.rules->categoryOf(group);
    const bool wp2Loaded = ctx.rules->wp2.loaded;
    const bool wp2 = wp2On(ctx);
    static const std::string kNoStyle;
    const std::string& styleId = ctx.style != nullptr ? ctx.style->id : kNoStyle;
    const std::vector<Sample>& samples = ctx.catalog->samples();

    // The group's own samples and the own sounds that may stand in for any
    // group of the category, merged into catalog order. An own sound of the
    // group is in both lists and counts once, as a sample of the group.
    const std::vector<int32_t>& exact = ctx.catalog->groupMembers(group);
    const std::vector<int32_t>& own = ctx.catalog->ownWithGenres(cat);
    std::vector<int32_t> candidates;
    candidates.reserve(exact.size() + own.size());
    size_t ei = 0;
    size_t oi = 0;
    while (ei < exact.size() || oi < own.size()) {
        int32_t index;
        // Both lists must ascend for this merge: 2, 5, 9 and 5, 7 come out as 2, 5, 7, 9, with the
        // shared 5 taken from exact and skipped in own.
        if (oi >= own.size() || (ei < exact.size() && exact[ei] <= own[oi])) {
            index = exact[ei++];
            if (oi < own.size() && own[oi] == index) ++oi;
        } else {
            index = own[oi++];
        }
        const Sample& s = samples[static_cast<size_t>(index)];
        if (s.id == current || !allowedInStyle(s, styleId)) continue;
        if (s.group != group) {
            if (wp2Loaded && !wp2BankAllowed(ctx, s.group, ctx.bpm, s.category == "KICK")) continue;
            if (wp2 && !wp2SameRhythmKind(s.group, s.shaker, group)) continue;
        }
        candidates.push_back(index);
    }
    if (candidates.empty()) return current;

    if (ctx.own_share >= 0) {
        const auto ownCount = static_cast<size_t>(std::count_if(
            candidates.begin(), candidates.end(), [&](int32_t i) { return samples[static_cast<size_t>(i)].user; }));
        const size_t libraryCount = candidates.size() - ownCount;
        // The share splits two non-empty sides; when one is missing, the plain draw below applies
        // and takes one step instead of two.
        if (ownCount > 0 && libraryCount > 0) {
            // A share of 25 takes an own sound for draws below 0.25, and a share of 0 never does.
            // Both steps are taken in either case, first for the side and then for the position.
            const bool takeOwn = ctx.own_share > rng.uniform() * 100.0;
            const size_t pick = rng.next() % (takeOwn ? ownCount : libraryCount);
            size_t seen = 0;
            for (const int32_t i : candidates) {
                if (samples[static_cast<size_t>(i)].user != takeOwn) continue;
                // seen counts only samples of the chosen side: with pick at 1 the second of them
                // is returned.
                if (seen++ == pick) return samples[static_cast<size_t>(i)].id;
            }
        }
    }
    return samples[static_cast<size_t>(candidates[rng.next() % candidates.size()])].id;
}

}  // namespace tbx
