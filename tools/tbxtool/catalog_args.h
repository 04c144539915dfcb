#pragma once
// What the commands that generate share: reading numbers from the command
// line and loading the catalog of the library and user folders they name.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbxtool {

// A whole word as an unsigned 64-bit decimal (no sign, no spaces).
inline bool parseU64(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

// A whole word as a decimal number (strtod's grammar).
inline bool parseDouble(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0') return false;
    out = v;
    return true;
}

inline bool parseFloat(const std::string& text, float& out) {
    double v = 0;
    if (!parseDouble(text, v)) return false;
    out = static_cast<float>(v);
    return true;
}

// The library folder and the user's sound folder a command reads.
struct Folders {
    std::string library;
    std::string user;           // empty: no user folder
    bool libraryNamed = false;  // given on the command line, so it must exist
    bool userNamed = false;     // given, perhaps as '' (no user folder)
};

// The program's own folders, the one default of every command that takes
// --library or --user: the library in the documents folder and the user's
// sounds beside it, read when they exist, as the program reads them.
inline Folders defaultFolders() {
    const std::filesystem::path docs(documentsDir());
    return {(docs / "TAMBRIX" / "Library").string(), (docs / "TAMBRIX" / "My Sounds").string()};
}

// --library (taken out of args) into `out`; false when it is given empty.
inline bool takeLibraryFolder(Args& args, Folders& out) {
    std::string library;
    if (!takeOption(args, "--library", library)) return true;
    out.library = library;
    out.libraryNamed = true;
    return !library.empty();
}

// --user (taken out of args) into `out`: "--user ''" names no user folder.
inline void takeUserFolder(Args& args, Folders& out) {
    std::string user;
    if (!takeOption(args, "--user", user)) return;
    out.user = user;
    out.userNamed = true;
}

// The folders given by --library and --user (taken out of args), else the
// program's own. False when --library is given empty.
inline bool takeFolders(Args& args, Folders& out) {
    out = defaultFolders();
    const bool libraryOk = takeLibraryFolder(args, out);
    takeUserFolder(args, out);
    return libraryOk;
}

// Why the folders cannot be read: a folder named on the command line that is
// none, or, where the library is needed, a default library folder that does
// not exist; empty when they can. A default user folder that does not exist
// yet only holds no sounds.
inline std::string foldersRefusal(const Folders& folders, bool needLibrary = true) {
    if (folders.libraryNamed || needLibrary) {
        if (std::string why = folderRefusal(folders.library); !why.empty())
            return folders.libraryNamed ? why : why + " (give --library)";
    }
    return folders.userNamed && !folders.user.empty() ? folderRefusal(folders.user) : "";
}

// The catalog of the folders; null with the reason in `err` when
// foldersRefusal refuses them.
inline std::shared_ptr<const tbx::Catalog> loadCatalog(const Folders& folders, std::string& err, int threads = 0) {
    err = foldersRefusal(folders);
    if (!err.empty()) return nullptr;
    return tbx::Catalog::scan(folders.library, tbx::Rules::embedded(), folders.user, threads);
}

// The styles a --styles word names: "all" (the rulebook's order) or ids
// separated by commas; false with "unknown genre: ID" for an id the rulebook
// lacks.
inline bool stylesFrom(const tbx::Rules& rules, const std::string& text, std::vector<std::string>& out,
                       std::string& err) {
    out.clear();
    if (text == "all") {
        out = rules.style_order;
        return true;
    }
    std::stringstream list(text);
    for (std::string id; std::getline(list, id, ',');) {
        if (rules.style(id) == nullptr) {
            err = "unknown genre: " + id;
            return false;
        }
        out.push_back(id);
    }
    return true;
}

}  // namespace tbxtool
