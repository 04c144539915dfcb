#pragma once
// What the framework tells the player about one audio block: who is calling
// (the standalone application follows no host), the host's transport and
// tempo, its time signature, offline rendering, bypass, and the steady-clock
// time at the block's start. Filled by the host glue before every block; the
// tests fill it by hand to drive the player through any host behaviour.

#include <chrono>
#include <limits>

namespace tbx {

// Steady-clock seconds: the time base of the player's gap check, its audio
// clock and the timed taps.
inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct HostBlock {
    // NaN in `now`: the player reads the steady clock itself.
    static constexpr double kReadClock = std::numeric_limits<double>::quiet_NaN();

    bool standalone = false;  // the standalone application: no host transport, no host notes, no MIDI out
    bool running = false;     // the host's transport runs
    double ppq = 0.0;         // host position in quarter notes at the block's first frame
    double tempo = 0.0;       // host tempo in BPM; 0 when the host gives none
    int sigNum = 4;           // host time signature
    int sigDen = 4;
    bool offline = false;     // the host renders offline (no wall-clock gap check)
    bool bypass = false;      // the framework's bypass state
    double now = kReadClock;  // steady-clock seconds at the block's start
};

}  // namespace tbx
