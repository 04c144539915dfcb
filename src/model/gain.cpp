/*
 * Finds the loop's reference level by scanning its parts in list order, muted ones included.
 */
#include "model/gain.h"

namespace tbx {

float referenceGain(const Loop& loop) {
    for (const Track& t : loop.tracks)
        if (t.role == Role::Kick) return t.gain_pct;
    float best = 0.0f;
    for (const Track& t : loop.tracks)
        if (t.gain_pct > best) best = t.gain_pct;
    return best;
}

}  // namespace tbx
