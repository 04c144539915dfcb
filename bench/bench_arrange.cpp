// The arrangement runs on every edit and publish, up to three times per step
// click. Goals: a generated 2-bar loop (median over all 101 styles) <= 50 us;
// a 4-bar loop with part B, a fill in every bar and every shaping pass on
// <= 200 us; the largest loop a file can hold (64 parts, 4 bars of 32 steps,
// every note with chance and ratchet) <= 2 ms. Medians are reported as
// counters (in microseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace {

// Every bank of the library-3 inventory with three sounds.
std::shared_ptr<const tbx::Catalog> catalog() {
    static const std::shared_ptr<const tbx::Catalog> c = [] {
        const tbx::Rules& base = tbx::Rules::embedded();
        const tbx::Rules& rules = base.library3_rules ? *base.library3_rules : base;
        auto cat = std::make_shared<tbx::Catalog>();
        cat->version = 3;
        std::vector<tbx::Sample> samples;
        for (const auto& [category, groups] : rules.inventory)
            for (const auto& [group, n] : groups)
                for (int i = 1; i <= 3; ++i) {
                    tbx::Sample s;
                    s.id = group + "_" + std::to_string(i);
                    s.group = group;
                    s.category = category;
                    s.tailMs = 120.0 * i;
                    s.activeLengthMs = 90.0 * i;
                    s.pcmDropped = true;
                    samples.push_back(std::move(s));
                }
        cat->setSamples(std::move(samples));
        return cat;
    }();
    return c;
}

std::vector<tbx::Loop> generatedLoops(bool rich) {
    const tbx::Rules& rules = tbx::rulesFor(*catalog());
    std::vector<tbx::Loop> loops;
    uint64_t seed = 1;
    for (const std::string& id : rules.style_order) {
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = rules.style(id);
        ctx.catalog = catalog().get();
        tbx::Loop loop = tbx::generate(ctx, seed++, 0);
        if (rich) {
            loop.length_bars = 4;
            loop.energy = 80;
            loop.feel = 40;
            loop.detail = 60;
            loop.groove_ms.assign(16, 3.0f);
            loop.groove_vel.assign(16, 0.95f);
            tbx::unlinkBars34(loop);
            const char* kinds[] = {"snare_roll", "tom_run", "hat_roll", "stutter"};
            for (int bar = 0; bar < 4; ++bar) loop.bar_fills.push_back({bar, kinds[bar], uint32_t(bar + 1)});
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

void arrangeAll(benchmark::State& state, const std::vector<tbx::Loop>& loops) {
    std::vector<double> us;
    size_t i = 0;
    for (auto _ : state) {
        const tbx::Loop& loop = loops[i++ % loops.size()];
        tbx::ArrangeInfo info;
        const auto t0 = std::chrono::steady_clock::now();
        tbx::Loop a = tbx::arrange(loop, &info);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(a);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) state.counters["median_us"] = us[us.size() / 2];
}

void BM_ArrangeGenerated2Bar(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = generatedLoops(false);
    arrangeAll(state, loops);
}

void BM_ArrangeRich4BarWithPartB(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = generatedLoops(true);
    arrangeAll(state, loops);
}

void BM_ArrangeLargestLoop(benchmark::State& state) {
    static const std::vector<tbx::Loop> loops = [] {
        tbx::Loop l;
        l.genre = "tech_house";
        l.rules_version = 8;
        l.bars = 4;
        l.steps_per_bar = 32;
        l.length_bars = 4;
        l.energy = 70;
        l.detail = 50;
        l.feel = 30;
        const tbx::Role roles[] = {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::ClosedHat, tbx::Role::Shaker,
                                   tbx::Role::PercMid, tbx::Role::Snare, tbx::Role::Ride, tbx::Role::Tom};
        for (int p = 0; p < tbx::kMaxTracks; ++p) {
            tbx::Track t;
            t.id = "p" + std::to_string(p);
            t.role = roles[p % 8];
            for (int s = 0; s < 128; ++s) {
                tbx::Note n = tbx::plainHit(s, 100, (s & 1) != 0);
                n.prob = 50 + (s % 50);
                n.ratchet = 4;
                t.notes.push_back(n);
            }
            l.tracks.push_back(std::move(t));
        }
        return std::vector<tbx::Loop>{l};
    }();
    arrangeAll(state, loops);
}

BENCHMARK(BM_ArrangeGenerated2Bar)->Unit(benchmark::kMicrosecond)->Iterations(2020);
BENCHMARK(BM_ArrangeRich4BarWithPartB)->Unit(benchmark::kMicrosecond)->Iterations(1010);
BENCHMARK(BM_ArrangeLargestLoop)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
