#pragma once
// Host diagnostics for support cases: any thread pushes fixed records into
// the lock-free ring; the main thread drains them into text lines during
// housekeeping and writes them, with a header of host facts, as a report.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/diag_ring.h"

namespace tbx {

inline constexpr size_t kMaxDiagLines = 60000;
inline constexpr int32_t kMaxLostReported = 1 << 30;

// The host facts at the top of a report.
struct DiagHostInfo {
    std::optional<std::string> hostName;  // none: the framework holds no text for it
    std::string hostVersion;
    int format = -1;  // the framework's plug-in format number
    double sampleRate = 0.0;
    int maxBlock = 0;
    int playMode = 0;
    bool legacyGate = false;
    bool legacyGateOpen = false;
    bool outputOn = true;  // "Output" at least 0.5
    bool hostBypass = false;
    bool compactNoteMap = false;
};

class Diagnostics {
public:
    // `start` (steady-clock seconds) is the zero of every line's time.
    explicit Diagnostics(double start = diagNow()) : start_(start) {}

    DiagRing ring;

    bool on() const { return ring.on.load(std::memory_order_relaxed); }

    // Any thread; callers push only while on() (the push does not look).
    // audio thread: no allocation, no locks, no logging
    bool push(Diag kind, int32_t a, int32_t b, double x, double y) noexcept { return ring.push(kind, a, b, x, y); }

    // Main thread: drains the ring into lines (at most 60000, oldest dropped)
    // and adds one Lost line for records that found the ring full.
    void housekeeping();

    // Main thread. Switching on records for 24 hours (a restart within them
    // resumes) and notes the start; either change saves the preferences
    // through `savePrefs`. The same state again does nothing. Returns whether
    // it changed.
    bool setOn(bool on, const std::function<void()>& savePrefs);

    // Main thread, at construction: recording resumed from the preferences
    // until `until` (seconds since 1970).
    void resume(double until);

    // Main thread: a numbered user mark, pushed whether or not recording is
    // on. Returns its number.
    int mark();

    // Main thread: the report with every line drained so far.
    std::string reportText(const DiagHostInfo& info) const;

    // Main thread: drains, then writes the report at `path` in place of what
    // was there. `message` receives the sentence for the user.
    bool save(const std::filesystem::path& path, const DiagHostInfo& info, std::string& message);

    const std::deque<std::string>& lines() const { return lines_; }
    double start() const { return start_; }
    double until() const { return until_; }
    int marks() const { return marks_; }

private:
    void addLine(std::string line);

    double start_;
    std::deque<std::string> lines_;
    int marks_ = 0;
    double until_ = 0.0;
};

}  // namespace tbx
