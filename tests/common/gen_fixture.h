#pragma once
// Generation contexts for tests: the compiled-in rulebook (its library-3
// variant) or a hand-made one, and catalogs of sounds without audio.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "generator/ctx.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbxtest {

// The rulebook generation uses for a library-3 catalog.
inline const tbx::Rules& rules3() {
    const tbx::Rules& base = tbx::Rules::embedded();
    return base.library3_rules ? *base.library3_rules : base;
}

// One sound of `group` named `id`, with the category the rules give the group.
inline tbx::Sample sound(const tbx::Rules& rules, const std::string& group, const std::string& id) {
    tbx::Sample s;
    s.id = id;
    s.group = group;
    s.category = rules.categoryOf(group);
    s.path = "/lib/" + group + "/" + id + ".wav";
    s.frames = 22050;
    s.lengthMs = 500;
    s.tailMs = 250;
    s.activeLengthMs = 200;
    s.pcmDropped = true;
    return s;
}

// A catalog holding `count` sounds ("<group>_1" ...) of each listed group.
inline std::shared_ptr<tbx::Catalog> catalogOf(const tbx::Rules& rules,
                                               const std::vector<std::pair<std::string, int>>& groups,
                                               int version = 3) {
    auto c = std::make_shared<tbx::Catalog>();
    c->version = version;
    std::vector<tbx::Sample> samples;
    for (const auto& [group, count] : groups)
        for (int i = 1; i <= count; ++i) samples.push_back(sound(rules, group, group + "_" + std::to_string(i)));
    c->setSamples(std::move(samples));
    return c;
}

// A catalog with `perGroup` sounds of every group of the rules' inventory.
inline std::shared_ptr<tbx::Catalog> fullCatalog(const tbx::Rules& rules, int perGroup = 3, int version = 3) {
    std::vector<std::pair<std::string, int>> groups;
    for (const auto& [category, inGroups] : rules.inventory)
        for (const auto& [group, n] : inGroups) groups.push_back({group, perGroup});
    return catalogOf(rules, groups, version);
}

inline tbx::Ctx ctxFor(const tbx::Rules& rules, const std::string& styleId, const tbx::Catalog& catalog,
                       double bpm = 0) {
    tbx::Ctx ctx;
    ctx.rules = &rules;
    ctx.style = rules.style(styleId);
    ctx.catalog = &catalog;
    ctx.bpm = bpm;
    return ctx;
}

}  // namespace tbxtest
