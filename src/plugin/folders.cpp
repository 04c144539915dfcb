/*
 * Finds the root folders and joins the program's own paths onto them. Settings and documents paths
 * go through below(), which passes an empty root on, so a missing root yields an empty path and
 * not a relative one. The factory library is a fixed path, and the temporary folder falls back to
 * /tmp. chooseLibraryFolder() then picks between candidate libraries by whether they hold anything
 * and by their version.
 */
#include "plugin/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "library/catalog.h"
#include "model/file_io.h"

namespace tbx {
namespace fs = std::filesystem;

namespace {

// An absolute path from the environment variable `name`, else empty.
fs::path absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (v == nullptr || *v == '\0') return {};
    fs::path p(v);
    return p.is_absolute() ? p : fs::path();
}

fs::path homeFromUserDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, which must not become the buffer's length.
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null `found`, so both are tested.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    // pw_dir points into `buf`; the path takes its own copy before the buffer goes.
    fs::path p(found->pw_dir);
    return p.is_absolute() ? p : fs::path();
}

// `root` / `name`, or empty when there is no root.
fs::path below(const fs::path& root, const char* name) { return root.empty() ? fs::path() : root / name; }

// The user's documents folder as the desktop names it (XDG_DOCUMENTS_DIR in
// config/user-dirs.dirs, "$HOME/..." or absolute); empty when it names none.
fs::path xdgDocuments(const fs::path& home, const fs::path& config) {
    std::string text;
    if (config.empty() || !readFile((config / "user-dirs.dirs").string(), text, 65536)) return {};
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size()) {
        // The key counts only at the start of a line, so a commented-out "#XDG_DOCUMENTS_DIR=..."
        // is passed over and the search goes on.
        if (at != 0 && text[at - 1] != '\n') continue;
        const size_t start = at + key.size();
        const size_t end = text.find('"', start);
        if (end == std::string::npos) return {};
        std::string value = text.substr(start, end - start);
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty()) return {};
            // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Docs" becomes
            // "/home/u/Docs".
            value = home.string() + value.substr(5);
        }
        const fs::path p(value);
        // The first matching line decides; a relative value gives empty, and userDocumentsDir()
        // then uses home / "Documents".
        return p.is_absolute() ? p : fs::path();
    }
    return {};
}

}  // namespace

FolderRoots FolderRoots::fromEnvironment() {
    FolderRoots r;
    r.home = absoluteEnv("HOME");
    // Home must be settled before config and documents, as both build on it.
    if (r.home.empty()) r.home = homeFromUserDatabase();
    r.config = absoluteEnv("XDG_CONFIG_HOME");
    if (r.config.empty()) r.config = below(r.home, ".config");
    r.temp = tempFolder();
    r.documents = xdgDocuments(r.home, r.config);
    return r;
}

fs::path settingsDir(const FolderRoots& roots) { return below(roots.config, "Tambrix"); }
fs::path prefsPath(const FolderRoots& roots) { return below(settingsDir(roots), "prefs.json"); }
fs::path indexCachePath(const FolderRoots& roots) { return below(settingsDir(roots), "library-index.json"); }
fs::path userDocumentsDir(const FolderRoots& roots) {
    return !roots.documents.empty() ? roots.documents : below(roots.home, "Documents");
}
fs::path documentsDir(const FolderRoots& roots) { return below(userDocumentsDir(roots), "TAMBRIX"); }
fs::path userLibraryPath(const FolderRoots& roots) { return below(documentsDir(roots), "Library"); }
fs::path userSoundsPath(const FolderRoots& roots) { return below(documentsDir(roots), "My Sounds"); }
fs::path factoryLibraryPath() { return fs::path("/usr/share/tambrix/Library"); }
fs::path tempDir(const FolderRoots& roots) { return roots.temp.empty() ? fs::path("/tmp") : roots.temp; }

bool isNonEmptyFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return false;
    fs::directory_iterator it(folder, ec);
    // With the error code given, a folder that can't be opened counts as empty instead of
    // throwing. An iterator already at its end means no entries.
    return !ec && it != fs::directory_iterator();
}

std::string chooseLibraryFolder(const std::string& fromPrefs, const std::string& userLib,
                                const std::string& factoryLib) {
    const bool factoryUsable = isNonEmptyFolder(factoryLib);
    if (isNonEmptyFolder(fromPrefs)) {
        // Only a strictly higher version replaces the saved folder: factory 4 beats saved 3, but
        // at 3 and 3 the saved one stays.
        if (factoryUsable && libraryVersionAt(factoryLib) > libraryVersionAt(fromPrefs)) return factoryLib;
        return fromPrefs;
    }
    // Reached only when the saved folder is unusable. A tie goes to the user's library, and
    // versions are compared only when the factory library is usable.
    if (isNonEmptyFolder(userLib) && (!factoryUsable || libraryVersionAt(userLib) >= libraryVersionAt(factoryLib)))
        return userLib;
    if (factoryUsable) return factoryLib;
    return userLib;
}

}  // namespace tbx
