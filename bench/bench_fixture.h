#pragma once
// What several benchmarks build their inputs from and report with: a catalog
// of the whole library-3 inventory without audio, the generated loops of
// every style over it, the user's indexed sounds, and the spread of
// individual timings.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrange/bars34.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbxbench {

// Every bank of the library-3 inventory with three sounds.
inline std::shared_ptr<const tbx::Catalog> inventoryCatalog() {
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

enum class LoopShape {
    AsGenerated,  // the loop's own length
    FourBar,
    // Four bars with part B, a fill in every bar and every shaping pass on.
    Rich,
};

// One loop of every style over inventoryCatalog(), seeds 1, 2, ... in style
// order.
inline std::vector<tbx::Loop> generatedLoops(LoopShape shape) {
    const tbx::Rules& rules = tbx::rulesFor(*inventoryCatalog());
    std::vector<tbx::Loop> loops;
    uint64_t seed = 1;
    for (const std::string& id : rules.style_order) {
        tbx::Ctx ctx;
        ctx.rules = &rules;
        ctx.style = rules.style(id);
        ctx.catalog = inventoryCatalog().get();
        tbx::Loop loop = tbx::generate(ctx, seed++, 0);
        if (shape != LoopShape::AsGenerated) loop.length_bars = 4;
        if (shape == LoopShape::Rich) {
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

// The most a loop file can hold, a hit on every step: 64 parts over 4 bars
// of 32 steps, the roles of a full kit in turn, every other step swung.
inline tbx::Loop fullestLoop() {
    tbx::Loop l;
    l.genre = "tech_house";
    l.rules_version = 8;
    l.bars = 4;
    l.steps_per_bar = 32;
    l.energy = 70;
    const tbx::Role roles[] = {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::ClosedHat, tbx::Role::Shaker,
                               tbx::Role::PercMid, tbx::Role::Snare, tbx::Role::Ride, tbx::Role::Tom};
    for (int p = 0; p < tbx::kMaxTracks; ++p) {
        tbx::Track t;
        t.id = "p" + std::to_string(p);
        t.role = roles[p % 8];
        for (int s = 0; s < 128; ++s) t.notes.push_back(tbx::plainHit(s, 100, (s & 1) != 0));
        l.tracks.push_back(std::move(t));
    }
    return l;
}

// Sounds indexed from the user's other folders: their own groups, no genres
// set, no audio held.
inline void addIndexedSounds(tbx::Catalog& catalog, int count) {
    for (int i = 0; i < count; ++i) {
        tbx::Sample s;
        s.id = "idx:" + std::to_string(i);
        s.group = "Indexed_" + std::to_string(i % 40);
        s.category = i % 2 == 0 ? "PERC" : "KICK";
        s.user = true;
        s.indexed = true;
        s.pcmDropped = true;
        s.path = "/home/user/Samples/" + std::to_string(i % 40) + "/" + s.id + ".wav";
        catalog.addSample(std::move(s));
    }
}

// How long `work` took, in units of `Period` (std::micro, std::milli); what
// it returns is kept from the optimiser, outside the timing.
template <class Period, class Work>
double timed(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = work();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result);
    return std::chrono::duration<double, Period>(t1 - t0).count();
}

// The spread of individual timings.
struct Spread {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Nothing when nothing was timed.
inline std::optional<Spread> spreadOf(std::vector<double> timings) {
    if (timings.empty()) return std::nullopt;
    std::sort(timings.begin(), timings.end());
    const size_t n = timings.size();
    return Spread{timings[n / 2], timings[std::min(n - 1, n * 95 / 100)], timings.back()};
}

// The spread of timings in ms as the counters median_ms, p95_ms and max_ms,
// each with `prefix` before it; nothing when nothing was timed.
inline void reportMs(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
    if (const auto spread = spreadOf(std::move(ms))) {
        state.counters[prefix + "median_ms"] = spread->median;
        state.counters[prefix + "p95_ms"] = spread->p95;
        state.counters[prefix + "max_ms"] = spread->max;
    }
}

}  // namespace tbxbench
