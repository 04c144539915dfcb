/*
 * Builds small sample libraries in temporary folders, scans them and compares the catalog and its
 * report with exact lists. The scan finds the files, gives each a group by name, folder or legacy
 * table, analyses the audio and records what it left out and why. Library files come before those
 * of the user folder, and an id that is already taken is not added again. The thread counts differ
 * between the scans, yet the expected order is always by path and never by which file was finished
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "rules/rules.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::fileSha;
using scantest::TempDir;
using scantest::writeText;
using scantest::writeTone;

// Lists the ids in catalog order, so a comparison checks both which samples were taken and where
// they stand.
std::vector<std::string> ids(const Catalog& c) {
    std::vector<std::string> out;
    for (const Sample& s : c.samples()) out.push_back(s.id);
    return out;
}

// Rules for a version 2 library with four groups. The numbers in the inventory are the sounds
// expected per group, which the scan compares with what it finds.
Rules rules2() {
    Rules r;
    r.library_version = 2;
    r.inventory = {{"KICK", {{"Kick_House_Classic", 3}}},
                   {"CLAP", {{"Clap_Main", 1}}},
                   {"PERC", {{"Perc_Low", 1}}},
                   {"SNARE", {{"Snare_Main", 1}}}};
    // Two kinds of folder rule: a file in a bank folder gets its group silently, while one in a
    // group folder also leaves a note in the report.
    r.folder_banks = {{"Clap Main", "Clap_Main"}};
    r.group_folders = {{"Misc", "Perc_Low"}};
    // The misspelling is deliberate. A file whose name carries it must still reach the properly
    // spelled group.
    r.name_aliases = {{"kick_hosue_classic", "Kick_House_Classic"}};
    r.ignored_folders = {"zfx_textures"};
    r.styles = {{"tech_house", {}}, {"deep_house", {}}};
    return r;
}

// Gives each reason for taking or refusing a file one example, and then checks that each one lands
// in the right list of the report or in none.
TEST(LibraryScan, NamingSkipsAndReportInPathOrder) {
    TempDir lib;
    const fs::path& L = lib.path;
    writeTone(L / "Kick/Kick House Classic/Kick_House_Classic_01.wav", 60);
    writeTone(L / "Another/Kick_House_Classic_01.WAV", 61);             // same id, earlier in path order
    writeTone(L / "Kick/._Kick_House_Classic_02.wav", 62);              // hidden
    writeTone(L / "Kick/Kick_House_Classic_03.wave", 63);               // not .wav
    writeTone(L / "lib2:Kick_House_Classic_04.wav", 64);                // reserved
    writeTone(L / "zfx_textures/Kick_House_Classic_05.wav", 65);        // ignored folder
    writeTone(L / "Kick/Kick_House_Classic_06_(750ms).wav", 66);        // taken, with a note
    writeText(L / "Kick/Kick_House_Classic_07.wav", "not audio");       // unreadable
    writeText(L / "A/Kick_House_Classic_08.wav", "broken");             // first of its id fails ...
    writeTone(L / "B/Kick_House_Classic_08.wav", 68);                   // ... so this one stands in
    writeTone(L / "Clap Main/MyClap.wav", 70);                          // folder bank
    writeTone(L / "Misc/Thing.wav", 71);                                // group folder, with a note
    writeTone(L / "Kick/kick_hosue_classic_9.wav", 72);                 // alias
    writeTone(L / "Kick/Whatever.wav", 73);                             // no group
    writeText(L / "notes.txt", "x");

    const auto c = Catalog::scan(lib.str(), rules2(), "", 3);
    EXPECT_EQ(c->version, 2);
    // The order follows the folders Another, B, Clap Main, Kick and Misc. Within Kick the capital
    // K sorts before the small k of the alias.
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"Kick_House_Classic_01", "Kick_House_Classic_08", "MyClap",
                                                 "Kick_House_Classic_06_(750ms)", "kick_hosue_classic_9", "Thing"}));
    // Two files share this id and the one under Another comes first by path. The other is dropped
    // without any message.
    EXPECT_NE(c->samples()[0].path.find("Another"), std::string::npos);
    // The file under A has the same id but cannot be read. A failed file must not block its id, so
    // the one under B takes the place.
    EXPECT_NE(c->samples()[1].path.find("/B/"), std::string::npos);
    EXPECT_EQ(c->samples()[2].group, "Clap_Main");
    EXPECT_EQ(c->samples()[2].category, "CLAP");
    EXPECT_EQ(c->samples()[4].group, "Kick_House_Classic");
    EXPECT_EQ(c->samples()[5].group, "Perc_Low");

    const ScanReport& r = c->report;
    EXPECT_EQ(r.total, 6);
    // The four are 01, 08, 06 and the file that came in through the alias.
    EXPECT_EQ(r.groups.at("Kick_House_Classic"), 4);
    EXPECT_EQ(r.unnamed, (std::vector<std::string>{"Whatever.wav"}));
    // The broken 08 is still reported although another file stood in for it. It comes before 07
    // because A sorts before Kick, even though only file names are shown.
    EXPECT_EQ(r.unreadable, (std::vector<std::string>{"Kick_House_Classic_08.wav: not a RIFF/WAVE file",
                                                      "Kick_House_Classic_07.wav: not a RIFF/WAVE file"}));
    EXPECT_EQ(r.notes, (std::vector<std::string>{"Kick_House_Classic_06_(750ms).wav: pre-transient over 500 ms, not applied",
                                                 "Thing.wav: placed by its folder",
                                                 "lib2:Kick_House_Classic_04.wav: rename it (\"lib2:\" is reserved)"}));
    // Only groups whose count differs are listed. Clap_Main and Perc_Low each found the one sound
    // they expect and are left out.
    EXPECT_EQ(r.counts, (std::vector<std::string>{"Kick_House_Classic expected 3, found 4", "Snare_Main expected 1, found 0"}));
    EXPECT_GE(r.seconds, 0.0);

    // Every sound is analysed, released and findable.
    for (const Sample& s : c->samples()) {
        // The audio is released once it has been analysed, so only the values drawn from it
        // remain: length, hash, features and gain.
        EXPECT_TRUE(s.pcmDropped);
        EXPECT_TRUE(s.left.empty());
        EXPECT_GT(s.frames, 0u);
        EXPECT_NE(s.audioHash, 0u);
        EXPECT_EQ(s.features.size(), 39u);
        EXPECT_GT(s.gain, 0.05f);
    }
    // byId gives the position in samples(), and Thing is the last of six.
    EXPECT_EQ(c->byId("Thing"), 5);
    EXPECT_EQ(c->groupSize("Kick_House_Classic"), 4);
}

// Turns the version 2 rules into version 3 rules, where `folders` takes the place of both older
// kinds of folder rule.
Rules rules3() {
    Rules r = rules2();
    r.library_version = 3;
    r.inventory = {{"CLAP", {{"Clap_HH_Classic", 1}}}, {"SHAKER", {{"Shaker_Fast", 1}}}, {"KICK", {{"Kick_Bass", 1}}}};
    r.folder_banks.clear();
    r.group_folders.clear();
    // The keys are in lower case with spaces. A rule either names one group for the whole folder,
    // as for kick bass, or leaves that empty and picks the group by the beginning of the file
    // name, as for shaker mix.
    r.folders = {{"shaker/shaker mix", {"", {{"shaker_fast", "Shaker_Fast"}}}},
                 {"kick/kick bass", {"Kick_Bass", {}}}};
    // Each entry holds a category, a group and a home. Without a group the sound is kept but
    // hidden, and with one it is shown like any other.
    r.legacy = {{"Clap_Classic_18", {"CLAP", "", "Clap_HH_Classic"}}, {"Kick_Old_1", {"KICK", "Kick_Bass", ""}}};
    // The library below holds only one hidden sound, so the report has to mention the difference.
    r.legacy_hidden_total = 2;
    return r;
}

TEST(LibraryScan, VersionThreeLayoutAndLegacy) {
    TempDir lib;
    const fs::path& L = lib.path;
    // This file marks the folder as a version 3 library, which makes the scan switch to the
    // library3_rules set further down.
    writeText(L / "library.json", R"({"product": "tambrix-library", "library": 3})");
    writeTone(L / "Legacy/Clap_Classic_18.wav", 80);
    writeTone(L / "Legacy/Kick_Old_1.wav", 81);
    writeTone(L / "Legacy/Other_1.wav", 82);
    writeTone(L / "Shaker/Shaker_Mix/Shaker_Fast_12.wav", 83);
    writeTone(L / "Shaker/Shaker  Mix/Shaker_Slow_12.wav", 84);  // same rule, no fitting prefix
    writeTone(L / "KICK/kick_bass/Any Name.wav", 85);
    writeTone(L / "Nowhere/Kick_Bass_3.wav", 86);

    Rules base = rules2();
    base.library3_rules = std::make_shared<const Rules>(rules3());
    const auto c = Catalog::scan(lib.str(), base, "", 2);
    EXPECT_EQ(c->version, 3);
    // Any Name is taken although its name says nothing, because its folder decides. KICK/kick_bass
    // meets the rule for "kick/kick bass" despite the capitals and the underscore.
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"Any Name", "Clap_Classic_18", "Kick_Old_1", "Shaker_Fast_12"}));
    const Sample& hidden = c->samples()[1];
    EXPECT_TRUE(hidden.legacyHidden);
    // A hidden sound is put into the group Legacy, and the group it belongs to is kept apart in
    // `home`.
    EXPECT_EQ(hidden.group, "Legacy");
    EXPECT_EQ(hidden.category, "CLAP");
    EXPECT_EQ(hidden.home, "Clap_HH_Classic");
    EXPECT_FALSE(c->samples()[2].legacyHidden);
    EXPECT_EQ(c->samples()[2].group, "Kick_Bass");
    EXPECT_EQ(c->samples()[3].group, "Shaker_Fast");
    EXPECT_EQ(c->samples()[3].shaker, 1);

    const ScanReport& r = c->report;
    EXPECT_EQ(r.legacyHidden, 1);
    EXPECT_EQ(r.legacyShown, 1);
    // Hidden sounds are not counted as a group. They have their own line in the counts instead.
    EXPECT_EQ(r.groups.count("Legacy"), 0u);
    // The two are Any Name, placed by its folder, and Kick_Old_1, placed by the legacy table.
    EXPECT_EQ(r.groups.at("Kick_Bass"), 2);
    // Kick_Bass_3 begins with a listed group but lies in a folder without a rule, so its name does
    // not help it here. The entries show the path within the library and not just the file name.
    EXPECT_EQ(r.unnamed, (std::vector<std::string>{"Legacy/Other_1.wav", "Nowhere/Kick_Bass_3.wav",
                                                   "Shaker/Shaker  Mix/Shaker_Slow_12.wav"}));
    // Clap_HH_Classic counts as found 0 although it is the home of the hidden clap, since a hidden
    // sound does not fill its home group.
    EXPECT_EQ(r.counts, (std::vector<std::string>{"Clap_HH_Classic expected 1, found 0", "Kick_Bass expected 1, found 2",
                                                  "Legacy expected 2 hidden, found 1"}));

    // No folder, no sounds and no message, whatever lies in the working folder.
    for (const std::string& none : {std::string(), (L / "missing").string(), (L / "library.json").string()}) {
        const auto empty = Catalog::scan(none, base, "", 2);
        EXPECT_TRUE(empty->samples().empty());
        EXPECT_TRUE(empty->report.unreadable.empty());
        EXPECT_TRUE(empty->report.unnamed.empty());
    }

    // Without a library-3 variant the same folder is read with the base rules.
    const auto plain = Catalog::scan(lib.str(), rules2(), "", 2);
    EXPECT_EQ(plain->version, 2);
}

// Covers a second folder with the user's own sounds, together with the choices stored beside them
// in imported.json.
TEST(LibraryScan, UserFolderAndImportedChoices) {
    TempDir lib, user;
    writeTone(lib.path / "Kick_House_Classic_1.wav", 90);
    writeTone(user.path / "Kick_House_Classic_1.wav", 91);  // id already in the library
    writeTone(user.path / "Kick_House_Classic_7.wav", 92);
    writeTone(user.path / "Snare_Main_3.wav", 93);
    writeTone(user.path / "Clap_Main_4.wav", 94);
    writeTone(user.path / "Sub/Perc_Low_5.wav", 95);
    writeTone(user.path / "mykick.wav", 96);                // no group: skipped silently
    writeTone(user.path / "Misc/Thing.wav", 97);            // folder rules are the library's only
    // The list mixes good entries with wrong types, an unknown style, a repeated file, an entry
    // without a file and values that are no entries at all. A bad item must cost only itself, not
    // the rest of the list.
    writeText(user.path / "imported.json", R"([
        {"file": "Snare_Main_3.wav", "genres": ["tech_house", "no_such_style", 7], "confirmed": true},
        {"file": "Clap_Main_4.wav", "genres": [], "confirmed": "yes"},
        {"file": "Kick_House_Classic_7.wav", "genres": ["deep_house"]},
        {"file": "Kick_House_Classic_7.wav", "genres": ["tech_house"], "confirmed": true},
        {"genres": ["tech_house"]}, 5, "x"
    ])");

    const auto c = Catalog::scan(lib.str(), rules2(), user.str(), 4);
    // The library sound comes first and keeps its id, so the user file of the same name is
    // dropped. The others follow by path, with the subfolder last.
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"Kick_House_Classic_1", "Clap_Main_4", "Kick_House_Classic_7",
                                                 "Snare_Main_3", "Perc_Low_5"}));
    EXPECT_FALSE(c->samples()[0].user);
    EXPECT_TRUE(c->samples()[1].user);
    const ScanReport& r = c->report;
    EXPECT_EQ(r.userSounds, 4);
    EXPECT_EQ(r.total, 5);
    // A user file without a group is no fault in the library, so neither mykick.wav nor
    // Misc/Thing.wav is reported.
    EXPECT_TRUE(r.unnamed.empty());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.groups.at("Kick_House_Classic"), 1);  // user sounds are not counted per group

    const Sample& snare = c->samples()[static_cast<size_t>(c->byId("Snare_Main_3"))];
    EXPECT_TRUE(snare.confirmed);
    EXPECT_TRUE(snare.genresSet);
    // The unknown style and the number are removed and the known style stays.
    EXPECT_EQ(snare.genres, (std::vector<std::string>{"tech_house"}));
    const Sample& clap = c->samples()[static_cast<size_t>(c->byId("Clap_Main_4"))];
    // The text "yes" is not a JSON true, so it does not confirm the sound.
    EXPECT_FALSE(clap.confirmed);
    EXPECT_TRUE(clap.genresSet);
    // An empty list that was set means no style at all. That differs from perc below, which has no
    // list and is allowed everywhere.
    EXPECT_FALSE(allowedInStyle(clap, "tech_house"));
    const Sample& kick = c->samples()[static_cast<size_t>(c->byId("Kick_House_Classic_7"))];
    EXPECT_TRUE(kick.confirmed);
    EXPECT_EQ(kick.genres, (std::vector<std::string>{"tech_house"}));  // the later entry wins
    const Sample& perc = c->samples()[static_cast<size_t>(c->byId("Perc_Low_5"))];
    EXPECT_FALSE(perc.genresSet);
    EXPECT_TRUE(allowedInStyle(perc, "anything"));

    // A broken file is ignored as a whole.
    writeText(user.path / "imported.json", R"([{"file": "Snare_Main_3.wav", "confirmed": true})");
    const auto broken = Catalog::scan(lib.str(), rules2(), user.str(), 1);
    for (const Sample& s : broken->samples()) {
        EXPECT_FALSE(s.confirmed);
        EXPECT_FALSE(s.genresSet);
    }

    // The library given as its own user folder is scanned once.
    writeText(lib.path / "imported.json", R"([{"file": "Kick_House_Classic_1.wav", "confirmed": true}])");
    // The added "." makes the path text differ from the library's, so comparing plain strings
    // would not show that both are the same folder.
    const auto same = Catalog::scan(lib.str(), rules2(), (lib.path / "." ).string(), 1);
    EXPECT_EQ(same->samples().size(), 1u);
    EXPECT_EQ(same->report.userSounds, 0);
    // The choices are not read either, because the folder counts as the library and not as a user
    // folder.
    EXPECT_FALSE(same->samples()[0].confirmed);
}

// Whether a user file came in through the import is its own fact: an entry
// without "confirmed" (or with it false) still lists the file, while a file
// merely dropped into the folder, a library file of the same name and every
// file of an unreadable list are not listed.
TEST(LibraryScan, ListedMarksEveryUserFileNamedInImported) {
    TempDir lib, user;
    writeTone(lib.path / "Kick_House_Classic_1.wav", 90);
    writeTone(user.path / "Kick_House_Classic_7.wav", 92);
    writeTone(user.path / "Snare_Main_3.wav", 93);
    writeTone(user.path / "Sub/Clap_Main_4.wav", 94);
    writeTone(user.path / "Perc_Low_5.wav", 95);
    writeText(user.path / "imported.json", R"([
        {"file": "Snare_Main_3.wav", "confirmed": true},
        {"file": "Kick_House_Classic_7.wav"},
        {"file": "Clap_Main_4.wav", "confirmed": false},
        {"file": "Kick_House_Classic_1.wav", "confirmed": true},
        {"file": ["Perc_Low_5.wav"]}, {"name": "Perc_Low_5.wav"}
    ])");
    struct Case {
        const char* id;
        bool listed, confirmed;
    };
    const Case cases[] = {
        {"Kick_House_Classic_1", false, false},  // a library file is never the user's import
        {"Kick_House_Classic_7", true, false},
        {"Snare_Main_3", true, true},
        {"Clap_Main_4", true, false},             // matched by file name, in a subfolder
        {"Perc_Low_5", false, false},             // only entries whose "file" is a text count
    };
    const auto c = Catalog::scan(lib.str(), rules2(), user.str(), 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        const int32_t i = c->byId(k.id);
        // The test has to end here on a negative index, because the cast to size_t below would
        // turn it into a huge position.
        ASSERT_GE(i, 0);
        EXPECT_EQ(c->samples()[size_t(i)].listed, k.listed);
        EXPECT_EQ(c->samples()[size_t(i)].confirmed, k.confirmed);
    }

    writeText(user.path / "imported.json", R"([{"file": "Snare_Main_3.wav"})");
    // Held in a variable: a range-for over a member of the returned pointer
    // would read the catalog after the pointer had freed it.
    const auto rescanned = Catalog::scan(lib.str(), rules2(), user.str(), 1);
    for (const Sample& s : rescanned->samples()) EXPECT_FALSE(s.listed);
}

// Covers links.json, which gives a sound a second name without a second file. Each refused entry
// breaks a different rule, and most of them must leave their own message.
TEST(LibraryScan, LinksAndTheAudioSizeLimit) {
    TempDir lib;
    const fs::path& L = lib.path;
    writeTone(L / "Kick/Kick_House_Classic_1.wav", 100);
    writeTone(L / "Kick/Kick_House_Classic_2.wav", 101);
    // Larger than any audio file the scan reads: refused before reading.
    writeText(L / "Huge/Kick_House_Classic_9.wav", "RIFF");
    // The file grows to one byte over 64 * 1024 * 1024. It holds no real audio, so the report must
    // give its size as the reason and not a bad format.
    fs::resize_file(L / "Huge/Kick_House_Classic_9.wav", 67108864 + 1);
    const std::string sha1 = fileSha(L / "Kick/Kick_House_Classic_1.wav");
    // A folder link inside the library that leads out of it.
    TempDir elsewhere;
    // This is the same tone as Kick_House_Classic_1, and its link below carries that file's
    // digest. The digest is thus no ground for refusing it, which leaves only its place outside
    // the library.
    writeTone(elsewhere.path / "Kick_House_Classic_1.wav", 100);
    fs::create_directory_symlink(elsewhere.path, L / "Out");
    // It has the length of a SHA-256 digest in hex but belongs to none of the files.
    const std::string bogus(64, 'a');
    // The first entry for a path wins, so the second one for 3 is passed over. The entry for 1 is
    // ignored as well, since a real file already has that name. Neither leaves a message.
    writeText(L / "links.json", R"({"schema": "tambrix.library-links.v1", "links": [
        {"path": "Kick/Kick_House_Classic_3.wav", "audio": "Kick/Kick_House_Classic_1.wav", "sha256": ")" + sha1 + R"("},
        {"path": "Kick/Kick_House_Classic_3.wav", "audio": "Kick/Kick_House_Classic_2.wav", "sha256": ")" + bogus + R"("},
        {"path": "Kick/Kick_House_Classic_4.wav", "audio": "Kick/Kick_House_Classic_2.wav", "sha256": ")" + bogus + R"("},
        {"path": "Kick/Kick_House_Classic_5.wav", "audio": "Kick/Gone.wav", "sha256": ")" + bogus + R"("},
        {"path": "Kick/Kick_House_Classic_6.wav", "audio": "Huge/Kick_House_Classic_9.wav", "sha256": ")" + bogus + R"("},
        {"path": "Kick/Kick_House_Classic_8.wav", "audio": "Out/Kick_House_Classic_1.wav", "sha256": ")" + sha1 + R"("},
        {"path": "Kick/Kick_House_Classic_1.wav", "audio": "Kick/Kick_House_Classic_2.wav", "sha256": ")" + bogus + R"("},
        {"path": "../Kick_House_Classic_7.wav", "audio": "Kick/Kick_House_Classic_2.wav", "sha256": ")" + bogus + R"("}
    ]})");

    Rules r = rules2();
    const auto c = Catalog::scan(lib.str(), r, "", 2);
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"Kick_House_Classic_1", "Kick_House_Classic_2", "Kick_House_Classic_3"}));
    const Sample& linked = c->samples()[2];
    // `path` is the file that holds the audio, and `linkPath` is the place the sound would have as
    // a file of its own. The id comes from the link, the audio hash from the real file.
    EXPECT_EQ(linked.path, (L / "Kick/Kick_House_Classic_1.wav").string());
    EXPECT_EQ(linked.linkPath, (L / "Kick/Kick_House_Classic_3.wav").string());
    EXPECT_EQ(linked.audioHash, c->samples()[0].audioHash);
    // Messages about links come first and use paths within the library. The oversized file itself
    // follows with its bare name, although Huge would sort before Kick.
    EXPECT_EQ(c->report.unreadable,
              (std::vector<std::string>{
                  "links.json: an unsafe entry ../Kick_House_Classic_7.wav",
                  "Kick/Kick_House_Classic_4.wav: its audio Kick/Kick_House_Classic_2.wav is another file",
                  "Kick/Kick_House_Classic_5.wav: its audio Kick/Gone.wav is missing",
                  "Kick/Kick_House_Classic_6.wav: its audio Huge/Kick_House_Classic_9.wav is over 64 MB",
                  "Kick/Kick_House_Classic_8.wav: its audio Out/Kick_House_Classic_1.wav is outside the library",
                  "Kick_House_Classic_9.wav: file over 64 MB",
              }));
}

}  // namespace
}  // namespace tbx
