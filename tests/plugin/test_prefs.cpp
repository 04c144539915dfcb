#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "plugin/prefs.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using tbxtest::TempDir;

constexpr int64_t kNow = 1700000000;

Prefs readText(const TempDir& dir, const std::string& text, int64_t now = kNow) {
    const fs::path p = dir.path / "prefs.json";
    EXPECT_EQ(writeFileAtomic(p, text, false), "");
    return readPrefs(p, now);
}

// Files that are not a preferences object at all give every default, the
// update result included.
TEST(ReadPrefs, WhatIsNotAnObjectGivesEveryDefault) {
    TempDir dir;
    const Prefs defaults;
    EXPECT_TRUE(defaults.updates);
    EXPECT_TRUE(defaults.useLibraries);
    EXPECT_FALSE(defaults.tipsSeen);
    EXPECT_EQ(defaults.lastCheck, 0.0);
    const std::string valid = R"({"library": "/x", "tips_seen": true, "latest": "9.0"})";
    const std::string texts[] = {
        "[]",
        R"([{"library": "/x"}])",
        "{",
        "",
        "null",
        "\"library\"",
        valid + " trailing",
        "// note\n" + valid,                                      // no comments
        valid + std::string(kMaxPrefsBytes - valid.size() + 1, ' '),  // a file over the cap is not read at all
    };
    for (const std::string& t : texts) EXPECT_EQ(readText(dir, t), defaults) << t.substr(0, 40);

    EXPECT_EQ(readPrefs(dir.path / "missing.json", kNow), defaults);
    EXPECT_EQ(readPrefs(dir.path, kNow), defaults);  // a folder
    EXPECT_EQ(readPrefs(fs::path(), kNow), defaults);
    // The same text under the cap is read.
    EXPECT_EQ(readText(dir, valid + std::string(kMaxPrefsBytes - valid.size(), ' ')).library, "/x");
}

// A value of the wrong type keeps that one default; the keys beside it still
// count.
TEST(ReadPrefs, AWrongTypeKeepsThatDefaultOnly) {
    TempDir dir;
    struct Case {
        const char* json;
        Prefs want;
    };
    Prefs good;
    good.library = "/lib";
    good.tipsSeen = true;
    Prefs lastCheckInt, lastCheckReal;
    lastCheckInt.lastCheck = 1700000000.0;
    lastCheckReal.lastCheck = 1700000000.5;
    Prefs off;
    off.updates = false;
    off.useLibraries = false;
    const Case cases[] = {
        {R"({"library": "/lib", "tips_seen": true})", good},
        {R"({"library": "/lib", "tips_seen": true, "updates": "no", "use_libraries": 0})", good},
        {R"({"library": 5, "tips_seen": "yes", "last_check": "1700000000", "latest": 3, "library_folders": "/a"})",
         Prefs{}},
        {R"({"updates": null, "use_libraries": [], "highest_signed": {}, "skip_version": false})", Prefs{}},
        {R"({"last_check": 1700000000})", lastCheckInt},
        {R"({"last_check": 1700000000.5})", lastCheckReal},
        {R"({"last_check": true})", Prefs{}},
        {R"({"updates": false, "use_libraries": false})", off},
    };
    for (const Case& c : cases) EXPECT_EQ(readText(dir, c.json), c.want) << c.json;
}

TEST(ReadPrefs, VersionsAndNotesAreCleaned) {
    TempDir dir;
    const Prefs p = readText(dir, R"({"latest": "1.0.0", "highest_signed": "0.9.11", "skip_version": "1.0.0",
        "latest_notes": "Faster.\nSafer.\t\u00e9"})");
    EXPECT_EQ(p.latest, "1.0.0");
    EXPECT_EQ(p.highestSigned, "0.9.11");
    EXPECT_EQ(p.skipVersion, "1.0.0");
    EXPECT_EQ(p.latestNotes, "Faster. Safer. ");

    const Prefs q = readText(dir, R"({"latest": "v1.0", "highest_signed": "1.2.3.4.5", "skip_version": "1",
        "latest_notes": ")" + std::string(300, 'n') + R"("})");
    EXPECT_EQ(q.latest, "");
    EXPECT_EQ(q.highestSigned, "");
    EXPECT_EQ(q.skipVersion, "");
    EXPECT_EQ(q.latestNotes, std::string(160, 'n'));
}

// At most 32 folders are kept; entries that are not strings, or are 4096
// bytes or longer, are skipped without using up a place.
TEST(ReadPrefs, LibraryFoldersKeepTheFirst32UsableStrings) {
    TempDir dir;
    nlohmann::json folders = nlohmann::json::array();
    std::vector<std::string> want;
    folders.push_back(7);
    folders.push_back(std::string(kMaxPrefsFolderBytes, 'L'));
    folders.push_back(nullptr);
    folders.push_back(std::string(kMaxPrefsFolderBytes - 1, 'k'));
    want.push_back(std::string(kMaxPrefsFolderBytes - 1, 'k'));
    folders.push_back(nlohmann::json::array({"/nested"}));
    for (int i = 0; i < 40; ++i) {
        const std::string f = "/music/folder " + std::to_string(i);
        folders.push_back(f);
        if (want.size() < kMaxPrefsFolders) want.push_back(f);
    }
    const Prefs p = readText(dir, nlohmann::json{{"library_folders", folders}}.dump());
    EXPECT_EQ(p.libraryFolders, want);
    ASSERT_EQ(p.libraryFolders.size(), 32u);
    EXPECT_EQ(p.libraryFolders.back(), "/music/folder 30");
}

// Recording resumes only inside the next 48 hours, so that a stale file or a
// clock set back never leaves it on for good; the end time itself is taken
// whenever recording was on.
TEST(ReadPrefs, DiagnosticsResumeOnlyWithinTheNext48Hours) {
    TempDir dir;
    struct Case {
        std::string on;
        std::string until;
        bool resumes;
        double diagUntil;
    };
    const double h = 3600.0;
    const auto at = [](double t) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", t);
        return std::string(buf);
    };
    const Case cases[] = {
        {"true", at(kNow + 30 * h), true, kNow + 30 * h},
        {"true", std::to_string(kNow + 1), true, kNow + 1.0},  // an integer
        {"true", at(kNow + 50 * h), false, kNow + 50 * h},
        {"true", at(kNow - 1 * h), false, kNow - 1 * h},
        {"true", at(kNow), false, double(kNow)},            // strictly after now
        {"true", at(kNow + 48 * h), false, kNow + 48 * h},  // strictly within 48 hours
        {"true", at(kNow + 48 * h - 0.5), true, kNow + 48 * h - 0.5},
        {"false", at(kNow + 1 * h), false, 0.0},
        {"\"true\"", at(kNow + 1 * h), false, 0.0},
        {"1", at(kNow + 1 * h), false, 0.0},
        {"true", "\"" + at(kNow + 1 * h) + "\"", false, 0.0},
        {"true", "null", false, 0.0},
        {"true", "", false, 0.0},  // no end time
    };
    for (const Case& c : cases) {
        std::string text = "{\"host_diagnostics\": " + c.on;
        if (!c.until.empty()) text += ", \"host_diagnostics_until\": " + c.until;
        text += "}";
        const Prefs p = readText(dir, text);
        EXPECT_EQ(p.diagOn, c.resumes) << text;
        EXPECT_EQ(p.diagUntil, c.diagUntil) << text;
    }
}

// Sorted keys, two-space indent, UTF-8 as is, reals for the times and no
// final line break; no diagnostics keys while recording is off.
TEST(WritePrefs, WritesTheSortedObjectExactly) {
    Prefs p;
    p.library = "/home/m\xc3\xbcller/Library";
    p.libraryFolders = {"/a", "/b \"q\""};
    p.lastCheck = 1700000000;
    p.latest = "1.0.0";
    p.latestNotes = "Notes.";
    p.tipsSeen = true;
    p.diagUntil = 1700000123;  // not written while off
    EXPECT_EQ(prefsText(p),
              "{\n"
              "  \"highest_signed\": \"\",\n"
              "  \"last_check\": 1700000000.0,\n"
              "  \"latest\": \"1.0.0\",\n"
              "  \"latest_notes\": \"Notes.\",\n"
              "  \"library\": \"/home/m\xc3\xbcller/Library\",\n"
              "  \"library_folders\": [\n"
              "    \"/a\",\n"
              "    \"/b \\\"q\\\"\"\n"
              "  ],\n"
              "  \"skip_version\": \"\",\n"
              "  \"tips_seen\": true,\n"
              "  \"updates\": true,\n"
              "  \"use_libraries\": true\n"
              "}");

    p.diagOn = true;
    p.libraryFolders.clear();
    const std::string on = prefsText(p);
    EXPECT_NE(on.find("  \"host_diagnostics\": true,\n  \"host_diagnostics_until\": 1700000123.0,\n"),
              std::string::npos)
        << on;
    EXPECT_NE(on.find("\"library_folders\": [],"), std::string::npos) << on;
}

TEST(WritePrefs, WhatIsWrittenReadsBackTheSame) {
    TempDir dir;
    Prefs p;
    p.highestSigned = "0.9.12";
    p.diagOn = true;
    p.diagUntil = kNow + 3600.5;
    p.lastCheck = kNow - 0.25;
    p.latest = "1.0.0";
    p.latestNotes = "Better drums.";
    p.library = "/music/Library \xe2\x80\x94 mine";
    for (int i = 0; i < 32; ++i) p.libraryFolders.push_back("/f/" + std::to_string(i));
    p.skipVersion = "0.9.11";
    p.tipsSeen = true;
    p.updates = false;
    p.useLibraries = false;
    // The settings folder and its parents are made.
    const fs::path file = dir.path / "config" / "Tambrix" / "prefs.json";
    std::string err = "stale";
    ASSERT_TRUE(writePrefs(file, p, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(readPrefs(file, kNow), p);
    EXPECT_EQ(tbxtest::fileText(file).back(), '}');
}

// Bytes that are not UTF-8 (a Latin-1 folder name) must not stop the save.
TEST(WritePrefs, TextThatIsNotUtf8IsStillSaved) {
    TempDir dir;
    Prefs p;
    p.library = "/musik/M\xfcller";
    const fs::path file = dir.path / "prefs.json";
    ASSERT_TRUE(writePrefs(file, p, nullptr));
    EXPECT_EQ(readPrefs(file, kNow).library, "/musik/M\xef\xbf\xbdller");
}

// A failed save leaves the old file as it was, leaves no temporary file
// behind and says why in a sentence.
TEST(WritePrefs, AFailedWriteKeepsTheOldFile) {
    Prefs old;
    old.library = "/old";
    Prefs next;
    next.library = "/new";
    for (int i = 0; i < 32; ++i) next.libraryFolders.push_back("/a/long/enough/folder/" + std::to_string(i));

    struct Case {
        const char* name;
        bool readOnly;
        rlim_t limit;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only folder", true, RLIM_INFINITY, "Permission denied"},
        {"full disk", false, 300, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path file = dir.path / "prefs.json";
        ASSERT_TRUE(writePrefs(file, old, nullptr));
        const std::string before = tbxtest::fileText(file);
        ASSERT_LT(before.size(), 300u);
        if (c.readOnly) fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
        const tbxtest::LimitedRun r = tbxtest::runSizeLimited(c.limit, [&](std::string& err) {
            if (c.readOnly && !tbxtest::unprivileged()) {
                err = "could not drop privileges";
                return true;
            }
            return writePrefs(file, next, &err);
        });
        fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string("Could not save the preferences (") + c.reason + ").");
        EXPECT_EQ(tbxtest::fileText(file), before);
        EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
        EXPECT_EQ(readPrefs(file, kNow), old);
    }
}

TEST(WritePrefs, APathItCannotUseIsReported) {
    TempDir dir;
    const fs::path blocker = dir.path / "file";
    ASSERT_EQ(writeFileAtomic(blocker, "x", false), "");
    std::string err;
    // The settings folder cannot be made below a file.
    EXPECT_FALSE(writePrefs(blocker / "Tambrix" / "prefs.json", Prefs{}, &err));
    EXPECT_EQ(err.rfind("Could not save the preferences (", 0), 0u) << err;
    EXPECT_FALSE(writePrefs(fs::path(), Prefs{}, &err));
    EXPECT_EQ(err, "Could not save the preferences (no settings folder).");
    EXPECT_FALSE(writePrefs(dir.path, Prefs{}, nullptr));  // a folder in the way
}

}  // namespace
}  // namespace tbx
