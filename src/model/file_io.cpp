#include "model/file_io.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx {

namespace fs = std::filesystem;

namespace {

FileStatus statusOf(FileError e, int sys = 0, uint64_t maxBytes = 0) {
    FileStatus s;
    s.error = e;
    s.sysError = sys;
    s.maxBytes = maxBytes;
    return s;
}

FileStatus fromErrno(int e) {
    if (e == ENOENT || e == ENOTDIR) return statusOf(FileError::notFound, e);
    if (e == EACCES || e == EPERM) return statusOf(FileError::denied, e);
    if (e == ENOMEM) return statusOf(FileError::noMemory, e);
    if (e == EISDIR) return statusOf(FileError::isFolder, e);
    return statusOf(FileError::io, e);
}

FileStatus kindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return statusOf(FileError::isFolder);
    if (!S_ISREG(st.st_mode)) return statusOf(FileError::notRegular);
    return {};
}

// An open descriptor of a regular file that closes itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens `path` for reading when it is a regular file. The type is looked at
// before opening, so a device is never opened (opening some has effects of
// its own), and again on the open descriptor, in case the path was swapped
// meanwhile; the open itself never waits for a pipe's writer.
FileStatus openRegular(const fs::path& path, std::size_t maxBytes, Fd& out, uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fromErrno(errno);
    if (FileStatus k = kindOf(st); !k.ok()) return k;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fromErrno(errno);
    out.fd = fd;
    if (::fstat(fd, &st) != 0) return fromErrno(errno);
    if (FileStatus k = kindOf(st); !k.ok()) return k;
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size > maxBytes) return statusOf(FileError::tooLarge, 0, maxBytes);
    return {};
}

// read() that retries when interrupted; -1 with errno on failure.
ssize_t readSome(int fd, char* to, std::size_t n) {
    ssize_t got;
    do {
        got = ::read(fd, to, n);
    } while (got < 0 && errno == EINTR);
    return got;
}


std::atomic<uint64_t> gTempCounter{0};

constexpr std::string_view kTempTail = ".tmp";
// An earlier folder stepped aside while its replacement moves in. Not a
// temporary name: were the process killed right then, this is the only copy,
// and no sweep may take it.
constexpr std::string_view kAsideTail = ".old";

// ".<name>.<pid>-<n>.tmp": hidden, so that a scan of the folder never takes
// it for a sound, and unique within the process and between processes.
fs::path tempNameBeside(const fs::path& target, std::string_view tail = kTempTail) {
    const uint64_t n = gTempCounter.fetch_add(1, std::memory_order_relaxed);
    char mid[64];
    std::snprintf(mid, sizeof mid, ".%ld-%llu", static_cast<long>(::getpid()), static_cast<unsigned long long>(n));
    return target.parent_path() / ("." + target.filename().string() + mid + std::string(tail));
}

// Takes the decimal number that ends `s`, written as printf writes it (no
// leading zero), into `v`. False when there is none or it exceeds `max`.
bool takeTrailingNumber(std::string_view& s, unsigned long long max, unsigned long long& v) {
    std::size_t start = s.size();
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    const std::string_view digits = s.substr(start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || v > max) return false;
    s = s.substr(0, start);
    return true;
}

// The process id in `name` when it is exactly a name tempNameBeside makes,
// else 0.
pid_t writerOfTempName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTempTail)) return 0;
    name.remove_suffix(kTempTail.size());
    unsigned long long n = 0, pid = 0;
    if (!takeTrailingNumber(name, ULLONG_MAX, n) || !name.ends_with('-')) return 0;
    name.remove_suffix(1);
    // ".<name>." must remain, with a name of at least one byte.
    if (!takeTrailingNumber(name, INT_MAX, pid) || pid == 0 || name.size() < 3 || !name.ends_with('.')) return 0;
    return static_cast<pid_t>(pid);
}

// True the first time `folder` is named in this process. Forgets everything
// when full, which costs no more than one more listing per folder.
bool firstWriteIn(const fs::path& folder) {
    constexpr std::size_t kMaxFoldersRemembered = 4096;
    static std::mutex lock;
    static std::unordered_set<std::string> seen;
    std::lock_guard<std::mutex> guard(lock);
    if (seen.size() >= kMaxFoldersRemembered) seen.clear();
    return seen.insert(folder.string()).second;
}

// Removes from `folder` what writes of processes that no longer exist left
// behind: files and folders named exactly as tempNameBeside names them, whose
// pid the system no longer knows. A live writer's (another instance's, or
// this process's other threads') stays, and so does a link of such a name.
// Once per folder per process: the leftovers of a crash are there before the
// process starts, and listing a large folder at every write would not pay.
void sweepLeftovers(const fs::path& folder) noexcept {
    try {
        if (!firstWriteIn(folder)) return;
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::string> gone;
        while (const dirent* e = ::readdir(dir)) {
            const pid_t pid = writerOfTempName(e->d_name);
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) gone.emplace_back(e->d_name);
        }
        for (const std::string& name : gone) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                ::unlinkat(fd, name.c_str(), 0);
            } else if (S_ISDIR(st.st_mode)) {
                // remove_all takes a link it meets (even one swapped in for
                // this folder meanwhile) as a link, and removes only that.
                std::error_code ec;
                fs::remove_all(folder / name, ec);
            }
        }
        ::closedir(dir);
    } catch (...) {
        // A leftover stays until the next process: no reason to fail a write.
    }
}

// "out/" names the folder "out": its temporary sibling must be "out"'s.
fs::path withoutTrailingSlash(const fs::path& p) {
    fs::path q = p.lexically_normal();
    if (!q.has_filename() && q.has_parent_path() && q != q.root_path()) q = q.parent_path();
    return q;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the file itself is already on disk
    ::close(fd);
}

}  // namespace

fs::path tempFolder() noexcept {
    const char* v = std::getenv("TMPDIR");
    if (v != nullptr && v[0] == '/') {
        struct stat st {};
        if (::stat(v, &st) == 0 && S_ISDIR(st.st_mode)) return fs::path(v);
    }
    return fs::path("/tmp");
}

bool writeAll(int fd, const char* p, std::size_t n, int& sysError) noexcept {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            sysError = errno;
            return false;
        }
        if (put == 0) {
            sysError = EIO;
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string FileStatus::message() const {
    switch (error) {
        case FileError::none: return {};
        case FileError::isFolder: return "is a folder";
        case FileError::notRegular: return "is not a regular file";
        case FileError::tooLarge: return "is larger than " + std::to_string(maxBytes) + " bytes";
        case FileError::noMemory: return "not enough memory";
        case FileError::notFound:
        case FileError::denied:
        case FileError::io: break;
    }
    return sysError != 0 ? std::string(std::strerror(sysError)) : std::string("cannot be read");
}

FileRead readFileCapped(const fs::path& path, std::size_t maxBytes) noexcept {
    FileRead r;
    try {
        Fd f;
        uint64_t size = 0;
        r.status = openRegular(path, maxBytes, f, size);
        if (!r.ok()) return r;
        r.bytes.resize(static_cast<std::size_t>(size));
        std::size_t have = 0;
        while (have < r.bytes.size()) {
            const ssize_t got = readSome(f.fd, r.bytes.data() + have, r.bytes.size() - have);
            if (got < 0) {
                r.status = fromErrno(errno);
                r.bytes.clear();
                return r;
            }
            if (got == 0) break;  // shrank meanwhile
            have += static_cast<std::size_t>(got);
        }
        r.bytes.resize(have);
        // A file that grows while read is taken as far as the ceiling allows.
        char chunk[65536];
        while (true) {
            const ssize_t got = readSome(f.fd, chunk, sizeof chunk);
            if (got < 0) {
                r.status = fromErrno(errno);
                r.bytes.clear();
                return r;
            }
            if (got == 0) break;
            if (static_cast<std::size_t>(got) > maxBytes - r.bytes.size()) {
                r.status = statusOf(FileError::tooLarge, 0, maxBytes);
                r.bytes.clear();
                return r;
            }
            r.bytes.append(chunk, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        r.bytes.clear();
        r.bytes.shrink_to_fit();
        r.status = statusOf(FileError::noMemory);
    } catch (...) {
        r.bytes.clear();
        r.status = statusOf(FileError::io);
    }
    return r;
}

FileStatus streamFile(const fs::path& path, std::size_t maxBytes,
                      const std::function<bool(const char*, std::size_t)>& sink) noexcept {
    try {
        Fd f;
        uint64_t size = 0;
        if (FileStatus s = openRegular(path, maxBytes, f, size); !s.ok()) return s;
        char chunk[65536];
        std::size_t total = 0;
        while (true) {
            const ssize_t got = readSome(f.fd, chunk, sizeof chunk);
            if (got < 0) return fromErrno(errno);
            if (got == 0) return {};
            if (static_cast<std::size_t>(got) > maxBytes - total) return statusOf(FileError::tooLarge, 0, maxBytes);
            total += static_cast<std::size_t>(got);
            if (!sink(chunk, static_cast<std::size_t>(got))) return {};
        }
    } catch (const std::bad_alloc&) {
        return statusOf(FileError::noMemory);
    } catch (...) {
        return statusOf(FileError::io);
    }
}

bool readFile(const fs::path& file, std::string& out, std::size_t maxBytes) {
    FileRead r = readFileCapped(file, maxBytes);
    if (!r.ok()) return false;
    out = std::move(r.bytes);
    return true;
}

FileRead readStdinCapped(std::size_t maxBytes) noexcept {
    FileRead r;
    try {
        char chunk[65536];
        while (true) {
            const ssize_t got = readSome(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0) {
                r.status = fromErrno(errno);
                break;
            }
            if (got == 0) break;
            if (static_cast<std::size_t>(got) > maxBytes - r.bytes.size()) {
                r.status = statusOf(FileError::tooLarge, 0, maxBytes);
                break;
            }
            r.bytes.append(chunk, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        r.status = statusOf(FileError::noMemory);
    }
    if (!r.ok()) r.bytes.clear();
    return r;
}

// ---------------------------------------------------------------- writing

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(int sysError) noexcept {
    return fail(std::strerror(sysError));
}

bool AtomicFile::fail(const char* reason) noexcept {
    try {
        if (error_.empty()) error_ = reason;
    } catch (...) {
    }
    discard();
    return false;
}

bool AtomicFile::open(const fs::path& path) noexcept {
    discard();
    error_.clear();
    try {
        target_ = withoutTrailingSlash(path);
        mode_t mode = 0666;
        bool keepMode = false;
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Writing through a link replaces the file it leads to and keeps
            // the link.
            std::error_code ec;
            const fs::path real = fs::weakly_canonical(target_, ec);
            if (!ec) target_ = real;
        }
        if (::stat(target_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail("is a folder");
            if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
            mode = st.st_mode & 07777;
            keepMode = true;
        } else if (errno != ENOENT) {
            return fail(errno);
        }
        sweepLeftovers(target_.parent_path());
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = tempNameBeside(target_);
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) {
            const int e = errno;
            temp_.clear();
            return fail(e);
        }
        if (keepMode) (void)::fchmod(fd_, mode);
        return true;
    } catch (...) {
        return fail("not enough memory");
    }
}

bool AtomicFile::write(const void* data, std::size_t size) noexcept {
    if (fd_ < 0) return fail(error_.empty() ? "not open" : error_.c_str());
    int sysError = 0;
    if (!writeAll(fd_, static_cast<const char*>(data), size, sysError)) return fail(sysError);
    return true;
}

bool AtomicFile::commit(bool durable) noexcept {
    if (fd_ < 0) return fail(error_.empty() ? "not open" : error_.c_str());
    if (durable && ::fsync(fd_) != 0) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    // The close reports what the file system could not store earlier (on
    // network and quota-bound file systems).
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
    temp_.clear();
    if (durable) syncFolder(target_.parent_path());
    return true;
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::string writeFileAtomic(const fs::path& path, std::string_view bytes, bool durable) noexcept {
    AtomicFile f;
    if (f.open(path) && f.write(bytes.data(), bytes.size()) && f.commit(durable)) return {};
    return f.error().empty() ? std::string("cannot write") : f.error();
}

FolderBuild::~FolderBuild() { discard(); }

bool FolderBuild::begin(const fs::path& target, bool placedByCaller) noexcept {
    discard();
    error_.clear();
    try {
        target_ = withoutTrailingSlash(target);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(target_, ec);
        if (placedByCaller) {
            // commitAt() judges what is there when the folder is complete.
        } else if (st.type() == fs::file_type::directory) {
            if (!fs::is_empty(target_, ec) || ec) {
                error_ = "is not empty";
                return false;
            }
        } else if (st.type() != fs::file_type::not_found) {
            error_ = ec ? ec.message() : std::string("is not a folder");
            return false;
        }
        const fs::path parent = target_.parent_path();
        if (!parent.empty()) {
            fs::create_directories(parent, ec);
            if (ec) {
                error_ = ec.message();
                return false;
            }
        }
        sweepLeftovers(parent);
        int e = EEXIST;
        for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
            const fs::path t = tempNameBeside(target_);
            // mkdir, unlike mkdtemp, lets the umask decide the permissions.
            if (::mkdir(t.c_str(), 0777) == 0) {
                temp_ = t;
                return true;
            }
            e = errno;
        }
        error_ = std::strerror(e);
        return false;
    } catch (...) {
        error_ = "not enough memory";
        return false;
    }
}

bool FolderBuild::commit() noexcept {
    const Placed placed = commitAt(target_, nullptr);
    if (placed == Placed::done) return true;
    if (placed == Placed::taken) {
        error_ = "is not empty";
        discard();
    }
    return false;
}

FolderBuild::Placed FolderBuild::failed(int sysError) noexcept {
    error_ = std::strerror(sysError);
    discard();
    return Placed::failed;
}

FolderBuild::Placed FolderBuild::commitAt(const fs::path& at, OwnFolderTest isOwn) noexcept {
    if (temp_.empty()) {
        if (error_.empty()) error_ = "not begun";
        return Placed::failed;
    }
    try {
        const fs::path place = withoutTrailingSlash(at);
        // Only a missing or empty folder is taken without a look inside:
        // renameat2 refuses an existing name, rename refuses a folder that
        // is not empty.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0) {
            temp_.clear();
            return Placed::done;
        }
        if (errno != EEXIST) return failed(errno);
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0) return failed(errno);
        if (!S_ISDIR(st.st_mode)) return Placed::taken;
        if (::rename(temp_.c_str(), place.c_str()) == 0) {
            temp_.clear();
            return Placed::done;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) return failed(errno);
        if (isOwn == nullptr || !isOwn(place)) return Placed::taken;
        return replaceOwn(place, isOwn);
    } catch (...) {
        error_ = "not enough memory";
        discard();
        return Placed::failed;
    }
}

FolderBuild::Placed FolderBuild::replaceOwn(const fs::path& at, OwnFolderTest isOwn) {
    std::error_code ec;
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, at.c_str(), RENAME_EXCHANGE) == 0) {
        // temp_ now names the earlier folder: the one look that no writer
        // can race, as nothing else uses this name.
        if (isOwn(temp_)) {
            fs::remove_all(temp_, ec);
            temp_.clear();
            return Placed::done;
        }
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, at.c_str(), RENAME_EXCHANGE) == 0) return Placed::taken;
        // Nothing is removed, and the earlier folder leaves the temporary
        // name, so that no sweep takes it for a leftover.
        const int e = errno;
        const fs::path aside = tempNameBeside(at, kAsideTail);
        const bool renamed = ::rename(temp_.c_str(), aside.c_str()) == 0;
        error_ = std::string("cannot put the earlier folder back from ") +
                 (renamed ? aside : temp_).filename().string() + ": " + std::strerror(e);
        temp_.clear();
        return Placed::failed;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(errno);

    // A file system without the swap: the earlier folder steps aside, the new
    // one moves in, and only then is the earlier one removed.
    const fs::path aside = tempNameBeside(at, kAsideTail);
    if (::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return failed(errno);
    const bool own = isOwn(aside);
    const int moved =
        own ? ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) : -1;
    if (moved == 0) {
        fs::remove_all(aside, ec);
        temp_.clear();
        return Placed::done;
    }
    const int e = own ? errno : 0;
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) != 0) {
        error_ = std::string("cannot put the earlier folder back from ") + aside.filename().string() + ": " +
                 std::strerror(errno);
        discard();
        return Placed::failed;
    }
    return own ? failed(e) : Placed::taken;
}

void FolderBuild::discard() noexcept {
    if (temp_.empty()) return;
    std::error_code ec;
    fs::remove_all(temp_, ec);
    temp_.clear();
}

}  // namespace tbx
