// Edits of one part of the current loop. The draws of each operation come from
// streams named after the part (and its edit counter where a request can be
// repeated), so one loop, one part and one edit count always give the same
// result, and an edit of one part never shifts the draws of another.

#include "arrange/track_ops.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "arrange/bars34.h"
#include "generator/bank_rules.h"
#include "generator/finish.h"
#include "generator/gates.h"
#include "generator/generate_detail.h"
#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "generator/rng.h"
#include "generator/sound_choice.h"
#include "library/catalog.h"
#include "model/fnv.h"
#include "packages/crash.h"
#include "packages/linked.h"
#include "packages/snare_roll.h"
#include "rules/rules.h"

namespace tbx::ops {

namespace {

constexpr const char* kSweetGroup = "Perc_Mids_Sweet";
constexpr const char* kOnePattern = ": this genre keeps one pattern for it. Try Replace sample or another genre.";
constexpr int kRedraws = 16;

void say(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

std::string label(Role role) { return roleLabel(role); }

// What a listener hears as the rhythm: where the hits fall and how loud they
// are to a sixteenth of the velocity range. Chance, ratchet, nudge and swing
// are left out, so a redraw that only moves those counts as the same rhythm.
std::vector<int64_t> signature(const std::vector<Note>& notes) {
    std::vector<int64_t> sig;
    sig.reserve(notes.size());
    for (const Note& n : notes) sig.push_back(static_cast<int64_t>(n.step) * 128 + n.vel / 16);
    std::sort(sig.begin(), sig.end());
    return sig;
}

bool isPercRole(Role r) { return r == Role::PercLow || r == Role::PercMid || r == Role::PercHigh || r == Role::Tom; }

// Parts that drift on every hit when humanised, not only where they swing.
bool loose(Role r) { return r == Role::ClosedHat || r == Role::Shaker || isPercRole(r); }

bool idTaken(const Loop& loop, const std::string& id) { return loop.track(id) != nullptr; }

// The id a new part of `role` takes; empty when none is left. Percussion and
// toms share one numbered family; a second part of any other role carries a
// number after its key (clap2).
std::string newId(const Loop& loop, Role role) {
    if (isPercRole(role)) {
        for (int n = 1; n <= 31; ++n) {
            std::string id = "perc" + std::to_string(n);
            if (!idTaken(loop, id)) return id;
        }
        return {};
    }
    const std::string key = roleKey(role);
    if (!idTaken(loop, key)) return key;
    // Fewer than kMaxTracks parts get here, so one of these ids is free.
    for (int n = 2; n <= kMaxTracks + 2; ++n) {
        std::string id = key + std::to_string(n);
        if (!idTaken(loop, id)) return id;
    }
    return {};
}

// The gain of a new part: a patterns-engine style's part gain, the fixed
// levels of the fill and layer roles, or the style's table relative to the kick.
float newGain(const Ctx& ctx, const Track& track) {
    const Style& style = *ctx.style;
    if (style.engine == "patterns") {
        if (const Part* part = partFor(style, track)) return static_cast<float>(part->gain);
        if (track.role == Role::Crash && wp3On(ctx) && !style.wp3.banks.empty())
            return static_cast<float>(style.wp3.gain);
        return 100.0f;
    }
    switch (track.role) {
        case Role::ClapFill: return 19.0f;
        case Role::SnareFill: return 24.0f;
        case Role::TambOverlay: return 13.0f;
        default:
            return static_cast<float>(
                detail::weightOf(style.gain_pct_relative_to_kick_after_sample_calibration, roleGainKey(track.role)));
    }
}

// The bars 3-4 redraw of a part of an unlinked four-bar loop, on the working
// copy `w` whose part `id` already owns a part B. Replaces `loop` with `w` on
// success.
bool redrawPartB(const Ctx& ctx, Loop& loop, Loop w, const std::string& id, std::string* error) {
    const int half = bars34Half(w);
    Track& target = *w.track(id);
    const int length = std::max(1, w.bars * w.steps_per_bar);
    const int reps = std::max(1, half / length);

    // The other parts as bars 3-4 play them, so the new part B is drawn
    // against what it will sound with.
    Loop context = w;
    context.tracks.clear();
    for (const Track& t : w.tracks) {
        if (&t == &target) continue;
        Track c = t;
        c.notes = partOwnsB(w, t) ? t.notes_b : followedBars34(w, t);
        c.notes.erase(std::remove_if(c.notes.begin(), c.notes.end(), [&](const Note& n) { return n.step >= length; }),
                      c.notes.end());
        dropPartB(c);
        context.tracks.push_back(std::move(c));
    }

    const std::vector<int64_t> oldSig = signature(target.notes_b);
    // The streams follow the part B itself rather than a counter, so every
    // accepted part B opens a new set of draws.
    uint64_t hb = kFnvBasis;
    for (const Note& n : target.notes_b)
        hb = (hb ^ static_cast<uint64_t>(static_cast<int64_t>(n.step) * 131 + n.vel)) * kFnvPrime;
    const uint64_t key = w.key() ^ hb;

    for (int n = 0; n < kRedraws; ++n) {
        Track copy = target;
        copy.notes.clear();
        for (const Note& note : target.notes_b)
            if (note.step < length) copy.notes.push_back(note);
        dropPartB(copy);
        Rng rng = Rng::sub(key, id + ":midi:b:" + std::to_string(n));
        const Rhythm drawn = makePattern(ctx, context, copy, rng);
        // Only the pattern's own length is repeated: the role rhythm makers
        // write two bars whatever the loop's length, and their second bar
        // would land on top of the repetition of a one-bar pattern.
        std::vector<Note> partB;
        for (int r = 0; r < reps; ++r)
            for (Note note : drawn.second) {
                if (note.step < 0 || note.step >= length) continue;
                note.step += r * length;
                if (note.step < half) partB.push_back(note);
            }
        sortNotes(partB);
        if (signature(partB) == oldSig) continue;

        const Role role = target.role;
        if (role != Role::Kick && role != Role::Crash && role != Role::TambOverlay) {
            Rng human = Rng::sub(key, id + ":human:b");
            for (Note& note : partB)
                if (note.nudge_ms == 0.0f && (note.swing || loose(role)))
                    note.nudge_ms = static_cast<float>(human.uniform() * 8.0 - 4.0);
        }
        target.notes_b = std::move(partB);
        target.owns_b = true;
        loop = std::move(w);
        return true;
    }
    say(error, label(target.role) + kOnePattern);
    return false;
}

}  // namespace

Track* find(Loop& loop, const std::string& id, std::string* error) {
    if (Track* t = loop.track(id)) return t;
    say(error, "no track '" + id + "'");
    return nullptr;
}

bool regenerateMidi(const Ctx& ctx, Loop& loop, const std::string& id, std::string* error) {
    Track* t = find(loop, id, error);
    if (t == nullptr || !detail::usable(ctx)) return false;
    if (t->lock_midi) {
        say(error, label(t->role) + ": MIDI is locked");
        return false;
    }
    if (t->role == Role::ReverseClap || t->role == Role::ReverseHat) {
        if (wp5Rerhythm(ctx, loop, id)) return true;
        say(error, label(t->role) + ": no other rhythm fits its " +
                       (t->role == Role::ReverseClap ? "clap" : "closed hat"));
        return false;
    }
    if (p27RollPart(loop, *t)) {
        say(error, "Snare Fill: it plays the snare rolls of the fills. Choose another fill for another roll");
        return false;
    }
    if (loop.rules_version >= 5 && t->role == Role::Crash && t->phrase >= 0) {
        say(error, "Crash: it plays the phrase accents (bar 1 of each 4 bars). Click a step to add or remove a crash");
        return false;
    }

    Loop context = loop;
    context.tracks.erase(std::remove_if(context.tracks.begin(), context.tracks.end(),
                                        [&](const Track& other) { return other.id == id; }),
                         context.tracks.end());
    const std::vector<int64_t> oldSig = signature(t->notes);
    const uint64_t key = loop.key();
    for (int n = 0; n < kRedraws; ++n) {
        // Raised on every try, failed ones too: the next request starts from
        // streams this one has not used.
        t->midi_gen += 1;
        Track copy = *t;
        Rng rng = Rng::sub(key, id + ":midi:" + std::to_string(t->midi_gen));
        Rhythm drawn = makePattern(ctx, context, copy, rng);
        if (signature(drawn.second) == oldSig) continue;
        t->rhythm = std::move(drawn.first);
        t->notes = std::move(drawn.second);
        dropPartB(*t);
        humanize(loop, id);
        return true;
    }
    say(error, label(t->role) + kOnePattern);
    return false;
}

bool regenerateMidiOn(const Ctx& ctx, Loop& loop, const std::string& id, bool bars34, std::string* error) {
    Track* t = find(loop, id, error);
    if (t == nullptr) return false;
    const int half = bars34Half(loop);
    if (half <= 0 || bars34Linked(loop) || (t->length_steps >= 2 && t->length_steps < 2 * half))
        return regenerateMidi(ctx, loop, id, error);
    if (t->lock_midi) {
        say(error, label(t->role) + ": MIDI is locked");
        return false;
    }

    if (!detail::usable(ctx)) return false;
    Loop w = loop;
    freezePartB(w, id);
    if (bars34) return redrawPartB(ctx, loop, std::move(w), id, error);

    // Bars 1-2 alone: a new pattern, with the part B the part had kept.
    const Track& before = *w.track(id);
    const bool ownsB = before.owns_b;
    std::vector<Note> notesB = before.notes_b;
    std::vector<Note> notesA0 = before.notes_a0;
    const int32_t genB = before.gen_b;
    if (!regenerateMidi(ctx, w, id, error)) return false;
    if (Track* after = w.track(id)) {
        after->owns_b = ownsB;
        after->notes_b = std::move(notesB);
        after->notes_a0 = std::move(notesA0);
        after->gen_b = genB;
    }
    loop = std::move(w);
    return true;
}

bool replaceSample(const Ctx& ctx, Loop& loop, const std::string& id, std::string* error) {
    Track* t = find(loop, id, error);
    if (t == nullptr || !detail::usable(ctx)) return false;
    if (t->lock_sample) {
        say(error, label(t->role) + ": sample is locked");
        return false;
    }
    if (p27RollPart(loop, *t)) {
        if (p27RollNewSound(ctx, loop, id)) return true;
        say(error, "Snare Fill: no other short snare fits the roll");
        return false;
    }

    t->sample_gen += 1;
    Rng rng = Rng::sub(loop.key(), id + ":sample:" + std::to_string(t->sample_gen));
    bool sweet = false;
    for (const Track& other : loop.tracks)
        if (other.id != id && other.group == kSweetGroup) sweet = true;
    const Style& style = *ctx.style;
    const Part* part = style.engine == "patterns" ? partFor(style, *t) : nullptr;
    const std::string oldSample = t->sample;
    const Role role = t->role;
    const Catalog& catalog = *ctx.catalog;

    std::string category = t->category;
    std::string group = t->group;
    if (role == Role::ReverseClap || role == Role::ReverseHat) {
        if (catalog.groupSize(group) < 1) {
            say(error, "no eligible samples");
            return false;
        }
    } else if (!wp2On(ctx)) {
        const bool chosen = part != nullptr ? choosePartGroup(ctx, rng, *part, category, group, {})
                                            : chooseGroup(ctx, rng, role, sweet, category, group, {});
        if (!chosen) {
            say(error, "no eligible samples");
            return false;
        }
    } else {
        Ctx atTempo = ctx;
        atTempo.bpm = loop.bpm;
        const bool isPerc = role == Role::PercLow || role == Role::PercMid || role == Role::PercHigh;
        const bool keep = (wp2SpecialBank(ctx, group) && role != Role::Kick) ||
                          (isPerc && style.wp2.rimshot_perc_banks.count(group) != 0);
        bool found;
        if (keep) {
            category = ctx.rules->categoryOf(group);
            found = catalog.groupSize(group) >= 1;
        } else {
            const bool fourFloor = wp2FourFloorKick(loop);
            const Track& current = *t;
            const KeyFilter fits = [&](const std::string& g) {
                return wp2FitsRhythm(atTempo, loop, current, g) &&
                       (role != Role::Kick || wp2BankAllowed(atTempo, g, loop.bpm, fourFloor));
            };
            found = part != nullptr ? choosePartGroup(atTempo, rng, *part, category, group, fits)
                                    : chooseGroup(atTempo, rng, role, sweet, category, group, fits);
            if (!found && wp2OnKick(*t) && catalog.groupSize("Clap_4x4_EDM") >= 1) {
                group = "Clap_4x4_EDM";
                category = "CLAP";
                found = true;
            }
        }
        if (!found) {
            say(error, label(role) + ": no sound of this genre suits this rhythm - nothing changed");
            t->sample_gen -= 1;
            return false;
        }
    }

    const std::string sample = pickSample(ctx, rng, group, oldSample);
    if (sample.empty()) {
        say(error, "no eligible samples");
        return false;
    }
    t->category = std::move(category);
    t->group = std::move(group);
    t->sample = sample;
    wp5FollowParent(ctx, loop, id, oldSample);
    return true;
}

bool setSample(const Ctx& ctx, Loop& loop, const std::string& id, const std::string& sampleId, std::string* error) {
    Track* t = find(loop, id, error);
    if (t == nullptr) return false;
    const int32_t index = ctx.catalog != nullptr ? ctx.catalog->byId(sampleId) : -1;
    if (index < 0) {
        say(error, "sample not in library");
        return false;
    }
    const Sample& s = ctx.catalog->samples()[static_cast<size_t>(index)];
    const std::string oldSample = t->sample;
    t->category = s.category;
    t->group = s.group;
    t->sample = s.id;
    wp5FollowParent(ctx, loop, id, oldSample);
    return true;
}

bool removeTrack(Loop& loop, const std::string& id, std::string* error) {
    auto it = std::find_if(loop.tracks.begin(), loop.tracks.end(), [&](const Track& t) { return t.id == id; });
    if (it == loop.tracks.end()) {
        say(error, "no track '" + id + "'");
        return false;
    }
    if (it->role == Role::Kick) {
        say(error, "the kick cannot be removed");
        return false;
    }
    loop.tracks.erase(it);
    wp5RemoveLinked(loop, id);
    return true;
}

bool addTrack(const Ctx& ctx, Loop& loop, Role role, std::string* idOut, std::string* error) {
    // A loop file keeps at most kMaxTracks parts (the reader refuses more), so
    // one more would make the saved project unreadable.
    if (loop.tracks.size() >= static_cast<size_t>(kMaxTracks)) {
        say(error, label(role) + ": a loop holds at most " + std::to_string(kMaxTracks) + " parts");
        return false;
    }
    const std::string id = newId(loop, role);
    if (id.empty()) {
        say(error, label(role) + ": no part id is left (perc1 to perc31 are all in use)");
        return false;
    }
    if (!detail::usable(ctx)) return false;

    const uint64_t key = loop.key();
    Rng rng = Rng::sub(key, id + ":sample:add");
    bool sweet = false;
    for (const Track& other : loop.tracks)
        if (other.group == kSweetGroup) sweet = true;

    Track track;
    track.id = id;
    track.role = role;
    if (!chooseGroup(ctx, rng, role, sweet, track.category, track.group, {})) return false;
    track.sample = pickSample(ctx, rng, track.group, "");
    if (track.sample.empty()) return false;
    if (role == Role::Crash && loop.rules_version >= 5 && wp3On(ctx))
        track.phrase = wp3DrawPhrase(ctx, key, id + ":add");
    track.gain_pct = newGain(ctx, track);

    Rng midi = Rng::sub(key, id + ":midi:add");
    Rhythm drawn = makePattern(ctx, loop, track, midi);
    track.rhythm = std::move(drawn.first);
    track.notes = std::move(drawn.second);
    loop.tracks.push_back(std::move(track));
    humanize(loop, id);
    if (idOut != nullptr) *idOut = id;
    return true;
}

}  // namespace tbx::ops
