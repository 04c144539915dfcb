/*
 * Adds optional sound to a loop that already has its parts: a low percussion part, extra
 * percussion parts, and a second sample under the main backbeat. A new part gets its sample and
 * gain first and joins the loop only if its bank then yields a rhythm with hits. The random
 * streams all come from the loop key, split by salt or part id, so the draws of one step do not
 * shift those of another. The layer is set before the no-roll marks, because marking reads the
 * layers the tracks hold by then.
 */
#include "packages/wp2_layers.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "generator/bank_rules.h"
#include "generator/gates.h"
#include "generator/rhythm.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "packages/wp2_rhythms.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Each salt opens its own stream from the same loop key. Changing a value changes what existing
// keys produce for that step.
constexpr uint64_t kLowWorldSoundSalt = 0x9EACB869CB87A800ull;
constexpr uint64_t kLowWorldRhythmSalt = 0x231A9D39EEB7A19Full;
constexpr uint64_t kCandySalt = 0x61812C8EFFC4960Full;
constexpr uint64_t kLayerSalt = 0xB14D256BD15943EDull;

const char* const kLowWorldBank = "Kick_World_African";

bool holds(const Ctx& ctx, const std::string& group) {
    return ctx.catalog != nullptr && ctx.catalog->groupSize(group) > 0;
}

bool isCowbell(const std::string& bank) { return bank == "Perc_Cowbell_Main" || bank == "Perc_Cowbell_Phonk"; }

// A new part of the given bank with the defaults of any new part.
Track bankPart(const Ctx& ctx, const std::string& id, Role role, const std::string& bank) {
    Track part;
    part.id = id;
    part.role = role;
    part.group = bank;
    part.category = ctx.rules->categoryOf(bank);
    return part;
}

// Appends `part` with the wp2 rhythm its bank calls for; a bank without one,
// or a rhythm without hits, adds nothing.
bool appendWithRhythm(const Ctx& ctx, Loop& loop, Track part, Rng rhythmRng) {
    // The rhythm is made before the part joins the loop, so wp2Pattern sees the loop without it
    // and a refusal leaves the loop untouched.
    Rhythm out;
    if (!wp2Pattern(ctx, loop, part, rhythmRng, out) || out.second.empty()) return false;
    part.rhythm = std::move(out.first);
    part.notes = std::move(out.second);
    loop.tracks.push_back(std::move(part));
    return true;
}

// The clap layer is tried first. If its chance fails, one draw is spent and the snare banks are
// tried in turn; the first one that passes ends the search, even if no sample comes back.
void layerUnderSnare(const Ctx& ctx, Loop& loop, Track& part, Rng& L) {
    const Wp2Style& w = ctx.style->wp2;
    if (w.clap_layer_if_snare > 0) {
        const double u0 = L.uniform();
        if (u0 * 100 < w.clap_layer_if_snare) {
            part.layer = layerSample(ctx, L, familiesFor(ctx, Role::Clap, "CLAP"), "Clap_Main", loop);
            part.layer_gain = static_cast<float>(50 + 20 * L.uniform());
            if (!part.layer.empty()) part.rhythm += "+layer_clap";
            return;
        }
    }
    for (const auto& [bank, pct] : w.snare_layers) {
        // The draw comes before the catalog check, so a bank the catalog lacks still uses up its
        // draw.
        const double u = L.uniform();
        if (!(pct > u * 100) || !holds(ctx, bank)) continue;
        part.layer = pickSample(ctx, L, bank, "");
        // The layer sits at a fixed level whatever the part's own gain.
        const double level = (12 + 12 * L.uniform()) / std::max(static_cast<double>(part.gain_pct), 1.0) * 100;
        // With a draw of 0.5 the level is 18: a part at 80 percent gets 22.5, while one at 20
        // percent would get 90 and is held at 80.
        part.layer_gain = static_cast<float>(std::clamp(level, 10.0, 80.0));
        if (!part.layer.empty()) part.rhythm += "+layer_" + bank;
        return;
    }
}

// A style with a layer_if_clap table is decided by that table alone; the heavy snare chance is
// reached only when the table is empty.
void layerUnderClap(const Ctx& ctx, Loop& loop, Track& part, Rng& L) {
    const Wp2Style& w = ctx.style->wp2;
    if (!w.layer_if_clap.empty()) {
        const std::string kind = pickKey(L, w.layer_if_clap);
        if (kind == "snare") {
            part.layer = layerSample(ctx, L, familiesFor(ctx, Role::Snare, "SNARE"), "Snare_Dance_Main", loop);
            part.layer_gain = static_cast<float>(w.snare_layer_gain_lo +
                                                 L.uniform() * (w.snare_layer_gain_hi - w.snare_layer_gain_lo));
        } else if (kind == "snap") {
            part.layer = layerSample(ctx, L, familiesFor(ctx, Role::Snap, "SNAP"), "Snap", loop);
            part.layer_gain = static_cast<float>(w.snap_layer_gain);
        } else {
            return;
        }
        // The rhythm name gets its suffix only when a sample was found, so the name does not claim
        // a layer the part lacks.
        if (!part.layer.empty()) part.rhythm += "+layer_" + kind;
        return;
    }
    if (w.heavy_snare_under_clap_pct > 0) {
        const double u0 = L.uniform();
        if (!(u0 * 100 < w.heavy_snare_under_clap_pct)) return;
        static const std::map<std::string, double> kHeavy{{"Snare_Heavy", 1}};
        part.layer = layerSample(ctx, L, &kHeavy, "Snare_Heavy", loop);
        part.layer_gain = static_cast<float>(35 + 20 * L.uniform());
        if (!part.layer.empty()) part.rhythm += "+layer_heavy_snare";
    }
}

}  // namespace

bool wp2LowWorld(const Ctx& ctx, Loop& loop, int lowParts) {
    if (!wp2On(ctx) || lowParts > 1 || !(ctx.style->wp2.low_perc_african_pct > 0)) return false;
    const uint64_t key = loop.key();
    // Sound and rhythm use separate streams, so however many draws the sample choice takes, the
    // rhythm's draws stay where they are.
    Rng a = Rng::salted(key, kLowWorldSoundSalt);
    if (!a.chance(ctx.style->wp2.low_perc_african_pct) || !holds(ctx, kLowWorldBank)) return false;
    Track part = bankPart(ctx, "low_world", Role::PercLow, kLowWorldBank);
    part.sample = pickSample(ctx, a, kLowWorldBank, "");
    if (part.sample.empty()) return false;
    part.gain_pct = static_cast<float>(27 + 16 * a.uniform());
    return appendWithRhythm(ctx, loop, std::move(part), Rng::salted(key, kLowWorldRhythmSalt));
}

// Works in two passes over one stream: each entry first passes or fails its own chance, then the
// survivors are drawn by weight without replacement. The picks point into the style's ear_candy
// list and are valid only while that list stays unchanged.
std::vector<CandyPick> wp2CandyPicks(const Ctx& ctx, const Loop& loop, int freeSlots) {
    std::vector<CandyPick> picks;
    if (!wp2On(ctx)) return picks;
    const Wp2Style& w = ctx.style->wp2;
    // The style's own slot adds to the free ones: with no free slots and ear_candy_slot at 1 there
    // is still one place.
    const int places = freeSlots + w.ear_candy_slot;
    if (places <= 0) return picks;

    Rng s = Rng::salted(loop.key(), kCandySalt);
    std::vector<const EarCandy*> candidates;
    std::vector<double> weights;
    for (const EarCandy& entry : w.ear_candy) {
        const double u = s.uniform();
        if (entry.pct > u * 100 && holds(ctx, entry.bank)) {
            candidates.push_back(&entry);
            weights.push_back(entry.pct);
        }
    }
    // One cowbell is plenty, whether the generator chose it or ear candy did.
    bool cowbell = std::any_of(loop.tracks.begin(), loop.tracks.end(),
                               [](const Track& t) { return isCowbell(t.group); });
    if (w.ear_candy_max <= 0) return picks;
    const int limit = std::max(std::min(places, w.ear_candy_max), 1);
    for (int i = 0; i < limit; ++i) {
        const int k = s.weighted(weights);
        if (k < 0) break;
        const EarCandy* entry = candidates[static_cast<size_t>(k)];
        // Both lists shrink together so that an index means the same entry in each, and no entry
        // is drawn twice.
        candidates.erase(candidates.begin() + k);
        weights.erase(weights.begin() + k);
        const bool bell = isCowbell(entry->bank);
        // If the loop already has a cowbell and the first draw is another, nothing is added for it
        // and the next part is named candy2, with no candy before it.
        if (!(bell && cowbell)) picks.push_back({i == 0 ? std::string("candy") : "candy" + std::to_string(i + 1), entry});
        if (bell) cowbell = true;
    }
    return picks;
}

void wp2Specials(const Ctx& ctx, Loop& loop, int freeSlots) {
    const uint64_t key = loop.key();
    for (const CandyPick& pick : wp2CandyPicks(ctx, loop, freeSlots)) {
        const EarCandy& entry = *pick.entry;
        Role role = Role::PercMid;
        roleFromKey(entry.role, role);
        Track part = bankPart(ctx, pick.id, role, entry.bank);
        // The stream depends on the part's id, not on the parts built before it, so a skipped pick
        // does not change the sound of a later one.
        Rng t = Rng::sub(key, pick.id + ":sample:0");
        part.sample = pickSample(ctx, t, entry.bank, "");
        if (part.sample.empty()) continue;
        part.gain_pct = static_cast<float>(entry.gain_lo + t.uniform() * (entry.gain_hi - entry.gain_lo));
        appendWithRhythm(ctx, loop, std::move(part), Rng::sub(key, pick.id + ":midi:0"));
    }
}

// Role order outranks track order: with a snare at index 0 and a clap at index 3, both backbeats
// off the kick, the result is 3.
int wp2LayerPart(const Loop& loop) {
    for (Role role : {Role::Clap, Role::Snare, Role::Rim}) {
        for (size_t i = 0; i < loop.tracks.size(); ++i) {
            const Track& t = loop.tracks[i];
            if (t.role == role && isBackbeat(loop, t) && !wp2OnKick(t)) return static_cast<int>(i);
        }
    }
    return -1;
}

void wp2LayerOn(const Ctx& ctx, Loop& loop, size_t index) {
    if (index >= loop.tracks.size() || ctx.style == nullptr) return;
    Track& part = loop.tracks[index];
    // A layer already present is kept, and a part whose sample is locked gets none.
    if (!part.layer.empty() || part.lock_sample) return;
    Rng L = Rng::salted(loop.key(), kLayerSalt);
    if (part.role == Role::Snare)
        layerUnderSnare(ctx, loop, part, L);
    else if (part.role == Role::Clap)
        layerUnderClap(ctx, loop, part, L);
    // A rim backbeat stays bare.
}

void wp2Layers(const Ctx& ctx, Loop& loop) {
    if (!wp2On(ctx)) return;
    const int index = wp2LayerPart(loop);
    if (index >= 0) wp2LayerOn(ctx, loop, static_cast<size_t>(index));
    // Without a catalog the bank of a layer cannot be looked up, so no marks are set.
    if (ctx.catalog == nullptr) return;
    // Layers set here or earlier that must never be rolled mark their part.
    const std::set<std::string>& noRoll = wp2Global().no_roll_snare_banks;
    // Goes over all tracks, not just the one layered above. The search for an existing mark keeps
    // a second run from adding it twice.
    for (Track& t : loop.tracks) {
        if (t.layer.empty()) continue;
        const int32_t idx = ctx.catalog->byId(t.layer);
        if (idx < 0) continue;
        if (noRoll.count(ctx.catalog->samples()[static_cast<size_t>(idx)].group) != 0 &&
            t.rhythm.find("+noroll") == std::string::npos)
            t.rhythm += "+noroll";
    }
}

// The tempo and permission test applies to the drawn bank only; the preferred bank needs just to
// be in the catalog. When neither is available the result is empty and no sample is drawn.
std::string layerSample(const Ctx& ctx, Rng& rng, const std::map<std::string, double>* families,
                        const std::string& preferred, const Loop& loop) {
    std::string group;
    if (families != nullptr) {
        const double bpm = static_cast<double>(loop.bpm);
        group = pickKeyW(rng, *families, [&](const std::string& bank) {
            return holds(ctx, bank) && wp2BankAllowed(ctx, bank, bpm, false);
        });
    }
    if (group.empty() && holds(ctx, preferred)) group = preferred;
    return group.empty() ? std::string() : pickSample(ctx, rng, group, "");
}

// The role matters only to a style on the patterns engine, the category only to the others. The
// pointer leads into the style, so it must not outlive it. A matching part ends the search even if
// its families are empty.
const std::map<std::string, double>* familiesFor(const Ctx& ctx, Role role, const char* category) {
    if (ctx.style == nullptr) return nullptr;
    const Style& style = *ctx.style;
    if (style.engine == "patterns") {
        const std::string key = roleKey(role);
        for (const Part& part : style.parts)
            if (part.role == key) return &part.families;
        return nullptr;
    }
    const auto it = style.sample_family_weights_pct_if_role_selected.find(category);
    return it == style.sample_family_weights_pct_if_role_selected.end() ? nullptr : &it->second;
}

}  // namespace tbx
