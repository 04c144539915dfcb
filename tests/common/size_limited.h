#pragma once
// Runs a write in a child process whose files may not grow past a limit, as
// on a full disk: the write must fail cleanly and say so.

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace tbxtest {

struct LimitedRun {
    int status = -1;  // the child's exit status: 0 when `write` returned true; -1 when it did not exit
    std::string err;  // the error text `write` gave
};

// `write` runs in the child with RLIMIT_FSIZE at `limitBytes` (SIGXFSZ
// ignored, so the write fails with EFBIG rather than killing the child).
inline LimitedRun runSizeLimited(rlim_t limitBytes, const std::function<bool(std::string& err)>& write) {
    LimitedRun r;
    int fd[2];
    if (::pipe(fd) != 0) return r;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fd[0]);
        ::close(fd[1]);
        return r;
    }
    if (pid == 0) {
        ::close(fd[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::string err;
        const bool ok = write(err);
        (void)!::write(fd[1], err.data(), err.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(fd[1]);
    char buf[512];
    ssize_t got;
    while ((got = ::read(fd[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(got));
    ::close(fd[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// Drops to an unprivileged user when run as root, who may write anywhere:
// for the child of runSizeLimited that must meet a read-only folder.
inline bool unprivileged() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

}  // namespace tbxtest
