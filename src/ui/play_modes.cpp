// The host play-mode button of the loop panel and its two menus: how the
// loop meets the host (play mode, output, note map and notes, MIDI import,
// the host help) on a left click, the recording of host events for support
// on a right click.
//
// The play mode and the older-project gate flag are read by the audio thread
// on every block: they are written here by atomic stores only, the gate flag
// first, so that no block sees the new mode with the old gate still waiting.

#include <string>

#include "model/notes.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

using tbx::PlayMode;

constexpr double kHostFlashSeconds = 0.3;  // a host note lights the green dot this long
constexpr float kDotRadius = 2.5f;
constexpr float kDotInset = 9.f;
// The label keeps clear of the columns of the two dots.
constexpr float kLabelMargin = kDotInset + kDotRadius + 1.f;
constexpr float kLabelSize = 13.f, kSmallestLabel = 11.f, kLabelStep = 0.5f;
constexpr const char* kDiagFileName = "TAMBRIX diagnostics.txt";

struct ModeLook {
    const char* label;
    const char* tip;
};

// The button's label and tooltip by the first state that holds; recording
// host events takes the tooltip only.
ModeLook modeLook(PlayMode mode, bool outputOn, bool bypassed, bool olderWait, bool recording) {
    ModeLook look{};
    if (!outputOn)
        look = {"Output off", "TAMBRIX's output is off (you can automate it). Click to change"};
    else if (bypassed)
        look = {"Bypassed", "Your DAW bypasses TAMBRIX. Click for the play modes"};
    else if (olderWait)
        look = {"Plays with DAW",
                "Older project: the loop plays with the DAW; a DAW note gates it, as before 0.9.8. Click to change"};
    else if (mode == PlayMode::GateByDawNotes)
        look = {"Gated by notes", "The loop plays only while your DAW holds a note on this channel. Click to change"};
    else if (mode == PlayMode::DawNotes)
        look = {"Plays DAW notes", "Your DAW's notes play the parts: Kick C5, then up. Click to change"};
    else if (mode == PlayMode::Off)
        look = {"DAW play off", "Only TAMBRIX's play button starts the loop. Click to change"};
    else
        look = {"Plays with DAW", "The loop plays with the DAW and its notes go out as MIDI. Click to change"};
    if (recording) look.tip = "Recording host events for support (red dot). Right-click to save or stop";
    return look;
}

// The play modes in the menu's order, with the sentence each one says.
struct ModeItem {
    PlayMode mode;
    const char* text;
    const char* said;
};
constexpr ModeItem kWithDaw{PlayMode::Loop, "Play the loop with the DAW",
                            "TAMBRIX plays its loop with your DAW and sends the notes out as MIDI."};
constexpr ModeItem kGated{PlayMode::GateByDawNotes, "Gate the loop by DAW notes",
                          "The loop plays only while your DAW holds a note on this channel. FL Studio: one long note "
                          "across the pattern, then the Channel Rack switch mutes it."};
constexpr ModeItem kDawNotes{PlayMode::DawNotes, "Play the DAW's notes (Kick = C5)",
                             "Your DAW's notes play the parts (Kick C5, then up). Muting the channel silences it."};
constexpr ModeItem kQuiet{PlayMode::Off, "Stay quiet when the DAW plays",
                          "TAMBRIX stays quiet when your DAW plays. Use its own play button."};

}  // namespace

bool Root::playModeShown() const { return !core.IsStandalone() || hostMenusInStandalone; }

bool Root::olderProjectWaits() const {
    return core.player.playMode.load() == PlayMode::GateByDawNotes && core.player.legacyGate().load() &&
           !core.player.legacyGateOpen().load();
}

void Root::playModeButton(IGraphics& g, const IRECT& r) {
    const PlayMode mode = core.player.playMode.load();
    const bool outputOn = core.ParamValue(tbx::Tambrix::kOutput) >= 0.5;
    const bool bypassed = core.player.hostBypass();
    const bool olderWait = olderProjectWaits();
    const bool recording = core.diagnostics.on();
    const ModeLook look = modeLook(mode, outputOn, bypassed, olderWait, recording);
    const bool selected = !(mode == PlayMode::Off && outputOn && !bypassed);
    // The press itself opens a menu (the frame keeps its buttons in mouseMod).
    button(g, r, "", [this, r] {
        if (mouseMod.R)
            openDiagMenu(r);
        else
            openDawMenu(r);
    }, 2, selected, true, look.tip);
    // The button's own label size would run the longer labels under the
    // dots and to the outline: they step down until they fit between the dots.
    const float room = r.W() - 2.f * kLabelMargin;
    const float size = fitSize(g, kFont600, kLabelSize, {look.label}, room, kSmallestLabel, kLabelStep);
    g.DrawText(textStyle(kFont600, size, selected ? kRedText : kInk, EAlign::Center),
               fit(g, kFont600, size, look.label, room), r);

    const bool flash = hostNoteFlash && now() - hostNoteTime < kHostFlashSeconds;
    const bool gateOpen = mode == PlayMode::GateByDawNotes && !olderWait && core.player.heldAny();
    if (flash || gateOpen) g.FillCircle(kOk, r.R - kDotInset, r.T + kDotInset, kDotRadius);
    if (recording) g.FillCircle(kRed, r.L + kDotInset, r.T + kDotInset, kDotRadius);
}

void Root::setPlayMode(PlayMode mode, const char* said) {
    core.player.legacyGate().store(false);
    core.player.playMode.store(mode);
    core.status = said;
}

void Root::openDawMenu(const IRECT& anchor) {
    dawMenu.Clear();
    dawMenuActions.clear();
    const PlayMode mode = core.player.playMode.load();
    auto modeItem = [this, mode](const ModeItem& m) {
        menuItem(dawMenu, dawMenuActions, m.text, [this, m] { setPlayMode(m.mode, m.said); }, mode == m.mode, true);
    };
    modeItem(kWithDaw);
    modeItem(kGated);
    if (mode == PlayMode::GateByDawNotes && core.player.legacyGate().load())
        menuItem(dawMenu, dawMenuActions,
                 core.player.legacyGateOpen().load() ? "    Older project: gated since the first DAW note"
                                                     : "    Older project: plays until the first DAW note",
                 {}, false, false);
    modeItem(kDawNotes);
    modeItem(kQuiet);
    menuSep(dawMenu, dawMenuActions);

    const bool outputOn = core.ParamValue(tbx::Tambrix::kOutput) >= 0.5;
    menuItem(dawMenu, dawMenuActions, "Output on", [this, outputOn] {
        core.SetOutputOn(!outputOn);
        core.status = outputOn ? "TAMBRIX's output is off. Your DAW can automate this switch (Output)."
                               : "TAMBRIX's output is on.";
    }, outputOn, true);
    menuSep(dawMenu, dawMenuActions);

    const tbx::Loop& loop = core.loop;
    const bool parts = core.hasLoop && !loop.tracks.empty();
    const bool compact = loop.note_map == 1;
    menuItem(dawMenu, dawMenuActions, "Fixed notes: one per kind (Kick C5, Clap C#5 ...)",
             [this] { core.SetNoteMap(0); }, !compact, parts);
    menuItem(dawMenu, dawMenuActions, "Compact notes: the parts from C5 up", [this] { core.SetNoteMap(1); }, compact,
             parts);
    if (compact)
        menuItem(dawMenu, dawMenuActions, "Number the parts again from C5", [this] { core.RenumberNotes(); }, false,
                 true);
    if (parts) {
        menuItem(dawMenu, dawMenuActions, compact ? "Notes now (Compact):" : "Notes now (Fixed):", {}, false, false);
        for (const auto& [note, label] : tbx::noteList(loop))
            menuItem(dawMenu, dawMenuActions,
                     "    " + tbx::noteName(note) + " (" + std::to_string(note) + ")   " + label, {}, false, false);
    }
    menuSep(dawMenu, dawMenuActions);

    menuItem(dawMenu, dawMenuActions, "Import MIDI file...", [this] { pickMidiFile(); }, false, parts);
    menuItem(dawMenu, dawMenuActions, "Help: DAW, MIDI and mute", [this] { dawHelpOpen = true; }, false, true);
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, dawMenu, anchor);
}

void Root::openDiagMenu(const IRECT& anchor) {
    diagMenu.Clear();
    diagMenuActions.clear();
    const bool on = core.diagnostics.on();
    const size_t lines = core.diagnostics.lines().size();
    menuItem(diagMenu, diagMenuActions, "Record host events (for support)", [this, on] {
        core.SetDiagOn(!on);
        core.status = core.diagnostics.on()
                          ? "Recording what the host sends. Do the test, then right-click here and Save diagnostics."
                          : "Host events are no longer recorded.";
    }, on, true);
    menuItem(diagMenu, diagMenuActions, "Add a mark to the log",
             [this] { core.status = "Mark " + std::to_string(core.DiagMark()) + " in the log."; }, false, on);
    menuItem(diagMenu, diagMenuActions, "Save diagnostics...", [this] { saveDiagnostics(); }, false,
             on || lines > 0);
    menuItem(diagMenu, diagMenuActions, std::to_string(lines) + " lines recorded", {}, false, false);
    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, diagMenu, anchor);
}

void Root::pickMidiFile() {
    askFile(EFileAction::Open, "", "mid midi",
            [this](const std::string& path, std::string& message) { core.ImportMidi(path, message); });
}

void Root::saveDiagnostics() {
    askFile(EFileAction::Save, kDiagFileName, "txt",
            [this](const std::string& path, std::string& message) { core.SaveDiagnostics(path, message); });
}

}  // namespace tbxui
