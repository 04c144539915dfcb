/*
 * Turns device callbacks of any length into plug-in blocks of at most kSubBlockFrames. render()
 * times renderAt(), which clears the buffers, calls feed() for each sub-block and then applies a
 * requested fade. feed() hands the plug-in its due MIDI, the time info and the audio buffers in
 * that order, then collects the MIDI it sent. Once fade_ is silent, the plug-in is not called
 * again until prepare().
 */
#include "devices/stream_feeder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tbxdev {

double steadyNow() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StreamFeeder::prepare(double rate, int leftChannel, int rightChannel) noexcept {
    // A rate that is NaN, infinite, zero or negative becomes 48000, so frameOf() can use rate_
    // unchecked.
    rate_ = std::isfinite(rate) && rate > 0.0 ? rate : 48000.0;
    left_ = std::clamp(leftChannel, 0, kMaxStreamChannels - 1);
    right_ = std::clamp(rightChannel, 0, kMaxStreamChannels - 1);
    lastStart_ = -1.0;
    frame_ = 0;
    held_ = false;
    TimedMidiIn stale;
    while (midiIn_.Pop(stale)) {
    }
    frames_.store(0, std::memory_order_relaxed);
    longest_.store(0.0, std::memory_order_relaxed);
    // Stored last with release, so a callback that loads it with acquire also sees the plain
    // fields set above.
    fade_.store(kPlaying, std::memory_order_release);
}

void StreamFeeder::requestFade() noexcept {
    int playing = kPlaying;
    // Exchanges only from kPlaying: a repeated request cannot turn kSilent back into kFading.
    fade_.compare_exchange_strong(playing, kFading, std::memory_order_acq_rel);
}

int StreamFeeder::frameOf(double time, int frames) const noexcept {
    if (lastStart_ < 0.0) return 0;
    // At 48000 Hz, 2.01 ms after the previous start is 96.48, so frame 96. Earlier times give 0,
    // later ones the last frame.
    const double at = std::floor((time - lastStart_) * rate_);
    if (!(at > 0.0)) return 0;
    return at >= frames - 1 ? frames - 1 : static_cast<int>(at);
}

void StreamFeeder::render(float* const* channels, int channelCount, int frames, bool underflow) noexcept {
    const double start = steadyNow();
    renderAt(channels, channelCount, frames, underflow, start);
    const double took = steadyNow() - start;
    if (took > longest_.load(std::memory_order_relaxed)) longest_.store(took, std::memory_order_relaxed);
}

void StreamFeeder::renderAt(float* const* channels, int channelCount, int frames, bool underflow,
                            double now) noexcept {
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (underflow) xruns_.fetch_add(1, std::memory_order_relaxed);
    if (!channels || frames <= 0) return;
    const int count = std::min(channelCount, kMaxStreamChannels);
    for (int c = 0; c < count; ++c)
        if (channels[c]) std::memset(channels[c], 0, sizeof(float) * static_cast<size_t>(frames));
    const int fade = fade_.load(std::memory_order_acquire);
    if (fade == kSilent || std::max(left_, right_) >= count || !channels[left_] || !channels[right_]) return;

    float* left = channels[left_];
    float* right = right_ == left_ ? nullptr : channels[right_];
    thisStart_ = now;
    thisFrames_ = frames;
    for (int start = 0; start < frames; start += kSubBlockFrames)
        feed(left, right, start, std::min(kSubBlockFrames, frames - start));
    // Moved on only after the sub-blocks, since frameOf() measures from the previous callback's
    // start.
    lastStart_ = now;

    if (fade == kFading) {
        for (int i = 0; i < frames; ++i) {
            // Four frames get gains 0.75, 0.5, 0.25 and 0, so the last one is silent.
            const float gain = 1.0f - static_cast<float>(i + 1) / static_cast<float>(frames);
            left[i] *= gain;
            if (right) right[i] *= gain;
        }
        fade_.store(kSilent, std::memory_order_release);
    }
    frames_.store(frame_, std::memory_order_relaxed);
}

void StreamFeeder::feed(float* left, float* right, int start, int count) noexcept {
    // The messages due in this sub-block, each at its frame within it.
    for (;;) {
        if (!held_) {
            if (!midiIn_.Pop(heldMsg_)) break;
            held_ = true;
        }
        if (heldMsg_.time > thisStart_) break;  // came after this callback began: the next one plays it
        const int at = frameOf(heldMsg_.time, thisFrames_);
        // Stays held for a later sub-block: frame 70 is skipped in the first and plays in the
        // second at offset 6.
        if (at >= start + count) break;
        iplug::IMidiMsg msg = heldMsg_.msg;
        msg.mOffset = std::max(at - start, 0);
        plug_.ProcessMidiMsg(msg);
        held_ = false;
    }

    // The standalone program has no host transport.
    iplug::ITimeInfo time;
    time.mTempo = 0.0;
    time.mSamplePos = static_cast<double>(frame_);
    time.mTransportIsRunning = false;
    plug_.SetTimeInfo(time);

    float* outputs[2] = {left + start, right ? right + start : mono_.data()};
    plug_.ProcessBlock(nullptr, outputs, count);
    if (!right)
        for (int i = 0; i < count; ++i) left[start + i] = 0.5f * (left[start + i] + mono_[static_cast<size_t>(i)]);

    iplug::IMidiMsg sent;
    while (plug_.GetMidiOutQueue().Pop(sent)) midiOut_.Push({frame_ + sent.mOffset, sent});
    // Advanced after the MIDI out is stamped, as its offsets count from this sub-block's first
    // frame.
    frame_ += count;
}

}  // namespace tbxdev
