// The controller played by the headless host: the real-time path lands every
// hit, its MIDI note and its sound where the offline renderer puts them,
// whatever the block size; and the host's transport, loop region, MIDI input
// and odd block sizes reach the player as a real host's would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/render.h"
#include "model/notes.h"
#include "play_kit.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

namespace {

using namespace tbx;
using tbxtest::kPlayRate;

constexpr int64_t kCycle = 96000;  // one bar at 120 BPM

// Frames where a sound begins: not silent after a silent frame (frame -1 of
// `from` counts as the one before, wrapping within [from, to) when `wrap`).
std::vector<int64_t> onsets(const std::vector<float>& l, const std::vector<float>& r, int64_t from, int64_t to,
                            bool wrap) {
    std::vector<int64_t> out;
    auto loud = [&](int64_t i) { return l[size_t(i)] != 0.0f || r[size_t(i)] != 0.0f; };
    for (int64_t i = from; i < to; ++i) {
        const int64_t prev = i > from ? i - 1 : (wrap ? to - 1 : i - 1);
        if (loud(i) && (prev < 0 || !loud(prev))) out.push_back(i - from);
    }
    return out;
}

struct Played {
    std::vector<float> l, r;
    std::vector<TimedMidi> midi;
};

// Two cycles of `loop` played by the host's running transport from beat 0.
Played playTwoCycles(const Loop& loop, const CatalogRef& kit, int blockSize, Loop* playedOut = nullptr) {
    Tambrix t;
    t.SetCatalog(kit);
    t.SetLoop(loop);
    EXPECT_TRUE(t.OnReset(kPlayRate, 512));
    t.PublishSnapshot();
    if (playedOut) *playedOut = t.played.played;
    HeadlessHost host(t, kPlayRate);
    host.setTempo(120.0);
    host.locate(0.0);
    host.start();
    host.run(2 * kCycle, blockSize);
    return {host.left(), host.right(), host.midiOut()};
}

// The player and the offline renderer agree on a loop with pitched, nudged
// and lead-in hits: every note-on and every sound's first frame within a
// frame of the render's, and the second cycle (which carries the first one's
// reverb tail, as the render's primed reverb does) sample for sample.
TEST(HeadlessHost, RealTimePathAgreesWithTheRenderer) {
    const CatalogRef kit = tbxtest::playKit();
    const Loop dryLoop = tbxtest::playLoop(false);
    const Loop wetLoop = tbxtest::playLoop(true);

    // What the player plays is the arranged loop; the render gets the same.
    Loop dryPlayed, wetPlayed;
    playTwoCycles(dryLoop, kit, 4096, &dryPlayed);
    playTwoCycles(wetLoop, kit, 4096, &wetPlayed);
    const RenderResult dryRender = render(dryPlayed, *kit, kPlayRate, RenderMode::Loop);
    const RenderResult wetRender = render(wetPlayed, *kit, kPlayRate, RenderMode::Loop);
    ASSERT_EQ(int64_t(dryRender.mix.left.size()), kCycle);
    ASSERT_EQ(wetRender.limitDb, 0.0f) << "the render's peak limit would spoil the comparison";

    // The transient of each hit, the render's way, with its MIDI note.
    struct Hit {
        int64_t frame;
        int note;
    };
    std::vector<Hit> hits;
    const NoteAssign notes = noteAssign(dryLoop);
    for (size_t i = 0; i < dryPlayed.tracks.size(); ++i)
        for (const Note& n : dryPlayed.tracks[i].notes)
            hits.push_back({std::llround(noteTimeSec(dryPlayed, n) * kPlayRate), notes.hitNote(i, n.pitch)});
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
    const std::vector<int64_t> renderOnsets = onsets(dryRender.mix.left, dryRender.mix.right, 0, kCycle, true);
    ASSERT_EQ(renderOnsets.size(), hits.size()) << "the fixture's sounds must not overlap";

    for (const int blockSize : {1, 63, 64, 512}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const Played dry = playTwoCycles(dryLoop, kit, blockSize);

        std::vector<TimedMidi> ons;
        for (const TimedMidi& m : dry.midi)
            if (m.status == 0x90 && m.frame >= kCycle) ons.push_back(m);
        ASSERT_EQ(ons.size(), hits.size());
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_LE(std::llabs(ons[i].frame - kCycle - hits[i].frame), 1) << "hit " << i;
            EXPECT_EQ(ons[i].data1, hits[i].note) << "hit " << i;
        }

        const std::vector<int64_t> starts = onsets(dry.l, dry.r, kCycle, 2 * kCycle, false);
        ASSERT_EQ(starts.size(), renderOnsets.size());
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_LE(std::llabs(starts[i] - renderOnsets[i]), 1) << "sound " << i;

        const Played wet = playTwoCycles(wetLoop, kit, blockSize);
        double worst = 0.0;
        int64_t worstAt = -1;
        for (int64_t j = 0; j < kCycle; ++j) {
            const double d = std::max(std::fabs(wet.l[size_t(kCycle + j)] - wetRender.mix.left[size_t(j)]),
                                      std::fabs(wet.r[size_t(kCycle + j)] - wetRender.mix.right[size_t(j)]));
            if (d > worst) {
                worst = d;
                worstAt = j;
            }
        }
        EXPECT_LE(worst, 1e-4) << "at frame " << worstAt << " of the second cycle";
    }
}

// A host loop region shorter than the loop: the position wraps at its end,
// and every pass plays the hits inside the region once, on time.
TEST(HeadlessHost, LoopRegionWrapsTheHostPosition) {
    Tambrix t;
    t.SetCatalog(tbxtest::playKit());
    Loop loop = tbxtest::playLoop(false);
    loop.tracks.resize(1);
    loop.tracks[0].notes = {tbxtest::playHit(2, 100)};  // beat 0.5
    t.SetLoop(loop);
    ASSERT_TRUE(t.OnReset(kPlayRate, 512));
    t.PublishSnapshot();
    HeadlessHost host(t, kPlayRate);
    host.setTempo(120.0);
    host.setLoopRegion(0.0, 1.0);  // 24000 frames
    host.start();
    host.run(5 * 24000, 480);  // blocks that end exactly on the region's end

    std::vector<int64_t> ons;
    for (const TimedMidi& m : host.midiOut())
        if (m.status == 0x90) ons.push_back(m.frame);
    EXPECT_EQ(ons, (std::vector<int64_t>{12000, 36000, 60000, 84000, 108000}));
    EXPECT_NEAR(host.ppq(), 0.0, 1e-9);
}

// Host MIDI at given frames plays the parts in play mode 1, from the host's
// note at its frame, whatever the blocks look like: empty blocks, one-frame
// blocks, and blocks far longer than the player's buffers.
TEST(HeadlessHost, MidiInArrivesAtItsFrameInAnyBlockSize) {
    struct Case {
        const char* name;
        std::vector<int> blocks;  // repeated until the run is long enough
    };
    const Case cases[] = {
        {"512", {512}},
        {"1", {1}},
        {"0 and 63 in turn", {0, 63}},
        {"8192, beyond the buffers", {8192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tambrix t;
        t.SetCatalog(tbxtest::playKit());
        t.SetLoop(tbxtest::playLoop(false));
        ASSERT_TRUE(t.OnReset(kPlayRate, 512));
        t.PublishSnapshot();
        t.player.playMode = PlayMode::DawNotes;
        const int kickNote = noteAssign(t.loop).notes[0];
        ASSERT_GE(kickNote, 0);

        HeadlessHost host(t, kPlayRate);
        host.queueMidi(1000, 0x90, uint8_t(kickNote), 127);
        host.queueMidi(1200, 0x80, uint8_t(kickNote), 0);
        host.queueMidi(9000, 0x99, uint8_t(kickNote), 64);  // channel 10 counts too
        size_t i = 0;
        while (host.frames() < 16384) host.block(c.blocks[i++ % c.blocks.size()]);

        EXPECT_EQ(onsets(host.left(), host.right(), 0, 16384, false), (std::vector<int64_t>{1000, 9000}));
        // The kick's own first sample at full velocity, then at velocity 64.
        const float first = host.left()[1000];
        EXPECT_GT(first, 0.2f);
        EXPECT_NEAR(host.left()[9000] / first, velCurve(64), 1e-5);
        EXPECT_EQ(t.player.lastHostNote(), kickNote);
        EXPECT_TRUE(host.midiOut().empty()) << "host notes send no MIDI";
    }
}

// "Output" switched off through the controller: a host change counts from
// its frame in the coming block, any other from the block's start; the
// output falls to silence over the switch's 5 ms and stays there.
TEST(HeadlessHost, OutputSwitchTakesEffectWhereTheHostSaysSo) {
    struct Case {
        const char* name;
        ParamSource source;
        int offset;
        int from;  // first frame that may differ from the unswitched run
    };
    const Case cases[] = {
        {"host at frame 100", ParamSource::Host, 100, 100},
        {"host at frame 0", ParamSource::Host, 0, 0},
        {"interface (no frame)", ParamSource::UI, 100, 0},
    };
    auto play = [](const Case* c) {
        Tambrix t;
        t.SetCatalog(tbxtest::playKit());
        t.SetLoop(tbxtest::playLoop(false));
        EXPECT_TRUE(t.OnReset(kPlayRate, 512));
        t.PublishSnapshot();
        HeadlessHost host(t, kPlayRate);
        host.start();
        host.block(512);
        if (c) t.SetParam(Tambrix::kOutput, 0.0, c->source, c->offset);
        host.run(1536, 512);
        return host.left();
    };
    const std::vector<float> open = play(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> l = play(&c);
        for (int j = 0; j < 512 + c.from; ++j) ASSERT_EQ(l[size_t(j)], open[size_t(j)]) << j;
        EXPECT_NE(l[size_t(512 + c.from)], 0.0f);
        for (size_t j = 512 + c.from + 240; j < l.size(); ++j) ASSERT_EQ(l[j], 0.0f) << j;
    }
}

// Starting and stopping the host transport: the loop follows it, a stop
// silences what sounds at once; bypass and the host tempo reach the player.
TEST(HeadlessHost, TransportStopSilencesAndFlagsReachThePlayer) {
    Tambrix t;
    t.SetCatalog(tbxtest::playKit());
    t.SetLoop(tbxtest::playLoop(true));
    ASSERT_TRUE(t.OnReset(kPlayRate, 512));
    t.PublishSnapshot();
    HeadlessHost host(t, kPlayRate);
    host.setTempo(96.0);
    host.start();
    host.run(1024, 256);  // the kick on beat 0 still sounds at the end
    EXPECT_TRUE(t.player.hostPlaying());
    EXPECT_EQ(t.player.hostTempo(), 96.0);
    EXPECT_FALSE(t.player.hostBypass());
    EXPECT_NE(host.left().back(), 0.0f);

    host.stop();
    host.bypass = true;
    host.run(256, 256);
    EXPECT_TRUE(t.player.hostBypass());
    EXPECT_FALSE(t.player.hostPlaying());
    EXPECT_EQ(t.player.playhead(), -1.0);
    // Only the reverb's tail may go on; every voice stopped.
    for (const Voice& v : t.player.voices()) EXPECT_FALSE(v.active);
}

}  // namespace
