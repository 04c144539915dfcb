/*
 * Works out gains frame by frame for one audio block at a time: the output switch's ramp, the
 * volume line, the pump and a row of ducking gains per part, with peaks gathered for the meters.
 * Each stage is filled once per block by its begin or run and then read per frame through gainAt
 * or a row. Ramp position, last volume, part gains and queued kicks carry over into the next
 * block, so blocks must come in playing order. The switch's apply follows its begin, as it
 * continues the ramp from where that stopped.
 */
#include "audio/gain_stages.h"

#include <algorithm>
#include <cmath>

#include "audio/ducking.h"
#include "model/dm.h"
#include "packages/proc_gain.h"

namespace tbx {

namespace {

float moveToward(float g, float target, float maxStep) {
    if (target > g) return std::min(target, g + maxStep);
    if (target < g) return std::max(target, g - maxStep);
    return g;
}

// A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
size_t frames(int n) { return static_cast<size_t>(std::max(n, 0)); }

}  // namespace

// Output switch ------------------------------------------------------------

void OutputSwitch::reset(int bufferFrames, bool outputOn, bool bypassed) {
    gains_.assign(frames(bufferFrames), 1.0f);
    before_ = after_ = outputOn && !bypassed;
    gain_ = after_ ? 1.0f : 0.0f;
    // A length of 0 makes the next step() take the length for the current rate and derive the
    // position from gain_.
    rampLen_ = 0;
    rampPos_ = 0;
    changeFrame_ = 0;
    computed_ = 0;
    wholeOpen_ = after_;
    outputOffset.exchange(-1, std::memory_order_relaxed);
}

// Moves the ramp by one frame. The position is a whole number out of rampLen_, so the fade reaches
// exactly 0 and 1: at 48000 Hz the length is 240, and the first off frame after full level gets
// 239 / 240.
void OutputSwitch::step(int j, bool on) noexcept {
    const int len = rampTarget_;
    // A changed rate takes effect at a block's first frame, with the position rescaled so that the
    // gain carries on: gain 0.5 at a new length of 240 gives position 120.
    if ((j == 0 && rampLen_ != len) || rampLen_ <= 0) {
        rampLen_ = len;
        rampPos_ = static_cast<int>(std::lround(static_cast<double>(gain_) * len));
    }
    if (on && gain_ <= 0.0f) {
        // From silence the switch opens at once: nothing is playing to click.
        gain_ = 1.0f;
        rampLen_ = len;
        rampPos_ = len;
    }
    rampPos_ = on ? std::min(rampPos_ + 1, rampLen_) : std::max(rampPos_ - 1, 0);
    gain_ = static_cast<float>(rampPos_) / static_cast<float>(rampLen_);
}

void OutputSwitch::begin(bool bypassed, bool outputOn, int n, int m, double rate) noexcept {
    hostBypass.exchange(bypassed, std::memory_order_relaxed);
    // Reading the offset also clears it, so one host change acts on one block only.
    const int32_t c = outputOffset.exchange(-1, std::memory_order_relaxed);
    before_ = after_;
    after_ = !bypassed && outputOn;
    // With no change of state, or a frame outside 1 .. n - 1, this is 0 and onAt() gives the new
    // state for the whole block.
    changeFrame_ = before_ != after_ && c > 0 && c < n ? c : 0;
    rampTarget_ = std::max(1, static_cast<int>(std::lround(std::max(rate, 1.0) * 0.005)));
    computed_ = static_cast<int>(std::min(frames(m), gains_.size()));
    wholeOpen_ = true;
    for (int j = 0; j < computed_; ++j) {
        step(j, onAt(j));
        gains_[static_cast<size_t>(j)] = gain_;
        if (gain_ < 1.0f) wholeOpen_ = false;
    }
}

void OutputSwitch::apply(float* left, float* right, int n) noexcept {
    // Also a block that ends open but began on the way back up must be
    // scaled, or its first frames would jump to full level.
    if (before_ && after_ && gain_ >= 1.0f && wholeOpen_) return;
    for (int j = 0; j < n; ++j) {
        float g;
        if (j < computed_) {
            g = gains_[static_cast<size_t>(j)];
        } else {
            // Continues from where begin() left the ramp; a second call for the same block would
            // move it on again.
            step(j, onAt(j));
            g = gain_;
        }
        left[j] *= g;
        right[j] *= g;
    }
}

// Volume -------------------------------------------------------------------

void VolumeRamp::begin(float volumeDb, int n) noexcept {
    // At -60 dB the formula would still leave 0.001, so the floor is set to a true 0; -20 dB gives
    // 0.1.
    const float target =
        volumeDb <= -60.0f ? 0.0f : static_cast<float>(dm::pow(10.0, static_cast<double>(volumeDb) / 20.0));
    // A negative prev_ marks a reset, and the line then stays flat at its target instead of
    // sweeping there. Otherwise, going from 0.2 to 0.6 over 4 frames, gainAt() gives 0.3, 0.4, 0.5
    // and 0.6.
    const float prev = prev_ < 0.0f ? target : prev_;
    start_ = prev;
    span_ = static_cast<double>(target) - static_cast<double>(prev);
    // At least 1, because gainAt() divides by it.
    frames_ = std::max(n, 1);
    prev_ = target;
}

// Global pump --------------------------------------------------------------

void Pump::reset(int bufferFrames) { gains_.assign(frames(bufferFrames), 1.0f); }

void Pump::run(const Snapshot* snap, bool clockRuns, const BlockClock& clock, double rate, int m) noexcept {
    const size_t count = std::min(frames(m), gains_.size());
    const double bpf = clock.bpf;
    if (snap != nullptr && snap->pumpPct > 0 && !snap->kickBeats.empty() && clockRuns && count > 0 && bpf > 0.0 &&
        rate > 0.0) {
        // Seconds per beat, the inverse of frames per second times beats per frame: at 120 BPM and
        // 48000 Hz bpf is 1 / 24000 and spb is 0.5.
        const double spb = 1.0 / (rate * bpf);
        const double* keys = snap->kickBeats.data();
        const size_t nk = snap->kickBeats.size();
        for (size_t j = 0; j < count; ++j)
            gains_[j] = duckAt(clock.at(static_cast<int>(j)), keys, nk, snap->loopBeats, spb, snap->pumpPct,
                               spb * 0.25);
    } else {
        // Written out each time, as the buffer may still hold the gains of an earlier block that
        // pumped.
        std::fill(gains_.begin(), gains_.begin() + static_cast<std::ptrdiff_t>(count), 1.0f);
    }
}

// Per-part ducking ---------------------------------------------------------

PartDucking::PartDucking() {
    gain_.fill(1.0f);
    lastKick_.fill(kNoKick);
    gainAtKick_.fill(1.0f);
    for (auto& d : partDuck) d.store(1.0f, std::memory_order_relaxed);
}

void PartDucking::reset(int bufferFrames) {
    stride_ = std::max(bufferFrames, 0);
    // One row of stride_ frames per part, end to end: with a stride of 512, part 2 starts at
    // element 1024.
    rows_.assign(static_cast<size_t>(kDuckParts) * frames(stride_), 1.0f);
    wrapped_.assign(frames(stride_), 0.0);
    gain_.fill(1.0f);
    used_.fill(false);
    recover_.fill(0.0f);
    // frameClock_ keeps its count over a reset; the kick frames recorded against it are forgotten.
    lastKick_.fill(kNoKick);
    gainAtKick_.fill(1.0f);
    queueCount_.fill(0);
    for (ProcCursor& c : cursors_) c.clear();
    // With no slot remembered, the next block that follows keys clears the cursor before binding
    // it.
    cursorSlot_.fill(nullptr);
    for (auto& d : partDuck) d.exchange(1.0f, std::memory_order_relaxed);
}

// `frame` is on the running count of frameClock_, not an offset in the block, so a kick delayed
// past the block's end keeps its time.
void PartDucking::queueKick(size_t i, int64_t frame) noexcept {
    auto& q = queue_[i];
    int& c = queueCount_[i];
    if (c >= kKickQueue) {
        // A full queue forgets its oldest kick.
        std::copy(q.begin() + 1, q.begin() + c, q.begin());
        --c;
    }
    q[static_cast<size_t>(c++)] = frame;
}

// Removes the kicks due by frame a and closes the gaps in place; `kept` never passes k, so no
// unread entry is overwritten. With 100, 150 and 400 queued and a at 150, it returns 150 and
// leaves 400.
int64_t PartDucking::takeKicksUpTo(size_t i, int64_t a) noexcept {
    auto& q = queue_[i];
    int& c = queueCount_[i];
    int64_t last = kNoKick;
    int kept = 0;
    for (int k = 0; k < c; ++k) {
        const int64_t e = q[static_cast<size_t>(k)];
        if (e <= a)
            last = e;
        else
            q[static_cast<size_t>(kept++)] = e;
    }
    c = kept;
    return last;
}

void PartDucking::run(const DuckBlock& blk) noexcept {
    const Snapshot* snap = blk.snap;
    const double rate = blk.rate > 0.0 ? blk.rate : 44100.0;
    // Held to the stride, or one part's gains would run on into the next part's row.
    const int m = std::clamp(blk.m, 0, stride_);

    bool clock = blk.clockRuns && blk.clock.bpf > 0.0 && std::isfinite(blk.clock.origin);
    BlockClock at = blk.clock;
    // Notes mode plays with no loop clock of its own; the host's transport
    // still places the beat keys.
    if (!clock && blk.notesMode && blk.hostRuns && blk.hostTempo > 0.0 && std::isfinite(blk.hostPos)) {
        clock = true;
        at = {blk.hostPos, 0, blk.hostTempo / 60.0 / rate};
    }
    const double bpf = at.bpf;
    const double spb = clock ? 1.0 / (bpf * rate) : 0.5;
    // Seconds per quarter note from the host's tempo, else from the snapshot's, else 0.5, which is
    // 120 BPM.
    const double spbHost = blk.hostTempo > 0.0                       ? 60.0 / blk.hostTempo
                           : snap != nullptr && snap->bpm > 0.0f ? 60.0 / static_cast<double>(snap->bpm)
                                                                   : 0.5;
    const bool procs = snap != nullptr && snap->anyProc;

    // Every position is wrapped into the loop with fmod, a dear step. The
    // positions are the same for every part, so they are wrapped here once
    // per block; fmod of a position already inside [0, loopBeats) returns it
    // unchanged, so every gain keeps its value. A negative or non-finite
    // position is left to the cursor as it is (its own wrap of a negative
    // position rounds).
    bool wrappedReady = false;
    // Reads snap without a test, since it is called only where a slot was found, and that needs a
    // snapshot. When no part follows loop keys it does not run at all.
    auto wrapPositions = [&] {
        if (wrappedReady) return;
        wrappedReady = true;
        const double L = snap->loopBeats;
        for (int j = 0; j < m; ++j) {
            const double pos = at.at(j);
            wrapped_[static_cast<size_t>(j)] = pos >= 0.0 && L > 0.0 && std::isfinite(pos) ? std::fmod(pos, L) : pos;
        }
    };

    for (size_t i = 0; i < static_cast<size_t>(kDuckParts); ++i) {
        used_[i] = false;
        const ProcSlot* s = procs ? &snap->procSlots[i] : nullptr;
        // The largest gain step per frame: a full swing between 0 and 1 takes 1 ms for shape 1 and
        // 0.5 ms otherwise, so 1/48 or 1/24 at 48000 Hz. It keeps a jump in the target from
        // reaching the voices as a click.
        const float d = static_cast<float>(1.0 / ((s != nullptr && s->shape == 1 ? 0.001 : 0.0005) * rate));
        float g = gain_[i];
        float* row = rows_.data() + i * static_cast<size_t>(stride_);

        if (blk.notesMode && s != nullptr && s->active && s->keyMode == 1) {
            // The phase, in beats, delays each kick: 0.25 at 120 BPM and 48000 Hz is 6000 frames,
            // which can lie blocks ahead, hence the queue. Shape 1 starts on the kick itself.
            const int64_t delay =
                s->shape == 1 ? 0 : std::llround(std::max(static_cast<double>(s->phase), 0.0) * spbHost * rate);
            for (int k = 0; k < blk.hostKickCount; ++k) queueKick(i, frameClock_ + delay + blk.hostKicks[k]);
            // Not used in this branch: it is the slope for climbing back, a full swing over the
            // release time, should the part lose its processing in mid-duck.
            recover_[i] = static_cast<float>(1.0 / (std::max(static_cast<double>(s->release) * spbHost, 0.001) * rate));
            for (int j = 0; j < m; ++j) {
                const int64_t a = frameClock_ + j;
                const int64_t taken = takeKicksUpTo(i, a);
                // A kick restarts the curve even in the middle of a dip, so the gain reached so
                // far is kept as the start of the ease below.
                if (taken != kNoKick) {
                    lastKick_[i] = taken;
                    gainAtKick_[i] = g;
                }
                float target = 1.0f;
                if (lastKick_[i] != kNoKick) {
                    const double since = static_cast<double>(a - lastKick_[i]);
                    target = procGainSince(since / (rate * spbHost), s->depth, s->release, s->curve, s->shape, spbHost);
                    if (s->shape == 1) {
                        // The duck-length shape eases into its dip over 2 ms
                        // from wherever the gain was at the kick.
                        const double u = since / (0.002 * rate);
                        // The weight u * u * (3 - 2u) starts and ends without a slope. At u = 0.5
                        // it is 0.5, so from gain 1 towards a target of 0.2 the result is 0.6.
                        if (u < 1.0) {
                            const double from = gainAtKick_[i];
                            target = static_cast<float>(from + (target - from) * u * u * (3.0 - 2.0 * u));
                        }
                    }
                }
                g = moveToward(g, target, d);
                row[j] = g;
            }
        } else {
            // Outside host-kick mode its kicks are dropped, so that a return to it does not resume
            // an old duck.
            lastKick_[i] = kNoKick;
            queueCount_[i] = 0;
            if (s != nullptr && s->active && clock && !s->keys.empty()) {
                recover_[i] = static_cast<float>(1.0 / (std::max(static_cast<double>(s->release) * spb, 0.001) * rate));
                // The cursor keeps its place among the keys from block to
                // block while the slot stays; a new snapshot's slot starts it
                // afresh.
                ProcCursor& cur = cursors_[i];
                if (cursorSlot_[i] != s) {
                    cur.clear();
                    cursorSlot_[i] = s;
                }
                // Bound again in every block, as spb follows the tempo and can change while the
                // slot stays the same.
                cur.bind(s->keys.data(), s->keys.size(), snap->loopBeats, s->depth, s->release, s->curve, spb,
                         s->shape);
                wrapPositions();
                const double* pos = wrapped_.data();
                for (int j = 0; j < m; ++j) {
                    const float target = cur.gainAt(pos[j]);
                    g = moveToward(g, target, d);
                    row[j] = g;
                }
            } else if (g >= 1.0f) {
                continue;  // at rest: the voices skip the row
            } else {
                // The part is still ducked but has nothing to follow. With a clock it climbs at
                // the slower of the two slopes; without one it returns within the 0.5 or 1 ms of
                // d.
                const float up = clock && recover_[i] > 0.0f ? std::min(d, recover_[i]) : d;
                for (int j = 0; j < m; ++j) {
                    g = std::min(1.0f, g + up);
                    row[j] = g;
                }
            }
        }
        gain_[i] = g;
        used_[i] = true;
        partDuck[i].store(g, std::memory_order_relaxed);
    }
    // Advances by the whole block rather than the m frames filled, because kick offsets count from
    // each block's start.
    frameClock_ += std::max(blk.n, 0);
}

// Meters -------------------------------------------------------------------

void Meters::raise(std::atomic<float>& peak, float v) noexcept {
    // A failed exchange reloads cur, so v is compared afresh with whatever the reader has just
    // stored. A NaN v compares false and leaves the meter as it is.
    float cur = peak.load(std::memory_order_relaxed);
    while (v > cur && !peak.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

void Meters::endBlock(bool silenced, const float* left, const float* right, int n) noexcept {
    // While silenced, the part meters are not raised and fall only as the reader lowers them.
    if (!silenced)
        for (size_t i = 0; i < blockPart_.size(); ++i) raise(partPeak[i], blockPart_[i]);
    float peak = 0.0f;
    for (int j = 0; j < n; ++j) peak = std::max({peak, std::fabs(left[j]), std::fabs(right[j])});
    raise(masterPeak, peak);
}

}  // namespace tbx
