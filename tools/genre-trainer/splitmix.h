#pragma once
// The trainer's one random stream: small, fast and the same bits on every
// build, so that a seed names the same initial network, batches and loop
// settings everywhere.

#include <cstdint>

namespace genre_trainer {

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 <= u < 1 with 53 random bits.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    int below(int n) { return int(next() % uint64_t(n)); }
};

}  // namespace genre_trainer
