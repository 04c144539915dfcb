/*
 * Merges loose hits into onsets in time order, and pairs two onset lists one to one. Both jobs
 * sort by time and then make a single forward pass. The pairs hold positions in the lists the
 * caller passed in, not in the sorted copies, so neither list needs to be in order.
 */
#include "demolib/onsets.h"

#include <algorithm>
#include <cmath>

namespace tbxdemo {

std::vector<Onset> groupOnsets(std::vector<std::pair<double, int>> hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Onset> onsets;
    double first = 0;
    for (const auto& [time, bits] : hits) {
        // The distance is taken from the group's first hit, not its latest, so a run of close hits
        // can't stretch a group: hits at 0, 20 and 40 ms give onsets at 0 and 40 ms.
        if (onsets.empty() || time - first > kOnsetGroup) {
            onsets.push_back({time, 0});
            first = time;
        }
        onsets.back().classes |= bits;
    }
    return onsets;
}

// On a line, a greedy pass in time order pairs as many onsets as any
// matching can. A cyclic loop is first cut in the middle of its widest gap,
// so no pair straddles the cut whenever a pair could.
std::vector<std::pair<size_t, size_t>> matchOnsets(const std::vector<Onset>& truth, const std::vector<Onset>& found,
                                                   double period) {
    double cut = 0;
    if (period > 0) {
        std::vector<double> all;
        // The second fmod brings negative times into the loop: with a period of 2 s, -0.01 becomes
        // 1.99.
        for (const Onset& o : truth) all.push_back(std::fmod(std::fmod(o.time, period) + period, period));
        for (const Onset& o : found) all.push_back(std::fmod(std::fmod(o.time, period) + period, period));
        std::sort(all.begin(), all.end());
        double widest = -1;
        for (size_t i = 0; i < all.size(); ++i) {
            // The last onset's gap runs over the loop's end to the first one.
            const double next = i + 1 < all.size() ? all[i + 1] : all.front() + period;
            if (next - all[i] > widest) {
                widest = next - all[i];
                cut = all[i] + widest / 2;
            }
        }
    }
    const auto ordered = [&](const std::vector<Onset>& onsets) {
        std::vector<std::pair<double, size_t>> at;
        for (size_t i = 0; i < onsets.size(); ++i) {
            double time = onsets[i].time;
            if (period > 0) time = std::fmod(std::fmod(time - cut, period) + period, period);
            at.push_back({time, i});
        }
        std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return at;
    };
    const auto t = ordered(truth), f = ordered(found);
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0, j = 0; i < t.size() && j < f.size();) {
        const double d = f[j].first - t[i].first;
        // This found onset is too early for the current truth, and later truths lie later still,
        // so it can be dropped for good.
        if (d < -kOnsetWindow) {
            ++j;
        } else if (d > kOnsetWindow) {
            ++i;
        } else {
            pairs.push_back({t[i].second, f[j].second});
            ++i;
            ++j;
        }
    }
    return pairs;
}

}  // namespace tbxdemo
