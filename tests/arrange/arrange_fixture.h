#pragma once
// Parts, their steps, and the full rulebook over a catalog, for the tests of
// what is done to a loop after it is generated.

#include <memory>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace arrangetest {

// A part of plain hits at the given steps.
inline tbx::Track part(const std::string& id, tbx::Role role, const std::vector<int>& steps, int vel = 100) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    for (int s : steps) t.notes.push_back(tbx::plainHit(s, vel));
    return t;
}

inline std::vector<int> stepsOf(const std::vector<tbx::Note>& notes) {
    std::vector<int> out;
    for (const tbx::Note& n : notes) out.push_back(n.step);
    return out;
}

// The compiled-in rulebook over a catalog with three sounds of every group.
struct Real {
    const tbx::Rules& rules = tbxtest::rules3();
    std::shared_ptr<tbx::Catalog> catalog = tbxtest::fullCatalog(rules, 3);
    tbx::Ctx ctx(const std::string& style) const { return tbxtest::ctxFor(rules, style, *catalog); }
};

// Built once, shared by every test of the program.
inline Real& real() {
    static Real r;
    return r;
}

}  // namespace arrangetest
