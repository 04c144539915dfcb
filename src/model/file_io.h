#pragma once
// The one way the program reads and writes files.
//
// Reading: regular files only, refused before a byte is read when the path
// names a folder, a pipe or a device (a pipe would block the reader for good,
// a device would never end), with a ceiling chosen by each caller; errors come
// back as values, nothing throws.
//
// Writing: a file is written under a temporary name in its own folder, every
// write, the flush to disk and the close are checked, and only a complete
// file is renamed over the old one. A failed write leaves what was there
// untouched and no stray temporary file. A folder of many files is built the
// same way, under a temporary name beside its final place.
//
// Temporary names are ".<name>.<pid>-<n>.tmp". A process killed mid-write
// leaves such a file or folder behind; the first write of a process into a
// folder removes those there whose process is gone (never one of a live
// process, never a link, never a name that only looks alike).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tbx {

enum class FileError {
    none,
    notFound,    // no such file (or a folder on the way is missing)
    denied,      // no permission
    isFolder,
    notRegular,  // a pipe, socket or device
    tooLarge,    // larger than the caller's ceiling (also when it grew past it while read)
    noMemory,
    io,          // any other error of the system; see `sysError`
};

struct FileStatus {
    FileError error = FileError::none;
    int sysError = 0;        // errno where the system gave one
    uint64_t maxBytes = 0;   // the ceiling, for the message of tooLarge
    bool ok() const { return error == FileError::none; }
    // Short lower-case English, without the path: "is a folder",
    // "is larger than 4194304 bytes", "No such file or directory" ...
    std::string message() const;
};

struct FileRead {
    std::string bytes;
    FileStatus status;
    bool ok() const { return status.ok(); }
};

// The folder for temporary files: $TMPDIR when it is an absolute path of an
// existing folder, else "/tmp". A relative TMPDIR would move with the working
// folder, and a missing one would make every temporary write fail; neither
// throws here, as the standard library's lookup does.
std::filesystem::path tempFolder() noexcept;

// The whole file, at most `maxBytes` bytes.
FileRead readFileCapped(const std::filesystem::path& path, std::size_t maxBytes) noexcept;

// Hands the file to `sink` in pieces, at most `maxBytes` bytes in all; for
// files that need not sit in memory whole (hashing). Stops when `sink`
// returns false (the status is then ok).
FileStatus streamFile(const std::filesystem::path& path, std::size_t maxBytes,
                      const std::function<bool(const char* data, std::size_t size)>& sink) noexcept;

// Reads a whole file of at most `maxBytes` bytes into `out`; false, with `out`
// unchanged, when it cannot.
bool readFile(const std::filesystem::path& file, std::string& out, std::size_t maxBytes);

// Reads standard input to its end, at most `maxBytes` bytes.
FileRead readStdinCapped(std::size_t maxBytes) noexcept;

// Writes all `n` bytes to `fd`, going on after interruptions and short
// writes. False with the system's error number in `sysError` (EIO when a
// write stored nothing).
bool writeAll(int fd, const char* p, std::size_t n, int& sysError) noexcept;

// Writes `bytes` as the file at `path` (see above). An existing `path` must
// be a regular file (or a link to one, which then stays a link to the new
// file); its permissions carry over. `durable` also waits for the data to
// reach the disk before the rename: leave it on for files that replace
// something the user keeps. Returns "" on success, else the reason, without
// the path ("No space left on device", "is a folder" ...).
std::string writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, bool durable = true) noexcept;

// A file written piece by piece and put in place by commit(); dropped
// (with its temporary file) when destroyed uncommitted.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    bool open(const std::filesystem::path& path) noexcept;
    bool write(const void* data, std::size_t size) noexcept;
    bool commit(bool durable = true) noexcept;
    void discard() noexcept;
    // The first failure's reason, "" while all is well.
    const std::string& error() const { return error_; }

private:
    bool fail(int sysError) noexcept;
    bool fail(const char* reason) noexcept;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::string error_;
};

// A folder built under a temporary name beside `target` and renamed into
// place by commit(). `target` may not exist yet or be an empty folder; a
// folder that holds anything is never replaced. Removed with everything in it
// when destroyed uncommitted.
//
// A writer that makes the same folder again (an export of an edited loop)
// begins with `placedByCaller` and places the folder itself with commitAt():
// an earlier folder of its own is then replaced whole, and only when the new
// one is complete.
class FolderBuild {
public:
    // Whether a folder holds nothing but what the writer itself puts in such
    // a folder. Must not follow links, nor throw.
    using OwnFolderTest = bool (*)(const std::filesystem::path& folder);
    enum class Placed {
        done,
        taken,   // something else is there: nothing was changed, the build stays for another name
        failed,  // see error(); the build is removed
    };

    FolderBuild() = default;
    FolderBuild(const FolderBuild&) = delete;
    FolderBuild& operator=(const FolderBuild&) = delete;
    ~FolderBuild();

    // Makes the temporary folder (and the parents of `target`). Unless
    // `placedByCaller`, fails when `target` is anything but a missing or
    // empty folder.
    bool begin(const std::filesystem::path& target, bool placedByCaller = false) noexcept;
    // Where to write meanwhile.
    const std::filesystem::path& path() const { return temp_; }
    // `target` as begun, without a trailing slash.
    const std::filesystem::path& target() const { return target_; }
    bool commit() noexcept;
    // Puts the folder at `at` (beside the target, normally): where nothing
    // is, into an empty folder, or in place of a folder that `isOwn` accepts
    // (null: none). The earlier folder is swapped out in one step where the
    // file system can; elsewhere it steps aside under a hidden name and comes
    // back on a failure. It is looked at again once out of place, and put
    // back if something not its own arrived meanwhile; else it is removed.
    Placed commitAt(const std::filesystem::path& at, OwnFolderTest isOwn) noexcept;
    void discard() noexcept;
    const std::string& error() const { return error_; }

private:
    Placed replaceOwn(const std::filesystem::path& at, OwnFolderTest isOwn);
    Placed failed(int sysError) noexcept;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string error_;
};

}  // namespace tbx
