#include "audio/player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/engine_rate.h"
#include "audio/render.h"

namespace tbx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A block never schedules more loop repetitions than this, whatever the
// host's tempo claims: a loop shorter than a block is already absurd, and
// the bound keeps a bad tempo from turning into an endless loop.
constexpr double kMaxRepeats = 64.0;
constexpr float kAuditionDuck = 0.18f;  // loop voices while an audition sounds
constexpr float kReverbWet = 1.6f;
constexpr double kReleaseSec = 0.08;    // mono-group release fade
constexpr double kNoteOffSec = 0.06;    // MIDI note length

// Steps per bar of the host's time signature: 16 per whole note, when that
// is a whole number of steps between 2 and 32.
// The lead-in to the transient in whole output frames.
int leadFrames(float preSec, double rate) {
    const double f = std::floor(static_cast<double>(preSec) * rate + 0.5);
    return f > 0.0 ? static_cast<int>(std::min(f, 1.0e9)) : 0;
}

int stepsPerBarOf(int num, int den) {
    if (den != 4 && den != 8 && den != 16) return 0;
    if (num <= 0 || num > 32) return 0;
    if ((num * 16) % den != 0) return 0;
    const int s = num * 16 / den;
    return s >= 2 && s <= 32 ? s : 0;
}

}  // namespace

Player::Player(SnapshotExchange& exchange, DiagRing* diag)
    : exchange_(exchange), diag_(diag), lastEnd_(kNaN), clockPpq_(kNaN) {}

// ---------------------------------------------------------------------------
// Main thread

void Player::reset(double sampleRate, int maxBlock) {
    for (Voice& v : voices_) v = Voice{};
    pendingOnCount_ = 0;
    exchange_.resetEpoch.fetch_add(1);
    restartOwnClock();
    lastEnd_ = kNaN;
    rate_ = std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= kMaxEngineRate ? sampleRate : 0.0;

    bufferFrames_ = std::clamp(maxBlock, kMinBufferFrames, kMaxBufferFrames);
    sendL_.assign(static_cast<size_t>(bufferFrames_), 0.0f);
    sendR_.assign(static_cast<size_t>(bufferFrames_), 0.0f);
    busL_.assign(static_cast<size_t>(bufferFrames_), 0.0);
    busR_.assign(static_cast<size_t>(bufferFrames_), 0.0);
    volGains_.assign(static_cast<size_t>(bufferFrames_), 1.0f);

    const int r = rate_ > 0.0 ? static_cast<int>(rate_) : 44100;
    zorva_.setAmount(static_cast<float>(zorvaAmount.load()));
    zorva_.setup(r);
    reverb_.setup(r, 35);
    reverbCleared_ = false;

    // The gain stages at rest. The held-note table stays: a note the host
    // still holds keeps the gate open across the reset.
    gate_.reset(bufferFrames_);
    outSwitch_.reset(bufferFrames_, output.load() >= 0.5, outSwitch_.hostBypass.load(std::memory_order_relaxed));
    volume_.reset();
    pump_.reset(bufferFrames_);
    ducking_.reset(bufferFrames_);
    lastBlockTime_ = 0.0;
}

void Player::lowerPartPeak(int i, float to) {
    if (i < 0 || i >= kDuckParts) return;
    std::atomic<float>& p = meters_.partPeak[static_cast<size_t>(i)];
    float cur = p.load(std::memory_order_relaxed);
    while (to < cur && !p.compare_exchange_weak(cur, to, std::memory_order_relaxed)) {
    }
}

float Player::takePartPeak(int i) {
    if (i < 0 || i >= kDuckParts) return 0.0f;
    return meters_.partPeak[static_cast<size_t>(i)].exchange(0.0f, std::memory_order_relaxed);
}

void Player::lowerMasterPeak(float to) {
    float cur = meters_.masterPeak.load(std::memory_order_relaxed);
    while (to < cur && !meters_.masterPeak.compare_exchange_weak(cur, to, std::memory_order_relaxed)) {
    }
}

void Player::requestAudition(const float* left, const float* right, int frames, double rate, float gain) {
    audition_.post(AuditionSound{left, right, frames, rate, gain});
}

bool Player::readClock(AudioClock& out) const {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint32_t before = clockSeq_.load();
        if (before & 1u) continue;
        out.ppq = clockPpq_.load();
        out.beatsPerSec = clockBeatsPerSec_.load();
        out.time = clockTime_.load();
        out.stepsPerBar = clockStepsPerBar_.load();
        if (clockSeq_.load() == before) return true;
    }
    return false;
}

int Player::readTaps(Tap* out, int capacity) {
    uint32_t r = tapRead_.load(std::memory_order_relaxed);
    const uint32_t w = tapWrite_.load(std::memory_order_acquire);
    int count = 0;
    while (r != w && count < capacity) {
        out[count++] = tapRing_[r % kTapRingSize];
        ++r;
    }
    // The entries are copied: the writer may reuse their places from now on.
    tapRead_.store(r, std::memory_order_release);
    return count;
}

// ---------------------------------------------------------------------------
// Audio thread: queues filled before the block

void Player::processMidiMsg(const MidiMsg& msg) { midiIn_.processMidiMsg(msg, playMode.load(), diag_); }

bool Player::queueHostNote(int note, int velocity, int offset) {
    return midiIn_.hostNotes.push({static_cast<uint8_t>(note & 0x7F),
                                   static_cast<uint8_t>(std::clamp(velocity, 1, 127)), std::max(offset, 0)});
}

bool Player::queueTap(int lane, int offset) {
    if (lane < 0 || lane > 2) return false;
    return midiIn_.tapPending.push({lane, std::max(offset, 0)});
}

// ---------------------------------------------------------------------------
// Audio thread: the block

void Player::processBlock(float* left, float* right, int frames, const HostBlock& host) {
    Block b;
    b.n = frames > 0 ? frames : 0;
    midiOutCount_ = 0;
    notesSent_ = 0;
    if (b.n > 0) {
        std::fill(left, left + b.n, 0.0f);
        std::fill(right, right + b.n, 0.0f);
    }

    exchange_.insideBlock.exchange(1);
    if (exchange_.resetPending.load() != 0) {
        exchange_.insideBlock.exchange(0);
        return;
    }

    const Snapshot* snap = exchange_.now.load();
    b.rate = rate_ > 0.0 ? rate_ : 44100.0;
    b.now = std::isnan(host.now) ? steadySeconds() : host.now;

    // Modes: who drives the clock this block.
    b.mode = playMode.load();
    const int mode = static_cast<int>(b.mode);
    const bool followHost = mode == 0 || mode == 3;
    b.hostRunning = !host.standalone && host.running && followHost;
    hostPlaying_.exchange(b.hostRunning);
    hostTempo_.exchange(host.standalone || !std::isfinite(host.tempo) ? 0.0 : host.tempo);

    // Transport edges: starting the own transport begins at beat 0; a host
    // start or stop, or stopping the own transport, silences everything.
    b.playingNow = playing.load();
    if (!b.hostRunning && b.playingNow && !lastPlaying_) {
        restartOwnClock();
        zorva_.reset();
    }
    if (b.hostRunning != lastHostRunning_ || (!b.playingNow && lastPlaying_)) {
        for (Voice& v : voices_) v.active = false;
        pendingOnCount_ = 0;  // their notes were never sent
        zorva_.reset();
    }
    lastHostRunning_ = b.hostRunning;
    lastPlaying_ = b.playingNow;

    // A stalled host: whatever was sounding belongs to a moment long gone.
    if (!host.offline && lastBlockTime_ > 0.0) {
        const double gap = b.now - lastBlockTime_;
        if (gap > std::max(8.0 * b.n / b.rate, 0.5)) {
            for (Voice& v : voices_)
                if (v.track >= 0) v.active = false;
            for (int i = 0; i < pendingOffCount_; ++i) sendMidi(0, 0x80, pendingOffs_[static_cast<size_t>(i)].note, 0);
            pendingOffCount_ = 0;
            pendingOnCount_ = 0;
            lastEnd_ = kNaN;
            if (diag_) BlockLogger::pause(*diag_, gap);
        }
    }
    lastBlockTime_ = b.now;

    // The switch takes the block's state and works out the gains of frames
    // 0..m-1 now: nothing later in the block can change them.
    b.m = std::min(b.n, bufferFrames_);
    outSwitch_.begin(host.bypass, output.load() >= 0.5, b.n, b.m, b.rate);

    b.gateHost = midiIn_.gateMode(b.mode, host.standalone) && b.hostRunning;
    midiIn_.runGate(gate_, b.mode, host.standalone, b.m, b.rate);

    writeClock(snap, host, b);
    writeTaps(b);

    b.midiOut = !host.standalone && followHost && (outSwitch_.onAt(0) || outSwitch_.onAt(std::max(b.n - 1, 0)));
    for (Voice& v : voices_) v.fresh = false;

    // Note-offs still to come: due ones now, all at once when MIDI out stops.
    for (int i = 0; i < pendingOffCount_;) {
        PendingOff& p = pendingOffs_[static_cast<size_t>(i)];
        int at = -1;
        if (!b.midiOut)
            at = 0;
        else if (p.framesLeft < b.n)
            at = std::max(p.framesLeft, 0);
        else
            p.framesLeft -= b.n;
        if (at >= 0) {
            sendMidi(at, 0x80, p.note, 0);
            p = pendingOffs_[static_cast<size_t>(--pendingOffCount_)];
        } else {
            ++i;
        }
    }

    // Note-ons whose transient lay beyond the block they started in.
    for (int i = 0; i < pendingOnCount_;) {
        PendingOn& p = pendingOns_[static_cast<size_t>(i)];
        if (!b.midiOut || p.framesLeft < b.n) {
            if (b.midiOut && outSwitch_.onAt(p.framesLeft)) noteOn(p.framesLeft, p.note, p.velocity, b);
            p = pendingOns_[static_cast<size_t>(--pendingOnCount_)];
        } else {
            p.framesLeft -= b.n;
            ++i;
        }
    }

    bool jumped = false;
    bool clockRan = false;
    closedHatCount_ = 0;
    hostKickCount_ = 0;
    if (snap && !snap->events.empty() && snap->loopBeats > 0.0 && std::isfinite(snap->loopBeats)) {
        schedule(*snap, host, b, jumped, clockRan);
    } else {
        playhead_.exchange(-1.0);
        lastEnd_ = kNaN;
    }

    if (mode == 1 && !host.standalone) playHostNotes(snap, b);
    midiIn_.hostNotes.clear();

    handleAudition(b);

    runGainStages(snap, b, clockRan, host);

    // Effects set-up.
    if (snap) reverb_.setRoom(snap->room);
    double chokeFade = snap ? snap->chokeFade : 0.01;
    if (!std::isfinite(chokeFade) || chokeFade > 10.0) chokeFade = 0.01;
    const int chokeFrames = std::max(1L, std::lround(b.rate * chokeFade));
    const int releaseFrames = std::max(1L, std::lround(kReleaseSec * b.rate));
    zorva_.setAmount(static_cast<float>(zorvaAmount.load()));
    zorva_.setOn(snap != nullptr && snap->zorvaOn);

    // ZORVA runs on double buses only when the whole block fits them.
    const bool busesUsable = b.n > 0 && b.m == b.n && busL_.size() >= static_cast<size_t>(b.m);
    if (busesUsable) {
        std::fill(busL_.begin(), busL_.begin() + b.m, 0.0);
        std::fill(busR_.begin(), busR_.begin() + b.m, 0.0);
    }
    const bool zorvaInUse = busesUsable && (zorva_.active() || !zorva_.tailDone());
    if (b.m > 0) {
        std::fill(sendL_.begin(), sendL_.begin() + b.m, 0.0f);
        std::fill(sendR_.begin(), sendR_.begin() + b.m, 0.0f);
    }

    meters_.beginBlock();
    mixVoices(left, right, b, zorvaInUse, chokeFrames, releaseFrames);
    bool sounding = false;
    for (const Voice& v : voices_) sounding = sounding || (v.active && v.track >= 0);
    voicesSounding_.store(sounding, std::memory_order_relaxed);
    runReverb(left, right, b, busesUsable, zorvaInUse);

    if (busesUsable) zorva_.process(busL_.data(), busR_.data(), static_cast<size_t>(b.m));
    if (zorvaInUse) {
        for (int j = 0; j < b.m; ++j) {
            const double vol = volAt(j);
            left[j] += static_cast<float>(busL_[static_cast<size_t>(j)] * vol);
            right[j] += static_cast<float>(busR_[static_cast<size_t>(j)] * vol);
        }
    } else if (zorva_.active() || !zorva_.tailDone()) {
        // Bypassed while it should sound (a block longer than the buses):
        // start clean when the buses are usable again.
        zorva_.reset();
    }
    zorvaShown_.store(static_cast<float>(zorva_.amount() * 100.0));

    outSwitch_.apply(left, right, b.n);
    meters_.endBlock(outSwitch_.silencedAtEnd(), left, right, b.n);
    logBlock(host, b, jumped, left, right);

    // Hosts take a block's MIDI in time order; equal offsets keep the order
    // they were made in (a note-off before the next note-on of that note).
    for (int i = 1; i < midiOutCount_; ++i) {
        const MidiOutMsg msg = midiOut_[static_cast<size_t>(i)];
        int k = i;
        while (k > 0 && midiOut_[static_cast<size_t>(k - 1)].offset > msg.offset) {
            midiOut_[static_cast<size_t>(k)] = midiOut_[static_cast<size_t>(k - 1)];
            --k;
        }
        midiOut_[static_cast<size_t>(k)] = msg;
    }

    exchange_.framesDone.fetch_add(static_cast<uint64_t>(b.n));
    exchange_.insideBlock.exchange(0);
}

void Player::writeClock(const Snapshot* snap, const HostBlock& host, Block& b) {
    double ppq = kNaN, bps = 0.0;
    int steps = 0;
    if (b.hostRunning && host.tempo > 0.0 && std::isfinite(host.tempo) && std::isfinite(host.ppq)) {
        ppq = host.ppq;
        bps = host.tempo / 60.0;
        steps = stepsPerBarOf(host.sigNum, host.sigDen);
    } else if (b.playingNow && snap && snap->bpm > 0.0f) {
        ppq = ownPosition();
        bps = static_cast<double>(snap->bpm) / 60.0;
    }
    b.clockPpq = ppq;
    b.clockBps = bps;
    const uint32_t x = clockSeq_.load();
    clockSeq_.exchange(x + 1);
    clockPpq_.exchange(ppq);
    clockBeatsPerSec_.exchange(bps);
    clockTime_.exchange(b.now);
    clockStepsPerBar_.exchange(steps);
    clockSeq_.exchange(x + 2);
}

void Player::writeTaps(const Block& b) {
    uint32_t w = tapWrite_.load(std::memory_order_relaxed);
    for (const PendingTap& p : midiIn_.tapPending) {
        if (w - tapRead_.load(std::memory_order_acquire) > static_cast<uint32_t>(kTapRingSize - 1)) break;
        const double dt = p.offset / b.rate;
        Tap& t = tapRing_[w % kTapRingSize];
        t.lane = p.lane;
        t.beats = std::isfinite(b.clockPpq) ? b.clockPpq + b.clockBps * dt : kNaN;
        t.seconds = b.now + dt;
        ++w;
        tapWrite_.store(w, std::memory_order_release);
    }
    midiIn_.tapPending.clear();
}

void Player::sendMidi(int offset, uint8_t status, uint8_t data1, uint8_t data2) {
    if (midiOutCount_ >= kMaxMidiOut) {
        midiOutDropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    midiOut_[static_cast<size_t>(midiOutCount_++)] = {offset, status, data1, data2};
}

// ---------------------------------------------------------------------------
// Scheduling

void Player::schedule(const Snapshot& snap, const HostBlock& host, Block& b, bool& jumped, bool& clockRan) {
    const double loopBeats = snap.loopBeats;
    BlockClock clock;
    bool runs = false;
    if (b.hostRunning && host.tempo > 0.0 && std::isfinite(host.tempo)) {
        clock = {host.ppq, 0, host.tempo / 60.0 / b.rate};
        runs = std::isfinite(host.ppq);
    } else if (b.playingNow) {
        const double bpf = static_cast<double>(snap.bpm) / 60.0 / b.rate;
        if (bpf > 0.0 && std::isfinite(bpf)) {
            // A new tempo goes on from where the old one had got to. The
            // position is never wrapped: a double counts beats to well
            // within a frame for years of play.
            if (bpf != ownBpf_) {
                ownOrigin_ = ownPosition();
                ownFrames_ = 0;
                ownBpf_ = bpf;
            }
            clock = {ownOrigin_, ownFrames_, bpf};
            ownFrames_ += b.n;
            runs = true;
        }
    }
    const double bpf = clock.bpf;
    runs = runs && bpf > 0.0 && std::isfinite(bpf);
    if (!runs) {
        playhead_.exchange(-1.0);
        lastEnd_ = kNaN;
        return;
    }
    clockRan = true;
    b.clock = clock;
    const double p0 = clock.at(0);

    // NaN lastEnd (a start, a stop, a stall) counts as a jump too.
    jumped = !(std::fabs(std::remainder(p0 - lastEnd_, loopBeats)) < 0.0001);
    const double end = clock.at(b.n);
    lastEnd_ = end;
    const double bps = bpf * b.rate;

    if (b.n > 0) {
        const double kFirst = std::floor(p0 / loopBeats) - 1.0;
        const double repeats = std::min(std::floor(end / loopBeats) + 1.0 - kFirst + 1.0, kMaxRepeats);
        const int count = repeats > 0.0 ? static_cast<int>(repeats) : 0;
        const double lastFrame = b.n - 1;
        // Only hits whose beat lies where a start or a lead-in can meet this
        // block need a look: te - beat runs from minShift x bps less the
        // longest lead-in to maxShift x bps (plus the half frame), so the
        // beats lie within [p0 - that, end + that]; two frames of margin
        // cover the rounding. The events are sorted by beat.
        double spanLo = -kInf, spanHi = kInf;
        if (snap.spanKnown) {
            const double xMax = static_cast<double>(snap.maxShiftSec) * bps + 0.5 * bpf;
            const double xMin = static_cast<double>(snap.minShiftSec) * bps -
                                (static_cast<double>(snap.maxPreSec) * b.rate + 1.0) * bpf + 0.5 * bpf;
            spanLo = std::min(p0, p0 - xMax) - 2.0 * bpf;
            spanHi = std::max(end, end - xMin) + 2.0 * bpf;
        }
        const PlayEvent* const first = snap.events.data();
        const PlayEvent* const stop = first + snap.events.size();
        for (int r = 0; r < count; ++r) {
            const double base = (kFirst + r) * loopBeats;
            const PlayEvent* from = first;
            if (spanLo > -kInf)
                from = std::lower_bound(first, stop, spanLo - base,
                                        [](const PlayEvent& e, double v) { return e.beat < v; });
            for (const PlayEvent* ep = from; ep != stop; ++ep) {
                const PlayEvent& e = *ep;
                if (e.beat + base > spanHi) break;
                const double beat = e.beat + base;
                if (beat < 0.0) continue;
                // The transient's time, and the sound's start a whole number
                // of frames before it: the float lead-in would otherwise put
                // the start, and with it the transient and its MIDI note, a
                // frame early whenever it rounds down.
                const double transient = beat + static_cast<double>(e.offsetSec + e.preSec) * bps;
                const int lead = leadFrames(e.preSec, b.rate);
                const double t = transient - lead * bpf;
                // The start goes to the nearest frame, as an offline render
                // rounds a hit's time: taking the frame it falls in would put
                // a nudged hit a frame early half the time (and always for a
                // nudge float seconds hold a hair short, such as -2 ms). The
                // half frame also absorbs the running sum's rounding on the
                // blocks' edges, whatever the block sizes were.
                const double te = t + 0.5 * bpf;
                if (p0 <= te && te < end) {
                    // The frame whose span [at(f), at(f + 1)) holds te, on
                    // the clock's own grid, so that a hit starts on the same
                    // frame however the blocks fall.
                    int f = static_cast<int>(std::clamp((te - p0) / bpf, 0.0, lastFrame));
                    while (f > 0 && clock.at(f) > te) --f;
                    while (f + 1 < b.n && clock.at(f + 1) <= te) ++f;
                    startVoice(e, f, 0.0, lead, b);
                } else if (jumped && p0 <= beat && beat < end && te < p0) {
                    // The lead-in should have begun before this block.
                    startVoice(e, 0, (p0 - t) / bps, lead, b);
                }
            }
        }
    }

    chokeOpenHats(closedHats_.data(), closedHatCount_);
    playhead_.exchange(std::fmod(std::max(p0, 0.0), loopBeats));
}

int Player::takeSlot() {
    for (int i = 0; i < kMaxVoices; ++i)
        if (!voices_[static_cast<size_t>(i)].active) return i;
    // All busy: the voice furthest through its sound goes, at once.
    int best = 0;
    double bestShare = -1.0;
    for (int i = 0; i < kMaxVoices; ++i) {
        const Voice& v = voices_[static_cast<size_t>(i)];
        const double share = v.pos / std::max(v.frames, 1);
        if (share > bestShare) {
            bestShare = share;
            best = i;
        }
    }
    return best;
}

void Player::applyMonoGroup(const PlayEvent& e, int frame) {
    if (e.mono == 0 || e.track < 0) return;
    int count = 0;
    Voice* oldest = nullptr;
    for (Voice& v : voices_) {
        if (!v.active || v.track != e.track || v.fadePos >= 0) continue;
        ++count;
        if (!oldest || v.seq < oldest->seq) oldest = &v;
    }
    if (oldest && count >= e.mono) {
        oldest->fadeAt = frame;
        oldest->fadePos = 0;
    }
}

void Player::fillVoice(Voice& v, const PlayEvent& e, double step, double pos, float gain, bool ducked, int frame,
                       int hitFrame) {
    v.left = e.left;
    v.right = e.right ? e.right : e.left;
    v.frames = e.frames;
    v.pos = pos;
    v.step = step;
    v.gainL = e.gainL * gain;
    v.gainR = e.gainR * gain;
    v.frame = frame;
    v.track = e.track;
    v.active = true;
    v.reverb = e.reverb;
    v.ducked = ducked;
    v.openHat = e.choke == 1;
    v.fresh = true;
    v.chokeAt = 0;
    v.chokePos = -1;
    v.hitFrame = hitFrame;
    v.mono = e.mono;
    v.seq = ++voiceSeq_;
    v.fadeAt = 0;
    v.fadePos = -1;
}

void Player::startVoice(const PlayEvent& e, int frame, double elapsed, int lead, const Block& b) {
    if (!e.left || e.frames <= 0) return;
    const double step = e.rate / b.rate;
    if (!(step > 0.0) || !std::isfinite(step)) return;

    // The transient may lie beyond this block (a lead-in longer than the
    // rest of the block); the switch and the gate are asked at the block's
    // last frame then, the hat choke and the MIDI note use the true frame.
    const double toHit = std::floor(lead - elapsed * b.rate + 0.5);
    const int transient = toHit > 0.0 ? static_cast<int>(std::min(frame + toHit, 1.0e9)) : frame;
    const int hitFrame = std::min(transient, b.n - 1);
    if (!outSwitch_.onAt(hitFrame)) return;
    if (b.gateHost && !gate_.heldAt(hitFrame)) return;

    applyMonoGroup(e, frame);
    fillVoice(voices_[static_cast<size_t>(takeSlot())], e, step, std::max(0.0, elapsed * e.rate), 1.0f, e.ducked,
              frame, transient);

    if (e.choke == 2 && closedHatCount_ < kMaxBlockHats) closedHats_[static_cast<size_t>(closedHatCount_++)] = transient;

    if (e.outVel > 0 && b.midiOut && outSwitch_.onAt(hitFrame)) noteOn(transient, e.outNote, e.outVel, b);
}

void Player::noteOn(int frame, uint8_t note, uint8_t velocity, const Block& b) {
    if (frame >= b.n) {
        // The transient falls into a later block: the note waits for it.
        if (pendingOnCount_ < kMaxPendingOffs)
            pendingOns_[static_cast<size_t>(pendingOnCount_++)] = {note, velocity, frame - b.n};
        else
            midiOutDropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int offset = std::max(frame, 0);
    sendMidi(offset, 0x90, note, velocity);
    ++notesSent_;
    // This block's note-offs were already counted down, so a waiting entry
    // counts from the next block's start.
    const int off = offset + static_cast<int>(b.rate * kNoteOffSec);
    if (off < b.n)
        sendMidi(off, 0x80, note, 0);
    else if (pendingOffCount_ < kMaxPendingOffs)
        pendingOffs_[static_cast<size_t>(pendingOffCount_++)] = {note, off - b.n};
}

void Player::chokeOpenHats(const int* frames, int count) {
    if (count <= 0) return;
    const int earliest = *std::min_element(frames, frames + count);
    for (Voice& v : voices_) {
        if (!v.active || !v.openHat || v.chokePos >= 0) continue;
        int at = earliest;
        if (v.fresh) {
            // Only a closed hat after this open hat's own start cuts it.
            at = -1;
            for (int i = 0; i < count; ++i)
                if (frames[i] > v.frame && (at < 0 || frames[i] < at)) at = frames[i];
            if (at < 0) continue;
        }
        v.chokeAt = at;
        v.chokePos = 0;
    }
}

void Player::playHostNotes(const Snapshot* snap, const Block& b) {
    closedHatCount_ = 0;
    if (!snap || b.n <= 0) return;
    for (const HostNote& h : midiIn_.hostNotes) {
        const PlayEvent& rec = snap->noteSounds[h.note % kNoteSounds];
        if (rec.frames <= 0 || !rec.left) continue;
        const int f = std::min(h.offset, b.n - 1);
        if (!outSwitch_.onAt(f)) continue;
        const double step = rec.rate / b.rate;
        if (!(step > 0.0) || !std::isfinite(step)) continue;

        applyMonoGroup(rec, f);
        // A host note starts the sound at its transient, undimmed by the pump.
        fillVoice(voices_[static_cast<size_t>(takeSlot())], rec, step,
                  std::max(0.0, static_cast<double>(rec.preSec) * rec.rate), velCurve(h.velocity), false, f, f);

        if (rec.choke == 2 && closedHatCount_ < kMaxBlockHats) closedHats_[static_cast<size_t>(closedHatCount_++)] = f;
        if (rec.isKick && hostKickCount_ < kMaxBlockHats) hostKicks_[static_cast<size_t>(hostKickCount_++)] = f;
        lastHostNote_.exchange(h.note);
    }
    chokeOpenHats(closedHats_.data(), closedHatCount_);
}

void Player::handleAudition(Block& b) {
    const uint32_t request = audition_.newest();
    AuditionSound s;
    // A request whose slot a newer one is rewriting (or has rewritten) is
    // not taken: the audition sounding plays on, and the next block takes
    // the newer request, once.
    if (request != auditionHandled_ && audition_.read(request, s)) {
        auditionHandled_ = request;
        for (Voice& v : voices_)
            if (v.track == kAuditionTrack) v.active = false;
        const float* l = s.left;
        const float* r = s.right;
        const int frames = s.frames;
        const float gain = s.gain;
        const double step = s.rate / b.rate;
        if (l && frames > 0 && step > 0.0 && std::isfinite(step) && outSwitch_.onAt(0)) {
            Voice& v = voices_[static_cast<size_t>(takeSlot())];
            v = Voice{};
            v.left = l;
            v.right = r ? r : l;
            v.frames = frames;
            v.step = step;
            v.gainL = gain;
            v.gainR = gain;
            v.track = kAuditionTrack;
            v.active = true;
            v.fresh = true;
            v.seq = ++voiceSeq_;
        }
    }
    bool any = false;
    for (const Voice& v : voices_) any = any || (v.active && v.track == kAuditionTrack);
    auditionPlaying_.exchange(any);
    b.auditionSounding = any;
}

// ---------------------------------------------------------------------------
// Mixing

namespace {

// What a voice without a choke, fade, gate or switch cut in the block is
// mixed into and multiplied by. The rows cover the whole block.
struct PlainMix {
    float* left;
    float* right;
    float* sendL;
    float* sendR;
    double* busL;
    double* busR;
    const float* pump;  // the pump's gains
    const float* duck;  // the part's ducking row, or null
    const float* vol;   // the Volume gains
    float under;        // the audition's duck
    int n;
};

template <bool Pumped, bool Parted, bool ToBus>
float mixPlain(Voice& v, const PlainMix& x, bool& ended) {
    // Locals, so that the stores into the buffers do not make the compiler
    // reload the voice each frame.
    const float* src0 = v.left;
    const float* src1 = v.right;
    const int last = v.frames - 1;
    const double frames = v.frames;
    const double step = v.step;
    const float gainL = v.gainL, gainR = v.gainR, reverb = v.reverb, under = x.under;
    double pos = v.pos;
    float peak = 0.0f;
    for (int j = v.frame; j < x.n; ++j) {
        if (!(pos < frames)) {
            ended = true;
            break;
        }
        const int i = static_cast<int>(pos);
        float g = 1.0f;
        if constexpr (Pumped) g *= x.pump[j];
        if constexpr (Parted) g *= x.duck[j];
        g *= under;
        const int i1 = i < last ? i + 1 : last;
        const float frac = static_cast<float>(pos - i);
        const float l0 = src0[i], r0 = src1[i];
        const float sl = (l0 + (src0[i1] - l0) * frac) * gainL * g;
        const float sr = (r0 + (src1[i1] - r0) * frac) * gainR * g;
        const float vol = x.vol[j];
        x.sendL[j] += reverb * sl;
        x.sendR[j] += reverb * sr;
        if constexpr (ToBus) {
            x.busL[j] += sl;
            x.busR[j] += sr;
            peak = std::max(peak, std::max(std::fabs(sl), std::fabs(sr)) * vol);
        } else {
            const float ol = sl * vol;
            const float orr = sr * vol;
            x.left[j] += ol;
            x.right[j] += orr;
            peak = std::max(peak, std::max(std::fabs(ol), std::fabs(orr)));
        }
        pos += step;
    }
    v.pos = pos;
    return peak;
}

float mixPlainVoice(Voice& v, const PlainMix& x, bool pumped, bool parted, bool toBus, bool& ended) {
    const int k = (pumped ? 4 : 0) | (parted ? 2 : 0) | (toBus ? 1 : 0);
    switch (k) {
        case 0: return mixPlain<false, false, false>(v, x, ended);
        case 1: return mixPlain<false, false, true>(v, x, ended);
        case 2: return mixPlain<false, true, false>(v, x, ended);
        case 3: return mixPlain<false, true, true>(v, x, ended);
        case 4: return mixPlain<true, false, false>(v, x, ended);
        case 5: return mixPlain<true, false, true>(v, x, ended);
        case 6: return mixPlain<true, true, false>(v, x, ended);
        default: return mixPlain<true, true, true>(v, x, ended);
    }
}

}  // namespace

void Player::mixVoices(float* left, float* right, const Block& b, bool zorvaInUse, int chokeFrames,
                       int releaseFrames) {
    const int n = b.n;
    const int m = b.m;
    // Only a switch that is off somewhere in the block can cut a voice.
    const bool switchMayCut = !(outSwitch_.before() && outSwitch_.after());
    const float chokeScale = 1.0f / static_cast<float>(chokeFrames);
    const float releaseScale = 1.0f / static_cast<float>(releaseFrames);
    float* sendL = sendL_.data();
    float* sendR = sendR_.data();
    double* busL = busL_.data();
    double* busR = busR_.data();

    // Voices are summed oldest first. In slot order the sums would depend on
    // the block size: a voice that ends inside a long block keeps its slot
    // until the block is over, so a hit starting later in that block takes
    // another slot than it would have in short blocks, and float sums in
    // another order round differently.
    std::array<Voice*, kMaxVoices> order;
    int count = 0;
    for (Voice& v : voices_) {
        if (!v.active) continue;
        int k = count++;
        for (; k > 0 && static_cast<int32_t>(v.seq - order[static_cast<size_t>(k - 1)]->seq) < 0; --k)
            order[static_cast<size_t>(k)] = order[static_cast<size_t>(k - 1)];
        order[static_cast<size_t>(k)] = &v;
    }

    for (int o = 0; o < count; ++o) {
        Voice& v = *order[static_cast<size_t>(o)];
        const bool loopVoice = v.track >= 0;
        const bool pumped = v.ducked;
        const bool parted = ducking_.used(v.track);
        const bool gated = b.gateHost && loopVoice;
        const bool toBus = zorvaInUse && loopVoice;
        const float under = b.auditionSounding && loopVoice ? kAuditionDuck : 1.0f;
        const int last = v.frames - 1;
        const double frames = v.frames;
        bool ended = false;
        float peak = 0.0f;

        // Most voices in most blocks meet no choke, fade, gate or switch:
        // they take a loop without those tests. It computes the very same
        // products in the same order, so its output is the same to the bit.
        const bool plain = m == n && !switchMayCut && !gated && !(v.chokePos >= 0 && v.chokeAt < n) &&
                           !(v.fadePos >= 0 && v.fadeAt < n);
        if (plain) {
            const PlainMix mix{left,  right, sendL, sendR, busL, busR, pump_.row(),
                               parted ? ducking_.row(v.track) : nullptr,
                               volGains_.data(), under, n};
            peak = mixPlainVoice(v, mix, pumped, parted, toBus, ended);
        }

        for (int j = plain ? n : v.frame; j < n; ++j) {
            if (!(v.pos < frames)) {
                ended = true;
                break;
            }
            const int i = static_cast<int>(v.pos);
            // Past the transient, a closed switch or gate ends the voice; the
            // lead-in before it is never cut this way.
            if (j > v.hitFrame) {
                if (switchMayCut && j < m && outputSilentAt(j)) {
                    ended = true;
                    break;
                }
                if (gated && gateShutAt(j)) {
                    ended = true;
                    break;
                }
            }
            float g = 1.0f;
            if (v.chokePos >= 0 && j >= v.chokeAt) {
                const int64_t r = chokeFrames - v.chokePos;
                ++v.chokePos;
                if (r <= 0) {
                    ended = true;
                    break;
                }
                g = static_cast<float>(r) * chokeScale;
            }
            if (v.fadePos >= 0 && j >= v.fadeAt) {
                const int64_t r = releaseFrames - v.fadePos;
                ++v.fadePos;
                if (r <= 0) {
                    ended = true;
                    break;
                }
                g *= static_cast<float>(r) * releaseScale;
            }
            if (j < m) {
                if (pumped) g *= pump_.gainAt(j);
                if (parted) g *= ducking_.gainAt(v.track, j);
            }
            g *= under;
            if (gated) g *= gate_.gainAt(j);

            const int i1 = i < last ? i + 1 : last;
            const float frac = static_cast<float>(v.pos - i);
            const float l0 = v.left[i], r0 = v.right[i];
            const float sl = (l0 + (v.left[i1] - l0) * frac) * v.gainL * g;
            const float sr = (r0 + (v.right[i1] - r0) * frac) * v.gainR * g;

            // The reverb is fed before Volume either way and its wet signal
            // takes Volume afterwards (runReverb): had it been fed after
            // Volume while ZORVA is bypassed and before while it runs, the
            // tail it carries across a switch of routing would sound at the
            // wrong level for as long as it rings.
            const float vol = volAt(j);
            if (j < m) {
                sendL[j] += v.reverb * sl;
                sendR[j] += v.reverb * sr;
            }
            if (toBus && j < m) {
                // Volume comes after ZORVA, on the bus.
                busL[j] += sl;
                busR[j] += sr;
                peak = std::max(peak, std::max(std::fabs(sl), std::fabs(sr)) * vol);
            } else {
                const float ol = sl * vol;
                const float orr = sr * vol;
                left[j] += ol;
                right[j] += orr;
                peak = std::max(peak, std::max(std::fabs(ol), std::fabs(orr)));
            }
            v.pos += v.step;
        }

        meters_.notePart(v.track, peak);
        v.frame = 0;
        // A choke may wait for a closed hat's transient in a later block.
        v.chokeAt = std::max(v.chokeAt - n, 0);
        v.fadeAt = 0;
        v.hitFrame = std::max(v.hitFrame - n, -1);
        if (ended) v.active = false;
    }
}

void Player::runReverb(float* left, float* right, const Block& b, bool busesUsable, bool zorvaInUse) {
    if (!reverb_.isSetUp() || b.m <= 0) return;
    const int m = b.m;
    float* sendL = sendL_.data();
    float* sendR = sendR_.data();
    const bool toOutputs = !zorvaInUse || !busesUsable;

    auto silentAt = [&](int j) { return outputSilentAt(j) || (b.gateHost && gateShutAt(j)); };
    // The wet signal replaces the sends in place, run by run.
    int j = 0;
    while (j < m) {
        int runEnd = j + 1;
        if (silentAt(j)) {
            if (!reverbCleared_) {
                reverb_.clear();
                reverbCleared_ = true;
            }
            reverb_.process(sendL[j], sendR[j], sendL[j], sendR[j]);
        } else {
            reverbCleared_ = false;
            while (runEnd < m && !silentAt(runEnd)) ++runEnd;
            reverb_.processBlock(sendL + j, sendR + j, sendL + j, sendR + j, static_cast<size_t>(runEnd - j));
        }
        for (int k = j; k < runEnd; ++k) {
            const float g = kReverbWet * (b.gateHost ? gate_.gainAt(k) : 1.0f);
            const float wl = sendL[k] * g;
            const float wr = sendR[k] * g;
            if (busesUsable) {
                busL_[static_cast<size_t>(k)] += wl;
                busR_[static_cast<size_t>(k)] += wr;
            }
            if (toOutputs) {
                const float vol = volAt(k);
                left[k] += wl * vol;
                right[k] += wr * vol;
            }
        }
        j = runEnd;
    }
}

// ---------------------------------------------------------------------------
// Gain stages and the block log

void Player::runGainStages(const Snapshot* snap, const Block& b, bool clockRan, const HostBlock& host) {
    volume_.begin(static_cast<float>(volumeDb.load()), b.n);
    // Every voice asks for the same frames' gains: work them out once.
    for (int j = 0; j < b.m; ++j) volGains_[static_cast<size_t>(j)] = volume_.gainAt(j);
    pump_.run(snap, clockRan, b.clock, b.rate, b.m);

    DuckBlock d;
    d.snap = snap;
    d.rate = b.rate;
    d.n = b.n;
    d.m = b.m;
    d.clockRuns = clockRan;
    d.clock = b.clock;
    d.notesMode = b.mode == PlayMode::DawNotes && !host.standalone;
    // Play mode 1 does not follow the host, yet the host's transport still
    // places the beat keys of a part that has no loop clock to go by.
    d.hostRuns = !host.standalone && host.running;
    d.hostPos = host.ppq;
    d.hostTempo = hostTempo_.load(std::memory_order_relaxed);
    d.hostKicks = hostKicks_.data();
    d.hostKickCount = hostKickCount_;
    ducking_.run(d);
}

void Player::logBlock(const HostBlock& host, const Block& b, bool jumped, const float* left, const float* right) {
    if (!diag_) return;
    BlockFacts f;
    f.now = b.now;
    f.rate = b.rate;
    f.n = b.n;
    f.transportRuns = !host.standalone && host.running;
    f.bypassed = host.bypass;
    f.outputOff = output.load() < 0.5;
    f.offline = host.offline;
    f.noteHeld = gate_.table().heldNotes() > 0;
    f.playMode = static_cast<int>(b.mode);
    f.followsRunningHost = b.hostRunning;
    f.jumped = jumped;
    f.hostPos = host.ppq;
    f.hostTempo = hostTempo_.load(std::memory_order_relaxed);
    f.notesSent = notesSent_;
    f.left = b.n > 0 ? left : nullptr;
    f.right = b.n > 0 ? right : nullptr;
    blockLog_.log(f, *diag_);
}

}  // namespace tbx
