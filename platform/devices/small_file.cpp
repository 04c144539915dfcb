#include "devices/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tbxdev {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string sysText(int err) { return std::strerror(err); }

}  // namespace

bool readSmallFile(const fs::path& path, std::size_t maxBytes, std::string& out, std::string& why) {
    out.clear();
    // Non-blocking, so that opening a named pipe cannot hang before the
    // file-type check refuses it.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        why = sysText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        why = sysText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        why = "is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    // One byte more than allowed tells a file that grew since fstat.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = sysText(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) {
        why = "is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.resize(got);
    out = std::move(bytes);
    return true;
}

std::string replaceFile(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
    if (file.fd < 0) return sysText(errno);
    const auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return sysText(err);
    };
    // mkostemp makes the file private; settings are the user's usual 0644.
    // (Asking for the umask would mean setting it, which races other threads.)
    if (::fchmod(file.fd, 0644) != 0) return fail(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd) != 0) return fail(errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return "";
}

}  // namespace tbxdev
