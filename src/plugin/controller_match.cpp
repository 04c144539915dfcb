// "Match a loop": an audio loop's tempo, swing, energy and groove given to the
// edited loop. The worker decodes and listens; housekeeping applies.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "analysis/loop_match.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace {

// Loops longer than this are not read at all; a two-minute loop of 24-bit
// stereo at 192 kHz still fits.
constexpr std::uintmax_t kMaxLoopFileBytes = 209715200;  // 200 MiB

LoopMatch listen(const std::string& path, float minBpm, float maxBpm) {
    LoopMatch result;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxLoopFileBytes) {
        result.text = "That file is too large to read as a loop.";
        return result;
    }
    Sample sample;
    std::string why;
    if (!decodeAudio(path, sample, why, kMaxLoopFileBytes)) {
        result.text = "Could not read that file: " + why;
        return result;
    }
    return matchLoop(sample, minBpm, maxBpm, std::filesystem::path(path).filename().string());
}

// Swing marks after a match: the kick never swings; elsewhere the odd steps
// swing when they did or the new ratio swings at all, the even ones never.
void markSwing(Loop& loop) {
    const bool swung = loop.swing_ratio > 0.5f;
    for (Track& t : loop.tracks) {
        for (Note& n : t.notes) {
            if (t.role == Role::Kick || n.step <= 0 || n.step % 2 == 0) {
                n.swing = false;
            } else {
                n.swing = n.swing || swung;
            }
        }
    }
}

}  // namespace

void Tambrix::MatchLoop(const std::string& path) {
    if (matchBusy.load() || !hasLoop) return;
    if (matchThread.joinable()) matchThread.join();
    float lo = 60.0f, hi = 200.0f;
    if (const Style* style = Rules::embedded().style(loop.genre)) {
        lo = static_cast<float>(style->tempo_min);
        hi = static_cast<float>(style->tempo_max);
    }
    matchBusy.store(true);
    status = "Listening to the loop ...";
    matchThread = std::thread([this, path, lo, hi] {
        matchResult = listen(path, lo, hi);
        matchBusy.store(false);
    });
}

void Tambrix::MatchHousekeeping() {
    if (matchBusy.load() || !matchThread.joinable()) return;
    matchThread.join();
    const LoopMatch m = std::move(matchResult);
    matchResult = LoopMatch{};
    if (!m.ok || !std::isfinite(m.bpm)) {
        status = !m.ok && !m.text.empty() ? m.text : "No tempo found in that file.";
        return;
    }
    if (!hasLoop) return;
    Push();
    tempoSetManual(loop, std::clamp(m.bpm, 40.0f, 240.0f));
    loop.swing_ratio = std::isfinite(m.swing) ? std::clamp(m.swing, 0.5f, 0.75f) : 0.5f;
    loop.energy = std::clamp(m.density, 0, 100);
    if (m.grooveMs.size() == 16 && m.grooveVel.size() == 16) {
        loop.groove_ms = m.grooveMs;
        loop.groove_vel = m.grooveVel;
    }
    markSwing(loop);
    ApplyKey();
    PublishSnapshot();
    status = "Matched to your loop: " + m.text;
}

}  // namespace tbx
