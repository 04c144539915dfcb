#pragma once
// The fixed folders of the program and the choice of the sample library at
// start. Every path is joined from a root, never pasted together as text; the
// roots come from the environment unless a caller (a test) gives its own.

#include <filesystem>
#include <string>

namespace tbx {

struct FolderRoots {
    // The user's home folder; empty when none can be found, and then every
    // folder below it is empty too, so that nothing lands in the working
    // folder by accident.
    std::filesystem::path home;
    // The folder where programs keep their settings ($XDG_CONFIG_HOME, else
    // home / ".config"); empty with an empty home.
    std::filesystem::path config;
    // tbx::tempFolder(): $TMPDIR when it is an absolute path of an existing
    // folder, else "/tmp".
    std::filesystem::path temp;
    // The documents folder the desktop names (XDG_DOCUMENTS_DIR); empty:
    // home / "Documents".
    std::filesystem::path documents;

    // From HOME (else the user database), XDG_CONFIG_HOME and TMPDIR. Only
    // absolute paths are taken from the environment: a relative one would
    // move with the working folder.
    static FolderRoots fromEnvironment();
};

// config / "Tambrix".
std::filesystem::path settingsDir(const FolderRoots& roots = FolderRoots::fromEnvironment());
// settings / "prefs.json".
std::filesystem::path prefsPath(const FolderRoots& roots = FolderRoots::fromEnvironment());
// settings / "library-index.json".
std::filesystem::path indexCachePath(const FolderRoots& roots = FolderRoots::fromEnvironment());
// The user's documents folder: the desktop's, else home / "Documents".
std::filesystem::path userDocumentsDir(const FolderRoots& roots = FolderRoots::fromEnvironment());
// That folder / "TAMBRIX".
std::filesystem::path documentsDir(const FolderRoots& roots = FolderRoots::fromEnvironment());
// documents / "Library".
std::filesystem::path userLibraryPath(const FolderRoots& roots = FolderRoots::fromEnvironment());
// documents / "My Sounds".
std::filesystem::path userSoundsPath(const FolderRoots& roots = FolderRoots::fromEnvironment());
// The library installed with the program, shared by every user.
std::filesystem::path factoryLibraryPath();
// The folder for temporary files.
std::filesystem::path tempDir(const FolderRoots& roots = FolderRoots::fromEnvironment());

// True when `folder` is a directory (or a link to one) holding at least one
// entry. Never throws.
bool isNonEmptyFolder(const std::string& folder);

// The library folder to load at start, before the first load:
// - the saved folder `fromPrefs` when it is a non-empty directory, unless the
//   factory library is one too and has a higher library version;
// - else the user library when it is a non-empty directory whose version is
//   at least the factory library's (or the factory library is not usable);
// - else the factory library when it is a non-empty directory;
// - else the user library's path, even though it does not exist yet.
// The choice is not saved here; it becomes the saved folder at the next save.
std::string chooseLibraryFolder(const std::string& fromPrefs, const std::string& userLib,
                                const std::string& factoryLib);

}  // namespace tbx
