#pragma once
// Song snippets that are music, not drum loops: chords held on a pad, a bass
// line, an arpeggio and a piano-like pluck, some with the drums low beneath
// them, mixed as a few bars cut from a song would be. Loop to kit must refuse
// them; drum loops it must not. The same spec gives the same samples.

#include <cstdint>
#include <vector>

#include "demolib/loopmaker.h"

namespace tbxdemo {

struct MusicMix {
    bool pad = false, bass = false, arpeggio = false, pluck = false;
    double drumsDb = -100.0;  // the drums' peak against the music's; -100: no drums
};

// The instruments and drum level a snippet of `seed` plays (at least two
// instruments, the drums absent in about half).
MusicMix musicMixOf(uint64_t seed);

// Replaces the drum loop in left/right (as renderLoop made it for `spec`) by
// the snippet: the drums scaled to the mix's level, the instruments played
// over the same bars at the same tempo (wrapping round a cyclic loop's end),
// the whole scaled to a peak of 0.89.
void mixMusic(const LoopSpec& spec, const MusicMix& mix, std::vector<float>& left, std::vector<float>& right);

}  // namespace tbxdemo
