/*
 * Spawns a program on the folder that holds an installer and learns how it ended without blocking
 * the caller. start() launches the child and resets the shared state; repeated poll() calls turn
 * its exit, or its outlasting the patience, into a single shown or failed result. pid_ tells
 * whether a child still has to be reaped and reported_ whether its result was given, so the two
 * change separately.
 */
#include "update/reveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace tbxupd {

bool InstallerReveal::start(const std::string& program, const std::string& installerPath, std::string& err) {
    // A child reported as shown while still running keeps pid_ set, so a new start is refused
    // until a later poll reaps it.
    if (pid_ > 0) {
        err = "another folder is still being opened";
        return false;
    }
    const std::string folder = std::filesystem::path(installerPath).parent_path().string();
    if (program.empty() || folder.empty()) {
        err = "no file manager to show it";
        return false;
    }
    // The folder is passed as one argument, never through a shell, so no
    // character of its name can become a command.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so rc is worded here and errno is not
    // consulted.
    if (rc != 0) {
        err = rc == ENOENT ? program + " is not installed" : program + " could not start (" + std::strerror(rc) + ")";
        return false;
    }
    pid_ = pid;
    program_ = program;
    reported_ = false;
    started_ = std::chrono::steady_clock::now();
    return true;
}

InstallerReveal::State InstallerReveal::poll(std::string& err, std::chrono::milliseconds patience) {
    if (pid_ <= 0) return State::idle;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == 0) {
        if (reported_ || std::chrono::steady_clock::now() - started_ < patience) {
            return reported_ ? State::idle : State::running;
        }
        reported_ = true;
        return State::shown;
    }
    // The child is reaped or cannot be waited for, so its number must be forgotten: the system may
    // give it to another process.
    pid_ = -1;
    if (reported_) return State::idle;
    reported_ = true;
    if (got < 0) {
        err = program_ + " could not be followed";
        return State::failed;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return State::shown;
    if (WIFEXITED(status)) {
        err = program_ + " ended with code " + std::to_string(WEXITSTATUS(status));
    } else {
        err = program_ + " was stopped by signal " + std::to_string(WTERMSIG(status));
    }
    return State::failed;
}

}  // namespace tbxupd
