#pragma once
// The plug-in base: a plug-in derives from IPlugAPP, declares its parameters
// and overrides the callbacks it needs; a host (the standalone application, a
// headless host or a test) makes it, sets the rate and block size, hands it
// MIDI and blocks on the audio thread, drains its MIDI out and ticks its idle
// call and timers on the main thread.
//
// Threads: parameters may be written from any thread (one atomic store
// each). ProcessMidiMsg, ProcessBlock, SendMidiMsg, the time info and the
// bypass and offline flags belong to the audio thread. Everything else is
// the main thread's. The base takes no lock anywhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plug/byte_chunk.h"
#include "plug/config.h"
#include "plug/midi.h"
#include "plug/param.h"
#include "plug/paths.h"
#include "plug/time_info.h"
#include "plug/timer.h"

namespace iplug {

using sample = float;

inline constexpr double kDefaultSampleRate = 44100.0;
inline constexpr int kDefaultBlockSize = 512;
inline constexpr int kMaxBlockSize = 1 << 16;
// The buffer a host hands to GetMidiNoteText, terminating zero included.
inline constexpr int kMidiNoteTextBytes = 32;
// How often a host calls OnIdle, in milliseconds.
inline constexpr int kIdleIntervalMs = 20;

class IPlugAPP {
public:
    // Throws std::invalid_argument for a parameter count outside
    // 0..kMaxParams or a channel text ParseChannelIO refuses: both are
    // mistakes in the program, not conditions of the run.
    IPlugAPP(const InstanceInfo& info, const Config& config);
    virtual ~IPlugAPP();
    IPlugAPP(const IPlugAPP&) = delete;
    IPlugAPP& operator=(const IPlugAPP&) = delete;

    // ---- Callbacks the plug-in overrides -----------------------------------

    // Any thread that changed the parameter. The default calls
    // OnParamChange(paramIdx).
    virtual void OnParamChange(int paramIdx, EParamSource source, int sampleOffset);
    virtual void OnParamChange(int paramIdx);
    // Appends the state; the default writes every parameter's value.
    virtual bool SerializeState(IByteChunk& chunk) const;
    // Reads a state that starts at `startPos`; returns the position after it
    // or -1 when it is cut short (then nothing is applied). The default reads
    // what the default SerializeState writes.
    virtual int UnserializeState(const IByteChunk& chunk, int startPos);
    // The name of a MIDI note for the host, into a buffer of
    // kMidiNoteTextBytes. The default has none: `noteName` empty, false.
    virtual bool GetMidiNoteText(int noteNumber, char* noteName) const;
    virtual void OnIdle() {}
    virtual void OnReset() {}
    virtual void OnActivate(bool /*active*/) {}
    virtual void OnUIClose() {}
    // audio thread: no allocation, no locks, no logging
    virtual void ProcessMidiMsg(const IMidiMsg& /*msg*/) {}
    // Inputs may be null when the plug-in has none; the default writes
    // silence to every output.
    // audio thread: no allocation, no locks, no logging
    virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);

    // ---- Parameters ---------------------------------------------------------

    int NParams() const noexcept { return nParams_; }
    // Null for an index outside 0..NParams()-1.
    IParam* GetParam(int paramIdx) noexcept;
    const IParam* GetParam(int paramIdx) const noexcept;

    // Main thread, the plug-in's own change (its editor, its commands):
    // stores the value at `normalizedValue` of the range, tells the host
    // (the host-notify hook, with the stored value normalised) and calls
    // OnParamChange(paramIdx, kUI, -1). A bad index or NaN does nothing.
    void SetParameterValue(int paramIdx, double normalizedValue);
    // Tells the editor (the editor-notify hook) that a parameter has a new
    // value, without changing it or telling the host.
    void SendParameterValueFromAPI(int paramIdx, double value, bool normalized);
    // Appends / reads every parameter's value as a double, in index order.
    // The reader stores nothing unless the whole run of values is there.
    bool SerializeParams(IByteChunk& chunk) const;
    int UnserializeParams(const IByteChunk& chunk, int startPos);

    // ---- Host facts ---------------------------------------------------------

    const Config& GetConfig() const noexcept { return config_; }
    int NInChans() const noexcept { return inChans_; }
    int NOutChans() const noexcept { return outChans_; }
    EAPI GetAPI() const noexcept { return api_; }
    bool IsStandalone() const noexcept { return api_ == kAPIAPP; }
    // The host's name and version as it gave them (either may be empty).
    void GetHostStr(std::string& str) const { str = hostName_; }
    void GetHostVersionStr(std::string& str) const { str = hostVersion_; }

    // Any thread.
    double GetSampleRate() const noexcept { return sampleRate_.load(std::memory_order_acquire); }
    int GetBlockSize() const noexcept { return blockSize_.load(std::memory_order_acquire); }
    bool GetBypassed() const noexcept { return bypassed_.load(std::memory_order_acquire); }
    bool GetRenderingOffline() const noexcept { return offline_.load(std::memory_order_acquire); }

    // audio thread: no allocation, no locks, no logging
    const ITimeInfo& GetTimeInfo() const noexcept { return timeInfo_; }

    // Audio thread: queues one message for the host. False when the queue is
    // full (the message is dropped and counted).
    // audio thread: no allocation, no locks, no logging
    bool SendMidiMsg(const IMidiMsg& msg) noexcept { return midiOut_.Push(msg); }

    // ---- The host's side ----------------------------------------------------

    // Main thread, with no block running: a finite rate above 0 and a block
    // size of 1..kMaxBlockSize are stored and OnReset is called; anything
    // else changes nothing and gives false.
    bool SetSampleRateAndBlockSize(double sampleRate, int blockSize);
    // The host's automation, on the thread it arrives on: stores the value
    // and calls OnParamChange(paramIdx, kHost, sampleOffset). The host is not
    // told back.
    void SetParameterValueFromHost(int paramIdx, double normalizedValue, int sampleOffset = -1);
    void SetHost(std::string name, std::string version);
    // Audio thread, before each block.
    // audio thread: no allocation, no locks, no logging
    void SetTimeInfo(const ITimeInfo& info) noexcept { timeInfo_ = info; }
    void SetBypassed(bool on) noexcept { bypassed_.store(on, std::memory_order_release); }
    void SetRenderingOffline(bool on) noexcept { offline_.store(on, std::memory_order_release); }
    // The host's end of the MIDI-out queue: it alone pops.
    MidiOutQueue& GetMidiOutQueue() noexcept { return midiOut_; }
    uint64_t MidiOutDropped() const noexcept { return midiOut_.Dropped(); }

    // Main thread, before the host starts: who hears about parameter changes.
    // The host hook gets (index, normalised value) for SetParameterValue; the
    // editor hook gets (index, value, normalised?) for
    // SendParameterValueFromAPI.
    void SetHostParamNotify(std::function<void(int, double)> fn) { hostNotify_ = std::move(fn); }
    void SetEditorParamNotify(std::function<void(int, double, bool)> fn) { editorNotify_ = std::move(fn); }

private:
    Config config_;
    EAPI api_;
    std::string hostName_;
    std::string hostVersion_;
    int inChans_ = 0;
    int outChans_ = 0;
    int nParams_ = 0;
    std::unique_ptr<IParam[]> params_;
    std::atomic<double> sampleRate_{kDefaultSampleRate};
    std::atomic<int> blockSize_{kDefaultBlockSize};
    std::atomic<bool> bypassed_{false};
    std::atomic<bool> offline_{false};
    ITimeInfo timeInfo_;
    MidiOutQueue midiOut_;
    std::function<void(int, double)> hostNotify_;
    std::function<void(int, double, bool)> editorNotify_;
};

// Made by the product (it defines this once), called by the host.
std::unique_ptr<IPlugAPP> MakePlug(const InstanceInfo& info);

}  // namespace iplug
