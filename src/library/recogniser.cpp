/*
 * Votes on the group of a sound from the references nearest to it. The constructor derives mean
 * and scale from refs once, distance divides by that scale, and knn ranks refs with distance and
 * turns the nearest into weights. Because scale is not derived again, changing refs later leaves
 * distances on the old spread.
 */
#include "library/recogniser.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

namespace tbx {

namespace {
void finiteValues(const Features& f, float out[kFeatureCount]) {
    featureValues(f, out);
    for (int i = 0; i < kFeatureCount; ++i)
        if (!std::isfinite(out[i])) out[i] = 0;
}
}  // namespace

SoundRecogniser::SoundRecogniser(std::vector<Ref> r)
    : refs(std::move(r)), mean(kFeatureCount, 0.0f), scale(kFeatureCount, 1.0f) {
    const size_t N = refs.size();
    // One reference has no spread, so mean stays 0 and scale 1, and distance is then the plain
    // squared difference.
    if (N < 2) return;
    std::vector<float> values(N * kFeatureCount);
    for (size_t j = 0; j < N; ++j) finiteValues(refs[j].features, &values[j * kFeatureCount]);
    const float count = float(N);
    for (int i = 0; i < kFeatureCount; ++i) {
        float sum = 0;
        for (size_t j = 0; j < N; ++j) sum += values[j * kFeatureCount + i];
        mean[i] = sum / count;
        float var = 0;
        for (size_t j = 0; j < N; ++j) {
            const float dv = values[j * kFeatureCount + i] - mean[i];
            var += dv * dv;
        }
        // Deviation over N, not N - 1. The floor keeps a feature that is equal in all references
        // from dividing by zero in distance.
        scale[i] = std::max(std::sqrt(var / count), 0.0001f);
    }
}

double SoundRecogniser::distance(const Features& a, const Features& b) const {
    float va[kFeatureCount], vb[kFeatureCount];
    finiteValues(a, va);
    finiteValues(b, vb);
    double sum = 0;
    for (int i = 0; i < kFeatureCount; ++i) {
        // The mean cancels out of a difference, so scale alone standardises it.
        const float z = (va[i] - vb[i]) / scale[i];
        sum += double(z) * double(z);
    }
    return sum;
}

double SoundRecogniser::knn(const Features& features, const std::vector<std::string>* allowed,
                            std::map<std::string, double>& votes, size_t k) const {
    // The k best so far in a max-heap on (distance, position): the top is the
    // worst kept, replaced whenever a strictly better candidate comes along.
    using Entry = std::pair<double, size_t>;
    std::priority_queue<Entry> best;
    if (k == 0) return 0;
    for (size_t j = 0; j < refs.size(); ++j) {
        if (allowed && std::find(allowed->begin(), allowed->end(), refs[j].category) == allowed->end()) continue;
        double d = distance(features, refs[j].features);
        if (std::isnan(d)) d = HUGE_VAL;  // keeps the heap's ordering strict
        const Entry e{d, j};
        if (best.size() < k) {
            best.push(e);
        } else if (e < best.top()) {
            best.pop();
            best.push(e);
        }
    }
    std::vector<Entry> chosen;
    chosen.reserve(best.size());
    for (; !best.empty(); best.pop()) chosen.push_back(best.top());
    std::reverse(chosen.begin(), chosen.end());  // nearest first

    double total = 0;
    for (const Entry& e : chosen) {
        // The 0.25 bounds the weight: distance 0 gives 4, 0.75 gives 1, and an infinite distance
        // adds 0.
        const double w = 1 / (e.first + 0.25);
        votes[refs[e.second].group] += w;
        total += w;
    }
    return total;
}

}  // namespace tbx
