/*
 * Tests the making of a library copy in which sounds with the same audio are stored once and the
 * others become entries in links.json. Small WAV files built by the helpers give exact control
 * over chunks, while generated demo libraries give something a scan accepts. buildDedupLibrary
 * groups files by the fmt and data bodies that wavAudioKey returns, readLibraryLinks reads the
 * entries back, and Catalog::scan resolves them to files. compareCatalogs then judges whether
 * master and copy hold the same sounds. The last tests run the same steps through the command-line
 * tool and check its output and exit status.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "demolib/demolib.h"
#include "library/catalog.h"
#include "library/dedup.h"
#include "library/links.h"
#include "library/names.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "model/loop.h"
#include "rules/rules.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::fileSha;
using scantest::runTool;
using scantest::TempDir;
using scantest::writeText;
using scantest::writeTone;

// Writes the low bytes of v, lowest first, as RIFF numbers are stored: le(44100, 4) gives 44 AC 00
// 00, since 44100 is 0xAC44.
std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The size field holds the body's true length. A body of odd length is followed by a zero byte
// that the size does not count, so that the next chunk starts at an even position.
std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le(body.size(), 4) + body;
    if (body.size() % 2 != 0) c += '\0';
    return c;
}

// The 16 bytes of a PCM format chunk: format 1, one channel, rate, bytes per second, 2 bytes per
// frame, 16 bits. Two files with different rates therefore have different fmt bodies.
std::string fmt16(uint32_t rate) {
    return le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2);
}

// A RIFF/WAVE file of the given chunks.
std::string wavOf(const std::vector<std::string>& chunks) {
    // The RIFF size counts "WAVE" and the chunks, but not the 8 bytes of "RIFF" and the size
    // itself.
    std::string body = "WAVE";
    for (const std::string& c : chunks) body += c;
    return "RIFF" + le(body.size(), 4) + body;
}

// Lists what is not a folder, relative to root and sorted, because directory iteration comes in no
// fixed order. Tests compare the list whole, so a stray file shows as well as a missing one.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(e.path().lexically_relative(root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WavAudioKey, FmtAndDataBodiesOnly) {
    TempDir dir;
    const std::string samples = "\x01\x02\x03";  // odd: a pad byte follows
    writeText(dir.path / "plain.wav", wavOf({chunk("fmt ", fmt16(44100)), chunk("data", samples)}));
    // The LIST body has 7 bytes, so finding fmt behind it depends on skipping its pad byte. The
    // second data chunk must not replace the first.
    writeText(dir.path / "meta.wav", wavOf({chunk("LIST", "INFOabc"), chunk("fmt ", fmt16(44100)),
                                            chunk("data", samples), chunk("data", "zz")}));
    writeText(dir.path / "nodata.wav", wavOf({chunk("fmt ", fmt16(44100))}));
    std::string cut = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", samples)});
    // Takes off the pad byte and the last sample byte, so the chunk claims 3 bytes and has 2.
    cut.resize(cut.size() - 2);  // the data chunk now runs past the end
    writeText(dir.path / "cut.wav", cut);
    writeText(dir.path / "riff.wav", "RIFF\0\0\0\0AVI ");

    std::string f, d;
    ASSERT_TRUE(wavAudioKey(dir.path / "plain.wav", f, d));
    EXPECT_EQ(f, fmt16(44100));
    EXPECT_EQ(d, samples);
    ASSERT_TRUE(wavAudioKey(dir.path / "meta.wav", f, d));  // the first of each
    EXPECT_EQ(f, fmt16(44100));
    EXPECT_EQ(d, samples);
    // A missing chunk, a truncated one and an absent file are reported alike, by returning false.
    for (const char* bad : {"nodata.wav", "cut.wav", "riff.wav", "absent.wav"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(wavAudioKey(dir.path / bad, f, d));
    }
}

TEST(DedupLibrary, WhatIsLinkedCopiedAndWritten) {
    TempDir lib, out;
    const fs::path& L = lib.path;
    const std::string a = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", "AAAA")});
    const std::string c = wavOf({chunk("fmt ", fmt16(48000)), chunk("data", "AAAA")});  // another rate
    writeText(L / "a.wav", a);
    writeText(L / "b.wav", wavOf({chunk("fmt ", fmt16(44100)), chunk("LIST", "INFOtag"), chunk("data", "AAAA")}));
    writeText(L / "c.wav", c);
    std::string cut = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", "AAAA")});
    // One byte short, d.wav's data chunk no longer fits in the file. It has no audio key to
    // compare, so it is copied as it is instead of being linked or dropped.
    cut.resize(cut.size() - 1);
    writeText(L / "d.wav", cut);
    writeText(L / "e.WAV", a);
    writeText(L / "Sub/f.wav", c);
    writeText(L / "._a.wav", a);
    writeText(L / "notes.txt", "not a sound");
    writeText(L / "library.json", R"({"version": 3})");
    writeText(L / "Sub/library.json", R"({"version": 2})");

    const fs::path copy = out.path / "copy";
    DedupReport r;
    // A leftover from an earlier run; the call must start the report afresh.
    r.problems.push_back("stale");
    ASSERT_TRUE(buildDedupLibrary(L, copy, r)) << r.problems.front();
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(r.wavFiles, 6);
    EXPECT_EQ(r.copiedFiles, 3);
    EXPECT_EQ(r.linkCount, 3);
    EXPECT_EQ(r.duplicateGroups, 2);
    uint64_t all = 0;
    for (const char* f : {"a.wav", "b.wav", "c.wav", "d.wav", "e.WAV", "Sub/f.wav"}) all += fs::file_size(L / f);
    // wavBytes adds up the six sounds as they stand in the master. The hidden ._a.wav, the text
    // file and the JSON files are not part of it.
    EXPECT_EQ(r.wavBytes, all);
    EXPECT_EQ(r.copiedBytes, fs::file_size(L / "a.wav") + fs::file_size(L / "d.wav") + fs::file_size(L / "Sub/f.wav"));
    // The first path in byte order is kept for a group: "Sub/f.wav" comes before "c.wav" because a
    // capital S sorts before a small c. The library.json at the root is copied, the one in Sub is
    // not.
    EXPECT_EQ(filesUnder(copy),
              (std::vector<std::string>{"Sub/f.wav", "a.wav", "d.wav", "library.json", "links.json"}));

    // The hash covers the whole kept file as it stands in the copy, header included, not just the
    // audio. That lets a scan tell whether a keeper has changed since.
    const std::string shaA = fileSha(copy / "a.wav"), shaF = fileSha(copy / "Sub/f.wav");
    // The text is compared byte for byte, indentation and order of links included, so the writer's
    // layout cannot change unnoticed.
    const std::string want = std::string("{\n") +
                             " \"schema\": \"tambrix.library-links.v1\",\n"
                             " \"note\": \"TAMBRIX Factory Library: one file per group of exact audio duplicates; "
                             "each entry is a sound whose audio is in another file\",\n"
                             " \"links\": [\n"
                             "  {\n   \"path\": \"b.wav\",\n   \"audio\": \"a.wav\",\n   \"sha256\": \"" + shaA + "\"\n  },\n"
                             "  {\n   \"path\": \"c.wav\",\n   \"audio\": \"Sub/f.wav\",\n   \"sha256\": \"" + shaF + "\"\n  },\n"
                             "  {\n   \"path\": \"e.WAV\",\n   \"audio\": \"a.wav\",\n   \"sha256\": \"" + shaA + "\"\n  }\n"
                             " ]\n}\n";
    std::string got;
    ASSERT_TRUE(readFile(copy / "links.json", got, 1 << 20));
    EXPECT_EQ(got, want);
    std::vector<std::string> problems;
    // The written file must also pass the reader that a scan uses, with no entry refused.
    EXPECT_EQ(readLibraryLinks(copy, &problems).size(), 3u);
    EXPECT_TRUE(problems.empty());

    // Without duplicates: every WAV copied, no links file.
    TempDir plain;
    writeText(plain.path / "x.wav", a);
    writeText(plain.path / "y.wav", c);
    // The two files have the same data bytes at different rates, so they are not duplicates and no
    // links.json is written.
    ASSERT_TRUE(buildDedupLibrary(plain.path, out.path / "plain", r));
    EXPECT_EQ(r.linkCount, 0);
    EXPECT_EQ(filesUnder(out.path / "plain"), (std::vector<std::string>{"x.wav", "y.wav"}));
}

TEST(DedupLibrary, RefusalsAndNothingReadOutsideTheLibrary) {
    TempDir lib, out, elsewhere;
    const fs::path& L = lib.path;
    const std::string a = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", "AAAA")});
    writeText(L / "a.wav", a);
    writeText(out.path / "full" / "x.txt", "occupied");
    writeText(out.path / "afile", "a file, not a folder");
    struct Row {
        fs::path library, copy;
        std::string line;
    };
    // Each row must fail with exactly one line. The last one spells the library as Sub/.. and puts
    // the copy in another subfolder, so the two paths must be resolved before they are compared;
    // as text, neither contains the other.
    const std::vector<Row> rows = {
        {L / "missing", out.path / "c1", "not a folder: " + (L / "missing").string()},
        {L, out.path / "full", "the copy's folder must be new or empty: " + (out.path / "full").string()},
        {L, out.path / "afile", "the copy's folder must be new or empty: " + (out.path / "afile").string()},
        {L, L / "copy", "the copy may not be inside the library (or around it)"},
        {L / "Sub" / "..", L / "Deep" / "x", "the copy may not be inside the library (or around it)"},
    };
    // Sub has to exist before the loop runs, since the last row's library path goes through it.
    fs::create_directories(L / "Sub");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        DedupReport r;
        EXPECT_FALSE(buildDedupLibrary(row.library, row.copy, r));
        EXPECT_EQ(r.problems, std::vector<std::string>{row.line});
    }
    // A refused run must not have created the copy's folder, nor the parent folder on the way to
    // it.
    EXPECT_FALSE(fs::exists(L / "copy"));
    EXPECT_FALSE(fs::exists(L / "Deep"));

    // A name links.json cannot hold is found before the first file is copied.
    {
        TempDir odd;
        writeText(odd.path / "a.wav", a);
        // The byte 0xFF cannot occur in UTF-8, so JSON text cannot hold this name. Having the same
        // audio as a.wav, the file would need a link, which is what brings the problem up.
        writeText(odd.path / "b\xff.wav", a);
        DedupReport r;
        EXPECT_FALSE(buildDedupLibrary(odd.path, out.path / "odd", r));
        EXPECT_EQ(r.problems, std::vector<std::string>{"cannot link b\xff.wav"});
        // Only the files set up earlier are there, so the failure came before the copy was
        // started.
        EXPECT_EQ(filesUnder(out.path), (std::vector<std::string>{"afile", "full/x.txt"}));
    }

    // A file link inside the library is followed; one that leads out of it is
    // refused before anything is read or copied.
    fs::create_symlink(L / "a.wav", L / "inside.wav");
    DedupReport r;
    ASSERT_TRUE(buildDedupLibrary(L, out.path / "ok", r)) << r.problems.front();
    EXPECT_EQ(r.linkCount, 1);  // inside.wav's audio is a.wav's
    writeText(elsewhere.path / "secret.wav", a);
    fs::create_symlink(elsewhere.path / "secret.wav", L / "Sub" / "leak.wav");
    // The problem reported below is the file link alone, which shows that the walk does not go
    // through this folder link to find secret.wav a second time.
    fs::create_symlink(elsewhere.path, L / "Out");  // folder links are not entered
    EXPECT_FALSE(buildDedupLibrary(L, out.path / "leak", r));
    EXPECT_EQ(r.problems, std::vector<std::string>{"a file link leads outside the library: Sub/leak.wav"});
    EXPECT_FALSE(fs::exists(out.path / "leak"));
}

TEST(LibraryLinks, ThePathRule) {
    struct Row {
        std::string path;
        bool ok;
    };
    // A path must be relative, use forward slashes, have no empty, "." or ".." part, no colon and
    // no zero byte, and end in .wav in any case after a non-empty name. The length limit is 1024
    // bytes: 1020 letters and ".wav" just fit, 1021 do not.
    const std::vector<Row> rows = {
        {"Kick/Kick 01.WAV", true},
        {"a.wav", true},
        {"Deep/er/still/x_1.Wav", true},
        {".wav", false},
        {"/Kick/a.wav", false},
        {"Kick//a.wav", false},
        {"Kick/./a.wav", false},
        {"../a.wav", false},
        {"Kick/../a.wav", false},
        {"Kick/a.wav/", false},
        {"Kick\\a.wav", false},
        {"C:a.wav", false},
        {std::string("Kick/a\0b.wav", 12), false},
        {"Kick/a.aif", false},
        {std::string(1020, 'k') + ".wav", true},
        {std::string(1021, 'k') + ".wav", false},
    };
    for (const Row& r : rows) {
        // Shortened so that a failure in the long rows does not print a thousand letters.
        SCOPED_TRACE(r.path.substr(0, 40));
        EXPECT_EQ(safeLibraryPath(r.path), r.ok);
    }
}

TEST(LibraryLinks, DamagedLinkFiles) {
    TempDir dir;
    const std::string sha(64, 'a');
    // The hash is inserted without quotes, so a row can pass a bare number there; rows that mean a
    // string add the quotes themselves.
    const auto entry = [](const std::string& path, const std::string& audio, const std::string& hash) {
        return R"({"path": ")" + path + R"(", "audio": ")" + audio + R"(", "sha256": )" + hash + "}";
    };
    struct Row {
        const char* name;
        std::string text;
        size_t links;
        std::vector<std::string> problems;
    };
    // A wrong or missing schema rejects the file as a whole, while a bad entry costs only itself.
    // In the last row two of six entries survive: c.wav links to itself, d.wav's hash has 63
    // digits, e.wav's hash is a number, and 12 is not an object. The schema stands after the links
    // there, so the order of keys must not matter.
    const std::vector<Row> rows = {
        {"an array", R"([{"schema": "tambrix.library-links.v1", "links": []}])", 0, {"links.json: not a links file"}},
        {"another schema", R"({"schema": "tambrix.library-links.v2", "links": []})", 0,
         {"links.json: not a links file"}},
        {"a schema of another kind", R"({"schema": 1, "links": []})", 0, {"links.json: not a links file"}},
        {"no links array", R"({"schema": "tambrix.library-links.v1", "links": {}})", 0,
         {"links.json: not a links file"}},
        {"not JSON", "{\"schema\": ", 0, {"links.json: not a links file"}},
        {"bad entries among good ones",
         R"({"links": [)" + entry("a.wav", "b.wav", '"' + sha + '"') + "," +
             entry("c.wav", "c.wav", '"' + sha + '"') + "," + entry("d.wav", "b.wav", '"' + sha.substr(1) + '"') +
             "," + entry("e.wav", "b.wav", "7") + ", 12," + entry("f.wav", "b.wav", '"' + sha + '"') +
             R"(], "schema": "tambrix.library-links.v1"})",
         2,
         {"links.json: an unsafe entry c.wav", "links.json: an unsafe entry d.wav", "links.json: a malformed entry",
          "links.json: a malformed entry"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        writeText(dir.path / "links.json", r.text);
        std::vector<std::string> problems;
        EXPECT_EQ(readLibraryLinks(dir.path, &problems).size(), r.links);
        EXPECT_EQ(problems, r.problems);
        // Callers may pass null when they do not want the reasons; the links must come out the
        // same.
        EXPECT_EQ(readLibraryLinks(dir.path, nullptr).size(), r.links);
    }

    // The caps: one entry too many, one byte too many.
    std::string many = R"({"schema": "tambrix.library-links.v1", "links": [)";
    // One entry more than the cap of 100000. The first 100000 are kept and the excess is reported
    // once, so this does not fail the file.
    for (int i = 0; i < 100001; ++i) {
        if (i > 0) many += ',';
        many += entry("s" + std::to_string(i) + ".wav", "a.wav", '"' + sha + '"');
    }
    many += "]}";
    writeText(dir.path / "links.json", many);
    std::vector<std::string> problems;
    EXPECT_EQ(readLibraryLinks(dir.path, &problems).size(), 100000u);
    EXPECT_EQ(problems, std::vector<std::string>{"links.json: too many links"});
    std::string big = R"({"schema": "tambrix.library-links.v1", "links": []})";
    // Spaces after the JSON leave it valid, so size alone decides: 2^24 + 1 bytes are refused and
    // 2^24 are read.
    big.resize(16777217, ' ');
    writeText(dir.path / "links.json", big);
    problems.clear();
    EXPECT_TRUE(readLibraryLinks(dir.path, &problems).empty());
    EXPECT_EQ(problems, std::vector<std::string>{"links.json: cannot be read"});
    big.resize(16777216);
    writeText(dir.path / "links.json", big);
    problems.clear();
    readLibraryLinks(dir.path, &problems);
    EXPECT_TRUE(problems.empty());
    fs::remove(dir.path / "links.json");
    // A missing links.json is the normal state of a library without duplicates, so it gives no
    // links and no problem.
    EXPECT_TRUE(readLibraryLinks(dir.path, &problems).empty());
    EXPECT_TRUE(problems.empty());
}

// The library's own links: a link that leaves the library, points at a link,
// names a missing file or a file whose hash does not match is refused with
// its reason, and no sound is built from a file outside the library.
TEST(LibraryLinks, BadLinksAreRefusedWithTheirReason) {
    TempDir lib, elsewhere;
    const fs::path& L = lib.path;
    writeTone(L / "Kick/Kick_House_Classic_1.wav", 100);
    const std::string sha = fileSha(L / "Kick/Kick_House_Classic_1.wav");
    // The file link stays within the library and the folder link leads out of it; entries below
    // try to use both as audio.
    fs::create_symlink(L / "Kick/Kick_House_Classic_1.wav", L / "Kick/alias.wav");
    writeTone(elsewhere.path / "outside.wav", 100);
    fs::create_directory_symlink(elsewhere.path, L / "Out");
    const std::string bogus(64, 'b');
    // Unlike the helper in the previous test, this one puts the quotes around the hash itself.
    const auto entry = [](const std::string& path, const std::string& audio, const std::string& hash) {
        return R"({"path": ")" + path + R"(", "audio": ")" + audio + R"(", "sha256": ")" + hash + R"("})";
    };
    // Sound 9 gets the correct hash of the outside file, so it can be refused only for where the
    // file lies. Sound 7 names a real file with the wrong hash, and sound 3 names sound 2, which
    // is itself a link. Sound 10 is the one good entry.
    writeText(L / "links.json",
              R"({"schema": "tambrix.library-links.v1", "links": [)" +
                  entry("Kick/Kick_House_Classic_2.wav", "Kick/alias.wav", sha) + "," +
                  entry("Kick/Kick_House_Classic_3.wav", "Kick/Kick_House_Classic_2.wav", sha) + "," +
                  entry("Kick/Kick_House_Classic_4.wav", "/etc/Kick_House_Classic_1.wav", sha) + "," +
                  entry("Kick/Kick_House_Classic_5.wav", "Kick/../../outside.wav", sha) + "," +
                  entry("../Kick_House_Classic_6.wav", "Kick/Kick_House_Classic_1.wav", sha) + "," +
                  entry("Kick/Kick_House_Classic_7.wav", "Kick/Kick_House_Classic_1.wav", bogus) + "," +
                  entry("Kick/Kick_House_Classic_8.wav", "Kick/Gone.wav", sha) + "," +
                  entry("Kick/Kick_House_Classic_9.wav", "Out/outside.wav", fileSha(elsewhere.path / "outside.wav")) +
                  "," + entry("Kick/Kick_House_Classic_10.wav", "Kick/Kick_House_Classic_1.wav", sha) + "]}");

    const Rules rules = tbxdemo::fixtureRules();
    const auto c = Catalog::scan(lib.str(), rules, "", 1);
    std::vector<std::string> ids;
    for (const Sample& s : c->samples()) {
        ids.push_back(s.id);
        // The path is checked first as written, then with links resolved, because a path that
        // begins with the library's folder can still lead out through a link.
        EXPECT_EQ(s.path.compare(0, L.string().size(), L.string()), 0) << s.path;
        EXPECT_EQ(fs::canonical(s.path).string().compare(0, fs::canonical(L).string().size(),
                                                         fs::canonical(L).string()),
                  0);
    }
    // alias.wav is a file of the library in its own right (a file link), but
    // no sound of the grammar; the one good link is taken.
    EXPECT_EQ(ids, (std::vector<std::string>{"Kick_House_Classic_1", "Kick_House_Classic_10"}));
    // Entries refused for their spelling are listed first, as they fall out while links.json is
    // read. Those refused for their audio follow, once the files are looked up.
    EXPECT_EQ(c->report.unreadable,
              (std::vector<std::string>{
                  "links.json: an unsafe entry Kick/Kick_House_Classic_4.wav",
                  "links.json: an unsafe entry Kick/Kick_House_Classic_5.wav",
                  "links.json: an unsafe entry ../Kick_House_Classic_6.wav",
                  "Kick/Kick_House_Classic_2.wav: its audio Kick/alias.wav is missing",
                  "Kick/Kick_House_Classic_3.wav: its audio Kick/Kick_House_Classic_2.wav is missing",
                  "Kick/Kick_House_Classic_7.wav: its audio Kick/Kick_House_Classic_1.wav is another file",
                  "Kick/Kick_House_Classic_8.wav: its audio Kick/Gone.wav is missing",
                  "Kick/Kick_House_Classic_9.wav: its audio Out/outside.wav is outside the library",
              }));
}

// Replaces `to` by the audio of `from` in a file of its own layout: same
// fmt and data, with a metadata chunk the copy must not care about.
void writeWithMetadata(const fs::path& from, const fs::path& to) {
    std::string f, d;
    // In a helper, ASSERT returns from the helper alone and the calling test goes on, so the
    // failure shows but the file stays as it was.
    ASSERT_TRUE(wavAudioKey(from, f, d));
    writeText(to, wavOf({chunk("fmt ", f), chunk("LIST", "INFOdemo"), chunk("data", d)}));
}

TEST(DedupLibrary, ADemoLibraryCopyScansExactlyLikeItsMaster) {
    const Rules rules = tbxdemo::fixtureRules();
    TempDir out;
    const fs::path master = scantest::demoLibrary(rules, out.path / "demo").libraryDir;

    // Duplicates: within a bank, across folders (a legacy sound), and with
    // extra metadata; the counts per bank stay those of the inventory.
    std::map<fs::path, std::vector<fs::path>> byFolder;
    for (const auto& e : fs::recursive_directory_iterator(master))
        if (e.is_regular_file() && e.path().extension() == ".wav") byFolder[e.path().parent_path()].push_back(e.path());
    int made = 0;
    fs::path firstKeeper;
    // Takes the first two folders with three or more sounds, since made goes 0, 2, 4 and the check
    // stops at 3. In each, the second and third files get the first one's audio; their names stay,
    // so the counts per bank do not change.
    for (auto& [folder, files] : byFolder) {
        std::sort(files.begin(), files.end());
        if (files.size() < 3 || made >= 3) continue;
        fs::copy_file(files[0], files[1], fs::copy_options::overwrite_existing);
        writeWithMetadata(files[0], files[2]);
        if (firstKeeper.empty()) firstKeeper = files[0];
        made += 2;
    }
    ASSERT_GE(made, 4);
    // operator[] adds an empty list if the demo has no Legacy folder, which the next line catches
    // before front() is used.
    const auto& legacy = byFolder[master / "Legacy"];
    ASSERT_FALSE(legacy.empty());
    // The fifth duplicate joins the first group from another folder, so grouping must work across
    // the whole library.
    fs::copy_file(firstKeeper, legacy.front(), fs::copy_options::overwrite_existing);
    ++made;
    writeText(master / "README.txt", "not a sound");

    const auto masterCat = Catalog::scan(master.string(), rules, "", 0);
    // The master has to scan without problems first, or the comparisons below would prove nothing
    // about the copy.
    ASSERT_TRUE(masterCat->report.unreadable.empty()) << masterCat->report.unreadable.front();
    ASSERT_TRUE(masterCat->report.counts.empty()) << masterCat->report.counts.front();
    EXPECT_TRUE(compareCatalogs(*masterCat, *masterCat).empty());

    const fs::path copy = out.path / "copy";
    DedupReport r;
    ASSERT_TRUE(buildDedupLibrary(master, copy, r)) << r.problems.front();
    EXPECT_EQ(r.linkCount, made);
    EXPECT_EQ(r.copiedFiles + r.linkCount, r.wavFiles);
    // Counts the sounds independently of the report, taking the extension in any case as the copy
    // does.
    int wavs = 0;
    for (const auto& e : fs::recursive_directory_iterator(master))
        wavs += e.is_regular_file() && lowerAscii(e.path().extension().string()) == ".wav";
    EXPECT_EQ(r.wavFiles, wavs);
    EXPECT_LT(r.copiedBytes, r.wavBytes);
    EXPECT_TRUE(fs::exists(copy / "library.json"));
    EXPECT_FALSE(fs::exists(copy / "README.txt"));

    const auto copyCat = Catalog::scan(copy.string(), rules, "", 0);
    EXPECT_TRUE(compareCatalogs(*masterCat, *copyCat).empty());
    int linked = 0;
    // A sound built from a link has linkPath set, so the count must match the duplicates made
    // above.
    for (const Sample& s : copyCat->samples()) linked += !s.linkPath.empty();
    EXPECT_EQ(linked, made);

    // A copy of the copy keeps the sounds the copy holds as links.
    const fs::path again = out.path / "again";
    DedupReport r2;
    // The copy holds duplicates only as links.json entries, not as files. Making a copy of it must
    // carry those entries over, or the linked sounds would vanish.
    ASSERT_TRUE(buildDedupLibrary(copy, again, r2)) << r2.problems.front();
    EXPECT_EQ(r2.linkCount, made);
    EXPECT_EQ(r2.copiedFiles, r.copiedFiles);
    EXPECT_TRUE(compareCatalogs(*masterCat, *Catalog::scan(again.string(), rules, "", 0)).empty());

    // A keeper changed after the copy was made: its links are refused, and
    // the comparison says so.
    std::string links;
    ASSERT_TRUE(readFile(copy / "links.json", links, 1 << 20));
    const std::vector<LibraryLink> list = readLibraryLinks(copy, nullptr);
    ASSERT_FALSE(list.empty());
    const fs::path keeper = copy / list.front().audio;
    std::string bytes;
    ASSERT_TRUE(readFile(keeper, bytes, 1 << 26));
    // Flips one bit in the last byte. Size and header stay the same, so it takes the hash to
    // notice.
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x40);
    writeText(keeper, bytes);
    const auto broken = Catalog::scan(copy.string(), rules, "", 0);
    const std::vector<std::string> diff = compareCatalogs(*masterCat, *broken);
    // The refused links appear first as scan problems and then as a difference in the number of
    // sounds.
    ASSERT_GE(diff.size(), 2u);
    EXPECT_EQ(diff[0].rfind("copy: scan problems (", 0), 0u) << diff[0];
    EXPECT_EQ(diff[1].rfind("sounds " + std::to_string(masterCat->samples().size()) + " vs ", 0), 0u) << diff[1];
}

// A folder of the library that cannot be read would leave its sounds out of
// the copy: the run ends instead, and nothing is left behind. Root reads any
// folder, so as root the copy is made as the unprivileged user.
TEST(DedupLibrary, AFolderItCannotReadEndsTheRun) {
    TempDir lib, out;
    const fs::path& L = lib.path;
    const std::string a = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", "AAAA")});
    const std::string b = wavOf({chunk("fmt ", fmt16(44100)), chunk("data", "BBBB")});
    writeText(L / "a.wav", a);
    writeText(L / "Locked" / "b.wav", b);
    fs::permissions(L / "Locked", fs::perms::none);
    // The tool may run as another user below, who must be able to create the copy here; otherwise
    // the run could fail for that reason instead.
    fs::permissions(out.path, fs::perms::all);
    const fs::path copy = out.path / "copy";
    const std::string args = "dedup " + tbxtest::quoted(L.string()) + " " + tbxtest::quoted(copy.string());
    const tbxtest::Shell r = ::geteuid() == 0
                                 ? tbxtest::shell("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                                  tbxtest::quoted(TBXTOOL_PATH) + " " + args + " 2>&1")
                                 : tbxtest::tbxtool(args);
    // Given back before the checks, so that the folder can be listed and removed when the test
    // ends, even if a check fails.
    fs::permissions(L / "Locked", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.out;
    // The whole output is this one line, so the run stops at the folder instead of going on with
    // the rest.
    EXPECT_EQ(r.out, "tbxtool: cannot list " + (L / "Locked").string() + "\n");
    EXPECT_TRUE(filesUnder(out.path).empty());
    EXPECT_FALSE(fs::exists(copy));
}

TEST(CompareCatalogs, TheLinesInTheirOrder) {
    Catalog m, c;
    m.root = "/m";
    c.root = "/c";
    Sample s;
    s.id = "Kick_1";
    s.path = "/m/Kick/Kick_1.wav";
    // Three samples against two: just the first two positions have partners, and the third shows
    // only in the count line.
    m.setSamples({s, s, s});
    s.path = "/c/Kick/Kick_1.wav";
    Sample other = s;
    other.peak = 0.5f;                       // differs
    s.path = "/c/Other/Kick_1.wav";          // same sound, another place
    c.setSamples({s, other});
    m.version = 3;
    c.report.unnamed = {"x.wav"};
    c.report.counts = {"a", "b"};
    // Paths are compared relative to each catalog's root, so /m and /c do not count as a
    // difference. The first pair differs only in its place and gets a path line; the second
    // differs in peak and gets the general line.
    EXPECT_EQ(compareCatalogs(m, c), (std::vector<std::string>{
                                         "library version",
                                         "copy: scan problems (0 unreadable, 1 unknown, 2 counts)",
                                         "sounds 3 vs 2",
                                         "sound Kick_1: path Other/Kick_1.wav",
                                         "sound 1 Kick_1 / Kick_1 differs",
                                     }));
    // A link's place is where the sound stands, not the file it plays.
    c.editSamples([](std::vector<Sample>& v) {
        // With linkPath set, the first sample stands at Kick/Kick_1.wav again and agrees with the
        // master, although its path still names the file under Other.
        v[0].linkPath = "/c/Kick/Kick_1.wav";
        v[1].peak = 0;
        v[1].gain = std::numeric_limits<float>::quiet_NaN();  // a NaN never agrees
    });
    // Both sides now hold NaN as the gain, and the pair must still be reported.
    m.editSamples([](std::vector<Sample>& v) { v[1].gain = std::numeric_limits<float>::quiet_NaN(); });
    m.version = 2;
    c.report = {};
    EXPECT_EQ(compareCatalogs(m, c), (std::vector<std::string>{"sounds 3 vs 2", "sound 1 Kick_1 / Kick_1 differs"}));
}

TEST(LibraryTools, StampDedupCompareAndAdapt) {
    TempDir out;
    const std::string dir = (out.path / "demo").string();
    int status = -1;
    runTool("demo-library --version 2 --out '" + dir + "' --seed 3 --per-group 1", status);
    ASSERT_EQ(status, 0);
    const fs::path master = fs::path(dir) / "Library";
    // Two duplicates in one bank folder.
    std::vector<fs::path> kicks;
    for (const auto& e : fs::recursive_directory_iterator(master))
        if (e.is_regular_file() && e.path().extension() == ".wav") kicks.push_back(e.path());
    std::sort(kicks.begin(), kicks.end());
    ASSERT_GE(kicks.size(), 3u);
    fs::copy_file(kicks[0], kicks[1], fs::copy_options::overwrite_existing);
    fs::copy_file(kicks[0], kicks[2], fs::copy_options::overwrite_existing);

    const std::string m = "'" + master.string() + "'";
    const std::string stamp = runTool("stamp " + m, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stamp.size(), 65u);
    EXPECT_EQ(runTool("stamp " + m, status), stamp);
    fs::last_write_time(kicks[3], fs::last_write_time(kicks[3]) + std::chrono::seconds(1));
    // Only the modification time changed, not the content, so the stamp depends on file times as
    // well.
    EXPECT_NE(runTool("stamp " + m, status), stamp);
    runTool("stamp '" + dir + "/nowhere'", status);
    EXPECT_EQ(status, 1);
    runTool("stamp", status);
    // Exit status 2 stands for a command called without its argument, 1 for a command that ran and
    // failed.
    EXPECT_EQ(status, 2);

    const std::string copy = "'" + (out.path / "copy").string() + "'";
    const std::string report = runTool("dedup " + m + " " + copy, status);
    EXPECT_EQ(status, 0) << report;
    // Three equal files make one group: one is kept and two are linked.
    EXPECT_NE(report.find("\nlinks: 2\nduplicate groups: 1\n"), std::string::npos) << report;
    // The second run meets the folder that the first one filled and must refuse it.
    EXPECT_EQ(runTool("dedup " + m + " " + copy, status),
              "tbxtool: the copy's folder must be new or empty: " + (out.path / "copy").string() + "\n");
    EXPECT_EQ(status, 1);

    // The copy scans like its master: the same lines (the demo's one sound
    // per bank leaves count mismatches on both sides) as the master compared
    // with itself, and no line about a sound.
    int selfStatus = -1;
    const std::string self = runTool("compare " + m + " " + m, selfStatus);
    const std::string versus = runTool("compare " + m + " " + copy, status);
    EXPECT_EQ(versus, self);
    // The status is compared with the master's own run instead of 0, because the demo's count
    // mismatches appear on both sides.
    EXPECT_EQ(status, selfStatus);
    EXPECT_EQ(versus.find("sound"), std::string::npos) << versus;
    // Without links.json the two linked sounds are gone from the copy, and the comparison must
    // fail with a differing count.
    fs::remove(out.path / "copy" / "links.json");
    const std::string lost = runTool("compare " + m + " " + copy, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(lost.find("sounds "), std::string::npos) << lost;

    // adapt: a library-3 loop met by a library-2 catalog.
    const std::string adapted =
        runTool("adapt '" + std::string(TBX_TEST_DATA) + "/loops/full_part_b.json' " + m, status);
    ASSERT_EQ(status, 0) << adapted;
    EXPECT_NE(adapted.find("\nloop library: 3 -> 2\n"), std::string::npos) << adapted;
    EXPECT_NE(adapted.find("\nmissing: "), std::string::npos);
    // The report comes first and the loop's JSON starts at the first line that opens with a brace.
    // Adding 1 skips the line break that the search matched.
    const size_t json = adapted.find("\n{");
    ASSERT_NE(json, std::string::npos);
    Loop loop;
    std::string err;
    ASSERT_TRUE(Loop::fromJson(adapted.substr(json + 1), loop, &err)) << err;
    // The adapted loop must carry the catalog's library number, or it would be taken for a
    // library-3 loop when loaded again.
    EXPECT_EQ(loop.lib, 2);
    runTool("adapt '" + std::string(TBX_TEST_DATA) + "/loops/nothing.json' " + m, status);
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace tbx
