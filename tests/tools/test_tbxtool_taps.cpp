// tbxtool taps: a tap file written into a loop or built into one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../library/scan_fixture.h"
#include "demo_fixture.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

// An empty step list gives a part without notes, ready to be filled by taps.
tbx::Track part(const std::string& id, tbx::Role role, const std::vector<int>& steps) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    for (int s : steps) t.notes.push_back(tbx::plainHit(s, 100));
    return t;
}

// Keeps the order of the notes instead of sorting, so the comparisons also require taps to be
// stored in ascending step order.
std::vector<int> stepsOf(const tbx::Track& t) {
    std::vector<int> out;
    for (const tbx::Note& n : t.notes) out.push_back(n.step);
    return out;
}

// Kicks on every beat of two bars, hats between them; a comment and a line
// ending of another system on the way.
const char* const kTaps =
    "# kick on the beat, hats between\n"
    "0,36\n1,36\n2,36\n3,36\n4,36\n5,36\n6,36\n7,36\n"
    "0.5, 42\r\n1.5,42\n2.5,42\n3.5,42\n4.5,42\n5.5,42\n6.5,42\n7.5,42\n\n";

// A loop file and a tap file in a temporary folder of their own. Both path strings are already
// quoted for the shell and go into a command line as they are.
struct Files {
    tbxtest::TempDir dir;
    std::string loop, taps;
    explicit Files(int spb = 16, const std::string& genre = "tech_house") {
        tbx::Loop l;
        l.genre = genre;
        l.seed = 11;
        l.bpm = 122;
        l.steps_per_bar = spb;
        // The kick's step 10 is not among the taps, so it shows whether taps replace a part's
        // notes or are merged with them. The hat starts empty, and the clap has no taps at all.
        l.tracks = {part("kick", tbx::Role::Kick, {0, 10}), part("clap", tbx::Role::Clap, {4, 12}),
                    part("hat", tbx::Role::ClosedHat, {})};
        tbx::scantest::writeText(dir.path / "loop.json", l.toJson(2));
        tbx::scantest::writeText(dir.path / "taps.csv", kTaps);
        loop = quoted((dir.path / "loop.json").string());
        taps = quoted((dir.path / "taps.csv").string());
    }
    // Writes one more file beside the others and returns its path quoted, like the two members.
    std::string file(const std::string& name, const std::string& text) const {
        tbx::scantest::writeText(dir.path / name, text);
        return quoted((dir.path / name).string());
    }
};

// Note 36 lands in the kick and note 42 in the closed hat. The clap, which no tap names, must keep
// its notes and stay unlocked.
TEST(TbxtoolTaps, WritesTheTapsIntoTheLoopsParts) {
    Files f;
    // With false, messages stay out of the captured output, so it can be parsed as JSON.
    const tbxtest::Shell r = tbxtest::tbxtool("taps " + f.loop + " " + f.taps + " --apply", false);
    ASSERT_EQ(r.status, 0) << r.out;
    tbx::Loop loop;
    std::string why;
    ASSERT_TRUE(tbx::Loop::fromJson(r.out, loop, &why)) << why;
    EXPECT_EQ(loop.toJson(2) + "\n", r.out);
    // A beat is four steps, so the tap at beat 5 becomes step 20, in the second bar. The old step
    // 10 is gone.
    EXPECT_EQ(stepsOf(*loop.track("kick")), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
    // The off-beats fall between: 0.5 beats is step 2 and 7.5 beats is step 30, read alike with
    // the space and carriage return in those lines.
    EXPECT_EQ(stepsOf(*loop.track("hat")), (std::vector<int>{2, 6, 10, 14, 18, 22, 26, 30}));
    EXPECT_EQ(stepsOf(*loop.track("clap")), (std::vector<int>{4, 12}));
    EXPECT_TRUE(loop.track("kick")->lock_midi);
    EXPECT_EQ(loop.track("hat")->rhythm, "tap");
    EXPECT_FALSE(loop.track("clap")->lock_midi);
    // Run again with messages included: the line naming the tapped parts follows the loop's
    // closing brace.
    const std::string said = tbxtest::tbxtool("taps " + f.loop + " " + f.taps + " --apply").out;
    EXPECT_TRUE(said.ends_with("}\ntapped: kick, hat\n")) << said;
}

TEST(TbxtoolTaps, RefusesBadFilesWhole) {
    Files f;
    // Bars of 12 steps, which building in tech_house refuses.
    Files twelve(12);
    const std::string bad = f.file("bad.csv", "0,36\nkick\n1;36\n2,200\nnan,36\n1e8,36\n3,36,1\n4,36\n");
    const struct {
        std::string args;
        int status;
        std::string out;  // the whole output, or empty for a usage line
    } cases[] = {
        {"taps " + f.loop + " " + bad + " --apply", 1,
         "bad.csv:2: expected two fields, \"time in beats, MIDI note\": kick\n"
         "bad.csv:3: expected two fields, \"time in beats, MIDI note\": 1;36\n"
         "bad.csv:4: the note is not a MIDI note 0..127: 2,200\n"
         "bad.csv:5: the time is not a finite number: nan,36\n"
         "bad.csv:6: the time is 10000000 beats or more from 0: 1e8,36\n"
         "bad.csv:7: expected two fields, \"time in beats, MIDI note\": 3,36,1\n"
         "tbxtool: bad.csv: 6 bad lines, nothing was changed\n"},
        {"taps " + f.loop + " " + f.file("none.csv", "# nothing yet\n\n") + " --apply", 1,
         "tbxtool: Tap a few hits first.\n"},
        {"taps " + twelve.loop + " " + f.taps + " --build tech_house --library " + quoted(f.dir.str()), 1,
         "tbxtool: Your taps are in bars of 12 16ths, "},
        {"taps " + f.loop + " " + f.taps + " --apply --seed 2", 2, ""},
        {"taps " + f.loop + " " + f.taps + " --apply --build tech_house", 2, ""},
        {"taps " + f.loop + " " + f.taps, 2, ""},
        {"taps " + f.loop + " --apply", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        tbxtest::Shell r = tbxtest::tbxtool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // Messages name the file by the path given; compare from its name on.
        for (std::string::size_type at; (at = r.out.find(f.dir.str() + "/")) != std::string::npos;)
            r.out.erase(at, f.dir.str().size() + 1);
        // Usage errors are recognised by the start of the usage line alone.
        if (c.status == 2) {
            EXPECT_EQ(r.out.rfind("usage: tbxtool ", 0), 0u) << r.out;
        } else {
            // Compares just as many characters as the case gives, because the message about bars
            // of 12 is listed by its beginning.
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        }
        // A refusal prints no loop.
        EXPECT_EQ(tbxtest::tbxtool(c.args, false).out, "");
    }
}

// The loop file names another genre and seed 11, so tech_house and seed 3 in the result can come
// from the command line alone, while the tempo of 122 is carried over from the file.
TEST(TbxtoolTaps, BuildsALoopOfAStyleAroundTheTaps) {
    Files f(16, "some_other_style");
    const std::string library = quoted(tbxtest::makeDemoLibrary(f.dir.path).string());
    const std::string args = "taps " + f.loop + " " + f.taps + " --build tech_house --seed 3 --library " + library;
    const tbxtest::Shell r = tbxtest::tbxtool(args, false);
    // The first run captured no messages, so on failure the command is run again to show them.
    ASSERT_EQ(r.status, 0) << tbxtest::tbxtool(args).out;
    tbx::Loop loop;
    std::string why;
    ASSERT_TRUE(tbx::Loop::fromJson(r.out, loop, &why)) << why;
    EXPECT_EQ(loop.genre, "tech_house");
    EXPECT_EQ(loop.seed, 3u);
    EXPECT_EQ(loop.bpm, 122.0f);
    // Looked up by role, since the built loop's part ids are not fixed here. Should there be
    // several kicks, the last is checked. The pointer leads into loop.tracks, so the loop must not
    // change while it is in use.
    const tbx::Track* kick = nullptr;
    for (const tbx::Track& t : loop.tracks)
        if (t.role == tbx::Role::Kick) kick = &t;
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(stepsOf(*kick), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28}));
    EXPECT_TRUE(kick->lock_midi);
    // The same taps, seed and library must give the same bytes on a second run.
    EXPECT_EQ(tbxtest::tbxtool(args, false).out, r.out);

    // Equality on the whole output: an unknown style yields this one line and no loop.
    EXPECT_EQ(tbxtest::tbxtool("taps " + f.loop + " " + f.taps + " --build polka --library " + library).out,
              "tbxtool: unknown genre: polka\n");
}

}  // namespace
