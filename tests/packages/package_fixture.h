#pragma once
// A small hand-made rulebook for the package passes: one style, "test", that
// takes part in every package up to a chosen rules version, and loops built
// note by note.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/ctx.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace pkgtest {

struct World {
    tbx::Rules rules;
    std::shared_ptr<tbx::Catalog> catalog = std::make_shared<tbx::Catalog>();
    tbx::Ctx ctx;

    tbx::Style& style() { return rules.styles.at("test"); }
};

// Packages wp2 (4), wp3 (5), wp5 (6), wp6 (7) and p27 (8) up to `upTo` are
// loaded, and the style takes part in each of them.
inline std::unique_ptr<World> world(int upTo, const std::vector<std::pair<std::string, int>>& groups = {}) {
    auto w = std::make_unique<World>();
    tbx::Rules& r = w->rules;
    tbx::Style s;
    s.id = "test";
    s.name = "Test";
    r.wp2.loaded = s.wp2.present = upTo >= 4;
    r.wp3.loaded = s.wp3.present = upTo >= 5;
    r.wp5.loaded = s.wp5.present = upTo >= 6;
    r.wp6.loaded = s.wp6.present = upTo >= 7;
    r.p27.loaded = s.p27.present = upTo >= 8;
    r.styles["test"] = s;
    w->catalog = tbxtest::catalogOf(tbxtest::rules3(), groups);
    w->ctx.rules = &w->rules;
    w->ctx.style = &w->rules.styles.at("test");
    w->ctx.catalog = w->catalog.get();
    w->ctx.bpm = 124;
    return w;
}

inline tbx::Note note(int step, int vel = 100) {
    tbx::Note n;
    n.step = step;
    n.vel = vel;
    return n;
}

inline tbx::Track track(const std::string& id, tbx::Role role, const std::vector<int>& steps = {},
                        const std::string& group = "", const std::string& sample = "") {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.group = group;
    t.sample = sample;
    for (int s : steps) t.notes.push_back(note(s));
    return t;
}

// A two-bar loop of sixteenths of the style "test".
inline tbx::Loop loopOf(int rulesVersion, uint64_t seed, std::vector<tbx::Track> tracks = {}) {
    tbx::Loop l;
    l.genre = "test";
    l.seed = seed;
    l.bpm = 124;
    l.bars = 2;
    l.steps_per_bar = 16;
    l.beat_steps = 4;
    l.rules_version = rulesVersion;
    l.tracks = std::move(tracks);
    return l;
}

}  // namespace pkgtest
