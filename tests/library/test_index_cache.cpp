// The library index cache: its file (written compact and sorted, read back
// whole or refused whole, one bad element costing only itself) and adding
// its usable one-shots to a catalog.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../common/size_limited.h"
#include "library/catalog.h"
#include "library/index_cache.h"
#include "library/single_hit.h"
#include "rules/rules.h"
#include "../common/files.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::TempDir;

// The least an element of the index needs: a path, a size and a time. The two numbers are made up
// and match no file on disk, so such an entry suits tests of the index file only. Entries meant
// for a catalog come from Indexed::stamped().
IndexEntry entry(const std::string& path) {
    IndexEntry e;
    e.path = path;
    e.size = 1000;
    e.mtime = 1700000000;
    return e;
}

// Compares field by field, so a failure names the field. The floats are compared exactly, which
// means their text in the file must lead back to the same value. A field added to IndexEntry needs
// a line here, or its loss goes unnoticed.
void expectSame(const IndexEntry& a, const IndexEntry& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.loop, b.loop);
    EXPECT_EQ(a.category, b.category);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.problem, b.problem);
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.bpm, b.bpm);
    EXPECT_EQ(a.length_ms, b.length_ms);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.left_out, b.left_out);
    EXPECT_EQ(a.current, b.current);
}

TEST(IndexCache, EveryFieldAndHostileNamesComeBackAsWritten) {
    TempDir dir;
    std::vector<IndexEntry> entries;
    // Newline, quotes, backslash, tab and a control character all need escaping in JSON. The space
    // after \x01 matters: without it the compiler would take the letters "caf" as more digits of
    // the escape.
    IndexEntry a = entry("/samples/new\nline \"quoted\" back\\slash\ttab\x01 caf\xC3\xA9.wav");
    // Neither this value nor the hash below fits a double exactly: both would round to 2^64. They
    // survive only if integers are kept as integers on the way through the file.
    a.size = std::numeric_limits<uint64_t>::max();
    a.mtime = -5;
    a.ok = true;
    a.category = "KICK";
    a.group = "Kick_House_Classic";
    a.confidence = 77;
    a.bpm = 123.4f;
    a.length_ms = 2267.5737f;
    a.hash = std::numeric_limits<uint64_t>::max() - 1;
    // 64 characters is the longest reason that is kept; the test of malformed elements shows that
    // 65 are dropped.
    a.left_out = std::string(64, 'x');
    entries.push_back(a);
    IndexEntry b = entry("/samples/loop.aiff");
    b.loop = true;
    b.problem = "a loop - TAMBRIX uses single hits";
    b.left_out = kLeftLoop;
    // The tempo and the length sit exactly on the upper limits the reader clamps to, so they must
    // come back unchanged.
    b.bpm = 400;
    b.length_ms = 10000000;
    entries.push_back(b);

    const fs::path file = dir.path / "deeper" / "library-index.json";  // the folder is made on the way
    ASSERT_TRUE(saveIndexCache(file, entries));
    // Starts with a stale entry to show that reading replaces the list rather than adding to it.
    std::vector<IndexEntry> back{entry("stale")};
    ASSERT_EQ(readIndexCache(file, back), IndexCacheState::ok);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) expectSame(back[i], entries[i]);
    // Writing what was read gives the same bytes again, so the text for a given list is fixed.
    EXPECT_EQ(indexCacheBytes(back), tbxtest::fileText(file));
}

TEST(IndexCache, WritesOneCompactObjectWithSortedKeys) {
    // An empty list still carries its version. As the keys are sorted, "v" comes after "files", so
    // the reader meets the version only after the entries.
    EXPECT_EQ(indexCacheBytes({}), R"({"files":[],"v":2})");
    IndexEntry e = entry("/a.wav");
    e.ok = true;
    e.category = "CLAP";
    e.group = "Clap_Main";
    e.confidence = 80;
    // 0.5 is exact in binary and so has a short text form, which the literal below can spell out.
    // The length of 250 is a float and is written as 250.0.
    e.bpm = 0.5f;
    e.length_ms = 250;
    EXPECT_EQ(indexCacheBytes({e}),
              R"({"files":[{"bpm":0.5,"category":"CLAP","confidence":80,"group":"Clap_Main","hash":0,"left_out":"",)"
              R"("length_ms":250.0,"loop":false,"mtime":1700000000,"ok":true,"path":"/a.wav","problem":"","size":1000}],)"
              R"("v":2})");

    // Invalid UTF-8 cannot reach the file as it is: it is written as U+FFFD,
    // and the file stays readable.
    TempDir dir;
    IndexEntry bad = entry("/b.wav");
    // The byte 0xFF never occurs in valid UTF-8.
    bad.group = "Kick_\xFF";
    const fs::path file = dir.path / "i.json";
    ASSERT_TRUE(saveIndexCache(file, {bad}));
    std::vector<IndexEntry> back;
    ASSERT_TRUE(loadIndexCache(file, back));
    ASSERT_EQ(back.size(), 1u);
    // These three bytes are U+FFFD in UTF-8. The group therefore comes back changed, but the rest
    // of the index is not lost with it.
    EXPECT_EQ(back[0].group, "Kick_\xEF\xBF\xBD");
}

TEST(IndexCache, RefusesWhatIsNoIndexWithoutReadingHalfOfIt) {
    TempDir dir;
    // A well-formed index. The truncated and trailing cases below are made from it, so each is
    // wrong in one respect only.
    const std::string valid = R"({"files":[{"path":"/a.wav","size":1,"mtime":2}],"v":2})";
    // Each text is refused for its syntax, its top-level type, its version or its list. Where a
    // key is repeated the last one counts, even if the first was good. The deeply nested text has
    // 100000 levels, enough to exhaust the stack of a parser that recurses without a limit.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"empty", ""},
        {"not JSON", "library index"},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"trailing bytes", valid + "x"},
        {"an array", "[]"},
        {"a number", "5"},
        {"version 3", R"({"files":[],"v":3})"},
        {"version as text", R"({"files":[],"v":"2"})"},
        {"version 2.5", R"({"files":[],"v":2.5})"},
        {"no version", R"({"files":[]})"},
        {"no files", R"({"v":2})"},
        {"files an object", R"({"files":{},"v":2})"},
        {"a later version key wins", R"({"files":[],"v":2,"v":3})"},
        {"a later files key wins", R"({"files":[],"files":5,"v":2})"},
        {"a comment", R"({"files":[],/* no */"v":2})"},
        {"invalid UTF-8 inside a string", "{\"files\":[],\"x\":\"\xFF\",\"v\":2}"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& [what, text] : texts) {
        const fs::path file = dir.path / "cache.json";
        scantest::writeText(file, text);
        // The stale entry must be gone after a refusal, so a caller that ignores the state does
        // not go on with old entries.
        std::vector<IndexEntry> out{entry("stale")};
        EXPECT_EQ(readIndexCache(file, out), IndexCacheState::notIndex) << what;
        EXPECT_TRUE(out.empty()) << what;
        EXPECT_EQ(tbxtest::fileText(file), text) << what << ": a read never changes the file";
    }

    std::vector<IndexEntry> out{entry("stale")};
    // An absent file has a state of its own, so a first start can be told from a damaged index.
    EXPECT_EQ(readIndexCache(dir.path / "absent.json", out), IndexCacheState::missing);
    EXPECT_TRUE(out.empty());
    // A folder exists but is no index, hence not "missing".
    EXPECT_EQ(readIndexCache(dir.path, out), IndexCacheState::notIndex);

    // Over 256 MiB: refused by its size, before a byte is parsed.
    const fs::path huge = dir.path / "huge.json";
    scantest::writeText(huge, valid);
    // 256 * 1024 * 1024 is 268435456, so this is one byte too many. Growing the file keeps the
    // valid text at its start and fills the rest with zeros.
    fs::resize_file(huge, 268435457);
    EXPECT_EQ(readIndexCache(huge, out), IndexCacheState::notIndex);
    // The bool form gives false for a refused index.
    EXPECT_FALSE(loadIndexCache(huge, out));
}

TEST(IndexCache, OneMalformedElementCostsOnlyItself) {
    TempDir dir;
    // The slash counts too: this path has 4097 characters, one over the limit, and the next has
    // 4096, which is still accepted.
    const std::string p4097 = "/" + std::string(4096, 'p');
    const std::string p4096 = "/" + std::string(4095, 'p');
    // Elements that must go have a missing or mistyped field, an empty or overlong path, or are no
    // object at all. An object inside a nested array is not picked up either. Unknown keys do no
    // harm, and numbers out of range are clamped instead of costing the element.
    const std::string text = std::string(R"({"other":{"deep":[1,{"x":[]}]},"files":[)") +
                             R"({"path":"/ok","size":1,"mtime":2,"unknown":{"a":[1,2]}},)"
                             R"({"size":1,"mtime":2},)"
                             R"({"path":"/size-text","size":"1","mtime":2},)"
                             R"({"path":"/ok-number","size":1,"mtime":2,"ok":1},)"
                             R"({"path":"/no-mtime","size":1},)"
                             R"({"path":"/category-object","size":1,"mtime":2,"category":{"KICK":1}},)"
                             R"({"path":"/group-null","size":1,"mtime":2,"group":null},)"
                             R"({"path":")" + p4097 + R"(","size":1,"mtime":2},)"
                             R"({"path":")" + p4096 + R"(","size":1,"mtime":2},)"
                             R"({"path":"","size":1,"mtime":2},)"
                             R"(7,"text",[{"path":"/in-array","size":1,"mtime":2}],)"
                             R"({"path":"/repeated","size":"x","size":5,"mtime":2},)"
                             R"({"path":"/clamped","size":-3,"mtime":1.9,"confidence":-5,"bpm":500,"length_ms":2e7,)"
                             R"("hash":1.5,"left_out":")" + std::string(65, 'r') + R"("},)"
                             R"({"path":"/clamped-high","size":1e30,"mtime":-1e30,"confidence":150,"bpm":-3,)"
                             R"("left_out":")" + std::string(64, 'r') + R"("}],"v":2})";
    const fs::path file = dir.path / "cache.json";
    scantest::writeText(file, text);
    std::vector<IndexEntry> out;
    ASSERT_EQ(readIndexCache(file, out), IndexCacheState::ok);
    std::vector<std::string> paths;
    // Stands in for the 4096-character path so a failure stays readable; the full path is compared
    // below.
    for (const IndexEntry& e : out) paths.push_back(e.path.size() > 100 ? "long" : e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/ok", "long", "/repeated", "/clamped", "/clamped-high"}));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].path, p4096);
    // The element gives its size twice, first as text and then as 5. The later value wins, so the
    // bad first one does not cost the element.
    EXPECT_EQ(out[2].size, 5u);

    const IndexEntry& c = out[3];
    // Values below the range go to its lower end: a size of -3 becomes 0. Fractions are cut, not
    // rounded: 1.9 becomes 1, and the hash 1.5 becomes 1.
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.mtime, 1);
    EXPECT_EQ(c.confidence, 0);
    EXPECT_EQ(c.bpm, 400.0f);
    EXPECT_EQ(c.length_ms, 10000000.0f);
    EXPECT_EQ(c.hash, 1u);
    // A reason of 65 characters is dropped entirely, not shortened to 64.
    EXPECT_EQ(c.left_out, "");

    const IndexEntry& h = out[4];
    // 1e30 is far beyond 64 bits. Converting such a double directly to an integer is undefined in
    // C++, so the limits must be applied before the conversion.
    EXPECT_EQ(h.size, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(h.mtime, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(h.confidence, 100);
    EXPECT_EQ(h.bpm, 0.0f);
    EXPECT_EQ(h.left_out, std::string(64, 'r'));
}

TEST(IndexCache, OnlyVersionTwoEntriesAreCurrent) {
    TempDir dir;
    // Version 1 is still readable, but its entries are marked as not current. Whether the number
    // is written as 2 or 2.0 makes no difference, while 2.5 is refused in the test above.
    const std::pair<const char*, bool> versions[] = {{"1", false}, {"1.0", false}, {"2", true}, {"2.0", true}};
    for (const auto& [v, current] : versions) {
        const fs::path file = dir.path / "cache.json";
        // The version may follow the list it governs.
        scantest::writeText(file, std::string(R"({"files":[{"path":"/a","size":1,"mtime":2}],"v":)") + v + "}");
        std::vector<IndexEntry> out;
        ASSERT_TRUE(loadIndexCache(file, out)) << v;
        ASSERT_EQ(out.size(), 1u) << v;
        // The flag is not stored in the file. It follows from the version, and addIndexedSounds()
        // uses it to decide whether a sound must be tested again.
        EXPECT_EQ(out[0].current, current) << v;
    }
}

TEST(IndexCache, AFailedWriteLeavesTheOldIndexAlone) {
    TempDir dir;
    const fs::path file = dir.path / "library-index.json";
    ASSERT_TRUE(saveIndexCache(file, {entry("/old.wav")}));
    const std::string before = tbxtest::fileText(file);

    std::vector<IndexEntry> many;
    // Each entry takes more than 100 bytes, so the new index needs over 200000 and is certain to
    // hit the limit of 4096 partway through.
    for (int i = 0; i < 2000; ++i) many.push_back(entry("/new/" + std::to_string(i) + ".wav"));
    // writeIndexCache() returns its error as text, empty on success; the callback turns that into
    // the result of the limited run.
    const tbxtest::LimitedRun run = tbxtest::runSizeLimited(4096, [&](std::string& err) {
        err = writeIndexCache(file, many);
        return err.empty();
    });
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(run.err.empty());
    // The old index must be intact byte for byte, which rules out writing over it in place.
    EXPECT_EQ(tbxtest::fileText(file), before);
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file}) << "no temporary file is left behind";

    EXPECT_NE(writeIndexCache(dir.path, {}), "") << "a folder in the file's place is not replaced";
}

TEST(IndexCache, IndexedIdHashesTheFullPath) {
    IndexEntry e = entry("");
    e.group = "Kick_X";
    // 48 bits are twelve hex digits. The literals in this test pin the ids: any change to the hash
    // gives every indexed sound a new id, and what refers to the old one no longer finds it.
    EXPECT_EQ(indexedId(e), "lib_Kick_X_0fb0739d0383");  // the start value alone, cut to 48 bits
    e.path = "a";
    EXPECT_EQ(indexedId(e), "lib_Kick_X_8ad473cd9906");
    e.path = "/x/Kick 01.wav";
    e.group = "Kick_808";  // as stored, whatever library it maps to
    EXPECT_EQ(indexedId(e), "lib_Kick_808_70691e0aa3c6");
}

// ---- adding indexed sounds to a catalog ----

struct Indexed : ::testing::Test {
    TempDir dir;
    const Rules& rules = Rules::embedded();
    std::string kickGroup, snareGroup;

    // The tests below rely on each group leading back to its category through the rulebook,
    // because an entry whose category and group disagree is refused. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        kickGroup = rules.inventory.at("KICK").begin()->first;
        snareGroup = rules.inventory.at("SNARE").begin()->first;
        ASSERT_EQ(rules.categoryOf(rules.bank(kickGroup)), "KICK");
        ASSERT_EQ(rules.categoryOf(rules.bank(snareGroup)), "SNARE");
    }

    // A distinct sound in its own file, and the entry the indexer would
    // have made for it.
    IndexEntry make(const std::string& name, double hz, int ms, const std::string& category, int confidence) {
        // Callers pass a different frequency for each file, so no two sounds are refused as the
        // same audio by accident.
        const fs::path p = dir.path / name;
        scantest::writeTone(p, hz, ms);
        return stamped(p, category, confidence, float(ms));
    }
    // Call this only after the file is completely written: the entry records the size and time the
    // file has now, and any later change makes it stale.
    IndexEntry stamped(const fs::path& p, const std::string& category, int confidence, float ms) {
        IndexEntry e;
        e.path = p.string();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(indexStamp(p, e.size, e.mtime));
        e.ok = true;
        e.category = category;
        // Every category other than KICK gets the snare group.
        e.group = category == "KICK" ? kickGroup : snareGroup;
        e.confidence = confidence;
        e.length_ms = ms;
        return e;
    }
    // File names in catalog order, so the tests can check the order of adding as well as the
    // choice.
    static std::vector<std::string> paths(const Catalog& c) {
        std::vector<std::string> out;
        for (const Sample& s : c.samples()) out.push_back(fs::path(s.path).filename().string());
        return out;
    }
};

TEST_F(Indexed, AddsUsableOneShotsSurestAndShortestFirst) {
    // Only the first two entries are usable. Each of the others breaks one rule, and most have a
    // confidence of 90 or 95, so without that rule they would be added ahead of the good ones.
    std::vector<IndexEntry> entries;
    entries.push_back(make("long.wav", 100, 120, "KICK", 90));
    entries.push_back(make("short.wav", 110, 100, "KICK", 90));
    // One below the minimum of 70 used in the first call.
    entries.push_back(make("unsure.wav", 120, 100, "KICK", 69));
    IndexEntry loop = make("loop.wav", 130, 100, "KICK", 90);
    loop.loop = true;
    entries.push_back(loop);
    IndexEntry left = make("left.wav", 140, 100, "KICK", 90);
    left.left_out = kLeftVocal;
    entries.push_back(left);
    IndexEntry notOk = make("notok.wav", 145, 100, "KICK", 90);
    notOk.ok = false;
    entries.push_back(notOk);
    fs::copy_file(dir.path / "short.wav", dir.path / "copy.wav");
    // 80 is enough by itself, so only the equal audio rules this copy out. The original is surer
    // and comes first, which is why it is the one kept.
    entries.push_back(stamped(dir.path / "copy.wav", "KICK", 80, 100));  // the same audio, less sure
    IndexEntry touched = make("touched.wav", 150, 100, "KICK", 95);
    // Moved after the entry was stamped, so the recorded time no longer matches the file.
    fs::last_write_time(touched.path, fs::last_write_time(touched.path) + std::chrono::seconds(5));
    entries.push_back(touched);
    IndexEntry wrongCategory = make("wrong.wav", 160, 100, "SNARE", 95);
    // The entry says SNARE, but its group belongs to KICK.
    wrongCategory.group = kickGroup;
    entries.push_back(wrongCategory);
    IndexEntry gone = make("gone.wav", 170, 100, "KICK", 95);
    fs::remove(gone.path);
    entries.push_back(gone);
    IndexEntry noGroup = make("nogroup.wav", 180, 100, "KICK", 95);
    noGroup.group.clear();
    entries.push_back(noGroup);
    IndexEntry noCategory = make("nocategory.wav", 190, 100, "KICK", 95);
    noCategory.category.clear();
    noCategory.group = "Not_A_Bank";  // the rulebook gives it no category either
    entries.push_back(noCategory);

    Catalog catalog;
    // A count that is not zero shows that the sounds are added to it: 3 + 2 = 5.
    catalog.report.userSounds = 3;
    // The numbers are the minimum confidence, the most sounds per category and the most seconds in
    // all.
    EXPECT_EQ(addIndexedSounds(catalog, entries, rules, 70, 80, 900.0), 2);
    // Both have a confidence of 90, so the length decides: 100 ms comes before 120 ms.
    EXPECT_EQ(paths(catalog), (std::vector<std::string>{"short.wav", "long.wav"}));
    EXPECT_EQ(catalog.report.userSounds, 5);
    const Sample& s = catalog.samples()[0];
    EXPECT_EQ(s.id, indexedId(entries[1]));
    EXPECT_EQ(catalog.byId(s.id), 0);
    EXPECT_EQ(s.category, "KICK");
    // The catalog holds the bank the group maps to, whereas the id checked above is built from the
    // group as stored.
    EXPECT_EQ(s.group, rules.bank(kickGroup));
    EXPECT_TRUE(s.user);
    EXPECT_TRUE(s.indexed);
    EXPECT_FALSE(s.left.empty()) << "the loader releases the audio later";
    // Brings the sound to an RMS of 0.2 within limits: an RMS of 0.1 gives a gain of 2, and one of
    // 0.001 would give 200 and is held at 20.
    EXPECT_FLOAT_EQ(s.gain, std::clamp(0.2f / s.rms, 0.05f, 20.0f));

    // A second pass finds them present by id and adds nothing.
    EXPECT_EQ(addIndexedSounds(catalog, entries, rules, 70, 80, 900.0), 0);
    // The minimum is inclusive.
    EXPECT_EQ(addIndexedSounds(catalog, entries, rules, 69, 80, 900.0), 1);
}

TEST_F(Indexed, LimitsPerCategoryAndInSeconds) {
    std::vector<IndexEntry> entries;
    // Equal confidence and length within each category, so these entries keep the order in which
    // they are listed.
    for (int i = 0; i < 3; ++i) entries.push_back(make("k" + std::to_string(i) + ".wav", 100 + 10 * i, 120, "KICK", 90));
    for (int i = 0; i < 2; ++i) entries.push_back(make("s" + std::to_string(i) + ".wav", 300 + 10 * i, 120, "SNARE", 80));
    entries.push_back(make("late.wav", 500, 50, "SNARE", 70));  // least sure, shortest: may still fit

    struct Case {
        size_t perCategory;
        double seconds;
        std::vector<std::string> added;
    };
    // With 0.3 s, k0 and k1 take 0.24 s. Another 0.12 s would make 0.36, so k2, s0 and s1 are
    // passed over, but late.wav with 0.05 s still fits at 0.29. A sound that does not fit
    // therefore does not end the search. With two per category, late.wav is the third snare and
    // stays out.
    const Case cases[] = {
        {80, 900, {"k0.wav", "k1.wav", "k2.wav", "s0.wav", "s1.wav", "late.wav"}},
        {2, 900, {"k0.wav", "k1.wav", "s0.wav", "s1.wav"}},
        {80, 0.3, {"k0.wav", "k1.wav", "late.wav"}},
        {80, 0.0, {}},
        {0, 900, {}},
    };
    for (const Case& c : cases) {
        // A new catalog for each case, or the sounds of the case before would be found present and
        // not added.
        Catalog catalog;
        const int n = addIndexedSounds(catalog, entries, rules, 70, c.perCategory, c.seconds);
        EXPECT_EQ(paths(catalog), c.added) << c.perCategory << " " << c.seconds;
        EXPECT_EQ(n, int(c.added.size()));
    }
}

TEST_F(Indexed, NeverAddsWhatTheCatalogOrTheFileContradicts) {
    // The catalog already holds this audio under a library name.
    IndexEntry known = make("known.wav", 200, 100, "KICK", 90);
    Sample existing;
    std::string err;
    ASSERT_TRUE(decodeAudio(known.path, existing, err));
    // Unlike an id made by indexedId(), so looking up the id alone would not find this sound.
    existing.id = "Kick_Library_001";
    existing.path = known.path;

    // An entry that claims 100 ms for a six-second file (edited, or the file
    // rewritten within the same second at the same size).
    IndexEntry understated = make("long.wav", 210, 6000, "KICK", 90);
    // The size and time are those of the real file, so the stamp matches and the false length
    // shows only once the audio is decoded.
    understated.length_ms = 100;

    // Entries of an older index are tested again: three hits are no kick.
    const fs::path rollPath = dir.path / "roll.wav";
    Sample roll = scantest::tone(220, 600);
    for (size_t i = 0; i < roll.left.size(); ++i) {
        // The position within the current 0.2 s, which restarts the decay each time: 600 ms hold
        // three bursts, at 0, 200 and 400 ms.
        const size_t k = i % size_t(0.2 * roll.rate);
        roll.left[i] = 0.8f * float(std::sin(double(i) * 0.7) * std::exp(-double(k) / (0.01 * roll.rate)));
    }
    roll.right = roll.left;
    ASSERT_TRUE(writeWav24(rollPath.string(), roll, err));
    IndexEntry old = stamped(rollPath, "KICK", 90, 600);
    // Marks the entry as one read from a version 1 index.
    old.current = false;
    IndexEntry fresh = old;
    fresh.current = true;

    Catalog catalog;
    catalog.setSamples({existing});
    EXPECT_EQ(addIndexedSounds(catalog, {known, understated, old}, rules, 70, 80, 900.0), 0);
    // The same file and numbers as `old`; only the flag differs. The refusal above added nothing,
    // so the id they share is still free.
    EXPECT_EQ(addIndexedSounds(catalog, {fresh}, rules, 70, 80, 900.0), 1) << "current entries were tested when indexed";
}

}  // namespace
}  // namespace tbx
