#pragma once
// The audio callback of the standalone program, without any audio system:
// whatever stream the host opens hands its buffers to render(), which feeds
// the plug-in in sub-blocks of kSubBlockFrames, delivers the MIDI that came
// in before the sub-block it falls in, sets the standalone time info and
// takes the plug-in's MIDI out for the sending thread. Tests drive it
// directly.
//
// Threads. render() is the audio thread's. queueMidiIn() belongs to the one
// thread the MIDI system calls back on, popMidiOut() to the one thread that
// sends MIDI. prepare() and the fade request are the main thread's; prepare()
// only while no stream runs. Counters may be read anywhere. Between threads
// there are only the two single-producer queues and atomics: nothing here
// locks, and render() allocates, frees and logs nothing.
//
// MIDI timing: a message is stamped (steady clock) when it arrives and
// played one callback later, at the same distance from that callback's
// start as it arrived after the previous one's. The fixed delay of one
// buffer buys sample-accurate spacing instead of jitter.

#include <array>
#include <atomic>
#include <cstdint>

#include "devices/backend.h"
#include "plug/midi.h"
#include "plug/plug_app.h"

namespace tbxdev {

// The plug-in never sees more frames at once, whatever the device's buffer.
inline constexpr int kSubBlockFrames = 64;
// Messages from the MIDI thread waiting for the audio thread, and messages
// from the audio thread waiting for the sending thread. A full queue drops
// (and counts) the newest.
inline constexpr std::size_t kMidiInQueueSize = 1024;
inline constexpr std::size_t kMidiSendQueueSize = 1024;
// The widest stream the callback writes (the output pair can sit anywhere
// among a device's first channels).
inline constexpr int kMaxStreamChannels = 64;

struct TimedMidiIn {
    double time = 0.0;  // steady-clock seconds at arrival
    iplug::IMidiMsg msg;
};

struct TimedMidiOut {
    int64_t frame = 0;  // the stream's frame it was made for
    iplug::IMidiMsg msg;
};

// Steady-clock seconds.
double steadyNow() noexcept;

class StreamFeeder final : public StreamSink {
public:
    explicit StreamFeeder(iplug::IPlugAPP& plug) : plug_(plug) {}
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;

    // Main thread, no stream running: the stream's rate and which of its
    // channels carry the plug-in's left and right output (the same channel
    // for a mono device: both halves mixed). Starts the frame count and the
    // fade afresh; queued MIDI in is dropped, as it belonged to the old stream.
    void prepare(double rate, int leftChannel, int rightChannel) noexcept;

    // MIDI thread: one message stamped with its arrival. False when the
    // queue is full (dropped and counted).
    bool queueMidiIn(const iplug::IMidiMsg& msg, double time) noexcept { return midiIn_.Push({time, msg}); }

    // Sending thread: the next message the plug-in sent.
    bool popMidiOut(TimedMidiOut& out) noexcept { return midiOut_.Pop(out); }

    // Audio thread: the stream's callback, at the steady clock's now.
    // audio thread: no allocation, no locks, no logging
    void render(float* const* channels, int channelCount, int frames, bool underflow) noexcept override;
    // The same at a given time (tests).
    // audio thread: no allocation, no locks, no logging
    void renderAt(float* const* channels, int channelCount, int frames, bool underflow, double now) noexcept;

    // Main thread: the next callback fades its output to silence and every
    // one after it is silent without calling the plug-in, so that stopping
    // the stream cannot click and no block runs into a closing plug-in.
    void requestFade() noexcept;
    bool faded() const noexcept { return fade_.load(std::memory_order_acquire) == kSilent; }

    // Any thread.
    uint64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }
    int64_t framesRendered() const noexcept { return frames_.load(std::memory_order_relaxed); }
    uint64_t callbacks() const noexcept { return callbacks_.load(std::memory_order_relaxed); }
    // The longest a callback took since prepare(), in seconds: the load
    // against the buffer's duration.
    double longestRender() const noexcept { return longest_.load(std::memory_order_relaxed); }
    // Starts measuring the longest callback afresh (after a warm-up).
    void restartLongest() noexcept { longest_.store(0.0, std::memory_order_relaxed); }
    uint64_t midiInDropped() const noexcept { return midiIn_.Dropped(); }
    uint64_t midiOutDropped() const noexcept { return midiOut_.Dropped(); }

private:
    enum Fade : int { kPlaying = 0, kFading = 1, kSilent = 2 };

    // The frame of this callback where a message stamped `time` plays.
    int frameOf(double time, int frames) const noexcept;
    void feed(float* left, float* right, int start, int count) noexcept;

    iplug::IPlugAPP& plug_;
    double rate_ = 48000.0;
    int left_ = 0, right_ = 1;

    // Audio thread only.
    double lastStart_ = -1.0;  // steady seconds of the previous callback; < 0 before the first
    double thisStart_ = 0.0;   // the callback being rendered
    int thisFrames_ = 0;
    int64_t frame_ = 0;        // the stream's frame at the next sub-block
    bool held_ = false;        // heldMsg_ was popped but plays in a later callback
    TimedMidiIn heldMsg_{};
    std::array<float, kSubBlockFrames> mono_{};  // the right half of a mono device's pair

    iplug::SpscQueue<TimedMidiIn, kMidiInQueueSize> midiIn_;
    iplug::SpscQueue<TimedMidiOut, kMidiSendQueueSize> midiOut_;
    std::atomic<int> fade_{kPlaying};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> callbacks_{0};
    std::atomic<int64_t> frames_{0};
    std::atomic<double> longest_{0.0};
};

}  // namespace tbxdev
