// tbxtool rules: the summary, the refusal with the reader's message, and a
// style printed as read.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../common/shell.h"

namespace {

using tbxtest::tbxtool;

// Runs the tool as a separate process through tbxtool() and judges it only by exit status and
// captured output. The tests share this fixture path but no other state, so they can run in any
// order. Status 0 means success, 1 a rules file or style name that was refused, 2 a wrong argument
// count.
const std::string kFixture = std::string(TBX_TEST_DATA) + "/rules/fixture.json";

TEST(RulesTool, CheckSummarisesTheFixture) {
    const tbxtest::Shell r = tbxtool("rules check " + kFixture);
    // Stops here on failure, so the tool's own output is shown instead of a string of failed
    // searches.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("styles: 3 (house 1, patterns 2)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("base: library 2, 11 categories, 194 sounds (expected 194)\n"), std::string::npos);
    EXPECT_NE(r.out.find("library-3 variant: library 3, 11 categories, 237 sounds (expected 237)\n"), std::string::npos);
    EXPECT_NE(r.out.find("wp2: rules version 4, 3 styles\n"), std::string::npos);
    EXPECT_NE(r.out.find("p27: rules version 8, 3 styles\n"), std::string::npos);
    EXPECT_EQ(tbxtool("rules check " + kFixture).out, r.out);  // stable
}

TEST(RulesTool, CheckEmbeddedAndRefusal) {
    EXPECT_EQ(tbxtool("rules check --embedded").status, 0);
    const std::string bad = testing::TempDir() + "/rules_bad.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(bad) << R"({"styles": {"x": {"engine": "patterns", "tempo_bpm": {"min": 1, "max": 2, "default": 1},
        "parts": [{"id": "k", "role": "kick", "category": "KICK", "patterns": []}]}}})";
    const tbxtest::Shell r = tbxtool("rules check " + bad);
    EXPECT_EQ(r.status, 1);
    // The prefix x/k joins the style's key and the part's id from the JSON above.
    EXPECT_EQ(r.out, "tbxtool: rules.json: x/k: no patterns\n");
    EXPECT_EQ(tbxtool("rules check a b").status, 2);
}

TEST(RulesTool, StyleAsTextAndJson) {
    const tbxtest::Shell text = tbxtool("rules style techno --file " + kFixture);
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("parts[1].patterns[1].bars: [[[2,90],[6,100]],[[2,0],[15,200]]]\n"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("wp2."), std::string::npos);  // the base holds no packages

    const tbxtest::Shell json = tbxtool("rules style techno --lib3 --json --file " + kFixture);
    ASSERT_EQ(json.status, 0) << json.out;
    // Parsing throws on stray text, so the output must be pure JSON. A key missing below reads as
    // null and fails its comparison.
    const auto j = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(j["parts"].size(), 5u);
    EXPECT_EQ(j["wp3"]["gain"], 200.0);
    EXPECT_EQ(j["p27"]["roll_banks"]["Snare_Dance_Main"], 100.0);

    EXPECT_EQ(tbxtool("rules style nope --file " + kFixture).status, 1);
}

}  // namespace
