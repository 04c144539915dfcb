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

#include "analysis/genre_guesser.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_match.h"
#include "audio/host_block.h"
#include "audio/midi_in.h"
#include "audio/play_mode.h"
#include "audio/player.h"
#include "audio/publish.h"
#include "audio/snapshot.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "library/import_analysis.h"
#include "model/loop.h"
#include "plugin/diagnostics.h"
#include "plugin/editor_ui.h"
#include "plug/plug_app.h"
#include "plug/timer.h"
#include "update/manifest.h"
#include "update/reveal.h"
#include "update/transport.h"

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

    // The update server, key and download place; the build's by default.
    tbxupd::Server updateServer = tbxupd::buildServer();
    std::string updateKeyLine;         // empty: the build's release key
    std::string updateTempRoot;        // empty: the temporary folder
    std::string revealProgram = "xdg-open";  // shows the checked installer's folder

    // The user's own folders (settings, documents), as the program uses them.
    static ControllerSetup forUser();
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

class Tambrix : public iplug::IPlugAPP {
public:
    using PlayMode = tbx::PlayMode;

    enum Param : int { kVolume = 0, kOutput = 1, kZorva = 2 };
    static constexpr int kNumParams = 3;

    // A controller that reads nothing and loads nothing until told to.
    Tambrix();
    // What the framework's factory calls: the program's controller on the
    // user's folders.
    explicit Tambrix(const iplug::InstanceInfo& info);
    // The program's controller: reads the preferences, chooses the library
    // folder and starts loading it (unless setup.start is off).
    explicit Tambrix(const ControllerSetup& setup);
    // The same inside a given host (the plug-in format and host it reports).
    Tambrix(const iplug::InstanceInfo& info, const ControllerSetup& setup);
    // Joins every worker; writes nothing.
    ~Tambrix() override;
    Tambrix(const Tambrix&) = delete;
    Tambrix& operator=(const Tambrix&) = delete;

    // ---- State (main thread unless marked) --------------------------------

    SnapshotExchange exchange;
    Diagnostics diagnostics;
    SnapshotPublisher publisher;
    Player player;

    std::string status;                 // the status sentence
    // The 50 ms housekeeping timer of the program's controller; ticked by
    // the framework's timer queue.
    std::unique_ptr<iplug::Timer> timer;
    std::vector<uint64_t> candidateSeeds;  // the variations strip's six seeds
    // The open editor's interface: `uiOwner` owns it from the moment the
    // interface is built until the window closes; `ui` is the same object,
    // or null while no window is open.
    EditorUI* ui = nullptr;
    std::unique_ptr<EditorUI> uiOwner;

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
    double ParamValue(int index) const;
    // Stores `value` snapped to the parameter's step and clamped to its range,
    // then calls OnParamChange(index, source, offset), as the framework does.
    // Out-of-range indexes are ignored.
    void SetParam(int index, double value, ParamSource source, int offset = -1);
    // The framework's hooks after a value changed: "Output" tells the player
    // where in the coming block the host switched it, a host change of
    // "ZORVA" is noted for housekeeping, and while diagnostics are on a Param
    // record is pushed. The player's copy of the value is updated too.
    void OnParamChange(int index, ParamSource source, int offset);
    void OnParamChange(int index) override;
    // The framework's form of the same hook.
    void OnParamChange(int index, iplug::EParamSource source, int offset) override;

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
    // The framework's reset, with its sample rate and block size.
    void OnReset() override;
    void OnActivate(bool active) override;
    // The framework's idle call (every 20 ms): housekeeping, then the
    // interface's tick while a window is open.
    void OnIdle() override;
    // The interface was built for a new window: the controller keeps it
    // (a previous one is freed) and ticks it.
    void TakeUI(std::unique_ptr<EditorUI> next);
    // The window closes: the interface is freed before its graphics are.
    void OnUIClose() override;

    // ---- The master effect and the output switch (controller_master.cpp) ----

    // The ZORVA amount, rounded to a whole percent and clamped to 0..100.
    // While a control moves (`final` off) the loop and parameter follow with
    // no undo entry and no publish, and an unchanged amount does nothing;
    // `final` pushes one undo entry first and publishes. A non-finite amount
    // or no loop does nothing.
    void SetZorva(float amount, bool final);
    // Switches the master effect; switching on at an amount of 0 or less
    // starts at 25. Sets the status sentence. No loop, or no change: nothing.
    void SetZorvaOn(bool on);
    // "Output" through the framework, so that the host hears of it.
    void SetOutputOn(bool on);

    // ---- Host diagnostics (controller_master.cpp) ----------------------------

    // Switches recording on (for 24 hours) or off and saves the preferences;
    // the same state again does nothing.
    void SetDiagOn(bool on);
    // A numbered mark in the lines, recorded or not; returns its number.
    int DiagMark();
    // The host facts at the top of a report, as they are now.
    DiagHostInfo DiagInfo() const;
    // Writes the report to `path` (replacing it, or leaving it as it was on a
    // failure); `message` receives the sentence for the user.
    bool SaveDiagnostics(const std::string& path, std::string& message);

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

    // ---- Preferences, folders and library indexing (controller_prefs.cpp) --

    // Reads the preferences file into the members (missing or malformed
    // values keep their defaults); at construction only.
    void LoadPrefs();
    // Writes the members to the preferences file, replaced whole or not at
    // all. A failure keeps the old file and becomes the status; false then.
    bool SavePrefs();
    std::string IndexCachePath() const { return indexCachePath; }
    std::string UserSoundsPath() const { return userSoundsPath; }
    // The usual places of sample packs on this machine, for the libraries
    // overlay.
    std::vector<std::string> SuggestedLibraries() const;
    // Loads `folder` and saves the choice; nothing while a load runs.
    void ChooseLibrary(const std::string& folder);
    // The library line of the interface.
    std::string LibraryStatus() const;
    // Indexes libraryFolders on the indexer thread, unless it runs or there
    // are none.
    void StartIndexing();
    void IndexHousekeeping();
    // Up to maxCount indexed loops as (label, path), nearest the loop's tempo
    // first.
    std::vector<std::pair<std::string, std::string>> IndexedLoops(size_t maxCount) const;

    std::thread indexThread;
    std::atomic<bool> indexBusy{false};
    std::atomic<bool> indexCancel{false};
    std::atomic<size_t> indexDone{0};
    std::atomic<size_t> indexTotal{0};
    std::string indexText;    // the indexer's line in the libraries overlay
    std::string indexReport;  // the indexer's result slot

    // ---- Update check and install (controller_update.cpp) ---------------
    //
    // Two workers of their own: the check reads the server's manifest
    // unsigned, at most once per run and once in 12 hours, to learn whether
    // a newer version exists; the install fetches the manifest and its
    // signature, verifies both, downloads the installer into a private
    // folder, checks it and shows it to the user. Everything else here is
    // main-thread only, apart from the atomics.

    // Starts the check unless checks are off, one ran this run, or the last
    // successful one is less than 12 hours old.
    void StartUpdateCheck();
    // True (doing nothing) when an install runs; else starts one, false.
    bool StartUpdateInstall();
    // Every housekeeping pass: the install's stage, its end and hand-over.
    void UpdateInstallHousekeeping();
    // Adopts a checked or stored version and its notes (main thread).
    void SetUpdateResult(const std::string& latestVersion, const std::string& notes);
    // Closes the notice; with `skip`, the offered version is skipped for good.
    void DismissUpdate(bool skip);
    // Whether this run's check has started (it runs at most once per run).
    bool UpdateCheckStarted() const { return checkBusy_.load() || checkDone_.load(); }
    // A check runs, or has ended and waits for housekeeping to adopt it.
    bool UpdateCheckPending() const { return checkBusy_.load() || (checkDone_.load() && checkThread_.joinable()); }
    // The checked installer last handed over ("" before any).
    const std::string& InstallerPath() const { return revealedPath_; }

    // Update preferences.
    bool updates = true;
    double lastCheck = 0.0;                  // seconds since 1970 of the last good check, 0 never
    std::string latest, latestNotes;         // the offered version and its notes, "" none
    std::string skipVersion, highestSigned;
    bool noticeDismissed = false;
    // 0 nothing shown, 1 checking, 2 downloading, 3 handed over, 4 not installed.
    int installStage = 0;
    std::string installStatus;
    std::atomic<bool> installBusy{false};
    std::atomic<bool> installCancel{false};
    std::atomic<uint64_t> bytesDone{0}, bytesTotal{0};
    // Where this controller's updates come from and go to.
    tbxupd::Server updateServer;
    std::string updateKeyLine, updateTempRoot, revealProgram;

    // ---- Kit files (controller_kits.cpp) ------------------------------------

    // The parts' sounds, levels, pans and shaping as a kit file; `message`
    // is the status sentence. A failed write keeps what was at `path`.
    bool SaveKit(const std::string& path, std::string& message) const;
    // The kit's sounds into the parts of the same ids, locked; true when at
    // least one part took a sound.
    bool LoadKit(const std::string& path, std::string& message);
    void LockKit(bool on);
    bool KitLocked() const;

    // ---- Loop and part editing (controller_edit.cpp) ----------------------
    //
    // Every command does nothing without a loop, and a part command nothing
    // when the loop has no part of that id. Commands driven by a continuous
    // control take `final`: while the control moves they change and publish
    // without an undo entry; the gesture's end calls once more with the
    // starting value (not final) and then with the last one (final), so its
    // one undo entry holds the loop from before the gesture.

    // The shaping value SetShape sets, and the processing value SetProc sets.
    // The numbers are fixed: the interface passes them as they are, and a
    // number outside the list changes nothing.
    enum class Shape : int {
        Pitch = 0, Decay = 1, Lowpass = 2, Highpass = 3, Drive = 4,
        Reverb = 5, LayerGain = 6, LengthSteps = 7, Swing = 8, Variation = 9,
    };
    enum class ProcField : int {
        On = 0, Mode = 1, Amount = 2, Curve = 3, Phase = 4, Release = 5, Lock = 6, ReversePhase = 7,
    };

    // Loop settings. Values are clamped to their ranges, never refused.
    void SetKey(int key);  // -1 = no key (tonal parts back to pitch 0)
    void SetOwnShare(int value, bool final);
    void SetDetail(int value, bool final);
    void SetMutate(int value, bool final);
    void SetEnergy(int value, bool final);
    void SetFeel(int value, bool final);
    // The pump amount in global processing, the processing scale per part.
    void SetSidechain(int value, bool final);
    void SetRoom(int value, bool final);
    void ToggleSong();
    void SetLengthBars(int bars);  // 2 or 4; the pattern's own length stores 0
    void ToggleLastBarFill();
    void ToggleHatChoke();
    void SetProcMode(int mode);  // 1 per part, anything else global
    void SetBars34Linked(bool link);
    void SetPageEdits(int mode);  // 0 or 1
    void CopyBars12To34();
    void SetBarFill(int bar, const std::string& fill);  // "none" clears

    // Part commands.
    // ownBars34: bars 3-4 are unlinked and the part has no length of its
    // own, so only the shown half gets a new rhythm; page34: that half is
    // bars 3-4.
    void RegenerateMidi(const std::string& id, bool ownBars34, bool page34);
    void ReplaceSample(const std::string& id);
    void SetSample(const std::string& id, const std::string& sample);
    void StepSample(const std::string& id, int delta);  // through the part's group, wrapping
    void ToggleLockMidi(const std::string& id);
    void ToggleLockSample(const std::string& id);
    void ToggleMute(const std::string& id);
    void ToggleSolo(const std::string& id);
    // Non-finite values are ignored.
    void SetGainPct(const std::string& id, float value, bool final);
    void SetPan(const std::string& id, float value, bool final);
    // Back to the value of the loop as last generated (100 / centre when it
    // had no such part).
    void ResetGain(const std::string& id);
    void ResetPan(const std::string& id);
    void RemoveTrack(const std::string& id);
    // False when nothing was added; the status says why.
    bool AddTrack(Role role);
    void SetShape(const std::string& id, Shape shape, float value, bool final);
    void SetLayer(const std::string& id, const std::string& sample);  // empty: no layer
    void ResetShape(const std::string& id);
    void SetProc(const std::string& id, ProcField field, float value, bool final);
    void ResetProc(const std::string& id);
    // The ducking gain the audio thread last stored for the part (1 when the
    // part is not among the first 32 played ones).
    float ProcGainNow(const std::string& id) const;
    // The part's peak level since the last call, as the audio thread
    // measured it, taken so that the next call starts from 0 (0 when the
    // part is not among the first 32 played ones).
    float TakePartPeak(const std::string& id);
    // `step` counts steps of the arranged loop the grid shows.
    void ToggleStep(const std::string& id, int step);
    void CycleStepChance(const std::string& id, int step);
    void CycleStepRatchet(const std::string& id, int step);
    // `tool` is a tbx::ops::StepTool value.
    void EditStep(const std::string& id, int step, int tool);

    // ---- Tempo and swing (controller_tempo.cpp) ---------------------------

    // The host tempo these read is player.hostTempo() (0 when the host gives
    // none, always in the standalone application).
    // Manual tempo: 0.1 BPM steps, 20..400, automatic tempo and host
    // following off. Non-finite values are ignored.
    void SetBpm(float bpm);
    // Automatic tempo for the genre; switching it on draws a tempo unless
    // the loop follows the host.
    void SetBpmAuto(bool on);
    void SetBpmLock(bool on);
    // Following the host's tempo; refused (no undo entry) while the host
    // gives none. Off restores the loop's own tempo.
    void SetHostSync(bool on);
    // 0..100 % maps to a ratio of 0.5..0.75; odd steps of the non-kick parts
    // are flagged to swing. Pushes only when `final` (a slider gesture).
    void SetSwingPct(float percent, bool final);
    void SetSwingLock(bool on);
    // Rhythm-locked parts that keep a swing of their own differing from the
    // loop's.
    int SwingHeldParts() const;

    // ---- Tap input (controller_taps.cpp) ----------------------------------

    // Tap input is open: the audio thread turns host note-ons into taps.
    // The flag, the ring of host taps the audio thread times and the audio
    // clock live in the player; this names its flag.
    std::atomic<bool>& tapListening = player.tapListening();
    std::vector<Tap> taps;   // the current take, at most 1024
    TapPattern tapPattern;   // `taps` resolved, as of the last TapHousekeeping
    bool tapsChanged = false;
    bool tapsClocked = false;  // the take's earliest tap has a beat position
    int tapSteps = 16;         // steps per bar of the take, fixed at its first tap
    double tapBpm = 0.0;       // tempo of the take, fixed at its first tap
    std::array<double, 3> lastTapAt{-1.0e9, -1.0e9, -1.0e9};  // steady seconds, per lane

    void OpenTap();
    void ClearTaps();
    void CloseTap();
    // A tap on lane 0..2 from the panel or the keyboard at steady-clock
    // `now`, placed on the audio clock when that runs; ignored while tap
    // input is closed.
    void TapNow(int lane, double now = steadySeconds());
    void AddTap(const Tap& tap, double now = steadySeconds());
    // Seconds since the lane's last tap (1e9 for no such lane).
    double TapFlash(int lane, double now = steadySeconds()) const;
    std::string TapGenreName() const;
    // Takes the host taps the audio thread timed and resolves the take.
    void TapHousekeeping(double now = steadySeconds());
    void BuildFromTaps();
    void ApplyTapsToLoop();

    // ---- Loop tempo match (controller_match.cpp) ----------------------------

    // Listens to the audio loop at `path` on a worker; housekeeping then gives
    // its tempo, swing, energy and groove to the loop as one undoable step.
    // Nothing without a loop or while a match runs.
    void MatchLoop(const std::string& path);
    void MatchHousekeeping();

    std::thread matchThread;
    std::atomic<bool> matchBusy{false};
    LoopMatch matchResult;  // written by the worker while matchBusy is up

    // ---- Sound import (controller_import.cpp) -----------------------------
    //
    // One worker slot for both phases: listening to the dropped files, then
    // (after the user's review) adding the chosen ones to "My Sounds".

    enum class ImportState : int32_t { Idle = 0, Analysing = 1, Review = 2, Adding = 3 };
    // Ends the status sentence of both jobs that add sounds (this one and
    // loop to kit), so the user always learns where they went.
    static constexpr const char* kWhereAdded = ". They are in Documents / TAMBRIX / My Sounds.";
    // Files and folders from a drop; a new drop during the review replaces it.
    // Nothing while a phase runs or for no paths.
    void AnalyseImport(const std::vector<std::string>& paths);
    // Adds the ticked, usable items under review; only in the review.
    void CommitImport();
    // Drops the review; nothing while a phase runs.
    void CancelImport();
    void ImportHousekeeping();

    std::thread importThread;
    std::atomic<bool> importBusy{false};
    ImportState importState = ImportState::Idle;
    std::vector<ImportItem> importReview;  // the interface edits these in place
    std::vector<ImportItem> importResult;  // written by the worker while importBusy is up
    std::string importMessage;             // the commit's sentence, same rule

    // ---- Loop to kit (controller_loopkit.cpp) -----------------------------
    //
    // A dropped drum loop sliced into a kit on a worker; the user listens to
    // it, then takes its groove, its sounds or both. Adding the sounds runs on
    // the same worker slot.

    // Nothing while kit work runs, while a kit is shown, without a loop or
    // without a catalog.
    void LoopToKit(const std::string& path);
    void KitHousekeeping();
    // -1 the whole dropped loop, i the sound of kit part i; only while a kit
    // is shown.
    void AuditionKit(int index, double now = steadySeconds());
    // The loop part kit part `index` would write into: its role's label, or
    // "new " and the label when the loop has no part of that role; empty for
    // no such kit part or no loop.
    std::string KitTarget(int index) const;
    // Picks a guessed genre, or un-picks it when it is the picked one.
    void PickKitGenre(const std::string& id);
    // Only while a kit is shown and no kit work runs.
    void ApplyKit(bool groove, bool sounds);
    // Nothing while kit work runs.
    void CancelKit();

    std::thread kitThread;
    std::atomic<bool> kitBusy{false};
    int kitStage = 0;  // 0 idle, 1 slicing, 2 kit shown, 3 adding sounds
    LoopKit pendingKit;        // the kit shown; the interface flips useGroove / useSound
    LoopKit kitResult;         // result slots: written by the worker while kitBusy is up
    ml::GenreHint kitHint;
    ml::GenreHint kitHintResult;
    std::string kitGenre;      // the picked style id, empty for none
    Sample kitLoopSound;
    // The slicer's library reference, kept for the next run on the same
    // catalog (building it reads every sound).
    std::shared_ptr<const LoopKitRef> kitRef;
    std::shared_ptr<const LoopKitRef> kitRefResult;
    std::weak_ptr<const Catalog> kitRefCatalog;
    // The shown kit for listening: sound 0 the loop (id "loop"), sound i + 1
    // kit part i.
    CatalogRef kitCatalog;
    std::string kitFileName;
    std::string kitSoundsMessage;
    bool kitGrooveApplied = false;
    KitGrooveResult kitGroove;
    std::vector<std::pair<int, std::string>> kitStored;  // kit part index, stored file name

    // ---- MIDI file import and note map (controller_midi.cpp) --------------

    // A Standard MIDI File's hits into the parts as locked rhythms. False,
    // changing nothing, when the file cannot be read or imported; `message`
    // (also the status) says what happened either way.
    bool ImportMidi(const std::string& path, std::string& message);
    // 1 compact, 0 fixed; anything else is ignored.
    void SetNoteMap(int mode);
    // Compact map only: the note slots numbered again from C5.
    void RenumberNotes();

    // ---- Drag, export and audition (controller_export.cpp) ----------------

    // The drag file written last and when (steady clock, nanoseconds): a file
    // dropped back onto the window soon after is recognised as our own.
    std::string lastDragPath;
    int64_t lastDragTime = 0;
    // This instance's drag folder: made private (mode 0700, a name nobody
    // can guess) under the temporary folder at the first drag, and again
    // when it has gone. Empty until then.
    std::string dragFolder;
    // Writes the whole loop (as played) as a WAV or MIDI file into the drag
    // folder; its path, or empty when there is nothing to drag or the write
    // failed (the last drag is then kept).
    std::string DragFile(bool midi);
    // The same for one part of the played loop, soloed.
    std::string DragPartFile(const std::string& id, bool midi);
    // `path` is the drag file written in the last two minutes.
    bool IsOwnDragFile(const std::string& path) const;
    // After a MIDI drag of `dragged`: tells what only the audio carries.
    void MidiNoAudioNote(const Loop& dragged);
    // Writes the export folder into `folder`; `message` is the sentence to
    // show either way.
    bool Export(const std::string& folder, std::string& message);
    // Listens to the catalog's sound with that id; nothing when it has none.
    void Audition(const std::string& sampleId);
    // The one way to hand a single sound to the audio thread for listening
    // (library sounds, kit sounds): at most 40 s, peaking near 0.2; stops the
    // own transport. The sounds of the two hand-over slots, the catalog they
    // come from and the replaced sounds, kept until no voice can read them.
    std::array<SampleRef, 2> auditionSounds;
    CatalogRef auditionCatalog;
    std::vector<std::pair<GraveMark, SampleRef>> auditionRetired;
    void AuditionFrom(const CatalogRef& from, int32_t index, double now = steadySeconds());

    // ---- Host state (controller_state.cpp) --------------------------------

    // Appends the state the host keeps with its project; always true.
    bool SerializeState(std::vector<uint8_t>& chunk) const;
    // Reads a state beginning at byte `start` of the `size` bytes at `data`:
    // the position after it, or -1 when it is cut short or out of bounds (and
    // then nothing is applied). Never pushes an undo entry.
    int UnserializeState(const uint8_t* data, int size, int start);
    // The framework's state chunk.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    int UnserializeState(const iplug::IByteChunk& chunk, int start) override;


    bool resetOwed() const { return resetOwed_; }

    // ---- Any thread ---------------------------------------------------------

    // The host's name for `note`: false (and an empty `out`) for no name.
    // `out` holds at least 32 bytes; null gives false.
    bool GetMidiNoteText(int note, char* out) const override;

    // ---- Audio thread -------------------------------------------------------

    // One block into outputs[0] and outputs[1] (both overwritten); the MIDI it
    // makes goes to the sink. Null outputs play nothing.
    // audio thread: no allocation, no locks, no logging
    void ProcessBlock(float** outputs, int frames, const HostBlock& host);
    // One incoming message for the coming block.
    // audio thread: no allocation, no locks, no logging
    void ProcessMidiMsg(const MidiMsg& msg);
    // The framework's forms: the host facts of the block come from the
    // framework (time info, bypass, offline); MIDI made goes to the sink or,
    // without one, to the framework's MIDI-out queue.
    // audio thread: no allocation, no locks, no logging
    void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int frames) override;
    // audio thread: no allocation, no locks, no logging
    void ProcessMidiMsg(const iplug::IMidiMsg& msg) override;

private:
    Tambrix(const iplug::InstanceInfo& info, int);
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
    // The catalog the running slicing job reads: its reference belongs to it,
    // whatever the current catalog is by the time the job ends.
    std::weak_ptr<const Catalog> kitJobCatalog_;

    void adoptUpdateCheck();
    void installWorker(std::string highest, std::string oldFolder, tbx::upd::PubKey key);

    // The check's worker and result slot (written by the worker before it
    // raises checkDone_).
    std::thread checkThread_;
    std::atomic<bool> checkBusy_{false}, checkDone_{false};
    bool checkOk_ = false;
    std::string checkedVersion_, checkedNotes_;
    // The install's worker and result slot (written by the worker before it
    // lowers installBusy).
    std::thread installThread_;
    // Device, inode, size and modification time: the file the worker checked
    // is the file the main thread hands over, or it changed since.
    struct FileIdentity {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileIdentity&) const = default;
        // False for anything but a regular file (a link is not followed).
        bool read(const std::string& path);
    };
    std::string installError_, installerPath_, installVersion_, installFolder_;
    bool installOk_ = false;
    FileIdentity installerIdentity_;
    std::string downloadFolder_;  // main thread: the private folder of the last install
    tbxupd::InstallerReveal reveal_;
    std::string revealedPath_;  // main thread: the installer being shown

    NoteNameTable noteNames_;
    bool resetOwed_ = false;
    MidiSendFn midiSend_ = nullptr;
    void* midiContext_ = nullptr;
};

}  // namespace tbx
