// The host play-mode button of a plug-in and its two menus on the in-process
// test driver: where the button is (never in the standalone program unless
// its test option asks), its label, tooltip, outline and dots for each host
// state, every menu item reaching its command with check marks that follow
// the state, a MIDI file and the diagnostics report through the scripted
// file dialogs, and a report saved into a folder that refuses it.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "model/notes.h"
#include "plugin/headless_host.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using tbx::PlayMode;
using Call = ScriptedPlatform::Call;

constexpr IRECT kButton(336.f, 84.f, 468.f, 118.f);
constexpr IMouseMod kRight(false, true);

constexpr const char* kLoopTip = "The loop plays with the DAW and its notes go out as MIDI. Click to change";
constexpr const char* kGatedTip = "The loop plays only while your DAW holds a note on this channel. Click to change";
constexpr const char* kDawNotesTip = "Your DAW's notes play the parts: Kick C5, then up. Click to change";
constexpr const char* kQuietTip = "Only TAMBRIX's play button starts the loop. Click to change";
constexpr const char* kOutputOffTip = "TAMBRIX's output is off (you can automate it). Click to change";
constexpr const char* kBypassTip = "Your DAW bypasses TAMBRIX. Click for the play modes";
constexpr const char* kOlderTip =
    "Older project: the loop plays with the DAW; a DAW note gates it, as before 0.9.8. Click to change";
constexpr const char* kRecordingTip = "Recording host events for support (red dot). Right-click to save or stop";
constexpr const char* kUseLoopTip =
    "Match a loop: take its tempo, swing and groove. Loop to kit: its rhythm and sounds";

constexpr const char* kWithDaw = "Play the loop with the DAW";
constexpr const char* kGated = "Gate the loop by DAW notes";
constexpr const char* kDawNotes = "Play the DAW's notes (Kick = C5)";
constexpr const char* kQuiet = "Stay quiet when the DAW plays";
constexpr const char* kOutput = "Output on";
constexpr const char* kFixed = "Fixed notes: one per kind (Kick C5, Clap C#5 ...)";
constexpr const char* kCompact = "Compact notes: the parts from C5 up";
constexpr const char* kRenumber = "Number the parts again from C5";
constexpr const char* kImport = "Import MIDI file...";
constexpr const char* kHelp = "Help: DAW, MIDI and mute";
constexpr const char* kRecord = "Record host events (for support)";
constexpr const char* kMark = "Add a mark to the log";
constexpr const char* kSave = "Save diagnostics...";

bool same(const IColor& a, const IColor& b, int tolerance = 8) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

// The label of the button drawn alone over the window, for comparing.
constexpr int kProbeDown = 600;
struct LabelProbe : IControl {
    LabelProbe() : IControl(kButton.GetTranslated(0.f, static_cast<float>(kProbeDown))) { SetDisabled(true); }
    void Draw(IGraphics& g) override {
        if (text.empty()) return;
        g.FillRect(tbxui::kRaised, GetRECT());
        g.DrawText(tbxui::textStyle(tbxui::kFont600, size, ink, EAlign::Center), text, GetRECT());
    }
    std::string text;
    float size = 13.f;
    IColor ink;
};

// A plug-in's interface (a VST3 host unless told otherwise) with a
// controller reset for blocks, so that a host can play into it.
struct Modes : tbxtest::UiRig {
    explicit Modes(bool build = true, iplug::EAPI api = iplug::kAPIVST3, float zoom = 1.f)
        : UiRig(build, api, zoom) {
        rig.t.OnReset(48000.0, 512);
    }
    tbx::Tambrix& t() { return rig.t; }
    ScriptedPlatform& platform() { return driver.Platform(); }
    // The status sentence as the frame shows it.
    std::string status() {
        driver.Tick();
        return root->shownStatus;
    }
    // The menu a click (right: the diagnostics menu) opens on the button, dismissed.
    std::string menu(bool right = false) {
        driver.Render();
        platform().DismissMenu();
        driver.Click(kButton.MW(), kButton.MH(), right ? kRight : IMouseMod(true));
        return platform().CallsOf(Call::Kind::Menu).back().text;
    }
    // Chooses the item with this text from the menu a click opens.
    void choose(const std::string& item, bool right = false) {
        driver.Render();
        platform().ChooseMenuText({item});
        driver.Click(kButton.MW(), kButton.MH(), right ? kRight : IMouseMod(true));
        EXPECT_EQ(platform().Unanswered(), 0u) << item;
    }
    // One block of the host, with a note-on of `note` first when it is one.
    void hostBlock(bool bypass = false, int note = -1) {
        tbx::HeadlessHost host(rig.t, 48000.0);
        host.bypass = bypass;
        if (note >= 0) host.queueMidi(0, 0x90, static_cast<uint8_t>(note), 100);
        host.block(512);
    }
    IColor pixel(float x, float y) { return driver.Render().Pixel(static_cast<int>(x), static_cast<int>(y)); }
    bool greenDot() { return same(pixel(kButton.R - 9.f, kButton.T + 9.f), tbxui::kOk); }
    bool redDot() { return same(pixel(kButton.L + 9.f, kButton.T + 9.f), tbxui::kRed); }
    // The button shows `label`: its pixels below the dots equal those of
    // the label drawn alone, at one of the sizes from 13 down to 11, in the
    // button's ink, centred in a copy of the button 600 px lower.
    bool showsLabel(const std::string& label, bool selected) {
        auto probe = std::make_unique<LabelProbe>();
        LabelProbe& p = *probe;
        driver.Graphics().AttachControl(std::move(probe));
        p.text = label;
        p.ink = selected ? tbxui::kRedText : tbxui::kInk;
        bool found = false;
        for (p.size = 13.f; p.size >= 11.f && !found; p.size -= 0.5f) {
            const Image img = driver.Render();
            found = true;
            for (int y = 97; y < 114 && found; ++y)
                for (int x = static_cast<int>(kButton.L) + 3; x < static_cast<int>(kButton.R) - 3 && found; ++x)
                    found = same(img.Pixel(x, y), img.Pixel(x, y + kProbeDown), 2);
        }
        p.text.clear();
        return found;
    }
    // Nothing but the button's fill in the columns of the dots, below them.
    bool labelClearOfDots() {
        const Image img = driver.Render();
        for (int y = 97; y < 114; ++y)
            for (int i = 3; i < 12; ++i)
                for (const float x : {kButton.L + static_cast<float>(i), kButton.R - static_cast<float>(i + 1)})
                    if (!same(img.Pixel(static_cast<int>(x), y), tbxui::kRaised, 3)) return false;
        return true;
    }
};

// The fixed part of the play-mode menu before the note map.
std::string modeLines(PlayMode mode, const std::string& olderLine = "") {
    auto item = [mode](PlayMode m, const char* text) {
        return std::string(mode == m ? "[x] " : "") + text + "\n";
    };
    return item(PlayMode::Loop, kWithDaw) + item(PlayMode::GateByDawNotes, kGated) + olderLine +
           item(PlayMode::DawNotes, kDawNotes) + item(PlayMode::Off, kQuiet) + "---\n";
}

// The notes the menu lists for the loop, as disabled lines.
std::string noteLines(const tbx::Loop& loop) {
    std::string out;
    for (const auto& [note, label] : tbx::noteList(loop))
        out += "    " + tbx::noteName(note) + " (" + std::to_string(note) + ")   " + label + " (disabled)\n";
    return out;
}

TEST(PlayModes, TheButtonIsAPlugInsOrTheTestOptionsOnly) {
    struct Case {
        const char* name;
        iplug::EAPI api;
        bool option;
        bool shown;
    };
    const Case cases[] = {
        {"standalone", iplug::kAPIAPP, false, false},
        {"plug-in", iplug::kAPIVST3, false, true},
        {"standalone with the test option", iplug::kAPIAPP, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Modes m(true, c.api);
        m.root->hostMenusInStandalone = c.option;
        m.driver.Render();
        EXPECT_EQ(m.driver.HasTooltip(kLoopTip), c.shown);
        const float useX = c.shown ? 478.f : 336.f;
        EXPECT_EQ(m.driver.RegionByTooltip(kUseLoopTip), IRECT(useX, 84.f, useX + 118.f, 118.f));
        if (!c.shown) {
            // Neither click reaches a menu of the host's: the place is "Use a loop"'s.
            m.platform().DismissMenu().DismissMenu();
            m.driver.Click(400.f, 101.f);
            m.driver.Click(400.f, 101.f, kRight);
            for (const Call& call : m.platform().CallsOf(Call::Kind::Menu))
                EXPECT_EQ(call.text.rfind("Match a loop...", 0), 0u) << call.text;
            continue;
        }
        EXPECT_EQ(m.driver.RegionByTooltip(kLoopTip), kButton);
        EXPECT_EQ(m.menu().rfind(modeLines(PlayMode::Loop), 0), 0u);
        EXPECT_EQ(m.menu(true).rfind(kRecord, 0), 0u);
        const std::vector<Call> menus = m.platform().CallsOf(Call::Kind::Menu);
        EXPECT_EQ(menus.front().rect, kButton) << "opened under the button";
        EXPECT_EQ(menus.back().rect, kButton);
    }
}

// Label and tooltip by the first state that holds (recording takes the
// tooltip only), the red outline unless the loop stays quiet with the output
// live, and the red dot while host events are recorded.
TEST(PlayModes, TheButtonTellsHowTheLoopMeetsTheHost) {
    struct Case {
        const char* name;
        PlayMode mode;
        bool outputOff, bypass, olderGate, olderOpen, recording;
        const char* label;
        const char* tip;
        bool selected;
    };
    const Case cases[] = {
        {"with the DAW", PlayMode::Loop, false, false, false, false, false, "Plays with DAW", kLoopTip, true},
        {"gated", PlayMode::GateByDawNotes, false, false, false, false, false, "Gated by notes", kGatedTip, true},
        {"DAW notes", PlayMode::DawNotes, false, false, false, false, false, "Plays DAW notes", kDawNotesTip, true},
        {"quiet", PlayMode::Off, false, false, false, false, false, "DAW play off", kQuietTip, false},
        {"quiet, output off", PlayMode::Off, true, false, false, false, false, "Output off", kOutputOffTip, true},
        {"quiet, bypassed", PlayMode::Off, false, true, false, false, false, "Bypassed", kBypassTip, true},
        {"output off before bypass", PlayMode::Loop, true, true, false, false, false, "Output off", kOutputOffTip,
         true},
        {"older project waiting", PlayMode::GateByDawNotes, false, false, true, false, false, "Plays with DAW",
         kOlderTip, true},
        {"older project gating", PlayMode::GateByDawNotes, false, false, true, true, false, "Gated by notes",
         kGatedTip, true},
        {"older gate outside mode 3", PlayMode::Loop, false, false, true, false, false, "Plays with DAW", kLoopTip,
         true},
        {"recording, DAW notes", PlayMode::DawNotes, false, false, false, false, true, "Plays DAW notes",
         kRecordingTip, true},
        {"recording, output off", PlayMode::Loop, true, false, false, false, true, "Output off", kRecordingTip,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Modes m;
        m.t().player.playMode.store(c.mode);
        m.t().SetOutputOn(!c.outputOff);
        m.hostBlock(c.bypass);
        m.t().player.legacyGate().store(c.olderGate);
        m.t().player.legacyGateOpen().store(c.olderOpen);
        m.t().SetDiagOn(c.recording);
        m.driver.Render();
        EXPECT_EQ(m.driver.RegionByTooltip(c.tip), kButton);
        EXPECT_TRUE(m.showsLabel(c.label, c.selected));
        EXPECT_TRUE(m.labelClearOfDots());
        EXPECT_EQ(same(m.pixel(kButton.MW(), kButton.T), tbxui::kRed, 40), c.selected) << "the outline";
        EXPECT_EQ(m.redDot(), c.recording);
        EXPECT_FALSE(m.greenDot());
    }
}

// The green dot: 0.3 s after each host note, and for as long as a held note
// opens the gate of mode 3 (not while an older project still waits).
TEST(PlayModes, TheGreenDotShowsHostNotesAndTheOpenGate) {
    Modes m;
    m.driver.SetNowMs(1000.0);
    m.hostBlock(false, 60);
    m.driver.Tick();
    EXPECT_TRUE(m.greenDot()) << "a host note";
    m.driver.SetNowMs(1290.0);
    EXPECT_TRUE(m.greenDot());
    m.driver.SetNowMs(1300.0);
    EXPECT_FALSE(m.greenDot()) << "even before the tick ends the flash";
    m.driver.Tick();
    EXPECT_FALSE(m.root->hostNoteFlash);

    Modes gated;
    gated.t().player.playMode.store(PlayMode::GateByDawNotes);
    gated.driver.SetNowMs(1000.0);
    gated.hostBlock(false, 60);
    ASSERT_TRUE(gated.t().player.heldAny());
    gated.driver.Tick();
    gated.driver.SetNowMs(5000.0);
    gated.driver.Tick();
    EXPECT_TRUE(gated.greenDot()) << "the held note opens the gate";
    gated.t().player.legacyGate().store(true);
    gated.t().player.legacyGateOpen().store(false);
    EXPECT_FALSE(gated.greenDot()) << "an older project waits for its first note";
    gated.t().player.legacyGate().store(false);
    gated.t().player.playMode.store(PlayMode::DawNotes);
    EXPECT_FALSE(gated.greenDot()) << "only mode 3 has a gate";
}

// Each item of the play-mode menu reaches its command; a play mode clears
// the older project's gate before it is stored.
TEST(PlayModes, ThePlayModeMenuReachesEveryCommand) {
    struct Case {
        const char* item;
        std::function<void(Modes&)> before;
        std::function<void(Modes&)> check;
        std::string said;
    };
    const auto modeIs = [](PlayMode mode) {
        return [mode](Modes& m) {
            EXPECT_EQ(m.t().player.playMode.load(), mode);
            EXPECT_FALSE(m.t().player.legacyGate().load());
        };
    };
    const auto olderProject = [](Modes& m) {
        m.t().player.playMode.store(PlayMode::GateByDawNotes);
        m.t().player.legacyGate().store(true);
    };
    const auto compact = [](Modes& m) { m.t().SetNoteMap(1); };
    const Case cases[] = {
        {kWithDaw, olderProject, modeIs(PlayMode::Loop),
         "TAMBRIX plays its loop with your DAW and sends the notes out as MIDI."},
        {kGated, olderProject, modeIs(PlayMode::GateByDawNotes),
         "The loop plays only while your DAW holds a note on this channel. FL Studio: one long note across the "
         "pattern, then the Channel Rack switch mutes it."},
        {kDawNotes, olderProject, modeIs(PlayMode::DawNotes),
         "Your DAW's notes play the parts (Kick C5, then up). Muting the channel silences it."},
        {kQuiet, {}, modeIs(PlayMode::Off), "TAMBRIX stays quiet when your DAW plays. Use its own play button."},
        {kOutput, {}, [](Modes& m) { EXPECT_EQ(m.t().ParamValue(tbx::Tambrix::kOutput), 0.0); },
         "TAMBRIX's output is off. Your DAW can automate this switch (Output)."},
        {kOutput, [](Modes& m) { m.t().SetOutputOn(false); },
         [](Modes& m) { EXPECT_EQ(m.t().ParamValue(tbx::Tambrix::kOutput), 1.0); }, "TAMBRIX's output is on."},
        {kCompact, {}, [](Modes& m) { EXPECT_EQ(m.t().loop.note_map, 1); },
         "Compact notes: the parts from C5 up in their order. Each keeps its note."},
        {kFixed, compact, [](Modes& m) { EXPECT_EQ(m.t().loop.note_map, 0); },
         "Fixed notes: every kind of part has its own note (Kick C5, Clap C#5, Snare D5 ...)."},
        {kRenumber, compact, [](Modes& m) { EXPECT_EQ(m.t().loop.note_map, 1); },
         "Notes numbered again from C5 in the order of the parts."},
        {kHelp, {}, [](Modes& m) { EXPECT_TRUE(m.root->dawHelpOpen); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Modes m;
        if (c.before) c.before(m);
        m.status();  // the set-up's own sentences are gone
        m.root->shownStatus.clear();
        m.choose(c.item);
        c.check(m);
        EXPECT_EQ(m.status(), c.said);
    }
}

// The check marks and the items that come and go follow the state the menu
// opens in: the play mode, the output, the note map and its notes, and the
// older project's line; without parts the note items and the import are
// disabled and no note is listed.
TEST(PlayModes, ThePlayModeMenuShowsTheStateItOpensIn) {
    Modes m;
    const std::string tail = "---\nImport MIDI file...\nHelp: DAW, MIDI and mute\n";
    EXPECT_EQ(m.menu(), modeLines(PlayMode::Loop) + "[x] Output on\n---\n[x] " + kFixed + "\n" + kCompact +
                            "\nNotes now (Fixed): (disabled)\n" + noteLines(m.t().loop) + tail);

    m.t().SetNoteMap(1);
    m.t().SetOutputOn(false);
    m.t().player.playMode.store(PlayMode::DawNotes);
    EXPECT_EQ(m.menu(), modeLines(PlayMode::DawNotes) + "Output on\n---\n" + kFixed + "\n[x] " + kCompact + "\n" +
                            kRenumber + "\nNotes now (Compact): (disabled)\n" + noteLines(m.t().loop) + tail);
    ASSERT_FALSE(noteLines(m.t().loop).empty());

    // An older project restored in mode 3: its line tells whether its first
    // note came; any play mode chosen clears it.
    m.t().player.playMode.store(PlayMode::GateByDawNotes);
    m.t().player.legacyGate().store(true);
    EXPECT_EQ(m.menu().rfind(modeLines(PlayMode::GateByDawNotes,
                                       "    Older project: plays until the first DAW note (disabled)\n"),
                             0),
              0u);
    m.t().player.legacyGateOpen().store(true);
    EXPECT_EQ(m.menu().rfind(modeLines(PlayMode::GateByDawNotes,
                                       "    Older project: gated since the first DAW note (disabled)\n"),
                             0),
              0u);
    m.choose(kGated);
    EXPECT_EQ(m.menu().rfind(modeLines(PlayMode::GateByDawNotes), 0), 0u);

    for (const bool build : {false, true}) {
        SCOPED_TRACE(build ? "a loop without parts" : "no loop");
        Modes none(build);
        none.t().loop.tracks.clear();
        const std::string fixed = none.t().loop.note_map == 1 ? "" : "[x] ";
        EXPECT_EQ(none.menu(), modeLines(PlayMode::Loop) + "[x] Output on\n---\n" + fixed + kFixed +
                                   " (disabled)\n" + kCompact + " (disabled)\n---\nImport MIDI file... (disabled)\n" +
                                   "Help: DAW, MIDI and mute\n");
    }
}

// A MIDI file chosen in the dialog becomes locked rhythms and the import's
// sentence; a file that is no MIDI says why and changes nothing; a
// cancelled dialog does nothing.
TEST(PlayModes, AMidiFileChosenInTheDialogIsImported) {
    tbxtest::TempDir dir;
    Modes m;
    const std::string before = m.rig.json();

    m.platform().ChooseMenuText({kImport}).CancelDialog();
    m.driver.Click(kButton.MW(), kButton.MH());
    EXPECT_EQ(m.platform().CallsOf(Call::Kind::FileDialog).back().text,
              "open name=\"\" folder=\"\" extensions=\"mid midi\"");
    EXPECT_EQ(m.rig.json(), before);
    EXPECT_EQ(m.status(), "");

    const fs::path junk = dir.path / "junk.mid";
    std::ofstream(junk) << "not a MIDI file";
    m.platform().ChooseMenuText({kImport}).PickFile(junk.string());
    m.driver.Click(kButton.MW(), kButton.MH());
    const std::string refused = m.status();
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(refused.rfind("Imported", 0), std::string::npos) << refused;
    EXPECT_EQ(m.rig.json(), before);

    const size_t undo = m.t().undoList.size();
    m.platform().ChooseMenuText({kImport}).PickFile(std::string(TBX_TEST_DATA) + "/midi/one_bar.mid");
    m.driver.Click(kButton.MW(), kButton.MH());
    EXPECT_EQ(m.platform().Unanswered(), 0u);
    EXPECT_EQ(m.status().rfind("Imported ", 0), 0u) << m.root->shownStatus;
    EXPECT_EQ(m.t().undoList.size(), undo + 1);
    const tbx::Track* kick = nullptr;
    for (const tbx::Track& part : m.t().loop.tracks)
        if (part.role == tbx::Role::Kick) kick = &part;
    ASSERT_NE(kick, nullptr);
    EXPECT_TRUE(kick->lock_midi);
    std::vector<int> steps;
    for (const tbx::Note& n : kick->notes)
        if (n.step < 16) steps.push_back(n.step);
    EXPECT_EQ(steps, (std::vector<int>{0, 4, 8, 12}));
}

// Recording on and off with its sentences and check mark, numbered marks
// only while recording, the count of lines, and "Save diagnostics..." for
// as long as there is something to save.
TEST(PlayModes, TheDiagnosticsMenuRecordsMarksAndCounts) {
    Modes m;
    const auto diagMenu = [](bool on, bool save, size_t lines) {
        return std::string(on ? "[x] " : "") + kRecord + "\n" + kMark + (on ? "" : " (disabled)") + "\n" + kSave +
               (save ? "" : " (disabled)") + "\n" + std::to_string(lines) + " lines recorded (disabled)\n";
    };
    EXPECT_EQ(m.menu(true), diagMenu(false, false, 0));

    m.choose(kRecord, true);
    EXPECT_TRUE(m.t().diagnostics.on());
    EXPECT_EQ(m.status(), "Recording what the host sends. Do the test, then right-click here and Save diagnostics.");
    EXPECT_EQ(m.menu(true), diagMenu(true, true, 0)) << "recording: something to save";

    for (const int n : {1, 2}) {
        m.choose(kMark, true);
        EXPECT_EQ(m.status(), "Mark " + std::to_string(n) + " in the log.");
    }
    m.t().Housekeeping();
    const size_t lines = m.t().diagnostics.lines().size();
    EXPECT_GE(lines, 3u) << "the start and two marks";
    EXPECT_EQ(m.menu(true), diagMenu(true, true, lines));

    m.choose(kRecord, true);
    EXPECT_FALSE(m.t().diagnostics.on());
    EXPECT_EQ(m.status(), "Host events are no longer recorded.");
    EXPECT_EQ(m.menu(true), diagMenu(false, true, lines)) << "the lines recorded can still be saved";
    m.driver.Render();
    EXPECT_FALSE(m.redDot());
}

// The report goes where the dialog says, under the proposed name; a
// cancelled dialog writes nothing.
TEST(PlayModes, TheDiagnosticsReportIsSavedWhereTheDialogSays) {
    tbxtest::TempDir dir;
    Modes m;
    m.t().SetDiagOn(true);
    m.t().DiagMark();
    m.platform().ChooseMenuText({kSave}).CancelDialog();
    m.driver.Click(kButton.MW(), kButton.MH(), kRight);
    EXPECT_EQ(m.platform().Unanswered(), 0u);
    EXPECT_EQ(m.platform().CallsOf(Call::Kind::FileDialog).back().text,
              "save name=\"TAMBRIX diagnostics.txt\" folder=\"\" extensions=\"txt\"");
    EXPECT_TRUE(fs::is_empty(dir.path));

    const fs::path file = dir.path / "TAMBRIX diagnostics.txt";
    m.platform().ChooseMenuText({kSave}).PickFile(file.string());
    m.driver.Click(kButton.MW(), kButton.MH(), kRight);
    const size_t lines = m.t().diagnostics.lines().size();
    EXPECT_EQ(m.status(), "Diagnostics saved (" + std::to_string(lines) + " lines).");
    const std::string report = tbxtest::fileText(file);
    EXPECT_EQ(report.rfind("TAMBRIX ", 0), 0u);
    EXPECT_NE(report.find("lines: " + std::to_string(lines) + " "), std::string::npos) << report;
    EXPECT_EQ(report, m.t().diagnostics.reportText(m.t().DiagInfo()));
}

// A folder that refuses the report: the Part's sentence, the file there
// before kept whole, and every line still there for the next save. Run in a
// child without the right to write there (root may write anywhere).
TEST(PlayModes, AReportTheFolderRefusesLosesNothing) {
    tbxtest::TempDir dir, open;
    Modes m;
    m.t().SetDiagOn(true);
    m.t().DiagMark();
    m.t().Housekeeping();
    const fs::path file = dir.path / "TAMBRIX diagnostics.txt";
    ASSERT_EQ(tbx::writeFileAtomic(file, "the report from before", false), "");
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(open.path, fs::perms::all);
    const fs::path retry = open.path / "again.txt";
    const tbxtest::LimitedRun r = tbxtest::runSizeLimited(RLIM_INFINITY, [&](std::string& said) {
        if (!tbxtest::unprivileged()) {
            said = "could not drop privileges";
            return false;
        }
        const size_t lines = m.t().diagnostics.lines().size();
        m.platform().ChooseMenuText({kSave}).PickFile(file.string());
        m.driver.Click(kButton.MW(), kButton.MH(), kRight);
        said = m.status();
        if (m.t().diagnostics.lines().size() < lines || !m.t().diagnostics.on()) return false;
        // The same lines go into a folder that takes them.
        m.platform().ChooseMenuText({kSave}).PickFile(retry.string());
        m.driver.Click(kButton.MW(), kButton.MH(), kRight);
        return m.status() == "Diagnostics saved (" + std::to_string(m.t().diagnostics.lines().size()) + " lines).";
    });
    fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Couldn't write the diagnostics file.");
    EXPECT_EQ(tbxtest::fileText(file), "the report from before");
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
    const std::string again = tbxtest::fileText(retry);
    EXPECT_NE(again.find("mark 1 "), std::string::npos) << again;
}

}  // namespace
