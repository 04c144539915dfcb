/*
 * Drives the plug-in block by block and tallies what it returns. The position is never
 * accumulated: transport calls store an anchor of position and frame, and ppq() extrapolates from
 * it. block() works in a fixed order: describe the transport, pick the due MIDI, deliver it,
 * process, tally the output, then advance time and wrap the loop. MIDI from the plug-in arrives
 * through a sink into sent_, which block() reads after the call.
 */
#include "plugin/headless_host.h"

#include <algorithm>
#include <cmath>

namespace tbx {

HeadlessHost::HeadlessHost(Tambrix& plug, double rate)
    : plug_(plug), rate_(std::isfinite(rate) && rate > 0.0 ? rate : 48000.0) {
    // The sink holds a raw pointer to this object, so the destructor must detach it, and the
    // plug-in must outlive the host.
    plug_.SetMidiSink(&HeadlessHost::takeMidi, this);
}

HeadlessHost::~HeadlessHost() { plug_.SetMidiSink(nullptr, nullptr); }

void HeadlessHost::takeMidi(void* context, const MidiOutMsg& msg) {
    auto* self = static_cast<HeadlessHost*>(context);
    // The player never makes more than this in one block.
    if (self->sentCount_ < kMaxMidiOut) self->sent_[static_cast<size_t>(self->sentCount_++)] = msg;
}

// At 120 bpm and 48000 frames per second, 24000 frames past the anchor give 24000 * 120 / 60 /
// 48000 = 1 quarter note.
double HeadlessHost::ppq() const {
    if (!running_) return anchorPpq_;
    return anchorPpq_ + static_cast<double>(frame_ - anchorFrame_) * tempo_ / 60.0 / rate_;
}

void HeadlessHost::setTempo(double bpm) {
    // Read before tempo_ changes, or the frames already played since the anchor would be timed
    // again at the new tempo.
    anchorPpq_ = ppq();
    anchorFrame_ = frame_;
    tempo_ = bpm;
}

void HeadlessHost::start() {
    anchorPpq_ = ppq();
    // Moves the anchor to now, so that frames passed while stopped do not count.
    anchorFrame_ = frame_;
    running_ = true;
}

void HeadlessHost::stop() {
    // Must come before running_ is cleared, because a stopped ppq() returns the old anchor.
    anchorPpq_ = ppq();
    anchorFrame_ = frame_;
    running_ = false;
}

void HeadlessHost::locate(double position) {
    anchorPpq_ = position;
    anchorFrame_ = frame_;
}

void HeadlessHost::setLoopRegion(double startPpq, double endPpq) {
    if (endPpq > startPpq) {
        loopStart_ = startPpq;
        loopEnd_ = endPpq;
    } else {
        clearLoopRegion();
    }
}

void HeadlessHost::queueMidi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    const TimedMidi m{frame, status, data1, data2};
    // Searches only undelivered messages, so a late one still lands ahead of midiInNext_ and is
    // delivered.
    const auto at = std::upper_bound(midiIn_.begin() + static_cast<std::ptrdiff_t>(midiInNext_), midiIn_.end(), m,
                                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    midiIn_.insert(at, m);
}

void HeadlessHost::reserve(int frames) {
    if (bufL_.size() < static_cast<size_t>(frames)) {
        bufL_.resize(static_cast<size_t>(frames));
        bufR_.resize(static_cast<size_t>(frames));
    }
}

void HeadlessHost::block(int frames) {
    const int n = std::max(frames, 0);
    // At least one frame, so that an empty call still passes real buffers.
    reserve(std::max(n, 1));

    HostBlock hb;
    hb.standalone = standalone;
    hb.running = running_;
    hb.ppq = ppq();
    hb.tempo = tempo_;
    hb.sigNum = sigNum;
    hb.sigDen = sigDen;
    hb.offline = offline;
    hb.bypass = bypass;
    hb.now = clock_;

    // The messages of this block, found before the call: the audio thread's
    // part must not search or allocate.
    const size_t firstMsg = midiInNext_;
    while (n > 0 && midiInNext_ < midiIn_.size() && midiIn_[midiInNext_].frame < frame_ + n) ++midiInNext_;
    const size_t endMsg = midiInNext_;

    float* outputs[2] = {bufL_.data(), bufR_.data()};
    sentCount_ = 0;
    if (audioScope) audioScope(true);
    for (size_t i = firstMsg; i < endMsg; ++i) {
        const TimedMidi& t = midiIn_[i];
        MidiMsg msg;
        // With frame_ at 512, a message for frame 600 gets offset 88 and one for 300 gets 0.
        msg.offset = static_cast<int32_t>(std::max<int64_t>(t.frame - frame_, 0));
        msg.status = t.status;
        msg.data1 = t.data1;
        msg.data2 = t.data2;
        plug_.ProcessMidiMsg(msg);
    }
    plug_.ProcessBlock(outputs, frames, hb);
    if (audioScope) audioScope(false);

    for (int i = 0; i < sentCount_; ++i) {
        const MidiOutMsg& m = sent_[static_cast<size_t>(i)];
        if ((m.status & 0xF0) == 0x90 && m.data2 > 0) ++notesOut_;
        if (collect) midiOut_.push_back({frame_ + m.offset, m.status, m.data1, m.data2});
    }
    for (int i = 0; i < n; ++i) {
        const float l = bufL_[static_cast<size_t>(i)], r = bufR_[static_cast<size_t>(i)];
        if (!std::isfinite(l) || !std::isfinite(r)) ++nonFinite_;
        else peak_ = std::max(peak_, std::max(std::fabs(l), std::fabs(r)));
    }
    if (collect) {
        left_.insert(left_.end(), bufL_.begin(), bufL_.begin() + n);
        right_.insert(right_.end(), bufR_.begin(), bufR_.begin() + n);
    }
    ++blocks_;
    if (n == 0) return;

    clock_ += n / rate_;
    frame_ += n;
    if (running_ && loopEnd_ > loopStart_) {
        const double at = ppq();
        if (at >= loopEnd_) {
            // For a loop from 0 to 4, a block ending at 9.5 continues at fmod(5.5, 4) = 1.5.
            anchorPpq_ = loopStart_ + std::fmod(at - loopEnd_, loopEnd_ - loopStart_);
            anchorFrame_ = frame_;
        }
    }
}

void HeadlessHost::run(int64_t frames, int blockSize) {
    // A size below 1 would keep the loop from ever finishing.
    const int size = std::max(blockSize, 1);
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, size));
        block(n);
        frames -= n;
    }
}

}  // namespace tbx
