#pragma once
// Running shell commands and the built tbxtool from tests.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tbxtest {

struct Shell {
    int status = -1;  // exit status; -1 when the command did not exit normally
    std::string out;
};

inline Shell shell(const std::string& command) {
    Shell r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A word for /bin/sh, whatever it holds.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the tbxtool of this build with `args` (already shell words); stderr is
// captured with stdout unless `withStderr` is false, when it is dropped.
inline Shell tbxtool(const std::string& args, bool withStderr = true) {
    return shell(quoted(TBXTOOL_PATH) + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null"));
}

// The program of that name on PATH; empty when there is none.
inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find(':', at), rest.size());
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    return "";
}

inline bool installed(const std::string& program) { return !onPath(program).empty(); }

// Makes `home` the home of a user who has taken the guided tour (and checks
// for no updates), whose program opens on the main screen rather than on
// the first tour step that darkens it. The environment assignments that
// give the program this home: "HOME=... XDG_CONFIG_HOME=...".
inline std::string homeWithTourTaken(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".config" / "Tambrix");
    std::ofstream(home / ".config" / "Tambrix" / "prefs.json") << R"({"updates": false, "tips_seen": true})";
    return "HOME=" + quoted(home.string()) + " XDG_CONFIG_HOME=" + quoted((home / ".config").string());
}

}  // namespace tbxtest
