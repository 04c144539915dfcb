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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/host_block.h"
#include "audio/midi_in.h"
#include "audio/player.h"
#include "audio/publish.h"
#include "audio/snapshot.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "plugin/diagnostics.h"
#include "plugin/play_mode.h"

namespace tbx {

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

    Tambrix();
    ~Tambrix();
    Tambrix(const Tambrix&) = delete;
    Tambrix& operator=(const Tambrix&) = delete;

    // ---- State (main thread unless marked) --------------------------------

    SnapshotExchange exchange;
    Diagnostics diagnostics;
    SnapshotPublisher publisher;
    Player player;

    std::optional<Loop> loop;  // the edited loop; none until one is set
    PlayedLoops played;        // what the last publish derived from it
    CatalogRef catalog;
    // Replaced catalogs with the steady-clock second they were replaced:
    // kept 30 s, so that nothing the audio thread may still read goes with
    // them.
    std::vector<std::pair<double, CatalogRef>> retiredCatalogs;
    std::string status;          // the status sentence
    double sampleRate = 48000.0; // the engine rate of the last reset
    int maxBlock = 512;          // the block size of the last reset

    // The host changed "ZORVA" since TakeZorvaAutomation last looked.
    std::atomic<bool> zorvaAutomated{false};

    // ---- Set-up (tests, tbxtool) --------------------------------------------

    // Neither publishes: call PublishSnapshot afterwards, as a command would.
    void SetLoop(Loop next) { loop = std::move(next); }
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

    // The parts of housekeeping the player needs: drain the diagnostics,
    // free replaced snapshots and sounds no voice can still read, drop
    // catalogs retired over 30 s ago, and retry an owed reset.
    void Housekeeping(double now = steadySeconds());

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

    std::array<std::atomic<double>, kNumParams> params_;
    NoteNameTable noteNames_;
    bool resetOwed_ = false;
    MidiSendFn midiSend_ = nullptr;
    void* midiContext_ = nullptr;
};

}  // namespace tbx
