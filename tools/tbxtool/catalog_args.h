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

// The library folders the program uses unless told otherwise.
struct Folders {
    std::string library;
    std::string user;
};

inline Folders defaultFolders() {
    const std::filesystem::path docs(documentsDir());
    return {(docs / "TAMBRIX" / "Library").string(), (docs / "TAMBRIX" / "My Sounds").string()};
}

// The folders given by --library and --user (taken out of args), else the
// program's own. False when either is given empty.
inline bool takeFolders(Args& args, Folders& out) {
    out = defaultFolders();
    std::string library, user;
    const bool hasLibrary = takeOption(args, "--library", library);
    const bool hasUser = takeOption(args, "--user", user);
    if ((hasLibrary && library.empty()) || (hasUser && user.empty())) return false;
    if (hasLibrary) out.library = library;
    if (hasUser) out.user = user;
    return true;
}

// The catalog of a library folder and the user's sound folder; null with the
// reason in `err` when the library folder is not a folder.
inline std::shared_ptr<const tbx::Catalog> loadCatalog(const std::string& library, const std::string& user,
                                                       std::string& err, int threads = 0) {
    std::error_code ec;
    if (!std::filesystem::is_directory(library, ec)) {
        err = "not a folder: " + library + " (give --library)";
        return nullptr;
    }
    return tbx::Catalog::scan(library, tbx::Rules::embedded(), user, threads);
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
