#pragma once
// Parts and layers that wp2 adds to a new loop: the low world percussion part,
// ear candy, and the layer sound under the main backbeat.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "generator/ctx.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx {

struct EarCandy;

// True when a "low_world" part was appended. `lowParts`: the loop's perc_low
// and tom parts.
bool wp2LowWorld(const Ctx& ctx, Loop& loop, int lowParts);
// Appends ear-candy parts into the percussion places left free.
void wp2Specials(const Ctx& ctx, Loop& loop, int freeSlots);
// Layer sound on the main backbeat part; no-roll marks of layers.
void wp2Layers(const Ctx& ctx, Loop& loop);

// --- steps of the above, callable on their own ---

// One ear-candy part to build: its id and the style's entry.
struct CandyPick {
    std::string id;
    const EarCandy* entry = nullptr;
};
// The ear-candy parts wp2Specials tries to build, in order: the entries drawn
// by chance and weight, less the cowbells the loop cannot take. The ids count
// every draw, so a skipped entry still uses up its id.
std::vector<CandyPick> wp2CandyPicks(const Ctx& ctx, const Loop& loop, int freeSlots);
// Index of the part that carries the loop's main backbeat for layering, or -1.
int wp2LayerPart(const Loop& loop);
// The layer of the backbeat part at `index` (a clap, snare or rim part).
void wp2LayerOn(const Ctx& ctx, Loop& loop, size_t index);
// A sample for a layer: a bank drawn from `families` (may be null) among
// those the catalog holds and wp2 allows at the loop's tempo, else
// `preferred` when the catalog holds it; empty when neither gives a sound.
std::string layerSample(const Ctx& ctx, Rng& rng, const std::map<std::string, double>* families,
                        const std::string& preferred, const Loop& loop);
// The bank weights a layer of `role` is drawn from: a part-based style's first
// part of that role, else the style's family weights of `category`; null when
// there are none.
const std::map<std::string, double>* familiesFor(const Ctx& ctx, Role role, const char* category);

}  // namespace tbx
