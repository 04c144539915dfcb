// The later fill kinds: stutter, open-hat lift, clap flams, clap run, perc run
// and hat roll. Like the older kinds, their draws and exits are part of what a
// saved loop plays.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "arrange/fill_ctx.h"

namespace tbx::fillw {

namespace {

// The nudges that put three even hits over two steps.
double twoThirds(const FillCtx& c) { return c.stepMs * 2.0 / 3.0; }
// With 125 ms steps, hits at 0, 83.3 and 166.7 ms share two steps evenly: twoThirds nudges the
// second hit 83.3 ms from the first step, and oneThird nudges the third 41.7 ms from the next
// step.
double oneThird(const FillCtx& c) { return c.stepMs * 1.0 / 3.0; }

}  // namespace

// Repeats one randomly picked part up to the bar's end. The pick is an index into cand, so the
// order of the roles decides which part a given draw selects.
bool stutter(FillCtx& c) {
    std::array<Track*, 7> cand{};
    size_t count = 0;
    for (Role r : {Role::Clap, Role::Snare, Role::ClosedHat, Role::PercHigh, Role::PercMid, Role::Rim})
        if (Track* t = firstUnmuted(c.loop, r)) cand[count++] = t;
    // A stuttering kick is rare: it only joins the candidates now and then.
    if (Track* kick = firstUnmuted(c.loop, Role::Kick); kick != nullptr && c.rng.chance(10)) cand[count++] = kick;
    // With an unmuted kick as the only candidate, this exit can come after the chance(10) draw has
    // already been spent.
    if (count == 0) return false;
    Track& t = *cand[c.rng.next() % count];
    // Gives 2 to 8 hits, capped by the bar. A kick takes this draw too, although its length is
    // then fixed at 3, and it skips the split draw.
    int len = std::min(static_cast<int>(c.rng.next() % 7) + 2, c.barSteps);
    bool split = false;
    if (t.role == Role::Kick)
        len = 3;
    else
        split = c.rng.chance(55);
    const bool fade = c.rng.chance(60);
    // Split hits go two to a step, so the start is rounded up: 5 hits need 3 steps, and the last
    // step holds only its un-nudged hit.
    const int first = c.barEnd - (split ? (len + 1) / 2 : len);
    for (int i = 0; i < len; ++i) {
        // For 4 hits the fading line gives 112, 97, 82, 67 and the rising one 64, 76, 88, 100.
        const int vel = fade ? 112 - (i * 60) / len : (i * 48) / len + 64;
        if (split)
            hitAt(t, first + i / 2, vel, (i & 1) != 0 ? c.stepMs * 0.5 : 0.0);
        else
            hitAt(t, first + i, vel);
    }
    return true;
}

bool openHatLift(FillCtx& c) {
    Track* oh = firstUnmuted(c.loop, Role::OpenHat);
    if (oh == nullptr) return false;
    // Drawn before the mode is known, and only mode 0 reads it. Moving it into that branch would
    // shift the later draws of the other modes.
    const int span = fillSpan(c);
    const uint64_t mode = c.rng.next() & 3;
    if (mode == 0) {
        // Open hats on the off-beats of the span.
        const int first = c.barEnd - std::max(span, c.beat);
        clearHats(c.loop, first, c.barEnd);
        // With a beat of 4 and a span of 8 in a bar ending at 16, the hits fall on steps 10 and
        // 14.
        for (int s = first + c.beat / 2; s < c.barEnd; s += c.beat) hitAt(*oh, s, 96 + static_cast<int>(c.rng.next() % 14));
    } else if (mode == 1) {
        Track* ch = firstUnmuted(c.loop, Role::ClosedHat);
        if (ch == nullptr) ch = firstUnmuted(c.loop, Role::Shaker);
        // Without a closed hat or shaker, the open hat plays the softer odd steps as well.
        Track& closed = ch != nullptr ? *ch : *oh;
        const int first = c.barEnd - c.beat;
        clearHats(c.loop, first, c.barEnd);
        for (int s = first; s < c.barEnd; ++s) {
            if (((s - first) & 1) == 0)
                hitAt(*oh, s, 98);
            else
                hitAt(closed, s, 72);
        }
    } else if (mode == 2) {
        const int s = c.barEnd - c.beat / 2;
        clearHats(c.loop, s, c.barEnd);
        hitAt(*oh, s, 108);
    } else {
        // Two steps are cleared but only the last is filled, which leaves unlocked closed hats
        // silent just before the open hat.
        clearHats(c.loop, c.barEnd - 2, c.barEnd);
        hitAt(*oh, c.barEnd - 1, 90 + static_cast<int>(c.rng.next() % 20));
    }
    return true;
}

bool clapFlam(FillCtx& c) {
    Track* t = firstUnmuted(c.loop, Role::Clap);
    if (t == nullptr) t = firstUnmuted(c.loop, Role::Snare);
    if (t == nullptr) t = firstUnmuted(c.loop, Role::Rim);
    if (t == nullptr) return false;
    const int len = std::max(fillSpan(c), c.beat);
    const int first = c.barEnd - len;
    // The beat is at least 2, so h is at least 1 and can serve as a divisor below.
    const int h = c.beat / 2;
    std::vector<int> hits;
    hits.reserve(static_cast<size_t>(len / h + 1));
    for (int s = first; s < c.barEnd; ++s) {
        // The grid counts from the bar's start, not from the fill's, and steps off it take no
        // draw.
        if ((s - c.start) % h != 0) continue;
        if (c.rng.uniform() * 100.0 < 70.0) hits.push_back(s);
    }
    // When every 70 percent draw fails, one hit half a beat before the bar's end keeps the fill
    // audible.
    if (hits.empty()) hits.push_back(c.barEnd - h);
    const bool second = c.rng.chance(30);
    const bool after = c.rng.chance(25);
    for (const int s : hits) {
        hitAt(*t, s, 98 + static_cast<int>(c.rng.next() % 18));
        // Separate statements fix the order of the two draws; C++ leaves the order of calls inside
        // one argument list open.
        const uint64_t z2 = c.rng.next();
        const uint64_t z3 = c.rng.next();
        const double f = static_cast<double>(z2 % 47 + 9);
        hitAt(*t, s, 48 + static_cast<int>(z3 & 15), -f);
        // The second grace note lies further ahead of the main hit: with f = 10 the two sit at -10
        // and -18 ms. Different nudges keep hitAt from merging them.
        if (second) hitAt(*t, s, 40 + static_cast<int>(c.rng.next() % 12), -1.8 * f);
        if (after && s + 1 < c.barEnd) hitAt(*t, s, 44, c.stepMs * 0.5);
    }
    return true;
}

bool clapRun(FillCtx& c) {
    Track* t = nullptr;
    for (Role r : {Role::Clap, Role::Snare, Role::Rim, Role::Snap})
        if (t == nullptr) t = firstUnmuted(c.loop, r);
    if (t == nullptr) return false;
    const int span = fillSpan(c);
    const int first = c.barEnd - span;
    static const std::vector<double> kModes = {24, 22, 20, 18, 16};
    const int mode = c.rng.weighted(kModes);
    switch (mode) {
        case 0:  // pairs: a hit on each beat and a softer one after it
            for (int s = first; s < c.barEnd; s += c.beat) {
                hitAt(*t, s, 104);
                if (s + 1 < c.barEnd) hitAt(*t, s + 1, 72 + static_cast<int>(c.rng.next() & 15));
            }
            break;
        case 1:  // pick-ups before the beats, into the bar's last step
            for (int s = first; s < c.barEnd; ++s) {
                if ((s - c.start) % c.beat != c.beat - 1) continue;
                if (c.rng.uniform() * 100.0 < 75.0) hitAt(*t, s, 58 + static_cast<int>(c.rng.next() % 20));
            }
            // If the loop above already wrote a pick-up on this step, hitAt raises that note to
            // 96.
            hitAt(*t, c.barEnd - 1, 96);
            break;
        case 2:  // off-beat sixteenths over the last two beats
            for (int s = std::max(c.barEnd - 2 * c.beat, first); s < c.barEnd; ++s) {
                if (((s - c.start) & 1) == 0) continue;
                if (c.rng.uniform() * 100.0 < 65.0) hitAt(*t, s, 70 + static_cast<int>(c.rng.next() % 30));
            }
            break;
        case 3:
            rollOn(c, *t, 60, 110, c.loose, nullptr);
            break;
        default: {  // three hits
            hitAt(*t, first, 100);
            // The middle hit lands two or three steps in. A span of 2 has no room for it and takes
            // no draw here.
            if (first + 2 < c.barEnd) hitAt(*t, std::min(first + 2 + static_cast<int>(c.rng.next() & 1), c.barEnd - 1), 80);
            hitAt(*t, c.barEnd - 1, 92 + static_cast<int>(c.rng.next() % 20));
            break;
        }
    }
    return true;
}

bool percRun(FillCtx& c) {
    std::array<Track*, 3> parts{};
    int count = 0;
    for (Role r : {Role::PercLow, Role::PercMid, Role::PercHigh})
        if (Track* t = firstUnmuted(c.loop, r)) parts[count++] = t;
    if (count == 0) return false;
    const int span = fillSpan(c);
    const bool up = c.rng.chance(50);
    const int first = c.barEnd - std::max(span, c.beat);
    int k = 0;
    for (int s = first; s < c.barEnd; ++s) {
        // The uniform draw comes first in the test, so each step spends one draw, even the last
        // step, which always plays.
        if (!(c.rng.uniform() * 100.0 >= 30.0 || s == c.barEnd - 1)) continue;
        // k counts written hits, not steps, so a skipped step does not skip a part: three parts
        // rising go 0, 1, 2, 0 and falling 2, 1, 0, 2.
        int idx = k % count;
        if (!up) idx = count - 1 - idx;  // low to high when rising, high to low otherwise
        hitAt(*parts[idx], s, 70 + static_cast<int>(c.rng.next() % 40));
        ++k;
    }
    return true;
}

bool hatRoll(FillCtx& c) {
    Track* h = firstUnmuted(c.loop, Role::ClosedHat);
    if (h == nullptr) {
        h = firstUnmuted(c.loop, Role::Shaker);
        // An open shaker washes instead of rolling.
        if (h != nullptr && h->group.find("Open") != std::string::npos) return false;
    }
    if (h == nullptr) return false;
    const int span = fillSpan(c);
    const int len = std::max(std::max(c.beat / 2, 1), span);
    // A family that is not loose gives the triplets zero weight instead of shortening the list, so
    // the mode numbers stay the same.
    const int mode = c.rng.weighted({30.0, 30.0, c.loose ? 20.0 : 0.0, 20.0});
    const int first = c.barEnd - len;
    // Kept at 1 or more because v divides by it. A length of 4 gives velocities 50, 70, 90, 110.
    const int d = std::max(len, 2) - 1;
    const auto v = [&](int s) { return ((s - first) * 60) / d + 50; };
    switch (mode) {
        case 0:
        case 1:
            // Mode 1 differs from mode 0 only in the last beat, where each step is ratcheted
            // twice.
            for (int s = first; s < c.barEnd; ++s) hitAt(*h, s, v(s), 0.0, mode == 1 && s >= c.barEnd - c.beat ? 2 : 1);
            break;
        case 2:  // triplets: three even hits over each two steps
            for (int s = first; s < c.barEnd; s += 2) {
                hitAt(*h, s, v(s));
                hitAt(*h, s, v(s), twoThirds(c));
                hitAt(*h, s + 1, v(s), oneThird(c));
            }
            break;
        default:
            // Stops two steps short, so a gap comes before the open hat; without an open hat the
            // gap simply stays.
            for (int s = first; s < c.barEnd - 2; ++s) hitAt(*h, s, v(s));
            if (Track* oh = firstUnmuted(c.loop, Role::OpenHat)) hitAt(*oh, c.barEnd - 1, 100);
            break;
    }
    return true;
}

}  // namespace tbx::fillw
