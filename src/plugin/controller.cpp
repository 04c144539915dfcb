/*
 * Ties the plug-in framework to the loop publisher and the player. Parameter changes are copied
 * into the player, the loop goes out through the publisher, and audio blocks run in the player,
 * whose MIDI is then sent on. Note names reach their readers through a table guarded by a sequence
 * count instead of a lock. Host automation of ZORVA only raises a flag on arrival, and the loop
 * takes the value at the next sync. A reset must find the audio thread outside a block; one that
 * times out stays owed.
 */
#include "plugin/controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/diag_line.h"
#include "plugin/folders.h"
#include "model/notes.h"

namespace tbx {

namespace {

constexpr int kResetNaps = 2064;       // about two seconds


}  // namespace

// ---------------------------------------------------------------------------
// Note names

NoteNameTable::Name NoteNameTable::load(int note) const noexcept {
    Name out{};
    for (int w = 0; w < kWords; ++w) {
        // Relaxed loads can return a mix of two tables during a rewrite; get() detects that
        // through seq_, and set() is the only writer.
        const uint64_t word = words_[static_cast<size_t>(note)][static_cast<size_t>(w)].load(std::memory_order_relaxed);
        std::memcpy(out.data() + w * 8, &word, 8);
    }
    return out;
}

// Replaces the whole table, so a list shorter than kNotes empties the names past its end. Must
// stay on one writing thread, as seq_ is raised without a lock. Returns true only when something
// changed.
bool NoteNameTable::set(const std::vector<std::string>& names) {
    std::array<Name, kNotes> next{};
    for (int i = 0; i < kNotes && static_cast<size_t>(i) < names.size(); ++i) {
        const std::string& s = names[static_cast<size_t>(i)];
        // The cut at kNameBytes - 1 leaves at least one zero of the initialised array as the
        // terminator.
        std::memcpy(next[static_cast<size_t>(i)].data(), s.data(), std::min<size_t>(s.size(), kNameBytes - 1));
    }
    // Only this thread writes, so it may read its own table without the count.
    bool same = true;
    for (int i = 0; i < kNotes && same; ++i) same = load(i) == next[static_cast<size_t>(i)];
    if (same) return false;

    const uint32_t s = seq_.load(std::memory_order_relaxed);
    // An odd count marks a rewrite: 6 becomes 7 here and 8 at the end. The release fence keeps a
    // reader from accepting new words under the old count.
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kNotes; ++i)
        for (int w = 0; w < kWords; ++w) {
            uint64_t word = 0;
            std::memcpy(&word, next[static_cast<size_t>(i)].data() + w * 8, 8);
            words_[static_cast<size_t>(i)][static_cast<size_t>(w)].store(word, std::memory_order_relaxed);
        }
    seq_.store(s + 2, std::memory_order_release);
    return true;
}

// `out` must have room for kNameBytes. False leaves an empty text there, unless `out` is null, and
// means a bad note, an unnamed one or too many rewrites met.
bool NoteNameTable::get(int note, char* out) const noexcept {
    if (!out) return false;
    out[0] = '\0';
    if (note < 0 || note >= kNotes) return false;
    // A rewrite takes microseconds and happens only when the loop's labels
    // change; a reader that keeps meeting one gives up rather than spin on.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        const uint32_t before = seq_.load(std::memory_order_acquire);
        if (before & 1u) continue;
        const Name name = load(note);
        // Keeps the word loads before the second look at the count. A different count means the
        // copy may mix two tables, so it is thrown away.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) != before) continue;
        if (name[0] == '\0') return false;
        std::memcpy(out, name.data(), kNameBytes);
        out[kNameBytes - 1] = '\0';
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Lifecycle

iplug::Config tambrixConfig() {
    iplug::Config c;
    c.nParams = Tambrix::kNumParams;
    c.nPresets = 1;
    c.channelIOStr = "0-2";
    c.pluginName = "TAMBRIX";
    c.productName = "TAMBRIX";
    c.mfrName = "Solvane";
    c.vendorVersion = 0x00090A;
    c.uniqueID = iplug::FourCC("TbSv");
    c.mfrID = iplug::FourCC("Solv");
    c.latency = 0;
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesMPE = false;
    c.plugDoesChunks = true;
    c.plugType = iplug::kInstrument;
    c.plugHasUI = true;
    c.plugWidth = 1280;
    c.plugHeight = 760;
    c.plugMinWidth = 1180;
    c.plugMinHeight = 760;
    c.plugMaxWidth = 2360;
    c.plugMaxHeight = 1520;
    c.plugHostResize = true;
    c.bundleID = "org.tambrix.app";
    c.appGroupID = "org.tambrix.shared";
    return c;
}

Tambrix::Tambrix() : Tambrix(iplug::InstanceInfo{}, 0) {}

// The unnamed int only tells this overload apart. Parameters and the callback are set up here;
// preferences, the library load and the timer belong to the setup constructor.
Tambrix::Tambrix(const iplug::InstanceInfo& info, int)
    : iplug::IPlugAPP(info, tambrixConfig()), publisher(exchange), player(exchange, &diagnostics.ring) {
    GetParam(kVolume)->InitDouble("Volume", 0.0, -60.0, 6.0, 0.1, "dB");
    GetParam(kOutput)->InitBool("Output", true, "Off", "On");
    GetParam(kZorva)->InitDouble("ZORVA", 0.0, 0.0, 100.0, 1.0, "%");
    for (int i = 0; i < kNumParams; ++i) mirror(i);
    // The parameter is synced before the names are built, as the sync can still write a host's
    // amount into the loop.
    publisher.afterNoteSync = [this](const Loop*) {
        SyncZorvaParam();
        UpdateNoteNames();
    };
}

ControllerSetup ControllerSetup::forUser() {
    ControllerSetup s;
    s.userSoundsPath = tbx::userSoundsPath().string();
    s.indexCachePath = tbx::indexCachePath().string();
    s.prefsPath = tbx::prefsPath().string();
    return s;
}

Tambrix::Tambrix(const iplug::InstanceInfo& info) : Tambrix(info, ControllerSetup::forUser()) {}

Tambrix::Tambrix(const ControllerSetup& setup) : Tambrix(iplug::InstanceInfo{}, setup) {}

Tambrix::Tambrix(const iplug::InstanceInfo& info, const ControllerSetup& setup) : Tambrix(info, 0) {
    libraryPath = setup.libraryPath;
    userSoundsPath = setup.userSoundsPath;
    indexCachePath = setup.indexCachePath;
    prefsPath = setup.prefsPath;
    updateServer = setup.updateServer;
    updateKeyLine = setup.updateKeyLine;
    updateTempRoot = setup.updateTempRoot;
    revealProgram = setup.revealProgram;
    // Without start only the setup's values are copied: no preferences, no library load and no
    // housekeeping.
    if (!setup.start) return;
    // Copied before LoadPrefs runs, so that a folder given by the caller wins over a saved one.
    const std::string given = libraryPath;
    LoadPrefs();  // resumes a recording of diagnostics, noting it once
    // The choice is not saved: it becomes "library" at the next save.
    libraryPath = !given.empty() ? given
                                 : chooseLibraryFolder(libraryPath, userLibraryPath().string(),
                                                       factoryLibraryPath().string());
    LoadLibraryAsync(libraryPath);
    timer = iplug::Timer::Create([this](iplug::Timer&) { Housekeeping(); }, 50);
}

// The audio thread is stopped by now; the publisher takes the snapshot away
// from it and frees every snapshot. The workers are waited for, not
// cancelled: a load ends on its own.
Tambrix::~Tambrix() {
    // Stopped first so that no housekeeping pass starts while the workers are being joined.
    timer.reset();
    if (loaderThread.joinable()) loaderThread.join();
    indexCancel.store(true);
    if (indexThread.joinable()) indexThread.join();
    if (matchThread.joinable()) matchThread.join();
    if (importThread.joinable()) importThread.join();
    if (kitThread.joinable()) kitThread.join();
    // A check cannot be cancelled; it ends within its fetch limits.
    if (checkThread_.joinable()) checkThread_.join();
    installCancel.store(true);
    if (installThread_.joinable()) installThread_.join();
}

// ---------------------------------------------------------------------------
// Parameters

double Tambrix::ParamValue(int index) const {
    const iplug::IParam* p = GetParam(index);
    return p != nullptr ? p->Value() : 0.0;
}

// NaN is refused before it reaches the parameter or the player. A valid value goes on through
// OnParamChange, where the source decides what else happens.
void Tambrix::SetParam(int index, double value, ParamSource source, int offset) {
    if (index < 0 || index >= kNumParams || std::isnan(value)) return;
    GetParam(index)->Set(value);
    OnParamChange(index, source, offset);
}

// Sets the value without OnParamChange, so there is no output notice, automation flag or
// diagnostics entry. SyncZorvaParam uses it to make the parameter follow the loop.
void Tambrix::storeParam(int index, double value) {
    if (index < 0 || index >= kNumParams || std::isnan(value)) return;
    GetParam(index)->Set(value);
    mirror(index);
}

void Tambrix::mirror(int index) {
    const double v = ParamValue(index);
    switch (index) {
        case kVolume: player.volumeDb.store(v); break;
        case kOutput: player.output.store(v); break;
        case kZorva: player.zorvaAmount.store(v); break;
        default: break;
    }
}

// The player's copy is updated first, so the new value is in place when outputChanged is called. A
// host's ZORVA change does not touch the loop here; TakeZorvaAutomation does that later.
void Tambrix::OnParamChange(int index, ParamSource source, int offset) {
    if (index < 0 || index >= kNumParams) return;
    mirror(index);
    if (index == kOutput)
        player.outputChanged(source == ParamSource::Host, offset);
    else if (index == kZorva && source == ParamSource::Host)
        zorvaAutomated.store(true);
    OnParamChange(index);
}

void Tambrix::OnParamChange(int index, iplug::EParamSource source, int offset) {
    ParamSource ours = ParamSource::Unknown;
    switch (source) {
        case iplug::kReset: ours = ParamSource::Reset; break;
        case iplug::kHost: ours = ParamSource::Host; break;
        case iplug::kPresetRecall: ours = ParamSource::Preset; break;
        case iplug::kUI: ours = ParamSource::UI; break;
        case iplug::kDelegate: ours = ParamSource::Delegate; break;
        default: break;
    }
    OnParamChange(index, ours, offset);
}

void Tambrix::OnParamChange(int index) {
    if (diagnostics.on() && index >= 0 && index < kNumParams)
        diagnostics.push(Diag::Param, index, 0, ParamValue(index), 0.0);
}

// ---------------------------------------------------------------------------
// Publishing, ZORVA and note names

void Tambrix::PublishSnapshot(double now) {
    std::string said = publisher.publish(hasLoop ? &loop : nullptr, catalog, sampleRate, now, played);
    if (!said.empty()) status = std::move(said);
}

void Tambrix::TakeZorvaAutomation() {
    // The flag is cleared before the value is read, so a change that lands in between raises it
    // again and is taken next time. It is cleared even without a loop.
    if (!zorvaAutomated.exchange(false) || !hasLoop) return;
    const double v = std::clamp(ParamValue(kZorva), 0.0, 100.0);
    const int amount = static_cast<int>(std::lround(v));
    // Compares whole amounts: 42.3 against 42 changes nothing, while 42.6 rounds to 43 and also
    // sets zorva_algo to 2.
    if (amount != loop.zorva_amount) {
        loop.zorva_amount = amount;
        loop.zorva_algo = 2;
    }
}

void Tambrix::SyncZorvaParam() {
    // Must come before the target is read, or a pending host value would be overwritten by the
    // loop's old amount.
    TakeZorvaAutomation();
    const double target = hasLoop ? static_cast<double>(loop.zorva_amount) : 0.0;
    // The margin spares a fraction set by the host: 42.3 stays beside a loop amount of 42, whereas
    // an amount of 50 moves the parameter.
    if (std::fabs(ParamValue(kZorva) - target) >= 0.5) storeParam(kZorva, target);
}

void Tambrix::UpdateNoteNames() {
    noteNames_.set(hasLoop ? noteLabels(loop) : std::vector<std::string>());
}

bool Tambrix::GetMidiNoteText(int note, char* out) const { return noteNames_.get(note, out); }

// ---------------------------------------------------------------------------
// Reset and activation

// The reset protocol: raise resetPending (blocks from now on stay silent),
// wait for insideBlock to read 0, reset, lower resetPending. Both counters
// are sequentially consistent, so once the wait reads 0 no block can be
// inside the player until resetPending falls again.
bool Tambrix::resetPlayerWhenOutside(int attempts, bool& timedOut) {
    exchange.resetPending.fetch_add(1);
    timedOut = true;
    for (int i = 0; i < attempts; ++i) {
        if (exchange.insideBlock.load() == 0) {
            timedOut = false;
            break;
        }
        ResetGuard::napAt(i);
    }
    // One more look, since a block may have ended during the last nap. With zero attempts this
    // look alone decides.
    if (timedOut) timedOut = exchange.insideBlock.load() != 0;
    if (!timedOut) player.reset(sampleRate, maxBlock);
    // Lowered after a timeout too, otherwise later blocks would stay silent.
    exchange.resetPending.fetch_sub(1);
    return !timedOut;
}

bool Tambrix::OnReset(double rate, int block) {
    // Stored first because the reset reads both, as does a later retry.
    sampleRate = rate;
    maxBlock = block;
    bool timedOut = false;
    const bool done = resetPlayerWhenOutside(kResetNaps, timedOut);
    // A player left unreset keeps its old rate and buffers, which it handles
    // safely (long blocks bypass the buffers); the next housekeeping pass
    // that finds the audio thread outside a block finishes the job.
    resetOwed_ = !done;
    if (diagnostics.on()) diagnostics.push(Diag::Reset, block, timedOut ? 1 : 0, rate, 0.0);
    return done;
}

void Tambrix::OnReset() { OnReset(GetSampleRate(), GetBlockSize()); }

void Tambrix::OnActivate(bool active) {
    if (diagnostics.on()) diagnostics.push(Diag::Activate, active ? 1 : 0, 0, 0.0, 0.0);
}

// ---------------------------------------------------------------------------
// Audio thread

void Tambrix::ProcessBlock(float** outputs, int frames, const HostBlock& host) {
    // Without both outputs the player does not run, so the block neither advances it nor sends
    // MIDI.
    if (!outputs || !outputs[0] || !outputs[1]) return;
    player.processBlock(outputs[0], outputs[1], frames, host);
    const MidiOutMsg* msgs = player.midiOut();
    const int count = player.midiOutCount();
    for (int i = 0; i < count; ++i) {
        // A sender set in midiSend_ takes the place of the framework's output, so each message
        // goes out by one way only.
        if (midiSend_) {
            midiSend_(midiContext_, msgs[i]);
        } else {
            iplug::IMidiMsg m;
            m.mOffset = msgs[i].offset;
            m.mStatus = msgs[i].status;
            m.mData1 = msgs[i].data1;
            m.mData2 = msgs[i].data2;
            SendMidiMsg(m);
        }
    }
}

void Tambrix::ProcessMidiMsg(const MidiMsg& msg) { player.processMidiMsg(msg); }

void Tambrix::ProcessMidiMsg(const iplug::IMidiMsg& msg) {
    player.processMidiMsg(MidiMsg{msg.mOffset, msg.mStatus, msg.mData1, msg.mData2});
}

// Gathers the framework's transport and render state into one HostBlock for the overload above.
// Passing `outputs` on compiles only while iplug::sample is float.
void Tambrix::ProcessBlock(iplug::sample** /*inputs*/, iplug::sample** outputs, int frames) {
    const iplug::ITimeInfo& time = GetTimeInfo();
    HostBlock host;
    host.standalone = IsStandalone();
    host.running = time.mTransportIsRunning;
    host.ppq = time.mPPQPos;
    host.tempo = time.mTempo;
    host.sigNum = time.mNumerator;
    host.sigDen = time.mDenominator;
    host.offline = GetRenderingOffline();
    host.bypass = GetBypassed();
    ProcessBlock(outputs, frames, host);
}

}  // namespace tbx
