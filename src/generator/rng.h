#pragma once
// The seeded random generator and the weighted choice over rulebook tables.
// Every generated loop depends on these numbers bit for bit: the step, the
// output function, the stream derivation and the visiting order of pickKey
// must never change.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/fnv.h"

namespace tbx {

// The SplitMix64 output function.
constexpr uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Rng {
public:
    static constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

    Rng() = default;
    explicit constexpr Rng(uint64_t seed) : state(seed) {}

    // Advances the state by one increment and mixes the value one increment
    // ahead of the stored state (not the usual SplitMix64 step).
    constexpr uint64_t next() {
        state += kGolden;
        return mix(state + kGolden);
    }
    // [0, 1) from the top 53 bits of one step.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // One step in every case; pct <= 0 never, pct >= 100 always.
    bool chance(double pct) { return pct > uniform() * 100.0; }
    // An index below n from one step (n of 0 gives 0, still taking the step).
    uint64_t below(uint64_t n) {
        const uint64_t z = next();
        return n == 0 ? 0 : z % n;
    }
    // A value uniform in [a, b) from one step.
    double between(double a, double b) { return a + uniform() * (b - a); }
    // Index drawn in proportion to the positive weights; -1 without a draw
    // when the list is empty or no weight is positive.
    int weighted(const std::vector<double>& weights);

    // A named stream of a key: state = mix((seed ^ fnv1a64(name)) + G).
    static Rng sub(uint64_t seed, const std::string& name);
    // A stream of a key and a fixed salt: state = mix((key ^ salt) + G).
    static constexpr Rng salted(uint64_t key, uint64_t salt) { return Rng(mix((key ^ salt) + kGolden)); }

    uint64_t state = 0;
};

// fnvExtend over the decimal text of `v` (a minus sign first when negative).
inline uint64_t fnvExtendDecimal(uint64_t h, long long v) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) h = fnvExtend(h, "-");
    while (n > 0) h = fnvExtend(h, std::string_view(&digits[--n], 1));
    return h;
}

using KeyFilter = std::function<bool(const std::string&)>;

// One key of the map drawn by weight, visiting the keys in the map's byte-wise
// order; the filter (empty admits all) is called once per entry before the
// draw. Empty text, without a draw, when nothing positive is admitted.
std::string pickKey(Rng& rng, const std::map<std::string, double>& weights, const KeyFilter& filter = {});
// The same choice under the name the layer-sound choice calls.
std::string pickKeyW(Rng& rng, const std::map<std::string, double>& weights, const KeyFilter& filter = {});

}  // namespace tbx
