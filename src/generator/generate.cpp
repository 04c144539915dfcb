// The loop generator of the role-based styles and the entry point of every new
// loop. The order of draws from each stream is part of what a seed means:
// changing it changes every loop a saved seed stands for.

#include "generator/generate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/finish.h"
#include "generator/gates.h"
#include "generator/rhythm.h"
#include "generator/sound_choice.h"
#include "generator/tempo_kit.h"
#include "library/catalog.h"
#include "library/sound_map.h"
#include "model/gain.h"
#include "packages/crash.h"
#include "packages/reverse_pairs.h"
#include "packages/snare_roll.h"
#include "packages/swing_tempo.h"
#include "packages/wp2_layers.h"
#include "generator/generate_detail.h"
#include "rules/rules.h"

namespace tbx {

namespace detail {

float chooseTempo(const Style& style, uint64_t seed, float bpm) {
    if (bpm > 0) return std::clamp(bpm, 20.0f, 400.0f);  // NaN fails the test above
    return autoTempo(style, seed);
}

// Reads the rulebook and the style without a null check, so callers must have passed `usable`
// first. `bpm` is the tempo the loop plays at; `requested` serves only to mark the tempo as
// automatic or chosen.
Loop newLoop(const Ctx& ctx, uint64_t seed, float bpm, float requested) {
    Loop loop;
    loop.version = 1;
    loop.lib = ctx.catalog != nullptr && ctx.catalog->version >= 3 ? 3 : 2;
    loop.rules_schema = ctx.rules->schema_version;
    loop.genre = ctx.style->id;
    loop.seed = seed;
    loop.bpm = bpm;
    loop.bars = 2;
    loop.steps_per_bar = 16;
    loop.beat_steps = 4;
    loop.swing_ratio = 0.5f;
    loop.backbeat_mode = "none";
    loop.fill = "none";
    loop.energy = 50;
    loop.room = 35;
    loop.key_root = -1;
    loop.own_share = -1;
    loop.rules_version = wp2On(ctx) ? rulesVersionFor(ctx) : 3;
    loop.hat_choke = true;
    // Written as a negation so that a NaN request counts as automatic, in step with `chooseTempo`.
    loop.bpm_auto = !(requested > 0);
    loop.zorva_algo = 1;
    loop.zorva_amount = 0;
    loop.zorva_on = false;
    loop.processing_scale = 100;
    return loop;
}

void drawSwing(const Style& style, Rng& r, Loop& loop) {
    if (r.chance(style.swing_activation_pct_per_loop)) {
        const double lo = style.swing_ratio_pct_lo, hi = style.swing_ratio_pct_hi;
        // Percentages become a ratio: with bounds of 54 and 58, a draw of 0.5 gives 56 percent,
        // stored as 0.56.
        loop.swing_ratio = static_cast<float>((lo + r.uniform() * (hi - lo)) / 100.0);
    } else {
        loop.swing_ratio = 0.5f;
    }
}

bool usable(const Ctx& ctx) { return ctx.rules != nullptr && ctx.style != nullptr && ctx.catalog != nullptr; }

Loop unusable(const Ctx& ctx, uint64_t seed) {
    Loop loop;
    loop.seed = seed;
    loop.rules_version = 3;
    if (ctx.style == nullptr) loop.warnings.push_back("no style to generate");
    else loop.warnings.push_back("no sounds to generate with");
    return loop;
}

bool holds(const Ctx& ctx, const std::string& group) { return ctx.catalog->groupSize(group) > 0; }

bool usedByAnother(const Loop& loop, const std::string& sample) {
    for (const Track& t : loop.tracks)
        if (t.sample == sample) return true;
    return false;
}

double weightOf(const std::map<std::string, double>& table, const std::string& key) {
    const auto it = table.find(key);
    return it == table.end() ? 0.0 : it->second;
}

}  // namespace detail

using namespace detail;

namespace {


// The whole decimal text of a slot-count key, or 0.
int slotCount(const std::string& key) {
    if (key.empty()) return 0;
    char* end = nullptr;
    const long v = std::strtol(key.c_str(), &end, 10);
    // The number must reach the end of the text, so "3x" gives 0 rather than 3. A negative count
    // gives 0 too, and "100" is cut to 64.
    if (end == nullptr || *end != '\0' || v < 0) return 0;
    return static_cast<int>(std::min<long>(v, 64));
}

Role slotRole(const std::string& kind) {
    if (kind == "low") return Role::PercLow;
    if (kind == "high") return Role::PercHigh;
    if (kind == "tom") return Role::Tom;
    // Takes every other kind, the empty one included, so a slot always ends up with a role.
    return Role::PercMid;
}

}  // namespace

Loop generate(const Ctx& ctx, uint64_t seed, float bpm) {
    Loop loop = generateBase(ctx, seed, bpm);
    if (!usable(ctx)) return loop;
    Ctx after = ctx;
    // `generateBase` resolves the tempo in a copy of its own, so the finishing passes need another
    // copy that carries the tempo the loop really has.
    after.bpm = loop.bpm;
    wp6Finish(after, loop, nullptr);
    wp5Finish(after, loop, nullptr);
    p27Finish(after, loop, nullptr);
    return loop;
}

// Works in three stages. The main stream first draws the full list of roles; `newTrack` then
// builds them in list order, each against the tracks already in the loop; the loop-wide steps come
// last, when the parts are known. A role added in the middle of the list changes what later parts
// see.
Loop generateBase(const Ctx& ctx, uint64_t seed, float bpm) {
    if (!usable(ctx)) return unusable(ctx, seed);
    const Style& style = *ctx.style;
    if (style.engine == "patterns") return generatePatterns(ctx, seed, bpm);

    // The style id is mixed into the seed, so one seed opens different main streams in different
    // styles.
    Rng r = Rng::salted(fnv1a64(style.id) ^ seed, kMainSalt);
    Ctx c = ctx;
    c.bpm = chooseTempo(style, seed, bpm);
    const bool wp2 = wp2On(c);
    Loop loop = newLoop(c, seed, static_cast<float>(c.bpm), bpm);
    const uint64_t key = loop.key();

    drawSwing(style, r, loop);
    // Drawn from the loop key and not from `r`, so the main stream stands at the same place
    // whichever rules version is on.
    const int phrase = loop.rules_version >= 5 ? wp3DrawPhrase(c, key, "0") : -1;
    const Wp2Style& w = style.wp2;
    const bool world = wp2 && w.has_backbeat && !w.backbeat_modes.empty();

    std::vector<std::pair<std::string, Role>> roles = {{"kick", Role::Kick}};
    const auto has = [&](Role role) {
        return std::any_of(roles.begin(), roles.end(), [&](const auto& e) { return e.second == role; });
    };

    // A negative wp2 presence means the style leaves it unset, and the general role table decides.
    const double presence = world && w.backbeat_presence >= 0
                                ? w.backbeat_presence
                                : weightOf(style.role_presence_pct_per_loop, "backbeat");
    if (r.chance(presence)) {
        std::string mode = pickKey(r, world ? w.backbeat_modes : style.backbeat_mode_weights_pct_if_present);
        if (mode.empty()) mode = "clap";
        if (mode == "clap") {
            roles.push_back({"clap", Role::Clap});
        } else if (mode == "snare") {
            roles.push_back({"snare", Role::Snare});
        } else if (mode == "clap_snare_layer") {
            roles.push_back({"clap", Role::Clap});
            roles.push_back({"snare", Role::Snare});
        } else if (world && mode == "snap") {
            roles.push_back({"snap", Role::Snap});
            // The loop records a snap backbeat under the shared mode name, although this branch
            // makes no draw between rim and snap.
            mode = "rim_or_snap";
        } else {
            // The draw is taken before the bank is looked up, so a catalog without rimshots gets a
            // snap without shifting the later draws.
            const double u = r.uniform();
            if (u * 100.0 < 50.0 && holds(c, "Snare_Rimshot"))
                roles.push_back({"rim", Role::Rim});
            else
                roles.push_back({"snap", Role::Snap});
        }
        loop.backbeat_mode = mode;
    }

    // Drawn even when a snap is already there or the wp2 layers rule it out, which keeps the
    // following draws in place.
    const bool snapDrawn = r.chance(weightOf(style.role_presence_pct_per_loop, "snap"));
    if (snapDrawn && !has(Role::Snap) && !(world && !w.layer_if_clap.empty())) roles.push_back({"snap", Role::Snap});

    // The order fixes both the draws and the order of the tracks. The closed hat must stay ahead
    // of the open hat, because `newTrack` matches the open hat's sound to a closed hat already in
    // the loop.
    for (const Role role : {Role::ClosedHat, Role::OpenHat, Role::Shaker, Role::Ride, Role::Crash}) {
        bool plays;
        if (role == Role::Crash && loop.rules_version >= 5) {
            r.uniform();  // the draw is taken; the phrase decides
            // Only the low three bits count: a phrase of 8 gives 0 and no crash, a phrase of 9
            // gives 1 and a crash.
            plays = (phrase & 7) != 0;
        } else {
            plays = r.chance(weightOf(style.role_presence_pct_per_loop, roleKey(role)));
        }
        if (plays) roles.push_back({roleKey(role), role});
    }

    const int n = slotCount(pickKey(r, style.percussion_slot_count_probability_pct));
    // The largest slot count the style gives any weight. What `n` leaves of it goes to
    // `wp2Specials` below: with 3 possible and 1 drawn, it is told 2.
    int maxSlots = 0;
    for (const auto& [k, weight] : style.percussion_slot_count_probability_pct)
        if (weight > 0) maxSlots = std::max(maxSlots, slotCount(k));
    int lowOrTom = 0;
    for (int i = 1; i <= n; ++i) {
        std::string kind = pickKey(r, style.percussion_role_choice_weights_pct_if_slot);
        // At most two slots may be low or tom. After low and tom, a third pick of low is drawn
        // again among mid and high, at the cost of one more draw.
        if ((kind == "low" || kind == "tom") && lowOrTom >= 2)
            kind = pickKey(r, style.percussion_role_choice_weights_pct_if_slot,
                           [](const std::string& k) { return k == "mid" || k == "high"; });
        if (kind == "low" || kind == "tom") ++lowOrTom;
        roles.push_back({"perc" + std::to_string(i), slotRole(kind)});
    }

    if (loop.backbeat_mode != "none" && r.chance(style.backbeat_fill_any_pct_per_loop)) {
        // A bank the catalog doesn't hold gets weight 0, so its fill can't be picked over one that
        // has sounds.
        const std::vector<double> weights = {
            style.regular_backbeat_fill_weight_if_backbeat_fill,
            holds(c, "Clap_Trap_Short") ? style.clap_trap_short_weight_if_backbeat_fill : 0.0,
            holds(c, c.rules->bank("Snare_Short_Trap")) ? style.snare_short_trap_weight_if_backbeat_fill : 0.0,
        };
        const int k = r.weighted(weights);
        // Every index but 1 and 2 means a regular fill, which adds no part of its own to the list.
        loop.fill = k == 1 ? "clap_trap" : k == 2 ? "snare_trap" : "regular";
        if (k == 1) roles.push_back({"clap_fill", Role::ClapFill});
        if (k == 2) roles.push_back({"snare_fill", Role::SnareFill});
    }

    if (has(Role::Clap) && holds(c, "Perc_High_Tamb_Reverb") &&
        r.chance(style.perc_high_tamb_reverb_overlay_pct_if_clap_present))
        roles.push_back({"tamb_layer", Role::TambOverlay});

    // Shared by all the `newTrack` calls of this loop: it is set once a part takes the
    // Perc_Mids_Sweet bank, and the group choice of later parts sees it.
    bool midSweetUsed = false;
    bool rimshotConsidered = false;
    for (const auto& [id, role] : roles) {
        std::string preferred;
        if (wp2) {
            // The kick heads the role list, so its rhythm is already in the loop when the clap
            // asks about it. The decision has a salted stream of its own and moves no other part's
            // draws.
            if (role == Role::Clap && w.clap_on_kick_pct > 0 && wp2FourFloorKick(loop)) {
                Rng u = Rng::salted(key, kClapOnKickSalt);
                if (w.clap_on_kick_pct > u.uniform() * 100.0) preferred = "Clap_4x4_EDM";
            }
            if ((role == Role::PercMid || role == Role::PercHigh) && !rimshotConsidered && w.rimshot_perc_pct > 0) {
                // Set before the draw: only the first mid or high percussion part gets the chance,
                // and a failed one isn't offered to the next slot.
                rimshotConsidered = true;
                Rng s = Rng::salted(key, kRimshotPercSalt);
                if (s.chance(w.rimshot_perc_pct))
                    preferred = pickKey(s, w.rimshot_perc_banks, [&](const std::string& g) { return holds(c, g); });
            }
        }
        Track part;
        // A part without a sound is dropped with a warning, and the rest of the loop is still
        // built.
        if (newTrack(c, loop, id, role, midSweetUsed, part, preferred)) {
            if (loop.rules_version >= 5 && role == Role::Crash) part.phrase = phrase;
            loop.tracks.push_back(std::move(part));
        } else {
            loop.warnings.push_back(std::string(roleLabel(role)) + ": no eligible samples on disk, role disabled");
        }
    }

    if (wp2) {
        int lowParts = 0;
        for (const Track& t : loop.tracks) lowParts += t.role == Role::PercLow || t.role == Role::Tom;
        wp2LowWorld(c, loop, lowParts);
        wp2Specials(c, loop, maxSlots - n);
    }
    kitCoherence(c, loop);
    if (wp2) wp2Layers(c, loop);
    finish(c, loop);
    if (loop.rules_version >= 5) loop.hat_choke = wp3LiveKit(c);
    // Taken after the layers and the finishing steps, so that it is computed from the loop as they
    // left it.
    loop.ref_gain = referenceGain(loop);
    return loop;
}

// Sound and rhythm come from two streams named after the part's id. The number of draws spent on
// finding a sound therefore never shifts the rhythm, and neither stream depends on how many parts
// came before.
bool newTrack(const Ctx& ctx, const Loop& loop, const std::string& id, Role role, bool& midSweetUsed, Track& out,
              const std::string& preferredGroup) {
    const uint64_t key = loop.key();
    Rng s = Rng::sub(key, id + ":sample:0");
    std::string category, group;
    // A preferred bank is a wish: when the catalog holds none of it, the normal group choice runs
    // as if none had been given.
    if (!preferredGroup.empty() && holds(ctx, preferredGroup)) {
        group = preferredGroup;
        category = ctx.rules->categoryOf(group);
    } else if (!chooseGroup(ctx, s, role, midSweetUsed, category, group, {})) {
        return false;
    }
    if (group == "Perc_Mids_Sweet") midSweetUsed = true;
    std::string sample = pickSample(ctx, s, group, "");
    if (sample.empty()) return false;
    // Eight redraws at most, so a small bank can end with two parts sharing a sound instead of
    // looping forever.
    for (int i = 0; i < 8 && usedByAnother(loop, sample); ++i) sample = pickSample(ctx, s, group, sample);

    if (role == Role::OpenHat) {
        if (const Track* closed = loop.track("closed_hat")) {
            // The first pick and up to four different unused ones compete, and the one closest to
            // the closed hat's sound wins. With no answer from `closestTo` the first pick stays.
            std::vector<std::string> candidates = {sample};
            for (int i = 0; i < 4; ++i) {
                const std::string other = pickSample(ctx, s, group, sample);
                if (!other.empty() && !usedByAnother(loop, other) &&
                    std::find(candidates.begin(), candidates.end(), other) == candidates.end())
                    candidates.push_back(other);
            }
            const std::string closest = closestTo(*ctx.catalog, closed->sample, candidates);
            if (!closest.empty()) sample = closest;
        }
    }

    Track t;
    t.id = id;
    t.role = role;
    t.category = category;
    t.group = group;
    t.sample = sample;
    const Style& style = *ctx.style;
    double gain;
    switch (role) {
        case Role::ClapFill: gain = 12.0 + s.uniform() * 14.0; break;
        case Role::SnareFill: gain = 16.0 + s.uniform() * 16.0; break;
        case Role::TambOverlay: gain = 8.0 + s.uniform() * 10.0; break;
        default:
            gain = weightOf(style.gain_pct_relative_to_kick_after_sample_calibration, roleGainKey(role));
            // A snare layered with a clap is turned down, from 80 to 60 for example. This relies
            // on the clap standing before the snare in the role list.
            if (role == Role::Snare && loop.hasRole(Role::Clap)) gain *= 0.75;
            if (wp2On(ctx)) {
                if (role == Role::Ride) gain *= style.wp2.ride_gain;
                // Applies only when the caller asked for the bank and got one of the rimshot
                // banks. The gain from the table is then replaced by a draw between 16 and 30.
                if ((role == Role::PercMid || role == Role::PercHigh) && !preferredGroup.empty() &&
                    style.wp2.rimshot_perc_banks.count(group) != 0)
                    gain = 16.0 + s.uniform() * 14.0;
            }
            break;
    }
    t.gain_pct = static_cast<float>(gain);

    Rng m = Rng::sub(key, id + ":midi:0");
    // The track already has its role, group and sample here but no notes, so the pattern can
    // depend on the sound chosen.
    Rhythm rhythm = makePattern(ctx, loop, t, m);
    t.rhythm = std::move(rhythm.first);
    t.notes = std::move(rhythm.second);
    out = std::move(t);
    return true;
}

}  // namespace tbx
