#pragma once
// What the player tells the diagnostics ring about its blocks while host
// diagnostics are recorded: a Block record whenever the host's way of calling
// changes, an Alive record about once a second, an Energy record per 100 ms
// of output, and a Pause record after a stall. Everything is a fixed record
// pushed into the lock-free ring.

#include <cstdint>

#include "audio/diag_ring.h"

namespace tbx {

// The facts of one block that the records report.
struct BlockFacts {
    double now = 0.0;  // steady-clock seconds at the block start
    double rate = 44100.0;
    int n = 0;  // the block's length
    bool transportRuns = false;
    bool bypassed = false;
    bool outputOff = false;  // "Output" below 0.5
    bool offline = false;    // the host renders offline
    bool noteHeld = false;   // a host note is held
    int playMode = 0;
    bool followsRunningHost = false;  // the loop plays on the host's clock
    bool jumped = false;              // the block did not continue the last one
    double hostPos = 0.0;             // quarter notes
    double hostTempo = 0.0;
    int notesSent = 0;  // MIDI notes sent in the block
    const float* left = nullptr;
    const float* right = nullptr;
};

class BlockLogger {
public:
    // End of every block, whether or not diagnostics are recorded: while
    // they are not, nothing is counted; the first block after they were
    // switched on is always logged.
    // audio thread: no allocation, no locks, no logging
    void log(const BlockFacts& f, DiagRing& ring) noexcept;

    // The gap check found `gapSec` seconds without a process call.
    // audio thread: no allocation, no locks, no logging
    static void pause(DiagRing& ring, double gapSec) noexcept;

    // What the last records said.
    int logState() const { return logState_; }
    int logBlocks() const { return logBlocks_; }
    int logNotes() const { return logNotes_; }
    int64_t levelFrames() const { return levelFrames_; }

private:
    bool wasOn_ = false;
    int logState_ = -1;
    int logFrames_ = -1;
    double logTempo_ = 0.0;
    int logBlocks_ = 0;
    int logNotes_ = 0;
    double logAliveAt_ = 0.0;
    int64_t levelFrames_ = 0;
    double levelSumSq_ = 0.0;
    double levelPeak_ = 0.0;
};

}  // namespace tbx
