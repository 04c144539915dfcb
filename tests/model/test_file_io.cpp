#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using tbxtest::fileText;
using tbxtest::TempDir;

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// While alive, a file may grow to `bytes` at most and a write past it fails
// with EFBIG instead of stopping the process: a full disk, as a test can
// make one.
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

TEST(FileRead, WhatIsReadAndWhatIsRefusedUnread) {
    TempDir dir;
    put(dir.path / "ten", "0123456789");
    put(dir.path / "empty", "");
    fs::create_directory(dir.path / "folder");
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path / "zero");
    fs::create_symlink(dir.path / "ten", dir.path / "link");

    struct Case {
        const char* name;
        size_t cap;
        FileError error;
        const char* bytes;
        const char* message;
    } cases[] = {
        {"ten", 10, FileError::none, "0123456789", ""},
        {"ten", 9, FileError::tooLarge, "", "is larger than 9 bytes"},
        {"empty", 0, FileError::none, "", ""},
        {"link", 100, FileError::none, "0123456789", ""},
        {"folder", 100, FileError::isFolder, "", "is a folder"},
        // Neither waits for a writer nor reads without end.
        {"pipe", 100, FileError::notRegular, "", "is not a regular file"},
        {"zero", 100, FileError::notRegular, "", "is not a regular file"},
        {"missing", 100, FileError::notFound, "", "No such file or directory"},
        {"ten/below", 100, FileError::notFound, "", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRead r = readFileCapped(dir.path / c.name, c.cap);
        EXPECT_EQ(r.status.error, c.error);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.status.message(), c.message);
        std::string kept = "before";
        EXPECT_EQ(readFile(dir.path / c.name, kept, c.cap), c.error == FileError::none);
        EXPECT_EQ(kept, c.error == FileError::none ? std::string(c.bytes) : std::string("before"));
    }
}

TEST(FileRead, StreamingStopsAtTheCeilingAndWhenAsked) {
    TempDir dir;
    const std::string big(200000, 'x');
    put(dir.path / "big", big);
    std::string got;
    const auto sink = [&](const char* p, size_t n) {
        got.append(p, n);
        return true;
    };
    EXPECT_TRUE(streamFile(dir.path / "big", big.size(), sink).ok());
    EXPECT_EQ(got, big);
    got.clear();
    EXPECT_EQ(streamFile(dir.path / "big", big.size() - 1, sink).error, FileError::tooLarge);
    EXPECT_TRUE(got.empty());  // refused by its size before a byte was handed on
    int pieces = 0;
    EXPECT_TRUE(streamFile(dir.path / "big", big.size(), [&](const char*, size_t) { return ++pieces < 1; }).ok());
    EXPECT_EQ(pieces, 1);
}

TEST(FileWrite, ReplacesOnlyWhenCompleteAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir.path / "state.bin";
    put(file, "the old content");
    ::chmod(file.c_str(), 0640);

    EXPECT_EQ(writeFileAtomic(file, "new"), "");
    EXPECT_EQ(fileText(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    {
        // A full disk part-way: the old file stays whole, the reason is told.
        FileSizeLimit full(4096);
        EXPECT_EQ(writeFileAtomic(file, std::string(10000, 'y')), "File too large");
    }
    EXPECT_EQ(fileText(file), "new");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"state.bin"});

    // Through a link: the file behind it is replaced, the link stays.
    fs::create_directory(dir.path / "real");
    put(dir.path / "real" / "kept.json", "old");
    fs::create_symlink(dir.path / "real" / "kept.json", dir.path / "link.json");
    EXPECT_EQ(writeFileAtomic(dir.path / "link.json", "via link"), "");
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.json"));
    EXPECT_EQ(fileText(dir.path / "real" / "kept.json"), "via link");
}

TEST(FileWrite, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    fs::create_directory(dir.path / "folder");
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir.path / "null");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder", "is a folder"},
        {"pipe", "is not a regular file"},
        {"null", "is not a regular file"},  // never a rename over a device, even as root
        {"missing/file", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeFileAtomic(dir.path / c.name, "x"), c.reason);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(dir.path / "pipe"));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"folder", "null", "pipe"}));
}

TEST(FileWrite, PiecesAreDroppedUnlessCommitted) {
    TempDir dir;
    const fs::path file = dir.path / "out.wav";
    {
        AtomicFile f;
        ASSERT_TRUE(f.open(file));
        ASSERT_TRUE(f.write("abc", 3));
    }  // never committed
    EXPECT_TRUE(namesIn(dir.path).empty());
    AtomicFile f;
    ASSERT_TRUE(f.open(file));
    ASSERT_TRUE(f.write("abc", 3) && f.write("def", 3));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(fileText(file), "abcdef");
    EXPECT_FALSE(f.write("g", 1));  // closed by the commit
}

TEST(FolderBuild, MovedIntoPlaceWholeOrNotAtAll) {
    TempDir dir;
    const fs::path target = dir.path / "deep" / "library";
    {
        FolderBuild b;
        ASSERT_TRUE(b.begin(target));
        put(b.path() / "half.wav", "RIFF");
    }  // failed part-way: nothing stays, not even the temporary folder
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(namesIn(dir.path / "deep").empty());

    FolderBuild b;
    ASSERT_TRUE(b.begin(target));
    put(b.path() / "a.wav", "RIFF");
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(fileText(target / "a.wav"), "RIFF");
    EXPECT_EQ(namesIn(dir.path / "deep"), std::vector<std::string>{"library"});

    // An empty folder is taken over; one that holds anything is never replaced,
    // also when it fills up while the build runs.
    fs::create_directory(dir.path / "empty");
    FolderBuild into;
    ASSERT_TRUE(into.begin(dir.path / "empty/"));
    put(into.path() / "b.wav", "b");
    ASSERT_TRUE(into.commit());
    EXPECT_EQ(fileText(dir.path / "empty" / "b.wav"), "b");

    FolderBuild full;
    EXPECT_FALSE(full.begin(target));
    EXPECT_EQ(full.error(), "is not empty");
    fs::create_directory(dir.path / "late");
    FolderBuild late;
    ASSERT_TRUE(late.begin(dir.path / "late"));
    put(dir.path / "late" / "mine.txt", "user's");
    EXPECT_FALSE(late.commit());
    EXPECT_EQ(fileText(dir.path / "late" / "mine.txt"), "user's");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"deep", "empty", "late"}));
}

// A child process that starts a write with `start` in its own way and is
// killed with SIGKILL before it can finish; its pid, gone by the return.
pid_t killedMidWrite(const std::function<void()>& start) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        start();
        (void)!::write(ready[1], "x", 1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    (void)!::read(ready[0], &got, 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What a killed write leaves behind is removed by the next write into that
// folder, whichever kind of write it is; a live writer's temporary file, a
// name that only looks like ours and a link of our naming stay.
TEST(FileWrite, LeftoversOfKilledWritesGoAtTheNextWrite) {
    const struct {
        const char* name;
        std::function<bool(const fs::path& dir)> write;
        std::vector<std::string> made;
    } cases[] = {
        {"a file", [](const fs::path& dir) { return writeFileAtomic(dir / "next.json", "{}").empty(); },
         {"next.json"}},
        {"a folder",
         [](const fs::path& dir) {
             FolderBuild b;
             return b.begin(dir / "next") && b.commit();
         },
         {"next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, elsewhere;
        put(elsewhere.path / "kept.wav", "RIFF");
        // The child leaves its writes open on the heap: the kill comes first.
        const pid_t child = killedMidWrite([&] {
            auto* f = new AtomicFile;
            if (f->open(dir.path / "snare.wav")) (void)f->write("RIFF", 4);
            auto* b = new FolderBuild;
            if (b->begin(dir.path / "TAMBRIX Loop")) put(b->path() / "mix.wav", "RIFF");
        });
        ASSERT_GT(child, 0);
        const std::string dead = std::to_string(child);
        const std::string own = std::to_string(::getpid());
        const std::vector<std::string> left = namesIn(dir.path);
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].rfind(".TAMBRIX Loop." + dead + "-", 0), 0u) << left[0];
        EXPECT_EQ(left[1].rfind(".snare.wav." + dead + "-", 0), 0u) << left[1];

        put(dir.path / (".live.wav." + own + "-7.tmp"), "another thread's write");
        put(dir.path / ".notes.tmp", "the user's");
        put(dir.path / (".x." + dead + "-01.tmp"), "not quite ours");
        put(dir.path / ("x." + dead + "-0.tmp"), "not hidden");
        put(dir.path / (".x." + dead + "-0.tmp.bak"), "not at the end");
        fs::create_directory_symlink(elsewhere.path, dir.path / (".link." + dead + "-0.tmp"));

        ASSERT_TRUE(c.write(dir.path));
        std::vector<std::string> want = {".link." + dead + "-0.tmp", ".live.wav." + own + "-7.tmp",
                                         ".notes.tmp",               ".x." + dead + "-0.tmp.bak",
                                         ".x." + dead + "-01.tmp",   "x." + dead + "-0.tmp"};
        want.insert(want.end(), c.made.begin(), c.made.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(namesIn(dir.path), want);
        EXPECT_EQ(namesIn(elsewhere.path), std::vector<std::string>{"kept.wav"});
    }
}

}  // namespace
}  // namespace tbx
