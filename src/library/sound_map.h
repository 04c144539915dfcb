#pragma once
// Placing sounds by how they sound: the sound map of one category and the
// candidate that sounds closest to a reference. Both read the catalog only and
// keep no state.

#include <cstddef>
#include <string>
#include <vector>

#include "library/features.h"

namespace tbx {

struct Catalog;

// One point of the sound map.
struct MapPoint {
    std::string id;
    float x = 0;       // brightness, scaled over the returned points to 0..1
    float y = 0;       // length, scaled over the returned points to 0..1
    bool own = false;  // one of the user's own sounds
};

// The energy-weighted mean band of the nine band values, 0 (all at 60 Hz) to
// 1 (all at 12 kHz); 0 when the bands hold no energy.
float brightness(const Features& features);

// The analysed, non-legacy sounds of `category` that `style` may use, in
// catalog order, dark to bright along x and short to long along y. With
// `maxPoints` above 0 and more sounds than that, an even spread of them.
std::vector<MapPoint> soundMap(const Catalog& catalog, const std::string& category, const std::string& style,
                               size_t maxPoints);

// The distance closestTo ranks candidates by: the nine bands in full, the
// zero-crossing value at half and the length at three tenths.
float soundDistance(const Features& a, const Features& b);

// The id of the candidate whose features lie nearest to `id`'s (the earlier on
// a tie); when `id` is not in the catalog, the first candidate that is; empty
// when none is.
std::string closestTo(const Catalog& catalog, const std::string& id, const std::vector<std::string>& candidates);

}  // namespace tbx
