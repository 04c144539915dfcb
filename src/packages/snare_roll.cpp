// The p27 package: a dedicated, empty snare-roll part that the fills write
// their rolls into, the cap on the four-bar crash chance, and the velocities
// of phrase-accent and drop crashes.
#include "packages/snare_roll.h"

#include <algorithm>
#include <map>
#include <vector>

#include "generator/gates.h"
#include "generator/rng.h"
#include "library/catalog.h"
#include "packages/active_ms.h"
#include "rules/fill_weights.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Gives a loop its roll part when the style asks for one, and answers later questions about that
// part and about crash levels. p27Finish leads to p27SnareRoll, which checks the style and the
// loop, picks a sound through pickRoll and appends a part without notes; p27RollNewSound goes
// through pickRoll again for an existing part. Random choices draw from streams named after their
// purpose and keyed by the loop, so one decision does not shift another. Adding the part, changing
// its sound and drawing velocities from the style's ranges all need rules_version 8 or higher.
const char* const kRollId = "snare_roll";

// The generation context's style takes part in p27.
bool p27Applies(const Ctx& ctx) { return wp6On(ctx) && ctx.rules->p27.loaded && ctx.style->p27.present; }

// Whether a sound is free for the roll: no part but the roll part plays it.
bool usedElsewhere(const Loop& loop, const std::string& id) {
    // True means the sound is taken, and pickRoll then skips it. The roll part itself is left out
    // of the test, so its present sound is barred only through `exclude`.
    return std::any_of(loop.tracks.begin(), loop.tracks.end(),
                       [&](const Track& t) { return t.id != kRollId && t.sample == id; });
}

// Best candidate so far across the banks; a null `sample` means nothing has qualified yet.
struct Shortest {
    const Sample* sample = nullptr;
    std::string bank;
    double ms = 0.0;
};

// A roll sound: among the style's roll banks, one short enough for a roll at
// this tempo; failing that the shortest sound that is still short at all.
bool pickRoll(const Ctx& ctx, const Loop& loop, Rng& rng, const std::string& exclude, std::string& group,
              std::string& sample) {
    if (ctx.catalog == nullptr) return false;
    const Catalog& cat = *ctx.catalog;
    // `limit` is never above `maxMs`, because p27RollLimitMs takes the minimum of the two. A sound
    // between them cannot enter a bank's list but can still become the fallback.
    const double limit = p27RollLimitMs(*ctx.rules, loop);
    const double maxMs = ctx.rules->p27.max_active_ms;
    const auto& banks = ctx.style->p27.roll_banks;

    std::vector<std::string> names;
    std::vector<std::vector<const Sample*>> lists;
    std::vector<double> weights;
    Shortest fallback;
    for (const auto& [bank, weight] : banks) {
        std::vector<const Sample*> list;
        // A bank without a positive weight adds neither list entries nor a fallback, though it
        // still gets its slot in the vectors below.
        if (weight > 0) {
            for (int32_t i : cat.groupMembers(bank)) {
                const Sample& s = cat.samples()[static_cast<size_t>(i)];
                if (s.legacyHidden || s.frames == 0 || s.id == exclude) continue;
                if (!allowedInStyle(s, ctx.style->id) || usedElsewhere(loop, s.id)) continue;
                const double ms = activeMsOf(s);
                if (ms > maxMs) continue;
                // Equal lengths are settled by the smaller id, so the fallback does not depend on
                // the order of the banks or their members.
                if (fallback.sample == nullptr || ms < fallback.ms || (ms == fallback.ms && s.id < fallback.sample->id))
                    fallback = {&s, bank, ms};
                if (ms <= limit) list.push_back(&s);
            }
            // The pick below is an index into this list, so sorting by id keeps the same draw on
            // the same sound whatever order the catalog lists its members in.
            std::stable_sort(list.begin(), list.end(), [](const Sample* a, const Sample* b) { return a->id < b->id; });
        }
        // The three vectors grow together, once per bank, so the index drawn from `weights` also
        // fits `names` and `lists`. An empty list gets weight 0 to keep it from being drawn, since
        // the pick takes a remainder by the list's size.
        names.push_back(bank);
        weights.push_back(list.empty() ? 0.0 : weight);
        lists.push_back(std::move(list));
    }

    const int b = rng.weighted(weights);
    if (b >= 0) {
        const auto& list = lists[static_cast<size_t>(b)];
        group = names[static_cast<size_t>(b)];
        sample = list[static_cast<size_t>(rng.next() % list.size())]->id;
        return true;
    }
    if (fallback.sample == nullptr) return false;
    group = fallback.bank;
    sample = fallback.sample->id;
    return true;
}

// Velocity lo..hi from the step's own stream, so accents on different steps
// never share a draw.
int rangeVel(const Loop& loop, int lo, int hi, const std::string& stream, int step) {
    // Both ends are included: lo 100 and hi 110 give n = 11, and the remainder 0..10 lands on
    // 100..110. A reversed range returns lo without drawing.
    const int n = hi - lo + 1;
    if (n <= 0) return lo;
    Rng rng = Rng::sub(loop.key(), stream + std::to_string(step));
    return lo + static_cast<int>(rng.next() % static_cast<uint64_t>(n));
}

}  // namespace

void p27Finish(const Ctx& ctx, Loop& loop, const Loop* /*prev*/) {
    if (p27Applies(ctx) && loop.rules_version >= 8) p27SnareRoll(ctx, loop);
}

void p27SnareRoll(const Ctx& ctx, Loop& loop) {
    if (!p27Applies(ctx) || loop.rules_version < 8) return;
    const P27Style& style = ctx.style->p27;
    if (style.roll_banks.empty() || !(style.roll_pct > 0)) return;
    // A loop that already has the part is left alone, so a repeated call adds no second one.
    if (loop.track(kRollId) != nullptr) return;
    const auto fills = fillWeights(ctx.style);
    const auto roll = fills.find(kRollId);
    if (roll == fills.end() || !(roll->second > 0)) return;

    const Track* source = nullptr;
    // The role order outranks track order: an unmuted snare wins over a clap that comes earlier in
    // the loop, and a rim serves only when neither is there. With none of the three, no roll part
    // is made.
    for (Role role : {Role::Snare, Role::Clap, Role::Rim}) {
        for (const Track& t : loop.tracks)
            if (t.role == role && !t.mute) {
                source = &t;
                break;
            }
        if (source != nullptr) break;
    }
    if (source == nullptr) return;

    const uint64_t key = loop.key();
    // At 100 or more no number is drawn. Below that, a roll_pct of 30 goes on with u = 0.25 (30 >
    // 25) and stops with u = 0.4 (30 <= 40).
    if (style.roll_pct < 100) {
        const double u = Rng::sub(key, "p1129:roll:pct").uniform();
        if (style.roll_pct <= u * 100.0) return;
    }

    Rng rng = Rng::sub(key, "p27:roll");
    std::string group, sample;
    if (!pickRoll(ctx, loop, rng, "", group, sample)) return;
    Track part;
    part.id = kRollId;
    part.role = Role::SnareFill;
    part.category = "SNARE";
    part.group = group;
    part.sample = sample;
    part.rhythm = "snare_roll";
    part.gain_pct = source->gain_pct;
    part.pan = source->pan;
    // `source` points into this same container and the append can move its elements, so gain and
    // pan have to be copied before this step.
    loop.tracks.push_back(std::move(part));
}

bool p27RollPart(const Loop& loop, const Track& track) {
    return loop.rules_version >= 8 && track.role == Role::SnareFill && track.id == kRollId;
}

double p27RollLimitMs(const Rules& rules, const Loop& loop) {
    const double bpm = static_cast<double>(loop.bpm);
    // Length of a thirty-second note: at 120 bpm a beat is 500 ms, a quarter of it 125 ms, half of
    // that 62.5 ms. With tail_hits at 2 the limit is 125 ms, unless max_active_ms is lower. The
    // huge value for a missing tempo leaves max_active_ms to decide.
    const double t32 = bpm > 0 ? (60000.0 / bpm) * 0.25 * 0.5 : 1000000000.0;
    return std::min(rules.p27.max_active_ms, t32 * rules.p27.tail_hits);
}

bool p27RollDenseOnly(const Loop& loop) {
    if (loop.rules_version < 8) return false;
    const Style* s = p27Style(loop);
    return s != nullptr && s->p27.dense_only;
}

// `row` indexes `shown`, while the part in `loop` is found by id, as the two may differ. The part
// is hidden only if it has no notes in either; being absent from `loop` counts as having none.
bool p27HiddenPart(const Loop& loop, const Loop& shown, std::size_t row) {
    if (loop.rules_version < 8 || row >= shown.tracks.size()) return false;
    const Track& t = shown.tracks[row];
    if (t.id != kRollId || t.role != Role::SnareFill || !t.notes.empty()) return false;
    const Track* own = loop.track(t.id);
    return own == nullptr || own->notes.empty();
}

bool p27RollNewSound(const Ctx& ctx, Loop& loop, const std::string& id) {
    Track* t = loop.track(id);
    if (t == nullptr || loop.rules_version < 8 || t->role != Role::SnareFill || id != kRollId || t->lock_sample)
        return false;
    if (!p27Applies(ctx)) return false;
    // The counter is part of the stream name, so it must rise before the draw to give a new pick.
    // It is put back on failure, which leaves the part as it was. The current sound is excluded,
    // so success always means a different one.
    t->sample_gen += 1;
    Rng rng = Rng::sub(loop.key(), id + ":sample:" + std::to_string(t->sample_gen));
    std::string group, sample;
    if (!pickRoll(ctx, loop, rng, t->sample, group, sample)) {
        t->sample_gen -= 1;
        return false;
    }
    t->group = group;
    t->sample = sample;
    return true;
}

double p27CrashP4(const Ctx& ctx, double p4) {
    // The cap only lowers: 40 with a cap of 25 becomes 25, and 10 stays 10. A negative cap means
    // none, while 0 is a real cap.
    if (p27Applies(ctx) && ctx.style->p27.crash_cap >= 0) return std::min(p4, ctx.style->p27.crash_cap);
    return p4;
}

bool p27CrashVelRange(const Loop& loop, bool drop, int& lo, int& hi) {
    // On false, lo and hi are left untouched, so the caller must have its own values ready.
    if (loop.rules_version < 8) return false;
    const Style* s = p27Style(loop);
    if (s == nullptr) return false;
    lo = drop ? s->p27.drop_min : s->p27.swell_min;
    hi = drop ? s->p27.drop_max : s->p27.swell_max;
    return true;
}

int p27DropCrashVel(const Loop& loop, int step) {
    const Style* s = loop.rules_version >= 8 ? p27Style(loop) : nullptr;
    // Fixed level for loops below version 8 or without a p27 style.
    if (s == nullptr) return 120;
    return rangeVel(loop, s->p27.drop_min, s->p27.drop_max, "p1129:drop:", step);
}

int p27AccentVel(const Loop& loop, int step) {
    const Style* s = loop.rules_version >= 8 ? p27Style(loop) : nullptr;
    if (s == nullptr) return 112;
    // Accents and drops use different stream names, so both on the same step still draw
    // separately.
    return rangeVel(loop, s->p27.accent_min, s->p27.accent_max, "p27:accent:", step);
}

}  // namespace tbx
