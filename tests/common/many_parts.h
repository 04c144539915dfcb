#pragma once
// A loop of many parts for the pictures and benchmarks of the main screen:
// the controller's loop over four bars with parts added, role after role
// (the generator picks each part's rhythm and sound), until it has `count`.

#include <cstddef>

#include "plugin/controller.h"

namespace tbxtest {

inline void manyParts(tbx::Tambrix& t, size_t count = 16) {
    t.SetLengthBars(4);
    const tbx::Role roles[] = {tbx::Role::Snare,   tbx::Role::Rim,       tbx::Role::Shaker,     tbx::Role::Ride,
                               tbx::Role::Crash,   tbx::Role::PercLow,   tbx::Role::PercMid,    tbx::Role::PercHigh,
                               tbx::Role::Tom,     tbx::Role::Snap,      tbx::Role::ClosedHat,  tbx::Role::OpenHat,
                               tbx::Role::ReverseHat, tbx::Role::TambOverlay};
    for (int round = 0; round < 3 && t.loop.tracks.size() < count; ++round)
        for (const tbx::Role r : roles)
            if (t.loop.tracks.size() < count) t.AddTrack(r);
}

}  // namespace tbxtest
