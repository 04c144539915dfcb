/*
 * Checks where the program looks for its folders and which sound library it settles on.
 * FolderRoots holds the home, config and temporary folders, and the path functions join their
 * names to these roots; called without roots, they go by the environment. The tests either fill in
 * the roots by hand or set the variables and compare both ways. The last test builds small
 * libraries of different versions on disk and checks the choice between the saved, the user's and
 * the factory folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "../common/env_var.h"
#include "plugin/folders.h"

namespace tbx {
namespace {

using tbxtest::EnvVar;

namespace fs = std::filesystem;
using tbxtest::TempDir;

TEST(Folders, EveryPathIsJoinedFromItsRoot) {
    FolderRoots r;
    r.home = "/home/ann";
    r.config = "/cfg";
    r.temp = "/scratch";
    EXPECT_EQ(settingsDir(r), fs::path("/cfg/Tambrix"));
    EXPECT_EQ(prefsPath(r), fs::path("/cfg/Tambrix/prefs.json"));
    EXPECT_EQ(indexCachePath(r), fs::path("/cfg/Tambrix/library-index.json"));
    EXPECT_EQ(documentsDir(r), fs::path("/home/ann/Documents/TAMBRIX"));
    EXPECT_EQ(userLibraryPath(r), fs::path("/home/ann/Documents/TAMBRIX/Library"));
    EXPECT_EQ(userSoundsPath(r), fs::path("/home/ann/Documents/TAMBRIX/My Sounds"));
    EXPECT_EQ(tempDir(r), fs::path("/scratch"));
    // Takes no roots: the factory library is at a fixed place that does not depend on the user.
    EXPECT_EQ(factoryLibraryPath(), fs::path("/usr/share/tambrix/Library"));

    // A root with a trailing separator gives the same folders, not doubled ones.
    r.home = "/home/ann/";
    EXPECT_EQ(userSoundsPath(r).lexically_normal(), fs::path("/home/ann/Documents/TAMBRIX/My Sounds"));

    // Without roots nothing points into the working folder.
    const FolderRoots none;
    // An empty root has to give an empty path. Joining the name to it would give the relative path
    // "Tambrix", which would land in whatever folder the program was started from.
    EXPECT_TRUE(settingsDir(none).empty());
    EXPECT_TRUE(prefsPath(none).empty());
    EXPECT_TRUE(indexCachePath(none).empty());
    EXPECT_TRUE(userLibraryPath(none).empty());
    EXPECT_TRUE(userSoundsPath(none).empty());
    // The temporary folder is the exception and falls back to a fixed path, not to an empty one.
    EXPECT_EQ(tempDir(none), fs::path("/tmp"));
}

TEST(Folders, RootsComeFromTheEnvironment) {
    struct Case {
        // No value means that the variable is unset, while an empty string sets it to nothing.
        // Both have to lead to the defaults.
        std::optional<std::string> home, xdg, tmp;
        std::string wantConfig, wantTemp;
    };
    // Home always comes from HOME here, config falls back to .config below it and temp to /tmp.
    // The row with /etc/hostname holds whether or not that file exists, since in neither case is
    // it a folder.
    const Case cases[] = {
        {"/home/ann", std::nullopt, std::nullopt, "/home/ann/.config", "/tmp"},
        {"/home/ann", "/xdg/cfg", "/var/tmp", "/xdg/cfg", "/var/tmp"},
        {"/home/ann", "", "", "/home/ann/.config", "/tmp"},
        // Relative values would move with the working folder: not taken.
        {"/home/ann", "rel/cfg", "rel/tmp", "/home/ann/.config", "/tmp"},
        // Temporary files cannot go to a folder that is not there.
        {"/home/ann", std::nullopt, "/no/such/tmp", "/home/ann/.config", "/tmp"},
        {"/home/ann", std::nullopt, "/etc/hostname", "/home/ann/.config", "/tmp"},
    };
    for (const Case& c : cases) {
        const EnvVar home("HOME", c.home), xdg("XDG_CONFIG_HOME", c.xdg), tmp("TMPDIR", c.tmp);
        const FolderRoots r = FolderRoots::fromEnvironment();
        SCOPED_TRACE(c.wantConfig + " " + c.wantTemp);
        EXPECT_EQ(r.home, fs::path(*c.home));
        EXPECT_EQ(r.config, fs::path(c.wantConfig));
        EXPECT_EQ(r.temp, fs::path(c.wantTemp));
        // Called without roots, the functions must arrive at the same places as the roots read
        // above.
        EXPECT_EQ(prefsPath(), fs::path(c.wantConfig) / "Tambrix" / "prefs.json");
        EXPECT_EQ(userLibraryPath(), fs::path("/home/ann/Documents/TAMBRIX/Library"));
        EXPECT_EQ(tempDir(), fs::path(c.wantTemp));
    }
    // Without HOME the user database still knows the home folder.
    const EnvVar home("HOME", std::nullopt), xdg("XDG_CONFIG_HOME", std::nullopt);
    const FolderRoots r = FolderRoots::fromEnvironment();
    // Which folder this is depends on the account that runs the test, so only its being absolute
    // is checked.
    EXPECT_TRUE(r.home.is_absolute()) << r.home;
    EXPECT_EQ(r.config, r.home / ".config");
}

// The desktop may name another documents folder (a translated one, say): the
// program's folders and what tbxtool writes follow it.
TEST(Folders, TheDesktopsDocumentsFolderIsFollowed) {
    // The process number in the name keeps test programs that run at the same time out of each
    // other's folder.
    const fs::path base = tbx::tempFolder() / ("tbx_docs_" + std::to_string(::getpid()));
    fs::create_directories(base / "cfg");
    struct Case {
        std::string line;  // the user-dirs.dirs text; empty: no file
        std::string want;
    };
    // $HOME is replaced by the home folder and an absolute path is taken as it is. A relative
    // path, a missing closing quote or no file at all leads back to Documents below home.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/ann/Dokumente/TAMBRIX"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs/TAMBRIX"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "/home/ann/Documents/TAMBRIX"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", "/home/ann/Documents/TAMBRIX"},
        {"", "/home/ann/Documents/TAMBRIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Removes the previous case's file, without which the case with no file would read an old
        // one. Removing a file that is not there is no error.
        fs::remove(base / "cfg" / "user-dirs.dirs");
        if (!c.line.empty()) {
            // An empty string as the result means that the file was written; otherwise it holds
            // the error, which the failed check then prints.
            ASSERT_EQ(writeFileAtomic(base / "cfg" / "user-dirs.dirs", c.line, false), "");
        }
        // The file is looked for in the config folder, so pointing XDG_CONFIG_HOME here keeps the
        // real desktop's setting out of the test.
        const EnvVar home("HOME", "/home/ann"), xdg("XDG_CONFIG_HOME", (base / "cfg").string());
        EXPECT_EQ(documentsDir(), fs::path(c.want));
    }
    fs::remove_all(base);
}

// The tests themselves run in a folder of their own (tests/run_folder.cmake,
// tests/common/test_main.cpp): every folder the program takes the user's
// things from or writes to is there, made, and never the user's own.
TEST(Folders, TestsRunInAFolderOfTheirOwn) {
    const char* run = std::getenv("TBX_TEST_RUN");
    // Stops here if the variable is missing, because making a path from a null pointer below is
    // not allowed.
    ASSERT_NE(run, nullptr);
    const fs::path root(run);
    ASSERT_TRUE(root.is_absolute()) << root;
    // Compares whole path components and not text, so with a root of /r/run the path /r/run/home
    // is inside but /r/run2 gives "../run2" and is not. An empty result means that no relative
    // path exists.
    const auto inside = [&](const fs::path& p) {
        const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
        return !rel.empty() && *rel.begin() != "..";
    };
    const char* const variables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
    for (const char* name : variables) {
        SCOPED_TRACE(name);
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(inside(value)) << value;
        EXPECT_TRUE(fs::is_directory(value)) << value;
    }
    EXPECT_EQ(std::getenv("TBX_DOCUMENTS"), nullptr);
    const FolderRoots r = FolderRoots::fromEnvironment();
    for (const fs::path& p : {r.home, settingsDir(r), documentsDir(r), tempDir(r), tempFolder()})
        EXPECT_TRUE(inside(p)) << p;
}

// A library folder holding a marker of `version`, so that it is not empty.
void makeLibrary(const fs::path& dir, int version) {
    fs::create_directories(dir);
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(writeFileAtomic(dir / "library.json",
                              "{\"product\": \"tambrix-library\", \"library\": " + std::to_string(version) + "}",
                              false),
              "");
}

TEST(ChooseLibraryFolder, KeepsTheSavedFolderUnlessTheFactoryOneIsNewer) {
    TempDir t;
    // The digit in each name is the version of the library put there, so the table below can be
    // read without looking further.
    const fs::path v2 = t.path / "saved2", v3 = t.path / "saved3", user2 = t.path / "user2", user3 = t.path / "user3",
                   factory2 = t.path / "factory2", factory3 = t.path / "factory3", emptyDir = t.path / "empty",
                   missing = t.path / "missing", file = t.path / "file";
    makeLibrary(v2, 2);
    makeLibrary(v3, 3);
    makeLibrary(user2, 2);
    makeLibrary(user3, 3);
    makeLibrary(factory2, 2);
    makeLibrary(factory3, 3);
    fs::create_directories(emptyDir);
    ASSERT_EQ(writeFileAtomic(file, "not a folder", false), "");

    struct Case {
        const char* name;
        fs::path saved, user, factory, want;
    };
    // A saved folder with something in it stays unless the factory's version is higher: saved 2
    // against factory 3 gives the factory, even with a user library 3 at hand. Without a usable
    // saved folder the user's library wins if it is at least as new as the factory's. An empty or
    // missing folder or a plain file does not count as a library.
    const Case cases[] = {
        {"saved kept", v3, user3, factory3, v3},
        {"saved kept over an older factory", v3, user3, factory2, v3},
        {"saved kept without a factory", v2, user3, missing, v2},
        {"a newer factory wins over the saved folder", v2, user3, factory3, factory3},
        {"empty saved folder: user at the factory's version", emptyDir, user3, factory3, user3},
        {"missing saved folder: user newer than the factory", missing, user3, factory2, user3},
        {"saved file: user older than the factory", file, user2, factory3, factory3},
        {"nothing saved: user without a factory", "", user2, missing, user2},
        {"nothing saved: an empty user folder", "", emptyDir, factory2, factory2},
        {"nothing saved: the factory is an empty folder", "", user2, emptyDir, user2},
        {"nothing usable: the user path anyway", "", missing, emptyDir, missing},
    };
    for (const Case& c : cases) {
        // The last row has nothing to offer and still expects the user's path, so callers get a
        // place that can be shown or filled later.
        EXPECT_EQ(chooseLibraryFolder(c.saved.string(), c.user.string(), c.factory.string()), c.want.string())
            << c.name;
    }
}

}  // namespace
}  // namespace tbx
