#pragma once
// What the host says about its transport for the coming block. The host
// fills it on the audio thread before each block; the plug-in reads it there.

#include <cstdint>

namespace iplug {

struct ITimeInfo {
    double mTempo = 120.0;     // beats per minute; 0 when the host gives none
    double mSamplePos = -1.0;  // the block's first frame on the host's timeline; -1 unknown
    double mPPQPos = -1.0;     // the same in quarter notes; -1 unknown
    double mLastBar = -1.0;    // quarter-note position of the bar holding the block's start
    double mCycleStart = -1.0; // the host's loop region in quarter notes
    double mCycleEnd = -1.0;
    int mNumerator = 4;        // time signature
    int mDenominator = 4;
    bool mTransportIsRunning = false;
    bool mTransportLoopEnabled = false;
};

}  // namespace iplug
