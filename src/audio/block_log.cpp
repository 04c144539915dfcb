/*
 * Condenses the facts of each audio block into sparse diagnostic entries: the host's way of
 * calling when it changes, a periodic sign of life, and the level of short stretches of sound. The
 * last state and the running sums carry over from call to call, so blocks must arrive in playing
 * order. While the ring is off nothing is gathered.
 */
#include "audio/block_log.h"

#include <algorithm>
#include <cmath>

#include "model/dm.h"

namespace tbx {

namespace {

double dbfs(double v) { return v > 1e-9 ? 20.0 * dm::log10(v) : -180.0; }

}  // namespace

void BlockLogger::log(const BlockFacts& f, DiagRing& ring) noexcept {
    if (!ring.on.load(std::memory_order_relaxed)) {
        wasOn_ = false;
        return;
    }
    if (!wasOn_) {
        // Recording (re)started: state the host's way of calling at once and
        // start a fresh level window.
        wasOn_ = true;
        // No packed state can equal -1, so the comparison below is sure to push a Block entry.
        logState_ = -1;
        levelFrames_ = 0;
        levelSumSq_ = 0.0;
        levelPeak_ = 0.0;
    }

    // A running transport with a held note in play mode 2 gives 1 + 16 + 512 = 529. The jump bit
    // (32) joins only the pushed value; kept in the state, it would make the block after a jump
    // look like another change.
    const int state = (f.transportRuns ? 1 : 0) + (f.bypassed ? 2 : 0) + (f.outputOff ? 4 : 0) + (f.offline ? 8 : 0) +
                      (f.noteHeld ? 16 : 0) + 256 * f.playMode;
    if (state != logState_ || f.n != logFrames_ || std::fabs(f.hostTempo - logTempo_) > 0.000001 ||
        (f.followsRunningHost && f.jumped)) {
        ring.push(Diag::Block, f.n, state + (f.jumped ? 32 : 0), f.hostPos, f.hostTempo);
        logState_ = state;
        logFrames_ = f.n;
        logTempo_ = f.hostTempo;
    }

    ++logBlocks_;
    logNotes_ += f.notesSent;
    if (f.now - logAliveAt_ >= 1.0) {
        ring.push(Diag::Alive, logBlocks_, logNotes_, f.hostPos, 0.0);
        logAliveAt_ = f.now;
        logBlocks_ = 0;
        logNotes_ = 0;
    }

    double sumSq = 0.0;
    double peak = 0.0;
    if (f.left != nullptr && f.right != nullptr) {
        for (int j = 0; j < f.n; ++j) {
            const double l = f.left[j];
            const double r = f.right[j];
            sumSq += l * l + r * r;
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
    }
    levelSumSq_ += sumSq;
    levelPeak_ = std::max(levelPeak_, peak);
    levelFrames_ += std::max(f.n, 0);
    const double rate = f.rate > 0.0 ? f.rate : 44100.0;
    // Windows end on whole blocks: at 48000 Hz, 512-frame blocks pass 4800 at 5120 frames, logged
    // as 107 ms.
    if (levelFrames_ >= static_cast<int64_t>(0.1 * rate)) {
        const double frames = static_cast<double>(levelFrames_);
        const double rms = std::sqrt(levelSumSq_ / std::max(2.0 * frames, 1.0));
        ring.push(Diag::Energy, static_cast<int32_t>(std::lround(frames * 1000.0 / rate)), 0, dbfs(rms),
                  dbfs(levelPeak_));
        levelFrames_ = 0;
        levelSumSq_ = 0.0;
        levelPeak_ = 0.0;
    }
}

void BlockLogger::pause(DiagRing& ring, double gapSec) noexcept {
    if (ring.on.load(std::memory_order_relaxed)) ring.push(Diag::Pause, 0, 0, gapSec, 0.0);
}

}  // namespace tbx
