/*
 * Resolves a loop into a beat-ordered list of hits the audio callback can play without any
 * lookups, then manages how long the memory behind them lives. A publish syncs note slots, derives
 * the arranged and played loops, and builds the snapshot from the current caches. It then retires
 * sounds the new build left unused, swaps the snapshot pointer and tries to free the replaced
 * ones. Retired sounds outlast their snapshot: they wait until the shared frame counter or reset
 * epoch, compared with values noted at retirement, lets housekeep drop them.
 */
#include "audio/publish.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "arrange/song.h"
#include "audio/engine_rate.h"
#include "audio/render.h"
#include "library/sound_ids.h"
#include "model/dm.h"
#include "model/notes.h"
#include "packages/proc_gain.h"
#include "packages/processing.h"

namespace tbx {

namespace {

constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kQuarterPi = 0.78539816339744830962f;
constexpr float kSqrt2 = 1.41421356237309504880f;

// Rates of the three tom tiers (pitch -3, -6, -9): 2^(-3/12), 2^(-6/12),
// 2^(-9/12).
constexpr std::array<double, 3> kTierRatio = {0.8408964152537145, 0.7071067811865476, 0.5946035575013605};

// Rejects the -1 that stands for no note as well as anything past the noteSounds table, so a
// passing value can be used directly as an index.
bool validNote(int note) { return note >= 0 && note < kNoteSounds; }

bool reverseRole(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat; }

// Swing lands on the odd steps of notes that ask for it, a quarter beat per
// step on every grid.
double eventBeat(const Loop& loop, const Note& n) {
    double beat = static_cast<double>(n.step) * 0.25;
    // A ratio of 0.5 adds nothing. With 0.6, step 3 moves from beat 0.75 by (1.2 - 1) x 0.25 =
    // 0.05 to beat 0.80.
    if (n.step >= 0 && n.step % 2 == 1 && n.swing) beat += (2.0 * static_cast<double>(loop.swing_ratio) - 1.0) * 0.25;
    return beat;
}

// The audio a part plays, resolved once per part.
struct Sound {
    // Borrowed pointers: the buffers belong to the references pushed into pcmKeep or shapedKeep,
    // or to the catalog the snapshot holds.
    const float* left = nullptr;
    const float* right = nullptr;
    // Stays 0 when there is no audio, which is what the part loop tests before using the pointers.
    int32_t frames = 0;
    double rate = 0.0;
    float cal = 1.0f;  // the base sample's calibration gain
};

// Equal-power pan of one level; a pan that is not a number sits in the
// middle rather than silencing the part with NaN gains.
void panInto(PlayEvent& e, float level, float pan) {
    if (!std::isfinite(level)) level = 0.0f;
    float theta;
    if (!(pan == pan))
        theta = kQuarterPi;
    else if (pan < -1.0f)
        theta = 0.0f;
    else if (pan > 1.0f)
        theta = kHalfPi;
    else
        theta = (pan + 1.0f) * kQuarterPi;
    // The factor of root two makes the middle neutral: pan 0 gives a quarter pi, whose cosine and
    // sine are both about 0.707, so each side gets exactly the level up to rounding. Hard left
    // gives about 1.414 times the level on the left and 0 on the right.
    e.gainL = static_cast<float>(dm::cos(static_cast<double>(theta))) * level * kSqrt2;
    e.gainR = static_cast<float>(dm::sin(static_cast<double>(theta))) * level * kSqrt2;
}

// Turns a percentage into 0..1, so 25 becomes 0.25. The finite test comes first because clamp
// would let a NaN through.
float sendOf(const Track& part) {
    const float r = part.reverb;
    return std::isfinite(r) ? std::clamp(r, 0.0f, 100.0f) / 100.0f : 0.0f;
}

// Capped before the cast, so a buffer longer than an int32_t can count is played short instead of
// getting a negative length.
int32_t framesOf(size_t n) {
    return static_cast<int32_t>(std::min<size_t>(n, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
}

// Looks first at what this build has already gathered, so parts sharing a key share one sound,
// then at the previous build's cache. A miss in both gives an empty reference, which tells the
// caller to make the sound itself.
template <class Map>
typename Map::mapped_type lookup(const Map& fresh, const Map& cached, const typename Map::key_type& key) {
    if (const auto it = fresh.find(key); it != fresh.end()) return it->second;
    if (const auto it = cached.find(key); it != cached.end()) return it->second;
    return {};
}

}  // namespace

GraveMark graveMark(double now, uint64_t framesDone, uint32_t epoch, size_t frames, double soundRate,
                    double engineRate) {
    // Written as a range test so that a NaN rate also takes the fallback.
    const double e = engineRate >= kMinEngineRate && engineRate <= kMaxEngineRate ? engineRate : 192000.0;
    const double r = soundRate > 0.0 ? soundRate : 8000.0;
    // One second of sound at 48000 on a 48000 engine waits (4 + 1) x 48000 = 240000 frames. The
    // cap keeps the conversion to uint64_t below in range.
    const double wait = std::min(1e15, (static_cast<double>(frames) * 4.0 / r + 1.0) * e);
    GraveMark m;
    m.at = now;
    m.framesAt = framesDone;
    m.waitFrames = static_cast<uint64_t>(wait);
    m.epoch = epoch;
    return m;
}

bool graveDone(const GraveMark& mark, double now, uint64_t framesDone, uint32_t epoch) {
    // Negated so that an age that is NaN keeps the sound instead of releasing it.
    if (!(now - mark.at > 30.0)) return false;
    return framesDone - mark.framesAt >= mark.waitFrames || epoch != mark.epoch;
}

std::string unreadableSoundMessage(const std::string& sampleId) {
    return shownId(sampleId) +
           " could not be read from its file (moved, deleted or changed since TAMBRIX started). Choose the library "
           "folder again or replace the sound.";
}

std::string silentShapeMessage(const std::string& sampleId) {
    return shownId(sampleId) + " has no audible part to play reversed, so its reverse part stays silent. Choose "
                               "another sound for that part.";
}

// Collects each sound it uses in out.shaped and out.pcm without touching the caches passed in. The
// publisher needs both sets afterwards, to see which cached sounds fell out of use.
SnapshotBuild buildSnapshot(const Loop* edited, const Loop& played, const CatalogRef& catalog,
                            const ShapedCache& shapedCache, const PcmCache& pcmCache,
                            std::set<std::string>& reportedMissing) {
    SnapshotBuild out;
    out.snapshot = std::make_unique<Snapshot>();
    Snapshot& snap = *out.snapshot;
    snap.catalog = catalog;
    // Even this early return carries a non-null snapshot, so the caller can publish silence the
    // same way as music.
    if (catalog == nullptr || edited == nullptr) return out;
    const Catalog& cat = *catalog;

    snap.bpm = played.bpm;
    snap.loopBeats = loopBeats(played);
    snap.pumpPct = played.processing == 0 ? played.sidechain : 0;
    snap.room = played.room;
    snap.zorvaOn = played.zorva_on;
    // The offline renderer picks between the same two fades with the same version test; the two
    // must change together for playback and export to match.
    snap.chokeFade = played.rules_version >= 5 ? 0.005 : 0.01;
    // Computed over all tracks, muted ones included, so muting a part does not shift the level of
    // the others.
    const float m = masterGain(played, cat);
    const bool anySolo = std::any_of(played.tracks.begin(), played.tracks.end(), [](const Track& t) { return t.solo; });
    const NoteAssign a = noteAssign(*edited);

    // Every unmuted kick keys the global pump, whether or not it sounds.
    snap.kickBeats = kickBeatsOf(played);

    if (played.processing == 1) {
        // Slot i belongs to played track i, the same index the events carry in track. Tracks
        // beyond the fixed number of slots get none.
        const size_t n = std::min(played.tracks.size(), static_cast<size_t>(kProcSlots));
        for (size_t i = 0; i < n; ++i) {
            const Track& part = played.tracks[i];
            if (!procActive(played, part)) continue;
            ProcSlot& slot = snap.procSlots[i];
            // Needs kickBeats and loopBeats, so both must be filled before this loop. A part whose
            // keys come out empty leaves its slot inactive.
            slot.keys = procKeys(part.processing, snap.kickBeats, snap.loopBeats);
            slot.active = !slot.keys.empty();
            slot.depth = procDepth(played, part);
            slot.release = part.processing.release;
            slot.curve = part.processing.curve;
            slot.keyMode = part.processing.mode;
            slot.phase = part.processing.phase;
            slot.shape = part.processing.shape;
            snap.anyProc = snap.anyProc || slot.active;
        }
    }

    for (size_t i = 0; i < played.tracks.size(); ++i) {
        const Track& part = played.tracks[i];
        // The note assignment is indexed by position in the edited loop, and the played loop may
        // order its parts differently, so the part is matched by id. Without a match the part
        // still plays but sends no note.
        int liveIndex = -1;
        for (size_t k = 0; k < edited->tracks.size(); ++k)
            if (edited->tracks[k].id == part.id) {
                liveIndex = static_cast<int>(k);
                break;
            }
        const int note = liveIndex >= 0 && static_cast<size_t>(liveIndex) < a.notes.size()
                             ? a.notes[static_cast<size_t>(liveIndex)]
                             : -1;

        // A part skipped here adds neither events nor a note sound. Its kicks were counted in
        // kickBeats above, which is why that runs on the whole loop first.
        if (part.mute || (anySolo && !part.solo)) continue;
        const int32_t s = cat.byId(part.sample);
        if (s < 0) continue;
        const Sample& record = cat.samples()[static_cast<size_t>(s)];

        // The base sample gives the calibration gain; the shaped sound, when
        // there is one, replaces its audio.
        SampleRef base;
        ShapedRef shapedSound;
        if (!shaped(part)) {
            base = lookup(out.pcm, pcmCache, s);
            if (!base) base = cat.pcm(s);
            if (!base) continue;
            out.pcm[s] = base;
            snap.pcmKeep.push_back(base);
        } else {
            const std::string key = shapeKey(part);
            shapedSound = lookup(out.shaped, shapedCache, key);
            if (!shapedSound) shapedSound = shapeSound(part, cat);
            if (shapedSound) {
                out.shaped[key] = shapedSound;
                snap.shapedKeep.push_back(shapedSound);
            }
        }
        const Sample& baseSample = base ? *base : record;

        Sound sound;
        sound.cal = baseSample.gain;
        if (shapedSound) {
            if (!shapedSound->left.empty()) {
                sound.left = shapedSound->left.data();
                // A right channel shorter than the left would be read past its end, since frames
                // follows the left one; the left channel then plays on both sides.
                sound.right = shapedSound->right.size() >= shapedSound->left.size() ? shapedSound->right.data()
                                                                                    : shapedSound->left.data();
                sound.frames = framesOf(shapedSound->left.size());
                sound.rate = shapedSound->rate;
            }
        } else if (!baseSample.left.empty()) {
            sound.left = baseSample.left.data();
            sound.right = rightOrLeft(baseSample);
            sound.frames = framesOf(baseSample.left.size());
            sound.rate = baseSample.rate;
        }
        if (sound.frames == 0) {
            // insert reports true only when the id is new, so a sound is named once until the
            // publisher clears the set.
            if ((!record.left.empty() || record.audioHash != 0) && reportedMissing.insert(record.id).second) {
                out.missingId = record.id;
                out.missingByShaping = shapedSound && shapedSound->emptiedByShaping;
            }
            continue;
        }
        // A rate no voice can step through plays nothing.
        if (!(sound.rate > 0.0)) continue;

        const double pre = preTransientSec(part, cat, shapedSound.get());
        const float send = sendOf(part);
        const uint8_t choke = !played.hat_choke             ? 0
                              : part.role == Role::OpenHat   ? 1
                              : part.role == Role::ClosedHat ? 2
                                                             : 0;
        const uint8_t mono = played.rules_version >= 6 && part.role == Role::Ride ? 3 : 0;
        // Kicks and reversed roles are exempt, as in the offline renderer's pumped test. With
        // per-part processing on, this flag stays false.
        const bool ducked = played.processing == 0 && part.role != Role::Kick && !reverseRole(part.role) &&
                            played.sidechain > 0;

        // The sound a host note plays: no velocity curve, no pitch, and the
        // reverse roles start on their sound's first frame, since a host note
        // cannot be heard before it arrives.
        PlayEvent rec;
        rec.left = sound.left;
        rec.right = sound.right;
        rec.frames = sound.frames;
        rec.rate = sound.rate;
        // With gain_pct 80, a master gain of 0.5 and a calibration of 1, the level is 0.4.
        panInto(rec, part.gain_pct * m / 100.0f * sound.cal, part.pan);
        rec.track = static_cast<int32_t>(i);
        rec.reverb = send;
        rec.preSec = reverseRole(part.role) ? 0.0f : static_cast<float>(pre);
        rec.choke = choke;
        rec.mono = mono;
        rec.isKick = part.role == Role::Kick;
        // The first audible part to claim a note keeps it. Zero frames marks a free entry, and
        // rec.frames cannot be 0 here because silent sounds were skipped above.
        if (validNote(note) && snap.noteSounds[static_cast<size_t>(note)].frames == 0) {
            rec.outNote = static_cast<uint8_t>(note);
            snap.noteSounds[static_cast<size_t>(note)] = rec;
        }
        if (liveIndex >= 0 && liveIndex == a.tomTrack) {
            for (size_t k = 0; k < a.tomTierNotes.size(); ++k) {
                const int tier = a.tomTierNotes[k];
                if (!validNote(tier) || snap.noteSounds[static_cast<size_t>(tier)].frames != 0) continue;
                PlayEvent t = rec;
                // Slower playback lowers the pitch and stretches the lead-in with it: at the
                // second ratio, 10 ms before the transient becomes about 14.1 ms. k indexes both
                // arrays, so kTierRatio needs an entry for each tier note.
                t.rate = rec.rate * kTierRatio[k];
                t.preSec = static_cast<float>(static_cast<double>(rec.preSec) / kTierRatio[k]);
                t.outNote = static_cast<uint8_t>(tier);
                snap.noteSounds[static_cast<size_t>(tier)] = t;
            }
        }

        for (const Note& n : part.notes) {
            // Twelve semitones up gives r = 2, which doubles the rate and halves the lead-in
            // below.
            const double r = n.pitch == 0 ? 1.0 : dm::pow(2.0, static_cast<double>(n.pitch) / 12.0);
            const double rate = r * sound.rate;
            if (!(rate > 0.0) || !std::isfinite(rate)) continue;
            PlayEvent e;
            e.beat = eventBeat(played, n);
            e.preSec = static_cast<float>(pre / r);
            // Starts the voice early by its lead-in, so the transient and not the first frame
            // lands on the beat. A 10 ms nudge with a 4 ms lead-in starts 6 ms after the beat.
            e.offsetSec = n.nudge_ms / 1000.0f - e.preSec;
            e.left = sound.left;
            e.right = sound.right;
            e.frames = sound.frames;
            e.rate = rate;
            panInto(e, part.gain_pct * m / 100.0f * velCurve(n.vel) * sound.cal, part.pan);
            e.track = static_cast<int32_t>(i);
            e.reverb = send;
            e.ducked = ducked;
            e.choke = choke;
            e.mono = mono;
            if (liveIndex >= 0 && note < kNoteSounds) {
                const int h = a.hitNote(static_cast<size_t>(liveIndex), n.pitch);
                if (validNote(h)) {
                    e.outNote = static_cast<uint8_t>(h);
                    // Kept at 1 or more because a MIDI note-on with velocity 0 means note-off.
                    e.outVel = static_cast<uint8_t>(std::clamp(n.vel, 1, 127));
                }
            }
            snap.events.push_back(e);
        }
    }

    // Stable, so that hits on the same beat start their voices in part order
    // on every platform.
    std::stable_sort(snap.events.begin(), snap.events.end(),
                     [](const PlayEvent& x, const PlayEvent& y) { return x.beat < y.beat; });
    // The sort ignored offsetSec, so a hit may start sounding before one listed ahead of it.
    markEventSpan(snap);
    return out;
}

// Keeps only a reference, and the destructor still uses it, so the exchange must outlive the
// publisher.
SnapshotPublisher::SnapshotPublisher(SnapshotExchange& exchange) : exchange_(exchange) {}

SnapshotPublisher::~SnapshotPublisher() {
    const Snapshot* mine = owner_.get();
    // Clears the pointer only if it still names this publisher's snapshot; a different one is left
    // in place.
    exchange_.now.compare_exchange_strong(mine, nullptr);
    while (!retired_.empty()) retired_.pop_back();
    owner_.reset();
}

GraveMark SnapshotPublisher::markFor(double now, size_t frames, double soundRate, double engineRate) const {
    return graveMark(now, exchange_.framesDone.load(), exchange_.resetEpoch.load(), frames, soundRate, engineRate);
}

void SnapshotPublisher::retireAll(double now, double engineRate) {
    // Cached references are never null, since a build stores only sounds it obtained, so they are
    // read without a check. The moves leave empty references behind, hence the clears at the end.
    for (auto& [key, sound] : shapedCache_)
        shapedRetired_.emplace_back(markFor(now, sound->left.size(), sound->rate, engineRate), std::move(sound));
    for (auto& [index, sample] : pcmCache_)
        pcmRetired_.emplace_back(markFor(now, sample->left.size(), sample->rate, engineRate), std::move(sample));
    shapedCache_.clear();
    pcmCache_.clear();
}

std::string SnapshotPublisher::publish(Loop* loop, const CatalogRef& catalog, double engineRate, double now,
                                       PlayedLoops& out) {
    // Runs before everything else so that the callback, arrange and the note assignment in
    // buildSnapshot all read the same slots.
    if (loop != nullptr) syncNoteSlots(*loop);
    if (afterNoteSync) afterNoteSync(loop);

    if (loop != nullptr) {
        out.arranged = arrange(*loop, &out.info);
    } else {
        // Resets the outputs so that no earlier loop lingers in them once there is none.
        out.arranged = Loop();
        out.info.clear();
    }
    out.played = loop != nullptr && loop->song_mode ? songFrom(out.arranged) : out.arranged;

    // The caches hold sounds of one catalog: a new catalog retires them all
    // and may report every unreadable sound afresh.
    const std::weak_ptr<const Catalog> current = catalog;
    const bool sameCatalog = !current.owner_before(cacheCatalog_) && !cacheCatalog_.owner_before(current);
    // Must happen before the build: pcmCache_ is keyed by catalog index, and the same index in
    // another catalog can be a different sample. Two null catalogs compare as the same owner, so
    // publishing repeatedly without one retires nothing here.
    if (!sameCatalog) {
        retireAll(now, engineRate);
        reportedMissing_.clear();
        cacheCatalog_ = current;
    }

    SnapshotBuild built = buildSnapshot(loop, out.played, catalog, shapedCache_, pcmCache_, reportedMissing_);
    std::string status;
    if (!built.missingId.empty())
        status = built.missingByShaping ? silentShapeMessage(built.missingId) : unreadableSoundMessage(built.missingId);

    // A sound the new build reuses is also referenced from built and gets no mark. The others move
    // to the retire list, still alive, because voices already started may be reading them.
    for (auto& [key, sound] : shapedCache_)
        if (built.shaped.find(key) == built.shaped.end())
            shapedRetired_.emplace_back(markFor(now, sound->left.size(), sound->rate, engineRate), std::move(sound));
    for (auto& [index, sample] : pcmCache_)
        if (built.pcm.find(index) == built.pcm.end())
            pcmRetired_.emplace_back(markFor(now, sample->left.size(), sample->rate, engineRate), std::move(sample));
    // Replaces the maps only after both sweeps, which needed the old entries and left some of them
    // moved-from.
    shapedCache_ = std::move(built.shaped);
    pcmCache_ = std::move(built.pcm);

    // One sequentially consistent exchange, then the look at insideBlock:
    // a block that starts after the exchange can only load the new snapshot,
    // so reading 0 here means no reader of a retired one is left.
    exchange_.now.exchange(built.snapshot.get(), std::memory_order_seq_cst);
    // The old snapshot is parked, not destroyed, since a block under way may still be reading it.
    // Moving the new owner below leaves the object at the address just published.
    if (owner_) retired_.push_back(std::move(owner_));
    owner_ = std::move(built.snapshot);
    freeRetired();
    return status;
}

bool SnapshotPublisher::freeRetired() {
    if (retired_.empty()) return true;
    // A block in progress leaves the whole list untouched; the next publish tries again even if
    // nobody calls this in between.
    if (exchange_.insideBlock.load(std::memory_order_seq_cst) != 0) return false;
    while (!retired_.empty()) retired_.pop_back();
    return true;
}

void SnapshotPublisher::housekeep(double now) {
    // Both counters are read once, so every mark in the two lists is judged against the same
    // moment.
    const uint64_t frames = exchange_.framesDone.load();
    const uint32_t epoch = exchange_.resetEpoch.load();
    std::erase_if(shapedRetired_, [&](const auto& entry) { return graveDone(entry.first, now, frames, epoch); });
    std::erase_if(pcmRetired_, [&](const auto& entry) { return graveDone(entry.first, now, frames, epoch); });
}

}  // namespace tbx
