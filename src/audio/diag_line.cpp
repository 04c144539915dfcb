/*
 * Turns a plain diagnostics record into one line of text and supplies one step of a wait that
 * backs off. diagLine makes the time relative to t0, picks a format by the record's kind and reads
 * a, b, x and y as that kind defines them; small helpers turn the packed integers into words. No
 * state is kept between calls, so records can be formatted in any order. The bit positions read
 * here have to match those used by the code that pushes the records.
 */
#include "audio/diag_line.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace tbx {

namespace {

// The play mode sits in bits 8 to 11 of a Block record's b, above the single-bit flags that
// diagLine reads. b = 0x111 gives mode 1, "notes", with playing=1 and gate=open.
const char* modeWord(int32_t flags) {
    switch ((flags >> 8) & 15) {
        case 0: return "loop";
        case 1: return "notes";
        case 2: return "off";
        case 3: return "gate";
        default: return "?";
    }
}

// The shift drops the channel from the status byte. data holds the first data byte in bits 0 to 7
// and the second in bits 8 to 15; a note-on with velocity 0 means note-off in MIDI, so it gets a
// name of its own.
const char* statusName(int32_t status, int32_t data) {
    switch (status >> 4) {
        case 0x8: return "note-off";
        case 0x9: return ((data >> 8) & 255) == 0 ? "note-on(0)" : "note-on";
        case 0xA: return "poly-at";
        case 0xB: return "cc";
        case 0xC: return "program";
        case 0xD: return "chan-at";
        case 0xE: return "pitchbend";
        default: return "other";
    }
}

// Truncation towards zero that cannot overflow: a record is plain data from
// another thread and may hold anything.
int truncInt(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast and also catches the infinities: -3.7 gives -3, 1e12 gives
    // 2147483647.
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

std::string diagLine(const DiagRec& rec, double t0) {
    const double t = rec.time - t0;
    const int32_t a = rec.a;
    const int32_t b = rec.b;
    char buf[256];
    int n = -1;
    switch (rec.kind) {
        case static_cast<uint16_t>(Diag::Block):
            n = std::snprintf(buf, sizeof buf,
                              "%10.4f block  frames=%d mode=%s playing=%d bypass=%d output=%s offline=%d gate=%s "
                              "jump=%d ppq=%.4f tempo=%.3f",
                              t, a, modeWord(b), b & 1, (b >> 1) & 1, (b & 4) ? "off" : "on", (b >> 3) & 1,
                              (b & 16) ? "open" : "shut", (b >> 5) & 1, rec.x, rec.y);
            break;
        case static_cast<uint16_t>(Diag::Midi):
            // Channels are shown from 1: a = 0x91 with b = 0x643C prints note-on ch=2 d1=60
            // d2=100.
            n = std::snprintf(buf, sizeof buf, "%10.4f midi   %s ch=%d d1=%d d2=%d offset=%d", t, statusName(a, b),
                              (a & 15) + 1, b & 255, (b >> 8) & 255, truncInt(rec.x));
            break;
        case static_cast<uint16_t>(Diag::Pause):
            n = std::snprintf(buf, sizeof buf, "%10.4f pause  %.3f s without a process call", t, rec.x);
            break;
        case static_cast<uint16_t>(Diag::Energy):
            n = std::snprintf(buf, sizeof buf, "%10.4f energy rms=%.1f dBFS peak=%.1f dBFS (%d ms)", t, rec.x, rec.y,
                              a);
            break;
        case static_cast<uint16_t>(Diag::Reset):
            n = std::snprintf(buf, sizeof buf, "%10.4f reset  rate=%.0f maxblock=%d%s", t, rec.x, a,
                              b == 2   ? " (done late: a block had not ended in time)"
                              : b != 0 ? " (a block did not end in time)"
                                       : "");
            break;
        case static_cast<uint16_t>(Diag::Activate):
            n = std::snprintf(buf, sizeof buf, "%10.4f %s", t, a != 0 ? "activate" : "deactivate");
            break;
        case static_cast<uint16_t>(Diag::Param):
            n = std::snprintf(buf, sizeof buf, "%10.4f param  #%d = %.4f", t, a, rec.x);
            break;
        case static_cast<uint16_t>(Diag::Alive):
            n = std::snprintf(buf, sizeof buf, "%10.4f alive  %d process calls, %d MIDI notes out, ppq=%.3f", t, a, b,
                              rec.x);
            break;
        case static_cast<uint16_t>(Diag::Lost):
            n = std::snprintf(buf, sizeof buf, "%10.4f lost   %d records (log full)", t, a);
            break;
        case static_cast<uint16_t>(Diag::Note):
            if (a == 2)
                n = std::snprintf(buf, sizeof buf, "%10.4f note   %s", t, "recording started");
            else if (a == 3)
                n = std::snprintf(buf, sizeof buf, "%10.4f note   ---------- mark %d ----------", t, b);
            else
                n = std::snprintf(buf, sizeof buf, "%10.4f note   %s", t, a == 1 ? "saved" : "-");
            break;
        default:
            return {};
    }
    if (n < 0) return {};
    return std::string(buf);  // snprintf has already cut a longer line to 255 characters
}

void ResetGuard::napAt(int attempt) {
    // Attempts 0 to 63 keep a short wait quick; from 64 on the thread sleeps so that a long wait
    // does not burn a core.
    if (napSleeps(attempt))
        std::this_thread::sleep_for(std::chrono::nanoseconds(1000000));
    else
        std::this_thread::yield();
}

}  // namespace tbx
