/*
 * Places catalog sounds on a two-axis map and ranks candidates by likeness to a reference. For the
 * map, sounds are filtered, thinned to the requested number, given raw coordinates (spectral
 * centre and log length) and scaled last, so 0 and 1 mark the extremes of the points returned, not
 * of the whole category. The nearest-match search takes a separate path: it compares unscaled
 * features, so map positions play no part in it.
 */
#include "library/sound_map.h"

#include <algorithm>
#include <cmath>

#include "library/catalog.h"
#include "model/dm.h"

namespace tbx {

namespace {

double pow10(double v) { return dm::exp(v * 2.302585092994046); }

// Base-10 logarithm the way sound analysis forms it everywhere: the mantissa
// in [1, 2) at and above 1 and in [0.5, 1) below, so the exponent term and
// ln(m) never cancel.
double log10Of(double x) {
    // Zero, negatives, NaN and infinity have no usable mantissa and exponent, so the plain
    // logarithm settles them.
    if (!(x > 0) || std::isinf(x)) return dm::log(x);
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1); exact
    if (x >= 1) {
        m *= 2;
        --e;
    }
    const double k = e;
    // The two factors of k add up to log10(2); the tiny one goes in last to restore the digits the
    // large one lacks. For x = 8, m is 1 and k is 3, so the middle term vanishes and the result is
    // 0.90309.
    return k * 0.30102999566361177 + dm::log(m) * 0.4342944819032518 + k * 3.694239077158931e-13;
}

// Stretches one axis over 0..1; a flat axis sits in the middle.
template <class Get>
void scaleAxis(std::vector<MapPoint>& points, Get get) {
    float lo = 1e9f;
    float hi = -1e9f;
    for (MapPoint& p : points) {
        lo = std::min(lo, get(p));
        hi = std::max(hi, get(p));
    }
    // Taken before the loop below overwrites the values in place. Raw values 2, 3 and 4 become 0,
    // 0.5 and 1; a single point has no range and lands on 0.5.
    const double range = static_cast<double>(hi) - static_cast<double>(lo);
    for (MapPoint& p : points) {
        float& v = get(p);
        v = range > 1e-6 ? static_cast<float>((static_cast<double>(v) - lo) / range) : 0.5f;
    }
}

}  // namespace

float brightness(const Features& f) {
    double total = 0;
    double moment = 0;
    for (int i = 0; i < 9; ++i) {
        // Bands are base-10 logarithms, so they are turned back into linear energy before being
        // used as weights.
        const double w = pow10(f.band[i]);
        total += w;
        moment += i * w;
    }
    // Written as a negation so that a NaN total also ends here.
    if (!(total > 0)) return 0.0f;
    // The mean band index runs from 0 to 8, hence the 8: equal energy in bands 0 and 8 alone gives
    // 4 / 8 = 0.5.
    const double b = moment / total / 8;
    return static_cast<float>(std::clamp(b, 0.0, 1.0));
}

std::vector<MapPoint> soundMap(const Catalog& catalog, const std::string& category, const std::string& style,
                               size_t maxPoints) {
    const std::vector<Sample>& samples = catalog.samples();
    std::vector<size_t> taken;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (s.category != category || s.legacyHidden || !allowedInStyle(s, style)) continue;
        if (s.left.empty() && s.frames == 0) continue;  // never analysed
        taken.push_back(i);
    }
    if (maxPoints > 0 && taken.size() > maxPoints) {
        // A spread over the whole list, not its head.
        std::vector<size_t> kept(maxPoints);
        const size_t n = taken.size();
        // With n above maxPoints the step is over 1, so no index repeats and catalog order holds:
        // 10 sounds cut to 4 keep 0, 2, 5 and 7.
        for (size_t k = 0; k < maxPoints; ++k) kept[k] = taken[k * n / maxPoints];
        taken.swap(kept);
    }

    std::vector<MapPoint> points;
    points.reserve(taken.size());
    for (const size_t i : taken) {
        const Sample& s = samples[i];
        MapPoint p;
        p.id = s.id;
        p.x = brightness(features(s));
        // The floor of 5 ms keeps the logarithm's argument positive, even when the tail does not
        // lie after the onset, and gives all shorter sounds the same length.
        p.y = static_cast<float>(log10Of(std::max(5.0, s.tailMs - s.onsetMs)));
        p.own = s.user;
        points.push_back(std::move(p));
    }
    scaleAxis(points, [](MapPoint& p) -> float& { return p.x; });
    scaleAxis(points, [](MapPoint& p) -> float& { return p.y; });
    return points;
}

float soundDistance(const Features& a, const Features& b) {
    float sum = 0.0f;
    for (int i = 0; i < 9; ++i) {
        const float d = a.band[i] - b.band[i];
        sum += d * d;
    }
    const float dz = a.zcr - b.zcr;
    const float dl = a.lengthLog - b.lengthLog;
    // The weights act on the squares, not on the differences: a zcr gap of 2 with all else equal
    // gives sqrt(0.5 * 4), about 1.41.
    sum += 0.5f * (dz * dz);
    sum += 0.3f * (dl * dl);
    return std::sqrt(sum);
}

std::string closestTo(const Catalog& catalog, const std::string& id, const std::vector<std::string>& candidates) {
    const std::vector<Sample>& samples = catalog.samples();
    const int32_t ref = catalog.byId(id);
    if (ref < 0) {
        for (const std::string& c : candidates)
            if (catalog.byId(c) >= 0) return c;
        return {};
    }
    const Features target = features(samples[static_cast<size_t>(ref)]);
    std::string best;
    float bestDistance = 0.0f;
    bool found = false;
    for (const std::string& c : candidates) {
        const int32_t at = catalog.byId(c);
        if (at < 0) continue;
        const float d = soundDistance(target, features(samples[static_cast<size_t>(at)]));
        // Strictly nearer only, so the earlier of equals stays; a distance
        // that is not a number never beats one that is.
        if (!found || d < bestDistance || (std::isnan(bestDistance) && !std::isnan(d))) {
            best = c;
            bestDistance = d;
            found = true;
        }
    }
    return best;
}

}  // namespace tbx
