/*
 * Checks the diagnostics log from a pushed record to the saved report. Records go into a ring of
 * fixed size, housekeeping() drains them into text lines, and lines() shows what has been drained
 * so far. A test that reads the lines must therefore drain first, or call save(), which drains by
 * itself. Line times vary from run to run, so the checks compare line endings or parsed numbers
 * and not whole fixed lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "plugin/diagnostics.h"

namespace tbx {
namespace {

// The length is compared first because the subtraction is unsigned: for a shorter string it would
// wrap round to a huge position and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The parameter index and value of a "param" line, or false.
bool parseParam(const std::string& line, int& a, double& x) {
    // Looks for the tag anywhere, since a time stands before it. Both numbers must be read for a
    // true result; after a false one the outputs may still have been partly written.
    const size_t at = line.find("param  #");
    return at != std::string::npos && std::sscanf(line.c_str() + at, "param  #%d = %lf", &a, &x) == 2;
}

bool parseLost(const std::string& line, int& n) {
    // Reads the count from a line such as "lost   1 records (log full)". The scan succeeds once
    // the number is read, so the words after it are not verified here.
    const size_t at = line.find("lost   ");
    return at != std::string::npos && std::sscanf(line.c_str() + at, "lost   %d records", &n) == 1;
}

TEST(Diagnostics, AFullRingDropsAndTheDrainReportsIt) {
    auto d = std::make_unique<Diagnostics>();
    // Nothing drains in between, so these pushes fill all 8192 slots. The next push has to be
    // refused and must not overwrite the oldest record.
    for (int i = 0; i < 8192; ++i) ASSERT_TRUE(d->push(Diag::Param, i, 0, 0.5, 0.0)) << i;
    EXPECT_FALSE(d->push(Diag::Param, 8192, 0, 0.5, 0.0));
    d->housekeeping();
    const auto& lines = d->lines();
    // The 8192 records that fitted, in order, plus one closing line that gives the number dropped.
    ASSERT_EQ(lines.size(), 8193u);
    for (int i = 0; i < 8192; ++i) {
        int a = -1;
        double x = 0;
        ASSERT_TRUE(parseParam(lines[static_cast<size_t>(i)], a, x)) << lines[static_cast<size_t>(i)];
        ASSERT_EQ(a, i);
    }
    EXPECT_TRUE(endsWith(lines.back(), " lost   1 records (log full)")) << lines.back();
    // The ring has room again and the loss was reported once.
    EXPECT_TRUE(d->push(Diag::Param, 1, 0, 0.5, 0.0));
    d->housekeeping();
    // Just the one new record is added. A second loss line would mean that the count was not reset
    // after it was reported.
    EXPECT_EQ(d->lines().size(), 8194u);
}

TEST(Diagnostics, KeepsTheNewest60000Lines) {
    auto d = std::make_unique<Diagnostics>();
    const int total = 60001;
    for (int i = 0; i < total; ++i) {
        ASSERT_TRUE(d->push(Diag::Param, i, 0, 0.0, 0.0));
        // Drains after each 8000 pushes, below the ring's 8192 slots, so no record is dropped and
        // the limit on lines is tested by itself.
        if (i % 8000 == 7999) d->housekeeping();
    }
    d->housekeeping();
    ASSERT_EQ(d->lines().size(), kMaxDiagLines);
    int a = -1;
    double x = 0;
    ASSERT_TRUE(parseParam(d->lines().front(), a, x));
    // One line more than the limit was made, so record 0, the oldest, has gone and record 1 is now
    // the first.
    EXPECT_EQ(a, 1);
    ASSERT_TRUE(parseParam(d->lines().back(), a, x));
    EXPECT_EQ(a, total - 1);
}

// Writers on several threads while the main thread drains: a drain that ran
// past a slot still being written would hand out a stale record from the
// ring's previous lap, out of its writer's order.
TEST(Diagnostics, ConcurrentWritersLoseNothingUncountedAndKeepTheirOrder) {
    auto d = std::make_unique<Diagnostics>();
    const int writers = 4;
    // Four writers make 48000 records, far more than the ring holds at once but below the 60000
    // lines kept. Trimmed lines would be missing from the sum at the end without being counted as
    // lost.
    const int each = 12000;
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&d, &done, w] {
            // The result is ignored because a full ring may drop records here; the drain has to
            // account for them. The value carries the writer's own count, which the order check
            // relies on.
            for (int i = 0; i < each; ++i) d->push(Diag::Param, w, 0, static_cast<double>(i), 0.0);
            done.fetch_add(1);
        });
    }
    while (done.load() < writers) d->housekeeping();
    // The threads use the log and the counter by reference, so they must have ended before either
    // goes away.
    for (auto& t : threads) t.join();
    // Picks up what was pushed after the last drain in the loop above.
    d->housekeeping();

    std::map<int, double> last;
    int records = 0;
    int lost = 0;
    for (const std::string& line : d->lines()) {
        int a = -1;
        double x = 0;
        int n = 0;
        if (parseParam(line, a, x)) {
            ASSERT_TRUE(a >= 0 && a < writers) << line;
            auto it = last.find(a);
            if (it != last.end()) {
                // Greater, not one more: dropped records leave gaps, but a value that repeats or
                // goes back would be a stale record.
                ASSERT_GT(x, it->second) << line;
            }
            last[a] = x;
            ++records;
        } else {
            ASSERT_TRUE(parseLost(line, n)) << line;
            lost += n;
        }
    }
    // Each push ended either as a line or in a loss count. A record that vanished silently would
    // make the sum too small.
    EXPECT_EQ(records + lost, writers * each);
}

// setOn returns whether it changed anything and calls the save function only then. Switching on
// sets an end time 86400 seconds ahead, which is 24 hours, and switching off sets it back to 0.
TEST(Diagnostics, SwitchingOnTwiceRecordsAndSavesOnce) {
    auto d = std::make_unique<Diagnostics>();
    int saves = 0;
    const auto save = [&] { ++saves; };
    // Whole seconds, cut off and taken before the switch, so the end time cannot lie below this
    // plus a day. The 5 seconds allowed above it are for a slow run.
    const double now =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    EXPECT_TRUE(d->setOn(true, save));
    EXPECT_FALSE(d->setOn(true, save));
    EXPECT_TRUE(d->on());
    EXPECT_EQ(saves, 1);
    EXPECT_GE(d->until(), now + 86400.0);
    EXPECT_LE(d->until(), now + 86400.0 + 5.0);
    d->housekeeping();
    // Two calls to switch on leave a single line, as the second one changed nothing.
    ASSERT_EQ(d->lines().size(), 1u);
    EXPECT_TRUE(endsWith(d->lines()[0], " note   recording started")) << d->lines()[0];

    EXPECT_TRUE(d->setOn(false, save));
    EXPECT_FALSE(d->setOn(false, save));
    EXPECT_FALSE(d->on());
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(d->until(), 0.0);
    d->housekeeping();
    EXPECT_EQ(d->lines().size(), 1u);  // the lines stay
}

// mark() returns the number it writes, counting from 1, and works without recording being switched
// on.
TEST(Diagnostics, MarksAreNumberedAndKeptWhileOff) {
    auto d = std::make_unique<Diagnostics>();
    ASSERT_FALSE(d->on());
    EXPECT_EQ(d->mark(), 1);
    EXPECT_EQ(d->mark(), 2);
    d->housekeeping();
    ASSERT_EQ(d->lines().size(), 2u);
    EXPECT_TRUE(endsWith(d->lines()[0], " note   ---------- mark 1 ----------")) << d->lines()[0];
    EXPECT_TRUE(endsWith(d->lines()[1], " note   ---------- mark 2 ----------")) << d->lines()[1];
}

TEST(Diagnostics, LineTimesCountFromTheStart) {
    // The log is told that it started 100 seconds ago, so its first line must show at least 100.
    // The upper bound leaves a slow machine a minute.
    auto d = std::make_unique<Diagnostics>(diagNow() - 100.0);
    d->mark();
    d->housekeeping();
    double t = 0;
    ASSERT_EQ(std::sscanf(d->lines()[0].c_str(), "%lf", &t), 1);
    EXPECT_GE(t, 100.0);
    EXPECT_LT(t, 160.0);
}

// The common starting point for the report tests. Here format 8 is printed as CLAP and play mode 0
// as Loop.
DiagHostInfo hostInfo() {
    DiagHostInfo info;
    info.hostName = "Test Host";
    info.hostVersion = "5.1";
    info.format = 8;
    info.sampleRate = 48000.0;
    info.maxBlock = 512;
    info.playMode = 0;
    info.outputOn = true;
    return info;
}

TEST(Diagnostics, SavedReportHasTheHeaderThenEveryLine) {
    tbxtest::TempDir dir;
    auto d = std::make_unique<Diagnostics>();
    // These three records are left in the ring on purpose, so the count of 3 in the message proves
    // that save() drains before it writes. Recording is off too, and push() takes records all the
    // same.
    d->mark();
    d->push(Diag::Activate, 1, 0, 0.0, 0.0);
    d->push(Diag::Param, 1, 0, 0.0, 0.0);
    const std::filesystem::path path = dir.path / "report.txt";
    std::string message;
    ASSERT_TRUE(d->save(path, hostInfo(), message));
    EXPECT_EQ(message, "Diagnostics saved (3 lines).");
    ASSERT_EQ(d->lines().size(), 3u);  // drained by the save, and kept

    const FileRead file = readFileCapped(path, 1 << 20);
    ASSERT_TRUE(file.ok());
    // The header is compared byte for byte. The lines are taken from the log itself because their
    // times are not known beforehand.
    const std::string expected = "TAMBRIX 0.9.10 host diagnostics\n"
                                 "host: Test Host 5.1\n"
                                 "format: CLAP\n"
                                 "sample rate: 48000, max block: 512\n"
                                 "play mode: Loop, output: on, host bypass: off\n"
                                 "note map: fixed\n"
                                 "lines: 3 (time in seconds since the plugin was loaded)\n"
                                 "\n" +
                                 d->lines()[0] + "\n" + d->lines()[1] + "\n" + d->lines()[2] + "\n";
    EXPECT_EQ(file.bytes, expected);
    EXPECT_TRUE(endsWith(d->lines()[1], " activate"));
    EXPECT_TRUE(endsWith(d->lines()[2], " param  #1 = 0.0000"));
}

TEST(Diagnostics, ReportHeaderForEveryHost) {
    struct Case {
        const char* name;
        std::function<void(DiagHostInfo&)> set;
        const char* line;  // expected among the header lines
    };
    // A missing host name is printed as a question mark but an empty one as nothing, which leaves
    // two spaces after the colon when the version is empty as well. Numbers without a known name,
    // 9 and -1 among the formats and 7 among the modes, also give a question mark.
    const Case cases[] = {
        {"a host name without text", [](DiagHostInfo& i) { i.hostName.reset(); }, "host: ? 5.1\n"},
        {"empty name and version", [](DiagHostInfo& i) { i.hostName = ""; i.hostVersion = ""; }, "host:  \n"},
        {"VST3", [](DiagHostInfo& i) { i.format = 1; }, "format: VST3\n"},
        {"the standalone application", [](DiagHostInfo& i) { i.format = 5; }, "format: APP\n"},
        {"an unknown format", [](DiagHostInfo& i) { i.format = 9; }, "format: ?\n"},
        {"a negative format", [](DiagHostInfo& i) { i.format = -1; }, "format: ?\n"},
        {"a fractional rate", [](DiagHostInfo& i) { i.sampleRate = 44100.5; }, "sample rate: 44100.5, max block: 512\n"},
        {"an older project waiting for its first note",
         [](DiagHostInfo& i) {
             // The older project's gate has two texts for the same mode, and legacyGateOpen
             // decides between them. It is left false here and set in the next case.
             i.playMode = 3;
             i.legacyGate = true;
         },
         "play mode: Gate by DAW notes (older project: opens with the first note), output: on, host bypass: off\n"},
        {"an older project gating",
         [](DiagHostInfo& i) {
             i.playMode = 3;
             i.legacyGate = true;
             i.legacyGateOpen = true;
         },
         "play mode: Gate by DAW notes (older project: gating since the first note), output: on, host bypass: off\n"},
        {"output off and bypassed in notes mode",
         [](DiagHostInfo& i) {
             i.playMode = 1;
             i.outputOn = false;
             i.hostBypass = true;
         },
         "play mode: DAW notes, output: off, host bypass: on\n"},
        {"an unknown mode", [](DiagHostInfo& i) { i.playMode = 7; }, "play mode: ?, output: on"},
        {"the compact note map", [](DiagHostInfo& i) { i.compactNoteMap = true; }, "note map: compact\n"},
    };
    auto d = std::make_unique<Diagnostics>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one case's change does not carry over into the next.
        DiagHostInfo info = hostInfo();
        c.set(info);
        const std::string text = d->reportText(info);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the text begins with the title.
        EXPECT_EQ(text.rfind("TAMBRIX 0.9.10 host diagnostics\n", 0), 0u);
    }
}

TEST(Diagnostics, AReportThatCannotBeWrittenLeavesTheLines) {
    tbxtest::TempDir dir;
    auto d = std::make_unique<Diagnostics>();
    d->mark();
    // The first path lies in a folder that does not exist and the second is itself a folder, so
    // neither can be written as a file.
    const std::filesystem::path paths[] = {dir.path / "missing" / "report.txt", dir.path};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        std::string message;
        EXPECT_FALSE(d->save(path, hostInfo(), message));
        EXPECT_EQ(message, "Couldn't write the diagnostics file.");
        // The mark was drained by the failed save but must stay in the log, so that the user can
        // save it again elsewhere.
        EXPECT_EQ(d->lines().size(), 1u);
    }
}

}  // namespace
}  // namespace tbx
