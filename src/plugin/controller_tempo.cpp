// Tempo and swing commands: the loop's tempo, its tempo mode (manual,
// automatic for the genre, locked, following the host) and its swing. The
// tempo rules themselves live with the rule packages (packages/swing_tempo);
// these commands guard, keep the undo entry, call them and report.

#include <cmath>
#include <string>
#include <vector>

#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace {

// A tempo as the sentences show it: whole BPM, halves away from zero.
std::string wholeBpm(float bpm) { return std::to_string(std::lround(static_cast<double>(bpm))); }

// Swing flags on the odd steps of a list; never cleared, so hits the user
// swung by hand stay swung when the swing is lowered again.
void swingOddSteps(std::vector<Note>& notes) {
    for (Note& n : notes)
        if (n.step % 2 == 1) n.swing = true;
}

}  // namespace

void Tambrix::SetBpm(float bpm) {
    if (!hasLoop || !std::isfinite(bpm)) return;
    Push();
    tempoSetManual(loop, bpm);
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetBpmAuto(bool on) {
    // A loop file may hold an automatic tempo that is also locked: asking for
    // Auto Tempo then still means unlocking it, or the badge's click would do
    // nothing.
    if (!hasLoop || (on == loop.bpm_auto && !(on && loop.bpm_lock))) return;
    Push();
    tempoSetAuto(loop, on, Rules::embedded().style(loop.genre), NextSeed());
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetBpmLock(bool on) {
    if (!hasLoop || on == loop.bpm_lock) return;
    Push();
    tempoSetLock(loop, on);
    status = on ? "Tempo locked: new variations and genres keep " + wholeBpm(loop.bpm) + " BPM."
                : "Tempo unlocked: the next new variation picks a tempo for the genre.";
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetHostSync(bool on) {
    if (!hasLoop || on == loop.bpm_host) return;
    const double host = player.hostTempo();
    if (on) {
        if (!(host > 0.0)) {
            status = "Your DAW gives no tempo yet: press Play in the DAW, then try again.";
            return;
        }
        Push();
        tempoSetHost(loop, true, host);
        status = "Host Sync: TAMBRIX takes your DAW's tempo, exactly. Click DAW again for your own tempo.";
    } else {
        Push();
        tempoSetHost(loop, false, host);
        status = "Your own tempo again: " + wholeBpm(loop.bpm) + " BPM" +
                 (loop.bpm_lock ? ", locked." : loop.bpm_auto ? ", Auto Tempo." : ".");
    }
    ApplyKey();
    PublishSnapshot();
}

void Tambrix::SetSwingPct(float percent, bool final) {
    if (!hasLoop || !std::isfinite(percent)) return;
    if (final) Push();
    const double p = std::fmin(std::fmax(static_cast<double>(percent), 0.0), 100.0);
    loop.swing_ratio = static_cast<float>(0.5 + p * 0.25 / 100.0);
    if (static_cast<double>(loop.swing_ratio) > 0.5005) {
        // Part B (and the pattern it was made from) play bars 3-4 of an
        // unlinked loop: they swing with the rest, or the second half of the
        // loop would play straight.
        for (Track& t : loop.tracks) {
            if (t.role == Role::Kick) continue;
            swingOddSteps(t.notes);
            swingOddSteps(t.notes_b);
            swingOddSteps(t.notes_a0);
        }
    }
    PublishSnapshot();
}

void Tambrix::SetSwingLock(bool on) {
    if (!hasLoop || on == loop.swing_lock) return;
    Push();
    loop.swing_lock = on;
    status = on ? "Swing locked: new variations keep this swing."
                : "Swing unlocked: each new variation picks a swing for the genre.";
    ApplyKey();
    PublishSnapshot();
}

int Tambrix::SwingHeldParts() const {
    if (!hasLoop) return 0;
    int held = 0;
    for (const Track& t : loop.tracks)
        if (t.lock_midi && t.swing_held >= 0.5f && t.swing_held != loop.swing_ratio) ++held;
    return held;
}

}  // namespace tbx
