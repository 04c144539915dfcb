#pragma once
// The renderer's and the publisher's benchmark loop: tech_house from the demo
// library, seed 7, 4 bars at 124 BPM, topped up to 12 parts.

#include "arrange/track_ops.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbxbench {

inline tbx::Loop twelvePartLoop(const tbx::Catalog& catalog) {
    const tbx::Rules& rules = tbx::rulesFor(catalog);
    tbx::Ctx ctx;
    ctx.rules = &rules;
    ctx.style = rules.style("tech_house");
    ctx.catalog = &catalog;
    tbx::Loop loop = tbx::generate(ctx, 7, 124.0f);
    loop.length_bars = 4;
    const tbx::Role more[] = {tbx::Role::Rim,     tbx::Role::OpenHat,  tbx::Role::Shaker, tbx::Role::PercLow,
                              tbx::Role::PercMid, tbx::Role::PercHigh, tbx::Role::Ride,   tbx::Role::Tom,
                              tbx::Role::Snare,   tbx::Role::Crash,    tbx::Role::Clap,   tbx::Role::Snap};
    for (tbx::Role r : more) {
        if (loop.tracks.size() >= 12) break;
        tbx::ops::addTrack(ctx, loop, r, nullptr);
    }
    return loop;
}

}  // namespace tbxbench
