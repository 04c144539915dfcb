#pragma once
// Helpers for the rhythm tests: streams whose first draw is chosen, streams
// advanced by a known number of steps, and notes in a comparable form.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "generator/rhythm.h"

namespace tbxtest {

// Inverse of the multiplication by an odd constant modulo 2^64 (Newton).
inline uint64_t inverseOf(uint64_t m) {
    uint64_t x = m;
    for (int i = 0; i < 6; ++i) x *= 2 - m * x;
    return x;
}

// Inverse of z ^ (z >> k).
inline uint64_t unshift(uint64_t y, int k) {
    uint64_t z = y;
    for (int s = k; s < 64; s += k) z ^= y >> s;
    return z;
}

inline uint64_t unmix(uint64_t z) {
    z = unshift(z, 31);
    z *= inverseOf(0x94D049BB133111EBull);
    z = unshift(z, 27);
    z *= inverseOf(0xBF58476D1CE4E5B9ull);
    return unshift(z, 30);
}

// A stream whose first uniform() is exactly `u` (a multiple of 2^-53 in [0, 1)).
inline tbx::Rng withFirstUniform(double u) {
    const uint64_t top = static_cast<uint64_t>(u * 0x1.0p53);
    return tbx::Rng(unmix(top << 11) - 2 * tbx::Rng::kGolden);
}

// `rng` after `steps` more draws.
inline tbx::Rng advanced(tbx::Rng rng, int steps) {
    for (int i = 0; i < steps; ++i) rng.next();
    return rng;
}

inline tbx::Note note(int step, int vel, bool swing = false, float nudge = 0.0f) {
    tbx::Note n;
    n.step = step;
    n.vel = vel;
    n.swing = swing;
    n.nudge_ms = nudge;
    return n;
}

// Every field a rhythm maker may set, in a form gtest compares and prints.
using NoteRow = std::tuple<int, int, bool, float, int, int, int>;
inline std::vector<NoteRow> rows(const std::vector<tbx::Note>& notes) {
    std::vector<NoteRow> out;
    for (const tbx::Note& n : notes) out.emplace_back(n.step, n.vel, n.swing, n.nudge_ms, n.prob, n.ratchet, n.pitch);
    return out;
}

inline std::vector<int> stepsOf(const std::vector<tbx::Note>& notes) {
    std::vector<int> out;
    for (const tbx::Note& n : notes) out.push_back(n.step);
    return out;
}

inline tbx::Track track(const std::string& id, tbx::Role role, const std::string& group = "") {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.group = group;
    return t;
}

}  // namespace tbxtest
