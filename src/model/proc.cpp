/*
 * Serves fixed five-point curves by preset number; each stays at 0 briefly, then climbs to 1,
 * reached at x 0.38 for tight, 0.55 for smooth and 0.72 for pump.
 */
#include "model/proc.h"

namespace tbx {

namespace {
constexpr CurvePoint kTight[5] = {{0.0f, 0.0f}, {0.06f, 0.0f}, {0.22f, 0.72f}, {0.38f, 1.0f}, {1.0f, 1.0f}};
constexpr CurvePoint kSmooth[5] = {{0.0f, 0.0f}, {0.08f, 0.0f}, {0.28f, 0.45f}, {0.55f, 1.0f}, {1.0f, 1.0f}};
constexpr CurvePoint kPump[5] = {{0.0f, 0.0f}, {0.12f, 0.0f}, {0.40f, 0.32f}, {0.72f, 1.0f}, {1.0f, 1.0f}};
}  // namespace

const CurvePoint* wp5CurvePoints(int preset, int& count) {
    count = 5;
    if (preset == 1) return kSmooth;
    if (preset == 2) return kPump;
    return kTight;
}

}  // namespace tbx
