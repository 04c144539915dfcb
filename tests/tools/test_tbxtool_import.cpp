// tbxtool import over what users really drop: files that are no audio, empty
// or too large, lying headers, terminal escapes in names, a loop far too
// short and one far too long, a folder of thousands of files. Every file gets
// a row with a reason, nothing crashes, and only --commit writes anything.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/env_var.h"
#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "demo_fixture.h"
#include "demolib/wavwrite.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

// A 16-bit mono WAV of decaying `hz` bursts at the given times (seconds).
std::vector<uint8_t> wav(double seconds, int rate, double hz, const std::vector<double>& at = {0.0}) {
    // Each burst lasts 60 ms and fades with a time constant of 10 ms, so it has dropped to about
    // e^-6 of its level when it stops and leaves no audible step.
    tbxdemo::Sound s;
    s.left.assign(size_t(seconds * rate), 0.0f);
    for (double t0 : at)
        for (size_t i = 0; i < size_t(0.06 * rate); ++i) {
            const size_t k = size_t(t0 * rate) + i;
            // A burst that starts near the end is cut at the last sample. In a 0.02 s file at 8000
            // Hz only 160 of its 480 samples fit.
            if (k >= s.left.size()) break;
            // Adding instead of assigning lets bursts overlap: hits 25 ms apart start while the
            // previous 60 ms burst is still sounding.
            s.left[k] += float(0.7 * std::sin(2 * M_PI * hz * double(i) / rate) * std::exp(-double(i) / (0.01 * rate)));
        }
    return tbxdemo::wavBytes(s, rate, tbxdemo::WavFormat{});
}

void put(const fs::path& file, const std::vector<uint8_t>& bytes) {
    // An ofstream does not create missing folders, so the parents must be there before it opens
    // the file.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The bytes with a little-endian field of `size` bytes at `offset` after the
// first `chunk` id overwritten.
std::vector<uint8_t> lying(std::vector<uint8_t> bytes, const char* chunk, size_t offset, uint32_t value, int size) {
    // The id must be four characters, which is why "fmt " carries its space, and it must occur in
    // the bytes: the position found is used without a check.
    const auto at = std::search(bytes.begin(), bytes.end(), chunk, chunk + 4);
    // The offset counts from the start of the id. In a WAV, 4 is the chunk's size field, and in
    // "fmt " 10 is the channel count and 12 the sample rate.
    const size_t p = size_t(at - bytes.begin()) + offset;
    // The lowest byte goes first, so 0xFFFFFFF0 is stored as F0 FF FF FF.
    for (int b = 0; b < size; ++b) bytes[p + size_t(b)] = uint8_t(value >> (8 * b));
    return bytes;
}

// The rows of the output by path: every field after the path.
std::map<std::string, std::vector<std::string>> rows(const std::string& out) {
    std::map<std::string, std::vector<std::string>> r;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        // Only lines of exactly eight cells count as rows, which drops the summary, messages and
        // the three-cell "added" lines. An empty last cell is not read by getline, so such a line
        // would be dropped too. A repeated path keeps its last row.
        if (f.size() == 8) r[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
    }
    return r;
}

TEST(TbxtoolImport, EveryDroppedFileGetsARowWithItsReasonAndNothingIsWritten) {
    tbxtest::TempDir t;
    const fs::path in = t.path / "in";
    // The name holds an escape, a bell and a newline. Printed raw, the newline would also split
    // the row in two; the table below expects all three spelled out as \x1B, \x07 and \x0A.
    const std::string escape = "kick \x1b[31mred\x07\n.wav";
    put(in / "notes.txt", "not audio at all\n");
    put(in / "text.wav", "RIFF this is no wave\n");
    put(in / "empty.wav", "");
    put(in / escape, wav(0.3, 44100, 70));
    put(in / "Kick zero channels.wav", lying(wav(0.3, 44100, 80), "fmt ", 10, 0, 2));
    put(in / "Kick zero rate.wav", lying(wav(0.3, 44100, 90), "fmt ", 12, 0, 4));
    // The header claims nearly 4 GB where about 26 kB follow. Unlike the two zeroed headers above,
    // this file is expected to be usable.
    put(in / "Kick data past the end.wav", lying(wav(0.3, 44100, 100), "data", 4, 0xFFFFFFF0u, 4));
    put(in / "groove loop 0.1s.wav", wav(0.1, 44100, 200, {0, 0.025, 0.05, 0.075}));
    std::vector<double> beats;
    // 1200 hits half a second apart fill the 600 seconds at 120 BPM. At 11025 Hz the file is about
    // 13 MB, well below the size limit, so it is turned down as a loop and not for its size.
    for (int i = 0; i < 1200; ++i) beats.push_back(i * 0.5);
    put(in / "groove 10 minutes.wav", wav(600, 11025, 150, beats));
    // Sparse: the size test must refuse it before a byte is read.
    std::ofstream(in / "huge.wav").close();
    // 67108864 is 64 * 1024 * 1024, so this file is one byte over the limit.
    fs::resize_file(in / "huge.wav", 67108864 + 1);
    std::ofstream(in / "exact.wav").close();
    // Exactly at the limit the file passes the size test and is refused for its content instead,
    // which pins the limit as inclusive.
    fs::resize_file(in / "exact.wav", 67108864);

    const fs::path docs = t.path / "docs";
    const tbxtest::EnvVar documents("TBX_DOCUMENTS", docs.string());
    // Taken after the last input is written and before the tool runs. The documents folder lies
    // under the same root, so anything written there would show up in the comparison too.
    const std::vector<std::string> before = tbxtest::tree(t.path);
    // Running inside the temporary folder gives the rows short relative paths. notes.txt is also
    // named by itself because a folder walk passes over files that are not audio. Joining stderr
    // lets the escape check cover both streams.
    const tbxtest::Shell r = tbxtest::shell("cd " + quoted(t.path.string()) + " && " + quoted(TBXTOOL_PATH) +
                                            " import in " + quoted("in/notes.txt") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";

    // verdict, category, left-out reason, problem ("*": any text but "-",
    // "?": anything).
    struct Want {
        std::string path;
        std::vector<std::string> fields;
    };
    const std::vector<Want> wants = {
        {"in/notes.txt", {"out", "-", "Corrupt", "not a WAV or AIFF file"}},
        {"in/text.wav", {"out", "-", "Corrupt", "*"}},
        {"in/empty.wav", {"out", "-", "Corrupt", "*"}},
        {"in/kick \\x1B[31mred\\x07\\x0A.wav", {"add", "KICK", "-", "-"}},
        {"in/Kick zero channels.wav", {"out", "-", "Corrupt", "*"}},
        {"in/Kick zero rate.wav", {"out", "-", "Corrupt", "*"}},
        {"in/Kick data past the end.wav", {"add", "KICK", "-", "-"}},
        {"in/groove loop 0.1s.wav", {"out", "-", "?", "*"}},
        {"in/groove 10 minutes.wav", {"out", "-", "Loop", "a loop - TAMBRIX uses single hits"}},
        {"in/huge.wav", {"out", "-", "-", "file over 64 MB"}},
        {"in/exact.wav", {"out", "-", "Corrupt", "*"}},
    };
    const auto got = rows(r.out);
    // Equal counts, together with the lookup of each wanted path below, rule out additional rows.
    EXPECT_EQ(got.size(), wants.size()) << r.out;
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        const auto it = got.find(w.path);
        // This has to be an ASSERT: the next line reads through the iterator, which must not be
        // the end.
        ASSERT_NE(it, got.end()) << r.out;
        const std::vector<std::string>& f = it->second;  // verdict, category, group, source, confidence, left out, problem
        // Group, source and confidence are left out of the comparison, so a change in how a sound
        // is grouped does not break this test.
        const std::vector<std::string> seen = {f[0], f[1], f[5], f[6]};
        for (size_t i = 0; i < w.fields.size(); ++i) {
            if (w.fields[i] == "?")
                continue;
            if (w.fields[i] == "*")
                EXPECT_NE(seen[i], "-") << i;
            else
                EXPECT_EQ(seen[i], w.fields[i]) << i;
        }
    }
    // The two usable files are the kick with the escaped name and the one whose data size runs
    // past the end.
    EXPECT_NE(r.out.find("\n11 files: 2 usable, 2 ticked, 9 left out\n"), std::string::npos) << r.out;
    EXPECT_EQ(tbxtest::tree(t.path), before) << "without --commit nothing is written";
}

TEST(TbxtoolImport, AFolderOfThousandsIsTakenAsTheDropTakesIt) {
    tbxtest::TempDir t;
    const std::vector<uint8_t> tiny = wav(0.02, 8000, 300);
    constexpr int kFiles = 2500;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        // Padding to five digits makes path order equal number order. Odd numbers go to folder a,
        // so many/a/t00001.wav comes first of all.
        std::snprintf(name, sizeof name, "t%05d.wav", i);
        put(t.path / "many" / (i % 2 ? "a" : "b") / name, tiny);
    }
    // Neither this file nor the readme may be counted; the exact total of 2500 further down checks
    // that.
    put(t.path / "many" / ".hidden.wav", tiny);
    put(t.path / "many" / "readme.txt", "x");

    const auto count = [](const std::string& out) {
        size_t n = 0;
        for (const auto& [path, f] : rows(out)) n += path.rfind("many/", 0) == 0;
        return n;
    };
    const std::string cmd = "cd " + quoted(t.path.string()) + " && " + quoted(TBXTOOL_PATH) + " import many";
    const tbxtest::Shell dropped = tbxtest::shell(cmd + " 2>&1");
    ASSERT_EQ(dropped.status, 0);
    EXPECT_EQ(count(dropped.out), 1000u) << "the program's drop takes 1000";
    EXPECT_NE(dropped.out.find("stopped at 1000 files"), std::string::npos);

    // The limit is raised far above the 2500 files so that all are listed. Here stderr is
    // discarded, since only the rows matter.
    const tbxtest::Shell all = tbxtest::shell(cmd + " --limit 100000 --threads 4 2>/dev/null");
    ASSERT_EQ(all.status, 0);
    const auto got = rows(all.out);
    EXPECT_EQ(count(all.out), size_t(kFiles)) << "hidden and non-audio files are not walked";
    // The first in path order is heard; every other is the same sound.
    const auto first = got.find("many/a/t00001.wav");
    ASSERT_NE(first, got.end());
    EXPECT_NE(first->second[6], "-");
    for (const auto& [path, f] : got) {
        if (path == "many/a/t00001.wav") continue;
        // The problem names the file without its folder, even for rows in folder b. Numbers are
        // not reused between the folders, so the name is still unambiguous.
        EXPECT_EQ(f[6], "the same sound as t00001.wav") << path;
    }
}

TEST(TbxtoolImport, CommitAddsTheUsableFilesAndSaysWhatHappened) {
    tbxtest::TempDir t;
    // The two kicks differ in pitch so that neither is left out as the same sound as the other.
    put(t.path / "in" / "Kick 1.wav", wav(0.3, 44100, 60));
    put(t.path / "in" / "Kick 2.wav", wav(0.3, 44100, 75));
    put(t.path / "in" / "broken.wav", "RIFF");
    const fs::path mine = t.path / "My Sounds";
    const std::string tool = "cd " + quoted(t.path.string()) + " && " + quoted(TBXTOOL_PATH) + " import in";

    const tbxtest::Shell r = tbxtest::shell(tool + " --commit " + quoted(mine.string()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto got = rows(r.out);
    ASSERT_EQ(got.count("in/Kick 1.wav"), 1u) << r.out;
    // The group is read from the tool's own row and not fixed here; both kicks are expected to
    // land in it, numbered 1001 and 1002 in path order.
    const std::string group = got.at("in/Kick 1.wav")[2];
    const std::string tail = "added\tin/Kick 1.wav\tKick/" + group + "_1001.wav\n" + "added\tin/Kick 2.wav\tKick/" +
                             group + "_1002.wav\n" + "2 sounds added\n";
    // Without this check a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_TRUE(tbxtest::fileText(mine / "Kick" / (group + "_1001.wav")) == tbxtest::fileText(t.path / "in" / "Kick 1.wav"));
    EXPECT_TRUE(fs::exists(mine / "imported.json"));

    // A plain file stands where a parent folder would be needed, so the target cannot be created.
    put(t.path / "a file", "x");
    const tbxtest::Shell refused = tbxtest::shell(tool + " --commit " + quoted((t.path / "a file" / "in").string()) + " 2>&1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("\nCannot create " + (t.path / "a file" / "in").string() + "\n"), std::string::npos)
        << refused.out;
}

TEST(TbxtoolImport, RefusesMalformedCommandLines) {
    // The first five lines are malformed and end with 2; the last is well formed but names a
    // library that does not exist, and ends with 1.
    for (const tbxtest::Refused& c : std::vector<tbxtest::Refused>{
             {"import", 2, ""},
             {"import in --threads 0", 2, ""},
             {"import in --limit none", 2, ""},
             {"import in --commit ''", 2, ""},
             {"import -x", 2, ""},
             {"import in --library /no/such/folder", 1, ""},
         })
        tbxtest::expectRefused(c);
}

}  // namespace
