#pragma once
// The controller's real-time half without a window or a plug-in framework:
// the edited loop and its catalog, the three host parameters, the play
// snapshot's publisher, the player, the diagnostics and the note names the
// host shows. The framework glue (and, for tests and tbxtool, the headless
// host) calls it exactly as a plug-in host would: parameter changes from any
// thread, MIDI and blocks on the audio thread, resets and everything else on
// the main thread.
//
// The audio thread meets the main thread only through the snapshot hand-over
// (SnapshotExchange), the player's atomics, the parameter atomics, the
// lock-free diagnostics ring and the seqlocked note-name table. No member
// here takes a lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/host_block.h"
#include "audio/midi_in.h"
#include "audio/player.h"
#include "audio/publish.h"
#include "audio/snapshot.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "plugin/diagnostics.h"
#include "plugin/play_mode.h"

namespace tbx {

struct Rules;

// Where a controller made by the program keeps its files. The defaults are
// the user's folders; tests and tbxtool point them at their own.
struct ControllerSetup {
    std::string libraryPath;     // empty: chosen from the preferences and the known folders
    std::string userSoundsPath;  // the user's own sounds ("My Sounds")
    std::string indexCachePath;  // the index of the user's other sample folders
    std::string prefsPath;       // empty: no preferences are read or written
    // Reads the preferences and starts loading the library, as the program's
    // start does; off, the controller waits for SetCatalog or
    // LoadLibraryAsync.
    bool start = true;
};

// Who changed a parameter (the framework's source of a change).
enum class ParamSource { Reset, Host, Preset, UI, Delegate, Unknown };

// The name the host shows for each MIDI note. Written by the main thread
// only; read by any thread without a lock: a sequence count, odd while the
// table is rewritten, tells a reader to read again. The names are kept in
// atomic words so that a reader racing a rewrite reads stale bytes, never
// undefined ones, and then retries.
class NoteNameTable {
public:
    static constexpr int kNotes = 128;
    static constexpr int kNameBytes = 32;  // 31 characters and the terminating zero

    // Main thread. Takes name i for note i (missing ones empty), each cut to
    // 31 bytes; rewrites the table only when that changes it. True when it
    // changed.
    bool set(const std::vector<std::string>& names);

    // Any thread. Copies the name of `note` (at most 31 bytes and a zero)
    // into `out`; false for a note outside 0..127, an empty name, or a table
    // that kept changing during every attempt (then `out` is empty).
    // audio thread: no allocation, no locks, no logging
    bool get(int note, char* out) const noexcept;

private:
    static constexpr int kWords = kNameBytes / 8;
    using Name = std::array<char, kNameBytes>;
    Name load(int note) const noexcept;

    std::atomic<uint32_t> seq_{0};
    std::array<std::array<std::atomic<uint64_t>, kWords>, kNotes> words_{};
};

// Where the controller sends the MIDI a block makes (the framework's
// SendMidiMsg). Called on the audio thread, inside ProcessBlock, once per
// message in time order; it must not allocate, lock or block.
using MidiSendFn = void (*)(void* context, const MidiOutMsg& msg);

class Tambrix {
public:
    using PlayMode = tbx::PlayMode;

    enum Param : int { kVolume = 0, kOutput = 1, kZorva = 2 };
    static constexpr int kNumParams = 3;

    // A controller that reads nothing and loads nothing until told to.
    Tambrix();
    // The program's controller: reads the preferences, chooses the library
    // folder and starts loading it (unless setup.start is off).
    explicit Tambrix(const ControllerSetup& setup);
    // Joins every worker; writes nothing.
    ~Tambrix();
    Tambrix(const Tambrix&) = delete;
    Tambrix& operator=(const Tambrix&) = delete;

    // ---- State (main thread unless marked) --------------------------------

    SnapshotExchange exchange;
    Diagnostics diagnostics;
    SnapshotPublisher publisher;
    Player player;

    std::string status;                 // the status sentence
    std::vector<uint64_t> candidateSeeds;  // the variations strip's six seeds

    Loop loop;             // the edited loop, meaningful only while hasLoop
    bool hasLoop = false;
    PlayedLoops played;    // what the last publish derived from it

    // Preferences, key and generation.
    std::vector<std::string> libraryFolders;  // the user's other sample folders
    std::map<std::string, float> pitchCache;  // sample id -> estimated Hz; never cleared
    Loop generationBase;   // the loop as last generated, loaded or stepped to
    bool useLibraries = true;
    bool tipsSeen = false;

    // Catalog and its loader.
    CatalogRef catalog;
    std::string libraryPath;
    std::string userSoundsPath;
    std::string indexCachePath;
    std::string prefsPath;
    std::string catalogKey;  // the family key of the adopted catalog
    std::thread loaderThread;
    std::atomic<bool> loading{false};
    std::atomic<bool> loadReady{false};
    CatalogRef loadedCatalog;  // the loader's result slot
    std::string loadedKey;
    double newestCheckAt = -1.0e300;
    // Replaced catalogs with the steady-clock second they were replaced:
    // kept 30 s, so that nothing the audio thread may still read goes with
    // them.
    std::vector<std::pair<double, CatalogRef>> retiredCatalogs;
    std::string pendingState;  // host-state loop text waiting for a catalog
    // Sound assignments (part id, sample id) for the next catalog adoption.
    std::vector<std::pair<std::string, std::string>> kitAssignments;

    // Undo, redo and the variation history.
    std::vector<Loop> undoList, redoList;  // at most 50 together
    std::vector<Loop> history;             // at most 10
    int historyCursor = -1;
    std::unique_ptr<tbx::Ctx> ctx;  // the cached generation context
    std::string ctxGenre;

    double sampleRate = 48000.0; // the engine rate of the last reset
    int maxBlock = 512;          // the block size of the last reset

    // The host changed "ZORVA" since TakeZorvaAutomation last looked.
    std::atomic<bool> zorvaAutomated{false};

    // ---- Set-up (tests, tbxtool) --------------------------------------------

    // Neither publishes: call PublishSnapshot afterwards, as a command would.
    void SetLoop(Loop next) {
        loop = std::move(next);
        hasLoop = true;
    }
    // The old catalog goes to retiredCatalogs.
    void SetCatalog(CatalogRef next, double now = steadySeconds());

    // Where MIDI out goes; main thread, before blocks run.
    void SetMidiSink(MidiSendFn fn, void* context) {
        midiSend_ = fn;
        midiContext_ = context;
    }

    // ---- Parameters (any thread) ------------------------------------------

    // The value in the parameter's own unit: dB, 0/1, percent.
    double GetParam(int index) const;
    // Stores `value` snapped to the parameter's step and clamped to its range,
    // then calls OnParamChange(index, source, offset), as the framework does.
    // Out-of-range indexes are ignored.
    void SetParam(int index, double value, ParamSource source, int offset = -1);
    // The framework's hooks after a value changed: "Output" tells the player
    // where in the coming block the host switched it, a host change of
    // "ZORVA" is noted for housekeeping, and while diagnostics are on a Param
    // record is pushed. The player's copy of the value is updated too.
    void OnParamChange(int index, ParamSource source, int offset);
    void OnParamChange(int index);

    // ---- Main thread --------------------------------------------------------

    // Rebuilds the played loops and the snapshot and hands it to the audio
    // thread; syncs "ZORVA" with the loop and the note names on the way. A
    // sentence to report becomes the status.
    void PublishSnapshot(double now = steadySeconds());

    // Follows host automation of "ZORVA" into the loop (amount rounded to a
    // whole percent, algorithm 2); a change with no loop is dropped.
    void TakeZorvaAutomation();
    // TakeZorvaAutomation, then puts the loop's amount (0 without a loop)
    // into "ZORVA" without telling the host, when they differ by 0.5 or more.
    void SyncZorvaParam();
    // The 128 note labels of the loop (all empty without one) into the table
    // the host reads.
    void UpdateNoteNames();

    // The engine reset for a new rate or block size: holds blocks silent,
    // waits for the audio thread to leave its block (64 yields, then 1 ms
    // naps, 2064 in all), resets the player, and records a Reset line while
    // diagnostics are on. When the wait times out the player is not touched;
    // the reset is owed and Housekeeping tries it again. True when the player
    // was reset.
    bool OnReset(double rate, int maxBlock);
    void OnActivate(bool active);

    // The main thread's heartbeat (every 20-50 ms): drains the diagnostics,
    // follows host automation and tempo, takes over what the workers
    // finished, adopts a loaded catalog (building the first loop), frees what
    // the audio thread can no longer read and retries an owed reset.
    void Housekeeping(double now = steadySeconds());

    // ---- Catalog loading ----------------------------------------------------

    // Starts loading `folder` on the loader thread. While a load runs the
    // request is remembered (the latest wins) and started when that load has
    // been adopted, so that nothing added meanwhile is missed; true then.
    bool LoadLibraryAsync(const std::string& folder);
    // Re-points `target` to the catalog; may set the status.
    void AdaptLoaded(Loop& target);
    // The rulebook of the current catalog (the compiled-in one without).
    const Rules& LibRules() const;
    // A load was asked for while another ran and waits for its turn.
    bool loadWanted() const { return loadAgain_; }

    // ---- Commands, undo and history ----------------------------------------

    // An undo entry of the edited loop (clears the redo list).
    void Push();
    // Takes back the entry the last Push made, restoring both lists exactly;
    // for a command whose operation failed after it pushed.
    void DropPush();
    void Undo();
    void Redo();
    // The generation context for the edited loop's genre, cached; false
    // without a catalog or when its rulebook lacks the genre.
    bool Ctx(tbx::Ctx*& out);
    void Build(const std::string& genre, float bpm);
    void BuildImpl(const std::string& genre, float bpm, bool push);
    void NewVariations();
    void LoadVariation(uint64_t seed);
    void HistoryStep(int delta);
    void RecordGeneration(const Loop* previous);
    void KeepArrangement(const Loop& previous);
    void ApplyKey();
    // Where new seeds come from: the system's random source mixed with the
    // clock, unless a tool or test sets its own to make runs repeatable.
    std::function<uint64_t()> seedSource;
    uint64_t NextSeed();
    // Commands call this with the operation's error sentence when it failed
    // after they pushed: the status shows why, the lists are as before.
    void Fail(const std::string& why);

    bool resetOwed() const { return resetOwed_; }

    // ---- Any thread ---------------------------------------------------------

    // The host's name for `note`: false (and an empty `out`) for no name.
    // `out` holds at least 32 bytes; null gives false.
    bool GetMidiNoteText(int note, char* out) const;

    // ---- Audio thread -------------------------------------------------------

    // One block into outputs[0] and outputs[1] (both overwritten); the MIDI it
    // makes goes to the sink. Null outputs play nothing.
    // audio thread: no allocation, no locks, no logging
    void ProcessBlock(float** outputs, int frames, const HostBlock& host);
    // One incoming message for the coming block.
    // audio thread: no allocation, no locks, no logging
    void ProcessMidiMsg(const MidiMsg& msg);

private:
    bool resetPlayerWhenOutside(int attempts, bool& timedOut);
    void mirror(int index);
    // Puts `value` (snapped and clamped) into a parameter without telling the
    // host: the parameter follows the loop after undo, loads and the like.
    void storeParam(int index, double value);
    void startLoader(const std::string& folder);
    void adopt(double now);
    void applyKitAssignments();
    void reportMissing(const std::string& statusBefore);

    // What the last Push changed, so that DropPush can take it back.
    struct PushUndo {
        bool valid = false;
        bool dropped = false;  // the oldest entry fell off the full list
        Loop oldest;
        std::vector<Loop> redo;
    } pushUndo_;
    const Catalog* ctxCatalog_ = nullptr;  // the catalog ctx was made for
    bool loadAgain_ = false;
    std::string loadAgainFolder_;

    std::array<std::atomic<double>, kNumParams> params_;
    NoteNameTable noteNames_;
    bool resetOwed_ = false;
    MidiSendFn midiSend_ = nullptr;
    void* midiContext_ = nullptr;
};

}  // namespace tbx
