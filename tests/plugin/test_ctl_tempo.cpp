// Tempo and swing commands: the manual tempo, the three tempo switches with
// their sentences, following the host and coming back, the swing slider with
// its flags and its one undo entry per gesture, and the count of parts that
// keep a swing of their own. Last, the script words of the tempo, tap and
// MIDI commands through tbxtool ctl.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../common/shell.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "../model/midi_bytes.h"
#include "ctl_rig.h"
#include "demolib/demolib.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace {

using namespace tbx;
using tbxtest::CtlRig;
using tbxtest::hostReports;

// Serves both as a bad input and, in the tables below, as the mark for a refused command. NaN is
// unequal even to itself, so the tests look for the mark with std::isnan and not with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(CtlTempo, SetBpmRoundsClampsAndLeavesAutoAndHost) {
    struct Case {
        const char* name;
        float bpm;
        float stored;  // NaN: the command is ignored
    };
    const Case cases[] = {
        {"a tenth", 123.456f, 123.5f},   {"above the range", 500.0f, 400.0f}, {"below the range", 3.0f, 20.0f},
        {"not a number", kNaN, kNaN},    {"infinite", kInf, kNaN},           {"minus infinite", -kInf, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        // The loop starts out automatic, following the host and with an own tempo saved, so a
        // SetBpm that left one of these behind would be seen.
        r.t.loop.bpm = 126.0f;
        r.t.loop.bpm_auto = true;
        r.t.loop.bpm_host = true;
        r.t.loop.bpm_local = 118.0f;
        // Taken after the setup above, so that both the refused case and the undo entry are
        // compared with the loop exactly as the command found it.
        const std::string before = r.json();
        const size_t undo = r.t.undoList.size();
        r.t.SetBpm(c.bpm);
        // A refused tempo must leave the flags and the saved tempo alone too, which the comparison
        // of the whole text covers, and must add no undo entry.
        if (std::isnan(c.stored)) {
            EXPECT_EQ(r.json(), before);
            EXPECT_EQ(r.t.undoList.size(), undo);
            continue;
        }
        EXPECT_EQ(r.t.loop.bpm, c.stored);
        EXPECT_FALSE(r.t.loop.bpm_auto);
        EXPECT_FALSE(r.t.loop.bpm_host);
        // Zero means that no own tempo is saved. A manual tempo ends host following, so there is
        // nothing left to come back to.
        EXPECT_EQ(r.t.loop.bpm_local, 0.0f);
        ASSERT_EQ(r.t.undoList.size(), undo + 1);
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
    }
}

// Each switch does nothing when told what it already is; otherwise one undo
// entry and its sentence.
TEST(CtlTempo, SwitchesActOnlyOnAChangeAndSayWhatTheyDid) {
    // Pointers to the setter and to its flag let one loop body drive all three switches.
    struct Case {
        const char* name;
        void (Tambrix::*set)(bool);
        bool Loop::*field;
        const char* onSays;  // "" for no sentence
        const char* offSays;
    };
    const Case cases[] = {
        {"auto tempo", &Tambrix::SetBpmAuto, &Loop::bpm_auto, "", ""},
        {"tempo lock", &Tambrix::SetBpmLock, &Loop::bpm_lock, "Tempo locked: new variations and genres keep 125 BPM.",
         "Tempo unlocked: the next new variation picks a tempo for the genre."},
        {"swing lock", &Tambrix::SetSwingLock, &Loop::swing_lock, "Swing locked: new variations keep this swing.",
         "Swing unlocked: each new variation picks a swing for the genre."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        // The lock sentence shows whole BPM, and 124.5 has to read as 125. Rounding halves to the
        // even number would give 124, so this value tells the two ways apart.
        r.t.loop.bpm = 124.5f;
        r.t.loop.*c.field = false;
        // Starting from off, the first and third calls ask for what is already so and the second
        // and fourth are changes. Both directions are thus tried with and without an effect.
        for (const bool on : {false, true, true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            const bool changes = r.t.loop.*c.field != on;
            const std::string before = r.json();
            const size_t undo = r.t.undoList.size();
            // A marker text: it has to survive a call that changes nothing and also a change that
            // has no sentence, as with automatic tempo.
            r.t.status = "earlier";
            (r.t.*c.set)(on);
            EXPECT_EQ(r.t.loop.*c.field, on);
            if (!changes) {
                EXPECT_EQ(r.json(), before);
                EXPECT_EQ(r.t.undoList.size(), undo);
                EXPECT_EQ(r.t.status, "earlier");
                continue;
            }
            ASSERT_EQ(r.t.undoList.size(), undo + 1);
            EXPECT_EQ(r.t.undoList.back().toJson(0), before);
            // An empty sentence in the table means that the status is not touched, not that it is
            // cleared, so the marker is expected in its place.
            const std::string says = on ? c.onSays : c.offSays;
            EXPECT_EQ(r.t.status, says.empty() ? "earlier" : says);
        }
    }
}

// Switching automatic tempo on takes the lock off and draws a tempo from the genre's range, but a
// loop that follows the host keeps the host's tempo. The range is read from the embedded rules, so
// the test follows a change made there.
TEST(CtlTempo, AutoTempoUnlocksAndDrawsForTheGenreUnlessFollowingTheHost) {
    const Style* style = Rules::embedded().style("tech_house");
    ASSERT_NE(style, nullptr);
    // A loop file may hold an automatic tempo that is also locked.
    for (const auto& [host, wasAuto] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(host ? "following the host" : wasAuto ? "automatic and locked" : "own tempo");
        CtlRig r;
        r.t.loop.bpm = 77.0f;  // outside the genre's range: a draw shows
        r.t.loop.bpm_auto = wasAuto;
        r.t.loop.bpm_lock = true;
        r.t.loop.bpm_host = host;
        // In the last pair the automatic flag is already on and only the lock stands against it.
        // The call must still unlock and draw, so returning early on the flag alone would break
        // this case.
        r.t.SetBpmAuto(true);
        EXPECT_TRUE(r.t.loop.bpm_auto);
        EXPECT_FALSE(r.t.loop.bpm_lock);
        if (host) {
            EXPECT_EQ(r.t.loop.bpm, 77.0f);
        } else {
            EXPECT_GE(r.t.loop.bpm, style->tempo_min);
            EXPECT_LE(r.t.loop.bpm, style->tempo_max);
        }
        // Locking takes automatic tempo off again.
        r.t.SetBpmLock(true);
        // Lock and automatic tempo exclude each other, whichever of the two was switched on last.
        EXPECT_FALSE(r.t.loop.bpm_auto);
    }
}

// Host sync needs a reported tempo and is refused without one. On success the loop takes the
// host's tempo, held to the upper limit of 400, and puts its own tempo aside in bpm_local.
TEST(CtlTempo, HostSyncTakesTheHostTempoOnlyWhenThereIsOne) {
    struct Case {
        const char* name;
        double host;      // what the host reports; 0 none
        bool standalone;  // the standalone application reports none
        float bpm;        // the loop's tempo afterwards; 0: refused
    };
    const Case cases[] = {
        {"no host tempo", 0.0, false, 0.0f},
        {"standalone", 126.0, true, 0.0f},
        {"126", 126.0, false, 126.0f},
        {"far above the range", 1000.0, false, 400.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        r.t.loop.bpm = 124.0f;
        // With 0 nothing is reported at all. The standalone case does report 126, so its refusal
        // comes from the standalone flag and not from a lack of a number.
        if (c.host > 0.0) hostReports(r.t, c.host, c.standalone);
        const std::string before = r.json();
        const size_t undo = r.t.undoList.size();
        r.t.SetHostSync(true);
        // A refusal gives a sentence but leaves the loop and the undo list as they were.
        if (c.bpm == 0.0f) {
            EXPECT_EQ(r.t.status, "Your DAW gives no tempo yet: press Play in the DAW, then try again.");
            EXPECT_EQ(r.json(), before);
            EXPECT_EQ(r.t.undoList.size(), undo);
            continue;
        }
        EXPECT_EQ(r.t.status,
                  "Host Sync: TAMBRIX takes your DAW's tempo, exactly. Click DAW again for your own tempo.");
        EXPECT_TRUE(r.t.loop.bpm_host);
        EXPECT_EQ(r.t.loop.bpm, c.bpm);
        // The tempo from before the switch is kept here so that leaving host sync can bring it
        // back.
        EXPECT_EQ(r.t.loop.bpm_local, 124.0f);
        ASSERT_EQ(r.t.undoList.size(), undo + 1);
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
        // Asking again changes nothing.
        r.t.status.clear();
        // The status was emptied first, so a second call that spoke again would show, just as a
        // second undo entry would.
        r.t.SetHostSync(true);
        EXPECT_EQ(r.t.undoList.size(), undo + 1);
        EXPECT_EQ(r.t.status, "");
    }
}

// Leaving host sync puts bpm_local back into bpm and clears it. The sentence names the lock or
// automatic tempo if one of them is on, and neither for a manual tempo.
TEST(CtlTempo, LeavingHostSyncRestoresTheOwnTempoAndNamesItsMode) {
    struct Case {
        const char* name;
        float local;  // the saved own tempo
        bool lock, automatic;
        float bpm;
        const char* says;
    };
    // The sentence shows whole BPM while the loop keeps the exact value: 99.5 reads as 100 but is
    // restored as 99.5. With nothing saved the host's last tempo, 131, simply becomes the own one.
    const Case cases[] = {
        {"locked", 120.0f, true, false, 120.0f, "Your own tempo again: 120 BPM, locked."},
        {"automatic", 120.0f, false, true, 120.0f, "Your own tempo again: 120 BPM, Auto Tempo."},
        {"manual, rounded", 99.5f, false, false, 99.5f, "Your own tempo again: 100 BPM."},
        {"nothing saved", 0.0f, false, false, 131.0f, "Your own tempo again: 131 BPM."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        // The host still reports 131 during the call, so a restored 120 can only have come from
        // the saved tempo.
        hostReports(r.t, 131.0);
        r.t.loop.bpm = 131.0f;
        r.t.loop.bpm_host = true;
        r.t.loop.bpm_local = c.local;
        r.t.loop.bpm_lock = c.lock;
        r.t.loop.bpm_auto = c.automatic;
        const size_t undo = r.t.undoList.size();
        r.t.SetHostSync(false);
        EXPECT_EQ(r.t.status, c.says);
        EXPECT_FALSE(r.t.loop.bpm_host);
        EXPECT_EQ(r.t.loop.bpm, c.bpm);
        // The saved tempo is used up. Left in place, it could be mistaken for the own tempo of a
        // later host sync.
        EXPECT_EQ(r.t.loop.bpm_local, 0.0f);
        EXPECT_EQ(r.t.undoList.size(), undo + 1);
    }
}

// A loop of two parts whose flags show what the slider did: a kick and a hat
// with a part B, a hat hit on an even step already swung by hand.
Loop swingLoop(const Loop& from) {
    // Starts from a copy of the rig's loop, so everything but the tracks and the swing keeps the
    // rig's values.
    Loop l = from;
    l.tracks.clear();
    l.swing_ratio = 0.5f;
    Track kick;
    kick.id = "kick";
    kick.role = Role::Kick;
    // Steps 1 and 3 are odd, so a slider that treated the kick like the other parts would flag
    // them.
    kick.notes = {plainHit(0, 100), plainHit(1, 100), plainHit(3, 100)};
    Track hat;
    hat.id = "hat";
    hat.role = Role::ClosedHat;
    hat.notes = {plainHit(0, 100), plainHit(1, 100), plainHit(2, 100, true), plainHit(5, 100)};
    hat.owns_b = true;
    // Step 1 is odd and step 4 even, so the part B shows on its own that both kinds are handled.
    hat.notes_b = {plainHit(1, 90), plainHit(4, 90)};
    // Starts equal to the notes, which lets the test check that the slider keeps the two in step.
    hat.notes_a0 = hat.notes;
    l.tracks = {kick, hat};
    return l;
}

// Writes one character for each note, in order: S if it is flagged as swung, a dot if not. The hat
// above gives "..S." before the slider moves.
std::string flags(const std::vector<Note>& notes) {
    std::string s;
    for (const Note& n : notes) s += n.swing ? 'S' : '.';
    return s;
}

// The slider maps 0 to 100 percent onto a ratio from 0.5 to 0.75, a quarter of a point for each
// full hundred: 20 percent is 0.5 + 0.2 * 0.25 = 0.55. Percentages outside are clamped to the
// ends, and one that is not a number is ignored.
TEST(CtlTempo, SwingSetsTheRatioAndSwingsTheOddStepsOfAllButKicks) {
    struct Case {
        const char* name;
        float percent;
        float ratio;  // NaN: ignored
        bool swung;   // the odd steps of the hat are flagged
    };
    // At 0.1 percent the ratio is still stored, as 0.50025, but the notes are not flagged. The
    // flags therefore follow a threshold and not a plain comparison with 0.5.
    const Case cases[] = {
        {"20 %", 20.0f, 0.55f, true},
        {"0.1 %: too little to swing", 0.1f, 0.50025f, false},
        {"above 100 %", 150.0f, 0.75f, true},
        {"below 0 %", -10.0f, 0.5f, false},
        {"not a number", kNaN, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        r.t.SetLoop(swingLoop(r.t.loop));
        // Read after SetLoop, so that whatever loading the loop does to the undo list is not
        // counted as the slider's work.
        const std::string before = r.json();
        const size_t undo = r.t.undoList.size();
        r.t.SetSwingPct(c.percent, true);
        if (std::isnan(c.ratio)) {
            EXPECT_EQ(r.json(), before);
            EXPECT_EQ(r.t.undoList.size(), undo);
            continue;
        }
        EXPECT_EQ(r.t.loop.swing_ratio, c.ratio);
        ASSERT_EQ(r.t.undoList.size(), undo + 1);
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
        const Track& kick = r.t.loop.tracks[0];
        const Track& hat = r.t.loop.tracks[1];
        EXPECT_EQ(flags(kick.notes), "...");
        // The hat has hits on steps 0, 1, 2 and 5. Swinging adds the flag on 1 and 5, and the flag
        // on step 2 that was set by hand stays in both cases.
        EXPECT_EQ(flags(hat.notes), c.swung ? ".SSS" : "..S.");
        EXPECT_EQ(flags(hat.notes_b), c.swung ? "S." : "..");
        // The copy must get the same flags as the notes, or the two would differ after a mere move
        // of the slider.
        EXPECT_EQ(flags(hat.notes_a0), flags(hat.notes));
    }
}

// A slider gesture: moves without undo entries, then the start value and the
// final one; the one entry holds the swing from before the gesture.
TEST(CtlTempo, ASwingGestureLeavesOneUndoEntryWithTheSwingFromBefore) {
    CtlRig r;
    r.t.loop.swing_ratio = 0.5f;
    const size_t undo = r.t.undoList.size();
    // With false as the second argument the swing changes at once but no undo entry is made. The
    // last move counts: 0.5 + 0.3 * 0.25 = 0.575.
    for (const float p : {10.0f, 25.0f, 30.0f}) r.t.SetSwingPct(p, false);
    EXPECT_EQ(r.t.undoList.size(), undo);
    EXPECT_EQ(r.t.loop.swing_ratio, 0.575f);
    // Returns to the start value first, because the next call saves the loop as it finds it.
    // Without this step the undo entry would hold 0.575, and Undo would seem to do nothing.
    r.t.SetSwingPct(0.0f, false);
    r.t.SetSwingPct(30.0f, true);
    ASSERT_EQ(r.t.undoList.size(), undo + 1);
    EXPECT_EQ(r.t.undoList.back().swing_ratio, 0.5f);
    EXPECT_EQ(r.t.loop.swing_ratio, 0.575f);
    r.t.Undo();
    EXPECT_EQ(r.t.loop.swing_ratio, 0.5f);
}

// A part counts if it is locked, holds a swing of at least 0.5 and that swing differs from the
// loop's. The unlocked parts and those that hold nothing go with the loop.
TEST(CtlTempo, SwingHeldPartsCountsLockedPartsWithASwingOfTheirOwn) {
    struct Part {
        bool locked;
        float held;
        // Whether this part adds one to the count, given the loop's swing of 0.54 set below.
        bool counts;
    };
    const Part parts[] = {
        {true, 0.58f, true},   {true, 0.5f, true},    // held straight against a swung loop
        {true, 0.0f, false},   {false, 0.58f, false}, // nothing held; not locked
        {true, 0.54f, false},  {true, 0.49f, false},  // the loop's own swing; below straight
    };
    CtlRig r;
    r.t.loop.swing_ratio = 0.54f;
    r.t.loop.tracks.clear();
    EXPECT_EQ(r.t.SwingHeldParts(), 0);
    int expected = 0;
    for (const Part& p : parts) {
        Track t;
        // The number of parts so far makes each id different: p0, p1 and so on.
        t.id = "p" + std::to_string(r.t.loop.tracks.size());
        t.role = Role::PercMid;
        t.lock_midi = p.locked;
        t.swing_held = p.held;
        r.t.loop.tracks.push_back(t);
        expected += p.counts ? 1 : 0;
        // Checked after each added part, so a wrong count points at the part that caused it. The
        // expected counts are 1, 2, 2, 2, 2, 2.
        EXPECT_EQ(r.t.SwingHeldParts(), expected) << "after part " << r.t.loop.tracks.size();
    }
}

// Without a loop the commands return silently, with no undo entry and not even a sentence.
TEST(CtlTempo, CommandsWithoutALoopDoNothing) {
    CtlRig r(false);
    // A host tempo is there, so SetHostSync has no other ground for refusing. The empty status
    // below shows that it did not take the refusal for a missing tempo either.
    hostReports(r.t, 126.0);
    r.t.SetBpm(130.0f);
    r.t.SetBpmAuto(true);
    r.t.SetBpmLock(true);
    r.t.SetHostSync(true);
    r.t.SetSwingPct(40.0f, true);
    r.t.SetSwingLock(true);
    EXPECT_FALSE(r.t.hasLoop);
    EXPECT_TRUE(r.t.undoList.empty());
    EXPECT_EQ(r.t.status, "");
    EXPECT_EQ(r.t.SwingHeldParts(), 0);
}

// ---------------------------------------------------------------------------
// The script words of the tempo, tap and MIDI commands, end to end: a
// controller on a demo library driven by tbxtool ctl, twice.


TEST(CtlTempoScript, EveryWordRunsAndTheSameScriptPrintsTheSame) {
    tbxtest::TempDir dir;
    const tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
    ASSERT_FALSE(sum.libraryDir.empty());

    midibytes::Track kicks;
    // 500000 microseconds to the quarter is 120 BPM, and the 2 in the time signature is a power of
    // two, so this is 4/4.
    kicks.tempo(0, 500000).timeSig(0, 4, 2);
    // The first hit is at tick 0 and the others follow 96 ticks apart, one quarter at the 96 ticks
    // per quarter given to smf. With the 96 before the end the track is 768 ticks long, two full
    // bars.
    for (int q = 0; q < 8; ++q) kicks.on(q == 0 ? 0 : 96, 60, 110);
    kicks.end(96);
    const std::vector<uint8_t> mid = midibytes::smf(96, {kicks});
    const std::filesystem::path midPath = dir.path / "kicks.mid";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // tbxtool opens it.
    std::ofstream(midPath, std::ios::binary).write(reinterpret_cast<const char*>(mid.data()),
                                                   static_cast<std::streamsize>(mid.size()));

    // The expected output below quotes line numbers and undo counts, so a word added or moved here
    // shifts them. Undo stands at 2 after the lock, 3 and 4 after host sync on and off, 5 after
    // automatic tempo and 6 after swing 20. The live swing adds none and the swing lock makes it
    // 7.
    std::string script =
        "set-bpm 123.456\n"
        "bpm-lock on\n"
        "bpm-lock on\n"
        "host-sync on\n"
        "host-tempo 126\n"
        "host-sync on\n"
        "host-sync off\n"
        "host-tempo 0\n"
        "bpm-auto on\n"
        "swing 20\n"
        "swing 30 live\n"
        "swing-lock on\n"
        "swing-held\n"
        "set-bpm 120\n"
        "tap-open\n";
    // Beats half a second apart match the 120 BPM set just before, and the second note falls a
    // quarter of a second after each beat. That gives 16 evenly spaced taps from 100.0 to 103.75,
    // the last one 0.25 before the 104 asked of tap-flash.
    for (int beat = 0; beat < 8; ++beat) {
        script += "tap " + std::to_string(100.0 + beat * 0.5) + " 36\n";
        script += "tap " + std::to_string(100.25 + beat * 0.5) + " 42\n";
    }
    // The paths are quoted so that a space in the temporary folder does not split them. The second
    // import names a file that is never made and must be refused without stopping the script.
    script +=
        "tap-show\n"
        "tap-flash 2 104\n"
        "tap-apply\n"
        "tap-build\n"
        "tap-close\n"
        "midi-import \"" + midPath.string() + "\"\n"
        "midi-import \"" + (dir.path / "none.mid").string() + "\"\n"
        "note-map compact\n"
        "renumber-notes\n"
        "note-map 2\n"
        "undo\n";
    const std::filesystem::path scriptPath = dir.path / "script.txt";
    std::ofstream(scriptPath) << script;
    // Library, user folder, config and script are all named here, so the runs do not depend on the
    // defaults. The same arguments serve the later runs, for which only the script's contents are
    // replaced.
    const std::string args = "ctl --library " + tbxtest::quoted(sum.libraryDir) + " --user " +
                             tbxtest::quoted(sum.userDir) + " --config " +
                             tbxtest::quoted((dir.path / "config").string()) + " --script " +
                             tbxtest::quoted(scriptPath.string());
    const tbxtest::Shell first = tbxtest::tbxtool(args);
    ASSERT_EQ(first.status, 0) << first.out;
    // The second run meets the folders as the first one left them, so anything stored there that
    // changed the output would fail here as well.
    EXPECT_EQ(tbxtest::tbxtool(args).out, first.out);

    // Pieces of the output, each looked for anywhere in it; their order is not checked. Those that
    // begin with a line number are tied to one script line.
    const char* const said[] = {
        "line 2: bpm-lock | status \"Tempo locked: new variations and genres keep 124 BPM.\" | undo 2",
        "line 3: bpm-lock | status \"\" | undo 2",
        "line 4: host-sync | status \"Your DAW gives no tempo yet: press Play in the DAW, then try again.\" | undo 2",
        ("line 6: host-sync | status \"Host Sync: TAMBRIX takes your DAW's tempo, exactly. Click DAW again for your "
         "own tempo.\" | undo 3"),
        "line 7: host-sync | status \"Your own tempo again: 124 BPM, locked.\" | undo 4",
        "line 11: swing | status \"\" | undo 6",
        "line 12: swing-lock | status \"Swing locked: new variations keep this swing.\" | undo 7",
        "swing-held: ",
        "taps: 16, listening on, resolved 16 on 16 steps at 120.0 BPM, clocked no, lanes 101, genre \"Tech House\"",
        "tap-flash: 0.250\n",
        "status \"Your taps are on Kick",
        "status \"Tech House built around your taps. Build again for another take",
        "midi-import: imported\n",
        "midi-import: refused\n",
        "status \"Couldn't open the MIDI file.\"",
        "status \"Compact notes: the parts from C5 up in their order. Each keeps its note.\"",
        "status \"Notes numbered again from C5 in the order of the parts.\"",
        "note-map | status \"\"",
    };
    for (const char* s : said) EXPECT_NE(first.out.find(s), std::string::npos) << s << "\n" << first.out;

    // Arguments are read strictly: a bad one stops the script with the usage.
    for (const char* bad : {"set-bpm fast", "swing 20 later", "tap 1.0 200", "note-map loose", "bpm-lock maybe",
                            "tap-build now", "midi-import"}) {
        SCOPED_TRACE(bad);
        std::ofstream(scriptPath) << bad << "\n";
        const tbxtest::Shell r = tbxtest::tbxtool(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("line 1:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
    }
}

}  // namespace
