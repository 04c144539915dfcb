// Reading a rulebook next to the JSON library's bare parse of the same text
// into an insertion-ordered value: the reader should add at most half again.
// Three texts: the compiled-in rulebook, the test fixture, and the fixture
// grown to about a hundred styles (every package filled) to stand in for a
// full-size rulebook.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "../tests/common/files.h"
#include "rules/rules.h"
#include "rules/rules_text.h"

namespace {

using Json = nlohmann::ordered_json;

const std::string& fixtureText() {
    static const std::string text = tbxtest::fileText(std::string(TBX_TEST_DATA) + "/rules/fixture.json");
    return text;
}

// The fixture with 33 copies of each of its three styles and their package entries.
const std::string& grownText() {
    static const std::string text = [] {
        Json j = Json::parse(fixtureText());
        const Json styles = j["styles"];
        for (int i = 0; i < 33; ++i) {
            for (auto it = styles.begin(); it != styles.end(); ++it) {
                const std::string id = it.key() + "_" + std::to_string(i);
                const std::string name = it.value()["name"].get<std::string>() + " " + std::to_string(i);
                Json s = it.value();
                s["name"] = name;
                j["styles"][id] = s;
                for (const char* pkg : {"wp2", "wp3", "wp5", "wp6"}) {
                    Json e = j[pkg]["styles"][it.key()];
                    e["profile"] = name;
                    j[pkg]["styles"][id] = e;
                }
                if (j["p27"]["kit_character"].contains(it.key()))
                    j["p27"]["kit_character"][id] = j["p27"]["kit_character"][it.key()];
            }
        }
        return j.dump(2);
    }();
    return text;
}

std::string embeddedText() { return std::string(tbx::embeddedRulesText()); }

void report(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_JsonParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        Json j = Json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    report(state, text);
}

void BM_RulesParse(benchmark::State& state, const std::string& text) {
    std::string err;
    for (auto _ : state) {
        tbx::Rules r = tbx::Rules::parse(text, &err);
        benchmark::DoNotOptimize(r);
    }
    if (!err.empty()) state.SkipWithError(err.c_str());
    report(state, text);
}

BENCHMARK_CAPTURE(BM_JsonParse, embedded, embeddedText())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RulesParse, embedded, embeddedText())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_JsonParse, fixture, fixtureText())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RulesParse, fixture, fixtureText())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_JsonParse, grown, grownText())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RulesParse, grown, grownText())->Unit(benchmark::kMicrosecond);

}  // namespace
