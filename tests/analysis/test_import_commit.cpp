// Adding reviewed sounds to the user's folder: numbering per group, copies
// that never replace anything, the list of added sounds in its exact text
// form and read back by the next catalog load, a damaged list kept aside,
// a failed write said, calls that take turns; and the review's summary lines.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "analysis/import_commit.h"
#include "demolib/wavwrite.h"
#include "library/audio_file.h"
#include "library/import_analysis.h"
#include "library/name_category.h"
#include "library/catalog.h"
#include "library/wav.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using tbxtest::fileText;

// One shared rulebook for these tests, returned by reference. The group names used below must
// exist in it, or importItems passes the item over instead of adding it.
const Rules& rules() { return Rules::embedded(); }

// A decaying tone; `seed` keeps sounds of one test apart.
tbxdemo::Sound tone(double hz, double seconds, int rate, int seed = 0) {
    // Only the left channel is filled, so the sound is mono unless a test adds a right one. At
    // 0.05 s and 44100 Hz this gives 2205 samples, and the level falls to 1/e of its start after
    // 0.05 s, whatever the rate. The seed is added to the pitch in Hz.
    tbxdemo::Sound s;
    const size_t n = size_t(seconds * rate);
    for (size_t i = 0; i < n; ++i)
        s.left.push_back(float(0.5 * std::sin(2 * M_PI * (hz + seed) * double(i) / rate) * std::exp(-double(i) / (0.05 * rate))));
    return s;
}

// Makes the parent folders first, so a test can name a source in a folder that does not exist yet.
// The stream is a temporary and closes at the end of its statement, so the bytes can be read back
// as soon as this returns.
void putBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A 16-bit mono WAV, as sample packs ship them.
fs::path wavSource(const fs::path& file, int seed = 0) {
    // Different seeds give different samples and so different bytes. The tests that compare a copy
    // with its source rely on this to notice when two sounds were swapped or one overwrote the
    // other.
    putBytes(file, tbxdemo::wavBytes(tone(90, 0.05, 44100, seed), 44100, tbxdemo::WavFormat{}));
    return file;
}

// An item as it stands after a review that accepted it: usable, ticked, and with the category the
// rulebook gives its group. The source "name" is not "you", so the item is stored without the
// confirmed mark. Tests change single fields from here to reach one condition at a time.
ImportItem usable(const fs::path& source, const std::string& group) {
    ImportItem it;
    it.path = source.string();
    it.name = source.filename().string();
    it.ok = true;
    it.checked = true;
    it.group = group;
    it.category = rules().categoryOf(group);
    it.source = "name";
    it.confidence = 80;
    return it;
}

// The current UTC date as YYYY-MM-DD, the form expected in the "added" field of the list. Local
// time would give another day for part of the day in most time zones.
std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Parsing runs with exceptions off: a text that is not JSON gives a discarded value, which is not
// an array, so the checks of the caller fail in the normal way instead of the test ending in a
// throw.
nlohmann::json listIn(const fs::path& folder) {
    return nlohmann::json::parse(fileText(folder / "imported.json"), nullptr, false);
}

// Runs each case in a fresh folder and checks the chosen name, the place and content of the copy,
// and the returned count. The next number is one above the highest .wav of the same group found
// below the folder, but at least 1001.
TEST(ImportCommit, EachSoundTakesTheNextNumberOfItsGroup) {
    struct Case {
        const char* what;
        std::vector<std::string> existing;  // files already below the folder
        std::vector<std::string> groups;    // one item each, in order
        std::vector<std::string> savedAs;   // "" where the copy must fail
    };
    // Worked numbers: an existing 1007 gives 1008, while 12 gives 1001 because numbering starts
    // there. 999999998 still leads to 999999999, the last usable number. With that one taken the
    // group has no number left and its item fails, but another group in the same call still gets
    // 1001. 1000000000 is above the range and is ignored, so the group starts at 1001.
    const std::vector<Case> cases = {
        {"empty folder", {}, {"Kick_House_Classic", "Kick_House_Classic"},
         {"Kick_House_Classic_1001.wav", "Kick_House_Classic_1002.wav"}},
        {"a higher number in any subfolder", {"Old/deeper/Kick_House_Classic_1007.wav"}, {"Kick_House_Classic"},
         {"Kick_House_Classic_1008.wav"}},
        {"a low number alone", {"Kick/Kick_House_Classic_12.wav"}, {"Kick_House_Classic"},
         {"Kick_House_Classic_1001.wav"}},
        {"any case, with name suffixes", {"Kick/kick_house_classic_1010_(35ms)_(D#).WAV"}, {"Kick_House_Classic"},
         {"Kick_House_Classic_1011.wav"}},
        {"other groups and other formats do not count",
         {"Kick/Kick_House_Deep_1050.wav", "Kick/Kick_House_Classic_1500.aif", "Kick/Kick_House_Classic_1400.wav.txt"},
         {"Kick_House_Classic", "Kick_House_Deep"}, {"Kick_House_Classic_1001.wav", "Kick_House_Deep_1051.wav"}},
        {"groups count apart within one call", {}, {"Snap", "Snap_Reverb", "Snap"},
         {"Snap_1001.wav", "Snap_Reverb_1001.wav", "Snap_1002.wav"}},
        {"a number too large for the counter is ignored",
         {"Kick/Kick_House_Classic_99999999999999999999999.wav", "Kick/Kick_House_Classic_1000000000.wav"},
         {"Kick_House_Classic"}, {"Kick_House_Classic_1001.wav"}},
        {"the largest number is still used", {"Kick/Kick_House_Classic_999999998.wav"}, {"Kick_House_Classic"},
         {"Kick_House_Classic_999999999.wav"}},
        {"past the largest number nothing is written", {"Kick/Kick_House_Classic_999999999.wav"},
         {"Kick_House_Classic", "Kick_House_Deep"}, {"", "Kick_House_Deep_1001.wav"}},
        {"an entry that is no file keeps its name: the copy fails, the next item goes on",
         {"Kick/Kick_House_Classic_1001.wav/"}, {"Kick_House_Classic"}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbxtest::TempDir t;
        const fs::path folder = t.path / "My Sounds";
        for (const std::string& e : c.existing) {
            // A trailing slash in the table stands for a directory of that name. It is not counted
            // as a sound, so the numbering still picks 1001, and the copy then fails because the
            // name is taken; no further number is tried.
            if (e.back() == '/') {
                fs::create_directories(folder / e);
            } else {
                fs::create_directories((folder / e).parent_path());
                std::ofstream(folder / e) << "x";
            }
        }
        std::vector<ImportItem> items;
        // The index serves as file name and as seed, so two items of one case never have the same
        // content and a copy put under the wrong name shows up below.
        for (size_t i = 0; i < c.groups.size(); ++i)
            items.push_back(usable(wavSource(t.path / "src" / ("s" + std::to_string(i) + ".wav"), int(i)), c.groups[i]));
        std::string message;
        const int32_t added = importItems(items, folder, rules(), message);
        int32_t want = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].savedAs, c.savedAs[i]);
            // A failed item keeps an empty savedAs and explains itself in its problem text. Only
            // the prefix is compared, since the rest depends on the cause. The continue keeps it
            // out of the expected count.
            if (c.savedAs[i].empty()) {
                EXPECT_EQ(items[i].problem.rfind("copy failed: ", 0), 0u) << items[i].problem;
                continue;
            }
            ++want;
            // Sounds go into a subfolder named after the label of their category, such as "Kick"
            // for KICK, not straight into the user's folder.
            const fs::path placed = folder / categoryLabel(items[i].category) / c.savedAs[i];
            EXPECT_TRUE(fileText(placed) == fileText(items[i].path)) << placed;
        }
        EXPECT_EQ(added, want) << message;
    }
}

// Sends one WAV and one AIFF through the same call, because they take different paths: the first
// is copied byte by byte, the second is decoded and written anew. Both sources must come out of it
// unchanged.
TEST(ImportCommit, WavIsCopiedAsItIsAndAiffBecomes24BitWav) {
    tbxtest::TempDir t;
    const fs::path wav = wavSource(t.path / "src" / "snare 16 bit.wav");
    const fs::path aiff = t.path / "src" / "Conga.aiff";
    // The right channel is the left one inverted at half level. With two equal channels, a
    // conversion that swapped them, mixed them or wrote one twice would still pass.
    tbxdemo::Sound stereo = tone(200, 0.1, 48000);
    stereo.right = stereo.left;
    for (float& v : stereo.right) v *= -0.5f;
    putBytes(aiff, tbxdemo::aiffBytes(stereo, 48000, 16, tbxdemo::AiffKind::aiff));
    const std::string wavBefore = fileText(wav), aiffBefore = fileText(aiff);
    // The modification time is taken before the import and compared at the end. Comparing content
    // alone would miss a source that was rewritten with the same bytes.
    struct stat st0 {};
    ASSERT_EQ(::stat(aiff.c_str(), &st0), 0);

    std::vector<ImportItem> items = {usable(wav, "Snare_Main"), usable(aiff, "Perc_Low")};
    std::string message;
    ASSERT_EQ(importItems(items, t.path / "My Sounds", rules(), message), 2) << message;
    EXPECT_EQ(message, "2 sounds added");

    const fs::path copied = t.path / "My Sounds" / "Snare" / "Snare_Main_1001.wav";
    EXPECT_TRUE(fileText(copied) == wavBefore) << "a WAV keeps every byte, whatever its bit depth";

    const fs::path converted = t.path / "My Sounds" / "Perc" / "Perc_Low_1001.wav";
    // Python's wave module reads the header as a second opinion, independent of the project's own
    // reader. It should print a sample width of 3 bytes, which is 24 bit, then 2 channels, 48000
    // Hz and the frame count of the source.
    const tbxtest::Shell py = tbxtest::shell(
        "PATH=/usr/bin:$PATH python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
        "print(w.getsampwidth(), w.getnchannels(), w.getframerate(), w.getnframes())' " +
        tbxtest::quoted(converted.string()));
    EXPECT_EQ(py.out, "3 2 48000 " + std::to_string(stereo.left.size()) + "\n");
    Sample from, to;
    std::string err;
    ASSERT_TRUE(decodeAudio(aiff.string(), from, err)) << err;
    ASSERT_TRUE(decodeAudio(converted.string(), to, err)) << err;
    // Exact equality is possible because each 16-bit value fits into 24 bits without rounding; no
    // tolerance is needed.
    EXPECT_EQ(to.left, from.left);
    EXPECT_EQ(to.right, from.right) << "both channels, as they were";

    EXPECT_TRUE(fileText(wav) == wavBefore);
    EXPECT_TRUE(fileText(aiff) == aiffBefore);
    struct stat st1 {};
    ASSERT_EQ(::stat(aiff.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_mtime, st0.st_mtime) << "the source is only read";
}

// Each case mixes items that must be ignored with a few chosen ones. Ignored items count neither
// as added nor as failed, and the list file appears only if at least one sound was added.
TEST(ImportCommit, OnlyChosenSoundsAreAddedAndFailuresAreCounted) {
    tbxtest::TempDir t;
    const fs::path good = wavSource(t.path / "src" / "good.wav");
    const fs::path good2 = wavSource(t.path / "src" / "good2.wav", 3);
    const fs::path brokenAiff = t.path / "src" / "broken.aif";
    std::ofstream(brokenAiff) << "FORM and then nothing";
    const fs::path gone = t.path / "src" / "gone.wav";

    // Usable items the commit must pass over without a word.
    const auto passedOver = [&] {
        // Each of these five items breaks one condition: not ticked, not usable, a category that
        // is not the one of its group, no group, and a group unknown to the rulebook. They all
        // point to a good source, so a copy would succeed if the check for that condition were
        // lost.
        std::vector<ImportItem> v;
        ImportItem unticked = usable(good, "Kick_House_Classic");
        unticked.checked = false;
        v.push_back(unticked);
        ImportItem leftOut = usable(good, "Kick_House_Classic");
        leftOut.ok = false;
        leftOut.problem = "Clipping";
        v.push_back(leftOut);
        ImportItem otherCategory = usable(good, "Kick_House_Classic");
        otherCategory.category = "SNARE";
        v.push_back(otherCategory);
        ImportItem noGroup = usable(good, "");
        // Set by hand so that the missing group is the only thing wrong here, rather than whatever
        // category the rulebook returns for an empty name.
        noGroup.category = "KICK";
        v.push_back(noGroup);
        ImportItem unknownGroup = usable(good, "Kick_Not_In_The_Rulebook");
        unknownGroup.category = "KICK";
        v.push_back(unknownGroup);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<fs::path> sources;  // chosen items, all of group Clap_Main
        const char* message;
        bool listWritten;
    };
    // The two failures differ in kind: one source does not exist, the other exists but cannot be
    // decoded as AIFF. Both add to the same failed count. The message has a singular form for one
    // sound, and names failures only if there are some.
    const std::vector<Case> cases = {
        {"one added", {good}, "1 sound added", true},
        {"none added, two failed", {gone, brokenAiff}, "0 sounds added, 2 failed", false},
        {"two added, one failed", {good, gone, good2}, "2 sounds added, 1 failed", true},
        {"nothing chosen", {}, "0 sounds added", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = t.path / (std::string("out ") + c.what);
        std::vector<ImportItem> items = passedOver();
        // Items before this index must be passed over, those from it on are the chosen ones. The
        // two ranges are checked by different rules below.
        const size_t first = items.size();
        for (const fs::path& s : c.sources) items.push_back(usable(s, "Clap_Main"));
        std::string message;
        importItems(items, folder, rules(), message);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(fs::exists(folder / "imported.json"), c.listWritten);
        // Built anew to have the state before the call. The left-out item already carries the
        // problem "Clipping", so comparing with an empty text would be wrong for it.
        const std::vector<ImportItem> untouched = passedOver();
        for (size_t i = 0; i < first; ++i) {
            EXPECT_EQ(items[i].problem, untouched[i].problem) << i;
            EXPECT_EQ(items[i].savedAs, "") << i;
        }
        for (size_t i = first; i < items.size(); ++i) {
            const bool failed = items[i].path == gone.string() || items[i].path == brokenAiff.string();
            EXPECT_EQ(items[i].problem.rfind("copy failed: ", 0) == 0, failed) << items[i].problem;
            EXPECT_EQ(items[i].savedAs.empty(), failed);
        }
        // The chosen items are in group Clap_Main, so a Kick folder could only come from a
        // passed-over item.
        EXPECT_FALSE(fs::exists(folder / "Kick")) << "no passed-over item was copied";
    }

    std::string message;
    // A regular file where a parent folder would have to be, so the user's folder cannot be
    // created. This fails the call as a whole: the message names the folder and the item itself
    // gets no problem text.
    std::ofstream(t.path / "a file") << "x";
    std::vector<ImportItem> items = {usable(good, "Clap_Main")};
    EXPECT_EQ(importItems(items, t.path / "a file" / "My Sounds", rules(), message), 0);
    EXPECT_EQ(message, "Cannot create " + (t.path / "a file" / "My Sounds").string());
    EXPECT_EQ(items[0].problem, "");

    // A rulebook is data: a group that would reach out of the folder is refused.
    Rules odd;
    // The group is entered in this rulebook so that the item gets past the check for unknown
    // groups and reaches the check of the file name. From Mine/Kick, "../../Outside_1001.wav"
    // would land beside Mine, which is where the last check looks.
    odd.inventory["KICK"]["../../Outside"] = 1;
    ImportItem escaping = usable(good, "../../Outside");
    escaping.category = "KICK";
    items = {escaping};
    EXPECT_EQ(importItems(items, t.path / "Mine", odd, message), 0);
    EXPECT_EQ(items[0].problem, "copy failed: not a file name");
    EXPECT_FALSE(fs::exists(t.path / "Outside_1001.wav"));
}

// Compares the whole file as text: keys in alphabetical order, two spaces of indent, no newline at
// the end. Foreign entries survive, even the bare 7 that is no record, although they are laid out
// anew in the same form.
TEST(ImportCommit, TheListIsWrittenInItsOwnTextForm) {
    tbxtest::TempDir t;
    const fs::path folder = t.path / "My Sounds";
    fs::create_directories(folder);
    // An earlier list: its entries stay as they are, the new ones follow.
    std::ofstream(folder / "imported.json") << R"([{"file": "Old_Sound.wav", "zeta": [1, 2]}, 7])";

    ImportItem chosen = usable(wavSource(t.path / "Kïck Ünïcode 124 bpm.wav"), "Kick_House_Classic");
    // The source "you" is what becomes "confirmed": true in the record. The other two items keep
    // "name", and their records lack the key altogether instead of holding false.
    chosen.source = "you";
    chosen.confidence = 100;
    chosen.bpm = 124;
    chosen.note = "D#";
    chosen.genres = {"house", "techno"};
    chosen.genresEdited = true;
    ImportItem suggested = usable(wavSource(t.path / "snare.wav", 1), "Snare_Main");
    // Genres are present but genresEdited is false, so the record has no "genres" key. The next
    // item is the reverse, edited but empty, and is written as an empty array. A reader can thus
    // tell "never set" from "set to none".
    suggested.genres = {"house"};
    // The byte 0xFF is allowed in a Linux file name but is not valid UTF-8, which JSON text
    // requires. The list holds the replacement character U+FFFD, bytes EF BF BD, in its place,
    // while the source is still opened under its real name.
    ImportItem emptied = usable(wavSource(t.path / std::string("clap\xff.wav"), 2), "Clap_Main");
    emptied.genresEdited = true;
    // A float widened to double for the list: 0.1f is not exactly 0.1, so the file shows
    // 0.10000000149011612.
    emptied.bpm = 0.1f;
    std::vector<ImportItem> items = {chosen, suggested, emptied};
    std::string message;
    ASSERT_EQ(importItems(items, folder, rules(), message), 3) << message;

    const std::string d = today();
    const std::string want = R"([
  {
    "file": "Old_Sound.wav",
    "zeta": [
      1,
      2
    ]
  },
  7,
  {
    "added": ")" + d + R"(",
    "bpm": 124.0,
    "category": "KICK",
    "confirmed": true,
    "file": "Kick_House_Classic_1001.wav",
    "genres": [
      "house",
      "techno"
    ],
    "group": "Kick_House_Classic",
    "note": "D#",
    "original": "Kïck Ünïcode 124 bpm.wav"
  },
  {
    "added": ")" + d + R"(",
    "bpm": 0.0,
    "category": "SNARE",
    "file": "Snare_Main_1001.wav",
    "group": "Snare_Main",
    "note": "",
    "original": "snare.wav"
  },
  {
    "added": ")" + d + R"(",
    "bpm": 0.10000000149011612,
    "category": "CLAP",
    "file": "Clap_Main_1001.wav",
    "genres": [],
    "group": "Clap_Main",
    "note": "",
    "original": "clap)" "\xEF\xBF\xBD" R"(.wav"
  }
])";
    EXPECT_EQ(fileText(folder / "imported.json"), want);
}

// The sounds of a commit as the next catalog load sees them.
TEST(ImportCommit, TheNextCatalogLoadTakesConfirmationAndGenres) {
    tbxtest::TempDir t;
    const fs::path library = t.path / "Library", user = t.path / "My Sounds";
    // The library stays empty but has to exist for the scan, so the sounds found below come from
    // the user's folder.
    fs::create_directories(library);
    // Taken from the rulebook rather than spelled out, so the id is sure to be a known one, in
    // contrast to "no_such_style".
    const std::string style = rules().style_order.at(0);
    const auto kickAt = [&](const std::string& name, double hz) {
        const fs::path p = t.path / "src" / name;
        putBytes(p, tbxdemo::wavBytes(tone(hz, 0.3, 44100), 44100, tbxdemo::WavFormat{}));
        return p;
    };
    ImportItem confirmed = usable(kickAt("a.wav", 55), "Kick_House_Classic");
    confirmed.source = "you";
    confirmed.genres = {style, "no_such_style"};
    confirmed.genresEdited = true;
    ImportItem emptied = usable(kickAt("b.wav", 60), "Kick_House_Deep");
    emptied.genresEdited = true;
    ImportItem suggested = usable(kickAt("c.wav", 65), "Kick_House_Afro");
    suggested.genres = {style};
    std::vector<ImportItem> items = {confirmed, emptied, suggested};
    std::string message;
    ASSERT_EQ(importItems(items, user, rules(), message), 3) << message;

    const auto catalog = Catalog::scan(library.string(), rules(), user.string(), 1);
    // Matches by file name alone, because the sounds lie in category subfolders. The returned
    // pointers refer to samples inside the catalog and are valid only as long as it lives.
    const auto find = [&](const std::string& file) -> const Sample* {
        for (const Sample& s : catalog->samples())
            if (fs::path(s.path).filename() == file) return &s;
        return nullptr;
    };
    const Sample* a = find(items[0].savedAs);
    const Sample* b = find(items[1].savedAs);
    const Sample* c = find(items[2].savedAs);
    // An assertion that ends the test here, since the checks below would otherwise follow a null
    // pointer.
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->confirmed);
    EXPECT_FALSE(b->confirmed);
    EXPECT_EQ(a->genres, std::vector<std::string>{style}) << "ids the rulebook lacks are dropped";
    EXPECT_TRUE(b->genresSet);
    EXPECT_TRUE(b->genres.empty()) << "emptied by hand: no genres";
    EXPECT_FALSE(c->genresSet) << "suggested genres are not stored";

    // Only the confirmed sound is a reference of the vote: a new untyped hit
    // near it takes its type from the sound.
    const std::vector<ImportItem> voted = analyseFiles({kickAt("Hit 7.wav", 57)}, rules(), catalog.get(), {});
    ASSERT_EQ(voted.size(), 1u);
    // "sound" means the type came from comparing audio; the name "Hit 7.wav" gives no type. At 57
    // Hz the hit is close to two imported kicks, 55 Hz and 60 Hz, but only the first is confirmed,
    // and the group is taken from it.
    EXPECT_EQ(voted[0].source, "sound");
    EXPECT_EQ(voted[0].category, "KICK");
    EXPECT_EQ(voted[0].group, "Kick_House_Classic");
    EXPECT_EQ(voted[0].confidence, 85);
}

// A list that cannot be read as a JSON array is moved to a backup, and records that can still be
// read on their own go into the new list ahead of the new sound. The damage is not reported as a
// failure: the message stays the usual one and the backup is named in the report.
TEST(ImportCommit, AnUnreadableListIsKeptAsideAndItsReadableRecordsCarriedOver) {
    const std::string old1 = R"({"confirmed": true, "file": "Kick_House_Classic_1001.wav"})";
    const std::string old2 = R"({"file": "Snare_Main_1001.wav", "genres": ["house"]})";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> kept;  // earlier records in the new list
    };
    // A record broken off or holding invalid UTF-8 is dropped without losing its neighbours,
    // before or after it. An object is valid JSON but not a list, so it is set aside too and
    // nothing is carried over from it. The garbage text needs its length of 9 given because it
    // starts with a zero byte. An existing empty file also counts as damaged.
    const std::vector<Case> cases = {
        {"cut short", "[\n  " + old1 + ",\n  " + old2 + ",\n  {\"file\": \"Clap_Ma", {old1, old2}},
        {"one bad entry", "[" + old1 + ", {\"file\": \"bad\xff\"}, " + old2 + "]", {old1, old2}},
        {"a trailing comma", "[" + old1 + ",]", {old1}},
        {"another JSON value", R"({"sounds": [1, 2]})", {}},
        {"not JSON at all", std::string("\x00\x01garbage", 9), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbxtest::TempDir t;
        const fs::path folder = t.path / "My Sounds";
        fs::create_directories(folder);
        // Binary mode and the full string length matter here, as the backup is compared with this
        // text byte for byte, including the zero byte of one case.
        std::ofstream(folder / "imported.json", std::ios::binary) << c.text;
        std::vector<ImportItem> items = {usable(wavSource(t.path / "k.wav"), "Kick_House_Deep")};
        std::string message;
        ImportCommitReport report;
        ASSERT_EQ(importItems(items, folder, rules(), message, &report), 1);
        EXPECT_EQ(message, "1 sound added");
        ASSERT_FALSE(report.backup.empty());
        EXPECT_EQ(report.backup.parent_path(), folder);
        EXPECT_EQ(report.backup.filename().string().rfind("imported.json.broken-", 0), 0u) << report.backup;
        EXPECT_EQ(fileText(report.backup), c.text) << "the damaged file, byte for byte";

        const nlohmann::json list = listIn(folder);
        ASSERT_TRUE(list.is_array());
        // One more than the carried records: nothing is invented for the damaged parts, and the
        // new sound comes last.
        ASSERT_EQ(list.size(), c.kept.size() + 1);
        for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(list[i], nlohmann::json::parse(c.kept[i]));
        EXPECT_EQ(list.back()["file"], "Kick_House_Deep_1001.wav");
    }
}

TEST(ImportCommit, ABackupNeverReplacesAnEarlierOne) {
    tbxtest::TempDir t;
    const fs::path folder = t.path / "My Sounds";
    fs::create_directories(folder);
    // Earlier backups under every name this call could choose in the next
    // few seconds.
    std::set<fs::path> earlier;
    // Backup names carry a UTC time stamp down to the second. Files are made for now and the four
    // seconds after it, so an import that starts promptly finds its first choice taken and has to
    // pick another name.
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 5; ++s) {
        const std::time_t at = now + s;
        std::tm tm{};
        gmtime_r(&at, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        const fs::path b = folder / (std::string("imported.json.broken-") + stamp);
        std::ofstream(b) << "earlier " << s;
        earlier.insert(b);
    }
    std::ofstream(folder / "imported.json") << "[{";
    std::vector<ImportItem> items = {usable(wavSource(t.path / "k.wav"), "Kick_House_Deep")};
    std::string message;
    ImportCommitReport report;
    ASSERT_EQ(importItems(items, folder, rules(), message, &report), 1);
    EXPECT_EQ(earlier.count(report.backup), 0u) << report.backup;
    EXPECT_EQ(fileText(report.backup), "[{");
    // The stamps sort as text in the order of time, so walking the set meets the files in the
    // order they were written, from 0 to 4, and the counter gives the content each must still
    // have.
    int s = 0;
    for (const fs::path& b : earlier) EXPECT_EQ(fileText(b), "earlier " + std::to_string(s++));

    // With nothing added, a damaged list stays as it is.
    std::ofstream(folder / "imported.json") << "[{";
    // The source is missing, so no sound is added and the list needs no new record. The same
    // report object is passed again: its backup path from the first call must be cleared, not left
    // over.
    items[0].path = (t.path / "missing.wav").string();
    ASSERT_EQ(importItems(items, folder, rules(), message, &report), 0);
    EXPECT_TRUE(report.backup.empty());
    EXPECT_EQ(fileText(folder / "imported.json"), "[{");
}

TEST(ImportCommit, AListThatCannotBeWrittenIsSaidAndTheOldOneStays) {
    tbxtest::TempDir t;
    const fs::path folder = t.path / "My Sounds";
    fs::create_directories(folder);
    // 200 records make the list longer than the size limit used below, while a single short sound
    // stays under it.
    nlohmann::json old = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
        old.push_back({{"file", "Kick_House_Classic_" + std::to_string(1001 + i) + ".wav"}, {"note", "a"}});
    const std::string oldText = old.dump(2);
    std::ofstream(folder / "imported.json") << oldText;
    const fs::path source = wavSource(t.path / "k.wav");
    // These two checks guard the setup. If the sound no longer fitted, or the old list did, the
    // limited run would fail at another point or not at all, and the test would prove nothing
    // about saving the list.
    ASSERT_LT(fs::file_size(source), 8192u);
    ASSERT_GT(oldText.size(), 8192u);

    // Room for the sound but not for the longer list, as on a full disk.
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(8192, [&](std::string& err) {
        std::vector<ImportItem> items = {usable(source, "Kick_House_Deep")};
        // The summary is written into err so that it comes back in run.err, where it can be
        // compared after the limited run has ended.
        importItems(items, folder, rules(), err);
        return true;
    });
    // The sound counts as added although the list failed, and the reason is the system's own text
    // for a file over the size limit. The old list must still be complete, so the new one cannot
    // have been written over it in place.
    EXPECT_EQ(run.err, "1 sound added, imported.json not saved: File too large");
    EXPECT_EQ(fileText(folder / "imported.json"), oldText);
    EXPECT_TRUE(fileText(folder / "Kick" / "Kick_House_Deep_1001.wav") == fileText(source));
    // Names starting with a dot are taken as temporary files. The walk covers the subfolders too,
    // as the copied sound goes into one.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        EXPECT_NE(e.path().filename().string()[0], '.') << "no temporary file is left: " << e.path();
}

// Four threads import six sounds each into the same folder and group at once. Without turns, two
// calls could find the same highest number, or each read the old list and write back only its own
// additions.
TEST(ImportCommit, OverlappingCallsTakeTurns) {
    tbxtest::TempDir t;
    const fs::path folder = t.path / "My Sounds";
    constexpr int kCalls = 4, kEach = 6;
    std::vector<std::vector<ImportItem>> batches(kCalls);
    // The seed c * kEach + i runs from 0 to 23 without repeats, so all sounds differ and the
    // comparison below would notice a file overwritten by another call.
    for (int c = 0; c < kCalls; ++c)
        for (int i = 0; i < kEach; ++i)
            batches[size_t(c)].push_back(usable(
                wavSource(t.path / "src" / ("s" + std::to_string(c) + "_" + std::to_string(i) + ".wav"), c * kEach + i),
                "Kick_House_Classic"));
    std::vector<std::thread> threads;
    std::vector<std::string> messages(kCalls);
    // The index is captured by value because the loop changes it while threads are already
    // running. Each thread uses only its own batch and message, and both outer vectors have their
    // final size, so the folder is the only thing the calls compete for.
    for (int c = 0; c < kCalls; ++c)
        threads.emplace_back([&, c] { importItems(batches[size_t(c)], folder, rules(), messages[size_t(c)]); });
    for (std::thread& th : threads) th.join();

    // A set drops duplicates, so 24 names are left only if no number was given twice. With four
    // digits throughout, text order equals number order, and first 1001, last 1024 and 24 names
    // together mean there are no gaps.
    std::set<std::string> names;
    for (int c = 0; c < kCalls; ++c) {
        EXPECT_EQ(messages[size_t(c)], std::to_string(kEach) + " sounds added");
        for (const ImportItem& it : batches[size_t(c)]) {
            names.insert(it.savedAs);
            EXPECT_TRUE(fileText(folder / "Kick" / it.savedAs) == fileText(it.path)) << it.savedAs;
        }
    }
    EXPECT_EQ(names.size(), size_t(kCalls * kEach)) << "every sound its own number";
    EXPECT_EQ(*names.begin(), "Kick_House_Classic_1001.wav");
    EXPECT_EQ(*names.rbegin(), "Kick_House_Classic_" + std::to_string(1000 + kCalls * kEach) + ".wav");
    EXPECT_EQ(listIn(folder).size(), size_t(kCalls * kEach)) << "no call's records were lost";
}

// Checks the text of the review's summary: a total per category, followed by its groups with the
// larger counts first.
TEST(ImportSummary, OneLinePerCategoryWithItsLargestGroups) {
    const auto item = [](const std::string& category, const std::string& group, bool ok = true, bool checked = true) {
        ImportItem it;
        it.category = category;
        it.group = group;
        it.ok = ok;
        it.checked = checked;
        return it;
    };
    struct Case {
        const char* what;
        std::vector<ImportItem> items;
        std::vector<std::string> lines;
    };
    // The group name loses its part up to the first underscore, so Closed_Hat_Basic becomes "Hat
    // Basic", while Snap has none and stays whole. An item without a group is counted under an
    // empty name, which leaves the line ending in a space. With five groups only four are listed
    // and "..." follows, but the total of 5 still includes the fifth. Being usable decides what
    // counts; the tick does not.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"nothing usable", {item("KICK", "Kick_House_Classic", false)}, {}},
        {"larger groups first",
         {item("KICK", "Kick_House_Deep"), item("KICK", "Kick_House_Classic"), item("KICK", "Kick_House_Classic")},
         {"3 kick: 2 House Classic, 1 House Deep"}},
        {"categories in id order, labels in lower case",
         {item("KICK", "Kick_House_Deep"), item("CLOSED_HAT", "Closed_Hat_Basic"), item("CLAP", "Clap_Main")},
         {"1 clap: 1 Main", "1 closed hat: 1 Hat Basic", "1 kick: 1 House Deep"}},
        {"four groups at most, equal counts in name order",
         {item("PERC", "Perc_E"), item("PERC", "Perc_D"), item("PERC", "Perc_C"), item("PERC", "Perc_B"),
          item("PERC", "Perc_A")},
         {"5 perc: 1 A, 1 B, 1 C, 1 D, ..."}},
        {"left out not counted, unticked counted",
         {item("SNARE", "Snare_Main", false), item("SNARE", "Snare_Main", true, false)}, {"1 snare: 1 Main"}},
        {"no group, and a group without an underscore",
         {item("SNAP", ""), item("SNAP", "Snap"), item("SNAP", "Snap")}, {"3 snap: 2 Snap, 1 "}},
    };
    // The category name goes into the failure text because the loop has no scoped trace; a
    // mismatch in one case does not stop the others.
    for (const Case& c : cases) EXPECT_EQ(importSummary(c.items), c.lines) << c.what;
}

}  // namespace
}  // namespace tbx
