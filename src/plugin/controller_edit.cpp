// Commands that edit the loop's settings and its parts: key, shares, feel and
// the other loop-wide values, bars 3-4 and fills, then per part the rhythm,
// the sound, locks, mix, shaping, ducking and single steps.
//
// Each one guards, pushes an undo entry, changes the loop, re-tunes when the
// change can move notes, sounds or parts, publishes, and reports. A failed
// engine operation takes its undo entry back (Fail), so the lists look as if
// the command had never run.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/step_edit.h"
#include "arrange/track_ops.h"
#include "audio/gain_stages.h"
#include "packages/processing.h"
#include "plugin/controller.h"

namespace tbx {

namespace {

constexpr int kShapeCount = 10;

// Half away from zero at 1/scale, in double, as every rounded loop value is.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

bool tonal(Role r) {
    return r == Role::Kick || r == Role::PercLow || r == Role::PercMid || r == Role::PercHigh || r == Role::Tom;
}

Track* partOf(Tambrix& t, const std::string& id) { return t.hasLoop ? t.loop.track(id) : nullptr; }

// One loop-wide int from a continuous control.
void setLoopInt(Tambrix& t, int32_t Loop::*field, int value, bool final, bool retune) {
    if (!t.hasLoop) return;
    if (final) t.Push();
    t.loop.*field = value;
    if (retune && final) t.ApplyKey();
    t.PublishSnapshot();
}

// A flag of the loop or of a part flips; both can move what plays.
void flip(Tambrix& t, bool& flag) {
    t.Push();
    flag = !flag;
    t.ApplyKey();
    t.PublishSnapshot();
}

void togglePart(Tambrix& t, const std::string& id, bool Track::*field) {
    if (Track* p = partOf(t, id)) flip(t, p->*field);
}

std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// The reverse hat and the part it was made from share one ducking record
// while both carry the pair flag.
bool partners(const Track& a, const Track& b) {
    return (a.role == Role::ReverseHat && b.id == a.parent) || (b.role == Role::ReverseHat && b.parent == a.id);
}

void applyProcField(Proc& p, Tambrix::ProcField field, float value) {
    using F = Tambrix::ProcField;
    switch (field) {
        case F::On:
            p.on = value > 0.5f;
            p.user = true;
            if (p.on && p.amount <= 0.0f) p.amount = 50.0f;
            break;
        case F::Mode:
            p.mode = value > 0.5f ? 1 : 0;
            p.user = true;
            break;
        case F::Amount:
            p.amount = static_cast<float>(std::clamp(std::round(static_cast<double>(value)), 0.0, 100.0));
            p.user = true;
            if (p.amount > 0.0f) p.on = true;
            break;
        case F::Curve:
            p.curve = static_cast<int32_t>(std::clamp(std::round(static_cast<double>(value)), 0.0, 2.0));
            p.user = true;
            break;
        case F::Phase:
            // The duck-length shape starts on the key itself: no offset.
            if (p.shape == 0) p.phase = static_cast<float>(std::clamp(roundTo(value, 1000.0), -0.25, 0.25));
            p.user = true;
            break;
        case F::Release: {
            const double r = roundTo(value, 100.0);
            if (p.shape == 1)
                p.release = static_cast<float>(std::clamp(r, double(kDuckMin), double(kDuckMax)));
            else
                p.release = static_cast<float>(std::clamp(r, double(kReleaseMin), double(kReleaseMax)));
            p.user = true;
            break;
        }
        case F::Lock:
            p.lock = value > 0.5f;
            break;
        default:
            p.user = true;
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Loop settings

void Tambrix::SetKey(int key) {
    if (!hasLoop) return;
    key = key < 0 ? -1 : std::min(key, 11);
    Push();
    // Without a key nothing re-tunes the tonal parts any more: leave them
    // at their sounds' own pitch rather than at the old key's.
    if (key < 0 && loop.key_root >= 0)
        for (Track& t : loop.tracks)
            if (tonal(t.role)) t.pitch = 0.0f;
    loop.key_root = key;
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetOwnShare(int value, bool final) {
    setLoopInt(*this, &Loop::own_share, value < 0 ? -1 : std::min(value, 100), final, false);
}

void Tambrix::SetDetail(int value, bool final) {
    setLoopInt(*this, &Loop::detail, std::clamp(value, 0, 100), final, false);
}

void Tambrix::SetMutate(int value, bool final) {
    setLoopInt(*this, &Loop::mutate, std::clamp(value, 0, 100), final, false);
}

void Tambrix::SetEnergy(int value, bool final) {
    setLoopInt(*this, &Loop::energy, std::clamp(value, 0, 100), final, true);
}

void Tambrix::SetFeel(int value, bool final) {
    setLoopInt(*this, &Loop::feel, std::clamp(value, 0, 100), final, true);
}

void Tambrix::SetSidechain(int value, bool final) {
    if (!hasLoop) return;
    setLoopInt(*this, loop.processing == 1 ? &Loop::processing_scale : &Loop::sidechain, std::clamp(value, 0, 100),
               final, false);
}

void Tambrix::SetRoom(int value, bool final) {
    setLoopInt(*this, &Loop::room, std::clamp(value, 0, 100), final, false);
}

void Tambrix::ToggleSong() {
    if (hasLoop) flip(*this, loop.song_mode);
}

void Tambrix::SetLengthBars(int bars) {
    if (!hasLoop || (bars != 2 && bars != 4)) return;
    // A pattern already that long plays at its own length.
    const int32_t value = loop.bars < bars ? bars : 0;
    if (value == loop.length_bars) return;
    Push();
    loop.length_bars = value;
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::ToggleLastBarFill() {
    if (hasLoop) flip(*this, loop.last_bar_fill);
}

void Tambrix::ToggleHatChoke() {
    if (!hasLoop) return;
    Push();
    ops::setHatChoke(loop, !loop.hat_choke);
    ApplyKey();
    PublishSnapshot();
    status = loop.hat_choke
                 ? "Hat choke Live Kit: a closed hat closes the ringing open hat. New variations keep it."
                 : "Hat choke Off: open and closed hats ring on their own. New variations keep it.";
}

void Tambrix::SetProcMode(int mode) {
    if (!hasLoop) return;
    const bool perPart = mode == 1;
    if ((loop.processing == 1) == perPart) return;
    Push();
    loop.processing = perPart ? 1 : 0;
    if (perPart) {
        // A loop that never had per-part settings gets the style's; one the
        // user (or an older mode) already set up keeps what it has.
        const bool own = std::any_of(loop.tracks.begin(), loop.tracks.end(),
                                     [](const Track& t) { return !(t.processing == Proc{}); });
        tbx::Ctx* c = nullptr;
        if (!own && Ctx(c)) {
            const uint64_t key = loop.key();
            for (Track& t : loop.tracks) t.processing = wp5DrawProc(*c, loop, t, key);
        }
    }
    ApplyKey();
    PublishSnapshot();
    status = perPart ? "Processing per part: each part has its own sidechain (Processing tab). PUMP scales them all."
                     : "Global PUMP (as before 0.9.8): the kick ducks every other part by the PUMP amount.";
}

void Tambrix::SetBars34Linked(bool link) {
    if (!hasLoop) return;
    Loop next = loop;
    if (!(link ? linkBars34(next) : unlinkBars34(next))) return;
    Push();
    loop = std::move(next);
    ApplyKey();
    PublishSnapshot();
    status = link ? "Bars 3-4 follow bars 1-2 again. Undo brings your own bars 3-4 back."
                  : "Bars 3-4 have their own notes now: edits there leave bars 1-2 alone.";
}

void Tambrix::SetPageEdits(int mode) {
    if (!hasLoop || (mode != 0 && mode != 1) || mode == loop.page_edits) return;
    Push();
    loop.page_edits = mode;
    ApplyKey();
    PublishSnapshot();
    status = mode == 0 ? "A click changes only the page it is on."
                       : "While bars 3-4 follow, a click on bars 1-2 plays in bars 3-4 too (as in 0.9.3).";
}

void Tambrix::CopyBars12To34() {
    if (!hasLoop) return;
    Loop next = loop;
    if (!copyBars12To34(next)) {
        status = "Bars 3-4 already play bars 1-2.";
        return;
    }
    Push();
    loop = std::move(next);
    ApplyKey();
    PublishSnapshot();
    status = "Bars 1-2 copied to bars 3-4. Edits on 3-4 stay there.";
}

void Tambrix::SetBarFill(int bar, const std::string& fill) {
    if (!hasLoop) return;
    Loop next = loop;
    const size_t editsBefore = next.fill_edits.size();
    // An odd seed: 0 would mean "no take of its own".
    const uint32_t seed = static_cast<uint32_t>(NextSeed() | 1u);
    if (!setBarFill(next, bar, fill, seed)) return;
    Push();
    loop = std::move(next);
    ApplyKey();
    PublishSnapshot();
    if (loop.fill_edits.size() < editsBefore)
        status = "The new fill replaced the old one with your " +
                 plural(editsBefore - loop.fill_edits.size(), " edit", " edits") + " on it. Undo brings them back.";
}

// ---------------------------------------------------------------------------
// Rhythm and sound of a part

void Tambrix::RegenerateMidi(const std::string& id, bool ownBars34, bool page34) {
    tbx::Ctx* c = nullptr;
    if (partOf(*this, id) == nullptr || !Ctx(c)) return;
    Push();
    std::string error;
    const bool ok = ownBars34 ? ops::regenerateMidiOn(*c, loop, id, page34, &error)
                              : ops::regenerateMidi(*c, loop, id, &error);
    if (!ok) {
        Fail(error);
        return;
    }
    ApplyKey();
    PublishSnapshot();
    if (ownBars34 && !bars34Linked(loop))
        status = page34 ? "New rhythm in bars 3-4. Bars 1-2 stay as they were."
                        : "New rhythm in bars 1-2. Its own bars 3-4 stay as they were.";
}

void Tambrix::ReplaceSample(const std::string& id) {
    tbx::Ctx* c = nullptr;
    if (partOf(*this, id) == nullptr || !Ctx(c)) return;
    Push();
    std::string error;
    if (!ops::replaceSample(*c, loop, id, &error)) {
        Fail(error);
        return;
    }
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetSample(const std::string& id, const std::string& sample) {
    tbx::Ctx* c = nullptr;
    if (partOf(*this, id) == nullptr || !Ctx(c)) return;
    Push();
    std::string error;
    if (!ops::setSample(*c, loop, id, sample, &error)) {
        Fail(error);
        return;
    }
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::StepSample(const std::string& id, int delta) {
    const Track* t = partOf(*this, id);
    if (t == nullptr || !catalog) return;
    // setSample itself ignores the lock (kits and drops set locked parts),
    // so the browse arrows check it here.
    if (t->lock_sample) {
        status = std::string(roleLabel(t->role)) + ": sample is locked";
        return;
    }
    const std::vector<int32_t> list = catalog->inGroup(t->group);
    if (list.empty()) return;
    const std::vector<Sample>& samples = catalog->samples();
    const long long n = static_cast<long long>(list.size());
    long long p = 0;
    for (long long i = 0; i < n; ++i)
        if (samples[static_cast<size_t>(list[static_cast<size_t>(i)])].id == t->sample) {
            p = i;
            break;
        }
    const long long at = ((p + delta) % n + n) % n;
    const std::string next = samples[static_cast<size_t>(list[static_cast<size_t>(at)])].id;
    SetSample(id, next);
}

// ---------------------------------------------------------------------------
// Locks, mute, solo and mix

void Tambrix::ToggleLockMidi(const std::string& id) { togglePart(*this, id, &Track::lock_midi); }
void Tambrix::ToggleLockSample(const std::string& id) { togglePart(*this, id, &Track::lock_sample); }
void Tambrix::ToggleMute(const std::string& id) { togglePart(*this, id, &Track::mute); }
void Tambrix::ToggleSolo(const std::string& id) { togglePart(*this, id, &Track::solo); }

void Tambrix::SetGainPct(const std::string& id, float value, bool final) {
    Track* t = partOf(*this, id);
    // A NaN would pass any clamp and reach the saved loop and the mixer.
    if (t == nullptr || !std::isfinite(value)) return;
    if (final) Push();
    t->gain_pct = std::clamp(value, 0.0f, 200.0f);
    PublishSnapshot();
}

void Tambrix::SetPan(const std::string& id, float value, bool final) {
    Track* t = partOf(*this, id);
    if (t == nullptr || !std::isfinite(value)) return;
    if (final) Push();
    t->pan = std::clamp(value, -1.0f, 1.0f);
    // Only the gesture's end marks the pan as the user's: a mark left by the
    // moves would survive the starting pan put back before the end and reach
    // the gesture's one undo entry, and undoing would not give back a
    // generated pan. The moves are heard all the same.
    if (final) t->pan_user = true;
    PublishSnapshot();
}

void Tambrix::ResetGain(const std::string& id) {
    Track* t = partOf(*this, id);
    if (t == nullptr) return;
    const Track* base = generationBase.track(id);
    Push();
    t->gain_pct = base != nullptr ? base->gain_pct : 100.0f;
    PublishSnapshot();
}

void Tambrix::ResetPan(const std::string& id) {
    Track* t = partOf(*this, id);
    if (t == nullptr) return;
    const Track* base = generationBase.track(id);
    Push();
    t->pan = base != nullptr ? base->pan : 0.0f;
    t->pan_user = false;
    PublishSnapshot();
}

// ---------------------------------------------------------------------------
// Removing and adding parts

void Tambrix::RemoveTrack(const std::string& id) {
    if (partOf(*this, id) == nullptr) return;
    Push();
    std::string error;
    if (!ops::removeTrack(loop, id, &error)) {
        Fail(error);
        return;
    }
    ApplyKey();
    PublishSnapshot();
}

bool Tambrix::AddTrack(Role role) {
    tbx::Ctx* c = nullptr;
    if (!hasLoop || !Ctx(c)) return false;
    Push();
    std::string error;
    if (!ops::addTrack(*c, loop, role, nullptr, &error)) {
        // The operation names its reason when the loop is full; silence
        // means no sound fits the part.
        Fail(error.empty() ? "No sounds for that part in the library." : error);
        return false;
    }
    ApplyKey();
    PublishSnapshot();
    return true;
}

// ---------------------------------------------------------------------------
// Shaping

void Tambrix::SetShape(const std::string& id, Shape shape, float value, bool final) {
    Track* t = partOf(*this, id);
    if (t == nullptr || !std::isfinite(value)) return;
    const int which = static_cast<int>(shape);
    if (which < 0 || which >= kShapeCount) {
        // Nothing to change, so nothing to undo either.
        PublishSnapshot();
        return;
    }
    if (final) Push();
    const double v = value;
    switch (shape) {
        case Shape::Pitch: t->pitch = static_cast<float>(std::clamp(roundTo(v, 10.0), -24.0, 24.0)); break;
        case Shape::Decay: t->decay_pct = std::clamp(value, 5.0f, 100.0f); break;
        case Shape::Lowpass: t->lowpass_hz = std::clamp(value, 200.0f, 20000.0f); break;
        case Shape::Highpass: t->highpass_hz = std::clamp(value, 20.0f, 8000.0f); break;
        case Shape::Drive: t->drive = std::clamp(value, 0.0f, 100.0f); break;
        case Shape::Reverb: t->reverb = std::clamp(value, 0.0f, 100.0f); break;
        case Shape::LayerGain: t->layer_gain = std::clamp(value, 0.0f, 200.0f); break;
        case Shape::LengthSteps: {
            // A cycle of its own is shorter than the pattern and at least two
            // steps; anything else plays the pattern.
            const double n = std::round(v);
            const double cells = static_cast<double>(loop.bars) * static_cast<double>(loop.steps_per_bar);
            t->length_steps = n < 2.0 || n >= cells ? 0 : static_cast<int32_t>(n);
            break;
        }
        case Shape::Swing: t->swing_pct = value < 50.0f ? 0.0f : std::min(value, 75.0f); break;
        case Shape::Variation:
            t->variation = static_cast<int32_t>(std::clamp(std::round(v), 0.0, 100.0));
            break;
    }
    PublishSnapshot();
}

void Tambrix::SetLayer(const std::string& id, const std::string& sample) {
    Track* t = partOf(*this, id);
    if (t == nullptr || !catalog) return;
    if (!sample.empty() && (catalog->byId(sample) < 0 || sample == t->sample)) return;
    // Choosing the layer the part already has would leave an undo step
    // that changes nothing.
    if (sample == t->layer) return;
    Push();
    t->layer = sample;
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::ResetShape(const std::string& id) {
    Track* t = partOf(*this, id);
    if (t == nullptr) return;
    Push();
    t->pitch = 0.0f;
    t->decay_pct = 100.0f;
    t->lowpass_hz = 20000.0f;
    t->highpass_hz = 20.0f;
    t->drive = 0.0f;
    t->reverb = 0.0f;
    t->layer.clear();
    t->layer_gain = 60.0f;
    t->length_steps = 0;
    t->swing_pct = 0.0f;
    t->variation = 50;
    ApplyKey();
    PublishSnapshot();
}

// ---------------------------------------------------------------------------
// Ducking (per-part processing)

void Tambrix::SetProc(const std::string& id, ProcField field, float value, bool final) {
    Track* t = partOf(*this, id);
    // The kick is what the others duck to; it never ducks itself.
    if (t == nullptr || !std::isfinite(value) || t->role == Role::Kick) return;

    if (field == ProcField::ReversePhase) {
        if (t->role != Role::ReverseHat) return;
        if (final) Push();
        t->rev_phase = static_cast<float>(std::clamp(roundTo(value, 100.0), 0.5, 0.8));
        if (final) ApplyKey();
        PublishSnapshot();
        return;
    }

    if (final) Push();
    Proc& p = t->processing;
    // An untouched record of a newer loop starts from the duck-length shape.
    if (loop.rules_version >= 8 && p.shape == 0 && !p.on && p.amount <= 0.0f && !p.user) {
        p.shape = 1;
        p.phase = 0.0f;
        p.release = kDuckMin;
    }
    applyProcField(p, field, value);
    if (field != ProcField::Lock) loop.processing = 1;
    if (p.pair)
        for (Track& other : loop.tracks)
            if (&other != t && other.processing.pair && partners(*t, other)) other.processing = p;
    PublishSnapshot();
}

void Tambrix::ResetProc(const std::string& id) {
    Track* t = partOf(*this, id);
    if (t == nullptr) return;
    Push();
    const bool lock = t->processing.lock;
    tbx::Ctx* c = nullptr;
    const bool haveCtx = Ctx(c);
    if (loop.rules_version >= 8) {
        Track* partner = nullptr;
        for (Track& o : loop.tracks)
            if (o.role == Role::ReverseHat && (o.id == id || (t->processing.pair && o.parent == id))) partner = &o;
        if (partner != nullptr && haveCtx) {
            const Proc drawn = wp5DrawPairProc(*c, loop, *partner);
            partner->processing = drawn;
            if (drawn.pair)
                if (Track* parent = loop.track(partner->parent)) parent->processing = drawn;
            t->processing.lock = lock;
            ApplyKey();
            PublishSnapshot();
            return;
        }
    }
    t->processing = haveCtx ? wp5DrawProc(*c, loop, *t, loop.key()) : Proc{};
    t->processing.lock = lock;
    ApplyKey();
    PublishSnapshot();
}

namespace {

// The audio thread's place of a part: its index in the played loop, which
// the arrangement may have shortened or lengthened; -1 when it is not among
// the first 32 played parts.
int playedPlace(const PlayedLoops& played, const std::string& id) {
    const std::vector<Track>& tracks = played.played.tracks;
    const size_t n = std::min(tracks.size(), static_cast<size_t>(kDuckParts));
    for (size_t i = 0; i < n; ++i)
        if (tracks[i].id == id) return static_cast<int>(i);
    return -1;
}

}  // namespace

float Tambrix::ProcGainNow(const std::string& id) const {
    const int at = playedPlace(played, id);
    return at >= 0 ? player.partDuck(at) : 1.0f;
}

float Tambrix::TakePartPeak(const std::string& id) {
    const int at = playedPlace(played, id);
    return at >= 0 ? player.takePartPeak(at) : 0.0f;
}

// ---------------------------------------------------------------------------
// Step edits

void Tambrix::ToggleStep(const std::string& id, int step) {
    EditStep(id, step, static_cast<int>(ops::StepTool::Hit));
}

void Tambrix::CycleStepChance(const std::string& id, int step) {
    EditStep(id, step, static_cast<int>(ops::StepTool::CycleChance));
}

void Tambrix::CycleStepRatchet(const std::string& id, int step) {
    EditStep(id, step, static_cast<int>(ops::StepTool::CycleRatchet));
}

void Tambrix::EditStep(const std::string& id, int step, int tool) {
    if (!hasLoop || step < 0 || loop.track(id) == nullptr) return;
    const long long cells =
        static_cast<long long>(played.arranged.bars) * static_cast<long long>(played.arranged.steps_per_bar);
    if (step >= cells) return;

    using ops::StepTool;
    const StepTool how = static_cast<StepTool>(tool);
    Loop next = loop;
    bool unlinked = false, fillHit = false;
    const int r = ops::editArrangedStep(next, id, step, how, !loop.song_mode, &unlinked, &fillHit);
    if (r == ops::kStepKickStays) {
        status = "The main kick stays on every beat.";
        return;
    }
    if (r == ops::kStepEmpty) {
        status = how == StepTool::CycleRatchet ? "Add a hit first, then right-click it for a roll."
                                               : "Add a hit first, then Alt-click it to give it a chance.";
        return;
    }
    if (r < ops::kStepAdded || r > ops::kStepChanged) return;

    // The undo entry holds the loop from before the edit.
    Push();
    loop = std::move(next);
    ApplyKey();
    PublishSnapshot();

    const bool chance = how == StepTool::Chance || how == StepTool::CycleChance;
    const bool ratchet = how == StepTool::Ratchet2 || how == StepTool::Ratchet3 || how == StepTool::Ratchet4 ||
                         how == StepTool::CycleRatchet;
    if (unlinked) {
        const int half = bars34Half(loop);
        status = half <= 0 || step >= half
                     ? "Bars 3-4 have their own notes now: edits there leave bars 1-2 alone. The link icon makes "
                       "them follow 1-2 again."
                     : "Only bars 1-2 changed: 3-4 keep their notes. Link icon: 3-4 follow again. Right-click it: "
                       "0.9.3 clicks.";
    }
    if (fillHit) {
        const FillEdit* e = fillEditAt(loop, id, step);
        if (how == StepTool::Hit)
            status = e != nullptr && e->off
                         ? "This fill hit is off. Click again to bring it back; the rest of the fill stays."
                         : "The fill hit is back.";
        else if (chance)
            status = e != nullptr && e->prob != 100
                         ? "This fill hit plays " + std::to_string(e->prob) + " % of the time."
                         : "This fill hit always plays.";
        else if (ratchet)
            status = e != nullptr && e->ratchet != 1 ? std::to_string(e->ratchet) + " hits inside this step."
                                                     : "One hit.";
    } else if (how != StepTool::Hit) {
        if (const Note* n = sourceNote(loop, id, step)) {
            if (chance)
                status = n->prob == 100 ? "This hit always plays."
                                        : "This hit plays " + std::to_string(n->prob) + " % of the time.";
            else if (ratchet)
                status = n->ratchet == 1 ? "One hit." : std::to_string(n->ratchet) + " hits inside this step.";
        }
    }
}

}  // namespace tbx
