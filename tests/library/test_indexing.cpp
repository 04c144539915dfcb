// Indexing the user's other sample folders: what the walk collects and passes
// over, the limits, reusing the index, the summary sentence, stopping, and an
// index file that must not be replaced.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "library/index_cache.h"
#include "library/indexing.h"
#include "rules/rules.h"
#include "../common/files.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::TempDir;

// Holds what one indexing run leaves behind: the entries and report together with the last values
// of the two progress counters. Tests read the counters from here because the atomics themselves
// end with the call.
struct IndexRun {
    std::vector<IndexEntry> entries;
    IndexReport report;
    std::size_t done = 0;
    std::size_t total = 0;
};

// Runs indexLibraries with the embedded rules and takes the result apart for the tests. The stop
// flag gets its value before the call starts, so `stopped` means a run that is stopped from its
// first moment, not one interrupted halfway.
IndexRun index(const std::vector<fs::path>& folders, const fs::path& cache, const IndexLimits& limits = {},
          bool stopped = false, int threads = 1) {
    IndexRun r;
    std::atomic<bool> stop{stopped};
    // Both counters start at 99, a value no test expects. A final 6 therefore shows that the run
    // set them itself and did not add to what it was given.
    std::atomic<std::size_t> done{99}, total{99};
    r.entries = indexLibraries(folders, Rules::embedded(), nullptr, cache, limits, r.report, &stop, &done, &total,
                               threads);
    r.done = done.load();
    r.total = total.load();
    return r;
}

// Keeps the order of the entries, so comparing the result also checks the order. The path is made
// relative by its text alone and written with forward slashes, and links on disk play no part.
std::vector<std::string> relative(const std::vector<IndexEntry>& entries, const fs::path& root) {
    std::vector<std::string> out;
    for (const IndexEntry& e : entries) out.push_back(fs::path(e.path).lexically_relative(root).generic_string());
    return out;
}

// `n` distinct one-shots named "<stem>N.wav" in `dir`.
void tones(const fs::path& dir, const std::string& stem, int n, double hz = 90) {
    // The pitch rises by 37 Hz per file, so three tones from 90 Hz are 90, 127 and 164 Hz. The
    // sounds must differ, since equal ones would be marked as duplicates and change the counts in
    // the summary.
    for (int i = 0; i < n; ++i) scantest::writeTone(dir / (stem + std::to_string(i) + ".wav"), hz + 37 * i);
}

// One folder holds a sample of each thing the walk may meet. Only six files may come back, and the
// report must tell files that were refused from things that were passed over silently.
TEST(Indexing, TheWalkCollectsAudioFilesOnceInNameOrderAndNeverFollowsLinks) {
    TempDir t;
    const fs::path a = t.path / "A";
    scantest::writeTone(a / "Kick 1.wav", 100);
    // The upper-case extension has to count as .wav, so this file is among the six expected.
    scantest::writeTone(a / "Clap 1.WAV", 110);
    scantest::writeTone(a / "exact.wav", 120);
    scantest::writeTone(a / "new\nline hat.wav", 130);
    scantest::writeTone(a / "sub" / "Perc 1.wav", 140);
    scantest::writeTone(a / "deep" / "1" / "Snare 1.wav", 150);
    scantest::writeTone(a / "deep" / "1" / "2" / "Snare 2.wav", 160);  // one level too deep
    scantest::writeTone(a / ".hidden.wav", 170);
    scantest::writeTone(a / ".hiddenDir" / "Kick 2.wav", 180);
    scantest::writeTone(a / "bad\xff.wav", 190);                    // not UTF-8: skipped
    scantest::writeTone(a / "x.mp3", 200);                          // other kinds are not audio here
    scantest::writeTone(a / "y.aifc", 210);
    scantest::writeText(a / "notes.txt", std::string(100, 'n'));
    // This is one byte less than the 44-byte files that the sentence test below expects to be
    // collected.
    scantest::writeText(a / "tiny.wav", std::string(43, 't'));      // skipped
    // One byte is appended to a copy of exact.wav, while the limit below is the exact size of that
    // file. The pair tests both sides of the limit.
    const std::string over = tbxtest::fileText(a / "exact.wav") + "!";
    scantest::writeText(a / "over.wav", over);                      // skipped
    // These are a link to a collected file, a link back to the folder being walked and a link to a
    // folder outside it. Following the second would repeat the same files under cycle/, and
    // following the third would bring in Kick 9.wav.
    fs::create_symlink(a / "Kick 1.wav", a / "link.wav");
    fs::create_directory_symlink(a, a / "cycle");
    fs::create_directory_symlink(t.path / "outside", a / "out");
    scantest::writeTone(t.path / "outside" / "Kick 9.wav", 220);

    IndexLimits limits;
    // Files in `a` itself are at depth 0, so deep/1 is depth 2 and still read, while deep/1/2 is
    // depth 3 and is not entered.
    limits.maxDepth = 2;
    limits.maxFileBytes = fs::file_size(a / "exact.wav");  // exactly the limit is collected
    const fs::path cache = t.path / "index.json";
    // The list mixes a folder that does not exist, a path that is a file, the real folder and one
    // of its own subfolders. The last one must not make sub/Perc 1.wav appear twice.
    const IndexRun r = index({t.path / "absent", a / "Kick 1.wav", a, a / "sub"}, cache, limits);

    // Names sort by their bytes, so capitals come before small letters. A folder takes its place
    // among the files by its own name, which puts deep/ before exact.wav.
    EXPECT_EQ(relative(r.entries, a), (std::vector<std::string>{"Clap 1.WAV", "Kick 1.wav", "deep/1/Snare 1.wav",
                                                                "exact.wav", "new\nline hat.wav", "sub/Perc 1.wav"}));
    EXPECT_EQ(r.report.found, 6u);
    // The three are the name that is not UTF-8, tiny.wav and over.wav. Hidden names, other
    // extensions, links and the folder that is too deep are not counted.
    EXPECT_EQ(r.report.skipped, 3u);
    EXPECT_EQ(r.report.analysed, 6u);
    EXPECT_FALSE(r.report.limitReached);
    EXPECT_EQ(r.done, 6u);
    EXPECT_EQ(r.total, 6u);

    // Every collected name, the line break too, comes back from the index.
    std::vector<IndexEntry> back;
    ASSERT_TRUE(loadIndexCache(cache, back));
    EXPECT_EQ(relative(back, a), relative(r.entries, a));
    EXPECT_TRUE(r.report.saved);
}

// Each case runs over the same five files with one kind of limit lowered, and the last case sets
// limits that are just met. Reaching the end exactly at the limit must not be reported as a cut.
TEST(Indexing, EachLimitEndsTheWalkAndSaysSo) {
    TempDir t;
    const fs::path f = t.path / "F";
    tones(f, "Kick ", 5);
    // The size of one file stands for all five, so the byte limit below relies on writeTone giving
    // files of equal length.
    const uint64_t size = fs::file_size(f / "Kick 0.wav");
    struct Case {
        const char* what;
        IndexLimits limits;
        std::size_t found;
        bool limited;
    };
    // Starts from the default limits and applies one change, so that each row of the table shows
    // only what it alters.
    const auto limits = [](auto change) {
        IndexLimits l;
        change(l);
        return l;
    };
    // In the bytes case the limit is two files plus one byte. Two files fit, a third would need 3
    // * size, and so two are found and the limit is reported.
    const Case cases[] = {
        {"entries", limits([](IndexLimits& l) { l.maxEntries = 3; }), 3, true},
        {"files", limits([](IndexLimits& l) { l.maxFiles = 2; }), 2, true},
        {"bytes", limits([&](IndexLimits& l) { l.maxTotalBytes = 2 * size + 1; }), 2, true},
        {"exactly every file", limits([](IndexLimits& l) { l.maxFiles = 5; l.maxEntries = 5; }), 5, false},
    };
    for (const Case& c : cases) {
        // Each case has an index file of its own, so no run can reuse entries from the case
        // before.
        const IndexRun r = index({f}, t.path / (std::string(c.what) + ".json"), c.limits);
        EXPECT_EQ(r.report.found, c.found) << c.what;
        EXPECT_EQ(r.report.limitReached, c.limited) << c.what;
        const std::string tail = " (limit reached)";
        // The length is checked first because the subtraction is unsigned and would wrap on a
        // shorter text, making compare throw. The result is compared with c.limited, so the ending
        // must also be absent when no limit was hit.
        EXPECT_EQ(r.report.text.size() > tail.size() &&
                      r.report.text.compare(r.report.text.size() - tail.size(), tail.size(), tail) == 0,
                  c.limited)
            << c.what << ": " << r.report.text;
    }
}

TEST(Indexing, UnchangedFilesAreReusedAndChangedOnesAnalysedAgain) {
    TempDir t;
    const fs::path f = t.path / "F";
    tones(f, "Kick ", 3);
    // These start at 400 Hz and stay clear of the kicks at 90 to 164 Hz, so none of the five is a
    // duplicate of another.
    tones(f, "Clap ", 2, 400);
    const fs::path cache = t.path / "index.json";

    const IndexRun first = index({f}, cache);
    const std::string bytes = tbxtest::fileText(cache);
    EXPECT_EQ(first.report.analysed, 5u);
    EXPECT_EQ(first.report.text, "5 one-shots ready, 0 unsure, 0 loops");

    const IndexRun again = index({f}, cache);
    EXPECT_EQ(again.report.reused, again.report.found);
    EXPECT_EQ(again.report.analysed, 0u);
    EXPECT_EQ(again.report.text, first.report.text);
    // A run that finds nothing new must leave the index file the same byte for byte, not merely
    // equal in meaning.
    EXPECT_EQ(tbxtest::fileText(cache), bytes);

    // Only the modification time moves and the sound stays as it was. That alone must be enough to
    // have the file analysed again.
    fs::last_write_time(f / "Kick 1.wav", fs::last_write_time(f / "Kick 1.wav") + std::chrono::seconds(3));
    const IndexRun touched = index({f}, cache);
    EXPECT_EQ(touched.report.analysed, 1u);
    EXPECT_EQ(touched.report.reused, 4u);
    // In name order Kick 1.wav would come before Kick 2.wav. It is last here because reused
    // entries are placed ahead of newly analysed ones.
    EXPECT_EQ(touched.entries.back().path, (f / "Kick 1.wav").string()) << "reused first, then analysed";

    // An index of the first version is analysed again whole.
    std::string v1 = tbxtest::fileText(cache);
    v1.replace(v1.size() - 5, 5, "\"v\":1}");
    ASSERT_EQ(v1.substr(v1.size() - 6), "\"v\":1}");
    scantest::writeText(cache, v1);
    EXPECT_EQ(index({f}, cache).report.analysed, 5u);
}

TEST(Indexing, TheSameFoldersGiveTheSameIndexWhateverTheThreads) {
    TempDir t;
    const fs::path f = t.path / "F";
    tones(f, "Kick ", 6);
    tones(f / "Hats", "Hat ", 6, 3000);
    fs::copy_file(f / "Kick 2.wav", f / "Hats" / "Kick copy.wav");  // which one is the duplicate depends on order
    // The two runs write to separate index files, so the second one analyses everything itself and
    // cannot simply reuse the first result.
    const IndexRun one = index({f}, t.path / "one.json", {}, false, 1);
    const IndexRun four = index({f}, t.path / "four.json", {}, false, 4);
    EXPECT_EQ(tbxtest::fileText(t.path / "one.json"), tbxtest::fileText(t.path / "four.json"));
    EXPECT_EQ(one.report.text, four.report.text);
    // Of two equal sounds the one met later carries the reason, and it names the earlier one. If
    // the threads decided by who finished first, the names could swap from run to run.
    EXPECT_NE(tbxtest::fileText(t.path / "one.json").find("the same sound as Kick copy.wav"), std::string::npos)
        << "the walk meets the folder Hats before Kick 2.wav";
}

TEST(Indexing, TheSentenceCountsReasonsMostFrequentFirst) {
    TempDir t;
    const fs::path f = t.path / "F";
    // Entries of the index decide the sentence; the files only have to be
    // there unchanged, so that every entry is reused.
    struct Kind {
        const char* leftOut;
        bool ok;
        bool loop;
        int confidence;
        int count;
    };
    // Ready are the 4 tonal entries and the 3 at confidence 70, unsure the 2 at 69, so 70 is the
    // lowest ready value. Left out are 6+5+4+3+2+1+1 = 22, and the two loops are counted apart
    // from them.
    const Kind kinds[] = {
        {"Several hits (fill or loop)", false, false, 80, 6},
        {"Vocal", false, false, 80, 5},
        {"Tonal / melodic", true, false, 80, 4},  // ok with a reason: left out and ready
        {"Too long for a kick", false, false, 80, 3},
        {"Clipping", false, false, 80, 2},
        {"Corrupt", false, false, 0, 1},
        {"Silence", false, false, 0, 1},  // seventh: equal count, later text
        {"Loop", false, true, 0, 2},
        {"", true, false, 70, 3},
        {"", true, false, 69, 2},
    };
    std::vector<IndexEntry> entries;
    // The number runs on across all kinds, because a name used twice would overwrite a file and
    // lose an entry.
    int n = 0;
    for (const Kind& k : kinds)
        for (int i = 0; i < k.count; ++i) {
            const fs::path p = f / ("file " + std::to_string(n++) + ".wav");
            // The content is not a WAV file, so the verdicts in the sentence can only come from
            // the stored entries.
            scantest::writeText(p, std::string(44, 'w'));
            IndexEntry e;
            e.path = p.string();
            // The size and time must be read after the file is written. An entry is reused only
            // while both still match the file.
            indexStamp(p, e.size, e.mtime);
            e.left_out = k.leftOut;
            e.ok = k.ok;
            e.loop = k.loop;
            e.confidence = k.confidence;
            entries.push_back(e);
        }
    const fs::path cache = t.path / "index.json";
    ASSERT_TRUE(saveIndexCache(cache, entries));
    const IndexRun r = index({f}, cache);
    EXPECT_EQ(r.report.reused, entries.size());
    // The sentence names six reasons at most, so Silence is missing from the text but still
    // present among the seven in leftOutReasons.
    EXPECT_EQ(r.report.text,
              "7 one-shots ready, 2 unsure, 2 loops, 22 left out (6 several hits, 5 vocal, 4 tonal / melodic, "
              "3 too long for a kick, 2 clipping, 1 corrupt)");
    EXPECT_EQ(r.report.leftOutReasons.size(), 7u);

    // Reasons that differ only after " (" stay apart under one short text.
    entries.resize(3);
    entries[0].left_out = "Odd (a)";
    entries[1].left_out = "Odd (a)";
    entries[2].left_out = "Odd (b)";
    ASSERT_TRUE(saveIndexCache(cache, entries));
    // Removing the folder clears away the files of the entries that were dropped, which the walk
    // would otherwise find and analyse.
    fs::remove_all(f);
    for (const IndexEntry& e : entries) scantest::writeText(e.path, std::string(44, 'w'));
    // The three files were just written again, so their stamps have to be taken anew or the
    // entries would no longer match.
    for (IndexEntry& e : entries) indexStamp(e.path, e.size, e.mtime);
    ASSERT_TRUE(saveIndexCache(cache, entries));
    // Reasons are counted by their full text and shortened only for display, which is why "odd"
    // appears twice and not once with 3.
    EXPECT_EQ(index({f}, cache).report.text, "0 one-shots ready, 0 unsure, 0 loops, 3 left out (2 odd, 1 odd)");

    EXPECT_EQ(index({t.path / "empty"}, t.path / "none.json").report.text, "0 one-shots ready, 0 unsure, 0 loops");
}

TEST(Indexing, AStoppedRunForgetsNothingItDidNotReach) {
    TempDir t;
    const fs::path f = t.path / "F";
    tones(f, "Kick ", 3);
    const fs::path cache = t.path / "index.json";
    index({f}, cache);

    // The index is already filled and the stop flag is set before the run begins, so no file is
    // reached. The returned entries are empty, yet the stored ones must survive.
    const IndexRun stopped = index({f}, cache, {}, true);
    EXPECT_TRUE(stopped.report.stopped);
    EXPECT_EQ(stopped.report.analysed, 0u);
    EXPECT_TRUE(stopped.entries.empty());
    const std::string tail = " (stopped)";
    // This is an assertion because the substr below would get a wrapped position and throw if the
    // text were shorter than the ending.
    ASSERT_GE(stopped.report.text.size(), tail.size());
    EXPECT_EQ(stopped.report.text.substr(stopped.report.text.size() - tail.size()), tail);
    std::vector<IndexEntry> kept;
    ASSERT_TRUE(loadIndexCache(cache, kept));
    EXPECT_EQ(kept.size(), 3u) << "the sounds indexed before stay in the library";
}

TEST(Indexing, CountsMissingFilesAndDropsWhatIsNoLongerChosen) {
    TempDir t;
    tones(t.path / "F", "Kick ", 2);
    tones(t.path / "G", "Clap ", 2, 500);
    const fs::path cache = t.path / "index.json";
    index({t.path / "F", t.path / "G"}, cache);
    fs::remove(t.path / "F" / "Kick 0.wav");
    const IndexRun r = index({t.path / "F"}, cache);
    // Only Kick 0.wav is gone from the disk. The two claps are no longer chosen, which is a
    // different thing and must not be counted as missing.
    EXPECT_EQ(r.report.missing, 1u) << "the other folder's files still exist";
    std::vector<IndexEntry> now;
    ASSERT_TRUE(loadIndexCache(cache, now));
    // Both kinds leave the index: the deleted file and the files of a folder that was not passed
    // this time.
    EXPECT_EQ(relative(now, t.path), std::vector<std::string>{"F/Kick 1.wav"});
}

TEST(Indexing, AFileThatIsNoIndexIsNeverReplaced) {
    TempDir t;
    const fs::path f = t.path / "F";
    tones(f, "Kick ", 2);
    // The texts are an index that is cut off, one with a version this code does not accept, and
    // plain text. Each must stay untouched, and the summary has to tell the user that nothing was
    // saved.
    const std::string texts[] = {"{\"files\":[{\"path\":\"/a\"", R"({"files":[],"v":3})", "my notes"};
    for (const std::string& text : texts) {
        const fs::path cache = t.path / "index.json";
        scantest::writeText(cache, text);
        const IndexRun r = index({f}, cache);
        EXPECT_FALSE(r.report.saved) << text;
        EXPECT_EQ(tbxtest::fileText(cache), text);
        EXPECT_EQ(r.entries.size(), 2u) << "the run itself still happens";
        EXPECT_NE(r.report.text.find("not saved"), std::string::npos) << r.report.text;
    }
}

TEST(Indexing, SuggestsOnlyFoldersThatExist) {
    TempDir home;
    fs::create_directories(home.path / "Documents" / "Sample Packs");
    fs::create_directories(home.path / "Music" / "Samples");
    // The path exists but is a file, so a check for mere existence would wrongly suggest it.
    scantest::writeText(home.path / "Splice" / "sounds", "a file, not a folder");
    // The order is not alphabetical: the folder under Music comes ahead of the one under
    // Documents.
    EXPECT_EQ(suggestedLibraryFolders(home.path),
              (std::vector<fs::path>{home.path / "Music" / "Samples", home.path / "Documents" / "Sample Packs"}));
    EXPECT_TRUE(suggestedLibraryFolders("").empty());
}

TEST(Indexing, StrictUtf8) {
    // The accepted rows cover one to four bytes, including the replacement character, which is
    // valid when properly encoded. The refused ones are a byte that never occurs, overlong forms,
    // a surrogate, a value above U+10FFFF, sequences cut short and a continuation byte on its own.
    const std::pair<std::string, bool> table[] = {
        {"plain", true},          {"caf\xC3\xA9", true},     {"\xF0\x9F\x8E\xB5", true}, {"\xEF\xBF\xBD", true},
        {"\xFF", false},          {"\xC0\x80", false},       {"\xE0\x80\x80", false},     {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false}, {"\xC3", false},        {"\x80", false},             {"\xE2\x82", false},
    };
    for (const auto& [text, ok] : table) EXPECT_EQ(isStrictUtf8(text), ok) << text;
}

TEST(Indexing, TheToolPrintsTheSameLinesOnEveryRun) {
    TempDir t;
    const fs::path f = t.path / "F";
    scantest::writeTone(f / "Kick 1.wav", 100);
    scantest::writeTone(f / "sub" / "new\nline hat.wav", 3000);
    const std::string args =
        tbxtest::quoted(f.string()) + " --cache " + tbxtest::quoted((t.path / "cache.json").string());
    int status = -1;
    const std::string first = scantest::runTool("index " + args, status);
    EXPECT_EQ(status, 0) << first;
    const std::string second = scantest::runTool("index " + args, status);
    // The first run analyses both files and the second finds them in the index, so equal output
    // shows that stored results print just like new ones.
    EXPECT_EQ(second, first);
    // The line break in the name is printed as the four characters \x0A, which keeps one sound on
    // one line and the tab-separated columns intact.
    EXPECT_EQ(first,
              "2 one-shots ready, 0 unsure, 0 loops\n"
              "Kick 1.wav\tKICK\thit\t0.0\t80\n"
              "sub/new\\x0Aline hat.wav\tCLOSED_HAT\thit\t0.0\t80\n");

    scantest::runTool("index " + tbxtest::quoted(f.string()), status);
    EXPECT_EQ(status, 2) << "no index file named";
}

}  // namespace
}  // namespace tbx
