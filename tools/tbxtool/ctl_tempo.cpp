// ctl script words for the tempo and swing, tap input, MIDI import and note
// map commands.

#include <cmath>
#include <cstdio>
#include <string>

#include "arrange/taps.h"
#include "cli.h"
#include "ctl.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

namespace tbxtool::ctl {

namespace {

// ---- Tempo and swing --------------------------------------------------------

std::string setBpm(tbx::Tambrix& plug, const Words& a) {
    double bpm = 0.0;
    // Only the form of the number is checked here; a tempo of any size that wordFloat accepts is
    // passed to SetBpm.
    if (a.size() != 1 || !wordFloat(a[0], bpm)) return "set-bpm BPM";
    plug.SetBpm(static_cast<float>(bpm));
    return {};
}

// The four tempo switches share one shape: a single on/off word.
template <void (tbx::Tambrix::*Set)(bool)>
std::string onOff(tbx::Tambrix& plug, const Words& a) {
    // The setter is a template argument, so the function cannot name its command word and the
    // error text gives just the two choices.
    bool on = false;
    if (a.size() != 1 || !wordBool(a[0], on)) return "on|off";
    (plug.*Set)(on);
    return {};
}

// What the audio thread would see from a host at `bpm` (0: no tempo): one
// empty block of a headless host, so that host sync has a tempo to take.
std::string hostTempo(tbx::Tambrix& plug, const Words& a) {
    double bpm = 0.0;
    // Zero is let through on purpose, as it stands for a host without a tempo; only negative
    // values are refused.
    if (a.size() != 1 || !wordFloat(a[0], bpm) || bpm < 0.0) return "host-tempo BPM";
    // The host lives for this one command and runs at the plugin's own sample rate, so the block
    // does not bring in a different rate.
    tbx::HeadlessHost host(plug, plug.sampleRate);
    // Has to come before the block, since the block is what carries the tempo to the plugin.
    host.setTempo(bpm);
    host.block(0);
    return {};
}

// The optional word here is "live", not the "final" or "moving" of the editing commands. The last
// argument of SetSwingPct is true when it is absent: "swing 58" passes 58 and true, "swing 58
// live" passes 58 and false.
std::string swing(tbx::Tambrix& plug, const Words& a) {
    double percent = 0.0;
    if (a.empty() || a.size() > 2 || !wordFloat(a[0], percent) || (a.size() == 2 && a[1] != "live"))
        return "swing PERCENT [live]";
    plug.SetSwingPct(static_cast<float>(percent), a.size() == 1);
    return {};
}

std::string swingHeld(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "swing-held";
    std::printf("swing-held: %d\n", plug.SwingHeldParts());
    return {};
}

// ---- Tap input --------------------------------------------------------------

template <void (tbx::Tambrix::*Run)()>
std::string bare(tbx::Tambrix& plug, const Words& a) {
    // Surplus words are refused instead of ignored, so that a mistyped line does not clear the
    // taps or build a loop.
    if (!a.empty()) return "no arguments";
    (plug.*Run)();
    return {};
}

// A keyboard tap at a steady-clock time of the script's choosing, so that a
// script repeats exactly; the lane is the one the note would tap from a host.
std::string tapAt(tbx::Tambrix& plug, const Words& a) {
    double seconds = 0.0;
    int note = 0;
    // Notes are limited to the MIDI range 0-127 before tapLaneForNote turns the note into a lane.
    if (a.size() != 2 || !wordFloat(a[0], seconds) || !wordInt(a[1], 0, 127, note)) return "tap SECONDS NOTE";
    // The two-argument TapNow takes the time from the script; tap-now calls it without a time,
    // which is why only this form repeats exactly.
    plug.TapNow(tbx::tapLaneForNote(note), seconds);
    return {};
}

std::string tapNow(tbx::Tambrix& plug, const Words& a) {
    int lane = 0;
    // The range is far wider than the three lanes that tap-show prints, so a script can also try
    // how the controller treats a lane that does not exist.
    if (a.size() != 1 || !wordInt(a[0], -1000, 1000, lane)) return "tap-now LANE";
    plug.TapNow(lane);
    return {};
}

std::string tapShow(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "tap-show";
    // The pattern is the resolved form of the take. The printed line shows both counts,
    // plug.taps.size() for the raw taps and p.taps for the resolved ones, and the two need not
    // agree.
    const tbx::TapPattern& p = plug.tapPattern;
    // The lanes appear as three digits without spaces: 101 means that the first and third lanes
    // are set and the second is not.
    std::printf("taps: %zu, listening %s, resolved %d on %d steps at %.1f BPM, clocked %s, lanes %d%d%d, "
                "genre \"%s\"\n",
                plug.taps.size(), plug.tapListening.load() ? "on" : "off", p.taps, p.steps, plug.tapBpm,
                plug.tapsClocked ? "yes" : "no", p.lanes[0] ? 1 : 0, p.lanes[1] ? 1 : 0, p.lanes[2] ? 1 : 0,
                shown(plug.TapGenreName()).c_str());
    return {};
}

// The time is given by the script rather than read from a clock here, so it should be on the same
// scale as the SECONDS of the "tap" lines before it.
std::string tapFlash(tbx::Tambrix& plug, const Words& a) {
    int lane = 0;
    double at = 0.0;
    if (a.size() != 2 || !wordInt(a[0], -1000, 1000, lane) || !wordFloat(a[1], at)) return "tap-flash LANE SECONDS";
    std::printf("tap-flash: %.3f\n", plug.TapFlash(lane, at));
    return {};
}

// ---- Loop tempo match -------------------------------------------------------

// Starts the match and waits for housekeeping to apply it (or say why not).
std::string match(tbx::Tambrix& plug, const Words& a) {
    if (a.size() != 1 || a[0].empty()) return "match FILE";
    plug.MatchLoop(a[0]);
    // Both conditions are needed: the busy flag may already be down while the finished thread
    // still waits to be joined. The wait ends after 120 seconds at the latest, and its result is
    // not used.
    settle(plug, [](const tbx::Tambrix& p) { return !p.matchBusy.load() && !p.matchThread.joinable(); }, 120.0);
    const tbx::Loop& l = plug.loop;
    // Prints the loop as it stands after the wait, whether or not the match changed it, so a
    // script that wants to see a difference has to know the earlier values.
    std::printf("match: bpm %.1f swing %.2f energy %d groove points %zu\n", static_cast<double>(l.bpm),
                static_cast<double>(l.swing_ratio), static_cast<int>(l.energy), l.groove_ms.size());
    return {};
}

// ---- MIDI import and note map ----------------------------------------------

std::string midiImport(tbx::Tambrix& plug, const Words& a) {
    if (a.size() != 1 || a[0].empty()) return "midi-import FILE";
    // ImportMidi needs somewhere to put its message, but the script output shows only whether the
    // file was imported or refused.
    std::string message;
    const bool ok = plug.ImportMidi(a[0], message);
    std::printf("midi-import: %s\n", ok ? "imported" : "refused");
    return {};
}

std::string noteMap(tbx::Tambrix& plug, const Words& a) {
    // The two names are short forms of numbers, so "note-map compact" equals "note-map 1" and
    // "note-map fixed" equals "note-map 0".
    int mode = 0;
    if (a.size() != 1) return "note-map compact|fixed|N";
    if (a[0] == "compact")
        mode = 1;
    else if (a[0] == "fixed")
        mode = 0;
    else if (!wordInt(a[0], -1000, 1000, mode))
        return "note-map compact|fixed|N";
    // Other numbers from -1000 to 1000 arrive here unchanged, leaving it to SetNoteMap what to do
    // with a mode that has no name.
    plug.SetNoteMap(mode);
    return {};
}

// As the calls are joined by &&, a word that registerCtl refuses also keeps out those listed after
// it. The switches and the bare tap commands share onOff and bare, each instantiated with its own
// controller method.
const bool registered =
    registerCtl({"set-bpm", "set-bpm BPM   manual tempo", &setBpm}) &&
    registerCtl({"match", "match FILE   the audio loop's tempo, swing, energy and groove into the loop", &match}) &&
    registerCtl({"bpm-auto", "bpm-auto on|off   automatic tempo for the genre", &onOff<&tbx::Tambrix::SetBpmAuto>}) &&
    registerCtl({"bpm-lock", "bpm-lock on|off", &onOff<&tbx::Tambrix::SetBpmLock>}) &&
    registerCtl({"host-sync", "host-sync on|off   follow the host's tempo", &onOff<&tbx::Tambrix::SetHostSync>}) &&
    registerCtl({"host-tempo", "host-tempo BPM   the host reports BPM (0: none) in one empty block", &hostTempo}) &&
    registerCtl({"swing", "swing PERCENT [live]   live: a slider still moving, no undo entry", &swing}) &&
    registerCtl({"swing-lock", "swing-lock on|off", &onOff<&tbx::Tambrix::SetSwingLock>}) &&
    registerCtl({"swing-held", "swing-held   prints the parts keeping a swing of their own", &swingHeld}) &&
    registerCtl({"tap-open", "tap-open   opens tap input", &bare<&tbx::Tambrix::OpenTap>}) &&
    registerCtl({"tap-clear", "tap-clear", &bare<&tbx::Tambrix::ClearTaps>}) &&
    registerCtl({"tap-close", "tap-close", &bare<&tbx::Tambrix::CloseTap>}) &&
    registerCtl({"tap", "tap SECONDS NOTE   a keyboard tap at that steady-clock time, on the note's lane", &tapAt}) &&
    registerCtl({"tap-now", "tap-now LANE   a keyboard tap now (timed by the clock: not repeatable)", &tapNow}) &&
    registerCtl({"tap-show", "tap-show   prints the take", &tapShow}) &&
    registerCtl({"tap-flash", "tap-flash LANE SECONDS   prints the seconds since the lane's last tap", &tapFlash}) &&
    registerCtl({"tap-build", "tap-build   a loop around the taps", &bare<&tbx::Tambrix::BuildFromTaps>}) &&
    registerCtl({"tap-apply", "tap-apply   the taps into the loop's parts", &bare<&tbx::Tambrix::ApplyTapsToLoop>}) &&
    registerCtl({"midi-import", "midi-import FILE", &midiImport}) &&
    registerCtl({"note-map", "note-map compact|fixed|N", &noteMap}) &&
    registerCtl({"renumber-notes", "renumber-notes   compact notes numbered again from C5",
                 &bare<&tbx::Tambrix::RenumberNotes>});

}  // namespace

}  // namespace tbxtool::ctl
