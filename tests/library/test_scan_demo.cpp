/*
 * Generates sample libraries on disk, scans them into a catalog and compares the result with the
 * generator's summary and the rulebook. The parameterised test goes deepest: it checks report
 * totals, then each sample, then the user sounds and the extra AIFF folder. The other tests cover
 * the compiled-in rules, repeatable generation, thread counts and the command line tool. Each test
 * generates into a temporary folder of its own, and generation must come before the scan because
 * the scan takes its paths from that output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>

#include "../common/shell.h"
#include "demolib/demolib.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/features.h"
#include "library/name_category.h"
#include "library/wav.h"
#include "rules/rules.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::demoLibrary;
using scantest::describe;
using scantest::runTool;
using scantest::TempDir;

// Adds up the counts of every group in every category. Groups of 3 and 2 in one category and 4 in
// another give 9; an empty inventory gives 0.
int inventoryTotal(const Rules& r) {
    int n = 0;
    for (const auto& [category, groups] : r.inventory)
        for (const auto& [group, count] : groups) n += count;
    return n;
}

// Reads a folder into a map from relative path to file contents, so two trees under different
// roots compare with a plain ==. Directories are entered with an empty string, which means a
// missing or extra empty folder also makes two trees differ.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string data;
        if (e.is_regular_file()) {
            // This has to be an EXPECT: the ASSERT macros return without a value and do not
            // compile in a function that returns a map.
            EXPECT_TRUE(readFile(e.path(), data, SIZE_MAX));
        }
        out[e.path().lexically_relative(root).generic_string()] = data;
    }
    return out;
}

// The parameter is the library version to generate and scan.
class DemoLibrary : public ::testing::TestWithParam<int> {};

TEST_P(DemoLibrary, ScansCleanWithEverySoundNamedAndRead) {
    const int version = GetParam();
    const Rules base = tbxdemo::fixtureRules();
    // The version 3 rules hang off the base rules, so this reference is valid only while base
    // lives. Generator and scan are both given base; rules serves only for the expected values.
    const Rules& rules = version == 3 ? *base.library3_rules : base;
    TempDir out;
    const tbxdemo::DemoSummary sum = demoLibrary(base, out.path / "demo", version);
    EXPECT_TRUE(sum.skippedBanks.empty());
    EXPECT_EQ(libraryVersionAt(sum.libraryDir), version);

    const auto c = Catalog::scan(sum.libraryDir, base, sum.userDir, 0);
    const ScanReport& r = c->report;
    EXPECT_EQ(c->version, version);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list. The next three lines rely on this too.
    EXPECT_TRUE(r.counts.empty()) << r.counts.front();
    EXPECT_TRUE(r.unnamed.empty()) << r.unnamed.front();
    EXPECT_TRUE(r.unreadable.empty()) << r.unreadable.front();
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    EXPECT_GT(sum.userSounds, 0);
    EXPECT_EQ(r.userSounds, sum.userSounds);
    EXPECT_EQ(r.legacyHidden, version == 3 ? rules.legacy_hidden_total : 0);
    // Hidden legacy sounds and user sounds count on top of the inventory: 100 in the inventory, 4
    // hidden and 3 from the user must give 107.
    EXPECT_EQ(r.total, inventoryTotal(rules) + r.legacyHidden + r.userSounds);

    std::set<std::tuple<int, bool, int, int>> formats;
    std::set<uint64_t> hashes;
    int tonal = 0, pre = 0;
    for (const Sample& s : c->samples()) {
        SCOPED_TRACE(s.id);
        EXPECT_FALSE(s.category.empty());
        EXPECT_FALSE(s.group.empty());
        EXPECT_EQ(s.features.size(), 39u);
        EXPECT_GT(s.frames, 0u);
        EXPECT_GT(s.peak, 0.1f);
        // A set keeps one entry per distinct combination of bit depth, float flag, channels and
        // rate. Its size is therefore the number of formats the library covers, checked after the
        // loops.
        formats.insert({s.bits, s.isFloat, s.channels, s.rate});
        hashes.insert(s.audioHash);
        // The comparison adds 1 or 0. A negative noteClass means the sample has no note, and the
        // pitch loop below skips such samples.
        tonal += s.noteClass >= 0;
        pre += s.preMs > 0;
        if (s.category == "SHAKER") {
            EXPECT_NE(s.shaker, 0);
        }
    }
    EXPECT_EQ(hashes.size(), c->samples().size());  // every file distinct
    // A tonal kick sounds the note its name gives.
    for (size_t i = 0; i < c->samples().size(); ++i) {
        // The loop runs by index because pcm() is asked for the audio by the sample's position in
        // samples().
        const Sample& s = c->samples()[i];
        if (s.noteClass < 0) continue;
        SCOPED_TRACE(s.id);
        std::string heard = noteName(estimatePitch(*c->pcm(static_cast<int32_t>(i))));
        // Strips the octave from the end, leaving the bare note to compare with s.note: "F#-1"
        // loses "1", then "-", and becomes "F#". The cast matters because isdigit is undefined for
        // negative char values.
        while (!heard.empty() && (std::isdigit(static_cast<unsigned char>(heard.back())) || heard.back() == '-'))
            heard.pop_back();
        EXPECT_EQ(heard, s.note);
    }
    EXPECT_GE(formats.size(), 6u);
    EXPECT_GT(tonal, 0);
    EXPECT_GT(pre, 0);

    // "imported.json": the first user sound allowed in one style (the
    // unknown name dropped), the second in none and unconfirmed.
    std::vector<const Sample*> user;
    for (const Sample& s : c->samples())
        if (s.user) user.push_back(&s);
    // Stops the test here if there are too few user sounds, since the counts below assume one
    // unconfirmed sound beside at least one confirmed.
    ASSERT_GE(user.size(), 2u);
    std::map<std::string, const Sample*> byFile;
    for (const Sample* s : user) byFile[fs::path(s->path).filename().string()] = s;
    int allowedNowhere = 0, confirmed = 0;
    for (const Sample* s : user) {
        EXPECT_TRUE(s->genresSet);
        allowedNowhere += s->genres.empty();
        confirmed += s->confirmed;
        for (const std::string& g : s->genres) EXPECT_NE(rules.style(g), nullptr);
    }
    EXPECT_EQ(allowedNowhere, 1);
    // Exactly one user sound may be unconfirmed: with 3 user sounds, confirmed must be 2.
    EXPECT_EQ(confirmed, static_cast<int>(user.size()) - 1);

    // The other sample folder: AIFF and AIFC files that decode and whose
    // names say what they are.
    const auto others = collectAudio({fs::path(sum.otherDir)}, 100);
    EXPECT_EQ(static_cast<int>(others.size()), sum.otherFiles);
    for (const fs::path& p : others) {
        SCOPED_TRACE(p.string());
        Sample s;
        std::string err;
        EXPECT_TRUE(decodeAudio(p.string(), s, err)) << err;
        EXPECT_GT(s.left.size(), 1000u);
        std::string group;
        EXPECT_FALSE(categoryFromName(p.filename().string(), group, rules).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, DemoLibrary, ::testing::Values(2, 3));

// With the compiled-in rulebook, one sound per bank: every bank gets a folder
// and a name that the scan places there.
TEST(DemoLibraryRulebook, EveryBankOfTheCompiledInRulebookIsPlaced) {
    const Rules& base = Rules::embedded();
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        // Unlike the fixture test, this one accepts a rulebook without version 3 rules and then
        // falls back to the base rules.
        const Rules& rules = version == 3 && base.library3_rules ? *base.library3_rules : base;
        TempDir out;
        tbxdemo::DemoOptions o;
        o.version = version;
        // With one sound per bank the counts need not match the inventory, so report.counts is
        // left unchecked in this test.
        o.perGroup = 1;
        o.out = (out.path / "demo").string();
        tbxdemo::DemoSummary sum;
        std::string error;
        ASSERT_TRUE(tbxdemo::makeDemoLibrary(base, o, sum, error)) << error;
        EXPECT_TRUE(sum.skippedBanks.empty());
        const auto c = Catalog::scan(sum.libraryDir, base, sum.userDir, 0);
        EXPECT_TRUE(c->report.unnamed.empty()) << c->report.unnamed.front();
        EXPECT_TRUE(c->report.unreadable.empty()) << c->report.unreadable.front();
        EXPECT_TRUE(c->report.notes.empty()) << c->report.notes.front();
        EXPECT_EQ(c->report.userSounds, sum.userSounds);
        EXPECT_EQ(c->report.legacyHidden, sum.hiddenLegacy);
        // Each group in the inventory must hold at least one scanned sound. A group absent from
        // the report makes at() throw, which fails the test as well.
        for (const auto& [category, groups] : rules.inventory)
            for (const auto& [group, count] : groups) EXPECT_GE(c->report.groups.at(group), 1) << group;
    }
}

TEST(DemoLibraryFiles, ByteIdenticalRunToRunAndSeeded) {
    const Rules base = tbxdemo::fixtureRules();
    TempDir out;
    tbxdemo::DemoSummary sum;
    std::string error;
    tbxdemo::DemoOptions o;
    o.version = 3;
    o.perGroup = 2;
    o.out = (out.path / "a").string();
    o.threads = 1;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(base, o, sum, error)) << error;
    o.out = (out.path / "b").string();
    // Run "b" differs from "a" only in folder and thread setting, and run "c" differs from "b"
    // only in folder and seed. Each comparison below therefore tests a single cause.
    o.threads = 0;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(base, o, sum, error)) << error;
    o.out = (out.path / "c").string();
    o.seed = 2;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(base, o, sum, error)) << error;
    const auto a = tree(out.path / "a"), b = tree(out.path / "b"), c = tree(out.path / "c");
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), c.size());
    EXPECT_NE(a.at("Library/Kick/Kick Bass/Kick_Bass_01.wav"), c.at("Library/Kick/Kick Bass/Kick_Bass_01.wav"));

    // N per bank: with per-group counts the inventory check reports them.
    const auto cat = Catalog::scan(sum.libraryDir, base, "", 0);
    EXPECT_FALSE(cat->report.counts.empty());
    EXPECT_EQ(cat->groupSize("Perc_High_Clave"), 2);

    // Refusals: an output folder that is not empty, a version it cannot make.
    EXPECT_FALSE(tbxdemo::makeDemoLibrary(base, o, sum, error));
    // o.out is still "c", which the third run has just filled, so the same options are now
    // refused.
    EXPECT_EQ(error, "the output folder must be new or empty: " + o.out);
    o.out = (out.path / "d").string();
    o.version = 4;
    EXPECT_FALSE(tbxdemo::makeDemoLibrary(base, o, sum, error));
    // The version must be rejected before anything is created on disk.
    EXPECT_FALSE(fs::exists(o.out));
}

TEST(DemoLibraryScan, AnyThreadCountGivesTheSameCatalog) {
    const Rules base = tbxdemo::fixtureRules(2);
    TempDir out;
    const tbxdemo::DemoSummary sum = demoLibrary(base, out.path / "demo");
    // The single-threaded scan is the reference; the catalogs from 3 and 16 threads must give the
    // same text, order included.
    const std::string one = describe(*Catalog::scan(sum.libraryDir, base, sum.userDir, 1));
    EXPECT_EQ(describe(*Catalog::scan(sum.libraryDir, base, sum.userDir, 3)), one);
    EXPECT_EQ(describe(*Catalog::scan(sum.libraryDir, base, sum.userDir, 16)), one);
}

// Cuts the text at the last "seconds: ", because elapsed time differs from run to run. "total
// 5\nseconds: 0.3" becomes "total 5\n"; text without the marker comes back whole.
std::string withoutSeconds(const std::string& text) {
    const size_t at = text.rfind("seconds: ");
    return at == std::string::npos ? text : text.substr(0, at);
}

TEST(DemoLibraryTool, ScanReportIsStableAcrossRunsAndThreads) {
    TempDir out;
    const std::string dir = (out.path / "demo").string();
    int status = -1;
    runTool("demo-library --version 2 --out '" + dir + "' --seed 7 --per-group 2", status);
    ASSERT_EQ(status, 0);
    // The single quotes keep "My Sounds" one shell argument.
    const std::string lib = "'" + dir + "/Library' --user '" + dir + "/My Sounds'";
    const std::string a = runTool("scan " + lib + " --dump --threads 1", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(a.find("\nseconds: "), std::string::npos);
    EXPECT_EQ(withoutSeconds(runTool("scan " + lib + " --dump", status)), withoutSeconds(a));
    runTool("scan '" + dir + "/nowhere'", status);
    // Status 1 stands for a well-formed command that could not be carried out, such as a missing
    // folder or an output folder already in use. Status 2 stands for an argument value that is not
    // accepted.
    EXPECT_EQ(status, 1);
    runTool("scan " + lib + " --threads zero", status);
    EXPECT_EQ(status, 2);
    runTool("demo-library --version 5 --out '" + dir + "2'", status);
    EXPECT_EQ(status, 2);
    runTool("demo-library --version 2 --out '" + dir + "'", status);
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace tbx
