// Tap input: the user taps a rhythm on three lanes (kick, clap or snare,
// hats) with the panel's buttons, the keyboard or host notes, then builds a
// loop around it or writes it into the current loop's parts. Keyboard taps
// are timed here against the audio clock; host notes arrive already timed
// through the player's tap ring. Quantising, measuring and writing the taps
// belong to arrange/taps.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "arrange/taps.h"
#include "audio/snapshot.h"
#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace {

constexpr size_t kMaxTakeTaps = 1024;
constexpr size_t kTakeTapsDropped = 512;
constexpr double kNeverTapped = -1.0e9;
constexpr double kNoFlash = 1.0e9;
// A keyboard tap is placed on the audio clock only while the clock is fresh:
// a block started less than this long ago...
constexpr double kClockFreshSec = 0.5;
// ...and not much after the tap (blocks may be timed slightly ahead).
constexpr double kClockAheadSec = 0.1;
constexpr const char* kTapFirst = "Tap a few hits first.";
constexpr const char* kTapHalf = "Tap each hit in at least half of the bars.";

bool validLane(int lane) { return lane >= 0 && lane < kTapLaneCount; }

// Every tapped lane is named in `missing` (", "-joined lane labels, which hold
// no comma themselves).
bool onlyMissingLanes(const TapPattern& pattern, const std::string& missing) {
    if (missing.empty()) return false;
    int tapped = 0;
    for (bool on : pattern.lanes) tapped += on ? 1 : 0;
    const int named = 1 + static_cast<int>(std::count(missing.begin(), missing.end(), ','));
    return named >= tapped;
}

// The take starts afresh; MIDI taps the audio thread timed meanwhile are
// dropped unread, so that a tap from before the reset never starts the next
// take.
void resetTake(Tambrix& t) {
    t.taps.clear();
    t.tapPattern = TapPattern{};
    t.tapsChanged = false;
    t.tapsClocked = false;
    std::array<Tap, kTapRingSize> drop;
    // The ring holds at most kTapRingSize entries; a second pass catches what
    // a block wrote during the first.
    for (int pass = 0; pass < 2; ++pass)
        if (t.player.readTaps(drop.data(), kTapRingSize) < kTapRingSize) break;
    t.lastTapAt.fill(kNeverTapped);
}

}  // namespace

void Tambrix::OpenTap() {
    resetTake(*this);
    tapListening.store(true);
}

void Tambrix::ClearTaps() { resetTake(*this); }

void Tambrix::CloseTap() {
    tapListening.store(false);
    resetTake(*this);
}

void Tambrix::TapNow(int lane, double now) {
    if (!validLane(lane) || !tapListening.load()) return;
    Tap tap;
    tap.lane = lane;
    tap.seconds = now;
    AudioClock clock;
    if (player.readClock(clock) && std::isfinite(clock.ppq) && clock.beatsPerSec > 0.0 &&
        now - clock.time < kClockFreshSec && now > clock.time - kClockAheadSec)
        tap.beats = clock.ppq + (now - clock.time) * clock.beatsPerSec;
    AddTap(tap, now);
    TapHousekeeping(now);
}

void Tambrix::AddTap(const Tap& tap, double now) {
    if (!validLane(tap.lane)) return;
    if (taps.empty()) {
        AudioClock clock;
        const int hostSteps = player.readClock(clock) ? clock.stepsPerBar : 0;
        if (hostSteps >= 2 && std::isfinite(tap.beats))
            tapSteps = hostSteps;
        else
            tapSteps = hasLoop ? loop.steps_per_bar : kStepsPerBar;
        // The player reports no host tempo in the standalone application.
        const double host = player.hostTempo();
        if (host >= 20.0 && host <= 400.0)
            tapBpm = host;
        else
            tapBpm = hasLoop ? static_cast<double>(loop.bpm) : 120.0;
    }
    taps.push_back(tap);
    if (taps.size() > kMaxTakeTaps)
        taps.erase(taps.begin(), taps.begin() + static_cast<std::ptrdiff_t>(kTakeTapsDropped));
    lastTapAt[static_cast<size_t>(tap.lane)] = now;
    tapsChanged = true;
}

double Tambrix::TapFlash(int lane, double now) const {
    if (!validLane(lane)) return kNoFlash;
    return now - lastTapAt[static_cast<size_t>(lane)];
}

std::string Tambrix::TapGenreName() const {
    const Style* style = Rules::embedded().style(hasLoop ? loop.genre : "tech_house");
    return style != nullptr ? style->name : std::string();
}

void Tambrix::TapHousekeeping(double now) {
    if (!tapListening.load()) return;
    std::array<Tap, kTapRingSize> timed;
    for (int pass = 0; pass < 2; ++pass) {
        const int got = player.readTaps(timed.data(), kTapRingSize);
        for (int i = 0; i < got; ++i) AddTap(timed[static_cast<size_t>(i)], now);
        if (got < kTapRingSize) break;
    }
    if (!tapsChanged) return;
    tapsChanged = false;
    const std::vector<Tap> resolved = resolveTaps(taps, tapBpm, tapSteps);
    const auto earliest = std::min_element(taps.begin(), taps.end(),
                                           [](const Tap& a, const Tap& b) { return a.seconds < b.seconds; });
    tapsClocked = earliest != taps.end() && std::isfinite(earliest->beats);
    tapPattern = tbx::tapPattern(resolved, tapSteps);
}

void Tambrix::BuildFromTaps() {
    if (!catalog) return;
    if (tapPattern.taps < 1) {
        status = kTapFirst;
        return;
    }
    const Rules& rules = rulesFor(*catalog);
    const Style* style = rules.style(hasLoop ? loop.genre : "tech_house");
    if (style == nullptr) return;
    // A context of its own: the cached one follows the edited loop's genre
    // and own share, which a build from taps must not disturb.
    const tbx::Ctx context{&rules, style, catalog.get(), -1, 0.0};
    float tempo = 0.0f;
    if (tapBpm > 0.0) tempo = static_cast<float>(std::clamp(std::round(tapBpm), 20.0, 400.0));
    TapBuild b = buildFromTaps(context, hasLoop ? &loop : nullptr, tapPattern, NextSeed(), tempo);
    if (!b.ok) {
        status = b.error;
        return;
    }
    const bool hadLoop = hasLoop;
    Push();
    const Loop previous = loop;
    loop = std::move(b.loop);
    if (hadLoop) {
        loop.bpm_lock = previous.bpm_lock;
        loop.bpm_host = previous.bpm_host;
        loop.bpm_local = previous.bpm_local;
        loop.swing_lock = previous.swing_lock;
    }
    if (tempo > 0.0f) {
        if (loop.bpm_host)
            loop.bpm = tempo;
        else
            tempoSetManual(loop, tempo);
    }
    hasLoop = true;
    if (hadLoop) KeepArrangement(previous);
    generationBase = loop;
    NewVariations();
    ApplyKey();
    PublishSnapshot();
    RecordGeneration(hadLoop ? &previous : nullptr);
    status = style->name + " built around your taps. Build again for another take" +
             (b.missing.empty() ? std::string() : ". No part for " + b.missing);
}

void Tambrix::ApplyTapsToLoop() {
    if (!hasLoop || tapPattern.taps < 1) {
        status = kTapFirst;
        return;
    }
    Push();
    std::string missing, message;
    const std::vector<std::string> written = applyTaps(loop, tapPattern, &missing, &message);
    if (written.empty()) {
        // When every tapped lane lacks a part, asking for more taps would not
        // help: say which part is missing instead.
        if (message.empty())
            message = onlyMissingLanes(tapPattern, missing) ? "No part for " + missing + "." : kTapHalf;
        Fail(message);
        return;
    }
    ApplyKey();
    PublishSnapshot();
    std::string labels;
    for (const std::string& id : written) {
        const Track* t = loop.track(id);
        if (t == nullptr) continue;
        if (!labels.empty()) labels += ", ";
        labels += roleLabel(t->role);
    }
    status = "Your taps are on " + labels + " (locked, so new variations keep them)" +
             (missing.empty() ? std::string() : ". No part for " + missing);
}

}  // namespace tbx
