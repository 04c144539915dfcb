/*
 * Tests a process-wide registry that hands the same catalog to everyone asking for the same key,
 * and a stamp that turns a folder's state into a hash. The registry tests pass in small load
 * functions and use gates to hold a load open while other threads call in, then compare handles
 * and counters. The stamp tests write files with fixed times and check the hashed text or whether
 * the stamp changes. Registry counters are shared by the whole process, so exact checks compare
 * them with a value read earlier.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/catalog.h"
#include "library/sha2.h"
#include "library/shared_catalogs.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::TempDir;
using scantest::writeText;
using Handle = SharedCatalogs::Handle;

// The registry lives as long as the process: every test uses keys of its own.
std::string key(const std::string& name) { return "test-shared-catalogs/" + name; }

// Makes a new catalog on each call, so equal handles prove sharing. The tag is stored in version
// and shows which load function produced the catalog.
Handle makeCatalog(int tag) {
    auto c = std::make_shared<Catalog>();
    c->version = tag;
    return c;
}

// A one-shot gate a load can wait on.
struct Gate {
    // Guards open, which is set once and never cleared: a wait() that starts after release()
    // returns at once.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            // The inner scope gives up the lock before notify_all, so a woken thread does not run
            // straight into a mutex that is still held.
            std::lock_guard<std::mutex> l(m);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m);
        // The predicate handles spurious wakeups as well as a release that came before the wait.
        cv.wait(l, [&] { return open; });
    }
};

TEST(SharedCatalogs, EightThreadsOneKeyOneLoadOneCatalog) {
    constexpr int kThreads = 8;
    const int64_t loadsBefore = SharedCatalogs::loads();
    std::atomic<int> calls{0};
    std::atomic<int> arrived{0};
    Gate gate;
    const auto load = [&] {
        ++calls;
        gate.wait();  // held until every other thread is inside get()
        return makeCatalog(2);
    };
    std::vector<Handle> got(kThreads);
    // -1 marks a slot no thread has written. Threads write their own elements without a lock,
    // which is fine for int but would be a data race with vector<bool>, where neighbours share a
    // byte.
    std::vector<int> sharedFlag(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++arrived;
            bool shared = false;
            got[static_cast<size_t>(i)] = SharedCatalogs::get(key("eight"), load, &shared, key("eight-family"));
            sharedFlag[static_cast<size_t>(i)] = shared ? 1 : 0;
        });
    }
    while (arrived.load() < kThreads || calls.load() == 0) std::this_thread::yield();
    // arrived is raised just before get(), so reaching 8 does not prove that every thread is
    // inside. The pause makes that likely, and a thread that comes late must still receive the
    // same catalog without loading.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the others reach the wait
    gate.release();
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(SharedCatalogs::loads() - loadsBefore, 1);
    ASSERT_TRUE(got[0]);
    int loaders = 0;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)], got[0]) << i;
        // Only the thread that ran the load sees shared as false; the other seven must see true.
        loaders += sharedFlag[static_cast<size_t>(i)] == 0;
    }
    EXPECT_EQ(loaders, 1);
    EXPECT_EQ(SharedCatalogs::newest(key("eight-family")), got[0]);

    // Later callers get the live catalog at once, without a load.
    bool shared = false;
    // The gate is already open, so an unwanted second load would not hang; it would show up as
    // calls becoming 2.
    EXPECT_EQ(SharedCatalogs::get(key("eight"), load, &shared), got[0]);
    EXPECT_TRUE(shared);
    EXPECT_EQ(calls.load(), 1);
}

TEST(SharedCatalogs, ASecondKeyLoadsSeparatelyAndInParallel) {
    Gate gateA;
    std::atomic<bool> aLoading{false};
    auto first = std::async(std::launch::async, [&] {
        return SharedCatalogs::get(key("parallel-a"), [&] {
            // Set before the wait, so the main thread goes on only once this load is running.
            aLoading = true;
            gateA.wait();
            return makeCatalog(2);
        });
    });
    while (!aLoading.load()) std::this_thread::yield();
    // While A's load runs, another key loads and the registry answers.
    bool shared = true;
    // gateA is released further down, so a registry that held its lock during a load would block
    // here for good. shared starts as true, so the false must come from get().
    const Handle b = SharedCatalogs::get(key("parallel-b"), [] { return makeCatalog(3); }, &shared);
    EXPECT_FALSE(shared);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->version, 3);
    EXPECT_GE(SharedCatalogs::live(), 1);
    EXPECT_FALSE(SharedCatalogs::newest(key("nobody")));
    gateA.release();
    const Handle a = first.get();
    ASSERT_TRUE(a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->version, 2);
}

TEST(SharedCatalogs, AReloadIsPickedUpAndDeadCatalogsLoadAgain) {
    const std::string family = key("reload-family");
    Handle one = SharedCatalogs::get(key("reload-1"), [] { return makeCatalog(2); }, nullptr, family);
    EXPECT_EQ(SharedCatalogs::newest(family), one);
    // The library changed: a new content key, the same family.
    Handle two = SharedCatalogs::get(key("reload-2"), [] { return makeCatalog(3); }, nullptr, family);
    EXPECT_NE(two, one);
    EXPECT_EQ(SharedCatalogs::newest(family), two);
    // Asking for the older key again hands it out and makes it the newest.
    EXPECT_EQ(SharedCatalogs::get(key("reload-1"), [] { return makeCatalog(9); }, nullptr, family), one);
    // The load function tagged 9 must not run, because one is still held and its catalog is alive.
    EXPECT_EQ(SharedCatalogs::newest(family), one);

    // Once every holder let go, the catalog is gone and a new load runs.
    const int64_t liveBefore = SharedCatalogs::live();
    one.reset();
    // one was the last handle to that catalog. The count dropping shows that the registry does not
    // itself keep catalogs alive.
    EXPECT_EQ(SharedCatalogs::live(), liveBefore - 1);
    // two is still held, yet the family has no newest: the registry does not fall back to an
    // earlier catalog when the newest dies.
    EXPECT_FALSE(SharedCatalogs::newest(family));
    const int64_t loads = SharedCatalogs::loads();
    bool shared = true;
    const Handle again = SharedCatalogs::get(key("reload-1"), [] { return makeCatalog(4); }, &shared, family);
    EXPECT_FALSE(shared);
    EXPECT_EQ(SharedCatalogs::loads(), loads + 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, 4);
}

TEST(SharedCatalogs, AFailedLoadLeavesTheKeyToTheNextCaller) {
    Gate gate;
    std::atomic<bool> loading{false};
    auto failing = std::async(std::launch::async, [&] {
        bool shared = true;
        // The return type is spelled out because the body only throws and would otherwise be
        // deduced as void.
        Handle h = SharedCatalogs::get(key("throws"), [&]() -> Handle {
            loading = true;
            gate.wait();
            throw std::runtime_error("disk gone");
        }, &shared);
        EXPECT_FALSE(shared);
        return h;
    });
    while (!loading.load()) std::this_thread::yield();
    std::atomic<int> secondCalls{0};
    auto waiting = std::async(std::launch::async, [&] {
        return SharedCatalogs::get(key("throws"), [&] {
            ++secondCalls;
            return makeCatalog(2);
        });
    });
    // Gives the second caller time to start waiting on the failing load. If it arrives later it
    // finds the key free, and the expected result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.release();
    // A future rethrows what escaped its task, so an empty handle here shows that get() absorbed
    // the exception.
    EXPECT_FALSE(failing.get());
    const Handle h = waiting.get();
    EXPECT_TRUE(h);
    // The waiting caller does not inherit the failure; it runs its own load function once.
    EXPECT_EQ(secondCalls.load(), 1);
    // A load that returns nothing registers nothing either.
    EXPECT_FALSE(SharedCatalogs::get(key("empty"), [] { return Handle(); }));
    bool shared = true;
    EXPECT_TRUE(SharedCatalogs::get(key("empty"), [] { return makeCatalog(2); }, &shared));
    EXPECT_FALSE(shared);
}

// Sets a file's time from a signed count of nanoseconds since 1970, converted to the file clock
// because its epoch may differ from the system clock's.
void setTime(const fs::path& p, int64_t nsSinceEpoch) {
    using namespace std::chrono;
    const sys_time<nanoseconds> t{nanoseconds(nsSinceEpoch)};
    fs::last_write_time(p, file_clock::from_sys(t));
}

TEST(FolderStamp, TheExactBytesHashed) {
    TempDir dir;
    writeText(dir.path / "Kick" / "a.wav", "abc");
    writeText(dir.path / ".hidden", "12345");
    setTime(dir.path / "Kick" / "a.wav", 1577836800123456789);
    setTime(dir.path / ".hidden", -5);  // before 1970: a signed count
    const std::string canon = fs::weakly_canonical(dir.path).string();
    // The hashed text is the canonical folder path on a line, then one line per file with relative
    // path, size and time separated by tabs. Files are in path order, '.' sorting before 'K', and
    // hidden files count too.
    const std::string text = canon + "\n.hidden\t5\t-5\nKick/a.wav\t3\t1577836800123456789\n";
    EXPECT_EQ(folderStamp(dir.str()), Sha256::hex(text.data(), text.size()));
    EXPECT_EQ(folderStamp(dir.str() + "/"), folderStamp(dir.str()));

    // No folder: the path text alone.
    EXPECT_EQ(folderStamp(""), Sha256::hex("\n", 1));
    const std::string gone = (dir.path / "gone").string();
    const std::string goneText = gone + "\n";
    // A missing folder still gets a stamp, from its path and a newline.
    EXPECT_EQ(folderStamp(gone), Sha256::hex(goneText.data(), goneText.size()));
}

TEST(FolderStamp, ChangesWithEveryChangeOfAFile) {
    TempDir dir, twin;
    for (const fs::path& root : {dir.path, twin.path}) {
        writeText(root / "Kick" / "a.wav", "abc");
        writeText(root / "b.wav", "defg");
        // Times are set after writing, because writing a file updates its time.
        setTime(root / "Kick" / "a.wav", 1000000000);
        setTime(root / "b.wav", 2000000000);
    }
    const std::string s0 = folderStamp(dir.str());
    EXPECT_EQ(s0.size(), 64u);
    EXPECT_EQ(folderStamp(dir.str()), s0);
    EXPECT_NE(folderStamp(twin.str()), s0);  // same files, another place

    writeText(dir.path / "links.json", "{}");  // added
    const std::string added = folderStamp(dir.str());
    EXPECT_NE(added, s0);
    fs::remove(dir.path / "links.json");  // removed
    // Adding and removing a file changes the time of the folder itself, so getting s0 back shows
    // that folder times are not part of the stamp.
    EXPECT_EQ(folderStamp(dir.str()), s0);
    fs::resize_file(dir.path / "b.wav", 5);  // resized
    // Puts the old time back, so the size going from 4 to 5 bytes is the only difference from s0.
    setTime(dir.path / "b.wav", 2000000000);
    const std::string resized = folderStamp(dir.str());
    EXPECT_NE(resized, s0);
    // One nanosecond more at the same size must be enough to change the stamp.
    setTime(dir.path / "b.wav", 2000000001);  // touched
    EXPECT_NE(folderStamp(dir.str()), resized);
    fs::rename(dir.path / "Kick", dir.path / "Kicks");  // moved
    EXPECT_NE(folderStamp(dir.str()), resized);
}

}  // namespace
}  // namespace tbx
