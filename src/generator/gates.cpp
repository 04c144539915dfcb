/*
 * Decides which rule packages apply by testing two sides: the rulebook must have loaded the
 * package and the style must carry data for it. Each gate calls the one before it, so the null
 * checks in the first cover the whole chain. The last two lookups take no context and read the
 * embedded rulebook instead.
 */
#include "generator/gates.h"

#include "rules/rules.h"

namespace tbx {

namespace {

// The rulebook that package data is read from when no context is at hand.
const Rules& packageRules() {
    const Rules& base = Rules::embedded();
    return base.library3_rules ? *base.library3_rules : base;
}

}  // namespace

bool wp2On(const Ctx& ctx) { return ctx.rules != nullptr && ctx.style != nullptr && ctx.rules->wp2.loaded && ctx.style->wp2.present; }

bool wp3On(const Ctx& ctx) { return wp2On(ctx) && ctx.rules->wp3.loaded && ctx.style->wp3.present; }

bool wp5On(const Ctx& ctx) { return wp3On(ctx) && ctx.rules->wp5.loaded && ctx.style->wp5.present; }

bool wp6On(const Ctx& ctx) { return wp5On(ctx) && ctx.rules->wp6.loaded && ctx.style->wp6.present; }

bool p27On(const Ctx& ctx) { return wp6On(ctx) && ctx.rules->p27.loaded && ctx.style->p27.present; }

int wp2RulesVersion(const Ctx& ctx) { return wp2On(ctx) ? ctx.rules->wp2.rules_version : 3; }

int rulesVersionFor(const Ctx& ctx) {
    // Tested from the top down: a later gate that is on implies the earlier ones, so asking them
    // first would hide it.
    if (p27On(ctx)) return ctx.rules->p27.rules_version;
    if (wp6On(ctx)) return ctx.rules->wp6.rules_version;
    if (wp5On(ctx)) return ctx.rules->wp5.rules_version;
    if (wp3On(ctx)) return ctx.rules->wp3.rules_version;
    return wp2RulesVersion(ctx);
}

const Wp2Global& wp2Global() { return packageRules().wp2; }

const Style* p27Style(const Loop& loop) {
    const Style* s = packageRules().style(loop.genre);
    return s != nullptr && s->p27.present ? s : nullptr;
}

}  // namespace tbx
