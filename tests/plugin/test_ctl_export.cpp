// Taking the loop out: drag files (names, rates, what they hold, the private
// drag folder and failures that keep the last drag), recognising a drag
// dropped back, the export folder with its name and its failures, and
// listening to a library sound.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "demolib/demolib.h"
#include "audio/render.h"
#include "audio/writers.h"
#include "../common/files.h"
#include "../common/shell.h"
#include "play_kit.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"
#include "../common/size_limited.h"
#include "../common/env_var.h"
#include "../common/temp_dir.h"

namespace {

using namespace tbx;
namespace fs = std::filesystem;
using tbxtest::TempDir;
using tbxtest::EnvVar;

std::string displayName(const std::string& genre) {
    const Style* s = Rules::embedded().style(genre);
    return s != nullptr && !s->name.empty() ? s->name : genre;
}

std::string cleanedName(std::string s) {
    for (char& c : s)
        if (c == '/' || c == ':' || c == '\\') c = '-';
    return s;
}

// The in-memory kit's one-bar loop with a clap, as a tech-house loop at
// `bpm`, in a controller whose temporary folder is a folder of the test's.
struct Rig {
    TempDir tmp;
    EnvVar env{"TMPDIR", tmp.str()};
    CatalogRef kit = tbxtest::playKit();
    Tambrix t;
    explicit Rig(float bpm = 122.0f) {
        Loop l = tbxtest::playLoop(true);
        l.genre = "tech_house";
        l.bpm = bpm;
        l.tracks.push_back(tbxtest::playPart("c", Role::Clap, "clap", {tbxtest::playHit(4, 100)}));
        t.SetCatalog(kit);
        t.SetLoop(l);
    }
};

std::vector<uint8_t> bytesAt(const std::string& path) {
    std::vector<uint8_t> out;
    tbxtest::readBytes(path, out);
    return out;
}

uint32_t wavRate(const std::vector<uint8_t>& wav) {
    if (wav.size() < 28) return 0;
    return uint32_t(wav[24]) | uint32_t(wav[25]) << 8 | uint32_t(wav[26]) << 16 | uint32_t(wav[27]) << 24;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// The whole-loop name rounds the tempo halves to even, the part names away
// from zero; the three marks that could leave the name are replaced.
TEST(CtlExport, DragFileNamesFollowTheStyleAndTheTempo) {
    const std::string house = cleanedName("TAMBRIX " + displayName("tech_house"));
    const std::string longGenre(300, 'g');
    struct Case {
        const char* name;
        std::string genre;
        float bpm;
        std::string whole;
        std::string part;
    };
    const Case cases[] = {
        {"a whole tempo", "tech_house", 122.0f, house + " 122 BPM", "TAMBRIX Clap 122 BPM"},
        {"half below an even number", "tech_house", 124.5f, house + " 124 BPM", "TAMBRIX Clap 125 BPM"},
        {"half below an odd number", "tech_house", 125.5f, house + " 126 BPM", "TAMBRIX Clap 126 BPM"},
        {"a genre the rulebook lacks, with marks", "odd/genre:a\\b", 122.0f, "TAMBRIX odd-genre-a-b 122 BPM",
         "TAMBRIX Clap 122 BPM"},
        {"a name cut at 159 bytes", longGenre, 122.0f, ("TAMBRIX " + longGenre).substr(0, 159),
         "TAMBRIX Clap 122 BPM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.bpm);
        rig.t.loop.genre = c.genre;
        EXPECT_EQ(fileName(rig.t.DragFile(false)), c.whole + ".wav");
        EXPECT_EQ(fileName(rig.t.DragFile(true)), c.whole + ".mid");
        EXPECT_EQ(fileName(rig.t.DragPartFile("c", false)), c.part + ".wav");
        EXPECT_EQ(fileName(rig.t.DragPartFile("c", true)), c.part + ".mid");
    }
}

// The files hold the played loop rendered at the engine's rate (48 kHz when
// that is no real rate), its notes, and for a part only that part.
TEST(CtlExport, DragFilesHoldTheRenderOrTheNotesOfWhatIsDragged) {
    struct RateCase {
        double engine;
        int rendered;
    };
    for (const RateCase& c : {RateCase{0.0, 48000}, RateCase{8000.0, 48000}, RateCase{44100.0, 44100},
                              RateCase{96000.7, 96000}, RateCase{1.0e12, 48000}}) {
        SCOPED_TRACE(c.engine);
        Rig rig;
        rig.t.sampleRate = c.engine;
        const Loop played = playable(rig.t.loop);
        const std::vector<uint8_t> wav = bytesAt(rig.t.DragFile(false));
        EXPECT_EQ(wavRate(wav), uint32_t(c.rendered));
        EXPECT_EQ(wav, wavBytes(c.rendered, render(played, *rig.kit, c.rendered, RenderMode::Loop).mix, 24));
    }

    Rig rig;
    const Loop played = playable(rig.t.loop);
    EXPECT_EQ(bytesAt(rig.t.DragFile(true)), toMidi(played, &rig.t.loop));

    // A part drag sounds that part alone, even when the loop mutes it.
    rig.t.loop.track("s")->mute = true;
    Loop solo = playable(rig.t.loop);
    for (Track& t : solo.tracks) {
        t.solo = t.id == "s";
        t.mute = false;
    }
    const std::vector<uint8_t> part = bytesAt(rig.t.DragPartFile("s", false));
    const RenderResult soloed = render(solo, *rig.kit, 48000, RenderMode::Loop);
    EXPECT_GT(soloed.peakDb, -60.0f);
    EXPECT_EQ(part, wavBytes(48000, soloed.mix, 24));

    Loop onlyClap = played;
    std::erase_if(onlyClap.tracks, [](const Track& t) { return t.id != "c"; });
    EXPECT_EQ(bytesAt(rig.t.DragPartFile("c", true)), toMidi(onlyClap, &rig.t.loop));
    EXPECT_NE(bytesAt(rig.t.DragPartFile("c", true)), bytesAt(rig.t.DragFile(true)));
}

// After a MIDI drag the status names what only the audio carries.
TEST(CtlExport, AMidiDragSaysWhatOnlyTheAudioCarries) {
    struct Case {
        const char* name;
        bool processClap;
        bool reverse;
        std::string status;
    };
    const std::string before = "before";
    const Case cases[] = {
        {"neither", false, false, before},
        {"a processed part", true, false,
         "MIDI holds the notes only: the sidechain is in the audio (WAV) drag and Export."},
        {"a reverse part", false, true,
         "MIDI holds the notes only: the reverse sounds are in the audio (WAV) drag and Export."},
        {"both", true, true,
         "MIDI holds the notes only: the sidechain and the reverse sounds are in the audio (WAV) drag and Export."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Loop& l = rig.t.loop;
        l.processing = 1;
        l.processing_scale = 100;
        Track& clap = *l.track("c");
        clap.processing.on = c.processClap;
        clap.processing.amount = 60.0f;
        if (c.reverse) l.tracks.push_back(tbxtest::playPart("rh", Role::ReverseHat, "hat", {tbxtest::playHit(6, 90)}));
        rig.t.status = before;
        ASSERT_FALSE(rig.t.DragFile(true).empty());
        EXPECT_EQ(rig.t.status, c.status);
        // Only the dragged part counts: the clap alone carries its sidechain.
        rig.t.status = before;
        ASSERT_FALSE(rig.t.DragPartFile("c", true).empty());
        EXPECT_EQ(rig.t.status, c.processClap ? cases[1].status : before);
        // An audio drag says nothing.
        rig.t.status = before;
        ASSERT_FALSE(rig.t.DragFile(false).empty());
        EXPECT_EQ(rig.t.status, before);
    }
}

// Drag files go into a folder of this instance's own under the temporary
// folder: joined properly whatever TMPDIR looks like, /tmp without a usable
// TMPDIR, private (0700), reused while it stays ours and made anew when it
// is gone or has been opened to others.
TEST(CtlExport, DragFilesGoIntoAPrivateFolderUnderTheTemporaryFolder) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        fs::path root;
    };
    const Case cases[] = {
        {"TMPDIR", tmp.str(), tmp.path},
        {"TMPDIR ending in a slash", tmp.str() + "/", tmp.path},
        {"no TMPDIR", std::nullopt, "/tmp"},
        {"a relative TMPDIR", std::string("relative/tmp"), "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar env("TMPDIR", c.tmpdir);
        Tambrix t;
        t.SetCatalog(tbxtest::playKit());
        Loop l = tbxtest::playLoop(false);
        l.genre = "tech_house";
        t.SetLoop(l);
        const fs::path first = t.DragFile(true);
        ASSERT_FALSE(first.empty());
        const fs::path folder = first.parent_path();
        EXPECT_EQ(folder.parent_path(), c.root);
        EXPECT_EQ(folder.filename().string().rfind("TAMBRIX-", 0), 0u) << folder;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        EXPECT_EQ(fs::path(t.DragFile(false)).parent_path(), folder);  // kept
        Tambrix other;
        other.SetCatalog(t.catalog);
        other.SetLoop(l);
        EXPECT_NE(fs::path(other.DragFile(true)).parent_path(), folder);  // every instance its own

        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        const fs::path opened = t.DragFile(true);
        EXPECT_NE(opened.parent_path(), folder);
        fs::remove_all(opened.parent_path());
        const fs::path again = t.DragFile(true);
        EXPECT_NE(again.parent_path(), opened.parent_path());
        EXPECT_TRUE(fs::exists(again));

        for (const fs::path& p : {folder, again.parent_path(), fs::path(other.lastDragPath).parent_path()})
            fs::remove_all(p);
    }
}

// A drag that cannot be made gives no path and keeps the last drag.
TEST(CtlExport, AFailedDragKeepsTheLastDrag) {
    Rig rig;
    const std::string last = rig.t.DragFile(false);
    ASSERT_FALSE(last.empty());
    const int64_t lastTime = rig.t.lastDragTime;
    const auto kept = [&](Tambrix& t) { return t.lastDragPath == last && t.lastDragTime == lastTime; };

    EXPECT_EQ(rig.t.DragPartFile("nope", false), "");
    EXPECT_TRUE(kept(rig.t));
    // A full disk: the audio write fails and leaves no partial file.
    const tbxtest::LimitedRun full = tbxtest::runSizeLimited(4096, [&](std::string& err) {
        const std::string got = rig.t.DragFile(false);
        err = got.empty() && kept(rig.t) ? "kept" : "got " + got;
        return !got.empty();
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "kept");
    EXPECT_EQ(tbxtest::filesIn(fs::path(last).parent_path()), std::vector<fs::path>{fs::path(last)});

    for (const bool withLoop : {false, true}) {
        Tambrix bare;
        if (withLoop) bare.SetLoop(rig.t.loop);  // a loop, but no catalog
        EXPECT_EQ(bare.DragFile(false), "");
        EXPECT_EQ(bare.DragPartFile("c", true), "");
        EXPECT_EQ(bare.lastDragPath, "");
    }
}

// A TMPDIR that names no folder is not a reason to refuse a drag: the drag
// folder is made in /tmp, as for any other temporary file.
TEST(CtlExport, ADragWithoutItsTemporaryFolderGoesToTmp) {
    Rig rig;
    EnvVar missing("TMPDIR", "/nonexistent-tbx-folder/tmp");
    rig.t.dragFolder.clear();  // as at the first drag
    const fs::path got = rig.t.DragFile(true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.parent_path().parent_path(), fs::path("/tmp"));
    EXPECT_TRUE(fs::is_regular_file(got));
    fs::remove_all(got.parent_path());
}

// A dropped file is our own drag when it is the last drag file, by any
// spelling of its path, and no more than two minutes have passed.
TEST(CtlExport, ADropOfTheLastDragIsRecognisedForTwoMinutes) {
    Rig rig;
    const std::string path = rig.t.DragFile(false);
    ASSERT_FALSE(path.empty());
    const std::string other = rig.t.DragFile(true);  // now the last drag
    const fs::path dir = fs::path(other).parent_path();
    const int64_t second = 1'000'000'000;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    struct Case {
        const char* name;
        std::string dropped;
        int64_t ago;
        bool own;
    };
    const Case cases[] = {
        {"the file just dragged", other, 0, true},
        {"another spelling of it", (dir / "." / ".." / dir.filename() / fileName(other)).string(), 0, true},
        {"an earlier drag", path, 0, false},
        {"nothing", "", 0, false},
        {"dragged 10 s ago", other, 10 * second, true},
        {"dragged 121 s ago", other, 121 * second, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.t.lastDragTime = now - c.ago;
        EXPECT_EQ(rig.t.IsOwnDragFile(c.dropped), c.own);
    }
    rig.t.lastDragPath.clear();
    rig.t.lastDragTime = now;
    EXPECT_FALSE(rig.t.IsOwnDragFile(""));
}

TEST(CtlExport, ExportWritesANamedFolderOrSaysWhyNot) {
    Rig rig;
    TempDir out;
    rig.t.loop.seed = 0x0123456789ABCDEFull;
    const std::vector<size_t> undoBefore{rig.t.undoList.size(), rig.t.redoList.size()};
    std::string message;
    ASSERT_TRUE(rig.t.Export(out.str(), message)) << message;
    const fs::path target = out.path / cleanedName("TAMBRIX " + displayName("tech_house") + " 122 BPM 89ABCDEF");
    EXPECT_EQ(message, "Exported to " + target.string());
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(target)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"loop.mid", "mix.wav", "project.json", "stems"}));
    EXPECT_EQ(bytesAt((target / "mix.wav").string()),
              wavBytes(48000, render(playable(rig.t.loop), *rig.kit, 48000, RenderMode::Loop).mix, 24));

    // After an edit the name is the same: the new export replaces the first.
    rig.t.loop.track("c")->mute = true;
    const std::vector<uint8_t> edited =
        wavBytes(48000, render(playable(rig.t.loop), *rig.kit, 48000, RenderMode::Loop).mix, 24);
    ASSERT_NE(edited, bytesAt((target / "mix.wav").string()));
    ASSERT_TRUE(rig.t.Export(out.str(), message)) << message;
    EXPECT_EQ(message, "Exported to " + target.string());
    EXPECT_EQ(bytesAt((target / "mix.wav").string()), edited);
    EXPECT_EQ(fs::directory_iterator(out.path)->path(), target) << "one folder, nothing temporary";
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 1);
    EXPECT_EQ((std::vector<size_t>{rig.t.undoList.size(), rig.t.redoList.size()}), undoBefore);

    // A failing export again leaves the earlier one whole and nothing
    // temporary beside it.
    const std::vector<std::string> first = tbxtest::tree(out.path);
    rig.t.loop.track("c")->mute = false;
    const tbxtest::LimitedRun again =
        tbxtest::runSizeLimited(8192, [&](std::string& err) { return rig.t.Export(out.str(), err); });
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err.rfind("Export failed: cannot write ", 0), 0u) << again.err;
    EXPECT_EQ(tbxtest::tree(out.path), first);
    EXPECT_EQ(bytesAt((target / "mix.wav").string()), edited);

    // A file of the user's in it keeps it: the export goes beside it.
    { std::ofstream(target / "notes.txt") << "mine"; }
    ASSERT_TRUE(rig.t.Export(out.str(), message)) << message;
    EXPECT_EQ(message, "Exported to " + target.string() + " 2");
    EXPECT_EQ(bytesAt((target / "mix.wav").string()), edited);
    EXPECT_EQ(tbxtest::fileText(target / "notes.txt"), "mine");
    EXPECT_EQ(bytesAt((target.string() + " 2/mix.wav")),
              wavBytes(48000, render(playable(rig.t.loop), *rig.kit, 48000, RenderMode::Loop).mix, 24));

    // A full disk: the failing file is named and nothing is left behind.
    TempDir full;
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(8192, [&](std::string& err) {
        std::string m;
        const bool ok = rig.t.Export(full.str(), m);
        err = m;
        return ok;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Export failed: cannot write ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(".wav"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_TRUE(tbxtest::tree(full.path).empty());

    // A chosen "folder" that is a file.
    const fs::path file = out.path / "a file";
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(rig.t.Export(file.string(), message));
    EXPECT_EQ(message.rfind("Export failed: cannot create ", 0), 0u) << message;

    for (const bool withLoop : {false, true}) {
        Tambrix bare;
        if (withLoop) bare.SetLoop(rig.t.loop);
        EXPECT_FALSE(bare.Export(out.str(), message));
        EXPECT_EQ(message, "Nothing to export yet.");
    }
}

// A library sound is handed to the player at most 40 s long and peaking
// near 0.2, the own transport stops for it, and an unknown id plays nothing.
TEST(CtlExport, AuditionHandsTheSoundToThePlayer) {
    auto kit = std::make_shared<Catalog>();
    Sample lo = tbxtest::playSound("long", 8000 * 41, 0.5f, 1.0e9);  // 41 s at 8 kHz
    lo.rate = 8000;
    kit->setSamples({tbxtest::playSound("kick", 1500, 0.95f, 500), lo});
    Tambrix t;
    t.SetCatalog(kit);
    t.OnReset(48000.0, 512);
    t.player.playing = true;
    HostBlock host;
    host.now = 50.0;
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};

    struct Case {
        const char* id;
        bool plays;
        int frames;
        float peak;
    };
    for (const Case& c : {Case{"kick", true, 1500, 0.95f}, Case{"missing", false, 0, 0.0f},
                          Case{"long", true, 320000, 0.5f}}) {
        SCOPED_TRACE(c.id);
        const uint32_t before = t.player.auditionRequests();
        t.Audition(c.id);
        EXPECT_EQ(t.player.auditionRequests(), before + (c.plays ? 1u : 0u));
        if (!c.plays) continue;
        EXPECT_FALSE(t.player.playing.load());
        t.ProcessBlock(outs, 256, host);
        host.now += 256.0 / 48000.0;
        int voices = 0;
        for (const Voice& v : t.player.voices()) {
            if (!v.active || v.track != kAuditionTrack) continue;
            ++voices;
            EXPECT_EQ(v.frames, c.frames);
            EXPECT_NEAR(v.gainL * c.peak, 0.251f * 0.8f, 1e-5f);
        }
        EXPECT_EQ(voices, 1);
        EXPECT_TRUE(t.player.auditionPlaying());
    }
    // The replaced sounds are kept until no voice can read them.
    EXPECT_EQ(t.auditionCatalog, t.catalog);
    EXPECT_TRUE(t.auditionSounds[0] && t.auditionSounds[1]);
    t.Audition("kick");
    EXPECT_EQ(t.auditionRetired.size(), 1u);
    EXPECT_EQ(t.auditionRetired[0].second->id, "kick");
}

// The script words end to end: a controller on a demo library drags,
// exports, auditions and saves and restores its state; the same script run
// twice prints the same, and a word with bad arguments stops the script with
// its usage.
TEST(CtlExport, ScriptWordsRunAndRepeat) {
    TempDir dir;
    tbxdemo::DemoOptions o;
    o.perGroup = 1;
    o.out = (dir.path / "demo").string();
    tbxdemo::DemoSummary demo;
    std::string error;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(Rules::embedded(), o, demo, error)) << error;
    const fs::path script = dir.path / "script.txt";
    const fs::path state = dir.path / "state.bin";
    const auto run = [&](const std::string& name, const std::string& lines) {
        const fs::path tmp = dir.path / (name + "-tmp");
        fs::create_directories(tmp);
        { std::ofstream(script) << lines; }
        return tbxtest::shell("cd " + tbxtest::quoted(dir.str()) + " && TMPDIR=" + tbxtest::quoted(tmp.string()) +
                              " " + tbxtest::quoted(TBXTOOL_PATH) + " ctl --library " +
                              tbxtest::quoted(demo.libraryDir) + " --script " + tbxtest::quoted(script.string()) +
                              " 2>&1");
    };
    const std::string lines =
        "drag loop wav\n"
        "drag part kick mid\n"
        "drag own last\n"
        "drag part nope wav\n"
        "audition part kick\n"
        "audition nope\n"
        "state save state.bin\n"
        "state load state.bin\n";
    fs::create_directories(dir.path / "a-out");
    const tbxtest::Shell first = run("a", lines + "export a-out\n");
    const tbxtest::Shell second = run("b", lines + "export a-out\n");
    ASSERT_EQ(first.status, 0) << first.out;
    for (const char* expected :
         {"  drag: \"TAMBRIX ", " BPM.wav\" ", "  drag: \"TAMBRIX Kick ", " BPM.mid\" ", "  own drag file: yes",
          "  drag: nothing written", "\" handed to the player", "  audition: \"nope\" nothing to play",
          "  state: ", " bytes read", "status \"Exported to a-out/TAMBRIX "})
        EXPECT_NE(first.out.find(expected), std::string::npos) << expected << "\n" << first.out;
    // The second run exports into the first run's folder, which holds that
    // export already: it is replaced, under the same name.
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "a-out"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(state));

    const tbxtest::Shell bad = run("c", "drag part kick\n");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("usage: drag loop wav|mid"), std::string::npos) << bad.out;
}

}  // namespace
