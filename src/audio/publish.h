#pragma once
// Publishing what the audio thread plays. The main thread turns the edited
// loop into an immutable Snapshot (every hit resolved to sample pointers,
// rates, gains and times) and hands it over with one atomic exchange; the
// replaced snapshot is freed only once the audio thread is seen outside a
// block. Sounds a replaced snapshot pointed into may still be read by voices
// that outlive their snapshot, so they are retired with a GraveMark and
// dropped only when graveDone allows.
//
// Everything here runs on the main thread; the audio thread meets it only
// through the SnapshotExchange atomics.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arrange/arrange.h"
#include "audio/shaping.h"
#include "audio/snapshot.h"
#include "library/catalog.h"
#include "model/loop.h"

namespace tbx {

// When a retired sound was let go, and how much audio must run before no
// voice can still be reading it.
struct GraveMark {
    double at = 0.0;           // steady-clock seconds at retirement
    uint64_t framesAt = 0;     // the audio frame counter then
    uint64_t waitFrames = 0;   // frames to process before release
    uint32_t epoch = 0;        // the player's reset epoch then
};

// A mark for a sound of `frames` frames at `soundRate` (8000 when not above
// 0), played by an engine at `engineRate` (192000, the longest wait, when
// outside 8000..768000): four times the sound's length plus one second of
// output, at most 1e15 frames.
GraveMark graveMark(double now, uint64_t framesDone, uint32_t epoch, size_t frames, double soundRate,
                    double engineRate);

// True when the mark is more than 30 s old and either its wait has been
// processed since (counted with unsigned wrap-around) or the player was reset
// (the epoch moved on), which silences every voice.
bool graveDone(const GraveMark& mark, double now, uint64_t framesDone, uint32_t epoch);

using ShapedCache = std::map<std::string, ShapedRef>;  // by shape key
using PcmCache = std::map<int32_t, SampleRef>;         // by catalog index

// One built snapshot with the sounds it uses, to become the next caches.
struct SnapshotBuild {
    std::unique_ptr<Snapshot> snapshot;
    ShapedCache shaped;
    PcmCache pcm;
    // The last sound (in played order) that could be read neither shaped nor
    // plain and was not reported before; empty when none.
    std::string missingId;
    // Whether that sound was read and only its shaping (a reversal that found
    // nothing audible) left it silent.
    bool missingByShaping = false;
};

// Builds the snapshot of `played` (the arranged, possibly unfolded loop).
// `edited` is the loop the user edits (null when there is none): MIDI notes
// and note records follow its note assignment and its part ids. Without a
// loop or a catalog the snapshot keeps its defaults (silence) and only holds
// the catalog. Sounds are taken from the caches when present, else shaped or
// reloaded; an unreadable sound's id enters `reportedMissing` and is named in
// `missingId` only the first time.
SnapshotBuild buildSnapshot(const Loop* edited, const Loop& played, const CatalogRef& catalog,
                            const ShapedCache& shapedCache, const PcmCache& pcmCache,
                            std::set<std::string>& reportedMissing);

// The status sentence for a sound that could not be read from its file.
std::string unreadableSoundMessage(const std::string& sampleId);
// The status sentence for a sound that was read but left nothing to play once
// shaped: a part reversing a sound with no audible region.
std::string silentShapeMessage(const std::string& sampleId);

// The loops a publish derives from the edited one; the controller keeps them
// for the interface.
struct PlayedLoops {
    Loop arranged;
    Loop played;
    ArrangeInfo info;  // fill cells of the last arrangement
};

// The controller's publishing state: the current snapshot and the replaced
// ones, the sound caches and their retire lists. Main thread only.
class SnapshotPublisher {
public:
    explicit SnapshotPublisher(SnapshotExchange& exchange);
    // Takes the current snapshot away from the audio thread and frees every
    // snapshot; the audio thread must be stopped by then.
    ~SnapshotPublisher();
    SnapshotPublisher(const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

    // Runs right after the edited loop's note slots were synced (with null
    // when there is no loop) and before anything is built: the controller
    // updates its ZORVA parameter and its note names here. May be empty.
    std::function<void(const Loop*)> afterNoteSync;

    // Rebuilds `out`'s arranged and played loops from `loop` (null: no loop),
    // builds the snapshot against `catalog`, retires the sounds it no longer
    // uses (marked against `engineRate` at steady-clock second `now`) and
    // hands it to the audio thread. Returns the status sentence to show, or
    // an empty text when there is nothing to report.
    std::string publish(Loop* loop, const CatalogRef& catalog, double engineRate, double now, PlayedLoops& out);

    // Frees the replaced snapshots, last first, when the audio thread is
    // outside a block; otherwise leaves them for a later call. True when the
    // list is empty afterwards.
    bool freeRetired();

    // Drops the retired sounds whose grave marks allow it (shaped sounds
    // first, then reloaded samples), keeping the order of the rest.
    void housekeep(double now);

    const Snapshot* current() const { return owner_.get(); }
    size_t retiredSnapshots() const { return retired_.size(); }
    const ShapedCache& shapedCache() const { return shapedCache_; }
    const PcmCache& pcmCache() const { return pcmCache_; }
    const std::vector<std::pair<GraveMark, ShapedRef>>& shapedRetired() const { return shapedRetired_; }
    const std::vector<std::pair<GraveMark, SampleRef>>& pcmRetired() const { return pcmRetired_; }
    const std::set<std::string>& reportedMissing() const { return reportedMissing_; }

private:
    void retireAll(double now, double engineRate);
    GraveMark markFor(double now, size_t frames, double soundRate, double engineRate) const;

    SnapshotExchange& exchange_;
    std::unique_ptr<Snapshot> owner_;
    std::vector<std::unique_ptr<Snapshot>> retired_;
    ShapedCache shapedCache_;
    PcmCache pcmCache_;
    // Weak, so the caches never keep a catalog alive; compared by owner, so a
    // new catalog at a freed one's address is still seen as new.
    std::weak_ptr<const Catalog> cacheCatalog_;
    std::vector<std::pair<GraveMark, ShapedRef>> shapedRetired_;
    std::vector<std::pair<GraveMark, SampleRef>> pcmRetired_;
    std::set<std::string> reportedMissing_;
};

}  // namespace tbx
