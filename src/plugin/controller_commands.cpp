// The command layer: undo and redo, the generation context, building a loop
// for a genre, variations and their history, and re-tuning to the key.

#include <chrono>
#include <cmath>
#include <cstdio>

#include "arrange/step_edit.h"
#include "arrange/variations.h"
#include "generator/generate.h"
#include "generator/rng.h"
#include "library/features.h"
#include "model/dm.h"
#include "packages/processing.h"
#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace {

constexpr size_t kUndoMax = 50;
constexpr size_t kHistoryMax = 10;
constexpr int kCandidates = 6;
constexpr double kCandidateDistance = 0.35;
constexpr int kCandidateTries = 30;

uint64_t steadyNanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A seed no earlier one is likely to equal: two draws of the system's random
// source, mixed with the clock so that a source that cannot be read still
// gives a new seed each time.
uint64_t freshSeed() {
    uint32_t ab[2] = {0, 0};
    if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
        // A short read may have filled only one word, so both go back to zero and the clock alone
        // makes the seed.
        if (std::fread(ab, sizeof(uint32_t), 2, f) != 2) ab[0] = ab[1] = 0;
        std::fclose(f);
    }
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    return ((static_cast<uint64_t>(ab[0]) << 32) | ab[1]) ^ steadyNanos();
}

// The tempo and its settings as tempoForNext chose them for the next loop.
void takeTempo(Loop& loop, const Loop& next) {
    loop.bpm = next.bpm;
    loop.bpm_auto = next.bpm_auto;
    loop.bpm_lock = next.bpm_lock;
    loop.bpm_host = next.bpm_host;
    loop.bpm_local = next.bpm_local;
}

// The roles ApplyKey re-tunes; parts with another role keep their pitch whatever the key.
bool tonal(Role r) {
    return r == Role::Kick || r == Role::PercLow || r == Role::PercMid || r == Role::PercHigh || r == Role::Tom;
}

}  // namespace

// A set seedSource replaces the random draw altogether, so a repeatable source gives repeatable
// builds and candidates.
uint64_t Tambrix::NextSeed() { return seedSource ? seedSource() : freshSeed(); }

// ---------------------------------------------------------------------------
// Undo and redo

void Tambrix::Push() {
    // Call this before changing the loop, since the entry is a copy of the loop as it stands.
    // pushUndo_ keeps what the push displaced, which lets DropPush reverse it exactly.
    if (!hasLoop) return;
    pushUndo_ = PushUndo{};
    pushUndo_.valid = true;
    undoList.push_back(loop);
    // The 51st entry pushes out the oldest, which is set aside rather than lost in case the
    // command fails.
    if (undoList.size() > kUndoMax) {
        pushUndo_.dropped = true;
        pushUndo_.oldest = std::move(undoList.front());
        undoList.erase(undoList.begin());
    }
    pushUndo_.redo = std::move(redoList);
    redoList.clear();
}

// Reverses the latest Push: the newest entry goes, then the displaced oldest and the redo list
// return. The loop itself is not touched, so a caller that has already changed it must put it
// back, as BuildImpl does. Clearing the record makes a second call do nothing.
void Tambrix::DropPush() {
    if (!pushUndo_.valid) return;
    if (!undoList.empty()) undoList.pop_back();
    if (pushUndo_.dropped) undoList.insert(undoList.begin(), std::move(pushUndo_.oldest));
    redoList = std::move(pushUndo_.redo);
    pushUndo_ = PushUndo{};
}

void Tambrix::Fail(const std::string& why) {
    DropPush();
    status = why;
}

void Tambrix::Undo() {
    if (undoList.empty()) return;
    // The record describes the lists as the last Push left them. Once entries move between them, a
    // late DropPush would remove the wrong one.
    pushUndo_ = PushUndo{};
    redoList.push_back(std::move(loop));
    loop = std::move(undoList.back());
    undoList.pop_back();
    ApplyKey();
    PublishSnapshot();
}

// Mirror of Undo. It needs no size check: it returns an entry that Undo took out, and Push empties
// the redo list, so the two lists together stay within kUndoMax.
void Tambrix::Redo() {
    if (redoList.empty()) return;
    pushUndo_ = PushUndo{};
    undoList.push_back(std::move(loop));
    loop = std::move(redoList.back());
    redoList.pop_back();
    ApplyKey();
    PublishSnapshot();
}

// ---------------------------------------------------------------------------
// The generation context

bool Tambrix::Ctx(tbx::Ctx*& out) {
    // Hands out a cached context, rebuilt when the genre or the catalog changes because its rules
    // and style pointers depend on both. The member keeps ownership, so the pointer lasts only
    // until the next rebuild. Without a loop the first style in the rulebook's order is used. On
    // false, out is left as it was.
    if (!catalog) return false;
    const Rules& rules = rulesFor(*catalog);
    std::string genre;
    if (hasLoop) {
        genre = loop.genre;
    } else {
        if (rules.style_order.empty()) return false;
        genre = rules.style_order.front();
    }
    const Style* style = rules.style(genre);
    if (style == nullptr) return false;
    if (!ctx || ctxGenre != genre || ctxCatalog_ != catalog.get()) {
        ctx = std::make_unique<tbx::Ctx>(tbx::Ctx{&rules, style, catalog.get(), -1, 0.0});
        ctxGenre = genre;
        ctxCatalog_ = catalog.get();
    }
    // Refreshed on each call, since the share can change while the genre and catalog stay the
    // same.
    ctx->own_share = hasLoop ? loop.own_share : -1;
    out = ctx.get();
    return true;
}

// ---------------------------------------------------------------------------
// Building and variations

void Tambrix::Build(const std::string& genre, float bpm) { BuildImpl(genre, bpm, true); }

void Tambrix::BuildImpl(const std::string& genre, float bpm, bool push) {
    if (!catalog || Rules::embedded().style(genre) == nullptr) return;
    const bool hadLoop = hasLoop;
    if (push) Push();
    // Must be compared before loop.genre is overwritten just below.
    const bool sameGenre = hasLoop && loop.genre == genre;
    const Loop previous = loop;
    // Ctx picks the style from loop.genre and hasLoop, so both are set before it is called.
    loop.genre = genre;
    hasLoop = true;
    tbx::Ctx* c = nullptr;
    if (!Ctx(c)) {
        // The library's own rulebook lacks the style: leave everything as it
        // was rather than a loop that names a genre its parts were not made
        // for, and say why.
        loop = previous;
        hasLoop = hadLoop;
        if (push) DropPush();
        const Style* s = Rules::embedded().style(genre);
        status = "This library has no rules for " + (s != nullptr && !s->name.empty() ? s->name : genre) +
                 ". The loop is unchanged.";
        return;
    }
    const uint64_t seed = NextSeed();
    const bool previousHasParts = !previous.tracks.empty();
    // A scratch copy: only its tempo fields are read later. A bpm of zero or less means the caller
    // asked for no particular tempo.
    Loop next = previous;
    if (bpm <= 0.0f && previousHasParts) tempoForNext(previous, next, *c->style, seed, player.hostTempo());

    // The same genre regenerates from the previous loop, while a new genre generates from nothing
    // and is given the old tempo only when that was locked or came from the host.
    if (sameGenre) {
        Loop from = previous;
        from.bpm = bpm > 0.0f ? bpm : next.bpm;
        loop = ops::regenerateAllUnlocked(*c, from, seed);
    } else {
        float tempo = 0.0f;
        if (bpm > 0.0f)
            tempo = bpm;
        else if (previousHasParts && (previous.bpm_lock || previous.bpm_host))
            tempo = next.bpm;
        loop = generate(*c, seed, tempo);
    }
    if (bpm > 0.0f) {
        tempoSetManual(loop, bpm);
        // Set after tempoSetManual so that the previous loop's lock has the last word; a first
        // build starts unlocked.
        loop.bpm_lock = previousHasParts && previous.bpm_lock;
    } else if (previousHasParts) {
        takeTempo(loop, next);
    }
    // The order matters: the kept settings go in before generationBase is copied, because
    // ResetGain and ResetPan read that copy, and tuning precedes publishing and recording so both
    // get the tuned loop.
    KeepArrangement(previous);
    generationBase = loop;
    NewVariations();
    ApplyKey();
    PublishSnapshot();
    RecordGeneration(previousHasParts ? &previous : nullptr);
}

// Regenerates from the current loop with the given seed. Unlike a build, it leaves candidateSeeds
// alone, so the other candidates can still be tried. Ctx is checked before Push, so a failure
// leaves no undo entry.
void Tambrix::LoadVariation(uint64_t seed) {
    tbx::Ctx* c = nullptr;
    if (!hasLoop || !Ctx(c)) return;
    Push();
    const Loop previous = loop;
    Loop next = previous;
    tempoForNext(previous, next, *c->style, seed, player.hostTempo());
    Loop from = previous;
    from.bpm = next.bpm;
    loop = ops::regenerateAllUnlocked(*c, from, seed);
    takeTempo(loop, next);
    KeepArrangement(previous);
    generationBase = loop;
    ApplyKey();
    PublishSnapshot();
    RecordGeneration(&previous);
}

// Leaves at least kCandidates seeds. If the search finds only four, two plain seeds fill the list
// without any distance check.
void Tambrix::NewVariations() {
    candidateSeeds.clear();
    tbx::Ctx* c = nullptr;
    if (hasLoop && Ctx(c))
        candidateSeeds =
            ops::distinctSeeds(*c, loop, NextSeed(), kCandidates, kCandidateDistance, kCandidateTries);
    while (candidateSeeds.size() < static_cast<size_t>(kCandidates)) candidateSeeds.push_back(NextSeed());
}

// Stores the previous loop in the current entry first, so edits made since it was generated
// survive. With five entries and the cursor at 2, entry 2 is updated, 3 and 4 are erased, and the
// new loop becomes entry 3. Beyond kHistoryMax the oldest goes.
void Tambrix::RecordGeneration(const Loop* previous) {
    const bool atEntry = historyCursor >= 0 && static_cast<size_t>(historyCursor) < history.size();
    if (previous != nullptr && atEntry) history[static_cast<size_t>(historyCursor)] = *previous;
    if (atEntry && static_cast<size_t>(historyCursor) + 1 < history.size())
        history.erase(history.begin() + historyCursor + 1, history.end());
    history.push_back(loop);
    while (history.size() > kHistoryMax) history.erase(history.begin());
    historyCursor = static_cast<int>(history.size()) - 1;
}

void Tambrix::HistoryStep(int delta) {
    if (!hasLoop || historyCursor < 0) return;
    // Widened to 64 bits so that a large delta cannot overflow the sum.
    const int64_t target = static_cast<int64_t>(historyCursor) + delta;
    if (target < 0 || target >= static_cast<int64_t>(history.size())) return;
    // Saves the edits of the entry being left. This and Push copy the loop before its note slots
    // are moved out below; otherwise both copies would lose them.
    history[static_cast<size_t>(historyCursor)] = loop;
    Push();
    historyCursor = static_cast<int>(target);
    // The note map and slots stay with the current session of edits instead of going back with the
    // history entry.
    const int32_t noteMap = loop.note_map;
    std::vector<NoteSlot> slots = std::move(loop.note_slots);
    loop = history[static_cast<size_t>(target)];
    loop.note_map = noteMap;
    loop.note_slots = std::move(slots);
    generationBase = loop;
    NewVariations();
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::KeepArrangement(const Loop& previous) {
    loop.length_bars = previous.length_bars;
    loop.energy = previous.energy;
    loop.last_bar_fill = previous.last_bar_fill;
    loop.feel = previous.feel;
    loop.bar_fills = previous.bar_fills;
    loop.sidechain = previous.sidechain;
    loop.room = previous.room;
    loop.song_mode = previous.song_mode;
    loop.page_edits = previous.page_edits;
    loop.note_map = previous.note_map;
    loop.note_slots = previous.note_slots;
    loop.key_root = previous.key_root;
    loop.own_share = previous.own_share;
    loop.detail = previous.detail;
    loop.mutate = previous.mutate;
    loop.groove_ms = previous.groove_ms;
    loop.groove_vel = previous.groove_vel;
    wp5KeepMode(loop, previous);
    ops::keepHatChoke(loop, previous);
    // Parts are matched by id; one with no earlier counterpart keeps its generated values. The
    // copied pitch of a tonal part may be replaced by the ApplyKey call that follows.
    for (Track& t : loop.tracks) {
        const Track* p = previous.track(t.id);
        if (p == nullptr) continue;
        t.pitch = p->pitch;
        t.decay_pct = p->decay_pct;
        t.lowpass_hz = p->lowpass_hz;
        t.highpass_hz = p->highpass_hz;
        t.drive = p->drive;
        t.reverb = p->reverb;
        t.layer = p->layer;
        t.layer_gain = p->layer_gain;
        t.length_steps = p->length_steps;
        t.swing_pct = p->swing_pct;
        t.variation = p->variation;
    }
}

// ---------------------------------------------------------------------------
// Re-tuning to the key

void Tambrix::ApplyKey() {
    // Pitches are set outright, not added to, so repeated calls do not drift. A key outside 0 to
    // 11 changes nothing.
    if (!hasLoop || !catalog || loop.key_root < 0 || loop.key_root > 11) return;
    const int key = loop.key_root;
    const std::vector<Sample>& samples = catalog->samples();
    for (Track& t : loop.tracks) {
        if (!tonal(t.role)) continue;
        if (t.role == Role::Kick && !t.lock_sample) {
            const int32_t at = catalog->byId(t.sample);
            if (at >= 0) {
                const Sample& s = samples[static_cast<size_t>(at)];
                // Only a kick with a known, different note is swapped, so one already in key stays
                // put on later calls.
                if (s.noteClass >= 0 && s.noteClass != key) {
                    std::vector<int32_t> fits;
                    for (int32_t i : catalog->groupMembers(t.group))
                        if (samples[static_cast<size_t>(i)].noteClass == key) fits.push_back(i);
                    if (!fits.empty()) {
                        // Seeded from the loop, part and key, so the same state picks the same
                        // kick again.
                        Rng rng = Rng::sub(loop.key(), t.id + ":key:" + std::to_string(key));
                        const uint64_t pick = rng.next() % fits.size();
                        t.sample = samples[static_cast<size_t>(fits[pick])].id;
                    }
                }
            }
        }
        // Looked up again because the kick's sample may just have changed.
        const int32_t at = catalog->byId(t.sample);
        float f = 0.0f;
        if (auto it = pitchCache.find(t.sample); it != pitchCache.end()) {
            f = it->second;
        } else {
            if (at >= 0) {
                const SampleRef audio = catalog->pcm(at);
                f = audio ? estimatePitch(*audio) : 0.0f;
            }
            // A result of 0 is cached too, so a sound without a detected pitch is not analysed
            // again.
            pitchCache.emplace(t.sample, f);
        }
        const double hz = f;
        const bool heard = hz > 20.0 && hz < 5000.0;
        double m = 0.0;
        if (heard) {
            const double l = dm::log(hz / 440.0);
            // Converts to a MIDI note number, 12 * log2(hz / 440) + 69, with 1/ln 2 split into a
            // high and a low part. 440 Hz gives 69 and 880 Hz gives 81.
            m = 12.0 * (l * 1.4426950216293335 + l * 1.9259629911266175e-8) + 69.0;
        }
        const int k = at >= 0 ? samples[static_cast<size_t>(at)].noteClass : -1;
        bool named = false;
        if (k >= 0) {
            bool agrees = !heard;
            if (heard) {
                // Signed distance around the octave, from -6 up to but not including 6. A heard
                // 11.8 against note 0 gives 29.8, then 5.8, then -0.2, so they agree.
                const double diff = std::fmod(std::fmod(m, 12.0) - k + 18.0, 12.0) - 6.0;
                agrees = std::fabs(diff) <= 1.0;
            }
            if (agrees) {
                // Takes the shorter way round: key 9 from note 0 is 9, so -3; a distance of 6
                // stays +6.
                const int d = (key - k + 12) % 12;
                t.pitch = static_cast<float>(d > 6 ? d - 12 : d);
                named = true;
            }
        }
        // Falls back on the heard pitch when the name is absent or disagrees. Key 0 with m = 45.3
        // gives -9.3, then 2.7, rounded to 3 semitones. With neither a usable name nor a heard
        // pitch, the part keeps its pitch.
        if (!named && heard) {
            double d = std::fmod(static_cast<double>(key) - m, 12.0);
            if (d > 6.0) d -= 12.0;
            if (d <= -6.0) d += 12.0;
            t.pitch = static_cast<float>(std::round(d));
        }
    }
}

}  // namespace tbx
