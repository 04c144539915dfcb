#pragma once
// An in-memory kit and a one-bar loop over it for the tests that play the
// controller: sounds that never touch zero until they end, so the frame where
// each hit starts shows in the mix, and hits far enough apart that no two
// sounds overlap (6000 frames a step at 120 BPM and 48 kHz); the long "ride"
// is there for the loops that want overlaps.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "model/loop.h"

namespace tbxtest {

inline constexpr int kPlayRate = 48000;

// A positive, decaying sound: its first sample is its loudest, none is 0.
inline tbx::Sample playSound(const std::string& id, int frames, float level, double decayFrames, float preMs = 0.0f) {
    tbx::Sample s;
    s.id = id;
    s.rate = kPlayRate;
    s.left.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s.left[static_cast<size_t>(i)] = level * static_cast<float>(0.9 * std::exp(-i / decayFrames) + 0.1);
    s.right = s.left;
    s.frames = s.left.size();
    s.preMs = preMs;
    s.gain = 1.0f;
    for (const float x : s.left) s.peak = std::max(s.peak, std::fabs(x));
    return s;
}

// `variant` changes every sound's level, so a catalog made with another
// variant is a different catalog with the same ids.
inline std::shared_ptr<tbx::Catalog> playKit(int variant = 0) {
    const float v = 1.0f - 0.1f * static_cast<float>(variant);
    auto c = std::make_shared<tbx::Catalog>();
    c->setSamples({playSound("kick", 1500, 0.95f * v, 500), playSound("snare", 1800, 0.7f * v, 700, 4.0f),
                   playSound("hat", 600, 0.5f * v, 150), playSound("tom", 2000, 0.8f * v, 900, 2.0f),
                   playSound("clap", 1700, 0.6f * v, 400, 1.0f), playSound("ride", 30000, 0.3f * v, 20000)});
    return c;
}

inline tbx::Note playHit(int step, int vel, float nudgeMs = 0.0f, int pitch = 0) {
    tbx::Note n = tbx::plainHit(step, vel);
    n.nudge_ms = nudgeMs;
    n.pitch = pitch;
    return n;
}

inline tbx::Track playPart(const std::string& id, tbx::Role role, const std::string& sample,
                           std::vector<tbx::Note> notes, float reverb = 0.0f) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    t.notes = std::move(notes);
    t.reverb = reverb;
    return t;
}

// One bar of 16 steps at 120 BPM (2 s, 96000 frames): a kick, a snare with a
// 4 ms lead-in and a nudged hit, hats nudged early and late and panned, and
// a pitched tom with a 2 ms lead-in; reverb on the snare and the tom when
// `reverb` is set. No hit on step 0 is nudged early (the renderer would hold
// it at the loop start, the player would not). The nudges are not whole
// frames, and -2 ms is a hair short in float seconds: both sides must round
// a hit to the same nearest frame.
inline tbx::Loop playLoop(bool reverb) {
    tbx::Loop l;
    l.bpm = 120.0f;
    l.bars = 1;
    l.steps_per_bar = 16;
    l.hat_choke = false;
    l.tracks = {
        playPart("k", tbx::Role::Kick, "kick", {playHit(0, 127), playHit(8, 100)}),
        playPart("s", tbx::Role::Snare, "snare", {playHit(4, 110), playHit(12, 90, 3.3f)}, reverb ? 30.0f : 0.0f),
        playPart("h", tbx::Role::ClosedHat, "hat",
                 {playHit(2, 80, -2.0f), playHit(6, 100), playHit(10, 70, 7.1f), playHit(14, 120, -15.01f)}),
        playPart("t", tbx::Role::Tom, "tom",
                 {playHit(3, 100, 0.0f, -5), playHit(7, 90), playHit(11, 110, 0.0f, 7), playHit(15, 100, 0.0f, -3)},
                 reverb ? 50.0f : 0.0f),
    };
    l.tracks[2].pan = 0.4f;
    l.tracks[3].gain_pct = 80.0f;
    return l;
}

}  // namespace tbxtest
