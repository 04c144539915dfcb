// tbxtool match and match-report: the lines they print, the job's refusals
// of a file, and a report over a few made loops.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "library/audio_file.h"
#include "library/sample.h"

namespace {

using tbxtest::quoted;

// The newline that ends the text adds no empty last entry, so the size is the number of printed
// lines, and empty text gives an empty list.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Without a colon, find returns npos and adding 1 wraps to 0, so the words of the whole line are
// counted.
int wordsAfterColon(const std::string& line) {
    std::istringstream in(line.substr(line.find(':') + 1));
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

// A kick on every beat at 120 BPM, as long as asked.
std::string writeKicks(const tbxtest::TempDir& dir, const std::string& name, double seconds) {
    // At 44100 Hz a beat of 22050 samples is half a second, which makes 120 BPM. Eight seconds
    // hold 16 beats, the 4 bars the first test expects.
    tbx::Sample s;
    s.rate = 44100;
    s.left.assign(size_t(seconds * s.rate), 0.0f);
    // Each hit is 4410 samples, a tenth of a second, so hits never overlap. The second bound cuts
    // a hit that would run past the end.
    for (size_t beat = 0; beat * 22050 < s.left.size(); ++beat)
        for (size_t i = 0; i < 4410 && beat * 22050 + i < s.left.size(); ++i) {
            const double t = double(i) / s.rate;
            s.left[beat * 22050 + i] += float(0.8 * std::sin(2 * M_PI * 100 * t) * std::exp(-t / 0.02));
        }
    s.right = s.left;
    const std::string path = (dir.path / name).string();
    std::string err;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_TRUE(tbx::writeWav24(path, s, err)) << err;
    return path;
}

TEST(TbxtoolMatch, PrintsTheMatchInPlainLines) {
    const tbxtest::TempDir dir;
    const std::string loop = writeKicks(dir, "kicks.wav", 8.0);

    // The range leaves out 60 BPM, the half tempo that fits these kicks equally well, so 120 is
    // the answer to expect.
    const tbxtest::Shell r = tbxtest::tbxtool("match " + quoted(loop) + " --bpm-range 118 130");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], "ok: yes");
    EXPECT_EQ(lines[1], "bpm: 120.0");
    EXPECT_EQ(lines[2], "bars: 4");
    EXPECT_EQ(lines[3], "swing: 0.50");
    EXPECT_EQ(lines[4].rfind("density: ", 0), 0u);
    EXPECT_EQ(lines[5], "groove_ms: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    // Only the first of the velocities is pinned; the next line checks that there are 16 in all.
    EXPECT_EQ(lines[6].rfind("groove_vel: 1.050 ", 0), 0u) << lines[6];
    EXPECT_EQ(wordsAfterColon(lines[6]), 16);
    EXPECT_EQ(lines[7], "text: 120.0 BPM, 4 bars, straight, sparse");

    // Without a range the program's own 60..200 applies, where half the
    // tempo explains a kick on every beat just as well.
    const tbxtest::Shell wide = tbxtest::tbxtool("match " + quoted(loop));
    EXPECT_EQ(wide.status, 0) << wide.out;
    EXPECT_NE(wide.out.find("bpm: 60.0\n"), std::string::npos) << wide.out;
}

TEST(TbxtoolMatch, RefusesAsTheMatchJobDoes) {
    const tbxtest::TempDir dir;
    const std::string huge = (dir.path / "huge.wav").string();
    { std::ofstream f(huge); }
    // 209715201 is 200 * 1024 * 1024 plus one byte. truncate needs an existing file, so the stream
    // above creates it and closes at the end of its block.
    ASSERT_EQ(::truncate(huge.c_str(), 209715201), 0);  // sparse: nothing is written
    const std::string text = (dir.path / "notes.wav").string();
    // The name ends in .wav, so it is the content that gets this file refused.
    std::ofstream(text) << "not a sound";
    // At 0.9 seconds the file is readable but under the one second a loop needs. The tool still
    // prints its eight lines, with dashes for the grooves, and exits with 1.
    const std::string brief = writeKicks(dir, "brief.wav", 0.9);

    struct Case {
        std::string args;
        int status;
        std::string out;  // the start of what it prints
    };
    const Case cases[] = {
        {"match " + quoted(huge), 1, "tbxtool: That file is too large to read as a loop.\n"},
        {"match " + quoted(text), 1, "tbxtool: Could not read that file: "},
        {"match " + quoted(brief), 1,
         "ok: no\nbpm: 0.0\nbars: 0\nswing: 0.50\ndensity: 50\ngroove_ms: -\ngroove_vel: -\n"
         "text: Too short for a loop (under a second)\n"},
        {"match", 2, "usage: tbxtool match"},
        {"match " + quoted(brief) + " --bpm-range 100", 2, "usage: tbxtool match"},
        {"match " + quoted(brief) + " --bpm-range 100 fast", 2, "usage: tbxtool match"},
        {"match " + quoted(brief) + " --bpm-range 0 200", 2, "usage: tbxtool match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const tbxtest::Shell r = tbxtest::tbxtool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // Only the start is compared, because the usage text and the reader's reason go on after
        // the part given in the table.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
}

TEST(TbxtoolMatch, ReportsMadeLoopsAgainstTheirTruth) {
    const tbxtest::TempDir dir;
    const std::string set = (dir.path / "set").string();
    ASSERT_EQ(tbxtest::tbxtool("loops --out " + quoted(set) + " --count 5", false).status, 0);

    const tbxtest::Shell r = tbxtest::tbxtool("match-report " + quoted(set) + " --around 10", false);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    int loops = 0;
    for (const std::string& line : lines) {
        // The report also prints its range and totals; only lines that begin with a loop's file
        // name are counted, one for each of the five made loops.
        if (line.rfind("loop_", 0) != 0) continue;
        ++loops;
        EXPECT_NE(line.find(" truth "), std::string::npos) << line;
        EXPECT_NE(line.find(" | tempo "), std::string::npos) << line;
    }
    EXPECT_EQ(loops, 5);
    bool total = false;
    for (const std::string& line : lines) total = total || line.rfind("all ", 0) == 0;
    EXPECT_TRUE(total) << r.out;
    EXPECT_NE(r.out.find("range: the truth +- 10 BPM"), std::string::npos) << r.out;

    // A folder without made loops, and ranges that contradict each other.
    const tbxtest::Shell empty = tbxtest::tbxtool("match-report " + quoted(dir.str()));
    // The made loops lie one level down in set, so the refusal also shows that the report does not
    // search subfolders.
    EXPECT_EQ(empty.status, 1) << empty.out;
    const tbxtest::Shell both = tbxtest::tbxtool("match-report " + quoted(set) + " --around 10 --bpm-range 60 200");
    // The folder is the one that was just reported on, so status 2 can only come from the two
    // options together.
    EXPECT_EQ(both.status, 2) << both.out;
}

TEST(TbxtoolMatch, StyleRangeTakesEachLoopsStyleFromTheRulebook) {
    // Loops of synthesised kits carry the rulebook style they play; each is
    // matched within that style's tempo range, and the loops whose truth the
    // range holds are counted apart. The demo figures have no style and keep
    // the range without one.
    const tbxtest::TempDir dir;
    const std::string set = (dir.path / "set").string();
    ASSERT_EQ(tbxtest::tbxtool("loops --elsewhere synth:1-2 --out " + quoted(set) + " --count 4", false).status, 0);
    const tbxtest::Shell r = tbxtest::tbxtool("match-report " + quoted(set) + " --style-range", false);
    ASSERT_EQ(r.status, 0) << r.out;
    // The bracket is left open because more text may follow the count; zero means that each loop
    // made from a synthesised kit carried a style.
    EXPECT_NE(r.out.find("range: the truth's style's tempo range (0 loops of no style"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntruth in the range "), std::string::npos) << r.out;

    const std::string demo = (dir.path / "demo").string();
    ASSERT_EQ(tbxtest::tbxtool("loops --out " + quoted(demo) + " --count 2", false).status, 0);
    const tbxtest::Shell plain = tbxtest::tbxtool("match-report " + quoted(demo) + " --style-range", false);
    ASSERT_EQ(plain.status, 0) << plain.out;
    // Both demo loops fall back to 60..200, the range that match uses when none is given.
    EXPECT_NE(plain.out.find("(2 loops of no style: 60..200 BPM)"), std::string::npos) << plain.out;

    // Each clash pairs the style range with one other way of setting the range, since a report
    // takes its range from one source.
    for (const char* clash : {" --style-range --around 10", " --style-range --bpm-range 60 200"}) {
        const tbxtest::Shell both = tbxtest::tbxtool("match-report " + quoted(set) + clash);
        EXPECT_EQ(both.status, 2) << clash << both.out;
    }
}

}  // namespace
