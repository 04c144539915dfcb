// tbxtool render, export and duck: the files they write, parts without a
// sound named in the output, and the command lines they refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "demo_fixture.h"
#include "model/loop.h"
#include "packages/duck_table.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

// Reads in binary, so two files compare byte for byte. A file that cannot be opened gives an empty
// string rather than an error, so two missing files would compare equal; the tests check exit
// status, file size or folder listing as well.
std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One level deep, with subfolders listed beside files. Sorted because directory iteration has no
// set order and the results are compared as whole vectors. A folder that is not there throws.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// One temporary folder carries the whole sequence: render, export, export again over it, export
// beside it, then an export that fails. Each step relies on what the one before left on disk, so
// the order matters.
TEST(TbxtoolRender, RendersExportsAndNamesMissingSounds) {
    const tbxtest::DemoLibrary demo;
    tbx::Loop loop = demo.generate("funk", 3);
    ASSERT_GE(loop.tracks.size(), 2u);
    // A sample name with no sound behind it makes the second part the silent one; the size check
    // above keeps this index valid.
    loop.tracks[1].sample = "no such sound";
    const fs::path file = demo.dir.path / "loop.json";
    tbx::scantest::writeText(file, loop.toJson(2));
    const std::string loopArg = quoted(file.string());
    // Render and export share these options, since their mixes and stems are compared byte for
    // byte below.
    const std::string opts = " --library " + demo.library + " --user '' --rate 22050 --bits 16";

    const fs::path wav = demo.dir.path / "out.wav";
    const fs::path stems = demo.dir.path / "stems";
    const tbxtest::Shell r = tbxtest::tbxtool("render " + loopArg + " " + quoted(wav.string()) + opts +
                                              " --stems " + quoted(stems.string()));
    ASSERT_EQ(r.status, 0) << r.out;
    // Two bars of 16 steps at the loop's tempo, 16-bit stereo.
    const double frames = std::llround(2 * 16 * 0.25 * 60 / double(loop.bpm) * 22050);
    // 44 bytes of WAV header, then 4 bytes a frame (two channels of 2 bytes). At 120 bpm, for
    // example, 8 beats last 4 s, which is 88200 frames and a file of 352844 bytes.
    EXPECT_EQ(fs::file_size(wav), uintmax_t(44 + frames * 4));
    EXPECT_NE(r.out.find("rate 22050 frames " + std::to_string(int64_t(frames)) + " stems " +
                         std::to_string(loop.tracks.size() - 1) + " "),
              std::string::npos)
        << r.out;
    // A missing sound is reported but does not fail the render: the status above is 0, and the
    // part merely gets no stem.
    EXPECT_NE(r.out.find("missing sound no such sound (part " + loop.tracks[1].id + "): silent\n"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> stemFiles = namesIn(stems);
    EXPECT_EQ(stemFiles.size(), loop.tracks.size() - 1);
    for (const std::string& f : stemFiles) EXPECT_EQ(f.find("no such sound"), std::string::npos);

    // The export holds the same mix, every stem, the MIDI and the project,
    // and prints where it put them.
    const fs::path exports = demo.dir.path / "exports";
    const fs::path folder = exports / "export";
    // The target folder is the same in each call, so later calls meet the earlier export. The
    // prefix runs in the same shell as the tool, which lets it set limits the tool inherits.
    const auto exportTo = [&](const fs::path& json, const std::string& prefix = "") {
        return tbxtest::shell(prefix + quoted(TBXTOOL_PATH) + " export " + quoted(json.string()) + " " +
                              quoted(folder.string()) + opts + " 2>&1");
    };
    // Starts the search before the closing newline: for "a\nb\n" it looks back from index 2, finds
    // the newline at 1 and returns "b\n". With a single line nothing is found, and npos + 1 wraps
    // to 0, giving the whole text.
    const auto lastLine = [](const std::string& out) { return out.substr(out.rfind('\n', out.size() - 2) + 1); };
    const tbxtest::Shell e = exportTo(file);
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(lastLine(e.out), folder.string() + "\n");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"loop.mid", "mix.wav", "project.json", "stems"}));
    EXPECT_EQ(bytesOf(folder / "mix.wav"), bytesOf(wav));
    EXPECT_EQ(namesIn(folder / "stems"), stemFiles);
    for (const std::string& f : stemFiles) EXPECT_EQ(bytesOf(folder / "stems" / f), bytesOf(stems / f)) << f;

    // Exporting an edited loop again replaces that export whole.
    tbx::Loop edited = loop;
    edited.tracks[0].mute = true;
    const fs::path editedFile = demo.dir.path / "edited.json";
    tbx::scantest::writeText(editedFile, edited.toJson(2));
    const fs::path editedWav = demo.dir.path / "edited.wav";
    ASSERT_EQ(tbxtest::tbxtool("render " + quoted(editedFile.string()) + " " + quoted(editedWav.string()) + opts)
                  .status,
              0);
    // Without a difference between the two mixes, the check that the second export replaced the
    // first would prove nothing.
    ASSERT_NE(bytesOf(editedWav), bytesOf(wav));
    const tbxtest::Shell again = exportTo(editedFile);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(lastLine(again.out), folder.string() + "\n");
    EXPECT_EQ(bytesOf(folder / "mix.wav"), bytesOf(editedWav));
    // The -A flag lists dot files too, so a hidden temporary or backup folder left beside the
    // export would show.
    EXPECT_EQ(tbxtest::shell("cd " + quoted(exports.string()) + " && ls -A").out, "export\n");

    // A file of the user's in it keeps it as it is: the export goes beside it.
    { std::ofstream(folder / "notes.txt") << "mine"; }
    // This exports the first loop again while the folder holds the edited one, so the bytes tell
    // which export ended up where.
    const tbxtest::Shell beside = exportTo(file);
    ASSERT_EQ(beside.status, 0) << beside.out;
    EXPECT_EQ(lastLine(beside.out), folder.string() + " 2\n");
    EXPECT_EQ(bytesOf(folder / "mix.wav"), bytesOf(editedWav));
    EXPECT_EQ(bytesOf(folder.string() + " 2/mix.wav"), bytesOf(wav));

    // A write that fails (a file-size limit on the process) leaves both as
    // they were, and nothing temporary.
    const tbxtest::Shell full = exportTo(editedFile, "trap '' XFSZ; ulimit -f 8; ");
    // Ignoring XFSZ carries over into the tool, so writing past the limit returns an error it can
    // report instead of killing it. The limit is a few KiB, far below the size of the mix.
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_NE(full.out.find("File too large"), std::string::npos) << full.out;
    EXPECT_EQ(tbxtest::shell("cd " + quoted(exports.string()) + " && ls -A").out, "export\nexport 2\n");
    EXPECT_EQ(bytesOf(folder.string() + " 2/mix.wav"), bytesOf(wav));
}

// The expected text comes from the same table functions called directly, so this checks that the
// options reach the right fields, not the curve's values.
TEST(TbxtoolRender, DuckPrintsTheTableOfOneSetting) {
    tbx::DuckTableSpec spec;
    ASSERT_TRUE(tbx::duckCurveByName("duck_length_smooth", spec.curve, spec.shape));
    spec.release = 0.3f;
    spec.depthPct = 70;
    spec.bpm = 96;
    std::vector<tbx::DuckRow> rows;
    std::string err;
    ASSERT_TRUE(tbx::duckTable(spec, rows, err)) << err;
    const tbxtest::Shell d =
        tbxtest::tbxtool("duck --curve duck_length_smooth --release 0.3 --depth 70 --bpm 96", false);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, tbx::duckTableText(spec, rows));
}

// Status 2 is for a command line that does not parse, such as a missing option or "--release x".
// Status 1 is for one that parses but cannot be carried out, such as an unknown curve or a missing
// loop file. Nothing here creates loop.json, so the cases expecting 2 must be refused before it is
// opened.
TEST(TbxtoolRender, RefusesBadCommandLines) {
    const tbxtest::Refused cases[] = {
        {"render", 2, ""},
        {"render loop.json", 2, ""},
        {"render loop.json out.wav --bits 8", 2, ""},
        {"render loop.json out.wav --rate 1000", 2, ""},
        {"render loop.json out.wav --zorva 101", 2, ""},
        {"render /nonexistent/loop.json out.wav", 1, ""},
        {"export loop.json", 2, ""},
        {"duck --curve pump --release 0.5 --depth 50", 2, ""},
        {"duck --curve wobble --release 0.5 --depth 50 --bpm 120", 1, ""},
        {"duck --curve pump --release 0.5 --depth 50 --bpm 1000", 1, ""},
        {"duck --curve pump --release x --depth 50 --bpm 120", 2, ""},
    };
    for (const tbxtest::Refused& c : cases) tbxtest::expectRefused(c);
}

}  // namespace
