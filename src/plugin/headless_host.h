#pragma once
// A plug-in host without audio hardware: drives Tambrix::ProcessBlock and
// Tambrix::ProcessMidiMsg the way an audio callback would, block after block,
// and keeps what came out. It plays the host's part in full: a transport with
// tempo, time signature, start, stop, locates and a loop region that wraps
// the position; MIDI messages delivered at given frames; the bypass, offline
// and standalone flags; and a steady clock that advances with the audio (or
// jumps, to stand for a stall), so that every run is repeatable.
//
// One thread calls block() and run(); the controller's main-thread calls
// (publishing, resets, parameters) may come from another thread meanwhile,
// as they would in a real host. The host's own state belongs to the thread
// that runs the blocks.

#include <array>
#include <cstdint>
#include <vector>

#include "audio/midi_in.h"
#include "audio/player.h"
#include "plugin/controller.h"

namespace tbx {

// A MIDI message at an absolute frame of the run.
struct TimedMidi {
    int64_t frame = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

class HeadlessHost {
public:
    // Blocks are timed at `rate` frames per second (the rate the controller
    // was reset for).
    HeadlessHost(Tambrix& plug, double rate);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // ---- The host's facts for the coming blocks -----------------------------

    bool standalone = false;  // the standalone application: no host transport or notes, no MIDI out
    bool bypass = false;
    bool offline = false;
    int sigNum = 4;
    int sigDen = 4;
    // Keep the audio and MIDI that came out (off for long runs that only
    // look at the figures).
    bool collect = true;

    // ---- Transport ----------------------------------------------------------

    void setTempo(double bpm);  // 0: the host gives no tempo
    void start();               // from the current position
    void stop();
    void locate(double ppq);
    // Loop region in quarter notes: a block that ends at or beyond `endPpq`
    // makes the next one start as far beyond `startPpq`. end <= start clears it.
    void setLoopRegion(double startPpq, double endPpq);
    void clearLoopRegion() { loopEnd_ = loopStart_ = 0.0; }
    // The steady clock jumps by `seconds` before the next block: a host that
    // stalled.
    void stall(double seconds) { clock_ += seconds; }

    bool running() const { return running_; }
    double ppq() const;  // position at the next block's first frame
    double tempo() const { return tempo_; }

    // ---- MIDI in ------------------------------------------------------------

    // Delivered before the block that holds `frame`, at its offset in that
    // block (a frame already passed comes at offset 0). Equal frames keep
    // the order they were queued in.
    void queueMidi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);

    // ---- Running ------------------------------------------------------------

    // One audio callback of `frames` frames (0 and fewer allowed).
    void block(int frames);
    // `frames` frames in blocks of `blockSize` (the last one shorter).
    void run(int64_t frames, int blockSize);

    // Called right before and right after each call into the plug-in's audio
    // entry points (entering true, then false) on the thread that runs the
    // blocks; for checks that watch what the audio thread does.
    void (*audioScope)(bool entering) = nullptr;

    // ---- What came out --------------------------------------------------------

    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    const std::vector<TimedMidi>& midiOut() const { return midiOut_; }
    int64_t frames() const { return frame_; }
    int64_t blocks() const { return blocks_; }
    int64_t notesOut() const { return notesOut_; }  // note-ons with a velocity
    float peak() const { return peak_; }             // largest absolute sample
    int64_t nonFinite() const { return nonFinite_; } // samples that were NaN or infinite

private:
    static void takeMidi(void* context, const MidiOutMsg& msg);
    void reserve(int frames);

    Tambrix& plug_;
    double rate_;
    double clock_ = 1000.0;  // steady-clock seconds of the next block
    double tempo_ = 120.0;
    bool running_ = false;
    double anchorPpq_ = 0.0;  // the position at frame anchorFrame_
    int64_t anchorFrame_ = 0;
    double loopStart_ = 0.0, loopEnd_ = 0.0;

    std::vector<TimedMidi> midiIn_;  // sorted by frame, stable
    size_t midiInNext_ = 0;

    std::vector<float> bufL_, bufR_;            // one block, sized before the call
    std::array<MidiOutMsg, kMaxMidiOut> sent_{};  // the block's MIDI, filled by the sink
    int sentCount_ = 0;

    std::vector<float> left_, right_;
    std::vector<TimedMidi> midiOut_;
    int64_t frame_ = 0;
    int64_t blocks_ = 0;
    int64_t notesOut_ = 0;
    float peak_ = 0.0f;
    int64_t nonFinite_ = 0;
};

}  // namespace tbx
