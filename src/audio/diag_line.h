#pragma once
// The text line of one diagnostics record, and the back-off of the reset's
// wait for the audio thread.

#include <string>

#include "audio/diag.h"

namespace tbx {

// One line for the diagnostics file; `t0` is the steady-clock time at which
// the plug-in was loaded. Empty for a kind outside 1..10.
std::string diagLine(const DiagRec& rec, double t0);

struct ResetGuard {
    // Attempts below this yield the time slice; later ones sleep 1 ms.
    static constexpr int kSpinAttempts = 64;
    static bool napSleeps(int attempt) { return attempt >= kSpinAttempts; }
    // One step of the spin wait, `attempt` counting from 0.
    static void napAt(int attempt);
};

}  // namespace tbx
