#pragma once
// The forward/reverse hat masks of a hat pair: which eighth-note slots of a
// two-bar loop carry a forward hat and which a reversed one.

#include "generator/ctx.h"
#include "generator/rng.h"

namespace tbx {

inline constexpr int kHatSlots = 16;

// Mask kinds: 0 continuous, 1 phrase gaps, 2 staggered, 3 sparse.
inline constexpr const char* kMaskNames[4] = {"continuous", "phrase_gaps", "staggered", "sparse"};

// Fills both masks (slot i: forward step 2i, reverse step 2i + 1) from `rng`
// with the rulebook's mask weights and returns the mask kind.
int drawMasks(const Ctx& ctx, Rng& rng, bool fwd[kHatSlots], bool rev[kHatSlots]);

}  // namespace tbx
