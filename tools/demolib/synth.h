#pragma once
// Deterministic one-shot synthesis for the demo library: plain IEEE double
// arithmetic and a polynomial sine, so the same seed gives the same samples on
// every build.

#include <cstdint>
#include <string>
#include <vector>

namespace tbxdemo {

enum class Voice { kick, snare, clap, snap, closedHat, openHat, ride, crash, tom, shaker, wood, cowbell, bell,
                   tambourine, membrane, perc };

struct Sound {
    std::vector<float> left, right;  // right empty for mono
};

struct SplitMix {
    uint64_t s;
    uint64_t next();
    double uni();                        // [0, 1)
    double range(double lo, double hi);  // [lo, hi)
};

// The voice for a category id and bank name ("PERC" looks at the bank's words).
Voice voiceFor(const std::string& category, const std::string& bank);

// Renders one sound. `noteHz` > 0 tunes a kick's body to that note; `preMs`
// puts that much quiet lead-in before the transient; `seed` makes it distinct.
// `shakerKind` 1 fast, 2 open, 0 either (drawn).
Sound render(Voice voice, int rate, bool stereo, uint64_t seed, double noteHz, double preMs, bool reverb,
             int shakerKind = 0);

}  // namespace tbxdemo
