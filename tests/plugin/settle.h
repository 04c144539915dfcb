#pragma once
// Housekeeping passes, as the program's idle timer runs them, until the
// controller reaches a state or a generous time has passed.

#include <chrono>
#include <functional>
#include <thread>

#include "plugin/controller.h"

namespace tbxtest {

// No load runs, waits for adoption or waits its turn.
inline bool loadsIdle(const tbx::Tambrix& t) { return !t.loading.load() && !t.loadReady.load() && !t.loadWanted(); }

// False when `done` did not hold within `seconds`.
inline bool settle(tbx::Tambrix& t, const std::function<bool(const tbx::Tambrix&)>& done = loadsIdle,
                   double seconds = 120.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        t.Housekeeping();
        if (done(t)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace tbxtest
