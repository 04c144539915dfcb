#pragma once
// A part's reshaped sound: layer, pitch, decay, low and high cut, drive, a
// hard cut and the reversed rendition of the reverse roles, rendered once
// and then played like any other sound.

#include <memory>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "model/loop.h"

namespace tbx {

struct ShapedSound {
    std::vector<float> left;   // equal length
    std::vector<float> right;
    int rate = 44100;          // the main sound's rate
    float gain = 1.0f;         // the main sound's calibration gain
    float peak = 0.0f;         // largest absolute sample after shaping
    float preMs = 0.0f;        // lead-in from the start to the transient
    // The sound was read and shaping itself left nothing to play (a sound
    // too quiet to reverse); false when the sound could not be read.
    bool emptiedByShaping = false;
};

using ShapedRef = std::shared_ptr<const ShapedSound>;

// True when the part's sound differs from its sample: a reverse role, a cut
// length, pitch, a shortened decay, a low or high cut, drive or an audible
// layer.
bool shaped(const Track& part);

// A text that changes whenever a value that changes shapeSound's result
// does: the cache key of shaped sounds.
std::string shapeKey(const Track& part);

// The part's shaped sound; empty when the part's sample is not in the
// catalog. A sample without audio gives a sound with empty buffers. Every
// sample of the result is finite. Main thread only: it allocates and may
// reload audio through the catalog's store.
ShapedRef shapeSound(const Track& part, const Catalog& catalog);

// Seconds from a sound's start to its transient, which players put on the
// note: the shaped sound's own lead-in when one is given, else the catalog
// record's; 0 when the sample is not in the catalog.
double preTransientSec(const Track& part, const Catalog& catalog, const ShapedSound* shapedSound);

}  // namespace tbx
