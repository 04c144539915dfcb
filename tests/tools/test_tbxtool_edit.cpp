// tbxtool edit: a script of edit operations over a loop of a small demo
// library, one result and hash per line.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "demo_fixture.h"
#include "library/sha2.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

// A four-bar loop of the demo library, saved to loop.json.
struct EditDemo : tbxtest::DemoLibrary {
    fs::path loopFile;
    tbx::Loop loop;
    EditDemo() {
        loop = generate("tech_house", 5);
        // Four bars of 16 steps give steps 0 to 63, which the range messages and the "bars 3-4
        // unlinked" check rely on.
        loop.length_bars = 4;
        loopFile = dir.path / "loop.json";
        // The final newline is part of the file, so a hash that is to match the printed one has to
        // include it.
        tbx::scantest::writeText(loopFile, loop.toJson(2) + "\n");
    }
    // The first part that is not the kick.
    const tbx::Track& other() const {
        // If each track were a kick the last one is returned, so the loop must have at least one
        // track.
        for (const tbx::Track& t : loop.tracks)
            if (t.role != tbx::Role::Kick) return t;
        return loop.tracks.back();
    }
    // Each call overwrites the same script.txt. The text in more is appended as it stands, so it
    // must begin with its own space.
    tbxtest::Shell edit(const std::string& script, const std::string& more = "") {
        const fs::path file = dir.path / "script.txt";
        tbx::scantest::writeText(file, script);
        return tbxtest::tbxtool("edit " + quoted(loopFile.string()) + " " + quoted(file.string()) + " --library " +
                                library + more);
    }
};

// The defaults also serve as the answer for a line that has no result: code 0 and empty strings.
struct Result {
    int line = 0;
    int code = 0;
    std::string sha;
    std::string sentence;
};

// The "loop: sha256 H" line's hash and one Result per operation; a line of
// any other shape fails the test.
std::vector<Result> results(const std::string& out, std::string& start) {
    static const std::regex first(R"(loop: sha256 ([0-9a-f]{64}))");
    static const std::regex line(R"(line (\d+): result ([0-5]), sha256 ([0-9a-f]{64}), (.+))");
    std::vector<Result> list;
    std::istringstream in(out);
    std::string text;
    std::smatch m;
    // An ASSERT cannot be used in a function that returns a value, so a bad first line is recorded
    // here and the code goes on. The match is then empty, which is why its size is checked before
    // the hash is taken.
    EXPECT_TRUE(std::getline(in, text) && std::regex_match(text, m, first)) << out;
    start = m.size() > 1 ? m[1].str() : "";
    while (std::getline(in, text)) {
        if (!std::regex_match(text, m, line)) {
            // The odd line is reported and left out of the list, so the callers' size checks fail
            // as well.
            ADD_FAILURE() << "unexpected line: " << text;
            continue;
        }
        list.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], m[4]});
    }
    return list;
}

// 32 bytes become 64 hex digits, the length the patterns above ask for.
std::string sha256(const std::string& text) {
    tbx::Sha256 h;
    h.update(text.data(), text.size());
    uint8_t d[32];
    h.final(d);
    return tbx::toHex(d, sizeof d);
}

TEST(TbxtoolEdit, EveryOperationRunsTheSameTwice) {
    EditDemo demo;
    const tbx::Track& other = demo.other();
    const std::string id = other.id;
    const std::string script =
        "# one of each\n"
        "regen " + id + "\n"
        "regen " + id + " --bars34\n"
        "replace " + id + "\n"
        "set-sample " + id + " " + demo.loop.tracks[0].sample + "\n"
        "add clap\n"
        "\n"
        "step " + id + " 3 hit   # bars 1-2 unlink\n"
        "step " + id + " 40 x2\n"
        "step " + id + " 40 Ratchet3\n"
        "step " + id + " 40 cycle-ratchet\n"
        "step " + id + " 41 chance\n"
        "step " + id + " 41 cycle-chance --song\n"
        "step " + id + " 42 6\n"
        "step kick 0 hit\n"
        "link\n"
        "unlink\n"
        "copy34\n"
        "fill 3 tom_run 7\n"
        "fill 3 none\n"
        "fill 3 auto\n"
        "hatchoke off\n"
        "remove " + id + "\n";
    const fs::path saved = demo.dir.path / "out.json";
    const tbxtest::Shell a = demo.edit(script, " --out " + quoted(saved.string()));
    ASSERT_EQ(a.status, 0) << a.out;
    // The second run has no --out, so equal output also shows that saving prints nothing extra.
    // Had the first run changed loop.json, the starting hash would differ.
    EXPECT_EQ(demo.edit(script).out, a.out);

    std::string start;
    const std::vector<Result> r = results(a.out, start);
    const std::vector<int> lines = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    ASSERT_EQ(r.size(), lines.size()) << a.out;
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].line, lines[i]) << a.out;
    EXPECT_EQ(start, sha256(demo.loop.toJson(2) + "\n"));

    // A line without a result yields the default code 0, so the checks for a code of 1 or more
    // fail instead of reading past the list.
    const auto at = [&](int line) {
        for (const Result& x : r)
            if (x.line == line) return x;
        return Result{};
    };
    // The step lines are the engine's results, whatever the drawing
    // operations before them did: the first click in bars 1-2 of a linked
    // four-bar loop unlinks it, the main kick of a house style stays.
    EXPECT_GE(at(8).code, 1);
    // Codes 1 to 3 are all accepted, because the part and its notes come from the generator. The
    // hash check further down treats 0, 4 and 5 as results that changed nothing.
    EXPECT_LE(at(8).code, 3);
    EXPECT_NE(at(8).sentence.find("(bars 3-4 unlinked)"), std::string::npos) << at(8).sentence;
    const tbx::Rules& base = tbx::Rules::embedded();
    const tbx::Style* style = (base.library3_rules ? *base.library3_rules : base).style("tech_house");
    const std::vector<tbx::Note>& kick = demo.loop.tracks[0].notes;
    if (style != nullptr && style->engine == "house" && !kick.empty() && kick[0].step == 0) {
        EXPECT_EQ(at(15).code, 4);
        EXPECT_EQ(at(15).sentence, "The main kick stays on every beat.");
    }
    EXPECT_EQ(at(16).code, 1) << at(16).sentence;  // link undoes the unlink
    EXPECT_EQ(at(17).code, 1) << at(17).sentence;
    EXPECT_EQ(at(19).code, 1) << at(19).sentence;
    EXPECT_EQ(at(20).code, 1) << at(20).sentence;  // "none" replaces the tom run
    EXPECT_EQ(at(22).sentence, "hat choke off");

    // A result that changed nothing leaves the hash; the saved loop is the
    // last line's.
    for (size_t i = 1; i < r.size(); ++i) {
        if (r[i].line >= 8 && (r[i].code == 0 || r[i].code >= 4)) {
            EXPECT_EQ(r[i].sha, r[i - 1].sha) << "line " << r[i].line;
        }
    }
    std::string text;
    ASSERT_TRUE(tbx::readFile(saved, text, 1 << 22));
    EXPECT_EQ(sha256(text), r.back().sha);
    // Reading the saved file and printing it again must give the same bytes, so the edited loop is
    // already in the form the writer gives it.
    EXPECT_EQ(tbxtest::tbxtool("loop check " + quoted(saved.string()), false).out, text);
}

// Every operation that names a part refuses a part the loop does not have,
// and the loop stays byte for byte what it was.
TEST(TbxtoolEdit, AnUnknownPartIsRefusedAndChangesNothing) {
    EditDemo demo;
    const tbxtest::Shell a = demo.edit(
        "regen ghost\nregen ghost --bars12\nreplace ghost\nset-sample ghost x\nremove ghost\nstep ghost 5 hit\n");
    // An unknown part is an ordinary result with code 0 and the script runs on to its end with
    // status 0, unlike a malformed line, which ends with status 1.
    ASSERT_EQ(a.status, 0) << a.out;
    std::string start;
    const std::vector<Result> r = results(a.out, start);
    ASSERT_EQ(r.size(), 6u) << a.out;
    for (const Result& x : r) {
        EXPECT_EQ(x.code, 0) << x.line;
        // Each hash is compared with the starting one, not just the one before it, so no operation
        // may change the loop even for a moment.
        EXPECT_EQ(x.sha, start) << x.line;
        EXPECT_EQ(x.sentence, "no track 'ghost'") << x.line;
    }
}

TEST(TbxtoolEdit, AMalformedLineStopsTheScriptBeforeAnythingRuns) {
    EditDemo demo;
    // Each text is the beginning of the expected message, so some are cut short. The numbers sit
    // on the edges: 64 is one past the last step, 7 one past the last tool and 4294967296 one past
    // the largest 32-bit seed. The twenty-digit step is too large even for 64 bits and must be
    // repeated as typed, not wrapped into range.
    const struct {
        std::string line;
        std::string says;
    } cases[] = {
        {"frob kick", "unknown operation frob"},
        {"step kick 64 hit", "step 64 lies outside the loop (its 64 steps are 0 to 63)"},
        {"step kick -1 hit", "step -1 lies outside the loop"},
        {"step kick 99999999999999999999 hit", "step 99999999999999999999 lies outside the loop"},
        {"step kick 3 7", "tool 7 is out of range (0 to 6)"},
        {"step kick 3 -1", "tool -1 is out of range"},
        {"step kick 3 hammer", "unknown tool hammer"},
        {"step kick three hit", "the step three is not a whole number"},
        {"step kick 3", "expected: step ID STEP TOOL [--song]"},
        {"fill 4 snare_roll", "bar 4 is not a bar 0 to 3"},
        {"fill 1 polka", "unknown fill kind polka"},
        {"fill 1 snare_roll 4294967296", "seed 4294967296 is not a number 0 to 4294967295"},
        {"add dragon", "unknown role dragon"},
        {"hatchoke maybe", "expected: hatchoke on|off"},
        {"regen kick --bars56", "unknown option --bars56"},
        {"link now", "link takes no words"},
        {"set-sample kick", "expected: set-sample ID SOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line is third, after a valid operation and a comment, hence ":3:" in the
        // message. A valid line follows it too.
        const tbxtest::Shell r = demo.edit("hatchoke off\n# a comment\n" + c.line + "\nstep kick 2 hit\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind("tbxtool: " + (demo.dir.path / "script.txt").string() + ":3: " + c.says, 0), 0u)
            << r.out;
        EXPECT_EQ(r.out.find("line "), std::string::npos) << r.out;
    }
    const std::string f = quoted(demo.loopFile.string());
    // One file or three is a wrong command line and gives 2; a script that does not exist gives 1.
    EXPECT_EQ(tbxtest::tbxtool("edit " + f).status, 2);
    EXPECT_EQ(tbxtest::tbxtool("edit " + f + " " + f + " " + f).status, 2);
    EXPECT_EQ(tbxtest::tbxtool("edit " + f + " " + quoted((demo.dir.path / "none.txt").string())).status, 1);
}

}  // namespace
