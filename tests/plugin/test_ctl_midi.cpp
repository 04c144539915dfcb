// MIDI file import and the note map commands: files that cannot be read are
// refused before anything changes, imports the loop refuses take their undo
// entry back exactly, a good file (up to the size cap) becomes locked
// rhythms, and the note map switches and renumbers with one undo entry.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "../model/midi_bytes.h"
#include "ctl_rig.h"
#include "model/midi_file.h"
#include "model/notes.h"

namespace {

using namespace tbx;
using tbxtest::CtlRig;
using tbxtest::TempDir;

void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Two bars of kicks on the quarters on the fixed map's kick note.
std::vector<uint8_t> kickFile() {
    midibytes::Track t;
    t.tempo(0, 500000).timeSig(0, 4, 2);
    for (int q = 0; q < 8; ++q) t.on(q == 0 ? 0 : 96, 60, 110);
    t.end(96);
    return midibytes::smf(96, {t});
}

// The same file grown to exactly `size` bytes by a chunk the reader skips.
std::vector<uint8_t> paddedTo(size_t size) {
    std::vector<uint8_t> b = kickFile();
    const size_t body = size - b.size() - 8;
    midibytes::append(b, midibytes::chunk("XPAD", std::vector<uint8_t>(body, 0x55)));
    return b;
}

struct Lists {
    std::vector<std::string> undo, redo;
};
Lists lists(const Tambrix& t) {
    Lists l;
    for (const Loop& x : t.undoList) l.undo.push_back(x.toJson(0));
    for (const Loop& x : t.redoList) l.redo.push_back(x.toJson(0));
    return l;
}

// A rig whose last edit was undone: a refused import must keep the redo
// entry as well as the undo list.
void withRedo(CtlRig& r) {
    r.t.SetBpm(121.0f);
    r.t.SetBpm(122.0f);
    r.t.Undo();
    ASSERT_EQ(r.t.redoList.size(), 1u);
}

// The import refused with `says` as message and status, the loop and both
// lists as they were.
void expectRefused(CtlRig& r, const std::string& path, const std::string& says) {
    const std::string before = r.json();
    const Lists was = lists(r.t);
    std::string message;
    EXPECT_FALSE(r.t.ImportMidi(path, message));
    EXPECT_EQ(message, says);
    EXPECT_EQ(r.t.status, says);
    EXPECT_EQ(r.json(), before);
    EXPECT_EQ(lists(r.t).undo, was.undo);
    EXPECT_EQ(lists(r.t).redo, was.redo);
}

TEST(CtlMidi, FilesThatCannotBeReadAreRefusedBeforeAnythingChanges) {
    TempDir dir;
    const auto at = [&](const char* name) { return (dir.path / name).string(); };
    const std::string text = "hello, MIDI file\n";
    writeBytes(at("text.mid"), std::vector<uint8_t>(text.begin(), text.end()));
    writeBytes(at("empty.mid"), {});
    writeBytes(at("big.mid"), paddedTo(kMidiMaxBytes + 1));
    std::vector<uint8_t> cut = kickFile();
    cut.resize(cut.size() - 10);
    writeBytes(at("cut.mid"), cut);
    ASSERT_EQ(::mkfifo(at("pipe.mid").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"no such file", at("missing.mid"), "Couldn't open the MIDI file."},
        {"a folder", dir.str(), "Couldn't open the MIDI file."},
        {"a pipe", at("pipe.mid"), "Couldn't open the MIDI file."},
        {"one byte over the cap", at("big.mid"), "The MIDI file is too big."},
        {"a text file", at("text.mid"), "That is not a MIDI file."},
        {"an empty file", at("empty.mid"), "That is not a MIDI file."},
        {"cut short", at("cut.mid"), "The MIDI file is cut short."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        withRedo(r);
        expectRefused(r, c.path, c.says);
    }
}

TEST(CtlMidi, ImportNeedsALoopACatalogAndRulesForTheGenre) {
    TempDir dir;
    const std::string file = (dir.path / "kick.mid").string();
    writeBytes(file, kickFile());
    std::string message;

    CtlRig none(false);
    EXPECT_FALSE(none.t.ImportMidi(file, message));
    EXPECT_EQ(message, "Make a loop first.");
    EXPECT_FALSE(none.t.hasLoop);

    CtlRig built;
    Tambrix noCatalog;
    noCatalog.SetLoop(built.t.loop);
    message.clear();
    EXPECT_FALSE(noCatalog.ImportMidi(file, message));
    EXPECT_EQ(message, "Make a loop first.");

    built.t.loop.genre = "no_such_style";
    const std::string before = built.json();
    message.clear();
    EXPECT_FALSE(built.t.ImportMidi(file, message));
    EXPECT_EQ(message, "Make a loop first.");
    EXPECT_EQ(built.json(), before);
    EXPECT_TRUE(built.t.undoList.empty());
}

// The loop refuses the file after the undo entry was made: the entry goes
// again and the redo list comes back.
TEST(CtlMidi, AnImportTheLoopRefusesLeavesTheListsAsTheyWere) {
    TempDir dir;
    const std::string kicks = (dir.path / "kick.mid").string();
    writeBytes(kicks, kickFile());
    midibytes::Track silent;
    silent.tempo(0, 500000).end(384);
    const std::string empty = (dir.path / "silent.mid").string();
    writeBytes(empty, midibytes::smf(96, {silent}));

    struct Case {
        const char* name;
        std::string path;
        int bars;
        const char* says;
    };
    const Case cases[] = {
        {"a meter the import cannot take", kicks, 1, "This loop's meter can't take a MIDI file."},
        {"a file without notes", empty, 2, "The MIDI file has no notes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        withRedo(r);
        r.t.loop.bars = c.bars;
        expectRefused(r, c.path, c.says);
    }
}

TEST(CtlMidi, AFileOfExactlyTheCapIsImportedAsLockedRhythm) {
    TempDir dir;
    const std::string file = (dir.path / "full.mid").string();
    writeBytes(file, paddedTo(kMidiMaxBytes));
    ASSERT_EQ(std::filesystem::file_size(file), kMidiMaxBytes);
    CtlRig r;
    withRedo(r);
    const std::string before = r.json();
    const size_t undo = r.t.undoList.size();
    std::string message;
    ASSERT_TRUE(r.t.ImportMidi(file, message)) << message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(r.t.status, message);
    ASSERT_EQ(r.t.undoList.size(), undo + 1);
    EXPECT_EQ(r.t.undoList.back().toJson(0), before);
    EXPECT_TRUE(r.t.redoList.empty());
    const Track* kick = nullptr;
    for (const Track& t : r.t.loop.tracks)
        if (t.role == Role::Kick) kick = &t;
    ASSERT_NE(kick, nullptr);
    EXPECT_TRUE(kick->lock_midi);
    std::vector<int> steps;
    for (const Note& n : kick->notes) steps.push_back(n.step);
    EXPECT_EQ(steps, (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
}

TEST(CtlMidi, NoteMapSwitchesOnlyBetweenTheTwoMaps) {
    struct Case {
        const char* name;
        int from, to;
        const char* says;  // "": nothing happens
    };
    const Case cases[] = {
        {"fixed to compact", 0, 1, "Compact notes: the parts from C5 up in their order. Each keeps its note."},
        {"compact to fixed", 1, 0,
         "Fixed notes: every kind of part has its own note (Kick C5, Clap C#5, Snare D5 ...)."},
        {"compact again", 1, 1, ""},
        {"fixed again", 0, 0, ""},
        {"no such map", 0, 2, ""},
        {"below the maps", 1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlRig r;
        setNoteMap(r.t.loop, c.from);
        const std::string before = r.json();
        const size_t undo = r.t.undoList.size();
        r.t.status.clear();
        r.t.SetNoteMap(c.to);
        EXPECT_EQ(r.t.status, c.says);
        if (std::string(c.says).empty()) {
            EXPECT_EQ(r.json(), before);
            EXPECT_EQ(r.t.undoList.size(), undo);
            continue;
        }
        EXPECT_EQ(r.t.loop.note_map, c.to);
        EXPECT_EQ(r.t.loop.note_slots.empty(), c.to == 0);
        ASSERT_EQ(r.t.undoList.size(), undo + 1);
        EXPECT_EQ(r.t.undoList.back().toJson(0), before);
    }
}

// Compact notes keep their numbers when a part goes; renumbering closes the
// gap. On the fixed map it does nothing at all.
TEST(CtlMidi, RenumberingClosesTheGapsOfTheCompactMapOnly) {
    CtlRig r;
    ASSERT_GE(r.t.loop.tracks.size(), 3u);
    const std::string fixed = r.json();
    r.t.status.clear();
    r.t.RenumberNotes();
    EXPECT_EQ(r.json(), fixed);
    EXPECT_TRUE(r.t.undoList.empty());
    EXPECT_EQ(r.t.status, "");

    r.t.SetNoteMap(1);
    r.t.loop.tracks.erase(r.t.loop.tracks.begin());
    syncNoteSlots(r.t.loop);
    const std::vector<int> gapped = trackNotes(r.t.loop);
    ASSERT_EQ(gapped.front(), 61);
    const size_t undo = r.t.undoList.size();
    r.t.RenumberNotes();
    EXPECT_EQ(r.t.status, "Notes numbered again from C5 in the order of the parts.");
    EXPECT_EQ(r.t.undoList.size(), undo + 1);
    const std::vector<int> notes = trackNotes(r.t.loop);
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i], 60 + static_cast<int>(i)) << i;
}

}  // namespace
