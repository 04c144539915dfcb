// The loops of this build against the committed table of golden loops
// (tests/data/golden_loops.txt): every style and three seeds over the
// synthesised demo library. Two builds of one commit agreeing proves nothing
// about a change that alters every loop; this table does. The table is made
// by tools/golden-loops, which the test runs the same way into a folder of
// its own, so the two cannot drift apart.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"

namespace {

using tbxtest::quoted;
using Rows = std::map<std::pair<std::string, std::string>, std::string>;  // (style, seed) -> hash

// The table's rows; a line that is no comment and not three words is kept
// whole under the key ("?", line), so it shows as a difference.
Rows rowsOf(const std::string& text) {
    Rows rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string style, seed, hash, more;
        if (words >> style >> seed >> hash && !(words >> more))
            rows[{style, seed}] = hash;
        else
            rows[{"?", line}] = "";
    }
    return rows;
}

TEST(GoldenLoops, EveryStyleAndSeedGivesTheLoopOfTheTable) {
    const std::string table = std::string(TBX_TEST_DATA) + "/golden_loops.txt";
    const Rows want = rowsOf(tbxtest::fileText(table));
    ASSERT_EQ(want.size(), 303u) << "101 styles x 3 seeds in " << table;

    const tbxtest::TempDir dir;
    const std::string made = (dir.path / "golden_loops.txt").string();
    const std::string script = std::string(TBX_TEST_DATA) + "/../../tools/golden-loops";
    const tbxtest::Shell run = tbxtest::shell(quoted(script) + " " + quoted(TBXTOOL_PATH) + " " + quoted(made) + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const Rows got = rowsOf(tbxtest::fileText(made));

    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& [key, hash] : want) keys.insert(key);
    for (const auto& [key, hash] : got) keys.insert(key);
    std::string differ;
    int count = 0;
    for (const auto& key : keys) {
        const auto w = want.find(key), g = got.find(key);
        const std::string before = w == want.end() ? "(none)" : w->second;
        const std::string now = g == got.end() ? "(none)" : g->second;
        if (before == now) continue;
        ++count;
        differ += "  " + key.first + " " + key.second + ": table " + before + ", now " + now + "\n";
    }
    EXPECT_EQ(count, 0) << count << " loops differ from " << table << ":\n"
                        << differ
                        << "A change meant to alter them: run tools/golden-loops and give the reason in the commit.";
}

}  // namespace
