#pragma once
// Gain rules shared by the player, the renderer and the generator: functions
// of the loop alone.

#include "model/loop.h"

namespace tbx {

// The level the loop's mix is set against: the first kick's gain_pct; without
// a kick the largest gain_pct of all parts (never below 0); 0 without parts.
float referenceGain(const Loop& loop);

}  // namespace tbx
