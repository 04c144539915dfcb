#pragma once
// Hands a checked installer to the user. The program never runs what it
// downloaded: it opens the folder that holds the installer in the desktop's
// file manager (xdg-open, started directly, no shell) and reports whether
// that worked. Started and polled from the main thread without blocking it.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace tbxupd {

class InstallerReveal {
public:
    InstallerReveal() = default;
    InstallerReveal(const InstallerReveal&) = delete;
    InstallerReveal& operator=(const InstallerReveal&) = delete;
    // A reveal still running is left to finish; it is reaped by later polls
    // or by whoever inherits it when the program ends.
    ~InstallerReveal() = default;

    // Runs `program` with the folder of `installerPath` as its one argument.
    // False with `err` when it cannot be started (or a reveal still runs).
    bool start(const std::string& program, const std::string& installerPath, std::string& err);

    enum class State { idle, running, shown, failed };
    // Reaps the opener if it has ended. `shown` when it ended well, or when
    // it is still running after `patience` (openers that stay with the file
    // manager they started); `failed` with `err` when it ended badly. Once
    // reported, later polls give `idle` and only reap.
    State poll(std::string& err, std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

    // Started and not yet reported by poll.
    bool pending() const { return pid_ > 0 && !reported_; }

private:
    pid_t pid_ = -1;
    bool reported_ = true;
    std::string program_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace tbxupd
