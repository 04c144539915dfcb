/*
 * Turns recorded events into a bounded list of text lines and builds the support report from that
 * list. Records wait in the ring until housekeeping() formats them, so reportText() alone misses
 * the newest ones, while save() drains first. The ring's own flag is the recording switch; until_
 * only holds the end time for whoever reads until().
 */
#include "plugin/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "audio/diag_line.h"
#include "audio/play_mode.h"
#include "model/file_io.h"
#include "update/version.h"

namespace tbx {

namespace {

const char* formatName(int format) {
    // The position in the table is the format number, so the order must stay: 2 gives "AU", while
    // -1 (the default in DiagHostInfo) and 9 both give "?".
    static const char* const apis[] = {"VST2", "VST3", "AU", "AUv3", "AAX", "APP", "WAM", "WEB", "CLAP"};
    return format >= 0 && format < static_cast<int>(std::size(apis)) ? apis[format] : "?";
}

double systemSeconds() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

void Diagnostics::addLine(std::string line) {
    lines_.push_back(std::move(line));
    // Each call adds one line, so dropping one is enough to keep the limit.
    if (lines_.size() > kMaxDiagLines) lines_.pop_front();
}

void Diagnostics::housekeeping() {
    const uint64_t lost = ring.drain([this](const DiagRec& rec) { addLine(diagLine(rec, start_)); });
    if (lost > 0) {
        // This record goes straight to addLine() and not through the ring, so it needs no free
        // slot and lands after the lines just drained.
        DiagRec rec;
        rec.time = diagNow();
        rec.kind = static_cast<uint16_t>(Diag::Lost);
        // The limit is applied in 64 bits before narrowing, so a huge count cannot turn negative.
        rec.a = static_cast<int32_t>(std::min<uint64_t>(lost, static_cast<uint64_t>(kMaxLostReported)));
        addLine(diagLine(rec, start_));
    }
}

bool Diagnostics::setOn(bool on, const std::function<void()>& savePrefs) {
    if (ring.on.load(std::memory_order_relaxed) == on) return false;
    ring.on.store(on, std::memory_order_relaxed);
    if (on) {
        // Wall-clock time, because a steady-clock value would mean nothing after a restart.
        until_ = systemSeconds() + 86400.0;
        push(Diag::Note, 2, 0, 0.0, 0.0);
    } else {
        until_ = 0.0;
    }
    // Called last, so a callback that reads on() or until() sees the new state.
    if (savePrefs) savePrefs();
    return true;
}

void Diagnostics::resume(double until) {
    until_ = until;
    ring.on.store(true, std::memory_order_relaxed);
    push(Diag::Note, 2, 0, 0.0, 0.0);
}

int Diagnostics::mark() {
    ++marks_;
    // The number is used up even when the push fails.
    push(Diag::Note, 3, marks_, 0.0, 0.0);
    return marks_;
}

std::string Diagnostics::reportText(const DiagHostInfo& info) const {
    std::ostringstream out;
    out << "TAMBRIX " << kVersion << " host diagnostics\n";
    out << "host: " << (info.hostName ? *info.hostName : std::string("?")) << " " << info.hostVersion << "\n";
    out << "format: " << formatName(info.format) << "\n";
    out << "sample rate: " << info.sampleRate << ", max block: " << info.maxBlock << "\n";
    out << "play mode: " << playModeName(info.playMode);
    if (info.legacyGate)
        out << (info.legacyGateOpen ? " (older project: gating since the first note)"
                                    : " (older project: opens with the first note)");
    out << ", output: " << (info.outputOn ? "on" : "off") << ", host bypass: " << (info.hostBypass ? "on" : "off")
        << "\n";
    out << "note map: " << (info.compactNoteMap ? "compact" : "fixed") << "\n";
    out << "lines: " << lines_.size() << " (time in seconds since the plugin was loaded)\n\n";
    for (const std::string& line : lines_) out << line << "\n";
    return out.str();
}

bool Diagnostics::save(const std::filesystem::path& path, const DiagHostInfo& info, std::string& message) {
    housekeeping();
    // An empty result from the write means success.
    if (!writeFileAtomic(path, reportText(info)).empty()) {
        message = "Couldn't write the diagnostics file.";
        return false;
    }
    message = "Diagnostics saved (" + std::to_string(lines_.size()) + " lines).";
    return true;
}

}  // namespace tbx
