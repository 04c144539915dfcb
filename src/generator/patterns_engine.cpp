// The part-based generator: the styles whose engine is "patterns" describe
// each part with weighted patterns instead of presence tables per role.

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/finish.h"
#include "generator/gates.h"
#include "generator/generate.h"
#include "generator/generate_detail.h"
#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "generator/sound_choice.h"
#include "generator/tempo_kit.h"
#include "library/catalog.h"
#include "model/gain.h"
#include "packages/crash.h"
#include "packages/wp2_layers.h"
#include "packages/wp2_rhythms.h"
#include "rules/rules.h"

namespace tbx {

using namespace detail;

namespace {

// Each salt derives a separate stream from the loop key, so the backbeat choice and the added
// crash take no draws from the main stream. A changed value gives existing seeds a different
// result.
constexpr uint64_t kBackbeatSalt = 0x60FC76AD7740EF0Aull;
constexpr uint64_t kPhraseCrashSalt = 0x912B6C57FC2D7C8Eull;

// Counted over the style's parts and over the loop's tracks, so both sides of the shortfall passed
// to wp2Specials use the same four roles.
bool isPercRoleKey(const std::string& key) {
    return key == "tom" || key == "perc_low" || key == "perc_mid" || key == "perc_high";
}

// One part that plays: the style's part, or a copy owned by the run whose
// patterns were replaced.
struct Playing {
    // Not owned: it points into style.parts or into the local copies vector of generatePatterns,
    // and both must outlive the playing list.
    const Part* part;
    // Set when a shared part was chosen as the backbeat; it only adds "+bb" to the rhythm name.
    bool sharedBackbeat = false;
};

}  // namespace

// Works in two passes: the first decides which parts play, the second gives each its sample, gain
// and rhythm. Tracks join the loop in style order, so a later part is fitted against the earlier
// ones. Layers, the extra crash and the finishing steps follow once those tracks exist.
Loop generatePatterns(const Ctx& ctx, uint64_t seed, float bpm) {
    if (!usable(ctx)) return unusable(ctx, seed);
    const Style& style = *ctx.style;
    Ctx c = ctx;
    // The tempo goes into the copied context before anything else reads it, so the helpers and the
    // new loop share one value.
    c.bpm = chooseTempo(style, seed, bpm);
    const bool wp2 = wp2On(c);
    Loop loop = newLoop(c, seed, static_cast<float>(c.bpm), bpm);
    loop.steps_per_bar = style.steps_per_bar;
    loop.beat_steps = style.beat_steps;
    loop.backbeat_mode = "patterns";
    const uint64_t key = loop.key();
    const Wp2Style& w = style.wp2;

    // The main stream pays for the swing first, then for one presence roll per part outside
    // backbeatIds. Reordering the style's parts therefore changes what a seed plays.
    Rng r = Rng::salted(key, kMainSalt);
    drawSwing(style, r, loop);
    // The -1 for older rules has its low bits set, so (phrase & 7) != 0 would hold for it. The
    // tests below check the rules version first for that reason.
    const int phrase = loop.rules_version >= 5 ? wp3DrawPhrase(c, key, "0") : -1;

    // The backbeat: at most one of the parts that carry it plays.
    std::string chosen;
    std::set<std::string> backbeatIds;
    if (wp2 && w.has_backbeat && !w.backbeat_parts.empty()) {
        // Shared parts stay out of this set because they may also play without carrying the
        // backbeat.
        for (const auto& [mode, id] : w.backbeat_parts)
            if (w.backbeat_shared.count(id) == 0) backbeatIds.insert(id);
        double presence = w.backbeat_presence;
        // A negative presence means it is derived: the chance that at least one of these parts
        // would play if each rolled alone. Presences of 60 and 50 give none = 0.4 * 0.5 = 0.2, so
        // 80.
        if (presence < 0) {
            double none = 1.0;
            for (const Part& p : style.parts)
                if (backbeatIds.count(p.id) != 0) none *= 1.0 - std::clamp(p.presence, 0.0, 100.0) / 100.0;
            presence = 100.0 * (1.0 - none);
        }
        Rng b = Rng::salted(key, kBackbeatSalt);
        if (b.uniform() * 100.0 < presence) {
            std::vector<std::string> modes;
            std::vector<double> weights;
            // A mode without a part is dropped before the draw, which also keeps the at() below
            // from throwing.
            for (const auto& [mode, weight] : w.backbeat_modes)
                if (w.backbeat_parts.count(mode) != 0) {
                    modes.push_back(mode);
                    weights.push_back(weight);
                }
            const int k = b.weighted(weights);
            if (k >= 0) chosen = w.backbeat_parts.at(modes[static_cast<size_t>(k)]);
        }
    }

    std::vector<Part> copies;  // shared-backbeat parts with their patterns replaced
    // playing keeps pointers into copies, so the vector must not reallocate. One style part adds
    // at most one copy, which makes this capacity enough.
    copies.reserve(style.parts.size());
    std::vector<Playing> playing;
    std::set<std::string> playingIds;
    for (const Part& p : style.parts) {
        // These parts were settled by the backbeat stream, so they take no draw from r.
        if (backbeatIds.count(p.id) != 0) {
            if (p.id == chosen) {
                playing.push_back({&p});
                playingIds.insert(p.id);
            }
            continue;
        }
        const auto shared = wp2 ? w.backbeat_shared.find(p.id) : w.backbeat_shared.end();
        if (shared != w.backbeat_shared.end()) {
            // Drawn even when the part is the chosen backbeat and the value goes unused, so that
            // choice does not shift the rolls of later parts.
            const double u = r.uniform();
            Part copy = p;
            bool plays = false;
            bool isShared = false;
            if (p.id == chosen) {
                copy.patterns = shared->second.patterns;
                plays = isShared = true;
            } else if (u * 100.0 < p.presence) {
                copy.patterns.clear();
                // outside holds indices into the part's own patterns. Indices out of range are
                // skipped, and a part left with no pattern does not play.
                for (const int i : shared->second.outside)
                    if (i >= 0 && static_cast<size_t>(i) < p.patterns.size())
                        copy.patterns.push_back(p.patterns[static_cast<size_t>(i)]);
                plays = !copy.patterns.empty();
            }
            if (plays) {
                copies.push_back(std::move(copy));
                playing.push_back({&copies.back(), isShared});
                playingIds.insert(p.id);
            }
            continue;
        }
        const double u = r.uniform();
        // From rules version 5 a crash part follows the phrase bits instead of its presence, but
        // its roll is still taken.
        bool plays = loop.rules_version >= 5 && p.role == "crash" ? (phrase & 7) != 0 : u * 100.0 < p.presence;
        // Exclusion looks only at parts already accepted, so it works against a part earlier in
        // the style's list and not against a later one.
        if (plays && !p.excludes.empty() && playingIds.count(p.excludes) != 0) plays = false;
        if (plays) {
            playing.push_back({&p});
            playingIds.insert(p.id);
        }
    }

    // Set by the first part that qualifies for the rimshot roll, whether the roll wins or not, so
    // a loop makes it at most once.
    bool rimshotMark = false;
    for (const Playing& pl : playing) {
        const Part& part = *pl.part;
        Role role;
        if (!roleFromKey(part.role, role)) {
            loop.warnings.push_back(part.id + ": unknown role " + part.role);
            continue;
        }
        // Streams named by part id keep one part's sample draws from shifting those of another.
        Rng s = Rng::sub(key, part.id + ":sample:0");
        Track t;
        t.id = part.id;
        t.role = role;

        std::string preferred;
        bool rimGainSet = false;
        double rimGain = 0;
        if (wp2) {
            const auto special = w.part_special.find(part.id);
            if (special != w.part_special.end() && holds(c, special->second.bank)) {
                Rng u = Rng::sub(key, part.id + ":special");
                if (u.uniform() * 100.0 < special->second.pct) preferred = special->second.bank;
            }
            // The kick is looked up among the tracks built so far, so it must come before the clap
            // in the style. A win here replaces a special bank picked above.
            if (role == Role::Clap && w.clap_on_kick_pct > 0 && wp2FourFloorKick(loop) && holds(c, "Clap_4x4_EDM")) {
                Rng u = Rng::salted(key, kClapOnKickSalt);
                if (u.uniform() * 100.0 < w.clap_on_kick_pct) preferred = "Clap_4x4_EDM";
            }
            if (preferred.empty() && !rimshotMark) {
                if (!part.fixed && (role == Role::PercMid || role == Role::PercHigh) && w.rimshot_perc_pct > 0) {
                    Rng tr = Rng::salted(key, kRimshotPercSalt);
                    rimshotMark = true;
                    if (tr.chance(w.rimshot_perc_pct)) {
                        std::vector<std::string> banks;
                        std::vector<double> weights;
                        for (const auto& [bank, weight] : w.rimshot_perc_banks)
                            if (holds(c, bank)) {
                                banks.push_back(bank);
                                weights.push_back(weight);
                            }
                        const int k = tr.weighted(weights);
                        if (k >= 0) preferred = banks[static_cast<size_t>(k)];
                        // A gain of 16 plus up to 14, so a draw of 0.5 gives 23. It replaces the
                        // part's own gain further down.
                        rimGain = 16.0 + tr.uniform() * 14.0;
                        rimGainSet = true;
                    }
                } else {
                    rimshotMark = false;
                }
            }
        }

        std::string category, group;
        // A preferred bank skips the group choice and its draws; without one, a failed choice
        // leaves the part out with a warning.
        if (!preferred.empty()) {
            group = preferred;
            category = c.rules->categoryOf(group);
        } else if (!choosePartGroup(c, s, part, category, group, {})) {
            loop.warnings.push_back(std::string(roleLabel(role)) + ": no eligible samples on disk, part left out");
            continue;
        }
        std::string sample = pickSample(c, s, group, "");
        // Up to eight redraws look for a sample no other track uses; after that a repeat is
        // accepted rather than losing the part.
        if (wp2)
            for (int i = 0; i < 8 && usedByAnother(loop, sample); ++i) sample = pickSample(c, s, group, sample);
        t.category = category;
        t.group = group;
        t.sample = sample;

        double gain = part.gain;
        if (wp2 && role == Role::Ride) gain *= w.ride_gain;
        if (rimGainSet) gain = rimGain;
        t.gain_pct = static_cast<float>(gain);

        // Separate from the sample stream, so the number of sample redraws does not move the
        // rhythm's draws.
        Rng m = Rng::sub(key, part.id + ":midi:0");
        if (loop.rules_version >= 5 && role == Role::Crash) {
            t.rhythm = "phrase_accent";
            t.phrase = phrase;
        } else {
            Rhythm rhythm;
            // The wp2 rhythm has first say. If it declines, patternPart reads pl.part, which may
            // be the copy with replaced patterns.
            if (!(wp2 && wp2Pattern(c, loop, t, m, rhythm))) rhythm = patternPart(c, loop, part, m);
            t.rhythm = std::move(rhythm.first);
            t.notes = std::move(rhythm.second);
        }
        if (pl.sharedBackbeat) t.rhythm += "+bb";
        loop.tracks.push_back(std::move(t));
    }

    if (wp2) {
        int stylePerc = 0, loopPerc = 0;
        for (const Part& p : style.parts) stylePerc += isPercRoleKey(p.role);
        for (const Track& t : loop.tracks) loopPerc += isPercRoleKey(roleKey(t.role));
        // The last argument is how many percussion parts of the style did not become tracks: four
        // in the style and two in the loop give 2.
        wp2Specials(c, loop, stylePerc - loopPerc);
    }
    kitCoherence(c, loop);
    if (wp2) wp2Layers(c, loop);

    // Adds a crash only when the phrase asks for one and no track has the role yet, so a style's
    // own crash part takes precedence.
    if (loop.rules_version >= 5 && (phrase & 7) != 0 && !style.wp3.banks.empty() && !loop.hasRole(Role::Crash)) {
        Rng cr = Rng::salted(key, kPhraseCrashSalt);
        std::vector<std::string> banks;
        std::vector<double> weights;
        for (const auto& [bank, weight] : style.wp3.banks)
            if (weight > 0 && holds(c, bank)) {
                banks.push_back(bank);
                weights.push_back(weight);
            }
        const int k = cr.weighted(weights);
        if (k >= 0) {
            Track t;
            t.id = "crash";
            t.role = Role::Crash;
            t.group = banks[static_cast<size_t>(k)];
            t.category = c.rules->categoryOf(t.group);
            t.sample = pickSample(c, cr, t.group, "");
            t.gain_pct = static_cast<float>(style.wp3.gain);
            t.rhythm = "phrase_accent";
            t.phrase = phrase;
            // The crash is dropped when no sample was found or when a track of another role
            // already uses the id.
            if (!t.sample.empty() && loop.track("crash") == nullptr) loop.tracks.push_back(std::move(t));
        }
    }

    finish(c, loop);
    if (loop.rules_version >= 5) loop.hat_choke = wp3LiveKit(c);
    // Taken after finish, so the reference gain is worked out from the completed loop.
    loop.ref_gain = referenceGain(loop);
    return loop;
}

}  // namespace tbx
