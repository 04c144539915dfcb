/*
 * Turns weights into one random pick, by index from a list or by key from a map, and derives named
 * random streams; pickKey hands its admitted entries to weighted, which takes one step, or none
 * when no weight is positive.
 */
#include "generator/rng.h"

#include "model/loop.h"

namespace tbx {

int Rng::weighted(const std::vector<double>& weights) {
    if (weights.empty()) return -1;
    double total = 0.0;
    for (double w : weights)
        if (w > 0.0) total += w;
    if (!(total > 0.0)) return -1;
    double r = uniform() * total;
    int last = -1;
    for (size_t i = 0; i < weights.size(); ++i) {
        const double w = weights[i];
        if (!(w > 0.0)) continue;
        // With weights 1 and 3 and r at 2.5, index 0 is passed, r drops to 1.5 and index 1 wins.
        if (r < w) return static_cast<int>(i);
        r -= w;
        last = static_cast<int>(i);
    }
    // Rounding can leave a remainder past the last weight.
    return last;
}

Rng Rng::sub(uint64_t seed, const std::string& name) { return salted(seed, fnv1a64(name)); }

std::string pickKey(Rng& rng, const std::map<std::string, double>& weights, const KeyFilter& filter) {
    std::vector<const std::string*> keys;
    std::vector<double> ws;
    keys.reserve(weights.size());
    ws.reserve(weights.size());
    for (const auto& [key, w] : weights) {
        if (filter && !filter(key)) continue;
        keys.push_back(&key);
        ws.push_back(w);
    }
    const int i = rng.weighted(ws);
    return i < 0 ? std::string() : *keys[static_cast<size_t>(i)];
}

std::string pickKeyW(Rng& rng, const std::map<std::string, double>& weights, const KeyFilter& filter) {
    return pickKey(rng, weights, filter);
}

}  // namespace tbx
