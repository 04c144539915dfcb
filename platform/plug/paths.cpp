/*
 * Finds the user's home and the settings folder from the environment, with fixed fallbacks. Both
 * public functions clear the result first, so a failure leaves it empty, and they pass environment
 * paths through the same normalising helper. The folders are neither created nor checked for
 * existence.
 */
#include "plug/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace iplug {

namespace {

namespace fs = std::filesystem;

// A usable value of an environment variable: set and absolute. The XDG rules
// say a relative path there is invalid and to be ignored.
bool absoluteEnv(const char* name, fs::path& out) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return false;
    out = fs::path(v);
    return true;
}

// "/a/b/" -> "/a/b"; the root stays "/".
std::string withoutTrailingSeparators(const fs::path& p) {
    // Normalising works on the text alone, so "/a/./b/" becomes "/a/b/" and symbolic links stay
    // unresolved.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool accountHome(fs::path& out) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit.
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return false;
    // pw_dir points into buf, so the path must be copied out before buf goes away.
    out = fs::path(found->pw_dir);
    return true;
}

}  // namespace

bool UserHomePath(std::string& path) {
    path.clear();
    fs::path home;
    if (!absoluteEnv("HOME", home) && !accountHome(home)) return false;
    path = withoutTrailingSeparators(home);
    return true;
}

bool AppSupportPath(std::string& path, bool isSystem) {
    path.clear();
    if (isSystem) {
        if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
            std::string_view rest(dirs);
            while (!rest.empty()) {
                const size_t colon = rest.find(':');
                const std::string_view entry = rest.substr(0, colon);
                // Empty and relative entries are skipped: "rel::/etc/a:/etc/b" yields "/etc/a".
                if (!entry.empty() && entry.front() == '/') {
                    path = withoutTrailingSeparators(fs::path(entry));
                    return true;
                }
                // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would remove
                // nothing.
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        path = "/etc/xdg";
        return true;
    }
    fs::path config;
    // An absolute value here settles the answer, even when no home folder can be found.
    if (absoluteEnv("XDG_CONFIG_HOME", config)) {
        path = withoutTrailingSeparators(config);
        return true;
    }
    std::string home;
    if (!UserHomePath(home)) return false;
    path = withoutTrailingSeparators(fs::path(home) / ".config");
    return true;
}

}  // namespace iplug
